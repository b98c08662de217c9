// The player's settings as start-up uses them. Until the settings.toml
// reader lands, load_user_settings reads only the keys start-up hands on
// itself ([audio] volume, [launcher] skip_launcher, [bios] path, [disc] path
// and selected, [memcard]); every other field keeps its default.
#pragma once

#include <cstdint>
#include <filesystem>

namespace PSXMorvekV4 {

struct UserSettings {
    bool has_volume = false;
    int32_t volume = 100;
    bool file_unreadable = false;  // the file exists but does not parse
    bool has_skip_launcher = false, skip_launcher = false;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false, enable1 = true;
    bool has_enable2 = false, enable2 = true;
};

// Never fails on content: a wrong type or value keeps that field's default.
// A missing file gives the defaults; one that does not parse gives the
// defaults with file_unreadable set.
UserSettings load_user_settings(const std::filesystem::path& file);

}  // namespace PSXMorvekV4
