// The plug-ins built into the program and the least form of the mod start:
// a plan holding only plug-ins and resources is put in force here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

// Activates the plan's plug-ins in plan order, each with its package, the
// plan's selection of it and the plan's resources.
void mod_activate_plan_plugins(const ModResolution& plan);
// Forgets what the last start's plug-ins configured (the pack, the blocks).
void mod_reset_plan_plugins();

// Lifts what the last session's plug-ins forbade (rewind).
void mod_title_blocks_reset();

// SHA-256 of the boot file SYSTEM.CNF names on `disc`, or "" when it cannot
// be read; the disc's content digest, or "".
std::string mod_boot_file_sha256(const std::filesystem::path& disc);
std::string mod_disc_sha256(const std::filesystem::path& disc);
// The boot file's initial pc from its PS-X EXE header, or 0.
uint32_t mod_boot_file_entry_pc(const std::filesystem::path& disc);

}  // namespace PSXMorvekV4
