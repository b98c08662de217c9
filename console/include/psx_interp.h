// The guest interpreter: instruction core, load-delay emulation, cycle-timed
// loads, the instruction-cache model, the dirty-RAM block driver with its
// span runner, the call bridge between interpreted and native code, and the
// interpreter BIOS back end that runs a user's BIOS ROM entirely interpreted.
#pragma once

#include <cstdint>

#include "psx_code_tracking.h"
#include "psx_cpu.h"

// ---------------------------------------------------------------------------
// Instruction core
// ---------------------------------------------------------------------------

// Executes one already-fetched instruction. 0: continue at *next. 1: stop
// stepping; ctx->pc holds the pending target (0 after an abort or when the
// guest jumped to 0).
uint32_t exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next);
// Runs the instruction after a branch or jump whose destination is `target`.
// 1 when ctx->pc already holds where to go: the slot faulted (the vector), or
// it held a transfer of its own, run as the pipeline does (its target).
int exec_delay_slot(CPUState* ctx, uint32_t slot_pc, uint32_t target);
// Instruction word at a guest address, read straight from RAM or BIOS ROM.
// Anything else reads as 0xFFFFFFFF (never outside guest memory).
uint32_t fetch_word(uint32_t addr);
// 1 when `addr` is a place instructions can be fetched from (RAM or ROM).
int interp_pc_fetchable(uint32_t addr);

extern int32_t g_unsupported_seen;
extern const char* g_unsupported_reason;
extern uint32_t g_unsupported_insn;
extern uint32_t g_unsupported_pc;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_insns_run;
// The executed-word and dispatch bitmaps (g_dirty_ram_exec_pc_bitmap,
// g_dirty_ram_exec_page_bitmap, g_dirty_ram_dispatch_*) belong to code-change
// tracking (psx_code_tracking.h), which clears them when a page is written.

// What the block loop must look at before it follows a transfer: one bit a
// watcher, raised and lowered by that watcher's own setter, so the loop tests
// one word while none is on.
enum : uint32_t {
    INTERP_WATCH_OVERRIDES = 1u,  // g_psx_func_override_hook: calls end the block
    INTERP_WATCH_BIOS_HLE = 2u,  // g_psx_bios_hle_hook: BIOS entries end the block
    INTERP_WATCH_CALLS = 4u,  // g_fntrace_calls_armed: calls end the block
    INTERP_WATCH_LATCH = 8u,  // g_fntrace_latch_armed: every transfer is noted
    INTERP_WATCH_VSYNC = 16u,  // g_psx_vsync_query_func: its calls end the block
    INTERP_WATCH_CALLRET = 32u,  // the call/return watch's window: flat JALRs are noted
    INTERP_WATCH_INSNS = 64u,  // the instruction watch: a plain block ends at its next call
    INTERP_WATCH_MOD_CALLS = 128u,  // mod guest functions, entry hooks, replacements: calls end the block
};
extern uint32_t g_interp_transfer_watch;
void interp_transfer_watch(uint32_t bits, bool on);

// Guest exception codes raised by the interpreter.
enum : uint32_t {
    PSX_EXC_ADEL = 4,  // address error on load or fetch
    PSX_EXC_ADES = 5,  // address error on store
    PSX_EXC_IBE = 6,  // bus error on instruction fetch
    PSX_EXC_SYSCALL = 8,
    PSX_EXC_BP = 9,  // BREAK
    PSX_EXC_RI = 10,  // reserved instruction
    PSX_EXC_CPU = 11,  // coprocessor unusable
    PSX_EXC_OV = 12,  // arithmetic overflow
};
// Flat mode: every address is interpreted and calls are followed as jumps
// (what the interpreter back end uses). Returns the previous setting.
int32_t interp_set_flat(int32_t on);
// Flat-mode execution path: 1 (the default) runs the fast block loop, 0 the
// plain instruction step it must agree with bit for bit (kept for the
// differential test and the benchmark). Returns the previous setting.
int32_t interp_set_block_path(int32_t on);
// Raised (counted) by anything that needs every instruction to take the plain
// step even on the block path, such as a per-instruction hook; lowered again
// when it is gone. The block path reads it after every out-of-line call, and
// its pre-decoded runs (which end after each such call) only start while it
// is 0, so a hook raised from out-of-line code takes effect at the next
// instruction. A per-site hook (one load, one store) adds its own test to
// fast_conditions() instead.
extern int32_t g_interp_step_only;

// COP0 data write breakpoints: 1 while DCIC arms them (the plain step's
// stores then check BDA/BDAM). Whatever changes DCIC or SR other than the
// guest's MTC0 (a reset, a state load) calls psx_cop0_sync after; it also
// tells the bus about SR's cache isolation.
extern int32_t g_psx_cop0_write_break_armed;
void psx_cop0_sync(const CPUState* ctx);

// Site hooks: guest-code patches keyed by address (draw-distance clamps and
// mod immediates, psx_mod_sites.h; widescreen sites, psx_widescreen.h). Each
// kind reports here whether it has anything to apply; while any does, the
// block driver runs its blocks on the sited step (looked at once per block,
// so a change takes effect from the next block) and exec_one_fetched asks
// too. With no kind live the instruction step carries no test. They are
// switched only by host code between blocks (start-up, plug-in activation),
// never from inside one, so fast_conditions() needs no test of them. The
// instruction watch is the one switched from a debug request: it raises
// INTERP_WATCH_INSNS, so a plain block ends at its next call.
enum : uint32_t {
    PSX_INTERP_SITES_CLAMP = 1u,
    PSX_INTERP_SITES_IMMEDIATE = 2u,
    PSX_INTERP_SITES_WIDESCREEN = 4u,
    PSX_INTERP_SITES_STORE = 8u,  // guest stores whose value the program supplies
    PSX_INTERP_SITES_WATCH = 16u,  // the instruction watch below
    PSX_INTERP_SITES_MOD = 32u,  // mod instruction and memory-address hooks (psx_mod_hooks.h)
};
extern uint32_t g_interp_site_hooks;
void interp_set_site_hooks(uint32_t kind, uint32_t live);
// Where a kind's sites stand (guest PCs, any segment): the sited step asks
// the hooks only on 4 KiB pages holding a site of some kind. `anywhere`
// marks every page (sites recognised from the code itself).
void interp_set_site_pages(uint32_t kind, const uint32_t* pcs, uint32_t count, uint32_t anywhere);
// 1 when the page of `pc` holds a site of some kind: one bit a 4 KiB page of
// the 8 MiB RAM window, and one flag for every PC outside it. Inline, as
// the block path asks it at every page it enters.
struct InterpSitePageBits {
    uint32_t pages[64];
    uint32_t any_outside;
};
extern InterpSitePageBits g_interp_site_page_bits;
inline int interp_sites_on_page(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= 0x800000u) return g_interp_site_page_bits.any_outside != 0;
    return (g_interp_site_page_bits.pages[p >> 17] >> ((p >> 12) & 31u)) & 1u;
}
// Store sites: at a store-site PC the sited step stores what `value` answers
// for the guest's address and value (SB, SH and SW; a title option restored
// from its file replaces the title's initial value this way). Attached by
// the program that places the sites; null detaches.
struct PsxInterpStoreSiteOps {
    uint32_t (*value)(uint32_t pc, uint32_t address, uint32_t value);
};
bool interp_attach_store_sites(const PsxInterpStoreSiteOps* ops);
// Instruction watch: while attached, every interpreted instruction at a PC in
// [lo, hi) (any segment; every PC with `anywhere`) takes the sited step, which
// hands it to `before` with the registers as the instruction finds them and,
// when it completed without an exception, to `after` with its results in (a
// load's value too, before its delay hides it from the next instruction).
// Whole pages are watched: the hooks compare the PC themselves. Host code
// attaches it; a hook may detach it (the rest of the block stays sited).
// Null detaches.
struct PsxInterpInsnWatchOps {
    void (*before)(const CPUState* ctx, uint32_t pc, uint32_t w);
    void (*after)(const CPUState* ctx, uint32_t pc, uint32_t w);
};
bool interp_attach_insn_watch(const PsxInterpInsnWatchOps* ops, uint32_t lo, uint32_t hi, uint32_t anywhere);

// Guest exception entry at instruction `pc`: EPC, BD, SR push, Cause code,
// BadVaddr for address errors, vector into ctx->pc.
void interp_raise_exception(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t badvaddr);
extern uint64_t g_interp_exceptions[32];  // raised per exception code

// ---------------------------------------------------------------------------
// Load-delay emulation (value side)
// ---------------------------------------------------------------------------

// Seven fields, in this order, as exchanged with save states.
struct PsxLoadDelayRecord {
    uint32_t reg;
    uint32_t value;
    uint32_t age;
    uint32_t armed;
    uint32_t old_value;
    uint32_t next_pc;
    uint32_t seq;
};

void ld_delay_land(uint32_t* regs);
uint32_t* dirty_ram_ld_delay_flush(uint32_t* regs);
void dirty_ram_ld_delay_stage(uint32_t* regs, uint32_t reg, uint32_t value, uint32_t next_pc);
uint64_t dirty_ram_ld_delay_begin(uint32_t* regs, uint32_t pc, uint32_t w);
uint32_t* dirty_ram_ld_delay_end(uint32_t* regs, uint64_t token, uint32_t w);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(PsxLoadDelayRecord* out);
// Both restores refuse (return 0, state unchanged) a record whose register,
// age or armed flag is out of range; 1 when taken.
int dirty_ram_ld_delay_restore(const PsxLoadDelayRecord* rec);
int dirty_ram_ld_delay_restore_from_state(const PsxLoadDelayRecord* rec);
int dirty_ram_ld_delay_armed(void);

// ---------------------------------------------------------------------------
// Cycle-timed loads and wait states
// ---------------------------------------------------------------------------

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint16_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint8_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
// A word or halfword load as the interpreter's own load instructions take
// it: an aligned RAM address with nothing watching reads RAM directly after
// its timing, anything else goes the timed bus way above.
uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint16_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
// The timing of a word load without its read. A device register answers at
// the end of its wait states: the returned cycles belong after the caller's
// read (psx_cyc_charge them then).
uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
int psx_load_delay_enabled(void);
// Load kinds for the wait table.
enum : uint32_t { PSX_LOAD_WORD = 0, PSX_LOAD_HALF = 1, PSX_LOAD_BYTE = 2, PSX_LOAD_LWC2 = 3 };
// Wait states of one load (guest cycles) by address and kind.
uint32_t psx_load_wait_cycles(uint32_t addr, uint32_t kind);
// 0 byte, 1 half, 2 word/LWC2 loads that took the direct RAM path.
extern uint64_t psx_hr_runtime_fast_loads[4];
// Stores the block path did itself, past the bus's entry (plain RAM, see
// psx_bus_plain_store.h).
extern uint64_t psx_hr_runtime_inline_stores;
// Instructions the block path ran from its pre-decoded runs.
extern uint64_t psx_hr_runtime_run_insns;
// GTE moves and commands done inside those runs.
extern uint64_t psx_hr_runtime_run_gte;
// Entries of a cached run that compared its words with memory (the rest were
// vouched for by their page's write generation or ran just before).
extern uint64_t psx_hr_runtime_run_compares;
extern int32_t g_psx_load_delay;

// ---------------------------------------------------------------------------
// Instruction-cache model
// ---------------------------------------------------------------------------

extern uint32_t g_psx_icache_tv[1024];
// Tag generations: whoever saw tags match at one value knows they still do
// while it stands. One per stretch of 64 tags (16 lines), raised by every
// change there (a refill, an isolated store), and a last one raised by every
// change anywhere; a reset, shadow swap or restore raises them all. Each
// starts at 1.
constexpr unsigned PSX_ICACHE_GEN_STRETCHES = 16;
extern uint64_t g_psx_icache_gen[PSX_ICACHE_GEN_STRETCHES + 1];
inline void psx_icache_tags_changed(void) {
    for (uint64_t& g : g_psx_icache_gen) ++g;
}
// The line whose first tag is tags[first] changed.
inline void psx_icache_line_changed(uint32_t first) {
    ++g_psx_icache_gen[first >> 6];
    ++g_psx_icache_gen[PSX_ICACHE_GEN_STRETCHES];
}
// -1 not decided yet, 0 model off, 1 model on.
extern int32_t g_psx_icache_active;
void psx_icache_reset(void);
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t addr);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
int32_t psx_icache_shadow_record_begin(void);
int32_t psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
int32_t psx_icache_enabled(void);

// ---------------------------------------------------------------------------
// Dirty-RAM dispatch, block driver and span runner
// ---------------------------------------------------------------------------

struct PsxDirtyPcRow {
    uint32_t pc;  // physical; 0 = free
    uint64_t hits;
    uint64_t insns;
    uint64_t entries;
    uint32_t unit_crc;
    uint8_t unit_valid;
    uint32_t last_caller_ra;
};
enum : uint32_t { PSX_DIRTY_PC_ROWS = 262144 };

struct PsxSpanFailure {
    uint32_t reason;  // 1 pc 0, 2 left span, 3 bail, 4 budget, 5 not handled, 6 bad args, 7 came back elsewhere
    uint32_t pc;
    uint32_t start;
    uint32_t end;
    uint32_t ra;
    uint32_t extra;
    uint64_t insns;
};

// The dirty-RAM dispatch's state: what it is doing now, the interrupt
// resume points it hands the delivery code, and its counters and last-abort
// record for the diagnostics.
struct DirtyRamState {
    int32_t interp_active;  // a dispatch is interpreting
    int32_t exec_phase;  // 0 none, 1 interpreting, 3 native from a bridge, 4 GPU commands
    uint32_t chain_target;  // where the last block left off (its successor)
    uint32_t safe_resume_pc;  // resume PC offered to an interrupt taken now
    uint32_t pump_site;  // kind of the pump that offered it
    uint32_t async_rfe_resume_pc;

    uint64_t blocks_run, native_handoffs, guard_yields;
    uint64_t window_dispatches, pump_count, pump_max_gap_insns;
    uint64_t async_rfe_fire_count, unsupported_midblock;
    uint64_t sentinel_reach_dirty, sentinel_reach_traps;
    uint32_t sentinel_reach_async;

    // First dispatch that ended with pc 0, latched.
    uint64_t pczero_count;
    uint32_t pczero_addr, pczero_ra, pczero_in_exc, pczero_dirty_safe, pczero_async_rfe, pczero_latched;

    // The last instruction a block could not run.
    const char* last_unsupported_reason;
    uint32_t last_unsupported_insn, last_unsupported_pc;
    uint64_t last_unsupported_insns;
    uint32_t last_unsupported_entry, last_unsupported_entry_sp, last_unsupported_entry_ra;

    PsxDirtyPcRow pc_table[PSX_DIRTY_PC_ROWS];  // entered-PC statistics
};
extern DirtyRamState g_dirty_ram;

uint32_t dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t ret);
uint32_t dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(PsxSpanFailure* out);
uint32_t dirty_ram_pump_boundary(CPUState* ctx, uint32_t pc, uint32_t kind);
bool dirty_ram_word_looks_decodable(uint32_t word);
void dirty_ram_pc_table_game_load(void);
int32_t psx_exec_phase(void);
int32_t dirty_ram_interp_is_active(void);
uint64_t dirty_ram_irq_ambient_resync_after_restore(void);
// Row of the entered-PC table for a physical address, or null.
const PsxDirtyPcRow* dirty_ram_pc_table_find(uint32_t phys);

// ---------------------------------------------------------------------------
// Call bridge
// ---------------------------------------------------------------------------

extern int32_t g_mixed_depth;
extern uint32_t g_nl_exit_code;  // 11 bail, 12 pending target, 13 returned
uint32_t interp_enter_compiled(CPUState* ctx, uint32_t target);
uint32_t dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next);
uint32_t psx_call_contract(CPUState* ctx, uint32_t ret, uint32_t sp);
// Records the host stack base of the emulation thread for the stack guard.
void interp_note_host_stack_base(void);
// The recorded base (0: none), and setting it back: a host fiber switch keeps
// the base of the stack it leaves and puts it back when that stack runs again.
uintptr_t interp_host_stack_base(void);
void interp_set_host_stack_base(uintptr_t base);

// ---------------------------------------------------------------------------
// Interpreter BIOS back end
// ---------------------------------------------------------------------------

// Runs guest code from pc, every address interpreted (RAM and ROM), until
// nothing is left to run.
void interp_bios_dispatch(CPUState* ctx, uint32_t pc);
// Runs guest code from pc as a subroutine returning to `ret`.
void interp_bios_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret);
// Installs the interpreter into the dispatcher (dirty-RAM dispatch, vector
// stub fetch timing) and the clock's restore hook. Idempotent.
void interp_install(void);
struct PsxBiosBackend;
PsxBiosBackend* interp_bios_backend(void);
// Fills the image descriptor from the loaded ROM, registers and activates the
// interpreter back end. 1 on success, 0 with a message in *err otherwise.
int interp_bios_backend_activate(const char** err);
// The player's image's anchors for boot skip (the shell entry, physical) and
// BIOS call emulation (where event handlers return to), taken into the image
// descriptor at the next activation; 0 = the image has none (the default).
void interp_bios_backend_set_anchors(uint32_t shell_entry_phys, uint32_t deliver_event_ret);
