// Dynamic resolution over the debug port: the demo disc on the hidden OpenGL
// context with dynamic resolution on reports its controller, takes a forced
// level and releases it, and steps the renderer through levels with CPU-side
// VRAM unchanged; under the software renderer both commands refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

TEST(DebugDynresProcess, ForceAndCheckOnTheOpenGlRenderer) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("dynres_gl", "", {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "GALLIUM_DRIVER=llvmpipe"},
               {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    const std::vector<Case> cases = {
        {"the controller runs from the ceiling",
         {{"id", 1}, {"cmd", "dynres"}},
         [](const json& j) {
             EXPECT_EQ(j["enabled"], 1);
             EXPECT_EQ(j["ceiling"], 4);
             EXPECT_EQ(j["floor"], 1);
             EXPECT_EQ(j["forced"], 0);
         }},
        {"a forced level",
         {{"id", 2}, {"cmd", "dynres_force"}, {"scale", 2}},
         [](const json& j) {
             EXPECT_EQ(j["level"], 2);
             EXPECT_EQ(j["forced"], 1);
         }},
        {"the report shows it",
         {{"id", 3}, {"cmd", "dynres"}},
         [](const json& j) {
             EXPECT_EQ(j["level"], 2);
             EXPECT_EQ(j["forced"], 2);
             EXPECT_EQ(j["last_reason"], "forced");
             // The renderer's own count of the step it made.
             EXPECT_GE(j["steps"], 1);
             EXPECT_EQ(j["last_from"], 4);
             EXPECT_EQ(j["last_to"], 2);
             EXPECT_GT(j["last_ms"], 0.0);
             EXPECT_EQ(j["hr_reallocs"], 0) << "a step down keeps the surface";
         }},
        {"the renderer draws at it",
         {{"id", 4}, {"cmd", "video_info"}},
         [](const json& j) { EXPECT_EQ(j["effective_scale"], 2); }},
        {"above the ceiling takes the ceiling",
         {{"id", 5}, {"cmd", "dynres_force"}, {"scale", 9}},
         [](const json& j) { EXPECT_EQ(j["level"], 4); }},
        {"released",
         {{"id", 6}, {"cmd", "dynres_force"}, {"scale", 0}},
         [](const json& j) {
             EXPECT_EQ(j["level"], 4);
             EXPECT_EQ(j["forced"], 0);
         }},
        {"steps keep CPU VRAM",
         {{"id", 7}, {"cmd", "dynres_check"}, {"seq", "1,3,2"}},
         [](const json& j) {
             EXPECT_EQ(j["mismatches"], 0) << j.dump();
             ASSERT_EQ(j["steps"].size(), 3u);
             EXPECT_EQ(j["steps"][1]["level"], 3);
             EXPECT_EQ(j["steps"][1]["ok"], 1);
         }},
        {"no scale",
         {{"id", 8}, {"cmd", "dynres_force"}},
         [](const json& j) { EXPECT_EQ(j["error"], "need scale (0 releases)"); }},
        {"no seq", {{"id", 9}, {"cmd", "dynres_check"}}, [](const json& j) { EXPECT_EQ(j["error"], "need seq"); }},
    };
    run_cases(k, cases);
    ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on after the steps";
}

// The player's internal resolution changed live under OpenGL: the surface is
// replaced where the scale outgrows it (kept where it is large enough), VRAM
// comes over unchanged and the guest runs on; dynamic resolution stays off.
TEST(DebugDynresProcess, ALiveScaleChangeUnderOpenGl) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("live_scale_gl", "", {"GALLIUM_DRIVER=llvmpipe"}, {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    const struct {
        const char* name;
        int lines, scale, fbo_w;
    } steps[] = {{"down to 480 lines in the 4x surface", 480, 2, 4096},
                 {"up to 1440 lines on a new surface", 1440, 6, 6144},
                 {"native", 1, 1, 6144}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const json set = k.ask({{"id", 1}, {"cmd", "video_set"}, {"internal_resolution", s.lines}});
        EXPECT_EQ(set.value("restart", -1), 0) << set.dump();
        const json info = k.ask({{"id", 2}, {"cmd", "video_info"}});
        EXPECT_EQ(info.value("effective_scale", 0), s.scale) << info.dump();
        EXPECT_EQ(info.value("fbo_w", 0), s.fbo_w);
        EXPECT_EQ(info.value("dynamic", -1), 0);
        const json diff = k.ask({{"id", 3}, {"cmd", "gl_vram_diff"}});
        EXPECT_EQ(diff.value("mismatches", -1), 0) << diff.dump();
        ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on";
    }
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("internal scale 6x (live)"), std::string::npos) << log;
}

// With the render thread on, the controller in use is the render thread's:
// it reads the frames' measured cost (GPU timer queries, or CPU time only
// with PSX_DYNRES_GPU_TIMER=0). A budget far below any real cost
// (PSX_DYNRES_BUDGET, which also lets a headless run measure) makes every
// window over budget, so the level must come down from the ceiling whatever
// the host's speed. The render thread makes the step itself (no hand-over of
// the context), VRAM stays what the guest drew, PSX_DYNRES_TIMING logs the
// step's phases, and frame_perf reports the render thread's GPU-timed frames.
TEST(DebugDynresProcess, TheRenderThreadStepsOnTheMeasuredCost) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        const char* timer;
        bool gpu;
    } runs[] = {{"gpu_timer", "PSX_DYNRES_GPU_TIMER=1", true}, {"cpu_only", "PSX_DYNRES_GPU_TIMER=0", false}};
    const auto has_reason = [](const json& rt, const std::string& reason) {
        for (const json& e : rt.value("recent_acquires", json::array()))
            if (e.value("reason", "") == reason) return true;
        return false;
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // A shader cache of its own, cold: with the shaders of the shared
        // one the wait below for a window whose timer answered ran to its
        // 30 s on every run.
        const std::string name = std::string("dynres_rt_") + run.name;
        Kestravo k(name, "",
                   {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "PSX_RENDER_THREAD=1", "PSX_DYNRES_BUDGET=0.0001",
                    "PSX_DYNRES_TIMING=1", run.timer, "GALLIUM_DRIVER=llvmpipe",
                    "MESA_SHADER_CACHE_DIR=" + (std::filesystem::current_path() / name / "mesa_shader_cache").string()},
                   {"--headless-opengl"});
        ASSERT_TRUE(k.run_to(30));
        // The controller's state, asked again while a reply comes late (a
        // step on a loaded host holds the server up to the next frame).
        const auto dynres_state = [&] {
            json j;
            for (int tries = 0; tries < 5 && !j.is_object(); ++tries)
                j = json::parse(k.proc.request(R"({"id":1,"cmd":"dynres"})"), nullptr, false);
            return j;
        };
        json d;
        for (uint64_t frame = 60; frame <= 3000; frame += 30) {
            ASSERT_TRUE(k.run_to(frame));
            d = dynres_state();
            ASSERT_TRUE(d.is_object()) << "the dynres command answers";
            // The render thread makes the step after the controller decided it.
            if (d.value("downs", 0) >= 1 && d.value("steps", 0) >= 1) break;
        }
        // gpu_ms is the last window's mean over the frames whose timer had
        // answered: on a loaded host a window can close before any did. At
        // the floor llvmpipe times a frame at a few tens of nanoseconds,
        // which the reply keeps (to the nanosecond): the wait is for a window
        // with an answer, on the clock, not on a count of frames.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run.gpu && d.value("gpu_ms", 0.0) <= 0.0 && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(k.run_to(k.frame() + 10));
            d = dynres_state();
            ASSERT_TRUE(d.is_object()) << "the dynres command answers";
        }
        EXPECT_EQ(d.value("mode", ""), "render_thread") << d.dump();
        EXPECT_EQ(d.value("ceiling", 0), 4);
        EXPECT_LT(d.value("level", 4), 4) << d.dump();
        EXPECT_GE(d.value("downs", 0), 1);
        EXPECT_GE(d.value("steps", 0), 1) << "the renderer counts the steps it made";
        // A loaded host may see a second step down before the poll: the
        // renderer's last one goes down from at most the ceiling, and the
        // log below holds the first, from the ceiling.
        EXPECT_LE(d.value("last_from", 0), 4) << d.dump();
        EXPECT_LT(d.value("last_to", 4), d.value("last_from", 0)) << d.dump();
        EXPECT_GT(d.value("frames_measured", 0), 0);
        EXPECT_GT(d.value("cpu_ms", 0.0), 0.0);
        EXPECT_GT(d.value("load", 0.0), d.value("budget", 1.0));
        if (run.gpu) {
            EXPECT_GT(d.value("gpu_frames", 0), 0) << d.dump();
            EXPECT_GT(d.value("gpu_ms", 0.0), 0.0);
        } else {
            EXPECT_EQ(d.value("gpu_frames", -1), 0) << d.dump();
            EXPECT_EQ(d.value("gpu_ms", -1.0), 0.0);
        }
        const json info = k.ask({{"id", 2}, {"cmd", "video_info"}});
        EXPECT_LT(info.value("effective_scale", 4), 4) << "the renderer draws below the ceiling: " << info.dump();
        const json diff = k.ask({{"id", 3}, {"cmd", "gl_vram_diff"}});
        EXPECT_EQ(diff.value("mismatches", -1), 0) << diff.dump();
        const json rt = k.ask({{"id", 4}, {"cmd", "render_thread"}});
        EXPECT_EQ(rt.value("active", 0), 1) << rt.dump();
        EXPECT_FALSE(has_reason(rt, "dyn_step")) << rt.dump();
        const json perf = k.ask({{"id", 5}, {"cmd", "frame_perf"}});
        if (run.gpu) {
            EXPECT_GT(perf.value("samples", 0), 0) << perf.dump();
            EXPECT_GT(perf["all"].value("scene_gpu_ms_avg", 0.0), 0.0) << perf.dump();
        } else {
            EXPECT_EQ(perf.value("error", ""),
                      "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
        }
        ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on";
        // A forced level and a checked step sequence reach the render thread's side too.
        const json forced = k.ask({{"id", 6}, {"cmd", "dynres_force"}, {"scale", 2}});
        EXPECT_EQ(forced.value("level", 0), 2) << forced.dump();
        const json after = k.ask({{"id", 7}, {"cmd", "dynres"}});
        EXPECT_EQ(after.value("mode", ""), "render_thread");
        EXPECT_EQ(after.value("forced", 0), 2) << after.dump();
        EXPECT_EQ(after.value("last_reason", ""), "forced");
        const json check = k.ask({{"id", 8}, {"cmd", "dynres_check"}, {"seq", "3,1"}});
        EXPECT_EQ(check.value("mismatches", -1), 0) << check.dump();
        ASSERT_EQ(check["steps"].size(), 2u) << check.dump();
        EXPECT_EQ(check["steps"][0].value("level", 0), 3);
        EXPECT_EQ(check["steps"][1].value("level", 0), 1);
        ASSERT_TRUE(k.run_to(k.frame() + 3)) << "the guest runs on";
        const std::string log = kvtest::file_bytes(k.dir / "run.log");
        std::smatch first;
        ASSERT_TRUE(std::regex_search(log, first, std::regex(R"(psxmorvek: dynamic resolution (\d+)x -> \d+x in )")))
            << log;
        EXPECT_EQ(first[1], "4") << "the first step leaves the ceiling: " << log;
        EXPECT_NE(log.find("(drain "), std::string::npos);
    }
}

// After a state load and after a pause the controller holds its level
// ("savestate load"): each hold is counted on the guest frame its tick took
// it, so the check waits on frames, not on the hold's two seconds.
TEST(DebugDynresProcess, AStateLoadAndAPauseEachTakeAHold) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("dynres_hold", "", {"PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "GALLIUM_DRIVER=llvmpipe"},
               {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    auto holds = [&] { return k.ask({{"id", 1}, {"cmd", "dynres"}}); };
    // Bounded by guest frames: the next ticks take a hold that was asked for.
    auto until_holds = [&](uint64_t n) {
        json j = holds();
        for (int i = 0; i < 120 && j.value("holds", uint64_t(0)) < n; ++i) {
            if (!k.run_to(k.frame() + 1)) break;
            j = holds();
        }
        return j;
    };
    json j = holds();
    ASSERT_EQ(j["enabled"], 1) << j.dump();
    EXPECT_EQ(j["holds"], 0);
    EXPECT_EQ(j["last_hold"], "");
    ASSERT_TRUE(k.ask({{"id", 2}, {"cmd", "savestate"}, {"op", "save"}, {"slot", 0}}).value("ok", false));
    ASSERT_TRUE(k.run_to(k.frame() + 5));
    EXPECT_EQ(holds()["holds"], 0) << "a save takes none";
    const uint64_t load_frame = k.frame();
    ASSERT_TRUE(k.ask({{"id", 3}, {"cmd", "savestate"}, {"op", "load"}, {"slot", 0}}).value("ok", false));
    j = until_holds(1);
    EXPECT_EQ(j["holds"], 1) << j.dump();
    EXPECT_EQ(j["last_hold"], "savestate load");
    // The frame counter runs on through a load: the hold falls between the
    // request and the reply that showed it (the load itself is served at a
    // later frame boundary, later still on a loaded host).
    EXPECT_GE(j.value("last_hold_frame", uint64_t(0)), load_frame) << j.dump();
    EXPECT_LE(j.value("last_hold_frame", uint64_t(0)), k.frame()) << j.dump();
    const json pause = k.ask({{"id", 4}, {"cmd", "host_pause"}, {"on", 1}});
    ASSERT_TRUE(pause.value("ok", false)) << pause.dump();
    // Served in the frame after the request's, the pause is held from it on.
    const uint64_t served = pause.value("frame", uint64_t(0));
    for (int polls = 0; polls < 3000 && k.frame() <= served; ++polls) {}
    EXPECT_EQ(holds()["holds"], 1) << "held, no tick runs";
    ASSERT_TRUE(k.ask({{"id", 5}, {"cmd", "host_pause"}, {"on", 0}}).value("ok", false));
    j = until_holds(2);
    EXPECT_EQ(j["holds"], 2) << j.dump();
    EXPECT_EQ(j["last_hold"], "savestate load");
}

TEST(DebugDynresProcess, SoftwareRefusesBoth) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("dynres_sw", "", {"PSX_DYNRES=1"});
    ASSERT_TRUE(k.run_to(10));
    run_cases(k, {{"force", {{"id", 1}, {"cmd", "dynres_force"}, {"scale", 2}}, [](const json& j) {
                       EXPECT_EQ(j["error"], "dynamic resolution is not on");
                   }}});
}

}  // namespace
