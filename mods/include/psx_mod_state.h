// The mod package manager: reading a package version's manifest.toml and
// the user's selections in "state.toml" in the mods folder.
//
// Least form: it reads manifests and holds the selections; the catalog,
// the mutators and the state writer are not built yet.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

class ModPackageManager {
  public:
    explicit ModPackageManager(std::filesystem::path mods_root);

    // Reads one manifest into `out` and checks every rule of the format.
    // False with "{manifest path}: {message}" in `*error` (may be null) for
    // the first rule broken; `out` is then partly filled (drop it), and left
    // alone when the file cannot be read or parsed.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage* out, std::string* error);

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
