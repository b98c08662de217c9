// The launcher's window, its metrics, pictures as textures and its own pad
// polling, over the host's launcher-window service.
#pragma once

#include <cstdint>

struct PsxHostLauncherWindow;

struct LauncherPlatform {
    PsxHostLauncherWindow* window;  // null when closed
    int32_t logical_width, logical_height;  // logical UI units (what the window file keeps)
    int32_t pixel_width, pixel_height;  // the drawable
    float ui_scale;
    float pixel_ratio;  // window width / logical width
    bool close_requested;
};

struct LauncherTexture {
    uint32_t id;  // 0: none
    int32_t width, height;
};

struct LauncherGamepadInfo {
    uint32_t id;
    char name[64];  // "Gamepad" when the host has none
    char guid[40];
    int32_t gyro_valid;
    float gyro;  // radians a second about z
};

void launcher_platform_set_hidden_window(int32_t hidden);
void launcher_platform_set_quit_sdl(int32_t quit);
// 1 with the window open and its context current, 0 after one error line.
int32_t launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);

// The first fit of a requested size into a usable area (less 64 a side);
// false when the request fits or no fit applies.
bool launcher_platform_first_fit(int32_t w, int32_t h, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                                 int32_t* out_h);
// LQV_FORCE_SCALE when it lies in (1, 4], else `display`; 1 when neither is positive.
float launcher_platform_scale(float display);

uint8_t* launcher_image_load_rgba(const char* path, int32_t* width, int32_t* height);
void launcher_image_free(uint8_t* rgba);
// A picture file's size from its header alone (nothing decoded).
bool launcher_image_info(const char* path, int32_t* width, int32_t* height);
LauncherTexture launcher_texture_load(LauncherTexture* out, const char* path);
LauncherTexture launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int32_t tolerance);
LauncherTexture launcher_texture_from_rgba(LauncherTexture* out, const uint8_t* rgba, int32_t width, int32_t height);
void launcher_texture_free(LauncherTexture* t);
// The mip levels below level 0 of a w x h picture (0 when neither side exceeds 64).
int32_t launcher_mip_levels(int32_t width, int32_t height);

int32_t launcher_input_poll(LauncherGamepadInfo* pads, int32_t capacity, int32_t read_gyro);
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
int32_t launcher_input_gamepad_at_rest(uint32_t id);
// The pad's six axes (all 0 for a pad that is not open).
void launcher_input_gamepad_axes(uint32_t id, int16_t axes[6]);
void launcher_input_shutdown();
// The rest rule alone: no button held, every axis within -7999..7999.
bool launcher_input_at_rest(uint32_t buttons, const int16_t axes[6]);
