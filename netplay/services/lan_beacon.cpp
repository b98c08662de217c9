// The LAN room beacon ("MNETBC1": a host in a room announces its private game
// endpoint once a second) and the round-trip probe ("MNETDJ1": a PING carries
// the sender's clock, the PONG echoes it, so no clock agreement is needed).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mnet_services.h"

namespace {

// Two UDP services share the socket and line-splitting helpers here, and both use non-blocking
// sockets that move only when the caller ticks or pumps them. A beacon is opened either as a
// publisher, which formats its stored room and sends it, or as a listener, which parses datagrams
// into a table that lookup, count and get read. One struct serves both roles, and its publisher
// flag makes the sending and receiving calls refuse the wrong kind. A probe sends its clock to a
// peer, and pumping it both answers incoming pings and turns echoed clocks into round-trip times.
// The matching close frees the object and its socket.
constexpr int kRooms = 32;
// A room is dropped from the results once its last announcement is older than this. Announcements
// go out about 1000 ms apart, so roughly four in a row can be lost before a live room disappears.
constexpr uint64_t kFreshMs = 5000;

// Reuse is for named ports only: two reusing sockets bound to port 0 may be
// given the same port, and one then takes the other's datagrams.
int open_udp(bool broadcast, bool reuse) {
    // SOCK_NONBLOCK is what lets the pump loops read until the queue is empty; on a blocking
    // socket the last read would stall the caller.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return fd;
}

bool bind_to(int fd, const char* host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!host || !*host) host = "0.0.0.0";
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// host:port with both parts; the host resolved to IPv4.
bool resolve(const char* text, sockaddr_in* out) {
    if (!text) return false;
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text || !colon[1]) return false;
    char host[256];
    const size_t hn = size_t(colon - text);
    if (hn >= sizeof host) return false;
    std::memcpy(host, text, hn);
    host[hn] = 0;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    // The whole rest of the text must be a number in range, so "host:77x" and "host:0" both fail.
    if (*end || port < 1 || port > 65535) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // The name lookup can block, so a caller on a pump thread may stall here unless the host is
    // already a numeric address.
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    std::memcpy(out, res->ai_addr, sizeof *out);
    freeaddrinfo(res);
    out->sin_port = htons(uint16_t(port));
    return true;
}

// Cuts src to size - 1 bytes and zeroes the rest, so the field is terminated and keeps no older
// bytes. A null src gives an empty field. The size must be at least 1, because size - 1 would wrap
// at 0.
void put(char* dst, size_t size, const char* src) {
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

// Splits `text` in place into at most `max` lines (trailing CR/LF removed).
int split_lines(char* text, char** lines, int max) {
    int n = 0;
    char* p = text;
    // Empty lines in the middle are kept, because callers identify a field by its position:
    // "A\n\nB\n" gives "A", "" and "B". The returned pointers aim into text, so it must outlive
    // them.
    while (*p && n < max) {
        char* e = std::strchr(p, '\n');
        if (e) *e = 0;
        size_t k = std::strlen(p);
        while (k && (p[k - 1] == '\r' || p[k - 1] == '\n')) p[--k] = 0;
        lines[n++] = p;
        if (!e) break;
        p = e + 1;
    }
    return n;
}

}  // namespace

struct MNetLanBeacon {
    // Starting at -1 lets the open functions hand a half-built object to mnet_lan_beacon_close,
    // which closes the socket only when there is one.
    int fd = -1;
    uint16_t port = 0;
    int publisher = 0;
    sockaddr_in target{};
    MNetLanRoom room{};
    // The clock value before which a tick stays quiet; 0 means the next tick sends at once.
    uint64_t next = 0;
    struct Heard {
        MNetLanRoom room;
        uint64_t at;
    } heard[kRooms]{};
    // Slots below this have held a room. The count never shrinks: stale rooms stay in place, and
    // readers skip them by age.
    int filled = 0;
};

int mnet_lan_endpoint_valid(const char* e) {
    // Read strictly, digit by digit: an endpoint is copied into a 64-byte
    // field after this check, so a form a looser reader takes (spaces or
    // control characters before the port, leading signs) must not pass.
    if (!e) return 0;
    unsigned part[5] = {};
    int at = 0;
    for (int i = 0; i < 5; ++i) {
        const int digits_max = i < 4 ? 3 : 5;
        int digits = 0;
        while (e[at] >= '0' && e[at] <= '9' && digits < digits_max)
            part[i] = part[i] * 10 + unsigned(e[at++] - '0'), ++digits;
        if (!digits) return 0;
        // The separator expected after part i: three dots, then the colon, then the terminator,
        // which is what refuses trailing text.
        const char want = i < 3 ? '.' : i == 3 ? ':' : 0;
        if (e[at] != want) return 0;
        if (want) ++at;
    }
    const unsigned a = part[0], b = part[1];
    if (a > 255 || b > 255 || part[2] > 255 || part[3] > 255 || part[4] < 1 || part[4] > 65535) return 0;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

int mnet_lan_beacon_format_announce(const MNetLanRoom* r, char* buf, size_t size) {
    if (!r || !buf || size < 32 || !r->room_id[0] || !mnet_lan_endpoint_valid(r->endpoint)) return -1;
    const char* fields[] = {r->room_id, r->endpoint, r->name, r->extra1, r->extra2};
    size_t w = 0;
    auto add = [&](const char* s, size_t cap) {
        const size_t n = strnlen(s, cap);
        // Counts the newline and keeps one byte spare for the final terminator, so the write to
        // buf[w] after the last line stays inside the buffer.
        if (w + n + 1 >= size) return false;
        // A line break inside a field would shift every later field by one line at the receiver,
        // so it becomes a space.
        for (size_t i = 0; i < n; ++i) buf[w++] = s[i] == '\r' || s[i] == '\n' ? ' ' : s[i];
        buf[w++] = '\n';
        return true;
    };
    if (!add("MNETBC1", 8) || !add("ANNOUNCE", 9)) return -1;
    const size_t caps[] = {sizeof r->room_id, sizeof r->endpoint, sizeof r->name, sizeof r->extra1, sizeof r->extra2};
    for (int i = 0; i < 5; ++i)
        if (!add(fields[i], caps[i] - 1)) return -1;
    char last[96];
    std::snprintf(last, sizeof last, "pw=%d players=%d max=%d started=%d", r->pw ? 1 : 0, r->players, r->max,
                  r->started ? 1 : 0);
    if (!add(last, sizeof last)) return -1;
    buf[w] = 0;
    return int(w);
}

int mnet_lan_beacon_publish_open(MNetLanBeacon** out, uint16_t port, const char* target) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new (std::nothrow) MNetLanBeacon();
    if (!b) return -1;
    b->fd = open_udp(true, false);
    b->port = port ? port : kMNetLanBeaconPort;
    b->publisher = 1;
    b->target.sin_family = AF_INET;
    b->target.sin_port = htons(b->port);
    const char* to = target && *target ? target : "255.255.255.255";
    // The publisher binds to port 0, letting the system choose, so it does not occupy the beacon
    // port that listeners need. The target must be a numeric address, since inet_pton resolves no
    // names.
    if (b->fd < 0 || !bind_to(b->fd, nullptr, 0) || inet_pton(AF_INET, to, &b->target.sin_addr) != 1) {
        mnet_lan_beacon_close(b);
        return -1;
    }
    *out = b;
    return 0;
}

int mnet_lan_beacon_publish_set_room(MNetLanBeacon* b, const MNetLanRoom* room) {
    if (!b || !b->publisher) return -1;
    if (!room || !room->room_id[0] || !mnet_lan_endpoint_valid(room->endpoint)) {
        // Clearing the room silences later ticks, so a rejected update does not leave the previous
        // room being announced. Passing a null room therefore also stops announcements, although
        // the result is -1.
        b->room = {};
        return -1;
    }
    b->room = *room;
    b->next = 0;
    return 0;
}

int mnet_lan_beacon_publish_set(MNetLanBeacon* b, const char* room_id, const char* endpoint, const char* name) {
    MNetLanRoom r{};
    put(r.room_id, sizeof r.room_id, room_id);
    put(r.endpoint, sizeof r.endpoint, endpoint);
    put(r.name, sizeof r.name, name);
    return mnet_lan_beacon_publish_set_room(b, &r);
}

int mnet_lan_beacon_publish_tick(MNetLanBeacon* b) {
    if (!b || !b->publisher || b->fd < 0) return -1;
    if (!b->room.room_id[0] || !b->room.endpoint[0]) return 0;
    const uint64_t now = mnet_svc_now_ms();
    if (b->next && now < b->next) return 0;
    // Full fields and the longest numbers come to 332 bytes, so an announcement fits both this
    // buffer and the listener's 511-byte read.
    char buf[512];
    const int n = mnet_lan_beacon_format_announce(&b->room, buf, sizeof buf);
    if (n < 0) return -1;
    if (sendto(b->fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&b->target), sizeof b->target) != n) return -1;
    // Set only after a successful send, so a failed one is tried again on the next tick instead of
    // a second later.
    b->next = now + 1000;
    return 0;
}

int mnet_lan_beacon_listen_open(MNetLanBeacon** out, uint16_t port, const char* bind) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new (std::nothrow) MNetLanBeacon();
    if (!b) return -1;
    // Address reuse lets several listeners on one machine share the beacon port.
    b->fd = open_udp(true, true);
    b->port = port ? port : kMNetLanBeaconPort;
    if (b->fd < 0 || !bind_to(b->fd, bind, b->port)) {
        mnet_lan_beacon_close(b);
        return -1;
    }
    *out = b;
    return 0;
}

int mnet_lan_beacon_listen_inject(MNetLanBeacon* b, const void* data, size_t len) {
    if (!b || b->publisher || !data) return 0;
    char text[512];
    const size_t n = len < 511 ? len : 511;
    std::memcpy(text, data, n);
    text[n] = 0;
    char* l[8] = {};
    const int lines = split_lines(text, l, 8);
    // Only the first four lines are required: the tag, the verb, the room id and a private
    // endpoint. Missing later lines leave their fields empty or zero, so shorter announcements are
    // still accepted.
    if (lines < 4 || std::strcmp(l[0], "MNETBC1") != 0 || std::strcmp(l[1], "ANNOUNCE") != 0 || !l[2][0] ||
        !mnet_lan_endpoint_valid(l[3]))
        return 0;
    MNetLanRoom r{};
    put(r.room_id, sizeof r.room_id, l[2]);
    put(r.endpoint, sizeof r.endpoint, l[3]);
    put(r.name, sizeof r.name, lines > 4 ? l[4] : "");
    put(r.extra1, sizeof r.extra1, lines > 5 ? l[5] : "");
    put(r.extra2, sizeof r.extra2, lines > 6 ? l[6] : "");
    int pw, players, max, started;
    if (lines > 7 && std::sscanf(l[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
        r.pw = pw ? 1 : 0;
        r.players = players;
        r.max = max;
        r.started = started ? 1 : 0;
    }
    // A known room id is refreshed in place, which keeps ids unique in the table. A new id takes
    // the next unused slot, and once all 32 are used it replaces the room heard longest ago.
    int slot = -1;
    for (int i = 0; i < b->filled && slot < 0; ++i)
        if (std::strcmp(b->heard[i].room.room_id, r.room_id) == 0) slot = i;
    if (slot < 0 && b->filled < kRooms) slot = b->filled++;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < kRooms; ++i)
            if (b->heard[i].at < b->heard[slot].at) slot = i;
    }
    b->heard[slot].room = r;
    b->heard[slot].at = mnet_svc_now_ms();
    return 1;
}

int mnet_lan_beacon_listen_pump(MNetLanBeacon* b) {
    if (!b || b->publisher || b->fd < 0) return 0;
    int taken = 0;
    char buf[511];
    for (;;) {
        const ssize_t n = recv(b->fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        taken += mnet_lan_beacon_listen_inject(b, buf, size_t(n));
    }
    return taken;
}

namespace {
bool fresh(const MNetLanBeacon* b, int i, uint64_t now) {
    return b->heard[i].room.room_id[0] && now - b->heard[i].at <= kFreshMs;
}
}  // namespace

int mnet_lan_beacon_lookup(MNetLanBeacon* b, const char* room_id, char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (!b || !room_id || !out || !size) return 0;
    const uint64_t now = mnet_svc_now_ms();
    for (int i = 0; i < b->filled; ++i) {
        if (std::strcmp(b->heard[i].room.room_id, room_id) != 0) continue;
        // Ids are unique in the table, so a stale match settles the answer and no later slot needs
        // checking.
        if (!fresh(b, i, now)) return 0;
        std::snprintf(out, size, "%s", b->heard[i].room.endpoint);
        return out[0] != 0;
    }
    return 0;
}

int mnet_lan_beacon_count(MNetLanBeacon* b) {
    if (!b) return 0;
    const uint64_t now = mnet_svc_now_ms();
    int n = 0;
    for (int i = 0; i < b->filled; ++i) n += fresh(b, i, now);
    return n;
}

// The index n counts fresh rooms only, not slots. Rooms can expire between a count and this call,
// so a caller looping over the count must accept a 0 here.
int mnet_lan_beacon_get(MNetLanBeacon* b, int n, MNetLanRoom* out) {
    if (!b || !out || n < 0) return 0;
    const uint64_t now = mnet_svc_now_ms();
    for (int i = 0; i < b->filled; ++i) {
        if (!fresh(b, i, now)) continue;
        if (n-- == 0) {
            *out = b->heard[i].room;
            return 1;
        }
    }
    return 0;
}

void mnet_lan_beacon_close(MNetLanBeacon* b) {
    if (!b) return;
    if (b->fd >= 0) close(b->fd);
    delete b;
}

// ---- round-trip probe ------------------------------------------------------

struct MNetRttProbe {
    int fd = -1;
    sockaddr_in peer{};
    int peer_known = 0;
};

int mnet_rtt_probe_open(MNetRttProbe** out, const char* bind) {
    if (!out) return -1;
    *out = nullptr;
    auto* p = new (std::nothrow) MNetRttProbe();
    if (!p) return -1;
    // A probe on any port keeps it to itself (see open_udp).
    p->fd = open_udp(false, bind && *bind);
    bool ok = p->fd >= 0;
    if (ok && bind && *bind) {
        const char* colon = std::strrchr(bind, ':');
        char host[64] = "";
        long port = 0;
        // An empty host, as in ":7777", passes and binds to every local address through bind_to.
        // Without a colon the port stays 0 and the open fails.
        if (colon && size_t(colon - bind) < sizeof host) {
            std::memcpy(host, bind, size_t(colon - bind));
            host[colon - bind] = 0;
            port = std::strtol(colon + 1, nullptr, 10);
        }
        ok = port > 0 && port < 65536 && bind_to(p->fd, host, uint16_t(port));
    } else if (ok) {
        ok = bind_to(p->fd, nullptr, 0);
    }
    if (!ok) {
        mnet_rtt_probe_close(p);
        return -1;
    }
    *out = p;
    return 0;
}

void mnet_rtt_probe_close(MNetRttProbe* p) {
    if (!p) return;
    if (p->fd >= 0) close(p->fd);
    delete p;
}

int mnet_rtt_probe_set_peer(MNetRttProbe* p, const char* peer) {
    if (!p) return -1;
    // Forgetting the old peer first means a failed lookup leaves none, and pings are refused. An
    // empty peer is a valid request: the probe then adopts the sender of the first PING it pumps.
    p->peer_known = 0;
    if (!peer || !*peer) return 0;
    if (!resolve(peer, &p->peer)) return -1;
    p->peer_known = 1;
    return 0;
}

int mnet_rtt_probe_peer_known(const MNetRttProbe* p) { return p && p->peer_known; }

int mnet_rtt_probe_port(const MNetRttProbe* p) {
    if (!p || p->fd < 0) return 0;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(p->fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
}

int mnet_rtt_probe_ping_ts(MNetRttProbe* p, uint64_t* out_sent) {
    if (!p || p->fd < 0 || !p->peer_known) return -1;
    const uint64_t now = mnet_svc_now_ms();
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "MNETDJ1\nPING\n%llu\n", static_cast<unsigned long long>(now));
    if (sendto(p->fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&p->peer), sizeof p->peer) != n) return -1;
    if (out_sent) *out_sent = now;
    return 0;
}

int mnet_rtt_probe_ping(MNetRttProbe* p) { return mnet_rtt_probe_ping_ts(p, nullptr); }

int mnet_rtt_probe_pump_ex(MNetRttProbe* p, uint32_t* out_rtt, uint64_t* out_echo) {
    return mnet_rtt_probe_pump_from(p, out_rtt, out_echo, nullptr, 0);
}

int mnet_rtt_probe_pump_from(MNetRttProbe* p, uint32_t* out_rtt, uint64_t* out_echo, char* from_text,
                             size_t from_size) {
    if (!p || p->fd < 0) return -1;
    for (;;) {
        char buf[257];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(p->fd, buf, 256, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        buf[n] = 0;
        char* l[3] = {};
        const int lines = split_lines(buf, l, 3);
        if (lines < 2 || std::strcmp(l[0], "MNETDJ1") != 0) continue;
        if (std::strcmp(l[1], "PING") == 0) {
            char pong[300];
            const int k = std::snprintf(pong, sizeof pong, "MNETDJ1\nPONG\n%s\n", lines > 2 ? l[2] : "0");
            // The limit keeps the reply within the 256 bytes a probe reads from one datagram; an
            // overlong echo gets no reply.
            if (k < 255) sendto(p->fd, pong, size_t(k), 0, reinterpret_cast<sockaddr*>(&from), fl);
            if (!p->peer_known) {
                p->peer = from;
                p->peer_known = 1;
            }
            continue;
        }
        if (std::strcmp(l[1], "PONG") != 0 || lines < 3 || !l[2][0]) continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long long ts = std::strtoull(l[2], &end, 10);
        // strtoull accepts a minus sign and wraps the value, and reports overflow only through
        // errno. That is why errno is cleared beforehand and the sign is checked separately.
        if (*end || errno || l[2][0] == '-') continue;
        if (out_echo) *out_echo = ts;
        if (from_text && from_size) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            std::snprintf(from_text, from_size, "%s:%u", ip, unsigned(ntohs(from.sin_port)));
        }
        const uint64_t now = mnet_svc_now_ms();
        // An echo later than the current clock is skipped, because the unsigned subtraction would
        // wrap to a huge time. An echo of 1000 read at 1042 gives 42, and results are capped at
        // 60000.
        if (out_rtt && ts <= now) {
            const uint64_t rtt = now - ts;
            *out_rtt = uint32_t(rtt > 60000 ? 60000 : rtt);
            return 1;
        }
    }
}

int mnet_rtt_probe_pump(MNetRttProbe* p, uint32_t* out_rtt) { return mnet_rtt_probe_pump_ex(p, out_rtt, nullptr); }

int mnet_rtt_probe_once(const char* peer, int timeout_ms, uint32_t* out_rtt) {
    MNetRttProbe* p = nullptr;
    if (mnet_rtt_probe_open(&p, nullptr) != 0) return 0;
    int got = 0;
    if (mnet_rtt_probe_set_peer(p, peer) == 0 && p->peer_known && mnet_rtt_probe_ping(p) == 0) {
        if (timeout_ms < 1) timeout_ms = 1;
        timespec t0{};
        // The deadline uses the system clock directly, not mnet_svc_now_ms, so it still expires
        // when that clock has been replaced by one that stands still.
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            uint32_t rtt = 0;
            if (mnet_rtt_probe_pump(p, &rtt) == 1) {
                if (out_rtt) *out_rtt = rtt;
                got = 1;
                break;
            }
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            // The nanosecond difference may be negative: from 1.9 s to 2.1 s this is 1000 - 800 =
            // 200 ms.
            const long long el = (t.tv_sec - t0.tv_sec) * 1000LL + (t.tv_nsec - t0.tv_nsec) / 1000000LL;
            if (el >= timeout_ms) break;
            pollfd pf{p->fd, POLLIN, 0};
            // Waits at most 5 ms at a time, so the deadline is checked again soon even when
            // nothing arrives.
            poll(&pf, 1, 5);
        }
    }
    mnet_rtt_probe_close(p);
    return got;
}
