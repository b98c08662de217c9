// State shared by the bus's own source files.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_bus_hooks.h"
#include "psx_bus_title.h"
#include "psx_memory.h"

namespace psx_bus {

extern uint8_t s_ram[PSX_RAM_MAX_BYTES];
extern uint8_t s_scratchpad[PSX_SCRATCHPAD_BYTES];
extern uint8_t s_bios_rom[PSX_BIOS_ROM_BYTES];
extern uint32_t s_cache_ctrl;
extern uint32_t s_mem_ctrl[16];
extern uint32_t s_ram_size_reg;
extern const uint32_t* s_sr_ptr;
extern int s_ls_op_active;
// Non-null while a title profile is installed (guards and the GP0 source rule).
extern const PsxBusTitleProfile* s_title;

inline uint32_t load_le(const uint8_t* p, unsigned w) {
    if (w == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (w == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}
inline void store_le(uint8_t* p, uint32_t v, unsigned w) {
    if (w == 4) {
        std::memcpy(p, &v, 4);
        return;
    }
    if (w == 2) {
        uint16_t h = (uint16_t)v;
        std::memcpy(p, &h, 2);
        return;
    }
    *p = (uint8_t)v;
}
inline uint32_t rom_word(uint32_t off) { return load_le(s_bios_rom + (off & 0x7FFFC), 4); }
inline uint32_t ram_word(uint32_t off) { return load_le(s_ram + (off & 0x7FFFFC), 4); }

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
    void (*io_write)(uint32_t phys, uint32_t value, uint32_t width);
};

// The render-pass journal of a store (-1 journaled or performed, else the
// dropped-write class) and the device-read gate.
int render_pass_journal_store(const PsxRenderPassStoreCtx* ctx, uint32_t addr, uint32_t value, uint32_t width);
int render_pass_mmio_read_allowed(uint32_t phys, int width);

// Kernel bless reset (memory_init).
void kernel_bless_reset();

}  // namespace psx_bus
