// What a title with a netplay profile lets a match agree on: its settings
// feature with option values, turned into the same selection on both
// machines and hashed into the settings identity the host offers.
#include "mod_runtime_state.h"
#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string sha256_text(const std::string& text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    char hex[65];
    psx_sha256_hex(digest, hex);
    return hex;
}

}  // namespace

bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* offer,
                              std::map<std::string, ModSelection>& selections, std::string& identity,
                              std::string* error) {
    if (!mod_runtime_state().ready) return refuse(error, "Title netplay settings catalog is not initialized");
    identity.clear();
    if (!profile.settings_package) return true;
    const std::string package = profile.settings_package, feature = profile.settings_feature;
    const ModPackageManager& manager = mod_runtime_manager();
    const std::shared_ptr<const ModPackage> p = manager.selected_package(package);
    if (!p || !find_feature(*p, feature)) return refuse(error, "Title netplay settings feature is not installed");
    ModPackageManager work = manager;
    if (!work.set_feature_enabled(package, feature, true, error)) return false;
    std::vector<const ModOption*> options;
    for (const ModOption& o : p->option)
        if (o.feature == feature) options.push_back(&o);
    if (offer && offer->valid && offer->mod_pkg_count >= 1) {
        const PsxLobbyModPkg& h = offer->mod_pkgs[0];
        if (offer->mod_pkg_count != 1 || package != h.id || p->version != h.version)
            return refuse(error, "Title netplay profile accepts only its declared settings package");
        std::string f, rest;
        feat_token_split(h.feats, f, rest);
        if (f != feature || std::string(h.feats).find(',') != std::string::npos)
            return refuse(error, "Title netplay profile accepts only its declared settings feature");
        // What the offer leaves out takes its default, not this player's value.
        for (const ModOption* o : options)
            if (!work.set_feature_option(package, feature, o->id, o->default_value, error)) return false;
        if (!feat_csv_apply_options(work, package, feature, h.feats, error)) return false;
    } else {
        for (const ModOption* o : options)
            if (!work.set_feature_option(package, feature, o->id, manager.feature_option_value(package, feature, o->id),
                                         error))
                return false;
    }
    ModSelection sel;
    sel.version = p->version;
    ModFeatureSelection& fs = sel.features[feature];
    fs.enabled = fs.explicit_choice = true;
    for (const ModOption* o : options) fs.values[o->id] = work.feature_option_value(package, feature, o->id);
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
    std::map<std::string, ModSelection> scratch;
    return prepare_profile_settings(*profile, &caps, scratch, identity, error);
}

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
