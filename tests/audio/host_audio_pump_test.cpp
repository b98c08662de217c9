// The host audio pump: the batch limit, resync flushes, the output gate and
// the sink, fades and volume (seen on tap 2 in legacy mode), audio-sync
// settings and the legacy-mode switch.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host_audio_fixture.h"
#include "psx_host_options.h"
#include "psx_sdl_audio.h"
#include "psx_spu_shadow.h"

namespace {

using namespace host_audio_test;

// Drives the audio pump by hand: a test moves guest time forward, calls a pump and checks what
// came out. Without a device the frames land in a capture vector and carry their index; in legacy
// mode on the dummy driver they are read back from a dump of tap 2. The order of advancing,
// pumping and switching the gate decides which frames are heard. The settings tests use no fixture
// and put the global options back themselves.
TEST_F(HostAudioTest, OnePumpPlaysAtMost2048AndDropsTheOldest) {
    start_silent();
    advance_frames(5000);
    const uint64_t events = audio_trace_events_total();
    sdl_audio_pump(0);
    EXPECT_EQ(spu_output_available(), 0u);
    ASSERT_EQ(g_captured.size(), 2u * 2048);
    // 5000 - 2048 = 2952: the batch is the newest frames, ending at index 4999.
    EXPECT_EQ(index_of(&g_captured[0]), 2952u);
    EXPECT_EQ(index_of(&g_captured[2 * 2047]), 4999u);
    AudioTraceEvent ev;
    ASSERT_EQ(audio_trace_events_get(&ev, 1), 1u);
    EXPECT_EQ(audio_trace_events_total(), events + 1);
    EXPECT_EQ(ev.kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev.a, 2048u);
    EXPECT_EQ(ev.b, 0u);
    // Tap 0 saw every mixed frame.
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TRACE_TAP_SPU_OUT), 5000u);
}

TEST_F(HostAudioTest, ResyncDiscardsWhatWasMixedBeforeTheJump) {
    start_silent();
    advance_frames(700);
    host_audio_request_resync();
    sdl_audio_pump(0);
    EXPECT_TRUE(g_captured.empty());
    EXPECT_EQ(spu_output_available(), 0u);
    advance_frames(100);
    sdl_audio_pump(0);
    ASSERT_EQ(g_captured.size(), 200u);
    // The 700 dropped frames were mixed and used up indexes 0 to 699, so playback goes on at 700
    // rather than starting again.
    EXPECT_EQ(index_of(&g_captured[0]), 700u);
}

TEST_F(HostAudioTest, MutedGateKeepsBatchesOutAndTheMidFramePumpIdle) {
    start_silent();
    host_audio_mute_begin();
    advance_frames(735);
    const uint64_t events = audio_trace_events_total();
    sdl_audio_pump_midframe();
    EXPECT_EQ(audio_trace_events_total(), events);
    // The catch-up mixes the 735 frames while the gate is still shut, so tap 0 counts them but the
    // output stays empty. Only the 10 frames after the gate opens reach the capture.
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TRACE_TAP_SPU_OUT), 735u);  // mixed all the same
    host_audio_mute_end();
    advance_frames(10);
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_captured.size(), 20u);
}

TEST_F(HostAudioTest, SinkModeCountsWhatItDiscards) {
    start_silent();
    host_audio_fast_forward_begin();
    host_audio_fast_forward_begin();  // once
    EXPECT_EQ(host_audio_gate(), HOST_AUDIO_GATE_SINK);
    advance_frames(3000);
    sdl_audio_pump_midframe();
    HostAudioCounters c;
    host_audio_get_counters(&c);
    // All 3000 frames count as sunk, although one pump renders at most 2048; the drop event below
    // carries only that batch.
    EXPECT_EQ(c.turbo_sink_frames, 3000u);
    AudioTraceEvent ev[3];
    ASSERT_EQ(audio_trace_events_get(ev, 3), 3u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_MUTE);
    EXPECT_EQ(ev[0].b, 2u);
    EXPECT_EQ(ev[1].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[2].kind, AUDIO_EV_SINK_DROP);
    EXPECT_EQ(ev[2].a, 2048u);
    host_audio_fast_forward_end();
    EXPECT_EQ(host_audio_gate(), HOST_AUDIO_GATE_OPEN);
    EXPECT_EQ(host_audio_fadein_left(), (int32_t)HOST_AUDIO_FADE_FRAMES);
    ASSERT_EQ(audio_trace_events_get(ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_UNMUTE);
    EXPECT_EQ(ev[0].a, HOST_AUDIO_FADE_FRAMES);
    EXPECT_EQ(ev[0].b, 2u);
}

// Legacy mode records on tap 2 exactly what it queues, after fade and volume.
std::vector<int16_t> tap2_frames() {
    // The whole of tap 2 is read, so its total must still fit in the tap's ring. The old file goes
    // first because a dump refuses to overwrite, and the 44-byte header is skipped.
    const uint64_t n = audio_trace_tap_total(AUDIO_TRACE_TAP_HOST);
    std::filesystem::remove("dump/tap2.wav");
    EXPECT_GT(audio_trace_dump_wav(AUDIO_TRACE_TAP_HOST, "dump/tap2.wav", -1, 0), 0);
    std::FILE* f = std::fopen("dump/tap2.wav", "rb");
    std::vector<int16_t> out(2 * n);
    std::fseek(f, 44, SEEK_SET);
    EXPECT_EQ(std::fread(out.data(), 4, n, f), n);
    std::fclose(f);
    return out;
}

class HostAudioLegacy : public HostAudioTest {
  protected:
    void SetUp() override {
        HostAudioTest::SetUp();
        std::filesystem::create_directories("dump");
        start_dummy(true);
        ASSERT_TRUE(audio_legacy_mode());
    }
    void TearDown() override {
        HostAudioTest::TearDown();
        std::filesystem::remove_all("dump");
    }
};

TEST_F(HostAudioLegacy, FadeInRampsWithoutAStepAcrossBatches) {
    g_signal = [](uint64_t, int16_t* f) { f[0] = f[1] = 10000; };
    host_audio_mute_end();  // arms the fade-in
    // Four batches make 2940 frames, so the 1764-frame ramp ends 294 frames into the third and the
    // rest is at full level. A gain held constant over a batch would fail the check on each frame.
    for (int b = 0; b < 4; ++b) {
        advance_frames(735);
        sdl_audio_pump(0);
    }
    EXPECT_EQ(host_audio_fadein_left(), 0);
    const std::vector<int16_t> out = tap2_frames();
    ASSERT_EQ(out.size(), 2u * 4 * 735);
    // Gains 0 -> 0.4167 -> 0.8333 -> 1.0 at the batch edges, one line throughout.
    for (int k = 0; k < 4 * 735; ++k) {
        const int expect = k < 1764 ? (int)(10000.0 * k / 1764.0) : 10000;
        EXPECT_NEAR(out[2 * k], expect, 1) << k;
    }
    EXPECT_NEAR(out[2 * 735], 4166, 1);
    EXPECT_NEAR(out[2 * 1470], 8333, 1);
}

TEST_F(HostAudioLegacy, VolumeBelowFullScalesTruncatingTowardZero) {
    g_signal = [](uint64_t, int16_t* f) {
        f[0] = 10001;
        f[1] = -7;
    };
    advance_frames(10);
    sdl_audio_pump(0);
    host_volume_set(50);
    advance_frames(10);
    sdl_audio_pump(0);
    const std::vector<int16_t> out = tap2_frames();
    ASSERT_EQ(out.size(), 40u);
    EXPECT_EQ(out[0], 10001);
    EXPECT_EQ(out[1], -7);
    // Frame 10 is the first at half volume: 5000.5 becomes 5000 and -3.5 becomes -3, where
    // rounding down would give -4.
    EXPECT_EQ(out[20], 5000);
    EXPECT_EQ(out[21], -3);
    EXPECT_EQ(host_volume_adjust(80), 100);
    EXPECT_EQ(host_volume_adjust(-130), 0);
}

TEST_F(HostAudioLegacy, MuteFadesOutWhatIsWaitingThenStops) {
    g_signal = [](uint64_t, int16_t* f) { f[0] = f[1] = 8000; };
    advance_frames(2000);
    // No pump has run, so mute_begin itself has to fetch the 2000 waiting frames. It plays 1764 of
    // them under a falling gain and the other 236 never reach tap 2; the last one heard is near
    // 8000 / 1764, about 4.5.
    host_audio_mute_begin();
    EXPECT_EQ(host_audio_gate(), HOST_AUDIO_GATE_MUTED);
    std::vector<int16_t> out = tap2_frames();
    ASSERT_EQ(out.size(), 2u * 1764);
    EXPECT_EQ(out[0], 8000);
    EXPECT_LT(std::abs(out[2 * 1763]), 10);
    advance_frames(735);
    sdl_audio_pump_midframe();
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TRACE_TAP_HOST), 1764u);
    host_audio_mute_end();
    EXPECT_EQ(host_audio_gate(), HOST_AUDIO_GATE_OPEN);
    EXPECT_EQ(host_audio_fadein_left(), (int32_t)HOST_AUDIO_FADE_FRAMES);
}

TEST_F(HostAudioLegacy, ResyncClearsTheQueue) {
    advance_frames(1000);
    sdl_audio_pump(0);
    host_audio_request_resync();
    advance_frames(100);
    sdl_audio_pump(0);
    HostAudioCounters c;
    host_audio_get_counters(&c);
    EXPECT_EQ(c.stream_clears, 1u);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
}

TEST(HostAudioSettings, AudioSyncTargetSteps) {
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_set_target(175), 1);
    EXPECT_EQ(psx_audio_sync_set_target(172), 0);
    EXPECT_EQ(psx_audio_sync_set_target(185), 0);
    EXPECT_EQ(psx_audio_sync_set_target(15), 0);
    EXPECT_EQ(psx_audio_sync_target(180), 175);
    psx_audio_sync_set_enabled(0);
    // While audio sync is off the caller's own value comes back; turning it on again finds the
    // default of 70, not the 175 set before.
    EXPECT_EQ(psx_audio_sync_target(180), 180);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_target(180), 70);  // reset by turning it off
    psx_audio_sync_set_enabled(0);
}

// The diagnostics count only while audio sync is on; turning it off clears them.
TEST(HostAudioSettings, AudioSyncDiagnosticsNeedAudioSync) {
    EXPECT_EQ(psx_audio_sync_set_diagnostics(5), 1);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0) << "audio sync is off";
    psx_audio_sync_set_enabled(1);
    // The 5 was accepted while audio sync was off and shows once it is on, reduced to 1.
    EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
    psx_audio_sync_set_enabled(0);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0) << "cleared with audio sync";
    psx_audio_sync_set_enabled(0);
}

TEST(HostAudioSettings, LegacySwitchValues) {
    // "0x" counts as off just like "0", so the switch is not a comparison with the whole text;
    // empty and unset are off too.
    const struct {
        const char* value;
        bool legacy;
    } cases[] = {{"0", false}, {"0x", false}, {"", false}, {"1", true}, {"yes", true}, {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value) psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", c.value);
        else psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", nullptr);
        audio_legacy_mode_reload();
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
        // The option is flipped without a reload, so an unchanged answer proves that the mode
        // comes from the cache.
        psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", c.legacy ? "0" : "1");
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << "cached";
    }
    // Later tests must find the option unset and the cached mode off.
    psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", nullptr);
    audio_legacy_mode_reload();
}

}  // namespace
