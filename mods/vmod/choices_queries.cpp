// The user's choices, the feature and finding lists, and the three queries a
// plug-in makes while it is activated (its option values, its resource
// paths and the files of its own package).
#include <sys/stat.h>

#include <cstring>

#include "morvek_vmod_zip.h"
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// Copied whole with its NUL when it fits, else not at all.
int copy_out(const std::string& text, char* buffer, uint64_t capacity) {
    // The equal case is refused because the NUL needs a byte: a text of 7 characters fits a
    // capacity of 8, not 7.
    if (text.size() >= capacity) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Finds or creates the stored choice for a feature. Callers check first that the package and
// feature exist, since indexing would otherwise add entries for unknown names.
FeatureSelection& choice_of(Runtime& context, const Package& package, const std::string& feature) {
    PackageSelection& s = context.selections[package.id];
    // The first choice made for a package pins the version it was made against; a version already
    // selected is left alone.
    if (s.version.empty()) s.version = package.version;
    return s.features[feature];
}

// Shared lookup for options and resources; the member pointer picks which map of the current
// plug-in is read. It answers from the resolved plug-in, not from the selections. A result of 0
// covers no current plug-in, an unknown id and a buffer that is too small, and the caller cannot
// tell these apart.
int query(const std::map<std::string, std::string> ResolvedPlugin::*map, const char* id, char* buffer,
          uint32_t capacity, bool empty_is_none) {
    Runtime& context = state();
    if (!context.current_plugin || !id || !buffer || capacity == 0) return 0;
    const auto& values = context.current_plugin->*map;
    const auto it = values.find(id);
    if (it == values.end() || (empty_is_none && it->second.empty())) return 0;
    return copy_out(it->second, buffer, capacity);
}

// Borrowed pointers into the catalog, good until it is changed or rebuilt.
struct ListedFeature {
    const Package* package;
    const Feature* feature;
};

// Treats the features of the selected packages as one list. With 2 features in the first package
// and 3 in the second, index 3 passes the first, becomes 1 and names the second package's second
// feature.
bool feature_at(Runtime& context, uint64_t index, ListedFeature* out) {
    for (const auto& [id, versions] : context.catalog) {
        const Package* p = selected_package(context, id);
        if (!p) continue;
        if (index < p->features.size()) {
            *out = {p, &p->features[size_t(index)]};
            return true;
        }
        // Cannot wrap below zero, as index is at least this size once the test above has failed.
        index -= p->features.size();
    }
    return false;
}

}  // namespace

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

// Records an explicit choice and validates the selection again, so the findings match it. The
// result is 1 even when the choice causes a conflict; commit is where that is refused. Nothing
// reaches state.toml before commit.
int internal_mod_enable(const char* package_id, const char* feature_id, int enabled) {
    Runtime& context = state();
    if (!package_id || !feature_id) return 0;
    const Package* p = selected_package(context, package_id);
    if (!p || !find_feature(*p, feature_id)) {
        context.last_error = "Unknown package feature.";
        return 0;
    }
    FeatureSelection& f = choice_of(context, *p, feature_id);
    // Set for switching off as well, so a feature the user turned off differs from one never
    // touched.
    f.chosen = true;
    f.enabled = enabled != 0;
    store_validation(context, validate(context));
    context.last_error.clear();
    return 1;
}

int internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id, const char* value) {
    Runtime& context = state();
    if (!package_id || !feature_id || !option_id || !value) return 0;
    const Package* p = selected_package(context, package_id);
    const Option* option = nullptr;
    if (p)
        for (const Option& o : p->options)
            if (o.feature == feature_id && o.id == option_id) {
                option = &o;
                break;
            }
    // An unknown package, feature or option all end here, because option stays null when no
    // package is selected.
    if (!option) {
        context.last_error = "Unknown feature option.";
        return 0;
    }
    // Checked before choice_of runs, so a refused value leaves the earlier one in place and
    // creates no entry.
    if (!validate_option_value(*option, value, &context.last_error)) return 0;
    choice_of(context, *p, feature_id).values[option_id] = value;
    store_validation(context, validate(context));
    context.last_error.clear();
    return 1;
}

int vmod_enable(VmodContext* context, const char* package_id, const char* feature_id, int enabled) {
    return guarded(context, [&] { return internal_mod_enable(package_id, feature_id, enabled); });
}

int vmod_option_set(VmodContext* context, const char* package_id, const char* feature_id, const char* option_id,
                    const char* value) {
    return guarded(context, [&] { return internal_mod_set_option(package_id, feature_id, option_id, value); });
}

// The path is stored as given, without a look at the disk. An empty path withdraws the choice:
// state_text leaves it out, and the resource query treats an empty path as none.
int vmod_resource_set(VmodContext* context, const char* package_id, const char* feature_id, const char* resource_id,
                      const char* path) {
    return guarded(context, [&] {
        if (!package_id || !feature_id || !resource_id || !path) return 0;
        const Package* p = selected_package(*context, package_id);
        if (!p) return 0;
        bool known = false;
        for (const Resource& r : p->resources) known = known || (r.feature == feature_id && r.id == resource_id);
        if (!known) {
            context->last_error = "Unknown feature resource";
            return 0;
        }
        choice_of(*context, *p, feature_id).resources[resource_id] = path;
        context->last_error.clear();
        return 1;
    });
}

// Skips packages without a selected version just as feature_at does. The two must keep the same
// rule, or an index below this count could find no feature.
uint64_t vmod_feature_count(VmodContext* context) {
    if (!context) return 0;
    uint64_t n = 0;
    for (const auto& [id, versions] : context->catalog)
        if (const Package* p = selected_package(*context, id)) n += p->features.size();
    return n;
}

// The strings in out are borrowed from the catalog, so a caller that keeps them past an install or
// a new initialisation must copy them.
int vmod_feature_at(VmodContext* context, uint64_t index, VmodFeatureInfo* out) {
    return guarded(context, [&] {
        ListedFeature f;
        if (!out || !feature_at(*context, index, &f)) return 0;
        const bool enabled = feature_enabled(*context, *f.package, *f.feature);
        *out = {f.package->id.c_str(), f.feature->id.c_str(), f.feature->name.c_str(), f.feature->description.c_str(),
                enabled ? 1 : 0};
        return 1;
    });
}

uint64_t vmod_diagnostic_count(VmodContext* context) { return context ? context->diagnostics.size() : 0; }

// The strings point into the stored finding and last only as long as it does. A caller should copy
// them before changing a choice, which validates again and stores new findings.
int vmod_diagnostic_at(VmodContext* context, uint64_t index, VmodDiagnosticInfo* out) {
    if (!context || !out || index >= context->diagnostics.size()) return 0;
    const Diagnostic& d = context->diagnostics[size_t(index)];
    *out = {d.package_id.c_str(),       d.feature_id.c_str(), d.other_package_id.c_str(),
            d.other_feature_id.c_str(), d.subject.c_str(),    d.message.c_str()};
    return 1;
}

// An empty option value is a real answer here: the call gives 1 and an empty string.
int internal_mod_option(const char* option_id, char* buffer, uint32_t capacity) {
    return query(&ResolvedPlugin::options, option_id, buffer, capacity, false);
}

// An empty path means no file was chosen, so it gives 0, the same as an unknown id.
int internal_mod_resource(const char* resource_id, char* buffer, uint32_t capacity) {
    return query(&ResolvedPlugin::resources, resource_id, buffer, capacity, true);
}

// Gives the full path of a file in the current plug-in's own package. canonical needs the file to
// exist, so a missing asset gives 0 like a refused name.
int internal_mod_asset(const char* name, char* buffer, uint32_t capacity) {
    Runtime& context = state();
    if (!context.current_plugin || !name || !buffer || capacity == 0) return 0;
    if (!morvek::mods::safe_archive_name(name)) return 0;
    std::error_code ec;
    // Both sides are resolved. If only the file were, a mods folder reached through a link would
    // make its own files look as if they lay elsewhere.
    const fs::path directory = fs::canonical(context.current_plugin->directory, ec);
    if (ec) return 0;
    const fs::path file = fs::canonical(directory / path_from_utf8(name), ec);
    if (ec || !fs::is_regular_file(file, ec)) return 0;
    // A name that leaves the package through a link is refused.
    const fs::path rel = file.lexically_relative(directory);
    // From /m/a/1, the file /m/a/1/img/x.png is img/x.png and passes, while /m/b/y is ../../b/y
    // and is refused by its first part.
    if (rel.empty() || *rel.begin() == "..") return 0;
    return copy_out(utf8_of(file), buffer, capacity);
}

int vmod_option_get(VmodContext* context, const char* option_id, char* buffer, int capacity) {
    return guarded(context, [&] { return internal_mod_option(option_id, buffer, uint32_t(capacity)); });
}

int vmod_resource_get(VmodContext* context, const char* resource_id, char* buffer, int capacity) {
    return guarded(context, [&] { return internal_mod_resource(resource_id, buffer, uint32_t(capacity)); });
}

int vmod_asset_get(VmodContext* context, const char* name, char* buffer, int capacity) {
    return guarded(context, [&] { return internal_mod_asset(name, buffer, uint32_t(capacity)); });
}

}  // extern "C"
