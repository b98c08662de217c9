// On-screen messages: layout, images, placement and expiry.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "psx_host_osd.h"

namespace {

// Time in milliseconds for the tests that attach fake_clock; they move it by hand, so expiry is
// checked without waiting.
uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

struct LayoutCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

TEST(HostOsd, LayoutWrapsSplitsAndCuts) {
    const std::string title = "Save failed:";  // the colon at index 11
    // A line holds 38 characters and a message three lines. Text too long for one line is first
    // split after its colon, then wrapped at spaces. "the state was saved by another build" has 36
    // characters, and adding " of" would make 39. In the case of two long words, the 40 letters y
    // fit neither beside "xx" nor on the last line, so 35 of them and three dots fill it.
    const LayoutCase cases[] = {
        {"empty", "", {}},
        {"fits one line", "Saved slot 2", {"Saved slot 2"}},
        {"exactly 38", std::string(38, 'a'), {std::string(38, 'a')}},
        {"title on its own line, the rest wrapped",
         "Load refused: the state was saved by another build of it",
         {"Load refused:", "the state was saved by another build", "of it"}},
        {"a 45-character word is split after 38", std::string(45, 'w'), {std::string(38, 'w'), std::string(7, 'w')}},
        {"three lines of words",
         "one two three four five six seven eight nine ten eleven twelve thirteen fourteen",
         {"one two three four five six seven", "eight nine ten eleven twelve thirteen", "fourteen"}},
        {"a long first word is cut, the rest follows it",
         std::string(40, 'x') + " " + std::string(40, 'y'),
         {std::string(38, 'x'), "xx", std::string(35, 'y') + "..."}},
        {"a rest of only spaces keeps the title alone", title + std::string(40, ' '), {title}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        char lines[3][40];
        const int n = host_osd_layout(c.text.c_str(), lines);
        // Checked first because only the first n lines are compared; the array is not initialised.
        ASSERT_EQ(n, int(c.lines.size()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(lines[i], c.lines[i]) << "line " << i;
    }
}

TEST(HostOsd, OverflowAfterTheThirdLineEndsWithDots) {
    struct DotsCase {
        const char* name;
        std::string text;
        std::string third;
    };
    // Two words of 19 with a space need 39 characters, one too many, so each word gets its own
    // line. In the second case a fourth word is left over, and the dots go straight after the 19
    // letters because 22 characters still fit.
    const DotsCase cases[] = {
        {"three words of 20 fit three lines",
         std::string(20, 'a') + " " + std::string(20, 'b') + " " + std::string(20, 'c'), std::string(20, 'c')},
        {"a fourth word after three lines of 19",
         std::string(19, 'a') + " " + std::string(19, 'b') + " " + std::string(19, 'c') + " " + std::string(20, 'd'),
         std::string(19, 'c') + "..."},
    };
    for (const DotsCase& c : cases) {
        SCOPED_TRACE(c.name);
        char lines[3][40];
        ASSERT_EQ(host_osd_layout(c.text.c_str(), lines), 3);
        EXPECT_EQ(std::string(lines[2]), c.third);
    }
}

TEST(HostOsd, ImagesHaveTheirSizesAndRows) {
    // Static, which keeps the large image off the stack.
    static uint32_t img[kHostOsdTextMaxW * kHostOsdTextMaxH];
    struct SizeCase {
        const char* text;
        int w, h;
    };
    // A character is 16 pixels wide and the box adds 8, so twelve characters give 200. Empty text
    // still gives a box, 8 by 24.
    const SizeCase sizes[] = {{"", 8, 24}, {"Saved slot 2", 16 * 12 + 8, 24}};
    for (const SizeCase& c : sizes) {
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_render_text(c.text, img, &w, &h), 1);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(img[0], 0xFF202020u);
    }
    struct VolumeCase {
        int pct, rows;
    };
    // The bar has 232 rows and the share is rounded down: 95 percent is 220.4, so 220 rows, and 1
    // percent is 2.32, so 2. Values outside 0 to 100 are clamped.
    const VolumeCase vols[] = {{100, 232}, {95, 220}, {1, 2}, {0, 0}, {-5, 0}, {140, 232}};
    static uint32_t vol[kHostOsdVolumeW * kHostOsdVolumeH];
    for (const VolumeCase& c : vols) {
        SCOPED_TRACE(c.pct);
        host_osd_render_volume(c.pct, vol);
        int rows = 0;
        // Rows 4 to 235 are the 232 rows inside the frame; one column is enough to count the
        // filled ones.
        for (int y = 4; y <= 235; ++y) rows += vol[y * kHostOsdVolumeW + 10] == 0xFFFFFFFFu;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(vol[0], 0xFFE0E0E0u) << "the frame";
        EXPECT_EQ(vol[239 * kHostOsdVolumeW + 31], 0xFFE0E0E0u);
    }
}

TEST(HostOsd, PlacementFollowsTheTargetHeight) {
    struct PlaceCase {
        const char* name;
        int tw, th;
        HostOsdPlace text, volume;
    };
    // The margin is 8 pixels times the scale. The 32 by 240 bar stands at the right edge, centred
    // in height: at 1080 lines and scale 2, (1080 - 480) / 2 = 300. Where a position would come
    // out smaller than the margin, the margin is used, as with 232 lines, where centring gives -4.
    const PlaceCase cases[] = {
        {"native capture", 320, 232, {8, 8, 1}, {280, 8, 1}},
        {"window's logical area", 640, 480, {8, 8, 1}, {600, 120, 1}},
        {"1080 lines: scale 2, margin 16", 1920, 1080, {16, 16, 2}, {1920 - 64 - 16, 300, 2}},
        {"from 4320 lines: scale 8", 7680, 4320, {64, 64, 8}, {7680 - 256 - 64, 1200, 8}},
        {"too narrow for the bar", 30, 100, {8, 8, 1}, {8, 8, 1}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostOsdPlace t = host_osd_place_text(c.tw, c.th);
        const HostOsdPlace v = host_osd_place_volume(c.tw, c.th, kHostOsdVolumeW, kHostOsdVolumeH);
        EXPECT_EQ(t.x, c.text.x);
        EXPECT_EQ(t.y, c.text.y);
        EXPECT_EQ(t.scale, c.text.scale);
        EXPECT_EQ(v.x, c.volume.x);
        EXPECT_EQ(v.y, c.volume.y);
        EXPECT_EQ(v.scale, c.volume.scale);
    }
}

TEST(HostOsd, MessagesExpireAndFramesWithoutOneStayUntouched) {
    host_osd_reset();
    // Static, so the pointer handed over stays valid after the test body returns.
    static const HostOsdClockOps kFakeClock = {.now_ms = fake_clock};
    host_osd_attach_clock(&kFakeClock);
    g_now = 5000;
    // A colour the messages do not use, so a changed pixel shows where something was drawn.
    std::vector<uint32_t> px(320 * 232, 0xFF123456u);
    EXPECT_EQ(host_osd_composite(px.data(), 320, 232, 320), 0);
    host_osd_push("", 100);
    host_osd_push(nullptr, 100);
    EXPECT_EQ(host_osd_active(), 0) << "empty text does nothing";
    host_osd_push("Saved slot 2", 0);  // 0: two seconds
    // The last millisecond of a message pushed at 5000 for 2000; at exactly 7000 it is gone.
    g_now = 6999;
    ASSERT_EQ(host_osd_composite(px.data(), 320, 232, 320), 1);
    EXPECT_EQ(px[8 * 320 + 8], 0xFF202020u) << "the box at (8, 8)";
    EXPECT_EQ(px[7 * 320 + 7], 0xFF123456u);
    g_now = 7000;
    EXPECT_EQ(host_osd_active(), 0);
    // A second buffer, since the first now carries the drawn message.
    std::vector<uint32_t> clean(320 * 232, 0xFF123456u);
    EXPECT_EQ(host_osd_composite(clean.data(), 320, 232, 320), 0);
    EXPECT_EQ(clean[8 * 320 + 8], 0xFF123456u);
    host_osd_show_volume(50, 100);
    EXPECT_EQ(host_osd_active(), 1);
    g_now = 7100;
    EXPECT_EQ(host_osd_active(), 0);
    host_osd_reset();
}

// The status line shows while no timed message does, and stays until cleared.
TEST(HostOsd, StatusLineStaysUnderTimedMessages) {
    host_osd_reset();
    static const HostOsdClockOps kFakeClock = {.now_ms = fake_clock};
    host_osd_attach_clock(&kFakeClock);
    g_now = 1000;
    std::vector<uint32_t> img(size_t(kHostOsdTextMaxW) * kHostOsdTextMaxH), ref(img.size());
    int w = 0, h = 0, rw = 0, rh = 0;
    EXPECT_EQ(host_osd_set_status(nullptr), 0) << "none was set";
    // Setting a status returns its length, here 18 characters, while clearing tells whether one
    // was set.
    EXPECT_EQ(host_osd_set_status("Game 60 FPS  1.00x"), 18);
    ASSERT_EQ(host_osd_text_image(img.data(), int(img.size()), &w, &h), 1);
    host_osd_render_text("Game 60 FPS  1.00x", ref.data(), &rw, &rh);
    // Width is enough to tell the two texts apart: 18 characters give 296 pixels and the 5 of
    // "Saved" give 88.
    EXPECT_EQ(w, rw);
    host_osd_push("Saved", 500);
    ASSERT_EQ(host_osd_text_image(img.data(), int(img.size()), &w, &h), 1);
    host_osd_render_text("Saved", ref.data(), &rw, &rh);
    EXPECT_EQ(w, rw) << "the message covers the status";
    // The message was pushed at 1000 for 500, so this is the first moment without it.
    g_now = 1500;
    ASSERT_EQ(host_osd_text_image(img.data(), int(img.size()), &w, &h), 1);
    host_osd_render_text("Game 60 FPS  1.00x", ref.data(), &rw, &rh);
    EXPECT_EQ(w, rw) << "back to the status once the message expired";
    g_now = 100000;
    EXPECT_EQ(host_osd_active(), 1) << "the status does not expire";
    EXPECT_EQ(host_osd_set_status(""), 1) << "one was set";
    EXPECT_EQ(host_osd_active(), 0);
    EXPECT_EQ(host_osd_text_image(img.data(), int(img.size()), &w, &h), 0);
    host_osd_reset();
}

// The presenter reads the images on its own thread while the emulation
// thread changes the message: every image it copies is one whole message's
// (run under ThreadSanitizer too: `tools/test --tsan test_host`).
TEST(HostOsd, ASecondReaderCopiesWholeImages) {
    host_osd_reset();
    const char* texts[2] = {"Saved slot 2", "Loaded slot 7 from the card"};
    static uint32_t want[2][kHostOsdTextMaxW * kHostOsdTextMaxH];
    int ww[2] = {}, wh[2] = {};
    // The reference images are rendered before the writer starts, so the reader compares with
    // fixed data.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(host_osd_render_text(texts[i], want[i], &ww[i], &wh[i]), 1);
    // Gives the reader an image from the start, and the long duration keeps messages from expiring
    // during the test.
    host_osd_push(texts[0], 60000);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            host_osd_push(texts[i & 1], 60000);
            // Changes the volume as well, so the writer also updates the other on-screen item
            // while text is being read.
            host_osd_show_volume(i % 101, 60000);
        }
        done = true;
    });
    static uint32_t got[kHostOsdTextMaxW * kHostOsdTextMaxH];
    int reads = 0, torn = 0;
    // Goes on until there are ten successful reads, in case the writer finishes before the reader
    // gets going.
    while (!done || reads < 10) {
        int w = 0, h = 0;
        if (!host_osd_text_image(got, kHostOsdTextMaxW * kHostOsdTextMaxH, &w, &h)) continue;
        ++reads;
        bool whole = false;
        // A copy counts as whole if its size and pixels match one of the two references; a size
        // from one message with pixels from the other fails.
        for (int i = 0; i < 2; ++i)
            whole |= w == ww[i] && h == wh[i] && std::memcmp(got, want[i], size_t(w) * h * 4) == 0;
        torn += !whole;
    }
    // Joined before the check, so the writer has stopped when the result is judged and the state
    // reset.
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    host_osd_reset();
}

}  // namespace
