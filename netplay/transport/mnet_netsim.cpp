// The link simulator: delays, jitters and drops received datagrams when its
// settings ask for it, and says so loudly. Its record is allocated once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mnet_internal.h"
#include "psx_host_options.h"

// Holds received datagrams in one fixed table until their due time and drops some by a
// pseudo-random draw. mnet_netsim_create reads the settings and gives null when there is nothing
// to simulate; after that mnet_netsim_hold takes datagrams in and mnet_netsim_due hands back at
// most one a call, the longest overdue first. The two share the `used`, `due` and `order` arrays
// and must keep `earliest`, `top` and `queue` in step with them, since mnet_netsim_due trusts
// these to skip its scan or cut it short.
struct MNetNetsimSlot {
    uint8_t data[kMNetMaxDatagram];
    uint64_t len;
    MNetAddr from;
};

// The due times and used flags sit apart from the bytes so that the scans
// for a free or a due slot stay in a few pages. `order` numbers the held
// datagrams as they came: of those due at the same millisecond the first
// that came goes first (a freed low slot must not put a later one ahead).
struct MNetNetsim {
    MNetNetsimSlot slots[kMNetNetsimSlots];
    uint64_t due[kMNetNetsimSlots];
    uint64_t order[kMNetNetsimSlots];
    uint8_t used[kMNetNetsimSlots];
    uint64_t next_order;
    uint32_t latency, jitter, loss, x;
    uint64_t next_heartbeat;
    // The earliest due time held (a scan is needed only once it is reached)
    // and one past the highest slot in use.
    uint64_t earliest;
    int top;
    // Running totals since creation; the number held right now is `queue`.
    uint64_t held, overflow, dropped;
    uint32_t queue, peak;
};

namespace {

// A decimal that fits 32 bits, or absent.
bool read_setting(const char* name, uint32_t* out) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return false;
    uint64_t n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + uint64_t(*p - '0');
        // Tested after each digit, so n is below 2^32 before the next multiply and cannot wrap.
        // 4294967295 is taken, 4294967296 refused, and a refusal leaves *out as the caller set it.
        if (n > 0xFFFFFFFFull) return false;
    }
    *out = uint32_t(n);
    return true;
}

// A 32-bit xorshift. Zero maps to itself, so the state has to start nonzero; that is why creation
// replaces a zero seed.
uint32_t next_random(MNetNetsim* s) {
    uint32_t x = s->x;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s->x = x;
    return x;
}

void engaged_line(const MNetNetsim* s) {
    std::fprintf(stderr,
                 "mnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
                 "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                 s->latency, s->jitter, s->loss, (unsigned long long)s->held, (unsigned long long)s->dropped,
                 (unsigned long long)s->overflow, s->peak, unsigned(kMNetNetsimSlots));
    std::fflush(stderr);
}

}  // namespace

// Null means no simulation: a latency over the ceiling, nothing to delay or drop, or a failed
// allocation. The other entry points take that null and do nothing.
MNetNetsim* mnet_netsim_create() {
    uint32_t latency = 0, jitter = 0, loss = 0, seed = 0;
    read_setting("MNET_SIM_LATENCY_MS", &latency);
    read_setting("MNET_SIM_JITTER_MS", &jitter);
    read_setting("MNET_SIM_LOSS_PCT", &loss);
    if (!read_setting("MNET_SIM_SEED", &seed) || seed == 0) seed = 0x5EED1234u;
    if (latency > 2000) {
        std::fprintf(stderr,
                     "mnet: MNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long "
                     "is indistinguishable from a hung link)\n",
                     latency, 2000u);
        std::fflush(stderr);
        return nullptr;
    }
    if (loss > 90) {
        std::fprintf(stderr,
                     "mnet: MNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the "
                     "run measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = 90;
    }
    // Keeps the earliest possible due time from falling before the arrival: latency 50 with jitter
    // 80 becomes 50 +/- 50, a delay of 0 to 100 ms.
    if (jitter > latency) {
        std::fprintf(stderr,
                     "mnet: MNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                     "delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    // Jitter is at most the latency by now, so a zero latency means zero jitter too.
    if (latency == 0 && loss == 0) return nullptr;
    auto* s = static_cast<MNetNetsim*>(std::calloc(1, sizeof(MNetNetsim)));
    if (!s) return nullptr;
    s->latency = latency;
    s->jitter = jitter;
    s->loss = loss;
    s->x = seed;
    s->next_heartbeat = mnet_os_monotonic_ms() + 10000;
    engaged_line(s);
    return s;
}

void mnet_netsim_destroy(MNetNetsim* s) {
    if (!s) return;
    std::fprintf(stderr, "mnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                 (unsigned long long)s->held, (unsigned long long)s->dropped, (unsigned long long)s->overflow, s->peak);
    std::fflush(stderr);
    std::free(s);
}

// 1 means the simulator took the datagram, held or dropped; 0 means it did not, and the caller
// still has to deliver it.
int mnet_netsim_hold(MNetNetsim* s, const void* data, int len, const MNetAddr* from) {
    if (!s || !data || len < 1 || len > kMNetMaxDatagram) return 0;
    // The remainder runs from 0 to 99, so a loss of 30 drops on 0 to 29. Without loss no number is
    // drawn, and the jitter has the sequence to itself.
    if (s->loss && next_random(s) % 100 < s->loss) {
        ++s->dropped;
        return 1;
    }
    for (int i = 0; i < kMNetNetsimSlots; ++i) {
        if (s->used[i]) continue;
        MNetNetsimSlot& slot = s->slots[i];
        uint64_t due = mnet_os_monotonic_ms() + s->latency;
        if (s->jitter) {
            // Jitter 20 gives a remainder of 0 to 40, hence a spread of -20 to +20 ms.
            const int64_t spread = int64_t(next_random(s) % (2 * s->jitter + 1)) - int64_t(s->jitter);
            due = uint64_t(int64_t(due) + spread);
        }
        std::memcpy(slot.data, data, size_t(len));
        slot.len = uint64_t(len);
        s->due[i] = due;
        s->order[i] = s->next_order++;
        if (from) slot.from = *from;
        else std::memset(&slot.from, 0, sizeof slot.from);
        s->used[i] = 1;
        // With nothing held `earliest` is no real due time, so the first datagram sets it whatever
        // it was.
        if (!s->queue || due < s->earliest) s->earliest = due;
        if (i + 1 > s->top) s->top = i + 1;
        ++s->held;
        if (++s->queue > s->peak) s->peak = s->queue;
        return 1;
    }
    ++s->overflow;
    std::fprintf(stderr,
                 "mnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). Timings "
                 "in this run are NOT the configured ones.\n",
                 unsigned(kMNetNetsimSlots), (unsigned long long)s->overflow);
    std::fflush(stderr);
    return 0;
}

// Gives the datagram's length, or 0 when none is due yet or the due one did not fit the buffer.
int mnet_netsim_due(MNetNetsim* s, void* buf, int capacity, MNetAddr* from) {
    if (!s || !buf || !s->queue) return 0;
    const uint64_t now = mnet_os_monotonic_ms();
    if (s->earliest > now) return 0;
    int best = -1;
    uint64_t next = ~uint64_t(0);
    for (int i = 0; i < s->top; ++i) {
        if (!s->used[i]) continue;
        if (best < 0 || s->due[i] < s->due[best] || (s->due[i] == s->due[best] && s->order[i] < s->order[best])) {
            // `next` follows the smallest due time apart from the best one's. Dues 30, 10, 20: at
            // 10 the displaced 30 becomes `next`, then 20 replaces it, so 20 is the new `earliest`
            // once 10 is gone.
            if (best >= 0 && s->due[best] < next) next = s->due[best];
            best = i;
        } else if (s->due[i] < next) {
            next = s->due[i];
        }
    }
    if (best < 0 || s->due[best] > now) {
        s->earliest = best < 0 ? ~uint64_t(0) : s->due[best];
        return 0;
    }
    s->earliest = next;
    MNetNetsimSlot& slot = s->slots[best];
    // The slot is given up before the size check, so a datagram too long for the buffer is
    // discarded and cannot block the queue.
    s->used[best] = 0;
    while (s->top > 0 && !s->used[s->top - 1]) --s->top;
    --s->queue;
    if (slot.len > uint64_t(capacity)) {
        std::fprintf(stderr,
                     "mnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, "
                     "not simulated loss\n",
                     unsigned(slot.len), unsigned(capacity));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(buf, slot.data, size_t(slot.len));
    if (from) *from = slot.from;
    return int(slot.len);
}

void mnet_netsim_heartbeat(MNetNetsim* s) {
    if (!s) return;
    const uint64_t now = mnet_os_monotonic_ms();
    if (now < s->next_heartbeat) return;
    // Counted from now and not from the missed time, so a long pause yields one line and no burst.
    s->next_heartbeat = now + 10000;
    engaged_line(s);
}

void mnet_netsim_settings(const MNetNetsim* s, MNetNetsimSettings* out) {
    // The `seed` field receives the generator's present state, which equals the configured seed
    // only until the first draw.
    if (!s || !out) return;
    *out = {s->latency, s->jitter, s->loss, s->x, s->held, s->dropped, s->overflow, s->queue, s->peak};
}
