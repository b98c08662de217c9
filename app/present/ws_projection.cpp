// The display aspect and the widescreen projection of the frame host.
#include "psx_ws_projection.h"

#include <cstdio>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_gte_projection.h"
#include "psx_video_live.h"
#include "psx_ws_engine.h"

namespace {

// Each frame can derive an aspect from the window size, and a change of aspect, mode or
// configuration then runs through refresh_widescreen_projection, which gives the GTE and the GPU
// their ratios. Until the game has started the projection is not engaged and stays at 4:3, though
// the display aspect may already differ. The last values sent are remembered, so repeated
// refreshes cost little, and setting mode to -1 forces the next one through. A second
// configuration holds what a new session starts from.
struct WsProjection {
    WsProjectionConfig config;
    int32_t aspect_num = 4, aspect_den = 3;  // the video aspect in force
    int32_t engaged = 0;
    int32_t mode = -1, num = 4, den = 3;  // last applied; mode -1: derive afresh
};
WsProjection s_proj;
// The configuration start-up and the player's settings gave, without what
// a session's plug-ins changed since.
WsProjectionConfig s_session_config;

// Euclid's method, used to shorten a window size to a ratio: 1920 and 1080 give 120, hence 16:9.
// With b zero the result is the size of a.
int64_t gcd(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a < 0 ? -a : a;
}

// Both terms lie in 1 to 99 and the shape is at least as wide as 4:3. 16:9 passes with 48 >= 36;
// 5:4 fails with 15 >= 16.
bool valid_terms(int32_t num, int32_t den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3 * num >= 4 * den;
}

void set_video_aspect(int32_t num, int32_t den) {
    // An unchanged aspect returns before the refresh. Callers that changed something else as well
    // must refresh on their own.
    if (num == s_proj.aspect_num && den == s_proj.aspect_den) return;
    s_proj.aspect_num = num;
    s_proj.aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    std::printf("[widescreen] display aspect %d:%d\n", num, den);
    refresh_widescreen_projection();
}

// The GPU's wide surfaces cannot be wider than its limit: in native wide
// the widest aspect that fits is taken instead.
void fit_gpu_limit(int32_t* num, int32_t* den) {
    // Shapes up to 4:3 need no fitting. The products are taken in 64 bits because reduced window
    // sizes can be large.
    if (gr_backend() != GR_KIND_OPENGL || !s_proj.config.native_wide || 3 * int64_t(*num) <= 4 * int64_t(*den)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int n = *num, k = *den;
    if (gl_renderer_fit_wide_aspect(d.width, &n, &k)) *num = n, *den = k;
}

}  // namespace

void ws_projection_reset() {
    // The configuration outlives the reset, including changes made to it while running;
    // ws_projection_begin_session is the call that goes back to the session's own.
    const WsProjectionConfig config = s_proj.config;
    s_proj = WsProjection{};
    s_proj.config = config;
    gl_renderer_set_display_aspect(s_proj.aspect_num, s_proj.aspect_den);
}

// Stores the configuration twice, as the session's starting point and as the one in force, then
// puts the renderer, GTE and GPU at 4:3 so that they agree with the fresh state.
void ws_projection_configure(const WsProjectionConfig& config) {
    s_session_config = config;
    s_proj = WsProjection{};
    s_proj.config = config;
    gl_renderer_set_display_aspect(4, 3);
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, config.anchor_addr, 0, 0);
}

const WsProjectionConfig& ws_projection_config() { return s_proj.config; }
int ws_projection_engaged() { return s_proj.engaged; }

void ws_video_aspect(int32_t* num, int32_t* den) {
    *num = s_proj.aspect_num;
    *den = s_proj.aspect_den;
}

void ws_shown_aspect(int32_t* num, int32_t* den) {
    *num = 4, *den = 3;
    // The present stage widens only a squashed frame and a native-wide one.
    WsDebugRecord r;
    gpu_ws_get_debug(&r);
    // A squash with a zero term is taken as no squash, so such a frame is shown at 4:3 unless
    // native wide is active.
    const bool squashed = r.mode == 1 && r.active && r.squash[0] > 0 && r.squash[1] > 0;
    if (!squashed && !ws_native_wide_active()) return;
    ws_video_aspect(num, den);
    fit_gpu_limit(num, den);
}

void refresh_widescreen_projection() {
    WsProjection& p = s_proj;
    // When the game is no longer running the projection goes back to 4:3. Mode -1 makes sure the
    // next engagement sends its values again.
    if (p.engaged && !fntrace_is_game_started()) {
        p.engaged = 0;
        p.mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, p.config.anchor_addr, 0, 0);
    }
    if (!p.engaged) return;
    int32_t num = p.aspect_num, den = p.aspect_den;
    fit_gpu_limit(&num, &den);
    // Compared by cross products, so 8:6 counts as 4:3 too and needs no rounding.
    const bool is_43 = 3 * int64_t(num) == 4 * int64_t(den);
    int32_t mode = 1, pnum = num, pden = den;  // the projection's ratio
    if (is_43) {
        mode = 0, pnum = 4, pden = 3;
    } else if (p.config.native_wide) {
        // In native wide the GTE keeps 4:3 while the GPU is given the wide ratio; in mode 1 both
        // get the wide one.
        mode = 2, pnum = 4, pden = 3;
    }
    // Compared after the GPU limit was applied, so a new limit result is sent even when the video
    // aspect stayed the same.
    if (mode == p.mode && num == p.num && den == p.den) return;
    p.mode = mode;
    p.num = num;
    p.den = den;
    gte_set_display_aspect(pnum, pden);
    gpu_ws_configure(num, den, p.config.anchor_addr, p.config.hud_sprt, mode);
}

void ws_projection_frame(int32_t w, int32_t h) {
    WsProjection& p = s_proj;
    if (p.config.adaptive_view && w > 0 && h > 0) {
        int32_t num = 4, den = 3;
        // One pixel of width is forgiven: 641x480 compares 1920 with 1920 and stays 4:3, while
        // 642x480 gives 1923 and becomes 107:80.
        if (3 * (int64_t(w) - 1) > 4 * int64_t(h)) {
            const int32_t mn = p.config.adaptive_max_num, md = p.config.adaptive_max_den;
            // The widest shape caps the view: 2560x1080 with a cap of 16:9 compares 23040 with
            // 17280 and takes 16:9. A cap of 0:0 means none.
            if (mn > 0 && md > 0 && int64_t(w) * md >= int64_t(mn) * h) {
                num = mn, den = md;
            } else {
                const int64_t g = gcd(w, h);
                num = int32_t(w / g), den = int32_t(h / g);
            }
        }
        set_video_aspect(num, den);
    }
    if (p.engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        // The first frame after the game starts engages the projection. An aspect set earlier
        // takes effect here, as refreshes before this point return without sending it.
        p.engaged = 1;
        p.mode = -1;
        std::printf("[widescreen] engaged at game entry (frame %llu)\n", (unsigned long long)s_frame_count);
        refresh_widescreen_projection();
    }
    // The native 4:3 decision moves frame by frame; the wide drawing follows.
    ws_nw_sync_target();
}

int psx_set_fixed_display_aspect(int32_t num, int32_t den) {
    if (!valid_terms(num, den)) return 0;
    // Switched off first, or the next frame would replace the fixed aspect with one taken from the
    // window.
    s_proj.config.adaptive_view = 0;
    s_proj.mode = -1;
    set_video_aspect(num, den);
    // Needed when the aspect was already this one, because set_video_aspect returns early then. If
    // it did refresh, this call finds nothing to change.
    refresh_widescreen_projection();
    return 1;
}

int psx_set_adaptive_display_aspect(int32_t num, int32_t den) {
    // 0:0 is accepted as no cap. The terms are a limit and not the aspect itself, which the next
    // ws_projection_frame derives from the window.
    if (!(num == 0 && den == 0) && !valid_terms(num, den)) return 0;
    s_proj.config.adaptive_view = 1;
    s_proj.config.adaptive_max_num = num;
    s_proj.config.adaptive_max_den = den;
    s_proj.mode = -1;
    refresh_widescreen_projection();
    return 1;
}

// Written to both configurations so that the choice survives ws_projection_begin_session. The
// psx_set_ functions change the running one alone and are undone there.
void ws_projection_set_adaptive_view(int32_t on) {
    s_proj.config.adaptive_view = on != 0;
    s_session_config.adaptive_view = on != 0;
}

void ws_projection_begin_session() { ws_projection_configure(s_session_config); }

void psx_ws_set_native_wide(int32_t on) {
    s_proj.config.native_wide = on != 0;
    s_proj.mode = -1;
    refresh_widescreen_projection();
}

namespace {
int debug_set_aspect(int num, int den, int adaptive) {
    const int ok = adaptive ? psx_set_adaptive_display_aspect(num, den) : psx_set_fixed_display_aspect(num, den);
    // Saved only when the terms were accepted, so a refused aspect does not reach the settings
    // file.
    if (ok) psx_video_persist_aspect(num, den, adaptive);
    return ok;
}
int debug_set_native_wide(int on) {
    // A negative value changes nothing and just reads the current state.
    if (on >= 0) psx_ws_set_native_wide(on);
    return s_proj.config.native_wide;
}
}  // namespace

void ws_projection_install() {
    static const DebugDisplayAspectOps kOps = {.set = debug_set_aspect, .native_wide = debug_set_native_wide};
    debug_server_attach_display_aspect(&kOps);
}
