// What is in effect: the resource path a feature uses, the in-package
// requires_feature rules, and the features other packages' requirements
// switch on. Nothing here changes the manager.
#include <functional>
#include <vector>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

// Three sources in order: the path stored in the selection, the package's own default, then
// `fallback`. An unknown or legacy feature gives an empty path.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                 const std::string& resource, const fs::path& fallback) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    if (auto s = selection.features.find(feature); s != selection.features.end()) {
        auto r = s->second.resources.find(resource);
        // Returned as stored, without looking at the disk; an empty stored text counts as no
        // choice.
        if (r != s->second.resources.end() && !r->second.empty()) return path_from_utf8(r->second);
    }
    const ModResource* r = find_resource(package, feature, resource);
    if (r && !r->default_value.empty() && !package.directory.empty()) {
        const fs::path candidate = package.directory / path_from_utf8(r->default_value);
        const bool folder = r->format == "directory" || r->format == "folder";
        std::error_code ec;
        const fs::file_status st = fs::status(candidate, ec);
        const bool kind = !ec && (folder ? fs::is_directory(st) : fs::is_regular_file(st));
        // The default must exist, be of the declared kind (a folder for "directory" or "folder",
        // else a regular file) and lie inside the package folder.
        if (kind && !canonical_contained_path(package.directory, candidate).empty()) return candidate;
        // A default that is declared but unusable gives an empty path, not `fallback`, which
        // serves only when there is no default to try.
        return {};
    }
    return fallback;
}

// Depth-first over the constraints with an explicit stack: a chain is as
// long as the package's feature list, which a manifest does not bound.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
    struct Frame {
        std::string feature;
        size_t next = 0;  // the constraint to look at next
    };
    // Already on the path being walked, so there is nothing to add. The starting feature is not
    // switched on here; callers do that themselves.
    if (!visiting.insert(feature).second) return true;
    std::vector<Frame> stack{{feature, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        bool descended = false;
        while (top.next < package.constraint.size()) {
            // `next` moves on before the constraint is handled, so a frame resumed after a descent
            // continues with the one that follows.
            const ModConstraint& c = package.constraint[top.next++];
            if (c.kind != ModConstraintKind::requires_feature || c.feature != top.feature) continue;
            const ModFeature* required = find_feature(package, c.requires_feature);
            if (!required || required->legacy) {
                if (error) *error = top.feature + ": has an invalid feature requirement";
                // Takes out exactly what this call put in, so `visiting` is back as the caller
                // gave it. Changes already made to `selection` stay, which is why
                // effective_selections() passes a copy.
                for (const Frame& f : stack) visiting.erase(f.feature);
                return false;
            }
            ModFeatureSelection& record = selection.features[required->id];
            // Done before the cycle test: when A requires B and B requires A, both records are
            // written, though A is not walked again.
            record.enabled = true;
            record.explicit_choice = true;
            // Overwrites the value held so far, so of two constraints on one option the one
            // reached last decides.
            if (!c.requires_option.empty()) record.values[c.requires_option] = c.requires_value;
            if (visiting.insert(required->id).second) {
                // push_back may move the frames and leave `top` dangling, so the inner loop is
                // left at once and `top` is fetched anew.
                stack.push_back({required->id, 0});
                descended = true;
                break;
            }
        }
        if (descended) continue;
        // `visiting` holds only the features on the current path. One that is reached by two
        // branches is walked twice, so the values its requirements set are applied each time.
        visiting.erase(stack.back().feature);
        stack.pop_back();
    }
    return true;
}

// The opposite of apply_feature_requirements(): a feature whose requirement is not met is switched
// off, instead of the missing one being switched on. Passes repeat because each loss can break
// another feature. With A requiring B, B requiring C, C off and the rules in that order, the first
// pass drops B, the second A, and the third changes nothing.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraint) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* f = find_feature(package, c.feature);
            if (!f || f->legacy || !is_feature_enabled(package, selection, *f)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            ModFeatureSelection& record = selection.features[f->id];
            record.enabled = false;
            record.explicit_choice = true;
            changed = true;
        }
    }
}

// Works on a copy of `selections` and repeats until a pass switches nothing on, since a feature
// switched on may have requirements of its own. Each of the three output lists may be null. A
// requirement that cannot be met is reported and skipped; the others still apply.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const {
    std::map<std::string, ModSelection> result = selections;
    // Requirements already dealt with, as requiring package and feature, then required package and
    // feature. This reports each failure once however many passes run, and bounds the passes.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    auto report = [&](const std::string& requiring, const ModFeatureRequirement& r, const std::string& reason) {
        const std::string message =
            requiring + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
        if (messages) messages->push_back(message);
        if (diagnostics)
            diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, requiring,
                                    r.feature, r.package, r.requires_feature});
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [id, versions] : packages) {
            const std::shared_ptr<const ModPackage> p = find_selected(packages, id, mod_selection_of(result, id));
            // The version is picked from `result`, not from `selections`, so it follows what
            // earlier requirements changed.
            if (!p || p->requirement.empty()) continue;
            for (const ModFeatureRequirement& r : p->requirement) {
                // Looked up again for each requirement, because the one before may have replaced a
                // selection in `result`, even this package's own.
                const ModSelection& mine = mod_selection_of(result, id);
                const ModFeature* f = find_feature(*p, r.feature);
                // A legacy feature has no switch of its own here; the package's `enabled` flag
                // stands for it.
                if (!f || !(f->legacy ? mine.enabled : is_feature_enabled(*p, mine, *f))) continue;
                bool when = true;
                for (const auto& [option, value] : r.when)
                    if (effective_option_value(*p, mine, r.feature, option) != value) when = false;
                // Left before the requirement is marked as handled: if a later pass changes the
                // option so that the condition holds, it is still taken up.
                if (!when) continue;
                if (!handled.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
                auto other = packages.find(r.package);
                if (other == packages.end() || other->second.empty()) {
                    report(id, r, "package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                const std::shared_ptr<const ModPackage> q =
                    find_selected(packages, r.package, mod_selection_of(result, r.package));
                if (!q) {
                    report(id, r, "the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(q->version, r.version)) {
                    report(id, r, r.package + " " + q->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* required = find_feature(*q, r.requires_feature);
                if (!required || required->legacy) {
                    report(id, r, r.package + " " + q->version + " has no feature " + r.requires_feature);
                    continue;
                }
                // Already on, by choice or through an earlier requirement, so it is not listed as
                // implicit again.
                if (is_feature_enabled(*q, mod_selection_of(result, r.package), *required)) continue;
                // Changed as a copy and stored only on success, so a failure halfway through the
                // in-package requirements leaves `result` as it was.
                ModSelection copy = mod_selection_of(result, r.package);
                ModFeatureSelection& record = copy.features[required->id];
                record.enabled = true;
                record.explicit_choice = true;
                std::set<std::string> visiting;
                std::string why;
                if (!apply_feature_requirements(*q, copy, required->id, visiting, &why)) {
                    report(id, r, why);
                    continue;
                }
                result[r.package] = std::move(copy);
                // Only the feature named by the requirement is listed. If a/x requires b/y and b/y
                // requires b/z, both y and z are on in `result`, but the entry is {b, y, a, x}.
                if (implicit) implicit->push_back({r.package, required->id, id, r.feature});
                changed = true;
            }
        }
    }
    return result;
}

// Nothing is cached: each call works the requirements out again from the present selections.
std::vector<ModResolution::ImplicitFeature> ModPackageManager::implicit_features() const {
    std::vector<ModResolution::ImplicitFeature> out;
    effective_selections(&out, nullptr, nullptr);
    return out;
}

// False for a feature that the manager's own selections already enable, so "implicit" means on
// solely because of another feature's requirement.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package, const std::string& feature) const {
    if (feature_enabled(package, feature)) return false;
    for (const ModResolution::ImplicitFeature& f : implicit_features())
        if (f.package == package && f.feature == feature) return true;
    return false;
}

// The resource's `when` conditions are tested against the manager's own selections, without what
// requirements add. An unknown package, feature or resource gives false.
bool ModPackageManager::feature_resource_active(const std::string& package, const std::string& feature,
                                                const std::string& resource) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    return r && conditions_match(*p, mod_selection_of(selections, package), feature, r->when);
}

std::string ModPackageManager::feature_option_value(const std::string& package, const std::string& feature,
                                                    const std::string& option) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    return p ? effective_option_value(*p, mod_selection_of(selections, package), feature, option) : std::string();
}

// Takes the values from the resolution's selections, so options set by requirements show up, while
// the package version still comes from the manager's present selection. Without a selected package
// the text is empty.
std::string ModPackageManager::feature_option_value(const ModResolution& resolution, const std::string& package,
                                                    const std::string& feature, const std::string& option) const {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    return p ? effective_option_value(*p, mod_selection_of(resolution.selections, package), feature, option)
             : std::string();
}

}  // namespace PSXMorvekV4
