// Delivery of interrupts into translated and interpreted code: the poll made
// at every control transfer, the nested handler run under a host escape point,
// the handler's thread switches and the delivery state across save states.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

// The poll.
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
void psx_check_interrupts(CPUState* ctx);

// Handler exits.
int psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* ctx);
[[noreturn]] void psx_exception_longjmp();
int psx_restore_state_escape();
[[noreturn]] void deferred_exception_longjmp(int status);

// Getters.
int psx_get_in_exception();
int psx_exception_nest_depth();
uint64_t psx_exception_setjmp_epoch();
uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();
void interrupts_log_last_vblank_irqctx(const char* label);

// Diagnostic counters: entries, fast SR, fast none, total checks,
// evaluations, deliveries.
void psx_interrupt_check_path_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e, uint64_t* f);
// Checks that poll skip stood in for, each one the call's fast return (none
// pending, or pending lines masked by SR): counted as the call counts them.
void psx_interrupt_checks_skipped(uint64_t none, uint64_t masked);

extern uint64_t psx_hr_interrupt_at_calls;
extern uint64_t g_irq_deliver_count;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exception_real_epc;
extern int32_t g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern int32_t dispatch_count;  // checks outside a handler since the last vblank

// Delivery context ring (one record per delivery).
struct PsxIrqCtxRecord {
    uint64_t seq, cycle_entry;
    uint32_t frame, i_stat, i_mask, sr;
    uint32_t title_word, cdrom_dma, vblank, dma_depth;
    uint32_t candidate, epc, exit_pc, reason, same_thread, restored;
    uint32_t v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry;
    uint32_t restore_escapes, sp_entry, site_kind;
    uint64_t cycle_exit;
};
extern PsxIrqCtxRecord g_irqctx_ring[4096];
extern uint64_t g_irqctx_seq;

// Handler thread switches and delivery state across save states.
extern int32_t psx_defer_switch_pending;
void psx_note_changethread_in_handler_switch();
int psx_deferred_switch_is_pending();
void psx_irq_clear_resume_latches();
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_snapshot_host_call_begin();
void psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
uint32_t psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(uint32_t depth);
uint32_t psx_irq_resume_context_snapshot_pc();
uint32_t psx_irq_resume_context_snapshot_site();
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();

struct PsxResumeTiming {
    uint64_t cooldown_until;
    uint32_t sio_seq;
    uint64_t sio_progress_cycle;
    uint32_t defer_from;
    uint32_t defer_target;
    uint32_t defer_pending;
};
void interrupts_resume_timing_set(const PsxResumeTiming* rec);
void interrupts_resume_timing_get(PsxResumeTiming* rec);
// The timing as it was before a refused load: set, but nothing is staged for
// the resync that follows a load.
void interrupts_resume_timing_put_back(const PsxResumeTiming* rec);
void interrupts_resync_after_restore();
void psx_get_freeze_diag(uint64_t* total_checks, int32_t* dispatch_count, int32_t* in_exception, int32_t* cooldown_left,
                         uint64_t* deliveries, uint64_t* blocked_nested);
uint64_t interrupts_cosim_hash(uint64_t seed);
// Whole-run delivery counts: per line (0-10; 11 when none was pending at
// entry) the handler runs and their cycles, counted as each returns; the
// returns and their cycles; deliveries with vertical blank pending at entry.
struct PsxIrqDeliveryStats {
    uint64_t line_deliveries[12], line_cycles[12];
    uint64_t exits, exc_cycles, vblank_deliveries;
};
void psx_irq_delivery_stats(PsxIrqDeliveryStats* out);

// Handler thread switch at the end of a top-level delivery (called by the
// delivery; exposed for tests).
void psx_irq_handler_thread_switch(CPUState* ctx, uint32_t tb, uint32_t ta, uint32_t epc, const uint32_t* regs,
                                   uint32_t hi, uint32_t lo, uint32_t sr, int changethread_flag);

// Zero every delivery state (interrupts_init calls it).
void psx_irq_delivery_reset();

// State of the interpreter's dirty-RAM driver the delivery reads and saves
// around a handler. The interpreter installs it at its init; until then the
// delivery works on private zero values (no interpreter resume points).
struct PsxIrqInterpLink {
    uint32_t* safe_resume_pc;  // g_dirty_ram.safe_resume_pc
    uint32_t* resume_site_kind;  // g_dirty_ram.pump_site
    int32_t* dirty_interp_active;  // g_dirty_ram.interp_active
    int32_t* exec_phase;  // g_dirty_ram.exec_phase
    uint32_t* (*ld_delay_flush)(uint32_t* regs);  // dirty_ram_ld_delay_flush
};
void psx_irq_set_interp_link(const PsxIrqInterpLink* link);

// Title-specific addresses the delivery and the exception reports use. The
// title module supplies them at start-up; without a profile (the default) no
// netplay hold applies, no title word is recorded and the address-error report
// prints no title tables, so fixtures run on a plain console.
struct PsxIrqTitleProfile {
    const uint32_t* netplay_hold_pcs;  // last-check PCs at which a lone vblank waits under netplay
    uint32_t netplay_hold_pc_count;
    uint32_t ring_title_word;  // guest word recorded in every delivery record (0 = none)
    uint32_t adel_callback_table;  // printed by the address-error report (0 = none)
    uint32_t adel_mask_word;
};
void psx_irq_set_title_profile(const PsxIrqTitleProfile* profile);  // copied; null clears
const PsxIrqTitleProfile* psx_irq_title_profile();  // null when none
// A pending, enabled interrupt would be taken now (no side effects).
int psx_interrupt_delivery_needed(CPUState* c);
// Under a netplay match: pc is one of the title's hold PCs (low 29 bits).
bool psx_irq_netplay_hold_pc(uint32_t pc);
// Checks that left a lone vertical blank pending at a hold PC.
uint64_t psx_irq_netplay_holds();
