// Keyboard profiles under a temporary XDG_CONFIG_HOME, through the generic
// ("snes") adapter and a PS1 model without the host-binds flag: the name
// rules, listing, saving over a file, renames, the in-use answer and the
// folder's precedence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher_binds.h"
#include "morvekui_keybinds.h"
#include "mui_kbp.h"
#include "mui_psx_binds.h"
#include "psx_host_options.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The tests drive the keyboard profile calls on a LauncherModel whose settings and profile files
// sit below one temporary folder. SetUp clears the state that outlives a test, then use() picks a
// system and loads its binds; a test then changes keys, saves, loads or renames profiles, and
// checks the files, the listing and the name in use. The calls count players from 1, while the
// model's key_cell counts from 0. A button is an index into this array, so 4 is A.
const char* const kSnesButtons[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

class KeyboardProfiles : public ::testing::Test {
  protected:
    // The environment and both folder options are settled before use() loads the binds. The two
    // paths are members because the launcher keeps their c_str() pointers for as long as the test
    // runs.
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        root = kvtest::fresh_dir("kv_kbp_" + std::to_string(getpid()));
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // The PS1 test sets both options and leaves them set. They come before XDG_CONFIG_HOME
        // there, so a leftover value could move the folder a later test expects.
        psx_host_option_set("MORVEK_UI_KEYBOARD_PROFILES_DIR", nullptr);
        psx_host_option_set("PSXMORVEK_KEYBOARD_PROFILES_DIR", nullptr);
        keybinds = (root / "keybinds.ini").string();
        config = (root / "config.ini").string();
        model = std::make_unique<LauncherModel>();
        *model = LauncherModel{};
        model->player_count = 2;
        for (int p = 1; p <= 8; ++p) morvekui_keybinds_reset_player(p);  // the store outlives a test
        use("snes");
    }
    // The launcher's global path pointers aim into this fixture's strings, so they are nulled
    // here, before the strings are destroyed and the pointers dangle.
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        g_launcher_keybinds_path = g_launcher_config_path = nullptr;
        fs::remove_all(root);
    }
    // Switches the fixture to another system and loads its binds. The model points at the profile
    // member, so that member is changed in place and must live as long as the model. The 12 must
    // match the length of kSnesButtons.
    void use(const char* id) {
        profile = {id, kSnesButtons, 12};
        model->system = &profile;
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());  // kept, not copied
        testing::internal::GetCapturedStdout();
    }
    // Returns the listing as strings. There is room for 16 names, and "Default" takes one of them.
    std::vector<std::string> listed() {
        char names[16][MUI_KBP_NAME];
        const int n = launcher_binds_kb_profile_list(model.get(), names, 16);
        return std::vector<std::string>(names, names + n);
    }
    std::string folder() const { return launcher_binds_kb_profiles_dir(model.get()); }
    // Gives an empty string when the player's keys match no profile.
    std::string in_use(int player) {
        char buf[MUI_KBP_NAME];
        launcher_binds_kb_profile_in_use(model.get(), player, buf, sizeof buf);
        return buf;
    }
    // Binds one key through the model, as the page would: set_key(1, 4, 20) puts player 1's A on
    // Q, which then shows in key_cell[0][4]. The printed output is captured to keep the test log
    // short.
    void set_key(int player, int button, int32_t code) {
        testing::internal::CaptureStdout();
        launcher_binds_set_button(model.get(), player, button, code);
        testing::internal::GetCapturedStdout();
    }
    fs::path root;
    std::string keybinds, config;
    std::unique_ptr<LauncherModel> model;
    LauncherSystemProfile profile{};
};

TEST(KeyboardProfileNames, TheNameRules) {
    // A result of 0 accepts the name, 1 refuses it and 2 marks the reserved "Default" in whatever
    // case. The long name has 26 letters and 7 digits, 33 characters, and is refused. Device names
    // are refused in either case and with an extension, as "lpt9.keys" shows, but COM10 and
    // "console" merely begin like one and pass.
    const struct {
        const char* name;
        int result;
    } rows[] = {{"My Keys", 0},
                {"p1_arcade-2 (alt)", 0},
                {"Default", 2},
                {"default", 2},
                {"DEFAULT", 2},
                {"", 1},
                {"abcdefghijklmnopqrstuvwxyz0123456", 1},
                {" lead", 1},
                {"trail.", 1},
                {"a/b", 1},
                {"a:b", 1},
                {"caf\xc3\xa9", 1},
                {"COM1", 1},
                {"lpt9.keys", 1},
                {"Nul", 1},
                {"COM10", 0},
                {"console", 0},
                {"trail ", 1},
                {nullptr, 1}};
    for (const auto& r : rows) EXPECT_EQ(mui_kbp_check_name(r.name), r.result) << (r.name ? r.name : "(null)");
}

TEST_F(KeyboardProfiles, TheListingSortsRegularIniFilesOnly) {
    const fs::path f = folder();
    EXPECT_EQ(f, root / "config" / "morvek-ui" / "keyboard-profiles" / "snes");
    EXPECT_EQ(listed(), std::vector<std::string>{"Default"}) << "no folder yet";
    // "c.INI" shows that the extension matches in either case. "Default.ini" must not add a second
    // "Default", since that entry is listed without a file.
    for (const char* n : {"b.ini", "A.ini", "c.INI", "Default.ini", "notes.txt"})
        kvtest::put_text(f / n, "[player1]\n");
    // A folder and a link both carry the right extension, yet neither may be listed, even though
    // the link leads to a regular file.
    fs::create_directories(f / "d.ini");
    fs::create_symlink(f / "b.ini", f / "e.ini");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Default", "A", "b", "c"}));
}

TEST_F(KeyboardProfiles, SavingOverAFileKeepsItsCaseAndRenamesMayChangeCase) {
    const fs::path f = folder();
    set_key(1, 4, 20);  // A on Q
    // The last argument says whether an existing file may be replaced: with 0 the call answers
    // MUI_KBP_EXISTS, with 1 it writes.
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "PADS", 0), MUI_KBP_DONE);
    EXPECT_TRUE(fs::exists(f / "PADS.ini"));
    EXPECT_NE(kvtest::text_of(f / "PADS.ini").find("# snes keyboard profile: one player's keys."), std::string::npos);
    EXPECT_NE(kvtest::text_of(f / "PADS.ini").find("\na         = Q\n"), std::string::npos)
        << kvtest::text_of(f / "PADS.ini");
    // Names are compared without case, so "pads" meets PADS.ini even on a file system that would
    // hold both.
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "pads", 0), MUI_KBP_EXISTS);
    set_key(1, 4, 29);
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "pads", 1), MUI_KBP_DONE);
    // Replacing writes into the file already there under its old spelling. A second file named
    // pads.ini would give the listing two names that count as the same, and the .tmp file must be
    // gone after the save.
    EXPECT_TRUE(fs::exists(f / "PADS.ini"));
    EXPECT_FALSE(fs::exists(f / "pads.ini"));
    EXPECT_FALSE(fs::exists(f / "PADS.ini.tmp"));
    // A rename that changes nothing but case finds its own file under the new name, and that must
    // not count as a clash. "other" below does clash, because Other.ini is a different file.
    EXPECT_EQ(launcher_binds_kb_profile_rename(model.get(), "pads", "Pads"), MUI_KBP_DONE);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Default", "Pads"}));
    kvtest::put_text(f / "Other.ini", "[player1]\na = X\n");
    EXPECT_EQ(launcher_binds_kb_profile_rename(model.get(), "Pads", "other"), MUI_KBP_EXISTS);
    EXPECT_EQ(launcher_binds_kb_profile_rename(model.get(), "Default", "x"), MUI_KBP_RESERVED);
    EXPECT_EQ(launcher_binds_kb_profile_delete(model.get(), "nothing"), MUI_KBP_NO_SUCH);
    EXPECT_EQ(launcher_binds_kb_profile_delete(model.get(), "other"), MUI_KBP_DONE);
    EXPECT_FALSE(fs::exists(f / "Other.ini"));
}

TEST_F(KeyboardProfiles, InUseNamesTheFirstOfTwoEqualProfilesAndFollowsChanges) {
    EXPECT_EQ(in_use(1), "Default");
    set_key(1, 4, 20);
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "zeta", 0), MUI_KBP_DONE);
    // Both profiles now hold the same keys. "Alpha" is the answer although "zeta" was saved first,
    // so listing order decides and not age.
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Alpha", 0), MUI_KBP_DONE);
    EXPECT_EQ(in_use(1), "Alpha");
    // The stamp differs once a key changes, which lets a caller notice that an earlier in-use
    // answer may be out of date.
    const uint32_t stamp = launcher_binds_kb_keys_stamp(model.get(), 1);
    set_key(1, 4, 21);
    EXPECT_NE(launcher_binds_kb_keys_stamp(model.get(), 1), stamp);
    EXPECT_EQ(in_use(1), "");
    // Loading "zeta" brings back keys that "Alpha" holds too, so the answer is "Alpha" again: it
    // comes from comparing keys, not from remembering what was loaded.
    EXPECT_EQ(launcher_binds_kb_profile_load(model.get(), 1, "zeta"), MUI_KBP_DONE);
    EXPECT_STREQ(model->key_cell[0][4], "Q") << "the display follows the load";
    EXPECT_EQ(in_use(1), "Alpha");
    EXPECT_EQ(launcher_binds_kb_profile_load(model.get(), 1, "default"), MUI_KBP_DONE);
    EXPECT_EQ(in_use(1), "Default");
    EXPECT_EQ(launcher_binds_kb_profile_load(model.get(), 1, "missing"), MUI_KBP_NO_SUCH);
}

TEST_F(KeyboardProfiles, APlayerTwoFileLoadsOnlyIntoPlayerTwo) {
    const fs::path two = root / "two.ini", one = root / "one.ini";
    kvtest::put_text(two, "[player2]\na = Q\n");
    kvtest::put_text(one, "# keys\n[player1]\nA = W\n");
    // The file has no [player1] section, so player 1 gets 0, for nothing loaded.
    EXPECT_EQ(launcher_binds_load_keyboard_file(model.get(), 1, two.c_str()), 0);
    EXPECT_EQ(launcher_binds_load_keyboard_file(model.get(), 2, two.c_str()), 1);
    // The keybinds store numbers buttons in its own order: A is 0 here, but 4 in the model's list.
    // Q reads back as 20 and W as 26.
    EXPECT_EQ(morvekui_keybinds_get_button(2, 0), 20);
    EXPECT_EQ(launcher_binds_load_keyboard_file(model.get(), 2, one.c_str()), 1) << "player 1's section serves all";
    EXPECT_EQ(morvekui_keybinds_get_button(2, 0), 26);
    EXPECT_EQ(launcher_binds_load_keyboard_file(model.get(), 1, root.c_str()), 0) << "a folder is no file";
}

TEST_F(KeyboardProfiles, ThePs1AdapterAndItsFolder) {
    use("psx");
    EXPECT_EQ(folder(), (root / "config" / "psxmorvek" / "keyboard-profiles").string());
    // The shared option gets the system's id appended, giving shared/psx, while the adapter's own
    // option further down is used exactly as given.
    psx_host_option_set("MORVEK_UI_KEYBOARD_PROFILES_DIR", (root / "shared").c_str());
    EXPECT_EQ(folder(), (root / "shared" / "psx").string());
    psx_host_option_set("PSXMORVEK_KEYBOARD_PROFILES_DIR", (root / "own").c_str());
    EXPECT_EQ(folder(), (root / "own").string()) << "the adapter's own variable first";
    testing::internal::CaptureStdout();
    launcher_binds_set_button_slot(model.get(), 1, 6, 1, 20);  // cross's second key Q
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Couch", 0), MUI_KBP_DONE);
    EXPECT_NE(kvtest::text_of(root / "own" / "Couch.ini").find("psxmorvek keyboard profile"), std::string::npos);
    EXPECT_EQ(in_use(1), "Couch");
    EXPECT_EQ(launcher_binds_kb_profile_load(model.get(), 1, "Default"), MUI_KBP_DONE);
    // This call counts players from 0, so 0 is the player 1 of the calls around it. Slot 1 is the
    // second key that was set to Q above.
    EXPECT_EQ(mui_psx_binds_get_slot(keybinds.c_str(), 0, 6, 1), 0) << "the alternates are cleared";
    EXPECT_EQ(in_use(1), "Default");
    // With the flag set, profiles are unsupported: the list is empty, so a null array of size 0 is
    // enough, and a save fails.
    model->host_binds = 1;  // as the PS1 game's record sets it
    EXPECT_EQ(launcher_binds_kb_profiles_supported(model.get(), 1), 0);
    EXPECT_EQ(launcher_binds_kb_profile_list(model.get(), nullptr, 0), 0);
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Other", 0), MUI_KBP_FAILED);
}

TEST_F(KeyboardProfiles, NoFolderAtAll) {
    unsetenv("XDG_CONFIG_HOME");
    // HOME is copied first because unsetenv may invalidate the pointer getenv returned. The checks
    // below don't stop the test on failure, so the last line still restores it.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("HOME");
    EXPECT_EQ(folder(), "");
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Keys", 0), MUI_KBP_FAILED);
    // "Default" needs no file, so it is listed even when there is no folder to read.
    EXPECT_EQ(listed(), std::vector<std::string>{"Default"});
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

}  // namespace
