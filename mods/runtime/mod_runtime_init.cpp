#include "mod_builtin_plugins.h"
#include "psx_debug_server.h"
#include "psx_mod_runtime.h"
#include "psx_resident.h"

int psx_mod_run_command(const char*, const char*, char* output, size_t size) {
    if (output && size) output[0] = 0;
    return -1;
}

int psx_mod_counters_snapshot(const char**, uint64_t*, uint64_t*, int, uint64_t* overflow) {
    if (overflow) *overflow = 0;
    return 0;
}

namespace PSXMorvekV4 {

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string&, uint32_t,
                            const std::filesystem::path&, std::string* error) {
    static const DebugModOps kDebugOps = {.run_command = psx_mod_run_command,
                                          .counters_snapshot = psx_mod_counters_snapshot};
    debug_server_attach_mods(&kDebugOps);
    static const DebugResidentOps kResidentOps = {.status_json = psx_resident_status_json,
                                                  .events_json = psx_resident_events_json};
    debug_server_attach_resident(&kResidentOps);
    // The selections and the package folders are the catalog's; anything
    // else in the mods folder is a package this build cannot load.
    bool loose = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(mods_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name == "state.toml" || name == "bundled" || name == "installed")
            continue;
        loose = true;
    }
    const bool builtin_ok = mod_activate_builtin_plugins(mods_root, error);
    if (loose && error)
        *error = "the mod runtime is not part of this build; the packages in the mods folder are not loaded";
    return builtin_ok && !loose;
}

}  // namespace PSXMorvekV4
