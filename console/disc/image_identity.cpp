// Image identity: one SHA-256 value folded over the track table, every
// sector and every synthesised Q record, so two images that present the same
// disc to the drive share it.
#include "morvek_image.h"

#include "psx_host_hash.h"
#include "psx_le.h"

#include <cstring>

namespace morvek_image {

namespace {

void absorb(uint8_t h[32], const void* field, uint32_t k) {
    uint8_t buf[68];
    std::memcpy(buf, h, 32);
    psx_sha256_compute(field, k, buf + 32);
    psx_put_le32(buf + 64, k);
    psx_sha256_compute(buf, sizeof buf, h);
}

void absorb_u32(uint8_t h[32], uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    absorb(h, b, 4);
}

}  // namespace

bool ImageReader::Identity(uint8_t* digest_out) {
    if (!digest_out || !is_open) return false;
    uint8_t h[32];
    psx_sha256_compute("morvek-image-identity-v1", 24, h);
    const uint32_t count = GetSectorCount();
    const int tracks_n = TrackCount();
    absorb_u32(h, count);
    absorb_u32(h, uint32_t(tracks_n));
    for (int i = 1; i <= tracks_n; ++i) {
        absorb_u32(h, uint32_t(i));
        absorb_u32(h, TrackStartLBA(i));
        absorb_u32(h, TrackPregapLBA(i));
        uint8_t audio[4] = {uint8_t(TrackIsAudio(i) ? 1 : 0), 0, 0, 0};
        absorb(h, audio, 4);
    }
    uint8_t sector[kRawSectorSize];
    for (uint32_t lba = 0; lba < count; ++lba) {
        if (ReadRawSector(lba, sector)) absorb(h, sector, kRawSectorSize);
        else if (ReadSector(lba, sector)) absorb(h, sector, kUserSectorSize);
        else return false;
        uint8_t q[13];
        bool flag = false;
        if (!ReadSubChannelQ(lba, q, &flag)) return false;
        q[12] = flag ? 1 : 0;
        absorb(h, q, 13);
    }
    std::memcpy(digest_out, h, 32);
    return true;
}

}  // namespace morvek_image
