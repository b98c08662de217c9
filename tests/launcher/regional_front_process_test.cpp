// The regional front on the built program: one package with two builds, each
// made for one edition of the disc; whichever starts, the build for the disc
// runs, and a bad catalogue stops the start with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_case.h"
#include "psx_disc_identity.h"
#include "psx_host_hash.h"
#include "regional_front.h"
#include "startup_process.h"
#include "test_files.h"

namespace fs = std::filesystem;
using startup_test::InstallTree;
using startup_test::RunResult;

namespace {

struct Edition {
    fs::path disc;
    std::string id, sha256;
    uintmax_t size = 0;
};

Edition edition(const fs::path& dir, const std::string& name, const std::string& serial) {
    Edition e;
    e.disc = startup_test::write_disc(dir, name, 5, serial);
    e.id = PSXMorvekV4::identify_disc(e.disc, "", 0, false, false, nullptr).serial;
    uint8_t d[32];
    EXPECT_EQ(psx_sha256_file(e.disc.c_str(), d), PSX_FILE_HASH_OK);
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : d) e.sha256 += kHex[b >> 4], e.sha256 += kHex[b & 15];
    e.size = fs::file_size(e.disc);
    return e;
}

std::string profile(const Edition& e, const std::string& backend, const std::string& sha = "") {
    return "[[profile]]\nid = \"" + e.id + "\"\nsha256 = \"" + (sha.empty() ? e.sha256 : sha) +
           "\"\nsize = " + std::to_string(e.size) + "\nbackend = \"" + backend + "\"\n";
}

// A package: pkg/A/kestravo and pkg/B/kestravo, two files (the front tells
// builds apart by file identity), and the two discs beside it.
struct Package {
    InstallTree tree;
    fs::path pkg, a, b, bios;
    Edition ea, eb;
    Package() {
        pkg = tree.root / "pkg";
        a = pkg / "A" / "kestravo", b = pkg / "B" / "kestravo";
        fs::create_directories(pkg / "A");
        fs::create_directories(pkg / "B");
        // A is the build's own file, B a copy of it.
        std::error_code ec;
        fs::create_hard_link(KV_KESTRAVO_BIN, a, ec);
        EXPECT_FALSE(ec) << ec.message();
        fs::copy_file(KV_KESTRAVO_BIN, b, ec);
        EXPECT_FALSE(ec) << "copying the program: " << ec.message();
        bios = startup_test::write_bios(tree.root, "bios.rom");
        ea = edition(tree.root, "discA.iso", "SLES_123.45");
        eb = edition(tree.root, "discB.iso", "SLES_678.90");
    }
    void catalogue(const std::string& text) const { kvtest::put_text(pkg / "regional-launch.toml", text); }
    void both() const { catalogue(profile(ea, "A/kestravo") + profile(eb, "B/kestravo")); }
    RunResult run(const std::vector<std::string>& args) const {
        return startup_test::run_program(a, args, {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    }
};

TEST(RegionalFrontProcess, TheBuildForTheDiscRuns) {
    Package p;
    p.both();
    const fs::path record = p.pkg / "europe-selection.toml";

    // A probe names the edition and writes nothing; select-only remembers it.
    RunResult r = p.run({"--regional-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional profile=" + p.eb.id + " backend=kestravo"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(record));
    r = p.run({"--regional-select-only", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(kvtest::text_of(record).find(p.eb.disc.lexically_normal().string()), std::string::npos)
        << kvtest::text_of(record) << r.out << r.err;

    // A hands disc B to B, which enters with it.
    r = p.run({"--regional-exec-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // The launcher's road: the pick arms the hand-off, which starts B.
    r = p.run({"--regional-ui-route-probe", "--disc", p.eb.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // Without a disc the remembered one decides.
    r = p.run({"--regional-exec-probe"});
    EXPECT_NE(r.out.find("regional entered=" + p.eb.id), std::string::npos) << r.out << r.err;

    // The rest of A's command line reaches B whole, a spaced value too.
    const fs::path cards = p.tree.root / "c d";
    r = p.run({"--headless", "--no-launcher", "--bios", p.bios.string(), "--disc", p.eb.disc.string(), "--memcard-dir",
               cards.string(), "--exit-at-frame", "10"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("psxmorvek: CLI writable-state directory = " + cards.string() + "\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(cards));

    // A's own disc stays with A.
    r = p.run({"--regional-exec-probe", "--disc", p.ea.disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("regional entered=" + p.ea.id), std::string::npos) << r.out;
}

TEST(RegionalFrontProcess, ABadCatalogueOrAnUnknownDiscSaysWhy) {
    Package p;
    struct Case {
        std::string catalogue;  // "" none
        bool disc_b;
        int exit_code;
        const char* message;
    } cases[] = {
        // No catalogue: a plain single build, the probe option unknown to it.
        {"", true, -2, nullptr},
        {"profile = []\n", true, 1, "regional launcher: Executable not declared in regional catalog"},
        {profile(p.ea, "../A/kestravo"), true, 1, "regional launcher: Profile backend escapes package"},
        {profile(p.ea, p.a.string()), true, 1, "regional launcher: Profile backend must be relative"},
        {profile(p.ea, "A/kestravo") + profile(p.ea, "B/kestravo"), true, 1,
         "regional launcher: Duplicate regional profile"},
        // Upper-case digits never match.
        {profile(p.ea, "A/kestravo") + profile(p.eb, "B/kestravo",
                                               [&] {
                                                   std::string s = p.eb.sha256;
                                                   for (char& c : s)
                                                       c = char(std::toupper(static_cast<unsigned char>(c)));
                                                   return s;
                                               }()),
         true, 1, "Unsupported European disc or missing backend"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove(p.pkg / "regional-launch.toml", ec);
        if (!c.catalogue.empty()) p.catalogue(c.catalogue);
        const RunResult r = p.run({"--regional-probe", "--disc", (c.disc_b ? p.eb : p.ea).disc.string()});
        if (c.exit_code != -2) { EXPECT_EQ(r.exit_code, c.exit_code) << c.catalogue << r.err; }
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.catalogue << r.err;
        } else {
            EXPECT_EQ(r.out.find("regional"), std::string::npos) << r.out;
        }
        EXPECT_FALSE(fs::exists(p.pkg / "europe-selection.toml"));
    }

    // A remembered disc that is gone: a normal start of this build.
    p.both();
    kvtest::put_text(p.pkg / "europe-selection.toml",
                     "profile = \"" + p.eb.id + "\"\ndisc = \"" + (p.tree.root / "gone.iso").string() + "\"\n");
    const RunResult r = p.run({"--headless", "--bios", p.bios.string(), "--exit-at-frame", "2"});
    EXPECT_NE(r.err.find("Unsupported European disc or missing backend"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("regional entered"), std::string::npos);
}

// The spawn passes its vector without a shell; the quoting rule a Windows
// command line needs stays a pure function, and the passed-on list drops the
// front's own options.
TEST(RegionalFront, QuotingAndThePassedOnArguments) {
    using PSXMorvekV4::regional::win_cmdline_quote;
    struct Q {
        const char* in;
        const char* out;
    } quotes[] = {
        {"plain", "\"plain\""},
        {"c d", "\"c d\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\b", "\"a\\b\""},
        {"", "\"\""},
    };
    for (const Q& q : quotes) EXPECT_EQ(win_cmdline_quote(q.in), q.out) << q.in;

    std::vector<std::string> line = {
        "kestravo", "--game",           "x.toml",        "--unknown", "--disc",
        "d.cue",    "--regional-probe", "--memcard-dir", "c d\\",     "--regional-ui-route-probe",
        "--game"};
    std::vector<char*> argv;
    for (std::string& s : line) argv.push_back(s.data());
    const std::vector<std::string> want = {"--unknown", "--memcard-dir", "c d\\", "--regional-exec-probe", "--game"};
    EXPECT_EQ(PSXMorvekV4::regional::passed_on(int(argv.size()), argv.data()), want);
}

}  // namespace
