// The lobby's services for the netplay transport: TURN credentials and their
// lifetime, "signal" to the host ICE hub or the session's ring, the ICE
// hand-over at a launch, and the host's LAN beacon. The credentials' user
// name and password live only in the record; they are never logged.
#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "lobby_client.h"
#include "mnet_services.h"

namespace lobby {
namespace {

using nlohmann::json;

std::string jstr(const json& j, const char* key, size_t max) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    std::string s = it->get<std::string>();
    if (s.size() > max) s.resize(max);
    return s;
}

long long jnum(const json& j, const char* key, long long def) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return def;
    return it->get<long long>();
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

}  // namespace

int64_t wall_s() { return int64_t(std::time(nullptr)); }

bool services_ice_ready() { return mnet_host_ice_available() && mnet_ice_backend_attached(); }

namespace {

void on_turn(Client& c, const json& j) {
    Services& s = c.svc;
    s.turn_pending = 0;
    s.turn = {};
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean() || !ok->get<bool>()) {
        std::string err = jstr(j, "error", 63);
        if (err.empty()) err = "unknown";
        std::fprintf(stderr,
                     "psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                     "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                     err.c_str());
        std::fflush(stderr);
        return;
    }
    PsxLobbyTurnCredentials t{};
    put(t.stun_host, jstr(j, "stun_host", 127));
    put(t.turn_host, jstr(j, "turn_host", 127));
    put(t.username, jstr(j, "username", 191));
    put(t.password, jstr(j, "password", 127));
    t.stun_port = int32_t(jnum(j, "stun_port", 3478));
    t.turn_port = int32_t(jnum(j, "turn_port", 3478));
    t.lifetime_s = uint32_t(jnum(j, "ttl_secs", 86400));
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        std::fputs("psx_lobby: turn_credentials ok but incomplete fields\n", stderr);
        std::fflush(stderr);
        return;
    }
    t.valid = 1;
    t.fetched_s = wall_s();
    s.turn = t;
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.lifetime_s);
    std::fflush(stderr);
}

void on_ice_signal(Client& c, const json& j) {
    Services& s = c.svc;
    const int type = int(jnum(j, "type", -1));
    const int flag = int(jnum(j, "flag", 0));
    const std::string text = jstr(j, "text", 2047);
    const std::string from = jstr(j, "from_player_id", 39);
    if (type == 100 || type == 101) return;
    if (mnet_host_ice_sig_is_ours(type)) {
        // The seat is the one the hub was given for that player.
        const int seat = s.hub ? mnet_host_ice_peer_seat(s.hub, from.c_str()) : -1;
        if (s.hub && !from.empty() && seat >= 0) {
            mnet_host_ice_push_signal(s.hub, from.c_str(), seat, type, flag, text.c_str());
        } else {
            std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n",
                         from.c_str());
            std::fflush(stderr);
        }
        return;
    }
    if (type == 102) return;  // a guest's round trip: the members' latency table takes it
    if (!s.accept) return;
    const int at = (s.ring_head + s.ring_count) % kSignalRing;
    if (s.ring_count == kSignalRing) s.ring_head = (s.ring_head + 1) % kSignalRing;
    else ++s.ring_count;
    s.ring[at].type = type;
    s.ring[at].flag = flag;
    put(s.ring[at].text, text);
}

void discard_handover(Services& s) {
    for (int i = 0; i < s.handover.seat_count; ++i) mnet_host_ice_destroy_agent(s.handover.seats[i].agent);
    mnet_host_ice_destroy_agent(s.handover.guest);
    char keep[sizeof s.handover.error];
    std::memcpy(keep, s.handover.error, sizeof keep);
    s.handover = {};
    std::memcpy(s.handover.error, keep, sizeof keep);
}

void set_handover_error(Services& s, const char* text) {
    if (!s.handover.error[0]) std::snprintf(s.handover.error, sizeof s.handover.error, "%s", text);
}

int send_signal_json(Client& c, const char* to, int type, int flag, const char* text) {
    if (!c.connected || c.fd < 0 || !c.in_room) return -1;
    const std::string msg = "{\"op\":\"signal\",\"lobby_id\":\"" + escape(c.join.lobby_id, 87) +
                            "\",\"to_player_id\":\"" + escape(to ? to : "", 87) +
                            "\",\"type\":" + std::to_string(type) + ",\"flag\":" + std::to_string(flag) +
                            ",\"text\":\"" + escape(text ? text : "", 4095) + "\"}";
    if (!c.upgraded) return queue_send(c, msg) ? 0 : -1;
    // Signals go ahead of anything queued: a match waits on them.
    return send_text_now(c, msg) ? 0 : -1;
}

// The port of an address:port text, 0 when there is none.
int port_of(const std::string& bind) {
    const size_t colon = bind.rfind(':');
    if (colon == std::string::npos) return 0;
    const int p = std::atoi(bind.c_str() + colon + 1);
    return p > 0 && p < 65536 ? p : 0;
}

void hub_send_signal(const char* player, int wire_type, int generation, const char* text, void* user) {
    send_signal_json(*static_cast<Client*>(user), player, wire_type, generation, text);
}

int hub_send_json(const char* text, void* user) {
    Client& c = *static_cast<Client*>(user);
    return c.upgraded && send_text_now(c, text) ? 0 : -1;
}

// A room whose host relays over ICE keeps one agent per other member (on a
// guest, the one toward the host) connected while the players wait.
void hub_upkeep(Client& c) {
    Services& s = c.svc;
    const bool on =
        c.in_room && c.upgraded && c.caps.valid && c.caps.relay_host && c.caps.relay_via_ice && services_ice_ready();
    if (!on) {
        if (s.hub) mnet_host_ice_destroy(&s.hub);
        if (!c.in_room) s.hub_handed = 0;
        return;
    }
    if (s.hub_handed) return;
    if (!s.hub && !(s.hub = mnet_host_ice_create())) return;
    MNetHostIcePeerEntry peers[8];
    int n = 0, own_seat = -1;
    for (int i = 0; i < c.member_count; ++i) {
        const PsxLobbyMember& m = c.members[i];
        if (c.player_id == m.player_id) {
            own_seat = m.seat;
            continue;
        }
        if (m.is_spectator || n == 8) continue;
        if (!c.is_host && c.host_player_id != m.player_id) continue;
        peers[n++] = {m.player_id, m.seat};
    }
    MNetHostIceConfig cfg{};
    cfg.enabled = n > 0 && own_seat >= 0;
    cfg.host = c.is_host;
    cfg.own_seat = own_seat;
    cfg.peers = peers;
    cfg.peer_count = n;
    const PsxLobbyTurnCredentials& t = s.turn;
    if (t.valid) {
        cfg.stun_host = t.stun_host;
        cfg.stun_port = uint16_t(t.stun_port);
        cfg.turn_host = t.turn_host;
        cfg.turn_port = uint16_t(t.turn_port);
        cfg.turn_user = t.username;
        cfg.turn_password = t.password;
    }
    cfg.send_signal = hub_send_signal;
    cfg.send_json = hub_send_json;
    cfg.user = &c;
    mnet_host_ice_update(s.hub, &cfg);
}

}  // namespace

Services::~Services() {
    if (hub) mnet_host_ice_destroy(&hub);
    discard_handover(*this);
    mnet_lan_beacon_close(beacon_pub);
}

void services_on_json(Client& c, const std::string& op, const json& j) {
    if (op == "turn_credentials") on_turn(c, j);
    if (op == "signal") on_ice_signal(c, j);
}

void services_reset(Client& c) {
    Services& s = c.svc;
    s.turn = {};
    s.turn_pending = 0;
    s.ring_head = s.ring_count = 0;
    if (s.hub) mnet_host_ice_destroy(&s.hub);
    s.hub_handed = 0;
    discard_handover(s);
    mnet_lan_beacon_close(s.beacon_pub);
    s.beacon_pub = nullptr;
}

// A host in a room publishes its private game endpoint on the LAN; a bind
// with no private address (0.0.0.0 among them) publishes nothing.
void services_pump(Client& c) {
    Services& s = c.svc;
    const bool publish = c.in_room && c.is_host && mnet_lan_endpoint_valid(c.bind.c_str()) && port_of(c.bind);
    if (!publish) {
        mnet_lan_beacon_close(s.beacon_pub);
        s.beacon_pub = nullptr;
    } else {
        if (!s.beacon_pub && mnet_lan_beacon_publish_open(&s.beacon_pub, 0) == 0)
            mnet_lan_beacon_publish_set(s.beacon_pub, c.join.lobby_id, c.bind.c_str(), c.display_name.c_str());
        if (s.beacon_pub) mnet_lan_beacon_publish_tick(s.beacon_pub);
    }
    hub_upkeep(c);
    if (s.handover.ready && mnet_svc_now_ms() - uint64_t(s.handover.prepared_at) > 60000) discard_handover(s);
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

int psx_lobby_request_turn_credentials() {
    Client& c = cur();
    if (!c.connected || c.fd < 0) return -1;
    const PsxLobbyTurnCredentials& t = c.svc.turn;
    const int64_t now = lobby::wall_s();
    if (t.valid && t.fetched_s && t.lifetime_s && t.fetched_s <= now && now - t.fetched_s + 60 < int64_t(t.lifetime_s))
        return 0;
    if (lobby::queue_send(c, "{\"op\":\"get_turn_credentials\"}")) c.svc.turn_pending = 1;
    return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
    lobby::Services& s = cur().svc;
    const int64_t now = lobby::wall_s();
    if (s.turn.valid && s.turn.fetched_s && s.turn.lifetime_s &&
        (s.turn.fetched_s > now || now - s.turn.fetched_s >= int64_t(s.turn.lifetime_s))) {
        s.turn = {};
        s.turn_pending = 0;
    }
    return &s.turn;
}

int psx_lobby_send_signal(int type, int flag, const char* text) {
    return lobby::send_signal_json(cur(), nullptr, type, flag, text);
}

int psx_lobby_send_signal_to(const char* to, int type, int flag, const char* text) {
    return lobby::send_signal_json(cur(), to, type, flag, text);
}

void psx_lobby_set_ice_signal_accept(int on) { cur().svc.accept = on != 0; }

void psx_lobby_clear_signals() { cur().svc.ring_head = cur().svc.ring_count = 0; }

int psx_lobby_poll_signal(int* type, int* flag, char* text, int size) {
    lobby::Services& s = cur().svc;
    if (!s.ring_count) return 0;
    const lobby::Services::Signal& e = s.ring[s.ring_head];
    if (type) *type = e.type;
    if (flag) *flag = e.flag;
    if (text && size > 0) std::snprintf(text, size_t(size), "%s", e.text);
    s.ring_head = (s.ring_head + 1) % lobby::kSignalRing;
    --s.ring_count;
    return 1;
}

int psx_lobby_ice_collect(const char* const* players, const int* seats, int count) {
    Client& c = cur();
    lobby::Services& s = c.svc;
    lobby::discard_handover(s);
    s.handover.error[0] = 0;
    s.handover.for_host = c.is_host;
    s.handover.prepared_at = int64_t(mnet_svc_now_ms());
    auto fail = [&](const std::string& text) {
        std::snprintf(s.handover.error, sizeof s.handover.error, "%s", text.c_str());
        lobby::discard_handover(s);
        return -1;
    };
    if (!s.hub) return fail("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    if (c.is_host) {
        for (int i = 0; i < count; ++i) {
            if (!players || !players[i] || !*players[i] || c.player_id == players[i]) continue;
            if (s.handover.seat_count == 8) return fail("too many guests for the ICE hub");
            MNetIceAgent* a = mnet_host_ice_take_completed(s.hub, players[i]);
            if (!a)
                return fail("\"" + std::string(players[i]) + "\" (seat " + std::to_string(seats ? seats[i] : -1) +
                            ") is not connected over ICE");
            PsxLobbyIceSeat& seat = s.handover.seats[s.handover.seat_count++];
            seat.seat = seats ? seats[i] : -1;
            std::snprintf(seat.player_id, sizeof seat.player_id, "%s", players[i]);
            seat.agent = a;
        }
        if (!s.handover.seat_count) return fail("no guest is seated");
    } else {
        s.handover.guest = mnet_host_ice_take_completed(s.hub, c.host_player_id.c_str());
        if (!s.handover.guest) return fail("this client is not connected to the host over ICE");
    }
    s.handover.ready = 1;
    s.hub_handed = 1;
    return 0;
}

int psx_lobby_ice_take_hub(PsxLobbyIceSeat* out, int capacity) {
    lobby::Services& s = cur().svc;
    if (!out || capacity <= 0) return -1;
    if (s.handover.ready && s.handover.for_host) {
        if (capacity < s.handover.seat_count) {
            std::snprintf(s.handover.error, sizeof s.handover.error, "output array too small for %d seats",
                          s.handover.seat_count);
            return -1;
        }
        const int n = s.handover.seat_count;
        std::memcpy(out, s.handover.seats, sizeof(PsxLobbyIceSeat) * size_t(n));
        s.handover.seat_count = 0;  // taken: the session owns the agents now
        lobby::discard_handover(s);
        return n;
    }
    lobby::set_handover_error(s, "no ICE hub handover is pending");
    return -1;
}

MNetIceAgent* psx_lobby_ice_take_guest_agent() {
    lobby::Services& s = cur().svc;
    if (s.handover.ready && !s.handover.for_host && s.handover.guest) {
        MNetIceAgent* a = s.handover.guest;
        s.handover.guest = nullptr;
        lobby::discard_handover(s);
        return a;
    }
    lobby::set_handover_error(s, "no ICE guest handover is pending");
    return nullptr;
}

void psx_lobby_ice_discard() { lobby::discard_handover(cur().svc); }
void psx_lobby_ice_destroy_agent(MNetIceAgent* agent) { mnet_host_ice_destroy_agent(agent); }
int psx_lobby_ice_available() { return mnet_host_ice_available(); }

int psx_lobby_ice_connected_count() {
    MNetHostIceStatus st;
    mnet_host_ice_status(cur().svc.hub, &st);
    return st.completed;
}

int psx_lobby_ice_handover_ready() { return cur().svc.handover.ready; }

int psx_lobby_endpoint_is_public_ipv4(const char* text) {
    if (!text) return 0;
    unsigned a, b, c, d;
    int port;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &tail) != 5) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return 0;
    if (a == 0 || a == 10 || a == 127 || a >= 224) return 0;
    if ((a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return 0;
    if (a == 100 && b >= 64 && b <= 127) return 0;  // carrier-grade NAT
    return 1;
}
