// Observers of the bus that belong to other parts of the runtime: the
// lockstep shadow, the debug server's card-data watch, precision geometry,
// the instruction cache, exception state and the title's store guards.
//
// The switches below are defined by the bus so that it links on its own;
// their owners set them. Each observer hands the bus its own const table
// through one attach call (psx_attach.h: a table with an empty slot is
// refused, null detaches). While a table is not attached the bus behaves as
// if that observer had no effect (a shadow replay falls through to the real
// read, nothing counts as inside an exception handler).
#pragma once

#include <cstdint>

// g_ls_replay_active and g_psx_render_pass_active come with the clock;
// g_debug_last_store_pc, g_debug_current_func_addr, debug_cpu_ptr and
// s_frame_count with the diagnostics.
#include "psx_clock.h"
#include "psx_debug.h"

// Load/store shadow (0 off, 1 record, 2 replay).
extern int g_ls_mode;
extern int g_ls_suppress_record;
// Every change of the suppression count goes through here: the clock's hold
// word mirrors it.
inline void psx_ls_suppress_set(int n) {
    g_ls_suppress_record = n;
    psx_clock_hold(PSX_CLOCK_HOLD_SUPPRESS, n != 0);
}
// Data-shard recording.
extern int g_ds_recording;
// Debug server switches.
extern int g_ram_read_watch_active;
extern int g_parity_trace_armed;
extern int g_card_data_write_armed;

// Lockstep shadow: every guest load and store while g_ls_mode is on.
struct PsxBusShadowOps {
    uint32_t (*read)(uint32_t addr, uint32_t width, uint32_t value);
    void (*write)(uint32_t addr, uint32_t width, uint32_t value);
    void (*record_unreplayable)();
};
// Debug server: the armed card-data watch sees every RAM store.
struct PsxBusCardWatchOps {
    int (*data_write_check)(uint32_t ram_offset, uint32_t value, uint32_t width);
};
// Debug server: every guest store to RAM (the masked RAM offset) or the
// scratchpad (0x1F800000 + offset), with the bytes it covers before it.
struct PsxBusWriteTraceOps {
    void (*write_check)(uint32_t addr, uint32_t old_value, uint32_t new_value, uint8_t width);
};
// Debug server: while attached, a store the write trace would only fold
// into its frame fingerprint is folded here by the store path itself
// instead of calling the write trace. The fold runs at the store so that
// its hash chains (dependent multiplies) overlap the guest's own work;
// deferred to a batch they run back to back and cost their whole latency.
// The words are the owner's; render passes and the parity trace bypass it.
// wc sits apart from ws so that the compiler does not pair them into one
// 16-byte load, add and store: that load waits on the last store's vector
// store, and back-to-back stores paid about half a nanosecond more each.
struct PsxBusStoreFold {
    uint64_t wr, wc, pc, ws;  // RAM stores
    uint64_t sp, sc;  // scratchpad stores
};
struct PsxBusStoreFoldOps {
    PsxBusStoreFold* fold;
};
// Debug server: every word read of RAM (the masked RAM offset) while
// g_ram_read_watch_active is set.
struct PsxBusReadWatchOps {
    void (*ram_read)(uint32_t ram_offset, uint32_t value);
};
// A data shard's capture (only while g_ds_recording): each load and store
// the bus serves (the guest address and width), a store made by a DMA
// transfer instead, and a guest thread switch (the kernel's ChangeThread).
struct PsxBusDataShardOps {
    void (*read)(uint32_t addr, uint32_t count);
    void (*write)(uint32_t addr, uint32_t count);
    void (*dma_write)();
    void (*thread_switch)();
};
// Debug server: every hardware-register read and write the bus performs
// (physical address, the value, width 1, 2 or 4).
struct PsxBusMmioTraceOps {
    void (*write)(uint32_t phys, uint32_t value, uint8_t width);
    void (*read)(uint32_t phys, uint32_t value, uint8_t width);
};
// Precision geometry: a word written by DMA or the host loses its shadow.
struct PsxBusPgxpOps {
    void (*invalidate_word)(uint32_t phys);
};
// Instruction cache: every isolated-cache store.
struct PsxBusIcacheOps {
    void (*isc_store)(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
};
// Exception state: non-zero while the guest's exception handler runs.
struct PsxBusExceptionOps {
    int (*in_exception)();
};
// Title store guards: non-zero once the title's own code has started.
struct PsxBusGuardOps {
    int (*game_started)();
};

bool psx_bus_attach_shadow(const PsxBusShadowOps* ops);
bool psx_bus_attach_card_watch(const PsxBusCardWatchOps* ops);
bool psx_bus_attach_write_trace(const PsxBusWriteTraceOps* ops);
bool psx_bus_attach_store_fold(const PsxBusStoreFoldOps* ops);
bool psx_bus_attach_read_watch(const PsxBusReadWatchOps* ops);
bool psx_bus_attach_mmio_trace(const PsxBusMmioTraceOps* ops);
bool psx_bus_attach_pgxp(const PsxBusPgxpOps* ops);
bool psx_bus_attach_icache(const PsxBusIcacheOps* ops);
bool psx_bus_attach_exception(const PsxBusExceptionOps* ops);
bool psx_bus_attach_guards(const PsxBusGuardOps* ops);
bool psx_bus_attach_data_shards(const PsxBusDataShardOps* ops);

// The attached tables (empty when detached). Written only by the attach
// calls; the store path and the interpreter's plain-store test read them.
struct PsxBusObservers {
    PsxBusShadowOps shadow;
    PsxBusCardWatchOps card_watch;
    PsxBusWriteTraceOps write_trace;
    PsxBusStoreFoldOps store_fold;
    PsxBusReadWatchOps read_watch;
    PsxBusMmioTraceOps mmio_trace;
    PsxBusPgxpOps pgxp;
    PsxBusIcacheOps icache;
    PsxBusExceptionOps exception;
    PsxBusGuardOps guards;
    PsxBusDataShardOps data_shards;
};
extern PsxBusObservers g_psx_bus_observers;

// The fingerprint's fold of one store (the debug server's words, held in
// any struct with these fields). RAM: the address and value hash, the PC
// hash, the count and an order-free sum of a SplitMix64 mix; the
// scratchpad: one hash of address, value and PC, and the count. The
// values are fixed: clients compare them across runs.
constexpr uint64_t kPsxFoldPrime = 0x100000001B3ull;  // 64-bit FNV
inline uint64_t psx_fold_mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}
template <typename F>
__attribute__((always_inline)) inline void psx_fold_ram_store(F& f, uint32_t addr, uint32_t value, uint32_t store_pc) {
    f.wr = ((f.wr ^ addr) * kPsxFoldPrime ^ value) * kPsxFoldPrime;
    f.pc = (f.pc ^ store_pc) * kPsxFoldPrime;
    ++f.wc;
    f.ws += psx_fold_mix(((uint64_t(addr) << 32) | value) + 0x9E3779B97F4A7C15ull);
}
template <typename F>
__attribute__((always_inline)) inline void psx_fold_scratch_store(F& f, uint32_t addr, uint32_t value,
                                                                  uint32_t store_pc) {
    f.sp = (((f.sp ^ addr) * kPsxFoldPrime ^ value) * kPsxFoldPrime ^ store_pc) * kPsxFoldPrime;
    ++f.sc;
}

// The store fold takes this store (false: the write trace gets it, if any).
// Scratch: addr is 0x1F800000 + offset, else a RAM offset.
template <bool Scratch>
__attribute__((always_inline)) inline bool psx_bus_store_folded(uint32_t addr, uint32_t value) {
    PsxBusStoreFold* const f = g_psx_bus_observers.store_fold.fold;
    if (!f || (g_psx_render_pass_active | g_parity_trace_armed) != 0) return false;
    if (Scratch) psx_fold_scratch_store(*f, addr, value, g_debug_last_store_pc);
    else psx_fold_ram_store(*f, addr, value, g_debug_last_store_pc);
    return true;
}

inline int psx_bus_in_exception() {
    int (*const f)() = g_psx_bus_observers.exception.in_exception;
    return f ? f() : 0;
}
inline int psx_bus_game_started() {
    int (*const f)() = g_psx_bus_observers.guards.game_started;
    return f ? f() : 0;
}
