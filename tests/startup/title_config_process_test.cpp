// The title's game.toml and game_options.toml reaching the running program:
// each value is written beside a hard-linked kestravo, the program runs
// headless on a fixture disc, and its output and files show the effect.
#include <gtest/gtest.h>

#include <cstring>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Install {
    InstallTree tree;
    fs::path dir, exe;
    Install() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso");
    }
    // A title with everything it needs but its own `extra` lines, which go
    // at the top of the file ([runtime] and friends may follow).
    void title(const std::string& game_keys, const std::string& tables = "") const {
        write_text(dir / "game.toml", "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                                      "load_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                                      "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                                      "discs = [\"disc.iso\"]\n" +
                                          game_keys + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + tables);
    }
    RunResult run() const {
        const std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                                        {"PATH", (tree.root / "bin").string()}};
        return run_program(exe, {"--headless", "--bios", (dir / "bios.rom").string()}, env, tree.root);
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fixture's program leaves 0x600DF00D at 0x80180008 when it ends: a
// two-byte option there reads 0xF00D at exit.
TEST(TitleOptionsProcess, SavedAtExitAndRestoredAtTheNextStart) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    const fs::path file = in.dir / "FIX-1.options";

    RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options persistence armed (1 field(s)) -> " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s)) -> " + file.string())) << r.err;
    EXPECT_FALSE(has(r.err, "restored")) << r.err;
    EXPECT_EQ(read_text(file),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndone=61453\n");
    // Replaced whole: nothing of the write is left beside it.
    for (const auto& e : fs::directory_iterator(in.dir))
        EXPECT_EQ(e.path().filename().string().find("FIX-1.options."), std::string::npos) << e.path();

    r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options: 1 stored value(s) restored from " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s))")) << r.err;
}

TEST(TitleOptionsProcess, UntouchedOptionsLeaveNoFile) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"unused\"\naddr = \"801F0000\"\nsize = 1\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options unchanged from their defaults; nothing saved")) << r.err;
    EXPECT_FALSE(fs::exists(in.dir / "FIX-1.options"));
}

}  // namespace
