// The GL texture cache of texture replacements: up to 4096 images as RGBA8
// textures, found by the image's key and its session generation through a
// hint table (a hit is one hash and one comparison; a miss scans), within a
// byte budget, the least recently used out first.
#include "gl_hd_cache.h"

#include <cstdio>
#include <cstdlib>

#include "gl_draw.h"
#include "gl_render_thread.h"
#include "gl_renderer.h"
#include "psx_hd_texture_records.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_host_options.h"

namespace {

// A hint holds an entry's index plus one in an int16_t, so the zero-filled table starts out empty
// and the largest value stored is 4096. Raising kEntries to 32767 or beyond would overflow that
// type.
constexpr int kEntries = 4096;
constexpr int kHints = 8192;
constexpr uint32_t kSiteEvict = 3662, kSiteClear = 3627, kSiteMode = 7065;

// An entry is live exactly while tex is nonzero; searches, eviction and the count of cached images
// rely on it. key2 holds the image's generation and key1 its key, and the positional initialiser
// in gl_hd_acquire depends on this field order.
struct HdGlEntry {
    uint64_t key2 = 0, key1 = 0, last_use = 0;
    GLuint tex = 0;
    uint64_t bytes = 0;
    uint32_t width = 0, height = 0;
};

struct GlHdCounters {
    uint64_t uploads = 0, evictions = 0, refusals = 0, gpu_draws = 0;
};

// The cache (entries, hints, use clock, bytes held), the budget (read
// once), what it did, and the replacement staged for the next draw.
struct GlHdCacheState {
    HdGlEntry entries[kEntries];
    int16_t hint[kHints] = {};
    uint64_t clock = 0, bytes = 0;
    uint64_t budget = 0;
    GlHdCounters n;
    GlHdStaged staged;
    GpuHdTextureImage held{};  // acquired here for the next draw
    int mode_pending = 0;  // a switch on asked for while an upload was open
};
GlHdCacheState g_glhd;

// The product is shifted right by 51, which leaves its top 13 bits: 0..8191, one slot for each of
// the kHints. Changing the size of the table means changing the shift with it.
unsigned hint_of(uint64_t key1, uint64_t key2) {
    return unsigned(((key2 * 0x9E3779B97F4A7C15ull) ^ key1) * 0xD6E8FEB86659FD93ull >> 51);
}

// Zero stands for not read yet. That works because gl_hd_cache_budget returns at least 64 MiB, so
// the option is looked up once and later changes to it have no effect.
uint64_t budget() {
    if (!g_glhd.budget) g_glhd.budget = gl_hd_cache_budget(psx_host_option("PSX_HD_GL_CACHE_MIB"));
    return g_glhd.budget;
}

// A queued primitive may still name the texture about to go.
void flush_batches(uint32_t site) {
    gl_tex_flush(site);
    gl_flat_flush(site);
}

// The batches are flushed before the texture is deleted, since a queued primitive may still use
// it. The hint that led here is left stale on purpose: gl_hd_find checks tex and both keys before
// it believes a hint.
void evict(int i) {
    HdGlEntry& e = g_glhd.entries[i];
    flush_batches(kSiteEvict);
    if (g_gl.ctx) g_glp.p_glDeleteTextures(1, &e.tex);
    g_glhd.bytes -= e.bytes;
    ++g_glhd.n.evictions;
    gpu_hd_textures_note_gl_cache(1);
    e = HdGlEntry{};
}

void drop_gpu_dirty() {
    g_glcoh.gpu_dirty = 0;
    g_glcoh.cpu_dirty.valid = 0;
}

// Returns -1 when no entry holds a texture. Each use takes a fresh value of the clock, so two live
// entries do not tie.
int oldest() {
    int best = -1;
    for (int i = 0; i < kEntries; ++i)
        if (g_glhd.entries[i].tex && (best < 0 || g_glhd.entries[i].last_use < g_glhd.entries[best].last_use)) best = i;
    return best;
}

// Relies on gl_hd_acquire having checked the image: with row length 0 and alignment 4, GL reads
// rows of exactly width * 4 bytes. The work is done on unit 3, which ends unbound, and unit 0 is
// made active again on success and failure alike.
GLuint upload(const GpuHdTextureImage& im) {
    GLuint tex = 0;
    // Takes off an error left by earlier calls, so that the check at the end does not blame it on
    // this upload.
    g_glp.p_glGetError();
    g_glp.p_glGenTextures(1, &tex);
    g_glp.p_glActiveTexture(GL_TEXTURE3);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, tex);
    // The textured program reads texels exactly (texelFetch): no mipmaps.
    tex_params(GL_NEAREST);
    g_glp.p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_glp.p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_glp.p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(im.width), GLsizei(im.height), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, im.pixels);
    g_glp.p_glBindTexture(GL_TEXTURE_2D, 0);
    g_glp.p_glActiveTexture(GL_TEXTURE0);
    if (g_glp.p_glGetError() != GL_NO_ERROR) {
        g_glp.p_glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

}  // namespace

uint64_t gl_hd_cache_budget(const char* text) {
    uint64_t mib = 2048;
    if (text) {
        mib = 0;
        // The loop stops at the first character that is not a digit, or once the value passes
        // 16384, so a long number cannot overflow. "99999" ends at 16384, "12abc" reads as 12 and
        // becomes 64, and "-5" reads as 0 and also becomes 64.
        for (const char* p = text; *p >= '0' && *p <= '9' && mib <= 16384; ++p) mib = mib * 10 + uint64_t(*p - '0');
        mib = mib < 64 ? 64 : mib > 16384 ? 16384 : mib;
    }
    return mib << 20;
}

int gl_hd_find(uint64_t key1, uint64_t key2) {
    const unsigned h = hint_of(key1, key2);
    // Two images can share a slot. The one found or uploaded last owns it, and the other is still
    // found by the scan below, which then takes the slot over.
    const int k = g_glhd.hint[h];
    if (k > 0) {
        const HdGlEntry& e = g_glhd.entries[k - 1];
        if (e.tex && e.key1 == key1 && e.key2 == key2) return k - 1;
    }
    for (int i = 0; i < kEntries; ++i) {
        const HdGlEntry& e = g_glhd.entries[i];
        if (e.tex && e.key1 == key1 && e.key2 == key2) {
            g_glhd.hint[h] = int16_t(i + 1);
            return i;
        }
    }
    return -1;
}

// A hit only renews the entry's last use. On a miss the image is checked, a slot and enough budget
// are freed, and only then is it uploaded and recorded. The name returned belongs to the cache and
// lasts until its entry is evicted or the cache is cleared, so callers must not delete it.
GLuint gl_hd_acquire(const GpuHdTextureImage* image) {
    if (!image || !g_gl.ctx) return 0;
    const GpuHdTextureImage& im = *image;
    const int found = gl_hd_find(im.key, im.key_generation);
    if (found >= 0) {
        g_glhd.entries[found].last_use = ++g_glhd.clock;
        return g_glhd.entries[found].tex;
    }
    const uint64_t bytes = uint64_t(im.height) * im.stride;
    // An unknown GPU limit counts as 0, which refuses every image that is not already cached.
    const uint32_t limit = g_gl.gl_max_dim > 0 ? uint32_t(g_gl.gl_max_dim) : 0;
    // An image larger than the whole budget is refused here, before anything is evicted for it.
    // This also lets the loop below end: once every entry is gone, the image is sure to fit.
    if (!im.pixels || !im.width || !im.height || !im.span_u || !im.span_v || im.stride != uint64_t(im.width) * 4 ||
        (im.width > im.height ? im.width : im.height) > limit || bytes > budget()) {
        ++g_glhd.n.refusals;
        return 0;
    }
    int free_at = -1;
    for (int i = 0; i < kEntries && free_at < 0; ++i)
        if (!g_glhd.entries[i].tex) free_at = i;
    // One eviction may not be enough. With a 64 MiB budget fully held, a 2048x2048 image (16 MiB)
    // evicts until at most 48 MiB remain. The first slot emptied is reused when none was free, and
    // the others just stay empty.
    while (free_at < 0 || g_glhd.bytes + bytes > budget()) {
        const int victim = oldest();
        if (victim < 0) return 0;
        evict(victim);
        if (free_at < 0) free_at = victim;
    }
    const GLuint tex = upload(im);
    if (!tex) {
        ++g_glhd.n.refusals;
        return 0;
    }
    HdGlEntry& e = g_glhd.entries[free_at];
    e = HdGlEntry{im.key_generation, im.key, ++g_glhd.clock, tex, bytes, im.width, im.height};
    g_glhd.hint[hint_of(im.key, im.key_generation)] = int16_t(free_at + 1);
    g_glhd.bytes += bytes;
    ++g_glhd.n.uploads;
    gpu_hd_textures_note_gl_cache(0);
    return tex;
}

const GlHdStaged& gl_hd_staged() { return g_glhd.staged; }

void gl_hd_note_gpu_draw() {
    ++g_glhd.n.gpu_draws;
    // Outside HD-texture mode the front counts the rasteriser's staging.
    if (g_gl.hd_native_authority) gpu_hd_textures_note_applied();
}

// The report comes first because it counts live entries and bytes that the clear below resets.
// Evictions need no test of their own, since there is none without an earlier upload.
void gl_hd_cache_release() {
    const GlHdCounters& c = g_glhd.n;
    if (c.gpu_draws || c.uploads || c.refusals) {
        int cached = 0;
        for (const HdGlEntry& e : g_glhd.entries) cached += e.tex != 0;
        std::printf(
            "psxmorvek: GL texture replacements: %llu draws on the GPU, %llu uploads, %llu evictions, %llu refused, "
            "%d cached (%llu bytes of %llu MiB)\n",
            static_cast<unsigned long long>(c.gpu_draws), static_cast<unsigned long long>(c.uploads),
            static_cast<unsigned long long>(c.evictions), static_cast<unsigned long long>(c.refusals), cached,
            static_cast<unsigned long long>(g_glhd.bytes), static_cast<unsigned long long>(budget() >> 20));
        std::fflush(stdout);
    }
    gl_hd_release_for_draw();
    // The budget stays for the process.
    gl_renderer_clear_hd_texture_cache();
    g_glhd.clock = 0;
    g_glhd.n = GlHdCounters{};
    g_glhd.staged = GlHdStaged{};
}

// Without a context the entries are only forgotten, with no GL calls. The hints are zeroed and the
// byte count restarts along with them, but textures deleted here do not count as evictions.
void gl_renderer_clear_hd_texture_cache() {
    GL_RTH_HOLD("clear_hd_texture_cache");
    if (g_gl.ctx) flush_batches(kSiteClear);
    for (HdGlEntry& e : g_glhd.entries) {
        if (e.tex && g_gl.ctx) g_glp.p_glDeleteTextures(1, &e.tex);
        e = HdGlEntry{};
    }
    for (int16_t& h : g_glhd.hint) h = 0;
    g_glhd.bytes = 0;
}

int gl_renderer_hd_texture_cached(uint64_t key1, uint64_t key2, uint32_t* width, uint32_t* height) {
    const int i = gl_hd_find(key1, key2);
    if (i < 0) return 0;
    if (width) *width = g_glhd.entries[i].width;
    if (height) *height = g_glhd.entries[i].height;
    return 1;
}

// Keeps the pointer, not a copy, so the image must stay valid until it is unstaged or replaced.
void gl_renderer_hd_stage(const GpuHdTextureImage* image, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    GL_RTH_HOLD("hd_stage");
    g_glhd.staged = GlHdStaged{image, tpage, clut_x, clut_y};
}

void gl_renderer_hd_unstage() { g_glhd.staged = GlHdStaged{}; }

// The previous image is let go first, because held has room for one. When nothing is acquired, a
// replacement staged through gl_renderer_hd_stage stays in place.
void gl_hd_acquire_for_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window, uint32_t texture_window_word,
                            int semi_flag) {
    gl_hd_release_for_draw();
    if (gpu_hd_textures_acquire_gl_draw(texpage, clut_x, clut_y, window, texture_window_word, semi_flag, &g_glhd.held))
        g_glhd.staged = GlHdStaged{&g_glhd.held, uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y)};
}

void gl_hd_release_for_draw() {
    // Only a stage that points at held is dropped, and before the image is released, so staged
    // never names an image already given back.
    if (g_glhd.staged.image == &g_glhd.held) g_glhd.staged = GlHdStaged{};
    gpu_hd_textures_release_image(&g_glhd.held);
    g_glhd.held = GpuHdTextureImage{};
}

void gl_renderer_hd_cache_stats(GlHdCacheStats* out) {
    if (!out) return;
    GL_RTH_HOLD("hd_cache_stats");
    *out = GlHdCacheStats{};
    for (const HdGlEntry& e : g_glhd.entries) out->cached += e.tex != 0;
    out->bytes = g_glhd.bytes;
    out->budget = budget();
    out->uploads = g_glhd.n.uploads;
    out->evictions = g_glhd.n.evictions;
    out->refusals = g_glhd.n.refusals;
    out->gpu_draws = g_glhd.n.gpu_draws;
}

void gl_renderer_set_hd_texture_mode(int on) {
    GL_RTH_HOLD("set_hd_texture_mode");
    on = on != 0;
    // Each call replaces a waiting request, so switching off while a switch on is pending cancels
    // it.
    g_glhd.mode_pending = 0;
    // Half an upload is in CPU VRAM only: the switch waits for its end.
    if (on && !g_gl.hd_native_authority && g_glrt.upload_open && g_gl.raster_ok) {
        g_glhd.mode_pending = 1;
        return;
    }
    if (on == g_gl.hd_native_authority) return;
    // With no raster target there is nothing to move between GPU and CPU, so only the flag, the
    // route and the dirty marks change.
    if (!g_gl.raster_ok) {
        g_gl.hd_native_authority = on;
        gl_route_refresh();
        drop_gpu_dirty();
        return;
    }
    // Queued primitives and pending CPU writes must reach the target first; otherwise the copy
    // made by ensure_cpu would lack them.
    flush_batches(kSiteMode);
    flush_cpu_upload();
    if (on) {
        // What the GPU drew so far becomes the authority copy's.
        ensure_cpu();
        g_gl.hd_native_authority = 1;
    } else {
        // Restaged while the flag still says the CPU copy has authority; the flag is dropped only
        // afterwards.
        gl_renderer_restage_vram_after_savestate();
        g_gl.hd_native_authority = 0;
    }
    gl_route_refresh();
    drop_gpu_dirty();
}

int gl_renderer_hd_texture_mode() { return g_gl.hd_native_authority; }

// Must be called after upload_open has been cleared, or the switch would only be put off again.
void gl_hd_upload_closed() {
    if (g_glhd.mode_pending) gl_renderer_set_hd_texture_mode(1);
}
