// The render-thread table on a real context (llvmpipe on EGL): one stream of
// drawing calls through the renderer front gives the same VRAM with the
// render thread as without it, with holds in the middle of a frame, and a
// 24-bit display keeps the work on the emulation thread until it ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_render_ring.h"
#include "gl/gl_present_thread.h"
#include "gl/gl_render_thread.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "psx_host_options.h"

namespace {

// Fills, copies, untextured and textured primitives, an upload and single
// writes, over three frames; `mid_frame_read` reads a pixel back in the
// middle of the second frame (a hold).
void stream(bool mid_frame_read, void (*boundary)()) {
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t((i * 2654435761u) >> 7) | (i % 7 == 0 ? 0x8000 : 0);
    gr_set_draw_area(0, 0, 639, 479);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 640, 480, 0x1234);
    gr_vram_transfer_in(640, 0, 64, 64, tex.data());
    boundary();
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 560, y = (i * 53) % 400;
        gr_set_semi_transparency(i & 1, i & 3);
        gr_set_mask_bits(i % 5 == 0, i % 9 == 0);
        gr_draw_flat_triangle(x, y, x + 60, y + 10, x + 20, y + 70, uint16_t(0x7C00 | i));
        gr_draw_gouraud_triangle(x + 5, y, 0x001F, x + 70, y + 30, 0x03E0, x, y + 60, 0x7C00);
        gr_set_color_modulation(128, 64 + i % 64, 200, i & 1);
        gr_draw_textured_rect(x, y + 20, 32, 16, i % 32, i % 48, 0, 0, uint16_t(10 | (2 << 7)));
        gr_draw_line(x, y, x + 40, y + 25, uint16_t(0x03FF ^ i));
        if (i == 100 && mid_frame_read) { EXPECT_EQ(gr_vram_read(700, 500) & 0, 0); }
        if (i % 50 == 0) gr_copy_rect(x, y, (x + 300) % 600, (y + 200) % 400, 48, 32);
    }
    gr_vram_write(3, 4, 0x4321);
    boundary();
    gr_draw_shaded_textured_triangle(10, 10, 0, 0, 0x808080, 200, 30, 63, 0, 0x404040, 50, 220, 0, 63, 0xFF80FF, 0, 0,
                                     uint16_t(10 | (2 << 7)), 0);
    gr_draw_flat_rect(400, 300, 90, 70, 0x2AAA);
    boundary();
}

std::vector<uint16_t> read_all() {
    std::vector<uint16_t> out(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

class GlRenderThread : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        gl_renderer_register();
        gr_set_backend(GR_KIND_OPENGL);
        gr_init(vram.data());
        gr_set_scale(2);
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
        gr_refresh_backend();
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        gl_renderer_shutdown();
        testing::internal::GetCapturedStdout();
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_set_scale(1);
    }
    int ready = 0;
    std::string log;
};

TEST_F(GlRenderThread, TheStreamLeavesTheDirectRunsVram) {
    ASSERT_EQ(ready, 1) << log;
    stream(false, [] {});
    const std::vector<uint16_t> direct = read_all();
    const struct {
        const char* name;
        int in_flight;
        bool mid_frame_read;
    } cases[] = {{"one_in_flight", 1, false}, {"three_in_flight", 3, false}, {"a_hold_mid_frame", 2, true}};
    for (const auto& c : cases) {
        std::fill(vram.begin(), vram.end(), 0);
        gr_init(vram.data());
        gl_renderer_restage_vram_after_savestate();
        ASSERT_EQ(gl_renderer_render_thread_start(c.in_flight), 1) << c.name;
        EXPECT_EQ(gr_backend_table(), &GL_RT_BACKEND) << c.name;
        stream(c.mid_frame_read, gl_renderer_render_thread_frame_boundary);
        RtStats s{};
        rt_get_stats(&s);
        EXPECT_GT(s.records, 500u) << c.name;
        EXPECT_EQ(s.max_frames, c.in_flight) << c.name;
        RtAcquireEvent ev[4];
        const int n = rt_acquire_events(ev, 4);
        if (c.mid_frame_read) {
            ASSERT_GE(n, 1) << c.name;
            EXPECT_STREQ(ev[n - 1].reason, "vram_read") << c.name;
        }
        EXPECT_EQ(read_all(), direct) << c.name;
        testing::internal::CaptureStdout();
        gl_renderer_render_thread_stop();
        const std::string off = testing::internal::GetCapturedStdout();
        EXPECT_NE(off.find("psxmorvek: render thread off ("), std::string::npos) << off;
        EXPECT_EQ(gr_backend_table(), &GL_BACKEND) << c.name;
        EXPECT_EQ(read_all(), direct) << c.name << ": after the stop";
    }
}

// Measuring, the render thread times each frame from its first record to the
// boundary: with timer queries the GPU time too (collected frames later, when
// the driver has it; a query still unanswered eight frames on makes room),
// without them the CPU time alone; a frame in which a hold took the context
// measures nothing and is counted as dropped.
TEST_F(GlRenderThread, EachFrameIsMeasuredOnTheRenderThread) {
    ASSERT_EQ(ready, 1) << log;
    const struct {
        const char* name;
        const char* timer;
        bool hold;
    } cases[] = {{"gpu_timer", "1", false}, {"cpu_only", "0", false}, {"a_hold_drops_its_frame", "1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_host_option_set("PSX_DYNRES_GPU_TIMER", c.timer);
        uint64_t before[6], now[6];
        gl_renderer_render_thread_costs(before);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
        stream(c.hold, gl_renderer_render_thread_frame_boundary);
        // More frames until three are counted: GPU results come when they come.
        for (int i = 0; i < 5000; ++i) {
            gr_draw_flat_rect(0, 0, 8, 8, 0x1111);
            gl_renderer_render_thread_frame_boundary();
            rt_drain();
            gl_renderer_render_thread_costs(now);
            if (now[0] - before[0] >= 3 && (c.timer[0] == '0' || now[4] - before[4] >= 3)) break;
        }
        const uint64_t frames = now[0] - before[0], cost = now[1] - before[1], cpu = now[2] - before[2];
        const uint64_t gpu = now[3] - before[3], gpu_frames = now[4] - before[4], dropped = now[5] - before[5];
        EXPECT_GE(frames, 3u);
        EXPECT_GT(cpu, 0u);
        if (c.timer[0] == '1') {
            EXPECT_GE(gpu_frames, 3u);
            EXPECT_GT(gpu, 0u);
            EXPECT_GE(cost, gpu);
            EXPECT_GE(cost, cpu);
        } else {
            EXPECT_EQ(gpu_frames, 0u);
            EXPECT_EQ(gpu, 0u);
            EXPECT_EQ(cost, cpu);
        }
        if (c.hold) {
            EXPECT_GE(dropped, 1u) << "the frame with the hold";
        } else if (c.timer[0] == '0') {
            EXPECT_EQ(dropped, 0u);
        }
        EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
        testing::internal::CaptureStdout();
        gl_renderer_render_thread_stop();
        testing::internal::GetCapturedStdout();
    }
    psx_host_option_set("PSX_DYNRES_GPU_TIMER", nullptr);
}

TEST_F(GlRenderThread, ADepth24DisplayKeepsTheWorkHereUntilItEnds) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_fill_rect(0, 0, 64, 64, 0x1111);
    gpu_write_gp1(0x08000010);  // 24-bit display
    EXPECT_EQ(rt_held(), 1) << "the mode change takes the context";
    gr_fill_rect(0, 0, 64, 64, 0x2222);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1) << "a 24-bit display is not eligible";
    gl_renderer_render_thread_frame_boundary();
    gpu_write_gp1(0x08000000);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0) << "back to 15-bit: the render thread takes over again";
    RtAcquireEvent ev[4];
    ASSERT_EQ(rt_acquire_events(ev, 4), 1) << "one hand-over for the whole movie";
    EXPECT_STREQ(ev[0].reason, "display_mode_changed");
    EXPECT_EQ(gr_vram_read(5, 5), 0x2222);
    gl_renderer_render_thread_stop();
    gpu_write_gp1(0x08000000);
}

// A present record carries its overlay images behind a 128-byte head.
TEST(GlPresentRecord, SizeIsTheHeadAndTheImages) {
    const struct {
        const char* name;
        int w[3], h[3];
        size_t bytes;
    } cases[] = {{"no_images", {0, 0, 0}, {0, 0, 0}, 128},
                 {"osd_200x40", {200, 0, 0}, {40, 0, 0}, 128 + 32000},
                 {"osd_and_volume", {200, 12, 0}, {40, 100, 0}, 128 + 32000 + 4800},
                 {"rewind_view", {0, 0, 640}, {0, 0, 96}, 128 + 640 * 96 * 4},
                 {"empty_sides_count_nothing", {200, 5, 0}, {0, 0, 30}, 128}};
    for (const auto& c : cases) EXPECT_EQ(gl_rth_present_record_bytes(c.w, c.h, 3), c.bytes) << c.name;
}

// The overlay the presents compose: a 200 x 40 message whose pixels the
// caller changes right after each present.
struct TestOverlay {
    std::vector<uint32_t> osd = std::vector<uint32_t>(200 * 40);
    int presented = 0;
} s_overlay;
const uint8_t* t_osd(int* w, int* h) {
    *w = 200, *h = 40;
    return reinterpret_cast<const uint8_t*>(s_overlay.osd.data());
}
const uint8_t* t_none(int*, int*) { return nullptr; }
int t_no_menu(int, int) { return 0; }
int t_menu_hidden() { return 0; }
float t_no_dim() { return 0.0f; }
const uint8_t* t_no_rewind(int*, double*) { return nullptr; }
int t_needs() { return 1; }
void t_presented() { ++s_overlay.presented; }
const GlOverlayOps kTestOverlay = {.osd_image = t_osd,
                                   .volume_image = t_none,
                                   .menu_image = t_none,
                                   .menu_draw = t_no_menu,
                                   .rewind_image = t_no_rewind,
                                   .needs_present = t_needs,
                                   .presented = t_presented,
                                   .menu_shows = t_menu_hidden,
                                   .backdrop_dim = t_no_dim};

// The window's pixels (the context must be current here).
std::vector<uint32_t> read_window() {
    int W = 0, H = 0;
    g_gl.host->drawable_size(g_gl.win, &W, &H);
    std::vector<uint32_t> px(size_t(W > 0 ? W : 1) * size_t(H > 0 ? H : 1));
    g_glp.p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Three frames, each drawn, presented with its own message, the message's
// buffer scribbled over at once.
void draw_and_present(void (*boundary)()) {
    for (int f = 0; f < 3; ++f) {
        gr_fill_rect(0, 0, 320, 240, uint16_t(0x1000 + f * 0x0421));
        gr_draw_flat_triangle(10 + f * 20, 10, 200, 40, 60, 200, uint16_t(0x7C00 >> f));
        for (size_t i = 0; i < s_overlay.osd.size(); ++i) s_overlay.osd[i] = 0xFF000000u | uint32_t(i * 977 + f * 131);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        std::fill(s_overlay.osd.begin(), s_overlay.osd.end(), 0xFFFFFFFFu);
        boundary();
    }
}

// The same, and the window after the last.
std::vector<uint32_t> present_frames(void (*boundary)()) {
    draw_and_present(boundary);
    gl_renderer_render_thread_sync("test_window");
    return read_window();
}

TEST_F(GlRenderThread, PresentsAreRecordsWithTheirOverlayCopies) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_TRUE(gl_renderer_attach_overlay(&kTestOverlay));
    const std::vector<uint32_t> direct = present_frames([] {});
    const struct {
        const char* name;
        int in_flight;
    } cases[] = {{"one_in_flight", 1}, {"three_in_flight", 3}};
    for (const auto& c : cases) {
        gl_renderer_invalidate_present();
        s_overlay.presented = 0;
        ASSERT_EQ(gl_renderer_render_thread_start(c.in_flight), 1) << c.name;
        const std::vector<uint32_t> shown = present_frames(gl_renderer_render_thread_frame_boundary);
        EXPECT_TRUE(shown == direct) << c.name << ": the window differs from the direct run's";
        EXPECT_EQ(g_glrt.presents.load(), 3u) << c.name;
        EXPECT_EQ(s_overlay.presented, 3) << c.name << ": the overlay hears of each present when it is recorded";
        RtAcquireEvent ev[8];
        const int n = rt_acquire_events(ev, 8);
        ASSERT_EQ(n, 1) << c.name << ": only the window read takes the context";
        EXPECT_STREQ(ev[0].reason, "test_window") << c.name;
        testing::internal::CaptureStdout();
        gl_renderer_render_thread_stop();
        testing::internal::GetCapturedStdout();
    }
    gl_renderer_attach_overlay(nullptr);
}

// A window whose size query waits at a gate: the render thread stalls in
// the first present it replays.
struct SizeGate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, entered = false;
} s_size_gate;
void gated_size(void* win, int* w, int* h) {
    {
        std::unique_lock<std::mutex> l(s_size_gate.mu);
        s_size_gate.entered = true;
        s_size_gate.cv.notify_all();
        s_size_gate.cv.wait(l, [] { return s_size_gate.open; });
    }
    gl_host_fake()->drawable_size(win, w, h);
}

// Eight frames queued behind a stalled present: once the render thread goes
// on, every other present is dropped while it is two or more frames behind
// (never two in a row), and the last one is shown.
TEST_F(GlRenderThread, PresentsBehindAreDroppedEveryOther) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_TRUE(gl_renderer_attach_overlay(&kTestOverlay));
    const auto frame = [](int f) {
        gr_fill_rect(0, 0, 320, 240, uint16_t(0x0400 * f + 0x11));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    };
    for (int f = 1; f <= 8; ++f) frame(f);
    const std::vector<uint32_t> direct = (gl_renderer_render_thread_sync("none"), read_window());
    s_size_gate.open = s_size_gate.entered = false;
    GlHost gated = *g_gl.host;
    gated.drawable_size = gated_size;
    const GlHost* plain = g_gl.host;
    g_gl.host = &gated;
    gl_renderer_invalidate_present();
    ASSERT_EQ(gl_renderer_render_thread_start(8), 1);
    frame(1);
    gl_renderer_render_thread_frame_boundary();
    {
        std::unique_lock<std::mutex> l(s_size_gate.mu);
        s_size_gate.cv.wait(l, [] { return s_size_gate.entered; });
    }
    for (int f = 2; f <= 8; ++f) {
        frame(f);
        gl_renderer_render_thread_frame_boundary();
    }
    {
        std::lock_guard<std::mutex> l(s_size_gate.mu);
        s_size_gate.open = true;
        s_size_gate.cv.notify_all();
    }
    gl_renderer_render_thread_sync("test_window");
    EXPECT_EQ(g_glrt.presents.load(), 8u);
    EXPECT_EQ(g_glrt.presents_stale.load(), 3u) << "frames 2, 4 and 6";
    EXPECT_TRUE(read_window() == direct) << "the last present is shown";
    testing::internal::CaptureStdout();
    gl_renderer_render_thread_stop();
    testing::internal::GetCapturedStdout();
    g_gl.host = plain;
    gl_renderer_attach_overlay(nullptr);
}

// The present thread on EGL (the render context beside it without a
// surface): the window after the stop is the direct run's, at every slot count.
TEST_F(GlRenderThread, ThePresentThreadLeavesTheDirectRunsWindow) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_TRUE(gl_renderer_attach_overlay(&kTestOverlay));
    draw_and_present([] {});
    const std::vector<uint32_t> direct = read_window();
    for (int slots = 2; slots <= 4; ++slots) {
        gl_renderer_invalidate_present();
        gl_renderer_set_present_thread(1, slots);
        testing::internal::CaptureStdout();
        // One frame in flight: no present is dropped, every one reaches a slot.
        ASSERT_EQ(gl_renderer_render_thread_start(1), 1) << slots;
        const std::string on = testing::internal::GetCapturedStdout();
        ASSERT_EQ(gl_renderer_present_thread_active(), 1) << slots << " " << on;
        EXPECT_NE(on.find("psxmorvek: present thread on (" + std::to_string(slots) + " slots)"), std::string::npos)
            << on;
        draw_and_present(gl_renderer_render_thread_frame_boundary);
        testing::internal::CaptureStdout();
        gl_renderer_render_thread_stop();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gl_renderer_present_thread_active(), 0) << slots;
        PtStats s{};
        pt_get_stats(&s);
        EXPECT_EQ(s.slots, slots);
        EXPECT_EQ(s.submits, 3u) << slots;
        EXPECT_EQ(s.presents, 3u) << slots << ": the stop presents what was queued";
        EXPECT_TRUE(read_window() == direct) << slots << " slots: the window differs from the direct run's";
    }
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_attach_overlay(nullptr);
}

}  // namespace
