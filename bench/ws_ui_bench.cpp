// The UI pre-pass at its cap: a list of 2,048 interface sprites collected
// and finalized (one family on an 8-pixel grid, so every sprite within
// reach of the grouping sweep joins), and the
// draw-time lookup of one command's item (the index on the packet key and
// one hash of its words).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_console.h"
#include "psx_gpu.h"
#include "psx_ws_engine.h"
#include "psx_ws_ui.h"

namespace {

constexpr uint32_t kItems = 2048, kNodeBase = 0x00100000u;

struct List {
    std::vector<uint32_t> addr, header, words;  // node i's words at words[4 i]
};

uint32_t xy(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// One ordering-table slot, then the sprites, 16 bytes a node.
List sprite_list() {
    List l;
    l.addr.push_back(kNodeBase);
    l.header.push_back(kNodeBase + 16);
    l.words.insert(l.words.end(), 4, 0);
    for (uint32_t i = 0; i < kItems; ++i) {
        const uint32_t a = kNodeBase + 16 * (i + 1);
        l.addr.push_back(a);
        l.header.push_back(3u << 24 | (i + 1 < kItems ? a + 16 : 0xFFFFFFu));
        const int x = int(i % 40) * 8, y = int(i / 40) * 4;
        l.words.insert(l.words.end(), {0x75000000u, xy(x, y), 0x00100000u, 0});
    }
    return l;
}

void set_up() {
    bench_blank_console();
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07042018u, 0x03000000u}) gpu_write_gp1(w);
    for (uint32_t w : {0xE3000000u, 0xE403BD3Fu, 0xE5000000u}) gpu_write_gp0(w);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(1);  // not a dense screen: every pair is grouped
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
}

void tear_down() {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
}

void feed(const List& l) {
    gpu_ws_native_list_begin();
    for (size_t i = 0; i < l.addr.size(); ++i) gpu_ws_native_list_node(l.addr[i], l.header[i], &l.words[4 * i]);
    gpu_ws_native_list_end();
}

void BM_WsUiPrepass2048(benchmark::State& state) {
    set_up();
    const List l = sprite_list();
    for (auto _ : state) feed(l);
    WsUiStats s;
    ws_ui_stats(&s);
    state.counters["items"] = double(s.count);
    tear_down();
}
BENCHMARK(BM_WsUiPrepass2048)->Unit(benchmark::kMicrosecond);

void BM_WsUiItemLookup(benchmark::State& state) {
    set_up();
    const List l = sprite_list();
    feed(l);
    uint32_t i = 0, found = 0;
    for (auto _ : state) {
        const uint32_t n = 1 + (i++ & (kItems - 1));
        const WsUiCommand cmd{l.addr[n] + 4, &l.words[4 * n], 3};
        found += ws_auto_ui_item(&cmd) != nullptr;
    }
    benchmark::DoNotOptimize(found);
    state.counters["found"] = double(found) / double(state.iterations());
    tear_down();
}
BENCHMARK(BM_WsUiItemLookup);

}  // namespace
