// The native-wide bands in the running program (software and OpenGL): the ws_bands title
// stretches its backdrop over both bands, then switches its display off and
// on and stops drawing it. With the title's `[widescreen] clear_reveal` the
// switch-off blacks the bands out; without it they keep the backdrop. Its
// shaded triangle each frame is the debug record's last 3D frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

nlohmann::json bands_ask(const kvtest::KestravoProcess& k, const std::string& line) { return k.ask(line); }

uint32_t bands_le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct BandsTitle {
    InstallTree tree;
    fs::path dir, exe;
    explicit BandsTitle(bool clear_reveal) : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        const std::vector<uint8_t> program = fixture_program("ws_bands.exe", 1000000);
        write_program_disc(dir, "disc.iso", program);
        char t[640];
        std::snprintf(t, sizeof t,
                      "[game]\nname = \"Bands\"\nid = \"BAND-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                      "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                      "\n[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen]\ngte_game_mode = true\n"
                      "nw_backdrop = true\nclear_reveal = %s\n",
                      bands_le32(program, 0x10), clear_reveal ? "true" : "false");
        write_text(dir / "game.toml", t);
    }
    std::vector<std::string> args(int port) const {
        return {exe.string(),   "--headless",        "--bios", (dir / "bios.rom").string(),
                "--debug-port", std::to_string(port)};
    }
    std::vector<std::string> env() const { return {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}; }
};

uint32_t bands_guest_word(const kvtest::KestravoProcess& k, uint32_t addr) {
    char req[96];
    std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}", addr);
    const std::string h = bands_ask(k, req).value("hex", "");
    if (h.size() < 8) return 0;
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t(std::stoul(h.substr(size_t(2 * b), 2), nullptr, 16)) << (8 * b);
    return v;
}

// Waits (by polls) until the title has finished `n` more frames.
void bands_frames_later(const kvtest::KestravoProcess& k, uint32_t n) {
    const uint32_t at = bands_guest_word(k, 0x80180000u);
    for (int i = 0; i < 5000 && bands_guest_word(k, 0x80180000u) < at + n; ++i) {}
}

// Colours along a row of the wide frame: 'b' blue, '.' black, '?' other.
std::string bands_wide_row(const kvtest::KestravoProcess& k, const fs::path& cwd, int y) {
    nlohmann::json shot = nlohmann::json::object();
    for (int i = 0; i < 2000 && !shot.value("ok", false); ++i)
        shot = bands_ask(k, "{\"cmd\":\"wide_shot\",\"path\":\"wide.png\"}");
    if (!shot.value("ok", false)) return "no shot: " + shot.dump();
    const Picture p = read_png(cwd / "wide.png");
    std::string row = std::to_string(p.width) + ":";
    for (int x = 0; x < p.width && y < p.height; ++x) {
        const uint8_t* c = p.at(x, y);
        row += c[2] > 150 ? 'b' : c[0] + c[1] + c[2] == 0 ? '.' : '?';
    }
    return row;
}

std::string run_of(char c, int n) { return std::string(size_t(n), c); }

}  // namespace

struct BandsCase {
    const char* name;
    const char* renderer;
    bool clear_reveal;
    const char* log_has;  // the renderer that drew
};

void PrintTo(const BandsCase& c, std::ostream* os) { *os << c.name; }

class WidescreenBands : public ::testing::TestWithParam<BandsCase> {};

TEST_P(WidescreenBands, SwitchingTheDisplayOffClearsTheBandsOnlyWithClearReveal) {
    const bool clear_reveal = GetParam().clear_reveal;
    BandsTitle t(clear_reveal);
    // At the native scale llvmpipe draws the frames fast.
    write_text(t.dir / "settings.toml", "[video]\ninternal_resolution = \"native\"\n");
    kvtest::KestravoProcess k;
    std::vector<std::string> args = t.args(k.port());
    args[1] = GetParam().renderer;
    const fs::path log = t.tree.root / "run.log";
    k.start(args, t.env(), t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(bands_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    bands_frames_later(k, 8);
    // The backdrop 4 inside the screen, stretched to 5 inside the wide one.
    const std::string stretched = run_of('.', 5) + run_of('b', 416) + run_of('.', 5);
    EXPECT_EQ(bands_wide_row(k, t.tree.root, 120), "426:" + stretched);
    // The shaded triangle stamps every frame.
    const nlohmann::json ws = bands_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    const uint64_t cur = ws.value("cur_frame", uint64_t(0)), last = ws.value("last_3d_frame", uint64_t(0));
    EXPECT_LE(last, cur) << ws.dump();
    EXPECT_GE(last + 2, cur) << ws.dump();

    ASSERT_TRUE(bands_ask(k, "{\"cmd\":\"write_ram\",\"addr\":\"0x80180010\",\"val\":1}").value("ok", false));
    for (int i = 0; i < 5000 && bands_guest_word(k, 0x80180004u) != 1; ++i) {}
    ASSERT_EQ(bands_guest_word(k, 0x80180004u), 1u) << "the title switched its display";
    bands_frames_later(k, 4);
    // The centre still holds the last backdrop in VRAM; the bands what they kept.
    EXPECT_EQ(bands_wide_row(k, t.tree.root, 120),
              "426:" + (clear_reveal ? run_of('.', 53) + run_of('b', 320) + run_of('.', 53) : stretched));
    k.quit_and_reap();
    EXPECT_NE(read_text(log).find(GetParam().log_has), std::string::npos) << read_text(log);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidescreenBands,
                         ::testing::Values(BandsCase{"software_clear_reveal", "--headless", true, ""},
                                           BandsCase{"software_without_clear_reveal", "--headless", false, ""},
                                           BandsCase{"opengl_clear_reveal", "--headless-opengl", true,
                                                     "GL GPU pipeline ready (internal scale 1x"},
                                           BandsCase{"opengl_without_clear_reveal", "--headless-opengl", false,
                                                     "GL GPU pipeline ready (internal scale 1x"}),
                         [](const ::testing::TestParamInfo<BandsCase>& i) { return std::string(i.param.name); });
