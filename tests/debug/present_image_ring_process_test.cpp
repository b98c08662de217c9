// The presented-image ring through the running program: a headless capture
// stages every frame, and each staged frame leaves one 120-line thumbnail
// once the ring is wanted (PSX_PRESENT_IMAGE_RING=1 from the start, or the
// first ring command); PSX_PRESENT_IMAGE_RING=0 keeps it empty. The capture
// mark freezes it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Kestravo;
using nlohmann::json;

namespace {

// Runs the demo disc under a capture spanning frames 0 to 1000000, so the short runs below stay
// inside it, and inspects the ring over the debug port. One test forces the ring on, freezes it,
// and checks its counts, both ways of fetching an image and the refusals before releasing it. The
// other shows that the first stats request is what starts an undecided ring, and that the off
// switch wins over that request.
const std::vector<std::string> kCapture = {"--capture-out", "cap", "--capture-from", "0", "--capture-to", "1000000"};

json stats(const Kestravo& k) { return k.ask({{"id", 1}, {"cmd", "present_image_ring_stats"}}); }

TEST(PresentImageRingProcess, EveryStagedFrameLeavesAThumbnail) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("present_ring_on", "", {"PSX_PRESENT_IMAGE_RING=1"}, kCapture);
    ASSERT_TRUE(k.run_to(110));
    // Frozen before the stats are read: the guest keeps running between requests, so a live ring
    // would move between one reply and the next.
    const json mark = k.ask({{"id", 2}, {"cmd", "capture_mark"}, {"op", "mark"}});
    ASSERT_EQ(mark.value("frozen", 0), 1) << mark.dump();
    const json s = stats(k);
    EXPECT_EQ(s.value("frozen", 0), 1) << s.dump();
    EXPECT_EQ(s.value("capacity", 0), 600);
    EXPECT_EQ(s.value("height", 0), 120);
    const int count = s.value("count", 0);
    EXPECT_GE(count, 100) << s.dump();
    EXPECT_LE(s.value("oldest", 99u), 1u) << "from the capture's first frame: " << s.dump();
    // With oldest 1 and newest 110 the count must be 110; a skipped or doubled frame breaks the
    // equality.
    EXPECT_EQ(s.value("newest", 0u) - s.value("oldest", 0u) + 1, unsigned(count)) << "one a frame: " << s.dump();
    EXPECT_EQ(s.value("newest_sequence", 0u), unsigned(count));
    // Sequences count from 1, and the first image is still held because fewer than 600 have been
    // made.
    EXPECT_EQ(s.value("oldest_sequence", 0u), 1u);
    EXPECT_EQ(stats(k).value("count", 0), count) << "frozen: the frames run on, the ring keeps still";

    const unsigned newest = s.value("newest", 0u);
    const json by_frame = k.ask({{"id", 3}, {"cmd", "present_image_ring_get"}, {"frame", newest}, {"path", "a.png"}});
    EXPECT_EQ(by_frame.value("ok", false), true) << by_frame.dump();
    // 320 * 120 / 232 is about 165.5, which rounds to 166.
    EXPECT_EQ(by_frame.value("width", 0), 166) << "320 x 232 at 120 lines";
    EXPECT_EQ(by_frame.value("height", 0), 120);
    EXPECT_EQ(by_frame.value("sequence", 0), -1);
    const std::string png = kvtest::file_bytes(k.dir / "a.png");
    // The first 24 bytes are the 8-byte signature, then the header chunk's length, type, width and
    // height.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const json by_seq = k.ask({{"id", 4}, {"cmd", "present_image_ring_get"}, {"sequence", 1}, {"path", "b.png"}});
    EXPECT_EQ(by_seq.value("frame", 0u), s.value("oldest", 0u)) << by_seq.dump();
    EXPECT_EQ(by_seq.value("sequence", 0), 1);
    struct Refusal {
        json request;
        const char* error;
    };
    // The last row depends on the a.png fetched above: a file that already exists is not replaced,
    // so that write fails.
    const Refusal refusals[] = {
        {{{"id", 5}, {"cmd", "present_image_ring_get"}, {"path", "c.png"}}, "need frame or sequence and path"},
        {{{"id", 6}, {"cmd", "present_image_ring_get"}, {"frame", 1}}, "need frame or sequence and path"},
        {{{"id", 7}, {"cmd", "present_image_ring_get"}, {"frame", newest + 100000}, {"path", "c.png"}},
         "image not in presented-image ring"},
        {{{"id", 8}, {"cmd", "present_image_ring_get"}, {"frame", newest}, {"path", "../c.png"}},
         "path must not hold empty, '.' or '..' parts"},
        {{{"id", 9}, {"cmd", "present_image_ring_get"}, {"frame", newest}, {"path", "a.png"}}, "png write failed"},
    };
    for (const Refusal& r : refusals) {
        const json j = k.ask(r.request);
        EXPECT_EQ(j.value("error", ""), r.error) << j.dump();
    }
    k.ask({{"id", 10}, {"cmd", "capture_mark"}, {"op", "release"}});
    ASSERT_TRUE(k.run_to(k.frame() + 5));
    EXPECT_GT(stats(k).value("count", 0), count) << "released: thumbnails again";
}

TEST(PresentImageRingProcess, WantedByItsCommandsAndSwitchedOff) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Row {
        const char* name;
        std::vector<std::string> env;
        bool fills;
    };
    const Row rows[] = {
        {"a plain run keeps nothing until asked", {}, true},
        {"switched off, asking does not start it", {"PSX_PRESENT_IMAGE_RING=0"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(std::string("present_ring_") + (r.fills ? "asked" : "off"), "", r.env, kCapture);
        ASSERT_TRUE(k.run_to(30));
        // This request is both the check and the trigger for the frames that follow. The -1
        // default keeps a reply without a count from passing as zero.
        EXPECT_EQ(stats(k).value("count", -1), 0) << "nothing before the first request";
        ASSERT_TRUE(k.run_to(k.frame() + 10));
        const int after = stats(k).value("count", -1);
        if (r.fills) {
            // Asks for only half of the ten frames, which leaves slack for the ring to start.
            EXPECT_GE(after, 5);
        } else {
            EXPECT_EQ(after, 0);
        }
    }
}

}  // namespace
