// The OpenGL renderer's bring-up for one session: the scale and the renderer
// settings before the console's reset hands VRAM to the backend, the context
// on the game window or a hidden one, and the fall-back to software.
#pragma once

#include <cstdint>

// The full-VRAM scale an internal-resolution code asks for (1..32).
int startup_gl_scale_for(int32_t resolution_code);
// With OpenGL selected: gr_set_scale and the gl_renderer_set_* settings.
void startup_gl_apply_settings();
// The context on `window` through SDL, or a hidden one through EGL (null
// window). 1 when the OpenGL backend runs; 0 when it fell back to software
// (a hidden context never falls back: the caller refuses the start).
int startup_gl_open(void* window);
// "renderer = <chosen> (<running>)".
void startup_gl_report();
void startup_gl_close();
