// Dynamic resolution's side of the renderer: the surface is allocated at the
// ceiling and the drawing level is any scale up to it. A step brings every
// GPU result into CPU VRAM and stages all of VRAM again at the new level (one
// pixel a native pixel), then carries the displayed rectangle and the
// drawing area over from the old level, rescaled block by block, so what is
// on screen keeps its detail. Above 1x no sample is the native pixel (CPU
// VRAM keeps the 1x copy); a step down to 1x carries nothing, the native
// pixels restaged from CPU VRAM being the 1x picture itself. The
// player's live change of the internal scale is the same step, with a new
// surface when the scale outgrows the one allocated; it moves the ceiling.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_scale.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace {

// The step statistics: written by whichever thread holds the context, read
// by the debug server's thread through the lock.
GlDynresStats s_stats{};
std::atomic_flag s_stats_lock = ATOMIC_FLAG_INIT;

// The display as the emulation thread saw it when it queued a step for the
// render thread (which must not read the GPU's registers itself).
struct StepRecord {
    uint32_t level, disabled, x, y, w, h;
};
const StepRecord* s_rth_step = nullptr;

int s_timing = -1;  // PSX_DYNRES_TIMING: -1 not read, 0 off, 1 on

bool timing_on() {
    if (s_timing < 0) {
        const char* v = psx_host_option("PSX_DYNRES_TIMING");
        s_timing = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_timing == 1;
}

// A time stamp; with PSX_DYNRES_TIMING the GPU's work is finished first, so
// the phases include it.
uint64_t stamp() {
    if (s_timing == 1) g_glp.p_glFinish();
    return psx_host_perf_counter();
}

double ms(uint64_t a, uint64_t b) {
    const uint64_t f = psx_host_perf_frequency();
    return b > a && f ? double(b - a) * 1000.0 / double(f) : 0.0;
}

template <class F>
void with_stats(F f) {
    while (s_stats_lock.test_and_set(std::memory_order_acquire)) {}
    f(s_stats);
    s_stats_lock.clear(std::memory_order_release);
}

struct DetailRect {
    int x, y, w, h;
};

// Clipped to VRAM; false when nothing is left or it would not fit the GPU
// limit at `scale`.
bool clip_rect(DetailRect& r, int scale) {
    if (r.x < 0) r.w += r.x, r.x = 0;
    if (r.y < 0) r.h += r.y, r.y = 0;
    r.w = std::min(r.w, 1024 - r.x), r.h = std::min(r.h, 512 - r.y);
    if (r.w <= 0 || r.h <= 0) return false;
    return g_gl.gl_max_dim <= 0 || (r.w * scale <= g_gl.gl_max_dim && r.h * scale <= g_gl.gl_max_dim);
}

// The display, then the drawing area when it does not lie inside it.
int detail_rects(DetailRect out[2], int scale) {
    int n = 0;
    GpuDisplayInfo d{};
    if (s_rth_step) {
        d.disabled = s_rth_step->disabled != 0;
        d.display_x = s_rth_step->x, d.display_y = s_rth_step->y;
        d.width = int(s_rth_step->w), d.height = int(s_rth_step->h);
    } else if (!rt_on_render_thread()) {
        gpu_get_display_info(&d);
    } else {
        d.disabled = true;  // no snapshot: only the drawing area is carried
    }
    DetailRect disp{int(d.display_x), int(d.display_y), int(d.width), int(d.height)};
    const bool shown = !d.disabled && d.width > 0 && d.height > 0 && clip_rect(disp, scale);
    if (shown) out[n++] = disp;
    DetailRect area{g_glpipe.area_x1, g_glpipe.area_y1, g_glpipe.area_x2 - g_glpipe.area_x1 + 1,
                    g_glpipe.area_y2 - g_glpipe.area_y1 + 1};
    const bool inside = shown && area.x >= disp.x && area.y >= disp.y && area.x + area.w <= disp.x + disp.w &&
                        area.y + area.h <= disp.y + disp.h;
    if (area.w > 0 && area.h > 0 && !inside && clip_rect(area, scale)) {
        const int width = (n ? out[0].w : 0) + area.w, height = std::max(n ? out[0].h : 0, area.h);
        if (g_gl.gl_max_dim <= 0 || (width * scale <= g_gl.gl_max_dim && height * scale <= g_gl.gl_max_dim))
            out[n++] = area;
    }
    return n;
}

// Saves the rectangles side by side into the scratch at the old scale; the
// count kept (0 when the scratch cannot hold them).
int save_rects(const DetailRect* r, int n, int scale) {
    int width = 0, height = 0;
    for (int i = 0; i < n; ++i) width += r[i].w, height = std::max(height, r[i].h);
    if (!n || !stage_tex_grow(g_gl.scratch_tex, &g_gl.scratch_w, &g_gl.scratch_h, width * scale, height * scale,
                              "copy/stencil scratch", &g_gl.scratch_refused_logged))
        return 0;
    glcap_disable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_gl.scratch_fbo);
    for (int i = 0, at = 0; i < n; at += r[i].w, ++i)
        g_glp.p_glBlitFramebuffer(r[i].x * scale, r[i].y * scale, (r[i].x + r[i].w) * scale, (r[i].y + r[i].h) * scale,
                                  at * scale, 0, (at + r[i].w) * scale, r[i].h * scale, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return n;
}

// Each saved rectangle back into the surface at the new scale: every new
// block takes the old block's samples in proportion, never a neighbour's.
void rescale_rects(const DetailRect* r, int n, int old_scale, int new_scale) {
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    glcap_disable_cached(GL_BLEND);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glUseProgram(g_gl.dyn_rs_prog);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.scratch_tex);
    g_glp.p_glUniform1i(g_gl.dyn_rs_uSrc, 0);
    g_glp.p_glUniform1i(g_gl.dyn_rs_uOld, old_scale);
    g_glp.p_glUniform1i(g_gl.dyn_rs_uNew, new_scale);
    g_glp.p_glBindVertexArray(g_gl.empty_vao);
    for (int i = 0, at = 0; i < n; at += r[i].w, ++i) {
        up_exact_forget(r[i].x, r[i].y, r[i].x + r[i].w - 1, r[i].y + r[i].h - 1);
        g_glp.p_glViewport(r[i].x * new_scale, r[i].y * new_scale, r[i].w * new_scale, r[i].h * new_scale);
        g_glp.p_glUniform2i(g_gl.dyn_rs_uOff, r[i].x * new_scale, r[i].y * new_scale);
        g_glp.p_glUniform2i(g_gl.dyn_rs_uSrcOff, at * old_scale, 0);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glUseProgram(0);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A full-VRAM surface at `scale` (stencil 0, as init clears it) in place of the old
// one; 0, the old one kept, when it cannot be made.
int replace_surface(int scale) {
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    GLuint tex = make_tex(1024 * scale, 512 * scale), rb = 0, fbo = 0;
    g_glp.p_glGenRenderbuffers(1, &rb);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * scale, 512 * scale);
    g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = g_glp.p_glGetError() == GL_NO_ERROR;
    ok = make_fbo(&fbo, tex, rb) && ok;
    if (ok) {
        glcap_disable(GL_SCISSOR_TEST);
        g_glp.p_glClearStencil(0);
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glClear(GL_STENCIL_BUFFER_BIT);
        ok = g_glp.p_glGetError() == GL_NO_ERROR;
    }
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        if (fbo) g_glp.p_glDeleteFramebuffers(1, &fbo);
        if (rb) g_glp.p_glDeleteRenderbuffers(1, &rb);
        if (tex) g_glp.p_glDeleteTextures(1, &tex);
        return 0;
    }
    g_glp.p_glDeleteFramebuffers(1, &g_gl.hr_fbo);
    g_glp.p_glDeleteRenderbuffers(1, &g_gl.hr_rb);
    g_glp.p_glDeleteTextures(1, &g_gl.hr_tex);
    g_gl.hr_fbo = fbo, g_gl.hr_rb = rb, g_gl.hr_tex = tex;
    g_gl.hr_alloc = scale;
    return 1;
}

// Draws at `level` from now on, the detail rectangles carried over; a level
// above the allocated surface gets a new one first. 0: refused, unchanged.
int step_to(int level) {
    const int old = g_gl.hr_scale;
    if (level == old) return 1;
    timing_on();
    const uint64_t t0 = stamp();
    ensure_cpu();
    const uint64_t t1 = stamp();
    DetailRect rects[2];
    const int kept = level > 1 ? save_rects(rects, detail_rects(rects, old), old) : 0;
    const uint64_t t2 = stamp();
    const bool realloc = level > g_gl.hr_alloc;
    if (realloc && !replace_surface(level)) {
        std::printf("psxmorvek: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old,
                    level);
        with_stats([](GlDynresStats& st) { ++st.refused; });
        return 0;
    }
    g_gl.hr_scale = g_gl.out_scale = level;
    g_gl.shift_hr = 0.5f / float(level) - 0.015625f;
    g_gl.shift_hi = g_gl.shift_hr;
    gl_programs_lookup_uniforms();
    up_exact_forget(0, 0, 1023, 511);  // the surface's blocks are another size now
    gl_renderer_restage_vram_after_savestate();
    const uint64_t t3 = stamp();
    rescale_rects(rects, kept, old, level);
    // The carried detail came over in colour only: its stencil follows the
    // restaged native pixels until rebuilt from its alpha.
    for (int i = 0; i < kept; ++i)
        gl_stencil_stale_add(rects[i].x, rects[i].y, rects[i].x + rects[i].w - 1, rects[i].y + rects[i].h - 1);
    if (g_glpipe.check_mask) gl_stencil_rebuild_if_stale();
    const uint64_t t4 = stamp();
    const uint64_t t5 = stamp();  // no wide surfaces to carry
    with_stats([&](GlDynresStats& st) {
        ++st.steps;
        st.last_from = uint32_t(old), st.last_to = uint32_t(level);
        st.last_ms = ms(t0, t5), st.last_prep_ms = ms(t0, t1), st.last_seed_ms = ms(t1, t3);
        st.last_rects_ms = ms(t3, t4), st.last_wide_ms = ms(t4, t5);
        st.rects = uint32_t(kept);
        if (realloc) ++st.hr_reallocs;
    });
    if (s_timing == 1)
        std::printf(
            "psxmorvek: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
            "%.2f, wide %.2f)\n",
            old, level, ms(t0, t5), ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5));
    return 1;
}

}  // namespace

int gl_renderer_dynamic_resolution_ceiling() { return g_gl.raster_ok && g_gl_settings.dyn_on ? g_gl.alloc_scale : 0; }

// With the render thread running unheld, the level last sent to it.
int gl_renderer_dynres_level() {
    if (!g_gl.raster_ok) return 0;
    return gl_rth_queues() ? g_glrt.mirror_scale : g_gl.hr_scale;
}

int gl_renderer_step_internal_scale_now(int level) {
    if (!g_gl.raster_ok || g_gl.alloc_scale < 2 || level < 1 || level > g_gl.alloc_scale) {
        with_stats([](GlDynresStats& st) { ++st.refused; });
        return 0;
    }
    // The render thread makes the step in order with the frame's work; a
    // 24-bit display or a full ring takes the hold instead.
    if (gl_rth_queues() && !gpu_display_is_depth24()) {
        if (level == g_glrt.mirror_scale) return 1;
        if (void* p = rt_cmd_begin(RT_SCALE_STEP, 0, sizeof(StepRecord))) {
            GpuDisplayInfo d{};
            gpu_get_display_info(&d);
            const StepRecord r = {uint32_t(level),       d.disabled ? 1u : 0u, uint32_t(d.display_x),
                                  uint32_t(d.display_y), uint32_t(d.width),    uint32_t(d.height)};
            std::memcpy(p, &r, sizeof r);
            rt_cmd_commit();
            g_glrt.mirror_scale = level;
            return 1;
        }
    }
    GL_RTH_HOLD("dyn_step");
    return step_to(level);
}

void gl_dynres_run_step_record(const void* payload) {
    StepRecord r;
    std::memcpy(&r, payload, sizeof r);
    s_rth_step = &r;
    step_to(int(r.level));
    s_rth_step = nullptr;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    with_stats([out](const GlDynresStats& st) { *out = st; });
    const bool outside = gl_rth_queues();
    out->level = uint32_t(gl_renderer_dynres_level());
    out->ceiling = uint32_t(gl_renderer_dynamic_resolution_ceiling());
    out->pending = outside || !g_gl.raster_ok ? 0u : uint32_t(g_gl.dyn_pending);
}

int gl_renderer_internal_scale_live_capable() {
    return g_gl.ctx && g_gl.raster_ok && !g_gl.hiw && !g_gl.cpu_auth_dual ? 1 : 0;
}

int gl_renderer_set_internal_scale_live(int scale) {
    GL_RTH_HOLD("internal_scale_live");
    if (!gl_renderer_internal_scale_live_capable()) return 0;
    int target = scale < 2 ? 1 : std::min(scale, 32);
    while (target > 1 && !gl_surface_fits(target, g_gl.gl_max_dim, g_gl.vram_budget)) --target;
    if (!gl_dyn_programs_build() || !step_to(target)) return 0;
    g_gl.alloc_scale = target;
    g_gl.dyn_pending = 0;
    g_gl.req_scale = target;
    return target;
}

// The display area at the level, read from the GPU copy, while dynamic
// resolution runs; 0 (nothing written) otherwise. A live change of the
// player's scale alone keeps the native picture (captures keep their size).
int gl_dynres_read_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (!g_gl_settings.dyn_on || g_gl.alloc_scale < 2) return 0;
    return gl_renderer_read_display_hires(out, pitch, x, y, w, h);
}
