// The mod plan the start resolves for the demo disc ("KESTRAVO-DEMO"): a
// donor resource verified from the player's copy of a disc and named in the
// plan by its format, size and digest (so two installs agree), a plug-in
// the program lacks, two packages' clashing writes and an overlay over stock
// bytes other than it expects refusing the plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "startup_process.h"

using namespace startup_test;
namespace fs = std::filesystem;

namespace {

const fs::path kDemo = fs::path(KV_BINARY_DIR) / "demo_disc";

std::string sha256sum(const fs::path& file) {
    const RunResult r =
        run_program("/usr/bin/sha256sum", {file.string()}, {{"PATH", "/usr/bin:/bin"}}, file.parent_path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
}

std::string head(const std::string& id) {
    return "format_version = 8\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = " +
           "\"KESTRAVO-DEMO\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";
}

std::string donor_resource(const std::string& format, uint64_t size, const std::string& sha) {
    return "[[resource]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor disc\"\nformat = \"" + format +
           "\"\nsize = " + std::to_string(size) + "\nsha256 = \"" + sha + "\"\n";
}

std::string choose_donor(const std::string& id, const fs::path& donor) {
    return "format_version = 2\n[[package]]\nid = \"" + id + "\"\n[[feature]]\npackage_id = \"" + id +
           "\"\nid = \"f\"\nenabled = true\n[feature.resources]\ndonor = \"" + donor.string() + "\"\n";
}

// A headless start of the demo from a program linked into `folder`, with
// `prepare` filling its mods folder first.
RunResult start_plan(const InstallTree& tree, const fs::path& folder,
                     const std::function<void(const fs::path&)>& prepare) {
    const fs::path exe = tree.install(folder);
    const fs::path mods = exe.parent_path() / "mods";
    fs::create_directories(mods);
    prepare(mods);
    return run_program(
        exe,
        {"--headless", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(), "--disc",
         (kDemo / "kestravo_demo.cue").string(), "--memcard-dir", (folder / "cards").string(), "--exit-at-frame", "2"},
        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, folder);
}

// The fingerprint of the "applied mod plan" line, or "".
std::string applied(const RunResult& r) {
    const std::string tag = "psxmorvek: applied mod plan ";
    const size_t at = r.out.find(tag);
    return at == std::string::npos ? std::string() : r.out.substr(at + tag.size(), 64);
}

// The demo's data track in the "psx-mode2" layout (bytes 16 to 2,351 of
// each of its 29 sectors), written to a file for sha256sum.
fs::path demo_mode2_layout(const fs::path& out) {
    std::ifstream bin(kDemo / "kestravo_demo.bin", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.size(), 29u * 2352);
    std::string layout;
    for (size_t s = 0; s < 29; ++s) layout += all.substr(s * 2352 + 16, 2336);
    write_text(out, layout);
    return out;
}

void copy_demo_disc(const fs::path& to) {
    fs::create_directories(to);
    for (const char* name : {"kestravo_demo.cue", "kestravo_demo.bin", "kestravo_demo (Track 2).bin"})
        fs::copy_file(kDemo / name, to / name, fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(ModPlanProcess, ADonorDiscIsVerifiedAndNamedByItsDigest) {
    InstallTree tree;
    const std::string layout_sha = sha256sum(demo_mode2_layout(tree.root / "layout.bin"));
    const std::string disc_sha = sha256sum(kDemo / "kestravo_demo.bin");
    const std::string manifest = head("kv.donor") + donor_resource("psx-mode2", 67744, layout_sha);

    // Accepted: the plan names the donor by format, size and digest.
    const fs::path one = tree.root / "one";
    copy_demo_disc(one / "donor");
    const RunResult first = start_plan(tree, one, [&](const fs::path& mods) {
        write_text(mods / "installed" / "kv.donor" / "1.0.0" / "manifest.toml", manifest);
        write_text(mods / "state.toml", choose_donor("kv.donor", one / "donor" / "kestravo_demo.cue"));
    });
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string text =
        "source_disc=" + disc_sha +
        "\nkv.donor@1.0.0\nfeature:f=enabled\nresource:kv.donor:f:donor=psx-mode2:67744:" + layout_sha + "\n";
    write_text(tree.root / "plan.txt", text);
    EXPECT_EQ(applied(first), sha256sum(tree.root / "plan.txt")) << first.out << first.err;

    // The mods folder and the donor copied beside another copy of the
    // program: another path, the same plan.
    const fs::path two = tree.root / "two";
    copy_demo_disc(two / "donor");
    const RunResult second = start_plan(tree, two, [&](const fs::path& mods) {
        fs::copy(one / "mods", mods, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        write_text(mods / "state.toml", choose_donor("kv.donor", two / "donor" / "kestravo_demo.cue"));
    });
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(applied(second), applied(first)) << second.out << second.err;

    // The cooked image of the same disc loses the Mode 2 sectors' XA bytes;
    // declared as a 2,048-byte disc, it loads.
    const RunResult cooked = start_plan(tree, tree.root / "cooked", [&](const fs::path& mods) {
        write_text(mods / "installed" / "kv.donor" / "1.0.0" / "manifest.toml", manifest);
        write_text(mods / "state.toml", choose_donor("kv.donor", kDemo / "kestravo_demo.iso"));
    });
    EXPECT_NE(cooked.err.find("psxmorvek: cannot launch with selected mods: kv.donor/f: donor: donor requires raw "
                              "Mode-2 sectors "
                              "(BIN/CUE or raw ISO); cooked ISO loses XA media\n"),
              std::string::npos)
        << cooked.err;
    EXPECT_EQ(applied(cooked), "");
    const std::string iso_sha = sha256sum(kDemo / "kestravo_demo.iso");
    const RunResult disc = start_plan(tree, tree.root / "disc", [&](const fs::path& mods) {
        write_text(mods / "installed" / "kv.donor" / "1.0.0" / "manifest.toml",
                   head("kv.donor") + donor_resource("psx-disc", 59392, iso_sha));
        write_text(mods / "state.toml", choose_donor("kv.donor", kDemo / "kestravo_demo.iso"));
    });
    EXPECT_NE(applied(disc), "") << disc.out << disc.err;
    EXPECT_EQ(disc.err.find("mods unavailable"), std::string::npos) << disc.err;
}

TEST(ModPlanProcess, PlansThatCannotBePutInForceSayWhy) {
    // Overlays name the exact disc; the payload is p.bin in the package.
    const std::string overlay_target = "disc_sha256 = \"" + sha256sum(kDemo / "kestravo_demo.bin") + "\"\n";
    const std::string p_sha = "a12871fee210fb8619291eaea194581cbd2531e4b23759d225f6806923f63222";  // 01 02
    const std::string patch_a =
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 256\n"
        "expected = \"0000\"\nreplace = \"0102\"\n";
    const std::string patch_b =
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 256\n"
        "expected = \"0000\"\nreplace = \"0103\"\n";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packages;  // id, manifest body after the head
        std::string line;
    } cases[] = {
        {"a plug-in the program lacks",
         {{"kv.x", "[[plugin]]\nfeature = \"f\"\nid = \"acme.unknown\"\n"}},
         "psxmorvek: cannot launch with selected mods: kv.x/f: trusted plugin is unavailable: acme.unknown\n"},
        {"two packages writing different bytes at one address",
         {{"kv.a", patch_a}, {"kv.b", patch_b}},
         "psxmorvek: cannot launch with selected mods: kv.b/f collides at main_exe:0x101-0x102 with kv.a/f\n"},
        {"an overlay whose stock range is not the bytes it expects",
         {{"kv.a",
           "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 256\nfile = \"p.bin\"\n"
           "sha256 = \"" +
               p_sha + "\"\nexpected_sha256 = \"" + p_sha + "\"\n"}},
         "psxmorvek: cannot launch with selected mods: kv.a/f: stock overlay range checksum failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const RunResult r = start_plan(tree, tree.root / "install", [&](const fs::path& mods) {
            for (const auto& [id, body] : c.packages) {
                std::string h = head(id);
                h.insert(h.find("[[feature]]"), overlay_target);
                write_text(mods / "installed" / id / "1.0.0" / "manifest.toml", h + body);
                write_text(mods / "installed" / id / "1.0.0" / "p.bin", std::string("\x01\x02", 2));
            }
        });
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("psxmorvek: start refused (mods)\n"), std::string::npos) << r.err;
        EXPECT_EQ(applied(r), "") << r.out;
    }
}
