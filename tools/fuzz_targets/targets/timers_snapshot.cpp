// Root-counter snapshot restore, then a long advance and deadline queries.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "psx_timers.h"
#include "snapshot_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kv_fuzz::console_once()) return 0;
    timers_init();
    kv_fuzz::Cursor c{data, size};
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], rem[3];
    for (int i = 0; i < 3; ++i) {
        // The 16-bit fields are cut from a full word as well, so each counter takes five words in
        // the order the seed rows use: count, target, mode, toggle, remainder.
        counts[i] = uint16_t(c.u32());
        targets[i] = uint16_t(c.u32());
        modes[i] = c.u32();
        toggles[i] = c.u32();
        rem[i] = c.u32();
    }
    if (!timers_set_snapshot(counts, modes, targets, toggles, rem)) return 0;
    // Eight steps of 16384 make 131072 cycles, twice the 65536 values of a 16-bit counter, so a
    // counter that steps every cycle wraps within the run.
    for (int i = 0; i < 8; ++i) {
        timers_advance(16384);
        timers_cycles_to_irq(0x70);
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const uint32_t rows[3][5] = {{3, 100, 0x58, 0, 2}, {0, 10, 0x178, 1, 100}, {7, 0, 0x248, 0, 5}};
    std::vector<uint8_t> d;
    // Each value goes out as four bytes, lowest first, so the three rows make 60 bytes.
    for (const auto& r : rows)
        for (uint32_t v : r)
            for (int b = 0; b < 4; ++b) d.push_back(uint8_t(v >> (8 * b)));
    out.push_back({"modes", d});
}
