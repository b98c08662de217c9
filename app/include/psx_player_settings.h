// The player-settings catalogue: the runtime's own display, audio,
// controller and start-up choices, as the launcher's "psx.runtime.settings"
// pages show them and settings.toml stores them.
//
// Two halves, walked in this order everywhere (it fixes the option order on
// each page): the seven *existing* settings live in dedicated UserSettings
// fields; the forty-two *extra* ones live as text in
// `UserSettings::extra_player_settings` under their id "table.key".
//
// The catalogue holds no defaults: a setting the file does not hold shows the
// session's baseline. Every stored or entered value passes
// `player_setting_valid` first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace PSXMorvekV4 {

struct UserSettings;

enum PlayerSettingKind : int32_t {
    PLAYER_SETTING_BOOL = 0,
    PLAYER_SETTING_INTEGER = 1,
    PLAYER_SETTING_NUMBER = 2,
    PLAYER_SETTING_TEXT = 3,
    PLAYER_SETTING_CHOICE = 4,
    PLAYER_SETTING_RESOLUTION = 5,
};

struct PlayerSettingSpec {
    const char* table;  // "video", "audio", "controller", "runtime" or "memcard"
    const char* key;
    const char* label;
    const char* page;  // "Display", "PGXP" or "General"
    PlayerSettingKind kind;
    double min, max;  // inclusive, integer and number kinds
    const char* choices;  // comma-separated accepted values of a choice, else ""
    const char* group;  // sub-heading inside the page, or null
};

struct PlayerSettingsPage {
    const char* id;
    const char* title;
    const char* subtitle;
};

inline constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";
inline constexpr size_t kPlayerSettingsPageCount = 3;
inline constexpr size_t kExistingPlayerSettingCount = 7;
inline constexpr size_t kExtraPlayerSettingCount = 42;
inline constexpr size_t kPlayerSettingCount = kExistingPlayerSettingCount + kExtraPlayerSettingCount;

extern const PlayerSettingsPage kPlayerSettingsPages[kPlayerSettingsPageCount];
extern const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount];
extern const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount];

// table + "." + key.
std::string player_setting_id(const PlayerSettingSpec& spec);

// True when `text` is an acceptable value of `spec`: at most 255 bytes, no
// line break; bools "true"/"false"; choices exact and case-sensitive;
// resolutions as psx_ir_parse reads them but not "auto"; integers and
// numbers parse whole, finite and in range (with a few ids' own steps).
bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& text);

// The existing half first, then the extra half, in table order.
void each_player_setting(const std::function<void(const PlayerSettingSpec&)>& fn);
// Exact id match, or null.
const PlayerSettingSpec* player_setting_named(const std::string& id);

// The text form of the value `settings` holds for `id`; false (out unchanged)
// when it holds none.
bool player_setting_typed_get(const UserSettings& settings, const std::string& id, std::string* out);
// Stores `text` as the value of `id`; the caller validates first. False, with
// the record unchanged, when the memory-card folder is not valid UTF-8: the
// conversion error never leaves this function (callers include C callbacks).
bool player_setting_typed_set(UserSettings& settings, const std::string& id, const std::string& text);

// 17 significant digits in the default floating format (an int as plain
// decimal); the text reads back to the same value.
std::string player_setting_text(float value);
std::string player_setting_text(int value);
std::string player_setting_text(double value);

}  // namespace PSXMorvekV4
