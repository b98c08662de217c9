// Texture banks on a real context: where CPU VRAM is the authority (a
// netplay match) banks are selected only while the match's profile needs
// them; HD-texture mode refuses them; deselecting always answers 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

// Installs a small texture source on a real context and walks a table of renderer modes, checking
// that the support query and both ways of selecting bank 3 agree. The source's last callback reads
// this variable, so each row changes the match's need without installing the source again. Modes
// and source are cleared before the final check.
int s_match_needs = 0;
const uint16_t s_pixels[16] = {};

const GlTextureBankOps kOps = {
    [](uint32_t, uint32_t* w, uint32_t* h) -> const uint16_t* {
        *w = 4, *h = 4;
        // The 4 by 4 size matches the array's 16 entries; a larger one would claim texels it does
        // not hold.
        return s_pixels;
    },
    [](int, int, int) { return 1; },
    [] { return s_match_needs; },
};

TEST(GlTextureBanks, AMatchSelectsBanksOnlyWhenItsProfileNeedsThem) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    testing::internal::CaptureStdout();
    const int ready = gl_renderer_init_context(gl_host_fake(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ready, 1) << log;
    gl_renderer_set_texture_bank_ops(&kOps);
    // The last row has no match and a need of 1, so its refusal can come only from HD mode.
    const struct {
        const char* name;
        int dual, needs, hd, ok;
    } rows[] = {
        {"offline", 0, 0, 0, 1},
        {"match_without_banks", 1, 0, 0, 0},
        {"match_that_needs_banks", 1, 1, 0, 1},
        {"hd_textures", 0, 1, 1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        gl_renderer_set_cpu_auth_dual(r.dual);
        gl_renderer_set_hd_texture_mode(r.hd);
        s_match_needs = r.needs;
        EXPECT_EQ(gl_renderer_texture_banks_supported(), r.ok);
        EXPECT_EQ(gl_renderer_select_texture_bank(3), r.ok);
        EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(3), r.ok);
        EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    }
    // This restores the state of the offline row, which answered 1, so the 0 below comes from the
    // removed source.
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_texture_bank_ops(nullptr);
    EXPECT_EQ(gl_renderer_select_texture_bank(4), 0) << "no pixels without a source";
    testing::internal::CaptureStdout();
    gl_renderer_shutdown();
    testing::internal::GetCapturedStdout();
}

}  // namespace
