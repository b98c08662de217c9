// Root counters (0x1F801100-0x1F80112F) and the video timing they and the
// vertical blank use.
#pragma once

#include <cstdint>

extern uint32_t g_psx_vblank_cycles;  // 564480 NTSC, 677376 PAL
extern uint32_t g_psx_hblank_cycles;  // 2146 NTSC, 2157 PAL
extern uint32_t g_psx_lines_per_frame;  // 263 NTSC, 314 PAL

// Zeroes the counters and registers them with the guest clock.
void timers_init();
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
// Poll skip: for a read of the counter register at `addr`, the system cycles
// past the counters' present state before which its answer follows the clock
// alone (no target or wrap reached, no hold, no sync mode: only the count
// moves, at its rate) and the read changes nothing; 0 when it does not now,
// UINT64_MAX when it never will before a write.
uint64_t timers_read_plain_cycles(uint32_t addr);
// That read's answer `n` cycles on (n under the figure above).
uint32_t timers_read_at(uint32_t addr, uint64_t n);
// The count of the counter at `addr` and how it moves: `n` cycles on it has
// gone (frac + n * num) / den ticks further (under the figure above).
void timers_count_rate(uint32_t addr, uint32_t* count, uint32_t* frac, uint32_t* num, uint32_t* den);
uint32_t timers_cycles_to_irq(uint32_t imask);
void timer_fire_irq(uint32_t t);
extern uint64_t g_timer_irq_fired[3];

// Save-state exchange, arrays in timer order. Modes are packed as mode bits
// 0..12, bit 16 = IRQ latch, bits 17..18 = hold, bit 19 = timer 0 in sync
// mode 3 still waits for its first horizontal blank (0 in older states: it
// runs free). Setting validates every field first (mode bits, hold, toggle,
// prescaler remainder) and returns false, changing nothing, when one is out
// of range.
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]);
bool timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]);
// Timers above 2 give nothing; each out-pointer may be null.
void timers_get_debug(uint32_t t, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired);

// The GPU's dot clock divisor for its horizontal resolution (256: 10, 320: 8,
// 368: 7, 512: 5, 640: 4): timer 0's clock when it counts dots.
void timers_set_dot_clock_divisor(uint32_t divisor);

// The GPU's horizontal display range (GP1(06) X1, X2, video clock cycles
// from the line's start): outside it the line is in horizontal blank, which
// timer 0's sync modes follow.
void timers_set_display_range(uint32_t x1, uint32_t x2);

bool psx_video_timing_set_pal(bool pal);
int32_t psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();
