// The disc tray through the program: a two-disc title on a disc whose program
// watches the drive's lid. The debug server's disc_select swaps to disc 2,
// the guest sees the lid open and, two seconds later, closed; the swap is
// shown as an on-screen message, logged by the tray and remembered in
// settings.toml.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "../debug/demo_debug_run.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The watcher's five words at 0x80180000: frames, INT5 count, frame the lid
// showed open, frame it showed closed again, last status.
std::vector<uint32_t> lid_words(const kvtest::KestravoProcess& k) {
    const nlohmann::json j = k.ask(std::string(R"({"id":9,"cmd":"read_ram","addr":"0x80180000","len":20})"));
    const std::string hex = j.value("hex", std::string());
    std::vector<uint32_t> w(5, 0);
    for (size_t i = 0; i < 20 && 2 * i + 2 <= hex.size(); ++i)
        w[i / 4] |= uint32_t(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16)) << (8 * (i % 4));
    return w;
}

TEST(DiscTrayProcess, ASwapOpensAndClosesTheLidAndIsRemembered) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    const std::vector<uint8_t> program = fixture_program("disc_tray_watch.exe", 1000000);
    write_program_disc(dir, "disc.iso", program);
    write_program_disc(dir, "disc2.iso", program);
    write_title_config(dir, {"disc.iso", "disc2.iso"});
    write_text(dir / "settings.toml", "[audio]\nvolume = 70\n");
    kvtest::KestravoProcess k;
    k.start(
        {exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--debug-port", std::to_string(k.port())},
        {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}, tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
    std::vector<uint32_t> w = lid_words(k);
    ASSERT_GT(w[0], 10u) << "the watcher runs";
    EXPECT_EQ(w[2], 0u) << "the lid is closed before the swap";

    const struct {
        const char* name;
        int n;
        bool ok;
        int selected;
        const char* result;
    } requests[] = {{"past_the_roster", 3, false, 1, "out_of_range"}, {"disc_two", 2, true, 2, "ok"}};
    for (const auto& c : requests) {
        SCOPED_TRACE(c.name);
        const nlohmann::json j = k.ask("{\"id\":3,\"cmd\":\"disc_select\",\"n\":" + std::to_string(c.n) + "}");
        EXPECT_EQ(j.value("ok", !c.ok), c.ok) << j.dump();
        EXPECT_EQ(j.value("selected", -1), c.selected) << j.dump();
        const nlohmann::json log = k.ask(std::string(R"({"id":4,"cmd":"disc_tray_log"})"));
        ASSERT_FALSE(log["events"].empty()) << log.dump();
        const nlohmann::json& e = log["events"].back();
        EXPECT_EQ(e.value("origin", ""), "debug_select") << log.dump();
        EXPECT_EQ(e.value("requested", 0), c.n);
        EXPECT_EQ(e.value("result", ""), c.result);
        EXPECT_EQ(e.value("to", 0), c.selected);
    }
    // The note is on screen now (the message image the presenters draw).
    const nlohmann::json osd = k.ask(std::string(R"({"id":6,"cmd":"host_osd_shot","path":"osd.png"})"));
    EXPECT_GE(osd.value("width", 0), 15 * 16) << "\"Disc 2 inserted\" in the 16-pixel font\n" << osd.dump();
    const uint64_t swapped_at = k.ask(std::string(R"({"id":5,"cmd":"frame"})")).value("frame", uint64_t(0));
    // Two guest seconds of open lid, and a few frames for the next status.
    ASSERT_TRUE(k.reach_frame(swapped_at + 160));
    w = lid_words(k);
    EXPECT_GE(w[1], 1u) << "the lid-open interrupt";
    EXPECT_GT(w[2], 0u) << "the shell-open bit";
    EXPECT_GT(w[3], w[2]) << "closed again";
    EXPECT_GE(w[3] - w[2], 100u) << "about two seconds open";
    k.quit_and_reap();
    const std::string settings = read_text(dir / "settings.toml");
    for (const char* line : {"selected = 2", "disc2.iso", "volume = 70"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << "\n" << settings;
    EXPECT_NE(read_text(tree.root / "run.log").find("Disc 2 inserted"), std::string::npos);
}

// A program that plays discs 2 and 3 of a three-disc set: a state saved on
// disc 2, loaded with disc 3 in, mounts the set's disc 2 for it (disc 1 is
// no disc of this program), and the disc stays in as after a swap.
TEST(DiscTrayProcess, AStateOfAnotherDiscMountsThatDiscOfTheSet) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc";
    const fs::path copies = fs::current_path() / "disc_set_copies";
    fs::remove_all(copies);
    std::vector<std::string> discs;
    for (const char* name : {"one", "three"}) {
        fs::create_directories(copies / name);
        for (const char* f : {"kestravo_demo.cue", "kestravo_demo.bin", "kestravo_demo (Track 2).bin"})
            fs::copy_file(demo / f, copies / name / f);
        discs.push_back((copies / name / "kestravo_demo.cue").string());
    }
    discs.insert(discs.begin() + 1, (demo / "kestravo_demo.cue").string());  // --disc names the set's disc 2
    const std::string toml =
        "[game]\nname = \"Set\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
        "entry_pc = \"80010000\"\ntext_size = \"3000\"\nstack_base = \"801FFFF0\"\n"
        "discs = " +
        nlohmann::json(discs).dump() + "\nprogram_discs = [2, 3]\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
    kvtest::Kestravo k("disc_set_states", toml);
    ASSERT_TRUE(k.run_to(60)) << kvtest::file_bytes(k.dir / "run.log");
    auto selected = [&] { return k.ask({{"cmd", "disc_select"}, {"n", 0}}).value("selected", -1); };
    ASSERT_EQ(selected(), 2) << kvtest::file_bytes(k.dir / "run.log");
    ASSERT_TRUE(kvtest::save_slot_and_wait(k, 0, "_disc2_slot00.pst")) << kvtest::file_bytes(k.dir / "run.log");

    const nlohmann::json swapped = k.ask({{"cmd", "disc_select"}, {"n", 3}});
    ASSERT_TRUE(swapped.value("ok", false)) << swapped.dump();
    ASSERT_EQ(swapped.value("selected", -1), 3) << swapped.dump();
    const nlohmann::json loaded = k.ask({{"cmd", "savestate"}, {"op", "load"}, {"slot", 0}});
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump();
    const std::string line = "savestate: slot 0 mounted disc 2 for its state";
    bool mounted = false;
    for (int i = 0; i < 3000 && !mounted; ++i) {
        mounted = kvtest::file_bytes(k.dir / "run.log").find(line) != std::string::npos;
        if (!mounted) k.run_to(k.frame() + 1);
    }
    ASSERT_TRUE(mounted) << kvtest::file_bytes(k.dir / "run.log");
    EXPECT_EQ(selected(), 2) << "the set's disc 2 is in the drive";
    k.proc.quit_and_reap();
    // As after a swap, the player's settings remember the disc in the drive
    // and the screen says so.
    const std::string settings = kvtest::file_bytes(k.dir / "install" / "settings.toml");
    EXPECT_NE(settings.find("selected = 2"), std::string::npos) << settings;
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("Disc 2 inserted"), std::string::npos) << log;
    fs::remove_all(copies);
}

}  // namespace
