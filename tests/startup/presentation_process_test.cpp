// Presentation through the running program: the debug server's host_pause
// holds the guest in the pause loop while the server keeps answering (with a
// window the held frame is presented meanwhile, and a stop inside the loop
// still ends the run in order); on-screen messages and the volume bar reach
// the captured frames and the window's screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../debug/demo_debug_run.h"
#include "psx_host_osd.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvtest::Kestravo;

namespace {

// The demo's title configuration, so the program runs from a folder of its
// own (its captures folder is beside it).
std::string demo_title() {
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    return "[game]\nname = \"Pause\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
           "entry_pc = \"80010000\"\ntext_size = \"3000\"\nstack_base = \"801FFFF0\"\n"
           "discs = [" +
           json(disc).dump() + "]\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

json pause(const Kestravo& k, int on) { return k.ask({{"id", 7}, {"cmd", "host_pause"}, {"on", on}}); }

// After a push served in frame `served`, the guest holds at the next frame:
// waits (bounded by polls) until the counter shows it, then every one of many
// further answers must show it too.
void expect_held(const Kestravo& k, uint64_t served) {
    const uint64_t held = served + 1;
    int polls = 0;
    while (k.frame() < held && ++polls < 3000) {}
    for (int i = 0; i < 60; ++i) ASSERT_EQ(k.frame(), held) << "answer " << i;
}

TEST(PauseLoopProcess, DebugPauseHoldsTheGuestWhileTheServerAnswers) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("pause_headless");
    ASSERT_TRUE(k.run_to(30));
    const json first = pause(k, 1);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    ASSERT_EQ(first.value("depth", 0), 1);
    expect_held(k, first.value("frame", uint64_t(0)));
    const uint64_t held = k.frame();

    struct Step {
        const char* name;
        int on;
        bool ok;
        int depth;
    };
    // Seven more reasons fill the stack; the ninth is refused; "other" changes
    // nothing; pops down to one reason keep the guest held.
    std::vector<Step> steps;
    for (int d = 2; d <= 8; ++d) steps.push_back({"push", 1, true, d});
    steps.push_back({"ninth push refused", 1, false, 8});
    steps.push_back({"neither on nor off", 5, true, 8});
    for (int d = 7; d >= 1; --d) steps.push_back({"pop", 0, true, d});
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " to depth " + std::to_string(s.depth));
        const json j = pause(k, s.on);
        EXPECT_EQ(j.value("ok", !s.ok), s.ok) << j.dump();
        EXPECT_EQ(j.value("depth", -1), s.depth);
        EXPECT_EQ(j.value("frame", uint64_t(0)), held) << "the guest stays held";
    }
    const json last = pause(k, 0);
    EXPECT_EQ(last.value("depth", -1), 0);
    EXPECT_TRUE(k.run_to(held + 10)) << "the guest runs again";
}

// On both renderers: the software present redraws the staged picture, the
// OpenGL one re-presents its held window image (its swaps go on while the
// guest holds).
TEST(PauseLoopProcess, WindowShowsTheHeldFrameAndAStopEndsTheRun) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    for (const std::string renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        Kestravo k("pause_window_" + renderer, demo_title(), {"PSX_INTERNAL_RESOLUTION=1x"},
                   {"--hidden-window", "--renderer", renderer});
        // The GL run reads VRAM back every frame: fewer frames will do.
        ASSERT_TRUE(k.run_to(renderer == "opengl" ? 40 : 120));
        const json j = pause(k, 1);
        ASSERT_EQ(j.value("ok", false), true) << j.dump();
        expect_held(k, j.value("frame", uint64_t(0)));
        const uint64_t swaps = k.ask({{"cmd", "gl_coherence"}, {"tail", 0}})["present"].value("swaps", uint64_t(0));
        // Two screenshots taken during the pause show the same held picture.
        std::string shots[2];
        for (int i = 0; i < 2; ++i) {
            const std::string name = "held" + std::to_string(i) + ".png";
            const uint32_t seq = k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u);
            const json shot = k.ask({{"cmd", "present_shot"}, {"path", name}});
            ASSERT_EQ(shot.value("ok", false), true) << shot.dump();
            int polls = 0;
            while (k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u) == seq && ++polls < 3000) {}
            const fs::path file = k.dir / "install" / "captures" / name;
            ASSERT_TRUE(fs::exists(file)) << "the paused window presents";
            const startup_test::Picture pic = startup_test::read_png(file);
            // OpenGL reads its window back; the software present writes the picture.
            if (renderer == "opengl") {
                EXPECT_EQ(pic.width * 3, pic.height * 4) << pic.width;
            } else {
                EXPECT_EQ(pic.width, 320);
            }
            shots[i] = kvtest::file_bytes(file);
        }
        EXPECT_EQ(shots[0], shots[1]);
        if (renderer == "opengl") {
            EXPECT_GT(k.ask({{"cmd", "gl_coherence"}, {"tail", 0}})["present"].value("swaps", uint64_t(0)), swaps)
                << "the held image is presented again";
        }
        const int status = k.proc.signal_and_reap(SIGTERM, 300);
        ASSERT_NE(status, -1) << "still running after the stop\n" << kvtest::file_bytes(k.dir / "run.log");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(k.dir / "psx_cps_exit_trace.json")) << "the session ended in order";
    }
}

// Whether the picture holds `img` (ARGB, w x h) at (x, y), clipped to the
// picture; the first mismatch otherwise.
std::string holds_image(const startup_test::Picture& pic, const uint32_t* img, int w, int h, int x, int y) {
    for (int j = 0; j < h && y + j < pic.height; ++j)
        for (int i = 0; i < w && x + i < pic.width; ++i) {
            const uint32_t p = img[j * w + i];
            const uint8_t* got = pic.at(x + i, y + j);
            if (got[0] != uint8_t(p >> 16) || got[1] != uint8_t(p >> 8) || got[2] != uint8_t(p))
                return "differs at (" + std::to_string(x + i) + ", " + std::to_string(y + j) + ")";
        }
    return "";
}

fs::path frame_png(const fs::path& dir, uint64_t f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(f));
    return dir / name;
}

TEST(OsdProcess, ASavedStateSaysSoOnTheNextCapturedFrames) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("osd_capture", demo_title(), {},
               {"--capture-out", "cap", "--capture-from", "1", "--capture-to", "1000000"});
    ASSERT_TRUE(k.run_to(100));
    const uint64_t asked = k.frame();
    const json j = k.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}});
    ASSERT_EQ(j.value("ok", false), true) << j.dump();
    // The guest runs on while the worker compresses and writes the state:
    // "Saved" is said once the file is in place, so the frames to look at
    // end at the one read after the status stops saying it is pending.
    uint64_t replied = 0;
    for (int i = 0; i < 2000 && !replied; ++i) {
        const json st = k.ask({{"cmd", "savestate_status"}});
        if (st.value("pending", 1) == 0 && st.value("last_ok", 0) == 1) replied = k.frame();
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(replied, 0u) << "the save never reported";
    // Held by a pause (guest time stands still), the debug server reads the
    // message's image back.
    ASSERT_TRUE(k.run_to(replied + 5));
    ASSERT_EQ(pause(k, 1).value("ok", false), true);
    const json shot = k.ask({{"cmd", "host_osd_shot"}, {"path", "osd.png"}});
    EXPECT_EQ(shot.value("width", 0), 16 * 12 + 8) << shot.dump();
    EXPECT_EQ(shot.value("height", 0), 24);
    EXPECT_EQ(pause(k, 0).value("depth", -1), 0);
    ASSERT_TRUE(k.run_to(replied + 200));
    static uint32_t want[kHostOsdTextMaxW * kHostOsdTextMaxH];
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_render_text("Saved slot 2", want, &w, &h), 1);
    const fs::path cap = k.dir / "cap";
    // Before the request no frame carries it; from the save on, about two
    // seconds of guest frames do, then none.
    uint64_t first = 0, last = 0;
    for (uint64_t f = asked - 20; f < replied + 190; ++f) {
        const startup_test::Picture pic = startup_test::read_png(frame_png(cap, f));
        ASSERT_EQ(pic.width, 320) << f;
        if (holds_image(pic, want, w, h, 8, 8).empty()) {
            if (!first) first = f;
            last = f;
        }
    }
    ASSERT_NE(first, 0u) << "no frame shows the message";
    EXPECT_GE(first, asked);
    EXPECT_LE(first, replied + 3) << "the frame after the save's report shows it";
    EXPECT_NEAR(double(last - first + 1), 2000.0 / (1000.0 / 59.94), 2.0) << "two seconds of guest frames";
    const startup_test::Picture before = startup_test::read_png(frame_png(cap, asked - 10));
    EXPECT_NE(holds_image(before, want, w, h, 8, 8), "");
}

// The slot menu's keys in the window: F7 opens it over the held guest, S
// saves into the selected slot, and later F7 and L load it. Each says so on
// screen, and after the load the guest has gone back to the saved frame
// (the demo's count of drawn frames). Keys reach the window only when no
// capture runs, so the checks read the message image and guest memory.
TEST(OsdProcess, TheSlotMenuKeysSaveAndLoadWithTheirMessages) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("osd_slot_keys", demo_title(), {}, {"--hidden-window", "--renderer", "software"});
    ASSERT_TRUE(k.run_to(60));
    const auto status = [&] { return k.ask({{"cmd", "savestate_status"}}); };
    const auto menu_open = [&] { return k.ask({{"cmd", "overlay_status"}}).value("save_menu_open", false); };
    const auto key = [&](const char* name) {
        const json j = k.ask({{"cmd", "host_key"}, {"name", name}});
        ASSERT_EQ(j.value("ok", false), true) << name << ": " << j.dump();
    };
    const auto wait_menu = [&](bool open) {
        int polls = 0;
        while (menu_open() != open && ++polls < 3000) {}
        ASSERT_EQ(menu_open(), open) << kvtest::file_bytes(k.dir / "run.log");
    };
    const auto wait_done = [&](uint32_t generation, const char* op) {
        int polls = 0;
        json st = status();
        while ((st.value("generation", 0u) < generation || st.value("pending", 1) != 0) && ++polls < 3000) {
            k.run_to(k.frame() + 1);
            st = status();
        }
        ASSERT_EQ(st.value("generation", 0u), generation) << st.dump();
        EXPECT_EQ(st.value("last_op", ""), op) << st.dump();
        EXPECT_EQ(st.value("last_ok", 0), 1) << st.dump();
    };
    // The demo's frames drawn (its status word at 0x80000F04).
    const auto drawn = [&] {
        const std::string hex = k.ask({{"cmd", "read_ram"}, {"addr", "0x80000F04"}, {"len", 4}}).value("hex", "");
        uint32_t v = 0;
        for (size_t i = 0; i + 2 <= hex.size() && i < 8; i += 2)
            v |= uint32_t(std::stoul(hex.substr(i, 2), nullptr, 16)) << (4 * i);
        return v;
    };
    // The message on screen now is `text`.
    const auto says = [&](const char* text, const char* file) {
        static uint32_t want[kHostOsdTextMaxW * kHostOsdTextMaxH];
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_render_text(text, want, &w, &h), 1);
        const json shot = k.ask({{"cmd", "host_osd_shot"}, {"path", file}});
        ASSERT_EQ(shot.value("width", 0), w) << text << ": " << shot.dump();
        EXPECT_EQ(holds_image(startup_test::read_png(k.dir / file), want, w, h, 0, 0), "") << text;
    };
    const uint32_t generation = status().value("generation", 0u);
    key("F7");
    wait_menu(true);
    const uint32_t saved = drawn();
    key("S");
    wait_menu(false);
    wait_done(generation + 1, "save");
    says("Saved slot 1", "saved.png");
    ASSERT_TRUE(k.run_to(k.frame() + 150));
    key("F7");
    wait_menu(true);
    const uint32_t before = drawn();
    EXPECT_GE(before, saved + 150);
    key("L");
    wait_menu(false);
    wait_done(generation + 2, "load");
    ASSERT_EQ(pause(k, 1).value("ok", false), true);
    says("Loaded slot 1", "loaded.png");
    const uint32_t after = drawn();
    EXPECT_GE(after, saved) << "saved at " << saved << ", loaded at " << before;
    EXPECT_LE(after, saved + 30) << "saved at " << saved << ", loaded at " << before;
    EXPECT_EQ(pause(k, 0).value("depth", -1), 0);
}

// A rewind load through the host pad (the view's shortcut, Cross on the
// newest entry) says "Rewind loaded" on the captured frames from the load on.
TEST(OsdProcess, ARewindLoadSaysSoOnTheNextCapturedFrames) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("osd_rewind", demo_title(), {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"},
               {"--capture-out", "cap", "--capture-from", "1", "--capture-to", "1000000"});
    ASSERT_TRUE(k.run_to(100));
    auto open = [&] { return k.ask({{"cmd", "rewind_status"}}).value("open", false); };
    auto hold_until = [&](const char* word, bool want_open) {
        k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
        bool ok = false;
        for (int i = 0; i < 3000 && !ok; ++i) ok = open() == want_open;
        k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", "0xFFFF"}});
        return ok;
    };
    ASSERT_TRUE(hold_until("0xFFFA", true)) << "Select + R3 opens the view";
    const uint64_t asked = k.frame();
    ASSERT_TRUE(hold_until("0xBFFF", false)) << "Cross loads and closes it";
    ASSERT_TRUE(k.run_to(asked + 40));
    static uint32_t want[kHostOsdTextMaxW * kHostOsdTextMaxH];
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_render_text("Rewind loaded", want, &w, &h), 1);
    const fs::path cap = k.dir / "cap";
    uint64_t first = 0;
    for (uint64_t f = asked - 20; f < asked + 30 && !first; ++f) {
        const startup_test::Picture pic = startup_test::read_png(frame_png(cap, f));
        ASSERT_EQ(pic.width, 320) << f;
        if (holds_image(pic, want, w, h, 8, 8).empty()) first = f;
    }
    ASSERT_NE(first, 0u) << "no frame shows the message";
    EXPECT_GE(first, asked - 2) << "not before the load";
    EXPECT_LE(first, asked + 3) << "the frames after the load show it";
}

// Headless with a capture, a loop holding the guest keeps the capture's held
// frame file showing what a window would: the rewind strip over the held
// picture, the file written again when the selection moves.
TEST(OsdProcess, TheHeldFrameFileFollowsTheRewindView) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("held_rewind", demo_title(), {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"},
               {"--capture-out", "cap", "--capture-from", "1", "--capture-to", "1000000"});
    ASSERT_TRUE(k.run_to(100));
    auto status = [&] { return k.ask({{"cmd", "rewind_status"}}); };
    auto hold_until = [&](const char* word, auto done) {
        k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
        bool ok = false;
        for (int i = 0; i < 3000 && !ok; ++i) ok = done(status());
        k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", "0xFFFF"}});
        return ok;
    };
    ASSERT_TRUE(hold_until("0xFFFA", [](const json& j) { return j.value("open", false); }))
        << "Select + R3 opens the view";
    const fs::path cap = k.dir / "cap";
    auto held_file = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cap, ec))
            if (e.path().filename().string().rfind("held_", 0) == 0 && e.path().extension() == ".png")
                return e.path();  // not the atomic store's temporary file
        return fs::path();
    };
    // The selected thumbnail's gold frame left of logical x 260, over the strip's rows.
    auto gold_frame = [](const startup_test::Picture& p) {
        int n = 0;
        for (int y = 155; y < 215 && p.width == 320; ++y) {
            const uint8_t* c = p.at(129, y);
            n += c[0] == 0xFF && c[1] == 0xD2 && c[2] == 0x4D;
        }
        return n;
    };
    // Until the file shows the strip slid in (its slide runs on the host's clock).
    auto wait_file = [&](const std::string& unlike) {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) {
            const fs::path f = held_file();
            bytes = f.empty() ? "" : kvtest::file_bytes(f);
            if (!bytes.empty() && bytes != unlike && gold_frame(startup_test::read_png(f)) > 40) break;
            status();
        }
        return bytes;
    };
    const std::string opened = wait_file("");
    ASSERT_FALSE(opened.empty()) << "no held frame file with the strip in " << cap;
    const uint64_t held = k.frame();
    std::string newest;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cap, ec))
        if (e.path().filename().string().rfind("frame_", 0) == 0)
            newest = std::max(newest, e.path().filename().string());
    EXPECT_EQ("frame_" + held_file().filename().string().substr(5), newest) << "named after the last captured frame";
    const int64_t sel = status().value("selected", int64_t(-1));
    ASSERT_TRUE(hold_until("0xFF7F", [&](const json& j) { return j.value("selected", sel) != sel; }));
    const std::string moved = wait_file(opened);
    EXPECT_NE(moved, opened) << "a step back rewrote the file";
    EXPECT_EQ(k.frame(), held) << "the guest stays held";
    ASSERT_TRUE(hold_until("0xDFFF", [](const json& j) { return !j.value("open", true); })) << "Circle closes";
    EXPECT_TRUE(k.run_to(held + 5));
}

// The volume keys on the keypad show the bar at the right edge of what the
// window presents.
TEST(OsdProcess, KeypadVolumeShowsTheBarOnThePresentedPicture) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("osd_volume", demo_title(), {}, {"--hidden-window", "--renderer", "software"});
    ASSERT_TRUE(k.run_to(60));
    struct Press {
        const char* key;
        int volume;
    };
    const Press presses[] = {{"Keypad -", 95}, {"Keypad -", 90}, {"Keypad +", 95}};
    static uint32_t bar[kHostOsdVolumeW * kHostOsdVolumeH];
    int n = 0;
    for (const Press& p : presses) {
        SCOPED_TRACE(std::string(p.key) + " to " + std::to_string(p.volume));
        const json key = k.ask({{"cmd", "host_key"}, {"name", p.key}});
        ASSERT_EQ(key.value("ok", false), true) << key.dump();
        const std::string name = "volume" + std::to_string(n++) + ".png";
        const uint32_t seq = k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u);
        const json shot = k.ask({{"cmd", "present_shot"}, {"path", name}});
        ASSERT_EQ(shot.value("ok", false), true) << shot.dump();
        int polls = 0;
        while (k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u) == seq && ++polls < 3000) {}
        const startup_test::Picture pic = startup_test::read_png(k.dir / "install" / "captures" / name);
        ASSERT_EQ(pic.width, 320);
        host_osd_render_volume(p.volume, bar);
        // 320 x 232: the bar 8 from the right edge and the top, cut at the bottom.
        EXPECT_EQ(holds_image(pic, bar, kHostOsdVolumeW, kHostOsdVolumeH, 320 - 32 - 8, 8), "");
    }
}

// The program's own command line from /proc (the pid stays across exec).
std::vector<std::string> cmdline_of(pid_t pid) {
    const std::string raw = kvtest::file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
        if (c) {
            cur += c;
        } else {
            args.push_back(cur);
            cur.clear();
        }
    }
    return args;
}

TEST(RelaunchProcess, TheSessionEndsAndTheProgramStartsAgainOnItsDisc) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("relaunch");
    ASSERT_TRUE(k.run_to(60));
    const json j = k.ask({{"cmd", "relaunch"}});
    ASSERT_EQ(j.value("ok", false), true) << j.dump();
    // The same process (exec keeps the pid) comes back on the same port with
    // a fresh guest.
    std::vector<std::string> args;
    for (int i = 0; i < 3000; ++i) {
        args = cmdline_of(k.proc.pid());
        if (!args.empty() && args.back() == std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue") break;
        usleep(10000);
    }
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[args.size() - 3], "--no-launcher");
    EXPECT_EQ(args[args.size() - 2], "--disc") << "the mounted disc's path follows";
    ASSERT_TRUE(k.run_to(5));
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: relaunching"), std::string::npos) << log;
    EXPECT_NE(log.find("execution completed"), std::string::npos) << "the first session ended in order";
    size_t starts = 0;
    for (size_t at = log.find("main() entered"); at != std::string::npos; at = log.find("main() entered", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
}

TEST(RelaunchProcess, AFailedRelaunchSaysWhyAndEndsWithAnError) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path dir = fs::current_path() / "relaunch_fails";
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // A copy of its own: taking its execute bit away leaves the build alone.
    const fs::path exe = dir / "kestravo";
    fs::copy_file(KV_KESTRAVO_BIN, exe);
    kvtest::KestravoProcess proc;
    const std::string build = KV_BINARY_DIR;
    proc.start({exe.string(), "--headless", "--bios", build + "/fixtures/bootrom.rom", "--disc",
                build + "/demo_disc/kestravo_demo.cue", "--memcard-dir", (dir / "cards").string(), "--debug-port",
                std::to_string(proc.port())},
               {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
    ASSERT_TRUE(proc.reach_frame(30));
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(proc.ask(std::string(R"({"cmd":"relaunch"})")).value("ok", false), true);
    const int status = proc.signal_and_reap(0, 1000);
    ASSERT_NE(status, -1) << kvtest::file_bytes(dir / "run.log");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = kvtest::file_bytes(dir / "run.log");
    EXPECT_NE(log.find("psxmorvek: relaunch failed (Permission denied)"), std::string::npos) << log;
    fs::remove_all(dir);
}

}  // namespace
