// The texture session: configure's refusals, the counts it reports, a draw
// replaced through the renderer front's acquisition, and the residency
// blob's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <zlib.h>

#include "hdtex/hd_texture_pack.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_yaml_texture_key.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

using texfiles::write_file;

// The session is reached through free functions without a handle, so its state outlives a test
// unless it is shut down. The fixture gives each test its own VRAM and a known 16 x 16 block of
// words, and ends the session afterwards.
struct SessionTest : testing::Test {
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    std::vector<uint16_t> words = std::vector<uint16_t>(16 * 16);
    void SetUp() override {
        // Gives 1, 4, 7 up to 766: no two words are alike and none is 0, so the block cannot be
        // confused with untouched VRAM.
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 3 + 1);
        // The session is given a bare pointer, so the vector must neither be resized nor go away
        // until TearDown has cleared it.
        gpu_hd_textures_set_vram(vram.data());
    }
    void TearDown() override {
        // Shut down first, while the VRAM pointer is still set, and only then take the pointer
        // away.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
    }
    // A pack replacing the 16x16 block, any palette, with a 2x image.
    fs::path pack(const std::string& name) {
        char leaf[40];
        // The file is named after the hash of words, so SetUp must have filled them and they must
        // not change between this call and upload.
        std::snprintf(leaf, sizeof leaf, "%08x-index.png", hd_texture_crc32_words_le(words.data(), words.size()));
        const fs::path root = fs::current_path() / name;
        // The block is 16 words wide, which is 64 texels at 4 bits, by 16 rows. The 128 x 32 image
        // is therefore twice its size each way.
        write_file(root / (name + "-texture-replacements") / leaf,
                   texfiles::png(texfiles::solid(128, 32, 0, 255, 0, 255), 128, 32));
        write_file(root / "Hashes.ini", std::string());
        return root;
    }
    // Neither session call is handed the words, so they must be in VRAM before the upload is
    // tracked. Each row copies 32 bytes, 16 words. Nothing wraps here: x may be at most 1008 and y
    // at most 496.
    void upload(int x, int y) {
        for (int r = 0; r < 16; ++r) std::memcpy(&vram[(y + r) * 1024 + x], &words[r * 16], 32);
        gpu_hd_textures_begin_upload(x, y, 16, 16);
        gpu_hd_textures_track_upload(x, y, 16, 16, nullptr);
    }
};

TEST_F(SessionTest, ConfigureCases) {
    const fs::path base = fs::current_path() / "configure";
    write_file(base / "plain.txt", std::string("x"));
    // One call of configure and what it must leave behind. A result of 1 does not imply a session:
    // an empty root with both switches off succeeds with format 0 and nothing active.
    struct Case {
        const char* name;
        std::string root;
        int replace, dump;
        int result;
        const char* message;
        std::vector<fs::path> made;  // folders configure creates
        uint32_t format = 0;  // of the session in force: 1 Hashes.ini, 2 config.yaml, 0 none
    };
    // Kept in a variable of its own because the case stores only a pointer to its characters,
    // which must stay valid until the loop is done.
    const std::string fresh_missing = "texture pack folder " + (base / "fresh").string() + " does not exist";
    // The folder "fresh" is not created by any case, so its refusal also holds when the test runs
    // again. In the case where the root is itself called replacements, the dumps folder goes next
    // to it and not inside it.
    const Case cases[] = {
        {"empty root, both off: no session", "", 0, 0, 1, "", {}},
        {"empty root with replacements", "", 1, 0, 0, "Select an external texture-pack directory.", {}},
        {"a root that is a file", (base / "plain.txt").string(), 1, 0, 0, "texture pack root is not a directory", {}},
        // Only a dumping run makes the folder; replacing from one that is not
        // there is refused, not reported as an empty pack.
        {"a missing folder is refused for replacements", (base / "fresh").string(), 1, 0, 0, fresh_missing.c_str(), {}},
        {"a missing folder is made for dumps",
         (base / "dumped").string(),
         0,
         1,
         1,
         "",
         {base / "dumped" / "replacements", base / "dumped" / "dumps"},
         2},
        {"a replacements root keeps its dumps beside it",
         (base / "beside" / "replacements").string(),
         0,
         1,
         1,
         "",
         {base / "beside" / "replacements", base / "beside" / "dumps"},
         2},
        {"a -texture-replacements folder without Hashes.ini opens as that format",
         (base / "game-texture-replacements").string(),
         1,
         0,
         1,
         "",
         {},
         1},
    };
    // Has to exist before the loop, because this case replaces and a replacing run does not make
    // its folder. No Hashes.ini is written: the folder's name is enough to select the format.
    write_file(base / "game-texture-replacements" / "0a1b2c3d-index.png",
               texfiles::png(texfiles::solid(8, 8, 0, 255, 0, 255), 8, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that succeed expect an empty message, so configure has to overwrite this text even
        // when it has nothing to say.
        char msg[256] = "stale";
        // Configure may print to standard output. The capture keeps that out of the test log, and
        // the text is dropped here because other tests check it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(gpu_hd_textures_configure(c.root.c_str(), c.replace, c.dump, msg, sizeof msg), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(msg, c.message);
        EXPECT_EQ(gpu_hd_textures_active(), c.format ? 1 : 0);
        GpuHdTextureDiag d{};
        gpu_hd_textures_get_diag(&d);
        EXPECT_EQ(d.format, c.format);
        for (const fs::path& dir : c.made) EXPECT_TRUE(fs::is_directory(dir)) << dir;
        // Ends the session so that the next case starts from none. The reload after the loop
        // depends on it too, as it expects to find no session.
        gpu_hd_textures_shutdown();
    }
    char msg[256];
    EXPECT_EQ(gpu_hd_textures_reload(msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "No texture-pack session is active.");
}

TEST_F(SessionTest, AReplacedDrawAndItsPlacement) {
    const fs::path root = pack("placed");
    testing::internal::CaptureStdout();
    char msg[256];
    const int configured = gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
    // The capture is ended before the ASSERT below, which leaves the test at once on failure and
    // would otherwise leave standard output captured.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1) << msg;
    EXPECT_NE(out.find("psxmorvek: texture pack '" + root.string() + "': 1 replacements, 0 ambiguous, 0 ignored\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("preloaded 1/1 images"), std::string::npos) << out;
    // Puts the block at columns 640 to 655 and rows 0 to 15, the start of the page that the draws
    // below use.
    upload(640, 0);
    // A 4-bit draw on page 640 over texels 8..39 (words 642..649), rows 4..11.
    GpuHdTextureImage image{};
    // Page 10 starts at word 10 * 64 = 640, and the braces hold the first u and v, then the last u
    // and v, inclusive. At four texels a word, u 8 to 39 is words 2 to 9 of the page.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(10, 0, 500, {8, 4, 39, 11}, 0, 0, &image), 1);
    EXPECT_EQ(image.kind, HD_IMAGE_HASHES_INDEX);
    EXPECT_EQ(image.width, 128u);
    // Span and origin describe the whole replaced block, not the part drawn: 16 words * 4 = 64
    // texels from 0, 0, although the draw starts at 8, 4. An image width of 128 over a span of 64
    // gives the 2x scale.
    EXPECT_EQ(image.span_u, 64u);
    EXPECT_EQ(image.span_v, 16u);
    EXPECT_EQ(image.origin_u, 0);
    EXPECT_EQ(image.origin_v, 0);
    gpu_hd_textures_release_image(&image);
    // Release clears the owner, so image can be used again for the next acquisition.
    EXPECT_EQ(image.owner, nullptr);
    // Overwritten, the block no longer matches.
    gpu_hd_textures_invalidate(645, 6, 1, 1);
    // The invalidated word at 645, 6 lies within the words 642 to 649 and rows 4 to 11 that this
    // draw reads, so one word is enough to lose the match.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(10, 0, 500, {8, 4, 39, 11}, 0, 0, &image), 0);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // Both draws count as queries, but only the one that got an image counts as ready.
    EXPECT_EQ(d.draw_queries, 2u);
    EXPECT_EQ(d.ready_draws, 1u);
    EXPECT_EQ(d.format, 1u);
}

TEST_F(SessionTest, ResidencyRefusals) {
    char msg[256];
    testing::internal::CaptureStdout();
    const int configured = gpu_hd_textures_configure(pack("res").string().c_str(), 1, 0, msg, sizeof msg);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1) << msg;
    upload(64, 64);
    uint8_t* blob = nullptr;
    size_t size = 0;
    // Save allocates the blob and the caller frees it, so the bytes are copied into good before
    // the free.
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    const std::vector<uint8_t> good(blob, blob + size);
    std::free(blob);
    // A 16-byte header, then the tracking of one upload with one fragment: 24 + 20 + 12, which
    // makes 72 bytes.
    EXPECT_EQ(good.size(), 16u + 24 + 20 + 12);
    EXPECT_EQ(std::memcmp(good.data(), "PHDR", 4), 0);
    struct Case {
        const char* name;
        // Works on a copy of the good blob. Apart from the shortened one, each bad blob differs in
        // a single header byte: the version at 4, the VRAM value at 8 and the pack's identity at
        // 12. The tracking behind the header stays sound, so the header alone has to cause the
        // refusal.
        std::function<void(std::vector<uint8_t>&)> spoil;
        int result;
    } cases[] = {
        {"as saved", [](std::vector<uint8_t>&) {}, 1},
        {"15 bytes", [](std::vector<uint8_t>& b) { b.resize(15); }, 0},
        {"another pack's identity", [](std::vector<uint8_t>& b) { b[12] ^= 1; }, 0},
        {"VRAM changed since", [](std::vector<uint8_t>& b) { b[8] ^= 1; }, 0},
        {"version 1", [](std::vector<uint8_t>& b) { b[4] = 1; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.spoil(b);
        // The unchanged blob is loaded first, so the refusals that follow meet a session with
        // tracking already in place.
        EXPECT_EQ(gpu_hd_textures_residency_load(b.data(), b.size()), c.result);
    }
    // After a load into VRAM, restaging finds the replaced block again.
    gpu_hd_textures_restage();
    GpuHdTextureImage image{};
    // Page 1 starts at word 64, and u 0 to 63 at 4 bits is 16 words, so this draw covers exactly
    // the block uploaded at 64, 64.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(1, 0, 500, {0, 64, 63, 79}, 0, 0, &image), 1);
    gpu_hd_textures_release_image(&image);
}

// A w x h RGBA PNG of one colour, deflated fast: the preload case needs
// images of 64 MiB decoded.
std::vector<uint8_t> solid_png(uint32_t w, uint32_t h) {
    // Each row is one filter byte followed by w * 4 bytes of colour. The whole buffer is filled
    // with 0x40 and the filter bytes are then set to 0, because 0x40 is not a PNG filter type.
    std::vector<uint8_t> raw(size_t(w * 4 + 1) * h, 0x40);
    for (uint32_t y = 0; y < h; ++y) raw[size_t(w * 4 + 1) * y] = 0;  // filter byte: none
    // Packed first holds the largest size the output can need. The call to compress2 replaces it
    // with the size really used, and z is cut to that; otherwise the unused tail would end up in
    // the image data.
    uLongf packed = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(packed);
    EXPECT_EQ(compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 1), Z_OK);
    z.resize(packed);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // PNG stores its numbers high byte first: 4096 is written as 00 00 10 00.
    auto be32 = [&](uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) out.push_back(uint8_t(v >> sh));
    };
    // Appends length, type, data and CRC. The length counts the data alone, while the CRC covers
    // type and data, so the position is noted after the length has been written. An empty chunk
    // such as IEND still gets all but the data.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(uint32_t(data.size()));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int sh = 24; sh >= 0; sh -= 8) ihdr.push_back(uint8_t(v >> sh));
    // Completes the 13 header bytes: 8 bits a channel, colour type 6 for RGBA, then the standard
    // compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// Both packs of one root preload under one 512 MiB cap: the Hashes.ini pack
// gets what the config.yaml images left. Seven 64 MiB Hashes.ini images
// all fit in the whole cap; beside 100 MiB of config.yaml images six fit
// in the 412 MiB left, and the seventh is counted over the cap.
TEST_F(SessionTest, BothPacksShareThePreloadCap) {
    // Decoded at 4 bytes a texel, big takes 4096 * 4096 * 4 = 64 MiB and quarter 2560 * 2560 * 4 =
    // 25 MiB. The cap counts these sizes, not the much smaller files. Both are built once, as
    // deflating them is the slow part.
    const std::vector<uint8_t> big = solid_png(4096, 4096), quarter = solid_png(2560, 2560);
    struct Case {
        const char* name;
        int yaml_images;  // 2560 x 2560, 25 MiB decoded each
        // The text configure must print. In the second case it is 4 * 25 + 6 * 64 = 484 MiB and 4
        // + 6 = 10 of 11 images.
        const char* line;
    } cases[] = {
        {"nothing in config.yaml: the whole cap", 0, "preloaded 7/7 images (448.0 MiB) in "},
        {"100 MiB in config.yaml: 412 MiB left", 4, "preloaded 10/11 images (484.0 MiB) in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::current_path() / "cap" / std::to_string(c.yaml_images);
        // With Hashes.ini and a replacements folder under the same root, configure opens both
        // packs. The first case leaves the replacements folder out.
        write_file(root / "Hashes.ini", std::string());
        for (int i = 0; i < 7; ++i) {
            char leaf[40];
            // The hashes need not match any upload, since preloading does not wait for a draw.
            // They only have to differ, or the files would share one key.
            std::snprintf(leaf, sizeof leaf, "%08x-index.png", 0x10000000u + unsigned(i));
            write_file(root / "cap-texture-replacements" / leaf, big);
        }
        for (int i = 0; i < c.yaml_images; ++i) {
            char leaf[80];
            std::snprintf(leaf, sizeof leaf, "texupload-C16-%016X-16x16-0-0-16x16.png", 0xA0u + unsigned(i));
            write_file(root / "replacements" / leaf, quarter);
        }
        char msg[256];
        testing::internal::CaptureStdout();
        const int configured = gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(configured, 1) << msg;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        const char* over = c.yaml_images ? "; 1 over the 512 MiB preload cap, 0 failed (0 worker errors)"
                                         : "; 0 over the 512 MiB preload cap, 0 failed (0 worker errors)";
        EXPECT_NE(out.find(over), std::string::npos) << out;
        // The session ends before its folder is deleted, and the next case then starts with an
        // empty cap.
        gpu_hd_textures_shutdown();
        fs::remove_all(root);
    }
}

// Three config.yaml-format pieces of a 16-bit upload, the third broken
// when the pack is opened and mended before the draw. The GPU's
// acquisition takes what is decoded: its first draw is composed of the two
// preloaded pieces while the third is decoded on demand (a large image,
// so not within the draw), then a complete composition is built, which
// later draws find on the first search.
TEST_F(SessionTest, ACompositionCompletesWhenItsLastPieceIsDecoded) {
    // Adding 0x0421 raises each of the three 5-bit colour channels by one, so the block is a
    // diagonal ramp of eight shades. The final + 1 keeps every word above 0.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) vram[size_t(r) * 1024 + 640 + c] = uint16_t(0x0421 * ((r + c) % 8) + 1);
    // The hash is taken over the block's words in one run, so the 16 rows are gathered from VRAM,
    // where they lie 1024 words apart.
    std::vector<uint16_t> block;
    for (int r = 0; r < 16; ++r)
        block.insert(block.end(), &vram[size_t(r) * 1024 + 640], &vram[size_t(r) * 1024 + 656]);
    char hash[24];
    // Sixteen upper-case hex digits with leading zeros, the form the file names below carry.
    std::snprintf(hash, sizeof hash, "%016llX",
                  static_cast<unsigned long long>(yaml_texture_hash_words_le(block.data(), block.size())));
    const fs::path root = fs::current_path() / "three_pieces";
    // Clears what an earlier run left, so that the root holds these three pieces and nothing else.
    fs::remove_all(root);
    // Rows 0 to 4, 5 to 9 and 10 to 15: together the pieces cover all 16 rows without overlapping,
    // so the draw is complete only with all three.
    const struct { int y, h; } rows[] = {{0, 5}, {5, 5}, {10, 6}};
    std::vector<fs::path> files;
    for (const auto& p : rows) {
        // The name gives the upload's hash and size, then the piece's offset and size within it.
        // The second piece ends in -16x16-0-5-16x5.
        const fs::path f = root / "replacements" /
                           ("texupload-C16-" + std::string(hash) + "-16x16-0-" + std::to_string(p.y) + "-16x" +
                            std::to_string(p.h) + ".png");
        write_file(f, texfiles::png(texfiles::solid(32, 2 * p.h, 0, 255, 0, 255), 32, 2 * p.h));
        files.push_back(f);
    }
    // Broken before configure runs, so the piece is listed but cannot be preloaded, which gives
    // the 2 of 3 below.
    write_file(files[2], std::string("not yet a png"));
    char msg[256];
    testing::internal::CaptureStdout();
    const int configured = gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1) << msg;
    EXPECT_NE(out.find("preloaded 2/3 images"), std::string::npos) << out;
    // For a piece of 16 x 6 texels this is 64 times the size each way, against 2 times for the
    // others, so that decoding it takes a while.
    write_file(files[2], texfiles::png(texfiles::solid(1024, 384, 0, 0, 255, 255), 1024, 384));
    gpu_hd_textures_begin_upload(640, 0, 16, 16);
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);

    // Draws the whole block once and returns the kind of image with the counters after it. The
    // value 10 | 2 << 7 is page 10, at x 640, with colour mode 2 in bits 7 and 8. The image is
    // released before the return, so no draw keeps a composition in use.
    auto draw = [] {
        GpuHdTextureImage image{};
        const int got = gpu_hd_textures_acquire_gl_draw(10 | 2 << 7, 0, 0, {0, 0, 15, 15}, 0, 0, &image);
        EXPECT_EQ(got, 1);
        const int kind = image.kind;
        gpu_hd_textures_release_image(&image);
        GpuHdTextureDiag d{};
        gpu_hd_textures_get_diag(&d);
        return std::make_pair(kind, d);
    };
    const auto [kind, first] = draw();
    EXPECT_EQ(kind, HD_IMAGE_COMPOSED);
    EXPECT_EQ(first.composition_builds, 1u) << "two of the three pieces";
    GpuHdTextureDiag d = first;
    // Draws again on each round, because the counter can be seen to rise only after a draw. The
    // limit of 2000 rounds, each sleeping 2 ms, ends the loop after some seconds if the third
    // piece does not arrive, and the ASSERT then reports it.
    for (int i = 0; i < 2000 && d.composition_builds < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        d = draw().second;
    }
    ASSERT_EQ(d.composition_builds, 2u) << "the complete composition, once the third piece is decoded";
    // One more draw must leave the builds at 2 and add a single hit: the finished composition is
    // used again and not rebuilt.
    const GpuHdTextureDiag later = draw().second;
    EXPECT_EQ(later.composition_builds, 2u);
    EXPECT_EQ(later.composition_hits, d.composition_hits + 1) << "found on the first search";
}

}  // namespace

namespace {

// The install check finds the title's config.yaml-format root from the
// folder the player chose: by texture-pack.toml's game_ids or by the
// folder's own name, normalised; at most four levels below the choice.
TEST(InstallCheck, ThePackRootOfTheTitle) {
    const std::string image = "texupload-C16-00000000000000AA-16x16-0-0-16x16.png";
    // Makes dir a valid root by putting one readable image into its replacements folder, which is
    // the 1 in the status text. It returns dir so that a case can use it as the selection.
    auto root = [&](const fs::path& dir) {
        write_file(dir / "replacements" / image, texfiles::png(texfiles::solid(32, 32, 1, 2, 3, 255), 32, 32));
        return dir;
    };
    const fs::path base = fs::current_path() / "install";
    struct Case {
        const char* name;
        // Builds the case below its own folder and returns what the player would pick, which need
        // not be the root: it can be a folder above it or the replacements folder inside it.
        std::function<fs::path(const fs::path&)> make;  // returns the selection
        const char* status;
        // Empty when the install must be refused; the checks below take both the expected result
        // and the expected output path from it.
        const char* root;  // relative to the case folder
    } cases[] = {
        {"a folder named after the title", [&](const fs::path& d) { return root(d / "slus_000.00"); },
         "Installed - 1 validated images; target SLUS-00000. Asset coverage depends on the pack.", "slus_000.00"},
        {"its replacements folder chosen", [&](const fs::path& d) { return root(d / "SLUS00000") / "replacements"; },
         "Installed - 1 validated images; target SLUS-00000. Asset coverage depends on the pack.", "SLUS00000"},
        {"game_ids of texture-pack.toml, found below the choice",
         [&](const fs::path& d) {
             // The folder name "hd" says nothing about the title, so only game_ids can match. The
             // second id in the list does, and its lower case does not matter.
             root(d / "packs" / "hd");
             write_file(d / "packs" / "hd" / "texture-pack.toml",
                        std::string("game_ids = [\"SCES-1\", \"slus-00000\"]\n"));
             return d;
         },
         "Installed - 1 validated images; target SLUS-00000. Asset coverage depends on the pack.", "packs/hd"},
        {"texture-pack.toml naming another title",
         [&](const fs::path& d) {
             // The folder's name would match on its own. The ids declared in texture-pack.toml
             // count instead, so the pack is refused.
             root(d / "SLUS-00000");
             write_file(d / "SLUS-00000" / "texture-pack.toml", std::string("game_ids = [\"SCES-1\"]\n"));
             return d / "SLUS-00000";
         },
         "Not installed - Incompatible or unidentified pack: no target for SLUS-00000. Select a matching game-ID "
         "folder or a pack declaring game_ids in texture-pack.toml.",
         ""},
        {"texture-pack.toml that is not UTF-8 never reaches the TOML reader",
         [&](const fs::path& d) {
             root(d / "SLUS-00000");
             // The byte 0xE1 opens a three-byte UTF-8 sequence, but a quote follows it in place of
             // a continuation byte. The status must name the encoding, which shows that the text
             // was turned down before it was parsed.
             write_file(d / "SLUS-00000" / "texture-pack.toml", std::string("'\xe1'\xe1\x98"));
             return d / "SLUS-00000";
         },
         "Not installed - texture-pack.toml is not valid UTF-8", ""},
        {"two roots below the choice",
         [&](const fs::path& d) {
             // Both roots match equally well, so neither is taken and the player is asked to
             // choose.
             root(d / "a" / "SLUS-00000");
             root(d / "b" / "SLUS-00000");
             return d;
         },
         "Not installed - Several compatible packs found; select the desired pack folder.", ""},
        {"a root five levels down is not looked for",
         [&](const fs::path& d) {
             // The folder 4 is the fourth level below the choice and the root is the fifth, one
             // past the limit. The status is the same as for a pack that does not match.
             root(d / "1" / "2" / "3" / "4" / "SLUS-00000");
             return d;
         },
         "Not installed - Incompatible or unidentified pack: no target for SLUS-00000. Select a matching game-ID "
         "folder or a pack declaring game_ids in texture-pack.toml.",
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a numbered folder, so the search below one choice cannot find the roots
        // of another case.
        const fs::path dir = base / std::to_string(n++);
        const fs::path selected = c.make(dir);
        // The path starts as "stale", so a refusal has to empty it and cannot leave an old root
        // for the caller to use.
        char root_out[4096] = "stale", status[1024] = "";
        const int ok = gpu_hd_textures_validate_install(selected.string().c_str(), "SLUS-00000", root_out,
                                                        sizeof root_out, status, sizeof status);
        EXPECT_STREQ(status, c.status);
        EXPECT_EQ(ok, c.root[0] ? 1 : 0);
        // On success the path is that of the root and not of the selection: choosing
        // SLUS00000/replacements gives back SLUS00000.
        EXPECT_EQ(std::string(root_out), c.root[0] ? (dir / c.root).string() : "");
    }
}

}  // namespace
