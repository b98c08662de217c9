// The mod package manager: everything known about the mod packages under one
// mods folder. The catalog of package versions on disk (bundled/ ships with
// the game, installed/ is the player's), the player's choices persisted in
// state.toml, the features other packages switch on, and installing a
// package from its ZIP file.
//
// A plain value: copies resolve netplay and profile plans without touching
// the live choices. No lock; the owner serialises access.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "psx_mod_media.h"
#include "psx_mod_records.h"

namespace PSXMorvekV4 {

class ModPackageManager {
  public:
    explicit ModPackageManager(std::filesystem::path mods_root = {});

    // Reads one manifest into `out` and checks every rule of the format.
    // False with "{manifest path}: {message}" in `*error` (may be null) for
    // the first rule broken; `out` is then partly filled (drop it), and left
    // alone when the file cannot be read or parsed.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage* out, std::string* error);

    // --- Catalog ---
    // Replaces the root and forgets the catalog, selections, sources and
    // generated defaults (quick list, errors and exclusions stay).
    void set_root(std::filesystem::path mods_root);
    std::filesystem::path installed_root() const;
    // Migrates packages/, then reads bundled/ and installed/ (an installed
    // copy of the same version wins). A broken package folder is one line
    // of `manifest_errors`; only a folder that cannot be listed fails.
    bool scan(std::string* error);
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
    void migrate_legacy_root();

    std::shared_ptr<const ModPackage> selected_package(const std::string& package) const;
    const ModFeature* selected_feature(const std::string& package, const std::string& feature) const;
    bool feature_enabled(const std::string& package, const std::string& feature) const;
    bool quick_visible(const std::string& package, const std::string& feature) const;
    // Selections whose package is not in the catalog: kept and saved, no effect.
    std::vector<std::string> dormant_selections() const;

    // --- Effective selections ---
    // The player's choices plus the features other packages' requirements
    // switch on. Each list may be null; records are appended.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* messages) const;
    std::vector<ModResolution::ImplicitFeature> implicit_features() const;
    bool feature_implicitly_enabled(const std::string& package, const std::string& feature) const;
    bool feature_resource_active(const std::string& package, const std::string& feature,
                                 const std::string& resource) const;
    std::string feature_option_value(const std::string& package, const std::string& feature,
                                     const std::string& option) const;
    std::string feature_option_value(const ModResolution& resolution, const std::string& package,
                                     const std::string& feature, const std::string& option) const;

    // --- Resources and preparation ---
    // The path a generator recorded for the triple, or empty.
    std::filesystem::path generated_resource_default(const std::string& package, const std::string& feature,
                                                     const std::string& resource) const;
    // Where the resource points now (a shared source first), or empty.
    std::filesystem::path feature_resource_path(const std::string& package, const std::string& feature,
                                                const std::string& resource) const;
    // Runs the media preparer of every enabled feature of each package with
    // `prepare` that targets `game_id` ("*" too), and records the outputs as
    // the features' resources. On failure nothing changes and `*error`
    // (may be null) holds one message. The caller saves the state.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& source,
                           const std::filesystem::path& output, std::string* error, bool alternate,
                           const ModPrepareProgress& progress);

    // --- Resolving ---
    // The catalog and the choices made into one checked plan for the
    // running title. `preview` (a launcher change, a match's end) leaves out
    // the prepared media of packages with a preparer and takes verified
    // content from the preview cache; a commit reads and hashes everything.
    // Reads the manager and the package files only.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool preview) const;

    // --- Choices and state.toml ---
    // Each refuses with its text in `*error` (may be null) and leaves the
    // choices as they were; the feature ones work on a copy and commit it
    // only when the package's constraints hold.
    bool set_enabled(const std::string& package, bool enabled, std::string* error);
    bool select_version(const std::string& package, const std::string& version, std::string* error);
    bool set_option(const std::string& package, const std::string& option, const std::string& value,
                    std::string* error);
    bool set_feature_option(const std::string& package, const std::string& feature, const std::string& option,
                            const std::string& value, std::string* error);
    bool set_feature_enabled(const std::string& package, const std::string& feature, bool enabled, std::string* error);
    bool set_feature_resource_path(const std::string& package, const std::string& feature, const std::string& resource,
                                   const std::filesystem::path& chosen, std::string* error);
    // Saves the state itself; a failed save restores the quick list.
    bool set_quick_visible(const std::string& package, const std::string& feature, bool visible, std::string* error);
    bool set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                const std::string& resource, const std::filesystem::path& relative,
                                                std::string* error);
    // state.toml.tmp written, flushed to disk and renamed over state.toml,
    // then the folder synced. Refused while a state.toml that could not be
    // read at all is still in place.
    bool save_state(std::string* error) const;
    // A missing file gives empty choices. A file whose text is refused is
    // renamed to state.toml.bad (unless `keep_broken_file`), the choices
    // start empty and the result names both; one that cannot be read is
    // left in place and blocks save_state until a load reads it.
    bool load_state(std::string* error, bool keep_broken_file = false);
    // Deletes an installed version that nothing has in use, from the disk
    // (never following a link) and from the catalog.
    bool remove_version(const std::string& package, const std::string& version, std::string* error);

    // --- Install ---
    // One ZIP file (.psxmod) checked, extracted into a private staging
    // folder and published as installed/<id>/<version> in one rename that
    // never replaces. Changes no selection.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                         std::string* installed_version, std::string* error);

    // (package, feature, resource) -> generated default path.
    std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
    std::filesystem::path root;
    bool allow_developer_features = true;
    std::vector<std::string> manifest_errors;
    ModCatalog packages;
    std::vector<std::string> excluded_package_ids;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;  // "package/feature" -> shown in the quick list
    std::map<std::string, std::filesystem::path> sources;  // shared source id -> path
    // A state.toml that could not be read (I/O error, not a regular file):
    // never written over until a load reads it.
    bool state_unreadable = false;
};

}  // namespace PSXMorvekV4
