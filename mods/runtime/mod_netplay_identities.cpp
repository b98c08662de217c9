// What a title with a netplay profile lets a match agree on: its settings
// feature with option values, turned into the same selection on both
// machines and hashed into the settings identity the host offers, and the
// declared content features, resolved into a verified plan whose
// fingerprint joins the settings identity in the content identity.
#include "mod_runtime_state.h"
#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

#include <cstdio>
#include <optional>

namespace PSXMorvekV4 {

namespace {

// Returns false so that a failing check can report and leave in one statement; a null error drops
// the text.
bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string sha256_text(const std::string& text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    // 32 digest bytes give 64 hex digits, plus the terminator.
    char hex[65];
    psx_sha256_hex(digest, hex);
    return hex;
}

}  // namespace

// Works on a copy of the manager and writes to selections only after the last check, so a refusal
// leaves the player's settings and the caller's map as they were.
bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* offer,
                              std::map<std::string, ModSelection>& selections, std::string& identity,
                              std::string* error) {
    if (!mod_runtime_state().ready) return refuse(error, "Title netplay settings catalog is not initialized");
    identity.clear();
    // A profile without a settings package succeeds with an empty identity.
    if (!profile.settings_package) return true;
    const std::string package = profile.settings_package, feature = profile.settings_feature;
    const ModPackageManager& manager = mod_runtime_manager();
    // The shared pointer must outlive options, which holds raw pointers into this package's option
    // list.
    const std::shared_ptr<const ModPackage> p = manager.selected_package(package);
    if (!p || !find_feature(*p, feature)) return refuse(error, "Title netplay settings feature is not installed");
    ModPackageManager work = manager;
    if (!work.set_feature_enabled(package, feature, true, error)) return false;
    std::vector<const ModOption*> options;
    for (const ModOption& o : p->option)
        if (o.feature == feature) options.push_back(&o);
    // An offer that is invalid or lists no package falls to the other branch, which uses this
    // player's own values.
    if (offer && offer->valid && offer->mod_pkg_count >= 1) {
        const PsxLobbyModPkg& h = offer->mod_pkgs[0];
        if (offer->mod_pkg_count != 1 || package != h.id || p->version != h.version)
            return refuse(error, "Title netplay profile accepts only its declared settings package");
        // Exactly one entry is accepted. "F=a~1+b~2" splits into feature F and options "a~1+b~2";
        // "F=a~1,G" is refused for its comma.
        std::string f, rest;
        feat_token_split(h.feats, f, rest);
        if (f != feature || std::string(h.feats).find(',') != std::string::npos)
            return refuse(error, "Title netplay profile accepts only its declared settings feature");
        // What the offer leaves out takes its default, not this player's value.
        for (const ModOption* o : options)
            if (!work.set_feature_option(package, feature, o->id, o->default_value, error)) return false;
        // Runs after the defaults so the offer overrides them. With a and b both defaulting to 0,
        // "F=a~1" gives a=1 and b=0 on both machines, even if this player had set b to 5.
        if (!feat_csv_apply_options(work, package, feature, h.feats, error)) return false;
    } else {
        // Passes the player's values through set_feature_option again, so one that it refuses ends
        // the call instead of entering the identity.
        for (const ModOption* o : options)
            if (!work.set_feature_option(package, feature, o->id, manager.feature_option_value(package, feature, o->id),
                                         error))
                return false;
    }
    // Built from nothing, so it carries this one feature and no other choice the player made in
    // the package. The values are read back from the work copy after the setters ran.
    ModSelection sel;
    sel.version = p->version;
    ModFeatureSelection& fs = sel.features[feature];
    fs.enabled = fs.explicit_choice = true;
    for (const ModOption* o : options) fs.values[o->id] = work.feature_option_value(package, feature, o->id);
    // Both machines must build this text byte for byte. Package P, version 1.0, feature F with a=1
    // and b=0 append "P\n1.0\nF\na=1\nb=0\n" to the heading line, so a changed separator or order
    // changes the identity.
    std::string text = "psx-trusted-settings-v1\n" + package + "\n" + p->version + "\n" + feature + "\n";
    for (const auto& [id, value] : fs.values) text += id + "=" + value + "\n";  // the map is in byte order
    selections[package] = std::move(sel);
    identity = sha256_text(text);
    return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& identity,
                                              std::string* error) {
    identity.clear();
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !caps.valid || caps.mod_pkg_count != 1)
        return refuse(error, "Title netplay settings offer is missing");
    // Only the identity is wanted here; the selection built on the way is thrown away.
    std::map<std::string, ModSelection> scratch;
    return prepare_profile_settings(*profile, &caps, scratch, identity, error);
}

// Splits the offer into settings and content, settles the settings first, then resolves the
// content. Success with content left empty means that only the settings take part and both
// identities are equal. The other outputs can be partly filled on failure, so they count only when
// the result is true.
bool prepare_profile_content(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                             const std::filesystem::path& disc, ModResolution& plan, std::string& settings_identity,
                             std::string& content_identity, std::optional<ModPackageManager>& content,
                             std::string* error) {
    content.reset();
    const std::string settings = profile.settings_package ? profile.settings_package : "";
    std::optional<PsxLobbyMatchCaps> settings_offer;
    PsxLobbyMatchCaps content_offer{};
    if (caps && caps->valid) {
        // Checked before the loop, as the count is used to index mod_pkgs.
        if (caps->mod_pkg_count < 1 || caps->mod_pkg_count > 12)
            return refuse(error, "Title netplay settings offer is missing or invalid");
        content_offer.valid = 1;
        std::snprintf(content_offer.mod_plan_fp, sizeof content_offer.mod_plan_fp, "%s", caps->mod_plan_fp);
        for (int i = 0; i < caps->mod_pkg_count; ++i) {
            const PsxLobbyModPkg& pkg = caps->mod_pkgs[i];
            if (settings == pkg.id) {
                if (settings_offer) return refuse(error, "Title netplay offer repeats its settings package");
                settings_offer = PsxLobbyMatchCaps{};
                settings_offer->valid = 1;
                settings_offer->mod_pkg_count = 1;
                settings_offer->mod_pkgs[0] = pkg;
                continue;
            }
            // Ids must be unique because host_package returns the first match, so a second entry's
            // features would be ignored in part of apply_host_mod_plan.
            for (int k = 0; k < content_offer.mod_pkg_count; ++k)
                if (std::string(content_offer.mod_pkgs[k].id) == pkg.id)
                    return refuse(error, std::string("Title netplay offer repeats content package ") + pkg.id);
            // Elsewhere an empty feature list means every feature, and an entry without a version
            // skips version selection. Neither shorthand is allowed for declared content.
            if (!pkg.feats[0] || !pkg.version[0])
                return refuse(error, "Title netplay content requires a version and declared features");
            const std::string feats = pkg.feats;
            // The bound is inclusive so that an empty last entry is checked too. "A=x~1,B" has
            // size 7: the comma at 5 ends the first entry, B starts at 6, and the next start of 8
            // ends the loop. "A," yields A and then an empty name, which must pass the same check.
            for (size_t at = 0; at <= feats.size();) {
                size_t comma = feats.find(',', at);
                if (comma == std::string::npos) comma = feats.size();
                std::string feature, options;
                feat_token_split(feats.substr(at, comma - at), feature, options);
                if (!psx_mod_netplay_content_feature(pkg.id, feature.c_str()))
                    return refuse(error, std::string(pkg.id) + "/" + feature +
                                             ": feature is not declared for this title's netplay");
                at = comma + 1;
            }
            content_offer.mod_pkgs[content_offer.mod_pkg_count++] = pkg;
        }
        if (!settings_offer) return refuse(error, "Title netplay settings offer is missing");
    }
    if (!prepare_profile_settings(profile, settings_offer ? &*settings_offer : nullptr, plan.selections,
                                  settings_identity, error))
        return false;
    // Stands as the answer for the returns below that find no content to add.
    content_identity = settings_identity;
    // Copied now because plan is replaced as a whole at the end.
    const ModSelection settings_selection = plan.selections[settings];
    // During a match the live manager may hold the host's plan, so the player's own selection is
    // the starting point.
    const ModPackageManager& base = mod_runtime_offline_selection();
    ModPackageManager work = base;
    if (!(caps && caps->valid)) {
        bool any = false;
        // Without an offer, content takes part only if the player has at least one declared
        // feature enabled.
        for (uint32_t i = 0; i < profile.content_count && !any; ++i)
            any = base.feature_enabled(profile.content[i].package, profile.content[i].feature);
        if (!any) return true;
    } else {
        if (content_offer.mod_pkg_count == 0) return true;
        if (!apply_host_mod_plan(work, content_offer, error)) return false;
    }
    // Only the declared content takes part; everything else is switched off.
    for (const auto& [id, versions] : work.packages) {
        const std::shared_ptr<const ModPackage> p = work.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->feature) {
            if (!work.feature_enabled(id, f.id) || psx_mod_netplay_content_feature(id.c_str(), f.id.c_str())) continue;
            // A legacy feature is switched through its package, the others one by one.
            if (!(f.legacy ? work.set_enabled(id, false, error) : work.set_feature_enabled(id, f.id, false, error)))
                return false;
        }
    }
    RuntimeMods& rt = mod_runtime_state();
    if (!mod_prepare_resources_of(work, disc, error)) return false;
    ModResolution resolved = work.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    // Resolving can pull in dependencies that the loop above did not see as enabled, so they are
    // held to the same declaration here.
    for (const ModResolution::ImplicitFeature& f : resolved.implicit_features)
        if (!psx_mod_netplay_content_feature(f.package.c_str(), f.feature.c_str()))
            return refuse(error,
                          f.package + "/" + f.feature + ": title netplay content depends on an undeclared feature");
    if (!resolved.ok)
        return refuse(error, resolved.errors.empty() ? "Invalid title netplay content" : resolved.errors.front());
    // An empty hash gives the peers nothing to compare, so such a resource can't join the
    // identity.
    for (const ModResolution::Resource& r : resolved.resources)
        if (r.sha256.empty())
            return refuse(error, r.package + "/" + r.feature + ": resource " + r.resource + " is not verified content");
    // Covers both halves: a different option value or a different resolved plan each changes the
    // result.
    content_identity =
        sha256_text("psx-trusted-profile-content-v1\n" + settings_identity + "\n" + resolved.fingerprint);
    // The resolved selections come from the offline choices, so the agreed settings have to be put
    // back over them.
    if (!settings.empty()) resolved.selections[settings] = settings_selection;
    plan = std::move(resolved);
    content = std::move(work);
    return true;
}

bool mod_runtime_netplay_profile_content_fingerprint(const PsxLobbyMatchCaps& caps, const std::filesystem::path& disc,
                                                     std::string& identity, std::string* error) {
    // Cleared first, so the return below, which sets no error text, leaves an empty identity.
    identity.clear();
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->content || !caps.valid) return false;
    ModResolution plan;
    std::string settings;
    std::optional<ModPackageManager> content;
    return prepare_profile_content(*profile, &caps, disc, plan, settings, identity, content, error);
}

// Only switches things off: a declared loading feature keeps whatever state the player gave it.
// The loop walks the original's packages while the copy is edited, and refusals are ignored
// because no error is asked for.
ModPackageManager title_loading_selection(const ModPackageManager& manager) {
    ModPackageManager copy = manager;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    for (const auto& [id, versions] : manager.packages) {
        const std::shared_ptr<const ModPackage> p = copy.selected_package(id);
        if (!p) continue;
        if (!profile || !profile->loading_package || id != profile->loading_package)
            copy.set_enabled(id, false, nullptr);
        for (const ModFeature& f : p->feature)
            if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str()))
                copy.set_feature_enabled(id, f.id, false, nullptr);
    }
    return copy;
}

}  // namespace PSXMorvekV4
