// Mixer: catch-up timing and batches, the output ring's drop rule, the
// output gate, CD-audio intake and mixing, capture buffers and reverb.
#include "spu_test_util.h"

namespace {

using namespace spu_test;

class SpuMixerTest : public SpuTest {};

SpuDebugInfo info() {
    SpuDebugInfo d;
    spu_debug_info(&d);
    return d;
}

uint16_t ram16(uint32_t a) { return (uint16_t)(spu_get_ram_ptr()[a] | spu_get_ram_ptr()[a + 1] << 8); }

// Stamps each rendered frame with a running count (left) so tests can tell frames apart.
uint32_t s_stamp;
void stamp_frames(int16_t* f, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) f[2 * i] = (int16_t)(s_stamp++ & 0x7FFF);
}

TEST_F(SpuMixerTest, CatchUpRendersOneFramePer768CyclesInBoundedBatches) {
    psx_advance_cycles(767);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 0u);
    psx_advance_cycles(1);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 1u);
    EXPECT_EQ(spu_output_available(), 1u);
    // The remainder carries over: 700 + 836 cycles owe two frames.
    psx_advance_cycles(700);
    spu_catch_up();
    psx_advance_cycles(836);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 3u);

    const uint64_t blocks = spu_render_blocks();
    advance_frames(5000);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 5003u);
    EXPECT_EQ(spu_render_blocks() - blocks, 3u);  // 2,048 + 2,048 + 904
}

TEST_F(SpuMixerTest, FullRingKeepsTheNewestFramesAndCountsDrops) {
    s_stamp = 0;
    attach_host(stamp_frames);
    run_frames(20000);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 3616u);
    int16_t f[4];
    ASSERT_EQ(spu_output_pop(f, 2), 2u);
    EXPECT_EQ(f[0], 3616);
    EXPECT_EQ(f[2], 3617);
    spu_output_drop(16380);
    EXPECT_EQ(spu_output_available(), 2u);
    ASSERT_EQ(spu_output_pop(f, 5), 2u);
    EXPECT_EQ(f[2], (int16_t)(19999 & 0x7FFF));
    spu_output_flush();
    EXPECT_EQ(spu_output_pop(f, 1), 0u);
    // spu_init keeps the drop count.
    spu_init();
    EXPECT_EQ(spu_output_overflow_drops(), 3616u);
}

uint64_t s_gate_start;
uint32_t s_gate_frames;
int suppress_gate(uint64_t start, uint32_t frames) {
    s_gate_start = start;
    s_gate_frames = frames;
    return 1;
}

TEST_F(SpuMixerTest, SuppressedCallsDiscardTheirFramesWithoutCountingDrops) {
    run_frames(16384);  // ring full
    const uint64_t drops = spu_output_overflow_drops();
    attach_host(nullptr, suppress_gate);
    run_frames(100);
    EXPECT_EQ(s_gate_start, 16384u * 768);
    EXPECT_EQ(s_gate_frames, 100u);
    EXPECT_EQ(spu_output_overflow_drops(), drops);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(info().render_frames, 16484u);  // rendered all the same
}

TEST_F(SpuMixerTest, TimeGoingBackRebasesTheClock) {
    run_frames(10);
    psx_cycles_reset_for_boot();  // count back to 0
    spu_catch_up();
    psx_advance_cycles(767);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 10u);
    psx_advance_cycles(1);
    spu_catch_up();
    EXPECT_EQ(info().render_frames, 11u);
}

TEST_F(SpuMixerTest, CdPushKeepsTheLastRingsWorth) {
    std::vector<int16_t> frames(400000 * 2);
    for (size_t i = 0; i < 400000; ++i) frames[2 * i] = (int16_t)(i & 0x7FFF);
    spu_cd_audio_push(frames.data(), 400000);
    SpuDebugInfo d = info();
    EXPECT_EQ(d.cd_frames, 352800u);
    EXPECT_EQ(d.cd_overflow_frames, 47200u);
    EXPECT_EQ(d.cd_push_frames, 352800u);
    int16_t f[2];
    ASSERT_EQ(spu_cd_audio_pop(f, 1), 1);
    EXPECT_EQ(f[0], (int16_t)(47200 & 0x7FFF));
    // Overflow by a later push drops the oldest queued frames.
    spu_cd_audio_push(frames.data(), 10);
    EXPECT_EQ(info().cd_overflow_frames, 47200u + 9);
    spu_cd_audio_reset();
    d = info();
    EXPECT_EQ(d.cd_frames, 0u);
    EXPECT_EQ(d.cd_overflow_frames, 0u);
    EXPECT_EQ(d.cd_push_frames, 0u);
}

TEST_F(SpuMixerTest, DisabledSpuIsSilentAndLeavesCdAudioQueued) {
    std::vector<int16_t> cd(200 * 2, 0x4000);
    spu_cd_audio_push(cd.data(), 200);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kCtrl, 0x0001);  // CD on, SPU off
    std::vector<int16_t> out = collect_frames(50);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(info().cd_frames, 200u);
    EXPECT_EQ(r(kStat) & 0x800u, 0u);  // no capture either

    w(kCtrl, 0x8001);
    out = collect_frames(150);
    EXPECT_EQ(info().cd_frames, 50u);
    // (0x7FFF * 0x4000) >> 15 = 0x3FFF; times the main volume: (0x3FFF * 0x7FFE) >> 15 = 0x3FFE.
    EXPECT_EQ(out[0], 0x3FFE);
    EXPECT_EQ(out[299], 0x3FFE);
    EXPECT_EQ(info().nonzero_frames, 150u);
    EXPECT_EQ(info().last_peak, 0x3FFE);

    // Starved: each frame without CD audio counts once pushes have happened.
    collect_frames(80);
    EXPECT_EQ(info().cd_underflow_frames, 30u);
    // CD disabled: frames are still consumed, not mixed, and starving is not counted.
    spu_cd_audio_push(cd.data(), 10);
    w(kCtrl, 0x8000);
    out = collect_frames(20);
    EXPECT_EQ(info().cd_frames, 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(info().cd_underflow_frames, 30u);
}

TEST_F(SpuMixerTest, CaptureBuffersTakeCdAndVoices1And3) {
    int16_t cd[2 * 4] = {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0x888};
    spu_cd_audio_push(cd, 4);
    put_flat_block(0x2000, 0x07, 4);
    voice_setup(3, 0x2000, 0x1000);
    w(kCtrl, 0x8000);
    w(kKonLo, 1u << 3);
    run_frames(3);
    EXPECT_EQ(ram16(0x000), 0x111);
    EXPECT_EQ(ram16(0x402), 0x444);
    EXPECT_EQ(ram16(0x004), 0x555);
    EXPECT_EQ(ram16(0x800), 0);  // voice 1 silent
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 6u);
    // Voice 3 plays 0x4000 after interpolation ramps up; its third frame is non-zero.
    EXPECT_NE(ram16(0xC04), 0);
    run_frames(250);
    EXPECT_EQ(r(kStat) & 0x800u, 0x0u);  // capture_pos 0x1FA
    run_frames(3);
    EXPECT_EQ(r(kStat) & 0x800u, 0x800u);  // 0x200: second half
}

TEST_F(SpuMixerTest, ReverbAtZeroVolumesLeavesTheDryMix) {
    auto run = [&](uint16_t eon, uint16_t out_vol, uint16_t in_vol) {
        SetUp();
        put_flat_block(0x2000, 0x07, 5);
        voice_setup(0, 0x2000, 0x0C00);
        w(kMainL, 0x3FFF);
        w(kMainR, 0x3FFF);
        w(kRevBase, 0x4000);
        for (uint32_t off = 0x1D4; off < 0x1FC; off += 2) w(off, (uint16_t)(0x10 + off));  // addresses
        w(0x1C0, 0x20);
        w(0x1C2, 0x10);
        w(0x1FC, in_vol);
        w(0x1FE, in_vol);
        w(kRevOutL, out_vol);
        w(kRevOutR, out_vol);
        w(kEonLo, eon);
        w(kCtrl, 0x8080);
        w(kKonLo, 1);
        return collect_frames(3000);
    };
    const std::vector<int16_t> dry = run(0, 0, 0);
    EXPECT_NE(dry[2000], 0);
    EXPECT_EQ(run(1, 0, 0x7FFF), dry);  // output volume 0
    EXPECT_EQ(run(1, 0x7FFF, 0), dry);  // input volume 0
    // Reflection, comb and all-pass volumes 0: whatever goes in, nothing comes out.
    EXPECT_EQ(run(1, 0x7FFF, 0x7FFF), dry);
}

// CD audio of 0x4000 feeds the reverb, whose only path is the left
// same-side reflection at work area 0x8000 + 0x80.
void reflection_setup() {
    std::vector<int16_t> cd(8 * 2, 0x4000);
    spu_cd_audio_push(cd.data(), 8);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    w(kRevBase, 0x1000);  // byte 0x8000
    w(0x1D4, 0x10);  // same-side left at +0x80
    w(0x1C4, 0x7FFF);  // reflection volume 1
    w(0x1FC, 0x7FFF);  // input volume left
}

TEST_F(SpuMixerTest, ReverbReflectionWritesItsInputAsWorkedByHand) {
    reflection_setup();
    w(kCtrl, 0x8085);  // reverb writes, CD into reverb, CD on
    run_frames(2);  // one reverb step at rev_cur = base
    // in = 0x3FFF; in' = (0x7FFF * 0x3FFF) >> 15 = 0x3FFE; stored (0x7FFF * 0x3FFE) >> 15 = 0x3FFD.
    EXPECT_EQ(ram16(0x8080), 0x3FFD);
    run_frames(2);  // next step: a = the slot before, 0x3FFD; no change from the difference
    EXPECT_EQ(ram16(0x8082), 0x3FFD);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 0x8004u);
}

TEST_F(SpuMixerTest, ReverbWithoutWriteEnableReadsAndCanRaiseTheIrq) {
    reflection_setup();
    w(kIrqAddr, (0x8080 - 2) / 8);  // the unit read as the previous sample
    w(kCtrl, 0x8045);  // IRQ on, no reverb writes
    run_frames(2);
    EXPECT_EQ(ram16(0x8080), 0);
    EXPECT_EQ(spu_irq_flag(), 1);
    EXPECT_NE(psx_irq_stat() & (1u << PSX_IRQ_SPU), 0u);
}

TEST_F(SpuMixerTest, SmallestReverbAreaWrapsInsideItsEightBytes) {
    put_flat_block(0x2000, 0x07, 6, 1);
    voice_setup(0, 0x2000, 0x0C00);
    w(kRevBase, 0xFFFF);  // base 0x7FFF8: 8 bytes
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) w(off, (uint16_t)(0x1357 * off));
    w(kRevOutL, 0x7FFF);
    w(kEonLo, 1);
    w(kCtrl, 0x8080);
    w(kKonLo, 1);
    std::vector<uint8_t> before(spu_get_ram_ptr(), spu_get_ram_ptr() + PSX_SPU_RAM_BYTES);
    run_frames(5000);
    const uint8_t* ram = spu_get_ram_ptr();
    bool inside = false;
    for (uint32_t a = 0x1000; a < PSX_SPU_RAM_BYTES; ++a) {
        if (a >= 0x7FFF8) inside |= ram[a] != before[a];
        else ASSERT_EQ(ram[a], before[a]) << std::hex << a;
    }
    EXPECT_TRUE(inside);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_GE(g.reverb_cur, 0x7FFF8u);
}

int s_nested;
void nested_frames(int16_t*, uint32_t) {
    ++s_nested;
    psx_advance_cycles(768 * 4);
    (void)spu_read(kBase + kStat);  // catches up: must not re-enter
}

TEST_F(SpuMixerTest, HooksCannotReenterTheMixer) {
    s_nested = 0;
    attach_host(nested_frames);
    run_frames(10);
    EXPECT_EQ(s_nested, 1);
    EXPECT_EQ(info().render_frames, 10u);
    spu_attach_host(nullptr);
    spu_catch_up();  // the 4 frames owed by the hook's time come now
    EXPECT_EQ(info().render_frames, 14u);
}

}  // namespace

namespace {

TEST_F(SpuMixerTest, DebugGettersReportRegisterUnitsAndMasks) {
    w(kMainL, 0x4000);  // fixed: bits 0-14 as signed 15-bit
    w(kMainR, 0x1234);
    w(kMainR, 0x807F);  // sweep at the standing rate: level 0x2468, half of it in register units
    vw(4, kVolL, 0x8000);
    vw(9, kVolR, 0xC000);
    w(kIrqAddr, 0x0123);
    w(kRevBase, 0x2000);
    w(kCtrl, 0x8080);
    SpuDebugInfo d = info();
    EXPECT_EQ(d.main_l, -0x4000);
    EXPECT_EQ(d.main_r, 0x1234);
    EXPECT_EQ(d.ctrl, 0x8080);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.sweep_l_mask, 1u << 4);
    EXPECT_EQ(g.sweep_r_mask, 1u << 9);
    EXPECT_EQ(g.sweep_main, 2u);
    EXPECT_EQ(g.irq_addr, 0x918u);
    EXPECT_EQ(g.reverb_mbase, 0x10000u);
    EXPECT_EQ(g.reverb_cur, 0x10000u);
    EXPECT_EQ(g.reverb_on, 1u);
    SpuVoiceState s;
    spu_get_voice_state(24, &s);
    EXPECT_EQ(s.active, 0);
    w(kNonLo, 1u << 4);
    w(kEonLo, 1u << 4);
    spu_get_voice_state(4, &s);
    EXPECT_EQ(s.mode, 3u);
    EXPECT_EQ(s.vol_l, 0x8000u);  // the register
    EXPECT_EQ(s.vol_cur_l, 0);  // the sweep level, 0 until a frame steps it
}

}  // namespace
