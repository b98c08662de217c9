// The commit after Play: the player's choices resolve into one checked plan
// for the disc about to run, its resources are prepared, the choices saved,
// and the plan put in force. Its plug-ins activate at each session start,
// its RAM writes when the title reaches its entry point.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mod_builtin_plugins.h"
#include "mod_disc.h"
#include "mod_ram_plan.h"
#include "mod_provider.h"
#include "mod_runtime_state.h"
#include "psx_host_hash.h"
#include "psx_host_paths.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_sites.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

namespace {

// The bundled packages are in every catalog: a commit hashes the disc only
// when a choice was made or a package switches a feature on by itself.
bool anything_enabled(const ModPackageManager& manager) {
    // Any saved entry counts, whatever it holds. The defaults are looked at only when the map is
    // empty, and then only in the version of each package that is selected.
    if (!manager.selections.empty()) return true;
    for (const auto& [id, versions] : manager.packages) {
        const std::shared_ptr<const ModPackage> p = manager.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->feature)
            if (f.default_enabled) return true;
    }
    return false;
}

// Asks only whether a selected version declares a prepare step, not whether one of its features is
// switched on.
bool any_preparer(const ModPackageManager& manager) {
    for (const auto& [id, versions] : manager.packages) {
        const std::shared_ptr<const ModPackage> p = manager.selected_package(id);
        if (p && !p->prepare.empty()) return true;
    }
    return false;
}

// Returns false so that callers can write `return fail(...)`. The text goes to last_error, which
// the launcher's error slot hands out, and also to the caller when it passed a string.
bool fail(RuntimeMods& rt, std::string* error, const std::string& why) {
    rt.last_error = why;
    if (error) *error = why;
    return false;
}

}  // namespace

// Only absolute values are accepted: XDG_CACHE_HOME=/var/c gives /var/c/psxmorvek/imports, while a
// relative or unset one falls through to HOME. An empty path means no folder, which
// mod_prepare_resources_of turns into a refusal if a package has something to prepare.
std::filesystem::path mod_imports_folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::filesystem::path(cache) / "psxmorvek" / "imports";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".cache" / "psxmorvek" / "imports";
    // Never the shared temporary folder: other users could plant files there.
    return {};
}

bool mod_make_private_folder(const std::filesystem::path& folder, std::string* error) {
    std::error_code ec;
    // The error is not looked at: if a parent is still missing, the mkdir below fails and reports
    // its own errno.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // mkdir is used for the last level because it takes the mode at creation. A name that already
    // exists is let through here, and the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link under this name fails the folder test even
    // when it points to a folder. The owner must be the effective user of this process.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error) *error = folder.string() + " is not a folder of this user";
        return false;
    }
    // An existing folder may be wider than wanted: 0755 differs from 0700 and is narrowed. This
    // comes after the owner test, so the mode of another user's folder is not touched.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {
// Borrowed from the innermost ModPrepareProgressScope of this thread, and null outside one. Work
// handed to another thread does not see it.
thread_local const ModPrepareProgress* t_active_prepare_progress = nullptr;
}  // namespace

// Scopes nest: each keeps the pointer it found and puts it back when it ends. The callback is not
// copied, so it must outlive the scope.
ModPrepareProgressScope::ModPrepareProgressScope(const ModPrepareProgress* progress)
    : saved_(t_active_prepare_progress) {
    t_active_prepare_progress = progress;
}
ModPrepareProgressScope::~ModPrepareProgressScope() { t_active_prepare_progress = saved_; }

// With no scope, or with an empty callback in it, preparation goes on. Only a callback that
// returns false stops it, and then just `error` is written; recording last_error is left to the
// caller.
bool mod_preparation_continues(float fraction, const std::string& message, std::string* error) {
    const ModPrepareProgress* p = t_active_prepare_progress;
    if (!p || !*p || (*p)(fraction, message)) return true;
    if (error) *error = "Preparation canceled.";
    return false;
}

// Without a preparer no folder is made or needed, so a missing HOME does not stop such a commit.
// Each refusal returns before set_ok(true), so the timing step counts as good only when everything
// was prepared.
bool mod_prepare_resources_of(ModPackageManager& manager, const std::filesystem::path& disc, std::string* error) {
    RuntimeMods& rt = mod_runtime_state();
    HostLaunchTimingScope step(prepare_resources, nullptr, "mod_plan");
    if (any_preparer(manager)) {
        const std::filesystem::path imports = mod_imports_folder();
        std::string why;
        if (imports.empty())
            return fail(rt, error, "no folder for prepared imports: neither XDG_CACHE_HOME nor HOME is set");
        if (!mod_make_private_folder(imports, &why)) return fail(rt, error, why);
        // A copy of the active callback, or an empty one when no scope is open, so that
        // prepare_resources can be given an object either way.
        const ModPrepareProgress progress =
            t_active_prepare_progress ? *t_active_prepare_progress : ModPrepareProgress{};
        if (!manager.prepare_resources(rt.title_id, disc, imports, &why, false, progress)) return fail(rt, error, why);
    }
    step.set_ok(true);
    return true;
}

// `offline` decides three things: whether an earlier disc hash may be reused, whether the choices
// are saved, and, inverted, whether the plan is checked against the netplay session. The order is
// hash, prepare, resolve, install, since resolving needs the hashes.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool offline) {
    RuntimeMods& rt = mod_runtime_state();
    // Mods unavailable: nothing is committed and the game starts without them.
    if (!rt.ready) return true;
    if (!mod_preparation_continues(-1.0f, "Checking selected content", error)) return false;
    ModPackageManager& manager = mod_runtime_manager();
    // Nothing chosen: the disc is not hashed and no plan is in force.
    if (manager.packages.empty() || !anything_enabled(manager)) {
        // Drops what an earlier commit may have put in force. The commit still counts as done,
        // which mod_runtime_savestate_scope requires before it gives a scope.
        mod_ram_plan_clear();
        mod_disc_clear();
        mod_runtime_forget_plan();
        rt.plan_committed = true;
        rt.netplay_own_view = false;
        rt.isolated_saves = false;
        return true;
    }
    HostLaunchTimingScope whole(commit, nullptr, "mods");
    // An offline commit of the same path reuses the hashes, so two in a row read the disc once. A
    // failed hash is stored empty and is therefore tried again next time.
    if (!offline || disc != rt.measured_disc_path || rt.measured_disc_sha256.empty()) {
        HostLaunchTimingScope step(disc_hash, nullptr, "mod_plan");
        rt.measured_disc_sha256 = mod_disc_sha256(disc);
        rt.boot_file_sha256 = mod_boot_file_sha256(disc);
        rt.measured_disc_path = disc;
        // An empty hash marks only this step as failed; the commit goes on and hands the empty
        // value to resolve.
        step.set_ok(!rt.measured_disc_sha256.empty());
    }
    if (!mod_prepare_resources_of(manager, disc, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope step(resolve, nullptr, "mod_plan");
        plan = manager.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, /*preview=*/false);
        step.set_ok(plan.ok);
    }
    const bool ok = mod_runtime_install_plan(std::move(plan), disc, offline, !offline, error);
    whole.set_ok(ok);
    return ok;
}

// Commits with offline set, so the choices are saved and no session plan is checked. The scope
// lasts until the return, so the progress calls made on this thread during the commit reach
// `progress`.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const ModPrepareProgress& progress) {
    const ModPrepareProgressScope scope(&progress);
    return mod_runtime_commit(disc, error, true);
}

// Works in two halves: everything that can refuse comes first, then the runtime's state is
// replaced. A new check belongs in the first half, or a refusal would leave the old and new plans
// mixed.
bool mod_runtime_install_plan(ModResolution plan, const std::filesystem::path& disc, bool persist, bool verify_netplay,
                              std::string* error) {
    RuntimeMods& rt = mod_runtime_state();
    ModPackageManager& manager = mod_runtime_manager();
    for (const auto& f : plan.implicit_features)
        std::printf("psxmorvek: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.ok) {
        std::string why;
        // Joins the errors one per line, without a leading break: "a" and "b" become "a\nb". A
        // refused plan that names no error gets the general text below.
        for (const std::string& e : plan.errors) why += (why.empty() ? "" : "\n") + e;
        return fail(rt, error, why.empty() ? std::string("the mod plan was refused") : why);
    }
    std::filesystem::path derived;
    std::string why;
    // A match's commit must resolve what the session agreed on.
    if (verify_netplay && !mod_runtime_verify_session_plan_fp(&why)) return fail(rt, error, why);
    if (!plan.packages.empty() && !mod_disc_verify(plan, manager.root, disc, &derived, &why))
        return fail(rt, error, why);
    // The last point at which the player can cancel. It stands before the save, so a canceled
    // commit writes no choices.
    if (!mod_preparation_continues(1.0f, "Content ready", &why)) return fail(rt, error, why);
    if (persist) {
        HostLaunchTimingScope step(save_state, nullptr, "mod_plan");
        if (manager.save_state(&why)) {
            step.set_ok(true);
        } else if (manager.state_unreadable) {
            // The player's own thing under the name (a link, a FIFO, a file
            // that did not read) is left alone; the choices hold for this run.
            std::fprintf(stderr, "psxmorvek: mod choices not saved: %s\n", why.c_str());
            std::fflush(stderr);
            why.clear();
        } else {
            return fail(rt, error, why);
        }
    }
    // In force from here: a refusal above leaves the earlier plan as it was.
    rt.resolution = plan;
    // The launcher's cached list holds diagnostics of the earlier resolution and has to be rebuilt
    // from the new one.
    mod_provider_index_forget();
    // The earlier plan's RAM writes and disc changes go before the new ones are installed, so none
    // of them outlives its plan.
    mod_ram_plan_clear();
    mod_disc_clear();
    {
        HostLaunchTimingScope step(build_disc_index, nullptr, "mod_plan");
        mod_disc_install(plan, disc, derived);
        step.set_ok(true);
    }
    rt.plan_committed = true;
    rt.netplay_own_view = false;
    rt.isolated_saves = false;
    // One package that asks for isolation is enough to isolate the save states of the whole plan.
    for (const auto& p : plan.packages) rt.isolated_saves = rt.isolated_saves || p->save_compatibility == "isolated";
    rt.last_error.clear();
    // A plan can resolve well and still hold no package; it is then treated as no plan, as when
    // nothing is chosen.
    if (plan.packages.empty()) {
        mod_runtime_forget_plan();
        return true;
    }
    mod_runtime_commit_plan(plan);
    bool ram_writes = false;
    // Only writes aimed at main_exe wait in RAM for the entry point; without one, the plan counts
    // as applied here and the line below says so.
    for (const auto& w : plan.writes) ram_writes = ram_writes || w.target == ModPatchTarget::main_exe;
    if (ram_writes) {
        // An entry point of 0 means that start-up was given none, so it is read from the disc's
        // boot file.
        const uint32_t entry = rt.entry_pc ? rt.entry_pc : mod_boot_file_entry_pc(disc);
        mod_ram_plan_install(entry);
        return true;
    }
    std::printf("psxmorvek: applied mod plan %s\n", plan.fingerprint.c_str());
    std::fflush(stdout);
    return true;
}

// On success an empty scope means shared states. On failure the scope may be empty too, so callers
// must look at the result and not at the string alone.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
    scope.clear();
    if (error) error->clear();
    const RuntimeMods& rt = mod_runtime_state();
    if (!rt.ready) {
        // Mods unavailable: the manager's root is detached, so states stay shared.
        if (mod_runtime_manager().root.empty()) return true;
        if (error) *error = "Save-state mod catalog is unavailable";
        return false;
    }
    if (!rt.plan_committed) {
        if (error) *error = "Save-state content plan has not been committed";
        return false;
    }
    if (rt.isolated_saves) {
        const std::string& fp = mod_runtime_fingerprint();
        // A SHA-256 in hex has 64 digits, here lower case only. An empty or shortened fingerprint
        // is refused instead of being used as a scope that other plans could share.
        bool hex = fp.size() == 64;
        for (char c : fp) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) {
            if (error) *error = "Isolated save states require a verified content plan";
            return false;
        }
        scope = fp;
    }
    // Fixed immediates change the code a state was taken with: states of
    // other selections are kept apart.
    if (g_psx_mod_immediate_live) scope = mod_fixed_immediates_scope(scope);
    return true;
}

// Hashes the given scope together with the selection of each immediate group, so a change in
// either gives another scope. The comma after each number keeps neighbours apart: 1 then 12 reads
// "1,12," and 11 then 2 reads "11,2,". The result has 64 digits even when the given scope is
// empty.
std::string mod_fixed_immediates_scope(const std::string& scope) {
    std::string text = "psxmorvek/fixed-immediates/v1\n" + scope + "\n";
    for (uint32_t site = 0; site < PSX_MOD_IMMEDIATE_GROUPS; ++site)
        text += std::to_string(psx_mod_immediate_select(site)) + ",";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High half first: the byte 0xA7 becomes "a7".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace PSXMorvekV4
