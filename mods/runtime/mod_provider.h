// The player's mod choices as the launcher and the in-game menu change them:
// each change works on the runtime's manager, saves state.toml at once and
// refreshes the resolution the launcher shows diagnostics from. The title
// sees a change only after a commit. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "psx_mod_state.h"

namespace PSXMorvekV4 {

// Runs `body` (false with its text in the error) and saves state.toml. A
// failing body or save puts back the manager as it was before the body, so
// memory and the file agree; `last_error` then holds the text. Success
// refreshes the resolution and clears `last_error`.
bool mod_provider_mutate(const std::function<bool(ModPackageManager&, std::string*)>& body);
// Drops the launcher table's index of the catalogue: the next read builds
// it again (every change through the table calls it).
void mod_provider_index_forget();

// The changes as the launcher's table and the pause service make them.
bool mod_provider_feature_enable(const std::string& package, const std::string& feature, bool enable);
bool mod_provider_feature_set_option(const std::string& package, const std::string& feature, const std::string& option,
                                     const std::string& value);
bool mod_provider_resource_set_path(const std::string& package, const std::string& feature, const std::string& resource,
                                    const std::string& path_utf8);
bool mod_provider_install(const std::string& archive_utf8);
// The commit after Play from the launcher: the plan in force for `disc`;
// `progress` (when given) hears its steps and may cancel it.
bool mod_provider_commit(const std::string& disc_utf8, const ModPrepareProgress* progress = nullptr);
// The commit before a match: the disc checked, then the agreed plan (the
// host's or a direct one) with content negotiation on, else no mods.
bool mod_provider_commit_netplay(const std::string& disc_utf8);

// HD texture packs: true when every texture resource of the feature is
// usable (or its "replacements" option is "false"); false with the
// validator's message. Verdicts are cached by game id and path; `refresh`
// asks the validator again.
bool mod_texture_install_check(const ModPackage& package, const std::string& feature, std::string* error, bool refresh);
struct ModTextureVerdict {
    bool ok = false;
    std::string message;
    std::string folder;  // the pack folder the validator settled on
};
// One validator call for (game id, path), not cached.
ModTextureVerdict mod_texture_validate(const std::string& game_id, const std::string& path_utf8);
// The cached verdict for (game id, path), asking the validator once.
const ModTextureVerdict& mod_texture_status(const std::string& game_id, const std::string& path_utf8);
void mod_texture_status_clear();
// Validator calls so far (the cache's tests count them).
unsigned mod_texture_validator_calls();

}  // namespace PSXMorvekV4
