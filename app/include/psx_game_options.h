// Title options: the title's own settings that live at fixed guest RAM
// addresses, declared in game_options.toml beside game.toml and kept from
// one run to the next in a small text file (the options file):
//
//   # Persistent game options (issue #5). Written by the runtime on exit.
//   format_version=1
//   <name>=<unsigned decimal value>        one line per option
//
// At start-up game_options_configure reads the file back; a value in range
// is offered for the option's address through psx_game_option_store, which
// the interpreter asks at the option's init_store_pc (a store site that
// game_options_arm places when the file restored that option). At
// exit game_options_save_now reads each option's bytes from guest RAM and
// replaces the file atomically. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 1;  // bytes: 1 or 2
    uint32_t init_store_pc = 0;
    bool has_range = false;  // max was given
    int64_t min = 0;
    int64_t max = 0;
};

// The [[option]] tables of game_options.toml in file order. An empty path or
// one that does not exist gives no options; bad content throws a one-line
// std::runtime_error.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

// "<id>.options" with the id kept to [A-Za-z0-9._-] ("game" when nothing is
// left), so a title id can never name a path outside the folder.
std::string game_options_file_name(const std::string& title_id);

// Where the options file lives: the writable-state folder when one was
// given, else the executable's folder.
std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir,
                                             const std::filesystem::path& exe_dir, const std::string& title_id);

// Start-up's whole step: reads game_options.toml beside game.toml and arms
// the options against `options_file`. A bad declaration file is reported
// ("psxmorvek: game_options.toml ignored: ...") and the start goes on
// without title options. Returns the number of options declared.
int game_options_start(const std::filesystem::path& game_toml, const std::filesystem::path& options_file);

// Builds the configure arrays from the declarations (a range's bounds
// clamped into 32 bits; no range = INT_MIN..INT_MAX), calls
// game_options_configure and prints the armed line. Returns the number of
// options declared.
int game_options_arm(const std::vector<GameOption>& options, const std::filesystem::path& options_file);

}  // namespace PSXMorvekV4

// At most 32 options; names keep 31 characters. A path of 1024 bytes or more
// is refused with a message and configures nothing. mins/maxs may be null
// (INT_MIN/INT_MAX), a null name becomes "f".
void game_options_configure(const char* options_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count);
// The value to store for a guest store of `value` at `address` (segment bits
// ignored): the loaded value when the options file gave one, else `value`.
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
enum class GameOptionsSave { NotConfigured, NothingToSave, Saved, Failed };
// Replaces the options file atomically with the current guest values
// (nothing when no file was read and every value is 0, nor over a file of a
// newer format); every outcome but NotConfigured is logged. The session's
// end calls it while RAM is mapped.
GameOptionsSave game_options_save_now();
// The state as JSON into buffer (NUL-terminated when size > 0). Fields that
// do not fit are left out whole, so the text is always valid JSON; returns
// its length (0 when not even the head fits).
int game_options_debug_json(char* buffer, size_t size);
