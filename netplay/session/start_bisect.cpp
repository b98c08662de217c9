// The Start-sample diagnostic's switch and line.
#include "psx_host_options.h"
#include "psx_start_bisect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_host_time.h"
#include "psx_netplay_match.h"

namespace {

// Numbers the log lines from 1. It moves only after the enabled check, so gaps in n mean lost
// output, not skipped calls.
unsigned s_lines;

// Tri-state text: a negative v prints "na", 0 prints "0", and anything else prints "1", so 8 and 1
// look alike.
const char* sample(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

}  // namespace

int psx_start_bisect_enabled() {
    // The static initialiser runs once, on the first call, so the option is read a single time and
    // the banner cannot repeat; changing the option later has no effect.
    static const int on = [] {
        const char* v = psx_host_option("PSX_START_BISECT");
        const int yes = v && std::strcmp(v, "1") == 0;
        if (yes) {
            std::printf(
                "psxmorvek: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; hold "
                "Start 1s offline + online; compare streams)\n");
            std::fflush(stdout);
        }
        return yes;
    }();
    return on;
}

void psx_start_bisect_log(const char* stage, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    if (!psx_start_bisect_enabled()) return;
    std::printf(
        "psxmorvek: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
        "tip_hold=%d resim=%d\n",
        ++s_lines, psx_netplay_active() ? "online" : "offline", stage ? stage : "?", unsigned(psx_host_mono_ms()), sim,
        sample(sdl), sample(cap), sample(deb), sample(sio), latch, tip_hold, resim);
    // Flushed per line so the last samples survive if the process dies.
    std::fflush(stdout);
}
