// Opt-in frame diagnostics of the per-frame function, each switched on by an
// environment variable and silent otherwise: the periodic frame report
// ("PSX_FRAME_REPORT_MS"), the runtime performance diagnostics' bench window
// ("PSX_RUNTIME_PERF_DIAG" with "PSX_BENCH_WINDOW", "PSX_BENCH_EXIT") and the
// FPS telemetry that rewrites the window title and the on-screen status line
// once a second ("PSX_FPS_TELEMETRY").
#pragma once

#include <cstddef>
#include <cstdint>

struct FramePassWindowOps;

void frame_diag_reset();  // session start: the title base and FPS sampling start again
// One pass: frame number, the host's monotonic ms, and the window-title hooks
// (null: no window). Returns 1 when the bench window asks the run to end.
int frame_diag_tick(uint64_t frame, uint64_t now_ms, const FramePassWindowOps* window);
void frame_diag_note_wait(uint64_t ticks);  // pacer wait, performance-counter ticks
// The telemetry title: "<base>  [Game N fps R.RRx]" (with " | Display N fps"
// when a display rate is known). Returns the length written.
int frame_diag_format_title(char* out, size_t size, const char* base, double fps, int pal, double display_hz);
// The frame-rate key: flips the FPS telemetry (first taken from
// PSX_FPS_TELEMETRY); off puts the window's own title back at the next pass.
// Returns the new state.
int frame_diag_fps_toggle();
// Test hook: forget the environment reads.
void frame_diag_reload_env();
