// The BIOS boot mode in the running program, on the project's boot ROM built
// with its shell and kernel (bootrom_shell.rom, whose anchor record names the
// shell entry and the kernel's handler return): kernel event calls emulated,
// the shell skipped, or both, and every way the disc's program sees the same
// results as with the ROM's own kernel and intro; a skipped shell boots with
// turbo loads engaged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct EventsRun {
    std::string results;  // the program's result words, as hex
    std::string log;
    nlohmann::json hle;  // the call ring's newest records
    uint64_t turbo_frames = 0;  // frames run with turbo loads engaged
};

EventsRun run_events(const std::string& settings, const std::vector<std::string>& env_extra) {
    EventsRun out;
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom_shell.rom", dir / "bios.rom");
    write_program_disc(dir, "disc.iso", fixture_program("disc_events.exe", 1000000));
    // A title (its entry PC) is what boot skip needs.
    write_title_config(dir, {"disc.iso"});
    if (!settings.empty()) write_text(dir / "settings.toml", settings);
    kvtest::KestravoProcess k;
    std::vector<std::string> env = {"HOME=" + (tree.root / "home").string()};
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    k.start(
        {exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--debug-port", std::to_string(k.port())},
        env, tree.root, tree.root / "run.log");
    // The calls run as the program starts; it then waits for vertical blanks.
    EXPECT_TRUE(k.reach_frame(120)) << read_text(tree.root / "run.log");
    const nlohmann::json n = k.ask(std::string("{\"id\":1,\"cmd\":\"mem_words\",\"addr\":\"0x80005FFC\",\"count\":1}"));
    const nlohmann::json words =
        k.ask(std::string("{\"id\":2,\"cmd\":\"read_ram\",\"addr\":\"0x80006000\",\"len\":188}"));
    out.results = words.value("hex", "");
    out.hle = k.ask(std::string("{\"id\":3,\"cmd\":\"hle_dump\",\"tail\":64}"));
    out.turbo_frames = k.ask(std::string("{\"id\":4,\"cmd\":\"turbo_loads\"}")).value("turbo_frames", ~0ull);
    k.quit_and_reap();
    out.log = read_text(tree.root / "run.log");
    EXPECT_EQ(n.value("words", nlohmann::json::array()).dump(), "[\"0x0000002F\"]") << "all 47 results written";
    return out;
}

int routes(const nlohmann::json& hle, int route) {
    int n = 0;
    for (const auto& e : hle.value("entries", nlohmann::json::array())) n += e.value("route", -1) == route;
    return n;
}

TEST(BiosKernelProcess, EmulatedCallsAndTheSkippedShellGiveTheKernelsResults) {
    const EventsRun kernel = run_events("", {});
    ASSERT_EQ(kernel.results.size(), 188u * 2) << kernel.log;
    // Bytes in memory order: the two handles opened, both enabled, no event yet.
    EXPECT_EQ(kernel.results.substr(0, 40), "000000f1010000f1010000000100000000000000") << kernel.results;
    EXPECT_NE(kernel.log.find("bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)"), std::string::npos)
        << kernel.log;
    EXPECT_NE(kernel.log.find("tty: sh\n"), std::string::npos) << "the intro played\n" << kernel.log;
    EXPECT_EQ(routes(kernel.hle, 1), 0) << kernel.hle.dump();
    EXPECT_EQ(kernel.turbo_frames, 0u) << "turbo loads are off and the intro plays";

    const struct {
        const char* name;
        std::string settings;
        std::vector<std::string> env;
        const char* backend;
        const char* boot;
        bool emulated, skipped;
    } cases[] = {
        // Call emulation skips the intro too, unless the player keeps it.
        {"calls_emulated",
         "settings_format = 2\n[video]\nbios_hle = true\n",
         {},
         "HLE (LLE fallback)",
         "HLE (shell skipped)",
         true,
         true},
        {"calls_emulated_by_the_variable",
         "",
         {"PSX_BIOS_HLE=1"},
         "HLE (LLE fallback)",
         "HLE (shell skipped)",
         true,
         true},
        {"intro_kept",
         "settings_format = 2\n[video]\nbios_hle = true\n[runtime]\nbios_hle_keep_intro = true\n",
         {},
         "HLE (LLE fallback)",
         "LLE (real intro)",
         true,
         false},
        {"shell_skipped",
         "settings_format = 2\n[video]\nfast_boot = true\n",
         {},
         "LLE (recompiled BIOS)",
         "HLE (shell skipped)",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EventsRun r = run_events(c.settings, c.env);
        EXPECT_EQ(r.results, kernel.results) << "the program's results are the kernel's";
        EXPECT_NE(r.log.find(std::string("bios_backend=") + c.backend + "  bios_boot=" + c.boot), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("unavailable"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("tty: sh\n") == std::string::npos, c.skipped) << r.log;
        EXPECT_EQ(routes(r.hle, 1) > 0, c.emulated) << r.hle.dump();
        EXPECT_EQ(routes(r.hle, 2), c.skipped ? 1 : 0) << r.hle.dump();
        // A skipped shell boots at turbo speed until the game starts.
        EXPECT_EQ(r.turbo_frames > 0, c.skipped) << r.turbo_frames << "\n" << r.log;
    }
}

}  // namespace
