// The overlay loader's dispatch: a call into a loaded shard while RAM holds
// its code (an exact hit) against the same call interpreted (the ratio is
// the speed native code buys), a call into a function's body (a range-cache
// hit), a call no shard offers, the rehash after a store into an entry's
// pages per KiB of its ranges, and loading a shard of 1,000 functions.
// Shards are built here with the machine's gcc.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "interp_harness.h"
#include "psx_host_hash.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native.h"
#include "psx_overlay_shadow_diff.h"

namespace fs = std::filesystem;

namespace {

// addu v0,a0,a1; jr ra; sll v0,v0,1 (the overlay fixture's function A).
constexpr uint32_t kFnA[3] = {0x00851021u, 0x03E00008u, 0x00021040u};
constexpr uint32_t kRet = 0x80100F00u;

const char* const kPrelude = R"(#include <stdint.h>
typedef struct { uint32_t r[32]; uint32_t pc; } Cpu;
typedef struct { void* slot[6]; void (*charge)(uint32_t); } Host;
static const Host* host;
uint32_t overlay_abi(void) { return 0x28; }
void overlay_bind(const Host* h) { host = h; }
)";

std::string fn_source(uint32_t addr) {
    char b[160];
    std::snprintf(b, sizeof b,
                  "void func_%08X(Cpu* c) { c->r[2] = (c->r[4] + c->r[5]) << 1; host->charge(3); c->pc = c->r[31]; }\n",
                  addr);
    return b;
}

struct Function {
    uint32_t addr, range_len;  // the range starts at the entry
};

// A shard of `fns` in a fresh cache, the code poked into RAM; the cache root.
// `resumes`: its code starts where CPUState.pc names.
std::string build_cache(const std::string& name, const std::vector<Function>& fns, bool resumes = false) {
    const std::string root = "/tmp/kv_bench_ovl_" + std::to_string(getpid()) + "_" + name;
    fs::remove_all(root);
    const std::string tier = overlay_loader_tier_dir(root + "/cache", "BENCH", "gcc", 0);
    fs::create_directories(tier);
    std::string src = kPrelude, ranges;
    if (resumes) src += "uint32_t overlay_resumes(void) { return 1; }\n";
    for (const Function& f : fns) {
        for (uint32_t k = 0; k < 3; ++k) kvtest::poke_word(f.addr + 4 * k, kFnA[k]);
        const uint32_t crc = crc32_compute(g_psx_ram + (f.addr & 0x1FFFFFu), f.range_len);
        src += fn_source(f.addr);
        char b[96];
        std::snprintf(b, sizeof b, "F %08X %08X\nR %08X %X\n", f.addr, crc, f.addr, f.range_len);
        ranges += b;
    }
    const std::string c_path = root + "/shard.c", so = tier + "/80100000_00000000.so";
    std::ofstream(c_path) << src;
    const std::string cmd =
        "/usr/bin/gcc -shared -fPIC -O2 -ffp-contract=off -fno-strict-aliasing -o " + so + " " + c_path;
    if (std::system(cmd.c_str()) != 0) return "";
    std::ofstream(tier + "/80100000_00000000.ranges") << ranges;
    uint8_t d[32];
    char hex[65];
    if (psx_sha256_file(so.c_str(), d) != PSX_FILE_HASH_OK) return "";
    psx_sha256_hex(d, hex);
    std::ofstream(tier + "/shards.sha256") << hex << "  80100000_00000000.so\n";
    return root + "/cache";
}

CPUState g_ctx;

bool machine() {
    static const bool ok = [] {
        const char* err = nullptr;
        return kvtest::machine_reset(&g_ctx) && interp_bios_backend_activate(&err);
    }();
    return ok;
}

void clean(const std::string& cache) {
    if (!cache.empty()) fs::remove_all(fs::path(cache).parent_path());
}

// The loader over one cache, loaded once per benchmark that needs it.
bool loader_over(const std::string& cache) {
    overlay_loader_shutdown();
    return !cache.empty() && overlay_loader_init(cache, "BENCH", 0) > 0;
}

void call_a(CPUState& c) {
    c.r[4] = 1;
    c.r[5] = 2;
    c.r[31] = kRet;
}

void BM_OverlayDispatchExactHit(benchmark::State& state) {
    const std::string cache = machine() ? build_cache("hit", {{0x80100000u, 12}}) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    for (auto _ : state) {
        call_a(g_ctx);
        benchmark::DoNotOptimize(g_overlay_native.dispatch(&g_ctx, 0x80100000u, kRet));
    }
    if (g_ctx.r[2] != 6) state.SkipWithError("wrong result");
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchExactHit);

// A call into the second word of A, whose code resumes there: the range
// cache's answer, the code's page generations compared, and the run.
void BM_OverlayDispatchRangeHit(benchmark::State& state) {
    const std::string cache = machine() ? build_cache("range", {{0x80100000u, 12}}, true) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    call_a(g_ctx);
    if (!g_overlay_native.dispatch(&g_ctx, 0x80100000u, kRet)) return state.SkipWithError("not loaded");
    for (auto _ : state) {
        call_a(g_ctx);
        benchmark::DoNotOptimize(g_overlay_native.dispatch(&g_ctx, 0x80100004u, kRet));
    }
    if (overlay_loader_range_native_calls() != uint64_t(state.iterations())) state.SkipWithError("not by range");
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchRangeHit);

// A call into RAM code no shard offers: the loader's answer that the
// interpreter runs it (the price every interpreted call pays while shards are
// loaded).
void BM_OverlayDispatchMiss(benchmark::State& state) {
    const std::string cache = machine() ? build_cache("miss", {{0x80100000u, 12}}) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    for (auto _ : state) {
        overlay_loader_clear_lazy_miss();  // each call looks afresh
        benchmark::DoNotOptimize(g_overlay_native.dispatch(&g_ctx, 0x80104000u, kRet));
    }
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchMiss);

// The same call again with nothing changed since: the lazy-miss cache's
// answer.
void BM_OverlayDispatchLazyMissHit(benchmark::State& state) {
    const std::string cache = machine() ? build_cache("misshit", {{0x80100000u, 12}}) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    g_overlay_native.dispatch(&g_ctx, 0x80104000u, kRet);
    for (auto _ : state) benchmark::DoNotOptimize(g_overlay_native.dispatch(&g_ctx, 0x80104000u, kRet));
    const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json());
    if (st["miss_reasons"][0][0].get<int64_t>() != int64_t(state.iterations()))
        state.SkipWithError("not answered by the cache");
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchLazyMissHit);

// The same call with native runs off: the interpreter runs the three words.
void BM_OverlayDispatchInterpreted(benchmark::State& state) {
    const std::string cache = machine() ? build_cache("interp", {{0x80100000u, 12}}) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    *overlay_loader_native_flag() = false;
    for (auto _ : state) {
        call_a(g_ctx);
        g_ctx.pc = 0;
        benchmark::DoNotOptimize(dirty_ram_dispatch(&g_ctx, 0x80100000u, kRet));
    }
    if (g_ctx.r[2] != 6) state.SkipWithError("wrong result");
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchInterpreted);

// A store into the entry's pages (the same word back) before each call: the
// loader compares the entry's ranges again. Per KiB of ranges.
void BM_OverlayDispatchRehash(benchmark::State& state) {
    const uint32_t len = uint32_t(state.range(0)) * 1024u;
    const std::string cache = machine() ? build_cache("rehash" + std::to_string(len), {{0x80100000u, len}}) : "";
    if (!loader_over(cache)) return state.SkipWithError("no shard");
    for (auto _ : state) {
        psx_write_word(0x80100000u + len - 4, psx_read_word(0x80100000u + len - 4));
        call_a(g_ctx);
        benchmark::DoNotOptimize(g_overlay_native.dispatch(&g_ctx, 0x80100000u, kRet));
    }
    if (overlay_loader_native_calls() != uint64_t(state.iterations())) state.SkipWithError("a call was interpreted");
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
    overlay_loader_shutdown();
    clean(cache);
}
BENCHMARK(BM_OverlayDispatchRehash)->Arg(1)->Arg(16)->Arg(64);

// Scanning a cache whose one shard holds 1,000 functions and the first call,
// which loads it: the manifest, the digest, the load and the registration of
// every entry.
void BM_OverlayShardLoad1000(benchmark::State& state) {
    std::vector<Function> fns;
    for (uint32_t k = 0; k < 1000; ++k) fns.push_back({0x80100000u + 16u * k, 12});
    const std::string cache = machine() ? build_cache("load", fns) : "";
    if (cache.empty()) return state.SkipWithError("no shard");
    // Cold: the shard's image is dropped from the page cache before each
    // load; warm: it stays there, as for a second load in one sitting.
    const bool cold = state.range(0) != 0;
    const std::string so = overlay_loader_tier_dir(cache, "BENCH", "gcc", 0) + "/80100000_00000000.so";
    for (auto _ : state) {
        overlay_loader_shutdown();
        if (cold) {
            state.PauseTiming();
            if (const int fd = open(so.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                close(fd);
            }
            state.ResumeTiming();
        }
        call_a(g_ctx);
        if (overlay_loader_init(cache, "BENCH", 0) != 1 || !g_overlay_native.dispatch(&g_ctx, 0x80100000u, kRet) ||
            overlay_loader_entry_count() != 1000)
            return state.SkipWithError("shard not loaded");
    }
    overlay_loader_shutdown();
    clean(cache);
    state.SetLabel(cold ? "1000 functions, cold" : "1000 functions, warm");
}
BENCHMARK(BM_OverlayShardLoad1000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
