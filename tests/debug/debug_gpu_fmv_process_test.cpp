// GPU and display state, the display ring, the MDEC and FMV reports and the
// GTE registers through the running program: `kestravo --headless
// --debug-port N` on the demo disc, which decodes a 64x48 picture with the
// MDEC, uploads it to VRAM (384, 0) and turns its cube with RTPT each frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::demo_symbol;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The test first reads reports through a table of cases, then compares a screenshot with the
// display ring, records the renderer and finally freezes and releases the rings. These parts share
// one running guest, so frame numbers are read from the program as it goes and not fixed in
// advance.
TEST(DebugGpuFmvProcess, GpuMdecAndGteStateOfTheDemo) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // The buffer's address is looked up by symbol, so the test survives a relinked demo. Zero is
    // treated as not found and stops the test before a wrong address is read.
    const uint32_t mdec_out = demo_symbol("s_mdec_out");
    ASSERT_NE(mdec_out, 0u);
    // The fast paths off: a screenshot below must fit inside one guest frame,
    // which the guest at full speed outruns.
    Kestravo k("gpu_state", "", {"PSX_FAST_PATHS=0"});
    ASSERT_TRUE(k.run_to(60));
    // The ring holds 64 frames, so 70 more frames push out the early ones. The case that asks for
    // frame 1 relies on this.
    ASSERT_TRUE(k.run_to(k.frame() + 70)) << "the display ring wrapped once";
    // The first row of the picture's first macroblock, as the guest holds it
    // (little-endian halfwords) and as VRAM prints it (one "%04x" a pixel).
    const json ram = k.ask({{"cmd", "read_ram"}, {"addr", mdec_out}, {"len", 32}});
    std::string row;
    // Four hex digits are one pixel. A reply without "hex" leaves the row empty, which the length
    // check in the VRAM case then reports.
    for (size_t i = 0; i + 4 <= ram.value("hex", std::string()).size(); i += 4) {
        const std::string h = ram["hex"].get<std::string>();
        // Swaps the two bytes of a halfword: memory text "1f7c" becomes "7c1f", the way vram_peek
        // prints the same pixel.
        row += h.substr(i + 2, 2) + h.substr(i, 2);
    }
    const std::vector<Case> cases = {
        {"the display, the counters and the widescreen record",
         {{"id", 1}, {"cmd", "gpu_state"}},
         [](const json& j) {
             EXPECT_EQ(j["width"], 320);
             EXPECT_EQ(j["height"], 232) << "the demo's vertical display range";
             EXPECT_EQ(j["depth"], 15);
             EXPECT_GT(j["gp0_draw"].get<uint64_t>(), 0u);
             // ASSERT leaves this lambda at once, so the lines below do not index into something
             // that is not an object.
             ASSERT_TRUE(j["ws"].is_object()) << j.dump().substr(0, 300);
             EXPECT_EQ(j["ws"]["active"], 0);
             EXPECT_TRUE(j["ws"]["backdrop"].is_object());
         }},
        {"the decoded picture in VRAM",
         {{"id", 2}, {"cmd", "vram_peek"}, {"x", 384}, {"y", 0}, {"w", 16}},
         [&](const json& j) {
             // The row is captured by reference from the enclosing test, which outlives the run of
             // the cases.
             EXPECT_EQ(j["hex"], row);
             // 16 pixels x 4 digits. Together with the next check this rules out a match between
             // two empty or two all-zero rows.
             EXPECT_EQ(row.size(), 64u);
             EXPECT_NE(row, std::string(64, '0')) << "the picture is not black";
         }},
        {"sizes clamp to 1..128",
         {{"id", 3}, {"cmd", "vram_peek"}, {"w", 0}, {"h", 500}},
         [](const json& j) {
             // Both ends of the range are hit in one request: width 0 rises to 1 and height 500
             // falls to 128, which gives 1 x 128 x 4 = 512 digits. In the case after it, x 1022
             // with width 4 has two pixels inside VRAM (8 digits) and two outside, hence the 8
             // zeros from offset 8.
             EXPECT_EQ(j["w"], 1);
             EXPECT_EQ(j["h"], 128);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 512u);
         }},
        {"pixels outside VRAM print as zero",
         {{"id", 4}, {"cmd", "vram_peek"}, {"x", 1022}, {"y", 511}, {"w", 4}},
         [](const json& j) { EXPECT_EQ(j["hex"].get<std::string>().substr(8), "00000000"); }},
        {"the MDEC after the picture",
         {{"id", 5}, {"cmd", "mdec_state"}},
         [](const json& j) {
             // 64 / 16 = 4 across and 48 / 16 = 3 down make 12.
             EXPECT_EQ(j["decode_macroblocks"], 12) << "64x48 in 16x16 macroblocks";
             // A macroblock is 256 pixels of two bytes, 512 bytes or 128 words, so the picture
             // takes 12 x 128 = 1536 words.
             EXPECT_EQ(j["dma_out_words"], 12 * 128);
             EXPECT_EQ(j["busy"], 0);
         }},
        {"its trace window stays inside the ring",
         {{"id", 6}, {"cmd", "mdec_trace"}, {"count", 0}, {"seq_lo", 0}},
         [](const json& j) {
             // A count of 0 is raised to 1, and the bound is an upper one, so an empty answer
             // passes too. The entry list must still agree with the reported number.
             EXPECT_LE(j["emitted"].get<int>(), 1) << "count 0 asks for one";
             EXPECT_EQ(j["entries"].size(), j["emitted"].get<size_t>());
             EXPECT_LE(j["seq_hi"], j["total"]);
         }},
        {"the FMV report",
         {{"id", 7}, {"cmd", "fmv_state"}},
         [](const json& j) {
             const std::string path = j["config_path"].get<std::string>();
             // Just the ending is compared, because the folder in front of it depends on where the
             // demo was built.
             EXPECT_TRUE(path.ends_with("kestravo_demo.game.toml")) << path << ": the disc's own title";
             EXPECT_GE(j["mdec_decode_count"].get<int>(), 1);
             EXPECT_EQ(j["mdec_decode_macroblocks"], 12);
             // Pad buttons are active low, so all bits set means nothing is pressed.
             EXPECT_EQ(j["pad1"], "0xFFFF");
         }},
        {"the GTE after RTPT",
         {{"id", 8}, {"cmd", "gte_state"}},
         [](const json& j) {
             // The offset is 16.16 fixed point: 0x00A0 is 160, half of 320.
             EXPECT_EQ(j["gte_ctrl"][24], "0x00A00000") << "OFX: half the screen width";
             // 0x0078 is 120, half of 240 lines, not half of the 232 that the display range shows.
             EXPECT_EQ(j["gte_ctrl"][25], "0x00780000") << "OFY";
             EXPECT_EQ(j["gte_ctrl"][26], "0x00000100") << "H";
             // RTPT projects three vertices, and register 14 holds the last of them. The cube
             // turns, so the test asks for a nonzero value and not an exact one.
             EXPECT_NE(j["gte_data"][14], "0x00000000") << "SXY2 holds a projected vertex";
         }},
        {"the display ring holds the recent frames",
         {{"id", 9}, {"cmd", "display_ring_stats"}},
         [](const json& j) {
             EXPECT_EQ(j["capacity"], 64);
             EXPECT_GE(j["valid"].get<uint32_t>(), 30u) << "every frame since the server started";
             // Both ends are included, so frames 68 to 131 give 131 - 68 + 1 = 64. Equality with
             // the valid count means there are no gaps in between.
             EXPECT_EQ(j["newest_frame"].get<uint32_t>() - j["oldest_frame"].get<uint32_t>() + 1,
                       j["valid"].get<uint32_t>());
         }},
        {"a frame that left the ring",
         {{"id", 10}, {"cmd", "display_ring_get"}, {"frame", 1}, {"path", "old.png"}},
         [](const json& j) { EXPECT_EQ(j["error"], "frame not in display ring"); }},
        {"no frame",
         {{"id", 11}, {"cmd", "display_ring_get"}, {"path", "x.png"}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing frame"); }},
        {"no path",
         {{"id", 12}, {"cmd", "display_ring_get"}, {"frame", 50}},
         [](const json& j) { EXPECT_EQ(j["error"], "missing path"); }},
        {"no MDEC trace after the clear",
         {{"id", 13}, {"cmd", "mdec_trace_clear"}},
         [](const json& j) { EXPECT_EQ(j["ok"], true); }},
        {"trace total 0", {{"id", 14}, {"cmd", "mdec_state"}}, [](const json& j) { EXPECT_EQ(j["trace_total"], 0); }},
        {"the newest GP1 write",
         {{"id", 15}, {"cmd", "gp1_dump"}, {"newest", 1}, {"count", 1}},
         [](const json& j) { EXPECT_EQ(j["emitted"], 1); }},
        {"dynamic resolution under the software renderer",
         {{"id", 16}, {"cmd", "dynres_check"}, {"seq", "2,1"}},
         [](const json& j) { EXPECT_EQ(j["error"], "runtime scale steps are not available"); }},
    };
    // The trace must be cleared after the cases that read it and before the one that expects a
    // total of 0, so the table order matters here as well.
    run_cases(k, cases);

    // The screenshot is taken during some frame F between the two queries:
    // it is the ring's picture of F (taken at its vertical blank) or of F + 1
    // (when the guest flipped meanwhile). The demo's picture changes every
    // frame, so matching one of these few is matching the frame.
    const uint64_t before = k.frame();
    ASSERT_EQ(k.ask({{"cmd", "screenshot_file"}, {"path", "shot.png"}})["ok"], true);
    const uint64_t after = k.frame();
    // A short span keeps the frames to be compared well inside the 64-frame ring. If the guest ran
    // too far ahead, the first of them could be overwritten before it is fetched.
    ASSERT_LT(after - before, 30u);
    // The loop below asks for frames up to after + 1, so the guest has to pass that frame first.
    ASSERT_TRUE(k.run_to(after + 2));
    const std::string shot = file_bytes(k.dir / "shot.png");
    int matches = 0;
    json a;
    // The range is inclusive and one longer than the two queries, to cover a flip just after the
    // last one: 200 and 201 give frames 200, 201 and 202.
    for (uint64_t g = before; g <= after + 1; ++g) {
        const std::string name = "ring_" + std::to_string(g) + ".png";
        a = k.ask({{"cmd", "display_ring_get"}, {"frame", g}, {"path", name}});
        ASSERT_EQ(a["ok"], true) << a.dump();
        // The PNG files are compared byte for byte, and each equal pair adds one.
        matches += shot == file_bytes(k.dir / name);
    }
    // The variable still holds the reply for the last frame fetched.
    EXPECT_EQ(a["width"], 320);
    EXPECT_EQ(a["height"], 232);
    EXPECT_GE(matches, 1) << "the ring holds the screenshot's picture";
    // The upper bound guards against a ring that stores the same picture for each frame, which
    // would match everywhere and prove nothing.
    EXPECT_LE(matches, 2) << "and not every frame's";
    const uint64_t f = before;
    // The loop already wrote this file, so asking for the same frame under the same name must be
    // refused, not overwrite it.
    const std::string taken = "ring_" + std::to_string(f) + ".png";
    EXPECT_EQ(k.ask({{"cmd", "display_ring_get"}, {"frame", f}, {"path", taken}})["error"], "file exists");
    // The frame is known to be in the ring, so the path leading out of the folder is what fails.
    EXPECT_EQ(k.ask({{"cmd", "display_ring_get"}, {"frame", f}, {"path", "../out.png"}})["ok"], false);
    const json aux = k.ask({{"cmd", "display_ring_aux"}, {"frame", f}, {"path", "vram.bin"}});
    // The whole of VRAM is 1024 x 512 = 524288 words, and at two bytes each the file has 1048576
    // bytes.
    EXPECT_EQ(aux["vram_words"], 524288);
    EXPECT_EQ(fs::file_size(k.dir / "vram.bin"), 1048576u);

    // A renderer recording, in the output folder only.
    EXPECT_EQ(k.ask({{"cmd", "gr_record_start"}, {"path", "/tmp/rec.grr"}})["ok"], false);
    ASSERT_EQ(k.ask({{"cmd", "gr_record_start"}, {"path", "rec.grr"}})["ok"], true);
    // Gives the recorder three frames of drawing, so that the summed counters below cannot stay at
    // zero.
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    const json stop = k.ask({{"cmd", "gr_record_stop"}});
    // The length of the list is pinned, so adding or removing a counted operation means updating
    // this number.
    ASSERT_EQ(stop["ops"].size(), 34u) << stop.dump();
    uint64_t calls = 0;
    for (const json& n : stop["ops"]) calls += n.get<uint64_t>();
    EXPECT_GT(calls, 0u);
    EXPECT_GT(fs::file_size(k.dir / "rec.grr"), 8u);

    // A capture mark holds the display ring and the GPU timeline still until
    // it is released.
    const json mark = k.ask({{"cmd", "capture_mark"}, {"op", "mark"}});
    ASSERT_EQ(mark["frozen"], 1) << mark.dump();
    EXPECT_EQ(mark["count"], 1);
    EXPECT_EQ(mark["wide_ok"], 0) << "no wide image under the software renderer";
    // The reply names a path even though wide_ok is 0, and the name is built from the marked
    // frame.
    EXPECT_EQ(mark["wide_path"], "capture_mark_" + std::to_string(mark["mark_frame"].get<uint64_t>()) + "_wide.png");
    const uint32_t held = mark["display_ring"][1].get<uint32_t>();
    // The pair is oldest and newest frame. A difference of 63 means the ring was full, with 64
    // frames, when it was frozen.
    EXPECT_EQ(held - mark["display_ring"][0].get<uint32_t>(), 63u);
    // Read after the mark, so this total is the frozen one.
    const uint64_t events = k.ask({{"cmd", "gpu_timeline"}})["total"].get<uint64_t>();
    // The guest keeps running under a mark. These frames are what makes the two equality checks
    // below meaningful.
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    EXPECT_EQ(k.ask({{"cmd", "display_ring_stats"}})["newest_frame"], held) << "frozen";
    EXPECT_EQ(k.ask({{"cmd", "gpu_timeline"}})["total"], events) << "the GPU timeline is held too";
    // Had the second mark been a new capture, the count would be 2.
    EXPECT_EQ(k.ask({{"cmd", "capture_mark"}, {"op", "mark"}})["count"], 1) << "a held mark is reported, not retaken";
    EXPECT_EQ(k.ask({{"cmd", "capture_mark"}, {"op", "release"}})["frozen"], 0);
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    EXPECT_GT(k.ask({{"cmd", "display_ring_stats"}})["newest_frame"].get<uint32_t>(), held) << "recording again";
    // Both recorders must move past their held values, so a release that woke just one of them
    // would fail.
    EXPECT_GT(k.ask({{"cmd", "gpu_timeline"}})["total"].get<uint64_t>(), events);
}

TEST(DebugGpuFmvProcess, DisplayRingSwitchedOff) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("display_ring_off", "", {"PSX_DISPLAY_RING=0"});
    ASSERT_TRUE(k.run_to(30));
    // The statistics still answer with the ring off and report nothing valid, whereas fetching a
    // picture is an error. Frame 29 is recent enough that it would be in a running ring.
    EXPECT_EQ(k.ask({{"cmd", "display_ring_stats"}})["valid"], 0);
    EXPECT_EQ(k.ask({{"cmd", "display_ring_get"}, {"frame", 29}, {"path", "x.png"}})["error"],
              "display ring not started");
}

// The GL renderer's coherence log through gl_coh_ring: a hidden context
// logs its flushes and read-backs each frame; the software run has none.
TEST(DebugGpuFmvProcess, GlCoherenceRing) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    {
        // The inner block ends the software run's lifetime before the OpenGL one starts.
        Kestravo soft("gl_coh_soft");
        ASSERT_TRUE(soft.run_to(10));
        const json j = soft.ask({{"cmd", "gl_coh_ring"}});
        EXPECT_EQ(j["total"], 0);
        EXPECT_TRUE(j["events"].empty());
    }
    Kestravo k("gl_coh", "", {}, {"--headless-opengl"});
    // A failed start prints the program's log, since a context that could not be created would
    // otherwise show up as a bare timeout.
    ASSERT_TRUE(k.run_to(60)) << file_bytes(k.dir / "run.log");
    const json all = k.ask({{"cmd", "gl_coh_ring"}, {"n", 8192}});
    // This has to stop the test when nothing was logged, because back() on an empty array is
    // undefined.
    ASSERT_GT(all["total"].get<uint64_t>(), 0u);
    // In each event, element 0 is its sequence number and element 1 its frame.
    const uint32_t newest = all["events"].back()[1].get<uint32_t>();
    const std::vector<Case> cases = {
        {"the newest three, in order",
         {{"id", 1}, {"cmd", "gl_coh_ring"}, {"n", 3}},
         [](const json& j) {
             ASSERT_EQ(j["events"].size(), 3u);
             // Sequence numbers start at 0, so with a total of 500 the newest event is 499. The
             // guest is still running, so the number is compared with the total from the same
             // reply and not with the earlier one.
             EXPECT_EQ(j["events"][2][0].get<uint64_t>() + 1, j["total"].get<uint64_t>());
             EXPECT_EQ(j["events"][1][0].get<uint64_t>() + 1, j["events"][2][0].get<uint64_t>());
             EXPECT_NE(j["events"][2][2], "?");
         }},
        {"from a frame on",
         {{"id", 2}, {"cmd", "gl_coh_ring"}, {"n", 8192}, {"frame_min", newest}},
         [&](const json& j) {
             // An empty list would pass the loop below without checking anything.
             ASSERT_GT(j["events"].size(), 0u);
             for (const json& e : j["events"]) EXPECT_GE(e[1].get<uint32_t>(), newest);
         }},
    };
    run_cases(k, cases);
}

}  // namespace
