// The stereo pair's shed policy (psx_stereo_shed.h).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "psx_host_options.h"
#include "psx_stereo_shed.h"

namespace {

// An empty setting counts as unset, so callers keep the default they already hold.
const char* env_value(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v ? v : nullptr;
}

// A number, or `low` when it is not one or lies below it; at most `high`.
double env_number(const char* v, double low, double high) {
    // Text after the number is ignored, and infinity gives `low`, not `high`: with a range of 10
    // to 5000, "250ms" gives 250 and "inf" gives 10.
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || !std::isfinite(d) || d < low) return low;
    return std::min(d, high);
}

void end_streak(StereoShedPolicy* p) {
    p->shedding = 0;
    p->streak = 0;
}

}  // namespace

void stereo_shed_policy_init(StereoShedPolicy* p) {
    if (!p) return;
    *p = StereoShedPolicy{};
    p->enabled = 1;
    p->probe_ms = 250;
    p->max_streak = 8;
    p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
    if (!p) return;
    // Read without env_value because an empty value here means off, as does a leading 0.
    if (const char* v = psx_host_option("PSX_STEREO_SHED")) p->enabled = *v && *v != '0';
    if (const char* v = env_value("PSX_STEREO_SHED_PROBE_MS")) p->probe_ms = env_number(v, 10, 5000);
    if (const char* v = env_value("PSX_STEREO_SHED_MAX_STREAK")) {
        // strtoll reports overflow through errno but never clears it, so it is zeroed first.
        // Overflow and plain text both end as 1, and "0x10" gives 16.
        errno = 0;
        const long long n = std::strtoll(v, nullptr, 0);
        p->max_streak = int32_t(std::clamp<long long>(errno ? 1 : n, 1, 240));
    }
    if (const char* v = env_value("PSX_STEREO_SHED_HYSTERESIS")) p->hysteresis = env_number(v, 0.5, 1);
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
    if (p) p->budget_ms = ms > 0 ? ms : 0;
}

// Keeps the settings, the budget and total_sheds. With pairs at 0 the next measured pair sets the
// average outright.
void stereo_shed_policy_reset(StereoShedPolicy* p) {
    if (!p) return;
    p->avg_ms = 0;
    p->shedding = 0;
    p->probe_pending = 0;
    p->streak = 0;
    p->streak_start_ms = 0;
    p->pairs = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->enabled) return 0;
    // With a budget of 10 ms and hysteresis of 0.9, shedding starts above 10. An average of 9.5
    // keeps it going but cannot start it, and below 9 it stops.
    if (p->avg_ms > p->budget_ms) {
        if (!p->shedding) {
            p->shedding = 1;
            p->streak = 0;
            p->streak_start_ms = now_ms;
        }
    } else if (p->avg_ms < p->budget_ms * p->hysteresis || !p->shedding) {
        end_streak(p);
        return 0;
    }
    const uint64_t elapsed = now_ms > p->streak_start_ms ? now_ms - p->streak_start_ms : 0;
    if (p->streak < p->max_streak && double(elapsed) < p->probe_ms) {
        ++p->streak;
        ++p->total_sheds;
        return 1;
    }
    // Render this one to measure again.
    p->probe_pending = 1;
    // `shedding` stays set, so if the probe is still over budget the next call starts a new streak
    // from this time.
    p->streak = 0;
    p->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, double cost_ms, uint64_t now_ms, int has_time) {
    if (!p) return;
    const double cost = cost_ms > 0 ? cost_ms : 0;
    if (p->probe_pending) {
        p->probe_pending = 0;
        // Replaces the average because a blend would hide a recovery: from 20 ms, a 5 ms probe
        // would only bring it down to 18.5.
        p->avg_ms = cost;
        if (cost <= p->budget_ms) end_streak(p);
    } else {
        p->avg_ms = p->pairs == 0 ? cost : 0.1 * cost + 0.9 * p->avg_ms;
    }
    ++p->pairs;
    if (has_time) {
        p->last_pair_ms = now_ms;
        p->has_last_pair = 1;
    }
}

int32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

int64_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->shedding || now_ms < p->streak_start_ms) return 0;
    const uint64_t d = now_ms - p->streak_start_ms;
    // A span too long for 32 bits of milliseconds is reported as -1.
    return d > 0xFFFFFFFFull ? -1 : int64_t(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->has_last_pair || now_ms < p->last_pair_ms) return 0;
    return now_ms - p->last_pair_ms;
}
