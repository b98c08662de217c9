// The Mods pages over an in-memory provider: the features list (search with
// the kind titles, hidden settings packages, order), "Disable all" as one
// transaction, versions in byte order, the chain of file requests after an
// enable, and install refusals in the status line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../../launcher/shell/mods_catalog.h"

namespace {

// Drives the launcher's mod functions without a window or real packages, through a table of
// callbacks backed by plain vectors. The fixture points the provider at the fake and the model at
// the provider; a test then calls a catalog function and reads the result from the model, the fake
// or the pending file request. That request is reached without passing a model, so it is shared
// between tests and has to be answered or cleared before the next one relies on it.
struct Res {
    std::string id;
    bool required;
    std::string path;
};

// Stands in for the package host. The callbacks are static functions so they fit the provider's C
// function pointers; the object comes back through user_data, which of() casts. It must outlive
// the provider that points to it.
struct Fake {
    std::vector<MorvekLauncherCModFeature> features;
    std::vector<std::string> versions = {"1.10.0", "1.2.0", "1.9.1"};
    std::string refuse;  // a feature id whose switch-off is refused
    std::string error = "The package is locked by a test";
    std::vector<Res> resources;
    int set_paths = 0;

    static Fake& of(void* u) { return *static_cast<Fake*>(u); }
    static int32_t count(void* u) { return int32_t(of(u).features.size()); }
    static int32_t get(void* u, int32_t i, MorvekLauncherCModFeature* out) {
        if (i < 0 || i >= count(u)) return 0;
        *out = of(u).features[size_t(i)];
        return 1;
    }
    // Package and feature id must both match. The refusal applies only to switching off, so a
    // rollback can still switch features back on while refuse is set; an unknown feature also
    // returns 0.
    static int32_t enable(void* u, const char* pkg, const char* id, int32_t on) {
        for (MorvekLauncherCModFeature& f : of(u).features)
            if (!std::strcmp(f.package_id, pkg) && !std::strcmp(f.id, id)) {
                if (!on && of(u).refuse == id) return 0;
                f.enabled = uint32_t(on);
                return 1;
            }
        return 0;
    }
    // The pointer leads into the error string, so it holds until that string is changed or
    // destroyed.
    static const char* err(void* u) { return of(u).error.c_str(); }
    static int32_t vcount(void* u, const char*) { return int32_t(of(u).versions.size()); }
    // The index is not checked here, unlike in get; the caller has to stay below vcount.
    static int32_t vget(void* u, const char*, int32_t i, MorvekLauncherCModVersion* out) {
        std::snprintf(out->version, sizeof out->version, "%s", of(u).versions[size_t(i)].c_str());
        return 1;
    }
    // Refuses whatever it is given, which lets a test see how the refusal's text is chosen.
    static int32_t install(void*, const char*) { return 0; }
    static int32_t rcount(void* u, const char*, const char*) { return int32_t(of(u).resources.size()); }
    static int32_t rget(void* u, const char*, const char*, int32_t i, MorvekLauncherCModResource* out) {
        const Res& r = of(u).resources[size_t(i)];
        *out = MorvekLauncherCModResource{};
        std::snprintf(out->id, sizeof out->id, "%s", r.id.c_str());
        std::snprintf(out->label, sizeof out->label, "%s", r.id.c_str());
        out->required = r.required;
        // Ready is worked out from the path: once rset has stored one, the next rget reports the
        // file as present, and that moves the chain of requests on.
        out->ready = !r.path.empty();
        return 1;
    }
    static int32_t rset(void* u, const char*, const char*, const char* id, const char* path) {
        for (Res& r : of(u).resources)
            if (r.id == id) r.path = path;
        // Counts calls, even for an id that matches nothing, so a test can tell that a cancel
        // stored no path.
        ++of(u).set_paths;
        return 1;
    }
};

MorvekLauncherCModFeature feature(const char* pkg, const char* id, const char* name, const char* group, int kind,
                                  bool on) {
    // Zeroed first, so the fields not set below have known values.
    MorvekLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.group, sizeof f.group, "%s", group);
    f.channel = kind;
    f.enabled = on;
    return f;
}

class ModsCatalog : public ::testing::Test {
  protected:
    Fake fake;
    MorvekLauncherCModProvider provider{};
    LauncherModel model{};
    void SetUp() override {
        provider.user_data = &fake;
        provider.feature_count = Fake::count;
        provider.feature_get = Fake::get;
        provider.feature_enable = Fake::enable;
        provider.error = Fake::err;
        provider.version_count = Fake::vcount;
        provider.version_get = Fake::vget;
        provider.install = Fake::install;
        provider.feature_resource_count = Fake::rcount;
        provider.feature_resource_get = Fake::rget;
        provider.feature_resource_set_path = Fake::rset;
        model.mod_provider = &provider;
        // Tests refer to these by position: 0 is hud, 1 is fog, 5 is rewind. aa stays last so that
        // a refusal on it comes after others have been switched off. Add new entries with those
        // indices in mind.
        fake.features = {
            feature("demo.pack", "hud", "Bigger HUD", "Display", 0, true),
            feature("demo.pack", "fog", "No fog", "Advanced", 1, true),
            feature("demo.pack", "debug-server", "Debug server", "Display", 2, false),
            feature("demo.pack", "inputs", "Inputs", "Display", 0, true),
            feature("demo.pack", "osd", "Input overlay", "Display", 0, true),
            feature("psx.feature.rewind", "rewind", "Rewind", "General", 0, true),
            feature("other.pack", "aa", "Anti-aliasing", "Display", 1, true),
        };
        // Answers with no path to drop a request an earlier test may have left pending.
        mods_pick_answer(nullptr);
    }
    std::vector<std::string> ids(const ModFeatureList& l) {
        std::vector<std::string> v;
        for (const ModFeatureListItem& it : l.items) v.push_back(it.feature.id);
        return v;
    }
};

// Seven features less osd and the rewind package leave five. The order is by name except that
// Debug server comes after Inputs. "exper" occurs in no name or id here and finds the two features
// of kind 1; "other.PACK" shows that package ids are searched, without regard to case.
TEST_F(ModsCatalog, TheListHidesSettingsAndOsdSortsAndSearchesKindTitles) {
    struct Case {
        const char* search;
        std::vector<std::string> want;
    } const cases[] = {
        {"", {"aa", "hud", "inputs", "debug-server", "fog"}},
        {"exper", {"aa", "fog"}},  // only the appended title says it
        {"DEVELOP", {"debug-server"}},
        {"other.PACK", {"aa"}},
        {"rewind", {}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        std::snprintf(model.mods_search, sizeof model.mods_search, "%s", c.search);
        const ModFeatureList l = mods_feature_list(&model);
        EXPECT_EQ(ids(l), c.want) << c.search;
        // The count is taken before the search, so it stays 5 even when nothing matches.
        EXPECT_EQ(l.listed, 5) << c.search;
    }
}

TEST_F(ModsCatalog, TheSelectionSurvivesASearchThatHidesItAndMovesOffAnUnlistedOne) {
    // The selection is an index into the provider's features, not a row of the filtered list.
    model.selected_feature = 1;  // fog
    std::snprintf(model.mods_search, sizeof model.mods_search, "HUD");
    mods_feature_list(&model);
    EXPECT_EQ(model.selected_feature, 1);
    model.selected_feature = 5;  // rewind: a settings package, never listed
    // Building the list also corrects the selection. The search is still "HUD", so the one item
    // left is hud, at index 0.
    mods_feature_list(&model);
    EXPECT_EQ(model.selected_feature, 0) << "the first item the search left";
}

TEST_F(ModsCatalog, DisableAllIsAllOrNothing) {
    // A copy of the starting state, since debug-server is off from the start and a rollback must
    // leave it off rather than switch everything on.
    const std::vector<MorvekLauncherCModFeature> before = fake.features;
    fake.refuse = "aa";  // the last one switched
    mods_disable_all(&model);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(fake.features[i].enabled, before[i].enabled) << i;
    EXPECT_STREQ(model.mods_message, "The package is locked by a test");

    fake.refuse.clear();
    // With the refusal lifted the same call goes through. osd is switched off too although the
    // list hides it; the rewind settings package stays on.
    mods_disable_all(&model);
    EXPECT_STREQ(model.mods_message, "All mod features disabled. Changes apply on PLAY.");
    for (const MorvekLauncherCModFeature& f : fake.features)
        EXPECT_EQ(f.enabled != 0, !std::strcmp(f.package_id, "psx.feature.rewind")) << f.id;
}

// Texts are compared byte by byte, not as numbers: after "1." the '1' of 1.10.0 is below the '2'
// of 1.2.0. The first set is already in that order, so the second supplies a shuffled one, where B
// (0x42) sorts before a (0x61) and b (0x62).
TEST_F(ModsCatalog, VersionsAreInByteOrderOfTheirTexts) {
    std::vector<std::string> got;
    for (const MorvekLauncherCModVersion& v : mods_versions(&provider, "demo.pack")) got.push_back(v.version);
    EXPECT_EQ(got, (std::vector<std::string>{"1.10.0", "1.2.0", "1.9.1"}));
    fake.versions = {"b", "a", "B"};
    got.clear();
    for (const MorvekLauncherCModVersion& v : mods_versions(&provider, "demo.pack")) got.push_back(v.version);
    EXPECT_EQ(got, (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(ModsCatalog, EnablingAskForEachMissingRequiredFileInTurnAndCancelStops) {
    // extra is missing but not required, so the chain must pass over it from bios to pack.
    fake.resources = {{"bios", true, ""}, {"extra", false, ""}, {"pack", true, ""}};
    const MorvekLauncherCModFeature hud = fake.features[0];
    change_mod_feature(&model, hud, true);
    ASSERT_TRUE(mods_pick().pending);
    EXPECT_EQ(mods_pick().title, "Select bios");
    // The answer stores the path through rset and, in the same call, queues the request for the
    // next missing file.
    mods_pick_answer("/tmp/bios.bin");
    ASSERT_TRUE(mods_pick().pending) << "the second required file is asked next";
    EXPECT_EQ(mods_pick().title, "Select pack");
    mods_pick_answer("/tmp/pack.zip");
    EXPECT_FALSE(mods_pick().pending);
    EXPECT_EQ(fake.resources[0].path, "/tmp/bios.bin");
    EXPECT_EQ(fake.resources[2].path, "/tmp/pack.zip");
    EXPECT_EQ(fake.set_paths, 2);

    // Fresh resources with empty paths start a second chain. set_paths is not reset, so it must
    // still read 2 after the cancel.
    fake.resources = {{"bios", true, ""}, {"pack", true, ""}};
    change_mod_feature(&model, hud, true);
    mods_pick_answer(nullptr);
    EXPECT_FALSE(mods_pick().pending) << "a cancel ends the chain";
    EXPECT_EQ(fake.set_paths, 2);
    EXPECT_STREQ(model.mods_message, "bios not selected. Select it under Files before PLAY.");
}

// What the Files section says a resource takes.
TEST(ModsFiles, TheFileTypeSummaryNamesEachPatternOnce) {
    // Doubles are found without regard to case and the first spelling is kept: "*.BIN,*.bin,*.iso"
    // gives ".BIN, .iso". A bare * beside a pattern adds the note in brackets, while * alone reads
    // "Any file". Empty parts between commas are dropped.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"*.bin,*.cue", ".bin, .cue"},
        {"*.BIN,*.bin,*.iso", ".BIN, .iso"},
        {"*.bin,*", ".bin (other filenames also shown)"},
        {"*.*", "Any file"},
        {"", "Any file"},
        {",,SYSTEM.CNF,", "SYSTEM.CNF"},
        {"*", "Any file"},
    };
    for (const auto& c : cases) EXPECT_EQ(mod_file_type_summary(c.in), c.out) << c.in;
}

// Parts are trimmed and empty ones dropped; if none is left, the result is the single pattern *.
// The second half queues a folder request and then a file request over it unanswered, to see that
// the folder flag doesn't carry over. The closing null answer leaves no request behind.
TEST(ModsPick, PatternsSplitAtCommasAndAFolderRequestSaysSo) {
    const struct {
        const char* in;
        std::vector<std::string> out;
    } cases[] = {
        {"*.bin", {"*.bin"}},
        {"*.bin,*.cue", {"*.bin", "*.cue"}},
        {" *.bin , ,*.iso ", {"*.bin", "*.iso"}},
        {"", {"*"}},
        {",", {"*"}},
    };
    for (const auto& c : cases) EXPECT_EQ(mods_pick_patterns(c.in), c.out) << c.in;
    mods_pick_queue("Select textures", "*", "", nullptr, true);
    EXPECT_TRUE(mods_pick().folder);
    EXPECT_FALSE(mods_pick().in_browser);
    mods_pick_queue("Select bios", "*.bin", "", nullptr);
    EXPECT_FALSE(mods_pick().folder) << "a new request starts clean";
    mods_pick_answer(nullptr);
    EXPECT_FALSE(mods_pick().pending);
}

TEST_F(ModsCatalog, OpenFolderHandsTheHostAFileUrlAndSaysHowItWent) {
    namespace fs = std::filesystem;
    // The space in the folder's name is deliberate: the URL check at the end looks for it as %20.
    const fs::path dir = fs::path(KV_BINARY_DIR) / "test_tmp" / "mods_open folder";
    fs::create_directories(dir);
    // Static because the opener is a plain function pointer: a lambda that captures a local
    // variable can't convert to one, but it can use a static without capturing it.
    static std::string opened;
    auto yes = [](const char* url) {
        opened = url;
        return true;
    };
    auto no = [](const char*) { return false; };
    const struct {
        const char* path;
        bool (*opener)(const char*);
        const char* message;  // "" for "Textures opened."
    } cases[] = {
        {dir.c_str(), yes, ""},
        {dir.c_str(), no, "Could not open folder: The system folder opener failed."},
        {"", yes, "Could not open folder: No folder selected."},
    };
    for (const auto& c : cases) {
        opened.clear();
        mods_open_folder(&model, "Textures", c.path, c.opener);
        EXPECT_STREQ(model.mods_message, *c.message ? c.message : "Textures opened.") << c.path;
    }
    // The loop ends on the empty path, which leaves no URL to inspect, so the real folder is
    // opened once more.
    mods_open_folder(&model, "Textures", dir.c_str(), yes);
    EXPECT_EQ(opened.rfind("file://", 0), 0u) << opened;
    EXPECT_NE(opened.find("mods_open%20folder"), std::string::npos) << opened;
}

TEST_F(ModsCatalog, InstallRefusalsLinksAndDefaults) {
    mods_install(&model, "/tmp/x.psxmod");
    EXPECT_STREQ(model.mods_message, "The package is locked by a test");
    // With no error callback the message falls back to a fixed text instead of calling through a
    // null pointer.
    provider.error = nullptr;
    mods_install(&model, "/tmp/x.psxmod");
    EXPECT_STREQ(model.mods_message, "The mod operation failed.");
    // The fixture leaves package_extension null, so the default extension and file type apply
    // until the provider names its own.
    EXPECT_EQ(mods_extension(&provider), ".psxmod");
    EXPECT_EQ(mods_file_type(&provider), "PSXMorvek mod package (.psxmod)");
    provider.package_extension = ".zip";
    EXPECT_EQ(mods_extension(&provider), ".zip");
    // Only web links may open; file, script and ftp addresses, an empty text and a null pointer
    // are turned down.
    for (const char* ok : {"http://a.example", "https://b.example/x"}) EXPECT_TRUE(mods_link_opens(ok)) << ok;
    for (const char* no : {"file:///etc/passwd", "javascript:x", "", "ftp://c"})
        EXPECT_FALSE(mods_link_opens(no)) << no;
    EXPECT_FALSE(mods_link_opens(nullptr));
}

}  // namespace
