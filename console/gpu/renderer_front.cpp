// Renderer front: forwards every pixel operation to the active backend table
// and keeps the HD texture session informed whatever the backend.
#include <algorithm>
#include <cstdio>

#include "gr_backend.h"
#include "psx_attach.h"
#include "psx_hd_textures.h"
#include "psx_texel_bounds.h"
#include "sw_renderer.h"

namespace {
// The table every pixel operation goes through, the kind in force and what
// the HD texture observation needs of the draw state.
struct FrontState {
    // Points at the software table from the start, so the forwards have a table even before
    // gr_set_backend is called.
    const GrBackend* backend = &SW_BACKEND;
    int32_t kind = GR_KIND_SOFTWARE;
    const GrRenderer* renderer = nullptr;  // the kind's registration; none for the software rasteriser
    // Holds for one triangle: gr_set_perspective_triangle sets it and each triangle draw below
    // clears it.
    int32_t hd_perspective = 0;
    int32_t hd_semi = 0;
    uint32_t hd_texture_window = 0;
    int32_t texture_filter = 0;  // the player's filter, handed to every table at its init
};
FrontState s_front;
// What each renderer beside the software one registered (empty: not built).
GrRenderer s_renderers[GR_KINDS] = {};

// Null covers three cases: the software kind, a number out of range, and a kind whose registration
// has no table function.
const GrRenderer* registered(int kind) {
    if (kind <= GR_KIND_SOFTWARE || kind >= GR_KINDS || !s_renderers[kind].table) return nullptr;
    return &s_renderers[kind];
}

// Calls an optional slot without testing it, so each caller must know that the backend has one.
inline void note(int kind, int x, int y, int w, int h, int a, int b) {
    s_front.backend->hd_texture_note(kind, x, y, w, h, a, b);
}

// A backend with a note slot receives the change as a note, in sequence with its drawing; for the
// others the session is told directly.
void invalidate(int x, int y, int w, int h) {
    if (s_front.backend->hd_texture_note) note(GR_HD_NOTE_INVALIDATE, x, y, w, h, 0, 0);
    else gpu_hd_textures_invalidate(x, y, w, h);
}

// Invalidate the part of a draw's bounding box that lies in the draw area.
void invalidate_box(int x_min, int y_min, int x_max, int y_max) {
    // The area's right and bottom edges are inclusive, like the box handed in, hence the + 1 on
    // the sizes below: columns 10 to 19 are 10 wide.
    int al = 0, at = 0, ar = 0, ab = 0;
    s_front.backend->get_draw_area(&al, &at, &ar, &ab);
    int left = std::max(al, x_min), right = std::min(ar, x_max);
    int top = std::max(at, y_min), bottom = std::min(ab, y_max);
    // A draw wholly outside the area changed no pixels, so no texture is dropped for it.
    if (left > right || top > bottom || !gpu_hd_textures_active()) return;
    invalidate(left, top, right - left + 1, bottom - top + 1);
}

void invalidate_tri_box(int x0, int y0, int x1, int y1, int x2, int y2) {
    // Tested here as well as in invalidate_box, to spare the minimum and maximum work on each
    // triangle when no session is active.
    if (!gpu_hd_textures_active()) return;
    invalidate_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

bool observing() { return gpu_hd_textures_dump_enabled(); }

void observe(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const GpuHdTexWindow& win) {
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, win, s_front.hd_texture_window, s_front.hd_semi);
}

// The second pair is the far edge: the unscaled rectangle passes u + w and v + h, the scaled one
// its own end coordinates.
GpuHdTexWindow rect_window(int u0, int v0, int u1, int v1) {
    GpuHdTexWindow win{};
    psx_texel_bounds_span(u0, u1, &win.u_min, &win.u_max);
    psx_texel_bounds_span(v0, v1, &win.v_min, &win.v_max);
    return win;
}

GpuHdTexWindow tri_window(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                          int v2) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    int b[4];
    // The bounds depend on the perspective flag, so the window must be worked out before the draw
    // call clears that flag.
    psx_texel_bounds_triangle(x, y, u, v, s_front.hd_perspective != 0, b);
    return GpuHdTexWindow{b[0], b[1], b[2], b[3]};
}

// The texture replacement of one draw on the software rasteriser: acquired
// and staged before the draw, released after it. Acquisition also counts
// the draw for dumping, so a replaced draw is not observed twice.
struct Replacement {
    GpuHdTextureImage image{};
    // One flag per step that needs undoing. They are separate because a draw can be staged in the
    // rasteriser, on the GPU, in both or in neither.
    bool staged = false, gpu_staged = false, noted = false;
    // Runs when the drawing function returns, after the draw and its invalidation. The image is
    // released last, since both unstage calls come before its texels may go.
    ~Replacement() {
        if (noted) note(GR_HD_NOTE_DRAW_RELEASE, 0, 0, 0, 0, 0, 0);
        if (gpu_staged) s_front.renderer->hd_unstage();
        if (staged) sw_unstage_replacement();
        gpu_hd_textures_release_image(&image);
    }
};

// The texture page word the draw uses: the staged replacement's, or its own.
uint16_t texture_source(Replacement& r, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const GpuHdTexWindow& win) {
    // With the render thread in HD-texture mode the session reads the
    // VRAM copy the render thread draws: it is asked there, in order with
    // the draws and uploads before it.
    if (s_front.backend->hd_texture_note && s_front.kind == GR_KIND_OPENGL && s_front.renderer->hd_texture_mode()) {
        // Replacement takes priority over observation; with neither wanted, no note is sent and
        // the draw goes out as it came.
        const bool replace = gpu_hd_textures_replacements_enabled() != 0;
        if (!replace && !observing()) return texpage;
        // A note has few arguments, so pairs are packed with the first value in the low 16 bits:
        // clut_x 320 and clut_y 480 become 480 * 65536 + 320. The minimum is masked so that a
        // negative value cannot spill into the maximum.
        note(replace ? GR_HD_NOTE_DRAW_ACQUIRE : GR_HD_NOTE_DRAW_OBSERVE, texpage, clut_x | clut_y << 16,
             int((uint32_t(win.u_min) & 0xFFFF) | uint32_t(win.u_max) << 16),
             int((uint32_t(win.v_min) & 0xFFFF) | uint32_t(win.v_max) << 16), int(s_front.hd_texture_window),
             s_front.hd_semi);
        // Only an acquire has to be matched by a release note; an observation leaves nothing to
        // undo.
        r.noted = replace;
        return texpage;
    }
    // The OpenGL backend draws textured primitives with the software
    // rasteriser too, from the CPU copy it brings up to date first.
    const bool rasterised = s_front.backend == &SW_BACKEND || s_front.kind == GR_KIND_OPENGL;
    // Without software rasterising, or with replacements off, the draw keeps its own page and is
    // at most observed for dumping.
    if (!rasterised || !gpu_hd_textures_replacements_enabled()) {
        if (observing()) observe(texpage, clut_x, clut_y, win);
        return texpage;
    }
    // Has to come before the acquisition: the session and the rasteriser read the CPU copy, which
    // may lag behind the GPU's.
    if (s_front.backend != &SW_BACKEND) gr_sync_cpu();
    // In HD-texture mode the rasteriser keeps the title's texels in CPU
    // VRAM and only the GPU draws the replacement.
    if (s_front.kind == GR_KIND_OPENGL && s_front.renderer->hd_texture_mode()) {
        if (gpu_hd_textures_acquire_gl_draw(texpage, clut_x, clut_y, win, s_front.hd_texture_window, s_front.hd_semi,
                                            &r.image)) {
            s_front.renderer->hd_stage(&r.image, texpage, clut_x, clut_y);
            r.gpu_staged = true;
        }
        return texpage;
    }
    if (!gpu_hd_textures_acquire_draw(texpage, clut_x, clut_y, win, s_front.hd_texture_window, s_front.hd_semi,
                                      &r.image))
        return texpage;
    const uint16_t staged = sw_stage_replacement(&r.image, texpage, clut_x, clut_y);
    // The stage call hands back the page it was given when it staged nothing, so a changed word is
    // the sign of success. Only then is the replacement counted as applied and later unstaged.
    r.staged = staged != texpage;
    if (r.staged) gpu_hd_textures_note_applied();
    // The GPU draws the image's GL copy; the rasteriser's staged texels
    // stay for a draw the GPU leaves to it.
    if (r.staged && s_front.kind == GR_KIND_OPENGL) {
        s_front.renderer->hd_stage(&r.image, texpage, clut_x, clut_y);
        r.gpu_staged = true;
    }
    return staged;
}

// Gates the texture window arithmetic as well, so draws cost nothing extra without an active
// session.
bool replacing_or_observing() { return gpu_hd_textures_active(); }
}  // namespace

// ---- Table management -------------------------------------------------------
const GrBackend* gr_backend_table() { return s_front.backend; }
// Swaps the table alone: kind and renderer stay as they were, so gr_backend_is_software still
// answers for the kind last selected. Null selects the software table.
void gr_backend_table_replace(const GrBackend* table) { s_front.backend = table ? table : &SW_BACKEND; }
int gr_backend_is_software() { return s_front.kind == GR_KIND_SOFTWARE; }

// The software kind is refused, as it is built into the front and needs no registration.
bool gr_register_renderer(int kind, const GrRenderer* renderer) {
    if (kind <= GR_KIND_SOFTWARE || kind >= GR_KINDS) return false;
    return psx_ops_attach(s_renderers[kind], renderer, "renderer registration");
}

void gr_set_backend(int kind) {
    gr_record_stop();  // a capture never spans a backend switch
    const GrRenderer* renderer = registered(kind);
    // A registered renderer may still return no table, for instance when it cannot run here; this
    // is treated just like one that was not registered.
    const GrBackend* table = renderer ? renderer->table() : nullptr;
    // A backend that is not built says so and runs the software rasteriser.
    if (kind != GR_KIND_SOFTWARE && !table) {
        std::printf("psxmorvek: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    kind == GR_KIND_OPENGL ? "opengl" : "vulkan");
        std::fflush(stdout);
    }
    // The three fields change together: after a fallback the kind reads as software and the
    // renderer is null, which turns the renderer-only calls below into no-ops. The new table's
    // init is left to gr_init.
    s_front.backend = table ? table : &SW_BACKEND;
    s_front.kind = table ? kind : GR_KIND_SOFTWARE;
    s_front.renderer = table ? renderer : nullptr;
}

int gr_backend() { return s_front.kind; }

// The session learns of the VRAM before the backend starts. The filter is set after init, and a
// filter of 0 is not sent at all.
void gr_init(uint16_t* vram) {
    gpu_hd_textures_set_vram(vram);
    s_front.backend->init(vram);
    if (s_front.texture_filter) s_front.backend->set_texture_filter(s_front.texture_filter);
    // The draw state followed for the HD session starts from zero, so nothing from an earlier run
    // colours the first observation.
    s_front.hd_texture_window = 0;
    s_front.hd_perspective = 0;
    s_front.hd_semi = 0;
}

// Does nothing for the software rasteriser, which has no renderer registered and draws into the
// CPU copy itself.
void gr_sync_cpu() {
    if (s_front.renderer) s_front.renderer->sync_cpu();
}

void gr_refresh_backend() {
    // A renderer can have more than one table. If the one in use is its own, its current choice
    // replaces it; a foreign table put in by gr_backend_table_replace is left in place.
    if (s_front.renderer && s_front.renderer->holds(s_front.backend)) s_front.backend = s_front.renderer->table();
}

void gr_render_thread_sync(const char* name) {
    if (s_front.renderer) s_front.renderer->render_thread_sync(name);
}

void gr_restage_vram() {
    if (s_front.renderer) s_front.renderer->restage_vram();
}

int gr_projective_supported() { return s_front.renderer ? s_front.renderer->projective_supported() : 0; }

// Without a renderer the answer is 0, the same as from gr_projective_supported, so callers need
// not check the kind first.
int gr_select_texture_bank(uint32_t bank) { return s_front.renderer ? s_front.renderer->select_texture_bank(bank) : 0; }

void gr_draw_projected_triangle(const ProjectedVertex vertices[3], uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                int raw, int semi, int persp) {
    if (s_front.renderer)
        s_front.renderer->draw_projected_triangle(vertices, texpage, clut_x, clut_y, raw, semi, persp);
}

void gr_note_wide_triangle_recovery(int n) {
    if (s_front.renderer) s_front.renderer->note_wide_triangle_recovery(n);
}

int32_t g_ws_bd_stretch_on = 0, g_ws_bd_stretch_pct = 0;

// ---- Plain forwards -----------------------------------------------------------
void gr_set_scale(int scale) { s_front.backend->set_scale(scale); }
int gr_scale() { return s_front.backend->scale(); }
void gr_set_texture_filter(int mode) {
    // The unsigned comparison catches negative modes as well: -1 becomes a huge number and falls
    // back to 0. The checked value is remembered for the next gr_init.
    s_front.texture_filter = unsigned(mode) <= 3u ? mode : 0;
    s_front.backend->set_texture_filter(s_front.texture_filter);
}
int gr_texture_filter() { return s_front.backend->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) {
    s_front.backend->set_semi_transparency(enabled, mode);
    // Only the on or off flag is kept for the session; the blend mode goes to the backend alone.
    s_front.hd_semi = enabled;
}
void gr_set_mask_bits(int set_mask, int check_mask) { s_front.backend->set_mask_bits(set_mask, check_mask); }
void gr_set_texture_window(uint32_t word) {
    s_front.backend->set_texture_window(word);
    // Kept in its raw form, because texture_source passes it to the session with each textured
    // draw.
    s_front.hd_texture_window = word;
}
void gr_set_color_modulation(int r, int g, int b, int raw) { s_front.backend->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    return s_front.backend->render_display(out, stride, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    return s_front.backend->render_display_hires(out, stride, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return s_front.backend->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    s_front.backend->vram_transfer_out(x, y, w, h, dst);
}
void gr_set_draw_area(int l, int t, int r, int b) { s_front.backend->set_draw_area(l, t, r, b); }
void gr_get_draw_area(int* l, int* t, int* r, int* b) { s_front.backend->get_draw_area(l, t, r, b); }
void gr_set_draw_offset(int x, int y) { s_front.backend->set_draw_offset(x, y); }

// ---- Optional slots ---------------------------------------------------------------
void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // A backend may leave this slot and those of the functions below empty. The request is then
    // dropped, or answered with 0 or null where a result is due.
    if (s_front.backend->set_precise_triangle) s_front.backend->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
    // All three depths must be positive, otherwise the HD texture window is worked out without
    // perspective. The backend still receives the values as given.
    s_front.hd_perspective = (enabled && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
    if (s_front.backend->set_perspective_triangle) s_front.backend->set_perspective_triangle(enabled, w0, w1, w2);
}
void gr_set_depth_triangle(int enabled, float z0, float z1, float z2) {
    if (s_front.backend->set_depth_triangle) s_front.backend->set_depth_triangle(enabled, z0, z1, z2);
}
void gr_set_dither(int enabled) {
    if (s_front.backend->set_dither) s_front.backend->set_dither(enabled);
}
void gr_wide_configure(int wide_w, int margin) {
    if (s_front.backend->wide_configure) s_front.backend->wide_configure(wide_w, margin);
}
// A null result means that there is no wide target, so a caller has to test it before writing
// through the pointer.
uint16_t* gr_wide_set_target(int base) {
    return s_front.backend->wide_set_target ? s_front.backend->wide_set_target(base) : nullptr;
}
void gr_wide_disable_target() {
    if (s_front.backend->wide_disable_target) s_front.backend->wide_disable_target();
}
void gr_wide_clear(int base, int y, int h, uint16_t colour) {
    if (s_front.backend->wide_clear) s_front.backend->wide_clear(base, y, h, colour);
}
void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (s_front.backend->wide_clear_margins) s_front.backend->wide_clear_margins(base, y, h, colour, sides);
}
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode) {
    if (s_front.backend->wide_feedback_rect)
        s_front.backend->wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}
int gr_render_wide_display(uint32_t* out, int stride_bytes, int base, int y, int h) {
    return s_front.backend->render_wide_display ? s_front.backend->render_wide_display(out, stride_bytes, base, y, h)
                                                : 0;
}
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base) {
    return s_front.backend->wide_dump_full ? s_front.backend->wide_dump_full(out, capacity, out_w, out_h, base) : 0;
}
// Judged by one slot only: a backend that can show a wide display counts as supporting it,
// whatever its other wide slots hold.
int gr_wide_supported() { return s_front.backend->render_wide_display != nullptr; }
void gr_display_mode_changed() {
    if (s_front.backend->display_mode_changed) s_front.backend->display_mode_changed();
}
void gr_texture_cache_clear() {
    if (s_front.backend->texture_cache_clear) s_front.backend->texture_cache_clear();
}
void gr_vram_upload_set_open(int flag, int x, int y, int w, int h) {
    // The flag is reduced to 0 or 1 before it reaches the backend.
    if (s_front.backend->vram_upload_open) s_front.backend->vram_upload_open(flag != 0, x, y, w, h);
}

// ---- Drawing and VRAM calls with HD-texture work ----------------------------
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    s_front.backend->fill_rect(x, y, w, h, colour);
    // The rectangle is passed on whole, not cut to the draw area as the drawing calls do through
    // invalidate_box.
    if (gpu_hd_textures_active()) invalidate(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gpu_hd_textures_active()) {
        s_front.backend->copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    if (s_front.backend->hd_texture_note) {
        // The destination comes first and the source goes into the two spare arguments, the
        // reverse of the order in copy_rect.
        note(GR_HD_NOTE_COPY_BEGIN, dx, dy, w, h, sx, sy);
        s_front.backend->copy_rect(sx, sy, dx, dy, w, h);
        note(GR_HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
    } else {
        // The begin and end calls must bracket the copy: the session gets the rectangles while the
        // source still holds its old pixels, and hears again once the destination is written.
        gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
        s_front.backend->copy_rect(sx, sy, dx, dy, w, h);
        gpu_hd_textures_end_copy();
    }
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    s_front.backend->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    // Follows the draw, so the session drops textures that lay under the pixels just written.
    // Drawing over a cached texture page would otherwise leave a stale replacement in use.
    invalidate_tri_box(x0, y0, x1, y1, x2, y2);
    // Cleared even though this triangle has no texture, so the setting cannot leak into a later
    // triangle that did not ask for it.
    s_front.hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    s_front.backend->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    invalidate_tri_box(x0, y0, x1, y1, x2, y2);
    s_front.hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    // Declared before the draw so that its destructor runs after it; in a narrower scope the
    // replacement would be unstaged before the backend used it.
    Replacement r;
    if (replacing_or_observing())
        texpage =
            texture_source(r, texpage, clut_x, clut_y, tri_window(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2));
    s_front.backend->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    invalidate_tri_box(x0, y0, x1, y1, x2, y2);
    s_front.hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    Replacement r;
    // The window is built only here, inside the test, and must see the perspective flag before the
    // last line of this function resets it.
    if (replacing_or_observing())
        texpage =
            texture_source(r, texpage, clut_x, clut_y, tri_window(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2));
    s_front.backend->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                   clut_y, texpage, raw);
    invalidate_tri_box(x0, y0, x1, y1, x2, y2);
    s_front.hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    s_front.backend->draw_flat_rect(x, y, w, h, colour);
    // The size is tested because the box is inclusive: x 10 with w 4 covers columns 10 to 13, and
    // a width of 0 would put the right edge left of the left one.
    if (w > 0 && h > 0 && gpu_hd_textures_active()) invalidate_box(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    Replacement r;
    if (replacing_or_observing()) texpage = texture_source(r, texpage, clut_x, clut_y, rect_window(u, v, u + w, v + h));
    s_front.backend->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (w > 0 && h > 0 && gpu_hd_textures_active()) invalidate_box(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    Replacement r;
    // The window follows the texture coordinates, not w and h, since a scaled rectangle can cover
    // more or fewer pixels than texels.
    if (replacing_or_observing()) texpage = texture_source(r, texpage, clut_x, clut_y, rect_window(u0, v0, u1, v1));
    s_front.backend->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (w > 0 && h > 0 && gpu_hd_textures_active()) invalidate_box(x, y, x + w - 1, y + h - 1);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    s_front.backend->draw_line(x0, y0, x1, y1, colour);
    // The whole bounding box is dropped, not only the pixels on the line, so a diagonal
    // invalidates more than it drew.
    if (gpu_hd_textures_active())
        invalidate_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    s_front.backend->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gpu_hd_textures_active())
        invalidate_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_vram_write(int x, int y, uint16_t value) {
    s_front.backend->vram_write(x, y, value);
    // A single pixel still counts as a change: it may belong to a texture or to a colour table
    // that the session has matched.
    if (gpu_hd_textures_active()) invalidate(x, y, 1, 1);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    s_front.backend->vram_transfer_in(x, y, w, h, src);
    if (!gpu_hd_textures_active()) return;
    // The note carries only the rectangle, without the pixels; a backend without the slot has the
    // session read them straight from src.
    if (s_front.backend->hd_texture_note) note(GR_HD_NOTE_UPLOAD_LANDED, x, y, w, h, 0, 0);
    else gpu_hd_textures_track_upload(x, y, w, h, src);
}

// Announces an upload before its pixels exist. The backend is told first, then the session, and
// gr_vram_upload_commit completes the pair.
void gr_vram_upload_begin(int x, int y, int w, int h) {
    if (s_front.backend->vram_upload_open) s_front.backend->vram_upload_open(1, x, y, w, h);
    if (!gpu_hd_textures_active()) return;
    if (s_front.backend->hd_texture_note) note(GR_HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
    else gpu_hd_textures_begin_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
    // The pixels land while the upload is still marked open. The closing call comes last, after
    // the session has been told, so the backend does not see it closed with work outstanding.
    s_front.backend->vram_transfer_in(x, y, w, h, pixels);
    if (gpu_hd_textures_active()) {
        if (s_front.backend->hd_texture_note) note(GR_HD_NOTE_UPLOAD_LANDED, x, y, w, h, 0, 0);
        else gpu_hd_textures_track_upload(x, y, w, h, pixels);
    }
    if (s_front.backend->vram_upload_open) s_front.backend->vram_upload_open(0, x, y, w, h);
}
