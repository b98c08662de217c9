// Screenshots: the display at 1x from VRAM, at the internal scale, the wide
// surfaces, a fixed VRAM slice, and captures the presenter takes. Every file
// lands inside the output folder (or, for the presenter's, its captures
// folder) and is written atomically.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_host_osd.h"
#include "psx_attach.h"
#include "psx_gpu.h"
#include "psx_png.h"
#include "psx_ws_engine.h"

namespace debug_server_detail {

namespace {

DebugPresentShot s_presenter = {};  // start-up attaches it; empty when headless

// No capture may ask for more than this many 32-bit pixels (256 MiB): the
// largest wide surface the renderers keep is far below it.
constexpr uint64_t kMaxPixels = 0x4000000;

using Pixels = std::unique_ptr<uint32_t[]>;

// Uninitialised on purpose: pages a renderer never writes are never touched.
Pixels alloc_pixels(uint64_t n) {
    if (n == 0 || n > kMaxPixels) return nullptr;
    return Pixels(new (std::nothrow) uint32_t[size_t(n)]);
}

bool display_on(const GpuDisplayInfo& i) { return !i.disabled && i.width > 0 && i.height > 0; }

int scale_now() { return std::max(1, gr_scale()); }

// Encodes and writes; null on success, else the error text.
const char* write_rgb(const std::string& path, const uint8_t* rgb, int w, int h) {
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb, w, h);
    if (png.empty()) return "png encode failed";
    const char* why = nullptr;
    return debug_server_output_write(path.c_str(), png.data(), png.size(), &why) ? nullptr : why;
}

// 0xAARRGGBB rows (stride `stride` pixels) to packed RGB; with `alpha` the
// coverage byte becomes a grey level.
const char* write_argb(const std::string& path, const uint32_t* px, int w, int h, size_t stride, bool alpha) {
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) { return "alloc failed"; }
    uint8_t* o = rgb.data();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = px + size_t(y) * stride;
        for (int x = 0; x < w; ++x, o += 3) {
            const uint32_t p = row[x];
            if (alpha) o[0] = o[1] = o[2] = uint8_t(p >> 24);
            else {
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
            }
        }
    }
    return write_rgb(path, rgb.data(), w, h);
}

// The path is checked before any capture work, so a refused name costs nothing.
bool take_path(const Request& r, const char* fallback, std::string* path) {
    *path = req_str(r.body, "path", fallback, 512);
    const char* why = nullptr;
    if (debug_server_output_resolve(path->c_str(), nullptr, &why)) return true;
    reply_error(r.id, why);
    return false;
}

// `gpu_display_pixel_rgb` over a geometry: the display, or a fixed VRAM slice.
const char* write_vram_view(const std::string& path, const GpuDisplayInfo& info, int w, int h) {
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) { return "alloc failed"; }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    return write_rgb(path, rgb.data(), w, h);
}

// A capture of the display area: its path, geometry and size at 1x (at
// most 640 x 512). False once the refusal has been answered.
struct DisplayShot {
    std::string path;
    GpuDisplayInfo info{};
    int w = 0, h = 0;
};
bool begin_display_shot(const Request& r, const char* fallback, DisplayShot* shot) {
    if (!take_path(r, fallback, &shot->path)) return false;
    gr_sync_cpu();
    gpu_get_display_info(&shot->info);
    if (!display_on(shot->info)) {
        reply_error(r.id, "display disabled");
        return false;
    }
    shot->w = std::min(shot->info.width, 640);
    shot->h = std::min(shot->info.height, 512);
    return true;
}

void cmd_screenshot_file(const Request& r) {
    DisplayShot shot;
    if (!begin_display_shot(r, "psx_screenshot.png", &shot)) return;
    if (const char* e = write_vram_view(shot.path, shot.info, shot.w, shot.h)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", shot.path}, {"width", shot.w}, {"height", shot.h}});
}

void cmd_screenshot_hires(const Request& r) {
    DisplayShot shot;
    if (!begin_display_shot(r, "psx_screenshot_hires.png", &shot)) return;
    const GpuDisplayInfo& info = shot.info;
    const std::string& path = shot.path;
    if (info.depth24) return reply_error(r.id, "24bpp scanout (unsupported)");
    int s = scale_now();
    const int w = shot.w, h = shot.h;
    Pixels px = alloc_pixels(uint64_t(s) * w * s * h);
    if (!px) return reply_error(r.id, "alloc failed");
    // A backend that cannot render at scale gives the 1x picture.
    int out_w = s * w, out_h = s * h;
    // OpenGL keeps the scaled picture only on the GPU: read it from there.
    const bool gl =
        gr_backend() == GR_KIND_OPENGL &&
        gl_renderer_read_display_hires(px.get(), out_w * 4, info.display_x, info.display_y, w, h) == out_w * out_h;
    if (!gl && gr_render_display_hires(px.get(), out_w * 4, info.display_x, info.display_y, w, h) < out_w * out_h) {
        if (gr_render_display(px.get(), w * 4, info.display_x, info.display_y, w, h) < w * h)
            return reply_error(r.id, "no display surface");
        s = 1;
        out_w = w;
        out_h = h;
    }
    if (const char* e = write_argb(path, px.get(), out_w, out_h, size_t(out_w), false)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"width", out_w}, {"height", out_h}, {"scale", s}});
}

void cmd_screenshot_wide_hires(const Request& r) {
    std::string path;
    if (!take_path(r, "psx_screenshot_wide_hires.png", &path)) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.height <= 0) return reply_error(r.id, "display disabled");
    const int s = scale_now();
    const int base = req_int(r.body, "base_x", info.display_x);
    // Only the backend knows the surface's size, so the buffer is the cap
    // (pages the dump never writes are never touched).
    Pixels px = alloc_pixels(kMaxPixels);
    if (!px) return reply_error(r.id, "alloc failed");
    int sw = 0, sh = 0;
    if (gr_wide_dump_full(px.get(), int(kMaxPixels), &sw, &sh, base) < 1 || sw <= 0 || sh <= 0)
        return reply_error(r.id, "no wide surface (native-wide not engaged?)");
    const int top = std::max(0, s * info.display_y);
    const int rows = std::min(s * info.height, sh - top);
    if (rows <= 0) return reply_error(r.id, "display band outside the surface");
    if (const char* e = write_argb(path, px.get() + size_t(top) * sw, sw, rows, size_t(sw), false))
        return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"width", sw}, {"height", rows}, {"scale", s}});
}

// The displayed frame as native wide presents it, bands included, at the
// internal scale (the wide surface holds no other).
void cmd_wide_shot(const Request& r) {
    std::string path;
    if (!take_path(r, "psx_wide.png", &path)) return;
    if (!gr_wide_supported()) return reply_error(r.id, "active backend has no wide compositor");
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int pw = ws_nw_present_width();
    if (!display_on(info) || pw <= info.width) {
        char why[96];
        std::snprintf(why, sizeof why, "native-wide not engaged (extra=%d; need a wide game frame)",
                      std::max(0, pw - info.width));
        return reply_error(r.id, why);
    }
    const int k = scale_now();
    Pixels px = alloc_pixels(uint64_t(pw) * uint64_t(info.height) * uint64_t(k) * uint64_t(k));
    if (!px) return reply_error(r.id, "alloc failed");
    gr_sync_cpu();
    int w = 0, h = 0;
    if (!ws_nw_render_present(&info, px.get(), k, &w, &h))
        return reply_error(r.id, "no wide surface for the displayed frame");
    if (const char* e = write_argb(path, px.get(), w, h, size_t(w), false)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"width", w}, {"height", h}});
}

void cmd_wide_full(const Request& r) {
    std::string path;
    if (!take_path(r, "psx_wide_full.png", &path)) return;
    constexpr int kCap = 4194304;  // 16 MiB of pixels
    Pixels px = alloc_pixels(kCap);
    if (!px) return reply_error(r.id, "alloc failed");
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.get(), kCap, &w, &h, req_int(r.body, "base_x", 0)) < 1 || w <= 0 || h <= 0)
        return reply_error(r.id, "no wide surface (SW backend? native-wide engaged?)");
    const bool alpha = req_int(r.body, "alpha", 0) != 0;
    if (const char* e = write_argb(path, px.get(), w, h, size_t(w), alpha)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"width", w}, {"height", h}});
}

void cmd_screenshot(const Request& r) { cmd_screenshot_file(r); }

void cmd_dump_buffer(const Request& r) {
    std::string path;
    if (!take_path(r, "psx_buffer.png", &path)) return;
    gr_sync_cpu();
    const int y = req_int(r.body, "y", 0);
    GpuDisplayInfo slice{};
    slice.display_y = y & 511;  // VRAM positions wrap
    slice.width = 512;
    slice.height = 240;
    if (const char* e = write_vram_view(path, slice, 512, 240)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"y", y}});
}

constexpr const char* kPresentUnavailable =
    "present_shot unavailable (headless, or the Vulkan backend which has no present readback)";

void cmd_present_shot(const Request& r) {
    // A longer path is refused whole: cut, it would name another file.
    const std::string path = req_str(r.body, "path", "psx_present_shot.png", 512);
    if (path.size() > 511) return reply_error(r.id, "path too long (at most 511 characters)");
    if (!s_presenter.request || path.empty()) return reply_error(r.id, kPresentUnavailable);
    // The presenter writes inside its captures folder and applies the same
    // rules (relative, no "..", no links); its refusal is passed on.
    const char* why = nullptr;
    if (!s_presenter.request(path.c_str(), &why)) return reply_error(r.id, why ? why : kPresentUnavailable);
    reply_ok(r.id, {{"path", path}, {"staged", true}, {"seq", s_presenter.seq ? s_presenter.seq() : 0}});
}

void cmd_present_shot_seq(const Request& r) {
    const uint32_t seq = s_presenter.seq ? s_presenter.seq() : 0;
    const int wrote = s_presenter.wrote ? s_presenter.wrote() : 0;
    reply_ok(r.id, {{"seq", seq}, {"wrote", wrote}});
}

// The on-screen message's image as the presenters draw it.
void cmd_host_osd_shot(const Request& r) {
    const std::string path = req_str(r.body, "path", "", 512);
    if (path.empty()) return reply_error(r.id, "need path");
    const char* why = nullptr;
    if (!debug_server_output_resolve(path.c_str(), nullptr, &why)) return reply_error(r.id, why);
    constexpr int kCap = kHostOsdTextMaxW * kHostOsdTextMaxH;
    Pixels px = alloc_pixels(kCap);
    if (!px) return reply_error(r.id, "alloc failed");
    int w = 0, h = 0;
    if (!host_osd_text_image(px.get(), kCap, &w, &h)) return reply_error(r.id, "no host OSD text image");
    if (const char* e = write_argb(path, px.get(), w, h, size_t(w), false)) return reply_error(r.id, e);
    reply_ok(r.id, {{"path", path}, {"width", w}, {"height", h}});
}

}  // namespace

const Command kScreenshotCommands[] = {
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"screenshot_wide_hires", cmd_screenshot_wide_hires},
    {"wide_shot", cmd_wide_shot},
    {"wide_full", cmd_wide_full},
    {"present_shot", cmd_present_shot},
    {"present_shot_seq", cmd_present_shot_seq},
    {"host_osd_shot", cmd_host_osd_shot},
    {"dump_buffer", cmd_dump_buffer},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

bool debug_server_attach_presenter(const DebugPresentShot* table) {
    return psx_ops_attach(debug_server_detail::s_presenter, table, "debug server: presenter");
}
