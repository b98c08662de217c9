// The NES, Genesis and Game Boy stores as (file before, operation, what is
// read or written) rows: the NES camera keys added only where missing, its
// aliases and zapper values, the Genesis pad values and a new player
// section, the Game Boy's duplicate repair and its one-slot rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "mui_console_binds.h"
#include "mui_n64_binds.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Each case puts a small settings file into its own folder, calls one console's bind functions on
// that path, and checks the values they return and the text left on disk. The bind functions are
// given the path on each call, so the file is what carries a set over to the next get. An init
// comes before the gets and sets, since it takes in what the case has just written. The Genesis
// case also drives a launcher model, which finds the same file through a global path.
class ConsoleBinds : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test binaries that run at once out of each other's folder. Cases of
        // one process use the same name one after another, and TearDown removes the folder between
        // them.
        dir = kvtest::fresh_dir("kv_console_binds_" + std::to_string(getpid()));
        path = (dir / "file.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string text() const { return kvtest::text_of(path); }
    fs::path dir;
    std::string path;
};

TEST_F(ConsoleBinds, NesCameraKeysAreAddedOnlyWhereMissing) {
    mui_nes_binds_init(path.c_str());  // a first start writes the whole file
    EXPECT_NE(text().find("[player1]\na = Z\nb = X\n"), std::string::npos) << text();
    EXPECT_NE(text().find("[camera]\n# Optional Voxel/3D camera keys."), std::string::npos);
    EXPECT_NE(text().find("[gamepad2]\na = a,b\n"), std::string::npos);
    // This replaces the file the first init wrote. One camera key is named and the others are
    // missing, so the second init has to fill the gaps without touching the look_up line.
    kvtest::put_text(path, "[player1]\nup = W\n[camera]\nlook_up = Q\n");
    mui_nes_binds_init(path.c_str());
    const std::string t = text();
    EXPECT_NE(t.find("look_up = Q\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("look_up = Keypad 8"), std::string::npos) << "a named key stays";
    EXPECT_NE(t.find("look_down = Keypad 2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("toggle = Keypad 0\n"), std::string::npos) << t;
    // Both results are scancodes: camera input 0 is look_up and reads Q, 20, and button 0 of
    // player index 0 is up and reads W, 26.
    EXPECT_EQ(mui_nes_camera_bind_get(path.c_str(), 0), 20);
    EXPECT_EQ(mui_nes_binds_get(path.c_str(), 0, 0), 26);
}

TEST_F(ConsoleBinds, NesValues) {
    // `enter` is an alias of Return, 40, and `Keypad 5` is a host key name, 93. A name that means
    // nothing binds 0 instead of falling back to the default. For the mouse, `Yes` counts as 1,
    // `on` as 0, and no entry as 1. `[Player1]` does not match because of its capital, so start
    // keeps its default 40 and Q, 20, is not taken.
    const struct {
        const char* file;
        int32_t start;
        int mouse;
    } rows[] = {
        {"[player1]\nstart = enter\n[zapper]\nmouse = Yes\n", 40, 1},
        {"[player1]\nstart = Keypad 5\n[zapper]\nmouse = on\n", 93, 0},
        {"[player1]\nstart = nothing at all\n", 0, 1},
        {"[Player1]\nstart = Q\n", 40, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        kvtest::put_text(path, r.file);
        mui_nes_binds_init(path.c_str());
        EXPECT_EQ(mui_nes_binds_get(path.c_str(), 0, 6), r.start);
        // -1 is none of the expected results, so an output that the getter left alone would fail.
        // No row names the crosshair, so its default of 1 is expected each time.
        int mouse = -1, crosshair = -1;
        mui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
        EXPECT_EQ(mouse, r.mouse);
        EXPECT_EQ(crosshair, 1);
    }
    // Player index 1 is [player2] in the file, button 4 is `a`, and scancode 20 is written as the
    // name Q.
    mui_nes_binds_set(path.c_str(), 1, 4, 20);
    EXPECT_NE(text().find("[player2]\na = Q\n"), std::string::npos) << text();
    mui_nes_zapper_set(path.c_str(), 0, 1);
    EXPECT_NE(text().find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos) << text();
}

TEST_F(ConsoleBinds, GenesisPadValuesAndANewPlayerSection) {
    // The entries cover a plain scancode, an axis with a direction, a pad value in neither known
    // form, and a key name in the wrong case. The [video] section has to come through the later
    // write unchanged.
    kvtest::put_text(path, "[video]\nscale = 2\n[input.p1]\nkey.Up = 26\npad.A = axis:5:-\npad.B = foo\nkey.a = 9\n");
    mui_genesis_binds_init(path.c_str());
    EXPECT_EQ(mui_genesis_binds_get_key(path.c_str(), 0, 0), 26);
    int kind = 0, index = 0, direction = 0;
    // A pad value comes back in three parts: `axis:5:-` gives kind 2 for an axis, index 5 and
    // direction -1. The label joins the axis name and the sign again.
    mui_genesis_binds_get_pad(path.c_str(), 0, 4, &kind, &index, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(direction, -1);
    char cell[32];
    genesis_pad_label(kind, index, direction, cell);
    EXPECT_STREQ(cell, "righttrigger-");
    // `kind` still holds 2 from the read above, so the 0 expected next has to be written by this
    // call.
    mui_genesis_binds_get_pad(path.c_str(), 0, 5, &kind, &index, &direction);
    EXPECT_EQ(kind, 0) << "neither button: nor axis: clears it";
    EXPECT_EQ(mui_genesis_binds_get_key(path.c_str(), 0, 4), 29) << "key.a is no button name";
    // Player index 2 has no section yet, so the set appends [input.p3] after a blank line. Entries
    // that were not set are written as well, such as key.Down with 0.
    mui_genesis_binds_set_key(path.c_str(), 2, 0, 20);
    const std::string t = text();
    EXPECT_EQ(t.rfind("[video]\nscale = 2\n[input.p1]\n", 0), 0u) << t;
    EXPECT_NE(t.find("key.a = 9\n\n[input.p3]\nkey.Up = 20\nkey.Down = 0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("pad.Mode = button:4\n"), std::string::npos);
    // The front keeps six players.
    LauncherSystemProfile genesis = {"genesis", nullptr, 12};
    auto model = std::make_unique<LauncherModel>();
    *model = LauncherModel{};
    // The model only points at the profile, which is declared first and so outlives it.
    model->system = &genesis;
    // The launcher calls take no path and find the file through this global. It borrows the
    // fixture's string, so it is set back to null before the case ends.
    g_launcher_keybinds_path = path.c_str();
    // The whole text is compared afterwards, so neither the set nor the reset may leave even a new
    // section header behind.
    for (int p : {7, 8}) {
        launcher_binds_set_button(model.get(), p, 0, 4);
        launcher_binds_reset_player(model.get(), p);
    }
    EXPECT_EQ(text(), t) << "players 7 and 8 are refused";
    // Players count from 1 here but from 0 in the model's cells, so player 1 shows in pad_cell[0].
    // The last three arguments are kind 1, a button, with index 0 and direction 0.
    launcher_binds_set_pad_button(model.get(), 1, 4, 1, 0, 0);
    EXPECT_STREQ(model->pad_cell[0][4], "a");
    g_launcher_keybinds_path = nullptr;
}

TEST_F(ConsoleBinds, GameBoyKeysSitInOneSlot) {
    // Scancode 29 is given to both a and b, but a key may sit in only one slot. The values `key:`
    // and `disabled` end differently: the first empties the slot, the second leaves the default in
    // place.
    kvtest::put_text(path,
                     "# prefs\nkeyboard.a.0=key:29\nkeyboard.b.1=key:29\nkeyboard.up.0=key:\n"
                     "keyboard.down.0=disabled\nother=1\n");
    mui_gb_binds_init(path.c_str());
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 5, 1), 29) << "not its default: b keeps Z";
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 4, 0), 0);
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 0, 0), 0) << "key: with no number";
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 1, 0), 81) << "an unknown value leaves the default";
    // Loads the file once more after its repair; the text compared at the end still has none for a
    // and key:29 for b.
    mui_gb_binds_init(path.c_str());
    mui_gb_binds_set_slot(path.c_str(), 7, 1, 80);  // Left moves to select's second slot
    // Setting a key takes it away from the slot that held it: 80 was on left, button 2, which now
    // reads 0.
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 2, 0), 0);
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 7, 1), 80);
    // 513 is the code of Mouse1, above the scancodes. The set is refused and the slot keeps the 80
    // it had.
    mui_gb_binds_set_slot(path.c_str(), 7, 1, 513);
    EXPECT_EQ(mui_gb_binds_get_slot(path.c_str(), 7, 1), 80) << "no mouse buttons";
    const std::string t = text();
    // The repair rewrites an entry on its own line, so a's slot reads none where key:29 stood, and
    // the comment and the unknown `other` entry are kept.
    EXPECT_EQ(t.rfind("# prefs\nkeyboard.a.0=none\nkeyboard.b.1=key:29\n", 0), 0u) << t;
    EXPECT_NE(t.find("other=1\n"), std::string::npos);
    EXPECT_NE(t.find("keyboard.select.1=key:80\n"), std::string::npos);
    EXPECT_NE(t.find("keyboard.left.0=none\n"), std::string::npos);
}

}  // namespace

namespace {

// Copies the label out of the local buffer, so a result stays valid after the call and can be
// compared as a string.
std::string n64_label(int kind, int value) {
    char out[32];
    mui_n64_binds_label(kind, value, out, sizeof out);
    return out;
}

TEST_F(ConsoleBinds, N64InputCfgRows) {
    // Slot order, the device's case, the input's case, slot 2, a blank after
    // "=", and Z on the left trigger.
    kvtest::put_text(path,
                     "# cfg\nkb.A.1=key:4\nkb.A.0=key:5\nkb.B.0=key:6\nkb.B.1=key:7\nKB.C_UP.0=key:9\n"
                     "kb.a.0=key:9\nkb.L.2=key:9\nkb.R.0= key:9\npad.Z.0=axis+:4\nkb.START.0=key:999\n");
    mui_n64_binds_init(path.c_str());
    // Device 0 is the keyboard and 1 the pad. Kind 0 is nothing, with value -1, 1 a key, 2 a pad
    // button and 3 an axis. C_UP, L and R keep their defaults 12, 20 and 8, because their lines
    // are not taken.
    const struct {
        int device, input, slot, kind, value;
    } rows[] = {
        {0, 0, 0, 1, 5},   {0, 0, 1, 0, -1}, {0, 1, 0, 1, 6}, {0, 1, 1, 1, 7}, {0, 10, 0, 1, 12},
        {0, 8, 0, 1, 20},  {0, 8, 1, 0, -1}, {0, 9, 0, 1, 8}, {1, 2, 0, 3, 4}, {1, 2, 1, 0, -1},
        {0, 3, 0, 1, 999}, {0, 2, 1, 1, 44}, {1, 0, 0, 2, 0},
    };
    for (const auto& r : rows) {
        // -9 is neither a kind nor a value in the table, so an output left unwritten fails the
        // check.
        int kind = -9, value = -9;
        mui_n64_binds_get(path.c_str(), r.device, r.input, r.slot, &kind, &value);
        EXPECT_EQ(kind, r.kind) << r.device << " " << mui_n64_input_name(r.input) << " " << r.slot;
        EXPECT_EQ(value, r.value) << r.device << " " << mui_n64_input_name(r.input) << " " << r.slot;
    }
    EXPECT_EQ(n64_label(3, 4), "LT");
    EXPECT_EQ(n64_label(1, 999), "Key 999");
    EXPECT_EQ(n64_label(2, 12), "D-Pad Down");
    EXPECT_EQ(n64_label(0, -1), "\u2014");
    // A cleared slot whose default is not none is written as none and stays
    // cleared at the next load; one whose default is none is not written.
    EXPECT_EQ(mui_n64_binds_set(path.c_str(), 0, 2, 1, 0, -1), 1);
    EXPECT_NE(text().find("kb.Z.1=none\n"), std::string::npos) << text();
    EXPECT_EQ(text().find("kb.A.1="), std::string::npos);
    mui_n64_binds_init(path.c_str());
    int kind = -9;
    // Either output may be null when the caller does not want it: here only the kind is asked for,
    // at the end only the value.
    mui_n64_binds_get(path.c_str(), 0, 2, 1, &kind, nullptr);
    EXPECT_EQ(kind, 0);
    // Resetting the pad device leaves the keyboard alone.
    mui_n64_binds_reset_device(path.c_str(), 1);
    mui_n64_binds_get(path.c_str(), 1, 2, 1, &kind, nullptr);
    EXPECT_EQ(kind, 3) << "Z's second pad slot is the right trigger again";
    int value = 0;
    mui_n64_binds_get(path.c_str(), 0, 0, 0, nullptr, &value);
    EXPECT_EQ(value, 5);
}

}  // namespace
