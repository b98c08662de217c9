// The built-in overlay menu provider of an OpenGL window ("morvek-ui"): video,
// disc, input and session items over the menu host table, drawn by the Dear
// ImGui renderer over the GL present. The overlay attach (psx_overlay_attach.h)
// hands it the window and the table; it is never attached headless, and as
// the program's own provider it takes only titles of two or more discs.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxMenuProvider;
struct MorvekRuntimeUi;

const PsxMenuProvider* overlay_menu_provider();
// The menu the provider built at its attach; null while detached. Read it
// under the provider's own calls (one thread at a time).
const MorvekRuntimeUi* overlay_menu_model();
// The menu's status line as it shows now ("" none), taken under the lock.
void overlay_menu_status(char* out, size_t size);
// ImGui frames of the menu drawn since the provider attached (any thread).
uint64_t overlay_menu_frames();
// 1 while its draw would draw now (the menu or its toast shows).
int overlay_menu_shows();
// The share of the game picture the present darkens under the open menu
// (0 while it is closed or detached).
float overlay_menu_backdrop_dim();
// One menu action from outside the host's events (the debug port's
// runtime_menu input): 0 opens or closes the menu, 1..6 back, up, down,
// decrease, increase and accept. Nothing while no menu is attached.
extern "C" void morvek_ui_psx_menu_input(int action);
