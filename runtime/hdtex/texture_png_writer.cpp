// PNG writer for dumped and generated texture images (stored deflate blocks).
#include "psx_texture_png.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "psx_host_atomic_file.h"

namespace {

// Streams RGBA pixels as a PNG into a sink, and publishes such a file under a path without
// replacing what is already there. Rows pass through one block buffer and leave as stored deflate
// blocks inside a single IDAT chunk, so nothing is compressed and the file's size follows from
// width and height alone. Publishing relies on this: it announces the size first, then streams,
// flushes and commits.
constexpr uint32_t kStoredBlock = 65535;

// PNGs are written one at a time, whichever pack or tool writes them.
std::mutex png_writer_mutex;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Feeds zlib at most 1 GiB at a time because its length argument is a uInt, which can be narrower
// than size_t.
uint32_t png_crc(uint32_t crc, const uint8_t* data, size_t size) {
    while (size > 0) {
        const uInt n = uInt(size > (1u << 30) ? (1u << 30) : size);
        crc = uint32_t(crc32(crc, data, n));
        data += n;
        size -= n;
    }
    return crc;
}

// One chunk written in pieces: length and type first, the CRC at the end.
struct ChunkWriter {
    TexturePngSink sink;
    void* context;
    uint32_t crc = 0;
    // Turns false at the first failed sink call and stays false. emit_raw then sends nothing more,
    // so one look at the end covers all the writes.
    bool ok = true;

    // The length bypasses the CRC, while the type goes through data(), because a PNG chunk's CRC
    // covers type and payload but not the length.
    void begin(uint32_t length, const char* type) {
        uint8_t head[8];
        put_be32(head, length);
        std::memcpy(head + 4, type, 4);
        emit_raw(head, 4);
        crc = uint32_t(crc32(0, Z_NULL, 0));
        data(head + 4, 4);
    }
    void data(const uint8_t* p, size_t n) {
        crc = png_crc(crc, p, n);
        emit_raw(p, n);
    }
    void end() {
        uint8_t tail[4];
        put_be32(tail, crc);
        emit_raw(tail, 4);
    }
    void emit_raw(const uint8_t* p, size_t n) {
        if (ok && n > 0) ok = sink(context, p, n);
    }
};

// Each row is preceded by one filter byte: 2 x 2 pixels give 2 * (1 + 8) = 18 bytes.
uint64_t raw_size(uint32_t width, uint32_t height) { return uint64_t(height) * (1 + uint64_t(width) * 4); }

// Rounds up, so 65536 bytes take 2 blocks. Empty data still needs one block to carry the final
// flag.
uint64_t block_count(uint64_t raw) { return raw == 0 ? 1 : (raw + kStoredBlock - 1) / kStoredBlock; }

// Zlib header, raw bytes, 5 header bytes for each stored block and the Adler-32: 2 x 2 pixels give
// 2 + 18 + 5 + 4 = 29.
uint64_t idat_size(uint32_t width, uint32_t height) {
    const uint64_t raw = raw_size(width, height);
    return 2 + raw + 5 * block_count(raw) + 4;
}

}  // namespace

// Must agree byte for byte with what png_write_channels emits. The parts are signature, IHDR, the
// IDAT framing and payload, and IEND: 2 x 2 pixels give 8 + 25 + 12 + 29 + 12 = 86.
uint64_t texture_png_stream_size(uint32_t width, uint32_t height) {
    return 8 + 25 + 12 + idat_size(width, height) + 12;
}

bool png_write_channels(TexturePngSink sink, void* context, const uint8_t* rgba, uint32_t width, uint32_t height,
                        int channels) {
    if (!sink || channels != 4 || (!rgba && width != 0 && height != 0)) return false;
    const uint64_t idat = idat_size(width, height);
    if (idat > 0x7FFFFFFFu) return false;  // a PNG chunk length is 31 bits
    std::vector<uint8_t> block;
    try {
        block.resize(5 + kStoredBlock);
    } catch (const std::bad_alloc&) { return false; }
    std::lock_guard<std::mutex> lock(png_writer_mutex);
    ChunkWriter w{sink, context};
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    w.emit_raw(kSignature, 8);

    uint8_t ihdr[13] = {};
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    w.begin(13, "IHDR");
    w.data(ihdr, 13);
    w.end();

    w.begin(uint32_t(idat), "IDAT");
    static const uint8_t kZlibHead[2] = {0x78, 0x01};
    w.data(kZlibHead, 2);
    const uint64_t raw = raw_size(width, height);
    uint64_t left = raw;
    uint32_t adler = uint32_t(adler32(0, Z_NULL, 0));
    uint32_t fill = 0;  // raw bytes in the current block
    const size_t row_bytes = size_t(width) * 4;
    // Sends the buffer as one stored block: final flag, length with the low byte first, then its
    // complement. A last block of 18 bytes starts 01 12 00 ED FF. The Adler-32 covers the payload
    // without these 5 bytes.
    auto flush = [&](bool last) {
        block[0] = last ? 1 : 0;
        block[1] = uint8_t(fill);
        block[2] = uint8_t(fill >> 8);
        block[3] = uint8_t(~fill);
        block[4] = uint8_t((~fill) >> 8);
        adler = uint32_t(adler32(adler, block.data() + 5, fill));
        w.data(block.data(), 5 + size_t(fill));
        left -= fill;
        fill = 0;
    };
    auto put = [&](const uint8_t* p, size_t n) {
        while (n > 0 && w.ok) {
            const size_t take = std::min<size_t>(n, kStoredBlock - fill);
            std::memcpy(block.data() + 5 + fill, p, take);
            fill += uint32_t(take);
            p += take;
            n -= take;
            // `left` still includes the block being closed, so it equals 65535 only when this full
            // block ends the data; otherwise another block must follow.
            if (fill == kStoredBlock) flush(left == kStoredBlock);
        }
    };
    static const uint8_t kFilterNone = 0;
    for (uint32_t y = 0; y < height && w.ok; ++y) {
        put(&kFilterNone, 1);
        put(rgba + size_t(y) * row_bytes, row_bytes);
    }
    // Data that ended on a full block has already sent its final flag, so only a partly filled
    // block or an empty image is closed here.
    if (raw == 0 || fill > 0) flush(true);
    uint8_t trailer[4];
    put_be32(trailer, adler);
    w.data(trailer, 4);
    w.end();

    w.begin(0, "IEND");
    w.end();
    return w.ok;
}

namespace {

bool atomic_sink(void* context, const void* data, size_t size) {
    return morvek_atomic_file_write(static_cast<morvek_atomic_file*>(context), data, size) == 1;
}

}  // namespace

bool texture_png_publish(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height,
                         std::string* message) {
    auto fail = [&](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    const std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail("cannot create texture dump directory: " + ec.message());
    }
    // Looks at the name itself without following a link, so even a dangling link counts as taken
    // and is left alone.
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found && !ec) return true;
    morvek_atomic_file* f = morvek_atomic_file_begin_create(path.c_str(), texture_png_stream_size(width, height));
    if (!f) {
        if (errno == EEXIST && std::filesystem::exists(target, ec)) return true;
        return fail("cannot create temporary texture dump PNG");
    }
    if (!png_write_channels(atomic_sink, f, rgba, width, height, 4) || morvek_atomic_file_flush(f) != 1) {
        morvek_atomic_file_abort(f);
        return fail("cannot write texture dump PNG");
    }
    // Cleared so that an EEXIST left by an earlier call cannot pass for the commit's own result.
    errno = 0;
    if (morvek_atomic_file_commit(f) == 1) return true;
    if (errno == EEXIST) return true;  // published meanwhile by someone else: theirs stays
    return fail("cannot publish texture dump PNG");
}
