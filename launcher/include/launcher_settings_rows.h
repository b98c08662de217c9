// What the Settings page decides without drawing: the card grid, which card
// a catalogue option belongs to, the PS1 picture presets over the mod table,
// the page's model operations (volume, window size, renderer, vsync,
// language), the audio-buffer steps and the mod option texts (integer,
// binding tokens, feature order).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher_model.h"

inline constexpr const char* kRuntimeSettingsPackage = "psx.runtime.settings";

// The page names by index; each is also its catalogue feature id.
extern const char* const kSettingsPages[3];
// Three card titles a page; the PGXP page has two (the third is null).
extern const char* const kSettingsCards[3][3];

// 3 columns from 1500 wide, 2 from 840, else 1.
int settings_grid_columns(float available_width);

// The card an option of `feature_id` without a section of its own goes to.
const char* psx_runtime_card(const char* feature_id, const char* option_id, bool pgxp_page);
// The option names a heading of its own (not the feature's group or name).
bool psx_option_own_section(const MorvekLauncherCModFeature& feature, const MorvekLauncherCModOption& option);

// The first feature of `package` with the id `feature`, into *out.
bool psx_feature(const LauncherModel* model, const char* package, const char* feature,
                 MorvekLauncherCModFeature* out = nullptr);
bool psx_has_pgxp_page(const LauncherModel* model);
// The catalogue may be changed now: no preparation runs and the disc is not refused.
bool settings_catalogue_usable(const LauncherModel* model);
// The provider's last error (or a plain one) as the model's mods message.
void mod_note_error(LauncherModel* model);

// ---- picture presets ----
struct PsxPresetValue {
    const char* package;
    const char* feature;  // null: any feature of the package with the option
    const char* option;
    const char* faithful;
    const char* best;
};
struct PsxPresetSwitch {
    const char* package;
    const char* feature;
    int32_t enabled;
};
inline constexpr int kPsxPresetCount = 14;
extern const PsxPresetValue kPsxPreset[kPsxPresetCount];
extern const PsxPresetValue kPsxPresetModResolution;
extern const PsxPresetSwitch kPsxPresetSwitches[3];
extern const PsxPresetSwitch kPsxPresetModResolutionSwitch;
extern const char* const kPsxPresetTooltip;

enum PsxPresetKind { PSX_PRESET_CUSTOM = 0, PSX_PRESET_FAITHFUL = 1, PSX_PRESET_BEST = 2 };

// Visits each preset option this game offers, with the feature holding it
// and the option as read; the visitor's false stops the walk (result -1).
using PsxPresetVisitor =
    std::function<bool(const PsxPresetValue&, const MorvekLauncherCModFeature&, const MorvekLauncherCModOption&)>;
int psx_preset_each(const LauncherModel* model, const PsxPresetVisitor& visit);
bool psx_preset_available(const LauncherModel* model);
PsxPresetKind psx_current_preset(const LauncherModel* model);
const char* psx_preset_label(PsxPresetKind kind);
// Sets every offered option to the preset's value; false when the provider
// refused one (its error is in the mods message, earlier changes stay).
bool psx_apply_preset(LauncherModel* model, bool best);

// ---- the page's own rows ----
void launcher_model_volume_delta(LauncherModel* model, int32_t delta);  // clamped 0..100
void launcher_model_cycle_window_size(LauncherModel* model);
std::string launcher_model_window_size_label(const LauncherModel* model);
int32_t launcher_model_renderer_count(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int32_t index);
void launcher_model_set_renderer(LauncherModel* model, int32_t index);
const char* launcher_model_fullscreen_label(int32_t value);  // "Off", "Borderless", "Exclusive"
void launcher_model_set_fullscreen(LauncherModel* model, int32_t value);
// VSync modes in the order shown: 2 Off, 1 On, 3 Adaptive, 4 VRR.
extern const int32_t kVsyncChoices[4];
const char* launcher_model_vsync_label(int32_t mode);
void launcher_model_set_vsync(LauncherModel* model, int32_t mode);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
// The window-scale preview: values below 2 read "1x", above 6 nothing.
const char* window_scale_label(int32_t scale);

// The labels a cycling row can show (the model itself is never changed).
using SettingsCycleStep = void (*)(LauncherModel*);
using SettingsCycleLabel = std::string (*)(const LauncherModel*);
std::vector<std::string> settings_cycle_labels(const LauncherModel* model, SettingsCycleStep step,
                                               SettingsCycleLabel label_of);
// Every label the cycle reaches from the current value, each to `sink` once
// (cut to 63 characters, at most 64), walked on one scratch copy of the model;
// returns how many. 0 when anything is missing.
int32_t launcher_model_each_cycle_label(const LauncherModel* model, SettingsCycleStep step, SettingsCycleLabel label_of,
                                        void (*sink)(const char* label, void* user), void* user);
// The widest label's width by `measure`, cached per row key and label set:
// the walk runs again only when the labels the row can show change.
float settings_cycle_w(const LauncherModel* model, const char* row, SettingsCycleStep step, SettingsCycleLabel label_of,
                       const std::function<float(const char*)>& measure);
int32_t settings_cycle_walks();  // how many walks settings_cycle_w made

// ---- audio buffer: 20..180 ms in steps of 5, slider positions 0..32 ----
int32_t audio_buffer_position(int32_t ms);
int32_t audio_buffer_value(int32_t position);
std::string audio_buffer_caption(int32_t ms);

// ---- mod option texts ----
// Integer field text to a value inside the option's range, on its step.
bool mod_option_integer_parse(const MorvekLauncherCModOption& option, const char* text, int64_t* out);
// A value as shown: divided by the option's display divisor when it has one.
std::string mod_option_integer_display(const MorvekLauncherCModOption& option, int64_t value);
// The binding value's three slots ("none" for unused).
std::vector<std::string> mod_binding_slots(const char* value);
std::string mod_binding_join(const std::vector<std::string>& slots);
// A slot's button text: "Add...", "Wheel up", "Left mouse", a key name...
std::string mod_binding_label(const std::string& token, const char* (*key_name)(int scancode));
// One binding slot waiting for the player's input: the widget (an ImGui id),
// the slot 0..2, the last frame the widget was drawn, whether a wheel turn
// counts, and the token the frame loop stored ("" until then).
struct ModBindingCapture {
    uint32_t widget = 0;
    int32_t slot = 0;
    int32_t last_frame = 0;
    bool wheel = false;
    std::string token;
};
ModBindingCapture& mod_binding_capture();
void mod_binding_capture_start(uint32_t widget, int32_t slot, int32_t frame, bool wheel);
void mod_binding_capture_cancel();
// Ends a capture whose widget was not drawn for more than a frame, or when
// the window lost the keyboard.
void mod_binding_capture_expire(int32_t frame, bool focused);
// The frame loop's input while a capture waits; true when it took it.
// Escape (scancode 41) cancels; keys 1..511, buttons 1..5, a wheel turn
// (when allowed) become "key:N", "mouse:N", "wheel:up" or "wheel:down".
bool mod_binding_capture_key(int32_t scancode, bool repeat);
bool mod_binding_capture_mouse(int32_t button);
bool mod_binding_capture_wheel(double dy);
// The order of listed features: "Advanced" last, then by group, the
// debug-server feature last, then by name, package id and feature id.
bool mod_feature_less(const MorvekLauncherCModFeature& a, const MorvekLauncherCModFeature& b);
// The catalog failure header, singular or plural.
std::string mod_catalog_failure_header(int32_t count);
