#include <cstdio>

#include "mod_builtin_plugins.h"
#include "mod_disc.h"
#include "mod_ram_plan.h"
#include "psx_boot_state.h"
#include "psx_mod_hooks.h"
#include "psx_mod_snapshots.h"
#include "psx_debug_server.h"
#include "psx_host_paths.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"
#include "psx_resident.h"

namespace PSXMorvekV4 {

namespace {
// Built-in packages whose choices moved into Settings.
constexpr const char* kRetiredIds[] = {"psx.feature.rewind",
                                       "psx.enhancement.pgxp",
                                       "psx.enhancement.crt-filter",
                                       "psx.enhancement.enhanced-audio",
                                       "psx.enhancement.post-processing",
                                       "psx.enhancement.image-filtering",
                                       "psx.enhancement.internal-resolution"};

bool retired(const std::string& id) {
    for (const char* r : kRetiredIds)
        if (id == r) return true;
    return false;
}

constexpr const char* kSetAsideNote = "; set aside as state.toml.bad";

// The bundled packages are in every catalog: a start hashes the disc only
// when a choice was made or a package switches a feature on by itself.
bool anything_enabled(const ModPackageManager& manager) {
    if (!manager.selections.empty()) return true;
    for (const auto& [id, versions] : manager.packages) {
        const std::shared_ptr<const ModPackage> p = manager.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->feature)
            if (f.default_enabled) return true;
    }
    return false;
}
}  // namespace

ModPackageManager& mod_runtime_manager() {
    static ModPackageManager manager;
    return manager;
}

namespace {
void no_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t same_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
}  // namespace

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& title_id, uint32_t entry_pc,
                            const std::filesystem::path&, std::string* error, const std::filesystem::path& disc) {
    // Activation arms the guest-function, entry-hook and replacement counts;
    // instruction hooks are not armed yet, so their count stays 0.
    static const PsxModHookOps kHookOps = {.guest_function = mod_run_guest_function,
                                           .function_entry = mod_run_function_entry,
                                           .function_replacement = mod_run_function_replacement,
                                           .instruction = no_instruction,
                                           .memory_address = same_address,
                                           .has_hook = mod_has_function_entry,
                                           .on_dispatch = mod_runtime_on_dispatch};
    psx_mod_attach_hooks(&kHookOps);
    mod_ram_plan_clear();
    mod_disc_clear();
    psx_mod_clear_function_replacements();
    mod_clear_hook_tables();
    static const DebugModOps kDebugOps = {.run_command = psx_mod_run_command,
                                          .counters_snapshot = psx_mod_counters_snapshot};
    debug_server_attach_mods(&kDebugOps);
    static const BootStateModSnapshotOps kSnapshots = {.ready = psx_mod_snapshot_ready,
                                                       .cookie = psx_mod_snapshot_layout_cookie,
                                                       .cookie_matches = psx_mod_snapshot_layout_cookie_matches,
                                                       .capture = psx_mod_snapshot_capture,
                                                       .validate = psx_mod_snapshot_validate,
                                                       .read = psx_mod_snapshot_read,
                                                       .notify_loaded = psx_mod_snapshot_notify_loaded};
    boot_state_attach_mod_snapshots(&kSnapshots);
    static const DebugResidentOps kResidentOps = {.status_json = psx_resident_status_json,
                                                  .events_json = psx_resident_events_json};
    debug_server_attach_resident(&kResidentOps);
    ModPackageManager& manager = mod_runtime_manager();
    manager.excluded_package_ids.clear();
    manager.set_root(mods_root);
    if (!manager.scan(error)) return false;
    std::string state_error;
    if (!manager.load_state(&state_error)) {
        // A file whose text was refused is set aside and the choices start
        // empty; one that could not be read at all keeps mods off.
        const size_t n = state_error.size(), k = std::char_traits<char>::length(kSetAsideNote);
        if (n < k || state_error.compare(n - k, k, kSetAsideNote) != 0) {
            if (error) *error = state_error;
            return false;
        }
        std::fprintf(stderr, "psxmorvek: mod selections reset: %s\n", state_error.c_str());
    }
    for (const std::string& line : manager.manifest_errors)
        std::fprintf(stderr, "psxmorvek: mod manifest ignored: %s\n", line.c_str());
    for (const std::string& id : manager.dormant_selections()) {
        if (retired(id))
            std::printf("psxmorvek: retired mod selection kept inactive: %s is now controlled by Settings\n",
                        id.c_str());
        else
            std::printf("psxmorvek: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                        id.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The selections and the package folders are the catalog's; anything
    // else in the mods folder is a package this build cannot load.
    bool loose = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(mods_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name == "state.toml" || name == "state.toml.bad" ||
            name == "state.toml.tmp" || name == "bundled" || name == "installed" || name == "cache")
            continue;
        loose = true;
    }
    mod_runtime_forget_plan();
    if (loose) {
        if (error) *error = "the mod runtime is not part of this build; the packages in the mods folder are not loaded";
        return false;
    }
    // Nothing to resolve: the disc is not hashed for an empty catalog.
    if (manager.packages.empty() || !anything_enabled(manager)) return true;
    std::string disc_sha, exe_sha;
    {
        HostLaunchTimingScope step(disc_hash, nullptr, "mod_plan");
        disc_sha = mod_disc_sha256(disc);
        exe_sha = mod_boot_file_sha256(disc);
        step.set_ok(!disc_sha.empty());
    }
    ModResolution plan;
    {
        HostLaunchTimingScope step(resolve, nullptr, "mod_plan");
        plan = manager.resolve(title_id, exe_sha, disc_sha, /*preview=*/false);
        step.set_ok(plan.ok);
    }
    if (!plan.ok) {
        // Every error on a line of its own; the caller prints the last.
        for (size_t i = 0; i + 1 < plan.errors.size(); ++i)
            std::fprintf(stderr, "psxmorvek: mods unavailable: %s\n", plan.errors[i].c_str());
        std::fflush(stderr);
        if (error) *error = plan.errors.empty() ? std::string("the mod plan was refused") : plan.errors.back();
        return false;
    }
    if (plan.packages.empty()) return true;
    if (!mod_disc_commit(plan, mods_root, disc, error)) return false;
    // Its plug-ins activate at every session start.
    mod_runtime_commit_plan(plan);
    bool ram_writes = false;
    for (const auto& w : plan.writes) ram_writes = ram_writes || w.target == ModPatchTarget::main_exe;
    if (ram_writes) {
        const uint32_t entry = entry_pc ? entry_pc : mod_boot_file_entry_pc(disc);
        mod_ram_plan_install(plan, title_id, disc_sha, entry);
        return true;
    }
    std::printf("psxmorvek: applied mod plan %s\n", plan.fingerprint.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace PSXMorvekV4
