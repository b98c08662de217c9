// The config.yaml of a config.yaml-format texture pack: a line subset of
// YAML read by hand. Nothing in it fails a load; every line it cannot use
// becomes a note and is skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct YamlTextureConfig {
    uint16_t max_vram_write_splits = 0;
    uint16_t max_vram_write_coalesce_width = 0;
    uint16_t max_vram_write_coalesce_height = 0;
    uint16_t dump_texture_width_threshold = 16;
    uint16_t dump_texture_height_threshold = 16;
    uint16_t dump_vram_write_width_threshold = 128;
    uint16_t dump_vram_write_height_threshold = 128;
    uint8_t dump_texture_pages = 0;
    uint8_t dump_full_texture_pages = 0;
    uint8_t dump_texture_force_alpha_channel = 0;
    uint8_t dump_vram_write_force_alpha_channel = 1;
    uint8_t dump_c16_textures = 0;
    uint8_t reduce_palette_range = 1;
    uint8_t convert_copies_to_writes = 0;
    uint8_t replacement_scale_linear_filter = 0;
};

struct YamlTextureAlias {
    std::string name;  // canonical key name
    std::filesystem::path image;  // inside the replacements folder
};

struct YamlTextureConfigFile {
    YamlTextureConfig config;
    uint32_t hash_cache_entries = 256;
    uint64_t hash_cache_budget = 64ull << 20;
    uint64_t decode_budget = 64ull << 20;
    std::vector<YamlTextureAlias> aliases;  // in file order; the loader skips names it has
    std::vector<std::string> notes;
};

// Text forms, for the reader and its tests.
std::string trim(const std::string& text);
std::string unquote(const std::string& text);

// Reads root/"config.yaml" (absent: defaults, no note). Alias images must lie
// inside replacements_dir, reached through no link, and be regular files.
void yaml_texture_read_config_file(const std::filesystem::path& root, const std::filesystem::path& replacements_dir,
                                   YamlTextureConfigFile* out);
// The same over the file's bytes.
void yaml_texture_read_config_text(const std::string& text, const std::filesystem::path& replacements_dir,
                                   YamlTextureConfigFile* out);
