// Between the render-pass files.
#pragma once

#include <cstdint>

struct CPUState;

// The machine's part of a pass: its checkpoint (nullptr, or the failure
// reason; `reuse` keeps all but the GPU part of the last one) and restore.
const char* render_pass_checkpoint_save(CPUState* cpu, int reuse);
void render_pass_checkpoint_restore(CPUState* cpu);
int render_pass_disabled();
int render_pass_running();
// Set by a pair around its eyes: the pass begins and ends through the
// renderer's eye entries, which copy the eye into the staging pair.
void render_pass_set_pair_eye(int on);
// A pair's first eye takes a whole checkpoint; the second may keep it.
void render_pass_pair_start();
// The last pass's checkpoint: -1 none taken, 0 taken whole, 1 the previous
// one kept (only its GPU part taken again).
int render_pass_last_checkpoint_reused();
// The verification hash taken at the last pass's checkpoint (0 when off).
uint64_t render_pass_last_checkpoint_hash();
int render_stereo_busy();
void render_stereo_reset_session();
// Milliseconds as the frame trace's saturating microseconds.
inline uint32_t render_pass_trace_us(double ms) {
    return ms <= 0 ? 0u : ms >= 4294967.0 ? 0xFFFFFFFFu : uint32_t(ms * 1000.0);
}
