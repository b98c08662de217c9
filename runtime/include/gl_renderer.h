// The OpenGL renderer: a GL 3.3 core context on the game window (or a hidden
// one), the GPU-side VRAM at the internal scale, the seven GL programs, and
// the two backend tables behind the renderer front (gr_backend.h).
//
// Start-up registers it with the renderer front (gl_renderer_register),
// selects the backend (gr_set_backend(GR_KIND_OPENGL)), sets the scale
// (gr_set_scale) and the settings below, then calls gl_renderer_init_context
// on the thread that runs the guest. A 0 from init leaves no context and the
// caller selects the software backend again. Settings may be stored before
// init, which applies them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gr_backend.h"

struct GlHost;

// Creates the context and every resource on `window` through `host`
// (psx_gl_host.h). 1 on success, 0 on failure (no context left).
int gl_renderer_init_context(const GlHost* host, void* window);
// Releases every GL object and the context; safe after a failed init, with
// no init at all, and twice.
void gl_renderer_shutdown();
int gl_renderer_vendor_is_nvidia();
// Whether a GL_RENDERER text names a CPU rasteriser (llvmpipe, softpipe or
// swrast), and whether the current context's driver is one.
int gl_renderer_name_is_cpu_rasteriser(const char* renderer);
int gl_renderer_cpu_rasteriser();
// Non-zero while a context exists and the GPU raster path is ready.
int gl_renderer_ready();

// Registers the renderer with the renderer front (gr_register_renderer), so
// that gr_set_backend(GR_KIND_OPENGL) finds it; start-up calls it first.
void gl_renderer_register();
// The table the front installs: the render-thread one while a render thread
// runs, else the direct one. Both are named "opengl".
const GrBackend* gl_backend_get();
extern const GrBackend GL_BACKEND;
extern const GrBackend GL_RT_BACKEND;

// Batch-class policy of textured draws: low 32 bits the class (-1 opaque,
// 0..3 one semi-transparency mode, 4 mixed), high 32 bits solo (0/1).
uint64_t gl_batch_policy_lle(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_hle(int semi, int mask_check, int bank_batchable);
uint64_t gl_batch_classify(int semi, int mask_check, int bank_batchable);
const char* gl_batch_policy_name();

// Renderer settings held as program uniforms.
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
int gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
void gl_renderer_set_dithering(int mode);  // 0 off, 1 native pixels, 2 output pixels
int gl_renderer_dithering();
// CPU-authority dual raster: the software rasteriser keeps the authority copy.
int gl_renderer_set_cpu_auth_dual(int on);
// Dynamic internal resolution: without a context the switch is only kept
// (init prepares the step resources); with one, switching on prepares them
// and answers the ceiling (0 when it cannot step).
int gl_renderer_set_dynamic_resolution(int on);
// The highest level a step may take (0: the scale is fixed), the level drawn
// at now, and a step to another level (1 done; 0 refused, nothing changed;
// with the render thread running, 1 once queued: it steps in order there).
int gl_renderer_dynamic_resolution_ceiling();
int gl_renderer_dynres_level();
int gl_renderer_step_internal_scale_now(int level);
// What the steps did: counts, the last step's scales and phases (ms), the
// detail rectangles carried, and now the level, ceiling and pending level.
struct GlDynresStats {
    uint32_t level, ceiling, pending;
    uint64_t steps, deferred, refused;
    uint32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    uint32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};
void gl_renderer_dynres_stats(GlDynresStats* out);
// The player's live change of the internal scale (a context drawing the whole
// VRAM, not the high-resolution window or the CPU authority): the scale in
// force after (clamped to the GPU's limit and budget; the ceiling moves with
// it), 0 when refused. VRAM and the picture's detail are carried over.
int gl_renderer_internal_scale_live_capable();
int gl_renderer_set_internal_scale_live(int scale);
// CPU-upload statistics, counted while PSX_RUNTIME_PERF_DIAG is on (ticks of
// the host's performance counter).
struct GlRuntimeDiag {
    uint64_t flushes, rects, pixels, conv_ticks, tex_ticks, blit_ticks;
};
void gl_renderer_runtime_diag(GlRuntimeDiag* out);
int gl_renderer_dynamic_resolution();
// 1 when the GPU timing objects of the frame trace exist; `timestamps`
// (optional) tells whether timestamp queries do too.
int gl_renderer_gpu_timing(int* timestamps);
int gl_renderer_cpu_auth_dual();

// Coherence of the CPU-side VRAM with the GPU copy.
void gl_renderer_sync_cpu();  // brings CPU VRAM up to date before a CPU read
void gl_renderer_flush_cpu_uploads();
void gl_renderer_restage_vram_after_savestate();
// Packs the whole GPU copy and compares it with CPU VRAM; above 1x (or with
// HD textures) CPU VRAM keeps the 1x copy and the raw copy the GPU samples is
// uploaded from it, so the compare is of that raw copy as it stands after its
// pending uploads and packs: whether it is current. Gives the count of
// differing words, their bounding box (x0, y0, x1, y1; 1024, 512, -1, -1 when
// none), and samples of the 1st and every 977th after it (at most 8: x, y
// pairs, values CPU << 16 | GPU). Returns the sample count + 1; 0 without a
// context. Every out pointer may be null.
int gl_renderer_vram_diff(uint64_t* differing, int box[4], int sample_xy[16], uint32_t sample_values[8]);
// Reads raw GPU-copy words of a rectangle inside VRAM (packed w a row) after
// packing it (above 1x CPU VRAM's words, which that copy is uploaded from); 0
// without a context or for a rectangle outside VRAM.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);

// One entry of the coherence log: what touched which VRAM rectangle when.
struct CohEvent {
    uint32_t frame;  // low 32 bits of the diagnostics frame counter
    uint8_t kind;  // 1 flush .. 11 diff
    int16_t x0, y0, x1, y1;
};
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, CohEvent* out);
const char* gl_renderer_coh_kind_name(unsigned kind);

// The present ring: one record for every GL present (kinds 0 VRAM area,
// 1 wide, 2 CPU image, 3 blank, 5 stereo pair), the last 4096 kept; with
// PSX_GL_PRESENT_PROBE=1 the window pixel at the centre of the destination,
// the GL error and (VRAM presents) the source's centre pixel are read too.
struct PresEvent {
    uint32_t frame;  // low 32 bits of the diagnostics frame counter
    uint32_t ms;
    uint8_t kind;
    uint8_t probe_rgb[3];
    uint16_t gl_error;
    int16_t src[4], dst[4];  // x, y, w, h; the destination in window pixels from the bottom left
    uint8_t src_rgb[3];
    uint8_t src_probed;
};
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t index, PresEvent* out);
const char* gl_renderer_pres_kind_name(unsigned kind);

// Forced flushes of the untextured (flat = 1) or textured (flat = 0) batch
// by call site: up to max ids and counts in slot order; returns how many.
int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int max);
// Textured draws made on the GPU since start-up, by kind (those drawn the
// interim way do not count): sprites, scaled sprites, flat and shaded
// triangles, then how many of the triangles were perspective-correct.
// Returns the sum of the four kinds.
uint64_t gl_renderer_textured_gpu_draws(uint64_t by_kind[5]);
// Of those, the ones drawn through a texture filter, by filter (bilinear,
// stable bilinear, edge-directed), then those with level of detail; returns
// the sum of the three filters.
uint64_t gl_renderer_filtered_gpu_draws(uint64_t by_filter[4]);
// Textured draws the GPU left to the software rasteriser since start-up
// (read back, drawn in software and uploaded): a triangle beyond +-4096 or
// a scaled sprite beyond +-2048 that still reaches the drawing area (the
// GPU front never sends one), or a draw a row at a time whose piece still
// finds no scratch texture.
uint64_t gl_renderer_textured_software_draws();
// The drawing slots that left draws to the software rasteriser since
// start-up (copies, textured primitives, lines the GPU did not take): up to
// max names and counts, those with a count only; returns how many.
int gl_renderer_software_slots(const char** names, uint64_t* counts, int max);
// VRAM copies since start-up whose source was read from the pixels last sent
// (the upload texture), not from the rendered surface.
uint64_t gl_renderer_copies_from_uploads();
// Blended textured batches whose fragment stage read its destination in place
// (framebuffer fetch) instead of from a copy.
uint64_t gl_renderer_dest_fetch_batches();
// Textured triangles drawn by their precise corners since start-up, and of
// those the ones widened over their seams.
uint64_t gl_renderer_precise_textured_draws(uint64_t* widened);

// Texture replacements on the GPU. The renderer front stages the
// replacement it acquired for the next textured draw (with the page word
// and palette the draw named) and unstages it after the draw; the draw
// samples the image's GL copy from the cache (PSX_HD_GL_CACHE_MIB).
struct GpuHdTextureImage;
void gl_renderer_hd_stage(const GpuHdTextureImage* image, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
void gl_renderer_hd_unstage();
// Deletes every cached replacement texture (the session's configuration,
// reload and shutdown).
void gl_renderer_clear_hd_texture_cache();
// 1 with the cached image's size when (key1, key2) is cached, else 0.
int gl_renderer_hd_texture_cached(uint64_t key1, uint64_t key2, uint32_t* width, uint32_t* height);
// HD-texture mode: while on, CPU VRAM drawn by the software rasteriser is
// the authority (what the title reads back never holds a replacement) and
// the GPU draws replacements over it; the texture session switches it with
// replacement and dumping. A switch on while a VRAM upload is open waits
// for the upload to close.
void gl_renderer_set_hd_texture_mode(int on);
int gl_renderer_hd_texture_mode();
struct GlHdCacheStats {
    uint64_t cached, bytes, budget, uploads, evictions, refusals, gpu_draws;
};
void gl_renderer_hd_cache_stats(GlHdCacheStats* out);

// Texture banks: a plug-in's 16-bit images (VRAM's format, rows of the
// bank's width) that stand in for VRAM in the draws of its packets, their
// palettes included (the live-CLUT selection keeps the title's palette).
// The mod runtime installs where the pixels come from, whether a bank draw
// may share a batch with its neighbours, and whether a netplay match's
// profile needs banks; a bank is uploaded the first time it is selected and
// kept until forgotten. Selecting 0 goes back to VRAM; a refusal (no GL
// rasterisation, CPU VRAM the authority outside a match that needs banks, a
// bank without pixels) leaves the draw on VRAM. A selection closes no batch:
// a batch keeps the bank it was begun with.
struct GlTextureBankOps {
    const uint16_t* (*pixels)(uint32_t bank, uint32_t* width, uint32_t* height);
    // semi: -1 opaque, else the semi-transparency mode.
    int (*batchable)(int bank_selected, int mask_check, int semi);
    int (*match_needs_banks)();
};
void gl_renderer_set_texture_bank_ops(const GlTextureBankOps* ops);
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(uint32_t bank);
int gl_renderer_select_texture_bank_live_clut(uint32_t bank);
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);

// Depth testing of precise 3D triangles ([video] pgxp_depth_buffer): on/off
// (a depth clear is due either way), the average-depth rise that forces a
// clear (0 or less: never), clears by reason (0 switch, 1 area, 2 fill,
// 3 depth rise, 4 present) and the tested triangles and clears so far.
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* clears, uint64_t* seam_tris);
// The values the renderer works with: the near limit (PSX_PGXP_DEPTH_NEAR),
// the colour pass's depth bias (PSX_PGXP_DEPTH_TOL, 0..0.5), the fine seam
// in output pixels (PSX_PGXP_SEAM_PX) and the depth-rise threshold.
void gl_renderer_pgxp_limits(float* near_z, float* tolerance, float* seam_px, float* threshold);
// Perspective-correct colour of precise triangles ([video]
// pgxp_color_correction) and seam widening ([video] pgxp_seam: 0 off, 1 by
// PSX_PGXP_SEAM_PX output pixels, 2 by half a native pixel; above 1x only).
// The setters (and set_pgxp_depth) answer whether any of the three wants the
// precision layer's vertices, as render_wanted does.
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
int gl_renderer_pgxp_render_wanted();

// The player's texture-window batching switch.
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_texture_window_batching();

// ---- Settings and diagnostics reports ------------------------------------------
// The scale report (the debug server's video report names its fields): what
// was asked and what is drawn, the GPU's limit and budget, the surface and
// window sizes. 0 for null; otherwise fills it and answers whether the
// raster is ready (without it the surface fields are 0).
struct GlScaleInfo {
    int requested_scale, effective_scale, gl_max_scale, gl_max_dim, gl_clamp_reason, gl_alloc_retries, gl_budget_mib;
    int fbo_w, fbo_h, drawable_w, drawable_h, hr_scale, windowed;
    int hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows, hires_window_tiles,
        hires_window_mib;
    int alloc_scale;
};
int gl_renderer_scale_info(GlScaleInfo* out);
// Each out may be null: whether the GPU copy holds results CPU VRAM lacks; the
// queued CPU uploads (count, then their box x0, y0, x1, y1; zeros when none);
// the pending pack (flag, then its rectangle).
void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]);
// Render passes: refused on request (PSX_RENDER_PASS_REFUSE or this switch;
// answers the switch), and the backend's availability answer for a kind of
// psx_render_pass.h (0 none of its own; the codes below otherwise). Generic
// passes (kind 0) are not offered; eye, local-view and pair passes are.
enum : int { GL_PASS_NOT_OFFERED = 1, GL_PASS_REFUSED = 2 };
int gl_renderer_pass_force_refuse(int on);
int gl_renderer_pass_availability(int kind);
// Opens a pass over the VRAM rectangle: 1, or 0 with the reason
// ("gl_status", "gl_active", "rect_range", "backup_hr", "backup_raw",
// "backup_cpu"). The end copies the pass's image into its own target when
// `keep`, puts both VRAM copies back as they were at the begin and answers
// whether an image was kept.
int gl_renderer_transaction_begin(int x, int y, int w, int h, int kind);
int gl_renderer_transaction_restore_ex(int keep);
const char* gl_renderer_pass_begin_reason();
// Writes refused (outside the pass and past the journal) and journaled,
// since start-up; whether the last verified restore was exact.
uint64_t gl_renderer_pass_leaks();
uint64_t gl_renderer_pass_journaled();
int gl_renderer_pass_verify_vram();
// The last kept pass image as RGB rows, top row first, at the internal
// scale: 1 with its size (rgb may be null to ask the size), 0 none.
int gl_renderer_pass_image(uint8_t* rgb, size_t capacity, int* w, int* h);
// ---- Stereo pairs and local views -----------------------------------------------
// Availability of each view kind: 0 available, 1 no GPU path, 2 refused.
int gl_renderer_local_view_unavailable();
int gl_renderer_local_pair_unavailable();
int gl_renderer_stereo_unavailable();
// An eye pass of the kind over the VRAM rectangle (nonzero when begun); its
// end copies the pass rectangle into the staging pair's eye texture when
// `keep`, puts VRAM back and answers (copied) or (not keep).
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_stereo_end(int eye, int keep);
// The staging pair: emptied before a pair, published (stamps and the
// caller's 24-byte description; 1 when complete and published), or parked
// for later under a ticket (0 none).
void gl_renderer_stereo_stage_reset();
uint64_t gl_renderer_stereo_stage_park();
void gl_renderer_stereo_parked_cancel(uint64_t ticket);
int gl_renderer_stereo_parked_publish(uint64_t ticket, uint64_t stamp_a, uint64_t stamp_b, const void* description);
int gl_renderer_stereo_publish(uint64_t stamp_a, uint64_t stamp_b, const void* description);
// Both staged eyes scaled to w x h (1..1024 x 1..512), eye 0 in the first h
// rows, as RGBA bytes with VRAM's top row first (w x 2h x 4); 1 on success.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels);
// Everything published, staged and parked forgotten, the modes off, dumping
// disarmed; answers whether the canvas was a local pair.
int gl_renderer_stereo_reset();
// Presentation: stereo 0 off / 1 side by side; local pair 0 off / 1 pair /
// 2 wide pair. 1, or 0 for another value (nothing changed).
int gl_renderer_stereo_set_presentation(int mode);
int gl_renderer_local_pair_set_presentation(int mode);
// 48 bytes: the presented pair's two stamps, pairs presented, valid, the
// staging eye mask, the mode, the presented eye 0 size, 4 zero bytes.
struct GlStereoDiag {
    uint64_t stamp_a, stamp_b, presents;
    int32_t valid, staged_mask, mode, eye_w, eye_h, zero;
};
void gl_renderer_stereo_diag(GlStereoDiag* record);
// The next `count` published pairs (at most 100) are written as new PNG
// files "<prefix>/pNNNNNN_left.png", "_right.png" and "_sbs.png" (stamp a
// numbered); an empty prefix or a count below 1 disarms.
void gl_renderer_stereo_dump_arm(const char* prefix, int count);
struct GlStereoCapture {  // one dumped pair (48 bytes)
    uint64_t stamp_a, stamp_b;
    int32_t eye_w, eye_h;
    uint8_t description[24];
};
int gl_renderer_stereo_capture_records(GlStereoCapture* records, int max);
// The published pair shown now over the last presented display area, as the
// next present would show it (1 presented); for the debug server.
int gl_renderer_stereo_present_now();

// Frame interpolation and frame generation are not offered: the diagnostics
// answer zeros (null for the pointer), the generation report its retired form
// (the full text's length; 0 without a buffer).
void gl_renderer_interpolation_diag(uint32_t* a, uint32_t* b, int* c, const void** d, uint64_t* e, uint64_t* f);
int gl_renderer_frame_gen_json(char* buffer, int capacity);

// ---- Presentation into the window -------------------------------------------------
// One present entry a guest vertical blank. The VRAM area (1x units) is drawn
// from the GPU copy at the internal scale, fitted to the display aspect (or
// 4:3), and skipped when nothing in it changed (1 drawn and swapped, 0
// skipped or no context). A CPU image is 32-bit B,G,R,A rows top-down;
// `visible_w` 0 shows every column.
int gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_43);
int gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_43, int visible_w);
int gl_renderer_present_blank();
// The display aspect the VRAM and CPU presents fit to unless they ask for
// 4:3 (a screen-transform frame widened for it); num or den <= 0 give 4:3.
void gl_renderer_set_display_aspect(int num, int den);
// Native wide: the surface of the frame at VRAM x (its bands around the
// display area's `lines` rows) fitted to the widened aspect; 0 when that
// frame has no wide surface (the caller presents the VRAM area).
int gl_renderer_present_wide_fbo(int x, int y, int lines, int smooth);

// Native-wide projected triangles (ProjectedVertex in gr_backend.h).
// 1 when projected triangles can be drawn now: the GPU copy is the only
// one that is drawn and a wide surface is current.
int gl_renderer_projective_supported();
// Clips the triangle against the near plane (w >= 1) and the widened screen
// and draws what is left on the GPU copy, perspective-correct when `persp`
// (else affine, still from the precise corners). `semi` -1 is opaque, else
// the blend mode 0..3.
void gl_renderer_draw_projected_triangle(const ProjectedVertex vertices[3], uint16_t tpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi, int persp);
// Oversize triangles the widescreen engine kept from their precise corners
// (a nonzero `n` counts one), and their count.
void gl_renderer_note_wide_triangle_recovery(int n);
uint64_t gl_renderer_wide_triangle_recovery_count();
// The last drawn window image again (pauses); 0 when nothing is held.
int gl_renderer_present_hold_last();
// The next eight presents are drawn whatever changed; the held image goes.
void gl_renderer_invalidate_present();
void gl_renderer_present_probe_reset();
// Each out may be null; the counts returned are zeroed, the forced count only read.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int32_t* forced);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_set_scanlines(int on, float strength);
// 24-bit movie frames (the CPU image present) with smooth scaling on: the
// movie filter 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic (another
// value keeps the filter), and chroma smoothing; the frames smoothed so far.
// The present stage notes whether the frame it presents is a 24-bit one.
void gl_renderer_set_fmv_filter(unsigned mode);
int gl_renderer_fmv_filter();
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
void gl_renderer_note_present_depth24(int on);
// The display area (1x units) read from the GPU copy at the internal scale
// as ARGB rows (pitch in bytes), colours as the display shows them; the
// pixel count, 0 without a scaled copy or for an area that wraps.
int gl_renderer_read_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
// Native wide: 1 with a narrower aspect in *num / *den when a surface for
// `base_width` columns at the requested one would exceed the GPU's limit.
int gl_renderer_fit_wide_aspect(int base_width, int* num, int* den);
// The fast centre (default on): a wide surface's 4:3 centre is copied from
// the VRAM target instead of drawn twice. Off: every draw is mirrored (the
// title's `nw_full_mirror`). The setter answers the new value.
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
// Widescreen ablation, a debug mode: 0 off, 1 nothing is drawn into the
// wide surfaces, 2 their draws are set up but not issued, 3 they are drawn
// into the bound target instead. 4 and above are 0; the setter answers 0.
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();

// Backdrop stretch on the wide surfaces (the switch and factor, shared with
// the software rasteriser, in gr_backend.h): the phase mode (the widescreen
// engine classes each triangle) and, without it, the threshold (VRAM
// pixels) past the 4:3 centre a backdrop triangle may reach; the textured
// edges' factor in percent (0: as the backdrop's). Set on the emulation
// thread by the title's configuration and the debug server.
extern int32_t g_ws_bd_phase_mode, g_ws_bd_phase_thresh, g_ws_tex_edge_pct;
// 1 while the context draws into a window (not a hidden surface).
int gl_renderer_presents_to_window();
// Replaces (or with no pixels removes) the image behind the game viewport.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel();
// Draws one overlay image (B,G,R,A rows top-down) at (x, y) from the
// window's top-left corner, stretched to dw x dh and clipped to the window.
void gl_draw_osd_image(const uint8_t* bgra, int iw, int ih, int dw, int dh, int x, int y, int W, int H);
// What the composition draws over every GL present, from the layer above:
// the OSD message and volume bar images (B,G,R,A rows top-down; null for
// none), the menu showing over the whole window (opaque, the same layout;
// null for none), the rewind view blended over the picture's area (640-pixel
// B,G,R,A rows, `h` of them from logical line `top` of 480; null while it is
// not shown), whether the overlays changed since the last present (a present
// is due even when the picture did not change), and that a present showed them.
struct GlOverlayOps {
    const uint8_t* (*osd_image)(int* w, int* h);
    const uint8_t* (*volume_image)(int* w, int* h);
    const uint8_t* (*menu_image)(int* w, int* h);
    // Draws the menu itself with GL into the bound window (w x h pixels);
    // 1 when it did, and then no menu image is drawn.
    int (*menu_draw)(int w, int h);
    const uint8_t* (*rewind_image)(int* h, double* top);
    int (*needs_present)();
    void (*presented)();
    // 1 while menu_draw would draw (the menu or its toast shows).
    int (*menu_shows)();
    // The share of the picture (and bezel) the present darkens under the
    // menu drawn by menu_draw, which then draws no backdrop of its own; 0
    // for none. Null: none.
    float (*backdrop_dim)();
};
bool gl_renderer_attach_overlay(const GlOverlayOps* ops);
// The overlay scale and margin for a window H pixels high.
struct GlOverlayScale {
    int k, margin;
};
GlOverlayScale gl_overlay_scale(int H);
// -1 adaptive, 0 off, 1 on; a refused adaptive interval becomes 1. Kept
// before a context and applied by init. Get: -2 without a context.
void gl_renderer_set_swap_interval(int n);
int gl_renderer_get_swap_interval();
uint64_t gl_renderer_swaps_total();
// "measured":M,"gap_ms":[64 buckets]; all or nothing; the text's length.
int gl_renderer_swap_timing_json(char* buffer, int size);
// The slow-swap count both presenters share.
int psx_present_slow_count();
int psx_present_note_slow();
int psx_present_vsync_disabled();
void psx_present_disable_vsync();
// Per-frame GPU timing (with the frame trace on), read four presents late.
// Primitives (textured among them) and batches are those drawn on the GPU.
struct GlFrameTiming {
    double interval_ms = 0, wall_ms = 0, scene_gpu_ms = 0, present_gpu_ms = 0;
    double mirror_gpu_ms = 0;  // the scene's draws into wide surfaces (0 without timestamps)
    uint32_t prims = 0, tex_prims = 0, batches = 0;
    uint32_t mirror_passes = 0, wide_sets = 0, fbo_creates = 0;  // native-wide work of the scene
    int wide = 0;
    uint64_t frame = 0;
};
uint64_t gl_renderer_frame_timing_total();
int gl_renderer_frame_timing_get(uint64_t seq, GlFrameTiming* out);

// ---- The render thread --------------------------------------------------------------
// With it, GL work leaves the emulation thread: the render-thread table
// queues each operation for a thread that owns the context, and entries that
// must answer at once take the context back (the hold) until the next frame
// boundary. Start: 1 when it runs (frames in flight clamped to 1..8), 0 when
// refused (no context, a 24-bit display, a transfer in progress...). Stop
// joins it and returns to direct GL. The host calls the frame boundary once
// a guest vertical blank; callers outside the renderer that touch its state
// take the hold by name.
int gl_renderer_render_thread_start(int frames_ahead);
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();
void gl_renderer_render_thread_frame_boundary();
void gl_renderer_render_thread_sync(const char* name);
// The render thread's statistics and its 16 latest hand-overs as JSON members
// (no braces); the length, 0 with an empty text when they do not fit.
int gl_renderer_render_thread_json(char* buffer, int size);
// The render thread's frame cost (GPU timer queries unless PSX_DYNRES_GPU_TIMER
// starts with 0): measuring on or off (the previous state), and the totals
// frames, cost ns, CPU ns, GPU ns, GPU-timed frames and frames dropped for a
// hand-over.
int gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(uint64_t out[6]);
// Time the emulation thread has waited for the render thread to catch up (ns).
uint64_t gl_renderer_render_thread_backpressure_ns();
// The present thread the next render-thread start begins with it (slots
// clamped to 2..4), whether it serves the swaps now, and its report member
// ("present_thread":{...}; the length as snprintf counts).
void gl_renderer_set_present_thread(int wanted, int slots);
int gl_renderer_present_thread_active();
int gl_renderer_present_thread_json(char* buffer, int size);
