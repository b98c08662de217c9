/*
 * Translates between the runtime's settings and the flat record that the launcher edits. One
 * direction fills the record from the stored settings and the values in effect; the other compares
 * two records and writes only the fields that differ back to the stored settings, setting their
 * has_ flags. Units and codes differ on the two sides, so each conversion here needs its inverse
 * kept in step. Comparing in the launcher's units keeps a rounded value from being written back
 * when the player did not touch it.
 */
#include "launcher_settings_handoff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_frame_pacing.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"
#include "psx_utf8.h"

using PSXMorvekV4::UserSettings;

namespace {

// A text cut to the launcher's field ends before a character, never inside one:
// a name cut mid-emoji reached the room's records as bytes no reader can show.
void put(char* out, size_t size, const std::string& text) {
    // One byte is held back for the terminator, so size must be at least 1.
    const size_t n = psx_utf8_cut_length(text.data(), text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Percent is coarser than the raw 0 to 32767 range: raw 8000 shows as 24, and 24 converts back to
// 7864. The way back also limits the percentage to 0 to 100.
int32_t deadzone_pct(int32_t raw) { return int32_t(std::lround(raw * 100.0 / 32767.0)); }
int32_t deadzone_raw(int32_t pct) {
    return int32_t(std::lround((pct < 0 ? 0 : pct > 100 ? 100 : pct) * 32767.0 / 100.0));
}

// What settings.toml accepts for a pad shortcut: 1000 plus every host pad button's bit.
constexpr int32_t kPadCodeMax = 2098151;

// The rewind capture intervals the runtime keeps (it snaps the rest).
bool rewind_interval_ok(int32_t v) { return v == 1 || v == 4 || v == 8 || v == 12 || v == 15; }

// The launcher's aspect list: 4:3, 16:9, 21:9.
constexpr int32_t kAspect[3][2] = {{4, 3}, {16, 9}, {21, 9}};

}  // namespace

// Runtime modes -1, 0, 1 and 2 become codes 3, 2, 1 and 4; anything else becomes 1. The offset of
// one lets -1 index the first entry.
int32_t launcher_vsync_code(int32_t runtime) {
    static const int32_t kCode[] = {3, 2, 1, 4};
    return runtime >= -1 && runtime <= 2 ? kCode[runtime + 1] : 1;
}

// The inverse of launcher_vsync_code. A code outside 1 to 4 returns the runtime value passed in,
// so an unknown choice changes nothing.
int32_t runtime_vsync_from_launcher(int32_t code, int32_t runtime) {
    static const int32_t kRuntime[] = {1, 0, -1, 2};
    return code >= 1 && code <= 4 ? kRuntime[code - 1] : runtime;
}

// Starts from a zeroed record, so an index with no match below stays 0. Values in `in` are used
// where they are given there; the rest come from the stored settings.
void launcher_settings_fill(MorvekLauncherCSettings* out, const UserSettings& f, const LauncherSettingsInputs& in) {
    MorvekLauncherCSettings& s = *out;
    s = MorvekLauncherCSettings{};
    s.video_backend = 2;
    s.sound_enabled = 1;
    s.audio_rate = 44100;
    s.volume = in.volume;
    put(s.audio_device, sizeof s.audio_device, f.has_audio_device ? f.audio_device : std::string());
    // Only 0 selects software. Any other value, including -1 for no choice, shows as OpenGL.
    s.renderer_index = in.renderer == 0 ? 0 : 1;
    s.vsync = launcher_vsync_code(in.vsync);
    s.fullscreen = in.fullscreen;
    s.window_width = in.window_width > 0 ? in.window_width : 960;
    s.aspect_index = 0;
    // A stored ratio that is not in the list leaves the index at 0, which is 4:3.
    for (int i = 0; i < 3; ++i)
        if (f.has_aspect_ratio && f.aspect_num == kAspect[i][0] && f.aspect_den == kAspect[i][1]) s.aspect_index = i;
    s.render_pipeline = f.render_thread ? 1 : 0;
    s.present_thread = f.present_thread ? 1 : 0;
    s.frame_generation = f.frame_generation ? 1 : 0;
    s.skip_fmv = f.auto_skip_fmv ? 1 : 0;
    s.frame_interp = f.frame_interpolation ? 1 : 0;
    s.interp_fps = f.frame_interpolation_fps;
    // In tenths, rounded: a speed of 2.5 becomes 25.
    s.ff_speed = int32_t(std::lround(in.fast_forward_speed * 10.0));
    s.ff_toggle_mode = f.fast_forward_toggle ? 1 : 0;
    s.mouse_sensitivity = float(f.mouse_sensitivity);
    for (int i = 0; i < 4; ++i) s.assist_pads[i] = in.hotkey_pads[i];
    for (int i = 0; i < 5; ++i) {
        s.player_source[i] = PSXMorvekV4::launcher_source_from_device(f.player_device[i], true, true);
        s.pad_mode[i] = f.player_pad_mode[i];
        s.deadzone_pct[i] = deadzone_pct(f.player_deadzone[i]);
    }
    s.multitap = f.multitap ? 1 : 0;
    s.multitap_analog = f.multitap_analog ? 1 : 0;
    put(s.bios_path, sizeof s.bios_path, in.bios_path);
    for (int i = 0; i < 2; ++i) {
        put(s.memcard_path[i], sizeof s.memcard_path[i], in.card_path[i]);
        // Off is written as -1, not 0. The way back tests only for a value above zero, so both
        // read as off.
        s.memcard_enabled[i] = in.card_enabled[i] ? 1 : -1;
    }
    // 0 means that there is no disc. With a disc but no stored selection, the first one is shown.
    s.disc_number = in.disc.empty() ? 0 : f.has_disc_selected ? f.disc_selected : 1;
    for (size_t i = 0; i < in.language_codes.size(); ++i)
        if (in.language_codes[i] == f.language) s.language_index = int32_t(i);
    put(s.netplay_player_name, sizeof s.netplay_player_name, f.player_name);
    s.skip_launcher = f.skip_launcher ? 1 : 0;
    std::string interval;
    // The default stands when nothing is stored or the stored text is not an allowed interval;
    // text that is no number becomes 0 through atoi and is turned down.
    s.rewind_interval = 15;
    if (player_setting_typed_get(f, "video.rewind_interval", &interval)) {
        const int32_t v = int32_t(std::atoi(interval.c_str()));
        if (rewind_interval_ok(v)) s.rewind_interval = v;
    }
}

// b is the record before editing and a the one after. A field that is equal in both leaves its
// setting and its flag alone, so an untouched default does not become a stored choice. Returns how
// many fields were taken over.
int launcher_settings_read_back(const MorvekLauncherCSettings& b, const MorvekLauncherCSettings& a,
                                const std::vector<std::string>& language_codes, UserSettings& u) {
    int n = 0;
    // Setting the flag and counting are side effects of asking. Where a value may be invalid, this
    // call therefore comes last in the condition.
    auto changed = [&](bool differs, bool& flag) {
        if (!differs) return false;
        flag = true;
        ++n;
        return true;
    };
    if (changed(a.volume != b.volume, u.has_volume)) u.volume = a.volume < 0 ? 0 : a.volume > 100 ? 100 : a.volume;
    if (changed(std::strcmp(a.audio_device, b.audio_device) != 0, u.has_audio_device)) u.audio_device = a.audio_device;
    if (changed(a.renderer_index != b.renderer_index, u.has_renderer)) u.renderer = a.renderer_index == 0 ? 0 : 1;
    // The range is tested before changed(true, ...), so a code outside it neither sets the flag
    // nor adds to the count.
    if (a.vsync != b.vsync && a.vsync >= 1 && a.vsync <= 4 && changed(true, u.has_vsync))
        u.vsync = runtime_vsync_from_launcher(a.vsync, u.vsync);
    if (changed(a.fullscreen != b.fullscreen, u.has_fullscreen)) u.fullscreen = a.fullscreen;
    if (a.window_width != b.window_width && a.window_width >= UserSettings::kWindowWidthMin &&
        a.window_width <= UserSettings::kWindowWidthMax && changed(true, u.has_window_width))
        u.window_width = a.window_width;
    // The index is checked before it reaches kAspect. The comma joins both assignments under the
    // one condition, so the ratio's halves change together.
    if (a.aspect_index != b.aspect_index && a.aspect_index >= 0 && a.aspect_index < 3 &&
        changed(true, u.has_aspect_ratio))
        u.aspect_num = kAspect[a.aspect_index][0], u.aspect_den = kAspect[a.aspect_index][1];
    if (changed(a.render_pipeline != b.render_pipeline, u.has_render_thread)) u.render_thread = a.render_pipeline != 0;
    if (changed(a.present_thread != b.present_thread, u.has_present_thread)) u.present_thread = a.present_thread != 0;
    if (changed(a.frame_generation != b.frame_generation, u.has_frame_generation))
        u.frame_generation = a.frame_generation != 0;
    if (changed(a.skip_fmv != b.skip_fmv, u.has_auto_skip_fmv)) u.auto_skip_fmv = a.skip_fmv != 0;
    if (changed(a.frame_interp != b.frame_interp, u.has_frame_interpolation))
        u.frame_interpolation = a.frame_interp != 0;
    if (changed(a.interp_fps != b.interp_fps, u.has_frame_interpolation_fps)) u.frame_interpolation_fps = a.interp_fps;
    // Back from tenths, so 25 is passed on as 2.5.
    if (changed(a.ff_speed != b.ff_speed, u.has_fast_forward_speed))
        u.fast_forward_speed = psx_fast_forward_preference(a.ff_speed / 10.0);
    if (changed(a.ff_toggle_mode != b.ff_toggle_mode, u.has_fast_forward_mode))
        u.fast_forward_toggle = a.ff_toggle_mode != 0;
    if (changed(a.mouse_sensitivity != b.mouse_sensitivity, u.has_mouse_sensitivity))
        u.mouse_sensitivity = a.mouse_sensitivity;
    // A cleared binding comes back as -1 (locked) or 0: both mean none.
    bool UserSettings::*const pad_flag[4] = {&UserSettings::has_rewind_pad, &UserSettings::has_save_state_menu_pad,
                                             &UserSettings::has_fast_forward_pad,
                                             &UserSettings::has_fast_forward_toggle_pad};
    // Both member tables must keep one order, that of assist_pads: rewind, save states,
    // fast-forward, fast-forward toggle. A swap in one of them would flag one setting and store
    // the code in another.
    int32_t UserSettings::*const pad_code[4] = {&UserSettings::rewind_pad, &UserSettings::save_state_menu_pad,
                                                &UserSettings::fast_forward_pad,
                                                &UserSettings::fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        if (changed(a.assist_pads[i] != b.assist_pads[i], u.*pad_flag[i]))
            u.*pad_code[i] = a.assist_pads[i] < 0 || a.assist_pads[i] > kPadCodeMax ? 0 : a.assist_pads[i];
    for (int i = 0; i < 5; ++i) {
        // The current device is passed along with the new source, so it must still hold the old
        // value at this point.
        if (changed(a.player_source[i] != b.player_source[i], u.has_player_device[i]))
            u.player_device[i] =
                PSXMorvekV4::launcher_device_from_source(a.player_source[i], u.player_device[i], true, true);
        if (changed(a.pad_mode[i] != b.pad_mode[i], u.has_player_pad_mode[i])) u.player_pad_mode[i] = a.pad_mode[i];
        // The percentages are compared, not the raw values: an untouched raw 8000 is kept instead
        // of becoming 7864.
        if (changed(a.deadzone_pct[i] != b.deadzone_pct[i], u.has_player_deadzone[i]))
            u.player_deadzone[i] = deadzone_raw(a.deadzone_pct[i]);
    }
    if (changed(a.multitap != b.multitap, u.has_multitap)) u.multitap = a.multitap != 0;
    if (changed(a.multitap_analog != b.multitap_analog, u.has_multitap_analog))
        u.multitap_analog = a.multitap_analog != 0;
    if (changed(std::strcmp(a.bios_path, b.bios_path) != 0, u.has_bios_path))
        u.bios_path = std::filesystem::u8path(a.bios_path);
    if (changed(std::strcmp(a.memcard_path[0], b.memcard_path[0]) != 0, u.has_card1))
        u.card1 = std::filesystem::u8path(a.memcard_path[0]);
    if (changed(std::strcmp(a.memcard_path[1], b.memcard_path[1]) != 0, u.has_card2))
        u.card2 = std::filesystem::u8path(a.memcard_path[1]);
    // Compares on and off, not the numbers, so a change between 0 and -1 is no change.
    if (changed((a.memcard_enabled[0] > 0) != (b.memcard_enabled[0] > 0), u.has_enable1))
        u.enable1 = a.memcard_enabled[0] > 0;
    if (changed((a.memcard_enabled[1] > 0) != (b.memcard_enabled[1] > 0), u.has_enable2))
        u.enable2 = a.memcard_enabled[1] > 0;
    // 0 is the fill's mark for no disc and is never stored as a selection.
    if (a.disc_number != b.disc_number && a.disc_number >= 1 && changed(true, u.has_disc_selected))
        u.disc_selected = a.disc_number;
    if (a.language_index != b.language_index && a.language_index >= 0 &&
        size_t(a.language_index) < language_codes.size() && changed(true, u.has_language))
        u.language = language_codes[size_t(a.language_index)];
    if (changed(std::strcmp(a.netplay_player_name, b.netplay_player_name) != 0, u.has_player_name))
        u.player_name = a.netplay_player_name;
    if (changed(a.skip_launcher != b.skip_launcher, u.has_skip_launcher)) u.skip_launcher = a.skip_launcher != 0;
    // This setting goes through the typed store by name instead of a has_ flag here, and is
    // counted only if the store accepts it.
    if (a.rewind_interval != b.rewind_interval && rewind_interval_ok(a.rewind_interval) &&
        player_setting_typed_set(u, "video.rewind_interval", std::to_string(a.rewind_interval)))
        ++n;
    return n;
}
