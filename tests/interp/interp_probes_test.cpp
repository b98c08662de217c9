// Interpreter probes and reports: the boundary probe's watch list and trip
// wire, site records, the call/return watch of an interpreted JALR, and the
// usage report with its split at the title's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "kestravo_interp_profile.h"
#include "psx_debug.h"
#include "psx_interp_probes.h"

using namespace mips;

namespace {

// The interpreter profile, the probe state and the call/return window are process-wide globals, so
// each test sets them up afresh from a reset machine and clears them again. A new test that
// changes another global, such as the frame counter, must put it back itself.
class InterpProbes : public ::testing::Test {
  protected:
    CPUState ctx;
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        dirty_ram_xprobe_reset();
        interp_note_host_stack_base();
        psx_interp_set_title_profile(kestravo_interp_title_profile());
    }
    void TearDown() override {
        psx_interp_set_title_profile(nullptr);
        dirty_ram_xprobe_reset();
        g_callret_lo = g_callret_hi = 0;
    }
};

// Reads the list through its index getter, which returns 0 past the last entry and so ends the
// loop, then checks that the separate count agrees with the number read. A mismatch is reported
// but the list is still returned.
std::vector<uint32_t> watch_list() {
    std::vector<uint32_t> v;
    uint32_t a = 0;
    for (int32_t i = 0; dirty_ram_xprobe_watch_get(i, &a); ++i) v.push_back(a);
    EXPECT_EQ((int32_t)v.size(), dirty_ram_xprobe_watch_count());
    return v;
}

}  // namespace

TEST_F(InterpProbes, WatchListParsesCNotationAndStopsAtTheFirstWord) {
    struct Case {
        const char* text;
        std::vector<uint32_t> want;
    };
    // Watch entries are kept without the segment bits, so 0x8001A954 becomes 0x0001A954. Parsing
    // ends at "word", which keeps the valid number after it out of the list. The second text mixes
    // bases: decimal 12, octal 010 = 8 and hex 0x10 = 16.
    const Case cases[] = {
        {"0x8001A954, 0x80046264; word 0x80010000", {0x0001A954u, 0x00046264u}},
        {"\t12 010\t0x10", {12u, 8u, 16u}},
        {"", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dirty_ram_xprobe_watch_set(c.text);
        EXPECT_EQ(watch_list(), c.want);
    }
    std::string many;
    // Forty numbers go in and 32 stay, so the surplus is dropped without upsetting the list. Valid
    // indexes are then 0 to 31; 32 and -1 both return 0, the same answer that ends the loop in
    // watch_list.
    for (int i = 0; i < 40; ++i) many += std::to_string(i + 1) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(32, nullptr), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, nullptr), 0);
}

TEST_F(InterpProbes, FrameTripFiresOnTheCrossingOverTheThreshold) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    // The first argument is the number of crossings a frame may have: three calls in frame 5 pass
    // and a fourth trips.
    dirty_ram_xprobe_arm(3, 0, 2);
    g_xprobe_env_done = 1;  // the armed values stand
    const uint64_t frame0 = s_frame_count;
    s_frame_count = 1;  // before the warm-up frame: no trip however many
    for (int i = 0; i < 10; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80010000u, 0);
    s_frame_count = 5;
    // The flag runs 0, 1, 0 and fills detail records 10, 11 and 12 after the ten of frame 1. The
    // recorded side is 20 plus the flag, hence 21 in record 11 and 20 in record 12.
    for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80010000u, (uint8_t)(i & 1));
    dirty_ram_xprobe_call_note(&ctx, 0x80099999u, 0x80010000u, 0);  // not watched: not counted
    EXPECT_EQ(g_xsum_seq, 1u);  // frame 1 pushed when frame 5 began
    EXPECT_EQ(g_xsum[0].crossings, 10u);
    EXPECT_EQ(g_xsum[0].entry_hits, 10u);
    EXPECT_EQ(g_xdet_seq, 13u);
    EXPECT_EQ(g_xdet[11].side, 21u);  // the return side
    EXPECT_EQ(g_xdet[12].side, 20u);
    EXPECT_EQ(g_xdet[12].kind, 6u);
    // The death test makes the fourth call in a child process that exits with code 1. The parent's
    // counters don't move, so the JSON below still reports three crossings and no trip.
    EXPECT_EXIT(dirty_ram_xprobe_call_note(&ctx, 0x8001A954u, 0x80010000u, 0), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip");
    s_frame_count = frame0;

    char buf[8192];
    const int32_t n = dirty_ram_xprobe_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string j = buf;
    EXPECT_NE(j.find("\"tripped\": 0,"), std::string::npos) << j;  // the trip ran in the child
    EXPECT_NE(j.find("{\"f\":5,\"cr\":3,\"a954\":3,"), std::string::npos) << j;  // snapshot of frame 5
    // A buffer that is too small gives -1 and an empty string, not cut-off JSON. The earlier text
    // was copied into a string first, because this call overwrites the buffer.
    EXPECT_EQ(dirty_ram_xprobe_json(buf, 64), -1);
    EXPECT_STREQ(buf, "");
}

TEST_F(InterpProbes, SiteRecordsKeepOneHistoryEntryPerFinishedFrame) {
    PsxSiteRecord r;
    psx_site_reset(&r);
    char buf[1024];
    ASSERT_GT(site_json(buf, sizeof buf, "never", &r), 0);
    EXPECT_EQ(std::string(buf),
              "  \"never\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n");
    // A frame enters the history when a later one is noted. Frames 7 (three notes) and 8 (one) are
    // finished and make two entries; frame 9 had no note and gets none; frame 10 is still open
    // with a count of 2.
    for (uint32_t f : {7u, 7u, 7u, 8u, 10u, 10u}) psx_site_note(&r, f);
    EXPECT_EQ(r.history_count, 2u);
    EXPECT_EQ(r.max_per_frame, 3u);
    EXPECT_EQ(r.count, 2u);
    ASSERT_GT(site_json(buf, sizeof buf, "s", &r), 0);
    EXPECT_NE(std::string(buf).find("\"cur_frame\":10,\"cur_count\":2,\"history\":[{\"f\":7,\"n\":3,"),
              std::string::npos)
        << buf;
    EXPECT_EQ(site_json(buf, 20, "s", &r), -1);
    char all[4096];
    EXPECT_GT(dirty_ram_title_sites_json(all, sizeof all), 0);
    EXPECT_NE(std::string(all).find("\"dispatch_80046264\""), std::string::npos);
}

TEST_F(InterpProbes, TheTitleProfileNamesTheCountedAddresses) {
    // Above RAM: the dispatch declines at once, after the count.
    const PsxInterpTitleProfile sites = {0x80900000u, 0x80900010u};
    // With a profile, the four dispatches below hit the entry address twice and the other address
    // once, and 0x80900020 matches neither. Without one, the same four calls must leave both
    // counts at 0.
    const struct {
        const PsxInterpTitleProfile* profile;
        uint32_t entry, other;
    } cases[] = {{nullptr, 0, 0}, {&sites, 2, 1}};
    for (const auto& c : cases) {
        psx_interp_set_title_profile(c.profile);
        psx_site_reset(&g_site_dispatch_entry);
        psx_site_reset(&g_site_dispatch_other);
        for (uint32_t t : {0x80900000u, 0x80900000u, 0x80900010u, 0x80900020u})
            EXPECT_EQ(dirty_ram_dispatch(&ctx, t, 0), 0u);
        EXPECT_EQ(g_site_dispatch_entry.count, c.entry);
        EXPECT_EQ(g_site_dispatch_other.count, c.other);
        char all[4096];
        const int32_t n = dirty_ram_title_sites_json(all, sizeof all);
        if (!c.profile) {
            // 0 means there is nothing to report, as opposed to the -1 that the other JSON writers
            // here return for a short buffer.
            EXPECT_EQ(n, 0) << "no profile, no records";
            EXPECT_EQ(psx_interp_title_profile(), nullptr);
            continue;
        }
        ASSERT_GT(n, 0);
        const std::string j = all;
        // The record names are built from the addresses of the profile in force, so they must
        // follow the one set in this loop.
        for (const char* key : {"\"reentry_interp_80900000\"", "\"dispatch_80900000\"", "\"dispatch_80900010\""})
            EXPECT_NE(j.find(key), std::string::npos) << key << "\n" << j;
        EXPECT_EQ(j.find("8001A954"), std::string::npos) << j;
    }
}

TEST_F(InterpProbes, CallReturnWatchRecordsAnInterpretedJalr) {
    // A JALR linking through t2 is no call: the target is interpreted as a
    // jump (reason 14). JALRs outside the window are not recorded.
    const uint32_t target = kvtest::kCodeBase + 0x100;
    // The LUI/ORI pair builds 0x80010100, which has to equal the target above; moving kCodeBase
    // means changing these immediates too. The JALR is the fourth word, at +12, so it links +20.
    kvtest::poke_words(kvtest::kCodeBase,
                       {lui(t1, 0x8001), ori(t1, t1, 0x100), ori(s0, zero, 0x55), jalr(t2, t1), nop(), nop()});
    kvtest::poke_words(target, {jalr(t2, t1), nop()});
    // The window covers the JALR at +12 but not the one at the target, +0x100, which the second
    // run below relies on.
    g_callret_lo = kvtest::kCodeBase;
    g_callret_hi = kvtest::kCodeBase + 0x10;
    const uint64_t seq = g_callret_seq;
    ctx.r[29] = 0x801FF000u;
    kvtest::step_until(&ctx, kvtest::kCodeBase, target, 100, false);
    ASSERT_EQ(g_callret_seq, seq + 1);
    // The sequence number counts records and its low six bits pick the slot, so the record just
    // made sits at the old sequence number.
    const PsxCallRetRecord& r = g_callret_ring[seq & 63u];
    EXPECT_EQ(r.jalr_pc, kvtest::kCodeBase + 12);
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.sp, 0x801FF000u);
    EXPECT_EQ(r.r16, 0x55u);
    EXPECT_EQ(r.reason, 14u);
    EXPECT_EQ(r.end_pc, target);
    EXPECT_EQ(ctx.r[t2], kvtest::kCodeBase + 20);
    // t1 still holds the target, so this JALR jumps to itself. The step limit of 2 ends the run,
    // as the end address is not reached.
    kvtest::step_until(&ctx, target, kvtest::kCodeBase + 0x100 + 0x100, 2, false);
    EXPECT_EQ(g_callret_seq, seq + 1);  // outside the window
}

TEST_F(InterpProbes, ReportSplitsAtTheTitlesEntry) {
    // The fourth row stays zero and stands for an unused slot: row_count is 4, yet the preload
    // record counts three addresses.
    static PsxDirtyPcRow rows[4] = {};
    rows[0] = {0x00001000u, 5, 50, 2, 0, 0, 0};  // kernel
    rows[1] = {0x00012000u, 9, 90, 3, 0, 0, 0};  // text
    rows[2] = {0x00150000u, 9, 10, 1, 0, 0, 0};  // overlay, as hot as the text row
    PsxInterpReport rep = {};
    rep.kernel_end = 0x10000;
    rep.text_lo = 0x10000;
    rep.text_hi = 0x100000;
    rep.rows = rows;
    rep.row_count = 4;
    for (int i = 0; i < PSX_INTERP_COUNTERS; ++i) rep.interp[i] = 100 + i;
    rep.miss_above[3] = 4;

    std::vector<char> buf(16384);
    ASSERT_GT(psx_interp_report_json(buf.data(), (int32_t)buf.size(), &rep), 0);
    std::string j = buf.data();
    // Before the entry: nothing after it, the preload shows the current counters.
    EXPECT_NE(j.find("\"interpreter_after_game_entry\": {\"blocks_run\": 0, \"insns_run\": 0,"), std::string::npos)
        << j;
    EXPECT_NE(j.find("\"loader_miss_preload\": {\"above_kernel\": {\"miss_cached\": 0, \"no_unit\": 0, "
                     "\"stale_bytes\": 0, \"outside_window\": 4,"),
              std::string::npos)
        << j;
    EXPECT_LT(j.find("\"pc\": \"0x00012000\""), j.find("\"pc\": \"0x00150000\""));  // equal hits: lower pc first
    EXPECT_NE(j.find("\"by_place\": {\"kernel\": {\"addresses\": 1, \"hits\": 5, \"entries\": 2}, \"text\": "
                     "{\"addresses\": 1, \"hits\": 9,"),
              std::string::npos)
        << j;

    // The entry folds the table into the preload record and clears it.
    const uint64_t counters[PSX_INTERP_COUNTERS] = {100, 101, 102, 103, 104};
    // The baseline equals the report's present counters, so the figures after the entry start at
    // 0. Raising interp[1] from 101 to 161 below then shows as insns_run 60.
    psx_interp_preload_counters(&rep.preload, counters, nullptr);
    psx_interp_preload_close(rows, 4, 0x10000, 0x10000, 0x100000, 42, &rep.preload);
    // Closing the preload clears the hits but keeps the pc, so the row can go on counting for the
    // same address.
    EXPECT_EQ(rows[1].hits, 0u);
    EXPECT_EQ(rows[1].pc, 0x00012000u);
    EXPECT_EQ(rep.preload.addresses[0] + rep.preload.addresses[1] + rep.preload.addresses[2], 3u);
    rows[1].hits = 2;
    rep.interp[1] = 161;
    ASSERT_GT(psx_interp_report_json(buf.data(), (int32_t)buf.size(), &rep), 0);
    j = buf.data();
    EXPECT_NE(j.find("\"interpreter_after_game_entry\": {\"blocks_run\": 0, \"insns_run\": 60,"), std::string::npos)
        << j;
    EXPECT_NE(j.find("\"preload\": {\"game_started\": 1, \"frame\": 42, \"addresses\": 3,"), std::string::npos) << j;

    char small[16];
    EXPECT_EQ(psx_interp_report_json(small, sizeof small, &rep), -1);
    EXPECT_STREQ(small, "");
    EXPECT_STREQ(psx_interp_miss_reason_name(9), "mod_entry_hook");
    EXPECT_STREQ(psx_interp_miss_reason_name(10), "unknown");
}
