// Where overlay captures are stored: the environment's two keys, else the
// first environment file near the install root or the program that sets
// one, else beside the program. A value from a file is a path handed to the
// compile tool, so one holding a quote or a control character is refused.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_host_options.h"
#include "psx_overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Tests bytes as unsigned char: with a signed char, the bytes of a UTF-8 path would be negative,
// fall below 0x20 and be refused. An empty value passes.
bool value_ok(const std::string& v) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\'') return false;
    return true;
}

// An absolute p ignores base. With base "/opt/x", "caps" gives "/opt/x/caps" while "/data/caps"
// stays as it is.
std::string under(const std::string& base, const std::string& p) {
    const fs::path q = fs::u8path(p);
    return (q.is_absolute() ? q : fs::u8path(base) / q).string();
}

}  // namespace

// True means only that the file could be opened, not that it set a key. Outputs are written just
// for keys found with an accepted value, so the caller's earlier contents otherwise survive. When
// a key repeats, the last accepted line wins.
bool overlay_env_file_read(const std::string& file, std::string* captures, std::string* root,
                           std::vector<std::string>* refused) {
    std::ifstream in(file);
    if (!in) return false;
    std::string raw;
    // Counts skipped lines too, so an entry such as "x/.env:3" in refused points at the real third
    // line.
    for (int n = 1; std::getline(in, raw); ++n) {
        const std::string l = trim(raw);
        const size_t eq = l.find('=');
        if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
        const std::string key = trim(l.substr(0, eq));
        std::string v = trim(l.substr(eq + 1));
        std::string* into = key == "PSX_OVERLAY_CAPTURES"       ? captures
                            : key == "PSX_OVERLAY_CAPTURE_ROOT" ? root
                                                                : nullptr;
        if (!into) continue;
        // One matching outer pair is removed before the check, so "a b" in quotes is accepted as a
        // b, while an unpaired quote stays in and gets the line refused. The size test keeps a
        // lone quote from counting as its own pair.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        if (!value_ok(v)) {
            if (refused) refused->push_back(file + ":" + std::to_string(n));
            continue;
        }
        *into = v;
    }
    return true;
}

std::vector<std::string> overlay_env_search_list(const std::string& install_root, const std::string& exe_dir) {
    std::vector<std::string> out = {install_root + "/.psxmorvek.env", install_root + "/.env"};
    fs::path d = fs::u8path(exe_dir);
    // Looks in exe_dir itself and at most seven directories above it, nearest first.
    for (int i = 0; i < 8; ++i) {
        out.push_back((d / ".psxmorvek.env").string());
        // Ends the climb at the filesystem root, or when a relative path has no parent left;
        // otherwise the same directory would be listed again.
        if (d == d.root_path() || d.parent_path() == d || d.parent_path().empty()) break;
        d = d.parent_path();
    }
    return out;
}

std::string overlay_capture_location(const std::string& install_root, const std::string& exe_dir,
                                     const std::string& game_id, std::vector<std::string>* refused) {
    const char* ea = psx_host_option("PSX_OVERLAY_CAPTURES");
    const char* eb = psx_host_option("PSX_OVERLAY_CAPTURE_ROOT");
    std::string a = ea ? ea : "", b = eb ? eb : "", base = install_root;
    if (a.empty() && b.empty()) {
        for (const std::string& f : overlay_env_search_list(install_root, exe_dir)) {
            if (!overlay_env_file_read(f, &a, &b, refused)) continue;
            // A file that opens but sets neither key does not end the search.
            if (!a.empty() || !b.empty()) {
                // A relative value from a file is resolved against that file's directory, whereas
                // one from the environment is resolved against install_root.
                base = fs::u8path(f).parent_path().string();
                break;
            }
        }
    }
    // The captures key names the file itself and wins when both are set; the root key names a
    // directory that gets game_id and the file name appended.
    if (!a.empty()) return under(base, a);
    if (!b.empty()) return (fs::u8path(under(base, b)) / game_id / "overlay_captures.json").string();
    return exe_dir + "/overlay_captures.json";
}
