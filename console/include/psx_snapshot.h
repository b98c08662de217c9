// The byte cursor every device snapshot is written and read with. Fields are
// little-endian. One pass with a null position only counts (the size pass);
// a write or read that does not fit fails without moving, and once one has
// failed every later one fails too, so a caller may check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psx_le.h"

struct PsxSnapCursor {
    uint8_t* pos;  // null: count only (writing) or nothing to read
    const uint8_t* end;
    uint32_t count;  // bytes written, counted or read
    uint32_t failed;  // sticky
};

inline PsxSnapCursor psx_snap_writer(uint8_t* buf, size_t size) { return {buf, buf ? buf + size : nullptr, 0, 0}; }
inline PsxSnapCursor psx_snap_counter() { return {nullptr, nullptr, 0, 0}; }
// A reader never stores through pos.
inline PsxSnapCursor psx_snap_reader(const uint8_t* blob, size_t size) {
    return {const_cast<uint8_t*>(blob), blob ? blob + size : nullptr, 0, 0};
}
inline size_t psx_snap_left(const PsxSnapCursor* c) { return c->pos && c->end ? size_t(c->end - c->pos) : 0; }

inline int pst_w_bytes(PsxSnapCursor* c, const void* src, size_t n) {
    if (c->failed) return 0;
    if (c->pos) {
        if (!c->end || size_t(c->end - c->pos) < n) {
            c->failed = 1;
            return 0;
        }
        if (n) std::memcpy(c->pos, src, n);
        c->pos += n;
    }
    c->count += uint32_t(n);
    return 1;
}
inline int pst_w_u8(PsxSnapCursor* c, uint8_t v) { return pst_w_bytes(c, &v, 1); }
inline int pst_w_u16(PsxSnapCursor* c, uint16_t v) {
    uint8_t b[2];
    psx_put_le16(b, v);
    return pst_w_bytes(c, b, 2);
}
inline int pst_w_u32(PsxSnapCursor* c, uint32_t v) {
    uint8_t b[4];
    psx_put_le32(b, v);
    return pst_w_bytes(c, b, 4);
}
inline int pst_w_u64(PsxSnapCursor* c, uint64_t v) {
    uint8_t b[8];
    psx_put_le64(b, v);
    return pst_w_bytes(c, b, 8);
}

// dst null skips n bytes.
inline int pst_r_bytes(PsxSnapCursor* c, void* dst, size_t n) {
    if (c->failed || !c->pos || !c->end || size_t(c->end - c->pos) < n) {
        c->failed = 1;
        return 0;
    }
    if (dst && n) std::memcpy(dst, c->pos, n);
    c->pos += n;
    c->count += uint32_t(n);
    return 1;
}
inline int pst_r_u8(PsxSnapCursor* c, uint8_t* v) { return pst_r_bytes(c, v, 1); }
inline int pst_r_u16(PsxSnapCursor* c, uint16_t* v) {
    uint8_t b[2];
    if (!pst_r_bytes(c, b, 2)) return 0;
    *v = psx_le16(b);
    return 1;
}
inline int pst_r_u32(PsxSnapCursor* c, uint32_t* v) {
    uint8_t b[4];
    if (!pst_r_bytes(c, b, 4)) return 0;
    *v = psx_le32(b);
    return 1;
}
inline int pst_r_u64(PsxSnapCursor* c, uint64_t* v) {
    uint8_t b[8];
    if (!pst_r_bytes(c, b, 8)) return 0;
    *v = psx_le64(b);
    return 1;
}

// Value forms for fixed-size blobs whose size is checked before reading: a
// read that does not fit gives 0 (and fails the cursor as above).
inline uint8_t pst_r_u8_value(PsxSnapCursor* c) {
    uint8_t v = 0;
    pst_r_u8(c, &v);
    return v;
}
inline uint32_t pst_r_u32_value(PsxSnapCursor* c) {
    uint32_t v = 0;
    pst_r_u32(c, &v);
    return v;
}
