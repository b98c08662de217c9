// The benchmarks' EGL pbuffer host (see gl_bench_host.h).
#include "gl_bench_host.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "psx_gl_host.h"

namespace {

// Implements the GlHost callbacks on EGL with a pbuffer in place of a window. s_bench holds the
// display, config and surface, which are made on demand by bench_create and then shared by every
// later context. A requested size is only noted at first; the next bench_create compares it with
// the surface's own size and rebuilds the surface if they differ. Contexts belong to the caller,
// who gives them back through bench_destroy, while display and surface stay for reuse.
struct BenchEgl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig config = nullptr;
    int w = 960, h = 720;  // wanted
    int sw = 0, sh = 0;  // the surface's
};
BenchEgl s_bench;

void* bench_create(void*) {
    // Display setup runs until it has succeeded once.
    if (s_bench.display == EGL_NO_DISPLAY) {
        // The surfaceless platform needs no window system, so this works on a machine without a
        // desktop.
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
        // Stored only once a config is found, so after a failure the next call starts the setup
        // from the beginning.
        s_bench.display = d;
    }
    // After gl_bench_host_size(1280, 960) the old 960x720 surface is dropped here and a new one
    // made below. With an unchanged size the surface is kept.
    if (s_bench.surface != EGL_NO_SURFACE && (s_bench.sw != s_bench.w || s_bench.sh != s_bench.h)) {
        eglDestroySurface(s_bench.display, s_bench.surface);
        s_bench.surface = EGL_NO_SURFACE;
    }
    if (s_bench.surface == EGL_NO_SURFACE) {
        const EGLint size[] = {EGL_WIDTH, s_bench.w, EGL_HEIGHT, s_bench.h, EGL_NONE};
        s_bench.surface = eglCreatePbufferSurface(s_bench.display, s_bench.config, size);
        if (s_bench.surface == EGL_NO_SURFACE) return nullptr;
        // Recorded only after the surface exists, so bench_size reports what is really there and
        // not a size still waiting for the next context.
        s_bench.sw = s_bench.w, s_bench.sh = s_bench.h;
    }
    const EGLint attrs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(s_bench.display, s_bench.config, EGL_NO_CONTEXT, attrs);
    return ctx == EGL_NO_CONTEXT ? nullptr : ctx;
}
// Always null: this host offers no shared contexts.
void* bench_create_shared(void*, void*) { return nullptr; }
int bench_make_current(void*, void* ctx) {
    // A null context releases the current one, and EGL then wants no surface either, so both are
    // cleared together.
    const EGLSurface s = ctx ? s_bench.surface : EGL_NO_SURFACE;
    return eglMakeCurrent(s_bench.display, s, s, ctx ? static_cast<EGLContext>(ctx) : EGL_NO_CONTEXT) ? 1 : 0;
}
void bench_destroy(void* ctx) {
    if (ctx) eglDestroyContext(s_bench.display, static_cast<EGLContext>(ctx));
}
// EGL gives a swap no effect on a pbuffer, so no picture is shown and no display refresh is waited
// for.
int bench_swap(void*) { return eglSwapBuffers(s_bench.display, s_bench.surface) ? 1 : 0; }
void bench_size(void*, int* w, int* h) {
    *w = s_bench.sw;
    *h = s_bench.sh;
}
// Only answers whether the interval would be accepted: zero and above succeed, negative values are
// refused. No EGL state changes.
int bench_interval(int interval) { return interval >= 0; }
const char* bench_error() { return "no EGL pbuffer context"; }

const GlHost kBenchHost = {.name = "egl",
                           .create = bench_create,
                           .create_shared = bench_create_shared,
                           .make_current = bench_make_current,
                           .destroy = bench_destroy,
                           .swap = bench_swap,
                           .get_proc = gl_bench_proc,
                           .drawable_size = bench_size,
                           .set_swap_interval = bench_interval,
                           .error = bench_error};

}  // namespace

// Call this before the context is created; a context already in use keeps its surface size.
void gl_bench_host_size(int w, int h) {
    s_bench.w = w;
    s_bench.h = h;
}
const GlHost* gl_bench_host() { return &kBenchHost; }
void* gl_bench_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
