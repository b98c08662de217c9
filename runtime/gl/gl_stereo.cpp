// Second views on the OpenGL backend: each eye (or each player's view) of a
// pair is a render pass whose picture is copied into an eye texture before
// VRAM is put back; a complete pair is published (or parked and published
// later by ticket) and presented side by side while it stays fresh. A local
// view (netplay's, not in this build) would keep its pass colour instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_pass.h"
#include "gl_post_run.h"
#include "gl_present.h"
#include "gl_render_thread.h"
#include "gl_wide.h"
#include "psx_clock.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "psx_host_atomic_file.h"
#include "psx_host_options.h"
#include "psx_openxr.h"
#include "psx_png.h"
#include "psx_render_pass.h"
#include "psx_timers.h"

namespace {

// flush_pending hands this value to the flat flush and the value plus one to the textured flush,
// so 8297 is taken as well.
constexpr uint32_t kSiteEye = 8296;
constexpr int kMaxCaptures = 100;
constexpr uint64_t kMaxEyeBytes = uint64_t(1) << 28;  // 16,777,216 scaled pixels at 16 bytes

// The rectangle px, py, pw, ph is in native VRAM pixels, while ew and eh are texture sizes in
// scaled pixels. Bit 0 of mask marks eye 0 as copied and bit 1 eye 1. A cleared mask leaves the
// textures allocated for the next pair. Copying the struct copies GL names, not pixels, so a copy
// must replace or trade places with another slot, or two slots would own one texture.
struct EyePair {
    GLuint tex[2] = {}, fbo[2] = {};
    int ew[2] = {}, eh[2] = {};
    int px = 0, py = 0, pw = 0, ph = 0;
    // Width of eye 0's pass, which eye 1 must match. Readers fall back to pw or the display width
    // while it is 0.
    int pair_w = 0;
    int mask = 0;
    uint64_t stamp_a = 0, stamp_b = 0;
    uint8_t desc[24] = {};
};

// Three pairs take turns in three roles: pair[current] is shown, the other entry of pair is being
// staged, and parked waits for its ticket. Publishing flips the index; parking and publishing by
// ticket swap whole structs.
struct GlStereo {
    EyePair pair[2];
    int current = 0;
    EyePair parked;
    // A lease of 0 means nothing is parked, so 0 is never handed out as a ticket.
    uint64_t parked_lease = 0, parked_next = 1;
    // mode is 0 for no pair presentation, 1 for stereo and 2 for a local pair.
    int valid = 0, mode = 0, local_wide = 0, local_canvas = 0;
    uint64_t presents = 0;
    char dump_dir[400] = {};
    int dump_left = 0;
    GlStereoCapture captures[kMaxCaptures] = {};
    int capture_count = 0;
    // -2 means the option has not been read yet; mirror_choice replaces it with 0 to 3.
    int xr_mirror = -2;
};
GlStereo s_st;

EyePair& staging() { return s_st.pair[1 - s_st.current]; }
EyePair& presented() { return s_st.pair[s_st.current]; }

// Drops the pairs' marks but keeps their textures, so a later pair of the same size needs no
// allocation. A ticket still held by a caller stops matching and can no longer publish.
void invalidate() {
    s_st.valid = 0;
    s_st.pair[0].mask = s_st.pair[1].mask = 0;
    s_st.parked.mask = 0;
    s_st.parked_lease = 0;
}

// Equal sizes matter as well as both bits: the dump lays out both eyes with eye 0's width and
// height.
bool complete(const EyePair& e) { return e.mask == 3 && e.ew[0] == e.ew[1] && e.eh[0] == e.eh[1]; }

// The availability rule shared by the three kinds: no GPU path at all (1).
bool no_gpu_path(bool check_depth24) {
    if (!g_gl.ctx || !g_gl.raster_ok || !g_gl.hr_fbo) return true;
    return check_depth24 && gpu_display_is_depth24();
}

// Generic passes answer only the refusal switch.
int pass_refused() { return gl_renderer_pass_availability(PSX_RP_KIND_PASS) == GL_PASS_REFUSED; }

// Batched draws and a waiting CPU upload must reach the VRAM surface before an eye is copied from
// it, or the eye would lack them.
void flush_pending() {
    gl_flat_flush(kSiteEye);
    gl_tex_flush(kSiteEye + 1);
    if (g_glcoh.up_nrects) flush_cpu_upload();
}

// One eye texture with its framebuffer, made or resized in place.
bool eye_target(EyePair& e, int eye, int w, int h) {
    // The recorded size is the proof of a usable texture. It is written last and zeroed on
    // failure, so a failed allocation is tried again on the next call instead of being taken for a
    // match.
    if (e.fbo[eye] && e.ew[eye] == w && e.eh[eye] == h) return true;
    // Errors left by earlier calls are drained first, so the check below speaks for this
    // allocation alone.
    while (g_glp.p_glGetError() != GL_NO_ERROR) {}
    if (!e.tex[eye]) g_glp.p_glGenTextures(1, &e.tex[eye]);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, e.tex[eye]);
    tex_params(GL_NEAREST);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    if (g_glp.p_glGetError() != GL_NO_ERROR) {
        e.ew[eye] = e.eh[eye] = 0;
        return false;
    }
    // The framebuffer is made once. Giving the same texture name new storage keeps it attached, so
    // a resize needs no new framebuffer.
    if (!e.fbo[eye] && !make_fbo(&e.fbo[eye], e.tex[eye], 0)) {
        e.ew[eye] = e.eh[eye] = 0;
        return false;
    }
    e.ew[eye] = w, e.eh[eye] = h;
    return true;
}

// An eye's pixels as RGB rows, VRAM's top row first.
bool eye_rgb(const EyePair& e, int eye, std::vector<uint8_t>& rgb) {
    const int w = e.ew[eye], h = e.eh[eye];
    if (!e.fbo[eye] || w <= 0 || h <= 0) return false;
    rgb.assign(size_t(w) * h * 3, 0);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, e.fbo[eye]);
    // Rows are packed without padding to match the vector. With the default alignment of 4, a
    // width of 5 would take 16 bytes a row instead of 15 and run past the end. The default is put
    // back after the read.
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_glp.p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

void write_png(const char* name, const std::vector<uint8_t>& rgb, int w, int h) {
    const std::vector<uint8_t> png = psx_png_encode_rgb(rgb.data(), w, h);
    if (!png.empty()) morvek_atomic_file_create(name, png.data(), png.size());  // an existing file is skipped
}

// Both eyes are read before the first file is written, so a failed read leaves no partial set and
// does not use up one of the armed dumps. File names carry stamp_a.
void stereo_dump(const EyePair& e) {
    std::vector<uint8_t> eye[2];
    if (!eye_rgb(e, 0, eye[0]) || !eye_rgb(e, 1, eye[1])) return;
    const int w = e.ew[0], h = e.eh[0];
    char name[600];
    const char* side[2] = {"left", "right"};
    for (int i = 0; i < 2; ++i) {
        std::snprintf(name, sizeof name, "%s/p%06llu_%s.png", s_st.dump_dir, (unsigned long long)e.stamp_a, side[i]);
        write_png(name, eye[i], w, h);
    }
    std::vector<uint8_t> sbs(size_t(w) * 2 * h * 3);
    const size_t row = size_t(w) * 3;
    for (int y = 0; y < h; ++y) {
        // Each output row holds two eye rows. With w = 320 a row is 960 bytes, so for y = 1 the
        // left eye lands at byte 1920 and the right at 2880.
        std::memcpy(&sbs[size_t(y) * row * 2], &eye[0][size_t(y) * row], row);
        std::memcpy(&sbs[size_t(y) * row * 2 + row], &eye[1][size_t(y) * row], row);
    }
    std::snprintf(name, sizeof name, "%s/p%06llu_sbs.png", s_st.dump_dir, (unsigned long long)e.stamp_a);
    write_png(name, sbs, w * 2, h);
    if (s_st.capture_count < kMaxCaptures) {
        GlStereoCapture& c = s_st.captures[s_st.capture_count++];
        c.stamp_a = e.stamp_a, c.stamp_b = e.stamp_b, c.eye_w = w, c.eye_h = h;
        std::memcpy(c.description, e.desc, sizeof c.description);
    }
    --s_st.dump_left;
}

// Makes the staged pair the presented one by flipping the index; an incomplete pair changes
// nothing and gives 0. A pair still parked is dropped and its ticket dies, so an older picture
// cannot replace this one later. A non-null description must hold at least 24 bytes; null stores
// zeros.
int publish_staged(uint64_t stamp_a, uint64_t stamp_b, const void* description) {
    EyePair& e = staging();
    if (!complete(e)) return 0;
    e.stamp_a = stamp_a, e.stamp_b = stamp_b;
    if (description) std::memcpy(e.desc, description, sizeof e.desc);
    else std::memset(e.desc, 0, sizeof e.desc);
    s_st.parked.mask = 0;
    s_st.parked_lease = 0;
    s_st.current = 1 - s_st.current;
    s_st.valid = 1;
    if (s_st.dump_left > 0) stereo_dump(presented());
    return 1;
}

// Read once and cached: 0 no mirror, 1 eye 0, 2 both eyes, 3 eye 1. Unset, empty or unknown text
// gives 1, and text starting with '0' gives 0.
int mirror_choice() {
    if (s_st.xr_mirror == -2) {
        const char* v = psx_host_option("PSX_VR_DESKTOP_MIRROR");
        if (!v || !*v) s_st.xr_mirror = 1;
        else if (v[0] == '0') s_st.xr_mirror = 0;
        else if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) s_st.xr_mirror = 2;
        else if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3")) s_st.xr_mirror = 3;
        else s_st.xr_mirror = 1;
    }
    return s_st.xr_mirror;
}

// Whether the desktop mirrors a running headset view.
bool xr_mirror_active() {
    if (mirror_choice() == 0) return false;
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    return st.running != 0;
}

void draw_eye(const EyePair& e, int eye, GlViewport vp) {
    const int s = g_gl.hr_scale > 0 ? g_gl.hr_scale : 1;
    // The quad takes native sizes and multiplies by the scale itself, so the eye's size is divided
    // back: 1280 texels at scale 4 become 320.
    const float w = float(e.ew[eye]) / float(s), h = float(e.eh[eye]) / float(s);
    const GlQuadSource src = {e.tex[eye], w, h, 0.0f, 0.0f, w, h, 1, 1, s, 1};
    present_target_quad(src, 0, vp);
}

void forget_pair(EyePair& e) {
    for (int i = 0; i < 2; ++i) {
        if (e.fbo[i]) g_glp.p_glDeleteFramebuffers(1, &e.fbo[i]);
        if (e.tex[i]) g_glp.p_glDeleteTextures(1, &e.tex[i]);
    }
    e = EyePair{};
}

}  // namespace

// ---- Availability ----------------------------------------------------------------
int gl_renderer_local_view_unavailable() {
    // The three availability calls answer alike: GL_PASS_NOT_OFFERED without a GPU path,
    // GL_PASS_REFUSED when the current configuration rules the kind out, and 0 when it may run.
    // This kind needs cpu_auth_dual, which stereo refuses.
    if (no_gpu_path(true)) return GL_PASS_NOT_OFFERED;
    return !g_gl.cpu_auth_dual || g_gl.hiw || pass_refused() ? GL_PASS_REFUSED : 0;
}

int gl_renderer_local_pair_unavailable() {
    GL_RTH_HOLD("local_pair_unavailable");
    if (no_gpu_path(true)) return GL_PASS_NOT_OFFERED;
    return g_gl.hd_native_authority || g_gl.hiw || pass_refused() ? GL_PASS_REFUSED : 0;
}

int gl_renderer_stereo_unavailable() {
    GL_RTH_HOLD("stereo_unavailable");
    // On the render thread the 24-bit display test is left out; elsewhere a 24-bit display means
    // not offered.
    if (no_gpu_path(!rt_on_render_thread())) return GL_PASS_NOT_OFFERED;
    return g_gl.cpu_auth_dual || g_gl.hd_native_authority || g_gl.hiw || gl_wide_width() > 0 || pass_refused()
               ? GL_PASS_REFUSED
               : 0;
}

// ---- Begin and end ---------------------------------------------------------------
namespace {

int pair_begin(int x, int y, int w, int h, int kind) {
    if (!gl_renderer_transaction_begin(x, y, w, h, kind)) return 0;
    EyePair& e = staging();
    // Recorded only once the transaction has begun. The second eye's begin overwrites the first's
    // rectangle, which is why eye 0's width is kept apart in pair_w.
    e.px = x, e.py = y, e.pw = w, e.ph = h;
    return 1;
}

}  // namespace

// The backups are taken afresh for every eye: `reuse` asks nothing here.
int gl_renderer_stereo_begin(int x, int y, int w, int h, int) {
    GL_RTH_HOLD("stereo_begin");
    return pair_begin(x, y, w, h, PSX_RP_KIND_STEREO);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int) {
    GL_RTH_HOLD("local_pair_begin");
    return pair_begin(x, y, w, h, PSX_RP_KIND_LOCAL_PAIR);
}

// Ends one eye's pass: flush, copy the rectangle if it is kept, then restore VRAM. Gives 1 when
// the copy succeeded or none was asked for. Without an active pass it gives 0 and restores
// nothing.
int gl_renderer_stereo_end(int eye, int keep) {
    GL_RTH_HOLD("stereo_end");
    int px = 0, py = 0, pw = 0, ph = 0;
    if (!gl_pass_active(nullptr, &px, &py, &pw, &ph)) return 0;
    EyePair& e = staging();
    flush_pending();
    // A wide pair would take its columns from the wide surface; there is no
    // wide configuration whenever pairs are offered here, so the pass
    // rectangle is the source.
    bool copy = false;
    if (keep && eye == 0) {
        e.pair_w = pw;
        copy = true;
    } else if (keep && eye == 1) {
        // An eye 1 of another width is not copied; its pass is still restored and the call gives
        // 0.
        copy = pw == e.pair_w;
    }
    int copied = 0;
    const int s = g_gl.hr_scale > 0 ? g_gl.hr_scale : 1;
    const uint64_t sw = uint64_t(pw) * s, sh = uint64_t(ph) * s;
    // The products are 64-bit so large scales cannot overflow. A 1024 x 512 pass at scale 5 needs
    // 209,715,200 bytes by this measure and fits; at scale 6 it needs 301,989,888 and is not
    // copied.
    if (copy && sw * sh * 16 <= kMaxEyeBytes && eye_target(e, eye, int(sw), int(sh))) {
        while (g_glp.p_glGetError() != GL_NO_ERROR) {}
        glcap_disable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, e.tex[eye]);
        g_glp.p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px * s, py * s, int(sw), int(sh));
        g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        if (g_glp.p_glGetError() == GL_NO_ERROR) {
            // The bit is set only after a copy without GL errors, so complete() never counts an
            // eye whose copy failed.
            e.mask |= 1 << eye;
            copied = 1;
        }
    }
    // This must follow the copy, because it puts back the VRAM the pass drew over. It runs for
    // discarded and failed eyes too.
    gl_renderer_transaction_restore_ex(0);
    return copied || !keep;
}

// ---- Staging, parking, publishing ---------------------------------------------------
void gl_renderer_stereo_stage_reset() {
    GL_RTH_HOLD("stereo_stage_reset");
    // After a publish the staging slot holds the previously shown pair with its bits still set.
    // Clearing them makes complete() wait for two new eyes.
    staging().mask = 0;
}

uint64_t gl_renderer_stereo_stage_park() {
    GL_RTH_HOLD("stereo_stage_park");
    // One pair can be parked at a time: while a lease is out, parking gives 0 and leaves the
    // staged pair where it is.
    if (!g_gl.ctx || gl_pass_active(nullptr, nullptr, nullptr, nullptr, nullptr) || s_st.parked_lease ||
        !complete(staging()))
        return 0;
    // The structs trade places, so staging inherits the parked slot's old textures and can reuse
    // them.
    EyePair t = staging();
    staging() = s_st.parked;
    s_st.parked = t;
    staging().mask = 0;
    uint64_t ticket = s_st.parked_next++;
    // Should the counter wrap to 0, ticket 1 is given instead and 2 comes next, keeping 0 free for
    // "none".
    if (ticket == 0) {
        ticket = 1;
        s_st.parked_next = 2;
    }
    return s_st.parked_lease = ticket;
}

void gl_renderer_stereo_parked_cancel(uint64_t ticket) {
    GL_RTH_HOLD("stereo_parked_cancel");
    // A ticket that is no longer current is ignored, so a late cancel cannot drop a pair parked
    // after it.
    if (!ticket || ticket != s_st.parked_lease) return;
    s_st.parked_lease = 0;
    s_st.parked.mask = 0;
}

int gl_renderer_stereo_parked_publish(uint64_t ticket, uint64_t stamp_a, uint64_t stamp_b, const void* description) {
    GL_RTH_HOLD("stereo_parked_publish");
    // This reference names the slot, not the pair: after the swap below it refers to what was
    // being staged.
    const EyePair& p = s_st.parked;
    if (!ticket || ticket != s_st.parked_lease || !g_gl.ctx ||
        gl_pass_active(nullptr, nullptr, nullptr, nullptr, nullptr) || !complete(p))
        return 0;
    const int s = g_gl.hr_scale;
    // The scale may have changed since parking. A 320-wide pair parked at scale 2 is 640 texels
    // wide and is refused at scale 4, which wants 1280. The lease stays held after a refusal.
    if (p.ew[0] != s * (p.pair_w ? p.pair_w : p.pw) || p.eh[0] != s * p.ph) return 0;
    // Whatever was being staged moves to the parked slot, where publish_staged clears its mask; a
    // half-built pair is thereby dropped.
    EyePair t = staging();
    staging() = s_st.parked;
    s_st.parked = t;
    s_st.parked_lease = 0;
    return publish_staged(stamp_a, stamp_b, description);
}

int gl_renderer_stereo_publish(uint64_t stamp_a, uint64_t stamp_b, const void* description) {
    GL_RTH_HOLD("stereo_publish");
    return publish_staged(stamp_a, stamp_b, description);
}

// Both staged eyes scaled to w x h into one scratch target, eye 0 in its
// first h rows, read back as RGBA in GL row order (VRAM's top row first).
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels) {
    GL_RTH_HOLD("capture_readback_pair");
    const EyePair& e = staging();
    // The buffer must hold w * 2h * 4 bytes, at most 4,194,304. The eyes may differ in size here,
    // since each is scaled on its own.
    if (w < 1 || w > 1024 || h < 1 || h > 512 || !pixels || (e.mask & 3) != 3) return 0;
    GLint read_fb = 0, draw_fb = 0, tex2d = 0, pack_buf = 0;
    g_glp.p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_glp.p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    g_glp.p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex2d);
    g_glp.p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
    GLuint tex = 0, fbo = 0;
    g_glp.p_glGenTextures(1, &tex);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, 2 * h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, GLuint(tex2d));
    int ok = make_fbo(&fbo, tex, 0);
    if (ok) {
        const GLboolean scissor = g_glp.p_glIsEnabled(GL_SCISSOR_TEST);
        // A blit is clipped by the scissor box, so the test is off during the copies and put back
        // as it was found.
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        for (int eye = 0; eye < 2; ++eye) {
            g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, e.fbo[eye]);
            g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            // With h = 240, eye 0 fills rows 0 to 239 and eye 1 rows 240 to 479.
            g_glp.p_glBlitFramebuffer(0, 0, e.ew[eye], e.eh[eye], 0, eye * h, w, eye * h + h, GL_COLOR_BUFFER_BIT,
                                      GL_NEAREST);
        }
        g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        // With a pack buffer bound, glReadPixels would treat the pointer as an offset into that
        // buffer.
        g_glp.p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        g_glp.p_glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        g_glp.p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
        if (scissor) g_glp.p_glEnable(GL_SCISSOR_TEST);
    }
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    if (fbo) g_glp.p_glDeleteFramebuffers(1, &fbo);
    g_glp.p_glDeleteTextures(1, &tex);
    return ok;
}

// ---- Presentation switches -------------------------------------------------------------
int gl_renderer_stereo_reset() {
    // Clears the presentation state and gives back the previous local_canvas flag. Textures stay
    // allocated, and the cached mirror choice is kept.
    GL_RTH_HOLD("stereo_reset");
    invalidate();
    s_st.mode = s_st.local_wide = 0;
    s_st.dump_left = 0;
    s_st.dump_dir[0] = 0;
    s_st.capture_count = 0;
    s_st.presents = 0;
    const int was = s_st.local_canvas;
    s_st.local_canvas = 0;
    return was;
}

int gl_renderer_stereo_set_presentation(int mode) {
    GL_RTH_HOLD("stereo_set_presentation");
    if (mode < 0 || mode > 1) return 0;
    // Only leaving the wide local presentation drops the published pair; otherwise it stays valid
    // across this call.
    if (s_st.local_wide) invalidate();
    s_st.local_wide = 0;
    s_st.mode = mode;
    s_st.local_canvas = 0;
    return 1;
}

int gl_renderer_local_pair_set_presentation(int mode) {
    GL_RTH_HOLD("local_pair_set_presentation");
    if (mode < 0 || mode > 2) return 0;
    // 0 turns pairs off, 1 gives mode 2 without the wide flag, and 2 gives mode 2 with it. Any
    // change drops the pairs, while repeating the current setting keeps them.
    const int new_mode = mode ? 2 : 0, new_wide = mode == 2;
    if (new_mode != s_st.mode || new_wide != s_st.local_wide) invalidate();
    s_st.mode = new_mode;
    s_st.local_wide = new_wide;
    s_st.local_canvas = mode != 0;
    return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag* r) {
    GL_RTH_HOLD("stereo_diag");
    if (!r) return;
    const EyePair& p = presented();
    *r = GlStereoDiag{p.stamp_a, p.stamp_b, s_st.presents, s_st.valid, staging().mask, s_st.mode, p.ew[0], p.eh[0], 0};
}

void gl_renderer_stereo_dump_arm(const char* prefix, int count) {
    GL_RTH_HOLD("stereo_dump_arm");
    if (!prefix || !*prefix || count <= 0) {
        s_st.dump_left = 0;
        return;
    }
    std::snprintf(s_st.dump_dir, sizeof s_st.dump_dir, "%s", prefix);
    s_st.capture_count = 0;
    // Capped at the size of the captures array, so an armed run has a record for each dump. A null
    // or empty prefix, or a count below 1, disarms instead.
    s_st.dump_left = count < kMaxCaptures ? count : kMaxCaptures;
}

int gl_renderer_stereo_capture_records(GlStereoCapture* records, int max) {
    GL_RTH_HOLD("stereo_capture_records");
    if (!records || max <= 0) return 0;
    const int n = max < s_st.capture_count ? max : s_st.capture_count;
    std::memcpy(records, s_st.captures, sizeof(GlStereoCapture) * size_t(n));
    return n;
}

// ---- Presenting ---------------------------------------------------------------------
int stereo_present(int display_w, int display_h) {
    if (!s_st.valid || !s_st.mode || gl_pass_active(nullptr, nullptr, nullptr, nullptr, nullptr)) return 0;
    const EyePair& e = presented();
    // Freshness is judged by stamp_b against the emulated cycle count, so callers must pass it on
    // that clock.
    if (!render_pass_stereo_pair_fresh(e.stamp_b, psx_cycle_count, g_psx_vblank_cycles)) return 0;
    if (e.pw != display_w || e.ph != display_h) return 0;
    if (e.ew[0] != g_gl.hr_scale * (e.pair_w ? e.pair_w : display_w)) return 0;
    if ((s_st.mode == 2 ? gl_renderer_local_pair_unavailable() : gl_renderer_stereo_unavailable()) != 0) return 0;
    int W = 0, H = 0;
    if (g_gl.host && g_gl.host->drawable_size) g_gl.host->drawable_size(g_gl.win, &W, &H);
    // An empty drawable returns before gl_perf_present_enter, keeping enter and exit paired.
    if (W <= 0 || H <= 0) return 0;
    gl_perf_present_enter();
    const int choice = mirror_choice();
    const bool single = s_st.mode == 1 && xr_mirror_active() && (choice == 1 || choice == 3);
    const int single_eye = choice == 3 ? 1 : 0;
    int an = 0, ad = 0;
    if (single) {
        // A single eye keeps its own pixel shape. Two eyes need twice one picture's aspect: 8:3 is
        // two 4:3 views, and a 16:9 setting becomes 32:9.
        an = e.ew[single_eye], ad = e.eh[single_eye];
    } else if (s_st.mode == 2 && (display_w >= e.pair_w || e.pair_w == 0)) {
        an = 8, ad = 3;
    } else {
        an = 2 * g_glpres.aspect_num, ad = g_glpres.aspect_den;
    }
    GlViewport c{0, 0, W, H};
    // Fits the width first, then the height if that is too tall. At 8:3 a 1920 x 1080 window gives
    // 1920 x 720 at y = 180, and a 3840 x 1080 window gives 2880 x 1080 at x = 480.
    const int fit_h = int(int64_t(W) * ad / an);
    if (fit_h > H) {
        c.w = int(int64_t(H) * an / ad);
        c.h = H;
        c.x = (W - c.w) / 2;
    } else {
        c.h = fit_h;
        c.y = (H - c.h) / 2;
    }
    g_glp.p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glViewport(0, 0, W, H);
    g_glp.p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_glp.p_glClear(GL_COLOR_BUFFER_BIT);
    if (single) {
        draw_eye(e, single_eye, c);
    } else {
        const int half = c.w / 2;
        draw_eye(e, 0, GlViewport{c.x, c.y, half, c.h});
        // The second eye takes the remainder, so an odd width leaves no gap: 961 splits into 480
        // and 481.
        draw_eye(e, 1, GlViewport{c.x + half, c.y, c.w - half, c.h});
    }
    pres_record(5, e.px, e.py, display_w, display_h, c.x, c.y, c.w, c.h);
    // Comes before the swap, after which the back buffer's contents are undefined.
    hold_capture_drawable();
    gl_swap_with_osd();
    ++s_st.presents;
    gl_perf_present_exit(0);
    return 1;
}

int gl_renderer_stereo_present_now() {
    GL_RTH_HOLD("stereo_present_now");
    if (!g_gl.ctx) return 0;
    // Uses the display size of the last present; a pair of another size is not shown.
    const int presented_now = stereo_present(g_glpres.last_dw, g_glpres.last_dh);
    if (presented_now) g_glpres.last_path = 5;
    return presented_now;
}

void gl_stereo_forget_gl() {
    // Without a context the names cannot be deleted and are simply forgotten. parked_next is left
    // alone, so a ticket from before does not match the next pair parked.
    if (g_gl.ctx) {
        forget_pair(s_st.pair[0]);
        forget_pair(s_st.pair[1]);
        forget_pair(s_st.parked);
    }
    s_st.pair[0] = s_st.pair[1] = s_st.parked = EyePair{};
    s_st.current = 0;
    s_st.parked_lease = 0;
    s_st.valid = s_st.mode = s_st.local_wide = s_st.local_canvas = 0;
}
