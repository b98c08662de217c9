// A portable install: with portable.txt beside the program its temporary
// folder is its own (<program>/cache/tmp) when TMPDIR is unset; a TMPDIR the
// player set, or an install without portable.txt, creates nothing there.
#include <gtest/gtest.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

TEST(PortablePathsProcess, TheProgramsOwnFolderHoldsItsTemporaryFiles) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    struct Case {
        const char* name;
        bool portable, tmpdir_set, tmp_made;
    } const cases[] = {
        {"portable, TMPDIR unset", true, false, true},
        {"portable, TMPDIR set", true, true, false},
        {"installed", false, false, false},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "app");
        if (c.portable) write_text(exe.parent_path() / "portable.txt", "");
        std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
        if (c.tmpdir_set) env["TMPDIR"] = (tree.root / "tmp").string();
        const RunResult r =
            run_program(exe, {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--exit-at-frame", "2"},
                        env, tree.root);
        EXPECT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
        EXPECT_EQ(fs::is_directory(exe.parent_path() / "cache" / "tmp"), c.tmp_made) << c.name;
        if (!c.portable) { EXPECT_FALSE(fs::exists(exe.parent_path() / "cache")) << c.name; }
    }
}
