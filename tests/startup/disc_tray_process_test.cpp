// The disc tray through the program: a two-disc title on a disc whose program
// watches the drive's lid. The debug server's disc_select swaps to disc 2,
// the guest sees the lid open and, two seconds later, closed; the swap is
// shown as an on-screen message, logged by the tray and remembered in
// settings.toml.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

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

}  // namespace
