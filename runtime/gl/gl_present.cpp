// Frame presentation: one guest frame into the window's default framebuffer
// (the scaled VRAM display area, a CPU image, black, or the held last image),
// fitted to the display aspect, skipped when nothing it shows has changed,
// and the GPU timing of each frame, read four frames late.
#include <cstdint>
#include <cstdio>

#include "gl_draw.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_post_run.h"
#include "gl_render_thread.h"
#include "gl_present.h"
#include "psx_gl_host.h"
#include "psx_host_time.h"

GlPresentState g_glpres;

void gl_present_reset() { g_glpres = GlPresentState{}; }

namespace {

void window_size(int* w, int* h) {
    *w = *h = 0;
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, w, h);
}

// Viewport cleared to opaque black over the whole window.
void clear_window(int W, int H) {
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glViewport(0, 0, W, H);
    g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
}

bool dirty_in(int x, int y, int w, int h) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    if (x0 > x1 || y0 > y1) return false;
    uint64_t cols = 0;
    for (int c = x0 >> 4; c <= (x1 >> 4); ++c) cols |= 1ull << c;
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band)
        if (g_glcoh.present_dirty[band] & cols) return true;
    return false;
}

void clear_dirty(int x, int y, int w, int h) {
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    if (x0 > x1 || y0 > y1) return;
    uint64_t cols = 0;
    for (int c = x0 >> 4; c <= (x1 >> 4); ++c) cols |= 1ull << c;
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band) g_glcoh.present_dirty[band] &= ~cols;
}

void after_drawn_present(int path) {
    ++g_glpres.probe_swap;
    if (g_glpres.force_remaining > 0) --g_glpres.force_remaining;
    g_glpres.last_path = path;
}

double ms_between(uint64_t a, uint64_t b) {
    return b > a ? double(b - a) * 1000.0 / double(g_gl.pf_freq ? g_gl.pf_freq : 1) : 0.0;
}

uint64_t query_ns(GLuint q) {
    GLuint64 v = 0;
    if (q) g_glp.p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &v);
    return uint64_t(v);
}

// The summed spans of pool n's begin/end timestamp pairs.
uint64_t mirror_pairs_ns(int n) {
    if (!g_gl.mq_ok) return 0;
    uint64_t sum = 0;
    for (int i = 0; i + 1 < g_gl.mq_n[n]; i += 2) {
        const uint64_t a = query_ns(g_gl.mq_q[n][i]), b = query_ns(g_gl.mq_q[n][i + 1]);
        if (b > a) sum += b - a;
    }
    return sum;
}

}  // namespace

GlViewport gl_fit_viewport(int W, int H, int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const int h = int(int64_t(den) * W / num);
    if (h <= H) return {0, (H - h) >> 1, W, h};
    const int w = int(int64_t(num) * H / den);
    return {(W - w) / 2, 0, w, H};
}

GlViewport gl_fit_game(int W, int H, int force_43) {
    return force_43 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, g_glpres.aspect_num, g_glpres.aspect_den);
}

GlViewport gl_fit_held(int W, int H, int tw, int th) {
    if (tw <= 0 || th <= 0 || int64_t(W) * th == int64_t(H) * tw) return {0, 0, W, H};
    if (int64_t(H) * tw < int64_t(W) * th) {
        int w = int(int64_t(H) * tw / th);
        if (w < 1) w = 1;
        return {(W - w) / 2, 0, w, H};
    }
    int h = int(int64_t(W) * th / tw);
    if (h < 1) h = 1;
    return {0, (H - h) / 2, W, h};
}

GlViewport gl_fit_cpu_frame(GlViewport vp, int width, int height, int visible_w, float* u1) {
    if (height >= 1 && height <= 191) {
        int nh = int(unsigned(height) * unsigned(vp.h) / 240u);
        if (nh < 1) nh = 1;
        vp.y += (vp.h - nh) / 2;
        vp.h = nh;
    }
    *u1 = 1.0f;
    if (width >= 1 && visible_w >= 1 && visible_w < width) {
        *u1 = float(visible_w) / float(width);
        int nw = int(int64_t(visible_w) * vp.w / width);
        vp.w = nw < 1 ? 1 : nw;
    }
    return vp;
}

// ---- Per-frame GPU timing -------------------------------------------------------
void gl_perf_present_enter() {
    if (!g_gl.pf_on || gl_rthf_timing_frame()) return;
    GlPresentState& p = g_glpres;
    const uint64_t now = psx_host_perf_counter();
    p.pf_slot[g_gl.pf_b].interval_ms = p.pf_last_enter ? ms_between(p.pf_last_enter, now) : 0.0;
    p.pf_last_enter = now;
    p.pf_enter = now;
    if (p.pf_scene_open) {
        g_glp.p_glEndQuery(GL_TIME_ELAPSED);
        p.pf_scene_open = 0;
    }
    g_glp.p_glBeginQuery(GL_TIME_ELAPSED, g_gl.pf_present_q[g_gl.pf_b]);
    p.pf_present_open = 1;
}

void gl_perf_present_exit(int wide) {
    if (!g_gl.pf_on || gl_rthf_timing_frame()) return;
    GlPresentState& p = g_glpres;
    if (p.pf_present_open) {
        g_glp.p_glEndQuery(GL_TIME_ELAPSED);
        p.pf_present_open = 0;
    }
    GlFrameSlot& s = p.pf_slot[g_gl.pf_b];
    s.wide = wide;
    s.wall_ms = ms_between(p.pf_enter, psx_host_perf_counter());
    s.frame = p.pf_count;
    s.prims = g_gl.pf_prims, s.tex_prims = g_gl.pf_tex_prims, s.batches = g_gl.pf_batches;
    s.mirror_passes = g_gl.pf_mirror_passes, s.wide_sets = g_gl.pf_wide_sets, s.fbo_creates = g_gl.pf_fbo_creates;
    g_gl.pf_prims = g_gl.pf_tex_prims = g_gl.pf_batches = 0;
    g_gl.pf_mirror_passes = g_gl.pf_wide_sets = g_gl.pf_fbo_creates = 0;
    const int n = (g_gl.pf_b + 1) & 3;
    // The slot written four presents ago: its queries are long done.
    if (p.pf_count > 3) {
        const GlFrameSlot& old = p.pf_slot[n];
        GlFrameTiming& e = p.pf_ring[p.pf_ring_seq % kGlFrameRing];
        e.interval_ms = old.interval_ms;
        e.wall_ms = old.wall_ms;
        e.scene_gpu_ms = double(query_ns(g_gl.pf_scene_q[n])) / 1e6;
        e.present_gpu_ms = double(query_ns(g_gl.pf_present_q[n])) / 1e6;
        e.wide = old.wide;
        e.frame = old.frame;
        e.prims = old.prims, e.tex_prims = old.tex_prims, e.batches = old.batches;
        e.mirror_passes = old.mirror_passes, e.wide_sets = old.wide_sets, e.fbo_creates = old.fbo_creates;
        e.mirror_gpu_ms = double(mirror_pairs_ns(n)) / 1e6;
        ++p.pf_ring_seq;
    }
    // The pool of the slot read back times the next scene's mirrored draws.
    g_gl.mq_n[n] = g_gl.mq_over[n] = 0;
    ++p.pf_count;
    g_gl.pf_b = n;
    g_glp.p_glBeginQuery(GL_TIME_ELAPSED, g_gl.pf_scene_q[n]);
    p.pf_scene_open = 1;
}

// The render thread adds its timed frames to the ring: read it under the hold.
uint64_t gl_renderer_frame_timing_total() {
    GL_RTH_HOLD("frame_timing_total");
    return g_glpres.pf_ring_seq;
}

int gl_renderer_frame_timing_get(uint64_t seq, GlFrameTiming* out) {
    GL_RTH_HOLD("frame_timing_get");
    const GlPresentState& p = g_glpres;
    if (seq >= p.pf_ring_seq || p.pf_ring_seq - seq > kGlFrameRing) return 0;
    *out = p.pf_ring[seq % kGlFrameRing];
    return 1;
}

// ---- Holding the last image ---------------------------------------------------
namespace {

// The held texture at tw x th, bound on unit 0.
void hold_texture(int tw, int th) {
    GlPresentState& p = g_glpres;
    if (!p.hold_tex) {
        g_glp.p_glGenTextures(1, &p.hold_tex);
        g_glp.p_glGenFramebuffers(1, &p.hold_fbo);
    }
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, p.hold_tex);
    if (tw == p.hold_tw && th == p.hold_th) return;
    tex_params(GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, p.hold_fbo);
    g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.hold_tex, 0);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p.hold_tw = tw;
    p.hold_th = th;
}

// A VRAM present holds its source rectangle at the internal scale when that
// is at most four times the window's area (4x in a 960x720 window): a copy
// between two textures of one format. Reading the window is a draw through
// the driver's blitter (llvmpipe flips it in a shader), as costly as the
// present itself and ten times the copy of the source.
void hold_capture_vram(int x, int y, int w, int h, int smooth, int force_43) {
    GlPresentState& p = g_glpres;
    const int s = g_gl.hr_scale;
    int W = 0, H = 0;
    window_size(&W, &H);
    // Post effects drew more than the source: the window holds the picture.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512 ||
        int64_t(w) * s * h * s > 4 * int64_t(W) * H || gl_post_stages_wanted()) {
        hold_capture_drawable();
        return;
    }
    hold_texture(w * s, h * s);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.hold_fbo);
    g_glp.p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p.hold_kind = 2;
    p.hold_sw = w, p.hold_sh = h, p.hold_scale = s, p.hold_smooth = smooth, p.hold_43 = force_43;
}

}  // namespace

void hold_capture_drawable() {
    GlPresentState& p = g_glpres;
    int W = 0, H = 0;
    window_size(&W, &H);
    // Under the open menu the window shows the darkened picture: the hold
    // keeps the last one without it, or a later hold present darkens twice.
    if (!g_gl.ctx || W <= 0 || H <= 0 || (p.hold_kind && present_backdrop_dim() > 0.0f)) return;
    hold_texture(W, H);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    p.hold_kind = 1;
}

// ---- The present entries ----------------------------------------------------------
int gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_43) {
    if (gl_rth_queues() && gl_rth_recorded(gl_rth_record_present_vram(x, y, w, h, smooth, force_43))) return 1;
    GL_RTH_HOLD("present");
    GlPresentState& p = g_glpres;
    if (!g_gl.ctx || !g_gl.raster_ok) return 0;
    gl_pgxp_depth_schedule(4);  // a new frame: the next tested triangle starts a clear depth buffer
    gl_flat_flush(SITE_PRESENT);
    flush_cpu_upload();
    if (stereo_present(w, h)) {
        clear_dirty(x, y, w, h);
        after_drawn_present(5);
        return 1;
    }
    int W = 0, H = 0;
    window_size(&W, &H);
    const bool same = p.last_path == 0 && x == p.last_dx && y == p.last_dy && w == p.last_dw && h == p.last_dh &&
                      W == p.last_win_w && H == p.last_win_h && (force_43 != 0) == (p.shown_43 != 0);
    // Unchanged: no GL call at all, the window keeps what it shows.
    const GlOverlayOps& ov = gl_overlay_source();
    // A present with a shot or a capture frame due is never a record: the
    // readback belongs to the emulation thread.
    const bool overlay_due = (ov.needs_present && ov.needs_present()) ||
                             (!rt_on_render_thread() && (gl_present_shot_due() || gl_present_capture_due()));
    if (p.force_remaining <= 0 && same && !dirty_in(x, y, w, h) && !overlay_due) {
        ++p.probe_skip;
        gl_perf_present_enter();
        gl_perf_present_exit(0);
        return 0;
    }
    gl_perf_present_enter();
    const GlViewport vp = gl_fit_game(W, H, force_43);
    p.shown_43 = force_43 != 0;
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glViewport(0, 0, W, H);
    if (vp.x != 0 || vp.y != 0 || vp.w != W || vp.h != H) {
        g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
    }
    present_bezel(W, H, vp);
    // Below the allocated scale (dynamic resolution) the picture fills only
    // the surface's top-left part: the texture counts as that much larger.
    const float grow = g_gl.hr_alloc > g_gl.hr_scale ? float(g_gl.hr_alloc) / float(g_gl.hr_scale) : 1.0f;
    GlQuadSource src = {
        g_gl.hr_tex, 1024.0f * grow, 512.0f * grow, float(x), float(y), float(w), float(h), 1, 1, g_gl.hr_scale, 1};
    // High-resolution windows: the tile holding the display, at its scale.
    if (GlPresentTileSource t; gl_hiw_source(x, x + w, &t))
        src.tex = t.tex, src.tw = float(t.width), src.th = 512.0f, src.sx = float(x - t.x0), src.scale = t.scale;
    present_target_quad(src, smooth, vp);
    // llvmpipe would start drawing the picture only at the swap, after the
    // hold's copy of the source has run on this thread: both now overlap.
    if (g_glp.p_glFlush) g_glp.p_glFlush();
    pres_record(0, x, y, w, h, vp.x, vp.y, vp.w, vp.h);
    hold_capture_vram(x, y, w, h, smooth, force_43);
    gl_swap_with_osd();
    after_drawn_present(0);
    gl_perf_present_exit(0);
    clear_dirty(x, y, w, h);
    p.last_dx = x, p.last_dy = y, p.last_dw = w, p.last_dh = h;
    p.last_win_w = W, p.last_win_h = H;
    coh_record(COH_PRESENT, x, y, x + w - 1, y + h - 1);
    return 1;
}

int gl_renderer_present(const uint32_t* pixels, int width, int height, int smooth, int force_43, int visible_w) {
    GL_RTH_HOLD("present");
    GlPresentState& p = g_glpres;
    if (!g_gl.ctx || !pixels || width <= 0 || height <= 0) return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    clear_window(W, H);
    GlViewport vp = gl_fit_game(W, H, force_43);
    p.shown_43 = force_43 != 0;
    float u1 = 1.0f;
    vp = gl_fit_cpu_frame(vp, width, height, visible_w, &u1);
    // With smooth scaling on, a movie frame takes the movie filter (nearest
    // unless one is chosen) and, when asked, the chroma smoothing.
    const int movie = smooth ? p.fmv_filter : 0, chroma = p.fmv_chroma && p.present_d24;
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.present_tex);
    const GLint filter = movie > 0 ? GL_LINEAR : GL_NEAREST;
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (width != g_gl.present_w || height != g_gl.present_h) {
        g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        g_gl.present_w = width;
        g_gl.present_h = height;
    } else {
        g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    // The visible columns only; the first texture row at the top.
    const GlQuadSource src = {g_gl.present_tex,
                              float(width),
                              float(height),
                              0.0f,
                              0.0f,
                              float(width) * u1,
                              float(height),
                              1,
                              1,
                              1,
                              0,
                              movie,
                              chroma};
    present_target_quad(src, movie > 0, vp);
    pres_record(2, 0, 0, width, height, vp.x, vp.y, vp.w, vp.h);
    if (chroma) ++p.fmv_chroma_frames;
    hold_capture_drawable();
    gl_swap_with_osd();
    after_drawn_present(2);
    return 1;
}

int gl_renderer_present_blank() {
    if (gl_rth_queues() && gl_rth_recorded(gl_rth_record_present_blank())) return 1;
    GL_RTH_HOLD("present_blank");
    if (!g_gl.ctx) return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    clear_window(W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    gl_swap_with_osd();
    after_drawn_present(3);
    return 1;
}

int gl_renderer_present_hold_last() {
    GL_RTH_HOLD("present_hold_last");
    const GlPresentState& p = g_glpres;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (!g_gl.ctx || p.hold_kind == 0 || !p.hold_tex || W <= 0 || H <= 0) return 0;
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    clear_window(W, H);
    if (p.hold_kind == 2) {
        // The held source, drawn again as its present drew it.
        const GlViewport vp = gl_fit_game(W, H, p.hold_43);
        present_bezel(W, H, vp);
        const float sw = float(p.hold_sw), sh = float(p.hold_sh);
        present_target_quad({p.hold_tex, sw, sh, 0.0f, 0.0f, sw, sh, 1, 1, p.hold_scale, 1}, p.hold_smooth, vp);
    } else {
        const GlViewport vp = gl_fit_held(W, H, p.hold_tw, p.hold_th);
        // Copied from the window: stored bottom row first.
        const GlQuadSource src = {
            p.hold_tex, float(p.hold_tw), float(p.hold_th), 0.0f, 0.0f, float(p.hold_tw), float(p.hold_th), 0, 0, 1, 0};
        present_target_quad(src, 0, vp);
    }
    gl_swap_with_osd();
    ++g_glpres.probe_swap;
    return 1;
}

void gl_renderer_invalidate_present() {
    GL_RTH_HOLD("invalidate_present");
    GlPresentState& p = g_glpres;
    p.last_path = -1;
    p.force_remaining = 8;
    p.hold_kind = 0;
    for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;
}

void gl_renderer_present_probe_reset() {
    GL_RTH_HOLD("present_probe_reset");
    g_glpres.probe_skip = g_glpres.probe_swap = 0;
    g_glcoh.probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int32_t* forced) {
    GL_RTH_HOLD("present_probe_take");
    GlPresentState& p = g_glpres;
    if (skips) *skips = p.probe_skip, p.probe_skip = 0;
    if (swaps) *swaps = p.probe_swap, p.probe_swap = 0;
    coh_draws_settle();
    if (dirty_marks) *dirty_marks = g_glcoh.probe_dirty_marks, g_glcoh.probe_dirty_marks = 0;
    if (forced) *forced = p.force_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    GL_RTH_HOLD("present_rect_dirty");
    if (!g_gl.raster_ok || w <= 0 || h <= 0) return 0;
    coh_draws_settle();
    return dirty_in(x, y, w, h) ? 1 : 0;
}

void gl_renderer_set_fmv_filter(unsigned mode) {
    GL_RTH_HOLD("fmv_filter");
    if (mode <= 3) g_glpres.fmv_filter = int(mode);
}
int gl_renderer_fmv_filter() { return g_glpres.fmv_filter; }
int gl_renderer_set_fmv_chroma_smoothing(int on) {
    GL_RTH_HOLD("fmv_chroma_smoothing");
    return g_glpres.fmv_chroma = on != 0;
}
int gl_renderer_fmv_chroma_smoothing() { return g_glpres.fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames() { return g_glpres.fmv_chroma_frames; }
// A 24-bit frame's present runs held (its CPU pixels), so this hold costs
// nothing more.
void gl_renderer_note_present_depth24(int on) {
    GL_RTH_HOLD("present_depth24");
    g_glpres.present_d24 = on != 0;
}

void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    GlPresentState& p = g_glpres;
    if (num == p.aspect_num && den == p.aspect_den) return;  // only this thread writes it
    GL_RTH_HOLD("set_display_aspect");
    p.aspect_num = num;
    p.aspect_den = den;
    p.last_path = -1;  // the next present fits afresh
}

void gl_renderer_set_scanlines(int on, float strength) {
    GL_RTH_HOLD("set_scanlines");
    g_glpres.scanline_on = on ? 1 : 0;
    g_glpres.scanline_strength = strength < 0 ? 0 : strength > 1 ? 1 : strength;
}

int gl_renderer_read_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    GL_RTH_HOLD("read_display_hires");
    // High-resolution windows: read from the tile at the output scale.
    const int s = g_gl.hiw ? g_gl.out_scale : g_gl.hr_scale;
    if (!g_gl.ctx || !g_gl.raster_ok || !out || (s < 2 && !g_gl.hd_native_authority) || w <= 0 || h <= 0) return 0;
    if (x < 0 || y < 0 || x + w > 1024 || y + h > 512 || pitch < w * s * 4) return 0;
    gl_flat_flush(SITE_PRESENT);
    flush_cpu_upload();
    GLuint fbo = g_gl.hr_fbo;
    int fx = x;
    if (g_gl.hiw) {
        int tile_x0 = 0;
        if (!(fbo = gl_hiw_read_fbo(x, x + w, &tile_x0))) return 0;
        fx = x - tile_x0;
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    // Texture row r holds VRAM line r / s, so the rows come top first.
    g_glp.p_glReadPixels(fx * s, y * s, w * s, h * s, GL_BGRA, GL_UNSIGNED_BYTE, out);
    g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < h * s; ++r) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(pitch));
        for (int i = 0; i < w * s; ++i) {
            const uint32_t p = row[i];
            uint32_t c = 0xFF000000u;
            for (int sh = 0; sh < 24; sh += 8) {
                const uint32_t k = ((p >> sh) & 0xFF) >> 3;
                c |= ((k << 3) | (k >> 2)) << sh;
            }
            row[i] = c;
        }
    }
    return w * s * h * s;
}

int gl_renderer_presents_to_window() { return g_gl.ctx && g_gl.win ? 1 : 0; }

// Releases the present's own objects (the context goes next).
void gl_present_release() {
    GlPresentState& p = g_glpres;
    if (g_gl.ctx) {
        const GLuint tex[] = {p.hold_tex, p.bezel_tex, p.osd_tex, p.view_tex, p.rep_tex};
        for (GLuint t : tex)
            if (t) g_glp.p_glDeleteTextures(1, &t);
        if (p.hold_fbo) g_glp.p_glDeleteFramebuffers(1, &p.hold_fbo);
        if (p.rep_fbo) g_glp.p_glDeleteFramebuffers(1, &p.rep_fbo);
    }
    const GlPresentState keep = p;
    gl_present_reset();
    // What the player set outlives a context.
    g_glpres.aspect_num = keep.aspect_num;
    g_glpres.aspect_den = keep.aspect_den;
    g_glpres.scanline_on = keep.scanline_on;
    g_glpres.scanline_strength = keep.scanline_strength;
    g_glpres.gamma = keep.gamma;
    g_glpres.fmv_filter = keep.fmv_filter;
    g_glpres.fmv_chroma = keep.fmv_chroma;
}
