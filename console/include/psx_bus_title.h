// Title-specific constants of the bus (store guards, the watched word and
// the GP0 source rule). The title module supplies them at start-up through
// memory_set_title_profile; without a profile every guard and rule is off,
// so fixtures and tests run on a plain console.
#pragma once

#include <cstdint>

struct PsxBusTitleProfile {
    // CRC-32 of the retail BIOS image the guarded code comes from.
    uint32_t retail_bios_crc32;

    // Address-0 guard: stores to RAM word 0 from these PCs are dropped once
    // the title has started.
    const uint32_t* addr0_drop_pcs;
    uint32_t addr0_drop_pc_count;
    // ... and from these PCs only while the retail BIOS is present and the
    // RAM word at pc - ram_code_base still equals the ROM word at
    // pc - rom_code_base (the code there still matches the ROM).
    const uint32_t* addr0_rom_checked_pcs;
    uint32_t addr0_rom_checked_pc_count;
    uint32_t ram_code_base;  // 0x80000000
    uint32_t rom_code_base;  // 0x80018000 (RAM copy of the shell at 0x80030000 = ROM 0x18000)

    // Card event guard (switch PSX_KORV_CARD_EVCB_PROTECT).
    uint32_t card_guard_pc;  // 0x00001CE4
    uint32_t card_guard_ram_word;  // RAM offset checked against the ROM
    uint32_t card_guard_rom_word;  // ROM offset it must match
    uint32_t card_guard_value;  // stored value suppressed (0x2000)
    uint32_t card_guard_status;  // status already delivered (0x4000)
    uint32_t card_guard_class;  // class word at a - 4
    uint32_t card_guard_mode;  // mode word at a + 8
    const uint32_t* card_guard_specs;  // allowed spec words at a + 4
    uint32_t card_guard_spec_count;

    // Watched RAM word (ring of its stores); 0xFFFFFFFF = none.
    uint32_t watched_word;

    // GP0 source rule: stores to GP0 from this PC take their source from r4 - 4
    // while the RAM word at gp0_ram_word equals the ROM word at gp0_rom_word.
    uint32_t gp0_source_pc;
    uint32_t gp0_ram_word;
    uint32_t gp0_rom_word;
};

void memory_set_title_profile(const PsxBusTitleProfile* profile);  // copied; null clears
const PsxBusTitleProfile* memory_title_profile();  // null when none
