// The built-in overlay menu provider of an OpenGL window ("morvek-ui"): the
// standard in-game items over the menu host table, drawn by the Dear ImGui
// renderer over the GL present. The overlay attach (psx_overlay_attach.h)
// hands it the window and the table; it is never attached headless.
#pragma once

#include <cstdint>

struct PsxMenuProvider;

const PsxMenuProvider* overlay_menu_provider();
// ImGui frames of the menu drawn since the provider attached (any thread).
uint64_t overlay_menu_frames();
// 1 while its draw would draw now (the menu or its toast shows).
int overlay_menu_shows();
