// What the interpreter needs of the widescreen engine. With widescreen off
// every predicate answers no.
#pragma once

#include <cstdint>

#include "psx_cpu.h"
#include "psx_ws_hooks.h"

// ---------------------------------------------------------------------------
// Guest-code sites: the instructions that cull, clip or place things against
// the 4:3 screen edges, which the widescreen engine widens. Interpreted code
// asks these at its sites (psx_interp.h site hooks); with nothing configured
// every question answers "not a site" and every transform gives its input.
// M below is psx_ws_x_margin().
// ---------------------------------------------------------------------------

// The horizontal margin in screen pixels (0: no widening) and the activation
// margin (0 for M <= 0, else M plus the guard amount).
int32_t psx_ws_x_margin();
int32_t psx_ws_activation_margin();
int32_t psx_ws_clip_edge_width();
void psx_ws_set_clip_edge_width(int32_t width);

// Site lists keyed by the PC's low 29 bits.
enum PsxWsSiteKind : int {
    PSX_WS_CULL_SCREEN_X,
    PSX_WS_CULL_BIAS,
    PSX_WS_CULL_BIAS_LOWER,
    PSX_WS_CULL_SLTI,
    PSX_WS_CULL_SLTI_LOWER,
    PSX_WS_CULL_NEGSUB,
    PSX_WS_CULL_VXRANGE,
    PSX_WS_CULL_DEPTH,
    PSX_WS_CULL_RANGE,
    PSX_WS_CULL_PLANE_NX,
    PSX_WS_CULL_XCLIP_LOAD,
    PSX_WS_CULL_BLTZ,
    PSX_WS_CULL_BGEZ,
    PSX_WS_CULL_BRANCH_KEEP,
    PSX_WS_CULL_CLIP_EDGE_X_LOAD,
    PSX_WS_LOCAL_VIEWPORT_WIDTH,
    PSX_WS_BACKDROP,
    PSX_WS_SPRITE_TAG,  // entries of the title's sprite functions
    PSX_WS_SITE_KINDS,
};
// Replaces one kind's list (sorted here; at most 256 entries kept, 16 for
// the local-width and backdrop lists).
void psx_ws_set_sites(PsxWsSiteKind kind, const uint32_t* pcs, int count);
// Automatic recognition of screen-cull code: on/off, the cull-width
// immediates and the second immediate list a cull function also holds.
void psx_ws_set_auto_cull(int on, const uint16_t* width_imms, int width_count, const uint16_t* second_imms,
                          int second_count);
// Drops every site, list and override (widescreen off).
void psx_ws_sites_reset();

int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_sprite_tag_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_auto_cull_on();
int psx_ws_is_cull_w_imm(uint32_t imm);
// 1 when the code around the PC holds a screen cull (cached per PC while the
// code generation and the word at the PC stay the same).
int ws_cull_site(uint32_t pc);
int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count);
int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index);
// The RAM words around physical PC p: from max(p, 0x200) - 0x200 up to and
// including min(p + `after`, RAM size) - 4 (at most 258 words). Returns the
// count and the index of p's own word (may lie outside the window) in *index.
uint32_t psx_ws_code_window(uint32_t p, uint32_t after, uint32_t* words, uint32_t* index);

// Transforms.
int32_t psx_ws_cull_slti(int32_t s, uint32_t imm);
int32_t psx_ws_cull_slti_lower(int32_t s, uint32_t imm);
int32_t psx_ws_cull_sltiu(uint32_t s, uint32_t imm);
int32_t psx_ws_cull_vxrange(uint32_t s, uint32_t imm);
int32_t psx_ws_cull_sltu_band(uint32_t s, uint32_t t);
int psx_ws_cull_bltz(int32_t s);
int psx_ws_cull_bgez(int32_t s);
int psx_ws_cull_bltz_hi(int32_t s);
int psx_ws_cull_bgez_hi(int32_t s);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b);
int32_t psx_ws_screen_x_bound(int32_t v);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_depth_bound(int32_t v);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_plane_nx(uint32_t v);
uint32_t psx_ws_local_viewport_width(uint32_t width);
int32_t psx_ws_masked_reject(uint32_t v, uint32_t mask);
int32_t psx_ws_cull_keep_result(int32_t r, int32_t keep);
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);

// The per-site answers that depend on the engine's own tables (aspect, keep
// verdicts, masks, backdrop placement). With none configured every site
// answers "not a site" (the condition, value or input unchanged).
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out);
int psx_ws_aspect_cone_site(const CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t s, int cond);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t s, int cond);
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read)(uint32_t phys));
int psx_ws_backdrop_preload();
int psx_ws_backdrop_kind_at(uint32_t count, uint32_t first_addr, uint32_t phys_pc, int16_t* value);
uint32_t psx_ws_backdrop_value(uint32_t input, int kind2, int16_t value);
int32_t psx_ws_backdrop_x(int32_t x);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int16_t value, uint32_t input, uint32_t result, int32_t n,
                               int32_t h, uint32_t b, uint32_t r20, uint32_t r16);
