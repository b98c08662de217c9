// Variables that arm parts of the debug server as it starts, in the running
// program on the demo disc: the cold-boot pad type and the call-depth
// probe's watched targets (the FMV-quiet switch needs a movie:
// tests/startup/device_figures_process_test.cpp).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Kestravo;
using nlohmann::json;

namespace {

// PSX_DEBUG_INITIAL_PAD_TYPE arms the cold-boot pad at server start: the
// type, no button held, the sticks centred; a value outside 0-2 is refused.
TEST(DebugEnvArmingProcess, TheColdBootPadTypeArmsAtServerStart) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    struct Row {
        const char* value;
        int type;  // -1: refused
        const char* line;
    };
    const Row rows[] = {
        {"1", 1, "psxmorvek: debug cold-boot pad type=1"},
        {"0x2", 2, "psxmorvek: debug cold-boot pad type=2"},
        {"3", -1, "psxmorvek: invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' (expected 0, 1, or 2)"},
        {"1x", -1, "psxmorvek: invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x' (expected 0, 1, or 2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Kestravo k("input_cold_pad", "", {std::string("PSX_DEBUG_INITIAL_PAD_TYPE=") + row.value});
        ASSERT_TRUE(k.run_to(30));
        const json pad = k.ask({{"cmd", "pad_status"}});
        EXPECT_NE(kvtest::file_bytes(k.dir / "run.log").find(row.line), std::string::npos);
        EXPECT_EQ(pad["override_pad_type"], row.type) << pad.dump();
        EXPECT_EQ(pad["override"], row.type < 0 ? -1 : 0xFFFF);
        EXPECT_EQ(pad["override_axes_valid"], row.type >= 0);
        if (row.type >= 0) { EXPECT_EQ(pad["slot0"]["type"], row.type); }
    }
}

// PSX_XPROBE_WATCH names the probe's first targets (physical form), listed
// by xprobe_watch until a client gives its own.
TEST(DebugEnvArmingProcess, TheProbesWatchedTargetsComeFromTheVariable) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("env_xprobe", "", {"PSX_XPROBE_WATCH=0x80010000, 0xA0020000;0x30"});
    ASSERT_TRUE(k.run_to(10));
    const json listed = k.ask({{"cmd", "xprobe_watch"}});
    EXPECT_EQ(listed["count"], 3) << listed.dump();
    EXPECT_EQ(listed["watching"], json::array({"0x00010000", "0x00020000", "0x00000030"}));
    const json set = k.ask({{"cmd", "xprobe_watch"}, {"targets", "0x1F0"}});
    EXPECT_EQ(set["watching"], json::array({"0x000001F0"})) << "the client's list replaces it";
    EXPECT_EQ(k.ask({{"cmd", "xprobe_watch"}})["count"], 1);
}

}  // namespace
