// Confined, atomically written screenshots of the presented picture.
#include "psx_screenshot.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_host_paths.h"
#include "psx_png.h"

namespace fs = std::filesystem;

namespace {

struct Screenshot {
    std::mutex mu;  // guards folder, pending and path
    fs::path folder;
    bool pending = false;
    fs::path target;
    std::atomic<uint32_t> seq{0};
    std::atomic<int> ok{0};
    std::vector<uint8_t> rgb;  // emulation thread only
};
Screenshot s_shot;

// No component from the folder down may be a link (it could point out of the
// folder); the file itself may only be a regular file or absent.
bool no_links_on_the_way(const fs::path& folder, const fs::path& rel, std::string* why) {
    std::error_code ec;
    fs::path at = folder;
    const fs::file_status root = fs::symlink_status(folder, ec);
    if (!ec && fs::is_symlink(root)) {
        *why = "the captures folder is a link";
        return false;
    }
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        at /= *it;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || !fs::exists(st)) return true;  // the rest is created fresh
        if (fs::is_symlink(st)) {
            *why = "the path goes through a link";
            return false;
        }
        const bool last = std::next(it) == rel.end();
        if (last ? !fs::is_regular_file(st) : !fs::is_directory(st)) {
            *why = last ? "the name is taken by something that is not a file" : "a folder on the path is a file";
            return false;
        }
    }
    return true;
}

}  // namespace

void present_screenshot_set_folder(const char* folder) {
    std::lock_guard<std::mutex> lock(s_shot.mu);
    s_shot.folder = folder ? fs::u8path(folder) : fs::path();
    s_shot.pending = false;
}

bool present_screenshot_request(const char* name, std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    if (!name || !*name) {
        *why = "no name";
        return false;
    }
    if (!PSXMorvekV4::host_name_is_contained(name, why)) return false;
    const fs::path rel = fs::u8path(name).lexically_normal();
    if (rel.empty() || rel == "." || !rel.has_filename()) {
        *why = "the name is not a file";
        return false;
    }
    std::lock_guard<std::mutex> lock(s_shot.mu);
    if (s_shot.folder.empty()) {
        *why = "no captures folder";
        return false;
    }
    if (!no_links_on_the_way(s_shot.folder, rel, why)) return false;
    s_shot.target = s_shot.folder / rel;
    s_shot.pending = true;
    return true;
}

void present_screenshot_serve(const uint32_t* argb, int w, int h) {
    fs::path target;
    fs::path folder;
    {
        std::lock_guard<std::mutex> lock(s_shot.mu);
        if (!s_shot.pending) return;
        s_shot.pending = false;
        target = s_shot.target;
        folder = s_shot.folder;
    }
    int ok = 0;
    if (argb && w > 0 && h > 0) {
        std::vector<uint8_t>& rgb = s_shot.rgb;
        rgb.resize(size_t(w) * h * 3);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            rgb[i * 3] = uint8_t(argb[i] >> 16);
            rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
            rgb[i * 3 + 2] = uint8_t(argb[i]);
        }
        const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), w, h);
        std::string why;
        // Checked again at write time: a link may have appeared since the request.
        const fs::path rel = target.lexically_relative(folder);
        if (!png.empty() && PSXMorvekV4::host_make_dirs(target.parent_path().string().c_str()) &&
            no_links_on_the_way(folder, rel, &why))
            ok = morvek_atomic_file_store(target.string().c_str(), png.data(), png.size()) == 1 ? 1 : 0;
    }
    s_shot.ok.store(ok);
    s_shot.seq.fetch_add(1);
}

bool present_screenshot_wanted() {
    std::lock_guard<std::mutex> lock(s_shot.mu);
    return s_shot.pending;
}

uint32_t present_screenshot_seq() { return s_shot.seq.load(); }
int present_screenshot_ok() { return s_shot.ok.load(); }
