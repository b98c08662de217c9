// The built-in browser: which names its patterns take, the listing's order,
// where a pick starts, the confirm button's answers in each mode, and that
// a folder is read when it changes.
#include "launcher_builtin_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The tests call the built-in file browser without drawing it, first its matching and listing
// functions, then whole picks. One pick is open at a time in state shared by the launcher_pick_*
// calls: launcher_pick_open starts it, a test sets the selection or folder, and confirm either
// leaves an error and stays open or hands the path to the done callback and closes. Cancel calls
// done with null. This helper puts "[" before folder names so that one list can show both kind and
// order.
std::vector<std::string> names(const std::vector<LauncherPickEntry>& list) {
    std::vector<std::string> out;
    for (const LauncherPickEntry& e : list) out.push_back((e.folder ? "[" : "") + e.name);
    return out;
}

TEST(LauncherBuiltinPicker, PatternsMatchLowerCaseWithALeadingStarOnly) {
    struct Case {
        std::vector<std::string> patterns;
        const char* name;
        bool taken;
    };
    // An empty list takes every name, and so does one holding empty patterns. "*.*" takes "noext",
    // which has no dot, so it means all files and not "has an extension". A pattern without a star
    // must equal the whole name: "readme" takes "README" but not "readme.txt".
    const Case cases[] = {
        {{"*.cue", "*.bin"}, "Game.CUE", true},
        {{"*.cue", "*.bin"}, "track 01.BIN", true},
        {{"*.cue", "*.bin"}, "game.cue.txt", false},
        {{}, "anything.at.all", true},
        {{"", ""}, "x", true},
        {{"readme"}, "README", true},
        {{"readme"}, "readme.txt", false},
        {{"*.cue", "*"}, "notes.txt", true},
        {{"*.*"}, "noext", true},
        {{"disc*"}, "disc1.cue", false},  // a star in the middle is a plain byte
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_pick_matches(c.name, c.patterns), c.taken) << c.name;
}

TEST(LauncherBuiltinPicker, FoldersComeFirstThenFilesByLowerCasedBytes) {
    // Naming the folder after the running test keeps the tests from seeing each other's files.
    const fs::path root = kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* d : {"b", "A"}) fs::create_directories(root / d);
    for (const char* f : {"B.cue", "a.cue", "disc2.cue", "disc10.cue", "skip.txt"}) kvtest::put_text(root / f, "x");
    // A link to nowhere: its type cannot be read, so it is left out.
    fs::create_symlink(root / "gone", root / "dangling.cue");
    std::vector<LauncherPickEntry> list;
    ASSERT_TRUE(launcher_pick_list(root.string(), LAUNCHER_PICK_OPEN, {"*.cue"}, &list));
    // Plain byte order puts "disc10" before "disc2", because '1' sorts below '2'; numbers in names
    // get no special treatment. Lower-casing is what puts "a.cue" ahead of "B.cue".
    EXPECT_EQ(names(list), (std::vector<std::string>{"[A", "[b", "a.cue", "B.cue", "disc10.cue", "disc2.cue"}));
    // Folder mode leaves out files even when they match the patterns.
    ASSERT_TRUE(launcher_pick_list(root.string(), LAUNCHER_PICK_FOLDER, {"*.cue"}, &list));
    EXPECT_EQ(names(list), (std::vector<std::string>{"[A", "[b"}));
    // The list still holds the previous result at this point, so a failed read has to clear it as
    // well as return false.
    EXPECT_FALSE(launcher_pick_list((root / "missing").string(), LAUNCHER_PICK_OPEN, {}, &list));
    EXPECT_TRUE(list.empty());
}

TEST(LauncherBuiltinPicker, AStartFileIsChosenAndConfirmHandsItOn) {
    const fs::path root = kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path cue = root / "Game.CUE";
    kvtest::put_text(cue, "x");
    kvtest::put_text(root / "other.txt", "x");
    LauncherModel m{};
    std::string got = "unset";
    // The callback writes to got by reference, so got must outlive the pick. Null means cancelled
    // and is turned into text here to tell it from a path.
    launcher_pick_open(&m, {.patterns = {"*.cue"}, .start_path = cue.string(), .done = [&](const char* p) {
                                got = p ? p : "(cancel)";
                            }});
    // A start path that names a file opens the folder around it and selects the file.
    EXPECT_EQ(launcher_pick_folder(), root.string());
    EXPECT_EQ(launcher_pick_selected(), cue.string());
    // A file the patterns refuse is not taken.
    launcher_pick_set_selected((root / "other.txt").string());
    launcher_pick_confirm();
    EXPECT_TRUE(launcher_pick_is_open());
    // The message shows the patterns without their star, so "*.cue" reads ".cue".
    EXPECT_EQ(launcher_pick_error(), "Select an existing file matching: .cue");
    launcher_pick_set_selected(cue.string());
    launcher_pick_confirm();
    EXPECT_FALSE(launcher_pick_is_open());
    EXPECT_EQ(got, cue.string());
    launcher_pick_open(&m, {.done = [&](const char* p) { got = p ? p : "(cancel)"; }});
    launcher_pick_cancel();
    EXPECT_EQ(got, "(cancel)");
}

TEST(LauncherBuiltinPicker, SaveModeAsksBeforeAnExistingNameAndRefusesLongPaths) {
    const fs::path root = kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    kvtest::put_text(root / "old.mcd", "x");
    LauncherModel m{};
    std::string got;
    // Counts the callbacks, to show that a refused confirm does not report back.
    int answers = 0;
    auto open = [&] {
        launcher_pick_open(&m, {.kind = LAUNCHER_PICK_SAVE, .start_path = root.string(), .done = [&](const char* p) {
                                    got = p ? p : "", ++answers;
                                }});
    };
    open();
    struct Step {
        std::string typed;
        const char* error;  // "" when the pick finished
    };
    // The rows run in order on one open pick. The third leaves the overwrite warning standing, and
    // typing the same name in the fourth must bring the warning back instead of replacing the
    // file.
    const Step steps[] = {
        {"", "Type a file name to save as."},
        {"nowhere/x.mcd", "That folder does not exist."},
        {"old.mcd", "That file already exists. Press Overwrite to replace it."},
        {"old.mcd", "That file already exists. Press Overwrite to replace it."},  // an edit withdraws the warning
    };
    for (const Step& s : steps) {
        launcher_pick_set_selected(s.typed);
        launcher_pick_confirm();
        EXPECT_EQ(launcher_pick_error(), s.error) << s.typed;
    }
    // Nothing was edited since the warning, so this second confirm is taken as consent. The bare
    // name is joined to the folder the pick started in.
    launcher_pick_confirm();  // Overwrite
    EXPECT_EQ(got, (root / "old.mcd").string());
    open();
    // The name alone is 520 + 4 = 524 bytes, over the limit before the folder is added. A path cut
    // to fit would save to a file the user did not name.
    launcher_pick_set_selected(std::string(520, 'n') + ".mcd");
    launcher_pick_confirm();
    EXPECT_TRUE(launcher_pick_is_open()) << "a path over 511 bytes is refused, never cut";
    EXPECT_NE(launcher_pick_error().find("511"), std::string::npos);
    launcher_pick_set_selected("new.mcd");
    launcher_pick_confirm();
    EXPECT_EQ(got, (root / "new.mcd").string());
    // Two picks finished, so two answers: the refusals along the way called nothing.
    EXPECT_EQ(answers, 2);
}

TEST(LauncherBuiltinPicker, AnUnreadableTargetCountsAsExisting) {
    // Permission bits do not stop root, so the failed lookup this test needs would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path root = kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path locked = root / "locked";
    fs::create_directories(locked);
    LauncherModel m{};
    std::string got;
    launcher_pick_open(&m, {.kind = LAUNCHER_PICK_SAVE, .start_path = root.string(), .done = [&](const char* p) {
                                got = p ? p : "";
                            }});
    ::chmod(locked.c_str(), 0600);  // the folder is there, its entries cannot be looked up
    // Without the execute bit on the folder, looking up card.mcd fails with a permission error,
    // which is not the same as "no such file". The browser cannot rule out a file there, so it
    // must ask first.
    launcher_pick_set_selected((locked / "card.mcd").string());
    launcher_pick_confirm();
    EXPECT_EQ(launcher_pick_error(), "That file already exists. Press Overwrite to replace it.");
    EXPECT_TRUE(got.empty());
    // The second confirm goes through as an overwrite, so the doubt costs one more press and does
    // not block the save.
    launcher_pick_confirm();
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(got, (locked / "card.mcd").string());
}

TEST(LauncherBuiltinPicker, FolderModeTakesTheFolderAndStartsAtHomeWithoutHints) {
    const fs::path root = kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    LauncherModel m{};
    std::string got;
    launcher_pick_open(&m, {.kind = LAUNCHER_PICK_FOLDER,
                            .start_path = (root / "missing").string(),
                            .done = [&](const char* p) { got = p ? p : ""; }});
    const char* home = std::getenv("HOME");
    // With a missing start path the browser falls back to HOME. The check is skipped where HOME is
    // unset or not a folder, as the fallback would then be something else.
    if (home && fs::is_directory(home)) { EXPECT_EQ(launcher_pick_folder(), home); }
    // Entering a missing folder is not refused on the spot; the confirm is where it gets caught,
    // and the pick stays open for another try.
    launcher_pick_enter((root / "missing").string());
    launcher_pick_confirm();
    EXPECT_EQ(launcher_pick_error(), "Open an existing folder first.");
    launcher_pick_enter(root.string());
    launcher_pick_confirm();
    // In this mode the answer is the folder being shown, with no entry selected in it.
    EXPECT_EQ(got, root.string());
}

}  // namespace
