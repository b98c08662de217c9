// The latency ring of the running program: a hidden game window on the
// software renderer or on OpenGL stamps each frame's input, pacing and swap; a headless
// run, which never presents, only its input. The frame stamps carry the
// pacer's wait and the window's present is a host span, so a frame's own
// work is its interval less both.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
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

// A sanitized build's demo frame takes about twice the display's period: the
// pacer finds each frame late and releases it at once, so only a release
// build's window is seen to wait in it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesFitTheirPeriod = false;
#else
constexpr bool kFramesFitTheirPeriod = true;
#endif

// A hidden window on each renderer, and a headless run.
const std::vector<LatencyCase>& runs() {
    static const std::vector<LatencyCase> cases = {
        {"a hidden window presents every frame", {"--hidden-window", "--renderer", "software"}, true, "software"},
        {"the OpenGL window's swaps", {"--hidden-window", "--renderer", "opengl"}, true, "opengl"},
        {"headless: no swap", {}, false, "software"},
    };
    return cases;
}

TEST(DebugLatencyProcess, FramesCarryTheirInputPacingAndSwapTimes) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    for (const LatencyCase& c : runs()) {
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

        // Each stamp's extra is the pacer's wait since the stamp before, and each
        // present of the window a "frame_present" span on the emulation thread,
        // stamped with the frame whose pass presented: both lie inside the interval
        // between the two stamps around them. Headless nothing is paced or presented.
        const json w = k.ask({{"id", 2}, {"cmd", "frame_wall_ring"}, {"from", 20}, {"n", 40}});
        const json sp = k.ask({{"id", 3}, {"cmd", "host_span_ring"}, {"from", 0}, {"n", 65536}});
        ASSERT_EQ(w["stride"], 6) << w.dump();
        const json& st = w["f"];
        ASSERT_EQ(st.size(), 240u) << w.dump();
        std::map<uint64_t, uint64_t> present_us;  // by the frame that presented
        for (const json& e : sp["events"]) {
            if (e[1] != "frame_present") continue;
            EXPECT_EQ(e[5], 1) << "presented on the emulation thread: " << e.dump();
            present_us[e[4].get<uint64_t>()] += e[3].get<uint64_t>();
        }
        uint64_t waited = 0, presented = 0;
        for (size_t i = 6; i < st.size(); i += 6) {
            const uint64_t frame = st[i].get<uint64_t>(),
                           interval = st[i + 1].get<uint64_t>() - st[i - 5].get<uint64_t>();
            ASSERT_EQ(frame, st[i - 6].get<uint64_t>() + 1);
            const uint64_t wait = st[i + 3].get<uint64_t>(),
                           shown = present_us.count(frame - 1) ? present_us[frame - 1] : 0;
            EXPECT_LE(wait + shown, interval + 2)
                << "frame " << frame << ": the wait and the present inside the interval";
            waited += wait;
            presented += shown;
        }
        if (kFramesFitTheirPeriod || !c.presents) {
            EXPECT_EQ(waited > 0, c.presents) << "a window's frames wait in the pacer";
        }
        EXPECT_EQ(presented > 0, c.presents) << sp.dump().substr(0, 2000);
    }
}

}  // namespace
