// High-resolution windows reached the way a player reaches them: a scale the
// full VRAM-sized surface cannot hold (a lowered GPU limit) or
// PSX_GL_HIRES_WINDOW=1 keeps VRAM at 1x and the displayed columns at the
// scale, which the debug server's screenshot_hires reads and video_info
// reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Shots {
    nlohmann::json info, hi;
    Picture one, hires;
    std::string log;
};

// The fixture's program with its display at column `display_x`.
std::vector<uint8_t> picture_at(int display_x) {
    std::vector<uint8_t> exe = fixture_program("textured_picture.exe", 1000000);
    for (size_t i = 0x800; i + 12 <= exe.size(); i += 4)
        if (std::memcmp(&exe[i], "KVFR", 4) == 0)
            for (int b = 0; b < 4; ++b) exe[i + 8 + size_t(b)] = uint8_t(unsigned(display_x) >> (8 * b));
    return exe;
}

// The fixture picture (its display at `display_x`), or with `demo` the demo
// disc with geometry correction (its cube then has precise corners), held at
// frame `demo_frame`.
Shots run(int scale, const std::map<std::string, std::string>& extra, bool demo = false, int display_x = 0,
          uint64_t demo_frame = 100) {
    Shots out;
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_text(install / "settings.toml", "[video]\ninternal_resolution = \"" + std::to_string(scale) + "x\"\n" +
                                              (demo ? "geometry_correction = true\n" : ""));
    std::string bios = "bios.rom", disc = "disc.iso";
    if (demo) {
        bios = (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string();
        disc = (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string();
    } else {
        write_bios(tree.root, "bios.rom");
        write_program_disc(tree.root, "disc.iso", picture_at(display_x));
    }
    std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                    "GALLIUM_DRIVER=llvmpipe"};
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    kvtest::KestravoProcess proc;
    proc.start({exe.string(), "--headless-opengl", "--bios", bios, "--disc", disc, "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               env, tree.root, tree.root / "run.log");
    bool reached = false;
    if (demo) {
        // The demo's picture of that frame whatever the client's timing: held
        // at once, asked to hold again there, let go; both shots are of the
        // frame it stands at.
        EXPECT_TRUE(proc.reach_frame(0)) << "the debug server answers";
        const nlohmann::json now = proc.ask(std::string(R"({"id":1,"cmd":"host_pause","on":1})"));
        EXPECT_LT(now.value("frame", uint64_t(0)), demo_frame) << now.dump();
        const nlohmann::json at =
            proc.ask(nlohmann::json{{"id", 2}, {"cmd", "host_pause"}, {"on", 1}, {"at_frame", demo_frame}});
        EXPECT_EQ(at.value("at_frame", uint64_t(0)), demo_frame) << at.dump();
        proc.ask(std::string(R"({"id":3,"cmd":"host_pause","on":0})"));
        reached = proc.reach_frame(demo_frame);
    } else {
        reached = proc.reach_frame(30);
    }
    EXPECT_TRUE(reached) << read_text(tree.root / "run.log");
    if (reached) {
        const nlohmann::json one = proc.ask(std::string(R"({"id":2,"cmd":"screenshot_file","path":"one.png"})"));
        out.hi = proc.ask(std::string(R"({"id":3,"cmd":"screenshot_hires","path":"hi.png"})"));
        out.info = proc.ask(std::string(R"({"id":4,"cmd":"video_info"})"));
        const auto at = [&](const nlohmann::json& j) {
            const fs::path p = j.value("path", "");
            return p.is_absolute() ? p : tree.root / p;
        };
        out.one = read_png(at(one));
        out.hires = read_png(at(out.hi));
    }
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    out.log = read_text(tree.root / "run.log");
    return out;
}

// S x S blocks whose samples are not all one colour: detail below a native pixel.
int split_blocks(const Picture& p, int s) {
    int n = 0;
    for (int by = 0; by + s <= p.height; by += s)
        for (int bx = 0; bx + s <= p.width; bx += s) {
            bool split = false;
            for (int y = by; y < by + s && !split; ++y)
                for (int x = bx; x < bx + s && !split; ++x) split = std::memcmp(p.at(x, y), p.at(bx, by), 3) != 0;
            n += split ? 1 : 0;
        }
    return n;
}

int worst_difference(const Picture& a, const Picture& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
    return worst;
}

int blocks_off_the_1x_picture(const Picture& one, const Picture& hi, int s) {
    int n = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(one.at(x, y)[c] - hi.at(x * s, y * s)[c]) > 8) {
                    ++n;
                    break;
                }
    return n;
}

// The tile [x0, x1) of the displayed columns, in the log and in video_info.
void expect_one_tile(const Shots& r, int s, int x0 = 0, int x1 = 320) {
    const int w = x1 - x0;
    const unsigned long long mib = (uint64_t(w) * s * s * 4096ull) >> 20;
    const std::string line = "psxmorvek: GL high-resolution window x=[" + std::to_string(x0) + "," +
                             std::to_string(x1) + ") at " + std::to_string(s) + "x: " + std::to_string(w * s) + "x" +
                             std::to_string(512 * s) + " (" + std::to_string(mib) + " MiB; 1 tile)";
    EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    EXPECT_EQ(r.info.value("windowed", -1), 1) << r.info.dump();
    EXPECT_EQ(r.info.value("hr_scale", -1), 1);
    EXPECT_EQ(r.info.value("hires_window_tiles", -1), 1);
    EXPECT_EQ(r.info.value("hires_window_grows", -1), 1);
    EXPECT_EQ(r.info.value("hires_window_x", -1), x0);
    EXPECT_EQ(r.info.value("hires_window_w", -1), w);
    EXPECT_EQ(r.info.value("hires_fbo_w", -1), w * s);
    EXPECT_EQ(r.info.value("hires_fbo_h", -1), 512 * s);
    EXPECT_EQ(r.info.value("hires_window_mib", -1), int(mib));
    EXPECT_EQ(r.hi.value("scale", 0), s) << r.hi.dump();
}

struct PictureCase {
    const char* name;
    int display_x, tile_x0, tile_x1;  // the tile widened to 64 columns
    const char* filter = "";  // PSX_TEXTURE_FILTER, when set
};

// The part of `p` at (x, y), w x h.
Picture crop(const Picture& p, int x, int y, int w, int h) {
    Picture c;
    c.width = w, c.height = h;
    for (int r = y; r < y + h; ++r)
        c.rgb.insert(c.rgb.end(), p.rgb.begin() + (size_t(r) * p.width + x) * 3,
                     p.rgb.begin() + (size_t(r) * p.width + x + w) * 3);
    return c;
}

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class GlHiresWindowProcess : public ::testing::TestWithParam<PictureCase> {};

// Fills, an upload, a textured and a shaded triangle with whole-pixel corners
// and a copy of a piece of the textured one: the window's scaled picture is
// the full surface's, sample for sample, and so is the 1x picture. At the
// scale the textured triangle has detail inside native pixels (its texels
// are taken per target pixel, filtered or not), and the copy carries it over
// in the tile as on the full surface.
TEST_P(GlHiresWindowProcess, TheWindowHoldsWhatTheFullSurfaceHolds) {
    const PictureCase& c = GetParam();
    std::map<std::string, std::string> env;
    if (*c.filter) env["PSX_TEXTURE_FILTER"] = c.filter;
    const Shots full = run(4, env, false, c.display_x);
    env["PSX_GL_HIRES_WINDOW"] = "1";
    const Shots win = run(4, env, false, c.display_x);
    expect_one_tile(win, 4, c.tile_x0, c.tile_x1);
    EXPECT_EQ(full.log.find("high-resolution window"), std::string::npos) << full.log;
    EXPECT_EQ(full.info.value("hires_window_tiles", -1), 0) << full.info.dump();
    ASSERT_EQ(win.hires.width, 1280);
    ASSERT_EQ(win.hires.height, 960);
    ASSERT_EQ(full.hires.width, 1280) << full.hi.dump();
    ASSERT_EQ(full.hires.height, 960);
    EXPECT_EQ(worst_difference(win.hires, full.hires), 0);
    // The copy's destination, (16, 170) 48 x 40.
    const Picture copied = crop(full.hires, 16 * 4, 170 * 4, 48 * 4, 40 * 4);
    EXPECT_GT(split_blocks(copied, 4), 0) << "detail inside native pixels where the copy landed";
    EXPECT_EQ(worst_difference(crop(win.hires, 16 * 4, 170 * 4, 48 * 4, 40 * 4), copied), 0);
    ASSERT_EQ(win.one.width, 320);
    ASSERT_EQ(full.one.width, 320);
    // A filtered draw is filtered again at 1x in the window mode's 1x target,
    // where the full surface's 1x picture is its top-left samples.
    if (!*c.filter) { EXPECT_EQ(worst_difference(win.one, full.one), 0); }
}

INSTANTIATE_TEST_SUITE_P(Runs, GlHiresWindowProcess,
                         ::testing::Values(PictureCase{"display_at_0", 0, 0, 320},
                                           PictureCase{"display_at_400", 400, 384, 768},
                                           PictureCase{"bilinear_at_0", 0, 0, 320, "1"}),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// The demo in a hidden OpenGL window with geometry correction: the window's
// own picture (present_shot) at frame 60 or later.
Picture window_shot(const std::string& settings, const std::map<std::string, std::string>& extra, std::string* log) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_text(install / "settings.toml", "[video]\nantialiasing = false\ngeometry_correction = true\n" + settings);
    std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                    "GALLIUM_DRIVER=llvmpipe"};
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    kvtest::KestravoProcess proc;
    proc.start({exe.string(), "--hidden-window", "--renderer", "opengl", "--bios",
                (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               env, tree.root, tree.root / "run.log");
    Picture shot;
    if (proc.reach_frame(60)) {
        const uint32_t seq = proc.ask(std::string(R"({"cmd":"present_shot_seq"})")).value("seq", 0u);
        const nlohmann::json j = proc.ask(std::string(R"({"cmd":"present_shot","path":"win.png"})"));
        EXPECT_TRUE(j.value("ok", false)) << j.dump();
        for (int i = 0; i < 3000 && proc.ask(std::string(R"({"cmd":"present_shot_seq"})")).value("seq", 0u) == seq;
             ++i) {}
    }
    proc.quit_and_reap();
    *log = read_text(tree.root / "run.log");
    for (const auto& e : fs::recursive_directory_iterator(tree.root))
        if (e.path().filename() == "win.png") shot = read_png(e.path());
    return shot;
}

// Runs of k window pixels (k = window width / 320) a row, from the left edge
// of the lit picture, that are not one colour: with a 1x picture stretched k
// times there are none.
int split_runs(const Picture& p, int k) {
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x + k <= p.width; x += k)
            for (int i = 1; i < k; ++i)
                if (std::memcmp(p.at(x + i, y), p.at(x, y), 3) != 0) {
                    ++n;
                    break;
                }
    return n;
}

struct WindowCase {
    const char* name;
    const char* settings;
    std::map<std::string, std::string> env;
    bool detail;  // detail inside the 1x pixels
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class GlHiresWindowPresent : public ::testing::TestWithParam<WindowCase> {};

// The window's present shows the tile: 4x detail fitted to the window (960
// wide: three window pixels a 1x pixel), where a 1x picture stretched has none.
TEST_P(GlHiresWindowPresent, TheWindowShowsTheTile) {
    const WindowCase& c = GetParam();
    std::string log;
    const Picture shot = window_shot(c.settings, c.env, &log);
    ASSERT_EQ(shot.width % 320, 0) << log;
    ASSERT_GT(shot.width, 0) << log;
    EXPECT_EQ(log.find("psxmorvek: GL high-resolution window x=[0,320) at 4x") != std::string::npos, c.detail) << log;
    if (c.detail) {
        EXPECT_GT(split_runs(shot, shot.width / 320), 300);
    } else {
        EXPECT_EQ(split_runs(shot, shot.width / 320), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlHiresWindowPresent,
    ::testing::Values(WindowCase{"stretched_1x", "internal_resolution = \"1x\"\n", {}, false},
                      WindowCase{
                          "window_at_4x", "internal_resolution = \"4x\"\n", {{"PSX_GL_HIRES_WINDOW", "1"}}, true}),
    [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

struct Case {
    const char* name;
    int scale;
    std::map<std::string, std::string> env;
    const char* plan_line;
    uint64_t frame;  // frames where an edge of the cube runs through a 1x sample
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GlHiresWindowDemo : public ::testing::TestWithParam<Case> {};

// The demo's cube with precise corners: its edges fall inside native pixels
// in the scaled picture, whose every block still starts with the 1x pixel,
// also where an edge runs within GL's corner snap of a 1x sample.
TEST_P(GlHiresWindowDemo, TheDisplayedAreaIsDrawnAtTheScale) {
    const Case& c = GetParam();
    const int s = c.scale;
    const Shots win = run(s, c.env, true, 0, c.frame);
    EXPECT_NE(win.log.find(c.plan_line), std::string::npos) << win.log;
    expect_one_tile(win, s);
    ASSERT_GT(win.one.width, 0);
    ASSERT_EQ(win.hires.width, win.one.width * s);
    ASSERT_EQ(win.hires.height, win.one.height * s);
    EXPECT_GT(split_blocks(win.hires, s), 1000);
    EXPECT_EQ(blocks_off_the_1x_picture(win.one, win.hires, s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlHiresWindowDemo,
    ::testing::Values(
        Case{"forced_at_4x", 4, {{"PSX_GL_HIRES_WINDOW", "1"}}, "the displayed area at 4x (high-resolution", 150},
        Case{"texture_limit_at_4x",
             4,
             {{"PSX_GL_MAX_DIM", "2048"}},
             "the full-VRAM surface stops at 2x here (GPU max texture 2048, budget 2048 MiB); keeping "
             "VRAM at 1x and the displayed area at 4x (high-resolution window)",
             250}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// 16x within a 256 MiB budget in a visible window on an X server of its own
// (xvfb-run): start-up keeps VRAM at 1x and the displayed area at 14x, the
// "windowed" ready line says so, and screenshot_hires is 14 times the
// display, each block starting with the 1x pixel.
TEST(GlHiresWindowX11, SixteenTimesWithinTheBudgetIsDrawnAt14x) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_text(install / "settings.toml", "[video]\ninternal_resolution = \"16x\"\nantialiasing = false\n");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("present_picture.exe", 1000000));
    kvtest::KestravoProcess proc;
    proc.start({"/usr/bin/xvfb-run", "-a", exe.string(), "--renderer", "opengl", "--no-launcher", "--bios", "bios.rom",
                "--disc", "disc.iso", "--memcard-dir", "cards", "--debug-port", std::to_string(proc.port())},
               {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe",
                "SDL_AUDIODRIVER=dummy", "PSX_GL_VRAM_BUDGET_MB=256"},
               tree.root, tree.root / "run.log");
    ASSERT_TRUE(proc.reach_frame(30)) << read_text(tree.root / "run.log");
    const nlohmann::json one = proc.ask(std::string(R"({"id":2,"cmd":"screenshot_file","path":"one.png"})"));
    const nlohmann::json hi = proc.ask(std::string(R"({"id":3,"cmd":"screenshot_hires","path":"hi.png"})"));
    const nlohmann::json info = proc.ask(std::string(R"({"id":4,"cmd":"video_info"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    const std::string log = read_text(tree.root / "run.log");
    EXPECT_NE(log.find("psxmorvek: GL GPU pipeline ready (internal scale 14x windowed,"), std::string::npos) << log;
    EXPECT_NE(log.find("psxmorvek: GL high-resolution window x=[0,320) at 14x"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden"), std::string::npos) << "a visible window: " << log;
    EXPECT_EQ(info.value("windowed", -1), 1) << info.dump();
    ASSERT_EQ(hi.value("scale", 0), 14) << hi.dump();
    const auto at = [&](const nlohmann::json& j) {
        const fs::path p = j.value("path", "");
        return p.is_absolute() ? p : tree.root / p;
    };
    const Picture a = read_png(at(one)), b = read_png(at(hi));
    ASSERT_EQ(a.width, 320) << one.dump();
    ASSERT_EQ(b.width, a.width * 14) << hi.dump();
    ASSERT_EQ(b.height, a.height * 14);
    EXPECT_EQ(blocks_off_the_1x_picture(a, b, 14), 0);
}

}  // namespace
