// The title's netplay profile: what two copies of the title must share to
// play a match, and its host simulation catalog.
#include <cstdint>
#include <cstdio>

#include "kestravo_match.h"
#include "psx_mod_netplay.h"
#include "psx_mod_plugins.h"

namespace {

// A placeholder record: the title names the host profile it plays on, and
// the other fields stand until host qualification, which owns that
// profile's revision, targets and digest and checks them, gives real ones.
const KestravoHostRule kHostRules[1] = {{"kestravo.loopback-dev", 1, 1, 2, 1, {}, {{1, 0xFFFFFFFFu, 0}}}};

int host_profiles(const void* query, void* out) {
    if (!query || !out) return 0;
    *static_cast<KestravoHostCatalog*>(out) = {kHostRules, 1};
    return 1;
}

const PSXModNetplayProfile kProfile = {
    .id = "kestravo.match",
    .version = "kestravo-match-2",
    .rollback_supported = 1,
    .savestates_supported = 1,
    .boot_override = 0,
    .aspect_modes = 3,
    .renderer_plugin = "kestravo.widescreen",
    .state_digest = nullptr,
    .requires_texture_banks = 0,
    .settings_package = "kestravo.enhancement.widescreen",
    .settings_feature = "widescreen",
    .renderer_option = nullptr,
    .renderer_option_value = nullptr,
    .loading_package = nullptr,
    .loading_feature = nullptr,
    .loading_plugin = nullptr,
    .host_profiles = host_profiles,
    .content = nullptr,
    .content_count = 0,
    .aspect_from_settings = 1,
};

void match_activate() {}

bool kestravo_register_netplay_policy() {
    psx_mod_register_activation_plugin("kestravo.match", match_activate);
    if (psx_mod_register_netplay_profile(&kProfile)) return true;
    return psx_mod_register_vanilla_host_profiles(host_profiles) != 0;
}

[[maybe_unused]] const bool s_match_registered = kestravo_register_netplay_policy();

}  // namespace

int kestravo_host_profiles(const void* query, void* out) { return host_profiles(query, out); }
