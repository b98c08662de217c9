// The presentation's own view (gl_present.cpp, gl_swap.cpp): its state, the
// viewport fits, the quad draw, the bezel and the final composition and swap.
#pragma once

#include <GL/glcorearb.h>

#include <atomic>
#include <cstdint>

#include "gl_renderer.h"

// A rectangle of the window in pixels, origin at the bottom left.
struct GlViewport {
    int x, y, w, h;
};

// The viewport for a num:den picture in a W x H window: full width when the
// picture's height fits, else full height; centred.
GlViewport gl_fit_viewport(int W, int H, int num, int den);
// The game viewport of a present: 4:3 when it asks, else the display aspect.
GlViewport gl_fit_game(int W, int H, int force_43);
// The held window image (tw x th) fitted by its own ratio.
GlViewport gl_fit_held(int W, int H, int tw, int th);
// A CPU frame's narrowing of `vp`: frames of 191 lines or fewer at their
// share of 240 lines, centred; a visible width below the width keeps that
// share of the columns (*u1, the right texture edge).
GlViewport gl_fit_cpu_frame(GlViewport vp, int width, int height, int visible_w, float* u1);

// What the quad draw samples: a rectangle of a texture whose sizes are in the
// source's own units (`scale` texels a unit).
struct GlQuadSource {
    GLuint tex;
    float tw, th, sx, sy, sw, sh;
    int top_down;  // rows stored top first (VRAM); 0: copied from the window
    int gamma_on;
    int scale;
    int vram15;  // the texels hold 15-bit VRAM colours: shown as the display shows them
    int movie = 0;  // a CPU frame's movie filter: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
    int chroma = 0;  // smooth the frame's chroma (24-bit movie frames)
};

enum { kGlFrameRing = 256 };

struct GlFrameSlot {
    double interval_ms = 0, wall_ms = 0;
    uint32_t prims = 0, tex_prims = 0, batches = 0, mirror_passes = 0, wide_sets = 0, fbo_creates = 0;
    int wide = 0;
    uint64_t frame = 0;
};

struct GlPresentState {
    int last_path = -1;  // -1 none, 0 VRAM area, 2 CPU image, 3 blank
    int last_dx = 0, last_dy = 0, last_dw = 0, last_dh = 0;
    int last_win_w = 0, last_win_h = 0;
    int force_remaining = 0;
    uint64_t probe_swap = 0, probe_skip = 0;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_tw = 0, hold_th = 0, hold_kind = 0;  // kind 1: a copy of the window; 2: a VRAM present's source
    int hold_sw = 0, hold_sh = 0, hold_scale = 1, hold_smooth = 0, hold_43 = 0;  // kind 2's present
    GLuint bezel_tex = 0, osd_tex = 0, view_tex = 0;
    GLuint rep_tex = 0, rep_fbo = 0;  // a nearest picture at one pixel a source pixel, before its enlargement
    int rep_w = 0, rep_h = 0;
    int window_plain = -1;  // the window has no depth or stencil (-1: not asked yet)
    int osd_tw = 0, osd_th = 0;
    int aspect_num = 4, aspect_den = 3;  // the display aspect (gl_renderer_set_display_aspect)
    int shown_43 = 1;  // the last VRAM or CPU present was fitted to 4:3, not to the display aspect
    float gamma = 1.0f;
    int scanline_on = 0;
    float scanline_strength = 0.0f;
    int fmv_filter = 0, fmv_chroma = 0;  // the movie filter and chroma smoothing of 24-bit CPU frames
    int present_d24 = 0;  // the frame being presented is a 24-bit display frame
    uint64_t fmv_chroma_frames = 0;
    // Per-frame timing: four slots of queries, the ring of finished frames.
    GlFrameSlot pf_slot[4];
    uint64_t pf_enter = 0, pf_last_enter = 0, pf_count = 0, pf_ring_seq = 0;
    int pf_scene_open = 0, pf_present_open = 0;
    GlFrameTiming pf_ring[kGlFrameRing];
};
extern GlPresentState g_glpres;
void gl_present_reset();
void gl_present_release();

// The swap side (shared with the software presenter's slow-swap count).
struct GlSwapState {
    std::atomic<int> slow_count{0};
    std::atomic<int> vsync_disabled{0};
    int swap_timing = -1;  // -1 not read, 0 off, 1 on
    uint64_t last_tick = 0;
    std::atomic<uint64_t> gap_ms[64];
    std::atomic<uint64_t> swaps_total{0};
    std::atomic<uint64_t> swap_ns{0};  // time spent in swaps (the frame cost leaves it out)
};
extern GlSwapState g_glswap;
extern GlOverlayOps g_gl_overlay;

void present_target_quad(const GlQuadSource& src, int linear, GlViewport vp);
void present_set_sharp(int mode, float tw, float th, float ratio);
void present_set_scanline(float lines, float src_rows, float out_rows);
void present_bezel(int W, int H, GlViewport vp);
// Uploads the artwork set before the context came up.
void gl_present_bezel_context_up();
// The share of the picture and bezel the present darkens under the open
// menu (0 none), as the overlay reports it.
float present_backdrop_dim();
void hold_capture_drawable();
void gl_swap_with_osd();
void gl_window_swap();
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);

// One step of the blocked-swap rule: a swap of `ms` with interval `interval`;
// 1 when this swap is the one that turns vsync off (the caller then asks the
// driver for interval 0).
int gl_swap_blocked_step(double ms, int interval);
