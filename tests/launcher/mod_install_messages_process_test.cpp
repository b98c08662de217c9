// What a refused package archive says, on both install roads: the Mods
// page's Install of a .psxmod in the built program (its status line, also
// logged) and kv-vmod's install of a .vmod. The texts name the package or
// the archive the player chose, the limit an archive broke, and show a
// hostile entry name's control bytes as \xNN, never raw on the terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../mods/zip_build.h"
#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;
namespace fs = std::filesystem;

namespace {

// Builds small package archives, good and bad, and feeds them to the two installers as a player
// would: through a scripted launcher run and through the kv-vmod command line. The launcher test
// chains its archives into one script, so what one case installs is still there for the next.
// Refusals are judged by the text printed, and the last test compares the installed files with the
// example folders they were zipped from.
const char kManifest[] =
    "format_version = 5\nid = \"kv.msg\"\nversion = \"1.0.0\"\nname = \"Messages\"\n[[target]]\ngame_id = "
    "\"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";

std::string zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ziptest::Entry> entries;
    for (const auto& [name, data] : files) entries.push_back({name, data, 0});
    return ziptest::build(entries);
}

// 10,001 empty files beside the manifest.
std::string crowded(const std::string& manifest) {
    // The manifest is an entry too: 1 + 10000 gives the 10001 that the expected messages quote.
    std::vector<std::pair<std::string, std::string>> files = {{"manifest.toml", manifest}};
    for (int i = 0; i < 10000; ++i) files.push_back({"f" + std::to_string(i), ""});
    return zip(files);
}

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before a
// program is started to read them.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Newline and tab pass as ordinary output; other bytes below 0x20, and 0x7F, count as raw. The
// cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and be reported.
bool has_raw_control(const std::string& text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    return false;
}

}  // namespace

TEST(ModInstallMessagesProcess, TheLauncherNamesThePackageTheArchiveAndTheLimit) {
    if (!xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    struct Case {
        const char* file;
        std::string bytes;
        std::string line;  // after "[launcher] mod package not installed: "
    };
    // The order counts: again.psxmod carries the same id and version as good.psxmod and is refused
    // only because that one went in first. An empty line means no refusal is looked for. The
    // hostile name is split into two literals because a hex escape takes in every hex digit after
    // it, and the b of b.txt is one.
    const std::vector<Case> cases = {
        {"good.psxmod", zip({{"manifest.toml", kManifest}}), ""},
        {"again.psxmod", zip({{"manifest.toml", kManifest}}), "kv.msg 1.0.0: package version is already installed"},
        {"broken.psxmod", zip({{"manifest.toml", "format_version = 5\nid = 3\n"}}), "broken.psxmod: manifest.toml: "},
        {"crowded.psxmod", crowded(kManifest), "ZIP central directory is invalid: 10001 entries, at most 4096"},
        {"hostile.psxmod",
         zip({{"manifest.toml", kManifest},
              {"a\x01"
               "b.txt",
               "x"}}),
         "unsafe ZIP path: a\\x01b.txt"},
    };
    std::string script = "view:mods;wait:3";
    for (const Case& c : cases) {
        put(tree.root / c.file, c.bytes);
        // One round per archive: a click on Install, a wait, then mods-pick with the archive's
        // path as the answer to the file request. The waits give the window time to act before the
        // next command.
        script += ";" + click_at("mods_install") + ";wait:3;mods-pick:" + (tree.root / c.file).string() + ";wait:3";
    }
    const LauncherRun r = run_launcher(tree, {.script = script + ";quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Nothing is checked for good.psxmod here; that it was installed shows in the refusal of
        // again.psxmod.
        if (c.line.empty()) continue;
        EXPECT_NE(r.run.err.find("[launcher] mod package not installed: " + c.line), std::string::npos) << r.run.err;
    }
    // A refusal must not show a .staging path; the player knows the package by the archive's name.
    EXPECT_EQ(r.run.err.find(".staging"), std::string::npos) << "named for the archive: " << r.run.err;
    EXPECT_FALSE(has_raw_control(r.run.err + r.run.out)) << "a name's control byte reached the terminal";
}

TEST(ModInstallMessagesProcess, KvVmodNamesTheLimitAndShowsControlBytesEscaped) {
    const fs::path dir = fs::temp_directory_path() / ("kv_install_messages_" + std::to_string(getpid()));
    // A process id can come round again, so a folder left by an earlier run is cleared before use.
    fs::remove_all(dir);
    // The manifest's rom_sha256 and the digest on the command line are this same string, so the
    // package's target agrees with the one asked for.
    const std::string digest(64, 'e');
    const std::string manifest =
        "format_version = 1\nid = \"pack\"\nversion = \"1.0.0\"\nname = \"Pack\"\n"
        "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
        digest + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"crowded.vmod", crowded(manifest), "ZIP central directory is invalid: 10001 entries, at most 4096"},
        {"hostile.vmod",
         zip({{"manifest.toml", manifest},
              {"a\x01"
               "b.txt",
               "x"}}),
         "unsafe ZIP path: a\\x01b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        put(dir / c.file, c.bytes);
        const std::string out = (dir / "out.txt").string();
        // The cd lets the command name the archive and the mods folder relative to the test's own
        // folder. The redirection to out.txt stands before 2>&1, so stderr follows stdout into the
        // file.
        const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(KV_BINARY_DIR) +
                                "/tools/kv-vmod' init mods game " + digest + " install " + c.file + " > '" + out +
                                "' 2>&1";
        // A failed cd or a tool that can't start would give a nonzero status too; the message
        // check below tells a real refusal from those.
        EXPECT_NE(std::system(cmd.c_str()), 0);
        std::ifstream in(out, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_FALSE(has_raw_control(text)) << text;
    }
    fs::remove_all(dir);
}

// Each package example of examples/mods/ zipped as the guide says
// (`zip -r` from inside its folder) and installed through "Install .psxmod"
// in one launcher run: every file lands, byte for byte, in the installed
// folder of its id and version (a texture pack's folder with it).
TEST(ModInstallMessagesProcess, EachPackageExampleInstallsZippedThroughTheLauncher) {
    if (!xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed (Debian package zip)";
    InstallTree tree;
    const fs::path examples = fs::path(KV_SOURCE_DIR) / "examples" / "mods";
    std::vector<std::string> ids;
    std::string script = "view:mods;wait:3";
    // The folder's name serves as the package id throughout: it names the archive and later the
    // installed folder. A new example must therefore use its id as folder name and 1.0.0 as
    // version.
    for (const auto& e : fs::directory_iterator(examples)) {
        const std::string id = e.path().filename().string();
        const fs::path archive = tree.root / (id + ".psxmod");
        // Zipping "." from inside the folder keeps entry names relative to it, so manifest.toml
        // sits at the archive's root.
        const std::string line = "cd '" + e.path().string() + "' && zip -q -r '" + archive.string() + "' .";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        ids.push_back(id);
        script += ";" + click_at("mods_install") + ";wait:3;mods-pick:" + archive.string() + ";wait:3";
    }
    // Without this an empty examples folder would pass, as the loop over ids would have nothing to
    // compare.
    ASSERT_GE(ids.size(), 4u);
    const LauncherRun r = run_launcher(tree, {.script = script + ";quit"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("[launcher] mod package not installed: "), std::string::npos) << r.run.err;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const fs::path installed = tree.root / "app" / "mods" / "installed" / id / "1.0.0";
        // The walk follows the source folder, so a missing or altered file is caught, while an
        // extra file in the installed folder is not.
        for (const auto& f : fs::recursive_directory_iterator(examples / id)) {
            if (f.is_directory()) continue;
            const fs::path inside = fs::relative(f.path(), examples / id);
            std::ifstream a(f.path(), std::ios::binary), b(installed / inside, std::ios::binary);
            const std::string want((std::istreambuf_iterator<char>(a)), {}),
                got((std::istreambuf_iterator<char>(b)), {});
            // A file that was not installed reads as an empty string. Requiring content in the
            // source keeps an empty example file from matching a missing one.
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(got, want) << inside;
        }
    }
}
