// Rewind in the running program on the bundled demo disc (its title
// configuration beside it turns save states and rewind on): the start-up
// line, the history filling up to its depth, and the view driven by the
// debug server's host pad loading an earlier moment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "../debug/demo_debug_run.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

const fs::path kBuild = KV_BINARY_DIR;

// Console pad words on the host layer (bits low while held).
constexpr const char* kReleased = "0xFFFF";
constexpr const char* kShortcut = "0xFFFA";  // Select + R3, the default rewind shortcut
constexpr const char* kLeft = "0xFF7F";
constexpr const char* kRight = "0xFFDF";
constexpr const char* kCross = "0xBFFF";
constexpr const char* kMenuShortcut = "0xF7FE";  // Select + R1, the default slot-menu shortcut
constexpr const char* kDown = "0xFFBF";
constexpr const char* kSquare = "0x7FFF";

struct RewindRun {
    InstallTree tree;
    kvtest::KestravoProcess k;
    fs::path log;

    // `vm_limit_kb`: the run's address-space limit (ulimit -v), none when 0.
    explicit RewindRun(const std::vector<std::string>& env_extra, const std::string& settings = "",
                       uint64_t vm_limit_kb = 0) {
        const fs::path exe = tree.install(tree.shared / "install");
        if (!settings.empty()) write_text(exe.parent_path() / "settings.toml", settings);
        log = tree.root / "run.log";
        std::vector<std::string> argv = {exe.string(),    "--headless",
                                         "--bios",        (kBuild / "fixtures" / "bootrom.rom").string(),
                                         "--disc",        (kBuild / "demo_disc" / "kestravo_demo.cue").string(),
                                         "--memcard-dir", (tree.root / "cards").string(),
                                         "--debug-port",  std::to_string(k.port())};
        std::vector<std::string> env = {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"};
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        if (vm_limit_kb)
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c", "ulimit -v " + std::to_string(vm_limit_kb) + " && exec \"$@\"", "sh"});
        k.start(argv, env, tree.root, log);
    }
    nlohmann::json status() const { return k.ask(std::string(R"({"cmd":"rewind_status"})")); }
    uint64_t frame() const { return k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)); }
    // The word reaches the view (or the frame pass) before anything else is
    // sent: while the view is open the guest stands still, so its own input
    // reads are counted instead of frames.
    void host_pad(const char* word) const {
        const nlohmann::json st = status();
        k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
        if (!st.value("open", false)) {
            k.reach_frame(frame() + 2);
            return;
        }
        const uint64_t polls = st.value("nav_polls", uint64_t(0));
        for (int i = 0; i < 2000; ++i) {
            const nlohmann::json now = status();
            if (!now.value("open", false) || now.value("nav_polls", uint64_t(0)) >= polls + 2) return;
        }
    }
    // Holds `word` until `done` holds for the status (bounded), then lets go.
    bool press_until(const char* word, bool (*done)(const nlohmann::json&, int64_t), int64_t arg) const {
        k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
        bool ok = false;
        for (int i = 0; i < 2000 && !ok; ++i) ok = done(status(), arg);
        host_pad(kReleased);
        return ok;
    }
};

bool is_open(const nlohmann::json& j, int64_t want) { return j.value("open", !want) == bool(want); }
bool selected_is_not(const nlohmann::json& j, int64_t was) { return j.value("selected", was) != was; }

bool near(const uint8_t* rgb, uint32_t want) {
    const int d[3] = {int(rgb[0]) - int(want >> 16 & 0xFF), int(rgb[1]) - int(want >> 8 & 0xFF),
                      int(rgb[2]) - int(want & 0xFF)};
    return d[0] == 0 && d[1] == 0 && d[2] == 0;
}

// The view's image as the debug server writes it: the selected thumbnail at
// x 260 in its gold frame, the one before it in a grey frame, "REWIND" in gold.
void expect_rewind_image(const RewindRun& run) {
    nlohmann::json j = nlohmann::json::object();
    for (int i = 0; i < 500 && !j.value("ok", false); ++i)
        j = run.k.ask(nlohmann::json{{"cmd", "overlay_image"}, {"panel", "rewind"}, {"path", "rewind.png"}});
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    EXPECT_EQ(j.value("width", 0), 640);
    EXPECT_EQ(j.value("height", 0), 176);
    const Picture p = read_png(run.tree.root / "rewind.png");
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 176);
    EXPECT_TRUE(near(p.at(2, 2), 0x101218)) << "the panel's background";
    EXPECT_TRUE(near(p.at(258, 60), 0xFFD24D)) << "the selection's frame left of x 260";
    EXPECT_TRUE(near(p.at(300, 18), 0xFFD24D)) << "and above y 20";
    EXPECT_FALSE(near(p.at(261, 60), 0xFFD24D)) << "the thumbnail inside it";
    EXPECT_TRUE(near(p.at(153, 60), 0x3A3A3A)) << "the entry before, at x 154";
    int gold = 0;
    for (int y = 8; y < 16; ++y)
        for (int x = 12; x < 60; ++x) gold += near(p.at(x, y), 0xFFD24D);
    EXPECT_GT(gold, 40) << "REWIND at (12, 8)";
    EXPECT_TRUE(near(p.at(11, 9), 0x101218));
}

}  // namespace

// With rewind on, the history holds its depth of entries once the run is
// past it, without a capture growing a ring buffer; the start-up line says
// how it runs. Switched on by the
// environment or by the player's settings.toml.
TEST(RewindProcess, TheHistoryFillsToItsDepth) {
    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* settings;
        uint64_t frames;
        uint32_t depth;
        const char* line;
    } cases[] = {
        {"environment, every frame",
         {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"},
         "",
         300,
         50,
         "psxmorvek: rewind on (interval=1 fmv=4 depth=50 ~0.8s) — F8 / View / L3"},
        {"settings.toml, every 4th frame, 100 deep",
         {},
         "[video]\nrewind = true\nrewind_interval = 4\nrewind_depth = 100\n",
         500,
         100,
         "psxmorvek: rewind on (interval=4 fmv=4 depth=100 ~6.7s) — F8 / View / L3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RewindRun run(c.env, c.settings);
        ASSERT_TRUE(run.k.reach_frame(c.frames)) << read_text(run.log);
        const nlohmann::json st = run.status();
        EXPECT_TRUE(st.value("enabled", false)) << st.dump();
        EXPECT_EQ(st.value("snaps", 0u), c.depth) << st.dump();
        EXPECT_FALSE(st.value("open", true)) << st.dump();
        EXPECT_EQ(st.value("depth", 0u), c.depth) << st.dump();
        EXPECT_EQ(st.value("ring_grows", uint64_t(1)), 0u) << "no capture grew a ring buffer\n" << st.dump();
        run.k.quit_and_reap();
        const std::string out = read_text(run.log);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// Without the switch the history stays off and says nothing.
TEST(RewindProcess, OffByDefault) {
    RewindRun run({});
    ASSERT_TRUE(run.k.reach_frame(60)) << read_text(run.log);
    const nlohmann::json st = run.status();
    EXPECT_FALSE(st.value("enabled", true)) << st.dump();
    EXPECT_EQ(st.value("snaps", 1u), 0u) << st.dump();
    run.k.quit_and_reap();
    EXPECT_EQ(read_text(run.log).find("rewind on"), std::string::npos);
}

// A history the memory cannot hold is turned off at start-up with one line
// and the game runs on; a smaller one fits under the same limit. The limit
// sits between the run without a history (about 1.1 GB of address space
// with one malloc arena) and with 200 entries (about 1.9 GB).
TEST(RewindProcess, AHistoryTheMemoryCannotHoldIsTurnedOff) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
    const struct {
        const char* depth;
        bool enabled;
        const char* line;
    } rows[] = {
        {"200", false, "psxmorvek: rewind alloc failed — disabled"},
        {"50", true, "psxmorvek: rewind on (interval=15 fmv=4 depth=50 ~12.5s)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.depth);
        RewindRun run({"PSX_REWIND=1", std::string("PSX_REWIND_DEPTH=") + row.depth, "MALLOC_ARENA_MAX=1"}, "",
                      1500000);
        ASSERT_TRUE(run.k.reach_frame(60)) << read_text(run.log);
        const nlohmann::json st = run.status();
        EXPECT_EQ(st.value("enabled", !row.enabled), row.enabled) << st.dump();
        EXPECT_EQ(st.value("snaps", 0u) > 0, row.enabled) << st.dump();
        run.k.quit_and_reap();
        const std::string out = read_text(run.log);
        EXPECT_NE(out.find(row.line), std::string::npos) << out;
    }
}

// The view opened with the host pad's rewind shortcut, moved back three
// entries with the D-pad and accepted with Cross loads that entry: the three
// newer ones go, the guest's own frame counter goes back to where it was at
// that capture, and the player is told "Rewind loaded".
TEST(RewindProcess, TheHostPadStepsBackThreeAndLoads) {
    RewindRun run({"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"});
    ASSERT_TRUE(run.k.reach_frame(120)) << read_text(run.log);
    // Every frame's record keeps the demo's status words.
    ASSERT_TRUE(
        run.k.ask(nlohmann::json{{"cmd", "set_snapshot"}, {"slot", 0}, {"addr", "0x80000F00"}}).value("ok", false));
    ASSERT_TRUE(run.k.reach_frame(run.frame() + 60));

    ASSERT_TRUE(run.press_until(kShortcut, is_open, 1)) << read_text(run.log);
    const nlohmann::json opened = run.status();
    ASSERT_EQ(opened.value("snaps", 0), 50) << opened.dump();
    const int64_t newest = opened.value("selected", int64_t(-1));
    ASSERT_EQ(newest, 49) << "the view opens on the newest entry";
    expect_rewind_image(run);

    // Three steps back; a step the clock repeated is taken back.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(run.press_until(kLeft, selected_is_not, run.status().value("selected", int64_t(-1))));
    for (int i = 0; i < 4 && run.status().value("selected", int64_t(-1)) < newest - 3; ++i)
        run.press_until(kRight, selected_is_not, run.status().value("selected", int64_t(-1)));
    const nlohmann::json chosen = run.status();
    ASSERT_EQ(chosen.value("selected", int64_t(-1)), newest - 3) << chosen.dump();
    const int64_t tick = chosen.value("selected_tick", int64_t(-1));
    const uint64_t held = run.frame();
    run.host_pad(kReleased);
    EXPECT_EQ(run.frame(), held) << "the guest stands still while the view is open";

    const uint64_t before = run.frame();
    ASSERT_TRUE(run.press_until(
        kCross, [](const nlohmann::json& j, int64_t) { return j.value("snaps", 0) < 50; }, 0))
        << read_text(run.log);
    EXPECT_FALSE(run.status().value("open", true));

    // The guest counter, frame by frame: one drop back to the loaded entry's moment.
    const uint64_t now = run.frame();
    std::vector<int64_t> guest;
    for (uint64_t f = before - 60; f <= now; ++f) {
        const nlohmann::json j = run.k.ask(nlohmann::json{
            {"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F04"} /* frames drawn */, {"len", 4}});
        const std::string hex = j.value("hex", std::string());
        guest.push_back(hex.size() == 8 ? int64_t(std::stoul(
                                              hex.substr(6, 2) + hex.substr(4, 2) + hex.substr(2, 2) + hex.substr(0, 2),
                                              nullptr, 16))
                                        : -1);
    }
    int drops = 0;
    int64_t high = -1, low = -1;
    for (size_t i = 1; i < guest.size(); ++i)
        if (guest[i] >= 0 && guest[i - 1] >= 0 && guest[i] < guest[i - 1]) {
            ++drops;
            high = guest[i - 1];
            low = guest[i];
        }
    EXPECT_EQ(drops, 1) << "the counter goes back once";
    EXPECT_GE(high - low, 3) << "the three newer entries' frames";
    EXPECT_LE(high - low, 5) << "and no more: the view held the guest";
    EXPECT_GT(tick, 0);
    run.k.quit_and_reap();
    const std::string out = read_text(run.log);
    EXPECT_NE(out.find("psxmorvek: Rewind loaded"), std::string::npos) << out;
    // Captures go on after the load; the line says what was left at it.
    EXPECT_NE(out.find("psxmorvek: rewind: loaded frame " + std::to_string(tick) + ", 47 snaps left"),
              std::string::npos)
        << out;
}

namespace {

bool menu_open(const nlohmann::json&, int64_t) { return false; }

// The slot menu's image: the header band, three cards from the list's first
// slot with the selected one framed in gold, and "NEW" in a card whose
// thumbnail is missing or damaged.
struct MenuShot {
    Picture p;
    bool has(int x, int y, uint32_t rgb) const { return near(p.at(x, y), rgb); }
    int gold_in(int x0, int y0, int w, int h) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += near(p.at(x, y), 0xFFD24D);
        return n;
    }
    // Card k's empty thumbnail box ("NEW" drawn in it).
    bool card_new(int k) const { return has(150, 58 + 114 * k + 10, 0x242A35); }
};

MenuShot menu_shot(const RewindRun& run, const std::string& name) {
    MenuShot m;
    const nlohmann::json j =
        run.k.ask(nlohmann::json{{"cmd", "overlay_image"}, {"panel", "save_states"}, {"path", name}});
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
    m.p = read_png(run.tree.root / name);
    EXPECT_EQ(m.p.width, 640);
    EXPECT_EQ(m.p.height, 480);
    return m;
}

nlohmann::json overlay(const RewindRun& run) { return run.k.ask(std::string(R"({"cmd":"overlay_status"})")); }

bool menu_is(const RewindRun& run, bool open) {
    for (int i = 0; i < 2000; ++i)
        if (overlay(run).value("save_menu_open", !open) == open) return true;
    return false;
}

// Presses `word` on the host pad while the menu loop reads it, then lets go.
void menu_press(const RewindRun& run, const char* word) {
    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
    for (int i = 0; i < 4; ++i) overlay(run);  // a few loop iterations see it
    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    for (int i = 0; i < 4; ++i) overlay(run);
}

}  // namespace

// The slot menu opened with the host pad's shortcut: slot 1 is selected
// with cards 01-03 and an empty thumbnail; Square saves there, and the menu
// opened again shows its thumbnail; a damaged thumbnail file reads as NEW;
// stepping down to slot 12 shows cards 10-12.
TEST(RewindProcess, TheSlotMenuShowsItsCardsAndSaves) {
    RewindRun run({});
    ASSERT_TRUE(run.k.reach_frame(60)) << read_text(run.log);
    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kMenuShortcut}});
    ASSERT_TRUE(menu_is(run, true)) << read_text(run.log);
    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    const uint64_t held = run.frame();
    MenuShot first = menu_shot(run, "menu0.png");
    EXPECT_EQ(run.frame(), held) << "the menu holds the guest";
    EXPECT_TRUE(first.has(2, 2, 0x171B25)) << "header band";
    EXPECT_TRUE(first.has(2, 200, 0x0F1118)) << "body";
    EXPECT_TRUE(first.has(2, 450, 0x171B25)) << "footer band";
    EXPECT_GT(first.gold_in(46, 76, 56, 8), 20) << "SLOT 01 in gold: selected";
    EXPECT_TRUE(first.has(28, 58, 0xFFD24D)) << "the selected card's border";
    EXPECT_TRUE(first.has(28, 172, 0x303746)) << "the next card's border";
    EXPECT_TRUE(first.card_new(0));
    EXPECT_EQ(overlay(run).value("save_slot", -1), 0);

    menu_press(run, kSquare);  // save into slot 1 and close
    ASSERT_TRUE(menu_is(run, false));
    fs::path thumb;
    for (int i = 0; i < 3000 && thumb.empty(); ++i) {
        run.k.reach_frame(run.frame() + 1);
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(run.tree.root / "cards", ec))
            if (e.path().filename().string().find("_slot00.thumb") != std::string::npos &&
                e.path().extension() == ".thumb")  // the file in place, not the worker's temporary
                thumb = e.path();
    }
    ASSERT_FALSE(thumb.empty()) << read_text(run.log);
    run.k.reach_frame(run.frame() + 5);

    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kMenuShortcut}});
    ASSERT_TRUE(menu_is(run, true));
    run.k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    EXPECT_FALSE(menu_shot(run, "menu1.png").card_new(0)) << "the saved slot's thumbnail";

    write_text(thumb, "PSTH but short");  // damaged: read as none
    menu_press(run, kDown);
    menu_press(run, "0xFFEF");  // D-pad up: back to slot 1, the image is redrawn
    EXPECT_TRUE(menu_shot(run, "menu2.png").card_new(0)) << "a damaged thumbnail is drawn as NEW";

    for (int i = 0; i < 11; ++i) menu_press(run, kDown);
    EXPECT_EQ(overlay(run).value("save_slot", -1), 11);
    const MenuShot last = menu_shot(run, "menu3.png");
    EXPECT_GT(last.gold_in(46, 58 + 228 + 18, 56, 8), 20) << "SLOT 12 selected in the third card";
    EXPECT_TRUE(last.has(28, 58 + 228, 0xFFD24D));
    EXPECT_FALSE(last.has(28, 58, 0xFFD24D)) << "the first card (SLOT 10) is not selected";
    (void)menu_open;
}

namespace {

// The window's picture as a screenshot taken while a view holds the guest.
Picture window_shot(const kvtest::Kestravo& k, const std::string& name) {
    const uint32_t seq = k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u);
    const nlohmann::json shot = k.ask({{"cmd", "present_shot"}, {"path", name}});
    EXPECT_TRUE(shot.value("ok", false)) << shot.dump();
    int polls = 0;
    while (k.ask({{"cmd", "present_shot_seq"}}).value("seq", 0u) == seq && ++polls < 3000) {}
    return read_png(k.dir / "install" / "captures" / name);
}

bool dark(const uint8_t* rgb) { return rgb[0] < 48 && rgb[1] < 48 && rgb[2] < 48; }

}  // namespace

// In a (hidden) software window the views are drawn over the held picture: the rewind
// strip along the bottom with the selected thumbnail's gold frame, the slot
// menu's header band and cards over the whole picture.
TEST(RewindProcess, TheWindowShowsTheViewsOverTheHeldPicture) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("rewind_window", "", {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1", "PSX_INTERNAL_RESOLUTION=1x"},
                       {"--hidden-window", "--renderer", "software"});
    ASSERT_TRUE(k.run_to(120)) << kvtest::file_bytes(k.dir / "run.log");
    const Picture before = window_shot(k, "plain.png");
    ASSERT_EQ(before.width, 320);

    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kShortcut}});
    int polls = 0;
    while (!k.ask({{"cmd", "rewind_status"}}).value("open", false) && ++polls < 3000) {}
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    // The slide takes 180 ms of the host's clock: shots until it is in.
    auto gold_frame = [](const Picture& p) {
        int n = 0;
        for (int y = 155; y < 215; ++y) n += near(p.at(129, y), 0xFFD24D);
        return n;
    };
    Picture strip;
    for (int i = 0; i < 200; ++i) {
        strip = window_shot(k, "rewind" + std::to_string(i) + ".png");
        if (strip.width == 320 && gold_frame(strip) > 40) break;
    }
    ASSERT_EQ(strip.width, 320);
    EXPECT_GT(gold_frame(strip), 40) << "the selected thumbnail's frame left of logical x 260";
    EXPECT_TRUE(dark(strip.at(2, 153))) << "the view's top line (176 of 480 logical lines from the bottom)";
    EXPECT_EQ(std::vector<uint8_t>(strip.at(0, 100), strip.at(0, 100) + 3),
              std::vector<uint8_t>(before.at(0, 100), before.at(0, 100) + 3))
        << "the picture above it";
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", "0xDFFF"}});  // Circle closes
    polls = 0;
    while (k.ask({{"cmd", "rewind_status"}}).value("open", true) && ++polls < 3000) {}
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});

    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kMenuShortcut}});
    polls = 0;
    while (!k.ask({{"cmd", "overlay_status"}}).value("save_menu_open", false) && ++polls < 3000) {}
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    const Picture menu = window_shot(k, "menu.png");
    ASSERT_EQ(menu.width, 320);
    EXPECT_TRUE(near(menu.at(2, 2), 0x171B25)) << "header band";
    EXPECT_TRUE(near(menu.at(2, 100), 0x0F1118)) << "body";
    EXPECT_TRUE(near(menu.at(50, 50), 0x2B2830)) << "the selected first card (logical 100, 100)";
    EXPECT_TRUE(near(menu.at(50, 100), 0x191D27)) << "the second card (logical 100, 200)";
    EXPECT_TRUE(near(menu.at(50, 150), 0x191D27)) << "the third card (logical 100, 300)";
}

// A two-disc title running disc 1: a slot whose only state is disc 2's shows
// "DISC 2" under its date in the slot menu.
TEST(RewindProcess, TheSlotMenuNamesAnotherDiscsState) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path copy = fs::current_path() / "slot_disc_two";
    std::string one, two;
    kvtest::Kestravo k("slot_discs", kvtest::two_disc_title(copy, &one, &two));
    ASSERT_TRUE(k.run_to(60)) << kvtest::file_bytes(k.dir / "run.log");
    auto menu_open = [&](bool open) {
        for (int i = 0; i < 2000; ++i)
            if (k.ask({{"cmd", "overlay_status"}}).value("save_menu_open", !open) == open) return true;
        return false;
    };
    // Slot 1 saved on disc 1, then its file made disc 2's.
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kMenuShortcut}});
    ASSERT_TRUE(menu_open(true));
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    // Square held until the menu has saved and closed: a loaded host may run
    // no menu pass between a press and a release a few requests later.
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kSquare}});
    const bool closed = menu_open(false);
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    ASSERT_TRUE(closed);
    fs::path state;
    for (int i = 0; i < 3000 && state.empty(); ++i) {
        k.run_to(k.frame() + 1);
        std::error_code ec;
        // The file in place, not the worker's temporary beside it.
        for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards", ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() > 17 && n.compare(n.size() - 17, 17, "_disc1_slot00.pst") == 0) state = e.path();
        }
    }
    std::string files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards", ec)) files += e.path().string() + "\n";
    ASSERT_FALSE(state.empty()) << "disc 1's slot file among:\n" << files << kvtest::file_bytes(k.dir / "run.log");
    k.run_to(k.frame() + 5);
    std::string name = state.filename().string();
    name.replace(name.find("_disc1_"), 7, "_disc2_");
    fs::rename(state, state.parent_path() / name);

    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kMenuShortcut}});
    ASSERT_TRUE(menu_open(true));
    k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", kReleased}});
    const nlohmann::json j = k.ask({{"cmd", "overlay_image"}, {"panel", "save_states"}, {"path", "discs.png"}});
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    const Picture p = read_png(k.dir / "discs.png");
    ASSERT_EQ(p.width, 640);
    // The selected card's date line at (306, 100), the disc line under it at (306, 120).
    auto white_in = [&](int y0) {
        int n = 0;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = 306; x < 306 + 48; ++x) n += near(p.at(x, y), 0xFFFFFF);
        return n;
    };
    EXPECT_GT(white_in(100), 20) << "the date";
    EXPECT_GT(white_in(120), 20) << "DISC 2 under it";
    EXPECT_EQ(white_in(120 + 114), 0) << "the next card names no disc";
    fs::remove_all(copy);
}

// A key let go before the view's next pass still acts: the debug server's
// host_key pushes the press and the release at once, so the view's read of
// the held keys never sees them down.
TEST(RewindProcess, AKeyTapShorterThanAPassStillActs) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("rewind_keys", "", {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"},
                       {"--hidden-window", "--renderer", "software"});
    ASSERT_TRUE(k.run_to(120)) << kvtest::file_bytes(k.dir / "run.log");
    auto status = [&] { return k.ask({{"cmd", "rewind_status"}}); };
    // The key pushed, then two of the view's passes (or the frame pass's
    // frames while the view is shut) run after it.
    auto tap = [&](const char* name) {
        const nlohmann::json before = status();
        const nlohmann::json j = k.ask({{"cmd", "host_key"}, {"name", name}});
        EXPECT_TRUE(j.value("ok", false)) << name << ": " << j.dump();
        if (!before.value("open", false)) {
            for (int i = 0; i < 3000 && !status().value("open", false); ++i) {}
            return;
        }
        const uint64_t polls = before.value("nav_polls", uint64_t(0));
        for (int i = 0; i < 3000; ++i) {
            const nlohmann::json now = status();
            if (!now.value("open", false) || now.value("nav_polls", uint64_t(0)) >= polls + 2) return;
        }
    };
    tap("F8");
    const nlohmann::json opened = status();
    ASSERT_TRUE(opened.value("open", false)) << opened.dump();
    const int64_t newest = opened.value("selected", int64_t(-1));
    ASSERT_EQ(newest, 49);
    const struct {
        const char* key;
        bool open;
        int64_t selected;  // -1: the guest runs on and captures again
    } steps[] = {{"Left", true, 48}, {"Left", true, 47}, {"Right", true, 48}, {"Escape", false, -1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        tap(s.key);
        const nlohmann::json now = status();
        EXPECT_EQ(now.value("open", !s.open), s.open) << now.dump();
        if (s.selected >= 0) { EXPECT_EQ(now.value("selected", int64_t(-1)), s.selected) << now.dump(); }
    }
    tap("F8");
    ASSERT_TRUE(status().value("open", false));
    tap("Left");
    tap("Return");
    EXPECT_FALSE(status().value("open", true)) << "Return loads the chosen entry and closes the view";
    std::string log;
    for (int i = 0; i < 3000 && log.find("psxmorvek: rewind: loaded frame") == std::string::npos; ++i) {
        k.run_to(k.frame() + 1);
        log = kvtest::file_bytes(k.dir / "run.log");
    }
    EXPECT_NE(log.find("psxmorvek: rewind: loaded frame"), std::string::npos) << log;
}

// A two-disc title with rewind on: putting disc 2 in empties the history
// (the tray's log counts the entries it dropped), and loading a state saved
// on disc 1, which mounts disc 1 for it, empties it again; each time the
// history fills up afresh.
TEST(RewindProcess, AnotherDiscEmptiesTheHistory) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path copy = fs::current_path() / "rewind_disc_two";
    std::string one, two;
    kvtest::Kestravo k("rewind_discs", kvtest::two_disc_title(copy, &one, &two),
                       {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"});
    ASSERT_TRUE(k.run_to(60)) << kvtest::file_bytes(k.dir / "run.log");
    auto snaps = [&] { return k.ask({{"cmd", "rewind_status"}}).value("snaps", -1); };
    auto log_has = [&](const std::string& line) {
        for (int i = 0; i < 3000; ++i) {
            if (kvtest::file_bytes(k.dir / "run.log").find(line) != std::string::npos) return true;
            k.run_to(k.frame() + 1);
        }
        return false;
    };
    ASSERT_TRUE(kvtest::save_slot_and_wait(k, 0, "_disc1_slot00.pst")) << kvtest::file_bytes(k.dir / "run.log");
    ASSERT_TRUE(k.run_to(k.frame() + 60));
    ASSERT_EQ(snaps(), 50);

    const nlohmann::json swapped = k.ask({{"cmd", "disc_select"}, {"n", 2}});
    ASSERT_TRUE(swapped.value("ok", false)) << swapped.dump();
    const nlohmann::json tray = k.ask({{"cmd", "disc_tray_log"}});
    ASSERT_FALSE(tray["events"].empty()) << tray.dump();
    EXPECT_EQ(tray["events"].back().value("to", 0), 2) << tray.dump();
    EXPECT_EQ(tray["events"].back().value("rewind_dropped", -1), 50) << tray.dump();
    ASSERT_TRUE(k.run_to(k.frame() + 60));
    ASSERT_EQ(snaps(), 50) << "the history fills again on disc 2";

    const nlohmann::json loaded = k.ask({{"cmd", "savestate"}, {"op", "load"}, {"slot", 0}});
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump();
    ASSERT_TRUE(log_has("savestate: slot 0 mounted disc 1 for its state")) << kvtest::file_bytes(k.dir / "run.log");
    const std::string log = kvtest::file_bytes(k.dir / "run.log");
    const std::string dropped = "psxmorvek: rewind: 50 snaps discarded";
    const size_t first = log.find(dropped);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(dropped, first + 1), std::string::npos) << "once for the swap, once for the load\n" << log;
    fs::remove_all(copy);
}
