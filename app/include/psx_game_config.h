// The title's game.toml, read once at start-up into one plain record.
//
// load_game_config reads, validates and returns the whole record, or throws
// a std::runtime_error carrying one line of text on the first problem (its
// own messages, parse_hex's, the TOML library's flattened to one line, or a
// file-system error). No partial record is ever returned and nothing is kept
// between calls. Start-up copies the members it needs into the subsystems'
// setters and destroys the record.
//
// Value conventions of the file: guest addresses and 32-bit words are TOML
// strings of hex digits (read with parse_hex; a TOML integer there is a type
// error), relative paths resolve against the project root, word lists keep
// file order and duplicates unless a rule says otherwise, and keys or tables
// the reader does not look for are ignored (except a refused [quality]).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "psx_host_profile.h"
#include "psx_runtime_config.h"
#include "psx_widescreen_config.h"

namespace PSXMorvekV4 {

// One [[recompiler.patch]] entry: an instruction word replaced at code
// generation.
struct MorvekilerPatch {
    std::string id;  // not empty, unique in the file
    uint32_t address = 0;  // as written; a multiple of 4, unique by physical address
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct GameConfig {
    std::filesystem::path config_path;  // absolute
    std::filesystem::path project_root;

    // [game] (or [program]): identity and executable.
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;  // as written (low 32 bits); start-up clamps to 1..2
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0x801FFFF0u;

    // Discs and their verification.
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;  // distinct 1-based positions in discs
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case
    std::vector<std::string> required_disc_sha256;  // 64 lower-case hex digits each
    std::vector<std::string> required_disc_fps;

    // [netplay]: disc content rules and the split-screen local viewport.
    bool netplay_require_cue = false;
    int32_t netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    uint32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string local_viewport;  // "" or "vertical_split"
    std::string local_viewport_aspect;  // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;  // "", "native_wide", "projection"
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool netplay_content_negotiation = false;
    // [[netplay.host_profiles]]: the qualified host profiles of the title.
    // A rule the reader refuses empties the catalog; its line is kept.
    std::vector<PsxHostProfileRule> netplay_host_profiles;
    std::vector<std::string> netplay_host_profile_errors;
    // resume_pc_aliases: pairs of guest addresses the rollback engine treats as one.
    std::vector<std::pair<uint32_t, uint32_t>> netplay_resume_pc_aliases;

    // [recompiler]: how the native code was generated.
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";  // or "reachable"
    std::string out_stem;
    std::vector<MorvekilerPatch> patches;

    RuntimeConfig runtime;

    // [widescreen]: sprite and UI switches.
    std::vector<uint32_t> ws_sprite_tag_funcs;
    uint32_t ws_sprite_anchor_addr = 0;
    bool ws_hud_sprt_squash = false;
    bool ws_auto_ui_squash = false;
    bool ws_auto_ui_in_place = false;  // auto_ui_anchor "in_place"
    bool ws_auto_ui_proportional = false;  // auto_ui_size "proportional"

    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // [load_accel.vsync_query]: all five words or none.
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull]: comparisons against the 4:3 picture's edges.
    std::vector<uint32_t> ws_cull_bias_sites;
    std::vector<uint32_t> ws_cull_bias_lower_sites;
    std::vector<uint32_t> ws_cull_range_sites;
    std::vector<uint32_t> ws_cull_a1_sites;
    std::vector<uint32_t> ws_cull_screen_x_sites;
    std::vector<uint32_t> ws_cull_slti_sites;
    std::vector<uint32_t> ws_cull_slti_lower_sites;
    std::vector<uint32_t> ws_cull_bltz_sites;
    std::vector<uint32_t> ws_cull_negsub_sites;
    std::vector<uint32_t> ws_cull_vxrange_sites;
    std::vector<uint32_t> ws_cull_depth_sites;
    std::vector<uint32_t> ws_cull_plane_nx_sites;
    std::vector<uint32_t> ws_cull_xclip_load_sites;
    std::vector<uint32_t> ws_cull_nclip_keep_sites;
    std::vector<uint32_t> ws_cull_nclip_exact_sites;
    std::vector<uint32_t> ws_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> ws_cull_keep;
    std::vector<WidescreenSxyCullSite> ws_cull_sxy;  // at most 64
    std::vector<WidescreenCullScaleSite> ws_cull_scale;
    std::vector<WidescreenAngleSite> ws_cull_angle;
    WidescreenAspectCone ws_aspect_cone;
    int32_t ws_cull_guard_pixels = 0;  // 0..256
    int32_t ws_activation_guard_pixels = 0;  // 0..256
    std::vector<uint32_t> ws_screen_w_imms = {320, 321};
    std::vector<uint32_t> ws_screen_h_imms = {224, 241};
    // [widescreen.backdrop], [widescreen.dome] and the 2D switches.
    std::vector<uint32_t> ws_backdrop_x_sites;
    std::vector<uint32_t> ws_backdrop_unsquash_funcs;
    std::vector<uint32_t> ws_dome_call_sites;
    bool ws_auto_screen_x = false;
    bool ws_auto_backdrop = false;
    bool ws_full_2d = false;
    bool ws_gte_game_mode = false;
    bool ws_precise_nclip = false;
    uint32_t ws_gameplay_state_addr = 0;
    std::vector<uint32_t> ws_gameplay_state_values;
    // Native-wide drawing.
    bool ws_native_wide = true;
    bool ws_nw_hud_corners = false;
    uint32_t ws_nw_left_hud_packet_lo = 0;
    uint32_t ws_nw_left_hud_packet_hi = 0;
    bool ws_nw_backdrop = false;
    bool ws_clear_reveal = false;
    bool ws_nw_flat_backdrop = false;
    bool ws_nw_phase_backdrop = false;
    bool ws_nw_textured_edges = false;
    int32_t ws_nw_textured_edge_scale = 0;
    bool ws_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> ws_signed_x_bound;
    bool ws_offer = true;

    bool offer_vulkan = false;  // [video] offer_vulkan

    bool ws_adaptive_view = false;
    bool ws_offer_ultrawide = false;
    // [widescreen.bg2d]: the streamed background's layout.
    uint32_t ws_bg2d_count_site = 0;
    uint32_t ws_bg2d_startcol_site = 0;
    uint32_t ws_bg2d_startx_site = 0;
    uint32_t ws_bg2d_stream_left_site = 0;
    uint32_t ws_bg2d_stream_right_site = 0;
    uint32_t ws_bg2d_bufbase_site = 0;
    uint32_t ws_bg2d_cap_site = 0;
    uint32_t ws_bg2d_layer_base = 0x800971F8u;
    uint32_t ws_bg2d_ring_base = 0x800A21B8u;
    uint32_t ws_bg2d_map_size_addr = 0x800CD338u;
    uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t ws_bg2d_ring_cols = 64;
    uint32_t ws_bg2d_layer_count = 3;
    uint32_t ws_bg2d_layer_struct_stride = 84;
    uint32_t ws_bg2d_init_func = 0;
    uint32_t ws_bg2d_packet_cap = 1000;
    std::vector<uint32_t> ws_cull_bgez_sites;
    std::vector<uint32_t> ws_cull_clip_edge_x_load_sites;
    uint32_t ws_cull_clip_edge_width = 0;  // 1..1024, 0 = not set
    std::vector<WidescreenMaskedRejectSite> ws_cull_masked_reject;  // at most 256

    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;
    std::vector<WidescreenPackedXSite> ws_cull_packed_x;  // at most 256

    std::map<uint32_t, std::string> geometry_control_frames;  // first key met wins
    std::set<uint32_t> geometry_scratch_frames;
};

GameConfig load_game_config(const std::filesystem::path& config_file);

}  // namespace PSXMorvekV4
