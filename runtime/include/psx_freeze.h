// The freeze heartbeat and freeze dumps. A thread wakes every 100 ms,
// samples the emulation's progress (as the emulation thread publishes it once
// a frame), rewrites psx_freeze_heartbeat.json in the working folder, and
// when the last two seconds look wedged writes psx_freeze_dump_*.json with
// what the diagnostics recorded, under a budget; PSX_DUMP_AT_FRAME=N asks for
// one dump at frame N. Every file is written whole and renamed into place.
#pragma once

#include <cstdint>

enum FreezeWedgeKind : uint32_t {
    WEDGE_NONE = 0,
    WEDGE_HARD_FREEZE = 1,
    WEDGE_REENTRY_STORM = 2,
    WEDGE_SLOW_FRAMES = 3,
    WEDGE_FATAL = 4,
    WEDGE_SPIN_FREEZE = 5,
    WEDGE_REQUESTED = 6,
};
const char* freeze_wedge_kind_name(uint32_t kind);

// What the classifier sees of one sample.
struct WedgeWindowRecord {
    uint64_t frame, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc;
};
// The kind of the window (oldest first): no frames hard freeze, more than
// 20,000 re-entries a frame a storm, fewer than 10 frames slow, one pinned
// function a spin (unless 9 or more distinct functions ran, or the MDEC was
// active: mdec_recent(frames + 1)).
uint32_t freeze_wedge_classify(const WedgeWindowRecord* r, int n, int diversity, bool (*mdec_recent)(uint32_t));
// Distinct guest functions of the profile samples first..end-1 (from `oldest`
// on; samples not found or taken in an exception skipped): 9 as soon as a
// ninth is seen, -1 when no sample was usable.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest,
                               int (*sample)(uint64_t index, uint32_t* fn, int* in_exc));

// The automatic-dump budget: one dump per class (hard freeze; the others),
// refilled once per class after 600 healthy ticks; one per episode unless it
// escalates to a hard freeze.
struct FreezeDumpPolicy {
    uint32_t automatic_dumps, failed_dumps, suppressed_events, quiet_ticks, episode_kind, pending_slot,
        fail_count_other, fail_count_hard, slot_used_other, slot_used_hard, episode_active, healthy_ticks,
        refilled_other, refilled_hard;
};
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int fatal_pending);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);

// Emulation thread, once a frame: the progress values the heartbeat reads.
void freeze_heartbeat_publish();
// Emulation thread: a host pause loop waits (1) or goes on (0).
int freeze_heartbeat_set_paused(int paused);
// Start-up, once: the heartbeat thread (the caller is the emulation thread).
void freeze_heartbeat_start(const char* backend);
// The session ended: waits for a tick under way to finish its files, then
// the ticks stop (the file keeps its last state) until the next start.
void freeze_heartbeat_stop();
// The fatal paths: one dump of kind "fatal", once per process.
void freeze_heartbeat_fatal_dump(const char* reason);
// Start-up, once: a fatal halt writes that dump (psx_fatal_attach_dump).
void freeze_heartbeat_attach_fatal();
// Writes one dump now with the published values; 1 when a file was written.
int freeze_dump_write_now(uint32_t kind);
// "psx_freeze_dump_<backend>_<wall>_<seq>.json": 1 when it fits `size`.
int freeze_dump_format_path(char* buffer, unsigned size, const char* backend, long long wall, unsigned seq);
