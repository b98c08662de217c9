// The GL renderer's render thread: the records the render-thread table
// queues (gl_render_thread_backend.cpp), their executor, and the hold that
// takes the GL context back onto the emulation thread until the next frame
// boundary (gl_render_thread.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gl_internal.h"
#include "gl_render_ring.h"

// Record kinds; a payload is the slot's arguments in slot order.
enum : int16_t {
    RT_SET_SEMI = 1,
    RT_SET_MASK = 2,
    RT_SET_TEXTURE_WINDOW = 3,
    RT_SET_COLOR_MODULATION = 4,
    RT_SET_PRECISE_TRIANGLE = 5,
    RT_SET_PERSPECTIVE_TRIANGLE = 6,
    RT_FILL_RECT = 7,
    RT_COPY_RECT = 8,
    RT_DRAW_FLAT_TRIANGLE = 9,
    RT_DRAW_GOURAUD_TRIANGLE = 10,
    RT_DRAW_TEXTURED_TRIANGLE = 11,
    RT_DRAW_SHADED_TEXTURED_TRIANGLE = 12,
    RT_DRAW_FLAT_RECT = 13,
    RT_DRAW_TEXTURED_RECT = 14,
    RT_DRAW_TEXTURED_RECT_SCALED = 15,
    RT_DRAW_LINE = 16,
    RT_DRAW_SHADED_LINE = 17,
    RT_VRAM_WRITE = 18,
    RT_VRAM_TRANSFER_IN = 19,
    RT_SET_DRAW_AREA = 20,
    RT_SET_DRAW_OFFSET = 21,
    RT_WIDE_CONFIGURE = 22,
    RT_WIDE_SET_VIEW = 23,
    RT_WIDE_DISABLE_TARGET = 25,
    RT_WIDE_CLEAR = 26,
    RT_WIDE_CLEAR_MARGINS = 27,
    RT_PRESENT_VRAM = 31,
    RT_WS_MODE = 33,
    RT_SCALE_STEP = 36,
    RT_FRAME_COST = 37,
    RT_SET_DEPTH_TRIANGLE = 39,
    RT_HD_TEXTURE_NOTE = 40,
    RT_SET_DITHER = 41,
    RT_WIDE_FEEDBACK_RECT = 42,
    RT_FLUSH_CPU_UPLOADS = 45,
    RT_PRESENT_BLANK = 46,
    RT_TEXTURE_CACHE_CLEAR = 47,
};

// The render thread's module state; every field belongs to the emulation
// thread except where noted.
struct GlRenderThread {
    uint16_t* vram_pub = nullptr;  // the VRAM the rest of the console sees
    uint16_t* vram_priv = nullptr;  // the render thread's working copy
    int upload_open = 0;  // a CPU-to-VRAM transfer is being written
    int mirror_scale = 1;
    int mirror_area[4] = {0, 0, 1023, 511};
    uint64_t refused_records = 0;  // reservations that failed: run under the hold
    // The widescreen mode answers last sent (flat backdrop, full composite);
    // -1 at each start, so the first draw sends them.
    int sent_flat_bd = -1, sent_bg_full = -1;
    std::atomic<uint64_t> presents{0};  // presents recorded
    std::atomic<uint64_t> presents_stale{0};  // recorded presents the render thread dropped
};
extern GlRenderThread g_glrt;

// What the widescreen engine answered for the record being run, for draw
// code on the render thread (the engine's state is the emulation thread's):
// the primitive's class (valid only while `prim` is set, for that record)
// and the last mode record's answers.
struct GlRthWsCopies {
    int prim = 0, tagged = 0, backdrop = 0;
    int flat_bd = 0, bg_full = 0;
};
extern GlRthWsCopies g_glrtx;

// The render thread's frame cost: each frame's CPU time on the render
// thread (less its idle and swap time) and, with timer queries, the GPU time
// of its work, read back frames later without waiting. Everything but `want`
// and the totals belongs to the render thread.
struct GlRthFrameCost {
    std::atomic<int> want{0};  // measuring asked for (the dynamic-resolution controller)
    int qok = -1;  // timer queries: -1 not probed, 0 unavailable, 1 available
    int open = 0, taint = 0, has_q = 0;
    uint64_t t0 = 0, idle0 = 0, swap0 = 0;
    unsigned q[8] = {};
    uint64_t slot_cpu[8] = {}, slot_interval[8] = {};
    uint64_t prev_t0 = 0, count = 0;  // the last frame's start; frames opened
    uint32_t head = 0, tail = 0;  // query slots begun and collected
    std::atomic<uint64_t> frames{0}, cost_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, dropped{0};
};
extern GlRthFrameCost g_glrthf;
// The executor's part: a frame opens at its first record and closes at the
// boundary record (gl_render_thread_cost.cpp).
void gl_rthf_open();
void gl_rthf_close();
// The render thread gives the context away in the middle of a measured frame.
void gl_rthf_disturbed();
// Back to the first frame (at a start); the query pool goes at a stop.
void gl_rthf_reset();
void gl_rthf_release_queries();
// The render thread's own timer is running, so the present's timing stays out
// of its way (only one elapsed-time query at a time).
bool gl_rthf_timing_frame();

// A dynamic-resolution step the emulation thread queued (gl_dynres.cpp).
void gl_dynres_run_step_record(const void* payload);

// Runs one record on the render thread (the ring's record callback).
void gl_rth_exec(void* user, const RtCmdHeader* head, const void* payload);
// The hold: the context and the public VRAM come to the calling (emulation)
// thread until the next frame boundary. Nothing without a render thread, on
// the render thread itself, or when already held.
void gl_rth_acquire(const char* name);
// 1 when the machine may run its GL work on the render thread now.
int gl_rth_eligible();
// The frame number the coherence log and the present ring stamp: on the
// render thread the one published at the last frame boundary, never the
// emulation thread's counter while it moves.
uint32_t gl_frame_stamp();
// A proxy may queue: the render thread runs, the caller is not it, and the
// context is not held.
inline bool gl_rth_queues() { return g_gl.rth_on && !rt_on_render_thread() && !rt_held(); }

// The first line of every renderer entry that works with the GL context.
#define GL_RTH_HOLD(name)                      \
    do {                                       \
        if (g_gl.rth_on) gl_rth_acquire(name); \
    } while (0)

// Present records (gl_render_thread_present.cpp). Records a VRAM present
// with copies of the overlay images: 1 recorded; 0 not (no render thread to
// record for, a menu shows or a present shot is due), -1 the ring refused it. Not recorded, the
// caller presents directly under the hold.
int gl_rth_record_present_vram(int x, int y, int w, int h, int smooth, int force_43);
// The same for a black frame (a display switched off).
int gl_rth_record_present_blank();
// True when a record was made; else the hold is taken for the direct present.
bool gl_rth_recorded(int result);
// Replays a present record on the render thread (the drop rule first).
void gl_rth_run_present(const RtCmdHeader* head, const void* payload);
// The bytes of a present record carrying n images of w[i] x h[i] pixels.
size_t gl_rth_present_record_bytes(const int* w, const int* h, int n);
void gl_rth_present_reset();
// The overlay queries the composition asks: the recorded copies while a
// present record is replayed, else the attached table.
struct GlOverlayOps;
const GlOverlayOps& gl_overlay_source();
// Queues the frame's CPU-upload flush; false when the caller flushes itself.
bool gl_rth_queue_flush_cpu_uploads();
