// The table of variables (app/startup/startup_env.cpp) is the one reader of
// the program's environment: no other product source reads a variable of its own,
// every PSX_* name a source uses is a row, and --help-env lists every row
// with its meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "startup_process.h"

namespace fs = std::filesystem;
using startup_test::InstallTree;
using startup_test::read_text;
using startup_test::run_program;
using startup_test::RunResult;

namespace {

const char* const kProductAreas[] = {"console", "runtime",  "app",       "host", "mods",
                                     "netplay", "launcher", "toolchain", "title"};
const char* const kTable = "app/startup/startup_env.cpp";
// Named by the state checksum as variables its digest leaves out; no source
// of the program reads them.
const std::set<std::string> kNamedNotRead = {
    "PSX_TAS_SAVE_STATE_AT",   "PSX_TAS_SAVE_STATE_PATH",         "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST", "PSX_TAS_RESUME_COMPATIBLE_BUILD", "PSX_TAS_PERTURB_RESTORE"};
// Names in the same form that are no variables: the macro the start-choice
// scan looks for in the overlay toolchain's header.
const std::set<std::string> kNotVariables = {"PSX_OVERLAY_CODEGEN_HASH"};

// What the system or the program's surroundings set, never the player; the
// only names a source may read from the environment itself.
const std::set<std::string> kSystem = {"HOME",
                                       "PATH",
                                       "TMPDIR",
                                       "LOCALAPPDATA",
                                       "XDG_CONFIG_HOME",
                                       "XDG_CACHE_HOME",
                                       "XDG_DATA_HOME",
                                       "XDG_CURRENT_DESKTOP",
                                       "DISPLAY",
                                       "SDL_VIDEODRIVER",
                                       "APPIMAGE",
                                       "GAMESCOPE_WAYLAND_DISPLAY",
                                       "SteamGamepadUI"};

bool ours(const std::string& name) {
    if (name == "PYTHON") return true;
    // MORVEK_ and QUORVIN_: the launcher library's and the setup host's names.
    // MBE_: the rollback scheduler's names, each read before its PSX_ twin.
    for (const char* p : {"PSX_", "PSXMORVEK_", "LQV_", "MNET_", "MBE_", "KESTRAVO_", "MORVEK_", "QUORVIN_"})
        if (name.rfind(p, 0) == 0 && name.size() > std::string(p).size()) return true;
    return false;
}

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

struct Source {
    std::string path;  // relative to the source folder
    std::string text;
};

std::vector<Source> product_sources() {
    std::vector<Source> out;
    for (const char* area : kProductAreas) {
        const fs::path root = fs::path(KV_SOURCE_DIR) / area;
        if (!fs::is_directory(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            out.push_back({fs::relative(e.path(), KV_SOURCE_DIR).generic_string(), read_text(e.path())});
        }
    }
    return out;
}

// The rows --help-env lists: name to meaning.
std::map<std::string, std::string> listed_rows(std::vector<std::string>* repeated) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const RunResult r = run_program(exe, {"--help-env"}, {{"HOME", tree.root.string()}}, tree.root);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t gap = line.find(' ');
        const std::string name = line.substr(0, gap);
        const size_t text = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
        if (!rows.emplace(name, text == std::string::npos ? "" : line.substr(text)).second) repeated->push_back(name);
    }
    return rows;
}

}  // namespace

TEST(EnvTableProcess, NoSourceButTheTableReadsTheEnvironmentForAVariable) {
    // Each getenv outside the table takes a literal naming a variable the
    // system sets (HOME, PATH, SDL_VIDEODRIVER...).
    std::vector<std::string> found;
    for (const Source& s : product_sources()) {
        if (s.path == kTable) continue;
        for (size_t at = s.text.find("getenv("); at != std::string::npos; at = s.text.find("getenv(", at + 1)) {
            const size_t arg = at + 7;
            const bool literal = arg < s.text.size() && s.text[arg] == '"';
            const size_t end = literal ? s.text.find('"', arg + 1) : arg;
            const std::string name = literal ? s.text.substr(arg + 1, end - arg - 1) : "";
            if (!literal || !kSystem.count(name))
                found.push_back(s.path + ": getenv(" + (literal ? name : s.text.substr(arg, 24)) + ")");
        }
    }
    EXPECT_TRUE(found.empty()) << [&] {
        std::string m = "variables read around the table:\n";
        for (const std::string& f : found) m += "  " + f + "\n";
        return m;
    }();
}

TEST(EnvTableProcess, HelpEnvListsEveryRowAndEveryVariableASourceUsesIsARow) {
    std::vector<std::string> repeated;
    const std::map<std::string, std::string> rows = listed_rows(&repeated);
    EXPECT_TRUE(repeated.empty()) << "listed twice: " << (repeated.empty() ? "" : repeated.front());
    ASSERT_GT(rows.size(), 150u) << "the listing is missing";
    for (const auto& [name, meaning] : rows) {
        EXPECT_TRUE(ours(name)) << name;
        EXPECT_GE(meaning.size(), 8u) << name << " has no meaning";
    }
    // Every whole literal "PSX_..." in a product source names a row.
    std::set<std::string> used;
    for (const Source& s : product_sources()) {
        for (size_t q = s.text.find('"'); q != std::string::npos; q = s.text.find('"', q + 1)) {
            size_t e = q + 1;
            while (e < s.text.size() && name_char(s.text[e])) ++e;
            if (e < s.text.size() && s.text[e] == '"') {
                const std::string name = s.text.substr(q + 1, e - q - 1);
                if (ours(name) && !kNamedNotRead.count(name) && !kNotVariables.count(name)) used.insert(name);
                q = e;
            }
        }
    }
    ASSERT_GT(used.size(), 150u);
    for (const std::string& name : used) EXPECT_TRUE(rows.count(name)) << name << " is no row of the table";
    // Rows the table parses itself are among them.
    for (const char* name : {"PSX_INTERNAL_RESOLUTION", "PSX_ICACHE", "PSX_NET_PEER", "PSX_VIRTUAL_GAMEPAD"})
        EXPECT_TRUE(rows.count(name)) << name;
}

// A row handed to an area below the app is read there: a switch whose reader
// went goes with its row.
TEST(EnvTableProcess, EveryHandedRowIsReadBelowTheApp) {
    const std::string table = read_text(fs::path(KV_SOURCE_DIR) / kTable);
    const std::vector<Source> sources = product_sources();
    size_t rows = 0;
    for (size_t at = table.find("handed(\""); at != std::string::npos; at = table.find("handed(\"", at + 1)) {
        const size_t from = at + 8;
        const std::string name = table.substr(from, table.find('"', from) - from);
        if (!ours(name)) continue;
        ++rows;
        bool read = false;
        for (const Source& s : sources)
            if (s.path != kTable && s.text.find("\"" + name + "\"") != std::string::npos) read = true;
        EXPECT_TRUE(read) << name << " is a row no source reads";
    }
    EXPECT_GT(rows, 100u);
}
