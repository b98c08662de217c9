/*
 * Finds the window icon among three places around the program folder, trying them in order.
 */
#include <filesystem>

#include "psx_host_paths.h"
#include "psx_window_icon.h"

namespace fs = std::filesystem;

const std::string& psx_window_icon_path(const char* argv0) {
    static std::string s_path;
    static bool s_searched = false;
    if (s_searched) return s_path;
    // Set before the search, so a miss is remembered as an empty path and later calls ignore their
    // argv0.
    s_searched = true;
    const fs::path base = PSXMorvekV4::host_program_folder(argv0, 260);
    for (const fs::path& candidate :
         {base / "assets" / "psxmorvek.png", base / "psxmorvek.png", base / ".." / "assets" / "psxmorvek.png"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            s_path = psx_path::utf8(candidate);
            break;
        }
    }
    return s_path;
}
