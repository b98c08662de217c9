// What the lobby connection carries for the netplay transport, kept in the
// client record: the TURN credentials the server hands out, the ring of ICE
// signals the session drains, the host ICE hub with its hand-over to the
// match, and the LAN beacon a host publishes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "mnet_ice.h"
#include "psx_lobby.h"

struct MNetLanBeacon;
struct MNetRttProbe;
struct MNetIceRtt;
struct MNetHostRelay;

namespace lobby {

struct Client;

constexpr int kSignalRing = 32;

struct Services {
    Services() = default;
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    ~Services();

    PsxLobbyTurnCredentials turn{};
    int32_t turn_pending = 0;
    uint64_t turn_retry_ms = 0;  // the waiting-room probe's next ask
    struct Signal {
        int32_t type, flag;
        char text[2048];
    } ring[kSignalRing] = {};
    int32_t ring_head = 0, ring_count = 0;
    int32_t accept = 0;
    MNetHostIce* hub = nullptr;
    // A launch took the hub's agents: no rebuilding until the room is left or a match returns to it.
    int32_t hub_handed = 0;
    struct Handover {
        int32_t ready = 0, for_host = 0, seat_count = 0;
        PsxLobbyIceSeat seats[8] = {};
        MNetIceAgent* guest = nullptr;
        int64_t prepared_at = 0;
        char error[200] = {};
    } handover;
    MNetLanBeacon* beacon_pub = nullptr;
    MNetLanBeacon* beacon_listen = nullptr;
    MNetHostRelay* relay = nullptr;  // kept for the process; told to leave
    std::string relay_said;  // the host port's last message on stderr

    // the peer round-trip probe
    MNetRttProbe* rtt = nullptr;
    uint64_t next_ping_ms = 0;
    std::string rtt_room;  // the room it was opened in
    std::string rtt_player;  // the room's other player then (a host learns its peer from that player's pings)
    // the waiting-room ICE probe and its path report
    MNetIceRtt* ice_rtt = nullptr;
    std::string ice_rtt_peer;
    int32_t ice_rtt_force = 0;
    uint64_t ice_rtt_log_ms = 0;
    int32_t ice_rtt_logged_state = -1;
    std::string ice_rtt_logged_path;
    std::string path_reported;
    uint64_t path_report_ms = 0;
    int32_t last_report = -1;
    // a room-list probe run: one socket, a ping per candidate address
    MNetRttProbe* list_probe = nullptr;
    struct ListPing {
        int32_t room;
        uint64_t token;
        char to[64];
    } list_pings[160] = {};
    int32_t list_ping_count = 0;
    uint64_t list_deadline_ms = 0;
    // host-endpoint advertising: 0 idle, 1 armed, 2 done
    int32_t adv_state = 0;
    uint64_t adv_deadline_ms = 0;
    std::string adv_room;
    std::string adv_sent;  // the endpoint told the server for adv_room
};

// The server's "turn_credentials" and "signal".
void services_on_json(Client& c, const std::string& op, const nlohmann::json& j);
// What a reset of the connection clears (the hub and a pending hand-over go).
void services_reset(Client& c);
// Leaving a room removes the mapping its host port made at the router.
void services_room_left(Client& c);
// Only where an ICE library is attached can the waiting room build agents.
bool services_ice_ready();
// The pump's upkeep on an upgraded connection.
void services_pump(Client& c);
// Pings the listed rooms whose round trip is unknown (at most 5 addresses
// each: the LAN beacon's, the room's private LAN endpoints, its host
// endpoint); the pump collects the answers for 1.5 s.
void list_rtt_start(Client& c);
void list_rtt_cancel(Client& c);
// A seat's latency entry (0-7 players, 8-11 spectators), -1 for none.
int latency_slot(const Client& c, int seat);
// Keeps the larger of the held and the new round trip for that player's seat.
void latency_store_for_peer(Client& c, const std::string& player_id, int ms);

}  // namespace lobby
