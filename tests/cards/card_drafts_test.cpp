// The card service's drafts over real card images written to a case folder:
// the listing, copies that reach the disk only on save with the old card in
// both backup folders, and every refusal leaving both card files as they were.
#include <sys/stat.h>

#include <cstring>

#include "card_images.h"
#include "cards/card_drafts.h"
#include "psx_memcard.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using cardimg::make_card;
using cardimg::SaveSpec;
using cardimg::seal;

// A file that cannot be opened reads as empty, so a comparison with real card bytes then fails.
Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces an existing file. The temporary stream closes at the end of the statement, so the bytes
// can be read back at once.
void write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Every folder on a local volume of its own: the case folder's two backup
// folders are on one disk, which the volume rule refuses; the rule itself
// is shown by BackupVolumes below.
cards::FolderVolume own_volume(const std::string& folder) {
    // The name's hash serves as the device number: the same folder gives the same volume, and
    // different folders count as different disks.
    return cards::FolderVolume{true, std::hash<std::string>{}(folder), true};
}

class CardDrafts : public ::testing::Test {
  protected:
    fs::path dir, a, b, back1, back2;
    cards::CardDrafts drafts;
    std::string err;
    // Gives each test its own folder, named after the test, and clears what an earlier run left.
    // The refusal test also calls this by hand, so it has to work more than once.
    void SetUp() override {
        dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "card_drafts" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        drafts.set_volume_of(own_volume);
        fs::create_directories(dir / "back1");
        fs::create_directories(dir / "back2");
        a = dir / "a.mcd";
        b = dir / "b.mcd";
        back1 = dir / "back1";
        back2 = dir / "back2";
        // A save is given as file name, blocks, title and icon frames. Card A fills 1 + 2 + 3 = 6
        // of its 15 blocks and card B fills one; later tests count on these numbers.
        write(a, make_card({{"BASLUS-00001SAVE1", 1, "Alpha One", 3},
                            {"BASLUS-00002SAVE2", 2, "Beta Two", 2},
                            {"BESLES-00003DATA", 3, "Gamma", 1}}));
        write(b, make_card({{"BISLPS-00009ZZ", 1, "Other", 0}}));
    }
    // A fatal assertion in a helper leaves the helper but not the test that called it.
    void open_both() {
        ASSERT_TRUE(drafts.open(0, a.string(), err)) << err;
        ASSERT_TRUE(drafts.open(1, b.string(), err)) << err;
    }
    void backups() {
        ASSERT_TRUE(drafts.set_backup_folder(0, back1.string(), err)) << err;
        ASSERT_TRUE(drafts.set_backup_folder(1, back2.string(), err)) << err;
    }
};

TEST_F(CardDrafts, ListsCardsOfOneThreeAndFifteenBlocksAndMarksDamagedOnes) {
    struct Case {
        const char* name;
        Bytes image;
        bool valid, structure_ok;
        size_t saves;
        uint16_t used;
    };
    Bytes bad_header = make_card({{"BASLUS-1", 1, "X", 1}});
    bad_header[0] = 'X';
    Bytes bad_entry = make_card({{"BASLUS-1", 2, "X", 1}});
    // Directory entries are 128 bytes long and entry n starts at n * 128, after the header. The
    // flipped bit leaves the stored checksum as it was.
    bad_entry[2 * 128 + 5] ^= 1;  // second directory entry, checksum now wrong
    Bytes broken_chain = make_card({{"BASLUS-1", 2, "X", 1}});
    // Byte 8 begins the link to the next block, which counts from 0, so 7 names the eighth block.
    broken_chain[1 * 128 + 8] = 7;  // first block points at a free one
    // Sealing the entry again makes its checksum right, so the broken link is the one thing wrong
    // with this card.
    seal(&broken_chain[1 * 128]);
    std::vector<SaveSpec> fifteen;
    for (int i = 0; i < 5; ++i) fifteen.push_back({"BASLUS-0000" + std::to_string(i), 3, "Fill", 1});
    // Bit n of the mask stands for block n + 1: three blocks give 0x0007 and all fifteen 0x7FFF.
    // The card with a broken chain lists no save, yet its two blocks still count as used.
    const Case cases[] = {
        {"one block", make_card({{"BASLUS-1", 1, "X", 1}}), true, true, 1, 0x0001},
        {"three blocks", make_card({{"BASLUS-1", 3, "X", 1}}), true, true, 1, 0x0007},
        {"fifteen blocks", make_card(fifteen), true, true, 5, 0x7FFF},
        {"bad header", bad_header, false, false, 1, 0x0001},
        {"bad entry checksum", bad_entry, true, false, 1, 0x0003},
        {"broken chain", broken_chain, true, false, 0, 0x0003},
    };
    for (const Case& c : cases) {
        cards::Draft d;
        // parse_image works from the image bytes alone, so these cases need no file on disk.
        d.image = c.image;
        cards::parse_image(d);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.valid, c.valid);
        EXPECT_EQ(d.structure_ok, c.structure_ok);
        EXPECT_EQ(d.saves.size(), c.saves);
        EXPECT_EQ(d.used_mask, c.used);
        EXPECT_EQ(d.free_blocks, 15 - __builtin_popcount(c.used));
        if (!c.structure_ok) { EXPECT_FALSE(d.message.empty()); }
    }
}

TEST_F(CardDrafts, ReadsTitlesRegionsAndAnimatedIcons) {
    open_both();
    const cards::Draft& d = drafts.draft(0);
    ASSERT_EQ(d.saves.size(), 3u);
    EXPECT_EQ(d.saves[0].title, "Alpha One");
    EXPECT_EQ(d.saves[0].region, "America");
    // The first two letters of the file name give the region, and the ten characters after them
    // the game's number.
    EXPECT_EQ(d.saves[0].game_id, "SLUS-00001");
    EXPECT_EQ(d.saves[2].region, "Europe");
    EXPECT_EQ(d.saves[1].chain.size(), 2u);
    EXPECT_EQ(d.saves[1].size_bytes, 16384u);
    EXPECT_EQ(d.saves[0].icon_frames, 3u);
    EXPECT_EQ(drafts.draft(1).saves[0].icon_frames, 0u);
    // Frame 0 is palette entry 1 (red, opaque) throughout; frame 1 has entry 0
    // (transparent) in every even pixel.
    EXPECT_EQ(d.saves[0].icons[0][0], 255);
    // Icon pixels are four bytes, red first and opacity last, so index 3 belongs to pixel 0 and
    // index 7 to pixel 1.
    EXPECT_EQ(d.saves[0].icons[0][3], 255);
    EXPECT_EQ(d.saves[0].icons[1][3], 0);
    EXPECT_EQ(d.saves[0].icons[1][7], 255);
    // Ten bytes are five two-byte characters. Four have a plain ASCII form and the last one
    // becomes a question mark.
    EXPECT_EQ(cards::title_utf8(reinterpret_cast<const uint8_t*>("\x82\x60\x81\x40\x82\x81\x82\x4F\x88\x9F"), 10),
              "A a0?");
}

TEST_F(CardDrafts, CopyReachesTheDiskOnlyOnSaveWithTheOldCardInBothBackups) {
    const Bytes old_a = read(a), old_b = read(b);
    open_both();
    backups();
    const uint64_t rev = drafts.draft(0).revision;
    // Copies save 1 of card 0 to card 1. The revision is that of the source card as the caller
    // last saw it; an older number is refused.
    ASSERT_TRUE(drafts.copy(0, 1, 1, rev, err)) << err;
    EXPECT_TRUE(drafts.draft(1).dirty);
    EXPECT_NE(drafts.draft(1).revision, 0u);
    ASSERT_EQ(drafts.draft(1).saves.size(), 2u);
    EXPECT_EQ(read(b), old_b) << "a copy changes only the draft";

    ASSERT_TRUE(drafts.save(1, "", err)) << err;
    EXPECT_FALSE(drafts.draft(1).dirty);
    EXPECT_EQ(read(a), old_a);
    // The new B holds both saves, the copied one's data block for block.
    cards::CardDrafts again;
    ASSERT_TRUE(again.open(0, b.string(), err)) << err;
    const cards::Draft& nb = again.draft(0);
    ASSERT_EQ(nb.saves.size(), 2u);
    EXPECT_TRUE(nb.structure_ok);
    EXPECT_EQ(nb.saves[1].file_name, "BASLUS-00002SAVE2");
    EXPECT_EQ(nb.used_mask, 0x0007);
    const Bytes now_b = read(b), src = read(a);
    // Block n starts at n * 8192. The copied save lies in blocks 2 and 3 of card A and, as card B
    // had block 1 in use, lands in blocks 2 and 3 there too, so both offsets agree.
    EXPECT_EQ(std::memcmp(&now_b[2 * 8192], &src[2 * 8192], 2 * 8192), 0);
    // Each backup folder holds the old B exactly.
    for (const fs::path& folder : {back1, back2}) {
        std::vector<fs::path> files(fs::directory_iterator(folder), {});
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_EQ(read(files[0]), old_b);
    }
    // A second save of the same content reuses and re-checks the backups.
    ASSERT_TRUE(drafts.copy(0, 0, 1, drafts.draft(0).revision, err)) << err;
    ASSERT_TRUE(drafts.save(1, "", err)) << err;
    // This save replaces the card that the first save wrote. Its bytes differ from the original B,
    // so it gets a backup of its own beside the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(back1), {}), 2);
}

TEST_F(CardDrafts, RefusalsLeaveBothCardFilesAsTheyWere) {
    struct Case {
        const char* name;
        // Runs one refused action on drafts that have both cards open. It must return false and
        // leave a message containing says.
        std::function<bool(cards::CardDrafts&, std::string&)> act;
        const char* says;
    };
    const fs::path exists = dir / "taken.mcd", fifo = dir / "fifo.mcd", huge = dir / "huge.mcd";
    const Case cases[] = {
        {"stale revision",
         [](cards::CardDrafts& d, std::string& e) { return d.copy(0, 0, 1, d.draft(0).revision - 1, e); }, "changed"},
        {"same card: no duplicate",
         [](cards::CardDrafts& d, std::string& e) { return d.copy(0, 0, 0, d.draft(0).revision, e); }, "already holds"},
        {"no such save", [](cards::CardDrafts& d, std::string& e) { return d.copy(0, 9, 1, d.draft(0).revision, e); },
         "No such save"},
        {"clean save without backups",
         [](cards::CardDrafts& d, std::string& e) {
             // The copy changes the draft first, so the save that follows has something to write
             // and is stopped by the lack of backup folders.
             d.copy(0, 0, 1, d.draft(0).revision, e);
             return d.save(1, "", e);
         },
         "backup folders"},
        {"save as over a file", [&](cards::CardDrafts& d, std::string& e) { return d.save(1, exists.string(), e); },
         "never replaces"},
        {"export over a file",
         [&](cards::CardDrafts& d, std::string& e) {
             return d.export_save(0, 0, exists.string(), d.draft(0).revision, e);
         },
         "never replace"},
        {"import of something else",
         [&](cards::CardDrafts& d, std::string& e) { return d.import_save(1, exists.string(), e); }, "not a single"},
        {"delete unconfirmed revision", [](cards::CardDrafts& d, std::string& e) { return d.remove(0, 0, 12345, e); },
         "changed"},
        {"open a short file", [&](cards::CardDrafts& d, std::string& e) { return d.open(1, exists.string(), e); },
         "not a memory card"},
        // Refused by what they are, not read (a FIFO was "no such file").
        {"open a FIFO", [&](cards::CardDrafts& d, std::string& e) { return d.open(1, fifo.string(), e); },
         "a FIFO, not a regular file"},
        {"open a file far past a card",
         [&](cards::CardDrafts& d, std::string& e) { return d.open(1, huge.string(), e); },
         "is too large (67108864 bytes)"},
        {"import a file far past a save",
         [&](cards::CardDrafts& d, std::string& e) { return d.import_save(1, huge.string(), e); },
         "is too large (67108864 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the case folder and writes both cards again, so no case sees the files of the one
        // before. mkfifo would also fail if the FIFO were still there.
        SetUp();
        write(exists, {1, 2, 3});
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so reading
        // it before checking its type would hang the test.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        write(huge, {1});
        // 64 << 20 is 67,108,864, the size that the messages must name.
        fs::resize_file(huge, uintmax_t(64) << 20);  // sparse
        // A fresh object with no backup folders set, which the case without backups depends on.
        cards::CardDrafts d;
        ASSERT_TRUE(d.open(0, a.string(), err)) << err;
        ASSERT_TRUE(d.open(1, b.string(), err)) << err;
        const Bytes old_a = read(a), old_b = read(b);
        const size_t saves_b = d.draft(1).saves.size();
        std::string e;
        EXPECT_FALSE(c.act(d, e));
        EXPECT_NE(e.find(c.says), std::string::npos) << e;
        EXPECT_EQ(read(a), old_a);
        EXPECT_EQ(read(b), old_b);
        // A refused open must not unload the card that was open before.
        EXPECT_TRUE(d.draft(1).loaded);
        // That case makes a copy before the save is refused, so its draft rightly holds one more
        // save.
        if (std::string(c.name) != "clean save without backups") { EXPECT_EQ(d.draft(1).saves.size(), saves_b); }
    }
}

TEST_F(CardDrafts, SaveRefusesWhenTheFileChangedOrBackupsAreOneFolderOrDisagree) {
    open_both();
    ASSERT_TRUE(drafts.copy(0, 0, 1, drafts.draft(0).revision, err)) << err;
    ASSERT_TRUE(drafts.set_backup_folder(0, back1.string(), err));
    // Setting the same folder twice is accepted here; the refusal comes when the card is saved.
    ASSERT_TRUE(drafts.set_backup_folder(1, back1.string(), err));
    EXPECT_FALSE(drafts.save(1, "", err));
    EXPECT_NE(err.find("different"), std::string::npos) << err;

    backups();
    // The running game wrote B since the draft was read: saving would lose it.
    Bytes newer = read(b);
    // Byte 100,000 lies in block 12, which card B does not use, so a change outside the saves has
    // to be noticed as well.
    newer[100000] ^= 0xFF;
    write(b, newer);
    EXPECT_FALSE(drafts.save(1, "", err));
    EXPECT_NE(err.find("changed on disk"), std::string::npos) << err;
    EXPECT_EQ(read(b), newer);
    EXPECT_TRUE(drafts.draft(1).dirty);

    // A file under a backup's name with other bytes is never trusted.
    ASSERT_TRUE(drafts.open(1, b.string(), err));
    ASSERT_TRUE(drafts.copy(0, 0, 1, drafts.draft(0).revision, err)) << err;
    // The name is made from the card's path and its bytes, so this plants a file exactly where the
    // second backup would go. The first folder has no such file.
    write(back2 / cards::backup_name(b.string(), newer), {9, 9, 9});
    EXPECT_FALSE(drafts.save(1, "", err));
    EXPECT_NE(err.find("does not match"), std::string::npos) << err;
    EXPECT_EQ(read(b), newer);
    EXPECT_TRUE(drafts.draft(1).dirty);
}

// The backup folders' rule, decided on the volumes a stand-in reports: a
// folder twice, a volume that cannot be told, a network share, one volume
// for both, and two local volumes.
TEST(BackupVolumes, TwoFoldersMustBeOnTwoLocalVolumes) {
    const fs::path dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "backup_volumes";
    for (const char* f : {"a", "b"}) fs::create_directories(dir / f);
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    struct Case {
        const char* what;
        std::string first, second;
        // Tells the volume of a folder, so a case can describe disks that the test machine does
        // not have.
        cards::VolumeOf volume;
        std::string refusal;  // a part of it; "" when allowed
    } cases[] = {
        {"one folder twice", a, a, own_volume, "must be different folders"},
        {"one volume", a, b,
         [](const std::string&) {
             return cards::FolderVolume{true, 7, true};
         },
         "on the same volume"},
        {"volume not told", a, b,
         [](const std::string& f) {
             // The last letter of the path tells the two folders apart. A default FolderVolume
             // means that the volume is not known.
             return f.back() == 'b' ? cards::FolderVolume{} : cards::FolderVolume{true, 1, true};
         },
         "Cannot tell which volume the backup folder " + b},
        {"a network share", a, b,
         [](const std::string& f) {
             // The device numbers differ here, so the refusal can come only from the first folder
             // not being local.
             return cards::FolderVolume{true, f.back() == 'a' ? 1u : 2u, f.back() != 'a'};
         },
         "backup folder " + a + " is not on a local volume"},
        {"two local volumes", a, b, own_volume, ""},
    };
    for (const Case& c : cases) {
        const std::string why = cards::backup_folders_refusal(c.first, c.second, c.volume);
        if (c.refusal.empty()) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
        }
    }
    // The system's own answer: both folders sit in the build tree's volume.
    const cards::FolderVolume va = cards::volume_of(a), vb = cards::volume_of(b);
    EXPECT_TRUE(va.known && va.local);
    EXPECT_EQ(va.device, vb.device);
    // A missing folder gives an unknown volume, which the rule above refuses.
    EXPECT_FALSE(cards::volume_of((dir / "missing").string()).known);
}

TEST_F(CardDrafts, ASaveWithBothBackupsOnOneVolumeIsRefusedAndChangesNothing) {
    open_both();
    drafts.set_volume_of(nullptr);  // the system's answer: one volume
    const Bytes old_b = read(b);
    ASSERT_TRUE(drafts.copy(0, 0, 1, drafts.draft(0).revision, err)) << err;
    backups();
    EXPECT_FALSE(drafts.save(1, "", err));
    EXPECT_NE(err.find("same volume"), std::string::npos) << err;
    EXPECT_EQ(read(b), old_b);
    EXPECT_TRUE(drafts.draft(1).dirty);
    EXPECT_TRUE(fs::is_empty(back1) && fs::is_empty(back2)) << "no backup written before the refusal";
}

TEST_F(CardDrafts, DeleteDiscardExportAndImportRoundTrip) {
    open_both();
    backups();
    const fs::path mcs = dir / "one.mcs";
    ASSERT_TRUE(drafts.export_save(0, 2, mcs.string(), drafts.draft(0).revision, err)) << err;
    // A single save is its 128-byte directory entry and then its blocks: 128 + 3 * 8192 = 24,704
    // bytes.
    EXPECT_EQ(fs::file_size(mcs), 128u + 3 * 8192);
    EXPECT_FALSE(drafts.draft(0).dirty) << "an export changes no card";

    ASSERT_TRUE(drafts.remove(0, 2, drafts.draft(0).revision, err)) << err;
    EXPECT_EQ(drafts.draft(0).saves.size(), 2u);
    // Removing the 3-block save leaves 1 + 2 blocks in use, so 12 of 15 are free.
    EXPECT_EQ(drafts.draft(0).free_blocks, 12);
    ASSERT_TRUE(drafts.discard(0, err)) << err;
    EXPECT_EQ(drafts.draft(0).saves.size(), 3u);
    EXPECT_FALSE(drafts.draft(0).dirty);

    ASSERT_TRUE(drafts.import_save(1, mcs.string(), err)) << err;
    const cards::Draft& nb = drafts.draft(1);
    ASSERT_EQ(nb.saves.size(), 2u);
    EXPECT_EQ(nb.saves[1].file_name, "BESLES-00003DATA");
    EXPECT_EQ(nb.saves[1].chain.size(), 3u);
    EXPECT_EQ(nb.saves[1].title, "Gamma");
    // A full card takes no more.
    std::vector<SaveSpec> fifteen;
    for (int i = 0; i < 5; ++i) fifteen.push_back({"BASLUS-0000" + std::to_string(i), 3, "Fill", 1});
    write(dir / "full.mcd", make_card(fifteen));
    // All 15 blocks are taken by five saves of three, while the import needs 3.
    ASSERT_TRUE(drafts.open(1, (dir / "full.mcd").string(), err));
    EXPECT_FALSE(drafts.import_save(1, mcs.string(), err));
    EXPECT_NE(err.find("Not enough free blocks"), std::string::npos) << err;
    // Save As writes a new file and leaves the source card alone.
    ASSERT_TRUE(drafts.open(1, b.string(), err));
    ASSERT_TRUE(drafts.import_save(1, mcs.string(), err)) << err;
    const Bytes old_b = read(b);
    ASSERT_TRUE(drafts.save(1, (dir / "new.mcd").string(), err)) << err;
    EXPECT_EQ(read(b), old_b);
    // After Save As the draft belongs to the new file, so a later plain save would go there and
    // not to card B.
    EXPECT_EQ(drafts.draft(1).path, (dir / "new.mcd").string());
}

}  // namespace
