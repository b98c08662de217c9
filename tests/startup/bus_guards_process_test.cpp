// The title's store guards in the running program: a guest store through a
// null pointer from a place the guards name is dropped once the title has
// started (the title configuration's entry reached), and performed on a run
// that has no title to start.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

std::vector<uint8_t> store_guard_program() {
    std::ifstream in(fs::path(KV_BINARY_DIR) / "fixtures" / "store_guard.exe", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(StoreGuardsProcess, NullStoreDroppedOnlyAfterTheTitleStarted) {
    struct Row {
        const char* name;
        bool title;  // a game.toml with the program's entry
        const char* after_guarded;  // word 0 printed after the guarded store
    };
    const Row kRows[] = {
        {"title started: the guarded store is dropped", true, "11111111"},
        {"no title: every store is performed", false, "5A5A5A5A"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install", exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_program_disc(dir, "disc.iso", store_guard_program());
        if (row.title)
            write_text(dir / "game.toml",
                       "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                       "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"3000\"\n"
                       "stack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
        const RunResult r = run_program(
            exe, {"--headless", "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string()},
            {{"HOME", (tree.root / "home").string()}, {"PATH", (tree.root / "bin").string()}}, tree.root);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string lines = std::string("tty: guard: word0=11111111\ntty: guard: word0=") + row.after_guarded +
                                  "\ntty: guard: word0=22222222\n";
        EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
    }
}
