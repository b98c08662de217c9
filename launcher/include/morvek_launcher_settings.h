// The settings record: what the launcher shows and the player changes,
// read back by the game after the window closes.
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

#ifdef __cplusplus
extern "C" {
#endif

// The player's launcher choices, copied whole both ways.
typedef struct MorvekLauncherCSettings {
    // Fields declared as int32_t or float take four bytes each, so the ten scalars ahead of
    // player_source fill bytes 0 to 39 with no gaps. Adding, removing or widening a field moves
    // the ones behind it, so the game and the launcher have to be built from the same declaration.
    int32_t video_backend;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect_ratio;
    int32_t linear_filter;
    int32_t widescreen;
    int32_t widescreen_initial;
    int32_t sound_enabled;
    int32_t audio_rate;
    int32_t volume;
    // This array and deadzone_pct, pad_mode, gamepad_guid and gamepad_slot all have eight entries,
    // the same number as MORVEKUI_KEYBINDS_PLAYERS. Valid indexes are 0 to 7, whereas the
    // key-bindings calls take a 1-based player number, so a value passed between the two needs
    // shifting by one.
    int32_t player_source[8];
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    // The text is stored inside the record, not behind a pointer, so copying the struct copies the
    // path with it. The array holds 511 bytes plus the terminating NUL, and the limit counts UTF-8
    // bytes, not characters.
    char msu1_dir[512];
    int32_t pad_mode[8];
    int32_t aspect_index;
    int32_t window_width;
    int32_t renderer_index;
    int32_t supersampling;
    int32_t msaa;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    // Two rows of 512 bytes lie back to back, so memcard_path[1] starts 512 bytes after
    // memcard_path[0]. Each row needs its own NUL, and a write has to be bounded by the row,
    // sizeof(memcard_path[0]), because sizeof(memcard_path) is 1024 and would let the first path
    // run into the second.
    char memcard_path[2][512];
    // Has the same two indexes as memcard_path, so a loop over the cards can use one index for
    // both arrays.
    int32_t memcard_enabled[2];
    char audio_device[128];
    // tpak_rom, tpak_save and tpak_state all have four entries, so index 0 to 3 reaches one
    // element of each. The two path tables take 2048 bytes apiece, which makes them the largest
    // fields declared directly with a built-in type; count them in before putting copies of this
    // record on a small stack.
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_state[4];
    int32_t keyboard_mouse;
    // A float is four bytes, like the integers around it, so it adds no padding. On the usual IEEE
    // platforms the zero fill reads back as 0.0f, which means a multiplier of zero and not a
    // neutral 1.0 until a producer stores a value. The same goes for gyro_sensitivity.
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    // Room for 63 bytes and the NUL. Characters outside ASCII use several bytes in UTF-8, so a
    // name made only of three-byte characters fits 21 of them (21 * 3 = 63). console_nickname has
    // the same width.
    char netplay_player_name[64];
    // Embedded by value, so the full type has to come from morvek_launcher_records.h before this
    // struct. The fields ahead of it add up to 7112 bytes; everything after it shifts when that
    // type changes size, even if this declaration is untouched.
    MorvekLauncherCNetplayLaunch netplay_launch;
    // One text row per entry. The textual form of an SDL joystick GUID is 32 hexadecimal digits,
    // so 33 bytes with the NUL, and it fits a 40-byte row with room to spare.
    char gamepad_guid[8][40];
    float gyro_sensitivity;
    int32_t sharp_fractional;
    int32_t affine_filter;
    // Kept as text, so leading zeros survive the round trip; an integer field would turn 01234
    // into 1234.
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_tools_enabled;
    // Eight rows of 24 columns, as wide as MUI_PAD_MAX_INPUTS. The generic key-bindings rows have
    // only MORVEKUI_KEYBINDS_BUTTONS (16) columns, so the two tables can't be copied as one block:
    // row 1 starts at element 24 here but at element 16 there. Copy row by row and decide what
    // columns 16 to 23 get.
    int32_t key_binds[8][24];
    int32_t pad_binds[8][24];
    int32_t ff_speed;
    // Same length as assist_pads, so one index from 0 to 15 addresses the key entry and the pad
    // entry alike.
    int32_t assist_keys[16];
    int32_t assist_pads[16];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char console_nickname[64];
    char shader_path[512];
    int32_t fmv_filter;
    int32_t vsync;
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char patched_rom_source[512];
    // A SHA-1 digest is 20 bytes, written as 40 hexadecimal digits; the 41st byte is for the NUL.
    char patched_rom_sha1[41];
    // A CRC-32 is four bytes, or eight hexadecimal digits, plus the NUL. Together with the 41
    // bytes above, this makes 50, so the compiler normally inserts two padding bytes before the
    // next int32_t. Comparing two records with memcmp would compare that padding too; compare the
    // fields instead.
    char patched_rom_crc32[9];
    int32_t rewind_enabled;
    int32_t disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer_id[64];
    int32_t gamepad_slot[8];
    int32_t scanlines;
    int32_t scanline_pct;
    int32_t netplay_mode;
    int32_t internal_resolution;
    int32_t zapper_mouse_override;
    int32_t zapper_crosshair_override;
    int32_t render_pipeline;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t ff_toggle_mode;
    int32_t automatic_quality;
    int32_t record_replay;
    // This and the fields after it are direct members of the settings record, not of
    // netplay_launch. They are reached as settings.active and so on, and filling netplay_launch
    // leaves them unchanged.
    int32_t active;
    int32_t local_slot;
    int32_t reserved_port;
    char host_endpoint[64];
    char guest_endpoint[64];
    // Unsigned, unlike the int32_t fields around it. Storing it in an int32_t turns values from
    // 0x80000000 upward negative, so keep it in a uint32_t when passing or printing it.
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t slot_count;
    int32_t plan_slot_count;
    int32_t plan_occupied_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t spectator;
    int32_t spectator_wire_slot;
    int32_t guest_memcard_active;
    int32_t spectator_relay;
    int32_t plan_valid;
    // Eight entries, so a slot number used as an index has to lie in 0 to 7. Check a count such as
    // plan_slot_count against that bound before looping over this array.
    int32_t plan_slot_seats[8];
    int32_t plan_host_seat;
    int32_t ice_hub;
    char serial[16];
    char region[8];
    int32_t iso_header;
    int32_t verdict;
    int32_t track_count;
} MorvekLauncherCSettings;

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
#define MORVEK_LAUNCHER_AFTER(T, a, b) static_assert(offsetof(T, a) < offsetof(T, b), #T ": " #a " before " #b)
// Each line compares two neighbours, and since "less than" is transitive the whole chain fixes the
// complete order. Swapping window_scale and fullscreen, for example, leaves the first pair true (0
// < 8) but breaks the second (8 < 4), and the build stops with "MorvekLauncherCSettings:
// window_scale before fullscreen". The checks run at compile time and only in C++, so they cost
// nothing at run time.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, video_backend, window_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, window_scale, fullscreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, fullscreen, ignore_aspect_ratio);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ignore_aspect_ratio, linear_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, linear_filter, widescreen);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, widescreen, widescreen_initial);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, widescreen_initial, sound_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, sound_enabled, audio_rate);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, audio_rate, volume);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, volume, player_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, player_source, deadzone_pct);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, deadzone_pct, skip_launcher);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, skip_launcher, msu1_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msu1_enabled, msu1_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msu1_dir, pad_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, pad_mode, aspect_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, aspect_index, window_width);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, window_width, renderer_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, renderer_index, supersampling);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, supersampling, msaa);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, msaa, texture_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, texture_filter, screen_kind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, screen_kind, frame_interp);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_interp, interp_fps);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, interp_fps, spu_hq);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spu_hq, skip_fmv);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, skip_fmv, turbo_loads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, turbo_loads, language_index);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, language_index, bios_path);
// With the usual alignment this compares 708 with 1220, the difference being the 512 bytes of
// bios_path. Only the order is tested here; the width of the array is checked separately further
// down.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, bios_path, memcard_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, memcard_path, memcard_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, memcard_enabled, audio_device);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, audio_device, tpak_rom);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_rom, tpak_save);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_save, tpak_state);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, tpak_state, keyboard_mouse);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, keyboard_mouse, mouse_sensitivity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_sensitivity, mouse_invert_x);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_invert_x, mouse_invert_y);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_invert_y, mouse_bind);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, mouse_bind, integer_scale);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, integer_scale, hdpack_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, hdpack_enabled, hdpack_dir);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, hdpack_dir, ws_cells);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ws_cells, adaptive_view);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, adaptive_view, netplay_player_name);
// A field inserted between two others needs its own links: replace the pair (a, b) by (a, new) and
// (new, b). The old pair alone stays true with the new field in between and says nothing about it.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_player_name, netplay_launch);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_launch, gamepad_guid);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gamepad_guid, gyro_sensitivity);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gyro_sensitivity, sharp_fractional);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, sharp_fractional, affine_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, affine_filter, solar_zip);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_zip, solar_country);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_country, solar_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_source, solar_manual_step);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_manual_step, solar_full_sun);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, solar_full_sun, display_layout);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, display_layout, multitap);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, multitap, multitap_analog);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, multitap_analog, assist_tools_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_tools_enabled, key_binds);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, key_binds, pad_binds);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, pad_binds, ff_speed);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ff_speed, assist_keys);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_keys, assist_pads);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, assist_pads, rewind_depth);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_depth, rewind_interval);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_interval, console_nickname);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, console_nickname, shader_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, shader_path, fmv_filter);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, fmv_filter, vsync);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, vsync, rom_patch_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rom_patch_enabled, rom_patch_path);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rom_patch_path, patched_rom_source);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_source, patched_rom_sha1);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_sha1, patched_rom_crc32);
// The comparison is strict but does not demand adjacency, so the padding after the 9-byte text
// does not trip it.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, patched_rom_crc32, rewind_enabled);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rewind_enabled, disc_number);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, disc_number, virtual_stylus);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, virtual_stylus, frame_blend);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_blend, run_ahead);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, run_ahead, renderer_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, renderer_id, gamepad_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, gamepad_slot, scanlines);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, scanlines, scanline_pct);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, scanline_pct, netplay_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, netplay_mode, internal_resolution);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, internal_resolution, zapper_mouse_override);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, zapper_mouse_override, zapper_crosshair_override);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, zapper_crosshair_override, render_pipeline);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, render_pipeline, present_thread);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, present_thread, frame_generation);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, frame_generation, ff_toggle_mode);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ff_toggle_mode, automatic_quality);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, automatic_quality, record_replay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, record_replay, active);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, active, local_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, local_slot, reserved_port);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, reserved_port, host_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, host_endpoint, guest_endpoint);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, guest_endpoint, session_id);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, session_id, input_delay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, input_delay, input_prediction);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, input_prediction, slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, slot_count, plan_slot_count);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_slot_count, plan_occupied_mask);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_occupied_mask, force_input_relay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, force_input_relay, force_turn);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, force_turn, rollback);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, rollback, spectator);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator, spectator_wire_slot);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator_wire_slot, guest_memcard_active);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, guest_memcard_active, spectator_relay);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, spectator_relay, plan_valid);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_valid, plan_slot_seats);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_slot_seats, plan_host_seat);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, plan_host_seat, ice_hub);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, ice_hub, serial);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, serial, region);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, region, iso_header);
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, iso_header, verdict);
// Last link of the chain. A field appended to the record goes after track_count and needs one more
// pair here, with track_count on the left.
MORVEK_LAUNCHER_AFTER(MorvekLauncherCSettings, verdict, track_count);
// The order checks would still pass if an array changed length, so the array widths are pinned
// separately. Naming the member through the type works because sizeof does not evaluate its
// operand, so no object is needed. A new length has to be changed both in the struct and here.
static_assert(sizeof(MorvekLauncherCSettings::player_source) == 8 * sizeof(int32_t), "player_source");
static_assert(sizeof(MorvekLauncherCSettings::deadzone_pct) == 8 * sizeof(int32_t), "deadzone_pct");
static_assert(sizeof(MorvekLauncherCSettings::msu1_dir) == 512 * sizeof(char), "msu1_dir");
static_assert(sizeof(MorvekLauncherCSettings::pad_mode) == 8 * sizeof(int32_t), "pad_mode");
static_assert(sizeof(MorvekLauncherCSettings::bios_path) == 512 * sizeof(char), "bios_path");
// Compares the total, 1024 bytes, and not the shape: a declaration of [4][256] would give the same
// size. Keep the factors here in the same order as the dimensions in the struct.
static_assert(sizeof(MorvekLauncherCSettings::memcard_path) == 2 * 512 * sizeof(char), "memcard_path");
static_assert(sizeof(MorvekLauncherCSettings::memcard_enabled) == 2 * sizeof(int32_t), "memcard_enabled");
static_assert(sizeof(MorvekLauncherCSettings::audio_device) == 128 * sizeof(char), "audio_device");
static_assert(sizeof(MorvekLauncherCSettings::tpak_rom) == 4 * 512 * sizeof(char), "tpak_rom");
static_assert(sizeof(MorvekLauncherCSettings::tpak_save) == 4 * 512 * sizeof(char), "tpak_save");
static_assert(sizeof(MorvekLauncherCSettings::tpak_state) == 4 * sizeof(int32_t), "tpak_state");
static_assert(sizeof(MorvekLauncherCSettings::mouse_bind) == 3 * sizeof(int32_t), "mouse_bind");
static_assert(sizeof(MorvekLauncherCSettings::hdpack_dir) == 512 * sizeof(char), "hdpack_dir");
static_assert(sizeof(MorvekLauncherCSettings::netplay_player_name) == 64 * sizeof(char), "netplay_player_name");
static_assert(sizeof(MorvekLauncherCSettings::gamepad_guid) == 8 * 40 * sizeof(char), "gamepad_guid");
static_assert(sizeof(MorvekLauncherCSettings::solar_zip) == 16 * sizeof(char), "solar_zip");
static_assert(sizeof(MorvekLauncherCSettings::solar_country) == 8 * sizeof(char), "solar_country");
// 8 * 24 four-byte integers make 768 bytes, and the pad table below has to match it.
static_assert(sizeof(MorvekLauncherCSettings::key_binds) == 8 * 24 * sizeof(int32_t), "key_binds");
static_assert(sizeof(MorvekLauncherCSettings::pad_binds) == 8 * 24 * sizeof(int32_t), "pad_binds");
static_assert(sizeof(MorvekLauncherCSettings::assist_keys) == 16 * sizeof(int32_t), "assist_keys");
static_assert(sizeof(MorvekLauncherCSettings::assist_pads) == 16 * sizeof(int32_t), "assist_pads");
static_assert(sizeof(MorvekLauncherCSettings::console_nickname) == 64 * sizeof(char), "console_nickname");
static_assert(sizeof(MorvekLauncherCSettings::shader_path) == 512 * sizeof(char), "shader_path");
static_assert(sizeof(MorvekLauncherCSettings::rom_patch_path) == 512 * sizeof(char), "rom_patch_path");
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_source) == 512 * sizeof(char), "patched_rom_source");
// An odd width on purpose of the text format: 40 digits and the NUL. Rounding it up to a multiple
// of four would fail this check.
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_sha1) == 41 * sizeof(char), "patched_rom_sha1");
static_assert(sizeof(MorvekLauncherCSettings::patched_rom_crc32) == 9 * sizeof(char), "patched_rom_crc32");
static_assert(sizeof(MorvekLauncherCSettings::renderer_id) == 64 * sizeof(char), "renderer_id");
static_assert(sizeof(MorvekLauncherCSettings::gamepad_slot) == 8 * sizeof(int32_t), "gamepad_slot");
static_assert(sizeof(MorvekLauncherCSettings::host_endpoint) == 64 * sizeof(char), "host_endpoint");
static_assert(sizeof(MorvekLauncherCSettings::guest_endpoint) == 64 * sizeof(char), "guest_endpoint");
static_assert(sizeof(MorvekLauncherCSettings::plan_slot_seats) == 8 * sizeof(int32_t), "plan_slot_seats");
static_assert(sizeof(MorvekLauncherCSettings::serial) == 16 * sizeof(char), "serial");
// Seven bytes of text and the NUL. The macro used for the order checks is undefined after this, so
// it does not leak into files that include the header.
static_assert(sizeof(MorvekLauncherCSettings::region) == 8 * sizeof(char), "region");
#undef MORVEK_LAUNCHER_AFTER
#endif
