// The GL context and resources on a real 3.3 context (Mesa's llvmpipe on EGL
// surfaceless, through the fake-swap host), the scale choice as a pure
// function, and the state tables of the direct backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_scale.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_host_options.h"
#include "sw_renderer.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// ---- Scale choice -----------------------------------------------------------------
struct ScaleCase {
    const char* name;
    // A max_dim or budget of 0 means no such limit: with both 0, a request of 32 passes unchanged.
    int requested, max_dim;
    uint64_t budget;
    int hires_window;
    // The expected plan: the scale of the whole VRAM surface, the scale of the displayed area, the
    // code for what held the scale back, and 1 when VRAM stays at 1x while only the displayed area
    // is scaled up. Among the rows that forbid the window, reason 4 goes with the ceiling message,
    // 2 with the memory budget and 1 with the texture limit.
    int hr_scale, out_scale, reason, hiw;
    const char* message_has;  // "" no message
};

// Runs the plan as plain arithmetic, with no GL context. The full surface is 1024 x 512 words
// times the scale, so a texture limit of 8192 holds a request of 12 to 8192 / 1024 = 8, and 4096
// holds it to 4. With the window allowed, the same 8192 limit gives VRAM at 1x and the displayed
// area at the full 12x. Forcing the window picks it even where 4x would fit, but a request of 1
// never opens it.
TEST(GlScalePlan, ClampAndWindowDecision) {
    const ScaleCase cases[] = {
        {"no_limits_at_32", 32, 0, 0, GL_HIWIN_ALLOW, 32, 32, 0, 0, ""},
        {"above_the_ceiling", 40, 0, 0, GL_HIWIN_FORBID, 32, 32, 4, 0, "clamped to 32x (ceiling ;"},
        {"default_budget_window_32", 32, 0, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_ALLOW, 1, 32, 0, 1,
         "stops at 22x here (GPU max texture 0, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 32x"},
        {"default_budget_forbidden", 32, 0, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_FORBID, 22, 22, 2, 0,
         "clamped to 22x (memory budget ;"},
        {"budget_256_at_16", 16, 16384, 256 * kMiB, GL_HIWIN_ALLOW, 1, 14, 1, 1, "displayed area at 14x"},
        {"budget_256_forbidden", 16, 16384, 256 * kMiB, GL_HIWIN_FORBID, 8, 8, 2, 0, "clamped to 8x (memory budget"},
        {"texture_limit_8192", 12, 8192, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_FORBID, 8, 8, 1, 0,
         "clamped to 8x (texture limit ;"},
        {"texture_limit_window", 12, 8192, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_ALLOW, 1, 12, 0, 1, "at 12x"},
        {"max_dim_4096", 12, 4096, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_FORBID, 4, 4, 1, 0, "clamped to 4x"},
        {"forced_window_that_fits", 4, 16384, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_FORCE, 1, 4, 0, 1, "at 4x"},
        {"fits_allowed", 4, 16384, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_ALLOW, 4, 4, 0, 0, ""},
        {"native", 1, 16384, GL_DEFAULT_VRAM_BUDGET, GL_HIWIN_FORCE, 1, 1, 0, 0, ""},
    };
    for (const ScaleCase& c : cases) {
        const GlScalePlan p = gl_scale_plan(c.requested, c.max_dim, c.budget, c.hires_window);
        EXPECT_EQ(p.hr_scale, c.hr_scale) << c.name;
        EXPECT_EQ(p.out_scale, c.out_scale) << c.name;
        EXPECT_EQ(p.reason, c.reason) << c.name;
        EXPECT_EQ(p.hiw, c.hiw) << c.name;
        // Rows that expect no message need the exact comparison below, because a search for an
        // empty substring succeeds in whatever text the plan wrote.
        if (*c.message_has) EXPECT_THAT(p.message, testing::HasSubstr(c.message_has)) << c.name;
        else EXPECT_STREQ(p.message, "") << c.name;
    }
}

// The reported limit can lie above what a full surface allows. For a texture limit of 8192 it is
// 16, which is 8192 / 512 by height, while the plan above with the window forbidden stops at 8,
// which is 8192 / 1024 by width. However small the limit or budget, the answer does not drop below
// 1: 600 / 512 gives 1, and so does a budget of 1 MiB.
TEST(GlScalePlan, TheReportedLimit) {
    const struct {
        const char* name;
        int max_dim;
        uint64_t budget;
        int limit;
    } cases[] = {
        {"no limit, no budget", 0, 0, 32},
        {"the default budget alone", 0, GL_DEFAULT_VRAM_BUDGET, 22},
        {"the limit's own height count beyond the full surface", 16384, 0, 32},
        {"a limit below the full surface's height count", 8192, 0, 16},
        {"a budget below the limit", 16384, 64 * kMiB, 32},
        {"a tiny limit", 600, 0, 1},
        {"a tiny budget", 0, 1 * kMiB, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(gl_scale_limit(c.max_dim, c.budget), c.limit) << c.name;
}

// The parsers must take any text a user can put in the environment, a missing variable (null)
// included, and fall back to a usable value without reporting an error.
TEST(GlScalePlan, EnvironmentValues) {
    const struct {
        const char* text;
        uint64_t budget;
    } budgets[] = {{nullptr, GL_DEFAULT_VRAM_BUDGET},
                   {"", GL_DEFAULT_VRAM_BUDGET},
                   {"0", 0},
                   {"256", 256 * kMiB},
                   {"512MB", GL_DEFAULT_VRAM_BUDGET},
                   {"-5", GL_DEFAULT_VRAM_BUDGET},
                   {"99999999", GL_DEFAULT_VRAM_BUDGET}};
    // A budget counts in MiB and has to be a plain number in range: "256" becomes 256 << 20 bytes,
    // while "512MB", "-5" and "99999999" give the default. "0" is not a bad value but the way to
    // switch the budget off, so it must stay distinct from unset.
    for (const auto& b : budgets) EXPECT_EQ(gl_parse_vram_budget(b.text), b.budget) << (b.text ? b.text : "unset");
    const struct {
        const char* text;
        int limit, result;
    } dims[] = {{"4096", 16384, 4096}, {"99999", 16384, 16384}, {"4096", 0, 4096},
                {"0", 16384, 16384},   {"x", 16384, 16384},     {nullptr, 8192, 8192}};
    // The override can lower the driver's limit but not raise it: "4096" against 16384 gives 4096,
    // "99999" leaves 16384. With a limit of 0, meaning none known, the override is taken as it is,
    // and "0" or text that is no number changes nothing.
    for (const auto& d : dims) EXPECT_EQ(gl_apply_max_dim(d.text, d.limit), d.result) << (d.text ? d.text : "unset");
    const struct {
        const char* text;
        int mode;
    } windows[] = {{nullptr, GL_HIWIN_ALLOW}, {"", GL_HIWIN_ALLOW},  {"0", GL_HIWIN_FORBID},
                   {"00", GL_HIWIN_FORBID},   {"1", GL_HIWIN_FORCE}, {"yes", GL_HIWIN_ALLOW}};
    // The text is read as a number, so "00" forbids the window just as "0" does. Text that is no
    // number, such as "yes", counts as unset and allows it.
    for (const auto& w : windows) EXPECT_EQ(gl_parse_hires_window(w.text), w.mode) << (w.text ? w.text : "unset");
    EXPECT_EQ(gl_vendor_is_nvidia("NVIDIA Corporation"), 1);
    EXPECT_EQ(gl_vendor_is_nvidia("Mesa"), 0);
    EXPECT_EQ(gl_vendor_is_nvidia(nullptr), 0);
}

// ---- A real context through a host whose entry points a case can bend --------------
struct Bend {
    // A name listed here makes the lookup return null, as a driver without that entry point would.
    // It has to be filled before init, which is when the lookups happen.
    std::set<std::string> missing;  // names the host does not give
    int fail_above_width = 0;  // renderbuffers wider than this fail to allocate
    // An error raised by a replaced function, held until the next glGetError call picks it up.
    GLenum pending = GL_NO_ERROR;
    // The driver's own function, stored by bent_proc when the name is looked up; the replacement
    // calls through it, so it must be set before the replacement runs.
    PFNGLGETERRORPROC real_get_error = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC real_storage = nullptr;
    int is_enabled_calls = 0;
    PFNGLISENABLEDPROC real_is_enabled = nullptr;
};
// Global because the GL entry points are plain function pointers with no user argument, so the
// replacements have no other way to reach their state.
Bend g_bend;

// Hands out the pending error once and clears it, as GL does with its own error flag. If it stayed
// set, a caller that reads errors until GL_NO_ERROR would not come to an end.
GLenum APIENTRY bent_get_error() {
    const GLenum e = g_bend.pending;
    g_bend.pending = GL_NO_ERROR;
    return e != GL_NO_ERROR ? e : g_bend.real_get_error();
}

void APIENTRY bent_storage(GLenum target, GLenum format, GLsizei w, GLsizei h) {
    // The comparison is strict, so a width equal to the limit still succeeds, and 0 switches the
    // failure off. The driver is not called on a failure: the renderbuffer gets no storage and
    // only the error tells the caller.
    if (g_bend.fail_above_width && w > g_bend.fail_above_width) {
        g_bend.pending = GL_OUT_OF_MEMORY;
        return;
    }
    g_bend.real_storage(target, format, w, h);
}

GLboolean APIENTRY counted_is_enabled(GLenum cap) {
    ++g_bend.is_enabled_calls;
    return g_bend.real_is_enabled(cap);
}

// Stands between the renderer and the fake host's lookup. Missing names are answered first; for
// the two replaced functions the real pointer is saved before the replacement is returned, and
// every other name passes straight through.
void* bent_proc(const char* name) {
    if (g_bend.missing.count(name)) return nullptr;
    void* real = gl_host_fake()->get_proc(name);
    if (!std::strcmp(name, "glGetError")) {
        g_bend.real_get_error = reinterpret_cast<PFNGLGETERRORPROC>(real);
        return reinterpret_cast<void*>(bent_get_error);
    }
    if (!std::strcmp(name, "glRenderbufferStorage")) {
        g_bend.real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(real);
        return reinterpret_cast<void*>(bent_storage);
    }
    return real;
}

// Changes a copy, so the fake host's own table keeps its lookup for other tests in the same
// program.
GlHost bent_host() {
    GlHost h = *gl_host_fake();
    h.get_proc = bent_proc;
    return h;
}

class GlContext : public ::testing::Test {
  protected:
    // The backend gets a bare pointer to these 1024 x 512 words. As a member the buffer outlives
    // TearDown, so it is still there while the renderer shuts down.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    // A member and not a temporary, because init passes its address to the renderer.
    GlHost host = bent_host();
    void SetUp() override {
        // The last argument 0 keeps a driver that the caller's environment already names.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // Clears the faults and counters of the previous test before any lookup. Test bodies run
        // after SetUp, so what they set here holds for their own init.
        g_bend = Bend{};
        GL_BACKEND.init(vram.data());
    }
    void TearDown() override {
        gl_renderer_shutdown();
        // The requested scale is kept across a failed init, so it is put back to 1 by hand or the
        // next test would inherit it.
        GL_BACKEND.set_scale(1);
    }
    // init at `scale`; the log in *out.
    int init(int scale, std::string* out) {
        // The scale is requested before the context exists, since the surfaces are sized during
        // init.
        GL_BACKEND.set_scale(scale);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(&host, nullptr);
        *out = testing::internal::GetCapturedStdout();
        // Returns the result without asserting on it, as some tests expect a failure; the log goes
        // out separately so that their assertions can print it.
        return ok;
    }
};

TEST_F(GlContext, ReadyOnLlvmpipeWithEveryObject) {
    std::string out;
    ASSERT_EQ(init(2, &out), 1) << out;
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: OpenGL context created ("));
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: GL GPU pipeline ready (internal scale 2x, mask-bit stencil"));
    EXPECT_EQ(gl_renderer_ready(), 1);
    EXPECT_EQ(GL_BACKEND.scale(), 2);
    for (GLuint name : {g_gl.present_prog, g_gl.geo_prog, g_gl.tex_prog, g_gl.blit_prog, g_gl.blit_hi_prog,
                        g_gl.pack_prog, g_gl.stencil_prog, g_gl.hr_fbo, g_gl.raw_fbo, g_gl.scratch_fbo, g_gl.geo_vao,
                        g_gl.tex_vao, g_gl.blit_vao, g_gl.empty_vao})
        EXPECT_NE(name, 0u);
    // At 2x the surface is allocated at exactly the requested scale, with no step down.
    EXPECT_EQ(g_gl.hr_alloc, 2);
    // For 2x the expected shift is 0.25 - 1/64 = 0.234375, a value that a float holds exactly.
    EXPECT_FLOAT_EQ(g_gl.shift_hr, 0.25f - 0.015625f);
    // GL answers -1 for a uniform it cannot find, so 0 already counts as a valid location.
    EXPECT_GE(g_glu.tex_dither, 0);  // the lazy locations were looked up by the first apply
    EXPECT_NE(g_glp.p_glBindFramebuffer_raw, nullptr);
}

// The rows build on each other: each starts from the state the one before it left, so their order
// matters.
TEST_F(GlContext, DynamicResolutionSwitchedOnLater) {
    std::string out;
    ASSERT_EQ(init(2, &out), 1) << out;
    const struct {
        const char* name;
        int cpu_authority, on, result, prepared;
    } steps[] = {
        {"the CPU authority prepares nothing", 1, 1, 0, 0},
        {"without it the levels are prepared", 0, 1, 2, 2},
        {"once prepared the ceiling is answered", 0, 1, 2, 2},
        {"off goes back to the ceiling", 0, 0, 2, 2},
    };
    for (const auto& s : steps) {
        // Set before the switch, because it decides the answer: under CPU authority the switch
        // returns 0 and alloc_scale stays 0, without it the switch returns the ceiling, here 2.
        gl_renderer_set_cpu_auth_dual(s.cpu_authority);
        EXPECT_EQ(gl_renderer_set_dynamic_resolution(s.on), s.result) << s.name;
        EXPECT_EQ(g_gl.alloc_scale, s.prepared) << s.name;
    }
    // Switching off does not release the prepared levels; alloc_scale is still 2, and the ceiling
    // is what stays pending.
    EXPECT_EQ(g_gl.dyn_pending, 2);
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(0);
}

TEST_F(GlContext, AllocationFailuresStepTheScaleDown) {
    // 1024 * 6 = 6144 is the widest renderbuffer allowed, so 8x (8192) and 7x (7168) fail and 6x
    // is the first to pass.
    g_bend.fail_above_width = 1024 * 6;
    // Forbids the window, so the request has to be met by the full VRAM surface, whose width is
    // what the replaced allocation checks.
    psx_host_option_set("PSX_GL_HIRES_WINDOW", "0");
    std::string out;
    const int ok = init(8, &out);
    // Cleared before the assertion below: a failing ASSERT leaves the function at once and would
    // carry the option into later tests.
    psx_host_option_set("PSX_GL_HIRES_WINDOW", nullptr);
    ASSERT_EQ(ok, 1) << out;
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: GL hr surface 8192x4096 (8x) failed to allocate; retrying at 7x"));
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: GL hr surface 7168x3584 (7x) failed to allocate; retrying at 6x"));
    // Two retries, 8 to 7 and 7 to 6; the successful attempt is not counted.
    EXPECT_EQ(g_gl.scale_alloc_retries, 2);
    EXPECT_EQ(g_gl.hr_scale, 6);
    EXPECT_EQ(g_gl.out_scale, 6);
}

// The missing entry point shows only after the context has been made, so both log lines appear and
// the failure path has a live context to take down.
TEST_F(GlContext, MissingRequiredEntryTakesTheFailurePath) {
    g_bend.missing = {"glUniform4fv"};
    std::string out;
    EXPECT_EQ(init(4, &out), 0);
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: OpenGL context created ("));
    // The three escapes are the UTF-8 bytes of a dash. The space after the last one ends the
    // escape; a hex digit there would be read as part of it.
    EXPECT_THAT(out, testing::HasSubstr("psxmorvek: GL pipeline init failed \xE2\x80\x94 falling back to software"));
    EXPECT_EQ(gl_renderer_ready(), 0);
    EXPECT_EQ(g_gl.ctx, nullptr);
    EXPECT_EQ(g_gl.conv, nullptr);
    EXPECT_EQ(g_gl.req_scale, 4);  // the request stays for a later context
    // Shutdown after the failure, and twice, touches nothing.
    gl_renderer_shutdown();
    gl_renderer_shutdown();
    EXPECT_EQ(g_gl.ctx, nullptr);
}

TEST_F(GlContext, MissingOptionalEntriesStillInitialise) {
    // These names stay missing through TearDown as well, so shutdown too has to manage without
    // glDeleteProgram.
    g_bend.missing = {"glGenQueries", "glQueryCounter", "glFenceSync", "glDeleteProgram"};
    std::string out;
    EXPECT_EQ(init(1, &out), 1) << out;
}

TEST_F(GlContext, CapabilityCacheSparesQueries) {
    std::string out;
    ASSERT_EQ(init(1, &out), 1) << out;
    // The counter goes in after init, so queries made during the setup are not counted. The real
    // pointer is taken first, because the replacement calls it.
    g_bend.real_is_enabled = g_glp.p_glIsEnabled;
    g_glp.p_glIsEnabled = counted_is_enabled;
    EXPECT_EQ(glcap_is_enabled(GL_BLEND), 0);  // unknown: asked once
    EXPECT_EQ(glcap_is_enabled(GL_BLEND), 0);
    EXPECT_EQ(g_bend.is_enabled_calls, 1);
    // Setting a capability through the cache also records its state, so the two reads that follow
    // need no query and the count stays at 1.
    glcap_enable(GL_STENCIL_TEST);
    EXPECT_EQ(glcap_is_enabled(GL_STENCIL_TEST), 1);
    glcap_disable_cached(GL_STENCIL_TEST);
    EXPECT_EQ(glcap_is_enabled(GL_STENCIL_TEST), 0);
    EXPECT_EQ(g_bend.is_enabled_calls, 1);
    EXPECT_EQ(glcap_is_enabled(GL_DEPTH_TEST), 0);  // never cached
    EXPECT_EQ(g_bend.is_enabled_calls, 2);
    // A new context starts with unknown entries.
    gl_renderer_shutdown();
    ASSERT_EQ(init(1, &out), 1) << out;
    // The value -1 means unknown and is distinct from 0 (off) and 1 (on). A state carried over
    // from the old context could be wrong for the new one.
    EXPECT_EQ(g_gl.cap_stencil, -1);
    EXPECT_EQ(g_gl.cap_blend, -1);
}

TEST_F(GlContext, SettingsStoredBeforeInitReachThePrograms) {
    gl_renderer_set_dithering(2);
    gl_renderer_set_accurate_blending(0);
    // The 40 asks for more anisotropy than is allowed and reads back as 16 below.
    gl_renderer_set_texture_lod(1, 40);
    std::string out;
    ASSERT_EQ(init(1, &out), 1) << out;
    EXPECT_EQ(gl_renderer_dithering(), 2);
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    // An out-of-range mode turns dithering off instead of being clamped to the nearest one: 3
    // reads back as 0, not 2.
    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    // These settings are put back by hand, since TearDown only shuts the renderer down and resets
    // the scale.
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(1);
    gl_renderer_set_texture_lod(0, 1);
}

// ---- The direct table's state setters ----------------------------------------------
TEST(GlBackendTable, SettersKeepTheirState) {
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    // Inputs are brought into range when they are stored. Semi-transparency mode 6 keeps its low
    // two bits and becomes 2; the precise corner 0x18000 is 16.16 fixed point, so 0x18000 / 65536
    // = 1.5; scale 33 becomes 32, while 0 and -3 become 1.
    const struct {
        const char* name;
        // Plain function pointers, so the lambdas cannot capture locals and work only on the
        // global backend and its state.
        void (*call)();
        bool (*check)();
    } cases[] = {
        {"scale_0", [] { GL_BACKEND.set_scale(0); }, [] { return g_gl.req_scale == 1; }},
        {"scale_negative", [] { GL_BACKEND.set_scale(-3); }, [] { return g_gl.req_scale == 1; }},
        {"scale_33", [] { GL_BACKEND.set_scale(33); }, [] { return g_gl.req_scale == 32 && sw_renderer_scale() == 1; }},
        {"filter_7", [] { GL_BACKEND.set_texture_filter(7); },
         [] { return GL_BACKEND.texture_filter() == 0 && sw_texture_filter() != 0; }},
        {"filter_negative", [] { GL_BACKEND.set_texture_filter(-1); },
         [] { return GL_BACKEND.texture_filter() == 0 && sw_texture_filter() != 0; }},
        {"filter_3", [] { GL_BACKEND.set_texture_filter(3); }, [] { return GL_BACKEND.texture_filter() == 3; }},
        {"window_all_ones", [] { GL_BACKEND.set_texture_window(0xFFFFFFFFu); },
         [] {
             return g_glpipe.tw_mask_x == 31 && g_glpipe.tw_mask_y == 31 && g_glpipe.tw_off_x == 31 &&
                    g_glpipe.tw_off_y == 31;
         }},
        {"semi_mode_masked", [] { GL_BACKEND.set_semi_transparency(1, 6); },
         [] { return g_glpipe.semi_en == 1 && g_glpipe.semi_mode == 2; }},
        {"perspective_needs_all_positive", [] { GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f); },
         [] { return g_glpipe.pq_valid == 0 && g_glpipe.pq[2] == 2.0f; }},
        {"precise_in_16_16", [] { GL_BACKEND.set_precise_triangle(1, 0x18000, 0, 0, 0x10000, 0, 0); },
         [] { return g_glpipe.pc_valid == 1 && g_glpipe.pc_x[0] == 1.5f && g_glpipe.pc_y[1] == 1.0f; }},
        {"depth_triangle", [] { GL_BACKEND.set_depth_triangle(1, 1.0f, 2.0f, 3.0f); },
         [] { return g_glpipe.pz_valid == 1; }},
        {"dither", [] { GL_BACKEND.set_dither(5); }, [] { return g_glpipe.dither_bit == 1; }},
        {"draw_area", [] { GL_BACKEND.set_draw_area(10, 20, 300, 200); },
         [] {
             // Starts at zero, and all four expected values are non-zero, so an output the getter
             // leaves unwritten fails the check.
             int l = 0, t = 0, r = 0, b = 0;
             GL_BACKEND.get_draw_area(&l, &t, &r, &b);
             return l == 10 && t == 20 && r == 300 && b == 200 && g_glpipe.area_x2 == 300;
         }},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_TRUE(c.check()) << c.name;
    }
    GL_BACKEND.set_scale(1);
}

TEST(GlBackendTable, BatchClassification) {
    const struct {
        int semi, mask_check, bank;
        int blend_class, solo;
    } cases[] = {{-1, 0, 0, 4, 0}, {-1, 1, 0, -1, 0}, {2, 0, 0, 2, 1}, {1, 1, 1, 1, 0},
                 {3, 0, 0, 4, 0},  {0, 1, 0, 0, 1},   {2, 1, 1, 2, 0}};
    // The result packs two numbers: the low 32 bits hold the signed blend class, the high 32 bits
    // the solo flag. Mode 2 with no mask check and bank 0 gives class 2 and solo 1. Mode 3 without
    // a mask check shares class 4 with opaque drawing.
    for (const auto& c : cases) {
        const uint64_t d = gl_batch_classify(c.semi, c.mask_check, c.bank);
        // The step through int32_t brings the sign back: a low half of 0xFFFFFFFF reads as -1.
        EXPECT_EQ(int32_t(uint32_t(d)), c.blend_class) << c.semi << " " << c.mask_check << " " << c.bank;
        EXPECT_EQ(int(d >> 32), c.solo) << c.semi << " " << c.mask_check << " " << c.bank;
    }
    // For an opaque batch without a mask check, this policy gives the answer that classify gives
    // with the check on, class -1.
    EXPECT_EQ(gl_batch_policy_lle(-1, 0, 0), gl_batch_classify(-1, 1, 0));
    EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

TEST(GlBackendTable, BothTablesAreWhole) {
    for (const GrBackend* t : {&GL_BACKEND, &GL_RT_BACKEND}) {
        EXPECT_STREQ(t->name, "opengl");
        // Views the table as an array of pointers and steps over the name, which comes first. This
        // holds only while every later member is one function pointer; a member of another size
        // would shift the slots after it.
        const void* const* slots = reinterpret_cast<const void* const*>(t) + 1;
        for (int i = 0; i < GR_BACKEND_SLOTS; ++i) {
            // The index counts from the first member after the name, so adding or moving a member
            // before this one means changing the number. Failure messages print i + 1.
            const bool rt_only = i == 41;  // hd_texture_note
            if (t == &GL_BACKEND && rt_only) EXPECT_EQ(slots[i], nullptr) << "slot " << i + 1;
            else EXPECT_NE(slots[i], nullptr) << t->name << " slot " << i + 1;
        }
    }
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
}

}  // namespace
