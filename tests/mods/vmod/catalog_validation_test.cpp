// Content identity, the catalog scan, validation's findings and plug-in
// registration, each over a small mods folder made for the case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "vmod/vmod_internal.h"

using namespace MorvekMod;
namespace fs = std::filesystem;

namespace {

// Stands for the selected ROM's digest in both the manifests and the runtime, so packages match
// unless a case says otherwise. It must be 64 characters in lower case: ScanRefusals shows the
// same length in capitals being refused.
const std::string kDigest(64, 'c');

// A folder that lives as long as the object. The process id keeps test processes running side by
// side apart; within one process a name may be used again once the earlier object is gone. Tests
// declare it before their Context, so the context is destroyed while its folder still exists.
struct TempRoot {
    fs::path path;
    explicit TempRoot(const std::string& name)
        : path(fs::temp_directory_path() / ("vmod_" + name + "_" + std::to_string(getpid()))) {
        // Clears what an aborted run with the same process id may have left, since a stale package
        // would show up in the scan.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempRoot() { fs::remove_all(path); }
};

// Binary mode keeps the bytes exact, which the size and digest checks depend on. The temporary
// stream closes at the end of the statement, so the file is complete on return.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A package version with one feature per entry of `features` (id, extra
// lines), targeting game/kDigest unless `targets` says otherwise.
void package(const fs::path& root, const std::string& id, const std::string& version,
             const std::vector<std::pair<std::string, std::string>>& features, const std::string& targets = "game",
             const std::string& tail = "") {
    std::string t = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n";
    // "game" or "game:digest".
    const size_t colon = targets.find(':');
    // Without a colon, substr(0, npos) yields the whole text: "other" gives game "other" with
    // kDigest, while "game:ddd" splits into "game" and "ddd".
    const std::string game = targets.substr(0, colon),
                      digest = colon == std::string::npos ? kDigest : targets.substr(colon + 1);
    t += "[[target]]\ngame_id = \"" + game + "\"\nrom_sha256 = \"" + digest + "\"\n";
    // The extra lines follow the feature's own keys directly, so TOML reads them as part of that
    // feature's table. Each needs its closing newline, or the next table header would run into it.
    for (const auto& [f, extra] : features) t += "[[feature]]\nid = \"" + f + "\"\nname = \"" + f + "\"\n" + extra;
    // The folder names repeat the manifest's id and version, and the scan refuses a package folder
    // that differs from its id. The tail comes last because it opens tables of its own.
    put(root / "packages" / id / version / "manifest.toml", t + tail);
}

// Two functions with distinct addresses, for the rules that compare the function registered under
// an id.
void noop() {}
void other() {}

// Flattens each diagnostic to one line in its reported order, so comparing the vectors checks the
// order as well as the content. The " with package/feature" part appears only where a second
// package is involved, as in a plug-in claimed twice.
std::vector<std::string> subjects(const Runtime& c) {
    std::vector<std::string> out;
    for (const Diagnostic& d : c.diagnostics)
        out.push_back(d.package_id + "/" + d.feature_id + " " + d.subject + " " + d.message +
                      (d.other_package_id.empty() ? "" : " with " + d.other_package_id + "/" + d.other_feature_id));
    return out;
}

// Owns one runtime and frees it even when an ASSERT leaves the test early.
struct Context {
    VmodContext* c = vmod_create();
    ~Context() { vmod_destroy(c); }
    int init(const fs::path& root) { return vmod_initialize(c, root.c_str(), "game", kDigest.c_str()); }
};

}  // namespace

// The expected identity is built by hand: the word "directory", the file count, then each file's
// relative path and SHA-256. Folders get no entry of their own, so the five files make the count
// "5".
TEST(VmodIdentity, ContentIdentityOrderAndLimits) {
    TempRoot t("identity");
    const fs::path tree = t.path / "tree";
    put(tree / "a.txt", "a");
    put(tree / "B.txt", "b");
    put(tree / "a" / "b", "1");
    put(tree / "a_b", "2");
    put(tree / "empty", "");
    Bytes got;
    ASSERT_TRUE(identity_content(tree, got, nullptr));
    Bytes want;
    identity_text(want, "directory");
    identity_text(want, "5");
    // Paths sort by the bytes of the whole relative path: "B" (0x42) precedes "a" (0x61), and
    // after a shared "a" come "." (0x2E), "/" (0x2F) and "_" (0x5F). Sorting folder by folder or
    // ignoring case would give another identity.
    for (const char* rel : {"B.txt", "a.txt", "a/b", "a_b", "empty"}) {
        std::string d;
        ASSERT_TRUE(sha256_file(tree / rel, &d, nullptr));
        identity_text(want, rel);
        identity_text(want, d);
    }
    EXPECT_EQ(got, want) << "B.txt before a.txt, a/b before a_b";
    std::string empty;
    ASSERT_TRUE(sha256_file(tree / "empty", &empty, nullptr));
    EXPECT_EQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const std::string refused = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
    const fs::path wide = t.path / "wide";
    // Files 0 to 4095 fill the limit exactly; the one added below is the 4097th and tips it over.
    for (int i = 0; i < 4096; ++i) put(wide / std::to_string(i), "");
    std::string error;
    EXPECT_TRUE(identity_content(wide, got, &error)) << error;
    put(wide / "one-more", "");
    EXPECT_FALSE(identity_content(wide, got, &error));
    EXPECT_EQ(error, refused);

    fs::path deep = t.path / "deep";
    // The file sits below sixteen nested folders, not counting the root that is passed in. The
    // later file goes one folder further down and is refused.
    for (int i = 0; i < 16; ++i) deep /= "d";
    put(deep / "f", "x");
    EXPECT_TRUE(identity_content(t.path / "deep", got, &error)) << "a file at level 16";
    put(deep / "d" / "f", "x");
    EXPECT_FALSE(identity_content(t.path / "deep", got, &error)) << "a file at level 17";

    // This spoils the tree for identity_content, so it has to follow the successful reading above.
    // The first check meets the link while walking, the second is handed the link as its root.
    fs::create_directory_symlink(tree / "a", tree / "back-inside");
    EXPECT_FALSE(identity_content(tree, got, &error)) << "a link that points back inside";
    EXPECT_FALSE(identity_content(tree / "back-inside", got, &error)) << "the root a link";
    EXPECT_FALSE(identity_content("/", got, &error)) << "a file-system root";

    // The test is strict, as a folder is not inside itself. In the last check the path starts with
    // the text of tree/a, but its ".." leads out to tree/a_b, so a plain prefix comparison would
    // be wrong.
    EXPECT_FALSE(inside(tree, tree));
    EXPECT_TRUE(inside(tree, tree / "a" / "b"));
    EXPECT_FALSE(inside(tree / "a", tree / "a" / ".." / "a_b"));
}

TEST(VmodValidation, FindingsOfEachCheck) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> findings;
    };
    const std::vector<Case> cases = {
        {"another digest",
         [](const fs::path& r) {
             package(r, "p", "1", {{"f", "default_enabled = true\n"}}, "game:" + std::string(64, 'd'));
         },
         {"p/f target:game This feature does not support the selected stock ROM."}},
        {"the right digest under another game",
         [](const fs::path& r) {
             package(r, "p", "1", {{"f", "default_enabled = true\n"}}, "other");
         },
         {"p/f target:game This feature does not support the selected stock ROM."}},
        {"a disabled feature is not checked",
         [](const fs::path& r) {
             package(r, "p", "1", {{"f", ""}}, "other");
         },
         {}},
        {"a missing requirement does not hide the resources",
         [](const fs::path& r) {
             package(r, "p", "1", {{"f", "default_enabled = true\nrequires = \"q/g\"\n"}}, "game",
                     "[[resource]]\nfeature = \"f\"\nid = \"file\"\nlabel = \"F\"\n"
                     "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
                     "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n");
         },
         {"p/f requires:q/g Required feature is not enabled.", "p/f resource:file Required: select a file",
          "p/f resource:dir Required: select a folder"}},
        {"an unregistered plug-in",
         [](const fs::path& r) {
             package(r, "p", "1", {{"f", "default_enabled = true\n"}}, "game",
                     "[[plugin]]\nfeature = \"f\"\nid = \"nobody\"\n");
         },
         {"p/f plugin:nobody The executable does not provide this trusted plugin."}},
        {"two features claim one plug-in: the first is kept",
         [](const fs::path& r) {
             package(r, "a", "1", {{"f", "default_enabled = true\n"}}, "game",
                     "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n");
             package(r, "b", "1", {{"g", "default_enabled = true\n"}}, "game",
                     "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n");
         },
         {"b/g plugin:p Two enabled features claim the same plugin or exclusive resource. with a/f",
          "a/f plugin:p Two enabled features claim the same plugin or exclusive resource. with b/g"}},
    };
    for (const Case& c : cases) {
        TempRoot t("validate");
        c.make(t.path);
        Context ctx;
        // Only "p" is registered, which is what leaves "nobody" without a plug-in. Registration
        // comes before init because the findings are read straight after it.
        ASSERT_EQ(vmod_register_plugin(ctx.c, "p", nullptr, noop), 1);
        // Findings do not make init fail: it returns 1 in each case, and the result of validation
        // is read from diagnostics and valid.
        ASSERT_EQ(ctx.init(t.path), 1) << c.what << ": " << vmod_error(ctx.c);
        EXPECT_EQ(subjects(*ctx.c), c.findings) << c.what;
        EXPECT_EQ(ctx.c->valid, c.findings.empty()) << c.what;
        // The case is picked out by words in its name, so the two texts must stay in step. Both
        // claimants are reported, the later one first, yet only a's claim is resolved.
        if (std::string(c.what).find("first is kept") != std::string::npos) {
            ASSERT_EQ(ctx.c->resolved_plugins.size(), 1u);
            EXPECT_EQ(ctx.c->resolved_plugins[0].package_id, "a");
        }
    }
}

TEST(VmodValidation, ResourceFilesAndVersionsAndPluginOrder) {
    TempRoot t("resources");
    const std::string digest_of_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    package(t.path, "p", "9.0", {{"f", "default_enabled = true\n"}}, "game",
            "[[resource]]\nfeature = \"f\"\nid = \"sized\"\nlabel = \"S\"\nsize = 3\n"
            "[[resource]]\nfeature = \"f\"\nid = \"hashed\"\nlabel = \"H\"\nsha256 = \"" +
                digest_of_abc +
                "\"\n"
                "[[plugin]]\nfeature = \"f\"\nid = \"a\"\n[[plugin]]\nfeature = \"f\"\nid = \"b\"\n");
    package(t.path, "p", "10.0", {{"old", ""}});
    // "abc" meets both the size of 3 and the digest; "abcd", one byte longer, fails both.
    put(t.path / "abc", "abc");
    put(t.path / "abcd", "abcd");
    Context ctx;
    ASSERT_EQ(vmod_register_plugin(ctx.c, "a", nullptr, noop), 1);
    // "b" claims the exclusive name "x" and "a" claims none. That puts "b" first in the resolved
    // list although "a" comes first both here and in the manifest.
    ASSERT_EQ(vmod_register_plugin(ctx.c, "b", "x", other), 1);
    ASSERT_EQ(ctx.init(t.path), 1) << vmod_error(ctx.c);
    // The text "9.0" sorts after "10.0" because "9" is greater than "1". Feature f exists only in
    // 9.0, so the rows below depend on this choice.
    EXPECT_EQ(ctx.c->selections["p"].version, "9.0") << "versions order as texts";
    struct Row {
        const char* sized;
        const char* hashed;
        std::vector<std::string> findings;
    } rows[] = {
        {"abc", "abc", {}},
        {"abcd",
         "abcd",
         {"p/f resource:sized File size does not match", "p/f resource:hashed Resource SHA-256 does not match"}},
        {"missing", "abc", {"p/f resource:sized File not found"}},
    };
    // The rows share one context, so each sets both resources again to replace the previous row's.
    // Setting a path returns 1 even when the file is missing or wrong; the fault appears among the
    // findings.
    for (const Row& r : rows) {
        ASSERT_EQ(vmod_resource_set(ctx.c, "p", "f", "sized", (t.path / r.sized).c_str()), 1);
        ASSERT_EQ(vmod_resource_set(ctx.c, "p", "f", "hashed", (t.path / r.hashed).c_str()), 1);
        ASSERT_EQ(vmod_enable(ctx.c, "p", "f", 1), 1);
        EXPECT_EQ(subjects(*ctx.c), r.findings) << r.sized;
    }
    // The last row left a finding behind, yet both plug-ins are in the resolved list.
    ASSERT_EQ(ctx.c->resolved_plugins.size(), 2u);
    EXPECT_EQ(ctx.c->resolved_plugins[0].plugin_id, "b") << "exclusive claims come first";
    EXPECT_EQ(ctx.c->resolved_plugins[1].plugin_id, "a");
    EXPECT_EQ(vmod_resource_set(ctx.c, "p", "f", "nope", "x"), 0);
    EXPECT_STREQ(vmod_error(ctx.c), "Unknown feature resource");
}

TEST(VmodCatalog, ScanRefusals) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a folder named for another id",
         [](const fs::path& r) {
             package(r, "a", "1.0", {{"f", ""}});
             // The manifest inside still says "a", so folder and id now disagree.
             fs::rename(r / "packages" / "a", r / "packages" / "b");
         },
         "package directory does not match manifest: "},
        {"a linked package folder",
         [](const fs::path& r) {
             package(r, "a", "1.0", {{"f", ""}});
             // The real folder stays beside the link and is valid by itself, so the link alone
             // causes the refusal.
             fs::create_directory_symlink(r / "packages" / "a", r / "packages" / "l");
         },
         "package directories cannot be links"},
        {"a linked manifest",
         [](const fs::path& r) {
             put(r / "elsewhere", "");
             fs::create_directories(r / "packages" / "a" / "1");
             fs::create_symlink(r / "elsewhere", r / "packages" / "a" / "1" / "manifest.toml");
         },
         "manifest cannot be a link"},
        {"a version folder without a manifest and a plain file",
         [](const fs::path& r) {
             // Neither entry is an error: init succeeds with both of them present.
             fs::create_directories(r / "packages" / "a" / "1");
             put(r / "packages" / "note.txt", "");
         },
         ""},
        {"a state.toml that is a FIFO",
         [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "state.toml").c_str(), 0600), 0); }, "cannot read mod state"},
    };
    for (const Case& c : cases) {
        TempRoot t("scan");
        // Opening a FIFO for reading normally waits for a writer, and the state.toml case has
        // none, so a scan that simply opened the file would hang here.
        c.make(t.path);
        Context ctx;
        EXPECT_EQ(ctx.init(t.path), c.error.empty()) << c.what;
        // Only the start of the message is compared, since some messages go on after the fixed
        // words. For an empty expected error this comparison always holds, and init's result above
        // decides the case.
        EXPECT_EQ(std::string(vmod_error(ctx.c)).substr(0, c.error.size()), c.error) << c.what;
    }
    Context ctx;
    // Apart from the capitals this is the identity the other tests use, so letter case alone makes
    // it invalid.
    EXPECT_EQ(vmod_initialize(ctx.c, "/tmp", "game", std::string(64, 'C').c_str()), 0);
    EXPECT_STREQ(vmod_error(ctx.c), "Invalid mod target identity");
}

namespace {
// A counter at namespace scope, because the reset callback takes no argument through which to
// reach a local one.
int g_resets = 0;
void reset_counter() { ++g_resets; }
}  // namespace

TEST(VmodPlugins, RegistrationRules) {
    Context ctx;
    // The registration calls below take no context; they act on the active one. Declared after
    // ctx, this object is destroyed before the runtime it refers to.
    ActiveContext active(ctx.c);
    EXPECT_EQ(internal_mod_register_activation_plugin("p", noop), 1);
    EXPECT_EQ(internal_mod_register_activation_plugin("p", noop), 1) << "the same function again";
    EXPECT_EQ(internal_mod_register_activation_plugin("p", other), 0) << "another function";
    // The refused registration left the first function in place.
    EXPECT_EQ(ctx.c->registered_plugins["p"].activate, noop);
    EXPECT_EQ(internal_mod_register_exclusive_plugin("q", "first", noop), 1);
    EXPECT_EQ(internal_mod_register_exclusive_plugin("q", "second", noop), 0) << "a second exclusive name";
    // Registering without an exclusive name is accepted for the same function and does not clear
    // the name "first" already held.
    EXPECT_EQ(internal_mod_register_activation_plugin("q", noop), 1);
    EXPECT_EQ(ctx.c->registered_plugins["q"].exclusive, "first");
    EXPECT_EQ(internal_mod_register_activation_plugin("Upper", noop), 0);
    EXPECT_EQ(internal_mod_register_activation_plugin(std::string(97, 'a').c_str(), noop), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(internal_mod_register_reset_callback(reset_counter), 1);
    // Committed but not initialised: activation calls nothing, yet reports 1.
    ctx.c->committed = true;
    g_resets = 0;
    EXPECT_EQ(vmod_activate(ctx.c), 1);
    EXPECT_EQ(g_resets, 0);
    // Set by hand, as no folder was loaded. No plug-in is resolved either, so the reset callback
    // is what shows that activation ran.
    ctx.c->initialized = true;
    EXPECT_EQ(vmod_activate(ctx.c), 1);
    EXPECT_EQ(g_resets, 1) << "one callback registered three times runs once";
    char buffer[8];
    EXPECT_EQ(internal_mod_option("x", buffer, sizeof buffer), 0) << "outside an activation";
}

TEST(VmodValidation, APackageWithoutTargetsFailsEachEnabledFeature) {
    // A manifest must name a target, so this package exists only in memory.
    Runtime context;
    // These two fields take the place of what vmod_initialize is given, so validate has a target
    // to compare with.
    context.game_id = "game";
    context.target_digest = kDigest;
    Package p;
    p.id = "p";
    p.version = "1";
    for (const char* id : {"a", "b", "off"}) {
        Feature f;
        f.id = id;
        // No selection is stored, so the default decides: a and b count as enabled, while "off"
        // must yield no finding.
        f.default_enabled = std::string(id) != "off";
        p.features.push_back(f);
    }
    context.catalog["p"]["1"] = p;
    ActiveContext active(&context);
    const ValidationResult r = validate(context);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.diagnostics.size(), 2u);
    // The second finding belongs to b, which shows that checking goes on after a has failed and
    // follows the order of the features.
    EXPECT_EQ(r.diagnostics[1].feature_id, "b");
    EXPECT_EQ(r.diagnostics[1].subject, "target:game");
    // With no packages there is nothing to check, so validation succeeds even without a game or
    // digest.
    Runtime empty;
    const ValidationResult none = validate(empty);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.diagnostics.empty() && none.plugins.empty());
}
