// The frame present stage.
//
// present_stage_run() is the tail of every frame pass that presents: it reads
// the GPU's display output, shows one black frame per display-off period,
// blanks the first two frames after a switch into 24-bit movie video, stages
// the picture (1x through the display readers, a higher internal scale
// through the renderer, 24-bit through the scan-out stager) and hands it to
// the host's software present. Without an attached renderer the stage still
// feeds a headless capture's read-back and presents nothing.
//
// The host layer's software present is declared in psx_host_present.h.
#pragma once

#include <cstdint>

#include "psx_gpu.h"
#include "psx_host_present.h"

// The game window's part of the frame pass (the host layer's window queries
// on the session's window) and the session's host events.
struct FramePassWindowOps;
const FramePassWindowOps* host_window_frame_ops(void);

// ---- Present stage (emulation thread) ------------------------------------------
struct PresentStageStats {
    uint64_t presented;  // frames drawn through the software present
    uint64_t blanks;  // black frames for display-off periods
    uint64_t skipped;  // presents skipped (no buffer, no texture, no renderer)
};
// Runs the stage for the frame just finished; 1 when something was presented.
int present_stage_run();
// Headless: stages the frame for a capture's read-back; never presents.
void present_stage_capture_only();
void present_stage_reset();  // session start and after pause loops (keeps buffers)
void present_stage_force_next();  // a state load: present the next frame even if blank
// A match's rollback load: the next `passes` presents are held (the last
// frame shown again), `media` noting a movie or CD stream under it. Loads
// close together share one hold, the longest asked.
void present_stage_hold_after_rb_load(uint32_t passes, int media);
// The last staged picture (ARGB, w x h): what the software present uploaded.
const uint32_t* present_stage_pixels(int* w, int* h);
// A held frame again (pause loops): the software present redraws the last
// staged picture; OpenGL re-presents its held window image (black when none)
// and stages the picture from VRAM only for a screenshot asked for meanwhile.
void present_stage_show_held();
// Headless, while a loop holds a capture: the held picture with the views
// and on-screen messages over it as the capture's held frame file, written
// again each time what it shows changes.
void present_stage_capture_held();
// `px` as the window shows it: itself while no on-screen overlay shows, else
// a copy (the stage's own buffer) with the overlays drawn on.
const uint32_t* present_stage_overlaid(const uint32_t* px, int w, int h);
PresentStageStats present_stage_stats();
// Stages the display into `out` (at least width*max(height, frame_height)*k*k
// pixels) and returns the staged size; no present. k is the render scale used.
int present_stage_display(const GpuDisplayInfo* info, uint32_t* out, int k, int* w_out, int* h_out);
