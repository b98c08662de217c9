// Confined, atomically written screenshots of the presented picture.
#include "psx_screenshot.h"

#include <atomic>
#include <cstdio>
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
    std::vector<uint8_t> rgb;  // the serving thread's
    // A burst takes `burst` consecutive presented frames for one request.
    int burst = 0;
    int generated_only = 0;
    int burst_w = 0, burst_h = 0;
    std::vector<std::vector<uint8_t>> frames;  // taken so far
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
    // Shots are replaced through temporaries; a killed run's go now.
    std::error_code ec;
    if (!s_shot.folder.empty() && fs::is_directory(s_shot.folder, ec)) morvek_atomic_file_sweep_leftovers(folder);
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
    s_shot.frames.clear();  // a new request starts its burst afresh
    return true;
}

namespace {

// Writes one PNG under `target` (inside `folder`), atomically; 1 on success.
int write_png(const fs::path& folder, const fs::path& target, const uint8_t* rgb, int w, int h) {
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb, w, h);
    std::string why;
    // Checked again at write time: a link may have appeared since the request.
    const fs::path rel = target.lexically_relative(folder);
    if (png.empty() || !PSXMorvekV4::host_make_dirs(target.parent_path().string().c_str()) ||
        !no_links_on_the_way(folder, rel, &why))
        return 0;
    return morvek_atomic_file_store(target.string().c_str(), png.data(), png.size()) == 1 ? 1 : 0;
}

void finish(int ok) {
    s_shot.ok.store(ok);
    s_shot.seq.fetch_add(1);
}

// The frames of a burst as "<name>_NN_r_f0.png" beside the name; 1 when
// every frame was taken and written.
int write_burst(const fs::path& folder, const fs::path& target, const std::vector<std::vector<uint8_t>>& frames, int w,
                int h, int want) {
    int ok = int(frames.size()) == want ? 1 : 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%02d_r_f0.png", int(i));
        fs::path file = target;
        file += suffix;
        if (!write_png(folder, file, frames[i].data(), w, h)) ok = 0;
    }
    return ok;
}

}  // namespace

void present_screenshot_set_burst(int frames) { s_shot.burst = frames < 0 ? 0 : frames > 240 ? 240 : frames; }
int present_screenshot_burst() { return s_shot.burst; }
void present_screenshot_set_generated_only(int on) { s_shot.generated_only = on != 0; }
int present_screenshot_generated_only() { return s_shot.generated_only; }

void present_screenshot_serve_rgb(const uint8_t* rgb, int w, int h) {
    fs::path target;
    fs::path folder;
    const bool has = rgb && w > 0 && h > 0;
    std::vector<std::vector<uint8_t>> frames;
    int bw = 0, bh = 0, want = 0;
    {
        // The presenter may run on the render thread: the burst's frames are
        // kept under the lock a request takes too.
        std::lock_guard<std::mutex> lock(s_shot.mu);
        if (!s_shot.pending) return;
        target = s_shot.target;
        folder = s_shot.folder;
        want = s_shot.burst;
        if (want == 0 && s_shot.generated_only) return;  // no generated frame comes
        if (want > 0) {
            if (s_shot.frames.empty()) s_shot.burst_w = w, s_shot.burst_h = h;
            // A change of size ends the burst with the frames it has.
            const bool same = has && w == s_shot.burst_w && h == s_shot.burst_h;
            if (same) s_shot.frames.emplace_back(rgb, rgb + size_t(w) * h * 3);
            if (same && int(s_shot.frames.size()) < want) return;
            frames.swap(s_shot.frames);
            bw = s_shot.burst_w, bh = s_shot.burst_h;
        }
        s_shot.pending = false;
    }
    if (want == 0) return finish(has ? write_png(folder, target, rgb, w, h) : 0);
    finish(write_burst(folder, target, frames, bw, bh, want));
}

void present_screenshot_serve(const uint32_t* argb, int w, int h) {
    if (!present_screenshot_wanted()) return;
    std::vector<uint8_t>& rgb = s_shot.rgb;
    const bool has = argb && w > 0 && h > 0;
    if (has) {
        rgb.resize(size_t(w) * h * 3);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            rgb[i * 3] = uint8_t(argb[i] >> 16);
            rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
            rgb[i * 3 + 2] = uint8_t(argb[i]);
        }
    }
    present_screenshot_serve_rgb(has ? rgb.data() : nullptr, w, h);
}

bool present_screenshot_wanted() {
    std::lock_guard<std::mutex> lock(s_shot.mu);
    return s_shot.pending && !(s_shot.burst == 0 && s_shot.generated_only);
}

uint32_t present_screenshot_seq() { return s_shot.seq.load(); }
int present_screenshot_ok() { return s_shot.ok.load(); }
