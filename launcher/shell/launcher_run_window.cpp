// The one call through which the game shows the launcher, and the small
// files around it: the window's remembered size and the assets folder.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_file_picker.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_shell.h"
#include "launcher_start_choices.h"
#include "launcher_theme.h"
#include "morvek_launcher_game.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace {

// Opens a launcher window, runs one of its loops and turns the outcome into a return code and an
// output path. morvek_launcher_run_window either hands a netplay record on or goes to
// launcher_run_interactive, which loads settings, model and theme, runs the backend, then saves.
// The loading screen and the file picker follow the same open, theme, run and close order without
// a model. The window-file helpers carry the size from one run to the next, and the assets lookup
// keeps its last answer for the process.
constexpr char kWindowFile[] = "launcher-window.ini";
constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;

// One remembered answer, keyed by the root exactly as the caller spelled it, before trailing
// slashes are removed.
struct AssetsCache {
    bool valid = false;
    std::string root, result;
};
AssetsCache s_assets;

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Puts the window file beside the config file: "cfg/game.ini" gives "cfg/launcher-window.ini", and
// a bare name gives a file in the current folder. An empty result means no file; the reader then
// gives the defaults and the writer refuses.
std::string launcher_window_file_path(const char* config_path) {
    if (!config_path || !*config_path) return {};
    const char* slash = nullptr;
    for (const char* p = config_path; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    const std::string dir = slash ? std::string(config_path, size_t(slash - config_path) + 1) : std::string();
    // sizeof counts the terminator, so the whole path with its NUL fits in 1024 bytes.
    if (dir.size() + sizeof kWindowFile > 1024) return {};
    return dir + kWindowFile;
}

// Accepts a whole number from 200 to 16384 with trailing blanks, else 0: "1100\r\n" gives 1100,
// while "1100px", " 1100" and "199" give 0.
int32_t launcher_window_dimension(const char* text) {
    if (!text) return 0;
    const char* p = text;
    if (!std::isdigit((unsigned char)*p)) return 0;
    long v = 0;
    while (std::isdigit((unsigned char)*p)) {
        v = v * 10 + (*p++ - '0');
        // Stopping inside the loop also keeps a long run of digits from overflowing `v`.
        if (v > 16384) return 0;
    }
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return v >= 200 ? int32_t(v) : 0;
}

void launcher_window_file_read(const std::string& path, int* width, int* height) {
    *width = kDefaultWidth, *height = kDefaultHeight;
    if (path.empty()) return;
    constexpr PSXMorvekV4::HostFileKind kKind{kWindowFile, 64 << 10};
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(path, kKind, &text)) return;
    int w = 0, h = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // The piece is cut at 255 characters, but `at` still moves past the whole line, so the
        // tail of a long line is not read as a line of its own.
        std::string line = text.substr(at, std::min<size_t>(end + 1 - at, 255));
        at = end + 1;
        // 14 and 15 are the lengths of the two keys. A repeated key replaces the earlier value,
        // even with 0.
        if (line.rfind("logical_width=", 0) == 0) w = launcher_window_dimension(line.c_str() + 14);
        else if (line.rfind("logical_height=", 0) == 0) h = launcher_window_dimension(line.c_str() + 15);
    }
    // Both sizes must be good, or the defaults stay for both; a lone width is not mixed with a
    // default height.
    if (w && h) *width = w, *height = h;
}

bool launcher_window_file_write(const std::string& path, int width, int height) {
    if (path.empty()) return false;
    char text[128];
    // At most 96 characters even with the longest ints, so nothing is cut and `n` is the true
    // length. The reader skips the first line because it matches neither key.
    const int n = std::snprintf(text, sizeof text,
                                "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                                width, height);
    return morvek_atomic_file_store(path.c_str(), text, size_t(n)) == 1;
}

// Writes root/assets when that folder exists, else the root without trailing slashes: "/opt/game/"
// gives "/opt/game/assets" or "/opt/game". Returns the length without the NUL, or 0 with `out`
// empty on failure.
size_t launcher_assets_dir_resolve(const char* root, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!root || !*root) return 0;
    // The disk is looked at again only when the root changes, so an assets folder created later
    // goes unnoticed for the same root.
    if (!s_assets.valid || s_assets.root != root) {
        std::string r = root;
        if (r.size() > 4095) return 0;
        while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
        const std::string assets = r + "/assets";
        s_assets.root = root;
        s_assets.result = assets.size() <= 4095 && is_folder(assets) ? assets : r;
        s_assets.valid = true;
    }
    // A buffer that is too small gets an empty string and 0 rather than a cut path.
    if (s_assets.result.size() + 1 > size) return 0;
    std::memcpy(out, s_assets.result.c_str(), s_assets.result.size() + 1);
    return s_assets.result.size();
}

int32_t launcher_run_interactive(const char* title, MorvekLauncherCSettings* settings,
                                 const MorvekLauncherCGameInfo* info, const char* assets_root, const char* image_path,
                                 char* out_path, size_t out_size) {
    launcher_boot_timing_mark("mui:run_window:enter");
    const std::string window_file = launcher_window_file_path(info ? info->config_path : nullptr);
    int width = 0, height = 0;
    launcher_window_file_read(window_file, &width, &height);
    static LauncherPlatform platform;
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return LAUNCHER_RUN_NO_WINDOW;
    launcher_platform_set_icon(&platform, info ? info->window_icon_path : nullptr);
    // With a game running, the caller's settings are used as they stand and not loaded again.
    if (!info || !info->game_running) launcher_settings_load(settings, info);
    // The model is large; one a process, filled afresh each run.
    static LauncherModel model;
    launcher_model_init(&model, settings, info, image_path);
    launcher_binds_load(&model, info ? info->config_path : nullptr, info ? info->keybinds_path : nullptr);
    // The title's states and replays, when the game offered them.
    launcher_start_load_offer(&model);
    static MorvekLauncherCSettings snapshot;
    // Taken after the model, binds and start offer are in place and before the user can change
    // anything; the save below gets it as the state to set against the final one.
    snapshot = model.settings;
    launcher_boot_timing_mark("mui:model+binds_ready");
    // The game's theme overrides are loaded at most while none are present, and before the theme
    // is built from the system id.
    if (!launcher_theme_game_overrides_loaded() && assets_root && *assets_root) {
        char dir[4096];
        if (launcher_assets_dir_resolve(assets_root, dir, sizeof dir))
            launcher_theme_load_game_overrides((std::string(dir) + "/theme_game.ini").c_str());
    }
    LauncherTheme theme;
    launcher_theme_for_game(&theme, info ? info->system_id : nullptr);
    launcher_backend_set_assets_directory(assets_root);
    const int32_t action = launcher_backend_run(&platform, &model, &theme);
    launcher_backend_set_assets_directory(nullptr);
    // The same limits the reader applies, so a size written here is accepted at the next start.
    if (!window_file.empty() && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384)
        launcher_window_file_write(window_file, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("mui:platform_closed");
    // Leaves before the commit and the save, so this road neither updates the caller's settings
    // nor writes them out.
    if (model.regional_handoff) return LAUNCHER_RUN_REGIONAL;
    launcher_model_commit(&model, settings);
    launcher_settings_save(&model.settings, &snapshot, info);
    // 1 is play and 3 is relaunch. Both report an image path: the model's effective one, else the
    // caller's image_path, else an empty string.
    if (action == 1 || action == 3) {
        const char* rom = launcher_model_effective_rom_path(&model);
        if (out_path && out_size)
            std::snprintf(out_path, out_size, "%s", rom && *rom ? rom : image_path ? image_path : "");
        if (action == 1) {
            // The chosen start reaches the game's start-up as its variables.
            launcher_model_start_sync(&model);
            // Must follow launcher_model_start_sync, which brings the model's start choice up to
            // date first.
            psx_start_from_apply(&model, 0);
            return LAUNCHER_RUN_PLAY;
        }
        // The caller learns the program to start through this setting, not through out_path.
        launcher_set_relaunch_exe(model.build_output_path);
        return LAUNCHER_RUN_RELAUNCH;
    }
    // Closing without playing clears the netplay launch, so the caller does not act on one left in
    // the settings.
    if (settings) settings->netplay_launch = MorvekLauncherCNetplayLaunch{};
    return LAUNCHER_RUN_CLOSED;
}

extern "C" int32_t morvek_launcher_run_window(const char* title, MorvekLauncherCSettings* settings,
                                              const MorvekLauncherCGameInfo* info, const char* assets_root,
                                              const char* image_path, char* out_path, size_t out_size) {
    // Drops the program a previous run may have named, so a relaunch refers to this run alone.
    launcher_set_relaunch_exe(nullptr);
    if (launcher_file_picker_selftest()) return LAUNCHER_RUN_NO_WINDOW;
    const char* record = psx_host_option("MORVEK_NETPLAY_LAUNCH");
    if (record && *record) {
        char path[1024];
        // The path is copied before the option is cleared, so the handoff does not depend on the
        // string the lookup returned.
        std::snprintf(path, sizeof path, "%s", record);
        // Cleared for this process: a second run shows the window.
        psx_host_option_set("MORVEK_NETPLAY_LAUNCH", "");
        return launcher_netplay_handoff(path, settings, info, image_path, out_path, out_size);
    }
    return launcher_run_interactive(title, settings, info, assets_root, image_path, out_path, out_size);
}

extern "C" int32_t morvek_launcher_run_loading(const char* title, const MorvekLauncherCGameInfo* info,
                                               const char* assets_root, MorvekLauncherLoadingPoll poll,
                                               void* user_data) {
    // Returns -1 without a poll function or a window; otherwise the result is the backend's.
    if (!poll) return -1;
    static LauncherPlatform platform;
    if (!launcher_platform_open(&platform, title && *title ? title : "Game", 760, 540)) {
        // No window: the work is told to stop and polled to its end.
        char text[256];
        // There is no time limit: this returns once poll answers nonzero. The text buffer is
        // emptied before each call, and the 16 ms sleep keeps the wait from spinning.
        for (;;) {
            std::memset(text, 0, sizeof text);
            if (poll(user_data, 1, text, sizeof text)) return -1;
            psx_host_sleep_micros(16000);
        }
    }
    launcher_platform_set_icon(&platform, info ? info->window_icon_path : nullptr);
    LauncherTheme theme;
    launcher_theme_for_game(&theme, info ? info->system_id : nullptr);
    launcher_backend_set_assets_directory(assets_root);
    const int32_t result = launcher_backend_run_loading(&platform, &theme, title, info, poll, user_data);
    launcher_backend_set_assets_directory(nullptr);
    launcher_platform_close(&platform);
    return result;
}

// Returns 1 with a path, 0 when nothing usable was chosen, and -1 when the output buffer is
// missing or the window cannot open. Given a buffer, out_path is an empty string unless the result
// is 1.
extern "C" int32_t morvek_launcher_pick_file(const char* title, const char* note, const char* const* patterns,
                                             int32_t pattern_count, const char* start_folder, char* out_path,
                                             size_t out_size) {
    if (!out_path || !out_size) return -1;
    out_path[0] = '\0';
    static LauncherPlatform platform;
    // Small enough for a 1280 x 800 display with room for its panels.
    if (!launcher_platform_open(&platform, title && *title ? title : "Select file", 1000, 700)) return -1;
    LauncherTheme theme;
    launcher_theme_for_game(&theme, "psx");
    LauncherPickRequest request;
    request.kind = LAUNCHER_PICK_OPEN;
    request.title = title ? title : "";
    // A null list means no patterns, whatever the count says, and null entries are skipped.
    for (int32_t i = 0; patterns && i < pattern_count; ++i)
        if (patterns[i]) request.patterns.push_back(patterns[i]);
    request.start_path = start_folder ? start_folder : "";
    std::string chosen;
    const int32_t result = launcher_backend_run_pick(&platform, &theme, note, std::move(request), &chosen);
    launcher_platform_close(&platform);
    if (result != 1) return 0;
    // The terminator needs a byte too: a 260-byte buffer takes at most 259 characters.
    if (chosen.size() >= out_size) return 0;  // a path is never cut
    std::snprintf(out_path, out_size, "%s", chosen.c_str());
    return 1;
}
