// Little-endian loads and stores on byte buffers: guest memory, snapshots,
// disc and executable headers, file formats and checksums. In the host area,
// the lowest, so every area reads and writes bytes through this one helper.
// The console and every supported host are little-endian, so each is one
// unaligned move the compiler folds.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t psx_le16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t psx_le32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t psx_le64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void psx_put_le16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void psx_put_le32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void psx_put_le64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte helpers assume a little-endian host");
