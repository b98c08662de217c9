// The changing side of the launcher's mod table and the pause service's
// three calls. Every change saves state.toml at once; a refused change
// leaves the manager and the file as they were.
#include <cstdio>
#include <map>

#include "mod_provider.h"
#include "mod_ram_plan.h"
#include "mod_runtime_state.h"
#include "packages/mod_package_rules.h"
#include "psx_disc_identity.h"
#include "psx_hd_texture_session.h"
#include "psx_host_paths.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"

namespace PSXMorvekV4 {

namespace {

// Feature, option, path and install changes run as a body inside mod_provider_mutate, which
// snapshots the manager, runs the body, saves, and rolls back if either fails. Bodies that touch
// textures ask the validator before they store anything, so a refused pack never becomes a saved
// choice. Validator verdicts live in one map shared by the install check and the status lookup.
// The two commits take no snapshot: they build or clear the session's plan and report through
// last_error. The C entry points at the end turn away null strings and convert the result to 1 or
// 0.
std::map<std::string, ModTextureVerdict>& texture_cache() {
    static std::map<std::string, ModTextureVerdict> cache;
    return cache;
}
unsigned s_validator_calls = 0;

// The newline keeps the two parts apart: game id "ab" with path "c" and game id "a" with path "bc"
// would otherwise share the key "abc".
std::string texture_key(const std::string& game_id, const std::string& path) { return game_id + "\n" + path; }

void refresh_resolution(RuntimeMods& rt, const ModPackageManager& manager) {
    mod_provider_index_forget();
    // Without a measured disc there is nothing to resolve against, so the launcher gets an empty
    // resolution instead of one left from an earlier disc.
    if (rt.measured_disc_path.empty()) {
        rt.resolution = ModResolution{};
        return;
    }
    // This replaces rt.resolution alone; rt.plan, which the RAM writes come from, is not touched
    // here.
    rt.resolution = manager.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, /*preview=*/true);
}

// The resources of `feature` that name a texture game id, hidden and
// inactive ones too.
template <class Fn>
bool each_texture_resource(const ModPackage& package, const std::string& feature, Fn&& fn) {
    // Stops at the first resource for which `fn` returns false, so the error text set there is the
    // one the player sees. A feature without texture resources gives true.
    for (const ModResource& r : package.resource)
        if (r.feature == feature && !r.texture_game_id.empty() && !fn(r)) return false;
    return true;
}

}  // namespace

ModTextureVerdict mod_texture_validate(const std::string& game_id, const std::string& path) {
    ++s_validator_calls;
    // Both buffers start zeroed, so the verdict gets empty strings when the validator writes
    // nothing into them.
    char folder[4096] = {}, message[1024] = {};
    ModTextureVerdict v;
    v.ok = gpu_hd_textures_validate_install(path.c_str(), game_id.c_str(), folder, sizeof folder, message,
                                            sizeof message) != 0;
    v.message = message;
    v.folder = folder;
    return v;
}

// The reference points into the map: later inserts leave it valid, but mod_texture_status_clear()
// does not, so copy the verdict to keep it. Refusals are cached as well, so a pack corrected on
// disk stays refused until its entry is refreshed or the cache is cleared.
const ModTextureVerdict& mod_texture_status(const std::string& game_id, const std::string& path) {
    auto& cache = texture_cache();
    const std::string key = texture_key(game_id, path);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, mod_texture_validate(game_id, path)).first;
    return it->second;
}

void mod_texture_status_clear() { texture_cache().clear(); }
unsigned mod_texture_validator_calls() { return s_validator_calls; }

bool mod_texture_install_check(const ModPackage& package, const std::string& feature, std::string* error,
                               bool refresh) {
    const ModPackageManager& manager = mod_runtime_manager();
    // Just the exact text "false" skips the check; an unset or different value goes on to the
    // validator. Inside a mutate body this is the same manager object the body is changing.
    if (manager.feature_option_value(package.id, feature, "replacements") == "false") return true;
    return each_texture_resource(package, feature, [&](const ModResource& r) {
        const std::string path = psx_path::utf8(manager.feature_resource_path(package.id, feature, r.id));
        // The fresh verdict is stored before the lookup below, which then finds it and does not
        // call the validator a second time.
        if (refresh)
            texture_cache()[texture_key(r.texture_game_id, path)] = mod_texture_validate(r.texture_game_id, path);
        const ModTextureVerdict& v = mod_texture_status(r.texture_game_id, path);
        if (!v.ok && error) *error = v.message;
        return v.ok;
    });
}

namespace {
// A changed choice of a package drops what its last refused guard said.
bool forget_note_on(const std::string& package, bool changed) {
    // A refused change keeps the note, since the choice it speaks about still stands.
    if (changed) mod_guard_note_forget(package);
    return changed;
}
}  // namespace

bool mod_provider_mutate(const std::function<bool(ModPackageManager&, std::string*)>& body) {
    RuntimeMods& rt = mod_runtime_state();
    ModPackageManager& manager = mod_runtime_manager();
    // A copy of the whole manager, because a body may have made several changes before the step
    // that fails.
    const ModPackageManager before = manager;
    std::string error;
    mod_provider_index_forget();
    // The save runs only after the body succeeds, so a refused change never reaches the file. A
    // failed save rolls memory back in the same way.
    if (!body(manager, &error) || !manager.save_state(&error)) {
        manager = before;
        rt.last_error = error;
        return false;
    }
    refresh_resolution(rt, manager);
    rt.last_error.clear();
    return true;
}

bool mod_provider_feature_enable(const std::string& package, const std::string& feature, bool enable) {
    return forget_note_on(package, mod_provider_mutate([&](ModPackageManager& m, std::string* error) {
                              const ModFeature* f = m.selected_feature(package, feature);
                              const std::shared_ptr<const ModPackage> p = m.selected_package(package);
                              // Only switching on is checked, and a cached verdict is good enough;
                              // switching off must work even with a broken pack. The shared
                              // pointer keeps the package alive during the check.
                              if (enable && p && !mod_texture_install_check(*p, feature, error, false)) return false;
                              // A legacy feature has no switch of its own: the whole package is
                              // turned on or off.
                              if (f && f->legacy) return m.set_enabled(package, enable, error);
                              return m.set_feature_enabled(package, feature, enable, error);
                          }));
}

bool mod_provider_feature_set_option(const std::string& package, const std::string& feature, const std::string& option,
                                     const std::string& value) {
    return forget_note_on(package, mod_provider_mutate([&](ModPackageManager& m, std::string* error) {
                              const ModFeature* f = m.selected_feature(package, feature);
                              // Legacy options are stored on the package, and this return comes
                              // before the texture check below.
                              if (f && f->legacy) return m.set_option(package, option, value, error);
                              const std::shared_ptr<const ModPackage> p = m.selected_package(package);
                              // While "replacements" was "false" the install check let any folder
                              // pass, so turning it on must validate each texture resource now.
                              // The validator is called directly, so the verdict reflects the
                              // folder as it is at this moment and not a cached answer.
                              if (p && option == "replacements" && value == "true") {
                                  const bool ok = each_texture_resource(*p, feature, [&](const ModResource& r) {
                                      const std::string path =
                                          psx_path::utf8(m.feature_resource_path(package, feature, r.id));
                                      const ModTextureVerdict v = mod_texture_validate(r.texture_game_id, path);
                                      if (!v.ok && error) *error = v.message;
                                      return v.ok;
                                  });
                                  if (!ok) return false;
                              }
                              return m.set_feature_option(package, feature, option, value, error);
                          }));
}

bool mod_provider_resource_set_path(const std::string& package, const std::string& feature, const std::string& resource,
                                    const std::string& path_utf8) {
    return forget_note_on(package, mod_provider_mutate([&](ModPackageManager& m, std::string* error) {
                              std::string path = path_utf8;
                              const std::shared_ptr<const ModPackage> p = m.selected_package(package);
                              // An empty path skips validation, so a player can clear a resource
                              // whatever state its old folder is in.
                              if (p && !path.empty()) {
                                  for (const ModResource& r : p->resource) {
                                      if (r.feature != feature || r.id != resource || r.texture_game_id.empty())
                                          continue;
                                      // Drops the verdicts of all packs, not just this one, and
                                      // does so even when replacements are off and the new path
                                      // goes unchecked.
                                      mod_texture_status_clear();
                                      if (m.feature_option_value(package, feature, "replacements") == "false") continue;
                                      const ModTextureVerdict v = mod_texture_validate(r.texture_game_id, path);
                                      if (!v.ok) {
                                          if (error) *error = v.message;
                                          return false;
                                      }
                                      // The folder the validator settled on is stored in place of
                                      // the one given. If it names none, the given path stays.
                                      if (!v.folder.empty()) path = v.folder;
                                  }
                              }
                              return m.set_feature_resource_path(package, feature, resource,
                                                                 std::filesystem::path(path), error);
                          }));
}

bool mod_provider_install(const std::string& archive_utf8) {
    return mod_provider_mutate([&](ModPackageManager& m, std::string* error) {
        std::string id, version;
        // The order matters: install_archive fills in the id and version, the scan reads the
        // catalogue again, and only then is that version selected. Any step that fails skips the
        // rest and makes mutate restore the manager.
        return m.install_archive(std::filesystem::path(archive_utf8), &id, &version, error) && m.scan(error) &&
               m.select_version(id, version, error);
    });
}

bool mod_provider_commit(const std::string& disc_utf8, const ModPrepareProgress* progress) {
    // The scope is marked ok only at the end, so the early return leaves the step without that
    // mark.
    HostLaunchTimingScope step(provider_commit, nullptr, nullptr);
    RuntimeMods& rt = mod_runtime_state();
    std::string error;
    // Without a progress of its own the commit shows none: whatever callback
    // the thread holds is out of reach while it runs.
    static const ModPrepareProgress kSilent;
    if (!mod_runtime_prepare_for_launcher(std::filesystem::path(disc_utf8), &error, progress ? *progress : kSilent)) {
        rt.last_error = error;
        return false;
    }
    rt.last_error.clear();
    step.set_ok(true);
    return true;
}

bool mod_provider_commit_netplay(const std::string& disc_utf8) {
    HostLaunchTimingScope step(provider_netplay_commit, nullptr, nullptr);
    RuntimeMods& rt = mod_runtime_state();
    std::string error;
    // The disc is checked first and each later branch requires `ok`, so a wrong disc neither
    // commits a plan nor clears the current one.
    bool ok = required_disc_content_matches(std::filesystem::path(disc_utf8), required_disc_sha256(), &error,
                                            required_disc_fps());
    // A netplay profile takes precedence over content negotiation when both are present.
    if (ok && psx_mod_netplay_profile()) {
        ok = mod_runtime_commit_netplay(std::filesystem::path(disc_utf8), &error);
    } else if (ok && mod_runtime_netplay_content_negotiation()) {
        ok = mod_runtime_commit_for_netplay(std::filesystem::path(disc_utf8), &error);
    } else if (ok) {
        // No agreement on content: the match runs without mods.
        clear_session_plan(nullptr);
        announce_vanilla_netplay();
    }
    if (!ok) {
        rt.last_error = error;
        return false;
    }
    rt.last_error.clear();
    step.set_ok(true);
    return true;
}

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

int psx_mod_feature_enable(const char* package, const char* feature, int enable) {
    // The null test must come before the call, because building a std::string from a null pointer
    // is undefined.
    if (!package || !feature) return 0;
    return mod_provider_feature_enable(package, feature, enable != 0) ? 1 : 0;
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    return mod_provider_feature_set_option(package, feature, option, value) ? 1 : 0;
}

// Saves the manager as it stands, outside mod_provider_mutate: a failure is printed and returned
// as 0, with no rollback and no change to last_error.
int psx_mod_save_selection() {
    if (!mod_runtime_state().ready) return 0;
    std::string error;
    if (!mod_runtime_manager().save_state(&error)) {
        std::fprintf(stderr, "psxmorvek: mods: could not save state.toml: %s\n", error.c_str());
        std::fflush(stderr);
        return 0;
    }
    return 1;
}
