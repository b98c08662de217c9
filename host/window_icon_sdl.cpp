#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "psx_host_open.h"
#include "psx_window_icon.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string& path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    // An icon is a few hundred KiB at most.
    constexpr PSXMorvekV4::HostFileKind kWindowIcon{"the window icon", 16u << 20};
    std::vector<uint8_t> bytes;
    if (!PSXMorvekV4::host_read_bounded(path, kWindowIcon, &bytes) || bytes.empty()) return;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return;
    if (w > 0 && h > 0) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
        if (s) {
            SDL_SetWindowIcon(window, s);
            SDL_FreeSurface(s);
        }
    }
    stbi_image_free(pixels);
}
