// RAM stores a caller may do itself. While no store hook, card watch or
// diverting mode is on (psx_bus_ram_stores_plain), a guest store to RAM
// outside the code-tracked words is the write, the bus's counters and the
// debug server's store observer when attached, nothing else: the
// interpreter's fast step does such stores here instead of through the
// write entry.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_bus_diag.h"
#include "psx_bus_hooks.h"
#include "psx_code_tracking.h"
#include "psx_dma.h"
#include "psx_memory.h"

// The bus's cache-isolation source (the running CPU's SR) and title profile
// (non-null while one is installed: the guards and the GP0 source rule).
extern const uint32_t* g_psx_memory_sr_ptr;
extern const PsxBusTitleProfile* g_psx_bus_title;

enum : uint32_t {
    PSX_BUS_PLAIN_NARROW = 1,  // byte and half stores
    PSX_BUS_PLAIN_WORD = 2,  // word stores (a title profile's guards watch them)
};

// Which RAM stores are plain at this moment (PSX_BUS_PLAIN_* bits): what
// the write entry and the RAM store look at besides the address (the
// diverting modes, side stores from DMA or the host, the
// card-data watch and the write trace, cache isolation; word stores also the title's guards).
// Inline: the interpreter asks it for each store.
// The debug server's store observer does not make a store unplain: the
// plain store calls it as the write entry does, so a run with the server
// keeps the interpreter's fast stores.
__attribute__((always_inline)) inline uint32_t psx_bus_ram_stores_plain() {
    const bool watched = g_psx_bus_observers.card_watch.data_write_check != nullptr;
    const int modes = g_psx_render_pass_active | g_ls_mode | g_ds_recording;
    if (watched | (modes != 0) | (g_dma_exec_depth > 0) | (g_host_store_depth > 0)) return 0;
    const uint32_t* sr = g_psx_memory_sr_ptr;
    if (sr && (*sr & 0x10000u)) return 0;
    return g_psx_bus_title ? PSX_BUS_PLAIN_NARROW : PSX_BUS_PLAIN_NARROW | PSX_BUS_PLAIN_WORD;
}

// The write entry's work for a plain, aligned RAM store of W bytes at a
// guest address in RAM (addr <= 0xBFFFFFFF, (addr & 0x1F800000) == 0) that
// is not code-tracked (dirty_ram_store_tracked).
// The store observer with the bytes the store covers before it and the
// stored lanes, off the hot path (the write entry's order: before the write).
template <unsigned W>
__attribute__((noinline, cold)) void psx_bus_plain_trace_store(uint32_t a, uint32_t v) {
    uint32_t old = 0;
    std::memcpy(&old, g_psx_ram + a, W);
    g_psx_bus_observers.write_trace.write_check(a, old, W == 4 ? v : v & ((1u << (8 * W)) - 1u), uint8_t(W));
}

template <unsigned W>
__attribute__((always_inline)) inline void psx_bus_plain_ram_write(uint32_t addr, uint32_t v) {
    const uint32_t a = addr & g_psx_ram_mask;
    if (g_psx_bus_observers.write_trace.write_check) [[unlikely]]
        if (!psx_bus_store_folded<false>(a, W == 4 ? v : v & ((1u << (8 * W)) - 1u)))
            psx_bus_plain_trace_store<W>(a, v);
    ++g_psx_memory_width_stats[2][0][W == 4 ? 2 : W == 2 ? 1 : 0];
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = W == 4 ? addr : 0xFFFFFFFFu;
        if (W == 4) g_guest_last_store_val = v;
    }
    if (W == 4) {
        std::memcpy(g_psx_ram + a, &v, 4);
    } else if (W == 2) {
        const uint16_t h = (uint16_t)v;
        std::memcpy(g_psx_ram + a, &h, 2);
    } else {
        g_psx_ram[a] = (uint8_t)v;
    }
}
