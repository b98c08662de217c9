// Runs the built program's launcher as a player would meet it: installed in
// a case folder, under its own X server (xvfb-run) on Mesa's software GL,
// driven by an LQV_SCRIPT, and returns the log, the exit code and the shots,
// with the probes of launcher_probes.h read from them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "launcher_probes.h"
#include "startup_process.h"

// Window tests need a virtual display.
#define NEED_XVFB() \
    if (!launcher_test::xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed"

namespace launcher_test {

struct LauncherCase {
    std::string script;
    std::map<std::string, std::string> env;  // added to the case's
    std::vector<std::string> args;  // after --launcher --bios --disc
    bool forced = true;  // false: the plain road, without --launcher
    bool disc = true;  // false: no --disc
    std::string screen = "1280x1024x24";
    std::vector<std::string> shots;  // names the script writes in the case folder
    bool bios = true;  // false: no --bios (the program finds its own)
    int run_seconds = 0;  // above 0: a long case's run limit (run_program)
};

struct LauncherRun {
    startup_test::RunResult run;
    std::map<std::string, startup_test::Picture> shots;
};

inline bool xvfb_present() { return access("/usr/bin/xvfb-run", X_OK) == 0; }

// The theme the PS1 title's launcher draws with, for colour probes.
inline LauncherTheme psx_theme() {
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    return th;
}

inline std::filesystem::path demo_cue() {
    return std::filesystem::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
}

// The program installed in tree.root/app with the title's bundled packages
// beside it, as a room's match needs them (its netplay settings among them).
inline void install_with_packages(const startup_test::InstallTree& tree) {
    std::filesystem::create_directories(tree.root / "app" / "mods");
    tree.install(tree.root / "app");
    std::filesystem::copy(std::filesystem::path(KV_BINARY_DIR) / "app" / "mods" / "bundled",
                          tree.root / "app" / "mods" / "bundled", std::filesystem::copy_options::recursive);
}

// The program installed in tree.root/app, run from tree.root.
inline LauncherRun run_launcher(const startup_test::InstallTree& tree, const LauncherCase& c) {
    const std::filesystem::path exe = std::filesystem::exists(tree.root / "app" / "kestravo")
                                          ? tree.root / "app" / "kestravo"
                                          : tree.install(tree.root / "app");
    std::vector<std::string> args = {"-a", "-s", "-screen 0 " + c.screen, exe.string()};
    if (c.forced) args.push_back("--launcher");
    if (c.bios) {
        const std::filesystem::path bios = startup_test::write_bios(tree.root, "bios.rom");
        for (const std::string& a : {std::string("--bios"), bios.string()}) args.push_back(a);
    }
    if (c.disc)
        for (const std::string& a : {std::string("--disc"), demo_cue().string()}) args.push_back(a);
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = {{"HOME", tree.root.string()},
                                              {"SDL_AUDIODRIVER", "dummy"},
                                              {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                              {"PATH", "/usr/bin:/bin"}};
    if (!c.script.empty()) env["LQV_SCRIPT"] = c.script;
    for (const auto& [k, v] : c.env) env[k] = v;
    LauncherRun r;
    r.run = startup_test::run_program("/usr/bin/xvfb-run", args, env, tree.root, c.run_seconds);
    for (const std::string& s : c.shots) r.shots[s] = startup_test::read_png(tree.root / s);
    return r;
}

// Pixels near `colour` in the box [x0, x1) x [y0, y1).
inline int pixels_near(const startup_test::Picture& p, const float* colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1 && y < p.height; ++y)
        for (int x = x0; x < x1 && x < p.width; ++x) {
            const uint8_t* px = p.at(x, y);
            bool near = true;
            for (int i = 0; i < 3; ++i) near = near && std::abs(int(px[i]) - int(colour[i] * 255.0f + 0.5f)) < 24;
            n += near;
        }
    return n;
}

// Whether the probe holds on the picture at `scale` (logical to pixels).
inline ::testing::AssertionResult probe_holds(const startup_test::Picture& pic, const std::string& name,
                                              const LauncherTheme& th, int scale = 1) {
    const Probe& p = probe(name);
    if (pic.width == 0) return ::testing::AssertionFailure() << "no picture for " << name;
    auto channel = [](float v) { return int(std::lround(v * 255.0f)); };
    const int bg[3] = {channel(th.background[0]), channel(th.background[1]), channel(th.background[2])};
    int differing = 0;
    for (int y = p.y * scale; y < (p.y + p.h) * scale; ++y)
        for (int x = p.x * scale; x < (p.x + p.w) * scale; ++x) {
            if (x >= pic.width || y >= pic.height)
                return ::testing::AssertionFailure() << name << " is off the picture";
            const uint8_t* px = pic.at(x, y);
            if (p.kind == ProbeKind::Colour) {
                const float* want = p.colour(th);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(px[c]) - channel(want[c])) > p.tolerance)
                        return ::testing::AssertionFailure()
                               << name << " at " << x << "," << y << " is " << int(px[0]) << "," << int(px[1]) << ","
                               << int(px[2]) << ", not " << channel(want[0]) << "," << channel(want[1]) << ","
                               << channel(want[2]);
            } else {
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(px[c]) - bg[c]));
                if (d > p.tolerance) ++differing;
            }
        }
    if (p.kind == ProbeKind::NotBackground && differing == 0)
        return ::testing::AssertionFailure() << name << " is all background";
    return ::testing::AssertionSuccess();
}

// Whether the probe's box holds a pixel that differs from the manager's own
// background, read at its empty point "card_ground".
inline bool drawn_in(const startup_test::Picture& pic, const std::string& name) {
    const Probe& p = probe(name);
    if (pic.width == 0) return false;
    const uint8_t* ref = pic.at(probe("card_ground").x, probe("card_ground").y);
    for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) {
            const uint8_t* px = pic.at(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(px[c]) - int(ref[c])) > p.tolerance) return true;
        }
    return false;
}

}  // namespace launcher_test
