// HD texture replacement on the draw path: acquiring a replacement for a
// draw of a tracked upload (static scene), the same with the upload
// replaced before every draw (changing scene), and many small uploads that
// cut each other; preloading a pack.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtex/hd_texture_pack.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "texture_files.h"

namespace {

// Scene writes a one-image pack to the temporary folder, points the HD texture code at its own
// VRAM array, and offers an upload and a draw meant to match. The first three benchmarks share one
// Scene through scene(), and with it the global pack and tracking state, so the two that draw do
// their own upload first. The preload benchmark builds a separate folder and pack object.
struct Scene {
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    std::vector<uint16_t> words = std::vector<uint16_t>(64 * 64);
    Scene() {
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 13 + 5);
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "kv_bench_hd_pack";
        // Images left by an earlier run would otherwise join the pack.
        std::filesystem::remove_all(root);
        char leaf[40];
        // The file is named after the CRC of the same 4,096 words that upload() copies to VRAM, so
        // the fill above must be finished first.
        std::snprintf(leaf, sizeof leaf, "%08x-index.png", hd_texture_crc32_words_le(words.data(), words.size()));
        // At 4 bits a texel the upload is 256 by 64 texels, so this image is four times as large
        // each way.
        texfiles::write_file(root / leaf, texfiles::png(texfiles::solid(1024, 256, 0, 255, 0, 255), 1024, 256));
        gpu_hd_textures_set_vram(vram.data());
        char msg[256];
        gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
    }
    void upload() {
        for (int r = 0; r < 64; ++r) std::memcpy(&vram[(256 + r) * 1024 + 640], &words[r * 64], 128);
        gpu_hd_textures_begin_upload(640, 256, 64, 64);
        gpu_hd_textures_track_upload(640, 256, 64, 64, nullptr);
    }
    int draw() {
        GpuHdTextureImage image{};
        // As a texture page, 26 is column 10 and row 1: x 10 * 64 = 640, y 256, where upload()
        // puts the words.
        const int got = gpu_hd_textures_acquire_draw(26, 656, 480, {0, 32, 31, 63}, 0, 0, &image);
        gpu_hd_textures_release_image(&image);
        return got;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_HdAcquireStaticScene(benchmark::State& state) {
    Scene& s = scene();
    s.upload();
    int hits = 0;
    for (auto _ : state) hits += s.draw();
    // Each draw must return 1 for the sum to equal the iteration count.
    if (hits != int(state.iterations())) state.SkipWithError("no replacement found");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HdAcquireStaticScene);

void BM_HdAcquireChangingScene(benchmark::State& state) {
    Scene& s = scene();
    int hits = 0;
    for (auto _ : state) {
        s.upload();
        hits += s.draw();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HdAcquireChangingScene);

void BM_HdSmallUploadsWithInvalidation(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        gpu_hd_textures_reset_tracking();
        for (int i = 0; i < 8192; ++i) {
            // The moduli keep an 8 by 8 rectangle inside 1024 by 512: x is at most 1015 and y at
            // most 503. Upload 28 wraps to x 1036 - 1016 = 20, y 308.
            const int x = (i * 37) % 1016, y = (i * 11) % 504;
            gpu_hd_textures_begin_upload(x, y, 8, 8);
            gpu_hd_textures_track_upload(x, y, 8, 8, nullptr);
        }
    }
    benchmark::DoNotOptimize(s.vram.data());
    state.SetItemsProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_HdSmallUploadsWithInvalidation)->Unit(benchmark::kMillisecond);

// Opening a pack of 32 images and preloading them on four threads.
void BM_HdPreloadFourThreads(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "kv_bench_hd_preload";
    std::filesystem::remove_all(root);
    const std::vector<uint8_t> png = texfiles::png(texfiles::solid(256, 256, 10, 200, 30, 255), 256, 256);
    for (int i = 0; i < 32; ++i) {
        char leaf[40];
        std::snprintf(leaf, sizeof leaf, "%08x-index.png", 0x1000 + i);
        texfiles::write_file(root / leaf, png);
    }
    for (auto _ : state) {
        // Creating and destroying the pack inside the loop makes every iteration load all 32
        // images afresh, and both calls count in the time.
        HdTexturePack* pack = nullptr;
        char msg[256];
        hd_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg);
        HdTexturePreloadStats st{};
        hd_texture_pack_preload(pack, 512u << 20, 4, &st);
        if (st.loaded != 32) state.SkipWithError("preload incomplete");
        hd_texture_pack_destroy(pack);
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_HdPreloadFourThreads)->Unit(benchmark::kMillisecond);

}  // namespace
