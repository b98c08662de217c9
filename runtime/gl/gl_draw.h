// The primitives the GPU copy of VRAM is drawn with (see gl_draw.cpp).
#pragma once

#include <cstdint>

// Non-zero while a context draws the GPU copy.
int gl_draws_on_gpu();
void gl_gpu_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gl_gpu_fill_rect(int x, int y, int w, int h, uint16_t colour);
