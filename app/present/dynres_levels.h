// What the two dynamic-resolution controllers share: the level range and the
// per-level up-blocks they start with, the area prediction and the block
// query. Both records carry these fields under the same names.
#pragma once

#include <algorithm>

#include "psx_dynres.h"

namespace dynres_levels {

constexpr double kNever = -1e9;

template <class C>
void init(C* c, int floor, int ceiling, int start) {
    c->ceiling = std::clamp(ceiling, 1, 32);
    c->floor = std::clamp(floor <= 0 ? 1 : floor, 1, c->ceiling);
    c->level = std::clamp(start, c->floor, c->ceiling);
    c->scaled_share = c->p.share_init;
    c->last_change_t = c->last_down_t = c->last_unbound_t = kNever;
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        c->up_time[i] = kNever;
        c->up_block_s[i] = c->p.up_block_init_s;
    }
    c->down_block_s = c->p.down_block_init_s;
    c->last_reason = "start";
}

// The load at another level: the area share scales with the pixel count.
template <class C>
double predict(const C* c, double load, int from, int to) {
    if (from <= 0 || to <= 0) return load;
    const double area = double(to) * to / (double(from) * from);
    return load * (area * c->scaled_share + (1 - c->scaled_share));
}

template <class C>
double up_blocked_s(const C* c, unsigned level, double now) {
    if (level >= DYNRES_LEVELS) return 0;
    return std::max(0.0, c->up_blocked_until[level] - now);
}

}  // namespace dynres_levels
