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
const char* dynres_hold_label();
// Forces a level (0 releases); -1 when dynamic resolution is off, else the
// level in force.
int dynres_force_level(int level);

// PSX_DYNRES_FORCE (a level; 0 or below: none) and PSX_DYNRES_TRACE (a CSV
// file inside the output folder), from the start-up's environment rows.
bool dynres_env_force(const char* value);
bool dynres_env_trace(const char* value);
int dynres_env_forced_level();
const char* dynres_env_trace_path();
