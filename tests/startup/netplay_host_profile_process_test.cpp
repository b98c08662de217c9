// A netplay start on the demo disc qualifies this host against the title's
// host profiles before any match: the offers it makes, or the one sentence
// that says why it may not play.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The search resumes one character past the previous hit rather than past its end, so overlapping
// hits each count: "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One row is one run of the installed program. Offers is an exact count, while said and absent are
// substring checks over the joined output.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after the BIOS and disc
    std::map<std::string, std::string> env;
    const char* title_edit;  // "drop": no catalog; "upper": a refused rule name; "" the demo's own
    int offers;  // host offer lines
    std::vector<std::string> said;  // in order
    std::vector<std::string> absent;
    // Decides four checks at once: the exit code (0 or 1), the match's start line, its closing
    // sentence and whether the guest executes at all.
    bool starts = false;  // the match starts (nobody joins, so it ends after its link limit)
};

TEST(NetplayHostProfileProcess, TheStartQualifiesOrRefusesInWords) {
    // One install and one home serve every row, so a row's name must be unique: it also names the
    // directory that holds its cards and edited title.
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "install");
    // A match commits the title's netplay profile from the bundled packages.
    fs::create_directories(tree.root / "install" / "mods");
    // The recursive copy creates "bundled" itself but not a missing parent, so "mods" has to exist
    // first.
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", tree.root / "install" / "mods" / "bundled",
             fs::copy_options::recursive);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const std::string title = read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    // Without this section in the demo's title, the row that drops the catalog would be refused
    // with no edit at all and prove nothing.
    ASSERT_NE(title.find("[[netplay.host_profiles]]"), std::string::npos);
    // Stops before the profile's name, so one prefix both counts offers of any profile and builds
    // the named lines a row expects.
    const std::string offer = "psxmorvek: host offer profile=";
    // A qualified host starts its match; with nobody joining it ends after the link limit.
    const std::string match_started = "psx_netplay: started transport=lan";
    const std::string nobody_joined = "The match ended: could not connect to the other player in time.";
    // Holds no line end; the rows add it, which also checks that nothing follows the sentence on
    // its line.
    const std::string no_catalog = "psxmorvek: netplay refused: This title has no qualified host simulation catalog.";
    const Case cases[] = {
        {"loopback_offers_both_rules",
         {"--netplay", "--net-slot", "0", "--net-bind", "127.0.0.1:17777"},
         {},
         "",
         2,
         {"psxmorvek: actual-image-sha256=", " cpu-arch=2 ", " offers=2 ",
          offer + "kestravo.interp revision=1 backend=2",
          offer + "kestravo.loopback-dev revision=1 backend=2 qualification_sha256="},
         {},
         true},
        {"any_address_drops_the_loopback_rule",
         {"--netplay", "--net-bind", "0.0.0.0:17777"},
         {},
         "",
         1,
         {" offers=1 ", offer + "kestravo.interp "},
         {"kestravo.loopback-dev"},
         true},
        {"testing_override_refuses_before_any_offer",
         {"--netplay", "--net-bind", "127.0.0.1:17777"},
         {{"PSX_RB_CD_BISECT", "1"}},
         "",
         0,
         {"psxmorvek: netplay refused: Simulation testing overrides are not qualified for netplay host profiles.\n"},
         {"actual-image-sha256", match_started}},
        {"environment_alone_starts_the_same_way",
         {},
         {{"PSX_NETPLAY", "1"}, {"PSX_NET_BIND", "127.0.0.1:17777"}, {"PSX_NET_SLOT", "0"}},
         "",
         2,
         {" offers=2 "},
         {},
         true},
        {"title_without_a_catalog",
         {"--netplay", "--net-bind", "127.0.0.1:17777"},
         {},
         "drop",
         0,
         {no_catalog + "\n"},
         {"actual-image-sha256", "title configuration: line"}},
        {"rule_name_with_upper_case",
         {"--netplay", "--net-bind", "127.0.0.1:17777"},
         {},
         "upper",
         0,
         {"psxmorvek: title configuration: line 22: [[netplay.host_profiles]] name 'Kestravo.interp' must be",
          no_catalog + "\n"},
         {"actual-image-sha256"}},
    };
    for (const Case& c : cases) {
        const fs::path dir = tree.root / c.name;
        fs::create_directories(dir / "cards");
        std::vector<std::string> args = {
            "--headless", "--memcard-dir", (dir / "cards").string(), "--exit-at-frame", "30", "--bios", rom.string(),
            "--disc",     demo.string()};
        // A std::string, so the comparisons below look at the text and not at pointers; title_edit
        // must therefore never be null.
        const std::string edit = c.title_edit;
        if (!edit.empty()) {
            std::string text = title;
            // Keeps everything above the marker comment. If the marker is missing, find gives npos
            // and substr keeps the whole title, so the row fails on its offer count, 2 instead of
            // 0.
            if (edit == "drop") text = text.substr(0, text.find("# Hosts that may play"));
            else text = std::regex_replace(text, std::regex("\"kestravo\\.interp\""), "\"Kestravo.interp\"");
            write_text(dir / "title.game.toml", text);
            args.insert(args.end(), {"--game", (dir / "title.game.toml").string()});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::map<std::string, std::string> env = {
            {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_NET_LINK_MS", "1000"}};
        // Map insert keeps a key that is already present, so a row can add variables but cannot
        // replace HOME, PATH or the link limit.
        env.insert(c.env.begin(), c.env.end());
        const RunResult r = run_program(exe, args, env, dir);
        // All of stdout comes before all of stderr, so the order checked below is not the order in
        // time when a row's strings span both streams.
        const std::string all = r.out + r.err;
        const bool started = c.starts;
        EXPECT_EQ(r.exit_code, started ? 0 : 1) << c.name << "\n" << all;
        if (started) {
            // When the start line is missing, at is npos and the search from there fails too, so
            // both expectations report.
            const size_t at = r.out.find(match_started);
            EXPECT_NE(at, std::string::npos) << c.name << "\n" << all;
            EXPECT_NE(r.out.find(nobody_joined, at), std::string::npos) << c.name << "\n" << all;
        }
        EXPECT_EQ(count_of(all, offer), c.offers) << c.name << "\n" << all;
        size_t at = 0;
        for (const std::string& s : c.said) {
            // Each search begins after the previous hit: " cpu-arch=2 " found at 100 is 12 long,
            // so the next starts at 112. Its closing space is used up, so a following string that
            // opens with a space needs another one. A missing string leaves the position alone,
            // and the rest are still checked.
            const size_t found = all.find(s, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": missing or out of order: " << s << "\n" << all;
            if (found != std::string::npos) at = found + s.size();
        }
        for (const std::string& s : c.absent) EXPECT_EQ(all.find(s), std::string::npos) << c.name << ": " << s;
        // Compares both ways: a started match must have run the guest, and a refused one must not
        // have.
        EXPECT_EQ(all.find("executing from") != std::string::npos, started)
            << c.name << ": the guest runs only in a started match";
    }
}

}  // namespace
