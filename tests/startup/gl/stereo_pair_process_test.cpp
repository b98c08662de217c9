// Stereo and local pairs through the running program: the demo disc in a
// hidden OpenGL window, held at a frame, renders a pair from the debug port
// (each eye its own fill of the display area). The machine is untouched, the
// dumped eyes are the two fills, the window shows them side by side, and once
// the guest runs on, the frame presents keep showing the pair until it is
// 24 vertical blanks old.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../debug/demo_debug_run.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvtest::hold;
using kvtest::Kestravo;
using kvtest::present_shot;

namespace {

// GP0 fill of (x, y, w, h) with a 24-bit colour (0xBBGGRR).
json fill(uint32_t bgr, int x, int y, int w, int h) {
    return {0x02000000u | bgr, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)};
}

// The share of a picture's pixels in the box whose colour is (r, g, b) within 16.
double share(const startup_test::Picture& p, int x0, int y0, int x1, int y1, int r, int g, int b) {
    size_t n = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all) {
            const uint8_t* c = p.at(x, y);
            n += std::abs(c[0] - r) < 16 && std::abs(c[1] - g) < 16 && std::abs(c[2] - b) < 16;
        }
    return all ? double(n) / double(all) : 0.0;
}

uint64_t presents(const Kestravo& k) {
    return k.ask({{"cmd", "stereo_stats"}})["published"].value("presents", uint64_t(0));
}

TEST(StereoPairProcess, APairIsDumpedAndPresentedSideBySide) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("stereo_pair", "", {"PSX_RENDER_PASS_VERIFY=1", "PSX_GL_PRESENT_PROBE=1"},
               {"--hidden-window", "--renderer", "opengl"},
               "[video]\nantialiasing = false\ninternal_resolution = \"2x\"\n");
    ASSERT_TRUE(k.run_to(30));
    hold(k);
    const json gpu = k.ask({{"cmd", "gpu_state"}});
    const int dx = gpu.value("display_x", 0), dy = gpu.value("display_y", 0);
    const int w = gpu.value("width", 0), h = gpu.value("height", 0);
    ASSERT_GT(w, 0) << gpu.dump();
    ASSERT_GT(h, 0);
    const int scale = k.ask({{"cmd", "video_info"}}).value("hr_scale", 0);
    ASSERT_GT(scale, 0);
    const json rect = {dx, dy, w, h};
    const json eyes = {{{"gp0", fill(0x0000FF, dx, dy, w, h)}}, {{"gp0", fill(0x00FF00, dx, dy, w, h)}}};
    const json regs0 = k.ask({{"cmd", "get_registers"}});

    struct PairCase {
        const char* name;
        json request;
        int result;
        const char* failure;
    };
    const std::vector<PairCase> cases = {
        // The mod's budget covers a software GL's slow pairs: none is shed.
        {"nine frames a pair", {{"pair", 1}, {"rect", rect}, {"frames", 9}, {"budget_ms", 999.0}}, 0, "arguments"},
        {"a rectangle past VRAM", {{"pair", 1}, {"rect", {1000, 0, 25, 16}}}, 0, "arguments"},
        {"a local pair of the two views", {{"pair", 2}, {"rect", rect}, {"eyes", eyes}}, 1, ""},
        {"the stereo pair, dumped and shown",
         {{"pair", 1}, {"rect", rect}, {"eyes", eyes}, {"presentation", 1}, {"present", 1}},
         1,
         ""},
    };
    for (const PairCase& c : cases) {
        if (std::string(c.name) == "the stereo pair, dumped and shown") {
            const json dump = k.ask({{"cmd", "stereo_dump"}, {"path", "eyes"}, {"count", 1}});
            ASSERT_EQ(dump.value("count", 0), 1) << dump.dump();
        }
        json req = c.request;
        req["cmd"] = "render_pass_run";
        const json j = k.ask(req);
        EXPECT_EQ(j.value("result", -1), c.result) << c.name << ": " << j.dump();
        EXPECT_EQ(j.value("last_failure", std::string("?")), c.failure) << c.name;
        EXPECT_EQ(j["state_before"], j["state_after"]) << c.name;
        EXPECT_EQ(j["stats"].value("verify_mismatch", -1), 0) << c.name;
    }

    const json st = k.ask({{"cmd", "stereo_stats"}});
    EXPECT_EQ(st.value("pairs", 0), 2) << st.dump();
    EXPECT_EQ(st.value("refused", 0), 2);
    EXPECT_EQ(st["eye_cycles"][0], st["eye_cycles"][1]) << "both eyes start from one moment";
    EXPECT_EQ(st["eye_hashes"][0], st["eye_hashes"][1]);
    EXPECT_NE(st["eye_hashes"][0], "0000000000000000") << "verification hashed the checkpoint";
    // Each pair's first eye takes the whole checkpoint; the second keeps it
    // (verified above: the machine's digest is unchanged).
    EXPECT_EQ(st.value("checkpoint_saves", 0), 2);
    EXPECT_EQ(st.value("checkpoint_reuses", 0), 2);
    EXPECT_EQ(st.value("checkpoint_ram_bytes", 0), 2 * 2097152);
    EXPECT_EQ(st["published"].value("valid", 0), 1);
    EXPECT_EQ(st["published"].value("width", 0), w * scale) << "an eye is the display area at the internal scale";
    EXPECT_EQ(st["published"].value("mode", 0), 1);
    ASSERT_EQ(st["captures"].size(), 1u);
    const uint64_t pair_id = st["captures"][0].value("pair_id", uint64_t(0));
    EXPECT_EQ(pair_id, st.value("last_pair_id", uint64_t(1)));
    EXPECT_EQ(k.ask({{"cmd", "get_registers"}}).dump(), regs0.dump()) << "the pairs left the processor as it was";

    char name[32];
    std::snprintf(name, sizeof name, "p%06llu_", static_cast<unsigned long long>(pair_id));
    const fs::path eyes_dir = k.dir / "eyes";
    const startup_test::Picture left = startup_test::read_png(eyes_dir / (std::string(name) + "left.png"));
    const startup_test::Picture right = startup_test::read_png(eyes_dir / (std::string(name) + "right.png"));
    const startup_test::Picture sbs = startup_test::read_png(eyes_dir / (std::string(name) + "sbs.png"));
    const int ew = w * scale, eh = h * scale;
    ASSERT_EQ(left.width, ew);
    ASSERT_EQ(left.height, eh);
    EXPECT_EQ(share(left, 0, 0, ew, eh, 255, 0, 0), 1.0) << "the left eye is its red fill";
    EXPECT_EQ(share(right, 0, 0, ew, eh, 0, 255, 0), 1.0) << "the right eye is its green fill";
    ASSERT_EQ(sbs.width, 2 * ew);
    EXPECT_EQ(share(sbs, 0, 0, ew, eh, 255, 0, 0), 1.0);
    EXPECT_EQ(share(sbs, ew, 0, 2 * ew, eh, 0, 255, 0), 1.0);

    // The held window is the pair side by side (8:3 inside the window's 4:3).
    ASSERT_EQ(present_shot(k, "win.png").value("wrote", 0), 1);
    const startup_test::Picture win = startup_test::read_png(k.dir / "install" / "captures" / "win.png");
    ASSERT_GT(win.width, 0);
    const int mid = win.height / 2, band = win.height / 8;
    EXPECT_GT(share(win, 0, mid - band, win.width / 2, mid + band, 255, 0, 0), 0.95) << "left half red";
    EXPECT_GT(share(win, win.width / 2, mid - band, win.width, mid + band, 0, 255, 0), 0.95) << "right half green";
    EXPECT_GT(share(win, 0, 0, win.width, win.height / 8, 0, 0, 0), 0.95) << "black above the 8:3 canvas";

    // The present ring: the game's VRAM presents of the display area, then
    // the pair's present over the 8:3 canvas (its centre is the right eye's
    // first column).
    const json ring = k.ask({{"cmd", "gl_present_ring"}, {"n", 64}});
    ASSERT_GT(ring.value("total", 0), 1) << ring.dump();
    const json& events = ring["events"];
    const json* stereo = nullptr;
    const json* vram = nullptr;
    for (const json& e : events) {
        if (e[2] == "stereo") stereo = &e;
        else if (e[2] == "vram") vram = &e;
    }
    ASSERT_TRUE(stereo && vram) << ring.dump();
    EXPECT_EQ((*vram)[4][2], w) << "a VRAM present's source is the display area (either buffer)";
    EXPECT_EQ((*vram)[4][3], h);
    EXPECT_EQ((*vram)[8][3], 1) << "its source pixel was probed";
    const json& canvas = (*stereo)[5];
    EXPECT_EQ(canvas[2].get<int>() * 3 / 8, canvas[3].get<int>()) << canvas.dump();
    EXPECT_EQ((*stereo)[6], json({0, 255, 0})) << "the window pixel at the canvas centre";
    EXPECT_EQ((*stereo)[7], 0) << "no GL error";

    // A prepared local pair waits under its handle: committed it is the
    // published pair; cancelled, its handle publishes nothing.
    const json prep = k.ask({{"cmd", "render_pass_run"}, {"pair", 3}, {"rect", rect}, {"eyes", eyes}});
    ASSERT_EQ(prep.value("result", 0), 1) << prep.dump();
    const uint64_t handle = prep.value("handle", uint64_t(0));
    ASSERT_GT(handle, 0u);
    EXPECT_EQ(k.ask({{"cmd", "render_pass_run"}, {"pair", 1}, {"rect", rect}}).value("last_failure", ""), "busy")
        << "no pair while a prepared one waits";
    EXPECT_EQ(k.ask({{"cmd", "render_pass_run"}, {"commit", handle}}).value("result", 0), 1);
    const json again = k.ask({{"cmd", "render_pass_run"}, {"pair", 3}, {"rect", rect}, {"eyes", eyes}});
    k.ask({{"cmd", "render_pass_run"}, {"cancel", again.value("handle", uint64_t(0))}});
    EXPECT_EQ(k.ask({{"cmd", "render_pass_run"}, {"commit", again.value("handle", uint64_t(0))}}).value("result", 1),
              0);
    EXPECT_EQ(k.ask({{"cmd", "stereo_stats"}}).value("pairs", 0), 3);

    // A captured pair is read back at 1x, left above right, and published nowhere.
    const json small = {dx, dy, 32, 16};
    const json cap_eyes = {{{"gp0", fill(0x0000FF, dx, dy, 32, 16)}}, {{"gp0", fill(0x00FF00, dx, dy, 32, 16)}}};
    const json cap =
        k.ask({{"cmd", "render_pass_run"}, {"pair", 4}, {"rect", small}, {"eyes", cap_eyes}, {"path", "pair.png"}});
    EXPECT_EQ(cap.value("result", 0), 1) << cap.dump();
    EXPECT_EQ(cap.value("same", false), true) << "the machine as it was";
    const startup_test::Picture both = startup_test::read_png(k.dir / "pair.png");
    ASSERT_EQ(both.width, 32);
    ASSERT_EQ(both.height, 32);
    EXPECT_EQ(share(both, 0, 0, 32, 16, 255, 0, 0), 1.0) << "the left eye on top";
    EXPECT_EQ(share(both, 0, 16, 32, 32, 0, 255, 0), 1.0);
    EXPECT_EQ(k.ask({{"cmd", "render_pass_run"}, {"pair", 4}, {"rect", {1000, 0, 25, 16}}, {"path", "no.png"}})
                  .value("result", 1),
              0);
    EXPECT_EQ(k.ask({{"cmd", "stereo_stats"}}).value("pairs", 0), 3);

    // Running on, each frame's present shows the pair while it is fresh;
    // past 24 vertical blanks the frames are the game's again.
    const uint64_t shown = presents(k);
    const uint64_t held = k.frame();
    k.ask({{"cmd", "host_pause"}, {"on", 0}});
    ASSERT_TRUE(k.run_to(held + 30));
    const uint64_t after = presents(k);
    EXPECT_GT(after, shown) << "the frame presents showed the pair";
    EXPECT_LE(after, shown + 25);
    ASSERT_TRUE(k.run_to(held + 40));
    EXPECT_EQ(presents(k), after) << "a stale pair is not presented";
}

}  // namespace

namespace {

// Stereo pairs dearer than their budget (PSX_STEREO_SHED_BUDGET_MS) are shed
// in a streak; local pairs never are, and the streak's end is logged. With
// PSX_FRAME_TRACE each attempt is one record of `frame_trace`; with
// PSX_STEREO_BASELINE=0 every eye takes its whole checkpoint.
TEST(StereoPairProcess, PairsOverTheirBudgetAreShed) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("stereo_shed", "",
               {"PSX_STEREO_SHED_BUDGET_MS=0.001", "PSX_STEREO_SHED_PROBE_MS=5000", "PSX_FRAME_TRACE=1",
                "PSX_STEREO_BASELINE=0"},
               {"--headless-opengl"});
    ASSERT_TRUE(k.run_to(30));
    hold(k);
    const json rect = {0, 0, 64, 32};
    struct ShedCase {
        const char* name;
        int pair;
        int result;
        uint64_t shed;
        int shedding;
    };
    const ShedCase cases[] = {
        {"the first pair is measured", 1, 1, 0, 0},
        {"dearer than the budget: shed", 1, 0, 1, 1},
        {"the streak goes on", 1, 0, 2, 1},
        {"a local pair is never shed", 2, 1, 2, 1},
    };
    for (const ShedCase& c : cases) {
        const json j = k.ask({{"cmd", "render_pass_run"}, {"pair", c.pair}, {"rect", rect}, {"budget_ms", 50.0}});
        EXPECT_EQ(j.value("result", -1), c.result) << c.name << ": " << j.dump();
        const json st = k.ask({{"cmd", "stereo_stats"}});
        EXPECT_EQ(st.value("shed", uint64_t(99)), c.shed) << c.name << ": " << st.dump();
        EXPECT_EQ(st.value("shedding", -1), c.shedding) << c.name;
        EXPECT_EQ(st.value("budget_source", 0), 2) << "the environment's budget wins over the mod's";
        EXPECT_EQ(st.value("stale_frames", uint64_t(99)), c.shed) << c.name;
    }
    const json after = k.ask({{"cmd", "stereo_stats"}});
    EXPECT_EQ(after.value("shed_streak_max", 0), 2);
    EXPECT_EQ(after.value("checkpoint_saves", 0), 4) << "two pairs of two eyes";
    EXPECT_EQ(after.value("checkpoint_reuses", 99), 0);
    const json refused = k.ask({{"cmd", "render_pass_run"}, {"pair", 1}, {"rect", {1000, 0, 25, 16}}});
    EXPECT_EQ(refused.value("result", -1), 0) << refused.dump();

    // The trace: one record an attempt, in order.
    const json t = k.ask({{"cmd", "frame_trace"}});
    EXPECT_EQ(t.value("enabled", 0), 1) << t.dump();
    EXPECT_EQ(t.value("count", 0), 5);
    const json& records = t["trace"]["records"];
    ASSERT_EQ(records.size(), 5u) << t.dump();
    struct TraceRow {
        const char* name;
        uint32_t flags;  // 1 published, 2 stale, 4 shed, 8 failed
        uint32_t shed;
        const char* failure;
        bool drawn;  // eye and pair stages timed
    };
    const TraceRow rows[] = {
        {"the measured pair", 1, 0, "", true},
        {"the first shed pair", 2 | 4, 1, "", false},
        {"the streak", 2 | 4, 2, "", false},
        {"the local pair", 1, 0, "", true},
        {"the refused rectangle", 2 | 8, 0, "arguments", false},
    };
    const auto has = [](const json& r, const char* stage) { return r["stages_us"].value(stage, 0u) > 0; };
    for (size_t i = 0; i < 5; ++i) {
        const json& r = records[i];
        const TraceRow& row = rows[i];
        EXPECT_EQ(r.value("seq", 0u), i + 1) << row.name;
        EXPECT_EQ(r.value("attempt", 0u), i + 1) << row.name;
        EXPECT_EQ(r.value("flags", 0u) & 0x10Fu, row.flags) << row.name << " (0x100: a reused checkpoint)";
        EXPECT_EQ(r.value("shed", 99u), row.shed) << row.name;
        EXPECT_EQ(r.value("failure", "?"), row.failure) << row.name;
        for (const char* stage : {"pair_total", "eye_begin_l", "eye_restore_l", "eye_begin_r", "eye_restore_r",
                                  "snapshot_extract", "snapshot_publish"})
            EXPECT_EQ(has(r, stage), row.drawn) << row.name << ": " << stage << " " << r.dump();
        EXPECT_EQ(r.value("eye_failed", 9), -1) << row.name;
    }
    EXPECT_EQ(records[0].value("pair_id", 0u), 1u);
    EXPECT_EQ(records[3].value("pair_id", 0u), 4u);
    EXPECT_EQ(records[0]["stages_us"].value("guest_sim", 1u), 0u) << "none before the session's first pair";
    EXPECT_EQ(records[1].value("pair_age_ms", 0u) + records[0].value("open_ms", 0u), records[1].value("open_ms", 0u))
        << "the age since the last published pair";
    // The Chrome form lays the measured pair's stages out from its open time.
    const json chrome = k.ask({{"cmd", "frame_trace"}, {"format", "chrome"}, {"max", 5}});
    const json& events = chrome["trace"]["traceEvents"];
    ASSERT_FALSE(events.empty()) << chrome.dump();
    EXPECT_GE(events[0].value("ts", 0ull), records[0].value("open_ms", 0ull) * 1000);
    EXPECT_EQ(events[0]["args"].value("seq", 0), 1);
}

}  // namespace
