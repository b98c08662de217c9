// Card files: binding, loading with the trailer rules, creating only what is
// missing, write-back, rebinding, replay mode, import/export and the
// launcher's summary; and a writer killed at random points never tears a card.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "card_scripts.h"
#include "sio/memcard_writer.h"

namespace {

using namespace cardtest;
namespace fs = std::filesystem;

class CardFiles : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        memcard_replay_end();
        dir = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        memcard_replay_end();
        memcard_init_slots(nullptr, nullptr);
        fs::remove_all(dir);
    }
    fs::path card(int n) const { return dir / ("card" + std::to_string(n) + ".mcd"); }
    // An empty folder `name` in the test's folder, for one row of a table.
    fs::path fresh_sub(const char* name) const {
        const fs::path sub = dir / name;
        fs::remove_all(sub);
        fs::create_directories(sub);
        return sub;
    }
    // One sector written the way the card protocol writes it.
    int save_sector(int slot, uint16_t sector, const Bytes& data) {
        if (memcard_write_sector(slot, sector, data.data()) != 0) return -9;
        memcard_flush(slot);
        return memcard_last_flush_result(slot);
    }
};

TEST_F(CardFiles, EmptyFolderGetsTwoBlankFormattedCards) {
    memcard_init((dir / "nested/deeper").c_str());
    for (int n = 1; n <= 2; ++n) {
        const Bytes f = file_bytes(dir / "nested/deeper" / ("card" + std::to_string(n) + ".mcd"));
        ASSERT_EQ(f.size(), MEMCARD_SIZE);
        EXPECT_EQ(f[0], 'M');
        EXPECT_EQ(f[1], 'C');
        EXPECT_EQ(f[127], 0x0E);
        for (int b = 1; b <= 15; ++b) {
            EXPECT_EQ(f[b * 128], 0xA0);
            EXPECT_EQ(f[b * 128 + 8], 0xFF);
            EXPECT_EQ(f[b * 128 + 127], 0xA0);
        }
        EXPECT_EQ(f[16 * 128], 0xFF);
        EXPECT_EQ(f[16 * 128 + 127], 0x00);
        EXPECT_TRUE(std::equal(f.begin() + 63 * 128, f.begin() + 64 * 128, f.begin()));
        EXPECT_TRUE(std::all_of(f.begin() + 8192, f.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
}

// Files that exist but cannot be used are never formatted or overwritten:
// the slot has no card, the file keeps its bytes, and one message says why.
struct BadFile {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message_part;
};

TEST_F(CardFiles, UnusableFilesAreLeftAloneWithOneMessage) {
    const std::vector<BadFile> rows = {
        {"shorter than a card", [](const fs::path& p) { put_file(p, pattern(131071, 3)); }, "less than a card"},
        {"empty", [](const fs::path& p) { put_file(p, {}); }, "less than a card"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "card1.mcd"},
        {"below a file, not a folder",
         [](const fs::path& p) {
             fs::remove_all(p.parent_path());
             put_file(p.parent_path(), pattern(10, 1));
         },
         "cannot open"},
    };
    for (const BadFile& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path sub = fresh_sub("bad");
        const fs::path p = sub / "card1.mcd";
        r.make(p);
        const bool was_file = fs::is_regular_file(p);
        const Bytes before = was_file ? file_bytes(p) : Bytes{};
        const fs::path parent_before = p.parent_path();
        const Bytes parent_bytes = fs::is_regular_file(parent_before) ? file_bytes(parent_before) : Bytes{};
        const MemcardSlotPath b[2] = {{p.c_str(), 1}, {nullptr, 0}};
        testing::internal::CaptureStderr();
        memcard_init_slots(nullptr, b);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_NE(err.find(r.message_part), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (was_file) { EXPECT_EQ(file_bytes(p), before); }
        if (!parent_bytes.empty()) { EXPECT_EQ(file_bytes(parent_before), parent_bytes); }
        // Nothing was written under the name either.
        memcard_flush_all();
        if (was_file) { EXPECT_EQ(file_bytes(p), before); }
        fs::remove_all(sub);
    }
}

// Slot 2 named as slot 1's file, however it is spelt: slot 2 has no card,
// so the second card's saves never write over the first's.
TEST_F(CardFiles, SlotTwoOnSlotOnesFileHasNoCard) {
    struct Spelling {
        const char* name;
        std::function<fs::path(const fs::path&)> second;
    };
    const std::vector<Spelling> rows = {
        {"the same name", [](const fs::path& p) { return p; }},
        {"through a dot", [](const fs::path& p) { return p.parent_path() / "." / p.filename(); }},
        {"a link to it",
         [](const fs::path& p) {
             fs::create_symlink(p.filename(), p.parent_path() / "link.mcd");
             return p.parent_path() / "link.mcd";
         }},
        {"a hard link",
         [](const fs::path& p) {
             fs::create_hard_link(p, p.parent_path() / "hard.mcd");
             return p.parent_path() / "hard.mcd";
         }},
    };
    const Bytes save = pattern(128, 31), other = pattern(128, 32);
    for (const Spelling& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path first = fresh_sub("shared") / "card1.mcd";
        put_file(first, blank_card());
        const std::string a = first.string(), b = r.second(first).string();
        const MemcardSlotPath bind[2] = {{a.c_str(), 1}, {b.c_str(), 1}};
        testing::internal::CaptureStderr();
        memcard_init_slots(nullptr, bind);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(memcard_is_present(0), 1);
        EXPECT_EQ(memcard_is_present(1), 0);
        EXPECT_NE(err.find("slot 2"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(save_sector(0, 70, save), 0);
        EXPECT_EQ(save_sector(1, 71, other), -9);
        memcard_flush_all();
        const Bytes f = file_bytes(first);
        ASSERT_EQ(f.size(), MEMCARD_SIZE);
        EXPECT_TRUE(std::equal(save.begin(), save.end(), f.begin() + 70 * 128));
        EXPECT_FALSE(std::equal(other.begin(), other.end(), f.begin() + 71 * 128));
    }
    // Two files of their own are two cards.
    const std::string one_file = card(1).string(), two_file = card(2).string();
    const MemcardSlotPath two[2] = {{one_file.c_str(), 1}, {two_file.c_str(), 1}};
    memcard_init_slots(nullptr, two);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
}

TEST_F(CardFiles, TooLongPathsAreRefusedNeverCut) {
    const std::string long_path = (dir / std::string(600, 'x')).string();
    const MemcardSlotPath b[2] = {{long_path.c_str(), 1}, {nullptr, 0}};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, b);
    EXPECT_EQ(memcard_rebind_path(0, long_path.c_str()), -1);
    EXPECT_EQ(memcard_rebind_paths(long_path.c_str(), nullptr), -1);
    EXPECT_EQ(memcard_rebind_dir(long_path.c_str()), -1);
    // A deep folder is not created as far as it would fit either.
    std::string deep = dir.string();
    while (deep.size() < 600) deep += "/d";
    memcard_init(deep.c_str());
    memcard_ensure_dir(deep.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 0);
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_STREQ(path, "");
    // Nothing appeared under a cut name.
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << e.path();
}

TEST_F(CardFiles, TrailerRules) {
    const Bytes image = pattern(MEMCARD_SIZE, 11);
    const Bytes data = pattern(128, 12);
    struct Case {
        size_t trailer;
        int result;  // of a sector save
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{131072, 0}, Case{131073, -2}}) {
        SCOPED_TRACE(c.trailer);
        Bytes file = image;
        const Bytes t = pattern(c.trailer, 13);
        file.insert(file.end(), t.begin(), t.end());
        put_file(card(1), file);
        const std::string path = card(1).string();
        const MemcardSlotPath b[2] = {{path.c_str(), 1}, {nullptr, 0}};
        testing::internal::CaptureStderr();
        memcard_init_slots(nullptr, b);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(memcard_is_present(0), 1) << err;
        Bytes got(MEMCARD_SIZE);
        memcard_export_raw(0, got.data());
        EXPECT_EQ(got, image);
        EXPECT_EQ(save_sector(0, 1, data), c.result);
        Bytes expect = file;
        if (c.result == 0) std::memcpy(expect.data() + 128, data.data(), 128);
        EXPECT_EQ(file_bytes(card(1)), expect);
    }
}

// A save the writer could not put in its file (the folder was gone for a
// while) goes again at the next flush that waits, at shutdown as well.
TEST_F(CardFiles, AFailedWriteIsWrittenAgainWhenTheCardsAreFlushed) {
    const fs::path cards = dir / "cards", away = dir / "away";
    memcard_init(cards.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 1);
    struct Flush {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Flush> rows = {
        {"all cards", [] { memcard_flush_all(); }},
        {"one card", [] { memcard_flush(0); }},
    };
    uint16_t sector = 70;
    for (const Flush& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes save = pattern(128, sector);
        fs::rename(cards, away);
        testing::internal::CaptureStderr();
        ASSERT_EQ(memcard_write_sector(0, sector, save.data()), 0);
        ASSERT_EQ(memcard_flush_later(0), MEMCARD_FLUSH_OK);
        for (int i = 0; i < 6000 && memcard_writer_busy(0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(memcard_writer_busy(0));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("did not reach the file"), std::string::npos) << err;
        fs::rename(away, cards);
        r.run();
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
        EXPECT_EQ(memcard_is_dirty(0), 0);
        const Bytes f = file_bytes(cards / "card1.mcd");
        ASSERT_EQ(f.size(), MEMCARD_SIZE);
        EXPECT_TRUE(std::equal(save.begin(), save.end(), f.begin() + sector * 128));
        ++sector;
    }
}

TEST_F(CardFiles, ReplayModeNeverTouchesThePlayersFiles) {
    memcard_init(dir.c_str());
    const Bytes player = file_bytes(card(1));
    ASSERT_EQ(memcard_replay_supported(), 1);
    Bytes images = pattern(MEMCARD_SIZE, 5);
    ASSERT_EQ(memcard_replay_begin(images.data(), 1), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(save_sector(0, 10, pattern(128, 6)), 0);  // unbound: nothing to write
    memcard_flush_all();
    EXPECT_EQ(memcard_rebind_dir(dir.c_str()), -1);
    EXPECT_EQ(memcard_rebind_path(0, card(1).c_str()), -1);
    memcard_init(dir.c_str());  // skipped in replay mode
    Bytes got(MEMCARD_SIZE);
    memcard_export_raw(0, got.data());
    EXPECT_NE(got, player);
    memcard_replay_end();
    memcard_export_raw(0, got.data());
    EXPECT_EQ(got, player);
    EXPECT_EQ(file_bytes(card(1)), player);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(memcard_replay_begin(nullptr, 1), -1);
    EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
}

TEST_F(CardFiles, RebindReloadImportExport) {
    memcard_init(dir.c_str());
    const Bytes img = pattern(MEMCARD_SIZE, 21);
    EXPECT_EQ(memcard_import_raw(0, img.data()), 0);
    EXPECT_EQ(file_bytes(card(1)), img);
    // The current images move to the sandbox folder.
    const fs::path sandbox = dir / "sandbox";
    ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
    EXPECT_EQ(file_bytes(sandbox / "card1.mcd"), img);
    EXPECT_EQ(file_bytes(sandbox / "card2.mcd"), blank_card());
    // Rebinding one path neither reads nor writes; reload reads it.
    const Bytes other = pattern(MEMCARD_SIZE, 22);
    put_file(dir / "other.mcd", other);
    ASSERT_EQ(memcard_rebind_path(0, (dir / "other.mcd").c_str()), 0);
    Bytes got(MEMCARD_SIZE);
    memcard_export_raw(0, got.data());
    EXPECT_EQ(got, img);
    ASSERT_EQ(memcard_reload_bound(), 0);
    memcard_export_raw(0, got.data());
    EXPECT_EQ(got, other);
    // A bound file that went missing leaves the slot empty on reload.
    fs::remove(sandbox / "card2.mcd");
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(memcard_export_raw(1, got.data()), -1);
    // Moving again writes only the card there is; the empty slot follows unwritten.
    const fs::path sandbox2 = dir / "sandbox2";
    ASSERT_EQ(memcard_rebind_dir(sandbox2.c_str()), 0);
    EXPECT_EQ(file_bytes(sandbox2 / "card1.mcd"), other);
    EXPECT_FALSE(fs::exists(sandbox2 / "card2.mcd"));
    const char* bound = nullptr;
    memcard_debug_info(1, &bound, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs::path(bound), sandbox2 / "card2.mcd");
    // Unbinding keeps the image but nothing is written any more.
    ASSERT_EQ(memcard_rebind_path(0, ""), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1);
    EXPECT_EQ(memcard_import_raw(5, img.data()), -1);
    EXPECT_EQ(memcard_last_flush_result(2), -1);
}

TEST_F(CardFiles, DebugReadsAndSummary) {
    memcard_init(dir.c_str());
    Bytes out(1000);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131000, 1000, out.data()), 72u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072, 1, out.data()), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, out.data()), 0u);
    MemcardFileSummary s;
    EXPECT_EQ(memcard_summary_path((dir / "missing.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path(nullptr, nullptr), -1);
    Bytes img = blank_card();
    img[3 * 128] = 0x51;
    img[7 * 128] = 0x52;
    img[8 * 128] = 0xA1;
    put_file(dir / "used.mcd", img);
    ASSERT_EQ(memcard_summary_path((dir / "used.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_EQ(s.block_used[2], 1);
    EXPECT_EQ(s.block_used[6], 1);
    EXPECT_EQ(s.block_used[7], 0);
    EXPECT_EQ(s.file_size, (int64_t)MEMCARD_SIZE);
    EXPECT_GT(s.modified_time, 0);
}

// A writer process killed at random points: the card file always holds a
// whole card, the one before or the one after the write in flight.
TEST_F(CardFiles, KilledWriterNeverTearsTheCard) {
    memcard_init(dir.c_str());
    std::mt19937 rng(20);
    const auto start = std::chrono::steady_clock::now();
    int iterations = 0, changed = 0;
    uint8_t previous = 0xFF;  // a blank card from byte 8,192 on
    // Three seconds of kills, but never fewer than 20 of them nor before one
    // save got through: a loaded host gives the writer little time.
    while (iterations < 200 &&
           (iterations < 20 || changed == 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(3))) {
        ++iterations;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every image is one byte value throughout its saves (block 1
            // on), so a torn file would mix two values.
            for (uint32_t k = (uint32_t)iterations * 37u;; ++k) {
                const uint8_t v = (uint8_t)(k % 200);
                const Bytes data(128, v);
                for (uint16_t s = 64; s < 1024; s += 32) memcard_write_sector(0, s, data.data());
                Bytes img(MEMCARD_SIZE);
                memcard_export_raw(0, img.data());
                std::memset(img.data() + 8192, v, MEMCARD_SIZE - 8192);
                memcard_import_raw(0, img.data());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 12000)(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const Bytes f = file_bytes(card(1));
        ASSERT_EQ(f.size(), MEMCARD_SIZE) << "iteration " << iterations;
        EXPECT_EQ(f[0], 'M');
        const uint8_t v = f[8192];
        ASSERT_TRUE(std::all_of(f.begin() + 8192, f.end(), [v](uint8_t b) { return b == v; }))
            << "torn card at iteration " << iterations;
        changed += v != previous;
        previous = v;
        // The parent's copy of the card reloads what the child left.
        memcard_reload_bound();
        Bytes img(MEMCARD_SIZE);
        ASSERT_EQ(memcard_export_raw(0, img.data()), 0);
        ASSERT_EQ(img, f);
    }
    EXPECT_GE(iterations, 20);
    EXPECT_GT(changed, 0);  // the writer got its saves in between the kills
    std::printf("killed writer: %d iterations, %d with new content\n", iterations, changed);
    // Killed writers may leave their temporaries; never a second card.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "card1.mcd" || n == "card2.mcd" || n.rfind("card1.mcd.tmp", 0) == 0) << n;
    }
}

}  // namespace
