// The in-game overlay menu of an OpenGL window: once a session, after the
// window and its GL context exist, the built-in provider ("morvek-ui") is
// handed the game window and the menu host table; the host's events reach it
// first (the input sink), it draws over each presented frame (the overlay
// draw callback), and while it is open and asks for it the game is held
// with the "overlay" pause reason. The runtime menu stays off meanwhile.
// Never headless, never without OpenGL, not with PSX_OVERLAY=0...
//
// Emulation thread only.
#pragma once

#include <cstdint>

struct PsxMenuProvider;

// The provider the attach takes (else the built-in one): a version 2 record
// or null (clears); 0 and nothing stored for any other version.
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider();

int morvek_overlay_setup();  // 1 attached (prints "in-game menu ready")
void morvek_overlay_teardown();  // before the GL context goes
int morvek_overlay_attached();
const char* morvek_overlay_name();  // "" when none is attached
int morvek_overlay_is_open();
void morvek_overlay_set_open(int open);
// The pause service's part: holds or lets go of the "overlay" reason and
// sets the host's UI capture while the menu is open.
void morvek_overlay_service();
int morvek_overlay_pause_held();

// The overlay's pause-loop row: open while it holds the game; each
// iteration the menu host's posts (the held frame is presented with the
// menu drawn over it).
int morvek_overlay_loop_open();
void morvek_overlay_loop_iterate(uint64_t now_ms);
