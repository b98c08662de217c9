// settings.toml read once at start-up: the parsed document is kept so the
// settings migration, the record and the player-settings provider all work
// from the one read instead of each reading and parsing the file again.
#pragma once

#include <filesystem>
#include <string>

#include "psx_config_toml.h"
#include "psx_user_settings.h"

namespace PSXMorvekV4 {

// load_user_settings, with the parsed document in `*doc` (an empty table when
// the file is missing or does not parse). One read, one parse.
UserSettings load_user_settings(const std::filesystem::path& file, ConfigValue* doc);

// The record read from a document already parsed.
UserSettings user_settings_from_document(const ConfigValue& root);

// preserve_legacy_player_settings over the document load_user_settings
// returned, instead of reading the file again. When the migration rewrites
// the file, `*doc` becomes what was written and `*rewritten` is set.
bool preserve_legacy_player_settings(const std::filesystem::path& settings_file, ConfigValue* doc, std::string* error,
                                     const std::filesystem::path& title_config, bool* rewritten);

}  // namespace PSXMorvekV4
