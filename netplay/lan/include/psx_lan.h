// The LAN lobby: a room on the local network without a lobby server. The
// hosting process keeps the room in "netplay_lan_lobby.txt" so other launcher
// processes of the installation see it; guests on other machines keep a copy
// in memory built from the host's updates. Rooms talk in short "TAVR" text
// datagrams over UDP (IPv4). Everything runs on the thread that pumps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <netinet/in.h>

namespace lan {

constexpr int kMaxSeats = 8;
constexpr int kFirstPort = 7777;
constexpr int kPortCount = 32;
constexpr int kMaxRooms = 16;
constexpr int kChatRing = 64;

struct State {
    std::string room_name, game_name, endpoint;
    std::string host_name, guest_name;  // the two-seat form older readers use
    std::string password;  // on the host: the salted hash; on a guest: what it types
    bool started = false;
    int32_t host_seat = 0;
    int32_t seat_count = 2;
    uint32_t session_id = 1;
    std::string seat_names[kMaxSeats];  // empty: a free seat
    std::string seat_ids[kMaxSeats];
    std::string match_caps_text;
};

// Seat count into 2..8, the host seat inside it, the two legacy names set.
void sync_legacy_names(State& s);
int occupied_seats(const State& s);
// Control bytes become blanks; at most 63 characters; "PSX" when empty.
std::string clean_game_name(const std::string& name);
// At most `max` bytes, cut before a character rather than inside one.
std::string cut_text(const std::string& text, size_t max);
// A name or room name as a record field: every record and the room file are
// line-based, so a line feed (or any control byte) becomes a blank.
std::string clean_field(const std::string& text);
// A name a peer gives the host, as the host keeps and repeats it: control
// bytes dropped, at most the 63 bytes our own launcher allows, so that an
// UPDATE for a full room always fits in one datagram.
constexpr size_t kPeerNameBytes = 63;
// Our ids are 36 bytes; a longer one is not ours and is not seated.
constexpr size_t kPeerIdBytes = 47;
std::string clean_peer_name(const std::string& text);

std::string format_state_file(const State& s);
// True when a room is present (its endpoint is not empty).
bool parse_state_file(const std::string& text, State& s);

// "sha256:<salt>:<digest>" of a password, and the check of a typed one
// against it. An empty password stays empty (no password).
std::string hash_password(const std::string& plain);
bool password_matches(const std::string& stored, const std::string& typed);

struct SlotBios {
    int32_t valid = 0, prefer_openbios = 1, can_openbios = 1, can_scph1001 = 0;
    uint32_t retail_crc = 0;
    // The image the seat boots when it prefers OpenBIOS but its build has
    // none: the file's name (no folders) and CRC32; "" when it is OpenBIOS.
    std::string file;
    uint32_t file_crc = 0;
};
struct SlotCard {
    int32_t valid = 0, has_card = 0, share = 0;
};
// This player's own offers, as the match start will settle them.
struct LocalOffers {
    bool bios_valid = false, prefer_openbios = true, can_openbios = true, can_scph1001 = false;
    uint32_t retail_crc = 0;
    std::string bios_file;  // what the session boots in place of OpenBIOS ("" none)
    uint32_t bios_file_crc = 0;
    bool card_valid = false, has_card = false, share = false;
};
SlotBios slot_bios_from(bool prefer_openbios, bool can_openbios, bool can_scph1001, uint32_t crc);
// A BIOS file's name as a seat tells it: the last part of the path, without
// control bytes, at most 63 bytes.
std::string bios_file_name(const std::string& text);

// Records. Buffers are the senders' fixed sizes; results are lengths.
int format_beacon(char* buf, size_t size, const State& s, int delay, int prediction, int rollback);
void append_join_tail(char* buf, size_t size, int& length, const LocalOffers& offers, const std::string& version,
                      const std::string& game);
// The offers a JOIN tail carries (the text after the password's line feed).
void parse_join_tail(const char* tail, SlotBios& bios, SlotCard& card);
// Decode the body after an UPDATE head; 0 or -1 on a malformed body.
int parse_update_v3(const char* body, State& s);
int parse_update_v2(const char* body, State& s);
int parse_update_v45(const char* body, int revision, State& s, SlotBios* bios, SlotCard* cards, int* card_allow);
int parse_update_v1(const char* body, State& s);
std::string format_updates(const State& s, const SlotBios* bios, const SlotCard* cards, int card_allow, int revision);

struct StartFields {
    uint32_t session_id = 0;
    bool has_timing = false;
    int32_t delay = 0, prediction = 0, rollback = 0;
    std::string bios_token;
    uint32_t bios_crc = 0;
    int32_t card_active = 0;
    std::string caps_text;  // the sixth line onward of a revision 6 start
};
std::string format_start(bool negotiated, const StartFields& f);
void parse_start(const char* body, bool negotiated, StartFields& f);

struct ChatEntry {
    std::string sender_id, sender_name, text;
    bool system = false;
};

struct Room {
    std::string key, name, game;
    int32_t players = 0, seats = 2, has_password = 0, latency_ms = -1;
    int32_t input_delay = 6, input_prediction = 10, rollback = 1;
    uint32_t session_id = 1;
    uint32_t last_seen_ms = 0;
};
// A beacon body (after its head) read into a room; false when malformed.
bool parse_beacon(const char* body, Room& r);

struct RttProbe {
    uint64_t key = 0;
    uint32_t sent_ms = 0, last_sent_ms = 0;
    bool probing = false, awaiting = false;
    int32_t rtt_ms = -1;
};

struct SwapState {
    bool incoming = false;
    std::string requester_id, requester_name;
    int32_t requester_seat = -1;
    int32_t outgoing = 0;  // 0 none, 1 waiting, 2 accepted, -1 declined
};

// Error codes of create and join.
// kNoRoomFile: the room file could not be written (errno says why).
enum : int { kOk = 0, kBadTarget = -1, kNoSocket = -2, kHostSilent = -3, kPortTaken = -4, kNoRoomFile = -5 };

// One LAN lobby: its role, its room, its socket and its room list. The
// product uses the process's one (lobby()); tests make several.
class Lobby {
  public:
    Lobby();
    ~Lobby();
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // Settings the app hands over.
    std::string file_path = "netplay_lan_lobby.txt";
    std::string broadcast;  // empty: 255.255.255.255
    std::string game_name, version, display_name;
    int32_t input_delay = 6, input_prediction = 10, rollback = 1;
    bool content_negotiation = false;
    int32_t guest_memcard = 0;  // the host lets guests bring their cards
    LocalOffers offers;
    std::function<uint32_t()> clock;  // milliseconds
    std::function<bool(const std::string&)> apply_caps;  // a guest takes the room's match caps
    bool trace = false;

    std::string game() const { return clean_game_name(game_name); }
    std::string player_name() const { return clean_field(display_name.empty() ? "Player" : display_name); }
    const std::string& player_id();
    void set_player_id(const std::string& id) { player_id_ = id; }

    // The room: the state file while hosting, the copy while a remote guest.
    bool write_state(const State& s);
    bool read_state(State& s);
    // The state file even while a remote guest; only a room of our game.
    bool read_file_state(State& s);

    // `caps_text` is the room's match settings with its plan (empty without
    // content negotiation): the room's first write holds it, so no reader
    // meets the room without its plan.
    int create(const std::string& room_name, int port, const std::string& password, int seats,
               const std::string& caps_text = {});
    int join(const std::string& endpoint, const std::string& password);
    // Whether a room answers a PING at `endpoint` within `wait_ms` (the
    // caller waits that long at most).
    static bool host_answers(const std::string& endpoint, int wait_ms);
    // The reason of the host's last refusal ("bad_password", "full", ...).
    const std::string& last_refusal() const { return refusal_; }
    void leave();
    // The host starts the match: a new session id and the START record.
    bool start(const StartFields& fields);
    bool chat_send(const std::string& text);
    // The host tells every known guest the room as `s` holds it (seats,
    // offers and, with content negotiation, the match settings).
    void announce(const State& s) { send_updates(s); }
    // This player's offers into its own seat's records (the host's seat
    // while hosting, the guest's seat once seated).
    void sync_local_offers(const State& s);
    bool kick(int seat);
    bool move_seat(int wanted);
    bool swap_seats(int a, int b);
    void host_seat_answer(const std::string& responder_id, const std::string& requester_id, bool accept);
    void answer_swap(bool accept);

    void pump();
    // The match takes the room's port: the lobby's socket closes (the next
    // pump of a room reopens it).
    // The match takes the room's port; the room keeps whom it knows where.
    void close_socket();
    // After a match the room waits for the next: the start is cleared, the
    // host takes its port again and tells its guests, a guest announces
    // itself at once. False when the room's state or port could not be had.
    bool prepare_rematch();
    // The other players left during the match (its end said so): the room
    // frees their seats with their departure lines. False when not hosting.
    bool free_departed_seats();
    // Seats held by a player the room hears from: the host's own and each
    // guest that pulsed within the silence limit.
    int live_seats();
    // A guest seat silent this long is cleared as a departure (the same
    // window in which a seat's id cannot be taken over).
    static constexpr uint32_t kSeatSilenceMs = 5000;

    bool hosting() const { return hosting_; }
    bool joined() const { return joined_; }
    bool remote() const { return remote_; }
    int my_seat() const { return my_seat_; }
    bool started_seen() const { return start_seen_; }
    const StartFields& start_fields() const { return start_; }
    void clear_start_seen() { start_seen_ = false; }
    const std::string& last_error() const { return error_; }
    void set_error(const std::string& e) { error_ = e; }
    void clear_error() { error_.clear(); }
    const std::string& endpoint() const { return endpoint_; }
    const SlotBios& slot_bios(int seat) const { return bios_[seat]; }
    const SlotCard& slot_card(int seat) const { return cards_[seat]; }
    const RttProbe& rtt(int seat) const { return rtt_[seat]; }
    bool peer_known(int seat) const { return peer_ok_[seat]; }
    const SwapState& swap() const { return swap_; }
    void clear_swap_result() { swap_.outgoing = 0; }

    // Seats, names, chat.
    int seat_guest(State& s, const std::string& id, const std::string& name);
    std::string unique_name(const State& s, const std::string& name, int exclude) const;
    static int find_seat_by_id(const State& s, const std::string& id);
    static int find_guest_seat_by_name(const State& s, const std::string& name);
    void chat_push(const std::string& id, const std::string& name, const std::string& text, bool system);
    void chat_announce(const std::string& name, const char* text);
    int chat_count() const { return chat_count_; }
    const ChatEntry& chat_entry(int k) const { return chat_[(chat_head_ + k) % kChatRing]; }
    uint64_t chat_dropped() const { return chat_seq_base_; }
    // Empties the ring; running numbers go on from the lines ever pushed.
    void chat_reset() {
        chat_head_ = chat_count_ = 0;
        chat_seq_base_ = chat_seq_;
    }

    // Room discovery.
    void browse_start(uint32_t window_ms);
    void browse_pump();
    bool browsing() const { return browse_fd_ >= 0; }
    void rescan();
    void insert_room(const Room& r);
    void prune_rooms(uint32_t now);
    bool file_room_visible();
    void promote_file_room();
    int room_count() const { return room_count_; }
    const Room& room(int i) const { return rooms_[i]; }

    static bool endpoint_host(const std::string& endpoint, std::string& host);
    static int endpoint_port(const std::string& endpoint);

  private:
    uint32_t now() const;
    bool udp_ensure(bool bind_it, int port);
    void udp_close();
    void sendto(const sockaddr_in& to, const std::string& text);
    bool send_to_host(const std::string& text);
    bool host_address(sockaddr_in& out) const;
    void set_peer(int seat, const sockaddr_in& a);
    void rtt_probe(int seat, const sockaddr_in& a, uint32_t now);
    void rtt_update(int seat, const sockaddr_in& from, const char* body, uint32_t now);
    void send_updates(const State& s);
    void leave_remote();
    void receive();
    void host_dispatch(const char* data, size_t len, const sockaddr_in& from);
    void guest_dispatch(const char* data, size_t len, const sockaddr_in& from);
    void host_join(const char* body, const sockaddr_in& from);
    void host_leave(const char* body, bool by_id, const sockaddr_in& from);
    // Clears a guest's seat and what the room knew of it; its player's name
    // (empty when the seat held none).
    std::string free_seat(State& s, int seat);
    void expire_silent_seats(uint32_t t);
    void host_seatmove(const std::string& id, int wanted);
    bool from_seat_peer(int seat, const sockaddr_in& from) const;
    bool join_identity_ok(const char* tail, const sockaddr_in& from);
    void beacon_to(const sockaddr_in& to, const State& s);

    bool hosting_ = false, joined_ = false, remote_ = false;
    State remote_state_;
    std::string endpoint_;
    std::string player_id_;
    std::string error_;
    std::string refusal_;
    int fd_ = -1;
    sockaddr_in peers_[kMaxSeats]{};
    bool peer_ok_[kMaxSeats]{};
    uint32_t peer_seen_ms_[kMaxSeats]{};
    RttProbe rtt_[kMaxSeats];
    SlotBios bios_[kMaxSeats];
    SlotCard cards_[kMaxSeats];
    SwapState swap_;
    uint32_t pulse_ms_ = 0;
    uint32_t beacon_ms_ = 0;
    bool beacon_sent_ = false;
    int my_seat_ = -1;
    int32_t card_allow_ = 0;
    uint32_t start_plan_session_ = 0;
    uint32_t room_starts_ = 0;
    StartFields start_;
    bool start_seen_ = false;

    ChatEntry chat_[kChatRing];
    int chat_head_ = 0, chat_count_ = 0;
    uint64_t chat_seq_ = 0, chat_seq_base_ = 0;

    Room rooms_[kMaxRooms];
    int room_count_ = 0;
    int browse_fd_ = -1;
    uint32_t browse_t0_ = 0, browse_deadline_ = 0;
    bool browse_file_pending_ = false;
    int32_t file_latency_ms_ = -1;
};

// The process's LAN lobby.
Lobby& lobby();

// Removes the state file when this process hosts (an exit hook).
void atexit_cleanup();

}  // namespace lan
