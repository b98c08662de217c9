// Video settings while a game runs: what a request changes, what it can
// change at once, what waits for the next launch, and the player's
// settings.toml, which every request also updates so that it survives.
#pragma once

#include <cstdint>
#include <filesystem>

// The nine video settings, in the order the menus pass them.
struct PsxHostVideoSettings {
    int32_t fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
    int32_t frame_generation;  // 0 or 1
    int32_t renderer;  // the settings' renderer values (0 software, 1 OpenGL)
    int32_t internal_resolution;  // a resolution code (-2 automatic); 0 in a request: keep
    int32_t render_scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;  // thousandths, 1000..4000
    int32_t vsync;  // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
};

// Bits of what differs and can change at once.
enum : uint32_t {
    VIDEO_LIVE_FULLSCREEN = 0x1,
    VIDEO_LIVE_FRAME_GENERATION = 0x40,
    VIDEO_LIVE_RESOLUTION = 0x80,
    VIDEO_LIVE_VSYNC = 0x100,
};
// Bits of what differs and waits for the next launch, and the refusal.
enum : uint32_t {
    VIDEO_RESTART_RENDERER = 0x1,
    VIDEO_RESTART_SCALE = 0x2,
    VIDEO_RESTART_THREADS = 0x4,
    VIDEO_REFUSED_NETPLAY = 0x8,
};

uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b, int backend);

// What a request with `changes` does: the live bits acted on, and whether a
// part was refused (a netplay match keeps only window mode and vsync).
struct PsxVideoLivePlan {
    uint32_t act;
    int refused;
};
PsxVideoLivePlan psx_video_live_plan(uint32_t changes, int netplay);

// The settings in force; the first call keeps them as the launch's record.
PsxHostVideoSettings psx_video_current();
// Applies what can change now, writes the request to settings.toml and
// answers the relaunch bits (plus VIDEO_REFUSED_NETPLAY).
uint32_t psx_video_apply_live(const PsxHostVideoSettings* request);
// The game window's size (screen coordinates), kept as the player's window
// width; 0 when there is no window or the size is refused.
int psx_video_window_size(int w, int h);
// The scanline effect of both presenters: on (negative keeps it) and the
// strength 0..1 (outside it keeps the strength); the state in force after.
void psx_video_set_scanlines(int on, float strength, int* on_out, float* strength_out);
// Writes an internal resolution chosen elsewhere (the debug server's
// video_set) to settings.toml, as a request's would be.
void psx_video_persist_internal_resolution(int32_t code);
// Writes a display aspect chosen elsewhere (the debug server's
// display_aspect): the fixed shape, or adaptive view on.
void psx_video_persist_aspect(int32_t num, int32_t den, int adaptive);
// The player's settings.toml the requests update (empty: none).
void psx_video_live_set_settings_path(const std::filesystem::path& file);
void psx_video_live_reset();

// The initial window size for an aspect num:den: at least 640 wide, within
// the primary display's usable bounds. The pure rule takes the bounds
// (0 x 0: unknown).
void clamp_window_aspect_in(int* width, int* height, int num, int den, int bounds_w, int bounds_h);
void clamp_window_aspect(int* width, int* height, int num, int den);
