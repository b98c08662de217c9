// Bloom through the running program: `[video] bloom` makes the OpenGL draws
// mark their bloom class, and the bloom stage glows only there. The
// raster-class disc (a still scene, every kind in each blend mode) under a
// hidden OpenGL window: the window's present shot against the display area
// from VRAM (`screenshot_file`, no post effects; at 1x and 2x, whose nearest
// present shows the frame itself). With bloom on, pixels change, and only
// under the scene's additive primitives (blend modes 1 and 3); with bloom
// off the shot is that picture. The captured frame is the window's
// composition, glow included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "interp_harness.h"
#include "kestravo_process.h"
#include "raster_scene.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using json = nlohmann::json;

namespace {

struct Box {
    int x0, y0, x1, y1;
};

int coord(uint32_t v) { return int(v << 21) >> 21; }  // 11-bit signed

// The boxes of the scene's additive primitives, from its own GP0 stream.
std::vector<Box> additive_boxes() {
    std::vector<uint32_t> w;
    kv_scene_build([](unsigned word, void* ctx) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(word); }, &w);
    std::vector<Box> out;
    unsigned semi_mode = 0;
    for (size_t i = 0; i < w.size();) {
        const uint32_t c = w[i], op = c >> 24;
        if (op == 0xA0) {
            const uint32_t size = w[i + 2];
            i += 3 + ((size & 0xFFFF) * (size >> 16) + 1) / 2;
            continue;
        }
        if (op == 0xE1) semi_mode = (c >> 5) & 3;
        // Vertex word positions, and a size word for rectangles.
        std::vector<size_t> at;
        size_t size_at = 0, len = 1;
        switch (op & 0xFC) {
            case 0x20: at = {1, 2, 3}, len = 4; break;
            case 0x30: at = {1, 3, 5}, len = 6; break;
            case 0x24: at = {1, 3, 5}, len = 7; break;
            case 0x34: at = {1, 4, 7}, len = 9; break;
            case 0x60: at = {1}, size_at = 2, len = 3; break;
            case 0x64: at = {1}, size_at = 3, len = 4; break;
            case 0x40: at = {1, 2}, len = 3; break;
            case 0x50: at = {1, 3}, len = 4; break;
            default: break;
        }
        const bool additive = (c & (1u << 25)) && (semi_mode == 1 || semi_mode == 3);
        if (additive && !at.empty()) {
            Box b{4096, 4096, -4096, -4096};
            for (size_t k : at) {
                const int x = coord(w[i + k] & 0x7FF), y = coord((w[i + k] >> 16) & 0x7FF);
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
            }
            if (size_at) b.x1 += int(w[i + size_at] & 0xFFFF) - 1, b.y1 += int(w[i + size_at] >> 16) - 1;
            out.push_back(b);
        }
        i += len;
    }
    return out;
}

struct BloomCase {
    const char* name;
    const char* bloom;  // [video] bloom
    bool glows;
    const char* scale;  // [video] internal_resolution
};

class GlBloomRun : public ::testing::TestWithParam<BloomCase> {};

TEST_P(GlBloomRun, GlowsOnlyWhereAdditiveDrawsAre) {
    const BloomCase& c = GetParam();
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<uint8_t> exe =
        kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / "raster_classes.exe").string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    const std::vector<Box> boxes = additive_boxes();
    ASSERT_GT(boxes.size(), 20u);
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path bin = tree.install(install);
    write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + c.scale +
                                              "\"\nantialiasing = false\nbloom = " + c.bloom + "\n");
    const fs::path dir = tree.root / "run";
    fs::create_directories(dir / "capture");
    const fs::path disc = write_program_disc(dir, "scene.iso", exe);
    kvtest::KestravoProcess proc;
    proc.start({bin.string(), "--hidden-window", "--renderer", "opengl", "--bios", rom.string(), "--disc",
                disc.string(), "--memcard-dir", (dir / "cards").string(), "--capture-out", (dir / "capture").string(),
                "--capture-from", "40", "--capture-to", "4000", "--debug-port", std::to_string(proc.port())},
               {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                "GALLIUM_DRIVER=llvmpipe"},
               dir, dir / "run.log");
    ASSERT_TRUE(proc.reach_frame(50)) << read_text(dir / "run.log");
    // The scene is still: any present after it shows the same picture.
    const json ref_shot = proc.ask(json{{"cmd", "screenshot_file"}, {"path", "ref.png"}});
    ASSERT_TRUE(ref_shot.value("ok", false)) << ref_shot.dump();
    const bool edges_free = std::string(c.scale) != "1x";
    if (edges_free) { ASSERT_TRUE(proc.ask(json{{"cmd", "screenshot_hires"}, {"path", "hi.png"}}).value("ok", false)); }
    const uint32_t seq = proc.ask(json{{"cmd", "present_shot_seq"}}).value("seq", 0u);
    const json shot = proc.ask(json{{"cmd", "present_shot"}, {"path", "win.png"}});
    ASSERT_TRUE(shot.value("ok", false)) << shot.dump();
    int polls = 0;
    json now;
    do now = proc.ask(json{{"cmd", "present_shot_seq"}});
    while (now.value("seq", 0u) == seq && ++polls < 3000);
    ASSERT_EQ(now.value("wrote", 0), 1) << now.dump();
    proc.quit_and_reap();
    const Picture win = read_png(install / "captures" / "win.png");
    const Picture frame = read_png(dir / "ref.png");
    const Picture captured = read_png(dir / "capture" / "frame_000040.png");
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(win.width * 3, win.height * 4);
    ASSERT_EQ(captured.width, win.width);
    ASSERT_EQ(captured.height, win.height);
    // Every window pixel of the lower half (the on-screen note sits at the
    // top) against the frame's pixel under its centre; above 1x the surface
    // draws the primitives' edges at its own resolution, so pixels next to a
    // native pixel whose samples there differ are left out.
    const Picture hires = edges_free ? read_png(dir / "hi.png") : Picture{};
    const int hs = edges_free && frame.width ? hires.width / frame.width : 1;
    if (edges_free) { ASSERT_GE(hs, 2) << "the copy at the scale"; }
    auto split = [&](int x, int y) {
        x = std::clamp(x, 0, frame.width - 1), y = std::clamp(y, 0, frame.height - 1);
        for (int j = 0; j < hs; ++j)
            for (int i = 0; i < hs; ++i)
                if (std::memcmp(hires.at(x * hs + i, y * hs + j), hires.at(x * hs, y * hs), 3) != 0) return true;
        return false;
    };
    auto on_edge = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (split(x + dx, y + dy)) return true;
        return false;
    };
    int changed = 0, outside = 0, capture_off = 0;
    std::string where;
    for (int wy = win.height / 2; wy < win.height; ++wy)
        for (int wx = 0; wx < win.width; ++wx) {
            const int x = int((2 * wx + 1) * int64_t(frame.width) / (2 * win.width));
            const int y = int((2 * wy + 1) * int64_t(frame.height) / (2 * win.height));
            const uint8_t *a = win.at(wx, wy), *b = frame.at(x, y), *cap = captured.at(wx, wy);
            int d = 0;
            for (int k = 0; k < 3; ++k) {
                d = std::max(d, std::abs(int(a[k]) - int(b[k])));
                capture_off = std::max(capture_off, std::abs(int(a[k]) - int(cap[k])));
            }
            if (d <= 2 || (edges_free && on_edge(x, y))) continue;
            ++changed;
            bool under = false;
            for (const Box& bx : boxes)
                under = under || (x >= bx.x0 - 1 && x <= bx.x1 + 1 && y >= bx.y0 - 1 && y <= bx.y1 + 1);
            if (!under && outside++ < 5) where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    if (c.glows) {
        EXPECT_GT(changed, 5000) << c.name;
    } else {
        EXPECT_EQ(changed, 0) << c.name;
    }
    EXPECT_EQ(outside, 0) << c.name << ": changed away from every additive primitive at" << where;
    EXPECT_LE(capture_off, 2) << c.name << ": the captured frame is what the window shows";
}

const BloomCase kBloomCases[] = {
    {"BloomOn", "1.0", true, "1x"},
    {"BloomOff", "0", false, "1x"},
    {"BloomOnAt2x", "1.0", true, "2x"},
    {"BloomOffAt2x", "0", false, "2x"},
};

INSTANTIATE_TEST_SUITE_P(GlBloomProcess, GlBloomRun, ::testing::ValuesIn(kBloomCases),
                         [](const ::testing::TestParamInfo<BloomCase>& i) { return std::string(i.param.name); });

}  // namespace
