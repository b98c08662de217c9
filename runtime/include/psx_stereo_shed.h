// When the stereo pair renderer may skip ("shed") an extra view pair: pairs
// that cost more than their budget are skipped in short streaks, with one
// pair rendered now and then to measure again. The renderer owns one record
// and uses it from one thread. Every call ignores a null record.
#pragma once

#include <cstdint>

struct StereoShedPolicy {
    int32_t enabled;  // shedding allowed
    double budget_ms;  // time budget of one pair
    double probe_ms;  // longest streak in time before a probe pair
    int32_t max_streak;  // longest streak in pairs
    double hysteresis;  // shedding stops below budget x hysteresis
    double avg_ms;  // running average cost of a rendered pair
    int32_t shedding;  // a streak is active
    int32_t probe_pending;
    int32_t streak;  // pairs shed in the current streak
    uint64_t streak_start_ms;
    uint64_t last_pair_ms;
    int32_t has_last_pair;
    uint64_t pairs;
    uint64_t total_sheds;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK and
// PSX_STEREO_SHED_HYSTERESIS, each clamped to its range.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
// Forgets the measurements and any streak; the counters of sheds stay.
void stereo_shed_policy_reset(StereoShedPolicy* p);
// 1: skip the next pair.
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
// After a rendered pair; has_time says now_ms is a real time.
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double cost_ms, uint64_t now_ms, int has_time);
int32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
// Time in the current streak (0 when none or now is earlier; -1 when it
// does not fit in 32 bits).
int64_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
// Time since the last rendered pair (0 when unknown or in the future).
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);
