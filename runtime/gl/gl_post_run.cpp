// Post effects on the GL present: the four stages (bloom, the player's chain,
// FXAA, FXAA high quality) run in that order over the presented rectangle of
// the window after the picture is drawn and before the overlays and the swap.
// Every stage's last pass writes the window, so the next stage reads what the
// one before left. Also the settings that switch the stages on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_internal.h"
#include "gl_post.h"
#include "gl_post_run.h"
#include "gl_present.h"
#include "gl_render_thread.h"
#include "psx_gl_host.h"
#include "psx_gte_projection.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace {

// GL side of one pass. Its size fields record what each texture was last allocated at, so
// run_passes reallocates only when the wanted size differs. A default-constructed value means
// nothing is built yet, and stage_forget_gl relies on that to reset a pass.
struct PfxPassGl {
    GLuint prog = 0;
    GLint rcp = -1, size = -1, org = -1, uv_rect = -1, time = -1, proj = -1;
    // A location of -1 means the program has no such uniform, and run_passes skips the upload.
    // These lists must be as long as their limits, because an element left out would start at 0,
    // which is a valid location.
    GLint in[kPfxMaxInputs] = {-1, -1, -1, -1};
    GLint uni[kPfxMaxUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
    GLuint out_tex = 0, out_fbo = 0;
    int out_w = 0, out_h = 0;
    // The window picture reduced to this pass's size, allocated only when an input asks for
    // PFX_SRC_SOURCE_DOWN.
    GLuint down_tex = 0, down_fbo = 0;
    int down_w = 0, down_h = 0;
    // What this pass drew at the previous present, kept only for a pass that reads
    // PFX_SRC_HISTORY.
    GLuint hist_tex = 0, hist_fbo = 0;
    int hist_w = 0, hist_h = 0;
};

struct PfxStage {
    PfxChain chain{};
    // loaded means the chain is parsed. failed is set by a parse or a compile error and keeps
    // run_stages from trying again at each present, until the player's path is set anew or
    // gl_post_forget_gl clears it.
    int loaded = 0, failed = 0;
    // Counter value at the stage's first run, from which u_time is measured; 0 stands for not
    // started.
    uint64_t start_counter = 0;
    PfxPassGl gl[kPfxMaxPasses];
    int uses_history[kPfxMaxPasses] = {};
};

// The numeric order is the order in which run_stages runs the stages, and these values also index
// kStagePreset, so the two must change together.
enum { STAGE_BLOOM = 0, STAGE_USER = 1, STAGE_FXAA = 2, STAGE_FXAA_HQ = 3, STAGE_COUNT = 4 };
// The player's slot has no preset because stage_load reads that chain from user_path instead.
const char* const kStagePreset[STAGE_COUNT] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

struct GlPostState {
    PfxStage stages[STAGE_COUNT];
    char user_path[1024] = {};
    char user_status[192] = {};
    // Set once the PSX_POST_SHADER option has supplied the path; from then on the paths passed to
    // the setter are ignored.
    int user_env = 0;
    // 0 is off, 1 selects the FXAA stage and 2 the high quality one, so the two never run in the
    // same present.
    int post_aa = 0;
    float bloom = 0.0f, bloom_thr = 0.55f;
    // These count stage runs, not passes: a chain of three passes adds 1 per present.
    uint64_t bloom_passes = 0, paa_passes = 0;
    // Copy of the presented rectangle, shared by the stages. Each stage that reads it takes it
    // afresh, since the stage before has changed the window.
    GLuint copy_tex = 0;
    int copy_w = 0, copy_h = 0;
    // The bloom-class mask: the presented source's stencil bit 1 read into a
    // surface mask of the source's size, then mapped onto the presented rectangle.
    int src_valid = 0;
    int src[4] = {};  // x0, y0 (the row shown at the top), x1, y1 in surface pixels
    GLuint src_rb = 0;
    int src_tw = 0, src_th = 0;
    // smask_rb is the source renderbuffer currently attached to smask_fbo. A different one, or a
    // new size, makes surf_mask rebuild the attachment.
    GLuint smask_tex = 0, smask_fbo = 0, smask_rb = 0;
    int smask_w = 0, smask_h = 0;
    GLuint mask_tex = 0, mask_fbo = 0;
    // mask_ok says mask_tex holds a mask built at the present mask_w by mask_h. A resize clears
    // it, because new storage has undefined contents.
    int mask_w = 0, mask_h = 0, mask_ok = 0;
    GLuint fill_prog = 0, map_prog = 0;
    GLint fill_uv = -1, fill_v = -1, map_uv = -1, map_s = -1, map_src = -1, map_dst = -1;
    // The depth map: the source's depth copied, then mapped onto the
    // presented rectangle as view depth.
    GLuint src_fbo = 0;
    GLuint sdepth_tex = 0, sdepth_fbo = 0, sdepth_rb = 0;
    int sdepth_w = 0, sdepth_h = 0;
    GLuint depth_tex = 0, depth_fbo = 0;
    int depth_w = 0, depth_h = 0, depth_ok = 0;
    GLuint depth_prog = 0;
    GLint depth_uv = -1, depth_s = -1, depth_src = -1, depth_dst = -1;
};
GlPostState g_glpost;

// Draws one triangle with no vertex buffer. Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2),
// so the corners are (-1,-1), (3,-1) and (-1,3), which covers the whole viewport. With u_uv_rect =
// (0,1,1,0), as the callers here pass it, v_uv equals p and runs from 0 at the bottom to 1 at the
// top.
const char kPassVs[] =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);\n"
    "}\n";

// Start of each pass's fragment shader. build_pass appends the samplers, the chain's own uniforms
// and then the shader text, so that text must not repeat the version line or these names.
const char kPrelude[] =
    "#version 330\n"
    "in vec2 v_uv; out vec4 o;\n"
    "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
    "uniform float u_time; uniform vec4 u_proj;\n";

const char kMaskFillFs[] =
    "#version 330\n"
    "uniform float u_v; out vec4 o;\n"
    "void main() { o = vec4(u_v); }\n";

// Both map shaders start from the texel of u_s (box u_src) under this window
// pixel of the presented rectangle (u_dst).
#define KV_MAP_TEXEL_HEAD                                                                      \
    "#version 330\n"                                                                           \
    "uniform sampler2D u_s; uniform ivec4 u_src; uniform vec4 u_dst; out vec4 o;\n"            \
    "void main() {\n"                                                                          \
    "  vec2 f = gl_FragCoord.xy;\n"                                                            \
    "  int sx = u_src.x + int(floor((f.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));\n" \
    "  int sy = u_src.y + int(floor((u_dst.z - f.y) * float(u_src.w - u_src.y) / u_dst.z));\n"

// For a 640 texel wide source shown 1280 pixels wide, the pixel centre 1279.5 maps to 639.75 and
// so to column 639. The row is counted down from the top of the rectangle, because window rows run
// upwards while the box starts at the row shown at the top.
const char kMaskMapFs[] = KV_MAP_TEXEL_HEAD
    "  o = vec4(texelFetch(u_s, ivec2(sx, sy), 0).r);\n"
    "}\n";

// The inverse of the precision depth's encoding; cleared depth and the 0.5
// of 2D draws give 0.
const char kDepthMapFs[] = KV_MAP_TEXEL_HEAD
    "  float d = texelFetch(u_s, ivec2(sx, sy), 0).r;\n"
    "  float sz = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "  o = vec4(sz);\n"
    "}\n";

// Looks at the settings only. A wanted stage may still be skipped in run_stages when it has failed
// or its mask or depth map is not available.
bool stage_wanted(int i) {
    const GlPostState& s = g_glpost;
    switch (i) {
        case STAGE_BLOOM: return s.bloom > 0.0f;
        case STAGE_USER: return s.user_path[0] != 0;
        case STAGE_FXAA: return s.post_aa == 1;
        default: return s.post_aa == 2;
    }
}

void delete_tex_fbo(GLuint* tex, GLuint* fbo) {
    // Without a context the names are only forgotten. They are zeroed either way, so that the
    // allocation helpers generate new ones later.
    if (g_gl.ctx) {
        if (*tex) g_glp.p_glDeleteTextures(1, tex);
        if (*fbo) g_glp.p_glDeleteFramebuffers(1, fbo);
    }
    *tex = *fbo = 0;
}

// Drops the stage's GL objects (deleted while a context exists).
void stage_forget_gl(PfxStage& st) {
    for (PfxPassGl& g : st.gl) {
        if (g.prog && g_gl.ctx) g_glp.p_glDeleteProgram(g.prog);
        delete_tex_fbo(&g.out_tex, &g.out_fbo);
        delete_tex_fbo(&g.down_tex, &g.down_fbo);
        delete_tex_fbo(&g.hist_tex, &g.hist_fbo);
        // Puts the sizes back to 0 and the locations to -1 as well, so the next run builds and
        // allocates again. The parsed chain is kept, which is all a rebuild needs.
        g = PfxPassGl{};
    }
    st.start_counter = 0;
}

// The status line, cut to its 191 characters.
void set_status(const char* fmt, const char* a, int n) {
    // A non-null a selects the string form and otherwise n is printed, so fmt must hold the
    // matching conversion, %s or %d.
    char buf[512];
    if (a) std::snprintf(buf, sizeof buf, fmt, a);
    else std::snprintf(buf, sizeof buf, fmt, n);
    const size_t len = std::min(std::strlen(buf), sizeof g_glpost.user_status - 1);
    std::memcpy(g_glpost.user_status, buf, len);
    g_glpost.user_status[len] = 0;
}

int stage_load(int i) {
    PfxStage& st = g_glpost.stages[i];
    char err[256] = {};
    int ok;
    if (i == STAGE_USER) {
        ok = pfx_chain_load_file(g_glpost.user_path, &st.chain, err, sizeof err);
        if (!ok) {
            std::printf("psxmorvek: post effect '%s' not loaded: %s\n", g_glpost.user_path, err);
            std::fflush(stdout);
            set_status("not loaded: %s", err, 0);
            st.failed = 1;
            return 0;
        }
    } else {
        // Presets are parsed from built-in text with pfx_builtin_only as the resolver, while the
        // player's chain above comes from a file. Only the player's chain writes user_status.
        ok = pfx_chain_parse(pfx_preset_text(kStagePreset[i]), kStagePreset[i], pfx_builtin_only, nullptr, &st.chain,
                             err, sizeof err);
        if (!ok) {
            std::printf("psxmorvek: post effect '%s' not loaded: %s\n", "built-in", err);
            std::fflush(stdout);
            st.failed = 1;
            return 0;
        }
    }
    st.loaded = 1;
    // Worked out once at load so that run_passes knows, without scanning the inputs at each
    // present, which passes need their output saved.
    for (int p = 0; p < st.chain.pass_count; ++p) {
        st.uses_history[p] = 0;
        for (int k = 0; k < st.chain.passes[p].input_count; ++k)
            if (st.chain.passes[p].inputs[k].source == PFX_SRC_HISTORY) st.uses_history[p] = 1;
    }
    if (i == STAGE_USER) {
        std::printf("psxmorvek: post shader '%s' (%d passes%s)\n", g_glpost.user_path, st.chain.pass_count,
                    st.chain.uses_mask ? ", mask" : "");
        std::fflush(stdout);
        set_status("parsed: %d passes", nullptr, st.chain.pass_count);
    }
    return 1;
}

// Leaves the texture bound on the active unit, so callers that care select the unit first. Format
// 1 gives half-float storage, which can hold values above 1 between passes; other values give 8
// bits a channel.
void tex_alloc(GLuint* tex, int w, int h, int format, int nearest) {
    if (!*tex) g_glp.p_glGenTextures(1, tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, *tex);
    if (format == 1) g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    tex_params(f);
}

void attach(GLuint* fbo, GLuint tex) {
    if (!*fbo) g_glp.p_glGenFramebuffers(1, fbo);
    // The framebuffer stays bound on return. surf_mask uses this to add its stencil attachment,
    // and run_passes to clear a new history texture.
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

const char* type_of(int count) { return count == 1 ? "float" : count == 2 ? "vec2" : count == 3 ? "vec3" : "vec4"; }

// Builds the pass's program; 0 when it does not compile (the stage goes off).
int build_pass(PfxStage& st, int i, int p) {
    const PfxPass& ps = st.chain.passes[p];
    std::string fs = kPrelude;
    for (int k = 0; k < ps.input_count; ++k) fs += std::string("uniform sampler2D ") + ps.inputs[k].sampler + ";\n";
    for (int k = 0; k < ps.uniform_count; ++k) {
        // A uniform the shader text already declares must not be declared twice. The test is a
        // plain search for the exact text, for instance "float u_thr;" with one space and the
        // semicolon directly after the name.
        const std::string decl = std::string(type_of(ps.uniforms[k].count)) + " " + ps.uniforms[k].name + ";";
        if (!std::strstr(ps.shader, decl.c_str())) fs += "uniform " + decl + "\n";
    }
    fs += ps.shader;
    PfxPassGl& g = st.gl[p];
    g.prog = build_program_ex(kPassVs, fs.c_str(), 0);
    if (!g.prog) {
        std::printf("psxmorvek: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name, ps.name);
        std::fflush(stdout);
        if (i == STAGE_USER) set_status("pass '%s' did not compile", ps.name, 0);
        // Turns the stage off for later presents too; otherwise the same compile would be tried at
        // each one.
        st.failed = 1;
        return 0;
    }
    const GLuint pr = g.prog;
    g.rcp = g_glp.p_glGetUniformLocation(pr, "u_rcp");
    g.size = g_glp.p_glGetUniformLocation(pr, "u_size");
    g.org = g_glp.p_glGetUniformLocation(pr, "u_org");
    g.uv_rect = g_glp.p_glGetUniformLocation(pr, "u_uv_rect");
    g.time = g_glp.p_glGetUniformLocation(pr, "u_time");
    g.proj = g_glp.p_glGetUniformLocation(pr, "u_proj");
    for (int k = 0; k < ps.input_count; ++k) g.in[k] = g_glp.p_glGetUniformLocation(pr, ps.inputs[k].sampler);
    for (int k = 0; k < ps.uniform_count; ++k) g.uni[k] = g_glp.p_glGetUniformLocation(pr, ps.uniforms[k].name);
    return 1;
}

struct Rect {
    int x, y, w, h;
};

// Any count other than 1, 2 or 3 reads four floats, so v must then point to at least four.
void upload_uniform(GLint at, int count, const float* v) {
    if (count == 1) g_glp.p_glUniform1f(at, v[0]);
    else if (count == 2) g_glp.p_glUniform2f(at, v[0], v[1]);
    else if (count == 3) g_glp.p_glUniform3f(at, v[0], v[1], v[2]);
    else g_glp.p_glUniform4f(at, v[0], v[1], v[2], v[3]);
}

bool mask_programs() {
    GlPostState& s = g_glpost;
    if (s.fill_prog && s.map_prog) return true;
    if (!s.fill_prog) s.fill_prog = build_program_ex(kPassVs, kMaskFillFs, 0);
    if (!s.map_prog) s.map_prog = build_program_ex(kPassVs, kMaskMapFs, 0);
    // Locations are fetched only once both programs exist. A program that did build is kept, and a
    // later call compiles just the missing one.
    if (!s.fill_prog || !s.map_prog) return false;
    s.fill_uv = g_glp.p_glGetUniformLocation(s.fill_prog, "u_uv_rect");
    s.fill_v = g_glp.p_glGetUniformLocation(s.fill_prog, "u_v");
    s.map_uv = g_glp.p_glGetUniformLocation(s.map_prog, "u_uv_rect");
    s.map_s = g_glp.p_glGetUniformLocation(s.map_prog, "u_s");
    s.map_src = g_glp.p_glGetUniformLocation(s.map_prog, "u_src");
    s.map_dst = g_glp.p_glGetUniformLocation(s.map_prog, "u_dst");
    return true;
}

void full_triangle() {
    // The vertex shader takes its positions from gl_VertexID, but a core profile still needs a
    // vertex array bound to draw.
    g_glp.p_glBindVertexArray(g_gl.present_vao);
    g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

// A texture of w x h in `internal`, sampled as is.
void plain_texture(GLuint* tex, int w, int h, GLenum internal, GLenum format, GLenum type) {
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    if (!*tex) g_glp.p_glGenTextures(1, tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, *tex);
    // No data is passed, so the contents are undefined until something is drawn or copied in. That
    // is why the mask and depth maps carry their own ok flags.
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    tex_params(GL_NEAREST);
}

// A one-channel mask texture of w x h.
void mask_texture(GLuint* tex, int w, int h) { plain_texture(tex, w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE); }

// Maps a texture of the source's size onto the presented rectangle (into
// `fbo`) through a map program.
void map_surface(GLuint fbo, GLuint prog, GLint uv, GLint s_loc, GLint src_loc, GLint dst_loc, GLuint tex, Rect r) {
    const GlPostState& s = g_glpost;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_glp.p_glViewport(0, 0, r.w, r.h);
    g_glp.p_glUseProgram(prog);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glUniform1i(s_loc, 0);
    g_glp.p_glUniform4i(src_loc, s.src[0], s.src[1], s.src[2], s.src[3]);
    // The target texture holds just the presented rectangle, so its left edge is 0 whatever the
    // window offset. The shader reads x as the left edge, y as the width and z as the height.
    g_glp.p_glUniform4f(dst_loc, 0.0f, float(r.w), float(r.h), 0.0f);
    g_glp.p_glUniform4f(uv, 0.0f, 1.0f, 1.0f, 0.0f);
    full_triangle();
}

// The source's bloom class (stencil bit 1) as 1 in a surface mask of its size.
void surf_mask() {
    GlPostState& s = g_glpost;
    // The source's own renderbuffer is attached to the mask framebuffer, so the stencil is tested
    // in place without a copy. The colour texture takes the renderbuffer's full size, which keeps
    // mask texels and stencil samples at the same coordinates.
    if (s.src_rb != s.smask_rb || s.src_tw != s.smask_w || s.src_th != s.smask_h) {
        mask_texture(&s.smask_tex, s.src_tw, s.src_th);
        attach(&s.smask_fbo, s.smask_tex);
        g_glp.p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.src_rb);
        s.smask_rb = s.src_rb, s.smask_w = s.src_tw, s.smask_h = s.src_th;
    }
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, s.smask_fbo);
    // Limits both draws to the presented box, the only part map_surface samples afterwards.
    g_glp.p_glViewport(s.src[0], s.src[1], s.src[2] - s.src[0], s.src[3] - s.src[1]);
    g_glp.p_glUseProgram(s.fill_prog);
    g_glp.p_glUniform4f(s.fill_uv, 0.0f, 1.0f, 1.0f, 0.0f);
    // The first draw clears the box to 0 with no stencil test; the second writes 1 where the test
    // passes. Without the first, marks from an earlier present would remain.
    g_glp.p_glUniform1f(s.fill_v, 0.0f);
    full_triangle();
    g_glp.p_glEnable(GL_STENCIL_TEST);
    // Reference and mask are both 2, so only bit 1 counts: a stencil value of 3 gives 3 & 2 = 2
    // and passes, a value of 1 gives 0 and does not. The keep operations leave the source's
    // stencil as it was for later drawing.
    g_glp.p_glStencilFunc(GL_EQUAL, 2, 2);
    g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    g_glp.p_glUniform1f(s.fill_v, 1.0f);
    full_triangle();
    g_glp.p_glDisable(GL_STENCIL_TEST);
}

// The mask of this present (built once a present; the last one of the same
// size serves a present whose source was not noted); false when none.
bool prepare_mask(Rect r, bool* done) {
    GlPostState& s = g_glpost;
    // The flag belongs to run_stages and lasts one present, so a second stage that needs the mask
    // gets the one already built.
    if (*done) return s.mask_ok != 0;
    *done = true;
    if (!mask_programs()) return false;
    if (s.mask_w != r.w || s.mask_h != r.h) {
        mask_texture(&s.mask_tex, r.w, r.h);
        attach(&s.mask_fbo, s.mask_tex);
        s.mask_w = r.w, s.mask_h = r.h, s.mask_ok = 0;
    }
    // With no source noted, the mask of an earlier present is served if it still has this size;
    // after a resize there is none and the stage is skipped.
    if (!s.src_valid) return s.mask_ok != 0;
    surf_mask();
    map_surface(s.mask_fbo, s.map_prog, s.map_uv, s.map_s, s.map_src, s.map_dst, s.smask_tex, r);
    s.mask_ok = 1;
    return true;
}

// The depth map of this present, like the mask: built once a present, the
// last one of the same size serving a present whose source was not noted.
bool prepare_depth(Rect r, bool* done) {
    GlPostState& s = g_glpost;
    if (*done) return s.depth_ok != 0;
    *done = true;
    if (!s.depth_prog) {
        s.depth_prog = build_program_ex(kPassVs, kDepthMapFs, 0);
        if (!s.depth_prog) return false;
        s.depth_uv = g_glp.p_glGetUniformLocation(s.depth_prog, "u_uv_rect");
        s.depth_s = g_glp.p_glGetUniformLocation(s.depth_prog, "u_s");
        s.depth_src = g_glp.p_glGetUniformLocation(s.depth_prog, "u_src");
        s.depth_dst = g_glp.p_glGetUniformLocation(s.depth_prog, "u_dst");
    }
    if (s.depth_w != r.w || s.depth_h != r.h) {
        // A 32-bit float channel is needed because the map holds view depth, not a 0 to 1 value. A
        // stored depth of 0.75 decodes to 256 / 0.25 - 256 = 768.
        plain_texture(&s.depth_tex, r.w, r.h, GL_R32F, GL_RED, GL_FLOAT);
        attach(&s.depth_fbo, s.depth_tex);
        s.depth_w = r.w, s.depth_h = r.h, s.depth_ok = 0;
    }
    if (!s.src_valid || !s.src_fbo) return s.depth_ok != 0;
    // A renderbuffer cannot be sampled by a shader, so its depth is first copied into a texture of
    // the same size.
    if (s.src_rb != s.sdepth_rb || s.src_tw != s.sdepth_w || s.src_th != s.sdepth_h) {
        plain_texture(&s.sdepth_tex, s.src_tw, s.src_th, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
        if (!s.sdepth_fbo) g_glp.p_glGenFramebuffers(1, &s.sdepth_fbo);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, s.sdepth_fbo);
        g_glp.p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, s.sdepth_tex, 0);
        s.sdepth_rb = s.src_rb, s.sdepth_w = s.src_tw, s.sdepth_h = s.src_th;
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.src_fbo);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.sdepth_fbo);
    // GL accepts only GL_NEAREST for a depth blit and requires the depth formats of both sides to
    // match, so a change of the source's format must be followed in sdepth_tex.
    g_glp.p_glBlitFramebuffer(0, 0, s.src_tw, s.src_th, 0, 0, s.src_tw, s.src_th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    map_surface(s.depth_fbo, s.depth_prog, s.depth_uv, s.depth_s, s.depth_src, s.depth_dst, s.sdepth_tex, r);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    s.depth_ok = 1;
    return true;
}

// Runs every pass of a stage into `window` (the framebuffer the present
// draws into); 0 when a pass failed to build.
// `u_proj` from the GTE's published projection (the preset H 256, centre
// 160/120 when nothing is published): the focal length in units of 240
// lines, and the projection centre in v_uv units (v_uv running upwards).
struct PostProjection {
    float x, y, z;
};
PostProjection post_projection(float aspect) {
    // These starting values stand when nothing is published: x = 240 / 256 = 0.9375, and the
    // centre lands at 0.5, 0.5.
    GtePostfxProjectionRecord q{256, 160 << 16, 120 << 16};
    gte_postfx_projection_read(&q);
    // Offsets are 16.16 fixed point. At aspect 4/3 the width is 240 * 4/3 = 320 units, so an ofx
    // of 176 gives 0.5 + 16 / 320 = 0.55. An ofy of 100 gives 1 - 100 / 240, about 0.58, above the
    // middle since v_uv runs upwards. An h of 0 or less falls back to the preset focal length and
    // avoids the division.
    return {q.h > 0 ? 240.0f / float(q.h) : 0.9375f, 0.5f + (float(q.ofx) / 65536.0f - 160.0f) / (240.0f * aspect),
            q.ofy > 0 ? 1.0f - float(q.ofy) / 65536.0f / 240.0f : 0.5f};
}

int run_passes(PfxStage& st, int index, GLuint window, Rect r, const PfxLiveUniform* live, int nlive) {
    const PfxChain& c = st.chain;
    // Programs are built before the first draw, so a pass that fails to compile leaves the window
    // as the previous stage left it and not half processed.
    for (int p = 0; p < c.pass_count; ++p)
        if (!st.gl[p].prog && !build_pass(st, index, p)) return 0;
    // One copy serves the whole stage: only the last pass draws into the window, so the picture
    // cannot change between the earlier passes.
    bool copied = false;
    for (int p = 0; p < c.pass_count; ++p) {
        const PfxPass& ps = c.passes[p];
        PfxPassGl& g = st.gl[p];
        const bool last = p + 1 == c.pass_count;
        int pw = r.w, ph = r.h;
        if (!last) {
            // Only passes before the last use their scale. The product is cut to an integer and
            // held at 1 or more: 1283 pixels at 0.25 give 320.75 and so 320, and a tiny rectangle
            // never asks for an empty texture.
            pw = int(float(r.w) * ps.scale);
            ph = int(float(r.h) * ps.scale);
            if (pw < 1) pw = 1;
            if (ph < 1) ph = 1;
            if (pw != g.out_w || ph != g.out_h) {
                tex_alloc(&g.out_tex, pw, ph, ps.format, ps.filter);
                attach(&g.out_fbo, g.out_tex);
                g.out_w = pw, g.out_h = ph;
            }
        }
        for (int k = 0; k < ps.input_count; ++k) {
            const int src = ps.inputs[k].source;
            if (src == PFX_SRC_SOURCE && !copied) {
                g_glp.p_glActiveTexture(GL_TEXTURE0);
                if (r.w != g_glpost.copy_w || r.h != g_glpost.copy_h) {
                    tex_alloc(&g_glpost.copy_tex, r.w, r.h, 0, 0);
                    g_glpost.copy_w = r.w, g_glpost.copy_h = r.h;
                }
                g_glp.p_glBindTexture(GL_TEXTURE_2D, g_glpost.copy_tex);
                g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, window);
                g_glp.p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.x, r.y, r.w, r.h);
                copied = true;
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                // The blit does the reduction with linear filtering, and each pass has its own
                // copy because its size follows that pass's scale.
                if (pw != g.down_w || ph != g.down_h) {
                    g_glp.p_glActiveTexture(GL_TEXTURE0);
                    tex_alloc(&g.down_tex, pw, ph, 0, 0);
                    attach(&g.down_fbo, g.down_tex);
                    g.down_w = pw, g.down_h = ph;
                }
                g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, window);
                g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                g_glp.p_glBlitFramebuffer(r.x, r.y, r.x + r.w, r.y + r.h, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        // New history starts as transparent black, so the first run reads zeros and not undefined
        // memory. The clear covers the whole texture because run_stages has turned the scissor
        // test off.
        if (st.uses_history[p] && (g.hist_w != pw || g.hist_h != ph)) {
            g_glp.p_glActiveTexture(GL_TEXTURE0);
            tex_alloc(&g.hist_tex, pw, ph, ps.format, ps.filter);
            attach(&g.hist_fbo, g.hist_tex);
            g.hist_w = pw, g.hist_h = ph;
            g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
        }
        // The target is bound only now, after the input preparation above, which rebinds the
        // framebuffers for its copies and clears.
        if (last) {
            g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, window);
            g_glp.p_glViewport(r.x, r.y, r.w, r.h);
        } else {
            g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g.out_fbo);
            g_glp.p_glViewport(0, 0, pw, ph);
        }
        g_glp.p_glUseProgram(g.prog);
        for (int k = 0; k < ps.input_count; ++k) {
            const int src = ps.inputs[k].source;
            GLuint tex = 0;
            // A source that is none of the named ones is the index of a pass in this chain, and
            // its output texture is bound. Input k always sits on texture unit k, matching the
            // sampler value set below.
            if (src == PFX_SRC_HISTORY) tex = g.hist_tex;
            else if (src == PFX_SRC_SOURCE_DOWN) tex = g.down_tex;
            else if (src == PFX_SRC_SOURCE) tex = g_glpost.copy_tex;
            else if (src == PFX_SRC_MASK) tex = g_glpost.mask_tex;
            else if (src == PFX_SRC_DEPTH) tex = g_glpost.depth_tex;
            else if (src >= 0) tex = st.gl[src].out_tex;
            g_glp.p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
            g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
            if (g.in[k] >= 0) g_glp.p_glUniform1i(g.in[k], k);
        }
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        if (g.rcp >= 0) g_glp.p_glUniform2f(g.rcp, 1.0f / float(pw), 1.0f / float(ph));
        if (g.size >= 0) g_glp.p_glUniform2f(g.size, float(pw), float(ph));
        // Where the drawn area starts in its framebuffer: the rectangle's corner in the window, 0,
        // 0 in a pass texture. A shader can subtract it from gl_FragCoord to get a position within
        // the picture.
        if (g.org >= 0) g_glp.p_glUniform2i(g.org, last ? r.x : 0, last ? r.y : 0);
        if (g.proj >= 0) {
            const float a = float(r.w) / float(r.h);
            const PostProjection q = post_projection(a);
            g_glp.p_glUniform4f(g.proj, q.x, q.y, q.z, a);
        }
        if (g.time >= 0) {
            const uint64_t now = psx_host_perf_counter();
            const uint64_t f = psx_host_perf_frequency();
            // The difference is taken in integers and divided in double, so precision is lost only
            // in the final float. A frequency of 0 gives time 0 instead of a division by zero.
            g_glp.p_glUniform1f(g.time, f ? float(double(now - st.start_counter) / double(f)) : 0.0f);
        }
        for (int k = 0; k < ps.uniform_count; ++k) {
            if (g.uni[k] < 0) continue;
            const PfxUniform& u = ps.uniforms[k];
            const float* v = u.values;
            int n = u.count;
            // A live value with the same name replaces the chain's own for this draw without
            // changing the chain. The component count still comes from the chain, and if a name
            // occurs twice the last one wins.
            for (int j = 0; j < nlive; ++j)
                if (std::strcmp(live[j].name, u.name) == 0) v = live[j].values;
            upload_uniform(g.uni[k], n, v);
        }
        const bool screen = ps.blend == 1;
        if (screen) {
            g_glp.p_glEnable(GL_BLEND);
            g_glp.p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: colour becomes src + dst * (1 - src), so 0.5 over 0.5 gives 0.75
            // and inputs within 0 to 1 never exceed 1. The alpha factors, zero and one, keep the
            // target's alpha.
            g_glp.p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (g.uv_rect >= 0) g_glp.p_glUniform4f(g.uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        g_glp.p_glBindVertexArray(g_gl.present_vao);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
        if (screen) g_glp.p_glDisable(GL_BLEND);
        // Saved after the draw, so the pass reads its previous result and never the one being
        // written. For the last pass the picture is taken back from the window, blending included.
        // Both sides have the same size, so nothing is filtered.
        if (st.uses_history[p]) {
            g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? window : g.out_fbo);
            g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
            const int ox = last ? r.x : 0, oy = last ? r.y : 0;
            g_glp.p_glBlitFramebuffer(ox, oy, ox + pw, oy + ph, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    return 1;
}

// The part of the destination inside the window.
Rect presented_rect(int dx, int dy, int dw, int dh, int W, int H) {
    // A destination starting at -10 with width 660 in a 640 wide window first becomes x 0, width
    // 650, and is then cut to 640. One wholly outside ends with a zero or negative size, which
    // pres_stages rejects.
    Rect r{dx < 0 ? 0 : dx, dy < 0 ? 0 : dy, dx < 0 ? dw + dx : dw, dy < 0 ? dh + dy : dh};
    if (dx + dw > W) r.w = W - r.x;
    if (dy + dh > H) r.h = H - r.y;
    return r;
}

// Expects the present's target to be bound as the draw framebuffer and returns with it bound
// again. The capabilities, viewport and framebuffer changed here are restored at the end, since
// the overlays are drawn next.
void run_stages(Rect r) {
    GLint window = 0;
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
    const int blend = glcap_is_enabled(GL_BLEND), stencil = glcap_is_enabled(GL_STENCIL_TEST);
    const GLboolean depth = g_glp.p_glIsEnabled(GL_DEPTH_TEST), scissor = g_glp.p_glIsEnabled(GL_SCISSOR_TEST);
    GLint vp[4] = {};
    g_glp.p_glGetIntegerv(GL_VIEWPORT, vp);
    glcap_disable_cached(GL_BLEND);
    glcap_disable_cached(GL_STENCIL_TEST);
    // The passes assume plain overwriting draws. With the depth test on, surf_mask would also test
    // against and write the source's attached depth, and an active scissor would clip the blits
    // and clears.
    g_glp.p_glDisable(GL_DEPTH_TEST);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    PfxLiveUniform live[16];
    const int nlive = pfx_live_uniforms(live, 16);
    bool mask_done = false, depth_done = false;
    for (int i = 0; i < STAGE_COUNT; ++i) {
        if (!stage_wanted(i)) continue;
        PfxStage& st = g_glpost.stages[i];
        if (st.failed) continue;
        // Loading is put off until the stage is first wanted. It must come before the mask and
        // depth checks, which read flags that parsing fills in.
        if (!st.loaded && !stage_load(i)) continue;
        // A missing mask or depth map skips the stage for this present only; failed is not set, so
        // the next present tries again.
        if (st.chain.uses_mask && !prepare_mask(r, &mask_done)) continue;
        if (st.chain.uses_depth && !prepare_depth(r, &depth_done)) continue;
        // The settings are written into the chain at each present, so a changed strength or
        // threshold takes effect without parsing again.
        if (i == STAGE_BLOOM) {
            const float s = g_glpost.bloom, t = g_glpost.bloom_thr;
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &t);
        }
        if (!st.start_counter) st.start_counter = psx_host_perf_counter();
        const int ran = run_passes(st, i, GLuint(window), r, live, nlive);
        // Counts down so that unit 0 is left active. Textures are unbound because later stages and
        // presents draw into them again. This also runs after a failed build, before the continue.
        for (int u = 3; u >= 0; --u) {
            g_glp.p_glActiveTexture(GLenum(GL_TEXTURE0 + u));
            g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
        }
        g_glp.p_glBindVertexArray(0);
        g_glp.p_glUseProgram(0);
        if (!ran) continue;
        if (i == STAGE_BLOOM) ++g_glpost.bloom_passes;
        if (i == STAGE_FXAA || i == STAGE_FXAA_HQ) ++g_glpost.paa_passes;
    }
    if (blend) glcap_enable(GL_BLEND);
    if (stencil) glcap_enable(GL_STENCIL_TEST);
    if (depth) g_glp.p_glEnable(GL_DEPTH_TEST);
    if (scissor) g_glp.p_glEnable(GL_SCISSOR_TEST);
    g_glp.p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, GLuint(window));
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    // A noted source holds for one present only; the next must note its own or use the maps kept
    // from before.
    g_glpost.src_valid = 0;
}

// The draws mark the bloom class (stencil bit 1) while a wanted stage reads
// the mask: the bloom stage, or a loaded chain of the player's that names it.
bool any_stage_wanted();

void pfx_mask_wanted_update() {
    // The GTE publishes its projection only while a stage may read it.
    gte_postfx_projection_enable(any_stage_wanted() ? 1 : 0);
    const PfxStage& user = g_glpost.stages[STAGE_USER];
    // uses_mask is meaningful only after a successful parse, hence the loaded and failed tests.
    // Code that changes a stage setting or loads the player's chain must call this afterwards, or
    // the draws keep the old marking.
    const bool wanted =
        stage_wanted(STAGE_BLOOM) || (stage_wanted(STAGE_USER) && user.loaded && !user.failed && user.chain.uses_mask);
    g_gl_settings.bcls_on = wanted ? 1 : 0;
}

bool any_stage_wanted() {
    for (int i = 0; i < STAGE_COUNT; ++i)
        if (stage_wanted(i)) return true;
    return false;
}

}  // namespace

namespace {

void pres_stages(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    // Other kinds of present run no stage. Of these three only kind 0 can note a source, so the
    // other two rely on a mask or depth map kept from an earlier present.
    if (kind != 0 && kind != 1 && kind != 6) return;
    GlPostState& s = g_glpost;
    if (!any_stage_wanted() || !g_gl.ctx) return;
    // A VRAM present's source is the full-VRAM surface at the drawing scale.
    s.src_valid = 0;
    // The box must lie wholly inside the 1024 by 512 VRAM, since it becomes texel coordinates. At
    // scale 4 a 320 by 240 picture at 320, 0 gives the box 1280, 0 to 2560, 960.
    if (kind == 0 && g_gl.hr_rb && sw > 0 && sh > 0 && sx >= 0 && sy >= 0 && sx + sw <= 1024 && sy + sh <= 512) {
        const int k = g_gl.hr_scale;
        s.src[0] = sx * k, s.src[1] = sy * k, s.src[2] = (sx + sw) * k, s.src[3] = (sy + sh) * k;
        s.src_rb = g_gl.hr_rb;
        s.src_fbo = g_gl.hr_fbo;
        // The surface size follows the allocated scale, not the drawing scale, because it must
        // match the renderbuffer attached in surf_mask.
        s.src_tw = 1024 * g_gl.hr_alloc, s.src_th = 512 * g_gl.hr_alloc;
        s.src_valid = g_gl.hr_alloc > 0;
    }
    int W = 0, H = 0;
    // If the size cannot be had, W and H stay 0, the clipped rectangle comes out empty and the
    // check below returns.
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, &W, &H);
    const Rect r = presented_rect(dx, dy, dw, dh, W, H);
    // Besides tiny pictures this stops zero and negative sizes, which would otherwise reach
    // texture allocation and the aspect division in run_passes.
    if (r.w < 8 || r.h < 8) {
        s.src_valid = 0;
        return;
    }
    run_stages(r);
}

}  // namespace

bool gl_post_stages_wanted() { return any_stage_wanted(); }

void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    // The stages come first, and the present is appended to the ring whether or not any of them
    // ran.
    pres_stages(kind, sx, sy, sw, sh, dx, dy, dw, dh);
    pres_ring_append(kind, sx, sy, sw, sh, dx, dy, dw, dh);
}

void gl_post_forget_gl() {
    gte_postfx_projection_enable(0);  // no renderer reads it any more
    for (PfxStage& st : g_glpost.stages) {
        stage_forget_gl(st);
        // Gives a stage that failed another try. Its chain, if parsed, stays loaded, so only the
        // GL objects have to be rebuilt.
        st.failed = 0;
    }
    GlPostState& s = g_glpost;
    // Objects are deleted only while a context exists, so this must be called before the context
    // goes if they are to be released. The names below are cleared in both cases.
    if (g_gl.ctx) {
        for (GLuint* t : {&s.copy_tex, &s.smask_tex, &s.mask_tex, &s.sdepth_tex, &s.depth_tex})
            if (*t) g_glp.p_glDeleteTextures(1, t);
        for (GLuint* f : {&s.smask_fbo, &s.mask_fbo, &s.sdepth_fbo, &s.depth_fbo})
            if (*f) g_glp.p_glDeleteFramebuffers(1, f);
        for (GLuint* p : {&s.fill_prog, &s.map_prog, &s.depth_prog})
            if (*p) g_glp.p_glDeleteProgram(*p);
    }
    s.sdepth_tex = s.depth_tex = s.sdepth_fbo = s.depth_fbo = s.depth_prog = s.src_fbo = s.sdepth_rb = 0;
    s.sdepth_w = s.sdepth_h = s.depth_w = s.depth_h = s.depth_ok = 0;
    s.copy_tex = s.smask_tex = s.mask_tex = s.smask_fbo = s.mask_fbo = s.fill_prog = s.map_prog = 0;
    // The remembered renderbuffer must go too: GL can hand out the same number again for another
    // buffer, and surf_mask would then keep a stale attachment.
    s.smask_rb = 0;
    s.smask_w = s.smask_h = s.mask_w = s.mask_h = s.mask_ok = s.src_valid = 0;
    g_glpost.copy_w = g_glpost.copy_h = 0;
}

// ---- Settings ---------------------------------------------------------------------

void gl_renderer_set_post_shader(const char* path) {
    GL_RTH_HOLD("post_shader");
    GlPostState& s = g_glpost;
    if (!s.user_env) {
        if (const char* env = psx_host_option("PSX_POST_SHADER")) {
            std::snprintf(s.user_path, sizeof s.user_path, "%s", env);
            s.user_env = 1;
        } else {
            // The old chain is dropped completely, even for an unchanged path, so setting the same
            // path again reads the file anew. A null path becomes empty, which turns the stage
            // off.
            PfxStage& st = s.stages[STAGE_USER];
            stage_forget_gl(st);
            pfx_chain_free(&st.chain);
            st.loaded = st.failed = 0;
            for (int& h : st.uses_history) h = 0;
            std::snprintf(s.user_path, sizeof s.user_path, "%s", path ? path : "");
            s.user_status[0] = 0;
        }
    }
    PfxStage& st = s.stages[STAGE_USER];
    // Loaded here and not at the first present, so that the status line is ready at once and the
    // update below already knows whether the chain reads the mask.
    if (s.user_path[0] && !st.loaded && !st.failed) stage_load(STAGE_USER);
    pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
    GL_RTH_HOLD("post_shader");
    const PfxStage& st = g_glpost.stages[STAGE_USER];
    // This can turn from 1 to 0 later, because the shaders are compiled only at the first present
    // that runs the stage.
    return st.loaded && !st.failed ? 1 : 0;
}

namespace {

void json_string(std::string& out, const char* s) {
    out += '"';
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

}  // namespace

int gl_renderer_post_shader_debug(char* buffer, int size) {
    GL_RTH_HOLD("post_shader_debug");
    PfxLiveUniform live[16];
    const int nlive = pfx_live_uniforms(live, 16);
    if (!buffer || size <= 0) return 0;
    // The text is a run of object members without the outer braces, which the caller has to
    // supply.
    std::string t = "\"path\":";
    json_string(t, g_glpost.user_path);
    t += ",\"status\":";
    json_string(t, g_glpost.user_status);
    t += ",\"uniforms\":{";
    for (int i = 0; i < nlive; ++i) {
        if (i) t += ',';
        json_string(t, live[i].name);
        t += ":[";
        for (int k = 0; k < 4; ++k) {
            char num[32];
            // Nine significant digits are enough to read a float back exactly.
            std::snprintf(num, sizeof num, "%s%.9g", k ? "," : "", double(live[i].values[k]));
            t += num;
        }
        t += ']';
    }
    t += '}';
    // All or nothing: text that does not fit with its terminator gives an empty string and 0,
    // never a cut piece of JSON. On success the returned length leaves out the terminator.
    if (t.size() + 1 > size_t(size)) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, t.c_str(), t.size() + 1);
    return int(t.size());
}

void gl_renderer_set_bloom(float strength) {
    GL_RTH_HOLD("set_bloom");
    // A non-empty option overrides the argument on each call. Text that is not a number parses as
    // 0 and so turns bloom off.
    if (const char* env = psx_host_option("PSX_BLOOM"); env && *env) strength = std::strtof(env, nullptr);
    // The negated comparison also catches NaN, which becomes 0. Values above 2 are held at 2, so
    // 2.5 gives 2.
    g_glpost.bloom = !(strength >= 0.0f) ? 0.0f : strength > 2.0f ? 2.0f : strength;
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return g_glpost.bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, int, BloomStats* out) {
    GL_RTH_HOLD("bloom_debug");
    // Values out of range are ignored here, not clamped as in gl_renderer_set_bloom. Passing -1
    // for both therefore changes neither and just reads the figures back through out.
    if (strength >= 0.0f && strength <= 2.0f) g_glpost.bloom = strength;
    if (threshold > 0.0f) g_glpost.bloom_thr = threshold;
    pfx_mask_wanted_update();
    if (out) *out = BloomStats{g_glpost.bloom, g_glpost.bloom_thr, g_glpost.bloom_passes, 0, 0.0, 0.0, 0, 0};
}

int gl_renderer_set_post_aa(unsigned mode) {
    GL_RTH_HOLD("post_aa");
    // The parameter is unsigned, so a caller's -1 arrives as a huge value and, like any mode of 3
    // or more, selects off.
    g_glpost.post_aa = mode < 3 ? int(mode) : 0;
    pfx_mask_wanted_update();
    return 1;
}

int gl_renderer_post_aa() {
    GL_RTH_HOLD("post_aa");
    return g_glpost.post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
    GL_RTH_HOLD("post_aa_stats");
    return g_glpost.paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

#undef KV_MAP_TEXEL_HEAD
