// keybinds.ini: the default file's exact text, reading and writing back, and
// sampling a key state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "input/keybinds.h"
#include "psx_host_input.h"

namespace {

namespace fs = std::filesystem;

// Checks the keybind store from file text to sampled pad bytes. psx_keybinds_init picks the path
// and loads the file or writes a default one, psx_keybinds_parse_text changes the bindings in
// memory, psx_keybinds_render turns them back into text, and the sampling calls read them against
// a key array. The bindings are shared by the whole process, so the fixture resets them before and
// after a test. It also gives the test a folder of its own and removes it at the end.
class Keybinds : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_keybinds_reset_all();
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("kv_keybinds_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        psx_host_mouse_override(-1);
        psx_keybinds_reset_all();
        fs::remove_all(dir);
    }
    std::string read(const fs::path& p) {
        // Binary mode keeps line endings as they are on disk, because the text is compared byte
        // for byte.
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void write(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }
    fs::path dir;
};

// Spelled out by hand instead of taken from psx_keybinds_render, so a change in the writer's
// wording, order or padding makes the comparison fail.
std::string expected_default_text() {
    std::string t =
        "# PSXMorvek Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    // The order of these lines is also the row number used by psx_keybinds_get_button, counted
    // from 0: cross is row 4, l1 is 8, r2 is 11 and start is 14. Names are padded to ten
    // characters before the equals sign.
    const char* rows =
        "up        = Up\n"
        "down      = Down\n"
        "left      = Left\n"
        "right     = Right\n"
        "cross     = X\n"
        "circle    = S\n"
        "square    = Z\n"
        "triangle  = A\n"
        "l1        = Q\n"
        "r1        = W\n"
        "l2        = E\n"
        "r2        = R\n"
        "l3        = T\n"
        "r3        = Y\n"
        "start     = Return\n"
        "select    = Right Shift\n"
        "ls_up     = Up\n"
        "ls_down   = Down\n"
        "ls_left   = Left\n"
        "ls_right  = Right\n"
        "rs_up     = None\n"
        "rs_down   = None\n"
        "rs_left   = None\n"
        "rs_right  = None\n"
        "\n";
    // The blank line between sections comes from the end of rows.
    for (int p = 1; p <= 5; ++p) t += "[player" + std::to_string(p) + "]\n" + rows;
    t += "[guncon]\n"
         "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
         "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
         "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
         "# offscreen_shot: held, no light AND trigger (one key to reload).\n"
         "trigger        = Mouse1\n"
         "a              = Mouse3, A\n"
         "b              = Mouse2, D\n"
         "no_light       = Mouse4\n"
         "offscreen_shot = W\n"
         "\n";
    return t;
}

TEST_F(Keybinds, MissingFileIsWrittenWithTheDefaultTextAndReadsBackTheSame) {
    // No such program file is created; only the folder part of the path decides where keybinds.ini
    // goes.
    const fs::path exe = dir / "kestravo";
    psx_keybinds_init(exe.c_str());
    EXPECT_EQ(std::string(psx_keybinds_path()), (dir / "keybinds.ini").string());
    EXPECT_EQ(read(dir / "keybinds.ini"), expected_default_text());
    // A load of that file changes nothing, and a save writes the same bytes.
    psx_keybinds_init(exe.c_str());
    ASSERT_EQ(psx_keybinds_save(), 1);
    EXPECT_EQ(read(dir / "keybinds.ini"), expected_default_text());
    // The temporary of the atomic write is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Keybinds, FileLinesReadAsThePlayerExpects) {
    struct Case {
        const char* name;
        const char* file;
        // Players count from 1 and rows from 0, in the order of the default text.
        int player, row;
        // Keys are SDL scancodes, such as 27 for X, 40 for Return and 44 for Space. Mouse buttons
        // are 512 plus the button number, so Mouse1 is 513, and 0 means unbound.
        uint32_t primary, alternate;
    };
    // Comment lines of 255 characters and more, with a binding's text after that.
    const std::string long_comment = "[player1]\n#" + std::string(254, '-') + "cross = Q\n";
    // A reader that cut lines at a fixed length would take the tail as a new line and bind Tab.
    // Start must keep its default, Return (40).
    const std::string long_semicolon = "[player2]\n;" + std::string(600, ' ') + "start = Tab\n";
    // In the rows for ignored headers, 27 is the default X: the Q under a bad header must neither
    // bind nor leak into player 1. In "none then space" the alternate stays in second place and
    // does not move up into the empty primary.
    const Case cases[] = {
        {"two bindings", "[player1]\ncross = X, Mouse1\n", 1, 4, 27, 513},
        {"none then space", "[player2]\ncross = None, Space\n", 2, 4, 0, 44},
        {"key lower-cased", "[player1]\nCross = Q\n", 1, 4, 20, 0},
        {"blank before digit", "[player 3]\nl1 = Tab\n", 3, 8, 43, 0},
        {"capital P ignored", "[Player1]\ncross = Q\n", 1, 4, 27, 0},
        {"slot 6 ignored", "[player6]\ncross = Q\n[player1]\n", 1, 4, 27, 0},
        {"mouse 1 is no alias", "[player1]\ncross = mouse 1\n", 1, 4, 0, 0},
        {"mouse1 alias", "[player1]\ncross = mouse1\n", 1, 4, 513, 0},
        {"empty value unbinds", "[player1]\nstart =\n", 1, 14, 0, 0},
        {"aliases", "[player1]\nstart = enter, rmb\n", 1, 14, 40, 515},
        {"later line wins", "[player1]\nup = W\nup = E\n", 1, 0, 8, 0},
        {"header cut at bracket", "[player4] trailing\nr2 = F1\n", 4, 11, 58, 0},
        {"unknown name unbinds", "[player1]\nselect = NoSuchKey\n", 1, 15, 0, 0},
        {"comment lines", "[player1]\n# cross = Q\n; cross = W\n", 1, 4, 27, 0},
        {"long comment", long_comment.c_str(), 1, 4, 27, 0},
        {"long comment of blanks", long_semicolon.c_str(), 2, 14, 40, 0},
    };
    for (const Case& c : cases) {
        // Parsing leaves inputs it does not mention alone, so without this reset one row's
        // bindings would carry over into the next.
        psx_keybinds_reset_all();
        psx_keybinds_parse_text(c.file, std::strlen(c.file));
        EXPECT_EQ(psx_keybinds_get_button(c.player, c.row), c.primary) << c.name;
        EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.row), c.alternate) << c.name;
    }
}

TEST_F(Keybinds, SaveWritesBothBindingsPaddedAndALoadRestoresGunconDefaults) {
    const char* file = "[player1]\ncross = X, Mouse1\ncircle = None, Space\n[guncon]\ntrigger = F\n";
    psx_keybinds_parse_text(file, std::strlen(file));
    // 9 is the scancode of F. After the second file below, which has no [guncon] section, the
    // trigger is back at Mouse1, 513.
    EXPECT_EQ(psx_keybinds_guncon_get(PSX_GUNCON_TRIGGER, 0), 9u);
    const std::string out = psx_keybinds_render();
    EXPECT_NE(out.find("[player1]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(out.find("cross     = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(out.find("circle    = None, Space\n"), std::string::npos);
    // Reading a file without [guncon] restores the GunCon defaults but keeps
    // the players' inputs it does not mention.
    const char* other = "[player2]\nl1 = Tab\n";
    psx_keybinds_parse_text(other, std::strlen(other));
    EXPECT_EQ(psx_keybinds_guncon_get(PSX_GUNCON_TRIGGER, 0), 513u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513u);
    // Round trip through the writer.
    const std::string again = psx_keybinds_render();
    // The reset makes sure the second render can only come from the parsed text, not from bindings
    // left in memory.
    psx_keybinds_reset_all();
    psx_keybinds_parse_text(again.data(), again.size());
    EXPECT_EQ(psx_keybinds_render(), again);
}

TEST_F(Keybinds, PathsFollowTheProgramAndOverlongOnesAreRefused) {
    psx_keybinds_init((dir.string() + "/").c_str());
    EXPECT_EQ(std::string(psx_keybinds_path()), dir.string() + "/keybinds.ini");
    // Without a trailing slash the path could name a program, but as it is an existing folder the
    // file goes inside it and not beside it.
    psx_keybinds_init(dir.c_str());  // an existing folder
    EXPECT_EQ(std::string(psx_keybinds_path()), dir.string() + "/keybinds.ini");
    // More than 1100 characters, too long for the store. The refusal is reported on stderr and
    // must leave the earlier path in force.
    const std::string longer = "/" + std::string(1100, 'x') + "/kestravo";
    testing::internal::CaptureStderr();
    psx_keybinds_init(longer.c_str());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("path too long"), std::string::npos);
    EXPECT_EQ(std::string(psx_keybinds_path()), dir.string() + "/keybinds.ini");  // unchanged
}

TEST_F(Keybinds, Sampling) {
    uint8_t keys[PSX_HOST_KEYS] = {};
    keys[27] = 1;  // X
    // The word is active low: a held button clears its bit. Cross is bit 14, so X alone gives
    // 0xBFFF.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000);
    // There are five player slots. A slot outside them, like a null key array, answers -1, which
    // no 16-bit pad word can equal.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    // Arrow keys drive the d-pad and the left stick; both directions: right wins.
    keys[80] = keys[79] = 1;
    uint8_t st[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys, 1, st);
    // Left (80) and Right (79) are both down and Right wins, so the axis goes fully to 255.
    // Nothing vertical is held, so the next byte keeps the centre it came in with.
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 0x80);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));
}

}  // namespace
