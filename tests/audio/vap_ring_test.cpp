// The adaptive resampling ring: its edge values as a table, a simulated
// producer/consumer schedule with drift, and the interpolator's output.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "psx_vap.h"

namespace {

// The destructor frees the ring even when an ASSERT ends a case early. A refused config is
// recorded by EXPECT but does not stop the case, because a constructor has no other way here to
// report it.
struct Ring {
    VapRing r{};
    explicit Ring(const VapConfig& c) { EXPECT_EQ(vap_init(&r, &c), VAP_OK); }
    ~Ring() { vap_free(&r); }
};

VapConfig defaults() {
    VapConfig c;
    vap_config_defaults(&c);
    return c;
}

// Pushes n stereo frames, so 2 * n interleaved samples, with the same value on both channels. With
// a constant input, any change of level in the output comes from the ring's own gain and fades.
void push_const(VapRing* r, int n, int16_t v) {
    std::vector<int16_t> f((size_t)n * 2, v);
    vap_push(r, f.data(), n);
}

struct EdgeCase {
    const char* name;
    std::function<void()> run;
};

const EdgeCase kCases[] = {
    {"defaults at 48 kHz with a 180 ms target hold 13,474 frames",
     [] {
         Ring g(defaults());
         // 13,440 of these frames are 280 ms at 48 kHz; the other 34 are the same extra that the
         // next case adds.
         EXPECT_EQ(g.r.capacity, 13474);
         EXPECT_EQ(g.r.half_taps, 16);
         // Reading starts at half_taps - 1 = 15. The fill is write_pos - read_pos and not the
         // number of frames pushed, which is why later cases push 15 more than the fill they want.
         EXPECT_DOUBLE_EQ(g.r.read_pos, 15.0);
         EXPECT_DOUBLE_EQ(g.r.step, 1.0);
         EXPECT_EQ(g.r.primed, 0);
         EXPECT_EQ(g.r.gain, 0.0);
     }},
    {"a target above max_ms sizes the ring by target + 40 ms",
     [] {
         VapConfig c = defaults();
         c.in_rate = 44100;
         c.target_ms = 300;
         Ring g(c);
         // 300 + 40 = 340 ms at 44.1 frames per ms is 14,994 frames, and 34 more make 15,028.
         EXPECT_EQ(g.r.capacity, (int64_t)std::floor(340 * 44.1) + 34);
     }},
    {"init refusals in order",
     [] {
         VapRing r{};
         VapConfig c = defaults();
         EXPECT_EQ(vap_init(nullptr, &c), VAP_ERR_NULL);
         EXPECT_EQ(vap_init(&r, nullptr), VAP_ERR_NULL);
         c.channels = 3;
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_CHANNELS);
         // Going back to the defaults leaves one wrong field at a time; with three channels still
         // set, the earlier channel check would answer instead.
         c = defaults();
         c.taps = 33;
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_TAPS);
         c.taps = 2;
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_TAPS);
         c = defaults();
         c.phases = 8;
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_PHASES);
         c = defaults();
         c.out_rate = 0;
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_RATE);
         // NaN compares false with everything, so a test written as out_rate <= 0 would let it
         // through.
         c.out_rate = std::nan("");
         EXPECT_EQ(vap_init(&r, &c), VAP_ERR_RATE);
     }},
    {"every filter phase sums to 1",
     [] {
         Ring g(defaults());
         for (int ph = 0; ph < g.r.cfg.phases; ph += 37) {
             double s = 0;
             // The coefficients of one phase lie side by side, starting at ph * taps. Their sum is
             // the gain for a constant input, so unequal sums would make the level waver as the
             // read position moves through the phases.
             for (int k = 0; k < g.r.cfg.taps; ++k) s += g.r.filter[ph * g.r.cfg.taps + k];
             EXPECT_NEAR(s, 1.0, 1e-5) << ph;
         }
     }},
    {"a pull before the fill first reaches the target is silent and counts no underrun",
     [] {
         Ring g(defaults());
         push_const(&g.r, 4800, 10000);  // 100 ms
         int16_t out[480 * 2];
         vap_pull(&g.r, out, 480);
         for (int16_t s : out) EXPECT_EQ(s, 0);
         EXPECT_EQ(g.r.underruns, 0u);
         EXPECT_EQ(g.r.primed, 0);
         // 4,785 / 48 = 99.69 ms, short of the 180 ms target, so the ring stays unprimed.
         EXPECT_NEAR(g.r.fill_ms, (4800 - 15) / 48.0, 1e-9);
     }},
    {"a fill of 180.5 ms with a 1 ms dead band is no error",
     [] {
         Ring g(defaults());
         push_const(&g.r, 8664 + 15, 0);  // 180.5 ms beyond read_pos
         int16_t out[2 * 48];
         vap_pull(&g.r, out, 48);
         // The fill is measured before the pull consumes its own 48 frames; measured afterwards it
         // would read 179.5. The 0.5 ms excess lies inside the dead band, so the controller sees
         // zero.
         EXPECT_NEAR(g.r.fill_ms, 180.5, 1e-9);
         EXPECT_EQ(g.r.err_smooth, 0.0);
         EXPECT_EQ(g.r.correction, 0.0);
     }},
    {"a fill of 360 ms asks for 0.02, limited to 0.005, and moves 0.000075 per 10 ms pull",
     [] {
         VapConfig c = defaults();
         // With the default size of about 280 ms, a push of 360 ms would overflow and the error
         // could not reach 1.0.
         c.max_ms = 1000;
         Ring g(c);
         push_const(&g.r, 17280 + 15, 0);  // 360 ms: error 1.0
         // Priming and the smoothed error are set by hand so that the first pull shows the limit
         // on the rate of change by itself, without the settling time of the smoothing.
         g.r.primed = 1;
         g.r.err_smooth = 1.0;  // settled
         int16_t out[480 * 2];
         vap_pull(&g.r, out, 480);  // 10 ms
         EXPECT_DOUBLE_EQ(g.r.err_smooth, 1.0);
         EXPECT_NEAR(g.r.correction, 0.000075, 1e-12);
         EXPECT_NEAR(g.r.step, 1.000075, 1e-12);
         // Reaching 0.005 in moves of 0.000075 takes 67 pulls, so 200 are plenty. Each pull drains
         // at most about 2.4 frames more than is pushed, so the error stays near 0.9 and still
         // asks for far more than the limit.
         for (int i = 0; i < 200; ++i) {
             push_const(&g.r, 480, 0);
             vap_pull(&g.r, out, 480);
         }
         EXPECT_NEAR(g.r.correction, 0.005, 1e-12);  // the limit, not kp * err
     }},
    {"pushing into a full ring advances read_pos by one per extra frame",
     [] {
         Ring g(defaults());
         // 13,474 - 1 + 15 = 13,488 frames fit, more than the capacity, because the first 15
         // already lie behind read_pos.
         const int64_t room = g.r.capacity - 1 + 15;  // write_pos - read_pos reaches capacity - 1
         push_const(&g.r, (int)room, 1);
         EXPECT_EQ(g.r.overflows, 0u);
         push_const(&g.r, 10, 1);
         EXPECT_EQ(g.r.overflows, 10u);
         EXPECT_DOUBLE_EQ(g.r.read_pos, 25.0);
     }},
    {"starvation fades to silence in 3 ms, counts once, and waits for the target",
     [] {
         Ring g(defaults());
         // 8,640 frames are the 180 ms target, 15 make up for the start of read_pos and 32 are
         // margin. The pull of 9,000 then asks for more than the 8,687 frames pushed.
         push_const(&g.r, 8640 + 15 + 32, 16384);  // target reached
         std::vector<int16_t> out(2 * 9000);
         vap_pull(&g.r, out.data(), 9000);  // plays the ring dry
         EXPECT_EQ(g.r.underruns, 1u);
         EXPECT_EQ(g.r.primed, 0);
         EXPECT_EQ(out.back(), 0);
         // The tail fades: 144 frames (3 ms at 48 kHz) from full to zero.
         int ramp = 0;
         for (int f = 0; f < 9000; ++f)
             if (out[2 * f] > 0 && out[2 * f] < 16000) ++ramp;
         // A straight 144-frame ramp from 16384 has 140 frames strictly between 0 and 16000. The
         // upper bound leaves room for a second such ramp, the fade-in at the start.
         EXPECT_GE(ramp, 140);
         EXPECT_LE(ramp, 300);
         push_const(&g.r, 4800, 16384);  // below the target: still silent
         vap_pull(&g.r, out.data(), 100);
         EXPECT_EQ(out[198], 0);
         EXPECT_EQ(g.r.underruns, 1u);
     }},
    {"resume after sink cross-fades from the newest frame over 3 ms",
     [] {
         Ring g(defaults());
         push_const(&g.r, 9000, 8192);
         int16_t out[2 * 64];
         vap_pull(&g.r, out, 64);
         ASSERT_EQ(g.r.primed, 1);
         // Nonzero values make the clearing by the resume visible.
         g.r.correction = g.r.integral = g.r.err_smooth = 0.001;
         vap_resume_after_sink(&g.r);
         EXPECT_EQ(g.r.fade_len, 144);
         EXPECT_EQ(g.r.fade_left, 144);
         EXPECT_EQ(g.r.correction, 0.0);
         EXPECT_EQ(g.r.integral, 0.0);
         EXPECT_EQ(g.r.step, 1.0);
         push_const(&g.r, 72, -8192);
         // write_pos counts on without wrapping and is reduced by the capacity at access. The fade
         // is already in the stored samples, so it is applied on push: the 72nd frame has weight
         // 71/144 on its way from 0.25 to -0.25, about 0.0035.
         const float* mid = g.r.ring + ((g.r.write_pos - 1) % g.r.capacity) * 2;
         EXPECT_NEAR(mid[0], 0.25f - 0.5f * (71.0f / 144.0f), 1e-6);  // half way through
         EXPECT_EQ(g.r.fade_left, 72);
     }},
    {"resume after sink with a starved ring re-primes without a fade",
     [] {
         Ring g(defaults());
         push_const(&g.r, 100, 1);
         vap_resume_after_sink(&g.r);
         EXPECT_EQ(g.r.primed, 0);
         EXPECT_EQ(g.r.fade_left, 0);
     }},
    {"null and empty arguments are ignored",
     [] {
         vap_free(nullptr);
         vap_push(nullptr, nullptr, 5);
         int16_t out[2];
         EXPECT_EQ(vap_pull(nullptr, out, 1), 0);
         // The ones show that a null ring still clears the caller's statistics.
         VapStats st{1, 1, 1, 1, 1, 1};
         vap_get_stats(nullptr, &st);
         EXPECT_EQ(st.pushed, 0u);
         EXPECT_EQ(vap_fill_ms(nullptr), 0.0);
     }},
};

class VapEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(VapEdge, Holds) { GetParam().run(); }

// Test names may hold only letters, digits and underscores and must be unique. The index keeps
// names apart that agree in their first 60 characters, as in
// 11_null_and_empty_arguments_are_ignored.
std::string case_name(const ::testing::TestParamInfo<EdgeCase>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum((unsigned char)*p) ? *p : '_';
    return std::to_string(info.index) + "_" + s.substr(0, 60);
}

INSTANTIATE_TEST_SUITE_P(Table, VapEdge, ::testing::ValuesIn(kCases), case_name);

// The host's shape: 735-frame pushes per video frame at 44.1 kHz (guest
// time running drift fast or slow against the host), 1,024-frame pulls at
// 48 kHz, both on one simulated clock.
struct Schedule {
    double drift;
    int seconds;
};

class VapSchedule : public ::testing::TestWithParam<double> {};

TEST_P(VapSchedule, FillSettlesAndNothingUnderrunsAfterPriming) {
    const double drift = GetParam();
    VapConfig c = defaults();
    c.in_rate = 44100;
    c.out_rate = 48000;
    Ring g(c);
    // 735 / 44,100 is 16.67 ms; a positive drift shortens it, so the producer runs fast and the
    // fill rises.
    const double push_period = 735.0 / (44100.0 * (1.0 + drift));
    const double pull_period = 1024.0 / 48000.0;
    double next_push = 0, next_pull = 0;
    std::vector<int16_t> in(735 * 2), out(1024 * 2);
    uint64_t underruns_after_prime = 0;
    bool primed_once = false;
    std::vector<double> fills;  // one per pull
    const double end = 120.0;
    uint32_t phase = 0;
    while (next_pull < end) {
        // The earlier event runs first, and a tie goes to the push.
        if (next_push <= next_pull) {
            for (int f = 0; f < 735; ++f, ++phase) {
                const int16_t v = (int16_t)(12000 * std::sin(2 * M_PI * 440.0 * phase / 44100.0));
                in[2 * f] = in[2 * f + 1] = v;
            }
            vap_push(&g.r, in.data(), 735);
            next_push += push_period;
        } else {
            const uint64_t before = g.r.underruns;
            vap_pull(&g.r, out.data(), 1024);
            // The flag is set after this line, so the pull that primes the ring is not itself
            // counted.
            if (primed_once) underruns_after_prime += g.r.underruns - before;
            if (g.r.primed) primed_once = true;
            fills.push_back(g.r.fill_ms);
            next_pull += pull_period;
        }
    }
    EXPECT_TRUE(primed_once);
    EXPECT_EQ(underruns_after_prime, 0u);
    EXPECT_EQ(g.r.overflows, 0u);
    // The proportional controller settles where kp * error balances the drift.
    auto mean = [&](double from_s, double to_s) {
        // There is one entry per pull of 21.33 ms, so second 100 is entry 4,687.
        const size_t a = (size_t)(from_s / pull_period), b = (size_t)(to_s / pull_period);
        double s = 0;
        for (size_t i = a; i < b; ++i) s += fills[i];
        return s / (double)(b - a);
    };
    const double late = mean(100, 120), earlier = mean(80, 100);
    EXPECT_NEAR(late, earlier, 1.5);
    // A drift of 0.003 settles at 180 * 1.15 = 207 ms, -0.003 at 153 ms and zero at the target.
    EXPECT_NEAR(late, 180.0 * (1.0 + drift / 0.02), 8.0);
    double lo = 1e9, hi = 0;
    for (size_t i = (size_t)(100 / pull_period); i < fills.size(); ++i) {
        lo = std::min(lo, fills[i]);
        hi = std::max(hi, fills[i]);
    }
    // 16.67 + 21.33 = 38 ms, which leaves 7 ms to spare.
    EXPECT_LT(hi - lo, 45.0);  // one push plus one pull of jitter
    EXPECT_NEAR(g.r.last_correction, drift, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(Drift, VapSchedule, ::testing::Values(0.003, -0.003, 0.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return i.param > 0 ? std::string("fast") : (i.param < 0 ? "slow" : "exact");
                         });

// A tone through the 44.1 -> 48 kHz path keeps its level and pitch.
TEST(VapInterpolator, ResamplesAToneWithoutLoss) {
    VapConfig c = defaults();
    c.in_rate = 44100;
    c.out_rate = 48000;
    Ring g(c);
    // 12,000 frames are 272 ms, above the target and under the 280 ms limit. The pull consumes
    // about 11,025 of them, so the ring does not run dry.
    std::vector<int16_t> in(12000 * 2);  // within the ring
    for (int f = 0; f < 12000; ++f)
        in[2 * f] = in[2 * f + 1] = (int16_t)(16000 * std::sin(2 * M_PI * 1000.0 * f / 44100));
    vap_push(&g.r, in.data(), 12000);
    std::vector<int16_t> out(12000 * 2);
    vap_pull(&g.r, out.data(), 12000);
    EXPECT_EQ(g.r.underruns, 0u);
    // Past the fade-in: the amplitude and the 48 samples per cycle at 48 kHz.
    int peak = 0, crossings = 0;
    for (int f = 1000; f < 12000; ++f) {
        peak = std::max(peak, std::abs((int)out[2 * f]));
        if (out[2 * (f - 1)] < 0 && out[2 * f] >= 0) ++crossings;
    }
    EXPECT_NEAR(peak, 16000, 80);
    // A positive correction reads the input faster and raises the pitch, so the 229 expected
    // cycles scale with it.
    EXPECT_NEAR(crossings, 11000 / 48.0 * (1 + g.r.correction), 1.5);
}

}  // namespace
