// Hands the setup host's hooks and texts to the launcher's setup wizard.
#include "setup_host_launcher.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "morvek_launcher.h"
#include "psx_setup_host.h"
#include "runtime_paths.h"
#include "session_media.h"

namespace fs = std::filesystem;

namespace {

// Set anew by each offer; setup_host_relaunch_after_launcher does nothing unless the last offer
// was active.
bool s_active = false;
// The disc set the launcher offers (its texts live as long as the offer).
std::vector<std::string> s_disc_paths;
// Entries point into the strings of s_disc_paths, so both lists must be rebuilt together and the
// paths left unchanged while the launcher reads them.
std::vector<MorvekLauncherCDisc> s_discs;

// The program's own arguments, as the kernel holds them.
std::vector<std::string> own_arguments() {
    // Arguments are separated by NULs in this file, hence the '\0' delimiter. Where it cannot be
    // opened, the list is simply empty.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    // The first entry is the program's name, not an argument.
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace

bool setup_host_offer_to_launcher(MorvekLauncherCGameInfo* info, const char* argv0) {
    std::error_code ec;
    const SetupOffer o = setup_host_apply(g_session_media.title_boot_serial, fs::current_path(ec).string(),
                                          exe_dir_from_argv(argv0).string(), own_arguments());
    s_active = o.active;
    if (!o.active) {
        // Missing sources still turn the setup flow on, although the function returns false and
        // installs no hooks.
        if (o.sources_missing) info->setup_flow = info->sources_missing = 1;
        return false;
    }
    info->setup_flow = 1;
    info->prepare_disc = nullptr;
    // The wizard's step 3 button and its note.
    info->setup_action_label = o.rebuild_label;
    info->setup_action_note = o.rebuild_description;
    info->persist_setup = setup_host_persist;
    info->persist_setup_user = nullptr;
    info->generate_label = "Generate BIOS + game C & rebuild";
    info->generate_progress_text = "Generating BIOS + game sources…";
    info->generate_done_text = o.done_text;
    info->prepare_disc_progress = setup_host_generate;
    info->sources_missing = o.sources_missing ? 1 : 0;
    // The paths move into static storage before any c_str() is taken, because `o` ends with this
    // call.
    s_disc_paths = o.discs;
    s_discs.clear();
    for (size_t i = 0; i < s_disc_paths.size(); ++i)
        s_discs.push_back({int32_t(i + 1), nullptr, s_disc_paths[i].c_str()});
    // A disc set is offered from two discs up, numbered from 1; with fewer, the caller's disc
    // fields stay untouched.
    if (s_discs.size() >= 2) {
        info->discs = s_discs.data();
        info->disc_count = int32_t(s_discs.size());
        info->persist_setup_discs = setup_host_persist_discs;
    }
    // Rebuild, PGO and toolchain hooks need a build folder; without one, the generate step above
    // is still offered.
    if (o.has_build_dir) {
        info->rebuild = setup_host_rebuild;
        info->build_after_generate = 1;
        info->restart_after_build = 1;
        info->rebuild_progress_text = "Scheduling rebuild…";
        info->pgo_optimize = setup_host_pgo;
        info->pgo_progress_text = "Scheduling FMV PGO optimize…";
        info->pgo_done_text = "Exiting for the PGO train + rebuild…";
        info->build_complete_text = "Exiting for the rebuild — it finishes once this window has closed…";
        info->toolchain_step = 1;
        info->toolchain_is_ready = setup_host_toolchain_ready;
        info->ensure_toolchain = setup_host_ensure_toolchain;
        info->toolchain_repair_note = setup_host_repair_note;
        info->toolchain_update_available = setup_host_toolchain_update_available;
    }
    return true;
}

int setup_host_relaunch_after_launcher(const char* disc, const char* bios) {
    // -1 tells the caller that no setup offer was active and nothing was relaunched.
    if (!s_active) return -1;
    // The BIOS choice is stored before the relaunch, since this process's memory does not carry
    // over. A null becomes an empty string.
    setup_host_persist(nullptr, nullptr, bios ? bios : "");
    std::printf("psxmorvek: relaunch after generate/rebuild\n");
    // Zeroed, so the path is an empty string if the launcher writes nothing into it.
    char path[512] = {};
    morvek_launcher_relaunch_exe(path, sizeof path);
    return setup_host_relaunch(path, disc ? disc : "");
}
