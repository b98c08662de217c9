// The resolver: the catalog and the player's choices made into one plan for
// the running title. It picks the packages that take part, checks their
// dependencies, conflicts, constraints and stored values, orders them so a
// package follows what it depends on, gathers their writes, overlays,
// plug-ins and resources, and checks the claims against each other. Every
// problem is listed; a plan with any is refused whole.
#include <algorithm>
#include <functional>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_plan.h"
#include "psx_mod_plugins.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

using Active = std::map<std::string, std::shared_ptr<const ModPackage>>;

// Where a stored value that the option refuses came from, and what it
// takes: the Mods page only sets values it allows, so a hand edit put it there.
std::string allowed_values_text(const ModOption& o) {
    // The result is appended to an error message, so it begins with its own separator. An integer
    // option might end "; allowed 0..10 in steps of 2".
    std::string out = "; set in mods/state.toml";
    switch (o.type) {
        case ModOptionType::boolean: return out + "; allowed true or false";
        case ModOptionType::integer:
            return out + "; allowed " + std::to_string(o.min) + ".." + std::to_string(o.max) + " in steps of " +
                   std::to_string(o.step);
        case ModOptionType::choice: {
            out += "; allowed";
            for (size_t i = 0; i < o.choice.size(); ++i) out += (i ? ", " : " ") + o.choice[i].value;
            return out;
        }
        // No list of allowed values is given for these two types, so the message ends after the
        // place the value came from.
        case ModOptionType::decimal:
        case ModOptionType::binding: break;
    }
    return out;
}

// One matching entry is enough, but within an entry all three tests must hold. "*" takes any game
// and an empty digest any image; a package without targets matches nothing.
bool targets(const ModPackage& p, const std::string& game, const std::string& exe, const std::string& disc) {
    for (const ModTarget& t : p.target)
        if ((t.game_id == "*" || t.game_id == game) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc))
            return true;
    return false;
}

// A feature name the package does not have counts as off.
bool feature_on(const ModPackage& p, const ModSelection& s, const std::string& feature) {
    const ModFeature* f = find_feature(p, feature);
    return f && is_feature_enabled(p, s, *f);
}

bool integer_holds(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
    int64_t v = 0;
    // A value that is not a canonical integer fails the condition whatever the operator, so even
    // `ne` does not hold for it.
    if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), &v))
        return false;
    const int64_t w = patch.when_integer_value;
    switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq: return v == w;
        case ModIntegerPredicateOp::ne: return v != w;
        case ModIntegerPredicateOp::lt: return v < w;
        case ModIntegerPredicateOp::le: return v <= w;
        case ModIntegerPredicateOp::gt: return v > w;
        case ModIntegerPredicateOp::ge: return v >= w;
    }
    return false;
}

// Sorts pointers, leaving the package's own lists alone. Items with equal `order` keep their
// manifest order, which the canonical text, and so the fingerprint, depends on.
template <class T>
std::vector<const T*> by_order(const std::vector<const T*>& items) {
    std::vector<const T*> out = items;
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

// Verified content of one package's resources, loaded once a package.
// Previews take content from the cache of unchanged files; commits always
// read and hash it afresh.
class ResourceLoader {
  public:
    // Keeps references, so the package and the selection must outlive the loader. resolve() makes
    // a new one for each package inside its loop.
    ResourceLoader(const ModPackage& p, const ModSelection& s, bool preview) : p_(p), s_(s), preview_(preview) {}

    bool load(const std::string& feature, const ModResource& r, std::shared_ptr<const ModBytes>& out,
              std::string& message) {
        // The feature is part of the key, so the same resource id under two features is loaded
        // separately.
        auto key = std::make_pair(feature, r.id);
        if (auto it = loaded_.find(key); it != loaded_.end()) {
            out = it->second;
            return true;
        }
        const fs::path path = effective_resource_path(p_, s_, feature, r.id, {});
        ModFileStamp stamp;
        std::string digest;
        const std::string tag = "media:" + r.format;
        // A cached entry counts only if its digest and size still match what the manifest states,
        // so an updated manifest does not get the old content. A commit fails the first test and
        // goes straight to the file.
        if (!(preview_ && mod_media_cache_lookup(path, tag, &stamp, &out, &digest) && digest == r.sha256 &&
              out->size() == r.size)) {
            // A failure is not remembered: another overlay that uses the same resource tries again
            // and reports its own error.
            if (!load_mod_media(path, r.format, r.size, r.sha256, out, &message)) return false;
            if (preview_) mod_media_cache_store(path, tag, stamp, out, r.sha256);
        }
        loaded_[key] = out;
        return true;
    }

  private:
    const ModPackage& p_;
    const ModSelection& s_;
    bool preview_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const ModBytes>> loaded_;
};

// An overlay's file read whole, with its digest; a preview takes both from
// the cache while the file is unchanged.
bool overlay_file(const fs::path& file, bool preview, ModBytes& bytes, std::string& digest, std::string& message) {
    // The cached bytes are shared, so they are copied for the caller, who moves its buffer into
    // the plan. The "overlay" tag keeps these entries apart from the "media:" ones for the same
    // path.
    std::shared_ptr<const ModBytes> cached;
    ModFileStamp stamp;
    if (preview && mod_media_cache_lookup(file, "overlay", &stamp, &cached, &digest)) {
        bytes = *cached;
        return true;
    }
    if (!read_file(file, &bytes, &message)) return false;
    // This is the digest of what was read, not the one the manifest states; comparing the two is
    // left to the caller.
    digest = fingerprint_text(bytes.data(), bytes.size());
    if (preview) mod_media_cache_store(file, "overlay", stamp, std::make_shared<const ModBytes>(bytes), digest);
    return true;
}

}  // namespace

// Problems are returned in plan.errors, and `ok` is set at the very end, so a caller has to test
// it before using the plan. Steps 1 to 4 must finish without an error before any content is
// gathered. A preview may use cached content and leaves out what prepared packages supply.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
    ModResolution plan;
    // 1. What is in effect, requirements of other packages included.
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    // 2. The packages that take part.
    Active active;
    for (const auto& [id, versions] : packages) {
        const ModSelection& sel = mod_selection_of(effective, id);
        const std::shared_ptr<const ModPackage> p = find_selected(packages, id, sel);
        if (!p) {
            // A package without a selection entry is passed over quietly; the error is for a
            // choice that no installed version meets.
            if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // Tested before the target, so a package for another game is no error while all its
        // features are off.
        if (!has_enabled_feature(*p, sel)) continue;
        if (!targets(*p, game_id, exe_sha256, disc_sha256)) {
            plan.errors.push_back("package does not target this game/image: " + id);
            continue;
        }
        // Keyed by id, so one version of a package takes part, and the loops over `active` run in
        // id order on all machines.
        active[id] = p;
    }

    // 3. Checks on each package.
    const std::map<std::string, ModBuiltinResolver>& builtins = builtin_resolvers();
    for (const auto& [id, p] : active) {
        const ModSelection& sel = mod_selection_of(effective, id);
        // The dependency has to be active, not merely installed; one that is installed but
        // switched off is reported as missing.
        for (const ModRequirement& d : p->dependency) {
            auto dep = active.find(d.id);
            if (dep == active.end()) plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(dep->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        // It is enough that one of the two packages names the other. If both do, the conflict is
        // listed twice.
        for (const std::string& c : p->conflicts)
            if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
        std::string failing, message;
        if (!package_constraints_satisfied(*p, sel, &failing, &message))
            plan.errors.push_back(id + "/" + failing + ": " + message);
        // Without a selection entry there are no stored values to check, and the options stand at
        // their defaults.
        if (effective.count(id)) {
            for (const ModOption& o : p->option) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f) continue;
                const std::map<std::string, std::string>* values = nullptr;
                if (f->legacy) {
                    if (sel.enabled) values = &sel.values;
                } else if (is_feature_enabled(*p, sel, *f)) {
                    if (auto fs_ = sel.features.find(f->id); fs_ != sel.features.end()) values = &fs_->second.values;
                }
                // `values` stays null for a feature that is off, so a bad value stored there does
                // not stop the plan until the feature is switched on.
                if (!values) continue;
                auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id + allowed_values_text(o));
            }
        }
        const std::string prefix = "builtin:";
        if (p->resolver.compare(0, prefix.size(), prefix) == 0) {
            const std::string name = p->resolver.substr(prefix.size());
            if (!builtins.count(name)) plan.errors.push_back(id + ": built-in resolver is unavailable: " + name);
        }
    }

    // 4. Dependency order: a package after the packages it depends on,
    // packages that do not depend on each other in id order.
    std::map<std::string, int> visit;  // 1 in progress, 2 done
    // A depth-first walk that adds a package after its dependencies. If "a" depends on "c" and
    // "b", the result is b, c, a. Later steps go through the packages in this order, so the
    // contributions of "a" come last.
    std::function<void(const std::string&)> order = [&](const std::string& id) {
        // operator[] starts an unseen id at 0. The reference survives the insertions made by the
        // recursive calls, as std::map elements stay in place.
        int& state = visit[id];
        if (state == 2) return;
        // Coming back to a package still in progress means it depends on itself through others.
        // For a and b that depend on each other, the walk a, b, a stops here and names "a".
        // Returning also ends what would be endless recursion.
        if (state == 1) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        state = 1;
        const std::shared_ptr<const ModPackage>& p = active.at(id);
        // Dependencies that are not active were reported in step 3 and are left out here, since
        // active.at() would throw on them. Sorting removes the influence of the manifest's order.
        std::vector<std::string> deps;
        for (const ModRequirement& d : p->dependency)
            if (active.count(d.id)) deps.push_back(d.id);
        std::sort(deps.begin(), deps.end());
        for (const std::string& d : deps) order(d);
        visit[id] = 2;
        plan.packages.push_back(p);
    };
    for (const auto& [id, p] : active) order(id);

    // 5. Nothing is gathered for a plan already refused.
    if (!plan.errors.empty()) {
        // The errors and diagnostics stay for the caller. The other contribution lists are still
        // empty at this point.
        plan.packages.clear();
        return plan;
    }

    // 6. Each package's contributions.
    const ModBuiltinResolverContext context{active, effective};
    for (const std::shared_ptr<const ModPackage>& pp : plan.packages) {
        const ModPackage& p = *pp;
        const ModSelection& sel = mod_selection_of(effective, p.id);
        ResourceLoader loader(p, sel, preview);
        // In a preview, a package with prepare steps contributes no resources and no overlays cut
        // from resources. Its patches, file overlays and plug-ins are still gathered, so claims
        // among those are checked.
        const bool prepared_later = preview && !p.prepare.empty();

        if (p.resolver == "declarative") {
            const bool legacy = !p.feature.empty() && p.feature.front().legacy;
            // Derived discs are taken from legacy packages alone, and their conditions are
            // evaluated under the feature name "legacy".
            for (const ModDerivedDisc& d : p.derived_disc)
                if (legacy && sel.enabled && conditions_match(p, sel, "legacy", d.when))
                    plan.derived_discs.push_back(
                        {d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
            // The pointers lead into the package's own list, which plan.packages keeps alive
            // through the loop.
            std::vector<const ModPatch*> eligible;
            for (const ModPatch& patch : p.patch)
                if (feature_on(p, sel, patch.feature) && conditions_match(p, sel, patch.feature, patch.when) &&
                    (!patch.has_when_integer || integer_holds(p, sel, patch)))
                    eligible.push_back(&patch);
            for (const ModPatch* patch : by_order(eligible))
                convert_mod_patch(p, sel, *patch, plan.writes, plan.errors);
        } else if (p.resolver.compare(0, 8, "builtin:") == 0) {
            auto b = builtins.find(p.resolver.substr(8));
            // Step 3 has already refused unknown names. A resolver that fails without a message
            // gets a general one, but only while no error is listed; either way the error list is
            // not empty and the plan is refused.
            if (b != builtins.end() && !b->second(p, sel, context, plan.writes, plan.errors) && plan.errors.empty())
                plan.errors.push_back(p.id + ": built-in resolver failed");
        }

        std::vector<const ModOverlay*> overlays;
        for (const ModOverlay& o : p.overlay) {
            if (!o.resource.empty() && prepared_later) continue;
            if (!feature_on(p, sel, o.feature) || !conditions_match(p, sel, o.feature, o.when)) continue;
            // A package that is not active counts as having the feature off, so an overlay that
            // asks for the feature to be off applies when the other package is absent.
            if (o.has_when_feature) {
                auto other = active.find(o.when_feature_package);
                const bool on =
                    other != active.end() &&
                    feature_on(*other->second, mod_selection_of(effective, other->first), o.when_feature_feature);
                if (on != o.when_feature_enabled) continue;
            }
            overlays.push_back(&o);
        }
        for (const ModOverlay* o : by_order(overlays)) {
            const std::string who = p.id + "/" + o->feature + ": ";
            ModBytes payload;
            std::string digest;
            if (!o->resource.empty()) {
                const ModResource* r = find_resource(p, o->feature, o->resource);
                std::shared_ptr<const ModBytes> content;
                std::string message;
                const bool loaded = r && loader.load(o->feature, *r, content, message);
                // The offset is tested first so the unsigned subtraction cannot wrap around. With
                // 100 bytes of content, offset 96 and size 8, 4 bytes remain and the overlay is
                // refused. `content` is not touched when loading failed.
                if (!loaded || content->size() < o->resource_offset || content->size() - o->resource_offset < o->size) {
                    plan.errors.push_back(
                        who + (message.empty() ? "overlay resource is unavailable or out of bounds" : message));
                    continue;
                }
                // Just the slice goes into the plan, and the digest is taken over the slice, so
                // the overlay's sha256 describes these bytes and not the whole resource.
                payload.assign(content->begin() + o->resource_offset, content->begin() + o->resource_offset + o->size);
                digest = fingerprint_text(payload.data(), payload.size());
            } else {
                std::string message;
                if (!overlay_file(o->file, preview, payload, digest, message)) {
                    plan.errors.push_back(who + message);
                    continue;
                }
            }
            // Covers both sources, the slice and the whole file. From here on the manifest's
            // digest can stand for the payload, as the canonical text lets it.
            if (payload.size() != o->size || digest != o->sha256) {
                plan.errors.push_back(who + "overlay payload changed after installation");
                continue;
            }
            plan.overlays.push_back(
                {o->target, o->offset, std::move(payload), o->sha256, o->expected_sha256, p.id, o->feature});
        }

        std::vector<const ModPlugin*> plugins;
        for (const ModPlugin& pl : p.plugin)
            if (feature_on(p, sel, pl.feature) && conditions_match(p, sel, pl.feature, pl.when)) plugins.push_back(&pl);
        for (const ModPlugin* pl : by_order(plugins)) {
            // An id with nothing but a function override marker passes this test too.
            if (!mod_plugin_registered(pl->id)) {
                plan.errors.push_back(p.id + "/" + pl->feature + ": trusted plugin is unavailable: " + pl->id);
                continue;
            }
            // The netplay flags travel with the plug-in; canonical_resolution() reads the
            // host-only one to leave the plug-in out of the fingerprint.
            plan.plugins.push_back({pl->id, p.id, pl->feature, pl->netplay_local_view, pl->netplay_input,
                                    pl->netplay_host_output, pl->netplay_host_only});
        }

        if (prepared_later) continue;
        for (const ModResource& r : p.resource) {
            // Such a resource stays out of the plan's list, but an overlay above can still have
            // taken its bytes from it.
            if (r.input_only) continue;
            if (!feature_on(p, sel, r.feature) || !conditions_match(p, sel, r.feature, r.when)) continue;
            const fs::path path =
                effective_resource_path(p, sel, r.feature, r.id, generated_resource_default(p.id, r.feature, r.id));
            // Without a path an optional resource is left out silently, while a required one
            // refuses the plan.
            if (path.empty()) {
                if (r.required)
                    plan.errors.push_back(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            ModResolution::Resource res{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            // Content is loaded and verified when the manifest gives a digest. Otherwise `data`
            // stays null and the plan holds the path, which the fingerprint then includes. Content
            // an overlay of the same feature has already loaded is reused.
            if (!r.sha256.empty()) {
                std::string message;
                if (!loader.load(r.feature, r, res.data, message)) {
                    plan.errors.push_back(p.id + "/" + r.feature + ": " + r.id + ": " + message);
                    continue;
                }
            }
            plan.resources.push_back(std::move(res));
        }
    }

    // 7. The claims against each other.
    check_mod_claims(plan);

    // 8. Accepted with its fingerprint, or refused whole.
    if (plan.errors.empty()) {
        // Hashed after the claims check and from the same `effective` map that is stored next, so
        // the fingerprint can be rebuilt from the plan.
        plan.fingerprint =
            fingerprint_text(canonical_resolution(plan.packages, effective, plan.writes, plan.overlays,
                                                  plan.derived_discs, plan.plugins, plan.resources, disc_sha256));
        plan.selections = effective;
        plan.ok = true;
    } else {
        // The contributions are dropped so that none of a refused plan can be applied by mistake;
        // errors, diagnostics and implicit features remain to explain the refusal.
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

}  // namespace PSXMorvekV4
