// The mod runtime's one record: the catalog and choices of this run, the
// committed plan in force with its RAM and disc state, and the last
// resolution the launcher shows. Emulation (main) thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psx_mod_records.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

// What the committed plan does to the disc the drive reads (mod_disc_patch.cpp).
struct ModDiscState {
    struct Extent {
        uint32_t start = 0, count = 0;
        const uint8_t* data = nullptr;
    };
    struct AudioTrack {
        uint32_t start = 0, count = 0, source_lba = 0;
        const uint8_t* data = nullptr;
    };
    using Index = std::map<uint32_t, std::vector<uint32_t>>;
    struct BytePatch {
        uint64_t address = 0;
        ModBytes bytes;
    };
    std::vector<BytePatch> byte_patches;  // directory records of replaced files
    std::vector<std::unique_ptr<std::vector<uint8_t>>> owned;  // sectors built here
    std::vector<ModResolution::Write> writes;
    std::vector<ModResolution::Overlay> overlays;
    std::string fingerprint;
    Index raw_writes, user_writes, raw_overlays, user_overlays;
    std::vector<Extent> extents;
    std::vector<AudioTrack> tracks;
    uint32_t extent_start = 0;
    std::filesystem::path measured, effective;
    bool ready = false, enabled = false, disabled = false, append_open = false;
};

struct RuntimeMods {
    ModPackageManager manager;  // the catalog, installed packages and choices of this run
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

    // The committed plan in force: what plug-ins, RAM and disc services read.
    ModResolution plan;
    bool plan_ready = false;  // a plan was committed and holds
    // Its main_exe writes wait for the dispatch of `trigger_pc` (physical).
    bool ram_plan_armed = false;
    bool plan_applied = false;  // the entry application happened (or was refused)
    uint32_t trigger_pc = 0;
    ModDiscState disc;
};

RuntimeMods& mod_runtime_state();

// The reads of a host-output call's sandbox: side-effect-free peeks of RAM,
// scratchpad and BIOS (each byte from its own aligned word), 0 elsewhere,
// so device registers read 0.
uint8_t mod_sandbox_read_byte(uint32_t address);
uint16_t mod_sandbox_read_half(uint32_t address);
uint32_t mod_sandbox_read_word(uint32_t address);

// The calling thread's preparation-progress callback, installed for the
// scope's lifetime (the previous one comes back, also on an exception). A
// commit reports "Checking selected content" and "Content ready" through it
// and hands it to the package manager's preparers.
class ModPrepareProgressScope {
  public:
    explicit ModPrepareProgressScope(const ModPrepareProgress* progress);
    ~ModPrepareProgressScope();
    ModPrepareProgressScope(const ModPrepareProgressScope&) = delete;
    ModPrepareProgressScope& operator=(const ModPrepareProgressScope&) = delete;

  private:
    const ModPrepareProgress* saved_;
};
// True when the thread has no callback or it goes on; false with
// "Preparation canceled." in *error (may be null) when it declines.
bool mod_preparation_continues(float fraction, const std::string& message, std::string* error);

// Runs the preparers of `manager`'s selected packages for `disc` into the
// private imports folder; false with the reason in *error and last_error.
bool mod_prepare_resources_of(ModPackageManager& manager, const std::filesystem::path& disc, std::string* error);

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
