// Renderer front: backend choice, HD-texture observation and invalidation.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl_renderer.h"
#include "psx_hd_textures.h"
#include "sw_fixture.h"

namespace {

// Checks which backend table a requested kind installs, and which texture-session calls or notes a
// draw, copy or upload causes. The fixture attaches kSession and starts the front on the software
// frame; the session's callbacks write text lines and the last texture window into the test's
// Probe, reached through g_probe. Tests typically clear the log, make front calls and compare the
// lines in order. The installed table and the session outlast a test, so TearDown detaches the
// session and puts SW_BACKEND back.
struct Probe {
    bool active = true, dump = true;
    std::vector<std::string> log;
    GpuHdTexWindow last_window{};
};
// The session callbacks capture nothing, so this pointer is how they find the running test's
// Probe. They dereference it without a check, so it has to be set while the session is attached.
Probe* g_probe = nullptr;

std::string fmt(const char* f, int a, int b, int c, int d) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

// Callbacks whose calls the tests compare leave a log line. begin_copy logs both corners but not
// the size, so a copy's size can't be checked through this log.
const GpuHdTexSessionOps kSession = {
    .active = [] { return g_probe->active ? 1 : 0; },
    .dump_enabled = [] { return g_probe->dump ? 1 : 0; },
    .set_vram = [](uint16_t*) {},
    .begin_copy = [](int sx, int sy, int dx, int dy, int,
                     int) { g_probe->log.push_back(fmt("begin_copy %d %d %d %d", sx, sy, dx, dy)); },
    .end_copy = [] { g_probe->log.push_back("end_copy"); },
    .begin_upload = [](int x, int y, int w,
                       int h) { g_probe->log.push_back(fmt("begin_upload %d %d %d %d", x, y, w, h)); },
    .track_upload = [](int x, int y, int w, int h,
                       const uint16_t*) { g_probe->log.push_back(fmt("track_upload %d %d %d %d", x, y, w, h)); },
    .invalidate = [](int x, int y, int w, int h) { g_probe->log.push_back(fmt("invalidate %d %d %d %d", x, y, w, h)); },
    .observe_draw =
        [](int, int, int, GpuHdTexWindow win, uint32_t, int) {
            g_probe->last_window = win;
            g_probe->log.push_back(fmt("observe %d %d %d %d", win.u_min, win.v_min, win.u_max, win.v_max));
        },
    .replacements_enabled = [] { return 0; },
    .acquire_draw = [](int, int, int, GpuHdTexWindow, uint32_t, int, GpuHdTextureImage*) { return 0; },
    .release_image = [](GpuHdTextureImage*) {},
    .acquire_gl_draw = [](int, int, int, GpuHdTexWindow, uint32_t, int, GpuHdTextureImage*) { return 0; },
    .note_applied = [] {},
};

class RendererFront : public SwTest {
  protected:
    Probe probe;
    void SetUp() override {
        SwTest::SetUp();
        g_probe = &probe;
        ASSERT_TRUE(gpu_hd_textures_attach(&kSession));
        gr_init(vram.data());
    }
    void TearDown() override {
        // The session is detached before the pointer its callbacks use becomes null. Putting
        // SW_BACKEND back matters because some tests install a table from their own stack, which
        // is gone by now.
        gpu_hd_textures_attach(nullptr);
        g_probe = nullptr;
        gr_backend_table_replace(&SW_BACKEND);
        SwTest::TearDown();
    }
};

TEST_F(RendererFront, BackendKindsInstallTheirTables) {
    testing::internal::CaptureStdout();
    gr_set_backend(GR_KIND_VULKAN);
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    EXPECT_EQ(gr_backend(), GR_KIND_SOFTWARE);
    // Registration comes before the request, because a kind with no renderer falls back to
    // software.
    gl_renderer_register();
    gr_set_backend(GR_KIND_OPENGL);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out,
                testing::HasSubstr(
                    "psxmorvek: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("opengl requested but unavailable")));
    EXPECT_EQ(gr_backend_table(), &GL_BACKEND);
    EXPECT_EQ(gr_backend(), GR_KIND_OPENGL);
    EXPECT_FALSE(gr_backend_is_software());
    gr_set_backend(GR_KIND_SOFTWARE);
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    EXPECT_TRUE(gr_backend_is_software());
}

// A renderer beside the software one reaches the front only through what it
// registered: its table while it is selected, the table it holds again on a
// refresh, and none of it once it leaves or with an incomplete registration.
TEST_F(RendererFront, RegisteredRendererIsReachedThroughItsRegistration) {
    static GrBackend table_a, table_b;
    table_a = table_b = SW_BACKEND;
    table_a.name = table_b.name = "stand-in";
    static const GrBackend* s_current;
    static std::vector<std::string>* s_log;
    s_current = &table_a;
    s_log = &probe.log;
    static const GrRenderer kStandIn = {
        .table = [] { return s_current; },
        .holds = [](const GrBackend* t) { return t == &table_a || t == &table_b ? 1 : 0; },
        .sync_cpu = [] { s_log->push_back("sync"); },
        .render_thread_sync = [](const char* name) { s_log->push_back(std::string("rt ") + name); },
        .restage_vram = [] { s_log->push_back("restage"); },
        .hd_texture_mode = [] { return 0; },
        .hd_stage = [](const GpuHdTextureImage*, uint16_t, uint16_t, uint16_t) {},
        .hd_unstage = [] {},
        .projective_supported = [] { return 7; },
        .draw_projected_triangle = [](const ProjectedVertex*, uint16_t, uint16_t, uint16_t, int, int, int) {},
        .note_wide_triangle_recovery = [](int n) { s_log->push_back(n ? "wide 1" : "wide 0"); },
        .select_texture_bank = [](uint32_t bank) { return bank == 7 ? 1 : 0; },
    };
    ASSERT_TRUE(gr_register_renderer(GR_KIND_OPENGL, &kStandIn));
    probe.log.clear();
    gr_set_backend(GR_KIND_OPENGL);
    EXPECT_EQ(gr_backend_table(), &table_a);
    gr_sync_cpu();
    gr_render_thread_sync("save");
    gr_restage_vram();
    gr_note_wide_triangle_recovery(1);
    EXPECT_EQ(gr_projective_supported(), 7);
    EXPECT_EQ(gr_select_texture_bank(7), 1);
    EXPECT_EQ(probe.log, (std::vector<std::string>{"sync", "rt save", "restage", "wide 1"}));
    // The renderer now answers with its second table. The refresh may swap it in because holds
    // accepts the installed table_a, unlike spy below.
    s_current = &table_b;
    gr_refresh_backend();
    EXPECT_EQ(gr_backend_table(), &table_b);
    GrBackend spy = SW_BACKEND;
    gr_backend_table_replace(&spy);  // a table the renderer does not hold stays
    s_current = &table_a;
    gr_refresh_backend();
    EXPECT_EQ(gr_backend_table(), &spy);

    // One missing callback is enough for a refusal, and the software kind takes no registration
    // even with a complete table.
    GrRenderer partial = kStandIn;
    partial.restage_vram = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gr_register_renderer(GR_KIND_OPENGL, &partial));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("table refused"));
    EXPECT_FALSE(gr_register_renderer(GR_KIND_SOFTWARE, &kStandIn));
    gr_set_backend(GR_KIND_OPENGL);
    EXPECT_EQ(gr_backend_table(), &table_a);  // the refused one left the registration as it was

    gr_set_backend(GR_KIND_SOFTWARE);
    probe.log.clear();
    gr_sync_cpu();
    EXPECT_EQ(gr_projective_supported(), 0);
    EXPECT_EQ(gr_select_texture_bank(7), 0) << "the software rasteriser has no banks";
    EXPECT_TRUE(probe.log.empty());
    // A null registration withdraws the renderer, so asking for its kind now prints the fallback
    // message and software stays installed.
    ASSERT_TRUE(gr_register_renderer(GR_KIND_OPENGL, nullptr));
    testing::internal::CaptureStdout();
    gr_set_backend(GR_KIND_OPENGL);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("renderer = opengl requested but unavailable"));
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    // Registration outlives the test, so the OpenGL one is put back for tests that run later in
    // the same process.
    gl_renderer_register();
}

TEST_F(RendererFront, ObservedTextureWindows) {
    struct Case {
        const char* name;
        int u[3], v[3];
        int x[3], y[3];
        GpuHdTexWindow want;
    };
    // Window maxima are inclusive. A coordinate that follows one screen axis loses its far end, so
    // 0 to 16 gives 15; in the first row v changes along both axes and keeps 9. In the second, u
    // from 250 to 260 crosses 256 and opens to 0 to 255, while v goes from 0 to 1 along y alone
    // and ends at 0. The last two differ in winding and must agree.
    const Case cases[] = {
        {"all u equal", {10, 10, 10}, {0, 5, 9}, {0, 4, 0}, {0, 0, 4}, {10, 0, 10, 9}},
        {"span crosses a 256 block", {250, 260, 255}, {0, 0, 1}, {0, 9, 0}, {0, 0, 9}, {0, 0, 255, 0}},
        {"u = x, v = y counter-clockwise", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, {0, 0, 15, 15}},
        {"u = x, v = y clockwise", {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 15, 15}},
    };
    for (const Case& c : cases) {
        gr_draw_textured_triangle(c.x[0], c.y[0], c.u[0], c.v[0], c.x[1], c.y[1], c.u[1], c.v[1], c.x[2], c.y[2],
                                  c.u[2], c.v[2], 0, 0, 0);
        const GpuHdTexWindow w = probe.last_window;
        EXPECT_EQ(w.u_min, c.want.u_min) << c.name;
        EXPECT_EQ(w.v_min, c.want.v_min) << c.name;
        EXPECT_EQ(w.u_max, c.want.u_max) << c.name;
        EXPECT_EQ(w.v_max, c.want.v_max) << c.name;
    }
    gr_draw_textured_rect(0, 0, 16, 4, 16, 0, 0, 0, 0);
    EXPECT_EQ(probe.last_window.u_min, 16);
    EXPECT_EQ(probe.last_window.u_max, 31);
    // Mirrored: u runs from 31 down to an exclusive 15, so the window matches the forward sprite
    // above.
    gr_draw_textured_rect_scaled(0, 0, 16, 4, 31, 0, 15, 4, 0, 0, 0);
    EXPECT_EQ(probe.last_window.u_min, 16);
    EXPECT_EQ(probe.last_window.u_max, 31);
}

// The weights serve one draw. The first triangle keeps its full range up to 16; the identical
// second one has no weights left and is trimmed to 15.
TEST_F(RendererFront, PerspectiveWeightsGiveThePlainWindowForOneTriangle) {
    gr_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
    EXPECT_EQ(probe.last_window.u_max, 16);
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
    EXPECT_EQ(probe.last_window.u_max, 15);
}

TEST_F(RendererFront, InvalidationBoxesAreClippedToTheDrawArea) {
    gr_set_draw_area(10, 10, 100, 100);
    probe.log.clear();
    gr_draw_flat_rect(5, 5, 0, 10, 1);  // width 0: nothing
    gr_draw_flat_triangle(200, 200, 210, 200, 200, 210, 1);  // outside
    EXPECT_TRUE(probe.log.empty());
    // The box 0..50 by 0..200 is cut to 10..50 by 10..100, both ends inclusive, which makes 41 by
    // 91. The line's 4..12 by 20..30 becomes 3 by 11 the same way.
    gr_draw_flat_triangle(0, 0, 50, 20, 20, 200, 1);
    gr_draw_line(12, 30, 4, 20, 1);
    gr_fill_rect(1000, 0, 40, 2, 1);  // fills are not clipped
    EXPECT_THAT(probe.log,
                testing::ElementsAre("invalidate 10 10 41 91", "invalidate 10 20 3 11", "invalidate 1000 0 40 2"));
}

TEST_F(RendererFront, CopiesAndUploadsReachTheSession) {
    probe.log.clear();
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_vram_upload_begin(7, 8, 2, 1);
    const uint16_t px2[2] = {1, 2};
    gr_vram_upload_commit(7, 8, 2, 1, px2);
    EXPECT_THAT(probe.log,
                testing::ElementsAre("begin_copy 1 2 3 4", "end_copy", "begin_upload 7 8 2 1", "track_upload 7 8 2 1"));
    // The second uploaded pixel belongs at column 8, so this shows the data reached the frame as
    // well as the session.
    EXPECT_EQ(px(8, 8), 2);
    // The session stays attached but reports itself inactive, which alone must silence both the
    // copy and the draw.
    probe.active = false;
    probe.log.clear();
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_draw_flat_rect(0, 0, 4, 4, 1);
    EXPECT_TRUE(probe.log.empty());
}

// note_slot is a plain function with no user pointer, so it finds the test's list through this
// global.
std::vector<std::string>* g_notes = nullptr;
void note_slot(int kind, int x, int y, int w, int h, int a, int b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "note %d %d %d %d %d %d %d", kind, x, y, w, h, a, b);
    g_notes->push_back(buf);
}

TEST_F(RendererFront, TablesWithANoteSlotGetNotesInsteadOfSessionCalls) {
    GrBackend table = SW_BACKEND;
    table.hd_texture_note = note_slot;
    std::vector<std::string> notes;
    g_notes = &notes;
    gr_backend_table_replace(&table);
    probe.log.clear();
    // The copy becomes two notes: kind 3 with destination, size and then source, and kind 4 with
    // zeros. The single-pixel write is kind 0 with a 1 by 1 box.
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_vram_write(9, 9, 1);
    EXPECT_THAT(notes, testing::ElementsAre("note 3 3 4 5 6 1 2", "note 4 0 0 0 0 0 0", "note 0 9 9 1 1 0 0"));
    EXPECT_TRUE(probe.log.empty());
    g_notes = nullptr;
}

TEST_F(RendererFront, OptionalSlotsLeftEmptyDoNothing) {
    GrBackend table = SW_BACKEND;
    table.render_wide_display = nullptr;
    table.wide_set_target = nullptr;
    table.wide_dump_full = nullptr;
    gr_backend_table_replace(&table);
    EXPECT_FALSE(gr_wide_supported());
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    uint32_t out[4];
    EXPECT_EQ(gr_wide_dump_full(out, 4, nullptr, nullptr, 0), 0);
    // These three calls have no result to compare; the test passes if the front returns from them
    // normally.
    gr_set_dither(1);  // the software table leaves it empty
    gr_display_mode_changed();
    gr_vram_upload_set_open(1);
    gr_backend_table_replace(&SW_BACKEND);
    EXPECT_TRUE(gr_wide_supported());
}

}  // namespace
