// Hotkeys and assist keys in config.ini [KeyMap]: the written forms, the
// read back into the model, and the game's keymap reading what was written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "test_files.h"
#include "frame/host_keymap.h"
#include "full_disk.h"
#include "launcher_hotkeys.h"
#include "launcher_key_codes.h"
#include "launcher_model.h"
#include "psx_host_input.h"

namespace fs = std::filesystem;

namespace {

// The cases follow a hotkey from the launcher's model into the [KeyMap] section of config.ini,
// back into the model, and on into the key map that the game matches with. A set writes the file
// and updates the text shown in the model; a load reads the file into the model. The game's key
// map is a separate global, filled from the same file by host_keymap_load. The launcher calls find
// the file through a global path that the fixture sets and clears.
enum { kTurbo = 4, kWindowBigger = 5, kRewind = 14, kQuickSave = 18 };
// Each side of the keyboard has its own bit: 0x0001 and 0x0002 are left and right Shift, 0x0040
// and 0x0080 left and right Ctrl. Held together they are ORed, so left Ctrl with left Shift is
// 0x0041.
constexpr int kShift = 0x0001, kCtrl = 0x0040, kRCtrl = 0x0080, kRShift = 0x0002;

class Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_hotkeys_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "config.ini").string();
        // The global borrows the fixture's string, so TearDown sets it to null before that string
        // is destroyed.
        g_launcher_config_path = path.c_str();
        model = std::make_unique<LauncherModel>();
        model->system = &psx;
        // An assist index has to be below this count; WrittenForms lowers it to 2 so that index 2
        // is refused.
        model->assist_count = 4;
    }
    void TearDown() override {
        g_launcher_config_path = nullptr;
        fs::remove_all(dir);
    }
    static std::string read(const fs::path& p) { return kvtest::text_of(p); }
    static void put(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
    LauncherSystemProfile psx{"psx", nullptr, 0};
    LauncherSystemProfile snes{"snes", nullptr, 0};
    fs::path dir;
    std::string path;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Hotkeys, WrittenForms) {
    const int32_t f5 = psx_host_key_from_name("F5");
    // 0 means that the host knows no such key. The rows that expect F5 would then fail for a
    // reason of their own, so the case stops here.
    ASSERT_NE(f5, 0);
    // The file does not record which side a modifier came from, and its order is fixed as Ctrl,
    // Alt, Shift. The written and the shown text differ only when nothing is bound: None in the
    // file, (unbound) on screen.
    struct Case {
        const char* name;
        int index;
        int32_t key;
        int mods;
        const char* value;
        const char* shown;
    } cases[] = {
        {"Ctrl+Shift+F5 from the left keys", kQuickSave, f5, kShift | kCtrl, "Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        {"... and from the right ones", kQuickSave, f5, kRShift | kRCtrl, "Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        {"Alt sits between", kQuickSave, f5, kShift | 0x0200 | kCtrl, "Ctrl+Alt+Shift+F5", "Ctrl+Alt+Shift+F5"},
        {"a key the host cannot name", kQuickSave, 0x40000000 | 500, kCtrl, "None", "(unbound)"},
        {"unbinding", kWindowBigger, 0, 0, "None", "(unbound)"},
    };
    // A key without a host name still returns true and is stored as None, just like unbinding with
    // key 0.
    for (const Case& c : cases) {
        EXPECT_TRUE(launcher_binds_set_hotkey(model.get(), c.index, c.key, c.mods)) << c.name;
        const std::string line = std::string(launcher_hotkey_name(c.index)) + " = " + c.value + "\n";
        EXPECT_NE(read(path).find("[KeyMap]\n"), std::string::npos) << c.name;
        EXPECT_NE(read(path).find(line), std::string::npos) << c.name << "\n" << read(path);
        EXPECT_STREQ(model->hotkey_text[c.index], c.shown) << c.name;
    }
    EXPECT_FALSE(launcher_binds_set_hotkey(model.get(), 21, f5, 0));

    // Assist keys are given as scancodes, hotkeys as the codes of psx_host_key_from_name. Both end
    // up in the same section: assist key 0 is its Rewind line.
    EXPECT_TRUE(launcher_binds_set_assist_key(model.get(), 0, 59));  // F2
    EXPECT_NE(read(path).find("Rewind = F2\n"), std::string::npos);
    EXPECT_EQ(model->assist_keys[0], 59);
    model->assist_count = 2;
    EXPECT_FALSE(launcher_binds_set_assist_key(model.get(), 2, 59));
    // The snes profile takes no assist keys, so F3, scancode 60, is refused and the file keeps F2.
    model->system = &snes;
    EXPECT_FALSE(launcher_binds_set_assist_key(model.get(), 0, 60));
    EXPECT_NE(read(path).find("Rewind = F2\n"), std::string::npos);
}

TEST_F(Hotkeys, ReadingTheSection) {
    // Before any file: defaults, the empty ones empty.
    launcher_binds_load_keymap(model.get());
    EXPECT_STREQ(model->hotkey_text[kWindowBigger], "");
    EXPECT_STREQ(model->hotkey_text[kRewind], "F8");
    // 65 is the scancode of F8, the same default as the Rewind text above, and 43 is Tab.
    EXPECT_EQ(model->assist_keys[0], 65);
    EXPECT_EQ(model->assist_defaults[2], 43);

    // The section name matches in any case but only as a whole, so the F1 under KeyMapExtra is not
    // taken. Of the two live QuickSave lines the later one, F4, wins, and the commented ones
    // between them do not count. Blanks around Rewind and its value are dropped.
    put(path,
        "[KeyMapExtra]\nQuickSave = F1\n[keymap]\n  Rewind = F2   \nTurbo = Ctrl+Tab\nWindowBigger = none\n"
        "QuickSave = F3\n# QuickSave = F6\n; QuickSave = F7\nQuickSave = F4\n");
    launcher_binds_load_keymap(model.get());
    EXPECT_STREQ(model->hotkey_text[kRewind], "F2");
    EXPECT_EQ(model->assist_keys[0], 59);
    EXPECT_STREQ(model->hotkey_text[kTurbo], "Ctrl+Tab");
    EXPECT_EQ(model->assist_keys[2], 0);  // a combination is no assist key
    EXPECT_EQ(model->assist_defaults[2], 43);
    EXPECT_STREQ(model->hotkey_text[kWindowBigger], "(unbound)");
    EXPECT_STREQ(model->hotkey_text[kQuickSave], "F4");

    model->system = &snes;
    // 7 stands for no key in the file, so finding it again shows that the load left the array
    // alone.
    model->assist_keys[0] = 7;
    launcher_binds_load_keymap(model.get());
    EXPECT_EQ(model->assist_keys[0], 7);  // other consoles keep no assist keys
    EXPECT_STREQ(model->hotkey_text[kRewind], "F2");
}

TEST_F(Hotkeys, TheGamesKeymapReadsTheChord) {
    ASSERT_TRUE(launcher_binds_set_hotkey(model.get(), kQuickSave, psx_host_key_from_name("F5"), kShift | kCtrl));
    host_keymap_load(path.c_str());
    const int32_t f5 = psx_host_key_from_name("F5");
    // 0x0041 is Shift and Ctrl on the left, 0x0082 the same on the right, and the one written
    // chord matches both. The modifiers have to be complete: F5 alone or with Shift only does not
    // match.
    EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, f5, 0x0041));
    EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, f5, 0x0082));
    EXPECT_FALSE(host_keymap_match(HOST_KEY_QUICK_SAVE, f5, 0));
    EXPECT_FALSE(host_keymap_match(HOST_KEY_QUICK_SAVE, f5, 0x0001));
    // The map outlives the fixture, so it is loaded again without a file before the case ends.
    host_keymap_load(nullptr);
}

// "#" is a key ("Ctrl+#"), not the start of a comment: the hotkey list shows
// the value the game's key map binds, whole.
TEST_F(Hotkeys, AHashKeyShowsAsTheGameReadsIt) {
    const int32_t hash = psx_host_key_from_name("#"), f3 = psx_host_key_from_name("F3");
    ASSERT_NE(hash, 0);
    // A comma separates two keys for one action, and a # after it is still a key. A modifier
    // belongs only to the key it is written with: in `Shift+#, F3` the hash needs Shift and F3
    // matches with none.
    const struct {
        const char* value;
        int mods;  // the hash key's
        bool f3;  // F3 bound too
    } cases[] = {{"#", 0, false}, {"Ctrl+#", kCtrl, false}, {"F3, #", 0, true}, {"Shift+#, F3", kShift, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        put(path, std::string("[KeyMap]\nQuickSave = ") + c.value + "\n");
        launcher_binds_load_keymap(model.get());
        EXPECT_STREQ(model->hotkey_text[kQuickSave], c.value);
        host_keymap_load(path.c_str());
        EXPECT_TRUE(host_keymap_match(HOST_KEY_QUICK_SAVE, hash, c.mods));
        EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, f3, 0), c.f3);
    }
    host_keymap_load(nullptr);
    // Written by the launcher for the key, read back the same.
    ASSERT_TRUE(launcher_binds_set_hotkey(model.get(), kQuickSave, hash, kCtrl));
    EXPECT_NE(read(path).find("QuickSave = Ctrl+#\n"), std::string::npos) << read(path);
    launcher_binds_load_keymap(model.get());
    EXPECT_STREQ(model->hotkey_text[kQuickSave], "Ctrl+#");
}

TEST_F(Hotkeys, AFullDiskIsReported) {
    put(path, "[KeyMap]\nQuickSave = F5\n");
    {
        // The new text would take 35 bytes and the limit is 20, so the write cannot finish. The
        // inner block ends the limit before the file is checked.
        FullDisk full(20);
        EXPECT_FALSE(launcher_binds_set_hotkey(model.get(), kQuickSave, psx_host_key_from_name("F5"), kCtrl | kShift));
    }
    // These are 24 bytes, more than the limit let through, so the old file was left in place and
    // not written anew.
    EXPECT_EQ(read(path), "[KeyMap]\nQuickSave = F5\n");
}

}  // namespace
