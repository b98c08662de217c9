// The built-in menu in a session: its host record, its pause loop's work and
// the debug server's menu table.
#include <cstdio>
#include <string>
#include <vector>

#include "gl_post.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "input/host_hotkeys.h"
#include "psx_capture.h"
#include "psx_cdrom.h"
#include "psx_debug_server.h"
#include "psx_frame_present.h"
#include "psx_host_audio.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_host_pause.h"
#include "psx_host_present.h"
#include "psx_host_video.h"
#include "psx_menu_host.h"
#include "psx_overlay_attach.h"
#include "psx_overlay_menu.h"
#include "psx_runtime_menu.h"
#include "psx_sio.h"
#include "psx_video_live.h"

namespace {

struct MenuSession {
    uint32_t shown_revision = 0;  // the look last presented or written
    bool shown = false;
    bool holding = false;  // the menu's pause loop holds the guest
    std::vector<uint32_t> composed;
};
MenuSession s_ms;

int window_mode() {
    void* w = psx_host_video_window();
    return w ? psx_window_fullscreen_kind(w) : 0;
}

// The scale a window of this width stands for (320 pixels a step).
int window_scale() {
    int w = 0, h = 0;
    if (!host_window_size(psx_host_video_window(), &w, &h) || w <= 0) return 1;
    const int s = (w + 160) / 320;
    return s < 1 ? 1 : s > 4 ? 4 : s;
}

int setting_get(void*, int id, int* out) {
    if (!out) return 0;
    switch (id) {
        case 0: *out = window_mode(); return 1;
        case 1: *out = window_scale(); return 1;
        case 2: *out = host_volume_get(); return 1;
        default: return 0;
    }
}

int setting_set(void*, int id, int value) {
    void* window = psx_host_video_window();
    if (id == 0 && window && value >= 0 && value <= 2) {
        // Through the live video settings, so the choice lands in settings.toml.
        PsxHostVideoSettings req = psx_video_current();
        req.fullscreen = value;
        psx_video_apply_live(&req);
        return psx_window_fullscreen_kind(window) == value ? 1 : 0;
    }
    if (id == 1 && window && window_mode() == 0 && value >= 1 && value <= 4)
        return psx_video_window_size(320 * value, 240 * value) ? 1 : 0;
    if (id == 2 && value >= 0 && value <= 100) {
        host_volume_set(value);
        return 1;
    }
    return 0;
}

int setting_enabled(void*, int id) { return id == 1 && window_mode() != 0 ? 0 : 1; }

// While the program's own overlay menu stands in for the runtime menu (a
// title of two or more discs under OpenGL), the debug port drives it.
bool builtin_overlay() { return morvek_overlay_attached() && g_menu_host.builtin_provider; }

int dbg_open() {
    if (!builtin_overlay()) return psx_runtime_menu_open();
    morvek_overlay_set_open(1);
    return morvek_overlay_is_open();
}
void dbg_close() {
    if (builtin_overlay()) morvek_overlay_set_open(0);
    else psx_runtime_menu_close();
}
void dbg_input(int button) {
    if (button < 0) return;
    if (builtin_overlay()) morvek_ui_psx_menu_input(button);
    else psx_runtime_menu_input(unsigned(button), 0);
}
int dbg_is_open() { return builtin_overlay() ? morvek_overlay_is_open() : psx_runtime_menu_is_open(); }

int host_json(char* out, size_t size) {
    menu_host_refresh();  // asked on the emulation thread
    PsxHostVideoSettings v{};
    g_menu_host.video_get(&v);
    // The software rasteriser draws at its own scale whatever was asked: report that.
    const int32_t ir_in_effect = gr_backend_is_software() ? -100 - gr_scale() : v.internal_resolution;
    const int n =
        std::snprintf(out, size,
                      "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                      "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
                      "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
                      "\"disc_mounted\":%d,\"volume\":%d,\"state_available\":%d,\"state_pending\":%d,"
                      "\"pause_reason\":\"%s\",\"registered\":\"%s\"",
                      // The overlay's menu, else the runtime menu; the overlay takes the
                      // host's input while it is open.
                      morvek_overlay_name(), morvek_overlay_attached(), int(g_menu_host.builtin_provider),
                      psx_runtime_menu_is_open() || morvek_overlay_is_open() ? 1 : 0,
                      (s_ms.holding && psx_runtime_menu_is_open()) || morvek_overlay_pause_held() ? 1 : 0,
                      psx_host_pause_depth(), psx_host_ui_capture_active(), g_menu_host.netplay_active(), ir_in_effect,
                      v.fullscreen, v.render_thread, v.frame_generation, g_menu_host.disc_count(),
                      g_menu_host.disc_mounted(), host_volume_get(), g_menu_host.state_available(),
                      menu_host_pending_state(), psx_host_pause_reason() ? psx_host_pause_reason() : "",
                      psx_menu_provider() && psx_menu_provider()->name ? psx_menu_provider()->name : "");
    if (n <= 0 || size_t(n) >= size) return 0;
    // The quick controls: which rows can be used now, and the scale row's value.
    std::string rows;
    for (int row = 1; row <= 14; ++row) rows += g_menu_host.session_enabled(row) ? '1' : '0';
    int scale = 0;
    if (!g_menu_host.session_get(1, &scale)) scale = 0;
    // The look rows' values (6..12), -1 where a row has none.
    std::string look;
    for (int row = 6; row <= 12; ++row) {
        int v = -1;
        if (!g_menu_host.session_get(row, &v)) v = -1;
        look += (row > 6 ? "," : "") + std::to_string(v);
    }
    char status[64];  // the provider's own texts: no quotes or escapes
    overlay_menu_status(status, sizeof status);
    const int m = std::snprintf(
        out + n, size - size_t(n),
        ",\"session_rows\":\"%s\",\"session_scale\":%d,\"ports_swapped\":%d,\"post_aa\":%d,\"overlay_frames\":%llu,"
        "\"overlay_status\":\"%s\",\"session_look\":[%s]",
        rows.c_str(), scale, sio_get_pads_swapped(), gl_renderer_post_aa(),
        static_cast<unsigned long long>(overlay_menu_frames()), status, look.c_str());
    return m > 0 && size_t(m) < size - size_t(n) ? 1 : 0;
}

// The held picture with the menu over it, once per change of its look: on
// the window, and in a headless capture as the held frame's file.
void show_menu(int headless) {
    if (s_ms.shown && s_ms.shown_revision == psx_runtime_menu_revision()) return;
    int w = 0, h = 0;
    const uint32_t* picture = present_stage_pixels(&w, &h);
    s_ms.composed.resize(size_t(640) * 480);
    if (!psx_runtime_menu_compose(picture, w, h, s_ms.composed.data())) return;
    s_ms.shown = true;
    s_ms.shown_revision = psx_runtime_menu_revision();
    if (headless) {
        if (psx_capture_active()) psx_capture_write_held(s_ms.composed.data(), 640, 480);
    } else if (host_present_attached()) {
        host_present_draw(s_ms.composed.data(), 640, 480, 1);
    }
}

}  // namespace

const PsxRuntimeMenuHost kRuntimeMenuHost = {
    .user = nullptr, .get = setting_get, .set = setting_set, .enabled = setting_enabled};

void runtime_menu_session_start(int save_states) {
    menu_host_reset();
    menu_host_service();
    psx_runtime_menu_set_host(&kRuntimeMenuHost);
    psx_runtime_menu_set_save_states(save_states);
    psx_runtime_menu_init();
    s_ms = {};
    static const DebugMenuOps kOps = {.open = dbg_open,
                                      .close = dbg_close,
                                      .select = psx_runtime_menu_select_disc,
                                      .insert = psx_runtime_menu_insert,
                                      .input = dbg_input,
                                      .is_open = dbg_is_open,
                                      .selected = psx_runtime_menu_selected_disc,
                                      .host_json = host_json};
    debug_server_attach_menu(&kOps);
}

void runtime_menu_session_end() {
    debug_server_attach_menu(nullptr);
    psx_runtime_menu_shutdown();
    psx_runtime_menu_set_fallback_enabled(1);
    s_ms = {};
}

int runtime_menu_loop_open() {
    const int open = psx_runtime_menu_is_open();
    if (!open) s_ms.holding = false;
    return open;
}

namespace {

// A mouse event's point on the 640x480 overlay, which covers the software
// present's logical area, or the whole window under OpenGL.
bool overlay_point(const PsxHostEvent& ev, int* x, int* y) {
    int w = 0, h = 0;
    if (!host_present_logical_size(&w, &h) && !host_window_size(psx_host_video_window(), &w, &h)) return false;
    if (w <= 0 || h <= 0) return false;
    *x = int(int64_t(ev.x) * 640 / w);
    *y = int(int64_t(ev.y) * 480 / h);
    return true;
}

// The left button presses and releases, the pointer's rest selects.
bool menu_mouse_event(const PsxHostEvent& ev) {
    int x = 0, y = 0;
    if (!ev.on_game_window || !overlay_point(ev, &x, &y)) return true;
    if (ev.type == PSX_HOST_EVENT_MOUSE_MOTION) psx_runtime_menu_hover(x, y);
    else if (ev.button == 1) psx_runtime_menu_pointer(x, y, ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN ? 1 : 0);
    return true;
}

}  // namespace

// Keys while the menu holds the game: arrows move and change, Enter
// accepts, Escape goes back, the menu key closes; the mouse points and
// clicks.
bool runtime_menu_loop_event(const PsxHostEvent& ev) {
    if (ev.type == PSX_HOST_EVENT_MOUSE_MOTION || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN ||
        ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP) {
        return menu_mouse_event(ev);
    }
    if (ev.type != PSX_HOST_EVENT_KEY_DOWN) return false;
    int action = -1;
    switch (ev.scancode) {
        case 82: action = 2; break;  // Up
        case 81: action = 3; break;  // Down
        case 80: action = 4; break;  // Left
        case 79: action = 5; break;  // Right
        case 40:
        case 88: action = 6; break;  // Return, keypad Enter
        case 41: action = 1; break;  // Escape
        case 67: action = 0; break;  // F10
        case 15:  // Ctrl+L, the other menu key
            if (!(ev.mods & 0x00C0)) return false;
            action = 0;
            break;
        default: return false;
    }
    psx_runtime_menu_input(unsigned(action), ev.repeat ? 1 : 0);
    return true;
}

void runtime_menu_loop_iterate(uint64_t) {
    s_ms.holding = true;
    game_menu_pad_poll();
    menu_host_service();
    // An OpenGL window draws the menu's image over the held frame as it
    // presents (the overlay table); the software window and a headless
    // capture get the composed picture.
    if (gl_renderer_presents_to_window()) present_stage_show_held();
    else show_menu(host_present_attached() ? 0 : 1);
}

int runtime_menu_window_shows() { return host_present_attached() || gl_renderer_presents_to_window() ? 1 : 0; }
