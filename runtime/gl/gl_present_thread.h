// The present thread: buffer swaps leave the render thread. The render side
// draws each frame into one of 2-4 slots, submits the finished slot with a
// handle (its GPU fence) and goes on with the next free slot; the present
// thread hands each queued slot to a callback (copy into the window, swap)
// and keeps the handle that callback returns until the slot is reused. The
// generic part (pt_*) knows nothing of GL; gl_present_thread_gl.cpp gives it
// the GL callbacks and the slot surfaces.
#pragma once

#include <atomic>
#include <cstdint>

struct PtConfig {
    int32_t slots;  // 2..4
    // bind 1: make the thread's context current; 0: release it. 1 on success.
    int (*context)(void* user, int bind);
    // Presents `slot`, submitted with `handle`; returns the slot's retire handle.
    void* (*present)(void* user, int slot, void* handle);
    void (*dispose)(void* user, void* handle);  // optional
    void* user;
};

struct PtStats {
    uint64_t submits, presents, waits, wait_ns, present_ns, present_ns_max;
    int32_t slots, queued_high;
};

int pt_start(const PtConfig* config);
void pt_stop();
int pt_running();
int pt_current();
// Queues the current slot with `handle`; the next current slot (-1 when not
// running). *retire gets that slot's retire handle (else it is disposed),
// *wait_ns the time waited for it.
int pt_submit(void* handle, void** retire, uint64_t* wait_ns);
int pt_optional_room();
void pt_drain();
void pt_get_stats(PtStats* out);

// The GL side (gl_present_thread_gl.cpp).
struct GlPresentThread {
    int want = 0, slots = 3;  // the setting
    int on = 0;  // the present thread serves the swaps
    void* ctx = nullptr;  // its context, sharing objects with the main one
    uint32_t tex[4] = {}, rb[4] = {}, fbo[4] = {};
    int w[4] = {}, h[4] = {};
    uint32_t gen[4] = {};
    uint32_t pfbo[4] = {};  // the present context's read framebuffers
    uint32_t pgen[4] = {};
    std::atomic<int> interval{1};  // the swap interval asked, for the present context
};
extern GlPresentThread g_glpt;

// Starts the present thread when the setting wants it (the render thread's
// start calls it with the context current); 1 running. Prints why not.
int gl_present_thread_begin();
// Stops it and gives its objects back (the context current on the caller).
void gl_present_thread_end();
// The current slot's framebuffer at the window's size (0 when none).
uint32_t pt_target_fbo();
// The render side's swap while the present thread serves.
void gl_present_swap();
