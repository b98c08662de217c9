// CD-ROM sector framing: EDC and the P/Q parity over GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1.
#include "morvek_cd_sector.h"

#include <cstring>

namespace morvek_image {

// Builds the framing of 2,352-byte raw CD sectors around user data. The order is fixed: header and
// data first, then the EDC over them, then the parity, which also covers the EDC. Both checks run
// on lookup tables built once, at first use.
const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Tables {
    uint8_t f[256], b[256];
    uint32_t edc[256];
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            // f doubles in the field, and b undoes i ^ f[i], a multiplication by 3. For i = 0x80,
            // j is 0x100 ^ 0x11D = 0x1D, so b[0x9D] = 0x80.
            uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult, uint32_t minor_inc,
               uint8_t* dest) {
    const Tables& t = tables();
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; ++major) {
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; ++minor) {
            uint8_t v = src[index];
            index += minor_inc;
            // One subtraction is enough, as the index and the step are both below size.
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        // Solves for the two parity bytes; b does the division by 3.
        a = t.b[t.f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = uint8_t(a ^ b);
    }
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void cd_put_sector_header(uint8_t* s, uint32_t lba, uint8_t mode) {
    std::memcpy(s, kCdSync, 12);
    // Addresses start two seconds in, at 75 sectors a second: LBA 16 gives 166, stored as
    // 00:02:16.
    const uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd((a / 75) % 60);
    s[14] = bcd(a % 75);
    s[15] = mode;
}

uint32_t cd_edc_compute(const uint8_t* data, size_t len) {
    const Tables& t = tables();
    uint32_t e = 0;
    for (size_t i = 0; i < len; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_ecc_generate(uint8_t* sector) {
    // P must come first: the Q pass reads 52 * 43 = 2,236 bytes from offset 12, which takes in the
    // P bytes at 2076 to 2247.
    ecc_block(sector + 12, 86, 24, 2, 86, sector + 2076);
    ecc_block(sector + 12, 52, 43, 86, 88, sector + 2248);
}

void cd_ecc_generate_for_mode(uint8_t* s) {
    if (s[15] != 2) {
        cd_ecc_generate(s);
        return;
    }
    uint8_t hdr[4];
    std::memcpy(hdr, s + 12, 4);
    // Mode 2 parity is computed as if the header were zero, so the real one is put back
    // afterwards.
    std::memset(s + 12, 0, 4);
    cd_ecc_generate(s);
    std::memcpy(s + 12, hdr, 4);
}

void cd_encode_mode1(uint32_t lba, const uint8_t* user, uint8_t* s) {
    std::memset(s, 0, 2352);
    cd_put_sector_header(s, lba, 1);
    std::memcpy(s + 16, user, 2048);
    put_le32(s + 2064, cd_edc_compute(s, 2064));
    cd_ecc_generate(s);
}

}  // namespace morvek_image
