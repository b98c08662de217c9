// State shared by the bus's own source files.
//
// Rules of the bus:
// - Stores. Both store paths, the bus's write entry and the interpreter's
//   plain store, call the one store observer the debug server attaches
//   (`PsxBusWriteTraceOps`). A new reason for a RAM store to take the
//   code-tracking bookkeeping (`dirty_ram_store_tracked`) keeps the per-page
//   store table where it changes (`dirty_ram_store_page_refresh`,
//   `dirty_ram_exec_page_mark`: stores test one byte a page) and gets a step
//   in the bus test StorePageTableAnswersAsTheWordTest.
// - Render passes. A pass's RAM is the page journal (psx_ram_journal.h): a
//   new path that writes guest RAM during a pass goes through the bus's pass
//   store, which notes the page before the store.
// - Devices are reached only through their `psx_io.h` tables
//   (io_dispatch.cpp); a device never calls a service.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_bus_hooks.h"
#include "psx_bus_plain_store.h"
#include "psx_bus_title.h"
#include "psx_le.h"
#include "psx_memory.h"

namespace psx_bus {

// The bus's state (memory_init_checked sets it up for a boot). One object of
// static storage reached by name: the access paths index its images directly.
// The cache-isolation source and the title profile pointer stay plain symbols
// (g_psx_memory_sr_ptr, g_psx_bus_title) for the interpreter's inline test.
struct BusState {
    alignas(64) uint8_t ram[PSX_RAM_MAX_BYTES];
    alignas(64) uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
    alignas(64) uint8_t bios_rom[PSX_BIOS_ROM_BYTES];
    uint32_t cache_ctrl;
    uint32_t mem_ctrl[16];
    uint32_t ram_size_reg;
    int ls_op_active;  // the shadow's own access is running
    int ram_8mb_requested;  // for the next boot
    uint32_t bios_checksum, bios_crc32;
    uint32_t active_bios_crc32;
    bool active_bios_crc_set;
    PsxBusTitleProfile title_copy;  // what g_psx_bus_title points at
};
extern BusState g_bus;

inline uint32_t load_le(const uint8_t* p, unsigned w) { return w == 4 ? psx_le32(p) : w == 2 ? psx_le16(p) : *p; }
inline void store_le(uint8_t* p, uint32_t v, unsigned w) {
    if (w == 4) psx_put_le32(p, v);
    else if (w == 2) psx_put_le16(p, (uint16_t)v);
    else *p = (uint8_t)v;
}
inline uint32_t rom_word(uint32_t off) { return load_le(g_bus.bios_rom + (off & 0x7FFFC), 4); }
inline uint32_t ram_word(uint32_t off) { return load_le(g_bus.ram + (off & 0x7FFFFC), 4); }

inline void pgxp_invalidate(uint32_t a) {
    if (g_psx_bus_observers.pgxp.invalidate_word) g_psx_bus_observers.pgxp.invalidate_word(a);
}

// The retail BIOS named by the title profile is the active one.
bool retail_bios_present();

// I/O dispatch with the bus's sync and count (widths 4, 2, 1).
uint32_t io_read_entry(uint32_t phys, unsigned w);
void io_write_entry(uint32_t phys, uint32_t v, unsigned w);

// Store context handed to the render-pass journal.
struct PsxRenderPassStoreCtx {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_len;  // 1024
    int isolated;
};
// A register store the journal lets through (widths 4, 2, else 1).
inline void render_pass_io_write(uint32_t phys, uint32_t value, uint32_t width) {
    io_write_entry(phys, value, width == 4 ? 4 : (width == 2 ? 2 : 1));
}

// The render-pass journal of a store (-1 journaled or performed, else the
// dropped-write class) and the device-read gate.
int render_pass_journal_store(const PsxRenderPassStoreCtx* ctx, uint32_t addr, uint32_t value, uint32_t width);
int render_pass_mmio_read_allowed(uint32_t phys, int width);

// Kernel bless reset (memory_init).
void kernel_bless_reset();

}  // namespace psx_bus
