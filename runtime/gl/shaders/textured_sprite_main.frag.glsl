// A tested triangle's depth at this output pixel: the depths of its
// corners (the untextured program's mapping, biased nearer by u_zbias)
// interpolated over the screen, as GL interpolates the untextured ones.
float zmap(float sz) {
  float b = u_zbias > 0.0 ? 48.0 : 0.0;
  return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - b, 1.0) + 256.0);
}
float tri_depth() {
  ivec4 zr = rec(15);
  if (zr.w == 0) return gl_FragCoord.z;
  ivec4 ta = rec(3), tb = rec(4);
  vec2 a = vec2(ta.xy), b = vec2(ta.zw), c = vec2(tb.xy);
  vec2 f = gl_FragCoord.xy / float(u_scale) - vec2(u_xoff, 0.0);
  float A = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
  float l1 = ((f.x - a.x) * (c.y - a.y) - (c.x - a.x) * (f.y - a.y)) / A;
  float l2 = ((b.x - a.x) * (f.y - a.y) - (f.x - a.x) * (b.y - a.y)) / A;
  vec3 z = intBitsToFloat(zr.xyz);
  return clamp((1.0 - l1 - l2) * zmap(z.x) + l1 * zmap(z.y) + l2 * zmap(z.z), 0.0, 1.0);
}
void main() {
#if DEPTH_OUT
  gl_FragDepth = tri_depth();
#endif
  // The centre's quotient by the scale is the pixel's (no integer division).
  ivec2 fc = ivec2(gl_FragCoord.xy), wx = ivec2(int(u_xoff), 0);
  ivec2 o = fc - wx * u_scale, n = ivec2(gl_FragCoord.xy / float(u_scale)) - wx;
  // A stretched backdrop on a wide surface: the VRAM column this surface
  // pixel came from (the untextured program's stretch, undone).
  if (u_xscale != 1.0) {
    float x = gl_FragCoord.x / float(u_scale) - u_xoff, s = abs(u_xscale);
    float h = u_xscale < 0.0 ? u_xhalf / s : 0.0, l = u_xcenter - h, r = u_xcenter + h;
    x = x < l ? l + (x - l) / s : x > r ? r + (x - r) / s : x;
    n.x = int(floor(x)); o.x = int(floor(x * float(u_scale)));
  }
  ivec4 r0 = rec(0);
  WIN = rec(11); PAGE = rec(9);
// A twin for one page depth folds the fetch's shifts and selects.
#if PAGE_DEPTH >= 0
  DEPTH = PAGE_DEPTH;
#else
  DEPTH = r0.y;
#endif
  int kind = r0.x;
  ivec4 r10 = rec(10);
  ivec3 m = r10.xyz;
  uint t;
#if FILTERS
  LIM = rec(13);
#endif
#if FILTER_HD
  if (u_scale == 1) {
#endif
#if !FILTERS || FILTER_HD
    int tu, tv;
#if KINDS != 2
    if (kind == 0) {
      // E1's flips (rec(6).w) read texels right to left from u + 1, bottom
      // to top from v.
      ivec4 r = rec(1);
      int fl = rec(6).w;
      ivec2 j = n - r.xy;
      tu = (r.z + ((fl & 1) != 0 ? 1 - j.x : j.x)) & 255; tv = (r.w + ((fl & 2) != 0 ? -j.y : j.y)) & 255;
#if KINDS == 0
    } else if (kind == 1) {
      // A scaled sprite steps its texels by the target's pixel (at 1x the
      // native pixel's).
      ivec4 r = rec(1), z = rec(2);
      ivec2 j = o - r.xy * u_scale;
      tu = (r.z + div0(j.x * z.z, z.x * u_scale)) & 255;
      tv = (r.w + div0(j.y * z.w, z.y * u_scale)) & 255;
#endif
    }
#endif
#if KINDS != 1
#if KINDS == 0
    else
#endif
    {
      // The walk on the corners times the scale: each target pixel is
      // covered and textured as its own (at 1x the rasteriser's walk of the
      // native pixel), so edges and texel borders are the target's.
      vec2 uv; ivec3 sm;
      if (!tri_walk(o, u_scale, uv, sm)) discard;
      tu = f2i(uv.x) & 255; tv = f2i(uv.y) & 255;
      if (kind == 3) m = sm;
    }
#endif
#if FILTER_HD
    t = hd_texel(tu, tv, vec2(0.5));
  } else {
#else
    t = fetch(tu, tv);
#endif
#endif
#if FILTERS && !FILTER_HD
  {
#endif
#if FILTERS
    // The texel position of this output pixel, and its steps to the next
    // pixel across and down (the footprint the filters look at).
    float k = float(u_scale);
    vec2 f, dx, dy;
    if (kind == 0) {
      ivec4 r = rec(1);
      ivec2 j = o - r.xy * u_scale;
      f = vec2(float(j.x) / k + float(r.z), float(j.y) / k + float(r.w));
      dx = vec2(1.0 / k, 0.0); dy = vec2(0.0, 1.0 / k);
    } else if (kind == 1) {
      ivec4 r = rec(1), z = rec(2);
      ivec2 j = o - r.xy * u_scale;
      f = vec2(keep(float(z.z) * float(j.x)) / float(z.x * u_scale) + float(r.z),
               keep(float(z.w) * float(j.y)) / float(z.y * u_scale) + float(r.w));
      dx = vec2(float(z.z) / float(z.x * u_scale), 0.0); dy = vec2(0.0, float(z.w) / float(z.y * u_scale));
    } else {
      ivec3 sm;
      if (!tri_walk(o, u_scale, f, sm)) discard;
      if (kind == 3) m = sm;
      vec2 gu = grad(vec3(UV[0].x, UV[1].x, UV[2].x)), gv = grad(vec3(UV[0].y, UV[1].y, UV[2].y));
      // With perspective weights u = uq / q, whose steps follow from the
      // affine steps of uq and q at this pixel.
      if (rec(12).w != 0 && QAT > 1e-12) {
        vec2 gq = grad(vec3(PQ[0].x, PQ[1].x, PQ[2].x));
        gu = (grad(vec3(PQ[0].y, PQ[1].y, PQ[2].y)) - f.x * gq) / QAT;
        gv = (grad(vec3(PQ[0].z, PQ[1].z, PQ[2].z)) - f.y * gq) / QAT;
      }
      dx = vec2(gu.x, gv.x); dy = vec2(gu.y, gv.y);
    }
    vec2 f0 = f;
    f = vec2(f.x + u_fa, f.y + u_fa);
#if FILTER_HD
    t = hd_texel(f2i(floor(f.x)) & 255, f2i(floor(f.y)) & 255, f - floor(f));
#elif FILTER_MODE == 3
    t = edge_directed(f, dx, dy);
#elif FILTER_MODE == 2
    t = stable_bilinear(f, dx, dy);
#elif FILTER_MODE == 1
    t = bilinear(f);
#else
    t = fetch(f2i(f0.x) & 255, f2i(f0.y) & 255);
#endif
#if FILTER_LOD
    if (t != 0u) t = lod(t, f, dx, dy);
#endif
  }
#endif
  if (t == 0u) discard;
  bool stp = (t & 0x8000u) != 0u;
  ivec3 k = rgb5(t);
  // Sprites modulate by the whole 8-bit colour (texel x colour / 128),
  // triangles by its 5-bit factors.
  if (r0.z == 0) k = min((k * m) >> (kind < 2 ? 7 : 4), ivec3(31));
  if (u_mode.w == 2) {
    if (r0.w == 0 && !(stp && u_mode.x == 2)) discard;
  } else if ((u_mode.x == 1 && stp) || (u_mode.x == 2 && !stp)) discard;
// Pass 3 draws both kinds of texel at once: only those with the bit blend.
#if BLEND
  bool blends = u_mode.y != 0 && (u_mode.x != 3 || stp);
  if (blends) {
#if DEST_FETCH
    vec3 d = frag.rgb;
#else
    vec3 d = texelFetch(u_dest, ivec2(gl_FragCoord.xy) - u_dest_off, 0).rgb;
#endif
    ivec3 b = ivec3(floor(d * 255.0 + 0.5)) >> 3;
    if (u_mode.y == 1) k = (b + k) >> 1;
    else if (u_mode.y == 2) k = min(b + k, ivec3(31));
    else if (u_mode.y == 3) k = max(b - k, ivec3(0));
    else k = min(b + (k >> 2), ivec3(31));
  }
#endif
  vec3 c = u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;
  frag = vec4(c, (stp || u_mode.z != 0) ? 1.0 : 0.0);
#if STENCIL_OUT && defined(GL_ARB_shader_stencil_export)
  gl_FragStencilRefARB = ((stp || u_mode.z != 0) ? 1 : 0) | u_stencil_or;
#endif
}
