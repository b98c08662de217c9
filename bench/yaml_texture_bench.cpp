// The config.yaml-format pack on the draw path: matching a draw of a tracked
// upload (static scene, and with the upload replaced before every draw),
// 8k small uploads that cut each other, XXH3 over the whole VRAM, and
// composing a 256x256 draw from four pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtex/hd_composition.h"
#include "hdtex/yaml_texture_pack.h"
#include "texture_files.h"

namespace {

// One scene shared by the benchmarks: a VRAM image with a 64x64 patch at (640, 256), and an
// on-disk pack with a single replacement keyed by the hash of those same texels. A match depends
// on the patch, the key and the query agreeing on size, position and format.
struct YamlScene {
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    YamlTexturePack* pack = nullptr;
    YamlScene() {
        // Fills the patch row by row with 1 to 4096, the same sequence as the packed words hashed
        // below: row 1, column 0 gets 65, which is words[64]. Change one fill without the other
        // and the hash no longer names this patch.
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c) vram[size_t(256 + r) * 1024 + 640 + c] = uint16_t(r * 64 + c + 1);
        std::vector<uint16_t> words(64 * 64);
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i + 1);
        YamlTextureKey key{};
        // The hash runs over 64x64 words with no gaps, not over VRAM rows 1,024 words apart.
        key.hash = yaml_texture_hash_words_le(words.data(), words.size());
        key.src_width = key.src_height = 64;
        key.width = key.height = 64;
        key.format = YAML_TEXTURE_C16;
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "kv_bench_yaml_pack";
        // Clears what an earlier run left, so the directory holds just the one replacement.
        std::filesystem::remove_all(root);
        // The image is 128x128 for a 64x64 source, a 2x replacement, and is on disk before the
        // pack is created from that directory.
        texfiles::write_file(root / "replacements" / (stem(key) + ".png"),
                             texfiles::png(texfiles::solid(128, 128, 0, 255, 0, 255), 128, 128));
        char msg[256];
        yaml_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg);
    }
    void upload() { yaml_texture_pack_track_upload(pack, 640, 256, 64, 64, vram.data(), vram.size()); }
    // The query covers the uploaded patch: same origin, with inclusive limits, so 63 means 64
    // texels. It borrows the scene's VRAM pointer.
    HdTextureDrawQuery query() const {
        HdTextureDrawQuery q{};
        q.page_x = 640;
        q.page_y = 256;
        q.colour_mode = 2;
        q.max_u = 63;
        q.max_v = 63;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
};

// Built on first use and kept for the process, so tracking state carries over from one benchmark
// to the next.
YamlScene& yaml_scene() {
    static YamlScene s;
    return s;
}

void BM_YamlMatchStaticScene(benchmark::State& state) {
    YamlScene& s = yaml_scene();
    // One upload before the timed loop: the scene stays static and only matching is measured.
    s.upload();
    const HdTextureDrawQuery q = s.query();
    int hits = 0;
    YamlTextureMatch m{};
    for (auto _ : state) hits += yaml_texture_pack_match_draw(s.pack, &q, 0, &m) == 1;
    // A miss would take a different path and make the timing meaningless, so every iteration has
    // to hit.
    if (hits != int(state.iterations())) state.SkipWithError("no replacement found");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YamlMatchStaticScene);

void BM_YamlMatchChangingScene(benchmark::State& state) {
    YamlScene& s = yaml_scene();
    const HdTextureDrawQuery q = s.query();
    YamlTextureMatch m{};
    for (auto _ : state) {
        // Inside the loop, so the time is that of tracking an upload plus the match after it.
        s.upload();
        benchmark::DoNotOptimize(yaml_texture_pack_match_draw(s.pack, &q, 0, &m));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YamlMatchChangingScene);

// The 8,192 tiles of 8x8 cover the 1024x512 VRAM exactly once: 128 to a row, 64 rows, so i = 129
// lands at (8, 8).
void BM_YamlSmallUploadsWithInvalidation(benchmark::State& state) {
    YamlScene& s = yaml_scene();
    for (auto _ : state) {
        for (uint32_t i = 0; i < 8192; ++i)
            yaml_texture_pack_track_upload(s.pack, (i * 8) % 1024, (i / 128) * 8 % 512, 8, 8, s.vram.data(),
                                           s.vram.size());
        // Scattered 4x4 holes that stay inside VRAM and often straddle tiles: i = 1 gives (37,
        // 11), which cuts the tiles at x = 32 and x = 40.
        for (uint32_t i = 0; i < 1024; ++i) yaml_texture_pack_invalidate(s.pack, (i * 37) % 1000, (i * 11) % 500, 4, 4);
        yaml_texture_pack_reset_tracking(s.pack);
    }
}
BENCHMARK(BM_YamlSmallUploadsWithInvalidation)->Unit(benchmark::kMillisecond);

void BM_Xxh3WholeVram(benchmark::State& state) {
    const std::vector<uint16_t>& v = yaml_scene().vram;
    for (auto _ : state) benchmark::DoNotOptimize(yaml_texture_hash_words_le(v.data(), v.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.size() * 2));
}
BENCHMARK(BM_Xxh3WholeVram);

void BM_ComposeFourPieces(benchmark::State& state) {
    const YamlScene& s = yaml_scene();
    HdTextureDrawQuery q = s.query();
    q.page_x = 512;
    q.page_y = 0;
    q.max_u = 255;
    q.max_v = 255;
    const std::vector<uint8_t> rgba = texfiles::solid(256, 256, 10, 200, 30, 255);
    YamlTextureMatch pieces[4] = {};
    HdTexturePixels images[4] = {};
    // Each piece is one quadrant of the 256x256 draw; i = 3 starts at (128, 128). All four images
    // borrow the same pixels, 256 wide with 1,024 bytes a row.
    for (int i = 0; i < 4; ++i) {
        pieces[i].origin_u = pieces[i].cover_x = (i % 2) * 128;
        pieces[i].origin_v = pieces[i].cover_y = (i / 2) * 128;
        pieces[i].span_u = pieces[i].span_v = pieces[i].cover_w = pieces[i].cover_h = 128;
        images[i] = HdTexturePixels{rgba.data(), 256, 256, 1024, nullptr};
    }
    HdComposition out;
    for (auto _ : state) {
        hd_compose(q, pieces, images, 4, false, &out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    // Counted in output pixels: 128 texels from a 256-pixel image is 2x, so 256x256 becomes
    // 512x512.
    state.SetItemsProcessed(int64_t(state.iterations()) * 512 * 512);
}
BENCHMARK(BM_ComposeFourPieces)->Unit(benchmark::kMillisecond);

}  // namespace
