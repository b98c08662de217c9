// The console's bring-up and the placing of a PS-X EXE (see psx_console.h).
#include "psx_console.h"
#include "psx_poll_skip.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_bus_hooks.h"
#include "psx_debug_traces.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_le.h"
#include "psx_mdec.h"
#include "psx_pgxp.h"
#include "psx_memory.h"
#include "psx_sio.h"
#include "psx_spu.h"
#include "psx_timers.h"

namespace {

// Brings the emulated console up around one static CPU state and places PS-X EXE images in its
// RAM. Init checks the configuration, loads the boot ROM, initialises devices and CPU, then
// activates the interpreter's BIOS back end. Loading checks the header before touching guest RAM,
// copies the body and writes a boot record with entry PC, stack and global pointer. RAM must exist
// first, so a load has to follow a successful init.
struct ConsoleState {
    CPUState cpu;
};
ConsoleState s_console;

// Cuts the text to err_size. A null or zero-sized buffer drops the message, so callers may ask for
// none.
__attribute__((format(printf, 3, 4))) void set_error(char* err, size_t err_size, const char* fmt, ...) {
    if (!err || !err_size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

uint8_t* ram_at(uint32_t addr) { return g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask); }

}  // namespace

bool psx_console_init(const PsxConsoleConfig* config, char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!config || !config->bios_path) {
        set_error(err, err_size, "%s", "no boot ROM given");
        return false;
    }
    psx_cycles_reset_for_boot();
    psx_poll_skip_reset();
    if (memory_init_checked(config->bios_path, err, err_size) != 0) return false;
    dma_init();
    timers_init();
    interrupts_init();
    interrupts_events_init();
    gpu_init();
    pgxp_init();
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(config->disc_path);
    psx_cpu_init(&s_console.cpu);
    // The title's store guards act once the title has started.
    static const PsxBusGuardOps kGuards = {.game_started = fntrace_is_game_started};
    // The table is static because the bus gets its address, which must outlive this call.
    psx_bus_attach_guards(&kGuards);
    const char* why = nullptr;
    if (!interp_bios_backend_activate(&why)) {
        set_error(err, err_size, "BIOS back end: %s", why ? why : "refused");
        return false;
    }
    return true;
}

CPUState* psx_console_cpu() { return &s_console.cpu; }

void psx_console_shutdown() {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    // Cleared only while it points at this console's CPU; a pointer to another one stays.
    if (debug_cpu_ptr == &s_console.cpu) debug_cpu_ptr = nullptr;
    psx_clock_clear_devices();
}

bool psx_console_load_exe(const uint8_t* image, size_t size, PsxExeHeader* out, char* err, size_t err_size) {
    psx_poll_skip_reset();  // other code where loops were looked at
    if (err && err_size) err[0] = 0;
    if (!image || size < 0x800) {
        set_error(err, err_size, "is %zu bytes, shorter than the 2,048-byte PS-X EXE header", image ? size : 0);
        return false;
    }
    if (std::memcmp(image, "PS-X EXE", 8) != 0) {
        set_error(err, err_size, "%s", "has no \"PS-X EXE\" signature");
        return false;
    }
    PsxExeHeader h;
    h.pc = psx_le32(image + 0x10);
    h.gp = psx_le32(image + 0x14);
    h.load = psx_le32(image + 0x18);
    h.size = psx_le32(image + 0x1C);
    const uint32_t sp_base = psx_le32(image + 0x30), sp_off = psx_le32(image + 0x34);
    // A zero base selects the default stack, whatever the offset says.
    h.sp = sp_base ? sp_base + sp_off : PSX_CONSOLE_DEFAULT_SP;
    // A 0x1800-byte file can hold a body of at most 0x1000 bytes; extra bytes after the body are
    // accepted.
    if (size_t(h.size) + 0x800 > size) {
        set_error(err, err_size, "header names a body of %u bytes but only %zu follow it", h.size, size - 0x800);
        return false;
    }
    // Dropping the segment bits makes 0x80010000 and 0xA0010000 both 0x10000.
    const uint32_t phys = h.load & 0x1FFFFFFFu;
    if (phys < 0x10000u) {
        set_error(err, err_size, "loads at 0x%08X, inside the kernel's first 64 KiB of RAM", h.load);
        return false;
    }
    if (phys >= 0x200000u) {
        set_error(err, err_size, "loads at 0x%08X, outside the 2 MiB of RAM", h.load);
        return false;
    }
    // The check above keeps this subtraction from wrapping. A load at 0x1F0000 leaves room for
    // 0x10000 bytes.
    if (h.size > 0x200000u - phys) {
        set_error(err, err_size, "body of %u bytes at 0x%08X runs past the end of RAM", h.size, h.load);
        return false;
    }
    std::memcpy(ram_at(h.load), image + 0x800, h.size);
    // The memcpy goes straight to host memory, so the changed range is reported by hand.
    dirty_ram_note_write(h.load & 0x1FFFFFFFu & g_psx_ram_mask, h.size);
    dirty_ram_note_write(PSX_CONSOLE_BOOT_RECORD & 0x1FFFFFFFu & g_psx_ram_mask, 16);
    // Four little-endian words: magic, PC, SP, GP. The CPU's own registers are not set here.
    psx_put_le32(ram_at(PSX_CONSOLE_BOOT_RECORD), PSX_CONSOLE_BOOT_MAGIC);
    psx_put_le32(ram_at(PSX_CONSOLE_BOOT_RECORD + 4), h.pc);
    psx_put_le32(ram_at(PSX_CONSOLE_BOOT_RECORD + 8), h.sp);
    psx_put_le32(ram_at(PSX_CONSOLE_BOOT_RECORD + 12), h.gp);
    if (out) *out = h;
    return true;
}
