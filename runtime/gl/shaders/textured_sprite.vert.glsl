// Each primitive is one quad of six vertices: the vertex stage reads its
// record (named by the vertex number) and hands it on flat, so the
// fragment stage reads it from its inputs instead of fetching it for every
// pixel (on a software GL each fetch is a gather per pixel).
// With PAL_FLAT (a batch of 4-bit pages) it hands on the primitive's
// sixteen palette entries too, two a component, so that the fragment stage
// picks its entry instead of fetching it.
layout(location = 0) in vec2 a_pos;
flat out ivec4 v_rec[16];
flat out ivec4 v_srt[6];
uniform isampler2D u_rec;
#if PAL_FLAT
flat out ivec4 v_pal[2];
uniform usampler2D u_vram;
uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
// Row 512: the CLUT cache's copy.
uniform usampler2D u_pal;
uint pal_at(int x, int y) { return y == 512 ? texelFetch(u_pal, ivec2(x & 1023, 0), 0).r : word_at(x, y); }
#endif
uniform float u_xoff; uniform float u_xhalf;
void swap_if(bool s, int i, int j) {
  ivec4 a = v_srt[i], b = v_srt[i + 1];
  if (s) { v_srt[i] = v_srt[j]; v_srt[i + 1] = v_srt[j + 1]; v_srt[j] = a; v_srt[j + 1] = b; }
}
void main() {
  int prim = gl_VertexID / 6;
  for (int i = 0; i < 16; ++i) v_rec[i] = texelFetch(u_rec, ivec2(i, prim), 0);
  // A triangle's corners in the walk's order, (x, y, u, v) and (r, g, b,
  // perspective weight bits) each: the order is the primitive's, so the
  // fragment stage need not sort them for every pixel. Same swaps as the
  // walk's, on unscaled rows (a scale keeps every comparison).
  ivec4 ta = v_rec[3], tb = v_rec[4], tu = v_rec[5], pr = v_rec[12];
  v_srt[0] = ivec4(ta.xy, tb.zw); v_srt[1] = ivec4(v_rec[6].xyz, pr.x);
  v_srt[2] = ivec4(ta.zw, tu.xy); v_srt[3] = ivec4(v_rec[7].xyz, pr.y);
  v_srt[4] = ivec4(tb.xy, tu.zw); v_srt[5] = ivec4(v_rec[8].xyz, pr.z);
  swap_if(v_srt[2].y < v_srt[0].y, 0, 2);
  swap_if(v_srt[4].y < v_srt[2].y, 2, 4);
  swap_if(v_srt[2].y < v_srt[0].y, 0, 2);
#if PAL_FLAT
  ivec4 pg = v_rec[9], pl[2];
  for (int i = 0; i < 8; ++i)
    pl[i >> 2][i & 3] = int(pal_at(pg.z + 2 * i, pg.w) | (pal_at(pg.z + 2 * i + 1, pg.w) << 16));
  v_pal = pl;
#endif
  gl_Position = vec4((a_pos.x + u_xoff) / u_xhalf - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0);
}
