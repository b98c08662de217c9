// Screenshots of the display area at 1x from VRAM.
#include <vector>

#include "debug_server_internal.h"
#include "psx_gpu.h"
#include "psx_png.h"

namespace debug_server_detail {

namespace {

void shot(const Request& r, const char* default_path) {
    const std::string path = req_str(r.body, "path", default_path, 512);
    std::string full;
    const char* why = nullptr;
    if (!debug_output_resolve(path.c_str(), &full, &why)) return reply_error(r.id, why);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return reply_error(r.id, "display disabled");
    // The display area is at most 640 x 512: that bounds every allocation.
    const uint32_t w = uint32_t(info.width < 640 ? info.width : 640);
    const uint32_t h = uint32_t(info.height < 512 ? info.height : 512);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&info, int(x), int(y), &p[0], &p[1], &p[2]);
        }
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), int(w), int(h));
    if (png.empty()) return reply_error(r.id, "png encode failed");
    if (!debug_output_write(path.c_str(), png.data(), png.size(), &why)) return reply_error(r.id, why);
    reply_ok(r.id, {{"path", path}, {"width", w}, {"height", h}});
}

void cmd_screenshot(const Request& r) { shot(r, "psx_screenshot.png"); }
void cmd_screenshot_file(const Request& r) { shot(r, "psx_screenshot.png"); }

}  // namespace

const Command kScreenshotCommands[] = {
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
