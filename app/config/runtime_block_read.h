// The section readers of the runtime block; each fills its members of the
// RuntimeConfig being built and throws a one-line runtime error on the first
// invalid value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "psx_config_toml.h"
#include "psx_runtime_config.h"

namespace PSXMorvekV4::runtime_block_read {

// One element of [localization] "languages": skipped without a code or with
// an empty one.
void read_language_option(const ConfigValue& element, RuntimeConfig& rc);

// One route table, checked against `routes` and appended; `context` starts
// every message.
void parse_warm_cd_route(std::vector<RuntimeConfig::WarmCdRoute>& routes, const ConfigValue& table,
                         const std::string& context);

// [timing] "guest_cycle_scale_gate": one table or an array of at most 8.
void read_cycle_scale_gates(const ConfigValue& value, RuntimeConfig& rc);

void read_video_table(const ConfigValue& video, const std::filesystem::path& project_root, RuntimeConfig& rc);
void read_controller_table(const ConfigValue& controller, RuntimeConfig& rc);

}  // namespace PSXMorvekV4::runtime_block_read
