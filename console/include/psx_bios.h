// BIOS back ends: the registry of native BIOS implementations and the active
// one through which all guest code is dispatched.
#pragma once

#include <cstdint>

#include "psx_bios_hle.h"  // call emulation and boot skip
#include "psx_cpu.h"
#include "psx_kernel_bless.h"  // PsxKernelBody, PsxKernelPatchRange

typedef void (*PsxTranslatedFn)(CPUState*);

// Descriptor of one back end's ROM image (field names are the "bios_info" keys).
struct PsxBiosImage {
    uint32_t kbless_ram_lo;  // kernel area in RAM copied from ROM (physical)
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;  // offset in the image of the copy's source
    uint32_t shell_entry_phys;  // boot-skip anchor, 0 = none
    uint32_t deliver_event_ret;  // BIOS call emulation anchor, 0 = none
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;
    const char* image_id;
    uint32_t bundled;  // 1 = ships with the program
};

// One row of a translated BIOS's dispatch table, sorted by key.
struct PsxBiosDispatchEntry {
    uint32_t key;  // physical: kernel RAM or ROM
    uint32_t zero;
    PsxTranslatedFn function;
};

struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState*, uint32_t pc);
    void (*dispatch_call)(CPUState*, uint32_t pc, uint32_t return_address);
    const PsxKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
    const PsxKernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
};

enum : uint32_t { PSX_BIOS_REGISTRY_MAX = 8 };

// Registry.
int psx_bios_register(PsxBiosBackend* backend);
PsxBiosBackend* psx_bios_find(const char* image_id);
PsxBiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count();

extern PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
// Back ends linked into the program (the translated BIOS, when linked).
extern PsxBiosBackend* const* psx_bios_builtin_registry;
extern uint32_t psx_bios_builtin_registry_count;

// The active back end and the copies the rest of the core reads.
extern PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// Run guest code through the active back end; nothing when none is active.
void psx_dispatch(CPUState* ctx, uint32_t pc);
void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_address);

// The built-in back end: the translated OpenBIOS set. Its tables come from the
// generated descriptor; with no translated BIOS linked it is not registered.
extern PsxBiosBackend OpenBIOS_psx_bios_backend;
extern PsxBiosImage OpenBIOS_psx_bios_image;

// Test support: forget every registration and the active back end.
void psx_bios_registry_reset_for_tests();
