// Vertical blank with the deferred netplay present, display geometry, display
// pixels and 24-bit (movie) scan-out.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "psx_attach.h"
#include "psx_color_lut.h"
#include "gr_backend.h"
#include "psx_gpu_timeline.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_clock.h"
#include "psx_mdec.h"
#include "psx_services.h"
#include "psx_sio.h"
#include "psx_ws_hooks.h"

namespace {

// The colour table of the screen kind in force, built on first use; null for
// raw colours or a table that came out as the identity.
struct ScreenLut {
    // Owned here: screen_lut destroys it before building the next one, and lends it out only until
    // the kind changes.
    uint8_t* table = nullptr;
    int kind = -1;  // kind the table was built for (-1: none yet)
    int env_kind = -2;  // PSX_SCREEN override (-2 unread, -1 none)
};

// The host's per-frame function and the scan-out colours.
struct VblankState {
    GpuVblankOps host = {};
    // Set by gpu_set_screen_kind and kept within 0 to 3; it counts only while the PSX_SCREEN
    // override is negative.
    int screen_kind_cfg = 0;
    ScreenLut lut;
    // A netplay match's present owed to the interrupt check (0 or 1), and
    // the guard against a flush inside the per-frame work it runs.
    int32_t present_pending = 0;
    int32_t flushing = 0;
    GpuDeferredPresentStats deferred = {};
};
VblankState s_vb;

// Changes to present_pending after start-up all go through here, so the count and the clock hold
// cannot disagree. Writing the field directly would leave the hold set or cleared wrongly.
void set_pending(int32_t n) {
    s_vb.present_pending = n;
    psx_clock_hold(PSX_CLOCK_HOLD_PRESENT, n > 0);  // the check's quick answer makes the call
}

bool netplay_match() { return psx_services_slot_active(PSX_SERVICE_NETPLAY); }

// The host option is read on the first call and its result cached, so changing it later has no
// effect. An empty or unknown name gives -1, which lets the configured kind through.
int screen_kind_in_force() {
    if (s_vb.lut.env_kind == -2) {
        int k = -1;
        const char* e = psx_host_option("PSX_SCREEN");
        if (e && *e && !screen_kind_from_name(e, &k)) k = -1;
        s_vb.lut.env_kind = k;
    }
    return s_vb.lut.env_kind >= 0 ? s_vb.lut.env_kind : s_vb.screen_kind_cfg;
}

const uint8_t* screen_lut() {
    const int kind = screen_kind_in_force();
    if (kind != s_vb.lut.kind) {
        color_lut_destroy(s_vb.lut.table);
        s_vb.lut.table = nullptr;
        // Recorded before the build, so a table that fails or proves to be the identity is not
        // tried again for each pixel; the null then stands until the kind changes.
        s_vb.lut.kind = kind;
        if (kind > 0) {
            const ColorLutSettings cs{kind, -1.0, 0};
            s_vb.lut.table = color_lut_create(&cs);
            if (s_vb.lut.table && color_lut_is_passthrough(s_vb.lut.table)) {
                color_lut_destroy(s_vb.lut.table);
                s_vb.lut.table = nullptr;
            }
        }
    }
    return s_vb.lut.table;
}

// Treats a VRAM row as 2048 bytes, low half of each halfword first: byte 5 is the high half of
// halfword 2. The caller keeps byte within the row, as nothing is checked here.
inline uint8_t vram_byte(const uint16_t* v, int row, int byte) {
    const uint16_t h = v[row * 1024 + (byte >> 1)];
    return static_cast<uint8_t>((byte & 1) ? h >> 8 : h);
}

void pixel_rgb(const uint16_t* v, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (info->depth24) {
        const int row = (info->display_y + y) & 0x1FF;
        // Byte offset in the row: display_x counts halfwords of two bytes, while a 24-bit pixel
        // takes three. With display_x 10, pixel 4 starts at byte 12 + 20 = 32.
        const int d = 3 * x + 2 * (info->display_x & 0x3FF);
        // A 24-bit pixel does not wrap at the row's end as a 15-bit one does. With display_x 0,
        // pixel 682 would need bytes 2046 to 2048, so it comes out black.
        if (d < 0 || d + 2 > 2047) {
            *r = *g = *b = 0;
            return;
        }
        *r = vram_byte(v, row, d);
        *g = vram_byte(v, row, d + 1);
        *b = vram_byte(v, row, d + 2);
        return;
    }
    // Both coordinates wrap inside the 1024 by 512 VRAM, so a display area that runs over an edge
    // continues on the opposite side.
    const uint16_t c = v[((info->display_y + y) & 0x1FF) * 1024 + ((info->display_x + x) & 0x3FF)];
    if (const uint8_t* lut = screen_lut()) {
        color_lut_map555(lut, c, r, g, b);
        return;
    }
    // Five bits become eight by repeating the top three at the bottom, so the full range is
    // reached: 31 gives 248 + 7 = 255, and 16 gives 128 + 4 = 132.
    const uint32_t cr = c & 31, cg = (c >> 5) & 31, cb = (c >> 10) & 31;
    *r = static_cast<uint8_t>(cr << 3 | cr >> 2);
    *g = static_cast<uint8_t>(cg << 3 | cg >> 2);
    *b = static_cast<uint8_t>(cb << 3 | cb >> 2);
}

}  // namespace

// The root counters keep the frame position (saved and restored with them).
uint32_t gpu_cycles_since_vblank() { return interrupts_get_cycles_since_vblank(); }

bool gpu_attach_vblank(const GpuVblankOps* ops) {
    return psx_ops_attach(s_vb.host, ops, "GPU vertical-blank operations");
}

void gpu_vblank_tick() {
    GpuState& s = g_gpu;
    s.lcf ^= 1;
    // The field is the inverse of the bit just toggled: lcf 1 gives field 0. Without vertical
    // interlace the field keeps its last value.
    if (s.vertical_interlace) s.interlace_field = (~s.lcf) & 1;
    // Tested before the count goes down, so a hold of 2 marks exactly two ticks as skipped and the
    // third as shown.
    s.d24_present_skip = s.d24_present_hold > 0 ? 1 : 0;
    if (s.d24_present_hold > 0) s.d24_present_hold--;
    s.gpustat_poll_count = 0;
    gpu_diag_frame_end();
    g_psx_ws_draw.split_trace_vblank();
    // Raised ahead of the early returns below, so the guest gets its interrupt even when no host
    // function is attached or the present is deferred.
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    gpu_timeline_note(GPU_TL_VBLANK, s.interlace_field, 0);
    if (!s_vb.host.present) return;
    if (netplay_match()) {
        gpu_vblank_arm_deferred_present();
        return;
    }
    s_vb.host.present();
}

// At most one present is owed: a second vertical blank before the flush merges with the first and
// is not counted as armed. The return value is the count before the call.
int gpu_vblank_arm_deferred_present() {
    const int32_t old = s_vb.present_pending;
    if (old <= 0) {
        set_pending(1);
        ++s_vb.deferred.armed;
    }
    return old;
}

// Abandons the owed frame and counts it as dropped. It also lowers the flush guard, so a later
// flush can run.
void gpu_vblank_clear_deferred_present() {
    if (s_vb.present_pending > 0) ++s_vb.deferred.dropped;
    set_pending(0);
    s_vb.flushing = 0;
}

int gpu_vblank_present_pending() { return s_vb.present_pending > 0; }

// The flush lowers its guard only after the host's function returns. If control left that function
// another way, the guard would stay up and each later flush would return at once; this lowers it
// and keeps the pending count.
void gpu_vblank_release_present_flush_guard() { s_vb.flushing = 0; }

void gpu_vblank_flush_present() {
    // The host's frame work may reach this function again; the guard turns that nested call into a
    // no-op.
    if (s_vb.flushing || s_vb.present_pending <= 0) return;
    // The host's frame work never runs inside the guest's interrupt handler.
    if (psx_get_in_exception()) return;
    if (netplay_match()) {
        // A card transfer's bytes are timed by the guest: the frame waits it out.
        if (sio_hold_present_for_card()) {
            // Returning with the count untouched keeps the present owed, so a later call tries
            // again.
            ++s_vb.deferred.held_card;
            return;
        }
        // The resume address of compiled code is preferred and the last check's address is the
        // fallback. If both are zero, no address can hold the frame back.
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (!pc) pc = psx_last_irq_check_pc();
        if (pc && psx_irq_netplay_hold_pc(pc)) {
            ++s_vb.deferred.held_pc;
            return;
        }
    }
    s_vb.flushing = 1;
    if (!s_vb.host.present) ++s_vb.deferred.dropped;
    while (s_vb.host.present && s_vb.present_pending > 0) {
        // Lowered before the host runs, so the host sees its frame as no longer owed. If it arms
        // another one, the loop presents that too instead of losing it.
        set_pending(s_vb.present_pending - 1);
        ++s_vb.deferred.flushed;
        s_vb.host.present();
    }
    // Needed when no host function is attached: the loop is then skipped, and the count would
    // otherwise keep the clock hold on.
    set_pending(0);
    s_vb.flushing = 0;
}

void gpu_vblank_deferred_stats(GpuDeferredPresentStats* out) {
    if (out) *out = s_vb.deferred;
}

void gpu_get_draw_state(GpuDrawState* out) {
    out->area_left = int32_t(g_gpu.draw_area_left);
    out->area_right = int32_t(g_gpu.draw_area_right);
    out->offset_x = g_gpu.draw_offset_x;
    // Limited to the four bases copied below. All four are copied whatever the count, so a reader
    // must go by fb_n to know how many are in use.
    out->fb_n = g_gpu.ws_fb_n > 4 ? 4 : g_gpu.ws_fb_n;
    for (uint32_t i = 0; i < 4; ++i) out->fb_base[i] = g_gpu.ws_fb_base[i];
}

void gpu_get_display_info(GpuDisplayInfo* info) {
    if (!info) return;
    const GpuState& s = g_gpu;
    // The early returns below rely on this: fields they do not set, such as height or top_lines,
    // read as zero.
    std::memset(info, 0, sizeof *info);
    info->display_x = static_cast<int32_t>(s.display_area_x);
    info->display_y = static_cast<int32_t>(s.display_area_y);
    info->depth24 = static_cast<int32_t>(s.display_depth & 1);
    info->disabled = static_cast<int32_t>(s.display_disabled);

    // The divider is the number of video clocks per pixel; it turns the horizontal range, given in
    // clocks, into a width. The nominal width stands when that range is empty or reversed.
    int nominal, divider;
    if (s.hres2) {
        nominal = 368;
        divider = 7;
    } else {
        static const int widths[4] = {256, 320, 512, 640}, dividers[4] = {10, 8, 5, 4};
        nominal = widths[s.hres1 & 3];
        divider = dividers[s.hres1 & 3];
    }
    int width = nominal;
    if (s.h_display_x1 < s.h_display_x2) {
        // Rounds to the nearest multiple of four. A range of 2560 clocks at divider 8 gives 320 +
        // 2 = 322, cut to 320; at divider 7 it gives 365 + 2 = 367, cut to 364.
        width = ((static_cast<int>(s.h_display_x2 - s.h_display_x1) / divider + 2) & ~3);
        if (width == 0) width = 4;
    }
    info->width = width > 640 ? 640 : width;

    const bool pal = s.video_mode != 0;
    // The centre is a sum of two edges, twice the middle line, so the offset below halves the
    // difference. With 272, a range of 16 to 240 gives (256 - 272) / 2 = -8.
    const int start = pal ? 20 : 16, end = pal ? 308 : 256, centre = pal ? 326 : 272;
    const int half = pal ? 288 : 240, full = pal ? 576 : 480;
    const bool d24 = info->depth24 != 0;
    const int y1 = static_cast<int>(s.v_display_y1), y2 = static_cast<int>(s.v_display_y2);
    if (y1 >= y2) {
        info->height = info->frame_height = s.vres ? 480 : 240;
        return;
    }
    auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    const int lo = clampi(y1, start, end), hi = clampi(y2, start, end);
    // The whole range lies outside the visible lines, for example 260 to 300 with an end of 256.
    // Height stays 0, but a 24-bit display keeps its full frame so that it can be shown black.
    if (hi <= lo) {
        info->frame_height = d24 ? (s.vres ? full : half) : 0;
        return;
    }
    // Lines cut off above the visible start go into skip, so the scan-out begins that far into the
    // picture: a y1 of 10 with start 16 gives skip 6 and top 0.
    int vis = hi - lo, top = lo - start, skip = y1 < start ? start - y1 : 0, offset = (hi + lo - centre) / 2;
    if (!s.vres) {
        if (!d24) {
            info->height = info->frame_height = vis;
        } else {
            info->frame_height = half;
            info->top_lines = top < half ? top : half;
            info->skip_lines = skip;
            info->height = top < half ? (vis < half - info->top_lines ? vis : half - info->top_lines) : 0;
        }
        info->screen_offset_y = offset;
        return;
    }
    vis *= 2;
    top *= 2;
    skip *= 2;
    offset *= 2;
    if (!d24) {
        // Cut at 512, the number of rows in VRAM; 288 visible lines doubled would be 576.
        info->height = info->frame_height = vis < 512 ? vis : 512;
    } else {
        info->frame_height = full;
        info->top_lines = top < full ? top : full;
        info->skip_lines = skip;
        info->height = top < full ? (vis < full - info->top_lines ? vis : full - info->top_lines) : 0;
    }
    info->screen_offset_y = offset;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    pixel_rgb(gpu_get_vram(), info, x, y, r, g, b);
}

void gpu_display_pixel_rgb_in(const uint16_t* v, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
    pixel_rgb(v, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    pixel_rgb(gpu_get_vram(), info, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int count) {
    const uint16_t* v = gpu_get_vram();
    if (info->depth24) {
        for (int x = 0; x < count; ++x) {
            uint8_t r, g, b;
            pixel_rgb(v, info, x, y, &r, &g, &b);
            out[x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
        return;
    }
    const uint16_t* row = v + ((info->display_y + y) & 0x1FF) * 1024;
    const int x0 = info->display_x;
    if (const uint8_t* lut = screen_lut()) {
        for (int x = 0; x < count; ++x) {
            // The table holds three bytes per 15-bit colour. Bit 15 is masked off, since it is no
            // part of the colour and would index past the table.
            const uint8_t* e = lut + 3u * (row[(x0 + x) & 0x3FF] & 0x7FFFu);
            out[x] = 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
        }
        return;
    }
    // In spans that do not wrap at VRAM's right edge, eight pixels at a time,
    // so the compiler vectorises the loop.
    auto argb = [](uint32_t c) {
        const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
        return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    };
    for (int x = 0; x < count;) {
        const int at = (x0 + x) & 0x3FF;
        // The span ends at the count or at the VRAM edge, whichever is nearer. From x0 1000 with
        // 320 pixels, the first span is 24 and the second 296, starting at column 0.
        const int n = count - x < 1024 - at ? count - x : 1024 - at;
        const uint16_t* src = row + at;
        uint32_t* dst = out + x;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k) dst[i + k] = argb(src[i + k]);
        for (; i < n; ++i) dst[i] = argb(src[i]);
        x += n;
    }
}

void gpu_set_screen_kind(int kind) { s_vb.screen_kind_cfg = (kind >= 0 && kind <= 3) ? kind : 0; }

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
    GpuState& s = g_gpu;
    const int vrow = (info->display_y + row) & 0x1FF;
    // While the movie decoder is at work, only rows marked in d24_rows are shown. The marks are
    // cleared once as a stream starts, so rows left from earlier do not show through.
    if (mdec_recently_active(10)) {
        if (!s.d24_streaming) {
            std::memset(s.d24_rows, 0, sizeof s.d24_rows);
            s.d24_streaming = 1;
        }
        if (!s.d24_rows[vrow]) {
            for (int i = 0; i < count; ++i) out[i] = 0xFF000000u;
            return;
        }
    } else {
        s.d24_streaming = 0;
    }
    const uint16_t* v = gpu_get_vram();
    const int x0 = info->display_x & 0x3FF;
    // Pixels whose three bytes all fit in the row: 682 from x0 0, the last one using bytes 2043 to
    // 2045. At 1023 the division would truncate to 0 and still allow one pixel, hence the separate
    // case.
    int n = x0 == 1023 ? 0 : (2045 - 2 * x0) / 3 + 1;
    if (n > count) n = count;
    for (int i = 0; i < n; ++i) {
        const int d = 2 * x0 + 3 * i;
        out[i] = 0xFF000000u | uint32_t(vram_byte(v, vrow, d)) << 16 | uint32_t(vram_byte(v, vrow, d + 1)) << 8 |
                 vram_byte(v, vrow, d + 2);
    }
    for (int i = n; i < count; ++i) out[i] = 0xFF000000u;
}

// The buffer must hold out_width times frame_height pixels. It is made black first, then the
// picture rows are laid over it; the result is the number of those rows, or 0 for unusable
// arguments.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int out_width, int blank_right) {
    if (!info || !out || out_width <= 0 || info->frame_height <= 0) return 0;
    for (int i = 0; i < out_width * info->frame_height; ++i) out[i] = 0xFF000000u;
    int rows = 0;
    if (info->top_lines < info->frame_height) {
        rows =
            info->height < info->frame_height - info->top_lines ? info->height : info->frame_height - info->top_lines;
        if (rows < 0) rows = 0;
        for (int i = 0; i < rows; ++i)
            gpu_depth24_present_row(info, info->skip_lines + i, out + (info->top_lines + i) * out_width, out_width);
    }
    if (out_width > 7 && blank_right > 0 && blank_right < out_width) {
        int start = out_width - blank_right;
        if (info->depth24) {
            const int f = static_cast<int>(g_gpu.d24_upload_x1), x0 = info->display_x & 0x3FF;
            if (f > x0) {
                const int p = 2 * (f - x0) / 3;
                // Moves the blanking left to where the uploaded data ends, never right. With x0 0
                // and an upload edge of 480, p is 320, so a 368-wide row with blank_right 8 is
                // blanked from 320 instead of 360.
                if (2 * (f - x0) > 3 && p < out_width && p < start) start = p;
            }
        }
        for (int i = 0; i < rows; ++i)
            for (int c = start; c < out_width; ++c) out[(info->top_lines + i) * out_width + c] = 0xFF000000u;
    }
    return rows;
}

// Cuts a run of n pixels to those the upload covers: from x 0 to an edge of 480 there are 960
// bytes, hence 320 pixels. Outside 24-bit mode n passes unchanged; at or beyond the edge the
// answer is 0.
int gpu_depth24_rgb_limit(int x, int n) {
    if (!(g_gpu.display_depth & 1) || n == 0) return n;
    const int xi = x & 0x3FF;
    const int f = static_cast<int>(g_gpu.d24_upload_x1);
    if (xi < f) {
        const int d = 2 * (f - xi);
        if (d > 3) return n < d / 3 ? n : d / 3;
    }
    return 0;
}

// With the edge at 0, gpu_depth24_rgb_limit answers 0 for a non-zero run in 24-bit mode, and the
// scan-out blanks no more than blank_right.
void gpu_depth24_upload_span_reset() { g_gpu.d24_upload_x1 = 0; }
int gpu_depth24_present_hold_tick() { return static_cast<int>(g_gpu.d24_present_skip); }
// Drops both the countdown and the current skip, so a hold from before the load does not suppress
// frames after it.
void gpu_depth24_on_savestate_loaded() {
    g_gpu.d24_present_hold = 0;
    g_gpu.d24_present_skip = 0;
}
