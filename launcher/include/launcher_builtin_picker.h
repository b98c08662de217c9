// The launcher's own file browser: every file or folder the launcher asks
// for is chosen in it, inside the window (this host has no desktop dialog
// the launcher drives). One pick at a time; a new request replaces an open
// one without answering it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

enum : int32_t { LAUNCHER_PICK_OPEN = 0, LAUNCHER_PICK_SAVE = 1, LAUNCHER_PICK_FOLDER = 2 };

// The longest path a pick hands on; a longer one is refused, never cut.
enum : size_t { LAUNCHER_PICK_PATH_MAX = 511 };

struct LauncherPickRequest {
    int32_t kind = LAUNCHER_PICK_OPEN;
    std::string title;  // "" gives the kind's own
    std::vector<std::string> patterns;  // "*.cue", "readme", "*"; none lists every file
    std::string filter_label;
    std::string start_path;  // a file (chosen at once) or a folder; "" for the usual start
    // Called once with the chosen path, or null for Cancel.
    std::function<void(const char* path)> done;
};

struct LauncherPickEntry {
    std::string name;
    bool folder;
};

// Whether `name` (a file name, no folder) passes the patterns: lower-case
// compared, "*" and "*.*" take everything, a leading '*' matches any start.
bool launcher_pick_matches(const std::string& name, const std::vector<std::string>& patterns);
// Folders first, then files, each by their ASCII-lowercased bytes.
bool launcher_pick_before(const LauncherPickEntry& a, const LauncherPickEntry& b);
// The folder's entries the pick shows, sorted; false when it cannot be read.
// Entries whose type cannot be read are left out.
bool launcher_pick_list(const std::string& folder, int32_t kind, const std::vector<std::string>& patterns,
                        std::vector<LauncherPickEntry>* out);
// How many times a folder was read since start (the listing is read when
// its folder changes, not every frame).
uint64_t launcher_pick_folder_reads();

// Starts a pick (the browser shows from the next frame).
void launcher_pick_open(LauncherModel* model, LauncherPickRequest request);
bool launcher_pick_is_open();
// The browser's state, for the checks of its road.
std::string launcher_pick_folder();
std::string launcher_pick_selected();
std::string launcher_pick_error();
// The confirm button's action, as a press would do it; Cancel likewise.
void launcher_pick_confirm();
void launcher_pick_cancel();
// Save mode's name field, as typing into it would set it.
void launcher_pick_set_selected(const std::string& text);
// Moves into a folder, as a click on its row would.
void launcher_pick_enter(const std::string& folder);

// Draws the browser as the modal "##builtin_picker_modal" while a pick is
// open (called every frame by the page that asked).
void launcher_pick_draw(const LauncherTheme& theme);
