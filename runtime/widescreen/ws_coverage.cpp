// The frame's records of the GP0 executor. The backdrop coverage record of
// native wide: which cells of the widened
// screen the title's opaque textured rectangles (its 2D backdrop) cover in
// a frame, evaluated once the backdrop is drawn, so that a 2D scene whose
// backdrop falls short of the bands is shown at 4:3 (the backdrop veto of
// the native 4:3 decision).
#include <algorithm>
#include <bit>
#include <cstdint>

#include "psx_gpu.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

// Command notes open a grid at a frame's first command, rectangle notes mark cells in it, and the
// first opcode below 0x60, or failing that the next frame's first command, scores it. The mask
// holds one word per 8-pixel column and one bit per row. begin_frame clears the grid but leaves
// rec, prev_short and streak, so ws_bdx_veto can judge short frames across time. Within a frame
// ws_bdx_note_command must come before ws_bdx_note_rect, because it arms pending. The drawing
// phase is a separate record that shares the reset and checkpoint calls.
constexpr int kCols = 1024, kRows = 32;

struct WsCoverage {
    uint32_t frame = 0;
    int recording = 0, pending = 0, stamped = 0;
    int32_t dw = 0, h = 0, off = 0, start = 0, cols = 0, row_h = 1, rows = 0;
    int32_t min_x = 0, max_x = 0;
    uint32_t rect_n = 0;
    uint32_t mask[kCols] = {};
    // The last evaluation.
    WsBackdropRecord rec{};
    int prev_short = 0, streak = 0;
    uint32_t streak_stamp = 0;
};
WsCoverage s_cov;

// The drawing phase: a shaded polygon ends the frame's 2D backdrop phase.
struct WsPhase {
    uint32_t frame = 0;
    int stamped = 0, over = 0;
    uint32_t last_3d = uint32_t(-1000);  // far in the past
};
WsPhase s_phase;

// What a render pass finds, put back when it ends.
struct Held {
    bool held = false;
    WsCoverage cov;
    WsPhase phase;
};
Held s_held;

int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

void begin_frame(uint32_t f) {
    WsCoverage& c = s_cov;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    c.frame = f;
    c.recording = c.pending = c.stamped = 1;
    c.dw = ws_disp_w();
    c.h = ws_display_lines(d);
    c.off = ws_nw_configured_offset();
    const int32_t wide = c.dw + 2 * c.off;
    // Past 8192 pixels the 1024 columns are centred on the display; otherwise column 0 starts at
    // the outer edge of the left band. With dw 320 and off 53 the width is 426, start is -53 and
    // cols is 54.
    c.start = wide > 8192 ? (c.dw - 8192) / 2 : -c.off;
    c.cols = wide > 8192 ? kCols : std::min(ceil_div(wide, 8), kCols);
    c.row_h = std::max(1, ceil_div(c.h, kRows));
    c.rows = std::min(ceil_div(c.h, c.row_h), kRows);
    c.rect_n = 0;
    c.min_x = INT32_MAX;
    c.max_x = INT32_MIN;
    std::fill(c.mask, c.mask + kCols, 0u);
}

void evaluate() {
    WsCoverage& c = s_cov;
    // Cleared ahead of the early return, so a frame whose first low opcode precedes its rectangles
    // closes without a verdict and later rectangles are ignored.
    c.pending = 0;
    if (!c.recording || c.rect_n == 0 || c.off < 1 || c.dw < 1 || c.h < 1) return;
    const uint32_t rows_mask = c.rows >= 32 ? 0xFFFFFFFFu : (1u << c.rows) - 1u;
    // Columns c0 up to, but not including, c1 hold the 4:3 picture, rounded to the nearest cell
    // edge. Start -53 and dw 320 give 7 and 47.
    const int32_t c0 = std::clamp((3 - c.start) >> 3, 0, c.cols), c1 = std::clamp((c.dw - c.start + 3) >> 3, 0, c.cols);
    WsBackdropRecord& r = c.rec;
    const int64_t centre = int64_t(c1 - c0) * c.rows;
    int64_t covered = 0;
    for (int32_t i = c0; i < c1; ++i) covered += std::popcount(c.mask[i] & rows_mask);
    r.canon_pct = centre > 0 ? int32_t(covered * 100 / centre) : 0;
    r.eval_frame = c.frame;
    r.rects = c.rect_n;
    r.x[0] = c.min_x;
    r.x[1] = c.max_x;
    r.reveal = c.off;
    ++r.evaluations;
    r.short_ = 0;
    if (r.canon_pct < 90) {
        r.full = 0;
        r.left_pct = r.right_pct = 0;
        return;
    }
    r.full = 1;
    // Rows covered over at least 90 percent of the centre.
    uint32_t qualified = 0;
    for (int32_t row = 0; row < c.rows; ++row) {
        int32_t n = 0;
        for (int32_t i = c0; i < c1; ++i) n += (c.mask[i] >> row) & 1u;
        if (int64_t(n) * 100 >= int64_t(c1 - c0) * 90) qualified |= 1u << row;
    }
    const auto pct = [&](int32_t from, int32_t to) {
        const int64_t cells = int64_t(to - from) * std::popcount(qualified);
        int64_t n = 0;
        for (int32_t i = from; i < to; ++i) n += std::popcount(c.mask[i] & qualified);
        // A band with no cells counts as fully covered.
        return cells > 0 ? int32_t(n * 100 / cells) : 100;
    };
    r.left_pct = pct(0, c0);
    r.right_pct = pct(c1, c.cols);
    // The pixel extents are tested as well because cells are tolerant: a rectangle starting 4
    // pixels inside the band's edge still fills column 0.
    if (r.left_pct < 100 || r.right_pct < 100 || c.min_x > -c.off || c.max_x < c.dw + c.off) {
        r.short_ = 1;
        ++r.short_frames;
        // Two short frames at most 6 apart start the streak, and last_short must still hold the
        // older one here. Short frames 100 and 104 stamp 104, so the veto holds through frame 110;
        // a lone short frame at 120 moves last_short but not the stamp, and the veto stays off.
        if (c.prev_short && c.frame - r.last_short <= 6) {
            c.streak = 1;
            c.streak_stamp = c.frame;
        }
        c.prev_short = 1;
        r.last_short = c.frame;
    }
}

}  // namespace

void ws_frame_records_reset() {
    s_cov = WsCoverage{};
    s_phase = WsPhase{};
    ws_split_reset();
}

void ws_frame_records_checkpoint_save() {
    s_held.cov = s_cov;
    s_held.phase = s_phase;
    s_held.held = true;
    ws_split_checkpoint_save();
}

void ws_frame_records_checkpoint_restore() {
    // A save is good for one restore, and a restore without a save changes nothing, the split
    // detector included.
    if (!s_held.held) return;
    s_cov = s_held.cov;
    s_phase = s_held.phase;
    s_held.held = false;
    ws_split_checkpoint_restore();
}

void ws_bg_phase_note(uint32_t opcode) {
    WsPhase& p = s_phase;
    const uint32_t f = ws_frame();
    if (!p.stamped || p.frame != f) {
        p.frame = f;
        p.stamped = 1;
        p.over = 0;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) {
        p.over = 1;
        p.last_3d = f;
    }
}

int ws_bg_phase_over() { return s_phase.stamped && s_phase.frame == ws_frame() && s_phase.over; }
uint32_t ws_last_3d_stamp() { return s_phase.last_3d; }

void ws_bdx_note_command(uint32_t opcode) {
    if (ws_nw_configured_offset() < 1) return;
    WsCoverage& c = s_cov;
    const uint32_t f = ws_frame();
    if (!c.stamped || c.frame != f) {
        // The signed difference still works when the counter wraps. A frame number that went
        // backwards drops the old verdicts together with the grid.
        if (c.stamped && int32_t(f - c.frame) < 0) {
            const WsCoverage fresh{};
            s_cov = fresh;
        } else if (c.pending) {
            evaluate();
        }
        begin_frame(f);
    }
    if (opcode < 0x60 && c.pending) evaluate();
}

void ws_bdx_note_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    WsCoverage& c = s_cov;
    if (!c.pending || ws_nw_configured_offset() < 1 || w < 1 || h < 1) return;
    const int32_t a = std::max(0, int32_t((int64_t(x) + 3 - c.start) >> 3));
    const int32_t b = std::min(c.cols - 1, int32_t((int64_t(x) + w + 3 - c.start) >> 3));
    uint32_t bits = 0;
    for (int32_t row = 0; row < c.rows; ++row) {
        const int64_t centre = int64_t(row) * c.row_h + c.row_h / 2;
        // A row counts as covered when its centre line lies inside the rectangle: with rows 8
        // lines high, y 0 needs h of at least 5 to cover row 0.
        if (centre >= y && centre < int64_t(y) + h) bits |= 1u << row;
    }
    for (int32_t i = a; i <= b; ++i) c.mask[i] |= bits;
    ++c.rect_n;
    c.min_x = std::min(c.min_x, x);
    c.max_x = std::max(c.max_x, x + w);
}

int ws_bdx_veto() {
    const WsCoverage& c = s_cov;
    return c.streak && c.streak_stamp == c.rec.last_short && ws_frame() - c.rec.last_short < 7;
}

void ws_bdx_debug(WsBackdropRecord* out) {
    *out = s_cov.rec;
    out->veto = ws_bdx_veto();
    if (out->rects == 0) out->x[0] = out->x[1] = 0;
}
