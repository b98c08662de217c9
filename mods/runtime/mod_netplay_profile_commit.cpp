// A match of a title with a netplay profile: the plan is the agreed settings
// selection and the title's own plug-ins (the simulation, and the renderer
// when the picture is wide), plus this player's host-only plug-ins; this
// machine must arrive at the identity the host offered.
#include <cstdio>
#include <optional>

#include "mod_builtin_plugins.h"
#include "mod_provider.h"
#include "mod_runtime_state.h"
#include "psx_mod_netplay.h"
#include "psx_mod_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

namespace {

// Builds and installs the plan for one netplay match. Without a profile it clears the session plan
// and the match runs vanilla. With one, the plan and its identity come from the loading selection,
// the verified content or the agreed settings, and are compared with the host's fingerprint when
// it sent a package. The title's plug-ins and this player's host-only ones are appended next, the
// plan is installed, and the profile is made active last. Refusals made here go through this
// helper, which stores the reason if the caller gave a string and returns false.
bool refuse_profile(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Null names become empty texts, because a std::string cannot be made from null; a profile without
// settings passes null for both.
ModResolution::Plugin title_plugin(const char* id, const char* package, const char* feature) {
    ModResolution::Plugin p;
    p.id = id;
    p.package = package ? package : "";
    p.feature = feature ? feature : "";
    return p;
}

// The loading plan: the title's loading selection with its loading feature
// on when the host sent the loading package, off when it sent none; its
// fingerprint is the identity both machines compare.
bool prepare_profile_loading(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                             const std::filesystem::path& disc, ModPackageManager& loading, ModResolution& plan,
                             bool& loading_on, std::string& identity, std::string* error) {
    RuntimeMods& rt = mod_runtime_state();
    loading = title_loading_selection(mod_runtime_offline_selection());
    const std::string package = profile.loading_package ? profile.loading_package : "";
    const std::string feature = profile.loading_feature ? profile.loading_feature : "";
    // Without caps the player's own loading choice stands. With caps the host decides: one package
    // must be exactly the profile's package and feature, none turns the feature off, and more than
    // one is refused.
    if (caps) {
        if (caps->mod_pkg_count > 1 ||
            (caps->mod_pkg_count == 1 && (package != caps->mod_pkgs[0].id || feature != caps->mod_pkgs[0].feats)))
            return refuse_profile(error, "Unsupported mod in the title netplay loading plan");
        // The host's version is selected before the feature is switched, so both act on the same
        // version.
        if (caps->mod_pkg_count == 1 && !loading.select_version(package, caps->mod_pkgs[0].version, error))
            return false;
        if (!loading.set_feature_enabled(package, feature, caps->mod_pkg_count == 1, error)) return false;
    }
    loading_on = loading.feature_enabled(package, feature);
    // The disc is measured again on each call, and resolve below takes both hashes from here.
    rt.measured_disc_path = disc;
    rt.measured_disc_sha256 = mod_disc_sha256(disc);
    rt.boot_file_sha256 = mod_boot_file_sha256(disc);
    if (!mod_prepare_resources_of(loading, disc, error)) return false;
    plan = loading.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    if (!plan.ok)
        return refuse_profile(error, plan.errors.empty() ? "Invalid title loading plan" : plan.errors.front());
    // With loading on, the plan must hold exactly the profile's plug-in and that plug-in must be
    // registered. With loading off it must hold none, so an extra plug-in is refused in both
    // cases.
    const bool provider = loading_on ? plan.plugins.size() == 1 && plan.plugins[0].id == profile.loading_plugin &&
                                           mod_plugin_registered(profile.loading_plugin)
                                     : plan.plugins.empty();
    if (!provider) return refuse_profile(error, "Title loading provider is unavailable or differs from the profile");
    // Peers compare only what both read byte for byte.
    for (const ModResolution::Resource& r : plan.resources)
        if (r.sha256.empty())
            return refuse_profile(
                error, r.package + "/" + r.feature + ": resource " + r.resource + " is not verified content");
    // When the host sent no package there is no fingerprint to compare; the feature has been
    // switched off above instead.
    if (caps && caps->mod_pkg_count == 1 && plan.fingerprint != caps->mod_plan_fp)
        return refuse_profile(error, "Title loading option differs from the host's verified plan");
    identity = plan.fingerprint;
    return true;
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
        return refuse_profile(error, "Title netplay simulation plugin is not registered");
    const PsxLobbyMatchCaps* given = mod_runtime_netplay_match_caps();
    // Caps that are present but not valid count as no caps, so the plan then comes from this
    // machine's own choices with no host offer to match.
    const PsxLobbyMatchCaps* caps = given && given->valid ? given : nullptr;
    const bool offered = caps && caps->mod_pkg_count >= 1;
    // A profile with neither settings nor loading has nothing a package could be checked against.
    if (!profile->settings_package && !profile->loading_plugin && offered)
        return refuse_profile(error, "Title netplay profile does not accept package mod plans");
    ModResolution plan;
    std::string identity, content_identity;
    std::optional<ModPackageManager> content;
    // A copy: putting the agreed selections into it leaves the runtime manager's own selections as
    // they were.
    ModPackageManager agreed = mod_runtime_manager();
    bool loading_on = false;
    if (profile->loading_plugin) {
        if (!prepare_profile_loading(*profile, caps, disc, agreed, plan, loading_on, identity, error)) return false;
    } else {
        // The hashes are kept while the disc path stays the same and measured again for another
        // path or an empty hash. The path is stored last, after both values belong to it.
        if (disc != rt.measured_disc_path || rt.measured_disc_sha256.empty()) {
            rt.measured_disc_sha256 = mod_disc_sha256(disc);
            rt.boot_file_sha256 = mod_boot_file_sha256(disc);
            rt.measured_disc_path = disc;
        }
        std::map<std::string, ModSelection> selections;
        if (profile->content) {
            if (!prepare_profile_content(*profile, caps, disc, plan, identity, content_identity, content, error))
                return false;
            selections = plan.selections;
        } else if (!prepare_profile_settings(*profile, caps, selections, identity, error)) {
            return false;
        }
        // With content the host's fingerprint covers the content identity; otherwise it covers the
        // settings identity alone.
        const std::string& offered_identity = content_identity.empty() ? identity : content_identity;
        if (profile->settings_package && offered && offered_identity != caps->mod_plan_fp)
            return refuse_profile(error, profile->content
                                             ? "Title netplay settings or verified content differs from the host offer"
                                             : "Title netplay settings fingerprint does not match the host offer");
        // The content route has already resolved its plan, so only its manager is taken over; the
        // settings route resolves its plan here.
        if (content) {
            agreed = *content;
        } else {
            // The agreed settings alone make the plan.
            agreed.selections = selections;
            plan = agreed.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
            if (!plan.ok)
                return refuse_profile(error,
                                      plan.errors.empty() ? "Invalid title netplay settings" : plan.errors.front());
            // The title's renderer runs only for a wide picture, whatever the
            // settings feature names.
            if (profile->renderer_plugin)
                std::erase_if(plan.plugins,
                              [&](const ModResolution::Plugin& p) { return p.id == profile->renderer_plugin; });
        }
    }
    // Aspect 0 needs no renderer. Any other aspect does, and so does the profile's option value in
    // the agreed settings.
    bool renderer = psx_mod_netplay_aspect() != 0;
    if (profile->renderer_option && profile->settings_package)
        renderer = renderer || agreed.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                           profile->renderer_option) == profile->renderer_option_value;
    if (renderer && profile->renderer_plugin && !mod_plugin_registered(profile->renderer_plugin))
        return refuse_profile(error, "Title netplay renderer plugin is not registered");
    // This and the loading flag must be stored before the profile identity is computed below,
    // which folds both in. An empty identity is accepted and clears the earlier one.
    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return refuse_profile(error, "Title netplay settings identity is invalid");
    if (profile->loading_plugin) psx_mod_netplay_set_loading(loading_on ? 1 : 0);
    char profile_identity[65] = {};
    psx_mod_netplay_content_identity("", profile_identity);
    // The fingerprint is the content identity for verified content, the bare profile version when
    // no settings or loading identity exists, and otherwise the digest of the whole profile state.
    plan.fingerprint = content            ? content_identity
                       : identity.empty() ? std::string(profile->version)
                                          : std::string(profile_identity);
    // The simulation goes behind the resolved plug-ins, the renderer behind it, and the player's
    // own come last.
    plan.plugins.push_back(title_plugin(profile->id, profile->settings_package, profile->settings_feature));
    if (renderer && profile->renderer_plugin) plan.plugins.push_back(title_plugin(profile->renderer_plugin, "", ""));
    // This player's host-only plug-ins stay with him.
    const ModResolution own =
        mod_runtime_offline_selection().resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    // If the player's offline selection does not resolve, the match goes on without his own
    // plug-ins instead of being refused.
    if (own.ok)
        for (const ModResolution::Plugin& p : own.plugins) {
            if (!p.netplay_host_only || !mod_plugin_registered(p.id)) continue;
            plan.plugins.push_back(p);
            // A selection is added only for a package the plan does not have yet, so an agreed
            // selection is not replaced by the player's local one.
            if (!plan.selections.count(p.package))
                plan.selections[p.package] = mod_selection_of(own.selections, p.package);
            std::printf("psxmorvek: netplay keeps %s/%s for this player\n", p.package.c_str(), p.feature.c_str());
        }
    // Emptied before the install, so that a failure or a match on settings alone does not keep an
    // older fingerprint; the content and loading routes set it again below.
    mod_runtime_set_session_plan_fp("");
    rt.measured_disc_path = disc;
    std::string why;
    // The plan is moved from here, so nothing below may read it.
    if (!mod_runtime_install_plan(std::move(plan), disc, false, true, &why)) {
        // Undo what the steps above stored: no resolution, no provider index, no options identity
        // and loading off. The reason is kept in the empty resolution as well as given to the
        // caller.
        rt.resolution = ModResolution{};
        mod_provider_index_forget();
        if (!why.empty()) rt.resolution.errors.push_back(why);
        psx_mod_netplay_set_options_identity("");
        psx_mod_netplay_set_loading(0);
        return refuse_profile(error, why);
    }
    if (content) {
        // The session's selection is the verified content until netplay ends.
        mod_runtime_keep_offline_selection();
        mod_runtime_manager() = std::move(*content);
        mod_runtime_set_session_plan_fp(content_identity);
        std::printf("psxmorvek: verified title netplay content %s\n", content_identity.c_str());
    } else if (profile->loading_plugin) {
        // The session's selection is the loading one until netplay ends.
        mod_runtime_keep_offline_selection();
        // A match on settings alone takes neither branch, so it leaves the manager and the empty
        // session fingerprint alone.
        mod_runtime_manager() = std::move(agreed);
        mod_runtime_set_session_plan_fp(identity);
        std::printf("psxmorvek: title netplay loading = %s\n", loading_on ? "resident assets" : "original disc loader");
    }
    // Last, when nothing can refuse the match any more: from here the title's state digest joins
    // the rollback checks and its savestate rule applies.
    psx_mod_netplay_set_active(1);
    std::printf("psxmorvek: title netplay profile %s (%s)\n", profile->version, profile->id);
    std::fflush(stdout);
    if (error) error->clear();
    return true;
}

}  // namespace PSXMorvekV4
