// The CD bisect window (psx_netplay_diag.h): which ticks carry the CD
// bisect lines, from a tick range and an arm after a media resume. Off
// unless PSX_RB_CD_BISECT turns it on; read once a process. Stands on the
// host alone, so the rollback engine arms it without the match.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_host_options.h"
#include "psx_netplay_diag.h"

namespace {

constexpr uint32_t kArmSpanMax = 4095;

struct Bisect {
    bool read = false;
    NpCdBisectWindow w;
} s_bisect;

// A decimal tick with nothing after it but `end`; false on anything else.
bool parse_tick(const char* p, const char** rest, uint32_t* out) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p++ - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = uint32_t(v);
    *rest = p;
    return true;
}

}  // namespace

NpCdBisectWindow np_cd_bisect_parse(const char* bisect, const char* arm_span) {
    NpCdBisectWindow w;
    w.on = bisect && *bisect && *bisect != '0';
    if (!w.on) return w;
    // "lo-hi" anywhere a range can start ("1:200-300", "200-300").
    for (const char* p = bisect; *p; ++p) {
        if (*p < '0' || *p > '9' || (p != bisect && p[-1] >= '0' && p[-1] <= '9')) continue;
        uint32_t lo = 0, hi = 0;
        const char* rest = nullptr;
        if (!parse_tick(p, &rest, &lo) || *rest != '-' || !parse_tick(rest + 1, &rest, &hi)) continue;
        if (hi >= lo) {
            w.lo = lo;
            w.hi = hi;
            w.range_given = true;
        }
        break;
    }
    if (arm_span && *arm_span) {
        char* end = nullptr;
        const long v = std::strtol(arm_span, &end, 10);
        if (end && *end == '\0' && v >= 1 && v <= long(kArmSpanMax)) w.arm_span = uint32_t(v);
    }
    return w;
}

bool np_cd_bisect_window_arm(NpCdBisectWindow* w, uint32_t tick, uint32_t span) {
    if (!w || !w->on) return false;
    const uint64_t end = uint64_t(tick) + (span ? span : w->arm_span);
    w->arm_end = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(end);
    return true;
}

bool np_cd_bisect_window_covers(const NpCdBisectWindow& w, bool in_match, uint32_t sim) {
    if (!w.on) return false;
    if (!in_match) return !w.range_given || w.arm_end != 0;
    return (sim >= w.lo && sim <= w.hi) || sim < w.arm_end;
}

void np_cd_bisect_init() {
    if (s_bisect.read) return;
    s_bisect.read = true;
    s_bisect.w = np_cd_bisect_parse(psx_host_option("PSX_RB_CD_BISECT"), psx_host_option("PSX_RB_CD_BISECT_ARM"));
    if (!s_bisect.w.on) return;
    std::fprintf(stderr,
                 "psxmorvek: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_bisect.w.lo, s_bisect.w.hi, s_bisect.w.arm_span);
    std::fflush(stderr);
}

void np_cd_bisect_cold_reset() { s_bisect.w.arm_end = 0; }

const NpCdBisectWindow& np_cd_bisect_window() {
    np_cd_bisect_init();
    return s_bisect.w;
}

int psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
    np_cd_bisect_init();
    if (!np_cd_bisect_window_arm(&s_bisect.w, tick, span)) return 0;
    const uint32_t last = s_bisect.w.arm_end == 0xFFFFFFFFu ? 0xFFFFFFFFu : s_bisect.w.arm_end - 1;
    std::fprintf(stderr, "psxmorvek: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, last);
    std::fflush(stderr);
    return 1;
}
