// A primitive's record (row gl_VertexID / 6 of u_rec, sixteen ivec4): 0 (kind: 0
// sprite, 1 scaled sprite, 2 flat triangle, 3 shaded triangle; depth; raw;
// a precise 3D triangle);
// 1 (x, y, u, v) of a sprite; 2 (w, h, u1 - u0, v1 - v0) of a scaled one; a
// triangle's positions in 3 (x0, y0, x1, y1) and 4.xy, texture coordinates
// in 4.zw and 5 (u1, v1, u2, v2), 5-bit colours in 6-8; 9 (page x, page y,
// palette x, palette y); 10 the modulation (r, g, b: a sprite's 8-bit colour, a triangle's in 1/16); 11 the texture
// window (u and, u or, v and, v or); 12 a triangle's perspective weights (as
// float bits) and whether it has them; 13 the texel bounds a filter keeps
// to (u min, v min, u max, v max); 14 a texture replacement's placement
// (origin u, v and the texels it spans; no span: none), read from u_hd;
// 15 a depth-tested triangle's three depths (float bits) and 1, else 0.
// 10.w the draw's filter code (0 nearest, 1 bilinear, 2 stable bilinear, 3
// edge-directed, plus 16 for level of detail; its batch's variant draws it). u_mode (pass: 1 texels without the bit,
// 2 with it; blend mode + 1 or 0; set-mask; 2 for the bloom class's mark
// pass, which keeps 3D primitives and, with pass 2, bit-15 texels); u_dest the destination copy,
// u_dest_off its origin. A DEST_FETCH twin reads the target's own pixel
// instead (framebuffer fetch): no copy, and no wait for the draws queued
// before it. Primitives of a batch never overlap, so both read the same.
// u_xoff moves the quads right (a wide surface's columns; 0 on the VRAM
// target) over a target u_xhalf * 2 columns wide.
//
// A triangle rebuilds the rasteriser's walk for its target pixel (on the
// corners times the scale; at 1x the native pixel's walk): its
// 32.32 span ends, the float edge and span interpolation of u, v and the
// colours, truncated. Every product goes through keep() before it is
// added, so no compiler fuses the two into one rounding the rasteriser
// does not make (u_nofuse is 0).
//
// A filtered draw is drawn per output pixel, as the rasteriser draws its
// scaled surface: the walk runs on the corners times the scale, and the
// texel position is that pixel's own (plus u_fa, the rasteriser's filter
// offset for the scale); at 1x this is the rasteriser's filtered draw.
//
// The program is built in variants: FILTERS 0 draws nearest texels of the
// raw copy only; FILTERS 1 draws per output pixel with one filter
// (FILTER_MODE), level of detail or not (FILTER_LOD), or a replacement
// (FILTER_HD). A batch holds draws of one variant: the software GL runs
// every branch of a program for all its pixels, so code a draw does not
// use would still cost it.
flat in ivec4 v_rec[16];
flat in ivec4 v_srt[6];
uniform usampler2D u_vram; uniform int u_nofuse;
uniform ivec4 u_mode;
uniform int u_scale; uniform int u_accurate;
#if !DEST_FETCH
uniform sampler2D u_dest; uniform ivec2 u_dest_off;
#endif
uniform float u_zbias;
#if FILTERS
uniform float u_fa; uniform sampler2D u_hd; uniform int u_aniso;
#endif
uniform float u_xoff; uniform float u_xhalf; uniform float u_xscale; uniform float u_xcenter;
#if STENCIL_OUT && defined(GL_ARB_shader_stencil_export)
uniform int u_stencil_or;
#endif
#if DEST_FETCH
inout vec4 frag;
#else
out vec4 frag;
#endif
ivec2 P[3], UV[3]; ivec3 C[3];
ivec4 rec(int i) { return v_rec[i]; }
uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
uniform usampler2D u_pal;
uint pal_at(int x, int y) { return y == 512 ? texelFetch(u_pal, ivec2(x & 1023, 0), 0).r : word_at(x, y); }
vec4 keep(vec4 x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }
vec3 keep(vec3 x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }
float keep(float x) { return uintBitsToFloat(floatBitsToUint(x) ^ uint(u_nofuse)); }
int f2i(float f) { return f > -2147483904.0 && f < 2147483648.0 ? int(f) : 0; }
vec3 PQ[3]; float QAT = 0.0;
// Quotients from a float estimate set right with integer products, so
// they are exact: a software GL has no vector integer division and would
// divide lane by lane. d > 0.
int ceil_div(int n, int d) {
  int q = int(ceil(float(n) / float(d)));
  q -= (q - 1) * d >= n ? 1 : 0;
  q += q * d < n ? 1 : 0;
  return q;
}
int floor_div(int n, int d) {
  int q = int(floor(float(n) / float(d)));
  q -= q * d > n ? 1 : 0;
  q += (q + 1) * d <= n ? 1 : 0;
  return q;
}
int div0(int n, int d) { int q = floor_div(abs(n), d); return n < 0 ? -q : q; }
#if PAGE_DEPTH == 0
#define PAL_FLAT
flat in ivec4 v_pal[2];
uint pal_entry(uint i) {
  ivec4 a = (i & 8u) != 0u ? v_pal[1] : v_pal[0];
  ivec2 b = (i & 4u) != 0u ? a.zw : a.xy;
  uint c = uint((i & 2u) != 0u ? b.y : b.x);
  return (c >> ((i & 1u) * 16u)) & 0xFFFFu;
}
#endif
// A corner as the walk sorts it: j of the vertex stage's sorted rows.
// The weighted coordinates are worked per corner as for PQ, so the same.
struct Corner { ivec2 p; ivec2 n; vec4 at; int bz; vec3 pq; };
Corner corner(int j, int k) {
  ivec4 g = v_srt[2 * j], c = v_srt[2 * j + 1];
  float q = intBitsToFloat(c.w);
  return Corner(g.xy * k, g.xy, vec4(vec2(g.zw), vec2(c.xy)), c.z, vec3(q, keep(float(g.z) * q), keep(float(g.w) * q)));
}
// The edge's column at row y, worked from the corners' native steps,
// whose product stays in range at any scale (the scaled product
// overflows on a wide triangle at a high one).
int edge_col(Corner a, Corner b, int y, int k) {
  int dy = b.n.y - a.n.y, n = (b.n.x - a.n.x) * (y - a.p.y);
  return a.p.x + (dy > 0 ? ceil_div(n, dy) : n * k);
}
float edge_t(Corner a, Corner b, int y) { return float(y - a.p.y) / float(b.p.y - a.p.y); }
bool tri_walk(ivec2 p, int k, out vec2 uv, out ivec3 m) {
  uv = vec2(0.0); m = ivec3(16);
  ivec4 ta = rec(3), tb = rec(4), tu = rec(5);
  P = ivec2[3](ta.xy * k, ta.zw * k, tb.xy * k); UV = ivec2[3](tb.zw, tu.xy, tu.zw);
  C = ivec3[3](rec(6).xyz, rec(7).xyz, rec(8).xyz);
  ivec4 pr = rec(12);
  vec3 q = intBitsToFloat(pr.xyz);
  vec3 qu = keep(vec3(UV[0].x, UV[1].x, UV[2].x) * q), qv = keep(vec3(UV[0].y, UV[1].y, UV[2].y) * q);
  for (int i = 0; i < 3; ++i) PQ[i] = vec3(q[i], qu[i], qv[i]);
  Corner a = corner(0, k), b = corner(1, k), c = corner(2, k);
  int y = p.y;
  if (y < a.p.y || y >= c.p.y) return false;
  bool upper = y < b.p.y;
  Corner s0 = upper ? a : b, s1 = upper ? b : c;
  int cl = edge_col(a, c, y, k), cs = edge_col(s0, s1, y, k);
  if (cl == cs) return false;
  int xl = min(cl, cs), xr = max(cl, cs);
  if (p.x < xl || p.x >= xr) return false;
  float tl = edge_t(a, c, y), ts = edge_t(s0, s1, y);
  vec4 el = keep((c.at - a.at) * tl) + a.at;
  vec4 es = keep((s1.at - s0.at) * ts) + s0.at;
  float bl = keep(float(c.bz - a.bz) * tl) + float(a.bz);
  float bs = keep(float(s1.bz - s0.bz) * ts) + float(s0.bz);
  vec4 l = cl < cs ? el : es, r = cl < cs ? es : el;
  float lb = cl < cs ? bl : bs, rb = cl < cs ? bs : bl;
  float s = float(p.x - xl) / float(max(xr - xl, 1));
  vec4 f = keep(s * (r - l)) + l;
#if PERSP
  if (pr.w != 0) {
    vec3 ga = keep((c.pq - a.pq) * tl) + a.pq, gs = keep((s1.pq - s0.pq) * ts) + s0.pq;
    vec3 L = cl < cs ? ga : gs, R = cl < cs ? gs : ga;
    vec3 g = keep(s * (R - L)) + L;
    if (g.x > 1e-12) f.xy = vec2(g.y / g.x, g.z / g.x);
    QAT = g.x;
  }
#endif
  uv = f.xy;
  m = clamp(ivec3(int(f.z), int(f.w), int(keep(s * (rb - lb)) + lb)), 0, 31);
  return true;
}
