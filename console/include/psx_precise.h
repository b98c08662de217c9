// Precise slices and the lockstep shadow.
//
// Precise slices: translated code charges cycles and polls per block, so an
// interrupt due inside a block is taken a few instructions late. With slices
// on, every translated title block first asks psx_slice_block_impl whether an
// interrupt is deliverable now or the next event falls inside the block; if
// so the block is stepped in the interpreter, which delivers the interrupt on
// its exact instruction, and compiled code resumes at the next function
// entry, at the first address outside compiled text, or at dirty code.
//
// Lockstep shadow: the bus records every load and store of one run of guest
// code with the values seen, and a replay of the same code is fed the
// recorded load values while every store is compared (the first divergence
// is kept). The block and function checks of the debug server sit on the same
// trace; in this program they arm and count only.
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_cpu.h"

// ---- precise slices --------------------------------------------------------

extern int32_t g_psx_precise_slice;  // slices on (translated blocks test it)
extern int32_t g_precise_mode;  // a slice runs (idle skip and the VSync fast path stand aside)

// Reads PSX_PRECISE_SLICE (on when it starts with "1"); start-up calls it once.
int32_t psx_precise_slice_init_from_env(void);
// At the head of a translated title block of `insn_count` instructions at
// `block`. 0: run the block natively. 1: the block (and what followed) was
// interpreted and ctx->pc holds where to continue. `force` non-zero always
// slices.
int psx_slice_block_impl(CPUState* ctx, uint32_t block, uint32_t insn_count, int force);

// Slice statistics.
struct PsxPreciseStats {
    uint64_t slices;  // slices run
    uint64_t steps;  // instructions stepped in them
    uint64_t deliveries;  // interrupts delivered inside a slice
    uint64_t async_returns;  // handlers that left pc 0
    uint64_t exits[5];  // by reason: 1 dispatchable, 2 unsupported, 3 call bail, 4 step limit
};
extern PsxPreciseStats g_precise_stats;
// Forgets the environment reads (tests).
void psx_precise_slice_reset_for_tests(void);
// After a long jump to the scheduler: a slice or a function check whose host
// frames were abandoned (a handler that switched threads) is over.
void psx_precise_reset_after_escape(void);

// ---- lockstep shadow -------------------------------------------------------

// g_ls_mode (0 off, 1 record, 2 replay) and g_ls_suppress_record come with
// the bus (psx_bus_hooks.h), g_ls_replay_active with the clock.
enum : int32_t { PSX_LS_TRACE_MAX = 65536 };

struct PsxLsEntry {
    uint8_t kind;  // 0 load, 1 store
    uint8_t width;  // bytes: 1, 2 or 4
    uint32_t addr;
    uint32_t value;
};

int32_t ls_shadow_record_begin(void);
int32_t ls_shadow_record_end(int32_t* trace_len, int32_t* saw_exception);
void ls_shadow_record_unreplayable(void);
int32_t ls_shadow_replay_begin(void);
int32_t ls_shadow_replay_end(int32_t* consumed, int32_t* kind, int32_t* pc, int32_t* addr, int32_t* expected,
                             int32_t* actual);
void ls_shadow_abort(void);
uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value);
void ls_suppress_begin(void);
void ls_suppress_end(void);
void ls_note_exception_entry(void);
// The PC a comparing replay attributes a divergence to.
void ls_note_pc(uint32_t pc);
// The recorded trace (tests and diagnostics).
int32_t ls_trace_length(void);
const PsxLsEntry* ls_trace_entry(int32_t index);

// Debug checks (block check, function check within a frame window). Bit 2
// (value 4) of the debug block-interest bits is set while one is armed.
extern uint32_t g_psx_debug_block_interest;
void ls_set_window(int32_t first, int32_t last);
void ls_func_set_window(int32_t first, int32_t last);
void ls_set_record_only(int32_t on);
void ls_func_set_record_only(int32_t on);
void ls_func_enter(uint32_t target, CPUState* ctx);
void ls_func_exit(uint32_t target, CPUState* ctx, uint32_t result);
// Drops a function check whose call never returned (its host frames are gone).
void ls_func_abandon(void);
int32_t ls_get_diverge_json(char* buf, size_t size);
int32_t ls_get_func_json(char* buf, size_t size);

struct PsxLsFuncCounters {
    uint64_t segments, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
};
void ls_func_counters(PsxLsFuncCounters* out);
// Clears the shadow and both checks (tests).
void ls_reset_for_tests(void);
