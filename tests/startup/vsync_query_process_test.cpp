// The title's VSync-query routine in the running program: named by the title
// configuration's [load_accel.vsync_query], its calls are answered natively
// (the interpreter ends a block at a call to it and the fast path steps it),
// and the program sees exactly what the routine's own code gives it. A
// routine whose pointers do not match its code is left to that code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct QueryRun {
    std::string log_words;  // the program's per-frame log, as hex
    nlohmann::json stats;
    std::string log;
};

QueryRun run_queries(const std::string& accel) {
    QueryRun out;
    InstallTree tree;
    const fs::path dir = tree.shared / "install";
    const fs::path exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_program_disc(dir, "disc.iso", fixture_program("disc_vsync_query.exe", 1000000));
    write_text(dir / "game.toml",
               "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
               "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
               "[recompiler]\nseeds = \"seeds.txt\"\n" +
                   accel);
    kvtest::KestravoProcess k;
    k.start(
        {exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--debug-port", std::to_string(k.port())},
        {"HOME=" + (tree.root / "home").string()}, tree.root, tree.root / "run.log");
    // The program logs its first 64 frames; the boot takes about 20.
    EXPECT_TRUE(k.reach_frame(150)) << read_text(tree.root / "run.log");
    out.log_words =
        k.ask(std::string("{\"id\":1,\"cmd\":\"read_ram\",\"addr\":\"0x80110000\",\"len\":768}")).value("hex", "");
    out.stats = k.ask(std::string("{\"id\":2,\"cmd\":\"vsync_query_hle\"}"));
    k.quit_and_reap();
    out.log = read_text(tree.root / "run.log");
    return out;
}

std::string accel(const char* gpustat_ptr) {
    return std::string("[load_accel.vsync_query]\nfunc = \"80100100\"\ncounter_addr = \"80100008\"\n") +
           "gpustat_ptr_addr = \"" + gpustat_ptr + "\"\ntimer1_ptr_addr = \"80100004\"\n" +
           "timer1_cache_addr = \"8010000C\"\n";
}

TEST(VsyncQueryProcess, TheTitlesRoutineIsAnsweredWithItsOwnResults) {
    const QueryRun own = run_queries("");
    ASSERT_EQ(own.log_words.size(), 768u * 2) << own.log;
    EXPECT_EQ(own.log_words.substr(24, 8), "03000000") << "frame 1: three queries answered the counter 1";
    EXPECT_EQ(own.stats.value("calls", -1), 0) << own.stats.dump();

    const struct {
        const char* name;
        std::string accel;
        bool handled;
    } cases[] = {
        {"routine_named", accel("80100000"), true},
        // The code at the address reads other pointers: its own code runs.
        {"pointers_not_the_routines", accel("80100010"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryRun r = run_queries(c.accel);
        EXPECT_EQ(r.log_words, own.log_words) << "the program saw what the routine's code gives";
        EXPECT_NE(r.log.find("psxmorvek: VSync-query fast path at 0x80100100"), std::string::npos) << r.log;
        const int calls = r.stats.value("calls", 0), handled = r.stats.value("handled", 0);
        EXPECT_GT(calls, 100) << r.stats.dump();
        if (c.handled) {
            EXPECT_EQ(handled, calls) << r.stats.dump();
        } else {
            EXPECT_EQ(handled, 0) << r.stats.dump();
            EXPECT_EQ(r.stats.value("fallback_layout", 0), calls) << r.stats.dump();
        }
    }
}

}  // namespace
