// The packager's check: the plug-in ids manifests on disc declare against
// the ids the program registers.
#include <set>

#include "psx_host_paths.h"
#include "psx_mod_audit.h"
#include "psx_mod_plugins.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

// The plug-in ids the manifests under `root` declare; errors and the count
// into `audit`.
void read_root(const fs::path& root, ModPluginAudit& audit, std::set<std::string>& declared) {
    std::error_code ec;
    // Default options: a linked folder is listed, never entered.
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "manifest.toml") continue;
        std::error_code type_ec;
        fs::file_type type = it->symlink_status(type_ec).type();
        if (type == fs::file_type::symlink || type == fs::file_type::unknown) type = it->status(type_ec).type();
        // A FIFO or a device under the name is handed to the reader too,
        // which refuses it without opening it: the packager hears of it.
        if (type == fs::file_type::directory) continue;
        ModPackage package;
        std::string error;
        if (!ModPackageManager::read_manifest(it->path(), &package, &error)) {
            audit.manifest_errors.push_back(error);
            continue;
        }
        ++audit.manifest_count;
        for (const ModPlugin& p : package.plugin) declared.insert(p.id);
    }
    if (ec) audit.manifest_errors.push_back(psx_path::utf8(root) + ": " + ec.message());
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots, const fs::path& own_bundled) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(fs::status(root, ec))) {
            audit.manifest_errors.push_back(psx_path::utf8(root) + ": not a directory");
            continue;
        }
        read_root(root, audit, declared);
    }
    std::set<std::string> shipped;
    std::error_code ec;
    if (!own_bundled.empty() && fs::is_directory(fs::status(own_bundled, ec))) {
        ModPluginAudit own;
        read_root(own_bundled, own, shipped);
    }
    audit.declared_ids.assign(declared.begin(), declared.end());
    const std::vector<std::string> registered = mod_registered_plugin_ids();
    const std::set<std::string> known(registered.begin(), registered.end());
    for (const std::string& id : registered)
        if (!declared.count(id) && !shipped.count(id)) audit.undeclared_ids.push_back(id);
    for (const std::string& id : declared)
        if (!known.count(id)) audit.unregistered_ids.push_back(id);
    return audit;
}

}  // namespace PSXMorvekV4
