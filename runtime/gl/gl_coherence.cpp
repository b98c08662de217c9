// The two copies of VRAM kept coherent: CPU writes queued and uploaded into
// the GPU surface, GPU results packed into the raw 16-bit copy and read back
// before a CPU read, and the log of every coherence event.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gl_draw.h"
#include "gl_hiw.h"
#include "gl_internal.h"
#include "gl_render_thread.h"
#include "gl_textured.h"
#include "gl_wide.h"
#include "psx_debug.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

GlCoherence g_glcoh;

namespace {

struct CohSwitches {
    int perf_diag = -1;
};
CohSwitches s_coh_switch;

// Upload statistics, kept while PSX_RUNTIME_PERF_DIAG is on.
GlRuntimeDiag s_rt_up_diag;

bool perf_diag_on() {
    if (s_coh_switch.perf_diag < 0) {
        const char* v = psx_host_option("PSX_RUNTIME_PERF_DIAG");
        s_coh_switch.perf_diag = v && *v && *v != '0' ? 1 : 0;
    }
    return s_coh_switch.perf_diag == 1;
}

bool contains(const DirtyRect& r, int x0, int y0, int x1, int y1) {
    return r.x0 <= x0 && x1 <= r.x1 && r.y0 <= y0 && y1 <= r.y1;
}

// A CPU-side read may not overwrite CPU VRAM from GL in these modes.
bool cpu_is_authority() { return gl_cpu_is_authority() != 0; }

void drop_gpu_dirty() {
    g_glcoh.gpu_dirty = 0;
    g_glcoh.cpu_dirty.valid = 0;
}

// Eight pixels at a time: the loop has no dependency between lanes, so the
// compiler turns it into vector code.
void convert_row(const uint16_t* src, uint32_t* dst, int w) {
    for (int i = 0; i < w; ++i) {
        const uint32_t p = src[i];
        dst[i] = ((p & 31u) << 3) | (((p >> 5) & 31u) << 11) | (((p >> 10) & 31u) << 19) |
                 ((p & 0x8000u) ? 0xFF000000u : 0u);
    }
}

// The six vertices of the quad (x0, y0)-(x1 + 1, y1 + 1) into the blit buffer.
void blit_quad(int x0, int y0, int x1, int y1) {
    const float l = float(x0), t = float(y0), r = float(x1 + 1), b = float(y1 + 1);
    const float v[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    g_glp.p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

void coh_ring_add(unsigned kind, int x0, int y0, int x1, int y1, uint32_t frame) {
    CohEvent& e = g_glcoh.ring[g_glcoh.coh_seq % kCohRing];
    e = CohEvent{frame, uint8_t(kind), int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1)};
    ++g_glcoh.coh_seq;
}

bool marks_present(unsigned kind) {
    return kind == COH_FLUSH || kind == COH_FILL || kind == COH_COPY || kind == COH_DRAW;
}

// The present-dirty bands under a rectangle already inside VRAM.
void present_dirty_mark(int x0, int y0, int x1, int y1) {
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    const uint64_t cols = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band) g_glcoh.present_dirty[band] |= cols;
    ++g_glcoh.probe_dirty_marks;
}

// A GPU change of a box inside VRAM, logged in `frame`.
void changed(unsigned kind, const DirtyRect& box, uint32_t frame) {
    up_exact_forget(box.x0, box.y0, box.x1, box.y1);
    rect_add(g_glcoh.pack_dirty, box.x0, box.y0, box.x1, box.y1);
    if (!cpu_is_authority()) {
        rect_add(g_glcoh.cpu_dirty, box.x0, box.y0, box.x1, box.y1);
        g_glcoh.gpu_dirty = 1;
    }
    coh_ring_add(kind, box.x0, box.y0, box.x1, box.y1, frame);
    if (marks_present(kind)) present_dirty_mark(box.x0, box.y0, box.x1, box.y1);
}

}  // namespace

void coh_record(unsigned kind, int x0, int y0, int x1, int y1) {
    coh_draws_settle();  // the batch's draws came first
    coh_ring_add(kind, x0, y0, x1, y1, gl_frame_stamp());
    if (!marks_present(kind)) return;
    x0 = x0 < 0 ? 0 : x0, y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > 1023 ? 1023 : x1, y1 = y1 > 511 ? 511 : y1;
    if (x0 > x1 || y0 > y1) return;
    present_dirty_mark(x0, y0, x1, y1);
}

namespace {

// A rectangle the upload texture holds: one inside another is dropped; when
// all slots are taken the smallest rectangle goes (`r` itself if it is).
void up_exact_add(const DirtyRect& r) {
    DirtyRect* slot = nullptr;
    for (DirtyRect& e : g_glcoh.up_exact) {
        if (e.valid && contains(e, r.x0, r.y0, r.x1, r.y1)) return;
        if (e.valid && contains(r, e.x0, e.y0, e.x1, e.y1)) e.valid = 0;
        if (!e.valid && !slot) slot = &e;
    }
    const auto area = [](const DirtyRect& e) { return int64_t(e.x1 - e.x0 + 1) * (e.y1 - e.y0 + 1); };
    if (!slot)
        for (DirtyRect& e : g_glcoh.up_exact)
            if (area(e) < area(slot ? *slot : r)) slot = &e;
    if (slot) *slot = r;
}

// Whether the upload texture holds all of `r` (its draws settled).
bool exact_contains(const DirtyRect& r) {
    for (const DirtyRect& e : g_glcoh.up_exact)
        if (e.valid && contains(e, r.x0, r.y0, r.x1, r.y1)) return true;
    return false;
}

}  // namespace

void up_exact_forget(int x0, int y0, int x1, int y1) {
    const DirtyRect box{x0, y0, x1, y1, 1};
    for (DirtyRect& e : g_glcoh.up_exact) {
        if (!dirty_overlaps(e, box)) continue;
        // What is left of it: the rows above and below the box, and the
        // columns either side of it in the box's rows.
        const DirtyRect was = e;
        e.valid = 0;
        const int top = std::max(was.y0, y0), bottom = std::min(was.y1, y1);
        if (was.y0 < y0) up_exact_add(DirtyRect{was.x0, was.y0, was.x1, y0 - 1, 1});
        if (y1 < was.y1) up_exact_add(DirtyRect{was.x0, y1 + 1, was.x1, was.y1, 1});
        if (was.x0 < x0) up_exact_add(DirtyRect{was.x0, top, x0 - 1, bottom, 1});
        if (x1 < was.x1) up_exact_add(DirtyRect{x1 + 1, top, was.x1, bottom, 1});
    }
}

bool up_exact_holds(const DirtyRect& r) {
    coh_draws_settle();  // a pending batch's draws may cover it
    return exact_contains(r);
}

void up_add(int x0, int y0, int x1, int y1) {
    x1 = x1 > 1023 ? 1023 : x1;
    y1 = y1 > 511 ? 511 : y1;
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < g_glcoh.up_nrects; ++i) {
        DirtyRect& r = g_glcoh.up_rects[i];
        if (contains(r, x0, y0, x1, y1)) return;
        if (x0 <= r.x0 && r.x1 <= x1 && y0 <= r.y0 && r.y1 <= y1) {
            r = DirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && r.x0 - 1 <= x1) {
            r.x0 = x0 < r.x0 ? x0 : r.x0;
            r.x1 = x1 > r.x1 ? x1 : r.x1;
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && r.y0 - 1 <= y1) {
            r.y0 = y0 < r.y0 ? y0 : r.y0;
            r.y1 = y1 > r.y1 ? y1 : r.y1;
            return;
        }
    }
    if (g_glcoh.up_nrects == kUploadRects) {
        if (g_gl.raster_ok) {
            flush_cpu_upload();
        } else {
            // Without GL the queue collapses to the bounding box of all.
            DirtyRect box = g_glcoh.up_rects[0];
            for (int i = 1; i < kUploadRects; ++i) {
                const DirtyRect& r = g_glcoh.up_rects[i];
                box = DirtyRect{r.x0 < box.x0 ? r.x0 : box.x0, r.y0 < box.y0 ? r.y0 : box.y0,
                                r.x1 > box.x1 ? r.x1 : box.x1, r.y1 > box.y1 ? r.y1 : box.y1, 1};
            }
            g_glcoh.up_rects[0] = DirtyRect{x0 < box.x0 ? x0 : box.x0, y0 < box.y0 ? y0 : box.y0,
                                            x1 > box.x1 ? x1 : box.x1, y1 > box.y1 ? y1 : box.y1, 1};
            g_glcoh.up_nrects = 1;
            return;
        }
    }
    g_glcoh.up_rects[g_glcoh.up_nrects++] = DirtyRect{x0, y0, x1, y1, 1};
}

int vram_wrapped_pieces(unsigned x, unsigned y, int w, int h, DirtyRect out[4]) {
    if (w <= 0 || h <= 0) return 0;
    const int px = int(x % 1024), py = int(y % 512);
    const int ww = w < 1024 ? w : 1024, hh = h < 512 ? h : 512;
    const int right = px + ww > 1024 ? 1023 : px + ww - 1;
    const int bottom = py + hh > 512 ? 511 : py + hh - 1;
    int n = 0;
    out[n++] = DirtyRect{px, py, right, bottom, 1};
    if (px + ww > 1024) out[n++] = DirtyRect{0, py, px + ww - 1025, bottom, 1};
    if (py + hh > 512) {
        out[n++] = DirtyRect{px, 0, right, py + hh - 513, 1};
        if (px + ww > 1024) out[n++] = DirtyRect{0, 0, px + ww - 1025, py + hh - 513, 1};
    }
    return n;
}

void up_add_transfer(unsigned x, unsigned y, int w, int h) {
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i) up_add(pieces[i].x0, pieces[i].y0, pieces[i].x1, pieces[i].y1);
}

void gpu_changed(unsigned kind, int x0, int y0, int x1, int y1) {
    coh_draws_settle();
    DirtyRect box;
    rect_add(box, x0, y0, x1, y1);
    if (box.valid) changed(kind, box, gl_frame_stamp());
}

void coh_draws_mark() {
    const DirtyRect box = g_glcoh.draw_pend;
    g_glcoh.draw_pend.valid = 0;
    changed(COH_DRAW, box, g_glcoh.draw_pend_frame);
}

namespace {

// Above 1x the copy program costs a fragment stage run for every sample of
// an uploaded rectangle; a software GL spends on a large one (a restaged
// VRAM, a movie frame) many times what writing the samples from the CPU
// costs. Rectangles of at least this many native pixels are written so.
constexpr int kDirectUploadMin = 64 * 1024;
// Samples written a call: a band small enough to stay in the core's cache
// until the driver has copied it out (past it every sample is a trip to DRAM).
constexpr int kDirectBandSamples = 64 * 1024;
std::vector<uint32_t> s_direct_rows;

// Each 1x texel of `src` (n of them) as s samples in a row.
template <int S>
void widen_fixed(const uint32_t* src, uint32_t* out, int n) {
    for (int x = 0; x < n; ++x, out += S)
        for (int k = 0; k < S; ++k) out[k] = src[x];
}

void widen(const uint32_t* src, uint32_t* out, int n, int s) {
    switch (s) {
        case 2: return widen_fixed<2>(src, out, n);
        case 3: return widen_fixed<3>(src, out, n);
        case 4: return widen_fixed<4>(src, out, n);
        case 8: return widen_fixed<8>(src, out, n);
        default:
            for (int x = 0; x < n; ++x)
                for (int k = 0; k < s; ++k) *out++ = src[x];
    }
}

// The colour of `r` (its 1x image in `conv`, `stride` texels a row) written
// into the surface at scale s, each pixel as its s x s block, in bands of rows.
void upload_samples(const DirtyRect& r, const uint32_t* conv, int stride, int s) {
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1, ow = w * s;
    const int band = std::max(1, kDirectBandSamples / (ow * s));
    s_direct_rows.resize(size_t(ow) * size_t(s) * size_t(std::min(band, h)));
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
    for (int y = 0; y < h; y += band) {
        const int rows = std::min(band, h - y);
        uint32_t* out = s_direct_rows.data();
        for (int row = 0; row < rows; ++row) {
            uint32_t* first = out;
            widen(conv + size_t(y + row) * stride, first, w, s);
            out += ow;
            for (int k = 1; k < s; ++k, out += ow) std::memcpy(out, first, size_t(ow) * 4);
        }
        g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0 * s, (r.y0 + y) * s, ow, rows * s, GL_RGBA, GL_UNSIGNED_BYTE,
                                s_direct_rows.data());
    }
}

// The pixels of `r` whose mask bit is set, as their bounding box (not valid: none).
DirtyRect masked_box(const DirtyRect& r) {
    DirtyRect box;
    for (int y = r.y0; y <= r.y1; ++y) {
        const uint16_t* row = g_gl.vram + size_t(y) * 1024;
        int x0 = -1, x1 = -1;
        for (int x = r.x0; x <= r.x1; ++x)
            if (row[x] & 0x8000u) {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        if (x0 >= 0) rect_add(box, x0, y, x1, y);
    }
    return box;
}

// An upload compares CPU VRAM with what was last sent, in cells of this many
// rows by columns: a cell the surface still holds as uploaded, whose words
// are those sent then, needs neither samples nor stencil again (a save-state
// load or a rewind step mostly sends VRAM that did not change).
constexpr int kCellRows = 8, kCellCols = 64;
// The words the upload texture holds (as CPU VRAM was when each part of it
// was sent); all of them known once a whole-VRAM upload went out on this context.
std::vector<uint16_t> s_up_words;
bool s_up_words_whole = false;

// A part of an upload rectangle: what it sends.
struct UpPiece {
    DirtyRect r;
    int tex_too;  // the upload texture (else the surface only)
    // With samples written directly, valid 1: the stencil is only cleared;
    // 2: the copy program then sets it over this box of masked pixels; 3:
    // left to catch up from the alpha (no check-mask). 0: the copy program
    // draws the whole piece.
    DirtyRect masked;
};
std::vector<UpPiece> s_pieces;

bool rows_equal(const DirtyRect& c) {
    const size_t n = size_t(c.x1 - c.x0 + 1) * 2;
    for (int y = c.y0; y <= c.y1; ++y) {
        const size_t at = size_t(y) * 1024 + size_t(c.x0);
        if (std::memcmp(g_gl.vram + at, s_up_words.data() + at, n) != 0) return false;
    }
    return true;
}

// Appends the parts of `r` that must be sent to s_pieces: runs of cells in a
// band, each joined to the piece that ends just above when it spans the same columns.
void plan_pieces(const DirtyRect& r) {
    if (s_up_words.empty()) s_up_words.resize(1024 * 512);
    static std::vector<size_t> above, here;  // the pieces that end on the band above, on this one
    above.clear();
    for (int by = r.y0 - r.y0 % kCellRows; by <= r.y1; by += kCellRows) {
        const int y0 = std::max(by, r.y0), y1 = std::min(by + kCellRows - 1, r.y1);
        here.clear();
        UpPiece run{};
        const auto close_run = [&] {
            if (!run.r.valid) return;
            for (size_t i : above) {
                UpPiece& a = s_pieces[i];
                if (a.r.x0 == run.r.x0 && a.r.x1 == run.r.x1 && a.tex_too == run.tex_too) {
                    a.r.y1 = run.r.y1;
                    here.push_back(i);
                    run.r.valid = 0;
                    return;
                }
            }
            here.push_back(s_pieces.size());
            s_pieces.push_back(run);
            run.r.valid = 0;
        };
        for (int cx = r.x0 - r.x0 % kCellCols; cx <= r.x1; cx += kCellCols) {
            const DirtyRect c{std::max(cx, r.x0), y0, std::min(cx + kCellCols - 1, r.x1), y1, 1};
            const bool held = exact_contains(c);
            const bool same = (held || s_up_words_whole) && rows_equal(c);
            if (same && held) {
                close_run();
                continue;
            }
            const int tex_too = same ? 0 : 1;
            if (run.r.valid && run.tex_too == tex_too && run.r.x1 + 1 == c.x0) {
                run.r.x1 = c.x1;
                continue;
            }
            close_run();
            run = UpPiece{c, tex_too, DirtyRect{}};
        }
        close_run();
        above.swap(here);
    }
}

}  // namespace

// Batched draws were queued before the writes, so they go out first.
void flush_cpu_upload() {
    if (!g_gl.raster_ok || !g_glcoh.up_nrects || !g_gl.vram) return;
    gl_flat_flush(SITE_UPLOAD);
    DirtyRect rects[kUploadRects];
    const int n = g_glcoh.up_nrects;
    std::memcpy(rects, g_glcoh.up_rects, sizeof rects);
    g_glcoh.up_nrects = 0;
    uint32_t* conv = reinterpret_cast<uint32_t*>(g_gl.conv);
    const bool diag = perf_diag_on();
    if (diag) ++s_rt_up_diag.flushes, s_rt_up_diag.rects += uint64_t(n);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    const int s = g_gl.hr_scale;
    // Where the samples were written directly, the copy program only gives
    // the stencil its mask bits (colour masked), over the masked pixels.
    s_pieces.clear();
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        const size_t from = s_pieces.size();
        plan_pieces(r);
        up_exact_add(r);
        const bool direct = s > 1 && w * h >= kDirectUploadMin;
        const uint64_t t0 = diag ? psx_host_perf_counter() : 0;
        for (size_t k = from; k < s_pieces.size(); ++k) {
            const DirtyRect& p = s_pieces[k].r;
            for (int y = p.y0; y <= p.y1; ++y)
                convert_row(g_gl.vram + size_t(y) * 1024 + p.x0, conv + size_t(y - r.y0) * w + (p.x0 - r.x0),
                            p.x1 - p.x0 + 1);
        }
        const uint64_t t1 = diag ? psx_host_perf_counter() : 0;
        for (size_t k = from; k < s_pieces.size(); ++k) {
            UpPiece& piece = s_pieces[k];
            const DirtyRect& p = piece.r;
            const uint32_t* at = conv + size_t(p.y0 - r.y0) * w + (p.x0 - r.x0);
            if (direct) {
                upload_samples(p, at, w, s);
                // Without check-mask nothing tests the stencil: its mask bit
                // catches up from the alpha (the samples carry it) before a
                // draw does.
                if (!g_glpipe.check_mask) {
                    gl_stencil_stale_add(p.x0, p.y0, p.x1, p.y1);
                    piece.masked.valid = 3;
                } else {
                    piece.masked = masked_box(p);
                    piece.masked.valid = piece.masked.valid ? 2 : 1;
                }
            }
            if (!piece.tex_too) continue;
            for (int y = p.y0; y <= p.y1; ++y)
                std::memcpy(s_up_words.data() + size_t(y) * 1024 + p.x0, g_gl.vram + size_t(y) * 1024 + p.x0,
                            size_t(p.x1 - p.x0 + 1) * 2);
            g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.up_tex);
            g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
            g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, p.x0, p.y0, p.x1 - p.x0 + 1, p.y1 - p.y0 + 1, GL_RGBA,
                                    GL_UNSIGNED_BYTE, at);
            g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        }
        if (r.x0 == 0 && r.y0 == 0 && r.x1 == 1023 && r.y1 == 511) s_up_words_whole = true;
        g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
        g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                                g_gl.vram + size_t(r.y0) * 1024 + r.x0);
        ++g_glcoh.raw_epoch;
        g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (diag) {
            s_rt_up_diag.pixels += uint64_t(w) * uint64_t(h);
            s_rt_up_diag.conv_ticks += t1 - t0;
            s_rt_up_diag.tex_ticks += psx_host_perf_counter() - t1;
        }
    }
    const uint64_t tb = diag ? psx_host_perf_counter() : 0;
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    g_glp.p_glViewport(0, 0, 1024 * s, 512 * s);
    g_glp.p_glEnable(GL_SCISSOR_TEST);
    glcap_disable_cached(GL_BLEND);
    // One pass where the fragment stage writes the mask bit into the stencil.
    const bool one = g_gl.blit_one_prog != 0;
    const GlUniforms& u = g_glu;
    g_glp.p_glUseProgram(one ? g_gl.blit_one_prog : g_gl.blit_prog);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.up_tex);
    g_glp.p_glUniform1i(one ? u.b1_src : u.blit_src, 0);
    g_glp.p_glUniform1i(one ? u.b1_maskset : u.blit_maskset, 0);
    g_glp.p_glUniform1i(one ? u.b1_src_div : u.blit_src_div, s);
    g_glp.p_glUniform2i(one ? u.b1_src_off : u.blit_src_off, 0, 0);
    if (one) g_glp.p_glUniform1i(u.b1_stencil_or, 0);
    g_glp.p_glBindVertexArray(g_gl.blit_vao);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, g_gl.blit_vbo);
    glcap_enable(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(1);
    g_glp.p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (const UpPiece& piece : s_pieces) {
        const int direct = piece.masked.valid;
        if (direct == 3) continue;
        const DirtyRect& whole = piece.r;
        g_glp.p_glScissor(whole.x0 * s, whole.y0 * s, (whole.x1 - whole.x0 + 1) * s, (whole.y1 - whole.y0 + 1) * s);
        if (direct) {
            // Bit 0 clear over the rectangle; set again where the mask bit is.
            g_glp.p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            g_glp.p_glClearStencil(0);
            g_glp.p_glClear(GL_STENCIL_BUFFER_BIT);
            if (direct == 1) {
                g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                continue;
            }
        }
        const DirtyRect& r = direct ? piece.masked : whole;
        g_glp.p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        blit_quad(r.x0, r.y0, r.x1, r.y1);
        if (one) {
            g_glp.p_glStencilFunc(GL_ALWAYS, 0, 1);
            g_glp.p_glUniform1i(u.b1_pass, 0);
            g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
        } else {
            // Mask bit clear, then set: colour, alpha and stencil bit 0 follow it.
            for (int pass = direct ? 2 : 1; pass <= 2; ++pass) {
                g_glp.p_glStencilFunc(GL_ALWAYS, pass - 1, 1);
                g_glp.p_glUniform1i(g_glu.blit_pass, pass);
                g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 6);
            }
        }
        if (direct) g_glp.p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    glcap_disable_cached(GL_STENCIL_TEST);
    g_glp.p_glStencilMask(0xFF);
    g_glp.p_glDisable(GL_SCISSOR_TEST);
    g_glp.p_glBindVertexArray(0);
    g_glp.p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_glp.p_glUseProgram(0);
    g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The high-resolution windows take the written pixels from the 1x target.
    for (int i = 0; i < n; ++i) gl_hiw_refresh(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
    if (diag) s_rt_up_diag.blit_ticks += psx_host_perf_counter() - tb;
}

void gl_renderer_runtime_diag(GlRuntimeDiag* out) {
    GL_RTH_HOLD("diag");
    if (out) *out = s_rt_up_diag;
}

void pack_flush() {
    if (g_gl.raster_ok) gl_flat_flush(SITE_PACK);
    if (!g_gl.raster_ok || !g_glcoh.pack_dirty.valid) return;
    const DirtyRect r = g_glcoh.pack_dirty;
    g_glcoh.pack_dirty.valid = 0;
    coh_record(COH_PACK, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (gl_cpu_keeps_native_copy()) {
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.raw_tex);
        g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        g_glp.p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                                g_gl.vram + size_t(r.y0) * 1024 + r.x0);
        g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
        g_glp.p_glViewport(0, 0, 1024, 512);
        g_glp.p_glEnable(GL_SCISSOR_TEST);
        g_glp.p_glScissor(r.x0, r.y0, w, h);
        glcap_disable_cached(GL_BLEND);
        glcap_disable_cached(GL_STENCIL_TEST);
        g_glp.p_glUseProgram(g_gl.pack_prog);
        g_glp.p_glActiveTexture(GL_TEXTURE0);
        g_glp.p_glBindTexture(GL_TEXTURE_2D, g_gl.hr_tex);
        g_glp.p_glUniform1i(g_glu.pack_hr, 0);
        g_glp.p_glUniform1i(g_glu.pack_scale, g_gl.hr_scale);
        g_glp.p_glBindVertexArray(g_gl.empty_vao);
        g_glp.p_glDrawArrays(GL_TRIANGLES, 0, 3);
        g_glp.p_glBindVertexArray(0);
        g_glp.p_glUseProgram(0);
        g_glp.p_glDisable(GL_SCISSOR_TEST);
        g_glp.p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ++g_glcoh.raw_epoch;
}

namespace {

// Before the packed copy is read into host memory: the pack must have
// landed. llvmpipe on a loaded host has answered a read issued right after
// the pack with the copy's contents from before it (CPU VRAM then kept an
// old, often black, picture that save states and captures took).
void pack_settled() { g_glp.p_glFinish(); }

// The open upload's words in CPU VRAM, kept across a readback (the surface
// there is older than the rows already received).
std::vector<uint16_t> s_upload_keep;

bool upload_words(bool save) {
    DirtyRect pieces[4];
    const int n = vram_wrapped_pieces(unsigned(g_glcoh.upload_x), unsigned(g_glcoh.upload_y), g_glcoh.upload_w,
                                      g_glcoh.upload_h, pieces);
    size_t need = 0;
    for (int i = 0; i < n; ++i) need += size_t(pieces[i].x1 - pieces[i].x0 + 1) * (pieces[i].y1 - pieces[i].y0 + 1);
    if (save) {
        try {
            s_upload_keep.resize(need);
        } catch (const std::bad_alloc&) { return false; }
    }
    uint16_t* keep = s_upload_keep.data();
    for (int i = 0; i < n; ++i) {
        const DirtyRect& p = pieces[i];
        const size_t w = size_t(p.x1 - p.x0 + 1);
        for (int y = p.y0; y <= p.y1; ++y, keep += w) {
            uint16_t* row = g_gl.vram + size_t(y) * 1024 + p.x0;
            if (save) std::memcpy(keep, row, w * sizeof(uint16_t));
            else std::memcpy(row, keep, w * sizeof(uint16_t));
        }
    }
    return true;
}

}  // namespace

void gl_vram_upload_open(int open, int x, int y, int w, int h) {
    g_glcoh.upload_open = open != 0 && w > 0 && h > 0;
    g_glcoh.upload_x = x, g_glcoh.upload_y = y, g_glcoh.upload_w = w, g_glcoh.upload_h = h;
}

void ensure_cpu() {
    if (g_gl.raster_ok) gl_flat_flush(SITE_ENSURE);
    if (!g_gl.raster_ok || !g_glcoh.gpu_dirty || !g_gl.vram) return;
    if (cpu_is_authority()) {
        drop_gpu_dirty();
        return;
    }
    if (g_glcoh.up_nrects) flush_cpu_upload();
    pack_flush();
    const DirtyRect r = g_glcoh.cpu_dirty.valid ? g_glcoh.cpu_dirty : DirtyRect{0, 0, 1023, 511, 1};
    const bool keep = g_glcoh.upload_open &&
                      vram_area_meets(unsigned(g_glcoh.upload_x), unsigned(g_glcoh.upload_y), g_glcoh.upload_w,
                                      g_glcoh.upload_h, r) &&
                      upload_words(true);
    pack_settled();
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    g_glp.p_glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                         g_gl.vram + size_t(r.y0) * 1024 + r.x0);
    g_glp.p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (keep) upload_words(false);
    drop_gpu_dirty();
    coh_record(COH_ENSURE, r.x0, r.y0, r.x1, r.y1);
}

int g_gl_route = 1;  // no context yet

void gl_route_refresh() {
    g_gl_route = (g_gl.raster_ok ? 0 : 1) | g_gl_clut_watch | gl_cpu_is_authority() | g_glcoh.display_d24 |
                         (g_gl_tri_log_quiet ? 0 : 1) | (g_gl_wide_w > 0 ? 1 : 0)
                     ? 1
                     : 0;
}

void coh_reset_for_context() {
    g_glcoh.up_nrects = 0;
    up_exact_forget(0, 0, 1023, 511);
    s_up_words_whole = false;  // a new upload texture
    g_glcoh.pack_dirty = DirtyRect{};
    g_glcoh.draw_pend = DirtyRect{};
    drop_gpu_dirty();
    g_glcoh.depth24_skip_up = 0;
    g_glcoh.d24_skip_fb = DirtyRect{};
    g_glcoh.tags_apart = 0;
    gl_route_refresh();
    for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;
    up_add(0, 0, 1023, 511);
}

int gl_renderer_vram_diff(uint64_t* differing, int box[4], int sample_xy[16], uint32_t sample_values[8]) {
    GL_RTH_HOLD("vram_diff");
    if (!g_gl.raster_ok || !g_gl.vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(1024 * 512);
    } catch (const std::bad_alloc&) { return 0; }
    gl_flat_flush(SITE_ENSURE);
    if (g_glcoh.up_nrects) flush_cpu_upload();
    // Where the surface holds the native pixels (1x, no HD authority) all of
    // it is packed and compared; where CPU VRAM keeps the 1x copy the raw copy
    // the GPU samples is uploaded from it, and what is compared is whether
    // that copy is current (its pending packs done, nothing packed again).
    if (!gl_cpu_keeps_native_copy()) rect_add(g_glcoh.pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(COH_DIFF, 0, 0, 1023, 511);
    pack_settled();
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    g_glp.p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The 1st differing word and every 977th after it, at most eight.
    uint64_t n = 0;
    int bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1, samples = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + x;
            if (gpu[i] == g_gl.vram[i]) continue;
            if (n % 977 == 0 && samples < 8) {
                if (sample_xy) sample_xy[2 * samples] = x, sample_xy[2 * samples + 1] = y;
                if (sample_values) sample_values[samples] = uint32_t(g_gl.vram[i]) << 16 | gpu[i];
                ++samples;
            }
            ++n;
            bx0 = x < bx0 ? x : bx0, by0 = y < by0 ? y : by0;
            bx1 = x > bx1 ? x : bx1, by1 = y > by1 ? y : by1;
        }
    if (differing) *differing = n;
    if (box) box[0] = bx0, box[1] = by0, box[2] = bx1, box[3] = by1;
    return samples + 1;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    GL_RTH_HOLD("fbo_peek");
    if (!g_gl.raster_ok || !g_gl.vram || !dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return 0;
    if (g_glcoh.up_nrects) flush_cpu_upload();
    rect_add(g_glcoh.pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(COH_PEEK, x, y, x + w - 1, y + h - 1);
    pack_settled();
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.raw_fbo);
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    g_glp.p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    g_glp.p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_glp.p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// ---- Public entries ---------------------------------------------------------------
void gl_renderer_sync_cpu() {
    GL_RTH_HOLD("sync_cpu");
    ensure_cpu();
}

void gl_renderer_flush_cpu_uploads() {
    if (gl_rth_queue_flush_cpu_uploads()) return;
    GL_RTH_HOLD("flush_cpu_uploads");
    if (g_gl.raster_ok) gl_flat_flush(SITE_UPLOAD);
    if (g_gl.raster_ok && g_glcoh.up_nrects) flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
    GL_RTH_HOLD("restage_vram_after_savestate");
    if (!g_gl.raster_ok || !g_gl.vram) return;
    gl_flat_flush(SITE_RESTAGE);
    g_glcoh.up_nrects = 0;
    g_glcoh.depth24_skip_up = 0;
    g_glcoh.d24_skip_fb.valid = 0;
    gl_route_refresh();
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (g_gl.cpu_auth_dual || gl_cpu_keeps_native_copy()) drop_gpu_dirty();
    gl_renderer_invalidate_present();  // the window shows the loaded state at once
}

int gl_renderer_set_cpu_auth_dual(int on) {
    GL_RTH_HOLD("set_cpu_auth_dual");
    coh_draws_settle();  // marked under the authority they were drawn in
    g_gl.cpu_auth_dual = on != 0;
    gl_route_refresh();
    if (g_gl.cpu_auth_dual) drop_gpu_dirty();
    return g_gl.cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual() { return g_gl.cpu_auth_dual; }

uint64_t gl_renderer_coh_total() {
    GL_RTH_HOLD("coh_total");
    coh_draws_settle();
    return g_glcoh.coh_seq;
}

int gl_renderer_coh_get(uint64_t index, CohEvent* out) {
    GL_RTH_HOLD("coh_get");
    coh_draws_settle();
    if (!out || index >= g_glcoh.coh_seq || g_glcoh.coh_seq - index > kCohRing) return 0;
    *out = g_glcoh.ring[index % kCohRing];
    return 1;
}

const char* gl_renderer_coh_kind_name(unsigned kind) {
    static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}
