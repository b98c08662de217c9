// The netplay start configuration that start-up owns and hands to the
// session layer. Until the session layer lands only the record, its defaults
// and its environment are here.
#pragma once

#include <cstdint>
#include <cstring>

struct PsxNetplayConfig {
    int32_t enabled;
    int32_t local_slot;
    int32_t player_slots;
    int32_t input_player;  // -1: the local slot
    int32_t input_delay;
    int32_t prediction;
    uint32_t session_id;
    int32_t rollback;
    char bind_addr[64];
    char peer_addr[64];
    int32_t host_profile_installed;  // set by the host profile installer for this start
    int32_t spectator;  // this machine watches the match
};

// Copies an address into one of the record's 64-character fields, cut to fit.
inline void psx_netplay_copy_addr(char (&dst)[64], const char* src) {
    std::strncpy(dst, src ? src : "", sizeof dst - 1);
    dst[sizeof dst - 1] = 0;
}

// Cleared, then slot count 2, input player -1, delay 2, prediction 4,
// session id 1, rollback, bind "0.0.0.0:7777".
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY and PSX_NET_SLOT, _SLOTS, _INPUT_PLAYER, _DELAY, _PREDICTION,
// _SESSION_ID, _BIND, _PEER, _MODE ("rollback"/"rb" or "delay"/"delay-sync").
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
