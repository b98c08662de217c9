// Root counters and video timing. Counters advance in bulk: one pass per
// target hit or wrap (and for timer 0 under a sync mode, per blank change),
// never one per tick; prescaler remainders carry fractions between calls.
#include <cstring>

#include "psx_clock.h"
#include "psx_event_ring.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_timers.h"

uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_timer_irq_fired[3];

namespace {

struct Timer {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
    uint32_t irq_latch;
    uint8_t hold;
    uint8_t sync_wait;  // timer 0, sync mode 3: no horizontal blank seen since the mode write
};

const uint32_t timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

// The root counters' state. timers_init clears the counters; the video
// timing (region, dot divisor, display range) is the GPU's to set and stays.
struct TimersState {
    Timer counters[3];
    uint32_t frac[3];  // fractional ticks carried between advances
    int32_t pal;
    uint32_t generation;
    uint32_t dot_divisor = 10;
    uint32_t display_x1 = 0x200, display_x2 = 0xC00;
};
TimersState s_tm;

void device_event(uint32_t kind, uint32_t value, uint32_t aux) {
    event_ring_record_aux(uint16_t(kind), uint8_t(value), aux);
}

bool timer2_stopped(const Timer& t) {
    uint32_t sm = (t.mode >> 1) & 3;
    return (t.mode & 1) && (sm == 0 || sm == 3);
}

uint32_t hblank_len() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1; }

// Ticks of a counter per system clock cycle, num/den. The console's line is
// 3413 video clocks NTSC and 3406 PAL, each on its own video clock, and the
// dot clock is that clock over the GPU's dot divisor. Timer 0 counts whole
// dots a line: the line's fraction is dropped (341.3 counts 341), except
// PAL 320's 425.75, which counts 426. The line keeps the frame's length
// (lines x line), so the dot clock is taken from the line rather than from
// the crystal.
struct TimerRate {
    uint32_t num, den;
};
constexpr uint32_t kSystem = 451584;

uint32_t dots_per_line() {
    if (s_tm.pal && s_tm.dot_divisor == 8) return 426;
    return (s_tm.pal ? 3406u : 3413u) / s_tm.dot_divisor;
}

TimerRate rate(uint32_t i) {
    const Timer& t = s_tm.counters[i];
    if (i == 0) return (t.mode & 0x100) ? TimerRate{dots_per_line(), hblank_len()} : TimerRate{1, 1};
    if (i == 1) return (t.mode & 0x100) ? TimerRate{1, hblank_len()} : TimerRate{1, 1};
    return ((t.mode >> 8) & 3) >= 2 ? TimerRate{1, 8} : TimerRate{1, 1};
}

void advance_ticks(uint32_t i, uint64_t k) {
    Timer& t = s_tm.counters[i];
    while (k > 0) {
        if (t.hold > 0) {
            t.count = 0;
            uint64_t m = t.hold < k ? t.hold : k;
            t.hold = (uint8_t)(t.hold - m);
            k -= m;
            continue;
        }
        uint32_t d = (uint16_t)(t.target - t.count);
        if (d == 0) d = 0x10000;
        uint32_t w = 0x10000u - t.count;
        uint64_t s = k;
        if (d < s) s = d;
        if (w < s) s = w;
        uint32_t wrap_irq = t.mode & 0x20;
        t.count = (uint16_t)(t.count + s);
        k -= s;
        if (s == d) {
            t.mode |= 0x800;
            if (t.mode & 0x10) timer_fire_irq(i);
            if (t.mode & 0x8) {
                if (i < 2 || (t.mode & 0x200) || t.target == 0) t.count = 0;
                else t.hold = 2;
            }
        }
        if (s == w) {
            t.mode |= 0x1000;
            if (wrap_irq) timer_fire_irq(i);
        }
        // Counting 0..target over and over with no interrupt to raise: whole
        // periods change nothing more, so skip them in one step.
        if (s == d && k >= t.target && t.count == 0 && t.hold == 0 && t.target != 0 && (t.mode & 0x8) &&
            !(t.mode & 0x10))
            k %= t.target;
    }
}

// A hold lasts system clock cycles whatever the counter's source: the
// mode write's reset costs no counted line or dot.
void advance_timer(uint32_t i, uint32_t n) {
    const TimerRate r = rate(i);
    if (r.den == 1) return advance_ticks(i, n);
    Timer& t = s_tm.counters[i];
    if (t.hold) {
        const uint32_t m = t.hold < n ? t.hold : n;
        t.hold = (uint8_t)(t.hold - m);
        t.count = 0;
        if ((n -= m) == 0) return;
    }
    const uint64_t sum = (uint64_t)s_tm.frac[i] + (uint64_t)n * r.num;
    s_tm.frac[i] = (uint32_t)(sum % r.den);
    if (const uint64_t ticks = sum / r.den) advance_ticks(i, ticks);
}

// Horizontal blank, for timer 0's sync modes: a line is in blank outside the
// GPU's horizontal display range (video clock cycles from the line's start,
// 3413 a line NTSC, 3406 PAL); an empty range is an endless blank. Lines are
// counted from the vertical blank, the frame's last line taking the frame's
// cycles beyond whole lines.

struct Blank {
    uint32_t line;  // cycles a line
    uint32_t lines;
    uint32_t start, end;  // the display range within a line, in cycles
    bool endless;
};

Blank blank_window() {
    Blank b;
    b.line = hblank_len();
    b.lines = g_psx_lines_per_frame ? g_psx_lines_per_frame : 1;
    const uint32_t video = s_tm.pal ? 3406 : 3413;
    const uint32_t x1 = s_tm.display_x1 < video ? s_tm.display_x1 : video;
    const uint32_t x2 = s_tm.display_x2 < video ? s_tm.display_x2 : video;
    // Cycle p shows video cycle p * video / line: in the range from the first
    // p at or past x1 up to the first p at or past x2.
    b.start = (uint32_t)(((uint64_t)x1 * b.line + video - 1) / video);
    b.end = (uint32_t)(((uint64_t)x2 * b.line + video - 1) / video);
    b.endless = b.start >= b.end;
    return b;
}

// Cycles into the line of frame position `at`, and that line's start.
uint32_t line_phase(const Blank& b, uint32_t at, uint32_t* line_start) {
    uint32_t n = at / b.line;
    if (n >= b.lines) n = b.lines - 1;
    *line_start = n * b.line;
    return at - *line_start;
}

bool in_blank(const Blank& b, uint32_t at) {
    uint32_t base;
    const uint32_t p = line_phase(b, at, &base);
    return b.endless || p < b.start || p >= b.end;
}

// Cycles from `at` to the next point where the blank may begin or end.
uint32_t cycles_to_blank_change(const Blank& b, uint32_t at) {
    if (b.endless) return 0xFFFFFFFFu;
    uint32_t base;
    const uint32_t p = line_phase(b, at, &base);
    if (p < b.start) return b.start - p;
    if (p < b.end) return b.end - p;
    if (base / b.line + 1 < b.lines) return b.line - p + b.start;  // the blank runs into the next line
    return 0xFFFFFFFFu;  // the last line stays in blank up to the vertical blank
}

// Timer 0 counts in this stretch of its sync mode (the stretch never crosses
// a blank change).
bool timer0_counts(const Timer& t, bool blank) {
    if (t.sync_wait) return false;
    switch ((t.mode >> 1) & 3) {
        case 0: return !blank;  // paused during blank
        case 2: return blank;  // counts only in blank
        default: return true;
    }
}

// Timer 0 under a sync mode, one stretch between blank changes at a time.
// The clock steps devices up to the vertical blank, so the span starts where
// the interrupt controller's frame position stands.
void advance_timer0_synced(uint32_t n) {
    Timer& t = s_tm.counters[0];
    const Blank b = blank_window();
    uint32_t at = interrupts_get_cycles_since_vblank();
    const uint32_t sm = (t.mode >> 1) & 3;
    while (n > 0) {
        const bool blank = in_blank(b, at);
        if (blank && at > 0 && !in_blank(b, at - 1)) {  // a blank begins here
            if (sm == 1 || sm == 2) t.count = 0;
        }
        if (blank) t.sync_wait = 0;
        uint32_t k = cycles_to_blank_change(b, at);
        if (k > n) k = n;
        if (timer0_counts(t, blank)) advance_timer(0, k);
        at += k;
        n -= k;
    }
}

// Sync mode 3 runs free once its blank came.
bool timer0_synced(const Timer& t) { return (t.mode & 1) && (((t.mode >> 1) & 3) != 3 || t.sync_wait); }

uint32_t clock_cycles_to_event(uint32_t mask) { return timers_cycles_to_irq(mask); }

}  // namespace

void timers_init() {
    std::memset(s_tm.counters, 0, sizeof s_tm.counters);
    std::memset(s_tm.frac, 0, sizeof s_tm.frac);
    static const PsxClockDevice dev = {
        .cycles_to_event = clock_cycles_to_event,
        .advance = timers_advance,
        .service = psx_clock_no_service,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_TIMERS, &dev);
}

uint32_t timers_read(uint32_t addr) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu) return 0;
    Timer& t = s_tm.counters[(p - 0x1F801100u) >> 4];
    switch (p & 0xF) {
        case 0: return t.count;
        case 4: {
            uint32_t m = t.mode;
            t.mode &= ~0x1800u;
            return m;
        }
        case 8: return t.target;
        default: return 0;
    }
}

uint64_t timers_read_plain_cycles(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu) return 0;
    const uint32_t i = (p - 0x1F801100u) >> 4;
    const Timer& t = s_tm.counters[i];
    switch (p & 0xF) {
        case 8: return UINT64_MAX;  // the target: only a write moves it
        case 0:
        case 4: break;
        default: return 0;
    }
    // A mode read with a reach flag up clears it: the next one differs.
    if ((p & 0xF) == 4 && (t.mode & 0x1800u)) return 0;
    if (t.hold || (i == 0 && timer0_synced(t))) return 0;
    if (i == 2 && timer2_stopped(t)) return UINT64_MAX;
    // Up to the cycle its count reaches the target or wraps.
    uint32_t d = (uint16_t)(t.target - t.count);
    if (d == 0) d = 0x10000;
    const uint32_t w = 0x10000u - t.count;
    const uint64_t ticks = d < w ? d : w;
    const TimerRate r = rate(i);
    if (r.den == 1) return ticks;
    const uint64_t owed = ticks * r.den;
    return owed > s_tm.frac[i] ? (owed - s_tm.frac[i] + r.num - 1) / r.num : 0;
}

void timers_count_rate(uint32_t addr, uint32_t* count, uint32_t* frac, uint32_t* num, uint32_t* den) {
    const uint32_t i = ((addr & 0x1FFFFFFFu) - 0x1F801100u) >> 4;
    const Timer& t = s_tm.counters[i];
    const TimerRate r = rate(i);
    *count = t.count;
    *frac = r.den == 1 ? 0 : s_tm.frac[i];
    *num = i == 2 && timer2_stopped(t) ? 0 : r.num;
    *den = r.den;
}

uint32_t timers_read_at(uint32_t addr, uint64_t n) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    const uint32_t i = (p - 0x1F801100u) >> 4;
    const Timer& t = s_tm.counters[i];
    if ((p & 0xF) == 8) return t.target;
    if ((p & 0xF) == 4) return t.mode;
    if (i == 2 && timer2_stopped(t)) return t.count;
    const TimerRate r = rate(i);
    return (uint16_t)(t.count + (r.den == 1 ? n : ((uint64_t)s_tm.frac[i] + n * r.num) / r.den));
}

void timers_write(uint32_t addr, uint32_t value) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x1F801100u || p > 0x1F80112Fu) return;
    uint32_t i = (p - 0x1F801100u) >> 4;
    Timer& t = s_tm.counters[i];
    switch (p & 0xF) {
        case 0:
            t.count = (uint16_t)value;
            t.hold = 0;
            break;
        case 4:
            t.mode = (value & 0x3FF) | 0x400;
            t.toggle = 0;
            t.irq_latch = 0;
            s_tm.frac[i] = 0;
            // The reset takes two system clock cycles: the count reads 0
            // through them, then its source counts from there.
            t.count = 0;
            t.hold = 2;
            t.sync_wait = i == 0 && (value & 7) == 7;
            device_event(9, 24 + i, t.target);
            break;
        case 8: t.target = (uint16_t)value; break;
        default: return;
    }
    // The next counter interrupt may now lie before the clock's deadline.
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

void timers_advance(uint32_t n) {
    if (n == 0) return;
    if (timer0_synced(s_tm.counters[0])) advance_timer0_synced(n);
    else advance_timer(0, n);
    advance_timer(1, n);
    if (!timer2_stopped(s_tm.counters[2])) advance_timer(2, n);
}

void timer_fire_irq(uint32_t i) {
    if (i > 2) return;
    Timer& t = s_tm.counters[i];
    if (!(t.mode & 0x40) && t.irq_latch) return;
    g_timer_irq_fired[i]++;
    t.irq_latch = 1;
    if (t.mode & 0x80) {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~0x400u;
            psx_irq_raise(timer_irq[i], (int)i);
        } else {
            t.mode |= 0x400;
        }
    } else {
        t.mode &= ~0x400u;
        psx_irq_raise(timer_irq[i], (int)i);
        t.mode |= 0x400;
    }
    device_event(10, 24 + i, t.count);
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 3; i++) {
        if (!(mask & (1u << timer_irq[i]))) continue;
        const Timer& t = s_tm.counters[i];
        if (!(t.mode & 0x40) && t.irq_latch) continue;
        if (!(t.mode & 0x30)) continue;
        if (i == 2 && timer2_stopped(t)) continue;
        // A hold's cycles come first and end with the count at 0.
        const uint32_t count = t.hold ? 0 : t.count;
        uint32_t d = (uint16_t)(t.target - count);
        if (d == 0) d = 0x10000;
        uint32_t w = 0x10000u - count;
        uint64_t ticks = UINT64_MAX;
        if (t.mode & 0x10) ticks = d;
        if (t.mode & 0x20) {
            bool resets = (t.mode & 0x8) != 0;
            if (!resets || w <= d) {
                if (w < ticks) ticks = w;
            }
        }
        if (ticks == UINT64_MAX) continue;
        const TimerRate r = rate(i);
        const uint64_t owed = ticks * r.den;  // in 1/den ticks; at most 2^16 x 21,570
        uint64_t cyc = t.hold + (owed > s_tm.frac[i] ? (owed - s_tm.frac[i] + r.num - 1) / r.num : 0);
        if (cyc > 0xFFFFFFFFull) cyc = 0xFFFFFFFFull;
        if (i == 0 && timer0_synced(t)) {
            // A blank change may pause, resume or reset the count: look no
            // further than the next one, and not before it while paused.
            const Blank b = blank_window();
            const uint32_t at = interrupts_get_cycles_since_vblank();
            const uint64_t change = cycles_to_blank_change(b, at);
            if (!timer0_counts(t, in_blank(b, at)) || change < cyc) cyc = change;
        }
        if (cyc < best) best = cyc;
    }
    return (uint32_t)best;
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        const Timer& t = s_tm.counters[i];
        if (counts) counts[i] = t.count;
        if (modes)
            modes[i] = (t.mode & 0x1FFF) | (t.irq_latch ? 0x10000u : 0) | ((uint32_t)(t.hold & 3) << 17) |
                       (t.sync_wait ? 0x80000u : 0);
        if (targets) targets[i] = t.target;
        if (toggles) toggles[i] = t.toggle;
        if (remainders) remainders[i] = s_tm.frac[i];
    }
}

bool timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]) {
    // Outside input: every field is checked before any is applied. A
    // remainder is less than the largest divider its timer can have (the 256-dot
    // clock for timer 0 as older states kept it, the PAL line for timer 1), so
    // one advance never owes more ticks than it runs.
    static const uint32_t kMaxDivider[3] = {kSystem * 10, 2157, 8};
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t known = i == 0 ? 0xF1FFFu : 0x71FFFu;
        if (modes && (modes[i] & ~known || ((modes[i] >> 17) & 3) > 2)) return false;
        if (toggles && toggles[i] > 1) return false;
        if (remainders && remainders[i] >= kMaxDivider[i]) return false;
    }
    for (uint32_t i = 0; i < 3; i++) {
        Timer& t = s_tm.counters[i];
        if (counts) t.count = counts[i];
        if (modes) {
            t.mode = modes[i] & 0x1FFF;
            t.irq_latch = (modes[i] >> 16) & 1;
            t.hold = (uint8_t)((modes[i] >> 17) & 3);
            t.sync_wait = (modes[i] >> 19) & 1;
        }
        if (targets) t.target = targets[i];
        if (toggles) t.toggle = toggles[i];
        if (remainders) s_tm.frac[i] = remainders[i];
        // A remainder kept in an older state's finer units stays below a tick.
        const TimerRate r = rate(i);
        s_tm.frac[i] = r.den > 1 ? s_tm.frac[i] % r.den : 0;
    }
    return true;
}

void timers_get_debug(uint32_t i, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired) {
    if (i > 2) return;
    if (count) *count = s_tm.counters[i].count;
    if (target) *target = s_tm.counters[i].target;
    if (mode) *mode = s_tm.counters[i].mode;
    if (fired) *fired = g_timer_irq_fired[i];
}

void timers_set_dot_clock_divisor(uint32_t divisor) {
    if (divisor < 4 || divisor > 10 || divisor == s_tm.dot_divisor) return;
    s_tm.dot_divisor = divisor;
    s_tm.frac[0] = 0;  // a new dot clock starts a new phase
}

void timers_set_display_range(uint32_t x1, uint32_t x2) {
    s_tm.display_x1 = x1 & 0xFFF;
    s_tm.display_x2 = x2 & 0xFFF;
}

bool psx_video_timing_set_pal(bool pal) {
    if ((s_tm.pal != 0) == pal) return false;
    s_tm.pal = pal ? 1 : 0;
    s_tm.generation++;
    g_psx_vblank_cycles = pal ? 677376 : 564480;
    g_psx_hblank_cycles = pal ? 2157 : 2146;
    g_psx_lines_per_frame = pal ? 314 : 263;
    return true;
}
int32_t psx_video_timing_is_pal() { return s_tm.pal; }
uint32_t psx_video_timing_generation() { return s_tm.generation; }
