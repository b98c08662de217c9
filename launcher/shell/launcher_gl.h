// The few GL calls the launcher makes itself (textures, the clear, the read
// back of a shot), loaded once through the host's GL procedure lookup.
#pragma once

#include <cstdint>

struct LauncherGl {
    void (*GenTextures)(int n, uint32_t* ids);
    void (*DeleteTextures)(int n, const uint32_t* ids);
    void (*BindTexture)(uint32_t target, uint32_t id);
    void (*TexParameteri)(uint32_t target, uint32_t name, int value);
    void (*TexImage2D)(uint32_t target, int level, int internal, int w, int h, int border, uint32_t format,
                       uint32_t type, const void* data);
    void (*PixelStorei)(uint32_t name, int value);
    void (*GetIntegerv)(uint32_t name, int* out);
    void (*ReadPixels)(int x, int y, int w, int h, uint32_t format, uint32_t type, void* out);
    void (*Viewport)(int x, int y, int w, int h);
    void (*ClearColor)(float r, float g, float b, float a);
    void (*Clear)(uint32_t mask);
    void (*Finish)();
    void (*Disable)(uint32_t capability);
};

enum : uint32_t {
    LGL_TEXTURE_2D = 0x0DE1,
    LGL_TEXTURE_MAG_FILTER = 0x2800,
    LGL_TEXTURE_MIN_FILTER = 0x2801,
    LGL_TEXTURE_WRAP_S = 0x2802,
    LGL_TEXTURE_WRAP_T = 0x2803,
    LGL_TEXTURE_MAX_LEVEL = 0x813D,
    LGL_LINEAR = 0x2601,
    LGL_LINEAR_MIPMAP_LINEAR = 0x2703,
    LGL_CLAMP_TO_EDGE = 0x812F,
    LGL_RGBA = 0x1908,
    LGL_UNSIGNED_BYTE = 0x1401,
    LGL_UNPACK_ALIGNMENT = 0x0CF5,
    LGL_PACK_ALIGNMENT = 0x0D05,
    LGL_MAX_TEXTURE_SIZE = 0x0D33,
    LGL_COLOR_BUFFER_BIT = 0x4000,
    LGL_BLEND = 0x0BE2,
};

// Null until a context is current.
const LauncherGl* launcher_gl();
