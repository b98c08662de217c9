// Initialisation: bind a context to one game, rebuild its catalog from
// ROOT/packages/<id>/<version>/manifest.toml, read the user's choices back
// from ROOT/state.toml and validate them. One refused manifest fails the
// whole catalog; a state line that makes no sense is skipped.
#include <sys/stat.h>

#include "psx_host_open.h"
#include "psx_host_staging.h"
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// The choices of a few packages; a file far larger is not one this wrote.
constexpr PSXMorvekV4::HostFileKind kStateFile{"the mod library's state.toml", 16u << 20};

// The error_code overload gives false when the entry cannot be examined, so such an entry is
// passed over like a stray file. It follows links, which is why scan tests is_link before calling
// it.
bool is_directory_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);
}

// The kind of block the key lines belong to while read_state walks the file. Lines before the
// first header fall under none and are ignored, as happens to format_version.
enum class StateSection { none, package, feature, values, resource };

// A line reader for the shape state_text writes, not a general TOML parser. pkg, feat and res
// carry the current block's names from line to line, so an id must come before the lines that
// depend on it: a version line ahead of its id is dropped. The catalog must already be scanned,
// since a resource block may need its package's manifest.
void read_state(Runtime& context, std::string_view text) {
    StateSection section = StateSection::none;
    std::string pkg, feat, res;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the text's end; at then becomes size + 1, which
        // ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string line = manifest_line(text.substr(at, end - at));
        at = end + 1;
        if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
            section = line == "[[package]]"   ? StateSection::package
                      : line == "[[feature]]" ? StateSection::feature
                                              : StateSection::resource;
            // Without this, a block that lacks its own id would write into the package or feature
            // of the block before it.
            pkg.clear(), feat.clear(), res.clear();
            continue;
        }
        // Unlike the three headers above, this one keeps pkg and feat, because the values belong
        // to the feature block just read. After a package block feat is empty, so the values are
        // dropped.
        if (line == "[feature.values]") {
            section = StateSection::values;
            continue;
        }
        // Only the first equals sign splits the line: path = "/a=b" gives the key path and the raw
        // value "/a=b" with its quotes, which parse_string then takes apart.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(std::string_view(line).substr(0, eq));
        const std::string raw = trim(std::string_view(line).substr(eq + 1));
        std::string value;
        bool flag = false;
        switch (section) {
            case StateSection::none: break;
            case StateSection::package:
                if (key == "id" && parse_string(raw, &value)) {
                    pkg = value;
                    // Indexing alone creates the entry, so a package block without a usable
                    // version still leaves a selection with an empty one.
                    context.selections[pkg];
                } else if (key == "version" && !pkg.empty() && parse_string(raw, &value)) {
                    context.selections[pkg].version = value;
                }
                break;
            case StateSection::feature:
                if (key == "package_id" && parse_string(raw, &value)) {
                    pkg = value;
                    context.selections[pkg];
                } else if (key == "id" && parse_string(raw, &value)) {
                    feat = value;
                    if (!pkg.empty()) context.selections[pkg].features[feat];
                } else if (key == "enabled" && !pkg.empty() && !feat.empty() && parse_bool(raw, &flag)) {
                    FeatureSelection& f = context.selections[pkg].features[feat];
                    f.enabled = flag;
                    // Set only beside a value that parsed, so a feature block without a readable
                    // enabled line does not count as a choice made by the user.
                    f.chosen = true;
                }
                break;
            case StateSection::values:
                if (!pkg.empty() && !feat.empty() && parse_string(raw, &value))
                    context.selections[pkg].features[feat].values[key] = value;
                break;
            case StateSection::resource:
                if (key == "package_id" && parse_string(raw, &value)) {
                    pkg = value;
                    context.selections[pkg];
                } else if (key == "feature_id" && parse_string(raw, &value)) {
                    feat = value;
                    if (!pkg.empty()) context.selections[pkg].features[feat];
                } else if (key == "id" && parse_string(raw, &value)) {
                    res = value;
                    if (pkg.empty()) break;
                    // A resource block that gives no feature_id before its id gets its feature
                    // from the selected package's manifest. If no package is selected or no
                    // feature declares the resource, feat stays empty and the block's path line is
                    // ignored.
                    if (feat.empty())
                        if (const Package* p = selected_package(context, pkg))
                            for (const Feature& f : p->features) {
                                bool found = false;
                                for (const Resource& r : p->resources)
                                    found = found || (r.feature == f.id && r.id == res);
                                if (found) {
                                    feat = f.id;
                                    context.selections[pkg].features[feat];
                                    // When several features declare the same resource id, the
                                    // first in manifest order gets the path.
                                    break;
                                }
                            }
                    // Creates the resource with an empty path until the path line fills it;
                    // state_text leaves out a resource whose path is still empty.
                    if (!feat.empty()) context.selections[pkg].features[feat].resources[res];
                } else if (key == "path" && !pkg.empty() && !feat.empty() && !res.empty() &&
                           parse_string(raw, &value)) {
                    context.selections[pkg].features[feat].resources[res] = value;
                }
                break;
        }
    }
}

}  // namespace

// Rebuilds the catalog from an empty one, so Package pointers taken earlier dangle afterwards and
// folders deleted from disk disappear. After a false return the catalog may hold just the packages
// read before the failure, so callers must check the result before they validate.
bool scan(Runtime& context, std::string* error) {
    context.catalog.clear();
    const fs::path catalog = context.mods_root / "packages";
    std::error_code ec;
    fs::create_directories(context.mods_root, ec);
    if (ec) return refuse(error, "cannot create mods root: " + ec.message());
    // symlink_status looks at the link itself, so a dangling link also counts as existing and is
    // refused here, before create_directories could act on it.
    if (fs::exists(fs::symlink_status(catalog, ec)) && (is_link(catalog) || !inside(context.mods_root, catalog)))
        return refuse(error, "package catalog must be inside the mods directory");
    fs::create_directories(catalog, ec);
    if (ec) return refuse(error, "cannot create mods directory: " + ec.message());
    fs::directory_iterator packages(catalog, ec), end;
    if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
    for (; packages != end; packages.increment(ec)) {
        if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
        const fs::directory_entry& package_dir = *packages;
        // The link test has to come first: a link to a folder would pass the directory test below
        // and lead the scan out of the catalog. The version folders get the same order.
        if (is_link(package_dir.path())) return refuse(error, "package directories cannot be links");
        if (!is_directory_entry(package_dir)) continue;
        fs::directory_iterator versions(package_dir.path(), ec);
        if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
        for (; versions != end; versions.increment(ec)) {
            if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
            const fs::directory_entry& version_dir = *versions;
            if (is_link(version_dir.path())) return refuse(error, "package versions cannot be links");
            if (!is_directory_entry(version_dir)) continue;
            const fs::path manifest = version_dir.path() / "manifest.toml";
            if (is_link(manifest)) return refuse(error, "manifest cannot be a link");
            // A version folder without a regular manifest file is skipped without an error; a
            // manifest that is there but cannot be read fails the scan.
            if (!fs::is_regular_file(fs::symlink_status(manifest, ec))) continue;
            Package package;
            if (!read_manifest(manifest, &package, error)) return false;
            // The folder names must repeat the manifest's id and version, the layout
            // install_archive publishes. This also keeps two folders from claiming one catalog
            // slot: packages/a/1.0 holding a manifest for version 1.1 is refused, not filed over
            // packages/a/1.1.
            if (utf8_of(package_dir.path().filename()) != package.id ||
                utf8_of(version_dir.path().filename()) != package.version)
                return refuse(error, "package directory does not match manifest: " + utf8_of(manifest));
            package.directory = version_dir.path();
            // std::move is only a cast, so id and version still hold their text while they index
            // the maps; the contents move in the assignment that follows.
            context.catalog[package.id][package.version] = std::move(package);
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops as if the
        // folder were finished. Only ec tells a broken listing from a complete one.
        if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
    }
    if (ec) return refuse(error, "cannot scan mods directory: " + ec.message());
    return true;
}

// Resets the runtime in a fixed order: deactivate, clear, scan, read the choices, validate.
// initialized stays false until the last step, so after a failure installs and commits are refused
// until a later call succeeds.
bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, const std::string& digest,
                            std::string* error) {
    Runtime& context = state();
    internal_mod_runtime_deactivate();
    auto plugins = std::move(context.registered_plugins);
    auto resets = std::move(context.reset_callbacks);
    // Assigned in place, so the runtime keeps its address. The registered plug-ins and reset
    // callbacks are carried over because they do not come from the mods folder and nothing here
    // could rebuild them.
    context = Runtime();
    context.registered_plugins = std::move(plugins);
    context.reset_callbacks = std::move(resets);
    context.mods_root = root;
    context.game_id = game_id;
    context.target_digest = digest;
    // scan writes its reason to last_error; this passes the same text on to the caller.
    auto failed = [&] { return refuse(error, context.last_error); };
    if (game_id.empty() || !valid_digest_text(digest)) {
        context.last_error = "Invalid mod target identity";
        return failed();
    }
    // Staging folders of installs killed before they published.
    PSXMorvekV4::host_sweep_staging(root, ".staging-");
    if (!scan(context, &context.last_error)) return failed();
    context.selections.clear();
    const fs::path file = root / "state.toml";
    std::error_code ec;
    // A missing state file is no error: the selections stay empty. Anything present under the
    // name, a dangling link included, goes to the bounded reader and must be readable.
    if (fs::exists(fs::symlink_status(file, ec))) {
        // A FIFO or a device is never opened (and waited on): refused by look.
        std::string text, why;
        if (!PSXMorvekV4::host_read_bounded(file, kStateFile, &text, &why)) {
            context.last_error = "cannot read mod state";
            return failed();
        }
        read_state(context, text);
    }
    // Findings do not fail initialisation. They are kept for the diagnostic list, and commit is
    // what refuses a selection that has them.
    store_validation(context, validate(context));
    context.initialized = true;
    context.last_error.clear();
    return true;
}

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

// A null root means the relative folder mods. A null game id or digest becomes empty text and is
// then refused as an invalid target identity. The error text can be dropped here because
// last_error holds it too.
int internal_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* target_digest) {
    std::string discarded;
    return mod_runtime_initialize(mods_root ? path_from_utf8(mods_root) : fs::path("mods"), game_id ? game_id : "",
                                  target_digest ? target_digest : "", &discarded)
               ? 1
               : 0;
}

int vmod_initialize(VmodContext* context, const char* mods_root, const char* game_id, const char* target_digest) {
    return guarded(context, [&] { return internal_mod_runtime_initialize_c(mods_root, game_id, target_digest); });
}

}  // extern "C"
