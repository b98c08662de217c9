// A plug-in's pad extensions on the demo disc, through kestravo-plugtest:
// its controller source holds buttons on the game's port 0 (the host pad's
// presses still count), its pad transform rewrites the pad, removing both
// gives the host pad back, a transform its own mask refuses is turned away
// with its line, and its frame hook runs once a guest frame. Its host rumble
// reaches the seat's motors for eight guest frames. Its local mouse policy
// is installed once, and under Xvfb a click in the game window captures the
// mouse and the game's right stick takes the policy's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "demo_debug_run.h"
#include "xvfb_run.h"

namespace fs = std::filesystem;
using kvtest::Kestravo;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

void pad_package(const fs::path& install) {
    write(install / "mods" / "installed" / "kv.pad" / "1.0.0" / "manifest.toml",
          "format_version = 5\nid = \"kv.pad\"\nversion = \"1.0.0\"\nname = \"Pad\"\n"
          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"pad\"\nname = \"Pad\"\n"
          "[[plugin]]\nfeature = \"pad\"\nid = \"test.pad\"\n");
    write(install / "mods" / "state.toml",
          "format_version = 2\n[[package]]\nid = \"kv.pad\"\nenabled = true\n"
          "[[feature]]\npackage_id = \"kv.pad\"\nid = \"pad\"\nenabled = true\n");
}

std::string pad_cmd(const Kestravo& k, const std::string& args) {
    return k.ask({{"cmd", "mod_cmd"}, {"name", "test.pad"}, {"args", args}}).value("reply", "(none)");
}

std::string game_pad(const Kestravo& k) {
    k.run_to(k.frame() + 6);
    return k.ask({{"cmd", "pad_status"}}).value("pad", "");
}

}  // namespace

TEST(ModPadProcess, APlugInsSourceAndTransformDriveTheGamesPad) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_pad", "", {}, {}, "", {}, pad_package, KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(30)) << kvtest::file_bytes(k.dir / "run.log");
    EXPECT_EQ(game_pad(k), "0xFFFF");

    // The frame hook ran on every guest frame since the session began: its
    // count is the frame of its last addition.
    const nlohmann::json counters = k.ask({{"cmd", "mod_counters"}});
    ASSERT_EQ(counters["counters"].size(), 1u) << counters.dump();
    EXPECT_EQ(counters["counters"][0].value("name", ""), "test.pad.frames");
    EXPECT_GE(counters["counters"][0].value("count", 0u), 30u);
    EXPECT_EQ(counters["counters"][0].value("count", 0u), counters["counters"][0].value("last_frame", 0u));

    EXPECT_EQ(pad_cmd(k, "refused"), "0");
    struct Step {
        const char* command;  // null: only the host pad changes
        const char* host;  // the injected host pad's word, "" released
        const char* pad;  // what the game's port reads
    };
    const Step steps[] = {
        {"source 0xFFF7", "", "0xFFF7"},  // Start from the source
        {nullptr, "0xBFFF", "0xBFF7"},  // the host's Cross counts too
        {"transform", "0xBFFF", "0xDFF7"},  // Cross turned into Circle
        {"source off", "0xBFFF", "0xDFFF"},  // the host pad alone, still transformed
        {"transform off", "0xBFFF", "0xBFFF"}, {nullptr, "", "0xFFFF"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command ? s.command : s.host);
        if (s.command) { EXPECT_EQ(pad_cmd(k, s.command), "1"); }
        if (*s.host) {
            ASSERT_TRUE(k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", s.host}}).value("ok", false));
        } else {
            ASSERT_TRUE(k.ask({{"cmd", "clear_input"}}).value("ok", false));
        }
        EXPECT_EQ(game_pad(k), s.pad);
    }
    k.proc.signal_and_reap(SIGTERM, 3000);
    EXPECT_NE(kvtest::file_bytes(k.dir / "run.log")
                  .find("psxmorvek: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
                        "allowed_types 0x2, initial_type 0\n"),
              std::string::npos);
}

TEST(ModPadProcess, APlugInsRumbleReachesTheSeatForEightFrames) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_rumble", "", {"PSX_RUMBLE_TRACE=1"}, {}, "", {}, pad_package, KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(30)) << kvtest::file_bytes(k.dir / "run.log");
    EXPECT_EQ(pad_cmd(k, "rumble 1 300"), "1");
    ASSERT_TRUE(k.run_to(k.frame() + 20));
    k.proc.signal_and_reap(SIGTERM, 3000);
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    const size_t on = log.find("psxmorvek rumble: slot=1 small=255 large=255 host=none\n");
    ASSERT_NE(on, std::string::npos) << log;
    EXPECT_NE(log.find("psxmorvek rumble: slot=1 small=0 large=0 host=none\n", on), std::string::npos) << log;
}

TEST(ModPadProcess, ALocalMousePolicyIsInstalledOnceAndAMalformedOneIsRefused) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_mouse", "", {}, {}, "", {}, pad_package, KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(30)) << kvtest::file_bytes(k.dir / "run.log");
    EXPECT_EQ(pad_cmd(k, "mouse persistent"), "0") << "no policy yet";
    EXPECT_EQ(pad_cmd(k, "mouse bad"), "0");
    EXPECT_EQ(pad_cmd(k, "mouse install"), "1");
    EXPECT_EQ(pad_cmd(k, "mouse install"), "0") << "one a session";
    EXPECT_EQ(pad_cmd(k, "mouse persistent"), "1");
    ASSERT_TRUE(k.run_to(k.frame() + 10));
    // Headless: nothing to click in, so the mouse never captures and the
    // game's right stick stays the pad's.
    EXPECT_EQ(pad_cmd(k, "mouse status"), "1 0 0 0 0");
    const nlohmann::json pad = k.ask({{"cmd", "pad_status"}});
    EXPECT_EQ(pad["slot0"]["sticks"][2], 128) << pad.dump();
    k.proc.signal_and_reap(SIGTERM, 3000);
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: local mouse policy rejected (null/invalid, struct_size 28 expected 32, or one is "
                       "already registered)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("struct_size 32 expected 32"), std::string::npos) << "the second install";
}

TEST(ModPadProcess, AClickInTheGameWindowCapturesTheMouseAndSteersTheRightStick) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    // A real X click does not always reach the window (about one run in six
    // here, whatever the wait), so the suite runs this only when asked.
    if (!std::getenv("KV_X11_CLICK_TESTS")) GTEST_SKIP() << "set KV_X11_CLICK_TESTS=1 to click through X";
    const fs::path dir = fs::current_path() / "plug_mouse_window";
    fs::remove_all(dir);
    fs::create_directories(dir / "install");
    std::error_code ec;
    fs::create_hard_link(KV_PLUGTEST_BIN, dir / "install" / "kestravo", ec);
    if (ec) fs::copy_file(KV_PLUGTEST_BIN, dir / "install" / "kestravo");
    pad_package(dir / "install");
    const std::string build = KV_BINARY_DIR, port = std::to_string(dbgtest::free_port());
    const auto mod = [](const std::string& args) {
        return "ask '{\"id\":1,\"cmd\":\"mod_cmd\",\"name\":\"test.pad\",\"args\":\"mouse " + args + "\"}'";
    };
    const std::string script =
        "ask() { exec 3<>/dev/tcp/127.0.0.1/" + port +
        " || return; echo \"$1\" >&3; read -r l <&3; exec 3>&-; echo \"$l\"; }\n"
        "PSX_DEBUG_SERVER=1 ./install/kestravo --no-launcher --bios '" +
        build + "/fixtures/bootrom.rom' --disc '" + build +
        "/demo_disc/kestravo_demo.cue' --memcard-dir cards --debug-port " + port +
        " > run.log 2>&1 & pid=$!\n"
        "i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
        "w=$(xdotool search --sync --onlyvisible --pid $pid | head -1); xdotool windowfocus --sync $w; sleep 0.5\n" +
        "ask '{\"id\":1,\"cmd\":\"mod_cmd\",\"name\":\"test.pad\",\"args\":\"transform analog\"}' >/dev/null\n" +
        mod("install") + " >/dev/null; " + mod("persistent") +
        " >/dev/null\n"
        "echo before=$(" +
        mod("status") +
        ")\n"
        // X delivers the first click before the window has settled now and
        // then; a click that lands captures, so the script clicks until one
        // has (five at most).
        "for k in 1 2 3 4 5; do xdotool mousemove --window $w 40 40; sleep 0.2; xdotool click 1; sleep 0.5\n"
        "  a=$(" +
        mod("status") +
        "); case \"$a\" in *'\"1 1 0 0 1\"'*) break;; esac; done\n"
        "echo after=$a\n"
        "echo pad=$(ask '{\"id\":2,\"cmd\":\"pad_status\"}')\n"
        "kill -TERM $pid; wait $pid\n";
    write(dir / "run.sh", script);
    std::string xvfb;
    for (const std::string& a : kvtest::xvfb_run_args({"/usr/bin/xvfb-run", "-a", "/bin/bash", "run.sh"}))
        xvfb += " '" + a + "'";
    const std::string line =
        "cd '" + dir.string() + "' && HOME='" + dir.string() + "' PATH=/usr/bin:/bin" + xvfb + " > out.txt 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << kvtest::file_bytes(dir / "out.txt");
    const std::string out = kvtest::file_bytes(dir / "out.txt"), log = kvtest::file_bytes(dir / "run.log");
    EXPECT_NE(out.find("before={\"id\":1,\"ok\":true,\"reply\":\"1 0 0 0 0\""), std::string::npos) << out << log;
    EXPECT_NE(out.find("after={\"id\":1,\"ok\":true,\"reply\":\"1 1 0 0 1\""), std::string::npos) << out << log;
    const size_t pad = out.find("pad=");
    ASSERT_NE(pad, std::string::npos) << out;
    const nlohmann::json status =
        nlohmann::json::parse(out.substr(pad + 4, out.find('\n', pad) - pad - 4), nullptr, false);
    EXPECT_EQ(status["slot0"]["sticks"][2], 200) << out;
    EXPECT_EQ(status["slot0"]["sticks"][3], 60) << out;
    fs::remove_all(dir);
}
