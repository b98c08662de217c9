// Controller paks per controller port: the Transfer Pak's Game Boy cartridge
// and battery save, the host's pak choices, and whether a pak holds PLAY
// back. This title has no pak port; cartridge consoles' games do.
#pragma once

#include <string>

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// Ports that can hold a pak, 0..4; every per-port call ignores the rest.
int launcher_model_pak_ports(const LauncherModel* model);
// 0 none, 1 Transfer Pak, 2 Rumble Pak (the host's choice when it keeps them).
int launcher_model_n64_pak_kind(const LauncherModel* model, int port);
void launcher_model_set_n64_pak_kind(LauncherModel* model, int port, int kind);
int32_t launcher_model_n64_pak_options();
bool launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
// A file the game's hook refuses is not stored; a new cartridge drops the
// port's save when the game checks pak files.
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
// The file opens and holds at least one byte.
bool launcher_model_tpak_file_readable(const char* path);
void launcher_model_refresh_tpak_files(LauncherModel* model);
// The first port whose Transfer Pak holds PLAY back, or -1.
int launcher_model_tpak_blocking_port(const LauncherModel* model);
// Asks the game's hook about the port's files again (at start and on change).
void launcher_model_inspect_tpak(LauncherModel* model, int port);

// The controller page's pak section for one port: the kind picker and,
// for a Transfer Pak, its cartridge and battery save.
void launcher_draw_pak_section(LauncherModel* model, const LauncherTheme& theme, int port);
// With the game's cartridge library: the name the port's combo shows, "No
// Cartridge" when none; a port whose cartridge no entry names (by the
// identified name) is emptied there, staying a Transfer Pak.
std::string launcher_tpak_library_preview(LauncherModel* model, int port);
// The combo's entry `index`: its file when the library knows it, else the
// built-in browser asks for it ("Locate %s").
void launcher_tpak_choose_entry(LauncherModel* model, int port, int index);
// That browser's answer (null: cancelled): a file the library accepts as
// the entry goes in; else the port is emptied, and a refused file leaves the
// library's footer, or "That file is not this cartridge.", as its message.
void launcher_tpak_locate_answer(LauncherModel* model, int port, int index, const char* path);
// The cartridge's name as the body shows it: the identified name, else the
// path's last part after "/" or "\", else "No cartridge".
const char* launcher_tpak_display_name(const LauncherModel* model, int port);

// The script's "pak:" commands, as the section's controls do them:
// "kind:P,K", "rom:P,PATH", "save:P,PATH", "clear:P". False when refused.
bool launcher_pak_script_command(LauncherModel* model, const char* arg);
