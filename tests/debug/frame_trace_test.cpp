// The frame trace ring: configuration, commit rules and the two exports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "psx_frame_trace.h"
#include "psx_host_options.h"

namespace {

using nlohmann::json;

// Each table entry configures the process-wide trace with fresh(), opens, fills and commits
// records, then reads them back through the counters or by parsing the exported JSON. Time comes
// from a variable that the cases set by hand, which makes open times and pair ages exact. The
// entries run as separate parameterized tests, and since they share one ring, a case must call
// fresh() before it records.
uint64_t s_now = 0;
uint64_t test_clock() { return s_now; }

// Puts the trace into a known state. The options must be set before configure_from_env reads them,
// and the reset drops records left by an earlier case. Tests that need another start time set
// s_now after this call.
void fresh(const char* on = "1", const char* cap = nullptr) {
    psx_host_option_set("PSX_FRAME_TRACE", on);
    if (cap) psx_host_option_set("PSX_FRAME_TRACE_CAP", cap);
    else psx_host_option_set("PSX_FRAME_TRACE_CAP", nullptr);
    psx_frame_trace_configure_from_env();
    // Static, because the trace is handed a pointer to the table and goes on reading the clock
    // after this function has returned.
    static const FrameTraceClockOps kTestClock = {.now_ms = test_clock};
    psx_frame_trace_attach_clock(&kTestClock);
    psx_frame_trace_reset();
    s_now = 0;
}

// Exports in two passes: a call with no buffer returns the length without the terminator, then a
// buffer one byte larger receives the text. Both passes must report the same length. A max of 0
// exports every record still held.
std::string export_json(size_t max = 0, bool chrome = false) {
    auto write = [&](char* out, int size) {
        return chrome ? psx_frame_trace_to_chrome_json(out, size, max) : psx_frame_trace_to_json(out, size, max);
    };
    const int len = write(nullptr, 0);
    std::string s(size_t(len) + 1, '\0');
    EXPECT_EQ(write(s.data(), len + 1), len);
    // Drops the terminator, which would otherwise count as part of the string and break the exact
    // comparisons in the empty-trace case.
    s.resize(size_t(len));
    return s;
}

// The default stage time is not zero, since a record without any would be committed as missing
// telemetry. A failed ASSERT leaves only this helper, and the calling case carries on.
void commit_one(uint32_t stage_us = 5) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, stage_us);
    psx_frame_trace_commit();
}

struct TraceCase {
    const char* name;
    std::function<void()> run;
};

const TraceCase kCases[] = {
    {"the switch and the capacity from the environment",
     [] {
         // A leading 0 or an empty string switches the trace off, while other text such as "yes"
         // switches it on. Capacities round up to a power of two, so 100 gives 128, and stop at
         // 4096, so 100000 gives 4096. Hexadecimal is accepted: 0x200 is 512.
         struct {
             const char *on, *cap;
             int enabled;
             uint32_t capacity;
         } rows[] = {{"0", "63", 0, 2048},     {"00", "64", 0, 64},      {"", "100", 0, 128},
                     {"yes", "4096", 1, 4096}, {"1", "100000", 1, 4096}, {"1", "0x200", 1, 512}};
         for (const auto& r : rows) {
             fresh(r.on, "2048");  // a value below 64 keeps the capacity it finds
             fresh(r.on, r.cap);
             EXPECT_EQ(psx_frame_trace_enabled(), r.enabled) << r.on;
             EXPECT_EQ(psx_frame_trace_capacity(), r.capacity) << r.cap;
         }
         // While switched off, open refuses, so no record is started.
         fresh("0");
         EXPECT_EQ(psx_frame_trace_open(), 0);
     }},
    {"an attempt with no stage time is missing unless it was shed",
     [] {
         fresh();
         ASSERT_EQ(psx_frame_trace_open(), 1);
         EXPECT_EQ(psx_frame_trace_open(), 0) << "one record open at a time";
         // Nothing was added to this record, so the commit counts it as missing and sets the
         // no-telemetry flag. The second record has no stage time either, but its shed flag
         // exempts it and the count stays at 1.
         psx_frame_trace_commit();
         ASSERT_EQ(psx_frame_trace_open(), 1);
         psx_frame_trace_attempt(2, 1, 7);
         psx_frame_trace_flag(FRAME_TRACE_STALE | FRAME_TRACE_SHED);
         psx_frame_trace_commit();
         EXPECT_EQ(psx_frame_trace_missing(), 1u);
         const json r = json::parse(export_json(2))["records"];
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0]["flags"], uint32_t(FRAME_TRACE_NO_TELEMETRY));
         EXPECT_EQ(r[1]["flags"], uint32_t(FRAME_TRACE_STALE | FRAME_TRACE_SHED));
         char names[96];
         EXPECT_STREQ(psx_frame_trace_flag_names(r[1]["flags"].get<uint32_t>(), names, sizeof names), "stale|shed");
     }},
    {"a long failure reason is cut to 23 characters; pair age counts from the last published",
     [] {
         // Four records open at 10, 20, 25 and again 25, the last because the clock has gone back
         // to 5. Only the third is published, so the second has no earlier pair to measure from
         // and reports age 0, and the fourth reports 25 - 25 = 0.
         fresh();
         s_now = 10;
         ASSERT_EQ(psx_frame_trace_open(), 1);
         psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, 1);
         // The reason is 24 characters long, one more than is kept, so its final "d" is lost.
         psx_frame_trace_result(0, 0, 1, "eye_refused_or_discarded");
         psx_frame_trace_commit();
         s_now = 20;
         commit_one();
         s_now = 25;
         ASSERT_EQ(psx_frame_trace_open(), 1);
         psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, 1);
         // An eye number below zero means that no eye failed, and -3 is exported as -1.
         psx_frame_trace_result(1, 9, -3, nullptr);
         psx_frame_trace_commit();
         s_now = 5;  // a clock going back keeps the open times rising
         commit_one();
         const json j = json::parse(export_json());
         ASSERT_EQ(j["records"].size(), 4u);
         EXPECT_EQ(j["records"][0]["failure"], "eye_refused_or_discarde");
         EXPECT_EQ(std::string(j["records"][0]["failure"]).size(), 23u);
         EXPECT_EQ(j["records"][0]["flags"], FRAME_TRACE_STALE | FRAME_TRACE_FAILED);
         EXPECT_EQ(j["records"][0]["eye_failed"], 1);
         EXPECT_EQ(j["records"][1]["pair_age_ms"], 0) << "before the first published";
         EXPECT_EQ(j["records"][2]["pair_age_ms"], 0);
         EXPECT_EQ(j["records"][2]["source"], 1);
         EXPECT_EQ(j["records"][2]["eye_failed"], -1);
         EXPECT_EQ(j["records"][3]["open_ms"], 25);
         EXPECT_EQ(j["records"][3]["pair_age_ms"], 0);
     }},
    {"5,000 commits at 2,048: the newest ones, and max picks the last ten",
     [] {
         fresh("1", "2048");
         for (int i = 0; i < 5000; ++i) commit_one();
         // 5000 commits less the 2048 held leave 2952 dropped. Sequence numbers start at 1, so the
         // oldest record held is 2953, and the last ten begin at 4991. The exported count covers
         // all commits, not just those held.
         EXPECT_EQ(psx_frame_trace_dropped(), 2952u);
         json j = json::parse(export_json());
         ASSERT_EQ(j["records"].size(), 2048u);
         EXPECT_EQ(j["records"][0]["seq"], 2953);
         EXPECT_EQ(j["records"][2047]["seq"], 5000);
         j = json::parse(export_json(10));
         ASSERT_EQ(j["records"].size(), 10u);
         EXPECT_EQ(j["records"][0]["seq"], 4991);
         EXPECT_EQ(j["count"], 5000);
     }},
    {"an empty trace exports its header and no records",
     [] {
         fresh();
         EXPECT_EQ(export_json(),
                   "{\"enabled\":1,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,"
                   "\"runtime\":\"\",\"target_period_us\":0,\"records\":[]}");
         EXPECT_EQ(export_json(0, true), "{\"traceEvents\":[]}");
         // A size of zero or less writes nothing and returns 0. With four bytes the text is cut to
         // three characters and a terminator, yet the return value is the full 18, so a caller can
         // detect the cut.
         char small[4] = "abc";
         EXPECT_EQ(psx_frame_trace_to_chrome_json(small, 0, 0), 0);
         EXPECT_EQ(psx_frame_trace_to_chrome_json(small, -1, 0), 0);
         EXPECT_EQ(psx_frame_trace_to_chrome_json(small, 4, 0), 18) << "the whole length, cut to the buffer";
         EXPECT_STREQ(small, "{\"t");
     }},
    {"Chrome events lie end to end from the open time",
     [] {
         fresh();
         // The clock counts milliseconds and Chrome timestamps are microseconds, so the first
         // event starts at 7000 and the second at 7000 + 40 = 7040. Stages without time produce no
         // event, and the unknown stage 40 is ignored, which leaves two.
         s_now = 7;
         ASSERT_EQ(psx_frame_trace_open(), 1);
         psx_frame_trace_add(2, 40);
         psx_frame_trace_add(3, 60);
         psx_frame_trace_add(40, 1000);  // no such stage
         psx_frame_trace_commit();
         const json j = json::parse(export_json(0, true));
         ASSERT_EQ(j["traceEvents"].size(), 2u);
         EXPECT_EQ(j["traceEvents"][0]["name"], "eye_begin_l");
         EXPECT_EQ(j["traceEvents"][0]["ts"], 7000);
         EXPECT_EQ(j["traceEvents"][0]["dur"], 40);
         EXPECT_EQ(j["traceEvents"][1]["name"], "eye_guest_l");
         EXPECT_EQ(j["traceEvents"][1]["ts"], 7040);
         EXPECT_EQ(j["traceEvents"][1]["dur"], 60);
         EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
     }},
    {"eye reports land in their eye's fields; stage times saturate",
     [] {
         fresh();
         ASSERT_EQ(psx_frame_trace_open(), 1);
         // Added in 32 bits, these two would wrap round to 0x10; the stage has to stay at its
         // maximum instead.
         psx_frame_trace_add(1, 0xFFFFFFF0u);
         psx_frame_trace_add(1, 0x20);
         psx_frame_trace_draw(0, 12, 3);
         psx_frame_trace_draw(1, 14, 4);
         // There is no eye 2, so this report must leave the totals alone. The exported prims value
         // is 14, not the sum of both eyes, whereas the two GPU leak reports below do add up, 2 +
         // 1 = 3.
         psx_frame_trace_draw(2, 99, 99);
         psx_frame_trace_eye_cycles(1, 500);
         psx_frame_trace_gpu(0, 2);
         psx_frame_trace_gpu(0, 1);
         psx_frame_trace_commit();
         EXPECT_EQ(psx_frame_trace_ids(1, 2), 0) << "no record open";
         const json all = json::parse(export_json(1))["records"];
         ASSERT_EQ(all.size(), 1u);
         const json& r = all[0];
         EXPECT_EQ(r["stages_us"][psx_frame_trace_stage_name(1)], 0xFFFFFFFFu);
         EXPECT_EQ(r["prims_l"], 12u);
         EXPECT_EQ(r["prims_r"], 14u);
         EXPECT_EQ(r["prims"], 14u);
         EXPECT_EQ(r["tex_prims"], 4u);
         EXPECT_EQ(r["cycles_r"], 500u);
         EXPECT_EQ(r["vram_leaks"], 3u);
     }},
};

class FrameTraceRing : public ::testing::TestWithParam<TraceCase> {};

TEST_P(FrameTraceRing, Case) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(FrameTrace, FrameTraceRing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TraceCase>& i) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name and needs each to be unique, so case names must
                             // still differ once spaces and punctuation are removed.
                             std::string n;
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             for (const char* p = i.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                             return n;
                         });

}  // namespace
