// Layers inside RTPS/RTPT: field-of-view scale of H, display-aspect squash
// with its far-depth and sky-dome exceptions, render pose and view,
// presentation capture and the post-effect projection publication.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "gte_internal.h"
#include "psx_gpu.h"

using namespace PSXMorvek::GTE;

namespace PSXMorvek::GTE::detail {

// Settings start neutral. A ratio whose two halves are equal means that layer is off: gte_h_scaled
// and horizontal_scale test num against den and return their input untouched, so 1/1 costs no
// multiply and no rounding. The setters fall back to 1/1 for unusable input, which also keeps zero
// out of the denominators.
LayerState g_layers = {
    /*h_scale_num*/ 1,
    /*h_scale_den*/ 1,
    /*ws_xnum*/ 1,
    /*ws_xden*/ 1,
    /*ws_dome_on*/ 0,
    /*ws_dome_num*/ 1,
    /*ws_dome_den*/ 1,
    /*ws_dome_sites_n*/ 0,
    /*dome_probe_on*/ 0,
    /*render_rotate*/ false,
    /*presentation_capture*/ false,
    /*pose*/ {},
    /*view*/ {},
};

}  // namespace PSXMorvek::GTE::detail

using namespace PSXMorvek::GTE::detail;

namespace {

// A slot is free while hits is 0; dome_probe_note and gte_dome_probe_dump both rely on that, so
// hits must be raised whenever address is filled in.
struct DomeProbeEntry {
    uint32_t address;
    uint32_t hits;
    int32_t max_sz;
};

// The projection behind one SXY FIFO entry. sxy and sz3 serve as a key: a reader must present both
// values again before it is given proj.
struct PresentationRecord {
    GTEPresentationProjection proj;
    uint32_t sxy;
    uint32_t sz3;
    bool valid;
};

// The layers' state off the hot path: far-depth and dome settings, the SZ3
// statistics, the dome probe and the presentation capture.
struct LayerSideState {
    // While this is 0 the aspect squash applies at every depth; otherwise vertices that pass the
    // far test are exempt from it.
    int32_t ws_suppress = 0;
    int32_t ws_far_threshold = 900;
    // Physical addresses of call instructions, of which the first g_layers.ws_dome_sites_n are in
    // use.
    uint32_t ws_dome_call_sites[32] = {};
    // Starts at the largest int32 so that the first sample replaces it; gte_ws_get_sz_stats
    // reports 0 instead while there are no samples.
    int32_t ws_sz_min = 0x7FFFFFFF;
    int32_t ws_sz_max = 0;
    uint32_t ws_sz_n = 0;
    uint32_t ws_sz_far = 0;
    int32_t dome_probe_thr = 4000;
    DomeProbeEntry dome_probe[48] = {};
    PresentationRecord presentation_fifo[3] = {};
};
LayerSideState s_side;

// Shared with the presentation thread. Only atomics cross threads; the
// last-published copies belong to the emulation thread.
struct PostfxProjection {
    // Bit 0 is the enable flag and the bits above it count changes, so the value differs after
    // each switch on or off.
    std::atomic<uint32_t> control{0};
    // Odd while the pub_ fields are being rewritten and even when they form a consistent set.
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> pub_control{0};
    std::atomic<uint32_t> pub_h{0};
    std::atomic<int32_t> pub_ofx{0};
    std::atomic<int32_t> pub_ofy{0};
    uint32_t last_control = 0;
    uint32_t last_h = 0;
    int32_t last_ofx = 0;
    int32_t last_ofy = 0;
    bool ever_published = false;
};
PostfxProjection s_postfx_projection;

// A MIPS call returns to the instruction after its delay slot, so the return address minus 8 is
// the call itself. The mask folds the cached and uncached mirrors together: a return address of
// 0x80012348 gives site 0x00012340.
bool dome_site_matches() {
    const uint32_t n = g_layers.ws_dome_sites_n;
    if (n == 0) return false;
    const uint32_t site = (g_gte_run.caller_ra - 8) & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < n; ++i)
        if (s_side.ws_dome_call_sites[i] == site) return true;
    return false;
}

// The far test: statistics outside the sandbox, true when SZ3 is far.
bool far_test(uint32_t sz3) {
    const int32_t z = static_cast<int32_t>(sz3);
    const bool sandbox = sandbox_on();
    if (!sandbox) {
        if (z < s_side.ws_sz_min) s_side.ws_sz_min = z;
        if (z > s_side.ws_sz_max) s_side.ws_sz_max = z;
        ++s_side.ws_sz_n;
    }
    // The threshold itself counts as far: with 900, a depth of 900 is far and 899 is not.
    const bool far = z >= s_side.ws_far_threshold;
    if (far && !sandbox) ++s_side.ws_sz_far;
    return far;
}

// Multiplies in 64 bits before dividing, to keep the precision; the division truncates toward
// zero.
inline int64_t scale(int64_t x, int32_t num, int32_t den) { return x * num / den; }

// Horizontal scale of X = IR1 * q; records the fraction applied.
int64_t horizontal_scale(int64_t x, uint32_t sz3, ProjectionVertex* pv) {
    // The fraction is 1/1 on each path that returns x unscaled. layer_after_push reads it later,
    // so it has to agree with the scale really applied.
    pv->frac_num = 1;
    pv->frac_den = 1;
    const LayerState& L = g_layers;
    const bool a = L.ws_xnum != L.ws_xden;
    bool from_far = false;
    bool far = false;
    if (a && !dome_site_matches()) {
        // With suppression off the short circuit skips far_test, so such vertices are missing from
        // the SZ3 statistics. With a 3/4 squash, x = 400 becomes 300 here.
        if (s_side.ws_suppress == 0 || !(far = far_test(sz3))) {
            pv->frac_num = L.ws_xnum;
            pv->frac_den = L.ws_xden;
            return scale(x, L.ws_xnum, L.ws_xden);
        }
        if (!L.ws_dome_on) return x;
        // Remembers that far_test has already run for this vertex; running it again below would
        // count the vertex twice in the statistics.
        from_far = true;
    }
    // Reached with from_far unset when the aspect ratio is neutral or the caller is a listed dome
    // site. Those vertices skip the squash, and only the far ones are widened by the dome ratio,
    // for example 300 * 48 / 36 = 400.
    if (!from_far && !L.ws_dome_on) return x;
    if (L.ws_dome_num == L.ws_dome_den) return x;
    if (!from_far) far = far_test(sz3);
    if (!far) return x;
    pv->frac_num = L.ws_dome_num;
    pv->frac_den = L.ws_dome_den;
    return scale(x, L.ws_dome_num, L.ws_dome_den);
}

// Tallies far vertices by raw return address: an existing entry is looked for first, then a free
// one. Once all 48 slots are taken, new addresses are dropped while known ones keep counting,
// until gte_dome_probe(1, ...) clears the table.
void dome_probe_note(uint32_t sz3) {
    if (!g_layers.dome_probe_on || sandbox_on() || static_cast<int32_t>(sz3) < s_side.dome_probe_thr) return;
    DomeProbeEntry* slot = nullptr;
    for (auto& e : s_side.dome_probe) {
        if (e.hits != 0 && e.address == g_gte_run.caller_ra) {
            slot = &e;
            break;
        }
    }
    if (!slot) {
        for (auto& e : s_side.dome_probe) {
            if (e.hits == 0) {
                slot = &e;
                break;
            }
        }
    }
    if (!slot) return;
    ++slot->hits;
    slot->address = g_gte_run.caller_ra;
    if (static_cast<int32_t>(sz3) > slot->max_sz) slot->max_sz = static_cast<int32_t>(sz3);
}

// Writer half of a sequence lock, run per vertex on the emulation thread. It publishes the H
// register as it stands, without the field-of-view scale.
void postfx_publish(const GTEState* s) {
    PostfxProjection& p = s_postfx_projection;
    const uint32_t control = p.control.load(std::memory_order_relaxed);
    if (!(control & 1u) || sandbox_on()) return;
    const uint32_t h = s->H;
    // Skips the atomic writes while nothing has changed. control is part of the comparison, so
    // switching the feature off and on again forces a fresh publication even with equal values.
    if (p.ever_published && control == p.last_control && h == p.last_h && s->OFX == p.last_ofx && s->OFY == p.last_ofy)
        return;
    // Makes the sequence odd before the first field changes; the second increment makes it even
    // after the last. Moving a field write outside this pair would let a reader accept a mix of
    // old and new values.
    p.sequence.fetch_add(1);
    p.pub_h.exchange(h);
    p.pub_ofx.exchange(s->OFX);
    p.pub_ofy.exchange(s->OFY);
    p.pub_control.exchange(control);
    p.sequence.fetch_add(1);
    p.last_control = control;
    p.last_h = h;
    p.last_ofx = s->OFX;
    p.last_ofy = s->OFY;
    p.ever_published = true;
}

}  // namespace

namespace PSXMorvek::GTE {

uint32_t gte_h_scaled(const GTEState* s) {
    const int32_t num = g_layers.h_scale_num, den = g_layers.h_scale_den;
    if (num == den) return s->H;
    // Zero has to leave before the lower clamp, which would turn it into 1. Other values stay
    // within 1 to 0xFFFF: H 320 at 3/4 gives 240, and H 1 at 1/2 rounds to 0 and is raised to 1.
    if (s->H == 0) return 0;
    int64_t h = int64_t(s->H) * num / den;
    if (h < 1) h = 1;
    if (h > 0xFFFF) h = 0xFFFF;
    return static_cast<uint32_t>(h);
}

namespace detail {

void layer_pose_replace_sums(int64_t sums[3]) {
    const GTERenderPose& pose = g_layers.pose;
    // The inputs are copied because each row needs the three original sums, while the loop
    // overwrites them one by one.
    const int64_t in[3] = {sums[0], sums[1], sums[2]};
    const int32_t view[3] = {g_layers.view.x, g_layers.view.y, g_layers.view.z};
    for (int i = 0; i < 3; ++i) {
        const int32_t* m = &pose.rotation[3 * i];
        // Rotation entries have 12 fraction bits, so 0x1000 is 1.0 and the shift drops the extra
        // scale. The view offset is whole units and is raised to the scale of the sums: with an
        // identity row, a sum of 5000 and a view of 2 give 5000 + 8192 = 13192.
        sums[i] = ((m[0] * in[0] + m[1] * in[1] + m[2] * in[2]) >> 12) + int64_t(view[i]) * 0x1000;
    }
}

void layer_project(const GTEState* s, ProjectionVertex* pv) {
    const uint32_t sz3 = s->SZ[3];
    const GTERenderPose& pose = g_layers.pose;
    pv->pose_projection_used = false;
    // A depth of zero takes the ordinary path, since this one divides by SZ3.
    if (pose.projective && sz3 != 0) {
        // The focal lengths carry the 16.16 scale of the result. With IR1 100, fx 320 << 16 and
        // SZ3 1000, dx is 2097152, or 32.0 pixels.
        int64_t dx = int64_t(s->IR[1]) * pose.fx / int64_t(sz3);
        int64_t dy = int64_t(pose.fy) * s->IR[2] / int64_t(sz3);
        // A nonzero href is the H the pose's focal lengths belong to; the offsets are rescaled by
        // the current H over it. With h 160 and href 320 the 32.0 pixels become 16.0.
        if (pose.href) {
            dx = dx * pv->h / pose.href;
            dy = dy * pv->h / pose.href;
        }
        pv->x = int64_t(s->OFX) + pose.ox + dx;
        pv->y = int64_t(s->OFY) + pose.oy + dy;
        // The pose path bypasses horizontal_scale, so neither the aspect nor the dome ratio
        // applies and the fraction must be set here.
        pv->frac_num = 1;
        pv->frac_den = 1;
        pv->pose_projection_used = true;
    } else {
        // Only X goes through the scale; Y keeps the plain GTE product. The offset is added
        // afterwards so that the squash is centred on OFX rather than on the screen's left edge.
        pv->x = horizontal_scale(int64_t(s->IR[1]) * pv->q, sz3, pv) + s->OFX;
        pv->y = int64_t(s->IR[2]) * pv->q + s->OFY;
    }
    dome_probe_note(sz3);
    postfx_publish(s);
}

void layer_after_push(const GTEState* s, const ProjectionVertex* pv, int32_t sx2, int32_t sy2) {
    const bool sandbox = sandbox_on();
    const uint32_t sz3 = s->SZ[3];
    const uint32_t sxy2 = s->SXY[2];

    if (g_layers.presentation_capture && !sandbox) {
        // Moves in step with the SXY FIFO, one shift per vertex, with slot 2 the newest. Vertices
        // that cannot be used are still pushed, marked not valid, because skipping them would
        // misalign the slots.
        s_side.presentation_fifo[0] = s_side.presentation_fifo[1];
        s_side.presentation_fifo[1] = s_side.presentation_fifo[2];
        PresentationRecord& r = s_side.presentation_fifo[2];
        const double h = pv->h;
        // The focal length across the screen includes the squash: H 320 at 3/4 gives 240, while
        // proj.h stays 320.
        r.proj.x_focal = static_cast<double>(pv->frac_num) / pv->frac_den * h;
        r.proj.h = h;
        r.proj.ofx = s->OFX / 65536.0;
        r.proj.ofy = s->OFY / 65536.0;
        // Half of H, but at least 1.0: H 320 gives 160, and H 1 gives 1.0.
        r.proj.near_distance = h / 2 > 1.0 ? h / 2 : 1.0;
        r.sxy = sxy2;
        r.sz3 = sz3;
        // The record describes a plain perspective projection only when the results were shifted
        // by 12, lm was off and the pose did not supply its own focal lengths.
        r.valid = pv->shift == 12 && !pv->lm && !pv->pose_projection_used;
    }

    // Replayed commands stop here, so they reach neither the precision hooks nor geometry_record.
    if (sandbox) return;
    const GtePrecisionOps& hk = g_gte_precision;
    // The limits are -4096 and just under 4096 pixels in 16.16. Clamping in 64 bits comes first
    // because a plain cast to int32 could wrap a far-off vertex round to the opposite side.
    const int32_t xc = static_cast<int32_t>(std::clamp<int64_t>(pv->x, -0x10000000, 0x0FFFFFFF));
    const int32_t yc = static_cast<int32_t>(std::clamp<int64_t>(pv->y, -0x10000000, 0x0FFFFFFF));
    auto push = [&](int32_t x, int32_t y) {
        if (hk.pgxp_gte_push_sxy) hk.pgxp_gte_push_sxy(x, y, sz3, sxy2);
    };
    const bool sf_plain = pv->shift == 12 && !pv->lm;
    // With the pose's own projection in use, the precise path, which works from the sums, H and
    // the fraction, would not reproduce pv->x and pv->y, so the clamped result is pushed directly.
    if (pv->pose_projection_used) {
        push(xc, yc);
    } else {
        // Each hook may be null, and a null hook counts as the feature being off.
        const bool preserve =
            hk.pgxp_preserve_projection && hk.pgxp_preserve_projection() && hk.pgxp_active && hk.pgxp_active();
        if (preserve && hk.pgxp_project_precise) {
            int32_t px = 0, py = 0;
            const int r = hk.pgxp_project_precise(pv->xs, pv->ys, pv->zs, pv->shift, s->IR[1], s->IR[2], sz3, pv->h,
                                                  s->OFX, s->OFY, pv->frac_num, pv->frac_den, &px, &py);
            // A result of 2 is pushed as it is and marked with its depth. A result of 1 has to be
            // accepted against the packed SXY first. Otherwise the clamped integer projection is
            // used, so each path pushes one position per vertex.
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
            const double fraction = static_cast<double>(pv->frac_num) / pv->frac_den;
            // X and Y are stored multiplied by depth, so dividing by the third value gives pixels.
            // With OFX 160.0, z 1000, MAC1 100, H 320 and fraction 1, X is 160000 + 32000 =
            // 192000, which is pixel 192.
            const float rec[4] = {
                static_cast<float>(s->OFX / 65536.0 * z + s->MAC[1] * h * fraction),
                static_cast<float>(s->OFY / 65536.0 * z + s->MAC[2] * h),
                static_cast<float>(z),
                static_cast<float>(h / 2),
            };
            hk.pgxp_gte_set_projection(rec);
        }
    }

    // Receives pv->x and pv->y as projected, not the clamped copies.
    if (hk.geometry_record) hk.geometry_record(sx2, sy2, pv->x, pv->y);
}

}  // namespace detail
}  // namespace PSXMorvek::GTE

// --- Settings and queries -------------------------------------------------------

void gte_set_fov_scale(int32_t num, int32_t den) {
    if (num > 0 && den > 0) {
        g_layers.h_scale_num = num;
        g_layers.h_scale_den = den;
    } else {
        g_layers.h_scale_num = g_layers.h_scale_den = 1;
    }
}

// The squash is 4 * height over 3 * width, the ratio of a 4:3 picture to the display. 16:9 gives
// 36/48, reduced to 3/4; 4:3 gives 12/12, which reduces to 1/1 and turns the layer off.
void gte_set_display_aspect(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        g_layers.ws_xnum = g_layers.ws_xden = 1;
        return;
    }
    int64_t a = 3 * int64_t(width), b = 4 * int64_t(height);
    const int64_t xden = a, xnum = b;
    // Euclid's algorithm leaves the greatest common divisor in a, which is why both products were
    // saved beforehand.
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    const int64_t num = xnum / a, den = xden / a;
    // The products are 64-bit and may not fit even when reduced; the squash is then switched off
    // instead of storing a truncated ratio.
    if (num > INT32_MAX || den > INT32_MAX) {
        g_layers.ws_xnum = g_layers.ws_xden = 1;
        return;
    }
    g_layers.ws_xnum = static_cast<int32_t>(num);
    g_layers.ws_xden = static_cast<int32_t>(den);
}

void gte_ws_set_suppress(int on) { s_side.ws_suppress = on != 0; }
void gte_ws_set_far_threshold(int32_t sz) { s_side.ws_far_threshold = sz; }
int32_t gte_ws_get_far_threshold() { return s_side.ws_far_threshold; }

// Reading also starts a new measuring period, so two callers would split the samples between them.
// Only vertices that reached far_test outside the sandbox are included. Each pointer may be null.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* count, uint32_t* far) {
    if (min) *min = s_side.ws_sz_n ? s_side.ws_sz_min : 0;
    if (max) *max = s_side.ws_sz_max;
    if (count) *count = s_side.ws_sz_n;
    if (far) *far = s_side.ws_sz_far;
    s_side.ws_sz_min = 0x7FFFFFFF;
    s_side.ws_sz_max = 0;
    s_side.ws_sz_n = 0;
    s_side.ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int32_t width, int32_t height) {
    const int64_t num = 3 * int64_t(width), den = 4 * int64_t(height);
    g_layers.ws_dome_on = on != 0;
    // Only displays wider than 4:3 are widened: 16:9 stores 48/36, and 4:3 gives 12/12 and falls
    // back to 1/1. Since den is below num, checking num against INT32_MAX covers both casts.
    if (0 < den && den < num && num <= INT32_MAX) {
        g_layers.ws_dome_num = static_cast<int32_t>(num);
        g_layers.ws_dome_den = static_cast<int32_t>(den);
    } else {
        g_layers.ws_dome_num = g_layers.ws_dome_den = 1;
    }
}

// Entries are addresses of the call instructions, not return addresses, because dome_site_matches
// subtracts 8 before comparing. A null list or a negative count empties the table, and entries
// past the 32nd are ignored.
void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
    if (count < 0 || !sites) count = 0;
    if (count > 32) count = 32;
    for (int i = 0; i < count; ++i) s_side.ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    g_layers.ws_dome_sites_n = static_cast<uint32_t>(count);
}

void gte_dome_probe(int on, int32_t threshold) {
    if (threshold > 0) s_side.dome_probe_thr = threshold;
    // Switching on clears the earlier results, while switching off keeps them for
    // gte_dome_probe_dump. Another value of on changes only the threshold, and a threshold of 0 or
    // less leaves the current one.
    if (on == 1) {
        std::memset(s_side.dome_probe, 0, sizeof s_side.dome_probe);
        g_layers.dome_probe_on = 1;
    } else if (on == 0) {
        g_layers.dome_probe_on = 0;
    }
}

// Packs the used entries into the caller's parallel arrays, each of which may be null, and returns
// how many were written, at most capacity.
int gte_dome_probe_dump(uint32_t* addresses, uint32_t* hits, int32_t* max_sz, int capacity) {
    if (capacity <= 0) return 0;
    int n = 0;
    for (const auto& e : s_side.dome_probe) {
        if (e.hits == 0) continue;
        if (n >= capacity) break;
        if (addresses) addresses[n] = e.address;
        if (hits) hits[n] = e.hits;
        if (max_sz) max_sz[n] = e.max_sz;
        ++n;
    }
    return n;
}

void gte_render_pose_set(const GTERenderPose* pose) {
    if (!pose) return;
    g_layers.pose = *pose;
    const int32_t* m = pose->rotation;
    const bool identity = m[0] == 0x1000 && m[4] == 0x1000 && m[8] == 0x1000 && m[1] == 0 && m[2] == 0 && m[3] == 0 &&
                          m[5] == 0 && m[6] == 0 && m[7] == 0;
    // An identity matrix or a pose of size 0 leaves the rotation off.
    g_layers.render_rotate = pose->size != 0 && !identity;
    // The view is held both in g_layers.view and inside the pose. gte_render_view_set mirrors it
    // the other way; updating one copy alone would make the two getters disagree.
    g_layers.view = {pose->view[0], pose->view[1], pose->view[2]};
}

void gte_render_pose_get(GTERenderPose* pose) {
    if (pose) *pose = g_layers.pose;
}

void gte_render_view_set(const GTERenderView* view) {
    if (!view) return;
    g_layers.view = *view;
    g_layers.pose.view[0] = view->x;
    g_layers.pose.view[1] = view->y;
    g_layers.pose.view[2] = view->z;
}

void gte_render_view_get(GTERenderView* view) {
    if (view) *view = g_layers.view;
}

void gte_presentation_capture(int on) {
    g_layers.presentation_capture = on != 0;
    // Cleared on switching either way, so records from an earlier capture cannot be matched; a
    // zeroed record is not valid.
    std::memset(s_side.presentation_fifo, 0, sizeof s_side.presentation_fifo);
}

// slot follows the SXY FIFO, 2 being the newest vertex. A record that is not valid, or whose SXY
// or depth differs, returns 0 and leaves out untouched.
int gte_presentation_projection(uint32_t slot, uint32_t sxy, uint32_t sz, GTEPresentationProjection* out) {
    if (!g_layers.presentation_capture || slot >= 3) return 0;
    const PresentationRecord& r = s_side.presentation_fifo[slot];
    if (!r.valid || r.sxy != sxy || r.sz3 != sz) return 0;
    if (out) *out = r.proj;
    return 1;
}

// Returns the control value from before the call, not the new one.
uint32_t gte_postfx_projection_enable(int on) {
    const uint32_t want = on != 0 ? 1u : 0u;
    auto& control = s_postfx_projection.control;
    uint32_t cur = control.load();
    for (;;) {
        if ((cur & 1u) == want) return cur;
        // Steps the change count and then sets the flag: from 0, on gives 3, off gives 4 and on
        // again gives 7. A publication made under 3 is therefore not taken for one made under 7.
        // If the exchange fails, cur has been reloaded and the request is tested again.
        const uint32_t next = ((cur + 2u) & ~1u) | want;
        if (control.compare_exchange_weak(cur, next)) { return cur; }
    }
}

// Reader half of the sequence lock. It gives up after three attempts instead of waiting for the
// writer, so 0 means switched off or nothing consistent yet, and out is then unchanged.
int gte_postfx_projection_read(GTEPostfxProjection* out) {
    PostfxProjection& p = s_postfx_projection;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t control = p.control.load();
        if (!(control & 1u)) return 0;
        const uint32_t seq0 = p.sequence.load();
        if (seq0 & 1u) continue;
        const uint32_t pub_control = p.pub_control.load();
        const uint32_t h = p.pub_h.load();
        const int32_t ofx = p.pub_ofx.load();
        const int32_t ofy = p.pub_ofy.load();
        const uint32_t seq1 = p.sequence.load();
        // A changed sequence means a write overlapped the reads. A different control means the
        // values date from an earlier enable, or that nothing has been published since this one.
        if (seq0 != seq1 || pub_control != control) continue;
        if (out) *out = {h, ofx, ofy};
        return 1;
    }
    return 0;
}

// Stored raw. The dome probe reports it in this form, while dome_site_matches turns it into the
// address of the call.
void gte_set_caller_ra(uint32_t ra) { g_gte_run.caller_ra = ra; }
uint32_t gte_get_caller_ra() { return g_gte_run.caller_ra; }
