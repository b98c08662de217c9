// PLAY: whether it may start, and starting it.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_mod_commit.h"
#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_paks.h"

namespace {

// A cartridge game that names the dump it needs holds PLAY to that dump.
bool rom_expected(const LauncherModel* m) {
    if (!m->system || launcher_model_disc_road(m)) return false;
    const MorvekLauncherCGameInfo& g = m->info;
    if (g.rom_crc32_present || (g.rom_sha256_list && g.rom_sha256_count > 0) ||
        (g.rom_sha1_list && g.rom_sha1_count > 0))
        return true;
    for (int32_t i = 0; g.rom_dumps && i < g.rom_dump_count; ++i)
        if (g.rom_dumps[i].supported) return true;
    return false;
}

}  // namespace

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->image_path[0]) return false;
    if (!std::strcmp(m->image_size_text, "--")) return false;  // the file could not be measured
    // A verdict of "failed", or a hook that could not answer, holds PLAY back.
    if (m->info.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    if (rom_expected(m) && m->rom_status != 1) return false;
    if (m->info.bios_selectable && !m->bios_usable) return false;
    if (m->prep_busy) return false;
    return launcher_model_tpak_blocking_port(m) < 0 && launcher_model_host_card_blocking_slot(m) < 0;
}

void launch_play_now(LauncherModel* m) {
    if (!m) return;
    // A pak file or a card may have gone since it was chosen.
    launcher_model_refresh_tpak_files(m);
    if (launcher_model_host_cards_usable(m)) launcher_model_refresh_host_cards(m);
    if (!launcher_model_can_launch(m)) return;
    // A table without background preparation commits here, on the frame
    // loop's thread (showing its progress when it offers that); a refusal
    // or Cancel stays in the launcher on the Mods page.
    const MorvekLauncherCModProvider* p = m->mod_provider;
    const char* disc = launcher_model_effective_rom_path(m);
    const bool foreground = p && !p->background_commit && (p->commit_with_progress || p->commit);
    if (foreground &&
        !(p->commit_with_progress ? launcher_commit_with_progress(p, disc) : p->commit(p->user_data, disc))) {
        const char* why = p->error ? p->error(p->user_data) : nullptr;
        std::snprintf(m->mods_message, sizeof m->mods_message, "%s", why && *why ? why : "The mod operation failed.");
        std::fprintf(stderr, "[launcher] mod commit failed: %s\n", m->mods_message);
        launcher_model_set_view(m, 4);
        return;
    }
    // The image the game loads: a patched copy when a patch applies, else
    // the chosen image itself (always so for this title, which offers none).
    if (!launcher_model_prepare_rom_patch(m)) return;
    launcher_model_remember_cartridge(m);
    m->pending_action = 1;
}

std::string launcher_model_play_blocker(const LauncherModel* m) {
    if (!m) return std::string();
    const MorvekLauncherCGameInfo& g = m->info;
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (g.bios_selectable && g.named_system_file && launcher_model_bios_missing(m))
        return std::string("Select the ") + (g.bios_picker_label ? g.bios_picker_label : g.named_system_file) +
               " first";
    if (g.bios_selectable && !m->bios_usable)
        return m->openbios_usable ? "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
                                  : "Select a valid BIOS first.";
    if (!m->image_path[0] || !std::strcmp(m->image_size_text, "--"))
        return std::string("Select a valid ") + noun + " first";
    if (g.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3))
        return std::string("Select a verified ") + noun + " first";
    if (const int pak = launcher_model_tpak_blocking_port(m); pak >= 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Select a cartridge and battery save for Player %d's Transfer Pak", pak + 1);
        return text;
    }
    if (const int slot = launcher_model_host_card_blocking_slot(m); slot >= 0) {
        char text[320];
        const char* why = m->host_card_info[slot].description;
        std::snprintf(text, sizeof text, "Card %d: %s", slot + 1, why[0] ? why : "This memory card cannot be used.");
        return text;
    }
    if (m->prep_busy) return "Wait for the current setup job to finish";
    if (rom_expected(m) && m->rom_status != 1) {
        char headline[64], report[2048];
        launcher_model_rom_headline(m, headline, sizeof headline);
        launcher_model_rom_report(m, report, sizeof report);
        return std::string(headline) + "\n" + report;
    }
    if (!launcher_model_can_launch(m)) return std::string("Select a valid ") + noun + " first";
    return std::string();
}
