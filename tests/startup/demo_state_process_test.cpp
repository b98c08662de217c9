// Save states on the bundled demo disc with the title configuration the build
// puts beside it: a state saved through the debug server of one run, loaded
// with --load-state by another, resumes exactly where the uninterrupted run
// goes on; without a title configuration the refusal says what is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

const fs::path kBuild = KV_BINARY_DIR;
const fs::path kTitle = kBuild / "demo_disc" / "kestravo_demo.game.toml";

// A file that can't be opened gives an empty string and no error, which is why the test asserts
// that the first loaded frame is not empty before it looks for an equal one.
std::string bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The number is padded to six digits, so 7 gives frame_000007.png. It has to match the names the
// program writes into its --capture-out folder.
std::string frame_name(uint32_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "frame_%06u.png", n);
    return b;
}

// Each run gets a card folder of its own, so cards and states written by one run are not picked up
// by another. Without `title` the sole difference is the missing --game, which is what the refusal
// test relies on.
std::vector<std::string> demo_args(const fs::path& cards, bool title) {
    std::vector<std::string> a = {"--headless",
                                  "--bios",
                                  (kBuild / "fixtures" / "bootrom.rom").string(),
                                  "--disc",
                                  (kBuild / "demo_disc" / "kestravo_demo.cue").string(),
                                  "--memcard-dir",
                                  cards.string()};
    if (title) a.insert(a.end(), {"--game", kTitle.string()});
    return a;
}

}  // namespace

TEST(DemoStateProcess, AStateSavedThroughTheDebugServerResumesAsTheUninterruptedRun) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const std::map<std::string, std::string> env = {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}};
    // The reference run gives 160 frames and 24 are compared after the load. A match can therefore
    // start at frame 136 at the latest, as 136 + 23 = 159 is the last frame captured.
    constexpr uint32_t kRun = 160, kAfter = 24;

    // The uninterrupted run.
    std::vector<std::string> a = demo_args(tree.root / "u_cards", true);
    a.insert(a.end(), {"--capture-out", (tree.root / "u").string(), "--capture-from", "0", "--capture-to",
                       std::to_string(kRun - 1), "--exit-at-frame", std::to_string(kRun)});
    fs::create_directories(tree.root / "u");
    const RunResult plain = run_program(exe, a, env, tree.root);
    ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("psxmorvek: loaded game config " + kTitle.string()), std::string::npos) << plain.out;

    // A run saved at some frame through the debug server.
    fs::path state;
    {
        // The block ends the life of this process before the loading run starts; only the path of
        // the state file is carried out of it.
        kvtest::KestravoProcess k;
        std::vector<std::string> argv = {exe.string()};
        for (const std::string& s : demo_args(tree.root / "s_cards", true)) argv.push_back(s);
        argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
        k.start(argv, {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "s.log");
        // Frame 40 is also the lower bound for the match further down: a state saved after this
        // point can't resume at an earlier frame.
        ASSERT_TRUE(k.reach_frame(40)) << read_text(tree.root / "s.log");
        const nlohmann::json j = k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})"));
        ASSERT_TRUE(j.value("ok", false)) << j.dump();
        // The "ok" above says that the request was taken, not that the file is written. The
        // generation going from 0 to 1 tells that the save is over, and last_ok how it went. Each
        // further try first lets the guest run at least one frame on.
        for (int i = 0; i < 200; ++i) {
            const nlohmann::json st = k.ask(std::string(R"({"id":2,"cmd":"savestate_status"})"));
            if (st.value("generation", 0u) >= 1) {
                EXPECT_EQ(st.value("last_ok", 0), 1) << st.dump();
                break;
            }
            k.reach_frame(k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u) + 1);
        }
        // The state lies somewhere below the card folder, so the search goes through subfolders
        // and looks for the slot's part of the name. With no such file `state` stays empty and the
        // assertion after the block prints the log.
        for (const auto& e : fs::recursive_directory_iterator(tree.root / "s_cards"))
            if (e.path().filename().string().find("_slot01.pst") != std::string::npos) state = e.path();
    }
    ASSERT_FALSE(state.empty()) << read_text(tree.root / "s.log");

    // A fresh run from that state.
    a = demo_args(tree.root / "l_cards", true);
    a.insert(a.end(), {"--load-state", state.string(), "--capture-out", (tree.root / "l").string(), "--capture-from",
                       "0", "--capture-to", std::to_string(kAfter - 1), "--exit-at-frame", std::to_string(kAfter)});
    fs::create_directories(tree.root / "l");
    const RunResult loaded = run_program(exe, a, env, tree.root);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;

    // Its first frame is one of the uninterrupted run's (the cube turns every
    // frame), and every later one follows it there.
    const std::string first = bytes(tree.root / "l" / frame_name(0));
    ASSERT_FALSE(first.empty());
    // Stays -1 when no frame matches. The loop goes on after a match, because a second equal
    // picture would leave it open where the loaded run resumed; that case is reported with both
    // frame numbers.
    int at = -1;
    for (uint32_t n = 0; n + kAfter <= kRun; ++n)
        if (bytes(tree.root / "u" / frame_name(n)) == first) {
            EXPECT_EQ(at, -1) << "frames " << at << " and " << n << " look alike";
            at = int(n);
        }
    // This also catches the -1 of a failed search, which would otherwise turn into a huge frame
    // number in the loop below.
    ASSERT_GE(at, 40) << "the loaded run starts where the state was saved";
    // Starts at 1, as frame 0 is the match itself. With `at` 41, loaded frame 5 is compared with
    // frame 46 of the uninterrupted run.
    for (uint32_t k = 1; k < kAfter; ++k)
        EXPECT_TRUE(bytes(tree.root / "l" / frame_name(k)) == bytes(tree.root / "u" / frame_name(uint32_t(at) + k)))
            << "frame " << k << " after the load";
}

// The same disc without its title configuration: the request is refused,
// naming what is missing.
TEST(DemoStateProcess, WithoutATitleConfigurationTheRefusalSaysWhatIsMissing) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    kvtest::KestravoProcess k;
    std::vector<std::string> argv = {exe.string()};
    for (const std::string& s : demo_args(tree.root / "cards", false)) argv.push_back(s);
    argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
    k.start(argv, {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(5));
    const nlohmann::json j = k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})"));
    // A reply without an error field gives "" here, so a save that is accepted fails the
    // comparison as well as one refused with other words.
    EXPECT_EQ(j.value("error", ""),
              "savestate request refused (no title configuration with an entry_pc for this disc; start with --game "
              "TITLE.game.toml)");
}
