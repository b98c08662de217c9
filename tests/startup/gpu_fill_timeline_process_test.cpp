// The GPU timeline's fill events in the running program: a fixture disc
// fills three rectangles a frame, and `gpu_timeline` lists each fill in its
// frame with the position word's fields and the size word as sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

TEST(GpuTimelineProcess, EachFillRectangleIsAnEventOfItsFrame) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_program_disc(dir, "disc.iso", fixture_program("disc_fills.exe", 1000000));
    write_title_config(dir, {"disc.iso"});
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--memcard-dir",
             (tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (tree.root / "home").string()}, tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(100)) << read_text(tree.root / "run.log");
    const nlohmann::json t = k.ask(nlohmann::json{{"id", 1}, {"cmd", "gpu_timeline"}, {"from", 60}, {"to", 89}});
    ASSERT_EQ(t.value("truncated", true), false) << t.dump();
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> fills;  // frame -> (position, size)
    for (const nlohmann::json& e : t["events"])
        if (e[3] == "fill") fills[e[2].get<uint32_t>()].emplace_back(e[4].get<uint32_t>(), e[5].get<uint32_t>());
    uint32_t last_y = 0;
    for (uint32_t f = 60; f < 90; ++f) {
        SCOPED_TRACE(f);
        const auto& in = fills[f];
        ASSERT_EQ(in.size(), 3u) << "the frame's three fills";
        const uint32_t y = in[0].first >> 16;
        for (uint32_t r = 0; r < 3; ++r) {
            EXPECT_EQ(in[r].first, y << 16 | (16 + 64 * r)) << "rectangle " << r;
            EXPECT_EQ(in[r].second, (8 * (r + 1)) << 16 | (16 * (r + 1))) << "rectangle " << r;
        }
        if (f > 60) { EXPECT_EQ(y, (last_y + 1) & 0xFF) << "the program's next frame"; }
        last_y = y;
    }
    k.quit_and_reap();
}

}  // namespace
