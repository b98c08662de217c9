// The bundled enhancement packages through the program: a copy of kestravo
// with the build's mods/bundled beside it, one package switched on in
// mods/state.toml as the launcher would save it, the demo disc run
// headless; each built-in's effect is read from the run's own lines or its
// debug replies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kestravo_process.h"
#include "psx_texture_png.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// One switched-on feature, as enable() writes it to mods/state.toml. The two text members are raw
// TOML pasted in unchanged, so each is either empty or complete lines ending in a newline; without
// that newline the table header that follows would run into the last value.
struct Enable {
    std::string package, feature;
    std::string values;  // [feature.values] lines
    std::string resources;  // [feature.resources] lines
};

// An installed copy of the program with the paths its runs share. Tests switch packages with
// enable(), then launch with run() or start(); each launch gets its own directory, named by the
// caller, for its working files and memory cards, so cases in one test do not share saves.
struct ModBuiltinFixture {
    InstallTree tree;
    fs::path exe, rom, disc;
    ModBuiltinFixture() {
        exe = tree.install(tree.shared / "install");
        // The mods directory has to exist first: the recursive copy creates only the last
        // directory of its target path.
        fs::create_directories(exe.parent_path() / "mods");
        fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", exe.parent_path() / "mods" / "bundled",
                 fs::copy_options::recursive);
        rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    }
    // The text is built from nothing on each call, so packages from an earlier call do not carry
    // over, and enable({}) leaves just the version line, which is the stock setup the tests
    // compare against.
    void enable(const std::vector<Enable>& list) const {
        std::string state = "format_version = 2\n";
        // The order of the tables matters. In TOML, [feature.values] and [feature.resources]
        // belong to the latest [[feature]] above them, so each entry must be written out whole
        // before the next begins.
        for (const Enable& e : list)
            state += "[[package]]\nid = \"" + e.package + "\"\nenabled = true\n[[feature]]\npackage_id = \"" +
                     e.package + "\"\nid = \"" + e.feature + "\"\nenabled = true\n[feature.values]\n" + e.values +
                     "[feature.resources]\n" + e.resources;
        write_text(exe.parent_path() / "mods" / "state.toml", state);
    }
    std::vector<std::string> env() const { return {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin"}; }
    // A headless run that ends by itself at frame 5 and returns its exit code and captured output.
    // It suits effects that are reported as lines at startup; start() is for those that must be
    // asked for while the program is running.
    RunResult run(const std::string& name, const std::vector<std::string>& extra = {}) const {
        const fs::path dir = tree.root / name;
        fs::create_directories(dir);
        std::vector<std::string> args = {"--headless",
                                         "--bios",
                                         rom.string(),
                                         "--disc",
                                         disc.string(),
                                         "--memcard-dir",
                                         (dir / "cards").string(),
                                         "--exit-at-frame",
                                         "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(exe, args, {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
    }
    // Unlike run(), this passes no exit frame, so the process keeps going while the test talks to
    // it over the debug port that k supplies. Output goes to run.log in the run's directory.
    void start(kvtest::KestravoProcess& k, const std::string& name) const {
        const fs::path dir = tree.root / name;
        fs::create_directories(dir);
        k.start({exe.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                env(), dir, dir / "run.log");
    }
};

}  // namespace

TEST(ModBuiltinProcess, EachBundledPackageSaysWhatItSelected) {
    ModBuiltinFixture fx;
    const fs::path art = fx.tree.root / "frame.png";
    write_text(art, "not looked at before the window opens");
    struct Case {
        const char* name;
        Enable enable;
        // Null for the case whose expected line contains the artwork path, which is known only at
        // run time; the loop builds that line itself.
        const char* line;
    } cases[] = {
        {"fast_8x",
         {"psx.enhancement.fast-loading", "fast-loading", "multiplier = \"8\"\n", ""},
         "psxmorvek: mod selected 8x load acceleration (0 release frames)\n"},
        {"fast_uncapped",
         {"psx.enhancement.fast-loading", "fast-loading", "uncapped = \"true\"\nmultiplier = \"8\"\n", ""},
         "psxmorvek: mod selected uncapped load acceleration (0 release frames)\n"},
        {"bezel_art", {"psx.enhancement.bezel", "bezel", "", "artwork = \"" + art.string() + "\"\n"}, nullptr},
        {"bezel_none",
         {"psx.enhancement.bezel", "bezel", "", ""},
         "psxmorvek: bezel artwork enabled with no image selected\n"},
    };
    // The uncapped case also sets a multiplier of 8, and its expected line shows that uncapped
    // wins when both are given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.enable({c.enable});
        const RunResult r = fx.run(c.name);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string line = c.line ? c.line : "psxmorvek: mod selected bezel artwork " + art.string() + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("psxmorvek: applied mod plan "), std::string::npos) << r.out;
    }
    // Without the package the run says none of it.
    fx.enable({});
    // The searched words are common to the 8x and the uncapped lines, so one search rules out
    // both.
    const RunResult stock = fx.run("stock");
    EXPECT_EQ(stock.out.find("load acceleration"), std::string::npos) << stock.out;
    EXPECT_EQ(stock.out.find("applied mod plan"), std::string::npos) << stock.out;
}

// Bezel artwork the player named that is no image file: a FIFO is never
// opened (the start would wait on it for good), a file past the image limit
// is not read; each is one line, and the run goes on.
TEST(ModBuiltinProcess, BezelArtworkThatIsNoImageFileIsRefusedInOneLine) {
    ModBuiltinFixture fx;
    const fs::path fifo = fx.tree.root / "art.fifo", big = fx.tree.root / "art.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_text(big, "");
    // The file must already exist to be resized. 64 << 20 is 67108864, the limit itself, and the
    // one byte more gives the 67108865 in the expected message, so the case sits right at the
    // edge.
    fs::resize_file(big, (uint64_t(64) << 20) + 1);
    const struct {
        const char* name;
        fs::path art;
        std::string why;
    } cases[] = {
        {"fifo", fifo, "a FIFO, not a regular file"},
        {"big", big, "67108865 bytes, more than the 67108864-byte limit for bezel artwork"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.enable({{"psx.enhancement.bezel", "bezel", "", "artwork = \"" + c.art.string() + "\"\n"}});
        const RunResult r = fx.run(c.name);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("psxmorvek: bezel artwork " + c.art.string() + " not shown: " + c.why + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("psxmorvek: applied mod plan "), std::string::npos) << r.out;
    }
}

TEST(ModBuiltinProcess, TheDebugServerPackageListensWithoutAPortOption) {
    ModBuiltinFixture fx;
    fx.enable({{"psx.enhancement.debug-server", "debug-server", "", ""}});
    // No port option is passed, so the listener can only come from the package. Port 4370 has to
    // be free on the machine for the expected line to appear.
    const RunResult r = fx.run("debug");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("psxmorvek: debug server LISTENING on 127.0.0.1:4370\n"), std::string::npos) << r.out << r.err;
    fx.enable({});
    EXPECT_EQ(fx.run("no_debug").out.find("debug server LISTENING"), std::string::npos);
}

TEST(ModBuiltinProcess, CdSpeedAndEightMegabytesReachTheConsole) {
    ModBuiltinFixture fx;
    struct Seen {
        // Stays -1 when the reply lacks the field, so a missing answer cannot pass for a real
        // budget.
        int instant = -1;
        std::string high, low;  // a byte written high in RAM, and the byte 6 MiB below it
    };
    // Starts a fresh process under the current state file and probes it. The checks inside are
    // EXPECT because ASSERT returns without a value, which a lambda returning Seen does not allow.
    auto look = [&](const std::string& name) {
        kvtest::KestravoProcess k;
        fx.start(k, name);
        Seen s;
        EXPECT_TRUE(k.reach_frame(10));
        s.instant = k.ask(std::string(R"({"cmd":"cdrom_bursts"})")).value("instant_max_per_frame", -1);
        // Must be read before the write below, as it is the reference for whether that write
        // reached the low address. The addresses are 7 MiB and 1 MiB into RAM: with 2 MiB
        // repeating, 7 - 3 * 2 = 1, so both name the same byte; with 8 MiB they are separate.
        const nlohmann::json before = k.ask(std::string(R"({"cmd":"read_ram","addr":"0x80100000","len":1})"));
        EXPECT_TRUE(k.ask(std::string(R"({"cmd":"write_ram","addr":"0x80700000","val":"A5"})")).value("ok", false));
        s.high = k.ask(std::string(R"({"cmd":"read_ram","addr":"0x80700000","len":1})")).value("hex", "");
        s.low = k.ask(std::string(R"({"cmd":"read_ram","addr":"0x80100000","len":1})")).value("hex", "");
        // The low byte is the guest's own unless the two are one byte.
        if (s.low == before.value("hex", "")) s.low = "kept";
        return s;
    };
    fx.enable({});
    const Seen stock = look("stock");
    EXPECT_EQ(stock.high, "a5");
    EXPECT_EQ(stock.low, "a5") << "2 MiB of RAM shows through every 2 MiB";

    // Both packages go into one state file, so this also covers two features being applied in the
    // same run.
    fx.enable({{"psx.enhancement.cd-speed", "cd-speed", "instant = \"true\"\ninstant_budget = \"48\"\n", ""},
               {"psx.enhancement.8mb-ram", "8mb-ram", "", ""}});
    const Seen modded = look("modded");
    EXPECT_EQ(modded.instant, 48);
    EXPECT_EQ(modded.high, "a5");
    EXPECT_EQ(modded.low, "kept");
    // Shows that 48 comes from the package and is not what the console reports anyway.
    EXPECT_NE(stock.instant, 48);
}

// The bezel package's artwork behind the picture in the OpenGL window: the
// 4:3 picture in a window made taller leaves bands above and below, where the
// artwork (magenta) shows; the picture itself is the game's. Without the
// package the bands stay black.
TEST(ModBuiltinProcess, TheBezelArtworkFillsTheWindowAroundThePicture) {
    ModBuiltinFixture fx;
    const fs::path art = fx.tree.root / "frame.png";
    std::vector<uint8_t> rgba(32 * 32 * 4);
    // Each step of four bytes is one pixel: full red, no green, full blue, opaque.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 1] = 0, rgba[i + 2] = 255, rgba[i + 3] = 255;
    std::string why;
    ASSERT_TRUE(texture_png_publish(art.string(), rgba.data(), 32, 32, &why)) << why;
    const struct {
        const char* name;
        bool bezel;
    } rows[] = {{"bezel_window", true}, {"plain_window", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.bezel) fx.enable({{"psx.enhancement.bezel", "bezel", "", "artwork = \"" + art.string() + "\"\n"}});
        else fx.enable({});
        const fs::path dir = fx.tree.root / r.name;
        fs::create_directories(dir);
        kvtest::KestravoProcess k;
        // Spelled out instead of using start(), which is always headless; the bands exist only in
        // a window drawn by the renderer.
        k.start({fx.exe.string(), "--hidden-window", "--renderer", "opengl", "--bios", fx.rom.string(), "--disc",
                 fx.disc.string(), "--memcard-dir", (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                fx.env(), dir, dir / "run.log");
        ASSERT_TRUE(k.reach_frame(20)) << read_text(dir / "run.log");
        // At 640 wide a 4:3 picture is 480 tall, so a height of 720 leaves 240 rows over, 120
        // above and 120 below when centred.
        ASSERT_TRUE(k.ask(std::string(R"({"cmd":"window_size","w":640,"h":720})")).value("ok", false));
        // Lets frames be drawn at the new size before the picture is taken.
        ASSERT_TRUE(k.reach_frame(40));
        // Read before the shot is requested; read afterwards, it might already include the new
        // shot, and the loop below would wait for a change that had happened.
        const uint32_t seq = k.ask(std::string(R"({"cmd":"present_shot_seq"})")).value("seq", 0u);
        const std::string shot_name = std::string(r.name) + ".png";
        ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "present_shot"}, {"path", shot_name}}).value("ok", false));
        // Waits for the counter to move, with a bound so that a shot that never comes cannot hang
        // the test.
        for (int polls = 0; polls < 3000; ++polls)
            if (k.ask(std::string(R"({"cmd":"present_shot_seq"})")).value("seq", seq) != seq) break;
        // The process is ended before its log is read, so the text searched is complete.
        k.quit_and_reap();
        const std::string log = read_text(dir / "run.log");
        EXPECT_EQ(log.find("psxmorvek: bezel artwork 32x32 loaded") != std::string::npos, r.bezel) << log;
        // The shot was requested by bare file name, and is looked for in the captures directory
        // beside the executable.
        const Picture win = read_png(fx.exe.parent_path() / "captures" / shot_name);
        ASSERT_GT(win.width, 0) << log;
        // Thresholds rather than exact values, leaving room for small colour differences from
        // drawing and scaling.
        const auto magenta = [&](int x, int y) {
            const uint8_t* p = win.at(x, y);
            return p[0] > 200 && p[1] < 60 && p[2] > 200;
        };
        const int h = win.height, w = win.width;
        // Row 8 and row h - 9 are equally far from their edges, well inside the 120-row bands.
        // Comparing with r.bezel checks both ways: magenta with the package, none without it.
        EXPECT_EQ(magenta(w / 2, 8), r.bezel) << "the top band";
        EXPECT_EQ(magenta(w / 2, h - 9), r.bezel) << "the bottom band";
        // Holds in both rows: at the centre the artwork must stay behind the game's picture.
        EXPECT_FALSE(magenta(w / 2, h / 2)) << "the picture";
    }
}
