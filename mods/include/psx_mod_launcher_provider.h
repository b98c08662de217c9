// The mod runtime's table for the launcher: the catalogue and the player's
// choices read, changed and committed (Play commits through it on the
// launcher's frame loop: the table offers no background preparation).
#pragma once

#include <cstddef>

struct MorvekLauncherCModProvider;

namespace PSXMorvekV4 {

// The one table, for the process.
MorvekLauncherCModProvider* mod_runtime_launcher_provider();
// Whether the launcher lists features their manifests mark hidden even
// while they are enabled (the title configuration's hide_hidden_mod_features).
void mod_runtime_set_hide_hidden_features(bool hide);
// How many bytes of `text` (`length` bytes) fit a field of `width` bytes
// with its NUL, never ending inside a UTF-8 sequence.
size_t utf8_cut(const char* text, size_t length, size_t width);

}  // namespace PSXMorvekV4
