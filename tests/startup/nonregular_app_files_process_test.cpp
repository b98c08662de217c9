// A FIFO where the program looks for one of its own files (BIOS, settings,
// title configuration, input bindings, the remembered disc and BIOS) is
// refused with one line naming it; the run ends by itself and the FIFO is
// left where it was, neither set aside nor written over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct AppFileCase {
    const char* name;  // also the FIFO's name beside the program (or in the case folder for --bios)
    bool beside;  // in the program's folder, else the case folder
    bool give_bios, give_disc;  // on the command line
};

TEST(NonRegularAppFilesProcess, AFifoIsRefusedWithOneLineAndLeftAlone) {
    InstallTree tree;
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const AppFileCase cases[] = {
        {"bios.rom", false, false, true},         {"settings.toml", true, true, true}, {"game.toml", true, true, true},
        {"kestravo.game.toml", true, true, true}, {"keybinds.ini", true, true, true},  {"input.ini", true, true, true},
        {"disc.cfg", true, true, false},          {"bios.cfg", true, false, true},
    };
    for (const AppFileCase& c : cases) {
        const fs::path dir = tree.root / c.name;
        const fs::path exe = tree.install(dir / "install");
        const fs::path cards = dir / "cards";
        fs::create_directories(cards);
        const fs::path fifo = (c.beside ? exe.parent_path() : dir) / c.name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << c.name;
        std::vector<std::string> args = {"--headless", "--memcard-dir", cards.string(), "--exit-at-frame", "2"};
        if (c.give_bios) args.insert(args.end(), {"--bios", rom.string()});
        else if (!c.beside) args.insert(args.end(), {"--bios", fifo.string()});
        if (c.give_disc) args.insert(args.end(), {"--disc", demo.string()});
        const RunResult r =
            run_program(exe, args, {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
        const std::string all = r.out + r.err;
        int lines = 0, fifo_lines = 0;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(at, end - at);
            if (line.find(fifo.string()) == std::string::npos) continue;
            ++lines;
            if (line.find("a FIFO, not a regular file") != std::string::npos) ++fifo_lines;
        }
        EXPECT_EQ(lines, 1) << c.name << "\n" << all;
        EXPECT_EQ(fifo_lines, 1) << c.name << "\n" << all;
        EXPECT_LT(r.exit_code, 128) << c.name << " did not end by itself\n" << all;
        struct stat st {};
        EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.name << " was moved or replaced";
    }
}

}  // namespace

// The mods folder's selections are read twice at start-up (the settings
// migration and the mods themselves); a FIFO there is refused, never opened
// and waited on, and the mods start with no choices.
TEST(NonRegularAppFilesProcess, AFifoForTheModSelectionsIsRefused) {
    InstallTree tree;
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const fs::path exe = tree.install(tree.root / "install");
    const fs::path cards = tree.root / "cards";
    fs::create_directories(cards);
    fs::create_directories(exe.parent_path() / "mods");
    const fs::path fifo = exe.parent_path() / "mods" / "state.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const RunResult r = run_program(exe,
                                    {"--headless", "--memcard-dir", cards.string(), "--exit-at-frame", "2", "--bios",
                                     rom.string(), "--disc", demo.string()},
                                    {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, 0) << all;
    EXPECT_NE(all.find("mod selections reset: " + fifo.string() + ": not a regular file (a FIFO); left in place\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("mods unavailable"), std::string::npos) << "the choices start empty: " << all;
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was moved or replaced";
}
