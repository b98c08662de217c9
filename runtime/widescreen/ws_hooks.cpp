// The engine's tables into the console: the GPU's and GTE's draw notes and
// the interpreter's site answers, attached at init and detached at shutdown.
#include "psx_widescreen.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "psx_ws_hooks.h"
#include "psx_ws_tags.h"
#include "psx_ws_ui.h"
#include "ws_internal.h"

namespace {

// Two constant tables hand the engine's functions to the console, and one flag remembers whether
// both were accepted. The GPU side is given kDraw and the interpreter kSites; psx_ws_init attaches
// them and psx_ws_shutdown passes null in their place. gpu_ws_configure calls init each time it
// runs, so init has to be repeatable, which the flag takes care of. The tables have static
// lifetime, so the pointers handed out stay valid while the program runs. Designated initialisers
// must follow the order in which PsxWsDrawOps declares its slots, so a new entry goes at the
// matching place here.
constexpr PsxWsDrawOps kDraw = {
    .display_switched_off = gpu_ws_display_switched_off,
    .native_list_begin = gpu_ws_native_list_begin,
    .native_list_end = gpu_ws_native_list_end,
    .native_list_node = gpu_ws_native_list_node,
    .note_gte_sxy = gpu_ws_note_gte_sxy,
    .prepass_linked_list = gpu_ws_prepass_linked_list,
    .present_native_43 = gpu_ws_present_native_43,
    .precise_nclip_enabled = gpu_ws_precise_nclip_enabled,
    .validate_linked_list_header = gpu_ws_validate_linked_list_header,
    .validate_linked_list_node = gpu_ws_validate_linked_list_node,
    .census_note = psx_ws_census_note,
    .note_gte_project = psx_ws_note_gte_project,
    .note_prim_x = psx_ws_note_prim_x,
    .prim_in_backdrop = psx_ws_prim_in_backdrop,
    .split_trace_note_draw_area = split_trace_note_draw_area,
    .split_trace_vblank = split_trace_vblank,
    .auto_ui_transform_part = ws_auto_ui_transform_part,
    .auto_ui_transform_quad = ws_auto_ui_transform_quad,
    .auto_ui_transform_rect = ws_auto_ui_transform_rect,
    .bdx_note_command = ws_bdx_note_command,
    .bdx_note_rect = ws_bdx_note_rect,
    .bg_phase_note = ws_bg_phase_note,
    .census_recording = ws_census_recording,
    .frame_records_checkpoint_restore = ws_frame_records_checkpoint_restore,
    .frame_records_checkpoint_save = ws_frame_records_checkpoint_save,
    .frame_records_reset = ws_frame_records_reset,
    .native_wide_active = ws_native_wide_active,
    .nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad,
    .nw_black_reveal = ws_nw_black_reveal,
    .nw_feedback_rect = ws_nw_feedback_rect,
    .nw_full_display_rect = ws_nw_full_display_rect,
    .nw_hud_shift = ws_nw_hud_shift_sprite,
    .nw_hud_shift_vertices = ws_nw_hud_shift_vertices,
    .nw_note_draw_area = ws_nw_note_draw_area,
    .nw_note_fill = ws_nw_note_fill,
    .nw_offset = ws_nw_offset,
    .nw_radial_mask_transform = ws_nw_radial_mask_transform,
    .nw_reveal_edge_pieces = ws_nw_reveal_edge_pieces,
    .nw_reveal_edges = ws_nw_reveal_edges,
    .nw_screen_mask_pieces = ws_nw_screen_mask_pieces,
    .nw_screen_mask_tagged = ws_nw_screen_mask_tagged,
    .nw_target_offset = ws_nw_target_offset,
    .nw_x_bounds = ws_nw_x_bounds,
    .present_tag = ws_present_tag,
    .repeat_textured_rect_reveal = ws_repeat_textured_rect_reveal,
    .screen_transform_quad = ws_screen_transform_quad,
    .sprt_fixed_transform = ws_sprt_fixed_transform,
    .tags_begin_command = ws_tags_begin_command,
    .tags_checkpoint_restore = ws_tags_checkpoint_restore,
    .tags_checkpoint_save = ws_tags_checkpoint_save,
    .tags_reset = ws_tags_reset,
    .ui_collecting = ws_ui_collecting,
    .ui_reset = ws_ui_reset,
    .world_role_full_x = ws_world_role_full_x,
};

// The evaluators here, such as cull_slti, depth_bound and clip_edge_x, ask for the margin at each
// call, so a change of aspect, mode or guard takes effect without attaching the table again. Slots
// such as cull_keep_site, cull_scale_site and angle_site answer 0 when no entry matches the
// address and instruction word, and 1 when they have handled it. A slot left out of this list
// still compiles and is null unless PsxWsSiteOps gives it a default, so check the list whenever
// the struct grows.
constexpr PsxWsSiteOps kSites = {
    .activation_margin = psx_ws_activation_margin,
    .angle_site = psx_ws_angle_site,
    .aspect_cone_site = psx_ws_aspect_cone_site,
    .auto_cull_on = psx_ws_auto_cull_on,
    .backdrop_kind_at = psx_ws_backdrop_kind_at,
    .backdrop_preload = psx_ws_backdrop_preload,
    .backdrop_ring_note = psx_ws_backdrop_ring_note,
    .backdrop_value = psx_ws_backdrop_value,
    .backdrop_x = psx_ws_backdrop_x,
    .clip_edge_width = psx_ws_clip_edge_width,
    .clip_edge_x = psx_ws_clip_edge_x,
    .code_window = psx_ws_code_window,
    .cull_bgez = psx_ws_cull_bgez,
    .cull_bgez_hi = psx_ws_cull_bgez_hi,
    .cull_bltz = psx_ws_cull_bltz,
    .cull_bltz_at = psx_ws_cull_bltz_at,
    .cull_bltz_hi = psx_ws_cull_bltz_hi,
    .cull_keep_site = psx_ws_cull_keep_site,
    .cull_lui_hi = psx_ws_cull_lui_hi,
    .cull_packed_x_site = psx_ws_cull_packed_x_site,
    .cull_scale_site = psx_ws_cull_scale_site,
    .cull_slti = psx_ws_cull_slti,
    .cull_slti_lower = psx_ws_cull_slti_lower,
    .cull_sltiu = psx_ws_cull_sltiu,
    .cull_sltu_band = psx_ws_cull_sltu_band,
    .cull_sxy_and = psx_ws_cull_sxy_and,
    .cull_vxrange = psx_ws_cull_vxrange,
    .depth_bound = psx_ws_depth_bound,
    .func_has_screen_cull = psx_ws_func_has_screen_cull,
    .is_backdrop_site = psx_ws_is_backdrop_site,
    .is_cull_bgez_site = psx_ws_is_cull_bgez_site,
    .is_cull_bias_lower_site = psx_ws_is_cull_bias_lower_site,
    .is_cull_bias_site = psx_ws_is_cull_bias_site,
    .is_cull_bltz_site = psx_ws_is_cull_bltz_site,
    .is_cull_branch_keep_site = psx_ws_is_cull_branch_keep_site,
    .is_cull_clip_edge_x_load_site = psx_ws_is_cull_clip_edge_x_load_site,
    .is_cull_depth_site = psx_ws_is_cull_depth_site,
    .is_cull_negsub_site = psx_ws_is_cull_negsub_site,
    .is_cull_plane_nx_site = psx_ws_is_cull_plane_nx_site,
    .is_cull_range_site = psx_ws_is_cull_range_site,
    .is_cull_screen_x_site = psx_ws_is_cull_screen_x_site,
    .is_cull_slti_lower_site = psx_ws_is_cull_slti_lower_site,
    .is_cull_slti_site = psx_ws_is_cull_slti_site,
    .is_cull_vxrange_site = psx_ws_is_cull_vxrange_site,
    .is_cull_w_imm = psx_ws_is_cull_w_imm,
    .is_cull_xclip_load_site = psx_ws_is_cull_xclip_load_site,
    .is_local_viewport_width_site = psx_ws_is_local_viewport_width_site,
    .is_signed_x_bound_site = psx_ws_is_signed_x_bound_site,
    .is_sprite_tag_site = psx_ws_is_sprite_tag_site,
    .local_viewport_width = psx_ws_local_viewport_width,
    .masked_reject_site = psx_ws_masked_reject_site,
    .nclip_branch = psx_ws_nclip_branch,
    .plane_nx = psx_ws_plane_nx,
    .player_x_bound = psx_ws_player_x_bound,
    .screen_x_bound = psx_ws_screen_x_bound,
    .sprite_tag = psx_ws_sprite_tag,
    .sxy_cull_vertex_reg = psx_ws_sxy_cull_vertex_reg,
    .x_margin = psx_ws_x_margin,
    .xclip_bound = psx_ws_xclip_bound,
    .cull_site = ws_cull_site,
};

// True only while both tables are attached; one accepted table is not enough.
bool s_attached = false;

}  // namespace

void psx_ws_init() {
    if (s_attached) return;
    // The GPU goes first, and the interpreter is asked only if the GPU accepted. A refusal from
    // either leaves the flag false, so the next psx_ws_init tries both again from the start.
    s_attached = gpu_attach_ws_draw(&kDraw) && interp_attach_ws_sites(&kSites);
    // This has to follow the attachment, since it tells the interpreter about sites whose
    // questions are answered through kSites. It is skipped on a refusal, and also on repeated
    // calls, which return above.
    if (s_attached) ws_sites_publish();  // sites kept across a shutdown go live again
}

void psx_ws_shutdown() {
    // Detaches in the reverse order of init. The flag is not tested first, so a shutdown without
    // an earlier init simply passes null twice.
    interp_attach_ws_sites(nullptr);
    gpu_attach_ws_draw(nullptr);
    // Without this the next psx_ws_init would return early and leave both tables detached. The
    // engine's settings and site tables are not touched here, so they carry over to that next
    // init.
    s_attached = false;
}
