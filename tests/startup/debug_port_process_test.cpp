// The debug port as a player or a tool gives it: --debug-port (or the title's
// [runtime] debug_port) starts the server, PSX_DEBUG_SERVER=0 keeps it off,
// and a value that is no port is refused before anything starts.
#include <gtest/gtest.h>

#include "debug_client.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// `text` with {port} replaced by `port`.
std::string with_port(std::string text, int port) {
    // Each pass replaces one six-character placeholder, so with port 5123 the text "debug_port =
    // {port}" becomes "debug_port = 5123". The digits put in never form a new placeholder, so the
    // loop ends, and a text without one, such as "99999", comes back unchanged.
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
}

}  // namespace

TEST(DebugPortProcess, APortGivenStartsTheServerAndABadOneIsRefused) {
    struct Row {
        const char* name;
        std::vector<std::string> args;  // after --headless --bios --disc
        std::map<std::string, std::string> env;
        // This also decides where the disc comes from: a row with title keys gets no --disc
        // argument, because the game.toml written for it names disc.iso itself.
        const char* title_keys;  // [runtime] lines of a game.toml; null: none
        int exit_code;
        const char* out_has;  // null: nothing asked of stdout
        const char* err_has;
        bool listens;
    };
    const Row kRows[] = {
        {"--debug-port alone",
         {"--debug-port", "{port}"},
         {},
         nullptr,
         0,
         "psxmorvek: debug server LISTENING on 127.0.0.1:{port}",
         nullptr,
         true},
        {"PSX_DEBUG_SERVER=0 keeps it off",
         {"--debug-port", "{port}"},
         {{"PSX_DEBUG_SERVER", "0"}},
         nullptr,
         0,
         nullptr,
         nullptr,
         false},
        {"no port given: no server", {}, {}, nullptr, 0, nullptr, nullptr, false},
        {"the title's key",
         {},
         {},
         "debug_port = {port}",
         0,
         "psxmorvek: debug server LISTENING on 127.0.0.1:{port}",
         nullptr,
         true},
        {"above 65535",
         {"--debug-port", "99999"},
         {},
         nullptr,
         1,
         nullptr,
         "psxmorvek: --debug-port needs a port number from 1 to 65535, not \"99999\"\n",
         false},
        {"not a number",
         {"--debug-port", "abc"},
         {},
         nullptr,
         1,
         nullptr,
         "psxmorvek: --debug-port needs a port number from 1 to 65535, not \"abc\"\n",
         false},
        {"zero",
         {"--debug-port", "0"},
         {},
         nullptr,
         1,
         nullptr,
         "psxmorvek: --debug-port needs a port number from 1 to 65535, not \"0\"\n",
         false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // The port is picked for each row and goes into the arguments, the game.toml and the
        // expected line alike, so the three agree. The tree is new for each row too: the game.toml
        // written for the title's row must not be there for the later rows, which count on their
        // arguments alone.
        const int port = dbgtest::free_port();
        InstallTree tree;
        const fs::path dir = tree.shared / "install", exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso");
        if (row.title_keys)
            write_text(dir / "game.toml", std::string("[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                                                      "load_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                                                      "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                                                      "discs = [\"disc.iso\"]\n\n[runtime]\n") +
                                              with_port(row.title_keys, port) +
                                              "\n\n[recompiler]\nseeds = \"seeds.txt\"\n");
        std::vector<std::string> args = {"--headless", "--bios", (dir / "bios.rom").string()};
        if (!row.title_keys) args.insert(args.end(), {"--disc", (dir / "disc.iso").string()});
        for (const std::string& a : row.args) args.push_back(with_port(a, port));
        // A copy, because the rows are const. HOME and PATH are set after it and replace values a
        // row might give for them, so both point into this row's tree.
        std::map<std::string, std::string> env = row.env;
        env["HOME"] = (tree.root / "home").string();
        env["PATH"] = (tree.root / "bin").string();
        const RunResult r = run_program(exe, args, env, tree.root);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        if (row.out_has) { EXPECT_NE(r.out.find(with_port(row.out_has, port)), std::string::npos) << r.out; }
        if (row.err_has) {
            // Compared without with_port, since the refused values are fixed in the rows and hold
            // no placeholder.
            EXPECT_NE(r.err.find(row.err_has), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("tty: boot"), std::string::npos) << "refused before the console starts";
        }
        // Checked for each row, also where no output is asked for. Comparing "was the line found"
        // with `listens` fails both for a server that starts against PSX_DEBUG_SERVER=0 and for
        // one that stays off when a port was given.
        EXPECT_EQ(r.out.find("debug server LISTENING") != std::string::npos, row.listens) << r.out;
    }
}

TEST(DebugPortProcess, HelpSaysThePortStartsTheServer) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    // No BIOS and no disc are named, so the help has to be printed, with exit code 0, before
    // either is needed.
    const RunResult r = run_program(exe, {"--help"}, {{"HOME", tree.root.string()}}, tree.root);
    EXPECT_EQ(r.exit_code, 0);
    // The search includes the run of spaces between the option and its text, so realigning the
    // columns of the help breaks this check just as rewording it does.
    EXPECT_NE(r.out.find("--debug-port N        start the local debug server on port N (1-65535;"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("PSX_DEBUG_SERVER=0 keeps it off"), std::string::npos) << r.out;
}
