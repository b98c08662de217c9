// The card manager's flows over the game's card service and real card
// images: commands keep or drop the selection, copy into a closed draft asks
// for a card first, and the unsaved-changes guard for every action, clean or
// dirty, and every answer.
#include <gtest/gtest.h>

#include "card_images.h"
#include "../../launcher/shell/card_manager.h"
#include "cards/card_drafts.h"

namespace {

namespace fs = std::filesystem;
namespace cm = card_manager_ui;

void write_card_file(const fs::path& p, const std::vector<uint8_t>& b) {
    // The temporary stream closes at the end of this statement, so the whole card is in the file
    // before the next step opens it. A file already there is replaced.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Each folder a local volume of its own, as the backup rule wants: the case
// folder's b1 and b2 are on one disk.
cards::FolderVolume own_volume(const std::string& folder) {
    // The hash of the path serves as the volume's number: the same folder gives the same number
    // each time, while b1 and b2 get different ones and so pass for two disks.
    return cards::FolderVolume{true, std::hash<std::string>{}(folder), true};
}

// The manager's state lives in the card_manager_ui namespace, not in this fixture, so it outlasts
// a test unless it is shut down. The guard tests also call SetUp again in the middle of a test,
// with no TearDown between, so SetUp has to work from whatever state the last pass left.
class CardManager : public ::testing::Test {
  protected:
    fs::path dir, a, b;
    LauncherModel model{};
    void SetUp() override {
        dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "card_manager" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears files of an earlier run or pass. A leftover saved_as.mcd would let the guard
        // test's check that the file exists pass without a save.
        fs::remove_all(dir);
        fs::create_directories(dir / "b1");
        fs::create_directories(dir / "b2");
        a = dir / "a.mcd";
        b = dir / "b.mcd";
        // Each entry gives file name, block count, title and icon frames. Card A thus uses 1 + 2 =
        // 3 blocks and card B uses 1; later checks on counts and free blocks rest on these
        // numbers.
        write_card_file(a, cardimg::make_card({{"BASLUS-1ONE", 1, "One", 1}, {"BASLUS-2TWO", 2, "Two", 2}}));
        write_card_file(b, cardimg::make_card({{"BISLPS-9", 1, "Nine", 0}}));
        model.info.card_manager_api = card_service_table();
        // Set before any backup folder is chosen or card saved, since the two folders really share
        // a disk and a save with both backups on one volume is refused.
        card_service_set_volume_of(own_volume);
        std::snprintf(model.settings.memcard_path[0], 512, "%s", a.c_str());
        std::snprintf(model.settings.memcard_path[1], 512, "%s", b.c_str());
        // Drops drafts, prompts and picks of an earlier pass, so that open_manager loads the fresh
        // files named in the settings.
        cm::shutdown();
        ASSERT_TRUE(cm::available(&model));
        cm::open_manager(&model);
        ASSERT_TRUE(cm::open);
        // Both folders are set up front because the tests that save a card need them for the
        // backups.
        cm::command(MORVEK_CARD_BACKUP_PRIMARY, 0, 0, 0, dir / "b1", false, cm::kCurrentRevision);
        cm::command(MORVEK_CARD_BACKUP_SECONDARY, 0, 0, 0, dir / "b2", false, cm::kCurrentRevision);
    }
    void TearDown() override {
        cm::shutdown();
        // The volume function is a setting of the service, not of the fixture, so it is taken back
        // here or it would stay in force after the test.
        card_service_set_volume_of(nullptr);
    }
    // Plays the file dialog's part: it hands the queued pick a path and reports it as chosen.
    // Passing nullptr to run_pending_pick instead stands for a cancelled dialog.
    void answer(const fs::path& p) {
        cm::run_pending_pick([&](cardpicker::Kind, const fs::path&, fs::path& out) {
            out = p;
            return true;
        });
    }
    void make_dirty(int slot) {
        // slot ^ 1 is the other card, 0 for 1 and 1 for 0. make_dirty(1) copies A's first save
        // into B, which then holds two saves in its draft and still one in its file.
        cm::cards[slot ^ 1].selected = 0;
        cm::copy_selected(&model, slot ^ 1);
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(cm::cards[slot].dirty) << cm::notice;
    }
};

TEST_F(CardManager, CommandsRefreshBothViewsAndKeepTheSelectionInRange) {
    EXPECT_EQ(cm::cards[0].card.saves.size(), 2u);
    EXPECT_EQ(cm::cards[0].card.saves[1].blocks.size(), 2u);
    EXPECT_EQ(cm::cards[0].card.saves[1].icon_frames.size(), 2u);
    // Save One takes block 0 and Two takes blocks 1 and 2, so index 3 is the first free one.
    EXPECT_TRUE(cm::cards[0].card.used[0] && cm::cards[0].card.used[2] && !cm::cards[0].card.used[3]);
    cm::cards[0].selected = 1;
    cm::cards[1].selected = 0;
    // A refused command throws with the service's text and keeps every view.
    const uint64_t rev = cm::cards[1].revision;
    // The 7 stands where other calls pass kCurrentRevision. It is not the draft's revision, and
    // that is what gets the copy refused; the save itself would fit on card B.
    EXPECT_THROW(cm::command(MORVEK_CARD_COPY, 0, 1, 1, {}, false, 7), std::runtime_error);
    EXPECT_EQ(cm::cards[1].revision, rev);
    EXPECT_EQ(cm::cards[0].selected, 1);
    // A delete that shrinks draft 0 below its selection drops it; draft 1's stays.
    cm::command(MORVEK_CARD_DELETE, 0, 1, 0, {}, true, cm::kCurrentRevision);
    // One save is left, so index 0 is the only valid one and the old selection of 1 would point
    // past the end.
    EXPECT_EQ(cm::cards[0].selected, -1);
    EXPECT_EQ(cm::cards[1].selected, 0);
    EXPECT_TRUE(cm::cards[0].dirty);
}

TEST_F(CardManager, CopyIntoAClosedDraftAsksForACardFirstAndCancelLeavesAll) {
    cm::shutdown();
    // The path is emptied while the manager is shut, because the cards are loaded from the
    // settings when it opens. Only card A is loaded after this.
    model.settings.memcard_path[1][0] = '\0';
    cm::open_manager(&model);
    ASSERT_FALSE(cm::cards[1].loaded);
    cm::cards[0].selected = 0;
    cm::copy_selected(&model, 0);
    // The copy has not happened yet. It waits behind the pick and is carried out once a card has
    // been chosen and opened.
    ASSERT_TRUE(cm::picker.pending);
    EXPECT_EQ(cm::picker.kind, cardpicker::OpenCard);
    cm::run_pending_pick(nullptr);  // cancelled
    EXPECT_FALSE(cm::cards[1].loaded);
    EXPECT_TRUE(cm::notice.empty());
    // The cancel used up the queued pick and the copy with it, so the copy has to be asked for
    // again.
    cm::copy_selected(&model, 0);
    answer(b);
    ASSERT_TRUE(cm::cards[1].loaded);
    // B's own save plus the copied one: the single answer both opened the card and finished the
    // copy.
    EXPECT_EQ(cm::cards[1].card.saves.size(), 2u);
    EXPECT_EQ(cm::notice, "Save copied to the other card draft. Use Save Card to write it.");
    // A second pick while one is queued is refused.
    cm::request_open(0, nullptr);
    EXPECT_THROW(cm::request_open(1, nullptr), std::runtime_error);
}

TEST_F(CardManager, TheGuardAcrossActionsStatesAndAnswers) {
    enum Answer { Keep, Discard, Save, SaveAs };
    const fs::path other = dir / "other.mcd";
    // Action 1 opens another card in the slot, 2 reads the card again, 3 closes the manager and 4
    // closes the window. With one clean pass and four dirty ones for each action, the loops run 20
    // cases.
    for (int action = 1; action <= 4; ++action)
        for (bool dirty : {false, true})
            for (Answer ans : {Keep, Discard, Save, SaveAs}) {
                if (!dirty && ans != Keep) continue;  // nothing is asked
                SCOPED_TRACE("action " + std::to_string(action) + (dirty ? " dirty" : " clean") + " answer " +
                             std::to_string(ans));
                // Every case starts from fresh files and a newly opened manager, since the one
                // before may have saved B, switched its card or closed the manager.
                SetUp();
                write_card_file(other, cardimg::make_card({}));
                if (dirty) make_dirty(1);
                const fs::path saved_as = dir / "saved_as.mcd";
                // Only opening and re-reading need a path: the new card for 1, B itself for 2. The
                // closes pass an empty one.
                cm::arm_guard(action, 1, action == 1 ? other : action == 2 ? b : fs::path(), nullptr);
                // Open and re-read go ahead at once for a clean draft; the
                // closes always ask continue_guard.
                if (!dirty || action >= 3) cm::continue_guard();
                bool carried_out = !dirty;
                if (dirty) {
                    // For the closes, continue_guard has already run once by now. It must have
                    // stopped at the dirty draft and left the action armed.
                    EXPECT_EQ(cm::guard.action, action) << "the prompt asks";
                    EXPECT_EQ(cm::guard.slot, 1);
                    if (ans == Keep) cm::guard_keep_editing();
                    if (ans == Discard) cm::guard_discard();
                    if (ans == Save) cm::guard_save_and_continue();
                    if (ans == SaveAs) {
                        // The guard stays armed while the file is being chosen. The action goes on
                        // only after save_now succeeds, so a failed save would leave the draft and
                        // the prompt in place.
                        cm::pick(cardpicker::SaveCardAs, b, [](const fs::path& f) {
                            if (cm::save_now(1, f)) cm::continue_guard();
                        });
                        answer(saved_as);
                        EXPECT_TRUE(fs::exists(saved_as));
                    }
                    if (ans == Save) { EXPECT_EQ(cm::notice, "Memory Card 2 saved. Backups verified."); }
                    carried_out = ans != Keep;
                    // Discard, Save and Save As all end with a clean draft; only Keep leaves the
                    // changes in it.
                    EXPECT_EQ(cm::cards[1].dirty, !carried_out);
                }
                // Any answer, Keep included, disarms the guard, and so does a clean pass.
                EXPECT_EQ(cm::guard.action, 0);
                const bool closes = action >= 3;
                EXPECT_EQ(cm::open, !(closes && carried_out));
                EXPECT_EQ(cm::exit_ready, action == 4 && carried_out);
                // Save As moves the draft to the new file, which shows only with the closes.
                // Action 1 then loads the other card, and action 2 re-reads B because its path was
                // fixed when the guard was armed, before the save.
                const fs::path want = action == 1 && carried_out ? other : ans == SaveAs && closes ? saved_as : b;
                EXPECT_EQ(cm::cards[1].path, want);
            }
}

TEST_F(CardManager, PlayAndACardSwitchWaitForTheGuardAndGoAheadOnceAnswered) {
    enum Answer { Keep, Discard, Save };
    for (bool dirty : {false, true})
        for (Answer ans : {Keep, Discard, Save}) {
            if (!dirty && ans != Keep) continue;
            SCOPED_TRACE(std::string(dirty ? "dirty" : "clean") + " answer " + std::to_string(ans));
            SetUp();
            if (dirty) make_dirty(1);
            int ran = 0;
            // The return value tells the caller whether to wait. True means the manager keeps the
            // callback and runs it after the answer; false means the callback was not taken and
            // the caller goes on by itself.
            EXPECT_EQ(cm::hold_for_launcher([&] { ++ran; }), dirty);
            EXPECT_EQ(ran, 0) << "a clean manager leaves the going ahead to the caller";
            if (!dirty) continue;
            // The launcher's hold shares action 4 with the window close. The callback makes the
            // difference: it runs in place of setting exit_ready.
            EXPECT_EQ(cm::guard.action, 4);
            EXPECT_TRUE(cm::open) << "the prompt is shown in the manager";
            if (ans == Keep) cm::guard_keep_editing();
            if (ans == Discard) cm::guard_discard();
            if (ans == Save) cm::guard_save_and_continue();
            // Keep drops the callback for good, while Discard and Save run it exactly once.
            EXPECT_EQ(ran, ans == Keep ? 0 : 1);
            EXPECT_EQ(cm::open, ans == Keep);
            EXPECT_FALSE(cm::exit_ready) << "PLAY or the switch goes ahead, not a window close";
            EXPECT_EQ(cm::cards[1].dirty, ans == Keep);
        }
}

TEST_F(CardManager, ABackupFolderIsChosenAsAFolder) {
    fs::create_directories(dir / "b3");
    cm::request_backup_folder(1);
    ASSERT_TRUE(cm::picker.pending);
    EXPECT_EQ(cm::picker.kind, cardpicker::BackupFolder);
    EXPECT_EQ(cm::picker.start, dir / "b2") << "it starts at the folder set now";
    answer(dir / "b3");
    // Read back from the service itself, so the choice is known to have reached it and not just
    // the notice.
    EXPECT_EQ(fs::path(card_service_table()->backup_folder(cm::service, 1)), dir / "b3");
    EXPECT_EQ(cm::notice, "Secondary backup folder set.");
    const cardpicker::Dialog d = cardpicker::dialog_for(cardpicker::BackupFolder);
    EXPECT_TRUE(d.folder);
    EXPECT_TRUE(d.patterns.empty());
}

TEST_F(CardManager, ConfirmationsRefuseADraftThatMovedSinceTheyOpened) {
    make_dirty(1);
    // The prompt records the revision the draft had when it opened. confirm_save compares it with
    // the draft's present one, so a draft changed in between is not written.
    cm::save_prompt = {true, false, 1, cm::cards[1].revision, {}};
    cm::cards[0].selected = 1;
    cm::copy_selected(&model, 0);  // the draft moves
    cm::confirm_save();
    EXPECT_EQ(cm::notice, "Draft changed after confirmation was opened; review and save again.");
    EXPECT_TRUE(cm::cards[1].dirty);
    cm::cards[1].selected = 0;
    // The prompt names the selected save, index 0, so only the revision, one behind, can make the
    // delete fail.
    cm::delete_prompt = {true, false, 1, 0, cm::cards[1].revision - 1, "x", "y"};
    cm::confirm_delete();
    EXPECT_EQ(cm::notice, "Save selection changed; select it again");
    // Nine, One and Two are all still there: neither refused confirmation changed the draft.
    EXPECT_EQ(cm::cards[1].card.saves.size(), 3u);
    // The same prompt with the present revision goes through. Its empty path saves the card to its
    // own file.
    cm::save_prompt = {true, false, 1, cm::cards[1].revision, {}};
    cm::confirm_save();
    EXPECT_EQ(cm::notice, "Memory Card 2 saved. Backups verified.");
    EXPECT_FALSE(cm::cards[1].dirty);
    // Closing the manager inspects the card slots again: B's count is new.
    model.info.card_inspect = [](const char* path, MorvekLauncherCMemcard* out) -> int32_t {
        MemcardFileSummary sum{};
        memcard_summary_path(path, &sum);
        // One entry for each of the card's 15 blocks.
        std::memcpy(out->block_used, sum.block_used, 15);
        return 1;
    };
    cm::arm_guard(3, 0, {}, nullptr);
    cm::continue_guard();
    EXPECT_FALSE(cm::open);
    // The saves take 1 + 1 + 2 = 4 blocks, which are bits 0 to 3 of the mask. The count is read
    // from B's file, so it also shows that the save reached the disk.
    EXPECT_EQ(model.cards[1].used_mask, 0x000F);
}

TEST_F(CardManager, ADropOnItsOwnPaneIsRefusedAndOnTheOtherCopies) {
    // The drag names card 0, its save at index 1 and the revision it was picked up at. The refused
    // drop leaves that revision as it was, so the same drag can be dropped again on card B.
    const cardview::Drag drag{0, 1, cm::cards[0].revision};
    cm::copy_entry(drag, 0);
    EXPECT_NE(cm::notice.find("already holds"), std::string::npos) << cm::notice;
    EXPECT_FALSE(cm::cards[0].dirty);
    cm::copy_entry(drag, 1);
    EXPECT_EQ(cm::notice, "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_EQ(cm::cards[1].card.saves.size(), 2u);
    // Of 15 blocks, Nine holds 1 and the copied Two holds 2.
    EXPECT_EQ(cm::cards[1].card.free_blocks, 12);
}

// A save's name comes from the card image; Export's suggestion must stay a
// plain file in the card's own folder whatever the name holds.
TEST_F(CardManager, ExportSuggestsAFileInTheCardsFolderWhateverTheSaveIsNamed) {
    struct Row {
        const char* on_card;
        const char* suggested;
    };
    const Row rows[] = {
        {"BASLUS-1ONE", "BASLUS-1ONE.mcs"},  {"../../../../evil", "_._.._.._.._evil.mcs"},
        {"BA\\..\\..\\x", "BA_.._.._x.mcs"}, {"/etc/passwd", "_etc_passwd.mcs"},
        {".hidden", "_hidden.mcs"},          {"C:x", "C_x.mcs"},
    };
    std::vector<cardimg::SaveSpec> saves;
    for (const Row& r : rows) saves.push_back({r.on_card, 1, "T", 0});
    write_card_file(a, cardimg::make_card(saves));
    // The open draft still shows the old card A; only a shutdown and a new open read the rewritten
    // file.
    cm::shutdown();
    cm::open_manager(&model);
    ASSERT_EQ(cm::cards[0].card.saves.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].on_card);
        // The name must arrive from the card unchanged, or the check below would not show that the
        // export step itself makes it a plain file name.
        ASSERT_EQ(cm::cards[0].card.saves[i].file_name, rows[i].on_card);
        cm::cards[0].selected = int32_t(i);
        cm::request_export(0);
        ASSERT_TRUE(cm::picker.pending);
        EXPECT_EQ(cm::picker.kind, cardpicker::ExportSave);
        EXPECT_EQ(cm::picker.start, dir / rows[i].suggested);
        // Normalizing resolves any ".." still acting as a folder step, so a suggestion that climbs
        // out of the card's folder would show up here.
        EXPECT_EQ(cm::picker.start.lexically_normal().parent_path(), dir.lexically_normal());
        // Cancelling frees the queue; the next row's request would otherwise be refused as a
        // second pick.
        cm::run_pending_pick(nullptr);
    }
}

TEST(CardManagerExportName, SeparatorsControlBytesAndALeadingDotBecomeUnderscores) {
    // Only a dot in first place is replaced, so ".." becomes "_." and "a.b..c" stays as it is. An
    // empty name becomes "save". The row with a zero byte gives its length, since a plain literal
    // would end at that byte.
    const std::pair<std::string, std::string> rows[] = {
        {"BISLPS-9", "BISLPS-9"},
        {"", "save"},
        {".", "_"},
        {"..", "_."},
        {"a/b\\c:d", "a_b_c_d"},
        {"x\x01y\x1f\x7fz", "x_y__z"},
        {"a\nb", "a_b"},
        {"a.b..c", "a.b..c"},
        {std::string("a\0b", 3), std::string("a_b")},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(cm::export_file_stem(in), want) << in;
}

TEST(CardManagerFit, CutsWholeUtf8CharactersAndAddsDots) {
    // Each byte counts as one unit wide, so the widths below are byte counts. The dots take 3 of
    // them: at width 6, "abcdefghij" keeps three letters, and of three 3-byte characters one is
    // kept.
    const auto bytes = [](const std::string& s) { return float(s.size()); };
    struct Case {
        std::string text;
        float width;
        std::string want;
    } const cases[] = {
        {"short", 10, "short"},
        {"abcdefghij", 6, "abc..."},
        {"ab\xC3\xA9\xC3\xA9", 5, "ab..."},  // never half of an é
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC..."},
    };
    for (const Case& c : cases) EXPECT_EQ(card_manager_ui::fit(c.text, c.width, bytes), c.want) << c.text;
}

}  // namespace

namespace {

// Each dialog kind's title, filter and mode; any other kind opens a card.
TEST(CardPickerDialog, KindsGiveTheirTitlesFiltersAndModes) {
    struct Case {
        int32_t kind;
        const char* title;
        const char* first_pattern;
        const char* extension;
        bool save;
    };
    const Case cases[] = {
        {0, "Open Card", "*.mcd", "mcd", false},      {1, "Save Card As", "*.mcd", "mcd", true},
        {2, "Export PS1 save", "*.mcs", "mcs", true}, {3, "Import PS1 save", "*.mcs", "mcs", false},
        {7, "Open Card", "*.mcd", "mcd", false},      {-1, "Open Card", "*.mcd", "mcd", false},
    };
    for (const Case& c : cases) {
        const cardpicker::Dialog d = cardpicker::dialog_for(c.kind);
        EXPECT_STREQ(d.title, c.title) << c.kind;
        // Has to stop the test on failure, because the next line reads the first pattern.
        ASSERT_FALSE(d.patterns.empty()) << c.kind;
        EXPECT_EQ(d.patterns[0], c.first_pattern) << c.kind;
        EXPECT_STREQ(d.default_extension, c.extension) << c.kind;
        EXPECT_EQ(d.save, c.save) << c.kind;
    }
    EXPECT_EQ(cardpicker::dialog_for(0).patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc", "*.srm"}));
}

TEST(CardPickerDialog, StartPointsFailuresAndDefaultExtensions) {
    const fs::path dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "card_picker_start";
    // Emptied first, so that missing.mcd is sure not to exist when start_for is asked about it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A folder opens as it is, with no file named.
    cardpicker::Start s = cardpicker::start_for(dir);
    EXPECT_EQ(s.folder, dir);
    EXPECT_TRUE(s.file.empty());
    // A card not made yet: its folder, the file named.
    s = cardpicker::start_for(dir / "missing.mcd");
    EXPECT_EQ(s.folder, dir);
    EXPECT_EQ(s.file, dir / "missing.mcd");
    // Code 0 means there is no failure to report, so it gives no text.
    EXPECT_EQ(cardpicker::failure_text(0), "");
    EXPECT_EQ(cardpicker::failure_text(12291), "The Windows file dialog failed (code 12291). No card was changed.");
    // The extension is added only to a name that has none: "/c/new.mcr" keeps its own, and an
    // empty path stays empty instead of turning into a file called ".mcd".
    EXPECT_EQ(cardpicker::with_default_extension("/c/new", "mcd"), fs::path("/c/new.mcd"));
    EXPECT_EQ(cardpicker::with_default_extension("/c/new.mcr", "mcd"), fs::path("/c/new.mcr"));
    EXPECT_EQ(cardpicker::with_default_extension("", "mcd"), fs::path(""));
}

}  // namespace
