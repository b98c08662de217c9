// Cycle-timed loads: the wait states of each region charged to the guest
// clock, the load-timing fields of CPUState, then the read through the bus.
#include <cstdlib>

#include "interp_internal.h"
#include "psx_dma.h"
#include "psx_host_options.h"

using namespace interp_detail;

int32_t g_psx_load_delay = -1;
uint64_t psx_hr_runtime_fast_loads[4] = {};
uint64_t psx_hr_runtime_inline_stores;

namespace interp_detail {
void read_timing_switches() {
    if (g_interp.mmio_wait < 0) {
        const char* v = psx_host_option("PSX_MMIO_WAIT");
        g_interp.mmio_wait = (v && v[0] == '0') ? 0 : 1;
    }
    if (g_interp.poll_proof < 0) {
        const char* v = psx_host_option("PSX_POLL_PROOF");
        int n = v ? std::atoi(v) : 0;
        g_interp.poll_proof = n > 0 ? n : 0;
    }
}
}  // namespace interp_detail

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) {
        const char* v = psx_host_option("PSX_LOAD_DELAY");
        g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
    }
    return g_psx_load_delay;
}

uint32_t psx_load_wait_cycles(uint32_t addr, uint32_t kind) {
    // Word, half, byte, LWC2 by row.
    static const uint8_t kBase[4] = {2, 2, 2, 1};
    // BIOS ROM and expansion 1 at the timing the BIOS sets (delay/size
    // 0013243Fh, COM_DELAY 00031125h): an 8-bit bus, 8 cycles for the first
    // byte and 7 for each further one, so 29 for a word. W is that access
    // less the issue cycle and the cycle a back-to-back load adds.
    static const uint8_t kRom8[4] = {27, 13, 6, 26};
    uint32_t p = addr & 0x1FFFFFFFu;
    if (addr < 0xC0000000u) {
        if (p - 0x1F800000u < 0x400u) return 0;
        if ((addr & 0x1F800000u) == 0) return kind == PSX_LOAD_LWC2 ? 4 : 5;
        if (p - 0x1FC00000u < 0x80000u || p - 0x1F000000u < 0x800000u) return kRom8[kind];
        if (p - 0x1F801000u < 0x2000u) {
            if (g_interp.mmio_wait < 0) read_timing_switches();
            if (!g_interp.mmio_wait) return kBase[kind];
            if (p >= 0x1F801C00u && p <= 0x1F801FFFu) {
                static const uint8_t kSpu[4] = {38, 18, 18, 37};
                return kSpu[kind];
            }
            if (p >= 0x1F801800u && p <= 0x1F80180Fu) {
                static const uint8_t kCd[4] = {26, 14, 8, 25};
                return kCd[kind];
            }
            // Every on-die register answers through one decoder at one
            // speed (5 cycles back to back), whichever device it belongs to.
            if (p < 0x1F802000u) return kind == PSX_LOAD_LWC2 ? 2 : 3;
            return kBase[kind];
        }
    }
    return kBase[kind];
}

namespace {

inline bool is_scratchpad(uint32_t addr) { return addr < 0xC0000000u && (addr & 0x1FFFFFFFu) - 0x1F800000u < 0x400u; }

inline bool is_ram(uint32_t addr) { return addr < 0xC0000000u && (addr & 0x1F800000u) == 0; }

// The registers behind the one on-die decoder (not the CD-ROM drive's or
// the SPU's, which sit on the external bus).
inline bool is_on_die(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p - 0x1F801000u < 0xC00u && p - 0x1F801800u >= 0x10u;
}

inline bool is_counter(uint32_t addr) { return (addr & 0x1FFFFFFFu) - 0x1F801100u < 0x30u; }

inline bool is_device(uint32_t addr) { return addr < 0xC0000000u && (addr & 0x1FFFFFFFu) - 0x1F801000u < 0x2000u; }

// Steps 1 to 6 of a timed load. A load issued with none pending pays 2
// cycles of bus set-up; one right behind another still waits 1 for the bus
// the first holds (back to back: RAM 7 cycles a load, on-die registers 5).
// A device register answers at the end of its wait states: the cycles beyond
// them come after it, so they are returned to be charged after the read.
// A device access cannot start in the shadow of an earlier load, so its issue
// cycle is its own; one in the delay slot or its successor still finds the bus
// set up, and an on-die one then starts in its issue cycle, answering a cycle
// sooner (on-die: 5, 6, 7, 7, 7, 8 cycles for a load and 0 to 5 others).
// A root counter has its value in the register as it answers, so no reader
// waits for it, and lets the bus go set up: its wait of 2 (the countdown of
// slot 0, which no reader ends) hides the instructions after its delay slot,
// and an on-die load issued within it starts as one behind a delay slot. A
// counter read on an idle bus costs its issue and wait alone; 256 of them
// back to back take what 256 reads of any on-die register take.
inline uint32_t timed_load(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask, uint32_t kind) {
    const bool slot_before = ctx->load_last != 32;
    const bool set_up = slot_before || ((ctx->load_pending_count & kLoadCounter) != 0 && ctx->load_current == 0 &&
                                        ctx->load_countdown[0] != 0);
    uint32_t c = timed_load_begin(ctx, rt, mask), after = 0;
    if (is_scratchpad(addr)) {
        ctx->load_pending_count = 0;
        ctx->load_pending = (uint8_t)rt;
    } else {
        uint32_t w = psx_load_wait_cycles(addr, kind);
        ctx->load_pending_count = w;
        const uint32_t bus = ctx->load_last == 32 ? 2 : 1;
        ctx->load_pending = (uint8_t)rt;
        if (is_device(addr)) {
            const bool on_die = is_on_die(addr) && g_interp.mmio_wait;
            const bool counter = on_die && is_counter(addr);
            if (counter) {
                ctx->load_pending_count = (w - 1) | kLoadCounter;
                ctx->load_pending = 0;
            } else if (on_die) {
                ctx->load_pending_count = w | kLoadOnDie;
            }
            if (set_up && on_die) {
                c = w;
                after = 2;
            } else {
                c = 1 + w;
                after = counter ? (bus == 1 ? 1u : 0u) : slot_before ? 1 : bus;
            }
        } else {
            c += w + bus;
        }
        if (is_ram(addr)) {
            uint32_t pp = poll_proof_cycles();
            if (pp != 0 && !g_ls_replay_active) c += pp;
        }
    }
    if (c) psx_cyc_charge(c);
    return after;
}

inline bool direct_ram_ok(uint32_t addr) {
    return (g_ls_mode | g_ls_replay_active) == 0 && g_dma_exec_depth <= 0 && addr < 0xC0000000u &&
           (g_ds_recording | g_ram_read_watch_active | g_psx_cache_loads) == 0 && (addr & 0x1F800000u) == 0;
}

}  // namespace

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (!load_delay_enabled()) return psx_read_word(addr);
    const uint32_t after = timed_load(ctx, addr, rt, mask, PSX_LOAD_WORD);
    const uint32_t v = psx_read_word(addr);
    if (after) psx_cyc_charge(after);
    return v;
}

uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (!load_delay_enabled()) return psx_read_half(addr);
    const uint32_t after = timed_load(ctx, addr, rt, mask, PSX_LOAD_HALF);
    const uint16_t v = psx_read_half(addr);
    if (after) psx_cyc_charge(after);
    return v;
}

uint8_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    const uint32_t after = load_delay_enabled() ? timed_load(ctx, addr, rt, mask, PSX_LOAD_BYTE) : 0;
    if (direct_ram_ok(addr)) {
        ++psx_hr_runtime_fast_loads[0];
        return g_psx_ram[addr & 0x1FFFFFFFu & g_psx_ram_mask];
    }
    const uint8_t v = psx_read_byte(addr);
    if (after) psx_cyc_charge(after);
    return v;
}

uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    return load_delay_enabled() ? timed_load(ctx, addr, rt, mask, PSX_LOAD_WORD) : 0;
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr) {
    unsigned i = ctx->load_current;
    ctx->load_countdown[i > 32 ? 32 : i] = 0;
    ctx->load_current = 0;
    if (is_scratchpad(addr)) {
        ctx->load_pending = 32;
        ctx->load_pending_count = 0;
    } else {
        uint32_t w = psx_load_wait_cycles(addr, PSX_LOAD_LWC2);
        ctx->load_pending_count = w;
        uint32_t c = ctx->load_last == 32 ? w + 2 : w + 1;
        ctx->load_pending = 32;
        if (is_ram(addr)) {
            uint32_t pp = poll_proof_cycles();
            if (pp != 0 && !g_ls_replay_active) c += pp;
        }
        psx_cyc_charge(c);
    }
    if (direct_ram_ok(addr)) {
        uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
        if (off <= g_psx_ram_mask - 3) {
            ++psx_hr_runtime_fast_loads[2];
            return psx_le32(g_psx_ram + off);
        }
    }
    return psx_read_word(addr);
}
