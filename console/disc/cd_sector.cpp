// CD-ROM sector framing: EDC and the P/Q parity over GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1.
#include "morvek_cd_sector.h"

#include <cstring>

#include "psx_le.h"

namespace morvek_image {

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Tables {
    uint8_t f[256], b[256];
    uint32_t edc[256];
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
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

// Multiplies each byte lane by x in GF(2^8).
inline uint64_t mul2_lanes(uint64_t v) {
    return ((v & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((v >> 7) & 0x0101010101010101ull) * 0x1D);
}

// Both parities are sets of Reed-Solomon codewords with two check bytes:
// each codeword's bytes are folded by Horner's rule (a) and summed (b), and
// its check bytes follow from a and b. Eight codewords are folded at once,
// one byte lane each.
//
// P: 86 codewords, codeword c takes byte c of each of the 24 rows of 86
// bytes (the 2,064 bytes from offset 12). Q: 52 codewords over the 2,236
// bytes from offset 12 seen as 26 rows of 43 words; codeword (w, half) takes
// word m of row (w + m) mod 26 for m = 0..42.
template <size_t N>
void finish(const uint64_t* a, const uint64_t* b, uint32_t count, uint8_t* dest) {
    const Tables& t = tables();
    uint8_t av[N * 8], bv[N * 8];
    std::memcpy(av, a, sizeof av);
    std::memcpy(bv, b, sizeof bv);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t x = t.b[uint8_t(t.f[av[i]] ^ bv[i])];
        dest[i] = x;
        dest[i + count] = uint8_t(x ^ bv[i]);
    }
}

void ecc_p(const uint8_t* src, uint8_t* dest) {
    uint64_t a[11] = {}, b[11] = {};
    uint8_t row[88] = {};
    for (int r = 0; r < 24; ++r) {
        std::memcpy(row, src + r * 86, 86);
        for (int j = 0; j < 11; ++j) {
            const uint64_t v = psx_le64(row + 8 * j);
            a[j] = mul2_lanes(a[j] ^ v);
            b[j] ^= v;
        }
    }
    finish<11>(a, b, 86, dest);
}

void ecc_q(const uint8_t* src, uint8_t* dest) {
    uint64_t a[7] = {}, b[7] = {};
    uint8_t col[56] = {};
    for (int m = 0; m < 43; ++m) {
        for (int w = 0, r = m % 26; w < 26; ++w, r = r + 1 == 26 ? 0 : r + 1)
            std::memcpy(col + 2 * w, src + 86 * r + 2 * m, 2);
        for (int j = 0; j < 7; ++j) {
            const uint64_t v = psx_le64(col + 8 * j);
            a[j] = mul2_lanes(a[j] ^ v);
            b[j] ^= v;
        }
    }
    finish<7>(a, b, 52, dest);
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

}  // namespace

void cd_put_sector_header(uint8_t* s, uint32_t lba, uint8_t mode) {
    std::memcpy(s, kCdSync, 12);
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
    ecc_p(sector + 12, sector + 2076);
    ecc_q(sector + 12, sector + 2248);
}

void cd_ecc_generate_for_mode(uint8_t* s) {
    if (s[15] != 2) {
        cd_ecc_generate(s);
        return;
    }
    uint8_t hdr[4];
    std::memcpy(hdr, s + 12, 4);
    std::memset(s + 12, 0, 4);
    cd_ecc_generate(s);
    std::memcpy(s + 12, hdr, 4);
}

void cd_encode_mode1(uint32_t lba, const uint8_t* user, uint8_t* s) {
    std::memset(s, 0, 2352);
    cd_put_sector_header(s, lba, 1);
    std::memcpy(s + 16, user, 2048);
    psx_put_le32(s + 2064, cd_edc_compute(s, 2064));
    cd_ecc_generate(s);
}

}  // namespace morvek_image
