// The dispatcher: resolves guest addresses to what runs there and walks the
// guest's calls and returns through `pc`.
//
// Long jumps (interrupt delivery, thread switches, state loads) may unwind
// through psx_dispatch_impl: its frame holds only plain values, and the
// scheduler resets the depth and bail flag after such a jump.
#include "psx_dispatch.h"

#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_debug_traces.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_irq_delivery.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"

int32_t g_psx_dispatch_depth = 0;
uint32_t g_psx_call_unit_depth = 0;
int32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t g_psx_dispatch_iterations = 0;

namespace {

PsxDispatchInterpOps s_interp = {};

enum : uint32_t { T0 = 8 };

inline bool in_range(uint32_t v, uint32_t lo, uint32_t hi_excl) { return v - lo < hi_excl - lo; }

inline bool dirty_dispatch(CPUState* ctx, uint32_t t, uint32_t r) {
    return s_interp.dirty_ram_dispatch && s_interp.dirty_ram_dispatch(ctx, t, r) != 0;
}

// One stepped stub instruction: fetch through the cache model, then one
// instruction step of the clock naming the written register (or none).
inline void step_stub_insn(CPUState* ctx, uint32_t addr, uint32_t reg_mask) {
    if (s_interp.icache_fetch) s_interp.icache_fetch(ctx, addr);
    psx_cyc_step(ctx, reg_mask);
}

// A0/B0/C0 vector stubs in their two common shapes; 1 when emulated.
bool try_vector_stub(CPUState* ctx, uint32_t t, uint32_t p) {
    if (p != 0xA0 && p != 0xB0 && p != 0xC0) return false;
    psx_bioscall_record(p, ctx->r[9], t, ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7], ctx->r[31]);
    uint32_t w0 = ctx->read_word(p), w1 = ctx->read_word(p + 4);
    uint32_t w2 = ctx->read_word(p + 8), w3 = ctx->read_word(p + 12);
    uint32_t target;
    if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = (uint32_t)(int32_t)(int16_t)(w0 & 0xFFFFu);
        for (uint32_t i = 0; i < 3; ++i) step_stub_insn(ctx, t + 4 * i, 1u << T0);
    } else if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
        target = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
        for (uint32_t i = 0; i < 3; ++i) step_stub_insn(ctx, t + 4 * i, 1u << T0);
        step_stub_insn(ctx, t + 12, 0);
    } else {
        return false;
    }
    ctx->r[T0] = target;
    ctx->pc = target;
    return true;
}

// Index of the BIOS row for key k, or -1. Bounded by the table's own count.
int32_t bios_row(const PsxGeneratedTables* tb, uint32_t k) {
    const PsxBiosDispatchEntry* rows = tb->bios_dispatch;
    if (!rows || tb->bios_dispatch_count == 0) return -1;
    int32_t lo = 0, hi = (int32_t)tb->bios_dispatch_count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        uint32_t key = rows[mid].key;
        if (key == k) return mid;
        if (key < k) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

// Resolves and runs one target T (always handled: the last resort is the
// unknown-target path).
void resolve(CPUState* ctx, uint32_t t, uint32_t r) {
    uint32_t p = t & 0x1FFFFFFFu;
    ++g_psx_dispatch_iterations;
    fntrace_record(ctx, t);
    ctx->pc = 0;
    // Plug-ins' guest functions come before any other target.
    if (__builtin_expect(g_psx_mod_guest_functions != 0, 0) && psx_mod_dispatch_guest_function(ctx, t)) return;

    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
        ctx->pc = ctx->r[31];
        return;
    }
    if (try_vector_stub(ctx, t, p)) return;
    if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, p)) {
        ctx->pc = ctx->r[31];
        return;
    }
    if (psx_mod_enter_function(ctx, t)) return;

    const PsxGeneratedTables* tb = psx_generated_tables();
    // psx_game_address_in_text, inline on the descriptor in hand.
    bool in_text = p - tb->game_text_base < tb->game_text_size;
    bool to_dirty = false;
    if (in_text && in_range(p, tb->shell_ram_lo, tb->shell_ram_hi)) {
        bool started = fntrace_is_game_started() != 0;
        // Asked whatever the outcome: it keeps the page bookkeeping.
        int native = dirty_ram_text_native_ok(p);
        to_dirty = started || native != 0;
    } else if (in_text && dirty_ram_is_dirty(p)) {
        to_dirty = true;
    }
    if (to_dirty && dirty_dispatch(ctx, t, r)) return;

    uint32_t k;
    if ((t & 0x1F800000u) == 0) {
        k = p & g_psx_ram_mask;
        if (in_range(k, tb->shell_ram_lo, tb->shell_ram_hi)) k = k - tb->shell_ram_lo + tb->shell_rom_lo;
    } else if (in_range(p, tb->kernel_rom_lo, tb->kernel_rom_lo + (tb->kernel_ram_hi - tb->kernel_ram_lo))) {
        k = p - tb->kernel_rom_lo + tb->kernel_ram_lo;
    } else {
        k = p;
    }

    int32_t row = bios_row(tb, k);
    bool kernel_key = in_range(k, tb->kernel_ram_lo, tb->kernel_ram_hi);
    if (row >= 0 && kernel_key && !psx_kernel_bless_dispatchable(k)) row = -1;
    if (row < 0) {
        if (!dirty_dispatch(ctx, t, r)) psx_unknown_dispatch(ctx, t, k);
        return;
    }
    g_debug_current_func_addr = k;
    uint32_t expected;
    if (kernel_key) expected = k;
    else if (in_range(k, tb->shell_rom_lo, tb->shell_rom_lo + (tb->shell_ram_hi - tb->shell_ram_lo)))
        expected = (k - tb->shell_rom_lo + tb->shell_ram_lo) | 0x80000000u;
    else expected = k | 0xA0000000u;
    if ((t >> 29) != (expected >> 29))
        psx_segment_miss_record_kind(t, expected, ctx->r[31], ctx->r[29], (uint32_t)s_frame_count, 1);
    tb->bios_dispatch[row].function(ctx);
    ++g_dispatch_static_hits;
}

inline bool in_scratchpad(uint32_t sp) { return sp - 0x1F800000u <= 0x3FFu; }

}  // namespace

bool psx_dispatch_attach_interp(const PsxDispatchInterpOps* ops) {
    return psx_ops_attach(s_interp, ops, "dispatcher: interpreter");
}

void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t r) {
    const int32_t d = g_psx_dispatch_depth++;
    const uint32_t s0 = ctx->r[29];
    uint32_t t = pc;

    for (;;) {
        resolve(ctx, t, r);
        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            if (r != 0 && ctx->pc == r && ctx->r[29] == s0) {
                ++g_psx_bail_resolved;
                g_psx_call_bail = 0;
                ctx->pc = 0;
                break;  // return path
            }
            if (d != 0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            if (ctx->pc != 0) {
                t = ctx->pc;
                continue;
            }
            // nothing to continue at: fall through to the pc 0 rules
        }

        if (ctx->pc != 0) {
            if (r != 0 && ctx->pc == r) {
                uint32_t sp = ctx->r[29];
                if (sp == s0 || (in_scratchpad(sp) != in_scratchpad(s0) && ctx->r[31] == r))
                    break;  // the guest returned
            }
            t = ctx->pc;
            continue;
        }

        if (r == 0) {
            --g_psx_dispatch_depth;
            if (d == 0) psx_check_interrupts(ctx);
            return;
        }
        if (ctx->r[29] == s0 && ctx->r[31] == r) break;  // returned with pc 0 at our frame

        // The callee abandoned the call away from its frame.
        g_psx_call_bail = 1;
        ctx->pc = ctx->r[31];
        ++g_psx_bail_first;
        if (d != 0) {
            --g_psx_dispatch_depth;
            return;
        }
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        if (ctx->r[31] == 0 || ctx->r[31] == t) {
            // Nothing to continue at: continuing at 0, or at the target that
            // just gave up with this same r31, would bail again for ever.
            --g_psx_dispatch_depth;
            ctx->pc = 0;
            return;
        }
        t = ctx->r[31];
    }

    // Return path.
    --g_psx_dispatch_depth;
    if (d != 0) {
        ctx->pc = 0;
        return;
    }
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, r);
    if (ctx->pc == r) ctx->pc = 0;
}

void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }

void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_address) {
    psx_dispatch_impl(ctx, pc, return_address);
}

void psx_dispatch_reset_after_escape() {
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
}
