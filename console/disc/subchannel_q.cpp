// Subchannel Q synthesis: no image format we read stores it, so the position
// record of every sector is built from the track table.
#include "morvek_image.h"

namespace morvek_image {

// ReadSubChannelQ picks the track and index for a sector, and build_subq packs them with the
// relative and absolute times into 12 bytes, ending in a CRC. Numbers and times are BCD, so 74
// becomes 0x74, which holds for values up to 99.
static uint8_t q_bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// CRC-16 with polynomial 0x1021 and start value 0 over the first ten bytes, returned inverted.
uint16_t subq_crc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

// Splits a sector count into minutes, seconds and frames at 75 frames a second: 4,650 gives
// 01:02:00.
static void put_time(uint8_t* p, uint32_t x) {
    p[0] = q_bcd(x / 4500);
    p[1] = q_bcd((x / 75) % 60);
    p[2] = q_bcd(x % 75);
}

void build_subq(uint8_t control, int track, int index, uint32_t relative, uint32_t absolute_lba, uint8_t* q) {
    q[0] = control;
    q[1] = q_bcd(uint32_t(track));
    q[2] = uint8_t(index);
    put_time(q + 3, relative);
    q[6] = 0;
    // Absolute time includes the two-second lead of 150 sectors, so LBA 16 reads 00:02:16.
    put_time(q + 7, absolute_lba + 150);
    // The CRC covers q[0] to q[9], so it comes after every other field.
    uint16_t crc = subq_crc(q);
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
}

bool ImageReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* flag_out) const {
    if (!q || !flag_out || !is_open) return false;
    int number = 1;
    for (const ImageTrack& t : tracks) {
        // Stopping here relies on tracks being sorted by pregap_lba.
        if (lba < t.pregap_lba) break;
        number = t.number;
    }
    const ImageTrack* entry = nullptr;
    for (const ImageTrack& t : tracks)
        if (t.number == number) {
            entry = &t;
            break;
        }
    int index = 1;
    uint32_t rel = lba;
    if (entry) {
        if (lba >= entry->start_lba) rel = lba - entry->start_lba;
        else {
            // In the pregap the relative time counts down to the track start: with start 1150, LBA
            // 1000 gives index 0 and 150, and LBA 1150 gives index 1 and 0.
            index = 0;
            rel = entry->start_lba - lba;
        }
    }
    // The low nibble 1 marks a position record; bit 6 marks a data track, which is also assumed
    // when no track matches.
    build_subq(entry && entry->audio ? 0x01 : 0x41, number, index, rel, lba, q);
    *flag_out = true;
    return true;
}

}  // namespace morvek_image
