/*
 * Decodes a PNG icon under fixed size limits, either from memory into the caller's buffer or from
 * the icon file onto an SDL window. An icon that cannot be found or loaded leaves the window as it
 * was.
 */
#include <SDL.h>

#include <vector>

#include "psx_host_image.h"
#include "psx_window_icon.h"

namespace {

// An icon is a few hundred pixels a side and a few hundred KiB at most.
constexpr HostImageLimits kIconLimits{HOST_IMAGE_PNG, 16u << 20, kWindowIconMaxSide,
                                      uint64_t(kWindowIconMaxSide) * kWindowIconMaxSide};

}  // namespace

bool psx_window_icon_decode(const uint8_t* data, size_t size, std::vector<uint8_t>* rgba, int* width, int* height) {
    // The outputs must be non-null and are reset first, so a failure leaves them empty and zero.
    rgba->clear();
    *width = *height = 0;
    HostImage image;
    if (!data || !host_image_decode(data, size, kIconLimits, &image, nullptr)) return false;
    *rgba = std::move(image.rgba);
    *width = image.width;
    *height = image.height;
    return true;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string& path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    HostImage image;
    if (!host_image_load(path, "the window icon", kIconLimits, &image)) return;
    std::vector<uint8_t>& pixels = image.rgba;
    const int w = image.width, h = image.height;
    // The surface borrows the pixels instead of copying them, so image must outlive it;
    // SDL_SetWindowIcon keeps its own copy.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}
