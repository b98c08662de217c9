// The lobby's JSON messages: the requests this client writes (kept to the
// server's templates byte for byte) and the server messages it reads into
// the room list, the room and its chat. Server text is outside input: every
// member is read by path and cut to its field.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

#include "lobby_client.h"

namespace lobby {
namespace {

using nlohmann::json;

// Cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

std::string str(const json& j, const char* key, size_t max) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return cut_utf8(it->get<std::string>(), max);
}

long long num(const json& j, const char* key, long long def) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return def;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        return d > -1e15 && d < 1e15 ? (long long)d : def;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        return u > (1ull << 62) ? def : (long long)u;
    }
    return it->get<long long>();
}

int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

bool flag(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    const std::string t = cut_utf8(s, N - 1);
    std::memcpy(dst, t.c_str(), t.size() + 1);
}

std::string list_version(const Client& c) { return c.game_version.empty() ? "0.1.0" : c.game_version; }

std::string hello_msg(const Client& c) {
    return "{\"op\":\"hello\",\"display_name\":\"" + escape(c.display_name, 135) + "\",\"game_name\":\"" +
           escape(c.game_name, 135) + "\"}";
}

std::string list_msg(const Client& c) {
    const std::string v = list_version(c);
    if (v != "dev")
        return "{\"op\":\"list\",\"game_name\":\"" + escape(c.game_name, 135) + "\",\"game_version\":\"" +
               escape(v, 135) + "\"}";
    if (!c.game_name.empty()) return "{\"op\":\"list\",\"game_name\":\"" + escape(c.game_name, 135) + "\"}";
    return "{\"op\":\"list\"}";
}

void read_room(const json& o, PsxLobbyRoom& r) {
    std::memset(&r, 0, sizeof r);
    put(r.lobby_id, str(o, "lobby_id", 39));
    put(r.name, str(o, "name", 63));
    put(r.game_name, str(o, "game_name", 63));
    put(r.game_version, str(o, "game_version", 63));
    r.player_count = clamp_int(num(o, "player_count", 0), 0, 64);
    r.max_slots = clamp_int(num(o, "max_slots", 2), 0, 64);
    r.has_password = flag(o, "has_password");
    put(r.host_country, str(o, "host_country", 3));
    r.allow_spectators = flag(o, "allow_spectators");
    r.max_spectators = clamp_int(num(o, "max_spectators", 0), 0, 64);
    r.spectator_count = clamp_int(num(o, "spectator_count", 0), 0, 64);
    put(r.host_endpoint, str(o, "host_endpoint", 63));
    r.rtt_ms = -1;
    const auto lan = o.find("lan_endpoints");
    if (lan != o.end() && lan->is_array())
        for (const json& e : *lan) {
            if (!e.is_string()) break;
            const std::string s = e.get<std::string>();
            if (s.empty()) continue;
            if (r.lan_endpoint_count == 4) break;
            put(r.lan_endpoints[r.lan_endpoint_count++], s.substr(0, 63));
        }
}

// Game and version filter of the room list.
bool room_listed(const Client& c, PsxLobbyRoom& r) {
    if (!c.game_name.empty() && c.game_name != r.game_name) return false;
    const std::string v = list_version(c);
    if (!r.game_version[0]) {
        put(r.game_version, "dev");
        return true;
    }
    return v.empty() || v == "dev" || v == r.game_version;
}

void on_lobby_list(Client& c, const json& j) {
    c.room_count = 0;
    const auto arr = j.find("lobbies");
    if (arr != j.end() && arr->is_array())
        for (const json& o : *arr) {
            if (c.room_count == kRoomMax) break;
            if (!o.is_object()) continue;
            PsxLobbyRoom& r = c.rooms[c.room_count];
            read_room(o, r);
            if (room_listed(c, r)) ++c.room_count;
        }
    const auto online = j.find("online");
    c.online_count = online != j.end() && online->is_array() ? int(online->size() > 64 ? 64 : online->size()) : 0;
}

void on_chat(Client& c, const json& j, bool room_chat) {
    const std::string text = str(j, "text", 255);
    if (text.empty()) return;
    const int at = (c.chat_head + c.chat_count) % kChatMax;
    if (c.chat_count == kChatMax) c.chat_head = (c.chat_head + 1) % kChatMax;
    else ++c.chat_count;
    PsxLobbyChatLine& l = c.chat[at];
    std::memset(&l, 0, sizeof l);
    put(l.player_id, str(j, "from_player_id", 39));
    put(l.name, str(j, "from", 63));
    put(l.text, text);
    l.system = room_chat && flag(j, "system");
    l.own = !l.system && !c.player_id.empty() && c.player_id == l.player_id;
}

void send_now(Client& c, const std::string& msg) {
    queue_send(c, msg);
    flush(c);
}

}  // namespace

std::string escape(const std::string& in, size_t max) {
    std::string out;
    for (const char ch : in) {
        const unsigned char u = static_cast<unsigned char>(ch);
        const char* rep = nullptr;
        char one[2] = {ch, 0};
        if (ch == '"') rep = "\\\"";
        else if (ch == '\\') rep = "\\\\";
        else if (ch == '\n') rep = "\\n";
        else if (ch == '\r') rep = "\\r";
        else if (ch == '\t') rep = "\\t";
        else if (u < 0x20) continue;
        else rep = one;
        if (out.size() + std::strlen(rep) > max) break;
        out += rep;
    }
    return out;
}

void drop_room(Client& c) {
    c.in_room = c.is_host = false;
    c.room_id.clear();
    c.host_player_id.clear();
    c.chat_head = c.chat_count = 0;
    c.last_error[0] = 0;
}

void handle_server_json(Client& c, const char* text, size_t len) {
    const json j = json::parse(text, text + len, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    const std::string op = str(j, "op", 31);
    if (op == "welcome") {
        c.player_id = str(j, "player_id", 39);
        send_now(c, hello_msg(c));
        std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", c.display_name.c_str(),
                     c.game_name.empty() ? "(none)" : c.game_name.c_str());
        queue_send(c, list_msg(c));
        if (c.connected) queue_send(c, "{\"op\":\"get_turn_credentials\"}");
    } else if (op == "lobby_list") {
        on_lobby_list(c, j);
    } else if (op == "created" || op == "joined") {
        c.in_room = true;
        c.is_host = op == "created";
        c.room_id = str(j, "lobby_id", 39);
        c.host_player_id = c.is_host ? c.player_id : str(j, "host_player_id", 39);
    } else if (op == "chat" || op == "server_chat") {
        on_chat(c, j, op == "chat");
    } else if (op == "error") {
        std::snprintf(c.last_error, sizeof c.last_error, "%s", str(j, "code", 63).c_str());
    } else if (op == "lobby_closed" || op == "left" || op == "kicked") {
        drop_room(c);
    }
    // "turn_credentials" and "signal" belong to the transport services: read and dropped.
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

void psx_lobby_set_display_name(const char* name) {
    if (!name) return;
    Client& c = cur();
    const std::string n = lobby::cut_utf8(name, 63);
    const bool changed = n != c.display_name;
    c.display_name = n;
    if (changed && psx_lobby_connected()) {
        lobby::queue_send(c, lobby::hello_msg(c));
        lobby::flush(c);
    }
}
const char* psx_lobby_display_name() { return cur().display_name.c_str(); }
const char* psx_lobby_player_id() { return cur().player_id.c_str(); }

void psx_lobby_set_game_identity(const char* game_name, const char* game_version) {
    Client& c = cur();
    c.game_name = game_name ? lobby::cut_utf8(game_name, 63) : "";
    c.game_version = game_version && *game_version ? lobby::cut_utf8(game_version, 63) : "0.1.0";
}
const char* psx_lobby_game_version() { return cur().game_version.c_str(); }

int psx_lobby_request_list() {
    Client& c = cur();
    lobby::queue_send(c, lobby::list_msg(c));
    lobby::flush(c);
    return 0;
}

int psx_lobby_room_count() { return cur().room_count; }
const PsxLobbyRoom* psx_lobby_room(int i) { return i >= 0 && i < cur().room_count ? &cur().rooms[i] : nullptr; }
int psx_lobby_online_count() { return cur().online_count; }
int psx_lobby_in_room() { return cur().in_room; }
int psx_lobby_is_host() { return cur().is_host; }
const char* psx_lobby_room_id() { return cur().room_id.c_str(); }

int psx_lobby_create(const char* room_name, const char* password, const char* host_bind) {
    Client& c = cur();
    if (!psx_lobby_connected()) return -1;
    c.bind = host_bind && *host_bind ? lobby::cut_utf8(host_bind, 63) : "0.0.0.0:7777";
    c.last_error[0] = 0;
    const std::string msg =
        "{\"op\":\"create\",\"name\":\"" + lobby::escape(room_name && *room_name ? room_name : "Lobby", 263) +
        "\",\"game_name\":\"" + lobby::escape(c.game_name.empty() ? "Game" : c.game_name, 135) +
        "\",\"game_version\":\"" + lobby::escape(lobby::list_version(c), 135) + "\",\"password\":\"" +
        lobby::escape(password ? password : "", 263) +
        "\",\"max_slots\":2,\"allow_spectators\":false,\"host_bind\":\"" + lobby::escape(c.bind, 135) +
        "\",\"display_name\":\"" + lobby::escape(c.display_name.empty() ? "Host" : c.display_name, 135) +
        "\",\"disc_fp\":\"\"}";
    if (!lobby::queue_send(c, msg)) return -1;
    lobby::flush(c);
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    Client& c = cur();
    if (!psx_lobby_connected() || !lobby_id) return -1;
    c.bind = guest_bind && *guest_bind ? lobby::cut_utf8(guest_bind, 63) : "0.0.0.0:7778";
    const std::string msg = "{\"op\":\"join\",\"lobby_id\":\"" + lobby::escape(lobby_id, 87) + "\",\"password\":\"" +
                            lobby::escape(password ? password : "", 263) + "\",\"guest_bind\":\"" +
                            lobby::escape(c.bind, 135) + "\",\"display_name\":\"" +
                            lobby::escape(c.display_name.empty() ? "Guest" : c.display_name, 135) +
                            "\",\"game_name\":\"" + lobby::escape(c.game_name, 135) + "\",\"game_version\":\"" +
                            lobby::escape(lobby::list_version(c), 135) + "\",\"disc_fp\":\"\"}";
    if (!lobby::queue_send(c, msg)) return -1;
    lobby::flush(c);
    return 0;
}

int psx_lobby_leave() {
    Client& c = cur();
    lobby::queue_send(c, "{\"op\":\"leave\"}");
    lobby::flush(c);
    lobby::drop_room(c);
    return 0;
}

int psx_lobby_send_chat(const char* text) {
    Client& c = cur();
    if (!psx_lobby_connected() || !c.in_room || !text || !*text) return 0;
    lobby::queue_send(c, "{\"op\":\"chat\",\"text\":\"" + lobby::escape(text, 519) + "\"}");
    lobby::flush(c);
    return 0;
}

int psx_lobby_chat_count() { return cur().chat_count; }
const PsxLobbyChatLine* psx_lobby_chat_line(int i) {
    const Client& c = cur();
    return i >= 0 && i < c.chat_count ? &c.chat[(c.chat_head + i) % lobby::kChatMax] : nullptr;
}
