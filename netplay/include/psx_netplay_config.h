// The netplay start configuration that start-up owns and hands to the
// session layer. Until the session layer lands only the record, its defaults
// and its environment are here.
#pragma once

#include <cstdint>
#include <cstring>

struct sockaddr_in;

struct PsxNetplayConfig {
    int32_t enabled;
    int32_t local_slot;  // 0 is the host
    int32_t spectator;  // watches: no slot, no input
    int32_t relay_slot;  // a spectator's relay slot on the wire
    int32_t host_spectates;  // the host runs with a muted pad; players sit in slots 1 and up
    int32_t seat_map_valid;
    int32_t seat_of_slot[9];  // lobby seat of each session slot, -1 none
    int32_t slot_count;
    int32_t max_players;
    uint32_t occupied_mask;  // 0: every seat occupied
    int32_t input_player;  // 1 the second local player, else the first
    int32_t input_delay;
    int32_t prediction;
    int32_t force_input_relay;
    int32_t host_relay;
    int32_t ice_host_relay;
    int32_t force_turn;
    int32_t transport;  // 0 automatic, 1 ICE, 2 LAN
    int32_t rollback;  // 1 rollback, 0 delay-based lockstep
    int32_t guest_memcard;
    char content_identity[65];
    uint32_t session_id;
    char bind[64];
    char peer[64];
    int32_t host_profile_installed;  // set by the host profile installer for this start
};

// Copies an address into one of the record's 64-character fields, cut to fit.
inline void psx_netplay_copy_addr(char (&dst)[64], const char* src) {
    std::strncpy(dst, src ? src : "", sizeof dst - 1);
    dst[sizeof dst - 1] = 0;
}

// Cleared, then slot count 2, input player -1, delay 2, prediction 4,
// session id 1, delay-based lockstep, bind "0.0.0.0:7777".
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY and PSX_NET_SLOT, _SLOTS, _INPUT_PLAYER, _DELAY, _PREDICTION,
// _SESSION_ID, _BIND, _PEER, _TRANSPORT, _FORCE_TURN, _MODE, _GUEST_MEMCARD,
// _HOST_SPECTATES. The two switches only ever turn on. A number that is not
// a whole number in range is left as it was, said on stderr, and its name
// returned (the first such); nullptr when all were taken.
const char* psx_netplay_apply_env(PsxNetplayConfig* cfg);
// A direct two-seat host that waits for its guest (no peer named, LAN
// transport, no relay) and was given no session id (`named` 0) plays under a
// random non-zero one, so that a datagram recorded from another match finds
// no seat; the id is said once with the option the guest passes. 1 when an
// id was drawn, else 0 (the record is left as it was).
int psx_netplay_draw_session_id(PsxNetplayConfig* cfg, int named);

// The transport: 0 LAN/UDP, 1 ICE, 2 ICE host relay, -1 refused.
int psx_transport_decide(int transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int peer_set, int ice_available);
// The transport this start takes (psx_transport_decide on the record, no
// lobby room, ICE built in), its choice said on stderr; -1 refused.
int resolve_transport(const PsxNetplayConfig* cfg);
// Each connected ICE agent's session slot; -1 with the reason code (1..4).
int psx_ice_hub_map_seats(const int* seat_of_slot, int seat_map_valid, int slot_count, int host_spectates,
                          const int* connected_seats, unsigned n, int* slots_out, int* error_out);
const char* psx_ice_hub_map_error_text(int code);
// "host:port" (IPv4; an empty host or 0.0.0.0 is any address) into `out`;
// the port is checked before any name is looked up. 0, or -1.
int netplay_hostport_addr(const char* text, sockaddr_in* out);
