// Three small services the mod rows lean on: the registry of mod text
// options that hold a file path (with the folder and filters to browse
// with), the language hook every shown text passes, and which mod features
// and packages appear in the launcher's mod lists.
#pragma once

#include <cstdint>

#include "morvek_launcher.h"

struct MorvekLauncherCModTextPath {
    char start_folder[128];
    int32_t filter_count;  // 0..8
    char filters[8][64];
};

enum { LAUNCHER_MOD_TEXT_PATHS_MAX = 128, LAUNCHER_MOD_TEXT_KEY_MAX = 96 };

// Registers or replaces the entry of these keys (a null feature id is the
// package's own option); a null descriptor removes it. 1, or 0 refused.
int32_t morvek_launcher_register_mod_text_path_v1(const MorvekLauncherCModProvider* provider, const char* package_id,
                                                  const char* feature_id, const char* option_id,
                                                  const MorvekLauncherCModTextPath* descriptor);
// 1 when the keys are registered; `out` (zero-filled first) gets the copy.
int32_t morvek_launcher_get_mod_text_path_v1(const MorvekLauncherCModProvider* provider, const char* package_id,
                                             const char* feature_id, const char* option_id,
                                             MorvekLauncherCModTextPath* out);
// Every entry of `provider` goes; the others keep their order.
void morvek_launcher_unregister_mod_text_paths(const MorvekLauncherCModProvider* provider);
int32_t launcher_mod_text_path_count();
// Stores a chosen or typed text through the feature's (or the package's)
// set slot; values of 128 characters or more are refused.
int32_t launcher_mod_text_path_set(const MorvekLauncherCModProvider* provider, const char* package_id,
                                   const char* feature_id, const char* option_id, const char* value);

// The launcher's language and the text shown for a key (the key itself).
const char* launcher_i18n_language();
const char* launcher_i18n_text(const char* key);

bool launcher_mod_feature_concealed(const MorvekLauncherCModProvider* provider,
                                    const MorvekLauncherCModFeature* feature);
// The runtime settings never appear in mod lists; concealed features only
// while the provider lets them and they are enabled.
bool launcher_mod_feature_listed(const MorvekLauncherCModProvider* provider, const MorvekLauncherCModFeature* feature);
bool launcher_mod_package_listed(const MorvekLauncherCModProvider* provider, const char* package_id);
int32_t launcher_mod_listed_feature_count(const MorvekLauncherCModProvider* provider);
