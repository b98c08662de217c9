// Kernel bless: one verdict per translated kernel body (clean = RAM still
// equals the ROM it was translated from), decided once and kept until a
// store or a bulk change touches the body. Patch ranges are left out of the
// comparison.
#pragma once

#include <cstdint>

// One row of a BIOS back end's kernel body table, rows sorted by key.
struct PsxKernelBody {
    uint32_t key;  // physical guest address of the translated kernel function
    uint32_t start;  // RAM range of its body
    uint32_t end;
};

// A RAM kernel range that runtime patches may change.
struct PsxKernelPatchRange {
    uint32_t start;
    uint32_t end;
};

enum : uint32_t { PSX_KBLESS_MAX_BODIES = 4096 };

// What the active BIOS back end declares; the BIOS registry sets it when a
// back end becomes active. Until then there are no bodies (bless answers 0).
struct PsxKernelBlessSource {
    const PsxKernelBody* bodies;
    uint32_t body_count;
    const PsxKernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
    uint32_t ram_lo;  // kbless_ram_lo of the back end's image
    uint32_t ram_hi;  // kbless_ram_hi
    uint32_t rom_off;  // kbless_rom_off
};
void psx_kernel_bless_set_source(const PsxKernelBlessSource* src);

int psx_kernel_bless_dispatchable(uint32_t key);
void psx_kernel_bless_note_range(uint32_t offset, uint32_t length);
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_start, uint32_t rom_off, uint32_t body_start, uint32_t body_end,
                         uint64_t* skip_counter);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t addr);
int psx_kernel_patch_range_ends_at(uint32_t addr);
// body count, clean, modified, native hits, verifies, invalidations, patch ranges, patch skips
void psx_kernel_bless_stats(uint64_t out[8]);
// paranoid flag, checks, bytes compared, stale clean, stale mismatch
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* limit);
int psx_kernel_bless_state();
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();

// Store-side invalidation for a RAM offset a <= 0xFFFF (the bus calls it).
void psx_kernel_bless_note_store(uint32_t a);
// Clears every verdict without counting (RAM restore).
void psx_kernel_bless_clear_verdicts();

// Checked form of the first-use decision: 0 ok, 1 window exceeds the ROM
// (message in err). psx_kernel_bless_dispatchable exits on 1.
int psx_kernel_bless_configure(char* err, unsigned err_size);
