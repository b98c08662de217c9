// Two windowed `kestravo` under Xvfb in a lockstep match on a disc whose
// program plays a movie on the movie decoder with the display at 24-bit:
// each window presents one frame in two of the movie by default, and every
// frame with PSX_NET_FMV_PRESENT_DIV=1. The movie's end prints its figures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// The demo's host profiles, so the fixture title may be played online.
std::string netplay_section() {
    const std::string demo = read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = demo.find("[netplay]");
    return at == std::string::npos ? std::string() : demo.substr(at);
}

constexpr uint32_t kMovieFrames = 240;

TEST(NetplayMovieDividerProcess, AMatchsTwentyFourBitMoviePresentsOneFrameOfEveryDivider) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string profiles = netplay_section();
    ASSERT_FALSE(profiles.empty()) << "the demo's title has no netplay section";
    InstallTree tree;
    write_bios(tree.root, "bios.rom");
    const std::vector<uint8_t> program = fixture_program("disc_mdec_movie24.exe", kMovieFrames);
    write_program_disc(tree.root, "disc.iso", program);
    const uint32_t entry = uint32_t(program[0x10]) | uint32_t(program[0x11]) << 8 | uint32_t(program[0x12]) << 16 |
                           uint32_t(program[0x13]) << 24;
    char head[512];
    std::snprintf(head, sizeof head,
                  "[game]\nname = \"Movie\"\nid = \"MOVIE-24\"\nplayers = 2\nexe = \"MAIN.EXE\"\n"
                  "load_address = \"80010000\"\nentry_pc = \"%08X\"\ntext_size = \"1000\"\n"
                  "stack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n",
                  unsigned(entry));
    write_text(tree.root / "game.toml", head + profiles);
    const struct {
        const char* env;  // PSX_NET_FMV_PRESENT_DIV on both sides, null unset
        unsigned divider;
    } rows[] = {{nullptr, 2}, {"1", 1}};
    const std::regex line(
        "psxmorvek: netplay 24-bit movie presents: passes=(\\d+) skipped=(\\d+) presented=(\\d+) divider=(\\d+)\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.env ? r.env : "unset");
        const fs::path dir = tree.root / (r.env ? std::string("div") + r.env : std::string("default"));
        for (const char* side : {"a", "b"}) fs::create_directories(dir / side / "cards");
        const int pa = dbgtest::free_port(), pb = dbgtest::free_port();
        const fs::path root = tree.root;
        const std::string media =
            std::string(" '") + KV_KESTRAVO_BIN + "' --no-launcher --bios '" + (root / "bios.rom").string() +
            "' --disc '" + (root / "disc.iso").string() + "' --game '" + (root / "game.toml").string() +
            "' --memcard-dir cards --exit-at-frame " + std::to_string(kMovieFrames + 90) + " --netplay";
        const std::string script = "(cd a &&" + media + " --net-slot 0 --net-bind " + endpoint(pa) +
                                   " > run.log 2>&1) & a=$!\n(cd b &&" + media + " --net-slot 1 --net-bind " +
                                   endpoint(pb) + " --net-peer " + endpoint(pa) +
                                   " > run.log 2>&1) & b=$!\nwait $a; echo a=$?; wait $b; echo b=$?\n";
        std::ofstream(dir / "run.sh") << script;
        std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                        "PSX_NET_LIVENESS_MS=5000"};
        if (r.env) env.push_back(std::string("PSX_NET_FMV_PRESENT_DIV=") + r.env);
        kvtest::KestravoProcess x;
        x.start({"/usr/bin/xvfb-run", "-a", "/bin/bash", (dir / "run.sh").string()}, env, dir, dir / "out.log");
        const int st = x.signal_and_reap(0, 6000);
        const std::string out = read_text(dir / "out.log");
        ASSERT_TRUE(st >= 0 && WIFEXITED(st)) << out;
        for (const char* side : {"a", "b"}) {
            SCOPED_TRACE(side);
            const std::string log = read_text(dir / side / "run.log");
            EXPECT_NE(out.find(std::string(side) + "=0"), std::string::npos) << out << log;
            EXPECT_NE(log.find("psx_netplay: started transport=lan"), std::string::npos) << log;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(log, m, line)) << log;
            EXPECT_FALSE(std::regex_search(m.suffix().first, log.cend(), line)) << "one movie, one line\n" << log;
            const unsigned passes = unsigned(std::stoul(m[1])), skipped = unsigned(std::stoul(m[2])),
                           presented = unsigned(std::stoul(m[3]));
            EXPECT_EQ(unsigned(std::stoul(m[4])), r.divider);
            // The movie's frames and the 8 after its last decode.
            EXPECT_GE(passes, kMovieFrames) << log;
            EXPECT_LE(passes, kMovieFrames + 12) << log;
            EXPECT_EQ(skipped, passes - (passes + r.divider - 1) / r.divider) << log;
            // Every pass the divider let through reached the window (its
            // first 24-bit frames aside, which the cut-over may hold).
            EXPECT_LE(presented, passes - skipped) << log;
            EXPECT_GE(presented + 4, passes - skipped) << log;
        }
    }
}

}  // namespace
