// Textured primitives on the GPU copy of VRAM, sampled from the raw 16-bit copy.
#pragma once

// Builds the textured program's two variants (with the other programs):
// g_gl.sprite_prog (nearest) and g_gl.sprite_filter_prog. 0 if one fails.
int gl_textured_build_programs();
