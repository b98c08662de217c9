// The model's operations on the output, picture, audio, timing, rewind and
// deadzone settings (launcher_model_settings_ops.cpp). Labels that format
// text return a buffer of their own, valid until the same label is asked again.
#pragma once

#include <cstdint>

// Reads and changes the launcher settings kept in a LauncherModel. The model is passed by pointer
// in every call, so this forward declaration is enough and the header does not depend on the
// struct's layout. Calls that change a setting take a mutable pointer: a cycle or toggle is given
// no target, so its result depends on the model's present state, while a set call is handed the
// value wanted. Labels and other queries take a const pointer, so a page can ask for them while
// drawing without changing the model.
struct LauncherModel;

void launcher_model_cycle_scale(LauncherModel* m);
void launcher_model_set_scale(LauncherModel* m, int32_t s);
const char* launcher_model_scale_label(const LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m);
void launcher_model_cycle_scaling_filter(LauncherModel* m);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m);
void launcher_model_toggle_frame_blend(LauncherModel* m);
int32_t launcher_model_cycle_fullscreen(LauncherModel* m);
int32_t launcher_model_toggle_fullscreen(LauncherModel* m);
void launcher_model_toggle_widescreen(LauncherModel* m);
void launcher_model_toggle_adaptive_view(LauncherModel* m);
// `kind` is a plain int32_t, so the compiler does not catch a value from some other list passed
// here.
bool launcher_model_aspect_offered(const LauncherModel* m, int32_t kind);
void launcher_model_cycle_view_mode(LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m);
const char* launcher_model_aspect_label(const LauncherModel* m);
void launcher_model_cycle_display_layout(LauncherModel* m);
const char* launcher_model_display_layout_label(const LauncherModel* m);
// The game's internal-resolution list (offered with supersampling).
bool launcher_model_internal_resolution_offered(const LauncherModel* m);
int32_t launcher_model_internal_resolution_count(const LauncherModel* m);
// Another index is still the same label: if the text is formatted, the pointer got for entry 0 may
// read as entry 1 once entry 1 is asked for. Use or copy each text before asking for the next.
const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int32_t i);
int32_t launcher_model_internal_resolution_index(const LauncherModel* m);
const char* launcher_model_internal_resolution_label(const LauncherModel* m);
// `i` is a position in the internal-resolution list, the same numbering the index query reports,
// and not a size in pixels.
void launcher_model_set_internal_resolution(LauncherModel* m, int32_t i);
const char* launcher_model_internal_resolution_note(const LauncherModel* m);
int32_t launcher_model_cycle_supersampling(LauncherModel* m);
const char* launcher_model_supersampling_label(const LauncherModel* m);
int32_t launcher_model_cycle_aa(LauncherModel* m);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_automatic_quality(LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
int32_t launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int32_t i);
void launcher_model_cycle_screen_kind(LauncherModel* m);
void launcher_model_set_screen_kind(LauncherModel* m, int32_t i);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m);
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int32_t p);
int32_t launcher_model_scanline_strength_pct(const LauncherModel* m);
void launcher_model_cycle_interp_fps(LauncherModel* m);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
int32_t launcher_model_cycle_freq(LauncherModel* m);
const char* launcher_model_freq_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m);
void launcher_model_cycle_vsync(LauncherModel* m);
void launcher_model_toggle_vsync(LauncherModel* m);
// The answer is text and not a flag, so the caller can show what holds vsync off.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m);
int32_t launcher_model_toggle_skip_fmv(LauncherModel* m);
int32_t launcher_model_toggle_turbo_loads(LauncherModel* m);
void launcher_model_set_run_ahead(LauncherModel* m, int32_t n);
void launcher_model_toggle_rewind_enabled(LauncherModel* m);
void launcher_model_cycle_rewind_depth(LauncherModel* m);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
int32_t launcher_model_cycle_deadzone_pct(LauncherModel* m);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);
void launcher_model_open_config(LauncherModel* m, int32_t player);
const char* launcher_model_user_dir(const LauncherModel* m);
const char* launcher_model_record_replay_tooltip(const LauncherModel* m);
