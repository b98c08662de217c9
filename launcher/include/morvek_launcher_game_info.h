// The game info: what the game offers the launcher (its title, discs, ROM
// identity, features, hooks and tables).
//
// Records of the contract between the game and the launcher (morvek_launcher.h
// gathers them): every record is zero-filled by its producer; pointers in it
// are borrowed and outlive the call; a null pointer or hook means "not
// offered". Flags are 32-bit integers; texts are NUL-terminated UTF-8 cut to
// their array.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "morvek_launcher_records.h"
#include "morvek_launcher_mods.h"
#include "morvek_launcher_netplay_table.h"
#include "morvek_launcher_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the title is, what the launcher may offer, and the game's hooks.
typedef struct MorvekLauncherCGameInfo {
    // The trailing numbers give each field's place in the record, 1 to 211, and the assertions at
    // the end of the header pin the same sequence. Moving or inserting a field means renumbering
    // the ones after it and editing that chain as well.
    const char* title;  // 1
    const char* subtitle;  // 2
    // Zero is a possible CRC-32 result, so the value alone can't say whether a checksum was
    // supplied. The next flag carries that: in a zero-filled record it reads 0, and the 0 here is
    // then no checksum at all.
    uint32_t rom_crc32;  // 3
    int32_t rom_crc32_present;  // 4
    // The two hash lists have different shapes. This one is a plain byte pointer with no marks
    // between digests (a SHA-256 digest is 32 bytes), while rom_sha1_list is an array of pointers
    // to texts, so one loop can't walk both. Their counts are 64-bit, unlike the 32-bit counts in
    // the rest of the record.
    const uint8_t* rom_sha256_list;  // 5
    int64_t rom_sha256_count;  // 6
    const char* const* rom_sha1_list;  // 7
    int64_t rom_sha1_count;  // 8
    // The offer flags are opt-in: a producer that zero-fills the record and sets nothing offers
    // none of them. A new flag added with this sense therefore leaves existing producers
    // unchanged.
    int32_t offer_widescreen;  // 9
    int32_t player_count;  // 10
    int32_t offer_msu1;  // 11
    const char* msu1_tooltip;  // 12
    const char* msu1_patch_path;  // 13
    const char* native_save_path;  // 14
    const char* system_name;  // 15
    const char* system_id;  // 16
    const char* config_path;  // 17
    const char* keybinds_path;  // 18
    int32_t pad_modes_shown;  // 19
    int32_t pad_modes_changeable;  // 20
    int32_t fixed_pad_mode;  // 21
    // The sense is inverted here, as in no_binding_editor and no_linear_filter_row: zero keeps the
    // element and non-zero takes it away. Zero-filling therefore leaves it present, the opposite
    // of the offer flags.
    int32_t no_player_tabs;  // 22
    // A set of bits, not a count or an index. It is separate from aspect_labels and aspect_count,
    // which describe a list of texts, so changing one does not update the other.
    int32_t aspect_mask;  // 23
    int32_t offer_window_size;  // 24
    int32_t offer_renderer;  // 25
    int32_t offer_supersampling;  // 26
    int32_t offer_antialiasing;  // 27
    int32_t offer_texture_filter;  // 28
    int32_t offer_screen_kind;  // 29
    int32_t offer_frame_interp;  // 30
    int32_t offer_sound_switch;  // 31
    int32_t offer_skip_fmv;  // 32
    int32_t offer_turbo_loads;  // 33
    int32_t bios_selectable;  // 34
    int32_t deadzone_steps;  // 35
    const char* media_noun;  // 36
    // An array of text pointers whose length is the count that follows; no terminating null entry
    // is promised. With language_count 3 the valid indexes are 0 to 2, and the zero-filled pair,
    // null and 0, is an empty list. The other label and pattern lists that have a count work the
    // same way.
    const char* const* language_labels;  // 37
    int32_t language_count;  // 38
    // The caller owns the result record and the hook fills it in. There is no user argument, so an
    // implementation that needs state has to reach it by itself, for example through a global.
    // card_inspect has the same form.
    int32_t (*disc_verify)(const char* path, MorvekLauncherCDiscVerify* out);  // 39
    int32_t (*card_inspect)(const char* path, MorvekLauncherCMemcard* out);  // 40
    const char* boxart_path;  // 41
    const char* const* aspect_labels;  // 42
    int32_t aspect_count;  // 43
    int32_t aspect_experimental;  // 44
    const char* const* audio_device_labels;  // 45
    int32_t audio_device_count;  // 46
    // Labels and ids share renderer_count, which sits between the two arrays in the record. A
    // producer that adds a renderer has to extend both arrays together, or an index that is good
    // for one runs past the end of the other.
    const char* const* renderer_labels;  // 47
    int32_t renderer_count;  // 48
    const char* const* renderer_ids;  // 49
    const char* renderer_note;  // 50
    int32_t pak_port_count;  // 51
    // Non-zero when *out was filled; the save path is null when none is chosen.
    int32_t (*tpak_inspect)(const char* rom_path, const char* save_path, MorvekLauncherCTpakInfo* out);  // 52
    int32_t no_binding_editor;  // 53
    int32_t offer_keyboard_mouse;  // 54
    int32_t offer_integer_scale;  // 55
    int32_t offer_hdpack;  // 56
    const char* password_text_path;  // 57
    const char* password_label;  // 58
    const char* password_record_path;  // 59
    const char* password_hint;  // 60
    // Both this and the offset are signed 32-bit values. Compared directly with a size_t file
    // size, a negative one converts to a huge unsigned number, so check the sign before mixing the
    // types.
    int32_t password_record_min_size;  // 61
    int32_t password_record_offset;  // 62
    int32_t offer_zapper;  // 63
    int32_t offer_solar;  // 64
    int32_t offer_adaptive_view;  // 65
    int32_t netplay_offered;  // 66
    // This pointer is not const, unlike default_settings or fixed_controller, so code holding the
    // record can write through it into the game's own table. mod_provider is declared the same
    // way.
    MorvekLauncherCNetplayCallbacks* netplay;  // 67
    int32_t netplay_auto_join;  // 68
    const char* netplay_auto_endpoint;  // 69
    int32_t setup_required;  // 70
    // Judges a BIOS file from its path alone. bios_check, further down, fills the same kind of
    // result but also receives the disc image path and a user pointer, so its verdict can depend
    // on the chosen image.
    int32_t (*bios_verify)(const char* path, MorvekLauncherCBiosVerify* out);  // 71
    // Two separate caller-owned buffers, each followed by its own size: one for the path of the
    // prepared image, one for a text. The hook has to keep each write within its size, counting
    // the terminating NUL; with message_size 256 that leaves room for 255 bytes of text.
    int32_t (*prepare_disc)(const char* source, char* out_path, size_t out_size, char* message,
                            size_t message_size);  // 72
    const char* setup_action_label;  // 73
    const char* setup_action_note;  // 74
    const char* remembered_image_file;  // 75
    // Takes a single image path. A game with several discs has persist_setup_discs, which takes an
    // array and a count instead, so a change to what is saved probably concerns both hooks.
    void (*persist_setup)(void* user, const char* image_path, const char* bios_path);  // 76
    // Opaque to the launcher: it is there to be handed back as the hook's first argument. The
    // object behind it must stay alive for as long as the hook can be called.
    void* persist_setup_user;  // 77
    MorvekLauncherCModProvider* mod_provider;  // 78
    int32_t offer_gyro;  // 79
    int32_t offer_sharp_fractional;  // 80
    int32_t offer_affine_filter;  // 81
    const char* const* display_layout_labels;  // 82
    int32_t display_layout_count;  // 83
    int32_t generate_needs_bios;  // 84
    const char* generate_label;  // 85
    const char* generate_progress_text;  // 86
    const char* generate_done_text;  // 87
    // The hook type is shared with rebuild, pgo_optimize and fmv_timing_optimize, so a change to
    // that type reaches all four jobs. Each can be left out on its own by leaving it null.
    MorvekLauncherCJobHook prepare_disc_progress;  // 88
    MorvekLauncherCJobHook rebuild;  // 89
    int32_t build_after_generate;  // 90
    int32_t restart_after_build;  // 91
    const char* rebuild_progress_text;  // 92
    const char* build_complete_text;  // 93
    MorvekLauncherCJobHook pgo_optimize;  // 94
    const char* pgo_progress_text;  // 95
    const char* pgo_done_text;  // 96
    MorvekLauncherCJobHook fmv_timing_optimize;  // 97
    const char* fmv_timing_progress_text;  // 98
    const char* fmv_timing_done_text;  // 99
    int32_t sources_missing;  // 100
    int32_t toolchain_step;  // 101
    // Takes no arguments and writes no text, so the return value is its entire answer.
    // ensure_toolchain is the hook that can explain itself, through its message buffer.
    int32_t (*toolchain_is_ready)(void);  // 102
    // The final two arguments belong together: progress is the callback to report through, and
    // progress_context is the caller's own value for that callback, not state for the hook. The
    // message buffer is the caller's too and is bounded by message_size.
    int32_t (*ensure_toolchain)(int32_t mode, const char* zip_path, char* message, size_t message_size,
                                MorvekLauncherCProgress progress, void* progress_context);  // 103
    int32_t offer_rewind;  // 104
    int32_t offer_vsync;  // 105
    int32_t setup_flow;  // 106
    // Fills two texts at once, each with its own size, so the sizes may differ and neither may be
    // used to bound the other buffer.
    int32_t (*toolchain_update_available)(char* current, size_t current_size, char* newer, size_t newer_size);  // 107
    // Returns a text instead of filling a caller's buffer, so its storage has to live on the game
    // side after the call returns. A local array in the implementation would leave the caller with
    // a dangling pointer. The caller must not free the result.
    const char* (*toolchain_repair_note)(void);  // 108
    const char* aspect_row_label;  // 109
    const char* aspect_row_tooltip;  // 110
    // Read-only to whoever receives the record: to start from these defaults, copy the settings
    // and change the copy.
    const MorvekLauncherCSettings* default_settings;  // 111
    int32_t offer_assist_tools;  // 112
    const char* assist_editor_hint;  // 113
    const char* credits_text;  // 114
    int32_t per_game_bindings;  // 115
    const char* const* assist_binding_labels;  // 116
    int32_t assist_binding_count;  // 117
    int32_t offer_identity;  // 118
    const char* identity_panel_text;  // 119
    int32_t offer_shader;  // 120
    int32_t offer_fmv_filter;  // 121
    // Neither this nor assist_default_pads has a count of its own, and assist_binding_count is the
    // only assist count in the record. A producer that adds a binding should extend the labels and
    // both default arrays together.
    const int32_t* assist_default_keys;  // 122
    const int32_t* assist_default_pads;  // 123
    // The two bounds sit apart from ff_speed_scale, which comes much later in the record. A change
    // to how speeds are expressed has to look at all three fields.
    int32_t ff_speed_min;  // 124
    int32_t ff_speed_max;  // 125
    int32_t offer_rom_patch;  // 126
    const char* rom_patch_extensions;  // 127
    const char* rom_patch_cache_dir;  // 128
    const char* rom_patch_expected_sha1;  // 129
    // An array of whole records, not of pointers like the label lists, so stepping through it
    // depends on the size of MorvekLauncherCDisc. Both sides must be built with the same
    // definition of that type. rom_dumps is laid out in the same manner.
    const MorvekLauncherCDisc* discs;  // 130
    int32_t disc_count;  // 131
    const char* window_icon_path;  // 132
    // The array holds count paths, and both the array and the texts are const to the hook. It
    // takes a user argument, yet the record has no user field named for it; persist_setup_user is
    // the one declared for saving the setup.
    void (*persist_setup_discs)(void* user, const char* const* disc_paths, int32_t count,
                                const char* bios_path);  // 133
    int32_t offer_virtual_stylus;  // 134
    int32_t offer_frame_blend;  // 135
    int32_t offer_run_ahead;  // 136
    int32_t offer_display_aspect;  // 137
    int32_t game_running;  // 138
    int32_t offer_hotkeys_panel;  // 139
    int32_t offer_scanlines;  // 140
    const char* const* netplay_mode_labels;  // 141
    int32_t netplay_mode_count;  // 142
    const char* const* image_patterns;  // 143
    int32_t image_pattern_count;  // 144
    const char* image_picker_label;  // 145
    const char* named_system_file;  // 146
    const char* const* bios_patterns;  // 147
    int32_t bios_pattern_count;  // 148
    const char* bios_picker_label;  // 149
    // The user pointer is first and the result record last, and bios_check_user is the value kept
    // for that first argument. Setting the hook without its user value passes null, which the
    // implementation then has to accept.
    int32_t (*bios_check)(void* user, const char* bios_path, const char* image_path,
                          MorvekLauncherCBiosVerify* out);  // 150
    void* bios_check_user;  // 151
    int32_t game_persists_choices;  // 152
    // Three fields describe one list: labels[i] is the text for values[i], and
    // internal_resolution_count bounds both arrays. With a count of 4, index 3 is the last valid
    // one. The value need not equal the index, so store or compare values rather than positions.
    const char* const* internal_resolution_labels;  // 153
    const int32_t* internal_resolution_values;  // 154
    int32_t internal_resolution_count;  // 155
    const char* internal_resolution_note;  // 156
    int32_t offer_render_pipeline;  // 157
    // The model arrives as an untyped pointer, so the compiler can't catch a mismatch: caller and
    // hook have to agree on the real type, and changing it on one side still compiles.
    void (*netplay_view)(int32_t entering, int32_t view, void* model);  // 158
    // Unlike prepare_disc it has no output path, so what comes back to the caller is the return
    // value and the message. Progress goes through the callback and context pair, as in
    // ensure_toolchain.
    int32_t (*bios_prepare)(const char* bios_path, char* message, size_t message_size, MorvekLauncherCProgress progress,
                            void* progress_context);  // 159
    const char* bios_prepare_title;  // 160
    const char* bios_prepare_note;  // 161
    const char* bios_prepare_button;  // 162
    const char* bios_prepare_progress_text;  // 163
    const char* bios_prepare_done_text;  // 164
    int32_t assist_mask_binding;  // 165
    // Labels, values and count work together as in the internal resolution list: one index selects
    // the text and its value, and both arrays need texture_filter_count entries.
    const char* const* texture_filter_labels;  // 166
    const int32_t* texture_filter_values;  // 167
    int32_t texture_filter_count;  // 168
    const MorvekLauncherCRomDump* rom_dumps;  // 169
    int32_t rom_dump_count;  // 170
    const char* rom_mismatch_note;  // 171
    // The ROM bytes are const and bounded by size, and the description goes into the caller's
    // buffer bounded by out_size. These are different limits: a 4 MiB ROM may come with an output
    // buffer of only a few hundred bytes.
    int32_t (*rom_describe)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);  // 172
    void* rom_describe_user;  // 173
    int32_t ff_speed_scale;  // 174
    int32_t disc_selection_locked;  // 175
    const char* regional_artwork;  // 176
    int32_t quick_controls;  // 177
    int32_t no_linear_filter_row;  // 178
    // Declared as an untyped pointer, so this header does not depend on the type behind it.
    // Whoever uses it must cast to the type the producer really stored; view_hooks is carried the
    // same way.
    const void* card_manager_api;  // 179
    int32_t offer_adaptive_vsync;  // 180
    int32_t render_pipeline_hides_smooth_motion;  // 181
    int32_t memcard_slot_count;  // 182
    // Works out a path from the chosen image, where native_save_path is one fixed text. The
    // returned pointer has no buffer or size, so the game side owns it and must keep it valid
    // after the call.
    const char* (*native_save_path_fn)(void* user, const char* image_path);  // 183
    void* native_save_user;  // 184
    // The double pointer is there because the hook supplies the buffer itself and reports its
    // address and length. The caller doesn't know how it was allocated, so it has to go back
    // through rom_release and not through free or delete. The error text is different: that buffer
    // belongs to the caller.
    int32_t (*rom_load)(void* user, const char* path, uint8_t** out_data, size_t* out_size, char* error,
                        size_t error_size);  // 185
    // The counterpart of rom_load: it receives the data pointer that rom_load handed out, without
    // the size. A producer that sets one of the two should set the other, or loaded buffers have
    // no way back.
    void (*rom_release)(void* user, uint8_t* data);  // 186
    // The single user value for the pair above; load and release both take a user argument, and
    // the record keeps no second one.
    void* rom_load_user;  // 187
    int32_t offer_ps1_mouse;  // 188
    int32_t offer_guncon;  // 189
    int32_t offer_negcon;  // 190
    int32_t offer_automatic_quality;  // 191
    int32_t offer_record_replay;  // 192
    const char* record_replay_tooltip;  // 193
    const char* game_panel_note;  // 194
    int32_t assist_all_locked;  // 195
    int32_t offer_quick_mods;  // 196
    int32_t (*image_accepted)(const char* path);  // 197
    int32_t touch_filter;  // 198
    // Whole hertz, so a fractional rate has to be rounded before it is stored: 59.94 becomes 59 or
    // 60. Don't derive exact frame timing from it.
    int32_t display_refresh_hz;  // 199
    int32_t tpak_check_files;  // 200
    // The one field in the record that is a single byte. Bits 0 to 7 are all it can hold, and a
    // wider value is cut on assignment: 0x103 is stored as 0x03.
    uint8_t controller_port_mask;  // 201
    const MorvekLauncherCFixedController* fixed_controller;  // 202
    // A bit set held in a signed integer: build and test it with unsigned shifts if bit 31 is
    // involved. assist_all_locked is a separate flag, and setting it does not change these bits.
    int32_t assist_lock_bits;  // 203
    const void* view_hooks;  // 204
    size_t native_save_size;  // 205
    const LauncherHostCardService* host_card_service;  // 206
    const char* perf_warning_title;  // 207
    const char* perf_warning_text;  // 208
    // Takes neither a user pointer nor any argument that says which warning was dismissed, so the
    // implementation has to know that by itself.
    void (*perf_warning_dismiss)(void);  // 209
    const char* mods_note;  // 210: what the last session said of the player's mods (the Mods page's status), or null
    const MorvekLauncherCCartLibrary* cart_library;  // 211: null when the game offers none (this title)
} MorvekLauncherCGameInfo;

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
#define MORVEK_LAUNCHER_AFTER(T, a, b) static_assert(offsetof(T, a) < offsetof(T, b), #T ": " #a " before " #b)
// Each assertion compares two neighbours, and the second name of one is the first name of the
// next, so 210 assertions fix the order of all 211 fields. Swap two fields in the struct and the
// build stops here instead of a separately built side reading the wrong member. To insert X
// between A and B, replace the A, B pair with A, X and X, B.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, title, subtitle);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, subtitle, rom_crc32);
// With 8-byte pointers, title is at offset 0, subtitle at 8, rom_crc32 at 16 and its flag at 20,
// so this checks 16 < 20.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_crc32, rom_crc32_present);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_crc32_present, rom_sha256_list);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha256_list, rom_sha256_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha256_count, rom_sha1_list);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha1_list, rom_sha1_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_sha1_count, offer_widescreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_widescreen, player_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, player_count, offer_msu1);
// Padding does not disturb the check. With 8-byte pointers offer_msu1 is at 64 and ends at 68, and
// the tooltip pointer is aligned up to 72; 64 < 72 holds. The comparison is strictly of starting
// offsets, so it fixes order, not exact distances or field sizes.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_msu1, msu1_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, msu1_tooltip, msu1_patch_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, msu1_patch_path, native_save_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_path, system_name);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, system_name, system_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, system_id, config_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, config_path, keybinds_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, keybinds_path, pad_modes_shown);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pad_modes_shown, pad_modes_changeable);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pad_modes_changeable, fixed_pad_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fixed_pad_mode, no_player_tabs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_player_tabs, aspect_mask);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_mask, offer_window_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_window_size, offer_renderer);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_renderer, offer_supersampling);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_supersampling, offer_antialiasing);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_antialiasing, offer_texture_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_texture_filter, offer_screen_kind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_screen_kind, offer_frame_interp);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_frame_interp, offer_sound_switch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_sound_switch, offer_skip_fmv);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_skip_fmv, offer_turbo_loads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_turbo_loads, bios_selectable);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_selectable, deadzone_steps);
// The end of a long run of 32-bit fields. With 8-byte pointers pad_modes_shown is at 128 and
// deadzone_steps, sixteen fields later, at 128 + 16 * 4 = 192; media_noun then lands on 200 after
// 4 bytes of padding.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, deadzone_steps, media_noun);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, media_noun, language_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, language_labels, language_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, language_count, disc_verify);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_verify, card_inspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, card_inspect, boxart_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, boxart_path, aspect_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_labels, aspect_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_count, aspect_experimental);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_experimental, audio_device_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, audio_device_labels, audio_device_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, audio_device_count, renderer_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_labels, renderer_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_count, renderer_ids);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_ids, renderer_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, renderer_note, pak_port_count);
// Function pointers are ordinary members to offsetof, so hooks take part in the chain like data.
// Their parameter lists are not compared here; a changed signature has to be carried to every
// implementation separately.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pak_port_count, tpak_inspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, tpak_inspect, no_binding_editor);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_binding_editor, offer_keyboard_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_keyboard_mouse, offer_integer_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_integer_scale, offer_hdpack);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_hdpack, password_text_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_text_path, password_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_label, password_record_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_path, password_hint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_hint, password_record_min_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_min_size, password_record_offset);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, password_record_offset, offer_zapper);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_zapper, offer_solar);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_solar, offer_adaptive_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_adaptive_view, netplay_offered);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_offered, netplay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay, netplay_auto_join);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_auto_join, netplay_auto_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_auto_endpoint, setup_required);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_required, bios_verify);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_verify, prepare_disc);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, prepare_disc, setup_action_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_action_label, setup_action_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_action_note, remembered_image_file);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, remembered_image_file, persist_setup);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup, persist_setup_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup_user, mod_provider);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, mod_provider, offer_gyro);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_gyro, offer_sharp_fractional);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_sharp_fractional, offer_affine_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_affine_filter, display_layout_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_layout_labels, display_layout_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_layout_count, generate_needs_bios);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_needs_bios, generate_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_label, generate_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_progress_text, generate_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, generate_done_text, prepare_disc_progress);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, prepare_disc_progress, rebuild);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rebuild, build_after_generate);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, build_after_generate, restart_after_build);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, restart_after_build, rebuild_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rebuild_progress_text, build_complete_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, build_complete_text, pgo_optimize);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_optimize, pgo_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_progress_text, pgo_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, pgo_done_text, fmv_timing_optimize);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_optimize, fmv_timing_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_progress_text, fmv_timing_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fmv_timing_done_text, sources_missing);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, sources_missing, toolchain_step);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_step, toolchain_is_ready);
// Two neighbouring hooks with different signatures: if their order differed between separately
// built sides, a call through one slot would enter the other function with the wrong arguments.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_is_ready, ensure_toolchain);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ensure_toolchain, offer_rewind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_rewind, offer_vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_vsync, setup_flow);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, setup_flow, toolchain_update_available);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_update_available, toolchain_repair_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, toolchain_repair_note, aspect_row_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_row_label, aspect_row_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, aspect_row_tooltip, default_settings);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, default_settings, offer_assist_tools);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_assist_tools, assist_editor_hint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_editor_hint, credits_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, credits_text, per_game_bindings);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, per_game_bindings, assist_binding_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_binding_labels, assist_binding_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_binding_count, offer_identity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_identity, identity_panel_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, identity_panel_text, offer_shader);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_shader, offer_fmv_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_fmv_filter, assist_default_keys);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_default_keys, assist_default_pads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_default_pads, ff_speed_min);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_min, ff_speed_max);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_max, offer_rom_patch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_rom_patch, rom_patch_extensions);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_extensions, rom_patch_cache_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_cache_dir, rom_patch_expected_sha1);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_patch_expected_sha1, discs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, discs, disc_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_count, window_icon_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, window_icon_path, persist_setup_discs);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, persist_setup_discs, offer_virtual_stylus);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_virtual_stylus, offer_frame_blend);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_frame_blend, offer_run_ahead);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_run_ahead, offer_display_aspect);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_display_aspect, game_running);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_running, offer_hotkeys_panel);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_hotkeys_panel, offer_scanlines);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_scanlines, netplay_mode_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_mode_labels, netplay_mode_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_mode_count, image_patterns);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_patterns, image_pattern_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_pattern_count, image_picker_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_picker_label, named_system_file);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, named_system_file, bios_patterns);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_patterns, bios_pattern_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_pattern_count, bios_picker_label);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_picker_label, bios_check);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_check, bios_check_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_check_user, game_persists_choices);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_persists_choices, internal_resolution_labels);
// The order of labels, values and count is fixed, but not that both arrays have the same length;
// that remains up to the producer.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_labels, internal_resolution_values);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_values, internal_resolution_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_count, internal_resolution_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, internal_resolution_note, offer_render_pipeline);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_render_pipeline, netplay_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, netplay_view, bios_prepare);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare, bios_prepare_title);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_title, bios_prepare_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_note, bios_prepare_button);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_button, bios_prepare_progress_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_progress_text, bios_prepare_done_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, bios_prepare_done_text, assist_mask_binding);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_mask_binding, texture_filter_labels);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_labels, texture_filter_values);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_values, texture_filter_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, texture_filter_count, rom_dumps);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_dumps, rom_dump_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_dump_count, rom_mismatch_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_mismatch_note, rom_describe);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_describe, rom_describe_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_describe_user, ff_speed_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, ff_speed_scale, disc_selection_locked);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, disc_selection_locked, regional_artwork);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, regional_artwork, quick_controls);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, quick_controls, no_linear_filter_row);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, no_linear_filter_row, card_manager_api);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, card_manager_api, offer_adaptive_vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_adaptive_vsync, render_pipeline_hides_smooth_motion);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, render_pipeline_hides_smooth_motion, memcard_slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, memcard_slot_count, native_save_path_fn);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_path_fn, native_save_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_user, rom_load);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_load, rom_release);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_release, rom_load_user);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, rom_load_user, offer_ps1_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_ps1_mouse, offer_guncon);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_guncon, offer_negcon);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_negcon, offer_automatic_quality);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_automatic_quality, offer_record_replay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_record_replay, record_replay_tooltip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, record_replay_tooltip, game_panel_note);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, game_panel_note, assist_all_locked);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_all_locked, offer_quick_mods);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, offer_quick_mods, image_accepted);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, image_accepted, touch_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, touch_filter, display_refresh_hz);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, display_refresh_hz, tpak_check_files);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, tpak_check_files, controller_port_mask);
// The one-byte mask is followed by a pointer, so padding fills the gap. With 8-byte pointers the
// mask starts 20 bytes after touch_filter's preceding hook, image_accepted, and fixed_controller
// starts at 24, leaving 3 unused bytes.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, controller_port_mask, fixed_controller);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, fixed_controller, assist_lock_bits);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, assist_lock_bits, view_hooks);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, view_hooks, native_save_size);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, native_save_size, host_card_service);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, host_card_service, perf_warning_title);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, perf_warning_title, perf_warning_text);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, perf_warning_text, perf_warning_dismiss);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, perf_warning_dismiss, mods_note);
// The last link. A field appended after cart_library needs one more assertion here, with
// cart_library as its first name; without it the new field is outside the checked order.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCGameInfo, mods_note, cart_library);
#undef MORVEK_LAUNCHER_AFTER
#endif
