// The last steps of every GL present: the quad into the game viewport, the
// bezel behind it, the overlay image, and the swap with its blocked-swap
// detector, swap interval and gap histogram.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_post_run.h"
#include "gl_present.h"
#include "gl_present_thread.h"
#include "psx_attach.h"
#include "psx_gl_host.h"
#include "psx_host_options.h"
#include "psx_host_osd.h"
#include "psx_host_time.h"
#include "psx_latency_ring.h"

GlSwapState g_glswap;
GlOverlayOps g_gl_overlay;

bool gl_renderer_attach_overlay(const GlOverlayOps* ops) { return psx_ops_attach(g_gl_overlay, ops, "GL overlay"); }

namespace {

void uniform1i(GLint at, int v) {
    if (at >= 0) g_glp.p_glUniform1i(at, v);
}
void uniform1f(GLint at, float v) {
    if (at >= 0) g_glp.p_glUniform1f(at, v);
}

// The bound texture 0 through the present program into the viewport, plain:
// no sharpening, no scanlines, gamma 1, darkened by `dim`; its rows top
// first unless bottom_up.
void draw_present_quad(GlViewport vp, int bottom_up = 0, float dim = 0.0f) {
    GlPresentMode mode;
    mode.dim = dim > 0.0f;
    gl_present_program_select(mode);
    g_glp.p_glViewport(vp.x, vp.y, vp.w, vp.h);
    g_glp.p_glUseProgram(g_gl.present_prog);
    uniform1i(g_glu.present_tex, 0);
    uniform1f(g_glu.present_gamma, 1.0f);
    uniform1i(g_glu.present_sharp, 0);
    uniform1i(g_glu.present_scanline, 0);
    uniform1i(g_glu.present_vram15, 0);
    uniform1f(g_glu.present_dim, dim);
    if (g_glu.present_uv_rect >= 0) g_glp.p_glUniform4f(g_glu.present_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    const float top = bottom_up ? 1.0f : 0.0f;
    if (g_glu.present_uv_map >= 0) g_glp.p_glUniform4f(g_glu.present_uv_map, 0.0f, top, 1.0f, 1.0f - top);
    g_glp.p_glBindVertexArray(g_gl.present_vao);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glUseProgram(0);
}

void draw_plain(GLuint tex, GlViewport vp, int bottom_up = 0, float dim = 0.0f) {
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    draw_present_quad(vp, bottom_up, dim);
}

int present_timing_on() {
    if (g_glswap.swap_timing < 0) {
        const char* v = psx_host_option("PSX_PRESENT_TIMING");
        g_glswap.swap_timing = v && v[0] == '1' ? 1 : 0;
    }
    return g_glswap.swap_timing;
}

// Whether the window has neither depth nor stencil, asked once a context.
bool window_without_depth() {
    GlPresentState& p = g_glpres;
    if (p.window_plain < 0) {
        GLint depth = -1, stencil = -1;
        if (g_glp.p_glGetFramebufferAttachmentParameteriv) {
            g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            g_glp.p_glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH,
                                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depth);
            g_glp.p_glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL,
                                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &stencil);
        }
        p.window_plain = depth == GL_NONE && stencil == GL_NONE ? 1 : 0;
    }
    return p.window_plain == 1;
}

// The framebuffer of the picture at one pixel a source pixel, w x h; 0 if
// none could be made. Stored as BGRA, the order of the window's pixels.
GLuint repeat_target(int w, int h) {
    GlPresentState& p = g_glpres;
    if (!p.rep_tex) g_glp.p_glGenTextures(1, &p.rep_tex);
    if (!p.rep_fbo) g_glp.p_glGenFramebuffers(1, &p.rep_fbo);
    if (!p.rep_tex || !p.rep_fbo) return 0;
    if (w != p.rep_w || h != p.rep_h) {
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, p.rep_tex);
        tex_params(GL_NEAREST);
        g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, p.rep_fbo);
        g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.rep_tex, 0);
        const bool ok = g_glp.p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p.rep_w = ok ? w : 0, p.rep_h = ok ? h : 0;
        if (!ok) return 0;
    }
    return p.rep_fbo;
}

// Whole factors by which a nearest picture of w x h source pixels fills
// the viewport, at least one above 1; false otherwise.
bool whole_enlargement(float w, float h, GlViewport vp) {
    const int iw = int(w), ih = int(h);
    if (iw < 1 || ih < 1 || float(iw) != w || float(ih) != h || vp.w % iw || vp.h % ih) return false;
    return vp.w > iw || vp.h > ih;
}

}  // namespace

// The share of the game's picture (and its bezel) darkened while the menu
// shows over it: the present draws the backdrop, not a blended pass after.
float present_backdrop_dim() {
    const GlOverlayOps& ov = gl_overlay_source();
    const float d = ov.backdrop_dim ? ov.backdrop_dim() : 0.0f;
    return d > 0.0f ? (d < 1.0f ? d : 1.0f) : 0.0f;
}

// ---- The quad ---------------------------------------------------------------------
// The program takes the texture's size and one (horizontal) ratio of
// viewport to source pixels.
void present_set_sharp(int mode, float tw, float th, float ratio) {
    if (mode <= 0 || tw <= 0 || th <= 0) {
        uniform1i(g_glu.present_sharp, 0);
        return;
    }
    uniform1i(g_glu.present_sharp, mode);  // a program of one mode has no switch
    if (g_glu.present_tex_size >= 0) g_glp.p_glUniform2f(g_glu.present_tex_size, tw, th);
    uniform1f(g_glu.present_sharp_scale, ratio);
}

void present_set_scanline(float lines, float src_rows, float out_rows) {
    if (!g_glpres.scanline_on || lines <= 0 || src_rows <= 0 || out_rows <= 0) {
        uniform1i(g_glu.present_scanline, 0);
        return;
    }
    uniform1i(g_glu.present_scanline, 1);
    uniform1f(g_glu.present_scan_strength, g_glpres.scanline_strength);
    uniform1f(g_glu.present_scan_lines, lines);
    uniform1f(g_glu.present_scan_scale, out_rows / src_rows);
}

void present_target_quad(const GlQuadSource& s, int linear, GlViewport vp) {
    const int scale = s.scale < 1 ? 1 : s.scale;
    int area = 0;
    if (scale >= 2 && vp.w > 0 && vp.h > 0 && s.sw > 0 && s.sh > 0) {
        if (float(scale) * s.sw / float(vp.w) > 1.25f) {
            area = 1;
            linear = 1;
        } else {
            area = float(scale) * s.sh / float(vp.h) > 1.25f ? 1 : 0;
            linear = linear || area;
        }
    }
    // A CPU frame's movie filter: linear, with its sharpening mode.
    int sharp = area ? 3 : 0;
    if (s.movie > 0) linear = 1, sharp = s.movie - 1;
    if (s.tw <= 0 || s.th <= 0) sharp = 0;
    const float gamma = s.gamma_on ? g_glpres.gamma : 1.0f;
    GlPresentMode mode;
    mode.sharp = sharp, mode.chroma = s.chroma ? 1 : 0, mode.vram15 = s.vram15 ? (linear ? 2 : 1) : 0;
    mode.scanline = g_glpres.scanline_on && s.top_down && s.th > 0 && s.sh > 0 && vp.h > 0;
    mode.gamma = gamma > 0.0f && gamma != 1.0f;
    const float dim = present_backdrop_dim();
    mode.dim = dim > 0.0f;
    const float ratio = vp.w > 0 && s.sw > 0 ? float(vp.w) / (float(scale) * s.sw) : 0.0f;
    // The loop takes one tap while 1/ratio is at most 2; kept clear of that edge.
    mode.one_tap = sharp == 3 && ratio > 0.5001f;
    // A nearest picture enlarged by whole factors into a window without
    // depth: the program runs once a source pixel into a copy, and a plain
    // nearest draw repeats each pixel. llvmpipe draws that one by its linear
    // rasteriser (only into a target without depth or stencil), a texel
    // copy a pixel at a fraction of the program's cost. Every pixel is the
    // program's result for the texel it shows, as drawn directly.
    const float pw = float(scale) * s.sw, ph = float(scale) * s.sh;
    const GLuint rep = !linear && sharp == 0 && !mode.chroma && !mode.scanline && whole_enlargement(pw, ph, vp) &&
                               window_without_depth()
                           ? repeat_target(int(pw), int(ph))
                           : 0;
    gl_present_program_select(mode);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, rep);
    if (rep) g_glp.p_glViewport(0, 0, int(pw), int(ph));
    else g_glp.p_glViewport(vp.x, vp.y, vp.w, vp.h);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, s.tex);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_glp.p_glUseProgram(g_gl.present_prog);
    uniform1i(g_glu.present_tex, 0);
    uniform1f(g_glu.present_gamma, gamma);
    present_set_sharp(sharp, float(scale) * s.tw, float(scale) * s.th, ratio);
    if (g_glu.present_chroma >= 0) g_glp.p_glUniform1i(g_glu.present_chroma, s.chroma ? 1 : 0);
    if (s.chroma && g_glu.present_tex_size >= 0) g_glp.p_glUniform2f(g_glu.present_tex_size, s.tw, s.th);
    if (s.top_down) present_set_scanline(s.th, s.sh, float(vp.h));
    else present_set_scanline(0, 0, float(vp.h));
    // 1: exact 5-bit texels (nearest); 2: filtered ones, widened the same way.
    uniform1i(g_glu.present_vram15, mode.vram15);
    uniform1f(g_glu.present_dim, dim);
    // Sampling is clamped half a texel inside the rectangle; the rectangle
    // itself maps edge to edge onto the viewport, so a whole-number
    // enlargement repeats every texel equally.
    const float e = scale > 1 ? 0.5f / float(scale) : 0.5f;
    float top = (s.sy + e) / s.th, bottom = (s.sy + s.sh - e) / s.th;
    float map_top = s.sy / s.th, map_bottom = (s.sy + s.sh) / s.th;
    if (!s.top_down) {
        float t = top;
        top = bottom, bottom = t;
        t = map_top;
        map_top = map_bottom, map_bottom = t;
    }
    if (g_glu.present_uv_rect >= 0)
        g_glp.p_glUniform4f(g_glu.present_uv_rect, (s.sx + e) / s.tw, top, (s.sx + s.sw - e) / s.tw, bottom);
    if (g_glu.present_uv_map >= 0)
        g_glp.p_glUniform4f(g_glu.present_uv_map, s.sx / s.tw, map_top, (s.sx + s.sw) / s.tw, map_bottom);
    g_glp.p_glBindVertexArray(g_gl.present_vao);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
    if (s.chroma && g_glu.present_chroma >= 0) g_glp.p_glUniform1i(g_glu.present_chroma, 0);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glUseProgram(0);
    if (!rep) return;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_plain(g_glpres.rep_tex, vp, 1);
}

// ---- Bezel and overlay ------------------------------------------------------------
void present_bezel(int W, int H, GlViewport vp) {
    if (!g_glpres.bezel_tex || W <= 0 || H <= 0) return;
    if (vp.x <= 0 && vp.y <= 0 && vp.w >= W && vp.h >= H) return;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    glcap_disable_cached(GL_BLEND);
    draw_plain(g_glpres.bezel_tex, {0, 0, W, H}, 0, present_backdrop_dim());
}

// Makes the texture on first use and binds it on unit 0, clamped at its
// edges with the given filter; false if none could be made.
static bool bind_overlay_texture(GLuint* tex, GLint filter) {
    if (!*tex) g_glp.p_glGenTextures(1, tex);
    if (!*tex) return false;
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, *tex);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

namespace {
// Artwork given before the context is up (a session's plug-ins run before
// the window opens): uploaded once it is.
struct PendingBezel {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};
PendingBezel s_pending_bezel;
}  // namespace

int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
    GL_RTH_HOLD("set_bezel");
    GlPresentState& p = g_glpres;
    if (p.bezel_tex && g_gl.ctx) g_glp.p_glDeleteTextures(1, &p.bezel_tex);
    p.bezel_tex = 0;
    s_pending_bezel = PendingBezel{};
    if (width <= 0 || height <= 0 || !rgba) return 1;
    if (!g_gl.ctx || !g_gl.raster_ok) {
        s_pending_bezel.rgba.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
        s_pending_bezel.width = width, s_pending_bezel.height = height;
        return 1;
    }
    if (!bind_overlay_texture(&p.bezel_tex, GL_LINEAR)) return 0;
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return 1;
}

int gl_renderer_has_bezel() { return g_glpres.bezel_tex ? 1 : 0; }

void gl_present_bezel_context_up() {
    if (s_pending_bezel.rgba.empty()) return;
    const PendingBezel b = std::move(s_pending_bezel);
    gl_renderer_set_bezel(b.rgba.data(), b.width, b.height);
}

GlOverlayScale gl_overlay_scale(int H) {
    if (H < 480) return {1, 8};
    if (H >= 4320) return {8, 64};
    const int k = H / 480;
    return {k, 8 * k};
}

void gl_draw_osd_image(const uint8_t* bgra, int iw, int ih, int dw, int dh, int x, int y, int W, int H) {
    GlPresentState& p = g_glpres;
    if (!bgra || iw < 1 || ih < 1 || dw < 1 || dh < 1 || !g_gl.present_prog || W <= 0 || H <= 0) return;
    if (x >= W || y >= H || x < 0 || y < 0) return;
    bind_overlay_texture(&p.osd_tex, GL_NEAREST);
    if (iw == p.osd_tw && ih == p.osd_th) {
        g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    } else {
        g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
        p.osd_tw = iw;
        p.osd_th = ih;
    }
    if (x + dw > W) dw = W - x;
    if (y + dh > H) dh = H - y;
    if (dw < 1 || dh < 1) return;
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glDisable(GL_DEPTH_TEST);
    glcap_disable_cached(GL_BLEND);
    g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The image's rows run top-down from (x, y); the viewport's origin is the bottom left.
    draw_present_quad({x, H - y - dh, dw, dh});
}

// A 640-wide view over the picture's area, its logical rows [top, top + ih)
// of 480, blended by its alpha; what falls outside the window is clipped by
// the viewport.
static void draw_view_image(const uint8_t* bgra, int ih, double top, int W, int H) {
    GlPresentState& p = g_glpres;
    bind_overlay_texture(&p.view_tex, GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 640, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    const GlViewport area = gl_fit_game(W, H, p.shown_43);  // over the picture as last presented
    const int y0 = int(top * area.h / 480.0 + 0.5), dh = int(ih * double(area.h) / 480.0 + 0.5);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glDisable(GL_DEPTH_TEST);
    glcap_enable(GL_BLEND);
    g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_glp.p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    // The area's viewport counts from the bottom left; the image's rows run top-down.
    draw_present_quad({area.x, area.y + area.h - y0 - dh, area.w, dh});
    glcap_disable_cached(GL_BLEND);
}

// ---- Composition and swap -----------------------------------------------------------
void gl_swap_with_osd() {
    int W = 0, H = 0;
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, &W, &H);
    const GlOverlayOps& ov = gl_overlay_source();
    // The menu over the whole window, the rewind view over the picture, then
    // the OSD message at the margin and the volume bar at the right edge,
    // placed as the software present and the captures place them.
    if (ov.osd_image && g_gl.present_prog && g_gl.ctx && W > 0 && H > 0) {
        const GlOverlayScale k = gl_overlay_scale(H);
        int iw = 0, ih = 0;
        g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (!ov.menu_draw(W, H))
            if (const uint8_t* img = ov.menu_image(&iw, &ih)) gl_draw_osd_image(img, iw, ih, W, H, 0, 0, W, H);
        double top = 0;
        if (const uint8_t* img = ov.rewind_image(&ih, &top); img && ih > 0) draw_view_image(img, ih, top, W, H);
        if (const uint8_t* img = ov.osd_image(&iw, &ih))
            gl_draw_osd_image(img, iw, ih, iw * k.k, ih * k.k, k.margin, k.margin, W, H);
        if (const uint8_t* img = ov.volume_image(&iw, &ih)) {
            const HostOsdPlace at = host_osd_place_volume(W, H, iw, ih);
            gl_draw_osd_image(img, iw, ih, iw * at.scale, ih * at.scale, at.x, at.y, W, H);
        }
    }
    if (!rt_on_render_thread()) gl_present_shot_readback(W, H);
    if (ov.presented) ov.presented();
    g_glswap.swaps_total.fetch_add(1);
    // With the present thread the frame goes to it; it swaps the window.
    const uint64_t t = rt_now_ns();
    if (g_glpt.on) gl_present_swap();
    else gl_window_swap();
    g_glswap.swap_ns.fetch_add(rt_now_ns() - t);
}

int gl_swap_blocked_step(double ms, int interval) {
    if (g_glswap.vsync_disabled.load() || !(ms > 250.0) || interval == 0) return 0;
    return psx_present_note_slow() > 2 ? 1 : 0;
}

void gl_window_swap() {
    const uint64_t before = psx_host_perf_counter();
    const int ok = g_gl.host && g_gl.host->swap ? g_gl.host->swap(g_gl.win) : 0;
    const uint64_t after = psx_host_perf_counter();
    if (ok) {
        latency_ring_mark_at(LATENCY_SWAP_BEGIN, before);
        latency_ring_mark_at(LATENCY_SWAP_END, after);
    }
    const uint64_t f = psx_host_perf_frequency();
    if (after >= before && f) {
        const double ms = double(after - before) * 1000.0 / double(f);
        if (gl_swap_blocked_step(ms, g_gl.swap_interval) && g_gl.host->set_swap_interval(0)) {
            g_gl.swap_interval = 0;
            psx_present_disable_vsync();
            std::fputs("psxmorvek: OpenGL swap blocked repeatedly; disabled driver vsync\n", stderr);
        }
    }
    if (present_timing_on() && f) {
        const uint64_t now = psx_host_perf_counter();
        if (g_glswap.last_tick && now >= g_glswap.last_tick) {
            uint64_t b = (now - g_glswap.last_tick) * 1000 / f;
            g_glswap.gap_ms[b > 63 ? 63 : b].fetch_add(1);
        }
        g_glswap.last_tick = now;
    }
}

// ---- Swap interval and reports ----------------------------------------------------
void gl_renderer_set_swap_interval(int n) {
    GL_RTH_HOLD("set_swap_interval");
    if (g_glswap.vsync_disabled.load()) n = 0;
    g_gl.swap_interval = n;
    if (!g_gl.ctx || !g_gl.host) return;
    if (!g_gl.host->set_swap_interval(n) && n < 0) {
        g_gl.host->set_swap_interval(1);
        g_gl.swap_interval = 1;
    }
    g_glpt.interval.store(g_gl.swap_interval);  // the present context follows
}

int gl_renderer_get_swap_interval() { return g_gl.ctx ? g_gl.swap_interval : -2; }

uint64_t gl_renderer_swaps_total() { return g_glswap.swaps_total.load(); }

int gl_renderer_swap_timing_json(char* buf, int size) {
    GL_RTH_HOLD("swap_timing_json");
    char text[64 * 21 + 64];
    int n = std::snprintf(text, sizeof text, "\"measured\":%d,\"gap_ms\":[", present_timing_on());
    for (int i = 0; i < 64; ++i)
        n += std::snprintf(text + n, sizeof text - size_t(n), "%s%llu", i ? "," : "",
                           (unsigned long long)g_glswap.gap_ms[i].load());
    n += std::snprintf(text + n, sizeof text - size_t(n), "]");
    // All or nothing: a buffer too small gets no text.
    if (buf && size > n) std::memcpy(buf, text, size_t(n) + 1);
    else if (buf && size > 0) buf[0] = '\0';
    return n;
}

int psx_present_slow_count() { return g_glswap.slow_count.load(); }
int psx_present_note_slow() { return g_glswap.slow_count.fetch_add(1) + 1; }
int psx_present_vsync_disabled() { return g_glswap.vsync_disabled.load(); }
void psx_present_disable_vsync() { g_glswap.vsync_disabled.store(1); }
