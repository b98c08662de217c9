// Frame present stage: blank periods, 24-bit movie cut-over, staging and the
// hand-off to the software present (or a headless capture's read-back).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_post.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_overlay_images.h"
#include "psx_capture.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_fmv_hd.h"
#include "psx_host_options.h"
#include "psx_host_osd.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_latency_ring.h"
#include "psx_frame_pacing.h"
#include "psx_frame_present.h"
#include "psx_video_debug.h"
#include "psx_mdec.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_front.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_present_image_ring.h"
#include "psx_debug.h"
#include "psx_screenshot.h"
#include "psx_session_options.h"
#include "psx_ws_engine.h"
#include "psx_gpu.h"
#include "psx_gpu_timeline.h"

namespace {

constexpr int kDepth24TrailingMargin = 8;
constexpr double kSlowPresentMs = 250.0;
constexpr int kLogical43 = 640;  // the window's logical columns for a 4:3 frame

struct PresentStage {
    uint32_t* pixels = nullptr;
    size_t capacity = 0;  // pixels
    int staged_w = 0, staged_h = 0;
    int32_t disabled_frame_presented = 0;
    int32_t force_present = 0;
    int32_t d24_prev_mdec = 0;
    int32_t d24_saw_gap = 1;
    int32_t d24_cutover_blank = 0;
    PresentStageStats stats{};
    uint32_t* overlaid = nullptr;  // the staged picture with the on-screen overlays
    size_t overlaid_capacity = 0;
    std::vector<uint32_t> held_shown;  // the capture's held frame file as last written
    uint64_t held_frame = 0;  // the captured frame it was written after
    // A match's gate (kept over the stage's resets: the ticks a match
    // presented stay presented) and its figures of the current replay.
    NetplayPresentGate netplay{};
    struct {
        int32_t on;
        uint32_t passes, held, fresh, catchups, rem_max, first, last;
    } resim{};
    // A match's 24-bit movie divider (read when first needed) and the
    // figures of the current movie.
    unsigned fmv_divider = 0;
    uint32_t fmv_skip = 0;
    bool fmv_movie = false;  // this pass's frame is of such a movie
    struct {
        int32_t on;
        uint32_t passes, skipped, presented;
    } fmv{};
    // The presents a match's rollback loads still hold back, and the loads
    // and held passes since the last line.
    struct {
        uint32_t due, loads, held, media;
    } load_hold{};
};
PresentStage s_stage;

// Grows only; steady-state presents allocate nothing.
bool ensure_capacity(size_t pixels) {
    if (pixels <= s_stage.capacity) return true;
    void* p = std::realloc(s_stage.pixels, pixels * 4);
    if (!p) {
        std::fprintf(stderr, "psxmorvek: failed to allocate %zu present pixels\n", pixels);
        return false;
    }
    s_stage.pixels = static_cast<uint32_t*>(p);
    s_stage.capacity = pixels;
    return true;
}

void track_depth24_cutover(const GpuDisplayInfo& info) {
    PresentStage& s = s_stage;
    if (!info.depth24) {
        s.d24_prev_mdec = 0;
        s.d24_cutover_blank = 0;
        s.d24_saw_gap = 1;
        return;
    }
    const int recent = mdec_recently_active(3) ? 1 : 0;
    if (!mdec_recently_active(30)) s.d24_saw_gap = 1;
    if (recent && s.d24_saw_gap && !s.d24_prev_mdec) {
        s.d24_cutover_blank = 2;
        s.d24_saw_gap = 0;
    }
    s.d24_prev_mdec = recent;
}

}  // namespace

// The picture as the window shows it: the staged one itself while no overlay
// shows, else a copy with the overlays drawn on.
const uint32_t* present_stage_overlaid(const uint32_t* px, int w, int h) {
    PresentStage& s = s_stage;
    if (!px || w <= 0 || h <= 0 || !host_osd_active()) return px;
    const size_t n = size_t(w) * h;
    if (n > s.overlaid_capacity) {
        void* p = std::realloc(s.overlaid, n * 4);
        if (!p) return px;
        s.overlaid = static_cast<uint32_t*>(p);
        s.overlaid_capacity = n;
    }
    std::memcpy(s.overlaid, px, n * 4);
    host_osd_composite(s.overlaid, w, h, w);
    return s.overlaid;
}

namespace {

// Captures and screenshots record what the window shows, overlays included.
void serve_shot(const uint32_t* px, int w, int h) { present_screenshot_serve(present_stage_overlaid(px, w, h), w, h); }

// An OpenGL window reads its own composition back for the capture.
bool window_reads_capture() { return gr_backend() == GR_KIND_OPENGL && gl_renderer_window_captures(); }

void store_capture(const uint32_t* px, int w, int h) {
    if (!psx_capture_wants_readback() || w <= 0 || h <= 0 || window_reads_capture()) return;
    psx_capture_store_frame_argb(present_stage_overlaid(px, w, h), w, h);
}

// One thumbnail a staged frame, as the window shows it (nothing unless the
// ring is wanted).
void push_thumbnail(const uint32_t* px, int w, int h) {
    if (!present_image_ring_accepting()) return;
    present_image_ring_push_argb(uint32_t(s_frame_count), present_stage_overlaid(px, w, h), w, h, w);
}

// A capture still gets a (black) frame for every frame of a display-off period.
void store_blank_capture() {
    if (!psx_capture_wants_readback()) return;
    int w = 0, h = 0;
    psx_capture_size(&w, &h);
    if (w <= 0 || h <= 0) {
        w = 320;
        h = 240;
    }
    if (!ensure_capacity(size_t(w) * h)) return;
    for (size_t i = 0; i < size_t(w) * h; ++i) s_stage.pixels[i] = 0xFF000000u;
    store_capture(s_stage.pixels, w, h);
    push_thumbnail(s_stage.pixels, w, h);
}

// Three slow presents (counted with the OpenGL swaps, in a row or not) turn
// the software path's vsync off.
void slow_present_check() {
    if (g_cadence.vsync_disabled_by_present || host_present_last_ms() <= kSlowPresentMs) return;
    if (psx_present_note_slow() > 2 && host_present_set_vsync(0)) {
        g_cadence.vsync_disabled_by_present = 1;
        psx_present_disable_vsync();
    }
}

// The swap the host just made, into this frame's latency record.
void note_swap_latency() {
    uint64_t begin = 0, end = 0;
    if (!host_present_last_swap(&begin, &end)) return;
    latency_ring_mark_at(LATENCY_SWAP_BEGIN, begin);
    latency_ring_mark_at(LATENCY_SWAP_END, end);
}

// Screen transform squashes the projected picture for a wider display; such a
// frame is shown at that aspect (*num:*den), every other frame at 4:3. The
// squash is the 4:3 share of the display aspect: xnum/xden = (4/3)/(num/den).
bool squashed_frame(int* num, int* den) {
    WsDebugRecord r;
    gpu_ws_get_debug(&r);
    if (r.mode != 1 || !r.active || r.squash[0] <= 0 || r.squash[1] <= 0) return false;
    *num = 4 * r.squash[1];
    *den = 3 * r.squash[0];
    return true;
}

// Under OpenGL the window shows the GPU copy of VRAM itself.
bool gl_window() { return gr_backend() == GR_KIND_OPENGL && gl_renderer_presents_to_window(); }

// A 24-bit movie frame that matches a frame of the HD movie set is shown
// as that set's HD image.
void present_fmv_hd(PresentStage* s) {
    FmvHdSource src{};
    src.guest_cycle = psx_get_cycle_count();
    src.position = src.guest_cycle;
    src.stream_generation = cdrom_get_stream_generation();
    src.stream_lba = cdrom_get_setloc_lba();
    src.delivered_lba = cdrom_get_delivered_lba();
    FmvHdFrame hd{};
    if (!gpu_fmv_hd_lookup(s->pixels, s->staged_w, s->staged_h, s->staged_w, &src, &hd)) return;
    if (!ensure_capacity(size_t(hd.width) * size_t(hd.height))) return;
    for (size_t i = 0; i < size_t(hd.width) * size_t(hd.height); ++i) {
        const uint8_t* p = hd.pixels + i * 4;
        s->pixels[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    s->staged_w = hd.width;
    s->staged_h = hd.height;
}

}  // namespace

int present_stage_display(const GpuDisplayInfo* info, uint32_t* out, int k, int* w_out, int* h_out) {
    const int w = info->width, h = info->height;
    gr_sync_cpu();  // the rows below read CPU-side VRAM
    if (info->depth24) {
        // The stager lays out the whole frame (every line of the field).
        gpu_depth24_stage_scanout(info, out, w, kDepth24TrailingMargin);
        if (w >= 8 && s_stage.d24_cutover_blank > 0) {
            --s_stage.d24_cutover_blank;
            for (int i = 0; i < w * info->frame_height; ++i) out[i] = 0xFF000000u;
        }
        *w_out = w;
        *h_out = info->frame_height;
        return 1;
    }
    // Native wide: the frame with both bands.
    if (const int wk = ws_nw_render_present(info, out, k, w_out, h_out)) return wk;
    // The renderer falls back to 1x when it keeps no scaled copy; only a whole
    // scaled picture is taken.
    // In HD-texture mode the replacements are in the GPU's picture only: it
    // is taken at 1x, each pixel the top-left sample of its scaled block.
    if (gr_backend() == GR_KIND_OPENGL && gl_renderer_hd_texture_mode()) {
        const int s = std::max(1, gr_scale());
        static std::vector<uint32_t> scaled;
        scaled.resize(size_t(w) * s * h * s);
        if (gr_render_display_hires(scaled.data(), w * s * 4, info->display_x, info->display_y, w, h) ==
            w * s * h * s) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = scaled[size_t(y) * s * w * s + size_t(x) * s];
            *w_out = w;
            *h_out = h;
            return 1;
        }
    }
    if (k > 1 && gr_render_display_hires(out, w * k * 4, info->display_x, info->display_y, w, h) == w * k * h * k) {
        *w_out = w * k;
        *h_out = h * k;
        return k;
    }
    for (int y = 0; y < h; ++y) gpu_display_row_argb(info, y, out + size_t(y) * w, w);
    *w_out = w;
    *h_out = h;
    return 1;
}

// The picture as the CPU sees it, for a capture, a screenshot or a present
// of CPU pixels; 0 when there is no room for it.
static int stage_picture(PresentStage& s, const GpuDisplayInfo& info) {
    int k = gr_scale();
    if (info.depth24 || k < 1) k = 1;
    if (k > 4) k = 4;
    const int lines = info.depth24 && info.frame_height > info.height ? info.frame_height : info.height;
    const int width = std::max<int>(info.width, ws_nw_present_width());
    if (!ensure_capacity(size_t(lines) * width * k * k)) return 0;
    present_stage_display(&info, s.pixels, k, &s.staged_w, &s.staged_h);
    // A picture from VRAM ends any movie: the next one is matched afresh.
    if (info.depth24) present_fmv_hd(&s);
    else gpu_fmv_hd_reset_tracking();
    store_capture(s.pixels, s.staged_w, s.staged_h);
    push_thumbnail(s.pixels, s.staged_w, s.staged_h);
    return 1;
}

// One OpenGL present a vertical blank: black, the 24-bit picture as CPU
// pixels, or the display area straight from the GPU copy.
static int present_gl(PresentStage& s, const GpuDisplayInfo& info) {
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        store_blank_capture();
        const int ok = gl_renderer_present_blank();
        video_debug_note_present(ok, 0, 0, 0, 0);
        if (ok) ++s.stats.blanks;
        return ok;
    }
    int drawn = 0, num = 4, den = 3;
    const int force_43 = squashed_frame(&num, &den) ? 0 : 1;  // else the display aspect
    if (info.depth24) {
        if (!stage_picture(s, info)) {
            ++s.stats.skipped;
            return 0;
        }
        // A 24-bit movie frame takes the movie filter (nearest by default).
        gl_renderer_note_present_depth24(1);
        drawn = gl_renderer_present(s.pixels, s.staged_w, s.staged_h, g_session_options.video_aa ? 1 : 0, force_43, 0);
        gl_renderer_note_present_depth24(0);
    } else {
        // Read back only for a capture; present shots take the window itself.
        if (psx_capture_wants_readback()) stage_picture(s, info);
        // Native wide: the frame with both bands from its wide surface.
        if (ws_nw_present_width() > info.width)
            drawn = gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height,
                                                 g_session_options.video_aa ? 1 : 0);
        if (!drawn)
            drawn = gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height,
                                             g_session_options.video_aa ? 1 : 0, force_43);
    }
    const uint32_t path = info.depth24 ? 3u : 2u, packed = uint32_t(info.width) | uint32_t(info.height) << 16;
    gpu_timeline_note(drawn ? GPU_TL_PRESENT : GPU_TL_PRESENT_SKIP, path, packed);
    if (!drawn) return 0;  // unchanged: the window keeps its picture
    video_debug_note_present(1, -1, info.width, info.height, info.width);
    ++s.stats.presented;
    return 1;
}

// The staged picture with the slot menu or the rewind view over it, when one shows.
static const uint32_t* held_with_views(const PresentStage& s) {
    if (!psx_overlays_active()) return s.pixels;
    static std::vector<uint32_t> shown;
    shown.assign(s.pixels, s.pixels + size_t(s.staged_w) * s.staged_h);
    psx_overlays_composite(shown.data(), s.staged_w, s.staged_h, s.staged_w);
    return shown.data();
}

// A replay's span ends with one line of what the window showed of it: the
// passes that asked the confirmed ticks still to run, the frames held, the
// new ones presented and the catch-up presents.
static void netplay_resim_summary(PresentStage& s) {
    auto& r = s.resim;
    if (!r.on) return;
    std::printf(
        "psxmorvek: rb present while resimulating: passes=%u held=%u new=%u catchup=%u rem_max=%u ticks=%u..%u\n",
        r.passes, r.held, r.fresh, r.catchups, r.rem_max, r.first, r.last);
    std::fflush(stdout);
    r = {};
}

// A pass a rollback load holds back: 1 when this one is held. The line
// comes once the last load's hold has run out.
static int load_hold_step(PresentStage& s) {
    auto& h = s.load_hold;
    if (!h.due) return 0;
    --h.due;
    ++h.held;
    if (!h.due) {
        std::printf("psxmorvek: rb present held after snapshot loads: loads=%u held=%u media=%u\n", h.loads, h.held,
                    h.media);
        std::fflush(stdout);
        h = {};
    }
    return 1;
}

// The match's gate: 0 when this frame is held (the last one shown again).
static int netplay_gate_passes(PresentStage& s) {
    if (!psx_netplay_active()) {
        netplay_resim_summary(s);
        s.netplay = NetplayPresentGate{};
        s.load_hold = {};
        return 1;
    }
    NetplayPresentView v{};
    v.resimulating = psx_netplay_is_resimulating();
    v.sim = psx_netplay_sim_tick();
    if (v.resimulating) {
        v.remaining = psx_netplay_rb_confirmed_remaining();
        v.media = psx_netplay_rb_fmv_media_active();
        v.now_ms = psx_host_mono_ms();
    } else {
        netplay_resim_summary(s);
    }
    const NetplayPresentVerdict verdict = netplay_present_gate_step(&s.netplay, &v);
    const int load_held = load_hold_step(s);
    if (!v.resimulating) {
        if (!load_held) return 1;
        netplay_hold_last_present_tick();
        return 0;
    }
    auto& r = s.resim;
    if (!r.on) r.first = v.sim;
    r.on = 1;
    r.last = v.sim;
    ++r.passes;
    r.rem_max = std::max(r.rem_max, v.remaining);
    if (verdict == NETPLAY_PRESENT_HOLD || load_held) {
        ++r.held;
        netplay_hold_last_present_tick();
        return 0;
    }
    if (verdict == NETPLAY_PRESENT_SHOW) {
        ++r.fresh;
        return 1;
    }
    ++r.catchups;
    if (verdict == NETPLAY_PRESENT_CATCHUP_SAY) {
        std::fprintf(stderr, "psxmorvek: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", v.remaining,
                     v.sim, psx_netplay_rb_episode_target());
        std::fflush(stderr);
    }
    return 1;
}

// The frame after the console's and the match's holds (and the divider).
static int present_stage_run_mode(int show) {
    PresentStage& s = s_stage;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    track_depth24_cutover(info);
    if (show && gl_window()) {
        s.disabled_frame_presented = info.disabled || info.width <= 0 || info.height <= 0;
        s.force_present = 0;
        return present_gl(s, info);
    }
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        store_blank_capture();
        if (s.disabled_frame_presented && !s.force_present) return 0;
        s.disabled_frame_presented = 1;
        s.force_present = 0;
        if (!show || !host_present_attached()) return 0;
        const int ok = host_present_blank();
        if (ok) note_swap_latency();
        video_debug_note_present(ok, 0, 0, 0, 0);
        if (ok) ++s.stats.blanks;
        return ok;
    }
    s.disabled_frame_presented = 0;
    s.force_present = 0;
    if (!stage_picture(s, info)) {
        ++s.stats.skipped;
        return 0;
    }
    if (!show) return 0;
    serve_shot(s.pixels, s.staged_w, s.staged_h);
    if (!host_present_attached()) return 0;
    // A native-wide picture is 4:3 widened by its bands: the window keeps
    // that aspect (640 logical columns for the 4:3 frame). A squashed frame
    // is stretched to its display aspect.
    const int k = info.height > 0 ? std::max(1, s.staged_h / info.height) : 1, frame_w = info.width * k;
    const bool wide = !info.depth24 && frame_w > 0 && s.staged_w > frame_w;
    int logical_w = kLogical43, num = 4, den = 3;
    if (wide) logical_w = int(int64_t(kLogical43) * s.staged_w / frame_w);
    else if (squashed_frame(&num, &den)) logical_w = int(int64_t(kLogical43) * 3 * num / (4 * int64_t(den)));
    host_present_set_logical_width(logical_w);
    // 24-bit movie frames are never filtered. The presenter draws the views
    // sliding out over the window at its own size, never into a capture.
    const int drawn = host_present_draw(s.pixels, s.staged_w, s.staged_h, info.depth24 ? 1 : -1);
    video_debug_note_present(drawn, -1, s.staged_w, s.staged_h, s.staged_w);
    if (drawn) gpu_timeline_note(GPU_TL_PRESENT, 3, uint32_t(s.staged_w) | uint32_t(s.staged_h) << 16);
    if (!drawn) {
        ++s.stats.skipped;
        return 0;
    }
    ++s.stats.presented;
    note_swap_latency();
    slow_present_check();
    return 1;
}

// A match's 24-bit movie ends with one line of its present passes, those
// the divider skipped and the frames presented. Only a pass that could show
// a frame takes a turn of the divider: one the console or the match's gate
// holds (a tick a replay runs again) is neither presented nor skipped.
static bool netplay_fmv_movie_step(PresentStage& s) {
    const bool match = psx_netplay_active();
    const bool movie = match && gpu_display_is_depth24() && mdec_recently_active(8);
    if (movie && !s.fmv_divider)
        s.fmv_divider = netplay_fmv_present_divider(psx_host_option("PSX_NET_FMV_PRESENT_DIV"));
    auto& f = s.fmv;
    if (!movie && f.on) {
        std::printf("psxmorvek: netplay 24-bit movie presents: passes=%u skipped=%u presented=%u divider=%u\n",
                    f.passes, f.skipped, f.presented, s.fmv_divider);
        std::fflush(stdout);
        f = {};
    }
    if (!movie) s.fmv_skip = 0;  // a held pass too: a later movie starts afresh
    return movie;
}

static int netplay_fmv_divider_passes(PresentStage& s) {
    const bool show = netplay_fmv_present_step(&s.fmv_skip, s.fmv_divider, psx_netplay_active(), s.fmv_movie);
    if (s.fmv_movie) {
        s.fmv.on = 1;
        ++s.fmv.passes;
        if (!show) ++s.fmv.skipped;
    }
    return show;
}

int present_stage_run() {
    PresentStage& s = s_stage;
    s.fmv_movie = netplay_fmv_movie_step(s);
    if (gpu_depth24_present_hold_tick()) return 0;
    if (!netplay_gate_passes(s)) return 0;
    if (!netplay_fmv_divider_passes(s)) return 0;
    const int shown = present_stage_run_mode(1);
    if (shown > 0 && psx_netplay_active()) netplay_note_present();
    if (shown > 0 && s.fmv_movie) ++s.fmv.presented;
    return shown;
}

void present_stage_capture_only() {
    if (!gpu_depth24_present_hold_tick()) present_stage_run_mode(0);
}

void present_stage_reset() {
    PresentStage& s = s_stage;
    s.disabled_frame_presented = 0;
    s.force_present = 0;
    s.d24_prev_mdec = 0;
    s.d24_saw_gap = 1;
    s.d24_cutover_blank = 0;
    s.stats = PresentStageStats{};
}

void present_stage_force_next() { s_stage.force_present = 1; }

void present_stage_hold_after_rb_load(uint32_t passes, int media) {
    auto& h = s_stage.load_hold;
    ++h.loads;
    h.due = std::max(h.due, passes);
    if (media) h.media = 1;
}

const uint32_t* present_stage_pixels(int* w, int* h) {
    *w = s_stage.staged_w;
    *h = s_stage.staged_h;
    return s_stage.pixels;
}

PresentStageStats present_stage_stats() { return s_stage.stats; }

void present_stage_capture_held() {
    PresentStage& s = s_stage;
    if (!psx_capture_active() || !s.pixels || s.staged_w <= 0 || s.staged_h <= 0) return;
    static std::vector<uint32_t> shown;
    const uint32_t* px = held_with_views(s);
    shown.assign(px, px + size_t(s.staged_w) * s.staged_h);
    host_osd_composite(shown.data(), s.staged_w, s.staged_h, s.staged_w);
    const uint64_t frame = psx_capture_frame_index();
    if (frame == s.held_frame && shown == s.held_shown) return;
    if (!psx_capture_write_held(shown.data(), s.staged_w, s.staged_h)) return;
    s.held_shown.swap(shown);
    s.held_frame = frame;
}

void present_stage_show_held() {
    PresentStage& s = s_stage;
    if (gl_window()) {
        // A present shot asked for meanwhile reads the held window back.
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (!host_present_attached()) return;
    if (s.pixels && s.staged_w > 0 && s.staged_h > 0) {
        // A screenshot asked for meanwhile shows the held frame with its views;
        // the window draws them at its own size.
        serve_shot(held_with_views(s), s.staged_w, s.staged_h);
        host_present_draw(s.pixels, s.staged_w, s.staged_h, -1);
    } else {
        host_present_blank();
    }
}
