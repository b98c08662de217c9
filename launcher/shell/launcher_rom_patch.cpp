// ROM identity hashes (the host's one CRC-32, SHA-256 and SHA-1 under the
// launcher's names) and the IPS, IPS32 and BPS readers.
#include "launcher_rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "psx_host_hash.h"

extern "C" {

// Turns a source image and a patch into a newly allocated patched image, beside thin wrappers over
// the host's hash functions. rom_patch_apply picks the reader from the patch's opening letters.
// The IPS road walks its records twice, first to measure and validate, then to write; the BPS road
// checks checksums and sizes before it runs the commands, and the result's CRC-32 afterwards. The
// output pointers are set on success alone, and the caller then owns a malloc buffer. An empty
// input hashes to 0 here without its pointer being read, so an empty source may be null.
uint32_t morvekui_crc32_compute(const void* data, size_t size) { return size ? crc32_compute(data, size) : 0; }
void morvekui_sha256_compute(const void* data, size_t size, uint8_t out[32]) { psx_sha256_compute(data, size, out); }
void morvekui_sha1_compute(const void* data, size_t size, uint8_t out[20]) { psx_sha1_compute(data, size, out); }
void morvekui_sha1_hex(const uint8_t digest[20], char out[41]) { psx_sha1_hex(digest, out); }

// Answers 1 for IPS, 2 for IPS32, 3 for BPS and 0 for anything else, null included. Four bytes are
// enough to tell BPS, so the five-letter marks test the size again before comparing.
int ips_detect_format(const uint8_t* patch, size_t size) {
    if (!patch || size < 4) return 0;
    if (size >= 5 && !std::memcmp(patch, "PATCH", 5)) return 1;
    if (size >= 5 && !std::memcmp(patch, "IPS32", 5)) return 2;
    if (!std::memcmp(patch, "BPS1", 4)) return 3;
    return 0;
}

}  // extern "C"

namespace {

// Big-endian, for the IPS fields: 01 02 gives 258. Callers pass n from 2 to 4, which fits 32 bits,
// and check beforehand that the bytes exist.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One IPS walk: without `out` it only measures (the final size, every record
// inside the patch); with it, it writes. False: the patch is malformed.
bool ips_walk(const uint8_t* patch, size_t size, int width, uint8_t* out, size_t* end) {
    // The end mark stands where the next offset would, so it has the offset's width: 3 bytes for
    // IPS, 4 for IPS32.
    const char* term = width == 3 ? "EOF" : "EEOF";
    size_t pos = 5;
    for (;;) {
        if (size - pos < size_t(width)) return true;  // no terminator: the records simply end
        if (!std::memcmp(patch + pos, term, size_t(width))) return true;
        if (size - pos < size_t(width) + 2) return false;
        const size_t offset = be(patch + pos, width);
        const size_t len = be(patch + pos + width, 2);
        pos += size_t(width) + 2;
        size_t count = len;
        const uint8_t* data = patch + pos;
        uint8_t fill = 0;
        // Length 0 marks a run: a 2-byte count and one fill byte follow instead of data. Offset
        // 16, length 0, count 8, fill FF writes FF to bytes 16 to 23.
        if (len) {
            if (size - pos < len) return false;
            pos += len;
        } else {
            if (size - pos < 3) return false;
            count = be(patch + pos, 2);
            fill = patch[pos + 2];
            pos += 3;
        }
        // Offsets are at most 32 bits and counts 16, so this cannot overflow.
        const size_t stop = offset + count;
        if (stop > LAUNCHER_PATCH_TARGET_MAX) return false;
        // A record past the end grows the image and the gap becomes zero: with an end of 16 and 4
        // bytes at offset 20, bytes 16 to 23 are cleared, then 20 to 23 written. The end moves
        // alike in both passes, so the measured size fits the write.
        if (stop > *end) {
            if (out) std::memset(out + *end, 0, stop - *end);
            *end = stop;
        }
        if (out) {
            if (len) std::memcpy(out + offset, data, len);
            else std::memset(out + offset, fill, count);
        }
    }
}

// A BPS number; false when it overflows, runs past 10 bytes or reaches `stop`.
bool bps_number(const uint8_t* p, size_t* pos, size_t stop, uint64_t* value) {
    // Seven bits a byte, lowest first; the high bit marks the last byte. Adding `shift` after a
    // continued byte gives a value just one encoding: 80 is 0, FF is 127, 00 80 is 128 and 00 81
    // is 256.
    uint64_t v = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (*pos >= stop) return false;
        const uint8_t b = p[(*pos)++];
        const uint64_t part = uint64_t(b & 0x7F);
        if (part && shift > UINT64_MAX / part) return false;
        if (v > UINT64_MAX - part * shift) return false;
        v += part * shift;
        if (b & 0x80) {
            *value = v;
            return true;
        }
        if (shift > (UINT64_MAX >> 7)) return false;
        shift <<= 7;
        if (v > UINT64_MAX - shift) return false;
        v += shift;
    }
    return false;
}

// Runs the commands from `pos` up to `trailer` until `target` bytes are written. `out` must hold
// `target` bytes; on false it may be partly filled, and the caller frees it.
bool bps_walk(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t pos, size_t trailer, uint8_t* out,
              size_t target) {
    size_t at = 0;
    uint64_t src_rel = 0, dst_rel = 0;
    while (at < target) {
        uint64_t d = 0;
        if (!bps_number(patch, &pos, trailer, &d)) return false;
        // The low two bits choose the command and the rest is the length less one, so a command
        // makes progress: 9 is a target read (9 & 3 = 1) of 3 bytes.
        const uint64_t len = (d >> 2) + 1;
        if (len > target - at) return false;
        switch (d & 3) {
            case 0:  // source read
                if (at + len > src_size) return false;
                std::memcpy(out + at, src + at, size_t(len));
                break;
            case 1:  // target read
                if (len > trailer - pos) return false;
                std::memcpy(out + at, patch + pos, size_t(len));
                pos += size_t(len);
                break;
            default: {  // source or target copy
                uint64_t n = 0;
                if (!bps_number(patch, &pos, trailer, &n)) return false;
                uint64_t& rel = (d & 3) == 2 ? src_rel : dst_rel;
                // The low bit is the sign: 4 moves forward 2, 5 moves back 2. The two copy kinds
                // keep separate running positions.
                const uint64_t delta = n >> 1;
                if (n & 1) {
                    if (delta > rel) return false;
                    rel -= delta;
                } else {
                    if (rel > UINT64_MAX - delta) return false;
                    rel += delta;
                }
                if ((d & 3) == 2) {
                    if (rel > src_size || len > src_size - rel) return false;
                    std::memcpy(out + at, src + rel, size_t(len));
                } else {
                    // Reads stay behind the write position, so a copy may
                    // repeat what it has just written.
                    if (rel >= at) return false;
                    // Byte by byte because the ranges may overlap: with at = 4, rel = 3 and len =
                    // 3, byte 3 is repeated into 4, 5 and 6. A memcpy would be undefined here.
                    for (uint64_t i = 0; i < len; ++i) out[at + i] = out[rel + i];
                }
                rel += len;
                break;
            }
        }
        at += size_t(len);
    }
    // Command bytes left over after the target is full also refuse the patch.
    return pos == trailer;
}

}  // namespace

extern "C" {

bool ips_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
    if (!out || !out_size || (!src && src_size) || !patch || patch_size < 5) return false;
    const int kind = ips_detect_format(patch, patch_size);
    if (kind != 1 && kind != 2) return false;
    const int width = kind == 1 ? 3 : 4;
    if (patch_size < 5 + size_t(width)) return false;
    if (src_size > LAUNCHER_PATCH_TARGET_MAX) return false;
    // Starting from the source size means a patch that touches only early bytes keeps the rest of
    // the image.
    size_t end = src_size;
    if (!ips_walk(patch, patch_size, width, nullptr, &end)) return false;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(end ? end : 1));
    if (!buf) return false;
    if (src_size) std::memcpy(buf, src, src_size);
    size_t grown = src_size;
    // Same starting end as the measuring pass, which has already accepted these records, so the
    // result needs no second check.
    ips_walk(patch, patch_size, width, buf, &grown);
    *out = buf;
    *out_size = end;
    return true;
}

bool bps_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size) {
    if (!out || !out_size || (!src && src_size) || !patch || patch_size <= 18 || std::memcmp(patch, "BPS1", 4))
        return false;
    // The last 12 bytes are three CRC-32 values: source, target, then the patch itself without its
    // final 4 bytes.
    const size_t trailer = patch_size - 12;
    if (morvekui_crc32_compute(patch, patch_size - 4) != le32(patch + patch_size - 4)) return false;
    if (morvekui_crc32_compute(src, src_size) != le32(patch + trailer)) return false;
    size_t pos = 4;
    uint64_t source = 0, target = 0, meta = 0;
    if (!bps_number(patch, &pos, trailer, &source) || !bps_number(patch, &pos, trailer, &target) ||
        !bps_number(patch, &pos, trailer, &meta))
        return false;
    if (source != src_size || meta > trailer - pos) return false;
    pos += size_t(meta);
    if (target > LAUNCHER_PATCH_TARGET_MAX) return false;
    const uint32_t want = le32(patch + trailer + 4);
    if (!target) {
        // With no target bytes there can be no commands, so the header and metadata must reach the
        // trailer exactly.
        if (pos != trailer || want != 0) return false;  // the CRC-32 of nothing is 0
        uint8_t* empty = static_cast<uint8_t*>(std::malloc(1));
        if (!empty) return false;
        *out = empty;
        *out_size = 0;
        return true;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(target)));
    if (!buf) return false;
    if (!bps_walk(src, src_size, patch, pos, trailer, buf, size_t(target)) ||
        morvekui_crc32_compute(buf, size_t(target)) != want) {
        std::free(buf);
        return false;
    }
    *out = buf;
    *out_size = size_t(target);
    return true;
}

bool rom_patch_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size) {
    // An unknown format also falls through to ips_apply, which refuses it.
    if (ips_detect_format(patch, patch_size) == 3) return bps_apply(src, src_size, patch, patch_size, out, out_size);
    return ips_apply(src, src_size, patch, patch_size, out, out_size);
}

}  // extern "C"
