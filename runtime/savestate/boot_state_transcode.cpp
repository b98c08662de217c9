// Boot-state images between their raw form (every section stored) and the
// compressed form a slot file holds, section by section, so that a save can
// capture raw on the emulation thread and compress elsewhere, and a load can
// inflate before the safe point that applies it.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "boot_state_internal.h"
#include "psx_boot_state.h"
#include "psx_le.h"

namespace {

// The sections of an image, each checked to lie within it.
template <typename Fn>
bool each_section(const uint8_t* img, size_t len, Fn&& fn) {
    if (!img || len < BOOT_STATE_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES) return false;
    const uint32_t count = psx_le32(img + 28);
    if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) return false;
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        if (len - at < BOOT_STATE_SECTION_HEADER_BYTES) return false;
        const uint32_t id = psx_le32(img + at), enc = psx_le32(img + at + 4);
        const uint64_t slen = psx_le64(img + at + 8);
        at += BOOT_STATE_SECTION_HEADER_BYTES;
        if (slen > len - at || enc > 1) return false;
        if (!fn(id, enc, img + at, size_t(slen))) return false;
        at += size_t(slen);
    }
    // Whatever follows the last section travels unchanged.
    return fn(~0u, 0u, img + at, len - at);
}

uint8_t* grow(std::vector<uint8_t>& out, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
}

void section_header(std::vector<uint8_t>& out, uint32_t id, uint32_t enc, uint64_t len) {
    uint8_t* h = grow(out, BOOT_STATE_SECTION_HEADER_BYTES);
    psx_put_le32(h, id);
    psx_put_le32(h + 4, enc);
    psx_put_le64(h + 8, len);
}

}  // namespace

namespace boot_state_detail {

bool boot_state_compress_raw(const uint8_t* raw, size_t len, std::vector<uint8_t>& out) {
    out.clear();
    if (!raw || len < BOOT_STATE_HEADER_BYTES) return false;
    out.reserve(len / 2);
    out.insert(out.end(), raw, raw + BOOT_STATE_HEADER_BYTES);
    return each_section(raw, len, [&](uint32_t id, uint32_t enc, const uint8_t* p, size_t n) {
        if (id == ~0u) {
            out.insert(out.end(), p, p + n);
            return true;
        }
        // As the compressing writer stores it: level 1 from the smallest size
        // worth it, stored when deflate does not succeed.
        if (enc == 0 && n >= BOOT_STATE_COMPRESS_MIN && n <= 0xFFFFFFFFu) {
            uLongf zlen = compressBound(uLong(n));
            const size_t at = out.size();
            grow(out, BOOT_STATE_SECTION_HEADER_BYTES + 4 + size_t(zlen));
            uint8_t* h = out.data() + at;
            if (compress2(h + BOOT_STATE_SECTION_HEADER_BYTES + 4, &zlen, p, uLong(n), 1) == Z_OK) {
                psx_put_le32(h, id);
                psx_put_le32(h + 4, 1);
                psx_put_le64(h + 8, uint64_t(zlen) + 4);
                psx_put_le32(h + BOOT_STATE_SECTION_HEADER_BYTES, uint32_t(n));
                out.resize(at + BOOT_STATE_SECTION_HEADER_BYTES + 4 + size_t(zlen));
                return true;
            }
            out.resize(at);
        }
        section_header(out, id, enc, n);
        out.insert(out.end(), p, p + n);
        return true;
    });
}

bool boot_state_inflate(const uint8_t* img, size_t len, std::vector<uint8_t>& out) {
    out.clear();
    if (!img || len < BOOT_STATE_HEADER_BYTES) return false;
    out.reserve(len * 2);
    out.insert(out.end(), img, img + BOOT_STATE_HEADER_BYTES);
    uint64_t inflated = 0;
    return each_section(img, len, [&](uint32_t id, uint32_t enc, const uint8_t* p, size_t n) {
        if (id == ~0u) {
            out.insert(out.end(), p, p + n);
            return true;
        }
        if (enc == 0) {
            section_header(out, id, 0, n);
            out.insert(out.end(), p, p + n);
            return true;
        }
        if (n < 4) return false;
        const uint32_t raw = psx_le32(p);
        inflated += raw;
        if (raw < 1 || inflated > BOOT_STATE_MAX_BYTES) return false;
        section_header(out, id, 0, raw);
        uLongf got = raw;
        return uncompress(grow(out, raw), &got, p + 4, uLong(n - 4)) == Z_OK && got == raw;
    });
}

}  // namespace boot_state_detail
