// Vertical split-screen detection: which halves of the display the frame's
// drawing areas covered, and how many frames ago each was last covered.
// Nothing here widens anything (no netplay session in this build, so no
// local viewport); the detector answers the debug server and the state gate
// keeps it to the title's two-player states.
#include <cstdint>

#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_ws_engine.h"

namespace {

struct SplitTrace {
    bool left = false, right = false;
    int32_t w = 0, h = 0;  // the display measured against; 0 = none this frame
};

struct Split {
    SplitTrace now;
    int32_t recent_w = 0, recent_h = 0;
    uint8_t left_age = 255, right_age = 255;  // 255 = never seen
};

struct SplitGate {
    uint32_t addr = 0;
    uint32_t values[16] = {};
    int32_t n = 0;
};

Split s_split;
Split s_held;
bool s_held_valid = false;
SplitGate s_gate;

uint8_t aged(bool seen, uint8_t age) { return seen ? 0 : age < 255 ? uint8_t(age + 1) : 255; }

}  // namespace

void split_trace_note_draw_area() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t w = d.width, lines = d.height;
    if (d.depth24 || d.disabled || w < 256 || (w & 1) || lines < 128) return;
    if (d.display_x + w > 1024 || d.display_y + (lines < 512 ? lines : 512) > 512) return;
    int32_t area[6];  // left, top, right, bottom, offset x, offset y
    gpu_get_draw_area(area);
    const int32_t left = area[0], top = area[1], right = area[2], bottom = area[3];
    if (left >= right || top >= bottom) return;

    SplitTrace& t = s_split.now;
    if (t.w != 0 && (t.w != w || t.h != lines)) t.left = t.right = false;
    t.w = w;
    t.h = lines;
    const int32_t tol = w >= 288 ? w / 32 : 8, x = d.display_x, c = x + w / 2;
    if (left <= x + tol && right >= c - tol - 1 && right <= c + tol - 1) t.left = true;
    if (left >= c - tol && left <= c + tol && right >= x + w - tol - 1) t.right = true;
}

void split_trace_vblank() {
    Split& s = s_split;
    if (s.now.w != 0 && (s.now.w != s.recent_w || s.now.h != s.recent_h)) {
        s.left_age = s.right_age = 255;
        s.recent_w = s.now.w;
        s.recent_h = s.now.h;
    }
    s.left_age = aged(s.now.left, s.left_age);
    s.right_age = aged(s.now.right, s.right_age);
    s.now = SplitTrace{};
}

void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int32_t n) {
    s_gate = SplitGate{};
    if (!values || n <= 0) return;
    s_gate.addr = address;
    for (int32_t i = 0; i < n && i < 16; ++i) s_gate.values[s_gate.n++] = values[i];
}

int ws_local_viewport_state_gate_met() {
    if (s_gate.addr == 0 || s_gate.n == 0) return 1;
    const uint32_t v = psx_read_word(s_gate.addr);
    for (int32_t i = 0; i < s_gate.n; ++i)
        if (s_gate.values[i] == v) return 1;
    return 0;
}

int ws_split_recent() { return s_split.left_age <= 8 && s_split.right_age <= 8 ? 1 : 0; }

int gpu_last_frame_vertical_split_screen() { return ws_split_recent() && ws_local_viewport_state_gate_met(); }

void gpu_vertical_split_debug(int* out_active, int* out_left_age, int* out_right_age) {
    if (out_active) *out_active = gpu_last_frame_vertical_split_screen();
    if (out_left_age) *out_left_age = s_split.left_age;
    if (out_right_age) *out_right_age = s_split.right_age;
}

void ws_split_reset() {
    s_split = Split{};
    s_held_valid = false;
}

void ws_split_checkpoint_save() {
    s_held = s_split;
    s_held_valid = true;
}

void ws_split_checkpoint_restore() {
    if (!s_held_valid) return;
    s_split = s_held;
    s_held_valid = false;
}
