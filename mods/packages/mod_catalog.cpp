// The catalog of package versions under the mods folder, the migration of
// the old single-folder layout, and which version and features are in force.
#include <algorithm>
#include <system_error>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_host_paths.h"
#include "psx_host_staging.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

fs::path path_from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Walks from `root` down one component at a time and returns the first link met, the last
// component included; an empty path means there is none. Callers therefore test `.empty()` before
// they write or delete. `root` itself is not examined, so the mods folder may be a link.
fs::path link_on_the_way(const fs::path& root, const fs::path& path) {
    const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    // A path outside `root` is handed back as if it were a link, so callers refuse it as well.
    if (rel.empty() || *rel.begin() == "..") return path;
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part == ".") continue;
        at /= part;
        std::error_code ec;
        // A component that does not exist yet is no link, so a destination still to be created
        // passes.
        if (fs::symlink_status(at, ec).type() == fs::file_type::symlink) return at;
    }
    return {};
}

// A path that is already gone counts as removed: remove_all reports no error for it.
bool remove_tree(const fs::path& path, std::error_code& ec) {
    ec.clear();
    // remove_all unlinks a link it meets instead of entering it.
    fs::remove_all(path, ec);
    return !ec;
}

// Links are copied as links, not as what they point to. No overwrite option is given, so a file
// already at the destination is an error.
bool copy_tree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

namespace {

// Entries of `folder` that are folders (links followed, as the catalog
// reads them); false when the folder cannot be listed.
bool sub_folders(const fs::path& folder, std::vector<fs::path>* out, std::error_code& ec) {
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        // Errors about one entry stay apart from `ec`: an entry that cannot be examined is left
        // out and the listing goes on.
        std::error_code tec;
        fs::file_type t = it->symlink_status(tec).type();
        if (t == fs::file_type::symlink || t == fs::file_type::unknown || tec) t = fs::status(it->path(), tec).type();
        if (t == fs::file_type::directory) out->push_back(it->path());
    }
    // A failed increment turns the iterator into the end one, which ends the loop before the test
    // inside it runs; the error is caught here.
    if (ec) return false;
    // Directory order is unspecified; sorting keeps the order of manifest errors the same from run
    // to run.
    std::sort(out->begin(), out->end());
    return true;
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path mods_root) : root(std::move(mods_root)) {}

// Drops what was read for the old root and does not scan the new one; `packages` stays empty until
// scan() is called.
void ModPackageManager::set_root(fs::path mods_root) {
    root = std::move(mods_root);
    packages.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
    state_unreadable = false;
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

bool ModPackageManager::scan(std::string* error) {
    // Both are emptied before the migration, which adds its own failure to `manifest_errors`.
    packages.clear();
    manifest_errors.clear();
    migrate_legacy_root();
    // What an install killed before it published is removed at the next start.
    if (link_on_the_way(root, root / ".staging").empty()) host_sweep_staging(root / ".staging", "install-");
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    // Scanned last on purpose: an installed version with the same id and version replaces the
    // bundled entry in `packages`.
    return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

// Reads <folder>/<id>/<version>/manifest.toml. A bad manifest costs only its own version and is
// noted in `manifest_errors`; a folder that cannot be listed ends the scan with false, and the
// versions read so far stay in the catalog.
bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (ec || !fs::exists(st)) return true;
    std::vector<fs::path> ids;
    if (!sub_folders(folder, &ids, ec)) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    }
    for (const fs::path& id_folder : ids) {
        std::vector<fs::path> versions;
        if (!sub_folders(id_folder, &versions, ec)) {
            if (error) *error = "cannot scan packages: " + ec.message();
            return false;
        }
        for (const fs::path& version_folder : versions) {
            const fs::path manifest = version_folder / "manifest.toml";
            std::error_code mec;
            // The link itself is looked at, so a dangling manifest.toml link goes on to the reader
            // instead of being passed over in silence.
            if (!fs::exists(fs::symlink_status(manifest, mec))) continue;
            auto package = std::make_shared<ModPackage>();
            std::string why;
            if (!read_manifest(manifest, package.get(), &why)) {
                // The reader's text already starts with the manifest's path.
                const std::string prefix = psx_path::utf8(manifest) + ": ";
                manifest_errors.push_back(why.rfind(prefix, 0) == 0 ? why : prefix + why);
                continue;
            }
            // Migration and install find a version by its folder names, so these must equal the
            // manifest's id and version.
            if (psx_path::utf8(id_folder.filename()) != package->id ||
                psx_path::utf8(version_folder.filename()) != package->version) {
                manifest_errors.push_back(psx_path::utf8(manifest) +
                                          ": package path does not match manifest id/version");
                continue;
            }
            if (std::find(excluded_package_ids.begin(), excluded_package_ids.end(), package->id) !=
                excluded_package_ids.end())
                continue;
            if (!allow_developer_features && !strip_developer_features(*package)) continue;
            package->origin = origin;
            // std::move is only a cast here; the pointer is emptied inside the assignment, after
            // both keys have been read through it.
            packages[package->id][package->version] = std::move(package);
        }
    }
    return true;
}

// Moves packages/<id>/<version> to installed/<id>/<version>. Trouble does not fail the scan: it
// becomes one entry in `manifest_errors`, and the old folder stays for the next scan to try again.
void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(legacy, ec);
    if (ec || !fs::exists(st)) return;
    const fs::path installed = installed_root();
    const fs::path bundled = root / "bundled";
    int failures = 0;
    // When the old catalog is a link or a plain file, `ids` stays empty, the loop is skipped and
    // the report below is made.
    bool listed = st.type() == fs::file_type::directory && link_on_the_way(root, legacy).empty();
    std::vector<fs::path> ids;
    if (listed) listed = sub_folders(legacy, &ids, ec);
    for (const fs::path& id_folder : ids) {
        std::vector<fs::path> versions;
        if (!sub_folders(id_folder, &versions, ec)) {
            listed = false;
            continue;
        }
        for (const fs::path& version_folder : versions) {
            // Nothing is moved or deleted through a link.
            if (!link_on_the_way(root, version_folder).empty()) {
                ++failures;
                continue;
            }
            const fs::path id = id_folder.filename(), version = version_folder.filename();
            std::error_code xec;
            // A version present in either new place wins: with bundled/a/1.0 there, packages/a/1.0
            // is deleted, not moved.
            if (fs::exists(fs::symlink_status(bundled / id / version, xec)) ||
                fs::exists(fs::symlink_status(installed / id / version, xec))) {
                remove_tree(version_folder, xec);
                continue;
            }
            fs::create_directories(installed / id, xec);
            // Checked after the creation, because create_directories accepts an existing link to a
            // folder.
            if (xec || !link_on_the_way(root, installed / id).empty()) {
                ++failures;
                continue;
            }
            // A rename cannot cross file systems; the copy below covers that case, and the source
            // goes only after the copy succeeded.
            fs::rename(version_folder, installed / id / version, xec);
            if (!xec) continue;
            if (copy_tree(version_folder, installed / id / version, xec)) remove_tree(version_folder, xec);
            else ++failures;
        }
    }
    // The count can be 0 here, when the only trouble was a folder that could not be listed.
    if (failures || !listed) {
        manifest_errors.push_back(psx_path::utf8(legacy) + ": could not migrate " + std::to_string(failures) +
                                  " package version(s) to " + psx_path::utf8(installed) +
                                  "; the old catalog was left in place");
        return;
    }
    remove_tree(legacy, ec);
}

std::shared_ptr<const ModPackage> ModPackageManager::selected_package(const std::string& package) const {
    return find_selected(packages, package, mod_selection_of(selections, package));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package, const std::string& feature) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    return p ? find_feature(*p, feature) : nullptr;
}

// Looks at the manager's own selections only; what another package's requirement switches on is
// answered by feature_implicitly_enabled().
bool ModPackageManager::feature_enabled(const std::string& package, const std::string& feature) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    return f && is_feature_enabled(*p, mod_selection_of(selections, package), *f);
}

// An entry in `quick_mods` under "package/feature" overrides the manifest either way: false hides
// a feature the manifest marks as quick. Without an entry the manifest's flag decides.
bool ModPackageManager::quick_visible(const std::string& package, const std::string& feature) const {
    auto it = quick_mods.find(package + "/" + feature);
    if (it != quick_mods.end()) return it->second;
    const ModFeature* f = selected_feature(package, feature);
    return f && f->quick;
}

// Ids that have a stored selection but no version in the catalog; the selections themselves are
// left as they are.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto& [id, selection] : selections) {
        auto it = packages.find(id);
        if (it == packages.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

}  // namespace PSXMorvekV4
