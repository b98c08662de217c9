/*
 * Brings mod support up for one title and owns the single state object that the rest of the
 * runtime shares. Initialization attaches the callback tables, wipes what an earlier run left,
 * then scans the catalog and loads the player's choices. It goes on to create default texture pack
 * folders and look for entries in the mods folder that do not belong there. The ready flag is set
 * at the very end, so after a failure at any step commits treat mods as unavailable. The order
 * matters: choices need the scanned catalog, and the folder defaults need both.
 */
#include <cstdio>

#include "mod_builtin_plugins.h"
#include "mod_disc.h"
#include "mod_ram_plan.h"
#include "mod_provider.h"
#include "mod_runtime_state.h"
#include "packages/mod_package_rules.h"
#include "psx_boot_state.h"
#include "psx_mod_hooks.h"
#include "psx_mod_snapshots.h"
#include "psx_debug_server.h"
#include "psx_host_paths.h"
#include "psx_mod_netplay.h"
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

// Compares whole ids. The answer changes only which line is printed for a dormant selection.
bool retired(const std::string& id) {
    for (const char* r : kRetiredIds)
        if (id == r) return true;
    return false;
}

// Compared with the end of load_state's error text, so the wording here must match that text to
// the letter.
constexpr const char* kSetAsideNote = "; set aside as state.toml.bad";
// A link, FIFO or folder named state.toml: choices start empty, and the
// thing is neither opened nor replaced.
constexpr const char* kLeftInPlaceNote = "; left in place";

}  // namespace

// Keeps ASCII letters, digits, '_' and '-' and turns every other byte into '_', so "AB-1.2"
// becomes "AB-1_2". With dots and slashes gone, the result is one plain folder name that cannot
// lead elsewhere. An empty id gives "game".
std::string mod_texture_pack_folder_name(const std::string& game_id) {
    std::string out = game_id;
    for (char& c : out) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return out.empty() ? "game" : out;
}

// Gives a default folder to each texture plug-in whose package targets this game and whose "pack"
// resource has no path yet. Failures are only printed, because start-up can go on without the
// folder.
void mod_default_texture_pack_folders(ModPackageManager& manager, const std::string& game_id) {
    const std::filesystem::path relative =
        std::filesystem::path("texture-packs") / mod_texture_pack_folder_name(game_id);
    auto say = [](const std::string& what) {
        std::fprintf(stderr, "psxmorvek: texture pack folder: %s\n", what.c_str());
        std::fflush(stderr);
    };
    for (const auto& [id, versions] : manager.packages) {
        const std::shared_ptr<const ModPackage> p = manager.selected_package(id);
        if (!p) continue;
        bool targeted = false;
        // A target of "*" fits every game.
        for (const ModTarget& t : p->target) targeted = targeted || t.game_id == game_id || t.game_id == "*";
        if (!targeted) continue;
        for (const ModPlugin& plugin : p->plugin) {
            // A path that is already set is kept, so the default does not override a choice.
            if (plugin.id != "psx.hd-textures" || !manager.feature_resource_path(id, plugin.feature, "pack").empty())
                continue;
            bool folder = false;
            // The default is a folder, so the feature must declare "pack" as a directory; a file
            // resource of that name is passed over.
            for (const ModResource& r : p->resource)
                folder = folder || (r.feature == plugin.feature && r.id == "pack" &&
                                    (r.format == "directory" || r.format == "folder"));
            if (!folder) continue;
            std::string error;
            if (!manager.set_generated_feature_resource_default(id, plugin.feature, "pack", relative, &error)) {
                say(error);
                continue;
            }
            // The manager was given a relative path, so the full location is read back from it
            // before the subfolders are made.
            const std::filesystem::path dir = manager.generated_resource_default(id, plugin.feature, "pack");
            for (const char* sub : {"replacements", "dumps"}) {
                std::error_code ec;
                // Folders that already exist are not an error, so this can run at each start.
                std::filesystem::create_directories(dir / sub, ec);
                if (ec) {
                    say(ec.message());
                    break;
                }
            }
        }
    }
}

// Built on first use, so it exists however early it is asked for. Initialization assigns a fresh
// value into the same object, which keeps references to it valid.
RuntimeMods& mod_runtime_state() {
    static RuntimeMods facts;
    return facts;
}

// The manager is part of the state, so resetting the state also empties the catalog and the
// choices.
ModPackageManager& mod_runtime_manager() { return mod_runtime_state().manager; }

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& title_id, uint32_t entry_pc,
                            const std::filesystem::path&, std::string* error) {
    // The cached list holds packages of the manager that is about to be reset.
    mod_provider_index_forget();
    // Activation arms the hooks and sets the console's counts.
    static const PsxModHookOps kHookOps = {.guest_function = mod_run_guest_function,
                                           .function_entry = mod_run_function_entry,
                                           .function_replacement = mod_run_function_replacement,
                                           .instruction = mod_run_instruction,
                                           .memory_address = mod_run_memory_address,
                                           .has_hook = mod_has_function_entry,
                                           .on_dispatch = mod_runtime_on_dispatch};
    // The table is static, so its address stays valid after this function returns; the tables
    // below are static for the same reason.
    psx_mod_attach_hooks(&kHookOps);
    // Clears the ready flag, the committed plan and the measured disc along with the manager. The
    // root and the exclusions must therefore be set after this line.
    mod_runtime_state() = RuntimeMods();
    mod_netplay_plans_reset();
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
    // Unavailable mods leave the manager without a root: states stay shared.
    auto unavailable = [&manager] {
        // The empty root is the sign that mod_runtime_savestate_scope reads: not ready and no root
        // means shared states, not ready with a root is an error.
        manager.set_root({});
        return false;
    };
    if (!manager.scan(error)) return unavailable();
    std::string state_error;
    if (!manager.load_state(&state_error)) {
        // A file whose text was refused is set aside, and a link or FIFO
        // under the name is left alone; the choices start empty either way.
        // One that could not be read at all keeps mods off.
        auto ends_with = [&state_error](const char* note) {
            // The length test comes first because n - k would wrap around for a short text. The
            // set-aside note has 29 characters, so an error of 40 is compared from position 11.
            const size_t n = state_error.size(), k = std::char_traits<char>::length(note);
            return n >= k && state_error.compare(n - k, k, note) == 0;
        };
        if (!ends_with(kSetAsideNote) && !ends_with(kLeftInPlaceNote)) {
            if (error) *error = state_error;
            return unavailable();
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
    // Off until switched on as a whole, which nothing says otherwise.
    for (const auto& [id, versions] : manager.packages) {
        // A package may have no selected version, hence the null test.
        const std::shared_ptr<const ModPackage> p = manager.selected_package(id);
        if (p && mod_package_off_as_a_whole(manager, *p))
            std::printf("psxmorvek: mod package %s %s %s\n", id.c_str(), p->version.c_str(),
                        mod_whole_package_off_text());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Needs the selected versions, so it follows scan and load_state. The texture-packs name is
    // among those the walk below accepts.
    mod_default_texture_pack_folders(manager, title_id);
    // The selections, the package folders and the texture packs' default
    // folders are the catalog's; anything
    // else in the mods folder is a package this build cannot load.
    bool loose = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(mods_root, ec), end;
    // A folder that is missing or cannot be listed ends the loop through `ec` and counts as
    // holding nothing loose.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names that begin with a dot are passed over as well. A new file or folder of the
        // catalog's own must be added here, or its presence would switch mods off.
        if (name.empty() || name[0] == '.' || name == "state.toml" || name == "state.toml.bad" ||
            name == "state.toml.tmp" || name == "bundled" || name == "installed" || name == "cache" ||
            name == "texture-packs")
            continue;
        loose = true;
    }
    mod_runtime_forget_plan();
    if (loose) {
        // One loose entry makes the whole runtime unavailable, even though the catalog itself was
        // read without trouble.
        if (error) *error = "the mod runtime is not part of this build; the packages in the mods folder are not loaded";
        return unavailable();
    }
    RuntimeMods& facts = mod_runtime_state();
    // From here on commits take effect. The stored entry point may be 0; mod_runtime_install_plan
    // then reads it from the disc.
    facts.ready = true;
    facts.title_id = title_id;
    facts.entry_pc = entry_pc;
    return true;
}

}  // namespace PSXMorvekV4
