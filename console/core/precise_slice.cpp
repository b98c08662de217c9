// Precise slices (see psx_precise.h): a translated block an interrupt or the
// next event falls into is stepped in the interpreter instead, so the
// interrupt lands on its exact instruction.
#include <cstdlib>

#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_dispatch.h"
#include "psx_game_tables.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_precise.h"

int32_t g_psx_precise_slice = 0;
int32_t g_precise_mode = 0;
PsxPreciseStats g_precise_stats = {};

namespace {

constexpr uint32_t kStepLimit = 200000;
constexpr uint32_t kSiteSlice = 7;  // resume-site kind: interrupt inside a precise slice

struct SliceSettings {
    int32_t read;  // environment taken
    uint32_t margin;
    int32_t always;
};
SliceSettings s_settings = {};

void read_settings() {
    if (s_settings.read) return;
    s_settings.read = 1;
    const char* m = psx_host_option("PSX_PRECISE_MARGIN");
    long v = (m && *m) ? std::strtol(m, nullptr, 10) : 0;
    s_settings.margin = v > 0 ? (v > 0x7FFFFFFFL ? 0x7FFFFFFFu : (uint32_t)v) : 0;
    const char* a = psx_host_option("PSX_PRECISE_ALWAYS");
    s_settings.always = (a && a[0] == '1') ? 1 : 0;
}

bool deliverable(const CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    const uint32_t pending = psx_irq_stat() & psx_irq_mask();
    if (pending == 0 && soft == 0) return false;
    if (psx_get_in_exception() || !(sr & 1u)) return false;
    return (sr & 0x400u) || soft;
}

// The interrupt taken before the instruction at *pc, with the slice's PC as
// the resume point; a handler that leaves pc 0 keeps *pc. False when a gate
// of the check held it back: then nothing was taken, and the slice steps on
// (stopping here would re-enter the same block at the same cycle for ever).
bool deliver_at(CPUState* ctx, uint32_t* pc) {
    const uint64_t deliveries0 = g_irq_deliver_count;
    const uint32_t saved_pc = g_dirty_ram.safe_resume_pc, saved_site = g_dirty_ram.pump_site;
    g_dirty_ram.safe_resume_pc = *pc;
    g_dirty_ram.pump_site = kSiteSlice;
    ctx->pc = *pc;
    psx_check_interrupts(ctx);
    g_dirty_ram.safe_resume_pc = saved_pc;
    g_dirty_ram.pump_site = saved_site;
    const bool delivered = g_irq_deliver_count != deliveries0;
    if (delivered) ++g_precise_stats.deliveries;
    if (ctx->pc != 0) *pc = ctx->pc;
    else if (delivered) ++g_precise_stats.async_returns;
    return delivered;
}

// Compiled code can take over at pc.
bool dispatchable(uint32_t pc) {
    return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc & 0x1FFFFFFFu) || psx_game_is_function_entry(pc);
}

void run_slice(CPUState* ctx, uint32_t a) {
    const int32_t precise0 = g_precise_mode, active0 = g_dirty_ram.interp_active, phase0 = g_dirty_ram.exec_phase;
    g_precise_mode = 1;
    g_dirty_ram.interp_active = 1;
    g_dirty_ram.exec_phase = 1;
    // The block's function defers its charges to its end; stepped here they
    // must reach the clock instruction by instruction, or no event would
    // fire inside the slice.
    psx_cyc_batch_flush();
    const int32_t defer0 = g_psx_cyc_bb_defer;
    g_psx_cyc_bb_defer = 0;
    ++g_precise_stats.slices;
    uint32_t pc = a;
    ctx->pc = a;
    g_unsupported_seen = 0;  // what an earlier run left is not this slice's
    bool taken = false;
    uint32_t reason = 4;
    for (uint32_t steps = 0;;) {
        bool transferred = false;
        if (!taken && deliverable(ctx) && deliver_at(ctx, &pc)) {
            taken = true;
        } else {
            const uint32_t w = fetch_word(pc);
            uint32_t next = pc + 4;
            ctx->pc = 0;
            transferred = exec_one_fetched(ctx, pc, w, &next) != 0;
            ++g_dirty_ram_insns_run;
            ++g_precise_stats.steps;
            if (g_unsupported_seen) {
                // The dispatcher meets the instruction again and reports it.
                reason = 2;
                break;
            }
            pc = transferred ? ctx->pc : next;
            if (!taken && deliverable(ctx)) taken = deliver_at(ctx, &pc);
            ctx->pc = pc;
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
        }
        if ((transferred || taken) && dispatchable(pc)) {
            reason = 1;
            break;
        }
        if (++steps >= kStepLimit) break;
    }
    ctx->pc = pc;
    g_psx_cyc_bb_defer = defer0;
    ++g_precise_stats.exits[reason];
    g_precise_mode = precise0;
    g_dirty_ram.interp_active = active0;
    g_dirty_ram.exec_phase = phase0;
}

}  // namespace

int32_t psx_precise_slice_init_from_env(void) {
    const char* v = psx_host_option("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (v && v[0] == '1') ? 1 : 0;
    return g_psx_precise_slice;
}

int psx_slice_block_impl(CPUState* ctx, uint32_t block, uint32_t insn_count, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    read_settings();
    const uint32_t t = cycles_to_next_event();
    const uint32_t need = insn_count > 0xFFFFFFFFu - s_settings.margin ? 0xFFFFFFFFu : insn_count + s_settings.margin;
    if (!(deliverable(ctx) || s_settings.always || need >= t || force)) return 0;
    run_slice(ctx, block);
    return 1;
}

void psx_precise_reset_after_escape(void) {
    g_precise_mode = 0;
    ls_func_abandon();
}

void psx_precise_slice_reset_for_tests(void) {
    s_settings = {};
    g_precise_stats = {};
    g_precise_mode = 0;
}
