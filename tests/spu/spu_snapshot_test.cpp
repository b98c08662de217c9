// Snapshots: sizes and layouts, the cycle phase, refusals that leave the SPU
// untouched, the CD-ring snapshot, the part digests, and a save restored
// mid-run that continues exactly like the straight run.
#include <cmath>

#include "psx_host_hash.h"
#include "psx_spu_snapshot.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

// Checks that SPU state can be written to bytes and loaded back without loss. The helpers build a
// busy SPU and drive it with a fixed script, so two runs from equal state must give equal output.
// The tests then compare snapshots byte for byte, damage single fields to see them refused, and
// restore a save in mid-run. Sound RAM and the CD ring are not restored by the main snapshot, so
// the mid-run test carries them over separately.
class SpuSnapshotTest : public SpuTest {};

std::vector<uint8_t> snapshot() {
    // The size is asked for on each call because it grows once private voices are in use.
    std::vector<uint8_t> b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}

void put_u32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> looping_bank(uint8_t nibble) {
    std::vector<uint8_t> b(64);
    for (int i = 0; i < 4; ++i) {
        b[i * 16] = 1;
        // The loop starts at block 0 and ends at block 3, so the voice repeats the whole bank.
        b[i * 16 + 1] = i == 3 ? 0x03 : (i == 0 ? 0x04 : 0x00);
        // Bytes differ by block and offset, so a wrongly restored position changes the sound: for
        // nibble 5, byte 2 is 0x57 in block 0 and 0x6A in block 1.
        for (int k = 2; k < 16; ++k) b[i * 16 + k] = (uint8_t)(nibble * 0x11 + i * 0x13 + k);
    }
    return b;
}

// A busy SPU: eight hardware voices with mixed envelopes, sweeps, noise,
// pitch modulation and reverb, CD audio into reverb, the IRQ armed, and one
// private voice from a bank.
void busy_setup() {
    for (uint32_t b = 0; b < 8; ++b) {
        int8_t nib[28];
        for (int k = 0; k < 28; ++k) nib[k] = (int8_t)std::lround(7.0 * std::sin(2 * M_PI * (k + b) / (9.0 + b)));
        put_block(0x3000 + b * 0x40, (uint8_t)(b % 4), 0x04, nib);
        // Flag 0x01 ends without a repeat, so voice 6 stops after two blocks while the others
        // loop.
        put_block(0x3010 + b * 0x40, (uint8_t)(b % 3), b == 6 ? 0x01 : 0x03, nib);
    }
    for (uint32_t v = 0; v < 8; ++v) {
        // Bit 15 selects sweep mode: voice 2 sweeps on the left, voice 3 on the right, the others
        // keep fixed levels.
        vw(v, kVolL, v == 2 ? 0xC010 : (uint16_t)(0x2000 + v * 0x111));
        vw(v, kVolR, v == 3 ? 0x8020 : (uint16_t)(0x3000 - v * 0x100));
        vw(v, kPitch, (uint16_t)(0x0800 + v * 0x377));
        vw(v, kStart, (uint16_t)((0x3000 + v * 0x40) / 8));
        vw(v, kAdsrLo, (uint16_t)(0x0A8F + v * 0x1101));
        vw(v, kAdsrHi, (uint16_t)(0x5FC5 - v * 0x0101));
    }
    w(kMainL, 0x3FFF);
    w(kMainR, 0xC005);
    // Voice 4 is pitch-modulated by voice 3, voice 7 plays noise, and mask 0x005A sends voices 1,
    // 3, 4 and 6 to the reverb.
    w(kPmonLo, 0x0010);
    w(kNonLo, 0x0080);
    w(kEonLo, 0x005A);
    w(kRevBase, 0xE000);
    const uint16_t rev[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
                              0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
                              0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x6000, 0x6000};
    for (uint32_t k = 0; k < 32; ++k) w(0x1C0 + 2 * k, rev[k]);
    w(kRevOutL, 0x3000);
    w(kRevOutR, 0x2800);
    w(kCdVolL, 0x6000);
    w(kCdVolR, 0x5000);
    // Address registers count in 8-byte units. This is byte 0x3150, the second block of voice 5's
    // sample, which that voice reads again on each loop.
    w(kIrqAddr, (0x3010 + 0x40 * 5) / 8);
    w(kCtrl, 0xC0C5 | (9u << 10) | (2u << 8));
    // Key-on comes last, so the voices start with their addresses, pitches and envelopes already
    // set.
    w(kKonLo, 0x00FF);
}

// ASSERT leaves only this helper on failure; the calling test goes on.
void register_bank() { ASSERT_EQ(spu_register_sample_bank(3, looping_bank(5).data(), 64), 1); }

void start_private() {
    SpuPrivateVoiceParams p{0x2800, 0x2000, 0x0E00, 0, 0x0F8F, 0x1FC3, 0, 0};
    ASSERT_EQ(spu_private_voice_play(4, 3, &p, 2), 1);
}

// Drives the SPU for `frames` frames of guest time in uneven steps with CD
// pushes and register writes at fixed times; returns the CRC of the output.
uint32_t run_script(uint64_t frames, uint64_t* nonzero) {
    const uint64_t total = frames * SPU_SAMPLE_CYCLES;
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<int16_t> cd(588 * 2);
    uint64_t t = 0;
    for (uint32_t k = 1; t < total; ++k) {
        // A frame is 768 cycles, so steps of 997 end at shifting points inside a frame. 50000
        // frames take 38516 steps, enough to reach every event below; 10000 frames take 7704 and
        // reach only the first of the single events.
        const uint64_t step = std::min<uint64_t>(997, total - t);
        psx_advance_cycles((uint32_t)step);
        t += step;
        // 452 steps are 450644 cycles, close to the 451584 that 588 frames last, so the CD ring is
        // refilled about as fast as it drains.
        if (k % 452 == 0) {
            for (int i = 0; i < 588; ++i) {
                cd[2 * i] = (int16_t)(9000 * std::sin(i * 0.05 + k));
                cd[2 * i + 1] = (int16_t)(7000 * std::cos(i * 0.031 + k));
            }
            spu_cd_audio_push(cd.data(), 588);
        }
        if (k == 3000) w(kKoffLo, 0x0006);
        if (k == 9000) w(kKonLo, 0x0022);
        if (k == 15000) w(kMainL, 0x8043);
        if (k == 21000) w(kCtrl, 0x8085);  // acknowledges the IRQ
        if (k == 21001) w(kCtrl, 0xC0C5);
        if (k == 30000) spu_private_voice_stop(1u << 4);
        if (k % 50 == 0) (void)r(kStat);
        std::vector<int16_t> out = pop_all();
        for (int16_t s : out) *nonzero += s != 0;
        // The CRC is chained over the pieces, so how the output is split between pops does not
        // affect it.
        crc = crc32_update(crc, out.data(), out.size() * 2);
    }
    spu_catch_up();
    std::vector<int16_t> out = pop_all();
    crc = crc32_update(crc, out.data(), out.size() * 2);
    return ~crc;
}

TEST_F(SpuSnapshotTest, SizesFollowThePrivateVoices) {
    // 3312 bytes of state plus a 4-byte cycle phase. Private voices add 24 records of 139 bytes,
    // 3336 in all, which gives 6652. Both forms are also accepted without the phase, at 3312 and
    // 6648 bytes.
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    EXPECT_EQ(snapshot().size(), 3316u);
    EXPECT_EQ(spu_private_voice_claim(7, 1), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 6652u);
    for (size_t n : {3312, 3316, 6648, 6652}) EXPECT_TRUE(spu_snapshot_len_ok(n)) << n;
    for (size_t n : {0, 3311, 3313, 3315, 3317, 6651, 6653}) EXPECT_FALSE(spu_snapshot_len_ok(n)) << n;
    std::vector<uint8_t> b = snapshot();
    EXPECT_EQ(spu_snapshot_read(b.data(), 3315), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
}

TEST_F(SpuSnapshotTest, PartDigestsCoverTheirRanges) {
    register_bank();
    busy_setup();
    start_private();
    run_frames(777);
    std::vector<uint8_t> b = snapshot();
    ASSERT_EQ(b.size(), 6652u);
    SpuPartDigests d;
    spu_snapshot_part_digests(&d);
    EXPECT_EQ(d.regs, crc32_compute(b.data(), 512));
    EXPECT_EQ(d.voices, crc32_compute(b.data() + 512, 2736));
    // The voice part is 24 records of 114 bytes and ends at 3248; the tail runs from there to the
    // end, private records and phase included.
    EXPECT_EQ(d.tail, crc32_compute(b.data() + 3248, 3404));
    spu_snapshot_part_digests(nullptr);
}

TEST_F(SpuSnapshotTest, CyclePhaseRebasesTheMixerClock) {
    run_frames(3);
    psx_advance_cycles(100);
    std::vector<uint8_t> b = snapshot();
    EXPECT_EQ(b[3312], 100);
    struct Case {
        size_t size;
        uint32_t phase;
        // A frame falls due at 768 cycles, so quiet is 767 minus the phase. Phase 1000 is first
        // reduced to 232, leaving 535. A snapshot without a phase starts at 0, not at the 100 the
        // clock had.
        uint32_t quiet;  // cycles after the load that render nothing; one more renders a frame
    } cases[] = {{3312, 0, 767}, {3316, 0, 767}, {3316, 1000, 767 - 232}, {3316, 500, 767 - 500}};
    for (const Case& c : cases) {
        std::vector<uint8_t> s = b;
        if (c.size == 3316) put_u32(s, 3312, c.phase);
        s.resize(c.size);
        ASSERT_EQ(spu_snapshot_read(s.data(), s.size()), 1) << c.size;
        // From the second case on, a frame from the case before is still queued here, so the load
        // must empty the output.
        EXPECT_EQ(spu_output_available(), 0u);
        psx_advance_cycles(c.quiet);
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.phase;
        psx_advance_cycles(1);
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.phase;
    }
}

TEST_F(SpuSnapshotTest, BaseSnapshotClearsPlayingPrivateVoices) {
    std::vector<uint8_t> base = snapshot();
    register_bank();
    start_private();
    EXPECT_EQ(spu_private_voice_claim(9, 1u << 7), 1);
    w(kCtrl, 0x8000);
    run_frames(10);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);
    ASSERT_EQ(spu_snapshot_read(base.data(), base.size()), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_private_voice_owner(7), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    SpuVoiceState s;
    spu_get_private_voice_state(4, &s);
    // The voice record is cleared, not just marked inactive.
    EXPECT_EQ(s.pitch, 0);
}

TEST_F(SpuSnapshotTest, RoundTripRestoresEveryByteAndOwners) {
    register_bank();
    busy_setup();
    start_private();
    // The two halves of the token differ, so a lost or swapped half would show.
    EXPECT_EQ(spu_private_voice_claim(0xDEADBEEF12345678ull, 1u << 9), 1);
    run_frames(1234);
    const std::vector<uint8_t> saved = snapshot();
    run_frames(5000);
    w(kKonLo, 0x00F0);
    ASSERT_NE(snapshot(), saved);
    ASSERT_EQ(spu_snapshot_read(saved.data(), saved.size()), 1);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(spu_private_voice_owner(9), 0xDEADBEEF12345678ull);
}

// One damaged field: the low `bytes` bytes of value, written little-endian at offset. Voice n
// starts at 512 + 114 * n, so the next bank of voice 5 is at 512 + 570 + 16 = 1098. A private
// record is 25 bytes followed by a 114-byte voice record.
struct Corruption {
    const char* name;
    size_t offset;
    uint32_t value;
    int bytes;
};

// Offsets into a 6,652-byte snapshot: voice 0 at 512, private voice 0's
// record at 3312 (its voice record at 3337).
const Corruption kCorruptions[] = {
    {"bank 32", 512 + 12, 32, 4},
    {"next bank 32", 512 + 5 * 114 + 16, 32, 4},
    {"sample index 32", 512 + 82, 32, 4},
    {"sample index -1", 512 + 3 * 114 + 82, 0xFFFFFFFF, 4},
    {"pitch phase 0x1000", 512 + 86, 0x1000, 4},
    {"envelope phase 4", 512 + 101, 4, 1},
    {"negative envelope", 512 + 95, 0x8000, 2},
    {"envelope counter 0x8000", 512 + 97, 0x8000, 4},
    {"voice sweep counter", 512 + 104, 0x10000, 4},
    {"reverb phase 2", 3279, 2, 1},
    {"capture position 0x400", 3296, 0x400, 4},
    {"main sweep counter", 3302, 0x8000, 4},
    {"private mode 4", 3312 + 139 * 3 + 16, 4, 1},
    {"private bank 40", 3337 + 139 * 23 + 12, 40, 4},
    {"private sample index 99", 3337 + 82, 99, 4},
    {"voice address past sound RAM", 512 + 4, 0x80000, 4},
    {"repeat address 0xFFFFFFF0", 512 + 2 * 114 + 8, 0xFFFFFFF0, 4},
    {"transfer address 0xFFFFFFFF", 3248, 0xFFFFFFFF, 4},
    {"odd transfer address", 3248, 0x1001, 4},
    {"reverb position past sound RAM", 3275, 0x80000, 4},
};

TEST_F(SpuSnapshotTest, RefusedSnapshotLeavesTheSpuUnchanged) {
    register_bank();
    busy_setup();
    start_private();
    run_frames(300);
    const std::vector<uint8_t> other = snapshot();  // a different valid state to corrupt
    ASSERT_EQ(other.size(), 6652u);
    run_frames(2000);
    w(kKonLo, 0x0003);
    // Differs from the snapshot being damaged, so a load that applied some fields before refusing
    // would show up.
    const std::vector<uint8_t> live = snapshot();
    ASSERT_NE(live, other);
    for (const Corruption& c : kCorruptions) {
        std::vector<uint8_t> bad = other;
        for (int i = 0; i < c.bytes; ++i) bad[c.offset + i] = (uint8_t)(c.value >> (8 * i));
        EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << c.name;
        EXPECT_EQ(snapshot(), live) << c.name;
    }
    // Each corrupted field was the only fault: the snapshot itself loads.
    EXPECT_EQ(spu_snapshot_read(other.data(), other.size()), 1);
}

TEST_F(SpuSnapshotTest, CdRingSnapshot) {
    const int16_t frames[6] = {1, -2, 300, -400, 0x7FFF, -0x8000};
    spu_cd_audio_push(frames, 3);
    int16_t f[2];
    spu_cd_audio_pop(f, 1);  // the snapshot starts at the read position
    // A 4-byte frame count, then 4 bytes for each of the two frames left after the pop.
    ASSERT_EQ(spu_cd_snapshot_bytes(), 12u);
    std::vector<uint8_t> b(12);
    spu_cd_snapshot_write(b.data());
    EXPECT_EQ(b[0], 2);
    const uint64_t pushed = spu_cd_audio_stats().frames_pushed;

    std::vector<uint8_t> two = b;
    two.resize(8);  // says 2 frames, holds 1
    EXPECT_EQ(spu_cd_snapshot_read(two.data(), 8), 0);
    EXPECT_EQ(spu_cd_audio_frames_queued(), 2);
    std::vector<uint8_t> huge(4);
    // The buffer holds nothing but this count, so the load must refuse it before reading frames.
    put_u32(huge, 0, 352801);
    EXPECT_EQ(spu_cd_snapshot_read(huge.data(), 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 12), 0);
    EXPECT_EQ(spu_cd_snapshot_read(b.data(), 3), 0);

    std::vector<uint8_t> one = {1, 0, 0, 0, 0x34, 0x12, 0xCC, 0xED};
    // The load replaces the queue: two frames were waiting, and afterwards there is one.
    ASSERT_EQ(spu_cd_snapshot_read(one.data(), 8), 1);
    EXPECT_EQ(spu_cd_audio_frames_queued(), 1);
    ASSERT_EQ(spu_cd_audio_pop(f, 1), 1);
    EXPECT_EQ(f[0], 0x1234);
    EXPECT_EQ(f[1], (int16_t)0xEDCC);
    EXPECT_EQ(spu_cd_audio_stats().frames_pushed, pushed);  // counters stay

    ASSERT_EQ(spu_cd_snapshot_read(b.data(), 12), 1);
    int16_t g[4];
    ASSERT_EQ(spu_cd_audio_pop(g, 2), 2);
    EXPECT_EQ(g[0], 300);
    EXPECT_EQ(g[3], -0x8000);
}

// Runs the script once straight on from the save point and once from the restored state, then
// compares output CRC, nonzero sample count and final snapshot.
void save_restore_run(uint64_t save_frame) {
    register_bank();
    busy_setup();
    start_private();
    uint64_t nz = 0;
    run_script(save_frame, &nz);
    psx_advance_cycles(311);  // save between two frames
    const std::vector<uint8_t> snap = snapshot();
    ASSERT_EQ(snap.size(), 6652u);
    std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    std::vector<uint8_t> cd(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(cd.data());
    (void)pop_all();

    uint64_t straight_nz = 0;
    const uint32_t straight = run_script(50000, &straight_nz);
    const std::vector<uint8_t> straight_end = snapshot();
    EXPECT_GT(straight_nz, 50000u);  // not a silent run

    // 123457 cycles are 160 frames and 577 cycles, so the clock stands elsewhere within a frame
    // and the load has to rebase it.
    psx_advance_cycles(123457);  // restore at another time
    spu_init();
    // spu_init drops the banks, so slot 3 is filled again before the restored private voice plays
    // on from it.
    register_bank();
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(snap.data(), snap.size()), 1);
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), cd.size()), 1);
    uint64_t restored_nz = 0;
    const uint32_t restored = run_script(50000, &restored_nz);
    EXPECT_EQ(restored, straight);
    EXPECT_EQ(restored_nz, straight_nz);
    std::vector<uint8_t> restored_end = snapshot();
    EXPECT_EQ(restored_end, straight_end);
}

TEST_F(SpuSnapshotTest, SaveAtFrame10000RestoredRunsLikeTheStraightRun) {
    // Also one frame later, where the reverb is between its two half-rate frames.
    for (uint64_t save_frame : {10000, 10001}) {
        // gtest runs SetUp once per test, so it is called here to give the second pass a new start
        // as well.
        SetUp();
        save_restore_run(save_frame);
    }
}

}  // namespace
