// A real 3.3 context (llvmpipe through the fake-swap host) drawing the VRAM
// surface at 2x (a fixture may ask for another scale), with helpers that set
// and read the surface's stencil and samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

class GlSurfaceTest : public ::testing::Test {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(scale);
        testing::internal::CaptureStdout();
        ready = gl_renderer_init_context(gl_host_fake(), nullptr);
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        GL_BACKEND.set_scale(1);
    }
    // Clears native (x, y, w, h) of the surface: the stencil bits of
    // `stencil_mask` to `stencil`, and the colour to grey with `alpha` when it
    // is not negative.
    static void paint(int x, int y, int w, int h, int stencil, int stencil_mask, float alpha = -1.0f) {
        const int s = g_gl.hr_scale;
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glScissor(x * s, y * s, w * s, h * s);
        g_glp.p_glClearColor(0.5f, 0.5f, 0.5f, alpha);
        g_glp.p_glClearStencil(stencil);
        g_glp.p_glStencilMask(GLuint(stencil_mask));
        g_glp.p_glClear(GL_STENCIL_BUFFER_BIT | (alpha >= 0.0f ? GL_COLOR_BUFFER_BIT : 0));
        g_glp.p_glStencilMask(0xFF);
        g_glp.p_glClearStencil(0);
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Samples an upload writes directly leave the stencil's mask bit to
    // catch up from their alpha when a draw next tests the mask: one does.
    static void settle_stencil() {
        GL_BACKEND.set_mask_bits(0, 1);
        GL_BACKEND.set_mask_bits(0, 0);
    }
    // The surface's samples of native (0, 0)-(127, 127).
    static std::vector<uint8_t> samples() {
        gl_renderer_sync_cpu();
        const int s = g_gl.hr_scale;
        std::vector<uint8_t> px(size_t(128 * s) * size_t(128 * s) * 4);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glReadPixels(0, 0, 128 * s, 128 * s, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    // The 15-bit colour of the surface's sample at the middle of native
    // pixel (x, y)'s block: what the GPU drew there at the scale.
    static uint16_t surface_word(int x, int y) {
        gl_renderer_sync_cpu();  // the batches out
        const int s = g_gl.hr_scale;
        uint8_t c[4] = {};
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glReadPixels(x * s + s / 2, y * s + s / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return uint16_t((c[0] >> 3) | (c[1] >> 3) << 5 | (c[2] >> 3) << 10);
    }
    // The stencil of a native pixel's block (every sample alike, else -1).
    static int stencil_at(int x, int y) {
        const int s = g_gl.hr_scale;
        std::vector<uint8_t> v(size_t(s * s));
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g_glp.p_glReadPixels(x * s, y * s, s, s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, v.data());
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (uint8_t b : v)
            if (b != v[0]) return -1;
        return v[0];
    }
    int scale = 2;  // the surface's, set before SetUp
    int ready = 0;
    std::string log;
};
