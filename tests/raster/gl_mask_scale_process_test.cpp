// A live change of the internal scale under OpenGL keeps the mask bits:
// the mask-sweep disc (cells drawn once with set-mask, then a check-mask
// sweep over them every frame) under `--headless-opengl` while the debug
// server's `video_set` moves the scale 1x -> 4x -> 2x -> 1x; every captured
// frame equals the software run's, so the draws after each change still
// leave the masked cells alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "interp_harness.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using json = nlohmann::json;

namespace {

// Both runs' captures are looked up by this name, the number padded to six digits: 20 gives
// "frame_000020.png". The buffer has room for any int, since the fixed text takes 10 characters
// and the number at most 11.
std::string frame_name(int f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", f);
    return name;
}

TEST(GlMaskScaleProcess, CheckMaskDrawsAfterAScaleChangeKeepTheMask) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<uint8_t> exe =
        kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / "mask_sweep.exe").string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    constexpr int kFrom = 20, kTo = 90;
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path bin = tree.install(install);
    // Both runs start from this file; beginning at 1x makes the first step below, to 4x, a real
    // change.
    write_text(install / "settings.toml", "[video]\ninternal_resolution = \"1x\"\n");
    const std::map<std::string, std::string> env = {
        {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
    // The two runs write captures with the same file names, so each gets its own folder.
    const fs::path sw = tree.root / "software", gl = tree.root / "opengl";
    fs::create_directories(sw / "capture");
    fs::create_directories(gl / "capture");
    const fs::path disc = write_program_disc(tree.root, "sweep.iso", exe);
    const RunResult r = run_program(
        bin,
        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (sw / "cards").string(),
         "--capture-out", (sw / "capture").string(), "--capture-from", std::to_string(kFrom), "--capture-to",
         std::to_string(kTo), "--exit-at-frame", std::to_string(kTo + 1)},
        env, sw);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    kvtest::KestravoProcess proc;
    // The capture range ends far beyond kTo because this run is stopped by the quit request, not
    // by a frame number; only kFrom to kTo is compared.
    proc.start({bin.string(), "--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                (gl / "cards").string(), "--capture-out", (gl / "capture").string(), "--capture-from",
                std::to_string(kFrom), "--capture-to", "4000", "--debug-port", std::to_string(proc.port())},
               {"HOME=" + env.at("HOME"), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "GALLIUM_DRIVER=llvmpipe"}, gl,
               gl / "run.log");
    // `lines` is the value sent and `scale` the factor expected back: 960 gives 4, 480 gives 2, 1
    // gives 1. The frames all lie between kFrom and kTo, so the comparison covers pictures from
    // before the first change and after each one.
    const struct { int at_frame, lines, scale; } steps[] = {{35, 960, 4}, {50, 480, 2}, {65, 1, 1}};
    for (const auto& s : steps) {
        ASSERT_TRUE(proc.reach_frame(uint64_t(s.at_frame))) << read_text(gl / "run.log");
        const json set = proc.ask(json{{"cmd", "video_set"}, {"internal_resolution", s.lines}});
        // The defaults here and below differ from every expected value, so a reply without the
        // field fails too.
        EXPECT_EQ(set.value("restart", -1), 0) << set.dump();
        const json info = proc.ask(json{{"cmd", "video_info"}});
        EXPECT_EQ(info.value("effective_scale", 0), s.scale) << info.dump();
    }
    // A few frames past kTo, so the last compared frame has been captured before the program
    // quits.
    ASSERT_TRUE(proc.reach_frame(uint64_t(kTo + 4)));
    proc.quit_and_reap();
    const std::string log = read_text(gl / "run.log");
    EXPECT_NE(log.find("internal scale 4x (live)"), std::string::npos) << log;
    int differ = 0;
    std::string first;
    for (int f = kFrom; f <= kTo; ++f) {
        const Picture a = read_png(sw / "capture" / frame_name(f)), b = read_png(gl / "capture" / frame_name(f));
        // Two empty pictures would compare equal, so the software picture must have a size first.
        ASSERT_GT(a.width, 0) << f;
        ASSERT_EQ(a.width, b.width) << f;
        ASSERT_EQ(a.rgb.size(), b.rgb.size()) << f;
        // `differ++` runs only for a frame that differs, and `first` is set only while the count
        // is still 0.
        if (a.rgb != b.rgb && !differ++) first = frame_name(f);
    }
    EXPECT_EQ(differ, 0) << "first differing frame " << first;
}

}  // namespace
