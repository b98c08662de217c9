/*
 * Builds image files in memory from tightly packed RGBA pixels and writes them to disk. The PNG,
 * TGA and JPEG encoders share one callback that collects the library's output in a vector, while
 * WebP comes back as a buffer to copy and free. Two more PNGs are put together by hand, because a
 * normal encoder would not make a header without pixels or a data stream longer than its image.
 * The stb implementation is compiled here as static, so its symbols cannot clash with another copy
 * in the program.
 */
#include "texture_files.h"

#include <algorithm>
#include <fstream>

#include <webp/encode.h>
#include <zlib.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#undef STB_IMAGE_WRITE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_STATIC

namespace texfiles {
namespace {

// stb may call this many times for one image, so it adds to the vector instead of replacing it.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The cast comes first so that the whole product is computed in size_t, not int.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = r;
        out[i + 1] = g;
        out[i + 2] = b;
        out[i + 3] = a;
    }
    return out;
}

std::vector<uint8_t> png(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// The run-length coding comes from stb's global stbi_write_tga_with_rle, which is on by default
// and not changed here.
std::vector<uint8_t> tga(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    stbi_write_tga_to_func(append, &out, w, h, 4, rgba.data());
    return out;
}

// Lossy even at quality 95, and the alpha channel is dropped, so decoded pixels only come close to
// the input.
std::vector<uint8_t> jpeg(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append, &out, w, h, 4, rgba.data(), 95);
    return out;
}

// On failure the size is 0 and the result is empty. With libwebp's default settings the colour
// under fully transparent pixels may change.
std::vector<uint8_t> webp_lossless(const std::vector<uint8_t>& rgba, int w, int h) {
    uint8_t* data = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
    std::vector<uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Big-endian, width first: 256 becomes 00 00 01 00.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    out.insert(out.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    out.insert(out.end(), {0, 0, 0, 0});  // CRC (not checked by the header reader)
    return out;
}

// The stream inflates to h * (1 + 4 * w) + extra bytes: 2 x 2 with extra 100 gives 18 + 100 = 118,
// while IHDR still promises 2 x 2.
std::vector<uint8_t> inflating_png(uint32_t w, uint32_t h, size_t extra) {
    using Bytes = std::vector<uint8_t>;
    auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(data.size() >> (8 * i)));
        // The CRC covers the type and data but not the length, so its start is marked after the
        // length is written.
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(crc32(0, out.data() + at, uInt(out.size() - at)));
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
    };
    // Each row's filter byte and its white pixels, then zeros.
    z_stream z{};
    deflateInit(&z, 9);
    Bytes packed, block(65536, 0), out_block(65536), row(1 + size_t(w) * 4, 0xFF);
    row[0] = 0;
    auto feed = [&](const uint8_t* p, size_t n, int flush) {
        z.next_in = const_cast<uint8_t*>(p);
        z.avail_in = uInt(n);
        // A full output block means deflate may hold more, so it runs again until it leaves room,
        // by which time all input is used.
        do {
            z.next_out = out_block.data();
            z.avail_out = uInt(out_block.size());
            deflate(&z, flush);
            packed.insert(packed.end(), out_block.data(), z.next_out);
        } while (z.avail_out == 0);
    };
    for (uint32_t y = 0; y < h; ++y) feed(row.data(), row.size(), Z_NO_FLUSH);
    // One zero block is fed repeatedly, so memory does not grow with `extra`: 100000 goes in as
    // 65536 and then 34464.
    for (size_t left = extra; left > 0;) {
        const size_t n = std::min(left, block.size());
        feed(block.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // No new input; this drains what deflate still holds and writes the zlib trailer.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", Bytes{});
    return out;
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the file
// can be read once this returns.
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace texfiles
