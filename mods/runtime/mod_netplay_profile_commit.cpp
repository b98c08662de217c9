// A match of a title with a netplay profile: the plan is the agreed settings
// selection and the title's own plug-ins (the simulation, and the renderer
// when the picture is wide), plus this player's host-only plug-ins; this
// machine must arrive at the identity the host offered.
#include <cstdio>

#include "mod_builtin_plugins.h"
#include "mod_runtime_state.h"
#include "psx_mod_netplay.h"
#include "psx_mod_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

ModResolution::Plugin title_plugin(const char* id, const char* package, const char* feature) {
    ModResolution::Plugin p;
    p.id = id;
    p.package = package ? package : "";
    p.feature = feature ? feature : "";
    return p;
}

}  // namespace

bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error) {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) {
        clear_session_plan(error);
        announce_vanilla_netplay();
        return true;
    }
    clear_session_plan(error);
    RuntimeMods& rt = mod_runtime_state();
    if (!rt.ready || !mod_plugin_registered(profile->id))
        return refuse(error, "Title netplay simulation plugin is not registered");
    if (profile->loading_plugin || profile->content)
        return refuse(error, "this build commits only a title netplay profile of settings");
    const PsxLobbyMatchCaps* caps = mod_runtime_netplay_match_caps();
    const bool offered = caps && caps->valid && caps->mod_pkg_count >= 1;
    if (!profile->settings_package && offered)
        return refuse(error, "Title netplay profile does not accept package mod plans");
    if (disc != rt.measured_disc_path || rt.measured_disc_sha256.empty()) {
        rt.measured_disc_sha256 = mod_disc_sha256(disc);
        rt.boot_file_sha256 = mod_boot_file_sha256(disc);
        rt.measured_disc_path = disc;
    }
    std::map<std::string, ModSelection> selections;
    std::string identity;
    if (!prepare_profile_settings(*profile, caps && caps->valid ? caps : nullptr, selections, identity, error))
        return false;
    if (profile->settings_package && offered && identity != caps->mod_plan_fp)
        return refuse(error, "Title netplay settings fingerprint does not match the host offer");
    // The agreed settings alone make the plan.
    ModPackageManager agreed = mod_runtime_manager();
    agreed.selections = selections;
    ModResolution plan = agreed.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    if (!plan.ok) return refuse(error, plan.errors.empty() ? "Invalid title netplay settings" : plan.errors.front());
    bool renderer = psx_mod_netplay_aspect() != 0;
    if (profile->renderer_option && profile->settings_package)
        renderer = renderer || agreed.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                           profile->renderer_option) == profile->renderer_option_value;
    if (renderer && profile->renderer_plugin && !mod_plugin_registered(profile->renderer_plugin))
        return refuse(error, "Title netplay renderer plugin is not registered");
    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return refuse(error, "Title netplay settings identity is invalid");
    char profile_identity[65] = {};
    psx_mod_netplay_content_identity("", profile_identity);
    plan.fingerprint = identity.empty() ? std::string(profile->version) : std::string(profile_identity);
    plan.plugins.push_back(title_plugin(profile->id, profile->settings_package, profile->settings_feature));
    if (renderer && profile->renderer_plugin) plan.plugins.push_back(title_plugin(profile->renderer_plugin, "", ""));
    // This player's host-only plug-ins stay with him.
    const ModResolution own =
        mod_runtime_manager().resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    if (own.ok)
        for (const ModResolution::Plugin& p : own.plugins) {
            if (!p.netplay_host_only || !mod_plugin_registered(p.id)) continue;
            plan.plugins.push_back(p);
            if (!plan.selections.count(p.package))
                plan.selections[p.package] = mod_selection_of(own.selections, p.package);
            std::printf("psxmorvek: netplay keeps %s/%s for this player\n", p.package.c_str(), p.feature.c_str());
        }
    mod_runtime_set_session_plan_fp("");
    std::string why;
    if (!mod_runtime_install_plan(std::move(plan), disc, false, true, &why)) {
        rt.resolution = ModResolution{};
        if (!why.empty()) rt.resolution.errors.push_back(why);
        psx_mod_netplay_set_options_identity("");
        psx_mod_netplay_set_loading(0);
        return refuse(error, why);
    }
    psx_mod_netplay_set_active(1);
    std::printf("psxmorvek: title netplay profile %s (%s)\n", profile->version, profile->id);
    std::fflush(stdout);
    if (error) error->clear();
    return true;
}

}  // namespace PSXMorvekV4
