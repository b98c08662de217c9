// Shared set-up for the SPU tests: a reset clock and interrupt controller, a
// fresh SPU, register helpers by offset and ADPCM block builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_spu.h"
#include "psx_spu_cd_audio.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00u;

inline void w(uint32_t off, uint16_t v) { spu_write(kBase + off, v); }
inline uint16_t r(uint32_t off) { return spu_read(kBase + off); }
inline void vw(uint32_t voice, uint32_t field_off, uint16_t v) { w(voice * 0x10 + field_off, v); }

enum : uint32_t {
    kVolL = 0x0,
    kVolR = 0x2,
    kPitch = 0x4,
    kStart = 0x6,
    kAdsrLo = 0x8,
    kAdsrHi = 0xA,
    kEnv = 0xC,
    kRepeat = 0xE,
    kMainL = 0x180,
    kMainR = 0x182,
    kRevOutL = 0x184,
    kRevOutR = 0x186,
    kKonLo = 0x188,
    kKonHi = 0x18A,
    kKoffLo = 0x18C,
    kKoffHi = 0x18E,
    kPmonLo = 0x190,
    kNonLo = 0x194,
    kEonLo = 0x198,
    kEndxLo = 0x19C,
    kRevBase = 0x1A2,
    kIrqAddr = 0x1A4,
    kXferAddr = 0x1A6,
    kXferData = 0x1A8,
    kCtrl = 0x1AA,
    kStat = 0x1AE,
    kCdVolL = 0x1B0,
    kCdVolR = 0x1B2,
};

// Guest time moves forward by whole frames from a frame boundary.
inline void advance_frames(uint64_t n) {
    while (n) {
        uint64_t k = n < 4096 ? n : 4096;
        psx_advance_cycles((uint32_t)(k * SPU_SAMPLE_CYCLES));
        n -= k;
    }
}
inline void run_frames(uint64_t n) {
    advance_frames(n);
    spu_catch_up();
}

// A 16-byte ADPCM block: filter 0, the given shift and flags, 28 nibbles.
inline void put_block(uint32_t addr, uint8_t shift, uint8_t flags, const int8_t* nibbles) {
    uint8_t* ram = spu_get_ram_ptr() + addr;
    ram[0] = shift & 0xF;
    ram[1] = flags;
    for (int i = 0; i < 14; ++i) ram[2 + i] = (uint8_t)((nibbles[2 * i] & 0xF) | ((nibbles[2 * i + 1] & 0xF) << 4));
}
inline void put_flat_block(uint32_t addr, uint8_t flags, int8_t nibble = 0, uint8_t shift = 0) {
    int8_t n[28];
    std::memset(n, nibble, sizeof n);
    put_block(addr, shift, flags, n);
}

inline std::vector<int16_t> pop_all() {
    std::vector<int16_t> out(size_t(spu_output_available()) * 2);
    spu_output_pop(out.data(), spu_output_available());
    return out;
}

// Runs n frames, draining the output ring as it goes; returns them all.
inline std::vector<int16_t> collect_frames(uint64_t n) {
    std::vector<int16_t> out;
    out.reserve(size_t(n) * 2);
    while (n) {
        uint64_t k = n < 4096 ? n : 4096;
        run_frames(k);
        std::vector<int16_t> part = pop_all();
        out.insert(out.end(), part.begin(), part.end());
        n -= k;
    }
    return out;
}

// Attaches a host table whose frame hook and gate are the test's own (the
// other slots do nothing); a null hook keeps the frames, a null gate lets
// every call through.
using FramesHook = void (*)(int16_t* frames, uint32_t count);
using GateHook = int (*)(uint64_t start_cycle, uint32_t frames);
inline FramesHook g_frames_hook;
inline GateHook g_gate_hook;
inline void attach_host(FramesHook frames, GateHook gate = nullptr) {
    g_frames_hook = frames;
    g_gate_hook = gate;
    static const SpuHostOps kOps = {
        .shadow_enabled = [] { return 0; },
        .shadow_process =
            [](int16_t* f, uint32_t n) {
                if (g_frames_hook) g_frames_hook(f, n);
            },
        .shadow_reset = [] {},
        .pcm_tap = [](uint32_t, const int16_t*, uint32_t) {},
        .output_suppressed = [](uint64_t start, uint32_t n) { return g_gate_hook ? g_gate_hook(start, n) : 0; },
    };
    spu_attach_host(&kOps);
}

class SpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        spu_init();
        spu_attach_host(nullptr);
    }
    void TearDown() override {
        spu_attach_host(nullptr);
        psx_io_attach_spu(nullptr);
        interrupts_init();
    }
    // Voice v plays near full envelope right after key-on: attack rate 0 reaches
    // 0x7FFF in 3 frames, the slowest decay step takes it to 0x7FF7 in sustain
    // (level 15) at frame 19, and the top sustain rate keeps it there.
    static void voice_setup(uint32_t v, uint32_t start, uint16_t pitch, uint16_t vol = 0x3FFF) {
        vw(v, kVolL, vol);
        vw(v, kVolR, vol);
        vw(v, kPitch, pitch);
        vw(v, kStart, (uint16_t)(start / 8));
        vw(v, kAdsrLo, 0x00FF);
        vw(v, kAdsrHi, 0x1FC0);
    }
};

}  // namespace spu_test
