// The command line as a player or a script gives it: an option whose value is
// refused, and an option the program does not take, end the start with its
// line and code 1 (a verdict that cannot be written with 2), and --help names
// every option the program takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include "startup_options.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// A relative path of 1,205 characters in six folders of 200.
std::string long_path() {
    std::string p;
    for (int i = 0; i < 6; ++i) p += (i ? "/" : "") + std::string(200, char('a' + i));
    return p;
}

}  // namespace

TEST(CommandLineProcess, ARefusedOptionEndsTheStartWithItsLine) {
    struct Row {
        const char* name;
        std::vector<std::string> args;  // after --headless --bios --disc
        const char* err_has;
        int exit_code = 1;
        std::map<std::string, std::string> env = {};  // besides HOME and PATH
    };
    const Row kRows[] = {
        {"capture range reversed",
         {"--capture-out", "frames", "--capture-from", "100", "--capture-to", "10"},
         "psxmorvek capture: --capture-to 10 comes before --capture-from 100"},
        {"capture range after the run ends",
         {"--capture-out", "frames", "--capture-from", "100", "--exit-at-frame", "50"},
         "psxmorvek capture: the run ends at frame 50, before --capture-from 100"},
        {"capture every 0", {"--capture-every", "0"}, "psxmorvek capture: --capture-every 0 captures nothing"},
        {"capture format unknown", {"--capture-format", "bmp"}, "psxmorvek capture: unknown --capture-format 'bmp'"},
        {"unknown option", {"--frobnicate"}, "psxmorvek: unknown option --frobnicate\n"},
        {"option typo",
         {"--memcard-dri", "X"},
         "psxmorvek: unknown option --memcard-dri (did you mean --memcard-dir?)"},
        {"verdict names a folder",
         {"--replay-verdict", "."},
         "psxmorvek: cannot write --replay-verdict .: it is a folder",
         2},
        // Put in place by a rename, the verdict would replace what is there.
        {"verdict names a FIFO",
         {"--replay-verdict", "pipe"},
         "psxmorvek: cannot write --replay-verdict pipe: it is a FIFO, not a regular file",
         2},
        {"verdict names a device",
         {"--replay-verdict", "null-link"},
         "psxmorvek: cannot write --replay-verdict null-link: it is a device, not a regular file",
         2},
        {"verdict in a missing folder",
         {"--replay-verdict", "no/such/v.json"},
         "psxmorvek: cannot write --replay-verdict no/such/v.json: No such file or directory",
         2},
        {"capture start not a number",
         {"--capture-from", "abc"},
         "psxmorvek capture: bad number for --capture-from: 'abc'"},
        {"capture size too small", {"--capture-size", "10x10"}, "psxmorvek capture: bad --capture-size '10x10'"},
        {"unknown capture option", {"--capture-bogus", "1"}, "psxmorvek capture: unknown option --capture-bogus"},
        {"exit frame negative", {"--exit-at-frame", "-3"}, "psxmorvek capture: bad number for --exit-at-frame: '-3'"},
        {"script without its file", {"--input-script"}, "psxmorvek capture: --input-script needs a value"},
        // Cut to the first 1023 characters it would name another folder or file.
        {"frames folder path too long",
         {"--capture-out", long_path()},
         "psxmorvek capture: the path for --capture-out is longer than 1023 characters"},
        {"state path too long",
         {"--load-state", long_path() + ".pst"},
         "psxmorvek capture: the path for --load-state is longer than 1023 characters"},
        // A netplay number that is no number starts no session (it was 0,
        // and the run waited for a peer). The bind keeps any try on loopback.
        {"netplay delay a word",
         {"--net-bind", "127.0.0.1:0", "--net-delay", "two"},
         "psxmorvek: --net-delay needs a whole number from 0 to 2147483647, not \"two\""},
        {"netplay slot with a tail",
         {"--net-bind", "127.0.0.1:0", "--net-slot", "1x"},
         "psxmorvek: --net-slot needs a whole number from 0 to 2147483647, not \"1x\""},
        {"netplay session id negative",
         {"--net-bind", "127.0.0.1:0", "--net-session-id", "-1"},
         "psxmorvek: --net-session-id needs a whole number from 0 to 4294967295, not \"-1\""},
        {"netplay input player without its number",
         {"--net-bind", "127.0.0.1:0", "--net-input-player", "--no-launcher"},
         "psxmorvek: --net-input-player needs a whole number from -1 to 2147483647, not \"--no-launcher\""},
        // The environment's netplay numbers as strictly, each under its own name.
        {"netplay delay from the environment a word",
         {},
         "psxmorvek: PSX_NET_DELAY needs a whole number from 0 to 2147483647, not \"two\"",
         1,
         {{"PSX_NET_BIND", "127.0.0.1:0"}, {"PSX_NET_DELAY", "two"}}},
        {"netplay slot from the environment with a tail",
         {},
         "psxmorvek: PSX_NET_SLOT needs a whole number from 0 to 2147483647, not \"1x\"",
         1,
         {{"PSX_NETPLAY", "1"}, {"PSX_NET_BIND", "127.0.0.1:0"}, {"PSX_NET_SLOT", "1x"}}},
        {"netplay session id from the environment negative",
         {},
         "psxmorvek: PSX_NET_SESSION_ID needs a whole number from 0 to 4294967295, not \"-1\"",
         1,
         {{"PSX_NET_SESSION_ID", "-1"}}},
        {"netplay input player from the environment below -1",
         {},
         "psxmorvek: PSX_NET_INPUT_PLAYER needs a whole number from -1 to 2147483647, not \"-2\"",
         1,
         {{"PSX_NET_INPUT_PLAYER", "-2"}}},
        {"netplay prediction from the environment too large",
         {},
         "psxmorvek: PSX_NET_PREDICTION needs a whole number from 0 to 2147483647, not \"4294967296\"",
         1,
         {{"PSX_NET_PREDICTION", "4294967296"}}},
        {"netplay spectator slot from the environment a word",
         {},
         "psxmorvek: PSX_NET_SPECTATE needs a whole number from 0 to 2147483647, not \"yes\"",
         1,
         {{"PSX_NET_SPECTATE", "yes"}}},
    };
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_disc(dir, "disc.iso");
    ASSERT_EQ(mkfifo((tree.root / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", tree.root / "null-link");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--headless", "--bios", (dir / "bios.rom").string(), "--disc",
                                         (dir / "disc.iso").string()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::map<std::string, std::string> env = row.env;
        env["HOME"] = (tree.root / "home").string();
        env["PATH"] = (tree.root / "bin").string();
        const RunResult r = run_program(exe, args, env, tree.root);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        EXPECT_NE(r.err.find(row.err_has), std::string::npos) << r.err;
        // One refusal, one line: the refused value is not read again as an argument.
        EXPECT_EQ((r.out + r.err).find("positional argument"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("tty: boot"), std::string::npos) << "refused before the console starts";
        EXPECT_FALSE(fs::exists(tree.root / std::string(200, 'a'))) << "nothing made under a cut path";
        EXPECT_FALSE(fs::exists(tree.root / "frames")) << "no frames folder for a refused capture";
        EXPECT_FALSE(fs::exists(tree.root / "X")) << "nothing made for a refused option's value";
    }
    EXPECT_TRUE(fs::is_fifo(tree.root / "pipe")) << "left as it was";
    EXPECT_TRUE(fs::is_symlink(tree.root / "null-link")) << "left as it was";
}

TEST(CommandLineProcess, HelpNamesEveryOptionTheProgramTakes) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const RunResult r = run_program(exe, {"--help"}, {{"HOME", tree.root.string()}}, tree.root);
    ASSERT_EQ(r.exit_code, 0);
    std::set<std::string> named;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), option); it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    const std::set<std::string> taken(PSXMorvekV4::startup_option_names().begin(),
                                      PSXMorvekV4::startup_option_names().end());
    for (const std::string& name : taken) EXPECT_TRUE(named.count(name)) << name << " is missing from --help";
    for (const std::string& name : named) EXPECT_TRUE(taken.count(name)) << name << " is in --help but not taken";
    EXPECT_NE(r.out.find(".chd"), std::string::npos) << r.out;
}

// A sanitized program keeps its own fault handlers and leaves the threads'
// dynamic TLS unrecorded: recorded, a GL driver thread's block that starts 16
// bytes into a page hands the leak check a range near address 0 and the
// check's tracer ends the run ("Tracer caught signal 11"). The sanitizer
// reports the values it runs with when asked for its help.
TEST(CommandLineProcess, ASanitizedProgramRunsWithItsOwnSanitizerOptions) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not a sanitized build";
#else
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const RunResult r =
        run_program(exe, {"--help"}, {{"HOME", tree.root.string()}, {"ASAN_OPTIONS", "help=1"}}, tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* flag : {"intercept_tls_get_addr", "handle_segv", "handle_abort"}) {
        const std::regex value(std::string("\\t") + flag + "\n[^\n]*\\(Current Value: (\\w+)\\)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, value)) << flag << " is missing from:\n" << r.err;
        EXPECT_TRUE(m[1] == "false" || m[1] == "0") << flag << " is " << m[1];
    }
#endif
}

// A marker planted in a folder anyone may write to, above the program, does
// not make that folder the title's root: its card folder stays in the
// program's tree. A marker inside the tree still counts.
TEST(CommandLineProcess, AMarkerInASharedFolderAboveDoesNotMoveTheCards) {
    struct Row {
        const char* name;
        const char* marker;  // relative to the case folder
        const char* cards;  // where the cards land, relative to the case folder
    };
    const Row kRows[] = {
        {"in the shared folder", "shared/.gitignore", "shared/game/install/cards"},
        {"in the game's own folder", "shared/game/.git", "shared/game/cards"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        InstallTree tree;
        fs::create_directories(tree.shared / "game");
        const fs::path dir = tree.shared / "game" / "install", exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso");
        write_text(dir / "game.toml",
                   "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                   "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                   "stack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n\n[runtime]\n"
                   "memcard_dir = \"cards\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
        write_text(tree.root / row.marker, "");
        const RunResult r = run_program(
            exe, {"--headless", "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string()},
            {{"HOME", (tree.root / "home").string()}}, tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_directory(tree.root / row.cards)) << r.out << r.err;
        for (const char* other : {"shared/cards", "shared/game/cards", "shared/game/install/cards"})
            if (std::string(other) != row.cards) { EXPECT_FALSE(fs::exists(tree.root / other)) << other; }
    }
}

// An input-script line is read into 511 characters: a longer one is refused
// with its line number (its tail would otherwise be read as a line of its own,
// here an event at frame 5); a last line of exactly 511 without a line feed
// is whole.
TEST(CommandLineProcess, AnInputScriptLineLongerThanItsBufferIsRefused) {
    struct Row {
        const char* name;
        std::string script;
        int exit_code;
        const char* err_has;  // null: none of the script's lines
    };
    const Row kRows[] = {
        {"a comment too long", "# " + std::string(509, 'x') + "5 CROSS\n10 NONE\n", 2,
         "psxmorvek capture: script.txt:1: line longer than 511 characters"},
        {"a last line of 511", "1" + std::string(509, ' ') + "X", 0, nullptr},
    };
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_disc(dir, "disc.iso", 1000000);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        write_text(tree.root / "script.txt", row.script);
        const RunResult r =
            run_program(exe,
                        {"--headless", "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string(),
                         "--input-script", "script.txt", "--exit-at-frame", "3"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", (tree.root / "bin").string()}}, tree.root);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        if (row.err_has) EXPECT_NE(r.err.find(row.err_has), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("script.txt:"), std::string::npos) << r.err;
    }
}

// A file named on the command line that cannot be used gets a line naming it
// and the real reason, not a word about something else.
TEST(CommandLineProcess, AFileThatCannotBeUsedIsNamedWithItsReason) {
    struct Row {
        const char* name;
        std::vector<std::string> args;  // after --headless --bios --disc --exit-at-frame 3
        int exit_code;
        std::string err_has;
    };
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    write_disc(dir, "disc.iso", 1000000);
    write_title_config(dir, {"disc.iso"});  // a state needs the title's entry point
    fs::create_symlink("loop.rom", tree.root / "loop.rom");
    const Row kRows[] = {
        {"a missing BIOS", {"--bios", "missing.rom"}, 1, "psxmorvek: cannot read BIOS file "},
        {"a missing BIOS names its path", {"--bios", "missing.rom"}, 1, "missing.rom: No such file or directory"},
        {"a BIOS link that loops", {"--bios", "loop.rom"}, 1, "loop.rom: Too many levels of symbolic links"},
        {"a missing state",
         {"--load-state", "missing.pst"},
         2,
         "savestate: cannot load 'missing.pst': No such file or directory"},
        {"a folder as the state", {"--load-state", "home"}, 2, "savestate: cannot load 'home': not a regular file"},
        // The exit trace's name is taken by a folder: the trace cannot be put there.
        {"the exit trace cannot be written",
         {},
         0,
         "psxmorvek: cannot write psx_cps_exit_trace.json in " + tree.root.string() + ": "},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(tree.root / "psx_cps_exit_trace.json");
        if (row.args.empty()) fs::create_directories(tree.root / "psx_cps_exit_trace.json");
        std::vector<std::string> args = {
            "--headless",      "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string(),
            "--exit-at-frame", "3"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = run_program(
            exe, args, {{"HOME", (tree.root / "home").string()}, {"PATH", (tree.root / "bin").string()}}, tree.root);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        EXPECT_NE(r.err.find(row.err_has), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("incompatible state"), std::string::npos) << r.err;
    }
    fs::remove_all(tree.root / "psx_cps_exit_trace.json");
}
