// Runtime paths: every file start-up looks for is found from the folder of
// the running executable, and the last disc and BIOS the player chose are
// remembered in disc.cfg and bios.cfg beside it. Every function takes the
// program's argv[0] (may be null) so it works before any global state.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// The executable's folder: the running module's path, else $APPIMAGE's
// folder, else argv0's folder, else ".". Never empty.
std::filesystem::path exe_dir_from_argv(const char* argv0);
// `path` made absolute against the executable's folder; "" stays "".
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& path);
// As anchor_on_exe_dir for a relative path, then lexically normalised;
// an absolute path is returned unchanged.
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& path);
// The folder, from `start` upward, that holds `relative`; "" when none does.
// The climb stays inside the install tree: it never looks in the file
// system's root, the home folder or above it, or a folder anyone may write
// to (a shared temporary folder), and stops there.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& relative);
// The same bounded climb, asking `accept` of each folder; the first folder
// it accepts, or "".
std::filesystem::path find_upward_if(const std::filesystem::path& start,
                                     const std::function<bool(const std::filesystem::path&)>& accept);
// The absolute path of an existing file or folder: an absolute `text` as
// is; a relative one beside the executable, else found upward from it.
std::filesystem::path resolve_existing_runtime_path(const std::string& text, const char* argv0);
// Asks the player for a file: the desktop's chooser, else the launcher's own
// browser in a window of its own (with `note` above it, starting in the
// executable's folder). 1 with the choice in `out`, else 0; in quiet mode (or
// with neither) says on stderr how to supply it with `option`.
int pick_runtime_file(const char* title, const char* filters, std::filesystem::path* out, const char* option,
                      const char* note = nullptr, const char* argv0 = nullptr);
// "<executable stem>.game.toml" beside the executable when it is a regular file.
std::filesystem::path exe_specific_game_config(const char* argv0);
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// Remembers `path` (relative when inside the executable's folder, '/' as the
// separator) as the first line of `name`; replaced atomically, so a crash
// never leaves a torn file. Fails silently.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
// The file's text as write_cached_path stores it.
std::string cached_path_text(const char* argv0, const std::filesystem::path& path);
// The remembered path anchored on the executable's folder, or "".
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// The same for the file `name` in `folder`, anchored on that folder (the
// reader of every remembered path).
std::filesystem::path read_cached_path_in(const std::filesystem::path& folder, const char* name);
// The path a remembered file's bytes name (its first line, anchored on
// `folder`), or "": what read_cached_path_in gives after its bounded read.
std::filesystem::path cached_path_from_text_in(const std::filesystem::path& folder, std::string bytes);
