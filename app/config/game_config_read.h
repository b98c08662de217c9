// Shared by the block readers of game.toml: the document being read and
// typed value readers that keep the library's own errors for missing keys
// and wrong TOML types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "psx_config_toml.h"
#include "psx_game_config.h"

namespace PSXMorvekV4::game_config_read {

struct Document {
    const ConfigValue& root;
    const ConfigValue& identity;  // [game], else [program]
    std::string path;  // config_path in UTF-8, the "{}: " of messages
    std::filesystem::path project_root;
    std::string exe_text;  // the identity table's exe/rom as written
};

// Every refusal of the readers: one line in a std::runtime_error.
[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

inline bool has(const ConfigValue& table, const char* key) { return table.as_table().count(key) != 0; }

inline const ConfigValue* find_table_opt(const ConfigValue& table, const char* key) {
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::string get_string(const ConfigValue& table, const char* key);
inline int64_t get_int(const ConfigValue& table, const char* key) { return toml::find(table, key).as_integer(); }
// An integer that must fit 32 signed bits: a wider one is refused with its
// key, once, and `out` keeps its default. False when absent or refused.
bool get_int32(const ConfigValue& table, const char* section, const char* key, int32_t& out);
// The same for a guest address written as an integer: 0..0xFFFFFFFF, kept as its bits.
bool get_address32(const ConfigValue& table, const char* section, const char* key, int32_t& out);
// Present keys only: an absent key leaves `out` as it is.
inline void read_bool(const ConfigValue& table, const char* key, bool& out) {
    if (has(table, key)) out = toml::find(table, key).as_boolean();
}
// A text whose flag says the file gave it and it is not empty.
inline void read_text_flagged(const ConfigValue& table, const char* key, std::string& out, bool& flag) {
    if (!has(table, key)) return;
    out = get_string(table, key);
    flag = !out.empty();
}
bool get_bool_or(const ConfigValue& table, const char* key, bool fallback);
std::string get_string_or(const ConfigValue& table, const char* key, const std::string& fallback);
std::vector<std::string> get_string_list(const ConfigValue& table, const char* key);
uint32_t get_hex(const ConfigValue& table, const char* key, const std::string& field);
// Every entry of a hex-string array through parse_hex, in file order.
std::vector<uint32_t> get_hex_list(const ConfigValue& table, const char* key, const std::string& field);

void read_netplay_block(const Document& doc, GameConfig& cfg);
// [recompiler], with [video] offer_vulkan and [data_shards] read inside it.
void read_recompiler_block(const Document& doc, GameConfig& cfg);
void read_load_accel_block(const Document& doc, GameConfig& cfg);
void read_geometry_frames(const Document& doc, GameConfig& cfg);

}  // namespace PSXMorvekV4::game_config_read

namespace PSXMorvekV4 {
// Reads the runtime tables of the parsed document; relative paths resolve
// against `project_root`. Throws a one-line runtime error on the first
// invalid value.
RuntimeConfig parse_runtime_block(const ConfigValue& document, const std::filesystem::path& project_root);
}  // namespace PSXMorvekV4

namespace PSXMorvekV4::game_config_read {

// [widescreen] with its sub-tables, [[draw_distance.clamp]] and
// [[mod_immediate.sites]], each at its place in the reading order.
void read_widescreen_block(const Document& doc, GameConfig& cfg);
void read_widescreen_cull(const Document& doc, const ConfigValue& cull, GameConfig& cfg);
void read_draw_distance_clamps(const Document& doc, GameConfig& cfg);
void read_mod_immediate_sites(const Document& doc, GameConfig& cfg);

}  // namespace PSXMorvekV4::game_config_read

namespace PSXMorvekV4 {

// One [[widescreen.cull.sxy]] table. `source` (the path of game.toml) starts
// every message; `used` collects the physical addresses claimed by every sxy
// site of the file and refuses a second claim.
WidescreenSxyCullSite parse_sxy_cull_site(const ConfigValue& site, const std::string& source, std::set<uint32_t>& used);

// The arrays [[mod_immediate.sites]] and [[draw_distance.clamp]] of the root
// table, in file order; empty when absent.
std::vector<ModImmediateSite> parse_mod_immediate_sites(const ConfigValue& root, const std::string& source);
std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const ConfigValue& root, const std::string& source);

}  // namespace PSXMorvekV4
