// The game menu's own drawing of ImGui's draw data (overlay_menu_gl.cpp).
// Every call needs the provider's GL context current and ImGui's OpenGL3
// backend initialised in it (its loaded entry points are used).
#pragma once

struct ImDrawData;

bool overlay_gl_init();  // false: the programs could not be made
void overlay_gl_render(const ImDrawData* draw_data);
void overlay_gl_shutdown();
