// The memory card manager in the built program, driven by the launcher's
// script: a save copied from card A to card B reaches B's file only on Save
// Card, with the old B in both backup folders; an unsaved copy is dropped
// with a log line when the script ends; closing the window with it asks.
// The service keeps its two backup folders on two volumes, so the second
// folder of a save that succeeds is on the shared-memory file system, and a
// save with both on the case folder's volume is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "card_images.h"
#include "launcher_case.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

uint64_t device_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_dev) : 0;
}

struct Cards {
    fs::path a, b, back1, back2;
    bool apart = false;  // back2 is on another volume than back1
    explicit Cards(const InstallTree& tree) {
        a = tree.root / "a.mcd";
        b = tree.root / "b.mcd";
        back1 = tree.root / "back1";
        fs::create_directories(back1);
        static int n = 0;
        const fs::path shm =
            fs::path("/dev/shm") / ("kv_cards_" + std::to_string(getpid()) + "_" + std::to_string(++n));
        std::error_code ec;
        if (fs::create_directories(shm, ec) && device_of(shm) != device_of(back1)) {
            back2 = shm;
            apart = true;
        } else {
            fs::remove_all(shm, ec);
            back2 = tree.root / "back2";
            fs::create_directories(back2);
        }
        write(a, cardimg::make_card({{"BASLUS-00001ONE", 1, "First", 3}, {"BASLUS-00002TWO", 2, "Second", 2}}));
        write(b, cardimg::make_card({{"BISLPS-00009ZZ", 1, "Other", 1}}));
    }
    ~Cards() {
        std::error_code ec;
        if (apart) fs::remove_all(back2, ec);
    }
    std::string open_both() const {
        return "card:manager;card:open:0;card:pick:" + a.string() + ";card:open:1;card:pick:" + b.string() + ";";
    }
};

TEST(CardManagerProcess, ACopiedSaveReachesTheOtherCardOnSaveWithTheOldCardBackedUp) {
    NEED_XVFB();
    InstallTree tree;
    const Cards c(tree);
    if (!c.apart) GTEST_SKIP() << "no second volume for the backups here";
    const Bytes old_a = read(c.a), old_b = read(c.b);
    const std::string script = c.open_both() + "card:backup:0," + c.back1.string() + ";card:backup:1," +
                               c.back2.string() +
                               ";wait:2;shot:opened.png;card:select:0,1;card:copy:0;card:save:1;wait:3;"
                               "card:confirm-save;wait:3;shot:saved.png;quit";
    const LauncherRun r = run_launcher(tree, {.script = script, .shots = {"opened.png", "saved.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[cards] confirm-save -> Memory Card 2 saved. Backups verified."), std::string::npos)
        << r.run.err;
    EXPECT_EQ(read(c.a), old_a) << "the source card is untouched";
    const Bytes now_b = read(c.b);
    ASSERT_EQ(now_b.size(), old_b.size());
    EXPECT_NE(now_b, old_b);
    // B's second block now holds the copied save's two blocks; its directory
    // names it.
    EXPECT_EQ(std::memcmp(&now_b[2 * 8192], &old_a[2 * 8192], 2 * 8192), 0);
    EXPECT_EQ(std::memcmp(&now_b[2 * 128 + 0x0A], "BASLUS-00002TWO", 15), 0);
    for (const fs::path& folder : {c.back1, c.back2}) {
        std::vector<fs::path> files(fs::directory_iterator(folder), {});
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_EQ(read(files[0]), old_b) << files[0];
    }
    EXPECT_FALSE(drawn_in(r.shots.at("opened.png"), "card_notice")) << "no notice before the save";
    EXPECT_FALSE(drawn_in(r.shots.at("opened.png"), "guard_modal")) << "nothing unsaved, nothing asked";
    EXPECT_TRUE(drawn_in(r.shots.at("saved.png"), "card_notice"));
}

// Both backup folders on the case folder's one volume: Save Card is
// refused with the service's reason, B's file stays and no backup is made.
TEST(CardManagerProcess, BackupFoldersOnOneVolumeRefuseTheSave) {
    NEED_XVFB();
    InstallTree tree;
    const Cards c(tree);
    const fs::path same = tree.root / "back_same";
    fs::create_directories(same);
    const Bytes old_b = read(c.b);
    const std::string script = c.open_both() + "card:backup:0," + c.back1.string() + ";card:backup:1," + same.string() +
                               ";wait:2;card:select:0,1;card:copy:0;card:save:1;wait:3;card:confirm-save;wait:3;"
                               "shot:refused.png;quit";
    const LauncherRun r = run_launcher(tree, {.script = script, .shots = {"refused.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[cards] confirm-save -> The two backup folders are on the same volume"),
              std::string::npos)
        << r.run.err;
    EXPECT_EQ(r.run.err.find("saved. Backups verified."), std::string::npos);
    EXPECT_EQ(read(c.b), old_b);
    EXPECT_TRUE(fs::is_empty(c.back1) && fs::is_empty(same)) << "nothing backed up";
    EXPECT_TRUE(drawn_in(r.shots.at("refused.png"), "card_notice")) << "the reason shows in the notice line";
}

TEST(CardManagerProcess, AnUnsavedCopyIsDroppedAtScriptEndAndHoldsAWindowClose) {
    NEED_XVFB();
    InstallTree tree;
    const Cards c(tree);
    const Bytes old_b = read(c.b);
    const LauncherRun quit = run_launcher(tree, {.script = c.open_both() + "card:select:0,0;card:copy:0;quit"});
    EXPECT_EQ(quit.run.exit_code, 0) << quit.run.err;
    EXPECT_NE(quit.run.err.find("[cards] Memory Card 2: unsaved changes discarded (" + c.b.string() + ")"),
              std::string::npos)
        << quit.run.err;
    EXPECT_EQ(quit.run.err.find("Memory Card 1: unsaved"), std::string::npos);
    EXPECT_EQ(read(c.b), old_b);

    // Closing the window asks first; the prompt stays until answered, and
    // Discard lets the close go ahead.
    const LauncherRun close = run_launcher(
        tree, {.script = c.open_both() +
                         "card:select:0,0;card:copy:0;card:close-window;wait:4;shot:guard.png;card:discard;wait:30;"
                         "shot:late.png;quit",
               .shots = {"guard.png", "late.png"}});
    EXPECT_EQ(close.run.exit_code, 0) << close.run.err;
    EXPECT_TRUE(drawn_in(close.shots.at("guard.png"), "guard_modal"));
    EXPECT_EQ(close.shots.count("late.png") ? close.shots.at("late.png").width : 0, 0)
        << "the window closed after Discard, before the script's later shot";
    EXPECT_EQ(read(c.b), old_b);
}

}  // namespace

namespace {

// The Home page's button opens the manager; its backup folders are chosen
// in the built-in browser, and a save then backs up into the chosen ones.
TEST(CardManagerProcess, TheHomePageOpensTheManagerWhoseBackupFoldersComeFromTheBrowser) {
    NEED_XVFB();
    InstallTree tree;
    const Cards c(tree);
    if (!c.apart) GTEST_SKIP() << "no second volume for the backups here";
    const Bytes old_b = read(c.b);
    const std::string script =
        "wait:3;shot:home.png;" + click_at("card_manager_open") +
        ";wait:3;shot:manager.png;card:choose-backup:0;wait:3;shot:folder.png;card:pick:" + c.back1.string() +
        ";card:choose-backup:1;card:pick:" + c.back2.string() + ";card:open:0;card:pick:" + c.a.string() +
        ";card:open:1;card:pick:" + c.b.string() +
        ";card:select:0,0;card:copy:0;card:save:1;wait:3;card:confirm-save;quit";
    const LauncherRun r = run_launcher(tree, {.script = script, .shots = {"home.png", "manager.png", "folder.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("home.png"), "card_manager_open", psx_theme()));
    EXPECT_FALSE(drawn_in(r.shots.at("home.png"), "card_actions"));
    EXPECT_TRUE(drawn_in(r.shots.at("manager.png"), "card_actions")) << "the click opened the manager";
    // The folder is chosen in the built-in browser over the manager.
    EXPECT_FALSE(drawn_in(r.shots.at("manager.png"), "picker_confirm"));
    EXPECT_TRUE(drawn_in(r.shots.at("folder.png"), "picker_confirm"));
    EXPECT_NE(r.run.err.find("[cards] pick:" + c.back1.string() + " -> Primary backup folder set."), std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("[cards] pick:" + c.back2.string() + " -> Secondary backup folder set."),
              std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("[cards] confirm-save -> Memory Card 2 saved. Backups verified."), std::string::npos)
        << r.run.err;
    for (const fs::path& folder : {c.back1, c.back2}) {
        std::vector<fs::path> files(fs::directory_iterator(folder), {});
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_EQ(read(files[0]), old_b) << files[0];
    }
}

}  // namespace

namespace {

// Export, as a player does it: select a save, Export, and press the browser's
// Save on the name it suggests. A save named on the card to point elsewhere
// still lands as a plain file beside the card.
TEST(CardManagerProcess, ExportWritesTheSuggestedFileBesideTheCardWhateverTheSaveIsNamed) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path folder = tree.root / "cards";
    fs::create_directories(folder);
    const fs::path card = folder / "a.mcd";
    struct Row {
        const char* on_card;
        const char* written;
    };
    const Row rows[] = {
        {"BASLUS-00001ONE", "BASLUS-00001ONE.mcs"},
        {"../up", "_._up.mcs"},
        {"BA/x", "BA_x.mcs"},
        {".dot", "_dot.mcs"},
    };
    std::vector<cardimg::SaveSpec> saves;
    for (const Row& r : rows) saves.push_back({r.on_card, 1, "Save", 1});
    write(card, cardimg::make_card(saves));
    std::string script = "card:manager;card:open:0;card:pick:" + card.string() + ";";
    for (size_t i = 0; i < std::size(rows); ++i)
        script +=
            "card:select:0," + std::to_string(i) + ";card:export:0;wait:3;" + click_at("picker_confirm") + ";wait:3;";
    const LauncherRun r = run_launcher(tree, {.script = script + "quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    std::set<std::string> want{"a.mcd"};
    for (const Row& row : rows) want.insert(row.written);
    std::set<std::string> got;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) got.insert(e.path().filename().string());
    EXPECT_EQ(got, want) << r.run.err;
    EXPECT_FALSE(fs::exists(tree.root / "up.mcs"));
    for (const Row& row : rows) {
        if (!fs::exists(folder / row.written)) continue;
        EXPECT_GT(fs::file_size(folder / row.written), 8192u) << row.written;
    }
}

}  // namespace

namespace {

// Without both backup folders Save Card and Save Card As are disabled with
// their reason and the backup section is open; a press on Save Card asks
// nothing and writes nothing. Both folders set, the same press asks.
TEST(CardManagerProcess, SavingWaitsForBothBackupFolders) {
    NEED_XVFB();
    InstallTree tree;
    const Cards c(tree);
    if (!c.apart) GTEST_SKIP() << "no second volume for the backups here";
    const Bytes old_b = read(c.b);
    const std::string press = click_at("card2_save") + ";wait:3;card:confirm-save;wait:3;";
    const LauncherRun before =
        run_launcher(tree, {.script = c.open_both() + "card:select:0,1;card:copy:0;wait:3;shot:none.png;" + press +
                                      "card:backup:0," + c.back1.string() + ";wait:3;shot:one.png;" + press + "quit",
                            .shots = {"none.png", "one.png"}});
    EXPECT_EQ(before.run.exit_code, 0) << before.run.err;
    EXPECT_EQ(before.run.err.find("saved. Backups verified."), std::string::npos) << before.run.err;
    EXPECT_EQ(read(c.b), old_b);
    for (const char* shot : {"none.png", "one.png"}) {
        EXPECT_TRUE(drawn_in(before.shots.at(shot), "card_backups_reason")) << shot;
        EXPECT_TRUE(drawn_in(before.shots.at(shot), "card_backup_rows")) << shot << ": the section is open";
    }

    const LauncherRun after = run_launcher(
        tree, {.script = c.open_both() + "card:backup:0," + c.back1.string() + ";card:backup:1," + c.back2.string() +
                         ";card:select:0,1;card:copy:0;wait:3;shot:both.png;" + press + "quit",
               .shots = {"both.png"}});
    EXPECT_EQ(after.run.exit_code, 0) << after.run.err;
    EXPECT_FALSE(drawn_in(after.shots.at("both.png"), "card_backups_reason"));
    EXPECT_NE(after.run.err.find("[cards] confirm-save -> Memory Card 2 saved. Backups verified."), std::string::npos)
        << after.run.err;
    EXPECT_NE(read(c.b), old_b);
}

}  // namespace
