// The dispatch path's cost of text translation: dispatches a second through
// the function-trace hook with no tables (the entry detached), with a table
// while the argument registers point at nothing textual, and with a table
// entry for the record a0 points at (a copy written each dispatch).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_memory.h"
#include "psx_text_xlate.h"

namespace {

namespace fs = std::filesystem;

bool boot_ram() {
    static int ok = -1;
    if (ok >= 0) return ok == 1;
    const fs::path rom = fs::temp_directory_path() / ("kv_xlate_bench_" + std::to_string(long(getpid())) + ".rom");
    {
        std::ofstream f(rom, std::ios::binary);
        const std::vector<char> zero(512 * 1024, 0);
        f.write(zero.data(), std::streamsize(zero.size()));
    }
    char err[256] = {};
    ok = memory_init_checked(rom.string().c_str(), err, sizeof err) == 0 ? 1 : 0;
    fs::remove(rom);
    return ok == 1;
}

// 0: no tables; 1: a table, a0 not text; 2: a table entry for a0's record.
void BM_XlateDispatch(benchmark::State& state) {
    if (!boot_ram()) {
        state.SkipWithError("no guest RAM");
        return;
    }
    const int mode = int(state.range(0));
    text_xlate_reset_for_tests();
    const fs::path root = fs::temp_directory_path() / ("kv_xlate_bench_" + std::to_string(long(getpid())));
    fs::create_directories(root / "translations");
    std::ofstream(root / "translations" / "en.toml") << "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n";
    if (mode > 0) text_xlate_init(root.string().c_str(), "en");
    const uint8_t rec[4] = {'A', 'B', 'C', 0};
    for (uint32_t i = 0; i < 4; ++i) psx_host_write_byte(0x80100000u + i, rec[i]);
    CPUState ctx;
    std::memset(&ctx, 0, sizeof ctx);
    for (auto _ : state) {
        ctx.r[4] = mode == 2 ? 0x80100000u : 0x00000010u;
        ctx.r[5] = 0x1F801810u;
        ctx.r[29] = 0x801FFF00u;
        fntrace_record(&ctx, 0x80010000u);
        benchmark::DoNotOptimize(ctx.r[4]);
    }
    state.counters["dispatches_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    text_xlate_reset_for_tests();
    fs::remove_all(root);
}
BENCHMARK(BM_XlateDispatch)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
