// The built-in overlay menu provider of an OpenGL window ("morvek-ui"): the
// game menu's model drawn by its Dear ImGui renderer over the GL present.
// Attached once a session after the window and its GL context exist, never
// headless, and not with PSX_OVERLAY=0; without it the menu's software image
// is drawn instead. Emulation thread only.
#pragma once

#include <cstdint>

struct PsxHostEvent;

int overlay_menu_setup();  // 1 attached (prints "in-game menu ready")
void overlay_menu_shutdown();
int overlay_menu_attached();
// Pointer events while the menu is open.
void overlay_menu_mouse(const PsxHostEvent& ev);
// Draws the menu (or its toast) into the bound GL window at w x h pixels;
// 0 when nothing of it shows, or no overlay is attached.
int overlay_menu_draw(int w, int h);
// ImGui frames of the menu drawn since the overlay attached (any thread).
uint64_t overlay_menu_frames();
// 1 when overlay_menu_draw would draw now.
int overlay_menu_shows();
