// GP0 command throughput: a frame-like ordering table of small textured
// triangles, shaded quads and sprites submitted as linked-list nodes.
#include <benchmark/benchmark.h>

#include <vector>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_mod_services.h"

namespace {

// Each coordinate is cut to 16 bits, so a negative x cannot spill into y's half: xy(37, 53) gives
// 0x00350025.
uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

void BM_GpuLinkedListFrame(benchmark::State& state) {
    gr_backend_table_replace(nullptr);
    gpu_set_fail_fast(0);
    gpu_init();
    // Sent after gpu_init and ahead of the timed loop, so the drawing area ending at 319, 239 is
    // in force for each primitive and its cost stays out of the figures.
    const uint32_t env[] = {0xE1000208u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u};
    gpu_submit_gp0_node(0x80000000u, 4, env);
    std::vector<std::vector<uint32_t>> nodes;
    // x stays below 300 and y below 220, so with at most 16 and 14 added the polygon vertices end
    // by 315 and 233, inside the drawing area.
    for (int i = 0; i < 3000; ++i) {
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        // The three kinds take 7, 8 and 3 words, so 3000 nodes make 18000 words an iteration.
        switch (i % 3) {
            case 0:
                nodes.push_back(
                    {0x24808080u, xy(x, y), 0x78000000u, xy(x + 16, y + 2), 0x00080010u, xy(x + 4, y + 14), 0x1000});
                break;
            case 1:
                nodes.push_back({0x38FF0000u, xy(x, y), 0x0000FF00u, xy(x + 12, y), 0x000000FFu, xy(x, y + 12),
                                 0x00FFFFFFu, xy(x + 12, y + 12)});
                break;
            // A sprite packet names no texture page, so it draws with the one set by the
            // environment node or an earlier triangle.
            default: nodes.push_back({0x7C808080u, xy(x, y), 0x78000000u}); break;
        }
    }
    uint64_t words = 0;
    for (auto _ : state) {
        // The address restarts each iteration and steps as a list in guest RAM would, one header
        // word plus the payload: a 7-word node advances it by 32 bytes. The words themselves come
        // from the host vectors.
        uint32_t addr = 0x80100000u;
        for (const auto& n : nodes) {
            gpu_submit_gp0_node(addr, static_cast<uint32_t>(n.size()), n.data());
            addr += 4 * static_cast<uint32_t>(n.size() + 1);
            words += n.size();
        }
    }
    state.counters["primitives_per_s"] =
        benchmark::Counter(double(nodes.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["gp0_words_per_s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
}

// Shaded textured triangles (the packets a texture bank may ride on) from
// guest RAM, without a plug-in's packet arena (0) and with one that holds
// none of them (1): the arena costs each a lookup, its absence nothing.
void BM_GpuShadedTexturedTriangles(benchmark::State& state) {
    gr_backend_table_replace(nullptr);
    gpu_set_fail_fast(0);
    gpu_init();
    mod_texture_banks_reset_session();
    // No return is needed: after SkipWithError the timed loop runs zero iterations, and control
    // still reaches the closing reset.
    if (state.range(0) && !psx_mod_alloc_texture_packet_memory(80, 4)) state.SkipWithError("no packet arena");
    const uint32_t env[] = {0xE1000208u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u};
    gpu_submit_gp0_node(0x80000000u, 4, env);
    std::vector<std::vector<uint32_t>> nodes;
    for (int i = 0; i < 3000; ++i) {
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        nodes.push_back({0x34808080u, xy(x, y), 0x78000000u, 0x00806040u, xy(x + 16, y + 2), 0x00080010u, 0x00406080u,
                         xy(x + 4, y + 14), 0x1000});
    }
    for (auto _ : state) {
        uint32_t addr = 0x80100000u;
        for (const auto& n : nodes) {
            gpu_submit_gp0_node(addr, static_cast<uint32_t>(n.size()), n.data());
            addr += 4 * static_cast<uint32_t>(n.size() + 1);
        }
    }
    // Both rows run in one process, so the session is reset here as well as before the arena is
    // requested.
    mod_texture_banks_reset_session();
    state.counters["primitives_per_s"] =
        benchmark::Counter(double(nodes.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_GpuLinkedListFrame);
BENCHMARK(BM_GpuShadedTexturedTriangles)->Arg(0)->Arg(1);
