// The admission scheduler of rollback play (mnet_sched.h): the wire mapping,
// delay sync, pre-admission (tip arrival, the engine's hold, time sync
// pacing, automatic delay, the cushion check), the remote-miss decision with
// its grace waits, and the "mbe: " lines. All state is one record.
#include "mnet_sched.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_host_options.h"
#include "psx_mnet.h"

namespace {

// Size of the grace table; grace_stall gives a slot outside it no wait at all.
constexpr int kSlots = 8;

// Filled once and then kept across sessions, until mnet_sched_reread_switches clears it. The _said
// flags let a notice print once and are cleared along with the settings.
struct Switches {
    int read;
    int zero_delay, timesync, auto_delay, adapt_delay, gap1_invent;
    int gap1_cap;  // -1 adaptive
    int grace_floor;
    int pacing_diag;
    int mode_said, auto_said, floor_said;
};

// One wait per slot, tied to a wire tick. expired stays set while that tick is still asked for, so
// it can't get a second wait; another tick starts afresh.
struct Grace {
    uint32_t wire;
    uint64_t t0;
    uint8_t active, expired, logged;
};

// Where a time of 0 means "not set", the code stores t ? t : 1, so a clock that really reads 0
// still counts as set. mnet_sched_reset_session zeroes the whole record but the binding, so a new
// field needs no reset of its own unless it must start at another value.
struct Sched {
    MNetSchedBinding b;
    char stall[80];
    // tip arrival
    int tip_seen;
    uint32_t tip;
    uint64_t tip_ms;
    uint32_t tip_ema;
    // time sync
    uint32_t debt;
    uint32_t tick_ema;
    uint32_t last_wire;
    int last_wire_valid;
    uint64_t last_wire_ms;
    uint64_t stall_until;
    int pace_logged;
    uint32_t ahead_streak, pegged_streak;
    uint64_t ts_off_until;
    int32_t lead_min, lead_max;
    int64_t lead_sum;
    uint32_t lead_n;
    uint32_t debt_added, mispredicts, mispredict_age_sum, mispredict_age_max, note_late, suppressed_rb, suppressed_off;
    // cushion rebuild
    int cushion_pending;
    uint64_t cushion_t0, absurd_until, absurd_log_ms;
    // prediction cap
    int pcap_frozen;
    uint32_t pcap_enters, pcap_stalls;
    uint64_t pcap_last_ms, pcap_window_t0, last_bump_ms;
    uint32_t pcap_window_n;
    // automatic delay
    uint32_t ad_ticks, ad_misses, ad_late_n, ad_late_sum, ad_late_max, ad_mispredicts;
    int64_t ad_lead_sum;
    int32_t ad_lead_min;
    // A miss whose outcome is open. The input's arrival closes it and times it; an invention
    // closes it and takes it back out of ad_misses.
    int miss_pending;
    uint32_t miss_wire;
    int miss_wire_valid;
    uint64_t miss_t0;
    // Smoothed transit in sixteenths of a tick, so 24 means 1.5 ticks. It means something only
    // once transit_known is set.
    int32_t transit16;
    int transit_known;
    uint64_t ad_eval_ms, ad_change_ms;
    int ad_changed;
    int32_t ad_last_target;
    int ad_streak;
    int32_t ad_pending_decrease;
    // grace
    Grace grace[kSlots];
    uint32_t grace_ema;
    uint32_t grace_expiry_streak;
    uint64_t grace_off_until;
    // gap 1
    uint32_t gap1_expiry_streak;
    uint64_t gap1_shrink_until;
    uint32_t first_miss_wire;
    uint64_t first_miss_ms;
    // counters and lines
    uint32_t invent_gap[3], invent_tip_stale, invent_gap1_legacy, invent_gap1_phase, invent_runway, grace_waits,
        cushion_waits, gap1_grace, pre_admit_holds, waits, grace_expiries, auto_proposals, adaptive_bumps;
    uint64_t runway_ms, stats_ms, cross_ms, invent_line_ms;
    uint32_t invent_burst;
    int boot_tip_logged;
    uint32_t last_sim;
    int last_sim_valid;
    uint64_t hole_ms;
    uint32_t hole_wire, hole_tip;
    uint64_t score_t0;
    uint32_t score_ep0;
    uint64_t score_rep0;
    uint32_t score_gap1, score_tip_stale, score_miss_need;
    int64_t score_lead_sum;
    int32_t score_lead_min, score_lead_max;
    uint32_t score_n;
    uint64_t score_slack_sum;
    uint32_t score_slack_min, score_slack_max, score_slack_n;
    // cross-platform line deltas
    uint32_t cross_prev[9];
};

Switches s_sw{};
Sched s{};

// The MBE name wins over the PSX one, and an empty value counts as unset, so it falls through to
// the next name and then to the default.
const char* opt(const char* mbe, const char* psx) {
    const char* v = psx_host_option(mbe);
    if (v && *v) return v;
    v = psx_host_option(psx);
    return v && *v ? v : nullptr;
}

// The value goes through atoi, so only a nonzero number turns a switch on; a word such as "on"
// reads as 0 and turns it off.
int opt_on(const char* mbe, const char* psx, int dflt) {
    const char* v = opt(mbe, psx);
    return v ? std::atoi(v) != 0 : dflt;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void read_switches() {
    if (s_sw.read) return;
    s_sw.read = 1;
    s_sw.zero_delay = opt_on("MBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", 0);
    s_sw.timesync = opt_on("MBE_RB_TIMESYNC", "PSX_RB_TIMESYNC", 1);
    s_sw.auto_delay = opt_on("MBE_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY", 1);
    s_sw.adapt_delay = opt_on("MBE_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY", 1);
    s_sw.gap1_invent = opt_on("MBE_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", 1);
    const char* cap = opt("MBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS");
    // A set value fixes the wait for a one-tick gap, and 0 means no wait. Unset gives -1, which
    // lets the round trip choose the wait.
    s_sw.gap1_cap = cap ? clampi(std::atoi(cap), 0, 40) : -1;
    const char* fl = opt("MBE_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS");
    s_sw.grace_floor = fl ? clampi(std::atoi(fl), 0, 200) : 8;
    const char* diag = opt("MBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
    s_sw.pacing_diag = diag && !std::strcmp(diag, "1");
}

// The binding may leave out callbacks and pointers; these accessors then give 0 or null. Without a
// clock time stands still at 0, so no timed wait can run out.
uint64_t now() { return s.b.now_ms ? s.b.now_ms(s.b.user) : 0; }
uint32_t rtt_raw() { return s.b.rtt_ms ? s.b.rtt_ms(s.b.user) : 0; }
int gate(int (*fn)(void*)) { return fn ? fn(s.b.user) != 0 : 0; }
int32_t D() { return s.b.delay ? *s.b.delay : 0; }
int32_t P() { return s.b.pred_depth ? *s.b.pred_depth : 0; }
int32_t slot() { return s.b.slot ? *s.b.slot : 0; }
MNetSession* session() { return s.b.session ? *s.b.session : nullptr; }
// Either delay callback stands in for a session, and the two functions below ask the callback
// before the session.
bool has_session() { return session() || s.b.committed_delay || s.b.request_delay; }

int committed_delay() {
    if (s.b.committed_delay) return s.b.committed_delay(s.b.user);
    // -1 stands for no session; mnet_sched_sync_delay_from_session ignores it, as it does any
    // value below 2.
    return session() ? mnet_session_committed_delay(session()) : -1;
}

int request_delay(int d) {
    if (s.b.request_delay) return s.b.request_delay(s.b.user, d);
    return session() ? mnet_session_request_delay_change(session(), d) != 0 : 0;
}

// The RTT floor: the measured one, at least 8, at least S(D).
uint32_t rtt_floor() {
    // With D=3 and a measured 5 ms, 5 is raised to 8 and then to the synthetic 12.
    uint32_t r = rtt_raw();
    if (r < 8) r = 8;
    const uint32_t syn = mnet_sched_synthetic_rtt(D());
    return r > syn ? r : syn;
}

// The largest lead that counts as normal, D plus the prediction depth. A depth of 0 or less counts
// as 4 and a depth of 1 as 2: D=3 gives 7 with P=0 and 5 with P=1.
int32_t cushion() {
    int32_t p = P();
    if (p <= 0) p = 4;
    else if (p == 1) p = 2;
    return D() + p;
}

void set_stall(const char* t) {
    if (!t || !*t) {
        s.stall[0] = 0;
        return;
    }
    // The text is copied and cut to 79 characters, so the caller's string need not outlive the
    // call.
    std::snprintf(s.stall, sizeof s.stall, "%s", t);
}

void say_mode() {
    if (s_sw.mode_said) return;
    s_sw.mode_said = 1;
    if (s_sw.zero_delay)
        std::printf(
            "mbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no cushion, "
            "permanent pred_depth 1)\n");
    else
        std::printf(
            "mbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is a real cushion; "
            "MBE_RB_ZERO_DELAY=1 restores legacy)\n");
    std::fflush(stdout);
}

uint32_t tip_of(const MNetSessionStats* st) { return st ? st->remote_tip : 0; }

void cross_line(const MNetSessionStats* st, uint32_t sim) {
    if (!s_sw.pacing_diag || !st) return;
    const uint64_t t = now();
    if (s.cross_ms && t - s.cross_ms < 1000) return;
    s.cross_ms = t ? t : 1;
    const uint32_t cur[9] = {s.debt_added,    s.invent_gap[0], s.invent_gap[1],
                             s.invent_gap[2], s.grace_waits,   s.invent_tip_stale,
                             s.invent_runway, s.cushion_waits, 0};
    uint32_t d[9];
    // Unsigned subtraction keeps a difference right even if a counter wraps. A session reset
    // clears cross_prev together with the counters, so the next differences start from zero too.
    for (int i = 0; i < 9; ++i) d[i] = cur[i] - s.cross_prev[i];
    std::memcpy(s.cross_prev, cur, sizeof cur);
    std::printf(
        "mbe: cross_os_pacing platform=linux slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
        "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
        "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
        slot(), sim, st->remote_tip, st->remote_lead, D(), P(), s.tip_ema, unsigned(s.tip_ms ? t - s.tip_ms : 0),
        s.debt, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], s.stall[0] ? s.stall : "-", s.pcap_frozen, cushion());
    std::fflush(stdout);
}

void stats_line(int force) {
    const uint64_t t = now();
    if (!force && s.stats_ms && t - s.stats_ms < 5000) return;
    s.stats_ms = t ? t : 1;
    // gap1_case_a prints the GAP1_PHASE count and gap1_case_b the GAP1_LEGACY count.
    std::printf(
        "mbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
        "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
        "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
        "suppressed_off=%u debt_ms=%u debt_added=%u\n",
        s.invent_gap[0], s.invent_gap[1], s.invent_gap[2], s.gap1_grace, s.invent_gap1_phase, s.invent_gap1_legacy,
        s.tip_ema, s.invent_runway, s.invent_tip_stale, s.invent_gap1_legacy, s.cushion_waits, s.pcap_stalls,
        s.pcap_enters, s.pcap_frozen, D(), P(), cushion(), s.mispredicts, s.note_late, s.suppressed_rb,
        s.suppressed_off, s.debt, s.debt_added);
    std::fflush(stdout);
}

// Step 6 and 7 of pre-admission: the automatic delay every 5 s on the host.
void auto_delay_eval() {
    if (!s_sw.auto_delay || !has_session() || s_sw.zero_delay) return;
    const uint64_t t = now();
    if (s.ad_eval_ms && t - s.ad_eval_ms < 5000) return;
    // The first call only opens the window; without a start time there is no length to judge the
    // tick rate by.
    if (!s.ad_eval_ms) {
        s.ad_eval_ms = t ? t : 1;
        return;
    }
    const uint64_t window_ms = t - s.ad_eval_ms;
    s.ad_eval_ms = t ? t : 1;
    // While media plays only a longer delay is taken: a side that waits a
    // round trip a tick there gets no prediction to hide it.
    const bool media = gate(s.b.media_active);
    if (!s_sw.auto_said) {
        s_sw.auto_said = 1;
        std::printf(
            "mbe: auto delay ON (D provisioned from arrival misses/lateness, host-proposed; MBE_RB_AUTO_DELAY=0 "
            "off)\n");
    }
    const uint32_t ticks = s.ad_ticks, misses = s.ad_misses, late_n = s.ad_late_n, late_sum = s.ad_late_sum,
                   late_max = s.ad_late_max;
    const int64_t lead_sum = s.ad_lead_sum;
    const int32_t lead_min = s.ad_lead_min;
    const uint32_t mispredicts = s.ad_mispredicts;
    // The window's counts are copied and cleared before the returns below, so a window that leads
    // to no proposal does not leak into the next.
    s.ad_ticks = s.ad_misses = s.ad_late_n = s.ad_late_sum = s.ad_late_max = s.ad_mispredicts = 0;
    s.ad_lead_sum = 0;
    s.ad_lead_min = 0x7FFFFFFF;
    // A slow link is a slow match: a window of a few ticks a second is the
    // one that needs a longer delay, so a few dozen ticks are enough to judge.
    if (ticks < 30) {
        s.ad_streak = 0;
        return;
    }
    const int32_t d = D();
    // The cast to 16ths happens before the division to keep fractions. At least 30 ticks are sure
    // here, so the divisor is not zero.
    const int32_t lead_avg16 = int32_t(lead_sum * 16 / ticks);
    // Transit is what the delay loses on the way: D minus the average lead minus one tick. D=4
    // with an average lead of 1.5 gives 64 - 24 - 16 = 24, or 1.5 ticks. The result is held to 0
    // to 12 ticks.
    const int32_t tr = clampi(d * 16 - lead_avg16 - 16, 0, 192);
    s.transit16 = s.transit_known ? (tr + 7 * s.transit16) / 8 : tr;
    s.transit_known = 1;
    // Only slot 0 proposes, so two sides can't pull the delay in different directions. The others
    // have by now updated the transit that cushion_check needs.
    if (slot() != 0) return;
    const uint32_t rate = misses * 1000 / ticks;
    // Most ticks waited and the match ran below 50 ticks a second: the waits
    // cost frames, the delay is short of the link's transit. At full speed
    // the same share of short waits costs nothing and a longer delay only
    // adds lag.
    const bool held = rate > 200 && uint64_t(ticks) * 1000 < 50 * window_ms;
    int32_t target = d;
    const int32_t lmin = lead_min == 0x7FFFFFFF ? 0 : lead_min;
    // Guesses that came out wrong while the peer's input ran at most a tick
    // ahead: the input the delay gives arrives just too late.
    const bool late_guesses = mispredicts >= 2 && lmin < 2;
    if (rate > 20 && late_n) {
        const uint32_t ema = s.tick_ema ? s.tick_ema : 17;
        const uint32_t late_avg = late_sum / late_n;
        // Average lateness rounded up to ticks: 20 ms at 17 ms a tick gives 36 / 17 = 2. The
        // lowest lead can ask for more: -3 makes the step 4. The final step is at most 4, or 6
        // when held.
        int32_t step = int32_t((late_avg + ema - 1) / ema);
        if (step > 2) step = 2;
        if (1 - lmin > step) step = 1 - lmin;
        if (step < 1) step = 1;
        if (held && step < 2) step = 2;
        target = d + std::min(step, held ? 6 : 4);
    } else if (held) {
        // Held ticks with none timed late (a wait that never invents).
        // The peer's input ran up to -lead_min ticks behind: that much more
        // at once, up to six.
        target = d + (1 - lmin > 2 ? (1 - lmin < 6 ? 1 - lmin : 6) : 2);
    } else if (late_guesses) {
        // Each wrong guess is a replay: two ticks more take the jitter.
        target = d + 2;
    } else if (!misses && lmin >= 3) {
        // Two ticks a step at most: the lead a long delay shows is no
        // measure of the transit it hides, and a drop below it is a storm
        // of wrong guesses.
        target = d - lmin + 2;
        // D=8 with a lowest lead of 4 aims at 6; a lowest lead of 7 would aim at 3 but stops at 6
        // as well.
        if (target < d - 2) target = d - 2;
    }
    const int32_t floor = s.b.raised_floor && *s.b.raised_floor ? 6 : 3;
    // Targets stay within 3 to 16, or 6 to 16 with the raised floor. None can be 0, which is why
    // ad_pending_decrease can use 0 for "none".
    target = clampi(target, floor, 16);
    if (media && target < d) return;
    bool propose = false;
    if (target == d) {
        s.ad_streak = 0;
        s.ad_last_target = d;
        s.ad_pending_decrease = 0;
        return;
    }
    if (target > d) {
        s.ad_pending_decrease = 0;
        // The first change, held ticks and late guesses raise the delay at once. Otherwise two
        // windows running must ask for the same target, so one bad window does not lengthen it.
        if (!s.ad_changed || held || late_guesses) propose = true;
        else if (s.ad_last_target == target && s.ad_streak >= 1) propose = true;
        s.ad_streak = s.ad_last_target == target ? s.ad_streak + 1 : 1;
        s.ad_last_target = target;
    } else {
        const bool second = s.ad_pending_decrease != 0;
        // Of the pending and the new target the longer delay is taken, so the drop goes no further
        // than both windows allow.
        if (second && s.ad_pending_decrease > target) target = s.ad_pending_decrease;
        s.ad_pending_decrease = target;
        s.ad_last_target = target;
        const bool quiet =
            (!s.ad_changed || t - s.ad_change_ms >= 30000) && (!s.pcap_last_ms || t - s.pcap_last_ms >= 30000);
        // Shortening is the riskier direction. It needs 30 s without a delay change made here and
        // without a prediction freeze, and after a first change also a second window that asks for
        // it.
        propose = quiet && (!s.ad_changed || second);
    }
    // A refused request leaves the change time and the streak alone, so a later window can try
    // again. D is not written here; it follows when the session's committed delay is read back.
    if (!propose || !request_delay(target)) return;
    s.ad_change_ms = t ? t : 1;
    s.ad_changed = 1;
    s.ad_streak = 0;
    s.ad_pending_decrease = 0;
    ++s.auto_proposals;
    std::printf(
        "mbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) mispredict=%u late avg=%ums max=%ums n=%u lead_avg=%.2f "
        "lead_min=%d transit_est=%.2f ticks)\n",
        d, target, misses, ticks, rate, mispredicts, late_n ? late_sum / late_n : 0, late_max, late_n,
        lead_avg16 / 16.0, lmin, s.transit16 / 16.0);
    std::fflush(stdout);
}

void scorecard(uint32_t sim, int32_t lead) {
    // Pre-admission can run more than once for a tick that has to wait. Counting each sim once
    // keeps waiting ticks from weighing more in the averages.
    if (s.last_sim_valid && s.last_sim == sim) return;
    s.last_sim = sim;
    s.last_sim_valid = 1;
    s.score_lead_sum += lead;
    if (!s.score_n || lead < s.score_lead_min) s.score_lead_min = lead;
    if (!s.score_n || lead > s.score_lead_max) s.score_lead_max = lead;
    ++s.score_n;
    // Replays, tip holds and leads beyond 31 ticks either way say nothing about the link's normal
    // transit, so the automatic delay does not learn from them.
    if (!gate(s.b.episode_active) && !gate(s.b.tip_holding) && lead >= -31 && lead <= 31) {
        ++s.ad_ticks;
        s.ad_lead_sum += lead;
        if (lead < s.ad_lead_min) s.ad_lead_min = lead;
    }
    const uint64_t t = now();
    if (!s.score_t0) {
        s.score_t0 = t ? t : 1;
        return;
    }
    if (t - s.score_t0 < 30000) return;
    const uint32_t ep = s.b.episode_count ? s.b.episode_count(s.b.user) : 0;
    const uint64_t rep = s.b.replay_ticks_total ? s.b.replay_ticks_total(s.b.user) : 0;
    const uint32_t dep = ep - s.score_ep0;
    std::printf(
        "mbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
        "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
        (t - s.score_t0) / 1000.0, dep, dep ? double(rep - s.score_rep0) / dep : 0.0, s.invent_gap[0] - s.score_gap1,
        s.invent_tip_stale - s.score_tip_stale, s.score_miss_need,
        s.score_n ? double(s.score_lead_sum) / s.score_n : 0.0, s.score_lead_min, s.score_lead_max,
        s.score_slack_n ? double(s.score_slack_sum) / s.score_slack_n : 0.0, s.score_slack_min, s.score_slack_max,
        s.score_slack_n, s.transit16 / 16.0, D(), cushion());
    std::fflush(stdout);
    s.score_t0 = t ? t : 1;
    s.score_ep0 = ep;
    s.score_rep0 = rep;
    s.score_gap1 = s.invent_gap[0];
    s.score_tip_stale = s.invent_tip_stale;
    s.score_miss_need = 0;
    s.score_lead_sum = 0;
    // With score_n at 0 the next sample replaces both lead extremes, which is why they are not
    // cleared here.
    s.score_n = 0;
    s.score_slack_sum = s.score_slack_n = s.score_slack_max = 0;
    s.score_slack_min = 0;
}

void cushion_check(int32_t lead) {
    if (!s.cushion_pending || gate(s.b.episode_active)) return;
    const int32_t d = s.b.delay ? D() : 0;
    const int32_t v = cushion();
    // The best lead the link can show: D minus one tick minus the transit, rounded to whole ticks.
    // D=5 with transit16=24 gives 4 - 2 = 2; the result is never below 1.
    int32_t ach = d - 1;
    if (s.transit_known) ach -= (s.transit16 + 8) / 16;
    if (ach < 1) ach = 1;
    const uint64_t t = now();
    if (lead >= d && lead <= v) {
        // A lead from D up to the cushion ends the waiting at once.
        s.cushion_pending = 0;
        std::printf("mbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
    } else if (lead >= ach && lead <= d - 1 && lead <= v && t - s.cushion_t0 > 399) {
        // Transit may keep the lead below D for good. After 400 ms a lead the link can reach is
        // accepted, or remote misses would go on waiting.
        s.cushion_pending = 0;
        std::printf("mbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n", lead,
                    ach, d, s.transit16 / 16.0, unsigned(t - s.cushion_t0));
    } else if (lead > v && (!s.absurd_log_ms || t - s.absurd_log_ms >= 1000)) {
        // A lead above the cushion leaves cushion_pending set; only the line is limited to one a
        // second.
        s.absurd_log_ms = t ? t : 1;
        if (s.absurd_until && t < s.absurd_until)
            std::printf("mbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n", lead, v);
        else std::printf("mbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", lead, v);
    }
    std::fflush(stdout);
}

// 1 keep waiting, 0 invent now.
int grace_stall(int sl, uint32_t wire, uint32_t cap, int flag) {
    if (!s_sw.floor_said) {
        s_sw.floor_said = 1;
        std::printf(
            "mbe: invent grace floor=%d ms (minimum stall before hold-last invent; MBE_RB_INVENT_GRACE_MS — actual "
            "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
            "short cap)\n",
            s_sw.grace_floor);
        std::fflush(stdout);
    }
    if (s_sw.grace_floor == 0 || sl < 0 || sl >= kSlots) return 0;
    const uint64_t t = now();
    if (s.grace_off_until && t < s.grace_off_until) return 0;
    Grace& g = s.grace[sl];
    if (!g.active || g.wire != wire) {
        if (g.active && g.wire + 1 == wire && t - g.t0 >= 1 && t - g.t0 <= 250) {
            // The time between waits begun on neighbouring wire ticks serves as a tick length.
            // Gaps over 250 ms are left out, since a pause would distort the average.
            const uint32_t dt = uint32_t(t - g.t0);
            s.grace_ema = s.grace_ema ? (dt + 3 * s.grace_ema) / 4 : dt;
        }
        // The last wait ended before its budget ran out, which breaks the run of expiries.
        if (g.active && !g.expired) s.grace_expiry_streak = 0;
        g = Grace{wire, t, 1, 0, 0};
        return 1;
    }
    if (g.expired) return 0;
    const uint32_t rtt = rtt_floor();
    const uint32_t ema = s.grace_ema ? s.grace_ema : 17;
    const uint32_t delay_ms = uint32_t(D() > 0 ? D() : 0) * ema;
    // Half the delay, held to 20 to 80 ms, and then the lower of that and the round-trip limit.
    // With D=4, 17 ms ticks, a 30 ms round trip and cap 12, that is 34 against 45 cut to 12, so 12
    // ms. The cap is applied after the floor and wins over it.
    uint32_t budget = delay_ms / 2 < 80 ? delay_ms / 2 : 80;
    if (budget < 20) budget = 20;
    uint32_t lim = rtt * 3 / 2;
    if (lim < uint32_t(s_sw.grace_floor)) lim = uint32_t(s_sw.grace_floor);
    if (cap < lim) lim = cap;
    if (lim < budget) budget = lim;
    if (!g.logged) {
        g.logged = 1;
        std::printf(
            "mbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
            "wire=%u\n",
            budget, s_sw.grace_floor, rtt, rtt_raw(), ema, delay_ms, cap, sl, wire);
        std::fflush(stdout);
    }
    if (t - g.t0 < budget) return 1;
    g.expired = 1;
    ++s.grace_expiries;
    // Fifteen expiries in a row show that waiting does not bring the input in time. For 5 s the
    // waits are skipped, so they stop costing frames.
    if (flag && ++s.grace_expiry_streak >= 15) {
        s.grace_expiry_streak = 0;
        s.grace_off_until = t + 5000;
        std::printf("mbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
        std::fflush(stdout);
    }
    return 0;
}

int stall_with(const char* tag, int sl, uint32_t sim, uint32_t wire, const MNetSessionStats* st, const char** reason) {
    const uint32_t tip = tip_of(st);
    ++s.waits;
    if (wire < tip) {
        // The session holds later input but not this tick.
        uint32_t end = wire + 1;
        int first = -1;
        for (; end <= tip; ++end)
            if (s.b.has_remote_input && s.b.has_remote_input(s.b.user, sl, end)) {
                first = int(end);
                break;
            }
        const uint64_t t = now();
        // The same hole is reported once a second at most; a new tick or a moved tip is reported
        // at once.
        if (!s.hole_ms || t - s.hole_ms >= 1000 || s.hole_wire != wire || s.hole_tip != tip) {
            s.hole_ms = t ? t : 1;
            s.hole_wire = wire;
            s.hole_tip = tip;
            const int32_t red = D() + 1 > 3 ? D() + 1 : 3;
            // First tick of the newest max(D + 1, 3) ones: tip 110 with D=4 gives 106, so a needed
            // tick 100 lies outside.
            const uint32_t lo = tip + 1 - uint32_t(red);
            std::printf(
                "mbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
                sl, sim, wire, tip, end - 1, end - wire, first, st ? st->remote_lead : 0, lo, wire >= lo ? 1 : 0, tag);
            std::fflush(stdout);
        }
        // The stall text names the hole, while reason still carries the rule that made the tick
        // wait.
        set_stall("wire_hole");
    } else {
        set_stall(tag);
    }
    if (reason) *reason = tag;
    return 1;
}

int invent(const char* why, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead, const char** reason) {
    const uint32_t gap = wire > tip ? wire - tip : 0;
    // A gap of 0 or 1 goes to the first counter, 2 to the second and more to the third, so the
    // three add up to all inventions.
    ++s.invent_gap[gap <= 1 ? 0 : gap == 2 ? 1 : 2];
    if (!std::strcmp(why, "TIP_STALE")) ++s.invent_tip_stale;
    else if (!std::strcmp(why, "GAP1_LEGACY")) ++s.invent_gap1_legacy;
    else if (!std::strcmp(why, "GAP1_PHASE")) ++s.invent_gap1_phase;
    else if (!std::strcmp(why, "RUNWAY_EMPTY")) ++s.invent_runway;
    const uint64_t t = now();
    // An invention within 50 ms of the last one belongs to a burst, of which one line in 16 is
    // printed.
    const bool burst = s.invent_line_ms && t - s.invent_line_ms < 50;
    if (!burst || ++s.invent_burst % 16 == 0) {
        std::printf("mbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim,
                    wire, tip, D(), unsigned(P() > 0 ? P() : 0), lead, why, burst ? " (burst)" : "");
        std::fflush(stdout);
    }
    if (!burst) s.invent_burst = 0;
    s.invent_line_ms = t ? t : 1;
    if (s.miss_pending) {
        s.miss_pending = 0;
        // An invented tick did not wait to the end and must not push the delay up as a miss. The
        // count can already be 0 when a window closed in between.
        if (s.ad_misses) --s.ad_misses;
    }
    set_stall(nullptr);
    if (reason) *reason = why;
    return 0;
}

}  // namespace

uint32_t mnet_sched_synthetic_rtt(int32_t d) {
    if (d <= 0) return 17;
    if (17 * d > 99) return 24;
    return uint32_t(17 * d / 4);
}

void mnet_sched_reread_switches() {
    s_sw = Switches{};
    read_switches();
}

void mnet_sched_reset_session() {
    const MNetSchedBinding b = s.b;
    s = Sched{};
    s.b = b;
    // The largest value lets the first lead become the minimum, and -1 matches no target, so no
    // streak can begin on leftover zeros.
    s.ad_lead_min = 0x7FFFFFFF;
    s.ad_last_target = -1;
}

void mnet_sched_bind(const MNetSchedBinding* binding) {
    // The reset carries the old binding over, so the new one has to be stored after it. The struct
    // is copied, but its pointers are followed on later calls and must stay valid until the next
    // bind.
    mnet_sched_reset_session();
    s.b = binding ? *binding : MNetSchedBinding{};
}

int mnet_sched_real_delay_enabled() {
    read_switches();
    say_mode();
    return s_sw.zero_delay ? 0 : 1;
}

// With real delay the tick number is the wire number. In zero-delay mode sim 100 with D=3 reads
// wire 103, with D limited to 255 and a negative D ignored.
uint32_t mnet_sched_wire_for_sim(uint32_t sim) {
    if (mnet_sched_real_delay_enabled()) return sim;
    int32_t d = D();
    if (d < 0) return sim;
    if (d > 255) d = 255;
    return sim + uint32_t(d);
}

void mnet_sched_sync_delay_from_session() {
    if (!s.b.delay || !has_session()) return;
    int c = committed_delay();
    // Static, unlike the session record, so the notice prints once for the whole process.
    static int floor_logged = 0;
    if (c == 2 && s.b.min_delay_flag && *s.b.min_delay_flag && mnet_sched_real_delay_enabled()) {
        c = 3;
        if (!floor_logged) {
            floor_logged = 1;
            std::printf("mbe: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", 2u, 3u);
        }
    }
    // Below 2 nothing is taken over, which covers the -1 of a missing session; an unchanged value
    // returns before the line is printed.
    if (c < 2 || c == *s.b.delay) return;
    std::printf("mbe: delay committed %d → %u (session)\n", *s.b.delay, unsigned(c));
    std::fflush(stdout);
    *s.b.delay = c;
}

// Returns 1 to hold the tick and 0 to let it go on. The tip is timed before the holds, so its
// average keeps learning while a tick waits. Lead statistics come after them, so held calls do not
// count.
int mnet_sched_pre_admit(uint32_t sim, uint32_t wire, const MNetSessionStats* st) {
    read_switches();
    if (!st) return 0;
    const uint64_t t = now();
    // 1. tip arrival
    if (!s.tip_seen || st->remote_tip != s.tip) {
        // Arrival gaps outside 1 to 250 ms are left out, so a pause or two tips in one millisecond
        // does not bend the average, in which a new gap weighs a quarter.
        if (s.tip_seen && t - s.tip_ms >= 1 && t - s.tip_ms <= 250) {
            const uint32_t dt = uint32_t(t - s.tip_ms);
            s.tip_ema = s.tip_ema ? (dt + 3 * s.tip_ema) / 4 : dt;
        }
        s.tip_seen = 1;
        s.tip = st->remote_tip;
        s.tip_ms = t;
    }
    // 2. the engine's hold
    const char* tag = nullptr;
    if (s.b.pre_admit_hold && s.b.pre_admit_hold(s.b.user, sim, wire, &tag)) {
        set_stall(tag && *tag ? tag : "pre_admit_hold");
        ++s.pre_admit_holds;
        cross_line(st, sim);
        return 1;
    }
    // 3. time sync pacing
    const bool episode = gate(s.b.episode_active);
    const bool ts_on = s_sw.timesync && !(s.ts_off_until && t < s.ts_off_until);
    if (!episode && ts_on) {
        if (gate(s.b.media_active)) {
            // A debt left from before would slow the playing media, so it is dropped and not
            // postponed.
            s.debt = 0;
            s.stall_until = 0;
            s.pace_logged = 0;
        } else {
            if (!s.last_wire_valid || wire != s.last_wire) {
                if (s.last_wire_valid && wire == s.last_wire + 1 && t - s.last_wire_ms >= 1 &&
                    t - s.last_wire_ms <= 250) {
                    const uint32_t dt = uint32_t(t - s.last_wire_ms);
                    s.tick_ema = s.tick_ema ? (dt + 7 * s.tick_ema) / 8 : dt;
                }
                s.last_wire = wire;
                s.last_wire_valid = 1;
                s.last_wire_ms = t;
                if (s.debt) {
                    const uint32_t before = s.debt;
                    // Paid once per new wire tick, not per call: a debt of 15 ms is spread over
                    // three ticks as 6, 6 and 3. Without that bound a large debt would show as one
                    // long pause.
                    const uint32_t shave = s.debt < 6 ? s.debt : 6;
                    s.debt -= shave;
                    s.stall_until = t + shave;
                    if (!s.debt || !s.pace_logged) {
                        std::printf("mbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", before,
                                    s.tick_ema);
                        std::fflush(stdout);
                        s.pace_logged = s.debt != 0;
                    }
                }
            }
            // Repeated calls for the tick return here until the slice is over; they add no further
            // slice because last_wire already matches.
            if (s.stall_until && t < s.stall_until) {
                set_stall("timesync_pace");
                return 1;
            }
        }
    }
    // 4. lead statistics and debt
    const int32_t lead = st->remote_lead;
    if (!s.lead_n || lead < s.lead_min) s.lead_min = lead;
    if (!s.lead_n || lead > s.lead_max) s.lead_max = lead;
    s.lead_sum += lead;
    ++s.lead_n;
    if (ts_on && !gate(s.b.media_active) && !episode && !gate(s.b.tip_holding) && !gate(s.b.lockstep_no_invent) &&
        lead < 0) {
        ++s.ahead_streak;
        // Eight calls in a row with a negative lead are needed before any debt is added, then
        // every fourth adds more: the 8th, 12th, 16th. A short dip costs nothing.
        if (s.ahead_streak >= 8 && (s.ahead_streak - 8) % 4 == 0) {
            // Half a tick, held to 4 to 12 ms, up to a total of three ticks. At 17 ms a tick that
            // adds 8 under a cap of 51, so a debt of 46 becomes 51.
            uint32_t g = s.tick_ema ? s.tick_ema / 2 : 8;
            if (s.tick_ema) g = g < 4 ? 4 : g > 12 ? 12 : g;
            const uint32_t cap = s.tick_ema ? 3 * s.tick_ema : 50;
            const uint32_t nd = s.debt + g > cap ? cap : s.debt + g;
            if (nd > s.debt) s.debt_added += nd - s.debt;
            // The cap moves with the tick average; a debt already above it is kept here, not cut.
            s.debt = nd > s.debt ? nd : s.debt;
        }
    } else {
        s.ahead_streak = 0;
    }
    // 5. once a second
    if (!s.runway_ms || t - s.runway_ms >= 1000) {
        s.runway_ms = t ? t : 1;
        const uint32_t raw = rtt_raw();
        uint32_t shown;
        if (D() <= 0) shown = raw > 17 ? raw : 17;
        else {
            uint32_t syn = mnet_sched_synthetic_rtt(D());
            if (syn < 8) syn = 8;
            shown = raw > syn ? raw : syn;
        }
        const int32_t runway = int32_t(st->remote_tip) - int32_t(wire);
        std::printf(
            "mbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
            "rtt=%u rtt_raw=%u\n",
            sim, wire, st->remote_tip, D(), P(), unsigned(P() > 0 ? P() : 0), lead, runway, cushion(), shown, raw);
        std::printf(
            "mbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
            "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
            "suppressed_off=%u D=%d\n",
            slot(), sim, lead, s.lead_n ? int32_t(s.lead_sum / int64_t(s.lead_n)) : 0, s.lead_min, s.lead_max, s.debt,
            s.debt_added, s.mispredicts, s.mispredicts ? s.mispredict_age_sum / s.mispredicts : 0, s.mispredict_age_max,
            s.note_late, s.suppressed_rb, s.suppressed_off, D());
        std::fflush(stdout);
        s.lead_n = 0;
        s.lead_sum = 0;
        cross_line(st, sim);
    }
    // 6-9
    auto_delay_eval();
    scorecard(sim, lead);
    cushion_check(lead);
    return 0;
}

// Returns 1 to wait, with the cause in *reason, or 0 to play a guess. The rules are tried in order
// and the first that applies decides, so lockstep, the boot tip, the prediction cap and the
// cushion can each forbid a guess before the grace rules are reached.
int mnet_sched_on_remote_miss(int sl, uint32_t sim, uint32_t wire, const MNetSessionStats* st, int pd,
                              const char** reason) {
    read_switches();
    if (reason) *reason = nullptr;
    if (!st) {
        set_stall("no_stats");
        return 1;
    }
    const uint64_t t = now();
    const uint32_t tip = st->remote_tip;
    const int32_t lead = st->remote_lead;
    // 1. a new miss
    if (!s.miss_wire_valid || s.miss_wire != wire) {
        // A tick is counted as missed once. Later calls for it leave miss_t0 alone, so its
        // lateness covers the whole wait.
        s.miss_wire = wire;
        s.miss_wire_valid = 1;
        ++s.ad_misses;
        ++s.score_miss_need;
        s.miss_pending = 1;
        s.miss_t0 = t;
    }
    // 2. lockstep
    if (gate(s.b.lockstep_no_invent)) {
        const char* tag = s.b.lockstep_stall_tag ? s.b.lockstep_stall_tag(s.b.user) : nullptr;
        if (!tag || !*tag)
            tag = s.b.lockstep_stall_tag   ? "lockstep_no_invent"
                  : gate(s.b.media_active) ? "media"
                  : gate(s.b.desync_hold)  ? "desync_hold"
                                           : "lockstep_no_invent";
        return stall_with(tag, sl, sim, wire, st, reason);
    }
    // 3. boot tip
    const int32_t dd = D() > 2 ? D() : 2;
    if (int64_t(tip) <= dd) {
        if (!s.boot_tip_logged) {
            s.boot_tip_logged = 1;
            std::printf(
                "mbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                "rematch dig asymmetry)\n",
                sim, wire, tip, D());
            std::fflush(stdout);
        }
        return stall_with("boot_tip_wait", sl, sim, wire, st, reason);
    }
    // 4. prediction cap
    if (int64_t(tip) + pd < int64_t(wire)) {
        // With tip 100 and pd 4, wire 104 may still be guessed and 105 freezes. The comparison is
        // made in 64 bits, so adding to the tip can't wrap.
        set_stall("pcap_freeze");
        if (reason) *reason = "pcap_freeze";
        ++s.pcap_stalls;
        ++s.waits;
        s.pcap_last_ms = t ? t : 1;
        if (!s.pcap_frozen) {
            // Later calls in the same freeze skip this block, so it counts as one entry.
            // mnet_sched_post_admit ends the freeze.
            s.pcap_frozen = 1;
            ++s.pcap_enters;
            std::printf("mbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, pd, wire - tip, D());
            std::fflush(stdout);
            if (slot() == 0 && has_session() && s_sw.adapt_delay && !gate(s.b.media_active)) {
                if (!s.pcap_window_t0 || t - s.pcap_window_t0 >= 5000) {
                    s.pcap_window_t0 = t ? t : 1;
                    s.pcap_window_n = 0;
                }
                // Three freezes within a 5 s window raise the delay by one, at most once in 10 s
                // and never above 16, the limit of the automatic delay. A refused request keeps
                // the count, so the next freeze can ask again.
                if (++s.pcap_window_n >= 3 && (!s.last_bump_ms || t - s.last_bump_ms >= 10000) && D() <= 15) {
                    const int32_t from = D();
                    if (request_delay(from + 1)) {
                        s.last_bump_ms = t ? t : 1;
                        ++s.adaptive_bumps;
                        std::printf("mbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", from,
                                    from + 1, pd);
                        std::fflush(stdout);
                        s.pcap_window_t0 = t ? t : 1;
                        s.pcap_window_n = 0;
                    }
                }
            }
        }
        stats_line(0);
        return 1;
    }
    // 5. cushion
    if (s.cushion_pending && !gate(s.b.episode_active)) {
        // Same mapping as cushion(), but from the depth passed to this call instead of the bound
        // one.
        int32_t p = pd;
        if (p == 1) p = 2;
        else if (p <= 0) p = 4;
        const int32_t v = D() + p;
        if (s.absurd_until && t >= s.absurd_until) s.absurd_until = 0;
        // Only an armed catch-up together with a lead above the cushion gets past this wait.
        // cushion_check ends it in the normal case.
        if (!(s.absurd_until && lead > v)) {
            ++s.cushion_waits;
            return stall_with("cushion_rebuild", sl, sim, wire, st, reason);
        }
    }
    // 6. invent rules
    const uint32_t gap = wire > tip ? wire - tip : 0;
    if (s.first_miss_wire != wire || !s.first_miss_ms) {
        s.first_miss_wire = wire;
        s.first_miss_ms = t ? t : 1;
    }
    const uint64_t missing = t - s.first_miss_ms;
    if (!s_sw.gap1_invent && lead > 0) {
        // Four round trips, held to 150 to 400 ms: a floor of 50 waits 200 ms, one of 12 waits
        // 150. The time runs from the first miss of this wire tick.
        uint32_t lim = 4 * rtt_floor();
        lim = lim < 150 ? 150 : lim > 400 ? 400 : lim;
        if (missing >= lim) return invent("TIP_STALE", sim, wire, tip, lead, reason);
        ++s.grace_waits;
        return stall_with("tip_stale_wait", sl, sim, wire, st, reason);
    }
    if (s_sw.gap1_invent && gap == 1) {
        const uint32_t rtt = rtt_raw();
        uint32_t cap;
        bool phase = false;
        if (s_sw.gap1_cap >= 0) {
            cap = uint32_t(s_sw.gap1_cap);
            if (cap == 0) return invent("GAP1_LEGACY", sim, wire, tip, lead, reason);
        } else {
            const uint32_t ema = s.tip_ema ? s.tip_ema : 17;
            // The tip moved within the last one and a half arrival intervals, up to 25 ms at an
            // average of 17. The input is then likely just out of step, and the guess is counted
            // as GAP1_PHASE.
            phase = s.tip_seen && lead >= 1 && (t - s.tip_ms) * 2 < uint64_t(ema) * 3;
            if (gate(s.b.media_active))
                return invent(phase ? "GAP1_PHASE" : "GAP1_LEGACY", sim, wire, tip, lead, reason);
            // Without a round-trip source the wait is 4 ms. Otherwise it is half the round trip
            // plus 4: 20 ms gives 14, and from 34 ms on it stays at 20.
            cap = !s.b.rtt_ms ? 4 : rtt < 34 ? rtt / 2 + 4 : 20;
        }
        if (rtt > 3 && s.gap1_shrink_until && t < s.gap1_shrink_until && cap > 6) cap = 6;
        // The last argument is 0, so expiries here do not lead to the five-second shutdown; the
        // shrink below is their own brake.
        if (grace_stall(sl, wire, cap, 0)) {
            ++s.gap1_grace;
            ++s.grace_waits;
            return stall_with("gap1_grace", sl, sim, wire, st, reason);
        }
        if (rtt > 3) {
            // Ten expiries with no remote input arriving between them show the wait is wasted, so
            // it is cut to 6 ms for a second. mnet_sched_note_remote_hit starts the count again.
            if (++s.gap1_expiry_streak >= 10) {
                s.gap1_expiry_streak = 0;
                s.gap1_shrink_until = t + 1000;
                std::printf(
                    "mbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT "
                    "only)\n",
                    6u, 1000u);
                std::fflush(stdout);
            }
        } else {
            s.gap1_expiry_streak = 0;
        }
        return invent(phase ? "GAP1_PHASE" : "GAP1_LEGACY", sim, wire, tip, lead, reason);
    }
    const uint32_t rtt = rtt_raw();
    // With two or more ticks missing a guess waits for at least one round trip, and never less
    // than 40 ms, which gives the tip time to move.
    if (gap >= 2 && missing < (rtt > 40 ? rtt : 40)) {
        set_stall("depth_stale_wait");
        if (reason) *reason = "depth_stale_wait";
        ++s.waits;
        return 1;
    }
    // A further wait of up to 12 ms. For a deeper gap it begins only after the one above has run
    // out, as the first call is what starts its clock.
    if (grace_stall(sl, wire, 12, 1)) {
        ++s.grace_waits;
        return stall_with("runway_grace", sl, sim, wire, st, reason);
    }
    return invent("RUNWAY_EMPTY", sim, wire, tip, lead, reason);
}

void mnet_sched_note_remote_hit(int, uint32_t) {
    s.gap1_expiry_streak = 0;
    if (!s.miss_pending) return;
    const uint64_t late = now() - s.miss_t0;
    // Input later than two seconds points to a pause, not to the link, and would swamp the
    // averages. The miss is closed all the same.
    if (late < 2000) {
        ++s.ad_late_n;
        s.ad_late_sum += uint32_t(late);
        if (late > s.ad_late_max) s.ad_late_max = uint32_t(late);
        ++s.note_late;
        s.score_slack_sum += late;
        if (!s.score_slack_n || late < s.score_slack_min) s.score_slack_min = uint32_t(late);
        if (late > s.score_slack_max) s.score_slack_max = uint32_t(late);
        ++s.score_slack_n;
    }
    s.miss_pending = 0;
}

void mnet_sched_post_admit(int flag) {
    // The tick was admitted, so the stall text and a freeze end here; without this the next freeze
    // would not be counted as a new one.
    set_stall(nullptr);
    if (s.pcap_frozen) {
        s.pcap_frozen = 0;
        std::printf("mbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", D(), s.pcap_enters);
        std::fflush(stdout);
    }
    if (flag) stats_line(0);
    if (session() && s_sw.pacing_diag) {
        MNetSessionStats st{};
        // No statistics are passed in, so they are read from the session itself; a binding with
        // callbacks alone prints no such line here.
        mnet_session_get_stats(session(), &st);
        cross_line(&st, st.sim_tick);
    }
}

void mnet_sched_note_mispredict(uint32_t age) {
    read_switches();
    ++s.mispredicts;
    ++s.ad_mispredicts;
    s.mispredict_age_sum += age;
    if (age > s.mispredict_age_max) s.mispredict_age_max = age;
    if (!s_sw.timesync) return;
    const uint64_t t = now();
    if (gate(s.b.episode_active) || gate(s.b.tip_holding) || gate(s.b.media_active)) {
        // The guess is counted above, but no debt is added during a replay, a tip hold or media,
        // as pacing does not run normally then.
        ++s.suppressed_rb;
        return;
    }
    if (s.ts_off_until && t < s.ts_off_until) {
        ++s.suppressed_off;
        return;
    }
    const uint32_t L = s.tick_ema ? s.tick_ema * 5 / 4 : 20;
    const uint32_t cap = s.tick_ema ? 3 * s.tick_ema : 50;
    const uint32_t d = D() <= 0 ? 2 : uint32_t(D());
    uint32_t added = L;
    // The base is one and a quarter ticks, plus a quarter of that for each tick of age beyond D.
    // At 16 ms a tick, D=3 and age 7 give 20 + 20 = 40, under a cap of 48.
    if (age > d) added += L * (age - d) / 4;
    if (s.debt >= cap) {
        // Eighteen wrong guesses in a row at the cap show that slowing down does not help. Pacing
        // stops for 10 s and the debt is dropped, so it is not paid off afterwards.
        if (++s.pegged_streak >= 18) {
            s.pegged_streak = 0;
            s.ts_off_until = t + 10000;
            s.debt = 0;
            std::printf(
                "mbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                "skew)\n");
            std::fflush(stdout);
            return;
        }
    } else {
        s.pegged_streak = 0;
    }
    const uint32_t nd = s.debt + added > cap ? cap : s.debt + added;
    s.debt_added += nd > s.debt ? nd - s.debt : 0;
    // Unlike the ahead rule in pre-admission, this can lower a debt that lies above a shrunken
    // cap.
    s.debt = nd;
}

void mnet_sched_note_episode_boundary() {
    s.pegged_streak = 0;
    // Only the first boundary sets the start. Boundaries that follow while the cushion is pending
    // must not restart the 400 ms that cushion_check waits.
    if (!s.cushion_pending) s.cushion_t0 = now();
    s.cushion_pending = 1;
}

void mnet_sched_timesync_on_episode_boundary() { mnet_sched_note_episode_boundary(); }

void mnet_sched_arm_absurd_invent_catchup() {
    // For 2.5 s a lead above the cushion no longer blocks guesses while the cushion is pending.
    // Arming again starts the time anew.
    s.absurd_until = now() + 2500;
    std::printf(
        "mbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)\n",
        2500u);
    std::fflush(stdout);
}

void mnet_sched_set_admit_stall(const char* text) { set_stall(text); }
void mnet_sched_clear_admit_stall() { set_stall(nullptr); }
// Points into the session record: never null, empty when nothing stalls, and overwritten by the
// next stall. A caller that keeps the text must copy it.
const char* mnet_sched_admit_stall_tag() { return s.stall; }

void mnet_sched_counters(MNetSchedCounters* out) {
    if (!out) return;
    *out = MNetSchedCounters{};
    out->invent_gap1 = s.invent_gap[0];
    out->invent_gap2 = s.invent_gap[1];
    out->invent_gap3 = s.invent_gap[2];
    out->invents = s.invent_gap[0] + s.invent_gap[1] + s.invent_gap[2];
    out->waits = s.waits;
    out->pre_admit_holds = s.pre_admit_holds;
    out->pcap_stalls = s.pcap_stalls;
    out->pcap_enters = s.pcap_enters;
    out->grace_expiries = s.grace_expiries;
    out->debt_ms = s.debt;
    out->auto_proposals = s.auto_proposals;
    out->adaptive_bumps = s.adaptive_bumps;
    // The end time is not cleared when it passes, so it has to be compared with the clock as well.
    out->grace_off = s.grace_off_until && now() < s.grace_off_until;
    out->timesync_off = s.ts_off_until && now() < s.ts_off_until;
    out->cushion_pending = s.cushion_pending;
}
