// Host clock, sleeps and precise deadline waits.
#pragma once

#include <cstdint>

extern "C" {

uint64_t psx_host_mono_ms();
// The high-resolution counter deadlines are given in, and its frequency
// (ticks per second). Same counter as the host layer's performance counter.
uint64_t psx_host_perf_counter();
uint64_t psx_host_perf_frequency();

void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);  // clamped to 1,000,000 ms

// Waits until the counter reaches `deadline` (at most `longest` ticks):
// sleeps in chunks while more than 300 us remain, waking 200 us early, then
// spins. Returns the ticks waited, 0 when it did not wait.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t longest);
// The microseconds one sleep step of that wait lasts (0: spin or no wait).
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest);

// The build's own idle-wait family, or -1 for none.
int psx_build_idle_wait_configure();

}  // extern "C"
