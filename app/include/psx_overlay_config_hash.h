// The overlay code-generation configuration hash.
//
// Native code for the title's overlays is generated outside this program and
// depends on part of game.toml. Compiled libraries are filed in folders named
// after this 32-bit value ("cg%d_%08x_gc%08x_f%u", the value after "gc"), and
// the outside compile step computes the same value itself, so the byte stream
// below is a contract with it: changing any byte renames every folder.
//
// FNV-1a 32 (basis 0x811C9DC5, prime 0x01000193) over, in order:
//   u32 = 4 bytes little-endian; a bool or 16-bit value is mixed as a u32;
//   tag/text = its bytes then one 0 byte; count = u32 element count;
//   words(tag, list) = tag, then the list sorted ascending with repeats
//   removed: count, values. Masked = address AND 0x1FFFFFFF.
//    1 tag "psxmorvek-overlay-config-v1"
//    2 words("sprite_tag_funcs")            3 words("mod_function_entry_funcs")
//    4 if any: "geometry_scratch_frames-v1", count, addresses ascending
//    5 if any: "geometry_control_frames-v1", count, (address, guard text) ascending
//    6 if any: "cull_packed_x", count, by masked address: masked address, expected
//    7 if any: "cull_masked_reject", count, by masked address: masked, expected, mask
//    8 if any: words("mod_instruction_sites")
//    9 if any: "mod_immediate_sites", count, by (masked, expected): masked,
//      expected, group, value count, each value
//   10 words("cull_bias")   11 if any: words("cull_bias_lower")
//   12 words of range, a1, screen_x, slti, slti_lower, bltz, negsub, vxrange,
//      depth, plane_nx, xclip_load, nclip_keep, nclip_exact, branch_keep,
//      w_imms, h_imms, backdrop_x, backdrop_unsquash
//   13 if any: words("cull_bgez")
//   14 if any: words("cull_clip_edge_x_load"), effective clip-edge width
//   15 if any: words("local_viewport_width")
//   16 "flags", auto_screen_x, auto_backdrop, bg2d_init_func, guard, activation guard
//   17 "signed_x_bounds"  18 "cull_keep"  19 if any "cull_sxy"  20 if any "cull_scale"
//   21 "cull_angle"  22 "aspect_cone" sites  23 forward_addr
//   24 if offsets are not 0,2,4: 0x41584953 and the offsets
//   25 sixteen cone words   26 "instruction_patches" (masked)   27 "load_charge_batch"
// Only steps 6, 7, 9 and 26 mask addresses; record lists are sorted on copies.
#pragma once

#include <cstdint>

#include "psx_game_config.h"

namespace PSXMorvekV4 {

// Pure: reads the configuration and hashes temporary sorted copies. Start-up
// calls it only when the runtime block's overlay_cache is on (else hands on 0).
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace PSXMorvekV4
