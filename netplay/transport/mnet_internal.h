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

// The simulator's settings as read, for tests and the engaged line.
struct MNetNetsimSettings {
    uint32_t latency_ms, jitter_ms, loss_pct, seed;
    uint64_t held, dropped, overflow;
    uint32_t queue, peak;
};
void mnet_netsim_settings(const MNetNetsim* sim, MNetNetsimSettings* out);
constexpr int kMNetNetsimSlots = 8514;
