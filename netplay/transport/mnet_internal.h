// The transport's own rules, shared by its files:
// - Everything runs on the owner's thread; nothing here locks.
// - The receive path (transport, simulator, session pump) allocates nothing
//   once the simulator exists: datagrams go through 1,200-byte stack buffers
//   and the session's fixed tables.
// - Every timer reads the session's clock (mnet_now), which is the one
//   clock of the stack (mnet_os_monotonic_ms) unless the owner gave its own.
// - A UDP hub pins a seat to the address of its first HELLO or READY; a
//   datagram naming that wire slot from elsewhere is neither learnt nor
//   relayed.
#pragma once

#include <cstdint>

#include "psx_mnet.h"

// Raw receive without the simulator: `from` gets the source when there is one.
int transport_recv_raw(MNetTransport* t, void* buf, int capacity, MNetAddr* from, int* has_from);
int lan_bind_socket(MNetTransport* t, const char* bind);
// One datagram to up to 8 addresses in one system call (sendmmsg); each
// address fares as with its own sendto. The byte count of the last that was
// sent, or -1 when none was.
int mnet_os_sendto_each(MNetSocket sock, const void* data, int len, const MNetAddr* const* addrs, int n);
// A socket that talks to one peer is connected to it: the kernel then keeps
// the route and filters other senders itself. A send on it retries once past
// a port-unreachable report left by an earlier datagram.
int mnet_os_connect(MNetSocket sock, const MNetAddr* addr);
// The local port a bound socket holds, or 0.
uint16_t mnet_os_local_port(MNetSocket sock);
int mnet_os_send(MNetSocket sock, const void* data, int len);
// Datagrams to several addresses in as few system calls as the kernel takes
// (sendmmsg): a run is `count` datagrams to `to`, `order[at...]` indexing
// `data` and `lens`. While *gso holds, a run of two or more goes as one UDP
// GSO send (UDP_SEGMENT: the kernel cuts it into the same datagrams), so
// every datagram of a run but its last must be the first one's length; a
// path that cannot segment clears *gso and gets them one by one. A datagram
// the kernel refuses costs only itself. The count of datagrams sent.
struct MNetSendRun {
    const MNetAddr* to;
    int at, count;
};
int mnet_os_send_runs(MNetSocket sock, const uint8_t* const* data, const int32_t* lens, const uint16_t* order,
                      const MNetSendRun* runs, int nruns, int* gso);
// A UDP hub's relays wait while its read-ahead holds them (they point into
// it); this sends what waits. A session calls it at its drain's end.
void mnet_transport_flush_relays(MNetTransport* t);

// The simulator's settings as read, for tests and the engaged line.
struct MNetNetsimSettings {
    uint32_t latency_ms, jitter_ms, loss_pct, seed;
    uint64_t held, dropped, overflow;
    uint32_t queue, peak;
};
void mnet_netsim_settings(const MNetNetsim* sim, MNetNetsimSettings* out);
constexpr int kMNetNetsimSlots = 8514;
