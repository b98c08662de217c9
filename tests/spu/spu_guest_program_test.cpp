// The guest program of tests/fixtures/spu_irq, interpreted from the boot
// ROM: it uploads a sample by SPU DMA, keys a voice and waits in a RAM loop
// for the SPU interrupt. The guest never touches the SPU while it waits, so
// the interrupt arrives through the SPU sample events that pump the mixer.
#include "interp_harness.h"
#include "interp_session.h"
#include "psx_dma.h"
#include "psx_irq_events.h"
#include "spu_test_util.h"

namespace {

TEST(SpuGuestProgram, UploadsBySpuDmaKeysAVoiceAndTakesTheSpuInterrupt) {
    std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/spu_irq.exe");
    ASSERT_FALSE(rom.empty());
    ASSERT_FALSE(exe.empty());
    clock_test_reset();
    interrupts_init();
    dma_init();
    spu_init();
    static const PsxMidframeAudioOps kPump = {.pump = spu_catch_up};
    psx_set_midframe_audio_pump(&kPump);
    CPUState ctx;
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
    psx_set_midframe_audio_pump(nullptr);
    ASSERT_TRUE(r.ok) << r.error;

    EXPECT_EQ(kvtest::peek_word(0x80001000), 1u);  // one interrupt taken
    EXPECT_NE(kvtest::peek_word(0x80001014), 0u);  // before the loop's budget ran out
    EXPECT_EQ(kvtest::peek_word(0x8000100C) & (1u << 24), 0u);  // DMA finished
    EXPECT_NE(kvtest::peek_word(0x80001004) & 0x40u, 0u);  // SPUSTAT: IRQ flag still up
    // The sample arrived word for word.
    const uint32_t src = kvtest::peek_word(0x80001010) | 0x80000000u;
    uint8_t ram[64];
    ASSERT_EQ(spu_ram_peek(0x1000, ram, 64), 64u);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t w;
        std::memcpy(&w, ram + 4 * i, 4);
        EXPECT_EQ(w, kvtest::peek_word(src + 4 * i)) << i;
    }
    // The IRQ came from the fetch of the third block, after the key-on.
    std::vector<SpuEvent> ev(static_cast<size_t>(spu_event_total()));
    ev.resize(spu_event_get(ev.data(), uint32_t(ev.size())));
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].addr, 0x1000u);
    EXPECT_EQ(ev[1].kind, SPU_EV_IRQ);
    EXPECT_EQ(ev[1].addr, 0x1020u);
    EXPECT_GT(g_spu_sample_pumps, 0u);
    psx_io_attach_spu(nullptr);
}

}  // namespace
