// Dynamic resolution: under OpenGL the internal scale (the level, 1..32)
// follows the load. Once a guest frame the frame pass calls dynres_tick,
// which measures how much of the frame period the emulation thread was busy,
// lets the frame-time controller decide and applies a changed level to the
// renderer at once. The controller is pure (times are passed in), so its
// decisions can be replayed from samples.
#pragma once

#include <cstdint>

struct DynresParams {
    double window_s, late_factor, gap_factor, gap_hold_s;
    double busy_load;
    int32_t busy_late;
    double busy2_load, down_target_load, down_dwell_s;
    int32_t down_dwell_late;
    double unbound_frac, undo_delay_s, down_block_init_s, down_block_max_s, down_block_reset_s;
    double up_load, up_accum_s, up_dwell_after_up_s, up_dwell_after_down_s;
    double relapse_s, up_block_init_s, up_block_max_s, forgive_s;
    double share_init, share_rate, step_cost_init_s;
};

enum : int { DYNRES_LEVELS = 33 };

struct DynresController {
    DynresParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // The open window.
    double win_period_s, win_busy_s, win_interval_s;
    int32_t win_ticks, win_late;
    // The last closed window.
    double load, vblank_hz;
    int32_t late, window_valid;
    double prev_load, hold_until, headroom_s;
    int32_t up_armed;
    double last_change_t, last_down_t;
    int32_t last_change_was_up;
    double up_time[DYNRES_LEVELS], up_blocked_until[DYNRES_LEVELS], up_block_s[DYNRES_LEVELS];
    double down_blocked_until, down_block_s, last_unbound_t;
    // The pending check of the last step.
    int32_t verify_pending, verify_from, verify_to, verify_windows, verify_down;
    double verify_load_before, verify_predicted;
    int32_t undo_to;
    double undo_at, step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_decision_t;
};

struct DynresSample {
    double period_s, interval_s, busy_s;
    int32_t skip;
};

void dynres_default_params(DynresParams* p);
const char* dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int start);
int dynres_sample(DynresController* c, double now, const DynresSample* s);
void dynres_hold(DynresController* c, double now, double seconds);
int dynres_force(DynresController* c, int level);
double dynres_predict(const DynresController* c, double load, int from, int to);
double dynres_up_blocked_s(const DynresController* c, unsigned level, double now);
double dynres_note_step_cost(DynresController* c, double seconds);

// The render-thread controller: used while the renderer draws on its own
// thread. Windows of the render thread's measured cost per frame over the
// frame period, and the time the emulation thread waited for it, step the
// level down when over budget or behind, and up after enough headroom.
struct DynrtParams {
    double window_s, margin;
    int32_t over_windows;
    double interval_load, bp_high, bp_low, guest_slow, guest_cpu, up_load, up_accum_s, up_dwell_s, unbound_frac;
    double down_block_init_s, down_block_max_s, down_block_reset_s, strike_expiry_s, relapse_s;
    double up_block_init_s, up_block_max_s, forgive_s, share_init, share_rate, gap_factor, gap_hold_s, thin_frac;
    double descent_s, descent_load;
};

struct DynrtController {
    DynrtParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // The open window.
    double win_period_s, win_interval_s, win_cost_s, win_bp_s, win_gen_s;
    int32_t win_ticks, win_frames;
    // The last closed window.
    double load, bp_share, guest_hz, load_nogen;
    int32_t window_valid, guest_bound, over, over_run;
    double hold_until, headroom_s, last_change_t, last_down_t;
    double up_time[DYNRES_LEVELS], up_blocked_until[DYNRES_LEVELS], up_block_s[DYNRES_LEVELS];
    double down_blocked_until, down_block_s, last_unbound_t;
    int32_t verify_pending, verify_from, verify_to, verify_windows, verify_down;
    double verify_load_before, verify_predicted, verify_bp_before;
    int32_t strike, strike_level;
    double strike_t;
    int32_t descent_armed, descent_taken;
    double descent_deadline;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_decision_t;
};

struct DynrtSample {
    double period_s, interval_s;
    int32_t frames;  // frames the render thread finished since the last tick
    double cost_s, bp_s;  // their cost; the time the emulation thread waited
    int32_t skip;
    double gen_s;  // generated-frame time inside cost_s
};

void dynrt_default_params(DynrtParams* p);
const char* dynrt_init(DynrtController* c, const DynrtParams* p, int floor, int ceiling, int start);
int dynrt_sample(DynrtController* c, double now, const DynrtSample* s);
void dynrt_hold(DynrtController* c, double now, double seconds);
int dynrt_force(DynrtController* c, int level);
void dynrt_arm_descent(DynrtController* c);
double dynrt_predict(const DynrtController* c, double load, int from, int to);
int dynrt_descent_target(const DynrtController* c, double load, int from);
double dynrt_up_blocked_s(const DynrtController* c, unsigned level, double now);

// The floor: the lowest level from the minimum setting `min_code` and the
// internal-resolution choice `ir_code` in force (resolution codes), the
// reference line count and the display's lines, within 1..ceiling.
int dynres_floor_for(int32_t min_code, int32_t ir_code, int reference_lines, int display_lines, int ceiling);

// The session's controller: set up at session start and after a live video
// change; ticked once a guest frame.
void dynres_setup();
void dynres_tick();
void dynres_shutdown();
// The frame pass adds the time it spent waiting in its pacer (ticks of the
// host's performance counter).
void dynres_note_pacer_wait(uint64_t ticks);
// A hold asked for by a state load or a pause (seconds).
void dynres_request_hold(double seconds);
int dynres_enabled();
const DynresController* dynres_controller();  // null while off
// The render-thread controller while it is the one in use (else null), and
// its last window's CPU and GPU milliseconds a frame with the renderer's
// cost totals (frames, cost, CPU, GPU ns, GPU-timed frames, dropped).
const DynrtController* dynres_render_thread_controller();
void dynres_render_thread_costs(double* cpu_ms, double* gpu_ms, uint64_t totals[6]);
// The tick interval (ms) that followed the last step the session made.
double dynres_last_step_interval_ms();
const char* dynres_hold_label();
// Holds the ticks took this session, the last one's label and the guest
// frame it was taken on.
uint64_t dynres_holds_taken(const char** last, uint64_t* frame);
// Forces a level (0 releases); -1 when dynamic resolution is off, else the
// level in force.
int dynres_force_level(int level);

// PSX_DYNRES_FORCE (a level; 0 or below: none) and PSX_DYNRES_TRACE (a CSV
// file inside the output folder), from the start-up's environment rows.
bool dynres_env_force(const char* value);
bool dynres_env_trace(const char* value);
// PSX_DYNRES_BUDGET: the render-thread controller's budget as a share of the
// frame period (0 < share <= 1; its default is 0.85). Given, headless runs
// measure too (they are not paced, so they do not otherwise).
bool dynres_env_budget(const char* value);
double dynres_env_budget_share();
int dynres_env_forced_level();
const char* dynres_env_trace_path();
