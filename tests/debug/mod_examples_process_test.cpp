// The examples of docs/modding.md as an author meets them: each package
// folder of examples/mods/ installed beside the program, the demo started
// headless, and the effect the doc's example table states read back (the
// RAM bytes at an address after the program's entry point, or a pixel of a
// captured frame).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "psx_texture_image.h"

namespace fs = std::filesystem;

namespace {

// An effect the doc states: `hex` bytes of RAM at `address`, or, with
// `frame` set, the colour `hex` of the captured frame's pixel (x, y).
struct Example {
    std::string id, address, hex;
    size_t length = 0;
    uint64_t frame = 0;
    int x = 0, y = 0;
};

// The rows of the doc's example table that state a read_ram effect or a
// captured pixel.
std::vector<Example> examples_of_the_doc() {
    std::ifstream in(fs::path(KV_SOURCE_DIR) / "docs" / "modding.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::regex row(
        R"(\| `([a-z0-9.\-/]+)` \|[^|]*\| debug `read_ram` at (0x[0-9A-Fa-f]+), (\d+) bytes, gives `([0-9a-f]+)` \|)");
    std::vector<Example> out;
    const std::string all = text.str();
    for (std::sregex_iterator it(all.begin(), all.end(), row), end; it != end; ++it)
        out.push_back({(*it)[1], (*it)[2], (*it)[4], size_t(std::stoul((*it)[3]))});
    const std::regex pixel(
        R"(\| `([a-z0-9.\-/]+)` \|[^|]*\| frame (\d+) of a capture \(`--capture-out`\), pixel \((\d+), (\d+)\) is `([0-9a-f]{6})` \|)");
    for (std::sregex_iterator it(all.begin(), all.end(), pixel), end; it != end; ++it)
        out.push_back({(*it)[1], "", (*it)[5], 0, std::stoull((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
    return out;
}

}  // namespace

TEST(ModExamplesProcess, EachExampleHasTheEffectItsDocStates) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const std::vector<Example> examples = examples_of_the_doc();
    ASSERT_GE(examples.size(), 5u)
        << "the RAM patch, the disc overlay, the derived disc, the texture pack and the translation";
    for (const Example& e : examples) {
        SCOPED_TRACE(e.id);
        // A translation table goes beside the program; a package into
        // mods/installed/.
        const bool table = e.id.rfind("translations/", 0) == 0;
        const fs::path source = fs::path(KV_SOURCE_DIR) / "examples" / (table ? e.id : "mods/" + e.id);
        ASSERT_TRUE(fs::exists(table ? source : source / "manifest.toml"));
        // As the doc says: a package without features is switched on as a
        // whole, and a derived disc starts from a cue naming the data track
        // alone.
        const std::string manifest = table ? "" : kvtest::file_bytes(source / "manifest.toml");
        const bool whole = !table && manifest.find("\n[[feature]]") == std::string::npos;
        const bool derived = manifest.find("\n[[derived_disc]]") != std::string::npos;
        std::string name = "mod_example_" + e.id;
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path disc = fs::current_path() / (name + "_disc");
        std::vector<std::string> args;
        if (derived) {
            fs::remove_all(disc);
            fs::create_directories(disc);
            for (const char* f : {"kestravo_demo.bin", "kestravo_demo.game.toml"})
                fs::copy_file(fs::path(KV_BINARY_DIR) / "demo_disc" / f, disc / f);
            std::ofstream(disc / "kestravo_demo.cue")
                << "FILE \"kestravo_demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
            args = {"--disc", (disc / "kestravo_demo.cue").string()};
        }
        const fs::path capture = fs::current_path() / (name + "_capture");
        if (e.frame) {
            fs::remove_all(capture);
            fs::create_directories(capture);
            args.insert(args.end(), {"--capture-out", capture.string(), "--capture-from", std::to_string(e.frame),
                                     "--capture-to", std::to_string(e.frame)});
        }
        kvtest::Kestravo k(name, "", {}, args, "", {}, [&](const fs::path& install) {
            if (table) {
                fs::create_directories(install / "translations");
                fs::copy_file(source, install / e.id);
                return;
            }
            const fs::path dir = install / "mods" / "installed" / e.id / "1.0.0";
            fs::create_directories(dir.parent_path());
            fs::copy(source, dir, fs::copy_options::recursive);
            if (whole)
                std::ofstream(install / "mods" / "state.toml")
                    << "format_version = 2\n[[package]]\nid = \"" << e.id << "\"\nenabled = true\n";
        });
        // A glyph label is written once the title's line is in RAM.
        bool patched = !table;
        for (uint64_t f = 40; f <= 2000 && !patched; f += 20) {
            ASSERT_TRUE(k.run_to(f)) << kvtest::file_bytes(k.dir / "run.log");
            const nlohmann::json g = k.ask({{"cmd", "xlate"}, {"sub", "glyph"}}).value("xlate", nlohmann::json());
            patched = g.is_array() && g.size() == 1 && g[0].value("patched", false);
        }
        EXPECT_TRUE(patched) << kvtest::file_bytes(k.dir / "run.log");
        if (e.frame) {
            char leaf[32];
            std::snprintf(leaf, sizeof leaf, "frame_%06llu.png", static_cast<unsigned long long>(e.frame));
            // The run ends by itself once its capture is complete.
            k.proc.signal_and_reap(0, 3000);
            const std::string png = kvtest::file_bytes(capture / leaf);
            DecodedTextureImage image;
            std::string why;
            ASSERT_TRUE(texture_image_decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(),
                                             kTextureImageMaxBytes, &image, &why))
                << why << kvtest::file_bytes(k.dir / "run.log");
            ASSERT_TRUE(e.x < image.width && uint32_t(e.y) < image.height);
            const uint8_t* p = &image.pixels[(size_t(e.y) * size_t(image.width) + size_t(e.x)) * 4];
            char colour[8];
            std::snprintf(colour, sizeof colour, "%02x%02x%02x", p[0], p[1], p[2]);
            EXPECT_EQ(colour, e.hex) << kvtest::file_bytes(k.dir / "run.log");
        } else {
            ASSERT_TRUE(k.run_to(40)) << kvtest::file_bytes(k.dir / "run.log");
            EXPECT_EQ(k.ask({{"cmd", "read_ram"}, {"addr", e.address}, {"len", e.length}}).value("hex", ""), e.hex)
                << kvtest::file_bytes(k.dir / "run.log");
        }
        if (derived) {
            EXPECT_NE(kvtest::file_bytes(k.dir / "run.log").find("psxmorvek: cached derived disc "), std::string::npos)
                << kvtest::file_bytes(k.dir / "run.log");
        }
        fs::remove_all(disc);
        fs::remove_all(capture);
    }
}
