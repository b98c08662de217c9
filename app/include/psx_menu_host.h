// The in-game menu's one way to the game: a table of plain callbacks. A menu
// never changes the game from inside a callback: a callback checks, posts
// the request into a mailbox and answers whether it was accepted; the host
// service takes the posts on the emulation thread (menu_host_service) and
// applies them. Any thread may call the table.
#pragma once

#include <cstdint>

struct PsxHostVideoSettings;

struct PsxMenuHost {
    int32_t version;  // 2
    int (*netplay_active)();
    void (*video_get)(PsxHostVideoSettings* out);
    int (*disc_count)();
    int (*disc_mounted)();
    int (*state_slot_count)();  // 12 menu slots
    int (*state_available)();
    int (*state_info)(int slot, int64_t* mtime);  // 1 when the slot holds a state
    int (*state_save)(int slot);  // 1 posted
    int (*state_load)(int slot);  // 1 posted
    // 0 quits, 1 goes back to the front end (none here: quits), 2 relaunches
    // into the game (cold after a session row 5 post); the previous post.
    int (*request_exit)(int how);
    // The quick controls by row: 1 window scale 1..4, 2 volume 0..100,
    // 3 swap the controller ports (0/1), 4 reinsert the disc (1), 5 the next
    // relaunch starts cold (1), 14 the OpenGL renderer's dithering (0 off,
    // 1 native, 2 fine; only while it draws). Rows 6..8 and 10..12 belong to
    // enhancement packages and 9 to a post-process antialiasing pass, none of
    // which this build has: never enabled, never read, refused.
    int (*session_enabled)(int row);
    int (*session_get)(int row, int* out);  // 1 when out got the value
    int (*session_set)(int row, int value);  // 0 refused, 1 posted
};
extern const PsxMenuHost g_menu_host;

// What the session does for an exit post: end it in order, or end it and
// start the program again into the game.
struct MenuHostSessionOps {
    void (*quit)();
    void (*relaunch)(int cold);
};
bool menu_host_attach_session(const MenuHostSessionOps* ops);

// Emulation thread: refreshes the snapshot the table reads and performs the
// posted requests (a save or load becomes a save-state request).
void menu_host_service();
void menu_host_refresh();  // the snapshot alone
// A posted save or load not yet taken: slot + 1, plus 256 for a save; 0 none.
int menu_host_pending_state();
void menu_host_reset();
