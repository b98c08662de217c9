// The present thread's GL side: a second context sharing objects with the
// main one, window-sized slot surfaces the render side draws into while the
// window's framebuffer (0) means the current slot, and the copy of a finished
// slot into the window with the swap, on the present thread. The two
// contexts are ordered by GPU fences only: the render side's fence before the
// present context reads a slot, the present side's before the render context
// draws into that slot again.
#include <cstdio>

#include "gl_internal.h"
#include "gl_present.h"
#include "gl_present_thread.h"
#include "gl_renderer.h"
#include "psx_gl_host.h"

// The render side writes tex, fbo, w, h and gen for the current slot only, and the present thread
// reads them for the slot it is presenting. The hand-over under the lock in pt_submit orders the
// two, so nothing may touch a slot that has been submitted.
GlPresentThread g_glpt;

namespace {

// -2 stands for nothing applied yet, which makes the next cb_present set the interval.
int s_ptp_interval = -2;  // the swap interval the present context applied (present thread)
int s_slot_incomplete = 0;  // the last slot surface made was incomplete

// Never returns less than 1 x 1, even when the host reports no size, so the slot surfaces always
// have a valid size.
void window_px(int* W, int* H) {
    *W = *H = 0;
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, W, H);
    if (*W < 1) *W = 1;
    if (*H < 1) *H = 1;
}

GLsync as_sync(void* h) { return static_cast<GLsync>(h); }

// Runs on the present thread, first and last thing in its life, through present_main.
int cb_ctx(void*, int bind) {
    if (bind) {
        if (!g_gl.host->make_current(g_gl.win, g_glpt.ctx)) return 0;
        s_ptp_interval = -2;
        return 1;
    }
    // Framebuffer objects are not shared between contexts, so these must go while this context is
    // current; drop_slots, on the main context, cannot delete them.
    for (int i = 0; i < 4; ++i) {
        if (g_glpt.pfbo[i]) g_glp.p_glDeleteFramebuffers(1, &g_glpt.pfbo[i]);
        g_glpt.pfbo[i] = 0;
        g_glpt.pgen[i] = 0;
    }
    // Lets the last copies out of the slot textures finish before the render side deletes those
    // textures.
    g_glp.p_glFinish();
    g_gl.host->make_current(g_gl.win, nullptr);
    return 1;
}

void* cb_present(void*, int slot, void* fence) {
    // The swap interval belongs to each context: this one follows the main one's.
    const int want = psx_present_vsync_disabled() ? 0 : g_glpt.interval.load();
    if (want != s_ptp_interval) {
        // A negative interval asks for adaptive sync, which a driver may refuse; plain vsync is
        // then used. The wanted value is recorded either way, so a refusal is not retried at every
        // present.
        if (!g_gl.host->set_swap_interval(want) && want < 0) g_gl.host->set_swap_interval(1);
        s_ptp_interval = want;
    }
    if (fence) {
        // The wait is queued on the GPU and does not block this thread. The fence can be deleted
        // right away, since GL keeps it until the pending wait is over.
        g_glp.p_glWaitSync(as_sync(fence), 0, GL_TIMEOUT_IGNORED);
        g_glp.p_glDeleteSync(as_sync(fence));
    }
    const bool fresh = !g_glpt.pfbo[slot];
    if (fresh) g_glp.p_glGenFramebuffers(1, &g_glpt.pfbo[slot]);
    g_glp.p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, g_glpt.pfbo[slot]);
    // A remade texture can get the same name back, so the generation is compared instead. If the
    // render side remade the slot after a resize, gen is ahead of pgen and the new texture is
    // attached.
    if (fresh || g_glpt.pgen[slot] != g_glpt.gen[slot]) {
        g_glp.p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_glpt.tex[slot], 0);
        g_glpt.pgen[slot] = g_glpt.gen[slot];
    }
    // The raw bind reaches the window itself; elsewhere 0 stands for the current slot.
    g_glp.p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    // Scissoring would clip both the clear and the blit.
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    int W = 0, H = 0;
    window_px(&W, &H);
    const int sw = g_glpt.w[slot], sh = g_glpt.h[slot];
    if (W == sw && H == sh) {
        g_glp.p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        // A slot of the old size after a resize: stretched over the window.
        g_glp.p_glViewport(0, 0, W, H);
        g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
        g_glp.p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the copy and before the swap, so it signals once the slot has been read. The
    // render side can then reuse the slot without waiting for the swap to complete.
    GLsync done = g_glp.p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return done;
}

// Sync objects are shared between the two contexts, so either thread may delete them here.
void cb_dispose(void*, void* handle) {
    if (handle) g_glp.p_glDeleteSync(as_sync(handle));
}

// Needs the main context current and the present thread stopped, as that thread reads these
// textures.
void drop_slots() {
    for (int i = 0; i < 4; ++i) {
        if (g_glpt.fbo[i]) g_glp.p_glDeleteFramebuffers(1, &g_glpt.fbo[i]);
        if (g_glpt.rb[i]) g_glp.p_glDeleteRenderbuffers(1, &g_glpt.rb[i]);
        if (g_glpt.tex[i]) g_glp.p_glDeleteTextures(1, &g_glpt.tex[i]);
        g_glpt.fbo[i] = g_glpt.rb[i] = g_glpt.tex[i] = 0;
        g_glpt.w[i] = g_glpt.h[i] = 0;
    }
}

void say(const char* line) {
    std::printf("psxmorvek: present thread %s\n", line);
    std::fflush(stdout);
}

}  // namespace

// Sizes are checked for the current slot alone, so after a window resize each slot is remade when
// it next becomes current. Until then a queued slot keeps its old size and cb_present stretches
// it.
uint32_t pt_target_fbo() {
    const int slot = pt_current();
    if (slot < 0) return 0;
    int W = 0, H = 0;
    window_px(&W, &H);
    if (g_glpt.fbo[slot] && g_glpt.w[slot] == W && g_glpt.h[slot] == H) return g_glpt.fbo[slot];
    // Made from inside a bind of one target: every other binding stays as it was.
    GLint tex = 0, rb = 0, draw = 0, read = 0;
    g_glp.p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    g_glp.p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    g_glp.p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // Deleting a bound framebuffer turns its binding back to 0, which is why the bindings were
    // read first; the old name is kept to recognise them below.
    const GLuint old = g_glpt.fbo[slot];
    if (g_glpt.fbo[slot]) g_glp.p_glDeleteFramebuffers(1, &g_glpt.fbo[slot]);
    if (g_glpt.rb[slot]) g_glp.p_glDeleteRenderbuffers(1, &g_glpt.rb[slot]);
    if (g_glpt.tex[slot]) g_glp.p_glDeleteTextures(1, &g_glpt.tex[slot]);
    g_glp.p_glGenTextures(1, &g_glpt.tex[slot]);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_glpt.tex[slot]);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_glp.p_glGenRenderbuffers(1, &g_glpt.rb[slot]);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, g_glpt.rb[slot]);
    g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    g_glp.p_glGenFramebuffers(1, &g_glpt.fbo[slot]);
    g_glp.p_glBindFramebuffer_raw(GL_FRAMEBUFFER, g_glpt.fbo[slot]);
    g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_glpt.tex[slot], 0);
    g_glp.p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, g_glpt.rb[slot]);
    s_slot_incomplete = g_glp.p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
    if (s_slot_incomplete) say(": slot FBO incomplete");
    g_glp.p_glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    // A binding of the old slot meant the window: it is the new surface now.
    const GLuint made = g_glpt.fbo[slot];
    // If the old slot surface was bound for drawing, the new one takes its place; a binding to
    // some other framebuffer is put back unchanged.
    g_glp.p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, old && GLuint(draw) == old ? made : GLuint(draw));
    g_glp.p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, old && GLuint(read) == old ? made : GLuint(read));
    g_glpt.w[slot] = W;
    g_glpt.h[slot] = H;
    // Tells cb_present that its own framebuffer for this slot still holds the deleted texture.
    ++g_glpt.gen[slot];
    return g_glpt.fbo[slot];
}

void gl_present_swap() {
    // Makes sure the slot has a surface of the window's size even if nothing was bound for this
    // frame.
    pt_target_fbo();
    GLsync fence = g_glp.p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // A fence still sitting in this context's command buffer might never signal for the other
    // context, so it is sent to the GPU before the slot is handed over.
    g_glp.p_glFlush();
    void* retire = nullptr;
    // Blocks while no slot is free, which is what holds the render side to the display's pace. On
    // return the submitted slot belongs to the present thread.
    pt_submit(fence, &retire, nullptr);
    if (retire) {
        // Holds back this context's later GPU work until the copy out of the new slot is done; the
        // CPU goes on.
        g_glp.p_glWaitSync(as_sync(retire), 0, GL_TIMEOUT_IGNORED);
        g_glp.p_glDeleteSync(as_sync(retire));
    }
    // What meant the window means the new current slot.
    GLint draw = 0, read = 0;
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    g_glp.p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // A binding left on the submitted slot would let the next draws change a frame that is waiting
    // to be shown. Bindings to framebuffers that are not slots are left alone.
    for (int i = 0; i < 4; ++i) {
        if (!g_glpt.fbo[i]) continue;
        if (GLuint(draw) == g_glpt.fbo[i]) g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == g_glpt.fbo[i]) g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
}

void gl_renderer_set_present_thread(int wanted, int slots) {
    g_glpt.want = wanted != 0;
    // Clamped to what pt_start accepts: 1 becomes 2 and 9 becomes 4. A running thread keeps the
    // count it started with.
    g_glpt.slots = slots < 2 ? 2 : slots > 4 ? 4 : slots;
}

int gl_renderer_present_thread_active() { return g_glpt.on; }

int gl_present_thread_begin() {
    if (!g_glpt.want || g_glpt.on || !g_gl.ctx) return 0;
    if (!g_glp.p_glFenceSync || !g_glp.p_glWaitSync || !g_glp.p_glDeleteSync || !g_glp.p_glFlush ||
        !g_gl.host->create_shared) {
        say("requested but not started (no fence sync objects)");
        return 0;
    }
    g_glpt.ctx = g_gl.host->create_shared(g_gl.win, g_gl.ctx);
    // Binds the main context again, whichever one creating the shared context left current.
    g_gl.host->make_current(g_gl.win, g_gl.ctx);
    if (!g_glpt.ctx) {
        say("requested but not started (no second context)");
        return 0;
    }
    g_glpt.interval.store(g_gl.swap_interval);
    // The window goes to the present thread; this context binds beside it.
    if (g_gl.host->make_current_shared_window) g_gl.host->make_current_shared_window(g_gl.win, g_gl.ctx);
    const PtConfig c = {g_glpt.slots, cb_ctx, cb_present, cb_dispose, nullptr};
    // Returns after cb_ctx has tried the bind on the new thread. On failure the second context is
    // destroyed and the main one takes the window back.
    if (!pt_start(&c)) {
        g_gl.host->destroy(g_glpt.ctx);
        g_glpt.ctx = nullptr;
        g_gl.host->make_current(g_gl.win, g_gl.ctx);
        say("requested but not started (its context does not bind to the window)");
        return 0;
    }
    // Builds the first slot now, so that a driver that cannot complete the surface is found before
    // any frame depends on it.
    pt_target_fbo();
    if (s_slot_incomplete) {
        gl_present_thread_end();
        say("requested but not started (incomplete slot surface)");
        return 0;
    }
    g_glpt.on = 1;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    char line[48];
    std::snprintf(line, sizeof line, "on (%d slots)", g_glpt.slots);
    say(line);
    return 1;
}

void gl_present_thread_end() {
    // Tests the context and not on, because a start that fails at its first surface comes through
    // here before on is set.
    if (!g_glpt.ctx) return;
    g_glp.p_glFlush();
    // Must come first: it presents what is still queued, which reads the slot textures, and
    // releases the second context on its own thread. Only then can the textures and that context
    // be destroyed.
    pt_stop();
    g_glpt.on = 0;
    drop_slots();
    g_gl.host->destroy(g_glpt.ctx);
    g_glpt.ctx = nullptr;
    g_gl.host->make_current(g_gl.win, g_gl.ctx);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Writes one member without enclosing braces, for the caller to place in an object. The result is
// snprintf's: the full length, which can exceed size when the text was cut. After a stop the
// counts stay until the next start.
int gl_renderer_present_thread_json(char* buffer, int size) {
    PtStats s{};
    pt_get_stats(&s);
    using ull = unsigned long long;
    // Nanoseconds to milliseconds: 3 presents taking 48000000 ns give 16.0; none gives 0.
    const double avg = s.presents ? double(s.present_ns) / double(s.presents) / 1e6 : 0.0;
    return std::snprintf(buffer, size_t(size > 0 ? size : 0),
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d,"
                         "\"display_rate_armed\":0,\"display_rate_submitted\":0}",
                         g_glpt.on, s.slots, ull(s.submits), ull(s.presents), ull(s.waits), double(s.wait_ns) / 1e6,
                         avg, double(s.present_ns_max) / 1e6, s.queued_high);
}
