// The launcher's window and metrics, pictures and textures, and pad polling.
#include "launcher_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_gl.h"
#include "launcher_shell.h"
#include "morvek_launcher_game.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"
#include "psx_host_open.h"
#include "psx_host_options.h"

#include "psx_host_image.h"

namespace {

struct PlatformState {
    bool hidden_window = false;
    bool quit_sdl = true;
    LauncherGl gl{};
    bool gl_loaded = false;
};
PlatformState s_platform;

constexpr int kPadSlots = 8;

struct PadSlot {
    int32_t id = -1;
    PsxHostGamepad* pad = nullptr;
    bool gyro_on = false;
};
PadSlot s_open[kPadSlots];

template <typename F>
void load(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(psx_host_lwin_gl_proc(name));
}

void load_gl() {
    LauncherGl& g = s_platform.gl;
    load(g.GenTextures, "glGenTextures");
    load(g.DeleteTextures, "glDeleteTextures");
    load(g.BindTexture, "glBindTexture");
    load(g.TexParameteri, "glTexParameteri");
    load(g.TexImage2D, "glTexImage2D");
    load(g.PixelStorei, "glPixelStorei");
    load(g.GetIntegerv, "glGetIntegerv");
    load(g.ReadPixels, "glReadPixels");
    load(g.Viewport, "glViewport");
    load(g.ClearColor, "glClearColor");
    load(g.Clear, "glClear");
    load(g.Finish, "glFinish");
    load(g.Disable, "glDisable");
    s_platform.gl_loaded = g.GenTextures && g.TexImage2D && g.ReadPixels && g.Viewport && g.Clear;
}

bool parse_size(const char* text, int* w, int* h) {
    if (!text) return false;
    int a = 0, b = 0;
    if (std::sscanf(text, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
    *w = a, *h = b;
    return true;
}

bool forced_usable(int* w, int* h) { return parse_size(psx_host_option("LQV_FORCE_USABLE_BOUNDS"), w, h); }

void quit_host() { psx_host_lwin_quit(s_platform.quit_sdl); }

// Each new level averages 2x2 blocks, colour weighted by alpha.
std::vector<uint8_t> half(const uint8_t* src, int w, int h, int* nw, int* nh) {
    *nw = std::max(1, w / 2), *nh = std::max(1, h / 2);
    std::vector<uint8_t> out(size_t(*nw) * size_t(*nh) * 4);
    for (int y = 0; y < *nh; ++y)
        for (int x = 0; x < *nw; ++x) {
            uint32_t sum[3] = {}, alpha = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = std::min(x * 2 + dx, w - 1), sy = std::min(y * 2 + dy, h - 1);
                    const uint8_t* p = src + (size_t(sy) * size_t(w) + size_t(sx)) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += uint32_t(p[c]) * p[3];
                    alpha += p[3];
                }
            uint8_t* q = &out[(size_t(y) * size_t(*nw) + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) q[c] = alpha ? uint8_t(sum[c] / alpha) : 0;
            q[3] = uint8_t(alpha / 4);
        }
    return out;
}

void upload_rgba_mipmapped(const uint8_t* data, int w, int h) {
    const LauncherGl& g = s_platform.gl;
    g.TexImage2D(LGL_TEXTURE_2D, 0, int(LGL_RGBA), w, h, 0, LGL_RGBA, LGL_UNSIGNED_BYTE, data);
    if (w <= 64 && h <= 64) {
        g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MIN_FILTER, int(LGL_LINEAR));
        g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MAX_LEVEL, 0);
        return;
    }
    std::vector<uint8_t> level(data, data + size_t(w) * size_t(h) * 4);
    int lw = w, lh = h, levels = 0;
    const int wanted = launcher_mip_levels(w, h);
    while (levels < wanted) {
        int nw, nh;
        level = half(level.data(), lw, lh, &nw, &nh);
        lw = nw, lh = nh;
        ++levels;
        g.TexImage2D(LGL_TEXTURE_2D, levels, int(LGL_RGBA), lw, lh, 0, LGL_RGBA, LGL_UNSIGNED_BYTE, level.data());
    }
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MAX_LEVEL, levels);
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MIN_FILTER, int(LGL_LINEAR_MIPMAP_LINEAR));
}

LauncherTexture make_texture(const uint8_t* rgba, int w, int h) {
    LauncherTexture t{0, 0, 0};
    if (!s_platform.gl_loaded || !rgba || w <= 0 || h <= 0) return t;
    const LauncherGl& g = s_platform.gl;
    g.GenTextures(1, &t.id);
    g.BindTexture(LGL_TEXTURE_2D, t.id);
    g.PixelStorei(LGL_UNPACK_ALIGNMENT, 1);
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MAG_FILTER, int(LGL_LINEAR));
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_MIN_FILTER, int(LGL_LINEAR));
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_WRAP_S, int(LGL_CLAMP_TO_EDGE));
    g.TexParameteri(LGL_TEXTURE_2D, LGL_TEXTURE_WRAP_T, int(LGL_CLAMP_TO_EDGE));
    upload_rgba_mipmapped(rgba, w, h);
    g.BindTexture(LGL_TEXTURE_2D, 0);
    t.width = w, t.height = h;
    return t;
}

// Pictures stb_image reads (PNG, JPEG, TGA) of at most 64 MiB and 16,777,216
// pixels; a texture's sides are bounded by the GL limit as well.
constexpr const char* kPicture = "launcher picture";
constexpr uint64_t kPictureMaxPixels = 16777216;
constexpr HostImageLimits picture_limits(int max_side) {
    return {HOST_IMAGE_PNG | HOST_IMAGE_JPEG | HOST_IMAGE_TGA, 64u << 20, max_side, kPictureMaxPixels};
}

LauncherTexture load_impl(LauncherTexture* out, const char* path, int tolerance) {
    LauncherTexture t{0, 0, 0};
    int max_size = 0;
    if (s_platform.gl_loaded) s_platform.gl.GetIntegerv(LGL_MAX_TEXTURE_SIZE, &max_size);
    HostImage image;
    if (path && *path && max_size > 0 && host_image_load(path, kPicture, picture_limits(max_size), &image)) {
        uint8_t* rgba = image.rgba.data();
        if (tolerance >= 0) {
            const uint8_t key[3] = {rgba[0], rgba[1], rgba[2]};
            for (size_t i = 0; i < size_t(image.width) * size_t(image.height); ++i) {
                uint8_t* p = rgba + i * 4;
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(key[c])));
                if (d <= tolerance) p[3] = 0;
            }
        }
        t = make_texture(rgba, image.width, image.height);
    }
    if (out) *out = t;
    return t;
}

}  // namespace

const LauncherGl* launcher_gl() { return s_platform.gl_loaded ? &s_platform.gl : nullptr; }

void launcher_platform_set_hidden_window(int32_t hidden) { s_platform.hidden_window = hidden != 0; }
void launcher_platform_set_quit_sdl(int32_t quit) { s_platform.quit_sdl = quit != 0; }

bool launcher_platform_first_fit(int32_t w, int32_t h, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                                 int32_t* out_h) {
    const int aw = usable_w - 64, ah = usable_h - 64;
    if (w <= 0 || h <= 0 || aw <= 0 || ah <= 0 || (w <= aw && h <= ah)) return false;
    const double s = std::min(double(aw) / w, double(ah) / h);
    if (s >= 1) return false;
    const int nw = int(w * s), nh = int(h * s);
    int fw = nw < 820 && aw >= 820 ? 820 : std::min(nw, aw);
    int fh = nh < 600 && ah >= 600 ? 600 : std::min(nh, ah);
    *out_w = fw ? fw : w;
    *out_h = fh ? fh : h;
    return true;
}

float launcher_platform_scale(float display) {
    float s = display > 0 ? display : 1.0f;
    const char* forced = psx_host_option("LQV_FORCE_SCALE");
    if (forced && *forced) {
        const double v = std::atof(forced);
        if (v > 1 && v <= 4) s = float(v);
    }
    return s;
}

int32_t launcher_platform_open(LauncherPlatform* p, const char* title, int32_t w, int32_t h) {
    if (!p) return 0;
    *p = LauncherPlatform{};
    launcher_boot_timing_mark("mui:platform_open:begin");
    std::string error;
    if (!psx_host_lwin_init(&error)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", error.c_str());
        return 0;
    }
    const PsxHostSdlVersion v = psx_host_lwin_version();
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch,
                 v.revision ? v.revision : "");
    const bool hidden = s_platform.hidden_window || launcher_window_hidden() ||
                        (psx_host_option("LQV_SCRIPT") && psx_host_option("LQV_TEST_HIDDEN"));
    int width = w, height = h;
    if (w > 0 && h > 0) {
        int ux = 0, uy = 0, uw = 0, uh = 0;
        if (forced_usable(&uw, &uh) || psx_host_lwin_primary_usable_bounds(&ux, &uy, &uw, &uh))
            launcher_platform_first_fit(w, h, uw, uh, &width, &height);
    }
    p->window = psx_host_lwin_open(title ? title : "Launcher", width, height, hidden, &error);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] %s\n", error.c_str());
        quit_host();
        return 0;
    }
    load_gl();
    launcher_platform_refresh_metrics(p);
    if (!hidden && w > 0 && h > 0) {
        const float r = p->pixel_ratio > 0 ? p->pixel_ratio : 1.0f;
        int tw = int(w * r), th = int(h * r);
        int ux = 0, uy = 0, uw = 0, uh = 0;
        const bool usable =
            forced_usable(&uw, &uh) || psx_host_lwin_display_usable_bounds(p->window, &ux, &uy, &uw, &uh);
        if (!usable) {
            if (r != 1.0f) {
                psx_host_lwin_set_size(p->window, tw, th);
                psx_host_lwin_center(p->window);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            psx_host_lwin_borders(p->window, &top, &left, &bottom, &right);
            const int m = 2 * int(r * 16);
            const int room_w = uw - left - right - m, room_h = uh - top - bottom - m;
            if (room_w > 0 && tw > room_w) tw = room_w;
            if (room_h > 0 && th > room_h) th = room_h;
            psx_host_lwin_set_size(p->window, tw, th);
            const int x = ux + left + std::max(0, (uw - left - right - tw) / 2);
            const int y = uy + top + std::max(0, (uh - top - bottom - th) / 2);
            psx_host_lwin_set_position(p->window, x, y);
        }
        launcher_platform_refresh_metrics(p);
    }
    launcher_boot_timing_mark("mui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int ww = 0, wh = 0;
    psx_host_lwin_size(p->window, &ww, &wh);
    psx_host_lwin_pixel_size(p->window, &p->pixel_width, &p->pixel_height);
    const float s = launcher_platform_scale(psx_host_lwin_display_scale(p->window));
    p->ui_scale = s;
    p->pixel_ratio = 1.0f;
    p->logical_width = ww, p->logical_height = wh;
    if (ww > 0 && s > 1 && ww == p->pixel_width) {
        p->logical_width = int(p->pixel_width / s);
        p->logical_height = int(p->pixel_height / s);
    }
    if (p->logical_width > 0) p->pixel_ratio = float(ww) / float(p->logical_width);
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (!p || !p->window || !path || !*path) return;
    int32_t w = 0, h = 0;
    uint8_t* rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return;
    psx_host_lwin_set_icon_rgba(p->window, rgba, w, h);
    launcher_image_free(rgba);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) psx_host_lwin_swap(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (!p || !p->window) return;
    psx_host_lwin_close(p->window);
    p->window = nullptr;
    s_platform.gl_loaded = false;
    quit_host();
}

uint8_t* launcher_image_load_rgba(const char* path, int32_t* width, int32_t* height) {
    HostImage image;
    if (!path || !host_image_load(path, kPicture, picture_limits(16384), &image)) return nullptr;
    auto* rgba = static_cast<uint8_t*>(std::malloc(image.rgba.size()));
    if (!rgba) return nullptr;
    std::memcpy(rgba, image.rgba.data(), image.rgba.size());
    if (width) *width = image.width;
    if (height) *height = image.height;
    return rgba;
}

void launcher_image_free(uint8_t* rgba) { std::free(rgba); }

bool launcher_image_info(const char* path, int32_t* width, int32_t* height) {
    HostImageHeader header;
    if (!path || !host_image_probe_file(path, kPicture, picture_limits(16384), &header)) return false;
    const int w = header.width, h = header.height;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

LauncherTexture launcher_texture_load(LauncherTexture* out, const char* path) { return load_impl(out, path, -1); }

LauncherTexture launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int32_t tolerance) {
    return load_impl(out, path, tolerance < 0 ? 0 : tolerance);
}

LauncherTexture launcher_texture_from_rgba(LauncherTexture* out, const uint8_t* rgba, int32_t width, int32_t height) {
    const LauncherTexture t = make_texture(rgba, width, height);
    if (out) *out = t;
    return t;
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t) return;
    if (t->id && s_platform.gl_loaded) s_platform.gl.DeleteTextures(1, &t->id);
    *t = LauncherTexture{0, 0, 0};
}

int32_t launcher_mip_levels(int32_t w, int32_t h) {
    if (w <= 64 && h <= 64) return 0;
    int levels = 0;
    while (w > 1 || h > 1) w = std::max(1, w / 2), h = std::max(1, h / 2), ++levels;
    return levels;
}

bool launcher_input_at_rest(uint32_t buttons, const int16_t axes[6]) {
    if (buttons & ((1u << 26) - 1)) return false;
    for (int a = 0; a < 6; ++a)
        if (axes[a] < -7999 || axes[a] > 7999) return false;
    return true;
}

int32_t launcher_input_poll(LauncherGamepadInfo* pads, int32_t capacity, int32_t read_gyro) {
    if (!pads || capacity < 1) return 0;
    capacity = std::min(capacity, int32_t(kPadSlots));
    for (int i = 0; i < capacity; ++i) pads[i] = LauncherGamepadInfo{};
    psx_host_input_pump();
    int32_t ids[32];
    const int listed = psx_host_joysticks(ids, 32);
    int count = 0;
    for (int i = 0; i < listed && count < capacity; ++i) {
        if (!psx_host_is_gamepad(ids[i])) continue;
        LauncherGamepadInfo& info = pads[count++];
        info.id = uint32_t(ids[i]);
        PadSlot* slot = nullptr;
        for (PadSlot& s : s_open)
            if (s.pad && s.id == ids[i]) slot = &s;
        if (!slot)
            for (PadSlot& s : s_open)
                if (!s.pad) {
                    slot = &s;
                    s.id = ids[i];
                    s.pad = psx_host_gamepad_open(ids[i]);
                    if (s.pad) {
                        char guid[PSX_HOST_GUID_TEXT] = {};
                        const bool has_guid = psx_host_gamepad_guid(s.pad, guid);
                        const char* name = psx_host_gamepad_name(s.pad);
                        std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                     unsigned(ids[i]), name ? name : "Gamepad", has_guid ? guid : "unknown",
                                     psx_host_gamepad_mapping(s.pad).c_str());
                    }
                    break;
                }
        PsxHostGamepad* pad = slot ? slot->pad : nullptr;
        const char* name = pad ? psx_host_gamepad_name(pad) : nullptr;
        std::snprintf(info.name, sizeof info.name, "%s", name && *name ? name : "Gamepad");
        char guid[PSX_HOST_GUID_TEXT] = {};
        if (psx_host_joystick_guid(ids[i], guid)) std::snprintf(info.guid, sizeof info.guid, "%s", guid);
        if (!pad) continue;
        if (read_gyro) {
            if (!slot->gyro_on && psx_host_gamepad_has_gyro(pad)) slot->gyro_on = psx_host_gamepad_set_gyro(pad, true);
            float g[3];
            if (slot->gyro_on && psx_host_gamepad_gyro(pad, g)) info.gyro_valid = 1, info.gyro = g[2];
        } else if (slot->gyro_on) {
            psx_host_gamepad_set_gyro(pad, false);
            slot->gyro_on = false;
        }
    }
    for (PadSlot& s : s_open) {
        if (!s.pad) continue;
        bool listed_now = false;
        for (int i = 0; i < count; ++i) listed_now = listed_now || pads[i].id == uint32_t(s.id);
        if (listed_now) continue;
        if (s.gyro_on) psx_host_gamepad_set_gyro(s.pad, false);
        psx_host_gamepad_close(s.pad);
        s = PadSlot{};
    }
    return count;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    for (const PadSlot& s : s_open)
        if (s.pad && uint32_t(s.id) == id) {
            uint32_t mask = 0;
            for (int b = 0; b < PSX_HOST_PAD_BUTTONS; ++b)
                if (psx_host_gamepad_button(s.pad, b)) mask |= 1u << b;
            return mask;
        }
    return 0;
}

int32_t launcher_input_gamepad_at_rest(uint32_t id) {
    for (const PadSlot& s : s_open)
        if (s.pad && uint32_t(s.id) == id) {
            int16_t axes[6];
            for (int a = 0; a < 6; ++a) axes[a] = psx_host_gamepad_axis(s.pad, a);
            return launcher_input_at_rest(launcher_input_gamepad_button_mask(id), axes) ? 1 : 0;
        }
    return 1;
}

void launcher_input_gamepad_axes(uint32_t id, int16_t axes[6]) {
    for (int a = 0; a < 6; ++a) axes[a] = 0;
    for (const PadSlot& s : s_open)
        if (s.pad && uint32_t(s.id) == id)
            for (int a = 0; a < 6; ++a) axes[a] = psx_host_gamepad_axis(s.pad, a);
}

void launcher_input_shutdown() {
    for (PadSlot& s : s_open) {
        if (!s.pad) continue;
        if (s.gyro_on) psx_host_gamepad_set_gyro(s.pad, false);
        psx_host_gamepad_close(s.pad);
        s = PadSlot{};
    }
}
