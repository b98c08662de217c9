// The settings.toml reader, and the writer over what it read: whatever the
// input, reading never throws, every written file reads back, and from the
// second write on the text no longer changes. (One write may still move
// values: player 1's deadzone is written as the table-wide one, which every
// player without its own then takes.)
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"

using namespace PSXMorvekV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = kv_fuzz::put_file("settings.toml", data, size);
    const UserSettings first = load_user_settings(file);
    if (first.file_unreadable) return 0;
    if (first.volume < 0 || first.volume > 100 || first.disc_selected < 1) std::abort();
    // One round trip: the text for s goes to the caller through text, then is stored in again.toml
    // and loaded. Each round overwrites that file, and a result the reader cannot read aborts
    // here.
    auto write_and_read = [&](const UserSettings& s, std::string* text) {
        *text = user_settings_text(file, s);
        const UserSettings back =
            load_user_settings(kv_fuzz::put_file("again.toml", (const uint8_t*)text->data(), text->size()));
        if (back.file_unreadable) std::abort();
        return back;
    };
    std::string text1, text2, text3;
    const UserSettings second = write_and_read(first, &text1);
    // The chain is first, text1, second, text2, third, text3. text1 is never compared, because the
    // first write may still move values; text2 and text3 must be byte for byte equal.
    const UserSettings third = write_and_read(second, &text2);
    // The returned settings are dropped, but the call still proves that the third text can be read
    // back.
    write_and_read(third, &text3);
    if (text2 != text3) std::abort();
    // Extra settings are checked after two round trips: each id that survives must name a known
    // setting and its value must pass that setting's own validator.
    for (const auto& [id, value] : third.extra_player_settings) {
        const PlayerSettingSpec* spec = player_setting_named(id);
        if (!spec || !player_setting_valid(*spec, value)) std::abort();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // Each seed is the writer's own text for a settings object, so these seeds start as
    // well-formed files and mutation works outwards from there.
    auto add = [&](const std::string& name, const UserSettings& s) {
        const std::string t = user_settings_text("settings.toml", s);
        out.push_back({"settings_" + name, {t.begin(), t.end()}});
    };
    add("default", UserSettings{});

    UserSettings s;
    // Each value is set together with its has_ flag, here and below, so that the seed marks it as
    // given and not as a default.
    s.has_renderer = s.has_vsync = s.has_fullscreen = s.has_aspect_ratio = true;
    s.renderer = 0, s.vsync = -1, s.fullscreen = 2, s.aspect_num = 16, s.aspect_den = 9;
    s.has_fov_scale = true, s.fov_scale = 1.5;
    s.has_volume = true, s.volume = 70;
    s.has_fast_forward_speed = s.has_fast_forward_mode = true, s.fast_forward_speed = 2.5, s.fast_forward_toggle = true;
    // The name holds a quote, a backslash and a tab, characters that a TOML basic string must
    // escape, so the writer's escaping and the reader's unescaping both get work.
    s.has_player_name = true, s.player_name = "A \"quoted\" \\ name\t";
    s.has_bios_path = true, s.bios_path = "bios/scph1001.bin";
    s.has_disc_path = s.has_disc_selected = true, s.disc_path = "/discs/a.cue", s.disc_selected = 2;
    s.has_memcard_dir = s.has_enable2 = true, s.memcard_dir = "cards", s.enable2 = false;
    s.has_lumbo_mode = s.has_extra_late = true, s.lumbo_mode = "custom", s.extra_late = 12;
    add("video_audio_paths", s);

    UserSettings c;
    for (int n = 0; n < 5; ++n) {
        c.has_player_device[n] = c.has_player_pad_mode[n] = c.has_player_deadzone[n] = true;
        c.player_device[n] = n ? "Pad " + std::to_string(n) : "keyboard";
        // For n from 0 to 4 the modes come out as 1, 2, 3, 1, 2, and the deadzones below as 0,
        // 1000, 2000, 3000, 4000.
        c.player_pad_mode[n] = 1 + n % 3;
        c.player_deadzone[n] = 1000 * n;
    }
    c.has_deadzone = c.has_multitap = c.has_mouse_sensitivity = true;
    // The table-wide deadzone of 200 differs from the first player's own 0, so this seed carries
    // the conflict that makes the first write move values.
    c.deadzone = 200, c.multitap = false, c.mouse_sensitivity = 0.25;
    add("controller", c);

    UserSettings k;
    k.legacy_builtin_settings_migrated = true;
    // The first element spells out std::pair so that the list's element type can be deduced; the
    // bare braces after it convert to that type. Values are strings even for numbers and switches,
    // since the map is filled with text.
    for (auto [id, v] : {std::pair{"video.internal_resolution", "4k"},
                         {"video.bloom", "1.25"},
                         {"video.post_shader", "a.pfx"},
                         {"video.dynamic_resolution_min", "1080p"},
                         {"video.rewind", "true"},
                         {"video.rewind_depth", "150"},
                         {"runtime.bios_hle_keep_intro", "true"},
                         {"audio.buffer_ms", "120"},
                         {"controller.anti_deadzone", "900"}})
        k.extra_player_settings[id] = v;
    add("catalogue", k);

    // Older and hand-edited forms the writer no longer produces.
    for (const char* text : {"[video]\nfast_boot = true\nfullscreen = true\n[controller]\np1_analog = false\n",
                             "video = 1\n[audio]\nvolume = 400\n", "[video]\nsupersample = 2\nfov_scale = 7\n",
                             "[disc]\nselected = -3\n", "[audio\n"}) {
        const std::string t(text);
        // The number in the name is the count of seeds so far, which keeps names distinct.
        // Starting from an empty list, four seeds come before these, so they run from
        // settings_hand_4 to settings_hand_8.
        out.push_back({"settings_hand_" + std::to_string(out.size()), {t.begin(), t.end()}});
    }
}
