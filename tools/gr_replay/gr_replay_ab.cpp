#include "gr_replay_ab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "sw_renderer.h"

namespace {

// The read slots a capture records, by record code.
const GrAbSlot kReadSlots[] = {{20, "render_display"},
                               {21, "render_display_hires"},
                               {23, "vram_read"},
                               {25, "vram_transfer_out"},
                               {27, "get_draw_area"}};

GrAbSlot* slot_of(std::vector<GrAbSlot>& slots, uint8_t code) {
    for (GrAbSlot& s : slots)
        if (s.code == code) return &s;
    for (const GrAbSlot& k : kReadSlots)
        if (k.code == code) return &slots.emplace_back(k);
    return nullptr;
}

// Where the software run drew triangles: every pixel whose centre lies
// within a pixel and a quarter of one of their edges.
std::vector<uint8_t> g_edges;

void mark_edge(float ax, float ay, float bx, float by) {
    const int l = int(std::floor(std::min(ax, bx))) - 2, r = int(std::ceil(std::max(ax, bx))) + 2;
    const int t = int(std::floor(std::min(ay, by))) - 2, b = int(std::ceil(std::max(ay, by))) + 2;
    const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = std::max(t, 0); y <= std::min(b, 511); ++y)
        for (int x = std::max(l, 0); x <= std::min(r, 1023); ++x) {
            const float px = float(x) + 0.5f - ax, py = float(y) + 0.5f - ay;
            const float k = len2 > 0.0f ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
            const float ex = px - k * dx, ey = py - k * dy;
            if (ex * ex + ey * ey <= 1.5625f) g_edges[size_t(y) * 1024 + x] = 1;
        }
}

void mark_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    mark_edge(float(x0), float(y0), float(x1), float(y1));
    mark_edge(float(x1), float(y1), float(x2), float(y2));
    mark_edge(float(x2), float(y2), float(x0), float(y0));
}

void edge_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    mark_triangle(x0, y0, x1, y1, x2, y2);
    SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void edge_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    mark_triangle(x0, y0, x1, y1, x2, y2);
    SW_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

// A copy carries the edges it copies.
void edge_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    std::vector<uint8_t> moved(size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            moved[size_t(y) * w + x] = g_edges[size_t((sy + y) & 511) * 1024 + ((sx + x) & 1023)];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (moved[size_t(y) * w + x]) g_edges[size_t((dy + y) & 511) * 1024 + ((dx + x) & 1023)] = 1;
    SW_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}

// Each colour channel within one 5-bit step (the same mask bit for VRAM words).
bool close(uint32_t a, uint32_t b, bool rgb24) {
    const int shift = rgb24 ? 8 : 5, step = rgb24 ? 9 : 1, field = rgb24 ? 255 : 31;
    if (!rgb24 && (a & 0x8000) != (b & 0x8000)) return false;
    for (int c = 0; c < 3; ++c) {
        const int d = int((a >> (c * shift)) & field) - int((b >> (c * shift)) & field);
        if (d > step || d < -step) return false;
    }
    return true;
}

}  // namespace

// A word the GPU drew differently is held to the triangle rules: within one
// step per channel (shading), or on a coverage edge of a triangle the
// software run drew (`edges`, 1024 wide; null: none).
GrTolerance gr_tolerance(const uint32_t* sw, const uint32_t* gl, int width, int height, bool rgb24,
                         const uint8_t* edges, int x0, int y0) {
    GrTolerance t;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (sw[i] == gl[i]) continue;
            ++t.differ;
            const int vx = x0 + x, vy = y0 + y;
            const bool edge = edges && vx >= 0 && vy >= 0 && vx < 1024 && vy < 512 && edges[size_t(vy) * 1024 + vx];
            if (edge) ++t.edge;
            else if (close(sw[i], gl[i], rgb24)) ++t.shade;
            else ++t.beyond;
        }
    return t;
}

// The GL table's init, then the GPU's dither bit on (init clears it).
void init_dithered(uint16_t* vram) {
    GL_BACKEND.init(vram);
    GL_BACKEND.set_dither(1);
}

// Rectangles, fills and what the software rasteriser still draws come out
// exact; the GPU's triangles are held to the triangle rules.
void gr_replay_ab(const uint8_t* data, size_t size, int scale, GrAbResult* out, int dither) {
    *out = GrAbResult{};
    std::vector<uint16_t> vram_sw(1024 * 512, 0), vram_gl(1024 * 512, 0);
    GrReplayReads reads_sw, reads_gl;
    g_edges.assign(1024 * 512, 0);
    GrBackend software = SW_BACKEND;
    software.draw_flat_triangle = edge_flat_triangle;
    software.draw_gouraud_triangle = edge_gouraud_triangle;
    software.copy_rect = edge_copy_rect;
    gr_replay_buffer_on(&software, data, size, vram_sw.data(), &out->software, &reads_sw);
    GL_BACKEND.set_scale(scale);
    const int dithering = gl_renderer_dithering();
    gl_renderer_set_dithering(dither);
    out->context = gl_renderer_init_context(gl_host_egl(), nullptr) == 1;
    std::fflush(stdout);
    if (!out->context) return gl_renderer_set_dithering(dithering);
    GrBackend opengl = GL_BACKEND;
    if (dither) opengl.init = init_dithered;
    gr_replay_buffer_on(&opengl, data, size, vram_gl.data(), &out->opengl, &reads_gl);
    gl_renderer_sync_cpu();  // what the GPU alone drew last reaches the end state
    gl_renderer_vram_diff(&out->gpu_copy_differ, nullptr, nullptr, nullptr);
    uint32_t ids[128];
    uint64_t counts[128];
    for (int i = 0, n = gl_renderer_batch_sites(1, ids, counts, 128); i < n; ++i)
        out->batch_sites.push_back({ids[i], counts[i]});
    for (int i = 0, n = gl_renderer_batch_sites(0, ids, counts, 128); i < n; ++i)
        out->tex_batch_sites.push_back({ids[i], counts[i]});
    gl_renderer_shutdown();
    gl_renderer_set_dithering(dithering);
    GL_BACKEND.set_scale(1);
    sw_renderer_rebind_vram(vram_sw.data());  // nothing keeps pointing at the second copy
    const size_t n = reads_sw.size() < reads_gl.size() ? reads_sw.size() : reads_gl.size();
    out->read_count_differ =
        reads_sw.size() > reads_gl.size() ? reads_sw.size() - reads_gl.size() : reads_gl.size() - reads_sw.size();
    for (size_t i = 0; i < n; ++i) {
        GrAbSlot* s = slot_of(out->slots, reads_sw[i].code);
        if (!s) continue;
        ++s->reads;
        const GrReplayRead &a = reads_sw[i], &b = reads_gl[i];
        if (a.code == b.code && a.value == b.value) continue;
        ++s->differ;
        const bool pixels = a.code == b.code && a.width > 0 && a.px.size() == b.px.size() && b.width == a.width;
        // Display reads at 1x map onto VRAM pixel for pixel; the rest only get the step rule.
        const uint8_t* edges = a.code == 25 || a.code == 20 ? g_edges.data() : nullptr;
        if (!pixels ||
            gr_tolerance(a.px.data(), b.px.data(), a.width, int(a.px.size() / a.width), a.rgb24, edges, a.x0, a.y0)
                .beyond)
            ++s->beyond;
    }
    const std::vector<uint32_t> end_sw(vram_sw.begin(), vram_sw.end()), end_gl(vram_gl.begin(), vram_gl.end());
    out->end = gr_tolerance(end_sw.data(), end_gl.data(), 1024, 512, false, g_edges.data(), 0, 0);
    out->end_words_differ = out->end.differ;
    uint64_t differ = out->read_count_differ + out->end.beyond + out->gpu_copy_differ;
    for (const GrAbSlot& s : out->slots) differ += s.beyond;
    out->within_tolerance = !out->software.malformed && !out->opengl.malformed && differ == 0;
}

const char* gr_replay_read_file(const char* path, std::vector<uint8_t>* data) {
    data->clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return "cannot open capture";
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    return read_error ? "cannot read capture" : nullptr;
}
