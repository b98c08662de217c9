/*
 * Picks the largest whole-number render scale that fits a texture size limit and a memory budget,
 * trying from the request downwards. The plan weighs two layouts against the same limits: a scaled
 * full surface, or that surface at 1x with a smaller scaled window. The parsers turn option text
 * into the plan's inputs, falling back to a default or the given limit on unusable text. Nothing
 * here keeps state.
 */
#include "gl_scale.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

bool surface_fits(int s, int max_dim, uint64_t budget) {
    // Zero means no limit, here and for the budget; the 64-bit products cannot overflow at scales
    // up to 32.
    const bool tex = max_dim == 0 || 1024ll * s <= max_dim;
    const bool mem = budget == 0 || uint64_t(s) * uint64_t(s) * 4194304ull <= budget;
    return tex && mem;
}

bool window_fits(int n, int max_dim, uint64_t budget) {
    const bool tex = max_dim == 0 || (512ll * n <= max_dim && 320ll * n <= max_dim);
    const bool mem = budget == 0 || uint64_t(n) * uint64_t(n) * 1310720ull <= budget;
    return tex && mem;
}

}  // namespace

GlScalePlan gl_scale_plan(int r, int d, uint64_t b, int hires_window) {
    GlScalePlan p{};
    int s = r, reason = 0;
    if (r > 32) s = 32, reason = 4;
    if (r <= 1) s = 1;
    // Reasons add up over the rejected steps. With r = 32, d = 16384 and a 1 GiB budget, 17 fails
    // both tests and s stops at 16.
    while (s > 1 && !surface_fits(s, d, b)) {
        const bool tex = d != 0 && 1024ll * s > d;
        const bool mem = b != 0 && uint64_t(s) * uint64_t(s) * 4194304ull > b;
        reason |= (tex ? 1 : 0) | (mem ? 2 : 0);
        --s;
    }
    p.hr_scale = p.out_scale = s;
    p.reason = reason;
    const unsigned long long mib = (unsigned long long)(b >> 20);
    int n = r <= 1 ? 1 : std::min(r, 32);
    while (n > 1 && !window_fits(n, d, b)) --n;
    // ALLOW takes the window only when it gains scale: in that example n is 28 against 16. FORCE
    // takes it even on a tie, but not at 1x.
    if (r > 1 && n > 1 && hires_window != GL_HIWIN_FORBID && (hires_window == GL_HIWIN_FORCE || n > s)) {
        std::snprintf(p.message, sizeof p.message,
                      "psxmorvek: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                      "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                      r, s, d, mib, n);
        p.hiw = 1;
        p.out_scale = n;
        p.hr_scale = 1;
        p.reason = r > n ? 1 : 0;
        return p;
    }
    if (r != p.out_scale)
        std::snprintf(p.message, sizeof p.message,
                      "psxmorvek: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                      r, s, reason & 1 ? "texture limit " : "", reason & 2 ? "memory budget " : "",
                      reason & 4 ? "ceiling " : "", d, mib);
    return p;
}

uint64_t gl_parse_vram_budget(const char* text) {
    if (!text || !*text) return GL_DEFAULT_VRAM_BUDGET;
    // A count beyond 16 TiB is not a budget anyone meant: the default stays.
    uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return GL_DEFAULT_VRAM_BUDGET;
        v = v * 10 + uint64_t(*c - '0');
        // Checked per digit, so v cannot wrap however long the text is. "0" passes and means no
        // budget limit.
        if (v > 16777216ull) return GL_DEFAULT_VRAM_BUDGET;
    }
    return v << 20;
}

int gl_apply_max_dim(const char* text, int gl_max_dim) {
    if (!text) return gl_max_dim;
    const int v = std::atoi(text);
    // The text can lower a known limit, never raise it; atoi gives 0 for non-numbers, which is
    // ignored.
    if (v > 0 && (gl_max_dim == 0 || v < gl_max_dim)) return v;
    return gl_max_dim;
}

int gl_parse_hires_window(const char* text) {
    if (!text || !*text) return GL_HIWIN_ALLOW;
    if (text[0] == '0') return GL_HIWIN_FORBID;
    if (text[0] == '1') return GL_HIWIN_FORCE;
    return GL_HIWIN_ALLOW;
}

int gl_scale_limit(int max_dim, uint64_t budget) {
    const int dim = max_dim > 0 ? max_dim : 0;
    int n = 32;
    while (n > 1 && !surface_fits(n, dim, budget)) --n;
    if (dim == 0) return n;
    // At 16384 without a budget the surface allows 16 and the window 32, so 32 is returned. The
    // max also keeps the result at least 1 when dim is below 512.
    return std::max(n, std::min(dim / 512, 32));
}

int gl_surface_fits(int scale, int max_dim, uint64_t budget) {
    return surface_fits(scale, max_dim > 0 ? max_dim : 0, budget) ? 1 : 0;
}
