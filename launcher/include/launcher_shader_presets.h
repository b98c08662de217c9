// The post-processing presets under the assets' shaders folder: a walk for
// .glsl and .glslp files (hidden and underscore-prefixed names skipped),
// their display names, and a cache that walks again only when a folder of
// the last walk changed, so the shader row can ask every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ShaderPresetEntry {
    std::string name;  // "crt/crt-lottes.glslp" -> "Crt Crt Lottes"
    std::string path;  // the full path, forward slashes
};

// "crt/crt-lottes" as the list shows it: "-", "/", "_" become spaces, the
// first letter and every letter after a space upper-cased.
std::string shader_preset_display_name(const std::string& relative_without_extension);
// A full walk of `root`, sorted by name byte-wise; empty when it is missing.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string& root);
// The presets of `root`, walked again only after a folder of the last walk
// changed (or `root` is another folder).
const std::vector<ShaderPresetEntry>& shader_presets(const std::string& root);
int32_t shader_preset_walks();  // how many walks shader_presets made
// Whether a preset path and a stored shader path name the same file, the
// stored one also read relative to `assets_root`.
bool shader_path_matches(const std::string& preset, const std::string& stored, const std::string& assets_root);
