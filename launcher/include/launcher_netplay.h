// The launcher's netplay pages and their helpers. They reach the game's
// netplay layer only through its table (MorvekLauncherCNetplayCallbacks):
// without a table nothing is drawn, and a missing slot hides what needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "morvek_launcher.h"

struct LauncherModel;
struct LauncherTheme;

// The pages' own state in the model (LauncherModel::np).
struct LauncherNetplayUi {
    int32_t mode;  // 1 direct play (room codes, local network), 2 public lobby
    // A mode card was taken on the way to the netplay page; cleared when the
    // player leaves that page.
    bool mode_chosen;
    // The lobby page's room-list position and selection, zeroed by a page
    // switch while the player is in no room.
    int32_t lobby_view[3];
    bool list_requested;
    char status[160];
    // The player-name modal.
    bool name_open, name_prompted;
    char name_message[128], name_input[64];
    // Host Lobby, the direct box and the join password prompt (the router's).
    bool host_open, host_lan, direct_open, password_open;
    char host_message[128], host_password[64], join_password[64];
    bool room_is_lan;
    char lan_address[96];
    char preferred_ip[64];
    // The lobby address the network settings file keeps (what the player
    // saved), and the one the Network Settings dialog showed as it opened:
    // only a change the player made there is dialled and saved.
    char saved_lobby_url[256], shown_lobby_url[256];
    int32_t address_count;
    MorvekLauncherCNetplayLocalAddress addresses[8];
    bool delay_by_hand, prediction_by_hand;
    int32_t room_max_players;
    // Automatch, the report form and the moderation list.
    bool automatch_open, match_found_latch, moderation_open, network_open;
    char join_error[160];
    bool report_open;
    char report_message_id[40], report_sender[64], report_note[512], report_error[160];
    int32_t report_reason;
    // The server chat panel.
    char chat_input[256];
    int32_t chat_seen;
    bool chat_focus;
    // The lobby page: its modals, the room's chat, the match settings the
    // host edits, the seat moves' refusals.
    bool lobby_settings_open, lobby_mods_open, lobby_settings_synced;
    bool force_relay, force_turn;
    char relay_status[200];
    char lobby_chat_input[256];
    int32_t lobby_chat_seen, lobby_chat_last;
    bool lobby_chat_focus;
    int32_t display_index;  // the game's netplay display size
};

// ---- UDP ports (launcher_udp_ports.cpp) ----
int lqv_net_startup();
int launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int start, int span);
int launcher_udp_prepare_guest_bind(char* text, size_t size);
int launcher_endpoint_port(const char* text);
int launcher_endpoint_set_port(char* text, size_t size, int port);

// ---- moderation: the ignore and block lists are the lobby services' (mnet_moderation.h) ----
// Loads the list beside the network settings, once a process.
void np_moderation_load_once();

// ---- helpers (launcher_np_helpers.cpp) ----
const char* np_effective_name(const LauncherModel* m);
void np_set_status(LauncherModel* m, const char* text);
void np_connect_and_list(LauncherModel* m);
void np_refresh_host_ip(LauncherModel* m);
void np_automatch_queue(LauncherModel* m, const char* ruleset);
void np_try_launch(LauncherModel* m);
void np_ingest_last_error(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np);
void np_push_blocks(LauncherModel* m);
int np_lobby_max_peer_rtt_ms(const MorvekLauncherCNetplayCallbacks* np);
// The input delay a lobby start picks for the worst round trip.
int np_auto_input_delay(bool rollback, int worst_rtt_ms);
bool np_lobby_start(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np);
void np_join_selected(LauncherModel* m);
void np_open_name_modal(LauncherModel* m);
bool np_disc_ok(const LauncherModel* m);
const char* np_disc_message(const LauncherModel* m);
// Copies at most size - 1 bytes of `text`, ending on a UTF-8 boundary.
void np_copy_utf8(char* out, size_t size, const char* text);

// ---- room codes (launcher_np_room_codes.cpp) ----
// A new salt, never the one before; the salt of the codes shown now.
uint8_t np_new_room_salt();
uint8_t np_room_salt();
// An IPv4 address and port text (null or "" for 7777) as a room code: six
// words for 7777, else eight. False (and "") when either does not read.
bool np_room_code_for(const char* address, const char* port_text, char* out, size_t size);
bool np_room_code_with_salt(uint8_t salt, const char* address, const char* port_text, char* out, size_t size);
// 1 a room code, 2 a plain "a.b.c.d[:port]", 0 neither (then `message` says why).
int np_resolve_room_code(const char* text, char* host, size_t host_size, char* port, size_t port_size, char* message,
                         size_t message_size);
// "a.b.x.x" for an IPv4 address, "address" for other text, "" for "".
size_t np_masked_address(const char* address, char* out, size_t size);
// The most players a room of this game seats (2..8): the table's answer
// when it gives one, else the game's player count; for a LAN room or an
// online one, or the kind being hosted.
int np_room_max_players_for(const LauncherModel* m, bool lan);
int np_room_max_players(const LauncherModel* m);
int np_clamp_host_max_players(LauncherModel* m);
// Host Lobby and Join Direct (launcher_np_room_modals.cpp).
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme& th);

// ---- network settings (launcher_np_settings.cpp) ----
// "<config>/psxmorvek/netplay/network settings" under $XDG_CONFIG_HOME, else
// $HOME/.config; "" without either.
std::string np_network_settings_path();
bool np_save_network_settings(const LauncherModel* m);
// Reads the file into the model; false when there is none.
bool np_load_network_settings(LauncherModel* m);

// ---- pages and modals ----
// A mode card's action (1 host, 2 join): without a name the name modal opens
// and the action waits for it on the netplay page.
extern int g_np_room_after_name;
void np_room_action(LauncherModel* m, int action);
// The pages' entry points are in launcher_pages.h.
void launcher_draw_netplay_modals(LauncherModel* m, const LauncherTheme& th);  // launcher_np_modals.cpp
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id);
const char* np_report_reason_key(int index);
// The footer (launcher_np_footer.cpp): NETPLAY at (x, y) on the pages that
// have it (true when drawn); the netplay pages' own row (true when the page
// is one of them: PLAY is not drawn there).
bool launcher_np_footer_netplay_button(LauncherModel* m, float x, float y);
bool launcher_np_footer_page(LauncherModel* m, const LauncherTheme& th, float x0, float y, float w);
void np_open_network_settings(LauncherModel* m);
// The netplay row folds into its "Actions" menu below 708 pixels of width.
bool np_footer_is_narrow(float width);
// The automatch action's tooltip for the queue state (1 queued, 2 and 3 a
// match offer awaits) and the players waiting.
const char* np_automatch_tip(bool supported, bool offered, int state, int pool);
// On the netplay pages, the player's name (or "Set player name") as a button
// ending at `right`; it opens the name modal.
void launcher_np_name_button(LauncherModel* m, float right, float y);
// The footer's queued line ("⚡ Queued 2:05"), "" when not queued.
std::string np_queued_label(int seconds);

// ---- emoji text and the chat panel (launcher_np_chat.cpp) ----
struct ChatPanelIo {
    void* user;
    int32_t (*send)(void* user, const char* text);
    int32_t (*count)(void* user);
    int32_t (*get)(void* user, int32_t index, MorvekLauncherCNetplayChatMessage* out);
};
// Typed text as ImGui's 16-bit characters can carry it: the part before the
// first emoji sequence; the rest waits for the focused chat input, whose
// callback (emoji_input_callback) inserts it in this or the next frame with
// each sequence as its sprite's private-use character (which ImGui refuses
// from the keyboard); emoji_restore turns those back into the sequences.
std::string emoji_input_encode(const char* text);
std::string emoji_restore(const char* text);
struct ImGuiInputTextCallbackData;
int emoji_input_callback(ImGuiInputTextCallbackData* data);
// Loads the flag sheet once a process; whether one is loaded.
bool np_emoji_init_once();
// The sprite size emoji are drawn at (0: emoji stay text).
void emoji_set_pixel_size(int px);
size_t emoji_display(const char* text, char* out, size_t size);
int emoji_sprite_count();
// The font builder's part: each rendered sprite becomes the glyph of its
// private-use character (rectangles added before the atlas is built, pixels
// copied after); a sprite rendered since asks for a rebuild.
struct ImFontAtlas;
struct ImFont;
bool emoji_atlas_dirty();
void emoji_atlas_add_glyphs(ImFontAtlas* atlas, ImFont* font, float font_px);
void emoji_atlas_fill(ImFontAtlas* atlas);
void np_draw_country_flag(const LauncherTheme& th, const char* code);
// Trims the send text: leading and trailing spaces go; "" when nothing is left.
std::string np_chat_send_text(const char* input);
void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* heading, const char* empty_note, const char* hint, const char* failure, char* input,
                     int32_t* last_seen, bool* focus);
// What a panel's log shows this frame: the lines it would draw, skipping
// ignored senders; whether the newest sequence differs from `last_seen`
// (then updated).
struct ChatPanelLine {
    MorvekLauncherCNetplayChatMessage msg;
};
// How many lines the panels have converted for display since start-up (each
// once when it arrives).
long chat_panel_conversions();
int chat_panel_collect(const ChatPanelIo& io, ChatPanelLine* lines, int max, int32_t* last_seen, bool* scroll);
