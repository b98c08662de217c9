// The GL host on EGL: Mesa's surfaceless platform, one small pbuffer as the
// draw surface, a 3.3 core context. The fake back end is the same context
// whose swap only counts, for checks of the swap path.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <string>

#include "psx_gl_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string_view>

// Mesa unloads its driver at eglTerminate, and LeakSanitizer cannot then name
// the module of the driver's own leaks for tools/lsan.supp. A sanitized build
// keeps the system's libraries it loaded; the program's own modules (BIOS
// modules, overlay units) are closed as in any build, so one rebuilt at its
// path is loaded anew.
extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (!real || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    const std::string_view name = map->l_name;
    if (name.starts_with("/usr/") || name.starts_with("/lib")) return 0;
    return real(handle);
}
#endif

namespace {

struct EglHost {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;  // the pbuffer every context draws on
    int contexts = 0;  // live contexts; the display is left when the last goes
    int want_w = 16, want_h = 16;  // the next pbuffer's size
    int w = 16, h = 16;  // the pbuffer's
    uint64_t fake_swaps = 0;
    std::string error;
};
EglHost s_egl;

void fail(const char* step) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%X)", step, unsigned(eglGetError()));
    s_egl.error = text;
}

bool ensure_display() {
    if (s_egl.display != EGL_NO_DISPLAY) return true;
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
        fail("eglGetPlatformDisplay(surfaceless)");
        return false;
    }
    if (!eglInitialize(d, nullptr, nullptr)) {
        fail("eglInitialize");
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        fail("eglBindAPI");
        eglTerminate(d);
        return false;
    }
    // No depth or stencil (configs sort by the smallest): the renderer
    // draws into its own targets, and llvmpipe draws a plain present into
    // a surface without them much faster.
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
                           0,
                           EGL_STENCIL_SIZE,
                           0,
                           EGL_NONE};
    EGLConfig cfg = nullptr;
    EGLint n = 0;
    if (!eglChooseConfig(d, want, &cfg, 1, &n) || n < 1) {
        fail("eglChooseConfig");
        eglTerminate(d);
        return false;
    }
    const EGLint size[] = {EGL_WIDTH, s_egl.want_w, EGL_HEIGHT, s_egl.want_h, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(d, cfg, size);
    if (s == EGL_NO_SURFACE) {
        fail("eglCreatePbufferSurface");
        eglTerminate(d);
        return false;
    }
    s_egl.display = d;
    s_egl.config = cfg;
    s_egl.surface = s;
    s_egl.w = s_egl.want_w, s_egl.h = s_egl.want_h;
    return true;
}

void leave_display() {
    if (s_egl.contexts > 0 || s_egl.display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(s_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(s_egl.display, s_egl.surface);
    eglTerminate(s_egl.display);
    s_egl.display = EGL_NO_DISPLAY;
    s_egl.surface = EGL_NO_SURFACE;
    s_egl.config = nullptr;
}

void* make_context(EGLContext share) {
    if (!ensure_display()) return nullptr;
    const EGLint attrs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(s_egl.display, s_egl.config, share, attrs);
    if (ctx == EGL_NO_CONTEXT) {
        fail("eglCreateContext(3.3 core)");
        leave_display();
        return nullptr;
    }
    ++s_egl.contexts;
    return ctx;
}

void* egl_create(void*) { return make_context(EGL_NO_CONTEXT); }
void* egl_create_shared(void*, void* share) { return share ? make_context(static_cast<EGLContext>(share)) : nullptr; }

int egl_make_current(void*, void* ctx) {
    if (s_egl.display == EGL_NO_DISPLAY) return ctx == nullptr;
    const EGLSurface s = ctx ? s_egl.surface : EGL_NO_SURFACE;
    if (eglMakeCurrent(s_egl.display, s, s, ctx ? static_cast<EGLContext>(ctx) : EGL_NO_CONTEXT)) return 1;
    fail("eglMakeCurrent");
    return 0;
}

int egl_make_current_surfaceless(void*, void* ctx) {
    if (s_egl.display == EGL_NO_DISPLAY || !ctx) return 0;
    if (eglMakeCurrent(s_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(ctx))) return 1;
    fail("eglMakeCurrent(surfaceless)");
    return 0;
}

void egl_destroy(void* ctx) {
    if (!ctx || s_egl.display == EGL_NO_DISPLAY) return;
    if (eglGetCurrentContext() == static_cast<EGLContext>(ctx))
        eglMakeCurrent(s_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_egl.display, static_cast<EGLContext>(ctx));
    --s_egl.contexts;
    leave_display();
}

int egl_swap(void*) { return s_egl.display != EGL_NO_DISPLAY && eglSwapBuffers(s_egl.display, s_egl.surface) ? 1 : 0; }

void* egl_get_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

void egl_drawable_size(void*, int* w, int* h) {
    if (w) *w = s_egl.w;
    if (h) *h = s_egl.h;
}

// A pbuffer has no display to pace against: adaptive is refused like a
// driver without it, the plain intervals are taken.
int egl_swap_interval(int interval) { return interval >= 0; }

const char* egl_error() { return s_egl.error.c_str(); }

const GlHost kEgl = {.name = "egl",
                     .create = egl_create,
                     .create_shared = egl_create_shared,
                     .make_current = egl_make_current,
                     .make_current_shared_window = egl_make_current_surfaceless,
                     .destroy = egl_destroy,
                     .swap = egl_swap,
                     .get_proc = egl_get_proc,
                     .drawable_size = egl_drawable_size,
                     .set_swap_interval = egl_swap_interval,
                     .error = egl_error};

int fake_swap(void*) {
    ++s_egl.fake_swaps;
    return 1;
}

const GlHost kFake = {.name = "fake",
                      .create = egl_create,
                      .create_shared = egl_create_shared,
                      .make_current = egl_make_current,
                      .make_current_shared_window = egl_make_current_surfaceless,
                      .destroy = egl_destroy,
                      .swap = fake_swap,
                      .get_proc = egl_get_proc,
                      .drawable_size = egl_drawable_size,
                      .set_swap_interval = egl_swap_interval,
                      .error = egl_error};

}  // namespace

const GlHost* gl_host_egl() { return &kEgl; }
const GlHost* gl_host_fake() { return &kFake; }
uint64_t gl_host_fake_swaps() { return s_egl.fake_swaps; }

void gl_host_egl_set_size(int w, int h) {
    s_egl.want_w = w > 0 ? w : 16;
    s_egl.want_h = h > 0 ? h : 16;
}
