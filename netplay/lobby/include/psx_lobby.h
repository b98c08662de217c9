// The lobby client: one connection to a lobby server over WebSocket (ws://
// for loopback or a named test host, wss:// with certificate verification
// otherwise), the room list, chat and the server's answers. Everything runs
// on the thread that pumps it, except the connect worker.
#pragma once

#include <cstdint>

struct PsxLobbyRoom {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t rtt_ms;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
};

struct PsxLobbyChatLine {
    char player_id[40];
    char name[64];
    char text[256];
    int32_t system;
    int32_t own;
};

// Starts a connection attempt. A null or empty url takes psx_lobby_default_url().
// 0 started (or already connected or connecting), -1 refused url (the reason
// is the last error), -3 no worker thread.
int psx_lobby_connect(const char* url);
void psx_lobby_disconnect();
int psx_lobby_connected();
int psx_lobby_upgraded();
int psx_lobby_connecting();
void psx_lobby_pump();

// PSX_NET_LOBBY_URL, then the address set here (the [netplay] lobby_url
// setting); empty when neither is given: there is no built-in server.
void psx_lobby_set_default_url(const char* url);
const char* psx_lobby_default_url();
// A host (besides loopback) that plain ws:// may reach ([netplay] lobby_plain_host).
void psx_lobby_set_plain_host(const char* host);

void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* psx_lobby_game_version();

const char* psx_lobby_last_error();
void psx_lobby_set_last_error(const char* text);

int psx_lobby_request_list();
int psx_lobby_room_count();
const PsxLobbyRoom* psx_lobby_room(int index);
int psx_lobby_online_count();

int psx_lobby_in_room();
int psx_lobby_is_host();
const char* psx_lobby_room_id();
int psx_lobby_create(const char* room_name, const char* password, const char* host_bind);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_leave();
int psx_lobby_send_chat(const char* text);
int psx_lobby_chat_count();
// index 0 is the oldest line held
const PsxLobbyChatLine* psx_lobby_chat_line(int index);
