// Post effects on a real 3.3 context (llvmpipe through the fake-swap host,
// whose 16x16 pbuffer is the window), and the settings' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl/gl_internal.h"
#include "gl_post.h"
#include "gr_backend.h"
#include "psx_gl_host.h"
#include "psx_host_options.h"

namespace {

// Runs without a GL context: these setters and getters work on process-wide values that outlive
// the test, so it ends with bloom at 0 and the threshold at 0.55.
TEST(GlPostSettings, SettersClampAndKeep) {
    struct AaCase {
        unsigned mode;
        int stored;
    };
    // An unknown mode turns AA off rather than falling back to the nearest known one: 3 and 700
    // are stored as 0, not 2. The setter returns 1 even then, so the getter is the way to learn
    // which mode took effect.
    for (const AaCase& c : {AaCase{2, 2}, AaCase{3, 0}, AaCase{1, 1}, AaCase{700, 0}, AaCase{0, 0}}) {
        EXPECT_EQ(gl_renderer_set_post_aa(c.mode), 1);
        EXPECT_EQ(gl_renderer_post_aa(), c.stored) << c.mode;
    }
    struct BloomCase {
        const char* name;
        float set;
        const char* env;  // PSX_BLOOM, null: unset
        float stored;
    };
    const BloomCase blooms[] = {
        {"above 2", 5.0f, nullptr, 2.0f},         {"negative", -1.0f, nullptr, 0.0f},
        {"nan", std::nanf(""), nullptr, 0.0f},    {"in range", 0.5f, nullptr, 0.5f},
        {"the variable wins", 1.5f, "0.8", 0.8f}, {"an empty variable does not", 1.5f, "", 1.5f},
    };
    for (const BloomCase& c : blooms) {
        // Each row sets or clears the option before calling the setter, because a value left by
        // the row before would override this one: with "0.8" in place, 1.5 is stored as 0.8.
        if (c.env) psx_host_option_set("PSX_BLOOM", c.env);
        else psx_host_option_set("PSX_BLOOM", nullptr);
        gl_renderer_set_bloom(c.set);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.stored) << c.name;
    }
    psx_host_option_set("PSX_BLOOM", nullptr);
    gl_renderer_set_bloom(1.0f);
    BloomStats st{};
    // A negative argument leaves its setting alone, which makes this a plain query.
    gl_renderer_bloom_debug(-1.0f, -1.0f, 0, &st);
    EXPECT_FLOAT_EQ(st.strength, 1.0f) << "only reports";
    EXPECT_FLOAT_EQ(st.threshold, 0.55f);
    // Each argument is judged on its own: the strength 2.5 is above the limit of 2 and is dropped,
    // while the threshold 0.7 in the same call is taken.
    gl_renderer_bloom_debug(2.5f, 0.7f, 0, &st);
    EXPECT_FLOAT_EQ(st.strength, 1.0f) << "2.5 is ignored, not clamped";
    EXPECT_FLOAT_EQ(st.threshold, 0.7f);
    // Zero is a real strength, unlike a negative one, and the stats pointer may be null.
    gl_renderer_bloom_debug(0.0f, 0.55f, 0, nullptr);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.0f);
}

TEST(GlPostSettings, ShaderDiagnosticsAreAllOrNothing) {
    pfx_live_reset();
    psx_host_set_post_uniform("u_k\"q", 1.0f, 0.5f, 0.0f, -2.0f);
    char big[512], small[16];
    // The filler makes the later check meaningful: a zero in small[0] can only come from the call
    // itself.
    std::memset(small, 'x', sizeof small);
    const int n = gl_renderer_post_shader_debug(big, sizeof big);
    ASSERT_GT(n, 0);
    // The text is a run of JSON members without the outer braces, for a caller to embed. The quote
    // in the uniform's name has to come out escaped.
    EXPECT_EQ(std::string(big), "\"path\":\"\",\"status\":\"\",\"uniforms\":{\"u_k\\\"q\":[1,0.5,0,-2]}");
    EXPECT_EQ(gl_renderer_post_shader_debug(small, sizeof small), 0);
    EXPECT_EQ(small[0], 0) << "never a cut text";
    // The result n counts the characters without the terminator, so n bytes are one too few and n
    // + 1 is the smallest buffer that works.
    EXPECT_EQ(gl_renderer_post_shader_debug(big, n), 0) << "the terminator must fit too";
    EXPECT_EQ(gl_renderer_post_shader_debug(big, n + 1), n);
    pfx_live_reset();
}

class GlPostRun : public ::testing::Test {
  protected:
    // The backend keeps working on this array after init, so tests write pixels here, 1024 words a
    // row, and then report the changed rectangle with up_add. It has to outlive the renderer,
    // which TearDown shuts down first.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        // The last argument 0 keeps a driver already chosen in the environment.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        // The start-up output is kept so that a test whose context failed can print it with its
        // ready check.
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        gl_renderer_set_post_aa(0);
        // The option goes before the strength is reset, since a set PSX_BLOOM would win over the
        // 0.
        psx_host_option_set("PSX_BLOOM", nullptr);
        gl_renderer_set_bloom(0.0f);
        gl_renderer_shutdown();
    }
    // The 16x16 window as RGB after presenting the 16x12 picture at the origin.
    std::vector<uint8_t> present() {
        // An unchanged picture is skipped and the present returns 0. The tests here often change
        // only a setting, so the present has to be forced.
        gl_renderer_invalidate_present();
        EXPECT_EQ(gl_renderer_present_vram(0, 0, 16, 12, 0, 0), 1);
        std::vector<uint8_t> px(16 * 16 * 3);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // Alignment 1 packs RGB rows without padding; 4 is GL's default and is put back for later
        // reads. Row 0 of the result is the bottom of the window.
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g_glp.p_glReadPixels(0, 0, 16, 16, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return px;
    }
    int ready = 0;
    std::string log;
};

// A black left half and a white right half: FXAA softens the two columns at
// the edge and leaves every flat pixel exactly as it was.
TEST_F(GlPostRun, FxaaTouchesOnlyEdgePixels) {
    ASSERT_EQ(ready, 1) << log;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) vram[y * 1024 + x] = x < 8 ? 0x0000 : 0x7FFF;
    up_add(0, 0, 15, 11);
    gl_renderer_set_post_aa(0);
    const std::vector<uint8_t> plain = present();
    for (const unsigned mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        // The counter runs on across presents, so only its growth is compared: one present adds
        // one pass in either mode.
        const uint64_t passes = gl_renderer_post_aa_passes();
        gl_renderer_set_post_aa(mode);
        const std::vector<uint8_t> aa = present();
        EXPECT_EQ(gl_renderer_post_aa_passes(), passes + 1);
        int changed_edge = 0;
        // A 4:3 picture 16 wide is 12 high, which leaves (16 - 12) / 2 = 2 rows of bar on each
        // side and puts the picture in rows 2 to 13.
        for (int y = 2; y < 14; ++y)  // the picture's rows in the square window
            for (int x = 0; x < 16; ++x) {
                const size_t at = size_t(y * 16 + x) * 3;
                const bool edge = x == 7 || x == 8;
                if (!edge) {
                    EXPECT_EQ(aa[at], plain[at]) << x << "," << y;
                } else {
                    changed_edge += aa[at] != plain[at];
                }
            }
        EXPECT_EQ(changed_edge, 2 * 12) << "both edge columns, every row";
        for (int x = 0; x < 16; ++x) EXPECT_EQ(aa[x * 3], 0) << "the bar stays black";
    }
}

// A user chain runs its passes in order through a pass target: a quarter-size
// pass that inverts, then a full-size pass that copies it to the window.
TEST_F(GlPostRun, AUserChainRunsThroughItsPassTargets) {
    ASSERT_EQ(ready, 1) << log;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) vram[y * 1024 + x] = 0x001F;  // red
    up_add(0, 0, 15, 11);
    // The process id keeps test processes running at the same time out of each other's files.
    const std::string dir = ::testing::TempDir() + "gl_post_chain_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string chain = dir + "/two.pfx";
    FILE* f = std::fopen(chain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The flat red picture passes the half-scale blur, whose direction is 0 0, still red. The
    // second pass then computes u_gain minus the colour: 1 - (1, 0, 0) = (0, 1, 1), read back as
    // 0, 255, 255.
    std::fputs(
        "pfx 1\npass inv\n  shader builtin:blur\n  input u_tex source\n  scale 0.5\n  uniform u_dir 0 0\n"
        "pass out\n  shader flip.glsl\n  input u_tex previous\n  uniform u_gain 1\n",
        f);
    std::fclose(f);
    f = std::fopen((dir + "/flip.glsl").c_str(), "w");
    // The shader uses o, v_uv, u_tex and u_gain without declaring them, so the loader has to
    // supply the declarations. Both files are closed before the chain is set, as buffered text
    // would not be on disk yet.
    std::fputs("void main() { o = vec4(vec3(u_gain) - textureLod(u_tex, v_uv, 0.0).rgb, 1.0); }\n", f);
    std::fclose(f);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(chain.c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("psxmorvek: post shader '" + chain + "' (2 passes)"), std::string::npos) << said;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    std::vector<uint8_t> px = present();
    const size_t mid = size_t(8 * 16 + 8) * 3;
    EXPECT_EQ(px[mid], 0);
    EXPECT_EQ(px[mid + 1], 255);
    EXPECT_EQ(px[mid + 2], 255);
    // A live uniform wins over the chain's value.
    psx_host_set_post_uniform("u_gain", 0.0f, 0.0f, 0.0f, 0.0f);
    // With the gain at 0 the pass yields (-1, 0, 0), which the window clamps to black, so green
    // falls from 255 to 0 without the chain being loaded again.
    px = present();
    EXPECT_EQ(px[mid + 1], 0);
    pfx_live_reset();
    gl_renderer_set_post_shader("");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    px = present();
    EXPECT_EQ(px[mid], 255) << "no chain: the plain picture";
    std::filesystem::remove_all(dir);
}

// Bloom glows only where the draws marked the bloom class (stencil bit 1 of
// the VRAM surface): the marked left half brightens, the right half keeps
// its exact colours.
TEST_F(GlPostRun, BloomTouchesOnlyBloomClassPixels) {
    ASSERT_EQ(ready, 1) << log;
    // Each channel is 23 of 31, about 0.74: above the 0.55 threshold, yet with room left to get
    // brighter.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) vram[y * 1024 + x] = 0x5EF7;  // a light grey
    up_add(0, 0, 15, 11);
    psx_host_option_set("PSX_BLOOM", nullptr);
    gl_renderer_set_bloom(0.0f);
    const std::vector<uint8_t> plain = present();
    // Mark columns 0..7 as a 3D or additive primitive would.
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    // The scissor confines the clear to the left half. The surface has hr_scale samples per VRAM
    // pixel along each axis, so the rectangle is scaled with it.
    g_glp.p_glScissor(0, 0, 8 * g_gl.hr_scale, 12 * g_gl.hr_scale);
    // glClear honours the stencil mask, so with mask 2 only bit 1 is written and the other stencil
    // bits keep their values.
    g_glp.p_glStencilMask(2);
    g_glp.p_glClearStencil(2);
    g_glp.p_glClear(GL_STENCIL_BUFFER_BIT);
    // Mask, clear value, scissor and binding are context state that the renderer's next draws and
    // clears would inherit, hence the reset.
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glClearStencil(0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    BloomStats before{};
    gl_renderer_bloom_debug(-1.0f, -1.0f, 0, &before);
    gl_renderer_set_bloom(2.0f);
    const std::vector<uint8_t> glow = present();
    BloomStats after{};
    gl_renderer_bloom_debug(-1.0f, -1.0f, 0, &after);
    EXPECT_EQ(after.passes, before.passes + 1);
    int brighter = 0;
    for (int y = 2; y < 14; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t at = size_t(y * 16 + x) * 3;
            if (x >= 8) {
                // Equality is exact even at column 8, right beside the glowing half: light must
                // not spill over the class border.
                EXPECT_EQ(glow[at], plain[at]) << x << "," << y;
            } else {
                brighter += glow[at] > plain[at];
            }
        }
    EXPECT_EQ(brighter, 8 * 12) << "every marked pixel";
}

}  // namespace

namespace {

// A chain reading "depth" sees the view depth of the presented picture: the
// left half of the VRAM surface holds precision depth 0.75 (view depth 768),
// the right half cleared depth (0).
TEST_F(GlPostRun, AChainReadsTheDepthMap) {
    ASSERT_EQ(ready, 1) << log;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) vram[y * 1024 + x] = 0x5EF7;
    up_add(0, 0, 15, 11);
    const std::string dir = ::testing::TempDir() + "gl_post_depth_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string chain = dir + "/depth.pfx";
    FILE* f = std::fopen(chain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("pfx 1\npass d\n  shader depth.glsl\n  input u_d depth\n", f);
    std::fclose(f);
    f = std::fopen((dir + "/depth.glsl").c_str(), "w");
    // Subtracting u_org turns the window position into a texel of the depth map. Red reports a
    // depth within 1 of 768 and green exactly 0, so any other depth shows black and fails both
    // checks.
    std::fputs(
        "void main() { float z = texelFetch(u_d, ivec2(gl_FragCoord.xy) - u_org, 0).r;\n"
        "  o = vec4(abs(z - 768.0) < 1.0 ? 1.0 : 0.0, z == 0.0 ? 1.0 : 0.0, 0.0, 1.0); }\n",
        f);
    std::fclose(f);
    const int s = g_gl.hr_scale;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    // glClear writes no depth while the depth mask is off, whatever an earlier draw left it at.
    g_glp.p_glDepthMask(GL_TRUE);
    g_glp.p_glClearDepth(1.0);
    g_glp.p_glClear(GL_DEPTH_BUFFER_BIT);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    g_glp.p_glScissor(0, 0, 8 * s, 12 * s);
    // The whole surface is cleared to 1.0 first and only then the left half to 0.75; the other way
    // round the full clear would wipe the mark. The right half's 1.0 is what the chain reads as 0.
    g_glp.p_glClearDepth(0.75);
    g_glp.p_glClear(GL_DEPTH_BUFFER_BIT);
    g_glp.p_glClearDepth(1.0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(chain.c_str());
    // The text is dropped, but the capture must still be ended, since gtest allows one at a time.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    const std::vector<uint8_t> px = present();
    for (int y = 2; y < 14; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t at = size_t(y * 16 + x) * 3;
            EXPECT_EQ(px[at], x < 8 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(px[at + 1], x < 8 ? 0 : 255) << x << "," << y;
        }
    gl_renderer_set_post_shader("");
    std::filesystem::remove_all(dir);
}

}  // namespace
