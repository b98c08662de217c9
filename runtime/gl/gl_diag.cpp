// What the host loop and the debug server read of the renderer that belongs to
// no single drawing feature: the scale report, the coherence summary, the
// render-pass availability answer, and the answers of frame interpolation and
// frame generation, which this renderer does not offer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_hiw.h"
#include "gl_internal.h"
#include "psx_gl_host.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "gl_scale.h"
#include "psx_host_options.h"
#include "psx_render_pass.h"

namespace {

// Render passes refused on request: -1 until the environment was read.
int s_pass_force_refuse = -1;

// The option is looked up on the first call and the answer kept as 0 or 1, so the notice prints at
// most once and a value stored by gl_renderer_pass_force_refuse is not overwritten by the
// environment.
int pass_refused() {
    if (s_pass_force_refuse < 0) {
        const char* v = psx_host_option("PSX_RENDER_PASS_REFUSE");
        // Only the first character counts: "1" or "yes" refuses, while "0", "01", an empty value
        // or an unset option does not.
        s_pass_force_refuse = v && v[0] && v[0] != '0';
        if (s_pass_force_refuse)
            std::fprintf(stderr, "psxmorvek: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_pass_force_refuse;
}

}  // namespace

int gl_renderer_scale_info(GlScaleInfo* out) {
    if (!out) return 0;
    GL_RTH_HOLD("scale_info");
    // Cleared first, so the drawable size stays 0 when there is no context, window or host
    // callback to ask.
    std::memset(out, 0, sizeof *out);
    const int ready = g_gl.raster_ok;
    out->requested_scale = g_gl.req_scale;
    out->effective_scale = ready ? g_gl.out_scale : 0;
    out->gl_max_scale = gl_scale_limit(g_gl.gl_max_dim, g_gl.vram_budget);
    out->gl_max_dim = g_gl.gl_max_dim;
    out->gl_clamp_reason = g_gl.scale_clamp_reason;
    out->gl_alloc_retries = g_gl.scale_alloc_retries;
    out->gl_budget_mib = int(g_gl.vram_budget / 1048576);
    // Sizes follow the allocated scale, not the requested one: hr_alloc 4 gives 4096 x 2048, and 0
    // x 0 is reported until the rasteriser is up.
    out->fbo_w = ready ? 1024 * g_gl.hr_alloc : 0;
    out->fbo_h = ready ? 512 * g_gl.hr_alloc : 0;
    if (g_gl.ctx && g_gl.win && g_gl.host && g_gl.host->drawable_size)
        g_gl.host->drawable_size(g_gl.win, &out->drawable_w, &out->drawable_h);
    out->hr_scale = ready ? g_gl.hr_scale : 0;
    out->windowed = g_gl.hiw;
    GlHiwReport t;
    gl_hiw_report(&t);
    out->hires_window_x = t.x, out->hires_window_w = t.w, out->hires_fbo_w = t.fbo_w, out->hires_fbo_h = t.fbo_h;
    out->hires_window_grows = t.grows, out->hires_window_tiles = t.tiles, out->hires_window_mib = t.mib;
    out->alloc_scale = ready ? g_gl.alloc_scale : 0;
    return ready;
}

void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]) {
    GL_RTH_HOLD("diag");
    // Batched draws keep their marks in a pending rectangle; settling them first lets the flags
    // read below include them.
    coh_draws_settle();
    if (gpu_dirty) *gpu_dirty = g_glcoh.gpu_dirty;
    if (upload) {
        // The queued rectangles are merged into one box with inclusive corners: (0,0)-(15,15) and
        // (100,8)-(131,40) give 0, 0, 131, 40. An empty queue also gives zeros, so upload[0] must
        // be checked first.
        int box[4] = {0, 0, 0, 0};
        for (int i = 0; i < g_glcoh.up_nrects; ++i) {
            const DirtyRect& r = g_glcoh.up_rects[i];
            if (i == 0 || r.x0 < box[0]) box[0] = r.x0;
            if (i == 0 || r.y0 < box[1]) box[1] = r.y0;
            if (i == 0 || r.x1 > box[2]) box[2] = r.x1;
            if (i == 0 || r.y1 > box[3]) box[3] = r.y1;
        }
        upload[0] = g_glcoh.up_nrects;
        std::memcpy(upload + 1, box, sizeof box);
    }
    if (pack) {
        const DirtyRect& p = g_glcoh.pack_dirty;
        pack[0] = p.valid;
        pack[1] = p.x0, pack[2] = p.y0, pack[3] = p.x1, pack[4] = p.y1;
    }
}

int gl_renderer_pass_force_refuse(int on) {
    GL_RTH_HOLD("pass_force_refuse");
    pass_refused();  // the environment's answer is read (and announced) first
    // Any nonzero request is stored as 1, and it replaces the environment's answer for later
    // availability queries.
    return s_pass_force_refuse = on != 0;
}

// A refusal outranks every other answer, then kind 0 or a missing rasteriser; a kind not listed
// here gets 0.
int gl_renderer_pass_availability(int kind) {
    if (pass_refused()) return GL_PASS_REFUSED;
    if (kind == 0 || !g_gl.raster_ok) return GL_PASS_NOT_OFFERED;
    if (kind == PSX_RP_KIND_STEREO) return gl_renderer_stereo_unavailable();
    if (kind == PSX_RP_KIND_LOCAL_VIEW) return gl_renderer_local_view_unavailable();
    if (kind == PSX_RP_KIND_LOCAL_PAIR) return gl_renderer_local_pair_unavailable();
    return 0;
}

void gl_renderer_interpolation_diag(uint32_t* a, uint32_t* b, int* c, const void** d, uint64_t* e, uint64_t* f) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    if (d) *d = nullptr;
    if (e) *e = 0;
    if (f) *f = 0;
}

int gl_renderer_frame_gen_json(char* buffer, int capacity) {
    static const char kRetired[] = "\"enabled\":0,\"active\":0,\"generated\":0,\"retired\":true";
    if (!buffer || capacity <= 0) return 0;
    std::snprintf(buffer, size_t(capacity), "%s", kRetired);
    // Returns the full text length without the terminator, even when the buffer cut it short, so a
    // result of at least `capacity` means truncation. The text has no enclosing braces.
    return int(sizeof kRetired - 1);
}
