// Diagnostics of the host loop that work without a debug client: the
// "runtime cadence" log (PSX_RUNTIME_PERF_DIAG, every PSX_RUNTIME_PERF_DIAG_MS),
// the post-load probe (PSX_POST_LOAD_PROBE=1: 300 lines after a state load)
// and the host profiler's frame stamps. Emulation thread.
#pragma once

#include <cstdint>

// Start-up, as the last step of bring-up: starts the host sampler and the
// freeze heartbeat.
void diag_session_start();
// Session teardown: the heartbeat stops classifying, the sampler stops.
void diag_session_end();
// Once per guest vertical blank, after the frame counter advanced, with the
// microseconds the frame pacer held the emulation thread since the previous
// one (the frame stamp's extra: a stamp's interval less it is the frame's work).
void diag_frame_tick(uint32_t paced_us);

// The cadence interval PSX_RUNTIME_PERF_DIAG_MS asks for (250..600,000;
// 5,000 when absent or not a number, which one warning line says).
uint32_t runtime_perf_interval_ms(const char* text, bool* warned);
// Whether PSX_RUNTIME_PERF_DIAG is on, and the cadence interval in use
// (read once; the frame pass's bench window shares the switch).
int runtime_perf_diag_enabled(uint32_t* interval_ms);
// Arms the post-load probe for 300 vertical blanks.
void post_load_probe_arm();
// After a save state or a rewind step was applied: with PSX_POST_LOAD_PROBE
// starting with "1" arms the probe and says so on stderr, else disarms it.
void post_load_probe_on_state_loaded();
void post_load_probe_on_vblank(int turbo, int reached);
