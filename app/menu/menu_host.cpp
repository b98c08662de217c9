// The menu host table: a snapshot the menus read under one lock, and posts
// the emulation thread takes.
#include "psx_menu_host.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gl_post.h"
#include "gl_renderer.h"
#include "input/host_events.h"
#include "input/port_sampling.h"
#include "launcher_bridge.h"
#include "morvek_launcher.h"
#include "present/savestate_front_end.h"
#include "psx_attach.h"
#include "psx_cdrom.h"
#include "psx_host_audio.h"
#include "psx_host_present.h"
#include "psx_host_video.h"
#include "psx_input_services.h"
#include "psx_netplay_state.h"
#include "psx_overlay_attach.h"
#include "psx_runtime_menu.h"
#include "psx_scheduler.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_services.h"
#include "psx_savestate.h"
#include "psx_session_options.h"
#include "psx_video_live.h"

namespace {

constexpr int kMenuSlots = 12;

// Carries data both ways between the menus and the emulation thread. The snapshot is refreshed by
// the emulation thread and read under the mutex. Posts go the other way as single values that the
// service takes with an exchange, so each acts once and a newer post replaces one not yet taken.
struct MenuHostState {
    std::mutex mu;  // guards the snapshot
    PsxHostVideoSettings video{};
    int disc_count = 0, disc_mounted = 0, states_on = 0;
    std::atomic<int> state_req{0};  // slot + 1, plus 256 for a save
    std::atomic<int> exit_req{0};  // how + 1
    // Volume uses -1 for "nothing posted" because 0 is a real setting; scale starts at 1 and can
    // use 0. The same holds for the fields below.
    std::atomic<int> scale{0}, volume{-1}, reinsert{0}, restart_cold{0};  // the quick controls' posts
    std::atomic<int> port{-1}, dither{-1}, post_aa{-1};
    std::atomic<int> disc_req{0}, pause_wanted{0};
    PsxHostVideoSettings video_post{};  // under mu
    bool video_pending = false;
    int window = 0, windowed = 0, window_w = 0, volume_now = 0, has_disc = 0;  // snapshot, under mu
    int swapped = 0, gl_draws = 0, dither_now = 0, post_aa_now = 0;
    MenuHostSessionOps session{};
    // The look rows (6..12): served by enhancement packages the mod runtime
    // lists, found once a session; the last value set through each row.
    std::atomic<int> look_available[15] = {};
    // -1 means that nothing was set this session. The zeros given here would read as posted
    // values, which is why look_ready holds readers off until menu_host_reset has filled them.
    std::atomic<int> look_posted[15] = {};
    std::atomic<int> look_ready{0};
    // Four strings for each post, in a row; an empty option marks a feature switch.
    std::vector<std::string> mod_posts;  // package, feature, option, value; under mu
    // A launcher ran around this session: the menu's way back opens it again.
    std::atomic<int> front_end{0};
    // Emulation thread: the session ends into the launcher; it was asked from
    // the menu itself (not for a room's waiting match); a room's match waits.
    int front_end_asked = 0, front_end_local = 0, launch_to_start = 0;
};
MenuHostState s_host;

// Ties a menu row to a feature of an enhancement package. The row's value is an index into values,
// or 0 and 1 for a switch, and count is the first value that is refused.
struct LookRow {
    const char* package;
    const char* feature;
    const char* option;  // null: the feature's switch
    const char* const* values;
    int count;
};
constexpr const char* kResolutions[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
constexpr const char* kScanlines[] = {"off", "on"};
constexpr const char* kSmoothing[] = {"default", "smooth", "sharp"};
constexpr const char* kTextureFilters[] = {"default", "nearest", "bilinear", "xbr"};
// Rows 6 + i; row 9 is the host's own.
constexpr LookRow kLookRows[] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutions, 7},
    {"psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2},
    {"psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2},
    {nullptr, nullptr, nullptr, nullptr, 3},
    {"psx.enhancement.crt-filter", "crt-filter", "scanlines", kScanlines, 2},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothing, 3},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTextureFilters, 4},
};

// Null for a row outside 6 to 12 and for row 9, whose entry has no package; callers take that as
// "not a look row".
const LookRow* look_row(int row) {
    return row >= 6 && row <= 12 && kLookRows[row - 6].package ? &kLookRows[row - 6] : nullptr;
}

// Which look rows the mod runtime's table lists a feature (and option) for.
void look_catalog_snapshot() {
    // Cleared first, so that with no provider all the look rows are unavailable.
    for (auto& a : s_host.look_available) a.store(0);
    const MorvekLauncherCModProvider* p = PSXMorvekV4::mod_runtime_launcher_provider();
    if (!p || !p->feature_count || !p->feature_get) return;
    const int n = p->feature_count(p->user_data);
    for (int row = 6; row <= 12; ++row) {
        const LookRow* look = look_row(row);
        if (!look) continue;
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModFeature f{};
            if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, look->package) != 0 ||
                std::strcmp(f.id, look->feature) != 0)
                continue;
            // A switch row needs only the feature. For an option row the feature's options are
            // walked until one matches or the provider has no more.
            bool listed = !look->option;
            for (int o = 0; !listed && p->feature_option_get; ++o) {
                MorvekLauncherCModOption opt{};
                if (!p->feature_option_get(p->user_data, look->package, look->feature, o, &opt)) break;
                listed = std::strcmp(opt.id, look->option) == 0;
            }
            s_host.look_available[row].store(listed ? 1 : 0);
            break;
        }
    }
}

// Posts one mod change for the pause service: a feature switch (no option)
// or an option. For an option, whether it takes effect while the game runs.
int mh_mod_set(const char* package, const char* feature, const char* option, const char* value) {
    // The result answers "does it act now", not "was it accepted": a switch is queued and still
    // returns 0.
    if (!package || !feature || !value) return 0;
    // In a match, switches are refused, and so are options not reported as live and host-only.
    if (psx_netplay_match_running() && (!option || !psx_mod_option_live_host_only(package, feature))) return 0;
    {
        std::lock_guard<std::mutex> lock(s_host.mu);
        // All four strings go in under one lock, so posts from different threads cannot mix within
        // a group.
        for (const char* t : {package, feature, option ? option : "", value}) s_host.mod_posts.emplace_back(t);
    }
    return option ? psx_mod_option_live_capable(package, feature) : 0;
}

// The posts in order: an option stored in the selection and handed to the
// running plug-in, a switch stored; the selection saved once.
void apply_mod_posts() {
    std::vector<std::string> posts;
    {
        std::lock_guard<std::mutex> lock(s_host.mu);
        // Swapping the list out lets the mod calls below run without the lock; a post made
        // meanwhile waits for the next service.
        posts.swap(s_host.mod_posts);
    }
    if (posts.empty()) return;
    for (size_t i = 0; i + 3 < posts.size(); i += 4) {
        const char *package = posts[i].c_str(), *feature = posts[i + 1].c_str();
        const char *option = posts[i + 2].c_str(), *value = posts[i + 3].c_str();
        // An option is both stored and handed to the running plug-in, while a switch is only
        // stored. Any switch value other than "true" turns the feature off.
        if (*option) {
            psx_mod_feature_set_option(package, feature, option, value);
            psx_mod_set_option_live(package, feature, option, value);
        } else {
            psx_mod_feature_enable(package, feature, std::strcmp(value, "true") == 0);
        }
    }
    psx_mod_save_selection();
}

// The value last set through the row wins over the stored selection, so the menu shows a choice
// before the emulation thread has applied it. Returns 0 when the row is not served.
int look_get(int row, int* out) {
    if (!s_host.look_ready.load()) return 0;
    const LookRow* look = look_row(row);
    if (!look || !s_host.look_available[row].load()) return 0;
    const int posted = s_host.look_posted[row].load();
    if (posted >= 0) {
        *out = posted;
        return 1;
    }
    const bool selected = psx_mod_feature_selected(look->package, look->feature) != 0;
    if (!look->option) {
        *out = selected ? 1 : 0;
        return 1;
    }
    *out = 0;
    // A feature that is not selected, or a stored text missing from the row's list, reads as value
    // 0.
    char text[64] = {};
    if (selected && psx_mod_option_value(look->package, look->feature, look->option, text, sizeof text) > 0)
        for (int i = 0; i < look->count; ++i)
            if (std::strcmp(text, look->values[i]) == 0) *out = i;
    return 1;
}

// Returns 0 when refused, 1 when the running game already matches or takes the change live, and 2
// when the choice is stored but not in effect yet.
int look_set(int row, int value) {
    const LookRow* look = look_row(row);
    if (!s_host.look_ready.load() || !look || !s_host.look_available[row].load() || value < 0 || value >= look->count)
        return 0;
    const bool netplay = psx_netplay_match_running();
    // Active is what runs now, and selected, asked further down, is what is stored; the two differ
    // after a switch was changed during the session.
    const bool active = psx_mod_feature_active(look->package, look->feature) != 0;
    if (!look->option) {
        if (netplay) return 0;
        mh_mod_set(look->package, look->feature, nullptr, value ? "true" : "false");
        s_host.look_posted[row].store(value);
        // Nothing is switched live here: turning on a feature that is not running gives 2, and
        // turning it back off before it ever ran gives 1.
        return active == (value != 0) ? 1 : 2;
    }
    if (!psx_mod_feature_selected(look->package, look->feature)) {
        // The first value of an option whose feature is off is what look_get shows anyway, so
        // there is nothing to post.
        if (value == 0) {
            s_host.look_posted[row].store(0);
            return 1;
        }
        if (netplay) return 0;
        // The switch is queued ahead of the option, and apply_mod_posts keeps that order, so the
        // feature is enabled before its option is set.
        mh_mod_set(look->package, look->feature, nullptr, "true");
    }
    const int live = mh_mod_set(look->package, look->feature, look->option, look->values[value]);
    if (live == 0 && netplay) return 0;
    s_host.look_posted[row].store(value);
    return live && active ? 1 : 2;
}

// Only records the wish; the emulation thread reads it through menu_host_pause_wanted.
int mh_set_paused(int paused) {
    s_host.pause_wanted.exchange(paused ? 1 : 0);
    return 1;
}

void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(s_host.mu);
    *out = s_host.video;
}

// Queues the settings for apply_video_post and answers at once with the restart bits, worked out
// against the snapshot. A second call before the service runs replaces the first.
int mh_video_apply(const PsxHostVideoSettings* settings) {
    if (!settings) return 0;
    std::lock_guard<std::mutex> lock(s_host.mu);
    s_host.video_post = *settings;
    s_host.video_pending = true;
    return int(psx_host_video_restart_bits_backend(&s_host.video, settings, 0));
}

// Discs are numbered from 1, because 0 in disc_req means no request. Returns 0 when queued and -1
// when the number is outside the roster; whether the disc really went in is only known at the
// service.
int mh_disc_insert(int disc) {
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(s_host.mu);
        count = s_host.disc_count;
    }
    if (disc < 1 || disc > count) return -1;
    s_host.disc_req.exchange(disc);
    return 0;
}

int mh_disc_count() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.disc_count;
}

int mh_disc_mounted() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.disc_mounted;
}

int mh_state_slot_count() { return kMenuSlots; }

// Save states need a configured store and no running match. The save and load calls below test
// this again themselves, as a match may start while the menu is open.
int mh_state_available() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.states_on && !psx_netplay_match_running();
}

int mh_state_info(int slot, int64_t* mtime) {
    if (slot < 0 || slot >= kMenuSlots || !savestate_slot_exists(slot)) return 0;
    // A slot whose time cannot be read is still reported as present, with time 0.
    if (mtime && !savestate_slot_mtime(slot, mtime)) *mtime = 0;
    return 1;
}

int mh_state_save(int slot) {
    if (slot < 0 || slot >= kMenuSlots || !mh_state_available()) return 0;
    // One number carries slot and direction: saving slot 3 posts 260 and loading it posts 4. Saves
    // and loads share this field, so the later request wins.
    s_host.state_req.exchange(slot + 1 + 256);
    return 1;
}

int mh_state_load(int slot) {
    if (slot < 0 || slot >= kMenuSlots || !mh_state_available() || !savestate_slot_exists(slot)) return 0;
    s_host.state_req.exchange(slot + 1);
    return 1;
}

// An unknown code counts as 0, a plain quit. The result is the request this one replaced, 0 when
// there was none.
int mh_request_exit(int how) {
    if (how < 0 || how > 2) how = 0;
    return s_host.exit_req.exchange(how + 1);
}

int mh_session_enabled(int row) {
    std::lock_guard<std::mutex> lock(s_host.mu);
    switch (row) {
        // The scale sets the window's size, so it is offered only for a window that is not full
        // screen.
        case 1: return s_host.window && s_host.windowed;
        case 2: return 1;
        case 3: return 1;  // no netplay, multitap or scripted controller source here
        case 4: return s_host.has_disc;
        case 5:
            return 1;  // no netplay match in this build
        // The software rasteriser always dithers as the console does and has
        // no post-process pass; only the OpenGL renderer has the switches.
        case 9:
        case 14: return s_host.gl_draws;
        case 6:
        case 10:
        case 11:
        case 12: return s_host.look_available[row].load();
        // These two rows are switches, which look_set refuses during a match; the option rows
        // above stay open for live host-only options.
        case 7:
        case 8: return s_host.look_available[row].load() && !psx_netplay_match_running();
        default: return 0;
    }
}

// A post not yet taken is reported ahead of the snapshot, so a control does not jump back between
// the menu's change and the service.
int mh_session_get(int row, int* out) {
    if (!out) return 0;
    if (row == 1) {
        const int posted = s_host.scale.load();
        std::lock_guard<std::mutex> lock(s_host.mu);
        // The width is rounded to the nearest multiple of 320: 640 gives 2 and 800 gives 3. Below
        // 480 it is 1, from 1120 on it is 4, and with no window 1 is reported.
        const int w = s_host.window_w;
        *out = posted > 0 ? posted : !s_host.window ? 1 : w > 1119 ? 4 : w < 480 ? 1 : (w + 160) / 320;
        return 1;
    }
    if (row == 2) {
        const int posted = s_host.volume.load();
        std::lock_guard<std::mutex> lock(s_host.mu);
        *out = posted >= 0 ? posted : s_host.volume_now;
        return 1;
    }
    if (row == 3 || row == 9 || row == 14) {
        const int posted = (row == 3 ? s_host.port : row == 9 ? s_host.post_aa : s_host.dither).load();
        std::lock_guard<std::mutex> lock(s_host.mu);
        // Without the OpenGL renderer these two rows have no value, in line with
        // mh_session_enabled.
        if (row != 3 && !s_host.gl_draws) return 0;
        *out = posted >= 0 ? posted : row == 3 ? s_host.swapped : row == 9 ? s_host.post_aa_now : s_host.dither_now;
        return 1;
    }
    return look_get(row, out);
}

// Checks the range and posts; nothing is changed on the calling thread. Returns 0 when refused.
// The look rows fall through to look_set, which may also answer 2.
int mh_session_set(int row, int value) {
    switch (row) {
        case 1:
            if (value < 1 || value > 4 || !mh_session_enabled(1)) return 0;
            s_host.scale.exchange(value);
            return 1;
        case 2:
            if (value < 0 || value > 100) return 0;
            s_host.volume.exchange(value);
            return 1;
        case 3:
            if (value < 0 || value > 1) return 0;
            s_host.port.exchange(value);
            return 1;
        case 9:
        case 14:
            if (value < 0 || value > 2 || !mh_session_enabled(row)) return 0;
            (row == 9 ? s_host.post_aa : s_host.dither).exchange(value);
            return 1;
        // Rows 4 and 5 are actions rather than settings and accept only 1.
        case 4:
            if (value != 1 || !mh_session_enabled(4)) return 0;
            s_host.reinsert.exchange(1);
            return 1;
        case 5:
            if (value != 1) return 0;
            // Only marks the next relaunch as cold. The relaunch itself needs an exit request with
            // code 2, and apply_exit_post takes the mark there.
            s_host.restart_cold.exchange(1);
            return 1;
        default: return look_set(row, value);
    }
}

// The quick controls' posts, each through its own front door.
void apply_session_posts() {
    // Each exchange puts the neutral value back, so a post acts once, and one made during this
    // function is kept for the next service.
    MenuHostState& s = s_host;
    const int scale = s.scale.exchange(0);
    // A scale of 2 asks for a window of 640 by 480.
    if (scale > 0) psx_video_window_size(320 * scale, 240 * scale);
    const int volume = s.volume.exchange(-1);
    if (volume >= 0) host_volume_set(volume);
    const int port = s.port.exchange(-1);
    // The only call for the swap is a toggle, so it is made just when the wanted state differs;
    // posting the current state again must not flip it.
    if (port >= 0 && (port != 0) != g_port_sampling.ports_swapped) controller_port_swap_toggle();
    const int dither = s.dither.exchange(-1);
    // The session option is set along with the renderer, so both hold the same value.
    if (dither >= 0) gl_renderer_set_dithering(g_session_options.video_dithering = dither);
    const int aa = s.post_aa.exchange(-1);
    if (aa >= 0) gl_renderer_set_post_aa(unsigned(g_session_options.video_post_aa = aa));
    if (s.reinsert.exchange(0)) {
        // Disc 0 cycles the tray with the disc that is already in.
        const int r = cdrom_tray_cycle(0, CDROM_TRAY_FROM_MENU);
        host_osd_show(
            r == CDROM_TRAY_OK ? "Current disc reinserted" : "Disc changes are unavailable in this game mode.", 1800);
    }
}

// A posted disc goes in through the tray as the menu's own change; a refused
// one says so and shows the menu again.
void apply_disc_post() {
    const int disc = s_host.disc_req.exchange(0);
    if (disc == 0) return;
    const int r = cdrom_tray_cycle(disc, CDROM_TRAY_FROM_MENU);
    if (r != CDROM_TRAY_OK) {
        host_osd_show("Disc unavailable. Check files and choose again.", 5000);
        morvek_overlay_set_open(1);
    }
    std::printf("psxmorvek: in-game menu disc %d -> %d\n", disc, r);
    std::fflush(stdout);
}

void apply_video_post() {
    PsxHostVideoSettings post{};
    {
        std::lock_guard<std::mutex> lock(s_host.mu);
        // The pending flag is tested and cleared under the same lock as the copy, and the settings
        // are applied after it is released, so the menus can go on reading during a slow change.
        if (!s_host.video_pending) return;
        post = s_host.video_post;
        s_host.video_pending = false;
    }
    psx_video_apply_live(&post);
}

void return_to_front_end();
void leave_match_to_room(const char* reason);

// Codes are the request plus 1: 1 quits, 2 goes back to the launcher and 3 relaunches. A session
// operation that was not attached is skipped.
void apply_exit_post() {
    MenuHostState& s = s_host;
    const int how = s.exit_req.exchange(0);
    if (how == 0) return;
    if (how == 3) {
        const int cold = s.restart_cold.exchange(0);
        if (s.session.relaunch) s.session.relaunch(cold);
        return;
    }
    // A room's match ends into its room, by the way back and by quitting
    // alike; otherwise the way back opens the launcher that ran around the
    // session.
    if (s.front_end.load() == MENU_FRONT_END_MATCH && (how == 1 || how == 2)) {
        leave_match_to_room(how == 2 ? "menu_to_frontend" : "menu_quit");
        return;
    }
    if (how == 2 && s.front_end.load() == MENU_FRONT_END_GAME) {
        return_to_front_end();
        return;
    }
    // Also reached by the way back when no launcher ran around the session: there is nothing to
    // return to, so it quits.
    if (s.session.quit) s.session.quit();
}

// The menu's way out of a room's match: the match ends for both sides (the
// other hears this side leave) and the launcher opens in the room.
void leave_match_to_room(const char* reason) {
    MenuHostState& s = s_host;
    // The pause wish is dropped and both menus are closed before the return is asked for, so
    // neither outlives the session.
    s.pause_wanted.store(0);
    morvek_overlay_set_open(0);
    psx_runtime_menu_close();
    std::printf("psxmorvek: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason);
    std::fflush(stdout);
    s.front_end_asked = 1;
    s.front_end_local = 0;
    s.launch_to_start = 0;
    psx_request_return_to_lobby();
}

// A launch the room agreed while this player plays alone.
bool room_launch_pending() {
    const MorvekLauncherCNetplayCallbacks* np = launcher_netplay_table();
    return np && np->launch_pending && np->launch_pending(np->context);
}

void return_to_front_end() {
    MenuHostState& s = s_host;
    s.pause_wanted.store(0);
    morvek_overlay_set_open(0);
    psx_runtime_menu_close();
    // Asked once and kept, so the log and the two flags agree even if the room changes meanwhile.
    // A waiting match marks the return as a launch to start; otherwise it counts as the player's
    // own.
    const bool pending = room_launch_pending();
    std::printf("psxmorvek: in-game menu -> frontend loop%s\n", pending ? " (lobby match)" : "");
    std::fflush(stdout);
    s.front_end_asked = 1;
    s.front_end_local = pending ? 0 : 1;
    s.launch_to_start = pending ? 1 : 0;
    psx_request_return_to_lobby();
}

// Sitting in a room while playing alone: the room's start takes the player
// back to the launcher, which starts the match; until then the room is kept
// alive as the launcher would.
void service_room() {
    MenuHostState& s = s_host;
    // Only for a solo game with a launcher around it, and not again once a launch has been noted.
    if (s.front_end.load() != MENU_FRONT_END_GAME || s.launch_to_start || psx_netplay_match_running()) return;
    const MorvekLauncherCNetplayCallbacks* np = launcher_netplay_table();
    if (!np) return;
    if (np->launch_pending && np->launch_pending(np->context)) {
        int none = 0;
        // Posts the way back only when no exit is waiting, so a quit the player has already chosen
        // is not overwritten. The service calls apply_exit_post right after this, which takes the
        // post in the same pass.
        s.exit_req.compare_exchange_strong(none, 2);
    } else if (np->pump) {
        np->pump(np->context);
    }
}

// The record the launcher gets, filled as the launcher's start fills it.
void mh_launcher_game_info(MorvekLauncherCGameInfo* out) {
    if (!out) return;
    // Static so that the text passed below is still there after the return; the next call replaces
    // it.
    static std::string title;
    title = g_launcher_title.name.empty() ? std::string("Kestravo") : g_launcher_title.name;
    qz_fill_psx_launcher_game_info(out, title.c_str(), nullptr, g_launcher_title.players, false, 0, 1, nullptr, 0, 0);
}

}  // namespace

// The table the menus call through. The mh_ functions either read the snapshot or leave a post,
// and the work itself is done in menu_host_service.
PsxMenuHost g_menu_host = {.version = 2,
                           .set_paused = mh_set_paused,
                           .netplay_active = psx_netplay_match_running,
                           .video_get = mh_video_get,
                           .video_apply = mh_video_apply,
                           .disc_count = mh_disc_count,
                           .disc_mounted = mh_disc_mounted,
                           .disc_insert = mh_disc_insert,
                           .state_slot_count = mh_state_slot_count,
                           .state_available = mh_state_available,
                           .state_info = mh_state_info,
                           .state_save = mh_state_save,
                           .state_load = mh_state_load,
                           .request_exit = mh_request_exit,
                           .builtin_provider = 0,
                           .session_enabled = mh_session_enabled,
                           .session_get = mh_session_get,
                           .session_set = mh_session_set,
                           .launcher_game_info = mh_launcher_game_info,
                           .mod_set = mh_mod_set};

bool menu_host_attach_session(const MenuHostSessionOps* ops) {
    return psx_ops_attach(s_host.session, ops, "menu host session");
}

// Runs on the emulation thread with the lock held throughout, so the menus see one consistent
// snapshot. The mutex is not recursive: nothing called from here may come back through a table
// function that takes it.
void menu_host_refresh() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    s_host.video = psx_video_current();
    s_host.disc_count = cdrom_disc_roster_count();
    s_host.disc_mounted = cdrom_disc_selected();
    s_host.states_on = savestate_configured() ? 1 : 0;
    void* window = psx_host_video_window();
    int w = 0, h = 0;
    s_host.window = window ? 1 : 0;
    s_host.windowed = window && psx_window_fullscreen_kind(window) == 0 ? 1 : 0;
    // A width of 0 stands for no window or an unknown size, which mh_session_get turns into scale
    // 1.
    s_host.window_w = window && host_window_size(window, &w, &h) ? w : 0;
    s_host.volume_now = host_volume_get();
    s_host.has_disc = cdrom_has_disc() ? 1 : 0;
    s_host.swapped = g_port_sampling.ports_swapped ? 1 : 0;
    s_host.gl_draws = gl_renderer_ready();
    s_host.dither_now = gl_renderer_dithering();
    s_host.post_aa_now = g_session_options.video_post_aa;  // the renderer's own answer would hold its thread each frame
}

// The emulation thread's regular step, and the place where the menus' posts take effect. The exit
// comes last, after the other posts have been applied, because it can end the session.
void menu_host_service() {
    menu_host_refresh();
    apply_session_posts();
    apply_mod_posts();
    apply_disc_post();
    morvek_overlay_service();
    apply_video_post();
    const int req = s_host.state_req.exchange(0);
    // Undoes the packing: 260 gives slot 3 as a save, and 4 gives slot 3 as a load.
    if (req > 0) savestate_submit_slot((req & 0xFF) - 1, req >= 256 ? 1 : 0);
    // Refreshed a second time because the posts are now taken: without it the menus would fall
    // back to values from before the change.
    menu_host_refresh();
    service_room();
    apply_exit_post();
}

// An unknown kind is stored as none, and the way back then quits.
void menu_host_set_front_end(int kind) {
    s_host.front_end.store(kind == MENU_FRONT_END_GAME || kind == MENU_FRONT_END_MATCH ? kind : MENU_FRONT_END_NONE);
}

int menu_host_front_end() { return s_host.front_end.load(); }

// Hands over a return to the launcher once: flags and lobby request are cleared together, so a
// second call gives false. A null out still takes it.
bool menu_host_take_front_end(MenuHostFrontEndReturn* out) {
    MenuHostState& s = s_host;
    if (!s.front_end_asked) return false;
    if (out) out->from_menu = s.front_end_local != 0, out->launch_to_start = s.launch_to_start != 0;
    s.front_end_asked = s.front_end_local = s.launch_to_start = 0;
    psx_clear_return_to_lobby();
    return true;
}

int menu_host_pause_wanted() { return s_host.pause_wanted.load(); }

// Not 0 while a save or load waits for the service; the number is packed as in mh_state_save.
int menu_host_pending_state() { return s_host.state_req.load(); }

// Puts each post back to its neutral value, so that nothing asked in one session acts in the next.
// The pause wish, the launcher kind and the flags for the return to the launcher are left as they
// are.
void menu_host_reset() {
    s_host.state_req.store(0);
    s_host.exit_req.store(0);
    s_host.scale.store(0);
    s_host.volume.store(-1);
    s_host.reinsert.store(0);
    s_host.restart_cold.store(0);
    s_host.port.store(-1);
    s_host.dither.store(-1);
    s_host.post_aa.store(-1);
    s_host.disc_req.store(0);
    // A session's set-up asks the mod runtime afresh which look rows it serves.
    look_catalog_snapshot();
    // Cleared before look_ready is set, so that look_get cannot take an old or zeroed entry for a
    // posted value.
    for (auto& v : s_host.look_posted) v.store(-1);
    s_host.look_ready.store(1);
    // Taken only now, so the mod runtime was asked for its rows without the lock held.
    std::lock_guard<std::mutex> lock(s_host.mu);
    s_host.mod_posts.clear();
    s_host.video = {};
    s_host.disc_count = s_host.disc_mounted = s_host.states_on = 0;
    s_host.window = s_host.windowed = s_host.window_w = s_host.volume_now = s_host.has_disc = 0;
    s_host.swapped = s_host.gl_draws = s_host.dither_now = s_host.post_aa_now = 0;
    s_host.video_pending = false;
}
