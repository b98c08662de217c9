// Sample banks and owner-token private voices.
#include "spu_test_util.h"

namespace {

using namespace spu_test;

// Checks the SPU voices a guest program does not see: sample banks are registered by slot, a
// private voice is keyed on from a bank, and its sound is read back from the mixed output. The
// tests share the bank and parameter builders below; a bank has to be registered before a voice is
// played from it or bound to it. Further tests cover the tokens that reserve voices and a bank
// that stands in for sound RAM during one key-on of a hardware voice.
class SpuPrivateTest : public SpuTest {};

// A bank of `blocks` looping blocks of one nibble value.
std::vector<uint8_t> bank_of(uint32_t blocks, uint8_t nibble, uint8_t last_flags = 0x07) {
    std::vector<uint8_t> b(blocks * 16);
    // An ADPCM block is 16 bytes for 28 samples: a shift and filter byte, a flag byte and 14 data
    // bytes. Header 0 means no shift and no filter, so nibble 4 decodes to a steady 0x4000. Only
    // the last block gets last_flags; the default 0x07 makes that block loop on itself.
    for (uint32_t i = 0; i < blocks; ++i) {
        b[i * 16] = 0;
        b[i * 16 + 1] = i + 1 == blocks ? last_flags : 0x00;
        std::memset(&b[i * 16 + 2], (nibble & 0xF) * 0x11, 14);
    }
    return b;
}

SpuPrivateVoiceParams params(uint16_t start = 0) {
    SpuPrivateVoiceParams p{};
    p.vol_l = p.vol_r = 0x3FFF;
    p.pitch = 0x1000;
    p.start = start;
    // The envelope attacks at the fastest rate, holds near full level and releases at rate 0, so a
    // test reaches a steady level, or silence, within a few frames.
    p.adsr_lo = 0x00FF;
    p.adsr_hi = 0x1FC0;
    return p;
}

constexpr uint64_t kA = 0xA11CE, kB = 0xB0B;
const SpuPrivateVoiceParams kParams = params();

TEST_F(SpuPrivateTest, BanksAreCopiedOnceAndNeverReplaced) {
    std::vector<uint8_t> b = bank_of(4, 3);
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), (uint32_t)b.size()), 1);  // same bytes
    std::vector<uint8_t> changed = b;
    // Byte 20 lies in the data of the second block; one flipped bit is enough for a refusal, so
    // contents are compared, not just lengths.
    changed[20] ^= 1;
    EXPECT_EQ(spu_register_sample_bank(5, changed.data(), (uint32_t)changed.size()), 0);
    std::vector<uint8_t> longer = bank_of(5, 3);
    EXPECT_EQ(spu_register_sample_bank(5, longer.data(), (uint32_t)longer.size()), 0);
    b[0] = 0x55;  // the caller's buffer is not the bank
    EXPECT_EQ(spu_register_sample_bank(5, bank_of(4, 3).data(), 64), 1);

    // One 16-byte block more than the 524288 bytes accepted below.
    std::vector<uint8_t> big(524304);
    struct Refused {
        uint32_t slot;
        const void* data;
        uint32_t len;
    } refused[] = {{0, b.data(), 64}, {32, b.data(), 64}, {6, nullptr, 64},
                   {6, b.data(), 0},  {6, b.data(), 24},  {6, big.data(), 524304}};
    for (const Refused& r : refused) EXPECT_EQ(spu_register_sample_bank(r.slot, r.data, r.len), 0) << r.slot;
    // Exactly at the limit. Slot 6 still takes new contents, so the refusals above left nothing
    // behind in it.
    EXPECT_EQ(spu_register_sample_bank(6, big.data(), 524288), 1);

    const uint32_t epoch = spu_sample_bank_epoch();
    EXPECT_NE(epoch, 0u);
    spu_init();
    EXPECT_NE(spu_sample_bank_epoch(), epoch);
    EXPECT_EQ(spu_private_voice_play(0, 5, &kParams, 0), 0);  // banks are gone
}

TEST_F(SpuPrivateTest, PrivateVoicePlaysFromItsBankAfterTheGuestVoices) {
    std::vector<uint8_t> b = bank_of(2, 4);
    ASSERT_EQ(spu_register_sample_bank(3, b.data(), (uint32_t)b.size()), 1);
    w(kCtrl, 0x8000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    SpuPrivateVoiceParams p = params();
    EXPECT_EQ(spu_private_voice_play(2, 3, &p, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 2);
    EXPECT_EQ(spu_key_on_count(), 1u);
    SpuEvent e;
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(e.kind, SPU_EV_KEYON);
    // The 24 hardware voices come first, so private voice 2 is reported as 26.
    EXPECT_EQ(e.v, 26);
    EXPECT_EQ(e.pitch, 0x1000);
    std::vector<int16_t> out = collect_frames(200);
    EXPECT_GT(out[2 * 199], 0x3000);  // nibble 4 = 0x4000 at near-full volume
    // The guest sees nothing of it.
    EXPECT_EQ(r(kEndxLo), 0u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 0u);
    SpuVoiceState s;
    EXPECT_EQ(spu_get_private_voice_state(2, &s), 1);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.bank, 3u);
    // Index 24 is one past the last private voice. The call fails but still clears the state,
    // which held active = 1 from the call before.
    EXPECT_EQ(spu_get_private_voice_state(24, &s), 0);
    EXPECT_EQ(s.active, 0);

    // Volume change and key-off; release at rate 0 ends it in two frames.
    EXPECT_EQ(spu_private_voice_volume(2, 0, 0), 1);
    out = collect_frames(2);
    EXPECT_EQ(out[2], 0);
    spu_private_voice_stop(1u << 2);
    run_frames(2);
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

TEST_F(SpuPrivateTest, BlockOutsideTheBankPlaysSilenceAndStops) {
    std::vector<uint8_t> b = bank_of(1, 4, 0x00);  // no loop flags: runs off the end
    ASSERT_EQ(spu_register_sample_bank(1, b.data(), 16), 1);
    w(kCtrl, 0x8000);
    ASSERT_EQ(spu_private_voice_play(0, 1, &kParams, 0), 1);
    // At pitch 0x1000 a block lasts 28 frames, so this uses up the one real block.
    run_frames(28);
    EXPECT_EQ(spu_private_voice_active(), 1u);
    run_frames(28);  // second block lies outside: the silent end block
    EXPECT_EQ(spu_private_voice_active(), 1u);
    run_frames(1);  // its loop end stops the voice
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

TEST_F(SpuPrivateTest, OwnerTokensGuardTheirVoices) {
    std::vector<uint8_t> b = bank_of(2, 1);
    ASSERT_EQ(spu_register_sample_bank(2, b.data(), (uint32_t)b.size()), 1);
    SpuPrivateVoiceParams p = params();
    EXPECT_EQ(spu_private_voice_claim(kA, 0xF), 1);
    EXPECT_EQ(spu_private_voice_owner(3), kA);
    EXPECT_EQ(spu_private_voice_owner(4), 0u);
    EXPECT_EQ(spu_private_voice_owner(99), 0u);
    EXPECT_EQ(spu_private_voice_play(2, 2, &p, 0), 0);
    EXPECT_EQ(spu_private_voice_play_owned(kB, 2, 2, &p, 0), 0);
    EXPECT_EQ(spu_private_voice_play_owned(kA, 2, 2, &p, 0), 1);
    EXPECT_EQ(spu_private_voice_volume(2, 0, 0), 0);
    EXPECT_EQ(spu_private_voice_volume_owned(kA, 2, 0x1000, 0x1000), 1);

    // Claims by another token or over an unowned playing voice fail whole.
    EXPECT_EQ(spu_private_voice_play(5, 2, &p, 0), 1);
    // Mask 0x30 asks for voices 4 and 5; since 5 is refused, 4 must stay unowned too.
    EXPECT_EQ(spu_private_voice_claim(kB, 0x30), 0);  // voice 5 plays unowned
    EXPECT_EQ(spu_private_voice_owner(4), 0u);
    EXPECT_EQ(spu_private_voice_claim(kB, 0x18), 0);  // voice 3 is A's
    EXPECT_EQ(spu_private_voice_owner(4), 0u);

    // Releasing a mask with a playing voice fails and keeps every owner.
    EXPECT_EQ(spu_private_voice_release(kA, 0x5), 0);
    EXPECT_EQ(spu_private_voice_owner(0), kA);
    // Stop without a token skips owned voices; stop_owned refuses a foreign voice.
    spu_private_voice_stop(0xFFFFFF);
    EXPECT_NE(spu_private_voice_active() & (1u << 2), 0u);
    EXPECT_EQ(spu_private_voice_claim(kB, 0x10), 1);
    // Mask 0x14 mixes B's voice 4 with A's voice 2, so the call is refused whole and A's own voice
    // plays on.
    EXPECT_EQ(spu_private_voice_stop_owned(kA, 0x14), 0);
    w(kCtrl, 0x8000);
    // A stopped voice counts as active until its release has run, so the check after these frames
    // is what proves that neither stop reached voice 2.
    run_frames(5);
    EXPECT_NE(spu_private_voice_active() & (1u << 2), 0u);
    EXPECT_EQ(spu_private_voice_stop_owned(kA, 0x4), 1);
    run_frames(40);  // release rate 0
    EXPECT_EQ(spu_private_voice_active() & (1u << 2), 0u);
    EXPECT_EQ(spu_private_voice_release(kA, 0xF), 1);
    EXPECT_EQ(spu_private_voice_owner(2), 0u);

    // Bad arguments.
    EXPECT_EQ(spu_private_voice_claim(0, 1), 0);
    EXPECT_EQ(spu_private_voice_claim(kA, 0), 0);
    EXPECT_EQ(spu_private_voice_claim(kA, 0x1000000), 0);
    EXPECT_EQ(spu_private_voice_play(24, 2, &p, 0), 0);
    // Voice 6 is idle and unowned, so the refusal comes from the one bad argument.
    EXPECT_EQ(spu_private_voice_play(6, 2, nullptr, 0), 0);
    EXPECT_EQ(spu_private_voice_play(6, 2, &p, 4), 0);
    EXPECT_EQ(spu_private_voice_play(6, 9, &p, 0), 0);  // unregistered slot
}

TEST_F(SpuPrivateTest, BoundBankServesOneKeyOnOfAHardwareVoice) {
    std::vector<uint8_t> b = bank_of(1, 5);
    ASSERT_EQ(spu_register_sample_bank(7, b.data(), 16), 1);
    put_flat_block(0x0, 0x07, 0);  // sound RAM at the same address: silence
    voice_setup(3, 0, 0x1000);
    w(kCtrl, 0x8000);
    w(kMainL, 0x3FFF);
    EXPECT_EQ(spu_bind_next_voice_bank(3, 7), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(3, 8), 0);  // unregistered
    EXPECT_EQ(spu_bind_next_voice_bank(24, 0), 0);
    SpuVoiceState s;
    spu_get_voice_state(3, &s);
    // The two failed binds left the pending bank 7 in place.
    EXPECT_EQ(s.next_bank, 7u);
    w(kKonLo, 1u << 3);
    spu_get_voice_state(3, &s);
    EXPECT_EQ(s.bank, 7u);
    EXPECT_EQ(s.next_bank, 0u);
    std::vector<int16_t> out = collect_frames(50);
    EXPECT_GT(out[2 * 49], 0x3000);
    // The first key-on used up the binding, so this one plays from sound RAM, shown as bank 0.
    w(kKonLo, 1u << 3);
    spu_get_voice_state(3, &s);
    EXPECT_EQ(s.bank, 0u);
    out = collect_frames(50);
    EXPECT_EQ(out[2 * 49], 0);
}

}  // namespace
