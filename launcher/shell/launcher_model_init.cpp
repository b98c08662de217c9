// The model of one launcher run: filled from the game's records with every
// default and clamp applied at start, and handed back whole on commit.
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher_capture.h"
#include "launcher_model.h"
#include "launcher_model_settings_ops.h"
#include "launcher_paks.h"
#include "psx_host_open.h"

namespace {

// In the binding stores' order (keybinds.ini and input.ini rows).
const char* const kPsxButtons[] = {"Up",         "Down",         "Left",         "Right",        "Triangle",
                                   "Circle",     "Cross",        "Square",       "L1",           "L2",
                                   "R1",         "R2",           "L3",           "R3",           "Start",
                                   "Select",     "L-Stick Up",   "L-Stick Down", "L-Stick Left", "L-Stick Right",
                                   "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};
// launcher_model_init's default key labels and kSnesGrid refer to these by position, so reordering
// the names means changing both.
const char* const kSnesButtons[] = {"Up", "Down", "Left", "Right", "B", "A", "Y", "X", "L", "R", "Start", "Select"};

// Init compares m->system with the address of this object to recognise the PlayStation, so a copy
// of the profile would not be taken for it.
const LauncherSystemProfile kPsx = {"psx", kPsxButtons, launcher_button_count(kPsxButtons, 24)};
// The pad's picture as three columns: the d-pad, the face buttons, the rest.
const int kSnesGrid[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const LauncherSystemProfile kSnes = {"snes", kSnesButtons, launcher_button_count(kSnesButtons, 12), kSnesGrid, 3, 4, 1,
                                     1};
constexpr int kPsxMaxPlayers = 8;

// Null matches nothing, not even null. The loop stops at the end of the shorter string, and the
// last comparison then tells "UTF" from "UTF-8".
bool streq_ci(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    return *a == *b;
}

template <size_t N>
void init_put(char (&dst)[N], const char* s) {
    std::snprintf(dst, N, "%s", s ? s : "");
}

// Both bounds are inclusive and lo must not exceed hi. Callers that clamp to a count minus one
// check first that the count is not zero.
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Said once a process: non-ASCII paths need a UTF-8 locale here.
void warn_code_set_once() {
    static bool said = false;
    if (said) return;
    said = true;
    const char* set = nl_langinfo(CODESET);
    // nl_langinfo answers for the locale set with setlocale; a process that never called it gets
    // the C locale's code set here, whatever the environment says.
    if (set && (streq_ci(set, "UTF-8") || streq_ci(set, "utf8"))) return;
    std::fprintf(stderr, "[launcher] process code set is %s, not UTF-8; paths with non-ASCII characters may not open\n",
                 set && *set ? set : "unknown");
}

// An exact console name decides first, then the PS1 features, and the rest falls to the SNES
// profile. The result points at a static object, so the model can keep the pointer.
const LauncherSystemProfile* choose_profile(const MorvekLauncherCGameInfo* info) {
    if (!info) return &kSnes;
    if (streq_ci(info->system_name, "PLAYSTATION")) return &kPsx;
    // Returning before the feature test keeps a game named as SNES on this profile even if it
    // offers, say, a window size.
    if (streq_ci(info->system_name, "SUPER NINTENDO")) return &kSnes;
    // Other consoles' profiles are not carried by this build; an unnamed
    // console that offers the PS1 pages is the PS1.
    if (info->pad_modes_shown || info->offer_window_size || info->offer_renderer || info->bios_selectable ||
        info->offer_supersampling)
        return &kPsx;
    return &kSnes;
}

// Class 1 is below 90 Hz, and classes 2 to 7 begin at 90, 120, 144, 165, 240 and 360 Hz. So 60
// gives 1, 144 gives 4 and 240 gives 6. An unknown rate, zero or less, is treated as 240 Hz. The
// boundaries must match kSteps in interp_allowed.
int refresh_class(int hz) {
    if (hz <= 0) return 6;
    if (hz < 90) return 1;
    if (hz < 120) return 2;
    if (hz < 144) return 3;
    if (hz < 165) return 4;
    if (hz < 240) return 5;
    if (hz < 360) return 6;
    return 7;
}

bool interp_allowed(int fps, int cls) {
    static const int kSteps[] = {90, 120, 144, 165, 240, 360};  // class 2 allows the first, ...
    if (fps == 0) return true;
    // The entry at index i needs class i + 2: 144 is at index 2 and needs class 4, a display of at
    // least 144 Hz. A rate that is not in the table is refused, and 0, meaning off, was accepted
    // above.
    for (int i = 0; i < 6; ++i)
        if (kSteps[i] == fps) return cls >= i + 2;
    return false;
}

// Closes the file again at once, as the answer is all that is wanted. Null and empty paths count
// as not opening, so choose_image can pass its argument unchecked.
bool init_opens(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = PSXMorvekV4::host_fopen_regular(path);
    if (f) std::fclose(f);
    return f != nullptr;
}

// Fills user_dir with the folder of the config file, ending in a separator, because users of it
// append a file name directly: "/a/b/game.cfg" gives "/a/b/". It stays empty when no folder can be
// worked out.
void user_dir_of(LauncherModel* m, const char* config) {
    if (!config || !*config) return;
    const char* slash = nullptr;
    for (const char* p = config; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    if (slash) {
        const size_t n = size_t(slash - config) + 1;
        // n includes the slash, and the strict comparison leaves a byte for the terminator. A
        // folder that is too long is not stored at all, since a shortened one would point
        // somewhere else.
        if (n < sizeof m->user_dir) std::memcpy(m->user_dir, config, n), m->user_dir[n] = '\0';
        return;
    }
    // A bare file name means the working directory. The slash is added unless the path already
    // ends in one, as the root "/" does.
    char cwd[500];
    if (getcwd(cwd, sizeof cwd))
        std::snprintf(m->user_dir, sizeof m->user_dir, "%s%s", cwd,
                      cwd[0] && cwd[std::strlen(cwd) - 1] == '/' ? "" : "/");
}

// Brings stored settings into the ranges this game allows. It reads the model's disc and assist
// counts and the fast-forward limits, so launcher_model_init must have set those first.
void normalise_settings(LauncherModel* m) {
    MorvekLauncherCSettings& s = m->settings;
    const MorvekLauncherCGameInfo& g = m->info;
    // Without a netplay table there are zero modes, and the next test then resets the stored mode
    // to 0 whatever it was.
    const int modes = m->has_info && g.netplay ? clampi(g.netplay_mode_count, 0, 16) : 0;
    if (s.netplay_mode < 0 || s.netplay_mode >= modes) s.netplay_mode = 0;
    // disc_number counts from 1 and disc_selected from 0. With two discs, disc_number 2 selects
    // index 1, and a stored 5 is held to index 1 as well. A game without a disc list gets -1.
    m->disc_selected = m->disc_count ? clampi(s.disc_number - 1, 0, m->disc_count - 1) : -1;
    if (s.rewind_depth != 50 && s.rewind_depth != 100 && s.rewind_depth != 150 && s.rewind_depth != 200)
        s.rewind_depth = 50;
    if (s.rewind_interval != 1 && s.rewind_interval != 4 && s.rewind_interval != 8 && s.rewind_interval != 12 &&
        s.rewind_interval != 15)
        s.rewind_interval = 15;
    if (!g.offer_rom_patch) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    } else {
        // The patch can be on only while a path is stored with it.
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0];
    }
    s.patched_rom_source[0] = s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = '\0';
    if (s.ff_toggle_mode) s.ff_toggle_mode = 1;
    // The lower limit is applied first and the upper one second, which works because init keeps
    // ff_speed_max at or above ff_speed_min. With limits 2 and 8, a stored 0 becomes 2 and 12
    // becomes 8.
    if (s.ff_speed < m->ff_speed_min || s.ff_speed < 1) s.ff_speed = m->ff_speed_min;
    if (s.ff_speed > m->ff_speed_max) s.ff_speed = m->ff_speed_max;
    const int count = m->assist_count;
    // Both tables are needed. Without them the bindings the player already has are recorded as the
    // defaults.
    if (g.assist_default_keys && g.assist_default_pads) {
        for (int i = 0; i < count; ++i) {
            m->assist_default_pads[i] = g.assist_default_pads[i];
            m->assist_default_keys[i] = g.assist_default_keys[i];
            // Zero is read as "not bound yet" and takes the game's default; other stored bindings
            // are kept.
            if (!s.assist_keys[i]) s.assist_keys[i] = g.assist_default_keys[i];
            if (!s.assist_pads[i]) s.assist_pads[i] = g.assist_default_pads[i];
        }
    } else {
        for (int i = 0; i < LAUNCHER_MAX_ASSIST; ++i)
            m->assist_default_keys[i] = s.assist_keys[i], m->assist_default_pads[i] = s.assist_pads[i];
    }
    if (g.offer_sharp_fractional) {
        // The two filters exclude each other and the linear one wins: with both stored as on,
        // sharp_fractional ends at 0.
        s.linear_filter = s.linear_filter ? 1 : 0;
        s.sharp_fractional = s.linear_filter ? 0 : s.sharp_fractional ? 1 : 0;
    }
    // A resolution the list does not hold becomes the list's first.
    if (launcher_model_internal_resolution_count(m) > 0 && launcher_model_internal_resolution_index(m) < 0)
        s.internal_resolution = g.internal_resolution_values[0];
    if (g.offer_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
    if (g.offer_run_ahead) s.run_ahead = clampi(s.run_ahead, 0, 4);
    // Uses the same conditions as launcher_model_record_replay_available, so a request stored
    // earlier cannot stay on where the option is not available.
    s.record_replay = g.offer_record_replay && !g.game_running && s.record_replay > 0 ? 1 : 0;
    // Launch data belongs to one run, so whatever came in with the settings is cleared before a
    // new choice is made.
    s.netplay_launch = MorvekLauncherCNetplayLaunch{};
}

// Corrects the picture settings. Most are touched only when the game offers them, so a value for
// an option this game lacks passes through unchanged. It needs refresh_class to be set.
void picture_settings(LauncherModel* m) {
    MorvekLauncherCSettings& s = m->settings;
    const MorvekLauncherCGameInfo& g = m->info;
    if (g.aspect_labels && g.aspect_count > 0) {
        s.aspect_index = clampi(s.aspect_index, 0, g.aspect_count - 1);
    } else if (g.aspect_mask) {
        // The mask has one bit for each of indexes 0 to 2. A stored 2 that is not in the mask
        // falls back to 1 if that bit is set, and other misses go to 0: mask 3 turns 2 into 1, and
        // mask 5 turns 1 into 0.
        int i = s.aspect_index < 1 ? 0 : std::min(s.aspect_index, 2);
        if (!(g.aspect_mask & (1 << i))) i = i == 2 && (g.aspect_mask & 2) ? 1 : 0;
        s.aspect_index = i;
    }
    s.display_layout = g.display_layout_labels && g.display_layout_count > 0
                           ? clampi(s.display_layout, 0, g.display_layout_count - 1)
                           : 0;
    if (g.offer_window_size && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
        s.window_width != 1920)
        s.window_width = 960;
    if (g.offer_supersampling) s.supersampling = clampi(s.supersampling, 1, 4);
    if (g.offer_screen_kind) s.screen_kind = clampi(s.screen_kind, 0, 3);
    if (g.offer_texture_filter) {
        // Without a complete list the setting is a plain on/off. With one, the stored number must
        // be among the listed values, which need not be consecutive, so a search is used instead
        // of a clamp.
        if (!(g.texture_filter_labels && g.texture_filter_values && g.texture_filter_count > 0)) {
            s.texture_filter = s.texture_filter ? 1 : 0;
        } else {
            bool listed = false;
            for (int i = 0; i < g.texture_filter_count; ++i)
                listed = listed || g.texture_filter_values[i] == s.texture_filter;
            if (!listed) s.texture_filter = g.texture_filter_values[0];
        }
    }
    if (g.offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    // Class 1, a display below 90 Hz, ends with interpolation off. Higher classes keep a stored
    // rate that the display can show.
    if (g.offer_frame_interp && (m->refresh_class == 1 || !interp_allowed(s.interp_fps, m->refresh_class)))
        s.interp_fps = 0;
    // The value 4 is valid only where adaptive vsync is offered; elsewhere the range ends at 3 and
    // a stored 4 falls back to 1.
    if (g.offer_vsync && (s.vsync < 1 || s.vsync > (g.offer_adaptive_vsync ? 4 : 3))) s.vsync = 1;
    if (g.language_labels && g.language_count > 0) s.language_index = clampi(s.language_index, 0, g.language_count - 1);
}

void input_settings(LauncherModel* m) {
    MorvekLauncherCSettings& s = m->settings;
    const MorvekLauncherCGameInfo& g = m->info;
    if (g.deadzone_steps) {
        // The integer division rounds down to a step of five: 23 becomes 20, and 57 becomes 55 and
        // is then held to 50. Both entries get the value worked out from the first.
        const int d = clampi(s.deadzone_pct[0] / 5 * 5, 0, 50);
        s.deadzone_pct[0] = s.deadzone_pct[1] = d;
    }
    if (g.offer_keyboard_mouse) {
        // A sensitivity of zero or less marks settings that never had mouse values, so the whole
        // group of defaults is written together, including player one's source. Afterwards the
        // sensitivity alone is clamped, and the player's other choices stay.
        if (s.mouse_sensitivity <= 0) {
            s.player_source[0] = LAUNCHER_SOURCE_KEYBOARD;
            s.keyboard_mouse = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0, s.mouse_bind[1] = 2, s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    // Zero or less means unset and becomes 1.0, not the lower limit of 0.25.
    if (g.offer_gyro) s.gyro_sensitivity = s.gyro_sensitivity <= 0 ? 1.0f : std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
}

// Settles which image the launcher starts with: the argument if it opens, else the first
// remembered path that opens, else the argument again, so that launcher_model_set_rom shows its
// state.
void choose_image(LauncherModel* m, const char* image_path) {
    const MorvekLauncherCGameInfo& g = m->info;
    const char* chosen = image_path;
    // With a locked disc selection the argument is taken without a trial, and no remembered file
    // can replace it.
    if (!(m->has_info && g.disc_selection_locked) && !init_opens(image_path)) {
        // The remembered image beside the game, else the argument as given.
        const char* names[] = {
            g.remembered_image_file && *g.remembered_image_file ? g.remembered_image_file : "rom.cfg", "rom.cfg",
            "disc.cfg"};
        // Static so that it outlives the loop: chosen points into it until launcher_model_set_rom
        // has copied the path.
        static char remembered[512];
        for (const char* n : names) {
            char path[1024];
            // No separator is added, as user_dir already ends in one. An empty user_dir makes the
            // name relative to the working directory.
            std::snprintf(path, sizeof path, "%s%s", m->user_dir, n);
            std::string text;
            if (!PSXMorvekV4::host_read_regular_file(path, &text, nullptr, 4096)) continue;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
            // A remembered image that has been moved or deleted does not end the search; the next
            // file gets its turn.
            if (text.empty() || !init_opens(text.c_str())) continue;
            init_put(remembered, text.c_str());
            chosen = remembered;
            break;
        }
    }
    launcher_model_set_rom(m, chosen);
}

// Needs m->system for the button count. Table 0 shows key names for its first twelve buttons, so
// on the SNES list B shows "X" and Start shows "Enter". Everything else reads "(unbound)".
void binding_labels(LauncherModel* m) {
    static const char* const kKeys[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
    const int n = m->system ? std::min(m->system->button_count, int(LAUNCHER_MAX_BUTTONS)) : 0;
    for (int t = 0; t < 4; ++t)
        for (int b = 0; b < n; ++b) init_put(m->binding_labels[t][b], t == 0 && b < 12 ? kKeys[b] : "(unbound)");
}

}  // namespace

// Cards: what the game's hook says of each chosen card file (and of each
// pak port's cartridge).
void launcher_model_inspect_cards(LauncherModel* m) {
    if (!m) return;
    for (int port = 0; port < launcher_model_pak_ports(m); ++port) launcher_model_inspect_tpak(m, port);
    if (launcher_model_host_cards_usable(m)) launcher_model_refresh_host_cards(m);
    const MorvekLauncherCGameInfo& g = m->info;
    const MorvekLauncherCSettings& s = m->settings;
    if (g.card_inspect)
        for (int slot = 0; slot < 2; ++slot) {
            if (!s.memcard_path[slot][0]) continue;
            MorvekLauncherCMemcard card{};
            LauncherModel::CardState& c = m->cards[slot];
            // Cleared before the hook is asked, so a card it cannot read shows as not inspected
            // instead of keeping an earlier result.
            c = {};
            if (!g.card_inspect(s.memcard_path[slot], &card)) continue;
            c.inspected = true;
            c.formatted = card.formatted != 0;
            // One bit for each of the fifteen blocks, block 0 lowest: blocks 0 and 3 in use give
            // 0x0009.
            for (int b = 0; b < 15; ++b)
                if (card.block_used[b]) c.used_mask = uint16_t(c.used_mask | (1u << b));
        }
}

void launcher_model_init(LauncherModel* m, const MorvekLauncherCSettings* settings, const MorvekLauncherCGameInfo* info,
                         const char* image_path) {
    if (!m) return;
    // Everything starts at zero, so the lines below set only what must differ or depends on the
    // game. The model must not gain members with constructors, such as std::string, because this
    // would overwrite them.
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    warn_code_set_once();
    // Zero is a valid index here, so "none" has to be -1.
    m->assist_mask_binding = -1;
    m->title = "Unknown Game";
    m->subtitle = "";
    m->media_noun = "ROM";
    m->player_count = 2;
    m->ff_speed_min = 2, m->ff_speed_max = 2, m->ff_speed_scale = 1;
    m->refresh_class = 6;
    if (info) {
        const MorvekLauncherCGameInfo& g = *info;
        m->has_info = true;
        // This copies the record but not what its pointers lead to. The game's labels, tables and
        // callbacks must stay alive as long as the model does.
        m->info = g;
        m->title = g.title ? g.title : "Unknown Game";
        m->subtitle = g.subtitle ? g.subtitle : "";
        m->media_noun = g.media_noun ? g.media_noun : "ROM";
        m->snes = streq_ci(g.system_name, "SUPER NINTENDO");
        // Zero means the game did not say and becomes 2; other values are held to 1 to 8, so 12
        // becomes 8.
        m->player_count = g.player_count == 0 ? 2 : clampi(g.player_count, 1, 8);
        m->fixed_pad_mode = clampi(g.fixed_pad_mode, 0, 2);
        m->assist_count = clampi(g.assist_binding_count, 0, 16);
        // The game numbers its bindings from 1, with 0 for none, while the model counts from 0: 3
        // becomes 2. A number beyond assist_count becomes -1.
        m->assist_mask_binding =
            g.assist_mask_binding >= 1 && g.assist_mask_binding <= m->assist_count ? g.assist_mask_binding - 1 : -1;
        m->ff_speed_min = g.ff_speed_min < 1 ? 2 : g.ff_speed_min;
        // A maximum below the minimum is raised to it, so the range is never empty. A game that
        // gives 0 and 1 ends with 2 and 2.
        m->ff_speed_max = g.ff_speed_max < m->ff_speed_min ? m->ff_speed_min : g.ff_speed_max;
        m->ff_speed_scale = g.ff_speed_scale >= 1 && g.ff_speed_scale <= 1000 ? g.ff_speed_scale : 1;
        m->refresh_class = refresh_class(g.display_refresh_hz);
        m->multitap = m->ps1_mouse = 0;
        m->ps1_mouse = g.offer_ps1_mouse != 0;
        m->guncon = g.offer_guncon != 0;
        m->no_player_tabs = g.no_player_tabs != 0;
        // Counts the discs up to the first one without a path, eight at most. If the third of four
        // has none, the count is 2, so every index below disc_count has a path.
        if (g.discs && g.disc_count > 0 && g.discs[0].default_path && *g.discs[0].default_path)
            for (int i = 0; i < std::min(g.disc_count, 8) && g.discs[i].default_path && *g.discs[i].default_path; ++i)
                m->disc_count = i + 1;
        // Clearing the hooks in the model's copy switches the whole setup off in one place, since
        // later code tests the pointers: without bios_prepare, for example,
        // launcher_model_bios_prepare_button returns null.
        if (!g.setup_flow) {
            m->info.prepare_disc = nullptr;
            m->info.prepare_disc_progress = nullptr;
            m->info.rebuild = nullptr;
            m->info.toolchain_is_ready = nullptr;
            m->info.ensure_toolchain = nullptr;
            m->info.toolchain_update_available = nullptr;
            m->info.bios_prepare = nullptr;
        }
        // Must come before choose_image, which looks for the remembered image in this folder.
        user_dir_of(m, g.config_path);
        m->perf_warning_title = g.perf_warning_title;
        m->perf_warning_text = g.perf_warning_text;
        m->perf_warning_absent = !g.perf_warning_text || !*g.perf_warning_text;
        // Code further down tests m->netplay, so callbacks the game supplies without offering
        // netplay stay unused there.
        m->netplay = g.netplay_offered ? g.netplay : nullptr;
        m->netplay_available = m->netplay != nullptr;
        m->mod_provider = g.mod_provider;
        // Back from a game whose mods were not all applied: the Mods page's
        // status says so until the player does something there.
        if (g.mods_note && *g.mods_note) {
            std::snprintf(m->mods_message, sizeof m->mods_message, "%s", g.mods_note);
            std::fprintf(stderr, "[launcher] mods: %s\n", m->mods_message);
        }
    }
    if (settings) m->settings = *settings;
    // Kept as the game gave them, before any correction, which is why
    // launcher_model_restore_defaults repeats some of the range checks.
    if (info && info->default_settings) m->defaults = *info->default_settings, m->has_defaults = true;
    normalise_settings(m);

    // Netplay names and defaults.
    MorvekLauncherCSettings& s = m->settings;
    const MorvekLauncherCNetplayCallbacks* np = m->netplay;
    init_put(m->netplay_name, s.netplay_player_name);
    // A name saved by the player wins; the callback is asked only when there is none. This has to
    // be settled before the lobby name below is built from it.
    if (!m->netplay_name[0] && np && np->player_name)
        if (const char* known = np->player_name(np->context)) init_put(m->netplay_name, known);
    if (np && np->default_url)
        if (const char* url = np->default_url(np->context)) init_put(m->lobby_url, url);
    if (m->netplay_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->netplay_name);
    init_put(m->host_port, "7777");
    init_put(m->host_ip, "Detecting...");
    init_put(m->direct_address, "127.0.0.1");
    init_put(m->direct_port, "7777");
    m->selected_lobby = -1;
    m->np.mode = 1;
    m->input_delay = 6;
    m->input_prediction = 10;
    m->rollback = true;

    m->system = choose_profile(info);
    const MorvekLauncherCGameInfo& g = m->info;
    s.adaptive_view = g.offer_adaptive_view && s.adaptive_view ? 1 : 0;
    for (int i = 0; i < 2; ++i) s.memcard_enabled[i] = s.memcard_enabled[i] < 0 ? 0 : 1;
    const int max_players = m->system == &kPsx ? kPsxMaxPlayers : 8;
    m->player_count = m->player_count < 1 ? 1 : std::min(m->player_count, max_players);
    // A room needs at least two seats, so a single-player game still gets 2 here.
    m->host_max_players = clampi(m->player_count, 2, 8);
    // The game's own room size and rollback rule, when its table has them.
    if (np && np->room_max_players) {
        const int most = np->room_max_players(np->context, 0, m->player_count);
        // An answer below 2 is ignored and the size above stays; a larger one is held to 8, so 12
        // gives 8.
        if (most >= 2) m->host_max_players = std::min(most, 8);
    }
    if (np && np->room_rollback_for) {
        const int r = np->room_rollback_for(np->context, 2);
        // A negative answer means the game has no rule, and rollback stays on as set above.
        if (r >= 0) m->rollback = r != 0;
    }
    if (g.pad_modes_shown) {
        for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
            int& mode = s.pad_mode[i];
            // Where the mode cannot be changed, the game's fixed one replaces whatever was stored.
            // Otherwise mode 3 survives only on the PS1 profile with the neGcon offered, mode 1
            // stays, and all others become 1.
            if (!g.pad_modes_changeable) mode = m->fixed_pad_mode;
            else if (!(mode == 3 && g.offer_negcon && m->system == &kPsx) && mode != 1)
                mode = 1;  // the PS1 list: "Auto"
        }
    }
    picture_settings(m);
    input_settings(m);
    // Needs m->system, because launcher_model_set_rom chooses between cartridge and disc handling
    // by it. It also has to run before image_locked is set below: a locked model refuses any path
    // that differs from the current one, which is still empty here.
    choose_image(m, image_path);
    m->image_locked = m->has_info && g.disc_selection_locked;
    launcher_model_inspect_cards(m);
    launcher_model_refresh_bios_status(m);
    m->view = 0;
    m->start_selected = -1;
    binding_labels(m);
    // Comes after the corrections above, so that the player records are built from the final
    // settings.
    launcher_model_players_from_settings(m);
    // Back from a match: the netplay page, which shows the room while the
    // player still sits in it, with the room's timing.
    if (g.netplay_auto_join && m->netplay_available && np) {
        // Goes through the function instead of assigning m->view, so the game's netplay_view hook
        // hears that the page opened.
        launcher_model_set_view(m, 3);
        if (np->in_lobby && np->in_lobby(np->context)) {
            const char* endpoint = g.netplay_auto_endpoint;
            if (endpoint && *endpoint) init_put(m->direct_address, endpoint);
            if (np->rollback_get) m->rollback = np->rollback_get(np->context) != 0;
            if (np->input_delay_get) {
                const int32_t d = np->input_delay_get(np->context);
                // A delay below 2 is taken as not set and becomes the usual 6.
                m->input_delay = d < 2 ? 6 : d;
            }
        }
    }
}

void launcher_model_commit(LauncherModel* m, MorvekLauncherCSettings* settings) {
    if (!m || !settings) return;
    // The player records are kept apart from the settings while the launcher runs, so they must be
    // written back before the whole structure is copied out.
    launcher_model_players_to_settings(m);
    *settings = m->settings;
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) { return m ? m->image_path : ""; }

// Pages run from 0 to 9, and other numbers are ignored with the current page kept.
void launcher_model_set_view(LauncherModel* m, int32_t page) {
    if (!m || page < 0 || page > 9) return;
    // Out of any room, the lobby page starts over next time.
    if (m->netplay_available && m->netplay && m->netplay->in_lobby && !m->netplay->in_lobby(m->netplay->context))
        std::memset(m->np.lobby_view, 0, sizeof m->np.lobby_view);
    const bool netplay_page = page == 3 || page == 7 || page == 8 || page == 9;
    // The hook is called once on entering any netplay page and once on returning to page 0. Going
    // 3, 7, 0 gives one call with 1 and one with 0; going from 3 to page 5 gives no second call,
    // and the flag stays set until page 0.
    if (m->info.netplay_view && netplay_page && !m->netplay_view_called) {
        m->info.netplay_view(1, page, m);
        m->netplay_view_called = true;
    } else if (m->info.netplay_view && page == 0 && m->netplay_view_called) {
        m->info.netplay_view(0, page, m);
        m->netplay_view_called = false;
    }
    if (m->view == 3 && page != 3) m->np.mode_chosen = false;  // leaving the netplay page
    m->view = page;
}

// launch_state goes from 0 (idle) to 1 (asked for), 2 (seen by one poll) and 3 (started). A
// request in any state but 0 is ignored, so pressing PLAY twice starts one launch.
void launcher_model_launch_request(LauncherModel* m) {
    if (m && m->launch_state == 0) m->launch_state = 1;
}

// Meant to be polled. The first call after a request returns false and moves on to state 2, so
// true comes on the second call at the earliest, and once per request. A pending_action other than
// 0 holds the launch in state 2 until it is cleared.
bool launcher_model_launch_due(LauncherModel* m) {
    if (!m) return false;
    if (m->launch_state == 1) {
        m->launch_state = 2;
        return false;
    }
    if (m->launch_state == 2 && m->pending_action == 0) {
        m->launch_state = 3;
        return true;
    }
    return false;
}

void launcher_model_launch_finish(LauncherModel* m, bool went_ahead) {
    // A launch that did not go ahead returns to idle and can be asked for again; one that did
    // stays at 3, which blocks further requests.
    if (m) m->launch_state = went_ahead ? 3 : 0;
}
