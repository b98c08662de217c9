// Key codes as every keyboard binding store holds them, their texts, and the
// one alias table the launcher and the game both read key names with.
//   0        unbound
//   1..511   a scancode (a key by its place on the keyboard)
//   513..517 mouse buttons 1..5 (512 + the mouse button number)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum : int32_t {
    LAUNCHER_KEY_NONE = 0,
    LAUNCHER_KEY_SCANCODE_MAX = 511,
    LAUNCHER_KEY_MOUSE1 = 513,
    LAUNCHER_KEY_MOUSE5 = 517,
};

// The key code of an alias (lower case compared, at most the first 31
// characters): enter/return, tab, space, l/r shift, ctrl and alt, backslash,
// escape/esc, backspace, none, mouse1..mouse5, lmb/mmb/rmb and the game's
// "mouse left", "mouse middle", "mouse right", "mouse x1", "mouse x2".
// 0 for anything else.
int32_t launcher_key_alias_code(const char* name);

// The same for the few aliases every keyboard store reads (enter/return,
// tab, space, l/r shift and ctrl, backslash, escape/esc, backspace).
int32_t launcher_key_basic_alias_code(const char* name);

// The code a binding file's name reads as: empty is 0, then the host's key
// name lookup, then the alias table.
int32_t launcher_key_code_from_name(const char* name);

// A binding value ("X", "X, Mouse1") cut into its primary and alternate
// key names, each trimmed; `second` is empty without an alternate. Some
// keys' own names hold a comma ("," and "Keypad ,"), so the value is cut at
// the first comma whose two sides both read as keys (through `code_of`;
// empty and "None" count), the whole value when it names one key, and
// otherwise at the first comma.
void launcher_key_pair_split(std::string_view value, int32_t (*code_of)(const char* name), std::string* first,
                             std::string* second);

// The name a binding file is written with: "None" for 0 or a scancode the
// host cannot name, "Mouse1".."Mouse5", else the host's scancode name.
const char* launcher_key_code_name(int32_t code);

// The text a controller page shows in a 32-byte cell: "(unbound)" for 0 or
// a nameless scancode, "Mouse1".."Mouse5", else the host's name cut to 31.
void launcher_key_code_display(int32_t code, char cell[32]);

// A console's keyboard store as the profile engine reaches it. Player
// numbers are 0-based; a row holds buttons x slots codes, button-major.
struct KbAdapter {
    const char* system;
    const char* profiles_env;
    const char* profiles_subdir;
    const int* key_index;
    int players;
    int buttons;
    int slots;
    const char* const* labels;
    int32_t (*get)(const KbAdapter* a, const char* path, int player, int button, int slot);
    int32_t (*default_key)(const KbAdapter* a, int player, int button, int slot);
    void (*apply)(const KbAdapter* a, const char* path, int player, const int32_t* row);
    void (*reset)(const KbAdapter* a, const char* path, int player);
    int (*save_file)(const KbAdapter* a, const char* path, int player, const char* file);
    int (*load_file)(const KbAdapter* a, const char* path, int player, const char* file);
    int (*matches_file)(const KbAdapter* a, const char* path, int player, const char* file);
    int (*is_default)(const KbAdapter* a, const char* path, int player);
};

// The key-bindings file and the front end's config.ini as the program gave
// them (the game hands <exe folder>/keybinds.ini and <exe folder>/config.ini).
// The pointers are held, not copied. Null or empty: the stores' own default
// names.
extern const char* g_launcher_keybinds_path;
extern const char* g_launcher_config_path;

// The path a store uses: the given one when set, else `fallback`.
const char* launcher_keybinds_path_or(const char* fallback);
const char* launcher_config_path(void);
// input.ini beside the key-bindings file (the folder part of
// g_launcher_keybinds_path), or "input.ini" when no path was given.
const char* launcher_input_ini_path(void);
