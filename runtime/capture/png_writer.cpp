// PNG writer (see psx_png.h).
#include <zlib.h>

#include <cstring>

#include "psx_png.h"

namespace {

// Builds PNG files in memory in two ways: with stored, uncompressed blocks, or with filtered rows
// packed by zlib. Both write the signature and IHDR through put_head, then one IDAT and an empty
// IEND, with put_crc closing each chunk. The put_ helpers return the position after what they
// wrote, so calls chain. The output is sized before writing starts, because the raw pointers into
// it would dangle if the vector grew.
uint8_t* put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return p + 4;
}

// The CRC of a chunk's type and data, which start at `type`.
uint8_t* put_crc(uint8_t* type, size_t len) { return put_be32(type + 4 + len, uint32_t(crc32_z(0, type, len + 4))); }

// The signature and the IHDR chunk of a width x height 8-bit RGB picture
// (deflate, each row's filter named by its first byte, no interlace).
uint8_t* put_head(uint8_t* p, int width, int height) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(p, sig, 8);
    // IHDR holds 13 bytes of data: two 4-byte sizes and the 5 bytes of tail.
    p = put_be32(p + 8, 13);
    uint8_t* type = p;
    std::memcpy(p, "IHDR", 4);
    p = put_be32(p + 4, uint32_t(width));
    p = put_be32(p, uint32_t(height));
    const uint8_t tail[5] = {8, 2, 0, 0, 0};
    std::memcpy(p, tail, 5);
    return put_crc(type, 13);
}

}  // namespace

bool psx_png_encode_rgb_into(std::vector<uint8_t>& out, const uint8_t* rgb, int width, int height) {
    // Cleared before the checks, so a failed call leaves an empty vector.
    out.clear();
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    const size_t row = size_t(width) * 3 + 1;  // filter byte 0, then the pixels
    const size_t raw = row * size_t(height);
    // Rounds up. For 320 x 240 a row is 961 bytes, raw is 230,640, blocks is 4 and zlen is 2 + 20
    // + 230,640 + 4 = 230,666.
    const size_t blocks = (raw + 65534) / 65535;
    const size_t zlen = 2 + blocks * 5 + raw + 4;
    // Signature 8, IHDR 25, then 12 bytes of length, type and CRC for each of IDAT and IEND. The
    // size is exact, so nothing is trimmed later.
    out.resize(8 + 25 + 12 + zlen + 12);
    uint8_t* p = out.data();

    p = put_head(p, width, height);

    // One IDAT: zlib header, stored blocks of at most 65,535 bytes, Adler-32.
    p = put_be32(p, uint32_t(zlen));
    uint8_t* type = p;
    std::memcpy(p, "IDAT", 4);
    p += 4;
    *p++ = 0x78;
    *p++ = 0x01;
    uLong adler = adler32(0, nullptr, 0);
    // These carry over from block to block, since a block may end in the middle of a row. Column 0
    // is the filter byte.
    size_t at = 0, y = 0, col = 0;
    while (at < raw) {
        const size_t n = raw - at < 65535 ? raw - at : 65535;
        *p++ = at + n == raw ? 1 : 0;
        *p++ = uint8_t(n);
        *p++ = uint8_t(n >> 8);
        *p++ = uint8_t(~n);
        *p++ = uint8_t(~n >> 8);
        // Adler-32 covers the stored bytes but not the 5-byte block header, so the payload start
        // is kept.
        uint8_t* data = p;
        for (size_t left = n; left;) {
            if (col == 0) {
                *p++ = 0;
                col = 1;
                --left;
                continue;
            }
            const size_t take = left < row - col ? left : row - col;
            // col counts the filter byte and the source rows lack it, hence the two minus ones. At
            // 320 wide the first block ends with y 68 and col 187, so the next copy starts at rgb
            // + 68 * 960 + 186.
            std::memcpy(p, rgb + y * (row - 1) + col - 1, take);
            p += take;
            col += take;
            left -= take;
            if (col == row) {
                col = 0;
                ++y;
            }
        }
        adler = adler32_z(adler, data, n);
        at += n;
    }
    p = put_be32(p, uint32_t(adler));
    p = put_crc(type, zlen);

    p = put_be32(p, 0);
    std::memcpy(p, "IEND", 4);
    put_crc(p, 0);
    return true;
}

namespace {

// One deflate state a thread, reset for each picture rather than set up again.
struct Deflater {
    z_stream z{};
    int level = -2, strategy = -1;
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
    bool reset(int lv, int st) {
        // With the same settings a reset keeps zlib's allocations; a change needs the old state
        // freed before the new init.
        if (ready && lv == level && st == strategy) return deflateReset(&z) == Z_OK;
        if (ready) deflateEnd(&z);
        // 15 window bits select the zlib wrapper that PNG requires.
        ready = deflateInit2(&z, lv, Z_DEFLATED, 15, 8, st) == Z_OK;
        level = lv;
        strategy = st;
        return ready;
    }
};

// Row y of the picture filtered by `filter` (0 none, 1 Sub, 2 Up, 4 Paeth)
// into dst: the filter byte, then the bytes.
void filter_row(uint8_t* dst, const uint8_t* cur, const uint8_t* up, size_t n, int filter) {
    *dst++ = uint8_t(filter);
    switch (filter) {
        case 1:
            // The first pixel has no left neighbour, which counts as zero, so its bytes are
            // copied.
            for (size_t i = 0; i < 3 && i < n; ++i) dst[i] = cur[i];
            for (size_t i = 3; i < n; ++i) dst[i] = uint8_t(cur[i] - cur[i - 3]);
            break;
        case 2:
            // The top row has nothing above it, which also counts as zero.
            if (!up) std::memcpy(dst, cur, n);
            else
                for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(cur[i] - up[i]);
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                const int a = i >= 3 ? cur[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
                const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p,
                          pc = p > c ? p - c : c - p;
                // The tie order a, b, c is fixed by PNG, and the decoder repeats it. With a 100, b
                // 110 and c 105, p is 105, the distances are 5, 5 and 0, and c is chosen.
                const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                dst[i] = uint8_t(cur[i] - pred);
            }
            break;
        default: std::memcpy(dst, cur, n); break;
    }
}

}  // namespace

// rows is scratch space owned by the caller, so its allocation can serve the next picture.
bool psx_png_encode_rgb_packed_into(std::vector<uint8_t>& out, std::vector<uint8_t>& rows, const uint8_t* rgb,
                                    int width, int height, const PsxPngPacking& how) {
    out.clear();
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    // filter_row has no case for 3 and would copy the bytes unfiltered under that filter number.
    if (how.filter != 0 && how.filter != 1 && how.filter != 2 && how.filter != 4) return false;
    const size_t n = size_t(width) * 3, row = n + 1;
    rows.resize(row * size_t(height));
    for (size_t y = 0; y < size_t(height); ++y)
        filter_row(rows.data() + y * row, rgb + y * n, y ? rgb + (y - 1) * n : nullptr, n, how.filter);
    thread_local Deflater d;
    if (!d.reset(how.level, how.strategy)) return false;
    // Asked after the reset because the bound depends on the settings. With this much room one
    // deflate call can finish the stream.
    const size_t bound = deflateBound(&d.z, uLong(rows.size()));
    out.resize(8 + 25 + 12 + bound + 12);
    uint8_t* p = out.data();
    p = put_head(p, width, height);
    // The length goes in front of the data but is known only after deflate, so its place is kept.
    uint8_t* len_at = p;
    uint8_t* type = p + 4;
    std::memcpy(type, "IDAT", 4);
    d.z.next_in = rows.data();
    d.z.avail_in = uInt(rows.size());
    d.z.next_out = type + 4;
    d.z.avail_out = uInt(bound);
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return out.clear(), false;
    const size_t zlen = d.z.total_out;
    put_be32(len_at, uint32_t(zlen));
    p = put_crc(type, zlen);
    p = put_be32(p, 0);
    std::memcpy(p, "IEND", 4);
    put_crc(p, 0);
    // p still points at the IEND type, so 8 adds the type and CRC; the unused part of the bound is
    // cut off.
    out.resize(size_t(p + 8 - out.data()));
    return true;
}

std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> out;
    psx_png_encode_rgb_into(out, rgb, width, height);
    return out;
}

// Returns false on a null file, a failed encode or a short write. The file stays open.
bool psx_png_write_rgb(FILE* f, const uint8_t* rgb, int width, int height) {
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb, width, height);
    return f && !png.empty() && std::fwrite(png.data(), 1, png.size(), f) == png.size();
}
