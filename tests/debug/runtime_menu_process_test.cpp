// The built-in in-game menu through the running program: opened and driven
// over the debug server on the headless demo disc, its look in the held
// frame's file of the capture, its changes in the menu host's report, and a
// disc change of a two-disc title.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "launcher_theme.h"

using nlohmann::json;
namespace fs = std::filesystem;

using kvtest::built;
using kvtest::Case;
using kvtest::file_bytes;
using kvtest::Kestravo;
using kvtest::run_cases;

namespace {

// The capture's PNGs are 8-bit RGB with filter 0 rows; RGB bytes or empty.
std::vector<uint8_t> png_rgb(const fs::path& p, int* w, int* h) {
    const std::string f = file_bytes(p);
    std::string idat;
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(f[at])) << 24 | uint32_t(uint8_t(f[at + 1])) << 16 | uint32_t(uint8_t(f[at + 2])) << 8 |
               uint32_t(uint8_t(f[at + 3]));
    };
    for (size_t at = 8; at + 12 <= f.size();) {
        const uint32_t len = be32(at);
        const std::string type = f.substr(at + 4, 4);
        if (type == "IHDR") {
            *w = int(be32(at + 8));
            *h = int(be32(at + 12));
        }
        if (type == "IDAT") idat += f.substr(at + 8, len);
        at += 12 + len;
    }
    if (*w <= 0 || *h <= 0) return {};
    std::vector<uint8_t> raw(size_t(*w * 3 + 1) * size_t(*h));
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return {};
    std::vector<uint8_t> rgb;
    for (int y = 0; y < *h; ++y) {
        const uint8_t* row = raw.data() + size_t(y) * size_t(*w * 3 + 1);
        if (row[0] != 0) return {};
        rgb.insert(rgb.end(), row + 1, row + 1 + *w * 3);
    }
    return rgb;
}

uint32_t rgb_at(const std::vector<uint8_t>& rgb, int w, int x, int y) {
    const uint8_t* p = &rgb[size_t(y * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

json menu(const Kestravo& k, const char* op, int arg = -1) {
    json req = {{"id", 1}, {"cmd", "runtime_menu"}, {"op", op}};
    if (arg >= 0) req[std::string(op) == "select" ? "n" : "button"] = arg;
    return k.ask(req);
}

// The guest finishes the frame it was in once the menu opens; then the menu's
// loop holds it, and from there answers each request after drawing the last.
bool menu_holds(const Kestravo& k) {
    for (int ask = 0; ask < 1000; ++ask)
        if (k.ask({{"id", 5}, {"cmd", "menu_host"}})["paused"] == 1) return true;
    return false;
}

TEST(RuntimeMenuProcess, VolumeStepsUpInTheHeldGameMenu) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path cap = fs::current_path() / "menu_volume_capture";
    fs::remove_all(cap);
    Kestravo k("menu_volume", "", {},
               {"--capture-out", cap.string(), "--capture-from", "0", "--capture-every", "100000"},
               "[audio]\nvolume = 60\n");
    ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
    EXPECT_EQ(k.ask({{"id", 1}, {"cmd", "menu_host"}})["volume"], 60);
    const std::vector<Case> cases = {
        {"an op it does not know",
         {{"id", 2}, {"cmd", "runtime_menu"}, {"op", "spin"}},
         [](const json& j) {
             EXPECT_EQ(j["ok"], false);
             EXPECT_EQ(j["open"], false);
         }},
        {"open",
         {{"id", 3}, {"cmd", "runtime_menu"}, {"op", "open"}},
         [](const json& j) {
             EXPECT_EQ(j["ok"], true);
             EXPECT_EQ(j["open"], true);
         }},
    };
    run_cases(k, cases);
    // The guest finishes the frame it was in; then the menu's loop holds it.
    ASSERT_TRUE(menu_holds(k));
    const uint64_t held = k.frame();
    // Sections Display, Audio, Controls, Game: down to Audio, accept, the volume row, up.
    for (int button : {3, 6, 5}) EXPECT_EQ(menu(k, "input", button)["ok"], true);
    const json host = k.ask({{"id", 4}, {"cmd", "menu_host"}});
    EXPECT_EQ(host["volume"], 65) << host.dump();
    EXPECT_EQ(host["open"], 1);
    EXPECT_GE(host["pause_depth"].get<int>(), 0);
    EXPECT_EQ(k.frame(), held) << "the guest is held while the menu is open";

    // The held frame's file is rewritten after each change; once the reply to
    // the status request came back, the loop has drawn the last input.
    menu(k, "status");
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    for (const auto& e : fs::directory_iterator(cap))
        if (e.path().filename().string().rfind("held_", 0) == 0 && e.path().extension() == ".png")
            rgb = png_rgb(e.path(), &w, &h);  // not the rewrite's temporary
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    ASSERT_FALSE(rgb.empty());
    struct Probe {
        const char* what;
        int x, y;
        uint32_t rgb;
    };
    // The menu wears the launcher's palette, drawn with truncated channels.
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    auto rgb_of = [](const float c[4]) {
        return uint32_t(int(c[0] * 255)) << 16 | uint32_t(int(c[1] * 255)) << 8 | uint32_t(int(c[2] * 255));
    };
    const Probe probes[] = {
        {"the panel's outline", 76, 12, rgb_of(th.accent2)},
        {"its far corner", 563, 467, rgb_of(th.accent2)},
        {"the title's first letter", 94, 28, rgb_of(th.accent2)},
        {"the selected volume row", 84, 73, rgb_of(th.control_hovered)},
    };
    for (const Probe& p : probes) EXPECT_EQ(rgb_at(rgb, w, p.x, p.y), p.rgb) << p.what;

    const json closed = menu(k, "close");
    EXPECT_EQ(closed["open"], false);
    EXPECT_TRUE(k.run_to(held + 20)) << "the guest runs again";
    fs::remove_all(cap);
}

// The host report's internal_resolution is the scale the picture is drawn
// at: the software rasteriser stays native unless the player named one.
TEST(RuntimeMenuProcess, TheHostReportsTheResolutionInEffect) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Row {
        const char* name;
        std::vector<std::string> env, args;
        int code;
    };
    const Row rows[] = {
        {"software_default", {}, {}, -101},
        {"software_named", {"PSX_INTERNAL_RESOLUTION=2x"}, {}, -102},
        {"software_refused_value", {"PSX_INTERNAL_RESOLUTION=banana"}, {}, -101},
        {"opengl_named", {"PSX_INTERNAL_RESOLUTION=2x"}, {"--headless-opengl"}, -102},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(std::string("menu_ir_") + r.name, "", r.env, r.args);
        ASSERT_TRUE(k.run_to(10)) << "the server answers and the guest runs";
        const json host = k.ask({{"id", 1}, {"cmd", "menu_host"}});
        EXPECT_EQ(host["internal_resolution"], r.code) << host.dump();
    }
}

// A capture without a frames folder (only --exit-at-frame, or only a WAV)
// has nowhere to put the held picture: opening the game menu writes no
// held_*.png, neither in the run's folder nor at the file system's root.
TEST(RuntimeMenuProcess, WithoutAFramesFolderTheHeldPictureGoesNowhere) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {{"exit_at_frame", {"--exit-at-frame", "1000000"}},
                 {"wav_only", {"--capture-wav", "a.wav", "--exit-at-frame", "1000000"}}};
    auto held_files = [](const fs::path& dir) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().filename().string().rfind("held_", 0) == 0) found.push_back(e.path());
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestravo k(std::string("menu_no_frames_") + c.name, "", {}, c.args);
        ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
        ASSERT_EQ(menu(k, "open")["open"], true);
        ASSERT_TRUE(menu_holds(k));
        menu(k, "input", 3);  // a change of look: the loop draws the menu again
        menu(k, "status");  // once answered, the loop has drawn it
        const std::vector<fs::path> at_root = held_files("/");
        for (const fs::path& p : at_root) fs::remove(p);
        EXPECT_TRUE(at_root.empty()) << at_root.front();
        EXPECT_TRUE(held_files(k.dir).empty());
        EXPECT_EQ(file_bytes(k.dir / "run.log").find("capture: cannot write"), std::string::npos)
            << file_bytes(k.dir / "run.log");
        EXPECT_EQ(menu(k, "close")["open"], false);
        EXPECT_TRUE(k.run_to(k.frame() + 10)) << "the guest runs on";
    }
}

// The Game section's session items on the headless demo disc, each reached
// with the menu's own buttons: from the section list Up wraps to Game, then
// Up wraps from the first row to Resume, Quit game, Restart game, Reinsert
// disc. Quit and Restart ask for a second press.
TEST(RuntimeMenuProcess, TheGameSectionQuitsRestartsAndReinserts) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        int ups;  // in the Game section
        bool confirms;
    } cases[] = {{"quit", 2, true}, {"restart", 3, true}, {"reinsert", 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestravo k(std::string("menu_session_") + c.name);
        ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
        const uint64_t tray_before = menu(k, "status")["tray_events"].get<uint64_t>();
        ASSERT_EQ(menu(k, "open")["open"], true);
        for (int button : {2, 6}) menu(k, "input", button);
        for (int i = 0; i < c.ups; ++i) menu(k, "input", 2);
        const json first = menu(k, "input", 6);
        EXPECT_EQ(first["open"], !c.confirms ? false : true) << first.dump();
        if (c.confirms) { EXPECT_EQ(menu(k, "input", 6)["open"], false); }
        const std::string name = c.name;
        if (name == "quit") {
            const int status = k.proc.signal_and_reap(0, 3000);
            ASSERT_TRUE(WIFEXITED(status)) << file_bytes(k.dir / "run.log");
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_NE(file_bytes(k.dir / "run.log").find("psxmorvek: leaving from the game menu"), std::string::npos);
            EXPECT_TRUE(std::filesystem::exists(k.dir / "psx_cps_exit_trace.json")) << "the session ended in order";
            const json report = json::parse(file_bytes(k.dir / "psx_last_run_report.json"), nullptr, false);
            EXPECT_EQ(report.value("exit_origin", ""), "menu_quit") << report.dump();
        } else if (name == "restart") {
            // The same process comes back on its port with a fresh guest.
            std::string log;
            for (int i = 0; i < 3000 && log.find("psxmorvek: relaunching") == std::string::npos; ++i) {
                usleep(10000);
                log = file_bytes(k.dir / "run.log");
            }
            ASSERT_TRUE(k.run_to(5)) << log;
            log = file_bytes(k.dir / "run.log");
            EXPECT_NE(log.find("psxmorvek: relaunch into the game"), std::string::npos) << log;
            EXPECT_NE(log.find("psxmorvek: relaunching"), std::string::npos) << log;
        } else {
            // The frame pass takes the post: two frames on, the lid has cycled.
            ASSERT_TRUE(k.run_to(k.frame() + 2));
            const json tray = k.ask({{"id", 6}, {"cmd", "disc_tray_log"}});
            ASSERT_FALSE(tray["events"].empty()) << tray.dump();
            EXPECT_EQ(tray["events"].back()["origin"], "menu");
            EXPECT_EQ(menu(k, "status")["tray_events"].get<uint64_t>(), tray_before + 1);
            EXPECT_TRUE(k.run_to(k.frame() + 10)) << "the guest runs on";
        }
    }
}

// The quick controls behind the menu's rows: the Controls section's port
// swap reaches the console's pad routing (and back), and on the OpenGL
// renderer the Display section's dithering and antialiasing rows set the
// renderer's switches (the software run has neither row).
TEST(RuntimeMenuProcess, QuickControlsSwapThePortsAndSetTheGlSwitches) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // Waits (bounded) for the menu host's report to satisfy `want`.
    auto until_host = [](const Kestravo& k, const std::function<bool(const json&)>& want) {
        json host;
        for (int i = 0; i < 1000; ++i)
            if (want(host = k.ask({{"id", 4}, {"cmd", "menu_host"}}))) break;
        return host;
    };
    const struct {
        const char* name;
        std::vector<std::string> env, args;
        std::vector<int> inputs;  // from the section list
        const char* rows;
    } cases[] = {
        // Display, Audio, Controls: enter, toggle.
        {"port_swap", {}, {}, {3, 3, 6, 6}, "01111000000000"},
        // Display: enter, down past mode and size, step Native -> Fine.
        {"dithering", {"GALLIUM_DRIVER=llvmpipe"}, {"--headless-opengl"}, {6, 3, 3, 5}, "01111000100001"},
        // Display: one row further, step Off -> FXAA.
        {"post_aa", {"GALLIUM_DRIVER=llvmpipe"}, {"--headless-opengl"}, {6, 3, 3, 3, 5}, "01111000100001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestravo k(std::string("menu_quick_") + c.name, "", c.env, c.args);
        ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
        const json before = k.ask({{"id", 2}, {"cmd", "menu_host"}});
        EXPECT_EQ(before.value("session_rows", ""), c.rows) << before.dump();
        EXPECT_EQ(before["ports_swapped"], 0);
        ASSERT_EQ(menu(k, "open")["open"], true);
        for (int button : c.inputs) EXPECT_EQ(menu(k, "input", button)["ok"], true);
        if (std::string(c.name) == "port_swap") {
            const json on = until_host(k, [](const json& j) { return j.value("ports_swapped", 0) == 1; });
            EXPECT_EQ(on["ports_swapped"], 1) << on.dump();
            menu(k, "input", 6);
            const json off = until_host(k, [](const json& j) { return j.value("ports_swapped", 1) == 0; });
            EXPECT_EQ(off["ports_swapped"], 0) << off.dump();
        } else if (std::string(c.name) == "post_aa") {
            EXPECT_EQ(before["post_aa"], 0);
            const json on = until_host(k, [](const json& j) { return j.value("post_aa", 0) == 1; });
            EXPECT_EQ(on["post_aa"], 1) << on.dump();
        } else {
            json gl;
            for (int i = 0; i < 1000; ++i) {
                gl = k.ask({{"id", 5}, {"cmd", "gl_coherence"}});
                if (gl["settings"].value("dithering", 1) == 2) break;
            }
            EXPECT_EQ(gl["settings"]["dithering"], 2) << gl.dump();
        }
        EXPECT_EQ(menu(k, "close")["open"], false);
        EXPECT_TRUE(k.run_to(k.frame() + 10)) << "the guest runs on";
    }
}

// The slot menu on the debug server's host pad: a load of the empty second
// slot is refused and the menu stays open on it; a save is made and closes it.
TEST(RuntimeMenuProcess, TheSlotMenuStaysOpenWhenARequestIsRefused) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("slot_menu_refusal");
    ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
    auto overlay = [&] { return k.ask({{"id", 2}, {"cmd", "overlay_status"}}); };
    auto pad = [&](const char* word) {
        k.ask({{"id", 3}, {"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
    };
    auto open_is = [&](bool open) {
        for (int i = 0; i < 2000; ++i)
            if (overlay().value("save_menu_open", !open) == open) return true;
        return false;
    };
    // A press held for a few of the menu loop's rounds (each request is one), then let go.
    auto press = [&](const char* word) {
        pad(word);
        for (int i = 0; i < 4; ++i) overlay();
        pad("0xFFFF");
        for (int i = 0; i < 4; ++i) overlay();
    };
    pad("0xF7FE");  // Select + R1 opens it
    ASSERT_TRUE(open_is(true)) << file_bytes(k.dir / "run.log");
    pad("0xFFFF");
    press("0xFFBF");  // down: slot 2
    EXPECT_EQ(overlay().value("save_slot", -1), 1);
    press("0xBFFF");  // Cross loads: slot 2 is empty
    const json after = overlay();
    EXPECT_EQ(after.value("save_menu_open", false), true) << after.dump();
    EXPECT_EQ(after.value("save_slot", -1), 1);
    press("0x7FFF");  // Square saves into it
    EXPECT_TRUE(open_is(false));
    EXPECT_TRUE(k.run_to(k.frame() + 10)) << "the guest runs on";
}

TEST(RuntimeMenuProcess, InsertMountsDiscTwoAndCloses) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path copy = fs::current_path() / "menu_disc_two";
    std::string one, two;
    const std::string toml = kvtest::two_disc_title(copy, &one, &two);
    {
        Kestravo k("menu_two_discs", toml);
        ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
        const std::vector<Case> cases = {
            {"select while closed",
             {{"id", 1}, {"cmd", "runtime_menu"}, {"op", "select"}, {"n", 2}},
             [](const json& j) { EXPECT_EQ(j["ok"], false); }},
            {"open on disc 1",
             {{"id", 2}, {"cmd", "runtime_menu"}, {"op", "open"}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], true);
                 EXPECT_EQ(j["selected"], 1);
                 EXPECT_EQ(j["mounted"], 1);
             }},
            {"disc 3 is out of range",
             {{"id", 3}, {"cmd", "runtime_menu"}, {"op", "select"}, {"n", 3}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], false);
                 EXPECT_EQ(j["selected"], 1);
             }},
            {"disc 2",
             {{"id", 4}, {"cmd", "runtime_menu"}, {"op", "select"}, {"n", 2}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], true);
                 EXPECT_EQ(j["selected"], 2);
             }},
            {"insert mounts it and closes the menu",
             {{"id", 5}, {"cmd", "runtime_menu"}, {"op", "insert"}},
             [](const json& j) {
                 EXPECT_EQ(j["ok"], true);
                 EXPECT_EQ(j["open"], false);
                 EXPECT_EQ(j["mounted"], 2);
                 EXPECT_EQ(j["last_result"], 0);
                 EXPECT_GE(j["tray_events"].get<int>(), 1);
             }},
            {"the tray names the menu",
             {{"id", 6}, {"cmd", "disc_tray_log"}},
             [](const json& j) {
                 const json& e = j["events"].back();
                 EXPECT_EQ(e["origin"], "menu");
                 EXPECT_EQ(e["to"], 2);
             }},
            {"the host sees disc 2",
             {{"id", 7}, {"cmd", "menu_host"}},
             [](const json& j) {
                 EXPECT_EQ(j["disc_count"], 2);
                 EXPECT_EQ(j["disc_mounted"], 2);
             }},
        };
        run_cases(k, cases);
        EXPECT_TRUE(k.run_to(k.frame() + 10)) << "the guest runs on disc 2";
    }
    fs::remove_all(copy);
}

}  // namespace

namespace {

// An enhancement package with the look table's smoothing option: its
// feature off until the menu's Smoothing row is set.
void image_filtering(const fs::path& install) {
    const fs::path dir = install / "mods" / "installed" / "psx.enhancement.image-filtering" / "1.0.0";
    fs::create_directories(dir);
    std::ofstream(dir / "manifest.toml")
        << "format_version = 10\nid = \"psx.enhancement.image-filtering\"\nversion = \"1.0.0\"\nname = \"Filters\"\n"
           "[[target]]\ngame_id = \"*\"\n"
           "[[feature]]\nid = \"image-filtering\"\nname = \"Image filtering\"\n"
           "[[option]]\nfeature = \"image-filtering\"\nid = \"smoothing\"\nlabel = \"Smoothing\"\n"
           "type = \"choice\"\ndefault = \"default\"\n"
           "[[option.choice]]\nvalue = \"default\"\nlabel = \"Default\"\n"
           "[[option.choice]]\nvalue = \"smooth\"\nlabel = \"Smooth\"\n"
           "[[option.choice]]\nvalue = \"sharp\"\nlabel = \"Sharp\"\n";
}

}  // namespace

// The look rows come from the mods the runtime lists: without the package
// every one is unavailable; with it the Smoothing row shows in the menu,
// and setting it switches the feature on and stores the option.
TEST(RuntimeMenuProcess, TheSmoothingRowIsServedByItsEnhancementPackage) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    {
        Kestravo k("menu_look_plain");
        ASSERT_TRUE(k.run_to(10));
        const json host = k.ask({{"id", 1}, {"cmd", "menu_host"}});
        EXPECT_EQ(host.value("session_rows", "").substr(5, 7), "0000000") << host.dump();
        EXPECT_EQ(host["session_look"], json::parse("[-1,-1,-1,-1,-1,-1,-1]")) << host.dump();
    }
    Kestravo k("menu_look", "", {}, {}, "", {}, image_filtering);
    ASSERT_TRUE(k.run_to(10));
    json host = k.ask({{"id", 1}, {"cmd", "menu_host"}});
    EXPECT_EQ(host.value("session_rows", "").substr(5, 7), "0000010") << "row 11 only: " << host.dump();
    EXPECT_EQ(host["session_look"][5], 0) << "not selected reads 0";
    ASSERT_EQ(menu(k, "open")["open"], true);
    ASSERT_TRUE(menu_holds(k));
    // Display: Fullscreen, Window size, Smoothing; one step up is "smooth".
    for (int button : {6, 3, 3, 5}) EXPECT_EQ(menu(k, "input", button)["ok"], true);
    menu(k, "status");
    host = k.ask({{"id", 6}, {"cmd", "menu_host"}});
    EXPECT_EQ(host["session_look"][5], 1) << host.dump();
    const std::string state = file_bytes(k.dir / "install" / "mods" / "state.toml");
    EXPECT_NE(state.find("image-filtering"), std::string::npos) << state;
    EXPECT_NE(state.find("enabled = true"), std::string::npos) << state;
    EXPECT_NE(state.find("\"smoothing\" = \"smooth\""), std::string::npos) << state;
}

namespace {

// A help line longer than the panel wraps onto the next line under the rows:
// Reinsert disc's help, reached as the Game section test reaches it, draws
// its last word on the footer's second line.
TEST(RuntimeMenuProcess, ALongHelpLineWrapsInThePanel) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path cap = fs::current_path() / "menu_help_capture";
    fs::remove_all(cap);
    Kestravo k("menu_help", "", {},
               {"--capture-out", cap.string(), "--capture-from", "0", "--capture-every", "100000"});
    ASSERT_TRUE(k.run_to(30)) << "the server answers and the guest runs";
    ASSERT_EQ(menu(k, "open")["open"], true);
    // Asked before the loop holds the guest, the status would come before any
    // held picture is drawn (a sanitized build's frame is long enough for all).
    ASSERT_TRUE(menu_holds(k));
    for (int button : {2, 6, 2, 2, 2, 2}) menu(k, "input", button);
    menu(k, "status");
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    for (const auto& e : fs::directory_iterator(cap))
        if (e.path().filename().string().rfind("held_", 0) == 0 && e.path().extension() == ".png")
            rgb = png_rgb(e.path(), &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    const uint32_t muted = uint32_t(int(th.text_muted[0] * 255)) << 16 | uint32_t(int(th.text_muted[1] * 255)) << 8 |
                           uint32_t(int(th.text_muted[2] * 255));
    // The footer's lines at scale 2: the first from y 418, the second from 434.
    auto drawn = [&](int y0) {
        int n = 0;
        for (int y = y0; y < y0 + 14; ++y)
            for (int x = 92; x < 548; ++x) n += rgb_at(rgb, w, x, y) == muted;
        return n;
    };
    EXPECT_GT(drawn(418), 0) << "the help's first line";
    EXPECT_GT(drawn(434), 0) << "its last word on the second";
    EXPECT_EQ(menu(k, "close")["open"], false);
    fs::remove_all(cap);
}

}  // namespace
