// Which BIOS image a run uses, and the refusal of every image no back end can
// run. With no translated BIOS linked the interpreter back end runs the
// player's own image, so any file of exactly 512 KiB is accepted; an image
// that no back end can run stays refused (no option or variable lets it
// through). The known retail models are identified by their CRC-32 for the
// player's information.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx_bios_module.h"  // the known models

struct PsxBiosBackend;

// A BIOS argument as a file: an existing path, a same-model image beside it,
// an absolute argument unchanged, then found upward from the executable's
// folder (directly, by model, or below "psxmorvek-v4"); the argument
// unchanged as the last resort, "" for "".
std::filesystem::path resolve_bios_path(const std::string& argument, const char* argv0);
// The same from a given (absolute) executable folder.
std::filesystem::path resolve_bios_path_from(const std::string& argument, const std::filesystem::path& exe_dir);
// The back end that runs this file, or null; the file's CRC-32 and size when
// it could be read (both untouched when it could not be opened).
PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out, uint64_t* size_out);
// The images this build accepts, for messages.
std::string bios_accepted_images();
// True when a back end runs the file; otherwise shows "BIOS Mismatch".
bool validate_bios_for_launch(const std::filesystem::path& path);
// The boot ROM installed beside the program ("bootrom.rom"), or "" when
// there is no such regular file.
std::filesystem::path bios_beside_program(const char* argv0);
// The BIOS for the run: the argument (when given), else the remembered
// bios.cfg, else the boot ROM beside the program, else a prompt; "" when none passes (the start must be refused).
std::filesystem::path resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool argument_given);
