// The lobby client record. psx_lobby_* work on the current record, one global
// instance unless lobby_use() points them at another (tests run two clients
// in one process that way).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "lobby_services.h"
#include "lobby_ws.h"
#include "psx_lobby.h"

typedef struct ssl_st SSL;

namespace lobby {

constexpr int kQueueSlots = 8;
constexpr size_t kQueueMsgMax = 17806;
constexpr int kRoomMax = 32;
constexpr int kChatMax = 64;
constexpr size_t kErrorMax = 191;
constexpr int kMemberMax = 12;
constexpr int kOnlineMax = 64;
constexpr int kPkgMax = 12;
constexpr int kRulesetMax = 8;

struct ChatRing {
    PsxLobbyChatLine lines[kChatMax] = {};
    int head = 0, count = 0;
    uint32_t seq = 0;
};

// The automatch record: the server's queue types, this client's place in the
// queue and the offer it answers.
struct Automatch {
    bool rulesets_received = false, rulesets_requested = false;
    int ruleset_count = 0;
    PsxLobbyRuleset rulesets[kRulesetMax] = {};
    int state = 0;  // 0 idle, 1 queued, 2 found, 3 accepted, 4 failed
    std::string ticket_id, match_id;
    int queued_secs = 0, pool = 0;
    std::string error;
    PsxLobbyFound offer = {};
    int64_t deadline_ms = 0;
    std::string probe_host;
    int probe_port = 0, probe_magic = 0, probe_type = 200;
    int rtt_ms = -1;
    bool rtt_reported = false, request_waiting = false, room = false;
    // the latency probe in flight: its socket, nonce and send time (0: none)
    int probe_fd = -1;
    uint32_t probe_nonce = 0;
    uint64_t probe_sent_ms = 0;
};

struct Worker {
    std::thread thread;
    std::atomic<uint32_t> gen{0};  // bumped by the owning thread only
    std::atomic<uint32_t> cancel{0};
    std::atomic<uint32_t> done{0};
    // written by the worker before `done` (release), read after it (acquire)
    int rc = -1;
    int fd = -1;
    SSL* ssl = nullptr;
    uint32_t result_gen = 0;
    bool connecting = false;
};

struct Client {
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();  // waits for a worker still connecting

    // connection
    int fd = -1;
    SSL* ssl = nullptr;
    bool connected = false;
    bool upgraded = false;
    bool drop_pending = false;  // set inside a handler, acted on after the drain
    lobby_ws::Url url;
    std::string ws_key;
    char handshake[lobby_ws::kHandshakeMax + 1] = {};
    size_t handshake_len = 0;
    uint64_t answer_due_ms = 0;  // the server's WebSocket answer is awaited until then
    uint8_t recv[lobby_ws::kRecvBufSize] = {};
    size_t recv_len = 0;
    bool in_fragment = false;
    char queue[kQueueSlots][kQueueMsgMax + 1] = {};
    int queue_count = 0;
    Worker worker;

    // identity, kept across resets
    std::string display_name;
    std::string game_name;
    std::string game_version = "0.1.0";
    std::string disc_fp;
    std::string player_id;
    std::string server_addr;  // numeric address the socket reached, or a hand-off's

    // room list and room
    PsxLobbyRoom rooms[kRoomMax] = {};
    int room_count = 0;
    PsxLobbyOnline online[kOnlineMax] = {};
    int online_count = 0;
    bool in_room = false;
    bool is_host = false;
    std::string host_player_id;
    std::string bind;
    PsxLobbyJoinInfo join = {};  // its last_error is the client's last error
    PsxLobbyMember members[kMemberMax] = {};
    int member_count = 0;
    bool local_ready = false, all_ready = false, launch_pending = false;
    PsxLobbyMatchSettings caps = {};
    PsxLobbyBiosOffer bios_offer = {};
    PsxLobbyMemcardOffer memcard_offer = {};
    PsxLobbyModOffer mod_offer = {};
    PsxLobbyPackage need_mods[kPkgMax] = {};
    int need_count = 0;
    bool can_transfer = false;
    bool swap_asked = false;
    std::string asker_id, asker_name;
    int asker_seat = -1;
    int swap_out = 0;
    ChatRing chat, server_chat;
    int latency[kMemberMax] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    bool match_signalling = false;
    std::string ice_error;  // the ICE hand-over's last error
    Automatch am;

    // room preferences
    int max_slots_pref = 2;
    bool allow_spectators_pref = false;
    bool relay_host_pref = true;
    bool relay_via_ice_pref = true;

    // what the connection carries for the netplay transport
    Services svc;
};

Client& cur();
char* last_error(Client& c);
void use(Client* c);  // null returns to the global instance

// Queue one message; false when it is too long or eight are waiting.
bool queue_send(Client& c, const std::string& text);
void flush(Client& c);
// Writes one text message at once, ahead of the queue; false when it fails.
bool send_text_now(Client& c, const std::string& text);
void handle_server_json(Client& c, const char* text, size_t len);
void reset_keep_identity(Client& c);
void drop_room(Client& c);
std::string escape(const std::string& s, size_t max);
std::string cut_utf8(std::string s, size_t max);
void set_error(Client& c, const std::string& text);
void send_now(Client& c, const std::string& msg);

// The title profile's version: null without a profile.
const char* profile_version();
std::string list_version(const Client& c);
std::string effective_version(const Client& c);
int settle_bios(const PsxLobbyBiosEntry* e, int n, char* token, size_t token_size, uint32_t* crc, char* refusal,
                size_t refusal_size);

// match settings text
std::string match_caps_member(const Client& c, const PsxLobbyMatchSettings& caps);
bool read_match_caps(const nlohmann::json& obj, PsxLobbyMatchSettings& caps);
std::string pkg_array(const PsxLobbyPackage* p, int count);
// -1 malformed, else the count (0 when missing)
int read_pkg_array(const nlohmann::json& obj, const char* key, PsxLobbyPackage* out);

// room messages
void on_room_message(Client& c, const std::string& op, const nlohmann::json& j);
void on_error(Client& c, const nlohmann::json& j);
void on_signal(Client& c, const nlohmann::json& j);
void leave_room_state(Client& c);
// automatch
bool automatch_handle(Client& c, const std::string& op, const nlohmann::json& j);
bool automatch_error(Client& c, const std::string& code, const nlohmann::json& j);
void automatch_reset(Client& c);
void automatch_leave_for_room(Client& c);
// The latency probe to the server's probe point: one datagram out, its
// answer (or a 2 s time-out) read by every pump.
void automatch_probe_send(Client& c);
void automatch_probe_pump(Client& c);

}  // namespace lobby
