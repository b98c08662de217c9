// A portable install keeps its caches and temporary files in its own folder:
// with a file named portable.txt beside the program, the cache variables
// point below it before main runs (the player's own values win), and an
// unset TMPDIR becomes <program folder>/cache/tmp. An installed program
// (no portable.txt) keeps the XDG folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// `folder` ends in "/".
void kestravo_portable_apply(const std::string& folder) {
    struct stat st;
    if (::stat((folder + "portable.txt").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A value the player set wins (the table reads the variables later).
    setenv("PSX_RESIDENT_CACHE", (folder + "cache/resident").c_str(), 0);
    setenv("MORVEK_UI_KEYBOARD_PROFILES_DIR", (folder + "keyboard-profiles").c_str(), 0);
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp) {
        make_folder(folder + "cache");
        if (make_folder(folder + "cache/tmp")) setenv("TMPDIR", (folder + "cache/tmp").c_str(), 1);
    }
    // The program's own cache folder, whatever the user's is.
    setenv("XDG_CACHE_HOME", (folder + "cache/localappdata").c_str(), 1);
}

[[maybe_unused]] const bool s_portable = [] {
    char path[520];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || size_t(n) >= sizeof path - 1) return false;
    const std::string exe(path, size_t(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return false;
    kestravo_portable_apply(exe.substr(0, slash + 1));
    return true;
}();

}  // namespace
