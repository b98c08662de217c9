// The interpreter's instruction step: one R3000A instruction on CPUState, with
// load-delay emulation, instruction-cache and cycle accounting, the call
// bridge for JAL/JALR and the guest exceptions of the instruction set.
#include <cstdio>

#include "interp_exec.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_gte.h"
#include "psx_irq_delivery.h"

using namespace interp_detail;

int32_t g_unsupported_seen = 0;
const char* g_unsupported_reason = nullptr;
uint32_t g_unsupported_insn = 0;
uint32_t g_unsupported_pc = 0;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_interp_exceptions[32] = {};

namespace interp_detail {
int32_t s_in_delay_slot = 0;
uint32_t s_exc_seq = 0;
int32_t s_flat_mode = 0;
}  // namespace interp_detail

namespace interp_detail {

void interp_abort(const char* reason, uint32_t w, uint32_t pc) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_reason = reason;
    g_unsupported_insn = w;
    g_unsupported_pc = pc;
}

}  // namespace interp_detail

void interp_raise_exception(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t badvaddr) {
    uint32_t cause = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31u) << 2);
    uint32_t epc = pc;
    if (s_in_delay_slot) {
        // The exception belongs to the branch: EPC names it and BD is set, so
        // the handler's return re-runs the branch and its slot.
        epc = pc - 4;
        cause |= 0x80000000u;
    }
    if (code == PSX_EXC_ADEL || code == PSX_EXC_ADES) ctx->cop0[8] = badvaddr;
    ctx->cop0[PSX_COP0_EPC] = epc;
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->cop0[PSX_COP0_CAUSE] = cause;
    ctx->pc = (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u;
    ++g_interp_exceptions[code & 31u];
    ++s_exc_seq;
}

int32_t interp_set_flat(int32_t on) {
    int32_t old = s_flat_mode;
    s_flat_mode = on ? 1 : 0;
    return old;
}

int32_t g_interp_step_only = 0;

namespace interp_detail {
int32_t s_block_path = 1;
}  // namespace interp_detail

int32_t interp_set_block_path(int32_t on) {
    int32_t old = s_block_path;
    s_block_path = on ? 1 : 0;
    return old;
}

int interp_pc_fetchable(uint32_t addr) { return fetch_page(addr) != nullptr; }

uint32_t fetch_word(uint32_t addr) {
    const uint8_t* page = fetch_page(addr);
    if (!page) return 0xFFFFFFFFu;
    return load_le32(page + (addr & 0xFFCu));
}

void exec_delay_slot(CPUState* ctx, uint32_t slot) {
    if (__builtin_expect(!interp_pc_fetchable(slot), 0)) {
        interp_abort("fetch outside guest memory", 0, slot);
        return;
    }
    uint32_t w = fetch_word(slot);
    if (__builtin_expect(is_control_transfer(w), 0)) {
        interp_abort("control-transfer in delay slot", w, slot);
        return;
    }
    int32_t saved = s_in_delay_slot;
    s_in_delay_slot = 1;
    s_ld.in_delay_slot = 1;
    uint32_t scratch;
    exec_one_fetched(ctx, slot, w, &scratch);
    ++g_dirty_ram_insns_run;
    s_in_delay_slot = saved;
}

uint32_t exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next) {
    return interp_exec(ctx, pc, w, next);
}

// The stepping and breakpoint interface is empty in this program.
void interp_init(void) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, uint32_t*, uint32_t*) { return 0; }
