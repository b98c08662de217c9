// A package's guarded write over the demo program's font palette, under
// `kestravo --headless` on the demo disc: applied when the program reaches
// its entry point (the palette in VRAM turns red), refused whole when its
// expected bytes are not the program's, and written again over the RAM of a
// loaded save state, whether that state was saved with the patch or without.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "demo_debug_run.h"

namespace fs = std::filesystem;

namespace {

const char kGame[] =
    "[game]\nname = \"Kestravo demo\"\nid = \"KESTRAVO-DEMO\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"00003000\"\nstack_base = \"801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

// The font palette's entry 1 (white, 0x7FFF): the address of its bytes in
// the program, and where the program uploads it in VRAM.
uint32_t font_white() { return kvtest::demo_symbol("cluts.3") + 2; }
constexpr int kClutX = 640 + 1, kClutY = 480;

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A package writing red over the white when the bytes are `expected`;
// `head` goes before its target (a save_compatibility line, say).
std::function<void(const fs::path&)> red_font(const std::string& expected, const std::string& head = "") {
    return [expected, head](const fs::path& install) {
        const fs::path dir = install / "mods" / "installed" / "kv.red" / "1.0.0";
        fs::create_directories(dir);
        std::ofstream(dir / "manifest.toml")
            << "format_version = 8\nid = \"kv.red\"\nversion = \"1.0.0\"\nname = \"Red\"\n"
            << head
            << "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
               "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
               "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = "
            << font_white() << "\nexpected = \"" << expected << "\"\nreplace = \"1f00\"\n";
    };
}

std::string ram(const kvtest::Kestravo& k) {
    return k.ask({{"cmd", "read_ram"}, {"addr", hex32(font_white())}, {"len", 2}}).value("hex", "");
}

std::string clut(const kvtest::Kestravo& k) {
    return k.ask({{"cmd", "vram_peek"}, {"x", kClutX}, {"y", kClutY}, {"w", 1}, {"h", 1}}).value("hex", "");
}

std::string log_of(const kvtest::Kestravo& k) { return kvtest::file_bytes(k.dir / "run.log"); }

// The fingerprint after `tag`, or "".
std::string after(const std::string& log, const std::string& tag) {
    const size_t at = log.find(tag);
    return at == std::string::npos ? std::string() : log.substr(at + tag.size(), 64);
}

// The `ok` of the whole mod commit's timing scope, or -1 when none was timed.
int mods_commit_ok(const kvtest::Kestravo& k) {
    const nlohmann::json timings = k.ask({{"cmd", "host_launch_timings"}});
    int ok = -1;
    for (const auto& e : timings["entries"])
        if (e.value("stage", "") == "commit" && e.value("feature", "") == "mods") ok = e.value("ok", 0);
    return ok;
}

// Saves slot 0 and copies the state file out of the card folder.
fs::path save_state_copy(const kvtest::Kestravo& k, const fs::path& to) {
    if (!kvtest::save_slot_and_wait(k, 0, ".pst")) return {};
    for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards"))
        if (e.path().extension() == ".pst") {
            k.run_to(k.frame() + 5);  // the file is complete once the next frames ran
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            return to;
        }
    return {};
}

}  // namespace

TEST(ModRamPlanProcess, TheGuardedWriteTakesEffectAtTheEntryPoint) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path keep = fs::current_path() / "mod_ram_plan_states";
    fs::create_directories(keep);
    std::string stock_clut;
    {
        kvtest::Kestravo k("mod_ram_stock", kGame);
        ASSERT_TRUE(k.run_to(40));
        EXPECT_EQ(ram(k), "ff7f");
        stock_clut = clut(k);
        ASSERT_FALSE(save_state_copy(k, keep / "stock.pst").empty()) << log_of(k);
    }
    std::string fp;
    {
        kvtest::Kestravo k("mod_ram_patched", kGame, {}, {}, "", {}, red_font("ff7f"));
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k), "1f00");
        EXPECT_NE(clut(k), stock_clut) << "the program uploaded the patched palette";
        ASSERT_FALSE(save_state_copy(k, keep / "patched.pst").empty()) << log_of(k);
        fp = after(log_of(k), "psxmorvek: applied mod plan ");
        EXPECT_EQ(fp.size(), 64u) << log_of(k);
        // The mod start's steps are timed beside the session's.
        const nlohmann::json timings = k.ask({{"cmd", "host_launch_timings"}});
        std::map<std::string, int> ok;
        for (const auto& e : timings["entries"]) ok[e.value("stage", "")] += e.value("ok", 0);
        for (const char* stage : {"commit", "disc_hash", "prepare_resources", "resolve", "save_state",
                                  "build_disc_index", "plugin_activation", "runtime_commit"})
            EXPECT_GE(ok[stage], 1) << stage << ": " << timings.dump();
        EXPECT_EQ(mods_commit_ok(k), 1) << "the whole commit succeeded: " << timings.dump();
    }
    {
        kvtest::Kestravo k("mod_ram_guard", kGame, {}, {}, "", {}, red_font("fe7f"));
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k), "ff7f") << "nothing written";
        EXPECT_EQ(clut(k), stock_clut);
        const std::string log = log_of(k);
        EXPECT_NE(log.find("psxmorvek: guarded mod transaction rejected: Expected-byte guard failed\n"),
                  std::string::npos)
            << log;
        // The next line names the package, the feature and the first byte that differs.
        EXPECT_NE(log.find("psxmorvek: mod kv.red/f: RAM patch not applied: " + hex32(font_white()) +
                           " holds ff, the package expects fe (its disc patches and plug-ins stay on)\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("psxmorvek: applied mod plan"), std::string::npos) << log;
    }
    // Both states given to a new run with the plan: the patch is in RAM.
    for (const char* state : {"patched.pst", "stock.pst"}) {
        SCOPED_TRACE(state);
        kvtest::Kestravo k(std::string("mod_ram_load_") + state, kGame, {}, {"--load-state", (keep / state).string()},
                           "", {}, red_font("ff7f"));
        ASSERT_TRUE(k.run_to(50)) << log_of(k);
        EXPECT_EQ(ram(k), "1f00");
        EXPECT_EQ(after(log_of(k), "psxmorvek: reapplied mod plan "), fp) << log_of(k);
    }
    fs::remove_all(keep);
}

// A package that keeps its saves apart: the slot file carries the plan's
// fingerprint, and a run without it neither names nor offers that file.
TEST(ModRamPlanProcess, IsolatedSavesAreNamedForThePlan) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    kvtest::Kestravo k("mod_ram_isolated", kGame, {}, {}, "", {},
                       red_font("ff7f", "save_compatibility = \"isolated\"\n"));
    ASSERT_TRUE(k.run_to(40)) << log_of(k);
    const std::string fp = after(log_of(k), "psxmorvek: applied mod plan ");
    ASSERT_EQ(fp.size(), 64u) << log_of(k);
    EXPECT_EQ(k.ask({{"cmd", "snapshot_status"}}).value("content_scope", ""), fp);
    ASSERT_TRUE(kvtest::save_slot_and_wait(k, 0, "_mods_" + fp + "_slot00.pst")) << log_of(k);
    for (const auto& e : fs::recursive_directory_iterator(k.dir / "cards")) {
        if (e.path().extension() == ".pst") {
            EXPECT_NE(e.path().filename().string().find("_mods_" + fp), std::string::npos) << e.path();
        }
    }
    // The shared scope of the same title names the slot without the part.
    kvtest::Kestravo shared("mod_ram_shared", kGame, {}, {}, "", {}, red_font("ff7f"));
    ASSERT_TRUE(shared.run_to(40)) << log_of(shared);
    EXPECT_EQ(shared.ask({{"cmd", "snapshot_status"}}).value("content_scope", "junk"), "");
    ASSERT_TRUE(kvtest::save_slot_and_wait(shared, 0, "_slot00.pst")) << log_of(shared);
    for (const auto& e : fs::recursive_directory_iterator(shared.dir / "cards")) {
        if (e.path().extension() == ".pst") {
            EXPECT_EQ(e.path().filename().string().find("_mods_"), std::string::npos) << e.path();
        }
    }
}
