// The launcher's steps of the start as a player reaches them: the disc-check
// command and a netplay hand-off record, both on the built program.
#include <gtest/gtest.h>

#include <string>

#include "startup_process.h"
#include "test_files.h"

namespace fs = std::filesystem;
using startup_test::InstallTree;
using startup_test::RunResult;

namespace {

const fs::path kDemoCue = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";

TEST(LauncherStartProcess, TheDiscCheckGivesTheVerdict) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    RunResult r = startup_test::run_program(exe, {"--launcher-disc-check", "--disc", kDemoCue.string()},
                                            {{"HOME", tree.root.string()}}, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The demo's boot file names its serial, the one its title expects.
    EXPECT_NE(r.out.find("expected=KSTV_000.01 serial=KSTV-00001 verdict=1 iso=1 handoff=0"), std::string::npos)
        << r.out;

    // A title that expects another serial refuses the fixture disc.
    startup_test::write_disc(tree.root, "disc.iso", 5, "SLUS_000.01");
    kvtest::put_text(tree.root / "other.game.toml",
                     "[game]\nname = \"Other\"\nid = \"OTHER-1\"\nexe = \"SLES_999.99\"\nload_address = \"80010000\"\n"
                     "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = "
                     "[\"disc.iso\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
    r = startup_test::run_program(
        exe, {"--game", (tree.root / "other.game.toml").string(), "--launcher-disc-check", "--disc", "disc.iso"},
        {{"HOME", tree.root.string()}}, tree.root);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("expected=SLES_999.99"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verdict=3 iso=1"), std::string::npos) << r.out;
}

// The two-player demo's table reads the record and names what it lacks; a
// one-player title has no table, so any record asks for another build.
TEST(LauncherStartProcess, AHandoffRecordTheGameCannotStartIsRefusedInItsStatus) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    std::string one = startup_test::read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = one.find("players = 2");
    ASSERT_NE(at, std::string::npos);
    one.replace(at, 11, "players = 1");
    kvtest::put_text(tree.root / "one.game.toml", one);
    struct Case {
        std::vector<std::string> game;
        const char* why;
    } cases[] = {
        {{}, "the launch record names no player"},
        {{"--game", (tree.root / "one.game.toml").string()},
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
    };
    for (const Case& c : cases) {
        kvtest::put_text(tree.root / "rec.json", "{\"match\":1}");
        std::vector<std::string> args = c.game;
        for (const std::string& a : {std::string("--launcher"), std::string("--bios"), bios.string(),
                                     std::string("--disc"), kDemoCue.string()})
            args.push_back(a);
        const RunResult r = startup_test::run_program(
            exe, args,
            {{"HOME", tree.root.string()}, {"MORVEK_NETPLAY_LAUNCH", "rec.json"}, {"SDL_AUDIODRIVER", "dummy"}},
            tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.out;
        EXPECT_EQ(kvtest::text_of(tree.root / "rec.json.status"),
                  std::string("{\"ok\":false,\"why\":\"") + c.why + "\"}\n");
    }
}

}  // namespace
