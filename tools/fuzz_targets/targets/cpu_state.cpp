// The CPU-side records a save state restores: the timing record, the
// load-delay record and the cycle scale, then clock steps.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_cpu.h"
#include "psx_interp.h"
#include "snapshot_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kv_fuzz::console_once()) return 0;
    CPUState* ctx = psx_console_cpu();
    kv_fuzz::Cursor c{data, size};
    PsxCpuTimingState t{};
    // The three records are read back to back in the order the seed writer appends them. A short
    // input leaves the rest zero, because the cursor returns 0 past its end.
    for (size_t i = 0; i < sizeof t; ++i) reinterpret_cast<uint8_t*>(&t)[i] = c.u8();
    PsxLoadDelayRecord rec{};
    for (size_t i = 0; i < sizeof rec; ++i) reinterpret_cast<uint8_t*>(&rec)[i] = c.u8();
    uint8_t scale[12];
    for (uint8_t& b : scale) b = c.u8();
    psx_cpu_timing_restore(ctx, psx_get_cycle_count(), &t);
    dirty_ram_ld_delay_restore(&rec);
    psx_guest_cycle_scale_restore(scale);
    // The resync comes after all three restores, so it works from the complete restored state.
    psx_cycles_resync_after_restore(ctx);
    // Even steps pass 0 and odd steps a single bit: i = 1 and i = 33 both pass 2, i = 31 passes
    // 0x80000000.
    for (int i = 0; i < 64; ++i) psx_cyc_step(ctx, i & 1 ? 1u << (i % 32) : 0);
    psx_cyc_batch_flush();
    // The CPU state outlives the input, so the restored load delay is dropped before the next one
    // runs.
    dirty_ram_ld_delay_discard();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    if (!kv_fuzz::console_once()) return;
    CPUState* ctx = psx_console_cpu();
    PsxCpuTimingState t{};
    psx_cpu_timing_save(ctx, psx_get_cycle_count(), &t);
    PsxLoadDelayRecord rec{2, 0x1234, 1, 1, 0, 0x80010004u, 7};
    uint8_t scale[12];
    psx_guest_cycle_scale_snapshot(scale);
    // The seed is the raw memory of the structs, so its layout follows their definitions and
    // changes with them.
    std::vector<uint8_t> d(reinterpret_cast<uint8_t*>(&t), reinterpret_cast<uint8_t*>(&t) + sizeof t);
    d.insert(d.end(), reinterpret_cast<uint8_t*>(&rec), reinterpret_cast<uint8_t*>(&rec) + sizeof rec);
    d.insert(d.end(), scale, scale + 12);
    out.push_back({"fresh", d});
}
