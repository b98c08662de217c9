// The OpenGL renderer's settings the program applies at start-up. No OpenGL
// renderer is built yet: the renderer front runs the software rasteriser
// whatever renderer is chosen, and the settings are kept for the renderer
// that will read them.
#pragma once

// The player's texture-window batching switch.
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_texture_window_batching();
