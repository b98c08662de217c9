// The 24-bit display (movie frames): while the display shows 24-bit colour,
// frame-sized uploads into the scanout band stay in CPU VRAM, which is then
// the authority (the software rasteriser draws everything too). When 24-bit
// display ends the skipped band is uploaded from CPU VRAM, so both copies
// keep the movie frame.
#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_ring.h"
#include "psx_gpu.h"

namespace {

// The render thread never asks the display: records reach it only while the
// display is not 24-bit, and the display's mode may already have moved on.
int display_depth24() { return rt_on_render_thread() ? 0 : gpu_display_is_depth24(); }

// The scanout band of a 24-bit display, unclipped: a 24-bit pixel takes one
// and a half VRAM pixels.
struct Band {
    unsigned x0, y0, w, h;
};

Band scanout_band() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const unsigned w = (unsigned(d.width) * 3u + 1u) / 2u, h = unsigned(d.height);
    return Band{unsigned(d.display_x) & 1023u, unsigned(d.display_y) & 511u, w > 8u ? w : 8u, h > 1u ? h : 1u};
}

void mark_scanout_band() {
    const Band b = scanout_band();
    const int x1 = int(b.x0 + b.w) - 1, y1 = int(b.y0 + b.h) - 1;
    rect_add(g_glcoh.d24_skip_fb, int(b.x0), int(b.y0), x1 > 1023 ? 1023 : x1, y1 > 511 ? 511 : y1);
}

// A frame-sized transfer into the scanout band of a 24-bit display.
bool skips_gl(int x, int y, int w, int h) {
    if (!g_glcoh.depth24_skip_up || !display_depth24()) return false;
    if (w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
    const Band b = scanout_band();
    const unsigned tx = unsigned(x) & 1023u, ty = unsigned(y) & 511u, uw = unsigned(w), uh = unsigned(h);
    if (!(b.x0 < tx + uw && tx < b.x0 + b.w && b.y0 < ty + uh && ty < b.y0 + b.h)) return false;
    const bool rows = b.h <= uh + 8u && uh <= b.h + 16u && uw >= (b.w * 3u) >> 2;
    return rows || uint64_t(uw) * uh >= (uint64_t(b.w) * b.h) >> 1;
}

void invalidate_present() {
    for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;
}

}  // namespace

int gl_depth24_policy() {
    const int a = display_depth24() ? 1 : 0;
    if (a && !g_glcoh.depth24_skip_up) {
        // Entering: CPU VRAM becomes the authority, so it must hold the GPU
        // results first; what is queued still goes out (a texture written
        // just before the switch must reach the GPU copy).
        if (g_gl.raster_ok) {
            ensure_cpu();
            if (g_glcoh.up_nrects) flush_cpu_upload();
        }
        g_glcoh.d24_skip_fb.valid = 0;
        g_glcoh.depth24_skip_up = 1;
        gl_route_refresh();
        return 1;
    }
    if (a || !g_glcoh.depth24_skip_up) return a;
    // Leaving: the software rasteriser drew everything while the latch was
    // set, so CPU VRAM holds the movie frame the GPU copy never received.
    coh_draws_settle();  // drawn while the CPU copy was the authority
    g_glcoh.depth24_skip_up = 0;
    gl_route_refresh();
    if (g_gl.raster_ok) {
        if (g_glcoh.d24_skip_fb.valid) {
            gl_flat_flush(SITE_D24_LEAVE);
            const DirtyRect r = g_glcoh.d24_skip_fb;
            up_add(r.x0, r.y0, r.x1, r.y1);
            g_glcoh.d24_skip_fb.valid = 0;
        }
        if (g_glcoh.up_nrects) flush_cpu_upload();
    }
    gpu_depth24_upload_span_reset();
    invalidate_present();
    return 0;
}

void gl_depth24_follow_check() {
    if (g_gl.raster_ok && (display_depth24() != 0) != (g_glcoh.depth24_skip_up != 0)) gl_depth24_policy();
}

void gl_depth24_queue_transfer(int x, int y, int w, int h) {
    if (!skips_gl(x, y, w, h)) {
        up_add_transfer(unsigned(x), unsigned(y), w, h);
        return;
    }
    // A whole-VRAM load still reaches the GPU; the skipped band restarts.
    if (w >= 1024 && h >= 512) {
        up_add_transfer(unsigned(x), unsigned(y), w, h);
        g_glcoh.d24_skip_fb.valid = 0;
        mark_scanout_band();
        return;
    }
    // A frame may be up to 16 rows taller than the display shows: what it
    // wrote beyond the band must reach the GPU later too.
    mark_scanout_band();
    DirtyRect pieces[4];
    for (int i = 0, n = vram_wrapped_pieces(unsigned(x), unsigned(y), w, h, pieces); i < n; ++i)
        rect_add(g_glcoh.d24_skip_fb, pieces[i].x0, pieces[i].y0, pieces[i].x1, pieces[i].y1);
}
