// What a live video request changes at once, what waits for a relaunch, and
// the initial window size rule.
#include <gtest/gtest.h>

#include "psx_video_live.h"

namespace {

// Common starting point. An edit changes a single field of a copy, so the resulting bits belong to
// that field.
PsxHostVideoSettings base() { return {0, 0, 1, -104, 4, 0, 0, 1000, 1}; }

TEST(VideoLive, ClassifiesEachRequest) {
    struct Case {
        const char* name;
        void (*edit)(PsxHostVideoSettings&);
        int netplay;
        // The live bits name what differs, the act bits what may be done now, and the restart bits
        // what needs a relaunch. One change can set all three.
        uint32_t live, act, restart;
        int refused;
    };
    const Case cases[] = {
        {"identical", [](PsxHostVideoSettings&) {}, 0, 0, 0, 0, 0},
        {"window_mode", [](PsxHostVideoSettings& v) { v.fullscreen = 1; }, 0, VIDEO_LIVE_FULLSCREEN,
         VIDEO_LIVE_FULLSCREEN, 0, 0},
        {"vsync_in_netplay", [](PsxHostVideoSettings& v) { v.vsync = 0; }, 1, VIDEO_LIVE_VSYNC, VIDEO_LIVE_VSYNC, 0, 0},
        {"resolution", [](PsxHostVideoSettings& v) { v.internal_resolution = -102; }, 0, VIDEO_LIVE_RESOLUTION,
         VIDEO_LIVE_RESOLUTION, VIDEO_RESTART_SCALE, 0},
        {"resolution_in_netplay", [](PsxHostVideoSettings& v) { v.internal_resolution = -102; }, 1,
         VIDEO_LIVE_RESOLUTION, 0, VIDEO_RESTART_SCALE, 1},
        {"supersample", [](PsxHostVideoSettings& v) { v.supersample = 2000; }, 0, VIDEO_LIVE_RESOLUTION,
         VIDEO_LIVE_RESOLUTION, VIDEO_RESTART_SCALE, 0},
        {"renderer_in_netplay", [](PsxHostVideoSettings& v) { v.renderer = 0; }, 1, 0, 0, VIDEO_RESTART_RENDERER, 0},
        {"threads", [](PsxHostVideoSettings& v) { v.present_thread = 1; }, 0, 0, 0, VIDEO_RESTART_THREADS, 0},
        {"frame_generation_in_netplay", [](PsxHostVideoSettings& v) { v.frame_generation = 1; }, 1,
         VIDEO_LIVE_FRAME_GENERATION, 0, 0, 1},
        {"scale", [](PsxHostVideoSettings& v) { v.render_scale = 2; }, 0, 0, 0, VIDEO_RESTART_SCALE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PsxHostVideoSettings a = base();
        PsxHostVideoSettings b = a;
        c.edit(b);
        const uint32_t live = psx_host_video_live_changes(&a, &b);
        EXPECT_EQ(live, c.live);
        const PsxVideoLivePlan plan = psx_video_live_plan(live, c.netplay);
        EXPECT_EQ(plan.act, c.act);
        // Netplay does not hide a live change: the resolution bit is still reported, but nothing
        // is acted on and refused becomes 1. Vsync passes in netplay, while a renderer change has
        // no live bit and so is not counted as refused.
        EXPECT_EQ(plan.refused, c.refused);
        // The restart bits come from the two settings alone, so a resolution change sets the same
        // bit with or without netplay.
        EXPECT_EQ(psx_host_video_restart_bits_backend(&a, &b, 0), c.restart);
    }
}

TEST(VideoLive, InitialWindowSizeKeepsTheAspectInsideTheDisplay) {
    struct Case {
        const char* name;
        int width, num, den, bounds_w, bounds_h;
        int want_w, want_h;
    };
    // 4000 wide at 4:3 is first limited to 1920, which needs 1440 rows; 1080 rows then give
    // 1440x1080. Likewise 1280 needs 960 rows, and 900 rows give 1200. A width of 320 is raised to
    // 640. Bounds of 0 set no limit, so a given 800 stays.
    const Case cases[] = {
        {"none_given_wide_display", 0, 16, 9, 2560, 1400, 1280, 720},
        {"none_given_small_display", 0, 4, 3, 1024, 700, 640, 480},
        {"given", 960, 4, 3, 1280, 1024, 960, 720},
        {"at_least_640", 320, 4, 3, 1280, 1024, 640, 480},
        {"wider_than_display", 4000, 4, 3, 1920, 1080, 1440, 1080},
        {"taller_than_display", 1280, 4, 3, 1280, 900, 1200, 900},
        {"bounds_unknown_given", 800, 4, 3, 0, 0, 800, 600},
        {"bounds_unknown_none", 0, 4, 3, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The height goes in as 0 and is worked out from the width and the aspect.
        int w = c.width, h = 0;
        clamp_window_aspect_in(&w, &h, c.num, c.den, c.bounds_w, c.bounds_h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
}

}  // namespace
