// Finding LAN rooms: a short browse window asks the 32 room ports and keeps
// the beacons that answer; a room another process of this installation hosts
// is also read from the state file, without a latency.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "psx_lan.h"
#include "psx_netplay_texts.h"

namespace lan {

namespace {

Room room_of(const State& s, int32_t latency, uint32_t now, const Lobby& l) {
    Room r;
    r.key = s.endpoint;
    r.name = s.room_name.empty() ? "LAN Lobby" : s.room_name;
    r.game = s.game_name.empty() ? "PSX" : s.game_name;
    r.players = occupied_seats(s);
    r.seats = std::max(2, s.seat_count);
    r.has_password = !s.password.empty();
    r.latency_ms = latency;
    r.input_delay = l.input_delay;
    r.input_prediction = l.input_prediction;
    r.rollback = l.rollback;
    r.session_id = s.session_id ? s.session_id : 1;
    r.last_seen_ms = now;
    return r;
}

}  // namespace

// The key is the identity of a room: a known key is overwritten in place, so repeated beacons do
// not fill the list. When the list is full, the room seen longest ago gives way.
void Lobby::insert_room(const Room& r) {
    if (r.key.empty()) return;
    for (int i = 0; i < room_count_; ++i) {
        if (rooms_[i].key == r.key) {
            rooms_[i] = r;
            return;
        }
    }
    if (room_count_ < kMaxRooms) {
        rooms_[room_count_++] = r;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < room_count_; ++i) {
        if (rooms_[i].last_seen_ms < rooms_[oldest].last_seen_ms) oldest = i;
    }
    rooms_[oldest] = r;
}

// Moves the kept rooms forward in place, which preserves their order. The unsigned difference
// survives a wrap of the clock: last seen at 0xFFFFFF00 and now 100 is an age of 356 ms.
void Lobby::prune_rooms(uint32_t t) {
    int k = 0;
    for (int i = 0; i < room_count_; ++i) {
        if (t - rooms_[i].last_seen_ms <= 8000) rooms_[k++] = rooms_[i];
    }
    room_count_ = k;
}

void Lobby::browse_start(uint32_t window_ms) {
    // A window that is already open is neither restarted nor extended.
    if (browse_fd_ >= 0) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The port stays 0, so the system picks a free one and the answers come back to it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (!broadcast.empty()) inet_pton(AF_INET, broadcast.c_str(), &to.sin_addr);
    static const char kBrowse[] = "TAVR1 BROWSE\n";
    // A host listens only on its own room port, so the question goes to each port of the range.
    for (int p = kFirstPort; p < kFirstPort + kPortCount; ++p) {
        to.sin_port = htons(static_cast<uint16_t>(p));
        ::sendto(fd, kBrowse, sizeof kBrowse - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Set only once the question is out; after a failed socket or bind it stays -1, which is how
    // rescan notices.
    browse_fd_ = fd;
    browse_t0_ = now();
    browse_deadline_ = browse_t0_ + window_ms;
}

void Lobby::browse_pump() {
    if (browse_fd_ < 0) return;
    char buf[1024];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(browse_fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) break;
        buf[n] = '\0';
        static const char kHead[] = "TAVR1 BEACON\n";
        if (std::strncmp(buf, kHead, sizeof kHead - 1) != 0) continue;
        Room r;
        if (!parse_beacon(buf + sizeof kHead - 1, r)) continue;
        const uint32_t t = now();
        char addr[INET_ADDRSTRLEN];
        // The endpoint a host writes in create holds the any-address, which nobody can join. Only
        // its port is used, behind the address the datagram came from.
        if (inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr))
            r.key = std::string(addr) + ":" + std::to_string(endpoint_port(r.key));
        // Counted from the start of the window, so it includes the wait until this pump ran and is
        // an upper bound on the round trip.
        r.latency_ms = static_cast<int32_t>(t - browse_t0_);
        r.last_seen_ms = t;
        insert_room(r);
    }
    const uint32_t t = now();
    // The signed difference keeps the test right when the clock wraps inside the window.
    if (static_cast<int32_t>(browse_deadline_ - t) > 0) return;
    ::close(browse_fd_);
    browse_fd_ = -1;
    browse_deadline_ = browse_t0_ = 0;
    prune_rooms(t);
    // The room from the file waits until the window is over, so beacons are listed first. Hosting
    // or joining in the meantime cancels it.
    if (browse_file_pending_) {
        browse_file_pending_ = false;
        if (!hosting_ && !joined_) promote_file_room();
    }
}

// A host lists its own room straight from the file. Someone who is in no room browses first, and
// reads the file at once only if no browse socket could be opened.
void Lobby::rescan() {
    if (hosting_) {
        file_latency_ms_ = 0;
        browse_start(200);
        State s;
        if (read_file_state(s) && !s.started) insert_room(room_of(s, 0, now(), *this));
    } else if (!joined_) {
        browse_file_pending_ = true;
        browse_start(300);
        if (browse_fd_ >= 0) {
            browse_pump();
        } else {
            browse_file_pending_ = false;
            promote_file_room();
        }
    }
}

// Adds the room from the file unless it has already started or a listed room has the same
// endpoint. The latency of -1 marks it as unmeasured.
void Lobby::promote_file_room() {
    State s;
    const bool ok = read_file_state(s) && !s.started;
    file_latency_ms_ = -1;
    if (!ok) return;
    for (int i = 0; i < room_count_; ++i) {
        if (rooms_[i].key == s.endpoint) return;
    }
    insert_room(room_of(s, -1, now(), *this));
}

bool Lobby::file_room_visible() {
    State s;
    return read_file_state(s) && !s.started;
}

}  // namespace lan
