// Guest memory bus: main RAM with its mirrors, scratchpad, BIOS ROM, the mod
// arenas and the I/O register dispatch. The read and write functions are the
// default bus slots of CPUState; translated code calls the writes directly.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Storage ---------------------------------------------------------------

enum : uint32_t {
    PSX_RAM_MAX_BYTES = 0x800000,  // storage is always 8 MiB
    PSX_RAM_2MB = 0x200000,
    PSX_SCRATCHPAD_BYTES = 0x400,
    PSX_BIOS_ROM_BYTES = 0x80000,
    PSX_CACHE_CTRL_ADDR = 0xFFFE0130,
    PSX_RAM_PAGE_SHIFT = 12,  // 4 KiB code-tracking pages
    PSX_RAM_PAGES = PSX_RAM_MAX_BYTES >> PSX_RAM_PAGE_SHIFT,  // 2048
    PSX_PAGE_BITMAP_WORDS = 64,
};

extern uint8_t* g_psx_ram;  // host address of main RAM (8 MiB storage)
extern uint8_t* g_psx_scratchpad;  // host address of the 1 KiB scratchpad
extern uint32_t g_psx_ram_size;  // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;  // size - 1

// ---- Bus entry points --------------------------------------------------------

uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
// Half and byte stores take the whole source register (see CPUState).
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

// Host-side stores (mods, interrupt delivery, debug server, presentation):
// the same path with g_host_store_depth raised, so cache isolation does not
// apply and precision-geometry shadows of the word are invalidated.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint16_t value);
void psx_host_write_byte(uint32_t addr, uint8_t value);

// Identical copies of the reads (kept for callers that want an unhooked slot name).
uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

// Raw stores (the tail of the write entries, without statistics and hooks).
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint16_t value);

// Side-effect-free aligned word read of RAM, scratchpad or ROM: 1 read, 0 refused.
int psx_peek_word(uint32_t addr, uint32_t* out);
// Word read without the entry hooks (statistics, shadow, data shards);
// I/O reads still sync the devices, count and trace.
uint32_t psx_peek_word_untraced(uint32_t addr);
// Why a host byte store to `addr` would change nothing (ROM, unmapped), or null.
const char* psx_host_byte_store_refusal(uint32_t addr);

// ---- Lifecycle and queries -------------------------------------------------

// Start-up: applies the RAM size request, zeroes RAM, scratchpad and the
// bus registers, resets code tracking and kernel bless, loads the BIOS ROM.
// A missing or short BIOS file prints a FATAL line and exits with status 1.
void memory_init(const char* bios_path);

// memory_init without the exit: 0 ok, 1 cannot open, 2 too short. *err (when
// given) receives the message that memory_init would print.
int memory_init_checked(const char* bios_path, char* err, size_t err_size);

uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
uint8_t* memory_get_bios_ptr();  // read-only to the guest
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();
int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request();
uint32_t psx_ram_apply_size_request();

void memory_set_sr_ptr(const uint32_t* sr);
uint32_t memory_get_sr();

// Non-zero while loads must reach the bus for the data cache (the
// interpreter's direct RAM loads stand aside): SR isolates the cache with the
// data cache selected, or the cache control makes the scratchpad a data
// cache. The bus updates it on cache-control writes; whatever changes SR's
// IsC (the guest's MTC0, a state load) calls memory_cache_mode_update after.
enum : int32_t { PSX_CACHE_LOADS_ISOLATED = 1, PSX_CACHE_LOADS_FILL = 2 };
extern int32_t g_psx_cache_loads;
void memory_cache_mode_update();

struct PsxMemoryControl {
    uint32_t mem_ctrl[16];
    uint32_t ram_size_reg;
    uint32_t cache_ctrl;
};
static_assert(sizeof(PsxMemoryControl) == 18 * 4);
void memory_control_get(PsxMemoryControl* out);
void memory_control_set(const PsxMemoryControl* in);

uint32_t memory_get_bios_checksum();  // wrapping sum of the ROM's words
uint32_t memory_get_bios_crc32();  // CRC-32 of the loaded ROM
// The BIOS registry reports the CRC-32 of the active back end's image here;
// until it does, the CRC-32 of the loaded ROM stands in.
void memory_set_active_bios_crc32(uint32_t crc);
uint32_t memory_active_bios_crc32();

// Region class of an address: 0 RAM, 1 scratchpad, 2 I/O, 3 everything else.
inline unsigned memory_region_class(uint32_t addr) {
    if (addr <= 0xBFFFFFFFu && (addr & 0x1F800000u) == 0) return 0;
    if (addr >= 0xC0000000u) return 3;
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return 1;
    if (p >= 0x1F801000u && p <= 0x1F803FFFu) return 2;
    return 3;
}

// ---- Counters (only ever incremented; diagnostic) ------------------------

extern uint64_t g_mmio_access_count;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;
extern uint64_t g_guest_store_count;
extern uint64_t g_render_pass_dropped_writes[6];
// Device reads a render pass made (each refused), and the last one.
extern uint64_t g_render_pass_device_reads;
extern uint32_t g_render_pass_last_device_read;
extern uint32_t g_render_pass_last_device_read_width;
// The store class of a device-register store while a render pass runs: -1
// performed, else the refused class (0 SPU, 1 CD-ROM, 2 root counters, 3 DMA,
// 4 GPU, 5 anything else).
int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t size);

// Positive while a host-side store runs.
extern int g_host_store_depth;
