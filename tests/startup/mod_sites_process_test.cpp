// The title's patch sites in the running program: [[draw_distance.clamp]] and
// [[mod_immediate.sites]] from game.toml are checked at start-up and installed
// (at most 256 and 4,096); a refused site refuses the start with its line.
// Switching them on belongs to mods, which this build does not run.
#include <gtest/gtest.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Returns `n` clamp tables as TOML text, one for each 4-byte instruction from `first` on: with the
// default start, the third entry has address 80010008. The step keeps the alignment of `first`, so
// passing 0x80010002 is enough to get a misaligned site.
std::string clamp_sites(int n, uint32_t first = 0x80010000u) {
    std::string t;
    // Has to hold one whole table with its terminator. snprintf cuts longer text without failing
    // the test, so a longer template needs a larger buffer.
    char line[160];
    for (int i = 0; i < n; ++i) {
        // addiu v0, a0, 0: reads a0, the clamped register.
        std::snprintf(line, sizeof line,
                      "[[draw_distance.clamp]]\naddress = \"%08X\"\nexpected = \"24820000\"\nreg = 4\nmax = 100\n",
                      first + 4u * uint32_t(i));
        t += line;
    }
    return t;
}

// Starts at the same address as the clamp tables' default, so the within_limits case lists
// 80010000, 80010004 and 80010008 in both kinds of table and still expects a start.
std::string immediate_sites(int n) {
    std::string t;
    char line[160];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "[[mod_immediate.sites]]\naddress = \"%08X\"\nexpected = \"24820010\"\ngroup = 1\nvalues = "
                      "[32, 64]\n",
                      0x80010000u + 4u * uint32_t(i));
        t += line;
    }
    return t;
}

TEST(ModSitesProcess, TheTitlesSitesAreCheckedAndInstalled) {
    const struct {
        const char* name;
        std::string tables;
        // Selects the expected exit code: 0 when true, 1 when false.
        bool starts;
        std::vector<std::string> lines;  // on stderr
        // Text that must appear on neither stream; within_limits uses it to show that three sites
        // of each kind report no cut.
        std::vector<std::string> absent;
    } cases[] = {
        {"within_limits", clamp_sites(3) + immediate_sites(3), true, {}, {"keeping the first"}},
        {"clamps_cut_at_256",
         clamp_sites(300),
         true,
         {"psxmorvek: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n"},
         {}},
        {"immediates_cut_at_4096",
         immediate_sites(4100),
         true,
         {"psxmorvek: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n"},
         {}},
        {"misaligned_clamp_refused",
         clamp_sites(1, 0x80010002u),
         false,
         {"draw-distance clamp address 0x80010002 is not instruction-aligned"},
         {}},
        {"clamp_not_reading_its_register",
         "[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24820000\"\nreg = 5\nmax = 1\n",
         false,
         {"draw-distance clamp at 0x80010000: expected 0x24820000 must be an ALU instruction that reads reg 5"},
         {}},
        {"immediate_too_wide",
         "[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24820010\"\ngroup = 1\nvalues = [70000]\n",
         false,
         {"mod_immediate site 0x80010000: value 70000 does not fit 16 bits"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path dir = tree.shared / "install";
        const fs::path exe = tree.install(dir);
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso", 30);
        // The case's tables go last because a TOML key belongs to the header above it; each
        // generated table opens with its own header, so none of its keys fall into [recompiler].
        write_text(dir / "game.toml",
                   "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                   "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                   "\n[recompiler]\nseeds = \"seeds.txt\"\n" +
                       c.tables);
        // No --disc is passed, so the disc is named only by `discs` in game.toml. The frame limit
        // lets an accepted start end by itself.
        const RunResult r =
            run_program(exe, {"--headless", "--bios", (dir / "bios.rom").string(), "--exit-at-frame", "20"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
        EXPECT_EQ(r.exit_code, c.starts ? 0 : 1) << r.out << r.err;
        // Both streams are searched as one string, and an entry may be just part of a line, as the
        // refusal texts are.
        for (const std::string& l : c.lines)
            EXPECT_NE((r.out + r.err).find(l), std::string::npos) << l << "\n" << r.out << r.err;
        for (const std::string& l : c.absent)
            EXPECT_EQ((r.out + r.err).find(l), std::string::npos) << l << "\n" << r.err;
    }
}

}  // namespace
