// The widescreen engine's one state: mode, configured aspect and the scale
// derived from it, the margin override and guard pixels (no netplay, so no
// local-view gate); the widening gate every widened evaluation asks; the display
// figures it is measured against; the per-frame native 4:3 decision; and the
// title's site tables in the form start-up hands them over. Emulation
// thread only. The interpreter's side (lookups, evaluators) is
// psx_widescreen.h.
#pragma once

#include <cstdint>

#include "psx_ws_hooks.h"

// ---- Init -----------------------------------------------------------------
// Attaches the engine's draw table to the GPU and its site table to the
// interpreter (psx_ws_hooks.h); configuring the engine or its sites attaches
// them too. Shutdown detaches both: the console answers as with widescreen
// off and the interpreter's widescreen sites go quiet.
void psx_ws_init();
void psx_ws_shutdown();

// ---- State and configuration ---------------------------------------------
// mode 0 off, 1 screen transform (the GTE projects with the wide aspect and
// the title's 4:3 screen tests are widened), 2 native wide (the projection
// stays 4:3, the picture gains columns on both sides). num/den <= 0 mean 4:3.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
void gpu_ws_set_margin_override(int32_t pixels);  // < 0: computed
void gpu_ws_set_cull_guard_pixels(int32_t n);  // clamped to 0..256
void gpu_ws_set_activation_guard_pixels(int32_t n);  // clamped to 0..256

struct WsEngineView {
    int32_t mode, cfg_num, cfg_den, xnum, xden;
    uint32_t anchor_addr;
    int32_t hud_sprt, margin_override, cull_guard, activation_guard;
};
void gpu_ws_engine_view(WsEngineView* out);
// Back to the start state (mode 0, 4:3, no override, no guards, no sites).
void gpu_ws_engine_reset();

// ---- The gate and the display figures ------------------------------------
// 1 when widening is in force now; *margin gets the X margin it uses.
int ws_widening_in_force(int32_t* margin);
int32_t psx_ws_x_margin_320();
// Half the displayed width, 160 for a 320-wide mode (a width under 64
// counts as 320).
int32_t ws_cull_half_width();
// The visible display width, 320 when the display reports none (no split
// screen in this build, so never the half of a local viewport).
int32_t ws_disp_w();
int32_t gpu_ws_display_width();
// Extra columns per side the configured aspect asks for in mode 2, and the
// same while native wide is in force for this frame (else 0).
int32_t ws_nw_configured_offset();
int32_t ws_nw_offset();
int32_t gpu_ws_configured_x_reveal();
int ws_native_wide_active();
// The view window of native wide: left and right reveal, pan shift and two
// spare words. No title pans it in this build, so it is the centred window
// (both reveals the native-wide offset in force).
struct WsView {
    int32_t left, right, shift, pad[2];
};
void ws_view_current(WsView* out);

// ---- Native-wide layout ----------------------------------------------------
// Once a frame (the frame host) and at each configuration: sizes the wide
// surface while native wide is in force and draws the displayed frame into
// it (a drawing area whose left edge is a framebuffer origin the display
// showed); otherwise no wide drawing.
void ws_nw_sync_target();
// The GPU: the drawing area's new left edge, and each fill.
void ws_nw_note_draw_area(int32_t left);
void ws_nw_note_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
// The band width while the drawing goes to the displayed frame drawn wide
// (else 0); every primitive change below needs it.
int32_t ws_nw_target_offset();
// The presented width: the display's, plus both bands while native wide is
// in force and drawn.
int32_t ws_nw_present_width();
// Title switches: stretch full-screen backdrop quads over the bands; move
// 2D elements by screen thirds; packets in [lo, hi) (physical) take the
// thirds shift even with the corners off.
int32_t gpu_ws_set_nw_backdrop(int32_t on);  // answers the switch
void gpu_ws_set_nw_hud_corners(int32_t on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
// Primitive placement, in VRAM coordinates; left is the drawing area's left
// edge (the frame's), source the packet's guest address (0xFFFFFFFF none).
void ws_nw_x_bounds(int32_t left, int32_t right, int32_t* l, int32_t* r);
int32_t ws_nw_hud_shift(int32_t x_min, int32_t width, int32_t left, uint32_t source);
// The shift of a sprite: a run of sprites along one text line moves as one.
int32_t ws_nw_hud_shift_sprite(int32_t x, int32_t width, int32_t left, uint32_t source);
void ws_nw_hud_shift_vertices(int* xs, int n, int32_t left, uint32_t source);
// 1 when the quad was a full-screen backdrop and its x were widened.
int ws_nw_backdrop_stretch_quad(int* xs, const int* ys, int32_t left, uint32_t source);
// How far into the bands the stretch reaches, 0..100 percent (100 at start).
int32_t gpu_ws_set_nw_backdrop_pct(int32_t pct);
// The stretch switches and the last whole frame's results: quads stretched
// and tested, the presented width, the framebuffer drawn wide (-1 none),
// the wide surface's width, the band width, the stretched packets' range.
struct WsBackdropStretch {
    int32_t on, pct, applied, prims, wide_cur, base, wide_w, off;
    uint32_t src_lo, src_hi;
};
void gpu_ws_get_backdrop_stretch(WsBackdropStretch* out);
// 1 when the quad (sprite corner order) covers the whole display: *x/*w the
// rectangle, widened over both bands while the frame is drawn wide.
int ws_nw_full_display_rect(const int* xs, const int* ys, int32_t left, int32_t top, int* x, int* w);
// The framebuffer origins the display showed, most recent first (i 0..3;
// -1 for none).
int32_t ws_nw_displayed_base(int i);

// ---- Band pieces, strips, reveals (tagged packets, native wide) -------------
// The executing quad (5 or 9 words) is a tagged reveal edge: 1 left, 2
// right, 3 both sides; 0 when it is not (or an explicit HUD anchor vetoes).
int ws_nw_reveal_edges(uint32_t word_count);
// The band pieces of a reveal-edge quad for the sides asked (bit 0 left,
// bit 1 right), and of a screen-mask quad (bars along the top or bottom
// edge, side curtains); command coordinates, at most two. The count.
int ws_nw_reveal_edge_pieces(const int* xs, const int* ys, int sides, WsBandPiece out[2]);
int ws_nw_screen_mask_pieces(const int* xs, const int* ys, WsBandPiece out[2]);
// The executing flat quad carries a screen-mask tag in force.
// A quad tagged as a round screen mask, scaled by its tag about the
// display's centre (1: tagged, the quad is then drawn as it stands).
int ws_nw_radial_mask_transform(int* xs, int* ys);
int ws_nw_screen_mask_tagged();
// A tagged repeating rectangle continues by its period into both bands
// (at most 128 pieces, else nothing is drawn).
void ws_repeat_textured_rect_reveal(const WsStripRect& r, const WsDrawArea& area, uint32_t source);
// A tagged black-reveal rectangle clears both bands over its rows (VRAM y).
void ws_nw_black_reveal(int32_t y, int32_t h, const WsDrawArea& area);
// A tagged 15-bit rectangle that redraws a displayed picture continues into
// the band beside each display edge it reaches, from that picture's bands.
void ws_nw_feedback_rect(const WsFeedbackRect& f, const WsDrawArea& area);
// The drawing phase: every drawing command's opcode; a shaded polygon ends
// the frame's backdrop phase and stamps the last 3D frame.
void ws_bg_phase_note(uint32_t opcode);
int ws_bg_phase_over();
uint32_t ws_last_3d_stamp();
// The presented native-wide picture of the displayed frame at scale k (the
// bands from the wide surface, the frame from VRAM); 0 when the frame is
// not presented wide.
struct GpuDisplayInfo;
int ws_nw_render_present(const GpuDisplayInfo* info, uint32_t* out, int k, int* w_out, int* h_out);

// ---- Native 4:3 decision -------------------------------------------------
int gpu_ws_present_native_43();
int ws_game_mode();
// The GTE's perspective step: vertices projected (1 or 3).
void psx_ws_note_gte_project(int32_t n);
// The GP0 executor: a polygon's vertex X in VRAM (drawing offset added).
// Four in a frame reaching more than 24 pixels beyond an edge of the
// displayed picture are overhang evidence of a 3D scene.
void psx_ws_note_prim_x(const int* xs, int n);
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int32_t n);
void gpu_ws_set_gte_game_mode(int32_t flag);
// A title plug-in's callbacks (null removes): non-zero from the native-scene
// one presents the frame as 4:3 whatever the evidence; non-zero from the
// world-scene one makes a native-wide frame a widened game scene.
void gpu_ws_set_native_scene_predicate(int (*fn)());
void gpu_ws_set_world_scene_predicate(int (*fn)());
void gpu_ws_set_full_2d(int32_t flag);

// ---- Site tables as start-up hands them over -----------------------------
// Address lists: sorted, repeats dropped, at most 256 (a longer list keeps
// its first 256 with one line naming it). Each returns the count stored.
int gpu_ws_set_cull_screen_x_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_depth_cull_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_plane_nx_sites(const uint32_t* list, int32_t n);
int gpu_ws_set_xclip_load_sites(const uint32_t* list, int32_t n);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                  const uint32_t* keep, int32_t keep_n);
// Kept in ascending order with repeats (no message).
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int32_t n);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t n, int32_t width);
// Keyed tables (address and the instruction word expected there).
// More than 256 masked-reject sites is refused (0, with its line); start-up
// turns that into a start refusal.
int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* words, const uint32_t* masks, int32_t n);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* words, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* results, int32_t n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* operand_is_rt,
                                 const int32_t* half_extents, int32_t n);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* words, int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* words, int32_t n);
// Four slot entries a record in slot_addresses, slot_words and vertex_regs.
void gpu_ws_set_sxy_cull_sites(const int32_t* kinds, const uint32_t* slot_addresses, const uint32_t* slot_words,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_words, int32_t n);
void psx_ws_set_backdrop_sites(const uint32_t* addresses, int32_t n);
void gpu_ws_set_cull_imms(const uint32_t* w_list, int32_t w_n, const uint32_t* h_list, int32_t h_n);
void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop);
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* words, const int32_t* thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const int32_t* queue_guard, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
void gpu_ws_set_precise_nclip(int32_t flag);
int gpu_ws_precise_nclip_enabled();

// ---- Angles and the aspect cone ------------------------------------------
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t m160);
int32_t psx_ws_angle_widen(int32_t angle);
uint32_t psx_ws_aspect_cone_result(uint32_t address, uint32_t result, uint32_t object, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t threshold,
                                int32_t extra);
// The site's address with bit 31 set and its eight counters; 0 when none.
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint64_t out[9]);

// ---- Backdrop coverage (native wide) -----------------------------------
// The GP0 executor: every drawing command's opcode (a new frame starts a
// record, a polygon or line ends the backdrop phase), and each opaque
// textured rectangle in frame coordinates (x from the drawing area's left).
void ws_bdx_note_command(uint32_t opcode);
void ws_bdx_note_rect(int32_t x, int32_t y, int32_t w, int32_t h);
// The title's backdrop fell short of the bands in two frames within 6, the
// last at most 6 frames ago.
int ws_bdx_veto();
// The coverage record and the drawing phase: cleared by a GPU reset and a
// loaded state, kept across a render pass (its commands run again).
void ws_frame_records_reset();
void ws_frame_records_checkpoint_save();
void ws_frame_records_checkpoint_restore();

// ---- Vertical split screen -----------------------------------------------
// The GP0 executor after every drawing-area change: a left or right half of
// the display seen this frame. The vertical blank ages both halves (0 when
// seen, up to 255; a display size change makes both 255 first). A split is
// recent while both are at most 8 frames old; it counts only in the
// title's two-player states (the gate: no address, or its word holds one of
// the values). No netplay session here, so nothing is widened by it.
void split_trace_note_draw_area();
void split_trace_vblank();
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int32_t n);
int ws_split_recent();
int ws_local_viewport_state_gate_met();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* out_active, int* out_left_age, int* out_right_age);
// Kept with the frame records: reset, and carried across a render pass.
void ws_split_reset();
void ws_split_checkpoint_save();
void ws_split_checkpoint_restore();
struct WsBackdropRecord {
    int32_t veto;
    uint32_t eval_frame, rects, last_short;
    int32_t full, short_;
    int32_t x[2];
    int32_t reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
};
void ws_bdx_debug(WsBackdropRecord* out);

// ---- The debug record ------------------------------------------------------
struct WsDebugRecord {
    int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
    int32_t squash[2], mode, nw_extra;
    int32_t ot_rank;  // the UI pre-pass's linked-list rank, -1 when none
    int32_t view_anchor;
    WsView view;
    uint64_t cur_frame;
    uint32_t last_tag_frame;  // the last sprite tag's
    uint32_t last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    uint64_t cone[8];
    uint32_t cone_highwater[3];
    uint64_t angle_calls, angle_identity_43;
    int32_t angle_max_vanilla, angle_max_widened;
    WsBackdropRecord backdrop;
};
// A null record does nothing.
void gpu_ws_get_debug(WsDebugRecord* out);

// ---- The census ------------------------------------------------------------
// Every drawing command (0x20..0x7F) while the census is on (it starts on)
// and allowed (the debug server allows it while it runs: the ring it makes on
// first use is about 48 MiB). xs/ys: command coordinates of its n vertices.
void gpu_ws_census_allow(int allowed);
int gpu_ws_census_set(int on);  // answers the switch
uint64_t gpu_ws_census_seq();  // entries ever recorded
int ws_census_recording();
void psx_ws_census_note(uint32_t opcode, uint32_t source, const int* xs, const int* ys, int n, int base_x);
// Writes the entries of frames [first, last] as CSV to path (replaced
// whole): the rows written, 0 without creating the file when nothing was
// ever recorded, -1 when the file cannot be written.
int64_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);

// ---- Backdrop placement ----------------------------------------------------
// The preload's margin mode: -2 adaptive (columns from the X margin), other
// negatives a whole row more, 0 off (values pass, the ring still records),
// positive that many columns more on each side.
void gpu_ws_set_backdrop_margin(int32_t m);
int32_t gpu_ws_backdrop_margin();
// The ring of backdrop adjustments as JSON members ("seq", "n", "ents");
// the length written, entries stop when fewer than 200 bytes are left.
int psx_ws_backdrop_ring_json(char* buffer, int size);
