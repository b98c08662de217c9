// Inside the mod runtime: the session reset of the plan's plug-ins, the
// title blocks and the start's digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

// Forgets what the last session's plug-ins configured (the pack, the
// blocks, the plug-ins' own session state).
void mod_reset_plan_plugins();
// Empty command and counter tables, for tests.
void mod_commands_counters_reset_for_tests();

// Lifts what the last session's plug-ins forbade (rewind).
void mod_title_blocks_reset();

// SHA-256 of the boot file SYSTEM.CNF names on `disc`, or "" when it cannot
// be read; the disc's content digest, or "".
std::string mod_boot_file_sha256(const std::filesystem::path& disc);
std::string mod_disc_sha256(const std::filesystem::path& disc);
// The boot file's initial pc from its PS-X EXE header, or 0.
uint32_t mod_boot_file_entry_pc(const std::filesystem::path& disc);

}  // namespace PSXMorvekV4
