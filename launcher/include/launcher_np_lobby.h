// The lobby page: the room the player sits in before a match. Everything it
// knows comes from the game's netplay table, read once a frame into a
// LobbySnapshot; the page keeps no room state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morvek_launcher.h"

struct LauncherModel;
struct LauncherTheme;

struct LobbySnapshot {
    MorvekLauncherCNetplayMember seats[8];  // by seat id
    bool seat_occupied[8];
    MorvekLauncherCNetplayMember spectators[4];  // by seat id - first_spectator_seat
    bool spectator_occupied[4];
    int32_t seat_count;  // 2..8
    int32_t spectator_capacity;  // 0..4
    int32_t first_spectator_seat;
    int32_t occupied_count;
    int32_t not_ready_count;  // seated guests that hold the start back
    char not_ready_names[160];
    int32_t lacking_files_count;  // seated guests that still have files to select
    char lacking_files_text[256];
    int32_t local_missing_count;
    char local_missing_names[160];
    bool media_missing;
    bool is_host;
    bool psx_link;
};

// One seat table of the page.
struct LobbySeatView {
    const MorvekLauncherCNetplayMember* members;
    const bool* occupied;
    int32_t count;
    int32_t first_seat;
    bool spectator;
    const char* prefix;  // "P" or "S"
};

struct LobbyMissingFile {
    std::string package_id, feature_id, package_name;
    MorvekLauncherCModResource resource;
};

// The Join Direct box's room-code field (launcher_np_room_modals.cpp).
extern char g_np_room_code_input[128];

// ---- the snapshot (launcher_np_lobby_snapshot.cpp) ----
void np_lobby_snapshot(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, LobbySnapshot* out);
// Labels for a ";"-separated "package/feature" list: each key's required
// resources, or its feature id when the provider cannot say; no repeats.
std::string lobby_files_labels(const LauncherModel* m, const char* keys);
// The required files the room's installed mods need that this player lacks,
// one a label.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb);
// The script's "netplay:" commands: 1 done, 0 not yet (asked again next
// frame), -1 refused.
int np_debug_lan_command(LauncherModel* m, const char* command);
// The room's slot-1 card of this player: 1 a card, 0 none, -1 not known.
int np_local_memcard_has_card(const LauncherModel* m);
// A room's "host:port" split at the last ':' (port "7777" without one).
void np_split_endpoint(const char* endpoint, char* host, size_t host_size, char* port, size_t port_size);
// The text after "<prefix>" appended to `field` ("a, b"), cut to its size.
void lobby_append(char* field, size_t size, const char* text, const char* detail = nullptr);
// Whether the side column shows the chat's unread mark; keeps the model's
// last and seen sequence numbers in step with the chat.
bool lobby_chat_unread(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb);

// What holds the host's PLAY back (its tooltip), null when nothing does.
const char* np_lobby_play_blocker(const LobbySnapshot& s);

// ---- seat rows (launcher_np_lobby_seat_row.cpp) ----
// The drop of seat `src` on row `index` of `view`: moves, asks for a swap or
// writes why not into the lobby status line.
void lobby_drop_on_row(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const LobbySeatView& view,
                       int index, const LobbySeatView* views, int view_count, bool is_host, int src);
const char* lobby_kick_tooltip(bool local_host, bool occupied, bool member_is_host, bool spectator_view);
// The P2 card chip: whether it shows a card, whether the card is in, who may
// click, and its tooltip.
struct LobbyCardChip {
    bool has_card, card_in, clickable;
    std::string tooltip;
};
LobbyCardChip lobby_card_chip(const MorvekLauncherCNetplayMember& member, bool local_host, bool guest_on);
// The status column's text (and whether it warns) and tooltip.
const char* lobby_status_text(const MorvekLauncherCNetplayMember& member, bool occupied, bool spectator_view,
                              bool* warn);
std::string lobby_status_tooltip(const LauncherModel* m, const MorvekLauncherCNetplayMember& member,
                                 bool spectator_view);
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                         const LobbySeatView& view, int index, const LobbySeatView* views, int view_count, bool is_host,
                         float line_height);

// ---- the page (launcher_np_lobby_page.cpp) ----
// Beside the spectator table's heading: "%d / %d watching" from the room's
// spectator count; "" without one.
std::string lobby_spectator_count_text(const MorvekLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap);
// Under the spectator table while the host sits in it: the host's line or
// the others'; "" otherwise.
const char* lobby_host_spectating_text(const LobbySnapshot& snap);
// The footer's line for a player who does not host: a spectator watches.
const char* lobby_guest_wait_text(const MorvekLauncherCNetplayCallbacks* cb);
// Which BIOS line sits under the tables: 0 none, 1 the host's OpenBIOS, 2
// all agree on the console BIOS, 3 someone lacks it, 4 the host's own image
// (its build has no OpenBIOS to boot).
int lobby_bios_line(const LobbySnapshot& snap);
const char* lobby_bios_text(int line);
// The line as drawn ("" none): line 4 names the host's file and its CRC32.
std::string lobby_bios_line_text(const LobbySnapshot& snap);
// Clamp a typed delay (2..20) or prediction (2..16).
int lobby_clamp_delay(int v);
int lobby_clamp_prediction(int v);
// Wide layout (seats beside the side column) from 920 pixels.
bool lobby_is_wide(float avail);
void draw_lobby_chat(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                     bool embedded);
// The room-code card's body: the LAN and internet codes with Copy, New code.
void draw_lobby_room_codes(LauncherModel* m, const LauncherTheme& th, const char* lan_host, const char* port);
// The public address the Internet room code is made of, asked once a run;
// "Unavailable" when none was found.
const char* lobby_external_address(LauncherModel* m);
// The endpoint a lobby room hosted here is listed at, "" before it was
// advertised (or when none public was found); asked afresh, no network.
std::string lobby_room_internet_address(LauncherModel* m);
// Each frame, on any page: in a room the lobby page shows, out of one the
// lobby page goes back to the room browser.
void np_lobby_follow_up(LauncherModel* m);
// Leaves the room (Leave Lobby, the script's leave) for the room browser.
void np_lobby_leave(LauncherModel* m);
// The player's own disc for the match, through the built-in browser.
void lobby_pick_game_rom(LauncherModel* m);
// Resets the page's statics (the swap decline window, "Later" on the ROM modal).
void lobby_page_reset();

// ---- the room's mods (launcher_np_lobby_mods.cpp) ----
void draw_lobby_mods_popup(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                           bool host);
void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                                bool host);
// The guest's row detail: version, why not, built-in.
std::string lobby_mod_detail(const MorvekLauncherCNetplayLobbyMod& mod, int state);
// Whether the "different dump" warning shows for these mods.
bool lobby_mods_other_dump(const MorvekLauncherCNetplayLobbyMod* mods, int count);
// The missing files' signature, and whether a new one opens the popup.
std::string lobby_files_signature(const std::vector<LobbyMissingFile>& files);
bool lobby_files_reopen(std::string* seen, const std::string& now);
