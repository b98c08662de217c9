#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "psx_host_options.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

// A number of the start record: a whole number in range or the start ends,
// as the command line's netplay numbers do; empty is unset.
const char* s_refused = nullptr;

bool env_number(const char* name, long long lo, long long hi, long long* out) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return false;
    const char* p = *v == '-' ? v + 1 : v;
    bool ok = *p && std::strlen(p) <= 10;
    for (const char* q = p; ok && *q; ++q) ok = *q >= '0' && *q <= '9';
    const long long n = ok ? std::strtoll(v, nullptr, 10) : 0;
    if (ok && n >= lo && n <= hi) {
        *out = n;
        return true;
    }
    std::fprintf(stderr, "psxmorvek: %s needs a whole number from %lld to %lld, not \"%.64s\"\n", name, lo, hi, v);
    if (!s_refused) s_refused = name;
    return false;
}

bool env_int(const char* name, int32_t* out, long long lo = 0) {
    long long n = 0;
    if (!env_number(name, lo, 0x7FFFFFFFll, &n)) return false;
    *out = int32_t(n);
    return true;
}

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    psx_netplay_copy_addr(cfg->bind, "0.0.0.0:7777");
}

const char* psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    s_refused = nullptr;
    if (!cfg) return nullptr;
    if (const char* v = psx_host_option("PSX_NETPLAY"); v && *v && *v != '0') cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->local_slot);
    env_int("PSX_NET_SLOTS", &cfg->slot_count);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player, -1);
    env_int("PSX_NET_DELAY", &cfg->input_delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (long long id = 0; env_number("PSX_NET_SESSION_ID", 0, 0xFFFFFFFFll, &id)) cfg->session_id = uint32_t(id);
    if (const char* v = psx_host_option("PSX_NET_BIND"); v && *v) psx_netplay_copy_addr(cfg->bind, v);
    if (const char* v = psx_host_option("PSX_NET_PEER"); v && *v) psx_netplay_copy_addr(cfg->peer, v);
    if (const char* v = psx_host_option("PSX_NET_TRANSPORT"); v && *v) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
    }
    if (const char* v = psx_host_option("PSX_NET_FORCE_TURN"); v && *v && *v != '0') cfg->force_turn = 1;
    if (const char* v = psx_host_option("PSX_NET_MODE"); v && *v) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
    }
    if (const char* v = psx_host_option("PSX_NET_GUEST_MEMCARD"); v && *v) cfg->guest_memcard = *v != '0';
    if (const char* v = psx_host_option("PSX_NET_HOST_SPECTATES"); v && *v) cfg->host_spectates = *v != '0';
    // A watcher with a relay slot of the server's input relay: it takes no seat.
    if (int32_t relay = 0; env_int("PSX_NET_SPECTATE", &relay) && relay) {
        cfg->spectator = 1;
        cfg->relay_slot = relay;
    }
    if (const char* v = psx_host_option("PSX_NET_INPUT_RELAY"); v && *v) cfg->force_input_relay = *v != '0';
    return s_refused;
}

int psx_netplay_draw_session_id(PsxNetplayConfig* cfg, int named) {
    if (!cfg || named || !cfg->enabled || !cfg->bind[0] || cfg->local_slot != 0 || cfg->spectator ||
        cfg->host_spectates || cfg->slot_count != 2 || cfg->peer[0] || cfg->force_input_relay || cfg->host_relay ||
        cfg->ice_host_relay || cfg->transport == 1)
        return 0;
    uint32_t id = 0;
    while (id == 0)
        if (mnet_os_random_bytes(&id, sizeof id) != 0) return 0;
    cfg->session_id = id;
    std::fprintf(stderr, "psx_netplay: this match's session id is %u; the guest passes --net-session-id %u\n", id, id);
    std::fflush(stderr);
    return 1;
}

int psx_transport_decide(int transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int peer_set, int ice_available) {
    if (ice_host_relay) return ice_available && transport != 2 ? 2 : -1;
    if (host_relay || transport == 2) return 0;
    if (force_input_relay || in_lobby) return peer_set ? 0 : -1;
    return ice_available && transport == 1 ? 1 : 0;
}

int resolve_transport(const PsxNetplayConfig* cfg) {
    if (!cfg) return -1;
    // The program names the lobby room a start comes from, when there is one.
    const PsxNetplayLobbyOps* lobby = psx_netplay_lobby_ops();
    const int in_lobby = lobby && lobby->in_room && lobby->in_room() ? 1 : 0;
    const int r = psx_transport_decide(cfg->transport, cfg->ice_host_relay, cfg->host_relay, cfg->force_input_relay,
                                       in_lobby, cfg->peer[0] ? 1 : 0, 1);
    if (r == 2) {
        std::fprintf(stderr,
                     "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no "
                     "dial)\n");
    } else if (r == 0 && cfg->host_relay) {
        std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n",
                     cfg->peer[0] ? "dial host" : "host binds");
    } else if (r == 0 && (in_lobby || cfg->force_input_relay) && cfg->transport != 2) {
        std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", cfg->peer);
    } else if (r < 0 && cfg->ice_host_relay) {
        std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                     cfg->transport == 2 ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
    } else if (r < 0) {
        std::fprintf(stderr,
                     "psx_netplay: Tavr online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
    }
    std::fflush(stderr);
    return r;
}

int psx_ice_hub_map_seats(const int* seat_of_slot, int seat_map_valid, int slot_count, int host_spectates,
                          const int* connected_seats, unsigned n, int* slots_out, int* error_out) {
    auto fail = [&](int code) {
        if (error_out) *error_out = code;
        return -1;
    };
    if (!connected_seats || !slots_out || n < 1 || n > 8 || slot_count < 2 || slot_count > 32 ||
        (seat_map_valid && !seat_of_slot))
        return fail(1);
    uint32_t taken = 0;
    for (unsigned i = 0; i < n; ++i) {
        const int seat = connected_seats[i];
        if (seat < 0) return fail(2);
        for (unsigned j = 0; j < i; ++j)
            if (connected_seats[j] == seat) return fail(3);
        int slot = -1;
        if (seat_map_valid) {
            for (int k = 1; k < slot_count && k < 9; ++k)
                if (seat_of_slot[k] == seat) {
                    slot = k;
                    break;
                }
            if (slot < 0) return fail(2);
        } else {
            slot = seat + (host_spectates ? 1 : 0);
            if (slot == 0 || slot >= slot_count) return fail(2);
        }
        if (taken & (1u << slot)) return fail(3);
        taken |= 1u << slot;
        slots_out[i] = slot;
    }
    for (int k = 1; k < slot_count; ++k)
        if (!(taken & (1u << k))) return fail(4);
    if (error_out) *error_out = 0;
    return 0;
}

const char* psx_ice_hub_map_error_text(int code) {
    switch (code) {
        case 0: return "ok";
        case 1: return "bad arguments";
        case 2: return "a connected seat holds no session slot";
        case 3: return "two connections for one seat";
        case 4: return "a session slot has no connection";
        default: return "unknown";
    }
}

int netplay_hostport_addr(const char* text, sockaddr_in* out) {
    if (!text || !out) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon - text > 127 || !colon[1]) return -1;
    uint32_t port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + uint32_t(*p - '0');
        if (port > 65535) return -1;
    }
    char host[128];
    std::memcpy(host, text, size_t(colon - text));
    host[colon - text] = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (!host[0] || !std::strcmp(host, "0.0.0.0")) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
        bool found = false;
        for (const addrinfo* r = res; r && !found; r = r->ai_next)
            if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
                a.sin_addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr;
                found = true;
            }
        freeaddrinfo(res);
        if (!found) return -1;
    }
    *out = a;
    return 0;
}
