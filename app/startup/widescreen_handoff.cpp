/*
 * Passes the title's parsed widescreen settings to the engine in two calls, with a summary line
 * printed at the end of the second. Plain address lists travel as a pointer and a count. Records
 * that carry an expected word are first split by columns, or by a hand-written loop, into parallel
 * arrays in which one index means one record. The first call covers cull sites and guard widths;
 * the second covers the aspect cone, the drawing switches, the state gates and the projection.
 * Only the masked-reject setter has its answer checked, and a refusal there ends the hand-over
 * with an exception.
 */
#include "widescreen_handoff.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "gl_renderer.h"
#include "psx_gte_precision.h"
#include "psx_gte_projection.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "psx_ws_projection.h"
#include "psx_ws_ui.h"

namespace PSXMorvekV4 {

namespace {

// data() of an empty vector may be any pointer, so an empty list goes over as a definite null.
// Each use is paired with count() of the same list, so that null comes with a count of 0.
const uint32_t* data_or_null(const std::vector<uint32_t>& v) { return v.empty() ? nullptr : v.data(); }
int32_t count(const std::vector<uint32_t>& v) { return int32_t(v.size()); }

// Records split into the parallel arrays the setters take.
struct Columns {
    // addr and word get one entry per record. u, a and b get entries only from the caller's fill
    // and otherwise stay empty.
    std::vector<uint32_t> addr, word, u;
    std::vector<int32_t> a, b;
};

// Works for any record type with address and expected members. Row i of every used column must
// describe record i, so fill has to push exactly once to each column it uses; a skipped push would
// shift all later rows against addr.
template <typename T, typename F>
Columns columns(const std::vector<T>& records, F fill) {
    Columns c;
    for (const T& r : records) {
        c.addr.push_back(r.address);
        c.word.push_back(r.expected);
        fill(r, c);
    }
    return c;
}

}  // namespace

// The Columns and slot arrays built here are locals that end with this function, while
// data_or_null points into cfg itself.
void startup_widescreen_sites_first(const GameConfig& cfg) {
    // The empty fill means that this kind of site needs nothing beyond its address and expected
    // word.
    const Columns bound = columns(cfg.ws_signed_x_bound, [](const auto&, Columns&) {});
    gpu_ws_set_signed_x_bound_sites(bound.addr.data(), bound.word.data(), int32_t(bound.addr.size()));
    gpu_ws_set_cull_guard_pixels(cfg.ws_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(cfg.ws_activation_guard_pixels);
    // The three pairs are bias, slti, range. All have the same types, so the compiler would accept
    // them in a wrong order.
    gpu_ws_set_explicit_cull_sites(data_or_null(cfg.ws_cull_bias_sites), count(cfg.ws_cull_bias_sites),
                                   data_or_null(cfg.ws_cull_slti_sites), count(cfg.ws_cull_slti_sites),
                                   data_or_null(cfg.ws_cull_range_sites), count(cfg.ws_cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(data_or_null(cfg.ws_cull_slti_lower_sites), count(cfg.ws_cull_slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(data_or_null(cfg.ws_cull_bias_lower_sites), count(cfg.ws_cull_bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(data_or_null(cfg.ws_cull_negsub_sites), count(cfg.ws_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(data_or_null(cfg.ws_cull_vxrange_sites), count(cfg.ws_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(data_or_null(cfg.ws_cull_depth_sites), count(cfg.ws_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(data_or_null(cfg.ws_cull_plane_nx_sites), count(cfg.ws_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(data_or_null(cfg.ws_cull_xclip_load_sites), count(cfg.ws_cull_xclip_load_sites));
    // Same layout as the explicit cull call: bltz, bgez, then the branches to keep, each list
    // directly followed by its own count.
    gpu_ws_set_branch_cull_sites(data_or_null(cfg.ws_cull_bltz_sites), count(cfg.ws_cull_bltz_sites),
                                 data_or_null(cfg.ws_cull_bgez_sites), count(cfg.ws_cull_bgez_sites),
                                 data_or_null(cfg.ws_cull_branch_keep_sites), count(cfg.ws_cull_branch_keep_sites));
    // The clip edge: the title's own width, else its first screen width.
    int32_t width = int32_t(cfg.ws_cull_clip_edge_width);
    // With a configured width of 0 and screen widths {320, 368}, the edge becomes 320; a
    // configured 384 would win over both. With neither given, width stays 0 and is passed on as 0.
    if (width == 0 && !cfg.ws_screen_w_imms.empty()) width = int32_t(cfg.ws_screen_w_imms.front());
    gpu_ws_set_clip_edge_x_load_sites(data_or_null(cfg.ws_cull_clip_edge_x_load_sites),
                                      count(cfg.ws_cull_clip_edge_x_load_sites), width);
    const Columns keep = columns(cfg.ws_cull_keep, [](const auto& r, Columns& c) { c.a.push_back(r.result); });
    gpu_ws_set_cull_keep_sites(keep.addr.data(), keep.word.data(), keep.a.data(), int32_t(keep.addr.size()));

    // Each site takes one entry in kinds and the consumer arrays but four in the slot arrays, so
    // slot k of site i sits at 4 * i + k. A site with two fold addresses at i = 1 fills entries 4
    // and 5 and leaves 6 and 7 as zero.
    std::vector<int32_t> kinds;
    std::vector<uint32_t> slot_addr, slot_word, regs, consumer_addr, consumer_word;
    for (const WidescreenSxyCullSite& s : cfg.ws_cull_sxy) {
        kinds.push_back(s.kind);
        for (size_t k = 0; k < 4; ++k) {
            // Each of the three lists is checked against its own length, since they may differ.
            // Short ones are padded with 0 to keep the stride of four, and entries past the fourth
            // are not passed on.
            slot_addr.push_back(k < s.fold_addresses.size() ? s.fold_addresses[k] : 0);
            slot_word.push_back(k < s.fold_expected.size() ? s.fold_expected[k] : 0);
            regs.push_back(k < s.vertex_regs.size() ? s.vertex_regs[k] : 0);
        }
        consumer_addr.push_back(s.consumer_address);
        consumer_word.push_back(s.consumer_expected);
    }
    // The count is in sites, not slots: three sites give a count of 3 with 12 entries in each slot
    // array.
    gpu_ws_set_sxy_cull_sites(kinds.data(), slot_addr.data(), slot_word.data(), regs.data(), consumer_addr.data(),
                              consumer_word.data(), int32_t(kinds.size()));
    const Columns packed = columns(cfg.ws_cull_packed_x, [](const auto&, Columns&) {});
    gpu_ws_set_packed_x_sites(packed.addr.data(), packed.word.data(), int32_t(packed.addr.size()));
    const Columns reject =
        columns(cfg.ws_cull_masked_reject, [](const auto& r, Columns& c) { c.u.push_back(r.reject_mask); });
    // A zero return means the list was refused. The throw leaves the scale and angle lists below
    // unset, although the lists above have already been handed over.
    if (!gpu_ws_set_masked_reject_sites(reject.addr.data(), reject.word.data(), reject.u.data(),
                                        int32_t(reject.addr.size())))
        throw std::runtime_error("[widescreen.cull] masked_reject: " + std::to_string(reject.addr.size()) +
                                 " sites (at most 256)");
    // Column a carries the operand and b the half extent, the order in which the setter call takes
    // them.
    const Columns scale = columns(cfg.ws_cull_scale, [](const auto& r, Columns& c) {
        c.a.push_back(r.operand);
        c.b.push_back(r.half_extent);
    });
    gpu_ws_set_cull_scale_sites(scale.addr.data(), scale.word.data(), scale.a.data(), scale.b.data(),
                                int32_t(scale.addr.size()));
    const Columns angle = columns(cfg.ws_cull_angle, [](const auto&, Columns&) {});
    gpu_ws_set_angle_sites(angle.addr.data(), angle.word.data(), int32_t(angle.addr.size()));
}

void startup_widescreen_sites_last(const GameConfig& cfg) {
    const WidescreenAspectCone& cone = cfg.ws_aspect_cone;
    std::vector<int32_t> thresholds, guard;
    std::vector<uint32_t> addr, word, obj, x, z, y;
    // Turns the cone's site records into eight parallel arrays. Every pass pushes once to each, so
    // addr.size() is the length of them all. The guard flag becomes an int32_t because a
    // std::vector<bool> offers no plain array to point at.
    for (const WidescreenAspectConeSite& s : cone.sites) {
        addr.push_back(s.address);
        word.push_back(s.expected);
        thresholds.push_back(s.cosine_threshold);
        obj.push_back(uint32_t(s.object_reg));
        x.push_back(uint32_t(s.x_reg));
        z.push_back(uint32_t(s.z_reg));
        y.push_back(uint32_t(s.y_reg));
        guard.push_back(s.queue_guard ? 1 : 0);
    }
    // The site count covers only the eight site arrays. forward_offsets and the three queue arrays
    // go over without a length, so their sizes must match what the setter reads. The call is made
    // even with no sites, then with a count of 0.
    gpu_ws_set_aspect_cone(addr.data(), word.data(), thresholds.data(), obj.data(), x.data(), z.data(), y.data(),
                           guard.data(), int32_t(addr.size()), cone.forward_addr, cone.forward_offsets.data(),
                           cone.object_type_offset, cone.hysteresis_pixels, cone.queue_reserve,
                           cone.queue_count_addrs.data(), cone.queue_capacities.data(), cone.queue_type_masks.data());
    gpu_ws_set_auto_hooks(cfg.ws_auto_screen_x ? 1 : 0, cfg.ws_auto_backdrop ? 1 : 0);
    gpu_ws_set_cull_screen_x_sites(data_or_null(cfg.ws_cull_screen_x_sites), count(cfg.ws_cull_screen_x_sites));
    // Skipped when both lists are empty, which leaves the engine's present immediates alone. If
    // just one is empty, it goes over as null with a count of 0.
    if (!cfg.ws_screen_w_imms.empty() || !cfg.ws_screen_h_imms.empty())
        gpu_ws_set_cull_imms(data_or_null(cfg.ws_screen_w_imms), count(cfg.ws_screen_w_imms),
                             data_or_null(cfg.ws_screen_h_imms), count(cfg.ws_screen_h_imms));
    if (!cfg.ws_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(cfg.ws_backdrop_x_sites.data(), count(cfg.ws_backdrop_x_sites));

    // The frame switches and the gameplay gate.
    gpu_ws_set_full_2d(cfg.ws_full_2d ? 1 : 0);
    gpu_ws_set_gte_game_mode(cfg.ws_gte_game_mode ? 1 : 0);
    // One title flag feeds two receivers, this switch and the GTE's watch on the next line; change
    // them together.
    gpu_ws_set_precise_nclip(cfg.ws_precise_nclip ? 1 : 0);
    gte_nclip_watch(cfg.ws_precise_nclip ? 1 : 0);
    gte_ws_configure_dome_sites(data_or_null(cfg.ws_dome_call_sites), count(cfg.ws_dome_call_sites));
    gpu_ws_set_nw_backdrop(cfg.ws_nw_backdrop ? 1 : 0);
    // The phase backdrop and textured edges are stretched on the OpenGL wide
    // surface, by the class the engine gives each triangle.
    gpu_ws_set_nw_phase_backdrop(cfg.ws_nw_phase_backdrop ? 1 : 0);
    gpu_ws_set_nw_textured_edges(cfg.ws_nw_textured_edges ? 1 : 0);
    // Written straight to the engine's global, whether or not textured edges are on.
    g_ws_tex_edge_pct = cfg.ws_nw_textured_edge_scale;
    // Either feature turns on both globals. They are only ever set here, never cleared, so with
    // both features off they keep their earlier values.
    if (cfg.ws_nw_phase_backdrop || cfg.ws_nw_textured_edges) g_ws_bd_stretch_on = g_ws_bd_phase_mode = 1;
    // The flat backdrop stretches every untextured triangle over the bands.
    gpu_ws_set_nw_flat_backdrop(cfg.ws_nw_flat_backdrop ? 1 : 0);
    // The flat backdrop needs the stretch alone: with only this flag set, g_ws_bd_phase_mode is
    // not touched.
    if (cfg.ws_nw_flat_backdrop) g_ws_bd_stretch_on = 1;
    // A full mirror draws the 4:3 centre too instead of copying it.
    gl_renderer_set_wide_fast(cfg.ws_nw_full_mirror ? 0 : 1);
    gpu_ws_set_nw_hud_corners(cfg.ws_nw_hud_corners ? 1 : 0);
    gpu_ws_set_nw_left_hud_packet_range(cfg.ws_nw_left_hud_packet_lo, cfg.ws_nw_left_hud_packet_hi);
    gpu_ws_set_auto_ui_squash(cfg.ws_auto_ui_squash ? 1 : 0);
    gpu_ws_set_auto_ui_in_place(cfg.ws_auto_ui_in_place ? 1 : 0);
    gpu_ws_set_auto_ui_proportional(cfg.ws_auto_ui_proportional ? 1 : 0);
    gpu_ws_set_clear_reveal(cfg.ws_clear_reveal ? 1 : 0);
    gpu_ws_bg2d_configure(cfg.ws_bg2d_layer_base, cfg.ws_bg2d_ring_base, cfg.ws_bg2d_map_size_addr,
                          cfg.ws_bg2d_layer_stride_addr, cfg.ws_bg2d_ring_cols, cfg.ws_bg2d_layer_count,
                          cfg.ws_bg2d_layer_struct_stride, cfg.ws_bg2d_packet_cap);
    // A gate is one guest address and the list of values to compare with it. The local viewport
    // gate below has the same shape but its own address and values.
    gpu_ws_set_gameplay_state_gate(cfg.ws_gameplay_state_addr, data_or_null(cfg.ws_gameplay_state_values),
                                   count(cfg.ws_gameplay_state_values));
    gpu_ws_set_local_viewport_state_gate(cfg.local_viewport_state_addr, data_or_null(cfg.local_viewport_state_values),
                                         count(cfg.local_viewport_state_values));

    gpu_ws_set_sprite_tag_funcs(data_or_null(cfg.ws_sprite_tag_funcs), count(cfg.ws_sprite_tag_funcs));
    // Collected in one record and handed over in a single call, so the projection gets its anchor
    // and its three switches together.
    WsProjectionConfig p;
    p.anchor_addr = cfg.ws_sprite_anchor_addr;
    p.hud_sprt = cfg.ws_hud_sprt_squash ? 1 : 0;
    p.native_wide = cfg.ws_native_wide ? 1 : 0;
    p.adaptive_view = cfg.ws_adaptive_view ? 1 : 0;
    ws_projection_configure(p);

    // Counted for the printed line alone. These are the cull lists held as bare addresses; screen
    // immediates, backdrop, dome and sprite-tag entries are left out.
    const size_t lists =
        cfg.ws_cull_bias_sites.size() + cfg.ws_cull_bias_lower_sites.size() + cfg.ws_cull_range_sites.size() +
        cfg.ws_cull_screen_x_sites.size() + cfg.ws_cull_slti_sites.size() + cfg.ws_cull_slti_lower_sites.size() +
        cfg.ws_cull_bltz_sites.size() + cfg.ws_cull_bgez_sites.size() + cfg.ws_cull_negsub_sites.size() +
        cfg.ws_cull_vxrange_sites.size() + cfg.ws_cull_depth_sites.size() + cfg.ws_cull_plane_nx_sites.size() +
        cfg.ws_cull_xclip_load_sites.size() + cfg.ws_cull_branch_keep_sites.size() +
        cfg.ws_cull_clip_edge_x_load_sites.size();
    // Sites stored as records with an expected word. An sxy site counts once despite its four
    // slots, so two of them and three keep sites give 5.
    const size_t keyed = cfg.ws_signed_x_bound.size() + cfg.ws_cull_keep.size() + cfg.ws_cull_sxy.size() +
                         cfg.ws_cull_packed_x.size() + cfg.ws_cull_masked_reject.size() + cfg.ws_cull_scale.size() +
                         cfg.ws_cull_angle.size() + cone.sites.size();
    // The guard pair prints the cull guard first, then the activation guard.
    std::printf(
        "[widescreen] title configuration: %zu listed sites, %zu keyed sites, auto screen cull %s, %s, gte_game_mode "
        "%d, full_2d %d, guard %d/%d\n",
        lists, keyed, cfg.ws_auto_screen_x ? "on" : "off", cfg.ws_native_wide ? "native wide" : "screen transform",
        cfg.ws_gte_game_mode ? 1 : 0, cfg.ws_full_2d ? 1 : 0, cfg.ws_cull_guard_pixels, cfg.ws_activation_guard_pixels);
}

}  // namespace PSXMorvekV4
