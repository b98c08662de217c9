// The seven GL programs, their uniform locations, and the three renderer
// settings that are uniforms (texture level of detail, accurate blending,
// dithering).
#include <cstring>
#include <initializer_list>
#include <string>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_textured.h"

namespace {

// Vertex transform shared by the untextured and textured stages.
#define KV_GLSL_TRANSFORM                                                                                  \
    "uniform float u_shift; uniform float u_xoff; uniform float u_xhalf;\n"                                \
    "uniform float u_xscale; uniform float u_xcenter; uniform float u_zbias;\n"                            \
    "float stretch_x(float x) {\n"                                                                         \
    "  if (u_xscale >= 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;\n"                              \
    "  float s = -u_xscale; float h = u_xhalf / s;\n"                                                      \
    "  float l = u_xcenter - h, r = u_xcenter + h;\n"                                                      \
    "  if (x < l) return l + (x - l) * s;\n"                                                               \
    "  if (x > r) return r + (x - r) * s;\n"                                                               \
    "  return x;\n"                                                                                        \
    "}\n"                                                                                                  \
    "vec2 ndc(vec2 p) {\n"                                                                                 \
    "  return vec2((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
    "}\n"                                                                                                  \
    "float depth_of(float sz) {\n"                                                                         \
    "  if (sz <= 0.5) return 0.0;\n"                                                                       \
    "  float b = u_zbias > 0.0 ? 48.0 : 0.0;\n"                                                            \
    "  return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - b, 1.0) + 256.0);\n"                               \
    "}\n"

// Dithering and the colour basis, shared by both primitive fragment stages.
// The 4x4 offsets (-4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2) worked out
// from the pixel's position: llvmpipe reads a table a lane at a time.
#define KV_GLSL_DITHER                                                                \
    "uniform int u_dither; uniform int u_accurate;\n"                                 \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0; }\n" \
    "vec3 dither(vec3 c, vec2 npos, float on) {\n"                                    \
    "  if (u_dither == 0 || on < 0.5) return c;\n"                                    \
    "  ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(npos));\n"      \
    "  int x = (p.x ^ (p.y & 3)) & 3;\n"                                              \
    "  float off = float(4 * (x & 1) + (x >> 1) + 2 * (p.y & 1) - 4);\n"              \
    "  return basis(clamp(floor((c * 255.0 + off) / 8.0), 0.0, 31.0));\n"             \
    "}\n"

// Integer quotients for fragment stages. llvmpipe has no vector integer
// division: each one is eight scalar ones a pixel block. The quotient is
// taken from a float estimate (within one of the exact value for these
// magnitudes) and set right by integer products: the exact floor, or the
// truncation of C for `trunc_div`. d > 0.
#define KV_GLSL_DIV                                \
    "int floor_div(int n, int d) {\n"              \
    "  int q = int(floor(float(n) / float(d)));\n" \
    "  q -= q * d > n ? 1 : 0;\n"                  \
    "  q += (q + 1) * d <= n ? 1 : 0;\n"           \
    "  return q;\n"                                \
    "}\n"                                          \
    "int trunc_div(int n, int d) {\n"              \
    "  int q = floor_div(abs(n), d);\n"            \
    "  return n < 0 ? -q : q;\n"                   \
    "}\n"                                          \
    "ivec2 trunc_div2(ivec2 n, int d) { return ivec2(trunc_div(n.x, d), trunc_div(n.y, d)); }\n"

// The software rasteriser's own walks, for primitives whose vertices are
// whole pixels: at 1x the fragment keeps exactly the pixels and colours the
// rasteriser gives (triangle spans with their two-step colour truncation;
// lines as its walk, a half step kept toward the start), so the two copies agree. Above 1x
// every target pixel, a native pixel's first as well, is covered by the
// primitive itself at its corner point (the rule the walk applies to native
// pixels, at the target's resolution: edges are the target's) and takes the
// walk's colour at that point (along its native pixel's row, then toward the
// next row's), so shading steps fall between samples too; the 1x copy is
// then the rasteriser's own, kept in CPU VRAM. A triangle's rows are walked on
// the CPU when its batch goes out (u_spans: columns [xl, xr) and both ends'
// 15-bit colours a row), so a pixel reads its row and interpolates along it;
// its shape names its corners (v_shape0, v_shape1.xy) and rows: first record
// v_shape1.z, first row v_shape1.w, rows v_shape2.x. A line's shape is its
// ends in v_shape0, their 15-bit colours in v_shape1.zw. The kind is in
// v_shape2.y (1 triangle, 2 line, +4 when the colour is quartered for blend
// mode 3).
#define KV_GLSL_SHAPES                                                                                               \
    "uniform isamplerBuffer u_spans;\n"                                                                              \
    "ivec3 rgb5(int c) { return ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31); }\n"                                   \
    "ivec3 floor_div3(ivec3 n, int d) {\n"                                                                           \
    "  ivec3 q = ivec3(floor(vec3(n) / float(d)));\n"                                                                \
    "  q -= ivec3(greaterThan(q * d, n));\n"                                                                         \
    "  q += ivec3(lessThanEqual((q + 1) * d, n));\n"                                                                 \
    "  return q;\n"                                                                                                  \
    "}\n"                                                                                                            \
    "bool tri_colour(ivec2 p, out ivec3 col) {\n"                                                                    \
    "  col = ivec3(0);\n"                                                                                            \
    "  int row = p.y - int(v_shape1.w), rows = int(v_shape2.x);\n"                                                   \
    "  if (row < 0 || row >= rows) return false;\n"                                                                  \
    "  ivec4 s = texelFetch(u_spans, int(v_shape1.z) + clamp(row, 0, rows - 1));\n"                                  \
    "  if (p.x < s.x || p.x >= s.y) return false;\n"                                                                 \
    "  int x = clamp(p.x, s.x, max(s.x, s.y - 1));\n"                                                                \
    "  ivec3 l = rgb5(s.z), r = rgb5(s.w);\n"                                                                        \
    "  float t = s.y > s.x ? float(x - s.x) / float(s.y - s.x) : 0.0;\n"                                             \
    "  col = clamp(l + ivec3(vec3(r - l) * t), 0, 31);\n"                                                            \
    "  return true;\n"                                                                                               \
    "}\n"                                                                                                            \
    "vec3 row_colour(int row, int rows, float x) {\n"                                                                \
    "  ivec4 s = texelFetch(u_spans, int(v_shape1.z) + clamp(row, 0, rows - 1));\n"                                  \
    "  float xc = clamp(x, float(s.x), float(max(s.x, s.y - 1)));\n"                                                 \
    "  vec3 l = vec3(rgb5(s.z)), r = vec3(rgb5(s.w));\n"                                                             \
    "  return l + (r - l) * (s.y > s.x ? (xc - float(s.x)) / float(s.y - s.x) : 0.0);\n"                             \
    "}\n"                                                                                                            \
    "bool tri_colour_at(vec2 q, ivec2 p, out ivec3 col) {\n"                                                         \
    "  col = ivec3(0);\n"                                                                                            \
    "  int row = p.y - int(v_shape1.w), rows = int(v_shape2.x);\n"                                                   \
    "  if (rows <= 0) return false;\n"                                                                               \
    "  vec3 a = row_colour(row, rows, q.x), b = row_colour(row + 1, rows, q.x);\n"                                   \
    "  ivec3 l = rgb5(texelFetch(u_spans, int(v_shape1.z) + clamp(row, 0, rows - 1)).z);\n"                          \
    "  col = clamp(l + ivec3(a + (b - a) * (q.y - float(p.y)) - vec3(l)), 0, 31);\n"                                 \
    "  return true;\n"                                                                                               \
    "}\n"                                                                                                            \
    "bool tri_holds(vec2 q) {\n"                                                                                     \
    "  vec2 a = v_shape0.xy, b = v_shape0.zw, c = v_shape1.xy;\n"                                                    \
    "  float turn = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);\n"                                        \
    "  if (turn == 0.0) return false;\n"                                                                             \
    "  if (turn < 0.0) { vec2 t = b; b = c; c = t; }\n"                                                              \
    "  vec3 e = vec3((b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y),\n"                                       \
    "                (c.x - b.x) * (q.y - b.y) - (q.x - b.x) * (c.y - b.y),\n"                                       \
    "                (a.x - c.x) * (q.y - c.y) - (q.x - c.x) * (a.y - c.y));\n"                                      \
    "  return all(greaterThanEqual(e, vec3(0.0)));\n"                                                                \
    "}\n"                                                                                                            \
    "ivec3 line_at(int k, int len) {\n"                                                                              \
    "  ivec3 c0 = rgb5(int(v_shape1.z)), d = rgb5(int(v_shape1.w)) - c0;\n"                                          \
    "  return c0 + sign(d) * floor_div3(k * abs(d), max(len, 1));\n"                                                 \
    "}\n"                                                                                                            \
    "bool line_colour(ivec2 p, out ivec3 col) {\n"                                                                   \
    "  ivec2 a = ivec2(v_shape0.xy), b = ivec2(v_shape0.zw);\n"                                                      \
    "  int dx = abs(b.x - a.x), dy = abs(b.y - a.y), sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1, k;\n"         \
    "  col = ivec3(0);\n"                                                                                            \
    "  if (dx >= dy) {\n"                                                                                            \
    "    k = (p.x - a.x) * sx;\n"                                                                                    \
    "    if (k < 0 || k > dx || p.y != a.y + sy * (dx > 0 ? floor_div(2 * k * dy + dx - 1, 2 * dx) : 0)) return "    \
    "false;\n"                                                                                                       \
    "  } else {\n"                                                                                                   \
    "    k = (p.y - a.y) * sy;\n"                                                                                    \
    "    if (k < 0 || k > dy || p.x != a.x + sx * floor_div(2 * k * dx + dy - 1, 2 * dy)) return false;\n"           \
    "  }\n"                                                                                                          \
    "  col = line_at(k, max(dx, dy));\n"                                                                             \
    "  return true;\n"                                                                                               \
    "}\n"                                                                                                            \
    "bool line_near(vec2 q, ivec2 p, out ivec3 col) {\n"                                                             \
    "  ivec2 ia = ivec2(v_shape0.xy), ib = ivec2(v_shape0.zw);\n"                                                    \
    "  int dx = abs(ib.x - ia.x), dy = abs(ib.y - ia.y);\n"                                                          \
    "  bool xm = dx >= dy;\n"                                                                                        \
    "  vec2 a = v_shape0.xy + 0.5, d = v_shape0.zw - v_shape0.xy;\n"                                                 \
    "  float along = xm ? d.x : d.y, across = xm ? d.y : d.x;\n"                                                     \
    "  float u = xm ? q.x - a.x : q.y - a.y, w = xm ? q.y - a.y : q.x - a.x;\n"                                      \
    "  col = ivec3(0);\n"                                                                                            \
    "  float t = along != 0.0 ? u / along : 0.0, reach = abs(along), m = w - across * t;\n"                          \
    "  if (t * reach < -0.5 || (t - 1.0) * reach >= 0.5 || m < -0.5 || m >= 0.5 || (reach == 0.0 && (u < -0.5 || u " \
    ">= 0.5)))\n"                                                                                                    \
    "    return false;\n"                                                                                            \
    "  int k = xm ? (p.x - ia.x) * (ib.x < ia.x ? -1 : 1) : (p.y - ia.y) * (ib.y < ia.y ? -1 : 1);\n"                \
    "  col = line_at(clamp(k, 0, max(dx, dy)), max(dx, dy));\n"                                                      \
    "  return true;\n"                                                                                               \
    "}\n"

const char* const kGeoVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "layout(location = 2) in vec4 a_shape0; layout(location = 3) in vec4 a_shape1; layout(location = 4) in vec2 "
    "a_shape2;\n"
    "out vec4 v_col; out vec4 v_col_p; flat out float v_cp; out float v_b3d; out vec2 v_npos; flat out float "
    "v_dith;\n"
    "flat out vec4 v_shape0; flat out vec4 v_shape1; flat out vec2 v_shape2;\n" KV_GLSL_TRANSFORM
    // A rebuilt triangle is pushed 1.5 native pixels out on every edge (its
    // corners along their bisectors, at most 8 pixels), so GL covers every
    // pixel block of the rasteriser's spans at any scale; the fragment stage
    // keeps exactly those. A triangle without area stays as it is.
    "vec2 dilated(vec2 p) {\n"
    "  vec2 P[3] = vec2[3](a_shape0.xy, a_shape0.zw, a_shape1.xy);\n"
    "  int i = p == P[0] ? 0 : (p == P[1] ? 1 : 2);\n"
    "  vec2 n[3];\n"
    "  for (int e = 0; e < 3; ++e) {\n"
    "    vec2 d = P[(e + 1) % 3] - P[e];\n"
    "    if (d == vec2(0.0)) return p;\n"
    "    n[e] = normalize(vec2(d.y, -d.x));\n"
    "    float side = dot(n[e], P[(e + 2) % 3] - P[e]);\n"
    "    if (side == 0.0) return p;\n"
    "    if (side > 0.0) n[e] = -n[e];\n"
    "  }\n"
    "  vec2 a = n[(i + 2) % 3], b = n[i];\n"
    "  float c = 1.0 + dot(a, b);\n"
    "  vec2 m = (a + b) * 1.5 / (c > 1e-6 ? c : 1.0);\n"
    "  float l = length(m);\n"
    "  return p + (l > 8.0 ? m * (8.0 / l) : m);\n"
    "}\n"
    "void main() {\n"
    "  vec2 pos = int(a_shape2.y) % 4 == 1 ? dilated(a_pos) : a_pos;\n"
    "  float a = a_col.a, m = 0.0, sz = 0.0, cp = 0.0, dith = 0.0, zn = 0.0;\n"
    "  if (a >= 0.0) {\n"
    "    m = a - 2.0 * floor(a * 0.5);\n"
    "    float t = (a - m) * 0.5;\n"
    "    dith = t >= 131072.0 ? 1.0 : 0.0; t -= dith * 131072.0;\n"
    "    cp = t >= 65536.0 ? 1.0 : 0.0; t -= cp * 65536.0;\n"
    "    sz = t; zn = depth_of(sz);\n"
    "  } else if (a < -1.5) {\n"
    "    uint bits = floatBitsToUint(-a);\n"
    "    m = float(bits & 1u); cp = float((bits >> 1) & 1u); dith = float((bits >> 2) & 1u);\n"
    "    sz = uintBitsToFloat(bits & ~7u) - 2.0; zn = depth_of(sz);\n"
    "  } else {\n"
    "    zn = 1.0;\n"
    "  }\n"
    "  float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;\n"
    "  gl_Position = vec4(ndc(pos) * w, zn * w, w);\n"
    "  v_col = vec4(a_col.rgb, m); v_col_p = v_col; v_cp = cp; v_b3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "  v_npos = pos; v_dith = dith;\n"
    "  v_shape0 = a_shape0; v_shape1 = a_shape1; v_shape2 = a_shape2;\n"
    "}\n";

const char* const kGeoFs =
    "#version 330\n"
    "in vec4 v_col; in vec4 v_col_p; flat in float v_cp; in float v_b3d; in vec2 v_npos; flat in float v_dith;\n"
    "flat in vec4 v_shape0; flat in vec4 v_shape1; flat in vec2 v_shape2;\n"
    "uniform int u_bcls; uniform int u_badd;\n"
    "out vec4 frag;\n" KV_GLSL_DITHER KV_GLSL_DIV KV_GLSL_SHAPES
    "void main() {\n"
    "  ivec3 k;\n"
    "  int kind = int(v_shape2.y);\n"
    "  bool walked = (kind & 3) != 0;\n"
    // Target pixels a native pixel (walked primitives have no perspective,
    // so the native position steps evenly), whether the native walk applies
    // (at 1x only: above it every sample is the target's own), and the
    // target pixel's corner point.
    "  int sc = max(int(round(1.0 / max(abs(dFdy(v_npos.y)), 1e-6))), 1);\n"
    "  ivec2 i = ivec2(floor(v_npos * float(sc)));\n"
    "  ivec2 p = ivec2(floor_div(i.x, sc), floor_div(i.y, sc));\n"
    "  bool first = sc == 1;\n"
    "  vec2 q = vec2(i) / float(sc);\n"
    // llvmpipe works out both walks for every pixel: a batch without lines
    // draws with the twin that has only the triangle's.
    "#ifdef NO_LINES\n"
    "  if (walked && !(first ? tri_colour(p, k) : tri_holds(q) && tri_colour_at(q, p, k)))\n"
    "#else\n"
    "  if (walked && !((kind & 3) == 1 ? (first ? tri_colour(p, k) : tri_holds(q) && tri_colour_at(q, p, k))\n"
    "                                  : (first ? line_colour(p, k) : line_near(q, p, k))))\n"
    "#endif\n"
    "    discard;\n"
    "  if (u_bcls != 0) {\n"
    "    if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;\n"
    "    frag = vec4(0.0); return;\n"
    "  }\n"
    "  vec4 c = v_cp > 0.5 ? v_col_p : v_col;\n"
    "  if (walked) c.rgb = basis(vec3((kind & 4) != 0 ? k >> 2 : k));\n"
    // A batch where no primitive dithers draws with a twin without the
    // offsets (llvmpipe would work them out for every pixel); u_dither stays
    // read so the twin's uniforms sit where the main program has them.
    "#ifdef NO_DITHER\n"
    "  frag = u_dither < 0 ? vec4(0.0) : c;\n"
    "#else\n"
    "  frag = vec4(dither(c.rgb, v_npos, v_dith), c.a);\n"
    "#endif\n"
    "}\n";

const char* const kTexVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos; layout(location = 1) in vec2 a_uv; layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage; layout(location = 4) in vec2 a_clut; layout(location = 5) in float "
    "a_depth;\n"
    "layout(location = 6) in float a_raw; layout(location = 7) in vec4 a_limits; layout(location = 8) in float "
    "a_semi;\n"
    "layout(location = 9) in float a_q; layout(location = 10) in float a_twin; layout(location = 11) in vec4 "
    "a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode; layout(location = 13) in float a_filter;\n"
    "out vec2 v_uv; out vec2 v_uv_p; out vec4 v_col; out vec4 v_col_p; out float v_b3d; out vec2 v_npos;\n"
    "flat out ivec2 v_tpage; flat out ivec2 v_clut; flat out int v_depth; flat out int v_raw; flat out ivec4 "
    "v_limits;\n"
    "flat out int v_semi; flat out int v_dith; flat out int v_twin; flat out int v_filter; flat out vec4 v_hd_source;\n"
    "flat out int v_hd_mode; flat out int v_persp; flat out int v_cp;\n" KV_GLSL_TRANSFORM
    "void main() {\n"
    "  float a = a_col.a, sz = 0.0, cp = 0.0;\n"
    "  if (a < 0.0) { float pz = -a; cp = pz >= 65536.0 ? 1.0 : 0.0; sz = pz - cp * 65536.0; }\n"
    "  else if (a > 1.5) { uint bits = floatBitsToUint(a); cp = float((bits >> 1) & 1u);\n"
    "                      sz = uintBitsToFloat(bits & ~7u) - 2.0; }\n"
    "  float w = a_q > 0.0 ? 1.0 / a_q : ((cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0);\n"
    "  gl_Position = vec4(ndc(a_pos) * w, depth_of(sz) * w, w);\n"
    "  v_uv = a_uv; v_uv_p = a_uv; v_col = vec4(a_col.rgb, 1.0); v_col_p = v_col;\n"
    "  v_b3d = sz > 0.5 ? 1.0 : 0.0; v_npos = a_pos;\n"
    "  v_tpage = ivec2(round(a_tpage)); v_clut = ivec2(round(a_clut)); v_depth = int(round(a_depth));\n"
    "  v_raw = int(round(a_raw)); v_limits = ivec4(floor(a_limits + 0.5));\n"
    "  int semi = int(round(a_semi)); v_semi = semi & 7; v_dith = (semi >> 3) & 1;\n"
    "  v_twin = int(round(a_twin)); v_filter = int(round(a_filter)); v_hd_source = a_hd_source;\n"
    "  v_hd_mode = int(round(a_hd_mode)); v_persp = a_q > 0.0 ? 1 : 0; v_cp = int(cp);\n"
    "}\n";

const char* const kBlitVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos; uniform float u_shift;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, "
    "1.0); }\n";

const char* const kBlitHiVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos; uniform float u_shift; uniform float u_xoff; uniform float u_xhalf;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - "
    "1.0, 0.0, 1.0); }\n";

const char* const kBlitFs =
    "#version 330\n"
    "uniform sampler2D u_src; uniform int u_stp_pass; uniform int u_maskset; uniform int u_src_div; uniform ivec2 "
    "u_src_off;\n"
    // A copy whose rows read what it wrote d rows before (d, column step e,
    // width, scale; d = 0 off): each pixel takes the source pixel at the end
    // of its chain, while the chain stays inside the copy. The one-pass twin
    // (uploads only) has no chains: llvmpipe would work out the off branch
    // on every pixel.
    "#ifndef STENCIL_OUT\n"
    "uniform ivec4 u_chain;\n"
    "#endif\n"
    "#if defined(STENCIL_OUT) && defined(GL_ARB_shader_stencil_export)\n"
    "uniform int u_stencil_or;\n"
    "#endif\n"
    "out vec4 frag;\n" KV_GLSL_DIV
    "void main() {\n"
    "  ivec2 q = trunc_div2(ivec2(gl_FragCoord.xy), max(u_src_div, 1)) + u_src_off;\n"
    "#ifndef STENCIL_OUT\n"
    "  if (u_chain.x > 0) {\n"
    "    ivec2 n = trunc_div2(q, max(u_chain.w, 1));\n"
    "    int t = trunc_div(n.y, u_chain.x);\n"
    "    if (u_chain.y > 0) t = min(t, trunc_div(n.x, u_chain.y));\n"
    "    else if (u_chain.y < 0) t = min(t, trunc_div(u_chain.z - 1 - n.x, -u_chain.y));\n"
    "    q -= t * ivec2(u_chain.y, u_chain.x) * u_chain.w;\n"
    "  }\n"
    "#endif\n"
    "  vec4 c = texelFetch(u_src, q, 0);\n"
    "  bool stp = c.a >= 0.5;\n"
    "  if (u_stp_pass == 1 && stp) discard;\n"
    "  if (u_stp_pass == 2 && !stp) discard;\n"
    "  frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "#if defined(STENCIL_OUT) && defined(GL_ARB_shader_stencil_export)\n"
    "  gl_FragStencilRefARB = ((stp || u_maskset != 0) ? 1 : 0) | u_stencil_or;\n"
    "#endif\n"
    "}\n";

// The attribute-less full-screen triangle.
const char* const kFullVs =
    "#version 330\n"
    "void main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";

const char* const kPackFs =
    "#version 330\n"
    "uniform sampler2D u_hr; uniform int u_scale; out uint o_pix;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "  uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3;\n"
    "  o_pix = k.r | (k.g << 5) | (k.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);\n"
    "}\n";

// Dynamic-resolution steps: the 1x snapshot (each block's top-left sample),
// the nearest enlargement back to a new scale, and the exact rescale of a
// rectangle's blocks from the old scale to the new.
const char* const kDynSnapFs =
    "#version 330\n"
    "uniform sampler2D u_hr; uniform int u_s; out vec4 frag;\n"
    "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";

const char* const kDynSeedFs =
    "#version 330\n"
    "uniform sampler2D u_src; uniform int u_s; out vec4 frag;\n"
    "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";

const char* const kDynRescaleFs =
    "#version 330\n"
    "uniform sampler2D u_src; uniform int u_old; uniform int u_new; uniform ivec2 u_off; uniform ivec2 u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  ivec2 d = ivec2(gl_FragCoord.xy) - u_off, b = d / u_new, r = d - b * u_new;\n"
    "  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

const char* const kStencilFs =
    "#version 330\n"
    "uniform sampler2D u_src; uniform ivec2 u_off; out vec4 frag;\n"
    "void main() {\n"
    "  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;\n"
    "  frag = vec4(0.0);\n"
    "}\n";

const char* const kPresentVs =
    "#version 330\n"
    "uniform vec4 u_uv_rect; uniform vec4 u_uv_map;\n"
    // A program of one mode: w is 1 at every corner, so the coordinate needs
    // no perspective divide, and the clamp rectangle comes ordered from the
    // corners (llvmpipe reads a uniform lane by lane on every pixel).
    "#ifdef PRESENT_FLAT\n"
    "noperspective out vec2 v_uv; flat out vec4 v_clamp;\n"
    "#else\n"
    "out vec2 v_uv;\n"
    "#endif\n"
    "void main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  vec4 m = u_uv_map.x != u_uv_map.z ? u_uv_map : u_uv_rect;\n"
    "  v_uv = vec2(m.x + (m.z - m.x) * p.x, m.w + (m.y - m.w) * p.y);\n"
    "#ifdef PRESENT_FLAT\n"
    "  v_clamp = vec4(min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));\n"
    "#endif\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";

const char* const kPresentFs =
    "#version 330\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_tex; uniform vec4 u_uv_rect; uniform vec2 u_tex_size; uniform float u_sharp_scale;\n"
    "uniform int u_sharp; uniform float u_gamma; uniform int u_chroma; uniform int u_scanline;\n"
    "uniform float u_scanline_strength; uniform float u_scanline_lines; uniform float u_scanline_scale;\n"
    "uniform int u_vram15; uniform float u_dim;\n"
    "#ifdef PRESENT_FLAT\n"
    "noperspective in vec2 v_uv; flat in vec4 v_clamp;\n"
    "vec2 lo() { return v_clamp.xy; }\n"
    "vec2 hi() { return v_clamp.zw; }\n"
    "#else\n"
    "in vec2 v_uv;\n"
    "vec2 lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }\n"
    "vec2 hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }\n"
    "#endif\n"
    "vec4 rd(vec2 uv) { return texture(u_tex, clamp(uv, lo(), hi())); }\n"
    "vec4 bicubic(vec2 uv) {\n"
    "  vec2 p = uv * u_tex_size - 0.5, f = fract(p), c = floor(p) + 0.5;\n"
    "  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f)), w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f)), w3 = f * f * (-0.5 + 0.5 * f);\n"
    "  vec2 w12 = w1 + w2, t0 = (c - 1.0) / u_tex_size, t3 = (c + 2.0) / u_tex_size;\n"
    "  vec2 t12 = (c + w2 / w12) / u_tex_size;\n"
    "  vec4 r = vec4(0.0);\n"
    "  r += rd(vec2(t0.x, t0.y)) * w0.x * w0.y + rd(vec2(t12.x, t0.y)) * w12.x * w0.y + rd(vec2(t3.x, t0.y)) * "
    "w3.x * w0.y;\n"
    "  r += rd(vec2(t0.x, t12.y)) * w0.x * w12.y + rd(vec2(t12.x, t12.y)) * w12.x * w12.y + rd(vec2(t3.x, t12.y)) "
    "* w3.x * w12.y;\n"
    "  r += rd(vec2(t0.x, t3.y)) * w0.x * w3.y + rd(vec2(t12.x, t3.y)) * w12.x * w3.y + rd(vec2(t3.x, t3.y)) * "
    "w3.x * w3.y;\n"
    "  return r;\n"
    "}\n"
    "vec4 area(vec2 uv) {\n"
    "  float fp = 1.0 / max(u_sharp_scale, 0.0001); int n = int(clamp(ceil(fp / 2.0), 1.0, 8.0));\n"
    "  vec2 step = fp / u_tex_size / float(n); vec2 o = uv - step * (float(n) - 1.0) * 0.5;\n"
    "  vec4 acc = vec4(0.0);\n"
    // Bounded by n itself: llvmpipe would read all 64 texels under a mask.
    "  for (int j = 0; j < n; ++j) for (int i = 0; i < n; ++i) acc += rd(o + step * vec2(i, j));\n"
    "  return acc / float(n * n);\n"
    "}\n"
    "vec4 sharp(vec2 uv) {\n"
    "  float s = max(u_sharp_scale, 1.0); vec2 t = uv * u_tex_size, b = floor(t), f = t - b;\n"
    "  float band = 0.5 * (1.0 - 1.0 / s);\n"
    "  vec2 g = clamp((f - band) / max(1.0 - 2.0 * band, 0.0001), 0.0, 1.0);\n"
    "  return rd((b + g) / u_tex_size);\n"
    "}\n"
    "vec3 chroma(vec2 uv, vec3 own) {\n"
    "  vec2 d = 1.0 / u_tex_size; float cb = 0.0, cr = 0.0;\n"
    "  for (int j = -1; j <= 1; ++j) for (int i = -1; i <= 1; ++i) {\n"
    "    vec3 c = rd(uv + vec2(i, j) * d).rgb; float w = float((2 - abs(i)) * (2 - abs(j)));\n"
    "    float y = dot(c, vec3(0.299, 0.587, 0.114));\n"
    "    cb += (c.b - y) * 0.564 * w; cr += (c.r - y) * 0.713 * w;\n"
    "  }\n"
    "  cb /= 16.0; cr /= 16.0; float y = dot(own, vec3(0.299, 0.587, 0.114));\n"
    "  return clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);\n"
    "}\n"
    // The general program decides every step by its uniforms; a program
    // of one mode has them defined as constants.
    "#ifndef PRESENT_SHARP\n"
    "#define CHROMA_ON (u_chroma != 0)\n"
    "#define VRAM15 u_vram15\n"
    "#define SCANLINE_ON (u_scanline != 0)\n"
    "#define GAMMA_ON (u_gamma > 0.0 && u_gamma != 1.0)\n"
    "#define DIM_ON (u_dim > 0.0)\n"
    "#endif\n"
    "void main() {\n"
    "#ifndef PRESENT_SHARP\n"
    "  vec4 c = u_sharp == 2 ? bicubic(v_uv) : u_sharp == 3 ? area(v_uv) : u_sharp == 1 ? sharp(v_uv) : "
    "texture(u_tex, v_uv);\n"
    "#elif PRESENT_SHARP == 2\n"
    "  vec4 c = bicubic(v_uv);\n"
    "#elif PRESENT_SHARP == 3 && defined(AREA_ONE_TAP)\n"
    "  vec4 c = rd(v_uv);\n"
    "#elif PRESENT_SHARP == 3\n"
    "  vec4 c = area(v_uv);\n"
    "#elif PRESENT_SHARP == 1\n"
    "  vec4 c = sharp(v_uv);\n"
    "#else\n"
    "  vec4 c = texture(u_tex, v_uv);\n"
    "#endif\n"
    "  if (CHROMA_ON) c.rgb = chroma(v_uv, c.rgb);\n"
    // VRAM texels keep a 5-bit value in the top bits; the display widens it
    // as (v << 3) | (v >> 2), which is v8 * 33 / 32 rounded down.
    "  if (VRAM15 == 1) { vec3 k = floor(floor(c.rgb * 255.0 + 0.5) / 8.0); c.rgb = (k * 8.0 + floor(k / 4.0)) / "
    "255.0; }\n"
    "  else if (VRAM15 == 2) c.rgb = min(c.rgb * 1.03125, 1.0);\n"
    "  if (SCANLINE_ON) {\n"
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"
    "    if (gate > 0.0) c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * "
    "u_scanline_lines)));\n"
    "  }\n"
    "  if (GAMMA_ON) c.rgb = pow(max(c.rgb, 0.0), vec3(1.0 / u_gamma));\n"
    "  if (DIM_ON) c.rgb *= 1.0 - u_dim;\n"
    "  frag = c;\n"
    "}\n";

GLint loc(GLuint prog, const char* name) { return prog ? g_glp.p_glGetUniformLocation(prog, name) : -1; }

// Sets an int uniform of `prog`; the caller restores the current program.
void set_int(GLuint prog, GLint location, int value) {
    if (!prog || location < 0) return;
    g_glp.p_glUseProgram(prog);
    g_glp.p_glUniform1i(location, value);
}

struct CurrentProgram {
    GLint saved = 0;
    CurrentProgram() { g_glp.p_glGetIntegerv(GL_CURRENT_PROGRAM, &saved); }
    ~CurrentProgram() { g_glp.p_glUseProgram(GLuint(saved)); }
};

void present_locations(GLuint p) {
    g_glu.present_tex = loc(p, "u_tex");
    g_glu.present_uv_rect = loc(p, "u_uv_rect");
    g_glu.present_tex_size = loc(p, "u_tex_size");
    g_glu.present_sharp_scale = loc(p, "u_sharp_scale");
    g_glu.present_sharp = loc(p, "u_sharp");
    g_glu.present_gamma = loc(p, "u_gamma");
    g_glu.present_chroma = loc(p, "u_chroma");
    g_glu.present_scanline = loc(p, "u_scanline");
    g_glu.present_scan_strength = loc(p, "u_scanline_strength");
    g_glu.present_scan_lines = loc(p, "u_scanline_lines");
    g_glu.present_scan_scale = loc(p, "u_scanline_scale");
    g_glu.present_vram15 = loc(p, "u_vram15");
    g_glu.present_uv_map = loc(p, "u_uv_map");
    g_glu.present_dim = loc(p, "u_dim");
}

}  // namespace

int gl_present_program_build() {
    g_gl.present_prog = g_gl.present_general_prog = build_program_ex(kPresentVs, kPresentFs, 0);
    if (!g_gl.present_prog) return 0;
    present_locations(g_gl.present_prog);
    return 1;
}

// llvmpipe runs both sides of an `if` on a uniform, so the general program
// pays every mode's texture reads, power and sine on each pixel: each
// combination gets a program of its own, built when first drawn (the
// general one stands in for one that does not build).
void gl_present_program_select(const GlPresentMode& m) {
    const int sharp = m.sharp >= 0 && m.sharp <= 3 ? m.sharp : 0,
              vram15 = m.vram15 >= 0 && m.vram15 <= 2 ? m.vram15 : 0;
    const int one_tap = sharp == 3 && m.one_tap ? 1 : 0;
    const int v = sharp + (m.chroma ? 4 : 0) + (m.scanline ? 8 : 0) + (m.gamma ? 16 : 0) + 32 * vram15 + 96 * one_tap +
                  (m.dim ? 192 : 0);
    GLuint& p = g_gl.present_variant_progs[v];
    uint8_t& tried = g_gl.present_variant_tried[v];
    if (!p && !tried) {
        auto on = [](int k) { return k ? "true" : "false"; };
        // Only the programs that clamp take the flat rectangle: a plain
        // read stays as llvmpipe's linear rasteriser recognises it.
        const std::string flat = sharp || m.chroma ? "#define PRESENT_FLAT 1\n" : "";
        const std::string fs = "#version 330\n" + flat + "#define PRESENT_SHARP " + char('0' + sharp) +
                               "\n#define CHROMA_ON " + on(m.chroma) + "\n#define VRAM15 " + char('0' + vram15) +
                               "\n#define SCANLINE_ON " + on(m.scanline) + "\n#define GAMMA_ON " + on(m.gamma) +
                               "\n#define DIM_ON " + on(m.dim) + "\n" + (one_tap ? "#define AREA_ONE_TAP 1\n" : "") +
                               (kPresentFs + std::strlen("#version 330\n"));
        const std::string vs = "#version 330\n" + flat + (kPresentVs + std::strlen("#version 330\n"));
        p = build_program_ex(vs.c_str(), fs.c_str(), 0);
        tried = 1;
    }
    const GLuint want = p ? p : g_gl.present_general_prog;
    if (want == g_gl.present_prog) return;
    g_gl.present_prog = want;
    present_locations(want);
}

// The copy program's one-pass twin, which writes the stencil (the mask
// bit) from the fragment stage; 0 where the GL cannot.
GLuint build_blit_one_pass() {
    // Appended in place: built with operator+, GCC 12 reports a false
    // out-of-bounds copy when this file compiles in a batch with others.
    std::string fs = "#version 330\n#extension GL_ARB_shader_stencil_export : enable\n#define STENCIL_OUT 1\n";
    fs += kBlitFs + std::strlen("#version 330\n");
    const GLuint p = build_program_ex(kBlitVs, fs.c_str(), 0);
    return p && g_glp.p_glGetUniformLocation(p, "u_stencil_or") >= 0 ? p : 0;
}

// A twin of the geometry program with `defines` (without the line walk,
// without dithering), or 0 where a uniform of it would not sit where the
// main one has it: the draw code sets them by the main program's locations
// on whichever is bound.
GLuint build_geo_twin(const char* defines) {
    const GLuint main = g_gl.geo_prog;
    if (!main) return 0;
    const std::string fs = std::string("#version 330\n") + defines + (kGeoFs + std::strlen("#version 330\n"));
    const GLuint p = build_program_ex(kGeoVs, fs.c_str(), 0);
    if (!p) return 0;
    for (const char* name : {"u_shift", "u_xoff", "u_xhalf", "u_xscale", "u_xcenter", "u_zbias", "u_bcls", "u_badd",
                             "u_dither", "u_accurate"})
        if (g_glp.p_glGetUniformLocation(p, name) != g_glp.p_glGetUniformLocation(main, name)) {
            if (g_glp.p_glDeleteProgram) g_glp.p_glDeleteProgram(p);
            return 0;
        }
    return p;
}

GLuint gl_tex_vertex_program(const char* fragment_source) { return build_program_ex(kTexVs, fragment_source, 0); }

int gl_programs_build() {
    g_gl.blit_one_prog = build_blit_one_pass();
    const int ok = (g_gl.geo_prog = build_program_ex(kGeoVs, kGeoFs, 0)) && gl_textured_precise_build_programs() &&
                   (g_gl.blit_prog = build_program_ex(kBlitVs, kBlitFs, 0)) &&
                   (g_gl.blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0)) &&
                   (g_gl.pack_prog = build_program_ex(kFullVs, kPackFs, 0)) &&
                   (g_gl.stencil_prog = build_program_ex(kFullVs, kStencilFs, 0)) && gl_textured_build_programs();
    g_gl.geo_line_free_prog = ok ? build_geo_twin("#define NO_LINES 1\n") : 0;
    g_gl.geo_undithered_prog = ok ? build_geo_twin("#define NO_DITHER 1\n") : 0;
    g_gl.geo_line_free_undithered_prog = ok ? build_geo_twin("#define NO_LINES 1\n#define NO_DITHER 1\n") : 0;
    return ok;
}

void gl_programs_lookup_uniforms() {
    const GLuint g = g_gl.geo_prog, t = g_gl.tex_prog, b = g_gl.blit_prog, h = g_gl.blit_hi_prog;
    const int present = g_glu.present_tex, present_uv = g_glu.present_uv_rect;
    GlUniforms u = g_glu;  // the present locations are already kept
    u.geo_shift = loc(g, "u_shift"), u.geo_xoff = loc(g, "u_xoff"), u.geo_xhalf = loc(g, "u_xhalf");
    u.geo_xscale = loc(g, "u_xscale"), u.geo_xcenter = loc(g, "u_xcenter"), u.geo_zbias = loc(g, "u_zbias");
    u.geo_bcls = loc(g, "u_bcls"), u.geo_badd = loc(g, "u_badd");
    u.tex_shift = loc(t, "u_shift"), u.tex_xoff = loc(t, "u_xoff"), u.tex_xhalf = loc(t, "u_xhalf");
    u.tex_xscale = loc(t, "u_xscale"), u.tex_xcenter = loc(t, "u_xcenter");
    u.vram = loc(t, "u_vram");
    u.blit_src = loc(b, "u_src"), u.blit_pass = loc(b, "u_stp_pass"), u.blit_maskset = loc(b, "u_maskset");
    u.blit_src_div = loc(b, "u_src_div"), u.blit_src_off = loc(b, "u_src_off"), u.blit_chain = loc(b, "u_chain");
    u.bh_src = loc(h, "u_src"), u.bh_pass = loc(h, "u_stp_pass"), u.bh_maskset = loc(h, "u_maskset");
    u.bh_src_div = loc(h, "u_src_div"), u.bh_src_off = loc(h, "u_src_off"), u.bh_shift = loc(h, "u_shift");
    u.bh_xoff = loc(h, "u_xoff"), u.bh_xhalf = loc(h, "u_xhalf");
    if (const GLuint b1 = g_gl.blit_one_prog) {
        u.b1_src = loc(b1, "u_src"), u.b1_maskset = loc(b1, "u_maskset"), u.b1_src_div = loc(b1, "u_src_div");
        u.b1_src_off = loc(b1, "u_src_off"), u.b1_pass = loc(b1, "u_stp_pass");
        u.b1_stencil_or = loc(b1, "u_stencil_or");
    }
    u.pack_hr = loc(g_gl.pack_prog, "u_hr"), u.pack_scale = loc(g_gl.pack_prog, "u_scale");
    u.stencil_src = loc(g_gl.stencil_prog, "u_src"), u.stencil_off = loc(g_gl.stencil_prog, "u_off");
    u.geo_dither = u.geo_accurate = u.tex_dither = u.tex_accurate = u.aniso = -1;  // looked up on first use
    u.present_tex = present;
    u.present_uv_rect = present_uv;
    g_glu = u;
    lod_apply_uniforms();
    accurate_apply_uniforms();
    dither_apply_uniforms();
    if (gl_sampler_units_once()) {
        g_glp.p_glUseProgram(t);
        if (u.vram >= 0) g_glp.p_glUniform1i(u.vram, 0);
    }
    for (GLuint p : {g, g_gl.geo_line_free_prog, g_gl.geo_undithered_prog, g_gl.geo_line_free_undithered_prog, t}) {
        if (!p) continue;
        g_glp.p_glUseProgram(p);
        const bool geo = p != t;
        if (const GLint spans = geo ? loc(p, "u_spans") : -1; spans >= 0) g_glp.p_glUniform1i(spans, kGeoSpanUnit);
        const GLint xs = geo ? u.geo_xscale : u.tex_xscale, xc = geo ? u.geo_xcenter : u.tex_xcenter;
        const GLint sh = geo ? u.geo_shift : u.tex_shift, xo = geo ? u.geo_xoff : u.tex_xoff;
        const GLint xh = geo ? u.geo_xhalf : u.tex_xhalf;
        if (xs >= 0) g_glp.p_glUniform1f(xs, 1.0f);
        if (xc >= 0) g_glp.p_glUniform1f(xc, 0.0f);
        if (sh >= 0) g_glp.p_glUniform1f(sh, g_gl.shift_hr);
        if (xo >= 0) g_glp.p_glUniform1f(xo, 0.0f);
        if (xh >= 0) g_glp.p_glUniform1f(xh, 512.0f);
    }
    g_glp.p_glUseProgram(b);
    if (const GLint sh = loc(b, "u_shift"); sh >= 0) g_glp.p_glUniform1f(sh, g_gl.shift_hr);
    g_glp.p_glUseProgram(0);
}

void lod_apply_uniforms() {
    if (!g_gl.tex_prog) return;
    CurrentProgram keep;
    if (g_glu.aniso < 0) g_glu.aniso = loc(g_gl.tex_prog, "u_aniso");
    set_int(g_gl.tex_prog, g_glu.aniso, g_gl_settings.tex_aniso);
}

void accurate_apply_uniforms() {
    if (!g_gl.tex_prog) return;
    CurrentProgram keep;
    if (g_glu.tex_accurate < 0) g_glu.tex_accurate = loc(g_gl.tex_prog, "u_accurate");
    if (g_glu.geo_accurate < 0) g_glu.geo_accurate = loc(g_gl.geo_prog, "u_accurate");
    set_int(g_gl.tex_prog, g_glu.tex_accurate, g_gl_settings.accurate_blend);
    set_int(g_gl.geo_prog, g_glu.geo_accurate, g_gl_settings.accurate_blend);
    for (GLuint p : {g_gl.geo_line_free_prog, g_gl.geo_undithered_prog, g_gl.geo_line_free_undithered_prog})
        set_int(p, g_glu.geo_accurate, g_gl_settings.accurate_blend);
}

void dither_apply_uniforms() {
    if (!g_gl.tex_prog || !g_gl.geo_prog) return;
    CurrentProgram keep;
    if (g_glu.tex_dither < 0) g_glu.tex_dither = loc(g_gl.tex_prog, "u_dither");
    if (g_glu.geo_dither < 0) g_glu.geo_dither = loc(g_gl.geo_prog, "u_dither");
    set_int(g_gl.tex_prog, g_glu.tex_dither, g_gl_settings.dither_mode);
    set_int(g_gl.geo_prog, g_glu.geo_dither, g_gl_settings.dither_mode);
    for (GLuint p : {g_gl.geo_line_free_prog, g_gl.geo_undithered_prog, g_gl.geo_line_free_undithered_prog})
        set_int(p, g_glu.geo_dither, g_gl_settings.dither_mode);
}

// ---- Settings -------------------------------------------------------------------
// No batches are drawn on the GPU yet, so a change has nothing pending to
// flush before the uniforms take the new value.
void gl_renderer_set_texture_lod(int on, int anisotropy) {
    GL_RTH_HOLD("texture_lod");
    g_gl_settings.tex_aniso = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
    g_gl_settings.tex_lod = on != 0;
    if (g_gl.ctx) lod_apply_uniforms();
}
int gl_renderer_texture_lod() { return g_gl_settings.tex_lod; }
int gl_renderer_anisotropy() { return g_gl_settings.tex_aniso; }

int gl_renderer_set_accurate_blending(int on) {
    GL_RTH_HOLD("accurate_blending");
    if (g_gl.ctx) gl_flat_flush(SITE_ACCURATE);
    g_gl_settings.accurate_blend = on != 0;
    if (g_gl.ctx) accurate_apply_uniforms();
    return g_gl_settings.accurate_blend;
}
int gl_renderer_accurate_blending() { return g_gl_settings.accurate_blend; }

void gl_renderer_set_dithering(int mode) {
    GL_RTH_HOLD("dithering");
    const int m = mode == 1 || mode == 2 ? mode : 0;
    if (m == g_gl_settings.dither_mode) return;
    if (g_gl.ctx) gl_flat_flush(SITE_DITHER);
    g_gl_settings.dither_mode = m;
    if (g_gl.ctx) dither_apply_uniforms();
}
int gl_renderer_dithering() { return g_gl_settings.dither_mode; }

void gl_renderer_set_texture_window_batching(int on) { g_gl_settings.texture_window_batching = on != 0; }
int gl_renderer_texture_window_batching() { return g_gl_settings.texture_window_batching; }

int gl_dyn_programs_build() {
    auto loc = [](GLuint p, const char* name) { return g_glp.p_glGetUniformLocation(p, name); };
    if (!g_gl.dyn_tl_prog) {
        if (!(g_gl.dyn_tl_prog = build_program_ex(kFullVs, kDynSnapFs, 0))) return 0;
        g_gl.dyn_tl_uHr = loc(g_gl.dyn_tl_prog, "u_hr"), g_gl.dyn_tl_uS = loc(g_gl.dyn_tl_prog, "u_s");
    }
    if (!g_gl.dyn_seed_prog) {
        if (!(g_gl.dyn_seed_prog = build_program_ex(kFullVs, kDynSeedFs, 0))) return 0;
        g_gl.dyn_seed_uSrc = loc(g_gl.dyn_seed_prog, "u_src"), g_gl.dyn_seed_uS = loc(g_gl.dyn_seed_prog, "u_s");
    }
    if (!g_gl.dyn_rs_prog) {
        if (!(g_gl.dyn_rs_prog = build_program_ex(kFullVs, kDynRescaleFs, 0))) return 0;
        const GLuint p = g_gl.dyn_rs_prog;
        g_gl.dyn_rs_uSrc = loc(p, "u_src"), g_gl.dyn_rs_uOld = loc(p, "u_old"), g_gl.dyn_rs_uNew = loc(p, "u_new");
        g_gl.dyn_rs_uOff = loc(p, "u_off"), g_gl.dyn_rs_uSrcOff = loc(p, "u_src_off");
    }
    return 1;
}

#undef KV_GLSL_TRANSFORM
#undef KV_GLSL_DITHER
#undef KV_GLSL_DIV
#undef KV_GLSL_SHAPES
