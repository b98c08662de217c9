// The two OpenGL tables behind the renderer front, the state their setters
// keep for the drawing paths, the batch-class policy, and the Vulkan entry
// points (empty: no Vulkan renderer is built).
//
// Dual raster: while the GPU raster path is not ready an operation runs on
// the software rasteriser alone. With a context, fills, copies and the
// primitives are drawn by the GPU (gl_draw.cpp, gl_textured.cpp); a draw
// the GPU leaves to it reads the GPU results back first, draws in software
// and queues what it changed for upload, and every CPU-side read reads the
// GPU results back first.
#include <cstdio>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_textured.h"
#include "gl_wide.h"
#include "gr_backend.h"
#include "psx_gpu.h"
#include "sw_renderer.h"

GlPipeline g_glpipe;

namespace {

uint64_t decision(int blend_class, int solo) { return uint64_t(uint32_t(blend_class)) | uint64_t(solo) << 32; }

void glb_init(uint16_t* vram) {
    g_gl.vram = vram;
    gl_flat_flush(SITE_RESTAGE);
    g_glpipe = GlPipeline{};
    gl_clut_drop();
    sw_renderer_init(vram);
}

// Under OpenGL the software rasteriser only ever draws the 1x copy.
void glb_set_scale(int scale) {
    g_gl.req_scale = scale < 1 ? 1 : scale > 32 ? 32 : scale;
    sw_renderer_set_scale(1);
}

int glb_scale() { return g_gl.out_scale; }

void glb_set_texture_filter(int mode) {
    g_glpipe.tex_filter = unsigned(mode) <= 3u ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

int glb_texture_filter() { return g_glpipe.tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    g_glpipe.semi_en = enabled;
    g_glpipe.semi_mode = mode & 3;
    gl_pipe_key_update();
    sw_set_semi_transparency(enabled, mode & 3);
}

void glb_set_mask_bits(int set_mask, int check_mask) {
    const bool turns_on = check_mask && !g_glpipe.check_mask;
    if ((check_mask != 0) != (g_glpipe.check_mask != 0)) gl_flat_flush(SITE_CHECK_MASK);
    // The stencil is brought up to date lazily, when a draw is about to test it.
    if (turns_on && g_gl.raster_ok) {
        if (g_glcoh.up_nrects) flush_cpu_upload();
        gl_stencil_rebuild_if_stale();
    }
    g_glpipe.set_mask = set_mask;
    g_glpipe.check_mask = check_mask;
    gl_pipe_key_update();
    sw_set_mask_bits(set_mask, check_mask);
}

void glb_set_texture_window(uint32_t word) {
    g_glpipe.tw_mask_x = int(word & 31);
    g_glpipe.tw_mask_y = int((word >> 5) & 31);
    g_glpipe.tw_off_x = int((word >> 10) & 31);
    g_glpipe.tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    g_glpipe.mod_r = r, g_glpipe.mod_g = g, g_glpipe.mod_b = b, g_glpipe.mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_glpipe.pc_valid = valid != 0;
    if (valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        // Kept to the 1/256 pixel GL snaps corners to at 1x, so a corner is
        // exact at every scale: an edge through a sample then falls on the
        // same side in the 1x picture and in each scaled block's first sample.
        const auto snapped = [](int32_t v) { return float(int32_t(uint32_t(v) + 128u) >> 8) * (1.0f / 256.0f); };
        for (int i = 0; i < 3; ++i) {
            g_glpipe.pc_x[i] = snapped(xs[i]);
            g_glpipe.pc_y[i] = snapped(ys[i]);
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    g_glpipe.pq_valid = valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    g_glpipe.pq[0] = w0, g_glpipe.pq[1] = w1, g_glpipe.pq[2] = w2;
    sw_set_perspective_triangle(valid, w0, w1, w2);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    g_glpipe.pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    g_glpipe.pz[0] = z0, g_glpipe.pz[1] = z1, g_glpipe.pz[2] = z2;
}

void glb_set_dither(int on) { g_glpipe.dither_bit = on != 0; }

// The batch is drawn under the area it was built in.
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    gl_flat_flush(SITE_AREA);
    const GlPipeline& p = g_glpipe;
    if (p.set_x1 != x1 || p.set_y1 != y1 || p.set_x2 != x2 || p.set_y2 != y2) gl_pgxp_depth_schedule(1);
    g_glpipe.set_x1 = x1, g_glpipe.set_y1 = y1, g_glpipe.set_x2 = x2, g_glpipe.set_y2 = y2;
    gl_pass_cut_area();
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    gl_flat_flush(SITE_OFFSET);
    sw_set_draw_offset(x, y);
}

// A display-mode change: the 24-bit display policy (gl_depth24.cpp).
void depth24_upload_policy() {
    g_glcoh.display_d24 = gpu_display_is_depth24();
    gl_route_refresh();
    if (g_gl.raster_ok) gl_depth24_policy();
}

}  // namespace

// ---- Slots the software rasteriser draws while a context follows it ---------------
namespace {

bool follows() { return g_gl.raster_ok != 0; }

// The drawing slots that can leave a draw to the rasteriser, and how many
// each left.
enum SoftwareSlot : int {
    SLOT_COPY,
    SLOT_TEXTURED_TRIANGLE,
    SLOT_SHADED_TEXTURED_TRIANGLE,
    SLOT_TEXTURED_RECT,
    SLOT_TEXTURED_RECT_SCALED,
    SLOT_LINE,
    SLOT_SHADED_LINE,
    SLOT_COUNT
};
constexpr const char* kSoftwareSlotNames[SLOT_COUNT] = {
    "copy_rect",          "draw_textured_triangle",    "draw_shaded_textured_triangle",
    "draw_textured_rect", "draw_textured_rect_scaled", "draw_line",
    "draw_shaded_line"};
uint64_t g_software_slot_draws[SLOT_COUNT] = {};

// Queues what a draw inside the drawing area may have changed. In a pass
// only its rectangle reaches the GPU copy: CPU VRAM is put back whole, the
// GPU copies only where the pass may draw.
void queue_box(int x0, int y0, int x1, int y1) {
    int l = 0, t = 0, r = 0, b = 0;
    sw_get_draw_area(&l, &t, &r, &b);
    if (gl_pass_active(nullptr, nullptr, nullptr, nullptr, nullptr)) {
        const GlPipeline& p = g_glpipe;
        l = l > p.area_x1 ? l : p.area_x1, t = t > p.area_y1 ? t : p.area_y1;
        r = r < p.area_x2 ? r : p.area_x2, b = b < p.area_y2 ? b : p.area_y2;
    }
    up_add(x0 > l ? x0 : l, y0 > t ? y0 : t, x1 < r ? x1 : r, y1 < b ? y1 : b);
}

// In HD-texture mode the CPU copy is the one the title reads back while the
// GPU draws the enhanced picture, so the software draw leaves out the
// sub-pixel, perspective and filtered variants: what the console would draw.
template <class Draw>
void sw_authority(Draw&& draw) {
    if (!g_gl.hd_native_authority) {
        draw();
        return;
    }
    const int was = sw_faithful_authority();
    sw_set_faithful_authority(1);
    draw();
    sw_set_faithful_authority(was);
}

// The first tag sets the two pictures apart: above 1x the surface becomes
// the authority, CPU VRAM brought from it at the next read, the raw copy
// packed from it.
void present_tags_apart() {
    if (g_glcoh.tags_apart) return;
    const bool was = gl_cpu_keeps_native_copy() && !g_gl.hd_native_authority;
    g_glcoh.tags_apart = 1;
    if (!was) return;
    rect_add(g_glcoh.pack_dirty, 0, 0, 1023, 511);
    rect_add(g_glcoh.cpu_dirty, 0, 0, 1023, 511);
    g_glcoh.gpu_dirty = 1;
    gl_route_refresh();
}
// Present tags, set by the GPU for the command it dispatches: a hidden
// command never reaches the GPU copy (its per-triangle arms go with it); a
// shifted one lands there moved sideways. The software copy always takes the
// command as the title sent it.
bool present_hidden() {
    if (!gpu_present_hidden) return false;
    g_glpipe.pc_valid = g_glpipe.pq_valid = g_glpipe.pz_valid = 0;
    present_tags_apart();
    return true;
}
// Rarely set: the test stays at the call, the shift out of line.
[[gnu::noinline]] void present_shift_by(int* xs, int n, int dx) {
    present_tags_apart();
    for (int k = 0; k < n; ++k) xs[k] += dx;
    if (g_glpipe.pc_valid)
        for (float& x : g_glpipe.pc_x) x += float(dx);
}
[[gnu::always_inline]] inline void present_shift(int* xs, int n) {
    if (const int dx = gpu_present_dx) present_shift_by(xs, n, dx);
}

int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// A draw may write its box inside the drawing area (on the GPU copy also
// moved sideways): the CLUT cache copies its palette aside first if so.
void clut_before_draw(int x0, int y0, int x1, int y1) {
    if (!g_gl_clut_watch) return;
    int l = 0, t = 0, r = 0, b = 0;
    sw_get_draw_area(&l, &t, &r, &b);
    const int dx = gpu_present_dx, lo = dx < 0 ? x0 + dx : x0, hi = dx > 0 ? x1 + dx : x1;
    gl_clut_before_write(lo > l ? lo : l, y0 > t ? y0 : t, hi < r ? hi : r, y1 < b ? y1 : b);
}

// Fills and flat rectangles are drawn by the GPU; the software rasteriser
// draws them too only where it keeps the authority copy. A fill writes its
// colour with mask bit 0, whatever the colour word carries.
void glb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    gl_depth24_follow();
    if (gl_pass_refuse_write("fill", x, y, w, h)) return;
    c &= 0x7FFF;
    if (w > 0 && h > 0) gl_clut_before_write(x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1);
    if (!gl_draws_on_gpu() || gl_cpu_is_authority()) sw_authority([&] { sw_fill_rect(x, y, w, h, c); });
    if (!gl_draws_on_gpu()) return;
    gl_gpu_fill_rect(x, y, w, h, c);
    gl_wide_refresh_rect(x & 1023, y & 511, w, h);
}

// Copies run on the GPU copy; the software rasteriser copies too only
// where it keeps the authority copy, and for the copies the GPU leaves to it.
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    gl_depth24_follow();
    if (gl_pass_refuse_write("copy", dx, dy, w, h)) return;
    gl_clut_drop();  // a palette written this way is read again
    const bool gpu = gl_draws_on_gpu(), sw_too = !gpu || gl_cpu_is_authority();
    if (sw_too) sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!gpu) return;
    if (!gl_gpu_copy_rect(sx & 1023, sy & 511, dx & 1023, dy & 511, w < 1024 ? w : 1024, h)) {
        ++g_software_slot_draws[SLOT_COPY];
        ensure_cpu();
        if (!sw_too) sw_copy_rect(sx, sy, dx, dy, w, h);
        up_add_transfer(unsigned(dx), unsigned(dy), w, h);
    }
    gl_wide_refresh_rect(dx & 1023, dy & 511, w, h);
}

}  // namespace

// Flat triangles go to the GPU batch like rectangles.
void gl_flat_triangle_either(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (g_gl_clut_watch) clut_before_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    const bool gpu = g_gl.raster_ok != 0;
    if (!gpu || gl_cpu_is_authority()) sw_authority([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); });
    if (!gpu || present_hidden()) return;
    int xs[3] = {x0, x1, x2};
    const int ys[3] = {y0, y1, y2};
    present_shift(xs, 3);
    const uint16_t cs[3] = {c, c, c};
    gl_gpu_triangle(xs, ys, cs, 0);
}

void gl_gouraud_triangle_either(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    if (g_gl_clut_watch) clut_before_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    const bool gpu = g_gl.raster_ok != 0;
    if (!gpu || gl_cpu_is_authority())
        sw_authority([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
    if (!gpu || present_hidden()) return;
    int xs[3] = {x0, x1, x2};
    const int ys[3] = {y0, y1, y2};
    present_shift(xs, 3);
    const uint16_t cs[3] = {c0, c1, c2};
    gl_gpu_triangle(xs, ys, cs, 1);
}

namespace {

// The batch takes the usual case straight from the table (gl_draw.cpp), so
// the corners stay in their registers.
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    gl_gpu_flat_triangle_entry(x0, y0, x1, y1, x2, y2, c);
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    gl_gpu_gouraud_triangle_entry(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

// Textured triangles and sprites are drawn by the GPU from the raw VRAM
// copy; the software rasteriser draws them too only where it keeps the
// authority copy, and those the GPU leaves to it (`software` draws one).
// Where the raw copy comes from CPU VRAM (HD-texture mode, a scaled
// surface) the GPU draws first: it samples (and a replacement is matched
// against) the texels as they were before this draw's software copy lands.
template <class Software, class Gpu>
void textured_either(SoftwareSlot slot, Software&& software, Gpu&& gpu_draw, int x0, int y0, int x1, int y1,
                     uint16_t cx, uint16_t cy, uint16_t tp) {
    gl_clut_use(tp, cx, cy);  // the draw asks for its palette, drawn or not
    clut_before_draw(x0, y0, x1, y1);
    if (gpu_present_dx) present_tags_apart();
    const bool gpu = gl_draws_on_gpu(), sw_too = !gpu || gl_cpu_is_authority();
    const bool gpu_first = gpu && sw_too && gl_cpu_keeps_native_copy();
    if (sw_too && !gpu_first) software();
    if (!gpu) return;
    if (present_hidden()) {
        if (gpu_first) software();
        return;
    }
    const bool done = gpu_draw();
    if (gpu_first) {
        software();
        // The raw copy follows CPU VRAM: what it packed while the GPU drew
        // (a draw over its own texels goes row by row) came before this.
        if (done) rect_add(g_glcoh.pack_dirty, x0, y0, x1, y1);
    }
    if (done) return;
    ++g_software_slot_draws[slot];
    if (!sw_too) {
        ensure_cpu();
        software();
    }
    queue_box(x0, y0, x1, y1);
    // The wide surfaces' centre never saw this draw.
    gl_wide_refresh_rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
    gl_depth24_follow();
    auto software = [&] {
        sw_authority([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp); });
    };
    int xs[3] = {x0, x1, x2};
    const int ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!gpu_present_hidden) present_shift(xs, 3);
    textured_either(
        SLOT_TEXTURED_TRIANGLE, software,
        [&] { return gl_gpu_textured_triangle(xs, ys, us, vs, nullptr, cx, cy, tp, g_glpipe.mod_raw) != 0; },
        min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2), cx, cy, tp);
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
    gl_depth24_follow();
    auto software = [&] {
        sw_authority([&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
                                             raw);
        });
    };
    int xs[3] = {x0, x1, x2};
    const int ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!gpu_present_hidden) present_shift(xs, 3);
    const uint32_t cs[3] = {c0, c1, c2};
    textured_either(
        SLOT_SHADED_TEXTURED_TRIANGLE, software,
        [&] { return gl_gpu_textured_triangle(xs, ys, us, vs, cs, cx, cy, tp, raw) != 0; }, min3(x0, x1, x2),
        min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2), cx, cy, tp);
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    gl_depth24_follow();
    clut_before_draw(x, y, x + w - 1, y + h - 1);
    if (!gl_draws_on_gpu() || gl_cpu_is_authority()) sw_authority([&] { sw_draw_flat_rect(x, y, w, h, c); });
    if (!gl_draws_on_gpu() || present_hidden()) return;
    if (gpu_present_dx) present_tags_apart();
    x += gpu_present_dx;
    gl_gpu_flat_rect(x, y, w, h, c);
    gl_wide_full_width_rect(x, y, w, h, c, g_glpipe.semi_en, g_glpipe.check_mask, g_glpipe.set_mask);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    gl_depth24_follow();
    textured_either(
        SLOT_TEXTURED_RECT, [&] { sw_authority([&] { sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp); }); },
        [&] { return gl_gpu_textured_rect(x + gpu_present_dx, y, w, h, u, v, cx, cy, tp) != 0; }, x, y, x + w - 1,
        y + h - 1, cx, cy, tp);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                                   uint16_t tp) {
    gl_depth24_follow();
    textured_either(
        SLOT_TEXTURED_RECT_SCALED,
        [&] { sw_authority([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp); }); },
        [&] { return gl_gpu_textured_rect_scaled(x + gpu_present_dx, y, w, h, u0, v0, u1, v1, cx, cy, tp) != 0; }, x, y,
        x + w - 1, y + h - 1, cx, cy, tp);
}

// Lines go to the GPU batch; ends too far out for it take the interim way.
void draw_line_either(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded) {
    gl_depth24_follow();
    clut_before_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
    const bool gpu = gl_draws_on_gpu(), sw_too = !gpu || gl_cpu_is_authority();
    auto software = [&] {
        sw_authority([&] {
            if (shaded) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
            else sw_draw_line(x0, y0, x1, y1, c0);
        });
    };
    if (sw_too) software();
    if (!gpu || present_hidden()) return;
    const int dx = gpu_present_dx;
    if (dx) present_tags_apart();
    if (gl_gpu_line(x0 + dx, y0, x1 + dx, y1, c0, c1, shaded)) return;
    ++g_software_slot_draws[shaded ? SLOT_SHADED_LINE : SLOT_LINE];
    ensure_cpu();
    if (!sw_too) software();
    queue_box(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { draw_line_either(x0, y0, c, x1, y1, c, 0); }

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    draw_line_either(x0, y0, c0, x1, y1, c1, 1);
}

int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_depth24_follow();
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_depth24_follow();
    if (const int n = gl_dynres_read_display(out, pitch, x, y, w, h)) return n;  // the level's own picture
    // In HD-texture mode only the GPU's picture holds the replacements.
    if (g_gl.hd_native_authority)
        if (const int n = gl_renderer_read_display_hires(out, pitch, x, y, w, h)) return n;
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

// A CPU write lands on an up-to-date CPU VRAM, so no later read back of
// GPU results can undo it.
void glb_vram_write(int x, int y, uint16_t value) {
    gl_depth24_follow();
    gl_clut_drop();
    if (gl_pass_refuse_write("poke", x, y, 1, 1)) return;
    if (follows()) ensure_cpu();
    sw_vram_write(x, y, value);
    if (follows()) up_add(x & 1023, y & 511, x & 1023, y & 511);
}

// GP0(01h): both CLUT caches (the GPU's and the rasteriser's under it) load
// their palette again.
void glb_texture_cache_clear() {
    gl_clut_drop();
    sw_clut_cache_drop();
}

uint16_t glb_vram_read(int x, int y) {
    gl_depth24_follow();
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    gl_depth24_follow();
    gl_clut_drop();  // a palette uploaded is read again
    if (gl_pass_refuse_write("upload", x, y, w, h)) return;
    if (follows()) ensure_cpu();
    sw_vram_transfer_in(x, y, w, h, src);
    if (follows() && src) {
        gl_depth24_queue_transfer(x, y, w, h);
        coh_record(COH_UPLOAD, x, y, x + w - 1, y + h - 1);
        gl_wide_refresh_rect(x & 1023, y & 511, w, h);
    }
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    gl_depth24_follow();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, dst);
}

}  // namespace

#define KV_GL_SOFTWARE_SLOTS                                                                                    \
    .fill_rect = glb_fill_rect, .copy_rect = glb_copy_rect, .draw_flat_triangle = glb_draw_flat_triangle,       \
    .draw_gouraud_triangle = glb_draw_gouraud_triangle, .draw_textured_triangle = glb_draw_textured_triangle,   \
    .draw_shaded_textured_triangle = glb_draw_shaded_textured_triangle, .draw_flat_rect = glb_draw_flat_rect,   \
    .draw_textured_rect = glb_draw_textured_rect, .draw_textured_rect_scaled = glb_draw_textured_rect_scaled,   \
    .draw_line = glb_draw_line, .draw_shaded_line = glb_draw_shaded_line, .render_display = glb_render_display, \
    .render_display_hires = glb_render_display_hires, .vram_write = glb_vram_write, .vram_read = glb_vram_read, \
    .vram_transfer_in = glb_vram_transfer_in, .vram_transfer_out = glb_vram_transfer_out

#define KV_GL_STATE_SLOTS                                                                                           \
    .init = glb_init, .set_scale = glb_set_scale, .scale = glb_scale, .set_texture_filter = glb_set_texture_filter, \
    .texture_filter = glb_texture_filter, .set_semi_transparency = glb_set_semi_transparency,                       \
    .set_mask_bits = glb_set_mask_bits, .set_texture_window = glb_set_texture_window,                               \
    .set_color_modulation = glb_set_color_modulation, .set_precise_triangle = glb_set_precise_triangle,             \
    .set_perspective_triangle = glb_set_perspective_triangle, .set_dither = glb_set_dither

#define KV_GL_WIDE_SLOTS                                                                                              \
    .wide_configure = glb_wide_configure, .wide_set_view = glb_wide_set_view, .wide_set_target = glb_wide_set_target, \
    .wide_disable_target = glb_wide_disable_target, .wide_clear = glb_wide_clear,                                     \
    .wide_clear_margins = glb_wide_clear_margins, .render_wide_display = glb_render_wide_display,                     \
    .wide_dump_full = glb_wide_dump_full, .set_depth_triangle = glb_set_depth_triangle

const GrBackend GL_BACKEND = {.name = "opengl",
                              KV_GL_STATE_SLOTS,
                              KV_GL_SOFTWARE_SLOTS,
                              .set_draw_area = glb_set_draw_area,
                              .get_draw_area = glb_get_draw_area,
                              .set_draw_offset = glb_set_draw_offset,
                              KV_GL_WIDE_SLOTS,
                              .vram_upload_open = gl_vram_upload_open,
                              .wide_feedback_rect = glb_wide_feedback_rect,
                              .display_mode_changed = depth24_upload_policy,
                              .texture_cache_clear = glb_texture_cache_clear};

const GrBackend* gl_backend_get() { return g_gl.rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

namespace {
const GrRenderer kGlRenderer = {
    .table = gl_backend_get,
    .holds = [](const GrBackend* t) { return t == &GL_BACKEND || t == &GL_RT_BACKEND ? 1 : 0; },
    .sync_cpu = gl_renderer_sync_cpu,
    .render_thread_sync = gl_renderer_render_thread_sync,
    .restage_vram = gl_renderer_restage_vram_after_savestate,
    .hd_texture_mode = gl_renderer_hd_texture_mode,
    .hd_stage = gl_renderer_hd_stage,
    .hd_unstage = gl_renderer_hd_unstage,
    .projective_supported = gl_renderer_projective_supported,
    .draw_projected_triangle = gl_renderer_draw_projected_triangle,
    .note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery,
    .select_texture_bank =
        [](uint32_t bank) {
            return bank & 0x10000 ? gl_renderer_select_texture_bank_live_clut(bank)
                                  : gl_renderer_select_texture_bank(bank);
        },
};
}  // namespace

void gl_renderer_register() { gr_register_renderer(GR_KIND_OPENGL, &kGlRenderer); }

// ---- Batch-class policy ---------------------------------------------------------
uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable) {
    if (semi < 0) return decision(-1, 0);
    return decision(mask_check || semi == 2 ? semi : 4, bank_batchable ? 0 : 1);
}

uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable) {
    if (!mask_check && semi != 2) return decision(4, 0);
    return gl_batch_policy_lle(semi, mask_check, bank_batchable);
}

uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable) {
    return gl_batch_policy_hle(semi, mask_check, bank_batchable);
}

const char* gl_batch_policy_name() { return "HLE"; }

int gl_renderer_software_slots(const char** names, uint64_t* counts, int max) {
    GL_RTH_HOLD("software_slots");
    int n = 0;
    for (int i = 0; i < SLOT_COUNT && n < max; ++i)
        if (g_software_slot_draws[i]) names[n] = kSoftwareSlotNames[i], counts[n] = g_software_slot_draws[i], ++n;
    return n;
}

#undef KV_GL_SOFTWARE_SLOTS
#undef KV_GL_STATE_SLOTS
#undef KV_GL_WIDE_SLOTS
