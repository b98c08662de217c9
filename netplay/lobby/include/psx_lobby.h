// The lobby client: one connection to a lobby server over WebSocket (ws://
// for loopback or a named test host, wss:// with certificate verification
// otherwise), the room list, chat and the server's answers. Everything runs
// on the thread that pumps it, except the connect worker.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxLobbyRoom {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t rtt_ms;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
};

struct PsxLobbyChatLine {
    char player_id[40];
    char name[64];
    char text[256];
    int32_t system;
    int32_t own;
    char message_id[40];
    char account[40];
    uint32_t sequence;  // the ring's counter after this line
};

// One player the server lists as online.
struct PsxLobbyOnline {
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int32_t hosting;
    char tag[12];
    char game_name[64];
    char account[40];
};

// One seat of the room: players first, then spectators.
struct PsxLobbyMember {
    int32_t seat;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t is_spectator;
    int32_t bios_offer;  // the seat sent a BIOS offer
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
    int32_t memcard_offer;
    int32_t has_card;
    int32_t share_card;
    char country[4];
    char account[40];
    char path[8];
    int32_t path_fresh;
    char bios_file[64];  // the image its session boots in place of OpenBIOS ("" none said)
    uint32_t bios_file_crc;
};

// What the client knows about its room and the match it launches.
struct PsxLobbyJoinInfo {
    int32_t valid;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind_endpoint[64];  // where the session binds
    char peer_endpoint[64];  // where it sends
    int32_t player_count;
    int32_t max_slots;
    int32_t local_is_spectator;
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t spectator_slot_base;
    int32_t spectator_relay_base;
    int32_t host_spectates;
    int32_t host_relay_transport;
    int32_t ice_transport;
    int32_t relay_via_ice;
    char last_error[192];
};

// One package of a match's mod plan.
struct PsxLobbyPackage {
    char id[96];  // letters, digits and - . / : _
    char ver[32];  // the same set, may be empty
    char name[64];  // free text
    char feats[384];  // letters, digits and + , - . / : = _ ~
    int32_t builtin;
    uint32_t size;
};

// The settings every seat of a room runs with ("match_caps" on the wire).
struct PsxLobbyMatchSettings {
    int32_t valid;
    int32_t aspect_num, aspect_den;
    int32_t turbo_loads;
    int32_t bios_hle;
    int32_t fast_boot;
    int32_t auto_skip_fmv;
    int32_t input_delay;  // 0..20
    int32_t input_prediction;  // 2..16
    int32_t force_input_relay;
    int32_t relay_host;
    int32_t relay_via_ice;
    int32_t force_turn;
    int32_t rollback;
    int32_t multitap_analog;
    int32_t guest_memcard;
    int32_t guest_memcard_active;
    char language[16];
    char session_bios[16];  // "", "openbios" or "scph1001"
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    int32_t mod_count;  // 0..12
    PsxLobbyPackage mods[12];
};

struct PsxLobbyBiosOffer {
    int32_t valid;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
    // The image the session boots when it prefers OpenBIOS but has none
    // built in: its file name (no folders) and CRC32; "" when it is OpenBIOS.
    char file[64];
    uint32_t file_crc;
};
struct PsxLobbyMemcardOffer {
    int32_t valid, has_card, share;
};
struct PsxLobbyModOffer {
    int32_t valid;
    int32_t count;  // 0..12
    PsxLobbyPackage packages[12];
};

struct PsxLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[64];
    int32_t max_slots;
};
struct PsxLobbyFound {
    char opponent_handle[64];
    char opponent_discord[64];
    char opponent_country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int32_t est_rtt_ms;  // -1 unknown
    int32_t seconds_to_answer;
};

// What the lobby asks of the layers above it: the session BIOS the seats
// agree on and the title's netplay profile. Registered by whoever links the
// client with them (the program's start-up, a test); without them there is
// no profile and every settlement is refused.
struct PsxLobbyBiosEntry {
    uint32_t valid, can_openbios, can_scph1001, prefer_openbios, retail_crc, is_host;
};
struct PsxLobbyServices {
    // 0 agreed (token and crc filled), 1 refused (refusal filled)
    int (*settle_bios)(const PsxLobbyBiosEntry* entries, int count, char* token, size_t token_size, uint32_t* crc,
                       char* refusal, size_t refusal_size);
    // null while no title profile is active, else its version ("" when it has none)
    const char* (*profile_version)();
};
void psx_lobby_set_services(const PsxLobbyServices* services);

// Starts a connection attempt. A null or empty url takes psx_lobby_default_url().
// 0 started (or already connected or connecting), -1 refused url (the reason
// is the last error), -3 no worker thread.
int psx_lobby_connect(const char* url);
void psx_lobby_disconnect();
int psx_lobby_connected();
int psx_lobby_upgraded();
int psx_lobby_connecting();
void psx_lobby_pump();

// PSX_NET_LOBBY_URL, then the address set here (the [netplay] lobby_url
// setting); empty when neither is given: there is no built-in server.
void psx_lobby_set_default_url(const char* url);
const char* psx_lobby_default_url();
// A host (besides loopback) that plain ws:// may reach ([netplay] lobby_plain_host).
void psx_lobby_set_plain_host(const char* host);

void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* psx_lobby_game_version();

const char* psx_lobby_last_error();
void psx_lobby_set_last_error(const char* text);

int psx_lobby_request_list();
int psx_lobby_room_count();
const PsxLobbyRoom* psx_lobby_room(int index);
int psx_lobby_online_count();

int psx_lobby_in_room();
int psx_lobby_is_host();
const char* psx_lobby_room_id();
// game name and version empty: the stored ones; caps null: no match settings
int psx_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchSettings* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_leave();
int psx_lobby_send_chat(const char* text);
int psx_lobby_send_server_chat(const char* text);
// "chat_report" for the lines with these message ids, with the room or the
// server as its scope; 0 sent (or not connected), -1 when it cannot be built.
int psx_lobby_report_chat(const char* const* message_ids, int count, const char* reason, const char* note);
// "set_blocks": the blocked account ids, ";" between them; -1 when not connected.
int psx_lobby_set_blocks(const char* list);
int psx_lobby_chat_count();
// index 0 is the oldest line held
const PsxLobbyChatLine* psx_lobby_chat_line(int index);
int psx_lobby_server_chat_count();
const PsxLobbyChatLine* psx_lobby_server_chat_line(int index);
void psx_lobby_chat_clear();
const PsxLobbyOnline* psx_lobby_online(int index);

// Identity: the disc's fingerprint (64 hex digits, stored lower case; anything
// else empties it) and the version a title profile overrides.
void psx_lobby_set_disc_fp(const char* fp);
const char* psx_lobby_disc_fp();

// Seats and the host's room requests. 0 queued (or dropped on a full queue),
// -1 refused.
int psx_lobby_seat_valid(int seat);
int psx_lobby_kick(int seat);
int psx_lobby_move_member(int from_seat, int to_seat);
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_seat);
int psx_lobby_seat_swap_outgoing();  // 0 none, 1 pending, 2 accepted, -1 declined
void psx_lobby_seat_swap_clear();
int psx_lobby_set_match_caps(const PsxLobbyMatchSettings* caps);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(const PsxLobbyMatchSettings* caps);
int psx_lobby_ready_message(int ready, char* out, size_t size);
int psx_lobby_start_message(const PsxLobbyMatchSettings* caps, char* out, size_t size);
// 0 agreed, 1 refused (refusal filled), -1 a token buffer of 8 bytes or less
int psx_lobby_settle_session_bios(char* token, size_t size, uint32_t* crc, char* refusal, size_t refusal_size);

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyModOffer* psx_lobby_mod_offer();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, PsxLobbyPackage* out);
int psx_lobby_need_mods_can_transfer();

void psx_lobby_set_max_slots(int n);  // 2..8
void psx_lobby_set_allow_spectators(int on);
int psx_lobby_allow_spectators_pref();
void psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref();
void psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref();

const PsxLobbyJoinInfo* psx_lobby_join_info();
const PsxLobbyMatchSettings* psx_lobby_match_caps();
const char* psx_lobby_host_player_id();
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
int psx_lobby_member_latency_ms(int seat);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
// The room's spectator seats: whether it admits spectators, how many, how
// many sit there, this client's place among them, seat i's number (-1 past 3).
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_spectator_slot_base();
int psx_lobby_spectator_slot(int i);
int psx_lobby_local_wire_slot();
int psx_lobby_launch_pending();
void psx_lobby_clear_launch_pending();
const char* psx_lobby_ice_launch_error();

// Match settings as text: the writer and reader peers share.
void psx_lobby_match_settings_reset(PsxLobbyMatchSettings* caps);
int psx_lobby_encode_match_caps(char* out, size_t capacity, const PsxLobbyMatchSettings* caps);
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchSettings* out);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchSettings* caps);

// Automatch: a server queue for two-player matches.
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out);
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_state();  // 0 idle, 1 queued, 2 found, 3 accepted, 4 failed
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
const char* psx_lobby_automatch_error();
// The round trip to the server's probe point, -1 until one is measured.
int psx_lobby_automatch_rtt_ms();
int psx_lobby_automatch_found_get(PsxLobbyFound* out);
int psx_lobby_automatch_accept(int accept);
int psx_lobby_automatch_room();
void psx_lobby_automatch_refuse_local(const char* text);

// The launch record the launcher hands back after a restart: identity, seat,
// room and launch replayed without a word to the server. 0, or -1 with the
// reason in `error`.
int psx_lobby_replay_room(const char* record, char* error, size_t size);
int psx_lobby_ingest_record(const char* record, char* error, size_t size);
int psx_lobby_handoff_active();

// ---- services for the netplay transport -------------------------------------

struct MNetIceAgent;

struct PsxLobbyTurnCredentials {
    int32_t valid;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    uint32_t lifetime_s;
    int64_t fetched_s;  // wall clock
};

// Asks for credentials unless the held ones have 60 s or more to live; 0, or
// -1 when not connected.
int psx_lobby_request_turn_credentials();
// The held credentials, cleared first when their lifetime has passed.
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();

// "signal" to the room (to_player null or empty) or to one player; -1
// unless connected and in a room.
int psx_lobby_send_signal(int type, int flag, const char* text);
int psx_lobby_send_signal_to(const char* to_player, int type, int flag, const char* text);
// Received signals are queued (32, the oldest dropped) only while accepted.
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_clear_signals();
int psx_lobby_poll_signal(int* type, int* flag, char* text, int size);

// The ICE hand-over a launch collects from the host ICE hub and the match
// takes: the host's seats, or the guest's one agent.
struct PsxLobbyIceSeat {
    int32_t seat;
    char player_id[40];
    MNetIceAgent* agent;
};
int psx_lobby_ice_collect(const char* const* players, const int* seats, int count);
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* out, int capacity);
MNetIceAgent* psx_lobby_ice_take_guest_agent();
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent(MNetIceAgent* agent);
int psx_lobby_ice_available();
// The waiting room's ICE agents: how many of the other players they reach
// (completed), and whether a launch holds their hand-over.
int psx_lobby_ice_connected_count();
int psx_lobby_ice_handover_ready();

// A public IPv4 a.b.c.d:port (not private, loopback, link-local, CGNAT,
// multicast or reserved).
int psx_lobby_endpoint_is_public_ipv4(const char* text);

// ---- the pump's network upkeep ------------------------------------------------

struct MNetHostIceStatus;
struct MNetHostRelayStatus;

// What the lobby asks of the transport for advertising and the waiting-room
// probe (the program fills it from the session's helpers): a STUN discovery
// of this bind's public endpoint (stun_host null: the transport's own
// setting), and the first local IPv4 address. Unset: no STUN, any address.
struct PsxLobbyNetProbes {
    int (*discover_udp_endpoint)(const char* stun_host, int stun_port, const char* bind, char* out, size_t size);
    int (*first_local_ipv4)(char* out, size_t size);
    const char* default_stun_host;  // the waiting-room probe's STUN server without the lobby's; null or empty: none
};
void psx_lobby_set_net_probes(const PsxLobbyNetProbes* probes);

// 1 when the hub or the relay has a mode (out filled); 0 for a null out.
int psx_lobby_host_ice_status(MNetHostIceStatus* out);
int psx_lobby_host_relay_status(MNetHostRelayStatus* out);
void psx_lobby_host_relay_release_port();
// The room's ICE seats in words ("Seat 2: connected (host)."); false when
// the room has no ICE hub.
int psx_lobby_ice_status_line(char* out, size_t size);
// The room's relay or ICE state for the player; 0 when there is none to say.
int psx_lobby_relay_status_text(char* out, size_t size);
// The public endpoint this host told the lobby server its room is reached
// at (the router's mapping of the host relay, else the one STUN mapped the
// room's port to); empty before that, for a guest and outside a room.
const char* psx_lobby_advertised_endpoint();
// The waiting-room probe's last reported path ("direct", "relay", "fail"), empty before.
const char* psx_lobby_path_reported();
// After a match: the waiting-room probes start again when the room qualifies.
void psx_lobby_resume_waiting_room_rtt();
