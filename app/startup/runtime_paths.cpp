/*
 * Turns path texts from the command line, settings and small cache files into usable paths, with
 * the program's folder as the common anchor. Lookups try that folder first and then climb through
 * its parents by way of find_upward_if(). The cache functions write a path as one line of text and
 * resolve it against the same folder when reading. An empty path is the answer for "nothing
 * found", so callers have to test for it.
 */
#include "runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "psx_config_values.h"
#include "psx_host_atomic_file.h"
#include "morvek_launcher.h"
#include "psx_host_dialogs.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;
using PSXMorvekV4::host_path_is_absolute;

namespace {

constexpr size_t kModulePathChars = 1040;

// Accepts folders, devices and pipes as well as files. Links are followed, so a dangling one
// counts as missing, and so does a path whose status cannot be read.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

fs::path exe_dir_from_argv(const char* argv0) { return PSXMorvekV4::host_program_folder(argv0, kModulePathChars); }

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path) {
    // Without this an empty setting would turn into the program's folder itself.
    if (path.empty()) return {};
    return PSXMorvekV4::host_resolve(exe_dir_from_argv(argv0), path);
}

fs::path anchor_card_path(const char* argv0, const fs::path& path) {
    // Absolute paths are returned untouched; only relative ones are anchored and normalised, so
    // cards/../a.mcd ends as a.mcd in the program's folder.
    if (path.empty() || host_path_is_absolute(path)) return path;
    return anchor_on_exe_dir(argv0, path).lexically_normal();
}

// Returns the folder that holds `relative`, not the joined path; the caller appends the name
// again.
fs::path find_upward(const fs::path& start, const fs::path& relative) {
    return find_upward_if(start, [&](const fs::path& folder) { return exists_any(folder / relative); });
}

fs::path find_upward_if(const fs::path& start, const std::function<bool(const fs::path&)>& accept) {
    std::error_code ec;
    fs::path folder = PSXMorvekV4::host_absolute(start, ec);
    if (ec) folder = fs::current_path(ec);
    if (ec) return {};
    // A start that is a file, or does not exist, begins the search in its parent.
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    folder = folder.lexically_normal();
    // A trailing separator leaves an empty last name, and the parent of /a/b/ is /a/b, so without
    // this step the same folder would be tested twice. The root has no relative part and is kept.
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    for (;;) {
        // Tested before accept(), so a boundary folder is itself never searched.
        if (PSXMorvekV4::host_is_search_boundary(folder)) return {};
        if (accept(folder)) return folder;
        fs::path parent = folder.parent_path();
        // The root is its own parent, which ends the climb.
        if (parent.empty() || parent == folder) return {};
        folder = parent;
    }
}

fs::path resolve_existing_runtime_path(const std::string& text, const char* argv0) {
    if (text.empty()) return {};
    const fs::path p(text);
    std::error_code ec;
    // An absolute path is taken or refused as it is; no other folder is searched for it.
    if (host_path_is_absolute(p)) return exists_any(p) ? p : fs::path();
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const fs::path beside = exe_dir / p;
    if (exists_any(beside)) {
        fs::path abs = PSXMorvekV4::host_absolute(beside, ec);
        return ec ? beside : abs;
    }
    const fs::path found = find_upward(exe_dir, p);
    if (found.empty()) return {};
    fs::path abs = PSXMorvekV4::host_absolute(found / p, ec);
    return ec ? found / p : abs;
}

int pick_runtime_file(const char* title, const char* filters, fs::path* out, const char* option, const char* note,
                      const char* argv0) {
    // Comes before either chooser, so a quiet run prints how to supply the file instead of opening
    // a window.
    if (psx_host_quiet()) {
        std::fprintf(stderr,
                     "psxmorvek: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
                     "(or set it in game.toml).\n",
                     title ? title : "", option ? option : "");
        return 0;
    }
    std::string chosen;
    // A negative result moves on to the built-in browser. Zero skips it, so the player is not
    // asked a second time, and the function returns 0 with `out` unchanged.
    int rc = psx_host_file_chooser_present() ? psx_host_pick_file(title, filters, &chosen) : -1;
    if (rc < 0) {
        // No desktop chooser: the launcher's own browser, in its own window.
        const std::vector<std::string> patterns = psx_host_filter_patterns(filters);
        // These pointers lead into `patterns`, which must stay alive and unchanged until the
        // browser returns.
        std::vector<const char*> raw;
        for (const std::string& p : patterns) raw.push_back(p.c_str());
        const std::string start = psx_path::utf8(exe_dir_from_argv(argv0 ? argv0 : ""));
        char path[1024];
        rc = morvek_launcher_pick_file(title, note, raw.data(), int32_t(raw.size()), start.c_str(), path, sizeof path);
        if (rc > 0) chosen = path;
    }
    if (rc < 0) {
        std::fprintf(
            stderr,
            "psxmorvek: no file chooser (zenity or kdialog) found and no window for the built-in one — "
            "cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
            title ? title : "", option ? option : "");
        return 0;
    }
    if (rc == 0 || !out) return 0;
    *out = fs::path(chosen);
    return 1;
}

fs::path exe_specific_game_config(const char* argv0) {
    std::string name;
    const fs::path m = PSXMorvekV4::host_module_path(kModulePathChars);
    if (!m.empty()) {
        name = psx_path::utf8(m.stem());
    } else if (argv0) {
        if (!*argv0) return {};
        fs::path a(argv0);
        // Only a literal .exe is cut off here: tool.exe gives tool.game.toml, while an argv[0] of
        // game.v2 keeps its full name and gives game.v2.game.toml.
        name = a.extension() == ".exe" ? psx_path::utf8(a.stem()) : psx_path::utf8(a.filename());
    }
    if (name.empty()) return {};
    const fs::path p = exe_dir_from_argv(argv0) / (name + ".game.toml");
    // A folder of that name is skipped; a FIFO or device is taken, so its reader refuses it aloud.
    std::error_code ec;
    return exists_any(p) && !fs::is_directory(p, ec) ? p : fs::path();
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

std::string cached_path_text(const char* argv0, const fs::path& path) {
    // Stored with '/' between names; a backslash is a separator only where
    // the system says so (elsewhere it is part of a file's name).
    const std::u8string generic =
        PSXMorvekV4::relative_to_folder(path, exe_dir_from_argv(argv0), fs::path()).generic_u8string();
    // A u8string does not convert to std::string, so its bytes are copied over unchanged as UTF-8.
    std::string line(generic.begin(), generic.end());
    line += '\n';
    return line;
}

void write_cached_path(const char* argv0, const char* name, const fs::path& path) {
    const std::string line = cached_path_text(argv0, path);
    // Uses the same folder and name as read_cached_path(), so what is stored here is what that
    // function finds.
    morvek_atomic_file_store(psx_path::utf8(exe_dir_from_argv(argv0) / name).c_str(), line.data(), line.size());
}

fs::path cached_path_from_text_in(const fs::path& folder, std::string line) {
    // One line of a path is all it holds; a longer file is cut there.
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // No path holds a NUL byte: such a line names nothing (and would be cut
    // short wherever the path reaches the system).
    if (line.empty() || line.find('\0') != std::string::npos) return {};
    return PSXMorvekV4::host_resolve(folder, fs::path(line));
}

fs::path read_cached_path_in(const fs::path& folder, const char* name) {
    std::string line;
    // A file that cannot be read gives the same empty path as one whose line names nothing.
    if (!PSXMorvekV4::host_read_regular_file(folder / name, &line, nullptr, 8192)) return {};
    return cached_path_from_text_in(folder, std::move(line));
}

fs::path read_cached_path(const char* argv0, const char* name) {
    return read_cached_path_in(exe_dir_from_argv(argv0), name);
}
