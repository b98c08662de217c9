// Textured primitives on the GPU copy of VRAM, sampled from the raw 16-bit copy.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

// The CLUT cache, as the rasteriser keeps it: a textured draw asks for its
// palette (`gl_clut_use`, drawn or clipped) and the cache loads when the
// position or depth differs; uploads and copies drop it. Before any draw or
// fill writes over the cached palette the GPU copies it aside
// (`gl_clut_before_write`), and draws with that palette then read the copy:
// `gl_clut_row` gives 512 for them, the palette's VRAM row otherwise, and the
// textured programs read row 512 from `u_pal` (unit 4, `gl_clut_bind`).
void gl_clut_use(uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
void gl_clut_drop();
void gl_clut_before_write(int x0, int y0, int x1, int y1);
// 1 while a cached palette is not yet copied aside: only then may a write
// need `gl_clut_before_write` (every draw asks, so it reads this first).
extern int g_gl_clut_watch;
int gl_clut_row(uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
void gl_clut_bind(GLint pal_loc);
// Copies the cached palette aside now, if it is not already (a draw that
// reads it from the cache's copy: a bank's live palette).
void gl_clut_set_aside();
void gl_clut_forget_gl();

// Builds the textured program's nearest variant g_gl.sprite_prog (with the
// other programs; the filtering ones are built when first drawn). 0 if it
// fails.
int gl_textured_build_programs();

// The GLSL of the textured programs, from shaders/*.glsl (embed.cmake): the
// vertex stage, the fragment stage's declarations and walk, and its main;
// and the page, palette and filter sampling both textured programs share.
extern const char* const kGlSpriteVs;
extern const char* const kGlSpriteFsBody;
extern const char* const kGlSpriteFsMain;
extern const char* const kGlTexSampleFs;
// A program of the textured vertex stage (the 27-float vertex) with this
// fragment stage; 0 if it does not build.
GLuint gl_tex_vertex_program(const char* fragment_source);

// Triangles with precise corners (gl_textured_precise.cpp). Builds its
// nearest program g_gl.tex_prog (0 if it fails).
int gl_textured_precise_build_programs();
// Queues a textured triangle by its precise corners (g_glpipe.pc_valid);
// 1 done, -1 left to the record program (no precise corners, a replacement,
// a triangle over its own page).
int gl_precise_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                                 const uint32_t* colours, uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw);
// Draws and empties its batch (the forced flush counted under `site`); the
// textured batch flush calls it, so the two never both hold triangles.
void gl_precise_flush(uint32_t site);
void gl_precise_drop();
void gl_precise_forget_gl();
// Its triangles by the kinds of the textured draw counts (0 sprites, 1 scaled
// sprites, 2 flat, 3 shaded, 4 of those perspective-correct).
const uint64_t* gl_precise_kind_draws();
// Its filtered triangles by filter mode (1-3; 0 unused), then [4] those with
// level of detail.
const uint64_t* gl_precise_filter_draws();
// The record program's batch alone.
void gl_tex_record_flush(uint32_t site);
// A blend's destination copy: (x, y, w, h) of framebuffer `from` into the
// corner of `to`; leaves no framebuffer bound and the scissor test off.
void gl_tex_copy_dest(GLuint from, int x, int y, int w, int h, GLuint to);
// A batch replayed into window tile `tile` over columns lo..hi-1 and rows
// y0..y1 (native): the tile's pixels there into the tile scratch, bound on
// unit 1 (unit 0 left on the raw VRAM copy), and `dest_off` of the bound
// program set; false where the scratch cannot grow (the tile then takes the
// batch from the 1x target).
bool gl_tex_tile_dest(int tile, int lo, int hi, int y0, int y1, GLint dest_off);
// The same for the current wide surface over its box x0..x1, y0..y1 (the
// surface's native columns); false where the scratch cannot grow.
bool gl_tex_wide_dest(int x0, int y0, int x1, int y1, GLint dest_off);
// Texels (or the palette) of a page the GPU drew since the last pack are
// packed before a draw samples them: page first, then the palette.
void gl_tex_pack_before_sampling(unsigned page_x, unsigned page_y, int page_w, int depth, unsigned clut_x, unsigned cy,
                                 int clut_w);
// The depth code of a vertex's colour alpha: 1 without depth (z <= 0); up to
// 65535 -(z + 65536 cp); beyond, the bits of z + 2 with the low three bits
// cp << 1 (the vertex stage masks them off and subtracts 2).
float gl_tex_depth_code(float z, int cp);
// The filter code of a textured draw (mode 0-3, plus 16 for level of
// detail): a bank or a replacement draws nearest; without precise corners or
// perspective weights stable bilinear falls to nearest and no level of detail.
int gl_tex_filter_code(int filter, int lod, int provenance, int bank, int hd);
