/*
 * Drives the GPU through its command, control and status ports and checks the results in
 * registers, VRAM, display geometry, 24-bit scan-out, snapshots and diagnostic histories. Each
 * test calls fresh_gpu() first, then writes GP1 words or feeds GP0 words, and reads the outcome
 * through the gpu_* functions or straight from g_gpu. Some state outlives a test: the present
 * counter, the attached vertical-blank table, the cycle counters and the upload history, so tests
 * zero or detach what they use, or measure from the value they find. Checks that end the process,
 * or depend on a switch read once, run in a child process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "gpu/gpu_internal.h"
#include "gpu_test_util.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_event_ring.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_timers.h"

using namespace gputest;

namespace {

// Counts calls of the attached present callback. Nothing resets it between tests, so a test zeroes
// it before the first blank it wants to count.
int g_presents = 0;
void count_present() { g_presents++; }

TEST(GpuGp1, ResetKeepsVramAndReportsDefaults) {
    fresh_gpu();
    // A 1x1 upload still takes a whole data word; the pixel is its low half, 0x1234. The 0xE1 word
    // then sets all nine low texture-page bits, so the zero read after the reset can only come
    // from the reset.
    feed({0xA0000000u, xy(5, 5), xy(1, 1), 0x1234u, 0xE1000000u | 0x1FF});
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x00000000u);
    // VRAM is indexed as y * 1024 + x in halfwords, and a GP1 reset must leave it alone.
    EXPECT_EQ(gpu_get_vram()[5 * 1024 + 5], 0x1234u);
    const uint32_t st = gpu_read_gpustat();
    EXPECT_EQ(st & 0x1FF, 0u);  // page 0, blend 0, 4-bit
    // The display was switched on just before the reset, so a set bit 23 shows that the reset
    // turned it off again.
    EXPECT_TRUE(st & (1u << 23));  // display disabled
    EXPECT_FALSE(st & (1u << 20));  // NTSC
    int32_t area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(area[2], 0);
    EXPECT_EQ(area[3], 0);
}

TEST(GpuGp1, InformationQueriesAndReadPort) {
    fresh_gpu();
    // The answer to a query stays in a read latch. It is still 2 further down, after a transfer
    // has passed through the same port.
    gpu_write_gp1(0x10000007u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    // A VRAM-to-CPU read leaves 0xFFFF0000 as the last data word.
    feed({0xA0000000u, xy(0, 0), xy(3, 1), 0xFFFF0000u, 0x00000005u});
    // Three pixels round up to two words. Status bit 27 stays set until the second word has been
    // taken.
    feed({0xC0000000u, xy(0, 0), xy(3, 1)});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    // The left pixel is in the low half: column 0 is 0x0000 and column 1 is 0xFFFF.
    EXPECT_EQ(gpu_read_gpuread(), 0xFFFF0000u);
    // Second word: column 2, then the pixel right of the last one (column 3).
    gpu_get_vram()[3] = 0xABCD;
    // Column 3 was changed after the transfer had begun and the new value still appears, so the
    // padding half comes from VRAM as it is when the word is read.
    EXPECT_EQ(gpu_read_gpuread(), 0xABCD0005u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 2u);  // latch again
    feed({0xC0000000u, xy(0, 0), xy(2, 1)});
    EXPECT_EQ(gpu_read_gpuread(), 0xFFFF0000u);
    feed({0xE50007FFu | (0x7FFu << 11)});
    gpu_write_gp1(0x10000005u);
    // The offset fills 22 bits: 0x7FF | 0x7FF << 11 = 0x3FFFFF. The ten bits above it equal those
    // of the last data word, 0xFFFF0000 & 0xFFC00000 = 0xFFC00000, so the transfer just before
    // this query matters to the expected value.
    EXPECT_EQ(gpu_read_gpuread(), 0xFFC00000u | 0x3FFFFFu);
    feed({0xE3000000u | (7u << 10) | 9u});
    gpu_write_gp1(0x10000003u);
    // The corner occupies 20 bits, x = 9 in the low ten and y = 7 above them; the mask drops
    // whatever the upper bits hold.
    EXPECT_EQ(gpu_read_gpuread() & 0xFFFFF, (7u << 10) | 9u);
}

TEST(GpuGp1, UnknownCommandsContinueOrHalt) {
    fresh_gpu();
    gpu_write_gp1(0x0F000000u);
    gpu_write_gp1(0x20000000u);
    // With fail-fast off, both unknown commands are passed over and the GPU still reports that it
    // is ready for a command.
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26);
    gpu_set_fail_fast(1);
    // The exit happens in a child process. Fail-fast is set in the parent beforehand, so it has to
    // be cleared there afterwards.
    EXPECT_EXIT(gpu_write_gp1(0x0F000000u), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x0F \\(word 0x0F000000\\)");
    gpu_set_fail_fast(0);
}

TEST(GpuGp1, DisplayStartBasesAndDepthSwitch) {
    fresh_gpu();
    // The list holds four distinct bases. The second 0 adds nothing; 200 is the fifth distinct
    // value and pushes out the oldest, leaving 320, 640, 100, 200. Had the repeated 0 been stored,
    // entry 0 would now be 0 instead of 320.
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000u | x);
    EXPECT_EQ(g_gpu.ws_fb_n, 4u);
    EXPECT_EQ(g_gpu.ws_fb_base[0], 320u);  // the first base (0) was dropped
    EXPECT_EQ(g_gpu.ws_fb_base[3], 200u);
    // Stale 24-bit upload tracking is planted by hand. Bit 4 of GP1(08) then selects 24-bit depth,
    // and the switch must discard both the row marks and the frontier.
    g_gpu.d24_rows[7] = 1;
    g_gpu.d24_upload_x1 = 500;
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(g_gpu.d24_rows[7], 0);
    EXPECT_EQ(g_gpu.d24_upload_x1, 0u);
    EXPECT_EQ(gpu_display_is_depth24(), 1);
}

TEST(GpuGp1, InterlacedStatusBitReadsZeroDuringBlanking) {
    fresh_gpu();
    gpu_write_gp1(0x08000024u);  // 480 lines, interlaced, NTSC
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    // The tick makes the field bit 1. With the field at 0, status bit 31 would read 0 inside and
    // outside blanking and the test would show nothing.
    gpu_vblank_tick();  // lcf = 1
    // The position in the frame is the root counters' count since the last
    // vertical blank (what a state load or a render pass puts back).
    const uint64_t frame = g_psx_vblank_cycles;
    // Blanking covers 23 of 263 lines, since the window set above shows 256 - 16 = 240. Adding 262
    // rounds the division up: for a frame of 1000 cycles, 23000 / 263 is 87.5 and the result is
    // 88, as 87 * 263 = 22881 falls short and 88 * 263 = 23144 does not.
    const uint32_t blank_end = uint32_t((frame * 23 + 262) / 263);  // first cycle with since*263 >= frame*23
    // The last cycle of blanking, then the first one after it, so an error of one cycle in either
    // direction fails.
    interrupts_set_cycles_since_vblank(blank_end - 1);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 31));
    interrupts_set_cycles_since_vblank(blank_end);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 31));
    // The cycle position is shared with the interrupt controller, so it goes back to the start of
    // a frame.
    interrupts_set_cycles_since_vblank(0);
}

TEST(GpuGp1, InterruptControllerFrameEventRunsTheVerticalBlank) {
    fresh_gpu();
    interrupts_set_cycles_since_vblank(0);
    g_presents = 0;
    const GpuVblankOps vblank_ops = {.present = count_present};
    gpu_attach_vblank(&vblank_ops);
    // The field is compared with its earlier value, not with a constant, so the test works
    // whichever field it starts on.
    const uint32_t lcf0 = gpu_read_gpustat() >> 31;
    // One cycle short of a frame must present nothing; the next single cycle completes the frame
    // and runs the blank.
    interrupts_advance_cycles(g_psx_vblank_cycles - 1);
    EXPECT_EQ(g_presents, 0);
    interrupts_advance_cycles(1);
    EXPECT_EQ(g_presents, 1);
    EXPECT_NE(gpu_read_gpustat() >> 31, lcf0);
    // The table is a local variable, so it is detached before it goes out of scope.
    gpu_attach_vblank(nullptr);
}

TEST(GpuGp1, DisplayInfoWorkedExamples) {
    fresh_gpu();
    gpu_write_gp1(0x08000001u);  // 320, NTSC, 15-bit
    // The horizontal range is 0xC60 - 0x260 = 2560 video clocks, which at 8 clocks per pixel gives
    // a width of 320. The vertical range 256 - 16 gives 240 lines.
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.frame_height, 240);
    EXPECT_EQ(info.screen_offset_y, 0);

    gpu_write_gp1(0x08000019u);  // PAL, 24-bit
    gpu_write_gp1(0x07000000u | (290u << 10) | 30u);
    gpu_get_display_info(&info);
    EXPECT_EQ(info.top_lines, 10);
    EXPECT_EQ(info.height, 260);
    EXPECT_EQ(info.frame_height, 288);
    EXPECT_EQ(info.screen_offset_y, -3);
    EXPECT_EQ(info.depth24, 1);

    // A 24-bit pixel whose third byte would pass byte 2047 reads black.
    gpu_write_gp1(0x05000000u | 1000u);
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 15, 0), 0xFF000000u);
    gpu_set_screen_kind(7);
}

TEST(GpuGp1, VerticalBlankRaisesInterruptAndPresentsOnce) {
    fresh_gpu();
    g_presents = 0;
    const GpuVblankOps vblank_ops = {.present = count_present};
    gpu_attach_vblank(&vblank_ops);
    // Pending interrupts are cleared first, so bit 0 can only have been raised by the tick. The
    // tick is called directly here, without advancing any cycle counter.
    psx_irq_set_stat(0);
    gpu_vblank_tick();
    EXPECT_EQ(psx_irq_stat() & 1, 1u);
    EXPECT_EQ(g_presents, 1);
    gpu_attach_vblank(nullptr);
}

TEST(GpuSnapshot, SizeRefusalsAndPresentWord) {
    fresh_gpu();
    EXPECT_EQ(gpu_snapshot_bytes(), 360u);
    std::vector<uint8_t> s = snapshot();
    // The size must match exactly: one byte less and one byte more are both refused. The longer
    // case uses a copy that really has 361 bytes.
    EXPECT_EQ(gpu_snapshot_read(s.data(), 359), 0);
    std::vector<uint8_t> big(s);
    big.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(big.data(), 361), 0);
    // The cases fit a packed word: the low byte is the hold count (0x305 and 0x205 give 5), and
    // with bit 9 set, bit 8 is the skip flag (0x305 gives 1, 0x205 gives 0). With bit 9 clear,
    // 0x001 comes back as skip 1 although bit 8 is 0.
    const struct {
        uint32_t word, skip;
        int32_t hold;
    } cases[] = {{0x001, 1, 1}, {0x305, 1, 5}, {0x205, 0, 5}};
    for (const auto& c : cases) {
        std::vector<uint8_t> b(s);
        std::memcpy(&b[280], &c.word, 4);
        ASSERT_EQ(gpu_snapshot_read(b.data(), 360), 1);
        EXPECT_EQ(g_gpu.d24_present_skip, c.skip);
        EXPECT_EQ(g_gpu.d24_present_hold, c.hold);
    }
}

TEST(GpuSnapshot, OutOfRangeFieldsAreRefusedWhole) {
    fresh_gpu();
    // A 4x4 upload needs eight data words and gets one, so the snapshot holds a live write
    // rectangle for the column, width and remaining cases to contradict.
    feed({0xA0000000u, xy(0, 0), xy(4, 4), 0x11112222u});  // mid-upload
    const std::vector<uint8_t> good = snapshot();
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    // Each entry is the good snapshot with one bad value written into it, so a refusal points to
    // that value.
    std::vector<std::vector<uint8_t>> bad;
    {
        auto b = good;
        put32(b, 140, 5);
        bad.push_back(b);
    }  // gp0_state
    {
        auto b = good;
        put32(b, 212, 13);
        bad.push_back(b);
    }  // words needed
    {
        auto b = good;
        // The columns of a rectangle 4 wide are 0 to 3, so 4 is the first bad value.
        put16(b, 252, 4);
        bad.push_back(b);
    }  // write col == w
    {
        auto b = good;
        put16(b, 248, 1025);
        bad.push_back(b);
    }  // write w
    {
        auto b = good;
        // The whole rectangle has only 4 * 4 = 16 pixels, so 100 cannot be left over.
        put32(b, 256, 100);
        bad.push_back(b);
    }  // remaining > rectangle
    {
        auto b = good;
        put32(b, 56, 1024);
        bad.push_back(b);
    }  // draw area right
    {
        auto b = good;
        // put32 writes four bytes, so the halfword at 246 becomes 0 as well; only the 1024 at 244
        // is out of range.
        put32(b, 244, 1024);
        bad.push_back(b);
    }  // write x (u16 at 244)
    {
        auto b = good;
        put32(b, 0, 16);
        bad.push_back(b);
    }  // texpage x
    {
        auto b = good;
        // Offset 226 is not a multiple of four, which the memcpy in put32 allows for.
        put32(b, 226, 0x80000000u);
        bad.push_back(b);
    }  // polyline x beyond any vertex
    {
        auto b = good;
        // A vertex coordinate reaches 1023 and so does the drawing offset, which together give
        // 2046 at most; 2047 is one more.
        put32(b, 230, 2047);
        bad.push_back(b);
    }  // polyline y beyond any vertex
    // Besides being refused, a bad snapshot must change nothing: the state written out afterwards
    // still equals the good one, so no field was applied before the bad one was found.
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(gpu_snapshot_validate(bad[i].data(), 360), 0) << i;
        EXPECT_EQ(gpu_snapshot_read(bad[i].data(), 360), 0) << i;
        EXPECT_EQ(snapshot(), good) << i;
    }
    // The unaltered snapshot passes, so the refusals above come from the altered fields.
    EXPECT_EQ(gpu_snapshot_validate(good.data(), 360), 1);
}

TEST(GpuSnapshot, CosimDumpCheckpointAndHash) {
    fresh_gpu();
    char buf[4096];
    gpu_cosim_dump(buf, sizeof buf);
    // rfind with position 0 only matches at the start, so this tests how the dump begins.
    EXPECT_EQ(std::string(buf).rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    EXPECT_NE(std::string(buf).find(" gp0_cmd_buf15 00000000 gp0_words_collected 0"), std::string::npos);
    EXPECT_NE(std::string(buf).find(" gp0_next_source_addr ffffffff"), std::string::npos);
    EXPECT_EQ(buf[std::strlen(buf) - 1], '\n');
    char small[10];
    gpu_cosim_dump(small, sizeof small);
    // A buffer too small for the dump still ends up holding a terminated string.
    EXPECT_LT(std::strlen(small), sizeof small);

    const uint64_t h0 = gpu_pass_state_hash();
    ASSERT_TRUE(gpu_pass_checkpoint_save());
    feed({0xE1000005u});
    EXPECT_NE(gpu_pass_state_hash(), h0);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    feed({0xE1000005u});
    // The first restore used up the checkpoint, so this one does nothing and the changed texture
    // page stays in the hash.
    gpu_pass_checkpoint_restore();  // restores only once
    EXPECT_NE(gpu_pass_state_hash(), h0);
    const uint64_t h1 = gpu_pass_state_hash();
    // Even a status read changes the hashed state, so two hashes compare fairly only if the same
    // status reads came before them.
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h1);
}

TEST(GpuDiag, HistoriesAndPeek) {
    fresh_gpu();
    // This history keeps the newest 256 entries and index 0 is the oldest of them: after 300
    // commands that is the one with x = 44.
    for (int i = 0; i < 300; ++i) feed({0xC0000000u, xy(i, 0), xy(1, 1)});
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    uint16_t x = 0;
    ASSERT_TRUE(
        gpu_get_c0_history(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(x, uint16_t(300 - 256));  // the 45th command of the loop
    const uint32_t a0 = gpu_get_a0_count();
    // Uploads from earlier tests in the process count too, so the loop starts from the current
    // count. The count stops at 128, after which UploadHistoryRecordsRegistersAndStack skips
    // itself if it runs later in the same process.
    for (uint32_t i = a0; i < 129; ++i) feed({0xA0000000u, xy(i, 0), xy(1, 1), 0});
    EXPECT_EQ(gpu_get_a0_count(), 128u);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0u);
    gpu_arm_shaded_quad_capture();
    // The drawing area ends at (100, 100). The first quad lies wholly beyond it and is not
    // captured, so the single entry is the second quad; its colour is stored without the command
    // byte 0x38.
    feed({0xE4000000u | (100u << 10) | 100u});
    feed({0x38FF0000u, xy(500, 500), 0, xy(510, 500), 0, xy(500, 505), 0, xy(510, 505)});  // outside
    feed({0x38FF0000u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 5), 0, xy(10, 5)});
    const GpuShadedQuadCapture* q = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 1u);
    EXPECT_EQ(q[0].c[0], 0xFF0000u);
}

}  // namespace

namespace {

TEST(GpuDisplay, Depth24ScanOutAndUploadFrontier) {
    fresh_gpu();
    psx_cycle_count = 0;  // the MDEC has not decoded: rows convert as they are
    gpu_write_gp1(0x08000011u);  // 320, 24-bit, NTSC
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    // The display starts at row 2, so display row 0 is the row uploaded next.
    gpu_write_gp1(0x05000000u | (2u << 10) | 0u);
    // Row 2 bytes: R G B R G B ... from halfwords 0xGGRR, 0xRRBB, 0xBBGG.
    feed({0xA0000000u, xy(0, 2), xy(4, 1), 0x30201110u | 0, 0x60504000u | 0});
    const uint16_t* v = gpu_get_vram();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint32_t row[4];
    gpu_depth24_present_row(&info, 0, row, 4);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v + 2 * 1024);
    // The two words lie in memory as 10 11 20 30 00 40 50 60. Pixel 0 takes the first three bytes
    // and is 0xFF101120; pixel 1 takes the next three, crossing a halfword, and is 0xFF300040.
    EXPECT_EQ(row[0], 0xFF000000u | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]);
    EXPECT_EQ(row[1], 0xFF000000u | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5]);
    // The upload frontier (x + w = 4 halfwords) limits the converted pixels.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 8 / 3);
    // The 4 halfwords were 8 bytes, room for two whole 3-byte pixels. After the reset no upload is
    // known and the limit falls to 0.
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);
    std::vector<uint32_t> out(320 * 240);
    // The result is the number of rows converted. The first pixel still equals row[0] although the
    // upload frontier was just reset; a null destination converts no rows.
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 320, 0), 240);
    EXPECT_EQ(out[0], row[0]);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, nullptr, 320, 0), 0);
    // GP1(07) changing the height of a 24-bit display holds three presents.
    gpu_write_gp1(0x07000000u | (250u << 10) | 16u);
    // The height goes from 240 to 250 - 16 = 234. Each turn is one blank followed by one query of
    // the hold; the fourth query, after the loop, reports that presenting may go on.
    for (int i = 0; i < 3; ++i) {
        gpu_vblank_tick();
        EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    }
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

}  // namespace

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_memory.h"

namespace {

TEST(GpuDiag, UploadHistoryRecordsRegistersAndStack) {
    fresh_gpu();
    const uint32_t before = gpu_get_a0_count();
    if (before >= 128) GTEST_SKIP() << "history already full in this process";
    // r29, r31 and r4 are the stack pointer, return address and first argument in the MIPS
    // convention. The ten words written at RAM offset 0x1000 are what the stack pointer 0x80001000
    // refers to.
    CPUState cpu{};
    cpu.r[29] = 0x80001000u;
    cpu.r[31] = 0x80012345u;
    cpu.r[4] = 0xA0A0A0A0u;
    for (int k = 0; k < 10; ++k) {
        const uint32_t v = 0x1000u + k;
        std::memcpy(g_psx_ram + 0x1000 + 4 * k, &v, 4);
    }
    CPUState* saved = debug_cpu_ptr;
    // The recorder reads registers through this global pointer, so it is set only around the
    // upload and put back before the local cpu goes away.
    debug_cpu_ptr = &cpu;
    feed({0xA0000000u, xy(1, 2), xy(3, 1), 0x11112222u, 0x33334444u});
    debug_cpu_ptr = saved;
    uint16_t x, w;
    uint32_t w0, w1, words, sp, ra, stack[10], a0;
    // The entry is looked up at the count taken before the upload, so older entries do not disturb
    // the test. Three pixels arrive as two words.
    ASSERT_TRUE(gpu_get_a0_history(before, &x, nullptr, &w, nullptr, &w0, &w1, &words));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(w0, 0x11112222u);
    EXPECT_EQ(w1, 0x33334444u);
    EXPECT_EQ(words, 2u);
    ASSERT_TRUE(gpu_get_a0_extra(before, nullptr, &sp, &ra, nullptr, stack));
    EXPECT_EQ(sp, 0x80001000u);
    EXPECT_EQ(ra, 0x80012345u);
    EXPECT_EQ(stack[9], 0x1009u);
    ASSERT_TRUE(gpu_get_a0_src(before, nullptr, &a0, nullptr, nullptr));
    EXPECT_EQ(a0, 0xA0A0A0A0u);
    // Index 200 is beyond the 128 entries the history can hold and is refused.
    EXPECT_FALSE(gpu_get_a0_history(200, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

#include "psx_io.h"
#include "psx_mdec.h"

namespace {

TEST(GpuBus, PortsAreReachedThroughTheBus) {
    fresh_gpu();  // gpu_init attaches the ports
    psx_io_write(0x1F801814u, 0x10000007u, 4);
    EXPECT_EQ(psx_io_read(0x1F801810u, 4), 2u);
    psx_io_write(0x1F801810u, 0xE1000005u, 4);
    // The low four status bits are the texture page's x, here 5 from the 0xE1 word written through
    // the data port.
    EXPECT_EQ(psx_io_read(0x1F801814u, 4) & 0xF, 5u);
    mdec_init();
    EXPECT_EQ(psx_io_read(0x1F801824u, 4) & 0xFFFF, 0u);  // a reset clears the parameter count
    // The top three bits hold command 1 and the low half announces 2 parameter words. The status
    // shows the words still expected minus one, hence 1.
    psx_io_write(0x1F801820u, (1u << 29) | 2u, 4);
    EXPECT_EQ(psx_io_read(0x1F801824u, 4) & 0xFFFF, 1u);
}

}  // namespace

// The switch is read once per process, so the check runs in a fresh one.
TEST(GpuGp1, PollHackForcesAVerticalBlankOnTheThousandthRead) {
    // The threadsafe style starts the test binary anew for the child, so the switch has not been
    // read when the option is set. The read that fills lcf0 is the first, the loop makes reads 2
    // to 999, and the one that fills lcf1 must force the blank.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_host_option_set("PSX_POLLHACK_VBLANK", "1");
            fresh_gpu();
            psx_irq_set_stat(0);
            const uint64_t before = event_ring_total();
            const uint32_t lcf0 = gpu_read_gpustat() >> 31;
            for (int i = 2; i < 1000; ++i) gpu_read_gpustat();
            bool ok = (psx_irq_stat() & 1) == 0;
            const uint32_t lcf1 = gpu_read_gpustat() >> 31;  // the 1,000th read
            bool recorded = false;
            for (uint64_t q = before; q < event_ring_total(); ++q) {
                // The entry starts uninitialised, so the result of event_ring_get is tested before
                // any field is looked at.
                EventRingEntry e;
                recorded =
                    recorded || (event_ring_get(q, &e) && e.kind == 10 && e.detail == 16 && e.aux == 0xFFFFFFFFu);
            }
            ok = ok && (psx_irq_stat() & 1) && lcf1 != lcf0 && recorded;
            std::exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GpuDiag, ShadedQuadCaptureKeepsTheFirstThirtyTwo) {
    fresh_gpu();
    // The drawing area is opened to all of VRAM so that none of the 40 quads is left out for lying
    // outside it.
    feed({0xE4000000u | (511u << 10) | 1023u});
    gpu_arm_shaded_quad_capture();
    for (int i = 0; i < 40; ++i)
        feed({0x38000000u | uint32_t(i), xy(i, 0), 0, xy(i + 4, 0), 0, xy(i, 4), 0, xy(i + 4, 4)});
    const GpuShadedQuadCapture* q = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&q), 32u);
    // Quad i has colour i and a right edge at i + 4. Entry 31 having colour 31 and x 35 shows that
    // the first 32 were kept, not the last 32.
    EXPECT_EQ(q[31].c[0], 31u);
    EXPECT_EQ(q[31].x[3], 35);
    // Disarmed by the read: later quads are not captured.
    feed({0x38000000u, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4), 0, xy(4, 4)});
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 32u);
}
