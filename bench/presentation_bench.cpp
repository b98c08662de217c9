// The presentation filters on a 1080p frame (frame blend; flash guard on
// alternating black and white frames, so it attenuates every frame), and
// the presentation scene: 1,000 objects, 100,002 vertices, built, sampled
// between two frames and drawn; nothing allocated in the loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_allocs.h"
#include "psx_frame_blend.h"
#include "psx_presentation_scene.h"

namespace {

// Times three per-frame presentation steps and reports how many heap allocations their loops make.
// Each benchmark reads the shared g_bench_news counter just before its loop and again after it, so
// objects created earlier stay out of the count. The scene benchmark alternates between two
// scenes, so the one built last serves as the previous frame for the next.
constexpr int kW = 1920, kH = 1080;

void BM_FrameBlend1080p(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(kW) * kH, 0xFF102030u), b(size_t(kW) * kH, 0xFF405060u);
    MorvekFrameBlend* blend = morvek_frame_blend_create();
    // Feeds one frame before the counter is read, so the loop starts with a blend that has already
    // seen a different picture.
    morvek_frame_blend_apply(blend, a.data(), kW, kH, kW * 4);
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvek_frame_blend_apply(blend, b.data(), kW, kH, kW * 4));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(g_bench_news.load() - news);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
    morvek_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlend1080p)->Unit(benchmark::kMicrosecond);

void BM_FlashGuard1080p(benchmark::State& state) {
    std::vector<uint32_t> frame(size_t(kW) * kH);
    MorvekFlashGuard* guard = morvek_flash_guard_create();
    const uint64_t news = g_bench_news.load();
    uint32_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // i goes up before the test, so the first frame is white and the second black. The refill
        // runs with the clock paused and restores full contrast whatever the last call left in the
        // buffer.
        std::fill(frame.begin(), frame.end(), (++i & 1) ? 0xFFFFFFFFu : 0xFF000000u);
        state.ResumeTiming();
        benchmark::DoNotOptimize(morvek_flash_guard_apply(guard, frame.data(), kW, kH, kW * 4));
        benchmark::ClobberMemory();
    }
    MorvekFlashGuardStats st{};
    morvek_flash_guard_get_stats(guard, &st);
    state.counters["allocations"] = double(g_bench_news.load() - news);
    state.counters["attenuated"] = double(st.attenuated);
    morvek_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuard1080p)->Unit(benchmark::kMicrosecond);

void BM_PresentationScene(benchmark::State& state) {
    constexpr uint32_t kObjects = 1000;
    std::vector<PsxPresentationVertex> verts(102);
    for (size_t k = 0; k < verts.size(); ++k)
        verts[k] =
            PsxPresentationVertex{{double(k % 7) - 3, double(k % 5) - 2, double(k % 3)}, 0.5f, 0.5f, 0xFF8040C0u};
    PsxPresentationScene* scenes[2] = {psx_presentation_scene_create(kObjects, 110000, 1, 64),
                                       psx_presentation_scene_create(kObjects, 110000, 1, 64)};
    PsxPresentationDraw* draw = psx_presentation_draw_create(110000, 200000);
    PsxPresentationView view{};
    view.camera = PsxPresentationPose{{0, 0, -40}, {1, 0, 0, 0}, {1, 1, 1}};
    view.focal_x = view.focal_y = 1;
    view.near = 0.1;
    const double viewport[4] = {-1, -1, 1, 1};
    const uint8_t texel[4] = {1, 2, 3, 4};
    uint64_t frame = 0, triangles = 0;
    // Fills a scene in the order begin, resource, append, seal. The frame number rises with each
    // call, so every object's angle grows by 0.001 and successive builds hold different poses
    // under the same ids.
    auto build = [&](PsxPresentationScene* s) {
        psx_presentation_scene_begin(s, 1, ++frame, &view);
        uint32_t res = 0;
        psx_presentation_scene_resource(s, texel, sizeof texel, &res);
        for (uint32_t o = 0; o < kObjects; ++o) {
            const double a = 0.001 * double(frame + o);
            PsxPresentationObjectDesc d{};
            d.id = o + 1;
            // A grid 40 wide: object 999 lands at x = 39 - 20 = 19 and, by integer division, y =
            // 24 - 12 = 12. The cosine and sine of one angle keep the rotation at unit length.
            d.pose = PsxPresentationPose{
                {double(o % 40) - 20, double(o / 40) - 12, 0}, {std::cos(a), 0, std::sin(a), 0}, {1, 1, 1}};
            d.vertices = verts.data();
            // 334 * 102 + 666 * 99 = 34,068 + 65,934.
            d.vertex_count = o < 334 ? 102 : 99;  // 100,002 in all
            d.resource = res;
            psx_presentation_scene_append(s, &d);
        }
        psx_presentation_scene_seal(s);
    };
    // The first iteration builds scene 1 and samples from scene 0, so scene 0 must be sealed by
    // then.
    build(scenes[0]);
    const uint64_t news = g_bench_news.load();
    int cur = 1;
    for (auto _ : state) {
        build(scenes[cur]);
        psx_presentation_draw_build(draw, scenes[cur ^ 1], scenes[cur], 0.5, viewport);
        uint32_t n = 0;
        benchmark::DoNotOptimize(psx_presentation_draw_triangles(draw, &n));
        triangles = n;
        cur ^= 1;
    }
    state.counters["allocations"] = double(g_bench_news.load() - news);
    // cur has already flipped, so cur ^ 1 is the scene built last.
    state.counters["vertices"] = double(psx_presentation_scene_vertices(scenes[cur ^ 1]));
    state.counters["triangles"] = double(triangles);
    psx_presentation_draw_destroy(draw);
    psx_presentation_scene_destroy(scenes[0]);
    psx_presentation_scene_destroy(scenes[1]);
}
BENCHMARK(BM_PresentationScene)->Unit(benchmark::kMillisecond);

}  // namespace
