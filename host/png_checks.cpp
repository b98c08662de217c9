/*
 * Walks PNG chunks from byte 8, past the signature, and tells whether the first IDAT has length
 * zero; a missing IDAT or truncated chunk gives false.
 */
#include "psx_png_checks.h"

#include <cstring>

bool psx_png_first_data_chunk_empty(const uint8_t* data, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) return length == 0;
        if (length > size - at - 8) return false;
        at += 12 + size_t(length);
    }
    return false;
}
