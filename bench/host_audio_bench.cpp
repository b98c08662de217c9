// Host audio costs: one device pull of 1,024 frames (the callback's work:
// the resampling ring at 44.1 -> 48 kHz and tap 2), and the shadow mix and
// verifier over a 2,048-frame batch with 24 voices playing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "psx_audio_trace.h"
#include "psx_le.h"
#include "psx_spu.h"
#include "psx_spu_shadow.h"
#include "psx_vap.h"

namespace {

// Two benchmarks feed synthetic sine data to the host audio code. The first primes a resampling
// ring, then pushes and pulls matching amounts so that it neither drains nor fills quickly. The
// second builds a batch of per-frame voice records once, then runs the shadow mix over a fresh
// copy of the output frames each time. The shadow's enable switch is global, so it is turned off
// again at the end.
void BM_DevicePull1024(benchmark::State& state) {
    VapConfig c;
    vap_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = state.range(0);
    VapRing r{};
    vap_init(&r, &c);
    std::vector<int16_t> in(1024 * 2), out(1024 * 2);
    for (int f = 0; f < 1024; ++f) in[2 * f] = in[2 * f + 1] = (int16_t)(9000 * std::sin(f * 0.1));
    for (int i = 0; i < 10; ++i) vap_push(&r, in.data(), 1024);  // primed
    // At 48,000 Hz this is 940.8 rounded to 941 input frames for 1,024 output frames; at 44,100 it
    // is 1,024. An output rate below 44,100 would ask for more frames than the input buffer holds.
    const int push = (int)std::lround(1024 * 44100.0 / c.out_rate);
    for (auto _ : state) {
        vap_push(&r, in.data(), push);  // keeps the fill steady
        vap_pull(&r, out.data(), 1024);
        audio_trace_pcm(AUDIO_TRACE_TAP_HOST, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    vap_free(&r);
}
BENCHMARK(BM_DevicePull1024)->Arg(44100)->Arg(48000);

void BM_ShadowMix2048(benchmark::State& state) {
    std::vector<uint8_t> rec(size_t(SPU_BATCH_FRAMES) * SPU_SHADOW_TAP_RECORD, 0);
    std::vector<int16_t> frames(SPU_BATCH_FRAMES * 2);
    for (uint32_t f = 0; f < SPU_BATCH_FRAMES; ++f) {
        uint8_t* r = &rec[(size_t)f * SPU_SHADOW_TAP_RECORD];
        for (uint32_t v = 0; v < 24; ++v) {
            // Voices take 20 bytes each, so voice 23 ends at byte 480; bytes 480 to 959 stay zero.
            uint8_t* vr = r + v * 20;
            for (int i = 0; i < 4; ++i)
                psx_put_le16(vr + 2 * i, (uint16_t)(int16_t)(3000 * std::sin(f * 0.05 + v + i)));
            // The fraction steps by 1/16 from 0 to 0.9375 and never reaches 1.
            const float t = (f % 16) / 16.0f;
            std::memcpy(vr + 8, &t, 4);
            psx_put_le16(vr + 12, 0x6000);
            psx_put_le16(vr + 14, 0x1000);
            psx_put_le16(vr + 16, 0x1000);
            vr[18] = 1;
        }
        psx_put_le16(r + 960, 0x3FFF);
        psx_put_le16(r + 962, 0x3FFF);
        psx_put_le32(r + 964, 1);
        frames[2 * f] = frames[2 * f + 1] = (int16_t)(8000 * std::sin(f * 0.05));
    }
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
    std::vector<int16_t> work(frames.size());
    for (auto _ : state) {
        // The mix gets a writable buffer, so restoring it gives each pass the same input; the copy
        // is part of the measured time.
        std::memcpy(work.data(), frames.data(), frames.size() * 2);
        spu_shadow_process_records(work.data(), SPU_BATCH_FRAMES, rec.data(), SPU_BATCH_FRAMES);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * SPU_BATCH_FRAMES);
    spu_shadow_set_enabled(0);
}
BENCHMARK(BM_ShadowMix2048);

}  // namespace
