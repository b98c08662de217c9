// Render passes: an extra view drawn by running guest drawing code from a
// checkpoint of the whole machine, which is then put back exactly, so the
// view never changes the game's timeline or what the player sees.
//
// Status answers (0 may start now): 1 not offered by the backend, 2 refused
// by the backend on request, 3 passes disabled after faults, 4 netplay or
// rewind, 5 fast-forward, 6 busy (a pass running, time frozen, the guest in
// an exception handler, a GPU linked-list transfer in flight).
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

// What a caller asks for (16 bytes, the layout mods pass).
struct PsxRenderPassRequest {
    uint32_t struct_size;  // > 15
    uint32_t alpha_q16;  // handed to the draw callback unchanged
    uint16_t x, y, w, h;  // the pass rectangle in VRAM pixels; w, h non-zero
};
// Runs guest drawing; non-zero keeps the pass's image, 0 discards it.
using PsxRenderPassDraw = int (*)(CPUState* cpu, void* user, uint32_t alpha_q16);

enum : int {
    PSX_RP_MODE_LEFT = 0,  // stereo eyes
    PSX_RP_MODE_RIGHT = 1,
    PSX_RP_MODE_PAIR_LEFT = 2,  // local-pair eyes
    PSX_RP_MODE_PAIR_RIGHT = 3,
    PSX_RP_MODE_LOCAL_VIEW = -2,
};
enum : int { PSX_RP_KIND_PASS = 0, PSX_RP_KIND_STEREO = 1, PSX_RP_KIND_LOCAL_VIEW = 2, PSX_RP_KIND_LOCAL_PAIR = 3 };

// Checkpoint, the draw with the clock frozen and the watchdog armed, the
// backend's pass around it, restore. Non-zero when the pass completed and its
// image was kept. Emulation thread only.
int render_transaction(CPUState* cpu, const PsxRenderPassRequest* request, PsxRenderPassDraw draw, void* user,
                       int mode);
int render_pass_transaction_status(int kind);
// PSX_RENDER_PASS_VERIFY, read once.
int render_pass_verification_enabled();
// A new game session: statistics, faults and the disabled state cleared.
void render_pass_reset_session();
// Digest of everything a pass may touch (equal only within one session).
uint64_t render_pass_state_hash(const CPUState* cpu);

struct RenderPassFailure {
    const char* reason;  // null: none
    uint64_t attempt, plan_serial, guest_cycle;
    int32_t status;
    uint32_t alpha_q16, struct_size;
    uint16_t x, y, w, h;
};
struct RenderPassStats {
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassFailure last_failure;
    uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    uint64_t nesting_repairs;
    uint32_t last_device_read, last_device_read_width;
    uint64_t verify_checks, verify_mismatch, spans, span_failures;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled, watchdog_fired;
};
void render_pass_get_stats(RenderPassStats* out);

// ---- Memory policy while a pass runs -------------------------------------------
// The bus decides it: render_pass_mmio_class (psx_memory.h).

// The VRAM write journal of one pass target: rows saved before a write
// outside the pass rectangle, put back newest first.
enum : int { PSX_RP_JOURNAL_ENTRIES = 64 };
struct RenderPassJournal {
    int32_t count;
    int32_t x[PSX_RP_JOURNAL_ENTRIES], y[PSX_RP_JOURNAL_ENTRIES], w[PSX_RP_JOURNAL_ENTRIES], h[PSX_RP_JOURNAL_ENTRIES];
    uint16_t* saved[PSX_RP_JOURNAL_ENTRIES];
    int32_t capacity[PSX_RP_JOURNAL_ENTRIES];
};
// Clips (x, y, w, h) to the limits and classifies it: 0 write, 1 journal
// (the rectangle, possibly widened to the whole area) then write, 2 refuse.
int render_pass_vram_policy(const RenderPassJournal* j, int pass_x, int pass_y, int pass_w, int pass_h, int limit_w,
                            int limit_h, int journaling, int* x, int* y, int* w, int* h);
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride);
void render_pass_journal_free(RenderPassJournal* j);

// ---- What mods and the debug server ask ----------------------------------------
int psx_mod_render_pass_status();
int psx_mod_render_stereo_status();
int psx_mod_render_local_view_status();
// Non-zero while a local-view pass's guest drawing runs: an own-view mod
// plan's hooks run only then.
int psx_mod_local_view_scope();
// Inside a draw: runs guest code from `start` until it reaches `stop` (at
// most 1,000,000 instructions); 0 when no pass runs or the span failed.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);

// ---- Stereo pairs and local pairs ------------------------------------------------
// Two eye passes from one guest moment (eye 0 left, 1 right), each copied
// into the renderer's staging pair, which is then published for the present
// to show side by side. The request's second word is the frames a pair
// stands for (1-8). Non-zero when the pair was published.
using PsxStereoEyeDraw = int (*)(CPUState* cpu, void* user, int eye);
int psx_mod_render_stereo(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw, void* user);
int psx_mod_render_local_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw,
                              void* user);
// A local pair rendered now and parked in the renderer: its handle (0 on
// failure), committed within four frames of its moment or cancelled.
uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxStereoEyeDraw eye_draw,
                                    void* user);
int psx_mod_commit_prepared_local_pair(uint64_t handle);
void psx_mod_cancel_prepared_local_pair(uint64_t handle);
// Both eyes drawn (`draw` with left_user, then right_user) and read back
// into `out` at 1x: the left image then the right one, RGBA, VRAM's top row
// first (w x h x 8 bytes at least); nothing is published. 1 on success.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PsxRenderPassRequest* request, PsxRenderPassDraw draw,
                                     void* left_user, void* right_user, uint8_t* out, size_t out_size);
// The presentation of published pairs: stereo 0 off / 1 side by side; local
// pairs off / on / wide. 1 when passed to the renderer.
int psx_mod_set_stereo_presentation(int mode);
int psx_mod_set_local_pair_presentation(int on);
int psx_mod_set_local_pair_wide_presentation();
// The mod's pair budget in ms (0 none); stored value answered.
double psx_mod_stereo_set_budget_ms(double ms);
// Whether a pair stamped at guest cycle `stamp` may still be shown at `now`:
// not before it and at most 24 vertical blanks after it.
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint64_t cycles_per_vblank);

struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    const char* last_failed_reason;
    uint32_t shed_streak, shed_streak_max, shed_streak_ms;
    uint64_t stale_frames, budget_resets;
    double budget_ms;
    uint32_t budget_source;  // 0 derived, 1 the mod's, 2 PSX_STEREO_SHED_BUDGET_MS
    uint64_t last_pair_age_ms;
    uint32_t shedding;
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};
void render_stereo_get_stats(RenderStereoStats* out);
