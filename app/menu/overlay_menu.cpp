// The built-in in-game menu provider ("morvek-ui"): video, disc, input and
// session items over the menu host table, drawn with Dear ImGui over the GL
// present in a context of its own. It changes the game only through the
// table and asks the host to hold the game while it is open.
#include "psx_overlay_menu.h"

#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "backends/imgui_impl_opengl3.h"
#include "overlay_menu_gl.h"
#include "morvek_launcher.h"
#include "psx_host_input.h"
#include "psx_host_present.h"
#include "psx_host_time.h"
#include "psx_host_video.h"
#include "psx_menu_host.h"
#include "psx_runtime_ui.h"
#include "psx_video_live.h"

namespace {

// The 1 is widened to 64 bits before the shift, so flags above bit 31 stay defined; n must lie in
// 0 to 63. For example, bit(20) is 0x100000.
constexpr uint64_t bit(int n) { return uint64_t(1) << n; }
// Fullscreen, resume, pause in menu, return to launcher, quit; the window
// scale and volume too when the host has its settings.
constexpr uint64_t kOverlayStandardFlags = bit(0) | bit(12) | bit(20) | bit(17) | bit(18);
// Added to the flags at attach only when host_settings() holds, because the rows they bring are
// read and written through the host's session functions.
constexpr uint64_t kHostSettings = bit(1) | bit(11);
constexpr int kOverlayExitQuit = 0, kOverlayExitLauncher = 1, kOverlayExitQuickRestart = 2;
// These ids must stay equal to those setting_of() gives for "system.restart_game" and
// "media.reinsert", since the actions pass them straight to session_set.
constexpr int kSettingRestart = 5, kSettingReinsert = 4;
// Sits above the low three bits that apply_video() rewrites, so a later video change cannot drop a
// restart that a host setting asked for.
constexpr int kRestartAsked = 1 << 16;  // a host setting wants a quick restart
constexpr const char* kQuickRestart = "Applies with a quick restart when you close the menu";
constexpr const char* kDiscUnavailable = "Disc changes are unavailable in this game mode.";

const char* const kRendererNames[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsyncNames[] = {"Off", "On", "Adaptive", "VRR"};
// Runs parallel to kVsyncNames: picking the third name, "Adaptive", stores -1 and not the index 2.
// Reorder both arrays together.
const int kVsyncValues[] = {0, 1, -1, 2};
const char* const kPorts[] = {"Port 1", "Port 2"};
const char* const kOverlayResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAntialiasing[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kOverlaySmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureFiltering[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDithering[] = {"Off (true colour)", "Console", "Fine"};

constexpr int kToggle = MORVEK_UI_TOGGLE, kNumber = MORVEK_UI_NUMBER, kChoice = MORVEK_UI_CHOICE,
              kAction = MORVEK_UI_ACTION;

// Renderer, render thread, present thread, VSync, then the two disc items;
// the renderer's and VSync's choice counts and the disc maximum are patched
// at attach.
const MorvekRuntimeUiItem kExtra[6] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", kChoice, 0, 2, 1,
     kRendererNames, 2, nullptr},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", kToggle, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.", kToggle, 0, 1,
     1, nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.", kChoice, 0, 3,
     1, kVsyncNames, 3, kVsyncValues},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", kNumber, 1, 1, 1, nullptr, 0,
     nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.", kAction, 0, 0,
     0, nullptr, 0, nullptr},
};

// The host settings' rows: reinsert (one disc or more), the controller
// port, then Restart game to Dithering.
const MorvekRuntimeUiItem kSessionRows[11] = {
    {"media.reinsert", "Disc", "Reinsert current disc", "Open and close the lid with the same disc.", kAction, 0, 0, 0,
     nullptr, 0, nullptr},
    {"input.controller_port", "Input", "Controller 1 port",
     "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.", kChoice, 0, 1, 1,
     kPorts, 2, nullptr},
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", kAction, 0, 0, 0,
     nullptr, 0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", kChoice, 0, 6, 1,
     kOverlayResolutions, 7, nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", kToggle, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.", kChoice, 0, 2,
     1, kAntialiasing, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter",
     "A period TV look (colour and scanlines). Applies with a quick restart.", kToggle, 0, 1, 1, nullptr, 0, nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
     kToggle, 0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", kChoice, 0, 2, 1,
     kOverlaySmoothing, 3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", kChoice, 0, 3, 1,
     kTextureFiltering, 4, nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", kChoice, 0, 2, 1,
     kDithering, 3, nullptr},
};

// The host-setting id of an item's key; 0 for the provider's own items.
int setting_of(const char* key) {
    // Ids are the host's numbers and not positions in this table, which has no 13. A key listed
    // here is routed to the session functions by the enabled, get and set callbacks before they
    // test their own keys.
    static const struct {
        const char* key;
        int id;
    } kIds[] = {{"display.window_scale", 1}, {"audio.volume", 2},        {"input.controller_port", 3},
                {"media.reinsert", 4},       {"system.restart_game", 5}, {"graphics.internal_resolution", 6},
                {"graphics.pgxp", 7},        {"graphics.crt_filter", 8}, {"graphics.antialiasing", 9},
                {"display.scanlines", 10},   {"display.smoothing", 11},  {"display.texture_filtering", 12},
                {"display.dithering", 14}};
    if (!key) return 0;
    for (const auto& r : kIds)
        if (!std::strcmp(key, r.key)) return r.id;
    return 0;
}

// One static instance holds the whole state of the menu. The provider entry points take ovl_lock()
// around it, while the model's callbacks take no lock themselves and rely on the entry point that
// led to them.
struct OverlayMenu {
    MorvekRuntimeUi* ui = nullptr;
    const PsxMenuHost* host = nullptr;
    char subtitle[96] = {};
    // paused is 1 only after the host accepted set_paused(1), which keeps take and release paired.
    // restart holds the video result in its low three bits and kRestartAsked above them; any bit
    // set means a quick restart at close. disc counts from 1.
    int paused = 0, restart_armed = 0, restart = 0, disc = 1, pause_in_menu = 1;
    int renderers = 2, vsync_overridden = 0;
    // Working copy of the video settings: read from the host at each opening, edited by the rows,
    // and handed back whole by apply_video().
    PsxHostVideoSettings video{};
    uint32_t pad_held = 0;  // bit n: gamepad button n held
    ImGuiContext* ctx = nullptr;
    // At most one of the two is set. Both go back to false in release_gl(), so a later attach may
    // try the backend again.
    bool gl_ready = false, gl_failed = false;
    uint64_t last_ns = 0;
    // A writable copy of kExtra, since attach patches choice counts, labels and maxima into it.
    MorvekRuntimeUiItem extra[6] = {};
    // Seventeen is the fullest menu: four graphics rows, two disc rows and eleven session rows.
    // Attach does no bounds check, so a new row needs a larger array.
    MorvekRuntimeUiItem items[17] = {};
    // Pointer position in window units; a negative x means that no pointer event has come yet.
    float x = -1, y = -1;
    bool down = false, release_after_frame = false;  // a click within one frame still reaches ImGui
};
OverlayMenu s_ovl;
// The model is driven by host events on the emulation thread and drawn
// wherever the GL present runs (a present thread too); made once, by
// whichever thread comes first.
std::recursive_mutex& ovl_lock() {
    // Recursive, because model and host calls are made with the lock held: one that leads back
    // into a provider entry point on the same thread must not deadlock.
    static std::recursive_mutex m;
    return m;
}
// Counted where the GL present draws, read by the debug server's thread.
std::atomic<uint64_t> s_ovl_frames{0};

bool overlay_key_is(const MorvekRuntimeUiItem* it, const char* key) {
    return it && it->key && !std::strcmp(it->key, key);
}

// The three session functions count as one feature: if one is missing, the host settings are
// neither offered nor used.
bool host_settings(const PsxMenuHost* h) { return h && h->session_get && h->session_set && h->session_enabled; }
bool online(const PsxMenuHost* h) { return h && h->netplay_active && h->netplay_active(); }
int disc_count(const PsxMenuHost* h) { return h && h->disc_count ? h->disc_count() : 0; }

// The text goes to the model's status line, which overlay_menu_status() also reports while it is
// showing.
void say(const char* text) { morvek_runtime_ui_set_status(s_ovl.ui, text); }

// Host settings are settled first. So "media.reinsert" gets the host's answer and never reaches
// the "media." prefix test below, which would demand two discs. An item without a key is enabled.
int overlay_cb_enabled(void*, const MorvekRuntimeUiItem* it) {
    const PsxMenuHost* h = s_ovl.host;
    if (!it || !it->key) return 1;
    if (const int id = setting_of(it->key)) return host_settings(h) && h->session_enabled(id) ? 1 : 0;
    // Renderer value 1 is OpenGL in kRendererNames. With Software chosen both thread rows are off;
    // with OpenGL the present thread row still waits for the render thread.
    if (overlay_key_is(it, "graphics.render_thread")) return s_ovl.video.renderer == 1;
    if (overlay_key_is(it, "graphics.present_thread")) return s_ovl.video.renderer == 1 && s_ovl.video.render_thread;
    if (overlay_key_is(it, "graphics.vsync")) return !s_ovl.vsync_overridden;
    if (!std::strncmp(it->key, "media.", 6)) return disc_count(h) >= 2 && !online(h);
    return 1;
}

// Returns 1 when a value was written. Host settings are read live from the host, the other rows
// from the working copy; an unknown key leaves *out untouched and returns 0.
int overlay_cb_get(void*, const MorvekRuntimeUiItem* it, int* out) {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    if (!it || !it->key) return 0;
    if (const int id = setting_of(it->key)) return host_settings(h) ? h->session_get(id, out) : 0;
    if (overlay_key_is(it, "display.fullscreen")) *out = s.video.fullscreen;
    else if (overlay_key_is(it, "graphics.renderer")) *out = s.video.renderer;
    else if (overlay_key_is(it, "graphics.render_thread")) *out = s.video.render_thread;
    else if (overlay_key_is(it, "graphics.present_thread")) *out = s.video.present_thread;
    else if (overlay_key_is(it, "graphics.vsync")) *out = s.video.vsync;
    else if (overlay_key_is(it, "system.pause_in_menu")) *out = s.pause_in_menu;
    else if (overlay_key_is(it, "media.disc")) *out = s.disc;
    else return 0;
    return 1;
}

// A video setting changed: the host applies the whole record; a change it
// can make only at the next start arms the quick restart for the close.
void apply_video() {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    // Without this host function the change simply stays in the working copy until the next
    // opening reads the settings again.
    if (!h->video_apply) return;
    const int r = h->video_apply(&s.video);
    // A negative result is only reported: the restart bits keep what the previous change left in
    // them.
    if (r < 0) {
        say("Applies after the match");
        return;
    }
    // The low bits are replaced, not added to, so a change whose result is 0 cancels an earlier
    // video restart. With restart at 0x10002 and r at 0, 0x10000 remains: the host setting's
    // request survives.
    s.restart = (s.restart & ~7) | (r & 7);
    if (s.restart) say(kQuickRestart);
}

// Returns 1 when the value was taken. Host settings, the pause switch and the disc number return
// early; what falls through the chain is a video field and goes to apply_video().
int overlay_cb_set(void*, const MorvekRuntimeUiItem* it, int value) {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    if (!it || !it->key) return 0;
    if (const int id = setting_of(it->key)) {
        const int r = host_settings(h) ? h->session_set(id, value) : 0;
        // From session_set, 2 means accepted but needing a quick restart, other nonzero results
        // mean accepted, and 0 means refused.
        if (r == 2) {
            s.restart |= kRestartAsked;
            say(kQuickRestart);
            return 1;
        }
        if (r) return 1;
        if (online(h)) say("Unavailable online");
        return 0;
    }
    // A renderer value outside 0 to renderers - 1 fails its own test, matches no later key and
    // ends in the final return 0, so the host is never given it.
    if (overlay_key_is(it, "display.fullscreen")) s.video.fullscreen = value;
    else if (overlay_key_is(it, "graphics.renderer") && value >= 0 && value < s.renderers) s.video.renderer = value;
    else if (overlay_key_is(it, "graphics.render_thread")) s.video.render_thread = value ? 1 : 0;
    else if (overlay_key_is(it, "graphics.present_thread")) s.video.present_thread = value ? 1 : 0;
    else if (overlay_key_is(it, "graphics.vsync")) s.video.vsync = value;
    else if (overlay_key_is(it, "system.pause_in_menu")) {
        s.pause_in_menu = value ? 1 : 0;
        // Switching the option while the menu is open acts at once. The !s.paused test avoids
        // taking a second hold that the single release at close would not match.
        if (s.pause_in_menu && morvek_runtime_ui_is_open(s.ui) && !s.paused && h->set_paused)
            s.paused = h->set_paused(1) ? 1 : 0;
        else if (!s.pause_in_menu && s.paused) {
            h->set_paused(0);
            s.paused = 0;
        }
        return 1;
    } else if (overlay_key_is(it, "media.disc")) {
        // This only records the choice; "media.insert" does the change. With three discs, 1 to 3
        // pass; without a disc_count function the count is 0 and no value passes.
        if (value < 1 || value > disc_count(h)) return 0;
        s.disc = value;
        return 1;
    } else {
        return 0;
    }
    apply_video();
    return 1;
}

void restart_game() {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    if (!host_settings(h) || !h->session_enabled(kSettingRestart)) {
        say("Restart is unavailable online.");
        return;
    }
    // The first press only arms and warns. Opening the menu or running another action disarms it,
    // so the two presses must come with no other action between them.
    if (!s.restart_armed) {
        s.restart_armed = 1;
        say("Press again to restart the game. Unsaved progress is lost.");
        return;
    }
    // Disarmed before the host is asked, so after a refusal it takes two presses again.
    s.restart_armed = 0;
    if (!h->session_set(kSettingRestart, 1)) {
        say("Restart is unavailable in this game mode.");
        return;
    }
    // Cleared before the close, because cb_visibility() requests an exit of its own when it finds
    // restart set; the request below then stays the only one.
    s.restart = 0;
    morvek_runtime_ui_close(s.ui);
    h->request_exit(kOverlayExitQuickRestart);
}

int overlay_cb_action(void*, const MorvekRuntimeUiItem* it) {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    if (overlay_key_is(it, "system.restart_game")) {
        restart_game();
        return 0;
    }
    // Placed after the restart branch on purpose: earlier, it would wipe the armed state before
    // the second press could see it.
    s.restart_armed = 0;
    if (overlay_key_is(it, "system.resume")) {
        morvek_runtime_ui_close(s.ui);
    } else if (overlay_key_is(it, "system.return_to_launcher") || overlay_key_is(it, "system.quit")) {
        // Close first, then request the exit, so the close handler can release the pause before
        // the session is told to end.
        morvek_runtime_ui_close(s.ui);
        h->request_exit(overlay_key_is(it, "system.quit") ? kOverlayExitQuit : kOverlayExitLauncher);
    } else if (overlay_key_is(it, "media.reinsert")) {
        if (host_settings(h) && h->session_set(kSettingReinsert, 1)) morvek_runtime_ui_close(s.ui);
        else say(kDiscUnavailable);
    } else if (overlay_key_is(it, "media.insert")) {
        // A host without disc_insert counts as -1 and gets the general failure text; 3 has its own
        // text, and 0 closes the menu so the game resumes.
        const int r = h->disc_insert ? h->disc_insert(s.disc) : -1;
        if (r == 0) morvek_runtime_ui_close(s.ui);
        else say(r == 3 ? kDiscUnavailable : "That disc could not be inserted.");
    }
    return 0;
}

void cb_visibility(void*, int open) {
    OverlayMenu& s = s_ovl;
    const PsxMenuHost* h = s.host;
    if (!h) return;
    if (open) {
        morvek_runtime_ui_enter_section(s.ui, 0);
        morvek_runtime_ui_leave_section(s.ui);
        // Read again at each opening, so the rows show settings that were changed elsewhere while
        // the menu was closed.
        if (h->video_get) h->video_get(&s.video);
        s.restart_armed = 0;
        s.restart = 0;
        const int mounted = h->disc_mounted ? h->disc_mounted() : 1;
        // The selection starts at the mounted disc; a result below 1 becomes 1, the lowest number
        // the row accepts.
        s.disc = mounted >= 1 ? mounted : 1;
        if (disc_count(h) > 1) std::snprintf(s.subtitle, sizeof s.subtitle, "Mounted: Disc %d", mounted);
        else s.subtitle[0] = 0;
        if (s.pause_in_menu && h->set_paused) {
            // The host may refuse the pause. paused then stays 0, the player is told, and the
            // close leaves the host's pause alone.
            s.paused = h->set_paused(1) ? 1 : 0;
            if (!s.paused) say("Online: the game keeps running");
        }
        return;
    }
    // Releases only a hold that this menu took itself.
    if (s.paused && h->set_paused) h->set_paused(0);
    s.paused = 0;
    // Changes that need a restart are gathered while the menu is open and served here with one
    // request. The flag is cleared first so that the next close does not ask again.
    if (s.restart) {
        s.restart = 0;
        h->request_exit(kOverlayExitQuickRestart);
    }
}

// What the launcher's record of the game offers: its renderers (two
// without the record), VSync's choices, and whether an enabled mod feature
// holds VSync. The record has no variable-refresh offer, so VSync offers
// Off, On and Adaptive.
void offer_video_choices(const PsxMenuHost* host) {
    OverlayMenu& s = s_ovl;
    // Defaults are set before the record is read, so a new attach does not inherit the last game's
    // renderers or VSync hold.
    s.renderers = 2;
    s.vsync_overridden = 0;
    s.extra[0].choices = kRendererNames;
    if (host->launcher_game_info) {
        MorvekLauncherCGameInfo info{};
        host->launcher_game_info(&info);
        // The upper limit of three is the length of kRendererNames; a count outside 1 to 3 keeps
        // the default two.
        if (info.renderer_count >= 1 && info.renderer_count <= 3) s.renderers = info.renderer_count;
        // Only the pointer is stored in the row, so the label array must outlive the attachment
        // even though info itself is a local.
        if (info.renderer_labels) s.extra[0].choices = info.renderer_labels;
        const MorvekLauncherCModProvider* mods = info.mod_provider;
        if (mods && mods->feature_count && mods->feature_get) {
            const int n = mods->feature_count(mods->user_data);
            // One enabled feature with vsync_off is enough, so the scan stops at the first;
            // overlay_cb_enabled() then turns the VSync row off.
            for (int i = 0; i < n && !s.vsync_overridden; ++i) {
                MorvekLauncherCModFeature f{};
                if (mods->feature_get(mods->user_data, i, &f) && f.enabled && f.vsync_off) s.vsync_overridden = 1;
            }
        }
    }
    s.extra[0].choice_count = size_t(s.renderers);
    // The choice is a zero-based index: three renderers give a maximum of 2.
    s.extra[0].max = s.renderers - 1;
    s.extra[3].choice_count = 3;
}

int provider_attach(void*, void*, const PsxMenuHost* host) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    // request_exit is the one required function, because the actions call it without a test. The
    // other host functions are optional and are checked where they are used.
    if (!host || host->version != 2 || !host->request_exit) return 0;
    const int discs = host->disc_count ? host->disc_count() : 0;
    // Installed as the program's own menu, it is for games of two or more
    // discs; a one-disc game keeps the runtime menu.
    if (host->builtin_provider && discs < 2) return 0;
    s.host = host;
    // The old model goes before the item arrays are rewritten, since it was created from pointers
    // to them.
    morvek_runtime_ui_destroy(s.ui);
    s.ui = nullptr;
    for (int i = 0; i < 6; ++i) s.extra[i] = kExtra[i];
    // Never below 1, the row's minimum, even when the host reports no discs.
    s.extra[4].max = discs >= 1 ? discs : 1;
    offer_video_choices(host);
    const bool settings = host_settings(host);
    size_t n = 0;
    // Rows are packed in menu order and n counts them. Three discs with host settings give 4 + 2 +
    // 11 = 17; one disc with them gives 4 + 1 + 10 = 15, as only "Reinsert current disc" needs
    // just one.
    for (int i = 0; i < 4; ++i) s.items[n++] = s.extra[i];
    if (discs >= 2) {
        s.items[n++] = s.extra[4];
        s.items[n++] = s.extra[5];
    }
    if (settings) {
        if (discs >= 1) s.items[n++] = kSessionRows[0];
        for (int i = 1; i < 11; ++i) s.items[n++] = kSessionRows[i];
    }
    MorvekRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.subtitle = s.subtitle;
    d.base.get = overlay_cb_get;
    d.base.set = overlay_cb_set;
    d.base.action = overlay_cb_action;
    d.base.enabled = overlay_cb_enabled;
    d.base.visibility = cb_visibility;
    d.base.theme_id = "psx";
    d.base.accept_hint = "Enter / Cross";
    d.base.back_hint = "Esc / Circle";
    d.flags = kOverlayStandardFlags | (settings ? kHostSettings : 0);
    d.window_scale_max = 4;
    d.extra_items = s.items;
    d.extra_count = n;
    s.ui = morvek_runtime_ui_create_standard(&d);
    // It is drawn only over the GL present, which darkens the game itself.
    if (s.ui) s.ui->backdrop_dimmed = 1;
    // Without a model the host pointer is dropped too, and the 0 tells the caller that nothing was
    // attached.
    if (!s.ui) {
        s.host = nullptr;
        return 0;
    }
    return 1;
}

// The provider's ImGui context and its GL objects go; the caller's context
// stays current (none when it was the provider's own).
void release_gl() {
    OverlayMenu& s = s_ovl;
    if (!s.ctx) return;
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    // Both shutdown calls act on the current ImGui context, so the provider's own must be current.
    // They also free GL objects, so the thread needs the GL context they were made in.
    ImGui::SetCurrentContext(s.ctx);
    if (s.gl_ready) {
        // Reverse of the order in gl_ready(). That function sets the flag only when both parts
        // started, so both are shut down or neither.
        overlay_gl_shutdown();
        ImGui_ImplOpenGL3_Shutdown();
    }
    ImGui::DestroyContext(s.ctx);
    // If the destroyed context was also the current one, null is set in its place, so no dangling
    // pointer stays current.
    ImGui::SetCurrentContext(caller == s.ctx ? nullptr : caller);
    s.ctx = nullptr;
    s.gl_ready = s.gl_failed = false;
    s.last_ns = 0;
}

void provider_detach(void*) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    release_gl();
    OverlayMenu& s = s_ovl;
    // The close comes while s.host is still set, so cb_visibility() can give back the pause;
    // destroying the model and clearing the state must follow it.
    morvek_runtime_ui_close(s.ui);
    morvek_runtime_ui_destroy(s.ui);
    s = {};
    s_ovl_frames.store(0);
}

int provider_is_open(void*) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    return s_ovl.ui && morvek_runtime_ui_is_open(s_ovl.ui) ? 1 : 0;
}

void provider_set_open(void*, int open) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    if (!s_ovl.ui) return;
    if (open) morvek_runtime_ui_open(s_ovl.ui);
    else morvek_runtime_ui_close(s_ovl.ui);
}

void toggle() {
    if (morvek_runtime_ui_is_open(s_ovl.ui)) morvek_runtime_ui_close(s_ovl.ui);
    else morvek_runtime_ui_open(s_ovl.ui);
}

void pointer(const PsxHostEvent& ev) {
    OverlayMenu& s = s_ovl;
    s.x = float(ev.x);
    s.y = float(ev.y);
    // The position is kept for each pointer event passed in, but only button 1 works as a click.
    if (ev.button != 1) return;
    if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN) {
        s.down = true;
        // A new press cancels a release still waiting from the one before, or the next frame would
        // end it early.
        s.release_after_frame = false;
    } else if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP && s.down) {
        // The button stays down until provider_draw() has shown it once. If press and release both
        // arrive between two frames, the next frame sees it down and the one after sees it up,
        // which ImGui takes as a click.
        s.release_after_frame = true;
    }
}

// The menu's navigation action for a key or a gamepad button; -1 none.
int action_of(const PsxHostEvent& ev) {
    // Gamepad buttons and key scancodes use overlapping numbers, so each has its own table and the
    // event type picks it.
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
int provider_event(void*, const PsxHostEvent* e) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    const PsxHostEvent& ev = *e;
    OverlayMenu& s = s_ovl;
    if (!s.ui) return 0;
    const bool key = ev.type == PSX_HOST_EVENT_KEY_DOWN || ev.type == PSX_HOST_EVENT_KEY_UP;
    // Taken before a toggle can happen, so it tells whether the menu was open when the event
    // arrived.
    const int open = morvek_runtime_ui_is_open(s.ui);
    // The range check keeps the shift within the 32 bits of pad_held.
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN && ev.button >= 0 && ev.button < 32) {
        const uint32_t before = s.pad_held;
        s.pad_held |= 1u << ev.button;
        // Fires only on the step from incomplete to complete. With button 4 held (0x10), pressing
        // 7 gives 0x90 and toggles; another down event for 7 finds 0x90 already there and does
        // nothing.
        if ((s.pad_held & kPadChord) == kPadChord && (before & kPadChord) != kPadChord) {
            toggle();
            return 1;
        }
    } else if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_UP && ev.button >= 0 && ev.button < 32) {
        // Releases are tracked even while the menu is closed; otherwise a stale bit would complete
        // the chord with one button or block it.
        s.pad_held &= ~(1u << ev.button);
        return open;
    }
    // Key repeats are left out, or holding the key would flip the menu open and shut.
    const bool toggles = ev.type == PSX_HOST_EVENT_KEY_DOWN && !ev.repeat && ev.on_game_window &&
                         (ev.scancode == 67 || (ev.scancode == 15 && (ev.mods & 0x00C0)));
    if (toggles) {
        toggle();
        return 1;
    }
    // With the menu closed, everything but the toggles is left for the host to handle.
    if (!open) return 0;
    if (ev.type == PSX_HOST_EVENT_MOUSE_MOTION || ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN ||
        ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_UP) {
        if (ev.on_game_window) pointer(ev);  // ImGui resolves it as it draws
        // Motion is recorded but still passed on; button events are kept from the game even when
        // they fall outside its window.
        return ev.type == PSX_HOST_EVENT_MOUSE_MOTION ? 0 : 1;
    }
    if (ev.type == PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION || ev.type == PSX_HOST_EVENT_TEXT_INPUT ||
        ev.type == PSX_HOST_EVENT_MOUSE_WHEEL)
        return 1;
    const int action = ev.type == PSX_HOST_EVENT_KEY_UP ? -1 : action_of(ev);
    if (action >= 0) morvek_runtime_ui_handle_input(s.ui, unsigned(action), 1, ev.repeat ? 1 : 0);
    // While open, the menu consumes each key event and gamepad press, mapped to an action or not,
    // so stray input does not reach the game.
    return key || action >= 0 || ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN ? 1 : 0;
}

// The provider's own context, made on the first draw with the GL context of
// the thread that draws; a backend that cannot start is not tried again.
bool gl_ready() {
    OverlayMenu& s = s_ovl;
    if (s.gl_ready) return true;
    if (s.gl_failed) return false;
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    IMGUI_CHECKVERSION();
    if (!s.ctx) s.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.ctx);
    // With null names this context writes no settings or log file to the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    s.gl_ready = ImGui_ImplOpenGL3_Init("#version 330 core");
    // If the second part fails the first is undone, so gl_ready never stands for a half-started
    // backend. The context itself stays until release_gl().
    if (s.gl_ready && !overlay_gl_init()) {
        ImGui_ImplOpenGL3_Shutdown();
        s.gl_ready = false;
    }
    s.gl_failed = !s.gl_ready;
    // The caller may have an ImGui context of its own, so it is made current again whether or not
    // the start succeeded.
    ImGui::SetCurrentContext(caller);
    return s.gl_ready;
}

int provider_draw(void*, int w, int h) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    OverlayMenu& s = s_ovl;
    MorvekRuntimeUi* ui = s.ui;
    // A visible toast is drawn even with the menu closed. Returning 0 says that nothing was drawn.
    if (!ui || w <= 0 || h <= 0 || (!morvek_runtime_ui_is_open(ui) && !morvek_runtime_ui_toast_visible(ui))) return 0;
    if (!gl_ready()) return 0;
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s.ctx);
    ImGuiIO& io = ImGui::GetIO();
    const uint64_t now = psx_host_ticks_ns();
    // ImGui needs a positive time step, so the first frame, or a clock that has not moved, counts
    // as 1/60 second. A gap of 16,000,000 ns gives 0.016.
    io.DeltaTime = s.last_ns && now > s.last_ns ? float(double(now - s.last_ns) / 1e9) : 1.0f / 60.0f;
    s.last_ns = now;
    int ww = 0, wh = 0;
    // Mouse positions come in window units; the drawable may be larger.
    const float sx = host_window_size(psx_host_video_window(), &ww, &wh) && ww > 0 ? float(w) / float(ww) : 1.0f;
    // If the window size is unknown the scale stays 1. With a 720-high window and a 1440-high
    // drawable it is 2, so a pointer at y 100 lands on 200.
    const float sy = wh > 0 ? float(h) / float(wh) : 1.0f;
    io.DisplaySize = ImVec2(float(w), float(h));
    // The scale is 1 because DisplaySize is already in drawable pixels.
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // -FLT_MAX is ImGui's mark for no mouse, so no row looks hovered before the first pointer
    // event.
    io.MousePos = s.x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(s.x * sx, s.y * sy);
    io.MouseDown[0] = s.down;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    morvek_runtime_ui_render_imgui(ui);
    ImGui::Render();
    overlay_gl_render(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
    // Runs only after the frame that showed the button down, so the next frame sees it released.
    if (s.release_after_frame) s.down = s.release_after_frame = false;
    s_ovl_frames.fetch_add(1);
    return 1;
}

// user_data is null because the state lives in s_ovl. Version 2 is the one psx_menu_set_provider()
// accepts.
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

// Returns the same address each time; morvek_overlay_setup() compares against it to recognise the
// built-in provider.
const PsxMenuProvider* overlay_menu_provider() { return &kProvider; }

// The pointer is borrowed: null before a successful attach, and no longer valid once the provider
// detaches or attaches again.
const MorvekRuntimeUi* overlay_menu_model() { return s_ovl.ui; }

void overlay_menu_status(char* out, size_t size) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    const MorvekRuntimeUi* ui = s_ovl.ui;
    // With size 0 nothing is written. Otherwise the text is cut to fit and terminated, and it is
    // empty once the status has run out.
    if (size) std::snprintf(out, size, "%s", ui && ui->status_frames ? ui->status : "");
}

// Needs no lock, as the counter is atomic. Detaching sets it back to 0.
uint64_t overlay_menu_frames() { return s_ovl_frames.load(); }

void morvek_ui_psx_menu_input(int action) {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    if (!s_ovl.ui) return;
    // Action 0 is kept for the toggle; other numbers go to the model as a fresh press, not a
    // repeat.
    if (action == 0) toggle();
    else morvek_runtime_ui_handle_input(s_ovl.ui, unsigned(action), 1, 0);
}

float overlay_menu_backdrop_dim() {
    std::lock_guard<std::recursive_mutex> lock(ovl_lock());
    const MorvekRuntimeUi* ui = s_ovl.ui;
    if (!ui || !ui->backdrop_dimmed || !morvek_runtime_ui_is_open(ui)) return 0.0f;
    // Rounded to the nearest 1/255 step: a dim of 0.5 gives 127.5, rounds to 128 and returns about
    // 0.502.
    return float(std::lround(255.0f * ui->backdrop_dim)) / 255.0f;  // the eight bits a blended dim had
}

int overlay_menu_shows() {
    const MorvekRuntimeUi* ui = s_ovl.ui;
    // The same open-or-toast test that provider_draw() makes, so a caller can learn whether there
    // is something to show without drawing.
    return ui && (morvek_runtime_ui_is_open(ui) || morvek_runtime_ui_toast_visible(ui)) ? 1 : 0;
}
