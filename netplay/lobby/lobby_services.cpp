// The lobby's services for the netplay transport: TURN credentials and their
// lifetime, "signal" to the host ICE hub or the session's ring, the ICE
// hand-over at a launch, and the host's LAN beacon. The credentials' user
// name and password live only in the record; they are never logged.
#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lobby_client.h"
#include "mnet_services.h"
#include "psx_host_options.h"

namespace lobby {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so callers need only one
// check. Text longer than max is cut by bytes rather than refused.
std::string jstr(const json& j, const char* key, size_t max) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    std::string s = it->get<std::string>();
    if (s.size() > max) s.resize(max);
    return s;
}

// Only integer JSON numbers count: a quoted "3478", a float or null yields def, just as a missing
// key does. Callers narrow the result themselves, and no range is checked here.
long long jnum(const json& j, const char* key, long long def) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return def;
    return it->get<long long>();
}

// N comes from the array itself, so the bound can't drift from the field's size. Text that is too
// long is cut, and the field ends in a zero byte either way.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

}  // namespace

// Calendar seconds, used for the credentials' age. Unlike the millisecond clock behind the pump's
// timers it can be set back or forward, which is why the lifetime checks also handle a fetch time
// that lies in the future.
int64_t wall_s() { return int64_t(std::time(nullptr)); }

namespace {
// Empty until psx_lobby_set_net_probes fills it. It is shared by the whole process rather than
// kept per client, and each use tests the member first, so the upkeep runs with none installed.
PsxLobbyNetProbes g_probes{};
}  // namespace

// Maps a seat to its index in the latency table: players 0 to 7 keep their number, and four
// spectator seats follow at 8 to 11. With the default base of 64, seat 66 becomes 8 + 66 - 64 =
// 10. Other seats give -1, which callers must test before indexing.
int latency_slot(const Client& c, int seat) {
    const int base = c.join.spectator_slot_base > 0 ? c.join.spectator_slot_base : 64;
    if (seat >= 0 && seat <= 7) return seat;
    if (seat >= base && seat < base + 4) return 8 + seat - base;
    return -1;
}

// The sample goes to the seat the player holds now, so a player who has left the member list is
// ignored. A stored value only ever rises here: after 40, a sample of 35 changes nothing and one
// of 55 replaces it. Lowering or clearing an entry has to happen elsewhere.
void latency_store_for_peer(Client& c, const std::string& player_id, int ms) {
    if (player_id.empty() || ms < 0) return;
    for (int i = 0; i < c.member_count; ++i) {
        if (player_id != c.members[i].player_id) continue;
        const int at = latency_slot(c, c.members[i].seat);
        if (at >= 0 && ms > c.latency[at]) c.latency[at] = ms;
        return;
    }
}

bool services_ice_ready() { return mnet_host_ice_available() && mnet_ice_backend_attached(); }

namespace {

// The old record is dropped before the answer is judged, so a refusal or an incomplete answer
// leaves no credentials at all rather than stale ones. Clearing turn_pending first lets
// ice_probe_upkeep ask again once its retry time has come.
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
    // The answer is built in a local copy and reaches s.turn only when whole, so readers of the
    // shared record find either valid set with host, user and password present, or an empty
    // record.
    PsxLobbyTurnCredentials t{};
    put(t.stun_host, jstr(j, "stun_host", 127));
    put(t.turn_host, jstr(j, "turn_host", 127));
    put(t.username, jstr(j, "username", 191));
    put(t.password, jstr(j, "password", 127));
    t.stun_port = int32_t(jnum(j, "stun_port", 3478));
    t.turn_port = int32_t(jnum(j, "turn_port", 3478));
    t.lifetime_s = uint32_t(jnum(j, "ttl_secs", 86400));
    // A missing STUN host is accepted, since the probe can fall back on the default one. Without
    // these three fields no relay can be used, so the record stays empty.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        std::fputs("psx_lobby: turn_credentials ok but incomplete fields\n", stderr);
        std::fflush(stderr);
        return;
    }
    // The lifetime counts from the moment the answer is handled here, not from when the server
    // issued it.
    t.valid = 1;
    t.fetched_s = wall_s();
    s.turn = t;
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.lifetime_s);
    std::fflush(stderr);
}

// Declared ahead because on_ice_signal needs both this and hub_upkeep, while their definitions
// depend on helpers further down.
bool probe_eligible(const Client& c);

void hub_upkeep(Client& c);

// Sorts an incoming signal by type: the host hub's own go to the hub, 102 belongs to the latency
// table, and the rest wait in the ring for either ice_probe_upkeep or psx_lobby_poll_signal. A
// message without a type reads as -1.
void on_ice_signal(Client& c, const json& j) {
    Services& s = c.svc;
    const int type = int(jnum(j, "type", -1));
    const int flag = int(jnum(j, "flag", 0));
    const std::string text = jstr(j, "text", 2047);
    const std::string from = jstr(j, "from_player_id", 39);
    if (type == 100 || type == 101) return;
    if (mnet_host_ice_sig_is_ours(type)) {
        // The seat is the sender's in the room: a guest who sat down since the
        // hub's last update is held for the agent the next update builds.
        int seat = -1;
        // The sender must be a seated player of this room. Spectators, strangers and an empty
        // sender leave seat at -1 and are refused below.
        for (int i = 0; i < c.member_count && !from.empty(); ++i)
            if (from == c.members[i].player_id && !c.members[i].is_spectator) seat = c.members[i].seat;
        // The room update that seats a guest and the guest's first signals
        // can come in one read, after this pump's upkeep: the hub takes the
        // room as it stands first, else a hub still off (its host alone in
        // the room until now, or back from a match) refuses them unheld.
        if (seat >= 0 && (!s.hub || mnet_host_ice_peer_seat(s.hub, from.c_str()) != seat)) hub_upkeep(c);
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
    // The other player's probe may speak first: a room the probe will run in
    // takes its signals before this side's probe opens.
    if (!s.accept && !probe_eligible(c)) return;
    // The slot is worked out before the head moves. With a full ring, head + count wraps back to
    // head, so the oldest signal is overwritten and the head steps past it, while the count stays
    // at kSignalRing. The newest signals survive in order.
    const int at = (s.ring_head + s.ring_count) % kSignalRing;
    if (s.ring_count == kSignalRing) s.ring_head = (s.ring_head + 1) % kSignalRing;
    else ++s.ring_count;
    s.ring[at].type = type;
    s.ring[at].flag = flag;
    put(s.ring[at].text, text);
}

// Destroys the agents still held and empties the hand-over. Whoever takes an agent out must first
// clear its pointer or the seat count, or the agent is destroyed under its new owner. The error
// text is carried over, so the reason of a failed collect can still be read.
void discard_handover(Services& s) {
    for (int i = 0; i < s.handover.seat_count; ++i) mnet_host_ice_destroy_agent(s.handover.seats[i].agent);
    mnet_host_ice_destroy_agent(s.handover.guest);
    char keep[sizeof s.handover.error];
    std::memcpy(keep, s.handover.error, sizeof keep);
    s.handover = {};
    std::memcpy(s.handover.error, keep, sizeof keep);
}

// The first error stands. After a failed psx_lobby_ice_collect, a later attempt to take the agents
// would otherwise replace the real cause with "no handover is pending".
void set_handover_error(Services& s, const char* text) {
    if (!s.handover.error[0]) std::snprintf(s.handover.error, sizeof s.handover.error, "%s", text);
}

// Returns 0 once the message is accepted for sending and -1 when there is no connection or room,
// or sending fails. A null recipient is sent as an empty to_player_id, the form the waiting-room
// probe and psx_lobby_send_signal use.
int send_signal_json(Client& c, const char* to, int type, int flag, const char* text) {
    if (!c.connected || c.fd < 0 || !c.in_room) return -1;
    const std::string msg = "{\"op\":\"signal\",\"lobby_id\":\"" + escape(c.join.lobby_id, 87) +
                            "\",\"to_player_id\":\"" + escape(to ? to : "", 87) +
                            "\",\"type\":" + std::to_string(type) + ",\"flag\":" + std::to_string(flag) +
                            ",\"text\":\"" + escape(text ? text : "", 4095) + "\"}";
    // Before the upgrade is done the signal can only join the queue; going ahead of it is possible
    // only on an upgraded connection.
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

// The hub calls back with the pointer set as cfg.user in hub_upkeep, which must be the Client
// itself. The result is dropped: a signal that can't be sent now is not kept here for later.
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
        // The hub goes as soon as one condition fails, and a later pump builds a new one.
        // hub_handed outlasts this while the room lasts, so a lost connection or changed caps
        // alone don't start new agents after a hand-over.
        if (s.hub) mnet_host_ice_destroy(&s.hub);
        if (!c.in_room) s.hub_handed = 0;
        return;
    }
    // From a successful psx_lobby_ice_collect until psx_lobby_resume_waiting_room_rtt, a reset or
    // leaving the room, the hub is left alone, so no agents are built for guests whose agents the
    // match now holds.
    if (s.hub_handed) return;
    if (!s.hub && !(s.hub = mnet_host_ice_create())) return;
    MNetHostIcePeerEntry peers[8];
    int n = 0, own_seat = -1;
    bool watching = false;
    // The list is rebuilt from the members on each call, so joins, departures and seat changes
    // reach the hub without separate events. The client's own entry supplies only its seat and
    // whether it watches.
    for (int i = 0; i < c.member_count; ++i) {
        const PsxLobbyMember& m = c.members[i];
        if (c.player_id == m.player_id) {
            own_seat = m.seat;
            watching = m.is_spectator;
            continue;
        }
        if (m.is_spectator || n == 8) continue;
        // A guest keeps just the host in its list. That is why psx_lobby_ice_status_line can read
        // entry 0 as the host on a guest.
        if (!c.is_host && c.host_player_id != m.player_id) continue;
        peers[n++] = {m.player_id, m.seat};
    }
    MNetHostIceConfig cfg{};
    // A spectator watches over the server's relay: it has no agent of its own.
    cfg.enabled = n > 0 && own_seat >= 0 && !watching;
    cfg.host = c.is_host;
    cfg.own_seat = own_seat;
    cfg.peers = peers;
    cfg.peer_count = n;
    const PsxLobbyTurnCredentials& t = s.turn;
    // Without valid credentials the server fields stay zero; since this runs each pump, an answer
    // that comes later is passed on by the next update.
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
    // The hub's agents are the match's road: a seat's round trip is known
    // once its current player's agent has connected and answered, so waiting
    // for a seat's round trip also waits for that player's ICE path.
    for (int i = 0; i < n; ++i)
        latency_store_for_peer(c, peers[i].player_id, mnet_host_ice_peer_rtt_ms(s.hub, peers[i].seat));
}

// ---- the pump's upkeep: relay, round trips, advertising, the waiting-room probe

int services_endpoint_port(const char* text) {
    const char* colon = text ? std::strrchr(text, ':') : nullptr;
    if (!colon || !colon[1]) return 0;
    char* end = nullptr;
    const long p = std::strtol(colon + 1, &end, 10);
    return *end == 0 && p > 0 && p < 65536 ? int(p) : 0;
}

// A textual check with no name lookup. The bare forms must match whole, the others need the port's
// colon, except "127.", which covers that entire range.
bool loopback_endpoint(const std::string& e) {
    return e.rfind("127.", 0) == 0 || e.rfind("::1:", 0) == 0 || e == "::1" || e.rfind("localhost:", 0) == 0 ||
           e == "localhost";
}

// Inputs through the lobby server: the host's and guest's endpoints are the
// one address (both behind one NAT seen from outside), or the room says so.
bool server_input_relay(const Client& c) {
    // Rooms with a transport of their own never use the server's input relay, so this comes before
    // the room's force flag.
    if (c.join.host_relay_transport || c.join.ice_transport) return false;
    if (c.caps.valid && c.caps.force_input_relay) return true;
    const char* h = c.join.host_endpoint;
    const char* g = c.join.guest_endpoint;
    // Equal endpoints count only when both carry a port, so two empty ones don't match. If the
    // shared address is this client's own bind, it is not an outside address seen through a NAT
    // and the relay stays off.
    return services_endpoint_port(h) > 0 && services_endpoint_port(g) > 0 && !std::strcmp(h, g) &&
           (c.bind.empty() || c.bind != h);
}

// Null when the member list doesn't hold this client yet, as can happen before the first room
// update; callers must test it.
const PsxLobbyMember* own_member(const Client& c) {
    for (int i = 0; i < c.member_count; ++i)
        if (c.player_id == c.members[i].player_id) return &c.members[i];
    return nullptr;
}

// The first member with a player id that is not this client's.
const PsxLobbyMember* other_member(const Client& c) {
    // Members without an id are passed over. With more than two in the room the result depends on
    // list order, so the two waiting-room probes measure one player, not all.
    for (int i = 0; i < c.member_count; ++i)
        if (c.members[i].player_id[0] && c.player_id != c.members[i].player_id) return &c.members[i];
    return nullptr;
}

// True from entering a room until a launch begins. Both flags are needed: launch_pending is
// cleared at the hand-over, and match_signalling then keeps the waiting-room probes away from the
// match.
bool waiting(const Client& c) { return c.in_room && !c.launch_pending && !c.match_signalling; }

bool ice_relay_room(const Client& c) { return c.caps.valid && c.caps.relay_host && c.caps.relay_via_ice; }

// A lone member has nobody to probe, and a room relayed over ICE is measured by the hub instead.
bool probe_eligible(const Client& c) { return waiting(c) && c.member_count > 1 && !ice_relay_room(c); }

int relay_send(const char* text, void* user) {
    Client& c = *static_cast<Client*>(user);
    if (!c.connected || c.fd < 0 || !c.in_room || !text) return -1;
    if (!queue_send(c, text)) return 0;
    if (c.upgraded) flush(c);
    return 0;
}

void relay_upkeep(Client& c) {
    Services& s = c.svc;
    // The relay object is made once and then reused across rooms; it is switched on and off
    // through cfg.enabled. If it can't be made, the next pump tries again.
    if (!s.relay && !(s.relay = mnet_host_relay_create())) return;
    const PsxLobbyMember* me = own_member(c);
    const int port = port_of(c.bind);
    MNetHostRelayConfig cfg{};
    // Off from the launch on (the launcher clears launch-pending as it hands
    // over): the match binds the game port the relay would hold.
    cfg.enabled = c.connected && c.in_room && c.caps.valid && c.caps.relay_host && !c.caps.relay_via_ice &&
                  !c.launch_pending && !c.match_signalling && !(me && me->is_spectator) && !(c.is_host && !port);
    cfg.host = c.is_host;
    cfg.game_port = uint16_t(port);
    cfg.host_endpoint = c.join.host_endpoint;
    cfg.send = relay_send;
    cfg.user = &c;
    mnet_host_relay_update(s.relay, &cfg);
    // What the router said of the port, once each time it changes.
    MNetHostRelayStatus st;
    mnet_host_relay_status(s.relay, &st);
    const std::string said = st.mode == 1 ? st.port.message : "";
    if (said != s.relay_said && !said.empty()) {
        if (st.port.endpoint[0])
            std::fprintf(stderr, "psx_lobby: host port at %s: %s\n", st.port.endpoint, said.c_str());
        else std::fprintf(stderr, "psx_lobby: host port: %s\n", said.c_str());
    }
    // Stored even when empty, so a message that disappears and then returns is logged again.
    s.relay_said = said;
}

// The peer probe measures the UDP road to the game port. A room whose host
// relays over ICE plays over the hub's agents, which measure each seat's
// player themselves: a UDP answer there would fill a seat's round trip
// before that player's ICE path is up (and from whoever pinged the port).
bool peer_probe_wanted(const Client& c) { return waiting(c) && !server_input_relay(c) && !ice_relay_room(c); }

// Closing forgets the room's probe whole: its socket (the peer it learned,
// the answers still on their way) and its ping schedule, so the next room's
// first ping goes out at once.
void rtt_close(Services& s) {
    mnet_rtt_probe_close(s.rtt);
    s.rtt = nullptr;
    s.next_ping_ms = 0;
    s.rtt_room.clear();
    s.rtt_player.clear();
}

// Opens or re-targets the peer probe: the join's peer endpoint, else (a
// guest) the room's host endpoint.
void rtt_ensure(Client& c) {
    Services& s = c.svc;
    if (!peer_probe_wanted(c)) return rtt_close(s);
    // A room left and another entered in one read never shows a pump out of
    // a room: the probe is the room's it was opened in.
    if (s.rtt && s.rtt_room != c.join.lobby_id) rtt_close(s);
    // Nor does it outlive the room's other player: a peer a host learned
    // from its guest's pings is that guest's, so a guest that left (or was
    // replaced) is pinged no more and the next one is learned afresh.
    const PsxLobbyMember* other = other_member(c);
    const char* player = other ? other->player_id : "";
    if (s.rtt && s.rtt_player != player) rtt_close(s);
    if (!s.rtt) {
        // With a null bind the probe is not tied to the game port. That is chosen when no bind is
        // set, and for a guest in a room of more than two players; a host with a bind keeps it, so
        // guests' pings to its game port reach the probe.
        const bool any = c.bind.empty() || (!c.is_host && c.join.player_count > 2);
        if (mnet_rtt_probe_open(&s.rtt, any ? nullptr : c.bind.c_str()) != 0) {
            s.rtt = nullptr;
            return;
        }
        // Room and player are noted only after a successful open; they are what the two checks
        // above compare against on the next pump.
        s.rtt_room = c.join.lobby_id;
        s.rtt_player = player;
    }
    // Set on each pump, so an endpoint that arrives or changes after the open is picked up without
    // reopening. A host with no peer endpoint sets none and learns its peer from the guest's
    // pings.
    if (services_endpoint_port(c.join.peer_endpoint) > 0) mnet_rtt_probe_set_peer(s.rtt, c.join.peer_endpoint);
    else if (!c.is_host && services_endpoint_port(c.join.host_endpoint) > 0)
        mnet_rtt_probe_set_peer(s.rtt, c.join.host_endpoint);
}

// Type 102 carries the milliseconds as decimal text. Only a guest sends it, so that the host can
// show a figure it didn't measure itself.
void send_round_trip_to_host(Client& c, int ms) {
    if (c.is_host || c.host_player_id.empty()) return;
    send_signal_json(c, c.host_player_id.c_str(), 102, 0, std::to_string(ms).c_str());
}

void peer_probe_upkeep(Client& c) {
    Services& s = c.svc;
    if (!peer_probe_wanted(c)) return rtt_close(s);
    rtt_ensure(c);
    if (!s.rtt) return;
    uint32_t sample = 0;
    // Answers are read before the next ping goes out. The sample is credited to other_member, the
    // same player rtt_ensure has just tied the probe to.
    if (mnet_rtt_probe_pump(s.rtt, &sample) > 0) {
        if (const PsxLobbyMember* o = other_member(c)) latency_store_for_peer(c, o->player_id, int(sample));
        send_round_trip_to_host(c, int(sample));
    }
    const uint64_t now = mnet_svc_now_ms();
    // While the peer is unknown next_ping_ms is not advanced, so the first ping leaves on the very
    // pump that finds the peer known; after that one goes every 2.5 seconds.
    if (now >= s.next_ping_ms && mnet_rtt_probe_peer_known(s.rtt)) {
        mnet_rtt_probe_ping(s.rtt);
        s.next_ping_ms = now + 2500;
    }
}

void lan_beacon_upkeep(Client& c) {
    Services& s = c.svc;
    // Publishing ends as soon as a launch is pending, while listening further down depends only on
    // not hosting. A bind without a usable port is not announced, since guests could not reach it.
    const bool publish = c.in_room && c.is_host && !c.launch_pending && c.join.lobby_id[0] &&
                         mnet_lan_endpoint_valid(c.bind.c_str()) && port_of(c.bind);
    if (!publish) {
        mnet_lan_beacon_close(s.beacon_pub);
        s.beacon_pub = nullptr;
    } else {
        if (!s.beacon_pub && mnet_lan_beacon_publish_open(&s.beacon_pub, 0) == 0) {
            if (mnet_lan_beacon_publish_set(s.beacon_pub, c.join.lobby_id, c.bind.c_str(), c.display_name.c_str()) !=
                0) {
                // A beacon that could not be given its room is closed at once; left open, the test
                // above would take it for a working one and never set it.
                mnet_lan_beacon_close(s.beacon_pub);
                s.beacon_pub = nullptr;
            } else {
                std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \xe2\x86\x92 %s\n", c.join.lobby_id,
                             c.bind.c_str());
            }
        }
        // Runs on each pump, including the one that opened the beacon; the calls themselves carry
        // no interval here.
        if (s.beacon_pub) mnet_lan_beacon_publish_tick(s.beacon_pub);
    }
    // Everyone not hosting a room listens for the rooms of this network.
    if (c.in_room && c.is_host) {
        mnet_lan_beacon_close(s.beacon_listen);
        s.beacon_listen = nullptr;
        return;
    }
    if (!s.beacon_listen && mnet_lan_beacon_listen_open(&s.beacon_listen, kMNetLanBeaconPort) != 0)
        s.beacon_listen = nullptr;
    // A beacon just heard may offer a nearer address for a room that has not answered yet, so the
    // list is pinged again. The list_probe test keeps that from cutting short a round already
    // running, and the loop below skips it when each room has a figure.
    if (s.beacon_listen && mnet_lan_beacon_listen_pump(s.beacon_listen) > 0 && c.room_count && !s.list_probe) {
        bool unknown = false;
        for (int i = 0; i < c.room_count && !unknown; ++i) unknown = c.rooms[i].rtt_ms < 0;
        if (unknown) list_rtt_start(c);
    }
}

void send_host_endpoint(Client& c) {
    const char* ep = c.join.host_endpoint;
    // Marked done before the checks, so an empty endpoint or a failed send is not retried on each
    // pump. Only a new room starts the work again.
    c.svc.adv_state = 2;
    if (!*ep) return;
    send_text_now(c, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"" + escape(ep, 135) + "\"}");
    c.svc.adv_sent = ep;
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", ep);
    std::fflush(stderr);
}

// The host tells the server the address guests reach it on: its own when
// it is loopback, else the public one STUN maps its bind to.
void advertise_upkeep(Client& c) {
    Services& s = c.svc;
    // adv_state goes from 0, idle, to 1, due, to 2, finished. Comparing room ids rather than
    // watching for "not in a room" also catches a change from one hosted room to the next between
    // two pumps.
    if (c.in_room && c.is_host && s.adv_room != c.join.lobby_id) {
        s.adv_room = c.join.lobby_id;
        s.adv_sent.clear();
        s.adv_state = 1;
        s.adv_deadline_ms = mnet_svc_now_ms() + 500;
    }
    if (!c.in_room) {
        s.adv_room.clear();
        s.adv_sent.clear();
    }
    if (s.adv_state != 1) return;
    if (!c.is_host || !c.in_room || c.launch_pending) {
        s.adv_state = 0;
        return;
    }
    if (server_input_relay(c)) {
        s.adv_state = 2;
        return;
    }
    // Waits up to half a second for the lobby's credentials, because their STUN server is
    // preferred. Valid credentials end the wait early; past the deadline the default server is
    // used.
    if (!s.turn.valid && mnet_svc_now_ms() < s.adv_deadline_ms) return;
    if (c.bind.empty()) {
        s.adv_state = 2;
        return;
    }
    if (!loopback_endpoint(c.join.host_endpoint)) {
        // The STUN request is made from c.bind, the port the peer probe may be holding, so the
        // probe closes first and rtt_ensure opens it again after the attempts. Reversing the two
        // would leave the port taken.
        rtt_close(s);
        const int bind_port = port_of(c.bind);
        const bool has_host = c.bind.find(':') > 0 && c.bind.find(':') != std::string::npos;
        const int port = has_host && bind_port ? bind_port : 7777;
        const std::string any = "0.0.0.0:" + std::to_string(port);
        const bool lobby_stun = s.turn.valid && s.turn.stun_host[0];
        int err = -1;
        bool found = false;
        for (int attempt = 0; attempt < 4 && !found; ++attempt) {
            const char* stun = attempt < 2 && lobby_stun ? s.turn.stun_host : nullptr;
            const int stun_port = stun && s.turn.stun_port > 0 ? s.turn.stun_port : 0;
            const std::string bind = attempt % 2 == 0 ? c.bind : any;
            char out[128] = "";
            err = g_probes.discover_udp_endpoint
                      ? g_probes.discover_udp_endpoint(stun, stun_port, bind.c_str(), out, sizeof out)
                      : -1;
            // Only a failed request is skipped silently. An answer that isn't a public IPv4 leaves
            // err at 0 and is logged, which is why the final message prints -1 in place of 0.
            if (err != 0) continue;
            if (psx_lobby_endpoint_is_public_ipv4(out)) {
                // The join's own record is updated, so send_host_endpoint, the relay's
                // configuration and the input-relay test all see the public address from here on.
                put(c.join.host_endpoint, std::string(out).substr(0, 63));
                found = true;
            } else {
                std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \xe2\x80\x94 retrying\n", out,
                             bind.c_str(), stun ? stun : "(default)");
            }
        }
        if (!found) {
            const char* kept = c.join.host_endpoint[0] ? c.join.host_endpoint : "(none)";
            std::fprintf(
                stderr, "psx_lobby: STUN advertise failed (%d) \xe2\x80\x94 keeping %s%s\n", err ? err : -1, kept,
                psx_lobby_endpoint_is_public_ipv4(c.join.host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
        }
        rtt_ensure(c);
    }
    send_host_endpoint(c);
}

// Ends a round and forgets its pings. Rooms without an answer keep their negative rtt_ms and are
// tried again by the next list_rtt_start.
void list_rtt_stop(Services& s) {
    mnet_rtt_probe_close(s.list_probe);
    s.list_probe = nullptr;
    s.list_ping_count = 0;
    s.list_deadline_ms = 0;
}

// "a.b.c.d:port" as the socket reports a source, or empty.
std::string dotted_endpoint(const char* text) {
    unsigned a, b, c, d;
    int port;
    char tail;
    // The extra %c detects trailing text: exactly 5 conversions mean the text ended after the
    // port, 6 mean something followed. Printing the numbers afresh drops leading zeros, so the
    // result can be compared byte for byte with the source address of an answer.
    if (!text || std::sscanf(text, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &tail) != 5) return {};
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return {};
    char out[32];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u:%d", a, b, c, d, port);
    return out;
}

bool private_ipv4(const std::string& ep) {
    unsigned a, b;
    if (std::sscanf(ep.c_str(), "%u.%u.", &a, &b) != 2) return false;
    // The private ranges are 10.x, 172.16 to 172.31 and 192.168.x. Only the first two numbers are
    // read, so 172.32.x is not private here; other non-public ranges are not covered.
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string first_three_octets(const std::string& ep) {
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = ep.find('.', at ? at + 1 : 0);
    return at == std::string::npos ? std::string() : ep.substr(0, at);
}

// Room-list answers: each pending ping is matched by its token and the
// address it went to; the first answer of a room gives its round trip.
void list_rtt_upkeep(Client& c) {
    Services& s = c.svc;
    if (!s.list_probe) return;
    uint32_t rtt = 0;
    uint64_t token = 0;
    char from[64];
    while (mnet_rtt_probe_pump_from(s.list_probe, &rtt, &token, from, sizeof from) > 0) {
        for (int i = 0; i < s.list_ping_count; ++i) {
            const Services::ListPing& p = s.list_pings[i];
            // Both token and address must match, so an answer from an address other than the one
            // pinged is ignored. A room of -1 marks a ping already settled.
            if (p.room < 0 || p.token != token || std::strcmp(p.to, from) != 0) continue;
            // Copied because the loop below sets room to -1 in this very entry; reading p.room
            // there would stop it matching the room's remaining pings.
            const int room = p.room;
            // The index refers to the list as it was when the pings went out, hence the bound
            // check in case the list has shrunk. A figure that is already there is kept.
            if (room < c.room_count && c.rooms[room].rtt_ms < 0) c.rooms[room].rtt_ms = int32_t(rtt);
            for (int k = 0; k < s.list_ping_count; ++k)
                if (s.list_pings[k].room == room) s.list_pings[k].room = -1;
            break;
        }
    }
    bool open = false;
    for (int i = 0; i < s.list_ping_count && !open; ++i) open = s.list_pings[i].room >= 0;
    // The round ends early once no ping is open, otherwise at the deadline; an answer arriving
    // after that has no socket to land on.
    if (!open || mnet_svc_now_ms() > s.list_deadline_ms) list_rtt_stop(s);
}

// Besides closing the probe this forgets what was logged and reported, so the next one announces
// its first state and path at once. accept is left alone during a launch or match, because the
// match's own signals pass through the same ring.
void ice_rtt_close(Client& c) {
    Services& s = c.svc;
    mnet_ice_rtt_close(&s.ice_rtt);
    s.ice_rtt_peer.clear();
    s.ice_rtt_log_ms = 0;
    s.ice_rtt_logged_state = -1;
    s.ice_rtt_logged_path.clear();
    s.path_reported.clear();
    s.path_report_ms = 0;
    if (!c.launch_pending && !c.match_signalling) s.accept = 0;
}

void ice_rtt_emit(const MNetIceSignal* sig, void* user) {
    Client& c = *static_cast<Client*>(user);
    if (sig && c.connected && c.fd >= 0 && c.in_room) send_signal_json(c, nullptr, sig->type, sig->flag, sig->text);
}

// Without the lobby's TURN the probe runs only when the player allows ICE
// on STUN alone, as a match does.
bool stun_only_allowed() {
    const char* v = psx_host_option("PSX_NET_ALLOW_STUN_ONLY");
    // Unset, empty or starting with "0" means no; any other text means yes.
    return v && *v && *v != '0';
}

const char* classify_path(const char* path) {
    // The three candidate kinds that don't pass through a TURN server count as direct. An unknown
    // or still empty path gives null, and nothing is reported.
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
    if (!std::strcmp(path, "relay")) return "relay";
    if (!std::strcmp(path, "failed")) return "fail";
    return nullptr;
}

void ice_probe_upkeep(Client& c) {
    Services& s = c.svc;
    if (!probe_eligible(c)) {
        // An empty peer together with no probe means there is nothing to close, so an ineligible
        // room doesn't reset accept and the log state on each pump.
        if (s.ice_rtt || !s.ice_rtt_peer.empty()) ice_rtt_close(c);
        return;
    }
    const PsxLobbyTurnCredentials& t = s.turn;
    if (!t.valid && !stun_only_allowed()) {
        // A server that has none answers at once: ask again only now and then.
        const uint64_t now = mnet_svc_now_ms();
        // turn_pending prevents a second request while one is open, and the retry time spaces them
        // at least 10 seconds apart. It moves only when the request was queued, so a failed
        // queueing is tried again on the next pump.
        if (c.connected && !s.turn_pending && now >= s.turn_retry_ms &&
            queue_send(c, "{\"op\":\"get_turn_credentials\"}")) {
            s.turn_pending = 1;
            s.turn_retry_ms = now + 10000;
        }
        return;
    }
    const PsxLobbyMember* peer = other_member(c);
    if (!peer) return ice_rtt_close(c);
    const int force = c.caps.valid ? c.caps.force_turn != 0 : 0;
    s.accept = 1;
    // A probe belongs to one peer and one relay setting. Either changing, for example when a guest
    // is replaced, ends it and opens a new one.
    if (!s.ice_rtt || s.ice_rtt_peer != peer->player_id || s.ice_rtt_force != force) {
        // A new target's signals start afresh; a first probe keeps what came early.
        if (s.ice_rtt) s.ring_head = s.ring_count = 0;
        mnet_ice_rtt_close(&s.ice_rtt);
        const bool turn = t.valid && t.turn_host[0] && t.username[0] && t.password[0];
        // With relaying forced but no TURN credentials there is no permitted path, so no probe is
        // opened; each later pump checks again.
        if (force && !turn) return;
        MNetIceConfig cfg{};
        // The host controls and the guest does not, which gives an ICE pair its two different
        // roles without any negotiation.
        cfg.controlling = c.is_host;
        if (t.valid && t.stun_host[0]) {
            cfg.stun_host = t.stun_host;
            cfg.stun_port = uint16_t(t.stun_port > 0 ? t.stun_port : 3478);
        } else if (g_probes.default_stun_host && *g_probes.default_stun_host) {
            cfg.stun_host = g_probes.default_stun_host;
            cfg.stun_port = 19302;
        }
        if (turn) {
            cfg.turn_host = t.turn_host;
            cfg.turn_port = uint16_t(t.turn_port > 0 ? t.turn_port : 3478);
            cfg.turn_user = t.username;
            cfg.turn_password = t.password;
        }
        cfg.force_relay = uint8_t(force);
        // The hub's bind override (tests keep to 127.0.0.1) holds here too.
        char local[64] = "";
        const char* bind = psx_host_option("MNET_HOST_ICE_BIND");
        if (bind && *bind) cfg.bind_address = bind;
        else if (g_probes.first_local_ipv4 && g_probes.first_local_ipv4(local, sizeof local) > 0) {
            cfg.bind_address = local;
            std::fprintf(stderr, "psx_lobby: ICE RTT probe on this machine's first address %s\n", local);
        }
        std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", int(c.is_host), force);
        std::fflush(stderr);
        if (mnet_ice_rtt_open(&s.ice_rtt, &cfg, ice_rtt_emit, &c) != 0) {
            s.ice_rtt = nullptr;
            return;
        }
        s.ice_rtt_peer = peer->player_id;
        s.ice_rtt_force = force;
        // -1 can't equal a measured time, so the new probe's first figure is sent to the host.
        s.last_report = -1;
    }
    while (s.ring_count) {
        // A reference into the ring, so the text is copied before the head moves on. Draining
        // happens only here, after the open, which is how signals that came early reach the new
        // probe.
        const Services::Signal& e = s.ring[s.ring_head];
        MNetIceSignal sig{};
        // Types 1 and 3 are handed to the probe as 2 and 4, and others pass unchanged. The ring
        // keeps the received number, so psx_lobby_poll_signal still returns the original.
        sig.type = e.type == 1 ? 2 : e.type == 3 ? 4 : e.type;
        sig.flag = uint8_t(e.flag);
        sig.slot = 255;
        std::snprintf(sig.text, sizeof sig.text, "%s", e.text);
        s.ring_head = (s.ring_head + 1) % kSignalRing;
        --s.ring_count;
        mnet_ice_rtt_push_signal(s.ice_rtt, &sig);
    }
    mnet_ice_rtt_pump(s.ice_rtt);
    const int ms = mnet_ice_rtt_ms(s.ice_rtt);
    // A negative value means no measurement yet. The table is updated on each pump, but the guest
    // tells the host only when the figure differs from the last one sent.
    if (ms >= 0) {
        latency_store_for_peer(c, s.ice_rtt_peer, ms);
        if (!c.is_host && ms != s.last_report) {
            send_round_trip_to_host(c, ms);
            s.last_report = ms;
        }
    }
    char path[16];
    mnet_ice_rtt_selected_path(s.ice_rtt, path, sizeof path);
    const uint64_t now = mnet_svc_now_ms();
    // A new state or path is said at once, the same one every 3 s at most.
    const int state = mnet_ice_rtt_state(s.ice_rtt);
    if (state != s.ice_rtt_logged_state || s.ice_rtt_logged_path != path || now - s.ice_rtt_log_ms > 2999) {
        s.ice_rtt_logged_state = state;
        s.ice_rtt_logged_path = path;
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", mnet_ice_state_name(state), path, ms);
        std::fflush(stderr);
        s.ice_rtt_log_ms = now;
    }
    const char* kind = classify_path(path);
    // Reported only with exactly two members, where the path can belong to just one pair. A change
    // goes out at once, an unchanged kind again after 10 seconds.
    if (kind && c.member_count == 2 && (s.path_reported != kind || now - s.path_report_ms > 9999)) {
        queue_send(c, std::string("{\"op\":\"path_report\",\"path\":\"") + kind + "\"}");
        s.path_reported = kind;
        s.path_report_ms = now ? now : 1;
        std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", kind);
        std::fflush(stderr);
    }
}

}  // namespace

// The hand-over is released separately from the hub, since agents collected for a match but not
// yet taken are held by s.handover.
Services::~Services() {
    if (hub) mnet_host_ice_destroy(&hub);
    discard_handover(*this);
    mnet_lan_beacon_close(beacon_pub);
    mnet_lan_beacon_close(beacon_listen);
    mnet_rtt_probe_close(rtt);
    mnet_rtt_probe_close(list_probe);
    mnet_ice_rtt_close(&ice_rtt);
    mnet_host_relay_destroy(&relay);
}

void services_on_json(Client& c, const std::string& op, const json& j) {
    if (op == "turn_credentials") on_turn(c, j);
    if (op == "signal") on_ice_signal(c, j);
}

// Brings the services back to their start with no room and no credentials. The relay is told to
// leave but kept, for relay_upkeep to use again; only the destructor destroys it.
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
    mnet_lan_beacon_close(s.beacon_listen);
    s.beacon_listen = nullptr;
    rtt_close(s);
    list_rtt_stop(s);
    ice_rtt_close(c);
    s.adv_state = 0;
    s.adv_room.clear();
    s.adv_sent.clear();
    if (s.relay) mnet_host_relay_leave(s.relay);
}

void services_room_left(Client& c) {
    if (c.svc.relay) mnet_host_relay_leave(c.svc.relay);
    c.svc.relay_said.clear();
}

void list_rtt_cancel(Client& c) { list_rtt_stop(c.svc); }

void list_rtt_start(Client& c) {
    Services& s = c.svc;
    // Restarting drops the pings of the previous round, whose entries refer to room indexes that
    // may no longer fit the list.
    list_rtt_stop(s);
    if (!c.room_count) return;
    if (!s.beacon_listen && mnet_lan_beacon_listen_open(&s.beacon_listen, kMNetLanBeaconPort) != 0)
        s.beacon_listen = nullptr;
    // One read before the lookups below, so beacons that have already arrived can supply an
    // address in this round.
    if (s.beacon_listen) mnet_lan_beacon_listen_pump(s.beacon_listen);
    if (mnet_rtt_probe_open(&s.list_probe, nullptr) != 0) {
        s.list_probe = nullptr;
        return;
    }
    char local_text[64] = "";
    std::string local;
    if (g_probes.first_local_ipv4 && g_probes.first_local_ipv4(local_text, sizeof local_text) > 0 &&
        private_ipv4(std::string(local_text) + ":1"))
        local = first_three_octets(std::string(local_text) + ":1");
    for (int r = 0; r < c.room_count; ++r) {
        const PsxLobbyRoom& room = c.rooms[r];
        if (room.rtt_ms >= 0) continue;
        std::string cands[5];
        int n = 0;
        // Candidates keep the order of adding, at most five per room and without duplicates: the
        // address heard by beacon, private ones on this machine's network, other private ones, and
        // last the public host endpoint.
        auto add = [&](const std::string& ep) {
            if (ep.empty() || n == 5) return;
            for (int i = 0; i < n; ++i)
                if (cands[i] == ep) return;
            cands[n++] = ep;
        };
        char heard[64] = "";
        if (s.beacon_listen && mnet_lan_beacon_lookup(s.beacon_listen, room.lobby_id, heard, sizeof heard) &&
            services_endpoint_port(heard) > 0)
            add(dotted_endpoint(heard));
        for (int near = 1; near >= 0; --near)
            for (int i = 0; i < room.lan_endpoint_count; ++i) {
                const std::string ep = dotted_endpoint(room.lan_endpoints[i]);
                if (ep.empty() || !private_ipv4(ep)) continue;
                const bool same = local.empty() || first_three_octets(ep) == local;
                if (same == bool(near)) add(ep);
            }
        if (services_endpoint_port(room.host_endpoint) > 0) add(dotted_endpoint(room.host_endpoint));
        // 160 entries is the limit across all rooms, so 32 rooms with five candidates each would
        // fill it; rooms after that send no pings in this round.
        for (int i = 0; i < n && s.list_ping_count < 160; ++i) {
            uint64_t token = 0;
            // One socket serves all rooms: it is pointed at each candidate in turn and pinged, and
            // the token kept per entry tells the answers apart. A candidate that can't be pinged
            // takes no entry.
            if (mnet_rtt_probe_set_peer(s.list_probe, cands[i].c_str()) != 0 ||
                mnet_rtt_probe_ping_ts(s.list_probe, &token) != 0)
                continue;
            Services::ListPing& p = s.list_pings[s.list_ping_count++];
            p.room = r;
            p.token = token;
            std::snprintf(p.to, sizeof p.to, "%s", cands[i].c_str());
        }
    }
    if (s.list_ping_count) s.list_deadline_ms = mnet_svc_now_ms() + 1500;
    else list_rtt_stop(s);
}

// The room's network work each frame: the host relay and ICE hub get this
// room's parameters, the host advertises its endpoint, hosts publish and
// others hear LAN beacons, and the round trips to the other player fill the
// members' latency table. A host with no private bind (0.0.0.0 among them)
// publishes no beacon.
void services_pump(Client& c) {
    Services& s = c.svc;
    relay_upkeep(c);
    hub_upkeep(c);
    // Agents nobody has taken within a minute are destroyed. hub_handed stays set, so the hub
    // isn't updated again until the room is left or the waiting room resumes.
    if (s.handover.ready && mnet_svc_now_ms() - uint64_t(s.handover.prepared_at) > 60000) discard_handover(s);
    advertise_upkeep(c);
    lan_beacon_upkeep(c);
    peer_probe_upkeep(c);
    ice_probe_upkeep(c);
    list_rtt_upkeep(c);
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

int psx_lobby_request_turn_credentials() {
    Client& c = cur();
    if (!c.connected || c.fd < 0) return -1;
    const PsxLobbyTurnCredentials& t = c.svc.turn;
    const int64_t now = lobby::wall_s();
    // Credentials are renewed 60 seconds ahead of their end: with a lifetime of 86400 they are
    // reused up to an age of 86339 seconds, and from 86340 a new set is requested. A fetch time
    // later than now means the clock was set back, so the age can't be relied on.
    if (t.valid && t.fetched_s && t.lifetime_s && t.fetched_s <= now && now - t.fetched_s + 60 < int64_t(t.lifetime_s))
        return 0;
    if (lobby::queue_send(c, "{\"op\":\"get_turn_credentials\"}")) c.svc.turn_pending = 1;
    return 0;
}

// Never returns null: callers must look at valid. The pointer is to the live record, which a new
// answer, a reset or a later call that finds it expired will change, so it should be read at once
// rather than kept.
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

// Takes the oldest signal and returns 1, or 0 when none waits. Null outputs are skipped, but the
// signal is used up all the same, and text too long for the buffer is cut. In a waiting room
// ice_probe_upkeep empties the same ring, so the two compete for signals.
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

// Moves the connected agents out of the hub into s.handover, all or nothing: one guest without a
// finished connection fails the call, and the agents already taken are destroyed. On success the
// caller must follow with psx_lobby_ice_take_hub on a host or psx_lobby_ice_take_guest_agent on a
// guest.
int psx_lobby_ice_collect(const char* const* players, const int* seats, int count) {
    Client& c = cur();
    lobby::Services& s = c.svc;
    lobby::discard_handover(s);
    // Cleared by hand because discard_handover keeps the text on purpose.
    s.handover.error[0] = 0;
    s.handover.for_host = c.is_host;
    s.handover.prepared_at = int64_t(mnet_svc_now_ms());
    auto fail = [&](const std::string& text) {
        // Written before the discard, which carries it over. This overwrites unconditionally,
        // unlike set_handover_error, since the text was emptied at the start of the call.
        std::snprintf(s.handover.error, sizeof s.handover.error, "%s", text.c_str());
        lobby::discard_handover(s);
        return -1;
    };
    if (!s.hub) return fail("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    if (c.is_host) {
        for (int i = 0; i < count; ++i) {
            // The host's own entry and empty ones are passed over, so the full player list can be
            // given as it is.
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
        // Too small an array leaves the hand-over pending, so the caller can try again with more
        // room before the minute in services_pump runs out.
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
        // Cleared before the discard, which would otherwise destroy the agent about to be
        // returned. From here on the caller owns it and releases it with
        // psx_lobby_ice_destroy_agent.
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
    // Exactly 5 conversions are required, so a missing port, a host name or trailing text gives 0.
    if (std::sscanf(text, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &tail) != 5) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return 0;
    // Excludes "this network", the private 10.x range, loopback, and everything from 224 up, which
    // is multicast and reserved space. The next line takes out link-local and the other private
    // ranges.
    if (a == 0 || a == 10 || a == 127 || a >= 224) return 0;
    if ((a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return 0;
    if (a == 100 && b >= 64 && b <= 127) return 0;  // carrier-grade NAT
    return 1;
}

// Null removes the probes again. advertise_upkeep then treats each STUN attempt as failed, and the
// ICE probe goes without a default STUN server and a local bind address.
void psx_lobby_set_net_probes(const PsxLobbyNetProbes* probes) {
    lobby::g_probes = probes ? *probes : PsxLobbyNetProbes{};
}

int psx_lobby_host_ice_status(MNetHostIceStatus* out) {
    if (!out) return 0;
    mnet_host_ice_status(cur().svc.hub, out);
    return out->mode != 0;
}

int psx_lobby_host_relay_status(MNetHostRelayStatus* out) {
    if (!out) return 0;
    *out = MNetHostRelayStatus{};
    if (cur().svc.relay) mnet_host_relay_status(cur().svc.relay, out);
    return out->mode != 0;
}

void psx_lobby_host_relay_release_port() {
    if (cur().svc.relay) mnet_host_relay_release_port(cur().svc.relay);
}

namespace {

// Of the hub's state numbers 5 is a failure and 3 and 4 both count as connected; each other value,
// including ones not known here, reads as still connecting.
std::string seat_state_word(int state, const char* path) {
    if (state == 5) return "failed";
    if (state == 3 || state == 4) return path && *path ? std::string("connected (") + path + ")" : "connected";
    return "connecting";
}

}  // namespace

// Returns 1 when the hub is active and a line was written, else 0 with out empty, which lets
// psx_lobby_relay_status_text try its own wording.
int psx_lobby_ice_status_line(char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    MNetHostIceStatus st;
    if (!psx_lobby_host_ice_status(&st)) return 0;
    std::string text;
    if (st.mode == 2) {
        if (!st.peers) text = "Connecting to the host...";
        else if (st.entry[0].state == 5)
            text = "Connection to the host failed. Check that your firewall allows the game, then rejoin.";
        else text = "Connection to the host: " + seat_state_word(st.entry[0].state, st.entry[0].path) + ".";
    } else if (!st.peers) {
        text = "Waiting for guests to connect through you...";
    } else {
        for (int i = 0; i < st.peers && i < 8; ++i) {
            // Seats are counted from 0 inside and shown from 1.
            const std::string line = std::string(i ? "\n" : "") + "Seat " + std::to_string(st.entry[i].seat + 1) +
                                     ": " + seat_state_word(st.entry[i].state, st.entry[i].path) + ".";
            // Only whole lines are added, with one byte kept for the end. With size 20, "Seat 1:
            // connecting." takes 19 characters and just fits, and a second seat's line is left
            // out.
            if (text.size() + line.size() + 1 > size) break;
            text += line;
        }
        static const char kHint[] =
            "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its "
            "firewall.";
        // sizeof already includes the terminating zero, so no extra byte is added here as it is
        // for the seat lines.
        if (st.completed < st.peers && text.size() + sizeof kHint <= size) text += kHint;
    }
    std::snprintf(out, size, "%s", text.c_str());
    return 1;
}

// Tries the ICE wording first, then that of the UDP relay. Returns 0 with empty text outside a
// room or when neither applies.
int psx_lobby_relay_status_text(char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    const Client& c = cur();
    if (!c.in_room) return 0;
    if (psx_lobby_ice_status_line(out, size)) return 1;
    // In a room relayed over ICE the messages about a UDP port below don't apply, so an idle hub
    // means there is nothing to say.
    if (c.caps.valid && c.caps.relay_host && c.caps.relay_via_ice) return 0;
    MNetHostRelayStatus st;
    if (!psx_lobby_host_relay_status(&st)) return 0;
    if (st.mode == 1) {
        int guests = 0, direct = 0;
        for (int i = 0; i < c.member_count; ++i) {
            const PsxLobbyMember& m = c.members[i];
            if (m.is_spectator || c.host_player_id == m.player_id) continue;
            ++guests;
            // A guest counts as direct only while its report is fresh. With three guests, two of
            // them direct and one of those stale, the text says 1 of 3.
            direct += !std::strcmp(m.path, "direct") && m.path_fresh;
        }
        if (!st.port.done)
            std::snprintf(out, size, "You carry the match. Opening UDP port %u (%s)...", unsigned(st.port.port),
                          st.port.phase[0] ? st.port.phase : "starting");
        else if (st.port.endpoint[0])
            std::snprintf(
                out, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s", st.port.endpoint,
                st.port.method, direct, guests,
                direct < guests ? ". Any guest who cannot sends the match through the lobby server's relay." : ".");
        else std::snprintf(out, size, "%s", st.port.message);
        return 1;
    }
    if (st.mode == 2) {
        const char* host = c.join.host_endpoint[0] ? c.join.host_endpoint : "the host";
        if (st.probing || !st.path[0])
            std::snprintf(out, size, "The host carries the match. Checking you can reach %s...", host);
        else if (!std::strcmp(st.path, "direct"))
            std::snprintf(out, size, "The host carries the match; you reach it directly (%s).", host);
        else
            std::snprintf(out, size,
                          "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                          host);
        return 1;
    }
    return 0;
}

// What the relay has reported comes first, then what send_host_endpoint sent, and only if that is
// public and belongs to the current room. Otherwise the result is an empty string, never null.
const char* psx_lobby_advertised_endpoint() {
    const Client& c = cur();
    if (!c.in_room || !c.is_host) return "";
    if (c.svc.relay) {
        MNetHostRelayStatus st;
        mnet_host_relay_status(c.svc.relay, &st);
        if (st.reported[0]) {
            // Static because the status is a local that ends with this call. The next call
            // overwrites the text, so callers that keep it must copy it; the pointer into adv_sent
            // below likewise lasts only until that string changes.
            static char reported[sizeof st.reported];
            std::snprintf(reported, sizeof reported, "%s", st.reported);
            return reported;
        }
    }
    const std::string& sent = c.svc.adv_sent;
    return c.svc.adv_room == c.join.lobby_id && psx_lobby_endpoint_is_public_ipv4(sent.c_str()) ? sent.c_str() : "";
}

const char* psx_lobby_path_reported() { return cur().svc.path_reported.c_str(); }

void psx_lobby_resume_waiting_room_rtt() {
    Client& c = cur();
    // Must come before ice_rtt_close, which clears accept only when neither launch_pending nor
    // match_signalling is set.
    c.match_signalling = false;
    lobby::ice_rtt_close(c);
    lobby::rtt_close(c.svc);
    // The match took the hub's agents; the room's next guests need new ones.
    if (c.svc.hub) mnet_host_ice_destroy(&c.svc.hub);
    // Lets hub_upkeep work again; the next pump then creates a hub from the members as they are by
    // then.
    c.svc.hub_handed = 0;
}
