// The resolver over a catalog built from records: which packages take part
// and in what order, the texts of every refusal, what a preview leaves out
// and keeps from its cache, and what a commit always reads again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "packages/mod_package_rules.h"
#include "psx_mod_media.h"
#include "psx_mod_plan.h"
#include "psx_mod_plugins.h"
#include "psx_mod_state.h"
#include "test_files.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// Registered while statics are initialised, because the registry refuses additions once main has
// begun. The variable exists to make the call happen, and the id is used by the plug-in test at
// the end.
[[maybe_unused]] const bool s_plugin = mod_register_activation_plugin("test.resolver-plug", [] {});

// default_enabled decides when the catalog holds no selection for the feature, so most tests here
// need no selections at all.
ModFeature feature(const std::string& id, bool on = true) {
    ModFeature f;
    f.id = id;
    f.name = id;
    f.default_enabled = on;
    return f;
}

// Builds a package that takes part unaided: the target "*" with empty digests fits any game, and
// feature f is on by default. Dependencies accept any version, so a test of version ranges has to
// replace the list.
ModPackage pkg(const std::string& id, std::vector<std::string> deps = {}) {
    ModPackage p;
    p.id = id;
    p.name = "Package " + id;
    p.version = "1.0.0";
    p.target = {{"*", "", ""}};
    p.feature = {feature("f")};
    for (const std::string& d : deps) p.dependency.push_back({d, "*"});
    return p;
}

// Puts records straight into the manager's package table, so no manifest or folder is read and a
// test can hold combinations without installing them.
struct Catalog {
    ModPackageManager m;
    // The keys are read from the stored copy because p has been moved from. The returned reference
    // is to that stored package, so a test can edit it after adding it. The id and version must
    // stay as they are, since the table is already keyed by them.
    ModPackage& add(ModPackage p) {
        auto sp = std::make_shared<ModPackage>(std::move(p));
        m.packages[sp->id][sp->version] = sp;
        return *sp;
    }
    // The digests are the plain words EXE and DISC. Targets have to name them exactly, and DISC
    // comes back in the first line of the canonical text.
    ModResolution resolve(bool preview = false, const std::string& game = "GAME") const {
        return m.resolve(game, "EXE", "DISC", preview);
    }
};

std::vector<std::string> ids(const ModResolution& r) {
    std::vector<std::string> out;
    for (const auto& p : r.packages) out.push_back(p->id);
    return out;
}

// Each patch belongs to feature f and guards a single 00 byte, so two patches at one offset agree
// on what they expect and can differ just in what they write.
ModPatch patch(uint64_t at, int64_t order, const std::string& replace) {
    ModPatch p;
    p.feature = "f";
    p.offset = at;
    parse_hex_bytes("00", &p.expected);
    parse_hex_bytes(replace, &p.replace);
    p.order = order;
    return p;
}

}  // namespace

TEST(ModResolver, NoPackageIsTheSingleSourceLine) {
    Catalog c;
    c.add(pkg("off")).feature[0].default_enabled = false;  // no enabled feature: silently absent
    c.m.selections["gone"] = {};  // a selection whose package is not in the catalog plays no part
    const ModResolution r = c.resolve();
    // gtest evaluates the streamed text on failure alone, so front() is not reached on the empty
    // error list of an accepted plan.
    ASSERT_TRUE(r.ok) << r.errors.front();
    EXPECT_TRUE(r.packages.empty());
    // With no package taking part, the canonical text is just the disc line, and the fingerprint
    // is the hash of that text.
    EXPECT_EQ(r.fingerprint, fingerprint_text("source_disc=DISC\n"));
}

// The checks of the packages that take part, each case one catalog and the
// exact list of texts (in the resolver's order).
TEST(ModResolver, RefusalsNameWhatFailed) {
    struct Case {
        const char* name;
        std::function<void(Catalog&)> make;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"selected version not installed",
         [](Catalog& c) {
             c.add(pkg("a"));
             // The catalog holds a at 1.0.0 alone. The resolver refuses the plan and does not fall
             // back to the installed version.
             c.m.selections["a"].version = "9.0.0";
         },
         {"selected package/version is not installed: a"}},
        {"targets another game, and a digest in another case",
         [](Catalog& c) {
             c.add(pkg("a")).target = {{"OTHER", "", ""}};
             // "disc" differs from DISC in case alone, and that is enough for the target not to
             // match.
             c.add(pkg("b")).target = {{"GAME", "", "disc"}};
             // The counterpart that passes: game and both digests match, so c is missing from the
             // expected texts.
             c.add(pkg("c")).target = {{"GAME", "EXE", "DISC"}};
             // An empty target list matches no game; it does not mean every game.
             c.add(pkg("d")).target = {};
         },
         {"package does not target this game/image: a", "package does not target this game/image: b",
          "package does not target this game/image: d"}},
        {"a missing dependency and one out of range",
         [](Catalog& c) {
             c.add(pkg("a", {"missing"}));
             ModPackage b = pkg("b");
             // pkg gives c version 1.0.0, which is below 2.0.0. The package is present and
             // enabled, so the text names the range and differs from the one for a missing
             // package.
             b.dependency = {{"c", ">=2.0.0"}};
             c.add(b);
             c.add(pkg("c"));
         },
         {"a requires enabled package missing", "b requires c >=2.0.0"}},
        {"conflicts reported from both sides",
         [](Catalog& c) {
             c.add(pkg("a")).conflicts = {"b"};
             c.add(pkg("b")).conflicts = {"a"};
         },
         {"a conflicts with b", "b conflicts with a"}},
        {"a dependency cycle names the first id met again",
         [](Catalog& c) {
             // The walk goes from a to b and back to a, which is the id reported. b gets no second
             // line for the same cycle.
             c.add(pkg("a", {"b"}));
             c.add(pkg("b", {"a"}));
         },
         {"dependency cycle includes a"}},
        {"an invalid stored value; one of a disabled feature is not looked at",
         [](Catalog& c) {
             ModPackage a = pkg("a");
             a.feature.push_back(feature("g", false));
             ModOption o;
             o.feature = "f";
             o.id = "n";
             o.type = ModOptionType::integer;
             // The minimum and step are left at their defaults, and the expected text shows them
             // as 0 and 1. The stored 9 lies above the maximum of 5.
             o.max = 5;
             o.default_value = "0";
             a.option = {o};
             o.feature = "g";
             a.option.push_back(o);
             c.add(a);
             c.m.selections["a"].features["f"].values["n"] = "9";
             // The same bad value on g, which is off by default and not switched on here. It adds
             // no error, so a disabled feature cannot block the plan.
             c.m.selections["a"].features["g"].values["n"] = "9";
         },
         {"a/f: invalid value for n; set in mods/state.toml; allowed 0..5 in steps of 1"}},
        {"an unregistered built-in resolver",
         [](Catalog& c) { c.add(pkg("a")).resolver = "builtin:nobody"; },
         {"a: built-in resolver is unavailable: nobody"}},
        {"an unregistered plug-in and a required resource with no path",
         [](Catalog& c) {
             // One package with two faults gives two texts: the check goes on after the missing
             // plug-in and still reports the resource.
             ModPackage a = pkg("a");
             a.plugin = {{"f", "acme.unknown", {}, 0}};
             ModResource r;
             r.feature = "f";
             r.id = "rom";
             r.required = true;
             a.resource = {r};
             c.add(a);
         },
         {"a/f: trusted plugin is unavailable: acme.unknown", "a/f: required resource not selected: rom"}},
        {"a verified resource that does not load",
         [](Catalog& c) {
             ModPackage a = pkg("a");
             ModResource r;
             r.feature = "f";
             r.id = "rom";
             r.format = "file";
             r.size = 4;
             r.sha256 = std::string(64, '0');
             a.resource = {r};
             c.add(a);
             // The file does not exist, so the read fails before the digest of zeros could matter.
             c.m.selections["a"].features["f"].resources["rom"] = "/nonexistent/rom.bin";
         },
         {"a/f: rom: cannot read complete donor file"}},
        {"two packages writing different bytes at one address",
         [](Catalog& c) {
             // Both patches expect 00 at 0x101 but write 01 and 02. The package that comes later
             // in the order is named as the one colliding, and the range end 0x102 is exclusive.
             c.add(pkg("a")).patch = {patch(0x101, 0, "01")};
             c.add(pkg("b")).patch = {patch(0x101, 0, "02")};
         },
         {"b/f collides at main_exe:0x101-0x102 with a/f"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Catalog c;
        k.make(c);
        const ModResolution r = c.resolve();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errors, k.errors);
        // A refused plan carries nothing but its errors, so a caller that overlooks ok finds no
        // half-built list to apply.
        EXPECT_TRUE(r.packages.empty() && r.writes.empty() && r.plugins.empty() && r.resources.empty());
        EXPECT_TRUE(r.fingerprint.empty());
    }
}

// a lists c before b, but c itself needs b, so b comes first, then c, then a. d depends on nothing
// and keeps its place after them.
TEST(ModResolver, PackagesFollowWhatTheyDependOn) {
    Catalog c;
    c.add(pkg("a", {"c", "b"}));
    c.add(pkg("b"));
    c.add(pkg("c", {"b"}));
    c.add(pkg("d"));
    const ModResolution r = c.resolve();
    ASSERT_TRUE(r.ok) << r.errors.front();
    EXPECT_EQ(ids(r), (std::vector<std::string>{"b", "c", "a", "d"}));
}

// Patches by order (-1 before 10, equal orders in manifest order), an
// integer condition that does not parse leaves its patch out silently, and
// the write lines of the text follow.
TEST(ModResolver, PatchesAreConvertedByOrder) {
    Catalog c;
    ModPackage a = pkg("a");
    // The orders are 10, -1, 10 and 0. 0x10 and 0x30 tie at 10 and must keep their manifest order,
    // so the sort has to be stable.
    a.patch = {patch(0x10, 10, "0a"), patch(0x20, -1, "0b"), patch(0x30, 10, "0c"), patch(0x40, 0, "0d")};
    a.patch[3].has_when_integer = true;
    // No such option is declared, so the condition on 0x40 has no integer to compare. The patch
    // drops out and the plan is still accepted.
    a.patch[3].when_integer_option = "missing";
    ModOption o;
    o.feature = "f";
    o.id = "lvl";
    o.type = ModOptionType::integer;
    o.max = 9;
    o.default_value = "3";
    a.option = {o};
    ModPatch gated = patch(0x50, 0, "0e");
    gated.has_when_integer = true;
    gated.when_integer_option = "lvl";
    gated.when_integer_op = ModIntegerPredicateOp::ge;
    // lvl defaults to 3 and the test is "at least 3", so this patch sits right on the boundary and
    // is kept. With order 0 it lands between 0x20 and 0x10, although it was added last.
    gated.when_integer_value = 3;
    a.patch.push_back(gated);
    c.add(a);
    const ModResolution r = c.resolve();
    ASSERT_TRUE(r.ok) << r.errors.front();
    std::vector<uint64_t> at;
    for (const auto& w : r.writes) at.push_back(w.offset);
    EXPECT_EQ(at, (std::vector<uint64_t>{0x20, 0x50, 0x10, 0x30}));
    // The expected text pins the exact format, with offsets in hex without a prefix. Since the
    // fingerprint is its hash, any change to this text changes the fingerprint of every plan that
    // contains such lines.
    const std::string text = canonical_resolution(r, "DISC");
    EXPECT_EQ(text,
              "source_disc=DISC\na@1.0.0\nfeature:f=enabled\nfeature:f:lvl=3\nmain_exe@20:00>0b:a:f\n"
              "main_exe@50:00>0e:a:f\nmain_exe@10:00>0a:a:f\nmain_exe@30:00>0c:a:f\n");
    EXPECT_EQ(r.fingerprint, fingerprint_text(text));
}

// A package with a preparer: a preview leaves out its prepared resources
// and resource-backed overlays, so it is accepted while the commit, which
// needs the prepared media, is refused.
TEST(ModResolver, APreviewLeavesOutPreparedMedia) {
    Catalog c;
    ModPackage a = pkg("a");
    a.prepare = "test.preparer";
    ModResource r;
    r.feature = "f";
    r.id = "out";
    r.required = true;
    r.size = 16;
    r.sha256 = std::string(64, 'a');
    a.resource = {r};
    ModOverlay o;
    o.feature = "f";
    // The overlay takes its bytes from the resource and has no file of its own, so without the
    // prepared output there is nothing to read.
    o.resource = "out";
    o.size = 4;
    o.sha256 = std::string(64, 'b');
    a.overlay = {o};
    c.add(a);
    const ModResolution preview = c.resolve(true);
    EXPECT_TRUE(preview.ok) << preview.errors.front();
    EXPECT_TRUE(preview.resources.empty() && preview.overlays.empty());
    const ModResolution commit = c.resolve(false);
    EXPECT_FALSE(commit.ok);
    // Two texts arise from the one missing output. The first comes from the overlay that needs its
    // bytes, the second from the resource being required with no path selected.
    EXPECT_EQ(commit.errors, (std::vector<std::string>{"a/f: cannot read complete donor file",
                                                       "a/f: required resource not selected: out"}));
}

// An overlay's file checked against the digest the install recorded; an
// edit afterwards refuses the plan, in a preview too (the cache sees the
// file change).
TEST(ModResolver, AnOverlayEditedAfterInstallRefusesThePlan) {
    const fs::path dir = kvtest::fresh_dir("resolver_overlay");
    const fs::path file = dir / "payload.bin";
    kvtest::put_text(file, "PAYLOAD!");
    Catalog c;
    ModPackage a = pkg("a");
    ModOverlay o;
    o.feature = "f";
    o.file = file;
    o.offset = 0x9300;
    o.size = 8;
    // The recorded digest is computed from the same eight bytes that were written to the file, so
    // the first two resolves must accept it.
    o.sha256 = fingerprint_text(std::string("PAYLOAD!"));
    a.overlay = {o};
    c.add(a);
    // The cache is shared by the whole process. Clearing it makes the first preview read the file
    // and not rely on what an earlier test left.
    mod_media_cache_clear();
    for (bool preview : {true, false}) {
        const ModResolution r = c.resolve(preview);
        ASSERT_TRUE(r.ok) << r.errors.front();
        ASSERT_EQ(r.overlays.size(), 1u);
        EXPECT_EQ(std::string(r.overlays[0].bytes.begin(), r.overlays[0].bytes.end()), "PAYLOAD!");
        EXPECT_NE(canonical_resolution(r, "DISC").find("disc_raw_overlay@9300:" + o.sha256 + "::a:f\n"),
                  std::string::npos);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The new text has the same eight characters' length, so the size gives nothing away and the
    // file's time has to reveal the edit to the cache.
    kvtest::put_text(file, "PAYLOAD?");
    // A file's time moves in clock ticks: set it a second on, as an edit
    // made later would, so the cache cannot see the same time by chance.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    for (bool preview : {true, false}) {
        const ModResolution r = c.resolve(preview);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errors, std::vector<std::string>{"a/f: overlay payload changed after installation"});
    }
}

// Verified content a preview checked stays cached while its file keeps its
// size and time; a commit reads and hashes the file again whatever the
// cache holds. Here the donor's bytes change under the same size and time:
// the preview still takes what it checked, the commit finds the change.
TEST(ModResolver, PreviewsKeepCheckedContentAndCommitsReadItAgain) {
    const fs::path dir = kvtest::fresh_dir("resolver_cache");
    const fs::path donor = dir / "donor.bin";
    kvtest::put_text(donor, std::string(4096, 'x'));
    struct stat st {};
    // The times are taken before the edit so that they can be put back after it, which makes the
    // changed file look untouched.
    ASSERT_EQ(stat(donor.c_str(), &st), 0);
    Catalog c;
    ModPackage a = pkg("a");
    ModResource r;
    r.feature = "f";
    r.id = "donor";
    r.size = 4096;
    r.sha256 = fingerprint_text(std::string(4096, 'x'));
    a.resource = {r};
    c.add(a);
    c.m.selections["a"].features["f"].resources["donor"] = donor.string();
    // Starting from an empty cache is what allows the exact count of one entry after the first
    // preview.
    mod_media_cache_clear();
    const ModResolution first = c.resolve(true);
    ASSERT_TRUE(first.ok) << first.errors.front();
    ASSERT_EQ(first.resources.size(), 1u);
    EXPECT_EQ(mod_media_cache_entries(), 1u);
    const std::string line = "resource:a:f:donor=file:4096:" + r.sha256 + "\n";
    EXPECT_NE(canonical_resolution(first, "DISC").find(line), std::string::npos);

    kvtest::put_text(donor, std::string(4096, 'y'));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, donor.c_str(), times, 0), 0);
    const ModResolution warm = c.resolve(true);
    ASSERT_TRUE(warm.ok);
    // Compares the buffers themselves, not their contents: the second preview must hand out the
    // one already checked, without a new read.
    EXPECT_EQ(warm.resources[0].data, first.resources[0].data) << "the same shared buffer";
    EXPECT_EQ(warm.fingerprint, first.fingerprint);
    // The commit hashes the 4096 'y' bytes now on disk and refuses them, although the preview just
    // before accepted the same catalog.
    const ModResolution commit = c.resolve(false);
    EXPECT_FALSE(commit.ok);
    EXPECT_EQ(commit.errors, std::vector<std::string>{"a/f: donor: donor SHA-256 does not match"});

    kvtest::put_text(donor, std::string(4095, 'x'));  // a new size drops the entry
    // The record still asks for 4096 bytes, so the shorter file cannot pass once it is read again.
    EXPECT_FALSE(c.resolve(true).ok);
}

// Overlays on another package's feature: on when that feature is, off when
// the package is not active or lacks it.
TEST(ModResolver, OverlaysFollowAnotherPackagesFeature) {
    const fs::path dir = kvtest::fresh_dir("resolver_when_feature");
    kvtest::put_text(dir / "p.bin", "P");
    // An inactive package or an unknown feature counts as off. That satisfies an overlay that
    // wants the feature off ("zzz" gives 1) and leaves out one that wants it on ("nope" gives 0).
    // None of these cases is an error.
    const struct {
        const char* name;
        std::string package, feature;
        bool enabled;
        size_t overlays;
    } cases[] = {
        {"other's feature on", "b", "f", true, 1},
        {"other's feature on, overlay wants it off", "b", "f", false, 0},
        {"other's feature off", "b", "g", true, 0},
        {"package not active, wanted off", "zzz", "f", false, 1},
        {"feature missing, wanted on", "b", "nope", true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Catalog c;
        ModPackage a = pkg("a");
        ModOverlay o;
        o.feature = "f";
        o.file = dir / "p.bin";
        o.size = 1;
        o.sha256 = fingerprint_text(std::string("P"));
        o.has_when_feature = true;
        o.when_feature_package = k.package;
        o.when_feature_feature = k.feature;
        o.when_feature_enabled = k.enabled;
        a.overlay = {o};
        c.add(a);
        ModPackage b = pkg("b");
        b.feature.push_back(feature("g", false));
        c.add(b);
        const ModResolution r = c.resolve();
        ASSERT_TRUE(r.ok) << r.errors.front();
        EXPECT_EQ(r.overlays.size(), k.overlays);
    }
}

TEST(ModResolver, PlugInsAndResourcesOfEnabledFeatures) {
    Catalog c;
    ModPackage a = pkg("a");
    a.feature.push_back(feature("off", false));
    // The second plug-in is not registered and would refuse the plan if its feature were on.
    // Because it hangs on a disabled feature, it is neither checked nor listed.
    a.plugin = {{"f", "test.resolver-plug", {}, 5}, {"off", "acme.unknown", {}, 0}};
    ModResource pack;
    pack.feature = "f";
    pack.id = "pack";
    pack.format = "folder";
    ModResource optional = pack;
    optional.id = "extra";
    a.resource = {pack, optional};
    c.add(a);
    // The path need not exist: this resource has no size or digest to verify, and the plan records
    // the path as given.
    c.m.selections["a"].features["f"].resources["pack"] = "/packs/one";
    const ModResolution r = c.resolve();
    ASSERT_TRUE(r.ok) << r.errors.front();
    ASSERT_EQ(r.plugins.size(), 1u);
    EXPECT_EQ(r.plugins[0].id, "test.resolver-plug");
    ASSERT_EQ(r.resources.size(), 1u) << "an optional resource without a path is left out";
    // A disabled feature still gets its own line, so turning it on or off changes the fingerprint.
    // The optional resource without a path leaves no line.
    EXPECT_EQ(canonical_resolution(r, "DISC"),
              "source_disc=DISC\na@1.0.0\nfeature:f=enabled\nfeature:off=disabled\n"
              "plugin:test.resolver-plug:a:f\nresource:a:f:pack=/packs/one\n");
    EXPECT_EQ(r.selections.count("a"), 1u);
}
