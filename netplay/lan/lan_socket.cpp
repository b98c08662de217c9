// The LAN room on the network: one non-blocking UDP socket, the seats' peer
// addresses with their round-trip probes, and the pump the launcher calls
// every frame. The host announces the room and answers guests; a guest on
// another machine pulses its JOIN and applies what the host sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "lan_lines.h"
#include "psx_lan.h"
#include "psx_netplay_texts.h"

namespace lan {

namespace {

// Packs address and port into 48 bits, both in network order, so keys are good for comparing and
// not for sorting. A key of 0 stands for no peer.
uint64_t key_of(const sockaddr_in& a) { return (static_cast<uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port; }

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Trace output prints only this line of a record, which keeps the names and the password in a JOIN
// body out of the log.
std::string first_line(const char* text) {
    const char* e = std::strchr(text, '\n');
    return e ? std::string(text, static_cast<size_t>(e - text)) : std::string(text);
}

// A head given with its line feed asks for exactly that verb; one given without it also accepts
// longer text. A datagram shorter than the head simply does not match, as the comparison stops at
// its terminator.
bool starts(const char* data, const char* head) { return std::strncmp(data, head, std::strlen(head)) == 0; }

// A PING or PONG value: a decimal below 2^32, one line feed and nothing else.
bool clock_value(const char* body, uint32_t& out) {
    const char* p = body;
    uint64_t v = 0;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after each digit, so v never exceeds 32 bits before the next multiplication and
        // the 64-bit sum cannot overflow. 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFull) return false;
        ++p;
    }
    if (p[0] != '\n' || p[1] != '\0') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The host stores a guest's id in the room file and repeats it in every
// UPDATE, so only an id of our own shape's length and plain bytes is seated.
bool seatable_id(const std::string& id) {
    if (id.empty() || id.size() > kPeerIdBytes) return false;
    for (char c : id) {
        const auto b = static_cast<unsigned char>(c);
        // A control byte could break the line format of the room file or the records; bytes from
        // 0x80 up are accepted.
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// A chat text must stay one field, so line breaks turn into spaces and other bytes below 0x20
// disappear: "hi", a line feed and "all" become "hi all".
std::string clean_chat(const std::string& in) {
    std::string out;
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') out += ' ';
        else if (b >= 0x20) out += c;
    }
    return cut_text(out, 255);
}

uint32_t random_session() {
    uint32_t v = 0;
    // Parsers read session 0 as missing, so 0 is drawn again. The fallback sets the lowest bit and
    // therefore always ends the loop.
    while (v == 0) {
        if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
            v = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
    }
    return v;
}

}  // namespace

Lobby::Lobby() = default;

// Closes the sockets but neither tells the host nor removes a room file; leave() does that and has
// to be called first.
Lobby::~Lobby() {
    udp_close();
    if (browse_fd_ >= 0) ::close(browse_fd_);
}

// Milliseconds in 32 bits wrap after about 49 days, so times are compared by their difference. A
// clock set from outside replaces the steady one.
uint32_t Lobby::now() const {
    if (clock) return clock();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Splits at the last colon and accepts 1 to 63 characters in front of it. Whether they form an
// address is left to inet_pton in the callers.
bool Lobby::endpoint_host(const std::string& endpoint, std::string& host) {
    const size_t c = endpoint.rfind(':');
    if (c == std::string::npos || c < 1 || c > 63) return false;
    host = endpoint.substr(0, c);
    return true;
}

// A missing port, or one outside 1 to 65535, gives kFirstPort; an endpoint ending in ":70000" is
// one such case.
int Lobby::endpoint_port(const std::string& endpoint) {
    const size_t c = endpoint.rfind(':');
    if (c == std::string::npos) return kFirstPort;
    const long p = std::strtol(endpoint.c_str() + c + 1, nullptr, 10);
    return p >= 1 && p <= 65535 ? static_cast<int>(p) : kFirstPort;
}

// An open socket is kept whatever port is asked for, so changing port or role takes a udp_close
// first. Without bind_it the system assigns a port at the first send.
bool Lobby::udp_ensure(bool bind_it, int port) {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (!bind_it) return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    // Leaves fd_ at -1, so a later call tries again instead of mistaking the unbound socket for a
    // ready one.
    udp_close();
    return false;
}

// Forgets which peers are valid and resets their probes, but leaves the addresses in peers_.
// close_socket builds on that.
void Lobby::udp_close() {
    if (trace && fd_ >= 0) std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", hosting_, joined_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (int i = 0; i < kMaxSeats; ++i) {
        peer_ok_[i] = false;
        if (rtt_[i].key != 0) rtt_[i] = RttProbe{};
    }
}

// The outcome of the send is not looked at: a lost JOIN is followed by the next pulse, and the
// host answers that one with fresh updates. The trace comes before the checks, so it also shows
// texts that are then not sent.
void Lobby::sendto(const sockaddr_in& to, const std::string& text) {
    if (trace) {
        const std::string l = first_line(text.c_str());
        std::fprintf(stderr, "LAN trace: send %s to %08x:%u\n", l.c_str(), ntohl(to.sin_addr.s_addr),
                     ntohs(to.sin_port));
    }
    if (fd_ < 0 || text.empty()) return;
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Works out the host's address from endpoint_ at each call. Only a numeric IPv4 address is
// accepted; names are not looked up.
bool Lobby::host_address(sockaddr_in& out) const {
    std::string host;
    if (!endpoint_host(endpoint_, host)) return false;
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1) return false;
    out.sin_port = htons(static_cast<uint16_t>(endpoint_port(endpoint_)));
    return true;
}

// True means the text was handed on for sending, not that the host got it. It needs joined_ and an
// open socket, so a farewell has to go out before leave_remote.
bool Lobby::send_to_host(const std::string& text) {
    sockaddr_in a;
    if (!joined_ || !remote_ || fd_ < 0 || !host_address(a)) return false;
    sendto(a, text);
    return true;
}

// Called for each accepted JOIN, which renews the time the seat was last heard. The measured round
// trip survives as long as the address and port stay the same; a change of either starts a new
// probe.
void Lobby::set_peer(int seat, const sockaddr_in& a) {
    if (seat < 0 || seat >= kMaxSeats) return;
    peers_[seat] = a;
    peer_ok_[seat] = true;
    peer_seen_ms_[seat] = now();
    if (rtt_[seat].key != key_of(a)) {
        rtt_[seat] = RttProbe{};
        rtt_[seat].key = key_of(a);
    }
}

// Sends at most one PING per 2500 ms to the same peer: after one at 1000, a call at 3000 returns
// and one at 3500 sends. A changed address is probed at once.
void Lobby::rtt_probe(int seat, const sockaddr_in& a, uint32_t t) {
    if (seat < 0 || seat >= kMaxSeats) return;
    RttProbe& r = rtt_[seat];
    const uint64_t k = key_of(a);
    if (k != r.key) {
        r = RttProbe{};
        r.key = k;
        if (k == 0) return;
    } else {
        if (k == 0) return;
        if (r.probing && t - r.last_sent_ms < 2500) return;
    }
    r.probing = r.awaiting = true;
    // The new time replaces the old one, so a late PONG to an earlier PING no longer matches.
    r.sent_ms = r.last_sent_ms = t;
    sendto(a, "TAVR7 PING\n" + std::to_string(t) + "\n");
}

// Takes a PONG only from the probed address and only if it repeats the exact time that was sent.
// The difference to now is the round trip, with no need for the two clocks to agree.
void Lobby::rtt_update(int seat, const sockaddr_in& from, const char* body, uint32_t t) {
    uint32_t v;
    if (seat < 0 || seat >= kMaxSeats || !clock_value(body, v)) return;
    RttProbe& r = rtt_[seat];
    if (!r.awaiting || r.key != key_of(from) || r.sent_ms != v) return;
    const uint32_t rtt = t - v;
    if (rtt > 60000) return;
    // A duplicate of the same PONG finds nothing awaited and is ignored.
    r.awaiting = false;
    // Keeps the slowest round trip seen since the probe was reset: 12, 30 and 20 ms leave 30.
    if (static_cast<int32_t>(rtt) > r.rtt_ms) r.rtt_ms = static_cast<int32_t>(rtt);
}

// Sends the room to each known peer in three revisions, oldest first, so for a guest that reads
// them in that order the fullest one has the last word. The capability text goes ahead of them. It
// works on a copy because the legacy names are refreshed first.
void Lobby::send_updates(const State& in) {
    State s = in;
    sync_legacy_names(s);
    // Brings the host's own BIOS and card offers up to date before they are formatted.
    if (hosting_) sync_local_offers(s);
    const std::string v3 = format_updates(s, bios_, cards_, guest_memcard, 3);
    const std::string v4 = format_updates(s, bios_, cards_, guest_memcard, 4);
    const std::string v5 = format_updates(s, bios_, cards_, guest_memcard, 5);
    if (v3.empty() && v4.empty() && v5.empty()) return;
    const std::string mods = s.match_caps_text.empty()
                                 ? std::string()
                                 : "TAVR6 MODS\n" + std::to_string(s.session_id) + "\n" + s.match_caps_text;
    for (int i = 0; i < kMaxSeats; ++i) {
        if (!peer_ok_[i]) continue;
        if (!mods.empty()) sendto(peers_[i], mods);
        sendto(peers_[i], v3);
        sendto(peers_[i], v4);
        sendto(peers_[i], v5);
    }
}

void Lobby::beacon_to(const sockaddr_in& to, const State& s) {
    char buf[768];
    const int n = format_beacon(buf, sizeof buf, s, input_delay, input_prediction, rollback);
    if (n > 0) sendto(to, std::string(buf, static_cast<size_t>(n)));
}

// Opens the port before writing the room file, so a taken port leaves no file behind. The seat
// arrays, the state and the file are then filled in that order, and a failed write undoes the
// hosting.
int Lobby::create(const std::string& room_name, int port, const std::string& password, int seats,
                  const std::string& caps_text) {
    if (hosting_ || joined_) leave();
    if (port < 1 || port > 65535) return kBadTarget;
    if (!udp_ensure(true, port)) return kPortTaken;
    State s;
    s.room_name = clean_field(room_name);
    s.game_name = game();
    // The host need not know its own address on the network; guests combine the port with the
    // address its beacon came from.
    s.endpoint = "0.0.0.0:" + std::to_string(port);
    s.password = hash_password(password);
    s.seat_count = std::clamp(seats, 2, kMaxSeats);
    s.host_seat = 0;
    s.seat_names[0] = player_name();
    s.seat_ids[0] = player_id();
    s.session_id = random_session();
    s.match_caps_text = caps_text;
    // Removes offers left over from an earlier room before the host's own are entered.
    for (int i = 0; i < kMaxSeats; ++i) {
        bios_[i] = SlotBios{};
        cards_[i] = SlotCard{};
    }
    // Must be set before sync_local_offers, which uses it to choose the host's seat over my_seat_.
    hosting_ = true;
    sync_local_offers(s);
    if (!write_state(s)) {
        // Closing the socket may change errno, so the reason for the failed write is kept for the
        // caller.
        const int why = errno;
        hosting_ = false;
        udp_close();
        errno = why;
        return kNoRoomFile;
    }
    beacon_sent_ = false;
    room_starts_ = 0;
    // Only the shared lobby is cleaned up at exit, and it is registered once however many rooms it
    // creates. Another instance has to call leave() itself.
    if (this == &lobby()) {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit(atexit_cleanup); });
    }
    return kOk;
}

// Returning kOk means only that the attempt has begun. The pump sends the JOINs, and the result
// appears later in my_seat_ or refusal_. The password is kept in remote_state_ because each pulse
// repeats it.
int Lobby::join(const std::string& endpoint, const std::string& password) {
    if (hosting_ || joined_) leave();
    std::string host;
    in_addr probe{};
    if (!endpoint_host(endpoint, host) || inet_pton(AF_INET, host.c_str(), &probe) != 1) return kBadTarget;
    if (!udp_ensure(false, 0)) return kNoSocket;
    endpoint_ = endpoint;
    joined_ = remote_ = true;
    remote_state_ = State{};
    remote_state_.password = password;
    my_seat_ = -1;
    swap_ = SwapState{};
    start_seen_ = false;
    refusal_.clear();
    pulse_ms_ = now() - 1000;  // the first pulse goes out on the next pump
    return kOk;
}

// Blocks the caller for about wait_ms at most, in steps of 5 ms; a wait of 100 allows 21 looks. It
// uses a socket of its own, so a room that is open at the time is not disturbed.
bool Lobby::host_answers(const std::string& endpoint, int wait_ms) {
    std::string host;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (!endpoint_host(endpoint, host) || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return false;
    to.sin_port = htons(static_cast<uint16_t>(endpoint_port(endpoint)));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    static const char kPing[] = "TAVR1 PING\n";
    ::sendto(fd, kPing, sizeof kPing - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    bool ok = false;
    for (int waited = 0; waited <= wait_ms && !ok; waited += 5) {
        char b[64];
        const ssize_t n = ::recv(fd, b, sizeof b - 1, 0);
        // The buffer is not terminated, so the length is tested before the text is compared.
        if (n >= 10 && std::strncmp(b, "TAVR1 PONG", 10) == 0) ok = true;
        if (!ok) ::usleep(5000);
    }
    ::close(fd);
    return ok;
}

// Keeps remote_state_, so the last known room can still be read; callers that want it gone reset
// it themselves.
void Lobby::leave_remote() {
    joined_ = remote_ = false;
    endpoint_.clear();
    my_seat_ = -1;
    udp_close();
}

void Lobby::leave() {
    if (hosting_) {
        ::unlink(file_path.c_str());
        hosting_ = false;
        udp_close();
    } else if (joined_) {
        // Sent first, because leave_remote closes the socket and clears the flags send_to_host
        // checks.
        send_to_host("TAVR3 LEAVE\n" + player_id() + "\n");
        leave_remote();
        remote_state_ = State{};
    }
    swap_ = SwapState{};
}

// The room file is marked as started before any guest hears of it, so a failed write starts
// nobody. The session id and capability text come from the room and replace what the caller put in
// fields.
bool Lobby::start(const StartFields& fields) {
    State s;
    if (!hosting_ || !read_state(s)) return false;
    // The first start uses the session id from create; each later one adds 1, so matches in the
    // same room can be told apart. After 4294967295 it goes on with 1 and skips 0.
    if (room_starts_++ > 0) s.session_id = s.session_id + 1 ? s.session_id + 1 : 1;
    s.started = true;
    if (!write_state(s)) return false;
    StartFields f = fields;
    f.session_id = s.session_id;
    f.caps_text = s.match_caps_text;
    start_ = f;
    const std::string rec = format_start(content_negotiation, f);
    for (int i = 0; i < kMaxSeats; ++i) {
        if (peer_ok_[i]) sendto(peers_[i], rec);
    }
    return true;
}

// A host shows its line at once and sends it to the guests. A guest only asks: its line is not
// shown here until the host sends it back to the whole room.
bool Lobby::chat_send(const std::string& raw) {
    const std::string text = clean_chat(raw);
    if (text.empty()) return false;
    if (hosting_) {
        State s;
        if (!read_state(s)) return false;
        const std::string& name = s.seat_names[s.host_seat];
        chat_push(player_id(), name, text, false);
        const std::string rec = "TAVR5 CHAT\n" + player_id() + "\n" + name + "\n" + text + "\n";
        for (int i = 0; i < kMaxSeats; ++i) {
            if (peer_ok_[i]) sendto(peers_[i], rec);
        }
        return true;
    }
    return send_to_host("TAVR5 CHATREQ\n" + player_id() + "\n" + text + "\n");
}

// Runs every frame and must not block, so the sockets are non-blocking and periodic work is
// measured by the clock. The host part reads the room file anew each time and does nothing if that
// fails.
void Lobby::pump() {
    const uint32_t t = now();
    if (hosting_) {
        State s;
        if (!read_state(s)) return;
        // A started match holds the room's port until the room is reset.
        if (fd_ < 0 && (s.started || !udp_ensure(true, endpoint_port(s.endpoint)))) return;
        if (!s.started) {
            expire_silent_seats(t);
            for (int i = 0; i < s.seat_count; ++i) {
                // Round trips are measured only while the room is open, and rtt_probe limits how
                // often a PING really goes out.
                if (i != s.host_seat && peer_ok_[i]) rtt_probe(i, peers_[i], t);
            }
            // Announces the room every 2000 ms. The flag forces the first beacon, for which
            // beacon_ms_ holds no useful time yet.
            if (!beacon_sent_ || t - beacon_ms_ > 1999) {
                beacon_sent_ = true;
                beacon_ms_ = t;
                const int on = 1;
                ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(endpoint_port(s.endpoint)));
                to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
                if (!broadcast.empty()) inet_pton(AF_INET, broadcast.c_str(), &to.sin_addr);
                beacon_to(to, s);
            }
        }
        receive();
    } else if (joined_ && remote_) {
        if (fd_ < 0 && !udp_ensure(false, 0)) return;
        // The JOIN is repeated every 400 ms even when seated: it is also the sign of life that
        // keeps the seat and carries changed offers to the host.
        if (t - pulse_ms_ > 399) {
            pulse_ms_ = t;
            sockaddr_in host;
            if (host_address(host)) {
                // The guest files its probe of the host under the host's seat number.
                if (!remote_state_.started) rtt_probe(remote_state_.host_seat, host, t);
                char buf[640];
                int n = std::snprintf(buf, sizeof buf, "TAVR3 JOIN\n%s\n%s\n%s\n", player_id().c_str(),
                                      player_name().c_str(), remote_state_.password.c_str());
                // A name or password that is too long makes snprintf return more than it wrote.
                // The limit of 639 keeps the length inside buf, and append_join_tail then adds
                // nothing.
                n = std::min(n, static_cast<int>(sizeof buf) - 1);
                append_join_tail(buf, sizeof buf, n, offers, version, game());
                if (n > 0) sendto(host, std::string(buf, static_cast<size_t>(n)));
            }
        }
        receive();
    }
    if (browse_fd_ >= 0) browse_pump();
}

// Closes the socket but keeps the guests, which udp_close alone would forget. After the port is
// opened again, the host can reach them without waiting for a new JOIN.
void Lobby::close_socket() {
    bool known[kMaxSeats];
    std::copy(std::begin(peer_ok_), std::end(peer_ok_), known);
    udp_close();
    std::copy(std::begin(known), std::end(known), peer_ok_);
}

// Reopens the room after a match. The host clears the started mark in the file first, then opens
// its port again and tells the guests; a guest gets a new socket and pulses on the next pump.
bool Lobby::prepare_rematch() {
    start_seen_ = false;
    start_ = StartFields{};
    if (hosting_) {
        State s;
        if (!read_state(s)) return false;
        s.started = false;
        if (!write_state(s)) return false;
        // close_socket and not udp_close: send_updates below needs the peers that are still marked
        // as known.
        close_socket();
        if (!udp_ensure(true, endpoint_port(s.endpoint))) return false;
        // The match kept the guests from pulsing: the silence limit counts
        // from the room's reopening.
        for (int i = 0; i < kMaxSeats; ++i) peer_seen_ms_[i] = now();
        send_updates(s);
        return true;
    }
    if (!joined_ || !remote_) return joined_;
    remote_state_.started = false;
    udp_close();
    pulse_ms_ = now() - 1000;
    return udp_ensure(false, 0);
}

// Empties the socket on each call, so several records can be handled in one frame.
void Lobby::receive() {
    char buf[8448];
    for (;;) {
        // Checked each round because a handled record, such as a KICK, may have closed the socket.
        if (fd_ < 0) return;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        buf[n] = '\0';
        // A datagram is text; an embedded terminator ends it.
        const size_t len = std::strlen(buf);
        if (trace) {
            const std::string l = first_line(buf);
            std::fprintf(stderr, "LAN trace: receive %s from %08x:%u\n", l.c_str(), ntohl(from.sin_addr.s_addr),
                         ntohs(from.sin_port));
        }
        if (hosting_) host_dispatch(buf, len, from);
        else if (joined_ && remote_) guest_dispatch(buf, len, from);
    }
}

// Ties a record to a seat by the address it came from, since an id alone can be copied. A seat of
// -1, as find_seat_by_id gives for an unknown id, is refused.
bool Lobby::from_seat_peer(int seat, const sockaddr_in& from) const {
    return seat >= 0 && seat < kMaxSeats && peer_ok_[seat] && same_peer(peers_[seat], from);
}

// Compares the guest's build first and its game second. A refusal is sent to the guest as an ERR
// record and also leaves a message in error_ for the host's player. A null tail counts as naming
// neither.
bool Lobby::join_identity_ok(const char* tail, const sockaddr_in& from) {
    char theirs[128] = "";
    netplay_lan_join_version(tail, theirs, sizeof theirs);
    if (!tail) theirs[0] = '\0';
    if (!netplay_lan_version_ok(theirs, version.c_str())) {
        std::fprintf(stderr, "netplay: LAN join refused: guest build \"%s\", this build \"%s\"\n",
                     theirs[0] ? theirs : "(none)", version.c_str());
        sendto(from, "TAVR1 ERR\nversion_mismatch\n");
        error_ = "A player with another build of the game tried to join. Both players need the same release.";
        return false;
    }
    char game_of[128] = "";
    if (tail) netplay_lan_join_game(tail, game_of, sizeof game_of);
    if (!netplay_lan_game_ok(game_of, game().c_str())) {
        std::fprintf(stderr, "netplay: LAN join refused: guest game \"%s\", this game \"%s\"\n",
                     game_of[0] ? game_of : "(none)", game().c_str());
        sendto(from, "TAVR1 ERR\ngame_mismatch\n");
        error_ =
            "A player with a different game, or an older build, tried to join. Both players need the same game "
            "and release.";
        return false;
    }
    return true;
}

// Checks the password, then build and game, then the seat, and stops at the first refusal. The
// same path serves a new player and the pulse of a seated one, so repeating it must do no harm.
void Lobby::host_join(const char* body, const sockaddr_in& from) {
    Lines in(body);
    std::string id, name, password;
    if (!in.need(id) || !in.need(name) || !seatable_id(id)) return;
    bool lf = false;
    in.any(password, lf);
    const std::string tail_text = in.rest();
    // Offers exist only if the password line ended in a line feed. The pointer refers to
    // tail_text, which has to outlive its uses below.
    const char* tail = lf ? tail_text.c_str() : nullptr;
    State s;
    if (!read_state(s)) return;
    if (!password_matches(s.password, password)) {
        sendto(from, "TAVR1 ERR\nbad_password\n");
        return;
    }
    if (!join_identity_ok(tail, from)) return;
    // Looked up before seating, so the end of the function can tell a newcomer from a pulse and
    // announce only the newcomer.
    const int held = find_seat_by_id(s, id);
    // Ids travel in the clear; a copied id from elsewhere must not take a
    // seat whose player is still pulsing.
    if (held >= 0 && held < kMaxSeats && peer_ok_[held] && !same_peer(peers_[held], from) &&
        now() - peer_seen_ms_[held] < 5000)
        return;
    const int seat = seat_guest(s, id, name);
    if (seat < 0) {
        sendto(from, "TAVR1 ERR\nfull\n");
        return;
    }
    if (seat < kMaxSeats) parse_join_tail(tail, bios_[seat], cards_[seat]);
    s.started = false;
    if (!write_state(s)) return;
    // Comes after the write, so a failed one registers no peer, and before the updates, so the
    // newcomer gets them too.
    set_peer(seat, from);
    send_updates(s);
    if (held != seat && !s.seat_names[seat].empty()) chat_announce(s.seat_names[seat], "has joined.");
}

// The newer form names the player by id, the older one by name, and an empty name picks the first
// occupied guest seat. In both forms the datagram must come from that seat's own address, so one
// guest cannot remove another.
void Lobby::host_leave(const char* body, bool by_id, const sockaddr_in& from) {
    State s;
    if (!read_state(s)) return;
    Lines in(body);
    std::string who;
    bool lf = false;
    in.any(who, lf);
    int seat = -1;
    if (by_id) {
        seat = find_seat_by_id(s, who);
        if (!from_seat_peer(seat, from)) seat = -1;
    } else {
        for (int i = 0; i < s.seat_count; ++i) {
            if (i == s.host_seat || s.seat_names[i].empty()) continue;
            if (who.empty() || s.seat_names[i] == who) {
                seat = i;
                break;
            }
        }
        if (!from_seat_peer(seat, from)) seat = -1;
    }
    if (seat == s.host_seat) seat = -1;
    const std::string name = seat >= 0 ? free_seat(s, seat) : std::string();
    s.started = false;
    if (!write_state(s)) return;
    send_updates(s);
    if (!name.empty()) chat_announce(name, "has left.");
}

// Clears the seat in s and in the arrays beside it, and returns the name for the chat line.
// Writing s and sending updates are left to the caller, which can free several seats with one
// write. The host's seat is refused with an empty name.
std::string Lobby::free_seat(State& s, int seat) {
    if (seat < 0 || seat >= s.seat_count || seat >= kMaxSeats || seat == s.host_seat) return std::string();
    const std::string name = s.seat_names[seat];
    s.seat_names[seat].clear();
    s.seat_ids[seat].clear();
    bios_[seat] = SlotBios{};
    cards_[seat] = SlotCard{};
    peer_ok_[seat] = false;
    rtt_[seat] = RttProbe{};
    return name;
}

// An open room hears each guest's JOIN every 400 ms: one silent past the
// limit (killed, or gone without its LEAVE) leaves its seat.
void Lobby::expire_silent_seats(uint32_t t) {
    State s;
    bool any = false;
    // Looks at memory only, since this runs on each pump of an open room; the state is read here
    // only when somebody is overdue.
    for (int i = 0; i < kMaxSeats; ++i) any = any || (peer_ok_[i] && t - peer_seen_ms_[i] >= kSeatSilenceMs);
    if (!any || !read_state(s) || s.started) return;
    std::vector<std::string> gone;
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        if (i == s.host_seat || !peer_ok_[i] || t - peer_seen_ms_[i] < kSeatSilenceMs) continue;
        // A peer entry without a player behind it is cleared too, but it does not count as a
        // departure and causes no write.
        const bool seated = !s.seat_names[i].empty() || !s.seat_ids[i].empty();
        const std::string name = free_seat(s, i);
        if (seated) gone.push_back(name);
    }
    if (gone.empty() || !write_state(s)) return;
    send_updates(s);
    // The announcements follow the updates, so guests already have the new seating when the line
    // arrives.
    for (const std::string& name : gone)
        if (!name.empty()) chat_announce(name, "has left.");
}

// Frees all seats but the host's, whether or not their players are still heard. True also covers a
// room with nobody to remove; false means not hosting, or a state that could not be read or
// written.
bool Lobby::free_departed_seats() {
    State s;
    if (!hosting_ || !read_state(s)) return false;
    std::vector<std::string> gone;
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        if (i == s.host_seat || (s.seat_names[i].empty() && s.seat_ids[i].empty())) continue;
        gone.push_back(free_seat(s, i));
    }
    if (gone.empty()) return true;
    if (!write_state(s)) return false;
    send_updates(s);
    for (const std::string& name : gone)
        if (!name.empty()) chat_announce(name, "has left.");
    return true;
}

// Counts the host and the guests heard within the silence limit. Someone seated but silent is left
// out even before the seat is freed.
int Lobby::live_seats() {
    State s;
    if (!hosting_ || !read_state(s)) return 0;
    const uint32_t t = now();
    int n = 0;
    for (int i = 0; i < std::min(s.seat_count, kMaxSeats); ++i) {
        if (s.seat_names[i].empty() && s.seat_ids[i].empty()) continue;
        if (i == s.host_seat || (peer_ok_[i] && t - peer_seen_ms_[i] < kSeatSilenceMs)) ++n;
    }
    return n;
}

void Lobby::host_dispatch(const char* data, size_t, const sockaddr_in& from) {
    const uint32_t t = now();
    if (starts(data, "TAVR7 PING\n") || starts(data, "TAVR7 PONG\n")) {
        int seat = -1;
        // These records carry no id, so the seat is found by address; a sender without a seat gets
        // no answer.
        for (int i = 0; i < kMaxSeats && seat < 0; ++i) {
            if (from_seat_peer(i, from)) seat = i;
        }
        if (seat < 0) return;
        const char* body = data + 11;
        uint32_t v;
        if (data[7] == 'I') {
            if (clock_value(body, v)) sendto(from, "TAVR7 PONG\n" + std::to_string(v) + "\n");
        } else {
            rtt_update(seat, from, body, t);
        }
    } else if (starts(data, "TAVR1 PING")) {
        // Answered for anyone, seated or not; host_answers asks this way before a player joins.
        sendto(from, "TAVR1 PONG\n");
    } else if (starts(data, "TAVR1 BROWSE")) {
        State s;
        // Goes to the asker alone, and a room that has started stays silent.
        if (read_state(s) && !s.started) beacon_to(from, s);
    } else if (starts(data, "TAVR3 JOIN\n")) {
        host_join(data + 11, from);
    } else if (starts(data, "TAVR1 JOIN\n")) {
        State s;
        if (!read_state(s)) return;
        Lines in(data + 11);
        std::string name, password;
        bool lf = false;
        in.any(name, lf);
        in.any(password, lf);
        if (!password_matches(s.password, password)) {
            sendto(from, "TAVR1 ERR\nbad_password\n");
            return;
        }
        // This old form has no id or build, so it never leads to a seat. The call is made for the
        // refusal it can send, and its result is not needed.
        join_identity_ok(nullptr, from);
    } else if (starts(data, "TAVR5 SEATMOVE\n")) {
        Lines in(data + 15);
        std::string id, seat;
        bool lf = false;
        if (!in.need(id) || !in.any(seat, lf)) return;
        State s;
        // The id must belong to the seat this datagram came from, so a guest can move only itself.
        if (!read_state(s) || !from_seat_peer(find_seat_by_id(s, id), from)) return;
        host_seatmove(id, std::atoi(seat.c_str()));
    } else if (starts(data, "TAVR5 SWAPANS\n")) {
        Lines in(data + 14);
        std::string who, requester, answer;
        bool lf = false;
        if (!in.need(who) || !in.need(requester)) return;
        in.any(answer, lf);
        State s;
        // Only the guest that was asked can answer for its seat.
        if (!read_state(s) || !from_seat_peer(find_seat_by_id(s, who), from)) return;
        host_seat_answer(who, requester, std::atoi(answer.c_str()) != 0);
    } else if (starts(data, "TAVR5 CHATREQ\n")) {
        Lines in(data + 14);
        std::string id, raw;
        bool lf = false;
        if (!in.need(id)) return;
        in.any(raw, lf);
        // Cleaned here even though a guest cleans its own text, because the host puts it into a
        // record for everyone. The name is taken from the room, not from the sender.
        const std::string text = clean_chat(raw);
        State s;
        if (text.empty() || !read_state(s)) return;
        const int seat = find_seat_by_id(s, id);
        if (!from_seat_peer(seat, from)) return;
        const std::string& name = s.seat_names[seat];
        chat_push(id, name, text, false);
        const std::string rec = "TAVR5 CHAT\n" + id + "\n" + name + "\n" + text + "\n";
        // Includes the sender, whose own lobby shows the line only when it comes back.
        for (int i = 0; i < kMaxSeats; ++i) {
            if (peer_ok_[i]) sendto(peers_[i], rec);
        }
    } else if (starts(data, "TAVR5 MEMCARD\n")) {
        Lines in(data + 14);
        std::string id, has, share;
        bool lf = false;
        if (!in.need(id) || !in.need(has)) return;
        in.any(share, lf);
        State s;
        if (!read_state(s)) return;
        const int seat = find_seat_by_id(s, id);
        if (seat == s.host_seat || !from_seat_peer(seat, from)) return;
        // Card offers are kept beside the state and not in it, so the change is sent out without
        // writing the room file.
        cards_[seat] = SlotCard{1, std::atoi(has.c_str()) != 0, std::atoi(share.c_str()) != 0};
        send_updates(s);
    } else if (starts(data, "TAVR3 LEAVE\n")) {
        host_leave(data + 12, true, from);
    } else if (starts(data, "TAVR1 LEAVE")) {
        // The verb may come with nothing behind it; an empty body then stands for a LEAVE without
        // a name.
        host_leave(data[11] == '\n' ? data + 12 : "", false, from);
    }
}

// Only datagrams from the joined host's address and port are considered. Updates are parsed into a
// copy and taken over when complete, so a broken one leaves the known room as it was.
void Lobby::guest_dispatch(const char* data, size_t, const sockaddr_in& from) {
    sockaddr_in host;
    if (!host_address(host) || !same_peer(host, from)) return;
    const uint32_t t = now();
    // The endpoint and the password stay our own whatever the record brought, since the next pulse
    // needs both.
    auto take_state = [&](State& copy) {
        sync_legacy_names(copy);
        copy.endpoint = endpoint_;
        copy.password = remote_state_.password;
        remote_state_ = copy;
    };
    if (starts(data, "TAVR7 PING\n") || starts(data, "TAVR7 PONG\n")) {
        const int seat = remote_state_.host_seat;
        if (seat > 7) return;
        uint32_t v;
        if (data[7] == 'I') {
            if (clock_value(data + 11, v)) sendto(from, "TAVR7 PONG\n" + std::to_string(v) + "\n");
        } else {
            rtt_update(seat, from, data + 11, t);
        }
    } else if (starts(data, "TAVR6 MODS\n")) {
        if (!content_negotiation) return;
        // The line after the head is the session id and is skipped; the capability text starts
        // behind its line feed.
        const char* caps = std::strchr(data + 11, '\n');
        if (!caps) return;
        const std::string text = caps + 1;
        // Remembered only when the callback accepts it, so match_caps_text does not hold a text
        // that was refused.
        if (apply_caps && apply_caps(text)) remote_state_.match_caps_text = text;
    } else if (starts(data, "TAVR5 SWAPASK\n")) {
        Lines in(data + 14);
        std::string id, name, seat;
        bool lf = false;
        if (!in.need(id) || !in.need(name)) return;
        in.any(seat, lf);
        // Stays set until answer_swap; a second question replaces the first.
        swap_.incoming = true;
        swap_.requester_id = id.substr(0, 47);
        swap_.requester_name = cut_text(name, 63);
        swap_.requester_seat = std::atoi(seat.c_str());
    } else if (starts(data, "TAVR5 SWAPRES\n")) {
        swap_.outgoing = std::atoi(data + 14) != 0 ? 2 : -1;
    } else if (starts(data, "TAVR5 CHAT\n")) {
        Lines in(data + 11);
        std::string id, name, text;
        bool lf = false;
        if (!in.need(id) || !in.need(name)) return;
        in.any(text, lf);
        // An empty name marks a system line, the form chat_announce sends.
        if (!text.empty()) chat_push(id, name, text, name.empty());
    } else if (starts(data, "TAVR5 UPDATE\n") || starts(data, "TAVR4 UPDATE\n")) {
        const int rev = data[4] - '0';
        State copy = remote_state_;
        SlotBios bios[kMaxSeats];
        SlotCard cards[kMaxSeats];
        // Revision 4 brings no card offers and leaves this array alone, so it starts with the
        // known ones; otherwise they would be lost when it is copied back.
        for (int i = 0; i < kMaxSeats; ++i) cards[i] = cards_[i];
        int allow = card_allow_;
        if (parse_update_v45(data + 13, rev, copy, bios, cards, &allow) != 0) return;
        take_state(copy);
        for (int i = 0; i < kMaxSeats; ++i) {
            bios_[i] = bios[i];
            cards_[i] = cards[i];
        }
        if (rev == 5) card_allow_ = allow;
        const int seat = find_seat_by_id(remote_state_, player_id());
        // A room without our id means the host has given the seat away, so the guest leaves
        // instead of pulsing on.
        if (seat < 0) {
            leave_remote();
            return;
        }
        my_seat_ = seat;
        // What the host believes about our card has to be saved before sync_local_offers puts our
        // own offer over it; afterwards the two would always agree.
        const SlotCard seen = cards_[seat];
        sync_local_offers(remote_state_);
        // Tells the host when its idea of our card differs. It answers with updates that hold the
        // new offer, and the exchange ends because they match.
        if (rev == 5 && offers.card_valid &&
            (!seen.valid || seen.has_card != offers.has_card || seen.share != offers.share))
            send_to_host("TAVR5 MEMCARD\n" + player_id() + "\n" + (offers.has_card ? "1" : "0") + "\n" +
                         (offers.share ? "1" : "0") + "\n");
    } else if (starts(data, "TAVR3 UPDATE\n")) {
        State copy = remote_state_;
        if (parse_update_v3(data + 13, copy) != 0) return;
        take_state(copy);
        const int seat = find_seat_by_id(remote_state_, player_id());
        if (seat < 0) {
            leave_remote();
            return;
        }
        my_seat_ = seat;
    } else if (starts(data, "TAVR2 UPDATE\n")) {
        State copy = remote_state_;
        if (parse_update_v2(data + 13, copy) != 0) return;
        take_state(copy);
        // Without ids, a seat already known is kept as long as somebody sits in it. The search by
        // name is needed only when it is unknown, out of range or empty.
        if (my_seat_ < 0 || my_seat_ >= remote_state_.seat_count || remote_state_.seat_names[my_seat_].empty()) {
            my_seat_ = find_guest_seat_by_name(remote_state_, player_name());
            if (my_seat_ < 0) leave_remote();
        }
    } else if (starts(data, "TAVR1 UPDATE\n")) {
        State copy = remote_state_;
        if (parse_update_v1(data + 13, copy) != 0) return;
        take_state(copy);
        // Revision 1 has two seats, so the guest's is the one the host does not have. Another name
        // in it means we are no longer in the room.
        if (remote_state_.guest_name == player_name()) my_seat_ = 1 - remote_state_.host_seat;
        else leave_remote();
    } else if (starts(data, "TAVR6 START\n") || starts(data, "TAVR1 START\n")) {
        const bool negotiated = data[4] == '6';
        if (negotiated && !content_negotiation) return;
        // Starts from the previous start, so settings an older host leaves out keep their last
        // values.
        StartFields f = start_;
        parse_start(data + 12, negotiated, f);
        if (negotiated) {
            // The match must not begin with content this side cannot apply, so the START is
            // dropped before the room is marked as started.
            if (!apply_caps || !apply_caps(f.caps_text)) return;
            remote_state_.match_caps_text = f.caps_text;
            start_plan_session_ = f.session_id;
        }
        remote_state_.started = true;
        if (f.session_id) remote_state_.session_id = f.session_id;
        start_ = f;
        start_seen_ = true;
    } else if (starts(data, "TAVR1 KICK") || starts(data, "TAVR1 ERR")) {
        // Holds the word behind an ERR head, such as bad_password or full, or "kicked" for the
        // other records. It is taken from the data before the room is given up.
        refusal_ = starts(data, "TAVR1 ERR\n") ? first_line(data + 10) : std::string("kicked");
        if (starts(data, "TAVR1 ERR\nversion_mismatch"))
            error_ = "That room runs another build of the game. Both players need the same release.";
        else if (starts(data, "TAVR1 ERR\ngame_mismatch"))
            error_ =
                "That room is for a different game, or the host runs a newer build. Both players need the same "
                "game and release.";
        leave_remote();
        // Unlike a seat that vanished from an update, a refusal also discards the last known room
        // and the stored password.
        remote_state_ = State{};
    }
}

// Built at the first call. create registers atexit_cleanup after that, and exit runs such handlers
// in reverse order, so the cleanup still finds the object alive.
Lobby& lobby() {
    static Lobby l;
    return l;
}

// Only a host leaves a room file behind, so only a host needs this. A guest that just exits is
// dropped by the host once it has been silent for too long.
void atexit_cleanup() {
    Lobby& l = lobby();
    if (l.hosting()) l.leave();
}

}  // namespace lan
