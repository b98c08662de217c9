// A small lobby server for process tests, on 127.0.0.1: its own WebSocket
// framing and OpenSSL's SHA-1 (not the client's), plain TCP or TLS with a
// certificate the test makes. Rooms, seats, ready, start and launch, chat,
// automatch for two; every client frame goes to the log as one JSON line.
//   lobby_test_server --port-file F --log F [--tls CERT KEY] [--rooms N]
//                     [--launch-transport T] [--auth-forget] [--turn]
// A chat text "/close" is answered with a close frame. Declining a found
// match cancels with a 30 s cooldown and requeues the other player. POSTs to /auth/* get
// the account answers over plain HTTP (logged as {"http": path, "body": ..}):
// a sign-in polled twice (202) before it gives secret "S3CRET" for account
// "acct1", a challenge nonce "N9" (404 with --auth-forget), and a session
// only for the right proof. The automatch answers name a latency probe
// point on 127.0.0.1 that echoes each datagram (logged as {"udp_probe": n}).
// With --turn it runs a loopback TURN server and hands out its credentials;
// with --turn-at PORT it hands out the same credentials for a TURN server
// the test runs on that port of 127.0.0.1 (or of the address --turn-host
// names, inside a test's network namespace); without either, every TURN
// request is refused. With --input-relay-port-file F it
// also runs the server's input relay on 127.0.0.1 (its port in F): each
// match datagram goes to every other endpoint heard with the same magic and
// session number, never back to its sender. With --input-relay-loss-file F,
// while F exists a third of the datagrams for a session's first endpoint
// are dropped (a lossy link to it that begins when the test says), picked
// by a generator of fixed seed rather than every third: a sender whose
// datagrams come round in a period of three would lose the same one each
// time.
// With --stun-port-file F --stun-mapped IP it answers STUN Binding requests
// on 127.0.0.1 (its port in F) with XOR-MAPPED-ADDRESS IP and the request's
// source port (logged as {"stun_binding": source port}). With
// --unseen-endpoints it reports no address it sees for a room's host, only
// the one the host advertises with set_host_endpoint (which it otherwise
// leaves aside). With --accounts each player stands for a signed-in one:
// its room seat and chat lines carry the account "acct-<player id>".
// A room created with allow_spectators seats a joiner past its players in
// one of four spectator seats (64..67, wire slots from the room size on);
// once one sits there and the input relay runs, the launch sends every seat
// to the relay (relay_endpoint) instead of the host's own road. The host's
// "move" puts a member on a free seat, the host itself into the spectator
// table too (host_spectates); anything else is refused with "bad_move".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../../netplay/lobby/lobby_test_server.h"
#include "../turn/turn_responder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    bool tls_done = false, upgraded = false, closed = false;
    std::string in, out;
    int id = 0;
    std::string player_id, name, room, bind;
    bool ready = false, spectator = false;
    json bios_offer;
    bool queued = false, accepted = false;
    std::string path;  // the latest path_report: "direct" or "fail"
    std::chrono::steady_clock::time_point path_at;
};

constexpr int kSpectatorSeats = 4, kSpectatorSlotBase = 64;

struct Room {
    std::string id, name, game, version;
    int max_slots = 2;
    std::vector<int> seats;  // connection ids by player seat, 0 for a free one
    int host = 0;  // the host's connection id, in a player or a spectator seat
    bool allow_spectators = false;
    int spectators[kSpectatorSeats] = {};  // connection id by spectator seat, 0 when free
    json caps;
    std::string advertised;  // the host's set_host_endpoint
};

std::map<int, std::unique_ptr<Conn>> g_conns;
std::map<std::string, Room> g_rooms;
FILE* g_log = nullptr;
int g_fake_rooms = 0;
std::string g_transport = "udp";
int g_next_id = 1, g_next_room = 1;
bool g_auth_forget = false;
int g_polls = 0;
int g_probe_fd = -1, g_probe_port = 0;
std::unique_ptr<turn_test::Responder> g_turn;
int g_turn_at = 0;  // a TURN server of the test's own on this port of 127.0.0.1
std::string g_turn_host = "127.0.0.1";  // or of this address
int g_stun_fd = -1;
uint32_t g_stun_mapped = 0;  // network order
bool g_unseen = false;
bool g_accounts = false;
// Automatch offers a second queue, "ranked", without a label of its own.
bool g_two_rulesets = false;

// The input relay: the endpoints of each session (magic word, session
// number), learned from their datagrams.
int g_relay_fd = -1;
std::map<uint64_t, std::vector<sockaddr_in>> g_relay_sessions;
std::string g_relay_loss_file;
uint64_t g_relay_loss_state = 0x9E3779B97F4A7C15ull;

// One draw of the loss: true for about one datagram in three.
bool relay_drops() {
    g_relay_loss_state ^= g_relay_loss_state << 13;
    g_relay_loss_state ^= g_relay_loss_state >> 7;
    g_relay_loss_state ^= g_relay_loss_state << 17;
    return g_relay_loss_state % 3 == 0;
}

// Whether the loss file is there; looked at once per pass over the socket.
bool relay_lossy() {
    struct stat st {};
    return !g_relay_loss_file.empty() && ::stat(g_relay_loss_file.c_str(), &st) == 0;
}

bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void relay_datagrams() {
    uint8_t d[2048];
    const bool lossy = relay_lossy();
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(g_relay_fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return;
        if (n < 10) continue;  // no match header: magic, kind, session
        uint32_t magic = 0, session = 0;
        std::memcpy(&magic, d, 4);
        std::memcpy(&session, d + 6, 4);
        std::vector<sockaddr_in>& eps = g_relay_sessions[uint64_t(magic) << 32 | session];
        bool known = false;
        for (const sockaddr_in& e : eps) known = known || same_endpoint(e, from);
        if (!known) {
            eps.push_back(from);
            std::fprintf(
                g_log, "%s\n",
                json{{"input_relay_endpoint", int(ntohs(from.sin_port))}, {"session", session}}.dump().c_str());
            std::fflush(g_log);
        }
        for (const sockaddr_in& e : eps) {
            if (same_endpoint(e, from)) continue;
            if (lossy && same_endpoint(e, eps.front()) && relay_drops()) continue;
            ::sendto(g_relay_fd, d, size_t(n), 0, reinterpret_cast<const sockaddr*>(&e), sizeof e);
        }
    }
}

bool start_relay(const std::string& port_file) {
    g_relay_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Room for a burst of every seat's datagrams while this process sleeps.
    const int size = 1 << 20;
    ::setsockopt(g_relay_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(g_relay_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (g_relay_fd < 0 || ::bind(g_relay_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t al = sizeof a;
    getsockname(g_relay_fd, reinterpret_cast<sockaddr*>(&a), &al);
    const std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << ntohs(a.sin_port) << "\n";
    return std::rename(tmp.c_str(), port_file.c_str()) == 0;
}

json probe_point() {
    return {{"endpoint", "127.0.0.1:" + std::to_string(g_probe_port)}, {"magic", 0x4b565052}, {"type", 200}};
}

std::string accept_of(const std::string& key) { return lobby_test::Server::accept_of(key); }
std::string frame(int op, const std::string& p) { return lobby_test::Server::frame(op, p); }

void send(Conn& c, const json& j) {
    const std::string t = j.dump();
    if (t.size() <= 17806) c.out += frame(1, t);
}

Conn* by_id(int id) {
    const auto it = g_conns.find(id);
    return it == g_conns.end() ? nullptr : it->second.get();
}

std::string public_ep(const std::string& bind) {
    if (g_unseen) return "";
    const size_t colon = bind.rfind(':');
    return "127.0.0.1" + (colon == std::string::npos ? std::string(":0") : bind.substr(colon));
}

std::string host_ep(const Room& r) {
    if (!r.advertised.empty()) return r.advertised;
    Conn* host = by_id(r.host);
    return host ? public_ep(host->bind) : "";
}

bool start_stun(const std::string& port_file, const std::string& mapped) {
    if (inet_pton(AF_INET, mapped.c_str(), &g_stun_mapped) != 1) return false;
    g_stun_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_stun_fd < 0 || ::bind(g_stun_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t al = sizeof a;
    getsockname(g_stun_fd, reinterpret_cast<sockaddr*>(&a), &al);
    const std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << ntohs(a.sin_port) << "\n";
    return std::rename(tmp.c_str(), port_file.c_str()) == 0;
}

// Binding requests (type 0x0001 with the magic cookie) get a success
// response carrying XOR-MAPPED-ADDRESS: the mapped address and the
// request's source port.
void answer_stun() {
    for (;;) {
        uint8_t d[576];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(g_stun_fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return;
        if (n < 20 || d[0] != 0x00 || d[1] != 0x01 || d[4] != 0x21 || d[5] != 0x12 || d[6] != 0xA4 || d[7] != 0x42)
            continue;
        std::fprintf(g_log, "%s\n", json{{"stun_binding", int(ntohs(from.sin_port))}}.dump().c_str());
        std::fflush(g_log);
        uint8_t r[32] = {0x01, 0x01, 0x00, 12, 0x21, 0x12, 0xA4, 0x42};
        std::memcpy(r + 8, d + 8, 12);
        const uint16_t xport = uint16_t(ntohs(from.sin_port) ^ 0x2112);
        const uint32_t xaddr = ntohl(g_stun_mapped) ^ 0x2112A442u;
        const uint8_t attr[12] = {0x00,
                                  0x20,
                                  0x00,
                                  8,
                                  0x00,
                                  0x01,
                                  uint8_t(xport >> 8),
                                  uint8_t(xport),
                                  uint8_t(xaddr >> 24),
                                  uint8_t(xaddr >> 16),
                                  uint8_t(xaddr >> 8),
                                  uint8_t(xaddr)};
        std::memcpy(r + 20, attr, sizeof attr);
        ::sendto(g_stun_fd, r, sizeof r, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

json seats_of(const Room& r) {
    json a = json::array();
    for (size_t i = 0; i < r.seats.size(); ++i)
        if (Conn* c = by_id(r.seats[i])) {
            json s = {{"slot", int(i)}, {"player_id", c->player_id}, {"display_name", c->name}, {"ready", c->ready}};
            if (g_accounts) s["account"] = "acct-" + c->player_id;
            if (c->bios_offer.is_object()) s["bios_offer"] = c->bios_offer;
            if (!c->path.empty()) {
                // A report stays fresh for a minute; a player re-reports well within that.
                s["path"] = c->path;
                s["path_fresh"] = std::chrono::steady_clock::now() - c->path_at < std::chrono::seconds(60);
            }
            a.push_back(s);
        }
    return a;
}

int spectator_count(const Room& r) {
    int n = 0;
    for (int id : r.spectators) n += id != 0;
    return n;
}

int player_count(const Room& r) {
    int n = 0;
    for (int id : r.seats) n += id != 0;
    return n;
}

bool host_spectates(const Room& r) {
    return r.host && std::count(std::begin(r.spectators), std::end(r.spectators), r.host);
}

// The connection id held by a seat number of the room: a player seat below
// the room's size, or one of its spectator seats when it admits them.
int* seat_at(Room& r, int slot) {
    if (slot >= 0 && slot < std::min(r.max_slots, 8)) {
        if (size_t(slot) >= r.seats.size()) r.seats.resize(size_t(slot) + 1, 0);
        return &r.seats[size_t(slot)];
    }
    const int spectator = slot - kSpectatorSlotBase;
    return r.allow_spectators && spectator >= 0 && spectator < kSpectatorSeats ? &r.spectators[spectator] : nullptr;
}

json spectators_of(const Room& r) {
    json a = json::array();
    for (int i = 0; i < kSpectatorSeats; ++i)
        if (Conn* c = by_id(r.spectators[i])) {
            json s = {{"slot", kSpectatorSlotBase + i},
                      {"player_id", c->player_id},
                      {"display_name", c->name},
                      {"ready", c->ready}};
            if (g_accounts) s["account"] = "acct-" + c->player_id;
            a.push_back(s);
        }
    return a;
}

json room_state(const Room& r, const char* op) {
    Conn* host = by_id(r.host);
    Conn* guest = nullptr;
    for (int id : r.seats)
        if (!guest && id && id != r.host) guest = by_id(id);
    bool all = player_count(r) > 1;
    for (int id : r.seats)
        if (Conn* c = by_id(id)) all = all && c->ready;
    json j = {{"op", op},
              {"lobby_id", r.id},
              {"session_id", 7},
              {"host_player_id", host ? host->player_id : ""},
              {"host_endpoint", host_ep(r)},
              {"guest_endpoint", guest ? public_ep(guest->bind) : ""},
              {"player_count", player_count(r)},
              {"max_slots", r.max_slots},
              {"all_ready", all},
              {"host_spectates", host_spectates(r)},
              {"slots", seats_of(r)},
              {"allow_spectators", r.allow_spectators},
              {"max_spectators", r.allow_spectators ? kSpectatorSeats : 0},
              {"spectator_count", spectator_count(r)},
              {"spectator_slot_base", kSpectatorSlotBase},
              {"spectator_relay_base", r.max_slots},
              {"spectators", spectators_of(r)}};
    if (r.caps.is_object()) j["match_caps"] = r.caps;
    return j;
}

void broadcast(const Room& r, const json& j) {
    for (int id : r.seats)
        if (Conn* c = by_id(id)) send(*c, j);
    for (int id : r.spectators)
        if (Conn* c = by_id(id)) send(*c, j);
}

void update(const Room& r) { broadcast(r, room_state(r, "lobby_update")); }

void leave(Conn& c) {
    const auto it = g_rooms.find(c.room);
    c.room.clear();
    c.ready = false;
    if (it == g_rooms.end()) return;
    Room& r = it->second;
    const bool was_host = r.host == c.id;
    std::erase(r.seats, c.id);
    for (int& id : r.spectators)
        if (id == c.id) id = 0;
    if (was_host || (!player_count(r) && !spectator_count(r))) {
        std::vector<int> rest = r.seats;
        rest.insert(rest.end(), std::begin(r.spectators), std::end(r.spectators));
        for (int id : rest)
            if (Conn* o = by_id(id)) {
                o->room.clear();
                send(*o, {{"op", "lobby_closed"}});
            }
        g_rooms.erase(it);
    } else {
        update(r);
    }
}

json room_list() {
    json lobbies = json::array();
    for (int i = 0; i < g_fake_rooms; ++i)
        lobbies.push_back({{"lobby_id", "f" + std::to_string(i)},
                           {"name", "Room " + std::to_string(i)},
                           {"game_name", i % 5 == 4 ? "Another Game" : "Kestravo"},
                           {"player_count", 1},
                           {"max_slots", 2}});
    for (const auto& [id, r] : g_rooms)
        lobbies.push_back({{"lobby_id", id},
                           {"name", r.name},
                           {"game_name", r.game},
                           {"game_version", r.version},
                           {"player_count", player_count(r)},
                           {"max_slots", r.max_slots},
                           {"allow_spectators", r.allow_spectators},
                           {"max_spectators", r.allow_spectators ? kSpectatorSeats : 0},
                           {"spectator_count", spectator_count(r)},
                           {"host_endpoint", host_ep(r)}});
    json players = json::array();
    for (const auto& [id, o] : g_conns)
        if (o->upgraded && !o->name.empty()) players.push_back({{"display_name", o->name}, {"game_name", "Kestravo"}});
    return {{"op", "lobby_list"}, {"lobbies", lobbies}, {"players", players}};
}

void seat_in(Conn& c, Room& r, const char* op) {
    c.room = r.id;
    c.ready = false;
    if (!r.host) r.host = c.id;  // the first seated hosts
    const auto free = std::find(r.seats.begin(), r.seats.end(), 0);
    if (free != r.seats.end()) *free = c.id;
    else r.seats.push_back(c.id);
    send(c, room_state(r, op));
}

void on_message(Conn& c, const std::string& text) {
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return;
    const std::string op = j.value("op", "");
    if (op == "hello") {
        c.name = j.value("display_name", "");
    } else if (op == "list") {
        send(c, room_list());
    } else if (op == "create") {
        leave(c);
        Room r;
        r.id = "L" + std::to_string(g_next_room++);
        r.name = j.value("name", "");
        r.game = j.value("game_name", "");
        r.version = j.value("game_version", "");
        r.max_slots = j.value("max_slots", 2);
        r.allow_spectators = j.value("allow_spectators", false);
        if (j.contains("match_caps")) r.caps = j["match_caps"];
        c.bind = j.value("host_bind", "");
        Room& in = g_rooms[r.id] = r;
        seat_in(c, in, "created");
    } else if (op == "join") {
        const auto it = g_rooms.find(j.value("lobby_id", ""));
        if (it == g_rooms.end()) return send(c, {{"op", "error"}, {"code", "gone"}});
        Room& r = it->second;
        int* watch = nullptr;
        if (player_count(r) >= r.max_slots) {
            // A full room seats a spectator when it admits them and has a seat free.
            for (int& id : r.spectators)
                if (!watch && id == 0) watch = &id;
            if (!r.allow_spectators || !watch) return send(c, {{"op", "error"}, {"code", "full"}});
        }
        leave(c);
        c.bind = j.value("guest_bind", "");
        if (watch) {
            c.room = r.id;
            c.ready = false;
            *watch = c.id;
            send(c, room_state(r, "joined"));
        } else {
            seat_in(c, r, "joined");
        }
        update(r);
    } else if (op == "leave") {
        leave(c);
        send(c, {{"op", "left"}});
    } else if (op == "set_ready") {
        c.ready = j.value("ready", false);
        c.bios_offer = j.contains("bios_offer") ? j["bios_offer"] : json();
        const auto it = g_rooms.find(c.room);
        if (it != g_rooms.end()) update(it->second);
    } else if (op == "move") {
        // The host moves somebody onto a free seat: to another player seat,
        // or between the players' and the spectators' tables (itself too).
        const auto it = g_rooms.find(c.room);
        if (it == g_rooms.end() || it->second.host != c.id) return send(c, {{"op", "error"}, {"code", "not_host"}});
        Room& r = it->second;
        int* from = seat_at(r, j.value("from_slot", -1));
        int* to = seat_at(r, j.value("to_slot", -1));
        if (!from || !to || from == to || !*from || *to) return send(c, {{"op", "error"}, {"code", "bad_move"}});
        *to = *from;
        *from = 0;
        update(r);
    } else if (op == "set_match_caps") {
        // The host's settings for its room, told to every seat.
        const auto it = g_rooms.find(c.room);
        if (it == g_rooms.end() || it->second.host != c.id) return send(c, {{"op", "error"}, {"code", "not_host"}});
        if (j.contains("match_caps")) it->second.caps = j["match_caps"];
        update(it->second);
    } else if (op == "start") {
        const auto it = g_rooms.find(c.room);
        if (it == g_rooms.end() || it->second.host != c.id) return send(c, {{"op", "error"}, {"code", "not_host"}});
        Room& r = it->second;
        if (j.contains("match_caps")) r.caps = j["match_caps"];
        json l = room_state(r, "launch");
        l["transport"] = g_transport;
        if (spectator_count(r) > 0 && g_relay_fd >= 0) {
            // Spectators watch over the input relay: every seat goes there.
            sockaddr_in a{};
            socklen_t al = sizeof a;
            getsockname(g_relay_fd, reinterpret_cast<sockaddr*>(&a), &al);
            l["relay_endpoint"] = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        } else if (r.caps.is_object() && r.caps.value("relay", "") == "host" &&
                   r.caps.value("relay_via", "") == "ice") {
            // A room whose host relays over ICE launches on the agents its players connected.
            l["transport"] = "host";
            l["relay_via"] = "ice";
        }
        broadcast(r, l);
    } else if (op == "set_host_endpoint") {
        const auto it = g_rooms.find(c.room);
        if (!g_unseen || it == g_rooms.end() || it->second.host != c.id) return;
        it->second.advertised = j.value("host_endpoint", "");
        update(it->second);
    } else if (op == "path_report") {
        // Each seat's latest report of how it reaches the host, told to the room.
        const auto it = g_rooms.find(c.room);
        if (it == g_rooms.end()) return;
        c.path = j.value("path", "");
        c.path_at = std::chrono::steady_clock::now();
        update(it->second);
    } else if (op == "get_turn_credentials") {
        if (!g_turn && !g_turn_at)
            return send(c, {{"op", "turn_credentials"}, {"ok", false}, {"error", "no_turn_server"}});
        send(c, {{"op", "turn_credentials"},
                 {"ok", true},
                 {"turn_host", g_turn ? std::string("127.0.0.1") : g_turn_host},
                 {"turn_port", g_turn ? g_turn->port() : g_turn_at},
                 {"username", "kv-user"},
                 {"password", "kv-pass"},
                 {"ttl_secs", 600}});
    } else if (op == "signal") {
        // Relayed as sent, to the named player or to the rest of the room.
        const auto it = g_rooms.find(c.room);
        if (it == g_rooms.end()) return;
        json out = j;
        out["from_player_id"] = c.player_id;
        const std::string to = j.value("to_player_id", "");
        std::vector<int> ids = it->second.seats;
        if (host_spectates(it->second)) ids.push_back(it->second.host);
        for (int id : ids)
            if (Conn* o = by_id(id); o && o != &c && (to.empty() || o->player_id == to)) send(*o, out);
    } else if (op == "chat") {
        if (j.value("text", "") == "/close") {
            c.out += frame(8, std::string("\x03\xe8", 2));
            return;
        }
        const auto it = g_rooms.find(c.room);
        if (it != g_rooms.end()) {
            json line = {{"op", "chat"},
                         {"text", j.value("text", "")},
                         {"from", c.name},
                         {"from_player_id", c.player_id},
                         {"mid", "m" + std::to_string(g_next_id++)}};
            if (g_accounts) line["from_account"] = "acct-" + c.player_id;
            broadcast(it->second, line);
        }
    } else if (op == "automatch_rulesets") {
        json rulesets = {{{"id", "duel"}, {"label", "Duel"}, {"max_slots", 2}}};
        if (g_two_rulesets)
            rulesets.push_back({{"id", "ranked"},
                                {"caps_summary", "Delay 2, no rollback"},
                                {"game_version", "1.0"},
                                {"max_slots", 2}});
        send(c, {{"op", "automatch_rulesets_ok"}, {"probe", probe_point()}, {"rulesets", rulesets}});
    } else if (op == "automatch_queue") {
        c.queued = true;
        send(c, {{"op", "automatch_queued"},
                 {"ticket_id", "t" + std::to_string(c.id)},
                 {"probe", probe_point()},
                 {"titles", {{{"pool", 1}}}}});
        std::vector<Conn*> q;
        for (auto& [id, o] : g_conns)
            if (o->queued) q.push_back(o.get());
        if (q.size() == 2)
            for (int k = 0; k < 2; ++k)
                send(*q[k], {{"op", "automatch_found"},
                             {"match_id", "m1"},
                             {"ruleset_id", "duel"},
                             {"opponent", {{"handle", q[1 - k]->name}}}});
    } else if (op == "automatch_accept") {
        c.accepted = j.value("accept", false);
        send(c, {{"op", "automatch_accept_ok"}, {"accept", c.accepted}});
        // A decline leaves the queue with a cooldown; the other player
        // goes back to the queue's front.
        if (!c.accepted) {
            c.queued = false;
            send(c, {{"op", "automatch_cancelled"}, {"reason", "declined"}, {"cooldown_secs", 30}});
            for (auto& [id, o] : g_conns)
                if (o->queued && o.get() != &c) {
                    o->accepted = false;
                    send(*o, {{"op", "automatch_requeue"}, {"queued", true}});
                }
            return;
        }
        std::vector<Conn*> q;
        for (auto& [id, o] : g_conns)
            if (o->queued && o->accepted) q.push_back(o.get());
        if (q.size() == 2) {
            Room r;
            r.id = "A" + std::to_string(g_next_room++);
            r.game = "Kestravo";
            for (size_t k = 0; k < q.size(); ++k) {
                q[k]->queued = q[k]->accepted = false;
                q[k]->bind = "0.0.0.0:" + std::to_string(7777 + int(k));
            }
            Room& in = g_rooms[r.id] = r;
            for (Conn* p : q) seat_in(*p, in, "joined");
            update(in);
        }
    }
}

// false: drop the connection
bool parse_frames(Conn& c) {
    for (;;) {
        if (c.in.size() < 2) return true;
        const uint8_t b0 = uint8_t(c.in[0]), b1 = uint8_t(c.in[1]);
        size_t len = b1 & 0x7F, hdr = 2;
        if (len == 127) return false;
        if (len == 126) {
            if (c.in.size() < 4) return true;
            len = size_t(uint8_t(c.in[2])) << 8 | uint8_t(c.in[3]);
            hdr = 4;
        }
        const bool masked = b1 & 0x80;
        if (masked) hdr += 4;
        if (c.in.size() < hdr + len) return true;
        std::string p = c.in.substr(hdr, len);
        if (masked)
            for (size_t i = 0; i < len; ++i) p[i] = char(p[i] ^ c.in[hdr - 4 + (i & 3)]);
        c.in.erase(0, hdr + len);
        const int op = b0 & 0x0F;
        std::fprintf(g_log, "%s\n",
                     json{{"client", c.id}, {"masked", masked}, {"opcode", op}, {"text", p}}.dump().c_str());
        std::fflush(g_log);
        if (op == 8) return false;
        if (op == 1) on_message(c, p);
    }
}

std::string hex(const unsigned char* d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {k[d[i] >> 4], k[d[i] & 15]};
    return out;
}

// The proof a client holding the secret sends for this nonce.
std::string proof_of(const std::string& secret, const std::string& nonce) {
    unsigned char d[32], mac[32];
    unsigned int len = 0;
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), d);
    const std::string key = hex(d, 32);
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(),
         mac, &len);
    return hex(mac, len);
}

std::pair<int, json> auth_answer(const std::string& path, const json& body) {
    if (path == "/auth/discord/start") return {200, {{"url", "http://127.0.0.1/signin"}, {"code", "C1"}}};
    if (path == "/auth/discord/poll") {
        if (++g_polls <= 2) return {202, json::object()};
        return {200,
                {{"session", "T1"},
                 {"handle", "Ann"},
                 {"discord_username", "ann"},
                 {"netplay_secret", "S3CRET"},
                 {"player_id", "acct1"}}};
    }
    if (path == "/auth/challenge") {
        if (g_auth_forget) return {404, json::object()};
        return {200, {{"nonce", "N9"}}};
    }
    const bool proved = body.value("player_id", "") == "acct1" && body.value("proof", "") == proof_of("S3CRET", "N9");
    if (!proved) return {401, json::object()};
    if (path == "/auth/session") return {200, {{"session", "T2"}, {"handle", "Ann"}, {"discord_username", "ann"}}};
    if (path == "/auth/handle") return {200, {{"handle", body.value("handle", "")}}};
    if (path == "/auth/secret/revoke") return {200, json::object()};
    return {404, json::object()};
}

// One request a connection, answered and closed.
void http_request(Conn& c, size_t head_end) {
    const size_t cl = c.in.find("Content-Length: ");
    const size_t length = cl == std::string::npos || cl > head_end ? 0 : size_t(std::atoi(c.in.c_str() + cl + 16));
    if (c.in.size() < head_end + 4 + length) return;
    const std::string path = c.in.substr(5, c.in.find(' ', 5) - 5);
    const std::string text = c.in.substr(head_end + 4, length);
    const json body = json::parse(text, nullptr, false);
    std::fprintf(g_log, "%s\n", json{{"client", c.id}, {"http", path}, {"body", text}}.dump().c_str());
    std::fflush(g_log);
    const auto [status, reply] = auth_answer(path, body.is_object() ? body : json::object());
    const std::string out = reply.dump();
    c.out += "HTTP/1.1 " + std::to_string(status) +
             " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(out.size()) +
             "\r\nConnection: close\r\n\r\n" + out;
    c.in.clear();
    c.closed = true;
}

void upgrade(Conn& c) {
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return;
    if (c.in.rfind("POST /auth/", 0) == 0) return http_request(c, end);
    std::string key;
    const size_t k = c.in.find("Sec-WebSocket-Key: ");
    if (k != std::string::npos) key = c.in.substr(k + 19, c.in.find("\r\n", k) - k - 19);
    c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             accept_of(key) + "\r\n\r\n";
    c.in.erase(0, end + 4);
    c.upgraded = true;
    c.player_id = "p" + std::to_string(c.id);
    send(c, {{"op", "welcome"}, {"player_id", c.player_id}});
}

ssize_t rd(Conn& c, char* b, size_t n) {
    if (c.ssl) {
        const int k = SSL_read(c.ssl, b, int(n));
        if (k > 0) return k;
        const int e = SSL_get_error(c.ssl, k);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? -1 : 0;
    }
    const ssize_t r = ::recv(c.fd, b, n, 0);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    return r;
}

void flush_out(Conn& c) {
    while (!c.out.empty()) {
        ssize_t k;
        if (c.ssl) {
            const int r = SSL_write(c.ssl, c.out.data(), int(c.out.size()));
            k = r > 0 ? r : -1;
        } else {
            k = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        }
        if (k <= 0) return;
        c.out.erase(0, size_t(k));
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string port_file, log_file, cert, key, relay_port_file, stun_port_file, stun_mapped;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port-file" && i + 1 < argc) port_file = argv[++i];
        else if (a == "--log" && i + 1 < argc) log_file = argv[++i];
        else if (a == "--tls" && i + 2 < argc) {
            cert = argv[++i];
            key = argv[++i];
        } else if (a == "--rooms" && i + 1 < argc) g_fake_rooms = std::atoi(argv[++i]);
        else if (a == "--launch-transport" && i + 1 < argc) g_transport = argv[++i];
        else if (a == "--auth-forget") g_auth_forget = true;
        else if (a == "--turn") g_turn = std::make_unique<turn_test::Responder>("kv-user", "kv-pass");
        else if (a == "--turn-at" && i + 1 < argc) g_turn_at = std::atoi(argv[++i]);
        else if (a == "--turn-host" && i + 1 < argc) g_turn_host = argv[++i];
        else if (a == "--input-relay-port-file" && i + 1 < argc) relay_port_file = argv[++i];
        else if (a == "--input-relay-loss-file" && i + 1 < argc) g_relay_loss_file = argv[++i];
        else if (a == "--stun-port-file" && i + 1 < argc) stun_port_file = argv[++i];
        else if (a == "--stun-mapped" && i + 1 < argc) stun_mapped = argv[++i];
        else if (a == "--unseen-endpoints") g_unseen = true;
        else if (a == "--accounts") g_accounts = true;
        else if (a == "--two-rulesets") g_two_rulesets = true;
    }
    g_log = log_file.empty() ? stdout : std::fopen(log_file.c_str(), "w");
    if (!g_log) return 2;
    SSL_CTX* ctx = nullptr;
    if (!cert.empty()) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return 2;
    }
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 16) != 0) return 2;
    socklen_t al = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
    {
        const std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << ntohs(a.sin_port) << "\n";
        std::rename(tmp.c_str(), port_file.c_str());
    }
    g_probe_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    a.sin_port = 0;
    if (::bind(g_probe_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
    al = sizeof a;
    getsockname(g_probe_fd, reinterpret_cast<sockaddr*>(&a), &al);
    g_probe_port = ntohs(a.sin_port);
    if (!relay_port_file.empty() && !start_relay(relay_port_file)) return 2;
    if (!stun_port_file.empty() && !start_stun(stun_port_file, stun_mapped)) return 2;
    for (;;) {
        std::vector<pollfd> pf{{lfd, POLLIN, 0}, {g_probe_fd, POLLIN, 0}};
        if (g_relay_fd >= 0) {
            relay_datagrams();
            pf.push_back({g_relay_fd, POLLIN, 0});
        }
        for (;;) {
            char d[64];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(g_probe_fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) break;
            std::fprintf(g_log, "%s\n", json{{"udp_probe", n}}.dump().c_str());
            std::fflush(g_log);
            ::sendto(g_probe_fd, d, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
        if (g_stun_fd >= 0) pf.push_back({g_stun_fd, POLLIN, 0});
        for (auto& [id, c] : g_conns) pf.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        ::poll(pf.data(), pf.size(), 20);
        if (g_relay_fd >= 0) relay_datagrams();
        if (g_stun_fd >= 0) answer_stun();
        for (;;) {
            const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->id = g_next_id++;
            if (ctx) {
                c->ssl = SSL_new(ctx);
                SSL_set_fd(c->ssl, fd);
                SSL_set_accept_state(c->ssl);
            }
            g_conns[c->id] = std::move(c);
        }
        std::vector<int> gone;
        for (auto& [id, cp] : g_conns) {
            Conn& c = *cp;
            if (c.ssl && !c.tls_done) {
                const int r = SSL_do_handshake(c.ssl);
                if (r == 1) {
                    c.tls_done = true;
                } else {
                    const int e = SSL_get_error(c.ssl, r);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                        std::fprintf(g_log, "%s\n", json{{"client", c.id}, {"tls_refused", true}}.dump().c_str());
                        std::fflush(g_log);
                        gone.push_back(id);
                    }
                    continue;
                }
            }
            char buf[8192];
            bool drop = false;
            for (;;) {
                const ssize_t r = rd(c, buf, sizeof buf);
                if (r == -1) break;
                if (r == 0) {
                    drop = true;
                    break;
                }
                c.in.append(buf, size_t(r));
            }
            if (!c.upgraded && !c.closed) upgrade(c);
            if (c.upgraded && !parse_frames(c)) drop = true;
            flush_out(c);
            if (c.closed && !c.upgraded && c.out.empty()) drop = true;
            if (drop) gone.push_back(id);
        }
        for (int id : gone) {
            Conn* c = by_id(id);
            if (!c) continue;
            leave(*c);
            flush_out(*c);
            if (c->ssl) SSL_free(c->ssl);
            ::close(c->fd);
            g_conns.erase(id);
        }
    }
}
