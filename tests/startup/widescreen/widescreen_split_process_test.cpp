// The vertical split-screen detector in the running program: the ws_split
// title draws a left and a right view each frame; gpu_state's
// "vertical_split" sees both halves, and loses the split once the right view
// has not been drawn for 9 frames. With the title's `[netplay]` state gate
// the split counts only while the title's state word holds a gate value.
// The same reply carries the widescreen record under "ws", its keys in the
// record's order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Runs the ws_split title as a separate process and judges the split detector through debug-server
// replies. SplitTitle builds a throwaway install and supplies the command line and environment;
// the tests then steer the title by writing words into its RAM and read gpu_state back. Since the
// process runs on its own, a write or a start is followed by a wait on the title's own frame
// counter before the split is read. Each test starts its own process, so no RAM change carries
// over.
uint32_t split_le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Members initialise in declaration order, and both paths are built from `tree`, so `tree` has to
// stay first. It is also destroyed last, after the paths that point into it.
struct SplitTitle {
    InstallTree tree;
    fs::path dir, exe;
    explicit SplitTitle(const std::string& netplay) : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        const std::vector<uint8_t> program = fixture_program("ws_split.exe", 1000000);
        write_program_disc(dir, "disc.iso", program);
        char t[640];
        // The entry point comes from the program's own header at 0x10, so a rebuilt fixture needs
        // no edit here. The `netplay` text goes last because it opens a table of its own; snprintf
        // cuts anything beyond 639 characters.
        std::snprintf(t, sizeof t,
                      "[game]\nname = \"Split\"\nid = \"SPLT-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                      "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                      "\n[recompiler]\nseeds = \"seeds.txt\"\n%s",
                      split_le32(program, 0x10), netplay.c_str());
        write_text(dir / "game.toml", t);
    }
    std::vector<std::string> args(int port) const {
        return {exe.string(),   "--headless",        "--bios", (dir / "bios.rom").string(),
                "--debug-port", std::to_string(port)};
    }
    std::vector<std::string> env() const { return {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}; }
};

// The hex reply lists bytes in memory order, so byte b is shifted up by 8*b: "03000000" becomes 3.
// A reply shorter than eight digits gives 0, which looks the same as a word that holds 0.
uint32_t split_guest_word(const kvtest::KestravoProcess& k, uint32_t addr) {
    char req[96];
    std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}", addr);
    const std::string h = k.ask(std::string(req)).value("hex", "");
    if (h.size() < 8) return 0;
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t(std::stoul(h.substr(size_t(2 * b), 2), nullptr, 16)) << (8 * b);
    return v;
}

// Waits (by polls) until the title has finished `n` more frames.
bool split_frames_later(const kvtest::KestravoProcess& k, uint32_t n) {
    const uint32_t at = split_guest_word(k, 0x80180000u);
    // The bound counts requests, not time. Using >= lets the wait succeed when the title finishes
    // several frames between two polls.
    for (int i = 0; i < 5000; ++i)
        if (split_guest_word(k, 0x80180000u) >= at + n) return true;
    return false;
}

nlohmann::json split(const kvtest::KestravoProcess& k) {
    return k.ask(std::string("{\"cmd\":\"gpu_state\"}"))["vertical_split"];
}

// The address travels as a hex string but the value as a plain decimal number. A reply without
// "ok" counts as a failed write.
bool write_word(const kvtest::KestravoProcess& k, uint32_t addr, uint32_t v) {
    char req[96];
    std::snprintf(req, sizeof req, "{\"cmd\":\"write_ram\",\"addr\":\"0x%08X\",\"val\":%u}", addr, v);
    return k.ask(std::string(req)).value("ok", false);
}

}  // namespace

TEST(WidescreenSplitProcess, BothViewsMakeASplitThatEndsNineFramesAfterOneStops) {
    SplitTitle t("");
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(split_frames_later(k, 2));
    nlohmann::json s = split(k);
    // The -1 default matches neither 0 nor 1, so a missing field fails instead of passing as
    // inactive.
    EXPECT_EQ(s.value("active", -1), 1) << s.dump();
    EXPECT_EQ(s.value("left_age", -1), 0) << s.dump();
    EXPECT_EQ(s.value("right_age", -1), 0) << s.dump();

    ASSERT_TRUE(write_word(k, 0x80180010u, 1));  // the left view only from now on
    // Twelve frames clear the limit of 9 with some to spare. The right age keeps growing while
    // requests are answered, hence the lower bound below rather than an exact value.
    ASSERT_TRUE(split_frames_later(k, 12));
    s = split(k);
    EXPECT_EQ(s.value("active", -1), 0) << s.dump();
    EXPECT_EQ(s.value("left_age", -1), 0) << s.dump();
    EXPECT_GE(s.value("right_age", -1), 9) << s.dump();

    ASSERT_TRUE(write_word(k, 0x80180010u, 0));
    // Two frames are enough here: one new right view takes its age back to 0, and the split
    // returns without any waiting period.
    ASSERT_TRUE(split_frames_later(k, 2));
    s = split(k);
    EXPECT_EQ(s.value("active", -1), 1) << s.dump();
    EXPECT_EQ(s.value("right_age", -1), 0) << s.dump();
    k.quit_and_reap();
}

TEST(WidescreenSplitProcess, TheStateGateHoldsTheSplitToTheTitlesTwoPlayerState) {
    // Address and gate value are written as hex strings without a prefix; the gate list holds the
    // single value 3.
    SplitTitle t(
        "\n[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"80180008\"\n"
        "local_viewport_state_values = [\"00000003\"]\n");
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(split_frames_later(k, 2));
    // Both halves seen, but the state word holds 2.
    nlohmann::json s = split(k);
    EXPECT_EQ(s.value("active", -1), 0) << s.dump();
    // Ages of 0 show that both views are still being detected, so the inactive result above comes
    // from the gate and not from a missing half.
    EXPECT_EQ(s.value("left_age", -1), 0) << s.dump();
    EXPECT_EQ(s.value("right_age", -1), 0) << s.dump();

    // Changing the state word alone must open the gate in the running program, with no restart.
    ASSERT_TRUE(write_word(k, 0x80180008u, 3));
    ASSERT_TRUE(split_frames_later(k, 2));
    s = split(k);
    EXPECT_EQ(s.value("active", -1), 1) << s.dump();
    k.quit_and_reap();
}

TEST(WidescreenSplitProcess, GpuStateKeepsTheWidescreenRecordsKeyOrder) {
    SplitTitle t("");
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(5));
    // The raw reply text is needed: a parsed nlohmann::json object sorts its keys by name, which
    // would lose the order under test.
    const std::string reply = k.request("{\"cmd\":\"gpu_state\"}");
    // Each key is looked for after the one before it.
    const std::string order =
        "draw_offset vertical_split ws configured active game_mode present_native_43 x_margin "
        "activation_margin squash mode nw_extra view_anchor view_left view_right view_shift view_padding "
        "bg2d_generations cur_frame last_tag_frame last_3d_frame gte_verts last_world3d_frame ovh_prims "
        "last_ovh_frame auto_ui configured in_place dense ot_rank candidates transforms aspect_cone calls "
        "identity_43 vanilla_keep visible_keep guard_keep hysteresis_keep outside_reject queue_reject "
        "queue_highwater terrain_angle calls identity_43 max_vanilla max_widened backdrop veto eval_frame "
        "rects full short x reveal canon_pct left_pct right_pct last_short evaluations short_frames";
    std::istringstream keys(order);
    size_t at = 0;
    for (std::string key; keys >> key;) {
        // The quotes and colon make the match a whole key, so "active" is not found inside a
        // longer name. Extra keys between two listed ones go unnoticed, as only relative order is
        // checked.
        const size_t found = reply.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after offset " << at << " in " << reply;
        // Stepping past the match lets repeated names work: the second "configured" has to be
        // found after "auto_ui", not at its first place in the record.
        at = found + 1;
    }
    k.quit_and_reap();
}
