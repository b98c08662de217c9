// The guest cycle profile: every `period` guest cycles (the clock's sampler,
// PSX_GCP_PERIOD, 4,096 by default) one sample of where the guest is - its
// frame, phase and the addresses of the code it runs - into a ring of
// 524,288 samples, sample k at k & 524287. One writer (the emulation thread,
// inside the device service); the fields are atomics, so the freeze
// heartbeat may read them from its own thread.
#pragma once

#include <cstdint>
#include <string>

enum : uint32_t { GCP_RING = 524288, GCP_DEFAULT_PERIOD = 4096 };

struct GuestCycleSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;  // last translated block (the core keeps none: 0)
    uint32_t function;  // last entered translated function
    uint32_t ra;  // guest r31
    uint32_t native;  // compiled overlay function in progress (none in this build: 0)
    uint32_t dispatch;  // address the dispatcher entered last
    uint32_t weight;  // sample periods this sample stands for
    uint8_t phase;  // 1 interpreter, 2 compiled overlay, 3 translated code, 4 GPU
    uint8_t flags;  // bit 0: in a guest exception
};

// PSX_GCP_PERIOD (automatic base; unset or empty: 4,096; 0: off) -> the
// period; attaches the sampler to the clock. Returns the period.
uint32_t guest_cycle_profile_install();
// Detaches the sampler (period 0); the samples stay readable.
void guest_cycle_profile_uninstall();
// The period as PSX_GCP_PERIOD gives it (0 for an unreadable number).
uint32_t guest_cycle_profile_parse_period(const char* text);

// One sample now (the clock's hook; tests call it directly).
void gcp_record(uint64_t cycle, uint32_t weight);

uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint32_t guest_cycle_profile_capacity();
uint64_t guest_cycle_profile_oldest();  // total - capacity, or 0
// 0 when seq is not below the total or more than the ring behind it.
int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out);
// The function and exception flag of sample `index` (the freeze heartbeat's
// reader); 0 when not held.
int gcp_sample_fn(uint64_t index, uint32_t* fn, int* in_exc);

// The CSV of the samples whose frame lies in lo..hi (hi < 0: no bound),
// header line first; rows and their weight sum into the optional outputs.
void guest_cycle_profile_csv(std::string& out, int64_t lo, int64_t hi, uint64_t* rows, uint64_t* weight);
