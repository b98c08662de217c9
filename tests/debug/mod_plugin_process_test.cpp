// A package's plug-in reaching the services, through kestravo-plugtest (the
// program with the test plug-ins linked in) on the demo disc: the command
// it registers answers mod_cmd with the plan's option, its counter is listed
// by mod_counters with the vertical blank of its last addition, and with the
// feature off neither exists; the word its snapshot provider keeps survives
// a save, a new run and --load-state, and a state saved without it is
// refused. A guest call from a plug-in's vertical blank runs a fixture
// function and puts the registers back, and a function replacement answers
// in place of the guest function it calls; a plug-in's PCM callback mixes
// into the sound the program puts out. A plug-in that lets the
// fast-forward pad hotkey fire on its button alone takes that button from
// the game while it is held.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "demo_debug_run.h"

namespace fs = std::filesystem;
using kvtest::Kestravo;
using nlohmann::json;

namespace {

const char kPluginGame[] =
    "[game]\nname = \"Kestravo demo\"\nid = \"KESTRAVO-DEMO\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"00003000\"\nstack_base = \"801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

std::string plugin_log_of(const Kestravo& k) { return kvtest::file_bytes(k.dir / "run.log"); }

// A bank's texels are drawn by the GPU alone: VRAM read back shows them at
// 1x, where the GPU copy holds the native pixels (above 1x CPU VRAM keeps the
// rasteriser's copy, drawn from the guest's texture).
const char kNativeScale[] = "[video]\ninternal_resolution = \"1x\"\n";

// Saves slot 0 and copies the state file out of the card folder.
bool save_state(const Kestravo& k, const fs::path& to) {
    if (!kvtest::save_slot_and_wait(k, 0, ".pst")) return false;
    for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards"))
        if (e.path().extension() == ".pst") {
            k.run_to(k.frame() + 5);  // the file is complete once the next frames ran
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            return true;
        }
    return false;
}

std::string command(const Kestravo& k, const std::string& name, const std::string& args = "") {
    return k.ask({{"cmd", "mod_cmd"}, {"name", name}, {"args", args}}).value("reply", "(none)");
}

void write_plugin_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The package naming "test.services", its feature on or off.
std::function<void(const fs::path&)> services_package(bool enabled) {
    return [enabled](const fs::path& install) {
        write_plugin_file(
            install / "mods" / "installed" / "kv.services" / "1.0.0" / "manifest.toml",
            "format_version = 5\nid = \"kv.services\"\nversion = \"1.0.0\"\nname = \"Services\"\n"
            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"svc\"\nname = \"Services\"\n"
            "[[option]]\nfeature = \"svc\"\nid = \"greeting\"\nlabel = \"Greeting\"\ntype = \"choice\"\n"
            "default = \"hello\"\nchoice = [{ value = \"hello\", label = \"Hello\" }, { value = \"howdy\", label = "
            "\"Howdy\" }]\n"
            "[[plugin]]\nfeature = \"svc\"\nid = \"test.services\"\n");
        write_plugin_file(install / "mods" / "state.toml",
                          std::string("format_version = 2\n[[package]]\nid = \"kv.services\"\nenabled = true\n"
                                      "[[feature]]\npackage_id = \"kv.services\"\nid = \"svc\"\nenabled = ") +
                              (enabled ? "true" : "false") + "\n[feature.values]\ngreeting = \"howdy\"\n");
    };
}

}  // namespace

TEST(ModPluginProcess, APlugInsCommandAndCounterReachTheDebugClient) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    {
        Kestravo k("plug_services", "", {}, {}, "", {}, services_package(true), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(30));
        const json reply = k.ask({{"cmd", "mod_cmd"}, {"name", "test.echo"}, {"args", "hi"}});
        EXPECT_EQ(reply.value("reply", ""), "howdy hi") << reply.dump();
        EXPECT_EQ(reply.value("result", 0), 8);
        EXPECT_EQ(k.ask({{"cmd", "mod_cmd"}, {"name", "test.none"}}).value("error", ""), "unknown mod command");
        // RAM written as the host, and the mod arena's first block.
        EXPECT_EQ(k.ask({{"cmd", "mod_cmd"}, {"name", "test.ram"}, {"args", "0x80180000"}}).value("reply", ""),
                  "1 9F000000");
        EXPECT_EQ(k.ask({{"cmd", "read_ram"}, {"addr", "0x80180000"}, {"len", 4}}).value("hex", ""), "4b563039");
        EXPECT_EQ(k.ask({{"cmd", "mod_cmd"}, {"name", "test.ram"}, {"args", "0x801FFFFE"}}).value("reply", ""),
                  "0 9F000000")
            << "past the end of RAM: refused whole";

        const json counters = k.ask({{"cmd", "mod_counters"}});
        ASSERT_EQ(counters["counters"].size(), 1u) << counters.dump();
        const json& c = counters["counters"][0];
        EXPECT_EQ(c.value("name", ""), "test.vblanks");
        const uint64_t frame = counters.value("frame", uint64_t(0)), count = c.value("count", uint64_t(0));
        EXPECT_GE(frame, 30u);
        // One a guest frame, each stamped with the frame it was added in.
        EXPECT_LE(count, frame + 2);
        EXPECT_GE(count + 2, frame);
        EXPECT_EQ(c.value("last_frame", uint64_t(0)), count);
    }
    {
        Kestravo k("plug_services_off", "", {}, {}, "", {}, services_package(false), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10));
        EXPECT_EQ(k.ask({{"cmd", "mod_cmd"}, {"name", "test.echo"}, {"args", "hi"}}).value("error", ""),
                  "unknown mod command");
        EXPECT_EQ(k.ask({{"cmd", "mod_counters"}})["counters"].size(), 0u);
    }
}

TEST(ModPluginProcess, AProvidersStateTravelsInTheStateFile) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path keep = fs::current_path() / "plug_states";
    fs::remove_all(keep);
    fs::create_directories(keep);
    {
        Kestravo k("plug_save", kPluginGame, {}, {}, "", {}, services_package(true), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
        EXPECT_EQ(command(k, "test.set", "4660"), "4660");
        ASSERT_TRUE(save_state(k, keep / "with.pst")) << plugin_log_of(k);
    }
    {
        Kestravo k("plug_save_off", kPluginGame, {}, {}, "", {}, services_package(false), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
        ASSERT_TRUE(save_state(k, keep / "without.pst")) << plugin_log_of(k);
    }
    {
        Kestravo k("plug_load", kPluginGame, {}, {"--load-state", (keep / "with.pst").string()}, "", {},
                   services_package(true), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(50)) << plugin_log_of(k);
        EXPECT_EQ(command(k, "test.get"), "4660") << plugin_log_of(k);
    }
    {
        Kestravo k("plug_load_without", kPluginGame, {}, {"--load-state", (keep / "without.pst").string()}, "", {},
                   services_package(true), KV_PLUGTEST_BIN);
        // The load is refused and the run ends; its log says why.
        const std::string why = "section 22 (mod_snapshot): missing for the active mod plug-ins";
        for (int i = 0; i < 1500 && plugin_log_of(k).find(why) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(plugin_log_of(k).find(why), std::string::npos) << plugin_log_of(k);
    }
    fs::remove_all(keep);
}

// A plug-in copies guest RAM into VRAM and SPU RAM as the guest's own
// transfers would, and writes RAM as CD-ROM DMA; misaligned or empty
// requests are refused. Its private voice plays from its own sample bank.
TEST(ModPluginProcess, APlugInsTransfersReachVramSpuRamAndRam) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_copy", kPluginGame, {}, {}, "", {}, services_package(true), KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
    EXPECT_EQ(command(k, "test.copy"), "1 1 1 0");
    k.run_to(k.frame() + 2);
    const std::string pattern = "1f00e003007cff7f2104420884100821";  // the bytes in RAM
    // vram_peek gives each pixel as a 16-bit number.
    const json vram = k.ask({{"cmd", "vram_peek"}, {"x", 900}, {"y", 500}, {"w", 4}, {"h", 2}});
    EXPECT_EQ(vram.value("hex", ""), "001f03e07c007fff0421084210842108") << vram.dump();
    const json spu = k.ask({{"cmd", "spu_ram"}, {"addr", "0x70000"}, {"len", 16}});
    std::string spu_hex = spu.value("hex", "");
    for (char& c : spu_hex) c = char(std::tolower(uint8_t(c)));
    EXPECT_EQ(spu_hex, pattern) << spu.dump();
    EXPECT_EQ(k.ask({{"cmd", "read_ram"}, {"addr", "0x80180300"}, {"len", 8}}).value("hex", ""), "4b56444d414b5621");
    // A private voice from the plug-in's own sample bank plays beside the
    // guest's voices until the plug-in stops it.
    EXPECT_EQ(command(k, "test.voice"), "1 1 8");
    k.run_to(k.frame() + 10);
    EXPECT_EQ(command(k, "test.voice", "active"), "8");
    command(k, "test.voice", "stop");
    k.run_to(k.frame() + 30);  // the release ends
    EXPECT_EQ(command(k, "test.voice", "active"), "0");
}

// A texture-bank packet from a plug-in's arena: the OpenGL renderer draws it
// from the bank (green), with or without a precision record after it, the
// software rasteriser from the guest's texture the packet names (red); a
// bank once defined keeps its pixels. At 4x VRAM read back is the
// rasteriser's, the guest's texture, while the GPU draws the bank.
TEST(ModPluginProcess, ATextureBankPacketDrawsTheBankOnOpenGlAndTheGuestTextureInSoftware) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* texel;
        const char* command = "";
        const char* settings = "";
        bool banks = false;  // an OpenGL context draws banks
    } rows[] = {
        {"plug_bank_gl", {"--headless-opengl"}, "03e0", "", kNativeScale, true},
        {"plug_bank_gl_precise", {"--headless-opengl"}, "03e0", "precise", kNativeScale, true},
        {"plug_bank_gl_4x", {"--headless-opengl"}, "001f", "", "[video]\ninternal_resolution = \"4x\"\n", true},
        {"plug_bank_sw", {}, "001f"},
        {"plug_bank_sw_precise", {}, "001f", "precise"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(r.name, kPluginGame, {}, r.args, r.settings, {}, services_package(true), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(30)) << plugin_log_of(k);
        const std::string reply = command(k, "test.bank", r.command);
        EXPECT_EQ(reply.substr(0, 3), "808") << reply;  // a block of the GPU-DMA arena
        EXPECT_EQ(reply.substr(8), " 1 0") << reply;
        k.run_to(k.frame() + 2);
        // Inside the triangle (960-1016 x 400-456, its corner at 960,400)
        // and beside it, where nothing drew.
        const json in = k.ask({{"cmd", "vram_peek"}, {"x", 965}, {"y", 405}, {"w", 2}, {"h", 1}});
        std::string hex = in.value("hex", "");
        for (size_t i = 0; i + 4 <= hex.size(); i += 4) hex[i] = char(hex[i] == '8' ? '0' : hex[i]);  // mask bit
        EXPECT_EQ(hex, std::string(r.texel) + r.texel) << in.dump();
        const json beside = k.ask({{"cmd", "vram_peek"}, {"x", 1018}, {"y", 450}, {"w", 1}, {"h", 1}});
        EXPECT_NE(beside.value("hex", ""), r.texel) << beside.dump();
        // Banks draw only where an OpenGL context runs.
        const json gl = k.ask({{"cmd", "gl_coherence"}});
        EXPECT_EQ(gl.value("texture_banks", false), r.banks) << gl.dump();
    }
}

// The textured flushes a change of texture bank forced so far.
uint64_t bank_flushes(Kestravo& k) {
    const json sites = k.ask({{"cmd", "batch_sites"}});
    for (const auto& row : sites.value("tex", json::array()))
        if (row.size() == 2 && row[0].get<int>() == 6629) return row[1].get<uint64_t>();
    return 0;
}

// Eight packets of one bank side by side: with batching on they share one
// batch (at most a flush where the strip begins and one where the title's
// draws resume); with batching off, or in the subtractive mode that never
// batches, every packet stands alone (a flush between each two). The strip's texels are the bank's
// either way.
TEST(ModPluginProcess, PacketsOfOneTextureBankShareABatchOnlyWhenThePlugInBatchesThem) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        const char* mode;
        uint64_t least, most;
    } rows[] = {
        {"plug_strip_batched", "1", 0, 2},
        {"plug_strip_average", "0", 0, 2},
        {"plug_strip_unbatched", "off", 7, 9},
        {"plug_strip_subtract", "2", 7, 9},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(r.name, kPluginGame, {}, {"--headless-opengl"}, kNativeScale, {}, services_package(true),
                   KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(30)) << plugin_log_of(k);
        const uint64_t before = bank_flushes(k);
        const std::string reply = command(k, "test.bank.strip", r.mode);
        EXPECT_EQ(reply.substr(8, 2), " 1") << reply;
        k.run_to(k.frame() + 2);
        const uint64_t forced = bank_flushes(k) - before;
        EXPECT_GE(forced, r.least);
        EXPECT_LE(forced, r.most);
        // Inside the first and the last triangle: the bank's green (its
        // texels have no semi-transparency bit, so no mode blends them).
        for (const int x : {603, 883}) {
            const json in = k.ask({{"cmd", "vram_peek"}, {"x", x}, {"y", 303}, {"w", 1}, {"h", 1}});
            std::string hex = in.value("hex", "");
            if (!hex.empty() && hex[0] == '8') hex[0] = '0';  // mask bit
            EXPECT_EQ(hex, "03e0") << x << " " << in.dump();
        }
    }
}

// A 4-bit bank takes its palette from its own rows, or with the live-CLUT
// flag from the title's VRAM: green against red where the packet draws on
// OpenGL; the software rasteriser draws the guest's red either way.
TEST(ModPluginProcess, ABanksPaletteIsItsOwnUnlessThePlugInKeepsTheTitlesLive) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* clut;
        const char* texel;
    } rows[] = {
        {"plug_clut_own", {"--headless-opengl"}, "own", "03e0"},
        {"plug_clut_live", {"--headless-opengl"}, "live", "001f"},
        {"plug_clut_sw", {}, "own", "001f"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(r.name, kPluginGame, {}, r.args, r.args.empty() ? "" : kNativeScale, {}, services_package(true),
                   KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(30)) << plugin_log_of(k);
        const std::string reply = command(k, "test.bank.clut", r.clut);
        EXPECT_EQ(reply.substr(8), " 1 1") << reply;
        k.run_to(k.frame() + 2);
        const json in = k.ask({{"cmd", "vram_peek"}, {"x", 965}, {"y", 405}, {"w", 2}, {"h", 1}});
        std::string hex = in.value("hex", "");
        for (size_t i = 0; i + 4 <= hex.size(); i += 4) hex[i] = char(hex[i] == '8' ? '0' : hex[i]);  // mask bit
        EXPECT_EQ(hex, std::string(r.texel) + r.texel) << in.dump();
    }
}

// A plug-in's block on save states: slot saves and loads are refused while
// it holds, and a save goes through once the plug-in lifts it.
TEST(ModPluginProcess, APlugInsSaveStateBlockRefusesSlotRequests) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_block", kPluginGame, {}, {}, "", {}, services_package(true), KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
    EXPECT_EQ(command(k, "test.block", "1"), "1");
    EXPECT_EQ(k.ask({{"cmd", "snapshot_status"}}).value("title_blocked", false), true);
    for (const char* op : {"save", "load"}) {
        SCOPED_TRACE(op);
        const json reply = k.ask({{"cmd", "savestate"}, {"op", op}, {"slot", 0}});
        EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
        EXPECT_NE(plugin_log_of(k).find(std::string("savestate: ") + op + " refused: the title blocks save states"),
                  std::string::npos)
            << plugin_log_of(k);
    }
    EXPECT_EQ(command(k, "test.block", "0"), "0");
    EXPECT_EQ(k.ask({{"cmd", "snapshot_status"}}).value("title_blocked", true), false);
    EXPECT_TRUE(kvtest::save_slot_and_wait(k, 0, ".pst")) << plugin_log_of(k);
}

// A snapshot provider that is not ready vetoes the save and the load: each
// is refused with its line and no state file is written; once it is ready
// the save goes through.
TEST(ModPluginProcess, ASnapshotProvidersVetoRefusesTheSaveAndTheLoad) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_veto", kPluginGame, {}, {}, "", {}, services_package(true), KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
    auto state_files = [&] {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards")) n += e.path().extension() == ".pst";
        return n;
    };
    // The request is taken at a frame's end: the refusal is said some frames on.
    auto refused = [&](const char* op, const std::string& said) {
        k.ask({{"cmd", "savestate"}, {"op", op}, {"slot", 0}});
        for (int i = 0; i < 300; ++i) {
            k.run_to(k.frame() + 2);
            if (plugin_log_of(k).find(said) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_EQ(command(k, "test.veto", "1"), "1");
    EXPECT_TRUE(refused("save", "boot_state: a mod plug-in cannot be saved now")) << plugin_log_of(k);
    EXPECT_EQ(state_files(), 0) << "nothing was written";
    EXPECT_EQ(command(k, "test.veto", "0"), "0");
    ASSERT_TRUE(kvtest::save_slot_and_wait(k, 0, ".pst")) << plugin_log_of(k);
    EXPECT_EQ(command(k, "test.set", "77"), "77");
    EXPECT_EQ(command(k, "test.veto", "1"), "1");
    EXPECT_TRUE(refused("load", "a mod plug-in cannot be loaded now")) << plugin_log_of(k);
    EXPECT_EQ(command(k, "test.get"), "77") << "the provider's state stays as it was";
}

// test.look's package with `options` (integer options of its feature).
std::function<void(const fs::path&)> look_package(const std::vector<std::pair<std::string, int>>& options) {
    return [options](const fs::path& install) {
        std::string text =
            "format_version = 5\nid = \"kv.look\"\nversion = \"1.0.0\"\nname = \"Look\"\n"
            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n";
        for (const auto& [id, value] : options)
            text += "[[option]]\nfeature = \"look\"\nid = \"" + id + "\"\nlabel = \"" + id +
                    "\"\ntype = \"integer\"\nmin = 0\nmax = 8192\ndefault = " + std::to_string(value) + "\n";
        write_plugin_file(install / "mods" / "installed" / "kv.look" / "1.0.0" / "manifest.toml",
                          text + "[[plugin]]\nfeature = \"look\"\nid = \"test.look\"\n");
    };
}

// A plug-in's look for the session: its texture filter and internal
// resolution are the ones the renderer takes, over the title's; the player's
// PSX_INTERNAL_RESOLUTION stands over the plug-in's lines.
TEST(ModPluginProcess, APlugInsTextureFilterAndInternalResolutionTakeEffect) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        const char* name;
        std::vector<std::string> env;
        bool plugin;
        int filter, preset, scale;
    } rows[] = {
        {"plug_look_none", {}, false, 0, -104, 1},  // the title's own: 4x, drawn native
        {"plug_look", {}, true, 1, 480, 2},
        {"plug_look_env", {"PSX_INTERNAL_RESOLUTION=720"}, true, 1, 720, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Kestravo k(r.name, kPluginGame, r.env, {}, "", {},
                   r.plugin ? look_package({{"filter", 1}, {"lines", 480}}) : std::function<void(const fs::path&)>(),
                   KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(20)) << plugin_log_of(k);
        const json info = k.ask({{"cmd", "video_info"}});
        EXPECT_EQ(info.value("texture_filter", -1), r.filter) << info.dump();
        EXPECT_EQ(info.value("preset", -1), r.preset) << info.dump();
        EXPECT_EQ(info.value("effective_scale", -1), r.scale) << info.dump();
    }
}

// A plug-in's own guest frame rate paces the frames in place of the guest
// standard's: 75 FPS turns vsync off (said once), 60 keeps it, 0 paces not
// at all.
TEST(ModPluginProcess, APlugInsNativeFrameRatePacesTheGuest) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const struct {
        int fps;
        double pacer_hz;
        int vsync;
        const char* line;
    } rows[] = {
        {-1, 59.94, 1, nullptr},
        {75, 75.0, 0, "psxmorvek: mod selected native guest VBlank pacing at 75 FPS (13.3333 ms/frame)\n"},
        {60, 60.0, 1, "psxmorvek: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
        {0, 0.0, 0, "psxmorvek: mod selected uncapped native guest VBlank pacing\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fps);
        Kestravo k("plug_pace", kPluginGame, {}, {}, "", {},
                   r.fps >= 0 ? look_package({{"fps", r.fps}}) : std::function<void(const fs::path&)>(),
                   KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(20)) << plugin_log_of(k);
        const json t = k.ask({{"cmd", "display_timing"}});
        EXPECT_NEAR(t.value("pacer_hz", -1.0), r.pacer_hz, 0.01) << t.dump();
        EXPECT_EQ(t.value("vsync_requested", -2), r.vsync) << t.dump();
        const std::string log = plugin_log_of(k);
        if (r.line) { EXPECT_NE(log.find(r.line), std::string::npos) << log; }
        // The manifest declares no vsync choice: said once a run where vsync goes off.
        size_t notes = 0;
        for (size_t at = log.find("forces vsync off"); at != std::string::npos;
             at = log.find("forces vsync off", at + 1))
            ++notes;
        EXPECT_EQ(notes, r.fps >= 0 && r.fps != 60 ? 1u : 0u) << log;
    }
}

namespace {

// The package naming "test.hooks", its feature on.
void hooks_package(const fs::path& install) {
    write_plugin_file(install / "mods" / "installed" / "kv.hooks" / "1.0.0" / "manifest.toml",
                      "format_version = 5\nid = \"kv.hooks\"\nversion = \"1.0.0\"\nname = \"Hooks\"\n"
                      "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\n"
                      "[[plugin]]\nfeature = \"hooks\"\nid = \"test.hooks\"\n");
    write_plugin_file(install / "mods" / "state.toml",
                      "format_version = 2\n[[package]]\nid = \"kv.hooks\"\nenabled = true\n"
                      "[[feature]]\npackage_id = \"kv.hooks\"\nid = \"hooks\"\nenabled = true\n");
}

// Waits for the guest call the fixture armed and returns its report.
std::string guest_call_report(const Kestravo& k) {
    std::string r = command(k, "test.result");
    for (int i = 0; i < 60 && r == "pending"; ++i) {
        k.run_to(k.frame() + 1);
        r = command(k, "test.result");
    }
    return r;
}

}  // namespace

TEST(ModPluginProcess, AGuestCallRunsTheFixtureAndThePlugInsHooksAnswerForItsCallee) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_hooks", "", {}, {}, "", {}, hooks_package, KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(30)) << plugin_log_of(k);
    const char* block = "0x80190080";
    struct Case {
        const char* args;
        const char* report;  // the outer function's v0 and the registers that changed
        const char* stored;  // the callee's v0 as the outer function stored it
    };
    const Case cases[] = {
        {"0x80190000", "v0=00001334 changed=0", "34120000"},  // the host's answer
        {"0x80190000 filter", "v0=00000877 changed=0", "77070000"},  // the entry filter comes first
        {"0x80190000 guest", "v0=0000012A changed=0", "2a000000"},  // the plug-in's guest function: 2 x 21
        {"0x80190000 plain", "v0=00000101 changed=0", "01000000"},  // replacement removed: the guest's
        // The instruction hook adds 0x1000 before the outer function's add,
        // the memory-address hook stores the callee's v0 a word further on.
        {"0x80190000 insn", "v0=00002334 changed=0", "0000000034120000"},
        // Other code at the hooked add: that hook stays quiet, the store's fires.
        {"0x80190000 stale", "v0=00001434 changed=0", "0000000034120000"},
        // The override answers the third function while its guard words are there.
        {"0x80190000 override", "v0=00004421 changed=0", "21430000"},
        {"0x80190000 override-miss", "v0=00000103 changed=0", "03000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(command(k, "test.fixture", c.args), "1");
        EXPECT_EQ(guest_call_report(k), c.report) << plugin_log_of(k);
        const int len = int(std::string(c.stored).size() / 2);
        EXPECT_EQ(k.ask({{"cmd", "read_ram"}, {"addr", block}, {"len", len}}).value("hex", ""), c.stored);
    }
    // The game goes on after the calls.
    const uint64_t at = k.frame();
    EXPECT_TRUE(k.run_to(at + 20)) << plugin_log_of(k);
}

namespace {

// The guest_calls fixture on a single-file BIN/CUE from kv-mkdisc in `dir`,
// entering at 0x80010000.
fs::path guest_calls_disc(const fs::path& dir) {
    const fs::path files = dir / "files";
    fs::create_directories(files);
    write_plugin_file(files / "SYSTEM.CNF",
                      "BOOT = cdrom:\\GUEST.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / "guest_calls.exe", files / "GUEST.EXE",
                  fs::copy_options::overwrite_existing);
    const std::string line = std::string(KV_BINARY_DIR) + "/tools/disc/kv-mkdisc --audio-seconds 0 '" + files.string() +
                             "' '" + dir.string() + "' guest > '" + (dir / "mkdisc.log").string() + "' 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return dir / "guest.cue";
}

const char kGuestGame[] =
    "[game]\nname = \"Guest calls\"\nid = \"KV-GUEST-CALLS\"\nexe = \"GUEST.EXE\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"00000800\"\nstack_base = \"801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

// test.hooks's package with its feature on or off.
std::function<void(const fs::path&)> hooks_switched(bool on) {
    return [on](const fs::path& install) {
        write_plugin_file(install / "mods" / "installed" / "kv.hooks" / "1.0.0" / "manifest.toml",
                          "format_version = 5\nid = \"kv.hooks\"\nversion = \"1.0.0\"\nname = \"Hooks\"\n"
                          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\n"
                          "[[plugin]]\nfeature = \"hooks\"\nid = \"test.hooks\"\n");
        write_plugin_file(install / "mods" / "state.toml",
                          std::string("format_version = 2\n[[package]]\nid = \"kv.hooks\"\n"
                                      "enabled = true\n[[feature]]\npackage_id = \"kv.hooks\"\n"
                                      "id = \"hooks\"\nenabled = ") +
                              (on ? "true" : "false") + "\n");
    };
}

}  // namespace

// The guest's own calls on its own disc: with test.hooks its entry filter and
// its override answer, an override whose guard words are not the code never
// fires, and its vertical-blank counter keeps up with the frames; with the
// feature off in state.toml the guest's own answers come back.
TEST(ModPluginProcess, TheGuestsOwnCallsMeetThePlugInsHooks) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path dir = fs::current_path() / "plug_guest_calls_disc";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path cue = guest_calls_disc(dir);
    ASSERT_TRUE(fs::exists(cue)) << kvtest::file_bytes(dir / "mkdisc.log");
    const struct {
        bool on;
        const char* block;  // the result block's first three words and the done mark
    } rows[] = {
        {true, "77070000515100000c000000"},  // filter, override, the guard-missed override's own
        {false, "060000000e0000000c000000"},  // the guest's own: 5 + 1, 7 * 2, 9 + 3
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.on ? "on" : "off");
        Kestravo k(r.on ? "plug_guest_on" : "plug_guest_off", kGuestGame, {}, {"--disc", cue.string()}, "", {},
                   hooks_switched(r.on), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(40)) << plugin_log_of(k);
        const std::string block = k.ask({{"cmd", "read_ram"}, {"addr", "0x80040000"}, {"len", 20}}).value("hex", "");
        ASSERT_EQ(block.size(), 40u) << block;
        EXPECT_EQ(block.substr(32, 8), "dec00000") << "the program ran its rounds: " << block;
        EXPECT_EQ(block.substr(0, 24), r.block);
        const json counters = k.ask({{"cmd", "mod_counters"}});
        uint64_t count = 0;
        for (const json& c : counters["counters"])
            if (c.value("name", "") == "test.hooks.vblanks") count = c.value("count", uint64_t(0));
        const uint64_t frame = counters.value("frame", uint64_t(0));
        if (r.on) {
            // The plug-in's own activation is timed as one step.
            const json timings = k.ask({{"cmd", "host_launch_timings"}});
            int callbacks = 0;
            for (const json& e : timings["entries"])
                if (e.value("stage", "") == "plugin_callback" && e.value("ok", 0) == 1) ++callbacks;
            EXPECT_EQ(callbacks, 1) << timings.dump();
            EXPECT_LE(count, frame + 2) << counters.dump();
            EXPECT_GE(count + 2, frame) << counters.dump();
        } else {
            EXPECT_EQ(count, 0u) << counters.dump();
        }
    }
    fs::remove_all(dir);
}

// Two plug-ins of the plan overriding one address: the second cannot be
// armed, and the session does not start on half its hooks.
TEST(ModPluginProcess, ASecondOverrideAtOneAddressRefusesTheSession) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    auto package = [](const fs::path& install) {
        write_plugin_file(install / "mods" / "installed" / "kv.twice" / "1.0.0" / "manifest.toml",
                          "format_version = 5\nid = \"kv.twice\"\nversion = \"1.0.0\"\nname = \"Twice\"\n"
                          "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\n"
                          "[[feature]]\nid = \"twice\"\nname = \"Twice\"\n"
                          "[[plugin]]\nfeature = \"hooks\"\nid = \"test.hooks\"\n"
                          "[[plugin]]\nfeature = \"twice\"\nid = \"test.override-twice\"\n");
        write_plugin_file(install / "mods" / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"kv.twice\"\nenabled = true\n"
                          "[[feature]]\npackage_id = \"kv.twice\"\nid = \"hooks\"\nenabled = true\n"
                          "[[feature]]\npackage_id = \"kv.twice\"\nid = \"twice\"\nenabled = true\n");
    };
    Kestravo k("plug_override_twice", "", {}, {}, "", {}, package, KV_PLUGTEST_BIN);
    const int status = k.proc.signal_and_reap(0, 3000);
    const std::string log = plugin_log_of(k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << log;
    EXPECT_NE(log.find("psxmorvek: Cannot arm function override test.override-twice:again (registration error 3)\n"),
              std::string::npos)
        << log;
}

namespace {

// The package naming "test.direct".
void direct_package(const fs::path& install) {
    write_plugin_file(install / "mods" / "installed" / "kv.direct" / "1.0.0" / "manifest.toml",
                      "format_version = 5\nid = \"kv.direct\"\nversion = \"1.0.0\"\nname = \"Direct\"\n"
                      "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"direct\"\nname = \"Direct\"\n"
                      "[[plugin]]\nfeature = \"direct\"\nid = \"test.direct\"\n");
    write_plugin_file(install / "mods" / "state.toml",
                      "format_version = 2\n[[package]]\nid = \"kv.direct\"\nenabled = true\n"
                      "[[feature]]\npackage_id = \"kv.direct\"\nid = \"direct\"\nenabled = true\n");
}

}  // namespace

TEST(ModPluginProcess, ADirectPadHotkeyTakesItsButtonFromTheGame) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    // Fast forward on Cross alone; Cross held on the injected host pad.
    const std::string settings = "[hotkeys]\nfast_forward_pad = 1001\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> package;
        const char* pad;  // the word the game's port reads
    };
    const Case cases[] = {
        {"plug_direct", direct_package, "0xFFFF"},  // the hotkey's: the game sees nothing
        {"plug_not_direct", {}, "0xBFFF"},  // without Back no hotkey: Cross is the game's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kestravo k(c.name, "", {}, {}, settings, {}, c.package, KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(30)) << plugin_log_of(k);
        ASSERT_TRUE(k.ask({{"cmd", "set_input"}, {"layer", "host"}, {"buttons", "0xBFFF"}}).value("ok", false));
        ASSERT_TRUE(k.run_to(k.frame() + 10));
        EXPECT_EQ(k.ask({{"cmd", "pad_status"}}).value("pad", ""), c.pad);
        // Released: the game's port is idle again.
        ASSERT_TRUE(k.ask({{"cmd", "clear_input"}}).value("ok", false));
        ASSERT_TRUE(k.run_to(k.frame() + 10));
        EXPECT_EQ(k.ask({{"cmd", "pad_status"}}).value("pad", ""), "0xFFFF");
    }
}

namespace {

// The frames of a 16-bit stereo WAV the debug server wrote, as (left, right).
std::vector<std::pair<int16_t, int16_t>> wav_frames(const fs::path& p) {
    const std::string bytes = kvtest::file_bytes(p);
    std::vector<std::pair<int16_t, int16_t>> out;
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        int16_t l, r;
        std::memcpy(&l, bytes.data() + at, 2);
        std::memcpy(&r, bytes.data() + at + 2, 2);
        out.emplace_back(l, r);
    }
    return out;
}

// Dumps the final mixed frames to `name` and finds the file.
fs::path dump_sound(const Kestravo& k, const std::string& name) {
    const json reply = k.ask({{"cmd", "audio_wav"}, {"path", name}, {"count", 0}});
    EXPECT_GT(reply.value("frames", 0), 0) << reply.dump();
    for (const auto& e : fs::recursive_directory_iterator(k.dir))
        if (e.path().filename() == name) return e.path();
    return {};
}

size_t marked(const std::vector<std::pair<int16_t, int16_t>>& frames) {
    return size_t(std::count(frames.begin(), frames.end(), std::pair<int16_t, int16_t>(0x1234, -0x1234)));
}

}  // namespace

TEST(ModPluginProcess, APlugInsPcmCallbackMixesIntoTheSound) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("plug_pcm", "", {}, {}, "", {}, hooks_package, KV_PLUGTEST_BIN);
    ASSERT_TRUE(k.run_to(20)) << plugin_log_of(k);
    const auto before = wav_frames(dump_sound(k, "before.wav"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(marked(before), 0u) << "the callback leaves the frames alone until told";
    EXPECT_EQ(command(k, "test.pcm", "1"), "1");
    ASSERT_TRUE(k.run_to(k.frame() + 10));
    const auto during = wav_frames(dump_sound(k, "during.wav"));
    ASSERT_GT(during.size(), 2000u);
    // Ten frames of sound are well over 2000 stereo frames, every one the
    // callback's.
    EXPECT_EQ(marked({during.end() - 2000, during.end()}), 2000u);
}
