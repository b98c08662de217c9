/*
 * Builds small disc images, plays them through the emulated drive and compares what reaches the
 * SPU's CD audio queue with values worked out independently. A typical drive test mounts an image,
 * sends mode and position commands, starts playback, then waits for and acknowledges interrupts
 * before it pops the queue. Tests that count or compare frames reset the queue just before
 * playback, so older audio cannot shift the comparison. XaEncoder supplies the compressed sectors
 * for the signal quality test. Two further tests need no drive: one checks subchannel Q bytes
 * against fixed vectors, the other the iso_ functions' handling of null handles and short buffers.
 */
#include "cdrom_fixture.h"
#include "morvek_image.h"
#include "psx_iso.h"

#include <cmath>
#include <cstring>

using namespace cdrom_test;

namespace {

// ------------------------------------------------------- XA test encoder
// Searches every filter and range per 28-sample sound unit, simulating the
// decoder exactly (same rounding, clamping and history), and keeps the best.
struct XaEncoder {
    // Indexed by channel, then age: [0] is the last decoded sample, [1] the one before. It carries
    // over between units and sectors, so one encoder must see a stream's sectors in order, and a
    // new stream needs a new encoder.
    int32_t hist[2][2] = {{0, 0}, {0, 0}};

    static int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

    // Encodes 28 samples by trying 4 filters with 13 ranges, 52 candidates in all, each starting
    // from the same history. The error is measured on decoded output rather than on the ideal
    // prediction, so rounding and clamping losses count in the choice. Only the winner updates
    // hist, through the replay at the end.
    void unit(const int16_t* in, int ch, uint8_t* param, uint8_t nibbles[28]) {
        static const int32_t K0[4] = {0, 60, 115, 98};
        static const int32_t K1[4] = {0, 0, -52, -55};
        double best = 1e300;
        for (int f = 0; f < 4; ++f) {
            for (int range = 0; range <= 12; ++range) {
                int32_t s1 = hist[ch][0], s2 = hist[ch][1];
                double err = 0;
                uint8_t nib[28];
                // Range 12 gives shift 0 and range 0 gives shift 12, so the shift is never
                // negative. A small range means coarse steps: at range 0 one nibble step is 4,096.
                const int shift = 12 - range;
                for (int t = 0; t < 28; ++t) {
                    // The coefficients are in 64ths; adding 32 before the shift rounds to nearest.
                    // With filter 1 and s1 = 100 this gives (6000 + 32) >> 6 = 94.
                    const int32_t p = (K0[f] * s1 + K1[f] * s2 + 32) >> 6;
                    const double want = double(in[t] - p) / double(1 << shift);
                    int32_t n = int32_t(std::lround(want));
                    // A signed nibble holds -8 to 7. Saturating here makes a range that is too
                    // fine show up as a large error, so the search drops it.
                    n = n < -8 ? -8 : (n > 7 ? 7 : n);
                    const int32_t v = clamp16((n << shift) + p);
                    err += double(v - in[t]) * double(v - in[t]);
                    nib[t] = uint8_t(n & 15);
                    // Predict from the decoded value, not from in[t]; otherwise the encoder's
                    // history would drift away from the decoder's.
                    s2 = s1;
                    s1 = v;
                }
                // The strict comparison keeps the first candidate on a tie. Silence with zero
                // history therefore encodes as filter 0, range 0.
                if (err < best) {
                    best = err;
                    *param = uint8_t((f << 4) | range);
                    std::memcpy(nibbles, nib, 28);
                }
            }
        }
        // Replay the chosen unit to carry the decoder's history.
        const int f = *param >> 4, shift = 12 - (*param & 15);
        int32_t s1 = hist[ch][0], s2 = hist[ch][1];
        for (int t = 0; t < 28; ++t) {
            // Sign-extends the stored nibble: 0x9 has bit 3 set and becomes 9 - 16 = -7.
            int32_t n = nibbles[t] & 8 ? int32_t(nibbles[t]) - 16 : nibbles[t];
            const int32_t v = clamp16((n << shift) + ((K0[f] * s1 + K1[f] * s2 + 32) >> 6));
            s2 = s1;
            s1 = v;
        }
        hist[ch][0] = s1;
        hist[ch][1] = s2;
    }

    // 2,016 stereo frames into the 18 sound groups of one form-2 sector.
    void sector(const int16_t* left, const int16_t* right, uint8_t* user2324) {
        // The groups fill 18 * 128 = 2,304 bytes, so the last 20 bytes stay zero. Clearing first
        // also gives the nibble merging below a known start.
        std::memset(user2324, 0, 2324);
        for (int g = 0; g < 18; ++g) {
            uint8_t* grp = user2324 + 128 * g;
            for (int u = 0; u < 8; ++u) {
                // Even units take left and odd units right, with u >> 1 choosing one of four
                // 28-sample blocks in the group's 112 frames. Unit 5 of group 0 is right, frames
                // 56 to 83. Counting u upwards visits each channel's blocks in time order, which
                // the history in unit() relies on.
                const int16_t* src = ((u & 1) ? right : left) + g * 112 + (u >> 1) * 28;
                uint8_t param = 0, nib[28] = {};
                unit(src, u & 1, &param, nib);
                grp[4 + u] = param;
                // Units 0 to 3 repeat at bytes 0 to 3 and units 4 to 7 at bytes 12 to 15, so
                // together with bytes 4 to 11 the 16-byte header is full.
                grp[(u < 4) ? u : u + 8] = param;  // the other header copies
                for (int t = 0; t < 28; ++t) {
                    // Sound data is interleaved: four bytes per sample time, each shared by a left
                    // and a right unit. Unit 5 at t = 2 lands in byte 16 + 8 + 2 = 26, in the high
                    // nibble; unit 4 has the low one. The masks keep the other unit's half.
                    uint8_t& b = grp[16 + 4 * t + (u >> 1)];
                    b = (u & 1) ? uint8_t((b & 0x0F) | (nib[t] << 4)) : uint8_t((b & 0xF0) | nib[t]);
                }
            }
        }
    }
};

double tone(double hz, double amp, double t) { return amp * std::sin(6.283185307179586 * hz * t); }

}  // namespace

TEST_F(CdromTest, XaSineDecodesAbove30dB) {
    const int kSectors = 12;
    std::vector<uint8_t> image;
    XaEncoder enc;
    std::vector<int16_t> l(2016), r(2016);
    uint8_t user[2324], raw[2352];
    for (int s = 0; s < kSectors; ++s) {
        for (int i = 0; i < 2016; ++i) {
            // Time runs on across sectors, so the tones have no phase jump at a sector boundary.
            const double t = double(s * 2016 + i) / 37800.0;
            l[size_t(i)] = int16_t(std::lround(tone(1000.0, 14000.0, t)));
            r[size_t(i)] = int16_t(std::lround(tone(450.0, 9000.0, t)));
        }
        enc.sector(l.data(), r.data(), user);
        // File 1, channel 0, audio + real-time (+ end of file on the last sector), stereo 37.8 kHz.
        const uint8_t sub[4] = {1, 0, uint8_t(s == kSectors - 1 ? 0xE4 : 0x64), 0x01};
        disc_fixture::encode_mode2_form2(uint32_t(s), sub, user, raw);
        image.insert(image.end(), raw, raw + 2352);
    }
    disc_test::write_bytes(dir.path / "xa.bin", image);
    mount(dir.str("xa.bin"));

    uint8_t type = 0;
    run(0x0E, {0x4A}, &type);  // XA-ADPCM, filter, AutoPause
    // The filter bit in the mode makes the drive play only the file and channel given here; they
    // must match the first two subheader bytes.
    run(0x0D, {0x01, 0x00}, &type);
    // Position 00:02:00 is LBA 0, because disc time starts 150 sectors earlier.
    run(0x02, {0x00, 0x02, 0x00}, &type);
    spu_cd_audio_reset();
    command(0x1B);
    EXPECT_EQ(wait_irq(), 3);
    ack();
    // The stream ends at the end-of-file sector with DataEnd, after the
    // seek from the disc's start (far: 1,806,336 cycles) and its sectors.
    EXPECT_EQ(wait_irq(1806336 + uint64_t(kSectors + 3) * 451584), 4);
    ack();
    EXPECT_FALSE(cdrom_data_read_active());
    EXPECT_EQ(cdrom_get_counters().dataready_fires, 0u);  // audio is never delivered as data

    const int32_t frames = spu_cd_audio_frames_queued();
    // Resampling from 37,800 to 44,100 Hz turns 2,016 frames into 2,016 * 7 / 6 = 2,352 per
    // sector.
    ASSERT_EQ(frames, kSectors * 2352);
    std::vector<int16_t> out(size_t(frames) * 2);
    ASSERT_EQ(spu_cd_audio_pop(out.data(), frames), frames);
    double sig[2] = {0, 0}, noise[2] = {0, 0};
    for (int32_t k = 0; k < frames; ++k) {
        // Output frame k belongs at k / 44,100 seconds. The comparison allows no delay, so a
        // resampler that lagged would count as noise.
        const double t = double(k) * (37800.0 / 44100.0) / 37800.0;
        const double want[2] = {tone(1000.0, 14000.0, t), tone(450.0, 9000.0, t)};
        for (int c = 0; c < 2; ++c) {
            const double e = double(out[size_t(k) * 2 + size_t(c)]) - want[c];
            sig[c] += want[c] * want[c];
            noise[c] += e * e;
        }
    }
    for (int c = 0; c < 2; ++c) {
        // 30 dB means the squared error may be at most a thousandth of the signal's energy, judged
        // per channel so that one cannot hide the other.
        const double snr = 10.0 * std::log10(sig[c] / noise[c]);
        EXPECT_GE(snr, 30.0) << "channel " << c;
    }
}

TEST_F(CdromTest, XaRefusesReservedCodingsAndOtherChannels) {
    std::vector<uint8_t> image;
    uint8_t user[2324] = {0}, raw[2352];
    const uint8_t codings[] = {0x08, 0x10, 0x01};  // reserved rate, 8-bit, fine but wrong channel
    for (int s = 0; s < 3; ++s) {
        // The first two sectors match the filter, so only their coding byte can rule them out. The
        // third has a coding the drive accepts but sits on channel 5.
        const uint8_t sub[4] = {1, uint8_t(s == 2 ? 5 : 0), 0x64, codings[s]};
        disc_fixture::encode_mode2_form2(uint32_t(s), sub, user, raw);
        image.insert(image.end(), raw, raw + 2352);
    }
    disc_test::write_bytes(dir.path / "bad.bin", image);
    mount(dir.str("bad.bin"));
    uint8_t type = 0;
    run(0x0E, {0x48}, &type);
    run(0x0D, {0x01, 0x00}, &type);
    run(0x02, {0x00, 0x02, 0x00}, &type);
    spu_cd_audio_reset();
    command(0x1B);
    EXPECT_EQ(wait_irq(), 3);
    ack();
    psx_advance_cycles(903168 + 2 * 451584 + 10000);
    EXPECT_EQ(spu_cd_audio_frames_queued(), 0);
    EXPECT_FALSE(cdrom_xa_stream_active());
    EXPECT_EQ(cdrom_get_counters().dataready_fires, 0u);  // filtered audio is not data either
}

TEST_F(CdromTest, CddaOutputEqualsTheTrackBytesAndEndsWithDataEnd) {
    mount_fixture(30);
    uint8_t type = 0;
    spu_cd_audio_reset();
    run(0x03, {0x02}, &type);
    EXPECT_EQ(type, 3);
    index(0);
    // Playing, motor on.
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x82}));
    // The last track ends with DataEnd.
    EXPECT_EQ(wait_irq(uint64_t(35) * 451584), 4);
    // The status has lost the playing bit (0x80) and keeps only the motor bit (0x02).
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
    ack();
    const int32_t frames = spu_cd_audio_frames_queued();
    // A CD audio sector is 588 stereo frames of 4 bytes, 2,352 bytes in all.
    ASSERT_EQ(frames, 30 * 588);
    std::vector<int16_t> out(size_t(frames) * 2);
    spu_cd_audio_pop(out.data(), frames);
    ASSERT_EQ(fx.audio.size(), size_t(frames) * 4);
    EXPECT_EQ(0, std::memcmp(out.data(), fx.audio.data(), fx.audio.size()));
    EXPECT_EQ(cdrom_get_counters().cdda_sectors_played, 30u);
}

TEST_F(CdromTest, CddaReportAndVolume) {
    mount_fixture(150);
    uint8_t type = 0;
    run(0x0E, {0x04}, &type);  // Report
    // Half volume, no crossfeed, applied on the next apply-volume write.
    index(2);
    // These writes set left to left at 0x40 and left to right at 0; the next pair does the same
    // for right to right and right to left. 0x80 would be full volume. Bit 0x20 in the last write
    // applies the four values together.
    wr(kData, 0x40);
    wr(kFlag, 0x00);
    index(3);
    wr(kCmd, 0x40);
    wr(kData, 0x00);
    wr(kFlag, 0x20);
    spu_cd_audio_reset();
    run(0x03, {0x02}, &type);
    std::vector<std::vector<uint8_t>> reports;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wait_irq(6000000), 1);
        reports.push_back(response());
        ack();
    }
    // Reports come at absolute sectors whose number within the second is a
    // multiple of 10: the relative position for an odd tens digit (seconds
    // marked with 0x80), the absolute one for an even digit.
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); };
    const uint32_t start = fx.iso.sector_count() + 150;  // track 2, INDEX 01
    uint32_t abs = start + 150;
    while (abs % 10) ++abs;
    for (const auto& rep : reports) {
        ASSERT_EQ(rep.size(), 8u);
        EXPECT_EQ(rep[0], 0x82);
        EXPECT_EQ(rep[1], 0x02);
        EXPECT_EQ(rep[2], 0x01);
        std::vector<uint8_t> want;
        if (((abs % 75) / 10) & 1) {
            const uint32_t rel = abs - 150 - start;
            // The largest BCD second is 0x59, so bit 0x80 is free to mark a relative time.
            want = {bcd(rel / 4500), uint8_t(bcd((rel / 75) % 60) | 0x80), bcd(rel % 75)};
        } else {
            want = {bcd(abs / 4500), bcd((abs / 75) % 60), bcd(abs % 75)};
        }
        EXPECT_EQ(std::vector<uint8_t>(rep.begin() + 3, rep.begin() + 6), want) << abs;
        abs += 10;
        // A second has 75 sectors, so the step after 70 is shorter: 70 + 10 = 80 is sector 5 of
        // the next second, and taking off 5 gives 75.
        if (abs % 75 < 10 && abs % 75 != 0) abs -= abs % 75;  // next second starts at sector 0
    }
    // Bytes 6 and 7 are a little-endian peak level; it must be non-zero with bit 15 clear.
    EXPECT_GT(reports[0][6] | (reports[0][7] << 8), 0);
    EXPECT_LE(reports[0][6] | (reports[0][7] << 8), 0x7FFF);

    // Played audio at half volume on both channels.
    const int32_t frames = spu_cd_audio_frames_queued();
    ASSERT_GT(frames, 588 * 30);
    std::vector<int16_t> out(size_t(frames) * 2);
    spu_cd_audio_pop(out.data(), frames);
    for (int32_t i = 0; i < frames * 2; ++i) {
        int16_t src;
        std::memcpy(&src, fx.audio.data() + size_t(i) * 2, 2);
        // The shift rounds towards minus infinity: -3 * 64 >> 7 is -2, where a division by 128
        // would give -1.
        ASSERT_EQ(out[size_t(i)], int16_t((int32_t(src) * 0x40) >> 7)) << i;
    }
}

TEST(SubchannelQ, Vectors) {
    using morvek_image::build_subq;
    using morvek_image::ImageReader;
    auto hex = [](const uint8_t* q) { return std::vector<uint8_t>(q, q + 12); };
    ImageReader r;
    r.is_open = true;
    // Fields are track number, audio flag, INDEX 01 and INDEX 00, the last two as LBAs. Filling
    // the table by hand is enough, since the Q bytes are computed from it.
    r.tracks = {{1, false, 0, 0}};
    uint8_t q[12];
    bool flag = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(hex(q), (std::vector<uint8_t>{0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x28, 0x32}));

    r.tracks = {{1, false, 0, 0}, {2, false, 10150, 10000}};
    ASSERT_TRUE(r.ReadSubChannelQ(10100, q, &flag));
    // LBA 10100 lies in track 2's pregap, so the index is 0 and the relative time counts down:
    // 10150 - 10100 = 50 sectors. The absolute time is 10100 + 150 = 10250, or 02:16:50.
    EXPECT_EQ(std::vector<uint8_t>(q, q + 10),
              (std::vector<uint8_t>{0x41, 0x02, 0x00, 0x00, 0x00, 0x50, 0x00, 0x02, 0x16, 0x50}));
    ASSERT_TRUE(r.ReadSubChannelQ(10150, q, &flag));
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[5], 0x00);

    // Track 1 starting at 00:02:00 without INDEX 00: LBA 0 counts down to it.
    r.tracks = {{1, false, 150, 150}};
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &flag));
    EXPECT_EQ(std::vector<uint8_t>(q, q + 6), (std::vector<uint8_t>{0x41, 0x01, 0x00, 0x00, 0x02, 0x00}));

    r.tracks = {{1, false, 0, 0}, {2, true, 400, 250}};
    ASSERT_TRUE(r.ReadSubChannelQ(500, q, &flag));
    EXPECT_EQ(q[0], 0x01);

    // An appended data extent at 300,000 on a two-track image.
    build_subq(0x41, 3, 1, 75, 300075, q);
    EXPECT_EQ(hex(q), (std::vector<uint8_t>{0x41, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x66, 0x43, 0x00, 0xBC, 0xC3}));

    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &flag));
    r.is_open = false;
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, &flag));
    r.tracks.clear();
}

TEST(IsoInterface, NullHandlesAndShortBuffers) {
    uint8_t buf[2352];
    int flag = 0;
    EXPECT_EQ(iso_open("/nonexistent/disc.cue"), nullptr);
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, sizeof buf), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &flag), 0);
    iso_close(nullptr);

    disc_test::TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir, 10);
    IsoHandle iso = iso_open(fx.set.iso_path.c_str());
    ASSERT_NE(iso, nullptr);
    // A buffer one byte short is refused outright rather than filled in part.
    EXPECT_EQ(iso_read_sector(iso, 16, buf, 2047), 0);
    EXPECT_EQ(iso_read_sector(iso, 16, buf, 2048), 1);
    EXPECT_EQ(iso_read_raw_sector(iso, 16, buf, 2352), 0);  // a 2,048-byte image has no raw sectors
    EXPECT_EQ(iso_track_count(iso), 1);
    EXPECT_EQ(iso_read_subq(iso, 0, buf, 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(iso, 0, buf, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    iso_close(iso);

    // Identity: the same disc as .iso and as raw sectors differ; each is stable.
    morvek_image::ImageReader a, b;
    ASSERT_TRUE(a.Open(fx.set.iso_path));
    ASSERT_TRUE(b.Open(fx.set.data_bin_path));
    uint8_t da[32], db[32], da2[32];
    ASSERT_TRUE(a.Identity(da));
    ASSERT_TRUE(b.Identity(db));
    ASSERT_TRUE(a.Identity(da2));
    EXPECT_NE(0, std::memcmp(da, db, 32));
    EXPECT_EQ(0, std::memcmp(da, da2, 32));
    EXPECT_FALSE(a.Identity(nullptr));
}

TEST_F(CdromTest, CddaRunsIntoTheNextAudioTrackUnlessAutoPause) {
    fx = disc_test::make_fixture(dir, 0);
    disc_test::write_bytes(dir.path / "a.bin", disc_fixture::make_tone_pcm(10, 300.0));
    disc_test::write_bytes(dir.path / "b.bin", disc_fixture::make_tone_pcm(10, 600.0));
    disc_test::write_text(dir.path / "three.cue",
                          "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                          "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                          "FILE \"b.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n");
    // Both passes play track 2 of the same disc. Without AutoPause the drive carries on through
    // track 3, 20 sectors; with it, DataEnd comes after 10. The second pass expects 10 and not 30,
    // so mounting has to restart the counter.
    for (bool autopause : {false, true}) {
        SCOPED_TRACE(autopause ? "AutoPause" : "no AutoPause");
        mount(dir.str("three.cue"));
        uint8_t type = 0;
        run(0x0E, {uint8_t(autopause ? 0x02 : 0x00)}, &type);
        run(0x03, {0x02}, &type);
        ASSERT_EQ(wait_irq(uint64_t(25) * 451584), 4);
        ack();
        EXPECT_EQ(cdrom_get_counters().cdda_sectors_played, autopause ? 10u : 20u);
        // GetlocP after the end: not playing, track 1.
        EXPECT_EQ(run(0x11, {}, &type).size(), 8u);
    }
}

TEST_F(CdromTest, XaResamplingOfFullScaleSwingsDoesNotOverflow) {
    // Mono 37.8 kHz, filter 0, range 0: the samples alternate between
    // 28,672 (nibble 7) and -32,768 (nibble -8), so neighbours differ by
    // 61,440 and the interpolation product reaches 61,440 * 37,800.
    uint8_t user[2324] = {0}, raw[2352];
    for (int g = 0; g < 18; ++g)
        for (int t = 0; t < 28; ++t)
            for (int b = 0; b < 4; ++b) user[128 * g + 16 + 4 * t + b] = (t & 1) ? 0x88 : 0x77;
    const uint8_t sub[4] = {1, 0, 0xE4, 0x00};
    disc_fixture::encode_mode2_form2(0, sub, user, raw);
    disc_test::write_bytes(dir.path / "swing.bin", std::vector<uint8_t>(raw, raw + 2352));
    mount(dir.str("swing.bin"));
    uint8_t type = 0;
    run(0x0E, {0x42}, &type);  // XA-ADPCM, AutoPause
    run(0x02, {0x00, 0x02, 0x00}, &type);
    spu_cd_audio_reset();
    command(0x1B);
    ASSERT_EQ(wait_irq(), 3);
    ack();
    ASSERT_EQ(wait_irq(1806336 + uint64_t(4) * 451584), 4);  // a far seek, then the sector
    ack();

    // Reference: the same decode and interpolation in 64-bit arithmetic.
    std::vector<int32_t> in;
    // Mono uses all eight units in sequence: 18 * 8 * 28 = 4,032 samples, which become 4,704
    // output frames. Units have an even length, so the alternation continues across their borders.
    for (int g = 0; g < 18; ++g)
        for (int u = 0; u < 8; ++u)
            for (int t = 0; t < 28; ++t) in.push_back((t & 1) ? -32768 : 28672);
    std::vector<int16_t> want;
    int64_t acc = 0;
    for (size_t j = 0; j < in.size() && want.size() < 9408;) {
        // The last sample has no right-hand neighbour and is interpolated with itself.
        const int32_t a = in[j], b = in[j + 1 < in.size() ? j + 1 : j];
        // For the second output acc is 37,800: -61,440 * 37,800 = -2,322,432,000, beyond 32 bits.
        // Divided by 44,100 it truncates to -52,662, giving 28,672 - 52,662 = -23,990.
        want.push_back(int16_t(a + (int64_t(b) - a) * acc / 44100));
        acc += 37800;
        // The step is smaller than 44,100, so the input advances by at most one sample per output.
        if (acc > 44099) {
            ++j;
            acc -= 44100;
        }
    }
    const int32_t frames = spu_cd_audio_frames_queued();
    ASSERT_EQ(size_t(frames), want.size());
    std::vector<int16_t> out(size_t(frames) * 2);
    spu_cd_audio_pop(out.data(), frames);
    for (int32_t k = 0; k < frames; ++k) {
        ASSERT_EQ(out[size_t(k) * 2], want[size_t(k)]) << k;
        ASSERT_EQ(out[size_t(k) * 2 + 1], want[size_t(k)]) << k;
    }
}
