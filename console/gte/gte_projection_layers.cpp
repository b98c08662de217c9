// The field-of-view scale of H inside the GTE perspective projection, and
// the precision layer's part of each projected vertex.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "gte_internal.h"
#include "psx_gte_projection.h"
#include "psx_ws_hooks.h"

using namespace PSXMorvek::GTE;

namespace PSXMorvek::GTE::detail {

// Holds the settings that alter the perspective projection and does the extra work for each
// projected vertex. A display aspect or dome setting becomes the fraction that layer_x_fraction
// returns, and the field-of-view ratio scales H. layer_after_push then passes the vertex to the
// widescreen hooks and, through optional function pointers, to the precision layer. The dome probe
// counts far vertices by return address. All of this state is global, and sandbox runs leave the
// depth statistics and the probe alone.
LayerState g_layers = {.h_scale_num = 1,
                       .h_scale_den = 1,
                       .squash_num = 1,
                       .squash_den = 1,
                       .dome_on = 0,
                       .dome_num = 1,
                       .dome_den = 1,
                       .far_threshold = 900,
                       .sz_min = 0x7FFFFFFF,
                       .sz_max = 0,
                       .sz_n = 0,
                       .sz_far = 0,
                       .dome_sites = {},
                       .dome_sites_n = 0};

namespace {
// The call instruction sits 8 bytes before the return address.
bool from_dome_site(const LayerState& l) {
    // The mask drops the segment bits, so cached and uncached addresses compare equal: a return
    // address of 0x80012348 gives 0x00012340.
    const uint32_t site = (g_gte_run.caller_ra - 8) & 0x1FFFFFFFu;
    for (int32_t i = 0; i < l.dome_sites_n; ++i)
        if (l.dome_sites[i] == site) return true;
    return false;
}
}  // namespace

void layer_x_fraction(uint32_t sz3, bool sandbox, int32_t* num, int32_t* den) {
    *num = *den = 1;
    LayerState& l = g_layers;
    // The squash wins over the dome fraction. Once sites are listed, calls from them skip it and
    // fall through to the dome test.
    if (l.squash_num != l.squash_den && !g_psx_ws_draw.present_native_43() &&
        (l.dome_sites_n == 0 || !from_dome_site(l))) {
        *num = l.squash_num;
        *den = l.squash_den;
        return;
    }
    if (!l.dome_on || l.dome_num == l.dome_den || g_psx_ws_draw.present_native_43()) return;
    const int32_t sz = int32_t(sz3);
    // Gathered only while the dome fraction is in force, and before the threshold test, so near
    // vertices count too.
    if (!sandbox) {
        l.sz_min = std::min(l.sz_min, sz);
        l.sz_max = std::max(l.sz_max, sz);
        ++l.sz_n;
    }
    if (sz < l.far_threshold) return;
    if (!sandbox) ++l.sz_far;
    *num = l.dome_num;
    *den = l.dome_den;
}

DomeProbe g_dome_probe;

void layer_dome_probe(uint32_t sz3, bool sandbox) {
    DomeProbe& p = g_dome_probe;
    if (!p.on || sandbox || int32_t(sz3) < p.threshold) return;
    const uint32_t ra = g_gte_run.caller_ra;
    DomeProbe::Site* free_site = nullptr;
    for (DomeProbe::Site& e : p.sites) {
        // Zero hits marks a free slot; a matching address replaces the free choice, so its hits
        // add up in one slot.
        if (e.hits == 0) {
            if (!free_site) free_site = &e;
        } else if (e.ra == ra) {
            free_site = &e;
            break;
        }
    }
    if (!free_site) return;  // a full table drops the event
    free_site->ra = ra;
    ++free_site->hits;
    free_site->max_sz = std::max(free_site->max_sz, int32_t(sz3));
}

}  // namespace PSXMorvek::GTE::detail

using namespace PSXMorvek::GTE::detail;

void gte_dome_probe(int32_t on, int32_t threshold) {
    DomeProbe& p = g_dome_probe;
    // A threshold of 0 or less keeps the present one, and an on value other than 0 or 1 changes
    // nothing but the threshold.
    if (threshold > 0) p.threshold = threshold;
    if (on == 1) {
        p.on = 1;
        for (DomeProbe::Site& e : p.sites) e = {};
    } else if (on == 0) {
        p.on = 0;
    }
}

// The three arrays need room for capacity entries. Addresses come back as raw return addresses,
// not as the call addresses that the site list holds.
int32_t gte_dome_probe_dump(uint32_t* addresses, uint32_t* hits, int32_t* max_sz, int32_t capacity) {
    int32_t n = 0;
    for (const DomeProbe::Site& e : g_dome_probe.sites) {
        if (n >= capacity) break;
        if (e.hits == 0) continue;
        addresses[n] = e.ra;
        hits[n] = e.hits;
        max_sz[n] = e.max_sz;
        ++n;
    }
    return n;
}

namespace PSXMorvek::GTE {

uint32_t gte_h_scaled(const GTEState* s) { return layer_h_scaled(s->H); }

uint32_t detail::layer_h_scaled_slow(uint32_t hreg) {
    const int32_t num = g_layers.h_scale_num, den = g_layers.h_scale_den;
    if (num == den) return hreg;
    if (hreg == 0) return 0;
    // The product is formed in 64 bits and kept within 1 to 0xFFFF, so a nonzero H never becomes
    // zero: H 1 at 1/2 gives 0, raised to 1.
    int64_t h = int64_t(hreg) * num / den;
    if (h < 1) h = 1;
    if (h > 0xFFFF) h = 0xFFFF;
    return static_cast<uint32_t>(h);
}

namespace detail {

void layer_after_push(const GTEState* s, const ProjectionVertex* pv, int32_t sx2, int32_t sy2) {
    const uint32_t sz3 = s->SZ[3];
    const uint32_t sxy2 = s->SXY[2];

    // The widescreen rules' recency map takes every projected position, the
    // sandbox's too; it returns at once while its tracking is off.
    g_psx_ws_draw.note_gte_sxy(sx2, sy2);
    if (sandbox_on()) return;
    const GtePrecisionOps& hk = g_gte_precision;
    // The precision layer attaches its tracking operations while it tracks;
    // without them its projection hooks below do nothing.
    if (!g_gte_tracking.pgxp_gte_op_end) {
        if (hk.geometry_record) hk.geometry_record(sx2, sy2, pv->x, pv->y);
        return;
    }
    // Clamped before narrowing, so a far-off position saturates instead of wrapping to the other
    // sign.
    const int32_t xc = static_cast<int32_t>(std::clamp<int64_t>(pv->x, -0x10000000, 0x0FFFFFFF));
    const int32_t yc = static_cast<int32_t>(std::clamp<int64_t>(pv->y, -0x10000000, 0x0FFFFFFF));
    auto push = [&](int32_t x, int32_t y) {
        if (hk.pgxp_gte_push_sxy) hk.pgxp_gte_push_sxy(x, y, sz3, sxy2);
    };
    // Shift 12 puts MAC in the same units as zs >> 12, which the record below relies on when it
    // combines them.
    const bool sf_plain = pv->shift == 12 && !pv->lm;
    const bool preserve =
        hk.pgxp_preserve_projection && hk.pgxp_preserve_projection() && hk.pgxp_active && hk.pgxp_active();
    if (preserve && hk.pgxp_project_precise) {
        int32_t px = 0, py = 0;
        const int r = hk.pgxp_project_precise(pv->xs, pv->ys, pv->zs, pv->shift, s->IR[1], s->IR[2], sz3, pv->h, s->OFX,
                                              s->OFY, pv->xnum, pv->xden, &px, &py);
        // A result of 2 is taken as it is, 1 needs a second check against the integer position,
        // and anything else falls back to the clamped position.
        if (r == 2) {
            push(px, py);
            if (hk.pgxp_gte_mark_unclamped) hk.pgxp_gte_mark_unclamped(static_cast<uint32_t>(pv->zs >> 12));
        } else if (r == 1) {
            if (hk.pgxp_ppp_accept && hk.pgxp_ppp_accept(px, py, sxy2)) push(px, py);
            else push(xc, yc);
        } else {
            push(xc, yc);
        }
    } else {
        push(xc, yc);
    }
    if (sf_plain && hk.pgxp_projection_tracking && hk.pgxp_projection_tracking() && hk.pgxp_gte_set_projection) {
        const double z = static_cast<double>(pv->zs >> 12);
        const double h = pv->h;
        // The screen position is kept multiplied by z: with offset 160, z 1000, MAC 100 and h 200
        // the first term is 180000, and dividing by z gives 180.
        const float rec[4] = {
            static_cast<float>(s->OFX / 65536.0 * z + s->MAC[1] * h),
            static_cast<float>(s->OFY / 65536.0 * z + s->MAC[2] * h),
            static_cast<float>(z),
            static_cast<float>(h / 2),
        };
        hk.pgxp_gte_set_projection(rec);
    }

    if (hk.geometry_record) hk.geometry_record(sx2, sy2, pv->x, pv->y);
}

}  // namespace detail
}  // namespace PSXMorvek::GTE

void gte_set_fov_scale(int32_t num, int32_t den) {
    if (num > 0 && den > 0) {
        g_layers.h_scale_num = num;
        g_layers.h_scale_den = den;
    } else {
        g_layers.h_scale_num = g_layers.h_scale_den = 1;
    }
}

void gte_set_display_aspect(int32_t num, int32_t den) {
    // Compares the display with 4:3: 16 by 9 gives 36 and 48, and dividing by their greatest
    // common divisor, 12, leaves 3/4. A 4:3 display gives equal products and no squash.
    int64_t a = 4 * int64_t(den), b = 3 * int64_t(num);
    if (num <= 0 || den <= 0 || a == b) {
        g_layers.squash_num = g_layers.squash_den = 1;
        return;
    }
    int64_t x = a, y = b;
    while (y != 0) {
        const int64_t r = x % y;
        x = y;
        y = r;
    }
    g_layers.squash_num = int32_t(a / x);
    g_layers.squash_den = int32_t(b / x);
}

void gte_ws_set_far_threshold(int32_t sz) { g_layers.far_threshold = sz; }
int32_t gte_ws_get_far_threshold() { return g_layers.far_threshold; }

void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* count, uint32_t* far) {
    LayerState& l = g_layers;
    if (min) *min = l.sz_n == 0 ? 0 : l.sz_min;
    if (max) *max = l.sz_max;
    if (count) *count = l.sz_n;
    if (far) *far = l.sz_far;
    // Reading starts a new measuring period, so two readers would split the samples between them.
    l.sz_min = 0x7FFFFFFF;
    l.sz_max = 0;
    l.sz_n = l.sz_far = 0;
}

void gte_ws_set_dome_expand(int32_t on, int32_t width, int32_t height) {
    LayerState& l = g_layers;
    l.dome_num = 3 * width;
    l.dome_den = 4 * height;
    l.dome_on = on != 0;
    // Only displays wider than 4:3 expand: 16 by 9 gives 48/36, while 320 by 240 gives 960/960 and
    // falls back to 1/1, as zero or negative sizes do.
    if (!(0 < l.dome_den && l.dome_den < l.dome_num)) l.dome_num = l.dome_den = 1;
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count) {
    LayerState& l = g_layers;
    // A null list or a count below 1 empties the table, and entries beyond its size are dropped.
    l.dome_sites_n = sites ? std::clamp(count, 0, int32_t(std::size(l.dome_sites))) : 0;
    for (int32_t i = 0; i < l.dome_sites_n; ++i) l.dome_sites[i] = sites[i] & 0x1FFFFFFFu;
}

void gte_display_aspect_squash(int32_t* num, int32_t* den) {
    *num = g_layers.squash_num;
    *den = g_layers.squash_den;
}
