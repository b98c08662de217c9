// Store guards, watched-word ring, I_MASK trace, statistics, last-store
// tracker, guest TTY, the direct memory view, the observer tables and the
// render-pass journal.
#include <cstdio>
#include <cstdlib>

#include "bus_internal.h"
#include "psx_attach.h"
#include "psx_bus_diag.h"
#include "psx_code_tracking.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_ram_journal.h"

// ---- observer switches and tables --------------------------------------------

int g_ls_mode;
int g_ls_suppress_record;
int g_ds_recording;
int g_ram_read_watch_active;
// This switch and several of its neighbours are handed out by address in
// psx_direct_memory_host_view, so code holding the view sees a change at once.
int g_parity_trace_armed;
int g_card_data_write_armed;
// One slot for each kind of observer, zeroed at start. The attach functions below each pass their
// own slot, and a name for it, to psx_ops_attach.
PsxBusObservers g_psx_bus_observers;

bool psx_bus_attach_shadow(const PsxBusShadowOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.shadow, ops, "bus shadow");
}
bool psx_bus_attach_card_watch(const PsxBusCardWatchOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.card_watch, ops, "bus card watch");
}
bool psx_bus_attach_write_trace(const PsxBusWriteTraceOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.write_trace, ops, "bus write trace");
}
bool psx_bus_attach_store_fold(const PsxBusStoreFoldOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.store_fold, ops, "bus store fold");
}
bool psx_bus_attach_read_watch(const PsxBusReadWatchOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.read_watch, ops, "bus read watch");
}
bool psx_bus_attach_mmio_trace(const PsxBusMmioTraceOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.mmio_trace, ops, "bus register trace");
}
bool psx_bus_attach_pgxp(const PsxBusPgxpOps* ops) { return psx_ops_attach(g_psx_bus_observers.pgxp, ops, "bus pgxp"); }
bool psx_bus_attach_data_shards(const PsxBusDataShardOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.data_shards, ops, "bus data shards");
}
bool psx_bus_attach_icache(const PsxBusIcacheOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.icache, ops, "bus icache");
}
bool psx_bus_attach_exception(const PsxBusExceptionOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.exception, ops, "bus exception state");
}
bool psx_bus_attach_guards(const PsxBusGuardOps* ops) {
    return psx_ops_attach(g_psx_bus_observers.guards, ops, "bus store guards");
}

// ---- title profile --------------------------------------------------------------

const PsxBusTitleProfile* g_psx_bus_title;

// The struct is copied, so the caller's own may go away, but an array it points to is not and must
// stay alive. Null turns the profile off, and the word-store guard then returns 0 at once.
void memory_set_title_profile(const PsxBusTitleProfile* profile) {
    if (profile) {
        psx_bus::g_bus.title_copy = *profile;
        g_psx_bus_title = &psx_bus::g_bus.title_copy;
    } else {
        g_psx_bus_title = nullptr;
    }
}
const PsxBusTitleProfile* memory_title_profile() { return g_psx_bus_title; }

// ---- records ------------------------------------------------------------------

PsxWatchedWordRecord g_d44_ring[32];
// Counts all records and never wraps to the ring size; the slot is this modulo 32, so record 33
// overwrites slot 1.
uint64_t g_d44_seq;
uint64_t g_psx_memory_width_stats[3][4][3];
uint64_t g_psx_direct_memory_stats[12];
int g_psx_track_last_store;
// All ones until a store is tracked, since 0 is a real RAM address.
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val;

namespace {

// The guards' and records' file state: the I_MASK write trace, the card
// guard's switch (read once) and the guest TTY (psx_guest_tty_reset).
struct GuardState {
    PsxImaskTraceRecord imask_trace[PSX_IMASK_TRACE_SLOTS];
    // The slot written next, which is also the oldest record once the ring has filled.
    int32_t imask_trace_idx;
    uint32_t imask_trace_count;
    uint32_t imask_bit7_set_count;
    uint32_t imask_bit7_clear_count;
    // -1 means the option has not been read yet; afterwards 0 or 1.
    int card_guard_switch = -1;
    uint8_t guest_tty_ring[65536];
    uint64_t guest_tty_total;
    // 256 characters and the terminator.
    char guest_tty_line[257];
    uint32_t guest_tty_line_len;
};
GuardState s_gs;

// Reads the option on the first call and keeps the answer, so a later change has no effect. Only a
// value starting with '1' turns the guard on.
bool card_guard_on() {
    if (s_gs.card_guard_switch < 0) {
        const char* e = psx_host_option("PSX_KORV_CARD_EVCB_PROTECT");
        s_gs.card_guard_switch = (e && e[0] == '1') ? 1 : 0;
    }
    return s_gs.card_guard_switch == 1;
}

// A null list counts as empty whatever its length says.
bool contains(const uint32_t* list, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; list && i < n; i++)
        if (list[i] == v) return true;
    return false;
}

}  // namespace

// Returns 1 when a title rule matches the store and 0 otherwise. It has to run before the word is
// written, since both the card rule and the watched-word record read the old contents of RAM. A
// store that matches a rule returns early and leaves no watched-word record.
int psx_bus_word_store_guard(uint32_t a, uint32_t value) {
    using namespace psx_bus;
    const PsxBusTitleProfile* t = g_psx_bus_title;
    if (!t) return 0;
    // The rules identify a store by the instruction making it, so this must already hold the
    // current store's PC.
    const uint32_t pc = g_debug_last_store_pc;
    if (a == 0 && psx_bus_game_started()) {
        if (contains(t->addr0_drop_pcs, t->addr0_drop_pc_count, pc)) return 1;
        // These PCs match only while the instruction in RAM still equals its ROM original, so
        // other code loaded at the same address is left alone.
        if (contains(t->addr0_rom_checked_pcs, t->addr0_rom_checked_pc_count, pc) && retail_bios_present() &&
            ram_word(pc - t->ram_code_base) == rom_word(pc - t->rom_code_base))
            return 1;
    }
    // The PC and value are compared first, so ordinary stores skip the option and the memory
    // reads. The bounds on a come before the reads around it: a > 3 keeps a - 4 from wrapping
    // below zero, and a + 8 must stay within the 8 MB RAM window. The four words from a - 4 to a +
    // 8 must then hold the expected class, status, spec and mode.
    if (pc == t->card_guard_pc && value == t->card_guard_value && card_guard_on() && psx_bus_game_started() &&
        retail_bios_present() && ram_word(t->card_guard_ram_word) == rom_word(t->card_guard_rom_word) && a > 3 &&
        a + 8 <= 0x7FFFFFu && ram_word(a) == t->card_guard_status && ram_word(a - 4) == t->card_guard_class &&
        ram_word(a + 8) == t->card_guard_mode &&
        contains(t->card_guard_specs, t->card_guard_spec_count, ram_word(a + 4)))
        return 1;
    if (a == t->watched_word) {
        PsxWatchedWordRecord& r = g_d44_ring[g_d44_seq % 32];
        r.sequence = g_d44_seq;
        r.value = value;
        r.old = ram_word(a);
        r.pc = pc;
        r.dma_depth = (uint32_t)g_dma_exec_depth;
        r.dma_channel = (uint32_t)g_dma_cur_ch;
        r.dma_madr = g_dma_cur_madr;
        r.dma_bcr = g_dma_cur_bcr;
        r.frame = (uint32_t)s_frame_count;
        g_d44_seq++;
    }
    return 0;
}

// Merges a partial write: bits come from the new value where lane is set and from the old mask
// elsewhere. With old 0x70D, bits 0x080 and lane 0x0FF the merge gives 0x780, which is then cut to
// the existing interrupt lines.
void interrupt_write_mask_masked(uint32_t bits, uint32_t lane, int width) {
    uint32_t old = psx_irq_mask();
    uint32_t nw = (((old ^ bits) & lane) ^ old) & PSX_IRQ_LINES_MASK;
    psx_irq_set_mask(nw);
    PsxImaskTraceRecord& r = s_gs.imask_trace[s_gs.imask_trace_idx];
    r.old = old;
    r.new_mask = nw;
    r.function = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.width = (uint8_t)width;
    // Bit 7 is traced on its edges: rewriting a bit that is already set counts as neither set nor
    // cleared. Both flags are assigned every time because the slot may hold an older record.
    r.bit7_set = (nw & 0x80) && !(old & 0x80);
    r.bit7_cleared = (old & 0x80) && !(nw & 0x80);
    r.in_exception = (uint8_t)(psx_bus_in_exception() != 0);
    if (r.bit7_set) s_gs.imask_bit7_set_count++;
    if (r.bit7_cleared) s_gs.imask_bit7_clear_count++;
    s_gs.imask_trace_count++;
    s_gs.imask_trace_idx = (s_gs.imask_trace_idx + 1) % (int32_t)PSX_IMASK_TRACE_SLOTS;
    psx_io_sio_card_handoff_on_imask(old, nw);
    // Comes after the new mask is stored, as the pending-interrupt bit in the CPU's cause register
    // depends on it.
    psx_irq_refresh_cause_ip2();
}

// Returns the live ring, not a copy. While count is below the slot number, records start at slot
// 0; after that the oldest is at next_slot.
const PsxImaskTraceRecord* memory_get_imask_trace(int32_t* next_slot, uint32_t* count) {
    if (next_slot) *next_slot = s_gs.imask_trace_idx;
    if (count) *count = s_gs.imask_trace_count;
    return s_gs.imask_trace;
}
uint32_t memory_get_imask_bit7_set_count() { return s_gs.imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return s_gs.imask_bit7_clear_count; }

// The destination needs room for 36 counters (3 x 4 x 3), and for 12 in the function below.
void psx_memory_get_width_stats(uint64_t* dst) {
    if (dst) std::memcpy(dst, g_psx_memory_width_stats, sizeof g_psx_memory_width_stats);
}
void psx_direct_memory_get_stats(uint64_t* dst) {
    if (dst) std::memcpy(dst, g_psx_direct_memory_stats, sizeof g_psx_direct_memory_stats);
}

// ---- guest TTY ---------------------------------------------------------------

namespace {
void tty_flush_line() {
    // The length never exceeds 256, so the terminator fits in the last byte.
    s_gs.guest_tty_line[s_gs.guest_tty_line_len] = 0;
    std::fprintf(stderr, "tty: %s\n", s_gs.guest_tty_line);
    s_gs.guest_tty_line_len = 0;
}
}  // namespace

void psx_guest_tty_putchar(int c) {
    uint8_t b = (uint8_t)c;
    // The ring takes each byte as it came, line ends included; only the printed line drops them.
    s_gs.guest_tty_ring[s_gs.guest_tty_total % sizeof s_gs.guest_tty_ring] = b;
    s_gs.guest_tty_total++;
    if (b == 0x0A) {
        tty_flush_line();
        return;
    }
    // A full line is flushed when the next byte arrives, not at once, so 256 characters and then a
    // newline print one line with no empty one after it.
    if (s_gs.guest_tty_line_len >= 256) tty_flush_line();
    if (b == 0x0D) return;
    s_gs.guest_tty_line[s_gs.guest_tty_line_len++] = (char)b;
}

// Copies the newest bytes, oldest first, limited by the buffer, the ring and what was written.
// After 70,000 bytes a full read starts at byte 4,464 and wraps round the ring. With a null buffer
// it only returns the count.
uint64_t psx_guest_tty_snapshot(uint8_t* buffer, uint64_t size, uint64_t* total) {
    if (total) *total = s_gs.guest_tty_total;
    uint64_t n = size;
    if (n > sizeof s_gs.guest_tty_ring) n = sizeof s_gs.guest_tty_ring;
    if (n > s_gs.guest_tty_total) n = s_gs.guest_tty_total;
    if (buffer) {
        uint64_t start = s_gs.guest_tty_total - n;
        for (uint64_t i = 0; i < n; i++) buffer[i] = s_gs.guest_tty_ring[(start + i) % sizeof s_gs.guest_tty_ring];
    }
    return n;
}

// The ring's old bytes remain, but a snapshot cannot reach them because it is limited by the
// total.
void psx_guest_tty_reset() {
    s_gs.guest_tty_total = 0;
    s_gs.guest_tty_line_len = 0;
}

// ---- direct memory view -----------------------------------------------------------

namespace {
// The view's layout is fixed for compiled shards: its flush slot stays null
// and its write tracer does nothing (no store tracer is part of this build).
void (*s_view_overlay_flush)() = nullptr;
void view_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
int* render_pass_flag() { return reinterpret_cast<int*>(&g_psx_render_pass_active); }
int* ls_replay_flag() { return reinterpret_cast<int*>(&g_ls_replay_active); }
}  // namespace

const PsxDirectMemoryView* psx_direct_memory_host_view() {
    // Filled once with addresses rather than values, so the view stays current without being
    // rebuilt. The initializers go by position and must follow the struct's field order.
    static const PsxDirectMemoryView view = {
        216,
        1,
        nullptr,
        &g_psx_ram,
        &g_psx_scratchpad,
        &g_psx_ram_mask,
        &g_psx_text_write_lo,
        &g_psx_text_write_hi,
        &g_psx_memory_sr_ptr,
        &g_parity_trace_armed,
        &g_card_data_write_armed,
        &g_host_store_depth,
        &g_dma_exec_depth,
        render_pass_flag(),
        &g_ls_mode,
        ls_replay_flag(),
        &g_ds_recording,
        &g_ram_read_watch_active,
        &g_guest_store_count,
        &g_psx_track_last_store,
        &g_guest_last_store_addr,
        &g_guest_last_store_val,
        g_psx_direct_memory_stats,
        g_psx_overlay_watch_bitmap,
        g_dirty_ram_exec_page_bitmap,
        &s_view_overlay_flush,
        &g_psx_memory_width_stats[0][0][0],
        view_trace_write_check,
    };
    return &view;
}

// ---- render-pass journal -------------------------------------------------------------

namespace psx_bus {

// Performs a store made during a render pass. -1 means it was accepted; any other result is the
// class of the refused target, and nothing has been written.
int render_pass_journal_store(const PsxRenderPassStoreCtx* ctx, uint32_t addr, uint32_t value, uint32_t width) {
    // An isolated pass reports success but changes neither memory nor devices.
    if (ctx->isolated) return -1;
    // Must precede the RAM test, which ignores the top address bits and would take 0xC0001000 for
    // RAM at 0x1000.
    if (addr >= 0xC0000000u) return 5;
    uint32_t p = addr & 0x1FFFFFFFu;
    // Accepts the low 8 MB of a segment and folds mirrors with the size mask, which needs a power
    // of two: with 2 MB, 0x80210000 becomes 0x10000.
    if ((addr & 0x1F800000u) == 0) {
        // The journal hears of the store while the old bytes are still in RAM; the dirty tracking
        // follows once the new ones are there.
        psx_ram_journal_note(addr & (ctx->ram_size - 1), width);
        store_le(ctx->ram + (addr & (ctx->ram_size - 1)), value, width);
        dirty_ram_note_write(addr & (ctx->ram_size - 1), width);
        return -1;
    }
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
        uint32_t off = p & 0x3FF;
        // Little-endian byte by byte, so a store running past the end wraps to the start of the
        // scratchpad.
        for (uint32_t i = 0; i < width; i++)
            ctx->scratchpad[(off + i) % ctx->scratchpad_len] = (uint8_t)(value >> (8 * i));
        return -1;
    }
    if (p < 0x1F801000u || p > 0x1F803FFFu) return 5;
    // Classified first, so that a refused register never sees the write.
    const int cls = render_pass_mmio_class(p, value, width);
    if (cls < 0) render_pass_io_write(p, value, width);
    return cls;
}

// Returns 1 when the read may go ahead, which outside a render pass is every read. In a pass it
// refuses the serial ports, the CD-ROM, the MDEC and the SPU.
int render_pass_mmio_read_allowed(uint32_t phys, int width) {
    static unsigned s_reported;
    if (!g_psx_render_pass_active) return 1;
    bool device = (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801800u && phys <= 0x1F801803u) ||
                  (phys >= 0x1F801820u && phys <= 0x1F801827u) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
    if (!device) return 1;
    // The pass fails; its guest code stops at the next block boundary (the
    // core's bail, which the pass's restore puts back).
    g_render_pass_device_reads++;
    g_render_pass_last_device_read = phys;
    g_render_pass_last_device_read_width = uint32_t(width);
    g_psx_call_bail = 1;
    // At most four lines are printed in the life of the process; the counters above go on
    // counting.
    if (s_reported < 4) {
        s_reported++;
        // Without a CPU pointer the report shows zeros.
        uint32_t pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
        uint32_t ra = debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0;
        std::fprintf(
            stderr, "psxmorvek: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
            phys, pc, g_debug_current_func_addr, ra, g_debug_last_store_pc);
    }
    return 0;
}

}  // namespace psx_bus

// The count is a running total, while the address and width beside it describe the latest refused
// read only.
uint64_t g_render_pass_device_reads;
uint32_t g_render_pass_last_device_read;
uint32_t g_render_pass_last_device_read_width;

// GP1 commands are decoded from bits 24-29, as the GPU itself does, so 0x44
// and 0x50 pass like 0x04 and 0x10.
int render_pass_mmio_class(uint32_t phys, uint32_t value, uint32_t size) {
    // Drops the segment bits, so cached and uncached addresses of a register class alike.
    const uint32_t p = phys & 0x1FFFFFFFu;
    // Allowed: interrupt status and mask, the GPU and ordering-table DMA channels, and DMA
    // control. This has to come before the general DMA range below, which contains the last two
    // groups and would return 3.
    if ((p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F8010A0u && p <= 0x1F8010AFu) ||
        (p >= 0x1F8010E0u && p <= 0x1F8010F7u))
        return -1;
    if (p >= 0x1F801810u && p <= 0x1F801817u) {
        // GP0 takes any command, but only as a whole word; a byte or halfword falls through to
        // class 4.
        if (size == 4 && p == 0x1F801810u) return -1;
        const uint32_t op = (value >> 24) & 0x3F;
        // The two GP1 commands let through are DMA direction and GPU information; display changes
        // and resets are refused with 4.
        if (size == 4 && p == 0x1F801814u && (op == 0x04 || op == 0x10)) return -1;
        return 4;
    }
    // The remaining classes are 0 for the SPU, 1 for the CD-ROM, 2 for the timers and 3 for the
    // other DMA channels. What is left, such as the serial ports and the MDEC, is 5.
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return 0;
    if (p >= 0x1F801800u && p <= 0x1F801803u) return 1;
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return 2;
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return 3;
    return 5;
}
