// The debug server's host pad (set_input layer "host") as player 1's gamepad
// in the running program on the demo disc: a digital pad reads the left stick
// as its d-pad, an analog pad takes the four stick bytes, and right after a
// state load the held pad stays away from the game.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

const fs::path kBuild = KV_BINARY_DIR;

struct HostPadRun {
    InstallTree tree;
    kvtest::KestravoProcess k;
    fs::path log;
    HostPadRun() {
        const fs::path exe = tree.install(tree.shared / "install");
        log = tree.root / "run.log";
        k.start({exe.string(), "--headless", "--bios", (kBuild / "fixtures" / "bootrom.rom").string(), "--disc",
                 (kBuild / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir", (tree.root / "cards").string(),
                 "--debug-port", std::to_string(k.port())},
                {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, log);
    }
    uint64_t frame() const { return k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)); }
    void frames(uint64_t n) const { k.reach_frame(frame() + n); }
    nlohmann::json port1() const {
        return k.ask(std::string(R"({"cmd":"pad_status"})")).value("slot0", nlohmann::json());
    }
    void host(const char* buttons, int lx, int ly, int rx, int ry) const {
        k.ask(nlohmann::json{{"cmd", "set_input"},
                             {"layer", "host"},
                             {"buttons", buttons},
                             {"lx", lx},
                             {"ly", ly},
                             {"rx", rx},
                             {"ry", ry}});
        frames(3);
    }
    // Port 1 switched to analog as a title's config command would, through
    // the debug server's pad type for a few frames.
    void analog() const {
        k.ask(std::string(R"({"cmd":"press","buttons":65535,"pad_type":1,"frames":6})"));
        frames(10);
    }
};

std::vector<int> sticks(const nlohmann::json& slot) { return slot.value("sticks", std::vector<int>{}); }

}  // namespace

TEST(HostPadProcess, TheHostPadsSticksAndTypeReachPortOne) {
    struct Case {
        const char* name;
        bool analog;
        const char* buttons;
        int lx, ly, rx, ry;
        const char* want_buttons;
        std::vector<int> want_sticks;
        int want_type;
    };
    const Case cases[] = {
        // A digital pad: the stick pushed left and up presses Left and Up.
        {"digital_stick_is_dpad", false, "0xBFFF", 0x00, 0x10, 0x80, 0x80, "0xBF6F", {128, 128, 128, 128}, 0},
        // Within an eighth of a byte's travel of the centre the stick is centred.
        {"digital_centred_stick", false, "0xFFFF", 0x8C, 0x74, 0x80, 0x80, "0xFFFF", {128, 128, 128, 128}, 0},
        // An analog pad: the four bytes as given, no d-pad from them.
        {"analog_sticks", true, "0xFFFF", 0x20, 0xE0, 0x40, 0xC0, "0xFFFF", {0x20, 0xE0, 0x40, 0xC0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostPadRun run;
        ASSERT_TRUE(run.k.reach_frame(60)) << read_text(run.log);
        if (c.analog) run.analog();
        run.host(c.buttons, c.lx, c.ly, c.rx, c.ry);
        const nlohmann::json p = run.port1();
        EXPECT_EQ(p.value("buttons", ""), c.want_buttons) << p.dump();
        EXPECT_EQ(sticks(p), c.want_sticks) << p.dump();
        EXPECT_EQ(p.value("type", -1), c.want_type) << p.dump();
    }
}

// A state loaded while the host pad is held: the game sees nothing held
// until the guard's longest span has passed, then the pad again.
TEST(HostPadProcess, AStateLoadHoldsTheHostPadBack) {
    HostPadRun run;
    ASSERT_TRUE(run.k.reach_frame(60)) << read_text(run.log);
    run.analog();
    run.host("0xBFFF", 0x20, 0xE0, 0x80, 0x80);
    ASSERT_TRUE(run.k.ask(std::string(R"({"cmd":"savestate","slot":1,"op":"save"})")).value("ok", false));
    for (int i = 0; i < 400 && run.k.ask(std::string(R"({"cmd":"savestate_status"})")).value("generation", 0) < 1; ++i)
        run.frames(1);
    ASSERT_TRUE(run.k.ask(std::string(R"({"cmd":"savestate","slot":1,"op":"load"})")).value("ok", false));
    for (int i = 0; i < 400 && run.k.ask(std::string(R"({"cmd":"savestate_status"})")).value("generation", 0) < 2; ++i)
        run.frames(1);
    run.frames(1);
    const nlohmann::json held = run.port1();
    EXPECT_EQ(held.value("buttons", ""), "0xFFFF") << held.dump();
    EXPECT_EQ(sticks(held), (std::vector<int>{128, 128, 128, 128})) << held.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    run.frames(3);
    const nlohmann::json back = run.port1();
    EXPECT_EQ(back.value("buttons", ""), "0xBFFF") << back.dump();
    EXPECT_EQ(sticks(back), (std::vector<int>{0x20, 0xE0, 0x80, 0x80})) << back.dump();
}
