// GPU diagnostic records for the debug server: image-transfer histories,
// the shaded-quad capture, command statistics and correction switches.
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gr_backend.h"
#include "psx_cpu.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_memory.h"
#include "psx_ws_hooks.h"
#include "sw_renderer.h"

namespace {

// Keeps diagnostic records of GPU activity and hands them out through getters. The begin calls
// open a record for an image transfer, the word calls add data to the open one, and the last word
// or an end call closes it; a slot of -1 means none is open. One history is a ring holding the
// latest 256 transfers, the other stops after its first 128. Other functions gather drawing
// offsets per frame, copy registers and counters out of g_gpu, and switch the corrections that
// need precision tracking.
struct C0Entry {
    uint16_t x, y, w, h;
    uint32_t func, sp, r17;
    uint32_t first[4];
    uint32_t words;
    uint32_t frame;
};

struct A0Entry {
    uint16_t x, y, w, h;
    uint32_t first[4];
    uint32_t words;
    uint32_t func, sp, ra, r17, r18, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};

// The image-transfer histories and the shaded-quad capture.
struct GpuDiagState {
    // Slot c0_total & 255 is written next, so the oldest record is overwritten once 256 are held.
    C0Entry c0_history[256] = {};  // ring
    uint64_t c0_total = 0;
    // Index of the record that still takes words, or -1 when none is open.
    int c0_capture_slot = -1;
    A0Entry a0_history[128] = {};  // the first 128 uploads
    uint32_t a0_count = 0;
    int a0_capture_slot = -1;
    int sq_armed = 0;
    uint32_t sq_count = 0;
    GpuShadedQuadCapture sq_buf[32] = {};
    int precise_depth = 0;  // the renderer depth-tests precise triangles
    // Drawing offsets of the running frame and of the last complete one.
    int32_t doff_min = 0, doff_max = 0;
    uint32_t doff_count = 0;
    // The offset figures are replaced at each frame end, but pollhack_raises in here keeps adding
    // up.
    GpuVblankFigures last = {};
};
GpuDiagState s_diag;

// Reads a guest register, or 0 while no CPU is attached, so a 0 in a record may mean either.
inline uint32_t reg(int i) { return debug_cpu_ptr ? debug_cpu_ptr->r[i] : 0; }

}  // namespace

void gpu_diag_draw_offset(int32_t y) {
    // The first offset of a frame sets both limits. Without the count test the initial 0 would
    // take part: offsets 8 and 240 would give a minimum of 0 instead of 8.
    if (s_diag.doff_count == 0 || y < s_diag.doff_min) s_diag.doff_min = y;
    if (s_diag.doff_count == 0 || y > s_diag.doff_max) s_diag.doff_max = y;
    ++s_diag.doff_count;
}

// Publishes the finished frame's figures and clears the running ones, so gpu_get_vblank_figures
// never shows a frame half counted. A frame without offsets publishes 0, 0 and a count of 0.
void gpu_diag_frame_end() {
    s_diag.last.doff_min = s_diag.doff_min;
    s_diag.last.doff_max = s_diag.doff_max;
    s_diag.last.doff_count = s_diag.doff_count;
    s_diag.doff_min = s_diag.doff_max = 0;
    s_diag.doff_count = 0;
}

void gpu_diag_pollhack_raise() { ++s_diag.last.pollhack_raises; }

void gpu_get_vblank_figures(GpuVblankFigures* out) {
    if (out) *out = s_diag.last;
}

void gpu_diag_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    const uint32_t slot = static_cast<uint32_t>(s_diag.c0_total & 255);
    s_diag.c0_total++;
    C0Entry& e = s_diag.c0_history[slot];
    // The slot may hold a record from 256 transfers ago; clearing it also puts its word count back
    // to 0, which gpu_diag_c0_word relies on.
    e = C0Entry{};
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    // Register 29 is the stack pointer by MIPS convention.
    e.sp = reg(29);
    e.r17 = reg(17);
    e.frame = static_cast<uint32_t>(s_frame_count);
    s_diag.c0_capture_slot = static_cast<int>(slot);
}

void gpu_diag_c0_word(uint32_t word, int ended) {
    if (s_diag.c0_capture_slot < 0) return;
    C0Entry& e = s_diag.c0_history[s_diag.c0_capture_slot];
    // Only the first four words are kept, but all are counted, so words may be larger than the
    // data held.
    if (e.words < 4) e.first[e.words] = word;
    e.words++;
    // The last word is stored before the record is closed; later words are ignored until the next
    // begin.
    if (ended) s_diag.c0_capture_slot = -1;
}

void gpu_diag_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    // Once full, the history keeps its earliest uploads. The slot is set to -1 so that this
    // upload's words do not land in the last record.
    if (s_diag.a0_count >= 128) {
        s_diag.a0_capture_slot = -1;
        return;
    }
    A0Entry& e = s_diag.a0_history[s_diag.a0_count];
    e = A0Entry{};
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    e.sp = reg(29);
    // By MIPS convention register 31 is the return address, and 4 and 5 below are the first two
    // arguments.
    e.ra = reg(31);
    e.r17 = reg(17);
    e.r18 = reg(18);
    e.a0 = reg(4);
    e.a1 = reg(5);
    e.frame = static_cast<uint32_t>(s_frame_count);
    // Ten stack words, side-effect free; fewer when the readable memory ends.
    if (debug_cpu_ptr)
        for (int k = 0; k < 10; ++k)
            if (!psx_peek_word(e.sp + 4u * k, &e.stack[k])) break;
    // The count goes up only for stored uploads, so it stops at 128 and is always the number of
    // valid records.
    s_diag.a0_capture_slot = static_cast<int>(s_diag.a0_count++);
}

void gpu_diag_a0_word(uint32_t word) {
    if (s_diag.a0_capture_slot < 0) return;
    A0Entry& e = s_diag.a0_history[s_diag.a0_capture_slot];
    if (e.words < 4) e.first[e.words] = word;
    e.words++;
}

// Uploads are closed by this call, not by a flag on the last word as in gpu_diag_c0_word.
void gpu_diag_a0_end() { s_diag.a0_capture_slot = -1; }

void gpu_diag_shaded_quad(const int* xs, const int* ys, const uint32_t* cs) {
    // Capture goes on across calls until 32 quads are held or the buffer is read; further quads
    // are dropped.
    if (!s_diag.sq_armed || s_diag.sq_count >= 32) return;
    GpuShadedQuadCapture& q = s_diag.sq_buf[s_diag.sq_count++];
    for (int k = 0; k < 4; ++k) {
        q.x[k] = xs[k];
        q.y[k] = ys[k];
        q.c[k] = cs[k];
    }
}

void gpu_get_crtc_debug(uint32_t* h_x1, uint32_t* h_x2, uint32_t* v_y1, uint32_t* v_y2, uint32_t* hres1,
                        uint32_t* hres2) {
    if (h_x1) *h_x1 = g_gpu.h_display_x1;
    if (h_x2) *h_x2 = g_gpu.h_display_x2;
    if (v_y1) *v_y1 = g_gpu.v_display_y1;
    if (v_y2) *v_y2 = g_gpu.v_display_y2;
    if (hres1) *hres1 = g_gpu.hres1;
    if (hres2) *hres2 = g_gpu.hres2;
}

void gpu_get_draw_area(int32_t rec[6]) {
    rec[0] = static_cast<int32_t>(g_gpu.draw_area_left);
    rec[1] = static_cast<int32_t>(g_gpu.draw_area_top);
    rec[2] = static_cast<int32_t>(g_gpu.draw_area_right);
    rec[3] = static_cast<int32_t>(g_gpu.draw_area_bottom);
    rec[4] = g_gpu.draw_offset_x;
    rec[5] = g_gpu.draw_offset_y;
}

void gpu_get_drawing_environment(int32_t rec[8]) {
    // Fills rec[0] to rec[5]; the two words below complete the eight.
    gpu_get_draw_area(rec);
    const GpuState& s = g_gpu;
    // Packs the drawing mode at the bit positions of the GPU status register, leaving bits 10, 13
    // and 14 at 0. For example, texpage_x 5, texpage_y 1, semi_transparency 1 and texpage_colors 1
    // give 5 + 16 + 32 + 128 = 0xB5.
    rec[6] = static_cast<int32_t>(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7 |
                                  s.dither_enabled << 9 | s.set_mask_bit << 11 | s.check_mask_bit << 12 |
                                  s.texture_disable << 15);
    rec[7] = static_cast<int32_t>(s.texture_window_value);
}

uint64_t gpu_get_gp0_count() { return g_gpu.gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = g_gpu.gp0_nop_count;
    if (fill) *fill = g_gpu.gp0_fill_count;
    if (draw) *draw = g_gpu.gp0_draw_count;
    if (env) *env = g_gpu.gp0_env_count;
    if (copy) *copy = g_gpu.gp0_copy_count;
}

// The index wraps to the low byte, so 0x160 reads the count of 0x60.
uint32_t gpu_get_opcode_count(uint32_t op) { return g_gpu.gp0_opcode_count[op & 0xFF]; }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    // The coordinates are unsigned, so the upper limits are enough to keep reads inside the 1024 x
    // 512 memory.
    if (x > 1023 || y > 511) return 0;
    return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

uint64_t gpu_get_c0_total() { return s_diag.c0_total; }
uint32_t gpu_get_c0_count() { return s_diag.c0_total < 256 ? static_cast<uint32_t>(s_diag.c0_total) : 256; }

namespace {
const C0Entry* c0_at(uint32_t i) {
    if (i >= gpu_get_c0_count()) return nullptr;
    // Index 0 is the oldest record held. After 300 transfers it is slot 300 & 255 = 44, and index
    // 255 is slot 555 & 255 = 43, the newest. Until the ring has wrapped, index and slot are the
    // same.
    const uint64_t base = s_diag.c0_total > 256 ? s_diag.c0_total : 0;
    return &s_diag.c0_history[(base + i) & 255];
}
// This history never wraps, so index 0 is the first upload recorded.
const A0Entry* a0_at(uint32_t i) { return i < s_diag.a0_count ? &s_diag.a0_history[i] : nullptr; }
}  // namespace

int gpu_get_c0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* words) {
    const C0Entry* e = c0_at(i);
    // An index with no record returns 0 and leaves the outputs as they were. Each output pointer
    // may be null.
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (r17) *r17 = e->r17;
    if (word0) *word0 = e->first[0];
    if (word1) *word1 = e->first[1];
    if (words) *words = e->words;
    return 1;
}

uint32_t gpu_get_c0_frame(uint32_t i) {
    const C0Entry* e = c0_at(i);
    // Gives 0 for a missing record too; compare the index with gpu_get_c0_count to tell the cases
    // apart.
    return e ? e->frame : 0;
}

uint32_t gpu_get_a0_count() { return s_diag.a0_count; }

int gpu_get_a0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words) {
    const A0Entry* e = a0_at(i);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (word0) *word0 = e->first[0];
    if (word1) *word1 = e->first[1];
    if (words) *words = e->words;
    return 1;
}

int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* r17, uint32_t stack[10]) {
    const A0Entry* e = a0_at(i);
    if (!e) return 0;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (ra) *ra = e->ra;
    if (r17) *r17 = e->r17;
    // Words that could not be read when the upload began are 0, since the record was cleared
    // first.
    if (stack) std::memcpy(stack, e->stack, sizeof e->stack);
    return 1;
}

int gpu_get_a0_src(uint32_t i, uint32_t* r18, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    const A0Entry* e = a0_at(i);
    if (!e) return 0;
    if (r18) *r18 = e->r18;
    if (a0) *a0 = e->a0;
    if (a1) *a1 = e->a1;
    if (frame) *frame = e->frame;
    return 1;
}

void gpu_arm_shaded_quad_capture() {
    s_diag.sq_armed = 1;
    // Restarts the capture at slot 0. Older quads stay in the buffer until overwritten, so only
    // the first sq_count entries belong to this capture.
    s_diag.sq_count = 0;
}

uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buf) {
    // Reading ends the capture. The caller gets a pointer to the buffer itself, not a copy, and a
    // later capture writes over it.
    s_diag.sq_armed = 0;
    if (buf) *buf = s_diag.sq_buf;
    return s_diag.sq_count;
}

// Texture correction reads depths from the precision layer: on, it needs
// tracking; off, tracking stays for whatever else still needs it.
void gpu_texture_correction_set(int on) {
    g_gpu.texture_correction_enabled = on != 0;
    // The flag has to be stored first, because the call works out tracking from the current flags.
    gpu_pgxp_rederive_enable();
}
void gpu_precise_depth_set(int on) {
    s_diag.precise_depth = on != 0;
    gpu_pgxp_rederive_enable();
}
int gpu_texture_correction_enabled() { return g_gpu.texture_correction_enabled; }
uint64_t gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }
void gpu_texture_correction_stats(uint64_t* c0, uint64_t* c1, uint64_t* c2, uint64_t* c3, uint64_t* c4) {
    uint64_t* out[5] = {c0, c1, c2, c3, c4};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = g_gpu.texcorr[i];
}
// Precision tracking runs while either correction needs precise vertices.
void gpu_pgxp_rederive_enable() {
    // Decides from all the conditions each time instead of following one switch: with precise
    // depth still on, turning texture correction off leaves tracking running. Any change to one of
    // these inputs needs a new call to take effect.
    pgxp_set_enabled(g_gpu.texture_correction_enabled || gte_geometry_correction_enabled() || s_diag.precise_depth ||
                     gpu_ws_native_wide_projection_correction(nullptr));
}
