// The mixer's block form (each voice over a whole batch) against the
// per-sample form: the same scenario run both ways gives the same output
// frames, voice and register state, events and sound RAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "psx_spu_snapshot.h"
#include "spu/spu_internal.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

struct Outcome {
    std::vector<int16_t> frames;
    std::vector<uint8_t> snapshot;
    std::vector<SpuEvent> events;
    std::vector<uint8_t> ram;
    uint16_t endx_lo, endx_hi, stat;
    uint64_t block_batches;
};

// Random ADPCM blocks: every filter and shift (some past 12), loud nibbles
// that drive the filter into saturation, and the given flags.
void put_random_blocks(std::mt19937& rng, uint32_t addr, int count, uint8_t first_flags, uint8_t last_flags) {
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < count; ++b) {
        uint8_t* blk = ram + addr + 16 * b;
        blk[0] = (uint8_t)((rng() % 5) << 4 | (rng() % 14));
        blk[1] = b == 0 ? first_flags : (b == count - 1 ? last_flags : 0);
        for (int i = 2; i < 16; ++i) blk[i] = (uint8_t)rng();
    }
}

constexpr uint32_t kLoop = 0x2000, kOneShot = 0x3000, kLoud = 0x4000, kShort = 0x5000;

void voice(uint32_t v, uint32_t start, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi, uint16_t vol_l = 0x3000,
           uint16_t vol_r = 0x2800) {
    vw(v, kVolL, vol_l);
    vw(v, kVolR, vol_r);
    vw(v, kPitch, pitch);
    vw(v, kStart, (uint16_t)(start / 8));
    vw(v, kAdsrLo, adsr_lo);
    vw(v, kAdsrHi, adsr_hi);
}

void key_on(uint32_t mask) {
    if (mask & 0xFFFF) w(kKonLo, (uint16_t)mask);
    if (mask >> 16) w(kKonHi, (uint16_t)(mask >> 16));
}
void key_off(uint32_t mask) {
    if (mask & 0xFFFF) w(kKoffLo, (uint16_t)mask);
    if (mask >> 16) w(kKoffHi, (uint16_t)(mask >> 16));
}

void reverb_room(uint16_t base_units) {
    const uint16_t room[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
                               0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
                               0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int k = 0; k < 32; ++k) w(0x1C0 + 2 * k, room[k]);
    w(kRevBase, base_units);
    w(kRevOutL, 0x3000);
    w(kRevOutR, 0x2C00);
}

void push_cd(uint32_t frames, uint32_t seed) {
    std::vector<int16_t> cd(size_t(frames) * 2);
    std::mt19937 rng(seed);
    for (int16_t& s : cd) s = (int16_t)(rng() & 0x3FFF) - 0x2000;
    spu_cd_audio_push(cd.data(), (int)frames);
}

// Samples, 16 voices of every kind, reverb with writes, CD audio into the
// reverb, sweeps, then batches of many lengths with key-ons, key-offs and
// register changes between them at times off the sample grid.
void busy_song(std::vector<int16_t>& frames) {
    std::mt19937 rng(89);
    put_random_blocks(rng, kLoop, 9, 0x04, 0x03);  // loop start, then end with repeat
    put_random_blocks(rng, kOneShot, 4, 0x00, 0x01);  // ends the voice
    put_random_blocks(rng, kShort, 1, 0x00, 0x00);  // runs on into the blocks after it
    put_random_blocks(rng, kShort + 16, 2, 0x00, 0x07);
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < 4; ++b) {  // full-scale nibbles through the strongest filter: saturation
        uint8_t* blk = ram + kLoud + 16 * b;
        blk[0] = 0x40;
        blk[1] = b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00);
        for (int i = 2; i < 16; ++i) blk[i] = (b & 1) ? 0x88 : 0x77;
    }
    voice(0, kLoop, 0x1000, 0x000F, 0x0000);  // fastest attack
    voice(1, kLoud, 0x0C00, 0x8A4F, 0x4A85);  // exponential attack, decreasing sustain; modulated by voice 0
    voice(2, kLoop, 0x0800, 0x3F0A, 0xCE0A);  // noise
    voice(3, kOneShot, 0x3FFF, 0x001F, 0x0005);  // ends within the first batches
    voice(4, kLoop, 0x5000, 0x1F00, 0x8FE0);  // pitch past the limit, modulated by voice 3
    voice(5, kLoud, 0x0931, 0x00FF, 0x1FC0, 0xC07F, 0xE033);  // sweeping volumes
    voice(6, kShort, 0x1800, 0x7F00, 0x0000);
    voice(7, kLoop, 0x0100, 0x0F8F, 0x40C5);
    voice(9, kLoop, 0x2345, 0x2B7A, 0x8061);
    voice(10, kShort, 0x0F00, 0x5055, 0x0D40);
    voice(11, kLoop, 0x0A00, 0x30F8, 0x0FC0);  // slow linear attack that reaches the top between steps
    voice(12, kLoop, 0x0700, 0x00FF, 0x1FC0);  // keyed off at once: runs on inactive
    voice(13, kLoud, 0x1100, 0x000F, 0x1FC0);  // modulated by the inactive voice 12
    voice(15, kLoud, 0x0E00, 0xACB4, 0x872A);  // slow exponential attack; released slowly at the key-off
    voice(17, kLoop, 0x1ABC, 0x4C3D, 0xC3DE);
    voice(20, kOneShot, 0x0600, 0x0A0A, 0x0A0A);
    voice(22, kShort, 0x2000, 0x6060, 0x6066);
    voice(23, kLoop, 0x0FFF, 0x0000, 0x0000);
    // Ended voices run on from their repeat address, in the looping sample.
    for (uint32_t v : {3u, 6u, 10u, 20u, 22u}) vw(v, kRepeat, kLoop / 8);
    w(kMainL, 0xC0FF);  // main left sweeps
    w(kMainR, 0x3FFF);
    w(kPmonLo, (1u << 1) | (1u << 4) | (1u << 13));
    w(kNonLo, 1u << 2);
    w(kEonLo, 0xA5F7);
    w(kEonLo + 2, 0x00C3);
    reverb_room(0xE000);  // work area from 0x70000
    w(kCdVolL, 0x5000);
    w(kCdVolR, 0x7FFF);
    w(kCtrl, 0x8000 | SPU_CTRL_REVERB_WRITE | SPU_CTRL_CD | SPU_CTRL_CD_REVERB | (5u << 10) | (2u << 8));
    push_cd(6000, 7);
    key_on((0x00E406FF | 1u << 11 | 1u << 12 | 1u << 15) & ~(1u << 8));

    const uint32_t gaps[] = {1, 2, 37, 300, 735, 2049, 5000, 28, 3, 1500};
    for (uint32_t i = 0; i < 40; ++i) {
        // A whole number of frames and a remainder, so a write lands mid-sample.
        psx_advance_cycles(gaps[i % 10] * SPU_SAMPLE_CYCLES + (i * 97) % SPU_SAMPLE_CYCLES);
        if (i == 0) key_off(1u << 12);
        switch (i % 8) {
            case 0: key_on((1u << (i % 24)) | (1u << 3)); break;
            case 1: key_off(1u << ((i * 5) % 24)); break;
            case 2: vw(i % 24, kPitch, (uint16_t)(0x0400 + i * 0x1F3)); break;
            case 3: key_on(1u << 20 | 1u << 6); break;
            case 4: push_cd(1200, i); break;
            case 5: vw(5, kVolL, (uint16_t)(0x8000 | (i * 0x0B13 & 0x7F7F))); break;
            case 6: key_off(0x00F0F0F0); break;
            default: vw((i * 3) % 24, kAdsrHi, (uint16_t)(i * 0x1357)); break;
        }
        spu_catch_up();
        std::vector<int16_t> part = pop_all();
        frames.insert(frames.end(), part.begin(), part.end());
    }
}

// Private voices from a sample bank, with noise and reverb modes, beside
// hardware voices.
void private_voices(std::vector<int16_t>& frames) {
    std::mt19937 rng(3);
    std::vector<uint8_t> bank(16 * 12);
    for (size_t b = 0; b < 12; ++b) {
        bank[16 * b] = (uint8_t)((rng() % 5) << 4 | (rng() % 12));
        bank[16 * b + 1] = b == 0 ? 0x04 : (b == 11 ? 0x03 : 0x00);
        for (int i = 2; i < 16; ++i) bank[16 * b + i] = (uint8_t)rng();
    }
    ASSERT_EQ(spu_register_sample_bank(4, bank.data(), (uint32_t)bank.size()), 1);
    put_random_blocks(rng, kLoop, 6, 0x04, 0x03);
    voice(0, kLoop, 0x1234, 0x00FF, 0x1FC0);
    reverb_room(0xF000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kEonLo, 1);
    w(kCtrl, 0x8000 | SPU_CTRL_REVERB_WRITE);
    key_on(1);
    for (uint32_t j = 0; j < 6; ++j) {
        const SpuPrivateVoiceParams p = {(uint16_t)(0x2000 + j * 0x300),
                                         0x3000,
                                         (uint16_t)(0x0800 + j * 0x2A1),
                                         0,
                                         (uint16_t)(0x0F0F + j),
                                         0x8F40,
                                         0,
                                         0};
        ASSERT_EQ(spu_private_voice_play(j, 4, &p, j % 4), 1);
    }
    for (uint32_t i = 0; i < 12; ++i) {
        psx_advance_cycles((300 + i * 211) * SPU_SAMPLE_CYCLES + 5);
        if (i == 5) spu_private_voice_stop(0x5);
        spu_catch_up();
        std::vector<int16_t> part = pop_all();
        frames.insert(frames.end(), part.begin(), part.end());
    }
}

// A voice that plays from sound RAM the batch writes (the capture area, the
// reverb work area while reverb writes): the block form refuses it and the
// batch renders frame by frame.
void plays_written_ram(std::vector<int16_t>& frames) {
    std::mt19937 rng(11);
    put_random_blocks(rng, 0x0800, 4, 0x04, 0x03);  // capture area
    put_random_blocks(rng, 0x7F000, 4, 0x04, 0x03);  // inside the reverb work area
    put_random_blocks(rng, kLoop, 4, 0x04, 0x03);
    voice(0, kLoop, 0x1000, 0x00FF, 0x1FC0);
    voice(1, 0x07F0, 0, 0x00FF, 0x1FC0);  // one block before the capture area, then into it
    voice(2, 0x7F000, 0, 0x00FF, 0x1FC0);
    vw(0, kRepeat, kLoop / 8);
    reverb_room(0xE000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kEonLo, 0x7);
    w(kCtrl, 0x8000 | SPU_CTRL_REVERB_WRITE);
    key_on(0x1);
    for (uint32_t i = 0; i < 8; ++i) {
        psx_advance_cycles(900 * SPU_SAMPLE_CYCLES + 11);
        if (i == 2) {
            vw(1, kPitch, 0x1000);
            key_on(0x2);
        }
        if (i == 4) {
            vw(2, kPitch, 0x1800);
            key_on(0x4);
        }
        spu_catch_up();
        std::vector<int16_t> part = pop_all();
        frames.insert(frames.end(), part.begin(), part.end());
    }
}

// The IRQ enabled with its address in a playing sample: batches render frame
// by frame until the IRQ is raised, then (flag set) in blocks again.
void irq_in_sample(std::vector<int16_t>& frames) {
    std::mt19937 rng(5);
    put_random_blocks(rng, kLoop, 8, 0x04, 0x03);
    voice(0, kLoop, 0x0C00, 0x00FF, 0x1FC0);
    voice(1, kLoop + 48, 0x1000, 0x00FF, 0x1FC0);
    vw(1, kRepeat, kLoop / 8);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    w(kIrqAddr, (kLoop + 0x50) / 8);
    w(kCtrl, 0x8000 | SPU_CTRL_IRQ);
    key_on(0x3);
    for (uint32_t i = 0; i < 6; ++i) {
        psx_advance_cycles(400 * SPU_SAMPLE_CYCLES + 3);
        spu_catch_up();
        std::vector<int16_t> part = pop_all();
        frames.insert(frames.end(), part.begin(), part.end());
    }
}

Outcome run(const std::function<void(std::vector<int16_t>&)>& scenario, int block) {
    clock_test_reset();
    interrupts_init();
    spu_init();
    spu_attach_host(nullptr);
    const int old = spu_set_block_path(block);
    const uint64_t batches = spu_block_path_batches();
    Outcome o;
    scenario(o.frames);
    spu_catch_up();
    o.block_batches = spu_block_path_batches() - batches;
    o.snapshot.resize(spu_snapshot_bytes());
    spu_snapshot_write(o.snapshot.data());
    o.events.resize(spu_event_total() < 100000 ? size_t(spu_event_total()) : 100000);
    o.events.resize(spu_event_get(o.events.data(), (uint32_t)o.events.size()));
    o.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    o.endx_lo = r(kEndxLo);
    o.endx_hi = r(kEndxLo + 2);
    o.stat = r(kStat);
    spu_set_block_path(old);
    return o;
}

struct Case {
    const char* name;
    void (*scenario)(std::vector<int16_t>&);
    bool block_expected;  // some batch rendered in block form
};

TEST(SpuBlockPath, MatchesThePerSampleFormFrameForFrame) {
    const Case cases[] = {
        {"busy_song", busy_song, true},
        {"private_voices", private_voices, true},
        {"plays_written_ram", plays_written_ram, true},
        {"irq_in_sample", irq_in_sample, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome slow = run(k.scenario, 0);
        const Outcome fast = run(k.scenario, 1);
        EXPECT_EQ(slow.block_batches, 0u);
        if (k.block_expected) { EXPECT_GT(fast.block_batches, 0u); }
        ASSERT_FALSE(slow.frames.empty());
        ASSERT_EQ(slow.frames.size(), fast.frames.size());
        size_t first = 0;
        while (first < slow.frames.size() && slow.frames[first] == fast.frames[first]) ++first;
        EXPECT_EQ(first, slow.frames.size()) << "first differing sample " << first;
        EXPECT_TRUE(slow.snapshot == fast.snapshot);
        EXPECT_TRUE(slow.ram == fast.ram);
        ASSERT_EQ(slow.events.size(), fast.events.size());
        EXPECT_EQ(std::memcmp(slow.events.data(), fast.events.data(), slow.events.size() * sizeof(SpuEvent)), 0);
        EXPECT_EQ(slow.endx_lo, fast.endx_lo);
        EXPECT_EQ(slow.endx_hi, fast.endx_hi);
        EXPECT_EQ(slow.stat, fast.stat);
        // Something happened: frames are not all silent and events were recorded.
        size_t loud = 0;
        for (int16_t s : slow.frames) loud += s != 0;
        EXPECT_GT(loud, slow.frames.size() / 4);
        EXPECT_FALSE(slow.events.empty());
    }
}

}  // namespace
