// The shader presets the display rows offer, walked from the shaders folder
// and cached by the folders' change times.
#include "launcher_shader_presets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Turns separators into spaces and raises the first letter of each word, leaving the other letters
// alone: "crt/scan-lines_soft" becomes "Crt Scan Lines Soft".
std::string shader_preset_display_name(const std::string& rel) {
    std::string out = rel;
    for (char& c : out)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool start = true;
    for (char& c : out) {
        if (start) c = char(std::toupper(static_cast<unsigned char>(c)));
        start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return out;
}

namespace {

std::string slashes(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

struct Walk {
    std::vector<ShaderPresetEntry> list;
    std::vector<std::pair<fs::path, fs::file_time_type>> folders;  // every folder seen, with its change time
};

Walk walk(const fs::path& root) {
    Walk w;
    std::error_code ec;
    // A missing root gives a Walk with no folders, which folders_unchanged() reads as "was
    // missing".
    if (!fs::exists(root, ec) || ec) return w;
    w.folders.emplace_back(root, fs::last_write_time(root, ec));
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code fe;
        if (e.is_directory(fe)) {
            // The time is taken before the iterator goes down into the folder, so an entry added
            // during the walk can still show as a change later.
            w.folders.emplace_back(e.path(), fs::last_write_time(e.path(), fe));
            continue;
        }
        if (!e.is_regular_file(fe)) continue;
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glsl" && ext != ".glslp") continue;
        const fs::path rel = e.path().lexically_relative(root);
        if (rel.empty()) continue;
        bool hidden = false;
        // Each part of the relative path counts, so "crt/_parts/blur.glsl" is left out although
        // its own file name is plain.
        for (const fs::path& part : rel) {
            const std::string s = part.string();
            hidden |= !s.empty() && (s[0] == '_' || s[0] == '.');
        }
        if (hidden) continue;
        fs::path stem = rel;
        // Without the extension, "scan.glsl" and "scan.glslp" share one display name; their paths
        // tell them apart.
        stem.replace_extension();
        w.list.push_back({shader_preset_display_name(slashes(stem.generic_string())), slashes(e.path().string())});
    }
    std::sort(w.list.begin(), w.list.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
    return w;
}

struct Cache {
    std::string root;
    bool valid = false;
    bool racy = false;  // a folder changed just before the walk: its time may not show the next change
    Walk last;
    int32_t walks = 0;
};

// File times are coarse: a change in the same tick as the walk would leave
// the folder's time as it was, so a walk that recent is not trusted.
bool recent(const Walk& w) {
    // A time ahead of the clock counts as recent too.
    const fs::file_time_type soon = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    for (const auto& f : w.folders)
        if (f.second > soon) return true;
    return false;
}
Cache s_cache;

bool folders_unchanged(const Walk& w, const fs::path& root) {
    std::error_code ec;
    if (w.folders.empty()) return !fs::exists(root, ec);
    for (const auto& [folder, when] : w.folders) {
        const fs::file_time_type now = fs::last_write_time(folder, ec);
        // A folder's time moves when an entry is added, removed or renamed. Editing a preset in
        // place does not move it, and the list, being names and paths, stays right. A folder that
        // is gone gives an error and so a new walk.
        if (ec || now != when) return false;
    }
    return true;
}

}  // namespace

// Walks every time and leaves the cache and its counter as they are.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string& root) { return walk(fs::u8path(root)).list; }

// The reference points into the cache: a later call that walks again replaces the list behind it.
const std::vector<ShaderPresetEntry>& shader_presets(const std::string& root) {
    const fs::path r = fs::u8path(root);
    // The disk check stands last, so it runs only when the cheaper tests have passed.
    if (!s_cache.valid || s_cache.racy || s_cache.root != root || !folders_unchanged(s_cache.last, r)) {
        s_cache.last = walk(r);
        s_cache.racy = recent(s_cache.last);
        s_cache.root = root;
        s_cache.valid = true;
        ++s_cache.walks;
    }
    return s_cache.last.list;
}

int32_t shader_preset_walks() { return s_cache.walks; }

bool shader_path_matches(const std::string& preset, const std::string& stored, const std::string& assets_root) {
    if (stored.empty()) return false;
    std::error_code ec;
    // equivalent() compares the files themselves, so two spellings of one path match, but both
    // files must exist. The stored path is tried as it stands first, then below assets_root.
    if (fs::equivalent(fs::u8path(preset), fs::u8path(stored), ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(fs::u8path(preset), fs::u8path(assets_root) / fs::u8path(stored), ec) && !ec;
}
