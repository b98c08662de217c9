// BIOS module libraries: a native BIOS back end made for one user's BIOS
// image, built once by the toolchain folder's outside build script, cached on
// disk and loaded and registered at run time.
//
// Toolchain folder "<exe>/overlay_toolchain": python/python, the build script
// bios_module_build.py, the translator psxmorvek-bios, optionally tcc/tcc and
// compiler.txt (first line: an outside C compiler); executables carry ".exe"
// on Windows. The script is run with an argument vector
//   python bios_module_build.py --dump <bios> --toolchain <folder>
//     --stem <profile> --out <module> --flavor 0 --arch-abi <abi>
//     --compiler gcc|tcc [--tcc <tcc> | --gcc <compiler>]
// and exit code 0 means a module with the four exports was written to --out;
// its output goes to the log as it comes.
//
// Module cache: "<exe>/cache/bios/<abi>/bm3_<codegen hash>_f0/<profile>_<CRC>"
// plus ".so" (".dll" on Windows). A cached module that fails to load is
// deleted (and rebuilt when building is allowed).
//
// Exports: psx_bios_module_abi() -> 3, psx_bios_module_codegen_hash() -> the
// host's hash, psx_bios_module_init(overlay callbacks, PsxBiosModuleCallbacks*)
// -> non-zero to accept, psx_bios_module_backend() -> PsxBiosBackend* whose
// image, dispatch and dispatch_call are set.
//
// Every failure returns null with a reason text; nothing is fatal. Called by
// start-up or the launcher before guest code runs, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CPUState;
struct PsxBiosBackend;

enum : uint32_t {
    PSX_BIOS_MODULE_ABI = 3,
    PSX_BIOS_MODULE_CODEGEN_HASH = 0x3F5FCE5Fu,
    PSX_BIOS_MODULE_FLAVOR = 0,
    PSX_BIOS_MODULE_CALLBACKS_SIZE = 200,
};

// One known console model's ROM image. The anchors tell BIOS call emulation
// and boot skip where that image's shell entry and event-handler return lie
// (0: not known for it).
struct PsxKnownBiosImage {
    const char* model_id;  // profile name, used in file names: "SCPH1001"
    const char* label;  // model name shown to the player: "SCPH-1001"
    uint32_t crc32;
    uint32_t size;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
};

// The four retail models in order (SCPH1001, SCPH5500, SCPH5501, SCPH5552),
// then any rows a test added.
const PsxKnownBiosImage* psx_known_bios_images(size_t* count);
// The row whose image has this CRC-32 and size, or null.
const PsxKnownBiosImage* psx_known_bios_model(uint32_t crc32, uint64_t size);
// Tests only: adds a row after the built-in ones (at most 8), and drops them.
void psx_known_bios_images_add_for_tests(const PsxKnownBiosImage& row);
void psx_known_bios_images_reset_for_tests();

// Host services handed to a module's init function (fields in this order).
struct PsxBiosModuleCallbacks {
    uint32_t size;  // PSX_BIOS_MODULE_CALLBACKS_SIZE
    void (*psx_arith_overflow)(CPUState*);
    void (*psx_break)(CPUState*, uint32_t code, uint32_t pc);
    void (*psx_unaligned_access)(CPUState*, uint32_t address, uint32_t pc);
    void (*psx_rfe_escape_check)(CPUState*);
    uint32_t (*dirty_ram_dispatch)(CPUState*, uint32_t pc, uint32_t ret);
    int (*dirty_ram_is_dirty)(uint32_t address);
    int (*dirty_ram_text_native_ok)(uint32_t offset);
    int (*psx_kernel_bless_dispatchable)(uint32_t key);
    int (*psx_game_address_in_text)(uint32_t address);
    int (*fntrace_is_game_started)();
    void (*fntrace_record)(CPUState*, uint32_t address);
    void (*debug_server_trace_dispatch)(uint32_t key);
    void (*debug_server_log_probe)(const char* text);  // null: no probe log in this build
    void (*psx_segment_miss_record_kind)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void* g_psx_bios_hle_hook;
    void* g_psx_dispatch_depth;
    void* g_dispatch_static_hits;
    void* g_debug_current_func_addr;
    void* g_psx_bail_flattened;
    void* g_psx_ram_mask;
    void* s_frame_count;
    void* g_psx_mod_guest_functions;  // null: no mod guest functions in this build
    int (*psx_mod_dispatch_guest_function)(CPUState*, uint32_t);  // null likewise
    void* g_psx_func_override_hook;
};
static_assert(sizeof(PsxBiosModuleCallbacks) == PSX_BIOS_MODULE_CALLBACKS_SIZE || sizeof(void*) != 8,
              "the module callback record is 200 bytes on 64-bit hosts");

// Zeroes the record, then fills it.
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* record);

int psx_bios_module_supported(const char* exe_dir);
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
int psx_bios_module_is_cached(const char* bios_path, const char* exe_dir);
PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* exe_dir, int build_allowed, char* msg,
                                        size_t msg_size);
PsxBiosBackend* psx_bios_module_load(const char* module_path, char* msg, size_t msg_size);
const char* psx_bios_module_last_message();
int psx_bios_module_cache_path(const char* exe_dir, const char* profile, uint32_t crc32, char* out, size_t size);
// The compiler's path from the toolchain's compiler.txt text: its first line
// without the line end and trailing blanks ("" when there is none).
std::string psx_bios_module_compiler_line(const std::string& list);

// The native-code toolchain services the module build needs.
const char* overlay_loader_arch_abi();
int autocompile_toolchain_available();
const void* overlay_loader_callbacks();
