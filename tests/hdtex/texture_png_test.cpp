// The stored-block PNG writer: exact stream layout at the block edges, read
// back by the image decoder, and publishing that never replaces a file.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "psx_texture_image.h"
#include "psx_texture_png.h"

namespace fs = std::filesystem;

namespace {

// Collects the PNG writer's output in a vector, so the tests can walk the stream byte by byte,
// decode it back and compare it with the source pixels; publishing to disk is checked separately.
// The writer hands its output to a sink like this one, which appends each piece and returns true
// to go on. A sink returning false makes the write fail.
bool append(void* context, const void* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return true;
}

// The i / 5 term keeps the bytes from advancing by a constant step, so dropped or shifted data
// shows up when compared. The size is computed in size_t to avoid 32-bit overflow.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 5);
    return px;
}

// PNG chunk lengths and CRCs are big-endian. The casts come before the shifts so that a high top
// byte does not land in an int's sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A file that cannot be opened reads as empty.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(TexturePng, StreamLayoutAndDecodeBack) {
    struct Case {
        const char* name;
        uint32_t w, h;
        // The whole file's size, or 0 where no literal figure is checked. For 1x1: signature 8,
        // IHDR 25, IDAT 12 + 16, IEND 12, together 73.
        size_t bytes;
        // Each row has a filter byte before its pixels, so the raw size is h * (4w + 1). 300x70
        // gives 70 * 1201 = 84,070, which is 65,535 + 18,535; 64x510 gives exactly 131,070, and no
        // empty third block may follow.
        std::vector<uint32_t> blocks;  // stored block lengths
    } cases[] = {
        {"1x1 is 73 bytes", 1, 1, 73, {5}},
        {"65,535 raw bytes are one block", 1, 13107, 0, {65535}},
        {"65,540 raw bytes are two blocks", 1, 13108, 0, {65535, 5}},
        {"a wide image", 300, 70, 0, {65535, 18535}},
        {"raw data of exactly two full blocks", 64, 510, 0, {65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> px = pattern(c.w, c.h);
        std::vector<uint8_t> png;
        ASSERT_TRUE(png_write_channels(append, &png, px.data(), c.w, c.h, 4));
        EXPECT_EQ(png.size(), texture_png_stream_size(c.w, c.h));
        if (c.bytes) { EXPECT_EQ(png.size(), c.bytes); }
        // IDAT follows signature and IHDR; its data starts 78 01.
        ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
        const uint8_t* z = png.data() + 41;
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        size_t at = 2;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            // The low bit marks the last block and the type bits of a stored block are zero, so
            // the whole byte is 0 or 1.
            EXPECT_EQ(z[at], b + 1 == c.blocks.size() ? 1 : 0) << "block " << b;
            // Deflate stores this length little-endian, unlike the PNG fields around it; the next
            // two bytes are its complement.
            const uint32_t len = z[at + 1] | uint32_t(z[at + 2]) << 8;
            const uint32_t nlen = z[at + 3] | uint32_t(z[at + 4]) << 8;
            EXPECT_EQ(len, c.blocks[b]);
            EXPECT_EQ(nlen, len ^ 0xFFFFu);
            at += 5 + len;
        }
        EXPECT_EQ(at + 4, be32(png.data() + 33)) << "the blocks fill the IDAT up to the Adler-32";
        // The CRC covers the chunk type and data but not the length, hence four bytes more than
        // the data, starting at the type.
        const uint32_t crc = uint32_t(crc32(0, png.data() + 37, uInt(4 + be32(png.data() + 33))));
        EXPECT_EQ(be32(png.data() + 41 + be32(png.data() + 33)), crc);
        // The two tall rows, 13,107 and 13,108 high, stop here; their layout has been checked
        // already.
        if (c.h > uint32_t(kTextureImageMaxSide)) continue;  // beyond what replacements may be
        DecodedTextureImage img;
        std::string msg;
        ASSERT_TRUE(texture_image_decode(png.data(), png.size(), kTextureImageMaxBytes, &img, &msg)) << msg;
        EXPECT_EQ(uint32_t(img.width), c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.pixels, px);
    }
}

TEST(TexturePng, RefusesWhatItCannotWrite) {
    std::vector<uint8_t> png;
    const std::vector<uint8_t> px = pattern(2, 2);
    EXPECT_FALSE(png_write_channels(append, &png, px.data(), 2, 2, 3)) << "only RGBA";
    EXPECT_FALSE(png_write_channels(nullptr, nullptr, px.data(), 2, 2, 4));
    // Stands for an output that fails; the writer has to pass the failure on.
    auto refuse = [](void*, const void*, size_t) { return false; };
    EXPECT_FALSE(png_write_channels(refuse, nullptr, px.data(), 2, 2, 4));
}

TEST(TexturePng, PublishKeepsAnExistingFileAndLeavesNoTemporary) {
    const fs::path dir = fs::current_path() / "png_publish";
    fs::remove_all(dir);
    const std::vector<uint8_t> px = pattern(4, 4);
    std::string msg;
    // The folder "sub" does not exist yet: publishing has to create it.
    const fs::path target = dir / "sub" / "a.png";
    ASSERT_TRUE(texture_png_publish(target.string(), px.data(), 4, 4, &msg)) << msg;
    EXPECT_EQ(read_bytes(target).size(), texture_png_stream_size(4, 4));
    { std::ofstream(target, std::ios::binary | std::ios::trunc) << "theirs"; }
    EXPECT_TRUE(texture_png_publish(target.string(), px.data(), 4, 4, &msg)) << "an existing target is success";
    EXPECT_EQ(read_bytes(target).size(), 6u) << "and is left as it was";
    size_t files = 0;
    // Adds one for each regular file, so a temporary left beside the target would make the count
    // 2.
    for (const auto& e : fs::directory_iterator(dir / "sub")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file remains";

    if (geteuid() != 0) {  // root writes into read-only folders
        const fs::path ro = dir / "ro";
        fs::create_directories(ro);
        // Without write permission the folder can still be entered, but no file can be created in
        // it.
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(texture_png_publish((ro / "b.png").string(), px.data(), 4, 4, &msg));
        EXPECT_EQ(msg, "cannot create temporary texture dump PNG");
        fs::permissions(ro, fs::perms::owner_all);
    }
    // A regular file where a folder is needed makes the folder step fail, before any temporary
    // file is attempted.
    const fs::path blocked = dir / "file";
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(texture_png_publish((blocked / "c.png").string(), px.data(), 4, 4, &msg));
    // Just the start is compared, since the rest of the message may vary with the system.
    EXPECT_EQ(msg.rfind("cannot create texture dump directory: ", 0), 0u) << msg;
}
