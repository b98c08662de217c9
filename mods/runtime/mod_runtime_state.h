// What the mod runtime knows between its start and the commit after Play.
// Emulation (main) thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

struct RuntimeMods {
    bool ready = false;  // the catalog and the choices loaded
    std::string title_id;
    uint32_t entry_pc = 0;  // 0: the boot file's own entry
    // The disc the last commit hashed and its digests: a second commit of
    // the same disc does not hash it again.
    std::filesystem::path measured_disc_path;
    std::string measured_disc_sha256;
    std::string boot_file_sha256;
    bool plan_committed = false;
    bool isolated_saves = false;  // an active package keeps its states apart
    std::string last_error;
    // The last resolution of the choices: what the launcher shows
    // diagnostics from (a change refreshes it once a disc was measured).
    ModResolution resolution;
    bool netplay_own_view = false;  // a match runs only this player's own-view features
};

RuntimeMods& mod_runtime_state();

// The reads of a host-output call's sandbox: side-effect-free peeks of RAM,
// scratchpad and BIOS (each byte from its own aligned word), 0 elsewhere,
// so device registers read 0.
uint8_t mod_sandbox_read_byte(uint32_t address);
uint16_t mod_sandbox_read_half(uint32_t address);
uint32_t mod_sandbox_read_word(uint32_t address);

// A game id as one folder name: bytes other than ASCII letters, digits, "_"
// and "-" become "_"; an empty id gives "game".
std::string mod_texture_pack_folder_name(const std::string& game_id);

class ModPackageManager;
// Gives every selected HD-texture feature of a package targeting `game_id`
// whose folder resource "pack" points nowhere the default folder
// texture-packs/<folder name> under the mods root, with its "replacements"
// and "dumps" folders. Failures are printed and otherwise ignored.
void mod_default_texture_pack_folders(ModPackageManager& manager, const std::string& game_id);

}  // namespace PSXMorvekV4
