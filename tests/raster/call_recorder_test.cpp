// GPU call recorder and replay.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "gl_renderer.h"
#include "gr_replay.h"
#include "sw_fixture.h"

namespace fs = std::filesystem;

namespace {

// Adds a private output folder to the software renderer fixture, with the drawing front bound to
// the fixture's VRAM.
class CallRecorder : public SwTest {
  protected:
    fs::path dir;
    void SetUp() override {
        SwTest::SetUp();
        gr_init(vram.data());
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("kv_recorder_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // A failed ASSERT can leave a capture open, so it is ended before its folder is deleted
        // and before the renderer fixture goes away.
        if (gr_record_active()) gr_record_stop();
        fs::remove_all(dir);
        SwTest::TearDown();
    }
    // A file that can't be opened gives an empty vector, so callers that index into the result
    // depend on the capture having been written.
    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    // Reads a little-endian number. The top byte is cast before the shift, so a value of 0x80 or
    // more is not shifted into the sign bit of an int. There is no bounds check.
    static uint32_t u32_at(const std::vector<uint8_t>& b, size_t o) {
        return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
    }

    // A frame's worth of calls through the front.
    void draw_frame() {
        gr_set_draw_area(0, 0, 639, 479);
        gr_set_draw_offset(3, 4);
        gr_set_semi_transparency(1, 2);
        gr_set_mask_bits(0, 0);
        gr_fill_rect(0, 0, 320, 240, 0x0421);
        gr_draw_gouraud_triangle(10, 10, 0x1F, 200, 30, 0x3E0, 40, 220, 0x7C00);
        gr_set_texture_window(0x21);
        gr_set_color_modulation(200, 128, 90, 0);
        gr_set_perspective_triangle(1, 0.5f, 1.0f, 2.0f);
        gr_draw_textured_triangle(0, 0, 0, 0, 100, 0, 255, 0, 0, 100, 0, 255, 0, 480, 0x100 | 16);
        gr_draw_shaded_textured_triangle(50, 50, 1, 2, 0x808080, 150, 60, 100, 4, 0xFF0000, 70, 190, 5, 200, 0x00FF00,
                                         512, 300, 0x80, 0);
        gr_draw_textured_rect(300, 10, 64, 32, 0, 0, 0, 480, 0x101);
        gr_draw_textured_rect_scaled(300, 50, 64, 32, 63, 0, 0, 31, 0, 480, 0x101);
        gr_draw_line(0, 239, 319, 0, 0x7FFF);
        gr_draw_shaded_line(5, 5, 0x1F, 100, 7, 0x7C00);
        const uint16_t img[4] = {1, 2, 3, 4};
        // At x 1022 a width of 2 reaches exactly to the right edge of the 1024-wide VRAM.
        gr_vram_transfer_in(1022, 100, 2, 2, img);
        gr_copy_rect(0, 0, 400, 300, 64, 64);
        gr_vram_write(7, 7, 0x1234);
        (void)gr_vram_read(7, 7);
        uint16_t back[4];
        gr_vram_transfer_out(1022, 100, 2, 2, back);
        uint32_t out[16 * 2];
        (void)gr_render_display(out, 64, 0, 0, 16, 2);
        int l, t, r, b;
        gr_get_draw_area(&l, &t, &r, &b);
        gr_draw_flat_triangle(600, 400, 639, 470, 560, 479, 0x1234);
        gr_draw_flat_rect(10, 300, 100, 50, 0x8000 | 0x1F);
    }
};

TEST_F(CallRecorder, RecordedFileHasItsFramingAndReplaysByteForByte) {
    for (int scale : {1, 2}) {
        gr_set_scale(scale);
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>((i * 2654435761u) >> 9);
        // The source is a temporary copy, because the upload writes into the same VRAM array it
        // would otherwise read from. The copy lives until the call returns.
        gr_vram_transfer_in(0, 0, 1024, 512, std::vector<uint16_t>(vram).data());
        const fs::path cap = dir / ("frame" + std::to_string(scale) + ".grr");
        ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
        EXPECT_TRUE(gr_record_active());
        draw_frame();
        EXPECT_EQ(gr_record_count(23), 1u);
        EXPECT_EQ(gr_record_count(12), 1u);
        ASSERT_EQ(gr_record_stop(), 1);
        EXPECT_FALSE(gr_record_active());
        // Once the capture has stopped, the current table must be the plain software one again.
        EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
        // Kind 0 is the end marker, written once when the capture stops.
        EXPECT_EQ(gr_record_count(0), 1u);

        const std::vector<uint8_t> f = read(cap);
        ASSERT_GT(f.size(), 24u);
        // The file starts with 8 bytes of signature, a number that is 1, and the size of the start
        // state. That state begins at byte 16 and the records follow it directly.
        EXPECT_EQ(std::memcmp(f.data(), "PSXGRR1\0", 8), 0);
        EXPECT_EQ(u32_at(f, 8), 1u);
        const uint32_t start = u32_at(f, 12);
        EXPECT_EQ(start, sw_state_size());
        EXPECT_EQ(f[16 + start], 26);  // first record: set_draw_area

        // The end state in the file equals the live state.
        std::vector<uint8_t> live(sw_state_size());
        ASSERT_EQ(sw_state_save(live.data(), live.size()), 1);
        ASSERT_GE(f.size(), live.size());
        // The end state is the last thing in the file, so it can be found by counting back from
        // the end.
        EXPECT_EQ(std::memcmp(f.data() + f.size() - live.size(), live.data(), live.size()), 0);

        // Replay into another VRAM from the start blob.
        std::vector<uint16_t> replay_vram(1024 * 512, 0xDEAD);
        GrReplayResult res;
        EXPECT_TRUE(gr_replay_file(cap.string().c_str(), replay_vram.data(), &res)) << res.message;
        EXPECT_TRUE(res.has_end_state);
        EXPECT_TRUE(res.end_state_equal);
        EXPECT_EQ(res.result_mismatches, 0u);
        EXPECT_EQ(replay_vram, vram);
        // The replay worked on replay_vram, which dies at the end of this pass, so the renderer is
        // pointed back at the fixture's VRAM first.
        sw_renderer_rebind_vram(vram.data());
        gr_init(vram.data());
    }
}

TEST_F(CallRecorder, ReplayNoticesADifferentEndState) {
    const fs::path cap = dir / "tampered.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    gr_draw_flat_rect(0, 0, 10, 10, 0x1F);
    ASSERT_EQ(gr_record_stop(), 1);
    std::vector<uint8_t> f = read(cap);
    // The last 1024 * 512 * 2 bytes of the file are the VRAM part of the end state, so this flips
    // byte 5 of that part.
    f[f.size() - 1024 * 512 * 2 + 5] ^= 1;  // a VRAM byte of the end state
    std::vector<uint16_t> v(1024 * 512);
    GrReplayResult res;
    EXPECT_FALSE(gr_replay_buffer(f.data(), f.size(), v.data(), &res));
    EXPECT_TRUE(res.has_end_state);
    EXPECT_FALSE(res.end_state_equal);
    // The flipped byte is VRAM byte 5 of the end blob (header 152 bytes).
    EXPECT_EQ(res.first_difference, 152 + 5);
    // 20 bytes keep the 16-byte header but only 4 bytes of the start state it announces.
    f.resize(20);
    EXPECT_FALSE(gr_replay_buffer(f.data(), f.size(), v.data(), &res));
    EXPECT_TRUE(res.malformed);
}

TEST_F(CallRecorder, DamagedCapturesAreRefusedWithoutHarm) {
    const fs::path cap = dir / "damaged.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    draw_frame();
    ASSERT_EQ(gr_record_stop(), 1);
    const std::vector<uint8_t> good = read(cap);
    const size_t records = 16 + sw_state_size();
    // Points just past the end marker, where the 4-byte size of the end state begins. A cut below
    // this offset loses the marker and must count as malformed.
    const size_t end = good.size() - 4 - sw_state_size();
    std::vector<uint16_t> v(1024 * 512);
    GrReplayResult res;
    // About two dozen cuts spread over the records keep the test short; the lower limit of 1 keeps
    // the loop moving.
    const size_t step = std::max<size_t>(1, (end - records) / 24);
    for (size_t cut = records; cut < end; cut += step) {
        EXPECT_FALSE(gr_replay_buffer(good.data(), cut, v.data(), &res));
        EXPECT_TRUE(res.malformed) << cut;
    }
    uint32_t seed = 99;
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k) {
            // A fixed seed makes the damage the same on each run, so a failing round can be
            // repeated.
            seed = seed * 1103515245u + 12345u;
            bad[records + (seed >> 8) % (end - records)] = static_cast<uint8_t>(seed >> 24);
        }
        // The result is not checked, since four changed bytes may still leave a readable capture.
        gr_replay_buffer(bad.data(), bad.size(), v.data(), &res);  // must not crash or hang
    }
    sw_renderer_rebind_vram(vram.data());
}

TEST_F(CallRecorder, ReplayToolExitCodes) {
    const fs::path tool = fs::path(KV_BINARY_DIR) / "tools" / "gr_replay" / "gr-replay";
    if (!fs::exists(tool)) GTEST_SKIP() << "gr-replay not built";
    const fs::path cap = dir / "tool.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    draw_frame();
    ASSERT_EQ(gr_record_stop(), 1);
    // Runs the tool with its output dropped and unpacks the wait status; a run that did not exit
    // normally gives -1, which matches none of the expected codes.
    auto run = [&](const fs::path& p) {
        const std::string cmd = "\"" + tool.string() + "\" \"" + p.string() + "\" >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    EXPECT_EQ(run(cap), 0);
    std::vector<uint8_t> f = read(cap);
    // The last byte belongs to the end state, so the capture still reads well and only the
    // comparison fails: exit code 1. Text that is no capture at all gives 2.
    f[f.size() - 1] ^= 0x40;
    {
        // The stream is a temporary, so the file is flushed and closed before the tool reads it.
        std::ofstream(dir / "bad.grr", std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    EXPECT_EQ(run(dir / "bad.grr"), 1);
    { std::ofstream(dir / "junk.grr") << "junk"; }
    EXPECT_EQ(run(dir / "junk.grr"), 2);
}

TEST_F(CallRecorder, ExistingFileIsRefusedAndLeftUntouched) {
    const fs::path cap = dir / "exists.grr";
    { std::ofstream(cap) << "keep me"; }
    EXPECT_EQ(gr_record_start(cap.string().c_str()), 0);
    EXPECT_FALSE(gr_record_active());
    std::ifstream f(cap);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(s, "keep me");
}

TEST_F(CallRecorder, ZeroSizedTransfersWriteOnlyTheirIntegers) {
    const fs::path cap = dir / "zero.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    // With a width of 0 there is nothing to read, so a null source is allowed.
    gr_vram_transfer_in(5, 6, 0, 3, nullptr);
    uint16_t dummy = 0;
    gr_vram_transfer_out(5, 6, 3, 0, &dummy);
    ASSERT_EQ(gr_record_stop(), 1);
    const std::vector<uint8_t> f = read(cap);
    const size_t r = 16 + sw_state_size();
    // A record is a kind byte followed by four 4-byte integers, 17 bytes in all. The height is
    // therefore at r + 13, the second record at r + 17 and the end marker at r + 34.
    EXPECT_EQ(f[r], 24);
    EXPECT_EQ(u32_at(f, r + 1), 5u);
    EXPECT_EQ(u32_at(f, r + 13), 3u);
    EXPECT_EQ(f[r + 17], 25);
    EXPECT_EQ(f[r + 34], 0);  // end marker right after the second record
    EXPECT_EQ(u32_at(f, r + 35), sw_state_size());
    EXPECT_EQ(gr_record_count(34), 0u);
    EXPECT_EQ(gr_record_count(-1), 0u);
}

TEST_F(CallRecorder, BackendSwitchEndsTheCaptureCleanly) {
    const fs::path cap = dir / "switch.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    EXPECT_EQ(gr_record_start((dir / "second.grr").string().c_str()), 0);  // one at a time
    gr_draw_line(0, 0, 5, 5, 1);
    // Keeps whatever the backend switch prints out of the test log.
    testing::internal::CaptureStdout();
    gl_renderer_register();
    gr_set_backend(GR_KIND_OPENGL);
    testing::internal::GetCapturedStdout();
    // Switching the backend must close the file properly: the end marker is counted, and the
    // capture replays with its one line record.
    EXPECT_FALSE(gr_record_active());
    EXPECT_EQ(gr_record_count(0), 1u);
    std::vector<uint16_t> v(1024 * 512);
    GrReplayResult res;
    EXPECT_TRUE(gr_replay_file(cap.string().c_str(), v.data(), &res)) << res.message;
    EXPECT_EQ(res.records, 1u);
}

TEST_F(CallRecorder, StartRefusesAnUnsavableState) {
    // This wide setup puts the renderer in a state that can't be saved, and a capture has to begin
    // with a saved state.
    sw_wide_configure(400, 40);
    const fs::path cap = dir / "wide.grr";
    EXPECT_EQ(gr_record_start(cap.string().c_str()), 0);
    EXPECT_FALSE(fs::exists(cap));  // its partial file is removed
    // The setup is undone here so that it does not reach later tests.
    sw_wide_configure(0, 0);
}

TEST_F(CallRecorder, OutsidePathsStayInsideTheOutputFolder) {
    char err[128];
    fs::create_directories(dir / "out" / "caps");
    const std::string root = (dir / "out").string();
    EXPECT_EQ(gr_record_start_confined(root.c_str(), (dir / "abs.grr").string().c_str(), err, sizeof err), 0);
    EXPECT_THAT(err, testing::HasSubstr("relative"));
    EXPECT_EQ(gr_record_start_confined(root.c_str(), "../escape.grr", err, sizeof err), 0);
    EXPECT_EQ(gr_record_start_confined(root.c_str(), "caps/../../escape.grr", err, sizeof err), 0);
    EXPECT_EQ(gr_record_start_confined(root.c_str(), "", err, sizeof err), 0);
    // The link lies inside the output folder but leads to its parent, so a name with no dots in it
    // would still land outside.
    fs::create_directory_symlink(dir, dir / "out" / "link");
    EXPECT_EQ(gr_record_start_confined(root.c_str(), "link/escape.grr", err, sizeof err), 0);
    // The refused relative names would all have ended at this one path, so a single look covers
    // them.
    EXPECT_FALSE(fs::exists(dir / "escape.grr"));
    ASSERT_EQ(gr_record_start_confined(root.c_str(), "caps/ok.grr", err, sizeof err), 1) << err;
    EXPECT_EQ(gr_record_stop(), 1);
    EXPECT_TRUE(fs::exists(dir / "out" / "caps" / "ok.grr"));
}

TEST_F(CallRecorder, APlantedLinkAsTheCaptureNameIsNotFollowed) {
    char err[128];
    fs::create_directories(dir / "out");
    // Because the target does not exist, a check that follows the link would report the name as
    // free, and a plain create would then make the file outside.
    fs::create_symlink(dir / "victim.grr", dir / "out" / "cap.grr");  // dangling, points outside
    EXPECT_EQ(gr_record_start_confined((dir / "out").string().c_str(), "cap.grr", err, sizeof err), 0);
    EXPECT_FALSE(gr_record_active());
    EXPECT_FALSE(fs::exists(dir / "victim.grr"));
}

TEST_F(CallRecorder, ACopyLargerThanVramIsRefusedNotWalked) {
    const fs::path cap = dir / "copy.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    gr_copy_rect(0, 0, 8, 8, 4, 4);
    ASSERT_EQ(gr_record_stop(), 1);
    std::vector<uint8_t> f = read(cap);
    const size_t r = 16 + sw_state_size();
    ASSERT_EQ(f[r], 10);
    // The height is the sixth integer, after the kind byte and five others. The bytes FF FF FF 7F
    // read as 0x7FFFFFFF, far more rows than the 512 of VRAM.
    for (int k = 0; k < 4; ++k) f[r + 1 + 5 * 4 + k] = k == 3 ? 0x7F : 0xFF;  // h = 0x7FFFFFFF
    std::vector<uint16_t> v(1024 * 512);
    GrReplayResult res;
    EXPECT_FALSE(gr_replay_buffer(f.data(), f.size(), v.data(), &res));
    EXPECT_TRUE(res.malformed);
    sw_renderer_rebind_vram(vram.data());
}

TEST_F(CallRecorder, AnOddOutputStrideIsTrustedNotRendered) {
    const fs::path cap = dir / "stride.grr";
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    uint32_t out[16 * 2];
    // Two rows of 4 pixels return 8, while the stride of 64 bytes is that of a 16-pixel row.
    EXPECT_EQ(gr_render_display(out, 64, 0, 0, 4, 2), 8);
    ASSERT_EQ(gr_record_stop(), 1);
    std::vector<uint8_t> f = read(cap);
    const size_t r = 16 + sw_state_size();
    ASSERT_EQ(f[r], 20);
    // The stride is the first integer, so changing its low byte turns 64 into 66, which is not a
    // multiple of the 4 bytes in a pixel. The replay must still succeed and count no mismatch.
    f[r + 1] = 66;  // a stride that is no whole number of pixels
    std::vector<uint16_t> v(1024 * 512);
    GrReplayResult res;
    EXPECT_TRUE(gr_replay_buffer(f.data(), f.size(), v.data(), &res)) << res.message;
    EXPECT_EQ(res.result_mismatches, 0u);
    sw_renderer_rebind_vram(vram.data());
}

}  // namespace
