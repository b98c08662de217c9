// Presents under the render thread. The emulation thread does not draw a
// present itself: it records the present's arguments together with copies of
// the overlay images the composition draws over it, in one record, and goes
// on; the render thread replays the record through the same present entry,
// with the overlay queries answered from the copies. The emulation thread's
// OSD buffers may therefore change right after the recording.
#include <cstring>

#include "gl_post_run.h"
#include "gl_present.h"
#include "gl_render_thread.h"
#include "psx_latency_ring.h"

namespace {

enum : int { kImgOsd = 0, kImgVolume = 1, kImgRewind = 2, kImages = 3 };
constexpr int kRewindWidth = 640;  // the rewind view is always 640 wide

// The record's head; the images follow at byte 128, in mask-bit order.
struct RtPresentHead {
    uint64_t latency_frame;
    uint64_t reserved[5];
    int32_t needs_present;
    int32_t mask;  // bit i: image i is carried
    int32_t w[4], h[4];
    double rewind_top;  // the rewind view's first row of 480
    int32_t args[6];  // x, y, width, height, smooth, force 4:3
    int32_t nargs;
    int32_t pad;
};
static_assert(sizeof(RtPresentHead) == 128, "the images start at byte 128");

// The overlay images of the present being replayed (render thread only).
struct RthOverlay {
    int valid = 0;
    int needs_present = 0;
    const uint8_t* img[kImages] = {};
    int w[kImages] = {}, h[kImages] = {};
    double rewind_top = 0;
};
RthOverlay s_rth_ov;

const uint8_t* snap_image(int i, int* w, int* h) {
    if (!s_rth_ov.img[i]) return nullptr;
    *w = s_rth_ov.w[i];
    *h = s_rth_ov.h[i];
    return s_rth_ov.img[i];
}
const uint8_t* snap_osd(int* w, int* h) { return snap_image(kImgOsd, w, h); }
const uint8_t* snap_volume(int* w, int* h) { return snap_image(kImgVolume, w, h); }
// A menu never comes as a record: its present is made under the hold.
const uint8_t* snap_menu(int*, int*) { return nullptr; }
int snap_menu_draw(int, int) { return 0; }
int snap_menu_shows() { return 0; }
float snap_backdrop_dim() { return 0.0f; }
const uint8_t* snap_rewind(int* h, double* top) {
    int w = 0;
    const uint8_t* p = snap_image(kImgRewind, &w, h);
    if (p) *top = s_rth_ov.rewind_top;
    return p;
}
int snap_needs_present() { return s_rth_ov.needs_present; }
// The emulation thread heard of the present when it recorded it.
void snap_presented() {}

const GlOverlayOps kSnapOps = {.osd_image = snap_osd,
                               .volume_image = snap_volume,
                               .menu_image = snap_menu,
                               .menu_draw = snap_menu_draw,
                               .rewind_image = snap_rewind,
                               .needs_present = snap_needs_present,
                               .presented = snap_presented,
                               .menu_shows = snap_menu_shows,
                               .backdrop_dim = snap_backdrop_dim};

// Render-thread side of the drop rule.
int s_skipped_last = 0;

}  // namespace

// Only the render thread reads the snapshot.
const GlOverlayOps& gl_overlay_source() { return rt_on_render_thread() && s_rth_ov.valid ? kSnapOps : g_gl_overlay; }

size_t gl_rth_present_record_bytes(const int* w, const int* h, int n) {
    size_t bytes = sizeof(RtPresentHead);
    for (int i = 0; i < n; ++i)
        if (w[i] > 0 && h[i] > 0) bytes += size_t(w[i]) * size_t(h[i]) * 4;
    return bytes;
}

namespace {

int record_present(int16_t kind, const int32_t* args, int nargs) {
    // A present shot or a capture frame reads the composed window back on the emulation thread.
    if (!gl_rth_queues() || gl_present_shot_due() || gl_present_capture_due()) return 0;
    const GlOverlayOps& ov = g_gl_overlay;
    const uint8_t* img[kImages] = {};
    int iw[kImages] = {}, ih[kImages] = {};
    double top = 0;
    if (ov.osd_image) {
        // The menu draws with GL or as a window-sized image: that present is
        // made directly, under the hold.
        int mw = 0, mh = 0;
        if (ov.menu_shows() || ov.menu_image(&mw, &mh)) return 0;
        int rh = 0;
        if (const uint8_t* p = ov.rewind_image(&rh, &top); p && rh > 0)
            img[kImgRewind] = p, iw[kImgRewind] = kRewindWidth, ih[kImgRewind] = rh;
        img[kImgOsd] = ov.osd_image(&iw[kImgOsd], &ih[kImgOsd]);
        img[kImgVolume] = ov.volume_image(&iw[kImgVolume], &ih[kImgVolume]);
    }
    RtPresentHead head{};
    head.latency_frame = latency_ring_current_frame();
    head.needs_present = ov.needs_present && ov.needs_present() ? 1 : 0;
    for (int i = 0; i < kImages; ++i) {
        if (!img[i] || iw[i] <= 0 || ih[i] <= 0) iw[i] = ih[i] = 0;
        else head.mask |= 1 << i;
        head.w[i] = iw[i];
        head.h[i] = ih[i];
    }
    head.rewind_top = top;
    if (nargs > 0) std::memcpy(head.args, args, sizeof(int32_t) * size_t(nargs));
    head.nargs = nargs;
    const size_t bytes = gl_rth_present_record_bytes(iw, ih, kImages);
    auto* dst = bytes < (1ull << 31) ? static_cast<uint8_t*>(rt_cmd_begin(kind, 0, uint32_t(bytes))) : nullptr;
    if (!dst) return -1;
    std::memcpy(dst, &head, sizeof head);
    size_t at = sizeof head;
    for (int i = 0; i < kImages; ++i) {
        if (!(head.mask & (1 << i))) continue;
        const size_t n = size_t(iw[i]) * size_t(ih[i]) * 4;
        std::memcpy(dst + at, img[i], n);
        at += n;
    }
    rt_cmd_commit();
    if (ov.presented) ov.presented();
    g_glrt.presents.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace

int gl_rth_record_present_vram(int x, int y, int w, int h, int smooth, int force_43) {
    const int32_t args[6] = {x, y, w, h, smooth, force_43};
    return record_present(RT_PRESENT_VRAM, args, 6);
}

int gl_rth_record_present_blank() { return record_present(RT_PRESENT_BLANK, nullptr, 0); }

bool gl_rth_recorded(int result) {
    if (result > 0) return true;
    gl_rth_acquire(result < 0 ? "present_oversize" : "present_direct");
    return false;
}

void gl_rth_run_present(const RtCmdHeader* rec, const void* payload) {
    if (rec->payload_size < sizeof(RtPresentHead)) return;
    // Two or more whole frames behind: drop this present, never two in a row.
    if (rt_frames_ahead() > 1 && !s_skipped_last) {
        s_skipped_last = 1;
        g_glrt.presents_stale.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_skipped_last = 0;
    RtPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    const auto* px = static_cast<const uint8_t*>(payload) + sizeof head;
    RthOverlay& o = s_rth_ov;
    o = RthOverlay{};
    o.needs_present = head.needs_present;
    o.rewind_top = head.rewind_top;
    size_t at = 0;
    for (int i = 0; i < kImages; ++i) {
        if (!(head.mask & (1 << i))) continue;
        o.img[i] = px + at;
        o.w[i] = head.w[i];
        o.h[i] = head.h[i];
        at += size_t(head.w[i]) * size_t(head.h[i]) * 4;
    }
    if (sizeof head + at > rec->payload_size) return;
    o.valid = 1;
    latency_ring_replay_frame(head.latency_frame);
    const int32_t* a = head.args;
    if (rec->kind == RT_PRESENT_BLANK) gl_renderer_present_blank();
    else gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
    latency_ring_replay_frame(~0ull);
    o = RthOverlay{};
}

void gl_rth_present_reset() { s_skipped_last = 0; }
