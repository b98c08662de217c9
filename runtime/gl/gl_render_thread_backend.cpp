// The render-thread table: per call, on the emulation thread, each slot
// either queues its arguments as a record for the render thread, takes the
// hold and runs the direct table's operation at once (results that must be
// returned now, rare settings), or answers from a mirror. The executor runs
// a record through the same direct-table operation, so the render thread
// does exactly the work the direct table would have done, in order.
#include <cstring>

#include "gl_hd_cache.h"
#include "gl_render_thread.h"
#include "gr_backend.h"
#include "psx_gpu.h"
#include "psx_hd_textures.h"
#include "gl_renderer.h"
#include "psx_ws_tags.h"

// Calls from the emulation thread become plain argument structs copied into the ring, and
// gl_rth_exec later reads them back by record kind and calls the direct table D. When a call
// cannot be queued, the same D operation runs on the caller's thread, after the hold if a render
// thread is on, so a kind's payload struct, its slot and its case in the executor must change
// together. A hold lasts at least to the next frame boundary, and until then the queued slots also
// run directly. Scale and draw area are answered from mirrors in g_glrt while records are queued,
// since the direct state may lag behind the ring. The draw code reads g_glrtx, which the executor
// fills from record flags and from mode records.
GlRthWsCopies g_glrtx;

namespace {

// Fallbacks on the emulation thread and the executor both call this table, so an operation has the
// same effect whether it was queued or run under the hold.
const GrBackend& D = GL_BACKEND;

// Payloads: the slot's arguments in slot order.
struct P2 {
    // The fields are unnamed because several kinds share the struct: semi-transparency, mask bits,
    // draw offset and the wide configuration. Their meaning is the argument order of the slot,
    // which the executor repeats.
    int32_t a, b;
};
struct P4 {
    int32_t a, b, c, d;
};
struct PWord {
    // Also the filler for kinds without arguments, since queued() always copies a payload; the
    // executor does not read it for those kinds.
    uint32_t w;
};
struct PPrecise {
    int32_t valid, x0, y0, x1, y1, x2, y2;
};
struct PFloat3 {
    // Shared by the perspective and the depth triangle; the record kind alone tells which three
    // values these are.
    int32_t valid;
    float f0, f1, f2;
};
struct PRect5 {
    int32_t x, y, w, h;
    // A 16-bit colour widened to a full word, so the struct is five 4-byte fields without padding.
    // The executor narrows it again without loss.
    uint32_t c;
};
struct PCopy {
    int32_t sx, sy, dx, dy, w, h;
};
struct PTri {
    int32_t x0, y0, x1, y1, x2, y2;
    uint32_t c;
};
struct PGouraud {
    int32_t x0, y0;
    uint32_t c0;
    int32_t x1, y1;
    uint32_t c1;
    int32_t x2, y2;
    uint32_t c2;
};
struct PTexTri {
    int32_t x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2;
    uint32_t cx, cy, tp;
};
struct PShadedTexTri {
    int32_t x0, y0, u0, v0;
    // The vertex colours here are full 32-bit values, unlike the 16-bit ones of the flat and
    // Gouraud payloads, so the executor must pass them on without narrowing.
    uint32_t c0;
    int32_t x1, y1, u1, v1;
    uint32_t c1;
    int32_t x2, y2, u2, v2;
    uint32_t c2, cx, cy, tp;
    int32_t raw;
};
struct PTexRect {
    int32_t x, y, w, h, u, v;
    uint32_t cx, cy, tp;
};
struct PTexRectScaled {
    int32_t x, y, w, h, u0, v0, u1, v1;
    uint32_t cx, cy, tp;
};
struct PLine {
    int32_t x0, y0;
    // A flat line stores its one colour in both ends, so both line kinds use this struct; the
    // executor reads only c0 for the flat one.
    uint32_t c0;
    int32_t x1, y1;
    uint32_t c1;
};
struct PVramWrite {
    int32_t x, y;
    uint32_t value;
};
struct PTransferIn {
    // Five values and three words of padding make 32 bytes. As the payload starts 16-byte aligned,
    // the pixels behind this head do too; a new field has to come out of the padding or grow the
    // head by a multiple of 16.
    int32_t x, y, w, h, has_pixels, pad[3];  // pixels follow, 16-byte aligned
};
struct PWideClear {
    int32_t base, y, h;
    uint32_t colour;
    // Used only by the margin clear; the full clear queues 0 here and its executor case ignores
    // it.
    int32_t sides;
};
struct PHdNote {
    // For the draw notes y, w and h are not plain numbers but pairs of 16-bit halves, which
    // hd_note unpacks.
    int32_t kind, x, y, w, h, a, b;
};
struct PFeedback {
    int32_t src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi;
};

// The widescreen class of the primitive being queued, for the draw code
// on the render thread: bit 0 valid, bit 1 tagged, bits 2-3 the backdrop
// class (only while the backdrop stretch asks for it).
int16_t primitive_flags() {
    // With bit 0 clear the executor sets prim to 0, which tells the draw code that the tagged and
    // backdrop values do not count.
    if (!g_ws_bd_stretch_on) return 0;
    // Class 2 gives 1 + 4 * 2 = 9, which the executor splits into prim 1, tagged 0, backdrop 2.
    // The mask keeps the class within its two bits.
    if (g_ws_bd_phase_mode) return int16_t(1 + 4 * (psx_ws_prim_in_backdrop() & 3));
    // A tagged primitive gives 3, so prim 1 and tagged 1; an untagged one gives 1, so it is still
    // valid but not tagged.
    return psx_ws_prim_is_tagged() ? 3 : 1;
}

struct PWsMode {
    int32_t flat_bd, bg_full;
};

// The engine's mode answers go ahead of the records that need them, when
// they change.
void send_ws_mode() {
    // Both answers are reduced to 0 or 1, so they can never equal the -1 set at a start and the
    // first comparison after it always differs.
    const int flat = gpu_ws_nw_flat_backdrop_enabled() != 0, full = gpu_ws_background_requires_full_composite() != 0;
    if (flat == g_glrt.sent_flat_bd && full == g_glrt.sent_bg_full) return;
    g_glrt.sent_flat_bd = flat, g_glrt.sent_bg_full = full;
    // This record is reserved and committed in full before queued() reserves the caller's own
    // record, so the two reservations do not overlap and the mode arrives first in the ring.
    if (void* dst = rt_cmd_begin(RT_WS_MODE, 0, sizeof(PWsMode))) {
        const PWsMode m{flat, full};
        std::memcpy(dst, &m, sizeof m);
        rt_cmd_commit();
    }
}

// Queues one record; false when the caller must run the operation itself
// (no render thread to queue for, or the reservation failed: then under the
// hold, counted).
template <class P>
bool queued(int16_t kind, const P& p) {
    // Also false while the context is held, so after one hold the rest of the frame's calls run
    // directly and stay in order with the work that caused it.
    if (!gl_rth_queues()) return false;
    if (gpu_present_hidden || gpu_present_dx) {
        // A present-tagged command is drawn here under the hold, where the
        // GPU's hide or shift for it still stands.
        gl_rth_acquire("present_tag");
        return false;
    }
    // gl_rth_eligible also refuses a 24-bit display, so the frame boundary does not release this
    // hold while that display mode lasts.
    if (gpu_display_is_depth24()) {
        // A 24-bit display keeps its work on the emulation thread for the
        // rest of the frame.
        gl_rth_acquire("depth24");
        return false;
    }
    // Must come before rt_cmd_begin below: the ring runs records in order, and a draw queued ahead
    // of its mode record would be run with the previous answers.
    send_ws_mode();
    // The range test relies on the draw kinds being numbered without gaps from 9 (flat triangle)
    // to 17 (shaded line). A new draw kind outside that range would be sent with flags 0 and so
    // without its widescreen class.
    const int16_t flags = kind >= RT_DRAW_FLAT_TRIANGLE && kind <= RT_DRAW_SHADED_LINE ? primitive_flags() : 0;
    void* dst = rt_cmd_begin(kind, flags, sizeof(P));
    // A refused record is not lost: the hold brings the context and the up-to-date public VRAM
    // here, and the false result makes the caller run the operation itself.
    if (!dst) {
        ++g_glrt.refused_records;
        gl_rth_acquire("record_refused");
        return false;
    }
    // The bytes are copied as they are and read back through the same struct, so P must be
    // trivially copyable and may hold no pointer to data the caller can change or free before the
    // record runs.
    std::memcpy(dst, &p, sizeof(P));
    rt_cmd_commit();
    return true;
}

// For operations that need an answer now or are too rare to deserve a record. The first hold in a
// frame waits for the hand-over and copies the whole VRAM, 1024 * 512 * 2 bytes or 1 MiB; later
// ones return at once because the context is already held.
void hold(const char* name) {
    if (g_gl.rth_on) gl_rth_acquire(name);
}

void rtb_init(uint16_t* vram) {
    hold("init");
    // The new buffer becomes the public copy. Without this the next frame boundary would fill the
    // private copy from the old buffer, and a stop would bind the old one again. It follows the
    // hold because the hold still copies into the old public buffer.
    if (g_gl.rth_on) g_glrt.vram_pub = vram;
    D.init(vram);
}

void rtb_set_scale(int scale) {
    hold("set_scale");
    D.set_scale(scale);
}

// While records are queued, the direct state belongs to the render thread, so the mirror answers.
// rtb_set_scale needs no mirror update: it holds, this then asks D, and the mirror is refreshed
// when the frame boundary releases the hold.
int rtb_scale() { return gl_rth_queues() ? g_glrt.mirror_scale : D.scale(); }

void rtb_set_texture_filter(int mode) {
    hold("texture_filter");
    D.set_texture_filter(mode);
}

// Asks D without a hold, because the setter above runs on the calling thread under the hold and is
// never queued as a record.
int rtb_texture_filter() { return D.texture_filter(); }

void rtb_set_semi_transparency(int enabled, int mode) {
    if (!queued(RT_SET_SEMI, P2{enabled, mode})) D.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set_mask, int check_mask) {
    if (!queued(RT_SET_MASK, P2{set_mask, check_mask})) D.set_mask_bits(set_mask, check_mask);
}

void rtb_set_texture_window(uint32_t word) {
    if (!queued(RT_SET_TEXTURE_WINDOW, PWord{word})) D.set_texture_window(word);
}

void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (!queued(RT_SET_COLOR_MODULATION, P4{r, g, b, raw})) D.set_color_modulation(r, g, b, raw);
}

void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!queued(RT_SET_PRECISE_TRIANGLE, PPrecise{valid, x0, y0, x1, y1, x2, y2}))
        D.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    if (!queued(RT_SET_PERSPECTIVE_TRIANGLE, PFloat3{valid, w0, w1, w2})) D.set_perspective_triangle(valid, w0, w1, w2);
}

void rtb_set_dither(int on) {
    // The cast to an unsigned word and back in the executor keeps the value, negative ones
    // included.
    if (!queued(RT_SET_DITHER, PWord{uint32_t(on)})) D.set_dither(on);
}

void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    if (!queued(RT_FILL_RECT, PRect5{x, y, w, h, c})) D.fill_rect(x, y, w, h, c);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!queued(RT_COPY_RECT, PCopy{sx, sy, dx, dy, w, h})) D.copy_rect(sx, sy, dx, dy, w, h);
}

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (!queued(RT_DRAW_FLAT_TRIANGLE, PTri{x0, y0, x1, y1, x2, y2, c}))
        D.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    if (!queued(RT_DRAW_GOURAUD_TRIANGLE, PGouraud{x0, y0, c0, x1, y1, c1, x2, y2, c2}))
        D.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (!queued(RT_DRAW_TEXTURED_TRIANGLE, PTexTri{x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp}))
        D.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}

void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
    if (!queued(RT_DRAW_SHADED_TEXTURED_TRIANGLE,
                PShadedTexTri{x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw}))
        D.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (!queued(RT_DRAW_FLAT_RECT, PRect5{x, y, w, h, c})) D.draw_flat_rect(x, y, w, h, c);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (!queued(RT_DRAW_TEXTURED_RECT, PTexRect{x, y, w, h, u, v, cx, cy, tp}))
        D.draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                                   uint16_t tp) {
    if (!queued(RT_DRAW_TEXTURED_RECT_SCALED, PTexRectScaled{x, y, w, h, u0, v0, u1, v1, cx, cy, tp}))
        D.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    // The colour goes in twice to fill the struct shared with shaded lines.
    if (!queued(RT_DRAW_LINE, PLine{x0, y0, c, x1, y1, c})) D.draw_line(x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!queued(RT_DRAW_SHADED_LINE, PLine{x0, y0, c0, x1, y1, c1})) D.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    hold("render_display");
    return D.render_display(out, pitch, x, y, w, h);
}

int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    hold("render_display_hires");
    return D.render_display_hires(out, pitch, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t value) {
    if (!queued(RT_VRAM_WRITE, PVramWrite{x, y, value})) D.vram_write(x, y, value);
}

uint16_t rtb_vram_read(int x, int y) {
    // One pixel read moves the context for the rest of the frame, since the value must include the
    // writes and draws still queued. Later reads in that frame find the hold already taken.
    hold("vram_read");
    return D.vram_read(x, y);
}

// The pixels travel in the record: the caller's buffer may change at once.
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    // Does its own reservation instead of using queued(), because the payload length depends on
    // the image and not on a struct type.
    if (gl_rth_queues() && !gpu_display_is_depth24()) {
        const bool pixels = src && w > 0 && h > 0;
        // Worked out in 64 bits so that a large width times height cannot wrap. A 64 x 32 upload
        // takes 32 + 64 * 32 * 2 = 4128 bytes. With a null source or an empty size only the
        // 32-byte head is sent.
        const uint64_t bytes = sizeof(PTransferIn) + (pixels ? uint64_t(w) * uint64_t(h) * 2 : 0);
        // The limit keeps the cast to a 32-bit payload size exact; a larger upload is treated like
        // a reservation the ring refused.
        void* dst = bytes < (1ull << 31) ? rt_cmd_begin(RT_VRAM_TRANSFER_IN, 0, uint32_t(bytes)) : nullptr;
        if (dst) {
            // has_pixels records whether pixels follow, so the executor can hand D a null source
            // again instead of a pointer past the end of the payload.
            const PTransferIn head{x, y, w, h, pixels ? 1 : 0, {}};
            std::memcpy(dst, &head, sizeof head);
            if (pixels) std::memcpy(static_cast<uint8_t*>(dst) + sizeof head, src, size_t(bytes - sizeof head));
            rt_cmd_commit();
            return;
        }
        // Reached for an upload over the limit and for a failed reservation alike; both are
        // counted and then run directly below.
        ++g_glrt.refused_records;
        gl_rth_acquire("oversize_upload");
    } else if (gl_rth_queues()) {
        gl_rth_acquire("depth24");
    }
    // Common end of the direct cases: no render thread, already held, a 24-bit display, or no
    // record made. In each of them the caller's own buffer is used at once, so no copy is needed.
    D.vram_transfer_in(x, y, w, h, src);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    // Checked before the hold, so a request with nothing to copy does not cost a hand-over of the
    // context.
    if (w < 1 || h < 1 || !dst) return;
    hold("vram_transfer_out");
    D.vram_transfer_out(x, y, w, h, dst);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    // The mirror changes only when the record is queued. On the direct path D has the new area,
    // rtb_get_draw_area asks D while the hold lasts, and the release reloads the mirror.
    if (queued(RT_SET_DRAW_AREA, P4{x1, y1, x2, y2})) {
        int* a = g_glrt.mirror_area;
        a[0] = x1, a[1] = y1, a[2] = x2, a[3] = y2;
        return;
    }
    D.set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // The render thread may not have reached the latest area record yet, so while records are
    // queued the answer comes from the mirror, which already has it.
    if (!gl_rth_queues()) return D.get_draw_area(x1, y1, x2, y2);
    const int* a = g_glrt.mirror_area;
    *x1 = a[0], *y1 = a[1], *x2 = a[2], *y2 = a[3];
}

void rtb_set_draw_offset(int x, int y) {
    if (!queued(RT_SET_DRAW_OFFSET, P2{x, y})) D.set_draw_offset(x, y);
}

void rtb_wide_configure(int wide_w, int margin) {
    if (!queued(RT_WIDE_CONFIGURE, P2{wide_w, margin})) D.wide_configure(wide_w, margin);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (!queued(RT_WIDE_SET_VIEW, P4{enabled, shift, pad_left, pad_right}))
        D.wide_set_view(enabled, shift, pad_left, pad_right);
}

// The caller gets the surface's pixels back at once.
uint16_t* rtb_wide_set_target(int base) {
    // The returned pointer is used by the caller on this thread, which the hold makes possible
    // until the next frame boundary may give the context back.
    hold("wide_set_target");
    return D.wide_set_target(base);
}

void rtb_wide_disable_target() {
    // The word is a filler; the executor calls the operation without arguments.
    if (!queued(RT_WIDE_DISABLE_TARGET, PWord{0})) D.wide_disable_target();
}

void rtb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!queued(RT_WIDE_CLEAR, PWideClear{base, y, h, colour, 0})) D.wide_clear(base, y, h, colour);
}

void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (!queued(RT_WIDE_CLEAR_MARGINS, PWideClear{base, y, h, colour, sides}))
        D.wide_clear_margins(base, y, h, colour, sides);
}

int rtb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
    hold("render_wide_display");
    return D.render_wide_display(out, pitch, base, y, h);
}

int rtb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base) {
    hold("wide_dump_full");
    return D.wide_dump_full(out, capacity, out_w, out_h, base);
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (!queued(RT_SET_DEPTH_TRIANGLE, PFloat3{valid, z0, z1, z2})) D.set_depth_triangle(valid, z0, z1, z2);
}

GpuHdTexWindow unpack_window(int u, int v) {
    // Each argument carries two signed 16-bit values: u the first and third fields, v the second
    // and fourth. With u = 0x0040FFF0 the first field is -16 and the third is 64. The unsigned
    // cast before the shift keeps the sign bit of u from spreading.
    return GpuHdTexWindow{int16_t(u & 0xFFFF), int16_t(v & 0xFFFF), int16_t(uint32_t(u) >> 16),
                          int16_t(uint32_t(v) >> 16)};
}

// Runs on the render thread for queued notes and on the emulation thread for direct ones, so both
// ways unpack the arguments identically.
void hd_note(int kind, int x, int y, int w, int h, int a, int b) {
    switch (kind) {
        case GR_HD_NOTE_DRAW_ACQUIRE:
            // In the draw notes y holds two 16-bit values: 0x00030140 gives 320 from the low half
            // and 3 from the high half. The window is packed in w and h.
            gl_hd_acquire_for_draw(x, y & 0xFFFF, int(uint32_t(y) >> 16), unpack_window(w, h), uint32_t(a), b);
            break;
        case GR_HD_NOTE_DRAW_OBSERVE:
            gpu_hd_textures_observe_draw(x, y & 0xFFFF, int(uint32_t(y) >> 16), unpack_window(w, h), uint32_t(a), b);
            break;
        case GR_HD_NOTE_DRAW_RELEASE: gl_hd_release_for_draw(); break;
        case GR_HD_NOTE_INVALIDATE: gpu_hd_textures_invalidate(x, y, w, h); break;
        // The note carries only the rectangle, so the pixel pointer is null.
        case GR_HD_NOTE_UPLOAD_LANDED: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
        case GR_HD_NOTE_UPLOAD_BEGIN: gpu_hd_textures_begin_upload(x, y, w, h); break;
        // a and b travel last in the note but are the first two arguments here.
        case GR_HD_NOTE_COPY_BEGIN: gpu_hd_textures_begin_copy(a, b, x, y, w, h); break;
        case GR_HD_NOTE_COPY_END: gpu_hd_textures_end_copy(); break;
        default: break;
    }
}

// The texture session hears of uploads and copies in order with the VRAM
// work they describe.
void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int a, int b) {
    if (!queued(RT_HD_TEXTURE_NOTE, PHdNote{kind, x, y, w, h, a, b})) hd_note(kind, x, y, w, h, a, b);
}

// A CPU-to-VRAM transfer writes its pixels straight into the public copy,
// so it runs held from its first word to the frame boundary after it ends.
void rtb_vram_upload_open(int open, int x, int y, int w, int h) {
    // Closing needs no hold of its own: while upload_open is set gl_rth_eligible answers 0, so a
    // frame boundary in the middle of the transfer does not release the hold taken at the opening.
    if (open) hold("vram_upload_open");
    D.vram_upload_open(open, x, y, w, h);
    // Cleared only after D has handled the close; from then on the next frame boundary may release
    // the hold, which copies the finished pixels to the private VRAM.
    g_glrt.upload_open = open != 0;
    if (!open) gl_hd_upload_closed();
}

void rtb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                            int raw, int semi) {
    if (!queued(RT_WIDE_FEEDBACK_RECT, PFeedback{src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi}))
        D.wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi);
}

void rtb_texture_cache_clear() {
    if (!queued(RT_TEXTURE_CACHE_CLEAR, PWord{0})) D.texture_cache_clear();
}

void rtb_display_mode_changed() {
    hold("display_mode_changed");
    D.display_mode_changed();
}

template <class P>
const P& as(const void* payload) {
    // Nothing checks the type or size here: P must be the struct the producer used for this kind.
    // The cast relies on the payload being 16-byte aligned in the ring, and the reference is good
    // only while the record runs.
    return *static_cast<const P*>(payload);
}

}  // namespace

// The frame's CPU writes reach the GPU copy in order with the draws around
// them, so the flush is a record like they are.
bool gl_rth_queue_flush_cpu_uploads() { return queued(RT_FLUSH_CPU_UPLOADS, PWord{0}); }

void gl_rth_exec(void*, const RtCmdHeader* head, const void* payload) {
    // Returns before the opening test below, so the boundary record ends the measured frame and
    // does not start the next one; that is left to the first record after it.
    if (head->kind == RT_FRAME_COST) return gl_rthf_close();
    if (!g_glrthf.open && g_glrthf.want.load(std::memory_order_relaxed)) gl_rthf_open();
    // Undoes primitive_flags: flags 3 give prim 1, tagged 1, backdrop 0, and flags 9 give prim 1,
    // tagged 0, backdrop 2.
    g_glrtx.prim = head->flags & 1, g_glrtx.tagged = (head->flags >> 1) & 1, g_glrtx.backdrop = (head->flags >> 2) & 3;
    switch (head->kind) {
        case RT_SET_SEMI: {
            const auto& p = as<P2>(payload);
            D.set_semi_transparency(p.a, p.b);
            break;
        }
        case RT_SET_MASK: {
            const auto& p = as<P2>(payload);
            D.set_mask_bits(p.a, p.b);
            break;
        }
        case RT_SET_TEXTURE_WINDOW: D.set_texture_window(as<PWord>(payload).w); break;
        case RT_SET_COLOR_MODULATION: {
            const auto& p = as<P4>(payload);
            D.set_color_modulation(p.a, p.b, p.c, p.d);
            break;
        }
        case RT_SET_PRECISE_TRIANGLE: {
            const auto& p = as<PPrecise>(payload);
            D.set_precise_triangle(p.valid, p.x0, p.y0, p.x1, p.y1, p.x2, p.y2);
            break;
        }
        case RT_SET_PERSPECTIVE_TRIANGLE: {
            const auto& p = as<PFloat3>(payload);
            D.set_perspective_triangle(p.valid, p.f0, p.f1, p.f2);
            break;
        }
        case RT_SET_DITHER: D.set_dither(int(as<PWord>(payload).w)); break;
        case RT_FILL_RECT: {
            const auto& p = as<PRect5>(payload);
            // The narrowing is exact, because the producer widened a 16-bit colour into this word.
            D.fill_rect(p.x, p.y, p.w, p.h, uint16_t(p.c));
            break;
        }
        case RT_COPY_RECT: {
            const auto& p = as<PCopy>(payload);
            D.copy_rect(p.sx, p.sy, p.dx, p.dy, p.w, p.h);
            break;
        }
        case RT_DRAW_FLAT_TRIANGLE: {
            const auto& p = as<PTri>(payload);
            D.draw_flat_triangle(p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, uint16_t(p.c));
            break;
        }
        case RT_DRAW_GOURAUD_TRIANGLE: {
            const auto& p = as<PGouraud>(payload);
            D.draw_gouraud_triangle(p.x0, p.y0, uint16_t(p.c0), p.x1, p.y1, uint16_t(p.c1), p.x2, p.y2, uint16_t(p.c2));
            break;
        }
        case RT_DRAW_TEXTURED_TRIANGLE: {
            const auto& p = as<PTexTri>(payload);
            D.draw_textured_triangle(p.x0, p.y0, p.u0, p.v0, p.x1, p.y1, p.u1, p.v1, p.x2, p.y2, p.u2, p.v2,
                                     uint16_t(p.cx), uint16_t(p.cy), uint16_t(p.tp));
            break;
        }
        case RT_DRAW_SHADED_TEXTURED_TRIANGLE: {
            const auto& p = as<PShadedTexTri>(payload);
            D.draw_shaded_textured_triangle(p.x0, p.y0, p.u0, p.v0, p.c0, p.x1, p.y1, p.u1, p.v1, p.c1, p.x2, p.y2,
                                            p.u2, p.v2, p.c2, uint16_t(p.cx), uint16_t(p.cy), uint16_t(p.tp), p.raw);
            break;
        }
        case RT_DRAW_FLAT_RECT: {
            const auto& p = as<PRect5>(payload);
            D.draw_flat_rect(p.x, p.y, p.w, p.h, uint16_t(p.c));
            break;
        }
        case RT_DRAW_TEXTURED_RECT: {
            const auto& p = as<PTexRect>(payload);
            D.draw_textured_rect(p.x, p.y, p.w, p.h, p.u, p.v, uint16_t(p.cx), uint16_t(p.cy), uint16_t(p.tp));
            break;
        }
        case RT_DRAW_TEXTURED_RECT_SCALED: {
            const auto& p = as<PTexRectScaled>(payload);
            D.draw_textured_rect_scaled(p.x, p.y, p.w, p.h, p.u0, p.v0, p.u1, p.v1, uint16_t(p.cx), uint16_t(p.cy),
                                        uint16_t(p.tp));
            break;
        }
        case RT_DRAW_LINE: {
            const auto& p = as<PLine>(payload);
            D.draw_line(p.x0, p.y0, p.x1, p.y1, uint16_t(p.c0));
            break;
        }
        case RT_DRAW_SHADED_LINE: {
            const auto& p = as<PLine>(payload);
            D.draw_shaded_line(p.x0, p.y0, uint16_t(p.c0), p.x1, p.y1, uint16_t(p.c1));
            break;
        }
        case RT_VRAM_WRITE: {
            const auto& p = as<PVramWrite>(payload);
            D.vram_write(p.x, p.y, uint16_t(p.value));
            break;
        }
        case RT_VRAM_TRANSFER_IN: {
            const auto& p = as<PTransferIn>(payload);
            // The pixels start right behind the 32-byte head, inside the ring, so D has to be done
            // with them before this callback returns.
            const auto* px = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(payload) + sizeof p);
            D.vram_transfer_in(p.x, p.y, p.w, p.h, p.has_pixels ? px : nullptr);
            break;
        }
        case RT_SET_DRAW_AREA: {
            const auto& p = as<P4>(payload);
            D.set_draw_area(p.a, p.b, p.c, p.d);
            break;
        }
        case RT_SET_DRAW_OFFSET: {
            const auto& p = as<P2>(payload);
            D.set_draw_offset(p.a, p.b);
            break;
        }
        case RT_WIDE_CONFIGURE: {
            const auto& p = as<P2>(payload);
            D.wide_configure(p.a, p.b);
            break;
        }
        case RT_WIDE_SET_VIEW: {
            const auto& p = as<P4>(payload);
            D.wide_set_view(p.a, p.b, p.c, p.d);
            break;
        }
        case RT_WIDE_DISABLE_TARGET: D.wide_disable_target(); break;
        case RT_WIDE_CLEAR: {
            const auto& p = as<PWideClear>(payload);
            D.wide_clear(p.base, p.y, p.h, uint16_t(p.colour));
            break;
        }
        case RT_WIDE_CLEAR_MARGINS: {
            const auto& p = as<PWideClear>(payload);
            D.wide_clear_margins(p.base, p.y, p.h, uint16_t(p.colour), p.sides);
            break;
        }
        case RT_SET_DEPTH_TRIANGLE: {
            const auto& p = as<PFloat3>(payload);
            D.set_depth_triangle(p.valid, p.f0, p.f1, p.f2);
            break;
        }
        case RT_HD_TEXTURE_NOTE: {
            const auto& p = as<PHdNote>(payload);
            hd_note(p.kind, p.x, p.y, p.w, p.h, p.a, p.b);
            break;
        }
        case RT_WIDE_FEEDBACK_RECT: {
            const auto& p = as<PFeedback>(payload);
            D.wide_feedback_rect(p.src_base, p.src_x, p.src_y, p.dst_x, p.dst_y, p.w, p.h, p.r, p.g, p.b, p.raw,
                                 p.semi);
            break;
        }
        case RT_PRESENT_VRAM:
        // The header goes along with the payload, as the present replay takes both.
        case RT_PRESENT_BLANK: gl_rth_run_present(head, payload); break;
        case RT_FLUSH_CPU_UPLOADS: gl_renderer_flush_cpu_uploads(); break;
        case RT_TEXTURE_CACHE_CLEAR: D.texture_cache_clear(); break;
        case RT_SCALE_STEP: gl_dynres_run_step_record(payload); break;
        case RT_WS_MODE: {
            const auto& p = as<PWsMode>(payload);
            // These stay in force for the following draws until another mode record comes, unlike
            // the primitive's class, which is set anew for each record.
            g_glrtx.flat_bd = p.flat_bd, g_glrtx.bg_full = p.bg_full;
            break;
        }
        // An unknown kind is skipped without an error, so a new kind that lacks a case here would
        // silently lose its work.
        default: break;
    }
    // Ends the validity of the primitive's class, so draw code running between records does not
    // take the last primitive's class for its own.
    g_glrtx.prim = 0;
}

// Designated initialisers must follow the order in which GrBackend declares its members, and a
// slot left out here would be null. The entries also work with no render thread on: queued() and
// hold() then do nothing and the direct operation runs.
const GrBackend GL_RT_BACKEND = {.name = "opengl",
                                 .init = rtb_init,
                                 .set_scale = rtb_set_scale,
                                 .scale = rtb_scale,
                                 .set_texture_filter = rtb_set_texture_filter,
                                 .texture_filter = rtb_texture_filter,
                                 .set_semi_transparency = rtb_set_semi_transparency,
                                 .set_mask_bits = rtb_set_mask_bits,
                                 .set_texture_window = rtb_set_texture_window,
                                 .set_color_modulation = rtb_set_color_modulation,
                                 .set_precise_triangle = rtb_set_precise_triangle,
                                 .set_perspective_triangle = rtb_set_perspective_triangle,
                                 .set_dither = rtb_set_dither,
                                 .fill_rect = rtb_fill_rect,
                                 .copy_rect = rtb_copy_rect,
                                 .draw_flat_triangle = rtb_draw_flat_triangle,
                                 .draw_gouraud_triangle = rtb_draw_gouraud_triangle,
                                 .draw_textured_triangle = rtb_draw_textured_triangle,
                                 .draw_shaded_textured_triangle = rtb_draw_shaded_textured_triangle,
                                 .draw_flat_rect = rtb_draw_flat_rect,
                                 .draw_textured_rect = rtb_draw_textured_rect,
                                 .draw_textured_rect_scaled = rtb_draw_textured_rect_scaled,
                                 .draw_line = rtb_draw_line,
                                 .draw_shaded_line = rtb_draw_shaded_line,
                                 .render_display = rtb_render_display,
                                 .render_display_hires = rtb_render_display_hires,
                                 .vram_write = rtb_vram_write,
                                 .vram_read = rtb_vram_read,
                                 .vram_transfer_in = rtb_vram_transfer_in,
                                 .vram_transfer_out = rtb_vram_transfer_out,
                                 .set_draw_area = rtb_set_draw_area,
                                 .get_draw_area = rtb_get_draw_area,
                                 .set_draw_offset = rtb_set_draw_offset,
                                 .wide_configure = rtb_wide_configure,
                                 .wide_set_view = rtb_wide_set_view,
                                 .wide_set_target = rtb_wide_set_target,
                                 .wide_disable_target = rtb_wide_disable_target,
                                 .wide_clear = rtb_wide_clear,
                                 .wide_clear_margins = rtb_wide_clear_margins,
                                 .render_wide_display = rtb_render_wide_display,
                                 .wide_dump_full = rtb_wide_dump_full,
                                 .set_depth_triangle = rtb_set_depth_triangle,
                                 .hd_texture_note = rtb_hd_texture_note,
                                 .vram_upload_open = rtb_vram_upload_open,
                                 .wide_feedback_rect = rtb_wide_feedback_rect,
                                 .display_mode_changed = rtb_display_mode_changed,
                                 .texture_cache_clear = rtb_texture_cache_clear};
