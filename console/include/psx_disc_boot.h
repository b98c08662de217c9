// Reads the title's boot executable straight from a disc image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest boot executable body we accept: what 8 MiB of guest RAM can
// hold. Anything larger cannot have come from a working disc.
constexpr uint32_t kDiscBootBodyLimit = 8u * 1024u * 1024u;

// Returns a malloc'd buffer holding the executable without its 2,048-byte
// header (release with free), or null. On success *out_size gets the body
// size and *out_name the name it was found under; on failure neither is
// touched. `local_exe_path` (may be empty) supplies names to look for first;
// then the boot line of SYSTEM.CNF is used.
uint8_t* psx_read_disc_boot_image(const std::string& local_exe_path, const std::string& disc_path, uint32_t* out_size,
                                  std::string* out_name);

// The boot name of a SYSTEM.CNF text: what follows the first "cdrom:" (ASCII
// case ignored) after its slashes, up to blank, tab, line end, ';' or NUL,
// at most 65 characters, backslashes turned into slashes. Empty when none.
std::string psx_disc_boot_name(const char* text, size_t len);

// The part of a text path after its last slash or backslash.
std::string psx_disc_last_component(const std::string& text);
