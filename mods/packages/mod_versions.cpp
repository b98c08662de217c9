// Finding a package's parts by id, the version and state in force under a
// selection, and semantic versions with their one-comparator ranges.
#include <algorithm>
#include <set>

#include "packages/mod_package_rules.h"

namespace PSXMorvekV4 {

// Works out what is in force for a package: which version, which features are on and which value
// an option has under a selection. find_selected picks a catalog version with compare_semver,
// which rests on parse_semver, as the caret range in version_satisfies does directly.
// conditions_match reads options through effective_option_value, which tries the selection before
// the default that find_option locates. The find functions for features, options and resources
// return pointers into the package's own lists, so changing those lists, as
// strip_developer_features does, can invalidate them.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature) {
    for (const ModFeature& f : package.feature)
        if (f.id == feature) return &f;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option) {
    for (const ModOption& o : package.option)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource) {
    for (const ModResource& r : package.resource)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

std::shared_ptr<const ModPackage> find_selected(const ModCatalog& catalog, const std::string& package,
                                                const ModSelection& selection) {
    auto it = catalog.find(package);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    // A pinned version has to be in the catalog under exactly this text; a missing one gives null
    // instead of falling back to the newest.
    if (!selection.version.empty()) {
        auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : v->second;
    }
    // Semantic order decides here, because text order would rank 1.9.0 above 1.10.0. The emptiness
    // test above is what makes std::next on begin() valid.
    auto best = it->second.begin();
    for (auto v = std::next(best); v != it->second.end(); ++v)
        if (compare_semver(v->first, best->first) > 0) best = v;
    return best->second;
}

bool is_feature_enabled(const ModPackage&, const ModSelection& selection, const ModFeature& feature) {
    if (feature.legacy) return selection.enabled;
    auto it = selection.features.find(feature.id);
    // An entry can hold option values without any choice of on or off, so its enabled flag counts
    // only when explicit_choice is set; otherwise the package's default applies.
    if (it != selection.features.end() && it->second.explicit_choice) return it->second.enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.feature)
        if (is_feature_enabled(package, selection, f)) return true;
    return false;
}

// A legacy feature keeps its values directly on the selection, any other under its own entry. A
// stored value is returned as it stands, and an unknown option without one yields an empty string,
// which the HD texture plug-in takes as replacements on.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option) {
    if (const ModFeature* f = find_feature(package, feature)) {
        if (f->legacy) {
            if (auto v = selection.values.find(option); v != selection.values.end()) return v->second;
        } else if (auto s = selection.features.find(feature); s != selection.features.end()) {
            if (auto v = s->second.values.find(option); v != s->second.values.end()) return v->second;
        }
    }
    const ModOption* o = find_option(package, feature, option);
    return o ? o->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& when) {
    // All pairs must hold, so an empty condition list matches.
    for (const auto& [option, value] : when)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

bool strip_developer_features(ModPackage& package) {
    // Holds copies of the ids, because the first drop erases the features themselves and the later
    // drops still need the ids to find what belonged to them.
    std::set<std::string> gone;
    for (const ModFeature& f : package.feature)
        if (f.channel == ModChannel::developer) gone.insert(f.id);
    // The result says whether a feature is left, not whether something was removed.
    if (gone.empty()) return !package.feature.empty();
    auto drop = [&](auto& list, auto owner) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return gone.count(owner(e)) > 0; }),
                   list.end());
    };
    drop(package.feature, [](const ModFeature& f) { return f.id; });
    drop(package.option, [](const ModOption& e) { return e.feature; });
    drop(package.constraint, [](const ModConstraint& e) { return e.feature; });
    drop(package.requirement, [](const ModFeatureRequirement& e) { return e.feature; });
    drop(package.patch, [](const ModPatch& e) { return e.feature; });
    drop(package.overlay, [](const ModOverlay& e) { return e.feature; });
    drop(package.plugin, [](const ModPlugin& e) { return e.feature; });
    drop(package.resource, [](const ModResource& e) { return e.feature; });
    return !package.feature.empty();
}

namespace {

// One or more ASCII digits that fit a signed 64-bit number.
bool parse_number(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Tested before multiplying, since signed overflow is undefined. With v at
        // 922337203685477580 a final 7 gives exactly INT64_MAX and passes, while a final 8 lowers
        // the limit by one and is refused.
        if (v > (INT64_MAX - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

}  // namespace

SemVer parse_semver(const std::string& text) {
    SemVer v;
    const size_t dash = text.find('-');
    const std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) {
        v.prerelease = text.substr(dash + 1);
        // The version names the package's folder: only the characters a
        // semantic version uses, so no separator or control byte.
        for (char c : v.prerelease)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '+'))
                return v;
    }
    const size_t a = core.find('.');
    if (a == std::string::npos) return v;
    const size_t b = core.find('.', a + 1);
    if (b == std::string::npos) return v;
    if (!parse_number(core.substr(0, a), &v.major) || !parse_number(core.substr(a + 1, b - a - 1), &v.minor) ||
        !parse_number(core.substr(b + 1), &v.patch))
        return v;
    v.valid = true;
    return v;
}

int compare_semver(const std::string& a, const std::string& b) {
    const SemVer x = parse_semver(a), y = parse_semver(b);
    // If either side fails to parse, both are ordered as plain text, so the caller still gets -1,
    // 0 or 1.
    if (!x.valid || !y.valid) {
        const int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    for (auto [p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}})
        if (p != q) return p < q ? -1 : 1;
    // With equal numbers a release outranks its prereleases: 1.0.0 compares above 1.0.0-rc.
    if (x.prerelease.empty() != y.prerelease.empty()) return x.prerelease.empty() ? 1 : -1;
    const int c = x.prerelease.compare(y.prerelease);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool version_satisfies(const std::string& version, const std::string& range) {
    if (range.empty() || range == "*") return true;
    // The two-character operators must be tried before ">" and "<", or ">=1.2.0" would be compared
    // with the text "=1.2.0".
    if (range.rfind(">=", 0) == 0) return compare_semver(version, range.substr(2)) >= 0;
    if (range.rfind("<=", 0) == 0) return compare_semver(version, range.substr(2)) <= 0;
    if (range[0] == '>') return compare_semver(version, range.substr(1)) > 0;
    if (range[0] == '<') return compare_semver(version, range.substr(1)) < 0;
    if (range[0] == '^') {
        const SemVer base = parse_semver(range.substr(1)), v = parse_semver(version);
        // "^1.2.0" accepts 1.9.3 but refuses 1.1.9 as too low and 2.0.0 for its major number. Both
        // sides must parse, so the text fallback of compare_semver is not reached here.
        return base.valid && v.valid && base.major == v.major && compare_semver(version, range.substr(1)) >= 0;
    }
    return version == range;
}

}  // namespace PSXMorvekV4
