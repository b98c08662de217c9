// The launcher's file prompt over the host's native chooser, with the
// filter description it shows and the file-type check after a choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The patterns as the prompt lists them: ".cue, .bin", duplicates (any case)
// and wildcards left out, "Any file" when nothing is left, and " (other
// filenames also shown)" after a list when a wildcard was among them.
std::string launcher_picker_extension_list(const char* const* patterns, int32_t count);
// "label (list)", or the list alone without a label.
std::string launcher_picker_description(const char* label, const char* const* patterns, int32_t count);
// Whether a chosen file passes the patterns: a wildcard or a "*.ext" equal to
// the name's last extension, any case.
bool launcher_picker_accepts(const char* path, const char* const* patterns, int32_t count);

extern "C" {
int32_t launcher_native_file_picker_available(void);
// Open one file: 1 chosen and accepted (copied into out), 0 cancelled or
// refused (out empty), -1 for an unusable buffer or no chooser on this host.
int32_t launcher_try_pick_file(const char* title, const char* const* patterns, int32_t count, const char* label,
                               char* out, size_t size);
int32_t launcher_pick_file(const char* title, const char* const* patterns, int32_t count, const char* label, char* out,
                           size_t size);
int32_t launcher_pick_rom(char* out, size_t size);
// MORVEK_UI_PICKER_SELFTEST: one prompt and its answer on stdout; 1 when it ran.
int32_t launcher_file_picker_selftest(void);
}
