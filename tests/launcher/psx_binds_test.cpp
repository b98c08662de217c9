// The PS1 keyboard store: load and set tables, the .bak copy of a reset file,
// the game's [guncon] kept, and cross-reads with the game's own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_files.h"
#include "full_disk.h"
#include "input/keybinds.h"
#include "mui_psx_binds.h"

namespace fs = std::filesystem;

namespace {

// Drives the store's functions against a keybinds.ini in a scratch folder and checks both the
// codes they return and the text they leave on disk. The fixture unloads the store around each
// test, so the next get or set reads the file the test prepared. Players count from 0 in the store
// and from 1 in the game's reader; slot 0 is the primary key and slot 1 the alternate. The
// constants here are input indexes in the store's order. Tests that involve the game load the same
// text through its reader and compare the two sides code by code.
enum { kPsxUp = 0, kPsxTriangle = 4, kPsxCross = 6, kPsxSquare = 7, kPsxStart = 14, kPsxSelect = 15, kPsxRsUp = 20 };

// The game keeps its rows in its own order; inputs meet by name.
int game_row(const char* name) {
    for (int r = 0; r < psx_keybinds_button_count(); ++r)
        if (std::strcmp(psx_keybinds_button_name(r), name) == 0) return r;
    return -1;
}

void expect_same_codes(const char* path) {
    for (int pl = 0; pl < 5; ++pl)
        for (int i = 0; i < MUI_PSX_INPUTS; ++i) {
            const int r = game_row(mui_psx_input_name(i));
            // A failed ASSERT returns from this helper only; the calling test goes on to its next
            // line.
            ASSERT_GE(r, 0) << mui_psx_input_name(i);
            EXPECT_EQ(int64_t(psx_keybinds_get_button(pl + 1, r)), mui_psx_binds_get_slot(path, pl, i, 0))
                << "player " << pl << " " << mui_psx_input_name(i);
            EXPECT_EQ(int64_t(psx_keybinds_get_button_alt(pl + 1, r)), mui_psx_binds_get_slot(path, pl, i, 1))
                << "player " << pl << " " << mui_psx_input_name(i);
        }
}

class PsxBinds : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, but tests in one
        // process share this path, which is why SetUp and TearDown both empty the folder and
        // unload the store.
        dir = fs::temp_directory_path() / ("kv_psxbinds_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "keybinds.ini").string();
        mui_psx_binds_host_defaults(nullptr, 0);  // unloaded, no game rows
    }
    void TearDown() override {
        mui_psx_binds_host_defaults(nullptr, 0);
        fs::remove_all(dir);
    }
    static std::string read(const fs::path& p) { return kvtest::text_of(p); }
    static void put(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
    const char* p() const { return path.c_str(); }
    fs::path dir;
    std::string path;
};

TEST_F(PsxBinds, AMissingFileGetsTheDefaultsAndTheWholeFile) {
    // The get must come first: it is the call that loads the store, and with no file there it
    // writes one, which the next line reads.
    EXPECT_EQ(mui_psx_binds_get(p(), 0, kPsxCross), 27);
    const std::string text = read(path);
    EXPECT_EQ(text.rfind("# PSXMorvek Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    for (int n = 1; n <= 5; ++n) EXPECT_NE(text.find("[player" + std::to_string(n) + "]\n"), std::string::npos) << n;
    EXPECT_NE(text.find("\ncross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("\nrs_right  = None\n\n[player2]\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(mui_psx_binds_check_saved(p()), 1);
    for (int pl = 0; pl < 5; ++pl) EXPECT_EQ(mui_psx_binds_is_default(p(), pl), 1);
}

struct LoadRow {
    const char* name;
    const char* file;
    int player, input;
    int32_t primary, alternate;
    bool rewritten;  // the store reset the file (and kept a .bak)
};

// Each row is a whole file and the two codes expected for one input. The first two rows mark the
// border of a reset: a file that sets just up, start and select is replaced by the defaults, so up
// reads 82 and not W, while a player with all 24 inputs at None reads as the defaults, cross 27,
// with the file left as it was.
TEST_F(PsxBinds, LoadTable) {
    const LoadRow rows[] = {
        {"only uncounted lines reset", "[player1]\nup = W\nstart = Q\nselect = Tab\n", 0, kPsxUp, 82, 0, true},
        {"an all-None player is restored",
         "[player1]\ncross = Q\n[player2]\nup=None\ndown=None\nleft=None\nright=None\ntriangle=None\ncircle=None\n"
         "cross=None\nsquare=None\nl1=None\nl2=None\nr1=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\n"
         "ls_up=None\nls_down=None\nls_left=None\nls_right=None\nrs_up=None\nrs_down=None\nrs_left=None\nrs_right="
         "None\n",
         1, kPsxCross, 27, 0, false},
        {"cross = X, Mouse1", "[player1]\ncross = X, Mouse1\n", 0, kPsxCross, 27, 513, false},
        {"CROSS = return", "[player1]\nCROSS = return\n", 0, kPsxCross, 40, 0, false},
        {"no comma clears the second key", "[player1]\ncross = X, Mouse1\ncross = Q\n", 0, kPsxCross, 20, 0, false},
        {"[player6] is ignored", "[player1]\nsquare = Z\n[player6]\ncross = Q\n", 0, kPsxCross, 27, 0, false},
        {"[player0] is ignored", "[player1]\nsquare = Z\n[player0]\ncross = Q\n", 0, kPsxCross, 27, 0, false},
        {"[Player1] is ignored", "[player1]\nsquare = Z\n[Player1]\ncross = Q\n", 0, kPsxCross, 27, 0, false},
        {"[player2] sets player 2 only", "[player2]\ncross = Q\n", 1, kPsxCross, 20, 0, false},
        {"... and not player 1", "[player2]\ncross = Q\n", 0, kPsxCross, 27, 0, false},
        {"a name nothing knows binds 0", "[player1]\ncross = Nowhere\n", 0, kPsxCross, 0, 0, false},
    };
    for (const LoadRow& r : rows) {
        // A copy left by an earlier row would pass for this row's, so it goes before the new file
        // is written; the unload then makes the first get below read that file.
        fs::remove(path + ".bak");
        put(path, r.file);
        mui_psx_binds_host_defaults(nullptr, 0);
        EXPECT_EQ(mui_psx_binds_get_slot(p(), r.player, r.input, 0), r.primary) << r.name;
        EXPECT_EQ(mui_psx_binds_get_slot(p(), r.player, r.input, 1), r.alternate) << r.name;
        EXPECT_EQ(read(path) != r.file, r.rewritten) << r.name;
        EXPECT_EQ(fs::exists(path + ".bak"), r.rewritten) << r.name;
        if (r.rewritten) { EXPECT_EQ(read(path + ".bak"), r.file) << r.name; }
    }
}

// The steps build on each other, starting from no file. Cross goes from 27/0 to 27/513, then
// 20/513; giving slot 1 the code 20 that slot 0 holds empties slot 0, so 0/20, and clearing slot 1
// leaves 0/0.
TEST_F(PsxBinds, SetTable) {
    struct Step {
        const char* name;
        int player, input, slot;
        int32_t code;
        int32_t primary, alternate;
        const char* line;  // in the written file (null: not checked)
    } steps[] = {
        {"second key", 0, kPsxCross, 1, 513, 27, 513, "\ncross     = X, Mouse1\n"},
        {"primary Q", 0, kPsxCross, 0, 20, 20, 513, "\ncross     = Q, Mouse1\n"},
        {"a second key equal to the primary moves it", 0, kPsxCross, 1, 20, 0, 20, "\ncross     = None, Q\n"},
        {"clearing the second key", 0, kPsxCross, 1, 0, 0, 0, nullptr},
        {"out of range player", 5, kPsxCross, 0, 4, 0, 0, nullptr},
        {"out of range input", 0, 24, 0, 4, 0, 0, nullptr},
    };
    for (const auto& s : steps) {
        // The return value goes unchecked here. The last two steps aim outside the table, player 5
        // and input 24 each being one past the end, and their slots read back as 0.
        mui_psx_binds_set_slot(p(), s.player, s.input, s.slot, s.code);
        EXPECT_EQ(mui_psx_binds_get_slot(p(), s.player, s.input, 0), s.primary) << s.name;
        EXPECT_EQ(mui_psx_binds_get_slot(p(), s.player, s.input, 1), s.alternate) << s.name;
        if (s.line) { EXPECT_NE(read(path).find(s.line), std::string::npos) << s.name << "\n" << read(path); }
    }
    EXPECT_EQ(mui_psx_binds_is_default(p(), 0), 0);
    EXPECT_EQ(mui_psx_binds_reset(p(), 0), 1);
    EXPECT_EQ(mui_psx_binds_is_default(p(), 0), 1);
}

TEST_F(PsxBinds, TheGamesGunconSectionIsKeptWhereItWas) {
    // The game writes its own file first; the store then changes player 1.
    psx_keybinds_reset_all();
    psx_keybinds_init((dir / "kestravo").c_str());
    const std::string game = read(path);
    const size_t gun = game.find("[guncon]\n");
    ASSERT_NE(gun, std::string::npos);
    ASSERT_EQ(mui_psx_binds_set_slot(p(), 0, kPsxCross, 0, 20), 1);
    ASSERT_EQ(mui_psx_binds_set_slot(p(), 0, kPsxCross, 1, 513), 1);
    const std::string now = read(path);
    // Compares from the header to the end of the text, so the section must survive byte for byte
    // and nothing may follow it.
    EXPECT_EQ(now.substr(now.find("[guncon]\n")), game.substr(gun));
    EXPECT_LT(now.find("[player5]"), now.find("[guncon]"));
    // The game reads the store's file as the store shows it.
    psx_keybinds_reset_all();
    // The reset before this drops the bindings init left, so a match can come only from the
    // store's text.
    psx_keybinds_parse_text(now.data(), now.size());
    expect_same_codes(p());
    EXPECT_EQ(psx_keybinds_get_button(1, game_row("cross")), 20u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, game_row("cross")), 513u);
}

TEST_F(PsxBinds, TheGamesOwnFileReadsTheSameInTheStore) {
    put(dir / "keybinds.ini", "[player3]\nsquare = Keypad 5, rmb\nrs_up = Mouse4\n[guncon]\ntrigger = Mouse1\n");
    psx_keybinds_reset_all();
    psx_keybinds_init((dir / "kestravo").c_str());
    expect_same_codes(p());
    // Fixed codes are checked as well, because the comparison alone would pass if both readers
    // turned a name into the same wrong code. Index 2 is [player3]; rmb reads as 515 and Mouse4 as
    // 516.
    EXPECT_EQ(mui_psx_binds_get_slot(p(), 2, kPsxSquare, 1), 515);
    EXPECT_EQ(mui_psx_binds_get_slot(p(), 2, kPsxRsUp, 0), 516);
}

TEST_F(PsxBinds, HostDefaultRowsTakeTheInPlaceForm) {
    // No caller supplies rows in this program; the form is kept working.
    put(path, "; mine\n[player1]\ncross = Q\n[guncon]\ntrigger = Mouse1\n");
    // One row covers player index 0 alone, so player index 1 still gets the built-in 27 for cross
    // below.
    int32_t rows[1][MUI_PSX_INPUTS] = {};
    rows[0][kPsxCross] = 4;
    rows[0][kPsxTriangle] = 513;  // mouse codes are refused as defaults
    mui_psx_binds_host_defaults(rows, 1);
    EXPECT_EQ(mui_psx_binds_get(p(), 0, kPsxCross), 20);
    EXPECT_EQ(mui_psx_binds_default_key(0, kPsxTriangle, 0), 0);
    EXPECT_EQ(mui_psx_binds_default_key(0, kPsxCross, 0), 4);
    EXPECT_EQ(mui_psx_binds_default_key(1, kPsxCross, 0), 27);
    ASSERT_EQ(mui_psx_binds_set(p(), 0, kPsxStart, 44), 1);
    const std::string now = read(path);
    // With host rows the save edits the text in place: the comment line and cross stay at the top,
    // start is added, and no section is made for player 2, unlike the whole file written without
    // host rows.
    EXPECT_EQ(now.rfind("; mine\n[player1]\ncross = Q\n", 0), 0u) << now;
    EXPECT_NE(now.find("start = Space\n"), std::string::npos);
    EXPECT_NE(now.find("[guncon]\ntrigger = Mouse1\n"), std::string::npos);
    EXPECT_EQ(now.find("[player2]"), std::string::npos);
}

TEST_F(PsxBinds, ProfilesAndAdapters) {
    const std::string prof = (dir / "mine.ini").string();
    put(prof, "[player1]\ncross = Q, Mouse2\n");
    // A profile keeps its keys under [player1], whichever player loads it; here they go to player
    // index 3.
    EXPECT_EQ(mui_psx_binds_load_profile(p(), 3, prof.c_str()), 1);
    EXPECT_EQ(mui_psx_binds_get_slot(p(), 3, kPsxCross, 0), 20);
    EXPECT_EQ(mui_psx_binds_get_slot(p(), 3, kPsxCross, 1), 514);
    EXPECT_EQ(mui_psx_binds_matches_profile(p(), 3, prof.c_str()), 1);
    EXPECT_EQ(mui_psx_binds_matches_profile(p(), 0, prof.c_str()), 0);
    const std::string out = (dir / "out.ini").string();
    EXPECT_EQ(mui_psx_binds_save_profile(p(), 3, out.c_str()), 1);
    EXPECT_EQ(mui_psx_binds_matches_profile(p(), 3, out.c_str()), 1);
    EXPECT_EQ(mui_psx_binds_save_profile(p(), 5, out.c_str()), 0);

    const KbAdapter* psx = mui_psx_kb_adapter("psx");
    const KbAdapter* ps2 = mui_psx_kb_adapter("ps2");
    ASSERT_TRUE(psx && ps2);
    EXPECT_EQ(mui_psx_kb_adapter("snes"), nullptr);
    EXPECT_EQ(mui_psx_kb_adapter(nullptr), nullptr);
    EXPECT_STREQ(psx->profiles_env, "PSXMORVEK_KEYBOARD_PROFILES_DIR");
    EXPECT_STREQ(psx->profiles_subdir, "psxmorvek/keyboard-profiles");
    EXPECT_EQ(ps2->profiles_env, nullptr);
    EXPECT_EQ(ps2->profiles_subdir, nullptr);
    EXPECT_EQ(ps2->get, psx->get);
    EXPECT_EQ(psx->players * psx->buttons * psx->slots, 5 * 24 * 2);
    EXPECT_STREQ(psx->labels[kPsxCross], "cross");
    int32_t row[48] = {};
    // Codes lie in pairs, input i at 2 * i and its alternate right after, so cross takes entries
    // 12 and 13 of 48.
    row[2 * kPsxCross] = 4;
    row[2 * kPsxCross + 1] = 4;  // equal pair: primary 0, the key second
    psx->apply(psx, p(), 1, row);
    EXPECT_EQ(psx->get(psx, p(), 1, kPsxCross, 0), 0);
    EXPECT_EQ(psx->get(psx, p(), 1, kPsxCross, 1), 4);
    EXPECT_EQ(psx->is_default(psx, p(), 1), 0);
    psx->reset(psx, p(), 1);
    EXPECT_EQ(psx->is_default(psx, p(), 1), 1);
}

TEST_F(PsxBinds, AFullDiskIsReportedAndTheStoreKeepsTheChange) {
    // Loads the store and creates the file while writing still works, so the text kept for
    // comparison is a complete default file.
    EXPECT_EQ(mui_psx_binds_get(p(), 0, kPsxCross), 27);
    const std::string before = read(path);
    {
        FullDisk full(512);
        EXPECT_EQ(mui_psx_binds_set(p(), 0, kPsxCross, 20), 0);
    }
    EXPECT_EQ(mui_psx_binds_get(p(), 0, kPsxCross), 20);
    // The failed save must leave the old text whole, neither cut short nor partly replaced, while
    // the get above already answers 20 from memory.
    EXPECT_EQ(read(path), before);
}

}  // namespace
