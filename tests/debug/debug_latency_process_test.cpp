// The latency ring of the running program: a hidden game window on the
// software renderer or on OpenGL stamps each frame's input, pacing and swap; a headless
// run, which never presents, only its input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Kestravo;
using nlohmann::json;

namespace {

struct LatencyCase {
    const char* name;
    std::vector<std::string> args;
    bool presents;
    const char* backend;
};

TEST(DebugLatencyProcess, FramesCarryTheirInputPacingAndSwapTimes) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const std::vector<LatencyCase> cases = {
        {"a hidden window presents every frame", {"--hidden-window", "--renderer", "software"}, true, "software"},
        {"the OpenGL window's swaps", {"--hidden-window", "--renderer", "opengl"}, true, "opengl"},
        {"headless: no swap", {}, false, "software"},
    };
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Kestravo k(std::string("latency_") + (c.presents ? "window_" : "headless_") + c.backend, "", {}, c.args);
        ASSERT_TRUE(k.run_to(60));
        const json j = k.ask({{"id", 7}, {"cmd", "latency"}, {"raw", 1}, {"count", 20}, {"window", 30}});
        ASSERT_EQ(j.value("id", -1), 7) << j.dump();
        const json& s = j["summary"];
        EXPECT_EQ(s["backend"], c.backend);
        EXPECT_GE(s["frames"].get<uint64_t>(), 60u);
        EXPECT_EQ(s["frame_period"]["n"], 30) << "30 frames, each after a held one";
        EXPECT_GT(s["frame_period"]["min_us"].get<double>(), 0.0);
        EXPECT_LE(s["frame_period"]["p50_us"].get<double>(), s["frame_period"]["max_us"].get<double>());
        EXPECT_EQ(s["input_to_swap"]["n"].get<int>() > 0, c.presents);
        EXPECT_EQ(s["swap_block"]["n"].get<int>() > 0, c.presents);
        EXPECT_EQ(s["input_to_paced"]["n"].get<int>() > 0, c.presents) << "a window's frames are paced";
        const json& f = j["frames"];
        ASSERT_EQ(f.size(), 20u);
        EXPECT_EQ(f[0]["input"], 0.0) << "times relative to the first frame's input";
        for (size_t i = 1; i < f.size(); ++i) {
            EXPECT_EQ(f[i]["f"].get<uint64_t>(), f[i - 1]["f"].get<uint64_t>() + 1);
            EXPECT_GT(f[i]["input"].get<double>(), f[i - 1]["input"].get<double>());
        }
        int swapped = 0;
        for (const json& e : f) {
            if (e["swap_begin"] == -1.0) {
                EXPECT_EQ(e["swap_end"], -1.0);
                continue;
            }
            ++swapped;
            EXPECT_GE(e["swap_begin"].get<double>(), e["input"].get<double>());
            EXPECT_GE(e["swap_end"].get<double>(), e["swap_begin"].get<double>());
        }
        EXPECT_EQ(swapped > 0, c.presents);
    }
}

}  // namespace
