// The catalog under a mods folder, the player's choices through the
// mutators and state.toml, the features other packages switch on, and
// removing an installed version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_files.h"
#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_state.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

void put_catalog_file(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
std::string catalog_file_text(const fs::path& p) { return kvtest::text_of(p); }

fs::path fresh_catalog_root(const std::string& name) { return kvtest::fresh_dir(name); }

// The text ends inside the [[target]] table, so whatever is appended must open with a table header
// of its own; a bare key would become part of the target.
std::string head(const std::string& id, const std::string& version, int format = 7) {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n";
}
// The id doubles as the name. With the defaults the feature is off and not on the quick list, so a
// test that sees it on knows something switched it on.
std::string feature(const std::string& id, bool on = false, bool quick = false) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\nquick = " + (quick ? "true" : "false") + "\n";
}
// Links two features of one package; requirement below is the form that reaches into another
// package and can name a version range.
std::string needs(const std::string& f, const std::string& other) {
    return "[[constraint]]\nfeature = \"" + f + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" + other +
           "\"\n";
}
std::string requirement(const std::string& f, const std::string& package, const std::string& other,
                        const std::string& version = "*") {
    return "[[requirement]]\nfeature = \"" + f + "\"\npackage = \"" + package + "\"\nversion = \"" + version +
           "\"\nrequires_feature = \"" + other + "\"\n";
}
// Folder names and manifest are made from the same id and version, which the scan insists on. A
// test that wants a mismatch has to write its manifest by hand, as the one for foo does. The
// origin is the folder directly under the mods root, bundled or installed.
void put(const fs::path& root, const char* origin, const std::string& id, const std::string& version,
         const std::string& body) {
    put_catalog_file(root / origin / id / version / "manifest.toml", head(id, version) + body);
}

// Any manifest error fails the calling test here, so this suits roots whose packages are all
// valid. The call to front() runs only when the check fails, so it is not reached on an empty
// list.
ModPackageManager scanned(const fs::path& root) {
    ModPackageManager m(root);
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
    return m;
}

}  // namespace

TEST(ModCatalog, ScanReadsBothOriginsAndNamesWhatItSkips) {
    const fs::path root = fresh_catalog_root("catalog");
    // A root without packages is an empty catalog and not an error, and scan takes a null error
    // pointer.
    ModPackageManager empty(root);
    EXPECT_TRUE(empty.scan(nullptr));
    EXPECT_TRUE(empty.packages.empty());

    put(root, "bundled", "kv.a", "1.0.0", feature("f"));
    // The same id and version under both origins, told apart by the default of f. The installed
    // copy wins: its origin is checked below, and so is its feature being on.
    put(root, "installed", "kv.a", "1.0.0", feature("f", true));
    put(root, "installed", "kv.a", "2.0.0", feature("f"));
    fs::create_directories(root / "installed" / "kv.b" / "1.0.0");  // no manifest: silent
    // The folder says 1.0.0 and the manifest 1.0.1. This is the one skipped package that earns a
    // message; the folder without a manifest and the excluded id pass in silence.
    put_catalog_file(root / "installed" / "foo" / "1.0.0" / "manifest.toml", head("foo", "1.0.1") + feature("f"));
    put(root, "installed", "kv.excluded", "1.0.0", feature("f"));
    ModPackageManager m(root);
    // Set before the scan, since the scan is what leaves the id out.
    m.excluded_package_ids = {"kv.excluded"};
    // A skipped package does not make the scan fail; it returns true and the reason stands in
    // manifest_errors.
    ASSERT_TRUE(m.scan(nullptr));
    ASSERT_EQ(m.manifest_errors.size(), 1u);
    EXPECT_EQ(m.manifest_errors[0], (root / "installed" / "foo" / "1.0.0" / "manifest.toml").string() +
                                        ": package path does not match manifest id/version");
    ASSERT_EQ(m.packages.count("kv.a"), 1u);
    EXPECT_EQ(m.packages.count("kv.b") + m.packages.count("kv.excluded") + m.packages.count("foo"), 0u);
    EXPECT_EQ(m.packages["kv.a"]["1.0.0"]->origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.selected_package("kv.a")->version, "2.0.0");  // the highest when none is named
    // Version 1.0.0 turns f on through the installed copy's default; no feature choice has been
    // stored.
    m.selections["kv.a"].version = "1.0.0";
    EXPECT_TRUE(m.feature_enabled("kv.a", "f"));
    m.selections["kv.a"].version = "3.0.0";  // named, not installed: no fallback
    EXPECT_EQ(m.selected_package("kv.a"), nullptr);
    EXPECT_FALSE(m.feature_enabled("kv.a", "f"));
    m.selections["kv.gone"] = {};
    // A selection is dormant when its package is not in the catalog. kv.a is absent from the list
    // although the version it names is not installed, because other versions of it are.
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"kv.gone"}));
}

TEST(ModCatalog, QuickListKeepsAStoredFalse) {
    const fs::path root = fresh_catalog_root("quick");
    put(root, "installed", "kv.q", "1.0.0", feature("f", false, true));
    ModPackageManager m = scanned(root);
    // With nothing stored, the manifest's quick flag decides.
    EXPECT_TRUE(m.quick_visible("kv.q", "f"));
    // The key is the package id, a slash and the feature id. The entry has to stay in the map as
    // false, because removing it would bring the manifest's true back.
    m.quick_mods["kv.q/f"] = false;
    EXPECT_FALSE(m.quick_visible("kv.q", "f"));
    EXPECT_FALSE(m.quick_visible("kv.q", "missing"));
}

TEST(ModCatalog, TheOldLayoutMovesAndABundledCopyWins) {
    const fs::path root = fresh_catalog_root("legacy");
    // Three starting points: foo exists in the old layout alone, while kv.b has an old copy and a
    // bundled one of the same version. The first moves to installed with its data file, the second
    // is dropped.
    put_catalog_file(root / "packages" / "foo" / "1.0.0" / "manifest.toml", head("foo", "1.0.0") + feature("f"));
    put_catalog_file(root / "packages" / "foo" / "1.0.0" / "data" / "x.bin", "x");
    put_catalog_file(root / "packages" / "kv.b" / "1.0.0" / "manifest.toml", head("kv.b", "1.0.0") + feature("f"));
    put(root, "bundled", "kv.b", "1.0.0", feature("f", true));
    ModPackageManager m = scanned(root);
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_EQ(catalog_file_text(root / "installed" / "foo" / "1.0.0" / "data" / "x.bin"), "x");
    EXPECT_FALSE(fs::exists(root / "installed" / "kv.b"));  // deleted, not moved
    // Had the old copy been moved, it would have won as an installed one, as the scan test above
    // shows for kv.a.
    EXPECT_EQ(m.packages["kv.b"]["1.0.0"]->origin, ModPackageOrigin::bundled);

    // A linked version folder is never moved or deleted through: the old
    // catalog stays with one line.
    const fs::path outside = fresh_catalog_root("legacy_outside");
    put_catalog_file(outside / "manifest.toml", head("kv.l", "1.0.0") + feature("f"));
    // Makes the id folder alone; the version folder below it is the link.
    fs::create_directories(root / "packages" / "kv.l");
    fs::create_directory_symlink(outside, root / "packages" / "kv.l" / "1.0.0");
    ModPackageManager l(root);
    // The return value is left open here; what counts is the single message, and that the folder
    // behind the link keeps its file.
    l.scan(nullptr);
    ASSERT_EQ(l.manifest_errors.size(), 1u);
    EXPECT_EQ(l.manifest_errors[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                        (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(outside / "manifest.toml"));
}

// --- Effective selections ---

TEST(ModEffective, ChainsAcrossThreePackagesSettleWhateverTheIdOrder) {
    // x.f needs y.g, y.g needs z.h: named so that ascending order meets the
    // links forwards and backwards.
    for (const auto& ids : {std::vector<std::string>{"kv.a", "kv.b", "kv.c"}, {"kv.c", "kv.b", "kv.a"}}) {
        const fs::path root = fresh_catalog_root("chain_" + ids[0]);
        // Just the first link is on by default. Its requirement switches on g, and only then does
        // g's own requirement ask for h, so one pass in id order is not enough in both directions.
        put(root, "installed", ids[0], "1.0.0", feature("f", true) + requirement("f", ids[1], "g"));
        put(root, "installed", ids[1], "1.0.0", feature("g") + requirement("g", ids[2], "h"));
        put(root, "installed", ids[2], "1.0.0", feature("h"));
        const ModPackageManager m = scanned(root);
        std::vector<ModResolution::ImplicitFeature> implicit;
        const auto eff = m.effective_selections(&implicit, nullptr, nullptr);
        // The two are g and h; f is on by its own default and is not counted as implicit.
        ASSERT_EQ(implicit.size(), 2u);
        EXPECT_TRUE(eff.at(ids[2]).features.at("h").enabled);
        EXPECT_TRUE(m.feature_implicitly_enabled(ids[2], "h"));
        EXPECT_FALSE(m.feature_implicitly_enabled(ids[0], "f"));  // on by its own default
        EXPECT_TRUE(m.selections.empty()) << "the player's choices are not touched";
    }
}

TEST(ModEffective, MutualRequirementsStopAndFailuresAreReportedOncePerCall) {
    const fs::path root = fresh_catalog_root("mutual");
    put(root, "installed", "kv.a", "1.0.0", feature("f") + requirement("f", "kv.b", "g"));
    // g points back at kv.a/f, which closes a loop between the packages. k is on by default and
    // has three requirements that cannot be met: a package that is absent, a version range that
    // 1.0.0 misses and a feature that does not exist.
    put(root, "installed", "kv.b", "1.0.0",
        feature("g") + requirement("g", "kv.a", "f") + feature("k", true) + requirement("k", "kv.none", "x") +
            requirement("k", "kv.a", "f", ">=2.0.0") + requirement("k", "kv.a", "nope"));
    ModPackageManager m = scanned(root);
    // The first value is the on or off state, the second marks it as an explicit choice.
    m.selections["kv.a"].features["f"] = {true, true, {}, {}};
    m.selections["kv.b"].features["g"] = {false, true, {}, {}};  // an explicit off, overridden
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    const auto eff = m.effective_selections(&implicit, &diagnostics, &messages);
    // f requires g, and g requires f, which is already on, so the loop ends with one implicit
    // feature.
    ASSERT_EQ(implicit.size(), 1u);
    EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature + " by " + implicit[0].required_by_package + "/" +
                  implicit[0].required_by_feature,
              "kv.b/g by kv.a/f");
    EXPECT_TRUE(eff.at("kv.b").features.at("g").enabled);
    // The override lives in the returned copy; the stored choice stays off, so it applies again
    // once nothing requires g.
    EXPECT_FALSE(m.selections.at("kv.b").features.at("g").enabled);
    EXPECT_TRUE(m.feature_implicitly_enabled("kv.b", "g"));
    // The whole list is compared, so a message given twice or in another order fails as well.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "kv.b/k requires kv.none/x, but package kv.none is not in this build's mod catalog",
                            "kv.b/k requires kv.a/f, but kv.a 1.0.0 does not satisfy >=2.0.0",
                            "kv.b/k requires kv.a/nope, but kv.a 1.0.0 has no feature nope",
                        }));
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[0].key, "requirement:kv.none/x");
}

TEST(ModEffective, RequirementsInsideAPackageApplyAndCascade) {
    const fs::path root = fresh_catalog_root("cascade");
    // a needs b, c needs a, and b needs a: a chain from c that ends in a loop between a and b.
    put(root, "installed", "kv.p", "1.0.0",
        feature("a") + feature("b") + feature("c") + needs("a", "b") + needs("c", "a") + needs("b", "a"));
    ModPackageManager m = scanned(root);
    std::string error;
    // Turning on c pulls in a, and a pulls in b; b asks for a again, which has to end the walk.
    ASSERT_TRUE(m.set_feature_enabled("kv.p", "c", true, &error)) << error;
    for (const char* f : {"a", "b", "c"}) EXPECT_TRUE(m.feature_enabled("kv.p", f)) << f;
    // Switching off works against the arrows: without b, a cannot stay, and without a, c cannot.
    ASSERT_TRUE(m.set_feature_enabled("kv.p", "b", false, &error)) << error;
    for (const char* f : {"a", "b", "c"}) {
        EXPECT_FALSE(m.feature_enabled("kv.p", f)) << f;
        // The features carried along are stored as explicit choices, just like the one that was
        // set.
        EXPECT_TRUE(m.selections.at("kv.p").features.at(f).explicit_choice) << f;
    }
    // A chain as long as the feature list needs no deep stack.
    const int n = 10000;
    ModPackage big;
    for (int i = 0; i < n; ++i) {
        big.feature.push_back({});
        big.feature.back().id = "f" + std::to_string(i);
        // The last feature gets no constraint, so the chain f0 to f9999 has 9,999 links.
        if (i + 1 < n) {
            ModConstraint c;
            c.feature = big.feature.back().id;
            c.kind = ModConstraintKind::requires_feature;
            c.requires_feature = "f" + std::to_string(i + 1);
            big.constraint.push_back(std::move(c));
        }
    }
    ModSelection sel;
    // The caller owns the set of features being visited. It starts empty and must be empty again
    // at the end, or a later call with the same set would take a feature for one already in
    // progress.
    std::set<std::string> visiting;
    ASSERT_TRUE(apply_feature_requirements(big, sel, "f0", visiting, &error));
    // One entry for each required feature, f1 to f9999; the starting feature f0 is not written by
    // this call.
    EXPECT_EQ(sel.features.size(), size_t(n - 1));
    EXPECT_TRUE(visiting.empty());
}

// --- Mutators and state.toml ---

TEST(ModState, MutatorsRefuseWithTheirTexts) {
    const fs::path root = fresh_catalog_root("refusals");
    // kv.old declares an option but no feature, so it is switched on as a whole; kv.new has a
    // feature, and its option and resource belong to it. The cases below set one style against
    // calls meant for the other.
    put(root, "installed", "kv.old", "1.0.0",
        "[[option]]\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 3\ndefault = 1\n");
    put(root, "installed", "kv.new", "1.0.0",
        feature("f") + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n" +
            "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n");
    ModPackageManager m = scanned(root);
    put_catalog_file(root / "file.bin", "x");
    struct Case {
        const char* what;
        // The lambdas hold m and root by reference and run in the loop below, while both still
        // exist.
        std::function<bool(std::string*)> call;
        const char* text;
    };
    // Most cases break one rule with the rest in order: level allows 0 to 3 and gets 7, and a
    // boolean takes true but not yes. The path a/../b would end up inside the mods root, and is
    // refused all the same for its dot-dot part; an absolute path has a message of its own.
    const Case cases[] = {
        {"enable missing", [&](std::string* e) { return m.set_enabled("kv.none", true, e); },
         "package is not installed"},
        {"enable feature-style", [&](std::string* e) { return m.set_enabled("kv.new", true, e); },
         "feature-style packages must be enabled per feature"},
        {"version", [&](std::string* e) { return m.select_version("kv.new", "9.9.9", e); },
         "package version is not installed"},
        {"option style", [&](std::string* e) { return m.set_option("kv.new", "o", "true", e); },
         "feature-style package options must name a feature"},
        {"option unknown", [&](std::string* e) { return m.set_option("kv.old", "x", "1", e); },
         "unknown package option"},
        {"option value", [&](std::string* e) { return m.set_option("kv.old", "level", "7", e); },
         "invalid option value"},
        {"feature option", [&](std::string* e) { return m.set_feature_option("kv.new", "f", "x", "1", e); },
         "unknown feature option"},
        {"feature option value", [&](std::string* e) { return m.set_feature_option("kv.new", "f", "o", "yes", e); },
         "invalid feature option value"},
        {"feature", [&](std::string* e) { return m.set_feature_enabled("kv.old", "legacy", true, e); },
         "unknown package feature"},
        {"resource", [&](std::string* e) { return m.set_feature_resource_path("kv.new", "f", "x", root, e); },
         "unknown feature resource"},
        {"resource empty", [&](std::string* e) { return m.set_feature_resource_path("kv.new", "f", "dir", {}, e); },
         "resource path is empty"},
        {"resource kind",
         [&](std::string* e) { return m.set_feature_resource_path("kv.new", "f", "dir", root / "file.bin", e); },
         "selected resource path is not a directory"},
        {"resource utf8",
         [&](std::string* e) {
             // The folder is really created, so that it exists and is a directory and its encoding
             // is the one thing left to refuse.
             fs::create_directories(root / "bad\xff");
             return m.set_feature_resource_path("kv.new", "f", "dir", root / "bad\xff", e);
         },
         "selected resource path is not valid UTF-8"},
        {"quick", [&](std::string* e) { return m.set_quick_visible("kv.new", "g", true, e); },
         "unknown feature: kv.new/g"},
        {"default ..",
         [&](std::string* e) { return m.set_generated_feature_resource_default("kv.new", "f", "dir", "a/../b", e); },
         "generated resource default must stay relative to mods root"},
        {"default root",
         [&](std::string* e) { return m.set_generated_feature_resource_default("kv.new", "f", "dir", "/abs", e); },
         "invalid generated resource default"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(c.call(&error)) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
    }
}

namespace {
// The golden state the scripted series below writes.
const char* const kGoldenState = R"(format_version = 2

[quick_mods]
"kv.feat/f" = false

[[package]]
id = "kv.feat"

[[package]]
id = "kv.gone"
version = "1.0.0"

[[package]]
id = "kv.old"
version = "1.0.0"
enabled = true
[package.values]
"a.b" = "q\"b\\s\nl@TAB@t\u0001x"

[[feature]]
package_id = "kv.feat"
id = "f"
enabled = true
[feature.values]
"o" = "true"
[feature.resources]
"dir" = "@DIR@"

[[feature]]
package_id = "kv.feat"
id = "g"
enabled = true
)";
}  // namespace

TEST(ModState, AScriptedSeriesSavesTheGoldenFileAndLoadsBackInAFreshProcess) {
    const fs::path root = fresh_catalog_root("golden");
    // The option's choice contains a quote, a backslash, a newline, a tab and a control character,
    // so the value has to be escaped on saving and read back unchanged. set_option below passes
    // the same characters, since a choice option accepts what its manifest lists.
    put(root, "installed", "kv.old", "1.0.0",
        "[[option]]\nid = \"a.b\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"x\"\n"
        "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
        "[[option.choice]]\nvalue = \"q\\\"b\\\\s\\nl\\tt\\u0001x\"\nlabel = \"Odd\"\n");
    put(root, "installed", "kv.feat", "1.0.0",
        feature("f", false, true) + feature("g", true) +
            "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n" +
            "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n");
    // The resource has the folder format, so the path chosen for it must be a directory that
    // exists.
    fs::create_directories(root / "pack");
    ModPackageManager m = scanned(root);
    std::string e;
    ASSERT_TRUE(m.select_version("kv.old", "1.0.0", &e)) << e;
    ASSERT_TRUE(m.set_enabled("kv.old", true, &e)) << e;
    ASSERT_TRUE(m.set_option("kv.old", "a.b", "q\"b\\s\nl\tt\x01x", &e)) << e;
    ASSERT_TRUE(m.set_feature_enabled("kv.feat", "f", true, &e)) << e;
    ASSERT_TRUE(m.set_feature_option("kv.feat", "f", "o", "true", &e)) << e;
    ASSERT_TRUE(m.set_feature_resource_path("kv.feat", "f", "dir", root / "pack", &e)) << e;
    // The [] alone creates the entry, with no explicit choice. The file then says enabled = true
    // from the manifest's default, and after loading, the child process finds g marked as an
    // explicit choice.
    m.selections["kv.feat"].features["g"];  // no explicit choice: saved with the manifest default
    m.selections["kv.gone"].version = "1.0.0";  // dormant, still written
    // Comes last because the golden text holds the whole state, the quick list included.
    ASSERT_TRUE(m.set_quick_visible("kv.feat", "f", false, &e)) << e;  // saves
    std::string golden = kGoldenState;
    golden.replace(golden.find("@DIR@"), 5, (root / "pack").string());
    // The marker makes the tab visible in the golden text; the other control character is expected
    // there as an escape.
    golden.replace(golden.find("@TAB@"), 5, "\t");  // a tab is written as is
    EXPECT_EQ(catalog_file_text(root / "state.toml"), golden);
    // A temporary file still present would mean the save did not finish its last step.
    EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));

    const pid_t child = fork();
    // The child reads the file with a manager that has seen none of the calls above. It reports
    // through its exit code and leaves by _exit, so it does not run the parent's exit handlers or
    // flush buffers copied by the fork.
    if (child == 0) {
        ModPackageManager fresh(root);
        bool ok = fresh.scan(nullptr) && fresh.load_state(nullptr);
        ok = ok && fresh.selections.at("kv.old").values.at("a.b") == "q\"b\\s\nl\tt\x01x";
        ok = ok && fresh.selections.at("kv.feat").features.at("g").explicit_choice &&
             fresh.selections.at("kv.feat").features.at("g").enabled;
        ok = ok && !fresh.quick_visible("kv.feat", "f") && fresh.feature_option_value("kv.feat", "f", "o") == "true";
        // The child also writes the file again; the parent compares it with the golden text once
        // the child has ended.
        ok = ok && fresh.save_state(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(catalog_file_text(root / "state.toml"), golden) << "a load and a save change nothing";
}

TEST(ModState, WriteFailuresNameTheirStep) {
    const fs::path base = fresh_catalog_root("writes");
    put_catalog_file(base / "blocker", "file");
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // the mods root
        const char* head;
    };
    // The three roots stop the save at different steps. A plain file in the path prevents creating
    // the directory, a folder named state.toml.tmp prevents opening the temporary file, and a
    // folder with something in it named state.toml cannot be replaced by a file.
    const Case cases[] = {
        {"root is a file", [&] { return base / "blocker" / "mods"; }, "cannot create mods directory: "},
        {"temporary is a folder",
         [&] {
             fs::create_directories(base / "t" / "state.toml.tmp");
             return base / "t";
         },
         "cannot write "},
        {"state is a folder",
         [&] {
             fs::create_directories(base / "s" / "state.toml" / "x");
             return base / "s";
         },
         "cannot write "},
    };
    for (const Case& c : cases) {
        ModPackageManager m(c.make());
        m.quick_mods["kv.a/f"] = true;
        std::string error;
        EXPECT_FALSE(m.save_state(&error)) << c.what;
        // Compares the start of the message, since what follows depends on the path and the
        // system.
        EXPECT_EQ(error.rfind(c.head, 0), 0u) << c.what << ": " << error;
    }
    // set_quick_visible keeps the list as it was when the save fails.
    const fs::path root = base / "s";
    put(root, "installed", "kv.q", "1.0.0", feature("f"));
    ModPackageManager q = scanned(root);
    EXPECT_FALSE(q.set_quick_visible("kv.q", "f", true, nullptr));
    // The new entry is taken out again after the failed save, so memory and disk agree; the caller
    // learns of it through the return value.
    EXPECT_TRUE(q.quick_mods.empty());
}

TEST(ModState, ARefusedFileIsSetAsideAndAnUnreadableOneIsKept) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // An empty reason leaves the wording open, and then only the file name at the start and the
    // note at the end are checked. The value 1.5 is refused because state values are strings,
    // integers or booleans.
    const Case cases[] = {
        {"format_version = 2\n[[package]\n", ""},  // syntax: the library's text
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[[package]]\nid = \"Bad Id\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"kv.a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"kv.a\"\nid = \"f\"\n", ""},  // enabled required
    };
    for (const Case& c : cases) {
        const fs::path root = fresh_catalog_root("aside");
        // An older file that was set aside must give way to the newer one.
        put_catalog_file(root / "state.toml.bad", "older");
        put_catalog_file(root / "state.toml", c.text);
        ModPackageManager m(root);
        std::string error;
        EXPECT_FALSE(m.load_state(&error)) << c.text;
        const std::string file = (root / "state.toml").string();
        EXPECT_EQ(error.rfind(file + ": " + c.reason, 0), 0u) << error;
        // The note is 29 characters long and has to end the message.
        EXPECT_EQ(error.substr(error.size() - 29), "; set aside as state.toml.bad") << error;
        // The refused file is kept byte for byte, so the player's choices can still be recovered
        // by hand.
        EXPECT_EQ(catalog_file_text(root / "state.toml.bad"), c.text);
        EXPECT_TRUE(m.selections.empty());
        // With the refused file out of the way, saving works again and starts a new state.
        EXPECT_TRUE(m.save_state(&error)) << error;
    }
    // A folder in the file's place cannot be read: left, and never written over.
    const fs::path root = fresh_catalog_root("unreadable");
    fs::create_directories(root / "state.toml");
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error.find("set aside"), std::string::npos) << error;
    // After a load that could not read the file, the save must fail too, or it would replace
    // choices that were never seen.
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_TRUE(fs::is_directory(root / "state.toml"));
    // Loads that read the state as written: format 1 skips features, values
    // convert, a feature without a package creates its selection.
    put_catalog_file(root / "ok" / "state.toml",
                     "format_version = 1\n[[package]]\nid = \"kv.a\"\n[package.values]\nn = 3\nb = true\n"
                     "[[feature]]\npackage_id = \"kv.a\"\nid = \"f\"\nenabled = true\n");
    ModPackageManager one(root / "ok");
    ASSERT_TRUE(one.load_state(&error)) << error;
    // Numbers and booleans arrive as text, 3 as "3" and true as "true".
    EXPECT_EQ(one.selections.at("kv.a").values, (std::map<std::string, std::string>{{"b", "true"}, {"n", "3"}}));
    EXPECT_TRUE(one.selections.at("kv.a").features.empty());
    // A package table without an enabled key reads as off.
    EXPECT_FALSE(one.selections.at("kv.a").enabled);
}

// --- Removal ---

TEST(ModRemove, RefusalsComeInTheirOrderAndARemovedSelectionGoesDormant) {
    const fs::path root = fresh_catalog_root("remove");
    put(root, "installed", "kv.lib", "1.0.0", feature("core"));
    put(root, "installed", "kv.lib", "2.0.0", feature("core"));
    // The two users of kv.lib pull in different directions: u needs 2.0.0 or later, while kv.dep
    // depends on a version below 2.0.0. Both are on by default, so at the start neither version of
    // kv.lib can go.
    put(root, "installed", "kv.user", "1.0.0", feature("u", true) + requirement("u", "kv.lib", "core", ">=2.0.0"));
    put_catalog_file(
        root / "installed" / "kv.dep" / "1.0.0" / "manifest.toml",
        head("kv.dep", "1.0.0") + "[[dependency]]\nid = \"kv.lib\"\nversion = \"<2.0.0\"\n" + feature("d", true));
    put(root, "bundled", "kv.base", "1.0.0", feature("b"));
    put(root, "installed", "kv.busy", "1.0.0", feature("b", true));
    ModPackageManager m = scanned(root);
    struct Case {
        std::string package, version, text;
    };
    // kv.busy counts as active through its feature's default, although nothing was selected.
    // kv.lib 1.0.0 is not the version in use, since the highest is taken when none is named, but
    // kv.dep still holds it.
    const Case cases[] = {
        {"kv.lib", "2.0.0", "cannot remove a version required by kv.user/u"},
        {"kv.busy", "1.0.0", "cannot remove an active package version"},
        {"kv.lib", "1.0.0", "cannot remove a version required by kv.dep"},
        {"kv.lib", "3.0.0", "package version is not installed"},
        {"kv.base", "1.0.0", "cannot remove a bundled package; it ships with the game"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(m.remove_version(c.package, c.version, &error)) << c.package;
        EXPECT_EQ(error, c.text) << c.package;
    }
    std::string error;
    // With d off, kv.dep no longer needs kv.lib, which frees 1.0.0. Naming that version in a
    // selection does not keep it, because none of its features is on.
    m.selections["kv.dep"].features["d"] = {false, true, {}, {}};
    m.selections["kv.lib"].version = "1.0.0";
    ASSERT_TRUE(m.remove_version("kv.lib", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(root / "installed" / "kv.lib" / "1.0.0"));
    // The selection still names 1.0.0, and there is no fallback to 2.0.0.
    EXPECT_EQ(m.selected_package("kv.lib"), nullptr);
    // Turning off u releases 2.0.0, the last version left.
    m.selections["kv.user"].features["u"] = {false, true, {}, {}};
    ASSERT_TRUE(m.remove_version("kv.lib", "2.0.0", &error)) << error;
    // With its last version the package itself leaves the catalog, while the player's selection
    // stays and is now dormant.
    EXPECT_EQ(m.packages.count("kv.lib"), 0u);
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"kv.lib"}));

    // A linked version folder is refused, and what it points at stays.
    const fs::path outside = fresh_catalog_root("remove_outside");
    put_catalog_file(outside / "manifest.toml", head("kv.l", "1.0.0") + feature("f"));
    put_catalog_file(outside / "keep.bin", "k");
    fs::create_directories(root / "installed" / "kv.l");
    fs::create_directory_symlink(outside, root / "installed" / "kv.l" / "1.0.0");
    // The scan does read a version through a link, so the package is listed and the refusal comes
    // from the removal itself.
    ModPackageManager l = scanned(root);
    EXPECT_FALSE(l.remove_version("kv.l", "1.0.0", &error));
    EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));
}
