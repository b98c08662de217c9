// The built-in overlay menu provider ("morvek-ui"): the standard in-game
// items over the menu host table, drawn with Dear ImGui over the GL present.
// It changes the game only through the table's posts and asks the host to
// hold the game while it is open.
#include "psx_overlay_menu.h"

#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "backends/imgui_impl_opengl3.h"
#include "psx_host_input.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_menu_host.h"
#include "psx_runtime_menu.h"
#include "psx_runtime_ui.h"
#include "psx_video_live.h"

namespace {

constexpr uint64_t bit(int n) { return uint64_t(1) << n; }
// Window mode, window scale, volume, resume, reset and quit; the slot items
// when save states are on.
constexpr uint64_t kAlways = bit(0) | bit(1) | bit(11) | bit(12) | bit(15) | bit(18);
constexpr uint64_t kStates = bit(21) | bit(13) | bit(14);
// The host table's quick-control rows.
constexpr int kRowScale = 1, kRowVolume = 2, kRowPortSwap = 3, kRowReinsert = 4, kRowRestartCold = 5, kRowPostAa = 9,
              kRowDithering = 14;
constexpr int kExitQuit = 0, kExitRelaunch = 2;

struct OverlayMenu {
    ImGuiContext* ctx = nullptr;
    const PsxMenuHost* host = nullptr;
    MorvekRuntimeUi* ui = nullptr;
    MorvekRuntimeUiItem extras[6] = {};
    int slot = 1, disc = 1;
    uint64_t last_ns = 0;
    uint32_t pad_held = 0;  // bit n: gamepad button n held
    float x = -1, y = -1;
    bool down = false, release_after_frame = false;  // a click within one frame still reaches ImGui
};
OverlayMenu s_ovl;
// The model is driven by host events on the emulation thread and drawn
// wherever the GL present runs (a present thread too); made once, by
// whichever thread comes first.
std::recursive_mutex& ovl_lock() {
    static std::recursive_mutex m;
    return m;
}
// Counted where the GL present draws, read by the debug server's thread.
std::atomic<uint64_t> s_ovl_frames{0};

bool key_is(const MorvekRuntimeUiItem* it, const char* key) { return it && it->key && !std::strcmp(it->key, key); }

// The items that read and post one quick-control row.
int row_of(const MorvekRuntimeUiItem* it) {
    if (key_is(it, "display.window_scale")) return kRowScale;
    if (key_is(it, "audio.volume")) return kRowVolume;
    if (key_is(it, "session.port_swap")) return kRowPortSwap;
    if (key_is(it, "session.dithering")) return kRowDithering;
    if (key_is(it, "session.post_aa")) return kRowPostAa;
    return 0;
}

int cb_enabled(void*, const MorvekRuntimeUiItem* it) {
    const PsxMenuHost* h = s_ovl.host;
    if (const int row = row_of(it)) return h->session_enabled(row);
    if (key_is(it, "system.state_slot") || key_is(it, "system.save_state") || key_is(it, "system.load_state"))
        return h->state_available();
    if (it->key && !std::strncmp(it->key, "media.", 6)) return h->disc_count() >= 2 && !h->netplay_active();
    if (key_is(it, "session.reinsert")) return h->session_enabled(kRowReinsert);
    if (key_is(it, "system.reset")) return h->session_enabled(kRowRestartCold);
    return 1;
}

int cb_get(void*, const MorvekRuntimeUiItem* it, int* out) {
    const PsxMenuHost* h = s_ovl.host;
    if (const int row = row_of(it)) return h->session_get(row, out);
    if (key_is(it, "display.fullscreen")) {
        PsxHostVideoSettings v{};
        h->video_get(&v);
        *out = v.fullscreen;
        return 1;
    }
    if (key_is(it, "system.state_slot")) *out = s_ovl.slot;
    else if (key_is(it, "media.disc")) *out = s_ovl.disc;
    else return 0;
    return 1;
}

int cb_set(void* u, const MorvekRuntimeUiItem* it, int value) {
    const PsxMenuHost* h = s_ovl.host;
    if (!cb_enabled(u, it)) return 0;
    if (const int row = row_of(it)) return h->session_set(row, value);
    if (key_is(it, "display.fullscreen")) {
        PsxHostVideoSettings v{};
        h->video_get(&v);
        v.fullscreen = value;
        return h->video_apply(&v) & kMenuHostVideoRefused ? 0 : 1;
    }
    if (key_is(it, "system.state_slot") && value >= 1 && value <= h->state_slot_count()) s_ovl.slot = value;
    else if (key_is(it, "media.disc") && value >= 1 && value <= h->disc_count()) s_ovl.disc = value;
    else return 0;
    return 1;
}

int cb_action(void*, const MorvekRuntimeUiItem* it) {
    const PsxMenuHost* h = s_ovl.host;
    MorvekRuntimeUi* ui = s_ovl.ui;
    if (key_is(it, "system.save_state") || key_is(it, "system.load_state")) {
        const bool save = key_is(it, "system.save_state");
        if (!(save ? h->state_save(s_ovl.slot - 1) : h->state_load(s_ovl.slot - 1))) {
            morvek_runtime_ui_set_status(ui, save ? "Saving is unavailable now." : "That slot is empty.");
            return 0;
        }
    } else if (key_is(it, "media.insert")) {
        if (h->disc_insert(s_ovl.disc) != 0) {
            morvek_runtime_ui_set_status(ui, "Disc changes are unavailable in this game mode.");
            return 0;
        }
    } else if (key_is(it, "session.reinsert")) {
        if (!h->session_set(kRowReinsert, 1)) {
            morvek_runtime_ui_set_status(ui, "Disc changes are unavailable in this game mode.");
            return 0;
        }
    } else if (key_is(it, "system.reset")) {
        // The program starts again into the game, loading no slot.
        h->session_set(kRowRestartCold, 1);
        h->request_exit(kExitRelaunch);
    } else if (key_is(it, "system.quit")) {
        h->request_exit(kExitQuit);  // the second press: the first asked for it
    }
    morvek_runtime_ui_close(ui);  // resume, and every request taken
    return 0;
}

// Built when first opened: the session's save states and disc roster are
// known by then.
MorvekRuntimeUi* build_menu() {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    size_t n = 0;
    MorvekRuntimeUiItem* x = s.extras;
    if (h->disc_count() >= 2) {
        x[n++] = {"media.disc",     "Disc", "Selected disc", "Choose a disc, then insert it.",
                  MORVEK_UI_NUMBER, 1,      h->disc_count(), 1,
                  nullptr,          0,      nullptr};
        x[n++] = {"media.insert",
                  "Disc",
                  "Insert disc and resume",
                  "Change the disc while the game keeps running.",
                  MORVEK_UI_ACTION,
                  0,
                  0,
                  0,
                  nullptr,
                  0,
                  nullptr};
    }
    if (h->session_enabled(kRowDithering)) x[n++] = psx_runtime_menu_quick_item(kRowDithering, "Graphics");
    if (h->session_enabled(kRowPostAa)) x[n++] = psx_runtime_menu_quick_item(kRowPostAa, "Graphics");
    x[n++] = psx_runtime_menu_quick_item(kRowPortSwap, "Controls");
    x[n++] = psx_runtime_menu_quick_item(kRowReinsert, "System");
    MorvekRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.subtitle = "Paused";
    d.base.get = cb_get;
    d.base.set = cb_set;
    d.base.action = cb_action;
    d.base.enabled = cb_enabled;
    d.base.theme_id = "psx";
    d.base.accept_hint = "Enter / Cross";
    d.base.back_hint = "Esc / Circle";
    d.flags = kAlways | (h->state_available() ? kStates : 0);
    d.window_scale_max = 4;
    d.state_slots = h->state_slot_count();
    d.extra_items = s.extras;
    d.extra_count = n;
    return morvek_runtime_ui_create_standard(&d);
}

int provider_attach(void*, void*, const PsxMenuHost* host) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    if (s.ctx || !host || host->version != 2) return s.ctx ? 1 : 0;
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    IMGUI_CHECKVERSION();
    s.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui::DestroyContext(s.ctx);
        ImGui::SetCurrentContext(caller);
        s = {};
        return 0;
    }
    ImGui::SetCurrentContext(caller);
    s.host = host;
    host->set_paused(1);  // hold the game while the menu shows
    return 1;
}

void provider_detach(void*) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    morvek_runtime_ui_destroy(s.ui);
    if (s.ctx) {
        ImGuiContext* const caller = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(s.ctx);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(s.ctx);
        ImGui::SetCurrentContext(caller == s.ctx ? nullptr : caller);
    }
    s = {};
    s_ovl_frames.store(0);
}

int provider_is_open(void*) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    return s_ovl.ui && morvek_runtime_ui_is_open(s_ovl.ui) ? 1 : 0;
}

void provider_set_open(void*, int open) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    if (!s.host) return;
    if (!open) {
        morvek_runtime_ui_close(s.ui);
        return;
    }
    if (!s.ui) s.ui = build_menu();
    if (!s.ui || morvek_runtime_ui_is_open(s.ui)) return;
    morvek_runtime_ui_open(s.ui);
    morvek_runtime_ui_set_status(s.ui, nullptr);
    s.disc = s.host->disc_mounted() >= 1 ? s.host->disc_mounted() : 1;
}

void pointer(const PsxHostEvent& ev) {
    OverlayMenu& s = s_ovl;
    s.x = float(ev.x);
    s.y = float(ev.y);
    if (ev.button != 1) return;
    if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN) {
        s.down = true;
        s.release_after_frame = false;
    } else if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP && s.down) {
        s.release_after_frame = true;
    }
}

// The menu's navigation action for a key or a gamepad button; -1 none.
int action_of(const PsxHostEvent& ev) {
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN) {
        switch (ev.button) {
            case 11: return MORVEK_UI_UP;  // D-pad
            case 12: return MORVEK_UI_DOWN;
            case 13: return MORVEK_UI_DECREASE;
            case 14: return MORVEK_UI_INCREASE;
            case 0: return MORVEK_UI_ACCEPT;  // Cross
            case 1: return MORVEK_UI_BACK;  // Circle
            default: return -1;
        }
    }
    switch (ev.scancode) {
        case 82: return MORVEK_UI_UP;
        case 81: return MORVEK_UI_DOWN;
        case 80: return MORVEK_UI_DECREASE;
        case 79: return MORVEK_UI_INCREASE;
        case 40:
        case 44:
        case 88: return MORVEK_UI_ACCEPT;  // Return, Space, keypad Enter
        case 41:
        case 42: return MORVEK_UI_BACK;  // Escape, Backspace
        default: return -1;
    }
}

// Back and the left stick's button held together, once per chord.
constexpr uint32_t kPadChord = (1u << 4) | (1u << 7);

// F10, Ctrl+L or the pad chord toggles the menu; while it is open it takes
// the keys, the gamepad's buttons and axes, typed text and the mouse.
int provider_event(void* u, const PsxHostEvent* e) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    const PsxHostEvent& ev = *e;
    OverlayMenu& s = s_ovl;
    const bool key = ev.type == PSX_HOST_EVENT_KEY_DOWN || ev.type == PSX_HOST_EVENT_KEY_UP;
    const int open = provider_is_open(u);
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN && ev.button >= 0 && ev.button < 32) {
        const uint32_t before = s.pad_held;
        s.pad_held |= 1u << ev.button;
        if ((s.pad_held & kPadChord) == kPadChord && (before & kPadChord) != kPadChord) {
            provider_set_open(u, !open);
            return 1;
        }
    } else if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_UP && ev.button >= 0 && ev.button < 32) {
        s.pad_held &= ~(1u << ev.button);
        return open;
    }
    const bool toggle = ev.type == PSX_HOST_EVENT_KEY_DOWN && !ev.repeat && ev.on_game_window &&
                        (ev.scancode == 67 || (ev.scancode == 15 && (ev.mods & 0x00C0)));
    if (toggle) {
        provider_set_open(u, !open);
        return 1;
    }
    if (!open) return 0;
    if (ev.type == PSX_HOST_EVENT_MOUSE_MOTION || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN ||
        ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP) {
        if (ev.on_game_window) pointer(ev);  // ImGui resolves it as it draws
        return 1;
    }
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION || ev.type == PSX_HOST_EVENT_TEXT_INPUT ||
        ev.type == PSX_HOST_EVENT_MOUSE_WHEEL)
        return 1;
    const int action = ev.type == PSX_HOST_EVENT_KEY_UP ? -1 : action_of(ev);
    if (action >= 0) morvek_runtime_ui_handle_input(s.ui, unsigned(action), 1, ev.repeat ? 1 : 0);
    return key || action >= 0 || ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN ? 1 : 0;
}

int provider_draw(void* u, int w, int h) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    MorvekRuntimeUi* ui = s.ui;
    if (!s.ctx || !ui || w <= 0 || h <= 0 || (!provider_is_open(u) && !morvek_runtime_ui_toast_visible(ui))) return 0;
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s.ctx);
    ImGuiIO& io = ImGui::GetIO();
    const uint64_t now = psx_host_ticks_ns();
    io.DeltaTime = s.last_ns && now > s.last_ns ? float(double(now - s.last_ns) / 1e9) : 1.0f / 60.0f;
    s.last_ns = now;
    int ww = 0, wh = 0;
    // Mouse positions come in window units; the drawable may be larger.
    const float sx = host_window_size(psx_host_video_window(), &ww, &wh) && ww > 0 ? float(w) / float(ww) : 1.0f;
    const float sy = wh > 0 ? float(h) / float(wh) : 1.0f;
    io.DisplaySize = ImVec2(float(w), float(h));
    io.MousePos = s.x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(s.x * sx, s.y * sy);
    io.MouseDown[0] = s.down;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    morvek_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
    if (s.release_after_frame) s.down = s.release_after_frame = false;
    s_ovl_frames.fetch_add(1);
    return 1;
}

const PsxMenuProvider kProvider = {.version = 2,
                                   .name = "morvek-ui",
                                   .user_data = nullptr,
                                   .attach = provider_attach,
                                   .event = provider_event,
                                   .is_open = provider_is_open,
                                   .set_open = provider_set_open,
                                   .draw = provider_draw,
                                   .detach = provider_detach};

}  // namespace

const PsxMenuProvider* overlay_menu_provider() { return &kProvider; }

uint64_t overlay_menu_frames() { return s_ovl_frames.load(); }

int overlay_menu_shows() {
    const MorvekRuntimeUi* ui = s_ovl.ui;
    return s_ovl.ctx && ui && (morvek_runtime_ui_is_open(ui) || morvek_runtime_ui_toast_visible(ui)) ? 1 : 0;
}
