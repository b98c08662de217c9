/*
 * Runs the atomic file functions against real files in a fresh folder per test and checks what is
 * on disk afterwards. A handle goes from begin through write to commit, while the store and create
 * calls do the whole trip at once. The checks come in two kinds: the target's contents, and the
 * number of entries in the folder, which exposes a leftover temporary. Failure is provoked by a
 * byte limit, bad arguments, unusual targets, a competing writer, a killed process and folder
 * permissions.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "psx_host_atomic_file.h"

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs apart; the removal below clears what
        // an earlier run with the same id may have left.
        dir = fs::temp_directory_path() / ("kv_atomic_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // A missing file also reads as an empty string, so a comparison with "" needs a separate check
    // that the file exists.
    static std::string read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the caller continues.
    static void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
    // Counts direct entries of whatever kind, so folders, links and FIFOs add to the number too.
    int files() const { return int(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

}  // namespace

TEST_F(AtomicFile, StoreReplacesAndLeavesNoTemporary) {
    const std::string t = path("card.mcd");
    put(t, "old contents");
    ASSERT_EQ(morvek_atomic_file_store(t.c_str(), "new", 3), 1);
    EXPECT_EQ(read(t), "new");
    ASSERT_EQ(morvek_atomic_file_store(t.c_str(), "", 0), 1);
    EXPECT_EQ(read(t), "");
    // One entry proves both that the temporary is gone and that the empty target still exists.
    EXPECT_EQ(files(), 1);
}

TEST_F(AtomicFile, LimitAndBadArgumentsFailWithoutTouchingTarget) {
    const std::string t = path("state.bin");
    put(t, "keep");
    morvek_atomic_file* f = morvek_atomic_file_begin(t.c_str(), 4);
    ASSERT_TRUE(f);
    EXPECT_EQ(morvek_atomic_file_write(f, "abc", 3), 1);
    // Three bytes are already in, so two more would make 5 against a limit of 4.
    EXPECT_EQ(morvek_atomic_file_write(f, "de", 2), 0) << "crosses the limit";
    // This byte alone would still fit (3 + 1 = 4); it is refused because the previous write
    // failed.
    EXPECT_EQ(morvek_atomic_file_write(f, "d", 1), 0) << "failed handles stay failed";
    EXPECT_EQ(morvek_atomic_file_commit(f), 0);
    EXPECT_EQ(read(t), "keep");
    EXPECT_EQ(files(), 1) << "no temporary left behind";

    EXPECT_EQ(morvek_atomic_file_store(nullptr, "x", 1), 0);
    EXPECT_EQ(morvek_atomic_file_store("", "x", 1), 0);
    EXPECT_EQ(morvek_atomic_file_store(t.c_str(), nullptr, 1), 0);
    EXPECT_EQ(morvek_atomic_file_begin((dir.string() + "/bad\xff\xfe").c_str(), 1), nullptr);
    EXPECT_EQ(morvek_atomic_file_begin(path("missing/dir/x").c_str(), 1), nullptr);
    EXPECT_EQ(morvek_atomic_file_commit(nullptr), 0);
    morvek_atomic_file_abort(nullptr);
    EXPECT_EQ(read(t), "keep");
}

// A FIFO or a link to a device (a rename over /dev/null itself would put a
// file in its place) is refused at begin; a folder fails at the rename, as
// before; a link to a file is replaced.
TEST_F(AtomicFile, NothingButAFileIsReplaced) {
    const std::string fifo = path("pipe"), folder = path("folder"), device = path("null"), file = path("file"),
                      link = path("link");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    fs::create_symlink("/dev/null", device);
    put(file, "old");
    fs::create_symlink(file, link);
    for (const std::string& target : {fifo, device}) {
        SCOPED_TRACE(target);
        // Cleared first so that the EINVAL checked below can only come from this begin call.
        errno = 0;
        EXPECT_EQ(morvek_atomic_file_begin(target.c_str(), 3), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(morvek_atomic_file_store(target.c_str(), "new", 3), 0);
    }
    EXPECT_EQ(morvek_atomic_file_store(folder.c_str(), "new", 3), 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(device));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    ASSERT_EQ(morvek_atomic_file_store(link.c_str(), "new", 3), 1) << "a link to a file is replaced as before";
    EXPECT_EQ(read(link), "new");
    // The five entries are the pipe, the folder, the two links and the file.
    EXPECT_EQ(files(), 5) << "no temporary left behind";
}

TEST_F(AtomicFile, CreateAndExclusiveRefuseExistingTargets) {
    const std::string t = path("new.bin");
    ASSERT_EQ(morvek_atomic_file_create(t.c_str(), "one", 3), 1);
    EXPECT_EQ(morvek_atomic_file_create(t.c_str(), "two", 3), 0);
    EXPECT_EQ(read(t), "one");

    errno = 0;
    EXPECT_EQ(morvek_atomic_file_begin_exclusive(t.c_str(), 3), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(morvek_file_create_exclusive(t.c_str(), "three", 5), 0);
    EXPECT_EQ(read(t), "one");

    const std::string u = path("excl.bin");
    ASSERT_EQ(morvek_file_create_exclusive(u.c_str(), "fresh", 5), 1);
    EXPECT_EQ(read(u), "fresh");

    // A target that appears between begin and commit wins; ours is dropped.
    const std::string v = path("race.bin");
    morvek_atomic_file* f = morvek_atomic_file_begin_create(v.c_str(), 3);
    ASSERT_TRUE(f);
    // Only the first three bytes of the literal are passed, which exactly fills the limit of 3.
    ASSERT_EQ(morvek_atomic_file_write(f, "ours", 3), 1);
    put(v, "theirs");
    EXPECT_EQ(morvek_atomic_file_commit(f), 0);
    EXPECT_EQ(read(v), "theirs");
    EXPECT_EQ(files(), 3);
}

TEST_F(AtomicFile, WriterKilledBeforeCommitLeavesOldFileAndNoFinalName) {
    const std::string t = path("card.mcd");
    const std::string fresh = path("fresh.mcd");
    put(t, "old card");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child needs both handles open with data in them when it dies, since SIGKILL lets no
        // handler or destructor tidy up.
        morvek_atomic_file* a = morvek_atomic_file_begin(t.c_str(), 1 << 20);
        morvek_atomic_file* b = morvek_atomic_file_begin_exclusive(fresh.c_str(), 1 << 20);
        std::string big(100000, 'n');
        morvek_atomic_file_write(a, big.data(), big.size());
        morvek_atomic_file_write(b, big.data(), big.size());
        morvek_atomic_file_flush(a);
        morvek_atomic_file_flush(b);
        kill(getpid(), SIGKILL);
        // Reached only if the signal did not end the child; a normal exit then fails the
        // WIFSIGNALED check in the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(t), "old card");
    EXPECT_FALSE(fs::exists(fresh)) << "a partial exclusive file must not appear under its final name";
    // Temporaries may survive the kill, but they must be recognisable by ".tmp-" in their name.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "card.mcd") { EXPECT_NE(name.find(".tmp-"), std::string::npos) << name; }
    }
}

// A folder that can be written but not opened: the rename succeeds, the sync
// of the folder cannot, and the commit must say so.
TEST_F(AtomicFile, UnsyncableFolderFailsTheCommit) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any folder";
    const std::string t = path("settings.toml");
    // Write and search permission allow creating and renaming entries, while the missing read
    // permission makes opening the folder itself fail.
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec);
    const int rc = morvek_atomic_file_store(t.c_str(), "x", 1);
    // Restored before the result is checked, because TearDown must be able to list the folder to
    // delete it.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(rc, 0);
}
