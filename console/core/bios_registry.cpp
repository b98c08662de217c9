// The registry of BIOS back ends and the active one. The built-in back end is
// the translated OpenBIOS set; it is only listed when the generated descriptor
// carries a translated BIOS.
#include <cstring>

#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_game_tables.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"

// Keeps the list of available BIOS back ends and publishes the chosen one through globals.
// Registering only lists a back end; activating copies its image and kernel tables out, and guest
// dispatch then goes through its function pointers. The list functions seed the built-in entry on
// first use, so they work in any order. Activation needs no prior registration and ends with call
// emulation and boot skip off, so those are configured afterwards.
PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count = 0;

PsxBiosBackend* psx_bios_active = nullptr;
// This is a copy, so later changes to a back end's image show only after it is activated again.
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

// The translated OpenBIOS image. Its identity values come with the generated
// BIOS set (the descriptor's image); these are the fixed layout facts.
PsxBiosImage OpenBIOS_psx_bios_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "OPENBIOS", 1,
};

// The kernel tables start empty and are filled by builtin_list; the dispatch functions are fixed
// here.
PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0,
};

namespace {

// The built-in back end list and whether it was registered yet.
struct RegistryLocal {
    PsxBiosBackend* builtin[1];
    uint32_t registry_seeded;
};
RegistryLocal s_reg;

// Fills the built-in back end from the generated descriptor; with no
// translated BIOS linked the built-in list stays empty.
uint32_t builtin_list() {
    const PsxGeneratedTables* t = &k_psx_generated_tables;
    if (t->bios_image == nullptr) return 0;
    // The whole structure is replaced, layout values included, so the descriptor decides the
    // complete image.
    OpenBIOS_psx_bios_image = *t->bios_image;
    OpenBIOS_psx_bios_backend.image = &OpenBIOS_psx_bios_image;
    OpenBIOS_psx_bios_backend.kernel_bodies = t->bios_kernel_bodies;
    OpenBIOS_psx_bios_backend.kernel_body_count = t->bios_kernel_body_count;
    OpenBIOS_psx_bios_backend.patch_ranges = t->bios_kernel_patch_ranges;
    OpenBIOS_psx_bios_backend.patch_range_count = t->bios_kernel_patch_range_count;
    s_reg.builtin[0] = &OpenBIOS_psx_bios_backend;
    return 1;
}

void seed() {
    if (s_reg.registry_seeded) return;
    // Set even when no built-in back end exists, so the descriptor is looked at once rather than
    // on each call.
    s_reg.registry_seeded = 1;
    psx_bios_builtin_registry_count = builtin_list();
    uint32_t n = psx_bios_builtin_registry_count < PSX_BIOS_REGISTRY_MAX ? psx_bios_builtin_registry_count
                                                                         : PSX_BIOS_REGISTRY_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        PsxBiosBackend* b = psx_bios_builtin_registry[i];
        // Appends behind whatever is listed and stops at the array's capacity.
        if (b && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX) psx_bios_registry[psx_bios_registry_count++] = b;
    }
}

// Runs at load time. The order of constructors across source files is not fixed, so the list
// functions also call seed themselves.
__attribute__((constructor)) void psx_bios_registry_ctor() { seed(); }

}  // namespace

// This pointer and the count below have constant initial values, so they are set before any
// constructor runs and cannot wipe out what seeding stored.
PsxBiosBackend* const* psx_bios_builtin_registry = s_reg.builtin;
uint32_t psx_bios_builtin_registry_count = 0;

int psx_bios_register(PsxBiosBackend* backend) {
    // Seeding first keeps the built-in entry ahead of registered ones, which matters because the
    // searches return the first match.
    seed();
    // Entries without an image are refused here because the searches read the image without
    // testing it.
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    // Tested after the duplicate search, so registering a listed back end again succeeds even when
    // the list is full. The pointer is stored, so the back end must outlive its entry.
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

PsxBiosBackend* psx_bios_find(const char* image_id) {
    seed();
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage* img = psx_bios_registry[i]->image;
        // An image without an id is passed over, and the comparison is case-sensitive.
        if (img->image_id && std::strcmp(img->image_id, image_id) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

PsxBiosBackend* psx_bios_bundled() {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled) return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable() {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled == 0) return 1;
    return 0;
}

int psx_bios_activate(PsxBiosBackend* backend) {
    // A refused back end leaves the current one fully active, since nothing has been changed yet.
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    // The copies come before the calls below, which take their values from these globals.
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->patch_ranges;
    psx_bios_kernel_patch_range_count = backend->patch_range_count;

    PsxKernelBlessSource src = {};
    src.bodies = psx_bios_kernel_bodies;
    src.body_count = psx_bios_kernel_body_count;
    src.patch_ranges = psx_bios_kernel_patch_ranges;
    src.patch_range_count = psx_bios_kernel_patch_range_count;
    src.ram_lo = psx_bios_image.kbless_ram_lo;
    src.ram_hi = psx_bios_image.kbless_ram_hi;
    src.rom_off = psx_bios_image.kbless_rom_off;
    psx_kernel_bless_set_source(&src);
    memory_set_active_bios_crc32(psx_bios_image.crc32);

    // Both switches depend on anchors of the image just replaced, so they are cleared and the hook
    // is removed until configured again.
    psx_bios_hle_configure(0, 0);
    return 1;
}

uint32_t psx_bios_registry_seeded_count() {
    seed();
    return psx_bios_registry_count;
}

void psx_dispatch(CPUState* ctx, uint32_t pc) {
    // With no active back end, or one without this function, the call returns and leaves the guest
    // state as it was.
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, pc);
}

void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_address) {
    // Event handlers started by deliver_event come through here, with the address they must return
    // to.
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, pc, return_address);
}

void psx_bios_registry_reset_for_tests() {
    for (auto& e : psx_bios_registry) e = nullptr;
    psx_bios_registry_count = 0;
    // Clearing the flag makes the next list call seed the built-in entry again.
    s_reg.registry_seeded = 0;
    psx_bios_active = nullptr;
    psx_bios_image = {};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
}
