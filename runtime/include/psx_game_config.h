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

#include "psx_runtime_config.h"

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

    // The [widescreen] sprite members (ws_sprite_tag_funcs .. ws_auto_ui_proportional)
    // come here with the widescreen block reader.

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

    // The widescreen cull, backdrop, dome, 2D, gate and bounds members
    // (ws_cull_bias_sites .. ws_offer) come here with the widescreen block reader.

    bool offer_vulkan = false;  // [video] offer_vulkan

    // The remaining widescreen members (ws_adaptive_view .. ws_cull_masked_reject),
    // draw_distance_clamps, mod_immediate_sites and ws_cull_packed_x come here
    // with their readers.

    std::map<uint32_t, std::string> geometry_control_frames;  // first key met wins
    std::set<uint32_t> geometry_scratch_frames;
};

GameConfig load_game_config(const std::filesystem::path& config_file);

}  // namespace PSXMorvekV4
