// The lobby side's one clock and sleep: the host's monotonic milliseconds,
// or what a test points them at.
#include <time.h>

#include "mnet_services.h"

namespace {
uint64_t (*g_clock)() = nullptr;
void (*g_sleep)(int) = nullptr;
}  // namespace

uint64_t mnet_svc_now_ms() {
    if (g_clock) return g_clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void mnet_svc_set_clock(uint64_t (*clock)()) { g_clock = clock; }

void mnet_svc_sleep_ms(int ms) {
    if (g_sleep) {
        g_sleep(ms);
        return;
    }
    if (ms <= 0) return;
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

void mnet_svc_set_sleep(void (*sleep)(int ms)) { g_sleep = sleep; }
