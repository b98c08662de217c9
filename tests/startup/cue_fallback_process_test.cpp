// A cue sheet the program cannot use (larger than any sheet, more tracks
// than a disc holds, a FIFO) is named with the reason when the same-named
// image is mounted in its place without the sheet's audio tracks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Each case starts from a fresh install tree holding a copied image demo.bin and an empty
// demo.cue, spoils the sheet with its own function, then runs the program headless up to frame 2.
// The run must exit with 0, give the sheet's reason exactly once on stderr and announce the image
// as mounted on stdout. Peak memory is held against a baseline measured once, before the first
// case is spoiled.
TEST(CueFallbackProcess, AnUnusableSheetIsNamedWithItsReason) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path bin = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.bin";
    struct Case {
        const char* name;
        std::function<void(const fs::path& cue)> make;
        const char* why;
    };
    const Case cases[] = {
        {"larger_than_any_sheet", [](const fs::path& cue) { fs::resize_file(cue, 2u << 20); },
         "2097152 bytes, more than the 1048576-byte limit for a cue sheet"},
        {"more_tracks_than_a_disc",
         [](const fs::path& cue) {
             std::string text;
             for (int i = 1; i <= 5000; ++i)
                 text +=
                     "FILE \"demo.bin\" BINARY\n  TRACK " + std::to_string(i) + " MODE2/2352\n    INDEX 01 00:00:00\n";
             write_text(cue, text);
         },
         "line 299: track number 100 is outside 1..99"},
        {"a_fifo",
         [](const fs::path& cue) {
             // mkfifo fails on a path that exists, and the loop has already written an empty sheet
             // there.
             fs::remove(cue);
             ASSERT_EQ(mkfifo(cue.c_str(), 0600), 0);
         },
         "a FIFO, not a regular file"},
        {"a_control_byte_in_a_file_name",
         [](const fs::path& cue) { write_text(cue, "FILE \"de\x1bmo.bin\" BINARY\n  TRACK 01 MODE2/2352\n"); },
         "FILE \"de\\x1bmo.bin\" is missing"},
    };
    long baseline_kb = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path exe = tree.install(tree.root / "install");
        if (!baseline_kb) baseline_kb = baseline_rss_kb(exe, tree.root);
        ASSERT_GT(baseline_kb, 0);
        const fs::path dir = tree.root / "disc";
        fs::create_directories(dir);
        fs::copy_file(bin, dir / "demo.bin");
        const fs::path cue = dir / "demo.cue";
        // resize_file can only extend a file that exists, so the sheet is created before the case
        // changes it.
        write_text(cue, "");
        c.make(cue);
        const RunResult r =
            run_program(exe,
                        {"--headless", "--bios", rom.string(), "--disc", cue.string(), "--memcard-dir",
                         (tree.root / "cards").string(), "--exit-at-frame", "2"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
        const std::string log = r.out + r.err;
        EXPECT_EQ(r.exit_code, 0) << log;
        const std::string line = "psxmorvek: cue sheet " + cue.string() + " is unusable (" + c.why + "); mounting " +
                                 (dir / "demo.bin").string() + " without its audio tracks\n";
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        // If the line was not found, at is npos and at + 1 wraps to 0. The search then covers the
        // whole text and finds nothing again, so only the check above fails.
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "said once\n" << log;
        EXPECT_NE(r.out.find("psxmorvek: disc mounted: " + (dir / "demo.bin").string()), std::string::npos) << log;
        EXPECT_LT(r.max_rss_kb, baseline_kb + 256 * 1024) << "the sheet was read whole";
    }
}

}  // namespace
