// One OpenGL present of a changed 320x240 frame (quad from the scaled copy,
// composition, swap) into a 960x720 pbuffer at 1x, 4x and 8x on llvmpipe
// (goal: under 3 ms each), and the present of an unchanged frame, which
// decides before any GL call (the GL table is emptied around it).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_gl_host.h"

namespace {

constexpr int kW = 960, kH = 720;

// A window-sized pbuffer: the hosts' own pbuffer is 16x16, too small to
// show what a window's present costs.
struct BenchEgl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig config = nullptr;
};
BenchEgl s_bench;

void* bench_create(void*) {
    if (s_bench.display == EGL_NO_DISPLAY) {
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
        const EGLint want[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_DEPTH_SIZE,
                               24,
                               EGL_STENCIL_SIZE,
                               8,
                               EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(d, want, &s_bench.config, 1, &n) || n < 1) return nullptr;
        const EGLint size[] = {EGL_WIDTH, kW, EGL_HEIGHT, kH, EGL_NONE};
        s_bench.surface = eglCreatePbufferSurface(d, s_bench.config, size);
        if (s_bench.surface == EGL_NO_SURFACE) return nullptr;
        s_bench.display = d;
    }
    const EGLint attrs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(s_bench.display, s_bench.config, EGL_NO_CONTEXT, attrs);
    return ctx == EGL_NO_CONTEXT ? nullptr : ctx;
}
void* bench_create_shared(void*, void*) { return nullptr; }
int bench_make_current(void*, void* ctx) {
    const EGLSurface s = ctx ? s_bench.surface : EGL_NO_SURFACE;
    return eglMakeCurrent(s_bench.display, s, s, ctx ? static_cast<EGLContext>(ctx) : EGL_NO_CONTEXT) ? 1 : 0;
}
void bench_destroy(void* ctx) {
    if (ctx) eglDestroyContext(s_bench.display, static_cast<EGLContext>(ctx));
}
int bench_swap(void*) { return eglSwapBuffers(s_bench.display, s_bench.surface) ? 1 : 0; }
void* bench_get_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
void bench_size(void*, int* w, int* h) {
    *w = kW;
    *h = kH;
}
int bench_interval(int interval) { return interval >= 0; }
const char* bench_error() { return "no EGL pbuffer context"; }

const GlHost kBenchHost = {.name = "egl",
                           .create = bench_create,
                           .create_shared = bench_create_shared,
                           .make_current = bench_make_current,
                           .destroy = bench_destroy,
                           .swap = bench_swap,
                           .get_proc = bench_get_proc,
                           .drawable_size = bench_size,
                           .set_swap_interval = bench_interval,
                           .error = bench_error};

std::vector<uint16_t>& bench_vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

// A context at `scale` with a frame in VRAM and its GPU copy; false skips.
bool open_context(benchmark::State& state, int scale) {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    std::vector<uint16_t>& vram = bench_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = uint16_t((x * 7 + y * 3) & 0x7FFF);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.set_scale(scale);
    std::FILE* keep = stdout;
    stdout = std::fopen("/dev/null", "w");
    const int ok = gl_renderer_init_context(&kBenchHost, nullptr);
    std::fclose(stdout);
    stdout = keep;
    if (!ok) state.SkipWithError("no OpenGL context");
    return ok != 0;
}

void close_context() {
    gl_renderer_shutdown();
    GL_BACKEND.set_scale(1);
}

void BM_GlPresentChangedFrame(benchmark::State& state) {
    if (!open_context(state, int(state.range(0)))) return;
    up_add(0, 0, 319, 239);
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(bench_get_proc("glFinish"));
    // The first present also sends all of VRAM up at scale: not what a frame costs.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    finish();
    for (auto _ : state) {
        for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;  // the guest drew the whole frame
        if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 1) {
            state.SkipWithError("the changed frame was not presented");
            break;
        }
        finish();  // the present's work done, not only queued
    }
    close_context();
}
BENCHMARK(BM_GlPresentChangedFrame)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlPresentUnchangedFrame(benchmark::State& state) {
    if (!open_context(state, 1)) return;
    up_add(0, 0, 319, 239);
    gl_renderer_invalidate_present();
    // The forced presents after a context comes up, then the first skip.
    for (int i = 0; i < 32 && gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 0; ++i) {}
    // Any GL call from here on would jump through a null entry.
    const GlProcs loaded = g_glp;
    g_glp = GlProcs{};
    for (auto _ : state)
        if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 0) {
            state.SkipWithError("an unchanged frame was drawn");
            break;
        }
    g_glp = loaded;
    close_context();
}
BENCHMARK(BM_GlPresentUnchangedFrame);

}  // namespace
