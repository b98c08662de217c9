// The generic key-bindings file: what a first start writes, the sections it
// keeps and ignores, key names and aliases, and the player numbers it takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "morvekui_keybinds.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The cases run the key-bindings store through its public calls and compare what it prints, what
// it writes and which code it holds for a player and button. The store keeps its rows and its path
// outside the fixture, so SetUp resets all eight players before each case. An init with a path
// loads the file there or writes a first one. It has to come before a save, which takes no path of
// its own.
enum { kA = 0, kStart = 6, kL3 = 14 };

class GenericKeybinds : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = kvtest::fresh_dir("kv_generic_keybinds_" + std::to_string(getpid()));
        path = (dir / "keybinds.ini").string();
        // Players are numbered from 1. Without this reset a case would start with the keys that
        // the one before it had bound.
        for (int p = 1; p <= 8; ++p) morvekui_keybinds_reset_player(p);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string path;
};

TEST_F(GenericKeybinds, AFirstStartWritesPlayersOneAndTwoWithTheirDefaults) {
    testing::internal::CaptureStdout();
    morvekui_keybinds_init_path(path.c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    // The message tells which way the init went: `Wrote` when there was no file, `Loaded` when
    // there was one, as in the rows of the next case.
    EXPECT_EQ(said, "[Keybinds] Wrote " + path + "\n");
    const std::string text = kvtest::text_of(path);
    // rfind from position 0 can match only at the very start, so this checks that the file begins
    // with the header.
    EXPECT_EQ(text.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
    EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\na       = X\n"
                        "b       = Z\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[player2]\n"), std::string::npos);
    EXPECT_NE(text.find("select  = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("l3      = None\nr3      = None\n\n"), std::string::npos);
    EXPECT_EQ(text.find("[player3]"), std::string::npos) << "players 3..8 have no keys";
}

TEST_F(GenericKeybinds, LoadRows) {
    // Player 1 has X, 27, on a by default. The rows for a misspelt header or a commented line
    // expect that 27; had their Q been read, it would be 20. `Mouse2` gives 514, but the alias
    // `lmb` binds 0 in this file, and so do two names with a comma.
    const struct {
        const char* name;
        const char* file;
        int player, button;
        int32_t code;
    } rows[] = {
        {"start = Mouse2", "[player1]\nstart = Mouse2\n", 1, kStart, 514},
        {"start = lmb binds nothing", "[player1]\nstart = lmb\n", 1, kStart, 0},
        {"a=X without blanks", "[player2]\na=X\n", 2, kA, 27},
        {"two names are nothing", "[player1]\na = X, Z\n", 1, kA, 0},
        {"an alias", "[player1]\nstart = ESC\n", 1, kStart, 41},
        {"Player1 selects nothing", "[Player1]\na = Q\n", 1, kA, 27},
        {"player10 selects nothing", "[player10]\na = Q\n", 1, kA, 27},
        {"player 5", "[player5]\nl3 = Q\n", 5, kL3, 20},
        {"a comment", "[player1]\n; a = Q\n# a = Q\n", 1, kA, 27},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Back to the defaults for each row, so that a key bound by one row cannot pass for the
        // result of the next.
        for (int p = 1; p <= 8; ++p) morvekui_keybinds_reset_player(p);
        kvtest::put_text(path, r.file);
        testing::internal::CaptureStdout();
        morvekui_keybinds_init_path(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
        EXPECT_EQ(morvekui_keybinds_get_button(r.player, r.button), r.code);
    }
}

TEST_F(GenericKeybinds, AMetSectionIsKeptAndSavedBackPadded) {
    // `a=Q` comes back padded to the writer's column. [player5] binds nothing, yet a save keeps
    // its section because the load has met it; player 6 was not met and gets none.
    kvtest::put_text(path, "[player1]\na=Q\n[player5]\na = None\n");
    testing::internal::CaptureStdout();
    morvekui_keybinds_init_path(path.c_str());
    EXPECT_EQ(morvekui_keybinds_save(), 1);
    testing::internal::GetCapturedStdout();
    const std::string text = kvtest::text_of(path);
    EXPECT_NE(text.find("[player1]\na       = Q\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[player5]\na       = None\n"), std::string::npos) << "the met section stays, all None";
    EXPECT_EQ(text.find("[player6]"), std::string::npos);
    // What the store wrote reads back to the same rows.
    int32_t rows[8][16] = {};
    unsigned seen = 0;
    // The parser counts players from 0 and get_button from 1, hence the p + 1 below.
    morvekui_keybinds_parse_text(text, rows, &seen);
    // Bit n stands for player n + 3, so bit 2 is player 5. Player 1 has a section in the text too
    // but sets no bit.
    EXPECT_EQ(seen, 1u << 2);
    for (int p = 0; p < 8; ++p)
        for (int b = 0; b < 16; ++b) EXPECT_EQ(rows[p][b], morvekui_keybinds_get_button(p + 1, b)) << p << " " << b;
}

TEST_F(GenericKeybinds, PlayerNumbersOutsideThreeToEightArePlayerOne) {
    testing::internal::CaptureStdout();
    morvekui_keybinds_init_path(path.c_str());
    testing::internal::GetCapturedStdout();
    morvekui_keybinds_set_button(1, kA, 20);
    EXPECT_EQ(morvekui_keybinds_get_button(0, kA), 20);
    EXPECT_EQ(morvekui_keybinds_get_button(9, kA), 20);
    // Buttons run from 0 to 15. For 16, the first index past them, the code is 0 and the name is a
    // question mark.
    EXPECT_EQ(morvekui_keybinds_get_button(1, 16), 0);
    EXPECT_STREQ(morvekui_keybinds_button_name(16), "?");
    // One entry for each scancode, nonzero while that key is down.
    uint8_t keys[512] = {};
    keys[20] = 1;  // Q on a
    keys[40] = 1;  // Return on start
    // The mask does not follow the button indexes: a is index 0 and start is index 6, yet the two
    // pressed keys set bits 3 and 8.
    EXPECT_EQ(morvekui_keybinds_read_player(keys, 1), (1u << 3) | (1u << 8));
    // No key array counts as no key pressed.
    EXPECT_EQ(morvekui_keybinds_read_player(nullptr, 1), 0u);
}

TEST_F(GenericKeybinds, ATooLongPathStopsSaving) {
    const std::string long_path(5000, 'k');
    testing::internal::CaptureStderr();
    morvekui_keybinds_init_path(long_path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Host keyboard-bind path is too long\n");
    // Earlier cases in the same process gave the store usable paths, so the 0 also shows that a
    // refused path does not leave the last one in use.
    EXPECT_EQ(morvekui_keybinds_save(), 0);
}

}  // namespace
