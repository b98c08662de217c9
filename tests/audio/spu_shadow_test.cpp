// The shadow mixer and its verifier, fed synthetic shadow tap records next
// to a console mix: proven after one window, calibrated against a level
// offset, falling back when the mixes differ, and bypassed by CD audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock_test_device.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_host_audio.h"
#include "psx_le.h"
#include "psx_spu.h"
#include "psx_spu_cd_audio.h"
#include "psx_spu_shadow.h"

namespace {

constexpr uint32_t kWindow = SHADOW_WINDOW_POINTS * SHADOW_DECIMATION;  // 65,536 frames

// One batch: a 220 Hz tone as the console mix, and shadow records of one
// voice whose four samples all equal the tone (so any interpolation gives
// it back) at `level` of full volume; level 0 marks the SPU disabled.
struct Batch {
    std::vector<int16_t> frames;
    std::vector<uint8_t> records;
    void make(uint64_t first, uint32_t n, float amp, float level) {
        frames.assign(2 * n, 0);
        records.assign((size_t)n * SPU_SHADOW_TAP_RECORD, 0);
        for (uint32_t f = 0; f < n; ++f) {
            const int16_t x = (int16_t)(amp * 32767 * std::sin(2 * M_PI * 220.0 * (first + f) / 44100.0));
            frames[2 * f] = frames[2 * f + 1] = x;
            uint8_t* rec = &records[(size_t)f * SPU_SHADOW_TAP_RECORD];
            if (level == 0) continue;
            for (int i = 0; i < 4; ++i) psx_put_le16(rec + 2 * i, (uint16_t)x);
            const float t = 0.25f;
            std::memcpy(rec + 8, &t, 4);
            psx_put_le16(rec + 12, 0x7FFF);
            const int16_t half = (int16_t)(0x4000 * level);
            psx_put_le16(rec + 14, (uint16_t)half);
            psx_put_le16(rec + 16, (uint16_t)half);
            rec[18] = 1;
            psx_put_le16(rec + 960, 0x4000);
            psx_put_le16(rec + 962, 0x4000);
            psx_put_le32(rec + 964, 1);
        }
    }
};

class SpuShadow : public ::testing::Test {
  protected:
    uint64_t pos = 0;
    Batch b;
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        spu_init();
        psx_host_option_set("PSX_AUDIO_SHADOW", nullptr);
        spu_shadow_set_enabled(1);
        spu_shadow_reset();
    }
    void TearDown() override {
        spu_shadow_set_enabled(0);
        psx_io_attach_spu(nullptr);
        interrupts_init();
    }
    // Runs whole windows of 2,048-frame batches; returns the last batch.
    const Batch& windows(double count, float amp, float level) {
        const uint64_t n = (uint64_t)(count * kWindow);
        for (uint64_t done = 0; done < n; done += SPU_BATCH_FRAMES) {
            b.make(pos, SPU_BATCH_FRAMES, amp, level);
            pos += SPU_BATCH_FRAMES;
            spu_shadow_process_records(b.frames.data(), SPU_BATCH_FRAMES, b.records.data(), SPU_BATCH_FRAMES);
        }
        return b;
    }
    static SpuShadowInfo info() {
        SpuShadowInfo i;
        spu_shadow_get_info(&i);
        return i;
    }
};

TEST_F(SpuShadow, MatchingMixIsProvenAfterOneWindowAndThenHeard) {
    windows(0.95, 0.5f, 1.0f);  // 31 batches
    EXPECT_EQ(info().proven, 0u);
    Batch last = windows(0.05, 0.5f, 1.0f);  // two more
    SpuShadowInfo i = info();
    EXPECT_EQ(i.enabled, 1);
    EXPECT_EQ(i.proven, 1u);
    EXPECT_GE(i.correlation, 0.99f);
    EXPECT_NEAR(i.level_ratio, 1.0f, 0.01f);
    // Now the batch carries the enhanced mix: the tone at (32767/32768) of its level.
    Batch canon;
    canon.make(pos - SPU_BATCH_FRAMES, SPU_BATCH_FRAMES, 0.5f, 1.0f);
    bool changed = false;
    for (size_t k = 0; k < canon.frames.size(); ++k) {
        EXPECT_NEAR(last.frames[k], canon.frames[k], 2);
        changed |= last.frames[k] != canon.frames[k];
    }
    EXPECT_TRUE(changed);
}

TEST_F(SpuShadow, DifferingMixFallsBackAfterThreeLowWindows) {
    windows(1.01, 0.5f, 1.0f);
    ASSERT_EQ(info().proven, 1u);
    testing::internal::CaptureStderr();
    windows(2, 0.5f, 0.0f);  // the shadow goes silent
    EXPECT_EQ(info().proven, 1u);  // two strikes
    const Batch& last = windows(1, 0.5f, 0.0f);
    const std::string err = testing::internal::GetCapturedStderr();
    SpuShadowInfo i = info();
    EXPECT_EQ(i.proven, 0u);
    EXPECT_EQ(i.degradations, 1u);
    EXPECT_STREQ(i.reason, "shadow/canon correlation 0.00, level ratio 0.00 (driver variant or unsupported feature)");
    EXPECT_NE(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix"), std::string::npos);
    EXPECT_NE(last.frames[2 * 100], 0);  // the batch that fell back is the console mix
    // Now two passing windows are needed.
    windows(1, 0.5f, 1.0f);
    EXPECT_EQ(info().proven, 0u);
    windows(1, 0.5f, 1.0f);
    EXPECT_EQ(info().proven, 1u);
}

TEST_F(SpuShadow, SteadyLevelOffsetIsCalibratedAway) {
    windows(3.01, 0.5f, 0.5f);  // the shadow at half level: three ratio samples
    SpuShadowInfo i = info();
    EXPECT_EQ(i.proven, 0u);
    EXPECT_NEAR(i.gain, 2.0f, 0.05f);
    windows(1, 0.5f, 0.5f);
    i = info();
    EXPECT_EQ(i.proven, 1u);
    EXPECT_NEAR(i.level_ratio, 1.0f, 0.05f);
}

TEST_F(SpuShadow, QuietWindowChangesNothing) {
    windows(3.01, 0.003f, 1.0f);  // envelope mean well below 0.002
    SpuShadowInfo i = info();
    EXPECT_EQ(i.proven, 0u);
    EXPECT_EQ(i.correlation, 0.0f);
    EXPECT_EQ(i.level_ratio, 0.0f);
}

TEST_F(SpuShadow, CdAudioSwitchesToTheConsoleMixInTheSameBatch) {
    windows(1.01, 0.5f, 1.0f);
    ASSERT_EQ(info().proven, 1u);
    spu_write(0x1F801DAA, 0x8001);  // SPU on, CD audio on
    int16_t cd[2 * 16] = {};
    spu_cd_audio_push(cd, 16);
    testing::internal::CaptureStderr();
    Batch canon;
    canon.make(pos, SPU_BATCH_FRAMES, 0.5f, 1.0f);
    const Batch& last = windows(2.0 * (double)SPU_BATCH_FRAMES / kWindow, 0.5f, 1.0f);  // two batches
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(last.frames, (canon.make(pos - SPU_BATCH_FRAMES, SPU_BATCH_FRAMES, 0.5f, 1.0f), canon.frames));
    SpuShadowInfo i = info();
    EXPECT_EQ(i.proven, 0u);
    EXPECT_STREQ(i.reason, "CD/XA input uses the complete canonical mix");
    size_t count = 0;
    for (size_t at = err.find("CD/XA input"); at != std::string::npos; at = err.find("CD/XA input", at + 1)) ++count;
    EXPECT_EQ(count, 1u);  // once per bypass
}

TEST_F(SpuShadow, EnvironmentOverridesTheSetting) {
    psx_host_option_set("PSX_AUDIO_SHADOW", "Yes");
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    psx_host_option_set("PSX_AUDIO_SHADOW", "no");
    spu_shadow_set_enabled(1);
    EXPECT_EQ(spu_shadow_enabled(), 0);
    for (const char* on : {"1", "on", "True", "y"}) {
        psx_host_option_set("PSX_AUDIO_SHADOW", on);
        spu_shadow_set_enabled(0);
        EXPECT_EQ(spu_shadow_enabled(), 1) << on;
    }
    psx_host_option_set("PSX_AUDIO_SHADOW", nullptr);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 0);
    // Off: batches pass untouched.
    Batch x;
    x.make(0, 64, 0.5f, 0.0f);
    std::vector<int16_t> before = x.frames;
    spu_shadow_process_records(x.frames.data(), 64, x.records.data(), 64);
    EXPECT_EQ(x.frames, before);
}

// The verifier alone: each fall-back doubles the passing windows needed, up to 16.
TEST(ShadowVerifier, FallBacksDoubleTheRequirement) {
    ShadowVerifier* v = new ShadowVerifier;
    shadow_verifier_init(v);
    uint64_t t = 0;
    auto window = [&](bool match) {
        int last = SHADOW_COLLECTING;
        for (uint32_t f = 0; f < kWindow; ++f, ++t) {
            const float x = 0.4f * (float)std::sin(2 * M_PI * 330.0 * t / 44100.0);
            last = shadow_verifier_judge(v, x, x, match ? x : 0.0f, match ? x : 0.0f);
            if (f + 1 < kWindow) { EXPECT_EQ(last, SHADOW_COLLECTING); }
        }
        return last;
    };
    EXPECT_EQ(window(true), SHADOW_PASS);
    EXPECT_EQ(v->proven, 1);
    for (uint32_t expect : {2u, 4u, 8u, 16u, 16u}) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(window(false), SHADOW_LOW);
        EXPECT_EQ(v->proven, 0);
        EXPECT_EQ(v->required, expect);
        for (uint32_t p = 1; p < expect; ++p) {
            EXPECT_EQ(window(true), SHADOW_PASS);
            EXPECT_EQ(v->proven, 0);
        }
        EXPECT_EQ(window(true), SHADOW_PASS);
        EXPECT_EQ(v->proven, 1);
    }
    EXPECT_EQ(v->degradations, 5u);
    // A low window between passes starts the count again.
    for (int k = 0; k < 3; ++k) window(false);
    window(true);
    window(false);
    EXPECT_EQ(v->passes, 0u);
    delete v;
}

}  // namespace

namespace {

// The real mixer feeding the shadow tap: a looping triangle voice mixed by
// the console path and by the enhanced path agrees, so the enhanced mix is
// heard after the first window.
TEST(SpuShadowMixer, RealVoiceThroughTheMixerHooksIsProven) {
    clock_test_reset();
    interrupts_init();
    psx_host_option_set("PSX_AUDIO_SHADOW", nullptr);
    host_audio_attach_spu(1);
    spu_init();
    uint8_t* ram = spu_get_ram_ptr();
    static const int8_t tri[28] = {-7, -6, -5, -4, -3, -2, -1, 0, 1,  2,  3,  4,  5,  6,
                                   7,  6,  5,  4,  3,  2,  1,  0, -1, -2, -3, -4, -5, -6};
    for (int b = 0; b < 4; ++b) {
        uint8_t* blk = ram + 0x2000 + 16 * b;
        blk[0] = 1;  // shift 1, filter 0
        blk[1] = b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00);
        for (int i = 0; i < 14; ++i) blk[2 + i] = (uint8_t)((tri[2 * i] & 0xF) | ((tri[2 * i + 1] & 0xF) << 4));
    }
    auto w = [](uint32_t off, uint16_t v) { spu_write(0x1F801C00u + off, v); };
    w(0x0, 0x3FFF);
    w(0x2, 0x3FFF);
    w(0x4, 0x0800);
    w(0x6, 0x2000 / 8);
    w(0x8, 0x00FF);
    w(0xA, 0x1FC0);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, 0x8000);
    w(0x188, 0x0001);  // key on voice 0
    SpuShadowInfo i;
    for (uint64_t done = 0; done < 2 * kWindow; done += 4096) {
        psx_advance_cycles(4096 * SPU_SAMPLE_CYCLES);
        spu_catch_up();
        spu_output_flush();
        spu_shadow_get_info(&i);
        if (done < kWindow - 4096) { EXPECT_EQ(i.proven, 0u) << done; }
    }
    EXPECT_EQ(i.enabled, 1);
    EXPECT_EQ(i.proven, 1u);
    EXPECT_GE(i.correlation, 0.7f);
    EXPECT_NEAR(i.level_ratio, 1.0f, 0.15f);
    spu_attach_host(nullptr);
    spu_shadow_set_enabled(0);
    psx_io_attach_spu(nullptr);
    interrupts_init();
}

}  // namespace
