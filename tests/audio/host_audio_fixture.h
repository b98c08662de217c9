// Host audio tests: a console clock and SPU whose output a test mixer table
// replaces with a test signal, so the pump moves known frames.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "clock_test_device.h"
#include "psx_audio_trace.h"
#include "psx_clock.h"
#include "psx_host_audio.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_spu.h"

namespace host_audio_test {

// Frame k of the signal; the mixer table numbers frames from the last reset.
inline std::function<void(uint64_t, int16_t*)> g_signal;
inline uint64_t g_signal_pos = 0;

inline void signal_frames(int16_t* frames, uint32_t n) {
    for (uint32_t f = 0; f < n; ++f, ++g_signal_pos) g_signal(g_signal_pos, frames + 2 * f);
}
inline int shadow_off() { return 0; }
inline void shadow_reset_none() {}
inline void trace_tap(uint32_t tap, const int16_t* frames, uint32_t n) { audio_trace_pcm(tap, frames, (int)n); }

// The host audio's own mixer table, with the signal in place of the shadow
// mixer's frames.
inline const SpuHostOps kSignalOps = {
    .shadow_enabled = shadow_off,
    .shadow_process = signal_frames,
    .shadow_reset = shadow_reset_none,
    .pcm_tap = trace_tap,
    .output_suppressed = spu_output_suppressed,
};

// Frames whose samples name their index (left low 15 bits, right the next).
inline void indexed(uint64_t k, int16_t* out) {
    out[0] = (int16_t)(k & 0x7FFF);
    out[1] = (int16_t)((k >> 15) & 0x7FFF);
}
inline uint64_t index_of(const int16_t* f) { return (uint64_t)(uint16_t)f[0] | ((uint64_t)(uint16_t)f[1] << 15); }

// Guest time for n more frames; the mixer renders them at the next pump.
inline void advance_frames(uint64_t n) {
    while (n) {
        const uint64_t k = n < 4096 ? n : 4096;
        psx_advance_cycles((uint32_t)(k * SPU_SAMPLE_CYCLES));
        n -= k;
    }
}

inline std::vector<int16_t> g_captured;
inline void capture_sink(const int16_t* f, uint32_t n) { g_captured.insert(g_captured.end(), f, f + 2 * n); }

class HostAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        host_audio_attach_spu(0);
        spu_init();
        g_signal = indexed;
        g_signal_pos = 0;
        g_captured.clear();
        spu_attach_host(&kSignalOps);
        static const HostAudioCaptureOps kCapture = {.frames = capture_sink};
        host_audio_attach_capture(&kCapture);
        host_volume_set(100);
    }
    void TearDown() override {
        host_audio_shutdown();
        host_audio_attach_capture(nullptr);
        spu_attach_host(nullptr);
        psx_io_attach_spu(nullptr);
        interrupts_init();
        psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", nullptr);
        unsetenv("SDL_AUDIODRIVER");
        audio_legacy_mode_reload();
    }
    // Starts with no device (a headless capture).
    void start_silent() {
        HostAudioSettings s{};
        s.headless_capture = 1;
        ASSERT_EQ(host_audio_start(&s), 0);
        g_captured.clear();
    }
    // Starts on SDL's dummy driver, in legacy mode when asked.
    void start_dummy(bool legacy) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (legacy) psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", "1");
        else psx_host_option_set("PSXMORVEK_AUDIO_LEGACY", nullptr);
        audio_legacy_mode_reload();
        HostAudioSettings s{};
        ASSERT_EQ(host_audio_start(&s), 1);
        g_captured.clear();
    }
};

}  // namespace host_audio_test
