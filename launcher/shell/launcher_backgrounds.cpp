// The launcher's backdrops. Everything is drawn afresh from the time each
// frame; the only kept state is the tower layout, made once.
#include "launcher_backgrounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "launcher_gl.h"

namespace launcher_bg {
namespace {

// Paints a page's background into Dear ImGui draw lists. launcher_draw_backdrop chooses by the
// theme's style: style 1 hands the job to the tower scene, while the others start from a
// two-colour fill and lay waves, glows, a brand image or spirals over it. The tower scene runs
// tower_camera, then tower_faces, which returns quads sorted far to near, and paints them in that
// order, since draw order alone decides what covers what. Camera and faces must be given the same
// t, as both derive the eye from it. Random-looking values are hashes of fixed seeds, so they hold
// still between frames.
uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
// The low 16 bits of the hash over 65535, so both 0 and 1 can occur.
float unit(uint32_t x) { return float(hash32(x) & 0xFFFFu) / 65535.0f; }
float cell_key(uint32_t i) {
    uint32_t h = i * 2105241715u + 0x767F4D91u;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return float(h & 0xFFFFu) / 65535.0f;
}

// Channels are cut to whole numbers and held to 0..255, so a shade above 1 cannot spill into the
// next channel of the packed colour. Alpha is packed as given and must be in range already.
ImU32 rgba(float r, float g, float b, int a) {
    auto ch = [](float v) { return uint32_t(std::clamp(int(v), 0, 255)); };
    return IM_COL32(ch(r), ch(g), ch(b), a);
}

// The sort depth is the mean of the four corner depths, one number for the whole quad, so faces
// are ordered as units and not split where they cross.
void add_face(Face* out, int* n, int cap, const float (&c)[4][3], ImU32 colour, int32_t column, uint8_t kind,
              const Camera& cam) {
    if (*n >= cap) return;  // more than the array holds: dropped
    Face& f = out[(*n)++];
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
        for (int a = 0; a < 3; ++a) f.corner[k][a] = c[k][a];
        sum += cam.depth(c[k][0], c[k][1], c[k][2]);
    }
    f.depth = sum / 4;
    f.colour = colour, f.column = column, f.kind = kind;
}

// Turns v in place. Turns about different axes do not commute, so a corner and its face normal
// must go through the same three angles in this order.
void rotate(float* v, float a1, float a2, float a3) {
    // About x by a3, then y by a2, then z by a1.
    float x = v[0], y = v[1], z = v[2];
    float y1 = y * std::cos(a3) - z * std::sin(a3), z1 = y * std::sin(a3) + z * std::cos(a3);
    y = y1, z = z1;
    float x2 = x * std::cos(a2) + z * std::sin(a2), z2 = -x * std::sin(a2) + z * std::cos(a2);
    x = x2, z = z2;
    float x3 = x * std::cos(a1) - y * std::sin(a1), y3 = x * std::sin(a1) + y * std::cos(a1);
    v[0] = x3, v[1] = y3, v[2] = z;
}

}  // namespace

// Builds the layout once, even if several threads ask together; later calls return the same array
// of kTowerCount columns.
const TowerColumn* tower_columns() {
    static std::array<TowerColumn, kTowerCount> field;
    static std::once_flag once;
    std::call_once(once, [] {
        struct Cell {
            uint32_t index;
            float key;
        };
        // Shuffling the 120 cells of a 12 by 10 grid and taking the first kTowerCount scatters the
        // towers without using a cell twice. kTowerCount may not exceed 120.
        std::array<Cell, 120> cells;
        for (uint32_t i = 0; i < 120; ++i) cells[i] = {i, cell_key(i)};
        // Keys keep 16 bits and may collide; the index settles ties, so the layout is the same
        // from run to run.
        std::sort(cells.begin(), cells.end(),
                  [](const Cell& a, const Cell& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
        for (int k = 0; k < kTowerCount; ++k) {
            // Cell 37 is column 1, row 3: x = -4.5 * 2.25 = -10.125, z = -1.5 * 1.72 = -2.58, seed
            // 47 * 37 + 809 = 2548. The pitch is larger than the 1.58 by 1.36 footprint, so
            // neighbours do not touch. Heights run from 3.3 to 11.9.
            const uint32_t i = cells[size_t(k)].index;
            const float col = float(i % 12), row = float(i / 12);
            const uint32_t seed = 47 * i + 809;
            field[size_t(k)] = {
                (col - 5.5f) * 2.25f, (row - 4.5f) * 1.72f, 1.58f, 1.36f, 3.3f + 8.6f * unit(seed), seed};
        }
    });
    return field.data();
}

// Distance along the view direction. P and Q are the vertical and sideways parts of a unit vector
// toward the eye, so the look point (0, look, 0) has depth dist and the eye itself has depth 0.
float Camera::depth(float x, float y, float z) const { return dist - Q * (s * x + c * z) - P * (y - look); }

ImVec2 Camera::project(float x, float y, float z) const {
    const float r = c * x - s * z;
    const float up = Q * (y - look) - P * (s * x + c * z);
    // The floor of 2 keeps a point at or behind the eye from dividing by zero or flipping to the
    // opposite side of the screen.
    const float k = F / std::max(depth(x, y, z), 2.0f);
    return ImVec2(ox + w / 2 + k * r, oy + h / 2 - k * up);
}

float tower_yaw(float t) { return 0.025f + 0.035f * std::sin(0.045f * t); }

// Eases from 31 to 30 over the first six seconds, then stays. At t = 3, p is 0.5 and the distance
// 30.5; the curve is flat at both ends, so the move starts and stops without a jerk.
float tower_distance(float t) {
    const float p = std::clamp(t / 6.0f, 0.0f, 1.0f);
    return 31.0f - p * p * (3 - 2 * p);
}

// The eye sits d0 above the look point and 1.65 to the side, so the view is almost straight down.
Camera tower_camera(ImVec2 pos, ImVec2 size, float t) {
    if (!std::isfinite(t)) t = 0;
    Camera cam{};
    cam.ox = pos.x, cam.oy = pos.y, cam.w = size.x, cam.h = size.y;
    const float yaw = tower_yaw(t);
    cam.s = std::sin(yaw), cam.c = std::cos(yaw);
    const float d0 = tower_distance(t);
    cam.dist = std::sqrt(d0 * d0 + 1.65f * 1.65f);
    // Dividing both legs by the hypotenuse makes P * P + Q * Q = 1, which depth and project rely
    // on. F follows the height: for 1080 pixels it is 993.6, so a unit length at depth 30 covers
    // about 33 pixels.
    cam.P = d0 / cam.dist, cam.Q = 1.65f / cam.dist, cam.F = 0.92f * size.y;
    return cam;
}

int tower_faces(const Camera& cam, float t, Face* out, int cap) {
    return tower_faces(cam, t, tower_columns(), kTowerCount, out, cap);
}

// Returns the number of quads written, at most cap. A full scene needs up to 3 * tower_count + 48
// entries: a roof and at most two sides per tower, then four cubes of two parts with six faces.
// Cubes are added last, so they are the first to be lost when cap is too small.
int tower_faces(const Camera& cam, float t, const TowerColumn* cols, int tower_count, Face* out, int cap) {
    if (!std::isfinite(t)) t = 0;
    int n = 0;
    const float eye_x = 1.65f * cam.s, eye_z = 1.65f * cam.c;
    for (int i = 0; i < tower_count; ++i) {
        const TowerColumn& k = cols[i];
        const float x0 = k.x - k.width / 2, x1 = k.x + k.width / 2, z0 = k.z - k.depth / 2, z1 = k.z + k.depth / 2;
        const float H = k.height, rho = std::sqrt(k.x * k.x + k.z * k.z);
        // A random 0.66 to 1.05 per tower, dimmed away from the middle: full up to 7 units out,
        // then falling toward 0.62 at 16. Seed + 5 keeps the shade apart from the height, which
        // uses the bare seed.
        const float shade = (0.66f + 0.39f * unit(k.seed + 5)) * (1 - 0.38f * std::clamp((rho - 7) / 9, 0.0f, 1.0f));
        const float e = std::max(1 - rho / 14, 0.0f);
        const ImU32 dark = rgba(48 * shade, 53 * shade, 65 * shade + 14 * e, 255);
        const ImU32 light = rgba(69 * shade, 74 * shade, 87 * shade + 15 * e, 255);
        const ImU32 top = rgba(174 * shade, 180 * shade, 195 * shade, 255);
        // A side is in view when the eye lies beyond its plane. With the eye between x0 and x1
        // neither x side shows and none is added.
        if (eye_x > x1) {
            // Sides list their two ground corners first and the two top corners last. The fade in
            // launcher_draw_tower_scene takes corners 0 and 1 as the base and 2 and 3 as the top,
            // so kind 1 must keep this order.
            const float c[4][3] = {{x1, 0, z0}, {x1, 0, z1}, {x1, H, z1}, {x1, H, z0}};
            add_face(out, &n, cap, c, dark, -1, 1, cam);
        } else if (x0 > eye_x) {
            const float c[4][3] = {{x0, 0, z1}, {x0, 0, z0}, {x0, H, z0}, {x0, H, z1}};
            add_face(out, &n, cap, c, light, -1, 1, cam);
        }
        if (eye_z > z1) {
            const float c[4][3] = {{x1, 0, z1}, {x0, 0, z1}, {x0, H, z1}, {x1, H, z1}};
            add_face(out, &n, cap, c, light, -1, 1, cam);
        } else if (z0 > eye_z) {
            const float c[4][3] = {{x0, 0, z0}, {x1, 0, z0}, {x1, H, z0}, {x0, H, z0}};
            add_face(out, &n, cap, c, dark, -1, 1, cam);
        }
        const float c[4][3] = {{x0, H, z0}, {x1, H, z0}, {x1, H, z1}, {x0, H, z1}};
        // Roofs carry the tower's index because the sort below separates a face's place from its
        // tower; sides and cubes pass -1.
        add_face(out, &n, cap, c, top, i, 0, cam);
    }
    // The floating cubes: a shell and a core each.
    static const float kCentre[4][3] = {
        {-8.5f, 11, -4.7f}, {7.6f, 11.3f, -4}, {-7.8f, 11.4f, 6.3f}, {-1, 12.1f, -0.3f}};
    // Corner k has +m on x, y or z where bit 1, 2 or 4 of k is set. Rows must stay in step with
    // kNormal: row 0 holds corners 0, 1, 3, 2, which all lack bit 4, so its normal is -z.
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    static const float kNormal[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    const float eye_y = tower_distance(t) + cam.look;
    for (int i = 0; i < 4; ++i) {
        const float fi = float(i);
        const float cx = kCentre[i][0], cy = kCentre[i][1] + 0.25f * std::sin(1.6f * fi + 0.5f * t), cz = kCentre[i][2];
        for (int part = 0; part < 2; ++part) {
            const float m = part == 0 ? 1.37f : 0.86f;
            // Shell and core share a1 but differ in a2, and their a3 runs opposite ways, so the
            // core turns inside the shell.
            const float a1 = 0.11f * t + 0.42f * fi;
            const float a2 = (part == 0 ? 0.29f : 0.21f) * t + 1.4f * fi;
            const float a3 = (part == 0 ? 0.2f : -0.17f) * t + 1.4f * fi;
            float corner[8][3];
            for (int k = 0; k < 8; ++k) {
                corner[k][0] = k & 1 ? m : -m, corner[k][1] = k & 2 ? m : -m, corner[k][2] = k & 4 ? m : -m;
                // Turned about the origin first and moved afterwards; the other way round, the
                // cube would swing about the origin.
                rotate(corner[k], a1, a2, a3);
                corner[k][0] += cx, corner[k][1] += cy, corner[k][2] += cz;
            }
            for (int f = 0; f < 6; ++f) {
                float nrm[3] = {kNormal[f][0], kNormal[f][1], kNormal[f][2]};
                rotate(nrm, a1, a2, a3);
                const float l = std::max(0.0f, -0.31f * nrm[0] + 0.93f * nrm[1] + 0.17f * nrm[2]);
                // The sign tells front from back. Back faces are kept because the cubes are
                // see-through, but at about half the alpha.
                const float facing = nrm[0] * (eye_x - cx) + nrm[1] * (eye_y - cy) + nrm[2] * (eye_z - cz);
                const int alpha = part == 0 ? (facing > 0 ? 63 : 31) : (facing > 0 ? 104 : 56);
                const ImU32 col = rgba(std::min(255.0f, 61 + 62 * l), std::min(255.0f, 71 + 62 * l),
                                       std::min(255.0f, 97 + 71 * l), alpha);
                float q[4][3];
                for (int k = 0; k < 4; ++k)
                    for (int a = 0; a < 3; ++a) q[k][a] = corner[kFaces[f][k]][a];
                add_face(out, &n, cap, q, col, -1, 0, cam);
            }
        }
    }
    // Farthest first, so that nearer faces cover farther ones and the translucent cubes blend over
    // what lies behind them.
    std::sort(out, out + n, [](const Face& a, const Face& b) { return a.depth > b.depth; });
    return n;
}

}  // namespace launcher_bg

using launcher_bg::Camera;
using launcher_bg::Face;

namespace {

ImU32 u32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }
ImVec4 col4(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// A quad wound so its signed area is positive; returns the first vertex added.
int quad(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, ImU32 col) {
    const int first = list->VtxBuffer.Size;
    // Twice the signed area of the first triangle. Dear ImGui's anti-aliased fill expects one
    // winding; a mirrored quad would get its soft edge on the wrong side.
    const float area = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    const ImVec2 pts[4] = {p0, p1, p2, p3}, rev[4] = {p0, p3, p2, p1};
    list->AddConvexPolyFilled(area < 0 ? rev : pts, 4, col);
    return first;
}

void disc(ImDrawList* list, ImVec2 c, float r, ImU32 col, int segments) { list->AddCircleFilled(c, r, col, segments); }

void band(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 tl, ImU32 tr, ImU32 br, ImU32 bl) {
    list->AddRectFilledMultiColor(a, b, tl, tr, br, bl);
}

}  // namespace

void launcher_grad_rect(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, ImU32 top, ImU32 bottom) {
    if (!list) return;
    list->AddRectFilled(a, b, bottom, rounding);
    list->PushClipRect(a, b, true);
    list->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
    list->PopClipRect();
}

void launcher_radial_glow(ImDrawList* list, ImVec2 centre, float radius, ImVec4 colour, float alpha) {
    if (!list || radius <= 0) return;
    static const float kFrac[5] = {0, 0.25f, 0.5f, 0.75f, 1}, kWeight[5] = {1, 0.62f, 0.3f, 0.1f, 0};
    constexpr int kSeg = 96;
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (int ring = 0; ring < 4; ++ring) {
        ImVec4 in = colour, out = colour;
        in.w = colour.w * alpha * kWeight[ring], out.w = colour.w * alpha * kWeight[ring + 1];
        const ImU32 ci = u32(in), co = u32(out);
        const float r0 = radius * kFrac[ring], r1 = radius * kFrac[ring + 1];
        // The reservation must equal what the loop writes: 96 quads of 6 indices and 4 vertices.
        // base is read after it, because PrimReserve may start a new vertex offset and reset the
        // running index when 16-bit indices run out.
        list->PrimReserve(kSeg * 6, kSeg * 4);
        for (int k = 0; k < kSeg; ++k) {
            const float a0 = float(k) * 2 * 3.14159265358979f / kSeg, a1 = float(k + 1) * 2 * 3.14159265358979f / kSeg;
            const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
            list->PrimWriteVtx(ImVec2(centre.x + r0 * std::cos(a0), centre.y + r0 * std::sin(a0)), uv, ci);
            list->PrimWriteVtx(ImVec2(centre.x + r1 * std::cos(a0), centre.y + r1 * std::sin(a0)), uv, co);
            list->PrimWriteVtx(ImVec2(centre.x + r1 * std::cos(a1), centre.y + r1 * std::sin(a1)), uv, co);
            list->PrimWriteVtx(ImVec2(centre.x + r0 * std::cos(a1), centre.y + r0 * std::sin(a1)), uv, ci);
            const ImDrawIdx idx[6] = {base, ImDrawIdx(base + 1), ImDrawIdx(base + 2),
                                      base, ImDrawIdx(base + 2), ImDrawIdx(base + 3)};
            for (ImDrawIdx i : idx) list->PrimWriteIdx(i);
        }
    }
}

void launcher_draw_tower_scene(ImDrawList* list, ImVec2 pos, ImVec2 size, float t) {
    // Written as !(x > 0) so that a NaN size is turned away too.
    if (!list || !(size.x > 0) || !(size.y > 0)) return;
    if (!std::isfinite(t)) t = 0;
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    list->PushClipRect(pos, end, true);
    // The tower sides fade to these same three numbers, so they have to change together.
    list->AddRectFilled(pos, end, IM_COL32(22, 22, 24, 255));
    const Camera cam = launcher_bg::tower_camera(pos, size, t);
    const ImVec2 glow = cam.project(0, 4, 0);
    // Eight stacked discs, from 0.376 down to 0.152 of the height, at alpha 5: about 2 per cent at
    // the outer rim, about 15 in the middle where they overlap.
    for (int n = 8; n >= 1; --n) disc(list, glow, (0.12f + 0.032f * float(n)) * size.y, IM_COL32(29, 45, 102, 5), 32);

    Face faces[launcher_bg::kMaxFaces];
    const int count = launcher_bg::tower_faces(cam, t, faces, launcher_bg::kMaxFaces);
    const launcher_bg::TowerColumn* cols = launcher_bg::tower_columns();
    for (int i = 0; i < count; ++i) {
        const Face& f = faces[i];
        ImVec2 p[4];
        for (int k = 0; k < 4; ++k) p[k] = cam.project(f.corner[k][0], f.corner[k][1], f.corner[k][2]);
        const int first = quad(list, p[0], p[1], p[2], p[3], f.colour);
        if (f.kind == 1) {
            // The side fades into the ground at its base.
            const ImVec2 B((p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2),
                T((p[2].x + p[3].x) / 2, (p[2].y + p[3].y) / 2);
            // The on-screen axis from the middle of the base to the middle of the top. quad() may
            // have reversed the vertices, so the fade goes by position along this axis and not by
            // vertex number.
            const ImVec2 a(T.x - B.x, T.y - B.y);
            const float len2 = a.x * a.x + a.y * a.y;
            // A strongly foreshortened side can shrink to almost nothing, and the division by len2
            // would then blow up.
            if (len2 > 0.001f)
                for (int v = first; v < list->VtxBuffer.Size; ++v) {
                    ImDrawVert& vx = list->VtxBuffer[v];
                    // 0 at the base and 1 at the top, clamped because anti-aliasing vertices can
                    // lie slightly outside the quad.
                    const float tau = std::clamp(((vx.pos.x - B.x) * a.x + (vx.pos.y - B.y) * a.y) / len2, 0.0f, 1.0f);
                    const float sg = tau * tau * (3 - 2 * tau);
                    const ImU32 c = vx.col;
                    // Halfway up sg is 0.5, so a channel of 69 over a ground of 22 becomes 45.5,
                    // stored as 45.
                    auto mix = [sg](uint32_t ch, float bg) {
                        return uint32_t(std::clamp(int(bg + sg * (float(ch) - bg)), 0, 255));
                    };
                    // Alpha is carried over untouched, since the soft edge depends on its outer
                    // vertices being transparent.
                    vx.col = (c & IM_COL32_A_MASK) | (mix((c >> IM_COL32_R_SHIFT) & 0xFF, 22) << IM_COL32_R_SHIFT) |
                             (mix((c >> IM_COL32_G_SHIFT) & 0xFF, 22) << IM_COL32_G_SHIFT) |
                             (mix((c >> IM_COL32_B_SHIFT) & 0xFF, 24) << IM_COL32_B_SHIFT);
                }
        } else if (f.column >= 0) {
            const launcher_bg::TowerColumn& k = cols[f.column];
            const float x0 = k.x - k.width / 2, z0 = k.z - k.depth / 2;
            // Faint marks drawn right after their roof, so nearer faces painted later cover them.
            // A mark starts at most 0.92 across and is at most 0.05 wide, so it ends by 0.97 and
            // stays on the roof.
            for (uint32_t j = 0; j < 24; ++j) {
                const uint32_t b = k.seed + 173 * j;
                auto u = [](uint32_t x) { return launcher_bg::unit(x); };
                const float fx = x0 + (0.04f + 0.88f * u(b + 1)) * k.width;
                const float fz = z0 + (0.04f + 0.88f * u(b + 2)) * k.depth;
                const float sx = (0.018f + 0.032f * u(b + 3)) * k.width, sz = (0.018f + 0.032f * u(b + 4)) * k.depth;
                quad(list, cam.project(fx, k.height, fz), cam.project(fx + sx, k.height, fz),
                     cam.project(fx + sx, k.height, fz + sz), cam.project(fx, k.height, fz + sz),
                     IM_COL32(235, 237, 244, 18));
            }
        }
    }
    // Seven lights circle above the middle, painted after the faces and so in front of them. 0.897
    // is about a seventh of a turn, which spreads them evenly at t = 0; outer ones turn faster, so
    // the spacing drifts.
    for (int k = 0; k < 7; ++k) {
        const float fk = float(k), a = (0.4f + 0.033f * fk) * t + 0.897f * fk, r = 4 + 0.38f * fk;
        const ImVec2 at = cam.project(r * std::cos(a), 10.3f + 1.5f * std::sin(1.3f * a), r * std::sin(a));
        const bool warm = k == 1 || k == 5;
        disc(list, at, 7, warm ? IM_COL32(188, 80, 66, 10) : IM_COL32(123, 157, 230, 12), 12);
        disc(list, at, 3.2f, warm ? IM_COL32(220, 108, 87, 35) : IM_COL32(161, 190, 244, 45), 10);
        disc(list, at, 1.3f, IM_COL32(225, 228, 242, 130), 8);
    }
    // The four bands overlap in the corners, where two layers at alpha 155 leave roughly 15 per
    // cent of the picture.
    const ImU32 dark = IM_COL32(0, 0, 0, 155), clear = IM_COL32(0, 0, 0, 0);
    const float bw = 0.18f * size.x, bh = 0.16f * size.y;
    band(list, pos, ImVec2(pos.x + bw, end.y), dark, clear, clear, dark);
    band(list, ImVec2(end.x - bw, pos.y), end, clear, dark, dark, clear);
    band(list, pos, ImVec2(end.x, pos.y + bh), dark, dark, clear, clear);
    band(list, ImVec2(pos.x, end.y - bh), end, clear, clear, dark, dark);
    list->PopClipRect();
}

namespace {

void streaks(ImDrawList* list, ImVec2 pos, ImVec2 size, const LauncherTheme& th, float t) {
    // offset and thickness are in pixels, length is a share of the window's width, speed is passes
    // per second (0.03 is one in about 33 seconds) and phase is the point in the pass at t = 0.
    // Speed 0 stands still.
    struct Streak {
        float offset, thickness, length, speed, phase;
        bool accent2;
        float alpha;
    };
    static const Streak k[7] = {{0, 40, 1.25f, 0, 0, false, 0.26f},           {-38, 7, 0.7f, 0.03f, 0.1f, true, 0.55f},
                                {-58, 3, 0.45f, 0.045f, 0.55f, false, 0.45f}, {30, 9, 0.6f, 0.025f, 0.35f, true, 0.4f},
                                {52, 3, 0.38f, 0.05f, 0.8f, false, 0.4f},     {70, 5, 0.5f, 0.035f, 0.2f, true, 0.3f},
                                {-84, 2, 0.3f, 0.06f, 0.65f, true, 0.35f}};
    const float w = size.x, u = pos.y + 0.8f * size.y;
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (const Streak& s : k) {
        float head = pos.x + 1.05f * w;
        if (s.speed > 0) {
            const float v = s.speed * t + s.phase, ph = v - std::floor(v);
            head = pos.x - 0.1f * w + (w + s.length * w) * ph;
        }
        const float tail = head - s.length * w, T = s.thickness / 2;
        auto y = [&](float x) { return u + s.offset - 0.16f * (x - pos.x); };
        ImVec4 c = col4(s.accent2 ? th.accent2 : th.highlight), c0 = c;
        c.w *= s.alpha, c0.w = 0;
        const ImU32 on = u32(c), off = u32(c0);
        // Written vertex by vertex because the colour runs from clear at the tail to full at the
        // head. The tail is a quarter as thick: the 40 pixel streak narrows to 10.
        list->PrimReserve(6, 4);
        const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
        list->PrimWriteVtx(ImVec2(tail, y(tail) - T / 4), uv, off);
        list->PrimWriteVtx(ImVec2(head, y(head) - T), uv, on);
        list->PrimWriteVtx(ImVec2(head, y(head) + T), uv, on);
        list->PrimWriteVtx(ImVec2(tail, y(tail) + T / 4), uv, off);
        const ImDrawIdx idx[6] = {base, ImDrawIdx(base + 1), ImDrawIdx(base + 2),
                                  base, ImDrawIdx(base + 2), ImDrawIdx(base + 3)};
        for (ImDrawIdx i : idx) list->PrimWriteIdx(i);
    }
}

// Draw commands after this one write their colour as it is, unblended (the
// renderer's own state comes back with ImDrawCallback_ResetRenderState).
void unblended(const ImDrawList*, const ImDrawCmd*) {
    // Runs when the draw list is rendered, not while it is built. Without a GL table blending
    // stays on, which gives the same picture for opaque fills.
    if (const LauncherGl* gl = launcher_gl(); gl && gl->Disable) gl->Disable(LGL_BLEND);
}

}  // namespace

// Blocks are in painting order, so moving one changes what covers what. front takes the scanlines
// alone and may be null.
void launcher_draw_backdrop(ImDrawList* back, ImDrawList* front, ImVec2 pos, ImVec2 size, const LauncherTheme& th,
                            float t, ImTextureID brand, ImVec2 brand_size, bool cleared) {
    if (!back) return;
    const float w = size.x, h = size.y;
    // Returns before the brand image and the scanlines, so a theme with style 1 shows neither.
    if (th.background_style == 1) {
        launcher_draw_tower_scene(back, pos, size, t);
        return;
    }
    const ImU32 bg = u32(col4(th.background)), bg2 = u32(col4(th.background2));
    // The background holds down to 0.42 of the height, then turns to
    // background2 at the bottom edge (every page's probes rest on it).
    const float split = pos.y + 0.42f * h;
    // Opaque, the two cover the window: blending them would only read back
    // what they replace, and the top one is the clear colour itself. Each
    // screenful of fill costs a software rasterizer milliseconds a frame.
    const bool opaque = (bg >> IM_COL32_A_SHIFT & 0xFF) == 0xFF && (bg2 >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
    // Needs the reset below under the same condition, or later translucent layers would be written
    // unblended.
    if (opaque) back->AddCallback(unblended, nullptr);
    if (!(cleared && opaque)) back->AddRectFilled(pos, ImVec2(pos.x + w, split), bg);
    back->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(pos.x + w, pos.y + h), bg, bg, bg2, bg2);
    if (opaque) back->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    ImVec4 glow = col4(th.accent), clear = glow;
    glow.w *= 0.1f, clear.w = 0;
    back->AddRectFilledMultiColor(pos, ImVec2(pos.x + w, pos.y + 90), u32(glow), u32(glow), u32(clear), u32(clear));
    if (th.background_style == 2)
        for (int i = 0; i < 4; ++i) {
            ImVec2 pts[97];
            // 97 points for 96 steps, so fj reaches both 0 and 1 and the line spans the full
            // width.
            for (int j = 0; j <= 96; ++j) {
                const float fj = float(j) / 96;
                pts[j] =
                    ImVec2(pos.x + w * fj, pos.y + h * (0.48f + 0.028f * float(i) +
                                                        0.085f * std::sin(5.4f * fj + 0.16f * t + 0.35f * float(i))));
            }
            static const int kAlpha[4] = {48, 40, 32, 24};
            back->AddPolyline(pts, 97, IM_COL32(155, 210, 242, kAlpha[i]), 0, 14.0f - 2.0f * float(i));
        }
    if (th.background_style == 4) {
        const float big = std::max(w, h);
        launcher_radial_glow(back, ImVec2(pos.x + 0.97f * w, pos.y - 0.06f * h), 0.55f * big, col4(th.accent), 0.16f);
        launcher_radial_glow(back, ImVec2(pos.x + 0.02f * w, pos.y + 1.02f * h), 0.5f * big, col4(th.accent2), 0.14f);
        streaks(back, pos, size, th, t);
    }
    if (th.backdrop == 1 && brand && brand_size.x > 0 && brand_size.y > 0) {
        // The smaller ratio wins, so the image keeps its shape and fits both limits. In a 1280 by
        // 720 window a 512 by 512 image gets min(0.872, 2.3) and is drawn about 446 pixels square.
        const float s = std::min(0.62f * h / brand_size.y, 0.92f * w / brand_size.x);
        const ImVec2 c(pos.x + 0.5f * w, pos.y + 0.52f * h), half(brand_size.x * s / 2, brand_size.y * s / 2);
        back->AddImage(brand, ImVec2(c.x - half.x, c.y - half.y), ImVec2(c.x + half.x, c.y + half.y), ImVec2(0, 0),
                       ImVec2(1, 1), IM_COL32(255, 255, 255, 150));
    }
    if (th.background_style == 3) {
        const ImVec2 c(pos.x + 0.81f * w, pos.y + 0.47f * h);
        const float R = 0.43f * std::min(w, h), tau = 0.035f * t;
        for (int i = 0; i < 3; ++i) {
            ImVec2 pts[161];
            for (int j = 0; j <= 160; ++j) {
                // An arm winds from 5 per cent of R out to R through 13.4 radians, a little over
                // two turns. The figure itself turns once in about three minutes (2 * pi / 0.035).
                const float fj = float(j) / 160, r = (0.05f + 0.95f * fj) * R, a = 13.4f * fj + tau + 0.12f * float(i);
                pts[j] = ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a));
            }
            ImVec4 a = col4(th.accent);
            a.w *= 0.045f - 0.011f * float(i);
            back->AddPolyline(pts, 161, u32(a), 0, 10.0f - 2.0f * float(i));
        }
    }
    if (th.scanlines && front) {
        const ImU32 line = u32(col4(th.scanline_color));
        for (float y = pos.y; y < pos.y + h; y += 3) front->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + w, y), line, 1.0f);
    }
}
