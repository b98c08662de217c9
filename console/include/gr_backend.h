// Renderer backend table and the renderer front.
//
// Every pixel operation of the GPU goes through one table of function
// pointers, GrBackend, reached through the gr_* free functions below. The
// front forwards to the active table and keeps the HD texture session informed
// of draws, fills, copies and uploads. The slot order is an interface: tables
// are static constants and the call recorder copies them slot by slot.
//
// Coordinates are VRAM halfword units. Triangle, rectangle and line positions
// are final VRAM coordinates (the GPU has already added the drawing offset).
#pragma once

#include <cstdint>

struct GrBackend {
    const char* name;  // "software" or "opengl"

    /*  1 */ void (*init)(uint16_t* vram);
    /*  2 */ void (*set_scale)(int scale);
    /*  3 */ int (*scale)();
    /*  4 */ void (*set_texture_filter)(int on);
    /*  5 */ int (*texture_filter)();
    /*  6 */ void (*set_semi_transparency)(int enabled, int mode);
    /*  7 */ void (*set_mask_bits)(int set_mask, int check_mask);
    /*  8 */ void (*set_texture_window)(uint32_t word);
    /*  9 */ void (*set_color_modulation)(int r, int g, int b, int raw_texture);
    /* 10 */ void (*set_precise_triangle)(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                          int32_t y2);
    /* 11 */ void (*set_perspective_triangle)(int enabled, float w0, float w1, float w2);
    /* 12 */ void (*set_dither)(int enabled);
    /* 13 */ void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    /* 14 */ void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    /* 15 */ void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    /* 16 */ void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                           uint16_t c2);
    /* 17 */ void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                            int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* 18 */ void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                                   int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw_texture);
    /* 19 */ void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    /* 20 */ void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                        uint16_t texpage);
    /* 21 */ void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                               uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* 22 */ void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
    /* 23 */ void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    /* 24 */ int (*render_display)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
    /* 25 */ int (*render_display_hires)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
    /* 26 */ void (*vram_write)(int x, int y, uint16_t value);
    /* 27 */ uint16_t (*vram_read)(int x, int y);
    /* 28 */ void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    /* 29 */ void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    /* 30 */ void (*set_draw_area)(int left, int top, int right, int bottom);
    /* 31 */ void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
    /* 32 */ void (*set_draw_offset)(int x, int y);
    /* 33 */ void (*wide_configure)(int wide_w, int margin);
    /* 34 */ void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
    /* 35 */ uint16_t* (*wide_set_target)(int base);
    /* 36 */ void (*wide_disable_target)();
    /* 37 */ void (*wide_clear)(int base, int y, int h, uint16_t colour);
    /* 38 */ void (*wide_clear_margins)(int base, int y, int h, uint16_t colour, int sides);
    /* 39 */ int (*render_wide_display)(uint32_t* out, int stride_bytes, int base, int y, int h);
    /* 40 */ int (*wide_dump_full)(uint32_t* out, int capacity, int* out_w, int* out_h, int base);
    /* 41 */ void (*set_depth_triangle)(int enabled, float z0, float z1, float z2);
    // Only a backend that draws on a thread of its own fills 42: the texture
    // session must hear of uploads and copies in order with the work it
    // queues. Left empty (software, OpenGL on the emulation thread), the
    // front tells the session itself.
    /* 42 */ void (*hd_texture_note)(int kind, int x, int y, int w, int h, int a, int b);
    /* 43 */ void (*vram_upload_open)(int open, int x, int y, int w, int h);  // the area a CPU-to-VRAM upload writes
    /* 44 */ void (*wide_feedback_rect)(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                                        int g, int b, int raw, int semi_mode);
    /* 45 */ void (*display_mode_changed)();
    /* 46 */ void (*texture_cache_clear)();  // GP0(01h): the CLUT cache loads again
};

// Number of operation slots after the name.
constexpr int GR_BACKEND_SLOTS = 46;
static_assert(sizeof(GrBackend) == sizeof(void*) * (1 + GR_BACKEND_SLOTS),
              "GrBackend is a name followed by 46 pointer slots");

// HD texture note kinds (slot hd_texture_note).
enum : int {
    GR_HD_NOTE_INVALIDATE = 0,
    GR_HD_NOTE_UPLOAD_LANDED = 1,
    GR_HD_NOTE_UPLOAD_BEGIN = 2,
    GR_HD_NOTE_COPY_BEGIN = 3,
    GR_HD_NOTE_COPY_END = 4,
    // A textured draw's replacement, found (or its texture observed for
    // dumping) where the GPU work runs, and let go after the draw: x the
    // page word, y CLUT x | CLUT y << 16, w u_min | u_max << 16, h v_min |
    // v_max << 16, a the texture-window word, b the semi-transparency flag.
    GR_HD_NOTE_DRAW_ACQUIRE = 5,
    GR_HD_NOTE_DRAW_OBSERVE = 6,
    GR_HD_NOTE_DRAW_RELEASE = 7,
};

// Backend kinds.
enum : int { GR_KIND_SOFTWARE = 0, GR_KIND_OPENGL = 1, GR_KIND_VULKAN = 2, GR_KINDS = 3 };

// Native-wide projected triangles: one vertex in homogeneous form (VRAM x
// and y, drawing offset included, times w; texture coordinates 0..255;
// colour 0..1).
struct ProjectedVertex {
    double xw, yw, w, u, v, r, g, b;
};

struct GpuHdTextureImage;

// ---- Renderer registry ------------------------------------------------------
// The software rasteriser is the console's own. Any other renderer registers
// here at its init what the front and the GPU ask of it beyond its table
// (every slot filled; null unregisters). A kind nothing registered is not
// built: selecting it says so and runs the software rasteriser.
struct GrRenderer {
    // The table to install now (it may change, see gr_refresh_backend).
    const GrBackend* (*table)();
    // Whether `table` is one of this renderer's (not a recorder's or a test's).
    int (*holds)(const GrBackend* table);
    void (*sync_cpu)();
    void (*render_thread_sync)(const char* name);
    void (*restage_vram)();
    // The GPU draws replacements over the rasteriser's VRAM (HD-texture mode).
    int (*hd_texture_mode)();
    void (*hd_stage)(const GpuHdTextureImage* image, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
    void (*hd_unstage)();
    int (*projective_supported)();
    void (*draw_projected_triangle)(const ProjectedVertex vertices[3], uint16_t texpage, uint16_t clut_x,
                                    uint16_t clut_y, int raw, int semi, int persp);
    void (*note_wide_triangle_recovery)(int n);
    // A plug-in's texture bank (low 16 bits) stands in for VRAM in the next
    // textured draws (0: VRAM again), its palette too unless bit 16 asks
    // for the title's; 0 when refused, and the draw samples VRAM.
    int (*select_texture_bank)(uint32_t bank);
};
bool gr_register_renderer(int kind, const GrRenderer* renderer);

// The selected renderer's projected triangles (gpu_projective.cpp): 0 and
// nothing on the software rasteriser.
int gr_projective_supported();
void gr_draw_projected_triangle(const ProjectedVertex vertices[3], uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                int raw, int semi, int persp);
void gr_note_wide_triangle_recovery(int n);
// The selected renderer's texture banks: 0 on the software rasteriser.
int gr_select_texture_bank(uint32_t bank);

// Backdrop stretch on the wide surfaces, for both renderers: the switch and
// the factor in percent (0: the wide width over the 4:3 width). Set on the
// emulation thread by the title's configuration and the debug server.
extern int32_t g_ws_bd_stretch_on, g_ws_bd_stretch_pct;
// The backdrop's stretch about the inner picture's centre: the set
// percentage, else what widens the inner width to the whole.
inline float ws_bd_stretch_factor(int wide_w, int inner) {
    return g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(wide_w) / float(inner);
}

// ---- Table management -------------------------------------------------------
const GrBackend* gr_backend_table();
void gr_backend_table_replace(const GrBackend* table);  // keeps the kind (recorder)
int gr_backend_is_software();
void gr_set_backend(int kind);
// The selected kind (GR_KIND_*): the software one after a fall-back.
int gr_backend();
void gr_init(uint16_t* vram);
// A reader of CPU-side VRAM brings it up to date from the GPU copy first;
// nothing on the software table.
void gr_sync_cpu();
// After a state load: the GPU copy takes all of VRAM again.
void gr_restage_vram();
// The OpenGL table changed (the render thread started or stopped).
void gr_refresh_backend();
// Brings the renderer's work and VRAM to the calling thread before a caller
// reads or replaces them wholesale (save states); nothing without a render
// thread.
void gr_render_thread_sync(const char* name);

// ---- Plain forwards -----------------------------------------------------------
void gr_set_scale(int scale);
int gr_scale();
// The player's texture filter (0 nearest, 1 bilinear, 2 stable bilinear, 3
// edge-directed); kept by the front, so a console reset keeps it.
void gr_set_texture_filter(int mode);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw_texture);
int gr_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);

// ---- Optional slots (nothing, result 0, when the table leaves them empty) ----
void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int enabled, float w0, float w1, float w2);
// The precision layer's depth of each vertex of the next triangle (0: none).
void gr_set_depth_triangle(int enabled, float z0, float z1, float z2);
void gr_set_dither(int enabled);
void gr_wide_configure(int wide_w, int margin);
uint16_t* gr_wide_set_target(int base);
void gr_wide_disable_target();
void gr_wide_clear(int base, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode);
int gr_render_wide_display(uint32_t* out, int stride_bytes, int base, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base);
int gr_wide_supported();
void gr_display_mode_changed();
void gr_texture_cache_clear();
// A loaded state's half-sent upload (its area), or the end of one (flag 0).
void gr_vram_upload_set_open(int flag, int x = 0, int y = 0, int w = 0, int h = 0);

// ---- Drawing and VRAM calls with HD-texture work ----------------------------
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void gr_vram_write(int x, int y, uint16_t value);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_upload_begin(int x, int y, int w, int h);  // GP0 CPU-to-VRAM start
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);  // completed upload

// ---- GPU call recorder ("PSXGRR1" capture files) -----------------------------
int gr_record_start(const char* path);
int gr_record_stop();
int gr_record_active();
uint64_t gr_record_count(int op);
// For a path that comes from an outside client (the debug server): the file
// must lie inside `root` (the program's output folder). Relative paths are
// taken relative to root; absolute paths and ".." components that leave root
// are refused. Returns 0 with a message in `err` (may be null) on refusal.
int gr_record_start_confined(const char* root, const char* path, char* err, int err_size);
