// The stereo pair's shed policy and the presented-image ring, as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "psx_host_options.h"
#include "psx_present_image_ring.h"
#include "psx_stereo_shed.h"

namespace {

// One table row: a name for the failure trace and a body that makes its own checks.
struct Case {
    const char* name;
    std::function<void()> run;
};

// Starting point for the shed cases: a 10 ms budget and one pair of 12 ms noted at time 0. The
// average is then over budget, but no streak has begun until should_shed is asked.
StereoShedPolicy over_budget() {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, 10);
    stereo_shed_policy_note_pair(&p, 12, 0, 1);
    return p;
}

// A picture of one colour per row band, so a thumbnail's rows can be told apart.
std::vector<uint32_t> picture(int w, int h, uint32_t argb) { return std::vector<uint32_t>(size_t(w) * h, argb); }

// Pushes a 320x240 frame of one colour, which the ring keeps as a 160x120 thumbnail.
void push_one(uint32_t frame, uint32_t argb = 0xFF102030u) {
    const std::vector<uint32_t> px = picture(320, 240, argb);
    present_image_ring_push_argb(frame, px.data(), 320, 240, 320);
}

// Leaves the ring empty and accepting. The option is cleared first, because a value of "0" left
// behind would make the request have no effect.
void wanted_ring() {
    psx_host_option_set("PSX_PRESENT_IMAGE_RING", nullptr);
    present_image_ring_reset();
    present_image_ring_want();
}

const Case kShedCases[] = {
    {"over budget: eight sheds within the probe time, then one probe",
     [] {
         StereoShedPolicy p = over_budget();
         // The sheds fall at times 10 to 17, so the ninth question at 20 comes only 10 ms into the
         // streak. The probe is therefore due to the count of eight, not to age.
         for (int i = 0; i < 8; ++i) EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10 + i), 1) << i;
         EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8);
         EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 20), 10);
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 20), 0) << "the probe";
         EXPECT_EQ(p.probe_pending, 1);
         // The probe itself is not counted as a shed.
         EXPECT_EQ(p.total_sheds, 8u);
         stereo_shed_policy_note_pair(&p, 9, 21, 1);
         EXPECT_EQ(p.shedding, 0) << "a probe within budget ends the streak";
         // The probe's cost replaces the average. Blending it in as in the running average case
         // would give 12 + (9 - 12) / 10 = 11.7, still over budget, and the streak would go on.
         EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 9);
         EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 30), 9u);
     }},
    {"a streak older than the probe time asks for a probe",
     [] {
         StereoShedPolicy p = over_budget();
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 100), 1);
         // After a single shed, 250 ms have passed since the streak began, so here age alone asks
         // for the probe.
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 350), 0);
         EXPECT_EQ(p.probe_pending, 1);
         stereo_shed_policy_note_pair(&p, 15, 351, 1);
         EXPECT_EQ(p.shedding, 1) << "a costly probe keeps shedding";
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 352), 1);
     }},
    {"between budget x hysteresis and the budget: keeps a streak, never starts one",
     [] {
         StereoShedPolicy p;
         stereo_shed_policy_init(&p);
         stereo_shed_policy_set_budget(&p, 10);
         // 9.5 is under the budget of 10 but above the lower threshold that ends a streak. With no
         // streak running, it must not start one.
         stereo_shed_policy_note_pair(&p, 9.5, 0, 0);
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 0);
         EXPECT_EQ(p.shedding, 0);
         p = over_budget();
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1);
         // The average is set directly, so the value under test does not depend on the weighting
         // of new pairs.
         p.avg_ms = 9.5;
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 1);
         // 8.9 falls below the lower threshold, so the running streak ends without a probe.
         p.avg_ms = 8.9;
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 3), 0);
         EXPECT_EQ(p.shedding, 0);
     }},
    {"running average, disabled policy, reset and null records",
     [] {
         StereoShedPolicy p;
         stereo_shed_policy_init(&p);
         stereo_shed_policy_note_pair(&p, 10, 5, 0);
         stereo_shed_policy_note_pair(&p, 20, 6, 0);
         // A new pair weighs a tenth: 10 + (20 - 10) / 10 = 11.
         EXPECT_DOUBLE_EQ(p.avg_ms, 11);
         EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 9), 0u) << "no time given";
         stereo_shed_policy_note_pair(&p, -3, 50, 1);
         // The pair is stamped 50 and the question asked at 40; the age must be 0, not a wrapped
         // unsigned difference.
         EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 40), 0u) << "a pair in the future";
         p.enabled = 0;
         p.avg_ms = 99;
         // An average of 99 would shed at once, so the 0 here comes from the disabled flag.
         EXPECT_EQ(stereo_shed_policy_should_shed(&p, 60), 0);
         stereo_shed_policy_reset(&p);
         EXPECT_EQ(p.pairs, 0u);
         EXPECT_EQ(p.avg_ms, 0);
         stereo_shed_policy_set_budget(&p, -4);
         EXPECT_EQ(p.budget_ms, 0);
         EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
         EXPECT_EQ(stereo_shed_policy_streak_ms(nullptr, 0), 0);
         p = over_budget();
         stereo_shed_policy_should_shed(&p, 0);
         // The streak began at time 0 and the question comes 2^32 ms later. The low 32 bits of
         // that age are 0, so a plain cut to 32 bits would look like a streak that had just begun;
         // -1 is expected.
         EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 0x100000000ull), -1);
     }},
};

TEST(StereoShed, Cases) {
    for (const Case& c : kShedCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(StereoShed, EnvironmentClampsEachValue) {
    struct Row {
        const char* shed;
        const char* probe;
        const char* streak;
        const char* hysteresis;
        int enabled;
        double probe_ms;
        int max_streak;
        double hyst;
    };
    // Text that is no number reads as 0 and is then clamped, so "abc" becomes a probe time of 10
    // and "x" a hysteresis of 0.5. Probe times stay within 10 to 5000, streaks within 1 to 240 and
    // hysteresis within 0.5 to 1. Streaks accept C prefixes: "0x10" is 16 and "010" is octal 8.
    // For the switch, an empty value means off and "yes" means on.
    const Row rows[] = {
        {"1", "abc", "0", "0.1", 1, 10, 1, 0.5},
        {"0", "9000", "0x10", "2", 0, 5000, 16, 1},
        {"", "40", "010", "0.75", 0, 40, 8, 0.75},
        {"yes", "5", "500", "x", 1, 10, 240, 0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.probe);
        psx_host_option_set("PSX_STEREO_SHED", r.shed);
        psx_host_option_set("PSX_STEREO_SHED_PROBE_MS", r.probe);
        psx_host_option_set("PSX_STEREO_SHED_MAX_STREAK", r.streak);
        psx_host_option_set("PSX_STEREO_SHED_HYSTERESIS", r.hysteresis);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        EXPECT_EQ(p.enabled, r.enabled);
        EXPECT_DOUBLE_EQ(p.probe_ms, r.probe_ms);
        EXPECT_EQ(p.max_streak, r.max_streak);
        EXPECT_DOUBLE_EQ(p.hysteresis, r.hyst);
    }
    // The options are shared by the whole process, so they are cleared for later tests.
    for (const char* v :
         {"PSX_STEREO_SHED", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_MAX_STREAK", "PSX_STEREO_SHED_HYSTERESIS"})
        psx_host_option_set(v, nullptr);
}

const Case kRingCases[] = {
    {"thumbnail widths",
     [] {
         // Thumbnails are 120 rows high and the width follows the aspect: 1920 * 120 / 1080 =
         // 213.3, giving 213.
         EXPECT_EQ(present_image_ring_thumb_w(1920, 1080), 213);
         EXPECT_EQ(present_image_ring_thumb_w(100, 10000), 1);
         // 320 * 120 / 232 is 165.5, so this row shows that the width is rounded and not cut.
         EXPECT_EQ(present_image_ring_thumb_w(320, 232), 166);
         // The exact width would be 12000; it is capped at 720.
         EXPECT_EQ(present_image_ring_thumb_w(10000, 100), 720);
         EXPECT_EQ(present_image_ring_thumb_w(0, 10), 0);
     }},
    {"not wanted: pushes keep nothing and take no memory",
     [] {
         psx_host_option_set("PSX_PRESENT_IMAGE_RING", nullptr);
         present_image_ring_reset();
         // An earlier test may already have made the ring allocate, and a reset need not give that
         // memory back. The check for no memory therefore applies only if there was none before.
         const int had = present_image_ring_allocated();
         push_one(1);
         int n = -1;
         present_image_ring_span(nullptr, nullptr, &n);
         EXPECT_EQ(n, 0);
         if (!had) { EXPECT_EQ(present_image_ring_allocated(), 0); }
     }},
    {"switched off: a debug request does not want it",
     [] {
         psx_host_option_set("PSX_PRESENT_IMAGE_RING", "0");
         present_image_ring_reset();
         present_image_ring_want();
         push_one(1);
         EXPECT_EQ(present_image_ring_accepting(), 0);
         int n = -1;
         present_image_ring_span(nullptr, nullptr, &n);
         EXPECT_EQ(n, 0);
         psx_host_option_set("PSX_PRESENT_IMAGE_RING", nullptr);
     }},
    {"the 601st push overwrites the first",
     [] {
         wanted_ring();
         // The ring holds 600 images, so pushing frames 1 to 601 leaves 2 to 601. Sequence numbers
         // start at 1 after a reset and here run in step with the frames.
         for (uint32_t f = 1; f <= 601; ++f) push_one(f);
         uint32_t lo = 0, hi = 0, slo = 0, shi = 0;
         int n = 0;
         present_image_ring_span(&lo, &hi, &n);
         present_image_ring_sequence_span(&slo, &shi);
         EXPECT_EQ(n, 600);
         EXPECT_EQ(lo, 2u);
         EXPECT_EQ(hi, 601u);
         EXPECT_EQ(slo, 2u);
         EXPECT_EQ(shi, 601u);
         uint8_t* rgb = nullptr;
         EXPECT_EQ(present_image_ring_get_rgb(1, &rgb, nullptr, nullptr), 0);
     }},
    {"frozen pushes are ignored and resume after unfreezing",
     [] {
         wanted_ring();
         push_one(7);
         present_image_ring_set_frozen(1);
         EXPECT_EQ(present_image_ring_accepting(), 0);
         push_one(8);
         int n = 0;
         present_image_ring_span(nullptr, nullptr, &n);
         EXPECT_EQ(n, 1);
         present_image_ring_set_frozen(0);
         push_one(9);
         present_image_ring_span(nullptr, nullptr, &n);
         // Frames 7 and 9 are held; frame 8, pushed while frozen, is lost and not queued.
         EXPECT_EQ(n, 2);
     }},
    {"averaged RGB565 pixels come back by frame and by sequence",
     [] {
         wanted_ring();
         // Left half red 0xF8, right half blue 0x80, one source pixel a thumbnail pixel.
         std::vector<uint32_t> px(4 * 120);
         for (int y = 0; y < 120; ++y)
             for (int x = 0; x < 4; ++x) px[y * 4 + x] = x < 2 ? 0xFFF80000u : 0xFF000080u;
         // 4 * 120 / 120 keeps the width at 4, so no averaging across the colour edge can disturb
         // the values.
         present_image_ring_push_argb(42, px.data(), 4, 120, 4);
         uint8_t* rgb = nullptr;
         int w = 0, h = 0;
         ASSERT_EQ(present_image_ring_get_rgb(42, &rgb, &w, &h), 1);
         EXPECT_EQ(w, 4);
         EXPECT_EQ(h, 120);
         // Red keeps five bits: 0xF8 is stored as 31 and comes back as 31 * 8 = 0xF8, with the low
         // bits left at zero.
         EXPECT_EQ(rgb[0], 0xF8);
         EXPECT_EQ(rgb[2], 0);
         EXPECT_EQ(rgb[3 * 3 + 2], 0x80);
         // A successful read hands over a buffer that the caller must free.
         std::free(rgb);
         uint32_t frame = 0;
         // The lookup by sequence finds the first push since the reset, whatever its frame number,
         // and reports that number, 42.
         ASSERT_EQ(present_image_ring_get_sequence_rgb(1, &rgb, &w, &h, &frame), 1);
         EXPECT_EQ(frame, 42u);
         std::free(rgb);
         EXPECT_EQ(present_image_ring_get_sequence_rgb(2, &rgb, &w, &h, &frame), 0);
     }},
    {"pushes from another thread while the spans and images are read",
     [] {
         wanted_ring();
         std::thread pusher([] {
             for (uint32_t f = 1; f <= 300; ++f) push_one(f, 0xFF000000u | f);
         });
         for (int i = 0; i < 300; ++i) {
             uint32_t lo = 0, hi = 0;
             int n = 0;
             present_image_ring_span(&lo, &hi, &n);
             // One call returns both ends and the count, so they must describe the same moment.
             // The frames are consecutive, hence last - first + 1 equals the count even while the
             // other thread pushes.
             EXPECT_EQ(n ? hi - lo + 1 : 0u, uint32_t(n));
             uint8_t* rgb = nullptr;
             int w = 0, h = 0;
             if (n && present_image_ring_get_rgb(hi, &rgb, &w, &h)) {
                 EXPECT_EQ(w, 160);
                 std::free(rgb);
             }
         }
         // Joining first makes the final count exact; 300 pushes fit in the ring without
         // overwriting.
         pusher.join();
         int n = 0;
         present_image_ring_span(nullptr, nullptr, &n);
         EXPECT_EQ(n, 300);
     }},
    {"a thumbnail-sized RGBX image, flipped",
     [] {
         wanted_ring();
         // Two pixels of four bytes make a row of 8 bytes, so the last of the 120 rows starts at
         // byte 119 * 8.
         std::vector<uint8_t> px(2 * 4 * 120, 0);
         px[0] = 0xFF;  // top row, red
         px[119 * 8 + 2] = 0xFF;  // bottom row, blue
         present_image_ring_push(5, px.data(), 2, 8, 1);
         present_image_ring_push(6, px.data(), 0, 8, 0);  // refused: no width
         present_image_ring_push(6, px.data(), 721, 8, 0);  // refused: too wide
         uint8_t* rgb = nullptr;
         int w = 0, h = 0;
         ASSERT_EQ(present_image_ring_get_rgb(5, &rgb, &w, &h), 1);
         EXPECT_EQ(rgb[2], 0xF8) << "the bottom row comes first";
         // The output has three bytes a pixel and 6 a row, so this is red in the last row, which
         // was the top row of the source.
         EXPECT_EQ(rgb[119 * 6], 0xF8);
         std::free(rgb);
         // Both pushes of frame 6 were refused, so nothing is stored under that number.
         EXPECT_EQ(present_image_ring_get_rgb(6, &rgb, &w, &h), 0);
     }},
};

TEST(PresentImageRing, Cases) {
    for (const Case& c : kRingCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
    psx_host_option_set("PSX_PRESENT_IMAGE_RING", nullptr);
    present_image_ring_reset();
}

}  // namespace
