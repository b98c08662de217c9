// GTE command throughput: commands through the execution entry (decode, run,
// store back, latency) and on a decoded register file alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "psx_clock.h"
#include "psx_clock_latency.h"
#include "psx_gte.h"
#include "psx_pgxp.h"

using namespace PSXMorvek::GTE;

namespace {

uint32_t pack(int16_t x, int16_t y) {
    return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

void setup(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    gte_attach_precision(nullptr);
    gte_attach_tracking(nullptr);
    // A mildly rotated camera and three vertices in front of it.
    gte_write_ctrl(cpu, 0, pack(0x0F00, 0x0100));
    gte_write_ctrl(cpu, 1, pack(-0x0080, -0x0100));
    gte_write_ctrl(cpu, 2, pack(0x0F00, 0x0200));
    gte_write_ctrl(cpu, 3, pack(0x0080, -0x0200));
    gte_write_ctrl(cpu, 4, 0x0F00);
    gte_write_ctrl(cpu, 7, 2000);
    gte_write_ctrl(cpu, 24, 160 << 16);
    gte_write_ctrl(cpu, 25, 120 << 16);
    gte_write_ctrl(cpu, 26, 0x140);
    gte_write_ctrl(cpu, 27, static_cast<uint32_t>(-0x100));
    gte_write_ctrl(cpu, 28, 0x1400000);
    for (uint8_t k = 0; k < 3; ++k) {
        gte_write_data(cpu, static_cast<uint8_t>(2 * k),
                       pack(static_cast<int16_t>(-300 + 250 * k), static_cast<int16_t>(120 - 90 * k)));
        gte_write_data(cpu, static_cast<uint8_t>(2 * k + 1), static_cast<uint16_t>(50 * k));
    }
}

constexpr uint32_t kRtpt = 0x0280030;  // sf = 1
constexpr uint32_t kNclip = 0x1400006;

void BM_GteRtptExecute(benchmark::State& st) {
    CPUState cpu;
    setup(&cpu);
    psx_cycles_reset_for_boot();
    for (auto _ : st) {
        gte_execute(&cpu, kRtpt);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
}
BENCHMARK(BM_GteRtptExecute);

void BM_GteRtptCommand(benchmark::State& st) {
    CPUState cpu;
    setup(&cpu);
    GTEState s;
    gte_load_state(&s, &cpu);
    const GTEState start = s;
    for (auto _ : st) {
        s.SXY[2] = start.SXY[2];
        gte_run_command(&s, kRtpt);
        benchmark::DoNotOptimize(s.SXY[2]);
    }
}
BENCHMARK(BM_GteRtptCommand);

// A command through the entry, after one RTPT; timed records the result
// latency (back to back, each command then waits out the one before it on
// the guest clock), untimed is the BIOS form.
void command_executed(benchmark::State& st, uint32_t op, bool timed = true) {
    CPUState cpu;
    setup(&cpu);
    gte_execute(&cpu, kRtpt);
    psx_cycles_reset_for_boot();
    for (auto _ : st) {
        if (timed) gte_execute(&cpu, op);
        else psx_hle_gte_execute(&cpu, op);
        benchmark::DoNotOptimize(cpu.gte_data[24]);
    }
}

void BM_GteNclipExecute(benchmark::State& st) { command_executed(st, kNclip); }
BENCHMARK(BM_GteNclipExecute);

void BM_GteNclipExecuteUntimed(benchmark::State& st) { command_executed(st, kNclip, false); }
BENCHMARK(BM_GteNclipExecuteUntimed);

// A command on a decoded register file alone, after one RTPT.
void command_alone(benchmark::State& st, uint32_t op) {
    CPUState cpu;
    setup(&cpu);
    gte_execute(&cpu, kRtpt);
    GTEState s;
    gte_load_state(&s, &cpu);
    for (auto _ : st) {
        gte_run_command(&s, op);
        benchmark::DoNotOptimize(s.MAC[0]);
    }
}

void BM_GteNclipCommand(benchmark::State& st) { command_alone(st, kNclip); }
BENCHMARK(BM_GteNclipCommand);

// Cheap commands, where the entry's own cost shows most: AVSZ3, MVMVA
// (RT * V0 + TR) and NCDS.
constexpr uint32_t kAvsz3 = 0x158002D;
constexpr uint32_t kMvmva = 0x0486012;
constexpr uint32_t kNcds = 0x0E80413;

void BM_GteExecuteOp(benchmark::State& st) { command_executed(st, static_cast<uint32_t>(st.range(0))); }
BENCHMARK(BM_GteExecuteOp)->Arg(kAvsz3)->Arg(kMvmva)->Arg(kNcds);

// The entry alone, without the wait on the guest clock.
void BM_GteExecuteOpUntimed(benchmark::State& st) { command_executed(st, static_cast<uint32_t>(st.range(0)), false); }
BENCHMARK(BM_GteExecuteOpUntimed)->Arg(kAvsz3)->Arg(kMvmva)->Arg(kNcds);

void BM_GteCommandOp(benchmark::State& st) { command_alone(st, static_cast<uint32_t>(st.range(0))); }
BENCHMARK(BM_GteCommandOp)->Arg(kAvsz3)->Arg(kMvmva)->Arg(kNcds);

// Every command through the timed entry against the console's time for it
// (its cycle count at 33.8688 MHz): the x_console counter is how many times
// faster than the console the host runs it. The state is a lit scene after
// one RTPT, so the lighting commands work on real values.
void light_setup(CPUState* cpu) {
    setup(cpu);
    gte_write_ctrl(cpu, 8, pack(0x0800, -0x0400));  // light matrix
    gte_write_ctrl(cpu, 9, pack(0x0200, 0x0100));
    gte_write_ctrl(cpu, 10, pack(0x0600, -0x0300));
    gte_write_ctrl(cpu, 11, pack(0x0100, 0x0400));
    gte_write_ctrl(cpu, 12, 0x0500);
    gte_write_ctrl(cpu, 13, 0x200);  // background colour
    gte_write_ctrl(cpu, 14, 0x180);
    gte_write_ctrl(cpu, 15, 0x100);
    gte_write_ctrl(cpu, 16, pack(0x0C00, 0x0200));  // light colour matrix
    gte_write_ctrl(cpu, 17, pack(0x0100, 0x0A00));
    gte_write_ctrl(cpu, 18, pack(0x0300, 0x0200));
    gte_write_ctrl(cpu, 19, pack(0x0100, 0x0800));
    gte_write_ctrl(cpu, 20, 0x0400);
    gte_write_ctrl(cpu, 21, 0x0400);  // far colour
    gte_write_ctrl(cpu, 22, 0x0300);
    gte_write_ctrl(cpu, 23, 0x0200);
    gte_write_ctrl(cpu, 29, 0x0155);  // ZSF3, ZSF4
    gte_write_ctrl(cpu, 30, 0x0100);
    gte_write_data(cpu, 6, 0x30806040);  // RGBC
    gte_write_data(cpu, 8, 0x0800);  // IR0-IR3
    gte_write_data(cpu, 9, 0x0400);
    gte_write_data(cpu, 10, 0x0300);
    gte_write_data(cpu, 11, 0x0200);
    gte_execute(cpu, kRtpt);
}

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) { return 0x12 | kSf | mx << 17 | v << 15 | cv << 13; }

void gte_vs_console(benchmark::State& st, uint32_t op) {
    // With the precision layer's operations attached, as the console's
    // bring-up leaves them (precision tracking and geometry correction off).
    pgxp_init();
    CPUState cpu;
    light_setup(&cpu);
    psx_cycles_reset_for_boot();
    for (auto _ : st) {
        gte_execute(&cpu, op);
        benchmark::DoNotOptimize(cpu.gte_data[24]);
    }
    const double console_s = (psx_gte_cmd_latency(op) + 1) / 33868800.0;
    st.counters["x_console"] = benchmark::Counter(console_s, benchmark::Counter::kIsIterationInvariantRate);
}

struct NamedCommand {
    const char* name;
    uint32_t word;
};
constexpr NamedCommand kEveryCommand[] = {
    {"RTPS", 0x01 | kSf},
    {"NCLIP", 0x06},
    {"OP", 0x0C | kSf},
    {"DPCS", 0x10 | kSf},
    {"INTPL", 0x11 | kSf},
    {"MVMVA_RT_V0_TR", mvmva(0, 0, 0)},
    {"MVMVA_LLM_V1", mvmva(1, 1, 3)},
    {"MVMVA_LCM_IR_BK", mvmva(2, 3, 1)},
    {"MVMVA_RT_IR_FC", mvmva(0, 3, 2)},
    {"NCDS", 0x13 | kSf},
    {"CDP", 0x14 | kSf},
    {"NCDT", 0x16 | kSf},
    {"NCCS", 0x1B | kSf},
    {"CC", 0x1C | kSf},
    {"NCS", 0x1E | kSf},
    {"NCT", 0x20 | kSf},
    {"SQR", 0x28 | kSf},
    {"DCPL", 0x29 | kSf},
    {"DPCT", 0x2A | kSf},
    {"AVSZ3", 0x2D},
    {"AVSZ4", 0x2E},
    {"RTPT", 0x30 | kSf},
    {"GPF", 0x3D | kSf},
    {"GPL", 0x3E | kSf},
    {"NCCT", 0x3F | kSf},
};

const bool kRegistered = [] {
    for (const NamedCommand& c : kEveryCommand)
        benchmark::RegisterBenchmark((std::string("BM_GteVsConsole/") + c.name).c_str(), gte_vs_console, c.word);
    return true;
}();

}  // namespace
