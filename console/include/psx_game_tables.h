// Compiled-title tables: which guest addresses have translated entries or
// resume points, the text each function was translated from, and the lookups
// the dispatcher, interpreter and translated code use on them.
//
// Every table sits behind one descriptor (`PsxGeneratedTables`) produced with
// the translated code. The default descriptor in generated/ is empty, so every
// title address falls to the interpreter path. All searches are bounded by the
// descriptor's own counts.
#pragma once

#include <cstdint>

#include "psx_bios.h"
#include "psx_cpu.h"

struct PsxGameCodeRange {
    uint32_t address;  // KSEG0
    uint32_t length;  // bytes
};

struct PsxGameDispatchEntry {
    uint32_t address;  // KSEG0 guest address of the row
    uint32_t resume_pc;  // 0 = function entry, == address for a resume point
    uint32_t first_range;  // index into the code ranges
    uint32_t range_count;  // 0 only in the terminating row
    PsxTranslatedFn function;
};

struct PsxGeneratedTables {
    // Title set.
    const PsxGameDispatchEntry* game_dispatch;  // sorted, then one all-zero row
    uint32_t game_dispatch_count;  // rows including the terminator
    const uint16_t* game_dispatch_index;  // row index + 1 per text word, 0 = none
    uint32_t game_index_base;  // physical address of index word 0
    uint32_t game_index_count;  // words covered
    const PsxGameCodeRange* game_code_ranges;
    uint32_t game_code_range_count;
    uint32_t game_text_base;  // physical start of the translated text
    uint32_t game_text_size;  // bytes
    const uint32_t* game_source_page_crc32;  // CRC-32 per 4 KiB page of text
    uint32_t game_source_page_count;
    const void* codegen_config;  // handed to the setup host

    // BIOS set (the translated OpenBIOS).
    const PsxBiosDispatchEntry* bios_dispatch;  // sorted by key, no duplicates
    uint32_t bios_dispatch_count;
    const PsxKernelBody* bios_kernel_bodies;
    uint32_t bios_kernel_body_count;
    const PsxKernelPatchRange* bios_kernel_patch_ranges;
    uint32_t bios_kernel_patch_range_count;
    const PsxBiosImage* bios_image;  // null = no translated BIOS linked

    // Copy maps of the BIOS image (physical; hi bounds exclusive).
    uint32_t kernel_ram_lo, kernel_ram_hi;  // low-RAM kernel code ...
    uint32_t kernel_rom_lo;  // ... copied from this ROM address
    uint32_t shell_ram_lo, shell_ram_hi;  // BIOS shell in RAM ...
    uint32_t shell_rom_lo;  // ... copied from this ROM address
};

// The linked descriptor (generated/), and the one in use.
extern const PsxGeneratedTables k_psx_generated_tables;
const PsxGeneratedTables* psx_generated_tables();
// Replace the descriptor in use (fixtures); null restores the linked one.
// Re-seeds nothing: callers register back ends themselves.
void psx_generated_tables_install(const PsxGeneratedTables* tables);

// Lookups (Part of the contract with translated code and the interpreter).
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
int psx_dispatch_game_compiled(CPUState* ctx, uint32_t address);
// The row for an address, or null (exact 32-bit match, word-aligned).
const PsxGameDispatchEntry* psx_game_lookup_row(uint32_t address);
const uint32_t* psx_game_source_page_crc32(uint32_t* count, uint32_t* base, uint32_t* size);

// Cached validity of a fixed range list for a static call site.
struct PsxStaticCallCache {
    const PsxGameCodeRange* ranges;
    uint32_t count;
    uint64_t revision;
    uint64_t pagegen_sum;
    uint32_t ram_mask;
    uint32_t answer;
};
int psx_static_code_valid(PsxStaticCallCache* cache, const PsxGameCodeRange* ranges, uint32_t count, uint32_t address);
void psx_static_call_note_entry(int fast);
// validity queries, validity hits, validity verifies, fast entries, fast misses
void psx_static_call_get_stats(uint64_t out[5]);

// Counters of the compiled-title dispatch (diagnostics).
extern uint64_t g_psx_game_compiled_entries;  // entries into compiled code
extern uint64_t g_psx_game_text_refused;  // rows found but text changed in RAM
