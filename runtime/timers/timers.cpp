// Root counters and video timing.
#include <cstring>

#include "psx_timers.h"

// These three start as the NTSC set and are replaced together by psx_video_timing_set_pal.
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;

namespace {
struct Timer {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
};
Timer s_t[3];
int32_t s_pal;
// Moves only on a real change of standard, so a holder of derived timings can compare it to spot
// one.
uint32_t s_generation;
}  // namespace

// Clears the counters only; the video standard and its generation stay.
void timers_init() { std::memset(s_t, 0, sizeof s_t); }

uint32_t timers_read(uint32_t addr) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu) return 0;
    // Each timer takes 16 bytes: 0x1F801114 is timer 1, offset 4. The range test above keeps the
    // index at 2 or below.
    Timer& t = s_t[(p - 0x1F801100u) >> 4];
    switch (p & 0xF) {
    case 0: return t.count;
    case 4: {
        uint32_t m = t.mode;
        // Reading the mode clears bits 11 and 12, the reached flags, after their values were
        // taken.
        t.mode &= ~0x1800u;
        return m;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu) return;
    Timer& t = s_t[(p - 0x1F801100u) >> 4];
    switch (p & 0xF) {
    case 0: t.count = (uint16_t)value; break;
    // Only bits 0-9 are writable; bit 10 is set, the reached flags drop, and the count restarts at
    // 0.
    case 4: t.mode = (value & 0x3FF) | 0x400; t.count = 0; break;
    case 8: t.target = (uint16_t)value; break;
    default: break;
    }
}

void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void timer_fire_irq(uint32_t) {}

bool psx_video_timing_set_pal(bool pal) {
    if ((s_pal != 0) == pal) return false;
    s_pal = pal ? 1 : 0;
    s_generation++;
    g_psx_vblank_cycles = pal ? 677376 : 564480;
    g_psx_hblank_cycles = pal ? 2157 : 2146;
    g_psx_lines_per_frame = pal ? 314 : 263;
    return true;
}
int32_t psx_video_timing_is_pal() { return s_pal; }
uint32_t psx_video_timing_generation() { return s_generation; }
