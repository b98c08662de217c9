// Validation: every enabled feature of every selected package checked
// against the bound target, its requirements, the files chosen for its
// resources and the registered plug-ins. It reports every finding and never
// refuses to run; the caller decides what a finding means.
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// Creates the selection entry on first use and pins the version found then. A version added to the
// catalog later does not replace it while the pinned one is still there.
PackageSelection& package_choice(Runtime& context, const Package& package) {
    PackageSelection& s = context.selections[package.id];
    if (s.version.empty()) s.version = package.version;
    return s;
}

// Recording a finding also clears ok. The two last arguments name the other side of a conflict and
// stay empty for findings about a single feature.
void finding(ValidationResult& result, const std::string& package, const std::string& feature,
             const std::string& subject, const std::string& message, const std::string& other_package = {},
             const std::string& other_feature = {}) {
    result.ok = false;
    result.diagnostics.push_back({package, feature, other_package, other_feature, subject, message});
}

// The first row of the resource table that applies; null when none does.
const char* resource_finding(const Resource& r, const std::string& chosen) {
    const bool folder = resource_is_directory(r);
    // An optional resource passes only while nothing is chosen; once a path is set, it is checked
    // like a required one.
    if (chosen.empty()) return !r.required ? nullptr : folder ? "Required: select a folder" : "Required: select a file";
    // With an error code, a missing or unreadable path becomes a finding instead of an exception.
    std::error_code ec;
    const fs::path path = path_from_utf8(chosen);
    // Folders need only exist; size and digest apply to files.
    if (folder) return fs::is_directory(path, ec) ? nullptr : "Folder not found";
    if (!fs::is_regular_file(path, ec)) return "File not found";
    // A size of 0 means that none was declared. This comes before hashing, so a file of the wrong
    // length is rejected without being read through.
    if (r.size != 0) {
        const uint64_t size = fs::file_size(path, ec);
        if (ec || size != uint64_t(r.size)) return "File size does not match";
    }
    if (!r.sha256.empty()) {
        std::string digest;
        if (!sha256_file(path, &digest, nullptr) || digest != r.sha256) return "Resource SHA-256 does not match";
    }
    return nullptr;
}

}  // namespace

// Returns null only for an unknown id or one without versions. A chosen version missing from the
// catalog falls back to the last one listed.
const Package* selected_package(Runtime& context, const std::string& id) {
    const auto it = context.catalog.find(id);
    if (it == context.catalog.end() || it->second.empty()) return nullptr;
    const auto chosen = context.selections.find(id);
    if (chosen != context.selections.end() && !chosen->second.version.empty()) {
        const auto v = it->second.find(chosen->second.version);
        if (v != it->second.end()) return &v->second;
    }
    // Versions order as texts: "9.0" comes after "10.0".
    return &it->second.rbegin()->second;
}

// Until the user has chosen, the default is copied in again on each call, so the stored value
// follows the package. After that the user's choice wins.
bool feature_enabled(Runtime& context, const Package& package, const Feature& feature) {
    FeatureSelection& f = package_choice(context, package).features[feature.id];
    if (f.chosen) return f.enabled;
    f.enabled = feature.default_enabled;
    return f.enabled;
}

// Returns an empty string when no path was chosen, which resource_finding treats as unselected.
std::string resource_path(Runtime& context, const Package& package, const Feature& feature, const Resource& resource) {
    const FeatureSelection& f = package_choice(context, package).features[feature.id];
    const auto it = f.resources.find(resource.id);
    return it == f.resources.end() ? std::string() : it->second;
}

bool resource_is_directory(const Resource& resource) {
    return resource.format == "directory" || resource.format == "folder";
}

// Walks the enabled features, collects findings and resolves their plug-ins into claimed, where
// each key has one holder. It also writes to the context, since the lookups create missing
// selection entries.
ValidationResult validate(Runtime& context) {
    ValidationResult result;
    std::map<std::string, ResolvedPlugin> claimed;
    for (const auto& [id, versions] : context.catalog) {
        const Package* package = selected_package(context, id);
        if (!package) continue;
        for (const Feature& feature : package->features) {
            if (!feature_enabled(context, *package, feature)) continue;
            bool target = false;
            // The game id and the ROM digest must match in the same target entry; half a match
            // from each of two entries does not count.
            for (const Target& t : package->targets)
                target = target || (t.game_id == context.game_id && t.rom_sha256 == context.target_digest);
            if (!target) {
                finding(result, package->id, feature.id, "target:" + context.game_id,
                        "This feature does not support the selected stock ROM.");
                // An unsupported target ends the work on this feature, so it gets this one finding
                // and claims no plug-in.
                continue;
            }
            for (const std::string& need : feature.requires_) {
                // "core/input" means feature "input" of package "core". Without a slash, npos + 1
                // wraps to 0 and the whole text serves as both: "core" means feature "core" of
                // package "core".
                const size_t slash = need.find('/');
                const Package* other = selected_package(context, need.substr(0, slash));
                const Feature* required = other ? find_feature(*other, need.substr(slash + 1)) : nullptr;
                // Only the direct requirement is tested; the required feature has its own
                // requirements checked when the outer loops reach it.
                if (!required || !feature_enabled(context, *other, *required))
                    finding(result, package->id, feature.id, "requires:" + need, "Required feature is not enabled.");
            }
            for (const Resource& r : package->resources) {
                if (r.feature != feature.id) continue;
                if (const char* why = resource_finding(r, resource_path(context, *package, feature, r)))
                    finding(result, package->id, feature.id, "resource:" + r.id, why);
            }
            for (const std::string& plugin : feature.plugins) {
                const auto reg = context.registered_plugins.find(plugin);
                if (reg == context.registered_plugins.end() || !reg->second.activate) {
                    finding(result, package->id, feature.id, "plugin:" + plugin,
                            "The executable does not provide this trusted plugin.");
                    continue;
                }
                ResolvedPlugin resolved{plugin, package->id,        feature.id, reg->second.activate,
                                        {},     package->directory, {}};
                // Optional resources without a chosen path are included too, with an empty string.
                for (const Resource& r : package->resources)
                    if (r.feature == feature.id)
                        resolved.resources[r.id] = resource_path(context, *package, feature, r);
                const FeatureSelection& chosen = context.selections[package->id].features[feature.id];
                for (const Option& o : package->options) {
                    if (o.feature != feature.id) continue;
                    const auto v = chosen.values.find(o.id);
                    // Options the user never set take the package's default, so the plug-in
                    // receives a value for every option of its feature.
                    resolved.options[o.id] = v != chosen.values.end() ? v->second : o.default_value;
                }
                // An exclusive name replaces the plug-in id in the key: plug-ins "a" and "b" that
                // both hold "hud" meet at "exclusive:hud". The prefixes keep a plug-in called
                // "hud" apart from that name.
                const std::string key =
                    reg->second.exclusive.empty() ? "plugin:" + plugin : "exclusive:" + reg->second.exclusive;
                const auto held = claimed.find(key);
                // The first claimant keeps the key and both sides get a finding naming the other.
                // A third claimant is again reported against the first.
                if (held != claimed.end()) {
                    const char* msg = "Two enabled features claim the same plugin or exclusive resource.";
                    finding(result, package->id, feature.id, key, msg, held->second.package_id,
                            held->second.feature_id);
                    finding(result, held->second.package_id, held->second.feature_id, key, msg, package->id,
                            feature.id);
                    continue;
                }
                claimed.emplace(key, std::move(resolved));
            }
        }
    }
    // The order follows the sorted keys, not the catalog, so "exclusive:" entries come before
    // "plugin:" ones. Plug-ins of features with findings can be among them, so check ok before
    // using the list.
    for (auto& [key, plugin] : claimed) result.plugins.push_back(std::move(plugin));
    return result;
}

// Replaces the verdict, findings and plug-ins together so that they describe the same run. The
// active_plugins list that activation uses is not changed here.
void store_validation(Runtime& context, ValidationResult result) {
    context.valid = result.ok;
    context.diagnostics = std::move(result.diagnostics);
    context.resolved_plugins = std::move(result.plugins);
}

}  // namespace MorvekMod
