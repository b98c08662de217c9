// SPU mixing cost: one 735-frame video frame (NTSC) at 0, 8 and 24 voices,
// with and without reverb and CD audio, and the cost of the catch-up early
// exit that every SPU access pays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_spu.h"
#include "psx_spu_cd_audio.h"

namespace {

constexpr uint32_t kMixerFrames = 735;

void w(uint32_t off, uint16_t v) { spu_write(0x1F801C00u + off, v); }

// voices: looping ADPCM voices keyed on; reverb: work area, a room preset and
// every voice sent; cd: CD audio on and one frame's worth pushed per frame.
void setup_mixer(int voices, bool reverb, bool cd) {
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    spu_init();
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < 8; ++b) {
        uint8_t* blk = ram + 0x2000 + b * 16;
        blk[0] = 0x11;  // shift 1, filter 1
        blk[1] = b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00);
        for (int i = 2; i < 16; ++i) blk[i] = (uint8_t)(0x5A ^ (b * 31 + i * 7));
    }
    for (int v = 0; v < voices; ++v) {
        const uint32_t o = (uint32_t)v * 0x10;
        w(o + 0x0, 0x1800);
        w(o + 0x2, 0x1800);
        w(o + 0x4, (uint16_t)(0x0800 + v * 0x123));
        w(o + 0x6, 0x2000 / 8);
        w(o + 0x8, 0x00FF);
        w(o + 0xA, 0x1FC0);
    }
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    uint16_t ctrl = 0x8000;
    if (reverb) {
        const uint16_t room[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                                   0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                                   0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                   0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
        for (int k = 0; k < 32; ++k) w(0x1C0 + 2 * k, room[k]);
        w(0x1A2, 0xC000);  // work area from byte 0x60000
        w(0x184, 0x3000);
        w(0x186, 0x3000);
        w(0x198, 0xFFFF);
        w(0x19A, 0x00FF);
        ctrl |= 0x80;
    }
    if (cd) {
        w(0x1B0, 0x7FFF);
        w(0x1B2, 0x7FFF);
        ctrl |= 0x01 | (reverb ? 0x04 : 0);
    }
    w(0x1AA, ctrl);
    if (voices) {
        w(0x188, (uint16_t)(voices >= 16 ? 0xFFFF : (1u << voices) - 1));
        if (voices > 16) w(0x18A, (uint16_t)((1u << (voices - 16)) - 1));
    }
}

void BM_SpuMixVideoFrame(benchmark::State& st) {
    const int voices = (int)st.range(0);
    const bool reverb = st.range(1) != 0, cd = st.range(2) != 0;
    setup_mixer(voices, reverb, cd);
    std::vector<int16_t> cd_frames(kMixerFrames * 2);
    for (uint32_t i = 0; i < kMixerFrames; ++i) {
        cd_frames[2 * i] = (int16_t)(8000 * std::sin(i * 0.07));
        cd_frames[2 * i + 1] = (int16_t)(8000 * std::cos(i * 0.05));
    }
    std::vector<int16_t> out(kMixerFrames * 2 + 64);
    for (auto _ : st) {
        if (cd) spu_cd_audio_push(cd_frames.data(), kMixerFrames);
        psx_advance_cycles(kMixerFrames * SPU_SAMPLE_CYCLES);
        spu_catch_up();
        benchmark::DoNotOptimize(spu_output_pop(out.data(), kMixerFrames + 32));
    }
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()) * kMixerFrames, benchmark::Counter::kIsRate);
    psx_io_attach_spu(nullptr);
}
BENCHMARK(BM_SpuMixVideoFrame)
    ->ArgNames({"voices", "reverb", "cd"})
    ->ArgsProduct({{0, 8, 24}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Less than one frame owed: what every register access and DMA word pays.
void BM_SpuCatchUpEarlyExit(benchmark::State& st) {
    setup_mixer(24, true, true);
    for (auto _ : st) {
        for (int i = 0; i < 1000; ++i) spu_catch_up();
    }
    st.SetItemsProcessed(st.iterations() * 1000);
    psx_io_attach_spu(nullptr);
}
BENCHMARK(BM_SpuCatchUpEarlyExit);

}  // namespace
