// Root counters (0x1F801100-0x1F80112F) and the video timing they and the
// vertical blank use.
#pragma once

#include <cstdint>

extern uint32_t g_psx_vblank_cycles;     // 564480 NTSC, 677376 PAL
extern uint32_t g_psx_hblank_cycles;     // 2146 NTSC, 2157 PAL
extern uint32_t g_psx_lines_per_frame;   // 263 NTSC, 314 PAL

void timers_init();
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t imask);
void timer_fire_irq(uint32_t t);

bool psx_video_timing_set_pal(bool pal);
int32_t psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();
