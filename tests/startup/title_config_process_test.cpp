// The title's game.toml and game_options.toml reaching the running program:
// each value is written beside a hard-linked kestravo, the program runs
// headless on a fixture disc, and its output and files show the effect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Install {
    InstallTree tree;
    fs::path dir, exe;
    Install() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso");
    }
    // A title with everything it needs but its own `extra` lines, which go
    // at the top of the file ([runtime] and friends may follow).
    void title(const std::string& game_keys, const std::string& tables = "") const {
        write_text(dir / "game.toml",
                   "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                   "load_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                   "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                   "discs = [\"disc.iso\"]\n" +
                       game_keys + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + tables);
    }
    RunResult run() const {
        const std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                                        {"PATH", (tree.root / "bin").string()}};
        return run_program(exe, {"--headless", "--bios", (dir / "bios.rom").string()}, env, tree.root);
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fixture's program leaves 0x600DF00D at 0x80180008 when it ends: a
// two-byte option there reads 0xF00D at exit.
TEST(TitleOptionsProcess, SavedAtExitAndRestoredAtTheNextStart) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    const fs::path file = in.dir / "FIX-1.options";

    RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options persistence armed (1 field(s)) -> " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s)) -> " + file.string())) << r.err;
    EXPECT_FALSE(has(r.err, "restored")) << r.err;
    EXPECT_EQ(read_text(file),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndone=61453\n");
    // Replaced whole: nothing of the write is left beside it.
    for (const auto& e : fs::directory_iterator(in.dir))
        EXPECT_EQ(e.path().filename().string().find("FIX-1.options."), std::string::npos) << e.path();

    r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options: 1 stored value(s) restored from " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s))")) << r.err;
}

// The restored value as the running program holds it, asked through the
// debug server's game_options request of a session that stays up.
TEST(TitleOptionsProcess, DebugServerShowsTheRestoredValue) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    write_text(in.dir / "FIX-1.options", "format_version=1\ndone=0x1234\n");
    write_disc(in.dir, "disc.iso", 1000000);  // lives until asked to quit
    nlohmann::json go;
    {
        kvtest::KestravoProcess k;
        k.start({in.exe.string(), "--headless", "--bios", (in.dir / "bios.rom").string(), "--debug-port",
                 std::to_string(k.port())},
                {"HOME=" + (in.tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}, in.tree.root);
        for (int i = 0; i < 500 && go.is_null(); ++i) {
            const nlohmann::json j =
                nlohmann::json::parse(k.request("{\"id\":7,\"cmd\":\"game_options\"}", 2000), nullptr, false);
            if (j.is_object() && j.value("ok", false)) go = j["go"];
            else usleep(20000);
        }
    }  // quit and reaped here
    ASSERT_TRUE(go.is_object()) << "the server answered game_options";
    EXPECT_EQ(go.value("have_file", 0), 1) << go.dump();
    EXPECT_EQ(go.value("matched", 0), 1) << go.dump();
    ASSERT_EQ(go["fields"].size(), 1u) << go.dump();
    EXPECT_EQ(go["fields"][0].value("loaded", 0u), 0x1234u) << go.dump();
    EXPECT_EQ(go["fields"][0].value("valid", 0), 1) << go.dump();
}

TEST(TitleOptionsProcess, UntouchedOptionsLeaveNoFile) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"unused\"\naddr = \"801F0000\"\nsize = 1\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options unchanged from their defaults; nothing saved")) << r.err;
    EXPECT_FALSE(fs::exists(in.dir / "FIX-1.options"));
}

}  // namespace

namespace {

// One title value written into game.toml, the lines its run must show (or
// must not).
struct TitleCase {
    const char* name;
    std::string tables;  // after [game] and [recompiler]
    std::vector<std::string> out_has, err_has, out_lacks;
};

const std::vector<TitleCase>& title_cases() {
    static const std::vector<TitleCase> k = {
        {"disc_speed_2x",
         "[runtime]\ndisc_speed = \"2x\"\n",
         {"psxmorvek: disc speed divisor=2 (applied post-BIOS, instant budget 32/frame)"}},
        {"disc_speed_instant_with_budget",
         "[runtime]\ndisc_speed = \"instant\"\ninstant_max_per_frame = 64\n",
         {"psxmorvek: disc speed divisor=0 (applied post-BIOS, instant budget 64/frame)"}},
        {"disc_speed_console_is_silent", "[runtime]\ndisc_speed = \"1x\"\n", {}, {}, {"disc speed divisor"}},
        {"disc_speed_unknown_keeps_console_speed",
         "[runtime]\ndisc_speed = \"8x\"\n",
         {},
         {"psxmorvek: game.toml [runtime] disc_speed \"8x\" not recognised; the console speed is kept"},
         {"disc speed divisor"}},
        {"warm_routes_armed",
         "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 24\nlbas = [25, 26]\ninstant_max_per_frame = 16\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 40\nlbas = [41]\n",
         {"psxmorvek: warm CD route armed at LBA 24 (2 entries, 16 sectors/frame)",
          "psxmorvek: warm CD route armed at LBA 40 (1 entries, 32 sectors/frame)"}},
        {"spu_hq_on", "[audio]\nspu_hq = true\n", {"psxmorvek: SPU float-shadow enabled (verified-enhancement)"}},
        {"spu_hq_default_off", "", {}, {}, {"SPU float-shadow"}},
        {"turbo_audio_sink_on",
         "[runtime]\nturbo_audio_sink = true\n",
         {"psxmorvek: turbo_audio_sink enabled (opt-in)"}},
        {"select_shortcuts_off",
         "[controller]\nselect_shortcuts = false\n",
         {"psxmorvek: [controller] select_shortcuts = false: the select-button hotkeys are off"}},
        {"jogcon_force_feedback_title_default",
         "[controller]\nexperimental_jogcon_force_feedback = true\n",
         {"psxmorvek: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player setting "
          "overrides)"}},
        {"direct_shortcut_fast_forward",
         "[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"leftshoulder\"\n",
         {"psxmorvek: [controller] direct shortcut fast_forward on gamepad button 9 (pad code 1512)"}},
        {"direct_shortcut_unknown_button",
         "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"paddle9\"\n",
         {},
         {"psxmorvek: [controller] direct_shortcut 'rewind' / button 'paddle9' not recognised; ignored"},
         {"direct shortcut rewind"}},
        {"direct_shortcut_axis_is_no_button",
         "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"leftx+\"\n",
         {},
         {"psxmorvek: [controller] direct_shortcut 'rewind' / button 'leftx+' not recognised; ignored"}},
        {"video_aspect_clamped",
         "[video]\naspect_ratio = \" 16:9\"\n",
         {"psxmorvek: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3"}},
        {"video_auto_skip_fmv_is_mod_owned",
         "[video]\nauto_skip_fmv = true\n",
         {"psxmorvek: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value"}},
        {"integer_beyond_32_bits_refused",
         "[video]\nframe_interpolation_fps = 4294967386\n",
         {},
         {"psxmorvek: game.toml [video] frame_interpolation_fps = 4294967386 does not fit 32 bits; refused, 0 is "
          "kept"}},
    };
    return k;
}

class TitleValueProcess : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleValueProcess, ReachesItsConsumer) {
    const TitleCase& c = GetParam();
    Install in;
    in.title("", c.tables);
    const RunResult r = in.run();
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    ASSERT_EQ(r.exit_code, 0) << log;
    for (const std::string& s : c.out_has) EXPECT_TRUE(has(r.out, s)) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_TRUE(has(r.err, s)) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_FALSE(has(r.out + r.err, s)) << s << "\n" << log;
    // A refused value is reported once.
    for (const std::string& s : c.err_has) EXPECT_EQ(r.err.find(s), r.err.rfind(s)) << s;
}

INSTANTIATE_TEST_SUITE_P(Table, TitleValueProcess, ::testing::ValuesIn(title_cases()),
                         [](const ::testing::TestParamInfo<TitleCase>& i) { return std::string(i.param.name); });

// The identity table's integers are held to 32 bits the same way.
TEST(TitleValueProcess, PlayersBeyond32BitsKeepTheDefault) {
    Install in;
    in.title("players = 4294967298\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game.toml [game] players = 4294967298 does not fit 32 bits; refused, 1 is kept"))
        << r.err;
}

}  // namespace
