// The launcher's netplay slots answered by the lobby client. Slots the client
// does not serve yet stay null, which hides what needs them.
#include "lobby_table.h"

#include <cstdio>
#include <string>

#include "launcher_bridge.h"
#include "morvek_launcher.h"
#include "psx_lobby.h"
#include "psx_user_settings.h"

namespace {

MorvekLauncherCNetplayCallbacks g_table{};
std::string g_url;  // the address the Network Settings page chose

template <size_t N>
void put(char (&dst)[N], const char* s) {
    std::snprintf(dst, N, "%s", s ? s : "");
}

void fill() {
    MorvekLauncherCNetplayCallbacks& t = g_table;
    t.default_url = [](void*) -> const char* { return psx_lobby_default_url(); };
    t.set_lobby_url = [](void*, const char* url) { g_url = url ? url : ""; };
    t.connect = [](void*) { psx_lobby_connect(g_url.empty() ? nullptr : g_url.c_str()); };
    t.connected = [](void*) -> int32_t { return psx_lobby_connected(); };
    t.connecting = [](void*) -> int32_t { return psx_lobby_connecting(); };
    t.pump = [](void*) { psx_lobby_pump(); };
    t.set_player_name = [](void*, const char* name) { psx_lobby_set_display_name(name); };
    t.player_name = [](void*) -> const char* { return psx_lobby_display_name(); };
    t.request_list = [](void*) { psx_lobby_request_list(); };
    t.list_count = [](void*) -> int32_t { return psx_lobby_room_count(); };
    t.list_get = [](void*, int32_t i, MorvekLauncherCNetplayLobby* out) -> int32_t {
        const PsxLobbyRoom* r = psx_lobby_room(i);
        if (!r || !out) return 0;
        *out = MorvekLauncherCNetplayLobby{};
        put(out->target, r->lobby_id);
        put(out->name, r->name);
        out->players = r->player_count;
        out->max_players = r->max_slots;
        out->locked = r->has_password;
        out->latency_ms = r->rtt_ms;
        put(out->country, r->host_country);
        out->spectators_allowed = r->allow_spectators;
        out->spectators_max = r->max_spectators;
        out->spectators = r->spectator_count;
        return 1;
    };
    t.in_lobby = [](void*) -> int32_t { return psx_lobby_in_room(); };
    t.last_error = [](void*) -> const char* { return psx_lobby_last_error(); };
    t.clear_last_error = [](void*) { psx_lobby_set_last_error(nullptr); };
    t.chat_send = [](void*, const char* text) -> int32_t { return psx_lobby_send_chat(text); };
    t.chat_count = [](void*) -> int32_t { return psx_lobby_chat_count(); };
    t.chat_get = [](void*, int32_t i, MorvekLauncherCNetplayChatMessage* out) -> int32_t {
        const PsxLobbyChatLine* l = psx_lobby_chat_line(i);
        if (!l || !out) return 0;
        *out = MorvekLauncherCNetplayChatMessage{};
        put(out->sender, l->name);
        put(out->text, l->text);
        out->own = l->own;
        out->system = l->system;
        out->sequence = i + 1;
        return 1;
    };
}

}  // namespace

MorvekLauncherCNetplayCallbacks* lobby_table() { return &g_table; }

bool lobby_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name) {
    psx_lobby_set_game_identity(title_name, KESTRAVO_VERSION);
    psx_lobby_set_default_url(s.has_lobby_url ? s.lobby_url.c_str() : "");
    if (s.has_player_name && !s.player_name.empty()) psx_lobby_set_display_name(s.player_name.c_str());
    if (launcher_netplay_table() && launcher_netplay_table() != &g_table) return false;
    if (!*psx_lobby_default_url()) return false;
    if (!g_table.pump) fill();
    launcher_register_netplay_table(&g_table);
    return true;
}
