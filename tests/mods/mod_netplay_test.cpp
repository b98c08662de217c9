// The mod side of a match: the title profile's registration rules and the
// identities peers compare (against answers computed apart, with Python's
// hashlib), the feats text of the lobby's match settings, and the host's
// plan committed on a guest's own mods folder in the same process.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "morvek_launcher.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"
#include "runtime/mod_runtime_state.h"
#include "test_files.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// The baseline that each test copies and then edits: unedited, it registers. In `aspect_modes`,
// bit n allows aspect n, so 3 permits aspects 0 and 1 and turns 3 away.
PSXModNetplayProfile settings_profile() {
    PSXModNetplayProfile p{};
    p.id = "kestravo.match";
    p.version = "1.2.3";
    p.rollback_supported = 1;
    p.aspect_modes = 3;
    p.renderer_plugin = "kestravo.widescreen";
    p.settings_package = "kestravo.match";
    p.settings_feature = "match";
    return p;
}

// Empties the process-wide registration on entry and again on exit. A record left by one test
// would otherwise make the next test's registration fail, since a second, different record is
// refused while one stands.
struct ProfileScope {
    ProfileScope() { psx_mod_netplay_reset_for_tests(); }
    ~ProfileScope() { psx_mod_netplay_reset_for_tests(); }
};

}  // namespace

// Each row starts from the baseline and breaks or bends one rule, so a wrong result points at that
// rule by its name.
TEST(ModNetplayProfile, RegistrationKeepsItsRules) {
    // Static for two reasons: the lambdas below capture nothing yet must reach these strings, and
    // the profile holds bare `const char*` pointers that have to stay valid while it is
    // registered.
    static const std::string v63(63, 'v'), v64(64, 'v');
    // The feature differs from the profile's settings feature "match" while the package is the
    // same, so the row turns on the package id.
    static const PSXModNetplayContentFeature kOwnSettings[] = {{"kestravo.match", "x"}};
    // `edit` is a plain function pointer, which only a lambda without captures converts to.
    // `aspect` is the aspect expected right after registration and is compared only for rows with
    // `result` 1.
    struct Case {
        const char* name;
        void (*edit)(PSXModNetplayProfile&);
        int result;
        uint32_t aspect;
    } const cases[] = {
        {"version of 63", [](PSXModNetplayProfile& p) { p.version = v63.c_str(); }, 1, 0},
        {"version of 64", [](PSXModNetplayProfile& p) { p.version = v64.c_str(); }, 0, 0},
        {"aspect modes 0", [](PSXModNetplayProfile& p) { p.aspect_modes = 0, p.renderer_plugin = nullptr; }, 1, 0},
        {"aspect modes 4", [](PSXModNetplayProfile& p) { p.aspect_modes = 4; }, 1, 2},
        {"aspect modes 6", [](PSXModNetplayProfile& p) { p.aspect_modes = 6; }, 1, 1},
        {"aspect modes 8", [](PSXModNetplayProfile& p) { p.aspect_modes = 8; }, 0, 0},
        {"loading with settings",
         [](PSXModNetplayProfile& p) { p.loading_package = "l", p.loading_feature = "f", p.loading_plugin = "x"; }, 0,
         0},
        {"content naming the settings package",
         [](PSXModNetplayProfile& p) { p.content = kOwnSettings, p.content_count = 1; }, 0, 0},
        {"renderer option without its value", [](PSXModNetplayProfile& p) { p.renderer_option = "wide"; }, 0, 0},
        {"settings package without feature", [](PSXModNetplayProfile& p) { p.settings_feature = nullptr; }, 0, 0},
    };
    for (const Case& c : cases) {
        // One scope for each row, so that a record accepted in one row is gone before the next one
        // registers.
        ProfileScope scope;
        static PSXModNetplayProfile p;
        // Assigned afresh because `p` is static: the edit of the row before would otherwise still
        // be in it.
        p = settings_profile();
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.result) << c.name;
        if (c.result) {
            // The starting aspect is the lowest one allowed: modes 4 (binary 100) give 2, and
            // modes 6 (binary 110) give 1. With modes 0 it is 0.
            EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.name;
        } else {
            // A refusal must leave nothing behind, not a half-registered record.
            EXPECT_EQ(psx_mod_netplay_profile(), nullptr) << c.name;
        }
    }
}

// The order of the parts matters: the answers without a profile come first, then those with one
// registered, then a second record after a reset.
TEST(ModNetplayProfile, TheRecordAndItsMatchValuesAnswerAsRegistered) {
    ProfileScope scope;
    // Without a profile: the content id itself, identities cleared freely.
    char out[65] = {};
    // `out` holds 64 digits and the terminator. The mixed-case id comes back in lower case, so
    // peers that write the same id differently still compare equal.
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(32, 'A').append(32, 'b').c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(32, 'a') + std::string(32, 'b'));
    // Ids of 65 and of 32 characters are refused, one too many and half of what is needed.
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(65, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(32, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0) << "no profile";
    // With no profile the session id passes through unchanged; the same input gives another number
    // once one is registered.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);

    static PSXModNetplayProfile p = settings_profile();
    // Equal to `p` in content but at another address. Its refusal below shows that a repeated
    // registration is recognised by the pointer and not by the fields.
    static PSXModNetplayProfile other = settings_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), 1) << "the same record again";
    EXPECT_EQ(psx_mod_register_netplay_profile(&other), 0);
    // The registry hands back the caller's own record and no copy, which is why the records in
    // these tests are static.
    EXPECT_EQ(psx_mod_netplay_profile(), &p);
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(1), 1);
    // An options identity follows the same form as a content id: 63 digits are refused, and 64
    // upper-case ones are stored in lower case.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'E').c_str()), 1);
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), std::string(64, 'e'));
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "no match active";
    // The savestate answer follows the active flag, not registration alone. The flag is lowered
    // again so that the later checks run outside a match.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    psx_mod_netplay_set_active(0);
    // This record leaves `requires_texture_banks` at zero, so a renderer without them (argument 0)
    // is accepted. `modes1` below sets the field and gets the opposite answer.
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);
    // Known answers: FNV-1a of "1.2.3" and aspect 1; SHA-256 of the identity's bytes.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x8c779192u);
    // 32 times "AB" makes the 64 digits an id needs. With a profile registered the result is a
    // digest, no longer the id in lower case.
    std::string ab;
    for (int i = 0; i < 32; ++i) ab += "AB";
    ASSERT_EQ(psx_mod_netplay_content_identity(ab.c_str(), out), 1);
    EXPECT_STREQ(out, "1c773fda84deaeaf63a967f812b3639bf24b88c4748bcb1fd2be59bf694eaefa");

    // Its constructor clears the registry while `scope` is still alive. Without it `modes1` would
    // be refused just as `other` was.
    ProfileScope again;
    static PSXModNetplayProfile modes1 = settings_profile();
    // Only bit 0 is set, so aspect 1 is refused and the current aspect stays 0.
    modes1.aspect_modes = 1;
    modes1.requires_texture_banks = 1;
    ASSERT_EQ(psx_mod_register_netplay_profile(&modes1), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(1), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 0u);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
}

namespace {

// Two features, with options only on `a`. `speed` declares an empty value as one of its choices,
// which is what lets "speed~" be accepted later; `loud` defaults to false, so setting it to true
// makes a plan differ.
const char kPackage[] =
    "format_version = 10\nid = \"kv.pack\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n"
    "[[option]]\nfeature = \"a\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"choice\"\ndefault = \"slow\"\n"
    "[[option.choice]]\nvalue = \"slow\"\nlabel = \"Slow\"\n[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n"
    "[[option.choice]]\nvalue = \"\"\nlabel = \"None\"\n"
    "[[option]]\nfeature = \"a\"\nid = \"loud\"\nlabel = \"L\"\ntype = \"boolean\"\ndefault = \"false\"\n";

// Installs the package under its id and version and returns the mods root that
// `mod_runtime_initialize` takes. Each test passes its own name, so host and guest can have
// separate folders in one process.
fs::path mods_root(const std::string& name) {
    const fs::path root = kvtest::fresh_dir(name) / "mods";
    kvtest::put_text(root / "installed" / "kv.pack" / "1.0.0" / "manifest.toml", kPackage);
    return root;
}

// The choices as one text, to compare selections whole.
std::string choices(const std::map<std::string, ModSelection>& selections) {
    std::string out;
    for (const auto& [id, sel] : selections) {
        out += id + "@" + sel.version + (sel.enabled ? "+" : "-");
        for (const auto& [k, v] : sel.values) out += " " + k + "=" + v;
        for (const auto& [f, fs] : sel.features) {
            // Without an explicit choice neither " on" nor " off" is printed, so a difference in
            // `enabled` alone does not show for such a feature. Inside this loop `fs` is the
            // feature's selection and hides the namespace alias.
            out += " [" + f + (fs.explicit_choice ? (fs.enabled ? " on" : " off") : "");
            for (const auto& [k, v] : fs.values) out += " " + k + "=" + v;
            out += "]";
        }
        out += ";";
    }
    return out;
}

// Builds an offer of exactly one package, kv.pack 1.0.0, with everything else zero. The other
// offer builders start from this one and overwrite the id, and the version where it differs.
PsxLobbyMatchCaps caps_of(const std::string& feats, const std::string& fp) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    // The bounded copy ends the fixed-size field with a terminator even if the text is too long,
    // in which case the text is cut.
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fp.c_str());
    caps.mod_pkg_count = 1;
    std::snprintf(caps.mod_pkgs[0].id, sizeof caps.mod_pkgs[0].id, "kv.pack");
    std::snprintf(caps.mod_pkgs[0].version, sizeof caps.mod_pkgs[0].version, "1.0.0");
    std::snprintf(caps.mod_pkgs[0].feats, sizeof caps.mod_pkgs[0].feats, "%s", feats.c_str());
    return caps;
}

}  // namespace

TEST(ModNetplayPlan, TheFeatsTextNamesFeaturesAndTheirOptions) {
    struct Wants {
        const char* feats;
        const char* feature;
        bool wanted;
    } const wants[] = {
        {"", "anything", true}, {"a,b", "b", true}, {"a=speed~fast,b", "a", true},
        {"a,b", "c", false},    {"a,,b", "", true}, {"ab", "a", false},
    };
    // An entry's name ends at '=' or ',' and must match whole: "ab" does not want "a", while
    // "a=speed~fast,b" does. An empty list wants every feature, but an empty entry, as in "a,,b",
    // matches only the empty name.
    for (const Wants& w : wants) EXPECT_EQ(feat_csv_wants(w.feats, w.feature), w.wanted) << w.feats << " " << w.feature;

    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods_root("netplay_feats"), "KV", 0, {}, &error)) << error;
    ModPackageManager& m = mod_runtime_manager();
    // `speed` is checked after failures too. In "a=speed~fast++loud~true" the empty piece between
    // the plus signs is refused, yet `speed` is already "fast": options are applied from left to
    // right and not undone. One trailing plus is accepted, and a bare "a" earlier in the list does
    // not hide a later "a=speed~fast".
    struct Apply {
        const char* feats;
        bool ok;
        const char* speed;  // afterwards
        const char* said;
    } const applies[] = {
        {"a=speed~fast", true, "fast", ""},
        {"a=speed~slow+", true, "slow", ""},
        {"a=speed~fast++loud~true", false, "fast", "kv.pack/a: malformed option in netplay mod plan"},
        {"a=~fast", false, "slow", "kv.pack/a: malformed option in netplay mod plan"},
        {"a=speed~", true, "", ""},
        {"a,b,a=speed~fast", true, "fast", ""},
        {"a=mood~x", false, "slow", "kv.pack/a: unsupported netplay option mood"},
    };
    for (const Apply& a : applies) {
        // A new copy for each row, because the call edits the manager in place and even a refused
        // text can leave values behind. Each row therefore starts from the default "slow".
        ModPackageManager copy = m;
        error.clear();
        EXPECT_EQ(feat_csv_apply_options(copy, "kv.pack", "a", a.feats, &error), a.ok) << a.feats;
        EXPECT_EQ(copy.feature_option_value("kv.pack", "a", "speed"), a.speed) << a.feats;
        if (!a.ok && std::string(a.said) != "kv.pack/a: unsupported netplay option mood") {
            EXPECT_EQ(error, a.said) << a.feats;
        } else if (!a.ok) {
            EXPECT_FALSE(error.empty()) << a.feats;
        }
    }
    // One unknown name spoils the whole plan, even though "a" before it is valid.
    ModPackageManager copy = m;
    EXPECT_FALSE(apply_host_mod_plan(copy, caps_of("a,zz", "x"), &error));
    EXPECT_EQ(error, "kv.pack: unknown netplay feature zz");
    // Starts over from the untouched manager, so that nothing the refused plan may have done to
    // the copy counts here.
    copy = m;
    ASSERT_TRUE(apply_host_mod_plan(copy, caps_of("", "x"), &error)) << error;
    EXPECT_TRUE(copy.feature_enabled("kv.pack", "a"));
    EXPECT_TRUE(copy.feature_enabled("kv.pack", "b")) << "an empty text means every feature";
    // Applied on top of a copy in which both features are on. Turning `a` off shows that the
    // host's list replaces the choice and does not add to it.
    ASSERT_TRUE(apply_host_mod_plan(copy, caps_of("b", "x"), &error)) << error;
    EXPECT_FALSE(copy.feature_enabled("kv.pack", "a"));
}

TEST(ModNetplayPlan, TheGuestReproducesTheHostsPlanOrSaysWhyAndKeepsItsOwn) {
    std::string error;
    // The host: feature a fast.
    ASSERT_TRUE(mod_runtime_initialize(mods_root("netplay_host"), "KV", 0, {}, &error)) << error;
    // Taken once and still used after the second initialization below, so the runtime has to keep
    // one manager object and refill it.
    ModPackageManager& m = mod_runtime_manager();
    ASSERT_TRUE(m.set_feature_enabled("kv.pack", "a", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_option("kv.pack", "a", "speed", "fast", &error)) << error;
    // Must be read before the guest's initialization, which loads another folder into the same
    // runtime.
    const std::string host_fp = mod_runtime_plan_fingerprint_portable({}, &error);
    ASSERT_EQ(host_fp.size(), 64u) << error;

    // The guest: its own choice is feature b, loud on.
    ASSERT_TRUE(mod_runtime_initialize(mods_root("netplay_guest"), "KV", 0, {}, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("kv.pack", "b", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("kv.pack", "a", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_option("kv.pack", "a", "loud", "true", &error)) << error;
    // A snapshot taken before the commit, to prove that a refused plan leaves no trace in the
    // guest's choices.
    const std::string own = choices(m.selections);
    // The host's text does not name "loud": the guest's value stays, and
    // its plan is not the host's.
    PsxLobbyMatchCaps caps = caps_of("a=speed~fast", host_fp);
    mod_runtime_set_netplay_match_caps(&caps);
    EXPECT_FALSE(mod_runtime_commit_for_netplay({}, &error));
    const std::string head =
        "this machine resolves the session's mods differently from the host (host " + host_fp.substr(0, 16) + ", here ";
    // The 17 further characters are the first 16 digits of this machine's own fingerprint and the
    // closing bracket.
    ASSERT_EQ(error.size(), head.size() + 17) << error;
    EXPECT_EQ(error.substr(0, head.size()), head);
    // Both prefixes appear in the message, and they must differ for it to tell a player anything.
    EXPECT_NE(error.substr(head.size(), 16), host_fp.substr(0, 16));
    EXPECT_EQ(error.back(), ')');
    EXPECT_EQ(choices(m.selections), own) << "the guest's selection is unchanged";

    // Back to the default, which is the value the host has. The same offer now resolves to the
    // host's plan, although the guest still has `b` switched on.
    ASSERT_TRUE(m.set_feature_option("kv.pack", "a", "loud", "false", &error)) << error;
    const std::string before_match = choices(m.selections);
    ASSERT_TRUE(mod_runtime_commit_for_netplay({}, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable({}, nullptr), host_fp) << "equal fingerprints";
    EXPECT_FALSE(m.feature_enabled("kv.pack", "b")) << "the host did not list b";
    // The two queries read different things during a match: the manager answers for the host's
    // plan, while this call answers for what the player had chosen before it.
    EXPECT_TRUE(mod_runtime_selected_feature_enabled("kv.pack", "b")) << "the player's own choice";
    // A rematch keeps the first backup; the end brings back the selection.
    caps = caps_of("a=speed~fast,b", "");
    mod_runtime_set_netplay_match_caps(&caps);
    // The offer itself names valid features; it is the empty fingerprint that gets it refused.
    EXPECT_FALSE(mod_runtime_commit_for_netplay({}, &error));
    EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
    mod_runtime_end_netplay();
    // If the second commit had made a backup of its own, it would have saved the host's selection
    // with `b` off, and this comparison would fail.
    EXPECT_EQ(choices(m.selections), before_match);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    // The lobby's settings are process-wide state, so they are cleared for the tests that follow.
    mod_runtime_set_netplay_match_caps(nullptr);
}

// A feature keeps its view keys only if every plug-in it has is marked as a local view and nothing
// else in the plan belongs to it that peers share. Each feature here except p/view fails one of
// these conditions.
TEST(ModNetplayPlan, OnlyFeaturesThatChangeNothingSharedKeepTheirViewKeys) {
    using Plugin = ModResolution::Plugin;
    // All plug-ins get the same id, so the answer can rest only on package, feature and the view
    // flag.
    auto plugin = [](const char* package, const char* feature, bool view) {
        Plugin p;
        p.id = "x";
        p.package = package;
        p.feature = feature;
        p.netplay_local_view = view;
        return p;
    };
    ModResolution plan;
    plan.plugins = {plugin("p", "view", true),   plugin("p", "plain", false), plugin("p", "mixed", true),
                    plugin("p", "mixed", false), plugin("q", "view", true),   plugin("r", "ram", true)};
    // r/ram has a view plug-in, but it also writes, and that alone rules it out.
    ModResolution::Write w;
    w.package = "r";
    w.feature = "ram";
    plan.writes = {w};
    ModResolution::DerivedDisc d;
    // A derived disc names a package and no feature, so it rules out q/view through its package.
    d.package = "q";
    plan.derived_discs = {d};
    // p/plain is missing because its flag is off, and p/mixed because one of its two plug-ins is
    // not a view.
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), std::vector<std::string>{"p/view"});
}

TEST(ModNetplayPlan, TheLobbyListsOnlyALoadingProfilesFeature) {
    ProfileScope scope;
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods_root("netplay_lobby"), "KV", 0, {}, &error)) << error;
    static PSXModNetplayProfile loading{};
    loading.id = "kv.sim";
    loading.version = "1";
    loading.loading_package = "kv.pack";
    loading.loading_feature = "b";
    loading.loading_plugin = "kv.loader";
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    MorvekLauncherCModProvider* p = mod_runtime_launcher_provider();
    // With the lobby view off the provider lists both features of the package, profile or not.
    EXPECT_EQ(p->feature_count(nullptr), 2);
    mod_runtime_set_netplay_lobby_view(true);
    EXPECT_EQ(p->feature_count(nullptr), 1);
    MorvekLauncherCModFeature f{};
    // Indices count within the filtered list: `b` is second in the manifest but sits at 0 here,
    // and 1 is already past the end.
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_STREQ(f.id, "b");
    EXPECT_EQ(p->feature_get(nullptr, 1, &f), 0);
    // Edits the record after it was registered. The count follows at once, because the registry
    // points at this record and the filter reads it on each call.
    loading.loading_feature = "absent";
    EXPECT_EQ(p->feature_count(nullptr), 0);
    // The view switch outlives this test unless it is lowered.
    mod_runtime_set_netplay_lobby_view(false);
}

namespace {

// Both options default to false. That makes leaving `aim` out of an offer equivalent to sending
// "aim~false", which the identity test relies on.
const char kSettings[] =
    "format_version = 10\nid = \"kv.set\"\nversion = \"2.0.0\"\nname = \"S\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"s\"\nname = \"S\"\n"
    "[[option]]\nfeature = \"s\"\nid = \"zoom\"\nlabel = \"Z\"\ntype = \"boolean\"\ndefault = \"false\"\n"
    "[[option]]\nfeature = \"s\"\nid = \"aim\"\nlabel = \"A\"\ntype = \"boolean\"\ndefault = \"false\"\n";

// The fingerprint "x" is a filler. Tests that commit the offer overwrite it with a computed one
// first.
PsxLobbyMatchCaps offer(const char* version, const std::string& feats) {
    PsxLobbyMatchCaps caps = caps_of(feats, "x");
    std::snprintf(caps.mod_pkgs[0].id, sizeof caps.mod_pkgs[0].id, "kv.set");
    std::snprintf(caps.mod_pkgs[0].version, sizeof caps.mod_pkgs[0].version, "%s", version);
    return caps;
}

}  // namespace

TEST(ModNetplayPlan, TheSettingsIdentityIsTheAgreedValuesWhateverTheirOrder) {
    ProfileScope scope;
    static PSXModNetplayProfile p{};
    p.id = "kv.sim";
    p.version = "1";
    p.settings_package = "kv.set";
    p.settings_feature = "s";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    std::string error;
    const fs::path root = kvtest::fresh_dir("netplay_settings") / "mods";
    kvtest::put_text(root / "installed" / "kv.set" / "2.0.0" / "manifest.toml", kSettings);
    ASSERT_TRUE(mod_runtime_initialize(root, "KV", 0, {}, &error)) << error;
    // Puts a refusal and an identity into one string, so both can be compared with EXPECT_EQ. The
    // selection starts empty on each call, so no call can inherit values from the one before.
    auto identity = [&](const PsxLobbyMatchCaps* caps) {
        std::map<std::string, ModSelection> sel;
        std::string id;
        error.clear();
        return prepare_profile_settings(p, caps, sel, id, &error) ? id : "refused: " + error;
    };
    const PsxLobbyMatchCaps both = offer("2.0.0", "s=zoom~true+aim~true"),
                            swapped = offer("2.0.0", "s=aim~true+zoom~true");
    const std::string a = identity(&both);
    ASSERT_EQ(a.size(), 64u) << a;
    EXPECT_EQ(identity(&swapped), a) << "the order options were set in";
    const PsxLobbyMatchCaps one = offer("2.0.0", "s=zoom~true"), other = offer("2.0.0", "s=zoom~true+aim~false");
    EXPECT_NE(identity(&one), a);
    // A partial offer: the rest take their defaults, not this player's values.
    ModPackageManager& m = mod_runtime_manager();
    // This player's `aim` is now true, the opposite of the default. If a partial offer fell back
    // on the player's values, `one` and `other` would no longer agree.
    ASSERT_TRUE(m.set_feature_enabled("kv.set", "s", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_option("kv.set", "s", "aim", "true", &error)) << error;
    EXPECT_EQ(identity(&one), identity(&other));
    const PsxLobbyMatchCaps aim = offer("2.0.0", "s=aim~true");
    // With no offer the player's own values count: `aim` is true and `zoom` keeps its default,
    // which is just what "s=aim~true" describes.
    EXPECT_EQ(identity(nullptr), identity(&aim)) << "a direct match takes this player's own values";
    // `old` names version 1.0.0 while 2.0.0 is installed. `two` lists the feature `s` twice, and
    // anything beyond one entry for the declared feature is refused.
    const PsxLobbyMatchCaps old = offer("1.0.0", "s=zoom~true"), two = offer("2.0.0", "s=zoom~true,s");
    EXPECT_EQ(identity(&old), "refused: Title netplay profile accepts only its declared settings package");
    EXPECT_EQ(identity(&two), "refused: Title netplay profile accepts only its declared settings feature");
    std::string fp;
    // The fingerprint function for offers must agree with the identity prepared for a commit, or
    // host and guest could never match.
    EXPECT_TRUE(mod_runtime_netplay_settings_fingerprint(one, fp, &error)) << error;
    EXPECT_EQ(fp, identity(&one));
}

TEST(ModNetplayPlan, ASettingsProfileCommitsTheAgreedSettingsOrSaysWhy) {
    ProfileScope scope;
    std::string error;
    const fs::path root = kvtest::fresh_dir("netplay_profile_commit") / "mods";
    kvtest::put_text(root / "installed" / "kv.set" / "2.0.0" / "manifest.toml", kSettings);
    ASSERT_TRUE(mod_runtime_initialize(root, "KV", 0, {}, &error)) << error;
    // The simulation plug-in must be registered: a built-in stands in for it.
    static PSXModNetplayProfile p{};
    p.id = "psx.bezel";
    p.version = "kv-match-1";
    // Allows aspects 0 and 1. No plug-in with the renderer's name is registered, which stays
    // harmless until aspect 1 is chosen near the end.
    p.aspect_modes = 3;
    p.renderer_plugin = "kv.wide-renderer";
    p.settings_package = "kv.set";
    p.settings_feature = "s";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    ModPackageManager& m = mod_runtime_manager();
    // Sets only the option's value and does not switch the feature on; a direct match still takes
    // the value into its settings.
    ASSERT_TRUE(m.set_feature_option("kv.set", "s", "aim", "true", &error)) << error;
    const std::string own = choices(m.selections);

    // A direct match: this player's own values, an options identity set.
    mod_runtime_set_netplay_match_caps(nullptr);
    // GoogleTest allows one stdout capture at a time, so each one has to be fetched before the
    // next begins.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay({}, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("psxmorvek: title netplay profile kv-match-1 (psx.bezel)"),
              std::string::npos);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    const PsxLobbyMatchCaps aim = offer("2.0.0", "s=aim~true");
    std::string expected;
    // Describing the player's values as an offer gives the expected identity without reading it
    // back from the commit under test.
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(aim, expected, &error)) << error;
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), expected);
    EXPECT_EQ(choices(m.selections), own) << "the agreed settings live only in the plan";

    // The host's offer: its identity must be the one this machine computes.
    PsxLobbyMatchCaps zoom = offer("2.0.0", "s=zoom~true");
    // Pairs zoom's options with the fingerprint of the `aim` settings. The commit must compute its
    // own identity from the options and notice the difference.
    std::snprintf(zoom.mod_plan_fp, sizeof zoom.mod_plan_fp, "%s", expected.c_str());
    mod_runtime_set_netplay_match_caps(&zoom);
    EXPECT_FALSE(mod_runtime_commit_netplay({}, &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    // The direct match before this left the session active, so the refused commit must have
    // switched it off.
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    // The offer still carries the wrong fingerprint at this point, and the result is accepted once
    // it is written in. The fingerprint field is therefore not part of what is hashed.
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(zoom, expected, &error)) << error;
    std::snprintf(zoom.mod_plan_fp, sizeof zoom.mod_plan_fp, "%s", expected.c_str());
    mod_runtime_set_netplay_match_caps(&zoom);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay({}, &error)) << error;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), expected);

    // A wide picture needs the renderer plug-in, which nothing registered.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    EXPECT_FALSE(mod_runtime_commit_netplay({}, &error));
    EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
    // Restores the starting aspect, which is kept apart from the committed settings.
    ASSERT_EQ(psx_mod_netplay_set_aspect(0), 1);
    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    mod_runtime_set_netplay_match_caps(nullptr);
}

namespace {

// A package whose one feature runs the loading plug-in (a built-in stands in).
const char kResident[] =
    "format_version = 10\nid = \"kv.res\"\nversion = \"1.0.0\"\nname = \"R\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"res\"\nname = \"Resident\"\n"
    "[[plugin]]\nfeature = \"res\"\nid = \"psx.cd-speed\"\n";

// A match's commit with `caps` as the lobby's settings: its result and what
// it printed.
std::pair<bool, std::string> commit_match(const PsxLobbyMatchCaps* caps, std::string& error) {
    // Sets the offer before the capture starts, so the returned text holds only what the commit
    // prints. The error text goes to the caller's string, and a null `caps` means a direct match.
    mod_runtime_set_netplay_match_caps(caps);
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_netplay({}, &error);
    return {ok, testing::internal::GetCapturedStdout()};
}

// Each offer refused with its text, no profile session left active.
template <class Refusals>
void expect_refused(const Refusals& refusals, std::string& error) {
    // A template because the tables passed in are arrays of unnamed local structs; it needs only
    // their `caps` and `error` members.
    for (const auto& r : refusals) {
        EXPECT_FALSE(commit_match(&r.caps, error).first) << r.error;
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    }
}

// Only the id is replaced. The version 1.0.0 set by `caps_of` is the one kv.res is installed
// under.
PsxLobbyMatchCaps loading_offer(const std::string& feats, const std::string& fp) {
    PsxLobbyMatchCaps caps = caps_of(feats, fp);
    std::snprintf(caps.mod_pkgs[0].id, sizeof caps.mod_pkgs[0].id, "kv.res");
    return caps;
}

}  // namespace

// A loading profile: the loading feature on when the host sent its package,
// off when it sent none, the identity the plan's fingerprint; anything else
// offered is refused, and the end of netplay gives the player's selection back.
TEST(ModNetplayPlan, ALoadingProfileCommitsTheHostsLoadingChoice) {
    ProfileScope scope;
    std::string error;
    const fs::path root = kvtest::fresh_dir("netplay_loading_commit") / "mods";
    kvtest::put_text(root / "installed" / "kv.res" / "1.0.0" / "manifest.toml", kResident);
    ASSERT_TRUE(mod_runtime_initialize(root, "KV", 0, {}, &error)) << error;
    static PSXModNetplayProfile p{};
    p.id = "psx.bezel";
    p.version = "kv-load-1";
    // Only aspect 0 is allowed, and the profile names no renderer plug-in.
    p.aspect_modes = 1;
    p.loading_package = "kv.res";
    p.loading_feature = "res";
    p.loading_plugin = "psx.cd-speed";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    ModPackageManager& m = mod_runtime_manager();
    ASSERT_TRUE(m.set_feature_enabled("kv.res", "res", true, &error)) << error;
    const std::string own = choices(m.selections);
    auto commit = [&](const PsxLobbyMatchCaps* caps) { return commit_match(caps, error); };

    // A direct match takes the player's own choice: the loading plug-in runs.
    auto [ok, out] = commit(nullptr);
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(out.find("psxmorvek: title netplay loading = resident assets"), std::string::npos) << out;
    // For a loading profile one fingerprint serves as both the options identity and the session's
    // plan, as the next lines check.
    const std::string fp = psx_mod_netplay_options_identity();
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);

    // A valid offer without packages is not the same as no offer: a null pointer takes the
    // player's choice, while this one says that the host plays without the loading feature. It
    // commits even though its fingerprint is empty.
    const PsxLobbyMatchCaps none = [] {
        PsxLobbyMatchCaps c{};
        c.valid = 1;
        return c;
    }();
    std::tie(ok, out) = commit(&none);
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(out.find("psxmorvek: title netplay loading = original disc loader"), std::string::npos) << out;

    // The commit in between had the feature off. Getting `fp` again shows that the identity
    // depends on the offer and not on the previous match.
    const PsxLobbyMatchCaps same = loading_offer("res", fp);
    std::tie(ok, out) = commit(&same);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), fp);

    // The first row is the right package with a wrong fingerprint. The other two carry the right
    // fingerprint but add option text or name another package, so a matching fingerprint does not
    // excuse them.
    const struct {
        PsxLobbyMatchCaps caps;
        const char* error;
    } refusals[] = {
        {loading_offer("res", std::string(64, 'a')), "Title loading option differs from the host's verified plan"},
        {loading_offer("res=speed~1", fp), "Unsupported mod in the title netplay loading plan"},
        {caps_of("a", fp), "Unsupported mod in the title netplay loading plan"},
    };
    expect_refused(refusals, error);
    mod_runtime_end_netplay();
    // Several commits, accepted and refused, ran without an end between them, and the selection
    // from before the first one must still come back.
    EXPECT_EQ(choices(mod_runtime_manager().selections), own) << "the player's selection is back";
    mod_runtime_set_netplay_match_caps(nullptr);
}

namespace {

// The settings package and the content package as the host offers them.
PsxLobbyMatchCaps content_offer(const std::string& fp, std::vector<std::array<std::string, 3>> content) {
    // The settings package takes the first slot and lists "s" without values, so both options have
    // their defaults. The content packages follow in the order given.
    PsxLobbyMatchCaps caps = offer("2.0.0", "s");
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fp.c_str());
    for (const auto& [id, version, feats] : content) {
        // Uses the first free slot and raises the count in the same step; the caller's list has to
        // fit into the fixed array.
        PsxLobbyModPkg& pkg = caps.mod_pkgs[caps.mod_pkg_count++];
        pkg = {};
        std::snprintf(pkg.id, sizeof pkg.id, "%s", id.c_str());
        std::snprintf(pkg.version, sizeof pkg.version, "%s", version.c_str());
        std::snprintf(pkg.feats, sizeof pkg.feats, "%s", feats.c_str());
    }
    return caps;
}

}  // namespace

// A content profile: the declared content the host offered (or this player
// has on, in a direct match) resolves into a verified plan whose identity
// joins the settings identity; undeclared features stay off, each malformed
// offer is refused with its own text, and the end of netplay gives the
// player's selection back.
TEST(ModNetplayPlan, AContentProfileCommitsTheVerifiedContentTheHostOffered) {
    ProfileScope scope;
    std::string error;
    // `mods_root` has already installed kv.pack, so the runtime finds both the content and the
    // settings package added below.
    const fs::path root = mods_root("netplay_content_commit");
    kvtest::put_text(root / "installed" / "kv.set" / "2.0.0" / "manifest.toml", kSettings);
    ASSERT_TRUE(mod_runtime_initialize(root, "KV", 0, {}, &error)) << error;
    // Declares only feature `a`. The package also has `b`, which the player turns on below and
    // which must stay out of the match.
    static const PSXModNetplayContentFeature kContent[] = {{"kv.pack", "a"}};
    static PSXModNetplayProfile p{};
    p.id = "psx.bezel";
    p.version = "kv-content-1";
    p.aspect_modes = 1;
    p.settings_package = "kv.set";
    p.settings_feature = "s";
    p.content = kContent;
    p.content_count = 1;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    ModPackageManager& m = mod_runtime_manager();
    ASSERT_TRUE(m.set_feature_enabled("kv.pack", "a", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("kv.pack", "b", true, &error)) << error;
    const std::string own = choices(m.selections);
    auto commit = [&](const PsxLobbyMatchCaps* caps) { return commit_match(caps, error); };

    // A direct match: this player's declared content, b (undeclared) off.
    auto [ok, out] = commit(nullptr);
    ASSERT_TRUE(ok) << error;
    // Identifies the content. The settings keep an identity of their own, read further down.
    const std::string fp = mod_runtime_session_plan_fp();
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_NE(out.find("psxmorvek: verified title netplay content " + fp), std::string::npos) << out;
    EXPECT_TRUE(mod_runtime_manager().feature_enabled("kv.pack", "a"));
    EXPECT_FALSE(mod_runtime_manager().feature_enabled("kv.pack", "b"));
    const std::string settings = psx_mod_netplay_options_identity();
    EXPECT_NE(settings, fp) << "the content identity is not the settings identity";

    const PsxLobbyMatchCaps same = content_offer(fp, {{"kv.pack", "1.0.0", "a"}});
    std::string offered;
    // Works from the offer without committing it, which is how a host can fill in `mod_plan_fp`
    // before anyone joins.
    ASSERT_TRUE(mod_runtime_netplay_profile_content_fingerprint(same, {}, offered, &error)) << error;
    EXPECT_EQ(offered, fp) << "the host computes the identity the guest arrives at";
    std::tie(ok, out) = commit(&same);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);

    // Only the settings offered: no content, the settings identity compared.
    const PsxLobbyMatchCaps bare = content_offer(settings, {});
    std::tie(ok, out) = commit(&bare);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(out.find("verified title netplay content"), std::string::npos) << out;
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    // Appends the first slot, the settings package, once more behind the content. It has an error
    // text of its own, different from the one for repeated content.
    PsxLobbyMatchCaps twice = same;
    twice.mod_pkgs[twice.mod_pkg_count++] = same.mod_pkgs[0];
    // Every row but the first carries the correct fingerprint, so those refusals come from the
    // form of the offer and not from a mismatch.
    const struct {
        PsxLobbyMatchCaps caps;
        const char* error;
    } refusals[] = {
        {content_offer(std::string(64, 'a'), {{"kv.pack", "1.0.0", "a"}}),
         "Title netplay settings or verified content differs from the host offer"},
        {content_offer(fp, {{"kv.pack", "1.0.0", "a"}, {"kv.pack", "1.0.0", "a"}}),
         "Title netplay offer repeats content package kv.pack"},
        {content_offer(fp, {{"kv.pack", "", "a"}}), "Title netplay content requires a version and declared features"},
        {content_offer(fp, {{"kv.pack", "1.0.0", "a,b"}}),
         "kv.pack/b: feature is not declared for this title's netplay"},
        {twice, "Title netplay offer repeats its settings package"},
    };
    expect_refused(refusals, error);
    mod_runtime_end_netplay();
    EXPECT_EQ(choices(mod_runtime_manager().selections), own) << "the player's selection is back";
    mod_runtime_set_netplay_match_caps(nullptr);
}
