// Textured primitives on the GPU copy of VRAM, sampled from the raw 16-bit copy.
#pragma once

// Builds the textured program's nearest variant g_gl.sprite_prog (with the
// other programs; the filtering ones are built when first drawn). 0 if it
// fails.
int gl_textured_build_programs();
