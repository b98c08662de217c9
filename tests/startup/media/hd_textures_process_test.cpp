// HD texture replacement through the program: a Hashes.ini pack made here,
// installed as a package whose feature names the built-in plug-in
// "psx.hd-textures" and enabled in mods/state.toml, replaces the demo
// disc's cube texture in the captured frames; a broken pack gives its
// message and leaves the picture as the title draws it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestravo_process.h"
#include "psx_le.h"
#include "psx_texture_image.h"
#include "psx_yaml_texture_key.h"
#include "startup_process.h"
#include "texture_files.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

namespace demo {
#include "../../tools/demo_disc/program/font.c"
}

constexpr uint32_t kFrame = 40;

uint32_t crc_words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    return uint32_t(crc32(crc32(0, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
}

// The demo's 64x64-word texture upload at 640,256 (the font and the cube's
// checker), built as its program builds it, and the checker's palette.
std::vector<uint16_t> demo_texture() {
    std::vector<uint16_t> tex(64 * 64, 0);
    auto set = [&](uint32_t x, uint32_t y, uint32_t v) {
        uint16_t& h = tex[y * 64 + x / 4];
        const uint32_t sh = (x & 3) * 4;
        h = uint16_t((h & ~(0xFu << sh)) | v << sh);
    };
    for (uint32_t g = 0; g < 64; ++g)
        for (uint32_t r = 0; r < 7; ++r)
            for (uint32_t c = 0; c < 5; ++c)
                if (demo::kv_font[g][r] & (0x10u >> c)) set((g % 32) * 8 + c, (g / 32) * 8 + r, 1);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) set(x, 32 + y, 1 + (((x >> 3) ^ (y >> 3)) & 1) * 2 + ((x ^ y) >> 2 & 1));
    return tex;
}
const std::vector<uint16_t> kCheckerClut = {0x0000, 0x7FFF, 0x6318, 0x03FF, 0x1CE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The config.yaml-format name of the cube's checker: the whole upload's
// hash, the palette entries from the first up to the highest the checker
// uses (indices 1..4), its place in the upload.
std::string cube_key() {
    const std::vector<uint16_t> tex = demo_texture();
    char name[128];
    std::snprintf(name, sizeof name, "texupload-P4-%016llX-%016llX-64x64-0-32-32x32-P1-4",
                  static_cast<unsigned long long>(yaml_texture_hash_words_le(tex.data(), tex.size())),
                  static_cast<unsigned long long>(yaml_texture_hash_words_le(kCheckerClut.data(), 4)));
    return name;
}

// The same checker named by its region of the texture page (640,256): the
// 8x32 words at its line 32.
std::string cube_page_key() {
    const std::vector<uint16_t> tex = demo_texture();
    std::vector<uint16_t> region;
    for (uint32_t y = 32; y < 64; ++y) region.insert(region.end(), &tex[y * 64], &tex[y * 64 + 8]);
    char name[128];
    std::snprintf(name, sizeof name, "texpage-P4-%016llX-%016llX-64x256-0-32-32x32-P1-4",
                  static_cast<unsigned long long>(yaml_texture_hash_words_le(region.data(), region.size())),
                  static_cast<unsigned long long>(yaml_texture_hash_words_le(kCheckerClut.data(), 4)));
    return name;
}

std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pixels of the cube's box that are pure green, shaded: every colour of the
// title's checker has red in it.
int green_pixels(const Picture& p) {
    int n = 0;
    for (int y = 90; y < 150 && y < p.height; ++y)
        for (int x = 130; x < 190 && x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            n += c[0] < 8 && c[2] < 8 && c[1] > 40;
        }
    return n;
}

struct PackRun {
    RunResult run;
    Picture frame;
};

struct HdTexturesFixture {
    InstallTree tree;
    fs::path exe, rom, disc;
    std::map<std::string, std::string> env;
    HdTexturesFixture() {
        exe = tree.install(tree.shared / "install");
        rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    }
    fs::path mods() const { return exe.parent_path() / "mods"; }
    // A headless run of the demo with the debug server, working in `dir`
    // (its cards and run.log there).
    void start_in(kvtest::KestravoProcess& k, const fs::path& dir) const {
        k.start({exe.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir,
                dir / "run.log");
    }
    // The package naming the plug-in, its feature enabled with `pack`.
    // Without a game id the resource is not install-checked.
    void enable_pack(const fs::path& pack, const std::string& values, bool checked = true) const {
        write_text(mods() / "installed" / "kv.hd-pack" / "1.0.0" / "manifest.toml",
                   std::string("format_version = 5\nid = \"kv.hd-pack\"\nversion = \"1.0.0\"\nname = \"HD "
                               "pack\"\n[[target]]\ngame_id = \"*\"\n"
                               "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
                               "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                               "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = "
                               "\"folder\"\n") +
                       (checked ? "texture_game_id = \"SLUS-00000\"\n" : ""));
        write_text(mods() / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"kv.hd-pack\"\nid = \"hd\"\nenabled = true\n"
                   "[feature.values]\n" +
                       values + "[feature.resources]\npack = \"" + pack.string() + "\"\n");
    }
    // A config.yaml-format pack named after the title, under `folder`: the
    // image for `key` a grey 32x32 made 4x and green by kv-mktexpack.
    fs::path green_pack(const std::string& folder, const std::string& key) const {
        const fs::path image = tree.root / "cube.png";
        texfiles::write_file(image, texfiles::png(texfiles::solid(32, 32, 90, 90, 90, 255), 32, 32));
        const fs::path pack = tree.root / folder / "SLUS-00000";
        const RunResult made = run_program(
            KV_MKTEXPACK_BIN,
            {"--image", image.string(), "--key", key, "--scale", "4", "--recolour", "00ff00", pack.string()},
            {{"PATH", "/usr/bin:/bin"}}, tree.root);
        EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
        return pack;
    }
    PackRun run(const std::string& name, const char* mode = "--headless") const {
        PackRun p;
        const fs::path dir = tree.root / name;
        fs::create_directories(dir / "capture");
        p.run = run_program(
            exe,
            {mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (dir / "cards").string(),
             "--capture-out", (dir / "capture").string(), "--capture-from", std::to_string(kFrame), "--capture-to",
             std::to_string(kFrame), "--exit-at-frame", std::to_string(kFrame + 1)},
            env, dir);
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "frame_%06u.png", kFrame);
        p.frame = read_png(dir / "capture" / leaf);
        return p;
    }
};

// A Hashes.ini pack: the cube's checker, 4x and recoloured green.
fs::path write_pack(const fs::path& root) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08x.png", crc_words(demo_texture()), crc_words(kCheckerClut));
    const std::vector<uint8_t> png = texfiles::png(texfiles::solid(1024, 256, 0, 255, 0, 255), 1024, 256);
    write_text(root / "demo-texture-replacements" / name, std::string(png.begin(), png.end()));
    write_text(root / "Hashes.ini", "[hashes]\n");
    return root;
}

// `sha256sum` of a file: the digests the test expects are taken the way a
// player would take them, not through the program's own code.
std::string sha256sum(const fs::path& file) {
    const RunResult r =
        run_program("/usr/bin/sha256sum", {file.string()}, {{"PATH", "/usr/bin:/bin"}}, file.parent_path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
}

// The package the plan tests install: the feature "hd" on by default, its
// pack the package's own folder, and `target` as its [[target]] lines.
void install_default_pack(const HdTexturesFixture& fx, const std::string& target, const std::string& extra = "") {
    const fs::path package = fx.mods() / "installed" / "kv.hd-pack" / "1.0.0";
    write_pack(package / "pack");
    write_text(package / "manifest.toml",
               "format_version = 5\nid = \"kv.hd-pack\"\nversion = \"1.0.0\"\nname = \"HD pack\"\n" + target + extra +
                   "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\ndefault_enabled = true\n"
                   "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                   "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                   "default = \"pack\"\n");
}

// With no state.toml the plan is the package's defaults for the running
// title: the pack replaces the cube, and the start names the plan by the
// SHA-256 of the text built here from the fixture.
TEST(HdTexturesProcess, ThePlanForTheTitleReplacesTheCubeUnderItsFingerprint) {
    HdTexturesFixture fx;
    const std::string exe_sha = sha256sum(fs::path(KV_BINARY_DIR) / "demo_disc" / "stage" / "KSTV_000.01");
    install_default_pack(fx, "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\nexe_sha256 = \"" + exe_sha + "\"\n");
    const PackRun run = fx.run("plan");
    ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
    const fs::path pack = fx.mods() / "installed" / "kv.hd-pack" / "1.0.0" / "pack";
    const std::string text = "source_disc=" + sha256sum(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.bin") +
                             "\nkv.hd-pack@1.0.0\nfeature:hd=enabled\nplugin:psx.hd-textures:kv.hd-pack:hd\n"
                             "resource:kv.hd-pack:hd:pack=" +
                             pack.string() + "\n";
    write_text(fx.tree.root / "plan.txt", text);
    EXPECT_NE(run.run.out.find("psxmorvek: applied mod plan " + sha256sum(fx.tree.root / "plan.txt") + "\n"),
              std::string::npos)
        << run.run.out << run.run.err << text;
    EXPECT_NE(run.run.out.find("psxmorvek: HD textures: " + pack.string() + " (replacements on"), std::string::npos)
        << run.run.out;
    EXPECT_GT(green_pixels(run.frame), 200) << "the cube shows the plan's pack";
    EXPECT_EQ(run.run.err.find("mods unavailable"), std::string::npos) << run.run.err;
}

// A plan that is refused puts nothing in force: each reason on the start's
// line, the title's picture untouched.
// A plan that cannot be put in force refuses the start after Play, saying why;
// the game does not run on half the player's choices.
TEST(HdTexturesProcess, ARefusedPlanNamesWhyAndRefusesTheStart) {
    const struct {
        const char* name;
        std::string target, extra;
        std::string line;
    } cases[] = {
        {"another game", "[[target]]\ngame_id = \"OTHER-GAME\"\n", "",
         "psxmorvek: cannot launch with selected mods: package does not target this game/image: kv.hd-pack\n"},
        {"another executable",
         "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\nexe_sha256 = \"" + std::string(64, '0') + "\"\n", "",
         "psxmorvek: cannot launch with selected mods: package does not target this game/image: kv.hd-pack\n"},
        {"a missing dependency", "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n", "[[dependency]]\nid = \"kv.missing\"\n",
         "psxmorvek: cannot launch with selected mods: kv.hd-pack requires enabled package kv.missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HdTexturesFixture fx;
        install_default_pack(fx, c.target, c.extra);
        const PackRun run = fx.run(c.name);
        ASSERT_EQ(run.run.exit_code, 1) << run.run.out << run.run.err;
        EXPECT_NE(run.run.err.find(c.line), std::string::npos) << run.run.err;
        EXPECT_NE(run.run.err.find("psxmorvek: start refused (mods)\n"), std::string::npos) << run.run.err;
        EXPECT_EQ(run.run.out.find("applied mod plan"), std::string::npos) << run.run.out;
        EXPECT_EQ(run.run.out.find("psxmorvek: HD textures: "), std::string::npos) << run.run.out;
        EXPECT_EQ(run.frame.width, 0) << "no frame is captured";
    }
}

TEST(HdTexturesProcess, AnEnabledPackReplacesTheCubeTexture) {
    HdTexturesFixture fx;
    ASSERT_TRUE(fs::exists(fx.rom) && fs::exists(fx.disc)) << "the boot ROM and the demo disc are built";
    const PackRun plain = fx.run("plain");
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.out << plain.run.err;
    ASSERT_GT(plain.frame.width, 0);
    EXPECT_EQ(green_pixels(plain.frame), 0);

    const fs::path pack = write_pack(fx.tree.root / "pack");
    fx.enable_pack(pack, "replacements = true\ndump = false\n");
    const PackRun replaced = fx.run("replaced");
    ASSERT_EQ(replaced.run.exit_code, 0) << replaced.run.out << replaced.run.err;
    const std::string out = replaced.run.out;
    EXPECT_NE(out.find("psxmorvek: HD textures: " + pack.string() + " (replacements on, dumping off)\n"),
              std::string::npos)
        << out << replaced.run.err;
    EXPECT_NE(out.find("psxmorvek: texture pack '" + pack.string() + "': 1 replacements, 0 ambiguous, 0 ignored\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxmorvek: texture pack: preloaded 1/1 images (1.0 MiB) in "), std::string::npos) << out;
    EXPECT_GT(green_pixels(replaced.frame), 200) << "the cube shows the replacement";
    EXPECT_EQ(replaced.frame.at(8, 8)[1], 255) << "the title's text, drawn from the same upload with another palette";
    EXPECT_EQ(replaced.frame.at(8, 8)[0], 255);
    EXPECT_EQ(replaced.run.err.find("mods unavailable"), std::string::npos) << replaced.run.err;
}

// The bundled package beside the program names the same built-in: its
// feature switched on with a pack folder replaces the cube, and without a
// folder the plug-in says it has none.
TEST(HdTexturesProcess, TheBundledPackageReplacesTheCube) {
    HdTexturesFixture fx;
    fs::create_directories(fx.mods());
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", fx.mods() / "bundled",
             fs::copy_options::recursive);
    const fs::path pack = write_pack(fx.tree.root / "pack");
    auto enable = [&](const std::string& resources) {
        write_text(fx.mods() / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"psx.enhancement.hd-textures\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = "
                   "true\n[feature.resources]\n" +
                       resources);
    };
    enable("pack = \"" + pack.string() + "\"\n");
    const PackRun replaced = fx.run("bundled");
    ASSERT_EQ(replaced.run.exit_code, 0) << replaced.run.out << replaced.run.err;
    EXPECT_NE(replaced.run.out.find("psxmorvek: HD textures: " + pack.string() + " (replacements on, dumping off)\n"),
              std::string::npos)
        << replaced.run.out << replaced.run.err;
    EXPECT_GT(green_pixels(replaced.frame), 200) << "the cube shows the replacement";

    // No pack chosen: the title's default folder under the mods folder,
    // made with its two folders, and nothing in it to draw.
    enable("");
    const PackRun none = fx.run("bundled_none");
    const fs::path folder = fx.mods() / "texture-packs" / "KESTRAVO-DEMO";
    EXPECT_NE(none.run.out.find("psxmorvek: HD textures: " + folder.string() + " (replacements on, dumping off)\n"),
              std::string::npos)
        << none.run.out << none.run.err;
    EXPECT_TRUE(fs::is_directory(folder / "replacements") && fs::is_directory(folder / "dumps"));
    EXPECT_EQ(green_pixels(none.frame), 0);
}

// The pack tool: the cube's key and a title-sized image, scaled 4x and
// recoloured green, make a pack the program draws; keys and options the
// tool cannot use are refused before anything is written.
TEST(HdTexturesProcess, APackMadeByTheToolReplacesTheCube) {
    HdTexturesFixture fx;
    const fs::path image = fx.tree.root / "cube.png";
    texfiles::write_file(image, texfiles::png(texfiles::solid(256, 64, 90, 90, 90, 255), 256, 64));
    char key[32];
    std::snprintf(key, sizeof key, "%08X-%08x", crc_words(demo_texture()), crc_words(kCheckerClut));
    const fs::path pack = fx.tree.root / "toolpack";
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {"a key of the wrong shape",
         {"--image", image.string(), "--key", "0A1B2C3D_index", pack.string()},
         "nor a valid texupload-/texpage- name"},
        {"a config.yaml name of the wrong shape",
         {"--image", image.string(), "--key", "texupload-P4-0123456789ABCDEF-64x32-0-0-64x32", pack.string()},
         "nor a valid texupload-/texpage- name"},
        {"an alias for a Hashes.ini key",
         {"--image", image.string(), "--key", key, "--alias", "x", pack.string()},
         "--alias takes a texupload-/texpage- name"},
        {"a scale out of range",
         {"--image", image.string(), "--key", key, "--scale", "17", pack.string()},
         "--scale takes a whole factor from 1 to 16"},
        {"an image that is none",
         {"--image", (fx.tree.root / "home").string(), "--key", key, pack.string()},
         "kv-mktexpack: "},
        {"a game name with a slash",
         {"--image", image.string(), "--key", key, "--game", "a/b", pack.string()},
         "--game must be a plain folder name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_program(KV_MKTEXPACK_BIN, c.args, env, fx.tree.root);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(pack / "kv-texture-replacements"));
    }
    const RunResult made =
        run_program(KV_MKTEXPACK_BIN,
                    {"--image", image.string(), "--key", key, "--scale", "4", "--recolour", "00ff00", pack.string()},
                    env, fx.tree.root);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_NE(made.out.find(std::string(key) + ".png (1024x256)"), std::string::npos) << made.out;
    const RunResult again =
        run_program(KV_MKTEXPACK_BIN, {"--image", image.string(), "--key", key, pack.string()}, env, fx.tree.root);
    EXPECT_EQ(again.exit_code, 1) << "an existing replacement is kept";
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

    // A config.yaml-format name lands in replacements/ under its canonical spelling.
    const fs::path yaml_pack = fx.tree.root / "yamlpack";
    const RunResult yaml = run_program(
        KV_MKTEXPACK_BIN,
        {"--image", image.string(), "--key", "texupload-STP4-0123456789abcdef-00000000000000ff-064x64-0-0-256x64-P0-3",
         "--alias", "texupload-C16-00000000000000aa-8x8-0-0-8x8.png", yaml_pack.string()},
        env, fx.tree.root);
    ASSERT_EQ(yaml.exit_code, 0) << yaml.out << yaml.err;
    EXPECT_TRUE(fs::exists(yaml_pack / "replacements" /
                           "texupload-STP4-0123456789ABCDEF-00000000000000FF-64x64-0-0-256x64-P0-3.png"));
    EXPECT_FALSE(fs::exists(yaml_pack / "Hashes.ini"));
    EXPECT_EQ(read_text(yaml_pack / "config.yaml"),
              "# written by kv-mktexpack\nAliases:\n  texupload-C16-00000000000000AA-8x8-0-0-8x8: "
              "texupload-STP4-0123456789ABCDEF-00000000000000FF-64x64-0-0-256x64-P0-3.png\n");

    fx.enable_pack(pack, "replacements = true\ndump = false\n");
    const PackRun replaced = fx.run("toolpack");
    ASSERT_EQ(replaced.run.exit_code, 0) << replaced.run.out << replaced.run.err;
    EXPECT_NE(replaced.run.out.find("psxmorvek: texture pack '" + pack.string() +
                                    "': 1 replacements, 0 ambiguous, 0 ignored\n"),
              std::string::npos)
        << replaced.run.out << replaced.run.err;
    EXPECT_GT(green_pixels(replaced.frame), 200) << "the cube shows the tool's replacement";
}

TEST(HdTexturesProcess, ABrokenPackKeepsTheTitlesPicture) {
    HdTexturesFixture fx;
    const PackRun plain = fx.run("plain");
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.out << plain.run.err;
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        const char* values;
        std::string message;
        bool loaded = false;  // an empty pack is loaded and draws nothing
    } cases[] = {
        {"no replacement folder",
         [](const fs::path& root) {
             write_text(root / "Hashes.ini", "[hashes]\n");
             return root;
         },
         "",
         "psxmorvek: HD textures: Not installed - pack root must contain exactly one *-texture-replacements "
         "directory\n"},
        {"a replacement that does not decode",
         [](const fs::path& root) {
             write_text(root / "x-texture-replacements" / "0a1b2c3d-index.png", "not a png");
             write_text(root / "Hashes.ini", "");
             return root;
         },
         "replacements = true\n",
         "psxmorvek: HD textures: Not installed - Invalid image 0a1b2c3d-index.png: texture image must be PNG, JPEG, "
         "or "
         "WebP\n"},
        // The title's default folder, made empty.
        {"no folder chosen", [](const fs::path&) { return fs::path(); }, "replacements = false\n",
         "psxmorvek: HD textures: " + (fx.mods() / "texture-packs" / "KESTRAVO-DEMO").string() +
             " (replacements off, dumping off)\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.enable_pack(c.make(fx.tree.root / c.name), c.values);
        const PackRun broken = fx.run(c.name);
        ASSERT_EQ(broken.run.exit_code, 0) << broken.run.out << broken.run.err;
        const std::string& said = c.loaded ? broken.run.out : broken.run.err;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(broken.run.out.find("psxmorvek: texture pack '") == std::string::npos, !c.loaded) << broken.run.out;
        EXPECT_EQ(broken.frame.rgb, plain.frame.rgb) << "the title's own picture";
    }
}

// A flat pack (its PNGs in the folder itself) reads the Hashes.ini of the
// folder above it; a FIFO there is refused with one line and read as no
// Hashes.ini, so the program neither waits for a writer nor loses the pack.
TEST(HdTexturesProcess, AFifoHashesIniAboveAFlatPackIsRefused) {
    HdTexturesFixture fx;
    const fs::path above = fx.tree.root / "above";
    const fs::path flat = above / "flat";
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08x.png", crc_words(demo_texture()), crc_words(kCheckerClut));
    texfiles::write_file(flat / name, texfiles::png(texfiles::solid(1024, 256, 0, 255, 0, 255), 1024, 256));
    const fs::path fifo = above / "Hashes.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fx.enable_pack(flat, "replacements = true\ndump = false\n");
    const PackRun run = fx.run("fifo_hashes_ini");
    ASSERT_EQ(run.run.exit_code, 0) << "ended by itself\n" << run.run.out << run.run.err;
    EXPECT_NE(run.run.err.find("kestravo: refused " + fifo.string() + ": a FIFO, not a regular file\n"),
              std::string::npos)
        << run.run.err;
    EXPECT_NE(run.run.out.find("psxmorvek: texture pack '" + flat.string() + "': 1 replacements, 0 ambiguous"),
              std::string::npos)
        << run.run.out << run.run.err;
    EXPECT_GT(green_pixels(run.frame), 200) << "the flat pack still replaces the cube";
}

// The demo as a title (save states need its entry point): a state saved
// with the pack active carries the pack's tracking beside the slot, so a
// fresh process that starts from the slot replaces the cube at once, with
// no new upload (the demo uploads its texture only at its start).
TEST(HdTexturesProcess, ASavedStateKeepsTheReplacementInAFreshProcess) {
    HdTexturesFixture fx;
    const std::string exe_bytes = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "demo_disc.exe");
    ASSERT_GT(exe_bytes.size(), 0x800u);
    const uint8_t* h = reinterpret_cast<const uint8_t*>(exe_bytes.data());
    write_demo_title(fx.exe.parent_path(), exe_bytes, fx.disc);
    fx.enable_pack(write_pack(fx.tree.root / "pack"), "replacements = true\n");
    const fs::path cards = fx.tree.root / "cards";
    char name[48];
    std::snprintf(name, sizeof name, "state_%08X_slot00", psx_le32(h + 0x10));
    {
        kvtest::KestravoProcess k;
        k.start({fx.exe.string(), "--headless", "--bios", fx.rom.string(), "--disc", fx.disc.string(), "--memcard-dir",
                 cards.string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, fx.tree.root,
                fx.tree.root / "save.log");
        ASSERT_TRUE(k.reach_frame(30, 1500, "{\"id\":1,\"cmd\":\"frame\"}")) << read_text(fx.tree.root / "save.log");
        // The debug server reads the session: the pack in force and the draws
        // it replaced.
        const nlohmann::json hd = k.ask(std::string("{\"id\":4,\"cmd\":\"hd_textures\"}"));
        EXPECT_EQ(hd.value("root", ""), (fx.tree.root / "pack").string()) << hd.dump();
        EXPECT_TRUE(hd.value("replacements", false)) << hd.dump();
        EXPECT_EQ(hd.value("format", 0), 1);
        EXPECT_EQ(hd.value("backend", ""), "software");
        EXPECT_GT(hd.value("applied_draws", 0), 0) << hd.dump();
        const nlohmann::json up = k.ask(std::string("{\"id\":8,\"cmd\":\"hd_uploads\",\"x\":645,\"y\":300}"));
        char hash[16];
        std::snprintf(hash, sizeof hash, "%08x", crc_words(demo_texture()));
        ASSERT_EQ(up.value("count", 0), 1) << up.dump();
        EXPECT_EQ(up["uploads"][0].value("hash", ""), hash) << up.dump();
        EXPECT_EQ(up["uploads"][0].value("in_pack", 0), 1);
        EXPECT_EQ(up["uploads"][0]["rect"], nlohmann::json::parse("[640,256,64,64]"));
        const nlohmann::json bad = k.ask(std::string("{\"id\":5,\"cmd\":\"hd_textures\",\"dump\":2}"));
        EXPECT_EQ(bad.value("error", ""), "replacements and dump must be 0 or 1") << bad.dump();
        const nlohmann::json j = k.ask(std::string("{\"id\":2,\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}"));
        ASSERT_TRUE(j.value("ok", false)) << j.dump() << read_text(fx.tree.root / "save.log");
        for (int i = 0; i < 500; ++i) {
            const nlohmann::json st = k.ask(std::string("{\"id\":3,\"cmd\":\"savestate_status\"}"));
            if (st.value("pending", 1) == 0 && st.value("generation", 0) > 0) break;
            usleep(10000);
        }
        // Off, the session tracks nothing: switched on again it waits for new
        // uploads (the slot was saved before).
        const nlohmann::json off = k.ask(std::string("{\"id\":6,\"cmd\":\"hd_textures\",\"replacements\":0}"));
        EXPECT_FALSE(off.value("replacements", true)) << off.dump();
        const nlohmann::json on = k.ask(std::string("{\"id\":7,\"cmd\":\"hd_textures\",\"replacements\":1}"));
        EXPECT_TRUE(on.value("replacements", false)) << on.dump();
    }
    fs::path slot_dir;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename() == std::string(name) + ".pst") slot_dir = e.path().parent_path();
    ASSERT_FALSE(slot_dir.empty()) << read_text(fx.tree.root / "save.log");
    const fs::path hdres = slot_dir / (std::string(name) + ".hdres");
    ASSERT_TRUE(fs::exists(hdres)) << read_text(fx.tree.root / "save.log");
    EXPECT_EQ(read_text(hdres).substr(0, 4), "PHDR");

    // Started from the slot: frame 3 is already replaced. Without the side
    // file the load says so and the cube keeps the title's texture.
    auto resumed = [&](const std::string& dir, bool from_file = false) {
        const fs::path out = fx.tree.root / dir;
        fs::create_directories(out);
        std::vector<std::string> args = {"--headless",
                                         "--bios",
                                         fx.rom.string(),
                                         "--disc",
                                         fx.disc.string(),
                                         "--memcard-dir",
                                         cards.string(),
                                         "--capture-out",
                                         out.string(),
                                         "--capture-from",
                                         "3",
                                         "--capture-to",
                                         "3",
                                         "--exit-at-frame",
                                         "4"};
        std::map<std::string, std::string> env = {{"HOME", (fx.tree.root / "home").string()},
                                                  {"PATH", "/usr/bin:/bin"}};
        if (from_file) args.insert(args.end(), {"--load-state", (slot_dir / (std::string(name) + ".pst")).string()});
        else env["PSX_LOAD_SLOT"] = "0";
        RunResult r = run_program(fx.exe, args, env, out);
        return std::make_pair(r, read_png(out / "frame_000003.png"));
    };
    const auto [kept, kept_frame] = resumed("kept");
    ASSERT_EQ(kept.exit_code, 0) << kept.out << kept.err;
    EXPECT_NE(kept.err.find("savestate: LOADED slot 0"), std::string::npos) << kept.err;
    EXPECT_EQ(kept.err.find("residency not restored"), std::string::npos) << kept.err;
    EXPECT_GT(green_pixels(kept_frame), 200) << "the first frames after the load are replaced";
    // --load-state with the slot's file finds the side file beside it.
    const auto [file, file_frame] = resumed("file", true);
    ASSERT_EQ(file.exit_code, 0) << file.out << file.err;
    EXPECT_NE(file.err.find("savestate: LOADED slot 0"), std::string::npos) << file.err;
    EXPECT_EQ(file.err.find("residency not restored"), std::string::npos) << file.err;
    EXPECT_GT(green_pixels(file_frame), 200) << "the first frames after --load-state are replaced";

    fs::remove(hdres);
    const auto [file_lost, file_lost_frame] = resumed("file_lost", true);
    ASSERT_EQ(file_lost.exit_code, 0) << file_lost.out << file_lost.err;
    EXPECT_NE(file_lost.err.find("savestate: state file HD texture residency not restored"), std::string::npos)
        << file_lost.err;
    EXPECT_EQ(green_pixels(file_lost_frame), 0);
    const auto [lost, lost_frame] = resumed("lost");
    ASSERT_EQ(lost.exit_code, 0) << lost.out << lost.err;
    EXPECT_NE(lost.err.find("savestate: slot 0 HD texture residency not restored (different pack or VRAM); "
                            "replacements resume on new uploads\n"),
              std::string::npos)
        << lost.err;
    EXPECT_EQ(green_pixels(lost_frame), 0);
}

// Dumping on a config.yaml-format folder: every drawn texture lands in its
// dumps folder as a PNG named by its key, holding the texels as uploaded; a
// second run adds none. The tool turns the dumps into a pack (4x, green)
// that replaces the cube.
TEST(HdTexturesProcess, DumpedTexturesBecomeAPackThatReplacesTheCube) {
    HdTexturesFixture fx;
    const fs::path root = fx.tree.root / "dumping";
    fx.enable_pack(root, "replacements = false\ndump = true\n");
    const PackRun first = fx.run("dump1");
    ASSERT_EQ(first.run.exit_code, 0) << first.run.out << first.run.err;
    EXPECT_NE(first.run.out.find("psxmorvek: HD textures: " + root.string() + " (replacements off, dumping on)\n"),
              std::string::npos)
        << first.run.out << first.run.err;
    const std::vector<std::string> dumped = folder_names(root / "dumps");
    ASSERT_EQ(dumped.size(), 2u) << "the font's area and the cube's checker";
    const std::string cube = cube_key() + ".png";
    ASSERT_TRUE(std::find(dumped.begin(), dumped.end(), cube) != dumped.end()) << dumped[0] << " " << dumped[1];
    // The checker's texels through its palette, as the title uploaded them.
    const std::string bytes = read_text(root / "dumps" / cube);
    DecodedTextureImage image;
    std::string message;
    ASSERT_TRUE(texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     kTextureImageMaxBytes, &image, &message))
        << message;
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32u);
    const std::vector<uint16_t> tex = demo_texture();
    int differing = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const uint16_t c = kCheckerClut[(tex[(32 + y) * 64 + x / 4] >> ((x % 4) * 4)) & 15];
            const uint8_t* p = &image.pixels[(y * 32 + x) * 4];
            const uint8_t want[4] = {uint8_t(((c & 31) * 255 + 15) / 31), uint8_t(((c >> 5 & 31) * 255 + 15) / 31),
                                     uint8_t(((c >> 10 & 31) * 255 + 15) / 31), 255};
            differing += std::memcmp(p, want, 4) != 0;
        }
    EXPECT_EQ(differing, 0);

    const PackRun second = fx.run("dump2");
    ASSERT_EQ(second.run.exit_code, 0) << second.run.out << second.run.err;
    EXPECT_EQ(folder_names(root / "dumps"), dumped) << "nothing new, no temporary file left";

    const fs::path pack = fx.tree.root / "from_dumps";
    const RunResult made = run_program(KV_MKTEXPACK_BIN,
                                       {"--dumps", (root / "dumps").string(), "--scale", "4", "--recolour", "00ff00",
                                        "--game-id", "SLUS-00000", pack.string()},
                                       {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_NE(made.out.find(cube_key() + ".png (128x128)"), std::string::npos) << made.out;
    fx.enable_pack(pack, "replacements = true\ndump = false\n");
    const PackRun replaced = fx.run("from_dumps");
    ASSERT_EQ(replaced.run.exit_code, 0) << replaced.run.out << replaced.run.err;
    EXPECT_NE(replaced.run.out.find("psxmorvek: texture pack '" + pack.string() +
                                    "': 2 replacements, 0 ambiguous, 0 ignored\n"),
              std::string::npos)
        << replaced.run.out << replaced.run.err;
    EXPECT_NE(replaced.run.out.find("psxmorvek: texture pack: preloaded 2/2 images"), std::string::npos)
        << replaced.run.out;
    EXPECT_GT(green_pixels(replaced.frame), 200) << "the cube shows the pack made from its dump";
    const PackRun on_gl = fx.run("from_dumps_gl", "--headless-opengl");
    if (on_gl.run.exit_code == 1 && on_gl.run.err.find("EGL") != std::string::npos)
        GTEST_SKIP() << "no EGL context on this host: " << on_gl.run.err;
    ASSERT_EQ(on_gl.run.exit_code, 0) << on_gl.run.out << on_gl.run.err;
    EXPECT_GT(green_pixels(on_gl.frame), 200) << "and so it does on the GPU";
}

// A config.yaml-format pack served through its config.yaml: the cube's key
// aliased to an image of another name is drawn; an alias reaching out of
// the pack with ".." is noted and ignored, and a replacement that is a link
// to a file outside the pack (red, under the cube's own name, which would
// win over the alias) is skipped with its note. The install check refuses
// such a pack with the same notes.
TEST(HdTexturesProcess, AConfigYamlAliasIsDrawnWhileLinksAndEscapesAreNot) {
    HdTexturesFixture fx;
    const fs::path root = fx.tree.root / "aliased";
    texfiles::write_file(root / "replacements" / "green.png",
                         texfiles::png(texfiles::solid(128, 128, 0, 255, 0, 255), 128, 128));
    texfiles::write_file(fx.tree.root / "outside.png",
                         texfiles::png(texfiles::solid(128, 128, 255, 0, 0, 255), 128, 128));
    fs::create_symlink(fx.tree.root / "outside.png", root / "replacements" / (cube_key() + ".png"));
    write_text(root / "config.yaml", "Aliases:\n  " + cube_key() +
                                         ": green.png\n"
                                         "  texupload-C16-00000000000000AA-8x8-0-0-8x8: ../outside.png\n");
    const std::string notes = "linked replacement file skipped; unsupported alias path";
    auto red_pixels = [](const Picture& p) {
        int n = 0;
        for (int y = 90; y < 150 && y < p.height; ++y)
            for (int x = 130; x < 190 && x < p.width; ++x) n += p.at(x, y)[0] > 40 && p.at(x, y)[1] < 8;
        return n;
    };

    fx.enable_pack(root, "replacements = true\n", false);
    const PackRun drawn = fx.run("aliased");
    ASSERT_EQ(drawn.run.exit_code, 0) << drawn.run.out << drawn.run.err;
    EXPECT_NE(
        drawn.run.out.find("psxmorvek: texture pack '" + root.string() + "': 1 replacements, 0 ambiguous, 2 ignored\n"),
        std::string::npos)
        << drawn.run.out << drawn.run.err;
    EXPECT_NE(drawn.run.err.find("psxmorvek: texture pack: " + notes + "\n"), std::string::npos) << drawn.run.err;
    EXPECT_GT(green_pixels(drawn.frame), 200) << "the aliased image";
    EXPECT_EQ(red_pixels(drawn.frame), 0) << "the linked file is never read";

    write_text(root / "texture-pack.toml", "game_ids = [\"slus_000.00\"]\n");
    fx.enable_pack(root, "replacements = true\n", true);
    const PackRun refused = fx.run("refused");
    ASSERT_EQ(refused.run.exit_code, 0) << refused.run.out << refused.run.err;
    EXPECT_NE(refused.run.err.find("psxmorvek: HD textures: Not installed - " + notes + "\n"), std::string::npos)
        << refused.run.err;
    EXPECT_EQ(green_pixels(refused.frame), 0);
}

// Two config.yaml-format pieces, the checker's upper half green and its
// lower half blue, neither covering a whole face: each face is composed of
// both over the title's texels, so the cube shows the two colours.
fs::path write_pieces_pack(const HdTexturesFixture& fx) {
    const fs::path image = fx.tree.root / "half.png";
    texfiles::write_file(image, texfiles::png(texfiles::solid(32, 16, 90, 90, 90, 255), 32, 16));
    std::string upper = cube_key(), lower = cube_key();
    upper.replace(upper.find("-0-32-32x32-"), 12, "-0-32-32x16-");
    lower.replace(lower.find("-0-32-32x32-"), 12, "-0-48-32x16-");
    const fs::path pack = fx.tree.root / "pieces";
    for (const auto& [key, colour] : {std::pair{upper, "00ff00"}, std::pair{lower, "0000ff"}}) {
        const RunResult made = run_program(KV_MKTEXPACK_BIN,
                                           {"--image", image.string(), "--key", key, "--scale", "4", "--recolour",
                                            colour, "--game-id", "SLUS-00000", pack.string()},
                                           {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
        EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
    }
    return pack;
}

TEST(HdTexturesProcess, PiecesAreComposedIntoOneFace) {
    HdTexturesFixture fx;
    fx.enable_pack(write_pieces_pack(fx), "replacements = true\n");
    const PackRun run = fx.run("pieces");
    ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
    EXPECT_NE(run.run.out.find("': 2 replacements, 0 ambiguous, 0 ignored\n"), std::string::npos) << run.run.out;
    int blue = 0;
    for (int y = 90; y < 150; ++y)
        for (int x = 130; x < 190; ++x)
            blue += run.frame.at(x, y)[2] > 40 && run.frame.at(x, y)[0] < 8 && run.frame.at(x, y)[1] < 8;
    EXPECT_GT(green_pixels(run.frame), 100) << "the upper piece";
    EXPECT_GT(blue, 100) << "the lower piece";
}

// A composed face is kept: every later draw of the same texels and pieces
// finds it, on both renderers, so the composition is built once, not once
// a draw.
TEST(HdTexturesProcess, AComposedFaceIsBuiltOnce) {
    HdTexturesFixture fx;
    fx.enable_pack(write_pieces_pack(fx), "replacements = true\n");
    for (const char* mode : {"--headless", "--headless-opengl"}) {
        SCOPED_TRACE(mode);
        const fs::path dir = fx.tree.root / (mode + 2);
        fs::create_directories(dir);
        kvtest::KestravoProcess k;
        k.start({fx.exe.string(), mode, "--bios", fx.rom.string(), "--disc", fx.disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir,
                dir / "run.log");
        if (!k.reach_frame(kFrame)) {
            const std::string log = read_text(dir / "run.log");
            if (log.find("EGL") != std::string::npos) GTEST_SKIP() << "no EGL context on this host: " << log;
            FAIL() << log;
        }
        ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "host_pause"}, {"on", 1}}).value("ok", false));
        const nlohmann::json d = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
        const int builds = d.value("composition_builds", -1), hits = d.value("composition_hits", -1);
        // A face's texel box changes with its angle now and then: a few builds, found by most draws.
        EXPECT_GE(builds, 1) << d.dump();
        EXPECT_GT(hits, 10 * builds) << d.dump();
        EXPECT_EQ(d.value("ready_draws", 0), d.value("applied_draws", -1)) << d.dump();
    }
}

// The OpenGL renderer (a hidden EGL context) draws the cube's replacement
// in both pack formats, on the GPU from the image's cached GL copy.
TEST(HdTexturesProcess, TheOpenGlRendererDrawsBothPackFormats) {
    HdTexturesFixture fx;
    const fs::path yaml = fx.green_pack("gl", cube_key());
    const std::pair<const char*, fs::path> packs[] = {{"Hashes.ini", write_pack(fx.tree.root / "gl_hashes")},
                                                      {"config.yaml", yaml}};
    for (const auto& [format, pack] : packs) {
        SCOPED_TRACE(format);
        fx.enable_pack(pack, "replacements = true\n");
        const PackRun run = fx.run(std::string("gl_") + format, "--headless-opengl");
        if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
            GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
        EXPECT_GT(green_pixels(run.frame), 200) << "the cube shows the replacement";
        // The GPU sampled the image's GL copy (uploaded once, then found).
        const std::string line = "psxmorvek: GL texture replacements: ";
        const size_t at = run.run.out.find(line);
        ASSERT_NE(at, std::string::npos) << run.run.out;
        EXPECT_GT(std::atoll(run.run.out.c_str() + at + line.size()), 0) << run.run.out.substr(at, 160);
        EXPECT_NE(run.run.out.find(" 1 uploads, 0 evictions, 0 refused, 1 cached", at), std::string::npos)
            << run.run.out.substr(at, 160);
    }
}

// With perspective-correct texturing the cube's triangles carry weights; in
// HD-texture mode the GPU still draws them (with the replacement) and the
// rasteriser only keeps the title's texels in CPU VRAM: no draw is read
// back, drawn in software and uploaded.
TEST(HdTexturesProcess, OnOpenGlPerspectiveFacesStayOnTheGpu) {
    HdTexturesFixture fx;
    fx.enable_pack(fx.green_pack("persp", cube_key()), "replacements = true\n");
    write_text(fx.exe.parent_path() / "settings.toml", "[video]\nperspective_texturing = true\n");
    kvtest::KestravoProcess k;
    k.start({fx.exe.string(), "--headless-opengl", "--bios", fx.rom.string(), "--disc", fx.disc.string(),
             "--memcard-dir", (fx.tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"}, fx.tree.root,
            fx.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(kFrame)) << read_text(fx.tree.root / "run.log");
    const nlohmann::json j = k.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":0})"));
    k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_GT(j["textured_gpu_draws"].value("perspective_triangles", uint64_t(0)), 20u) << j.dump();
    EXPECT_GT(j["hd_textures"].value("gpu_draws", uint64_t(0)), 20u) << j.dump();
    EXPECT_EQ(j.value("textured_software_draws", uint64_t(99)), 0u) << j.dump();
}

// On OpenGL the session puts the renderer in HD-texture mode: the GPU draws
// the replacement while CPU VRAM, the copy the title reads, keeps the
// title's texels; the software renderer draws the replacement into VRAM.
// Both show the same cube; the GPU uploads the image once and reports it.
TEST(HdTexturesProcess, OnOpenGlTheTitleReadsItsOwnTexels) {
    HdTexturesFixture fx;
    const fs::path pack = fx.green_pack("mode", cube_key());
    fx.enable_pack(pack, "replacements = true\n");
    write_text(fx.exe.parent_path() / "settings.toml", "[video]\ninternal_resolution = \"1x\"\n");
    // Green words in both drawing buffers over the cube's box.
    const auto vram_green = [](const kvtest::KestravoProcess& k) {
        int n = 0;
        for (int top : {90, 256 + 90}) {
            const std::string hex =
                k.ask(nlohmann::json{{"cmd", "vram_peek"}, {"x", 130}, {"y", top}, {"w", 60}, {"h", 60}})
                    .value("hex", std::string());
            for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
                const unsigned p = unsigned(std::stoul(hex.substr(i, 4), nullptr, 16));
                n += (p & 31) < 2 && ((p >> 10) & 31) < 2 && ((p >> 5) & 31) > 5;
            }
        }
        return n;
    };
    struct Case {
        const char* mode;
        bool green_in_vram;
        const char* backend;
    };
    const Case cases[] = {{"--headless", true, "software"}, {"--headless-opengl", false, "opengl"}};
    Picture frames[2];
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.mode);
        const PackRun run = fx.run(std::string("capture_") + c.backend, c.mode);
        if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
            GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
        frames[i] = run.frame;
        EXPECT_GT(green_pixels(frames[i]), 200);
        // A second run, held after the cube has been drawn, is asked.
        const fs::path dir = fx.tree.root / c.backend;
        fs::create_directories(dir);
        kvtest::KestravoProcess k;
        k.start({fx.exe.string(), c.mode, "--bios", fx.rom.string(), "--disc", fx.disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir,
                dir / "run.log");
        ASSERT_TRUE(k.reach_frame(kFrame)) << read_text(dir / "run.log");
        ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "host_pause"}, {"on", 1}}).value("ok", false));
        EXPECT_EQ(vram_green(k) > 100, c.green_in_vram) << vram_green(k);
        const nlohmann::json d = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
        EXPECT_EQ(d.value("backend", std::string()), c.backend) << d.dump();
        // Both backends draw the replacement (software into VRAM itself).
        EXPECT_TRUE(d.value("replacement_backend_supported", false)) << d.dump();
        EXPECT_GT(d.value("applied_draws", 0), 0) << d.dump();
        // The GPU's copy is uploaded once and found from then on.
        EXPECT_EQ(d.value("gl_uploads", -1), c.green_in_vram ? 0 : 1) << d.dump();
        EXPECT_EQ(d.value("gl_evictions", -1), 0) << d.dump();
    }
    ASSERT_EQ(frames[0].width, frames[1].width);
    ASSERT_EQ(frames[0].height, frames[1].height);
    int differ = 0;
    for (int y = 90; y < 150; ++y)
        for (int x = 130; x < 190; ++x) differ += std::memcmp(frames[0].at(x, y), frames[1].at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0) << "the cube's box, software against OpenGL";
}

// Under OpenGL the replacement is sampled on the GPU at the internal scale:
// an image whose first column of every texel is red and the rest green
// shows only green at 1x (texel centres, as the rasteriser's staging), and
// red where a 4x pixel falls in a texel's first quarter.
TEST(HdTexturesProcess, TheGpuSamplesTheReplacementAtTheScale) {
    HdTexturesFixture fx;
    std::vector<uint8_t> rgba(1024 * 256 * 4, 255);
    for (int i = 0; i < 1024 * 256; ++i) {
        const bool first = (i % 1024) % 4 == 0;
        rgba[size_t(i) * 4 + 0] = first ? 255 : 0, rgba[size_t(i) * 4 + 1] = first ? 0 : 255,
                             rgba[size_t(i) * 4 + 2] = 0;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08x.png", crc_words(demo_texture()), crc_words(kCheckerClut));
    const std::vector<uint8_t> png = texfiles::png(rgba, 1024, 256);
    const fs::path pack = fx.tree.root / "striped";
    write_text(pack / "demo-texture-replacements" / name, std::string(png.begin(), png.end()));
    write_text(pack / "Hashes.ini", "[hashes]\n");
    fx.enable_pack(pack, "replacements = true\n");
    const auto red = [](const Picture& p) {
        int n = 0;
        for (int i = 0; i + 2 < int(p.rgb.size()); i += 3) n += p.rgb[i] > 40 && p.rgb[i + 1] < 8 && p.rgb[i + 2] < 8;
        return n;
    };
    const struct {
        const char* scale;
        bool red;
    } cases[] = {{"1x", false}, {"4x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        write_text(fx.exe.parent_path() / "settings.toml",
                   std::string("[video]\ninternal_resolution = \"") + c.scale + "\"\n");
        const PackRun run = fx.run(std::string("striped_") + c.scale, "--headless-opengl");
        if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
            GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
        EXPECT_GT(green_pixels(run.frame), 200);
        EXPECT_EQ(red(run.frame) > 50, c.red) << red(run.frame);
        EXPECT_NE(run.run.out.find("psxmorvek: GL texture replacements: "), std::string::npos) << run.run.out;
    }
}

// A pack that is not there, images that do not decode (one of them a JPEG
// declaring far more pixels than the decoder takes) and config.yaml names
// holding control bytes: each is said with its file and its reason, the
// run goes on, and the JPEG's declared size is never allocated.
TEST(HdTexturesProcess, HostilePacksAndImagesAreSaidWithTheirReasons) {
    HdTexturesFixture fx;
    // A baseline JPEG header declaring 8000x8000 pixels and then its end:
    // 256 MB of RGBA, four times the decoder's budget.
    std::string jpeg = "\xFF\xD8\xFF\xC0";
    jpeg += std::string("\x00\x11\x08\x1F\x40\x1F\x40\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 17);
    jpeg += "\xFF\xD9";
    const std::string key = cube_key();
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& pack)> make;  // returns the file the line names
        std::string said;  // after the file's name
    };
    const Case cases[] = {
        {"missing_folder", [](const fs::path& pack) { return pack; }, " does not exist"},
        {"not_an_image",
         [&](const fs::path& pack) {
             write_text(pack / "replacements" / (key + ".png"), "not an image at all");
             return pack / "replacements" / (key + ".png");
         },
         ": texture image must be PNG, JPEG, or WebP"},
        {"jpeg_of_huge_declared_size",
         [&](const fs::path& pack) {
             fs::remove(pack / "replacements" / (key + ".png"));
             write_text(pack / "replacements" / (key + ".jpg"), jpeg);
             return pack / "replacements" / (key + ".jpg");
         },
         ": texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"jpeg_cut_inside_its_header",
         [&](const fs::path& pack) {
             fs::remove(pack / "replacements" / (key + ".png"));
             write_text(pack / "replacements" / (key + ".jpg"), jpeg.substr(0, 11));
             return pack / "replacements" / (key + ".jpg");
         },
         ": malformed JPEG texture image header"},
        {"control_bytes_in_config_yaml",
         [](const fs::path& pack) {
             write_text(pack / "config.yaml", "\x1b[2J\x07: 1\n");
             return pack / "config.yaml";
         },
         ""},
    };
    long plain_rss_kb = 0;  // the run with an image that is no image at all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool missing = std::string(c.name) == "missing_folder";
        const fs::path pack = missing ? fx.tree.root / "nowhere" / "pack" : fx.green_pack(c.name, key);
        const fs::path file = c.make(pack);
        fx.enable_pack(pack, "replacements = true\n", false);
        const PackRun run = fx.run(std::string("hostile_") + c.name);
        const std::string& err = run.run.err;
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << err;
        EXPECT_GT(run.frame.width, 0) << "the run went on to its capture";
        if (missing) {
            EXPECT_NE(err.find("psxmorvek: HD textures: texture pack folder " + file.string() + c.said + "\n"),
                      std::string::npos)
                << err;
            EXPECT_EQ(run.run.out.find("psxmorvek: texture pack '"), std::string::npos) << run.run.out;
            EXPECT_FALSE(fs::exists(pack)) << "a pack folder that is not there is not made";
        } else if (c.said.empty()) {
            EXPECT_NE(err.find("psxmorvek: texture pack: unsupported config.yaml option: \\x1b[2J\\x07"),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a control byte reached the terminal";
        } else {
            const std::string line = "psxmorvek: texture pack: image failed: " + file.string() + c.said + "\n";
            const size_t at = err.find(line);
            EXPECT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said once";
            // The JPEG declares 256 MB of pixels; its run may take no more
            // than the run whose image was refused at its first bytes.
            if (!plain_rss_kb) plain_rss_kb = run.run.max_rss_kb;
            EXPECT_LT(run.run.max_rss_kb, plain_rss_kb + 64 * 1024) << "the declared size was allocated";
        }
    }
}

// The tool writes config.yaml-layout replacements as JPEG and WebP too; the
// install check and the program take either.
TEST(HdTexturesProcess, JpegAndWebpReplacementsAreDrawn) {
    HdTexturesFixture fx;
    const fs::path image = fx.tree.root / "cube.png";
    texfiles::write_file(image, texfiles::png(texfiles::solid(32, 32, 90, 90, 90, 255), 32, 32));
    for (const char* format : {"jpg", "webp"}) {
        SCOPED_TRACE(format);
        const fs::path pack = fx.tree.root / (std::string("as_") + format);
        const RunResult made =
            run_program(KV_MKTEXPACK_BIN,
                        {"--image", image.string(), "--key", cube_key(), "--scale", "4", "--recolour", "00ff00",
                         "--format", format, "--game-id", "SLUS-00000", pack.string()},
                        {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        EXPECT_TRUE(fs::exists(pack / "replacements" / (cube_key() + "." + format)));
        fx.enable_pack(pack, "replacements = true\n");
        const PackRun run = fx.run(std::string("as_") + format);
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
        EXPECT_EQ(run.run.err.find("Not installed"), std::string::npos) << run.run.err;
        EXPECT_GT(green_pixels(run.frame), 200);
    }
    const RunResult hashes =
        run_program(KV_MKTEXPACK_BIN, {"--image", image.string(), "--key", "0A1B2C3D-index", "--format", "jpg", "x"},
                    {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
    EXPECT_EQ(hashes.exit_code, 1);
    EXPECT_NE(hashes.err.find("a Hashes.ini pack takes PNG replacements only"), std::string::npos) << hashes.err;
}

// Rewind with the pack active: every history entry keeps the pack's
// tracking beside its image, and a rewind load puts it back, so the cube
// stays replaced after the load although the demo uploads its texture only
// at its start.
TEST(HdTexturesProcess, RewindKeepsTheReplacementAcrossALoad) {
    HdTexturesFixture fx;
    const std::string exe_bytes = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "demo_disc.exe");
    ASSERT_GT(exe_bytes.size(), 0x800u);
    write_demo_title(fx.exe.parent_path(), exe_bytes, fx.disc);
    fx.enable_pack(write_pack(fx.tree.root / "pack"), "replacements = true\n");
    kvtest::KestravoProcess k;
    k.start({fx.exe.string(), "--headless", "--bios", fx.rom.string(), "--disc", fx.disc.string(), "--memcard-dir",
             (fx.tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1", "PSX_REWIND=1",
             "PSX_REWIND_INTERVAL=1"},
            fx.tree.root, fx.tree.root / "rewind.log");
    ASSERT_TRUE(k.reach_frame(100)) << read_text(fx.tree.root / "rewind.log");
    auto status = [&] { return k.ask(nlohmann::json{{"cmd", "rewind_status"}}); };
    auto uploads = [&] { return k.ask(nlohmann::json{{"cmd", "hd_uploads"}, {"x", 645}, {"y", 300}}); };
    const nlohmann::json before = status();
    EXPECT_EQ(before.value("snaps", 0), 50) << before.dump();
    // 50 entries, each with the tracking of one upload: a few hundred bytes, far below the history's cap.
    EXPECT_GE(before.value("hd_residency_bytes", 0u), 50u * 16) << before.dump();
    EXPECT_EQ(uploads().value("count", 0), 1);

    // The host pad: the view's shortcut, one step back, Cross loads.
    auto hold_until = [&](const char* word, auto done, int frames_after = 0) {
        k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", word}});
        bool ok = false;
        for (int i = 0; i < 3000 && !ok; ++i) ok = done(status());
        if (ok && frames_after)
            k.reach_frame(k.ask(nlohmann::json{{"cmd", "frame"}}).value("frame", uint64_t(0)) + frames_after);
        k.ask(nlohmann::json{{"cmd", "set_input"}, {"layer", "host"}, {"buttons", "0xFFFF"}});
        for (int i = 0; i < 4; ++i) status();
        return ok;
    };
    ASSERT_TRUE(hold_until("0xFFFA", [](const nlohmann::json& j) { return j.value("open", false); }));
    const int64_t newest = status().value("selected", int64_t(-1));
    ASSERT_TRUE(hold_until("0xFF7F", [&](const nlohmann::json& j) { return j.value("selected", newest) != newest; }));
    // Cross stays held for frames after the load: it loaded the entry, so
    // the game must not see it (the demo would switch its cube to flat).
    ASSERT_TRUE(hold_until(
        "0xBFFF", [](const nlohmann::json& j) { return !j.value("open", true); }, 10));
    bool loaded = false;
    for (int i = 0; i < 3000 && !loaded; ++i) {
        k.reach_frame(k.ask(nlohmann::json{{"cmd", "frame"}}).value("frame", uint64_t(0)) + 1);
        loaded = read_text(fx.tree.root / "rewind.log").find("psxmorvek: rewind: loaded frame ") != std::string::npos;
    }
    ASSERT_TRUE(loaded) << read_text(fx.tree.root / "rewind.log");
    const uint64_t at = k.ask(nlohmann::json{{"cmd", "frame"}}).value("frame", uint64_t(0));
    const int applied = k.ask(nlohmann::json{{"cmd", "hd_textures"}}).value("applied_draws", 0);
    ASSERT_TRUE(k.reach_frame(at + 10));
    const nlohmann::json up = uploads();
    ASSERT_EQ(up.value("count", 0), 1) << "the tracked upload is back: " << up.dump();
    EXPECT_EQ(up["uploads"][0].value("in_pack", 0), 1);
    EXPECT_GT(k.ask(nlohmann::json{{"cmd", "hd_textures"}}).value("applied_draws", 0), applied)
        << "the cube is still replaced after the load";
}

// A pack naming the cube by its page region: the region is hashed once and
// found again by the later draws whose texel box differs (each box is its
// own answer), and the cube is drawn from the pack.
TEST(HdTexturesProcess, TheCubesPageRegionIsHashedOnce) {
    HdTexturesFixture fx;
    const fs::path pack = fx.green_pack("page", cube_page_key());
    fx.enable_pack(pack, "replacements = true\n");
    const fs::path dir = fx.tree.root / "page_run";
    fs::create_directories(dir);
    kvtest::KestravoProcess k;
    fx.start_in(k, dir);
    ASSERT_TRUE(k.reach_frame(kFrame)) << read_text(dir / "run.log");
    ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "host_pause"}, {"on", 1}}).value("ok", false));
    const nlohmann::json d = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
    EXPECT_GT(d.value("applied_draws", 0), 0) << d.dump();
    EXPECT_GE(d.value("hash_cache_entries", 0), 1) << d.dump();
    EXPECT_GT(d.value("hash_cache_hits", 0), d.value("hash_cache_misses", -1)) << d.dump();
}

// HD-texture mode with the OpenGL render thread: the session is asked on
// the render thread, where the draws and uploads run, and the GPU draws the
// replacement. The thread keeps the draws (it is not held frame after
// frame) and the captured cube is the one the direct run shows.
TEST(HdTexturesProcess, TheRenderThreadDrawsTheReplacement) {
    HdTexturesFixture fx;
    const fs::path pack = fx.green_pack("threaded", cube_key());
    fx.enable_pack(pack, "replacements = true\n");
    struct Case {
        const char* name;
        const char* video;  // settings.toml [video] lines
        bool threaded;
    };
    const Case cases[] = {{"direct", "", false}, {"render_thread", "render_thread = true\n", true}};
    Picture frames[2];
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        write_text(fx.exe.parent_path() / "settings.toml", std::string("[video]\n") + c.video);
        const PackRun run = fx.run(c.name, "--headless-opengl");
        if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
            GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
        ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
        frames[i] = run.frame;
        const std::string& log = run.run.out;
        EXPECT_GT(green_pixels(run.frame), 200) << "the cube shows the replacement";
        const std::string line = "psxmorvek: GL texture replacements: ";
        const size_t gl = log.find(line);
        ASSERT_NE(gl, std::string::npos) << log;
        EXPECT_GT(std::atoll(log.c_str() + gl + line.size()), 0) << log.substr(gl, 160);
        const std::string off = "psxmorvek: render thread off (";
        const size_t at = log.find(off);
        ASSERT_EQ(at != std::string::npos, c.threaded) << log;
        if (c.threaded) {
            EXPECT_NE(log.find("psxmorvek: render thread on (OpenGL"), std::string::npos) << log;
            EXPECT_GT(std::atoll(log.c_str() + at + off.size()), 5000) << log.substr(at, 160);
        }
    }
    ASSERT_EQ(frames[0].width, frames[1].width);
    ASSERT_EQ(frames[0].height, frames[1].height);
    int differ = 0;
    for (int y = 0; y < frames[0].height; ++y)
        for (int x = 0; x < frames[0].width; ++x) differ += std::memcmp(frames[0].at(x, y), frames[1].at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0) << "the frame, direct against the render thread";
}

// Dumping with the render thread: the draws are observed where they run,
// and the dumps are those of the software renderer's run.
TEST(HdTexturesProcess, TheRenderThreadDumpsWhatItDraws) {
    HdTexturesFixture fx;
    const fs::path root = fx.tree.root / "threaded_dumps";
    fx.enable_pack(root, "replacements = false\ndump = true\n");
    write_text(fx.exe.parent_path() / "settings.toml", "[video]\nrender_thread = true\n");
    const PackRun run = fx.run("threaded_dumps", "--headless-opengl");
    if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
        GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
    ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
    EXPECT_NE(run.run.out.find("psxmorvek: render thread on (OpenGL"), std::string::npos) << run.run.out;
    const std::vector<std::string> dumped = folder_names(root / "dumps");
    ASSERT_EQ(dumped.size(), 2u) << "the font's area and the cube's checker";
    EXPECT_TRUE(std::find(dumped.begin(), dumped.end(), cube_key() + ".png") != dumped.end());
}

// In HD-texture mode the GPU draws the enhanced picture while CPU VRAM, the
// copy the title reads back, stays what the console draws: with bilinear
// filtering asked for, the software copy of the fixture's magnified
// checker is drawn unfiltered, word for word the software renderer's copy
// without filtering (which its own bilinear run does change).
TEST(HdTexturesProcess, InHdModeTheTitlesCopyIsDrawnUnfiltered) {
    HdTexturesFixture fx;
    write_bios(fx.tree.root, "bios.rom");
    write_program_disc(fx.tree.root, "disc.iso", fixture_program("textured_picture.exe", 1000000));
    fs::create_directories(fx.tree.root / "hdmode");  // an empty pack: HD mode with nothing to replace
    fx.enable_pack(fx.tree.root / "hdmode", "replacements = true\n", false);
    struct Case {
        const char* name;
        const char* mode;
        const char* filter;
    };
    const Case cases[] = {{"software_nearest", "--headless", "nearest"},
                          {"software_bilinear", "--headless", "bilinear"},
                          {"opengl_bilinear", "--headless-opengl", "bilinear"}};
    std::string words[3];
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        write_text(fx.exe.parent_path() / "settings.toml",
                   std::string("[video]\ninternal_resolution = \"1x\"\ntexture_filtering = \"") + c.filter + "\"\n");
        const fs::path dir = fx.tree.root / c.name;
        fs::create_directories(dir);
        kvtest::KestravoProcess k;
        k.start({fx.exe.string(), c.mode, "--bios", (fx.tree.root / "bios.rom").string(), "--disc",
                 (fx.tree.root / "disc.iso").string(), "--memcard-dir", (dir / "cards").string(), "--debug-port",
                 std::to_string(k.port())},
                {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe"},
                dir, dir / "run.log");
        if (!k.reach_frame(30)) {
            const std::string log = read_text(dir / "run.log");
            if (log.find("EGL") != std::string::npos) GTEST_SKIP() << "no EGL context on this host: " << log;
            FAIL() << log;
        }
        ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "host_pause"}, {"on", 1}}).value("ok", false));
        const nlohmann::json d = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
        EXPECT_TRUE(d.value("replacements", false)) << d.dump();
        // The textured triangle's box, (20,12)-(300,228), in 128-word tiles.
        for (int y = 0; y < 256; y += 128)
            for (int x = 0; x < 384; x += 128)
                words[i] += k.ask(nlohmann::json{{"cmd", "vram_peek"}, {"x", x}, {"y", y}, {"w", 128}, {"h", 128}})
                                .value("hex", std::string());
        EXPECT_EQ(words[i].size(), 6u * 128 * 128 * 4);
    }
    EXPECT_NE(words[1], words[0]) << "the rasteriser filters the checker when it draws the picture";
    EXPECT_EQ(words[2], words[0]) << "in HD-texture mode the title's copy is the unfiltered one";
}

// The render thread in HD-texture mode: a slot saved while the thread draws
// holds the VRAM the pack's tracking was saved against (the thread's own
// copy, the one the title reads), so a fresh process restores the
// residency and draws the replacement at once.
TEST(HdTexturesProcess, ASlotSavedFromTheRenderThreadKeepsTheReplacement) {
    HdTexturesFixture fx;
    const std::string exe_bytes = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "demo_disc.exe");
    ASSERT_GT(exe_bytes.size(), 0x800u);
    write_demo_title(fx.exe.parent_path(), exe_bytes, fx.disc);
    fx.enable_pack(write_pack(fx.tree.root / "pack"), "replacements = true\n");
    write_text(fx.exe.parent_path() / "settings.toml", "[video]\nrender_thread = true\n");
    const fs::path cards = fx.tree.root / "cards";
    {
        kvtest::KestravoProcess k;
        k.start({fx.exe.string(), "--headless-opengl", "--bios", fx.rom.string(), "--disc", fx.disc.string(),
                 "--memcard-dir", cards.string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (fx.tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, fx.tree.root,
                fx.tree.root / "save.log");
        if (!k.reach_frame(30)) {
            const std::string log = read_text(fx.tree.root / "save.log");
            if (log.find("EGL") != std::string::npos) GTEST_SKIP() << "no EGL context on this host: " << log;
            FAIL() << log;
        }
        const nlohmann::json j = k.ask(std::string("{\"id\":2,\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}"));
        ASSERT_TRUE(j.value("ok", false)) << j.dump() << read_text(fx.tree.root / "save.log");
        bool saved = false;
        for (int i = 0; i < 3000 && !saved; ++i) {
            const nlohmann::json st = k.ask(std::string("{\"id\":3,\"cmd\":\"savestate_status\"}"));
            saved = st.value("pending", 1) == 0 && st.value("generation", 0) > 0;
            if (!saved) k.reach_frame(k.ask(nlohmann::json{{"cmd", "frame"}}).value("frame", uint64_t(0)) + 1);
        }
        ASSERT_TRUE(saved) << read_text(fx.tree.root / "save.log");
        const nlohmann::json rt = k.ask(nlohmann::json{{"cmd", "render_thread"}});
        EXPECT_EQ(rt.value("active", 0), 1) << rt.dump();
    }
    const fs::path out = fx.tree.root / "resumed";
    fs::create_directories(out);
    const RunResult r = run_program(
        fx.exe,
        {"--headless", "--bios", fx.rom.string(), "--disc", fx.disc.string(), "--memcard-dir", cards.string(),
         "--capture-out", out.string(), "--capture-from", "3", "--capture-to", "3", "--exit-at-frame", "4"},
        {{"HOME", (fx.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_LOAD_SLOT", "0"}}, out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("savestate: LOADED slot 0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("residency not restored"), std::string::npos) << r.err;
    EXPECT_GT(green_pixels(read_png(out / "frame_000003.png")), 200) << "the first frames after the load are replaced";
}

// The debug server's hd_textures switches dumping on and off (off writes
// what was recorded: the font's area and the cube's checker) and reloads
// the pack: the reloaded session keeps the uploads tracked so far, so the
// cube, uploaded once at the start, is still replaced after the reload.
TEST(HdTexturesProcess, TheDebugServerSwitchesDumpingAndReloads) {
    HdTexturesFixture fx;
    const fs::path pack = fx.green_pack("switched", cube_key());
    fx.enable_pack(pack, "replacements = true\ndump = false\n");
    const fs::path dir = fx.tree.root / "switched_run";
    fs::create_directories(dir);
    kvtest::KestravoProcess k;
    fx.start_in(k, dir);
    ASSERT_TRUE(k.reach_frame(20)) << read_text(dir / "run.log");
    auto frame = [&] { return k.ask(nlohmann::json{{"cmd", "frame"}}).value("frame", uint64_t(0)); };
    const nlohmann::json on = k.ask(nlohmann::json{{"cmd", "hd_textures"}, {"dump", 1}});
    EXPECT_TRUE(on.value("dump", false)) << on.dump();
    ASSERT_TRUE(k.reach_frame(frame() + 10));
    const nlohmann::json off = k.ask(nlohmann::json{{"cmd", "hd_textures"}, {"dump", 0}});
    EXPECT_FALSE(off.value("dump", true)) << off.dump();
    EXPECT_EQ(off.value("dumped_textures", 0), 2) << off.dump();
    const std::vector<std::string> dumped = folder_names(pack / "dumps");
    EXPECT_EQ(dumped.size(), 2u);
    EXPECT_TRUE(std::find(dumped.begin(), dumped.end(), cube_key() + ".png") != dumped.end());

    const nlohmann::json reloaded = k.ask(nlohmann::json{{"cmd", "hd_textures"}, {"reload", 1}});
    ASSERT_TRUE(reloaded.value("ok", false)) << reloaded.dump();
    EXPECT_EQ(reloaded.value("applied_draws", -1), 0) << "a new session counts afresh: " << reloaded.dump();
    ASSERT_TRUE(k.reach_frame(frame() + 10));
    const nlohmann::json after = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
    EXPECT_GT(after.value("applied_draws", 0), 0) << "the tracked upload came along: " << after.dump();
    k.quit_and_reap();
    const std::string log = read_text(dir / "run.log");
    const std::string counts = "psxmorvek: texture pack '" + pack.string() + "': 1 replacements";
    const size_t first = log.find(counts);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(counts, first + 1), std::string::npos) << "configured again by the reload: " << log;
}

// A relaunch ends the session before the program starts again in the same
// process: what it drew with dumping on is written first, whole, so the
// dumps are all there (and no temporary beside them) though the relaunched
// program no longer dumps.
TEST(HdTexturesProcess, ARelaunchWritesTheDumpsItRecorded) {
    HdTexturesFixture fx;
    const fs::path root = fx.tree.root / "relaunch_dumps";
    fx.enable_pack(root, "replacements = false\ndump = true\n");
    const fs::path dir = fx.tree.root / "relaunch_run";
    fs::create_directories(dir);
    kvtest::KestravoProcess k;
    fx.start_in(k, dir);
    ASSERT_TRUE(k.reach_frame(kFrame)) << read_text(dir / "run.log");
    // The program that comes back runs without the pack.
    write_text(fx.mods() / "state.toml", "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = false\n");
    ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "relaunch"}}).value("ok", false));
    bool again = false;
    for (int i = 0; i < 3000 && !again; ++i) {
        const std::string log = read_text(dir / "run.log");
        size_t starts = 0;
        for (size_t at = log.find("main() entered"); at != std::string::npos; at = log.find("main() entered", at + 1))
            ++starts;
        again = starts == 2;
        if (!again) usleep(10000);
    }
    ASSERT_TRUE(again) << read_text(dir / "run.log");
    ASSERT_TRUE(k.reach_frame(5)) << read_text(dir / "run.log");
    const nlohmann::json after = k.ask(nlohmann::json{{"cmd", "hd_textures"}});
    EXPECT_FALSE(after.value("dump", true)) << after.dump();
    k.quit_and_reap();
    const std::vector<std::string> dumped = folder_names(root / "dumps");
    EXPECT_EQ(dumped.size(), 2u) << "the font's area and the cube's checker, nothing else";
    EXPECT_TRUE(std::find(dumped.begin(), dumped.end(), cube_key() + ".png") != dumped.end());
}

// A dumping run that died between writing a dump's temporary and renaming
// it left the temporary in the pack's dumps folder; the next run that opens
// the pack removes it, and only it.
TEST(HdTexturesProcess, ADeadRunsDumpTemporaryIsRemoved) {
    HdTexturesFixture fx;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    const fs::path root = fx.tree.root / "swept";
    const fs::path gone = root / "dumps" / (cube_key() + ".png.tmp-kestravo-" + std::to_string(child) + "-0");
    const fs::path kept = root / "dumps" / (cube_key() + ".png.tmp-kestravo-" + std::to_string(getpid()) + "-0");
    write_text(gone, "partial");
    write_text(kept, "partial");
    fx.enable_pack(root, "replacements = false\ndump = true\n");
    const PackRun run = fx.run("swept");
    ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
    EXPECT_FALSE(fs::exists(gone)) << run.run.err;
    EXPECT_TRUE(fs::exists(kept)) << "a writer still running keeps its temporary";
    EXPECT_NE(run.run.err.find("kestravo: removed leftover temporary file " + gone.string() + "\n"), std::string::npos)
        << run.run.err;
    EXPECT_TRUE(fs::exists(root / "dumps" / (cube_key() + ".png"))) << "the run dumps as before";
}

// Dumps and the VRAM they were drawn from make a Hashes.ini pack: the tool
// finds each dump's upload and palette in the VRAM image (read through the
// debug server) by their XXH3 and names the replacement by their CRC-32s,
// the cube's key as the hand-made pack names it; under OpenGL the pack
// replaces the cube.
TEST(HdTexturesProcess, DumpsAndTheirVramMakeAHashesPack) {
    HdTexturesFixture fx;
    const fs::path root = fx.tree.root / "dumping";
    fx.enable_pack(root, "replacements = false\ndump = true\n");
    const fs::path dir = fx.tree.root / "dump_run";
    fs::create_directories(dir);
    std::string bytes;
    {
        kvtest::KestravoProcess k;
        fx.start_in(k, dir);
        ASSERT_TRUE(k.reach_frame(kFrame)) << read_text(dir / "run.log");
        ASSERT_TRUE(k.ask(nlohmann::json{{"cmd", "host_pause"}, {"on", 1}}).value("ok", false));
        std::vector<uint16_t> vram(1024 * 512);
        for (int y = 0; y < 512; y += 128)
            for (int x = 0; x < 1024; x += 128) {
                const std::string hex =
                    k.ask(nlohmann::json{{"cmd", "vram_peek"}, {"x", x}, {"y", y}, {"w", 128}, {"h", 128}})
                        .value("hex", std::string());
                ASSERT_EQ(hex.size(), 128u * 128 * 4);
                for (size_t i = 0; i < 128 * 128; ++i)
                    vram[size_t(y + int(i / 128)) * 1024 + size_t(x) + i % 128] =
                        uint16_t(std::stoul(hex.substr(i * 4, 4), nullptr, 16));
            }
        for (uint16_t w : vram) bytes.insert(bytes.end(), {char(w & 0xFF), char(w >> 8)});
        k.quit_and_reap();
    }
    write_text(fx.tree.root / "vram.bin", bytes);
    ASSERT_EQ(folder_names(root / "dumps").size(), 2u) << "the font's area and the cube's checker";

    const fs::path pack = fx.tree.root / "hashes_from_dumps";
    const RunResult made =
        run_program(KV_MKTEXPACK_BIN,
                    {"--dumps", (root / "dumps").string(), "--vram", (fx.tree.root / "vram.bin").string(), "--scale",
                     "4", "--recolour", "00ff00", pack.string()},
                    {{"PATH", "/usr/bin:/bin"}}, fx.tree.root);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    char cube[40];
    std::snprintf(cube, sizeof cube, "%08x-%08x.png (1024x256)", crc_words(demo_texture()), crc_words(kCheckerClut));
    EXPECT_NE(made.out.find(cube), std::string::npos) << made.out << made.err;
    EXPECT_TRUE(fs::exists(pack / "Hashes.ini"));

    fx.enable_pack(pack, "replacements = true\n");
    const PackRun run = fx.run("hashes_from_dumps_gl", "--headless-opengl");
    if (run.run.exit_code == 1 && run.run.err.find("EGL") != std::string::npos)
        GTEST_SKIP() << "no EGL context on this host: " << run.run.err;
    ASSERT_EQ(run.run.exit_code, 0) << run.run.out << run.run.err;
    EXPECT_NE(run.run.out.find("psxmorvek: texture pack '" + pack.string() + "': "), std::string::npos) << run.run.out;
    EXPECT_GT(green_pixels(run.frame), 200) << "the cube shows the pack made from its dump and VRAM";
}

}  // namespace

// A package's default pack folder stays inside the package: a default that
// climbs out, an absolute one, or a link inside the package pointing out is
// never used; one inside is.
TEST(HdTexturesProcess, APackagesDefaultFolderStaysInsideThePackage) {
    struct Case {
        const char* name;
        const char* def;  // the resource's default, relative to the package folder
        bool used;
        const char* refusal;  // on stderr when not used
    };
    const Case cases[] = {
        {"inside", "pack", true, ""},
        {"climbs_out", "../../../../outside", false, "resource default must be a safe package-relative file or folder"},
        {"absolute", "", false, "resource default must be a safe package-relative file or folder"},
        {"link_out", "linked", false, "HD textures require a selected pack folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HdTexturesFixture fx;
        const fs::path package = fx.mods() / "installed" / "kv.hd-pack" / "1.0.0";
        const fs::path outside = write_pack(fx.exe.parent_path() / "outside");
        write_pack(package / "pack");
        fs::create_directory_symlink(outside, package / "linked");
        const std::string def = *c.def ? std::string(c.def) : outside.string();
        write_text(package / "manifest.toml",
                   "format_version = 5\nid = \"kv.hd-pack\"\nversion = \"1.0.0\"\nname = \"HD "
                   "pack\"\n[[target]]\ngame_id = \"*\"\n"
                   "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
                   "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                   "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                   "default = \"" +
                       def + "\"\n");
        write_text(fx.mods() / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"kv.hd-pack\"\nid = \"hd\"\nenabled = true\n");
        const PackRun r = fx.run(c.name);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
        const bool configured = r.run.out.find("psxmorvek: HD textures: ") != std::string::npos;
        EXPECT_EQ(configured, c.used) << r.run.out << r.run.err;
        if (c.used) {
            EXPECT_NE(r.run.out.find("psxmorvek: HD textures: " + (package / "pack").string() + " (replacements on"),
                      std::string::npos)
                << r.run.out;
            EXPECT_GT(green_pixels(r.frame), 200) << "the cube shows the package's own pack";
        } else {
            EXPECT_NE(r.run.err.find(c.refusal), std::string::npos) << r.run.err;
            EXPECT_EQ(green_pixels(r.frame), 0) << "nothing from outside the package is drawn";
        }
    }
}

// A mod file nesting arrays thousands deep (a few dozen KiB) is refused with
// its line before the TOML reader sees it: the reader's recursion ran out of
// stack and the start crashed. The run goes on without the pack.
TEST(HdTexturesProcess, ModFilesNestedTooDeepAreRefusedAndTheRunGoesOn) {
    const std::string deep = "deep = " + std::string(20000, '[') + std::string(20000, ']') + "\n";
    struct Case {
        const char* name;
        std::function<fs::path(const HdTexturesFixture&, const fs::path& pack)> file;  // the file made too deep
        const char* refusal;
    };
    const Case cases[] = {
        {"state", [](const HdTexturesFixture& fx, const fs::path&) { return fx.mods() / "state.toml"; },
         "arrays and inline tables nest too deep (line "},
        {"manifest",
         [](const HdTexturesFixture& fx, const fs::path&) {
             return fx.mods() / "installed" / "kv.hd-pack" / "1.0.0" / "manifest.toml";
         },
         "arrays and inline tables nest too deep (line "},
        {"texture_pack", [](const HdTexturesFixture&, const fs::path& pack) { return pack / "texture-pack.toml"; },
         "texture-pack.toml nests arrays and inline tables too deep (line "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HdTexturesFixture fx;
        const fs::path pack = fx.green_pack(std::string("deep_") + c.name, cube_key());
        fx.enable_pack(pack, "replacements = true\n");
        const fs::path file = c.file(fx, pack);
        write_text(file, (fs::exists(file) ? read_text(file) : std::string()) + deep);
        const PackRun r = fx.run(c.name);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
        EXPECT_NE((r.run.out + r.run.err).find(c.refusal), std::string::npos) << r.run.out << r.run.err;
        EXPECT_EQ(green_pixels(r.frame), 0) << "the pack is not used";
        EXPECT_GT(r.frame.width, 0) << "the run drew its frames";
    }
}
