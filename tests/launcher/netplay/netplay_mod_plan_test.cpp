// A room's mod plan from the launcher's mod provider: the twelve-package
// limit, a feature's options that do not fit, this copy's verdict on a
// planned package, the offer of its versions, and the table's mod slots,
// which exist only for a title that negotiates content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morvek_launcher.h"
#include "psx_lobby.h"
#include "psx_mod_netplay.h"
#include "psx_user_settings.h"
#include "startup/launcher_bridge.h"
#include "startup/netplay_mod_plan.h"
#include "startup/netplay_table.h"

namespace {

// One installed package as the fake launcher reports it. The version callbacks serve versions by
// index and treat entry 0 as one that cannot be removed, whatever removable says; removable
// reaches the code under test through package_get alone.
struct FakePkg {
    std::string id, version;
    std::vector<std::string> versions;  // listed older ones
    bool removable = true;
};
// A feature is tied to its package by matching id text, so package has to repeat the FakePkg id.
// The options are id and value pairs, handed out in this order.
struct FakeFeature {
    std::string package, id;
    std::vector<std::pair<std::string, std::string>> options;
};
struct Fake {
    std::vector<FakePkg> pkgs;
    std::vector<FakeFeature> feats;
};

// The callbacks below are lambdas without captures, as they must convert to plain function
// pointers. They reach their data through this pointer and ignore the context argument.
Fake* g_fake = nullptr;

// Fills a provider whose callbacks read f through g_fake. The address is kept, not a copy, so f
// must outlive the calls, and a later call with another Fake redirects the providers made earlier.
// With versions false the two version callbacks stay null from the value initialisation.
MorvekLauncherCModProvider provider_of(Fake& f, bool versions = true) {
    g_fake = &f;
    MorvekLauncherCModProvider p{};
    p.package_count = [](void*) -> int32_t { return int32_t(g_fake->pkgs.size()); };
    p.package_get = [](void*, int32_t i, MorvekLauncherCModPackage* out) -> int32_t {
        // An index out of range answers 0 and leaves *out as it was.
        if (i < 0 || size_t(i) >= g_fake->pkgs.size()) return 0;
        *out = MorvekLauncherCModPackage{};
        const FakePkg& k = g_fake->pkgs[size_t(i)];
        std::snprintf(out->id, sizeof out->id, "%s", k.id.c_str());
        std::snprintf(out->version, sizeof out->version, "%s", k.version.c_str());
        std::snprintf(out->name, sizeof out->name, "Name of %s", k.id.c_str());
        out->enabled = 1;
        out->removable = k.removable;
        return 1;
    };
    p.feature_count = [](void*) -> int32_t { return int32_t(g_fake->feats.size()); };
    p.feature_get = [](void*, int32_t i, MorvekLauncherCModFeature* out) -> int32_t {
        if (i < 0 || size_t(i) >= g_fake->feats.size()) return 0;
        *out = MorvekLauncherCModFeature{};
        const FakeFeature& f = g_fake->feats[size_t(i)];
        std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
        std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
        out->enabled = 1;
        // Only the number of options travels with the feature; their ids and values are fetched
        // one at a time through feature_option_get.
        out->option_count = int32_t(f.options.size());
        return 1;
    };
    p.feature_option_get = [](void*, const char* pkg, const char* id, int32_t i, MorvekLauncherCModOption* out) {
        for (const FakeFeature& f : g_fake->feats) {
            // Package and feature id must both match, since packages() gives a feature called
            // "main" to each of its packages. An index past the options falls through to the 0
            // below.
            if (f.package != pkg || f.id != id || i < 0 || size_t(i) >= f.options.size()) continue;
            *out = MorvekLauncherCModOption{};
            std::snprintf(out->id, sizeof out->id, "%s", f.options[size_t(i)].first.c_str());
            std::snprintf(out->value, sizeof out->value, "%s", f.options[size_t(i)].second.c_str());
            // The lambda names no return type, so both returns spell out int32_t for the deduced
            // type to agree with the callback's.
            return int32_t(1);
        }
        return int32_t(0);
    };
    if (versions) {
        p.version_count = [](void*, const char* id) -> int32_t {
            for (const FakePkg& k : g_fake->pkgs)
                if (k.id == id) return int32_t(k.versions.size());
            return 0;
        };
        p.version_get = [](void*, const char* id, int32_t i, MorvekLauncherCModVersion* out) -> int32_t {
            for (const FakePkg& k : g_fake->pkgs) {
                if (k.id != id || i < 0 || size_t(i) >= k.versions.size()) continue;
                *out = MorvekLauncherCModVersion{};
                std::snprintf(out->version, sizeof out->version, "%s", k.versions[size_t(i)].c_str());
                // Entry 0 is the version that cannot be removed, the older ones can: this is what
                // the builtin flags in the offer test rest on.
                out->removable = i > 0;
                return 1;
            }
            return 0;
        };
    }
    return p;
}

// Builds n packages, pkg.0 to pkg.(n-1), each with a single feature "main" and no options, so the
// number of features equals the number of packages.
Fake packages(int n) {
    Fake f;
    for (int i = 0; i < n; ++i) {
        f.pkgs.push_back({"pkg." + std::to_string(i), "1.0.0", {}, true});
        f.feats.push_back({"pkg." + std::to_string(i), "main", {}});
    }
    return f;
}

PsxLobbyPackage planned(const char* id, const char* ver) {
    PsxLobbyPackage p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.ver, sizeof p.ver, "%s", ver);
    return p;
}

}  // namespace

TEST(NetplayModPlan, TwelvePackagesFitAndAThirteenthFailsThePlan) {
    psx_mod_netplay_reset_for_tests();
    {
        // A second feature of a planned package still joins it at twelve.
        Fake f = packages(12);
        f.feats.push_back({"pkg.0", "extra", {{"speed", "2"}}});
        const MorvekLauncherCModProvider p = provider_of(f);
        PsxLobbyMatchSettings caps{};
        std::string error;
        ASSERT_TRUE(netplay_plan_enabled_features(caps, &p, false, false, error)) << error;
        EXPECT_EQ(caps.mod_count, 12);
        // Commas part the features, "=" opens a feature's options and "~" parts an option's id
        // from its value. "main" has no options and stands bare.
        EXPECT_STREQ(caps.mods[0].feats, "main,extra=speed~2");
        EXPECT_STREQ(caps.mods[0].name, "Name of pkg.0");
        EXPECT_STREQ(caps.mods[11].id, "pkg.11");
    }
    {
        Fake f = packages(13);
        const MorvekLauncherCModProvider p = provider_of(f);
        PsxLobbyMatchSettings caps{};
        std::string error;
        EXPECT_FALSE(netplay_plan_enabled_features(caps, &p, false, false, error));
        EXPECT_EQ(error, "too many enabled mods for lobby caps");
        // The plan is not cut down to its first twelve packages: both the count and the first
        // entry must be blank after the failure.
        EXPECT_EQ(caps.mod_count, 0) << "a failed plan is empty";
        EXPECT_STREQ(caps.mods[0].id, "");
    }
}

TEST(NetplayModPlan, AFeatureWhoseOptionsOverflowTheFieldGivesItsIdAlone) {
    // Three options of "=oN~" and a value: 4 + 3 * (4 + size) characters.
    struct Case {
        const char* name;
        size_t value_size;
        bool whole;
    } const cases[] = {{"fits_382", 122, true}, {"overflows_385", 123, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFeature feat{"pkg.a", "look", {}};
        std::string whole = "look";
        for (const char* o : {"o1", "o2", "o3"}) {
            // o[1] is the digit of the option's name, so the three values are runs of 1, 2 and 3,
            // and a swapped or repeated option would change the text.
            feat.options.push_back({o, std::string(c.value_size, o[1])});
            // The first option follows "=", the later ones "+": whole still equals "look" only on
            // the first pass.
            whole += std::string(whole == "look" ? "=" : "+") + o + "~" + std::string(c.value_size, o[1]);
        }
        MorvekLauncherCModFeature f{};
        std::snprintf(f.id, sizeof f.id, "look");
        std::snprintf(f.package_id, sizeof f.package_id, "pkg.a");
        f.option_count = 3;
        Fake fake;
        fake.feats.push_back(feat);
        const MorvekLauncherCModProvider p = provider_of(fake);
        // The result is all or nothing. One character more per value takes the text from 382 to
        // 385, and then no option is kept, not even the first two that would have fitted.
        EXPECT_EQ(netplay_feature_text(&p, f), c.whole ? whole : std::string("look"));
    }
}

TEST(NetplayModPlan, APlannedPackageIsInstalledInItsCurrentOrAListedVersion) {
    Fake f;
    f.pkgs.push_back({"pkg.a", "2.0.0", {"2.0.0", "1.0.0"}, true});
    const MorvekLauncherCModProvider with = provider_of(f);
    // Both providers read the same f, so they differ only in the null version callbacks. Without
    // these the older 1.0.0 cannot be found, and the same package counts as a mismatch.
    const MorvekLauncherCModProvider without = provider_of(f, false);
    struct Case {
        const char* name;
        const MorvekLauncherCModProvider* p;
        PsxLobbyPackage pkg;
        bool installed;
        const char* note;
    } const cases[] = {
        {"current_version", &with, planned("pkg.a", "2.0.0"), true, ""},
        {"no_version_named", &with, planned("pkg.a", ""), true, ""},
        {"listed_older_version", &with, planned("pkg.a", "1.0.0"), true, ""},
        {"unlisted_version", &with, planned("pkg.a", "0.9.0"), false, "version mismatch"},
        {"no_version_list", &without, planned("pkg.a", "1.0.0"), false, "version mismatch"},
        {"missing_package", &with, planned("pkg.b", "1.0.0"), false, "not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The note starts out filled so that a success must clear it, not merely leave it alone.
        std::string note = "stale";
        EXPECT_EQ(netplay_mod_pkg_installed(c.p, c.pkg, &note), c.installed);
        EXPECT_EQ(note, c.note);
    }
    // The launcher's row of a room's plan: the verdict, the feature ids for
    // its file look-ups and the host's features a line each.
    PsxLobbyMatchSettings room{};
    room.valid = 1;
    room.mod_count = 2;
    room.mods[0] = planned("pkg.a", "1.0.0");
    std::snprintf(room.mods[0].feats, sizeof room.mods[0].feats, "look=one~1+two~2,sound");
    room.mods[1] = planned("pkg.b", "1.0.0");
    MorvekLauncherCNetplayLobbyMod row{};
    ASSERT_EQ(netplay_room_mod_get(&with, &room, 0, &row), 1);
    EXPECT_EQ(row.usable, 1);
    // Options are dropped here and kept in host_features, where the comma between features becomes
    // a line break.
    EXPECT_STREQ(row.features, "look,sound");
    EXPECT_STREQ(row.host_features, "look=one~1+two~2\nsound");
    ASSERT_EQ(netplay_room_mod_get(&with, &room, 1, &row), 1);
    EXPECT_EQ(row.usable, 0);
    EXPECT_STREQ(row.local_status, "not installed");
    EXPECT_EQ(netplay_room_mod_get(&with, &room, 2, &row), 0);
    // Only pkg.b counts. The room's 1.0.0 of pkg.a is not the current version but is a listed one,
    // so it is not missing.
    EXPECT_EQ(netplay_room_mods_missing(&with, &room), 1);
    // mod_count is still 2 here, so the count of 0 comes from the cleared valid flag alone.
    room.valid = 0;
    EXPECT_EQ(netplay_room_mods_count(&room), 0) << "no valid room settings, no plan";
}

TEST(NetplayModPlan, TheOfferListsEachVersionOfAPackage) {
    Fake f;
    f.pkgs.push_back({"pkg.a", "2.0.0", {"2.0.0", "1.0.0"}, true});
    // pkg.b lists no versions, so its single entry has to come from the package's own version and
    // removable flag.
    f.pkgs.push_back({"pkg.b", "1.0.0", {}, false});
    f.pkgs.push_back({"", "1.0.0", {}, true});
    const MorvekLauncherCModProvider p = provider_of(f);
    const PsxLobbyModOffer o = netplay_mod_offer(&p);
    ASSERT_EQ(o.valid, 1);
    ASSERT_EQ(o.count, 3) << "two versions of pkg.a, pkg.b once, the nameless package left out";
    EXPECT_STREQ(o.packages[0].ver, "2.0.0");
    // builtin is the reverse of removable. The flag comes from the version entry: pkg.a itself is
    // removable, yet its version at index 0 is not.
    EXPECT_EQ(o.packages[0].builtin, 1) << "a version that cannot be removed";
    EXPECT_STREQ(o.packages[1].ver, "1.0.0");
    EXPECT_EQ(o.packages[1].builtin, 0);
    EXPECT_STREQ(o.packages[2].id, "pkg.b");
    EXPECT_EQ(o.packages[2].builtin, 1);
    EXPECT_EQ(netplay_mod_offer(nullptr).valid, 0);
}

TEST(NetplayModPlan, TheTablesModSlotsExistOnlyWithContentNegotiation) {
    PSXMorvekV4::UserSettings s;
    // The last pass shows that the slots go away again once negotiation is switched off, and it
    // leaves the process-wide setting off for later tests.
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on ? "negotiated" : "not negotiated");
        PSXMorvekV4::mod_runtime_set_netplay_content_negotiation(on);
        // The table is offered again after the setting changes, and its pointer is fetched anew in
        // each pass.
        ASSERT_TRUE(netplay_table_offer(s, "Kestravo demo", 2));
        const MorvekLauncherCNetplayCallbacks* t = launcher_netplay_table();
        ASSERT_NE(t, nullptr);
        const bool slots[] = {t->need_mods_count != nullptr,        t->need_mods_get != nullptr,
                              t->need_mods_can_transfer != nullptr, t->mod_xfer_start != nullptr,
                              t->mod_xfer_cancel != nullptr,        t->mod_xfer_progress != nullptr,
                              t->mod_xfer_failed != nullptr,        t->push_match_caps != nullptr,
                              t->lobby_mods_count != nullptr,       t->lobby_mods_get != nullptr,
                              t->lobby_mods_missing != nullptr,     t->lobby_mods_download != nullptr,
                              t->lobby_mods_can_download != nullptr};
        for (const bool filled : slots) EXPECT_EQ(filled, on);
        // Without negotiation these slots are null, so the calls below must not be reached.
        if (!on) continue;
        // Outside a room there is no plan, and nothing moves mods across.
        EXPECT_EQ(t->lobby_mods_count(t->context), 0);
        EXPECT_EQ(t->lobby_mods_missing(t->context, 1), 0);
        EXPECT_EQ(t->mod_xfer_start(t->context), -1);
        EXPECT_EQ(t->lobby_mods_download(t->context), -1);
        // The text starts as "x" so that an empty result proves the call wrote to the buffer.
        char why[8] = "x";
        EXPECT_EQ(t->mod_xfer_failed(t->context, why, sizeof why), 0);
        EXPECT_STREQ(why, "");
    }
}
