// The picture fixture runs through the real frame pass into an offscreen SDL
// software renderer; the read-back must equal the GPU's display area.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gr_backend.h"
#include "psx_capture.h"
#include "psx_color_lut.h"
#include "psx_console.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint64_t s_sim_now = 1;
uint64_t sim_now() { return s_sim_now; }
uint64_t sim_freq() { return 1'000'000'000; }
uint64_t sim_wait(uint64_t d, uint64_t, uint64_t) {
    const uint64_t w = d > s_sim_now ? d - s_sim_now : 0;
    s_sim_now += w;
    return w;
}

struct Offscreen {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    Offscreen() {
        surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~Offscreen() {
        host_present_attach(nullptr, 0, 0);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    uint32_t at(int x, int y) const {
        return static_cast<const uint32_t*>(surface->pixels)[y * (surface->pitch / 4) + x] | 0xFF000000u;
    }
};

// Boots the fixture and runs it to its end through the frame pass.
bool run_fixture(std::string* err) {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::vector<uint8_t> exe = read_file(std::string(KV_BINARY_DIR) + "/fixtures/present_picture.exe");
    if (exe.empty()) {
        *err = "fixtures not built";
        return false;
    }
    char e[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    if (!psx_console_init(&config, e, sizeof e) ||
        !psx_console_load_exe(exe.data(), exe.size(), nullptr, e, sizeof e)) {
        *err = e;
        return false;
    }
    present_session_reset();
    frame_pass_install();
    psx_scheduler_run(psx_console_cpu());
    gpu_attach_vblank(nullptr);
    return true;
}

struct PresentFixture : ::testing::Test {
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        cadence_reset();
        const FramePacingClock c = {.now = sim_now, .frequency = sim_freq, .wait_until = sim_wait};
        frame_pacing_attach_clock(&c);
        FramePassConfig fp = *frame_pass_config();
        fp.headless = 0;
        frame_pass_configure(&fp);
        frame_pass_attach_session(nullptr);
        off = std::make_unique<Offscreen>();
        host_present_attach(off->renderer, 640, 1);
    }
    std::unique_ptr<Offscreen> off;  // the window the fixture presents into
    void TearDown() override {
        off.reset();
        frame_pacing_attach_clock(nullptr);
        gpu_set_screen_kind(0);
        psx_console_shutdown();
    }
};

uint32_t expand555(uint16_t c) {
    const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

TEST_F(PresentFixture, PresentedImageEqualsDisplayArea) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    std::string err;
    if (!run_fixture(&err)) GTEST_SKIP() << err;
    ASSERT_EQ(memory_get_ram_ptr()[0x1000], 'P');

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    ASSERT_FALSE(info.disabled);
    const FramePassStats st = frame_pass_stats();
    EXPECT_GE(st.presents, 8u);
    EXPECT_EQ(st.paced, st.passes);  // every presented frame went through the pacer

    // The staged picture is the display area converted pixel by pixel, and the
    // window shows it scaled 2x to the 640x480 logical area.
    int w = 0, h = 0;
    const uint32_t* px = present_stage_pixels(&w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    const uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t want = expand555(vram[y * 1024 + x]);
            ASSERT_EQ(px[y * 320 + x], want) << x << "," << y;
            ASSERT_EQ(off->at(2 * x, 2 * y), want) << x << "," << y;
            ASSERT_EQ(off->at(2 * x + 1, 2 * y + 1), want) << x << "," << y;
        }
    // Known places: quadrants and the copied row.
    EXPECT_EQ(off->at(200, 100), 0xFFFF0000u);  // red quadrant (fill 0xF8 -> 31 -> 255)
    EXPECT_EQ(off->at(400, 100), 0xFF00FF00u);
    EXPECT_EQ(off->at(200, 300), 0xFF0000FFu);
    EXPECT_EQ(off->at(2 * 1, 0), 0xFFFFFFFFu);  // row[1] = 0x7FFF
    int tw = 0, th = 0;
    ASSERT_TRUE(host_present_texture_size(&tw, &th));
    EXPECT_EQ(tw, 320);
    EXPECT_EQ(th, 240);
}

TEST_F(PresentFixture, ColourTableMapsKnownPixels) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    gpu_set_screen_kind(3);  // trinitron
    std::string err;
    if (!run_fixture(&err)) GTEST_SKIP() << err;
    const ColorLutSettings cs{3, -1.0, 0};
    uint8_t* lut = color_lut_create(&cs);
    ASSERT_NE(lut, nullptr);
    const uint16_t row[8] = {0x0000, 0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x0001, 0x4210, 0x1234};
    for (int i = 0; i < 8; ++i) {
        uint8_t r, g, b;
        color_lut_map555(lut, row[i], &r, &g, &b);
        const uint32_t want = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        EXPECT_EQ(off->at(2 * i, 0), want) << i;
        EXPECT_NE(want, expand555(row[i])) << i;  // the table changes every one of them
    }
    color_lut_destroy(lut);
}

// A display that stays off shows one black frame, not one per pass; the next
// real frame ends the period; the texture only grows.
TEST_F(PresentFixture, BlankDisplayPresentsOnceAndTextureOnlyGrows) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    std::string err;
    if (!run_fixture(&err)) GTEST_SKIP() << err;
    present_stage_reset();
    gpu_write_gp1(0x03000001u);  // display off
    for (int i = 0; i < 100; ++i) present_stage_run();
    EXPECT_EQ(present_stage_stats().blanks, 1u);
    EXPECT_EQ(present_stage_stats().presented, 0u);
    EXPECT_EQ(off->at(200, 100), 0xFF000000u);
    present_stage_force_next();  // a state load shows the next frame even if blank
    present_stage_run();
    EXPECT_EQ(present_stage_stats().blanks, 2u);
    gpu_write_gp1(0x03000000u);
    EXPECT_EQ(present_stage_run(), 1);
    EXPECT_EQ(off->at(200, 100), 0xFFFF0000u);

    gpu_write_gp1(0x08000027u);  // 640 wide, 480 lines interlaced
    EXPECT_EQ(present_stage_run(), 1);
    int tw = 0, th = 0, w = 0, h = 0;
    present_stage_pixels(&w, &h);
    host_present_texture_size(&tw, &th);
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);
    EXPECT_GT(w, 320);
    gpu_write_gp1(0x08000001u);
    EXPECT_EQ(present_stage_run(), 1);
    int tw2 = 0, th2 = 0;
    host_present_texture_size(&tw2, &th2);
    EXPECT_EQ(tw2, tw);
    EXPECT_EQ(th2, th);
    EXPECT_EQ(off->at(200, 100), 0xFFFF0000u);  // the smaller frame still fills the window
}

// 24-bit display output is staged through the scan-out stager: three bytes a
// pixel read straight from VRAM.
TEST_F(PresentFixture, Depth24FramesAreStagedFromTheScanOut) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    std::string err;
    if (!run_fixture(&err)) GTEST_SKIP() << err;
    present_stage_reset();
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    ASSERT_EQ(present_stage_run(), 1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.depth24);
    int w = 0, h = 0;
    const uint32_t* px = present_stage_pixels(&w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, info.frame_height);
    std::vector<uint32_t> want(size_t(w) * info.frame_height);
    gpu_depth24_stage_scanout(&info, want.data(), w, 8);
    for (int y = 0; y < info.frame_height; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(px[y * w + x], want[y * w + x]) << x << "," << y;
}

// At a higher internal scale the renderer's scaled picture is presented.
TEST_F(PresentFixture, HighResolutionStagesTheScaledPicture) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    std::string err;
    gr_set_scale(2);
    const bool ran = run_fixture(&err);
    if (!ran) {
        gr_set_scale(1);
        GTEST_SKIP() << err;
    }
    EXPECT_EQ(present_stage_run(), 1);
    int w = 0, h = 0;
    const uint32_t* px = present_stage_pixels(&w, &h);
    gr_set_scale(1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(px[200 * 640 + 300], 0xFFFF0000u);  // red quadrant
    EXPECT_EQ(px[300 * 640 + 100], 0xFF0000FFu);  // blue quadrant
    EXPECT_EQ(px[300 * 640 + 340], 0xFF848484u);  // grey quadrant
    EXPECT_EQ(off->at(300, 200), 0xFFFF0000u);  // shown 1:1 in the 640x480 window
}

TEST_F(PresentFixture, HeadlessNeverPresentsNorPaces) {
    ASSERT_NE(off->renderer, nullptr) << SDL_GetError();
    FramePassConfig fp = *frame_pass_config();
    fp.headless = 1;
    frame_pass_configure(&fp);
    const uint64_t before = s_sim_now;
    std::string err;
    const bool ran = run_fixture(&err);
    fp.headless = 0;
    frame_pass_configure(&fp);
    if (!ran) GTEST_SKIP() << err;
    const FramePassStats st = frame_pass_stats();
    EXPECT_GT(st.passes, 0u);
    EXPECT_EQ(st.presents, 0u);
    EXPECT_EQ(st.paced, 0u);
    EXPECT_EQ(s_sim_now, before);
}

int s_end_status = -1;
std::string s_end_reason;
void record_end(int status, const char* reason) {
    s_end_status = status;
    s_end_reason = reason ? reason : "";
}

// A headless capture through the real frame pass: frames are handed over
// from the display output without any present, and the run's end goes
// through the session's seam.
TEST_F(PresentFixture, HeadlessCaptureGetsTheDisplayedFrames) {
    char tmpl[] = "/tmp/kv_present_cap_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::vector<std::string> args = {"--capture-out", dir, "--capture-from",   "4",
                                     "--capture-to",  "6", "--capture-format", "ppm"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    psx_capture_reset();
    for (int i = 0; i < int(argv.size()); ++i) ASSERT_TRUE(psx_capture_parse_arg(int(argv.size()), argv.data(), &i));
    FramePassConfig fp = *frame_pass_config();
    fp.headless = 1;
    frame_pass_configure(&fp);
    static const FramePassSessionOps kSession = {.end_run = record_end};
    frame_pass_attach_session(&kSession);
    s_end_status = -1;
    std::string err;
    const std::vector<uint8_t> exe = read_file(std::string(KV_BINARY_DIR) + "/fixtures/present_picture.exe");
    bool ran = false;
    if (!exe.empty()) {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        char e[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        ran = psx_console_init(&config, e, sizeof e) &&
              psx_console_load_exe(exe.data(), exe.size(), nullptr, e, sizeof e);
        if (ran) {
            present_session_reset();
            EXPECT_EQ(psx_capture_start(0), 0);
            frame_pass_install();
            psx_scheduler_run(psx_console_cpu());
            gpu_attach_vblank(nullptr);
        }
    }
    psx_capture_finish();
    fp.headless = 0;
    frame_pass_configure(&fp);
    frame_pass_attach_session(nullptr);
    if (!ran) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "fixtures not built";
    }
    EXPECT_EQ(s_end_status, 0);
    EXPECT_EQ(s_end_reason, "capture-complete");
    EXPECT_EQ(frame_pass_stats().presents, 0u);
    const std::vector<uint8_t> last = read_file(dir + "/frame_000006.ppm");
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(last.size(), header.size() + 320 * 240 * 3);
    EXPECT_EQ(std::string(last.begin(), last.begin() + long(header.size())), header);
    const uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t want = expand555(vram[y * 1024 + x]);
            const uint8_t* p = &last[header.size() + (size_t(y) * 320 + x) * 3];
            ASSERT_EQ(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], want) << x << "," << y;
        }
    std::filesystem::remove_all(dir);
}

}  // namespace
