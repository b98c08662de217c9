// Guest-cycle profiler: a periodic sample of where guest time goes.
#include <cstdlib>
#include <vector>

#include "psx_clock.h"
#include "psx_debug.h"

namespace {

// Stores guest-cycle samples in a ring that is allocated on first use. Installing sets the clock's
// sample period and hook, after which gcp_record fills one slot per call. The running count is
// both the write position and the index readers use, so old indexes expire as the ring wraps.
struct ProfileState {
    std::vector<GcpRecord> ring;
    uint64_t count = 0;
    bool period_read = false;
    uint32_t period = 4096;
};
ProfileState s_gcp;

uint32_t period_from_env(void) {
    // The environment is read once; later changes have no effect.
    if (!s_gcp.period_read) {
        s_gcp.period_read = true;
        s_gcp.period = 4096;
        const char* v = std::getenv("PSX_GCP_PERIOD");
        if (v && *v) {
            char* end = nullptr;
            unsigned long p = std::strtoul(v, &end, 0);
            // Base 0 accepts 4096 or 0x1000. Text without a number, zero and values above 32 bits
            // keep the default 4096.
            if (end != v && p > 0 && p <= 0xFFFFFFFFul) s_gcp.period = (uint32_t)p;
        }
    }
    return s_gcp.period;
}

}  // namespace

uint32_t guest_cycle_profile_install(void) {
    if (s_gcp.ring.empty()) s_gcp.ring.resize(GCP_RING_SIZE);
    psx_cycle_sample_period = period_from_env();
    psx_cycle_sample_hook = gcp_record;
    return psx_cycle_sample_period;
}

void gcp_record(uint64_t now, uint32_t samples_due, uint64_t first_due) {
    (void)first_due;
    if (s_gcp.ring.empty()) s_gcp.ring.resize(GCP_RING_SIZE);
    GcpRecord& r = s_gcp.ring[s_gcp.count % GCP_RING_SIZE];
    r = GcpRecord{};
    r.cycle = now;
    r.frame = (uint32_t)s_frame_count;
    r.func = g_debug_current_func_addr;
    // Without a CPU pointer, pc and ra stay 0 from the reset above.
    if (debug_cpu_ptr) {
        r.pc = debug_cpu_ptr->pc;
        r.ra = debug_cpu_ptr->r[31];
    }
    r.samples_due = samples_due;
    ++s_gcp.count;
}

uint64_t gcp_record_count(void) { return s_gcp.count; }

const GcpRecord* gcp_record_at(uint64_t index) {
    // Rejects samples not yet written or already overwritten: with a count of GCP_RING_SIZE + 5,
    // index 4 is gone and index 5 is the oldest left.
    if (s_gcp.ring.empty() || index >= s_gcp.count || s_gcp.count - index > GCP_RING_SIZE) return nullptr;
    return &s_gcp.ring[index % GCP_RING_SIZE];
}
