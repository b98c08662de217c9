// The in-game menu's one way to the game: a table of plain callbacks. A menu
// never changes the game from inside a callback: a callback checks, posts
// the request into a mailbox and answers whether it was accepted; the host
// service takes the posts on the emulation thread (menu_host_service) and
// applies them. Any thread may call the table.
#pragma once

#include <cstdint>

struct PsxHostVideoSettings;
struct PsxHostEvent;
struct MorvekLauncherCGameInfo;

// A video change the host will not make (never in this build: no netplay).
constexpr int kMenuHostVideoRefused = int(0x80000000u);

struct PsxMenuHost {
    int32_t version;  // 2
    // Nonzero: hold the game while the menu is open ("overlay" pause). 1 taken.
    int (*set_paused)(int paused);
    int (*netplay_active)();
    void (*video_get)(PsxHostVideoSettings* out);
    // Posts the whole record (applied through the live video settings, so it
    // also lands in settings.toml); the relaunch bits of the change.
    int (*video_apply)(const PsxHostVideoSettings* settings);
    int (*disc_count)();
    int (*disc_mounted)();
    // Posts disc n of the roster for the tray: 0 posted, -1 no such disc.
    int (*disc_insert)(int disc);
    int (*state_slot_count)();  // 12 menu slots
    int (*state_available)();
    int (*state_info)(int slot, int64_t* mtime);  // 1 when the slot holds a state
    int (*state_save)(int slot);  // 1 posted
    int (*state_load)(int slot);  // 1 posted
    // 0 quits, 1 goes back to the front end (the launcher when one ran
    // around the session, else it quits), 2 relaunches into the game (cold
    // after a session row 5 post); the previous post.
    int (*request_exit)(int how);
    // 1 while the provider attached (or being attached) is the program's own
    // built-in one, 0 for a registered one: set by the overlay attach.
    int32_t builtin_provider;
    // The quick controls by row: 1 window scale 1..4, 2 volume 0..100,
    // 3 swap the controller ports (0/1), 4 reinsert the disc (1), 5 the next
    // relaunch starts cold (1), and while the OpenGL renderer draws 9 its
    // post-process antialiasing (0 off, 1 FXAA, 2 high-quality FXAA) and 14
    // its dithering (0 off, 1 native, 2 fine). Rows 6..8 and 10..12 are the
    // look rows, served by enhancement packages when the mod runtime lists
    // them: a set answers 1 when it applies at once, 2 once the feature runs.
    int (*session_enabled)(int row);
    int (*session_get)(int row, int* out);  // 1 when out got the value
    int (*session_set)(int row, int value);  // 0 refused, 1 posted
    // The launcher's record of this game (the caller zero-fills it): the
    // renderer choices and the mod provider a menu reads.
    void (*launcher_game_info)(MorvekLauncherCGameInfo* out);
    // Posts one mod change (a null option: the feature's switch, value
    // "true" or "false"); the pause service stores it and saves the
    // selection. For an option, 1 when it takes effect while the game runs.
    int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
};
extern PsxMenuHost g_menu_host;  // only the attach writes it (builtin_provider)

// A menu provider: what draws the in-game menu over an OpenGL window and
// reaches the game only through the host table. Every callback gets
// user_data first; a null callback is skipped.
struct PsxMenuProvider {
    int32_t version;  // 2
    const char* name;  // named in the ready line and by menu_host
    void* user_data;
    // Once, with the game window and the table; nonzero attached.
    int (*attach)(void* user, void* window, const PsxMenuHost* host);
    // Every host event while attached; nonzero when the menu took it.
    int (*event)(void* user, const PsxHostEvent* ev);
    int (*is_open)(void* user);
    void (*set_open)(void* user, int open);
    // Over each presented frame, in the current GL context; nonzero drawn.
    int (*draw)(void* user, int width, int height);
    void (*detach)(void* user);
};

// What the session does for an exit post: end it in order, or end it and
// start the program again into the game.
struct MenuHostSessionOps {
    void (*quit)();
    void (*relaunch)(int cold);
};
bool menu_host_attach_session(const MenuHostSessionOps* ops);

// A launcher runs around the session (its Play started it): the menu's way
// back ends the session into it, and while the player sits in a room and
// plays alone the service keeps the room alive and answers its start.
// MENU_FRONT_END_MATCH: the session is a room's match, whose way back ends
// the match for both sides and opens the launcher in the room.
enum : int { MENU_FRONT_END_NONE = 0, MENU_FRONT_END_GAME = 1, MENU_FRONT_END_MATCH = 2 };
void menu_host_set_front_end(int kind);
int menu_host_front_end();
// After a session: whether it ended into the launcher, once.
struct MenuHostFrontEndReturn {
    bool from_menu = false;  // the player asked; the launcher opens on its first page
    bool launch_to_start = false;  // the room's match waits for the launcher
};
bool menu_host_take_front_end(MenuHostFrontEndReturn* out);

// Emulation thread: refreshes the snapshot the table reads and performs the
// posted requests (a save or load becomes a save-state request), and holds
// or lets go of the overlay's pause.
void menu_host_service();
int menu_host_pause_wanted();
void menu_host_refresh();  // the snapshot alone
// A posted save or load not yet taken: slot + 1, plus 256 for a save; 0 none.
int menu_host_pending_state();
void menu_host_reset();
