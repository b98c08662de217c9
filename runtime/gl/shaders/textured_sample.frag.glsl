// The sampling both textured programs share: the page and palette fetch
// (PAGE: page x, y, palette x, y; WIN: u and, u or, v and, v or; LIM: the
// texel bounds; DEPTH), and with FILTERS the filters and level of detail.
// The including program gives word_at, pal_at (a palette entry: row 512
// is the CLUT cache's copy), f2i, rec(14) (a replacement's
// placement), P and u_scale (for grad), u_hd and u_aniso; with PAL_FLAT
// defined, pal_entry (the palette at hand).
ivec4 PAGE, WIN, LIM; int DEPTH;
uint fetch(int tu, int tv) {
  tu = (tu & WIN.x) | WIN.y; tv = (tv & WIN.z) | WIN.w;
  // One word of the page, then its palette entry unless 15-bit: two
  // fetches for every depth (a software GL runs each depth's branch).
  int sh = 2 - DEPTH, bits = 16 >> sh;
  uint w = word_at(PAGE.x + (tu >> sh), PAGE.y + tv);
  uint i = (w >> uint((tu & ((1 << sh) - 1)) * bits)) & uint((1 << bits) - 1);
#ifdef PAL_FLAT
  uint e = pal_entry(i);
#else
  uint e = pal_at(PAGE.z + int(i), PAGE.w);
#endif
  return DEPTH == 2 ? w : e;
}
ivec3 rgb5(uint t) { return ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u)); }
#if FILTERS
bool windowed() { return WIN.x != 255 || WIN.z != 255; }
// A neighbour kept to the bounds offset to the base texel's page.
int page_clamp(int c, int p, int lo, int hi) { return (c < p + lo ? p + lo : min(c, p + hi)) & 255; }
// The rasteriser's bilinear read: the base texel decides cutout and the
// semi-transparency bit; transparent neighbours weigh nothing.
uint bilinear(vec2 f) {
  int u0 = f2i(floor(f.x)), v0 = f2i(floor(f.y));
  int fu = f2i((f.x - float(u0)) * 256.0), fv = f2i((f.y - float(v0)) * 256.0);
  if (fu < 0 || fu > 255) fu = 0;
  if (fv < 0 || fv > 255) fv = 0;
  int un = fu >= 128 ? u0 + 1 : u0 - 1, wu = min(fu >= 128 ? fu - 128 : 128 - fu, 128);
  int vn = fv >= 128 ? v0 + 1 : v0 - 1, wv = min(fv >= 128 ? fv - 128 : 128 - fv, 128);
  int bu, bv, nu, nv;
  if (windowed()) { bu = u0 & 255; nu = un & 255; bv = v0 & 255; nv = vn & 255; }
  else {
    int pu = u0 & ~255, pv = v0 & ~255;
    bu = page_clamp(u0, pu, LIM.x, LIM.z); nu = page_clamp(un, pu, LIM.x, LIM.z);
    bv = page_clamp(v0, pv, LIM.y, LIM.w); nv = page_clamp(vn, pv, LIM.y, LIM.w);
  }
  uint t00 = fetch(bu, bv);
  if (t00 == 0u) return 0u;
  uint t10 = fetch(nu, bv), t01 = fetch(bu, nv), t11 = fetch(nu, nv);
  int w00 = (256 - wu) * (256 - wv), w10 = t10 != 0u ? wu * (256 - wv) : 0;
  int w01 = t01 != 0u ? (256 - wu) * wv : 0, w11 = t11 != 0u ? wu * wv : 0;
  int S = w00 + w10 + w01 + w11;
  ivec3 c = (w00 * rgb5(t00) + w10 * rgb5(t10) + w01 * rgb5(t01) + w11 * rgb5(t11)) / S;
  int stw = ((t00 & 0x8000u) != 0u ? w00 : 0) + ((t10 & 0x8000u) != 0u ? w10 : 0) +
            ((t01 & 0x8000u) != 0u ? w01 : 0) + ((t11 & 0x8000u) != 0u ? w11 : 0);
  return uint(c.x | (c.y << 5) | (c.z << 10)) | (2 * stw >= S ? 0x8000u : 0u);
}
// The stable reads keep to the bounds themselves (masked with a window).
uint stable_at(int u, int v) {
  if (windowed()) return fetch(u & 255, v & 255);
  return fetch(clamp(u, LIM.x, LIM.z), clamp(v, LIM.y, LIM.w));
}
// Stable bilinear: bilinear samples over the footprint, only texels of
// the base texel's semi-transparency bit taking part.
uint stable_bilinear(vec2 f, vec2 dx, vec2 dy) {
  uint base = stable_at(f2i(floor(f.x)), f2i(floor(f.y)));
  if (base == 0u) return 0u;
  uint bit = base & 0x8000u;
  if (length(dx) > 8.0) dx *= 8.0 / length(dx);
  if (length(dy) > 8.0) dy *= 8.0 / length(dy);
  int nx = clamp(int(ceil(length(dx))), 1, 4), ny = clamp(int(ceil(length(dy))), 1, 4);
  vec3 acc = vec3(0.0); float wsum = 0.0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      vec2 c = f + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5) - 0.5;
      vec2 b = floor(c), w = c - b;
      for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        uint t = stable_at(int(b.x) + o.x, int(b.y) + o.y);
        if (t == 0u || (t & 0x8000u) != bit) continue;
        float wt = (o.x == 1 ? w.x : 1.0 - w.x) * (o.y == 1 ? w.y : 1.0 - w.y);
        acc += wt * vec3(rgb5(t)); wsum += wt;
      }
    }
  if (wsum <= 0.0) return base;
  ivec3 c = clamp(ivec3(floor(acc / wsum + 0.5)), 0, 31);
  return uint(c.x | (c.y << 5) | (c.z << 10)) | bit;
}
// A replacement's texel for the page texel (tu, tv) at fraction fr of
// it: the image spans its texels, opaque from half alpha, black kept
// opaque, the semi-transparency bit the title's own.
uint hd_texel(int tu, int tv, vec2 fr) {
  tu = (tu & WIN.x) | WIN.y; tv = (tv & WIN.z) | WIN.w;
  ivec4 h = rec(14);
  ivec2 size = textureSize(u_hd, 0);
  vec2 t = (vec2(tu - h.x, tv - h.y) + fr) * vec2(size) / vec2(h.zw);
  ivec2 at = clamp(ivec2(floor(t)), ivec2(0), size - 1);
  ivec4 b = ivec4(floor(texelFetch(u_hd, at, 0) * 255.0 + 0.5));
  if (b.a < 128) return 0u;
  uint c = uint((b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10));
  return (c == 0u ? 0x0421u : c) | (fetch(tu, tv) & 0x8000u);
}
float xdist(uint a, uint b) {
  vec3 d = (vec3(rgb5(a)) - vec3(rgb5(b))) / 31.0;
  float Y = dot(d, vec3(0.299, 0.587, 0.114)), U = dot(d, vec3(-0.169, -0.331, 0.5));
  float V = dot(d, vec3(0.5, -0.419, -0.081));
  return 48.0 * abs(Y) + 7.0 * abs(U) + 6.0 * abs(V) + ((a == 0u) != (b == 0u) ? 64.0 : 0.0);
}
// Edge-directed: below 2x magnification the texel itself; above, a
// corner blends toward the neighbour across an edge that runs through it.
uint edge_directed(vec2 f, vec2 dx, vec2 dy) {
  ivec2 e = ivec2(f2i(floor(f.x)), f2i(floor(f.y)));
  uint E = stable_at(e.x, e.y);
  if (E == 0u) return 0u;
  vec2 fp = abs(dx) + abs(dy);
  if (max(fp.x, fp.y) >= 0.5) return E;
  vec2 fr = f - vec2(e);
  ivec2 s = ivec2(fr.x < 0.5 ? -1 : 1, fr.y < 0.5 ? -1 : 1);
  vec2 l = vec2(s.x > 0 ? fr.x : 1.0 - fr.x, s.y > 0 ? fr.y : 1.0 - fr.y);
  uint F = stable_at(e.x + s.x, e.y), H = stable_at(e.x, e.y + s.y);
  if (E == F || E == H) return E;
  uint I = stable_at(e.x + s.x, e.y + s.y), B = stable_at(e.x, e.y - s.y);
  uint C = stable_at(e.x + s.x, e.y - s.y), D = stable_at(e.x - s.x, e.y);
  uint G = stable_at(e.x - s.x, e.y + s.y), F4 = stable_at(e.x + 2 * s.x, e.y);
  uint I4 = stable_at(e.x + 2 * s.x, e.y + s.y), H5 = stable_at(e.x, e.y + 2 * s.y);
  uint I5 = stable_at(e.x + s.x, e.y + 2 * s.y);
  float we = xdist(E, C) + xdist(E, G) + xdist(I, H5) + xdist(I, F4) + 4.0 * xdist(H, F);
  float wi = xdist(H, D) + xdist(H, I5) + xdist(F, I4) + xdist(F, B) + 4.0 * xdist(E, I);
  if (!(we < wi)) return E;
  uint Pt = xdist(E, F) <= xdist(E, H) ? F : H;
  if (Pt == 0u) return E;
  float a = clamp((l.x + l.y - 1.5) / max(fp.x + fp.y, 0.001) + 0.5, 0.0, 1.0);
  ivec3 c = clamp(ivec3(floor(mix(vec3(rgb5(E)), vec3(rgb5(Pt)), a) + 0.5)), 0, 31);
  return uint(c.x | (c.y << 5) | (c.z << 10)) | (E & 0x8000u);
}
// The steps of an attribute given at the three (scaled) corners from one
// output pixel to the next across and down.
vec2 grad(vec3 a) {
  ivec2 p0 = P[0], p1 = P[1], p2 = P[2];
  ivec2 d1 = (p1 - p0) / u_scale, d2 = (p2 - p0) / u_scale;
  float A = float(d1.x * d2.y - d2.x * d1.y) * float(u_scale * u_scale);
  float e1 = a.y - a.x, e2 = a.z - a.x;
  return vec2(e1 * float(p2.y - p0.y) - e2 * float(p1.y - p0.y), e2 * float(p1.x - p0.x) - e1 * float(p2.x - p0.x)) / A;
}
// Level of detail: where a pixel spans more than a texel, taps along
// the longer step (up to u_aniso) each average a box of texels of the
// sampled texel's semi-transparency bit.
uint lod(uint t, vec2 f, vec2 dx, vec2 dy) {
  float lx = length(dx), ly = length(dy);
  bool xm = lx >= ly;
  float major = xm ? lx : ly, minor = max(xm ? ly : lx, 1.0);
  if (major <= 1.0) return t;
  int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
  float box = max(minor, major / float(n));
  int k = clamp(int(ceil(box)), 1, 8);
  while (k > 1 && n * k * k > 64) --k;
  vec2 ma = xm ? dx : dy;
  vec2 ux = lx > 0.0 ? dx / lx : vec2(1.0, 0.0), uy = ly > 0.0 ? dy / ly : vec2(0.0, 1.0);
  uint bit = t & 0x8000u;
  vec3 acc = vec3(0.0); int hits = 0;
  for (int i = 0; i < n; ++i) {
    vec2 c = f + ma * ((float(i) + 0.5) / float(n) - 0.5);
    for (int b = 0; b < k; ++b)
      for (int a = 0; a < k; ++a) {
        vec2 q = c + box * (ux * ((float(a) + 0.5) / float(k) - 0.5) + uy * ((float(b) + 0.5) / float(k) - 0.5));
        uint s = stable_at(f2i(floor(q.x)), f2i(floor(q.y)));
        if (s == 0u || (s & 0x8000u) != bit) continue;
        acc += vec3(rgb5(s)); ++hits;
      }
  }
  if (hits == 0) return t;
  ivec3 c = clamp(ivec3(floor(acc / float(hits) + 0.5)), 0, 31);
  return uint(c.x | (c.y << 5) | (c.z << 10)) | bit;
}
#endif
