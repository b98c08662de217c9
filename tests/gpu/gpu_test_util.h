// Shared helpers of the GPU tests: a fresh GPU, a recording renderer table,
// VRAM digests and command-stream builders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "sw_renderer.h"

namespace gputest {

// One recorded draw: the slot's name and its arguments in the slot's order, with 16-bit values
// widened to int.
struct Call {
    std::string op;
    std::vector<int> a;
};

// The list is a static inside an inline function, so all source files that include this header
// share one list.
inline std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}

// The table is static because the backend is handed its address, which must stay valid after
// install_recorder returns.
inline GrBackend& recorder() {
    static GrBackend t = SW_BACKEND;
    return t;
}

// Wraps the draw slots so each call is recorded and still drawn in software.
inline void install_recorder() {
    // Copying SW_BACKEND first removes earlier wrappers and leaves slots not replaced below in
    // plain software. The lambdas capture nothing, so they can serve as plain function pointers;
    // they reach calls() and SW_BACKEND as globals.
    GrBackend& t = recorder();
    t = SW_BACKEND;
    t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        calls().push_back({"flat_tri", {x0, y0, x1, y1, x2, y2, c}});
        SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    };
    t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, uint16_t cx, uint16_t cy, uint16_t page) {
        calls().push_back({"tex_tri", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page}});
        SW_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    };
    t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
        calls().push_back({"flat_rect", {x, y, w, h, c}});
        SW_BACKEND.draw_flat_rect(x, y, w, h, c);
    };
    t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
        calls().push_back({"tex_rect", {x, y, w, h, u, v, cx, cy, page}});
        SW_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
    };
    t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                     uint16_t cy, uint16_t page) {
        calls().push_back({"tex_rect_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, page}});
        SW_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
    };
    t.fill_rect = [](int x, int y, int w, int h, uint16_t c) {
        calls().push_back({"fill", {x, y, w, h, c}});
        SW_BACKEND.fill_rect(x, y, w, h, c);
    };
    t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        calls().push_back({"copy", {sx, sy, dx, dy, w, h}});
        SW_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
    };
    t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) {
        calls().push_back({"line", {x0, y0, x1, y1, c}});
        SW_BACKEND.draw_line(x0, y0, x1, y1, c);
    };
    // Installed last, once all the wrappers are in place.
    gr_backend_table_replace(&t);
}

// The order matters: the default table returns before gpu_init, the recorder goes in after it, and
// the list is emptied last, so a test sees only its own draws.
inline void fresh_gpu(bool record = false) {
    gr_backend_table_replace(nullptr);
    gpu_set_fail_fast(0);
    gpu_init();
    if (record) install_recorder();
    calls().clear();
}

// 64-bit FNV-1a over all 1024 x 512 pixels. Taking the low byte of each pixel first makes the
// digest the same on hosts of either byte order.
inline uint64_t vram_digest() {
    const uint16_t* v = gpu_get_vram();
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < 1024 * 512; ++i) {
        h = (h ^ (v[i] & 0xFF)) * 0x100000001B3ull;
        h = (h ^ (v[i] >> 8)) * 0x100000001B3ull;
    }
    return h;
}

inline std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

// The masks keep a negative x out of the y half: xy(-5, 0) is 0x0000FFFB.
inline uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
// Components are not masked, so they must lie in 0..255. The top byte stays 0 for a command code
// to be combined in.
inline uint32_t rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

// Words go in one at a time, so a list that ends early leaves the GPU in the middle of a command.
inline void feed(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

}  // namespace gputest
