// One transport a session: a UDP socket to one peer (learnt from the first
// accepted sender when none was named), or a UDP hub that relays between its
// seats. The ICE kinds wait for the ICE agent; nothing here enters them until
// a caller installs the operations.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_internal.h"

namespace {

constexpr int kRecvBuffer = 262144;

// Compares IPv4 endpoints only. The bytes are copied into real sockaddr_in objects first, so the
// alignment of MNetAddr does not matter, and comparing the three fields keeps padding bytes from
// telling equal endpoints apart. Both sides stay in network order, which is enough for equality.
bool same_addr(const MNetAddr& a, const MNetAddr& b) {
    sockaddr_in x, y;
    std::memcpy(&x, a.bytes, sizeof x);
    std::memcpy(&y, b.bytes, sizeof y);
    return x.sin_family == y.sin_family && x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
}

// Says once for each source (the first sixteen) that it is not answered.
void say_refused(MNetTransport* t, const MNetAddr& src, const char* why) {
    for (int i = 0; i < t->refused_n; ++i)
        if (same_addr(t->refused_addr[i], src)) return;
    // The list is emptied only by init and shutdown, so a source is named once a session, whatever
    // reasons later calls give.
    if (t->refused_n == int(sizeof t->refused_addr / sizeof t->refused_addr[0])) return;
    t->refused_addr[t->refused_n++] = src;
    sockaddr_in a;
    std::memcpy(&a, src.bytes, sizeof a);
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    std::fprintf(stderr, "morvek-net: not answering %s:%u (%s)\n", host, unsigned(ntohs(a.sin_port)), why);
    std::fflush(stderr);
}

// Reads little-endian whatever the host's byte order or p's alignment: bytes 78 56 34 12 give
// 0x12345678. Each byte is widened before its shift, so the top one never lands in a signed int's
// sign bit.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Linux caps the buffer at net.core.rmem_max and reports twice what it
// keeps; say once when it kept less than asked.
void check_recvbuf(MNetSocket sock) {
    static bool said = false;
    int got = 0;
    socklen_t gl = sizeof got;
    if (getsockopt(int(sock), SOL_SOCKET, SO_RCVBUF, &got, &gl) != 0) return;
    // Halving undoes the doubling before the comparison: a cap of 212992 is reported as 425984,
    // halves to 212992 and is below 262144, so the warning prints. The flag is static, so it
    // prints once a process, not once a transport.
    if (got / 2 < kRecvBuffer && !said) {
        said = true;
        std::fprintf(stderr,
                     "mnet: the kernel gave a %d-byte receive buffer for the %d asked (net.core.rmem_max caps it); "
                     "bursts of state chunks may be lost between pumps\n",
                     got / 2, kRecvBuffer);
        std::fflush(stderr);
    }
}

// The UDP hub's gate: the owner's magic and id and a sound trailer.
bool hub_accepts(const MNetTransport* t, const uint8_t* d, int n) {
    // Keeps each later header read, up to the slot byte at offset 10, inside the datagram, and n -
    // 4 positive for the checksum.
    if (n < 18) return false;
    if (rd32(d) != t->hub_magic || rd32(d + 6) != t->hub_session) return false;
    return rd32(d + n - 4) == mnet_proto_checksum(d, size_t(n - 4));
}

}  // namespace

// The relays of a read-ahead batch go out together, in one system call: to
// each seat, in the order they came, what every other seat sent; the runs of
// equal length to one seat as one segmented send. In an eight-seat star that
// is most of what the hub sends, and the kernel's work is per send.
void mnet_transport_flush_relays(MNetTransport* t) {
    // Queued relays are only indices into rx, so this has to run before the next read overwrites
    // rx.area, before the area is freed, and before the hub sends something of its own that must
    // not overtake them.
    if (!t || !t->rx.relay_n) return;
    auto& rx = t->rx;
    const uint8_t* data[kMNetRelayBatch];
    // relay[q] is a datagram's index in the batch; at[] turns that into its offset in the area,
    // and read[] into the read it came with, whose sender is in from[].
    for (int q = 0; q < rx.relay_n; ++q) data[q] = rx.area + rx.at[rx.relay[q]];
    // Sized for the worst case: seven seats each get the whole relay list, and no two datagrams
    // share a run.
    uint16_t order[7 * kMNetRelayBatch];
    MNetSendRun runs[7 * kMNetRelayBatch];
    int nruns = 0, at = 0;
    for (int s = 1; s < 8; ++s) {
        if (!t->seat_known[s]) continue;
        bool open = false;
        int32_t seg = 0;
        for (int q = 0; q < rx.relay_n; ++q) {
            if (same_addr(t->seat_addr[s], rx.from[rx.read[rx.relay[q]]])) continue;
            const int32_t n = rx.relay_len[q];
            // Lengths 100, 100, 60, 100 to one seat make two runs: the first takes 100, 100 and
            // the closing 60, and the last 100 starts another. A longer datagram than the run's
            // first cannot join, since only the last segment may differ in size, and then only by
            // being shorter.
            if (open && n <= seg) {
                ++runs[nruns - 1].count;
                open = n == seg;  // a shorter one ends the run
            } else {
                runs[nruns++] = {&t->seat_addr[s], at, 1};
                seg = n;
                open = true;
            }
            order[at++] = uint16_t(q);
        }
    }
    // Emptied before the send, so relays the kernel does not take are dropped rather than tried
    // again.
    rx.relay_n = 0;
    // Passed in and read back: once the send clears it, segmented sends stay off for this
    // transport until shutdown.
    int gso = !t->gso_off;
    if (nruns) mnet_os_send_runs(t->socket, data, rx.relay_len, order, runs, nruns, &gso);
    t->gso_off = !gso;
}

// Needed once before any start call, because those begin with shutdown, which acts on kind and
// frees rx.area. On a running transport it would forget the socket and the area without releasing
// them.
void mnet_transport_init(MNetTransport* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->socket = kMNetInvalidSocket;
}

void mnet_transport_shutdown(MNetTransport* t) {
    if (!t) return;
    // The order matters: relays still queued point into rx.area and need the open socket, so they
    // go out before the socket is closed and the area freed.
    if (t->kind == 1) {
        mnet_transport_flush_relays(t);
        mnet_os_socket_destroy(&t->socket);
    }
    std::free(t->rx.area);
    t->rx.area = nullptr;
    t->rx.stride = 0;
    t->rx.coalesced_reads = t->rx.coalesced_datagrams = 0;
    t->socket = kMNetInvalidSocket;
    t->kind = 0;
    t->peer_known = t->pending = t->learn_peer = t->hub = t->connected = 0;
    std::memset(t->seat_known, 0, sizeof t->seat_known);
    std::memset(t->seat_addr, 0, sizeof t->seat_addr);
    t->send = nullptr;
    t->receive = nullptr;
    // ICE agents are only forgotten here, not destroyed; they stay the caller's to release.
    t->agent = nullptr;
    std::memset(t->seat_agents, 0, sizeof t->seat_agents);
    t->next_seat = 0;
    t->rx.count = t->rx.next = t->rx.came_short = t->rx.draining = t->rx.relay_n = t->rx.peer_only = 0;
    t->gso_off = 0;
    t->offer_n = t->refused_n = 0;
    if (t->sim) mnet_netsim_destroy(t->sim);
    t->sim = nullptr;
    t->sim_tried = 0;
}

int lan_bind_socket(MNetTransport* t, const char* bind) {
    if (!t) return -1;
    const uint32_t magic = t->hub_magic, session = t->hub_session;
    // Any earlier session ends here, before the new address is even parsed, so a failed start
    // leaves the transport stopped rather than on its old socket.
    mnet_transport_shutdown(t);
    t->hub_magic = magic;
    t->hub_session = session;
    mnet_os_startup();
    char host[256];
    uint16_t port = 0;
    MNetAddr addr;
    if (mnet_os_parse_hostport(bind ? bind : "", host, sizeof host, &port) != 0) return -1;
    if (mnet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
    MNetSocket sock = mnet_os_socket_create_dgram();
    if (!mnet_os_socket_valid(sock)) return -1;
    // Only a named port is shared: two reusing sockets that ask for any port
    // may be given the same one, and one then takes the other's datagrams.
    if (port) mnet_os_setsockopt_reuseaddr(sock, 1);
    mnet_os_setsockopt_recvbuf(sock, kRecvBuffer);
    check_recvbuf(sock);
    // Coalesced reads where the kernel offers them: a hub's segmented relays
    // then reach a seat as one buffer, not one per datagram.
    const int stride = mnet_os_setsockopt_udp_gro(sock, 1) == 0 ? kMNetCoalescedMax : kMNetMaxDatagram;
    auto* area = static_cast<uint8_t*>(std::malloc(size_t(kMNetRecvBatch) * size_t(stride)));
    // Nothing is stored in t until each step has succeeded, so the failure path has only these two
    // locals to release.
    if (!area || mnet_os_bind(sock, &addr) != 0 || mnet_os_set_nonblocking(sock) != 0) {
        std::free(area);
        mnet_os_socket_destroy(&sock);
        return -1;
    }
    t->rx.area = area;
    t->rx.stride = stride;
    t->socket = sock;
    t->kind = 1;
    return 0;
}

int mnet_transport_start_lan(MNetTransport* t, const char* bind, const char* peer) {
    if (lan_bind_socket(t, bind) != 0) return -1;
    // With no peer named, the session starts in learning mode: sends return -1 until
    // mnet_transport_accept_pending_peer fixes the peer.
    if (!peer || !*peer) {
        t->learn_peer = 1;
        t->peer_known = 0;
        return 0;
    }
    char host[256];
    uint16_t port = 0;
    // Port 0 is fine for the local bind, where it means any port, but a peer needs a real one. On
    // failure only the socket is closed; the receive area stays with rx until the next shutdown or
    // start frees it.
    if (mnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0 ||
        mnet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
        mnet_os_socket_destroy(&t->socket);
        t->kind = 0;
        return -1;
    }
    t->peer_known = 1;
    // A failed connect is not an error: connected stays 0, sends name the address each time, and
    // the receive path filters by sender.
    t->connected = mnet_os_connect(t->socket, &t->peer) == 0;
    return 0;
}

int mnet_transport_start_lan_hub(MNetTransport* t, const char* bind) {
    if (lan_bind_socket(t, bind) != 0) return -1;
    t->hub = 1;
    t->learn_peer = 0;
    t->peer_known = 0;
    return 0;
}

int mnet_transport_start_ice_hub(MNetTransport* t, MNetIceSendFn send, MNetIceRecvFn receive, void* const seats[8]) {
    if (!t) return -1;
    mnet_transport_shutdown(t);
    if (!send || !receive || !seats) return -1;
    int n = 0;
    // Seats run from 1 to 7, so seats[0] is never read. At least one agent is required.
    for (int s = 1; s < 8; ++s) {
        t->seat_agents[s] = seats[s];
        if (seats[s]) ++n;
    }
    if (!n) {
        std::memset(t->seat_agents, 0, sizeof t->seat_agents);
        return -1;
    }
    t->send = send;
    t->receive = receive;
    t->kind = 3;
    t->hub = 1;
    return 0;
}

// Returns -1 for bad arguments or a transport that cannot send. A hub returns 0 when no seat took
// the data, which is also the case before any seat is known.
int mnet_transport_send(MNetTransport* t, const void* data, int len) {
    if (!t || !data || len <= 0) return -1;
    switch (t->kind) {
        case 1:
            if (!t->hub) {
                if (t->connected) return mnet_os_send(t->socket, data, len);
                return t->peer_known ? mnet_os_sendto(t->socket, data, len, &t->peer) : -1;
            }
            {
                mnet_transport_flush_relays(t);  // what came before goes first
                const MNetAddr* to[8];
                int k = 0;
                for (int s = 1; s < 8; ++s)
                    if (t->seat_known[s]) to[k++] = &t->seat_addr[s];
                const int last = k ? mnet_os_sendto_each(t->socket, data, len, to, k) : 0;
                return last > 0 ? last : 0;
            }
        case 2: return t->send && t->agent ? t->send(t->agent, data, len) : -1;
        case 3: {
            if (!t->send) return -1;
            int last = 0;
            for (int s = 1; s < 8; ++s) {
                if (!t->seat_agents[s]) continue;
                const int r = t->send(t->seat_agents[s], data, len);
                // One seat's failure neither stops the others nor shows in the result; the last
                // success is what the caller sees.
                if (r >= 0) last = r;
            }
            return last;
        }
        default: return -1;
    }
}

// Hands out one datagram a call: its length, 0 when there is nothing to give, or -1 on failure.
// For the UDP kinds a whole batch is read at once and later calls are served from rx until next
// reaches count, so most of the state between calls lives there.
int transport_recv_raw(MNetTransport* t, void* buf, int capacity, MNetAddr* from, int* has_from) {
    if (has_from) *has_from = 0;
    if (!t || !buf || capacity <= 0) return -1;
    auto* d = static_cast<uint8_t*>(buf);
    if (t->kind == 1) {
        for (;;) {
            auto& rx = t->rx;
            if (rx.next == rx.count) {
                mnet_transport_flush_relays(t);  // they point into the batch
                rx.next = rx.count = 0;
                // A short batch means the queue was emptied, so during a drain this ends it
                // without another system call. The flag is cleared, so the next call reads again.
                if (rx.came_short && rx.draining) {
                    rx.came_short = 0;
                    return 0;
                }
                int wb = 0;
                // Once a connected socket's queue has been seen empty, what follows can only be
                // from the peer, so the sender addresses need not be fetched and t->peer is filled
                // in below.
                const bool peer_only = rx.peer_only && t->connected && !t->hub;
                int32_t lens[kMNetRecvBatch], segs[kMNetRecvBatch];
                const int k = mnet_os_recvfrom_many(t->socket, rx.area, rx.stride, lens, peer_only ? nullptr : rx.from,
                                                    segs, kMNetRecvBatch, &wb);
                // An empty queue on a connected socket holds nothing from before.
                if ((k >= 0 ? k < kMNetRecvBatch : wb) && t->connected) rx.peer_only = 1;
                // An empty queue is reported as 0, a real socket error as -1.
                if (k < 0) return wb ? 0 : -1;
                rx.came_short = k < kMNetRecvBatch;
                int c = 0;
                for (int i = 0; i < k; ++i) {
                    if (peer_only) rx.from[i] = t->peer;
                    const uint32_t base = uint32_t(i) * uint32_t(rx.stride);
                    // A coalesced read is its datagrams end to end, each of
                    // the segment size but the last.
                    const int32_t seg = segs[i] > 0 && segs[i] < lens[i] ? segs[i] : lens[i];
                    if (seg < lens[i]) {
                        ++rx.coalesced_reads;
                        rx.coalesced_datagrams += uint32_t((lens[i] + seg - 1) / seg);
                    }
                    // Splits a read back into datagrams: 2500 bytes with a segment size of 1000
                    // gives offsets 0, 1000 and 2000 and lengths 1000, 1000 and 500. Only indices
                    // are recorded; the bytes stay where they were read.
                    for (int32_t off = 0; off < lens[i] && c < kMNetRecvDatagrams; off += seg) {
                        rx.at[c] = base + uint32_t(off);
                        rx.len[c] = lens[i] - off < seg ? lens[i] - off : seg;
                        rx.read[c++] = uint8_t(i);
                    }
                    if (!lens[i] && c < kMNetRecvDatagrams) {  // an empty datagram is one too
                        rx.at[c] = base;
                        rx.len[c] = 0;
                        rx.read[c++] = uint8_t(i);
                    }
                }
                rx.count = c;
                if (!c) return 0;
            }
            const int at = rx.next++;
            const MNetAddr src = rx.from[rx.read[at]];
            const int n = rx.len[at] < capacity ? rx.len[at] : capacity;
            std::memcpy(buf, rx.area + rx.at[at], size_t(n));
            if (!t->hub) {
                // What came before the socket was connected is still queued.
                if (t->peer_known && !same_addr(src, t->peer)) {
                    say_refused(t, src, "not this match's peer");
                    continue;
                }
                if (from) *from = src;
                if (has_from) *has_from = 1;
                return n;
            }
            // Judged on the copy in buf, so a datagram cut to a smaller capacity has lost its
            // trailer and will not normally pass.
            if (!hub_accepts(t, d, n)) continue;
            const uint16_t kind = uint16_t(d[4] | d[5] << 8);
            const uint8_t slot = d[10];
            if (kind != MNET_START && kind != MNET_DELAY_SYNC && slot < 8) {
                if (t->seat_known[slot]) {
                    if (!same_addr(t->seat_addr[slot], src)) continue;  // a pinned seat from elsewhere
                } else if (kind == MNET_HELLO || kind == MNET_READY) {
                    // The first HELLO or READY for a free slot ties it to that source until
                    // shutdown, and from then on relays and hub sends go there.
                    t->seat_addr[slot] = src;
                    t->seat_known[slot] = 1;
                }
            }
            if (rx.relay_n == kMNetRelayBatch) mnet_transport_flush_relays(t);
            rx.relay[rx.relay_n] = at;
            rx.relay_len[rx.relay_n++] = n;
            // Outside a drain the relay goes out at once. Within one it waits until the batch is
            // used up, the relay list fills or the hub sends.
            if (!rx.draining) mnet_transport_flush_relays(t);
            if (from) *from = src;
            if (has_from) *has_from = 1;
            return n;
        }
    }
    if (t->kind == 2) {
        if (!t->receive || !t->agent) return -1;
        int n = 0;
        return t->receive(t->agent, buf, capacity, &n) == 0 ? n : 0;
    }
    if (t->kind == 3) {
        if (!t->receive) return -1;
        for (int i = 0; i < 7; ++i) {
            // Starts after the seat served last, so a busy one cannot starve the rest: after seat
            // 3, next_seat is 3 and the search runs 4, 5, 6, 7, 1, 2, 3.
            const int s = 1 + (t->next_seat + i) % 7;
            void* agent = t->seat_agents[s];
            if (!agent) continue;
            int n = 0;
            while (t->receive(agent, buf, capacity, &n) == 0) {
                // Too short to pass on: it is discarded and the same agent is read again.
                if (n < 14) continue;
                for (int o = 1; o < 8; ++o)
                    if (o != s && t->seat_agents[o] && t->send) t->send(t->seat_agents[o], buf, n);
                t->next_seat = s % 7;
                return n;
            }
        }
        return 0;
    }
    return -1;
}

namespace {

// Keeps only the latest sender, and only while a peer is still being learnt; a new source replaces
// the one before it.
void note_pending(MNetTransport* t, const MNetAddr& src) {
    if (t->learn_peer && !t->peer_known && !t->hub) {
        t->pending_peer = src;
        t->pending = 1;
    }
}

}  // namespace

int mnet_transport_recv(MNetTransport* t, void* buf, int capacity) {
    if (!t || !buf || capacity <= 0) return -1;
    if (t->kind == 3) return transport_recv_raw(t, buf, capacity, nullptr, nullptr);
    // Creation is tried once a session, on the first receive; if it yields nothing, later calls
    // take the direct path.
    if (!t->sim_tried) {
        t->sim_tried = 1;
        t->sim = mnet_netsim_create();
    }
    MNetAddr src;
    int has = 0;
    if (!t->sim) {
        const int n = transport_recv_raw(t, buf, capacity, &src, &has);
        if (n > 0 && has) note_pending(t, src);
        return n;
    }
    mnet_netsim_heartbeat(t->sim);
    uint8_t tmp[kMNetMaxDatagram];
    for (;;) {
        const int n = transport_recv_raw(t, tmp, sizeof tmp, &src, &has);
        // With the socket empty, whatever the simulator now has due is delivered, under the
        // address it was held with, so peer learning works the same with or without a simulator.
        if (n <= 0) {
            MNetAddr held;
            const int d = mnet_netsim_due(t->sim, buf, capacity, &held);
            if (d > 0) {
                note_pending(t, held);
                return d;
            }
            return n < 0 ? -1 : 0;
        }
        // A held datagram is not delivered now; the loop reads on until one passes straight
        // through or the socket is empty.
        if (mnet_netsim_hold(t->sim, tmp, n, has ? &src : nullptr)) continue;
        if (n > capacity) {
            MNetAddr held;
            const int d = mnet_netsim_due(t->sim, buf, capacity, &held);
            if (d > 0) note_pending(t, held);
            return d;
        }
        std::memcpy(buf, tmp, size_t(n));
        if (has) note_pending(t, src);
        return n;
    }
}

// Counts offers by source and accepts the one that reaches two, returning 1. The counts are not
// reset by other sources: A, B, A accepts A on the third call and reports B as refused. candidate
// gets the source's place in the list, or -1 when there is none.
int mnet_transport_offer_pending_peer(MNetTransport* t, int* candidate) {
    if (candidate) *candidate = -1;
    if (!t || !t->learn_peer || t->hub || t->peer_known || !t->pending) return 0;
    int i = 0;
    while (i < t->offer_n && !same_addr(t->offer_addr[i], t->pending_peer)) ++i;
    if (candidate && i < int(sizeof t->offer_count)) *candidate = i;
    if (i == t->offer_n) {
        if (t->offer_n == int(sizeof t->offer_count)) return 0;  // too many strangers: the list stays
        t->offer_addr[i] = t->pending_peer;
        t->offer_count[i] = 0;
        ++t->offer_n;
    }
    if (++t->offer_count[i] < 2) return 0;
    for (int k = 0; k < t->offer_n; ++k)
        if (k != i) say_refused(t, t->offer_addr[k], "another source became this match's peer");
    mnet_transport_accept_pending_peer(t);
    return 1;
}

void mnet_transport_refuse_pending(MNetTransport* t, const char* why) {
    if (t && t->pending) say_refused(t, t->pending_peer, why ? why : "refused");
}

// Fixes the learnt peer for the rest of the session; once peer_known is set, further calls do
// nothing. Datagrams other sources had already queued are still turned away by the receive path.
void mnet_transport_accept_pending_peer(MNetTransport* t) {
    if (!t || !t->learn_peer || t->hub || t->peer_known || !t->pending) return;
    t->peer = t->pending_peer;
    t->peer_known = 1;
    t->connected = mnet_os_connect(t->socket, &t->peer) == 0;
}
