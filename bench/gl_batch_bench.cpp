// The untextured batch and the upload queue on a hidden EGL context (llvmpipe):
// appending triangles with GL's draw and buffer calls stubbed by counting
// ones (goal: under 50 ns a triangle, nothing allocated), textured sprites
// and triangles joining the textured batch likewise, the upload
// conversion of a whole VRAM in pixels a second, and single-pixel pokes
// merging in the queue; fills and copies at 4x on both tables; and the
// coherence events a frame of the running demo; a strip of texture-bank
// packets with and without batching.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gl.h"
#include "gl/gl_draw.h"
#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "kestravo_process.h"
#include "psx_gl_host.h"
#include "sw_renderer.h"

namespace {

std::vector<uint16_t>& bench_vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

int open_context(int scale) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    GL_BACKEND.init(bench_vram().data());
    GL_BACKEND.set_scale(scale);
    const int ok = bench_gl_init_quiet(gl_host_fake());
    return ok;
}

uint64_t g_draws = 0, g_buffers = 0;
void APIENTRY counted_draw(GLenum, GLint, GLsizei) { ++g_draws; }
void APIENTRY counted_buffer(GLenum, GLsizeiptr, const void*, GLenum) { ++g_buffers; }

void BM_GlTriangleAppend(benchmark::State& state) {
    if (!open_context(1)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const bool shaded = state.range(0) != 0;
    const auto draw = g_glp.p_glDrawArrays;
    const auto buffer = g_glp.p_glBufferData;
    g_glp.p_glDrawArrays = counted_draw;
    g_glp.p_glBufferData = counted_buffer;
    g_draws = g_buffers = 0;
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    uint32_t i = 0;
    for (auto _ : state) {
        const int x = int(i & 511), y = int((i >> 9) & 255);
        if (shaded) GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 9, y + 2, 0x03E0, x + 3, y + 7, 0x7C00);
        else GL_BACKEND.draw_flat_triangle(x, y, x + 9, y + 2, x + 3, y + 7, uint16_t(i & 0x7FFF));
        ++i;
    }
    gl_flat_flush(SITE_ENSURE);
    state.SetItemsProcessed(state.iterations());
    state.counters["draws"] = double(g_draws);
    g_glp.p_glDrawArrays = draw;
    g_glp.p_glBufferData = buffer;
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlTriangleAppend)->Arg(0)->Arg(1)->ArgName("shaded");

void APIENTRY counted_sub_image(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {}

// Glyph sprites side by side (or small textured triangles) joining the
// textured batch: one draw call a pass for 256 of them, nothing allocated.
void BM_GlTexturedAppend(benchmark::State& state) {
    if (!open_context(1)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const bool triangles = state.range(0) != 0;
    const auto draw = g_glp.p_glDrawArrays;
    const auto buffer = g_glp.p_glBufferData;
    const auto sub_image = g_glp.p_glTexSubImage2D;
    g_glp.p_glDrawArrays = counted_draw;
    g_glp.p_glBufferData = counted_buffer;
    g_glp.p_glTexSubImage2D = counted_sub_image;
    g_draws = g_buffers = 0;
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    const uint16_t page = uint16_t(11 | (1 << 4));
    uint32_t i = 0;
    for (auto _ : state) {
        const int x = int(i & 63) * 8, y = int((i >> 6) & 31) * 8;
        if (triangles) GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 8, y, 8, 0, x, y + 8, 0, 8, 0, 480, page);
        else GL_BACKEND.draw_textured_rect(x, y, 8, 8, int(i & 31) * 8, 0, 0, 480, page);
        ++i;
    }
    gl_flat_flush(SITE_ENSURE);
    state.SetItemsProcessed(state.iterations());
    state.counters["draws"] = double(g_draws);
    g_glp.p_glDrawArrays = draw;
    g_glp.p_glBufferData = buffer;
    g_glp.p_glTexSubImage2D = sub_image;
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlTexturedAppend)->Arg(0)->Arg(1)->ArgName("triangles");

// A plug-in's strip of 64 texture-bank triangles a frame (additive, one
// bank), each selected and deselected as the GPU front does, drawn on the
// GL (llvmpipe) and finished: batching 0 flushes around every packet, 1
// lets the strip share batches. Items are packets.
const uint16_t* strip_bank(uint32_t, uint32_t* w, uint32_t* h) {
    static const std::vector<uint16_t> green(64 * 64, 0x03E0);
    *w = 64, *h = 64;
    return green.data();
}
int s_strip_batching = 0;

void BM_GlTextureBankStrip(benchmark::State& state) {
    if (!open_context(1)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    s_strip_batching = int(state.range(0));
    const GlTextureBankOps ops = {strip_bank, [](int, int, int) { return s_strip_batching; }, nullptr};
    gl_renderer_set_texture_bank_ops(&ops);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_semi_transparency(1, 1);
    const uint64_t batches = g_gl.pf_batches;
    const uint16_t page = uint16_t(0x100 | (1 << 5));  // 15-bit, additive
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            const int x = (i & 15) * 40, y = (i >> 4) * 40;
            gl_renderer_select_texture_bank(5);
            GL_BACKEND.draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + 30, y, 30, 0, 0x808080, x, y + 30, 0, 30,
                                                     0x808080, 0, 0, page, 1);
            gl_renderer_select_texture_bank(0);
        }
        gl_tex_flush(SITE_ENSURE);
        g_glp.p_glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["batches_per_frame"] = double(g_gl.pf_batches - batches) / double(state.iterations());
    gl_renderer_forget_texture_bank_range(5, 1);
    gl_renderer_set_texture_bank_ops(nullptr);
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlTextureBankStrip)->Arg(0)->Arg(1)->ArgName("batching")->Unit(benchmark::kMicrosecond);

void BM_GlUploadWholeVram(benchmark::State& state) {
    if (!open_context(int(state.range(0)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // Two pictures in turn, every word different, so each upload sends all.
    std::vector<uint16_t> pictures[2] = {std::vector<uint16_t>(1024 * 512), std::vector<uint16_t>(1024 * 512)};
    for (size_t k = 0; k < pictures[0].size(); ++k) {
        pictures[0][k] = uint16_t(k * 2654435761u >> 16);
        pictures[1][k] = uint16_t(~pictures[0][k]);
    }
    uint64_t turn = 0;
    for (auto _ : state) {
        GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, pictures[turn++ & 1].data());
        gl_renderer_flush_cpu_uploads();
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 512);
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlUploadWholeVram)->Arg(1)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond);

// 1024 single-pixel pokes along a row, then one flush: they merge into one
// rectangle.
void BM_GlPokesMerge(benchmark::State& state) {
    if (!open_context(1)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    uint32_t frame = 0;
    for (auto _ : state) {
        const int y = int(frame++ & 511);
        for (int x = 0; x < 1024; ++x) GL_BACKEND.vram_write(x, y, uint16_t(x ^ y));
        state.counters["rects"] = double(g_glcoh.up_nrects);
        gl_renderer_flush_cpu_uploads();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    gl_renderer_shutdown();
}
BENCHMARK(BM_GlPokesMerge)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Coherence events a frame on the running demo under OpenGL at 1x and 4x:
// draws, upload flushes, packs, read backs and the rest, averaged over the
// 40 frames before frame 140 (the debug server's gl_coherence "frames").
// They are counts, not times: the notes keep them as the limits to hold.
void BM_GlDemoEventsPerFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(KV_BINARY_DIR) / "app" / "kestravo";
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(bin) || !fs::exists(rom) || !fs::exists(disc)) {
        state.SkipWithError("demo not built");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("kv_gl_demo_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string scale = std::to_string(state.range(0)) + "x";
    for (auto _ : state) {
        kvtest::KestravoProcess k;
        k.start({bin.string(), "--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe", "PSX_INTERNAL_RESOLUTION=" + scale},
                dir, dir / "run.log");
        if (!k.reach_frame(140)) {
            state.SkipWithError("the demo did not reach frame 140");
            break;
        }
        const nlohmann::json j = k.ask(std::string(R"({"id":1,"cmd":"gl_coherence","frames":40})"));
        for (const auto& [kind, per_frame] : j["per_frame"].items()) state.counters[kind] = per_frame.get<double>();
        k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_GlDemoEventsPerFrame)->Arg(1)->Arg(4)->ArgName("scale")->Iterations(1)->Unit(benchmark::kMillisecond);

// A 320 x 240 fill and a plain copy of it at 4x, or (smear 1) a copy one row
// down (doubling bands on the GPU), or (smear 2) one row down and one column
// over (one pass): the software table against the GL table, the GPU finished
// each time.
void BM_FillAndCopyAt4x(benchmark::State& state) {
    const bool gl = state.range(0) != 0;
    if (gl && !open_context(4)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    if (!gl) SW_BACKEND.init(bench_vram().data()), SW_BACKEND.set_scale(4);
    const GrBackend& t = gl ? GL_BACKEND : SW_BACKEND;
    t.set_draw_area(0, 0, 1023, 511);
    uint32_t i = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            t.copy_rect(400, 0, state.range(1) == 2 ? 401 : 400, 1, 320, 240);
        } else {
            t.fill_rect(0, 0, 320, 240, uint16_t(i++ & 0x7FFF));
            t.copy_rect(0, 0, 400, 0, 320, 240);
        }
        if (gl) g_glp.p_glFinish();
    }
    if (gl) gl_renderer_shutdown();
    else SW_BACKEND.set_scale(1);
}
BENCHMARK(BM_FillAndCopyAt4x)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"opengl", "smear"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
