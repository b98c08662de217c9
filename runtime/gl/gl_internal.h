// The OpenGL backend's own view: the loaded GL entry points, the renderer's
// module state, and the helpers the backend's files share.
//
// Rules of the OpenGL renderer (read before adding a draw path):
// - Context and calls. A GL context comes only from a `GlHost`
//   (psx_gl_host.h: SDL for the window, EGL for hidden runs and tools); every
//   GL call goes through the loaded table below (an entry in KV_GL_PROCS).
//   The renderer reaches the GPU front only through its registration
//   (`gl_renderer_register`, gr_backend.h's `gr_register_renderer`).
// - Two copies of VRAM. The GPU copy is drawn at the internal scale; the CPU
//   copy is the software rasteriser's. A slot drawn on the GPU draws after
//   the pending uploads and marks its box changed; a slot not drawn there
//   syncs the CPU copy, draws in software and queues its box for upload. CPU
//   readers of VRAM outside the backend call `gr_sync_cpu()`; every read of
//   the packed copy into host memory calls `pack_settled()` first
//   (gl_coherence.cpp). Anything that replays or loads VRAM into a table
//   calls `sw_state_apply_to(table)` and
//   `gl_renderer_restage_vram_after_savestate()`.
// - Uploads send only the cells whose words differ from those last uploaded:
//   a new path that writes the surface (colour or stencil bit 0) outside a
//   marked draw, copy or fill calls `up_exact_forget` over what it wrote. A
//   new GL-side op calls `gl_depth24_follow()` first (24-bit movie bands stay
//   off the GPU copy); a new VRAM write path calls `gl_pass_refuse_write`
//   first (render passes back up only their rectangle).
// - Batches. Flat draws join the flat batch, textured draws the textured
//   batch (`gl_tex_flush(site)`; every `gl_flat_flush` flushes it too; flush
//   sites are the enum in gl_draw.h, a new per-primitive field is a row of
//   `kRecRows`). Primitives of one batch never overlap: blended batches read
//   their destination in place or from a copy taken before the batch, which
//   agree only because of that. A path that appends to the flat batch marks
//   nothing itself (its box joins the pending draws); a reader of the dirty
//   marks that can run while the batch holds vertices calls
//   `coh_draws_settle()` first. Anything that changes colour alpha without
//   stencil bit 0 calls `gl_stencil_stale_add`. Copies go through
//   `gl_gpu_copy_rect`, fills through `gl_gpu_fill_rect`; new draw files share
//   `gl_surface_begin/end` and `gl_mask_stencil` (gl_draw.h). A fragment stage
//   that needs an integer quotient takes `floor_div` / `trunc_div`
//   (KV_GLSL_DIV): llvmpipe has no vector integer division.
// - The render thread. With it on, the front calls GL_RT_BACKEND: a changed
//   backend row is followed by its proxy row (a record kind and its exec case,
//   or a hold); a new `gl_renderer_*` entry that touches GL state starts with
//   `GL_RTH_HOLD("name")`, and outside readers that take VRAM or renderer
//   state wholesale call `gr_render_thread_sync(name)`. Records made on the
//   render thread take their frame from `gl_frame_stamp()`.
// - Presentation. A present path calls one GL present entry a vertical blank
//   when the renderer presents to the window; a pause re-presents with
//   `gl_renderer_present_hold_last`, a state load calls
//   `gl_renderer_invalidate_present`. The window's overlays come through
//   `GlOverlayOps` slots, drawn in `gl_swap_with_osd`. The scale changes only
//   through `gl_renderer_step_internal_scale_now` (dynamic resolution) or
//   `gl_renderer_set_internal_scale_live` (the player's choice); start-up hands
//   every renderer setting over in `startup_gl_apply_settings`.
// - The drawing slots that leave a draw to the rasteriser count it
//   (`gl_renderer_software_slots`, listed by `gr-replay --ab`); native-wide
//   surfaces are gl_wide.cpp (a flush that draws into the VRAM target calls
//   `gl_wide_mirrors` first).
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

#include "gl_renderer.h"
#include "psx_gpu.h"

struct GlHost;

using PfnFbAttachmentParam = PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC;  // its own name is too long for the table

// Every GL call, 1.1 included, goes through this table: (type, name, required).
#define KV_GL_PROCS(X)                                                        \
    X(PFNGLENABLEPROC, glEnable, 1)                                           \
    X(PFNGLDISABLEPROC, glDisable, 1)                                         \
    X(PFNGLISENABLEDPROC, glIsEnabled, 1)                                     \
    X(PFNGLGETSTRINGPROC, glGetString, 1)                                     \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv, 1)                                 \
    X(PFNGLGETERRORPROC, glGetError, 1)                                       \
    X(PFNGLCLEARPROC, glClear, 1)                                             \
    X(PFNGLCLEARCOLORPROC, glClearColor, 1)                                   \
    X(PFNGLCLEARSTENCILPROC, glClearStencil, 1)                               \
    X(PFNGLCLEARDEPTHPROC, glClearDepth, 1)                                   \
    X(PFNGLDEPTHMASKPROC, glDepthMask, 1)                                     \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc, 1)                                     \
    X(PFNGLCOLORMASKPROC, glColorMask, 1)                                     \
    X(PFNGLSTENCILMASKPROC, glStencilMask, 1)                                 \
    X(PFNGLSTENCILFUNCPROC, glStencilFunc, 1)                                 \
    X(PFNGLSTENCILOPPROC, glStencilOp, 1)                                     \
    X(PFNGLVIEWPORTPROC, glViewport, 1)                                       \
    X(PFNGLSCISSORPROC, glScissor, 1)                                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures, 1)                                 \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures, 1)                           \
    X(PFNGLBINDTEXTUREPROC, glBindTexture, 1)                                 \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri, 1)                             \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D, 1)                                   \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D, 1)                             \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei, 1)                                 \
    X(PFNGLREADPIXELSPROC, glReadPixels, 1)                                   \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D, 1)                     \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays, 1)                                   \
    X(PFNGLFINISHPROC, glFinish, 1)                                           \
    X(PFNGLCREATESHADERPROC, glCreateShader, 1)                               \
    X(PFNGLSHADERSOURCEPROC, glShaderSource, 1)                               \
    X(PFNGLCOMPILESHADERPROC, glCompileShader, 1)                             \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv, 1)                                 \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, 1)                       \
    X(PFNGLDELETESHADERPROC, glDeleteShader, 1)                               \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram, 1)                             \
    X(PFNGLATTACHSHADERPROC, glAttachShader, 1)                               \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram, 1)                                 \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, 1)                               \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, 1)                     \
    X(PFNGLUSEPROGRAMPROC, glUseProgram, 1)                                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, 1)                   \
    X(PFNGLUNIFORM1IPROC, glUniform1i, 1)                                     \
    X(PFNGLUNIFORM1FPROC, glUniform1f, 1)                                     \
    X(PFNGLUNIFORM2IPROC, glUniform2i, 1)                                     \
    X(PFNGLUNIFORM4IPROC, glUniform4i, 1)                                     \
    X(PFNGLUNIFORM2FPROC, glUniform2f, 1)                                     \
    X(PFNGLUNIFORM4FPROC, glUniform4f, 1)                                     \
    X(PFNGLUNIFORM3FPROC, glUniform3f, 1)                                     \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv, 1)                                   \
    X(PFNGLBLENDCOLORPROC, glBlendColor, 1)                                   \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate, 1)                     \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate, 1)             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays, 1)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray, 1)                         \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture, 1)                             \
    X(PFNGLGENBUFFERSPROC, glGenBuffers, 1)                                   \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap, 1)                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, 1)                             \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays, 1)                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer, 1)                                   \
    X(PFNGLBUFFERDATAPROC, glBufferData, 1)                                   \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData, 1)                             \
    X(PFNGLTEXBUFFERPROC, glTexBuffer, 1)                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer, 1)                 \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray, 1)         \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed, 1) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers, 1)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer, 1)                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers, 1)                   \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D, 1)               \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus, 1)           \
    X(PfnFbAttachmentParam, glGetFramebufferAttachmentParameteriv, 0)         \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer, 1)                         \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers, 1)                       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers, 1)                 \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer, 1)                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage, 1)                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer, 1)         \
    X(PFNGLGENQUERIESPROC, glGenQueries, 0)                                   \
    X(PFNGLBEGINQUERYPROC, glBeginQuery, 0)                                   \
    X(PFNGLENDQUERYPROC, glEndQuery, 0)                                       \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v, 0)                 \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries, 0)                             \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter, 0)                               \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, 0)                             \
    X(PFNGLFENCESYNCPROC, glFenceSync, 0)                                     \
    X(PFNGLGETSTRINGIPROC, glGetStringi, 0)                                   \
    X(PFNGLWAITSYNCPROC, glWaitSync, 0)                                       \
    X(PFNGLDELETESYNCPROC, glDeleteSync, 0)                                   \
    X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv, 0)                           \
    X(PFNGLFLUSHPROC, glFlush, 0)

struct GlProcs {
#define KV_GL_MEMBER(type, name, required) type p_##name;
    KV_GL_PROCS(KV_GL_MEMBER)
#undef KV_GL_MEMBER
    // The framebuffer bind the redirect forwards to.
    PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
};

// The loaded table; null entries before a context and after shutdown.
extern GlProcs g_glp;

// Loads every entry through `get_proc` into `out`. 1 when every required one
// is there; else 0 with the first missing name in *missing.
int gl_procs_load(void* (*get_proc)(const char*), GlProcs* out, const char** missing);

// Rows the flat batch's span buffer holds.
constexpr int kGeoSpanRows = 1 << 18;
// The renderer's module state (one instance).
struct GlCore {
    const GlHost* host = nullptr;
    void* ctx = nullptr;
    void* win = nullptr;
    uint16_t* vram = nullptr;
    int raster_ok = 0;
    int req_scale = 1, hr_scale = 1, out_scale = 1;
    int gl_max_dim = 0;
    uint64_t vram_budget = 0;
    int scale_clamp_reason = 0, scale_alloc_retries = 0;
    int hiw = 0, hr_alloc = 0, alloc_scale = 0;
    int rth_on = 0, cpu_auth_dual = 0, hd_native_authority = 0;
    int vendor_nvidia = 0;
    int cpu_raster = 0;  // the driver rasterises on the CPU (llvmpipe, softpipe, swrast)
    int swap_interval = 1;
    float shift_hr = 0.0f, shift_hi = 0.0f;
    uint32_t last_fbo_status = 0;
    uint8_t* conv = nullptr;
    int present_w = 0, present_h = 0;
    int scratch_w = 0, scratch_h = 0, hiw_scratch_w = 0, hiw_scratch_h = 0;
    int scratch_refused_logged = 0, hiw_scratch_refused_logged = 0;
    int8_t cap_stencil = -1, cap_blend = -1;  // the capability cache entries
    GLuint present_tex = 0, present_prog = 0, present_vao = 0;
    GLuint present_general_prog = 0;  // every sampling mode behind uniforms; present_prog is the one in use
    GLuint present_variant_progs[384] = {};  // one GlPresentMode each, built when first drawn
    uint8_t present_variant_tried[384] = {};
    GLuint geo_prog = 0, tex_prog = 0, sprite_prog = 0, blit_prog = 0, blit_hi_prog = 0, pack_prog = 0,
           stencil_prog = 0;
    GLuint blit_one_prog = 0;  // the copy program writing the stencil itself; 0 where the GL cannot
    int dest_fetch = 0;  // a fragment stage may read its own destination pixel (framebuffer fetch)
    uint64_t fetch_batches = 0;  // blended textured batches that read their destination that way
    GLuint geo_line_free_prog = 0;  // the geometry program without the line walk; 0 where it was not built
    // Its twins for batches where no primitive dithers (with and without lines).
    GLuint geo_undithered_prog = 0, geo_line_free_undithered_prog = 0;
    GLuint sprite_filter_progs[56] = {};  // the textured program's other variants, built when first drawn
    uint8_t sprite_filter_tried[56] = {};
    GLuint up_tex = 0, raw_tex = 0, raw_fbo = 0;
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0, scratch_tex = 0, scratch_fbo = 0;
    GLuint hiw_scratch_tex = 0, hiw_scratch_fbo = 0;
    // Dynamic-resolution step resources (prepared at init when it is on).
    GLuint dyn_tl_prog = 0, dyn_tl_tex = 0, dyn_tl_fbo = 0, dyn_seed_prog = 0, dyn_rs_prog = 0;
    GLint dyn_tl_uHr = -1, dyn_tl_uS = -1, dyn_seed_uSrc = -1, dyn_seed_uS = -1;
    GLint dyn_rs_uSrc = -1, dyn_rs_uOld = -1, dyn_rs_uNew = -1, dyn_rs_uOff = -1, dyn_rs_uSrcOff = -1;
    int dyn_pending = 0;
    // GPU timing objects (made at init when the frame trace asks for them).
    int pf_on = 0, mq_ok = 0, pf_b = 0, mq_open = 0;
    GLuint pf_scene_q[4] = {}, pf_present_q[4] = {};
    GLuint mq_q[4][2048] = {};
    int mq_n[4] = {}, mq_over[4] = {};
    uint64_t pf_freq = 1, pf_scenes = 0, pf_frames = 0;
    uint32_t pf_prims = 0, pf_tex_prims = 0, pf_batches = 0;  // drawn since the last timed present
    // Native-wide work since the last timed present: batches drawn again into
    // a wide surface (each timed by a pair of timestamps in mq_q[pf_b] while
    // timestamps exist), wide targets set and wide surfaces made.
    uint32_t pf_mirror_passes = 0, pf_wide_sets = 0, pf_fbo_creates = 0;
    GLuint geo_vao = 0, geo_vbo = 0, geo_shape_vbo = 0, tex_vao = 0, tex_vbo = 0, blit_vao = 0, blit_vbo = 0,
           empty_vao = 0;
    // The rows of the flat batch's walked triangles (gl_draw.cpp): a buffer
    // texture on unit kGeoSpanUnit, and how many rows it may hold (the
    // driver's limit, at most the batch's own: worked out once).
    GLuint geo_span_buf = 0, geo_span_tex = 0;
    int geo_span_cap = kGeoSpanRows;
};
constexpr int kGeoSpanUnit = 7;
extern GlCore g_gl;
void gl_core_reset();

// Settings that outlive a context (values at process start).
struct GlSettings {
    int tex_lod = 0, tex_aniso = 1, accurate_blend = 1, dither_mode = 1;
    int texture_window_batching = 1;
    int dyn_on = 0;  // dynamic resolution switched on
    int bcls_on = 0;  // the post effects read the bloom class (stencil bit 1)
};
extern GlSettings g_gl_settings;

// Pipeline state the direct table's setters keep for the drawing paths.
struct GlPipeline {
    int tex_filter = 0;
    int semi_en = 0, semi_mode = 0;
    int set_mask = 0, check_mask = 0;
    int flat_key = 0;  // gl_flat_key of the two above: the setters keep it
    int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    int mod_r = 0, mod_g = 0, mod_b = 0, mod_raw = 0;
    int pc_valid = 0;
    float pc_x[3] = {}, pc_y[3] = {};
    int pq_valid = 0;
    float pq[3] = {};
    int pz_valid = 0;
    float pz[3] = {};
    int proj_uv_valid = 0;  // a projected triangle's coordinates (clipped: not whole)
    float proj_u[3] = {}, proj_v[3] = {};
    int dither_bit = 0;
    int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;  // what primitives are drawn under
    int set_x1 = 0, set_y1 = 0, set_x2 = 1023, set_y2 = 511;  // the GPU's drawing area (gl_pass_cut_area)
};
extern GlPipeline g_glpipe;
// The untextured batch's blend and set-mask in one word (semi -1 opaque), so
// a plain triangle checks its key with one compare.
constexpr int gl_flat_key(int semi, int set_mask) { return (semi + 1) | (set_mask ? 8 : 0); }
inline void gl_pipe_key_update() {
    g_glpipe.flat_key = gl_flat_key(g_glpipe.semi_en ? g_glpipe.semi_mode : -1, g_glpipe.set_mask);
}

// ---- Coherence of the two VRAM copies -------------------------------------------
// An inclusive VRAM rectangle with a valid flag.
struct DirtyRect {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int32_t valid = 0;
};
// Unites (x0, y0)-(x1, y1), clamped to VRAM, into `r`; an empty result
// changes nothing. Inline: every batched primitive passes here.
inline DirtyRect& rect_add(DirtyRect& r, int x0, int y0, int x1, int y1) {
    x1 = x1 > 1023 ? 1023 : x1;
    x0 = x0 < 0 ? 0 : x0;
    if (x1 < x0) return r;
    y1 = y1 > 511 ? 511 : y1;
    y0 = y0 < 0 ? 0 : y0;
    if (y1 < y0) return r;
    if (!r.valid) {
        r = DirtyRect{x0, y0, x1, y1, 1};
        return r;
    }
    if (x0 < r.x0) r.x0 = x0;
    if (y0 < r.y0) r.y0 = y0;
    if (x1 > r.x1) r.x1 = x1;
    if (y1 > r.y1) r.y1 = y1;
    return r;
}

enum : uint8_t {
    COH_FLUSH = 1,
    COH_FILL = 2,
    COH_COPY_SRC = 3,
    COH_COPY = 4,
    COH_DRAW = 5,
    COH_PACK = 6,
    COH_ENSURE = 7,
    COH_PRESENT = 8,
    COH_UPLOAD = 9,
    COH_PEEK = 10,
    COH_DIFF = 11,
};

constexpr int kUploadRects = 16;
constexpr int kExactRects = 32;
constexpr uint32_t kCohRing = 65536;

struct GlCoherence {
    DirtyRect up_rects[kUploadRects];
    int up_nrects = 0;
    DirtyRect pack_dirty, cpu_dirty;
    int gpu_dirty = 0;
    int depth24_skip_up = 0;  // the display is treated as 24-bit
    int display_d24 = 0;  // the display is 24-bit, as its last mode change said
    DirtyRect d24_skip_fb;  // scanout bands whose uploads skipped the GPU meanwhile
    uint64_t present_dirty[32] = {};
    uint64_t probe_dirty_marks = 0;
    uint64_t raw_epoch = 1;
    // A present tag hid or moved a command on the GPU copy alone: the two
    // pictures differ by design, so the GPU copy is the authority from then
    // on (what the GPU samples and reads back is its own picture).
    int tags_apart = 0;
    uint64_t coh_seq = 0;
    CohEvent ring[kCohRing];
    // What the pending flat batch changes, united, and the frame of its first
    // draw: marked and logged as one draw when the batch goes out or anything
    // reads the marks (coh_draws_settle).
    DirtyRect draw_pend;
    uint32_t draw_pend_frame = 0;
    // Rectangles the upload texture still holds exactly as the surface does
    // (each texel the surface's S x S block): uploaded, and written by
    // nothing since. A copy from one reads it there, with no read of what
    // was rendered (on llvmpipe such a read waits for all queued drawing);
    // an upload there sends only the words that changed since.
    DirtyRect up_exact[kExactRects];
    uint64_t copies_from_uploads = 0;  // since start-up
    // The (wrapping) area of a CPU-to-VRAM upload being written: its words
    // go straight into CPU VRAM and reach the surface only when it ends.
    int upload_open = 0;
    int upload_x = 0, upload_y = 0, upload_w = 0, upload_h = 0;
};
extern GlCoherence g_glcoh;

// The backend's vram_upload_open slot.
void gl_vram_upload_open(int open, int x, int y, int w, int h);

void up_add(int x0, int y0, int x1, int y1);
// The up to four rectangles a (wrapping) VRAM rectangle covers: the main one,
// the right wrap, the bottom wrap, the corner. Returns how many.
int vram_wrapped_pieces(unsigned x, unsigned y, int w, int h, DirtyRect out[4]);
inline bool dirty_overlaps(const DirtyRect& a, const DirtyRect& b) {
    return a.valid && b.valid && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}
// Whether any piece of the (wrapping) VRAM area meets `r`.
inline bool vram_area_meets(unsigned x, unsigned y, int w, int h, const DirtyRect& r) {
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i)
        if (dirty_overlaps(pieces[i], r)) return true;
    return false;
}
// A GPU change of (x0, y0)-(x1, y1): what must be packed, and, where the GPU
// copy is the authority, what CPU VRAM no longer holds; logged as `kind`.
void gpu_changed(unsigned kind, int x0, int y0, int x1, int y1);
void coh_draws_mark();
// Whether the upload texture holds `r` as the surface does; forgetting a
// box drops every such rectangle it meets.
bool up_exact_holds(const DirtyRect& r);
void up_exact_forget(int x0, int y0, int x1, int y1);
// Brings the marks of the pending flat batch's draws in; every reader of
// the dirty rectangles, the present-dirty bands or the ring calls it first.
inline void coh_draws_settle() {
    if (g_glcoh.draw_pend.valid) coh_draws_mark();
}
// Above 1x every sample of the surface comes from the scaled walk, so none
// of them is the native pixel: the software rasteriser keeps the 1x copy in
// CPU VRAM, and the raw copy the GPU samples is uploaded from it.
// A present tag sets the GPU's picture apart from the console's by design:
// from the first one on the surface is the authority again, as at 1x.
inline int gl_cpu_keeps_native_copy() {
    return (g_gl.hr_scale > 1 && !g_glcoh.tags_apart) || g_gl.hd_native_authority ? 1 : 0;
}
// The software rasteriser keeps CPU VRAM current (dual raster, HD authority,
// a scaled surface).
inline int gl_cpu_is_authority() {
    return g_gl.cpu_auth_dual || g_glcoh.depth24_skip_up || gl_cpu_keeps_native_copy() ? 1 : 0;
}
// Nonzero while an untextured triangle cannot go to the GPU batch alone, the
// present tags aside: no context, a watched palette, a CPU authority, or a
// 24-bit display (its latch is followed first); or while it needs more than
// the batch: a triangle log that may be named, or the wide surface (its
// backdrop gate). Kept by the setters of each (`gl_route_refresh` after
// every change), so a triangle reads one word.
extern int g_gl_route;
void gl_route_refresh();
void up_add_transfer(unsigned x, unsigned y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
void coh_record(unsigned kind, int x0, int y0, int x1, int y1);
// Context set-up: the queue empty, nothing dirty, all of VRAM queued.
void coh_reset_for_context();
// The 24-bit display policy (gl_depth24.cpp): follows the display's depth
// and answers whether the latch is set; `follow` runs it only on a change.
int gl_depth24_policy();
void gl_depth24_follow_check();
// Every draw asks: inline, and out of line only while the latch is set or
// the display's last mode change said 24-bit (the check reads the display
// itself; the render thread, running only while rth_on is set, never does).
int rt_on_render_thread();
inline void gl_depth24_follow() {
    if (g_glcoh.depth24_skip_up | g_glcoh.display_d24) gl_depth24_follow_check();
}
// Queues a CPU transfer for the GPU copy unless it is a movie frame into the
// scanout band of a 24-bit display.
void gl_depth24_queue_transfer(int x, int y, int w, int h);
// ---- Mask stencil (gl_stencil.cpp) ----
// A tile of a stencil rebuild, in surface pixels.
struct GlStencilTile {
    int x, y, w, h;
};
constexpr int kStencilTilesMax = 256;  // a 32x surface in 2048 tiles is 16 x 8
// The tiles (rows outer, at most 2048 x 2048) of (x, y, w, h) clipped to a
// tw x th surface; their count (the first `max` written).
int gl_stencil_tiles(int tw, int th, int x, int y, int w, int h, GlStencilTile* out, int max);
// Bit 0 of (x, y, w, h) of a tw x th target rebuilt from its colour alpha.
void gl_stencil_rebuild_rect(GLuint fbo, int tw, int th, int x, int y, int w, int h);
// Native VRAM pixels whose colour alpha stencil bit 0 may not follow.
void gl_stencil_stale_add(int x0, int y0, int x1, int y1);
// Bit 0 of the stale pixels rebuilt from the alpha (before check-mask is used).
void gl_stencil_rebuild_if_stale();
int gl_stencil_valid();
uint64_t gl_stencil_rebuilds();
void gl_stencil_reset();

// Uniform locations kept at init (-1 none; the lazy ones start at -1).
struct GlUniforms {
    GLint geo_shift = -1, geo_xoff = -1, geo_xhalf = -1, geo_xscale = -1, geo_xcenter = -1, geo_zbias = -1,
          geo_bcls = -1, geo_badd = -1, geo_dither = -1, geo_accurate = -1;
    GLint tex_shift = -1, tex_xoff = -1, tex_xhalf = -1, tex_xscale = -1, tex_xcenter = -1, tex_dither = -1,
          tex_accurate = -1;
    GLint vram = -1, aniso = -1;
    GLint blit_src = -1, blit_pass = -1, blit_maskset = -1, blit_src_div = -1, blit_src_off = -1, blit_chain = -1;
    GLint bh_src = -1, bh_pass = -1, bh_maskset = -1, bh_src_div = -1, bh_src_off = -1, bh_shift = -1, bh_xoff = -1,
          bh_xhalf = -1;
    GLint b1_src = -1, b1_pass = -1, b1_maskset = -1, b1_src_div = -1, b1_src_off = -1, b1_stencil_or = -1;
    GLint pack_hr = -1, pack_scale = -1, stencil_src = -1, stencil_off = -1;
    GLint present_tex = -1, present_uv_rect = -1, present_tex_size = -1, present_sharp_scale = -1, present_sharp = -1,
          present_gamma = -1, present_chroma = -1, present_scanline = -1, present_scan_strength = -1,
          present_scan_lines = -1, present_scan_scale = -1, present_vram15 = -1, present_uv_map = -1, present_dim = -1;
};
extern GlUniforms g_glu;

// 1 when GL_VENDOR names NVIDIA (null: 0).
int gl_vendor_is_nvidia(const char* vendor);

// PSX_GL_SAMPLER_UNITS_ONCE: the textured program's sampler units are set
// once at init unless the variable is exactly "0" (read once).
int gl_sampler_units_once();

// ---- Capability cache (GL_STENCIL_TEST and GL_BLEND) ------------------------
void glcap_enable(GLenum cap);
void glcap_disable_cached(GLenum cap);
int glcap_is_enabled(GLenum cap);
// Reads the switch, then disables the scissor test (not a cached capability).
void glcap_disable(GLenum cap);

// ---- Shaders, programs, textures, framebuffers --------------------------------
GLuint compile_shader(GLenum type, const char* source);
// Builds the three dynamic-resolution step programs that do not exist yet
// and looks their uniforms up; 0 when one fails (what was made stays).
int gl_dyn_programs_build();
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
int make_fbo(GLuint* fbo, GLuint colour_texture, GLuint depth_stencil_rb);
GLuint make_tex(int width, int height);
// The bound 2D texture samples with `filter`, clamped at its edges.
void tex_params(GLint filter);
int stage_tex_grow(GLuint texture, int* width, int* height, int want_width, int want_height, const char* label,
                   int* refused_logged);

// The seven programs (and the copy program's one-pass twin), their uniform locations and first values; 0 with a
// program that failed (its message already printed).
int gl_programs_build();
int gl_present_program_build();
// What one present draw does: sampling (0 plain, 1 sharp bilinear, 2
// bicubic, 3 area), chroma smoothing, VRAM widening (0 none, 1 exact, 2
// filtered), scanlines, a gamma other than 1.
struct GlPresentMode {
    int sharp = 0, chroma = 0, vram15 = 0, scanline = 0, gamma = 0;
    // An area filter whose footprint is at most two texels a side reads
    // one filtered texel: the same value without the loop.
    int one_tap = 0;
    // The picture darkened by the menu's backdrop (u_dim, the share taken).
    int dim = 0;
};
// Makes the present program for `m` current in g_gl.present_prog and the
// g_glu.present_* locations.
void gl_present_program_select(const GlPresentMode& m);
void gl_programs_lookup_uniforms();
// The display area at the dynamic-resolution level from the GPU copy; 0 when
// dynamic resolution does not run (gl_dynres.cpp).
int gl_dynres_read_display(uint32_t* out, int pitch, int x, int y, int w, int h);
void lod_apply_uniforms();
void accurate_apply_uniforms();
void dither_apply_uniforms();

// The framebuffer bind every bind of the backend passes through.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
