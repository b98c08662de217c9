// The user's mod selections as "state.toml" in the mods folder records them:
// per package its switch, chosen version and package-level option values,
// and per feature an explicit on/off choice with option values and chosen
// resource paths.
//
// Least form of the package manager: it holds the selections and reads
// them; the catalog, the mutators and the writer are not built yet.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace PSXMorvekV4 {

struct ModFeatureSelection {
    bool enabled = false;  // counts only with explicit_choice
    bool explicit_choice = false;  // set for every feature read from state.toml
    std::map<std::string, std::string> values;  // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path text (UTF-8)
};

struct ModSelection {
    bool enabled = false;
    std::string version;  // empty: no choice
    std::map<std::string, std::string> values;  // package-level options
    std::map<std::string, ModFeatureSelection> features;
};

// 1..96 bytes of a-z, 0-9, '-', '.', '_', not starting or ending with '.'.
bool mod_valid_id(const std::string& id);

class ModPackageManager {
  public:
    explicit ModPackageManager(std::filesystem::path mods_root);

    // Replaces the selections with those of state.toml. A missing file gives
    // none and succeeds; a malformed one fails with "{path}: {reason}" in
    // `*error` (may be null), keeping what was read before the failure.
    bool load_state(std::string* error);

    const std::map<std::string, ModSelection>& selections() const { return selections_; }
    std::map<std::string, bool> quick_mods;  // "package/feature" -> shown in the quick list
    std::map<std::string, std::filesystem::path> sources;  // shared source id -> path

  private:
    std::filesystem::path root_;
    std::map<std::string, ModSelection> selections_;
};

}  // namespace PSXMorvekV4
