// The title's netplay profile, the lobby's match record as the mod runtime
// reads it, and the plans two machines agree on before a match: the host's
// (from the lobby's match settings), a direct one (each side its own,
// compared by fingerprint) and the return to the player's own selection.
// Main thread only; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct PSXModNetplayContentFeature {
    const char* package;
    const char* feature;
};

// What a title's copies must share to play a match. The registering plug-in
// owns the record for the life of the process.
struct PSXModNetplayProfile {
    const char* id;  // also the title's simulation plug-in
    const char* version;  // 1..63 characters
    uint32_t rollback_supported;
    uint32_t savestates_supported;
    uint32_t boot_override;
    uint32_t aspect_modes;  // bit n: aspect mode n (0 standard, 1 16:9, 2 21:9)
    const char* renderer_plugin;
    uint32_t (*state_digest)();
    uint32_t requires_texture_banks;
    const char* settings_package;
    const char* settings_feature;
    const char* renderer_option;
    const char* renderer_option_value;
    const char* loading_package;
    const char* loading_feature;
    const char* loading_plugin;
    int (*host_profiles)(const void* request, void* out);
    const PSXModNetplayContentFeature* content;
    uint32_t content_count;
    uint32_t aspect_from_settings;
};

// 1 registered (or the same record again), 0 refused.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
int psx_mod_register_vanilla_host_profiles(int (*callback)(const void* request, void* out));
const PSXModNetplayProfile* psx_mod_netplay_profile();
const char* psx_mod_netplay_version(const char* fallback);
// The title's host simulation profiles (the profile's, else the vanilla
// callback); the netplay session's own provider hands them on.
int (*psx_mod_netplay_title_host_profiles())(const void* request, void* out);
int psx_mod_netplay_content_feature(const char* package, const char* feature);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
int psx_mod_netplay_rollback_supported();
int psx_mod_netplay_savestates_supported();
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active();
int psx_mod_netplay_set_aspect(uint32_t mode);
uint32_t psx_mod_netplay_aspect();
void psx_mod_netplay_set_loading(int loading);
int psx_mod_netplay_loading();
// "" clears; else 64 hex digits (stored lower case) with a profile that has
// a settings package or a loading plug-in. 1 stored, 0 refused.
int psx_mod_netplay_set_options_identity(const char* identity);
const char* psx_mod_netplay_options_identity();
// The profile's state digest reaches the rollback checks (runtime's
// psx_mod_netplay_state_digest) while its match is active.
int psx_mod_netplay_requires_texture_banks();
int psx_mod_netplay_renderer_allowed(int renderer);
// `base` XOR an FNV-1a hash of the profile's version and chosen modes.
uint32_t psx_mod_netplay_session_id(uint32_t base);
// The identity peers compare: the content id itself without a profile, else
// a SHA-256 over it and the profile. `out` gets 64 hex digits (or "").
int psx_mod_netplay_content_identity(const char* content_id, char out[65]);
// Forgets the profile and the match values (tests register several shapes).
void psx_mod_netplay_reset_for_tests();

// The lobby's records as the match settings carry the host's mods.
struct PsxLobbyModPkg {
    char id[96];
    char version[32];
    char name[64];
    char feats[384];  // feature[=option~value+option~value],... ; empty: every feature
};
struct PsxLobbyMatchCaps {
    int valid;
    char mod_plan_fp[72];
    int mod_pkg_count;  // 0..12
    PsxLobbyModPkg mod_pkgs[12];
};

namespace PSXMorvekV4 {

class ModPackageManager;
struct ModResolution;
struct ModSelection;

// The feats text of one package.
void feat_token_split(const std::string& entry, std::string& feature, std::string& options);
bool feat_csv_wants(const std::string& feats, const std::string& feature);
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& feats, std::string* error);
// Makes the manager's selection the host's plan; left as far as it got on
// failure (the callers restore it).
bool apply_host_mod_plan(ModPackageManager& manager, const PsxLobbyMatchCaps& caps, std::string* error);

// A profile's agreed settings: the settings feature enabled with the
// offer's option values (the defaults for those it leaves out), or this
// player's own values without an offer, stored into `selections`; the
// settings identity is the SHA-256 of their canonical text.
bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* offer,
                              std::map<std::string, ModSelection>& selections, std::string& identity,
                              std::string* error);
// The settings identity of an offer, as both machines compute it.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& identity, std::string* error);
// A content profile's plan: the settings of the offer (or this player's own)
// and the declared content features the host offered (or this player has
// on, without an offer), resolved and verified; the content identity hashes
// the settings identity with the plan's fingerprint. `content` receives the
// working selection, and stays empty when there is no content (the plan
// then holds only the settings selection).
bool prepare_profile_content(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                             const std::filesystem::path& disc, ModResolution& plan, std::string& settings_identity,
                             std::string& content_identity, std::optional<ModPackageManager>& content,
                             std::string* error);
// The content identity of an offer, as the host puts it in `mod_plan_fp`:
// false (no message) without a content profile or valid caps.
bool mod_runtime_netplay_profile_content_fingerprint(const PsxLobbyMatchCaps& caps, const std::filesystem::path& disc,
                                                     std::string& identity, std::string* error);
// A copy with only the profile's loading feature left on.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// Keeps the player's selection for the end of netplay, unless an earlier
// commit of this netplay run kept it already.
void mod_runtime_keep_offline_selection();
// The player's own selection: the kept one during netplay, else the manager.
const ModPackageManager& mod_runtime_offline_selection();

// The lobby's match settings for the next netplay commit (null: none).
void mod_runtime_set_netplay_match_caps(const PsxLobbyMatchCaps* caps);
const PsxLobbyMatchCaps* mod_runtime_netplay_match_caps();
// A title with a profile: the agreed settings and the title's plug-ins put
// in force (this build commits settings profiles; content and loading ones
// are refused); without one, no mods. Every entry above hands over to it.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();

// Initialisation: no session fingerprint, no kept selection, no match.
void mod_netplay_plans_reset();
// Empties the plan in force and the profile's match values.
void clear_session_plan(std::string* error);
void announce_vanilla_netplay();
// The host's plan (lobby match settings), else the direct plan.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// No agreed plan: only the features acting on this player's own view or
// input stay (with `host_plan_empty`, only host-only ones); otherwise the
// match runs without mods, and says so.
void commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool host_plan_empty);
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
// "package/feature" of each feature of the plan that changes nothing shared:
// a plug-in declaring a netplay mode, no writes or overlays, no derived disc.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// The plan's fingerprint when every resource is verified content, else "".
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
const std::string& mod_runtime_session_plan_fp();
void mod_runtime_set_session_plan_fp(const std::string& fp);
// A commit for a match reproduces the session's fingerprint, or says why.
bool mod_runtime_verify_session_plan_fp(std::string* error);
// Puts back the player's own selection from before the first match commit.
void mod_runtime_end_netplay();
// The player's own choice of a feature, also while a match's plan runs.
bool mod_runtime_selected_feature_enabled(const std::string& package, const std::string& feature);
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature);

}  // namespace PSXMorvekV4
