// The widescreen engine's two tables into the console, attached by the
// widescreen service at its init and detached (null) at its shutdown:
//  - PsxWsDrawOps: what the GPU and the GTE note and ask while they draw
//    (band placement, tags, the UI pre-pass, frame records). Until a table
//    is attached the console answers as with widescreen off: nothing widens,
//    nothing is tagged, every pre-pass check matches.
//  - PsxWsSiteOps: the questions the interpreter's sited step puts at
//    widescreen sites (psx_interp.h). It is asked only on pages holding a
//    site (interp_set_site_pages), and only while the widescreen kind is
//    live, which the engine raises after attaching this table.
// Both are filled with designated initialisers, every slot; a table with an
// empty slot is refused (psx_attach.h). Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

// ---- Shapes the GPU hands over -------------------------------------------
// The executing command's source, words and drawing state, as the GPU gives them.
struct WsUiCommand {
    uint32_t source;  // guest address of the first word, 0xFFFFFFFF none
    const uint32_t* words;
    uint32_t count;
};
// A piece of band [x, x + w) x [y, y + h) in command coordinates.
struct WsBandPiece {
    int32_t x, y, w, h;
};
// The drawing area in VRAM coordinates (edges inclusive).
struct WsDrawArea {
    int32_t left, top, right, bottom;
};
// A drawn textured rectangle (VRAM coordinates) with its texture state.
struct WsStripRect {
    int32_t x, y, w, h, u, v;
    uint16_t clut_x, clut_y, page;
};
// A tagged 15-bit rectangle that redraws a displayed picture continues into
// the band beside each display edge it reaches, from that picture's bands.
struct WsFeedbackRect {
    int32_t x, y, w, h;  // VRAM coordinates
    int32_t tex_x, tex_y;  // its texture's VRAM origin
    int32_t r, g, b, raw, semi_mode;  // semi_mode -1: opaque
};

// ---- GPU and GTE -----------------------------------------------------------
// Each slot is the engine function of the same name (psx_ws_engine.h,
// psx_ws_tags.h, psx_ws_ui.h, psx_ws_bg2d.h without its psx_ws_, gpu_ws_ or
// ws_ prefix), where its meaning is written.
struct PsxWsDrawOps {
    void (*display_switched_off)(const uint32_t* bases, uint32_t n);
    void (*native_list_begin)();
    void (*native_list_end)();
    void (*native_list_node)(uint32_t node_address, uint32_t header, const uint32_t* words);
    void (*note_gte_sxy)(int32_t sx, int32_t sy);
    void (*prepass_linked_list)(uint32_t start_address);
    int (*present_native_43)();
    int (*precise_nclip_enabled)();
    int (*validate_linked_list_header)(uint32_t node_address, uint32_t header);
    int (*validate_linked_list_node)(uint32_t node_address, uint32_t word_count);
    void (*census_note)(uint32_t opcode, uint32_t source, const int* xs, const int* ys, int n, int base_x);
    void (*note_gte_project)(int32_t n);
    void (*note_prim_x)(const int* xs, int n);
    int (*prim_in_backdrop)();
    void (*split_trace_note_draw_area)();
    void (*split_trace_vblank)();
    int (*auto_ui_transform_part)(const WsUiCommand* cmd, int xs[3], int ys[3]);
    int (*auto_ui_transform_quad)(const WsUiCommand* cmd, int xs[4], int ys[4]);
    int (*auto_ui_transform_rect)(const WsUiCommand* cmd, int* x, int* y, int* w, int* h);
    void (*bdx_note_command)(uint32_t opcode);
    void (*bdx_note_rect)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*bg_phase_note)(uint32_t opcode);
    int (*census_recording)();
    void (*frame_records_checkpoint_restore)();
    void (*frame_records_checkpoint_save)();
    void (*frame_records_reset)();
    int (*native_wide_active)();
    int (*nw_backdrop_stretch_quad)(int* xs, const int* ys, int32_t left, uint32_t source);
    void (*nw_black_reveal)(int32_t y, int32_t h, const WsDrawArea& area);
    void (*nw_feedback_rect)(const WsFeedbackRect& f, const WsDrawArea& area);
    int (*nw_full_display_rect)(const int* xs, const int* ys, int32_t left, int32_t top, int* x, int* w);
    int32_t (*nw_hud_shift)(int32_t x_min, int32_t width, int32_t left, uint32_t source);
    void (*nw_hud_shift_vertices)(int* xs, int n, int32_t left, uint32_t source);
    void (*nw_note_draw_area)(int32_t left);
    void (*nw_note_fill)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
    int32_t (*nw_offset)();
    int (*nw_radial_mask_transform)(int* xs, int* ys);
    int (*nw_reveal_edge_pieces)(const int* xs, const int* ys, int sides, WsBandPiece out[2]);
    int (*nw_reveal_edges)(uint32_t word_count);
    int (*nw_screen_mask_pieces)(const int* xs, const int* ys, WsBandPiece out[2]);
    int (*nw_screen_mask_tagged)();
    int32_t (*nw_target_offset)();
    void (*nw_x_bounds)(int32_t left, int32_t right, int32_t* l, int32_t* r);
    int (*present_tag)(int32_t* anchor, int32_t* hidden);
    void (*repeat_textured_rect_reveal)(const WsStripRect& r, const WsDrawArea& area, uint32_t source);
    int (*screen_transform_quad)(int* xs);
    int (*sprt_fixed_transform)(const WsUiCommand* cmd, int* x, int* y, int w, int* h);
    void (*tags_begin_command)(uint32_t source, const uint32_t* words, uint32_t n);
    void (*tags_checkpoint_restore)();
    int (*tags_checkpoint_save)();
    void (*tags_reset)();
    int (*ui_collecting)();
    void (*ui_reset)();
    int (*world_role_full_x)();
};
// The console's copy; the GPU and GTE call through it.
extern PsxWsDrawOps g_psx_ws_draw;
bool gpu_attach_ws_draw(const PsxWsDrawOps* ops);

// ---- Interpreter sites -----------------------------------------------------
// Each slot is the engine function of the same name in psx_widescreen.h
// (without its psx_ws_ or ws_ prefix).
struct PsxWsSiteOps {
    int32_t (*activation_margin)();
    int (*angle_site)(uint32_t pc, uint32_t word, uint32_t* out);
    int (*aspect_cone_site)(const CPUState* ctx, uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
    int (*auto_cull_on)();
    int (*backdrop_kind_at)(uint32_t count, uint32_t first_addr, uint32_t phys_pc, int16_t* value);
    int (*backdrop_preload)();
    void (*backdrop_ring_note)(uint32_t pc, int kind, int16_t value, uint32_t input, uint32_t result, int32_t n,
                               int32_t h, uint32_t b, uint32_t r20, uint32_t r16);
    uint32_t (*backdrop_value)(uint32_t input, int kind2, int16_t value);
    int32_t (*backdrop_x)(int32_t x);
    int32_t (*clip_edge_width)();
    int32_t (*clip_edge_x)(int32_t v, int32_t width);
    uint32_t (*code_window)(uint32_t p, uint32_t after, uint32_t* words, uint32_t* index);
    int (*cull_bgez)(int32_t s);
    int (*cull_bgez_hi)(int32_t s);
    int (*cull_bltz)(int32_t s);
    int (*cull_bltz_at)(const uint32_t* words, uint32_t count, uint32_t index);
    int (*cull_bltz_hi)(int32_t s);
    int (*cull_keep_site)(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
    uint32_t (*cull_lui_hi)(uint32_t imm);
    int (*cull_packed_x_site)(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out);
    int (*cull_scale_site)(uint32_t pc, uint32_t word, uint32_t s, uint32_t t, uint32_t* out);
    int32_t (*cull_slti)(int32_t s, uint32_t imm);
    int32_t (*cull_slti_lower)(int32_t s, uint32_t imm);
    int32_t (*cull_sltiu)(uint32_t s, uint32_t imm);
    int32_t (*cull_sltu_band)(uint32_t s, uint32_t t);
    uint32_t (*cull_sxy_and)(uint32_t a, uint32_t b);
    int32_t (*cull_vxrange)(uint32_t s, uint32_t imm);
    int32_t (*depth_bound)(int32_t v);
    int (*func_has_screen_cull)(const uint32_t* words, uint32_t count);
    int (*is_backdrop_site)(uint32_t pc);
    int (*is_cull_bgez_site)(uint32_t pc);
    int (*is_cull_bias_lower_site)(uint32_t pc);
    int (*is_cull_bias_site)(uint32_t pc);
    int (*is_cull_bltz_site)(uint32_t pc);
    int (*is_cull_branch_keep_site)(uint32_t pc);
    int (*is_cull_clip_edge_x_load_site)(uint32_t pc);
    int (*is_cull_depth_site)(uint32_t pc);
    int (*is_cull_negsub_site)(uint32_t pc);
    int (*is_cull_plane_nx_site)(uint32_t pc);
    int (*is_cull_range_site)(uint32_t pc);
    int (*is_cull_screen_x_site)(uint32_t pc);
    int (*is_cull_slti_lower_site)(uint32_t pc);
    int (*is_cull_slti_site)(uint32_t pc);
    int (*is_cull_vxrange_site)(uint32_t pc);
    int (*is_cull_w_imm)(uint32_t imm);
    int (*is_cull_xclip_load_site)(uint32_t pc);
    int (*is_local_viewport_width_site)(uint32_t pc);
    int (*is_signed_x_bound_site)(uint32_t pc, uint32_t word);
    int (*is_sprite_tag_site)(uint32_t pc);
    uint32_t (*local_viewport_width)(uint32_t width);
    int (*masked_reject_site)(uint32_t pc, uint32_t word, uint32_t s, int cond);
    int (*nclip_branch)(uint32_t pc, uint32_t word, uint32_t s, int cond);
    uint32_t (*plane_nx)(uint32_t v);
    int32_t (*player_x_bound)(int32_t v);
    int32_t (*screen_x_bound)(int32_t v);
    int (*sprite_tag)(CPUState* cpu);
    uint32_t (*sxy_cull_vertex_reg)(uint32_t pc, uint32_t word, uint32_t (*read)(uint32_t phys));
    int32_t (*x_margin)();
    uint32_t (*xclip_bound)(uint32_t v);
    int (*cull_site)(uint32_t pc);
};
// Null detaches and lowers the widescreen site kind.
bool interp_attach_ws_sites(const PsxWsSiteOps* ops);

// State the interpreter's sites and the engine share, owned here so the
// sited step reads and writes it directly: the SXY cull records the engine
// holds (the AND rule runs only with one), the next backdrop transform
// coming from the interpreter, and the backdrop table bounds it noted.
extern uint32_t g_psx_ws_sxy_cull_n;
extern uint32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

// ---- GPU-side switch -------------------------------------------------------
// Native-wide projection correction: textured polygons drawn again on the
// OpenGL renderer from the GTE's full projection, and oversize triangles
// kept when their precise corners confirm them. The setter zeroes the
// corrected-vertex count and switches projection tracking; the getter
// gives the flag and (out may be null) the count.
void psx_mod_set_native_wide_projection_correction(int32_t flag);
int gpu_ws_native_wide_projection_correction(uint64_t* out_vertices);
