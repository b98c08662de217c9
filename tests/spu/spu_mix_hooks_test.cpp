// The host's mixer table: the shadow tap records, the order of the shadow
// processor and the PCM taps.
#include "psx_le.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

struct HookLog {
    std::vector<std::string> order;
    std::vector<int16_t> tap[4];
    int resets = 0;
    int shadow_on = 0;
};
HookLog s_log;

void tap_hook(uint32_t tap, const int16_t* f, uint32_t n) {
    s_log.order.push_back("tap" + std::to_string(tap));
    s_log.tap[tap].insert(s_log.tap[tap].end(), f, f + 2 * n);
}
int shadow_enabled_hook() { return s_log.shadow_on; }
void shadow_process_hook(int16_t* f, uint32_t n) {
    s_log.order.push_back("shadow");
    for (uint32_t i = 0; i < n; ++i) f[2 * i + 1] = 0x1234;  // replaces the right channel
}
void shadow_reset_hook() { ++s_log.resets; }
int gate_hook(uint64_t, uint32_t) { return 0; }

const SpuHostOps kHooks = {
    .shadow_enabled = shadow_enabled_hook,
    .shadow_process = shadow_process_hook,
    .shadow_reset = shadow_reset_hook,
    .pcm_tap = tap_hook,
    .output_suppressed = gate_hook,
};

class SpuMixHooksTest : public SpuTest {
  protected:
    void SetUp() override {
        SpuTest::SetUp();
        s_log = HookLog{};
        ASSERT_TRUE(spu_attach_host(&kHooks));
    }
    void TearDown() override {
        spu_attach_host(nullptr);
        SpuTest::TearDown();
    }
};

TEST_F(SpuMixHooksTest, ShadowThenTheOutputTap) {
    int16_t cd[4] = {0x100, 0x200, 0x300, 0x400};
    spu_cd_audio_push(cd, 2);
    ASSERT_EQ(s_log.tap[1].size(), 4u);
    EXPECT_EQ(s_log.tap[1][2], 0x300);
    put_flat_block(0x2000, 0x07, 3);
    voice_setup(0, 0x2000, 0x1000);
    w(kCdVolL, 0x7FFF);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0x8001);
    w(kKonLo, 1);
    s_log.order.clear();
    std::vector<int16_t> out = collect_frames(100);
    std::vector<std::string> want = {"tap3", "shadow", "tap0"};
    EXPECT_EQ(s_log.order, want);
    EXPECT_EQ(s_log.tap[0], out);  // the output tap sees what the ring got
    EXPECT_EQ(out[1], 0x1234);
    // Tap 3 holds the voices alone: the CD frames are not in it.
    ASSERT_EQ(s_log.tap[3].size(), 200u);
    EXPECT_EQ(s_log.tap[3][0], 0);
    EXPECT_NE(s_log.tap[3][2 * 99], 0);
    EXPECT_EQ(out[0], 0xFE);  // frame 1: the CD alone, (0x100 * 0x7FFF >> 15) * 0x7FFE >> 15
    // Tap 3 is silent while the SPU is off.
    w(kCtrl, 0x0000);
    s_log.order.clear();
    run_frames(10);
    want = {"shadow", "tap0"};
    EXPECT_EQ(s_log.order, want);
    spu_init();
    EXPECT_EQ(s_log.resets, 1);
}

TEST_F(SpuMixHooksTest, ShadowTapRecordsEveryVoiceThatRan) {
    put_flat_block(0x2000, 0x07, 2);
    voice_setup(0, 0x2000, 0x0800);
    vw(5, kVolL, 0x1000);  // an idle voice still runs and records its volume
    w(kMainL, 0x2000);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0x8000);
    w(kKonLo, 1);
    run_frames(10);
    EXPECT_EQ(spu_shadow_tap_count(), 0u);  // off
    s_log.shadow_on = 1;
    run_frames(4);
    ASSERT_EQ(spu_shadow_tap_count(), 4u);
    const uint8_t* rec = spu_shadow_tap_buffer() + 3 * SPU_SHADOW_TAP_RECORD;  // the batch's last frame
    // Voice 0 at pitch 0x800, frame 14 after key-on: index 6, phase 0x800.
    EXPECT_EQ((int16_t)psx_le16(rec + 0), 0x2000);
    EXPECT_EQ((int16_t)psx_le16(rec + 2), 0x2000);
    float phase;
    std::memcpy(&phase, rec + 8, 4);
    EXPECT_EQ(phase, 0.5f);
    EXPECT_EQ(psx_le16(rec + 12), 0x7FFF);  // in decay; its first step fires at frame 19
    EXPECT_EQ((int16_t)psx_le16(rec + 14), 0x3FFF);
    EXPECT_EQ(rec[18], 1);
    EXPECT_EQ((int16_t)psx_le16(rec + 5 * 20 + 14), 0x1000);
    EXPECT_EQ(rec[5 * 20 + 18], 0);
    EXPECT_EQ((int16_t)psx_le16(rec + 960), 0x2000);
    EXPECT_EQ((int16_t)psx_le16(rec + 962), 0x3FFF);
    EXPECT_EQ(psx_le32(rec + 964), 1u);
    EXPECT_EQ(psx_le16(rec + 30 * 20 + 14), 0u);  // private voices do not run while disabled
}

}  // namespace
