// Voice engine: interpolation table, ADPCM looping tone, block addressing,
// end flags and events, the IRQ on a block fetch, ADSR, sweep and noise
// against hand-worked values.
#include <cmath>
#include <complex>

#include "spu_test_util.h"

namespace {

using namespace spu_test;

// In-place radix-2 FFT (size a power of two).
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * M_PI / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wv(1);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * wv;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wv *= wl;
            }
        }
    }
}

std::vector<SpuEvent> events() {
    std::vector<SpuEvent> ev(static_cast<size_t>(spu_event_total()));
    ev.resize(spu_event_get(ev.data(), uint32_t(ev.size())));
    return ev;
}

SpuVoiceState voice_state(uint32_t v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
}

class SpuVoiceTest : public SpuTest {};

TEST_F(SpuVoiceTest, InterpolationTableHasTheKnownEntries) {
    const int16_t* g = spu_gauss_table();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], -1) << i;
    EXPECT_EQ(g[0x100], 0x1307);
    EXPECT_EQ(g[0x1FF], 0x59B3);
    // Every set of four taps is normalised to about 255/256.
    for (int i = 0; i < 256; ++i) {
        const int sum = g[i] + g[0xFF - i] + g[0x100 + i] + g[0x1FF - i];
        EXPECT_GE(sum, 0x7F7F) << i;
        EXPECT_LE(sum, 0x7F81) << i;
    }
}

TEST_F(SpuVoiceTest, LoopedAdpcmCyclePeaksAtItsFrequencyAndSetsEndx) {
    int8_t nib[28];
    for (int k = 0; k < 28; ++k) nib[k] = (int8_t)std::lround(7.0 * std::sin(2 * M_PI * k / 28.0));
    put_block(0x1000, 0, 0x07, nib);  // loop start + repeat + end: the block repeats
    voice_setup(0, 0x1000, 0x1000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0x8000);
    w(kKonLo, 1);
    std::vector<int16_t> out = collect_frames(44100);
    ASSERT_EQ(out.size(), 2u * 44100);
    EXPECT_EQ(r(kEndxLo) & 1u, 1u);
    EXPECT_EQ(voice_state(0).active, 1);

    std::vector<std::complex<double>> a(65536);
    for (size_t i = 0; i < 44100; ++i) a[i] = out[2 * i];
    fft(a);
    size_t best = 1;
    for (size_t k = 1; k < 32768; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    const double peak_hz = double(best) * 44100.0 / 65536.0;
    EXPECT_NEAR(peak_hz, 44100.0 / 28.0, 1.0);
    // Nibble 7 at shift 0 is 0x7000; envelope, both volumes and the table's
    // 255/256 gain each take a little off.
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs((int)s));
    EXPECT_GT(peak, 28400);
    EXPECT_LE(peak, 0x7000);
    // The loop end with repeat records END_LOOP at every boundary, at the loop start.
    int loops = 0;
    for (const SpuEvent& e : events())
        if (e.kind == SPU_EV_END_LOOP && e.v == 0 && e.addr == 0x1000) ++loops;
    EXPECT_EQ(loops, (44100 - 1) / 28);  // the first block is fetched at frame 1
}

TEST_F(SpuVoiceTest, StartAtTheLastBlockWrapsToZero) {
    put_flat_block(0x7FFF0, 0x00, 1);
    put_flat_block(0x0, 0x00, 1);
    voice_setup(0, 0, 0x1000);
    vw(0, kStart, 0xFFFF);  // the low bit is dropped: byte 0x7FFF0
    w(kCtrl, 0x8000);
    w(kKonLo, 1);
    EXPECT_EQ(voice_state(0).cur_addr, 0x7FFF0u);
    run_frames(28);
    EXPECT_EQ(voice_state(0).cur_addr, 0x0u);
    run_frames(1);
    EXPECT_EQ(voice_state(0).cur_addr, 0x10u);
}

TEST_F(SpuVoiceTest, LoopEndWithoutRepeatStopsTheVoice) {
    put_flat_block(0x1000, 0x01, 3);
    voice_setup(0, 0x1000, 0x1000);
    vw(0, kRepeat, 0x0300);  // where the stop sends it
    w(kCtrl, 0x8000);
    w(kKonLo, 1);
    run_frames(1);
    EXPECT_EQ(r(kEndxLo) & 1u, 1u);  // set when the block is decoded
    run_frames(27);
    EXPECT_EQ(voice_state(0).active, 1);
    run_frames(1);
    SpuVoiceState s = voice_state(0);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.env, 0);
    EXPECT_EQ(s.env_phase, 3);
    std::vector<SpuEvent> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].addr, 0x1000u);
    EXPECT_EQ(ev[0].pitch, 0x1000);
    EXPECT_EQ(ev[0].adsr_lo, 0x00FF);
    EXPECT_EQ(ev[1].kind, SPU_EV_END_STOP);
    EXPECT_EQ(ev[1].addr, 0x1800u);
    EXPECT_EQ(ev[1].seq, 1u);
    // Key-on clears the end flag; key-off of an inactive voice records nothing.
    w(kKoffLo, 1);
    EXPECT_EQ(spu_event_total(), 2u);
    w(kKonLo, 1);
    EXPECT_EQ(r(kEndxLo) & 1u, 0u);
}

TEST_F(SpuVoiceTest, BlockFetchRaisesTheIrqOnceUntilAcknowledged) {
    put_flat_block(0x1000, 0x07, 1);  // loops on itself
    voice_setup(0, 0x1000, 0x1000);
    w(kIrqAddr, (0x1000 + 8) / 8);  // inside the block
    w(kCtrl, 0x8040);
    psx_irq_set_stat(0);
    w(kKonLo, 1);
    EXPECT_EQ(spu_irq_flag(), 0);
    run_frames(1);
    EXPECT_EQ(spu_irq_flag(), 1);
    EXPECT_NE(psx_irq_stat() & (1u << PSX_IRQ_SPU), 0u);
    EXPECT_NE(r(kStat) & 0x40u, 0u);
    run_frames(28 * 4);  // four more fetches of the same block
    int irqs = 0;
    for (const SpuEvent& e : events())
        if (e.kind == SPU_EV_IRQ) {
            ++irqs;
            EXPECT_EQ(e.v, 0xFF);
            EXPECT_EQ(e.addr, 0x1008u);
        }
    EXPECT_EQ(irqs, 1);
    w(kCtrl, 0x8000);  // acknowledge
    EXPECT_EQ(spu_irq_flag(), 0);
    w(kCtrl, 0x8040);
    run_frames(28);
    EXPECT_EQ(spu_irq_flag(), 1);
}

TEST_F(SpuVoiceTest, ReleasedVoiceKeepsFetchingSilently) {
    for (uint32_t b = 0; b < 8; ++b) put_flat_block(0x2000 + 16 * b, b == 6 ? 0x01 : 0x00, 5);
    voice_setup(17, 0x2000, 0x1000);
    vw(17, kRepeat, 0x2000 / 8);
    w(kIrqAddr, (0x2000 + 0x48) / 8);  // inside the fifth block
    w(kCtrl, 0x8040);
    w(kKonHi, 1u << 1);  // voice 17
    EXPECT_EQ(spu_kon_latch(), 1u << 17);
    run_frames(1);
    w(kKoffHi, 1u << 1);
    EXPECT_EQ(spu_koff_latch(), 1u << 17);
    run_frames(1);  // release at rate 0 from a low attack level: over in one frame
    EXPECT_EQ(voice_state(17).active, 0);
    std::vector<int16_t> out = collect_frames(28 * 8);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    // The inactive voice still fetched the IRQ block and the loop-end block.
    EXPECT_EQ(spu_irq_flag(), 1);
    EXPECT_EQ(spu_endx_latch(), 1u << 17);
    EXPECT_EQ(r(0x19E), 1u << 1);
    for (const SpuEvent& e : events()) EXPECT_NE(e.kind, SPU_EV_END_STOP);  // recorded only while active
}

TEST_F(SpuVoiceTest, PitchAboveTheLimitAdvancesFourSamplesPerFrame) {
    put_flat_block(0x1000, 0x07, 1);
    for (uint16_t pitch : {0x4000, 0x4001, 0xFFFF}) {
        voice_setup(0, 0x1000, pitch);
        w(kCtrl, 0x8000);
        w(kKonLo, 1);
        run_frames(2);
        SpuVoiceState s = voice_state(0);
        EXPECT_EQ(s.sample_idx, 8) << pitch;
        EXPECT_EQ(s.phase, 0) << pitch;
    }
}

TEST_F(SpuVoiceTest, PitchModulationFollowsThePreviousVoice) {
    put_flat_block(0x1000, 0x07, 0);
    voice_setup(0, 0x1000, 0x1000);
    voice_setup(1, 0x1000, 0x1000);
    w(kPmonLo, 0x2);
    w(kCtrl, 0x8000);
    w(kKonLo, 3);
    run_frames(1);
    // Voice 0 is silent: the factor is (0 + 0x8000) / 0x8000, the step stays 0x1000.
    EXPECT_EQ(voice_state(1).sample_idx, 1);
    EXPECT_EQ(voice_state(1).phase, 0);
    // Voice 0 itself never takes modulation.
    w(kPmonLo, 0x1);
    vw(0, kPitch, 0x0800);
    run_frames(1);
    EXPECT_EQ(voice_state(0).phase, 0x800u);
}

struct AdsrCase {
    const char* name;
    uint16_t lo, hi;
    uint32_t frames;
    uint32_t key_off_after;  // frames before the key-off; 0: none
    int16_t env;
    uint8_t phase;
    int32_t active;
};

// Worked from the rate rules: rate < 44 fires every frame with step
// (7 - step) << (11 - shift) up or (step - 8) << (11 - shift) down;
// rate 44-47 fires every frame with the bare step; rate >= 48 fires every
// 0x8000 / (0x8000 >> (shift - 11)) frames; exponential increase above
// 0x5FFF quarters the step (halves it at shift 10); exponential decrease
// scales it by level / 0x8000 (rounded down).
const AdsrCase kAdsrCases[] = {
    {"attack r0 frame1", 0x00FF, 0x1FC0, 1, 0, 0x3800, 0, 1},
    {"attack r0 frame2", 0x00FF, 0x1FC0, 2, 0, 0x7000, 0, 1},
    {"attack r0 clamps", 0x00FF, 0x1FC0, 3, 0, 0x7FFF, 0, 1},
    {"attack r0 then decay", 0x00FF, 0x1FC0, 4, 0, 0x7FFF, 1, 1},
    {"slowest decay reaches sustain at frame 19", 0x00FF, 0x1FC0, 19, 0, 0x7FF7, 2, 1},
    {"top sustain rate stands still", 0x00FF, 0x1FC0, 500, 0, 0x7FF7, 2, 1},
    {"attack r40: +14 a frame", 0x28FF, 0x1FC0, 10, 0, 140, 0, 1},
    {"attack r48: +7 every other frame", 0x30FF, 0x1FC0, 9, 0, 28, 0, 1},
    {"attack r48 frame 10", 0x30FF, 0x1FC0, 10, 0, 35, 0, 1},
    {"attack r127 never moves", 0x7FFF, 0x1FC0, 100, 0, 0, 0, 1},
    {"exponential attack quarters above 0x5FFF", 0x80FF, 0x1FC0, 3, 0, 0x7E00, 0, 1},
    {"exponential attack frame 4 clamps", 0x80FF, 0x1FC0, 4, 0, 0x7FFF, 0, 1},
    {"decay lands on the sustain level and stays", 0x00BB, 0x1FC0, 1100, 0, 0x6000, 1, 1},
    {"decay below the sustain level", 0x00BB, 0x1FC0, 1101, 0, 0x5FFA, 2, 1},
    {"sustain increase overflows to 0x7FFF", 0x00FF, 0x0000, 20, 0, 0x7FFF, 2, 1},
    {"sustain decrease clamps at 0 and stays", 0x00FF, 0x4000, 21, 0, 0, 2, 1},
    {"release r0 one frame", 0x00FF, 0x1FC0, 20, 19, 0x7FF7 - 0x4000, 3, 1},
    {"release r0 ends the voice", 0x00FF, 0x1FC0, 21, 19, 0, 3, 0},
    {"release at the top rate never ends", 0x00FF, 0x1FDF, 100, 19, 0x7FF7, 3, 1},
};

TEST_F(SpuVoiceTest, AdsrStepsAsWorkedByHand) {
    for (const AdsrCase& c : kAdsrCases) {
        SetUp();
        put_flat_block(0x1000, 0x07, 1);
        voice_setup(0, 0x1000, 0x1000);
        vw(0, kAdsrLo, c.lo);
        vw(0, kAdsrHi, c.hi);
        w(kCtrl, 0x8000);
        w(kKonLo, 1);
        if (c.key_off_after) {
            run_frames(c.key_off_after);
            w(kKoffLo, 1);
            run_frames(c.frames - c.key_off_after);
        } else {
            run_frames(c.frames);
        }
        SpuVoiceState s = voice_state(0);
        EXPECT_EQ(s.env, c.env) << c.name;
        EXPECT_EQ((uint16_t)s.env, r(kEnv)) << c.name;
        EXPECT_EQ(s.env_phase, c.phase) << c.name;
        EXPECT_EQ(s.active, c.active) << c.name;
    }
}

struct SweepCase {
    const char* name;
    uint16_t fixed, sweep;
    uint32_t frames;
    int16_t level;
};

const SweepCase kSweepCases[] = {
    {"linear increase r0", 0x0000, 0x8000, 1, 0x3800},
    {"linear increase r0 clamps", 0x0000, 0x8000, 3, 0x7FFF},
    {"starts from the fixed value * 2", 0x1234, 0x8000, 1, 0x2468 + 0x3800},
    {"rate 127 stands", 0x1234, 0x807F, 50, 0x2468},
    {"linear increase r48: +7 every other frame", 0x0000, 0x8030, 10, 35},
    {"linear decrease r0", 0x3FFF, 0xA000, 1, 0x7FFE - 0x4000},
    {"linear decrease clamps at 0", 0x3FFF, 0xA000, 2, 0},
    {"negative phase", 0x0000, 0x9000, 1, -0x3800},
    {"exponential decrease halves at r0", 0x3FFF, 0xE000, 1, 16383},
    {"exponential decrease rounds down", 0x3FFF, 0xE000, 2, 8191},
    {"exponential increase quarters above 0x5FFF", 0x0000, 0xC000, 3, 0x7E00},
};

TEST_F(SpuVoiceTest, SweepEnvelopeAsWorkedByHand) {
    for (const SweepCase& c : kSweepCases) {
        SetUp();
        w(kCtrl, 0x8000);
        vw(5, kVolL, c.fixed);
        w(kMainR, c.fixed);
        vw(5, kVolL, c.sweep);
        w(kMainR, c.sweep);
        run_frames(c.frames);
        EXPECT_EQ((int16_t)spu_read(0x1F801E00u + 5 * 4), c.level) << c.name;  // current-volume window
        EXPECT_EQ((int16_t)r(5 * 0x10 + kVolL), c.level) << c.name;  // sweep mode reads the level
        EXPECT_EQ((int16_t)r(0x1BA), c.level) << c.name;  // current main volume right
    }
    // Fixed mode reads back the register, the current volume twice it.
    SetUp();
    vw(2, kVolR, 0x4000);
    EXPECT_EQ(r(2 * 0x10 + kVolR), 0x4000);
    EXPECT_EQ((int16_t)spu_read(0x1F801E00u + 2 * 4 + 2), -0x8000);
}

struct NoiseCase {
    uint16_t ctrl;
    uint32_t frames;
    uint16_t lfsr;
};

// Shift 15 clocks every frame: ones shift in until bit 10 feeds back.
// Shift 0, step 4 first clocks at frame 32,768; shift 13, step 7 at frames 4 and 6.
const NoiseCase kNoiseCases[] = {
    {0xBC00, 1, 0x0001},  {0xBC00, 10, 0x03FF}, {0xBC00, 11, 0x07FF}, {0xBC00, 12, 0x0FFE},
    {0xBF00, 12, 0x0FFE},  // step bits are ignored at shift 15
    {0x8000, 32767, 0},   {0x8000, 32768, 1},   {0xB700, 3, 0},       {0xB700, 4, 1},
    {0xB700, 5, 1},       {0xB700, 6, 3},       {0x3C00, 100, 0},  // SPU off: nothing clocks
};

TEST_F(SpuVoiceTest, NoiseGeneratorAsWorkedByHand) {
    for (const NoiseCase& c : kNoiseCases) {
        SetUp();
        w(kCtrl, c.ctrl);
        run_frames(c.frames);
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_lfsr, c.lfsr) << std::hex << c.ctrl << " " << std::dec << c.frames;
    }
}

TEST_F(SpuVoiceTest, NoiseVoicePlaysTheGeneratorScaledByItsEnvelope) {
    put_flat_block(0x1000, 0x07, 0);
    voice_setup(1, 0x1000, 0x1000, 0x3FFF);
    w(kNonLo, 0x2);
    w(kCtrl, 0xBC00);  // shift 15: the generator moves every frame
    w(kMainL, 0x3FFF);
    w(kKonLo, 0x2);
    run_frames(200);
    spu_output_flush();
    run_frames(1);
    int16_t f[2];
    ASSERT_EQ(spu_output_pop(f, 1), 1u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    // The frame played the generator as it stood before this frame's clock.
    const uint16_t prev = (uint16_t)(g.noise_lfsr >> 1);  // one shift back (bit 15 lost: check both)
    const int16_t env = (int16_t)r(0x10 + kEnv);
    bool matched = false;
    for (uint16_t cand : {prev, (uint16_t)(prev | 0x8000)}) {
        int32_t o = ((int32_t)(int16_t)cand * env) >> 15;
        int32_t mixed = ((0x7FFE * o) >> 15) * 0x7FFE >> 15;
        if (f[0] == (int16_t)mixed) matched = true;
    }
    EXPECT_TRUE(matched) << f[0];
}

}  // namespace
