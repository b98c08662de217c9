// The GL context and everything the backend stands on: the loaded entry
// points, the capability cache, the full-VRAM surface at the internal scale
// and its fall-backs, and the teardown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gl_hd_cache.h"
#include "gl_present_thread.h"
#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_hiw.h"
#include "gl_wide.h"
#include "gl_post_run.h"
#include "gl_render_thread.h"
#include "gl_present.h"
#include "gl_scale.h"
#include "psx_gl_host.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

// Takes the GL backend from a bare window to a ready pipeline and back again. Init creates the
// context, fills the function table in g_glp, picks and allocates the scaled surface, builds
// programs and vertex arrays, and then sets raster_ok. State tied to the context lives in g_gl,
// and the helpers call GL through g_glp, so the table has to be loaded before they are used. Once
// the table has been requested, a fatal init error goes through fail_path, which destroys the
// context and clears both globals. The capability helpers remember the stencil and blend state so
// that asking for it need not reach the driver.
GlProcs g_glp;
GlCore g_gl;
// Kept apart from g_gl so that gl_core_reset does not touch it: a dynamic resolution request made
// before init, or between two contexts, is still there when the next init reads it.
GlSettings g_gl_settings;
GlUniforms g_glu;

namespace {

// Per-process switches, read once.
struct GlSwitches {
    int cap_cache = -1;  // -1 not read yet
    int sampler_units_once = -1;
};
GlSwitches s_switch;

void read_cap_switch() {
    if (s_switch.cap_cache >= 0) return;
    const char* v = psx_host_option("PSX_GL_CAP_CACHE");
    // An unset option leaves the cache on; only a value that begins with '0' turns it off.
    s_switch.cap_cache = v && v[0] == '0' ? 0 : 1;
}

// Maps a capability to its remembered state in g_gl: -1 unknown, 0 off, 1 on. Null means the
// capability is not tracked, and the callers then go to the driver.
int8_t* cap_entry(GLenum cap) {
    if (cap == GL_STENCIL_TEST) return &g_gl.cap_stencil;
    if (cap == GL_BLEND) return &g_gl.cap_blend;
    return nullptr;
}

// GL errors stay queued until they are read, so this runs before a step whose own glGetError
// result matters. It needs a current context and a loaded table.
void drain_errors() {
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
}

const char* gl_text(GLenum name) {
    const GLubyte* s = g_glp.p_glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : nullptr;
}

// Whether the context lists the extension `name`.
bool has_extension(const char* name) {
    // Extensions are read one by one through glGetStringi and compared as whole names, so a longer
    // name with the same beginning does not match. Without that entry point the extension counts
    // as absent.
    if (!g_glp.p_glGetStringi) return false;
    GLint n = 0;
    g_glp.p_glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const GLubyte* e = g_glp.p_glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (e && std::strcmp(reinterpret_cast<const char*>(e), name) == 0) return true;
    }
    return false;
}

// Releases the context; what was made on it goes with it.
void drop_context() {
    if (g_gl.ctx) {
        // The context is released from the thread before it is destroyed. Both calls need
        // g_gl.host and g_gl.win, so this has to run before g_gl is reset.
        g_gl.host->make_current(g_gl.win, nullptr);
        g_gl.host->destroy(g_gl.ctx);
    }
    g_gl.ctx = nullptr;
}

// Back to the no-context state; the requests made before init stay.
void reset_keeping_requests() {
    // gl_core_reset overwrites the conv pointer without freeing it, so the buffer is released
    // first.
    std::free(g_gl.conv);
    // These fields are requests or belong to the caller, not to the context. They are copied out
    // before the reset and written back after it; the VRAM pointer is carried over and not freed.
    const int req = g_gl.req_scale, dual = g_gl.cpu_auth_dual, interval = g_gl.swap_interval;
    const int hd = g_gl.hd_native_authority;
    uint16_t* vram = g_gl.vram;
    gl_core_reset();
    g_gl.req_scale = req;
    g_gl.cpu_auth_dual = dual;
    g_gl.hd_native_authority = hd;
    // gl_core_reset already made this call, but with default values in g_gl; it is repeated now
    // that the dual and HD authority requests are back.
    gl_route_refresh();
    g_gl.swap_interval = interval;
    g_gl.vram = vram;
    g_glp = GlProcs{};
}

// Common exit for init failures after the table load. The context goes first because the reset
// wipes the host and window that drop_context uses. The result is 0 so that init can return it
// directly.
int fail_path() {
    std::printf("psxmorvek: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    drop_context();
    reset_keeping_requests();
    return 0;
}

void delete_surface() {
    // Each name is tested and then zeroed, so this works on a surface that was only partly built
    // and may be called again.
    if (g_gl.hr_fbo) g_glp.p_glDeleteFramebuffers(1, &g_gl.hr_fbo);
    if (g_gl.scratch_fbo) g_glp.p_glDeleteFramebuffers(1, &g_gl.scratch_fbo);
    if (g_gl.hr_rb) g_glp.p_glDeleteRenderbuffers(1, &g_gl.hr_rb);
    if (g_gl.hr_tex) g_glp.p_glDeleteTextures(1, &g_gl.hr_tex);
    if (g_gl.scratch_tex) g_glp.p_glDeleteTextures(1, &g_gl.scratch_tex);
    g_gl.hr_fbo = g_gl.scratch_fbo = g_gl.hr_rb = g_gl.hr_tex = g_gl.scratch_tex = 0;
    g_gl.scratch_w = g_gl.scratch_h = g_gl.hr_alloc = 0;
}

// The full-VRAM surface, one scale lower after every failure; 0 at 1x.
int allocate_surface() {
    for (;;) {
        const int s = g_gl.hr_scale;
        // Leftover errors would otherwise be taken for a failed allocation and lower the scale for
        // no reason.
        drain_errors();
        g_gl.hr_tex = make_tex(1024 * s, 512 * s);
        // The scratch surface matches the main one up to 2x and is capped at 2048 a side above
        // that. Scale 2 gives 2048x1024, scale 3 gives 2048x1536, and scale 4 and up give
        // 2048x2048.
        g_gl.scratch_w = s <= 2 ? 1024 * s : 2048;
        g_gl.scratch_h = s <= 2 ? 512 * s : (512 * s < 2048 ? 512 * s : 2048);
        g_gl.scratch_tex = make_tex(g_gl.scratch_w, g_gl.scratch_h);
        g_glp.p_glGenRenderbuffers(1, &g_gl.hr_rb);
        g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, g_gl.hr_rb);
        g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
        g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        bool ok = g_glp.p_glGetError() == GL_NO_ERROR;
        // The short circuit skips framebuffer creation once storage has failed; the names not yet
        // made are still 0, which delete_surface accepts.
        ok = ok && make_fbo(&g_gl.hr_fbo, g_gl.hr_tex, g_gl.hr_rb);
        ok = ok && make_fbo(&g_gl.scratch_fbo, g_gl.scratch_tex, 0);
        ok = ok && g_glp.p_glGetError() == GL_NO_ERROR;
        if (ok) {
            g_gl.hr_alloc = s;
            return 1;
        }
        // Everything from this attempt is freed before the smaller one, so the two never hold
        // memory together.
        delete_surface();
        if (s <= 1) return 0;
        std::printf("psxmorvek: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                    s - 1);
        ++g_gl.scale_alloc_retries;
        // Both scales drop together, and init derives its shifts and messages from them
        // afterwards. A request for 4x that fails twice ends at 2x with scale_alloc_retries at 2.
        g_gl.hr_scale = g_gl.out_scale = s - 1;
    }
}

void choose_scale() {
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    g_glp.p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    g_glp.p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    g_glp.p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    drain_errors();
    int d = 0;
    // Takes the smallest positive limit and ignores values a query left at zero. With texture
    // 16384, renderbuffer 8192 and viewport 16384x16384, d becomes 8192; if nothing was reported
    // it stays 0.
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v > 0 && (d == 0 || v < d)) d = v;
    g_gl.gl_max_dim = gl_apply_max_dim(psx_host_option("PSX_GL_MAX_DIM"), d);
    g_gl.vram_budget = gl_parse_vram_budget(psx_host_option("PSX_GL_VRAM_BUDGET_MB"));
    const GlScalePlan plan = gl_scale_plan(g_gl.req_scale, g_gl.gl_max_dim, g_gl.vram_budget,
                                           gl_parse_hires_window(psx_host_option("PSX_GL_HIRES_WINDOW")));
    g_gl.hr_scale = plan.hr_scale;
    g_gl.out_scale = plan.out_scale;
    g_gl.scale_clamp_reason = plan.reason;
    g_gl.hiw = plan.hiw;
    g_gl.hiw_scratch_w = g_gl.hiw_scratch_h = 0;
    g_gl.scratch_refused_logged = g_gl.hiw_scratch_refused_logged = 0;
    if (plan.message[0]) std::fputs(plan.message, stdout);
}

// An unset or empty option yields the caller's default. Otherwise only the first character counts:
// "0" is off, while "1" and even "no" are on.
bool env_on(const char* name, bool unset) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return unset;
    return v[0] != '0';
}

// GPU timing objects for the frame trace: scene and present queries, and
// four pools of timestamp queries when timestamps exist.
void make_timing_queries() {
    // Timing is on by default but the frame trace is not, so the queries are made only when the
    // trace is asked for. Each early return leaves pf_on at 0, which gl_renderer_gpu_timing
    // reports.
    if (!env_on("PSX_GL_PERF", true) || !env_on("PSX_FRAME_TRACE", false)) return;
    if (!g_glp.p_glGenQueries || !g_glp.p_glBeginQuery || !g_glp.p_glEndQuery || !g_glp.p_glGetQueryObjectui64v) return;
    g_glp.p_glGenQueries(4, g_gl.pf_scene_q);
    g_glp.p_glGenQueries(4, g_gl.pf_present_q);
    g_gl.mq_ok = g_glp.p_glQueryCounter != nullptr;
    if (g_gl.mq_ok)
        for (int i = 0; i < 4; ++i) {
            g_glp.p_glGenQueries(2048, g_gl.mq_q[i]);
            g_gl.mq_n[i] = g_gl.mq_over[i] = 0;
        }
    g_gl.mq_open = 0, g_gl.pf_b = 0;
    const uint64_t f = psx_host_perf_frequency();
    // A host that reports no frequency gets 1, so pf_freq is never zero while timing is on.
    g_gl.pf_freq = f ? f : 1;
    g_gl.pf_scenes = g_gl.pf_frames = 0;
    g_gl.pf_on = 1;
}

void make_vertex_arrays() {
    // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at that moment in the
    // bound vertex array, so both have to be bound before each use of this helper.
    auto attrib = [](GLuint index, GLint size, GLsizei stride, size_t offset) {
        g_glp.p_glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        g_glp.p_glEnableVertexAttribArray(index);
    };
    g_glp.p_glGenVertexArrays(1, &g_gl.geo_vao);
    g_glp.p_glGenBuffers(1, &g_gl.geo_vbo);
    g_glp.p_glBindVertexArray(g_gl.geo_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_vbo);
    // Six floats per vertex: two at byte 0 and four at byte 8, which makes the stride 24.
    attrib(0, 2, 24, 0);
    attrib(1, 4, 24, 8);
    // The primitive's shape beside each untextured vertex (gl_draw.cpp).
    g_glp.p_glGenBuffers(1, &g_gl.geo_shape_vbo);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.geo_shape_vbo);
    // The same vertex array now takes attributes 2 to 4 from a second buffer of ten floats, 40
    // bytes, per vertex. Both buffers are indexed by the same vertex number, so they must hold
    // matching entries in the same order.
    attrib(2, 4, 40, 0);
    attrib(3, 4, 40, 16);
    attrib(4, 2, 40, 32);
    // Their triangles' rows, read by the fragment stage.
    g_glp.p_glGenBuffers(1, &g_gl.geo_span_buf);
    g_glp.p_glBindBuffer(GL_TEXTURE_BUFFER, g_gl.geo_span_buf);
    g_glp.p_glBufferData(GL_TEXTURE_BUFFER, 8, nullptr, GL_STREAM_DRAW);
    g_glp.p_glGenTextures(1, &g_gl.geo_span_tex);
    // The buffer texture is bound on a unit of its own and stays there. Unit 0 is made active
    // again afterwards because make_tex and similar helpers bind on whichever unit is active.
    g_glp.p_glActiveTexture(GL_TEXTURE0 + kGeoSpanUnit);
    g_glp.p_glBindTexture(GL_TEXTURE_BUFFER, g_gl.geo_span_tex);
    g_glp.p_glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, g_gl.geo_span_buf);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
    GLint span_max = 0;
    g_glp.p_glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &span_max);
    // Rows are RGBA32I texels, so the driver's texel limit is also a row limit. The smaller of
    // that and kGeoSpanRows is used, or kGeoSpanRows alone if the query gave nothing.
    g_gl.geo_span_cap = span_max > 0 && span_max < kGeoSpanRows ? span_max : kGeoSpanRows;
    // The textured vertex: 27 floats in 14 attributes.
    static const struct {
        GLint size;
        size_t offset;
    } kTex[14] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                  {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    g_glp.p_glGenVertexArrays(1, &g_gl.tex_vao);
    g_glp.p_glGenBuffers(1, &g_gl.tex_vbo);
    g_glp.p_glBindVertexArray(g_gl.tex_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.tex_vbo);
    // The stride of 108 is 27 floats of 4 bytes; the last attribute is one float at 104 and ends
    // exactly there. A change to the vertex layout has to update the table, the stride and the
    // code that fills the buffer together.
    for (GLuint i = 0; i < 14; ++i) attrib(i, kTex[i].size, 108, kTex[i].offset);
    g_glp.p_glGenVertexArrays(1, &g_gl.blit_vao);
    g_glp.p_glGenBuffers(1, &g_gl.blit_vbo);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    attrib(0, 2, 8, 0);
    g_glp.p_glGenVertexArrays(1, &g_gl.empty_vao);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

// Puts g_gl back to its defaults without freeing anything it refers to. GL objects and the conv
// buffer must be released by the caller beforehand.
void gl_core_reset() {
    g_gl = GlCore{};
    gl_route_refresh();
}

// ---- Entry points ---------------------------------------------------------------
int gl_procs_load(void* (*get_proc)(const char*), GlProcs* out, const char** missing) {
    GlProcs p{};
    const char* first_missing = nullptr;
#define KV_GL_LOAD(type, name, required)                                       \
    p.p_##name = reinterpret_cast<type>(get_proc ? get_proc(#name) : nullptr); \
    if ((required) && !p.p_##name && !first_missing) first_missing = #name;
    // The loop in the macro list does not stop at a missing entry: the rest are still loaded, and
    // only the first missing required name is kept. Init depends on this, as it uses a few entries
    // of an incomplete table to print the driver's version.
    KV_GL_PROCS(KV_GL_LOAD)
#undef KV_GL_LOAD
    // Every framebuffer bind passes through the redirect.
    if (p.p_glBindFramebuffer && p.p_glBindFramebuffer != gl_bind_fb_redirect) {
        p.p_glBindFramebuffer_raw = p.p_glBindFramebuffer;
        p.p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    *out = p;
    if (missing) *missing = first_missing;
    return first_missing ? 0 : 1;
}

// While the present thread serves, the window's framebuffer is the current
// slot; every other bind passes as asked.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0 && g_glpt.on) framebuffer = pt_target_fbo();
    g_glp.p_glBindFramebuffer_raw(target, framebuffer);
}

int gl_sampler_units_once() {
    // Read on first use and then remembered. Only the exact text "0" turns it off, unlike the
    // capability cache switch, which looks at the first character alone.
    if (s_switch.sampler_units_once < 0) {
        const char* v = psx_host_option("PSX_GL_SAMPLER_UNITS_ONCE");
        s_switch.sampler_units_once = v && !std::strcmp(v, "0") ? 0 : 1;
    }
    return s_switch.sampler_units_once;
}

// ---- Capability cache -----------------------------------------------------------
void glcap_enable(GLenum cap) {
    read_cap_switch();
    g_glp.p_glEnable(cap);
    // The driver call is made every time; the cache only spares later queries. Code that switches
    // stencil or blend without these helpers would leave the remembered state stale.
    if (int8_t* e = cap_entry(cap); e && s_switch.cap_cache) *e = 1;
}

void glcap_disable_cached(GLenum cap) {
    read_cap_switch();
    g_glp.p_glDisable(cap);
    if (int8_t* e = cap_entry(cap); e && s_switch.cap_cache) *e = 0;
}

int glcap_is_enabled(GLenum cap) {
    read_cap_switch();
    int8_t* e = cap_entry(cap);
    // A negative entry means the state is not yet known in this context, so the driver is asked
    // once and the answer stored. Untracked capabilities, or a cache that is switched off, ask
    // every time.
    if (e && s_switch.cap_cache && *e >= 0) return *e;
    const int on = g_glp.p_glIsEnabled(cap) ? 1 : 0;
    if (e && s_switch.cap_cache) *e = int8_t(on);
    return on;
}

void glcap_disable(GLenum) {
    read_cap_switch();
    g_glp.p_glDisable(GL_SCISSOR_TEST);
}

// ---- Shaders, textures, framebuffers ---------------------------------------------
GLuint compile_shader(GLenum type, const char* source) {
    const GLuint sh = g_glp.p_glCreateShader(type);
    g_glp.p_glShaderSource(sh, 1, &source, nullptr);
    g_glp.p_glCompileShader(sh);
    GLint ok = 0;
    g_glp.p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok) return sh;
    char log[1024] = {};
    g_glp.p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    std::printf("psxmorvek: GL shader compile failed: %s\n", log);
    g_glp.p_glDeleteShader(sh);
    return 0;
}

GLuint build_program_ex(const char* vs_src, const char* fs_src, int dual_source) {
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vs_src);
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fs_src);
    // Both stages are compiled before either is checked, so errors in both reach the log in one
    // run. The stage that did compile is deleted here.
    if (!vs || !fs) {
        if (vs) g_glp.p_glDeleteShader(vs);
        if (fs) g_glp.p_glDeleteShader(fs);
        return 0;
    }
    const GLuint prog = g_glp.p_glCreateProgram();
    g_glp.p_glAttachShader(prog, vs);
    g_glp.p_glAttachShader(prog, fs);
    if (dual_source) {
        // Both outputs go to colour number 0, with "blend_factor" as the second blend source at
        // index 1. These bindings take effect only at link time, so they must come before
        // glLinkProgram.
        g_glp.p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        g_glp.p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    g_glp.p_glLinkProgram(prog);
    // After linking, the shaders are only marked for deletion; GL keeps them as long as they are
    // attached to the program.
    g_glp.p_glDeleteShader(vs);
    g_glp.p_glDeleteShader(fs);
    GLint ok = 0;
    g_glp.p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok) return prog;
    char log[1024] = {};
    g_glp.p_glGetProgramInfoLog(prog, sizeof log, nullptr, log);
    std::printf("psxmorvek: GL program link failed: %s\n", log);
    return 0;
}

namespace {

int dyn_resources() {
    if (!gl_dyn_programs_build()) return 0;
    // A nonzero framebuffer name means an earlier call finished the job, so turning the feature on
    // repeatedly creates nothing new.
    if (g_gl.dyn_tl_fbo) return 1;
    g_gl.dyn_tl_tex = make_tex(1024, 512);
    if (!make_fbo(&g_gl.dyn_tl_fbo, g_gl.dyn_tl_tex, 0)) {
        // make_fbo leaves its framebuffer name in place when the check fails, so both objects are
        // deleted here and zeroed; a later call can then try again.
        g_glp.p_glDeleteFramebuffers(1, &g_gl.dyn_tl_fbo);
        g_glp.p_glDeleteTextures(1, &g_gl.dyn_tl_tex);
        g_gl.dyn_tl_fbo = g_gl.dyn_tl_tex = 0;
        return 0;
    }
    // New texture storage has undefined contents, so it is cleared to zero. The scissor test is
    // turned off first because it would limit the clear to its rectangle.
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.dyn_tl_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

}  // namespace

// Passing 0 for depth_stencil makes a colour-only framebuffer. On failure the name stays in *fbo
// for the caller to delete, and the status is kept in last_fbo_status. Framebuffer 0 is bound on
// return, so callers must bind their own again.
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    g_glp.p_glGenFramebuffers(1, fbo);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil)
        g_glp.p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    g_gl.last_fbo_status = g_glp.p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (g_gl.last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("psxmorvek: GL FBO incomplete (0x%X)\n", g_gl.last_fbo_status);
    return 0;
}

// Acts on whichever 2D texture is bound to the active unit.
void tex_params(GLint filter) {
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Leaves the new texture bound and does not check for errors; allocation failures show up later
// through glGetError or the framebuffer check.
GLuint make_tex(int w, int h) {
    GLuint t = 0;
    g_glp.p_glGenTextures(1, &t);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, t);
    tex_params(GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return t;
}

int stage_tex_grow(GLuint tex, int* w, int* h, int want_w, int want_h, const char* label, int* refused_logged) {
    if (*w >= want_w && *h >= want_h) return 1;
    // Each side grows on its own and never shrinks: a 1024x512 texture asked for 512x1024 becomes
    // 1024x1024.
    const int nw = want_w > *w ? want_w : *w, nh = want_h > *h ? want_h : *h;
    // A size over the limit is refused before the texture is touched, so its contents survive. A
    // gl_max_dim of 0 means no limit is known and the driver decides.
    bool refused = nw <= 0 || nh <= 0 || (g_gl.gl_max_dim > 0 && (nw > nh ? nw : nh) > g_gl.gl_max_dim);
    if (!refused) {
        drain_errors();
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
        // New storage discards the old pixels, so a caller that needs them must draw or upload
        // again after a successful growth.
        g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (g_glp.p_glGetError() == GL_NO_ERROR) {
            *w = nw;
            *h = nh;
            return 1;
        }
        // The failed call may have cost the texture its storage, so the old size is allocated
        // again. *w and *h still describe it, but its pixels are undefined.
        if (*w > 0 && *h > 0)
            g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        drain_errors();
        refused = true;
    }
    // The flag belongs to the caller, so a refusal that recurs every frame is printed once;
    // choose_scale clears the scratch flags for a new context.
    if (refused_logged && !*refused_logged) {
        std::printf("psxmorvek: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, g_gl.gl_max_dim,
                    *w, *h);
        *refused_logged = 1;
    }
    return 0;
}

// ---- Init and shutdown ------------------------------------------------------------
int gl_renderer_init_context(const GlHost* host, void* window) {
    // A second call with a live context changes nothing and returns 1; a null host returns 0.
    if (g_gl.ctx || !host) return g_gl.ctx ? 1 : 0;
    gl_present_release();  // a new context presents from scratch
    g_gl.present_w = g_gl.present_h = 0;
    g_gl.host = host;
    g_gl.win = window;
    g_gl.ctx = host->create(window);
    // A new context shares no state with the last one, so the remembered stencil and blend states
    // go back to unknown.
    g_gl.cap_stencil = g_gl.cap_blend = -1;
    if (!g_gl.ctx) {
        std::printf("psxmorvek: GL context creation failed (%s)\n", host->error());
        std::fflush(stdout);
        return 0;
    }
    if (!host->make_current(window, g_gl.ctx)) {
        std::printf("psxmorvek: MakeCurrent failed (%s)\n", host->error());
        std::fflush(stdout);
        drop_context();
        return 0;
    }
    // An interval of -1 asks for adaptive sync, which not every driver offers; if it is refused,
    // ordinary sync at 1 is used and recorded. Refusals of other values are not acted on.
    if (!host->set_swap_interval(g_gl.swap_interval) && g_gl.swap_interval == -1) {
        host->set_swap_interval(1);
        g_gl.swap_interval = 1;
    }
    // The table first: even the 1.1 calls below go through it.
    const char* missing = nullptr;
    const int loaded = gl_procs_load(host->get_proc, &g_glp, &missing);
    // These three are needed by the next few lines, so they are checked ahead of the full result
    // in loaded, which is tested once the driver's version has been printed.
    if (!g_glp.p_glDisable || !g_glp.p_glGetString || !g_glp.p_glIsEnabled) return fail_path();
    glcap_disable_cached(GL_DEPTH_TEST);
    glcap_disable_cached(GL_CULL_FACE);
    const char* version = gl_text(GL_VERSION);
    const char* renderer = gl_text(GL_RENDERER);
    std::printf("psxmorvek: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
    g_gl.vendor_nvidia = gl_vendor_is_nvidia(gl_text(GL_VENDOR));
    g_gl.cpu_raster = gl_renderer_name_is_cpu_rasteriser(renderer);
    if (!loaded) return fail_path();
    g_gl.dest_fetch = has_extension("GL_EXT_shader_framebuffer_fetch") ? 1 : 0;
    g_glp.p_glGenTextures(1, &g_gl.present_tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.present_tex);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!gl_present_program_build()) return fail_path();
    g_glp.p_glGenVertexArrays(1, &g_gl.present_vao);
    choose_scale();
    g_gl.scale_alloc_retries = 0;
    if (!gl_programs_build()) return fail_path();
    // 1024 * 512 * 4 = 2097152 bytes, room for the whole VRAM at four bytes per pixel.
    // reset_keeping_requests frees it, on failure as well as at shutdown.
    g_gl.conv = static_cast<uint8_t*>(std::malloc(2097152));
    if (!g_gl.conv) return fail_path();
    g_gl.up_tex = make_tex(1024, 512);
    g_glp.p_glGenTextures(1, &g_gl.raw_tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    // Nearest filtering is required here: an integer texture such as GL_R16UI is incomplete, and
    // cannot be sampled, with linear filtering.
    tex_params(GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, 1024, 512, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    // One texel each, so both textures have GPU storage before the first draw.
    const uint8_t zero_rgba[4] = {0, 0, 0, 0};
    const uint16_t zero_word = 0;
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.up_tex);
    g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero_rgba);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
    g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    g_glp.p_glFinish();
    if (!allocate_surface()) return fail_path();
    if (!make_fbo(&g_gl.raw_fbo, g_gl.raw_tex, 0)) return fail_path();
    if (g_gl.hiw) {
        g_gl.hiw_scratch_w = g_gl.hiw_scratch_h = 64;
        g_gl.hiw_scratch_tex = make_tex(64, 64);
        // Failure here does not stop init; the name and size go back to 0, meaning no such scratch
        // surface exists yet.
        if (!make_fbo(&g_gl.hiw_scratch_fbo, g_gl.hiw_scratch_tex, 0)) {
            g_glp.p_glDeleteFramebuffers(1, &g_gl.hiw_scratch_fbo);
            g_glp.p_glDeleteTextures(1, &g_gl.hiw_scratch_tex);
            g_gl.hiw_scratch_fbo = g_gl.hiw_scratch_tex = 0;
            g_gl.hiw_scratch_w = g_gl.hiw_scratch_h = 0;
        }
    }
    // Half a scaled pixel less 1/64, computed after allocate_surface because that may have lowered
    // the scale. At 1x the shift is 0.484375, at 2x 0.234375 and at 4x 0.109375.
    g_gl.shift_hr = 0.5f / float(g_gl.hr_scale) - 0.015625f;
    g_gl.shift_hi = 0.5f / float(g_gl.out_scale) - 0.015625f;
    gl_programs_lookup_uniforms();
    make_vertex_arrays();
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    // Clears obey both the scissor rectangle and the stencil write mask, so the scissor goes off
    // and the mask is opened to 0xFF; otherwise parts of the new surface could keep undefined
    // values.
    glcap_disable(GL_SCISSOR_TEST);
    g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_glp.p_glClearStencil(0);
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.alloc_scale = 0;
    coh_reset_for_context();  // the GPU surface starts as a copy of CPU VRAM
    gl_stencil_reset();
    gl_wide_reset();
    gl_hiw_reset();
    gl_batch_reset();
    // From here gl_renderer_ready answers 1. It is set only after the surface, programs and vertex
    // arrays exist.
    g_gl.raster_ok = 1;
    g_glcoh.display_d24 = gpu_display_is_depth24();  // as it stands: a mode change may have come before
    gl_route_refresh();
    // Dynamic resolution, when it is on, needs its step resources.
    if (g_gl_settings.dyn_on && !g_gl.hiw && !g_gl.cpu_auth_dual && g_gl.hr_scale > 1) {
        if (dyn_resources()) {
            g_gl.alloc_scale = g_gl.hr_scale;
            std::printf(
                "psxmorvek: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                g_gl.hr_scale, g_gl.hr_scale);
        } else {
            std::printf("psxmorvek: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                        g_gl.hr_scale);
        }
    }
    make_timing_queries();
    if (g_gl.cpu_auth_dual)
        std::printf(
            "psxmorvek: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
            "readback)\n",
            g_gl.out_scale, g_gl.hiw ? " windowed" : "");
    else
        std::printf(
            "psxmorvek: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
            "copy/upload)\n",
            g_gl.out_scale, g_gl.hiw ? " windowed" : "");
    std::printf("psxmorvek: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    gl_present_bezel_context_up();
    return 1;
}

void gl_renderer_shutdown() {
    // The render thread is stopped first because a context can be current on only one thread at a
    // time, and the next step makes it current here.
    gl_renderer_render_thread_stop();
    if (g_gl.ctx) {
        g_gl.host->make_current(g_gl.win, g_gl.ctx);
        // The release calls run while the context is current and the table is loaded. drop_context
        // and the reset come last, since they take away both.
        gl_present_release();
        gl_post_forget_gl();
        gl_pass_forget_gl();
        gl_stereo_forget_gl();
        gl_textured_forget_gl();
        gl_texture_banks_forget_gl();
        gl_hd_cache_release();
        gl_hiw_release();
        drop_context();
    }
    reset_keeping_requests();
}

int gl_vendor_is_nvidia(const char* vendor) { return vendor && std::strstr(vendor, "NVIDIA") ? 1 : 0; }
int gl_renderer_vendor_is_nvidia() { return g_gl.vendor_nvidia; }
// Matches anywhere in the string, because drivers add details such as version and vector width
// after the rasteriser's name. The match is case-sensitive, and null gives 0.
int gl_renderer_name_is_cpu_rasteriser(const char* renderer) {
    if (!renderer) return 0;
    for (const char* name : {"llvmpipe", "softpipe", "swrast"})
        if (std::strstr(renderer, name)) return 1;
    return 0;
}
int gl_renderer_cpu_rasteriser() { return g_gl.ctx ? g_gl.cpu_raster : 0; }
int gl_renderer_ready() { return g_gl.ctx && g_gl.raster_ok ? 1 : 0; }

int gl_renderer_set_dynamic_resolution(int on) {
    GL_RTH_HOLD("set_dynamic_resolution");
    if (!g_gl.ctx) {
        // Without a context only the wish is stored, for init to act on, and the answer is simply
        // 0 or 1. With a context the answer is the highest scale available, or 0.
        g_gl_settings.dyn_on = on != 0;
        return on != 0;
    }
    g_gl_settings.dyn_on = on != 0;
    if (!g_gl.raster_ok) return 0;
    if (on) {
        if (g_gl.alloc_scale) return g_gl.alloc_scale;
        // High-resolution windows and the CPU authority never step: nothing
        // is prepared, so there is no ceiling to answer.
        if (g_gl.hiw || g_gl.cpu_auth_dual) return 0;
        if (g_gl.hr_scale < 2) return 0;
        if (!dyn_resources()) return 0;
        // With an hr_scale of 4 the first successful call returns 4, and later ones return the
        // same value from the early exit above.
        return g_gl.alloc_scale = g_gl.hr_scale;
    }
    // Turning the feature off frees nothing: the full level is put in dyn_pending, and alloc_scale
    // stays set, so turning it on again needs no new resources.
    if (g_gl.alloc_scale) g_gl.dyn_pending = g_gl.alloc_scale;
    return g_gl.alloc_scale;
}

int gl_renderer_dynamic_resolution() { return g_gl_settings.dyn_on; }

int gl_renderer_gpu_timing(int* timestamps) {
    // Reports timestamps only when timing as a whole is running too; the pointer may be null if
    // the caller does not need that detail.
    if (timestamps) *timestamps = g_gl.pf_on && g_gl.mq_ok;
    return g_gl.pf_on;
}
