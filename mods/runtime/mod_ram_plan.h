// The committed plan's guarded RAM writes (see mod_ram_plan.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

// One run of consecutive patched bytes.
struct RamPlanExtent {
    uint32_t address;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
};

// The plan's main_exe bytes cut into runs of consecutive addresses; with
// `from_ram` the bytes RAM holds now stand for the expected ones. Empty with
// *why set when the plan is inconsistent.
std::vector<RamPlanExtent> ram_plan_extents(const ModResolution& plan, bool from_ram, std::string* why);

// Arms the committed plan's writes (bound to the runtime's game id and
// measured disc): they wait for the dispatch of `entry_pc`.
void mod_ram_plan_install(uint32_t entry_pc);
void mod_ram_plan_clear();
// One guarded transaction over the committed plan's writes; a refusal's
// text is the runtime's last error.
bool apply_main_plan(bool from_ram);
bool mod_ram_plan_applied();
// What a refused guard said about a package's feature: shown as that
// feature's note on the Mods page until the package's choice changes.
void mod_guard_note_set(const std::string& package, const std::string& feature, const std::string& text);
void mod_guard_note_forget(const std::string& package);
std::string mod_guard_note(const std::string& package, const std::string& feature);  // "" when none
const std::string& mod_ram_plan_error();

}  // namespace PSXMorvekV4
