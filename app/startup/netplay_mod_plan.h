// The room's mods as the launcher's mod provider sees them: the plan a host
// publishes in its match settings, the offer of what this copy has, and the
// launcher's views of a room's plan (installed or not, and why).
#pragma once

#include <string>

struct MorvekLauncherCModProvider;
struct MorvekLauncherCModPackage;
struct MorvekLauncherCModFeature;
struct MorvekLauncherCNetplayLobbyMod;
struct PsxLobbyMatchSettings;
struct PsxLobbyModOffer;
struct PsxLobbyPackage;
struct PsxLobbyMatchCaps;

// The feature's text in a plan: its id, then "=" and its options as
// "option~value" joined by "+"; the id alone when the options would not fit
// in 384 characters.
std::string netplay_feature_text(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature& f);

// The first package of that id, in the provider's order.
bool netplay_mod_package_get(const MorvekLauncherCModProvider* p, const char* id, MorvekLauncherCModPackage& out);

// Adds the player's enabled features (host-only ones left out; only the
// title's loading feature or its listed content with the filters) and their
// packages to the plan, at most twelve packages. False with "too many
// enabled mods for lobby caps" (the plan then empty).
bool netplay_plan_enabled_features(PsxLobbyMatchSettings& caps, const MorvekLauncherCModProvider* p,
                                   bool loading_filter, bool content_filter, std::string& error);

// Fills the settings' mod plan and its fingerprint from the player's enabled
// features, under the title's netplay profile when there is one. False with
// the reason in `error`; the plan is then empty.
bool netplay_fill_mod_plan(PsxLobbyMatchSettings& caps, const MorvekLauncherCModProvider* p, const std::string& disc,
                           std::string& error);

// Whether this copy has a planned package in the plan's version (the current
// one or one of its listed versions); `note` says why not ("not installed",
// "version mismatch").
bool netplay_mod_pkg_installed(const MorvekLauncherCModProvider* p, const PsxLobbyPackage& pkg, std::string* note);

// What this copy has to offer a room: one entry a package, or one a listed
// version. Not valid without a provider that lists packages.
PsxLobbyModOffer netplay_mod_offer(const MorvekLauncherCModProvider* p);

// The launcher's rows of a room's plan: the count, one planned package
// with this copy's verdict on it, and how many this copy cannot run.
int netplay_room_mods_count(const PsxLobbyMatchSettings* room);
int netplay_room_mod_get(const MorvekLauncherCModProvider* p, const PsxLobbyMatchSettings* room, int index,
                         MorvekLauncherCNetplayLobbyMod* out);
int netplay_room_mods_missing(const MorvekLauncherCModProvider* p, const PsxLobbyMatchSettings* room);

// The room's plan as the mod runtime takes it for the match's commit.
PsxLobbyMatchCaps netplay_room_mod_caps(const PsxLobbyMatchSettings& room);
