// The model's answers to the footer's options, the modals and the image and
// BIOS choices.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher_capture.h"
#include "launcher_model.h"
#include "launcher_setup.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"

namespace fs = std::filesystem;

namespace {

// Always terminates, cuts text that does not fit, and treats null as an empty string.
void put(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Makes the path absolute and removes "." and ".." by text alone, without resolving symbolic
// links: "a/../b.bin" in /opt/app gives /opt/app/b.bin. If that fails the path is returned as
// given.
std::string full_path(const char* path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::u8path(path), ec);
    return ec ? std::string(path) : p.lexically_normal().string();
}

// bios.cfg beside the game: the chosen file, one line ("" the open BIOS).
void remember_bios(const LauncherModel* m) {
    // Without a known folder nothing is written, and the choice lasts for this run only.
    if (!m->user_dir[0]) return;
    const std::string file = std::string(m->user_dir) + "bios.cfg";
    const std::string line = std::string(m->settings.bios_path) + "\n";
    morvek_atomic_file_store(file.c_str(), line.data(), line.size());
}

void apply_bios(LauncherModel* m, const char* path) {
    put(m->settings.bios_path, sizeof m->settings.bios_path, path);
    // Must follow the copy above: launcher_model_bios_confirm_accept passes this very buffer as
    // path, and clearing it first would store an empty path.
    m->bios_requested_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    // Comes after the setting has changed, because remember_bios writes what the settings hold.
    remember_bios(m);
}

}  // namespace

namespace {

// The bytes a disc image holds: a .cue sheet's are those of the track
// files it names (beside it), the sheet itself when it names none that
// exist; any other image's are its own. `ec` is set when the file is absent.
uintmax_t disc_image_bytes(const fs::path& image, std::error_code& ec) {
    const uintmax_t own = fs::file_size(image, ec);
    std::string ext = image.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // A missing sheet returns here with ec set, so the caller sees the error. Later failures use
    // an error code of their own and leave ec clear.
    if (ec || ext != ".cue") return own;
    std::string sheet;
    // A sheet is a few lines; a larger file is read only that far.
    if (!PSXMorvekV4::host_read_regular_file(image, &sheet, nullptr, 64 * 1024)) return own;
    uintmax_t tracks = 0;
    bool any = false;
    size_t at = 0;
    while (at < sheet.size()) {
        size_t end = sheet.find('\n', at);
        // The last line may lack a newline; it then runs to the end of the sheet, and the loop
        // stops after it.
        if (end == std::string::npos) end = sheet.size();
        std::string line = sheet.substr(at, end - at);
        at = end + 1;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || strncasecmp(line.c_str() + start, "FILE", 4) != 0) continue;
        // The name is what stands between the first two quotes, so spaces in it are kept and a
        // trailing carriage return does no harm. A line without both quotes is skipped.
        const size_t q1 = line.find('"', start + 4), q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
        if (q2 == std::string::npos) continue;
        std::error_code file_ec;
        const uintmax_t n = fs::file_size(image.parent_path() / fs::u8path(line.substr(q1 + 1, q2 - q1 - 1)), file_ec);
        // A track file that cannot be measured is left out, so the total covers those that exist.
        if (!file_ec) tracks += n, any = true;
    }
    return any ? tracks : own;
}

}  // namespace

// Makes path the current image and works out everything shown about it. All facts of the previous
// image are cleared first, and then the cartridge or the disc branch fills in its own.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // A locked image can be checked again under the same path, but not replaced or cleared.
    if (m->image_locked && (!path || std::strcmp(path, m->image_path) != 0)) return;
    put(m->image_path, sizeof m->image_path, path);
    // -1 means not checked, which differs from 0, a failed check. Clearing before the empty-path
    // return below keeps old facts from outliving their image.
    m->disc_verdict = -1;
    m->disc_verify = MorvekLauncherCDiscVerify{};
    m->image_size_text[0] = '\0';
    m->image_bytes = 0;
    m->rom_status = 0;
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = false;
    m->rom_sha256_hex[0] = m->rom_crc32_hex[0] = m->rom_sha1_hex[0] = '\0';
    m->rom_identified_name[0] = m->rom_message[0] = '\0';
    if (!m->image_path[0]) return;
    if (m->system && !launcher_model_disc_road(m)) {
        launcher_model_set_cartridge(m);
        // This exact text marks an image whose size is unknown; launcher_model_bios_blocks_play
        // compares against it.
        if (!m->image_size_text[0]) put(m->image_size_text, sizeof m->image_size_text, "--");
        // The game is told of a verified cartridge; one it cannot read again
        // is unreadable after all.
        if (m->info.image_accepted && !m->info.image_accepted(m->rom_status == 1 ? m->image_path : nullptr)) {
            m->rom_status = 6;
            put(m->rom_message, sizeof m->rom_message, "The selected file could not be read again.");
            // Null is what the call above also passes for an unverified image, so a refused
            // cartridge ends up as no image at all.
            m->info.image_accepted(nullptr);
        }
        // A known dump the game can patch for MSU-1 music: offered until answered.
        const char* msu1 = m->info.msu1_patch_path;
        m->extras.msu1_offer = m->info.offer_msu1 && msu1 && *msu1 && m->rom_crc_match && !m->extras.msu1_done;
        return;
    }
    std::error_code ec;
    const uintmax_t size = disc_image_bytes(fs::u8path(m->image_path), ec);
    // On an error file_size returns the largest possible value, which must not reach the model as
    // a size.
    m->image_bytes = ec ? 0 : size;
    // An image of 734003200 bytes reads "700.00 MB (5600 Mbit)": both units divide by 1024 * 1024,
    // and megabits are eight times the bytes.
    if (ec) put(m->image_size_text, sizeof m->image_size_text, "--");
    else
        std::snprintf(m->image_size_text, sizeof m->image_size_text, "%.2f MB (%llu Mbit)",
                      double(size) / (1024.0 * 1024.0), (unsigned long long)(size * 8 / (1024 * 1024)));
    if (m->info.disc_verify) {
        // If the hook itself fails, the verdict is 0 whatever it left in the record.
        m->disc_verdict = m->info.disc_verify(m->image_path, &m->disc_verify) ? m->disc_verify.verdict : 0;
        m->regional_handoff = m->disc_verify.regional_handoff;
        // Any value but 0 keeps launcher_model_launch_due from reporting a launch until the action
        // has been dealt with.
        if (m->regional_handoff) m->pending_action = 2;
    }
}

// Choosing the current disc again does nothing, so its image is not checked a second time. The
// setting counts from 1: index 1 is stored as disc_number 2.
void launcher_model_select_disc(LauncherModel* m, int32_t index) {
    if (!m || index < 0 || index >= m->disc_count || index == m->disc_selected || !m->info.discs) return;
    m->disc_selected = index;
    m->settings.disc_number = index + 1;
    launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

void launcher_model_set_player_tab(LauncherModel* m, int32_t tab) {
    if (m) m->player_tab = tab < 0 ? 0 : tab > 7 ? 7 : tab;
}

void launcher_model_set_card_tab(LauncherModel* m, int32_t tab) {
    if (m) m->card_tab = tab <= 0 ? 0 : 1;
}

// Turning the skip off takes effect at once. Turning it on opens a question first, and the setting
// changes in launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}

void launcher_model_skip_cancel(LauncherModel* m) { m->skip_confirm_open = false; }

bool launcher_model_record_replay_available(const LauncherModel* m) {
    return m && m->info.offer_record_replay && !m->info.game_running;
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
    if (launcher_model_record_replay_available(m)) m->settings.record_replay = m->settings.record_replay ? 0 : 1;
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (launcher_model_can_restore_defaults(m)) m->restore_confirm_open = true;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_confirm_open = false;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!launcher_model_can_restore_defaults(m)) return;
    MorvekLauncherCSettings& s = m->settings;
    // Recording a replay is a choice for this run and not a preference, so it survives the
    // assignment of the whole structure below.
    const int32_t replay = s.record_replay;
    s = m->defaults;
    s.record_replay = replay;
    // Read after the assignment, so it is the game's defaults that are tested. Init stored them
    // uncorrected, hence the ranges repeated here from normalise_settings.
    const int32_t d = s.rewind_depth, i = s.rewind_interval;
    if (d != 50 && d != 100 && d != 150 && d != 200) s.rewind_depth = 50;
    if (i != 1 && i != 4 && i != 8 && i != 12 && i != 15) s.rewind_interval = 15;
    if (s.run_ahead < 0) s.run_ahead = 0;
    if (s.run_ahead > 4) s.run_ahead = 4;
    // The players' records follow, so the pages and the next save show the
    // defaults rather than the choices they had.
    launcher_model_players_from_settings(m);
    m->restore_confirm_open = false;
}

// Handles each BIOS choice, with an empty path for the open BIOS. A choice is applied at once,
// refused with a message, or held in bios_requested_path until the player answers the
// confirmation. In the last two cases the current BIOS stays set.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    const std::string candidate = path && *path ? full_path(path) : std::string();
    const char* now = m->settings.bios_path;
    if (candidate.empty() && !now[0]) return;
    if (!candidate.empty() && now[0] && strcasecmp(candidate.c_str(), now) == 0) return;
    const MorvekLauncherCGameInfo& g = m->info;
    // With no hook to ask, any file is accepted. An empty choice names no file to check and is
    // applied directly below.
    if (!g.bios_check && !g.bios_verify) return apply_bios(m, candidate.c_str());
    if (candidate.empty()) return apply_bios(m, "");
    MorvekLauncherCBiosVerify v{};
    // bios_check comes first when the game has both hooks, as it also gets the current image to
    // judge the BIOS against.
    const int32_t rc = g.bios_check ? g.bios_check(g.bios_check_user, candidate.c_str(), m->image_path, &v)
                                    : g.bios_verify(candidate.c_str(), &v);
    if (!rc) {
        // A failed hook may have left the record half filled, so it is started afresh. Setting
        // needs_prepare then leads to the confirmation instead of a refusal.
        v = MorvekLauncherCBiosVerify{};
        v.needs_prepare = 1;
        put(v.message, sizeof v.message, "BIOS verification failed.");
    }
    // The hook's message may fill its array without a terminator. The precision stops the read at
    // the array's end, and the extra byte makes room for the terminator.
    char message[sizeof v.message + 1];
    std::snprintf(message, sizeof message, "%.*s", int(sizeof v.message), v.message);
    // needs_prepare outweighs usable: a file with both set still goes to the confirmation.
    if ((v.usable || v.not_needed) && !v.needs_prepare) return apply_bios(m, candidate.c_str());
    if (!v.needs_prepare) {
        put(m->bios_message, sizeof m->bios_message, message[0] ? message : "That file is not a usable BIOS.");
        m->bios_request_refused = 1;
        return;
    }
    put(m->bios_requested_path, sizeof m->bios_requested_path, candidate.c_str());
    put(m->bios_message, sizeof m->bios_message,
        message[0] ? message
                   : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                     "OpenBIOS).");
    m->bios_confirm_pending = true;
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_pending = false;
    m->bios_requested_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
}

namespace {

// What an accepted switch does next where the game prepares BIOS images.
void continue_bios_switch(LauncherModel* m) {
    // Closes the dialogs and starts the preparation for the BIOS now in the settings. When it
    // starts, the saved earlier path is left in place; when it does not, that path is put back and
    // the switch is forgotten.
    m->setup_wizard_open = false;
    m->bios_confirm_pending = false;
    m->bios_play_prompt_open = false;
    if (m->info.bios_prepare && m->settings.bios_path[0] && launcher_model_begin_bios_prepare(m)) return;
    // Nothing started: the earlier BIOS stays.
    if (m->bios_previous_saved) apply_bios(m, m->bios_previous_path);
    m->bios_previous_saved = false;
    m->bios_switch_from_setup = false;
}

}  // namespace

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    // Preparing needs the game's hook; without it the switch is only declined.
    if (!m || m->prep_busy) return;
    if (!m->info.bios_prepare) return launcher_model_bios_confirm_cancel(m);
    m->bios_confirm_pending = false;
    // The earlier path has to be saved before apply_bios overwrites it, or continue_bios_switch
    // could not bring it back.
    put(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    m->bios_previous_saved = true;
    apply_bios(m, m->bios_requested_path);
    continue_bios_switch(m);
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->prep_busy || !m->info.bios_prepare) return;
    m->bios_play_prompt_open = false;
    put(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    // With this false, a preparation that does not start leaves the setting as it is.
    m->bios_previous_saved = false;  // the BIOS is not changing
    continue_bios_switch(m);
}

// Null means there is nothing to offer; a game with the hook but no text of its own gets the
// general label.
const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    if (!m || !m->info.bios_prepare) return nullptr;
    return m->info.bios_prepare_button && *m->info.bios_prepare_button ? m->info.bios_prepare_button : "Prepare BIOS";
}

// Answers for the BIOS alone. With no image, an unreadable one, or a disc verdict of 0 or 3, it
// returns false, so the BIOS is not named as the obstacle. It does the same while a preparation is
// running.
bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->info.bios_selectable || m->prep_busy || !m->image_path[0]) return false;
    if (!std::strcmp(m->image_size_text, "--")) return false;
    if (m->info.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    // An empty path stands for the open BIOS, which does not block here.
    if (!m->settings.bios_path[0]) return false;
    // For such a game an unusable BIOS does not block by itself; only one that still needs
    // preparing does.
    if (m->info.named_system_file) return m->bios_needs_prepare;
    return m->bios_needs_prepare || !m->bios_usable;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = false;
    // An empty choice passes through the normal request, which applies it without a check and
    // records it in bios.cfg.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = false;
}

bool launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->openbios_usable; }
