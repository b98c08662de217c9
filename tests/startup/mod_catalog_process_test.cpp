// The mods folder at start: the catalog read with its ignored manifests, the
// old packages/ layout moved into installed/, a broken state.toml set aside
// while the run goes on, and a choice of a package that is not there kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "startup_process.h"

using namespace startup_test;
namespace fs = std::filesystem;

namespace {

// The smallest package these tests need: one target for any game and one feature. Id and version
// are parameters so that a test can make them disagree with the folder the manifest lies in.
std::string manifest(const std::string& id, const std::string& version) {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

struct Start {
    RunResult run;
    fs::path mods;
    // Standard output followed by standard error, not the order of printing. It suits checks that
    // a text appears nowhere, and failure messages.
    std::string all() const { return run.out + run.err; }
};

// A headless run of the demo disc with `prepare` filling mods/ beside the program.
Start start(InstallTree& tree, const std::function<void(const fs::path&)>& prepare) {
    const fs::path exe = tree.install(tree.root / "install");
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    Start s;
    s.mods = exe.parent_path() / "mods";
    // The folder exists before prepare runs, because a link or FIFO is made directly in it and
    // would not create its parent.
    fs::create_directories(s.mods);
    // This has to come before the run, since the program reads the mods folder as it starts.
    prepare(s.mods);
    // The run ends by itself at frame 2. HOME and the card folder lie inside the tree, so the
    // user's own settings and cards take no part.
    s.run = run_program(exe,
                        {"--headless", "--bios", rom.string(), "--disc", demo.string(), "--memcard-dir",
                         (tree.root / "cards").string(), "--exit-at-frame", "2"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    return s;
}

}  // namespace

TEST(ModCatalogProcess, AManifestOfAnotherVersionIsIgnoredByName) {
    InstallTree tree;
    const Start s = start(tree, [](const fs::path& mods) {
        // The folder says 1.0.0 and the manifest 1.0.1: each is valid alone, and only the mismatch
        // gets the package ignored.
        write_text(mods / "installed" / "foo" / "1.0.0" / "manifest.toml", manifest("foo", "1.0.1"));
    });
    EXPECT_EQ(s.run.exit_code, 0) << s.all();
    const std::string file = (s.mods / "installed" / "foo" / "1.0.0" / "manifest.toml").string();
    EXPECT_NE(s.run.err.find("psxmorvek: mod manifest ignored: " + file +
                             ": package path does not match manifest id/version\n"),
              std::string::npos)
        << s.all();
    // One ignored manifest must not take the whole mod system down with it.
    EXPECT_EQ(s.all().find("mods unavailable"), std::string::npos) << s.all();
}

TEST(ModCatalogProcess, TheOldLayoutMovesIntoInstalled) {
    for (const bool bundled : {false, true}) {
        SCOPED_TRACE(bundled ? "a bundled copy" : "alone");
        InstallTree tree;
        const Start s = start(tree, [&](const fs::path& mods) {
            // With a bundled copy of the same id and version, the old package is redundant and
            // goes; without one it has to survive under installed. The packages folder disappears
            // either way.
            write_text(mods / "packages" / "foo" / "1.0.0" / "manifest.toml", manifest("foo", "1.0.0"));
            write_text(mods / "packages" / "foo" / "1.0.0" / "data.bin", "old copy");
            if (bundled) write_text(mods / "bundled" / "foo" / "1.0.0" / "manifest.toml", manifest("foo", "1.0.0"));
        });
        EXPECT_EQ(s.run.exit_code, 0) << s.all();
        EXPECT_FALSE(fs::exists(s.mods / "packages")) << s.all();
        const fs::path moved = s.mods / "installed" / "foo" / "1.0.0";
        if (bundled) {
            EXPECT_FALSE(fs::exists(moved)) << "the old copy is deleted, not moved";
        } else {
            // The extra file shows that the whole package folder moves, not just its manifest.
            EXPECT_EQ(read_text(moved / "data.bin"), "old copy");
            EXPECT_TRUE(fs::exists(moved / "manifest.toml"));
        }
        EXPECT_EQ(s.all().find("not part of this build; the packages in the mods folder"), std::string::npos)
            << s.all();
    }
}

TEST(ModCatalogProcess, ABrokenStateIsSetAsideAndTheRunGoesOn) {
    InstallTree tree;
    // The second line lacks a closing bracket, so the file fails to parse as a whole.
    const std::string broken = "format_version = 2\n[[package]\nid = \"kv.a\"\n";
    const Start s = start(tree, [&](const fs::path& mods) { write_text(mods / "state.toml", broken); });
    EXPECT_EQ(s.run.exit_code, 0) << s.all();
    const std::string file = (s.mods / "state.toml").string();
    const std::string head = "psxmorvek: mod selections reset: " + file + ": ";
    const size_t at = s.run.err.find(head);
    ASSERT_NE(at, std::string::npos) << s.all();
    // Cuts out the one line from the head to its line break. With no line break the count is still
    // large enough to take the rest of the text.
    const std::string line = s.run.err.substr(at, s.run.err.find('\n', at) - at);
    // The ending is 29 characters long. Only the head and the ending are fixed, so the parser's
    // own reason between them may change its wording.
    EXPECT_EQ(line.substr(line.size() - 29), "; set aside as state.toml.bad") << line;
    EXPECT_EQ(read_text(s.mods / "state.toml.bad"), broken);
    // The bad file is moved rather than copied, and this run writes no new one in its place.
    EXPECT_FALSE(fs::exists(s.mods / "state.toml"));
    EXPECT_EQ(s.all().find("mods unavailable"), std::string::npos) << s.all();

    // Broken again, and again: the newest copy is state.toml.bad, the earlier
    // ones move one number up, none replaced by a later one.
    const std::string again[] = {"format_version = 2\n[[feature]\n", "format_version = \n"};
    // The installed program is run again directly, in the same mods folder, because the copies set
    // aside earlier have to be there for the numbering to show.
    for (const std::string& text : again) {
        write_text(s.mods / "state.toml", text);
        const RunResult r =
            run_program(s.mods.parent_path() / "kestravo",
                        {"--headless", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(),
                         "--disc", (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(),
                         "--memcard-dir", (tree.root / "cards").string(), "--exit-at-frame", "2"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("; set aside as state.toml.bad\n"), std::string::npos) << r.err;
    }
    // After the first run, .bad holds the broken text. The second run moves that to .bad.1 and
    // puts again[0] in .bad. The third moves them to .bad.2 and .bad.1 and puts again[1] in .bad.
    EXPECT_EQ(read_text(s.mods / "state.toml.bad"), again[1]);
    EXPECT_EQ(read_text(s.mods / "state.toml.bad.1"), again[0]);
    EXPECT_EQ(read_text(s.mods / "state.toml.bad.2"), broken);
}

// A state.toml that is a link, a FIFO or text that does not parse: nothing of
// what it holds or points at reaches the output (one line for the fault), a
// link or FIFO is never opened, moved or written over, and broken text is set
// aside byte for byte.
TEST(ModCatalogProcess, AStateFileNotToReadIsNeitherQuotedNorReplaced) {
    // Serves twice: as the content of the file a link points at, and as a state.toml that does not
    // parse, because a key followed by a colon is not TOML.
    const std::string secret = "secret_token: hunter2-ABCDEF\n";
    enum Kind { link, fifo, text };
    for (const Kind kind : {link, fifo, text}) {
        SCOPED_TRACE(kind == link ? "a link" : kind == fifo ? "a FIFO" : "broken text");
        InstallTree tree;
        const fs::path outside = tree.root / "outside" / "secret.txt";
        write_text(outside, secret);
        const Start s = start(tree, [&](const fs::path& mods) {
            // A feature on by default, so the start saves its choices.
            write_text(mods / "installed" / "kv.on" / "1.0.0" / "manifest.toml",
                       "format_version = 5\nid = \"kv.on\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\n"
                       "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
            if (kind == link) fs::create_symlink(outside, mods / "state.toml");
            // A failed ASSERT returns from this lambda only, so start would still go on to run the
            // program.
            if (kind == fifo) { ASSERT_EQ(mkfifo((mods / "state.toml").c_str(), 0600), 0); }
            if (kind == text) write_text(mods / "state.toml", secret);
        });
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
        // start that opened it would hang instead of ending with 0.
        EXPECT_EQ(s.run.exit_code, 0) << s.all();
        // Key and value are searched for separately, so a message quoting just one half of the
        // line is caught as well.
        EXPECT_EQ(s.all().find("hunter2"), std::string::npos) << s.all();
        EXPECT_EQ(s.all().find("secret_token"), std::string::npos) << s.all();
        EXPECT_EQ(s.all().find("legacy player settings were not preserved"), std::string::npos) << s.all();
        EXPECT_EQ(s.all().find("mods unavailable"), std::string::npos) << s.all();
        const std::string file = (s.mods / "state.toml").string();
        // A save that followed the link would have changed this file.
        EXPECT_EQ(read_text(outside), secret);
        if (kind == text) {
            const std::string head = "psxmorvek: mod selections reset: " + file + ": ";
            const size_t at = s.run.err.find(head);
            ASSERT_NE(at, std::string::npos) << s.all();
            const std::string line = s.run.err.substr(at, s.run.err.find('\n', at) - at);
            // The fault is given by its position, which helps the user without repeating the text
            // found there.
            EXPECT_NE(line.find("(line 1)"), std::string::npos) << line;
            EXPECT_EQ(read_text(s.mods / "state.toml.bad"), secret);
            // What follows holds for the link and the FIFO, which stay in place; broken text has
            // already been moved to state.toml.bad.
            continue;
        }
        const std::string what = kind == link ? "a symbolic link" : "a FIFO";
        EXPECT_NE(s.run.err.find("psxmorvek: mod selections reset: " + file + ": not a regular file (" + what +
                                 "); left in place\n"),
                  std::string::npos)
            << s.all();
        // The package's default-on feature gives the start something to save, so the path is
        // refused twice: once when read and once when written.
        EXPECT_NE(s.all().find("cannot write " + file + ": not a regular file (" + what + "); left in place"),
                  std::string::npos)
            << "the later save is refused: " << s.all();
        struct stat st {};
        // lstat looks at the entry itself, where stat would follow a link to its target.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        if (kind == link) {
            EXPECT_EQ(fs::read_symlink(s.mods / "state.toml"), outside);
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // symlink_status does not follow links, so even a link with no target under this name
        // would count as set aside.
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.mods / "state.toml.bad"))) << "nothing set aside";
    }
}

// What keeps a package off is said at the start: a package without
// [[feature]] entries waits to be switched on as a whole, and a hand-edited
// value out of its option's range refuses the plan with where it came from
// and what the option takes.
TEST(ModCatalogProcess, TheStartSaysWhatKeepsAPackageOff) {
    struct Case {
        const char* what;
        const char* id;
        std::string manifest, state, line;
    };
    // The first case has no state.toml at all, so the package is off merely because nobody
    // switched it on. In the second the feature is on and the stored 40000 exceeds the maximum of
    // 32767, so the message names the option, the file the value came from and the allowed range.
    const Case cases[] = {
        {"no [[feature]]", "kv.whole",
         "format_version = 5\nid = \"kv.whole\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = "
         "\"*\"\n",
         "",
         "psxmorvek: mod package kv.whole 1.0.0 is off: it has no [[feature]] entries and is switched as a whole "
         "(Mods page, or enabled = true in mods/state.toml)\n"},
        {"a value out of range", "kv.colour",
         "format_version = 5\nid = \"kv.colour\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = "
         "\"*\"\n[[feature]]\nid = \"col\"\nname = \"Colour\"\ndefault_enabled = true\n[[option]]\nfeature = "
         "\"col\"\nid = \"rgb15\"\nlabel = \"RGB\"\ntype = \"integer\"\nmin = 0\nmax = 32767\ndefault = 0\n",
         "format_version = 2\n[[feature]]\npackage_id = \"kv.colour\"\nid = \"col\"\nenabled = true\n"
         "[feature.values]\nrgb15 = \"40000\"\n",
         "kv.colour/col: invalid value for rgb15; set in mods/state.toml; allowed 0..32767 in steps of 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTree tree;
        const Start s = start(tree, [&](const fs::path& mods) {
            write_text(mods / "installed" / c.id / "1.0.0" / "manifest.toml", c.manifest);
            // An empty state means no file, which is not the same as an empty state.toml.
            if (!c.state.empty()) write_text(mods / "state.toml", c.state);
        });
        EXPECT_NE(s.all().find(c.line), std::string::npos) << s.all();
        // Both manifests are valid, so the reason must come from the selection and not from a
        // refused manifest.
        EXPECT_EQ(s.all().find("mod manifest ignored"), std::string::npos) << s.all();
    }
}

TEST(ModCatalogProcess, AChoiceOfAMissingPackageIsKeptInactive) {
    InstallTree tree;
    // Two selections that cannot take effect, for different reasons: kv.gone is in no catalog
    // folder, while the other id is a retired one whose function moved to Settings. Each gets its
    // own message.
    const std::string state =
        "format_version = 2\n[[package]]\nid = \"kv.gone\"\nversion = \"1.0.0\"\n[[package]]\nid = "
        "\"psx.enhancement.pgxp\"\n";
    const Start s = start(tree, [&](const fs::path& mods) { write_text(mods / "state.toml", state); });
    EXPECT_EQ(s.run.exit_code, 0) << s.all();
    // These notices are expected on standard output, unlike the reset and ignored lines, which the
    // other tests look for on standard error.
    EXPECT_NE(s.run.out.find("psxmorvek: mod selection kept but inactive: kv.gone is not in this build's mod "
                             "catalog\n"),
              std::string::npos)
        << s.all();
    EXPECT_NE(s.run.out.find("psxmorvek: retired mod selection kept inactive: psx.enhancement.pgxp is now "
                             "controlled by Settings\n"),
              std::string::npos)
        << s.all();
    // The comparison is of the whole text, so rewriting the file in another layout would fail too.
    // A package that comes back later finds its selection still there.
    EXPECT_EQ(read_text(s.mods / "state.toml"), state) << "kept, not removed";
}
