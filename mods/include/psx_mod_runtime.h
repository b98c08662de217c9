// Starting the mod runtime for the title. The player's choices resolve into
// one plan; its plug-ins activate at every session start, its RAM writes
// when the title reaches its entry point; its disc writes, overlays and
// derived disc change what the drive reads once the console is up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "psx_mod_plugins.h"

namespace PSXMorvekV4 {

class ModPackageManager;

// The runtime's one manager for the process: the catalog and the player's
// choices, read at initialisation.
ModPackageManager& mod_runtime_manager();

// Points the manager at `mods_root`, scans it (moving the old packages/
// layout) and loads the choices; prints each ignored manifest, each
// dormant selection and a set-aside state file. False with the reason in
// *error when mods are unavailable (the game then starts without them).
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& title_id, uint32_t entry_address,
                            const std::filesystem::path& program_path, std::string* error);

// After Play: resolves the choices for `disc` into one plan, prepares its
// resources, saves the choices (`offline`) and puts the plan in force: its
// plug-ins activate at each session start, its RAM writes wait for the
// dispatch of the entry address (the boot file's own entry when 0 was
// given), its disc content reaches the drive. A plan without RAM writes
// prints "applied mod plan" with its fingerprint. True without mods; false
// with the reasons one a line, the plan in force left as it was.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool offline);
// The launcher's commit at Play (offline), with `progress` as the thread's
// preparation callback while it runs (the previous one comes back after,
// also on an exception): it hears each step and a derived disc's build,
// and false from it ends the commit with "Preparation canceled.", the plan
// in force left as it was.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const std::function<bool(float fraction, const std::string& text)>& progress);
// Puts a resolved plan in force for `disc` (the tail of a commit): `persist`
// saves the choices, `verify_netplay` makes it reproduce the session's
// agreed fingerprint. False with the reasons; the plan in force stays.
struct ModResolution;
bool mod_runtime_install_plan(ModResolution plan, const std::filesystem::path& disc, bool persist, bool verify_netplay,
                              std::string* error);
// Where prepared imports go: $XDG_CACHE_HOME/psxmorvek/imports, else
// ~/.cache/psxmorvek/imports; empty when neither is known.
std::filesystem::path mod_imports_folder();
// Creates `folder` (its parents too) as this user's, mode 0700.
bool mod_make_private_folder(const std::filesystem::path& folder, std::string* error);

// The save-state content scope of the committed plan: empty (shared states)
// unless an active package keeps its saves apart, then the plan's
// fingerprint. Without mods: empty when the runtime was never given a
// folder, else refused (the catalog is unavailable). False with the reason.
// While fixed immediates are live the scope becomes the SHA-256 of the
// fixed-immediates text around it (mod_fixed_immediates_scope).
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
// The SHA-256 (hex) of "psxmorvek/fixed-immediates/v1\n", `scope`, "\n" and
// each of the 64 selectors in decimal followed by ",".
std::string mod_fixed_immediates_scope(const std::string& scope);

// Disc services for the drive, switched on at console bring-up: the plan's
// sector patches reach the drive from then on.
void mod_runtime_enable_disc_patches();
// The derived disc the session mounts in place of the stock disc, or empty.
const std::filesystem::path& mod_runtime_effective_disc();

// The dispatch of the entry address applies the plan's RAM writes once.
void mod_runtime_on_dispatch(uint32_t address);
// A loaded state's RAM gets the plan's writes again.
void mod_runtime_on_savestate_loaded();
// What the guard said of the RAM patches it refused, one line a package,
// kept until that package's choice changes; empty when it refused none.
std::string mod_runtime_guard_notes();

}  // namespace PSXMorvekV4

// Named mod commands and counters (psx_mod_services.h registers them; debug
// clients run and read them): -1 for an unknown command, an empty reply
// buffer or none at all.
int psx_mod_run_command(const char* name, const char* args, char* output, size_t size);
// The HD texture session as title plug-ins reach it: the pack from the
// activating feature's folder resource, the dump switch and a reload.
int psx_mod_set_hd_texture_pack(const char* folder, int replace, int dump);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack();
// A title plug-in forbids rewind while it runs (1) or allows it again (0);
// the view then refuses to open ("Rewind is off in this mode"). Returns 1.
int psx_mod_set_rewind_blocked(int blocked);
// The same for slot saves and loads; blocking cancels the pending ones.
void psx_mod_set_savestate_blocked(int blocked);
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max, uint64_t* overflow);
