// The launcher's mod table driven as the Mods pages drive it, on a mods
// folder of its own: packages installed from their ZIP files, switched,
// set and committed, the refusals that leave state.toml as it was, and the
// records' bounded copies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "morvek_launcher.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"
#include "runtime/mod_disc.h"
#include "runtime/mod_provider.h"
#include "runtime/mod_runtime_state.h"
#include "test_files.h"
#include "zip_build.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// Builds the top of a manifest and stops inside its [[target]] table, so whatever is appended must
// open a table of its own, as kLook does with [[feature]]. A version is the argument most tests
// vary; the feature name inside kLook is separate from the package name set here.
std::string head(const std::string& id, const std::string& version, const std::string& name = "N") {
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
           "\"\n[[target]]\ngame_id = \"*\"\n";
}

// The order of the options matters: "sharp" is index 0 and "mode" index 1, and the tests fetch
// "mode" by that index. Its choices are "a" and "b", so "zz" is an invalid value and choice index
// 2 is one past the end.
const char kLook[] =
    "[[feature]]\nid = \"look\"\nname = \"Look\"\n"
    "[[option]]\nfeature = \"look\"\nid = \"sharp\"\nlabel = \"Sharp\"\ntype = \"boolean\"\ndefault = \"false\"\n"
    "[[option]]\nfeature = \"look\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "disabled_by = \"sharp\"\n"
    "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";

// A fresh mods folder under the runtime, its catalogue read.
struct Provider {
    fs::path root;
    // The table comes from a function without arguments and mod_runtime_initialize takes no
    // handle, so Providers share one runtime. Build one per test and do not keep two in use at
    // once.
    MorvekLauncherCModProvider* p = mod_runtime_launcher_provider();
    // fill runs once installed/ exists and before the runtime is initialised, so what it writes is
    // there when the catalogue is read. It is a plain function pointer, which means a lambda
    // passed here cannot capture anything.
    explicit Provider(const std::string& name, void (*fill)(const fs::path&) = nullptr) {
        const fs::path game = kvtest::fresh_dir(name);
        root = game / "mods";
        fs::create_directories(root / "installed");
        if (fill) fill(root);
        std::string error;
        // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand
        // in a constructor. After a failure here the test body still runs.
        EXPECT_TRUE(mod_runtime_initialize(root, "KV-TEST", 0, {}, &error)) << error;
        // Clears texture verdicts left by an earlier test, so the validator count in the
        // missing-pack test starts from a known point.
        mod_texture_status_clear();
    }
    // A missing state.toml reads as "", the same as an empty one, so comparing with "" covers a
    // file that was never written.
    std::string state() const { return fs::exists(root / "state.toml") ? kvtest::text_of(root / "state.toml") : ""; }
    // Returns a copy, so a message saved by a test stays the same when later calls change the
    // provider's error.
    std::string error() const { return p->error(p->user_data); }
    // Scans by index and compares ids only when feature_get succeeded. With no match it records a
    // non-fatal failure and returns a zeroed record, so enabled then reads 0 and name is empty.
    MorvekLauncherCModFeature feature(const std::string& package, const std::string& id) const {
        MorvekLauncherCModFeature f{};
        for (int i = 0; i < p->feature_count(nullptr); ++i) {
            MorvekLauncherCModFeature g{};
            if (p->feature_get(nullptr, i, &g) && package == g.package_id && id == g.id) return g;
        }
        ADD_FAILURE() << package << "/" << id << " not listed";
        return f;
    }
};

// Writes the manifest straight to installed/id/version without calling install, so it belongs in a
// fill function, ahead of the catalogue read.
void put_package(const fs::path& root, const std::string& id, const std::string& version, const std::string& text) {
    kvtest::put_text(root / "installed" / id / version / "manifest.toml", text);
}

}  // namespace

TEST(ModProvider, APackageInstalledFromItsZipIsSwitchedSetAndCommitted) {
    Provider m("mod_provider_flow");
    // The ZIP lies beside the mods folder, not in it, so the package can only arrive through
    // install.
    const fs::path zip = m.root.parent_path() / "look.psxmod";
    kvtest::put_text(zip, ziptest::build({{"manifest.toml", head("kv.look", "1.0.0") + kLook}}));
    ASSERT_EQ(m.p->install(nullptr, zip.c_str()), 1) << m.error();
    EXPECT_EQ(m.error(), "");
    ASSERT_EQ(m.p->package_count(nullptr), 1);
    MorvekLauncherCModPackage pkg{};
    ASSERT_EQ(m.p->package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "kv.look");
    EXPECT_EQ(pkg.removable, 1u) << "installed and nothing in use";

    ASSERT_EQ(m.p->feature_enable(nullptr, "kv.look", "look", 1), 1) << m.error();
    ASSERT_EQ(m.p->feature_set_option(nullptr, "kv.look", "look", "mode", "b"), 1) << m.error();
    // The refused "zz" must not disturb the "b" set just before; the saved state and the option
    // record are both checked for that below.
    EXPECT_EQ(m.p->feature_set_option(nullptr, "kv.look", "look", "mode", "zz"), 0);
    EXPECT_NE(m.error(), "") << "the manager's refusal";
    ASSERT_EQ(m.p->commit(nullptr, nullptr), 1) << m.error();
    EXPECT_EQ(m.error(), "");
    const std::string state = m.state();
    EXPECT_NE(state.find("kv.look"), std::string::npos) << state;
    // The quotes are part of the search, so a letter b inside some other word does not match.
    EXPECT_NE(state.find("\"b\""), std::string::npos) << state;
    EXPECT_EQ(state.find("zz"), std::string::npos) << state;
    EXPECT_EQ(m.feature("kv.look", "look").enabled, 1u);
    MorvekLauncherCModOption mode{};
    ASSERT_EQ(m.p->feature_option_get(nullptr, "kv.look", "look", 1, &mode), 1);
    EXPECT_STREQ(mode.value, "b");
    EXPECT_EQ(mode.kind, 1);
    EXPECT_EQ(mode.choice_count, 2);
    EXPECT_EQ(mode.disabled, 0u);
    ASSERT_EQ(m.p->feature_set_option(nullptr, "kv.look", "look", "sharp", "true"), 1) << m.error();
    // The record is a copy filled on request, so it has to be read again to show the effect of
    // "sharp".
    ASSERT_EQ(m.p->feature_option_get(nullptr, "kv.look", "look", 1, &mode), 1);
    EXPECT_EQ(mode.disabled, 1u) << "its disabled_by option reads true";

    // The version in use cannot go: the manager says why and the file stays.
    const std::string before = m.state();
    // Removal was allowed right after installing, when removable read 1; now that the feature is
    // enabled and committed, the same version reads selected 1 and removable 0.
    EXPECT_EQ(m.p->remove(nullptr, "kv.look", "1.0.0"), 0);
    EXPECT_NE(m.error(), "");
    EXPECT_EQ(m.state(), before);
    EXPECT_TRUE(fs::exists(m.root / "installed" / "kv.look" / "1.0.0" / "manifest.toml"));
    MorvekLauncherCModVersion v{};
    ASSERT_EQ(m.p->version_get(nullptr, "kv.look", 0, &v), 1);
    EXPECT_EQ(v.selected, 1u);
    EXPECT_EQ(v.removable, 0u);
}

TEST(ModProvider, AMissingTexturePackRefusesTheSwitchAndLeavesTheFile) {
    Provider m("mod_provider_pack", [](const fs::path& root) {
        put_package(root, "kv.pack", "1.0.0",
                    head("kv.pack", "1.0.0") +
                        "[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                        "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
                        "default = \"true\"\n"
                        "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                        "texture_game_id = \"KVTEST\"\n");
    });
    // The counter may already be above zero from other tests, so only the difference counts. The
    // refused enable and the two resource reads below add one call between them.
    const unsigned calls = mod_texture_validator_calls();
    EXPECT_EQ(m.p->feature_enable(nullptr, "kv.pack", "hd", 1), 0);
    const std::string why = m.error();
    EXPECT_NE(why, "");
    EXPECT_EQ(m.state(), "") << "nothing written";
    EXPECT_EQ(m.feature("kv.pack", "hd").enabled, 0u);
    // The resource's status is the validator's verdict, asked once per key.
    MorvekLauncherCModResource r{};
    ASSERT_EQ(m.p->feature_resource_get(nullptr, "kv.pack", "hd", 0, &r), 1);
    EXPECT_EQ(r.ready, 0u);
    EXPECT_EQ(why, r.status);
    ASSERT_EQ(m.p->feature_resource_get(nullptr, "kv.pack", "hd", 0, &r), 1);
    EXPECT_EQ(mod_texture_validator_calls(), calls + 1);
    // With replacements off nothing is checked.
    ASSERT_EQ(m.p->feature_set_option(nullptr, "kv.pack", "hd", "replacements", "false"), 1) << m.error();
    // The pack is still missing, so this success comes only from "replacements" being off. Turning
    // it back on while the feature is enabled meets the same refusal, with the same text.
    EXPECT_EQ(m.p->feature_enable(nullptr, "kv.pack", "hd", 1), 1) << m.error();
    EXPECT_EQ(m.p->feature_set_option(nullptr, "kv.pack", "hd", "replacements", "true"), 0);
    EXPECT_EQ(m.error(), why);
}

TEST(ModProvider, RecordsAreCutWholeAndListedInCatalogueOrder) {
    // Bytes 127 and 128 are the two halves of one character: a cut at 127 would keep 0xC3 without
    // 0xA9, so 126 bytes remain. It is static so that the captureless lambda below can name it.
    static const std::string kLong = std::string(126, 'n') + "\xC3\xA9" + std::string(72, 'x');  // 200 bytes
    Provider m("mod_provider_reads", [](const fs::path& root) {
        std::string links;
        // Eleven links are written and the record holds eight, so L0 to L7 are kept and the rest
        // dropped.
        for (int i = 0; i < 11; ++i)
            links += "[[author_link]]\nname = \"L" + std::to_string(i) + "\"\nurl = \"https://e.test/" +
                     std::to_string(i) + "\"\n";
        put_package(root, "kv.a", "1.9.0", head("kv.a", "1.9.0") + links + kLook);
        // These two versions sort differently by rule: as numbers 10 is above 9, making 1.10.0 the
        // highest, while as bytes '1' comes before '9', listing 1.10.0 first.
        put_package(root, "kv.a", "1.10.0",
                    head("kv.a", "1.10.0") + links + "[[feature]]\nid = \"look\"\nname = \"" + kLong + "\"\n");
        put_package(root, "kv.b", "1.0.0", head("kv.b", "1.0.0") + kLook);
        kvtest::put_text(root / "state.toml",
                         "format_version = 2\n[[package]]\nid = \"kv.b\"\nversion = \"9.9.9\"\nenabled = false\n");
    });
    ASSERT_EQ(m.p->package_count(nullptr), 2);
    MorvekLauncherCModPackage pkg{};
    ASSERT_EQ(m.p->package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "1.10.0") << "the highest version by semantic order";
    EXPECT_EQ(pkg.author_link_count, 8);
    EXPECT_STREQ(pkg.author_links[7].name, "L7");
    // The fill pattern tells an untouched record from one that was zeroed before the lookup
    // failed.
    std::memset(&pkg, 0x55, sizeof pkg);
    EXPECT_EQ(m.p->package_get(nullptr, 1, &pkg), 0) << "its selection names a missing version";
    EXPECT_EQ(static_cast<unsigned char>(pkg.id[0]), 0x55) << "a record is touched only once its item is found";
    EXPECT_EQ(m.p->feature_count(nullptr), 1) << "no feature of the unreadable package is listed";

    MorvekLauncherCModVersion v{};
    ASSERT_EQ(m.p->version_count(nullptr, "kv.a"), 2);
    ASSERT_EQ(m.p->version_get(nullptr, "kv.a", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.10.0") << "versions in byte order";
    EXPECT_EQ(v.selected, 1u);
    ASSERT_EQ(m.p->version_get(nullptr, "kv.a", 1, &v), 1);
    EXPECT_STREQ(v.version, "1.9.0");

    const MorvekLauncherCModFeature f = m.feature("kv.a", "look");
    EXPECT_EQ(std::strlen(f.name), 126u) << "the 127th byte would split a character";
    EXPECT_EQ(std::string(f.name), kLong.substr(0, 126));

    // The feature in 1.10.0 has no options, so 1.9.0, which carries kLook, must be selected before
    // choices can be read.
    ASSERT_EQ(m.p->select(nullptr, "kv.a", "1.9.0"), 1) << m.error();
    MorvekLauncherCModChoice c{};
    EXPECT_EQ(m.p->feature_choice_get(nullptr, "kv.a", "look", "mode", 1, &c), 1);
    EXPECT_STREQ(c.label, "B");
    EXPECT_EQ(m.p->feature_choice_get(nullptr, "kv.a", "look", "mode", 2, &c), 0) << "index equal to the count";
    // This call takes no feature id; it finds "mode" by package and option alone.
    EXPECT_EQ(m.p->choice_get(nullptr, "kv.a", "mode", 0, &c), 1);
    EXPECT_STREQ(c.value, "a");
}

TEST(ModProvider, UtfCutsEndOnACharacter) {
    // width counts the terminating zero, so at most width - 1 bytes fit, less any partial
    // character. With "ab" plus a two-byte character and width 4, three bytes have room but the
    // third starts a pair, giving 2. A three-byte character after "a" needs width 5 to fit. Width
    // 0 must give 0 and not wrap around.
    struct Case {
        std::string text;
        size_t width, fits;
    } const cases[] = {
        {"abc", 4, 3},
        {"abcd", 4, 3},
        {"ab\xC3\xA9", 4, 2},
        {"a\xE2\x82\xAC", 4, 1},
        {"a\xE2\x82\xAC", 5, 4},
        {"\xF0\x9F\x98\x80", 4, 0},
        {"", 1, 0},
        {"x", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_cut(c.text.data(), c.text.size(), c.width), c.fits) << c.text;
}

TEST(ModProvider, SavingFromThePauseServiceWaitsForTheRuntime) {
    // The flag is set directly, without a Provider, and is not restored here. The call must then
    // return 0 and print nothing to stderr.
    mod_runtime_state().ready = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_save_selection(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ModProvider, QuickFlagsAndTheMatchCommitKeepOrClearTheError) {
    Provider m("mod_provider_quick",
               [](const fs::path& root) { put_package(root, "kv.q", "1.0.0", head("kv.q", "1.0.0") + kLook); });
    // Leaves an error standing on purpose, so the next call can show that a successful quick flag
    // does not clear it.
    EXPECT_EQ(m.p->feature_enable(nullptr, "kv.q", "nope", 1), 0);
    const std::string first = m.error();
    ASSERT_NE(first, "");
    EXPECT_EQ(m.p->feature_set_quick(nullptr, "kv.q", "look", 1), 1);
    EXPECT_EQ(m.error(), first) << "a quick flag that worked leaves the error";
    // The flag is in state.toml without any commit, stored as package/feature.
    EXPECT_NE(m.state().find("kv.q/look"), std::string::npos) << m.state();
    EXPECT_EQ(m.p->feature_set_quick(nullptr, "kv.q", "nope", 1), 0);
    EXPECT_NE(m.error(), first);
    EXPECT_NE(m.error(), "");
    // No profile and no negotiation: the match runs without mods.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.p->commit_netplay(nullptr, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxmorvek: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(m.error(), "");
}

// A commit reports through the thread's preparation callback, and a decline
// at "Content ready" leaves the plan in force as it was; the launcher's
// commit runs with the callback out of reach.
TEST(ModProvider, ACommitReportsToTheThreadsProgressButTheLaunchersDoesNot) {
    Provider m("mod_provider_progress",
               [](const fs::path& root) { put_package(root, "kv.look", "1.0.0", head("kv.look", "1.0.0") + kLook); });
    ASSERT_EQ(m.p->feature_enable(nullptr, "kv.look", "look", 1), 1) << m.error();
    std::vector<std::string> heard;
    // Captured by reference, so assigning it later changes what the callback refuses. While it is
    // empty no reported text equals it and every step is accepted.
    std::string decline;
    // The scope below is given this object's address, so it is declared outside the block and
    // outlives the scope.
    const ModPrepareProgress progress = [&](float, const std::string& text) {
        heard.push_back(text);
        return text != decline;
    };
    std::string error;
    {
        const ModPrepareProgressScope scope(&progress);
        ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
        EXPECT_EQ(heard, (std::vector<std::string>{"Checking selected content", "Content ready"}));
        const std::string in_force = mod_runtime_fingerprint();
        EXPECT_FALSE(in_force.empty());

        // Emptied so that the next check sees only what the launcher's commit reports. The front()
        // in its message is evaluated only on failure, when the list has an entry.
        heard.clear();
        ASSERT_EQ(m.p->commit(nullptr, nullptr), 1) << m.error();
        EXPECT_TRUE(heard.empty()) << heard.front();

        // Changes the selection first, so the plan about to be prepared differs from the one in
        // force; otherwise an equal fingerprint after the decline would prove nothing.
        ASSERT_EQ(m.p->feature_set_option(nullptr, "kv.look", "look", "mode", "b"), 1) << m.error();
        decline = "Content ready";
        EXPECT_FALSE(mod_runtime_commit({}, &error, true));
        EXPECT_EQ(error, "Preparation canceled.");
        EXPECT_EQ(mod_runtime_fingerprint(), in_force) << "the earlier plan stays";
    }
    EXPECT_TRUE(mod_preparation_continues(1.0f, "after the scope", &error)) << "the callback went with its scope";
}
