// The host loop's keys through the program itself: the demo disc runs
// headless with a settings file beside an installed `kestravo`, and the
// captured frame shows what the key did.
#include <gtest/gtest.h>

#include <cstdlib>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// One captured frame of the demo disc with `settings` beside the program.
Picture capture_frame(const std::string& settings, const std::map<std::string, std::string>& extra_env = {}) {
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    if (!settings.empty()) write_text(install / "settings.toml", settings);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const fs::path out = tree.root / "capture";
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    env.insert(extra_env.begin(), extra_env.end());
    const RunResult r = run_program(exe,
                                    {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                                     (tree.root / "cards").string(), "--capture-out", out.string(), "--capture-from",
                                     "120", "--capture-to", "120"},
                                    env, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return read_png(out / "frame_000120.png");
}

// Mean difference of each native pixel against the centre of its k x k block.
double scaled_difference(const Picture& native, const Picture& big, int k) {
    double sum = 0;
    for (int y = 0; y < native.height; ++y)
        for (int x = 0; x < native.width; ++x) {
            const uint8_t* a = native.at(x, y);
            const uint8_t* b = big.at(x * k + k / 2, y * k + k / 2);
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
        }
    return sum / (3.0 * native.width * native.height);
}

struct ResolutionCase {
    const char* name;
    std::string settings;
    std::map<std::string, std::string> env;
    int scale;
};

TEST(HostLoopProcess, InternalResolutionScalesTheCapture) {
    const Picture native = capture_frame("");
    ASSERT_GT(native.width, 0);
    ASSERT_EQ(native.width, 320) << "the default stays the native picture";
    const ResolutionCase cases[] = {
        {"native_named", "[video]\ninternal_resolution = \"1x\"\n", {}, 1},
        {"twice", "[video]\ninternal_resolution = \"2x\"\n", {}, 2},
        {"four_times", "[video]\ninternal_resolution = \"4x\"\n", {}, 4},
        {"lines_720", "[video]\ninternal_resolution = \"720p\"\n", {}, 3},
        {"environment", "", {{"PSX_INTERNAL_RESOLUTION", "2x"}}, 2},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture big = capture_frame(c.settings, c.env);
        ASSERT_EQ(big.width, native.width * c.scale);
        ASSERT_EQ(big.height, native.height * c.scale);
        EXPECT_LT(scaled_difference(native, big, c.scale), 6.0) << "the same picture, scaled";
    }
}

}  // namespace
