// The disc and the BIOS a direct start runs with. Until the launch checks of
// the session layer land, a disc passes when its image resolves to an
// existing file and a BIOS when it is a 512 KiB file (the interpreter back
// end runs any such image); both prompt when nothing is configured and
// remember the player's choice in disc.cfg and bios.cfg.
#pragma once

#include <filesystem>
#include <string>

// Title name shown in the file prompts ("Kestravo" until the title configuration names it).
extern std::string g_picker_game_name;

std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
bool validate_disc_for_launch(const std::filesystem::path& path);
bool validate_bios_for_launch(const std::filesystem::path& path);

// The disc for the run: the command-line disc, else the configured one, else
// the remembered disc.cfg, else a prompt; empty when none passes.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const std::string& cli_disc,
                                               const char* argv0);
// The BIOS for the run: the given argument, else the remembered bios.cfg,
// else a prompt; empty when none passes.
std::filesystem::path resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool argument_given);
