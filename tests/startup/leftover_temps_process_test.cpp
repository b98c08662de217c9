// A run that dies between writing a card's temporary and renaming it leaves
// the temporary behind; the next start removes it, and only it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(LeftoverTempsProcess, ADeadRunsTemporaryIsRemovedAtTheNextStart) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path cards = tree.root / "cards";
    fs::create_directories(cards);
    const std::string dead = std::to_string(dead_pid()), live = std::to_string(getpid());
    const struct {
        std::string name;
        bool stays;
    } files[] = {
        {"card1.mcd.tmp-kestravo-" + dead + "-0", false},
        {"card1.mcd.tmp-kestravo-" + live + "-0", true},  // a writer still running
        {"card1.mcd.tmp-kestravo-" + dead + "-x", true},  // not a name we write
        {"card1.mcd.tmp-" + dead + "-0", true},
        {"notes.txt", true},
    };
    for (const auto& f : files) write_text(cards / f.name, "partial");
    // The exit trace and the freeze heartbeat are replaced in the working
    // folder, screenshots in the program's captures folder.
    const fs::path elsewhere[] = {
        tree.root / ("psx_cps_exit_trace.json.tmp-kestravo-" + dead + "-0"),
        tree.root / ("psx_freeze_heartbeat.json.tmp-kestravo-" + dead + "-2"),
        exe.parent_path() / "captures" / ("shot.png.tmp-kestravo-" + dead + "-1"),
        // A killed capture's WAV, in the folder the run captures into again
        // (from a frame this run never reaches).
        tree.root / "audio" / ("run.wav.tmp-kestravo-" + dead + "-0"),
    };
    for (const fs::path& f : elsewhere) {
        fs::create_directories(f.parent_path());
        write_text(f, "partial");
    }
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const RunResult r = run_program(
        exe,
        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", cards.string(),
         "--capture-wav", (tree.root / "audio" / "run.wav").string(), "--capture-from", "1000", "--exit-at-frame", "2"},
        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& f : files) EXPECT_EQ(fs::exists(cards / f.name), f.stays) << f.name << "\n" << r.err;
    for (const fs::path& f : elsewhere) {
        EXPECT_FALSE(fs::exists(f)) << f << "\n" << r.err;
        EXPECT_NE(r.err.find("kestravo: removed leftover temporary file " + f.string()), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("kestravo: removed leftover temporary file " + (cards / files[0].name).string()),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// The folders save states and settings are replaced in are swept the same
// way: the per-BIOS state folder of a title with save states, and the
// program's own folder (settings.toml, disc.cfg, the title options file).
TEST(LeftoverTempsProcess, StateAndSettingsFoldersAreSweptToo) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_disc(dir, "disc.iso");
    write_title_config(dir);
    const auto run = [&] {
        return run_program(exe, {"--headless", "--bios", (dir / "bios.rom").string()},
                           {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    };
    // The first run makes the per-BIOS state folder (named after the BIOS file).
    RunResult r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path states = dir / "bios";
    ASSERT_TRUE(fs::is_directory(states)) << r.err;
    const std::string dead = std::to_string(dead_pid()), live = std::to_string(getpid());
    const struct {
        fs::path path;
        bool stays;
    } files[] = {
        {states / ("FIX-1_slot0.state.tmp-kestravo-" + dead + "-3"), false},
        {states / ("FIX-1_slot1.state.tmp-kestravo-" + live + "-0"), true},
        {dir / ("settings.toml.tmp-kestravo-" + dead + "-0"), false},
        {dir / ("FIX-1.options.tmp-kestravo-" + dead + "-1"), false},
        {dir / ("settings.toml.tmp-kestravo-" + live + "-0"), true},
    };
    for (const auto& f : files) write_text(f.path, "partial");
    r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& f : files) {
        EXPECT_EQ(fs::exists(f.path), f.stays) << f.path << "\n" << r.err;
        if (!f.stays) {
            EXPECT_NE(r.err.find("kestravo: removed leftover temporary file " + f.path.string()), std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
