// The lobby's network services beside the session: the LAN room beacon and
// the round-trip probe, the chat filter and the chat report. They keep no
// threads; the lobby's pump drives them. Outside addresses come only from
// the caller: nothing here picks a server of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// The services' clock (monotonic ms); tests point it at their own.
uint64_t mnet_svc_now_ms();
void mnet_svc_set_clock(uint64_t (*clock)());
// The account worker's waits go through this sleep; tests shorten it.
void mnet_svc_sleep_ms(int ms);
void mnet_svc_set_sleep(void (*sleep)(int ms));

// ---- LAN beacon -------------------------------------------------------------

constexpr uint16_t kMNetLanBeaconPort = 48777;

struct MNetLanRoom {
    char room_id[40];
    char endpoint[64];
    char name[64];
    char extra1[32];
    char extra2[64];
    int pw, players, max, started;
};

struct MNetLanBeacon;

// A private a.b.c.d:port endpoint (10/8, 172.16/12, 192.168/16), nothing after it.
int mnet_lan_endpoint_valid(const char* endpoint);
int mnet_lan_beacon_format_announce(const MNetLanRoom* room, char* buf, size_t size);

// `target` is where announcements go: null means 255.255.255.255.
int mnet_lan_beacon_publish_open(MNetLanBeacon** out, uint16_t port, const char* target = nullptr);
int mnet_lan_beacon_publish_set(MNetLanBeacon* b, const char* room_id, const char* endpoint, const char* name);
int mnet_lan_beacon_publish_set_room(MNetLanBeacon* b, const MNetLanRoom* room);
int mnet_lan_beacon_publish_tick(MNetLanBeacon* b);
// `bind` null means 0.0.0.0.
int mnet_lan_beacon_listen_open(MNetLanBeacon** out, uint16_t port, const char* bind = nullptr);
int mnet_lan_beacon_listen_pump(MNetLanBeacon* b);
int mnet_lan_beacon_listen_inject(MNetLanBeacon* b, const void* data, size_t len);
int mnet_lan_beacon_lookup(MNetLanBeacon* b, const char* room_id, char* out, size_t size);
int mnet_lan_beacon_count(MNetLanBeacon* b);
int mnet_lan_beacon_get(MNetLanBeacon* b, int n, MNetLanRoom* out);
void mnet_lan_beacon_close(MNetLanBeacon* b);

// ---- round-trip probe ------------------------------------------------------

struct MNetRttProbe;

int mnet_rtt_probe_open(MNetRttProbe** out, const char* bind);
void mnet_rtt_probe_close(MNetRttProbe* p);
int mnet_rtt_probe_set_peer(MNetRttProbe* p, const char* peer);
int mnet_rtt_probe_peer_known(const MNetRttProbe* p);
int mnet_rtt_probe_port(const MNetRttProbe* p);
int mnet_rtt_probe_ping_ts(MNetRttProbe* p, uint64_t* out_sent);
int mnet_rtt_probe_ping(MNetRttProbe* p);
int mnet_rtt_probe_pump_ex(MNetRttProbe* p, uint32_t* out_rtt, uint64_t* out_echo);
int mnet_rtt_probe_pump(MNetRttProbe* p, uint32_t* out_rtt);
// As pump_ex, and the answer's source as "a.b.c.d:port": one socket pinging
// many rooms in the same millisecond tells their answers apart by it.
int mnet_rtt_probe_pump_from(MNetRttProbe* p, uint32_t* out_rtt, uint64_t* out_echo, char* from_text, size_t from_size);
int mnet_rtt_probe_once(const char* peer, int timeout_ms, uint32_t* out_rtt);

// ---- chat filter and report ---------------------------------------------------

// Masks listed words in place (one asterisk a code point); the number masked.
// Off when MNET_CHAT_FILTER starts with 0, F, f, N or n (read once).
int mnet_chat_filter_apply(char* text, size_t size);
int mnet_chat_filter_copy(const char* source, char* buffer, size_t size);
int mnet_chat_filter_enabled();
int mnet_chat_filter_word_count();

struct MNetChatReportContext {
    const char* game;
    const char* game_version;
    const char* platform;
    const char* server;
    const char* lobby;
    const char* scope;
};

// The "chat_report" message for the first 16 ids (empty ones skipped); its
// length, 0 when nothing usable or it does not fit.
int mnet_chat_report_build(char* buffer, size_t size, const char* const* ids, int id_count, const char* reason,
                           const char* note, const MNetChatReportContext* context);

// ---- the host port job's message forms -----------------------------------------

int mnet_hr_ssdp_location(const char* response, char* out, size_t size);
int mnet_hr_xml_text(const char* xml, const char* name, char* out, size_t size);
int mnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size);
// The WAN connection service's control URL (WANIPConnection:2, then :1, then
// WANPPPConnection:1) made absolute, and its service type.
int mnet_hr_igd_control_url(const char* description, const char* location, char* out_url, size_t url_size,
                            char* out_service, size_t service_size);
// (name, value) pairs in order.
int mnet_hr_soap_body(const char* service, const char* action, const char* const (*args)[2], int count, char* out,
                      size_t size);
int mnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port, uint32_t lifetime);
int mnet_hr_natpmp_parse_address(const uint8_t* reply, size_t len, char* out, size_t size);
int mnet_hr_natpmp_parse_mapping(const uint8_t* reply, size_t len, uint16_t* out_port, uint16_t* out_result);
int mnet_hr_http_split(const char* response, size_t len, int* out_status, const char** out_body, size_t* out_body_len);
// The kernel's table as /proc/net/route writes it: a header line, then
// interface, destination and gateway as little-endian hexadecimal.
int mnet_hr_gateway_from_route(const char* text, char* out, size_t size);
int mnet_hr_default_gateway(char* out, size_t size);

// ---- the host port job -----------------------------------------------------------

struct MNetHostPortStatus {
    int done;
    char endpoint[64];
    char method[12];  // "upnp", "nat-pmp", "stun", "env" or empty
    char phase[32];  // "upnp", "nat-pmp", "stun", "done"
    char message[200];
    int port;
    int probe_answers;
};

// Where the job's router and discovery traffic goes; null fields (or no
// record) mean the real ones: the SSDP group, the route table's gateway.
struct MNetHostPortTargets {
    const char* ssdp_group;
    uint16_t ssdp_port;
    const char* gateway;
    uint16_t natpmp_port;
    const char* bind_host;
};

struct MNetHostPort;
// `stun_server` host:port, null or empty for none. 0, -1, or -2 when no port binds.
int mnet_host_port_open(MNetHostPort** job, uint16_t port, const char* stun_server, int router,
                        const MNetHostPortTargets* targets = nullptr);
void mnet_host_port_pump(MNetHostPort* job);
void mnet_host_port_status(const MNetHostPort* job, MNetHostPortStatus* out);
void mnet_host_port_release(MNetHostPort** job);
void mnet_host_port_unmap_release(MNetHostPort** job);
// A STUN Binding success for this transaction: the mapped IPv4 address and
// port (host order); 0, 1 for another transaction, -1 malformed.
int mnet_stun_parse_binding_response_ex(const uint8_t* msg, int len, const uint8_t txid[12], uint32_t* out_address,
                                        uint16_t* out_port);

// ---- the host relay and its reachability probe ----------------------------------

struct MNetHostRelayConfig {
    int enabled;
    int host;
    uint16_t game_port;  // 0: the job picks 7777-7808
    const char* host_endpoint;  // guest: the host's public endpoint to probe
    const char* stun_server;  // host:port; null or empty: none
    int (*send)(const char* json, void* user);  // 0: sent
    void* user;
    const MNetHostPortTargets* targets;  // null: the real router paths
};

struct MNetHostRelayStatus {
    int mode;  // 0 idle, 1 host, 2 guest
    MNetHostPortStatus port;
    char reported[64];
    int probing;
    char probed[64];
    char path[8];
    int path_reports;
};

struct MNetHostProbe;
int mnet_host_probe_open(MNetHostProbe** probe, const char* endpoint, int attempts);
// 1 answered, -1 every attempt went unanswered, 0 still waiting.
int mnet_host_probe_pump(MNetHostProbe* probe);
void mnet_host_probe_close(MNetHostProbe** probe);

struct MNetHostRelay;
MNetHostRelay* mnet_host_relay_create();
void mnet_host_relay_update(MNetHostRelay* relay, const MNetHostRelayConfig* config);
void mnet_host_relay_status(const MNetHostRelay* relay, MNetHostRelayStatus* out);
void mnet_host_relay_release_port(MNetHostRelay* relay);
void mnet_host_relay_leave(MNetHostRelay* relay);
void mnet_host_relay_destroy(MNetHostRelay** relay);
void mnet_host_relay_path_cleared(MNetHostRelay* relay);
