// The texture session and the packs beside their threads: draw acquisition
// while the FMV workers and a pack's decode worker run, an image held
// across its eviction, and dumps still queued when their pack goes. Meant
// for ThreadSanitizer too: tools/test --tsan test_hdtex.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtex/hd_texture_pack.h"
#include "hdtex/yaml_texture_pack.h"
#include "psx_fmv_hd.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_host_options.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

using texfiles::write_file;

void put_le32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A movie of `frames` frames of 2x2 cells over a 16x16 picture, frame i's
// cells all i * 40, frame i from sector 100 + i; each frame has its PNG.
void write_movie(const fs::path& root, uint32_t frames) {
    std::vector<uint8_t> b = {'F', 'M', 'V', 'H', 'D', '0', '0', '3'};
    for (uint32_t v : {frames, 2u, 2u, 1u, 0u, 1u, 16u, 16u, 16u, 16u, 0u, 0u, 100u, 100u + frames}) put_le32(b, v);
    for (uint32_t i = 0; i < frames; ++i) b.insert(b.end(), 4, uint8_t(i * 40));
    for (uint32_t i = 0; i < frames; ++i) put_le32(b, 100 + i);
    write_file(root / "liste.txt", std::string("m\n"));
    write_file(root / "m" / "index.bin", b);
    for (uint32_t i = 0; i < frames; ++i) {
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "%06u.png", i);
        const uint8_t g = uint8_t(i * 40);
        write_file(root / "m" / "frames" / leaf, texfiles::png(texfiles::solid(32, 32, g, g, g, 255), 32, 32));
    }
}

// Three index replacements of one colour each, 16 KiB decoded: with a
// budget of one image, every request of another evicts the last.
HdTexturePack* evicting_pack(const fs::path& root) {
    for (uint32_t i = 0; i < 3; ++i) {
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "%08x-index.png", 0xA000u + i);
        write_file(root / "p-texture-replacements" / leaf,
                   texfiles::png(texfiles::solid(64, 64, uint8_t(10 + i), 0, 0, 255), 64, 64));
    }
    write_file(root / "Hashes.ini", std::string());
    HdTexturePack* pack = nullptr;
    char msg[256];
    EXPECT_EQ(hd_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg), 1) << msg;
    if (pack) hd_texture_pack_set_decode_budget(pack, 64 * 64 * 4);
    return pack;
}

TEST(HdThreads, AcquisitionWhileTheWorkersRun) {
    const fs::path base = fs::current_path() / "threads";
    fs::remove_all(base);
    write_movie(base / "fmv", 6);
    psx_host_option_set("PSX_FMV_HD_DIR", (base / "fmv").c_str());
    psx_host_option_set("PSX_FMV_HD_LEGACY", nullptr);
    gpu_fmv_hd_shutdown();

    // The session: a 16x16 block replaced, its upload tracked.
    std::vector<uint16_t> vram(524288, 0), words(16 * 16);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 3 + 1);
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "%08x-index.png", hd_texture_crc32_words_le(words.data(), words.size()));
    write_file(base / "session" / "s-texture-replacements" / leaf,
               texfiles::png(texfiles::solid(128, 32, 0, 255, 0, 255), 128, 32));
    write_file(base / "session" / "Hashes.ini", std::string());
    gpu_hd_textures_set_vram(vram.data());
    char msg[256];
    testing::internal::CaptureStdout();
    const int configured = gpu_hd_textures_configure((base / "session").string().c_str(), 1, 0, msg, sizeof msg);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1) << msg;
    for (int r = 0; r < 16; ++r) std::memcpy(&vram[size_t(640 + r * 1024)], &words[size_t(r) * 16], 32);
    gpu_hd_textures_begin_upload(640, 0, 16, 16);
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);

    HdTexturePack* pack = evicting_pack(base / "evicting");
    ASSERT_NE(pack, nullptr);

    std::vector<uint32_t> picture(16 * 16);
    FmvHdSource src{};
    int replaced = 0, shown = 0, held_checks = 0;
    HdTexturePixels held{};
    uint8_t held_red = 0;
    for (int i = 0; i < 600; ++i) {
        // A movie frame, looked up as the present stage would.
        const uint32_t f = uint32_t(i % 6);
        const uint32_t g = f * 40;
        for (uint32_t& p : picture) p = 0xFF000000u | g << 16 | g << 8 | g;
        src.stream_lba = 100 + f;
        src.delivered_lba = 100 + f;
        src.guest_cycle += 1000;
        ++src.position;
        FmvHdFrame out{};
        shown += gpu_fmv_hd_lookup(picture.data(), 16, 16, 16, &src, &out);

        // A draw of the replaced block.
        GpuHdTextureImage image{};
        if (gpu_hd_textures_acquire_draw(10, 0, 0, {8, 0, 39, 15}, 0, 0, &image) == 1) {
            ++replaced;
            EXPECT_EQ(image.pixels[1], 255);
            gpu_hd_textures_release_image(&image);
        }

        // The pack's worker decodes another image, evicting the one held.
        const uint32_t key = 0xA000u + uint32_t(i % 3);
        if (hd_texture_pack_request_decode(pack, key, 0xFFFFFFFFu) == 1) {
            HdTexturePixels px{};
            if (hd_texture_pack_acquire_decoded(pack, key, 0xFFFFFFFFu, &px) == 1) {
                if (held.pixels) {
                    for (uint32_t b = 0; b < held.stride * held.height; b += 4)
                        if (held.pixels[b] != held_red) ADD_FAILURE() << "a held image changed at byte " << b;
                    ++held_checks;
                    hd_texture_pixels_release(&held);
                }
                held = px;
                held_red = px.pixels[0];
            }
        }
        if (i % 8 == 0) usleep(500);
    }
    hd_texture_pixels_release(&held);
    EXPECT_GT(replaced, 500);
    EXPECT_GT(held_checks, 0);
    uint64_t hd = 0, queries = 0, misses = 0;
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(queries, 600u);
    EXPECT_GT(shown, 0) << "the workers decoded frames while the draws were acquired";
    hd_texture_pack_destroy(pack);
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    gpu_fmv_hd_shutdown();
    psx_host_option_set("PSX_FMV_HD_DIR", nullptr);
}

// Twenty drawn textures, more than the writer queues at once: destroying
// the pack at once still writes every one.
TEST(HdThreads, DestroyingAPackWritesItsQueuedDumps) {
    const fs::path root = fs::current_path() / "queued_dumps";
    fs::remove_all(root);
    std::vector<uint16_t> vram(524288, 0);
    YamlTexturePack* pack = nullptr;
    char msg[256] = "";
    ASSERT_EQ(yaml_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg), 1) << msg;
    constexpr int kTextures = 20;
    // Texture t: 16x16 words at the top-left of page t (ten pages a row, so
    // none reaches past the VRAM's right edge as a 16-bit page).
    auto draw = [&](int t) {
        const int x = 64 * (t % 10), y = 256 * (t / 10);
        EXPECT_EQ(yaml_texture_pack_track_upload(pack, x, y, 16, 16, vram.data(), vram.size()), 1);
        HdTextureDrawQuery q{};
        q.page_x = uint16_t(x);
        q.page_y = uint16_t(y);
        q.colour_mode = 2;
        q.min_u = 0, q.max_u = 15, q.min_v = 0, q.max_v = 15;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return yaml_texture_pack_dump_draw(pack, &q, 0, msg, sizeof msg);
    };
    for (int t = 0; t < kTextures; ++t)
        for (int y = 0; y < 16; ++y)
            for (int c = 0; c < 16; ++c)
                vram[size_t(256 * (t / 10) + y) * 1024 + 64 * (t % 10) + c] = uint16_t(t * 256 + y * 16 + c + 1);
    for (int t = 0; t < kTextures; ++t) EXPECT_EQ(draw(t), 0) << "16-bit textures are not dumped by default";
    yaml_texture_pack_destroy(pack);
    // The 16-bit textures need the option: a second pack with it.
    write_file(root / "config.yaml", std::string("DumpC16Textures: true\n"));
    ASSERT_EQ(yaml_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg), 1) << msg;
    for (int t = 0; t < kTextures; ++t) EXPECT_EQ(draw(t), 1) << msg;
    yaml_texture_pack_destroy(pack);
    int pngs = 0, partial = 0;
    for (const auto& e : fs::directory_iterator(root / "dumps")) {
        const std::string name = e.path().filename().string();
        pngs += name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
        partial += name.find(".partial-") != std::string::npos;
    }
    EXPECT_EQ(pngs, kTextures);
    EXPECT_EQ(partial, 0);
}

}  // namespace
