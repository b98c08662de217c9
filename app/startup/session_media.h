// The disc a run uses and its verification: the image must open, carry a
// PlayStation volume and the boot serial this build needs (for a title of
// several programs, a disc this program runs); the player is told precisely
// what is wrong otherwise. The accepted choice is remembered in disc.cfg.
#pragma once

#include <filesystem>
#include <string>

struct SessionMediaState {
    // Title name shown in the file prompts ("Kestravo" until the title configuration names it).
    std::string picker_game_name = "Kestravo";
    // The title's boot serial (AAAA_NNN.NN), the default expected serial; "" without a title.
    std::string title_boot_serial;
    std::string title_id;  // the title's [game] id; "" without a title
};
extern SessionMediaState g_session_media;

struct DiscValidation {
    bool opened = false;
    bool ps1_volume = false;
    bool serial_ok = false;
    std::string error;
    std::string wrong_disc;  // the player sentence when the serial is wrong
};

std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& remembered,
                                                  const std::filesystem::path& exe_dir);
bool disc_belongs_to_other_program(const std::filesystem::path& path);
std::string region_label_from_serial(const std::string& serial);
// The serial a disc at `path` must carry: its roster entry's, `def` outside
// the roster, "" when the roster knows the disc but names no serial.
std::string expected_serial_for(const std::filesystem::path& path, const std::string& def);
DiscValidation validate_disc_image(const std::filesystem::path& path, const std::string& default_serial);
// True when the disc may be launched; otherwise the player has been told why
// and a wrong serial leaves its sentence in disc_wrong_disc_sentence().
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& default_serial);
const std::string& disc_wrong_disc_sentence();

// The disc for the run: the command-line disc (its check decides; nothing
// remembered), else the configured one, else the remembered disc.cfg, else a
// prompt; empty when none passes.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const std::string& cli_disc,
                                               const std::string& default_serial, const char* argv0);
// The image the session mounts (a mod's derived disc, else the player's).
std::string session_disc_path(const std::filesystem::path& disc);
