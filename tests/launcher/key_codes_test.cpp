// Key codes: the displayed and written texts, and the one alias table the
// game's keybinds reader now reads names through too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "input/keybinds.h"
#include "launcher_key_codes.h"

namespace {

// The cases check key codes against their names in both directions: a code to its shown and
// written text, and a name to its code in the launcher's lookup as well as in the game's reader.
// Codes up to 511 are scancodes, 513 to 517 the five mouse buttons, and 0 is no key. The last case
// turns to the file paths that the launcher derives from its global settings.
TEST(KeyCodes, DisplayedAndWrittenTexts) {
    struct Case {
        int32_t code;
        const char* shown;
        const char* written;
    } cases
        [] =
            {
                {0, "(unbound)", "None"},   {513, "Mouse1", "Mouse1"},
                {517, "Mouse5", "Mouse5"},  {4, "A", "A"},
                {40, "Return", "Return"},   {229, "Right Shift", "Right Shift"},
                {500, "(unbound)", "None"},  // a scancode with no name
            };
    // The two texts part only where there is no key to name: (unbound) on screen, None in the
    // file. Code 0 and the nameless 500 both end there.
    for (const Case& c : cases) {
        char cell[32];
        launcher_key_code_display(c.code, cell);
        EXPECT_STREQ(cell, c.shown) << c.code;
        EXPECT_STREQ(launcher_key_code_name(c.code), c.written) << c.code;
    }
}

TEST(KeyCodes, ALongNameIsCutTo31Characters) {
    // The longest host scancode names; any above 31 characters shows cut.
    for (int sc = 1; sc <= 511; ++sc) {
        // 32 bytes leave room for 31 characters and the closing zero.
        char cell[32];
        launcher_key_code_display(sc, cell);
        EXPECT_LE(std::strlen(cell), 31u) << sc;
    }
}

TEST(KeyCodes, AliasTableIsTheGamesToo) {
    // Aliases match in any case. Mouse names run from 1 to 5, so mouse0 and mouse6 give 0, the
    // same as `none` and `nonsense`; the code alone does not tell an unknown name from no key. The
    // middle button is 514 and the right one 515.
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"enter", 40},         {"RETURN", 40},       {"tab", 43},       {"space", 44},
        {"lshift", 225},       {"rshift", 229},      {"lctrl", 224},    {"rctrl", 228},
        {"lalt", 226},         {"ralt", 230},        {"backslash", 49}, {"escape", 41},
        {"esc", 41},           {"backspace", 42},    {"none", 0},       {"", 0},
        {"mouse1", 513},       {"Mouse5", 517},      {"mouse6", 0},     {"mouse0", 0},
        {"lmb", 513},          {"mmb", 514},         {"rmb", 515},      {"mouse left", 513},
        {"mouse middle", 514}, {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
        {"nonsense", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_key_alias_code(c.name), c.code) << c.name;
        EXPECT_EQ(psx_keybinds_code_from_text(c.name), uint32_t(c.code)) << c.name;
    }
    // Host names come first, then the aliases; both readers agree.
    for (const char* n : {"Q", "Left Shift", "Keypad 5", "Mouse3", "rmb"})
        EXPECT_EQ(int64_t(launcher_key_code_from_name(n)), int64_t(psx_keybinds_code_from_text(n))) << n;
    EXPECT_EQ(launcher_key_code_from_name("Q"), 20);
}

TEST(KeyCodes, InputIniSitsBesideTheKeybindsFile) {
    // The keybinds path is a global shared with other cases, so it is put back at the end.
    const char* saved = g_launcher_keybinds_path;
    g_launcher_keybinds_path = nullptr;
    EXPECT_STREQ(launcher_input_ini_path(), "input.ini");
    EXPECT_STREQ(launcher_keybinds_path_or("keybinds.ini"), "keybinds.ini");
    g_launcher_keybinds_path = "/opt/game/keybinds.ini";
    // Only the file name changes and the folder stays. With no path set, as above, the bare name
    // is used, and the argument of launcher_keybinds_path_or counts only then.
    EXPECT_STREQ(launcher_input_ini_path(), "/opt/game/input.ini");
    EXPECT_STREQ(launcher_keybinds_path_or("keybinds.ini"), "/opt/game/keybinds.ini");
    // An empty config path counts as not set and gives the default name.
    g_launcher_config_path = "";
    EXPECT_STREQ(launcher_config_path(), "config.ini");
    g_launcher_keybinds_path = saved;
}

}  // namespace
