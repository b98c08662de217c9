// The built-in in-game menu ("Game menu"): a fixed set of items (the disc
// pair of a multi-disc title, window mode, window size and volume, the
// OpenGL renderer's dithering, the save slots when save states are on, the
// session items, Resume and the controller-port swap) over one menu
// instance, drawn by the software renderer into a 640x480 overlay.
//
// While it is open the runtime-menu pause loop holds the guest and feeds it
// input; the debug server's runtime_menu command drives it from outside.
// Emulation thread only; one model per process.
#pragma once

#include <cstdint>

struct MorvekRuntimeUi;

// The three host settings: 0 window mode (0 windowed, 1 borderless,
// 2 exclusive), 1 window scale (1..4, width 320 * scale), 2 volume (0..100).
struct PsxRuntimeMenuHost {
    void* user;
    int (*get)(void* user, int id, int* value);  // required
    int (*set)(void* user, int id, int value);  // required
    int (*enabled)(void* user, int id);  // optional: absent means always
};
// Copies a record with get and set; anything else clears it. Before init.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
// The slot items, when the session has save states (before init).
void psx_runtime_menu_set_save_states(int available);
// (Re)builds the menu; the roster's disc count is read again.
void psx_runtime_menu_init();
void psx_runtime_menu_shutdown();
int psx_runtime_menu_open();  // 1 opened, 0 refused
void psx_runtime_menu_close();
int psx_runtime_menu_is_open();
// Actions 0..6 (menu, back, up, down, decrease, increase, accept); larger
// values are ignored.
void psx_runtime_menu_input(unsigned action, int repeat);
// The pointer at (x, y) of the 640x480 overlay: phase > 0 press, 0 release,
// < 0 cancel; hover moves the selection to the row under it.
void psx_runtime_menu_pointer(int x, int y, int phase);
void psx_runtime_menu_hover(int x, int y);
int psx_runtime_menu_select_disc(int disc);  // 1 when taken
int psx_runtime_menu_selected_disc();
int psx_runtime_menu_insert();  // 1 when the disc went in (the menu closes)
MorvekRuntimeUi* psx_runtime_menu_model();
void psx_runtime_menu_set_fallback_enabled(int enabled);
// Renders the open menu into the overlay image (640x480 ARGB); 0 when closed.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// What a presenter draws over the whole picture: this menu's image while it
// shows, else the slot menu's (640x480, opaque); 0 and null with neither.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The menu drawn over a w x h game picture as a window would show it: the
// picture scaled to 640x480, the menu's backdrop dimming it, the panel on
// top. 0 when closed.
int psx_runtime_menu_compose(const uint32_t* picture, int w, int h, uint32_t* out640x480);
// Bumped whenever the menu may look different (opened, input, a change).
uint32_t psx_runtime_menu_revision();
// The item of a menu-host quick-control row that menus share (3 port swap,
// 4 reinsert, 9 post-process antialiasing, 14 dithering) in section `page` (static text); empty for others.
struct MorvekRuntimeUiItem;
MorvekRuntimeUiItem psx_runtime_menu_quick_item(int row, const char* page);

// The session's host record: window mode and size through the live video
// settings, volume through the host audio.
extern const PsxRuntimeMenuHost kRuntimeMenuHost;
// Session start and end: the host record, the menu and the debug server's
// menu table.
void runtime_menu_session_start(int save_states);
void runtime_menu_session_end();

// The runtime-menu pause loop's row: open while the menu is, its keys, and
// each iteration the host's posts and the menu over the held picture (on
// the window, or as the headless capture's held frame).
struct PsxHostEvent;
int runtime_menu_loop_open();
bool runtime_menu_loop_event(const PsxHostEvent& ev);
void runtime_menu_loop_iterate(uint64_t now_ms);
// 1 when the game window can show the menu (the software present or an
// OpenGL window); headless runs reach it through the debug server only.
int runtime_menu_window_shows();
