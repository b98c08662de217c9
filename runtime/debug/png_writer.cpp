#include <zlib.h>

#include <cstring>
#include <new>

#include "psx_png.h"

namespace {

void put32(std::vector<uint8_t>& o, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    o.insert(o.end(), b, b + 4);
}

void chunk(std::vector<uint8_t>& o, const char* type, const uint8_t* data, size_t len) {
    put32(o, uint32_t(len));
    const size_t at = o.size();
    o.insert(o.end(), type, type + 4);
    if (len) o.insert(o.end(), data, data + len);
    put32(o, uint32_t(crc32(0, o.data() + at, uInt(len + 4))));
}

}  // namespace

bool psx_png_encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    if (!rgb || !out || width == 0 || height == 0 || width > PSX_PNG_MAX_SIDE || height > PSX_PNG_MAX_SIDE ||
        uint64_t(width) * height > PSX_PNG_MAX_PIXELS)
        return false;
    try {
        const size_t row = size_t(width) * 3;
        std::vector<uint8_t> raw(size_t(height) * (row + 1));
        for (uint32_t y = 0; y < height; ++y) {
            raw[y * (row + 1)] = 0;  // filter None
            std::memcpy(&raw[y * (row + 1) + 1], rgb + y * row, row);
        }
        uLongf zlen = compressBound(uLong(raw.size()));
        std::vector<uint8_t> z(zlen);
        if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
        out->clear();
        out->reserve(zlen + 64);
        static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        out->insert(out->end(), kSig, kSig + 8);
        uint8_t ihdr[13] = {uint8_t(width >> 24),
                            uint8_t(width >> 16),
                            uint8_t(width >> 8),
                            uint8_t(width),
                            uint8_t(height >> 24),
                            uint8_t(height >> 16),
                            uint8_t(height >> 8),
                            uint8_t(height),
                            8,
                            2,
                            0,
                            0,
                            0};
        chunk(*out, "IHDR", ihdr, sizeof ihdr);
        chunk(*out, "IDAT", z.data(), zlen);
        chunk(*out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) { return false; }
}
