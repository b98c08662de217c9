// The transport's OS layer over POSIX sockets and clocks. It never prints.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mnet_internal.h"
#include "psx_host_time.h"
#include "psx_mnet.h"

namespace {

// Wraps IPv4 UDP sockets, the clocks, sleeping, random bytes and address parsing for the
// transport. An MNetAddr carries a sockaddr_in as raw bytes in network order:
// mnet_os_resolve_sockaddr and the receive calls fill it, and bind, connect and the send calls
// copy it back out. Failures come back as return values with errno left for the caller, while the
// batch senders step over a refused datagram and go on. The one piece of shared state is the
// monotonic clock's function pointer.
uint64_t host_clock() { return psx_host_mono_ms(); }

// A plain pointer without a lock, read at every mnet_os_monotonic_ms call, the link simulator's
// included.
uint64_t (*g_clock)() = host_clock;

int fd_of(MNetSocket s) { return int(s); }

}  // namespace

int mnet_os_startup() { return 0; }

int mnet_os_socket_valid(MNetSocket sock) { return sock != kMNetInvalidSocket; }

MNetSocket mnet_os_socket_create_dgram() {
    mnet_os_startup();
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started by exec.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kMNetInvalidSocket : MNetSocket(fd);
}

// The handle is made invalid after the close, so a second call does nothing and cannot close an
// unrelated descriptor that got the same number.
void mnet_os_socket_destroy(MNetSocket* sock) {
    if (!sock || !mnet_os_socket_valid(*sock)) return;
    ::close(fd_of(*sock));
    *sock = kMNetInvalidSocket;
}

int mnet_os_setsockopt_reuseaddr(MNetSocket sock, int on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_of(sock), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

int mnet_os_setsockopt_broadcast(MNetSocket sock, int on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_of(sock), SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

int mnet_os_setsockopt_recvbuf(MNetSocket sock, int bytes) {
    // The kernel may cap the size it grants, so success does not prove that the full amount was
    // given.
    return ::setsockopt(fd_of(sock), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int mnet_os_setsockopt_udp_gro(MNetSocket sock, int on) {
#ifdef UDP_GRO
    // With this on, one read may return several datagrams of one sender joined together. The
    // reader then has to split them by the segment size that mnet_os_recvfrom_many reports in
    // `segs`.
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_of(sock), IPPROTO_UDP, UDP_GRO, &v, sizeof v);
#else
    (void)sock;
    (void)on;
    return -1;  // one datagram a read
#endif
}

int mnet_os_bind(MNetSocket sock, const MNetAddr* addr) {
    if (!addr) return -1;
    sockaddr_in sa;
    // Copied out rather than cast, because the byte array need not have a sockaddr_in's alignment.
    std::memcpy(&sa, addr->bytes, sizeof sa);
    return ::bind(fd_of(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// Tells which port the kernel chose after a bind to port 0. The result is in host byte order.
uint16_t mnet_os_local_port(MNetSocket sock) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    if (!mnet_os_socket_valid(sock) || ::getsockname(fd_of(sock), reinterpret_cast<sockaddr*>(&sa), &sl) != 0) return 0;
    return ntohs(sa.sin_port);
}

int mnet_os_set_nonblocking(MNetSocket sock) {
    // The present flags are read first, since F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd_of(sock), F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd_of(sock), F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

// Gives the byte count, where 0 is an empty datagram and no end of stream. On -1, *would_block
// separates an empty queue from a real error.
int mnet_os_recvfrom(MNetSocket sock, void* buf, int size, MNetAddr* from, int* would_block) {
    if (would_block) *would_block = 0;
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    const ssize_t n =
        ::recvfrom(fd_of(sock), buf, size_t(size < 0 ? 0 : size), 0, reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    if (from) {
        // Cleared first, so that the bytes past the address are the same for each datagram of one
        // sender and addresses can be compared bytewise.
        std::memset(from->bytes, 0, sizeof from->bytes);
        std::memcpy(from->bytes, &sa, sl < sizeof from->bytes ? sl : sizeof from->bytes);
    }
    return int(n);
}

// Reads up to n datagrams in one system call, the i-th into bufs + i * stride, so `bufs` must hold
// n * stride bytes. Gives how many arrived; `froms` and `segs` may be null. A datagram longer than
// the stride is cut to it by the kernel.
int mnet_os_recvfrom_many(MNetSocket sock, uint8_t* bufs, int stride, int32_t* lens, MNetAddr* froms, int32_t* segs,
                          int n, int* would_block) {
    if (would_block) *would_block = 0;
    // The stack arrays below hold 64 entries, which is what bounds n.
    if (!bufs || !lens || stride <= 0 || n <= 0 || n > 64) return -1;
    sockaddr_in sa[64];
    iovec iov[64];
    mmsghdr msgs[64];
    alignas(cmsghdr) char ctl[64][CMSG_SPACE(sizeof(int))];
    // recvmmsg writes the real name and control lengths back into the headers, so they are built
    // afresh before each attempt.
    auto arm = [&] {
        std::memset(msgs, 0, sizeof(mmsghdr) * size_t(n));
        for (int i = 0; i < n; ++i) {
            iov[i] = {bufs + size_t(i) * size_t(stride), size_t(stride)};
            if (froms) {
                msgs[i].msg_hdr.msg_name = &sa[i];
                msgs[i].msg_hdr.msg_namelen = sizeof sa[i];
            }
            if (segs) {
                msgs[i].msg_hdr.msg_control = ctl[i];
                msgs[i].msg_hdr.msg_controllen = sizeof ctl[i];
            }
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
    };
    arm();
    int r = ::recvmmsg(fd_of(sock), msgs, unsigned(n), MSG_DONTWAIT, nullptr);
    // A connected socket reports a peer's port-unreachable once, in place of
    // the datagrams: the report is no datagram, so read on past it.
    if (r < 0 && errno == ECONNREFUSED) {
        arm();
        r = ::recvmmsg(fd_of(sock), msgs, unsigned(n), MSG_DONTWAIT, nullptr);
    }
    if (r < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    for (int i = 0; i < r; ++i) {
        lens[i] = int32_t(msgs[i].msg_len);
        if (segs) {
            // 0 stands for a single datagram. Otherwise the buffer is cut every `seg` bytes and
            // the last piece may be shorter: 3,000 bytes with a segment of 1,200 are 1,200, 1,200
            // and 600.
            segs[i] = 0;
#ifdef UDP_GRO
            msghdr& h = msgs[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
                int seg = 0;
                std::memcpy(&seg, CMSG_DATA(c), sizeof seg);
                segs[i] = seg > 0 ? seg : 0;
            }
#endif
        }
        if (!froms) continue;
        std::memset(froms[i].bytes, 0, sizeof froms[i].bytes);
        const socklen_t sl = msgs[i].msg_hdr.msg_namelen;
        std::memcpy(froms[i].bytes, &sa[i], sl < sizeof froms[i].bytes ? sl : sizeof froms[i].bytes);
    }
    return r;
}

int mnet_os_sendto(MNetSocket sock, const void* data, int len, const MNetAddr* addr) {
    if (!addr || len < 0) return -1;
    sockaddr_in sa;
    std::memcpy(&sa, addr->bytes, sizeof sa);
    return int(
        ::sendto(fd_of(sock), data, size_t(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int mnet_os_connect(MNetSocket sock, const MNetAddr* addr) {
    if (!addr) return -1;
    sockaddr_in sa;
    std::memcpy(&sa, addr->bytes, sizeof sa);
    return ::connect(fd_of(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int mnet_os_send(MNetSocket sock, const void* data, int len) {
    if (!data || len < 0) return -1;
    ssize_t r = ::send(fd_of(sock), data, size_t(len), MSG_NOSIGNAL);
    // The refusal is an earlier datagram's (the peer's port was closed then);
    // this one was not sent yet.
    if (r < 0 && errno == ECONNREFUSED) r = ::send(fd_of(sock), data, size_t(len), MSG_NOSIGNAL);
    return int(r);
}

// The addresses are read without a null check, so each of the n entries must point to one. With n
// = 0 nothing is sent and the result is -1.
int mnet_os_sendto_each(MNetSocket sock, const void* data, int len, const MNetAddr* const* addrs, int n) {
    if (!data || len < 0 || n < 0 || n > 8) return -1;
    sockaddr_in sa[8];
    // One iovec serves all the messages, as they carry the same bytes; the kernel only reads
    // through it, hence the const_cast.
    iovec iov{const_cast<void*>(data), size_t(len)};
    mmsghdr msgs[8];
    std::memset(msgs, 0, sizeof msgs);
    for (int i = 0; i < n; ++i) {
        std::memcpy(&sa[i], addrs[i]->bytes, sizeof sa[i]);
        msgs[i].msg_hdr.msg_name = &sa[i];
        msgs[i].msg_hdr.msg_namelen = sizeof sa[i];
        msgs[i].msg_hdr.msg_iov = &iov;
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg stops at the first message that fails: skip that one and go
    // on, so each address fares as it would with a sendto of its own.
    int last = -1;
    // Four addresses of which the second is refused: the first call returns 1, `at` moves to 1 and
    // then past the refused one to 2, and the next call sends the last two.
    for (int at = 0; at < n;) {
        const int r = ::sendmmsg(fd_of(sock), msgs + at, unsigned(n - at), MSG_NOSIGNAL);
        if (r <= 0) {
            ++at;
            continue;
        }
        last = int(msgs[at + r - 1].msg_len);
        at += r;
        if (at < n) ++at;
    }
    return last;
}

// Works in batches: (r, j) is the first datagram not yet settled, and (rr, jj) runs ahead of it
// while messages are laid out. After each sendmmsg the pair moves to where the kernel stopped, so
// a datagram is neither sent twice nor left out unnoticed.
int mnet_os_send_runs(MNetSocket sock, const uint8_t* const* data, const int32_t* lens, const uint16_t* order,
                      const MNetSendRun* runs, int nruns, int* gso) {
    constexpr int kMsgs = 64, kIov = 128;
    // Remembers which datagrams a message carries: `n` of them from position `from` of run `run`.
    // This is needed to count what was sent and to find the place to resume.
    struct Unit {
        int run, from, n;
        bool gso;
    };
    sockaddr_in sa[kMsgs];
    iovec iov[kIov];
    mmsghdr msgs[kMsgs];
    alignas(cmsghdr) char ctl[kMsgs][CMSG_SPACE(sizeof(uint16_t))];
    Unit unit[kMsgs];
    int sent = 0;
    int r = 0, j = 0;  // the next datagram: run r, its j-th
    while (r < nruns) {
        int nm = 0, ni = 0, rr = r, jj = j;
        std::memset(msgs, 0, sizeof msgs);
        while (rr < nruns && nm < kMsgs) {
            const MNetSendRun& run = runs[rr];
            const int left = run.count - jj;
            if (left <= 0) {
                ++rr;
                jj = 0;
                continue;
            }
            const bool g = *gso && left > 1;
            // A segmented send holds at most 64 segments and 64 KiB.
            int n = 1;
            if (g) {
                // Stops at 60,000 bytes, which leaves room for headers under the 64 KiB limit:
                // 1,200-byte datagrams end at 50 to a send, 900-byte ones at 64 segments.
                int bytes = lens[order[run.at + jj]];
                while (n < left && n < 64 && bytes + lens[order[run.at + jj + n]] <= 60000)
                    bytes += lens[order[run.at + jj + n++]];
            }
            // A message needs at most 64 of the 128 entries, so the first of a batch fits and each
            // batch makes progress.
            if (ni + n > kIov) break;
            for (int k = 0; k < n; ++k) {
                const int d = order[run.at + jj + k];
                iov[ni + k] = {const_cast<uint8_t*>(data[d]), size_t(lens[d])};
            }
            std::memcpy(&sa[nm], run.to->bytes, sizeof sa[nm]);
            msghdr& h = msgs[nm].msg_hdr;
            h.msg_name = &sa[nm];
            h.msg_namelen = sizeof sa[nm];
            h.msg_iov = &iov[ni];
            h.msg_iovlen = size_t(n);
            if (g && n > 1) {
                // Every segment is the first one's size but the last.
                h.msg_control = ctl[nm];
                h.msg_controllen = sizeof ctl[nm];
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                // The kernel cuts at this one size, so a shorter datagram in the middle of a run
                // would shift the borders of those after it.
                const uint16_t seg = uint16_t(lens[order[run.at + jj]]);
                std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
            }
            unit[nm++] = {rr, jj, n, g && n > 1};
            ni += n;
            jj += n;
        }
        // Only empty runs were left.
        if (!nm) break;
        const int res = ::sendmmsg(fd_of(sock), msgs, unsigned(nm), MSG_NOSIGNAL);
        if (res > 0) {
            // A segmented message counts for each datagram in it, not as one.
            for (int k = 0; k < res; ++k) sent += unit[k].n;
            if (res == nm) {
                r = rr;
                j = jj;
            } else {
                // The next call starts at the one that failed and says why.
                r = unit[res].run;
                j = unit[res].from;
            }
            continue;
        }
        // sendmmsg reports an error only when its first message failed, so errno belongs to unit
        // 0.
        const Unit& f = unit[0];
        const int e = errno;
        if (f.gso && (e == EIO || e == EINVAL || e == ENOPROTOOPT || e == EOPNOTSUPP)) {
            *gso = 0;  // this path cannot segment: the same datagrams one by one
            // Laid out again from the same datagram; with *gso now 0 this branch cannot be taken
            // twice.
            r = f.run;
            j = f.from;
            continue;
        }
        // Refused as each datagram's own sendto would be: skip them.
        r = f.run;
        // This may equal the run's count; the layout loop then steps to the next run by itself.
        j = f.from + f.n;
    }
    return sent;
}

// Wall time can jump when the system clock is set, so it does not suit timers.
uint64_t mnet_os_wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t mnet_os_monotonic_ms() { return g_clock(); }

// Null brings back the host clock. Deadlines already computed from the old clock are not
// converted.
void mnet_os_set_monotonic_clock(uint64_t (*clock)()) { g_clock = clock ? clock : host_clock; }

void mnet_os_sleep_micros(uint32_t us) {
    if (!us) return;
    // 1,500,000 microseconds become 1 s and 500,000,000 ns; the split keeps tv_nsec under one
    // second, as the call demands.
    timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000};
    // An interrupted relative sleep writes the time left back into ts, so the next round waits
    // only for the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {}
}

void mnet_os_yield() { sched_yield(); }

// 1 for something to read, 0 for a timeout, -1 for an error. A negative timeout polls once, where
// plain poll would wait without end.
int mnet_os_poll_recv(MNetSocket sock, int timeout_ms) {
    if (!mnet_os_socket_valid(sock)) return -1;
    pollfd p{fd_of(sock), short(POLLIN | POLLPRI), 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // A pending socket error counts as readable, so that the caller's next receive fetches and
    // clears it.
    return (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) ? 1 : 0;
}

// Holds only right after the call that failed, before another library call changes errno.
int mnet_os_last_error() { return errno; }

// Fills the whole buffer or fails. getrandom may return fewer bytes than asked or be interrupted
// by a signal, hence the loop.
int mnet_os_random_bytes(void* buf, size_t n) {
    if (n == 0) return 0;
    if (!buf) return -1;
    auto* p = static_cast<uint8_t*>(buf);
    while (n) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += got;
        n -= size_t(got);
    }
    return 0;
}

int mnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t hlen = size_t(colon - text);
    if (host) {
        if (hlen >= host_size) return -1;
        // ":7000" means every local interface. The buffer needs 8 bytes for the seven characters
        // and the terminator.
        if (hlen == 0) {
            if (host_size < 8) return -1;
            std::strcpy(host, "0.0.0.0");
        } else {
            std::memcpy(host, text, hlen);
            host[hlen] = 0;
        }
    }
    const char* p = colon + 1;
    if (!*p) return -1;
    uint32_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + uint32_t(*p - '0');
        // Checked at each digit, so a long string of digits cannot wrap v. 65535 passes and 65536
        // does not; *port is written only when the whole text was good.
        if (v > 65535) return -1;
    }
    *port = uint16_t(v);
    return 0;
}

// A numeric address is converted at once; a name goes through getaddrinfo, which can block on a
// lookup. *addr stays untouched on failure.
int mnet_os_resolve_sockaddr(const char* host, uint16_t port, MNetAddr* addr) {
    if (!addr) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
        mnet_os_startup();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        char service[8];
        std::snprintf(service, sizeof service, "%u", unsigned(port));
        addrinfo* res = nullptr;
        if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return -1;
        bool found = false;
        // Takes the first IPv4 result, copied out before the list is freed.
        for (addrinfo* r = res; r; r = r->ai_next) {
            if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
                std::memcpy(&sa, r->ai_addr, sizeof sa);
                found = true;
                break;
            }
        }
        freeaddrinfo(res);
        if (!found) return -1;
    }
    std::memset(addr->bytes, 0, sizeof addr->bytes);
    std::memcpy(addr->bytes, &sa, sizeof sa);
    return 0;
}
