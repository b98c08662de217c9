#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "psx_frame_diagnostics.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_host_options.h"
#include "psx_host_osd.h"

namespace {

std::string s_title = "Kestravo";
void set_title(const char* t) { s_title = t; }
const char* get_title() { return s_title.c_str(); }
int no_events() { return 1; }
int no_display(int*, double*) { return 0; }

TEST(FrameDiagnostics, TitleShowsGameRateAgainstTheStandard) {
    char buf[256];
    frame_diag_format_title(buf, sizeof buf, "T", 59.94, 0, 0);
    EXPECT_STREQ(buf, "T  [Game 60 fps 1.00x]");
    frame_diag_format_title(buf, sizeof buf, "T", 50.0, 1, 0);
    EXPECT_STREQ(buf, "T  [Game 50 fps 1.00x]");
    frame_diag_format_title(buf, sizeof buf, "T", 120.0, 0, 144.0);
    EXPECT_STREQ(buf, "T  [Game 120 fps 2.00x | Display 144 fps]");
    char small[8];
    EXPECT_EQ(frame_diag_format_title(small, sizeof small, "Title", 60, 0, 0), 7);
    EXPECT_STREQ(small, "Title  ");
}

TEST(FrameDiagnostics, TelemetryRewritesTheTitleOnceASecond) {
    psx_host_option_set("PSX_FPS_TELEMETRY", "1");
    frame_diag_reload_env();
    s_title = "Kestravo";
    const FramePassWindowOps h = {
        .host_events = no_events, .probe_display = no_display, .set_title = set_title, .get_title = get_title};
    frame_diag_tick(100, 10'000, &h);  // starts sampling, takes the base title
    frame_diag_tick(130, 10'500, &h);
    EXPECT_EQ(s_title, "Kestravo");
    frame_diag_tick(160, 11'000, &h);  // 60 frames in one second
    // The present cadence follows the rate (none presented here).
    EXPECT_EQ(s_title, "Kestravo  [Game 60 fps 1.00x] [Present 0.0 fps, 0 hitch, max 0 ms]");
    frame_diag_tick(190, 12'000, &h);  // the base stays the game's own title
    EXPECT_EQ(s_title, "Kestravo  [Game 30 fps 0.50x] [Present 0.0 fps, 0 hitch, max 0 ms]");
    EXPECT_EQ(host_osd_active(), 1);  // the status line is up
    psx_host_option_set("PSX_FPS_TELEMETRY", "0");
    frame_diag_reload_env();
    s_title = "Plain";
    frame_diag_tick(1000, 20'000, &h);
    frame_diag_tick(2000, 30'000, &h);
    EXPECT_EQ(s_title, "Plain");
    psx_host_option_set("PSX_FPS_TELEMETRY", nullptr);
    frame_diag_reload_env();
    EXPECT_EQ(host_osd_active(), 0);  // reloading takes the status line down with the rest
}

// The host window queries the window seams use, on a real SDL window (dummy video driver).
TEST(FrameDiagnostics, WindowQueriesProbeTheDisplayAndSetTheTitle) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("Game", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    int display = -9;
    double hz = -1;
    EXPECT_EQ(host_window_probe_display(w, &display, &hz), 1);
    EXPECT_EQ(display, 0);
    EXPECT_GE(hz, 0.0);  // the dummy driver may not know its rate
    host_window_set_title(w, "Game  [Game 60 fps 1.00x]");
    EXPECT_STREQ(host_window_get_title(w), "Game  [Game 60 fps 1.00x]");
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
