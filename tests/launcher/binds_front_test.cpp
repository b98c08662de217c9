// The bindings front on a launcher model built in code: which store each
// console id reaches, the display cells, the adapter rows and label ids,
// and the PS1 branch read back by the game's own keybinds reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "input/keybinds.h"
#include "launcher_binds.h"
#include "morvekui_keybinds.h"
#include "mui_psx_binds.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The pad row of Cross, counted from 0. The display cells, the setters and the key store's slot
// lookup all take this same index.
enum { kCross = 6 };

const char* const kFourteen[] = {"Up", "Down", "Left", "Right", "A",      "B",  "X",
                                 "Y",  "L",    "R",    "Start", "Select", "L2", "R2"};
// As many names as the largest count a row below gives.
const char* const kEighteen[] = {"Up", "Down",  "Left",   "Right", "A",  "B",  "X",  "Y",  "L",
                                 "R",  "Start", "Select", "L2",    "R2", "C1", "C2", "C3", "C4"};

// Each test works on its own folder and a fresh model. The model keeps a pointer to the profile
// member, so a change of console rewrites that member and the profile must live as long as the
// model.
class BindsFront : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps tests running in parallel processes out of each other's
        // files.
        dir = kvtest::fresh_dir("kv_binds_front_" + std::to_string(getpid()));
        keybinds = (dir / "keybinds.ini").string();
        config = (dir / "config.ini").string();
        model = std::make_unique<LauncherModel>();
        *model = LauncherModel{};
        model->player_count = 2;
    }
    void TearDown() override {
        // These paths are globals and outlive the fixture. The adapter test depends on them being
        // null, as it expects the default file names.
        g_launcher_keybinds_path = g_launcher_config_path = nullptr;
        fs::remove_all(dir);
    }
    // A fresh model for `id` (null: no id), loaded over the folder.
    void load(const char* id, int buttons = 12) {
        // Only the first 12 labels count unless a test passes another number, so L2 and R2 are
        // normally beyond the pad's last button.
        profile = {id, kFourteen, buttons};
        model->system = &profile;
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
    }
    // Players are numbered from 1 in the calls and from 0 in the model's arrays.
    std::string cell(int player, int button) const { return model->key_cell[player - 1][button]; }
    fs::path dir;
    std::string keybinds, config;
    std::unique_ptr<LauncherModel> model;
    LauncherSystemProfile profile{};
};

TEST_F(BindsFront, EachConsoleReachesItsStore) {
    // (id, the line the configured key-bindings file reads after player 1's
    // first key went to Q): the front hands each console's store that path.
    const struct {
        const char* id;
        const char* line;
    } rows[] = {
        {"psx", "cross"},
        {"ps2", "cross"},
        {"snes", "up      = Q"},
        {"3do", "up      = Q"},
        {"gba", "up      = Q"},
        {nullptr, "up      = Q"},
        {"saturn", "up      = Q"},
        {"nes", "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Q\n"},
        {"genesis", "[input.p1]\nkey.Up = 20\n"},
        {"gb", "keyboard.up.0=key:20\n"},
        {"n64", "kb.A.0=key:20\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id ? r.id : "(no id)");
        // Each console starts without a bindings file, so a line left by the previous store cannot
        // satisfy the search below.
        fs::remove(keybinds);
        load(r.id);
        testing::internal::CaptureStdout();
        // The ids psx and ps2 are the two that start with "ps", and they bind Cross; the others
        // bind row 0. A null id is tested first because strncmp must not be given one. Code 20 is
        // the key shown as Q.
        launcher_binds_set_button(model.get(), 1, r.id && !std::strncmp(r.id, "ps", 2) ? kCross : 0, 20);
        testing::internal::GetCapturedStdout();
        const std::string text = kvtest::text_of(keybinds);
        EXPECT_NE(text.find(r.line), std::string::npos) << text;
        EXPECT_EQ(cell(1, r.id && !std::strncmp(r.id, "ps", 2) ? kCross : 0), "Q");
        if (r.id && !std::strncmp(r.id, "ps", 2)) {
            EXPECT_NE(text.find("[player1]"), std::string::npos);
            // The store counts players and slots from 0, so this is player 1's primary key.
            EXPECT_EQ(mui_psx_binds_get_slot(keybinds.c_str(), 0, kCross, 0), 20);
        }
    }
}

TEST_F(BindsFront, DisplayCellsShowMouseButtonsAndNamelessCodes) {
    load("snes");
    // A code without a name, such as 500, is shown like no binding at all. Mouse buttons share the
    // number space with keys, so 514 goes through the same setter.
    const struct {
        int32_t code;
        const char* shown;
    } rows[] = {{514, "Mouse2"}, {500, "(unbound)"}, {0, "(unbound)"}, {20, "Q"}, {40, "Return"}};
    for (const auto& r : rows) {
        testing::internal::CaptureStdout();
        launcher_binds_set_button(model.get(), 2, 3, r.code);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cell(2, 3), r.shown) << r.code;
        // The first check sees the cell as the setter left it. Reloading replaces it with what the
        // store holds, so the second check covers the way out to the store and back.
        reload_player_display(model.get(), 2);
        EXPECT_EQ(cell(2, 3), r.shown) << "read back from the store: " << r.code;
    }
    // Display row 4 of a SNES pad is its A button, the file's first.
    testing::internal::CaptureStdout();
    launcher_binds_set_button(model.get(), 1, 4, 29);
    testing::internal::GetCapturedStdout();
    // Display order and file order differ: row 4 on screen is button 0 in the store, and code 29
    // is written as Z.
    EXPECT_EQ(morvekui_keybinds_get_button(1, 0), 29);
    EXPECT_NE(kvtest::text_of(keybinds).find("[player1]\na       = Z\n"), std::string::npos);
}

TEST_F(BindsFront, AdapterRowsAndLabelIds) {
    const char* const kNamed[] = {"Up", "Down", "Left", "Right", "L Trigger", "", "Start"};
    // The adapter's count is its own and not the profile's: a SNES profile with 14 buttons gets
    // 12, a 3DO one 11, and the PS1 and PS2 rows get 24 even from a count of 0. With host binds
    // set there is no adapter, whatever the console.
    const struct {
        const char* id;
        int buttons;
        bool host_binds;
        int adapter_buttons;  // -1 none
    } rows[] = {
        {"snes", 14, false, 12}, {"gba", 8, false, 8},       {"3do", 14, false, 11}, {"snes", 0, false, -1},
        {"psx", 0, false, 24},   {"ps2", 0, false, 24},      {"psx", 0, true, -1},   {"snes", 14, true, -1},
        {"nes", 8, false, 8},    {"genesis", 12, false, 12}, {"gb", 8, false, 8},    {"nes", 8, true, -1},
        {"n64", 18, false, 18},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.id) + (r.host_binds ? " host-binds" : ""));
        // The label table must hold at least as many names as the row's count, which is why the
        // longer table is used here.
        profile = {r.id, kEighteen, r.buttons};
        model->system = &profile;
        model->host_binds = r.host_binds;
        const char* path = nullptr;
        const KbAdapter* a = kb_adapter(model.get(), &path);
        if (r.adapter_buttons < 0) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->buttons, r.adapter_buttons);
        EXPECT_STREQ(a->system, r.id);
        const std::string id = r.id;
        // This test never calls load(), so no path has been configured and each adapter falls back
        // to its own file name.
        EXPECT_STREQ(path, id == "genesis" ? "settings.ini"
                           : id == "gb"    ? "runtime_prefs.ini"
                           : id == "n64"   ? "input.cfg"
                                           : "keybinds.ini")
            << "no path given";
    }
    KbLabelIds ids{};
    const LauncherSystemProfile named = {"custom", kNamed, launcher_button_count(kNamed, 7)};
    const char* const* table = kb_label_ids(&ids, &named);
    // An id is the label in lower case with the space turned into an underscore. An empty label,
    // or an index past the seven given, becomes "button" and the index, so the table can be read
    // beyond the profile's own count.
    EXPECT_STREQ(table[4], "l_trigger");
    EXPECT_STREQ(table[5], "button5") << "an empty name";
    EXPECT_STREQ(table[6], "start");
    EXPECT_STREQ(table[20], "button20");
    EXPECT_EQ(kb_label_ids(&ids, &named), table) << "the same profile: the same table";
}

TEST_F(BindsFront, ThePs1BranchKeepsKeysOnAPadResetAndMovesASecondKeyUp) {
    load("psx");
    testing::internal::CaptureStdout();
    launcher_binds_set_button_slot(model.get(), 1, kCross, 1, 20);  // Q second
    // Binding Q as primary has to take it out of the second slot, where the line before put it.
    launcher_binds_set_button(model.get(), 1, kCross, 20);  // then primary
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cell(1, kCross), "Q");
    EXPECT_STREQ(model->key2_cell[0][kCross], "(unbound)") << "a key is one slot's";
    // A player on a pad: a reset resets that pad's mapping only.
    std::snprintf(model->players[0].source_guid, 40, "%s", "030000005e0400008e02000010010000");
    // The source kind decides what a reset touches: with a pad as source the pad mapping goes back
    // to its defaults and the keyboard cells are left alone.
    model->players[0].source_kind = LAUNCHER_SOURCE_GAMEPAD;
    launcher_binds_set_pad_button(model.get(), 1, kCross, 1, 3, 0);  // Cross on the pad's "y"
    EXPECT_STREQ(model->pad_cell[0][kCross], "y");
    launcher_binds_reset_player(model.get(), 1);
    EXPECT_STREQ(model->pad_cell[0][kCross], "a");
    EXPECT_EQ(cell(1, kCross), "Q") << "the keys stay";
    // The game reads the file as the front shows it.
    const std::string text = kvtest::text_of(keybinds);
    psx_keybinds_parse_text(text.c_str(), text.size());
    // The reader has its own row order, so the button is looked up by name and not by the front's
    // index.
    for (int r = 0; r < psx_keybinds_button_count(); ++r)
        if (!std::strcmp(psx_keybinds_button_name(r), "cross")) { EXPECT_EQ(psx_keybinds_get_button(1, r), 20u); }
    // No pad: a reset restores the keys.
    model->players[0] = LauncherPlayer{};
    launcher_binds_reset_player(model.get(), 1);
    EXPECT_EQ(cell(1, kCross), "X");
}

TEST_F(BindsFront, TheGenericBranchResetsAPlayerToItsDefaults) {
    load(nullptr);
    testing::internal::CaptureStdout();
    launcher_binds_set_button(model.get(), 1, 0, 20);
    launcher_binds_reset_player(model.get(), 1);
    testing::internal::GetCapturedStdout();
    // Row 0 is back on the arrow key. The file is checked as well, so the reset must have reached
    // the store and not only the display.
    EXPECT_EQ(cell(1, 0), "Up");
    EXPECT_NE(kvtest::text_of(keybinds).find("[player1]\na       = X\n"), std::string::npos);
    // Out of range: nothing.
    launcher_binds_set_button(model.get(), 9, 0, 20);
    // With 12 buttons the valid indices are 0 to 11, so 12 is the first one refused, just as
    // player 9 is in the line before.
    launcher_binds_set_button(model.get(), 1, 12, 20);
    // 82 is the Up key in the numbering where 20 is Q, so neither refused call put its 20 here.
    EXPECT_EQ(morvekui_keybinds_get_button(1, 8), 82);
}

}  // namespace

namespace {

TEST_F(BindsFront, TheGbaPadKeepsTwoSlotsForPlayerOneOnly) {
    // Ten buttons make 9 the last valid input, which the refusal of input 10 below relies on.
    load("gba", 10);
    LauncherPlayer& p = model->players[0];
    p.source_kind = LAUNCHER_SOURCE_GAMEPAD;
    std::snprintf(p.source_guid, 40, "%s", "030000005e0400008e02000010010000");
    // The pad was assigned after the load, so its cells have to be read again before they show
    // this pad's mapping.
    reload_player_display(model.get(), 1);
    EXPECT_STREQ(model->pad_cell[0][4], "a");
    EXPECT_STREQ(model->pad2_cell[0][4], "(unbound)");
    launcher_binds_set_pad_button_slot(model.get(), 1, 4, 1, 1, 3, 0);  // a's second slot on "y"
    EXPECT_STREQ(model->pad2_cell[0][4], "y");
    // The pad mapping is kept in a file of its own, next to the key bindings, and the second slot
    // has its own entry there.
    EXPECT_NE(kvtest::text_of(dir / "input.ini").find("a_alt"), std::string::npos);
    launcher_binds_set_pad_button(model.get(), 2, 4, 1, 3, 0);
    // This call uses the first slot of player 1, so only the input number can be the reason for
    // refusing it.
    launcher_binds_set_pad_button_slot(model.get(), 1, 10, 0, 1, 3, 0);
    EXPECT_STREQ(model->pad_cell[0][4], "a") << "player 2 and input 10 are refused";
    launcher_binds_reset_player(model.get(), 1);
    // The reset also empties the second slot, whose default is no binding.
    EXPECT_STREQ(model->pad2_cell[0][4], "(unbound)");
}

}  // namespace
