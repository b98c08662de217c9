// The launcher's small entry functions: its command-line switches, the
// game's version text, the relaunch executable and the window flags.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher_platform.h"
#include "launcher_shell.h"
#include "morvek_launcher.h"

namespace {

struct EntryState {
    char version[128] = {};
    char relaunch_exe[512] = {};
    bool window_hidden = false;
};
EntryState s_entry;

}  // namespace

// Takes the launcher switches out of argv in place and returns 0 for none, 1 for show, 2 for skip;
// the last switch wins. "game --launcher x --no-launcher" becomes "game x" with argc 2 and result
// 2.
extern "C" int32_t morvek_launcher_parse_cli_args(int32_t* argc, char** argv) {
    if (!argc || !argv || *argc <= 0) return 0;
    // Checked before anything moves, so a null entry leaves argc and argv untouched.
    for (int32_t i = 1; i < *argc; ++i)
        if (!argv[i]) return 0;
    int32_t result = 0, out = 1, i = 1;
    for (; i < *argc; ++i) {
        const char* a = argv[i];
        // Switches after "--" are left for the game.
        if (std::strcmp(a, "--") == 0) break;
        if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
            result = 2;
        } else if (std::strcmp(a, "--launcher") == 0) {
            result = 1;
        } else {
            argv[out++] = argv[i];
        }
    }
    for (; i < *argc; ++i) argv[out++] = argv[i];  // "--" and the rest, unchanged
    // When nothing was removed this writes argv[argc], so the array needs room for one pointer
    // beyond its count.
    argv[out] = nullptr;
    *argc = out;
    return result;
}

extern "C" int32_t morvek_launcher_cli_should_skip(int32_t switch_kind, int32_t skip_setting) {
    // The command line outranks the setting: kind 2 skips, kind 1 shows even with the setting on,
    // and 0 follows the setting.
    return switch_kind == 2 || (skip_setting != 0 && switch_kind != 1) ? 1 : 0;
}

extern "C" void morvek_launcher_set_game_version(const char* text) {
    // Text is cut at 127 bytes; null or empty text clears the version.
    const size_t n = text ? std::min<size_t>(std::strlen(text), sizeof s_entry.version - 1) : 0;
    if (n) std::memcpy(s_entry.version, text, n);
    s_entry.version[n] = '\0';
}

extern "C" const char* morvek_launcher_get_game_version(void) { return s_entry.version; }

extern "C" int32_t morvek_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || size == 0 || !s_entry.relaunch_exe[0]) return 0;
    std::snprintf(buffer, size, "%s", s_entry.relaunch_exe);
    return 1;
}

// The sense is inverted: preserving SDL means telling the platform not to quit it.
extern "C" void morvek_launcher_set_preserve_sdl(int32_t preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }
extern "C" void morvek_launcher_set_window_hidden(int32_t hidden) {
    s_entry.window_hidden = hidden != 0;
    launcher_platform_set_hidden_window(hidden);
}

// A null path clears the stored one, after which morvek_launcher_relaunch_exe returns 0.
void launcher_set_relaunch_exe(const char* path) {
    std::snprintf(s_entry.relaunch_exe, sizeof s_entry.relaunch_exe, "%s", path ? path : "");
}
bool launcher_window_hidden() { return s_entry.window_hidden; }
