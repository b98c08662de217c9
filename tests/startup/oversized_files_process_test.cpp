// A file of the program's own, or of a mod or texture pack, far larger than
// any real one (a sparse file made by truncate) is refused by its size with
// a line naming it, the size and the limit for its kind; nothing of it is
// read, so the run stays small, goes on with its defaults and leaves the
// file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Layout {
    fs::path program, mods, pack;
};

struct Case {
    const char* name;
    fs::path (*where)(const Layout&);
    uint64_t size;
    const char* kind;  // as the line names it
    uint64_t limit;
    bool window;  // read only when a window is opened
    int lines = 1;  // lines naming it: one a fault, whoever else reads the file
};

constexpr uint64_t kGiB = uint64_t(1) << 30;

TEST(OversizedFilesProcess, ASparseFileIsRefusedByItsSizeWithItsLine) {
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const bool have_xvfb = access("/usr/bin/xvfb-run", X_OK) == 0;
    const Case cases[] = {
        {"keybinds.ini", [](const Layout& l) { return l.program / "keybinds.ini"; }, 4 * kGiB, "keybinds.ini", 1 << 20,
         false},
        {"input.ini", [](const Layout& l) { return l.program / "input.ini"; }, kGiB, "input.ini", 1 << 20, false},
        {"Hashes.ini", [](const Layout& l) { return l.pack / "Hashes.ini"; }, kGiB, "a texture pack's Hashes.ini",
         32u << 20, false},
        {"config.yaml",
         [](const Layout& l) {
             // A config.yaml-format pack: no Hashes.ini, a replacements folder.
             fs::remove(l.pack / "Hashes.ini");
             fs::create_directories(l.pack / "replacements");
             return l.pack / "config.yaml";
         },
         kGiB, "a texture pack's config.yaml", 1 << 20, false},
        {"texture-pack.toml",
         [](const Layout& l) {
             // A pack the mod names for a title: the check before it is
             // used reads the pack's texture-pack.toml.
             const fs::path manifest = l.mods / "installed" / "kv.hd-pack" / "1.0.0" / "manifest.toml";
             write_text(manifest, read_text(manifest) + "texture_game_id = \"SLUS-00000\"\n");
             fs::remove(l.pack / "Hashes.ini");
             fs::create_directories(l.pack / "replacements");
             return l.pack / "texture-pack.toml";
         },
         kGiB, "texture-pack.toml", 1 << 20, false},
        {"state.toml", [](const Layout& l) { return l.mods / "state.toml"; }, kGiB, "mods/state.toml", 1 << 20, false},
        {"manifest.toml",
         [](const Layout& l) { return l.mods / "installed" / "kv.hd-pack" / "1.0.0" / "manifest.toml"; }, kGiB,
         "a mod's manifest.toml", 1 << 20, false},
        {"config.ini", [](const Layout& l) { return l.program / "config.ini"; }, kGiB, "config.ini", 1 << 20, true},
        {"window icon", [](const Layout& l) { return l.program / "assets" / "psxmorvek.png"; }, kGiB, "the window icon",
         16u << 20, true},
    };
    long baseline_kb = 0;
    for (const Case& c : cases) {
        if (c.window && !have_xvfb) continue;
        InstallTree tree;
        Layout l;
        const fs::path exe = tree.install(tree.root / "install");
        l.program = exe.parent_path();
        l.mods = l.program / "mods";
        l.pack = tree.root / "pack";
        // A texture pack enabled through a mod, so its index and the mod's
        // own files are read at start-up.
        write_text(l.mods / "installed" / "kv.hd-pack" / "1.0.0" / "manifest.toml",
                   "format_version = 5\nid = \"kv.hd-pack\"\nversion = \"1.0.0\"\nname = \"HD "
                   "pack\"\n[[target]]\ngame_id = \"*\"\n"
                   "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
                   "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                   "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n");
        write_text(l.mods / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"kv.hd-pack\"\nid = \"hd\"\nenabled = true\n"
                   "[feature.values]\nreplacements = true\ndump = false\n"
                   "[feature.resources]\npack = \"" +
                       l.pack.string() + "\"\n");
        write_text(l.pack / "Hashes.ini", "[hashes]\n");
        fs::create_directories(l.pack / "demo-texture-replacements");
        const fs::path file = c.where(l);
        fs::create_directories(file.parent_path());
        write_text(file, "");
        ASSERT_EQ(::truncate(file.c_str(), off_t(c.size)), 0) << c.name;

        const std::vector<std::string> args = {c.window ? "--hidden-window" : "--headless",
                                               "--bios",
                                               rom.string(),
                                               "--disc",
                                               demo.string(),
                                               "--memcard-dir",
                                               (tree.root / "cards").string(),
                                               "--exit-at-frame",
                                               "2"};
        std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
        RunResult r;
        if (c.window) {
            env["SDL_AUDIODRIVER"] = "dummy";
            std::vector<std::string> xargs = {"-a", exe.string()};
            xargs.insert(xargs.end(), args.begin(), args.end());
            r = run_program("/usr/bin/xvfb-run", xargs, env, tree.root);
        } else {
            r = run_program(exe, args, env, tree.root);
        }
        const std::string all = r.out + r.err;
        // The mods' lines put their reason between the name and the size.
        const std::string said = ": " + std::to_string(c.size) + " bytes, more than the " + std::to_string(c.limit) +
                                 "-byte limit for " + c.kind;
        int lines = 0;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(at, end - at);
            const size_t named = line.find(file.string() + ":");
            lines += named != std::string::npos && line.size() >= said.size() &&
                     line.compare(line.size() - said.size(), said.size(), said) == 0;
        }
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << all;
        EXPECT_EQ(lines, c.lines) << c.name << ": expected a line naming the file and ending \"" << said << "\"\n"
                                  << all;
        EXPECT_GT(r.max_rss_kb, 0) << c.name;
        // A file read whole is held at least once, above what the program
        // holds of its own (far more in a sanitizer build).
        if (!baseline_kb) baseline_kb = baseline_rss_kb(exe, tree.root);
        ASSERT_GT(baseline_kb, 0);
        EXPECT_LT(r.max_rss_kb, baseline_kb + long(c.size / 1024) / 2) << c.name << ": the file was read";
        std::error_code ec;
        EXPECT_EQ(fs::file_size(file, ec), c.size) << c.name << " was written over";
    }
}

}  // namespace

namespace {

// The BIOS and the cue sheet are read again after the start (the boot mode's
// anchors, the replay's identity); an oversized one is refused by the first
// reader with its line, so nothing later reads it and the run stays small:
// a BIOS ends the start, a cue sheet mounts its BIN and a replay records.
TEST(OversizedFilesProcess, AFileReadAgainLaterIsRefusedByItsFirstReader) {
    const fs::path build = KV_BINARY_DIR;
    const struct {
        const char* name;
        bool bios;  // else the cue sheet
        int exit_code;
        std::string said;  // after the path
    } cases[] = {
        {"bios", true, 1, ": 1073741824 bytes, more than the 16777216-byte limit for a BIOS image"},
        {"cue sheet", false, 0,
         " is unusable (1073741824 bytes, more than the 1048576-byte limit for a cue sheet); mounting "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path exe = tree.install(tree.root / "install");
        const fs::path disc = tree.root / "disc";
        fs::create_directories(disc);
        for (const char* f : {"kestravo_demo.bin", "kestravo_demo.cue"})
            fs::copy_file(build / "demo_disc" / f, disc / f);
        fs::path bios = build / "fixtures" / "bootrom.rom";
        const fs::path file = c.bios ? tree.root / "big.rom" : disc / "kestravo_demo.cue";
        if (c.bios) {
            write_text(file, "");
            bios = file;
        }
        ASSERT_EQ(::truncate(file.c_str(), off_t(kGiB)), 0);
        const fs::path replay = tree.root / "run.psxrpl";
        const RunResult r =
            run_program(exe,
                        {"--headless", "--bios", bios.string(), "--disc", (disc / "kestravo_demo.cue").string(),
                         "--game", (build / "demo_disc" / "kestravo_demo.game.toml").string(), "--memcard-dir",
                         (tree.root / "cards").string()},
                        {{"HOME", (tree.root / "home").string()},
                         {"PATH", "/usr/bin:/bin"},
                         {"PSX_REPLAY_RECORD_BOOT", "1"},
                         {"PSX_REPLAY_RECORD_FRAMES", "30"},
                         {"PSX_REPLAY_EXIT_AT_END", "1"},
                         {"PSX_REPLAY_RECORD_FILE", replay.string()}},
                        tree.root);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.exit_code, c.exit_code) << all;
        EXPECT_NE(all.find(file.string() + c.said), std::string::npos) << all;
        EXPECT_EQ(fs::exists(replay), !c.bios) << all;
        const long baseline_kb = baseline_rss_kb(exe, tree.root);
        ASSERT_GT(baseline_kb, 0);
        EXPECT_LT(r.max_rss_kb, baseline_kb + long(kGiB / 1024) / 2) << "the file was read";
        std::error_code ec;
        EXPECT_EQ(fs::file_size(file, ec), kGiB) << "written over";
    }
}

}  // namespace
