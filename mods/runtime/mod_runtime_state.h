// What the mod runtime knows between its start and the commit after Play.
// Emulation (main) thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
};

RuntimeMods& mod_runtime_state();

}  // namespace PSXMorvekV4
