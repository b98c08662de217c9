// Projected triangles (gl_projected.cpp): the clip of one homogeneous
// triangle against the near plane and a screen window, shared with its tests.
#pragma once

#include "gl_renderer.h"

// The clip window in VRAM pixels: [left, right] x [top, bottom].
struct GlClipWindow {
    double left, right, top, bottom;
};

// Clips the triangle against w >= 1 and the window, one plane after the
// other; the corners go to `out` (room for twelve). The count (0 when
// nothing is left, else 3..8).
int gl_projected_clip(const ProjectedVertex in[3], const GlClipWindow& win, ProjectedVertex out[12]);

// The window the current call clips to: the drawing area and the whole
// current wide surface, a pixel to spare on each side.
GlClipWindow gl_projected_window();
