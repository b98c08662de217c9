// A FIFO where the program expects a file (the disc, a cue sheet's track,
// a memory card, the input script, the WAV a capture writes) is refused with one line naming it; the
// program never sits waiting for a writer that does not come.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct InputCase {
    const char* name;
    const char* fifo;  // created in the case's folder
    const char* cue;  // a cue sheet written beside it ("" for none)
    bool disc_is_cue;  // --disc names the cue, else the FIFO itself when fifo is the disc
    const char* place;  // "disc", "card", "script" or "wav"
};

TEST(NonRegularInputsProcess, AFifoIsRefusedWithItsLine) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const InputCase cases[] = {
        {"disc", "disc.bin", "", false, "disc"},
        {"cue_track", "track.bin", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", true,
         "disc"},
        {"card", "card1.mcd", "", false, "card"},
        {"input_script", "input.txt", "", false, "script"},
        {"capture_wav", "sound.wav", "", false, "wav"},
    };
    for (const InputCase& c : cases) {
        const fs::path dir = tree.root / c.name;
        const fs::path cards = dir / "cards";
        fs::create_directories(cards);
        const std::string place = c.place;
        const fs::path fifo = (place == "card" ? cards : dir) / c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << c.name;
        fs::path disc = demo;
        if (c.disc_is_cue) {
            disc = dir / "disc.cue";
            write_text(disc, c.cue);
        } else if (place == "disc") {
            disc = fifo;
        }
        std::vector<std::string> args = {"--headless",    "--bios",       rom.string(),      "--disc", disc.string(),
                                         "--memcard-dir", cards.string(), "--exit-at-frame", "2"};
        if (place == "script" || place == "wav") {
            args.push_back(place == "script" ? "--input-script" : "--capture-wav");
            args.push_back(fifo.string());
        }
        const RunResult r =
            run_program(exe, args, {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
        // Exactly one line names the FIFO and says what it is.
        const std::string all = r.out + r.err;
        int lines = 0;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(at, end - at);
            if (line.find(fifo.string()) != std::string::npos &&
                line.find("a FIFO, not a regular file") != std::string::npos)
                ++lines;
        }
        EXPECT_EQ(lines, 1) << c.name << "\n" << all;
        EXPECT_LT(r.exit_code, 128) << c.name << " did not end by itself\n" << r.out << r.err;
    }
}

}  // namespace
