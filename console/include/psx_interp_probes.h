// Instruments of the boundary between interpreted and translated code, read
// by the diagnostics: the boundary probe (watched call crossings per frame
// with a trip wire), per-frame counters of two addresses the title names, the
// call/return watch ring of interpreted JALRs, the instruction-log marker,
// and the interpreter usage report with its split at the title's entry (the
// preload record). Write-mostly bookkeeping on the emulation thread; the
// JSON is produced on request, never longer than the buffer given.
#pragma once

#include <cstdint>

#include "psx_cpu.h"
#include "psx_interp.h"

// ---- site records ----------------------------------------------------------

// The two addresses the title's profile names: entries into translated code
// at `entry` and dispatches to `entry` and to `other` are counted per frame,
// and the boundary probe counts its crossings into `entry`. The title module
// supplies them at start-up; without a profile (the default) nothing is
// counted and no site record is reported, so fixtures run on a plain console.
struct PsxInterpTitleProfile {
    uint32_t entry;
    uint32_t other;
};
void psx_interp_set_title_profile(const PsxInterpTitleProfile* profile);  // copied; null clears
const PsxInterpTitleProfile* psx_interp_title_profile();  // null when none

// The profile as the dispatch tests it: a target equal to either address
// is counted when `on`.
struct PsxInterpTitleSites {
    uint32_t entry, other;
    bool on;
};
extern PsxInterpTitleSites g_interp_title_sites;

struct PsxSiteHistory {
    uint32_t frame;
    uint32_t count;
    uint64_t cycle;
};
struct PsxSiteRecord {
    PsxSiteHistory history[32];
    uint64_t history_count;
    uint32_t count;  // in the current frame
    uint32_t frame;  // current frame, 0xFFFFFFFF before the first event
    uint32_t max_per_frame;
};
// Entries into translated code at the entry address; dispatches to the entry
// and to the other address.
extern PsxSiteRecord g_site_reentry, g_site_dispatch_entry, g_site_dispatch_other;
void psx_site_note(PsxSiteRecord* rec, uint32_t frame);
void psx_site_reset(PsxSiteRecord* rec);
// One record as a JSON member named `name` (ends with a comma and a line break).
int32_t site_json(char* buf, int32_t size, const char* name, const PsxSiteRecord* rec);
// The three records, each named for its address ("reentry_interp_%08X",
// "dispatch_%08X"); 0 (nothing written) without a profile.
int32_t dirty_ram_title_sites_json(char* buf, int32_t size);

// ---- boundary probe --------------------------------------------------------

struct PsxXprobeSummary {
    uint32_t frame, crossings, entry_hits;  // entry_hits: crossings into the profile's entry
    int32_t max_depth;
    uint32_t max_stack_kb;
    uint64_t cycles;  // from the frame's first crossing to the push
};
struct PsxXprobeDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t source, target, data, sp, ra, stack_kb, i_stat, i_mask;
    uint16_t depth;
    uint8_t kind;  // 6: a native overlay call
    uint8_t side;  // 20 call, 21 return
};
enum : uint32_t { PSX_XSUM_RING = 512, PSX_XDET_RING = 16384 };
extern PsxXprobeSummary g_xsum[PSX_XSUM_RING];
extern uint64_t g_xsum_seq;
extern PsxXprobeDetail g_xdet[PSX_XDET_RING];
extern uint64_t g_xdet_seq;
extern int32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;  // 0 = off
extern int32_t g_xprobe_env_done;

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stack_kb, int32_t warmup_frames);
// Replaces the watch list (numbers in C notation separated by blanks, tabs,
// commas or semicolons; at most 32; parsing stops at the first non-number).
void dirty_ram_xprobe_watch_set(const char* text);
int32_t dirty_ram_xprobe_watch_get(int32_t index, uint32_t* out);
int32_t dirty_ram_xprobe_watch_count(void);
// Around every native overlay call: side 0 before, 1 after. A trip over the
// armed thresholds halts the emulation (psx_fatal_halt).
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, uint8_t side);
int32_t dirty_ram_xprobe_json(char* buf, int32_t size);
// Clears the probe: watch list, rings, thresholds, environment reads (tests).
void dirty_ram_xprobe_reset(void);

// ---- call/return watch -----------------------------------------------------

struct PsxCallRetRecord {
    uint64_t cycle;
    uint32_t frame, jalr_pc, target, sp, r31, r16, r19;
    uint32_t reason;  // 0 while open, then the JALR's reason
    uint32_t end_pc, end_r31, end_r29, end_r16, end_r19, end_r2;
    uint32_t call_bail, rfe_escape_pending, escape_reason, in_handler;
    uint32_t static_hits, interp_blocks, irq_deliveries;  // counters at the call, then their increase
    uint32_t trace_func;
};
extern uint32_t g_callret_lo, g_callret_hi;  // window of JALR PCs [lo, hi)
extern PsxCallRetRecord g_callret_ring[64];
extern uint64_t g_callret_seq;
inline bool callret_armed() { return g_callret_lo < g_callret_hi; }
// Opens the record of a JALR at `pc` (delay slot run) to `target`; its index.
uint32_t callret_open(CPUState* ctx, uint32_t pc, uint32_t target);
void callret_end(uint32_t index, CPUState* ctx, uint32_t reason);
// Sets the window (empty: disarmed), clears the ring and tells the block
// loop whether to note its JALRs.
void callret_watch_set(uint32_t lo, uint32_t hi);
// A JALR the flat interpretation took (its slot run, control at `target`):
// a record opened and closed at once, reason 14 (interpreted as a jump),
// when `pc` is in the window.
void callret_note_jump(CPUState* ctx, uint32_t pc, uint32_t target);

// ---- instruction log ---------------------------------------------------------

struct PsxInsnLogRecord {
    uint64_t seq;
    uint32_t pc, a, b, word;
    uint32_t fields[20];
    uint32_t frame;
    uint8_t tag;
};
extern PsxInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern int32_t g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
void dirty_ram_log_marker(uint32_t pc, uint32_t word, int32_t tag);

// ---- interpreter report ------------------------------------------------------

enum { PSX_INTERP_PLACES = 3, PSX_INTERP_COUNTERS = 5, PSX_MISS_REASONS = 10 };

// Per place (kernel, text, overlay) before the title's entry.
struct PsxInterpPreload {
    int32_t game_started;
    uint64_t frame;
    uint32_t addresses[PSX_INTERP_PLACES];
    uint64_t hits[PSX_INTERP_PLACES];
    uint64_t entries[PSX_INTERP_PLACES];
    uint64_t interp[PSX_INTERP_COUNTERS];  // blocks, instructions, aborts, guard yields, native hand-overs
    uint64_t miss_above[PSX_MISS_REASONS];  // overlay-loader misses above the kernel
    uint64_t miss_kernel[PSX_MISS_REASONS];
};
extern PsxInterpPreload s_pc_table_preload;

struct PsxInterpReport {
    int32_t guard_armed;
    uint32_t guard_lo, guard_hi;
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint64_t exact_mismatches;
    uint32_t mismatch_range, mismatch_len, mismatch_addr, mismatch_live, mismatch_image;
    uint32_t kernel_end, text_lo, text_hi;
    uint64_t interp[PSX_INTERP_COUNTERS];  // now
    const PsxDirtyPcRow* rows;
    uint32_t row_count;
    uint64_t miss_above[PSX_MISS_REASONS];  // now
    uint64_t miss_kernel[PSX_MISS_REASONS];
    PsxInterpPreload preload;
};

// Bounded append at *pos: nothing when *pos is negative; -1 when the text
// does not fit (or formatting fails). Returns *pos.
__attribute__((format(printf, 4, 5))) int32_t put(char* buf, int32_t size, int32_t* pos, const char* fmt, ...);
const char* psx_interp_miss_reason_name(uint32_t reason);
uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_entry, int32_t started);
void psx_interp_preload_counters(PsxInterpPreload* preload, const uint64_t counters[PSX_INTERP_COUNTERS],
                                 const uint64_t miss[2 * PSX_MISS_REASONS]);
void psx_interp_preload_close(PsxDirtyPcRow* rows, uint32_t row_count, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreload* preload);
// -1 (and an empty buffer) when size < 1, a pointer is null or it did not fit.
int32_t psx_interp_report_json(char* buf, int32_t size, const PsxInterpReport* report);
