// GP0 command execution: environment, fills, copies, triangles, lines and
// rectangles, forwarded to the renderer front: as the guest sent them (plus
// the drawing offset), unless the frame is drawn native wide, where the
// layout places them over the bands.
#include <cmath>

#include "gpu/gpu_internal.h"
#include "gr_backend.h"
#include "psx_gpu_timeline.h"
#include "psx_ws_hooks.h"

// A textured polygon's texpage attribute sets the drawing page as E1 does,
// the texture-disable bit (11) included, so GPUSTAT bit 15 follows it.
void gpu_store_polygon_page(uint32_t attr) {
    // The attribute is the upper half of the second vertex's uv word. For 0x0125 it gives page x
    // 5, page y 0, blend mode 1 and colour mode 2. Dither, draw-to-display and the rectangle flip
    // keep their E1 values, because a polygon does not carry them.
    GpuState& s = g_gpu;
    s.texpage_x = attr & 0xF;
    s.texpage_y = (attr >> 4) & 1;
    s.semi_transparency = (attr >> 5) & 3;
    s.texpage_colors = (attr >> 7) & 3;
    s.texture_disable = s.texture_disable_allowed ? (attr >> 11) & 1 : 0;
}

// Both hold for one command only: present_tag_lookup sets at most one of them before dispatch, and
// gp0_execute_command zeroes them afterwards.
int32_t gpu_present_hidden = 0, gpu_present_dx = 0;
int g_gpu_full_x = 0;

namespace {
// Null until a plug-in registers. exec_triangle tests it before calling banked_triangle, which
// dereferences it unchecked.
const GpuTexturePacketOps* s_texture_packets = nullptr;
}
void gpu_set_texture_packet_ops(const GpuTexturePacketOps* ops) { s_texture_packets = ops; }

namespace {

const char kUnimplementedGp0[] = "GPU GP0 unimplemented command 0x%02X (word 0x%08X)";

// Word i of the command being executed. There is no bounds check, and words past the command's own
// length are left over from earlier commands, so an index must fit the opcode's word count.
inline uint32_t W(int i) { return g_gpu.gp0_cmd_buf[i]; }
// The CLUT attribute is the upper half of the first vertex's uv word: x in steps of 16 pixels, y
// in lines. An attribute of 0x0043 gives x 48 and y 1.
inline uint16_t clut_x(uint32_t w) { return static_cast<uint16_t>(((w >> 16) & 0x3F) * 16); }
inline uint16_t clut_y(uint32_t w) { return static_cast<uint16_t>((w >> 22) & 0x1FF); }

void env_command(uint32_t op, uint32_t w) {
    GpuState& s = g_gpu;
    switch (op) {
        case 0xE1:
            s.texpage_x = w & 0xF;
            s.texpage_y = (w >> 4) & 1;
            s.semi_transparency = (w >> 5) & 3;
            s.texpage_colors = (w >> 7) & 3;
            s.dither_enabled = (w >> 9) & 1;
            gr_set_dither(static_cast<int>(s.dither_enabled));
            s.draw_to_display = (w >> 10) & 1;
            s.texture_disable = s.texture_disable_allowed ? (w >> 11) & 1 : 0;
            // Used by rectangles alone: exec_rect puts these two bits back at 12-13 of the page
            // word it builds.
            s.rect_flip = (w >> 12) & 3;
            break;
        case 0xE2:
            s.texture_window_value = w & 0xFFFFF;
            gr_set_texture_window(s.texture_window_value);
            break;
        case 0xE3:
            s.draw_area_left = w & 0x3FF;
            s.draw_area_top = (w >> 10) & 0x3FF;
            // The renderer takes all four edges at once, so E3 sends the right and bottom kept
            // from the last E4, and E4 does the reverse. Between the two commands the area mixes
            // new and old corners.
            gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
            g_psx_ws_draw.nw_note_draw_area(static_cast<int32_t>(s.draw_area_left));
            g_psx_ws_draw.split_trace_note_draw_area();
            gpu_timeline_note(GPU_TL_DRAW_AREA, s.draw_area_left | s.draw_area_top << 10,
                              s.draw_area_right | s.draw_area_bottom << 10);
            break;
        case 0xE4:
            s.draw_area_right = w & 0x3FF;
            s.draw_area_bottom = (w >> 10) & 0x3FF;
            gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
            g_psx_ws_draw.split_trace_note_draw_area();
            gpu_timeline_note(GPU_TL_DRAW_AREA, s.draw_area_left | s.draw_area_top << 10,
                              s.draw_area_right | s.draw_area_bottom << 10);
            break;
        case 0xE5:
            // Two signed 11-bit fields, x in bits 0-10 and y in bits 11-21. The executors add the
            // stored offset to the vertices themselves, so it must be in g_gpu before the next
            // primitive.
            s.draw_offset_x = gpu_sext11(w);
            s.draw_offset_y = gpu_sext11(w >> 11);
            gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
            gpu_diag_draw_offset(s.draw_offset_y);
            break;
        case 0xE6:
            // Kept in g_gpu as well as sent to the renderer, because write_image_pixel applies
            // both bits to CPU uploads.
            s.set_mask_bit = w & 1;
            s.check_mask_bit = (w >> 1) & 1;
            gr_set_mask_bits(static_cast<int>(s.set_mask_bit), static_cast<int>(s.check_mask_bit));
            break;
        default: break;
    }
}

// A fill works on 16-pixel columns in absolute VRAM coordinates: x is rounded down, the width up,
// and neither the drawing offset nor the drawing area is applied here. A width of 17 becomes 32,
// and 1009 becomes 1024. A zero width or height stays zero, unlike in exec_copy.
void exec_fill() {
    const uint16_t c = gpu_colour15(W(0));
    const int x = W(1) & 0x3F0;
    const int y = (W(1) >> 16) & 0x1FF;
    const int w = ((W(2) & 0x3FF) + 15) & ~15;
    const int h = (W(2) >> 16) & 0x1FF;
    gr_fill_rect(x, y, w, h, c);
    g_psx_ws_draw.nw_note_fill(x, y, w, h, c);
    // The timeline gets x before it is rounded down to 16, and the size word untouched.
    gpu_timeline_note(GPU_TL_FILL, W(1) & 0x01FF03FFu, W(2));
}

void exec_copy() {
    const int sx = W(1) & 0x3FF, sy = (W(1) >> 16) & 0x1FF;
    const int dx = W(2) & 0x3FF, dy = (W(2) >> 16) & 0x1FF;
    int w = W(3) & 0x3FF, h = (W(3) >> 16) & 0x1FF;
    // A size field of zero stands for the full extent, since 1024 and 512 do not fit in 10 and 9
    // bits.
    if (!w) w = 1024;
    if (!h) h = 512;
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

// A plug-in's texture-bank packet (a 9-word shaded textured triangle in one
// of its arenas): its bank stands in for VRAM when the renderer takes it,
// drawn at the precise corners of a record after it. Any other renderer
// draws the packet as the guest wrote it.
namespace {
// True means a bank is now selected, and the caller must select bank 0 again after its draw. A
// command with no known source address cannot be matched to an arena, so it is refused before the
// plug-in is asked.
bool banked_triangle() {
    const uint32_t at = g_gpu.gp0_cmd_source_addr;
    if (at == GPU_NO_SOURCE) return false;
    const uint32_t bank = s_texture_packets->bank(at, g_gpu.gp0_cmd_buf, 9);
    if (!bank || !gr_select_texture_bank(bank)) return false;
    float w[3], p[6];
    // The precise corners are optional: without them the bank stays selected and the triangle is
    // drawn at its integer corners.
    if (s_texture_packets->precision(at, w, p)) {
        // Converts to 16.16 fixed point with the drawing offset included. For example 10.5 with an
        // offset of 100 is 110.5 * 65536 = 7241728. The sum is done in double so that the fraction
        // is not lost to float precision.
        const auto fixed = [](float v, int32_t offset) {
            return static_cast<int32_t>(std::lround((double(v) + offset) * 65536.0));
        };
        const int32_t ox = g_gpu.draw_offset_x, oy = g_gpu.draw_offset_y;
        // Runs after exec_triangle has called prepare_precise_triangle, so these corners are the
        // last ones set before the draw.
        gr_set_precise_triangle(1, fixed(p[0], ox), fixed(p[1], oy), fixed(p[2], ox), fixed(p[3], oy), fixed(p[4], ox),
                                fixed(p[5], oy));
        gr_set_perspective_triangle(1, w[0], w[1], w[2]);
    }
    return true;
}
}  // namespace

// Triangles 0x20-0x27 and 0x30-0x37.
void exec_triangle(uint32_t op) {
    GpuState& s = g_gpu;
    // Opcode bit 4 adds a colour word per vertex and bit 2 a uv word. Bits 1 and 0, read below as
    // bits 25 and 24 of word 0, ask for blending and for raw texture colour.
    const bool shaded = op & 0x10;
    const bool textured = op & 0x04;
    const uint32_t w0 = W(0);
    const uint32_t semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
    // Word layout: stride per vertex and offsets of colour / uv.
    const int stride = (shaded ? 1 : 0) + 1 + (textured ? 1 : 0);
    // Word 0 holds the command and the first colour together, so vertex 0 is at word 1 whether or
    // not the triangle is shaded.
    const int first = shaded ? 1 : 1;  // vertex word index of vertex 0
    int vi[3];
    // For 0x34 the stride is 3: vertices at words 1, 4 and 7, uvs one word after each, and colours
    // at 0, 3 and 6. For 0x24 the stride is 2 and the vertices are at 1, 3 and 5.
    for (int k = 0; k < 3; ++k) vi[k] = first + k * stride;
    int xs[3], ys[3];
    for (int k = 0; k < 3; ++k) parse_vertex(W(vi[k]), &xs[k], &ys[k]);
    uint32_t page = 0;
    if (textured) {
        page = (W(vi[1] + 1) >> 16) & 0x1FF;
        // Stored before any of the early returns, so a triangle that is rejected or culled still
        // changes the page used by later rectangles.
        gpu_store_polygon_page(W(vi[1] + 1) >> 16);
        // When this returns true the triangle gets no further handling here.
        if (native_wide_projective_draw()) return;
    }
    // Tested on the guest's own coordinates, before the offset and the layout move them, so
    // placement cannot change which triangles are dropped.
    if (gpu_triangle_rejected(xs, ys, 0, 2)) return;
    // The order matters: UI placement works in command coordinates, then comes the drawing offset,
    // then note_prim_x sees the x values before gpu_nw_place shifts them, and the area test sees
    // the final ones.
    gpu_ui_place(xs, ys, 3);
    for (int k = 0; k < 3; ++k) {
        xs[k] += s.draw_offset_x;
        ys[k] += s.draw_offset_y;
    }
    g_psx_ws_draw.note_prim_x(xs, 3);
    gpu_nw_place(xs, ys, 3);
    if (draw_area_out_bbox(xs, ys, 3)) return;
    // A flat textured triangle has one colour, taken from word 0 for the whole draw. A shaded one
    // passes a colour per vertex and the raw flag in the draw call, so only the blend state is set
    // here.
    if (textured && !shaded) setup_textured_draw(w0, semi, raw);
    else gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
    // Given the word indices as well as the final positions, so the corners can be tied to the
    // command words they came from.
    prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
    if (textured) prepare_texture_triangle(vi[0], vi[1], vi[2]);
    if (!textured && !shaded) {
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gpu_colour15(w0));
    } else if (!textured) {
        gr_draw_gouraud_triangle(xs[0], ys[0], gpu_colour15(W(0)), xs[1], ys[1], gpu_colour15(W(2)), xs[2], ys[2],
                                 gpu_colour15(W(4)));
    } else {
        const uint32_t uv0 = W(vi[0] + 1), uv1 = W(vi[1] + 1), uv2 = W(vi[2] + 1);
        if (!shaded) {
            gr_draw_textured_triangle(xs[0], ys[0], uv0 & 0xFF, (uv0 >> 8) & 0xFF, xs[1], ys[1], uv1 & 0xFF,
                                      (uv1 >> 8) & 0xFF, xs[2], ys[2], uv2 & 0xFF, (uv2 >> 8) & 0xFF, clut_x(uv0),
                                      clut_y(uv0), static_cast<uint16_t>(page));
        } else {
            const bool bank = s_texture_packets && banked_triangle();
            gr_draw_shaded_textured_triangle(xs[0], ys[0], uv0 & 0xFF, (uv0 >> 8) & 0xFF, W(0) & 0xFFFFFF, xs[1], ys[1],
                                             uv1 & 0xFF, (uv1 >> 8) & 0xFF, W(3) & 0xFFFFFF, xs[2], ys[2], uv2 & 0xFF,
                                             (uv2 >> 8) & 0xFF, W(6) & 0xFFFFFF, clut_x(uv0), clut_y(uv0),
                                             static_cast<uint16_t>(page), static_cast<int>(raw));
            // Puts VRAM back as the texture source; otherwise later triangles would go on sampling
            // the bank.
            if (bank) gr_select_texture_bank(0);
        }
    }
}

// Shaded quads 0x38-0x3F, split into (0, 1, 2) and (2, 1, 3).
void exec_shaded_quad(uint32_t op) {
    GpuState& s = g_gpu;
    const bool textured = op & 0x04;
    const int stride = textured ? 3 : 2;
    const uint32_t w0 = W(0);
    const uint32_t semi = (w0 >> 25) & 1, raw = (w0 >> 24) & 1;
    int vi[4], ci[4];
    for (int k = 0; k < 4; ++k) {
        // Each vertex is preceded by its colour word, the first sharing word 0 with the command.
        // For 0x3C the colours are at 0, 3, 6 and 9, the vertices at 1, 4, 7 and 10, and the uvs
        // at 2, 5, 8 and 11.
        ci[k] = k * stride;
        vi[k] = k * stride + 1;
    }
    int xs[4], ys[4];
    for (int k = 0; k < 4; ++k) parse_vertex(W(vi[k]), &xs[k], &ys[k]);
    uint32_t page = 0;
    if (textured) {
        page = (W(vi[1] + 1) >> 16) & 0x1FF;
        // As in exec_triangle, the page is stored even if nothing is drawn.
        gpu_store_polygon_page(W(vi[1] + 1) >> 16);
        if (native_wide_projective_draw()) return;
    }
    // Each half is tested by itself, so one oversized half does not remove the other. The indices
    // are the outer vertices of each entry in tri; vertex 1 belongs to both halves and is not
    // passed.
    const bool t1 = !gpu_triangle_rejected(xs, ys, 0, 2);
    const bool t2 = !gpu_triangle_rejected(xs, ys, 2, 3);
    if (!t1 && !t2) return;
    // All four corners are placed together, even when one half is rejected, so the halves still
    // meet along the edge from 1 to 2.
    gpu_ui_place(xs, ys, 4);
    for (int k = 0; k < 4; ++k) {
        xs[k] += s.draw_offset_x;
        ys[k] += s.draw_offset_y;
    }
    g_psx_ws_draw.note_prim_x(xs, 4);
    gpu_nw_place(xs, ys, 4);
    if (draw_area_out_bbox(xs, ys, 4)) return;
    uint32_t cs[4];
    for (int k = 0; k < 4; ++k) cs[k] = W(ci[k]) & 0xFFFFFF;
    if (!textured) gpu_diag_shaded_quad(xs, ys, cs);
    gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
    const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    const bool ok[2] = {t1, t2};
    for (int t = 0; t < 2; ++t) {
        if (!ok[t]) continue;
        const int a = tri[t][0], b = tri[t][1], c = tri[t][2];
        const int txs[3] = {xs[a], xs[b], xs[c]}, tys[3] = {ys[a], ys[b], ys[c]};
        prepare_precise_triangle(vi[a], vi[b], vi[c], txs, tys);
        if (!textured) {
            gr_draw_gouraud_triangle(xs[a], ys[a], gpu_colour15(cs[a]), xs[b], ys[b], gpu_colour15(cs[b]), xs[c], ys[c],
                                     gpu_colour15(cs[c]));
        } else {
            prepare_texture_triangle(vi[a], vi[b], vi[c]);
            // The CLUT comes from vertex 0 for both halves, though the second half starts at
            // vertex 2.
            const uint32_t uva = W(vi[a] + 1), uvb = W(vi[b] + 1), uvc = W(vi[c] + 1), uv0 = W(vi[0] + 1);
            gr_draw_shaded_textured_triangle(xs[a], ys[a], uva & 0xFF, (uva >> 8) & 0xFF, cs[a], xs[b], ys[b],
                                             uvb & 0xFF, (uvb >> 8) & 0xFF, cs[b], xs[c], ys[c], uvc & 0xFF,
                                             (uvc >> 8) & 0xFF, cs[c], clut_x(uv0), clut_y(uv0),
                                             static_cast<uint16_t>(page), static_cast<int>(raw));
        }
    }
}

void exec_line(uint32_t op) {
    GpuState& s = g_gpu;
    const bool shaded = op & 0x10;
    int x0, y0, x1, y1;
    parse_vertex(W(1), &x0, &y0);
    // A shaded line has its second colour at word 2, which pushes the second vertex to word 3.
    parse_vertex(W(shaded ? 3 : 2), &x1, &y1);
    const int dx = x1 - x0, dy = y1 - y0;
    // Lines spanning 1024 or more across, or 512 or more down, are dropped whole; 1023 by 511 is
    // still drawn. The polyline code in the intake keeps the same limits.
    if (dx >= 1024 || dx <= -1024 || dy >= 512 || dy <= -512) return;
    x0 += s.draw_offset_x;
    x1 += s.draw_offset_x;
    y0 += s.draw_offset_y;
    y1 += s.draw_offset_y;
    int lx[2] = {x0, x1};
    const int ly[2] = {y0, y1};
    gpu_nw_place(lx, ly, 2);
    x0 = lx[0];
    x1 = lx[1];
    int l, r;
    // The placed x values are compared with the host bounds, not with the guest's left and right
    // edges, while y uses the guest's area directly.
    draw_area_host_x_bounds(&l, &r);
    const int t = static_cast<int>(s.draw_area_top), b = static_cast<int>(s.draw_area_bottom);
    // Culls only when both ends lie beyond the same edge. A line that passes outside a corner
    // still goes to the renderer.
    if ((x0 < l && x1 < l) || (x0 > r && x1 > r) || (y0 < t && y1 < t) || (y0 > b && y1 > b)) return;
    gr_set_semi_transparency(static_cast<int>((W(0) >> 25) & 1), static_cast<int>(s.semi_transparency));
    if (shaded) gr_draw_shaded_line(x0, y0, gpu_colour15(W(0)), x1, y1, gpu_colour15(W(2)));
    else gr_draw_line(x0, y0, x1, y1, gpu_colour15(W(0)));
}

// Rectangles 0x60-0x7F except the variable textured one.
void exec_rect(uint32_t op) {
    GpuState& s = g_gpu;
    const bool textured = op & 0x04;
    const uint32_t size_code = (op >> 3) & 3;  // 0 variable, 1 1x1, 2 8x8, 3 16x16
    int x, y;
    parse_vertex(W(1), &x, &y);
    int w, h;
    if (size_code == 0) {
        gpu_rect_size(W(2), &w, &h);
        if (w == 0 || h == 0) return;
    } else {
        w = h = size_code == 1 ? 1 : (size_code == 2 ? 8 : 16);
    }
    // Keeps the guest's size before gpu_ui_place_rect may change w and h; the textured draw takes
    // both the placed size and this one.
    const int tw = w, th = h;
    gpu_ui_place_rect(static_cast<int>(size_code), &x, &y, &w, &h);
    x += s.draw_offset_x;
    y += s.draw_offset_y;
    x += gpu_nw_rect_shift(x, w);
    // Picks which kinds are culled here: variable flat, both 8x8 kinds and textured 16x16. The
    // flat 1x1 has its own test below, and the textured 1x1 and flat 16x16 go to the renderer
    // untested.
    const bool test_area = (size_code == 0 && !textured) || size_code == 2 || (size_code == 3 && textured);
    if (test_area && draw_area_out_rect(x, y, w, h)) return;
    if (size_code == 1 && !textured) {
        int l, r;
        draw_area_host_x_bounds(&l, &r);
        // The bounds are inclusive: a dot on the right or bottom edge is drawn.
        if (x < l || x > r || y < static_cast<int>(s.draw_area_top) || y > static_cast<int>(s.draw_area_bottom)) return;
    }
    const uint32_t w0 = W(0);
    const uint32_t semi = (w0 >> 25) & 1;
    if (!textured) {
        gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
        gr_draw_flat_rect(x, y, w, h, gpu_colour15(w0));
        return;
    }
    // The uv follows the vertex directly, because the textured rectangles handled here have a
    // fixed size and so no size word.
    const uint32_t uv = W(2);
    if (size_code == 1) {
        gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, static_cast<int>((w0 >> 24) & 1));
        gr_set_semi_transparency(static_cast<int>(semi), static_cast<int>(s.semi_transparency));
    } else {
        setup_textured_draw(w0, semi, (w0 >> 24) & 1);
    }
    // A rectangle has no page attribute of its own, so one is rebuilt from the state left by E1 or
    // by the last textured polygon. Page x 5, page y 1 and colour mode 1, with the rest zero, give
    // 0x95.
    const uint16_t page = static_cast<uint16_t>(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 |
                                                s.texpage_colors << 7 | s.rect_flip << 12);
    gpu_draw_textured_rect_placed(x, y, w, h, tw, th, uv, page);
    // Only opaque rectangles are noted, with their corner relative to the drawing area's top left.
    if (!semi) g_psx_ws_draw.bdx_note_rect(x - int(s.draw_area_left), y - int(s.draw_area_top), w, h);
}

// A present tag on the packet: hidden, or moved toward its side by the
// native-wide offset (0 while native wide is not in force).
void present_tag_lookup() {
    int32_t anchor = 0, hidden = 0;
    if (!g_psx_ws_draw.present_tag(&anchor, &hidden)) return;
    // Hidden wins: the shift then stays 0. Otherwise the sign of the anchor picks the side, so an
    // offset of 40 with anchor -1 gives -40.
    if (hidden) gpu_present_hidden = 1;
    else gpu_present_dx = g_psx_ws_draw.nw_offset() * anchor;
}

// The census's view of a drawing command: its vertices in command
// coordinates (polygons all of them, lines both ends, rectangles the corner).
void census_note(uint32_t op) {
    int xs[4], ys[4], n = 1;
    if (op < 0x40) {
        // The same word layout as the executors use, here for flat and textured quads too: 0x2C
        // has stride 2 and vertices at words 1, 3, 5 and 7.
        const int stride = 1 + ((op & 0x10) ? 1 : 0) + ((op & 0x04) ? 1 : 0);
        n = (op & 0x08) ? 4 : 3;
        for (int k = 0; k < n; ++k) parse_vertex(W(1 + k * stride), &xs[k], &ys[k]);
    } else if (op < 0x60) {
        n = 2;
        parse_vertex(W(1), &xs[0], &ys[0]);
        parse_vertex(W((op & 0x10) ? 3 : 2), &xs[1], &ys[1]);
    } else {
        parse_vertex(W(1), &xs[0], &ys[0]);
    }
    g_psx_ws_draw.census_note(op, g_gpu.gp0_cmd_source_addr, xs, ys, n, static_cast<int>(g_gpu.draw_area_left));
}

}  // namespace

// Expects a whole command in gp0_cmd_buf with its source address and word count set. It updates
// the counters, gathers the per-command layout state, dispatches, then clears that state.
// Polylines do not pass through here; the intake counts and draws them itself.
void gp0_execute_command() {
    const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
    g_gpu.gp0_opcode_count[op]++;
    if (op >= 0x20 && op < 0x80) {
        g_gpu.gp0_draw_count++;
        // Comes first because world_role_full_x and present_tag take no packet argument and depend
        // on the tags begun for this one.
        g_psx_ws_draw.tags_begin_command(g_gpu.gp0_cmd_source_addr, g_gpu.gp0_cmd_buf, g_gpu.gp0_words_needed);
        g_gpu_full_x = g_gpu.gp0_cmd_source_addr != GPU_NO_SOURCE && g_psx_ws_draw.world_role_full_x();
        if (g_psx_ws_draw.census_recording()) census_note(op);
        g_psx_ws_draw.bdx_note_command(op);
        g_psx_ws_draw.bg_phase_note(op);
        if (g_gpu.gp0_cmd_source_addr != GPU_NO_SOURCE) present_tag_lookup();
    } else if (op == 0x02) g_gpu.gp0_fill_count++;
    else if (op >= 0x80 && op < 0xE0) g_gpu.gp0_copy_count++;
    else if (op >= 0xE1 && op <= 0xE6) g_gpu.gp0_env_count++;
    else if (op <= 0x01) g_gpu.gp0_nop_count++;
    gp0_dispatch_command(op);
    // Cleared after every command, so a tag cannot leak into the next one or into a polyline.
    gpu_present_dx = gpu_present_hidden = 0;
    g_gpu_full_x = 0;
}

// The tests run in ascending order and lean on the ones before: the test for op < 0x40, for
// example, is reached only by 0x38-0x3F. Nothing is counted here.
void gp0_dispatch_command(uint32_t op) {
    op &= 0xFF;
    if (op == 0x02) return exec_fill();
    if (op == 0x01) return gr_texture_cache_clear();
    if (op == 0x1F) {
        gpu_guest_fault(1, op, g_gpu.gp0_cmd_buf[0], kUnimplementedGp0);
        return;
    }
    if (op < 0x20) return;
    if (op < 0x28 || (op >= 0x30 && op < 0x38)) return exec_triangle(op);
    if (op < 0x2C) return gp0_exec_mono_quad();
    if (op < 0x30) return gp0_exec_textured_quad();
    if (op < 0x40) return exec_shaded_quad(op);
    if (op < 0x48 || (op >= 0x50 && op < 0x58)) return exec_line(op);
    if (op >= 0x60 && op < 0x80) {
        if (op >= 0x64 && op < 0x68) return gp0_exec_textured_rect();
        return exec_rect(op);
    }
    if (op >= 0x80 && op < 0xA0) return exec_copy();
    // Only arms the transfer; the pixels arrive as later GP0 words and go through image_word.
    if (op >= 0xA0 && op < 0xC0) return gp0_arm_cpu_to_vram();
    if (op >= 0xC0 && op < 0xE0) return gp0_arm_vram_to_cpu();
    if (op >= 0xE1 && op <= 0xE6) return env_command(op, g_gpu.gp0_cmd_buf[0]);
    if (op >= 0xE0) return;  // 0xE0, 0xE7-0xEF, 0xFF: no operation
    // Reached by 0x48-0x4F and 0x58-0x5F only, the polylines, which the intake normally consumes
    // vertex by vertex.
    gpu_guest_fault(1, op, g_gpu.gp0_cmd_buf[0], kUnimplementedGp0);
}
