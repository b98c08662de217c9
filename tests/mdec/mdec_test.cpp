/*
 * Drives the MDEC, the PlayStation's picture decoder, through its ports, DMA calls and snapshots,
 * and checks the pixels, status bits and counters that come back. The device is one global, so the
 * fixture initialises it before each test, and the pixel tests load quantiser and scale tables
 * before they decode. A decode is a command word with depth, flags and parameter word count, then
 * halfwords packed in pairs, low half first. Output is drained a word at a time until status bit
 * 31 reports it empty. The last test feeds one command list through the port and through DMA and
 * expects the same picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mdec/mdec_internal.h"
#include "mdec_test_encoder.h"
#include "psx_clock.h"
#include "psx_mdec.h"

namespace {

// DATA takes commands and parameters and gives back pixels. CTRL reads as status, and writing it
// sets the DMA request bits.
constexpr uint32_t DATA = 0x1F801820, CTRL = 0x1F801824;

struct MdecTest : ::testing::Test {
    int16_t scale[64];
    void SetUp() override {
        // The clock starts well above 0, so that a later test can set it back to 10 and have time
        // run backwards.
        psx_cycle_count = 1000000;
        mdec_init();
        mdec_test_standard_scale(scale);
    }
    // Fills both quantiser tables with one value, so that expected pixels can be worked out by
    // hand.
    void flat_tables(uint8_t q) {
        MdecTestEncoder e{};
        std::memset(e.quant_luma, q, 64);
        std::memset(e.quant_chroma, q, 64);
        mdec_test_upload_tables(e, scale);
    }
    // Drains the output until bit 31 of the status says it is empty, splitting each word lowest
    // byte first. Checking the status before each read means a drain adds no underflow, and an
    // empty output gives an empty vector.
    static std::vector<uint8_t> read_all() {
        std::vector<uint8_t> out;
        while (!(mdec_read(CTRL) & 0x80000000u)) {
            uint32_t w = mdec_read(DATA);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
        }
        return out;
    }
    // One colour macroblock whose six blocks are DC-only with the given DC levels.
    static std::vector<uint16_t> dc_macroblock(int cr, int cb, int y) {
        std::vector<uint16_t> s;
        for (int b = 0; b < 6; ++b) {
            // The blocks come in the order the decoder expects: Cr, Cb, then four luma blocks that
            // share one level.
            int v = b == 0 ? cr : (b == 1 ? cb : y);
            // The top six bits hold the quantiser scale, here 1, and the low ten the signed DC
            // level: -20 is stored as 0x3EC. With the end marker each block takes two halfwords,
            // so a macroblock is 12 halfwords or 6 words.
            s.push_back(uint16_t((1 << 10) | (v & 0x3FF)));
            s.push_back(0xFE00);
        }
        return s;
    }
};

TEST_F(MdecTest, VectorIdctMatchesReferenceOnRandomBlocks) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coef(-16384, 16383), sc(-4096, 4095), pick(0, 3);
    for (int iter = 0; iter < 4000; ++iter) {
        int16_t t[64], a[64], b[64];
        // The first 2000 blocks use random tables. The rest use the standard table transposed and
        // shifted right by 3, so that entry 1 comes from scale[8].
        for (int i = 0; i < 64; ++i)
            t[i] = static_cast<int16_t>(iter < 2000 ? sc(rng) : scale[(i % 8) * 8 + i / 8] >> 3);
        for (int i = 0; i < 64; ++i) {
            // Mix sparse, dense and DC-only blocks so every path runs.
            int mode = pick(rng);
            // Entry 0 is random in every block. Block numbers divisible by 5 keep nothing else,
            // those divisible by 7 but not 5 keep about one entry in four, and the others are
            // dense: block 10 is DC-only, block 7 sparse, block 8 full.
            a[i] = static_cast<int16_t>((i == 0 || mode == 0 || iter % 7 != 0) && (iter % 5 != 0 || i == 0) ? coef(rng)
                                                                                                            : 0);
        }
        if (iter % 11 == 0)
            for (int r = 0; r < 8; ++r) a[3 * 8 + r] = 0;  // a zero row
        // Both transforms work in place, so the second one needs its own copy of the input, taken
        // before the first runs.
        std::memcpy(b, a, sizeof(a));
        idct_block_fast(a, t);
        idct_block_reference(b, t);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "block " << iter;
        std::memcpy(b, a, sizeof(a));
    }
}

TEST_F(MdecTest, VectorRowConversionMatchesPerPixel) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> s(-128, 127);
    for (int iter = 0; iter < 20000; ++iter) {
        int16_t y[8], cr[8], cb[8];
        for (int i = 0; i < 8; ++i) {
            y[i] = int16_t(s(rng));
            cr[i] = int16_t(s(rng));
            cb[i] = int16_t(s(rng));
        }
        // Odd rounds convert to signed output and even rounds to unsigned, so both forms get 10000
        // rows.
        bool sg = iter & 1;
        uint8_t fast[24], slow[24];
        mdec_encode_row24_sse2(y, cr, cb, sg, fast);
        for (int i = 0; i < 8; ++i) emit_rgb_pixel(y[i], cr[i], cb[i], sg, slow + 3 * i);
        ASSERT_EQ(0, std::memcmp(fast, slow, 24));
    }
}

TEST_F(MdecTest, PictureRoundTripReaches35dbAt15And24Bits) {
    const int W = 320, H = 240;
    std::vector<uint8_t> src = mdec_test_make_picture(W, H);
    MdecTestEncoder enc = mdec_test_encoder_default();
    mdec_test_upload_tables(enc, scale);
    for (int depth : {2, 3}) {
        std::vector<uint8_t> got(size_t(W) * H * 3);
        // Each row of 20 macroblocks is a decode of its own, and its pixels are copied to their
        // place in the whole picture before the next row starts.
        for (int my = 0; my < H / 16; ++my) {
            std::vector<uint16_t> row;
            for (int mx = 0; mx < W / 16; ++mx)
                mdec_test_encode_macroblock(enc, &src[(size_t(my) * 16 * W + mx * 16) * 3], W * 3, row);
            // Odd rows go through DMA and even rows through the port, so one picture covers both
            // ways out.
            std::vector<uint8_t> out = mdec_test_decode(row, depth, /*use_dma=*/my & 1);
            const size_t mb_bytes = depth == 2 ? 768 : 512;
            ASSERT_EQ(out.size(), mb_bytes * (W / 16));
            for (int mx = 0; mx < W / 16; ++mx)
                for (int py = 0; py < 16; ++py)
                    for (int px = 0; px < 16; ++px) {
                        // The output holds one 16 by 16 square after another, while the picture is
                        // stored line by line. Pixel (3, 2) of macroblock 1 in the top row lands
                        // at (2 * 320 + 16 + 3) * 3 = byte 1977.
                        uint8_t* d = &got[((size_t(my) * 16 + py) * W + mx * 16 + px) * 3];
                        const uint8_t* s = &out[mx * mb_bytes + (py * 16 + px) * (depth == 2 ? 3 : 2)];
                        if (depth == 2) {
                            std::memcpy(d, s, 3);
                        } else {
                            // A 15-bit pixel is stored low byte first with red in the lowest five
                            // bits. Shifting each part left by 3 brings it back to the 8-bit range
                            // with the low three bits zero, a loss the 35 dB limit has to allow
                            // for.
                            uint16_t p = uint16_t(s[0] | s[1] << 8);
                            d[0] = uint8_t((p & 31) << 3);
                            d[1] = uint8_t(((p >> 5) & 31) << 3);
                            d[2] = uint8_t(((p >> 10) & 31) << 3);
                        }
                    }
        }
        double psnr = mdec_test_psnr(src.data(), got.data(), got.size());
        EXPECT_GE(psnr, 35.0) << "depth " << depth;
    }
}

TEST_F(MdecTest, KnownMacroblocksDecodeExactly) {
    flat_tables(1);
    struct Case {
        int cr, cb, y, depth;
        uint32_t extra;  // command bits 25/26
        std::vector<uint8_t> pixel;  // expected bytes of every pixel
    };
    // DC 64 with q 1 gives a flat sample of 8; the colour equations then give
    // the values below by hand.
    const std::vector<Case> cases = {
        {0, 0, 0, 2, 0, {0x80, 0x80, 0x80}}, {0, 0, 0, 2, 1u << 26, {0x00, 0x00, 0x00}},
        {0, 0, 64, 2, 0, {136, 136, 136}},   {64, 0, 0, 2, 0, {139, 122, 128}},
        {0, 0, 0, 3, 0, {0x10, 0x42}},       {0, 0, 0, 3, (1u << 25) | (1u << 26), {0x00, 0x80}},
    };
    // Unsigned output adds 128, so the luma level 64 gives 8 + 128 = 136, and bit 26 leaves the
    // 128 out. At 15 bits grey is 128 >> 3 = 16 in each part: 16 + (16 << 5) + (16 << 10) =
    // 0x4210, stored as 0x10, 0x42. Bit 25 sets the top bit of the pixel, which gives 0x00, 0x80
    // for signed black.
    for (const Case& c : cases) {
        std::vector<uint16_t> s = dc_macroblock(c.cr, c.cb, c.y);
        mdec_write(DATA, (1u << 29) | (uint32_t(c.depth) << 27) | c.extra | uint32_t(s.size() / 2));
        for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
        std::vector<uint8_t> out = read_all();
        const size_t bpp = c.pixel.size();
        ASSERT_EQ(out.size(), 256 * bpp);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.pixel[i % bpp]) << "byte " << i;
    }
    // Monochrome: one DC-only block, 8-bit and 4-bit.
    mdec_write(DATA, (1u << 29) | (1u << 27) | 1);
    // One parameter word is a whole block here: the DC level in the low half and the end marker in
    // the high half.
    mdec_write(DATA, (1u << 10 | 64) | 0xFE00u << 16);
    std::vector<uint8_t> m8 = read_all();
    ASSERT_EQ(m8.size(), 64u);
    for (uint8_t b : m8) EXPECT_EQ(b, 136);
    mdec_write(DATA, (1u << 29) | 1);
    mdec_write(DATA, (1u << 10 | 64) | 0xFE00u << 16);
    std::vector<uint8_t> m4 = read_all();
    ASSERT_EQ(m4.size(), 32u);
    // Two pixels share a byte. 136 / 16 is 8.5 and the expected digit is 9, so the 4-bit form
    // rounds and does not just drop the low bits.
    for (uint8_t b : m4) EXPECT_EQ(b, 0x99);
}

TEST_F(MdecTest, CommandAndStatusEdgeCases) {
    flat_tables(1);
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ((mdec_read(CTRL) >> 16) & 7, 4u);

    uint32_t before = mdec_get_decode_count();
    // A decode command without parameters ends at once: it is not counted as a decode, and the
    // remaining-words field goes back to its idle value.
    mdec_write(DATA, 1u << 29);  // zero parameter words
    EXPECT_EQ(mdec_get_decode_count(), before);
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 0xFFFFu);

    // Remaining-words field: 0 when one parameter word is still expected.
    mdec_write(DATA, (1u << 29) | (3u << 27) | 2);
    // The field holds the words still expected minus one: 2 words read as 1, then 1 word as 0. The
    // idle value 0xFFFF is that same 0 - 1 in 16 bits.
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 1u);
    mdec_write(DATA, 0xFE00FE00u);
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 0u);
    mdec_write(DATA, 0xFE00FE00u);

    // Data stopping after the Cb block: reason 4, nothing appended, stamp set.
    psx_cycle_count = 5000000;
    std::vector<uint16_t> s = dc_macroblock(0, 0, 0);
    // Four halfwords are the Cr and Cb blocks with their end markers. No luma follows, so no pixel
    // can be made.
    s.resize(4);
    mdec_write(DATA, (1u << 29) | (3u << 27) | 2);
    mdec_write(DATA, s[0] | uint32_t(s[1]) << 16);
    mdec_write(DATA, s[2] | uint32_t(s[3]) << 16);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_stop_reason, 4u);
    EXPECT_EQ(st.output_size, 0u);
    EXPECT_EQ(st.decode_blocks, 2u);
    // The clock has not moved since the decode, so an age of 0 shows that even a decode without
    // output sets the colour stamp.
    EXPECT_EQ(mdec_color_age_cycles(), 0u);

    // Status with 200 and 100 bytes unread.
    s = dc_macroblock(0, 0, 0);
    mdec_write(DATA, (1u << 29) | (3u << 27) | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    // A 15-bit macroblock is 512 bytes. 78 words take 312 and leave 200, with bit 29 still set.
    // The 25 reads further down leave 100, and bit 29 must then be clear.
    for (int i = 0; i < 78; ++i) mdec_read(DATA);
    uint32_t stat = mdec_read(CTRL);
    EXPECT_FALSE(stat & (1u << 31));
    EXPECT_TRUE(stat & (1u << 30));
    EXPECT_TRUE(stat & (1u << 29));
    for (int i = 0; i < 25; ++i) mdec_read(DATA);
    EXPECT_FALSE(mdec_read(CTRL) & (1u << 29));

    // A second decode discards unread output.
    mdec_write(DATA, (1u << 29) | (3u << 27) | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    // 512 bytes and not 612: the 100 bytes left from the decode before must be gone.
    EXPECT_EQ(read_all().size(), 512u);
    // This read finds the output empty, which is the single underflow counted below.
    mdec_read(DATA);
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_read_underflows, 1u);
}

TEST_F(MdecTest, FillWordsAndPosition63) {
    flat_tables(1);
    // Block 1: fill words, DC, one AC at position 63 (run 62): ends without a
    // terminator; block 2 skips the following fill word.
    std::vector<uint16_t> s = {
        0xFE00, 0xFE00, uint16_t(1 << 10 | 10), uint16_t(62 << 10 | 5), 0xFE00, uint16_t(1 << 10 | 20), 0xFE00, 0xFE00};
    // Eight halfwords make four parameter words. In block 1 the run of 62 skips positions 1 to 62
    // and puts the level at 63, the last one, so the block is full and needs no end marker.
    mdec_write(DATA, (1u << 29) | (1u << 27) | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_blocks, 2u);
    // In monochrome each block counts as a macroblock, and two blocks at one byte a pixel give the
    // 128 bytes checked below.
    EXPECT_EQ(st.decode_macroblocks, 2u);
    EXPECT_EQ(st.decode_stop_reason, 1u);
    EXPECT_EQ(st.output_size, 128u);
}

TEST_F(MdecTest, QuantUploadWithoutChromaCopiesLuma) {
    mdec_write(DATA, 2u << 29);
    // Word i holds the bytes 4i + 1 to 4i + 4: word 1 is 0x08070605, so entry 5 of the table is 6.
    // The 16 words fill the luma table only, as bit 0 of the command is clear.
    for (int i = 0; i < 16; ++i) mdec_write(DATA, 0x04030201u + 0x04040404u * i);
    EXPECT_EQ(0, std::memcmp(mdec.quant_luma, mdec.quant_chroma, 64));
    EXPECT_EQ(mdec.quant_luma[5], 6);
}

TEST_F(MdecTest, ColourAgeAndActivity) {
    // All ones stands for a device that has not decoded colour yet, and no window, however long,
    // may count that as recent.
    EXPECT_EQ(mdec_color_age_cycles(), ~uint64_t(0));
    EXPECT_FALSE(mdec_recently_active(30));
    flat_tables(1);
    std::vector<uint16_t> s = dc_macroblock(0, 0, 0);
    mdec_write(DATA, (1u << 29) | (3u << 27) | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    EXPECT_TRUE(mdec_recently_active(0));
    // This adds 677376 + 169344 = 846720 cycles, an age that a window of 2 must still take in and
    // a window of 1 must not.
    psx_cycle_count += 2 * 338688 + 169344;
    EXPECT_TRUE(mdec_recently_active(2));
    EXPECT_FALSE(mdec_recently_active(1));
    psx_cycle_count = 10;  // time moved back by a state load
    // With the clock behind the stamp a plain subtraction would wrap round. The age has to read as
    // never decoded instead.
    EXPECT_EQ(mdec_color_age_cycles(), ~uint64_t(0));
    EXPECT_FALSE(mdec_recently_active(30));
}

// Takes a snapshot in a buffer of the size the device reports at that moment. The size must be
// asked for each time, because buffered input and output are part of the data.
std::vector<uint8_t> snap() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

TEST_F(MdecTest, SnapshotIdleIsStable) {
    std::vector<uint8_t> a = snap(), b = snap();
    // With nothing buffered the snapshot is the fixed header alone, 340 bytes.
    EXPECT_EQ(a.size(), 340u);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(mdec_snapshot_validate(a.data(), a.size()));
}

TEST_F(MdecTest, SnapshotRestoresMidCommandAndMidOutput) {
    flat_tables(1);
    std::vector<uint16_t> s = dc_macroblock(10, -20, 30);
    s.insert(s.end(), s.begin(), s.end());
    const uint32_t nwords = uint32_t(s.size() / 2);
    // Expected output of an uninterrupted run.
    mdec_write(DATA, (1u << 29) | (2u << 27) | nwords);
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    std::vector<uint8_t> want = read_all();

    // Stop half-way through the parameters, snapshot, restore into a fresh MDEC.
    mdec_write(DATA, (1u << 29) | (2u << 27) | nwords);
    // Half of the 24 halfwords is exactly the first macroblock, so the device still waits for 6 of
    // its 12 words when the snapshot is taken.
    for (size_t i = 0; i < s.size() / 2; i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    std::vector<uint8_t> mid = snap();
    // The init wipes the device, so what the rest of the run needs can come only from the
    // snapshot.
    mdec_init();
    ASSERT_TRUE(mdec_snapshot_read(mid.data(), mid.size()));
    EXPECT_EQ(snap(), mid);
    for (size_t i = s.size() / 2; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    std::vector<uint8_t> got;
    // 100 words take 400 of the 1536 bytes. The other 1136 must survive the second snapshot along
    // with the read position.
    for (int i = 0; i < 100; ++i) {
        uint32_t w = mdec_read(DATA);
        for (int b = 0; b < 4; ++b) got.push_back(uint8_t(w >> (8 * b)));
    }
    // Mid-output: snapshot with reads done, restore, drain the rest.
    std::vector<uint8_t> mid2 = snap();
    mdec_init();
    ASSERT_TRUE(mdec_snapshot_read(mid2.data(), mid2.size()));
    std::vector<uint8_t> rest = read_all();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, want);
}

TEST_F(MdecTest, SnapshotRefusalsLeaveDeviceUntouched) {
    flat_tables(3);
    std::vector<uint16_t> s = dc_macroblock(0, 0, 0);
    mdec_write(DATA, (1u << 29) | (3u << 27) | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) mdec_write(DATA, s[i] | uint32_t(s[i + 1]) << 16);
    // One read moves the output position off 0, so the good snapshot has to carry a position as
    // well as the unread bytes.
    mdec_read(DATA);
    const std::vector<uint8_t> good = snap();
    // Overwrites one 32-bit header field at a byte offset. Each case below changes a single thing
    // in a copy of the good snapshot, so a refusal can be put down to that change.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 339));  // short header
    {
        auto b = good;
        put32(b, 0, 3);
        bad.push_back(b);
    }  // version
    {
        auto b = good;
        // The decode gave 512 bytes, so a position of 600 would lie past the end of the output.
        put32(b, 48, 600);
        bad.push_back(b);
    }  // output_pos past output
    {
        auto b = good;
        put32(b, 324, 0x400001);
        bad.push_back(b);
    }  // input count
    {
        auto b = good;
        put32(b, 8, 0x400001);
        bad.push_back(b);
    }  // expected halfwords
    {
        auto b = good;
        put32(b, 328, 0x800001);
        bad.push_back(b);
    }  // output size
    {
        auto b = good;
        b.pop_back();
        bad.push_back(b);
    }  // body too short
    {
        auto b = good;
        // The command has two bits for the depth, so only 0 to 3 can occur.
        b[62] = 7;
        bad.push_back(b);
    }  // depth
    {
        auto b = good;
        // The two bytes read as 0x7FFF or 32767, far outside the -4096 to 4095 from which the IDCT
        // test draws its table entries.
        b[196] = 0xFF;
        b[197] = 0x7F;
        bad.push_back(b);
    }  // impossible scale entry

    mdec_init();
    // Comparing with this after each refusal shows that the reader checks the whole snapshot
    // before it changes the device.
    const std::vector<uint8_t> fresh = snap();
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(mdec_snapshot_validate(bad[i].data(), bad[i].size())) << i;
        EXPECT_FALSE(mdec_snapshot_read(bad[i].data(), bad[i].size())) << i;
        EXPECT_EQ(snap(), fresh) << i;
    }
    EXPECT_FALSE(mdec_snapshot_read(nullptr, 400));

    // Version 1 with a colour age of exactly 1000 means never decoded.
    auto v1 = good;
    put32(v1, 0, 1);
    // The age is a 64-bit value in two halves, the low one at 332 and the high one at 336.
    put32(v1, 332, 1000);
    put32(v1, 336, 0);
    ASSERT_TRUE(mdec_snapshot_read(v1.data(), v1.size()));
    EXPECT_EQ(mdec_color_age_cycles(), ~uint64_t(0));
    // The good snapshot is read over the state that version 1 left, and must replace all of it
    // that a snapshot records.
    ASSERT_TRUE(mdec_snapshot_read(good.data(), good.size()));
    EXPECT_EQ(snap(), good);
}

TEST_F(MdecTest, EventRingStaysEmpty) {
    MdecTraceEvent ev[4];
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~uint64_t(0), ev, 4), 0u);
    // A null buffer is accepted here, since there are no events to copy.
    EXPECT_EQ(mdec_debug_copy_events(0, 10, nullptr, 4), 0u);
    EXPECT_STREQ(mdec_trace_kind_name(5), "decode_done");
    EXPECT_STREQ(mdec_trace_kind_name(12), "unknown");
}

TEST_F(MdecTest, DmaHandShake) {
    flat_tables(1);
    std::vector<uint16_t> s = dc_macroblock(0, 0, 0);
    std::vector<uint32_t> words = {(1u << 29) | (3u << 27) | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2) words.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    // The list is 8 words: a command, 6 parameter words and a second command. The device takes 7
    // and holds back the last until the output of the first decode is drained.
    words.push_back((1u << 29) | (3u << 27) | uint32_t(s.size() / 2));  // next command waits
    EXPECT_FALSE(mdec_dma_write_ready());  // the data-in request is off
    mdec_write(0x1F801824, 0x40000000u);
    EXPECT_TRUE(mdec_dma_write_ready());
    uint32_t taken = mdec_dma_write_words(words.data(), uint32_t(words.size()));
    EXPECT_EQ(taken, words.size() - 1);
    EXPECT_FALSE(mdec_dma_write_ready());
    EXPECT_FALSE(mdec_dma_read_ready());  // output pending, the data-out request off
    mdec_write(0x1F801824, 0x60000000u);
    EXPECT_TRUE(mdec_dma_read_ready());
    std::vector<uint32_t> out(200);
    // 200 words are asked for and the 128 of one 15-bit macroblock are given. The short count is
    // not an underflow, unlike a port read of empty output.
    EXPECT_EQ(mdec_dma_read_words(out.data(), 200), 128u);
    EXPECT_TRUE(mdec_dma_write_ready());
    // The input count in the debug state comes from this call: it reads 13 although the device
    // took 7 words above.
    mdec_debug_dma_in_end(0, 13);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_in_words, 13u);
    EXPECT_EQ(st.dma_out_words, 128u);
    EXPECT_EQ(st.dma_read_underflows, 0u);
}

}  // namespace

namespace {

// Output of a command list fed through the data port, word by word.
// The list through the port, word by word, reading what each word makes
// available; with `unblock` colour macroblocks are put back into picture
// order from the blocks the port gives them in.
std::vector<uint8_t> run_port(const std::vector<uint32_t>& words, bool unblock) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        mdec_write(0x1F801820, w);
        // Marks where the output of this word starts, so that only the new bytes are put back into
        // picture order and not those already done.
        const size_t from = out.size();
        const int depth = int(mdec_read(0x1F801824) >> 25) & 3;
        while (!(mdec_read(0x1F801824) & 0x80000000u)) {
            uint32_t r = mdec_read(0x1F801820);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(r >> (8 * b)));
        }
        if (unblock) mdec_test_unblock(out, from, depth);
    }
    return out;
}

// The same list through DMA blocks of random size, draining whenever the
// input side stalls on pending output.
std::vector<uint8_t> run_dma(const std::vector<uint32_t>& words, std::mt19937& rng) {
    std::vector<uint8_t> out;
    std::uniform_int_distribution<uint32_t> len(1, 40);
    size_t at = 0;
    uint32_t buf[64];
    mdec_write(0x1F801824, 0x60000000u);  // both DMA requests on
    while (at < words.size()) {
        uint32_t n = std::min<uint32_t>(len(rng), uint32_t(words.size() - at));
        // The device may take fewer words than offered, so the position moves by what it took.
        at += mdec_dma_write_words(&words[at], n);
        // The drain must come before the next write: while output is pending the input takes no
        // new command, and the outer loop would not move on. A read asks for 41 words at most,
        // which fits the 64 of buf.
        while (mdec_dma_read_ready()) {
            uint32_t got = mdec_dma_read_words(buf, 1 + len(rng));
            for (uint32_t i = 0; i < got; ++i)
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t(buf[i] >> (8 * b)));
        }
    }
    return out;
}

TEST_F(MdecTest, PortBlocksPutBackAndChunkedDmaGiveTheSamePicture) {
    MdecTestEncoder enc = mdec_test_encoder_default();
    std::vector<uint8_t> pic = mdec_test_make_picture(64, 32);
    std::vector<uint32_t> words;
    // Tables, then decodes at every depth with random flags.
    words.push_back((2u << 29) | 1u);
    // The command above has bit 0 set, so 32 words follow: 64 bytes for luma and 64 for chroma.
    // The values need not match those of the encoder, as the test compares two decodes and not a
    // decode with its source.
    for (int i = 0; i < 32; ++i) words.push_back(0x03030202u);
    words.push_back(3u << 29);
    for (int i = 0; i < 64; i += 2)
        words.push_back(uint32_t(uint16_t(scale[i])) | uint32_t(uint16_t(scale[i + 1])) << 16);
    std::mt19937 rng(5);
    // Eight rounds go through each of the four depths twice, with the two flag bits drawn at
    // random each time.
    for (int d = 0; d < 8; ++d) {
        std::vector<uint16_t> s;
        if ((d & 3) >= 2) {
            for (int m = 0; m < 4; ++m) mdec_test_encode_macroblock(enc, &pic[(m % 4) * 16 * 3], 64 * 3, s);
        } else {
            int16_t blk[64];
            for (int i = 0; i < 64; ++i) blk[i] = int16_t(int(rng() % 256) - 128);
            for (int b = 0; b < 3; ++b) mdec_test_encode_block(blk, enc.quant_luma, 4, s);
        }
        if (s.size() & 1) s.push_back(0xFE00);
        words.push_back((1u << 29) | (uint32_t(d & 3) << 27) | (uint32_t(rng() & 3) << 25) | uint32_t(s.size() / 2));
        for (size_t i = 0; i < s.size(); i += 2) words.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    }
    mdec_init();
    const std::vector<uint8_t> a = run_port(words, true);
    for (int trial = 0; trial < 5; ++trial) {
        // The list begins with the table uploads, so it can run on a freshly initialised device
        // each time.
        mdec_init();
        EXPECT_EQ(run_dma(words, rng), a) << trial;
    }
    // Keeps two empty streams from passing as equal. The full output is 2 * (96 + 192 + 3072 +
    // 2048) = 10816 bytes.
    EXPECT_GT(a.size(), 4000u);
    // Without putting the blocks back the port's stream is not the picture.
    mdec_init();
    EXPECT_NE(run_port(words, false), a);
}

}  // namespace
