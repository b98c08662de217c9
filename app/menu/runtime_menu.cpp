// The built-in "Game menu": its items, the callbacks that answer them and
// the overlay image.
#include "psx_runtime_menu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_cdrom.h"
#include "psx_menu_host.h"
#include "psx_overlay_images.h"
#include "psx_runtime_ui.h"

namespace {

// Each label table is indexed by the item's value minus its minimum, so the order is part of the
// meaning: mode 2 shows kModes[2], while the window size row starts at 1 and shows kScales[0] for
// value 1.
const char* const kModes[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kScales[] = {"1x", "2x", "3x", "4x"};
const char* const kDither[] = {"Off", "Native", "Fine"};
const char* const kPostAa[] = {"Off", "FXAA", "FXAA high quality"};

// These ids go to the host record's get, set and enabled callbacks, so they must match the cases
// in the session's setting_get and setting_set.
constexpr int kSettingMode = 0, kSettingScale = 1, kSettingVolume = 2;
// The host's quick-control rows.
constexpr int kRowPortSwap = 3, kRowReinsert = 4, kRowRestartCold = 5, kRowPostAa = 9, kRowDithering = 14;
constexpr int kMenuExitQuit = 0, kMenuExitLauncher = 1, kMenuExitRelaunch = 2;

// The look rows the mod runtime may serve (row 9 is the host's antialiasing).
struct LookItem {
    int row;
    const char* key;
    const char* label;
    const char* description;
    const char* const* choices;
    // init offers the values 0 to count - 1, so count must equal the length of choices; a larger
    // count would read past the label table.
    int count;
};
const char* const kOnOff[] = {"Off", "On"};
// The stored value is the position in this list and not the factor, so "8x" is value 6.
const char* const kMenuResolutions[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kMenuSmoothing[] = {"Default", "Smooth", "Sharp"};
const char* const kMenuTextureFilters[] = {"Default", "Nearest", "Bilinear", "xBR"};
// init offers a row from this table when the host serves it, and quick_row turns the item's key
// back into the row number. The keys and row numbers therefore have to be unique.
const LookItem kLookItems[] = {
    {6, "session.look_resolution", "Internal resolution", "Draws the 3D scene at a multiple of the console's.",
     kMenuResolutions, 7},
    {7, "session.look_pgxp", "PGXP", "Steadier geometry; applies after a restart.", kOnOff, 2},
    {8, "session.look_crt", "CRT filter", "A picture like a television's.", kOnOff, 2},
    {10, "session.look_scanlines", "Scanlines", "Dark lines between the picture's rows.", kOnOff, 2},
    {11, "session.look_smoothing", "Smoothing", "How the picture is scaled to the window.", kMenuSmoothing, 3},
    {12, "session.look_textures", "Texture filtering", "How textures are sampled.", kMenuTextureFilters, 4},
};

// The one menu's whole state. The model keeps pointers into items and mounted, so this object must
// stay in place for as long as ui exists.
struct RuntimeMenu {
    // Null before init, after shutdown and when init found nothing to offer; psx_runtime_menu_open
    // then refuses.
    MorvekRuntimeUi* ui = nullptr;
    // The 1-based disc picked in the menu. It is only a choice until psx_runtime_menu_insert
    // mounts it, so it can differ from the disc in the drive.
    int disc = 0;
    int fallback_enabled = 1;
    int have_host = 0;
    PsxRuntimeMenuHost host{};
    int save_states = 0;
    int slot = 1;  // the slot the save and load items use, 1-based
    // The subtitle buffer the model points at; rewriting it changes the subtitle without creating
    // the model again.
    char mounted[64] = {};
    char status[128] = {};
    // The fullest menu uses 22 of these: 2 disc rows, 3 host settings, dithering and antialiasing,
    // 6 look rows, port swap, 3 state rows, reinsert, restart, launcher, quit and resume. init
    // does not check the bound, so count again when adding rows.
    MorvekRuntimeUiItem items[24] = {};
    // Raised whenever the menu may look different. The session's pause loop compares it with the
    // last value shown and skips composing when they are equal.
    uint32_t revision = 0;
    std::vector<uint32_t> image;
};
RuntimeMenu s_menu;

int roster_count() { return cdrom_disc_roster_count(); }

// Tells the settings answered by the host record from the other items; -1 sends the callbacks on
// to their next test.
int setting_id(const MorvekRuntimeUiItem* it) {
    if (!it || !it->key) return -1;
    if (!std::strcmp(it->key, "display.fullscreen")) return kSettingMode;
    if (!std::strcmp(it->key, "display.window_scale")) return kSettingScale;
    if (!std::strcmp(it->key, "audio.volume")) return kSettingVolume;
    return -1;
}

bool menu_key_is(const MorvekRuntimeUiItem* it, const char* key) { return it && it->key && !std::strcmp(it->key, key); }

// The items that read and post a quick-control row of the menu host.
int quick_row(const MorvekRuntimeUiItem* it) {
    // Returns 0 for an item that is not a quick control, which works as "none" because the row
    // numbers in use start above 0.
    for (const LookItem& look : kLookItems)
        if (menu_key_is(it, look.key)) return look.row;
    if (menu_key_is(it, "session.port_swap")) return kRowPortSwap;
    if (menu_key_is(it, "session.post_aa")) return kRowPostAa;
    return menu_key_is(it, "session.dithering") ? kRowDithering : 0;
}

// Tests run from the specific item groups to the default: host settings, disc rows, state rows,
// then quick controls. What none of them claims, such as quit and resume, is enabled.
int menu_cb_enabled(void*, const MorvekRuntimeUiItem* it) {
    const int id = setting_id(it);
    // The host's enabled callback is optional; without it the settings can be used at any time.
    if (id >= 0) return !s_menu.host.enabled || s_menu.host.enabled(s_menu.host.user, id) ? 1 : 0;
    // Netplay greys out the disc rows, and psx_runtime_menu_select_disc refuses a new pick then
    // too.
    if (it->key && !std::strncmp(it->key, "media.", 6)) return roster_count() >= 2 && !g_menu_host.netplay_active();
    // The prefix covers the slot, save and load rows together. Resume shares it and is excluded,
    // so the menu can be left from that row even when states are unavailable.
    if (it->key && !std::strncmp(it->key, "system.", 7) && !menu_key_is(it, "system.resume"))
        return g_menu_host.state_available();
    if (menu_key_is(it, "session.reinsert")) return g_menu_host.session_enabled(kRowReinsert);
    if (menu_key_is(it, "session.restart")) return g_menu_host.session_enabled(kRowRestartCold);
    if (const int row = quick_row(it)) return g_menu_host.session_enabled(row);
    return 1;
}

// Host settings and quick controls are read live, so a change made outside the menu shows here.
// The remaining items with a value are the state slot and the disc, both kept in s_menu.
int menu_cb_get(void*, const MorvekRuntimeUiItem* it, int* out) {
    const int id = setting_id(it);
    if (id >= 0) return s_menu.host.get(s_menu.host.user, id, out);
    if (const int row = quick_row(it)) return g_menu_host.session_get(row, out);
    *out = menu_key_is(it, "system.state_slot") ? s_menu.slot : s_menu.disc;
    return 1;
}

// A result of 0 means refused; the model then neither reports "Saved" nor calls its changed hook.
int menu_cb_set(void* u, const MorvekRuntimeUiItem* it, int value) {
    const int id = setting_id(it);
    // The enabled test is repeated here, so a set that arrives for a greyed setting is refused
    // before it reaches the host.
    if (id >= 0) return menu_cb_enabled(u, it) ? s_menu.host.set(s_menu.host.user, id, value) : 0;
    if (const int row = quick_row(it)) return g_menu_host.session_set(row, value);
    if (menu_key_is(it, "system.state_slot")) {
        if (value < 1 || value > g_menu_host.state_slot_count()) return 0;
        s_menu.slot = value;
        return 1;
    }
    // The disc number is the only value left, and this call checks its range, the open menu and
    // netplay.
    return psx_runtime_menu_select_disc(value);
}

// Each branch gives its own feedback, either by closing the menu or by setting a status. For that
// reason the function returns 0 throughout: a nonzero result would make the model write "Done"
// over the message.
int menu_cb_action(void*, const MorvekRuntimeUiItem* it) {
    if (menu_key_is(it, "media.insert")) {
        psx_runtime_menu_insert();
    } else if (menu_key_is(it, "system.save_state") || menu_key_is(it, "system.load_state")) {
        const bool save = menu_key_is(it, "system.save_state");
        // The menu counts slots from 1 and the host from 0, so slot 1 on screen is slot 0 in these
        // calls.
        const int ok = save ? g_menu_host.state_save(s_menu.slot - 1) : g_menu_host.state_load(s_menu.slot - 1);
        if (!ok) morvek_runtime_ui_set_status(s_menu.ui, save ? "Saving is unavailable now." : "That slot is empty.");
        else psx_runtime_menu_close();  // the state is taken once the game runs again
    } else if (menu_key_is(it, "session.reinsert")) {
        // The menu closes only when the request was taken; on a refusal it stays open so that the
        // reason can be read.
        if (g_menu_host.session_set(kRowReinsert, 1)) psx_runtime_menu_close();
        else morvek_runtime_ui_set_status(s_menu.ui, "Disc changes are unavailable in this game mode.");
    } else if (menu_key_is(it, "session.restart")) {
        // Two presses; the program starts again into the game, loading no slot.
        if (!morvek_runtime_ui_confirm(s_menu.ui, it, "Press again to restart")) return 0;
        g_menu_host.session_set(kRowRestartCold, 1);
        g_menu_host.request_exit(kMenuExitRelaunch);
        psx_runtime_menu_close();
    } else if (menu_key_is(it, "session.launcher")) {
        if (!morvek_runtime_ui_confirm(s_menu.ui, it, "Press again for the launcher")) return 0;
        g_menu_host.request_exit(kMenuExitLauncher);
        psx_runtime_menu_close();
    } else if (menu_key_is(it, "session.quit")) {
        if (!morvek_runtime_ui_confirm(s_menu.ui, it, "Press again to quit")) return 0;
        g_menu_host.request_exit(kMenuExitQuit);
        psx_runtime_menu_close();
    } else {
        // Resume has no branch of its own and arrives here, where closing the menu is all it
        // needs.
        psx_runtime_menu_close();
    }
    return 0;
}

// Only for fixed texts; the "Mounted" line is formatted into the same buffer by
// psx_runtime_menu_open.
void set_subtitle(const char* text) { std::snprintf(s_menu.mounted, sizeof s_menu.mounted, "%s", text); }

}  // namespace

// Builds the quick-control items in one place for a page of the caller's choosing. The keys must
// stay equal to those tested in quick_row and the callbacks, or the item would be drawn without
// reaching its row. An unlisted row gives an empty item with a null key.
MorvekRuntimeUiItem psx_runtime_menu_quick_item(int row, const char* page) {
    switch (row) {
        case kRowPortSwap:
            return {"session.port_swap",
                    page,
                    "Swap controller ports",
                    "Controller 1 plays in console port 2.",
                    MORVEK_UI_TOGGLE,
                    0,
                    1,
                    1,
                    nullptr,
                    0,
                    nullptr};
        case kRowReinsert:
            return {"session.reinsert",
                    page,
                    "Reinsert disc",
                    "Open and close the lid on the same disc.",
                    MORVEK_UI_ACTION,
                    0,
                    0,
                    0,
                    nullptr,
                    0,
                    nullptr};
        case kRowPostAa:
            return {"session.post_aa",
                    page,
                    "Antialiasing",
                    "Smooth the edges of the finished picture.",
                    MORVEK_UI_CHOICE,
                    0,
                    2,
                    1,
                    kPostAa,
                    3,
                    nullptr};
        case kRowDithering:
            return {"session.dithering",
                    page,
                    "Dithering",
                    "Off, at the console's pixels, or at the output's.",
                    MORVEK_UI_CHOICE,
                    0,
                    2,
                    1,
                    kDither,
                    3,
                    nullptr};
        default: return {};
    }
}

// Copies the record, so the caller's struct need not outlive the call, though its user pointer
// must. A record without both get and set counts as no host. Call this before init, which decides
// there whether the settings rows exist.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host) {
    if (host && host->get && host->set) {
        s_menu.host = *host;
        s_menu.have_host = 1;
    } else {
        s_menu.host = {};
        s_menu.have_host = 0;
    }
}

// Read by init when it builds the rows, so a later call has no effect until the next init.
void psx_runtime_menu_set_save_states(int available) { s_menu.save_states = available ? 1 : 0; }

// Builds the item list for this session, then the model over it. Rows are chosen once here, while
// their values and greying are asked through the callbacks each time.
void psx_runtime_menu_init() {
    // The old model points into items, so it has to go before the array is refilled. Clearing ui
    // also matters for the early return below, which would otherwise leave a dangling pointer.
    morvek_runtime_ui_destroy(s_menu.ui);
    s_menu.ui = nullptr;
    s_menu.disc = 0;
    s_menu.slot = 1;  // an attached overlay keeps the menu off (session end turns it on)
    MorvekRuntimeUiItem* it = s_menu.items;
    size_t n = 0;
    const int discs = roster_count();
    // With fewer than two discs there is nothing to choose, and the menu opens with the subtitle
    // "Paused" instead.
    if (discs >= 2) {
        it[n++] = {"media.disc",     "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
                   MORVEK_UI_NUMBER, 1,      discs,           1,
                   nullptr,          0,      nullptr};
        it[n++] = {"media.insert",
                   "Disc",
                   "Insert disc and resume",
                   "Change the disc while keeping your game running.",
                   MORVEK_UI_ACTION,
                   0,
                   0,
                   0,
                   nullptr,
                   0,
                   nullptr};
    }
    if (s_menu.have_host) {
        it[n++] = {"display.fullscreen",
                   "Display",
                   "Fullscreen",
                   "Windowed, borderless or exclusive fullscreen.",
                   MORVEK_UI_CHOICE,
                   0,
                   2,
                   1,
                   kModes,
                   3,
                   nullptr};
        it[n++] = {"display.window_scale",
                   "Display",
                   "Window size",
                   "Window width in steps of 320 pixels; windowed mode only.",
                   MORVEK_UI_CHOICE,
                   1,
                   4,
                   1,
                   kScales,
                   4,
                   nullptr};
        it[n++] = {"audio.volume", "Audio", "Volume", "Host output volume.", MORVEK_UI_NUMBER, 0, 100, 5,
                   nullptr,        0,       nullptr};
    }
    // Only a renderer with the switch offers it.
    if (n > 0 && g_menu_host.session_enabled(kRowDithering))
        it[n++] = psx_runtime_menu_quick_item(kRowDithering, "Display");
    // The n > 0 tests keep optional rows from bringing up a menu by themselves: only the disc rows
    // or the host's settings do that.
    if (n > 0 && g_menu_host.session_enabled(kRowPostAa)) it[n++] = psx_runtime_menu_quick_item(kRowPostAa, "Display");
    // The look rows the running mods serve; none without their packages.
    if (n > 0)
        for (const LookItem& look : kLookItems)
            if (g_menu_host.session_enabled(look.row))
                it[n++] = {look.key,       "Display", look.label,   look.description,   MORVEK_UI_CHOICE, 0,
                           look.count - 1, 1,         look.choices, size_t(look.count), nullptr};
    if (n == 0) return;  // nothing to offer: opening is refused
    // Past this point the menu is certain to exist, so the common rows are added without testing
    // n.
    it[n++] = psx_runtime_menu_quick_item(kRowPortSwap, "Controls");
    if (s_menu.save_states) {
        it[n++] = {"system.state_slot",
                   "Game",
                   "State slot",
                   "The slot Save state and Load state use.",
                   MORVEK_UI_NUMBER,
                   1,
                   g_menu_host.state_slot_count(),
                   1,
                   nullptr,
                   0,
                   nullptr};
        it[n++] = {"system.save_state",
                   "Game",
                   "Save state",
                   "Save the game in the chosen slot.",
                   MORVEK_UI_ACTION,
                   0,
                   0,
                   0,
                   nullptr,
                   0,
                   nullptr};
        it[n++] = {"system.load_state",
                   "Game",
                   "Load state",
                   "Load the chosen slot.",
                   MORVEK_UI_ACTION,
                   0,
                   0,
                   0,
                   nullptr,
                   0,
                   nullptr};
    }
    it[n++] = psx_runtime_menu_quick_item(kRowReinsert, "Game");
    it[n++] = {"session.restart",
               "Game",
               "Restart game",
               "Start the game again from power-on. Press twice.",
               MORVEK_UI_ACTION,
               0,
               0,
               0,
               nullptr,
               0,
               nullptr};
    // Only a session the launcher started goes back to it.
    if (menu_host_front_end())
        it[n++] = {"session.launcher",
                   "Game",
                   "Back to the launcher",
                   "Close the game and open the launcher. Press twice.",
                   MORVEK_UI_ACTION,
                   0,
                   0,
                   0,
                   nullptr,
                   0,
                   nullptr};
    it[n++] = {"session.quit", "Game", "Quit game", "Close the game. Press twice.", MORVEK_UI_ACTION, 0, 0, 0,
               nullptr,        0,      nullptr};
    it[n++] = {"system.resume",  "Game", "Resume", "Return to your game without changing discs.",
               MORVEK_UI_ACTION, 0,      0,        0,
               nullptr,          0,      nullptr};
    // The model copies this descriptor but not what it points to, which is why the items and the
    // subtitle live in s_menu and the other texts are literals. Hooks left null, such as
    // visibility and changed, are skipped by the model.
    MorvekRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = s_menu.mounted;
    d.items = s_menu.items;
    d.item_count = n;
    d.get = menu_cb_get;
    d.set = menu_cb_set;
    d.action = menu_cb_action;
    d.enabled = menu_cb_enabled;
    d.theme_id = "psx";
    d.accept_hint = "Enter / Cross";
    d.back_hint = "Esc / Circle";
    s_menu.ui = morvek_runtime_ui_create(&d);
}

// Frees the model and gives back the overlay image, 640 x 480 x 4 = 1,228,800 bytes once it has
// been used.
void psx_runtime_menu_shutdown() {
    morvek_runtime_ui_destroy(s_menu.ui);
    s_menu.ui = nullptr;
    s_menu.image.clear();
    s_menu.image.shrink_to_fit();
}

// Returns 0 and changes nothing when there is no model, the built-in menu is switched off or
// netplay runs.
int psx_runtime_menu_open() {
    if (!s_menu.ui || !s_menu.fallback_enabled || g_menu_host.netplay_active()) return 0;
    const int discs = roster_count();
    // The pick starts at the mounted disc. The subtitle is written from the true value first, so
    // an empty drive reads "No disc inserted".
    s_menu.disc = discs >= 2 ? cdrom_disc_selected() : 0;
    if (discs < 2) set_subtitle("Paused");
    else if (s_menu.disc < 1) set_subtitle("No disc inserted");
    else std::snprintf(s_menu.mounted, sizeof s_menu.mounted, "Mounted: Disc %d", s_menu.disc);
    // The disc row's range starts at 1, so an empty drive or a single-disc game still gets a valid
    // pick. Doing this earlier would make the subtitle claim that disc 1 is mounted.
    if (s_menu.disc < 1) s_menu.disc = 1;
    morvek_runtime_ui_open(s_menu.ui);
    // Drops a message left from the last time the menu was open, along with any half-given
    // confirmation.
    morvek_runtime_ui_set_status(s_menu.ui, nullptr);
    ++s_menu.revision;
    return 1;
}

// May be called with no model or a closed menu; the model ignores both, and the revision still
// moves.
void psx_runtime_menu_close() {
    morvek_runtime_ui_close(s_menu.ui);
    ++s_menu.revision;
}

int psx_runtime_menu_is_open() { return morvek_runtime_ui_is_open(s_menu.ui); }

// Takes presses only. The revision rises even if the input changed nothing, which costs one redraw
// at most.
void psx_runtime_menu_input(unsigned action, int repeat) {
    if (action > MORVEK_UI_ACCEPT || !s_menu.ui) return;
    morvek_runtime_ui_handle_input(s_menu.ui, action, 1, repeat);
    ++s_menu.revision;
}

// Coordinates are on the 640x480 image that the overlay functions draw; callers scale window
// positions first.
void psx_runtime_menu_pointer(int x, int y, int phase) {
    if (!s_menu.ui) return;
    morvek_runtime_ui_handle_pointer(s_menu.ui, 640, 480, x, y, phase);
    ++s_menu.revision;
}

// Mouse motion comes in a stream, so the revision rises only when the cursor really moved to
// another row.
void psx_runtime_menu_hover(int x, int y) {
    if (morvek_runtime_ui_handle_hover(s_menu.ui, 640, 480, x, y)) ++s_menu.revision;
}

// Only records the pick; the drive is untouched until psx_runtime_menu_insert. The debug server's
// menu table calls it directly, so it checks everything itself.
int psx_runtime_menu_select_disc(int disc) {
    if (!psx_runtime_menu_is_open() || disc < 1 || disc > roster_count() || g_menu_host.netplay_active()) return 0;
    s_menu.disc = disc;
    ++s_menu.revision;
    return 1;
}

int psx_runtime_menu_selected_disc() { return s_menu.disc; }

// Mounts the picked disc through a tray cycle. Success closes the menu so the game runs on; a
// failure keeps it open with the reason as its status.
int psx_runtime_menu_insert() {
    if (!psx_runtime_menu_is_open()) return 0;
    const int result = cdrom_tray_cycle(s_menu.disc, CDROM_TRAY_FROM_MENU);
    ++s_menu.revision;
    if (result == CDROM_TRAY_OK) {
        psx_runtime_menu_close();
        return 1;
    }
    // A failed cycle can leave the drive empty, so the subtitle is corrected to match.
    if (cdrom_disc_selected() < 1) set_subtitle("No disc inserted");
    morvek_runtime_ui_set_status(s_menu.ui, result == CDROM_TRAY_OPEN_FAILED
                                                ? "Could not open that disc. Check its image files and try again."
                                                : "Disc changes are unavailable in this game mode.");
    return 0;
}

MorvekRuntimeUi* psx_runtime_menu_model() { return s_menu.ui; }

// Switching the built-in menu off also closes it, so it cannot stay open where it could not be
// opened.
void psx_runtime_menu_set_fallback_enabled(int enabled) {
    s_menu.fallback_enabled = enabled ? 1 : 0;
    if (!enabled) psx_runtime_menu_close();
}

// The returned pixels belong to s_menu.image and hold until the next call or shutdown. Each out
// pointer may be null.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!psx_runtime_menu_is_open()) return 0;
    // Refills the whole buffer with the opaque background first, so nothing of the previous frame
    // shows where the menu does not draw.
    s_menu.image.assign(size_t(640) * 480, 0xFF10151Cu);
    morvek_runtime_ui_render_argb8888(s_menu.ui, s_menu.image.data(), 640, 480, 640 * 4);
    if (pixels) *pixels = s_menu.image.data();
    if (width) *width = 640;
    if (height) *height = 480;
    return 1;
}

// The built-in menu wins when both are open; the save state menu is asked only after it declines.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    return psx_savestate_menu_overlay_image(pixels, width, height) ? 1 : 0;
}

// out must have space for 640 x 480 pixels. Unlike the overlay image, this puts the menu over the
// held picture, or over the plain background when there is none.
int psx_runtime_menu_compose(const uint32_t* picture, int w, int h, uint32_t* out) {
    if (!psx_runtime_menu_is_open() || !out) return 0;
    // Nearest-pixel scaling with integer division: for a 320x240 picture, column 639 reads 639 *
    // 320 / 640 = 319 and row 479 reads 239, so the source is never overrun. The OR makes every
    // pixel opaque whatever alpha the picture had.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            out[size_t(y) * 640 + x] = picture && w > 0 && h > 0
                                           ? 0xFF000000u | picture[size_t(y * h / 480) * w + size_t(x * w / 640)]
                                           : 0xFF10151Cu;
    morvek_runtime_ui_render_argb8888(s_menu.ui, out, 640, 480, 640 * 4);
    return 1;
}

uint32_t psx_runtime_menu_revision() { return s_menu.revision; }
