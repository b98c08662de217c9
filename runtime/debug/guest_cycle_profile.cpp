// The guest cycle profile ring and its CSV.
#include "psx_guest_cycle_profile.h"
#include "psx_host_options.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_translated.h"

namespace {

// Keeps a ring of samples of what the guest was running, taken by a callback attached to the guest
// clock. Installing hands gcp_record to the clock with a period read from a host option; each call
// fills one slot and then raises a running total. Readers start from that total, work out which
// sequence numbers the ring still holds, and copy slots out singly or as CSV rows.
constexpr auto kRelaxed = std::memory_order_relaxed;

struct Slot {
    std::atomic<uint64_t> cycle{0};
    std::atomic<uint32_t> frame{0}, block{0}, function{0}, ra{0}, native{0}, dispatch{0}, weight{0};
    std::atomic<uint8_t> phase{0}, flags{0};
};
// Untouched pages of the ring cost nothing until sampling reaches them.
struct GcpState {
    Slot ring[GCP_RING];
    std::atomic<uint64_t> total{0};
    std::atomic<uint32_t> period{0};
};
GcpState s_gcp;

}  // namespace

// Missing or empty text gives the default period, while text that is not a whole number in 32 bits
// gives 0.
uint32_t guest_cycle_profile_parse_period(const char* text) {
    if (!text || !*text) return GCP_DEFAULT_PERIOD;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x400" is 1024 and "010" is 8.
    const unsigned long long v = std::strtoull(text, &end, 0);
    // An overflowing number comes back from strtoull as its largest value, so the range test
    // catches it too.
    if (end == text || *end || v > 0xFFFFFFFFull || text[0] == '-') return 0;
    return uint32_t(v);
}

void gcp_record(uint64_t cycle, uint32_t weight) {
    // A plain load here and a store at the end, not an atomic add, so calls must not overlap: two
    // at once would take the same slot.
    const uint64_t k = s_gcp.total.load(kRelaxed);
    Slot& e = s_gcp.ring[k & (GCP_RING - 1)];
    const CPUState* cpu = debug_cpu_ptr;
    e.cycle.store(cycle, kRelaxed);
    e.frame.store(uint32_t(s_frame_count), kRelaxed);
    e.block.store(0, kRelaxed);
    e.function.store(g_psx_last_fn_entry, kRelaxed);
    e.ra.store(cpu ? cpu->r[31] : 0, kRelaxed);
    e.native.store(0, kRelaxed);
    e.dispatch.store(g_debug_current_func_addr, kRelaxed);
    e.weight.store(weight, kRelaxed);
    e.phase.store(uint8_t(psx_exec_phase()), kRelaxed);
    e.flags.store(psx_get_in_exception() ? 1 : 0, kRelaxed);
    // Stored last with release, so a reader whose acquire load sees k + 1 also sees the fields
    // written for sample k.
    s_gcp.total.store(k + 1, std::memory_order_release);
}

uint32_t guest_cycle_profile_install() {
    const uint32_t period = guest_cycle_profile_parse_period(psx_host_option("PSX_GCP_PERIOD"));
    // Static because the clock is given its address, which has to outlive this call.
    static const PsxClockSamplerOps kOps = {.sample = gcp_record};
    psx_clock_attach_sampler(&kOps, period);
    s_gcp.period.store(period, kRelaxed);
    return period;
}

void guest_cycle_profile_uninstall() {
    psx_clock_attach_sampler(nullptr, 0);
    s_gcp.period.store(0, kRelaxed);
}

uint32_t guest_cycle_profile_period() { return s_gcp.period.load(kRelaxed); }
uint64_t guest_cycle_profile_total() { return s_gcp.total.load(std::memory_order_acquire); }
uint32_t guest_cycle_profile_capacity() { return GCP_RING; }
uint64_t guest_cycle_profile_oldest() {
    const uint64_t t = guest_cycle_profile_total();
    // With GCP_RING + 5 samples taken, 0 to 4 have been overwritten and the oldest is 5.
    return t > GCP_RING ? t - GCP_RING : 0;
}

int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out) {
    const uint64_t total = guest_cycle_profile_total();
    // A distance of exactly GCP_RING is still held: that sample's slot is the next to be reused.
    if (!out || seq >= total || total - seq > GCP_RING) return 0;
    const Slot& e = s_gcp.ring[seq & (GCP_RING - 1)];
    *out = {e.cycle.load(kRelaxed), e.frame.load(kRelaxed),  e.block.load(kRelaxed),    e.function.load(kRelaxed),
            e.ra.load(kRelaxed),    e.native.load(kRelaxed), e.dispatch.load(kRelaxed), e.weight.load(kRelaxed),
            e.phase.load(kRelaxed), e.flags.load(kRelaxed)};
    return 1;
}

int gcp_sample_fn(uint64_t index, uint32_t* fn, int* in_exc) {
    GuestCycleSample s;
    if (!guest_cycle_profile_get(index, &s)) return 0;
    if (fn) *fn = s.function;
    if (in_exc) *in_exc = s.flags & 1;
    return 1;
}

// Appends to out without clearing it. A negative hi means no upper frame limit; rows and weight
// count just the samples that pass the filter, and either may be null.
void guest_cycle_profile_csv(std::string& out, int64_t lo, int64_t hi, uint64_t* rows, uint64_t* weight) {
    out += "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
    uint64_t n = 0, w = 0;
    // The newest is read again after every sample: ones added meanwhile count.
    for (uint64_t s = guest_cycle_profile_oldest(); s < guest_cycle_profile_total(); ++s) {
        GuestCycleSample e;
        // A sample can drop out of the ring while earlier rows are being formatted; it is skipped.
        if (!guest_cycle_profile_get(s, &e)) continue;
        if (e.frame < lo || (hi >= 0 && e.frame > hi)) continue;
        // The widest row is 117 characters: two 20-digit and two 10-digit numbers, two of 3
        // digits, five of 8 hex digits, ten commas and the newline.
        char line[160];
        const int len =
            std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)s,
                          (unsigned long long)e.cycle, e.frame, e.weight, unsigned(e.phase), unsigned(e.flags), e.block,
                          e.function, e.ra, e.native, e.dispatch);
        if (len > 0) out.append(line, size_t(len));
        ++n;
        w += e.weight;
    }
    if (rows) *rows = n;
    if (weight) *weight = w;
}
