#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_host_open.h"
#include "psx_png_checks.h"
#include "psx_window_icon.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#undef STB_IMAGE_STATIC
#undef STB_IMAGE_IMPLEMENTATION
#undef STBI_ONLY_PNG

bool psx_window_icon_decode(const uint8_t* data, size_t size, std::vector<uint8_t>* rgba, int* width, int* height) {
    static constexpr uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    rgba->clear();
    *width = *height = 0;
    if (!data || size < 8 || size > (16u << 20) || std::memcmp(data, kPng, 8) != 0) return false;
    // Measured before anything is decoded: an icon is at most a few hundred
    // pixels a side, whatever size its header declares.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &channels) || w < 1 || h < 1 || w > kWindowIconMaxSide ||
        h > kWindowIconMaxSide)
        return false;
    if (psx_png_first_data_chunk_empty(data, size)) return false;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    if (!pixels) return false;
    const bool same = w > 0 && h > 0 && w <= kWindowIconMaxSide && h <= kWindowIconMaxSide;
    if (same) rgba->assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    if (!same) return false;
    *width = w;
    *height = h;
    return true;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string& path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    // An icon is a few hundred KiB at most.
    constexpr PSXMorvekV4::HostFileKind kWindowIcon{"the window icon", 16u << 20};
    std::vector<uint8_t> bytes;
    if (!PSXMorvekV4::host_read_bounded(path, kWindowIcon, &bytes) || bytes.empty()) return;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!psx_window_icon_decode(bytes.data(), bytes.size(), &pixels, &w, &h)) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}
