// Render passes on the OpenGL backend: the pass's draws land in the VRAM
// surfaces as usual, its image is copied into a target of its own, and both
// VRAM copies (the scaled surface with its depth and mask stencil, the raw
// copy and CPU VRAM) and the coherence state are put back as they were at
// begin. The GPU copies are backed up on the GPU (blits, no readback) and
// only where the pass can write: primitives are cut to the pass rectangle,
// and other writes outside it pass the write guard, journaled with a GPU
// backup of their own or, once the journal is full, refused.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_render_thread.h"
#include "psx_render_pass.h"

namespace {

constexpr uint32_t kSitePass = 8295, kSiteGuard = 8252;

struct ColourTarget {
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

// A rectangle of both GPU copies (VRAM pixels; the scaled one at `scale`).
struct RectBackup {
    ColourTarget hr, raw;
    int x = 0, y = 0, w = 0, h = 0, scale = 1;
};

struct GlPass {
    int active = 0, kind = 0;
    int x = 0, y = 0, w = 0, h = 0, scale = 1;
    RectBackup rect;  // the pass rectangle at begin
    RectBackup journaled_gpu[64];  // entry i backs up journal entry i's rectangle
    ColourTarget image;  // the pass's image
    std::vector<uint16_t> cpu;  // CPU VRAM at begin
    DirtyRect pack_dirty, cpu_dirty;
    DirtyRect up_rects[kUploadRects];
    int up_n = 0, gpu_dirty = 0;
    uint64_t present_dirty[32] = {};
    RenderPassJournal journal = {};
    uint64_t journaled = 0, leaks = 0;
    int verify_ok = 1;
    int image_w = 0, image_h = 0, image_valid = 0;
    const char* begin_reason = nullptr;
    std::vector<uint8_t> pv_hr, pv_raw, after_hr, after_raw;
    uint64_t pv_cpu_hash = 0;
};
GlPass s_glpass;

uint64_t vram_hash(const uint16_t* v) {
    if (!v) return 0;
    uint64_t h = 0x14650FB0739D0383ull, word = 0;
    for (size_t i = 0; i < size_t(1024) * 512 / 4; ++i) {
        std::memcpy(&word, v + i * 4, 8);
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

// Creates (or keeps, when the size matches) one framebuffer with a colour
// texture and, when asked, a depth-stencil renderbuffer.
int make_target(ColourTarget& t, int w, int h, GLenum internal, GLenum format, GLenum type, bool depth_stencil) {
    if (t.fbo && t.w == w && t.h == h) return 1;
    if (t.fbo) g_glp.p_glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) g_glp.p_glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) g_glp.p_glDeleteTextures(1, &t.tex);
    t = ColourTarget{};
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    g_glp.p_glGenTextures(1, &t.tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, t.tex);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    if (depth_stencil) {
        g_glp.p_glGenRenderbuffers(1, &t.rb);
        g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
        g_glp.p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        g_glp.p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    const bool ok = g_glp.p_glGetError() == GL_NO_ERROR && make_fbo(&t.fbo, t.tex, t.rb);
    if (ok) {
        t.w = w, t.h = h;
        return 1;
    }
    t.w = t.h = 0;
    return 0;
}

void blit(GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    glcap_disable(GL_SCISSOR_TEST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    g_glp.p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

constexpr GLbitfield kAllBuffers = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

bool backup(RectBackup& b, int x, int y, int w, int h) {
    const int s = g_gl.hr_scale > 0 ? g_gl.hr_scale : 1;
    if (!make_target(b.hr, w * s, h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true)) return false;
    if (!make_target(b.raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false)) return false;
    blit(g_gl.hr_fbo, b.hr.fbo, x * s, y * s, 0, 0, w * s, h * s, kAllBuffers);
    blit(g_gl.raw_fbo, b.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    b.x = x, b.y = y, b.w = w, b.h = h, b.scale = s;
    return true;
}

void put_back(const RectBackup& b) {
    const int s = b.scale;
    up_exact_forget(b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
    blit(b.hr.fbo, g_gl.hr_fbo, 0, 0, b.x * s, b.y * s, b.w * s, b.h * s, kAllBuffers);
    blit(b.raw.fbo, g_gl.raw_fbo, 0, 0, b.x, b.y, b.w, b.h, GL_COLOR_BUFFER_BIT);
    // The stencil comes back as it was, perhaps behind its alpha then: it
    // catches up from the alpha put back.
    gl_stencil_stale_add(b.x, b.y, b.x + b.w - 1, b.y + b.h - 1);
}

void forget_target(ColourTarget& t) {
    if (t.fbo) g_glp.p_glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) g_glp.p_glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) g_glp.p_glDeleteTextures(1, &t.tex);
    t = ColourTarget{};
}

// The pass rectangle of both GPU copies.
void verify_read(std::vector<uint8_t>& hr, std::vector<uint8_t>& raw) {
    const GlPass& p = s_glpass;
    const int s = p.scale;
    hr.resize(size_t(p.w) * s * p.h * s * 4);
    raw.resize(size_t(p.w) * p.h * 2);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glReadPixels(p.x * s, p.y * s, p.w * s, p.h * s, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    g_glp.p_glReadPixels(p.x, p.y, p.w, p.h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

int refuse(const char* reason) {
    s_glpass.begin_reason = reason;
    return 0;
}

}  // namespace

int gl_renderer_transaction_begin(int x, int y, int w, int h, int kind) {
    GL_RTH_HOLD("pass_begin");
    GlPass& p = s_glpass;
    p.begin_reason = nullptr;
    if (gl_renderer_pass_availability(kind) != 0) return refuse("gl_status");
    if (p.active) return refuse("gl_active");
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");
    // Pending draws and uploads land first; the raw copy is packed, so no
    // packing during the pass writes it outside what the backups cover.
    // CPU VRAM is not brought level (no readback): it is copied whole, so a
    // readback in the pass is undone with it.
    gl_flat_flush(kSitePass);
    gl_tex_flush(kSitePass);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    pack_flush();
    if (!g_gl.vram) return refuse("backup_cpu");
    if (!backup(p.rect, x, y, w, h)) return refuse(p.rect.hr.fbo ? "backup_raw" : "backup_hr");
    p.cpu.assign(g_gl.vram, g_gl.vram + size_t(1024) * 512);
    p.pack_dirty = g_glcoh.pack_dirty;
    p.cpu_dirty = g_glcoh.cpu_dirty;
    std::memcpy(p.up_rects, g_glcoh.up_rects, sizeof p.up_rects);
    p.up_n = g_glcoh.up_nrects;
    p.gpu_dirty = g_glcoh.gpu_dirty;
    std::memcpy(p.present_dirty, g_glcoh.present_dirty, sizeof p.present_dirty);
    p.x = x, p.y = y, p.w = w, p.h = h, p.scale = p.rect.scale;
    if (render_pass_verification_enabled()) {
        verify_read(p.pv_hr, p.pv_raw);
        p.pv_cpu_hash = vram_hash(g_gl.vram);
    }
    p.journal.count = 0;
    p.kind = kind;
    p.active = 1;
    gl_pass_cut_area();
    return 1;
}

int gl_renderer_transaction_restore_ex(int keep) {
    GL_RTH_HOLD("pass_end");
    GlPass& p = s_glpass;
    if (!p.active) return 0;
    gl_flat_flush(kSitePass);
    gl_tex_flush(kSitePass);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    const int s = p.scale;
    p.image_valid = 0;
    if (keep && make_target(p.image, p.w * s, p.h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false)) {
        blit(g_gl.hr_fbo, p.image.fbo, p.x * s, p.y * s, 0, 0, p.w * s, p.h * s, GL_COLOR_BUFFER_BIT);
        p.image_w = p.w * s, p.image_h = p.h * s, p.image_valid = 1;
    }
    // Newest first, the pass rectangle last: each rectangle ends as it was
    // before the pass's first write to it.
    for (int i = p.journal.count - 1; i >= 0; --i) put_back(p.journaled_gpu[i]);
    put_back(p.rect);
    if (g_glpipe.check_mask) gl_stencil_rebuild_if_stale();
    render_pass_journal_rollback(&p.journal, g_gl.vram, 1024);
    if (g_gl.vram && p.cpu.size() == size_t(1024) * 512)
        std::memcpy(g_gl.vram, p.cpu.data(), p.cpu.size() * sizeof(uint16_t));
    g_glcoh.pack_dirty = p.pack_dirty;
    g_glcoh.cpu_dirty = p.cpu_dirty;
    std::memcpy(g_glcoh.up_rects, p.up_rects, sizeof p.up_rects);
    g_glcoh.up_nrects = p.up_n;
    g_glcoh.gpu_dirty = p.gpu_dirty;
    std::memcpy(g_glcoh.present_dirty, p.present_dirty, sizeof p.present_dirty);
    ++g_glcoh.raw_epoch;  // whatever was derived from VRAM during the pass is stale
    p.active = 0;
    p.kind = 0;
    gl_pass_cut_area();
    if (render_pass_verification_enabled()) {
        verify_read(p.after_hr, p.after_raw);
        p.verify_ok = p.after_hr == p.pv_hr && p.after_raw == p.pv_raw && vram_hash(g_gl.vram) == p.pv_cpu_hash;
    }
    return p.image_valid;
}

int gl_pass_refuse_write(const char* label, int x, int y, int w, int h) {
    GlPass& p = s_glpass;
    if (!p.active) return 0;
    int cx = x, cy = y, cw = w, ch = h;
    const int policy = render_pass_vram_policy(&p.journal, p.x, p.y, p.w, p.h, 1024, 512, 1, &cx, &cy, &cw, &ch);
    if (policy == 0) return 0;
    if (policy == 1) {
        gl_flat_flush(kSiteGuard);
        gl_tex_flush(kSiteGuard + 1);
        const int i = p.journal.count;
        if (i < 64 && backup(p.journaled_gpu[i], cx, cy, cw, ch) &&
            render_pass_journal_add(&p.journal, g_gl.vram, 1024, cx, cy, cw, ch) == i) {
            ++p.journaled;
            return 0;
        }
    }
    if (p.leaks < 8)
        std::fprintf(stderr, "psxmorvek: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", label, cx, cy, cw,
                     ch, p.x, p.y, p.w, p.h);
    ++p.leaks;
    return 1;
}

int gl_pass_active(int* kind, int* x, int* y, int* w, int* h) {
    const GlPass& p = s_glpass;
    if (!p.active) return 0;
    if (kind) *kind = p.kind;
    if (x) *x = p.x;
    if (y) *y = p.y;
    if (w) *w = p.w;
    if (h) *h = p.h;
    return 1;
}

const char* gl_renderer_pass_begin_reason() { return s_glpass.begin_reason; }
uint64_t gl_renderer_pass_leaks() { return s_glpass.leaks; }
uint64_t gl_renderer_pass_journaled() { return s_glpass.journaled; }
int gl_renderer_pass_verify_vram() { return s_glpass.verify_ok; }

int gl_renderer_pass_image(uint8_t* rgb, size_t capacity, int* w, int* h) {
    GL_RTH_HOLD("pass_image");
    const GlPass& p = s_glpass;
    if (!p.image_valid || !p.image.fbo) return 0;
    if (w) *w = p.image_w;
    if (h) *h = p.image_h;
    if (!rgb) return 1;
    if (capacity < size_t(p.image_w) * p.image_h * 3) return 0;
    std::vector<uint8_t> rgba(size_t(p.image_w) * p.image_h * 4);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.image.fbo);
    g_glp.p_glReadPixels(0, 0, p.image_w, p.image_h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (size_t i = 0; i < size_t(p.image_w) * p.image_h; ++i) std::memcpy(rgb + i * 3, rgba.data() + i * 4, 3);
    return 1;
}

void gl_pass_cut_area() {
    GlPipeline& g = g_glpipe;
    g.area_x1 = g.set_x1, g.area_y1 = g.set_y1, g.area_x2 = g.set_x2, g.area_y2 = g.set_y2;
    const GlPass& p = s_glpass;
    if (!p.active) return;
    g.area_x1 = std::max(g.area_x1, p.x), g.area_y1 = std::max(g.area_y1, p.y);
    g.area_x2 = std::min(g.area_x2, p.x + p.w - 1), g.area_y2 = std::min(g.area_y2, p.y + p.h - 1);
}

void gl_pass_forget_gl() {
    forget_target(s_glpass.image);
    forget_target(s_glpass.rect.hr), forget_target(s_glpass.rect.raw);
    for (RectBackup& b : s_glpass.journaled_gpu) forget_target(b.hr), forget_target(b.raw);
    render_pass_journal_free(&s_glpass.journal);
    s_glpass.active = 0;
    s_glpass.image_valid = 0;
}
