// Packet tags: title plug-ins, compiled overlay code and the title's sprite
// functions name GPU packets by the guest address of their ordering-table
// node and attach a side, a role or a treatment for the current frame; the
// GPU and the renderers look the executing command up here. Fixed-size
// tables of 8 probes (4 for roles), an entry trusted while at most 2 frames
// old and, for most kinds, while the packet's words still hash as they did
// when it was tagged. Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

// ---- Shared vocabulary -------------------------------------------------------
// 64-bit FNV-1a over the words (each low byte first), the word count folded
// in last: 0x44bd2bd473ccf799 for none.
uint64_t ws_content_hash(const uint32_t* words, uint32_t n);
// A packet's command words as tagging reads them: the first word at node + 4
// inside main RAM or the used GPU-DMA arena, opcode 0x20..0x7F, 1..12 words,
// all readable. The word count, or 0 when the packet is refused.
uint32_t ws_hud_command_words(uint32_t node, uint32_t words[12]);
// The command the GPU is executing: its source (0xFFFFFFFF when it did not
// come from memory), its words and their count. The GPU sets it before each
// drawing command; the lookups below read it.
void ws_tags_begin_command(uint32_t source, const uint32_t* words, uint32_t n);
// Every table, flag and statistic back to empty (GPU reset, snapshot load).
void ws_tags_reset();
// A render pass puts the tables back as they were before it (0: no memory
// for the copy, the pass is refused).
int ws_tags_checkpoint_save();
void ws_tags_checkpoint_restore();

// ---- Tagging (each takes the node address; 1 stored, 0 refused) --------------
int gpu_ws_tag_hud_prim(uint32_t node, int32_t side);
int gpu_ws_tag_hud_prim_projected(uint32_t node, int32_t side);
int gpu_ws_tag_background_prim(uint32_t node);
int gpu_ws_tag_black_reveal_rect(uint32_t node);
int gpu_ws_tag_repeat_rect(uint32_t node, uint32_t period);
int gpu_ws_tag_feedback_rect(uint32_t node);
int gpu_ws_tag_screen_mask_quad(uint32_t node);
int gpu_ws_tag_reveal_edge_quad(uint32_t node, uint32_t sides);  // bit 0 left, bit 1 right
int gpu_ws_tag_radial_screen_mask_quad(uint32_t node, float scale);
int gpu_present_tag_prim(uint32_t node, int32_t kind);  // -1, 0, 1; 2 hides
int gpu_ws_tag_hud_primitive(uint32_t node, int32_t side);  // role: HUD side
int gpu_ws_tag_world_primitive(uint32_t node, int32_t flag);  // role: world
int gpu_ws_tag_screen_prim(uint32_t node, int32_t anchor_x);
int gpu_ws_tag_tiled_strip(uint32_t node, int32_t anchor_x, int32_t span, int32_t tile_w);
int gpu_ws_tag_stretched_prim(uint32_t node, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor);
// A title sprite function's entry: the packet in a0, the anchor x the low
// half of the word at the configured sprite anchor address.
int psx_ws_sprite_tag(CPUState* cpu);
// The title's sprite functions (start-up, from the title configuration): the
// interpreter tags at each one's entry. Sorted, at most 256; the count kept.
int gpu_ws_set_sprite_tag_funcs(const uint32_t* list, int32_t n);

// ---- Lookups for the executing command ----------------------------------------
// 1 when a fresh screen or sprite tag names it (content-checked tags only
// by the node and only in screen transform).
int psx_ws_prim_is_tagged();
// An explicit HUD anchor tag: 1 with *anchor -1/0/+1 and *projected; counts
// hits, stale and content misses.
int ws_explicit_hud_anchor_ex(int32_t* anchor, int32_t* projected);
// The same question without counting (for rules that only ask whether one
// exists).
int ws_explicit_hud_anchor_peek();
// A screen or sprite tag's anchor x for the sprite transforms (0 when the
// frame is not widened or an explicit HUD anchor wins).
int ws_tagged_anchor(int32_t* x);
// The content-checked screen tag of screen transform, or null.
struct WsScreenTag {
    int32_t anchor, span, tile_w;
    int32_t stretch_x0, stretch_x1, left_anchor, right_anchor;
};
const WsScreenTag* ws_screen_tag();
// A flat quad with a screen tag in screen transform keeps its proportions
// about its anchor (or maps its stretch range): its x (command coordinates)
// rewritten. 1 when it was.
int ws_screen_transform_quad(int* xs);
// The role entry of the executing packet (by its node): 1 when fresh, with
// the HUD side (-1/0/+1) and the world flag.
int ws_primitive_role(int32_t* side, int32_t* world);
// 1 when that role has its world flag while native wide is in force (not a
// native 4:3 frame): the packet's X take their full 16 bits, so a world
// polygon may reach past +-1024 into the bands.
int ws_world_role_full_x();
// Fresh tags of the other kinds whose words match the executing command.
int ws_background_tag_hit();  // counts in the background statistics
int ws_black_reveal_tag();
int ws_screen_mask_tag();
int ws_feedback_rect_tag();
int ws_repeat_rect_tag(uint32_t* period);
int ws_reveal_edge_tag(int32_t* side);  // -1 left, +1 right, 0 both
int ws_radial_screen_mask_tag(float* scale);
int ws_present_tag(int32_t* anchor, int32_t* hidden);
int gpu_ws_background_stretch_active();

// The backdrop class of the executing command for the wide surface's
// stretch: 0 not backdrop, 1 backdrop (background tag, the frame's phase
// before its first shaded polygon, or a general tag), 2 textured edge.
// Counts its matches for the debug gate.
int psx_ws_prim_in_backdrop();
int gpu_ws_set_nw_phase_backdrop(int on);  // answers the switch
int gpu_ws_set_nw_textured_edges(int on);
// The flat backdrop: every untextured triangle is stretched over the bands.
int gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();
// 1 while the wide surface's centre must be drawn, not copied from VRAM
// (native wide on a wider aspect with background tags or a backdrop mode).
int gpu_ws_background_requires_full_composite();
// The last finished frame's matches: all, and those a tag gave.
void gpu_ws_dbg_gate_counts(uint32_t* matched, uint32_t* tagged);
// Frame of the last sprite tag (a game-frame clue).
uint32_t ws_last_sprite_tag_frame();

// ---- GTE screen-coordinate recency ----------------------------------------------
int gpu_ws_set_gte_sxy_tracking(int on);
void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy);
int gpu_ws_gte_sxy_recent(int32_t x, int32_t y);

// ---- Statistics -------------------------------------------------------------------
struct WsTagStats {
    uint64_t calls, rejected, hits, stale, content_misses;
    uint32_t last_tag_frame, last_hit_frame;
};
// Either pointer may be null.
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
// Role statistics are not kept: both come back zeroed.
void gpu_ws_get_role_stats(WsTagStats* world, WsTagStats* hud);

// ---- Native-wide HUD switch -----------------------------------------------------------
// Tagged sprites take the thirds HUD shift too (off at start).
int gpu_ws_set_nw_hud_tag_rects(int on);
int gpu_ws_nw_hud_tag_rects();
