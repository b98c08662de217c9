// The [controller] switch rewrite of game.toml.
#include <gtest/gtest.h>

#include "../config/config_test_util.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Checks, as pairs of text before and after, how upsert_game_toml_controller_bool sets one boolean
// key in the controller table. A row is written to a temporary tree, multitap_analog is set to
// true and the whole text is compared, so comments, blank lines and other tables are covered as
// well as the key. A separate test holds the calls that must return false.
struct Rewrite {
    const char* name;
    const char* before;  // null: no file
    const char* after;
};

class ControllerSwitch : public testing::TestWithParam<Rewrite> {};

TEST_P(ControllerSwitch, Table) {
    TempTree t;
    const fs::path file = t.path("game.toml");
    // An empty string still creates a file while null leaves none; both rows expect the same
    // resulting text.
    if (GetParam().before) t.write("game.toml", GetParam().before);
    ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
    EXPECT_EQ(read_text(file), GetParam().after);
}

// A key that is present is replaced as a whole line, so its indentation, spacing and trailing
// comment go. A missing key goes in after the last line of the table that is not blank, which
// keeps the blank lines in front of the next header. With no table, a blank line, the header and
// the key are appended, after a line feed if the text does not end in one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerSwitch,
    testing::Values(
        Rewrite{"missing file", nullptr, "\n[controller]\nmultitap_analog = true\n"},
        Rewrite{"empty file", "", "\n[controller]\nmultitap_analog = true\n"},
        Rewrite{"no table and no final line feed", "[game]\nname = \"x\"",
                "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        Rewrite{"no spaces", "[controller]\nmultitap_analog=false\n# after\n",
                "[controller]\nmultitap_analog = true\n# after\n"},
        Rewrite{"a tab before the equals sign", "[controller]\n  multitap_analog\t= false # old\n[video]\n",
                "[controller]\nmultitap_analog = true\n[video]\n"},
        Rewrite{"several spaces", "[controller]\nmultitap_analog    =    false\n",
                "[controller]\nmultitap_analog = true\n"},
        Rewrite{"commented key is not the key",
                "[controller]\nlock_mode = true\n# multitap_analog = false\n\n\n[video]\n",
                "[controller]\nlock_mode = true\n# multitap_analog = false\nmultitap_analog = true\n\n\n[video]\n"},
        Rewrite{"a longer key is another key", "[controller]\nmultitap_analog_extra = true\n",
                "[controller]\nmultitap_analog_extra = true\nmultitap_analog = true\n"},
        Rewrite{"empty table", "[controller]\n\n[video]\nx = 1",
                "[controller]\nmultitap_analog = true\n\n[video]\nx = 1"},
        Rewrite{"carriage returns go when the table exists",
                "[game]\r\nid = 1\r\n[controller]\r\nmultitap_analog = false\r\n",
                "[game]\nid = 1\n[controller]\nmultitap_analog = true\n"},
        Rewrite{"carriage returns stay when the table is appended", "[game]\r\nid = 1\r\n",
                "[game]\r\nid = 1\r\n\n[controller]\nmultitap_analog = true\n"},
        Rewrite{"only the first controller table", "[controller]\na = 1\n[controller]\nmultitap_analog = false\n",
                "[controller]\na = 1\nmultitap_analog = true\n[controller]\nmultitap_analog = false\n"},
        // However its header is written, the table is found: a second one
        // would make the file invalid TOML.
        Rewrite{"spaced header is the table", "[ controller ]\nmultitap_analog = false\n",
                "[ controller ]\nmultitap_analog = true\n"},
        Rewrite{"array header is the table", "[[controller]]\nmultitap_analog = false\n[[controller]]\n",
                "[[controller]]\nmultitap_analog = true\n[[controller]]\n"},
        Rewrite{"spaced array header with a comment", "[[ controller ]]\t# pads\na = 1\n",
                "[[ controller ]]\t# pads\na = 1\nmultitap_analog = true\n"},
        Rewrite{"a sub-table is another table", "[controller.p1]\nmultitap_analog = false\n",
                "[controller.p1]\nmultitap_analog = false\n\n[controller]\nmultitap_analog = true\n"}),
    [](const auto& info) { return table_case_name(info); });

TEST(ControllerSwitchRefusals, KeyAndUnreadableFile) {
    TempTree t;
    const fs::path file = t.write("game.toml", "[controller]\n");
    // A null or empty key has to be refused before anything is written; the read below shows the
    // file unchanged.
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
    EXPECT_EQ(read_text(file), "[controller]\n");
    // The path is a directory, so there is no text to rewrite.
    EXPECT_FALSE(upsert_game_toml_controller_bool(t.mkdir("folder.toml"), "multitap", true));
    // Only the file itself may be missing, as in the first table row. Here its parent folder does
    // not exist either, and the call fails.
    EXPECT_FALSE(upsert_game_toml_controller_bool(t.path("missing/game.toml"), "multitap", true));
}

}  // namespace
