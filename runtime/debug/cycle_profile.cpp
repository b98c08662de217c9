// Guest-cycle profiler: a periodic sample of where guest time goes.
#include <cstdlib>
#include <vector>

#include "psx_clock.h"
#include "psx_debug.h"

namespace {

std::vector<GcpRecord> s_ring;
uint64_t s_count;

uint32_t period_from_env(void) {
    static bool s_read;
    static uint32_t s_period;
    if (!s_read) {
        s_read = true;
        s_period = 4096;
        const char* v = std::getenv("PSX_GCP_PERIOD");
        if (v && *v) {
            char* end = nullptr;
            unsigned long p = std::strtoul(v, &end, 0);
            if (end != v && p > 0 && p <= 0xFFFFFFFFul) s_period = (uint32_t)p;
        }
    }
    return s_period;
}

}  // namespace

uint32_t guest_cycle_profile_install(void) {
    if (s_ring.empty()) s_ring.resize(GCP_RING_SIZE);
    psx_cycle_sample_period = period_from_env();
    psx_cycle_sample_hook = gcp_record;
    return psx_cycle_sample_period;
}

void gcp_record(uint64_t now, uint32_t samples_due, uint64_t first_due) {
    (void)first_due;
    if (s_ring.empty()) s_ring.resize(GCP_RING_SIZE);
    GcpRecord& r = s_ring[s_count % GCP_RING_SIZE];
    r = GcpRecord{};
    r.cycle = now;
    r.frame = (uint32_t)s_frame_count;
    r.func = g_debug_current_func_addr;
    if (debug_cpu_ptr) {
        r.pc = debug_cpu_ptr->pc;
        r.ra = debug_cpu_ptr->r[31];
    }
    r.samples_due = samples_due;
    ++s_count;
}

uint64_t gcp_record_count(void) { return s_count; }

const GcpRecord* gcp_record_at(uint64_t index) {
    if (s_ring.empty() || index >= s_count || s_count - index > GCP_RING_SIZE) return nullptr;
    return &s_ring[index % GCP_RING_SIZE];
}
