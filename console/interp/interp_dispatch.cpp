// The dirty-RAM dispatch: a guest address without a usable translation
// runs native code when the title's text has it, else is interpreted from
// its dispatch by the block loop (interp_block_loop.cpp), inside the
// recursion guard and the sentinel rule, with the periodic pump after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp_block.h"
#include "interp_fast.h"
#include "interp_run.h"
#include "run_chain.h"
#include "poll_skip.h"
#include "psx_bios_hle.h"
#include "psx_bus_diag.h"
#include "psx_debug.h"
#include "psx_host_options.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_game_tables.h"
#include "psx_interp_probes.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"
#include "psx_kernel_bless.h"
#include "psx_precise.h"
#include "psx_vsync_query.h"
#include "psx_services.h"
#include "psx_scheduler.h"
#include "psx_overlay_native.h"
#include "psx_attach.h"

using namespace interp_detail;

// Chooses how a guest address runs: after the sentinel rule it tries the active span, the attached
// overlay code, the title's compiled text and last the block interpreter. Handled targets end in
// interp_dispatch_finish, which pumps interrupts once enough instructions have passed. A session
// seal empties the overlay table, so that step drops out until the seal ends and the held copy is
// put back.
DirtyRamState g_dirty_ram = {};
PsxOverlayNativeOps g_overlay_native = {};

namespace {
bool s_native_sealed = false;  // a match runs interpreted from its start on
PsxOverlaySessionOps s_overlay_session = {};
// The doors as the loader last attached them, given back when a seal ends.
PsxOverlayNativeOps s_native_held = {};
}  // namespace

// While sealed, only a null ops gets past the first test. The held copy is taken after a
// successful attach, so it follows the live table and an unseal restores the latest state.
bool psx_overlay_native_attach(const PsxOverlayNativeOps* ops) {
    if (ops && s_native_sealed) return false;
    if (!psx_ops_attach(g_overlay_native, ops, "overlay native code")) return false;
    s_native_held = g_overlay_native;
    return true;
}

void psx_overlay_session_attach(const PsxOverlaySessionOps* ops) {
    psx_ops_attach(s_overlay_session, ops, "overlay session seal");
}

// Returns 1 when the session is sealed, now or already, and 0 when the loader refuses. The loader
// is asked before anything changes here, so a refusal leaves the flag and the table as they were.
// stop_compiles is called on the strength of set_interpreted alone, so a session table must supply
// both.
int psx_overlay_session_seal_interpreted() {
    if (s_native_sealed) return 1;
    // The loader refuses once it has dispatched in this game session (the
    // cycle count may still hold an earlier game's until the boot resets it).
    if (s_overlay_session.set_interpreted) {
        if (!s_overlay_session.set_interpreted(1)) return 0;
        s_overlay_session.stop_compiles();
    }
    s_native_sealed = true;
    // With dispatch null, dirty_ram_dispatch skips overlay code; s_native_held still has the
    // doors.
    g_overlay_native = PsxOverlayNativeOps{};
    return 1;
}

void psx_overlay_session_end_interpreted() {
    // Without a seal the live table must not be overwritten from the held copy.
    if (!s_native_sealed) return;
    if (s_overlay_session.set_interpreted) s_overlay_session.set_interpreted(0);
    s_native_sealed = false;
    g_overlay_native = s_native_held;
}

int psx_overlay_session_interpreted_sealed() { return s_native_sealed ? 1 : 0; }
InterpSpan interp_detail::g_interp_span = {};

namespace {

// The recursion guard and its limit (-1 unread).
struct DispatchLocal {
    bool recursion_tripped;
    int32_t recursion_limit = -1;
};
DispatchLocal s_dispatch;

// Read once and cached. Unset gives 256, while "10", a negative number or plain text gives 32, so
// the stored value can't stay negative and be read again.
int32_t recursion_limit() {
    if (s_dispatch.recursion_limit < 0) {
        const char* v = psx_host_option("PSX_RECURSION_LIMIT");
        int n = (v && *v) ? std::atoi(v) : 256;
        s_dispatch.recursion_limit = n < 32 ? 32 : n;
    }
    return s_dispatch.recursion_limit;
}

inline bool is_dirty_addr(uint32_t a) { return dirty_ram_is_dirty(a & 0x1FFFFFFFu) != 0; }

}  // namespace

namespace interp_detail {

// Finish of a dispatch: pc-zero latch and the periodic pump.
void interp_dispatch_finish(CPUState* ctx, uint32_t target) {
    if (ctx->pc == 0) {
        ++g_dirty_ram.pczero_count;
        // The count rises each time, but the details are kept from the first case until the latch
        // is cleared.
        if (!g_dirty_ram.pczero_latched) {
            g_dirty_ram.pczero_latched = 1;
            g_dirty_ram.pczero_addr = target;
            g_dirty_ram.pczero_ra = ctx->r[31];
            g_dirty_ram.pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_dirty_ram.pczero_dirty_safe = g_dirty_ram.safe_resume_pc;
            g_dirty_ram.pczero_async_rfe = g_dirty_ram.async_rfe_resume_pc;
        }
    }
    uint64_t gap = g_dirty_ram_insns_run - g_interp_pump_insns;
    if (gap > g_dirty_ram.pump_max_gap_insns) g_dirty_ram.pump_max_gap_insns = gap;
    // A gap of 4095 instructions waits and 4096 pumps. The largest gap is recorded above, before
    // the pump.
    if (gap > 0xFFFu) {
        note_pump_point();
        ++g_dirty_ram.pump_count;
        uint32_t old_pc = ctx->pc;
        uint32_t saved_site = g_dirty_ram.pump_site;
        // The resume address is published just for the length of the check and is zeroed after it,
        // whereas pump_site gets its earlier value back.
        g_dirty_ram.safe_resume_pc = ctx->pc;
        g_dirty_ram.pump_site = 6;
        psx_check_interrupts(ctx);
        // A pc that was a real address and comes back as 0 is restored, so the guest continues
        // where it stood. Any other address set by the check stands, and a pc that was already 0
        // stays 0.
        if (ctx->pc == 0 && old_pc != 0) {
            ++g_dirty_ram.async_rfe_fire_count;
            ctx->pc = old_pc;
        }
        g_dirty_ram.safe_resume_pc = 0;
        g_dirty_ram.pump_site = saved_site;
    }
}

// Recursion guard and the sentinel rule shared by both dispatch forms.
// Returns true when the target was the sentinel (ctx->pc is then 0).
bool interp_dispatch_prologue(CPUState* ctx, uint32_t target) {
    // The depth may equal the limit: with 256, a depth of 257 trips. The flag is set before the
    // halt, so the guard fires once.
    if (!s_dispatch.recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
        s_dispatch.recursion_tripped = true;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see "
            "dispatch_depth + dirty_block cycle for the recursing PC)");
    }
    if (target == PSX_EXC_SENTINEL) {
        ++g_dirty_ram.sentinel_reach_dirty;
        bool in_exc = psx_get_in_exception() != 0;
        if (!in_exc) {
            ++g_dirty_ram.sentinel_reach_traps;
            g_dirty_ram.sentinel_reach_async = g_dirty_ram.async_rfe_resume_pc;
        }
        // Zeroed before the exception jump, so pc is already 0 whether control leaves there or
        // returns true to the caller.
        ctx->pc = 0;
        if (in_exc) psx_exception_longjmp();
        return true;
    }
    return false;
}

}  // namespace interp_detail

// A plausibility filter on the opcode fields, not a full decode. 0x03E00008 (jr ra) passes, and so
// does 0, which is a nop, so cleared RAM counts as decodable; 0xFFFFFFFF has opcode 0x3F and
// fails.
bool dirty_ram_word_looks_decodable(uint32_t w) {
    uint32_t op = w >> 26;
    if (op == 0) {
        uint32_t f = w & 0x3F;
        return f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x08 || f == 0x09 ||
               f == 0x0C || f == 0x0D || (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) ||
               (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
    }
    if (op == 1) {
        uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

// Returns 1 when the target was handled, with ctx->pc saying where the guest goes on, and 0 when
// nothing here can run it. Dispatches nest, so interp_active and exec_phase belong to the outer
// one: every return must call put_back first, including one added later.
uint32_t dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t ret) {
    struct Restore {
        int32_t active, phase;
    } saved = {g_dirty_ram.interp_active, g_dirty_ram.exec_phase};
    auto put_back = [&] {
        g_dirty_ram.interp_active = saved.active;
        g_dirty_ram.exec_phase = saved.phase;
    };
    g_dirty_ram.interp_active = 1;
    g_dirty_ram.exec_phase = 1;
    const PsxInterpTitleSites& sites = g_interp_title_sites;
    if (__builtin_expect(target == sites.entry || target == sites.other, 0) && sites.on)
        psx_site_note(target == sites.entry ? &g_site_dispatch_entry : &g_site_dispatch_other, (uint32_t)s_frame_count);

    if (interp_dispatch_prologue(ctx, target)) {
        interp_dispatch_finish(ctx, target);
        put_back();
        return 1;
    }

    // p drops the segment bits, and o also folds RAM mirrors. With a mask of 0x1FFFFF, 0x80212340
    // gives p 0x00212340 and o 0x00012340.
    uint32_t p = target & 0x1FFFFFFFu;
    uint32_t o = (target & 0x1F800000u) == 0 ? (p & g_psx_ram_mask) : p;

    // Starts with follow and text off, which is how the span path passes it on; the ordinary path
    // sets both before its run.
    BlockMode mode = {};
    // Inside the active span: interpret at once, no row, no following.
    if (g_interp_span.lo < g_interp_span.hi && p >= g_interp_span.lo && p < g_interp_span.hi) {
        // The span is half-open, and equal bounds, as at the start, mean there is none.
        g_unsupported_seen = 0;
        uint32_t r = interp_run_block(ctx, target, ret, mode, nullptr);
        if (r) interp_dispatch_finish(ctx, target);
        put_back();
        return r;
    }

    // A zero answer from the overlay code falls through to the ways below.
    if (__builtin_expect(g_overlay_native.dispatch != nullptr, 0) && g_overlay_native.dispatch(ctx, target, ret)) {
        interp_dispatch_finish(ctx, target);
        put_back();
        return 1;
    }

    if (psx_game_text_native_ok(target)) {
        ++g_mixed_depth;
        ls_func_enter(target, ctx);
        g_dirty_ram.exec_phase = 3;
        int r = psx_dispatch_game_compiled(ctx, target);
        // Back to 1 before r is tested, because a zero r goes on to the interpreter.
        g_dirty_ram.exec_phase = 1;
        ls_func_exit(target, ctx, (uint32_t)r);
        --g_mixed_depth;
        if (r) {
            interp_dispatch_finish(ctx, target);
            put_back();
            return 1;
        }
    }

    bool text = psx_game_address_in_text(target) != 0;
    bool dirty = is_dirty_addr(target);
    uint32_t floor = g_overlay_region_floor;
    // An address that is neither dirty nor text must first look like code. Below the floor only
    // the band from 0x10000 up to g_text_image_lo is considered: with a floor of 0x100000 and
    // g_text_image_lo at 0x20000, 0x18000 goes on to the word test, while 0x8000 and 0x30000 are
    // refused. The size test also keeps the read below inside RAM.
    if (!dirty && !text) {
        bool ram = (target & 0x1F800000u) == 0 && target < 0xC0000000u;
        if (!ram || o >= g_psx_ram_size || (o < floor && (o <= 0xFFFFu || o >= g_text_image_lo))) {
            put_back();
            return 0;
        }
        uint32_t w = psx_le32(g_psx_ram + (o & ~3u));
        if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w)) {
            put_back();
            return 0;
        }
        dirty_ram_mark_executable_range(o, 4);
    }
    if (target < 0x10000u || p >= floor || dirty) ++g_dirty_ram.window_dispatches;
    g_unsupported_seen = 0;
    // Uses the folded offset, so a mirror of the first 64 KiB is not followed either.
    mode.follow = o > 0xFFFFu;
    mode.text = text;

    PsxDirtyPcRow* row = interp_note_block_entry(ctx, target);
    uint32_t r = interp_run_block(ctx, target, ret, mode, row);
    // Nothing was handled, so the pc-zero latch and the pump are skipped.
    if (!r) {
        put_back();
        return 0;
    }
    interp_dispatch_finish(ctx, target);
    put_back();
    return 1;
}

int32_t psx_exec_phase(void) { return g_dirty_ram.exec_phase; }
int32_t dirty_ram_interp_is_active(void) { return g_dirty_ram.interp_active; }
