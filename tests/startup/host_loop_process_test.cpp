// The host loop's keys through the program itself: the demo disc runs
// headless with a settings file beside an installed `kestravo`, and the
// captured frame shows what the key did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "launcher_theme.h"
#include "debug_client.h"
#include "../debug/demo_debug_run.h"
#include "disc_writer.h"
#include "input/keybinds.h"
#include "mui_psx_binds.h"
#include "kestravo_process.h"
#include "psx_host_font.h"
#include "psx_host_osd.h"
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
    const RunResult r = run_program(
        exe,
        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (tree.root / "cards").string(),
         "--capture-out", out.string(), "--capture-from", "120", "--capture-to", "120"},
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
        // A refused value names nothing: the picture stays native, or what the settings named.
        {"refused_word", "", {{"PSX_INTERNAL_RESOLUTION", "banana"}}, 1},
        {"refused_one", "", {{"PSX_INTERNAL_RESOLUTION", "1"}}, 1},
        {"refused_zero", "", {{"PSX_INTERNAL_RESOLUTION", "0"}}, 1},
        {"refused_too_many_lines", "", {{"PSX_INTERNAL_RESOLUTION", "9999"}}, 1},
        {"refused_over_settings",
         "[video]\ninternal_resolution = \"2x\"\n",
         {{"PSX_INTERNAL_RESOLUTION", "banana"}},
         2},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture big = capture_frame(c.settings, c.env);
        ASSERT_EQ(big.width, native.width * c.scale);
        ASSERT_EQ(big.height, native.height * c.scale);
        EXPECT_LT(scaled_difference(native, big, c.scale), 6.0) << "the same picture, scaled";
    }
}

// The demo disc and the boot ROM the build makes.
fs::path demo_rom() { return fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom"; }
fs::path demo_cue() { return fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue"; }

// Window runs mean the software window unless their settings name a
// renderer (a window with no choice runs OpenGL: its own rows show that).
std::string with_renderer(const std::string& settings) {
    if (settings.find("renderer") != std::string::npos) return settings;
    const std::string line = "renderer = \"software\"\n";
    const size_t video = settings.find("[video]\n");
    if (video == std::string::npos) return "[video]\n" + line + settings;
    return std::string(settings).insert(video + 8, line);
}

// A windowed run under Xvfb: frame() and ask() talk to the debug server; the script counts the guest frames in two equal
// wall spans, before and while a key does its work (xdotool types it into the
// game window), and prints both counts.
struct WindowRun {
    InstallTree tree;
    fs::path dir, exe;
    int port = dbgtest::free_port();
    std::string env;  // variables before the program's command ("NAME=value ")
    // The boot ROM and disc the program gets (the demo disc: demo_rom(), demo_cue()).
    std::string media = "--bios bios.rom --disc disc.iso";
    std::string screen;  // Xvfb's screen ("1280x720x24"); empty for xvfb-run's own
    // The disc's program is `program`, else one that lives until the end.
    explicit WindowRun(const std::string& settings = "", const std::vector<uint8_t>& program = {})
        : dir(tree.root / "work") {
        exe = tree.install(tree.shared / "install");
        write_text(tree.shared / "install" / "settings.toml", with_renderer(settings));
        fs::create_directories(dir);
        write_bios(dir, "bios.rom");
        if (program.empty()) write_disc(dir, "disc.iso", 1000000);
        else write_program_disc(dir, "disc.iso", program);
    }
    // Makes the run a title of two fixture discs (disc.iso and disc2.iso),
    // started on the first: the program's own game menu is for such titles.
    void two_disc_title() {
        write_disc(dir, "disc2.iso", 1000000);
        write_title_config(tree.shared / "install", {(dir / "disc.iso").string(), (dir / "disc2.iso").string()});
        media = "--bios bios.rom --disc '" + (dir / "disc.iso").string() + "'";
    }
    // Runs `body` under Xvfb once the game window has focus (its id in $w,
    // frame() asks the guest's frame count); the script's output.
    std::string run(const std::string& body) const {
        const std::string p = std::to_string(port);
        const std::string script =
            "frame() { exec 3<>/dev/tcp/127.0.0.1/" + p +
            " || return; echo '{\"id\":1,\"cmd\":\"frame\"}' >&3; read -r l <&3; exec 3>&-; "
            "echo \"$l\" | grep -o '\"frame\":[0-9]*' | grep -o '[0-9]*$'; }\n"
            // Waits for the guest to run $1 more frames (bounded), so a key
            // has been read and a frame presented since.
            "frames() { s=$(frame); s=${s:-0}; i=0; while :; do f=$(frame); [ \"${f:-0}\" -ge $((s+$1)) ] && break; "
            "i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; }\n"
            // shot NAME [REF differ|same]: the window into NAME.xwd, taken again
            // (bounded) until it differs from or equals REF.xwd; with no REF,
            // until two shots in a row agree.
            "shot() { i=0; while :; do xwd -id $w -silent > \"$1.xwd\"; r=${2:-$1.prev}; "
            "if [ -z \"$2\" ]; then cmp -s \"$1.xwd\" \"$r\" && break; cp \"$1.xwd\" \"$r\"; "
            "elif [ \"$3\" = differ ]; then cmp -s \"$1.xwd\" \"$r.xwd\" || break; "
            "else cmp -s \"$1.xwd\" \"$r.xwd\" && break; fi; i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.1; done; }\n"
            // says N TEXT: until the log has N lines holding TEXT (bounded).
            "says() { i=0; until [ \"$(grep -c -- \"$2\" run.log)\" -ge $1 ]; do i=$((i+1)); [ $i -gt 400 ] && break; "
            "sleep 0.025; done; }\n"
            "ask() { exec 3<>/dev/tcp/127.0.0.1/" +
            p + " || return; echo \"$1\" >&3; read -r l <&3; exec 3>&-; echo \"$l\"; }\n" + env +
            "PSX_DEBUG_SERVER=1 '" + exe.string() + "' --no-launcher " + media + " --memcard-dir . --debug-port " + p +
            " > run.log 2>&1 & pid=$!\n"
            "i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; "
            "done\n"
            "w=$(xdotool search --sync --name . | head -1); xdotool windowfocus --sync $w; sleep 0.3\n" +
            body + "\nkill -TERM $pid; wait $pid\n";
        write_text(dir / "run.sh", script);
        std::vector<std::string> args = {"-a"};
        if (!screen.empty()) args.insert(args.end(), {"-s", "-screen 0 " + screen});
        args.insert(args.end(), {"/bin/bash", (dir / "run.sh").string()});
        const RunResult r =
            run_program("/usr/bin/xvfb-run", args, {{"HOME", dir.string()}, {"PATH", "/usr/bin:/bin"}}, dir);
        return r.out + r.err + "\nrun.log:\n" + read_text(dir / "run.log");
    }
    // What the program reports while `press` (a shell command) is in
    // effect, after some guest frames, and again after `release`: its
    // timing (display_timing) and its newest presents (present_ring).
    struct Reports {
        nlohmann::json during, ring, after;
        std::string out;
    };
    Reports while_pressed(const std::string& press, const std::string& release) const {
        const std::string timing = "ask '{\"id\":7,\"cmd\":\"display_timing\"}'";
        Reports s;
        s.out = run("frames 60; " + press + "; frames 24; echo during=$(" + timing +
                    ")\necho presents=$(ask '{\"id\":8,\"cmd\":\"present_ring\",\"n\":4}')\n" + release +
                    "; frames 2; echo after=$(" + timing + ")");
        const auto line = [&](const char* key) {
            const size_t at = s.out.find(key);
            if (at == std::string::npos) return nlohmann::json();
            const size_t from = at + std::strlen(key);
            return nlohmann::json::parse(s.out.substr(from, s.out.find('\n', from) - from), nullptr, false);
        };
        s.during = line("during=");
        s.ring = line("presents=");
        s.after = line("after=");
        return s;
    }
};

// The width of the on-screen image of `text`.
int osd_text_width(const char* text) {
    std::vector<uint32_t> px(size_t(kHostOsdTextMaxW) * kHostOsdTextMaxH);
    int w = 0, h = 0;
    host_osd_render_text(text, px.data(), &w, &h);
    return w;
}

bool window_tools_present() { return access("/usr/bin/xvfb-run", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0; }

// Fast forward by its hold key, by its latch key, by the pad hotkey (Cross
// and Circle together, held on the debug server's injected host pad) and by
// the debug client's turbo switch: while it is on the pacer paces the guest
// at 4x (by default) and shows every fourth frame; after it, at the display
// rate. How fast the host then runs is its own matter (the pacer benchmark
// measures it).
TEST(HostLoopProcess, FastForwardKeysRunTheGuestFaster) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    struct Case {
        const char* name;
        const char* settings;
        const char* press;
        const char* release;
    };
    const Case cases[] = {
        {"hold_tab", "", "xdotool keydown Tab", "xdotool keyup Tab"},
        {"latch_f9", "", "xdotool key F9", "xdotool key F9"},
        {"pad_hotkey", "[hotkeys]\nfast_forward_pad = 1003\n",
         "ask '{\"id\":5,\"cmd\":\"set_input\",\"layer\":\"host\",\"buttons\":\"0x9FFF\"}'",
         "ask '{\"id\":6,\"cmd\":\"clear_input\"}'"},
        {"debug_turbo", "", "ask '{\"id\":5,\"cmd\":\"turbo\",\"enabled\":1}'",
         "ask '{\"id\":6,\"cmd\":\"turbo\",\"enabled\":0}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run(c.settings);
        run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
        const auto s = run.while_pressed(c.press, c.release);
        ASSERT_TRUE(s.during.is_object() && s.ring.is_object() && s.after.is_object()) << s.out;
        const double period = 1000.0 / s.during.value("pacer_hz", 1.0);
        EXPECT_EQ(s.during.value("fast_forward", -1), 1) << "the pacer runs fast forward while the key is in effect";
        // 4x by default: the pacer holds each guest frame to a quarter of
        // the display period, and only every fourth frame is presented.
        EXPECT_EQ(s.during.value("fast_forward_target", 0.0), 4.0);
        EXPECT_NEAR(s.during.value("paced_ms", 0.0), period / 4.0, 0.01) << s.during.dump();
        const nlohmann::json& ev = s.ring["events"];
        ASSERT_EQ(ev.size(), 4u) << s.ring.dump();
        for (size_t i = 1; i < ev.size(); ++i)
            EXPECT_EQ(ev[i][1].get<int64_t>() - ev[i - 1][1].get<int64_t>(), 4) << s.ring.dump();
        EXPECT_EQ(s.after.value("fast_forward", -1), 0) << "and paces again after its release";
        EXPECT_NEAR(s.after.value("paced_ms", 0.0), period, 0.01) << s.after.dump();
    }
}

// The fullscreen key (Alt+Return) switches the window each press and the
// present cadence is taken again after each switch. (Xvfb has no window
// manager, so the window's geometry itself does not change there.)
TEST(HostLoopProcess, FullscreenKeySwitchesTheWindow) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    const std::string out =
        run.run("xdotool key alt+Return; says 2 'present cadence:'; xdotool key alt+Return; says 3 'present cadence:'");
    size_t lines = 0;
    for (size_t at = out.find("present cadence:"); at != std::string::npos; at = out.find("present cadence:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << "the start's line and one a switch\n" << out;
    EXPECT_EQ(out.find("falling back"), std::string::npos) << "no renderer was asked for\n" << out;
}

// Live window changes under Xvfb: Alt+Return makes the window borderless (the
// display's size, one line taller) and gives the window its size back; the
// debug server's window_size resizes it. settings.toml then holds the window
// mode and the width, and what the player had in it stays.
TEST(HostLoopProcess, LiveWindowChangesLandInTheSettings) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run("[audio]\nvolume = 70\n");
    const std::string wait =
        "i=0; until grep -q \"$1\" run.log; do i=$((i+1)); [ $i -gt 200 ] && break; sleep 0.05; done; ";
    const std::string out = run.run("seen() { " + wait +
                                    "xdotool getwindowgeometry $w | grep Geometry; }\n"
                                    "xdotool key alt+Return; seen 'window mode borderless'\n"
                                    "xdotool key alt+Return; seen 'window mode windowed'\n"
                                    "ask '{\"id\":7,\"cmd\":\"window_size\",\"w\":640,\"h\":480}'\n"
                                    "xdotool getwindowgeometry $w | grep Geometry");
    const size_t full = out.find("Geometry: 1280x1025");
    ASSERT_NE(full, std::string::npos) << "borderless covers the 1280x1024 screen\n" << out;
    const size_t back = out.find("Geometry: 960x720", full);
    ASSERT_NE(back, std::string::npos) << "windowed again at its own size\n" << out;
    EXPECT_NE(out.find("\"ok\":true,\"w\":640,\"h\":480"), std::string::npos) << out;
    EXPECT_NE(out.find("Geometry: 640x480", back), std::string::npos) << out;
    const std::string settings = read_text(run.tree.shared / "install" / "settings.toml");
    for (const char* line : {"fullscreen        = 0", "window_width      = 640", "volume = 70"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << "\n" << settings;
}

// A live change writes only what the player changed in the running program:
// the renderer this run took from the command line stays out of the file.
TEST(HostLoopProcess, ALiveChangeWritesOnlyWhatThePlayerChanged) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    const fs::path file = run.tree.shared / "install" / "settings.toml";
    write_text(file, "[audio]\nvolume = 70\n");
    run.media += " --renderer software";
    const std::string out = run.run(
        "xdotool key alt+Return; i=0; until grep -q 'window mode borderless' run.log; do i=$((i+1)); "
        "[ $i -gt 200 ] && break; sleep 0.05; done");
    ASSERT_NE(out.find("window mode borderless"), std::string::npos) << out;
    const std::string settings = read_text(file);
    EXPECT_NE(settings.find("fullscreen        = 1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("volume = 70"), std::string::npos) << settings;
    for (const char* key : {"renderer", "vsync", "frame_generation", "render_thread", "present_thread"})
        EXPECT_EQ(settings.find(key), std::string::npos) << key << " was not changed in the program\n" << settings;
}

// --exit-at-frame alone leaves the player's window as it is: shown, paced at
// the display rate and taking its keys (Alt+Return still switches it).
TEST(HostLoopProcess, AnExitFrameKeepsTheWindowPaced) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "' --exit-at-frame 100000";
    const std::string out = run.run(
        "frames 30; a=$(frame); sleep 1; b=$(frame); echo \"paced_span=$((b-a))\"\n"
        "echo \"visible=$(xdotool search --onlyvisible --name . | head -1)\"\n"
        "xdotool key alt+Return; i=0; until grep -q 'window mode borderless' run.log; do i=$((i+1)); "
        "[ $i -gt 100 ] && break; sleep 0.05; done");
    const size_t at = out.find("paced_span=");
    ASSERT_NE(at, std::string::npos) << out;
    const int span = std::atoi(out.c_str() + at + 11);
    // A second of guest frames at 59.94 Hz; an unpaced demo runs several times that.
    EXPECT_GT(span, 0) << out;
    EXPECT_LT(span, 90) << "the pacer holds the guest to the display rate\n" << out;
    EXPECT_EQ(out.find("visible=\n"), std::string::npos) << "the window is shown\n" << out;
    EXPECT_NE(out.find("window mode borderless"), std::string::npos) << "the window takes its keys\n" << out;
}

// The window opens at the player's width, 4:3 high, and at the program's own
// 960x720 without one.
TEST(HostLoopProcess, WindowSizeComesFromTheSettings) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const struct {
        const char* name;
        const char* settings;
        const char* geometry;
    } cases[] = {{"own_size", "", "Geometry: 960x720"},
                 {"player_width", "[video]\nwindow_width = 1280\n", "Geometry: 1280x960"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run(c.settings);
        const std::string out = run.run("xdotool getwindowgeometry $w");
        EXPECT_NE(out.find(c.geometry), std::string::npos) << out;
    }
}

// Player 2 is read without a title configuration saying so: a keyboard seat
// on port 2 reaches the console's second port.
TEST(HostLoopProcess, PlayerTwoIsPolledByDefault) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run("[controller]\np1_device = \"none\"\np2_device = \"keyboard\"\n");
    const std::string out =
        run.run("xdotool keydown x; sleep 0.3; ask '{\"id\":1,\"cmd\":\"pad_status\"}'; xdotool keyup x");
    EXPECT_NE(out.find("\"slot1\":{\"buttons\":\"0xBFFF\""), std::string::npos) << "Cross on port 2\n" << out;
}

// A hand-edited keybinds.ini with typos: each line the game cannot use is
// named with its line number and why (a key name no lookup knows, an input
// or a section that does not exist); good lines say nothing, and the file is
// left as the player wrote it.
TEST(HostLoopProcess, KeybindsTyposAreNamedLineByLine) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path ini = exe.parent_path() / "keybinds.ini";
    const std::string text =
        "[player1]\ncross = Spce\ncircle = S, Mose1\ncrosss = X\nsquare = None\nl1 = , Q\ntriangle = ,\n"
        "[Player2]\ncross = X\n[guncon]\ntrigger = Mouse1\n";
    write_text(ini, text);
    const RunResult r =
        run_program(exe,
                    {"--headless", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
                     (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
                     (tree.root / "cards").string(), "--exit-at-frame", "2"},
                    {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string head = "[Keybinds] " + ini.string() + " line ";
    const std::vector<std::string> said = {
        head + "2: unknown key name \"Spce\" for cross; left unbound\n",
        head + "3: unknown key name \"Mose1\" for circle; left unbound\n",
        head + "4: unknown input \"crosss\"; the line is ignored\n",
        head + "8: unknown section [Player2]; its lines are ignored\n",
    };
    for (const std::string& line : said) EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    size_t lines = 0;
    for (size_t at = r.err.find(head); at != std::string::npos; at = r.err.find(head, at + 1)) ++lines;
    EXPECT_EQ(lines, said.size()) << r.err;
    EXPECT_NE(r.out.find("[Keybinds] Loaded " + ini.string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(ini), text);
}

// keybinds.ini as the launcher's store writes it beside the program (over
// the game's own file, whose [guncon] it keeps): Q and the left mouse button
// now hold Cross on port 1, and X, Cross's default, no longer does.
TEST(HostLoopProcess, KeysTheBindingStoreWroteMoveThePad) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run("[controller]\np1_device = \"keyboard\"\n");
    const fs::path ini = run.exe.parent_path() / "keybinds.ini";
    psx_keybinds_reset_all();
    psx_keybinds_init(run.exe.c_str());  // the game's first start writes its file
    mui_psx_binds_host_defaults(nullptr, 0);
    enum { kCross = 6 };
    ASSERT_EQ(mui_psx_binds_set_slot(ini.c_str(), 0, kCross, 0, launcher_key_code_from_name("Q")), 1);
    ASSERT_EQ(mui_psx_binds_set_slot(ini.c_str(), 0, kCross, 1, LAUNCHER_KEY_MOUSE1), 1);
    const std::string text = read_text(ini);
    ASSERT_NE(text.find("\ncross     = Q, Mouse1\n"), std::string::npos) << text;
    ASSERT_NE(text.find("\n[guncon]\n"), std::string::npos) << text;
    const std::string pad = "$(ask '{\"id\":1,\"cmd\":\"pad_status\"}')";
    const std::string out =
        run.run("frames 5; xdotool keydown q; frames 5; echo q=" + pad +
                "\nxdotool keyup q; frames 5; echo none=" + pad + "\nxdotool keydown x; frames 5; echo x=" + pad +
                "\nxdotool keyup x; xdotool mousemove --window $w 40 40 mousedown 1; frames 5; "
                "echo mouse=" +
                pad + "\nxdotool mouseup 1");
    // Port 1's buttons (active low) in the report after `key`; -1 when missing.
    const std::string all = "\n" + out;
    const auto slot0 = [&](const char* key) {
        const size_t at = all.find(key);
        const char* field = "\"slot0\":{\"buttons\":\"";
        const size_t b = at == std::string::npos ? at : all.find(field, at);
        return b == std::string::npos ? -1L : std::strtol(all.c_str() + b + std::strlen(field), nullptr, 16);
    };
    const long cross = 0x4000;
    EXPECT_EQ(slot0("\nq=") & cross, 0) << out;  // (Q is L1's default too)
    EXPECT_EQ(slot0("\nnone="), 0xFFFF) << out;
    EXPECT_EQ(slot0("\nx="), 0xFFFF) << out;
    EXPECT_EQ(slot0("\nmouse="), 0xFFFF & ~cross) << out;
    EXPECT_NE(read_text(ini).find("\n[guncon]\n"), std::string::npos);
}

// Ctrl+F6 swaps the ports while a key is held: the held key reaches neither
// port until the guard lapses (700 ms at most while it stays held), then
// controller 1 is read again. The analog key pressed right after the swap
// does nothing; once the guard has lapsed it switches the pad.
TEST(HostLoopProcess, PortSwapHoldsTheHeldKeysBack) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
    const std::string status = "$(ask '{\"id\":1,\"cmd\":\"pad_status\"}')";
    // The read while the guard holds comes a few frames after the swap, well
    // inside its 700 ms: a sanitized build's frames are several times longer.
#if defined(__SANITIZE_ADDRESS__)
    const std::string settle = "frames 3";
#else
    const std::string settle = "frames 10";
#endif
    const std::string out =
        run.run("xdotool keydown x; frames 10; echo before=" + status + "\nxdotool key ctrl+F6 F3; " + settle +
                "; echo during=" + status + "\nsleep 0.9; frames 3; echo after=" + status +
                "\nxdotool keyup x; frames 3; xdotool key F3; frames 30; echo toggled=" + status);
    const auto line = [&](const char* key) {
        const size_t at = out.find(key);
        if (at == std::string::npos) return nlohmann::json();
        const size_t from = at + std::strlen(key);
        return nlohmann::json::parse(out.substr(from, out.find('\n', from) - from), nullptr, false);
    };
    const nlohmann::json before = line("before="), during = line("during="), after = line("after="),
                         toggled = line("toggled=");
    ASSERT_TRUE(before.is_object() && during.is_object() && after.is_object() && toggled.is_object()) << out;
    EXPECT_EQ(before["slot0"].value("buttons", ""), "0xBFFF") << "Cross on port 1\n" << out;
    EXPECT_EQ(during["slot0"].value("buttons", ""), "0xFFFF") << out;
    EXPECT_EQ(during["slot1"].value("buttons", ""), "0xFFFF") << "the held key waits\n" << out;
    EXPECT_EQ(during["slot0"].value("analog", true), false) << "the analog key waits too\n" << out;
    EXPECT_EQ(after["slot0"].value("buttons", ""), "0xBFFF") << "Cross again once the guard lapsed\n" << out;
    EXPECT_EQ(toggled["slot0"].value("analog", false), true) << out;
}

// A GunCon aims at the picture the window shows: the ws_wide title squashed
// for a 16:9 display in the 960x720 window has bars above and below it, so a
// pointer in the top bar is off-screen (X 1, Y 10), and one in the picture
// is on it.
TEST(HostLoopProcess, GunConAimsAtTheWidePicture) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    std::vector<uint8_t> program = fixture_program("ws_wide.exe", 1000000);
    const auto word = [&](size_t i) {
        return uint32_t(program[i]) | uint32_t(program[i + 1]) << 8 | uint32_t(program[i + 2]) << 16 |
               uint32_t(program[i + 3]) << 24;
    };
    for (size_t i = 0x800; i + 8 <= program.size(); i += 4)
        if (word(i) == 0x4432564Bu)  // "KV2D": the title's 3D frames go on
            for (int b = 0; b < 4; ++b) program[i + 4 + size_t(b)] = uint8_t(1000000u >> (8 * b));
    WindowRun run("[controller]\np1_device = \"guncon\"\n", program);
    char head[512];
    std::snprintf(head, sizeof head,
                  "[game]\nname = \"Wide\"\nid = \"WIDE-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                  "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n\n"
                  "[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen]\nnative_wide = false\ngte_game_mode = true\n",
                  unsigned(word(0x10)));
    write_text(run.tree.shared / "install" / "game.toml", head);  // the title beside the program
    const std::string status = "$(ask '{\"id\":1,\"cmd\":\"pad_status\"}')";
    const std::string out = run.run(
        "frames 40; ask '{\"id\":2,\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}'; frames 10\n"
        "xdotool mousemove --window $w 480 60; frames 3; echo bar=" +
        status + "\nxdotool mousemove --window $w 480 360; frames 3; echo picture=" + status);
    const auto gun = [&](const char* key) {
        const size_t at = out.find(key);
        if (at == std::string::npos) return nlohmann::json();
        const size_t from = at + std::strlen(key);
        const nlohmann::json j = nlohmann::json::parse(out.substr(from, out.find('\n', from) - from), nullptr, false);
        return j.is_object() ? j["slot0"].value("guncon", nlohmann::json()) : nlohmann::json();
    };
    const nlohmann::json bar = gun("bar="), picture = gun("picture=");
    ASSERT_TRUE(bar.is_object() && picture.is_object()) << out;
    EXPECT_EQ(bar.value("x", 0), 1) << "off-screen in the bar\n" << out;
    EXPECT_EQ(bar.value("y", 0), 10) << out;
    EXPECT_GT(picture.value("x", 0), 2) << "on the picture\n" << out;
    EXPECT_GT(picture.value("y", 0), 16) << out;
}

// The drive's roster through the debug server's disc_select: a title's two
// discs, or the one disc given. Moving to another disc of the title is
// remembered in the player's settings.toml.
TEST(HostLoopProcess, DiscRosterComesFromTheTitleOrTheDiscGiven) {
    struct Case {
        const char* name;
        bool title;  // a game.toml listing disc.iso and disc2.iso
        int count, selected;
        const char* settings_has;  // after the swap ("" none expected)
    };
    const Case cases[] = {{"two_disc_title", true, 2, 2, "selected = 2"}, {"one_disc_given", false, 1, 1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install";
        const fs::path exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso", 1000000);
        write_disc(dir, "disc2.iso", 1000000);
        std::vector<std::string> args = {exe.string(), "--headless", "--bios", (dir / "bios.rom").string()};
        if (c.title) write_title_config(dir, {"disc.iso", "disc2.iso"});
        else args.insert(args.end(), {"--disc", (dir / "disc.iso").string()});
        write_text(dir / "settings.toml", "[video]\nvsync = \"on\"\n");
        kvtest::KestravoProcess k;
        args.insert(args.end(), {"--debug-port", std::to_string(k.port())});
        k.start(args, {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}, tree.root,
                tree.root / "run.log");
        // Past the boot ROM's loading of disc 1: a swap during it could fail the boot.
        ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
        const nlohmann::json j =
            k.ask(std::string("{\"id\":3,\"cmd\":\"disc_select\",\"n\":") + (c.count > 1 ? "2" : "0") + "}");
        EXPECT_EQ(j.value("count", -1), c.count) << j.dump();
        EXPECT_EQ(j.value("selected", -1), c.selected) << j.dump();
        EXPECT_GT(j.value("sectors", 0), 0) << "a disc is mounted (its lid may still be open)\n" << j.dump();
        k.quit_and_reap();
        const std::string settings = read_text(dir / "settings.toml");
        if (*c.settings_has) {
            EXPECT_NE(settings.find(c.settings_has), std::string::npos) << settings;
            EXPECT_NE(settings.find("disc2.iso"), std::string::npos) << settings;
            EXPECT_NE(read_text(tree.root / "run.log").find("Disc 2 inserted"), std::string::npos);
        } else {
            EXPECT_EQ(settings, "[video]\nvsync = \"on\"\n") << "nothing changed discs";
        }
    }
}

// Ctrl+C opens and closes the tray over the disc that is in: the tray's log
// names the key, and the guest's drive shows the lid open.
TEST(HostLoopProcess, ReinsertKeyCyclesTheTray) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    // Asked (bounded) until the tray's log holds the key: a loaded host reads it late.
    const std::string out = run.run(
        "xdotool key ctrl+c; i=0; until ask '{\"id\":1,\"cmd\":\"disc_tray_log\"}' | grep -q hotkey_reinsert; do "
        "i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; ask '{\"id\":1,\"cmd\":\"disc_tray_log\"}'; "
        "ask '{\"id\":2,\"cmd\":\"cdrom_state\"}'");
    EXPECT_NE(out.find("\"origin\":\"hotkey_reinsert\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"result\":\"ok\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"stat\":\"0x11\""), std::string::npos) << "the shell is open\n" << out;
}

// The exit trace's tail records carry the guest frame and the first two
// arguments of each dispatch, in the order of the file's own layout. Poll
// skip is off, so the boot's and the demo's waits come back to the
// dispatcher after the first frames (skipped, a wait can run on to the end
// of the run without a dispatch).
TEST(HostLoopProcess, ExitTraceTailHasFramesAndArguments) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const RunResult r = run_program(
        exe,
        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (tree.root / "cards").string(),
         "--exit-at-frame", "30"},
        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_POLL_SKIP", "0"}}, tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const nlohmann::json trace =
        nlohmann::json::parse(read_text(tree.root / "psx_cps_exit_trace.json"), nullptr, false);
    ASSERT_TRUE(trace.is_object());
    const nlohmann::json& tail = trace["tail"];
    ASSERT_FALSE(tail.empty());
    ASSERT_EQ(tail.size(), std::min<size_t>(128, trace["fntrace_seq"].get<size_t>()));
    uint32_t last_frame = 0;
    bool an_argument = false;
    for (const nlohmann::json& rec : tail) {
        std::vector<std::string> keys;
        for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys.size(), 7u) << rec.dump();
        for (const char* k : {"seq", "frame", "target", "ra", "sp", "a0", "a1"}) EXPECT_TRUE(rec.contains(k)) << k;
        const uint32_t frame = rec.value("frame", 0u);
        EXPECT_GE(frame, last_frame) << "frames run forward";
        EXPECT_LE(frame, 31u);
        last_frame = frame;
        an_argument |= rec.value("a0", "") != "0x00000000" || rec.value("a1", "") != "0x00000000";
    }
    EXPECT_GT(last_frame, 0u) << "the later dispatches come after the first frames";
    EXPECT_TRUE(an_argument) << tail.dump();
}

// The fixture's picture (frame 60) from a headless software capture.
Picture headless_picture() {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("present_picture.exe", 100));
    const RunResult r = run_program(exe,
                                    {"--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                                     "--capture-out", "cap", "--capture-from", "60", "--capture-to", "60"},
                                    {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return read_png(tree.root / "cap" / "frame_000060.png");
}

// The window shows the picture in a 4:3 area centred in any window size, the
// rest black: four points inside the fixture's coloured quadrants match the
// headless capture of the same program, and the bars' middles are black.
TEST(HostLoopProcess, WindowShowsTheFourThreePictureWithBars) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const std::vector<uint8_t> program = fixture_program("present_picture.exe", 1000000);
    const Picture native = headless_picture();
    ASSERT_GT(native.width, 0);
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {{"wide_window_pillarbox", 1280, 720}, {"tall_window_letterbox", 960, 960}};
    WindowRun run("", program);
    std::string body;
    for (const auto& sz : sizes)
        body += "xdotool windowmove --sync $w 0 0; xdotool windowsize --sync $w " + std::to_string(sz.w) + " " +
                std::to_string(sz.h) + "; frames 10; shot " + sz.name + "\n";
    const std::string out = run.run(body);
    for (const auto& sz : sizes) {
        SCOPED_TRACE(sz.name);
        const Picture shot = read_xwd(run.dir / (std::string(sz.name) + ".xwd"));
        ASSERT_EQ(shot.width, sz.w) << out;
        ASSERT_EQ(shot.height, sz.h);
        const int area_w = std::min(sz.w, sz.h * 4 / 3), area_h = area_w * 3 / 4;
        const int x0 = (sz.w - area_w) / 2, y0 = (sz.h - area_h) / 2;
        const int points[4][2] = {{40, 30}, {280, 30}, {40, 200}, {280, 200}};
        for (const auto& pt : points) {
            const uint8_t* want = native.at(pt[0], pt[1]);
            const uint8_t* got = shot.at(x0 + pt[0] * area_w / native.width, y0 + pt[1] * area_h / native.height);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(got[c]), int(want[c]), 8) << "picture point " << pt[0] << "," << pt[1];
        }
        // The middle of each bar (left and right, or top and bottom) is black.
        const int bars[2][2] = {{x0 > 0 ? x0 / 2 : sz.w / 2, y0 > 0 ? y0 / 2 : sz.h / 2},
                                {x0 > 0 ? sz.w - x0 / 2 - 1 : sz.w / 2, y0 > 0 ? sz.h - y0 / 2 - 1 : sz.h / 2}};
        ASSERT_TRUE(x0 > 0 || y0 > 0) << "the size leaves bars";
        for (const auto& b : bars) {
            const uint8_t* px = shot.at(b[0], b[1]);
            EXPECT_EQ(px[0] + px[1] + px[2], 0) << "bar at " << b[0] << "," << b[1];
        }
    }
}

// The largest channel difference between a window shot and the native
// picture scaled into its 4:3 area; lit pixels in the bars are counted.
// One axis of a window pixel's read of a surface `scale` times the picture:
// the two picture pixels under the bilinear read at its centre and the
// second one's weight (nearest when scale is 0).
struct AxisRead {
    int a, b;
    double f;
};
AxisRead axis_read(int w, int area, int native, int scale) {
    if (scale == 0) {
        const int p = (w * 2 + 1) * native / (2 * area);
        return {p, p, 0.0};
    }
    const double t = (w + 0.5) * double(native * scale) / area - 0.5;
    const int i = std::clamp(int(std::floor(t)), 0, native * scale - 2);
    return {i / scale, (i + 1) / scale, t - i};
}

// The largest channel difference of the 4:3 area against the picture;
// lit pixels outside it go to `bar_light`. With `area_scale` the window
// shows a surface of that many texels a picture pixel resolved into it
// through one linear read at each window pixel's centre (the present's area
// resolve when the surface is more than 1.25 times the window); else the
// picture enlarged nearest.
// With `edges_apart` (a surface drawn above 1x, whose edges are its own) the
// window pixels read from a native pixel more than that many levels of a
// channel from a neighbour are left out (12: a primitive's edge, more than a
// 5-bit step; 4: a texel border too, one step), and the error is the one all
// but 1 in 200 of the others keep to (a primitive thinner than a native
// pixel has samples where the native picture has none).
bool native_edge(const Picture& p, int x, int y, int apart) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int u = std::clamp(x + dx, 0, p.width - 1), v = std::clamp(y + dy, 0, p.height - 1);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p.at(u, v)[c]) - int(p.at(x, y)[c])) > apart) return true;
        }
    return false;
}
int window_picture_error(const Picture& shot, const Picture& native, int* bar_light, int area_scale = 0,
                         int edges_apart = 0) {
    const int area_w = std::min(shot.width, shot.height * 4 / 3), area_h = area_w * 3 / 4;
    const int x0 = (shot.width - area_w) / 2, y0 = (shot.height - area_h) / 2;
    int worst = 0, compared = 0;
    std::vector<int> by_error(256);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* got = shot.at(x, y);
            if (x < x0 || x >= x0 + area_w || y < y0 || y >= y0 + area_h) {
                *bar_light += got[0] + got[1] + got[2] != 0;
                continue;
            }
            const AxisRead h = axis_read(x - x0, area_w, native.width, area_scale);
            const AxisRead v = axis_read(y - y0, area_h, native.height, area_scale);
            if (edges_apart &&
                (native_edge(native, h.a, v.a, edges_apart) || native_edge(native, h.b, v.b, edges_apart)))
                continue;
            int err = 0;
            for (int c = 0; c < 3; ++c) {
                const double top = native.at(h.a, v.a)[c] * (1 - h.f) + native.at(h.b, v.a)[c] * h.f;
                const double bottom = native.at(h.a, v.b)[c] * (1 - h.f) + native.at(h.b, v.b)[c] * h.f;
                const int want = int(std::lround(top * (1 - v.f) + bottom * v.f));
                err = std::max(err, std::abs(int(got[c]) - want));
            }
            worst = std::max(worst, err);
            ++by_error[size_t(err)], ++compared;
        }
    if (!edges_apart) return worst;
    int above = 0;
    for (int e = 255; e >= 0; --e) {
        if (above + by_error[size_t(e)] > compared / 200) return e;
        above += by_error[size_t(e)];
    }
    return 0;
}

// Under OpenGL the window shows the GPU copy of VRAM: every pixel of the 4:3
// area equals the headless capture enlarged (nearest, "Smooth scaling" off)
// within one step a channel, the bars are black, a resized window is drawn
// again although the picture never changes, and the debug server's present
// ring, perf and gl_coherence replies carry the GL presents.
TEST(HostLoopProcess, OpenGlWindowShowsTheGpuPictureAndRecordsItsPresents) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const Picture native = headless_picture();
    ASSERT_GT(native.width, 0);
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {
        {"window_960x720", 960, 720}, {"wide_window_pillarbox", 1280, 720}, {"tall_window_letterbox", 640, 960}};
    WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n",
                  fixture_program("present_picture.exe", 1000000));
    // Each shot waits for ten more guest frames after the resize.
    const std::string settle =
        "f=$(frame); i=0; until [ \"$(frame)\" -gt $((f+10)) ] || [ $i -gt 400 ]; do i=$((i+1)); sleep 0.05; done; ";
    std::string body = settle;
    for (const auto& sz : sizes)
        body += "xdotool windowmove --sync $w 0 0; xdotool windowsize --sync $w " + std::to_string(sz.w) + " " +
                std::to_string(sz.h) + "; " + settle + "xwd -id $w -silent > " + sz.name + ".xwd\n";
    // F switches the frame-rate readout, whose note the composition draws.
    body += "xdotool key f; " + settle + "xwd -id $w -silent > note.xwd\n";
    // Keypad minus turns the volume down a step; the composition draws its bar.
    body += "xdotool key KP_Subtract; " + settle + "xwd -id $w -silent > volume.xwd\n";
    body +=
        "echo \"ring=$(ask '{\"id\":2,\"cmd\":\"present_ring\",\"n\":8}')\"\n"
        "echo \"perf=$(ask '{\"id\":3,\"cmd\":\"perf\"}')\"\n"
        "echo \"coh=$(ask '{\"id\":4,\"cmd\":\"gl_coherence\",\"tail\":0}')\"\n";
    const std::string out = run.run(body);
    ASSERT_NE(out.find("psxmorvek: renderer = opengl (opengl)"), std::string::npos) << out;
    for (const auto& sz : sizes) {
        SCOPED_TRACE(sz.name);
        const Picture shot = read_xwd(run.dir / (std::string(sz.name) + ".xwd"));
        ASSERT_EQ(shot.width, sz.w) << out;
        ASSERT_EQ(shot.height, sz.h);
        int bar_light = 0;
        EXPECT_LE(window_picture_error(shot, native, &bar_light), 1) << "the picture, channel by channel";
        EXPECT_EQ(bar_light, 0) << "black bars";
    }
    {
        // The note's dark box at the margin (16 in a 960-line window, over the
        // black bar), white text inside it.
        const Picture note = read_xwd(run.dir / "note.xwd");
        ASSERT_EQ(note.height, 960) << out;
        const uint8_t* box = note.at(18, 18);
        EXPECT_EQ(box[0], 0x20) << "the box";
        EXPECT_EQ(box[1], 0x20);
        int ink = 0;
        for (int y = 16; y < 16 + 56; ++y)
            for (int x = 16; x < 16 + 200; ++x) ink += note.at(x, y)[0] == 255 && note.at(x, y)[2] == 255;
        EXPECT_GT(ink, 100) << "text in the box";
        EXPECT_EQ(note.at(8, 8)[0], 0) << "outside the box the bar stays black";
    }
    {
        // The volume bar at 95%, twice its size at the right edge of the
        // 640 x 960 window, halfway down, over the picture.
        const Picture shot = read_xwd(run.dir / "volume.xwd");
        ASSERT_EQ(shot.height, 960) << out;
        static uint32_t bar[kHostOsdVolumeW * kHostOsdVolumeH];
        host_osd_render_volume(95, bar);
        const HostOsdPlace at = host_osd_place_volume(shot.width, shot.height, kHostOsdVolumeW, kHostOsdVolumeH);
        EXPECT_EQ(at.scale, 2);
        int off = 0;
        for (int y = 0; y < kHostOsdVolumeH * at.scale; ++y)
            for (int x = 0; x < kHostOsdVolumeW * at.scale; ++x) {
                const uint32_t want = bar[(y / at.scale) * kHostOsdVolumeW + x / at.scale];
                const uint8_t* got = shot.at(at.x + x, at.y + y);
                off += std::abs(int(got[0]) - int((want >> 16) & 255)) > 1 ||
                       std::abs(int(got[1]) - int((want >> 8) & 255)) > 1 ||
                       std::abs(int(got[2]) - int(want & 255)) > 1;
            }
        EXPECT_EQ(off, 0) << "pixels of the bar that differ";
    }
    auto reply = [&](const std::string& key) {
        const size_t at = out.find(key + "=");
        if (at == std::string::npos) return nlohmann::json();
        const size_t end = out.find('\n', at);
        return nlohmann::json::parse(out.substr(at + key.size() + 1, end - at - key.size() - 1), nullptr, false);
    };
    const nlohmann::json ring = reply("ring"), perf = reply("perf"), coh = reply("coh");
    ASSERT_TRUE(ring.is_object()) << out;
    ASSERT_FALSE(ring["events"].empty()) << ring.dump();
    // The boot's black frames, then the picture's own presents (an unchanged
    // frame is skipped, so the picture's are few).
    int pictures = 0;
    for (const nlohmann::json& e : ring["events"]) {
        if (e[2] == "blank") continue;
        EXPECT_EQ(e[2], "native43") << e.dump();
        EXPECT_EQ(e[4], native.width) << "source width";
        ++pictures;
    }
    EXPECT_GT(pictures, 0) << ring.dump();
    EXPECT_GT(perf.value("swaps", 0u), 0u) << perf.dump();
    EXPECT_GT(coh["present"].value("swaps", 0u), 0u) << coh.dump();
    EXPECT_GT(coh["present"].value("skips", 0u), 0u) << "the unchanged picture is not drawn again " << coh.dump();
}

// The OpenGL window is the same picture, byte for byte, with the render
// thread off and on (one and three frames in flight, and with the present
// thread at two, three and four slots): its presents are
// records the render thread replays, and sixty frames of them take the
// context back to the emulation thread no more than a debug request does.
TEST(HostLoopProcess, OpenGlWindowIsTheSameWithTheRenderThread) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const struct {
        const char* name;
        const char* env;
        const char* line;  // in the log
    } cases[] = {{"direct", "", ""},
                 {"render_thread", "PSX_RENDER_THREAD=1 ", "render thread on (OpenGL, 2 frame(s) in flight)"},
                 {"three_in_flight", "PSX_RENDER_THREAD=1 PSX_RENDER_THREAD_FRAMES=3 ",
                  "render thread on (OpenGL, 3 frame(s) in flight)"},
                 {"present_thread_2", "PSX_RENDER_THREAD=1 PSX_PRESENT_THREAD=1 PSX_PRESENT_THREAD_SLOTS=2 ",
                  "present thread on (2 slots)"},
                 {"present_thread_3", "PSX_RENDER_THREAD=1 PSX_PRESENT_THREAD=1 ", "present thread on (3 slots)"},
                 {"present_thread_4", "PSX_RENDER_THREAD=1 PSX_PRESENT_THREAD=1 PSX_PRESENT_THREAD_SLOTS=4 ",
                  "present thread on (4 slots)"}};
    // Well past the boot's frames (the picture is up by frame 60), whatever the load.
    const std::string report = "ask '{\"id\":4,\"cmd\":\"render_thread\"}'";
    const std::string body =
        "i=0; until [ \"$(frame)\" -ge 120 ] || [ $i -gt 1200 ]; do i=$((i+1)); sleep 0.05; done\n"
        "echo \"first=$(" +
        report + ")\"; frames 60; echo \"later=$(" + report + ")\"; shot picture\n";
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n",
                      fixture_program("present_picture.exe", 1000000));
        run.env = c.env;
        const std::string out = run.run(body);
        ASSERT_NE(out.find("psxmorvek: renderer = opengl (opengl)"), std::string::npos) << out;
        if (*c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            const auto reply = [&](const char* key) {
                const size_t at = out.find(key);
                const size_t end = at == std::string::npos ? at : out.find('\n', at);
                return nlohmann::json::parse(
                    at == std::string::npos ? std::string("{}") : out.substr(at + strlen(key), end - at - strlen(key)),
                    nullptr, false);
            };
            const nlohmann::json first = reply("first="), later = reply("later=");
            ASSERT_TRUE(first.is_object() && later.is_object()) << out;
            EXPECT_GE(later.value("presents", uint64_t(0)), first.value("presents", uint64_t(0)) + 50) << out;
            EXPECT_LE(later.value("acquires", uint64_t(0)), first.value("acquires", uint64_t(0)) + 2) << out;
            // Nor did the black frames before the picture.
            for (const auto& e : later["recent_acquires"]) EXPECT_NE(e.value("reason", ""), "present_blank") << out;
            // The present thread swapped every frame the render thread
            // submitted (a still picture: the unchanged ones are skipped).
            const bool pt = std::string(c.name).rfind("present_thread", 0) == 0;
            const nlohmann::json& t = later["present_thread"];
            EXPECT_EQ(t.value("active", -1), pt ? 1 : 0) << out;
            if (pt) {
                EXPECT_GT(t.value("presents", uint64_t(0)), 0u) << out;
                EXPECT_EQ(t.value("presents", uint64_t(0)), t.value("submits", uint64_t(1))) << out;
            }
        }
        const std::string shot = read_text(run.dir / "picture.xwd");
        ASSERT_GT(read_xwd(run.dir / "picture.xwd").width, 0) << out;
        if (first.empty()) first = shot;
        else EXPECT_TRUE(shot == first) << "the window differs from the direct run's";
    }
}

// The demo disc's frames `from`..`to`, captured headless on the software
// renderer (the guest is deterministic, so these are the frames any run shows).
std::vector<Picture> demo_software_frames(uint64_t from, uint64_t to) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const RunResult r = run_program(
        exe,
        {"--headless", "--bios", demo_rom().string(), "--disc", demo_cue().string(), "--memcard-dir", "cards",
         "--capture-out", "cap", "--capture-from", std::to_string(from), "--capture-to", std::to_string(to)},
        {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<Picture> frames;
    for (uint64_t f = from; f <= to; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(f));
        frames.push_back(read_png(tree.root / "cap" / name));
    }
    return frames;
}

// The demo disc in a window, held by the debug server's host pause after
// frame 120: the window against the software renderer's headless captures of
// the held frame's neighbours, as the largest channel difference over the
// fitted area of the closest one (-1 when the run failed); lit pixels outside
// the area go to `bars`. The capture numbers a picture two below the frame
// counter the program holds at (its first vblank writes nothing and a file is
// written on the vblank after its picture), so held frame N is capture N-2.
int held_demo_window_error(const std::string& settings, int* bars, std::string* why, int area_scale = 0,
                           int edges_apart = 0) {
    WindowRun run(settings);
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
    const std::string out = run.run(
        "i=0; until [ \"$(frame)\" -ge 60 ] 2>/dev/null || [ $i -gt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
        "echo \"pause=$(ask '{\"id\":5,\"cmd\":\"host_pause\",\"on\":1}')\"\n"
        // The guest holds at the frame after the one the request was served in.
        "a=$(frame); i=0; while :; do sleep 0.05; b=$(frame); [ \"$a\" = \"$b\" ] && break; a=$b; i=$((i+1)); "
        "[ $i -gt 400 ] && break; done\n"
        "shot held\n"
        "echo \"held=$(frame)\"");
    *why = out;
    const size_t at = out.find("held=");
    if (out.find("\"ok\":true,\"depth\":1") == std::string::npos || at == std::string::npos) return -1;
    const uint64_t held = std::strtoull(out.c_str() + at + 5, nullptr, 10);
    const Picture shot = read_xwd(run.dir / "held.xwd");
    if (held < 60 || shot.width != 960 || shot.height != 720) return -1;
    const std::vector<Picture> frames = demo_software_frames(held - 3, held - 1);
    int best = 256;
    *why = "held " + std::to_string(held) + ":";
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].width <= 0) return -1;
        int lit = 0;
        const int err = window_picture_error(shot, frames[i], &lit, area_scale, edges_apart);
        *why += " capture " + std::to_string(held - 3 + i) + " differs by " + std::to_string(err);
        if (err < best) best = err, *bars = lit;
    }
    return best;
}

// Why a demo-disc window test cannot run here, or null.
const char* demo_window_missing() {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        return "xvfb-run, xdotool or xwd is not installed";
    if (!fs::exists(demo_rom()) || !fs::exists(demo_cue())) return "the demo disc is not built";
    return nullptr;
}

// An OpenGL window started full screen fills the screen: on a 1280 x 720
// screen the context's drawable is the screen's (video_info says so) and the
// 4:3 picture is lit across its middle, columns 160..1119 (made full screen
// before its context, the drawable kept the window's 960 columns).
TEST(HostLoopProcess, AFullScreenOpenGlWindowFillsTheScreen) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    WindowRun run("[video]\nrenderer = \"opengl\"\nfullscreen = 1\nantialiasing = false\n");
    run.screen = "1280x720x24";
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
    run.env = "PSX_INTERNAL_RESOLUTION=1x ";
    const std::string out = run.run(
        "i=0; until [ \"$(frame)\" -ge 60 ] 2>/dev/null || [ $i -gt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
        "echo info=$(ask '{\"id\":4,\"cmd\":\"video_info\"}')\n"
        "xwd -id $w -silent > full.xwd\n");
    ASSERT_NE(out.find("psxmorvek: renderer = opengl"), std::string::npos) << out;
    const size_t at = out.find("info=");
    ASSERT_NE(at, std::string::npos) << out;
    const nlohmann::json info = nlohmann::json::parse(out.substr(at + 5, out.find('\n', at) - at - 5), nullptr, false);
    EXPECT_EQ(info.value("drawable_w", -1), 1280) << out;
    EXPECT_GE(info.value("drawable_h", -1), 720) << out;
    const Picture full = read_xwd(run.dir / "full.xwd");
    ASSERT_EQ(full.width, 1280) << out;
    auto lit = [&](int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 300; y < 420; y += 8) n += full.at(x, y)[0] + full.at(x, y)[1] + full.at(x, y)[2] > 30;
        return n;
    };
    EXPECT_GT(lit(1000, 1110), 110 * 15 / 2) << "the picture's right part, past the 960th column";
    EXPECT_GT(lit(170, 280), 110 * 15 / 2) << "its left part";
    EXPECT_EQ(lit(1130, 1280), 0) << "the bar right of it";
    EXPECT_EQ(lit(0, 150), 0) << "the bar left of it";
}

// The same keybinds.ini on the demo disc: pressing Q, which the store bound
// to Cross, takes the cube's texture away in the window (a Cross press
// turns it off in the demo); the largest step of red across the cube tells
// a checker from a smooth ramp.
TEST(HostLoopProcess, QTheStoreBoundToCrossTakesTheDemosCubeTextureAway) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    WindowRun run("[controller]\np1_device = \"keyboard\"\n[video]\nantialiasing = false\n");
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
    const fs::path ini = run.exe.parent_path() / "keybinds.ini";
    psx_keybinds_reset_all();
    psx_keybinds_init(run.exe.c_str());
    mui_psx_binds_host_defaults(nullptr, 0);
    enum { kCross = 6 };
    ASSERT_EQ(mui_psx_binds_set_slot(ini.c_str(), 0, kCross, 0, launcher_key_code_from_name("Q")), 1);
    ASSERT_EQ(mui_psx_binds_set_slot(ini.c_str(), 0, kCross, 1, LAUNCHER_KEY_MOUSE1), 1);
    ASSERT_NE(read_text(ini).find("\n[guncon]\n"), std::string::npos);
    const std::string out = run.run(
        "frames 60; xwd -id $w -silent > before.xwd; xdotool keydown q; frames 8; "
        "echo held=$(ask '{\"id\":1,\"cmd\":\"pad_status\"}'); xwd -id $w -silent > held.xwd; xdotool keyup q");
    const char* field = "\"slot0\":{\"buttons\":\"";
    const size_t b = out.find(field, out.find("held="));
    ASSERT_NE(b, std::string::npos) << out;
    EXPECT_EQ(std::strtol(out.c_str() + b + std::strlen(field), nullptr, 16) & 0x4000, 0)
        << "Cross held on port 1 (Q is L1's default too)\n"
        << out;
    const Picture before = read_xwd(run.dir / "before.xwd"), held = read_xwd(run.dir / "held.xwd");
    ASSERT_GT(held.width, 0) << out;
    ASSERT_EQ(before.width, held.width) << out;
    // The cube's box of the 320x240 frame, scaled to the window.
    const int sx = held.width / 320, sy = held.height / 240;
    ASSERT_GE(sx, 1);
    ASSERT_GE(sy, 1);
    const auto max_step = [&](const Picture& p) {
        int m = 0;
        for (int y = 105 * sy; y < 135 * sy; ++y)
            for (int x = 145 * sx; x + 1 < 175 * sx; ++x)
                m = std::max(m, std::abs(int(p.at(x, y)[0]) - int(p.at(x + 1, y)[0])));
        return m;
    };
    EXPECT_GT(max_step(before), 64) << "the cube is textured";
    EXPECT_LT(max_step(held), 16) << "Q took the cube's texture away";
}

// The software window held on the demo disc shows exactly the captured frame.
TEST(HostLoopProcess, WindowHeldOnTheDemoDiscShowsTheCapturedFrame) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    int bars = 0;
    std::string why;
    const int err = held_demo_window_error("[video]\nantialiasing = false\n", &bars, &why);
    ASSERT_GE(err, 0) << why;
    EXPECT_LE(err, 1) << why;
    EXPECT_EQ(bars, 0) << "black outside the picture";
}

// The same on OpenGL at the default internal scale (4x): the 1280-wide GPU
// copy is resolved into the 960-pixel window by the present's area resolve,
// one linear read a window pixel, so away from the primitives' edges and the
// texels' borders (which the copy draws at its own resolution, every sample
// of a native pixel included) the window is the software frame as that read
// sees the copy enlarged 4x, within 2 (the driver's filter weights are
// coarser than exact fractions); the 1x frames captured equal the software
// run's (GlCaptureProcess).
TEST(HostLoopProcess, OpenGlWindowHeldOnTheDemoDiscShowsTheSoftwareFrame) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    int bars = 0;
    std::string why;
    const int err = held_demo_window_error("[video]\nrenderer = \"opengl\"\nantialiasing = false\n", &bars, &why, 4, 4);
    ASSERT_GE(err, 0) << why;
    EXPECT_LE(err, 2) << why;
    EXPECT_EQ(bars, 0) << "black outside the picture";
}

// The pixels of `text` (8x8 font, one logical pixel a font pixel, drawn at
// logical (x, y) of the 640 x 480 area) that the 960 x 720 window shows in
// the wrong colour: a font pixel is `rgb`, the rest of its cell is not. Each
// logical pixel is read at the window pixel nearest its centre (1.5x).
int glyph_misses(const Picture& p, const char* text, int x, int y, uint32_t rgb, std::string* where) {
    int misses = 0;
    for (int i = 0; text[i]; ++i) {
        const uint8_t* g = host_font8x8_glyph(text[i]);
        for (int row = 0; g && row < 8; ++row)
            for (int bit = 0; bit < 8; ++bit) {
                const int wx = (3 * (x + i * 8 + bit) + 1) / 2, wy = (3 * (y + row) + 1) / 2;
                const uint8_t* px = p.at(wx, wy);
                const bool lit = std::abs(int(px[0]) - int(rgb >> 16 & 0xFF)) <= 24 &&
                                 std::abs(int(px[1]) - int(rgb >> 8 & 0xFF)) <= 24 &&
                                 std::abs(int(px[2]) - int(rgb & 0xFF)) <= 24;
                if (lit != bool(g[row] >> bit & 1)) {
                    if (!misses++) *where = "first at glyph " + std::to_string(i) + " row " + std::to_string(row);
                }
            }
    }
    return misses;
}

// The rewind view and the slot menu are drawn over the held picture at the
// window's size, in a software window as in an OpenGL one: F8 slides the
// strip in along the bottom (the selected thumbnail's gold frame left of
// logical x 260, "REWIND" in gold), the picture above it unchanged; F7 shows
// the menu's header band and cards. Their 8x8 text reads at the window's
// scale, every glyph row of it (squeezed into the 232-line picture first,
// about every other row went). Each key closes its view again.
TEST(HostLoopProcess, WindowsShowTheRewindViewAndTheSlotMenuAtTheirSize) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    for (const char* renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        WindowRun run(std::string("[video]\nrenderer = \"") + renderer + "\"\nantialiasing = false\n");
        run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
        // At 1x the GL run is quick enough for the run's time limit under load.
        run.env = "PSX_REWIND=1 PSX_REWIND_INTERVAL=1 PSX_INTERNAL_RESOLUTION=1x ";
        // until_reply CMD KEY VALUE: asks CMD (bounded) until its reply holds "KEY":VALUE.
        const std::string out = run.run(
            "until_reply() { i=0; until ask \"{\\\"id\\\":6,\\\"cmd\\\":\\\"$1\\\"}\" | grep -qE \"\\\"$2\\\":$3\"; "
            "do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done; }\n"
            "i=0; until [ \"$(frame)\" -ge 40 ] 2>/dev/null || [ $i -gt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
            // The running picture changes every frame: one shot of it.
            "xwd -id $w -silent > plain.xwd\n"
            // "open" turns true at the key; the view's polls show passes (and their
            // presents) have run with it open, and "slid_in" that its slide has
            // ended, before the shot (a slow host can show one slide step twice).
            "xdotool key F8; until_reply rewind_status open true; "
            "until_reply rewind_status nav_polls '([3-9]|[1-9][0-9]+)'; until_reply rewind_status slid_in true; "
            "shot strip\n"
            "xdotool key F8; until_reply rewind_status open false\n"
            "xdotool key F7; until_reply overlay_status save_menu_open true; shot menu\n"
            "xdotool key F7; until_reply overlay_status save_menu_open false\n");
        ASSERT_NE(out.find(std::string("psxmorvek: renderer = ") + renderer), std::string::npos) << out;
        ASSERT_NE(out.find("psxmorvek: rewind on ("), std::string::npos) << out;
        const Picture plain = read_xwd(run.dir / "plain.xwd"), strip = read_xwd(run.dir / "strip.xwd"),
                      menu = read_xwd(run.dir / "menu.xwd");
        ASSERT_EQ(plain.width, 960) << out;
        ASSERT_EQ(strip.width, 960) << out;
        ASSERT_EQ(menu.width, 960) << out;
        ASSERT_EQ(strip.height, 720);
        // The 960 x 720 window is the whole 4:3 area: logical (x, y) is (1.5x, 1.5y).
        auto is = [](const uint8_t* px, uint32_t rgb) {
            return std::abs(int(px[0]) - int(rgb >> 16 & 0xFF)) <= 1 &&
                   std::abs(int(px[1]) - int(rgb >> 8 & 0xFF)) <= 1 && std::abs(int(px[2]) - int(rgb & 0xFF)) <= 1;
        };
        int gold = 0, title = 0;
        for (int y = 490; y < 620; ++y) gold += is(strip.at(387, y), 0xFFD24D);
        for (int y = 468; y < 480; ++y)
            for (int x = 18; x < 90; ++x) title += is(strip.at(x, y), 0xFFD24D);
        EXPECT_GT(gold, 100) << "the selected thumbnail's frame (logical x 258, the view's rows 17..112)";
        EXPECT_GT(title, 20) << "REWIND at the view's (12, 8)";
        // Every font pixel of the strip's title (the view's top on logical line
        // 304), of its "SEEK" label, and of the menu's key label in its header.
        std::string where;
        EXPECT_EQ(glyph_misses(strip, "REWIND", 12, 304 + 8, 0xFFD24D, &where), 0) << where;
        EXPECT_EQ(glyph_misses(strip, "SEEK", 36, 304 + 159, 0xE2E5EB, &where), 0) << where;
        EXPECT_EQ(glyph_misses(menu, "F7 MENU", 432, 18, 0xB8BDC8, &where), 0) << where;
        // The guest ran on between the two shots, so the picture above the view is
        // judged by its light, not against the earlier shot: lit above logical line
        // 304, the panel's dark margin below it (between "REWIND" and the counter).
        auto dark_in = [](const Picture& p, int y0, int y1, int x0, int x1) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) n += p.at(x, y)[0] < 48 && p.at(x, y)[1] < 48 && p.at(x, y)[2] < 48;
            return n;
        };
        EXPECT_EQ(dark_in(strip, 460, 476, 100, 170), 16 * 70) << "the view from logical line 304";
        EXPECT_LT(dark_in(strip, 400, 452, 0, 960), 52 * 960 * 3 / 4) << "the picture above it";
        EXPECT_TRUE(is(menu.at(3, 3), 0x171B25)) << "header band";
        EXPECT_TRUE(is(menu.at(3, 300), 0x0F1118)) << "body";
        EXPECT_TRUE(is(menu.at(150, 150), 0x2B2830)) << "the selected first card (logical 100, 100)";
        EXPECT_TRUE(is(menu.at(150, 300), 0x191D27)) << "the second card (logical 100, 200)";
        EXPECT_TRUE(is(menu.at(150, 450), 0x191D27)) << "the third card (logical 100, 300)";
    }
}

// In a software window under Xvfb, F8 then the debug server's present_shot
// shows the rewind strip slid in along the bottom of the held picture (the
// selected thumbnail's gold frame left of logical x 260), and F7 the slot
// menu's header band and its three cards.
TEST(HostLoopProcess, SoftwareWindowPresentShotsShowTheRewindViewAndTheSlotMenu) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    WindowRun run;
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + demo_cue().string() + "'";
    run.env = "PSX_REWIND=1 PSX_REWIND_INTERVAL=1 ";
    const std::string out = run.run(
        "until_reply() { i=0; until ask \"{\\\"id\\\":6,\\\"cmd\\\":\\\"$1\\\"}\" | grep -qE \"\\\"$2\\\":$3\"; do "
        "i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done; }\n"
        // pshot NAME: a present shot, waited for until the presenter served it.
        "seq() { ask '{\"id\":8,\"cmd\":\"present_shot_seq\"}' | grep -o '\"seq\":[0-9]*'; }\n"
        "pshot() { s=$(seq); ask \"{\\\"id\\\":9,\\\"cmd\\\":\\\"present_shot\\\",\\\"path\\\":\\\"$1\\\"}\"; i=0; "
        "while [ \"$(seq)\" = \"$s\" ] && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.05; done; }\n"
        "i=0; until [ \"$(frame)\" -ge 40 ] 2>/dev/null || [ $i -gt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
        "xdotool key F8; until_reply rewind_status open true; until_reply rewind_status slid_in true; "
        "pshot strip.png\n"
        "xdotool key F8; until_reply rewind_status open false\n"
        "xdotool key F7; until_reply overlay_status save_menu_open true; pshot menu.png\n"
        "xdotool key F7; until_reply overlay_status save_menu_open false\n");
    ASSERT_NE(out.find("psxmorvek: rewind on ("), std::string::npos) << out;
    Picture strip, menu;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(run.tree.root, ec)) {
        if (e.path().filename() == "strip.png") strip = read_png(e.path());
        if (e.path().filename() == "menu.png") menu = read_png(e.path());
    }
    ASSERT_EQ(strip.width, 320) << out;
    ASSERT_EQ(menu.width, 320) << out;
    auto is = [](const uint8_t* px, uint32_t rgb) {
        return px[0] == (rgb >> 16 & 0xFF) && px[1] == (rgb >> 8 & 0xFF) && px[2] == (rgb & 0xFF);
    };
    int gold = 0;
    for (int y = 155; y < 215; ++y) gold += is(strip.at(129, y), 0xFFD24D);
    EXPECT_GT(gold, 40) << "the selected thumbnail's frame left of logical x 260";
    EXPECT_TRUE(strip.at(2, 153)[0] < 48 && strip.at(2, 153)[1] < 48 && strip.at(2, 153)[2] < 48)
        << "the view's top line (176 of 480 logical lines from the bottom)";
    EXPECT_TRUE(is(menu.at(2, 2), 0x171B25)) << "header band";
    EXPECT_TRUE(is(menu.at(50, 50), 0x2B2830)) << "the selected first card (logical 100, 100)";
    EXPECT_TRUE(is(menu.at(50, 100), 0x191D27)) << "the second card (logical 100, 200)";
    // (The strip may still be sliding out over the menu's lower part.)
    EXPECT_TRUE(is(menu.at(50, 150), 0x191D27)) << "the third card (logical 100, 300)";
}

// At 1x and 3x the surface fills the window without a resolve, and with
// "Smooth scaling" off it is sampled nearest: the held OpenGL window (drawn
// again from the held source picture, no larger than the window) shows the
// software frame, the demo's dithered backdrop included (dithering is on by
// default and the rasteriser never dithers); at 3x away from the edges,
// which the surface draws at its own resolution, within a shading step.
TEST(HostLoopProcess, OpenGlWindowAt3xHeldOnTheDemoDiscShowsTheSoftwareFrame) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    for (const char* scale : {"1x", "3x"}) {
        SCOPED_TRACE(scale);
        int bars = 0;
        std::string why;
        const int err = held_demo_window_error(std::string("[video]\nrenderer = \"opengl\"\nantialiasing = false\n"
                                                           "internal_resolution = \"") +
                                                   scale + "\"\n",
                                               &bars, &why, 0, std::string(scale) != "1x" ? 12 : 0);
        ASSERT_GE(err, 0) << why;
        // At 3x the shading (and the dither on it) is the samples' own, so a
        // sample inside a native pixel may hold the next 5-bit step, 8 or 9.
        EXPECT_LE(err, std::string(scale) != "1x" ? 9 : 1) << why;
        EXPECT_EQ(bars, 0) << "black outside the picture";
    }
}

// A window on OpenGL at a dynamic-resolution level below the surface's
// ceiling shows what the same scale shows as the fixed internal scale.
TEST(HostLoopProcess, OpenGlWindowAtALowerLevelShowsThePicture) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const struct {
        const char* name;
        const char* settings;
        const char* env;
    } runs[] = {
        {"fixed_2x", "internal_resolution = \"2x\"\n", ""},
        {"level_2_of_4", "internal_resolution = \"4x\"\n", "PSX_DYNRES_FORCE=2 PSX_DYNRES_MIN=native "},
    };
    std::vector<Picture> shots;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        WindowRun run(std::string("[video]\nrenderer = \"opengl\"\nantialiasing = false\n") + r.settings,
                      fixture_program("present_picture.exe", 1000000));
        run.env = r.env;
        const std::string out = run.run(
            "frames 30; shot shot\n"
            "echo \"video=$(ask '{\"id\":2,\"cmd\":\"video_info\"}')\"");
        EXPECT_NE(out.find("\"effective_scale\":2,"), std::string::npos) << out;
        shots.push_back(read_xwd(run.dir / "shot.xwd"));
        ASSERT_EQ(shots.back().width, 960) << out;
    }
    int worst = 0;
    for (int y = 0; y < shots[0].height; ++y)
        for (int x = 0; x < shots[0].width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(shots[0].at(x, y)[c]) - int(shots[1].at(x, y)[c])));
    EXPECT_EQ(worst, 0) << "the same window picture";
}

// F6 draws scanlines over the picture in the window and takes them away
// again: a column of the fixture's red quadrant alternates between full and
// darkened rows only while they are on.
TEST(HostLoopProcess, ScanlinesKeyDarkensPictureLines) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    WindowRun run("", fixture_program("present_picture.exe", 1000000));
    // The first shot waits for the picture: thirty guest frames.
    const std::string out = run.run(
        "frames 30; shot off; xdotool key F6; frames 3; shot on off differ; "
        "xdotool key F6; frames 3; shot again off same");
    const struct {
        const char* shot;
        bool lines;
    } cases[] = {{"off", false}, {"on", true}, {"again", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        const Picture p = read_xwd(run.dir / (std::string(c.shot) + ".xwd"));
        ASSERT_EQ(p.width, 960) << out;
        int lo = 255, hi = 0;
        for (int y = 90; y < 150; ++y) {
            const int red = p.at(100, y)[0];
            lo = std::min(lo, red);
            hi = std::max(hi, red);
        }
        EXPECT_GT(hi, 240) << "the red quadrant";
        if (c.lines) EXPECT_LT(lo, 160) << "darkened rows between the lines";
        else EXPECT_GT(lo, 240) << "no scanlines";
    }
}

// F switches the frame-rate readout: the window title gains the game rate
// once a second, and loses it again when the readout goes off.
TEST(HostLoopProcess, FrameRateKeyShowsTheRateInTheTitle) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run;
    // shotw: the width of the on-screen text image now (empty when none shows).
    const std::string out = run.run(
        "shotw() { ask '{\"id\":9,\"cmd\":\"host_osd_shot\",\"path\":\"osd.argb\"}' | grep -o "
        "'\"width\":[0-9]*' | grep -o '[0-9]*$'; }\n"
        "echo \"title0=$(xdotool getwindowname $w)\"; xdotool key f; sleep 2.5; echo \"title1=$(xdotool getwindowname "
        "$w)\"; "
        // Once the key's message is gone the status line stays.
        "i=0; while [ $i -lt 400 ]; do [ \"$(shotw)\" -gt " +
        std::to_string(osd_text_width("FPS readout off")) +
        " ] 2>/dev/null && break; i=$((i+1)); sleep 0.025; done; echo \"osd1=$(shotw)\"; "
        "xdotool key f; sleep 0.5; echo \"title2=$(xdotool getwindowname $w)\"; "
        "i=0; while [ $i -lt 400 ]; do [ -z \"$(shotw)\" ] && break; i=$((i+1)); sleep 0.025; done; "
        "echo \"osd2=$(shotw)\"");
    auto title = [&](const std::string& key) {
        const size_t at = out.find(key + "=");
        return at == std::string::npos ? std::string("?")
                                       : out.substr(at + key.size() + 1, out.find('\n', at) - at - key.size() - 1);
    };
    EXPECT_EQ(title("title0"), "Kestravo Morvek") << out;
    EXPECT_NE(title("title1").find("Kestravo Morvek  [Game "), std::string::npos) << out;
    EXPECT_NE(title("title1").find(" [Present "), std::string::npos) << "the present cadence follows\n" << out;
    EXPECT_EQ(title("title2"), "Kestravo Morvek") << out;
    EXPECT_NE(out.find("[FPS] game: "), std::string::npos) << "the console line once a second";
    // "Game N FPS  R.RRx" is longer than either of the key's messages.
    int status_w = 0;
    EXPECT_EQ(std::sscanf(title("osd1").c_str(), "%d", &status_w), 1) << out;
    EXPECT_GT(status_w, osd_text_width("FPS readout off")) << out;
    EXPECT_EQ(title("osd2"), "") << "the readout off clears the status line\n" << out;
}

// The keys of views this build does not have say so in the log (and on
// screen) rather than doing nothing; rewind says it is off. (F7 opens the
// slot menu: RewindProcess.TheSlotMenuShowsItsCardsAndSaves.)
TEST(HostLoopProcess, KeysWithoutTheirViewSaySo) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const struct {
        const char* key;
        const char* line;
    } cases[] = {{"F8", "psxmorvek: Rewind is off — enable it in Settings"}};
    std::string body;
    int n = 0;
    for (const auto& c : cases)
        body += std::string("xdotool key ") + c.key + "; says " + std::to_string(++n) + " '" + c.line + "'; ";
    WindowRun run;
    const std::string out = run.run(body);
    for (const auto& c : cases) {
        size_t want = 0, got = 0;
        for (const auto& other : cases) want += std::string(other.line) == c.line;
        for (size_t at = out.find(c.line); at != std::string::npos; at = out.find(c.line, at + 1)) ++got;
        EXPECT_EQ(got, want) << c.key << " (one line a press)\n" << out;
    }
}

// F10, Ctrl+L and the pad chord Back + left stick open the built-in game
// menu over the held picture in a software window; Escape or Circle on its
// section list and the menu key close it.
// A script line asking the game menu's state (bounded) until it is open or
// closed.
std::string until_menu(bool open) {
    const std::string want = open ? "true" : "false";
    return "i=0; until ask '{\"id\":3,\"cmd\":\"runtime_menu\"}' | grep -q '\"open\":" + want +
           "'; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; ";
}

// Waits (bounded) until menu_host reports the overlay's menu open (or shut).
std::string until_overlay(bool open) {
    return "i=0; until ask '{\"id\":3,\"cmd\":\"menu_host\"}' | grep -q '\"open\":" + std::string(open ? "1" : "0") +
           "'; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; ";
}

// Waits (bounded) until the ImGui overlay has drawn the menu twice: the
// first of those frames has then been swapped onto the window.
std::string until_overlay_drawn() {
    return "i=0; until [ \"$(ask '{\"id\":4,\"cmd\":\"menu_host\"}' | grep -o '\"overlay_frames\":[0-9]*' | "
           "grep -o '[0-9]*$')\" -ge 2 ] 2>/dev/null; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; ";
}

// Waits (bounded) until menu_host's reply carries the member.
std::string until_host(const std::string& member) {
    return "i=0; until ask '{\"id\":4,\"cmd\":\"menu_host\"}' | grep -q '" + member +
           "'; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; done; ";
}

// Pixels of the menu panel's outline colour (the palette's accent; the
// game has none of it).
// Pixels in the menu's accent (the launcher palette's accent2, drawn with
// truncated channels).
int menu_accent_pixels(const Picture& p) {
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    const int r = int(th.accent2[0] * 255), g = int(th.accent2[1] * 255), b = int(th.accent2[2] * 255);
    int accent = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) accent += p.at(x, y)[0] == r && p.at(x, y)[1] == g && p.at(x, y)[2] == b;
    return accent;
}

TEST(HostLoopProcess, MenuKeysOpenTheGameMenu) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    WindowRun run;
    auto pad = [](const char* word) {
        return std::string("ask '{\"id\":2,\"cmd\":\"set_input\",\"layer\":\"host\",\"buttons\":\"") + word +
               "\"}' > /dev/null; ";
    };
    const std::string until_open = until_menu(true), until_closed = until_menu(false);
    const std::string out =
        run.run("frames 30; shot before; xdotool key F10; " + until_open +
                "shot menu before differ; xdotool key Escape; " + until_closed +
                "frames 5; echo \"after_escape=$(ask '{\"id\":5,\"cmd\":\"runtime_menu\"}')\"; "
                "xdotool key ctrl+l; " +
                until_open +
                "echo \"ctrl_l=$(ask '{\"id\":6,\"cmd\":\"runtime_menu\"}')\"; "
                "xdotool key ctrl+l; " +
                until_closed + "frames 5; echo \"closed=$(ask '{\"id\":7,\"cmd\":\"runtime_menu\"}')\"; " +
                // Back + left stick on the host pad, then Circle instead.
                pad("0xFFFC") + until_open + "echo \"chord=$(ask '{\"id\":8,\"cmd\":\"runtime_menu\"}')\"; " +
                pad("0xDFFF") + until_closed + "echo \"circle=$(ask '{\"id\":9,\"cmd\":\"runtime_menu\"}')\"");
    EXPECT_NE(out.find("psxmorvek: in-game menu open"), std::string::npos) << out;
    EXPECT_EQ(out.find("The in-game menu is not part of this build"), std::string::npos) << out;
    EXPECT_NE(out.find("after_escape={\"id\":5,\"ok\":true,\"open\":false"), std::string::npos) << out;
    EXPECT_NE(out.find("ctrl_l={\"id\":6,\"ok\":true,\"open\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("closed={\"id\":7,\"ok\":true,\"open\":false"), std::string::npos) << out;
    EXPECT_NE(out.find("chord={\"id\":8,\"ok\":true,\"open\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("circle={\"id\":9,\"ok\":true,\"open\":false"), std::string::npos) << out;
    // The panel's outline is the palette's accent; the game has none of it.
    const struct {
        const char* shot;
        bool panel;
    } shots[] = {{"before", false}, {"menu", true}};
    for (const auto& c : shots) {
        SCOPED_TRACE(c.shot);
        const Picture p = read_xwd(run.dir / (std::string(c.shot) + ".xwd"));
        ASSERT_GT(p.width, 0) << out;
        if (c.panel) EXPECT_GT(menu_accent_pixels(p), 1000);
        else EXPECT_EQ(menu_accent_pixels(p), 0);
    }
}

// The mouse in the game menu's window: a click on a row acts on it (the
// Game section, then Resume closes the menu), and the pointer resting on a
// row selects it for the keys (Audio, then Return and Right step the volume).
// Points are the 640x480 menu's, scaled to the window. In an OpenGL window
// the menu shows over the held frame (its panel outline in a shot) and takes
// the same clicks.
TEST(HostLoopProcess, TheGameMenuTakesTheMouse) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const std::string until_open = until_menu(true), until_closed = until_menu(false);
    const std::string until_volume =
        "i=0; until ask '{\"id\":5,\"cmd\":\"menu_host\"}' | grep -q '\"volume\":65'; do i=$((i+1)); "
        "[ $i -gt 400 ] && break; sleep 0.025; done; ";
    // Row k of the section list or of a section: x 320, y 85 + 30k.
    const std::string at =
        "g=$(xdotool getwindowgeometry $w | grep -o '[0-9]*x[0-9]*'); W=${g%x*}; H=${g#*x}; "
        "pt() { xdotool mousemove --window $w $(($1 * W / 640)) $(($2 * H / 480)); }; ";
    // Game is the section list's fourth row (after Controls), Resume the
    // Game section's fourth row here (no save states).
    const std::string click_resume = "pt 320 175; xdotool click 1; pt 320 175; xdotool click 1; " + until_closed +
                                     "frames 3; echo \"menu=$(ask '{\"id\":6,\"cmd\":\"runtime_menu\"}')\"";
    const char* const kClosed = "menu={\"id\":6,\"ok\":true,\"open\":false";
    const std::string gl = "[video]\nrenderer = \"opengl\"\nantialiasing = false\n";
    const struct {
        const char* name;
        std::string settings, env, body;
        const char* expect;
        bool shot;
    } cases[] = {
        {"click", "", "", click_resume, kClosed, false},
        {"hover", "", "",
         "pt 320 115; xdotool key Return; xdotool key Right; " + until_volume +
             "echo \"host=$(ask '{\"id\":6,\"cmd\":\"menu_host\"}')\"",
         "\"volume\":65", false},
        // The menu's own image over the GL present, ImGui's overlay kept off.
        // The shot waits for the menu's loop to hold the guest (until then
        // the window shows game frames, two of them alike on a slow build),
        // then is taken again until the window shows more than the picture
        // before the menu key: a loaded host presents the open menu late.
        {"opengl_click", gl, "PSX_OVERLAY=0 ", until_host("\"paused\":1") + "shot menu before differ; " + click_resume,
         kClosed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run(c.settings + "[audio]\nvolume = 60\n");
        run.env = c.env;
        const std::string out = run.run("frames 10; xdotool mousemove --window $w 2 2; " + at +
                                        (c.shot ? "shot before; " : "") + "xdotool key F10; " + until_open + c.body);
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        EXPECT_EQ(out.find("The in-game menu is not part of this build"), std::string::npos) << out;
        if (c.shot) { EXPECT_GT(menu_accent_pixels(read_xwd(run.dir / "menu.xwd")), 1000) << out; }
    }
}

// An OpenGL window of a two-disc title draws the game menu with ImGui
// ("in-game menu ready (morvek-ui)"): F10 shows its centred 780x672 window in
// the palette's background over the dimmed game (the software image's
// outline is not there), a click on its Resume button closes it; Escape
// closes it too.
TEST(HostLoopProcess, OpenGlWindowDrawsTheGameMenuWithImgui) {
    if (!window_tools_present() || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    const std::string until_open = until_overlay(true), until_closed = until_overlay(false);
    const struct {
        const char* name;
        const char* close;
    } cases[] = {{"resume_button", "xdotool mousemove --window $w 800 653 click 1; "},
                 {"escape", "xdotool key Escape; "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n");
        run.two_disc_title();
        const std::string out =
            run.run("frames 60; xdotool mousemove --window $w 2 2; xwd -id $w -silent > before.xwd; xdotool key F10; " +
                    until_open + until_overlay_drawn() + until_host("\"ui_capture\":1") +
                    "echo \"host=$(ask '{\"id\":5,\"cmd\":\"menu_host\"}')\"; shot menu; " + c.close + until_closed +
                    until_host("\"ui_capture\":0") + "echo \"menu=$(ask '{\"id\":6,\"cmd\":\"runtime_menu\"}')\"; " +
                    "echo \"closed=$(ask '{\"id\":7,\"cmd\":\"menu_host\"}')\"");
        EXPECT_NE(out.find("psxmorvek: in-game menu ready (morvek-ui)"), std::string::npos) << out;
        EXPECT_NE(out.find("menu={\"id\":6,\"ok\":true,\"open\":false"), std::string::npos) << out;
        EXPECT_NE(out.find("host={\"id\":5,\"ok\":true,\"provider\":\"morvek-ui\",\"attached\":1"), std::string::npos)
            << out;
        // Registered by the program, it holds the game with the "overlay"
        // reason and takes the host's input while it is open.
        const size_t host = out.find("host="), closed = out.find("closed=");
        ASSERT_NE(host, std::string::npos) << out;
        ASSERT_NE(closed, std::string::npos) << out;
        const std::string open_reply = out.substr(host, out.find('\n', host) - host);
        const std::string closed_reply = out.substr(closed, out.find('\n', closed) - closed);
        for (const char* member : {"\"ui_capture\":1", "\"pause_reason\":\"overlay\"", "\"registered\":\"morvek-ui\"",
                                   "\"default_selection\":1"})
            EXPECT_NE(open_reply.find(member), std::string::npos) << member << "\n" << out;
        for (const char* member : {"\"ui_capture\":0", "\"pause_reason\":\"\""})
            EXPECT_NE(closed_reply.find(member), std::string::npos) << member << "\n" << out;
        const Picture p = read_xwd(run.dir / "menu.xwd");
        ASSERT_EQ(p.width, 960) << out;
        EXPECT_LT(menu_accent_pixels(p), 1000) << "not the software image";
        // Inside the window's left padding (window at 90, 24): the palette's
        // background (0.05, 0.06, 0.08) at 0.98 over the dimmed game.
        const uint8_t* in = p.at(100, 360);
        EXPECT_NEAR(in[0], 13, 3);
        EXPECT_NEAR(in[1], 15, 3);
        EXPECT_NEAR(in[2], 20, 3);
        const uint8_t* out_px = p.at(40, 360);
        EXPECT_FALSE(out_px[0] == in[0] && out_px[1] == in[1] && out_px[2] == in[2]) << "outside the window";
        // Beside the window the present darkened the game by the backdrop's
        // 150 of 255: what the blended dim gave. The shot before is taken
        // once the demo's picture stands (it is black for its first frames).
        const Picture game = read_xwd(run.dir / "before.xwd");
        ASSERT_EQ(game.width, 960) << out;
        EXPECT_GT(game.at(40, 360)[0] + game.at(40, 360)[1] + game.at(40, 360)[2], 30) << "the picture stands";
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out_px[ch], game.at(40, 360)[ch] * 105 / 255, 2) << "channel " << ch;
    }
}

struct OverlayPostCase {
    const char* name;
    std::string keys, until;
    const char* expect;
    bool demo_discs;  // the menu closes itself; the demo must have booted from disc 1 first
};

// Sections Display, Audio, System, Graphics, Disc, Input.
const OverlayPostCase overlay_post_cases[] = {
    {"volume", "xdotool key Down Return Right; ", until_host("\"volume\":65"), "\"volume\":65", false},
    {"window_mode", "xdotool key Return Right; ",
     "i=0; until grep -q 'window mode borderless' run.log; do i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.025; "
     "done; ",
     "window mode borderless", false},
    {"port_swap", "xdotool key Up Return Return; ", until_host("\"ports_swapped\":1"), "\"ports_swapped\":1", false},
    // Disc: disc 2, then Insert disc and resume.
    {"disc", "xdotool key Down Down Down Down Return Right Down Return; ", until_host("\"disc_mounted\":2"),
     "psxmorvek: in-game menu disc 2 -> 0", true},
};

void PrintTo(const OverlayPostCase& c, std::ostream* os) { *os << c.name; }

// One window run a case, each its own test and time limit.
class OverlayMenuPosts : public ::testing::TestWithParam<OverlayPostCase> {};

// The OpenGL window's overlay menu (a two-disc title's) changes the game
// only through the menu host's posts, while the "overlay" pause holds the
// guest: the volume row, the window mode (applied live and kept in
// settings.toml) and the controller-port swap; two Escapes close it and the
// guest runs again. Its Disc section inserts the demo's disc 2 and closes.
TEST_P(OverlayMenuPosts, TheOverlayMenuPostsThroughTheMenuHost) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const OverlayPostCase& c = GetParam();
    WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n[audio]\nvolume = 60\n");
    if (!c.demo_discs) run.two_disc_title();
    if (c.demo_discs) {
        if (!fs::exists(demo_rom()) || !fs::exists(demo_cue())) GTEST_SKIP() << "the demo disc is not built";
        std::string one, two;
        write_text(run.tree.shared / "install" / "game.toml", kvtest::two_disc_title(run.dir / "second", &one, &two));
        run.media = "--bios '" + demo_rom().string() + "' --disc '" + one + "'";
    }
    const std::string close = c.demo_discs ? "" : "xdotool key Escape Escape; ";
    const std::string out =
        run.run("frames " + std::string(c.demo_discs ? "60" : "10") + "; xdotool key F10; " + until_overlay(true) +
                until_host("\"paused\":1") + "f0=$(frame); " + c.keys + c.until +
                "f1=$(frame); echo \"held=$f0/$f1\"; " + "echo \"host=$(ask '{\"id\":5,\"cmd\":\"menu_host\"}')\"; " +
                close + until_overlay(false) + "frames 3; echo \"after=$(frame)\"");
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    int f0 = -1, f1 = -2, after = -1;
    const size_t held = out.find("held="), resumed = out.find("after=");
    ASSERT_NE(held, std::string::npos) << out;
    ASSERT_NE(resumed, std::string::npos) << out;
    std::sscanf(out.c_str() + held, "held=%d/%d", &f0, &f1);
    std::sscanf(out.c_str() + resumed, "after=%d", &after);
    ASSERT_TRUE(f0 >= 0 && f1 >= 0) << "the program answered while the menu was open\n" << out;
    if (!c.demo_discs) { EXPECT_EQ(f0, f1) << "the overlay's pause holds the guest\n" << out; }
    EXPECT_GT(after, f1) << "closed, the guest runs again\n" << out;
    if (std::string(c.name) == "window_mode") {
        const std::string settings = read_text(run.tree.shared / "install" / "settings.toml");
        EXPECT_NE(settings.find("fullscreen        = 1"), std::string::npos) << settings;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayMenuPosts, ::testing::ValuesIn(overlay_post_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A one-disc game under OpenGL keeps the runtime menu: the program's own
// ImGui menu is for titles of two or more discs, so no ready line is printed,
// menu_host says nothing is attached, and F10 opens the runtime menu.
TEST(HostLoopProcess, AOneDiscGameKeepsTheRuntimeMenuUnderOpenGl) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n");
    const std::string out = run.run("frames 10; xdotool key F10; " + until_menu(true) +
                                    "echo \"menu=$(ask '{\"id\":5,\"cmd\":\"runtime_menu\"}')\"; " +
                                    "echo \"host=$(ask '{\"id\":6,\"cmd\":\"menu_host\"}')\"");
    EXPECT_NE(out.find("menu={\"id\":5,\"ok\":true,\"open\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: in-game menu open"), std::string::npos) << out;
    EXPECT_EQ(out.find("in-game menu ready"), std::string::npos) << out;
    EXPECT_NE(out.find("\"attached\":0"), std::string::npos) << out;
    EXPECT_NE(out.find("\"disc_count\":1"), std::string::npos) << out;
}

// The demo as a title of two discs under OpenGL: F10 opens "Game menu" over
// the picture (present shots before and after differ inside its window);
// Right on "Selected disc" and Enter on "Insert disc and resume" put disc 2
// in through the menu (disc_tray_log); "Restart game" warns on the first
// press and on the second the program relaunches cold into the game.
TEST(HostLoopProcess, TheTwoDiscMenuInsertsDiscTwoAndRestartsCold) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n");
    std::string one, two;
    write_text(run.tree.shared / "install" / "game.toml", kvtest::two_disc_title(run.dir / "second", &one, &two));
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + one + "'";
    const std::string out = run.run(
        "seq() { ask '{\"id\":8,\"cmd\":\"present_shot_seq\"}' | grep -o '\"seq\":[0-9]*'; }\n"
        "pshot() { s=$(seq); ask \"{\\\"id\\\":9,\\\"cmd\\\":\\\"present_shot\\\",\\\"path\\\":\\\"$1\\\"}\";"
        "i=0; while [ \"$(seq)\" = \"$s\" ] && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.05; done; }\n"
        "frames 60; pshot before.png; xdotool key F10; " +
        until_overlay(true) + until_overlay_drawn() + "pshot menu.png; " +
        // Sections Display, Audio, System, Graphics, Disc, Input.
        "xdotool key Down Down Down Down Return Right Down Return; " + until_host("\"disc_mounted\":2") +
        until_overlay(false) + "echo \"tray=$(ask '{\"id\":10,\"cmd\":\"disc_tray_log\"}')\"; " +
        // System: Resume, Pause in menu, Return to launcher, Quit, Restart game.
        "frames 10; xdotool key F10; " + until_overlay(true) +
        "xdotool key Down Down Return Down Down Down Down Return; " +
        until_host("\"overlay_status\":\"Press again to restart") +
        "echo \"armed=$(ask '{\"id\":11,\"cmd\":\"menu_host\"}')\"; xdotool key Return; "
        "i=0; until [ \"$(grep -c 'in-game menu ready' run.log)\" -ge 2 ]; do i=$((i+1)); [ $i -gt 600 ] && break; "
        "sleep 0.05; done; frames 5; echo \"again=$(ask '{\"id\":12,\"cmd\":\"menu_host\"}')\"");
    EXPECT_NE(out.find("psxmorvek: in-game menu ready (morvek-ui)"), std::string::npos) << out;
    // Disc 2 went in from the menu.
    const size_t tray = out.find("tray=");
    ASSERT_NE(tray, std::string::npos) << out;
    const nlohmann::json log =
        nlohmann::json::parse(out.substr(tray + 5, out.find('\n', tray) - tray - 5), nullptr, false);
    ASSERT_TRUE(log.is_object()) << out;
    ASSERT_FALSE(log["events"].empty()) << out;
    const nlohmann::json& last = log["events"].back();
    EXPECT_EQ(last.value("origin", ""), "menu") << log.dump();
    EXPECT_EQ(last.value("to", 0), 2) << log.dump();
    EXPECT_EQ(last.value("result", ""), "ok") << log.dump();
    // The first press only warned; the second relaunched, cold, on disc 2.
    EXPECT_NE(out.find("armed={\"id\":11,\"ok\":true"), std::string::npos) << out;
    const size_t armed = out.find("armed="), relaunch = out.find("psxmorvek: relaunch into the game");
    ASSERT_NE(relaunch, std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: relaunching"), std::string::npos) << out;
    EXPECT_LT(armed, out.find("run.log:")) << out;
    EXPECT_NE(out.find("again={\"id\":12,\"ok\":true,\"provider\":\"morvek-ui\",\"attached\":1"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"disc_mounted\":2", out.find("again=")), std::string::npos) << "relaunched on disc 2\n" << out;
    // The menu's window is drawn over the picture.
    Picture before, menu;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(run.tree.root, ec)) {
        if (e.path().filename() == "before.png") before = read_png(e.path());
        if (e.path().filename() == "menu.png") menu = read_png(e.path());
    }
    ASSERT_GT(before.width, 0) << out;
    ASSERT_EQ(menu.width, before.width) << out;
    int changed = 0;
    for (int y = menu.height / 4; y < menu.height * 3 / 4; ++y)
        for (int x = menu.width / 4; x < menu.width * 3 / 4; ++x)
            changed += std::memcmp(menu.at(x, y), before.at(x, y), 3) != 0;
    EXPECT_GT(changed, menu.width * menu.height / 8) << "the menu's window covers the picture's middle";
}

// The debug port's runtime_menu drives the program's own game menu of a
// two-disc title as the keys do: input 0 opens it (and no key was pressed),
// down four times to Disc, accept, increase the selected disc, down, accept
// inserts disc 2 and closes it; open and close act on it too.
TEST(HostLoopProcess, TheDebugPortsMenuInputDrivesTheTwoDiscMenu) {
    if (const char* missing = demo_window_missing()) GTEST_SKIP() << missing;
    WindowRun run("[video]\nrenderer = \"opengl\"\nantialiasing = false\n");
    std::string one, two;
    write_text(run.tree.shared / "install" / "game.toml", kvtest::two_disc_title(run.dir / "second", &one, &two));
    run.media = "--bios '" + demo_rom().string() + "' --disc '" + one + "'";
    const auto input = [](int button) {
        return "ask '{\"id\":6,\"cmd\":\"runtime_menu\",\"op\":\"input\",\"button\":" + std::to_string(button) +
               "}' > /dev/null; ";
    };
    std::string moves;
    for (const int b : {3, 3, 3, 3, 6, 5, 3, 6}) moves += input(b);
    const std::string out = run.run("frames 60; " + input(0) + until_overlay(true) +
                                    "echo \"opened=$(ask '{\"id\":7,\"cmd\":\"runtime_menu\"}')\"; " + moves +
                                    until_host("\"disc_mounted\":2") + until_overlay(false) +
                                    "echo \"tray=$(ask '{\"id\":10,\"cmd\":\"disc_tray_log\"}')\"; " +
                                    "echo \"op_open=$(ask '{\"id\":11,\"cmd\":\"runtime_menu\",\"op\":\"open\"}')\"; " +
                                    "echo \"op_close=$(ask '{\"id\":12,\"cmd\":\"runtime_menu\",\"op\":\"close\"}')\"");
    EXPECT_NE(out.find("psxmorvek: in-game menu ready (morvek-ui)"), std::string::npos) << out;
    EXPECT_NE(out.find("opened={\"id\":7,\"ok\":true,\"open\":true"), std::string::npos) << out;
    const size_t tray = out.find("tray=");
    ASSERT_NE(tray, std::string::npos) << out;
    const nlohmann::json log =
        nlohmann::json::parse(out.substr(tray + 5, out.find('\n', tray) - tray - 5), nullptr, false);
    ASSERT_TRUE(log.is_object()) << out;
    ASSERT_FALSE(log["events"].empty()) << out;
    const nlohmann::json& last = log["events"].back();
    EXPECT_EQ(last.value("origin", ""), "menu") << log.dump();
    EXPECT_EQ(last.value("to", 0), 2) << log.dump();
    EXPECT_EQ(last.value("result", ""), "ok") << log.dump();
    EXPECT_NE(out.find("op_open={\"id\":11,\"ok\":true,\"open\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("op_close={\"id\":12,\"ok\":true,\"open\":false"), std::string::npos) << out;
}

// The per-frame rumble update runs in the program: a guest that maps pad 1's
// motors and turns them on for a few frames, then off, moves the traced motor
// values (headless runs update them while PSX_RUMBLE_TRACE is set; with no
// gamepad the trace says host=none).
TEST(HostLoopProcess, GuestMotorsReachTheRumbleUpdate) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("rumble.exe", 60));
    const struct {
        const char* name;
        const char* trace;
        bool lines;
    } cases[] = {{"traced", "1", true}, {"not_traced", "0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_program(
            exe, {"--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards"},
            {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_RUMBLE_TRACE", c.trace}}, tree.root);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const size_t on = r.out.find("psxmorvek rumble: slot=1 small=1 large=255 host=none");
        const size_t off =
            r.out.find("psxmorvek rumble: slot=1 small=0 large=0 host=none", on == std::string::npos ? 0 : on);
        if (c.lines) {
            EXPECT_NE(on, std::string::npos) << r.out;
            EXPECT_NE(off, std::string::npos) << "the motors stop after the guest's last motor frame\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("psxmorvek rumble:"), std::string::npos) << r.out;
        }
    }
}

// The same guest in a window with a gamepad seated as player 1 (SDL's
// virtual gamepad, which reports the motor values it is asked for): the
// motors reach the device through SDL's game-controller rumble and stop.
TEST(HostLoopProcess, GuestMotorsRumbleAVirtualGamepad) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("rumble.exe", 60));
    const RunResult r =
        run_program(exe, {"--hidden-window", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards"},
                    {{"HOME", tree.root.string()},
                     {"PATH", "/usr/bin:/bin"},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"PSX_VIRTUAL_GAMEPAD", "1"},
                     {"PSX_RUMBLE_TRACE", "1"}},
                    tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("psxmorvek: virtual gamepad attached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("psxmorvek rumble: slot=1 small=1 large=255\n"), std::string::npos)
        << "the seat holds the gamepad\n"
        << r.out;
    const size_t on = r.out.find("psxmorvek: virtual gamepad rumble low=65535 high=65535\n");
    ASSERT_NE(on, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("psxmorvek: virtual gamepad rumble low=0 high=0\n", on), std::string::npos)
        << "the motors stop after the guest's last motor frame\n"
        << r.out;
}

// PSX_START_BISECT=1: every pass that samples the ports logs port 1's Start
// as the host device, the captured pad and the port's word see it, numbered
// from 1; Start held on the keyboard shows in all three, and nothing is
// logged without the switch.
TEST(HostLoopProcess, StartBisectLinesFollowTheStartKey) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const std::string body = "frames 10; xdotool keydown Return; frames 6; xdotool keyup Return; frames 6";
    WindowRun plain;
    const std::string off = plain.run(body);
    EXPECT_EQ(off.find("start-bisect"), std::string::npos) << off;
    WindowRun run;
    run.env = "PSX_START_BISECT=1 ";
    const std::string out = run.run(body);
    ASSERT_NE(out.find("psxmorvek: start-bisect ON (PSX_START_BISECT=1"), std::string::npos) << out;
    unsigned expect_n = 1, held = 0, released_after = 0;
    for (size_t at = out.find("start-bisect n="); at != std::string::npos; at = out.find("start-bisect n=", at + 1)) {
        unsigned n = 0, wall = 0, sim = 9;
        char mode[16] = {}, path[16] = {}, sdl[4] = {}, cap[4] = {}, deb[4] = {}, sio[4] = {};
        int latch = -1, tip = -1, resim = -1;
        ASSERT_EQ(std::sscanf(out.c_str() + at,
                              "start-bisect n=%u mode=%15s path=%15s wall_ms=%u sim=%u sdl=%3s cap=%3s deb=%3s "
                              "sio=%3s latch=%d tip_hold=%d resim=%d",
                              &n, mode, path, &wall, &sim, sdl, cap, deb, sio, &latch, &tip, &resim),
                  12)
            << out.substr(at, 200);
        EXPECT_EQ(n, expect_n++);
        EXPECT_STREQ(mode, "offline");
        EXPECT_STREQ(path, "offline");
        EXPECT_EQ(sim, 0u);
        EXPECT_EQ(std::string(cap), deb) << "the captured pad is given twice";
        EXPECT_EQ(latch, 1);
        EXPECT_EQ(tip, 0);
        EXPECT_EQ(resim, 0);
        const bool down = std::string(sdl) == "1";
        EXPECT_EQ(std::string(cap), down ? "1" : "0") << out.substr(at, 200);
        EXPECT_EQ(std::string(sio), down ? "1" : "0") << "the port holds the pad just written";
        if (down) ++held;
        else if (held) ++released_after;
    }
    EXPECT_GE(held, 6u) << out;
    EXPECT_GE(released_after, 6u) << out;
}

// PSX_RB_CD_BISECT: each read stream the demo's boot starts leaves one line
// with the drive's state, the same in two runs (the lines are for lining
// runs up by cycle); none without the switch.
TEST(HostLoopProcess, CdBisectLinesMarkEachReadStreamAlike) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "no demo disc built";
    auto lines = [&](const char* value) {
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        const RunResult r = run_program(
            exe,
            {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", "cards", "--exit-at-frame",
             "60"},
            {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_RB_CD_BISECT", value}},
            tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::vector<std::string> out;
        for (size_t at = r.err.find("psxmorvek: rb cd-bisect "); at != std::string::npos;
             at = r.err.find("psxmorvek: rb cd-bisect ", at + 1))
            out.push_back(r.err.substr(at, r.err.find('\n', at) - at));
        return out;
    };
    const std::vector<std::string> first = lines("1"), second = lines("1");
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first, second);
    // The boot's first read: the volume descriptor at LBA 16, double speed,
    // its first sector after the far seek from the disc's start (1,806,336
    // cycles, then two sector times of 225,792).
    EXPECT_EQ(first[0].find("psxmorvek: rb cd-bisect ReadN-arm cyc="), 0u) << first[0];
    EXPECT_NE(first[0].find(" rd0=2257920 mode=80 div=1 cmd=06 lba=16 seek=00:02:16 irq_f=00 present_d="),
              std::string::npos)
        << first[0];
    EXPECT_TRUE(lines("0").empty());
}

// The CD bisect window off a match: the switch alone traces the drive's
// commands the whole run (no tick to hold them to); a named range holds
// them to its ticks, which a run without a match never reaches. Either way
// the switch says its window once.
TEST(HostLoopProcess, CdBisectCommandLinesFollowTheWindowOutsideAMatch) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "no demo disc built";
    auto run = [&](const char* value, const char* arm) {
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        std::map<std::string, std::string> env = {
            {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_RB_CD_BISECT", value}};
        if (arm) env["PSX_RB_CD_BISECT_ARM"] = arm;
        const RunResult r = run_program(exe,
                                        {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                                         "cards", "--exit-at-frame", "60"},
                                        env, tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return r.err;
    };
    auto lines_of = [](const std::string& err, const char* head) {
        std::vector<std::string> out;
        for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1))
            out.push_back(err.substr(at, err.find('\n', at) - at));
        return out;
    };
    const char* kOn = "psxmorvek: rb CD bisect ON sim=";
    const char* kTail =
        " after media flush_resume (per-tick crumbs + cd-cmd ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore "
        "resim=1)";
    {
        SCOPED_TRACE("the switch alone");
        const std::string err = run("1", nullptr);
        const std::vector<std::string> on = lines_of(err, kOn);
        ASSERT_EQ(on.size(), 1u) << err;
        EXPECT_EQ(on[0], std::string(kOn) + "150..250 +arm=48" + kTail);
        const std::vector<std::string> cmds = lines_of(err, "psxmorvek: rb cd-cmd ");
        ASSERT_FALSE(cmds.empty()) << err;
        // The boot's first read: a Setloc to 00:02:16, then ReadN; the
        // motor's Init finishes with its second response.
        bool setloc = false, readn = false, done = false;
        for (const std::string& l : cmds) {
            EXPECT_NE(l.find(" sim=4294967295 cyc="), std::string::npos) << "no match: no tick; " << l;
            EXPECT_NE(l.find(" resim=0"), std::string::npos) << l;
            if (l.find("psxmorvek: rb cd-cmd ISSUE ") == 0 &&
                l.find(" cmd=02 n=3 params=00,02,16 ") != std::string::npos)
                setloc = true;
            if (l.find("psxmorvek: rb cd-cmd ISSUE ") == 0 && l.find(" cmd=06 n=0 params=- ") != std::string::npos &&
                l.find(" tracks=-1 td_lba=-1 ") != std::string::npos)
                readn = true;
            if (l.find("psxmorvek: rb cd-cmd DONE ") == 0) done = true;
        }
        EXPECT_TRUE(setloc && readn && done) << cmds.front() << "\n" << cmds.back();
        EXPECT_EQ(lines_of(run("1", nullptr), "psxmorvek: rb cd-cmd "), cmds) << "the same in two runs";
    }
    {
        SCOPED_TRACE("a named range and span");
        const std::string err = run("1:5-9", "96");
        const std::vector<std::string> on = lines_of(err, kOn);
        ASSERT_EQ(on.size(), 1u) << err;
        EXPECT_EQ(on[0], std::string(kOn) + "5..9 +arm=96" + kTail);
        EXPECT_TRUE(lines_of(err, "psxmorvek: rb cd-cmd ").empty()) << err;
    }
    {
        SCOPED_TRACE("high below low");
        const std::string err = run("1:9-5", "4096");
        const std::vector<std::string> on = lines_of(err, kOn);
        ASSERT_EQ(on.size(), 1u) << err;
        EXPECT_EQ(on[0], std::string(kOn) + "150..250 +arm=48" + kTail);
        EXPECT_FALSE(lines_of(err, "psxmorvek: rb cd-cmd ").empty()) << "no range named: the whole run";
    }
    const std::string off = run("0", "96");
    EXPECT_EQ(off.find("CD bisect"), std::string::npos) << off;
    EXPECT_EQ(off.find("rb cd-cmd"), std::string::npos) << off;
}

// The trace switches arm their traces at session start without a debug
// server too, each saying so once.
TEST(HostLoopProcess, TraceSwitchesArmWithoutADebugServer) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_disc(tree.root, "disc.iso", 5);
    const struct {
        const char* name;
        const char* var;
        bool parity, device;
    } cases[] = {{"device_events", "PSX_DEVTRACE", false, true},
                 {"parity_arms_both", "PSX_PARITY_TRACE", true, true},
                 {"off", "PSX_DEVTRACE_UNSET", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r =
            run_program(exe, {"--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards"},
                        {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}, {c.var, "1"}}, tree.root);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("psxmorvek: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)") !=
                      std::string::npos,
                  c.parity)
            << r.out;
        EXPECT_EQ(r.out.find("psxmorvek: device-event trace ARMED") != std::string::npos, c.device) << r.out;
    }
}

}  // namespace

// Movie auto-skip on a disc whose program decodes a silent movie: the
// title's switch engages the skip while the decoder advances; with the
// title's length table the runtime ends the movie (the program stops at the
// shorter total), without one Start is held and the movie runs its length.
// The movie fixture's disc as raw Mode 2 sectors (name.bin with its .cue),
// with silent XA-ADPCM audio sectors (37.8 kHz mono, file 1 channel 0) from
// LBA 100 to 699 for the program's XA stream.
fs::path write_xa_movie_disc(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& program) {
    std::vector<disc_fixture::FileSpec> files;
    const std::string cnf = disc_fixture::make_system_cnf("SLUS_000.01");
    files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    files.push_back({"SLUS_000.01", program});
    disc_fixture::IsoImage iso;
    std::string error;
    EXPECT_TRUE(disc_fixture::build_iso("KESTRAVO", files, &iso, &error)) << error;
    std::vector<uint8_t> raw = disc_fixture::iso_to_raw_mode2(iso);
    EXPECT_LE(raw.size(), size_t(100) * 2352) << "the volume must end before the audio";
    const uint8_t data_sub[4] = {0, 0, 0x08, 0}, audio_sub[4] = {1, 0, 0x64, 0x00};
    std::vector<uint8_t> zero(2324, 0);
    for (uint32_t lba = uint32_t(raw.size() / 2352); lba < 700; ++lba) {
        std::vector<uint8_t> s(2352);
        if (lba < 100) disc_fixture::encode_mode2_form1(lba, data_sub, zero.data(), s.data());
        else disc_fixture::encode_mode2_form2(lba, audio_sub, zero.data(), s.data());
        raw.insert(raw.end(), s.begin(), s.end());
    }
    fs::create_directories(dir);
    const fs::path bin = dir / (name + ".bin"), cue = dir / (name + ".cue");
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    write_text(cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue;
}

TEST(HostLoopProcess, MovieAutoSkipEndsTheTitlesMovie) {
    const std::string game =
        "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
        "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n[recompiler]\nseeds = "
        "\"seeds.txt\"\n[video]\n";
    const struct {
        const char* name;
        std::string video;
        bool skips;
        int min_len, max_len;  // frames from "on" to "off"
        bool xa = false;  // the movie plays over an XA stream
    } cases[] = {
        {"table_ends_the_movie",
         "auto_skip_fmv = true\nfmv_skip_total_table = 0x80180000\nfmv_skip_movie_id = 0x80180040\n"
         "fmv_skip_end_total = 3\nfmv_skip_no_xa = true\nfmv_skip_no_xa_hold = 4\n",
         true, 1, 12},
        {"start_held_without_a_table", "auto_skip_fmv = true\nfmv_skip_no_xa = true\nfmv_skip_no_xa_hold = 4\n", true,
         140, 160},
        {"xa_movies_only", "auto_skip_fmv = true\nfmv_skip_total_table = 0x80180000\n", false, 0, 0},
        {"off", "fmv_skip_total_table = 0x80180000\nfmv_skip_no_xa = true\n", false, 0, 0},
        // The same movie over an XA stream: the XA-only switch skips it.
        {"xa_movie_skipped",
         "auto_skip_fmv = true\nfmv_skip_total_table = 0x80180000\nfmv_skip_movie_id = 0x80180040\n"
         "fmv_skip_end_total = 3\n",
         true, 1, 12, true},
        {"xa_movie_off", "fmv_skip_total_table = 0x80180000\n", false, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        write_bios(tree.root, "bios.rom");
        if (c.xa) write_xa_movie_disc(tree.root, "movie", fixture_program("disc_xa_movie.exe", 150));
        else write_program_disc(tree.root, "movie.iso", fixture_program("disc_mdec_movie.exe", 150));
        write_text(tree.root / "movie.game.toml", game + c.video);
        const RunResult r = run_program(exe,
                                        {"--headless", "--bios", "bios.rom", "--disc", c.xa ? "movie.cue" : "movie.iso",
                                         "--memcard-dir", "cards", "--exit-at-frame", "260"},
                                        {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        unsigned long long on = 0, off = 0;
        const size_t at_on = r.out.find("psxmorvek: movie skip on at frame ");
        const size_t at_off = r.out.find("psxmorvek: movie skip off at frame ");
        if (!c.skips) {
            EXPECT_EQ(at_on, std::string::npos) << r.out;
            continue;
        }
        ASSERT_NE(at_on, std::string::npos) << r.out;
        ASSERT_NE(at_off, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at_on, "psxmorvek: movie skip on at frame %llu", &on), 1);
        ASSERT_EQ(std::sscanf(r.out.c_str() + at_off, "psxmorvek: movie skip off at frame %llu", &off), 1);
        EXPECT_GE(off - on, unsigned(c.min_len)) << r.out;
        EXPECT_LE(off - on, unsigned(c.max_len)) << r.out;
    }
}

// A fixture program reads the disc twice after it starts: each read opens and
// closes a load edge in the debug server's load_transitions. Loading counts
// only once the title's game has started (its entry_pc), so without a title
// configuration every edge is a plain read.
TEST(HostLoopProcess, LoadTransitionsFollowTheDiscReads) {
    const struct {
        const char* name;
        bool title;
    } cases[] = {{"title_started", true}, {"no_title", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install";
        const fs::path exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "disc.iso", fixture_program("disc_load_reads.exe", 1000000));
        std::vector<std::string> args = {exe.string(), "--headless", "--bios", (dir / "bios.rom").string()};
        if (c.title) write_title_config(dir, {"disc.iso"});
        else args.insert(args.end(), {"--disc", (dir / "disc.iso").string()});
        kvtest::KestravoProcess k;
        args.insert(args.end(), {"--debug-port", std::to_string(k.port())});
        k.start(args, {"HOME=" + (tree.root / "home").string()}, tree.root, tree.root / "run.log");
        // Both reads (program frames 10 and 60) and the loading's 30-frame tail are over by then.
        ASSERT_TRUE(k.reach_frame(200)) << read_text(tree.root / "run.log");
        const nlohmann::json all = k.ask(std::string("{\"id\":1,\"cmd\":\"load_transitions\",\"count\":512}"));
        ASSERT_TRUE(all.value("ok", false)) << all.dump();
        const nlohmann::json& edges = all["edges"];
        const uint64_t total = all.value("total", 0ull);
        ASSERT_EQ(edges.size(), total) << all.dump();
        int reads = 0, loads = 0, last_read = 0, last_load = 0;
        for (size_t i = 0; i < edges.size(); ++i) {
            const nlohmann::json& e = edges[i];
            EXPECT_EQ(e.value("seq", ~0ull), i) << e.dump();
            if (i) { EXPECT_GE(e.value("frame", 0u), edges[i - 1].value("frame", 0u)) << e.dump(); }
            const int read = e.value("read", -1), load = e.value("load", -1);
            EXPECT_TRUE(read != last_read || load != last_load) << "an edge changes a state: " << e.dump();
            EXPECT_EQ(e.value("turbo", -1), 0) << e.dump();
            reads += read == 1 && last_read == 0;
            loads += load == 1 && last_load == 0;
            last_read = read;
            last_load = load;
        }
        EXPECT_EQ(last_read, 0) << all.dump();
        EXPECT_EQ(last_load, 0) << all.dump();
        EXPECT_GE(reads, 3) << "the boot's reads and the program's two\n" << all.dump();
        EXPECT_EQ(loads, c.title ? 2 : 0) << all.dump();

        // count picks the newest edges; out of range it is clamped to 1..512.
        const struct {
            int count;
            uint64_t edges;
        } counts[] = {{2, 2}, {0, 1}, {-5, 1}, {100000, total}};
        for (const auto& n : counts) {
            const nlohmann::json j =
                k.ask("{\"id\":2,\"cmd\":\"load_transitions\",\"count\":" + std::to_string(n.count) + "}");
            ASSERT_EQ(j["edges"].size(), n.edges) << n.count << " " << j.dump();
            EXPECT_EQ(j["edges"].back().value("seq", 0ull), total - 1) << j.dump();
        }
    }
}

// A state loaded while the title reads: turbo loads engage at once, for the
// load's boost, before the reads could fill the gate's window. The fixture
// reads in 24-bit colour, where the gate never looks at reads, so every turbo
// frame here is the state load's.
TEST(HostLoopProcess, TurboStaysEngagedAfterAStateLoadWhileTheTitleReads) {
    const struct {
        const char* name;
        bool turbo, reading;
        bool engages;
    } cases[] = {
        {"loaded_while_reading", true, true, true},
        {"turbo_loads_off", false, true, false},
        {"loaded_while_idle", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install";
        const fs::path exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "disc.iso", fixture_program("disc_long_read.exe", 1000000));
        write_title_config(dir, {"disc.iso"});
        kvtest::KestravoProcess k;
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--memcard-dir",
                 (tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string()}, tree.root, tree.root / "run.log");
        const auto log = [&] { return read_text(tree.root / "run.log"); };
        const auto word = [&](int i) {
            const nlohmann::json j = k.ask("{\"id\":1,\"cmd\":\"mem_words\",\"addr\":\"0x" +
                                           std::string(i == 0   ? "80180000"
                                                       : i == 1 ? "80180004"
                                                                : "80180008") +
                                           "\",\"count\":1}");
            return std::stoul(j["words"][0].get<std::string>(), nullptr, 16);
        };
        const auto frame = [&] { return k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", 0ull); };
        const auto turbo_frames = [&] {
            return k.ask(std::string("{\"id\":2,\"cmd\":\"turbo_loads\"}")).value("turbo_frames", ~0ull);
        };
        const auto wait_generation = [&](unsigned g) {
            for (int i = 0; i < 400; ++i) {
                const nlohmann::json st = k.ask(std::string("{\"id\":3,\"cmd\":\"savestate_status\"}"));
                if (st.value("generation", 0u) >= g) return st.value("last_ok", 0) == 1;
                k.reach_frame(frame() + 1);
            }
            return false;
        };
        // The program reads from its tenth frame.
        ASSERT_TRUE(k.reach_frame(1)) << log();
        for (int i = 0; i < 600 && word(1) == 0; ++i) { ASSERT_TRUE(k.reach_frame(frame() + 1)) << log(); }
        ASSERT_GT(word(1), 0u) << log();
        if (c.turbo) {
            ASSERT_EQ(k.ask(std::string("{\"id\":4,\"cmd\":\"turbo_loads\",\"n\":1}")).value("enabled", 0), 1);
        }
        if (!c.reading) {
            ASSERT_TRUE(k.ask(std::string("{\"id\":5,\"cmd\":\"write_ram\",\"addr\":\"0x80180008\",\"val\":1}"))
                            .value("ok", false));
            // One whole pass of the program's loop after the stop word: the drive is idle.
            const unsigned long at = word(0);
            while (word(0) < at + 2) { ASSERT_TRUE(k.reach_frame(frame() + 1)) << log(); }
        }
        ASSERT_TRUE(
            k.ask(std::string("{\"id\":6,\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}")).value("ok", false));
        ASSERT_TRUE(wait_generation(1)) << log();
        ASSERT_TRUE(k.reach_frame(frame() + 30)) << log();
        EXPECT_EQ(turbo_frames(), 0u) << "the reads alone never engage turbo here";
        ASSERT_TRUE(
            k.ask(std::string("{\"id\":7,\"cmd\":\"savestate\",\"slot\":0,\"op\":\"load\"}")).value("ok", false));
        ASSERT_TRUE(wait_generation(2)) << log();
        // The load's boost lasts 180 vertical blanks.
        ASSERT_TRUE(k.reach_frame(frame() + 200)) << log();
        const uint64_t after = turbo_frames();
        if (c.engages) {
            EXPECT_GT(after, 0u) << log();
            EXPECT_LE(after, 181u) << log();
        } else {
            EXPECT_EQ(after, 0u) << log();
        }
        k.quit_and_reap();
    }
}

// Driver vsync is not trusted in an NVIDIA OpenGL window fed by the render
// thread: the swap interval stays 0 and the pacer alone holds the cadence,
// and the cadence line says so. Mesa's force_gl_vendor stands in for the
// vendor (only its name changes); the panel is a 60 Hz one, within 2% of
// the guest's rate, so a trusted driver's vsync would be asked for.
TEST(HostLoopProcess, DriverVsyncIsNotTrustedOnAnNvidiaRenderThread) {
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const char* const kOff = "driver vsync off (Windows GL, NVIDIA render thread: DWM composes)";
    const struct {
        const char* name;
        const char* env;
        bool distrusted;
    } rows[] = {
        {"nvidia_render_thread", "force_gl_vendor='NVIDIA Corporation' PSX_RENDER_THREAD=1 ", true},
        {"other_vendor", "PSX_RENDER_THREAD=1 ", false},
        {"no_render_thread", "force_gl_vendor='NVIDIA Corporation' ", false},
        {"trusted", "force_gl_vendor='NVIDIA Corporation' PSX_RENDER_THREAD=1 PSX_TRUST_DRIVER_VSYNC=1 ", false},
        {"trust_zero", "force_gl_vendor='NVIDIA Corporation' PSX_RENDER_THREAD=1 PSX_TRUST_DRIVER_VSYNC=0 ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WindowRun run("[video]\nrenderer = \"opengl\"\nvsync = \"on\"\n",
                      fixture_program("present_picture.exe", 1000000));
        run.env = std::string("PSX_HOST_REFRESH_HZ=60 ") + row.env;
        const std::string out = run.run(
            "i=0; until [ \"$(frame)\" -ge 30 ] || [ $i -gt 1200 ]; do i=$((i+1)); sleep 0.05; done\n"
            "echo \"timing=$(ask '{\"id\":4,\"cmd\":\"display_timing\"}')\"");
        ASSERT_NE(out.find("psxmorvek: renderer = opengl (opengl)"), std::string::npos) << out;
        const size_t at = out.find("timing=");
        ASSERT_NE(at, std::string::npos) << out;
        const nlohmann::json t = nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
        ASSERT_TRUE(t.is_object()) << out;
        EXPECT_EQ(out.find(kOff) != std::string::npos, row.distrusted) << out;
        EXPECT_EQ(t.value("swap_requested", -9), row.distrusted ? 0 : 1) << t.dump();
        EXPECT_EQ(t.value("vsync_owns_clock", -9), row.distrusted ? 0 : 1) << t.dump();
    }
}
