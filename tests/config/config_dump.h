// A GameConfig as text, one member a line, for golden comparisons. Paths
// print relative to the project root; words as eight hex digits.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "psx_game_config.h"

namespace config_dump {

// Collects the dump as one growing string. The formatters have different names instead of being
// overloads, so the caller decides how a member prints and no implicit conversion can turn a flag
// into a number unnoticed. The order of the calls is the order of the lines, so moving a call
// changes the golden files.
class Out {
  public:
    explicit Out(std::filesystem::path root) : root_(std::move(root)) {}
    std::string text;

    // Every formatter below ends here, which keeps the shape "name = value" in one place. Values
    // are not escaped: a line break inside one would split its line in the dump.
    void line(const std::string& name, const std::string& value) { text += name + " = " + value + "\n"; }
    void b(const char* n, bool v) { line(n, v ? "true" : "false"); }
    // 64 bits hold signed and unsigned 32-bit members alike without changing them: -1 prints as
    // -1, and 0xFFFFFFFF as 4294967295.
    void i(const char* n, int64_t v) { line(n, std::to_string(v)); }
    // fmt prints the shortest text that reads back as the same double, so 0.5 gives 0.5 and 1.0
    // gives 1. A float member is widened first and shows its own rounding: 0.1f gives
    // 0.10000000149011612.
    void d(const char* n, double v) { line(n, fmt::format("{}", v)); }
    // Padding to eight digits gives words a fixed width: 0x874 prints as 00000874.
    void x(const char* n, uint32_t v) { line(n, fmt::format("{:08X}", v)); }
    // The quotes make an empty string, or one that ends in a space, visible in the golden file. A
    // quote inside the value is printed as it is.
    void s(const char* n, const std::string& v) { line(n, "\"" + v + "\""); }
    // The scratch project lies in a different folder on each run, so a path inside it prints from
    // <root>. With the root at /t/a, /t/a/saves becomes <root>/saves, and the golden text stays
    // the same. The generic form uses forward slashes on every platform.
    void p(const char* n, const std::filesystem::path& v) {
        if (v.empty()) return line(n, "(none)");
        // The comparison works on the text of the paths and does not touch the disk, so a path to
        // a missing file prints as well.
        const std::filesystem::path rel = v.lexically_relative(root_);
        // An empty result means that the two paths have no common base, and a leading ".." that
        // the path lies outside the root: with the root at /t/a, /t/b gives ../b. In both cases
        // the path prints in full. The test for empty has to come first, since begin() of an empty
        // path must not be dereferenced.
        line(n, rel.empty() || *rel.begin() == ".." ? v.generic_string() : "<root>/" + rel.generic_string());
    }
    // A whole list goes on one line, in the order it is stored. An empty list still prints as [],
    // so its line does not vanish from the dump.
    template <typename T>
    void xs(const char* n, const std::vector<T>& v) {
        std::string t = "[";
        // The blank goes before every element but the first: 0x80010000 and 0x10 give [80010000
        // 00000010]. The cast makes narrower types print with eight digits too.
        for (size_t k = 0; k < v.size(); ++k) t += fmt::format("{}{:08X}", k ? " " : "", uint32_t(v[k]));
        line(n, t + "]");
    }

  private:
    std::filesystem::path root_;
};

// The members are written out one by one, because C++ offers no way to walk them. A member added
// to RuntimeConfig does not show up in the dump until it gets a line here, and then both golden
// files need the new line. The name in quotes is plain text that the compiler does not check
// against the member beside it.
inline void runtime(Out& o, const PSXMorvekV4::RuntimeConfig& r) {
    // Flags ending in _set print beside their values. A key given with its default value and a key
    // left out give the same value, and only the flag tells them apart.
    o.b("debug_port_set", r.debug_port_set);
    o.i("debug_port", r.debug_port);
    o.s("language", r.language);
    // Lists of structures print one line for each entry, under a name ending in []. Unlike xs, an
    // empty list leaves no line at all, so in a diff it shows as missing lines.
    for (const auto& l : r.languages) o.line("languages[]", l.code + "/" + l.label);
    o.b("window_title_set", r.window_title_set);
    o.s("window_title", r.window_title);
    o.b("controller_set", r.controller_set);
    o.s("controller", r.controller);
    o.b("memcard_dir_set", r.memcard_dir_set);
    o.p("memcard_dir", r.memcard_dir);
    o.b("disc_speed_set", r.disc_speed_set);
    o.s("disc_speed", r.disc_speed);
    o.b("instant_max_per_frame_set", r.instant_max_per_frame_set);
    o.i("instant_max_per_frame", r.instant_max_per_frame);
    // The sectors are joined first, each with a blank before it, so a route armed at 10 with rate
    // 64 and sectors 16 and 20 prints as "arm 10 max 64 lbas 16 20". Without sectors the line ends
    // at "lbas".
    for (const auto& w : r.warm_cd_routes) {
        std::string lbas;
        for (int32_t l : w.lbas) lbas += " " + std::to_string(l);
        o.line("warm_cd_routes[]", fmt::format("arm {} max {} lbas{}", w.arm_lba, w.instant_max_per_frame, lbas));
    }
    o.b("fast_boot", r.fast_boot);
    o.b("openbios", r.openbios);
    o.b("bios_hle", r.bios_hle);
    o.b("bios_hle_keep_intro", r.bios_hle_keep_intro);
    o.b("hide_hidden_mod_features", r.hide_hidden_mod_features);
    o.b("hle_scheduler", r.hle_scheduler);
    o.b("overlay_cache", r.overlay_cache);
    o.b("overlay_capture_history", r.overlay_capture_history);
    o.s("overlay_capture_persist_dir", r.overlay_capture_persist_dir);
    o.b("turbo_loads", r.turbo_loads);
    o.b("turbo_loads_set", r.turbo_loads_set);
    o.b("fast_loading_optout", r.fast_loading_optout);
    o.b("offer_turbo_loads", r.offer_turbo_loads);
    o.b("offer_turbo_loads_set", r.offer_turbo_loads_set);
    o.b("turbo_audio_sink", r.turbo_audio_sink);
    o.b("idle_skip", r.idle_skip);
    o.b("idle_skip_store_counters", r.idle_skip_store_counters);
    // Site lists go through xs, so they read as words in the same form as the addresses elsewhere
    // in the dump.
    o.xs("idle_skip_store_counter_sites", r.idle_skip_store_counter_sites);
    o.b("overlay_autocompile_cmd_set", r.overlay_autocompile_cmd_set);
    o.s("overlay_autocompile_cmd", r.overlay_autocompile_cmd);
    o.b("overlay_autocompile_cmd_tcc_set", r.overlay_autocompile_cmd_tcc_set);
    o.s("overlay_autocompile_cmd_tcc", r.overlay_autocompile_cmd_tcc);
    o.s("overlay_backend", r.overlay_backend);
    o.b("overlay_region_floor_set", r.overlay_region_floor_set);
    // This one is printed as a word, while the counts and sizes around it go through i in decimal.
    o.x("overlay_region_floor", r.overlay_region_floor);
    o.xs("overlay_native_block", r.overlay_native_block);
    o.b("lumbo_timing_set", r.lumbo_timing_set);
    o.s("lumbo_timing_mode", r.lumbo_timing_mode);
    o.i("lumbo_extra_early", r.lumbo_extra_early);
    o.i("lumbo_extra_late", r.lumbo_extra_late);
    o.i("supersampling", r.supersampling);
    o.i("depth24_trailing_margin", r.depth24_trailing_margin);
    o.i("internal_resolution", r.internal_resolution);
    o.b("dynamic_resolution", r.dynamic_resolution);
    o.i("dynamic_resolution_min", r.dynamic_resolution_min);
    o.i("resolution_reference_lines", r.resolution_reference_lines);
    o.i("match_display_max_lines", r.match_display_max_lines);
    o.i("supersample_disable_at_lines", r.supersample_disable_at_lines);
    o.i("window_width", r.window_width);
    o.b("antialiasing", r.antialiasing);
    o.i("antialiasing_mode", r.antialiasing_mode);
    o.d("bloom", r.bloom);
    o.d("fov_scale", r.fov_scale);
    o.s("fov_scale_refused", r.fov_scale_refused);
    // A path, not a string: when it is empty it prints as (none), and inside the project it is
    // shortened to <root>.
    o.p("post_shader", r.post_shader);
    o.i("supersample", r.supersample);
    o.i("texture_filtering", r.texture_filtering);
    o.i("fmv_filter", r.fmv_filter);
    o.i("renderer", r.renderer);
    o.b("geometry_correction", r.geometry_correction);
    o.b("perspective_texturing", r.perspective_texturing);
    o.b("pgxp_cpu_mode", r.pgxp_cpu_mode);
    o.d("pgxp_tolerance", r.pgxp_tolerance);
    o.b("pgxp_tolerance_set", r.pgxp_tolerance_set);
    o.b("pgxp_position_fallback", r.pgxp_position_fallback);
    o.b("pgxp_position_fallback_set", r.pgxp_position_fallback_set);
    o.b("pgxp_preserve_projection", r.pgxp_preserve_projection);
    o.b("pgxp_depth_buffer", r.pgxp_depth_buffer);
    o.b("fmv_chroma_smoothing", r.fmv_chroma_smoothing);
    o.i("texture_lod", r.texture_lod);
    o.i("anisotropic_filtering", r.anisotropic_filtering);
    o.b("accurate_blending", r.accurate_blending);
    o.i("dithering", r.dithering);
    o.b("pgxp_color_correction", r.pgxp_color_correction);
    o.i("pgxp_seam", r.pgxp_seam);
    o.d("pgxp_depth_threshold", r.pgxp_depth_threshold);
    o.b("pgxp_mod_only", r.pgxp_mod_only);
    o.b("offer_vulkan", r.offer_vulkan);
    o.b("offer_render_pipeline", r.offer_render_pipeline);
    o.b("quick_controls", r.quick_controls);
    o.b("texture_window_batching", r.texture_window_batching);
    o.b("render_thread", r.render_thread);
    o.b("frame_generation", r.frame_generation);
    o.i("frame_generation_method", r.frame_generation_method);
    o.i("guest_cycle_scale", r.guest_cycle_scale);
    o.b("guest_cycle_scale_gated", r.guest_cycle_scale_gated);
    o.b("guest_cycle_scale_batch", r.guest_cycle_scale_batch);
    // Address, mask and value print as words so that their bits can be compared by eye; the size
    // stays decimal.
    for (const auto& g : r.guest_cycle_scale_gates)
        o.line("guest_cycle_scale_gates[]",
               fmt::format("addr {:08X} size {} mask {:08X} value {:08X}", g.addr, g.size, g.mask, g.value));
    o.b("present_thread", r.present_thread);
    o.b("low_latency_input", r.low_latency_input);
    o.i("vsync", r.vsync);
    o.b("frame_interpolation", r.frame_interpolation);
    o.i("frame_interpolation_fps", r.frame_interpolation_fps);
    o.b("offer_frame_interpolation", r.offer_frame_interpolation);
    o.i("crt_filter", r.crt_filter);
    o.b("scanlines", r.scanlines);
    o.d("scanline_strength", r.scanline_strength);
    o.b("auto_skip_fmv", r.auto_skip_fmv);
    o.b("offer_skip_fmv", r.offer_skip_fmv);
    // These members go through i, so they stand in the golden file in decimal. A value written in
    // hex in the TOML has to be converted before the two are compared.
    o.i("fmv_skip_total_table", r.fmv_skip_total_table);
    o.i("fmv_skip_movie_id", r.fmv_skip_movie_id);
    o.i("fmv_skip_end_total", r.fmv_skip_end_total);
    o.b("fmv_skip_no_xa", r.fmv_skip_no_xa);
    o.i("fmv_skip_no_xa_hold", r.fmv_skip_no_xa_hold);
    // Numerator and denominator print separately, so 16:9 and 32:18 would be seen as different
    // readings although the ratio is the same.
    o.i("aspect_ratio_num", r.aspect_ratio_num);
    o.i("aspect_ratio_den", r.aspect_ratio_den);
    o.i("buffer_ms", r.buffer_ms);
    o.b("spu_hq", r.spu_hq);
    o.d("min_cpu_score", r.min_cpu_score);
    o.s("recommended_cpu", r.recommended_cpu);
    // One flag covers the modes of both pads, while the devices below have a flag for each.
    o.b("pad_modes_set", r.pad_modes_set);
    o.i("p1_mode", r.p1_mode);
    o.i("p2_mode", r.p2_mode);
    o.b("p1_device_set", r.p1_device_set);
    o.b("p2_device_set", r.p2_device_set);
    o.s("p1_device", r.p1_device);
    o.s("p2_device", r.p2_device);
    o.b("lock_mode", r.lock_mode);
    o.b("lock_device", r.lock_device);
    o.b("deadzone_set", r.deadzone_set);
    o.i("deadzone", r.deadzone);
    o.b("multitap_port_set", r.multitap_port_set);
    o.i("multitap_port", r.multitap_port);
    o.s("direct_shortcut", r.direct_shortcut);
    o.s("direct_shortcut_button", r.direct_shortcut_button);
    o.b("select_shortcuts", r.select_shortcuts);
    o.b("experimental_jogcon_force_feedback", r.experimental_jogcon_force_feedback);
    o.b("experimental_jogcon_force_feedback_invert", r.experimental_jogcon_force_feedback_invert);
    o.b("multitap_analog_set", r.multitap_analog_set);
    o.b("multitap_analog", r.multitap_analog);
    o.b("multitap_set", r.multitap_set);
    o.b("multitap", r.multitap);
    o.b("legacy_pad_config", r.legacy_pad_config);
    o.b("anti_deadzone_set", r.anti_deadzone_set);
    o.i("anti_deadzone", r.anti_deadzone);
}

// Takes the whole GameConfig, because these members lie directly in it and not in a block of their
// own as the runtime ones do. The rule is the same: a new member needs a line here before the
// golden comparison can notice it.
inline void widescreen(Out& o, const PSXMorvekV4::GameConfig& c) {
    o.xs("ws_sprite_tag_funcs", c.ws_sprite_tag_funcs);
    o.x("ws_sprite_anchor_addr", c.ws_sprite_anchor_addr);
    o.b("ws_hud_sprt_squash", c.ws_hud_sprt_squash);
    o.b("ws_auto_ui_squash", c.ws_auto_ui_squash);
    o.b("ws_auto_ui_in_place", c.ws_auto_ui_in_place);
    o.b("ws_auto_ui_proportional", c.ws_auto_ui_proportional);
    // Pairs of a name and a pointer, so the lists are not copied. The pointers lead into c, which
    // outlives this call. The order of the table is the order in the golden files.
    const std::pair<const char*, const std::vector<uint32_t>*> lists[] = {
        {"ws_cull_bias_sites", &c.ws_cull_bias_sites},
        {"ws_cull_bias_lower_sites", &c.ws_cull_bias_lower_sites},
        {"ws_cull_range_sites", &c.ws_cull_range_sites},
        {"ws_cull_a1_sites", &c.ws_cull_a1_sites},
        {"ws_cull_screen_x_sites", &c.ws_cull_screen_x_sites},
        {"ws_cull_slti_sites", &c.ws_cull_slti_sites},
        {"ws_cull_slti_lower_sites", &c.ws_cull_slti_lower_sites},
        {"ws_cull_bltz_sites", &c.ws_cull_bltz_sites},
        {"ws_cull_negsub_sites", &c.ws_cull_negsub_sites},
        {"ws_cull_vxrange_sites", &c.ws_cull_vxrange_sites},
        {"ws_cull_depth_sites", &c.ws_cull_depth_sites},
        {"ws_cull_plane_nx_sites", &c.ws_cull_plane_nx_sites},
        {"ws_cull_xclip_load_sites", &c.ws_cull_xclip_load_sites},
        {"ws_cull_nclip_keep_sites", &c.ws_cull_nclip_keep_sites},
        {"ws_cull_nclip_exact_sites", &c.ws_cull_nclip_exact_sites},
        {"ws_cull_branch_keep_sites", &c.ws_cull_branch_keep_sites},
        {"ws_cull_bgez_sites", &c.ws_cull_bgez_sites},
        {"ws_cull_clip_edge_x_load_sites", &c.ws_cull_clip_edge_x_load_sites},
    };
    for (const auto& [n, l] : lists) o.xs(n, *l);
    o.i("ws_cull_clip_edge_width", c.ws_cull_clip_edge_width);
    // The expected word prints beside its address here and in the site lists below. The two belong
    // together, and a reader that paired an address with the word of another entry would show up
    // in the diff.
    for (const auto& s : c.ws_cull_masked_reject)
        o.line("ws_cull_masked_reject[]",
               fmt::format("{:08X} expected {:08X} mask {:08X}", s.address, s.expected, s.reject_mask));
    for (const auto& s : c.ws_cull_packed_x)
        o.line("ws_cull_packed_x[]", fmt::format("{:08X} expected {:08X}", s.address, s.expected));
    for (const auto& s : c.ws_cull_keep)
        o.line("ws_cull_keep[]", fmt::format("{:08X} expected {:08X} result {}", s.address, s.expected, s.result));
    // An entry has several folds and one consumer. With two folds the line reads: kind, then
    // address, word and register for each fold, then the consumer's address and word, with a bar
    // between the groups.
    for (const auto& s : c.ws_cull_sxy) {
        std::string t = fmt::format("kind {}", s.kind);
        // The three fold lists run in parallel and are indexed by the length of the first, so
        // fold_expected and vertex_regs must be at least as long as fold_addresses.
        for (size_t k = 0; k < s.fold_addresses.size(); ++k)
            t += fmt::format(" | {:08X} {:08X} v{}", s.fold_addresses[k], s.fold_expected[k], s.vertex_regs[k]);
        o.line("ws_cull_sxy[]", t + fmt::format(" | {:08X} {:08X}", s.consumer_address, s.consumer_expected));
    }
    for (const auto& s : c.ws_cull_scale)
        o.line("ws_cull_scale[]", fmt::format("{:08X} expected {:08X} operand {} half {}", s.address, s.expected,
                                              s.operand, s.half_extent));
    for (const auto& s : c.ws_cull_angle)
        o.line("ws_cull_angle[]", fmt::format("{:08X} expected {:08X}", s.address, s.expected));
    // The cone is a single structure and not a list, so its line is in the dump even when the
    // config has no such table; it then shows the defaults. The registers print in the order
    // object, x, z, y, with z before y. Keep that in mind when checking the line against the TOML.
    const auto& k = c.ws_aspect_cone;
    o.line("ws_aspect_cone",
           fmt::format("forward {:08X} offsets {} {} {} type_offset {} regs {} {} {} {} hysteresis {} reserve {}",
                       k.forward_addr, k.forward_offsets[0], k.forward_offsets[1], k.forward_offsets[2],
                       k.object_type_offset, k.object_reg, k.x_reg, k.z_reg, k.y_reg, k.hysteresis_pixels,
                       k.queue_reserve));
    // The three queues are kept as parallel arrays of addresses, capacities and type masks. One
    // line for each index brings together what belongs to a queue, and the three lines print even
    // when nothing is configured.
    for (size_t q = 0; q < 3; ++q)
        o.line("ws_aspect_cone.queue[]", fmt::format("count {:08X} capacity {} types {:08X}", k.queue_count_addrs[q],
                                                     k.queue_capacities[q], k.queue_type_masks[q]));
    // A site has its own four registers, apart from those of the cone itself, printed in the same
    // order: object, x, z, y.
    for (const auto& s : k.sites)
        o.line("ws_aspect_cone.sites[]",
               fmt::format("{:08X} expected {:08X} cos {} regs {} {} {} {} guard {}", s.address, s.expected,
                           s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg, s.queue_guard));
    o.i("ws_cull_guard_pixels", c.ws_cull_guard_pixels);
    o.i("ws_activation_guard_pixels", c.ws_activation_guard_pixels);
    // Immediates share the list format of the addresses, so a width of 320 appears as 00000140.
    o.xs("ws_screen_w_imms", c.ws_screen_w_imms);
    o.xs("ws_screen_h_imms", c.ws_screen_h_imms);
    o.xs("ws_backdrop_x_sites", c.ws_backdrop_x_sites);
    o.xs("ws_backdrop_unsquash_funcs", c.ws_backdrop_unsquash_funcs);
    o.xs("ws_dome_call_sites", c.ws_dome_call_sites);
    o.b("ws_auto_screen_x", c.ws_auto_screen_x);
    o.b("ws_auto_backdrop", c.ws_auto_backdrop);
    o.b("ws_full_2d", c.ws_full_2d);
    o.b("ws_gte_game_mode", c.ws_gte_game_mode);
    o.b("ws_precise_nclip", c.ws_precise_nclip);
    // The address and the values compared with it print one after the other, both as words.
    o.x("ws_gameplay_state_addr", c.ws_gameplay_state_addr);
    o.xs("ws_gameplay_state_values", c.ws_gameplay_state_values);
    o.b("ws_native_wide", c.ws_native_wide);
    o.b("ws_nw_hud_corners", c.ws_nw_hud_corners);
    // The two ends of the packet range print as separate words, so a swapped pair is visible.
    o.x("ws_nw_left_hud_packet_lo", c.ws_nw_left_hud_packet_lo);
    o.x("ws_nw_left_hud_packet_hi", c.ws_nw_left_hud_packet_hi);
    o.b("ws_nw_backdrop", c.ws_nw_backdrop);
    o.b("ws_clear_reveal", c.ws_clear_reveal);
    o.b("ws_nw_flat_backdrop", c.ws_nw_flat_backdrop);
    o.b("ws_nw_phase_backdrop", c.ws_nw_phase_backdrop);
    o.b("ws_nw_textured_edges", c.ws_nw_textured_edges);
    o.i("ws_nw_textured_edge_scale", c.ws_nw_textured_edge_scale);
    o.b("ws_nw_full_mirror", c.ws_nw_full_mirror);
    for (const auto& s : c.ws_signed_x_bound)
        o.line("ws_signed_x_bound[]", fmt::format("{:08X} expected {:08X}", s.address, s.expected));
    o.b("ws_offer", c.ws_offer);
    o.b("ws_adaptive_view", c.ws_adaptive_view);
    o.b("ws_offer_ultrawide", c.ws_offer_ultrawide);
    // These are single words, so the table holds copies; the list table above holds pointers
    // because its members are vectors. A site that is not set prints as 00000000.
    const std::pair<const char*, uint32_t> bg2d[] = {
        {"ws_bg2d_count_site", c.ws_bg2d_count_site},
        {"ws_bg2d_startcol_site", c.ws_bg2d_startcol_site},
        {"ws_bg2d_startx_site", c.ws_bg2d_startx_site},
        {"ws_bg2d_stream_left_site", c.ws_bg2d_stream_left_site},
        {"ws_bg2d_stream_right_site", c.ws_bg2d_stream_right_site},
        {"ws_bg2d_bufbase_site", c.ws_bg2d_bufbase_site},
        {"ws_bg2d_cap_site", c.ws_bg2d_cap_site},
        {"ws_bg2d_layer_base", c.ws_bg2d_layer_base},
        {"ws_bg2d_ring_base", c.ws_bg2d_ring_base},
        {"ws_bg2d_map_size_addr", c.ws_bg2d_map_size_addr},
        {"ws_bg2d_layer_stride_addr", c.ws_bg2d_layer_stride_addr},
        {"ws_bg2d_init_func", c.ws_bg2d_init_func},
    };
    for (const auto& [n, v] : bg2d) o.x(n, v);
    // Counts, the stride and the packet cap are in decimal, unlike the addresses just above.
    o.i("ws_bg2d_ring_cols", c.ws_bg2d_ring_cols);
    o.i("ws_bg2d_layer_count", c.ws_bg2d_layer_count);
    o.i("ws_bg2d_layer_struct_stride", c.ws_bg2d_layer_struct_stride);
    o.i("ws_bg2d_packet_cap", c.ws_bg2d_packet_cap);
    // The register and the maximum are decimal, while the address and the expected word are in
    // hex.
    for (const auto& s : c.draw_distance_clamps)
        o.line("draw_distance_clamps[]",
               fmt::format("{:08X} expected {:08X} reg {} max {}", s.address, s.expected, s.reg, s.max));
    // A site can have several replacement values. They print as 16-bit words with four digits, so
    // 320 and 428 give "values 0140 01AC", and their number and order are part of the comparison.
    for (const auto& s : c.mod_immediate_sites) {
        std::string v;
        for (uint16_t imm : s.values) v += fmt::format(" {:04X}", imm);
        o.line("mod_immediate_sites[]",
               fmt::format("{:08X} expected {:08X} group {} values{}", s.address, s.expected, s.group, v));
    }
}

// The members this readers fill: the runtime block and every
// widescreen, clamp and mod-site member.
inline std::string dump(const PSXMorvekV4::GameConfig& c) {
    // The config's own project root is the base for shortening paths, so the dump comes out the
    // same wherever the scratch project was written.
    Out o(c.project_root);
    // The two headings are added to the text directly, without line(), so they carry no " = ".
    // They only divide the dump and are not the TOML tables of that name: the second part also
    // holds the draw distance clamps and the mod sites.
    o.text += "[runtime]\n";
    runtime(o, c.runtime);
    o.text += "[widescreen]\n";
    widescreen(o, c);
    return o.text;
}

}  // namespace config_dump
