// The room this client sits in: the server's room messages (created,
// joined, lobby_update, launch, seat swaps, errors, signals), the seats and
// endpoints they carry, the launch decision, the room requests with the
// offers that travel with them, and the launch record replayed after a
// restart.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "lobby_json.h"
#include "lobby_services.h"
#include "mnet_services.h"
#include "psx_host_time.h"

namespace lobby {
namespace {

// Used when collecting the agents fails and the hand-over has left no error text of its own.
constexpr const char* kNoIceAgents = "no ICE agents exist (this build cannot run ICE, or the room was not seated)";

// Tells whether match input goes through the server's relay. The two other transports rule it out,
// and the caps can force it. Otherwise it is inferred: host and guest share one endpoint with a
// readable port, and that endpoint is not the one this client binds itself.
bool using_server_input_relay(const Client& c) {
    if (c.join.host_relay_transport || c.join.ice_transport) return false;
    if (c.caps.valid && c.caps.force_input_relay) return true;
    const char* h = c.join.host_endpoint;
    const char* g = c.join.guest_endpoint;
    return endpoint_port(h) > 0 && endpoint_port(g) > 0 && !std::strcmp(h, g) && (c.bind.empty() || c.bind != h);
}

// A player count below 2 says nothing yet about the match, so the room's size stands in. A host
// who has just created a four-slot room has count 1 and is treated as one of four.
int player_total(const Client& c) { return c.join.player_count < 2 ? c.join.max_slots : c.join.player_count; }

// Derives the address to bind and the peer to talk to from the role, the endpoints, the counts,
// the caps and the transport. Callers set all of these first and call it again after each change;
// it does not notice changes by itself.
void fill_peer_bind(Client& c) {
    PsxLobbyJoinInfo& ji = c.join;
    const bool relay = ji.host_relay_transport ? false : using_server_input_relay(c);
    // A host with more than two players has no single peer: the guests come to it. Its peer
    // endpoint therefore stays empty, and on_launch accepts that for a hub.
    const bool hub_host = c.is_host && player_total(c) > 2 && !relay;
    ji.bind_endpoint[0] = ji.peer_endpoint[0] = 0;
    // Over ICE the path comes from the agents, so any free port will do and no peer address is
    // filled in.
    if (ji.relay_via_ice) {
        put(ji.bind_endpoint, "0.0.0.0:0");
    } else if (relay) {
        // Through the server's relay the local port does not matter. Either endpoint field may
        // name the relay, and the host's is tried first.
        put(ji.bind_endpoint, "0.0.0.0:0");
        if (endpoint_port(ji.host_endpoint) > 0) put(ji.peer_endpoint, ji.host_endpoint);
        else if (endpoint_port(ji.guest_endpoint) > 0) put(ji.peer_endpoint, ji.guest_endpoint);
    } else if (c.is_host) {
        put(ji.bind_endpoint, c.bind);
        if (endpoint_port(ji.guest_endpoint) > 0 && !hub_host && !ji.host_relay_transport)
            put(ji.peer_endpoint, ji.guest_endpoint);
    } else {
        // With two players the guest keeps its chosen port, since the host's own peer address
        // points at it. With more players the host names no guest endpoint as its peer, so any
        // free port will do.
        put(ji.bind_endpoint, player_total(c) > 2 ? "0.0.0.0:0" : c.bind);
        put(ji.peer_endpoint, ji.host_endpoint);
    }
}

// A BIOS file's name as a seat tells it: the last part of the path, without
// control characters, at most 63 bytes.
std::string bios_file_name(const std::string& text) {
    // Both kinds of slash count as separators, so a path from either kind of system loses its
    // folders. The same function serves the name received from a seat and the name sent in
    // ready_msg.
    const size_t slash = text.find_last_of("/\\");
    std::string name;
    for (const char ch : slash == std::string::npos ? text : text.substr(slash + 1))
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) name += ch;
    return cut_utf8(name, 63);
}

// Turns one entry of the seat arrays into a member record. index is the running place in the
// member list and serves as the seat number when the entry has no "slot".
void read_seat(Client& c, const json& o, int index, bool spectator, PsxLobbyMember& m) {
    std::memset(&m, 0, sizeof m);
    m.seat = int_of(o, "slot", index);
    put(m.player_id, str(o, "player_id", 39));
    put(m.path, str(o, "path", 7));
    m.path_fresh = flag(o, "path_fresh");
    put(m.display_name, str(o, "display_name", 63));
    m.ready = flag(o, "ready");
    m.is_spectator = spectator;
    // bios_offer records that the seat made an offer at all, apart from what it can run. An offer
    // that does not mention "can_openbios" counts as able, while a missing "can_scph1001" counts
    // as unable.
    if (const json* b = object_member(o, "bios_offer")) {
        m.bios_offer = 1;
        // Checksums travel as hex text, so "000000ff" reads as 255. A missing or unreadable text
        // gives 0.
        m.retail_crc = uint32_t(std::strtoul(str(*b, "retail_crc", 15).c_str(), nullptr, 16));
        m.can_openbios = flag(*b, "can_openbios", true);
        m.can_scph1001 = flag(*b, "can_scph1001");
        m.prefer_openbios = str(*b, "prefer", 23) == "openbios";
        put(m.bios_file, bios_file_name(str(*b, "file", 255)));
        if (m.bios_file[0]) m.bios_file_crc = uint32_t(std::strtoul(str(*b, "file_crc", 15).c_str(), nullptr, 16));
    }
    put(m.country, str(o, "country", 3));
    put(m.account, str(o, "account", 39));
    if (const json* mc = object_member(o, "memcard_offer")) {
        m.memcard_offer = 1;
        m.has_card = flag(*mc, "has_card");
        m.share_card = flag(*mc, "share");
    }
    // The local player's own entry also sets the client's ready state, role and seat, so a move
    // made by the server takes effect here. An empty id is excluded, or an entry without an id
    // would pass for the local player.
    if (!c.player_id.empty() && c.player_id == m.player_id) {
        c.local_ready = m.ready;
        c.join.local_is_spectator = spectator;
        c.join.local_slot = m.seat;
    }
}

int latency_index(const Client& c, int seat);

// Who sits in each latency entry's seat, by player id ("" none).
void seat_occupants(const Client& c, std::string (&out)[kMemberMax]) {
    for (int i = 0; i < c.member_count; ++i)
        if (const int at = latency_index(c, c.members[i].seat); at >= 0) out[at] = c.members[i].player_id;
}

// Rebuilds the member list from the message. The list is emptied first, so a message without the
// two arrays leaves no members, whereas room figures that are missing mostly keep their last
// value.
void parse_seats(Client& c, const json& j) {
    std::string before[kMemberMax];
    // Taken before the list is emptied, because it reads the old members and the old spectator
    // base. The comparison at the end depends on it.
    seat_occupants(c, before);
    PsxLobbyJoinInfo& ji = c.join;
    c.member_count = 0;
    // Set again by read_seat when the player's own entry turns up. If it does not, the player
    // counts as neither ready nor a spectator.
    c.local_ready = false;
    ji.local_is_spectator = 0;
    ji.allow_spectators = flag(j, "allow_spectators", ji.allow_spectators);
    ji.max_spectators = int_of(j, "max_spectators", ji.max_spectators);
    ji.spectator_count = int_of(j, "spectator_count", ji.spectator_count);
    ji.spectator_relay_base = int_of(j, "spectator_relay_base", ji.spectator_relay_base);
    ji.host_spectates = flag(j, "host_spectates");
    ji.spectator_slot_base = int_of(j, "spectator_slot_base", ji.spectator_slot_base > 0 ? ji.spectator_slot_base : 64);
    // Players are read before spectators, and both share one list and one limit, so spectators are
    // the ones left out when it fills up.
    for (const char* key : {"slots", "spectators"}) {
        const auto arr = j.find(key);
        if (arr == j.end() || !arr->is_array()) continue;
        for (const json& o : *arr) {
            if (c.member_count == kMemberMax) break;
            if (!o.is_object()) continue;
            // "sp" at the start tells "spectators" from "slots", which also begins with an s.
            read_seat(c, o, c.member_count, key[0] == 's' && key[1] == 'p', c.members[c.member_count]);
            ++c.member_count;
        }
    }
    // A seat's round trip was its player's: once another player sits there
    // (or nobody) it is unknown again, so the latency column and the auto
    // delay wait for the newcomer's own instead of the last player's.
    std::string after[kMemberMax];
    seat_occupants(c, after);
    for (int at = 0; at < kMemberMax; ++at)
        if (before[at] != after[at]) c.latency[at] = -1;
}

void read_caps(Client& c, const json& j) {
    if (const json* o = object_member(j, "match_caps")) read_match_caps(*o, c.caps);
}

// A message without a host id leaves the known one standing, so a partial update does not take the
// host role away.
void host_id_from(Client& c, const json& j) {
    const std::string h = str(j, "host_player_id", 39);
    if (!h.empty()) c.host_player_id = h;
}

void reset_latency(Client& c) {
    for (int& l : c.latency) l = -1;
}

// Starts a room from "created" (host) or "joined" (guest). Chat, latencies and launch state of an
// earlier room are dropped first, then the join record is filled, the addresses are derived and
// the seats are read.
void enter_room(Client& c, const json& j, bool host) {
    c.chat.head = c.chat.count = 0;
    reset_latency(c);
    PsxLobbyJoinInfo& ji = c.join;
    ji.relay_via_ice = 0;
    c.in_room = true;
    c.is_host = host;
    ji.valid = 1;
    c.all_ready = c.launch_pending = false;
    put(ji.lobby_id, str(j, "lobby_id", 39));
    ji.session_id = int_of(j, "session_id", 1);
    ji.local_slot = int_of(j, "local_slot", host ? 0 : 1);
    put(ji.host_endpoint, str(j, "host_endpoint", 63));
    put(ji.guest_endpoint, str(j, "guest_endpoint", 63));
    // A new host is alone, whatever the message says. A guest without a count assumes two, the
    // host and itself.
    ji.player_count = host ? 1 : int_of(j, "player_count", 2);
    ji.max_slots = int_of(j, "max_slots", host ? c.max_slots_pref : 2);
    ji.last_error[0] = 0;
    // The creator takes itself for the host, and a "host_player_id" in the message then replaces
    // that guess.
    if (host && !c.player_id.empty()) c.host_player_id = c.player_id;
    host_id_from(c, j);
    read_caps(c, j);
    fill_peer_bind(c);
    parse_seats(c, j);
    // If the server lists no seats for a new room, the host puts itself into seat 0, not ready, so
    // that the member list is not empty until the first update.
    if (host && c.member_count == 0) {
        PsxLobbyMember& m = c.members[0];
        std::memset(&m, 0, sizeof m);
        put(m.player_id, c.player_id);
        put(m.display_name, c.display_name);
        c.member_count = 1;
    }
}

void on_update(Client& c, const json& j) {
    PsxLobbyJoinInfo& ji = c.join;
    c.in_room = true;
    put(ji.host_endpoint, str(j, "host_endpoint", 63));
    put(ji.guest_endpoint, str(j, "guest_endpoint", 63));
    ji.player_count = int_of(j, "player_count", ji.player_count);
    ji.max_slots = int_of(j, "max_slots", ji.max_slots);
    ji.session_id = int_of(j, "session_id", ji.session_id);
    c.all_ready = flag(j, "all_ready");
    host_id_from(c, j);
    // The host role can pass to another player, so it is worked out again from the two ids once
    // both are known. It has to come before fill_peer_bind, which gives host and guest different
    // addresses.
    if (!c.host_player_id.empty() && !c.player_id.empty()) c.is_host = c.host_player_id == c.player_id;
    read_caps(c, j);
    fill_peer_bind(c);
    parse_seats(c, j);
}

// Tests the three private IPv4 ranges in host byte order. With a first byte of 172, a second byte
// of 20 shifts down to 0xAC1 and matches, while 32 gives 0xAC2 and does not. Host names do not
// parse and give false.
bool ipv4_private(const std::string& h) {
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
    const uint32_t v = ntohl(a.s_addr);
    return (v >> 24) == 10 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8;
}
bool loopback(const std::string& h) { return h.rfind("127.", 0) == 0 || h == "::1" || h == "localhost"; }

// A relay the server names by a loopback or public address it cannot see
// from here is reached where the lobby itself was.
void rewrite_relay(Client& c, char (&ep)[64]) {
    // Changes only the host part and keeps the port. A relay at a private address, or text without
    // a usable port, stays as it is.
    const std::string s = ep;
    const size_t colon = s.rfind(':');
    const int port = endpoint_port(ep);
    if (colon == std::string::npos || port < 1) return;
    const std::string h = s.substr(0, colon);
    if (ipv4_private(h)) return;
    std::string rep;
    // If the lobby server itself was reached at a private or loopback address, its relay is looked
    // for there too. Otherwise only a loopback relay is changed, to the host of the lobby's URL,
    // since loopback would mean this machine.
    if (!c.server_addr.empty() && (ipv4_private(c.server_addr) || loopback(c.server_addr))) rep = c.server_addr;
    else if (loopback(h) && !c.url.host.empty() && !loopback(c.url.host)) rep = c.url.host;
    if (rep.empty() || rep == h) return;
    const std::string out = cut_utf8(rep + ":" + std::to_string(port), 63);
    std::fprintf(stderr, "psx_lobby: relay_endpoint %s \xe2\x86\x92 %s (WS peer/host)\n", s.c_str(), out.c_str());
    put(ep, out);
}

// A launch is reported to the game through launch_pending. match_signalling outlasts
// psx_lobby_clear_launch_pending and ends when the room is left.
void accept_launch(Client& c) {
    c.join.last_error[0] = 0;
    c.launch_pending = true;
    c.match_signalling = true;
}

// The code is left in last_error, where psx_lobby_ingest_record also reads it. Clearing
// launch_pending drops an earlier launch that was accepted but not yet taken up.
void refuse_launch(Client& c, const char* code) {
    std::memset(c.join.last_error, 0, sizeof c.join.last_error);
    put(c.join.last_error, code);
    c.launch_pending = false;
}

// Takes over the launch's endpoints, transport and caps, derives the addresses, reads the seats
// and then decides. Each path ends in accept_launch or refuse_launch, and the order of the tests
// matters because the later ones rely on the earlier transports being dealt with.
void on_launch(Client& c, const json& j) {
    PsxLobbyJoinInfo& ji = c.join;
    put(ji.host_endpoint, str(j, "host_endpoint", 63));
    put(ji.guest_endpoint, str(j, "guest_endpoint", 63));
    char relay_ep[64];
    put(relay_ep, str(j, "relay_endpoint", 63));
    const std::string transport = str(j, "transport", 15);
    ji.host_relay_transport = transport == "host";
    ji.ice_transport = transport == "ice";
    // The match binds the game port next: the host relay's job and probe let it go.
    if (c.svc.relay) mnet_host_relay_release_port(c.svc.relay);
    c.ice_error.clear();
    ji.player_count = int_of(j, "player_count", ji.player_count);
    ji.max_slots = int_of(j, "max_slots", ji.max_slots);
    ji.session_id = int_of(j, "session_id", ji.session_id);
    read_caps(c, j);
    const bool via_ice = str(j, "relay_via", 11) == "ice";
    c.caps.relay_via_ice = via_ice;
    if (via_ice) c.caps.valid = 1;
    // ICE carries the relay only when the host is the relay; with another transport the wish is
    // kept in the caps alone.
    ji.relay_via_ice = via_ice && ji.host_relay_transport;
    // A relay named by the server replaces both endpoints, so fill_peer_bind finds it whichever
    // field it looks at. This comes after read_caps so that the launch has the last word on
    // force_input_relay.
    if (!ji.ice_transport && std::strchr(relay_ep, ':') && endpoint_port(relay_ep) > 0) {
        rewrite_relay(c, relay_ep);
        put(ji.host_endpoint, relay_ep);
        put(ji.guest_endpoint, relay_ep);
        c.caps.valid = 1;
        c.caps.force_input_relay = 1;
    } else if (c.caps.valid) {
        // Without a relay in this launch, a flag left by the caps or by an earlier launch would
        // still send the match to a relay, so it is cleared.
        c.caps.force_input_relay = 0;
    }
    fill_peer_bind(c);
    parse_seats(c, j);

    if (ji.relay_via_ice) {
        // The relay runs over the agents the waiting room connected: the match takes them.
        const char* players[kMemberMax];
        int seats[kMemberMax], n = 0;
        for (int i = 0; i < c.member_count; ++i) {
            // Spectators are left out of the agents asked for. The id pointers lead into
            // c.members, so the seats must already be parsed and must not change before the call
            // below returns.
            if (c.members[i].is_spectator) continue;
            players[n] = c.members[i].player_id;
            seats[n++] = c.members[i].seat;
        }
        // Zero means that the agents were handed over. On failure the code "ice_not_connected"
        // goes into last_error, and the readable reason into ice_error for
        // psx_lobby_ice_launch_error.
        if (psx_lobby_ice_collect(players, seats, n) == 0) return accept_launch(c);
        c.ice_error = c.svc.handover.error[0] ? c.svc.handover.error : kNoIceAgents;
        refuse_launch(c, "ice_not_connected");
        std::fprintf(stderr, "psx_lobby: launch refused - %s\n", c.ice_error.c_str());
        return;
    }
    const bool relay = ji.host_relay_transport ? false : using_server_input_relay(c);
    const bool hub_host = c.is_host && player_total(c) > 2 && !relay;
    // An address without a readable port is as useless as none, so both count as missing.
    const bool peer_missing = !ji.peer_endpoint[0] || endpoint_port(ji.peer_endpoint) == 0;
    // "ice_p2p" is a different transport from "ice" and did not set ice_transport above. It is
    // accepted only when a server relay with a usable address takes its place.
    if (str(j, "transport", 23) == "ice_p2p") {
        if (relay && !peer_missing) return accept_launch(c);
        if (relay) return refuse_launch(c, "missing_endpoints");
        std::fprintf(stderr,
                     "psx_lobby: launch transport=ice_p2p refused \xe2\x80\x94 online lobbies require SFU "
                     "(upgrade lobby server)\n");
        return refuse_launch(c, "sfu_required");
    }
    // The peers find each other through signals, so no endpoint is required here.
    if (ji.ice_transport) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
        return accept_launch(c);
    }
    if (relay) return peer_missing ? refuse_launch(c, "missing_endpoints") : accept_launch(c);
    // What remains is a host reached directly or acting as the relay. A guest needs a usable peer.
    // A host alone with one guest needs that guest's endpoint, but as a hub for more than two it
    // does not, since the guests come to it.
    if (!ji.host_endpoint[0]) return refuse_launch(c, "missing_endpoints");
    if (!c.is_host) return peer_missing ? refuse_launch(c, "missing_endpoints") : accept_launch(c);
    if (hub_host || ji.guest_endpoint[0]) return accept_launch(c);
    refuse_launch(c, "missing_endpoints");
}

// Spectators have four seats from the base on, so 64 to 67 when the server has named no base above
// 0.
bool spectator_seat(const Client& c, int seat) {
    const int base = c.join.spectator_slot_base > 0 ? c.join.spectator_slot_base : 64;
    return seat >= base && seat < base + 4;
}

int seat_of(const Client& c, const std::string& player_id) {
    for (int i = 0; i < c.member_count; ++i)
        if (player_id == c.members[i].player_id) return c.members[i].seat;
    return -1;
}

// Maps seats to places in the latency array: players 0 to 7 keep their number and spectators
// follow from 8. With base 64, seat 66 lands at 10. Other seats, including the -1 from seat_of,
// give -1.
int latency_index(const Client& c, int seat) {
    if (seat >= 0 && seat <= 7) return seat;
    if (spectator_seat(c, seat)) return 8 + seat - (c.join.spectator_slot_base > 0 ? c.join.spectator_slot_base : 64);
    return -1;
}

bool in_room_connected(const Client& c) { return c.connected && c.fd >= 0 && c.in_room; }

void enqueue(Client& c, const std::string& msg) { send_now(c, msg); }

// Builds the ready message with the BIOS and memory card offers, each only when its valid flag is
// set. psx_lobby_set_ready and psx_lobby_ready_message share it, so the text shown and the text
// sent agree.
std::string ready_msg(const Client& c, bool ready) {
    std::string m = std::string("{\"op\":\"set_ready\",\"ready\":") + tf(ready);
    const PsxLobbyBiosOffer& b = c.bios_offer;
    if (b.valid) {
        char crc[9] = "";
        // Eight hex digits with leading zeros, so 255 becomes "000000ff". The text stays empty
        // when the retail BIOS cannot be used or has no checksum, and read_seat turns that back
        // into 0.
        if (b.can_scph1001 && b.retail_crc) std::snprintf(crc, sizeof crc, "%08x", b.retail_crc);
        m += std::string(",\"bios_offer\":{\"v\":1,\"prefer\":\"") + (b.prefer_openbios ? "openbios" : "scph1001") +
             "\",\"can_openbios\":" + tf(b.can_openbios) + ",\"can_scph1001\":" + tf(b.can_scph1001) +
             ",\"retail_crc\":\"" + crc + "\"";
        // Peers that know no "file" read the offer as before.
        if (const std::string file = bios_file_name(std::string(b.file, strnlen(b.file, sizeof b.file)));
            !file.empty()) {
            char file_crc[9];
            std::snprintf(file_crc, sizeof file_crc, "%08x", b.file_crc);
            m += ",\"file\":\"" + escape(file, 135) + "\",\"file_crc\":\"" + file_crc + "\"";
        }
        m += "}";
    }
    if (c.memcard_offer.valid)
        m += std::string(",\"memcard_offer\":{\"v\":1,\"has_card\":") + tf(c.memcard_offer.has_card) +
             ",\"share\":" + tf(c.memcard_offer.share) + "}";
    return m + "}";
}

// The start text for `caps` as given; "" when it cannot be written.
std::string start_msg(const Client& c, const PsxLobbyMatchSettings* caps) {
    std::string member;
    if (caps && caps->valid) {
        member = match_caps_member(c, *caps);
        if (member.empty()) return {};
    }
    const std::string m = "{\"op\":\"start\"" + member + "}";
    // An empty text stands for failure, both for caps that could not be written and for a message
    // over the limit; the callers check for it before sending.
    return m.size() <= 9646 ? m : std::string();
}

// Copies the whole message or nothing. The buffer is emptied first, so a failed call leaves an
// empty text, and it must also hold the closing zero: 10 bytes of text need a size of 11.
bool copy_out(const std::string& m, char* out, size_t size, size_t limit) {
    if (!out || !size) return false;
    out[0] = 0;
    if (m.empty() || m.size() > limit || m.size() + 1 > size) return false;
    std::memcpy(out, m.c_str(), m.size() + 1);
    return true;
}

}  // namespace

void on_room_message(Client& c, const std::string& op, const json& j) {
    if (op == "created") {
        enter_room(c, j, true);
    } else if (op == "joined") {
        // The automatch state is told of the room before the join record is filled.
        automatch_leave_for_room(c);
        enter_room(c, j, false);
    } else if (op == "lobby_update") {
        on_update(c, j);
    } else if (op == "launch") {
        on_launch(c, j);
    } else if (op == "seat_swap_ask") {
        // Only one incoming request is kept: a newer one replaces the asker, the name and the
        // seat. It waits until psx_lobby_seat_swap_respond takes it or the room is left.
        c.swap_asked = true;
        c.asker_id = str(j, "asker_player_id", 39);
        c.asker_name = str(j, "asker_name", 63);
        c.asker_seat = int_of(j, "from_slot", -1);
    } else if (op == "seat_swap_result") {
        // swap_out is 0 with no request, 1 while one is waiting, 2 when accepted and -1 when
        // refused.
        c.swap_out = flag(j, "accept") ? 2 : -1;
    }
}

void on_error(Client& c, const json& j) {
    const std::string code = str(j, "code", 63);
    set_error(c, code);
    // The automatch gets the first say. If it takes the error, the join record and the list of
    // needed mods stay untouched; the error text has been set either way.
    if (automatch_error(c, code, j)) return;
    c.need_count = 0;
    c.can_transfer = false;
    if (code == "need_mods") {
        const int n = read_pkg_array(j, "need_mods", c.need_mods);
        if (n > 0) {
            c.need_count = n;
            c.can_transfer = flag(j, "can_transfer");
        }
    }
    static const char* const kJoinEnding[] = {"bad_password",     "full",          "gone",
                                              "already_in_lobby", "lobby_limit",   "version_mismatch",
                                              "game_mismatch",    "disc_mismatch", "need_mods"};
    // Outside a room any error ends the attempt to join. Inside one, only the listed codes clear
    // the join record's valid flag, so a refused kick, for example, does not.
    bool ends = !c.in_room;
    for (const char* k : kJoinEnding) ends = ends || code == k;
    if (ends) c.join.valid = 0;
}

void on_signal(Client& c, const json& j) {
    const int type = int_of(j, "type", 0);
    if (type != 102) return;  // other kinds are the ICE services' (not in this build): dropped
    // An unknown sender has seat -1 and so index -1, and its report is dropped below.
    const int idx = latency_index(c, seat_of(c, str(j, "from_player_id", 39)));
    const std::string text = str(j, "text", 2047);
    if (idx < 0 || text.empty()) return;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (v < 0 || v > 60000) return;
    // Keeps the highest value reported: after 40, 90 and 60 the seat shows 90. Since -1 means
    // unknown, the first report is taken in any case. The value falls back when another player
    // takes the seat or the room changes.
    if (v > c.latency[idx]) c.latency[idx] = int(v);
}

// Run when the server says the room is over, unlike psx_lobby_leave, which the player starts. It
// also wipes the whole join record, including last_error, and any open seat swap.
void leave_room_state(Client& c) {
    c.chat.head = c.chat.count = 0;
    automatch_reset(c);
    c.am.room = false;
    c.swap_asked = false;
    c.swap_out = 0;
    c.match_signalling = false;
    c.member_count = 0;
    c.local_ready = c.all_ready = c.launch_pending = false;
    c.in_room = c.is_host = false;
    c.host_player_id.clear();
    c.join = PsxLobbyJoinInfo{};
    psx_lobby_match_settings_reset(&c.caps);
    reset_latency(c);
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

int psx_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchSettings* caps) {
    Client& c = cur();
    if (!psx_lobby_connected()) return -1;
    // Kept in the client as well as sent, because fill_peer_bind uses it as the local address once
    // the server answers.
    c.bind = host_bind && *host_bind ? lobby::cut_utf8(host_bind, 63) : "0.0.0.0:7777";
    c.join.last_error[0] = 0;
    c.need_count = 0;
    const bool game_given = game_name && *game_name;
    std::string version;
    // The profile's version comes first, then the caller's, then the stored one, with "0.1.0"
    // last. The stored identity changes only when the caller names a game.
    if (const char* pv = lobby::profile_version()) version = pv;
    else if (game_version && *game_version) version = game_version;
    else version = c.game_version;
    if (version.empty()) version = "0.1.0";
    if (game_given) {
        c.game_name = lobby::cut_utf8(game_name, 63);
        c.game_version = lobby::cut_utf8(version, 63);
    }
    std::string member;
    if (caps && caps->valid) {
        member = lobby::match_caps_member(c, *caps);
        // Caps that cannot be written stop the request instead of opening a room without them.
        if (member.empty()) return -1;
    }
    const std::string msg = "{\"op\":\"create\",\"name\":\"" +
                            lobby::escape(room_name && *room_name ? room_name : "Lobby", 263) + "\",\"game_name\":\"" +
                            lobby::escape(game_given            ? game_name
                                          : c.game_name.empty() ? "Game"
                                                                : c.game_name,
                                          135) +
                            "\",\"game_version\":\"" + lobby::escape(version, 135) + "\",\"password\":\"" +
                            lobby::escape(password ? password : "", 263) +
                            "\",\"max_slots\":" + std::to_string(c.max_slots_pref) +
                            ",\"allow_spectators\":" + lobby::tf(c.allow_spectators_pref) + ",\"host_bind\":\"" +
                            lobby::escape(c.bind, 135) + "\",\"display_name\":\"" +
                            lobby::escape(c.display_name.empty() ? "Host" : c.display_name, 135) + "\",\"disc_fp\":\"" +
                            lobby::escape(c.disc_fp, 151) + "\"" + member + "}";
    if (!lobby::queue_send(c, msg)) return -1;
    lobby::flush(c);
    // Stored only once the request is queued, so a failed create does not change the caps that
    // psx_lobby_match_caps reports.
    if (caps && caps->valid) c.caps = *caps;
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    Client& c = cur();
    if (!psx_lobby_connected() || !lobby_id) return -1;
    c.bind = guest_bind && *guest_bind ? lobby::cut_utf8(guest_bind, 63) : "0.0.0.0:7778";
    c.join.last_error[0] = 0;
    c.need_count = 0;
    std::string mods;
    if (c.mod_offer.valid) {
        if (c.mod_offer.count < 0 || c.mod_offer.count > lobby::kPkgMax) return -1;
        // A valid offer with no packages is sent as no offer at all. One whose text is empty or
        // over 8910 bytes fails the join before anything is queued.
        if (c.mod_offer.count > 0) {
            const std::string arr = lobby::pkg_array(c.mod_offer.packages, c.mod_offer.count);
            if (arr.empty() || arr.size() > 8910) return -1;
            mods = ",\"mod_offer\":{\"pkgs\":" + arr + "}";
        }
    }
    const std::string msg = "{\"op\":\"join\",\"lobby_id\":\"" + lobby::escape(lobby_id, 87) + "\",\"password\":\"" +
                            lobby::escape(password ? password : "", 263) + "\",\"guest_bind\":\"" +
                            lobby::escape(c.bind, 135) + "\",\"display_name\":\"" +
                            lobby::escape(c.display_name.empty() ? "Guest" : c.display_name, 135) +
                            "\",\"game_name\":\"" + lobby::escape(c.game_name, 135) + "\",\"game_version\":\"" +
                            lobby::escape(lobby::effective_version(c), 135) + "\",\"disc_fp\":\"" +
                            lobby::escape(c.disc_fp, 151) + "\"" + mods + "}";
    if (!lobby::queue_send(c, msg)) return -1;
    lobby::flush(c);
    return 0;
}

// Clears the local state at once, without waiting for the server, and also when there is no
// connection. c.join is left standing here; if the server answers "left", leave_room_state resets
// it.
int psx_lobby_leave() {
    Client& c = cur();
    c.ice_error.clear();
    if (psx_lobby_connected()) lobby::send_now(c, "{\"op\":\"leave\"}");
    // Called while the members and the host id are still in place; they are cleared just after.
    lobby::services_room_left(c);
    c.match_signalling = false;
    c.member_count = 0;
    c.local_ready = c.all_ready = c.launch_pending = false;
    c.in_room = c.is_host = false;
    c.host_player_id.clear();
    psx_lobby_match_settings_reset(&c.caps);
    lobby::reset_latency(c);
    return 0;
}

int psx_lobby_seat_valid(int seat) { return (seat >= 0 && seat <= 7) || lobby::spectator_seat(cur(), seat); }

int psx_lobby_kick(int seat) {
    Client& c = cur();
    if (!lobby::in_room_connected(c) || !c.is_host || !psx_lobby_seat_valid(seat)) return -1;
    lobby::enqueue(c, "{\"op\":\"kick\",\"slot\":" + std::to_string(seat) + "}");
    return 0;
}

// Host only. Allowed are player seat to another player seat, player to spectator, spectator to
// player, and one spectator seat to another. So 66 to 3 passes with base 64, while 3 to 3 and 3 to
// 9 are turned down.
int psx_lobby_move_member(int from, int to) {
    Client& c = cur();
    if (!lobby::in_room_connected(c) || !c.is_host || !psx_lobby_seat_valid(from) || to < 0) return -1;
    const bool from_spec = lobby::spectator_seat(c, from), to_spec = lobby::spectator_seat(c, to);
    if (to_spec) {
        if (!psx_lobby_seat_valid(to) || (from_spec && from == to)) return -1;
    } else if (from_spec) {
        if (to > 7) return -1;
    } else if (from == to || to > 7) {
        return -1;
    }
    lobby::enqueue(
        c, "{\"op\":\"move\",\"from_slot\":" + std::to_string(from) + ",\"to_slot\":" + std::to_string(to) + "}");
    return 0;
}

int psx_lobby_seat_move_self(int seat) {
    Client& c = cur();
    if (!lobby::in_room_connected(c) || !psx_lobby_seat_valid(seat)) return -1;
    lobby::enqueue(c, "{\"op\":\"seat_move\",\"to_slot\":" + std::to_string(seat) + "}");
    return 0;
}

int psx_lobby_seat_swap_request(int seat) {
    Client& c = cur();
    // One request at a time: while swap_out is 1 a second one fails, until the result arrives or
    // leave_room_state resets it.
    if (!lobby::in_room_connected(c) || !psx_lobby_seat_valid(seat) || c.swap_out == 1) return -1;
    lobby::enqueue(c, "{\"op\":\"seat_swap_request\",\"target_slot\":" + std::to_string(seat) + "}");
    c.swap_out = 1;
    return 0;
}

int psx_lobby_seat_swap_respond(int accept) {
    Client& c = cur();
    if (!c.swap_asked) return -1;
    // The request counts as answered even if the connection is gone and nothing can be sent, so it
    // is not offered to the player again.
    c.swap_asked = false;
    const std::string asker = c.asker_id;
    if (!lobby::in_room_connected(c)) return -1;
    lobby::enqueue(c, std::string("{\"op\":\"seat_swap_answer\",\"accept\":") + lobby::tf(accept) +
                          ",\"asker_player_id\":\"" + lobby::escape(asker, 87) + "\"}");
    return 0;
}

// Only looks at the request. It stays open until it is answered, so this can be called on every
// frame.
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_seat) {
    const Client& c = cur();
    if (!c.swap_asked) return 0;
    if (name && size) std::snprintf(name, size, "%s", c.asker_name.c_str());
    if (from_seat) *from_seat = c.asker_seat;
    return 1;
}
int psx_lobby_seat_swap_outgoing() { return cur().swap_out; }
void psx_lobby_seat_swap_clear() {
    // Clears a finished result, 2 or -1, once it has been shown. A waiting request stays,
    // otherwise a second one could go out before the first is answered.
    if (cur().swap_out != 1) cur().swap_out = 0;
}

int psx_lobby_set_match_caps(const PsxLobbyMatchSettings* caps) {
    Client& c = cur();
    if (!lobby::in_room_connected(c) || !c.is_host || !caps || !caps->valid) return -1;
    const std::string member = lobby::match_caps_member(c, *caps);
    if (member.empty()) return -1;
    if (!lobby::queue_send(c, "{\"op\":\"set_match_caps\"" + member + "}")) return -1;
    lobby::flush(c);
    // The host's own copy changes only after the message is queued, so a failed call leaves the
    // old caps in force.
    c.caps = *caps;
    return 0;
}

int psx_lobby_ready_message(int ready, char* out, size_t size) {
    return lobby::copy_out(lobby::ready_msg(cur(), ready), out, size, 511) ? 0 : -1;
}

int psx_lobby_start_message(const PsxLobbyMatchSettings* caps, char* out, size_t size) {
    return lobby::copy_out(lobby::start_msg(cur(), caps), out, size, 9646) ? 0 : -1;
}

int psx_lobby_set_ready(int ready) {
    Client& c = cur();
    if (!lobby::in_room_connected(c)) return -1;
    const std::string m = lobby::ready_msg(c, ready);
    if (m.size() > 511) return -1;
    lobby::enqueue(c, m);
    return 0;
}

// Gathers each seat's BIOS offer and lets the service pick one for the match. Returns 0 with token
// and checksum, 1 when the service refuses, and -1 when the token buffer has 8 bytes or fewer.
int psx_lobby_settle_session_bios(char* token, size_t size, uint32_t* crc, char* refusal, size_t refusal_size) {
    if (!token || size <= 8) return -1;
    const Client& c = cur();
    token[0] = 0;
    if (crc) *crc = 0;
    if (refusal && refusal_size) refusal[0] = 0;
    // Twelve entries for members and one for the local offer. The loop stops at 12, so the entry
    // added after it still fits.
    PsxLobbyBiosEntry e[13];
    int n = 0;
    const bool local = c.bios_offer.valid;
    for (int i = 0; i < c.member_count && n < 12; ++i) {
        const PsxLobbyMember& m = c.members[i];
        if (!m.player_id[0] && !m.display_name[0]) continue;
        // With a local offer set, the player's own seat is skipped and the current offer is added
        // below. The server's copy may be older, and counting both would give the player two
        // entries.
        if (local && !c.player_id.empty() && c.player_id == m.player_id) continue;
        const bool host = !c.host_player_id.empty() && m.player_id[0] && c.host_player_id == m.player_id;
        e[n++] = {uint32_t(m.bios_offer),
                  uint32_t(m.can_openbios),
                  uint32_t(m.can_scph1001),
                  uint32_t(m.prefer_openbios),
                  m.retail_crc,
                  uint32_t(host)};
    }
    if (local) {
        const PsxLobbyBiosOffer& b = c.bios_offer;
        e[n++] = {1,
                  uint32_t(b.can_openbios),
                  uint32_t(b.can_scph1001),
                  uint32_t(b.prefer_openbios),
                  b.retail_crc,
                  uint32_t(c.is_host)};
    }
    uint32_t got = 0;
    const int r = lobby::settle_bios(e, n, token, size, &got, refusal, refusal_size);
    if (r != 0) {
        token[0] = 0;
        return 1;
    }
    if (crc) *crc = got;
    return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchSettings* caps) {
    Client& c = cur();
    if (!lobby::in_room_connected(c) || !c.is_host) return -1;
    // Works on a copy, so the settled BIOS and the relay choice do not reach back into the
    // caller's settings.
    PsxLobbyMatchSettings k{};
    if (caps && caps->valid) {
        k = *caps;
        // A BIOS already named by the caller is kept. Otherwise it is settled here, and a refusal
        // becomes the lobby's error text and stops the start.
        if (!k.session_bios[0]) {
            char refusal[192];
            if (psx_lobby_settle_session_bios(k.session_bios, sizeof k.session_bios, &k.session_bios_crc, refusal,
                                              sizeof refusal) != 0) {
                lobby::set_error(c, refusal);
                return -1;
            }
        }
        // the relay runs over ICE only where the agents can be built
        if (!lobby::services_ice_ready()) k.relay_via_ice = 0;
    }
    const std::string m = lobby::start_msg(c, caps && caps->valid ? &k : nullptr);
    if (m.empty() || !lobby::queue_send(c, m)) return -1;
    lobby::flush(c);
    // Takes the adjusted copy, so the host's caps show the BIOS and relay setting that were really
    // sent.
    if (caps && caps->valid) c.caps = k;
    return 0;
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* o) {
    Client& c = cur();
    c.bios_offer = o ? *o : PsxLobbyBiosOffer{};
    // An offer that can run neither BIOS is turned into one that can run OpenBIOS, so a valid
    // offer names at least one choice.
    if (c.bios_offer.valid && !c.bios_offer.can_openbios && !c.bios_offer.can_scph1001) c.bios_offer.can_openbios = 1;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &cur().bios_offer; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* o) {
    cur().memcard_offer = o ? *o : PsxLobbyMemcardOffer{};
}
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &cur().memcard_offer; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* o) {
    Client& c = cur();
    c.mod_offer = o ? *o : PsxLobbyModOffer{};
    // Keeps the count within the package array, since psx_lobby_join passes it on as the number of
    // packages to write.
    c.mod_offer.count = lobby::clamp_int(c.mod_offer.count, 0, lobby::kPkgMax);
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &cur().mod_offer; }
int psx_lobby_need_mods_count() { return cur().need_count; }
int psx_lobby_need_mods_get(int i, PsxLobbyPackage* out) {
    if (!out || i < 0 || i >= cur().need_count) return 0;
    *out = cur().need_mods[i];
    return 1;
}
int psx_lobby_need_mods_can_transfer() { return cur().can_transfer; }

void psx_lobby_set_max_slots(int n) { cur().max_slots_pref = lobby::clamp_int(n, 2, 8); }
void psx_lobby_set_allow_spectators(int on) { cur().allow_spectators_pref = on; }
int psx_lobby_allow_spectators_pref() { return cur().allow_spectators_pref; }
void psx_lobby_set_relay_host_pref(int on) { cur().relay_host_pref = on; }
int psx_lobby_relay_host_pref() { return cur().relay_host_pref; }
void psx_lobby_set_relay_via_ice_pref(int on) { cur().relay_via_ice_pref = on; }
int psx_lobby_relay_via_ice_pref() { return cur().relay_via_ice_pref; }

const PsxLobbyJoinInfo* psx_lobby_join_info() { return &cur().join; }
const PsxLobbyMatchSettings* psx_lobby_match_caps() { return &cur().caps; }
int psx_lobby_in_room() { return cur().in_room; }
int psx_lobby_is_host() { return cur().is_host; }
const char* psx_lobby_room_id() { return cur().join.lobby_id; }
const char* psx_lobby_host_player_id() { return cur().host_player_id.c_str(); }
int psx_lobby_member_count() { return cur().member_count; }
int psx_lobby_member_get(int i, PsxLobbyMember* out) {
    if (!out || i < 0 || i >= cur().member_count) return 0;
    *out = cur().members[i];
    return 1;
}
int psx_lobby_member_is_host(const PsxLobbyMember* m) {
    const Client& c = cur();
    return m && m->player_id[0] && !c.host_player_id.empty() && c.host_player_id == m->player_id;
}
int psx_lobby_member_latency_ms(int seat) {
    const Client& c = cur();
    const int i = lobby::latency_index(c, seat);
    // The player's own seat has no round trip and reads as -1, the same as an unknown seat or one
    // not yet measured.
    if (i < 0 || (c.in_room && seat == c.join.local_slot)) return -1;
    return c.latency[i];
}
int psx_lobby_local_ready() { return cur().local_ready; }
// A player alone in a room is not "all ready", even if the server's flag says so.
int psx_lobby_all_ready() { return cur().in_room && cur().join.player_count > 1 && cur().all_ready; }
int psx_lobby_allow_spectators() { return cur().join.allow_spectators; }
int psx_lobby_max_spectators() { return cur().join.max_spectators; }
int psx_lobby_spectator_count() { return cur().join.spectator_count; }
int psx_lobby_local_is_spectator() { return cur().join.local_is_spectator; }
int psx_lobby_spectator_slot_base() { return cur().join.spectator_slot_base > 0 ? cur().join.spectator_slot_base : 64; }
int psx_lobby_spectator_slot(int i) { return i >= 0 && i <= 3 ? psx_lobby_spectator_slot_base() + i : -1; }
// Turns the local spectator seat into its number on the relay. Seat 66 with base 64 and relay base
// 8 gives 10. Players, seats outside the four and a room without a relay base give -1.
int psx_lobby_local_wire_slot() {
    const PsxLobbyJoinInfo& ji = cur().join;
    if (!ji.local_is_spectator) return -1;
    const int d = ji.local_slot - psx_lobby_spectator_slot_base();
    return d >= 0 && d <= 3 && ji.spectator_relay_base > 0 ? ji.spectator_relay_base + d : -1;
}
int psx_lobby_launch_pending() { return cur().launch_pending; }
void psx_lobby_clear_launch_pending() { cur().launch_pending = false; }
// The hand-over's own error (the hub's agents) before the launch decision's.
const char* psx_lobby_ice_launch_error() {
    const Client& c = cur();
    return c.svc.handover.error[0] ? c.svc.handover.error : c.ice_error.c_str();
}

// ---- the launch record ----------------------------------------------------

namespace {

// Set when a recorded launch is accepted; nothing clears it afterwards, so it holds for the rest
// of the process.
bool g_handoff_active = false;

void fail(char* error, size_t size, const std::string& text) {
    if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

// The replayed messages go through the same reader as the server's.
void replay(Client& c, const nlohmann::json& obj) {
    // Written back to text because handle_server_json starts from text. The object's own "op" then
    // picks the handler, as it does for a live message.
    const std::string t = obj.dump();
    lobby::handle_server_json(c, t.c_str(), t.size());
}

}  // namespace

int psx_lobby_replay_room(const char* record, char* error, size_t size) {
    if (error && size) error[0] = 0;
    if (!record) return -1;
    Client& c = cur();
    // A broken record does not throw: it comes back as a discarded value, reads as having no id,
    // and ends in the error below.
    const nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
    const std::string id = lobby::str(j, "handoff_player_id", 39);
    if (id.empty()) {
        fail(error, size, "the launch record names no player");
        return -1;
    }
    // Must be set before the replay, because the handlers find the player's own seat and the host
    // role by comparing ids, and no "welcome" comes first here.
    c.player_id = id;
    lobby_ws::Url u;
    const std::string url = lobby::str(j, "handoff_lobby_url", 255);
    if (!url.empty() && lobby_ws::parse_url(url.c_str(), &u) == 0) {
        // Only host and port are taken from the recorded URL. Together with the server address
        // below, the host lets rewrite_relay find the relay when the launch is replayed.
        c.url.host = u.host;
        c.url.port = u.port;
    }
    c.server_addr = lobby::str(j, "handoff_server_ip", 63);
    const nlohmann::json* seat = lobby::object_member(j, "handoff_seat");
    if (!seat) {
        fail(error, size, "the launch record has no seat");
        return -1;
    }
    // The seat is required and goes first, since it sets up the room; the room message is optional
    // and is applied on top of it.
    replay(c, *seat);
    if (const nlohmann::json* room = lobby::object_member(j, "handoff_room")) replay(c, *room);
    return 0;
}

int psx_lobby_ingest_record(const char* record, char* error, size_t size) {
    // The launch is replayed last because on_launch decides from the role, the seats and the bind
    // address that the earlier messages have set.
    if (psx_lobby_replay_room(record, error, size) != 0) return -1;
    Client& c = cur();
    const nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
    const nlohmann::json* launch = lobby::object_member(j, "handoff_launch");
    if (!launch) {
        fail(error, size, "the launch record has no launch");
        return -1;
    }
    replay(c, *launch);
    // The handlers return nothing, so launch_pending is how the outcome is read. If it is not set,
    // the code from refuse_launch goes into the error text.
    if (c.launch_pending) {
        g_handoff_active = true;
        return 0;
    }
    fail(error, size,
         std::string("the match could not be joined: ") +
             (c.join.last_error[0] ? c.join.last_error : "the launch was refused"));
    return -1;
}

int psx_lobby_handoff_active() { return g_handoff_active; }
