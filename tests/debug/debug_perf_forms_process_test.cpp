// The performance commands whose owners this build does not have (GL frame
// statistics, the stereo pair renderer), and the phase commands' clamps,
// through the running program:
// `kestravo --headless --debug-port N` on the demo disc with the frame
// trace switched on from the environment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Sends one headless run a table of performance requests and checks the replies that come back
// empty, limited or refused. The settings from the environment show up in the frame trace's reply,
// and out-of-range arguments are brought to the nearest allowed value and reported that way: a
// window of 100 becomes 62 and one of 0 becomes 1.
TEST(DebugPerfFormsProcess, EmptyFormsAndTheFrameTraceSwitch) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("perf_forms", "", {"PSX_FRAME_TRACE=yes", "PSX_FRAME_TRACE_CAP=100"});
    ASSERT_TRUE(k.run_to(10));
    const std::vector<Case> cases = {
        {"the frame trace: on, 100 rounds up to 128, max below 0 taken as 0",
         {{"id", 1}, {"cmd", "frame_trace"}, {"max", -5}},
         [](const json& j) {
             EXPECT_EQ(j["enabled"], 1);
             EXPECT_EQ(j["capacity"], 128);
             EXPECT_EQ(j["max"], 0);
             EXPECT_EQ(j["trace"]["capacity"], 128);
             // Empty because max came out as 0, not because the trace is off: the reply above says
             // it is enabled.
             EXPECT_TRUE(j["trace"]["records"].empty());
         }},
        {"the Chrome form",
         {{"id", 2}, {"cmd", "frame_trace"}, {"format", "chrome"}},
         [](const json& j) { EXPECT_EQ(j["trace"], json::parse(R"({"traceEvents":[]})")); }},
        {"latency with its raw frames",
         {{"id", 3}, {"cmd", "latency"}, {"raw", 1}},
         [](const json& j) {
             EXPECT_EQ(j["summary"]["backend"], "software");
             // A headless run never swaps, so no frame has an input-to-swap time to count.
             EXPECT_EQ(j["summary"]["input_to_swap"]["n"], 0);
             // Only the type is checked, as the number of frames held depends on how far the run
             // has got.
             EXPECT_TRUE(j["frames"].is_array());
         }},
        {"no GL frame statistics",
         {{"id", 4}, {"cmd", "frame_perf"}},
         [](const json& j) {
             EXPECT_EQ(j["error"], "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
         }},
        {"a window of 100 s is 62",
         {{"id", 5}, {"cmd", "phase_profile"}, {"window", 100}},
         [](const json& j) { EXPECT_EQ(j["window_s"], 62); }},
        {"a window of 0 is 1",
         {{"id", 6}, {"cmd", "phase_profile"}, {"window", 0}},
         [](const json& j) { EXPECT_EQ(j["window_s"], 1); }},
        {"the translated-code table",
         {{"id", 7}, {"cmd", "phase_hot"}, {"set", "s"}},
         [](const json& j) { EXPECT_EQ(j["set"], "static"); }},
    };
    run_cases(k, cases);
}

}  // namespace
