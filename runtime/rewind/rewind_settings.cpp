// Rewind settings: the environment over the player's preference, snapped to
// the steps the history supports (see psx_rewind.h).
#include <cstdio>
#include <cstdlib>

#include "psx_host_options.h"
#include "rewind_internal.h"

namespace rewind_detail {

namespace {

// The one record behind every rewind call. Setters store a preference, getters resolve it on first
// use, and `enabled` below zero means nothing has been resolved yet.
Rewind s_rw;

// A variable set to an empty string counts as unset, so the player's preference still applies.
const char* env_value(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v ? v : nullptr;
}

// Base 0 also takes hex and octal: "0x10" gives 16. Text without a number gives 0.
int env_int(const char* v) { return int(std::strtol(v, nullptr, 0)); }

uint32_t snap_interval(int n) {
    if (n <= 2) return 1;
    if (n <= 6) return 4;
    if (n <= 10) return 8;
    if (n <= 13) return 12;
    return 15;
}

uint32_t snap_depth(int n) {
    if (n <= 75) return 50;
    if (n <= 125) return 100;
    if (n <= 175) return 150;
    return 200;
}

// Zero and negative values are replaced before the range is applied. For the interval, "0" becomes
// 1 while "-1" becomes 60, which then snaps to 15.
int clamp_env(const char* v, int lo, int hi, int zero_as, int negative_as) {
    const int n = env_int(v);
    if (n == 0) return zero_as;
    if (n < 0) return negative_as;
    return n < lo ? lo : n > hi ? hi : n;
}

}  // namespace

Rewind& rewind_state() { return s_rw; }

// Always leaves `enabled` at 0 or 1, which is what stops `resolve_settings_once` from running it
// again.
void resolve_settings() {
    Rewind& r = s_rw;
    if (const char* v = env_value("PSX_REWIND")) r.enabled = v[0] != '0';
    else r.enabled = r.enabled_pref > 0;
    int interval = r.interval_pref >= 0 ? r.interval_pref : 15;
    if (const char* v = env_value("PSX_REWIND_INTERVAL")) interval = clamp_env(v, 1, 60, 1, 60);
    r.interval = snap_interval(interval);
    r.fmv_interval = 4;
    // Unlike the other two, this value is not snapped: 7 stays 7.
    if (const char* v = env_value("PSX_REWIND_FMV_INTERVAL")) r.fmv_interval = uint32_t(clamp_env(v, 1, 16, 1, 16));
    int depth = r.depth_pref >= 0 ? r.depth_pref : 50;
    // The result still goes through `snap_depth`, so 4 ends as 50 and 120 as 100.
    if (const char* v = env_value("PSX_REWIND_DEPTH")) depth = clamp_env(v, 4, 200, 4, 200);
    r.depth = snap_depth(depth);
}

void resolve_settings_once() {
    if (s_rw.enabled < 0) resolve_settings();
}

}  // namespace rewind_detail

using namespace rewind_detail;

void psx_rewind_set_enabled(int on) {
    s_rw.enabled_pref = on ? 1 : 0;
    // Before the first resolve the stored preference is enough, as the first getter will read it.
    if (s_rw.enabled >= 0) resolve_settings();
}

void psx_rewind_set_depth(int depth) {
    s_rw.depth_pref = int(snap_depth(depth));
    if (s_rw.enabled >= 0) resolve_settings();
}

void psx_rewind_set_interval(int frames) {
    s_rw.interval_pref = int(snap_interval(frames));
    if (s_rw.enabled >= 0) resolve_settings();
}

int psx_rewind_wanted() {
    resolve_settings_once();
    return s_rw.enabled;
}
uint32_t psx_rewind_interval() {
    resolve_settings_once();
    return s_rw.interval;
}
uint32_t psx_rewind_fmv_interval() {
    resolve_settings_once();
    return s_rw.fmv_interval;
}
uint32_t psx_rewind_depth() {
    resolve_settings_once();
    return s_rw.depth;
}
