// The backdrops behind every launcher page: the plain gradient (style 0),
// the tower scene (1), waves (2), the spiral (3) and the streaks (4). The
// tower scene's geometry is exposed so its camera and faces can be checked
// without a window.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "launcher_theme.h"

namespace launcher_bg {

struct TowerColumn {
    float x, z, width, depth, height;
    uint32_t seed;
};
constexpr int kTowerCount = 90;
constexpr int kMaxFaces = 320;
// The 90 towers on their 12 x 10 grid, the same on every run.
const TowerColumn* tower_columns();

struct Camera {
    float ox, oy, w, h;  // the screen rectangle
    float s, c;  // yaw sine and cosine
    float dist, P, Q, F;  // distance, pitch factors, focal length
    float look = 2.6f;
    float depth(float x, float y, float z) const;
    ImVec2 project(float x, float y, float z) const;
};
// The camera at time t (seconds): it settles from 31 to 30 over six seconds.
Camera tower_camera(ImVec2 pos, ImVec2 size, float t);
float tower_distance(float t);  // D0
float tower_yaw(float t);

struct Face {
    float corner[4][3];
    ImU32 colour;
    float depth;
    int32_t column;  // tower tops only, else -1
    uint8_t kind;  // 0 flat, 1 tower side fading to the ground
};
// The scene's faces at time t, far to near; returns how many (at most cap:
// the rest are dropped). The second form builds them over other towers.
int tower_faces(const Camera& cam, float t, Face* out, int cap);
int tower_faces(const Camera& cam, float t, const TowerColumn* towers, int tower_count, Face* out, int cap);

}  // namespace launcher_bg

// Fills from `top` to `bottom`; the gradient is clipped to the rectangle.
void launcher_grad_rect(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, ImU32 top, ImU32 bottom);
// Four rings of 96 quads fading outwards from `centre`.
void launcher_radial_glow(ImDrawList* list, ImVec2 centre, float radius, ImVec4 colour, float alpha);
// The tower scene into `list` (nothing for a null list or an empty rectangle).
void launcher_draw_tower_scene(ImDrawList* list, ImVec2 pos, ImVec2 size, float t);
// The theme's backdrop over pos..pos+size: `back` takes the picture, `front`
// the scanlines. `brand` may be null. `cleared`: the frame was cleared to
// the theme's background, which then stands for the backdrop's plain top.
void launcher_draw_backdrop(ImDrawList* back, ImDrawList* front, ImVec2 pos, ImVec2 size, const LauncherTheme& th,
                            float t, ImTextureID brand, ImVec2 brand_size, bool cleared = false);
