// Pre-decoded runs for the block path: the instructions up to a transfer and
// its delay slot (or an out-of-line one), decoded once and cached per guest
// address. A run is compared with the words in memory each time it is
// entered, so any writer (a store, DMA, a restore) invalidates it; it ends
// after the first instruction that calls out of line (a store only when it
// takes the bus or writes into the run), so the code it covers cannot change
// while it runs. Each instruction does what interp_exec<true> does, in
// the same order; what goes is the decode, the fetch, the block loop's
// bookkeeping and, for a whole run whose words all hit the icache, the
// per-instruction load timing: the run's timing from its start state is
// worked out once (with the clock's own functions) and charged at its end,
// or up to the step that needs it exact (a fault, an out-of-line call).
// Nothing reads that state in between, so the guest sees the same thing on
// the same cycle.
//
// The parts, each including the one before: interp_run_cache.h (records,
// decode, cache), interp_run_timing.h (deferred timing), interp_run_alu.h
// (in-line steps, transfers, precision hooks), interp_run_step.h
// (run_step), interp_run_plain.h (plain and quick steps) and
// interp_run_block.h (the block path's step, summaries, running a run).
#pragma once

#include "interp_run_block.h"
