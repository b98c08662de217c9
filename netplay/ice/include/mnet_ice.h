// The ICE agent: one ICE path to a peer used like a datagram socket, with a
// text signalling record carried by the lobby or the host, a locked queue of
// received datagrams (the ICE library calls back on its own thread), a queue
// of trickled local candidates drained on the owner's thread, and a
// relay-only mode that strips every non-relay candidate.
//
// The ICE library itself sits behind MNetIceBackend, attached once: the
// program attaches the libnice filler (mnet_ice_libnice_backend), tests a
// scripted one. Without a backend every agent creation answers null.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- the ICE library's operations ----------------------------------------

struct MNetIceBackendConfig {
    const char* stun_host;  // null: no STUN server
    uint16_t stun_port;
    const char* turn_host;  // null: no TURN server
    uint16_t turn_port;
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;  // null: every interface
    uint16_t local_port;  // 0: any
    uint8_t controlling;
    uint8_t force_relay;
};

// Called on the library's thread; `user` is the agent.
struct MNetIceBackendCallbacks {
    void (*state_changed)(int state, void* user);  // 0 idle .. 5 failed
    void (*candidate)(const char* line, void* user);  // "a=candidate:..." form
    void (*gathering_done)(void* user);
    void (*receive)(const void* data, size_t len, void* user);
};

struct MNetIceBackend {
    void* (*create)(const MNetIceBackendConfig* config, const MNetIceBackendCallbacks* callbacks, void* user);
    void (*destroy)(void* impl);
    int (*gather)(void* impl);
    int (*local_description)(void* impl, char* out, size_t size);
    int (*set_remote_description)(void* impl, const char* sdp);
    int (*add_remote_candidate)(void* impl, const char* line);
    int (*set_remote_gathering_done)(void* impl);
    int (*send)(void* impl, const void* data, size_t len);
    // The selected pair as candidate lines and as "address:port" texts.
    int (*selected_candidates)(void* impl, char* local, size_t local_size, char* remote, size_t remote_size);
    int (*selected_addresses)(void* impl, char* local, size_t local_size, char* remote, size_t remote_size);
};

// Copies the table (every slot filled, else refused); null detaches. Agents
// made before keep the table they were made with.
bool mnet_ice_attach_backend(const MNetIceBackend* ops);
bool mnet_ice_backend_attached();

// The product's filler on libnice: one GLib main loop thread shared by every
// agent.
const MNetIceBackend* mnet_ice_libnice_backend();

// ---- the agent ------------------------------------------------------------

struct MNetIceConfig {
    const char* stun_host;
    uint16_t stun_port;  // 0: 3478
    const char* turn_host;
    uint16_t turn_port;  // 0: 3478
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;
    uint16_t local_port;
    uint8_t controlling;
    uint8_t force_relay;
};

// Types: 1 local description, 2 remote description, 3 local candidate, 4
// remote candidate, 5 end of candidates, 6 role (flag = controlling). The
// signalling path turns 1 into 2 and 3 into 4 on delivery.
struct MNetIceSignal {
    int32_t type;
    uint8_t flag;
    uint8_t slot;  // 255 when untagged
    char text[2048];
};

struct MNetIceAgent;
// One seat of a host's star handed to the session: wire slot 1-7 and its
// connected agent.
struct MNetIceSeat {
    uint8_t slot;
    MNetIceAgent* agent;
};
using MNetIceEmitFn = void (*)(const MNetIceSignal* signal, void* user);

MNetIceAgent* mnet_ice_agent_create(const MNetIceConfig* config, MNetIceEmitFn emit, void* user);
void mnet_ice_agent_destroy(MNetIceAgent* agent);
int mnet_ice_agent_start_gathering(MNetIceAgent* agent);
void mnet_ice_agent_poll(MNetIceAgent* agent);
int mnet_ice_agent_push_signal(MNetIceAgent* agent, const MNetIceSignal* signal);
int mnet_ice_agent_send(MNetIceAgent* agent, const void* data, int len);
int mnet_ice_agent_recv(MNetIceAgent* agent, void* buf, int capacity, int* len);
int mnet_ice_agent_recv_at(MNetIceAgent* agent, void* buf, int capacity, int* len, uint64_t* arrival_ms);
int mnet_ice_agent_state(const MNetIceAgent* agent);
uint32_t mnet_ice_agent_recv_drops(const MNetIceAgent* agent);
void mnet_ice_agent_set_emit(MNetIceAgent* agent, MNetIceEmitFn emit, void* user);
void mnet_ice_agent_freeze(MNetIceAgent* agent);
int mnet_ice_agent_is_frozen(const MNetIceAgent* agent);
int mnet_ice_agent_has_turn(const MNetIceAgent* agent);
int mnet_ice_agent_is_force_relay(const MNetIceAgent* agent);
int mnet_ice_agent_relay_fallback_done(const MNetIceAgent* agent);
void mnet_ice_agent_mark_relay_fallback_done(MNetIceAgent* agent);
int mnet_ice_agent_remote_only_private(const MNetIceAgent* agent);
int mnet_ice_agent_restart_force_relay(MNetIceAgent* agent);
// How long a road may stay short of connected before it restarts relay-only
// (MNET_ICE_RELAY_FALLBACK_MS, 2000..60000, else 5000), read as it stands;
// 0 when MNET_ICE_NO_RELAY_FALLBACK turns the fallback off.
uint64_t mnet_ice_relay_fallback_ms();
void mnet_ice_agent_selected_info(MNetIceAgent* agent, char* type, size_t type_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size);

// Relay-only stripping of an SDP text: drops every candidate line that is not
// " typ relay"; -1 when the result would not stay below 4,095 bytes.
int mnet_ice_strip_non_relay(const char* sdp, char* out, size_t size);
// The fifth token of a candidate line as a dotted IPv4 address: 1 public, 0
// private or loopback, -1 neither (IPv6, an mDNS name, no address).
int mnet_ice_candidate_is_public_ipv4(const char* line);

// ---- the host's ICE hub ------------------------------------------------------
//
// While the players sit in a room, one agent per other member: on the host
// one per seated guest, on a guest one toward the host. Signals arrive
// through the lobby as (sender, seat, wire type 131/133/135, generation,
// text); early ones are held per sender for 30 s. Connected agents measure
// their round trip with "MNETHP1" datagrams and are handed to the session at
// launch. The lobby client pumps it on its thread.

struct MNetHostIcePeerEntry {
    const char* player_id;
    int seat;
};

struct MNetHostIceConfig {
    int enabled;
    int host;
    int own_seat;
    const MNetHostIcePeerEntry* peers;  // on a guest the first is the host
    int peer_count;
    const char* stun_host;  // null or empty: no STUN server
    uint16_t stun_port;  // 0: 3478
    const char* bind_address;
    const char* turn_host;  // TURN for the agents, when the lobby gave credentials
    uint16_t turn_port;
    const char* turn_user;
    const char* turn_password;
    void (*send_signal)(const char* player_id, int wire_type, int generation, const char* text, void* user);
    int (*send_json)(const char* text, void* user);  // 0: sent
    void* user;
};

struct MNetHostIceStatus {
    int mode;  // 0 off, 1 host, 2 guest
    int peers;
    int completed;
    struct {
        char player_id[64];
        int seat;
        int state;
        char path[8];
        int generation;
    } entry[8];
    int held_rejects;
    int signal_rejects;
    int path_reports;
    char last_path[8];
};

struct MNetSigHold;
struct MNetHostIce;

MNetSigHold* mnet_sig_hold_create();
void mnet_sig_hold_destroy(MNetSigHold* hold);
int mnet_sig_hold_push(MNetSigHold* hold, const char* sender, int seat, const MNetIceSignal* signal, uint64_t now);
int mnet_sig_hold_count(const MNetSigHold* hold, const char* sender);
const MNetIceSignal* mnet_sig_hold_get(const MNetSigHold* hold, const char* sender, int index, int* seat);
void mnet_sig_hold_drop(MNetSigHold* hold, const char* sender);
void mnet_sig_hold_clear(MNetSigHold* hold);
void mnet_sig_hold_expire(MNetSigHold* hold, uint64_t now, uint64_t max_age);
int mnet_sig_hold_rejects(const MNetSigHold* hold);

int mnet_host_ice_available();
MNetHostIce* mnet_host_ice_create();
void mnet_host_ice_destroy(MNetHostIce** hub);
void mnet_host_ice_destroy_agent(MNetIceAgent* agent);
int mnet_host_ice_sig_is_ours(int type);
int mnet_host_ice_push_signal(MNetHostIce* hub, const char* sender, int sender_seat, int type, int generation,
                              const char* text);
void mnet_host_ice_update(MNetHostIce* hub, const MNetHostIceConfig* config);
void mnet_host_ice_status(const MNetHostIce* hub, MNetHostIceStatus* out);
int mnet_host_ice_held_count(const MNetHostIce* hub, const char* sender);
int mnet_host_ice_peer_completed(const MNetHostIce* hub, const char* player);
int mnet_host_ice_peer_rtt_ms(const MNetHostIce* hub, int seat);
// The seat the hub was given for that player, -1 when it has none.
int mnet_host_ice_peer_seat(const MNetHostIce* hub, const char* player);
MNetIceAgent* mnet_host_ice_take_completed(MNetHostIce* hub, const char* player);

const char* mnet_ice_state_name(int state);

// ---- the ICE round-trip probe ("MNETIR2") -------------------------------------

struct MNetIceRtt;
int mnet_ice_rtt_open(MNetIceRtt** probe, const MNetIceConfig* config, MNetIceEmitFn signal, void* user);
void mnet_ice_rtt_push_signal(MNetIceRtt* probe, const MNetIceSignal* signal);
void mnet_ice_rtt_pump(MNetIceRtt* probe);
int mnet_ice_rtt_state(const MNetIceRtt* probe);
int mnet_ice_rtt_ms(const MNetIceRtt* probe);
int mnet_ice_rtt_samples(const MNetIceRtt* probe);
int mnet_ice_rtt_selected_path(const MNetIceRtt* probe, char* out, size_t size);
void mnet_ice_rtt_close(MNetIceRtt** probe);
