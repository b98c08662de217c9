// PNG writer (see psx_png.h).
#include <zlib.h>

#include <algorithm>

#include "psx_png.h"

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// Length, type, data, CRC of type and data.
void chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t len) {
    put_be32(out, uint32_t(len));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (len) out.insert(out.end(), data, data + len);
    put_be32(out, uint32_t(crc32_z(0, out.data() + at, len + 4)));
}

}  // namespace

std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> out;
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return out;
    const size_t row = size_t(width) * 3 + 1;
    const size_t raw = row * size_t(height);
    // Filter byte 0 before every row.
    std::vector<uint8_t> data(raw);
    for (int y = 0; y < height; ++y) {
        data[row * size_t(y)] = 0;
        std::copy(rgb + size_t(y) * (row - 1), rgb + size_t(y + 1) * (row - 1), data.begin() + row * size_t(y) + 1);
    }
    // zlib header, stored blocks of at most 65,535 bytes, Adler-32.
    std::vector<uint8_t> z = {0x78, 0x01};
    z.reserve(raw + raw / 65535 * 5 + 16);
    size_t at = 0;
    do {
        const size_t n = raw - at < 65535 ? raw - at : 65535;
        const bool last = at + n == raw;
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), data.begin() + at, data.begin() + at + n);
        at += n;
    } while (at < raw);
    put_be32(z, uint32_t(adler32_z(adler32(0, nullptr, 0), data.data(), raw)));

    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), sig, sig + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    const uint8_t tail[5] = {8, 2, 0, 0, 0};  // depth 8, RGB, deflate, no filter choice, no interlace
    ihdr.insert(ihdr.end(), tail, tail + 5);
    chunk(out, "IHDR", ihdr.data(), ihdr.size());
    chunk(out, "IDAT", z.data(), z.size());
    chunk(out, "IEND", nullptr, 0);
    return out;
}

bool psx_png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height) {
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb, width, height);
    return f && !png.empty() && std::fwrite(png.data(), 1, png.size(), f) == png.size();
}
