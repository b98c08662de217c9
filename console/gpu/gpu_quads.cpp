// Flat and textured quads, the variable textured rectangle, and the
// per-triangle set-up every triangle draw calls first.
#include <cstdlib>

#include "gpu/gpu_internal.h"
#include "gr_backend.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"
#include "psx_ws_hooks.h"

namespace {

// Turns the packet in g_gpu.gp0_cmd_buf into backend draws for flat quads, textured quads and
// variable textured rectangles. Each executor decodes the words, drops what is empty or too large,
// lets the UI hooks place it in command coordinates, adds the draw offset, applies the native-wide
// placement, tests against the drawing area, and only then sets modulation and blending and draws.
// That order matters, as the hooks before and after the offset expect different coordinates. Quads
// become a rectangle where their corners allow it, otherwise two triangles that share the edge
// between vertices 1 and 2, each with its precision state set just before its draw.
inline uint32_t quad_word(int i) { return g_gpu.gp0_cmd_buf[i]; }
// The palette position sits in the high half of a texture word: x in units of 16 pixels from bits
// 16-21, y from bits 22-30. A high half of 0x0042 gives x 32, y 1.
inline uint16_t quad_clut_x(uint32_t w) { return static_cast<uint16_t>(((w >> 16) & 0x3F) * 16); }
inline uint16_t quad_clut_y(uint32_t w) { return static_cast<uint16_t>((w >> 22) & 0x1FF); }

void offset_all(int* xs, int* ys, int n) {
    for (int k = 0; k < n; ++k) {
        xs[k] += g_gpu.draw_offset_x;
        ys[k] += g_gpu.draw_offset_y;
    }
    // The hook sees x with the draw offset in it but before gpu_nw_place moves anything.
    g_psx_ws_draw.note_prim_x(xs, n);
}

// Corners in the sprite layout: x0 = x2, x1 = x3, y0 = y1, y2 = y3.
inline bool sprite_layout(const int* xs, const int* ys) {
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

// Any corner order that forms an axis-aligned rectangle.
bool axis_aligned_quad(const int* xs, const int* ys, int* minx, int* miny, int* maxx, int* maxy) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < 4; ++k) {
        if (xs[k] < x0) x0 = xs[k];
        if (xs[k] > x1) x1 = xs[k];
        if (ys[k] < y0) y0 = ys[k];
        if (ys[k] > y1) y1 = ys[k];
    }
    int corners = 0;
    for (int k = 0; k < 4; ++k) {
        // Each corner must lie on an extreme of the bounding box in both axes.
        if ((xs[k] != x0 && xs[k] != x1) || (ys[k] != y0 && ys[k] != y1)) return false;
        // One bit per box corner, with 1 for right and 2 for bottom as the index. All four must
        // turn up, so two vertices on the same corner fail. A quad of zero width or height fails
        // as well, because its index can never take all four values.
        corners |= 1 << ((xs[k] == x1 ? 1 : 0) | (ys[k] == y1 ? 2 : 0));
    }
    if (corners != 0xF) return false;
    *minx = x0;
    *miny = y0;
    *maxx = x1;
    *maxy = y1;
    return true;
}

}  // namespace

// Vertex 1 is fixed because both halves of a quad contain it: (0, 1, 2) and (2, 1, 3). The
// coordinates must be those of the packet, before any placement, since the confirmation step
// compares them with the packet's precise positions.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b) {
    const int i[3] = {a, 1, b};
    int x0 = xs[i[0]], x1 = x0, y0 = ys[i[0]], y1 = y0;
    for (int k = 1; k < 3; ++k) {
        if (xs[i[k]] < x0) x0 = xs[i[k]];
        if (xs[i[k]] > x1) x1 = xs[i[k]];
        if (ys[i[k]] < y0) y0 = ys[i[k]];
        if (ys[i[k]] > y1) y1 = ys[i[k]];
    }
    // The limits themselves are allowed: x from -512 to 511 spans 1023 and is kept, -512 to 512
    // spans 1024 and is not.
    if ((x1 - x0) <= 1023 && (y1 - y0) <= 511) return 0;
    return gpu_oversize_triangle_confirmed(xs, ys, a, b) ? 0 : 1;
}

void gpu_nw_place(int* xs, const int* ys, int n) {
    if (g_psx_ws_draw.nw_target_offset() < 1) return;
    const int left = static_cast<int>(g_gpu.draw_area_left);
    // The backdrop stretch is tried first and only for quads; when it takes the quad the HUD shift
    // must not move it again.
    if (n == 4 && g_psx_ws_draw.nw_backdrop_stretch_quad(xs, ys, left, g_gpu.gp0_cmd_source_addr)) return;
    g_psx_ws_draw.nw_hud_shift_vertices(xs, n, left, g_gpu.gp0_cmd_source_addr);
}

// Gives the shift instead of applying it: the caller adds it to x, which must already include the
// draw offset.
int gpu_nw_rect_shift(int x, int w) {
    if (g_psx_ws_draw.nw_target_offset() < 1) return 0;
    return g_psx_ws_draw.nw_hud_shift(x, w, static_cast<int>(g_gpu.draw_area_left), g_gpu.gp0_cmd_source_addr);
}

WsUiCommand gpu_ui_command() { return {g_gpu.gp0_cmd_source_addr, g_gpu.gp0_cmd_buf, g_gpu.gp0_words_needed}; }

// Any count but 3 goes to the quad hook, and neither hook is told the count, so n has to be 3 or
// 4.
void gpu_ui_place(int* xs, int* ys, int n) {
    const WsUiCommand c = gpu_ui_command();
    if (n == 3) g_psx_ws_draw.auto_ui_transform_part(&c, xs, ys);
    else g_psx_ws_draw.auto_ui_transform_quad(&c, xs, ys);
}

void gpu_ui_place_rect(int size_code, int* x, int* y, int* w, int* h) {
    const WsUiCommand c = gpu_ui_command();
    if (size_code == 0) {
        g_psx_ws_draw.auto_ui_transform_rect(&c, x, y, w, h);
        return;
    }
    // The width goes in by value and comes back as the result; 0 means the hook gave no new width
    // and the old one stays.
    if (const int nw = g_psx_ws_draw.sprt_fixed_transform(&c, x, y, *w, h)) *w = nw;
}

void gpu_draw_textured_rect_placed(int x, int y, int w, int h, int tw, int th, uint32_t uv, uint16_t page) {
    const int u = uv & 0xFF, v = (uv >> 8) & 0xFF;
    // A squeezed sprite keeps its whole texture rather than a cut of it.
    if ((w != tw || h != th) && u + tw <= 256 && v + th <= 256)
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + tw, v + th, quad_clut_x(uv), quad_clut_y(uv), page);
    else gr_draw_textured_rect(x, y, w, h, u, v, quad_clut_x(uv), quad_clut_y(uv), page);
}

int draw_area_host_x_bounds(int* l, int* r) {
    g_psx_ws_draw.nw_x_bounds(static_cast<int>(g_gpu.draw_area_left), static_cast<int>(g_gpu.draw_area_right), l, r);
    return *r;
}

int draw_area_out_bbox(const int* xs, const int* ys, int n) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < n; ++k) {
        if (xs[k] < x0) x0 = xs[k];
        if (xs[k] > x1) x1 = xs[k];
        if (ys[k] < y0) y0 = ys[k];
        if (ys[k] > y1) y1 = ys[k];
    }
    const GpuState& s = g_gpu;
    int l, r;
    draw_area_host_x_bounds(&l, &r);
    // Vertex extents are compared with inclusive area edges, so a polygon that only touches an
    // edge is still drawn.
    return x1 < l || x0 > r || y1 < static_cast<int>(s.draw_area_top) || y0 > static_cast<int>(s.draw_area_bottom);
}

int draw_area_out_rect(int x, int y, int w, int h) {
    const GpuState& s = g_gpu;
    if (w < 1 || h < 1) return 1;
    int l, r;
    draw_area_host_x_bounds(&l, &r);
    // Here x + w is one past the last column, hence the <=. A rectangle at x 0 with width 16
    // covers 0 to 15 and is outside an area whose left edge is 16.
    return x + w <= l || x > r || y + h <= static_cast<int>(s.draw_area_top) ||
           y > static_cast<int>(s.draw_area_bottom);
}

// The backend keeps these settings for the draws that follow, so this goes before the draw. The
// blend mode is taken from g_gpu at the time of the call.
void setup_textured_draw(uint32_t colour24, uint32_t semi, uint32_t raw) {
    gr_set_color_modulation(colour24 & 0xFF, (colour24 >> 8) & 0xFF, (colour24 >> 16) & 0xFF, static_cast<int>(raw));
    gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(g_gpu.semi_transparency));
}

// Precise sub-pixel positions for the triangle's vertex words (i0-i2 index
// the packet) from the precision layer, offset like xs/ys. The GPU source
// address of packet word i is the command's address + 4 i.
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys) {
    // Clears the weights of an earlier textured triangle, so a flat one does not inherit them. For
    // the same reason prepare_texture_triangle has to come after this call, never before.
    gr_set_perspective_triangle(0, 0.f, 0.f, 0.f);
    if (!pgxp_enabled() && !gte_geometry_correction_enabled()) {
        // With both corrections off, the positions and depths of an earlier triangle must be
        // cleared too, or the backend would still hold them.
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        gr_set_depth_triangle(0, 0.f, 0.f, 0.f);
        return;
    }
    const uint32_t base = g_gpu.gp0_cmd_source_addr;
    const int idx[3] = {i0, i1, i2};
    PGXPTriangleDetail rec{};
    rec.frame = static_cast<uint32_t>(s_frame_count);
    rec.address = base;
    rec.command = static_cast<uint8_t>(quad_word(0) >> 24);
    int precise = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t word = quad_word(idx[k]);
        // GPU_NO_SOURCE is passed on as it is; adding a word offset would turn it into an
        // ordinary-looking address.
        const uint32_t addr = base == GPU_NO_SOURCE ? GPU_NO_SOURCE : base + 4u * static_cast<uint32_t>(idx[k]);
        int gx, gy;
        parse_vertex(word, &gx, &gy);
        int32_t x = 0, y = 0;
        uint16_t depth = 0;
        const int kind = pgxp_get_precise_vertex(addr, word, gx, gy, &x, &y, &depth);
        rec.result[k] = static_cast<uint8_t>(kind);
        precise += kind != 0;
        // Saturated depth: the unclamped one when it was kept.
        rec.depth[k] = depth;
        if (depth == 0xFFFF) (void)pgxp_get_unclamped_depth(addr, word);
        // xs - gx is how far the vertex has moved since the packet, through the draw offset and
        // any placement. The precise position gets the same move in 16.16 form: from 10 to 170
        // adds 160 * 65536 = 10485760. Unsigned arithmetic makes an overflow wrap instead of being
        // undefined.
        rec.x[k] = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(xs[k] - gx) * 65536u);
        rec.y[k] = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(ys[k] - gy) * 65536u);
    }
    pgxp_note_triangle(precise);
    pgxp_note_triangle_detail(&rec);
    // One precise vertex out of three is enough to switch the precise positions on for the whole
    // triangle.
    gr_set_precise_triangle(precise > 0, rec.x[0], rec.y[0], rec.x[1], rec.y[1], rec.x[2], rec.y[2]);
    // The precision layer's depths go with its positions (a zero depth counts as none).
    gr_set_depth_triangle(precise > 0, float(rec.depth[0]), float(rec.depth[1]), float(rec.depth[2]));
}

// Perspective-correct texturing from the depths the precision layer keeps
// for the vertex words (weights 1 / depth). Counters: calls, applied,
// switched off, no source address, a vertex word without a depth.
void prepare_texture_triangle(int i0, int i1, int i2) {
    gr_set_perspective_triangle(0, 0.f, 0.f, 0.f);
    // Each call adds one here and one to exactly one of the other four counters, so the outcomes
    // add up to the calls.
    g_gpu.texcorr[0]++;
    if (!g_gpu.texture_correction_enabled) {
        g_gpu.texcorr[2]++;
        return;
    }
    const uint32_t base = g_gpu.gp0_cmd_source_addr;
    if (base == GPU_NO_SOURCE) {
        g_gpu.texcorr[3]++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float q[3];
    for (int k = 0; k < 3; ++k) {
        uint16_t depth = 0;
        const uint32_t i = static_cast<uint32_t>(idx[k]);
        // A single vertex without a depth gives up the whole triangle, which then keeps the
        // cleared weights. The zero test also guards the division below.
        if (!gte_precision_load_word(base + 4u * i, quad_word(idx[k]), nullptr, nullptr, &depth) || depth == 0) {
            g_gpu.texcorr[4]++;
            return;
        }
        // Nearer vertices weigh more: depth 1000 gives 0.001, depth 4000 gives 0.00025.
        q[k] = 1.0f / static_cast<float>(depth);
    }
    g_gpu.texcorr[1]++;
    gr_set_perspective_triangle(1, q[0], q[1], q[2]);
}

void gp0_exec_mono_quad() {
    GpuState& s = g_gpu;
    const uint32_t w0 = quad_word(0);
    const uint32_t semi = (w0 >> 25) & 1;
    const uint16_t c = gpu_colour15(w0);
    int xs[4], ys[4];
    for (int k = 0; k < 4; ++k) parse_vertex(quad_word(1 + k), &xs[k], &ys[k]);
    // Tested on the packet's own coordinates, before any hook moves them. Each half is judged
    // alone, so one may be drawn without the other.
    const bool t1 = !gpu_triangle_rejected(xs, ys, 0, 2);
    const bool t2 = !gpu_triangle_rejected(xs, ys, 2, 3);
    if (!t1 && !t2) return;
    // A tagged round mask grows over the bands; a tagged mask or edge is
    // carried on into them; either is otherwise drawn as the title gave it.
    WsBandPiece pieces[2];
    int np = 0;
    // At most one of the three treatments applies: the edge is asked about only when the quad is
    // neither a round mask nor a tagged mask.
    const bool radial = g_psx_ws_draw.nw_radial_mask_transform(xs, ys) != 0;
    const bool mask = !radial && g_psx_ws_draw.nw_screen_mask_tagged();
    const int sides = radial || mask ? 0 : g_psx_ws_draw.nw_reveal_edges(5);
    if (mask) np = g_psx_ws_draw.nw_screen_mask_pieces(xs, ys, pieces);
    else if (sides) np = g_psx_ws_draw.nw_reveal_edge_pieces(xs, ys, sides, pieces);
    if (np > 0) {
        // The band pieces are drawn here, ahead of the shared set-up below, so they need their own
        // blend setting. They are in command coordinates and get the draw offset added one by one.
        gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
        for (int i = 0; i < np; ++i)
            gr_draw_flat_rect(pieces[i].x + s.draw_offset_x, pieces[i].y + s.draw_offset_y, pieces[i].w, pieces[i].h,
                              c);
    }
    // A quad treated for the bands skips the UI placement here and gpu_nw_place below, since a
    // further move would pull it away from its pieces.
    const bool banded = radial || mask || sides;
    if (!banded) {
        g_psx_ws_draw.screen_transform_quad(xs);
        gpu_ui_place(xs, ys, 4);
    }
    offset_all(xs, ys, 4);
    int fx, fw;
    if (g_psx_ws_draw.nw_full_display_rect(xs, ys, static_cast<int>(s.draw_area_left),
                                           static_cast<int>(s.draw_area_top), &fx, &fw)) {
        // The whole display as one rectangle, over both bands when drawn wide.
        gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
        // Drawn and finished before the native-wide placement and the drawing-area test, so
        // neither affects it.
        gr_draw_flat_rect(fx, ys[0], fw, ys[2] - ys[0], c);
        return;
    }
    if (!banded) gpu_nw_place(xs, ys, 4);
    if (draw_area_out_bbox(xs, ys, 4)) return;
    gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
    int x0, y0, x1, y1;
    // Only blended quads take this path; opaque ones go on as triangles, where a pixel drawn twice
    // comes out the same.
    if (semi && axis_aligned_quad(xs, ys, &x0, &y0, &x1, &y1) && x1 > x0 && y1 > y0) {
        // One rectangle, so the shared diagonal is not blended twice.
        gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, c);
        return;
    }
    if (t1) {
        const int txs[3] = {xs[0], xs[1], xs[2]}, tys[3] = {ys[0], ys[1], ys[2]};
        // Vertex k is packet word k + 1, so vertices 0, 1, 2 are words 1, 2, 3.
        prepare_precise_triangle(1, 2, 3, txs, tys);
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], c);
    }
    if (t2) {
        const int txs[3] = {xs[2], xs[1], xs[3]}, tys[3] = {ys[2], ys[1], ys[3]};
        // Vertices 2, 1, 3 in that order: the word indices, the copied coordinates and the draw
        // call must all agree, or precise positions land on the wrong corners.
        prepare_precise_triangle(3, 2, 4, txs, tys);
        gr_draw_flat_triangle(xs[2], ys[2], xs[1], ys[1], xs[3], ys[3], c);
    }
}

void gp0_exec_textured_quad() {
    GpuState& s = g_gpu;
    const uint32_t w0 = quad_word(0);
    const uint32_t semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
    int xs[4], ys[4], us[4], vs[4];
    // Vertex and texture words alternate after the colour word: vertex k is word 1 + 2k and its
    // texture word 2 + 2k, so vertex 3 uses words 7 and 8.
    for (int k = 0; k < 4; ++k) {
        parse_vertex(quad_word(1 + 2 * k), &xs[k], &ys[k]);
        us[k] = quad_word(2 + 2 * k) & 0xFF;
        vs[k] = (quad_word(2 + 2 * k) >> 8) & 0xFF;
    }
    const uint16_t cx = quad_clut_x(quad_word(2)), cy = quad_clut_y(quad_word(2));
    // The palette comes from the first texture word and the page from the second.
    const uint32_t page = (quad_word(4) >> 16) & 0x1FF;
    gpu_store_polygon_page(quad_word(4) >> 16);
    // A result of 1 means the whole quad is drawn. It comes ahead of the size test so that
    // triangles too large for the packet's coordinates can still be drawn from their full
    // projections.
    if (native_wide_projective_draw()) return;
    const bool t1 = !gpu_triangle_rejected(xs, ys, 0, 2);
    const bool t2 = !gpu_triangle_rejected(xs, ys, 2, 3);
    if (!t1 && !t2) return;
    // A tagged edge quad (one texel throughout) goes on into the bands in
    // its texel and is otherwise drawn as the title gave it.
    const int sides = g_psx_ws_draw.nw_reveal_edges(9);
    WsBandPiece pieces[2];
    const int np = sides ? g_psx_ws_draw.nw_reveal_edge_pieces(xs, ys, sides, pieces) : 0;
    if (np > 0) {
        gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, static_cast<int>(raw));
        gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
        // Both texture corners are the first vertex's texel, so each piece is filled from that one
        // texel.
        for (int i = 0; i < np; ++i)
            gr_draw_textured_rect_scaled(pieces[i].x + s.draw_offset_x, pieces[i].y + s.draw_offset_y, pieces[i].w,
                                         pieces[i].h, us[0], vs[0], us[0], vs[0], cx, cy, static_cast<uint16_t>(page));
    }
    // The test is on sides, not np: a tagged edge quad keeps its place even when it yields no
    // pieces.
    if (!sides) gpu_ui_place(xs, ys, 4);
    offset_all(xs, ys, 4);
    if (!sides) gpu_nw_place(xs, ys, 4);
    if (draw_area_out_bbox(xs, ys, 4)) return;
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, static_cast<int>(raw));
    gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));

    // The texture must follow the sprite layout as well, with u constant down each side and v
    // constant along top and bottom; a rotated or skewed mapping needs the triangles.
    if (sprite_layout(xs, ys) && us[0] == us[2] && us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3]) {
        const bool right_is_1 = xs[1] >= xs[0];
        const bool bottom_is_2 = ys[2] >= ys[0];
        const int x = right_is_1 ? xs[0] : xs[1];
        const int y = bottom_is_2 ? ys[0] : ys[2];
        const int w = std::abs(xs[1] - xs[0]);
        const int h = std::abs(ys[2] - ys[0]);
        if (w > 0 && h > 0) {
            // A mirrored quad swaps its texture edges along with its corners. With x 100 to 84 and
            // u 0 to 16, the rectangle starts at 84, is 16 wide, and runs from u 16 to 0.
            const int lu = right_is_1 ? us[0] : us[1], ru = right_is_1 ? us[1] : us[0];
            const int tv = bottom_is_2 ? vs[0] : vs[2], bv = bottom_is_2 ? vs[2] : vs[0];
            // One texel per pixel and unmirrored takes the plain draw. In the mirrored example ru
            // - lu is -16, not 16, so it goes to the scaled draw, which is given both texture
            // edges.
            if (ru - lu == w && bv - tv == h)
                gr_draw_textured_rect(x, y, w, h, lu, tv, cx, cy, static_cast<uint16_t>(page));
            else gr_draw_textured_rect_scaled(x, y, w, h, lu, tv, ru, bv, cx, cy, static_cast<uint16_t>(page));
            return;
        }
    }
    // The same vertex orders the size tests used, so ok[t] belongs to tri[t].
    const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    const bool ok[2] = {t1, t2};
    for (int t = 0; t < 2; ++t) {
        if (!ok[t]) continue;
        const int a = tri[t][0], b = tri[t][1], c = tri[t][2];
        const int txs[3] = {xs[a], xs[b], xs[c]}, tys[3] = {ys[a], ys[b], ys[c]};
        prepare_precise_triangle(1 + 2 * a, 1 + 2 * b, 1 + 2 * c, txs, tys);
        // Must follow prepare_precise_triangle, which would otherwise clear the weights set here.
        prepare_texture_triangle(1 + 2 * a, 1 + 2 * b, 1 + 2 * c);
        gr_draw_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[b], ys[b], us[b], vs[b], xs[c], ys[c], us[c], vs[c],
                                  cx, cy, static_cast<uint16_t>(page));
    }
}

void gp0_exec_textured_rect() {
    GpuState& s = g_gpu;
    const uint32_t w0 = quad_word(0);
    const uint32_t semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
    int x, y;
    parse_vertex(quad_word(1), &x, &y);
    const uint32_t uv = quad_word(2);
    int w, h;
    gpu_rect_size(quad_word(3), &w, &h);
    if (w == 0 || h == 0) return;
    // The packet's size is kept as the texture's size, because the UI placement may change w and
    // h.
    const int tw = w, th = h;
    gpu_ui_place_rect(0, &x, &y, &w, &h);
    x += s.draw_offset_x;
    y += s.draw_offset_y;
    // The shift is worked out from x with the draw offset already in it.
    x += gpu_nw_rect_shift(x, w);
    const WsDrawArea area{int32_t(s.draw_area_left), int32_t(s.draw_area_top), int32_t(s.draw_area_right),
                          int32_t(s.draw_area_bottom)};
    // Called before the drawing-area test, so it also runs for rectangles that are then skipped.
    g_psx_ws_draw.nw_black_reveal(y, h, area);
    if (draw_area_out_rect(x, y, w, h)) return;
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, static_cast<int>(raw));
    gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
    // A rectangle carries no page of its own, so the word is built from the current drawing
    // environment, with the two flip bits at 12 and 13.
    const uint16_t page = static_cast<uint16_t>(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 |
                                                s.texpage_colors << 7 | s.rect_flip << 12);
    gpu_draw_textured_rect_placed(x, y, w, h, tw, th, uv, page);
    // Only opaque rectangles are noted, with their position relative to the drawing area's corner.
    if (!semi) g_psx_ws_draw.bdx_note_rect(x - int(s.draw_area_left), y - int(s.draw_area_top), w, h);
    const int u = uv & 0xFF, v = (uv >> 8) & 0xFF;
    // In 15-bit colour one texel is one VRAM pixel, so the source can be given as a VRAM position:
    // page x 5 with u 16 is 5 * 64 + 16 = 336. A blend mode of -1 stands for opaque.
    if (s.texpage_colors == 2)
        g_psx_ws_draw.nw_feedback_rect({x, y, w, h, int32_t(s.texpage_x) * 64 + u, int32_t(s.texpage_y) * 256 + v,
                                        int32_t(w0 & 0xFF), int32_t((w0 >> 8) & 0xFF), int32_t((w0 >> 16) & 0xFF),
                                        int32_t(raw), semi ? int32_t(s.semi_transparency) : -1},
                                       area);
    // Skipped when the UI placement resized the rectangle, as the hook gets no separate texture
    // size.
    if (w == tw && h == th)
        g_psx_ws_draw.repeat_textured_rect_reveal({x, y, w, h, u, v, quad_clut_x(uv), quad_clut_y(uv), page}, area,
                                                  s.gp0_cmd_source_addr);
}
