// The match's instruments: the status file's rate and escaping, the NAT
// class of an ICE path, the Start verdicts, present-gap figures, the
// own-view shedding thresholds and the CD bisect window.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "psx_host_options.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_match.h"

namespace {

TEST(NetplayDiag, TheStatusFileRateFollowsItsVariable) {
    // The interval is 1000 / hz in whole milliseconds, with the rate held between 1 and 30: "0"
    // counts as 1 and gives 1000, "100" counts as 30 and gives 33. Unset, empty, negative or
    // partly numeric texts fall back to 500.
    const struct {
        const char* hz;
        uint32_t ms;
    } rows[] = {{nullptr, 500}, {"", 500},   {"0", 1000}, {"1", 1000}, {"2", 500},
                {"30", 33},     {"100", 33}, {"x", 500},  {"-3", 500}, {"4x", 500}};
    for (const auto& r : rows) EXPECT_EQ(netplay_diag_interval_ms(r.hz), r.ms) << (r.hz ? r.hz : "(unset)");
}

TEST(NetplayDiag, TextsAreEscapedAndCutToTheirLength) {
    char out[64];
    // The ten characters hold two quotes and a backslash, each of which gains one more, so 13 come
    // out. The count leaves out the terminator.
    EXPECT_EQ(netplay_diag_escape("room \"A\\B\"", 40, out, sizeof out), 13u);
    EXPECT_STREQ(out, "room \\\"A\\\\B\\\"");
    netplay_diag_escape("a\tb\nc\x7f", 40, out, sizeof out);
    EXPECT_STREQ(out, "abc") << "control characters dropped";
    netplay_diag_escape("abcdef", 4, out, sizeof out);
    EXPECT_STREQ(out, "abcd");
    // The limit applies to the escaped text. After "abc" one place is left, but the quote needs
    // two, so it is dropped whole.
    netplay_diag_escape("abc\"", 4, out, sizeof out);
    EXPECT_STREQ(out, "abc") << "an escape never splits at the cut";
    // A null text empties the buffer, which still held "abc" from the call before.
    netplay_diag_escape(nullptr, 4, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(NetplayDiag, AnIcePathNamesItsNatClass) {
    // Without ICE the answer is "lan" whatever the path says, as the first row shows with "relay".
    // A null, empty or pending path all mean that no path is known yet. Both reflexive kinds count
    // as "stun", and an unlisted kind is "unknown" rather than an error.
    const struct {
        int ice;
        const char* path;
        const char* nat;
    } rows[] = {{0, "relay", "lan"},     {1, nullptr, "pending"}, {1, "", "pending"},   {1, "pending", "pending"},
                {1, "failed", "failed"}, {1, "relay", "turn"},    {1, "srflx", "stun"}, {1, "prflx", "stun"},
                {1, "host", "host"},     {1, "tcp", "unknown"}};
    for (const auto& r : rows)
        EXPECT_STREQ(np_diag_ice_nat(r.ice, r.path), r.nat) << r.ice << " " << (r.path ? r.path : "(null)");
    EXPECT_STREQ(np_diag_ice_state_name(0), "idle");
    EXPECT_STREQ(np_diag_ice_state_name(5), "failed");
    // 6 is just past the last named state, and out-of-range values must still give a printable
    // text.
    EXPECT_STREQ(np_diag_ice_state_name(6), "?");
}

TEST(NetplayDiag, AStartPressSoonAfterItsReleaseGetsAVerdict) {
    // The values sit on both sides of each limit: a gap of 0 to 2 gives 1, 3 to 60 gives 2, and
    // from 61 on there is no verdict.
    EXPECT_EQ(np_pad_start_verdict(0), 1);
    EXPECT_EQ(np_pad_start_verdict(2), 1) << "a bounce";
    EXPECT_EQ(np_pad_start_verdict(3), 2);
    EXPECT_EQ(np_pad_start_verdict(60), 2) << "several presses";
    EXPECT_EQ(np_pad_start_verdict(61), 0) << "a new press";
}

TEST(NetplayDiag, PresentGapsGiveTheirP95AndMaximum) {
    std::vector<uint32_t> gaps;
    // The samples run from 100 down to 1, so a figure taken without sorting would be wrong.
    for (uint32_t i = 1; i <= 100; ++i) gaps.push_back(101 - i);
    uint32_t p95 = 0, max = 0;
    netplay_timing_gap_stats(gaps.data(), gaps.size(), &p95, &max);
    // With 100 samples the index is 99 * 95 / 100 = 94 in whole numbers, and the sorted sample
    // there is 95.
    EXPECT_EQ(p95, 95u) << "the sorted sample at (n - 1) * 95 / 100";
    EXPECT_EQ(max, 100u);
    uint32_t one = 17;
    // One sample gives index 0, so both figures are that sample.
    netplay_timing_gap_stats(&one, 1, &p95, &max);
    EXPECT_EQ(p95, 17u);
    EXPECT_EQ(max, 17u);
    // No samples must still write both outputs, or the 17 from the call before would remain.
    netplay_timing_gap_stats(nullptr, 0, &p95, &max);
    EXPECT_EQ(p95, 0u);
    EXPECT_EQ(max, 0u);
}

// Lag = remote lead - delay: 4 or more sheds for at least 60 ticks; it ends
// only once the hold passed with lag below 2.
TEST(NetplayDiag, OwnViewSheddingHoldsUntilThePeerCaughtUp) {
    NetplayViewShed s{};
    // The arguments after the state are the tick, the remote lead and the delay, so the lag here
    // is 5 - 2 = 3. The result is 1 when shedding starts, -1 when it ends and 0 when nothing
    // changes.
    EXPECT_EQ(netplay_view_shed_step(&s, 100, 5, 2), 0) << "lag 3 does not start it";
    EXPECT_EQ(s.on, 0);
    EXPECT_EQ(netplay_view_shed_step(&s, 101, 6, 2), 1) << "lag 4 does";
    // The hold ends 60 ticks after the start: 101 + 60 = 161.
    EXPECT_EQ(s.hold_end, 161u);
    EXPECT_EQ(netplay_view_shed_step(&s, 102, 2, 2), 0) << "caught up, but the hold runs";
    EXPECT_EQ(s.on, 1);
    // The hold is over at 161, but a lag of 4 - 2 = 2 is not below 2, so another 60 ticks begin
    // and end at 221.
    EXPECT_EQ(netplay_view_shed_step(&s, 161, 4, 2), 0) << "lag 2 at the hold's end holds again";
    EXPECT_EQ(s.hold_end, 221u);
    EXPECT_EQ(netplay_view_shed_step(&s, 221, 3, 2), -1) << "lag 1 after the hold ends it";
    EXPECT_EQ(s.on, 0);
    EXPECT_EQ(s.checks_shed, 3u) << "each check while on";
    // A hold end far ahead (a tick count that went back) is brought near.
    NetplayViewShed t{};
    netplay_view_shed_step(&t, 1000, 10, 2);
    // The first check put the hold's end at 1060. Seen from tick 500 that is 560 ticks away, more
    // than a hold can last, so it is moved to 500 + 60. The lag of 1 does not end shedding yet
    // because that hold still runs.
    EXPECT_EQ(netplay_view_shed_step(&t, 500, 3, 2), 0);
    EXPECT_EQ(t.hold_end, 560u);
    EXPECT_EQ(psx_netplay_local_view_shed(), 0) << "no match, nothing shed";
}

TEST(NetplayDiag, TheCdBisectSwitchNamesItsWindow) {
    // A bad range does not turn the switch off: it stays on with 150..250, and so does a range
    // whose number is too large. The span must be a whole number from 1 to 4095, and otherwise it
    // stays 48.
    const struct {
        const char* bisect;
        const char* arm;
        bool on, range;
        uint32_t lo, hi, span;
    } rows[] = {
        {nullptr, nullptr, false, false, 150, 250, 48},
        {"", "10", false, false, 150, 250, 48},
        {"0", nullptr, false, false, 150, 250, 48},
        {"0-100", nullptr, false, false, 150, 250, 48},  // '0'-led: off
        {"1", nullptr, true, false, 150, 250, 48},
        {"300-400", nullptr, true, true, 300, 400, 48},
        {"1:300-400", "96", true, true, 300, 400, 96},
        {"77-77", "4095", true, true, 77, 77, 4095},
        {"400-300", nullptr, true, false, 150, 250, 48},  // high below low keeps 150..250
        {"300-", "0", true, false, 150, 250, 48},
        {"1", "4096", true, false, 150, 250, 48},
        {"1", "12x", true, false, 150, 250, 48},
        {"1", "-5", true, false, 150, 250, 48},
        {"99999999999-3", nullptr, true, false, 150, 250, 48},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.bisect ? r.bisect : "(unset)") + " / " + (r.arm ? r.arm : "(unset)"));
        const NpCdBisectWindow w = np_cd_bisect_parse(r.bisect, r.arm);
        EXPECT_EQ(w.on, r.on);
        EXPECT_EQ(w.range_given, r.range);
        EXPECT_EQ(w.lo, r.lo);
        EXPECT_EQ(w.hi, r.hi);
        EXPECT_EQ(w.arm_span, r.span);
        // Parsing arms nothing, and 0 stands for no arm pending.
        EXPECT_EQ(w.arm_end, 0u);
    }
}

TEST(NetplayDiag, TheCdBisectWindowCoversItsRangeAndAnArmedSpan) {
    NpCdBisectWindow w = np_cd_bisect_parse("300-400", "10");
    // Both ends of the range belong to it: 300 and 400 are in, 299 and 401 are out.
    const struct {
        uint32_t sim;
        bool in;
    } before[] = {{0, false}, {299, false}, {300, true}, {400, true}, {401, false}};
    for (const auto& r : before) EXPECT_EQ(np_cd_bisect_window_covers(w, true, r.sim), r.in) << r.sim;
    EXPECT_FALSE(np_cd_bisect_window_covers(w, false, 350)) << "a named range and no arm: nothing offline";

    ASSERT_TRUE(np_cd_bisect_window_arm(&w, 1000, 0));
    // The end is the first tick not covered: 1000 + 10 = 1010, so 1009 is in and 1010 is out.
    EXPECT_EQ(w.arm_end, 1010u) << "span 0 takes the configured one";
    EXPECT_TRUE(np_cd_bisect_window_covers(w, true, 1009));
    EXPECT_FALSE(np_cd_bisect_window_covers(w, true, 1010));
    // 500 lies outside 300..400 and is covered only because of the arm, which has an end but no
    // start.
    EXPECT_TRUE(np_cd_bisect_window_covers(w, true, 500)) << "everything before the armed end";
    EXPECT_TRUE(np_cd_bisect_window_covers(w, false, 0)) << "an arm pending covers a run outside a match";
    ASSERT_TRUE(np_cd_bisect_window_arm(&w, 2000, 5));
    // A new arm replaces the earlier end, and a span other than 0 goes before the configured one.
    EXPECT_EQ(w.arm_end, 2005u);
    ASSERT_TRUE(np_cd_bisect_window_arm(&w, 0xFFFFFFF0u, 48));
    // The sum would wrap to 0x20, an end that nearly every tick has already passed, so it stops at
    // the largest value instead.
    EXPECT_EQ(w.arm_end, 0xFFFFFFFFu) << "the end saturates on wrap";
    EXPECT_TRUE(np_cd_bisect_window_covers(w, true, 0xFFFFFFFEu));

    const NpCdBisectWindow plain = np_cd_bisect_parse("1", nullptr);
    // Outside a match the default range is not applied, since nobody named it. Inside one it is,
    // with both ends included.
    EXPECT_TRUE(np_cd_bisect_window_covers(plain, false, 0xFFFFFFFFu)) << "no range named: a whole run offline";
    EXPECT_FALSE(np_cd_bisect_window_covers(plain, true, 149));
    EXPECT_TRUE(np_cd_bisect_window_covers(plain, true, 150));
    EXPECT_TRUE(np_cd_bisect_window_covers(plain, true, 250));
    EXPECT_FALSE(np_cd_bisect_window_covers(plain, true, 251));

    NpCdBisectWindow off = np_cd_bisect_parse("0", "10");
    // Arming does not turn the switch on: the call is refused and the end stays 0.
    EXPECT_FALSE(np_cd_bisect_window_arm(&off, 10, 0));
    EXPECT_EQ(off.arm_end, 0u);
    EXPECT_FALSE(np_cd_bisect_window_covers(off, false, 0));
    // 200 would be inside the default 150..250, so it is the switch being off that decides.
    EXPECT_FALSE(np_cd_bisect_window_covers(off, true, 200));
}

// The process's window: read once, armed and cold reset; its crumb line
// carries the tick and the drive's, the MDEC's and the core's fields in order.
TEST(NetplayDiag, TheCdBisectSwitchesAreReadOnceAndACrumbSaysItsTick) {
    // The options must be set before the first call that needs the window, because the process
    // keeps what it reads then. For the same reason the capture starts before that call, which
    // also prints the ON line.
    psx_host_option_set("PSX_RB_CD_BISECT", "1:170-171");
    psx_host_option_set("PSX_RB_CD_BISECT_ARM", "5");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0) << "no match, a range named, nothing armed";
    // A span of 0 takes the 5 from the option, and 0xFFFFFFFE + 5 would wrap, so this arm reaches
    // the top of the tick range.
    EXPECT_EQ(psx_netplay_cd_bisect_arm(0xFFFFFFFEu, 0), 1);
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 1) << "an arm pending";
    np_cd_bisect_cold_reset();
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0) << "a cold reset forgets the arm";
    psx_host_option_set("PSX_RB_CD_BISECT", "0");
    // The option now says "0", which would refuse the arm if it were read again.
    EXPECT_EQ(psx_netplay_cd_bisect_arm(300, 2), 1) << "the switch was read once";
    // 170 is before the armed end of 302, so the tick is covered without a match and prints its
    // crumb.
    np_cd_bisect_tick(170);
    const std::string err = testing::internal::GetCapturedStderr();
    psx_host_option_set("PSX_RB_CD_BISECT", nullptr);
    psx_host_option_set("PSX_RB_CD_BISECT_ARM", nullptr);
    const std::string on =
        "psxmorvek: rb CD bisect ON sim=170..171 +arm=5 after media flush_resume (per-tick crumbs + cd-cmd "
        "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n";
    // The line must be the first thing printed. The search from position 1 on the next line then
    // finds a copy only if it was printed again.
    EXPECT_EQ(err.find(on), 0u) << err;
    EXPECT_EQ(err.find(on, 1), std::string::npos) << "said once";
    EXPECT_NE(err.find("psxmorvek: rb CD bisect arm sim=4294967294..4294967295 (media flush_resume)\n"),
              std::string::npos)
        << err;
    // The printed range names its last tick: 2 ticks from 300 are 300..301, one less than the end
    // that is kept.
    EXPECT_NE(err.find("psxmorvek: rb CD bisect arm sim=300..301 (media flush_resume)\n"), std::string::npos) << err;
    // The values depend on the state of the machine, so the pattern leaves them open. It fixes the
    // tick, the order of the fields and the width of the hexadecimal ones, which a comparison of
    // two peers' lines relies on.
    const std::regex crumb(
        "psxmorvek: rb cd-bisect sim=170 cyc=\\d+ csv=\\d+ pc=[0-9a-f]{8} i_stat=[0-9a-f]{8} clk=[0-9a-f]{8} "
        "cd=[0-9a-f]{8} rd=-?\\d+ reading=\\d+ present_d=-?\\d+ pend=\\d+/-?\\d+ pend_cmd=[0-9a-f]{2} div=-?\\d+ "
        "lba=-?\\d+ rMSF=\\d\\d:\\d\\d:\\d\\d mode=[0-9a-f]{2} irq_f=[0-9a-f]{2} irq_e=[0-9a-f]{2} sec_av=\\d+ "
        "sec_pos=-?\\d+ mdec_age=\\d+ mdec_busy=\\d+ in=\\d+ out=\\d+/\\d+ depth24=\\d xa=\\d fmv_pend=\\d\n");
    EXPECT_TRUE(std::regex_search(err, crumb)) << err;
}

}  // namespace
