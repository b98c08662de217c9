// A plug-in's pad extensions on the demo disc, through kestravo-plugtest:
// its controller source holds buttons on the game's port 0 (the host pad's
// presses still count), its pad transform rewrites the pad, removing both
// gives the host pad back, a transform its own mask refuses is turned away
// with its line, and its frame hook runs once a guest frame. Its host rumble
// reaches the seat's motors for eight guest frames.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "demo_debug_run.h"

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
