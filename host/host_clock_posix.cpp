/*
 * Serves millisecond ticks, a nanosecond performance counter, sleeps and deadline waits from the
 * POSIX monotonic clock, so changes to the wall-clock time do not disturb them.
 */
#include <cerrno>
#include <ctime>

#include "psx_host_time.h"

namespace {

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void sleep_ns(uint64_t ns) {
    timespec req{time_t(ns / 1000000000ull), long(ns % 1000000000ull)};
    // clock_nanosleep returns the error instead of setting errno and writes the time left back
    // into req, so after a signal the loop sleeps only the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {}
}

}  // namespace

extern "C" {

uint64_t psx_host_mono_ms() { return mono_ns() / 1000000ull; }
uint64_t psx_host_perf_counter() { return mono_ns(); }
uint64_t psx_host_perf_frequency() { return 1000000000ull; }

void psx_host_sleep_micros(uint32_t us) {
    if (us) sleep_ns(uint64_t(us) * 1000ull);
}

void psx_host_sleep_ms(uint32_t ms) {
    if (!ms) return;
    if (ms > 1000000u) ms = 1000000u;
    sleep_ns(uint64_t(ms) * 1000000ull);
}

// Microseconds to sleep before a deadline, 200 short to leave room for a late wake-up. With 5000
// counts left at 1 MHz it gives 4800; 300 or less gives 0.
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (now >= deadline || longest == 0 || frequency == 0) return 0;
    uint64_t remaining = deadline - now;
    if (remaining > longest) remaining = longest;
    if (remaining > frequency) remaining = frequency;
    const uint64_t us = uint64_t(double(remaining) * 1000000.0 / double(frequency));
    return us > 300 ? uint32_t(us - 200) : 0;
}

// Sleeps in chunks of at most one second, then spins on the counter for the last stretch. Returns
// the counts waited.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (!deadline || !frequency || !longest) return 0;
    const uint64_t start = psx_host_perf_counter();
    if (start >= deadline) return 0;
    if (deadline - start > longest) {
        // The capped deadline would wrap past 64 bits.
        if (start + longest < start) return 0;
        deadline = start + longest;
    }
    const uint64_t chunk = longest < frequency ? longest : frequency;
    uint64_t now = start;
    do {
        uint64_t remaining = deadline - now;
        if (remaining > chunk) remaining = chunk;
        const uint64_t us = uint64_t(double(remaining) * 1000000.0 / double(frequency));
        if (us > 300) psx_host_sleep_micros(uint32_t(us - 200));
        now = psx_host_perf_counter();
    } while (now < deadline);
    return now - start;
}

int psx_build_idle_wait_configure() { return -1; }

}  // extern "C"
