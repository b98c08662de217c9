// The guest cycle profile and the launch timings through the running
// program: `kestravo --headless --debug-port N` on the demo disc,
// PSX_GCP_PERIOD from the environment, `gcp_ring` read as a summary, a CSV of
// one frame and grouped top lists; `host_launch_timings` after start-up;
// `phase_profile` and `phase_hot` from the host sampler's phase counts;
// `frame_perf` from the OpenGL renderer's timer queries; the GPU timeline's
// events from the GPU, the GPU DMA, the display ring and the present (the
// demo draws no fill rectangles).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Checks the profiling sources against quantities that can be worked out independently. The guest
// cycle profile is exported as CSV, parsed into rows here, and its weights are compared with the
// cycle stamps and with the totals in the replies. The other tests read the start-up timings, the
// host sampler's phase shares, the OpenGL timer results and the GPU timeline. Guest frames are
// reached by running to a frame number, while sampler and timer results depend on the host's
// speed, so those are polled in bounded loops.
struct Row {
    unsigned long long seq, cycle;
    unsigned frame, weight, phase, flags;
    std::string fn;
};

// Turns the exported CSV into rows. A line that does not match is left out without an error, so
// callers compare the row count with the one the server reported.
std::vector<Row> csv_rows(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    // Drops the header line; one test checks its text separately.
    std::getline(in, line);
    while (std::getline(in, line)) {
        Row r;
        char fn[16] = {};
        // The block column is read and discarded by the starred field, which does not count
        // towards the result: six numbers and fn make 7. The columns after fn are not parsed.
        if (std::sscanf(line.c_str(), "%llu,%llu,%u,%u,%u,%u,%*8[0-9A-F],%8[0-9A-F]", &r.seq, &r.cycle, &r.frame,
                        &r.weight, &r.phase, &r.flags, fn) == 7) {
            r.fn = fn;
            rows.push_back(r);
        }
    }
    return rows;
}

// Starts the program once for each setting, because the period is read from its environment.
TEST(DebugPerfSourcesProcess, ThePeriodComesFromTheEnvironment) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Env {
        const char* name;
        std::vector<std::string> env;
        unsigned period;
    };
    const Env envs[] = {
        {"unset: every 4,096 cycles", {}, 4096},
        {"hex 0x100", {"PSX_GCP_PERIOD=0x100"}, 256},
        {"0 switches sampling off", {"PSX_GCP_PERIOD=0"}, 0},
    };
    for (const Env& e : envs) {
        SCOPED_TRACE(e.name);
        Kestravo k("gcp_period", "", e.env);
        ASSERT_TRUE(k.run_to(12));
        const json j = k.ask({{"id", 1}, {"cmd", "gcp_ring"}});
        EXPECT_EQ(j["period"], e.period);
        EXPECT_EQ(j["capacity"], 524288);
        // With sampling off there are no rows, so the CSV checks below would have nothing to work
        // on.
        if (e.period == 0) {
            EXPECT_EQ(j["total"], 0);
            continue;
        }
        EXPECT_GT(j["total"].get<uint64_t>(), 0u);
        EXPECT_GE(j["newest_frame"].get<unsigned>(), 12u);
        // The weights stand for every period between samples: late services
        // (the boot ROM's idle waits) give fewer samples, not fewer periods.
        const json all = k.ask({{"id", 2}, {"cmd", "gcp_ring"}, {"path", "all.csv"}});
        const std::vector<Row> rows = csv_rows(file_bytes(k.dir / "all.csv"));
        // Compared with the reply that wrote the file, not with the earlier one: the program may
        // have taken more samples between the two requests.
        ASSERT_EQ(rows.size(), all["rows"].get<uint64_t>());
        ASSERT_GE(rows.size(), 2u);
        double later = 0;  // the first sample's weight stands for time before it
        for (size_t i = 1; i < rows.size(); ++i) later += rows[i].weight;
        // Each weight covers the time since the sample before it. With a period of 256 and weights
        // 1, 1 and 3, the last two add up to 4 periods, so the first and last stamps should be
        // about 1,024 cycles apart, give or take 512.
        EXPECT_NEAR(later * e.period, double(rows.back().cycle - rows.front().cycle), 2.0 * e.period);
        // A sample stands for at least one period, so the weight can equal the number of rows but
        // not fall below it.
        EXPECT_GE(all["weight"].get<uint64_t>(), all["rows"].get<uint64_t>());
    }
}

TEST(DebugPerfSourcesProcess, OneFramesSamplesAsCsvAndGrouped) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("gcp_ring", "", {});
    ASSERT_TRUE(k.run_to(30));
    // Filled in by the first case and read by the later ones, so that case has to stay first.
    // Frame 20 is long finished at frame 30, which is why separate requests for it can be expected
    // to agree.
    uint64_t frame_rows = 0, frame_weight = 0;
    const std::vector<Case> cases = {
        {"frames 20-20 as CSV",
         {{"id", 1}, {"cmd", "gcp_ring"}, {"path", "f20.csv"}, {"frame_lo", 20}, {"frame_hi", 20}},
         [&](const json& j) {
             frame_rows = j["rows"].get<uint64_t>();
             frame_weight = j["weight"].get<uint64_t>();
             EXPECT_GT(frame_rows, 0u);
             EXPECT_GE(frame_weight, frame_rows);
         }},
        {"frames 19-20 (for the cycle span of frame 20)",
         {{"id", 2}, {"cmd", "gcp_ring"}, {"path", "f19.csv"}, {"frame_lo", 19}, {"frame_hi", 20}},
         [](const json& j) { EXPECT_GT(j["rows"].get<uint64_t>(), 0u); }},
        {"grouped by return address",
         {{"id", 3}, {"cmd", "gcp_ring"}, {"key", "ra"}, {"frame_lo", 20}, {"frame_hi", 20}, {"top", 3}},
         [&](const json& j) {
             EXPECT_EQ(j["key"], "ra");
             EXPECT_EQ(j["rows"], frame_rows);
             EXPECT_EQ(j["weight"], frame_weight);
             EXPECT_EQ(j["drops"], 0);
             ASSERT_FALSE(j["top"].empty());
             EXPECT_LE(j["top"].size(), 3u);
             EXPECT_NE(j["top"][0]["addr"], "0x00000000") << "the guest's r31";
             // Starts at the maximum so that the first group passes whatever its weight.
             uint64_t prev = UINT64_MAX;
             for (const json& g : j["top"]) {
                 EXPECT_LE(g["weight"].get<uint64_t>(), prev) << "by descending weight";
                 prev = g["weight"].get<uint64_t>();
             }
         }},
        {"any other key groups by translated function; all the weight in the groups",
         {{"id", 4}, {"cmd", "gcp_ring"}, {"key", "x"}, {"frame_lo", 20}, {"frame_hi", 20}, {"top", 256}},
         [&](const json& j) {
             uint64_t sum = 0;
             double share = 0;
             for (const json& g : j["top"]) {
                 sum += g["weight"].get<uint64_t>();
                 share += g["share"].get<double>();
             }
             // Holds only if no group is cut off, hence the request for up to 256 of them instead
             // of the 3 above.
             EXPECT_EQ(sum, frame_weight);
             EXPECT_NEAR(share, 1.0, 0.01);
         }},
        {"by translated function: nothing translated is linked, the interpreter runs it all",
         {{"id", 5}, {"cmd", "gcp_ring"}, {"key", "fn"}, {"frame_lo", 20}, {"frame_hi", 20}},
         [&](const json& j) {
             ASSERT_EQ(j["top"].size(), 1u);
             // Address 0 collects the samples that belong to no translated function, here all of
             // them.
             EXPECT_EQ(j["top"][0]["addr"], "0x00000000");
             EXPECT_EQ(j["top"][0]["share"], 1.0);
         }},
        {"a path outside the folder",
         {{"id", 6}, {"cmd", "gcp_ring"}, {"path", "../gcp.csv"}},
         [](const json& j) { EXPECT_EQ(j["error"], "cannot open path"); }},
    };
    run_cases(k, cases);
    const std::string csv = file_bytes(k.dir / "f20.csv");
    ASSERT_EQ(csv.substr(0, csv.find('\n') + 1), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    const std::vector<Row> rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), frame_rows);
    uint64_t weight = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].frame, 20u);
        if (i) {
            // The frame filter takes one unbroken run out of the ring, so a gap in the sequence
            // would be a lost sample.
            EXPECT_EQ(rows[i].seq, rows[i - 1].seq + 1) << "consecutive samples";
            EXPECT_GT(rows[i].cycle, rows[i - 1].cycle);
        }
        EXPECT_TRUE(rows[i].phase == 1 || rows[i].phase == 3) << "the interpreter, or an exception's entry";
        weight += rows[i].weight;
    }
    EXPECT_EQ(weight, frame_weight);
    // Frame 20's weights times the period are the cycles since frame 19's
    // last sample, to within one period at each end.
    const std::vector<Row> both = csv_rows(file_bytes(k.dir / "f19.csv"));
    // Rows come oldest first, so the last match is frame 19's final sample. The pointer refers
    // into both, which must not change while it is in use.
    const Row* last19 = nullptr;
    for (const Row& r : both)
        if (r.frame == 19) last19 = &r;
    ASSERT_NE(last19, nullptr);
    // A weight of 138, for example, stands for 565,248 cycles, and the measured distance may
    // differ from that by up to 8,192.
    EXPECT_NEAR(double(weight) * 4096.0, double(rows.back().cycle - last19->cycle), 2.0 * 4096.0);
}

TEST(DebugPerfSourcesProcess, StartUpsTimedSteps) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("launch_timings", "", {});
    ASSERT_TRUE(k.run_to(3));
    const json all = k.ask({{"id", 1}, {"cmd", "host_launch_timings"}});
    EXPECT_EQ(all["capacity"], 256);
    EXPECT_EQ(all["clock"], "steady_us");
    EXPECT_EQ(all["overwritten"], 0);
    const json& e = all["entries"];
    // Fatal, because the checks below index entries up to 5.
    ASSERT_EQ(e.size(), 6u) << all.dump();
    ASSERT_EQ(all["total"], 6);
    // The mods' commit after Play comes first, on its own (a run without
    // mods commits nothing, quickly).
    EXPECT_EQ(e[0]["seq"], 1);
    EXPECT_EQ(e[0]["stage"], "runtime_commit");
    EXPECT_EQ(e[0]["feature"], "mods");
    EXPECT_EQ(e[0]["ok"], 1);
    EXPECT_EQ(e[0]["parent_id"], 0);
    // Then, finished in order: the four steps (plug-in activation runs at
    // every session start, with a plan or not), then the bring-up that holds them.
    const char* const stages[] = {"disc_hash", "plugin_activation", "runtime_commit", "save_state", "commit"};
    // Runs parallel to stages: the same index describes the same step.
    const char* const features[] = {"required_disc", "", "console", "initial_state", "session"};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(stages[i]);
        const json& x = e[i + 1];
        // The mods' commit has number 1 at index 0, so step i is at index i + 1 with number i + 2.
        EXPECT_EQ(x["seq"], i + 2);
        EXPECT_EQ(x["stage"], stages[i]);
        EXPECT_EQ(x["feature"], features[i]);
        EXPECT_EQ(x["ok"], 1);
        // The first four are children of the bring-up at index 5. It started before them but
        // finished after them, which is why it is listed last; each child must start no earlier
        // and take no longer than it did.
        if (i < 4) {
            EXPECT_EQ(x["parent_id"], e[5]["scope_id"]);
            EXPECT_GE(x["start_us"].get<uint64_t>(), e[5]["start_us"].get<uint64_t>());
            EXPECT_LE(x["duration_us"].get<uint64_t>(), e[5]["duration_us"].get<uint64_t>());
        }
    }
    EXPECT_EQ(e[5]["parent_id"], 0);
    const json two = k.ask({{"id", 2}, {"cmd", "host_launch_timings"}, {"count", 2}});
    ASSERT_EQ(two["entries"].size(), 2u);
    // Of six entries the newest two are numbers 5 and 6.
    EXPECT_EQ(two["entries"][0]["seq"], 5) << "the newest two, oldest first";
    EXPECT_EQ(k.ask({{"id", 3}, {"cmd", "host_launch_timings"}, {"count", 0}})["entries"].size(), 1u) << "count 0 is 1";
}

TEST(DebugPerfSourcesProcess, PhaseSharesOfTheInterpretedRun) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("phase_profile", "", {});
    ASSERT_TRUE(k.run_to(5));
    // The window holds complete seconds only: run on until one has passed.
    json p;
    // Asks first and runs on only if no samples are there yet. The frame limit ends the wait on a
    // host where none ever arrive, and the assertion after the loop then reports it.
    for (uint64_t f = 35; f < 30000; f += 30) {
        p = k.ask({{"id", 1}, {"cmd", "phase_profile"}, {"window", 62}});
        if (p.value("samples", 0u) > 0) break;
        ASSERT_TRUE(k.run_to(f));
    }
    ASSERT_GT(p["samples"].get<unsigned>(), 0u) << p.dump();
    EXPECT_EQ(p["window_s"], 62);
    // On a loaded host the first complete second can be start-up alone:
    // the interpreter's share is read from the last second once the run is
    // under way.
    json last;
    for (uint64_t f = 35; f < 30000; f += 30) {
        // A window of one second lets start-up drop out of the figures, whereas the 62-second
        // window above goes on including it.
        last = k.ask({{"id", 4}, {"cmd", "phase_profile"}, {"window", 1}});
        if (last.value("samples", 0u) > 0 && last.value("interp_share", 0.0) > 0.5) break;
        ASSERT_TRUE(k.run_to(f));
    }
    EXPECT_GT(last.value("interp_share", 0.0), 0.5) << "the interpreter runs the demo: " << last.dump();
    // The sum uses the earlier reply p. Its shares divide up one set of samples, so they add up to
    // 1 wherever the time was spent.
    double sum = 0;
    for (const char* f : {"interp_share", "native_share", "static_share", "gpu_share", "other_share"})
        sum += p[f].get<double>();
    EXPECT_NEAR(sum, 1.0, 0.001);
    EXPECT_EQ(p["native_samples"], 0) << "no compiled overlay code";
    // The totals cover the whole run and the window only part of it, so a total can never be
    // smaller.
    EXPECT_GE(p["samples_total"].get<uint64_t>(), p["samples"].get<uint64_t>());
    EXPECT_GE(p["samples_total"].get<uint64_t>(), p["interp_total"].get<uint64_t>());
    const json hot = k.ask({{"id", 2}, {"cmd", "phase_hot"}, {"set", "static"}, {"top", 100}});
    EXPECT_EQ(hot["set"], "static");
    EXPECT_TRUE(hot["top"].empty()) << "nothing translated is linked";
    // Without a set the command answers for native code, which has no samples in this run.
    const json native = k.ask({{"id", 3}, {"cmd", "phase_hot"}});
    EXPECT_EQ(native["set"], "native");
    EXPECT_EQ(native["phase_samples_total"], 0);
}

// Timings need both an OpenGL window that presents and the frame trace switched on. The other runs
// each lack one of these and must get the error instead of zeros.
TEST(DebugPerfSourcesProcess, FramePerfFromTheGlTimerQueries) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Run {
        const char* name;
        std::vector<std::string> env, args;
        bool timed;
    };
    const Run runs[] = {
        {"an OpenGL window with the frame trace times its frames",
         {"PSX_FRAME_TRACE=1"},
         {"--hidden-window", "--renderer", "opengl"},
         true},
        {"without the frame trace no queries are made", {}, {"--hidden-window", "--renderer", "opengl"}, false},
        {"a hidden GL context never presents", {"PSX_FRAME_TRACE=1"}, {"--headless-opengl"}, false},
        {"software", {"PSX_FRAME_TRACE=1"}, {}, false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        Kestravo k("frame_perf", "", run.env, run.args);
        // The demo shows its first picture near frame 27 and a present's
        // queries are read four presents on: at frame 30 a window has timed
        // none or one, by 60 some thirty. A loaded host presents behind the
        // guest, so the reply is asked again, frame by frame (bounded).
        ASSERT_TRUE(k.run_to(60)) << file_bytes(k.dir / "run.log");
        json j = k.ask({{"id", 1}, {"cmd", "frame_perf"}});
        // Runs without timings skip the loop and are judged on the first reply. The timed run gets
        // up to 300 further frames.
        for (int i = 0; run.timed && i < 300 && !j.value("ok", false); ++i) {
            ASSERT_TRUE(k.run_to(k.frame() + 1));
            j = k.ask({{"id", 1}, {"cmd", "frame_perf"}});
        }
        if (!run.timed) {
            EXPECT_EQ(j["error"], "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
            continue;
        }
        ASSERT_EQ(j["ok"], true) << j.dump();
        EXPECT_GT(j["samples"].get<int>(), 0);
        // Each sample is counted either as wide or as 4:3, never as both.
        EXPECT_EQ(j["wide_frames"].get<int>() + j["frames_4_3"].get<int>(), j["samples"].get<int>());
        EXPECT_EQ(j["a4_3"]["n"], j["frames_4_3"]);
        const json& all = j["all"];
        EXPECT_GT(all["total_ms_avg"].get<double>(), 0.0) << "frames come apart in time";
        EXPECT_GE(all["total_ms_max"].get<double>(), all["total_ms_avg"].get<double>());
        EXPECT_GE(all["scene_gpu_ms_max"].get<double>(), all["scene_gpu_ms_avg"].get<double>());
        EXPECT_GE(all["present_gpu_ms_max"].get<double>(), all["present_gpu_ms_avg"].get<double>());
        // Checked as a sum, so one of the two may round to nothing on a fast GPU.
        EXPECT_GT(all["scene_gpu_ms_avg"].get<double>() + all["present_gpu_ms_avg"].get<double>(), 0.0)
            << "the GPU did some work";
        EXPECT_EQ(j["batch_diag"].size(), 9u);
        // The demo draws its backdrop, text and cube on the GPU: some of it
        // textured, in batches of several primitives.
        EXPECT_GT(all["prims_avg"].get<double>(), 0.0);
        const double tex = j["tex_frac"];
        EXPECT_GT(tex, 0.0);
        EXPECT_LE(tex, 1.0);
        const json& a43 = j["a4_3"];
        EXPECT_GT(a43["batches_avg"].get<double>(), 0.0);
        // Fewer batches than primitives means that, on average, a batch holds more than one.
        EXPECT_LT(a43["batches_avg"].get<double>(), a43["prims_avg"].get<double>());
        EXPECT_GE(a43["per_prim_us"].get<double>(), 0.0);
    }
}

// Reads the events of frames 0 to 79 once the run has reached frame 80, so the last frame asked
// for is complete. The same checks run with and without a window; only the present events may
// differ.
TEST(DebugPerfSourcesProcess, GpuTimelineEventsOfTheDemo) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Run {
        const char* name;
        std::vector<std::string> args;
        bool window;
    };
    const Run runs[] = {{"headless", {}, false},
                        {"a hidden software window", {"--hidden-window", "--renderer", "software"}, true}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        Kestravo k("gpu_timeline", "", {}, run.args);
        ASSERT_TRUE(k.run_to(80));
        const json t = k.ask({{"id", 1}, {"cmd", "gpu_timeline"}, {"from", 0}, {"to", 79}});
        ASSERT_EQ(t["truncated"], false);
        // Indexing adds an empty entry, so a kind or frame without events reads as 0 in the sums
        // below.
        std::map<std::string, std::map<uint32_t, int>> per_frame;  // kind -> frame -> events
        uint32_t display = 0;  // the newest display start, as y << 16 | x
        // Until the first display start is seen there is no position to compare a capture with.
        bool started = false;
        int captures_checked = 0;
        for (const json& e : t["events"]) {
            const std::string kind = e[3];
            const uint32_t frame = e[2], first = e[4], second = e[5];
            ++per_frame[kind][frame];
            if (kind == "disp_start") {
                // The command holds x in bits 0 to 9 and y in bits 10 to 18. For example, 0x3C000
                // gives y 240 and x 0, packed as 0x00F00000, the layout a capture event carries in
                // its second value.
                display = (first >> 10 & 0x1FF) << 16 | (first & 0x3FF);
                EXPECT_EQ(second, first >> 10 & 0x1FF);
                started = true;
            } else if (kind == "disp_capture" && started) {
                EXPECT_EQ(second, display) << "the ring captured where the display starts";
                ++captures_checked;
            } else if (kind == "present") {
                EXPECT_EQ(first, 3u) << "the software present";
                EXPECT_EQ(second & 0xFFFF, 320u);
            }
        }
        // Shows that the comparison in the loop was really made.
        EXPECT_GT(captures_checked, 0);
        int ll_start = 0, ll_end = 0;
        // The counts start at frame 40, when the demo is past start-up and drawing steadily.
        for (uint32_t f = 40; f < 80; ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(per_frame["vblank"][f], 1);
            EXPECT_EQ(per_frame["disp_capture"][f], 1) << "the display ring takes each frame";
            ll_start += per_frame["ll_start"][f];
            ll_end += per_frame["ll_end"][f];
        }
        EXPECT_GT(ll_start, 0) << "the demo sends its lists by DMA";
        // A list may cross either edge of the counted frames, its start on one side and its end on
        // the other, so the totals may differ by one.
        EXPECT_NEAR(ll_start, ll_end, 1) << "each list ends";
        int areas = 0, presents = 0;
        for (uint32_t f = 40; f < 80; ++f) {
            areas += per_frame["draw_area"][f];
            presents += per_frame["present"][f];
        }
        EXPECT_GT(areas, 0);
        EXPECT_EQ(presents > 0, run.window) << "only a window presents";
    }
}

}  // namespace
