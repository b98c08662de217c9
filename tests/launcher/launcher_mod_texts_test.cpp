// The mod text-path registry, the language hook and the mod listing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_mod_texts.h"

namespace {

// Exercises a registry shared by the whole process, whose entries are keyed by provider address,
// package, feature and option, then the setter that hands a value to one of two provider slots,
// and last the rules for which features are listed. Registry entries outlive a test, so the
// registry test clears its own providers first, counts from a base and removes what it added. The
// provider callbacks capture nothing and work through g_stored and g_list. The helper here builds
// descriptors, writing at most eight patterns, "*.f0" to "*.f7", whatever count is asked for.
MorvekLauncherCModTextPath descriptor(int32_t filters, const char* start = "/saves") {
    MorvekLauncherCModTextPath d{};
    std::snprintf(d.start_folder, sizeof d.start_folder, "%s", start);
    d.filter_count = filters;
    for (int i = 0; i < filters && i < 8; ++i) std::snprintf(d.filters[i], sizeof d.filters[i], "*.f%d", i);
    return d;
}

TEST(ModTextPaths, RegisterReplaceRemoveAndLimits) {
    MorvekLauncherCModProvider a{}, b{};
    // Both providers are zeroed and live on the stack, so only their addresses tell them apart.
    // Entries left under the same addresses would pass for theirs, hence the clearing before base
    // is taken.
    morvek_launcher_unregister_mod_text_paths(&a);
    morvek_launcher_unregister_mod_text_paths(&b);
    const int32_t base = launcher_mod_text_path_count();
    const MorvekLauncherCModTextPath two = descriptor(2), one = descriptor(1, "/other");
    ASSERT_EQ(morvek_launcher_register_mod_text_path_v1(&a, "pkg", "feat", "path", &two), 1);
    ASSERT_EQ(morvek_launcher_register_mod_text_path_v1(&a, "pkg", "feat", "path", &one), 1);
    EXPECT_EQ(launcher_mod_text_path_count(), base + 1) << "the same keys replace";
    MorvekLauncherCModTextPath got{};
    ASSERT_EQ(morvek_launcher_get_mod_text_path_v1(&a, "pkg", "feat", "path", &got), 1);
    EXPECT_STREQ(got.start_folder, "/other");
    EXPECT_EQ(got.filter_count, 1);
    // The replaced descriptor had "*.f1" in this place.
    EXPECT_STREQ(got.filters[1], "") << "filters past the new count read empty";
    // got still holds the entry found above, so the zero count after this call shows that a miss
    // overwrites it.
    EXPECT_EQ(morvek_launcher_get_mod_text_path_v1(&b, "pkg", "feat", "path", &got), 0) << "another provider";
    EXPECT_EQ(got.filter_count, 0) << "a miss leaves out zero-filled";

    // 95 characters is the longest package, feature or option accepted; 96 is refused in each
    // place.
    const std::string k95(95, 'k'), k96(96, 'k');
    MorvekLauncherCModTextPath nine = descriptor(8);
    // Two bad descriptors: a count of 9, and a count of 2 whose second pattern is empty.
    nine.filter_count = 9;
    MorvekLauncherCModTextPath hole = descriptor(2);
    hole.filters[1][0] = '\0';
    const struct {
        const char* package;
        const char* feature;
        const char* option;
        const MorvekLauncherCModTextPath* d;
        int32_t result;
    } kCases[] = {
        {k95.c_str(), "f", "o", &two, 1}, {k96.c_str(), "f", "o", &two, 0}, {"p", k95.c_str(), "o", &two, 1},
        {"p", k96.c_str(), "o", &two, 0}, {"p", "f", k95.c_str(), &two, 1}, {"p", "f", k96.c_str(), &two, 0},
        {"", "f", "o", &two, 0},          {"p", "f", "", &two, 0},          {"p", nullptr, "o2", &two, 1},
        {"p", "f", "o3", &nine, 0},       {"p", "f", "o3", &hole, 0},       {"p", "f", "missing", nullptr, 1},
    };
    // An empty package or option is refused, while a null feature is allowed. The last row passes
    // a null descriptor, which removes; removing an entry that does not exist still answers 1.
    for (const auto& c : kCases)
        EXPECT_EQ(morvek_launcher_register_mod_text_path_v1(&b, c.package, c.feature, c.option, c.d), c.result)
            << std::strlen(c.package) << " " << (c.feature ? std::strlen(c.feature) : 0) << " "
            << std::strlen(c.option);
    // With a null out the getter only tells whether the entry exists.
    EXPECT_EQ(morvek_launcher_get_mod_text_path_v1(&b, "p", "", "o2", nullptr), 1) << "a null feature is the empty one";

    // Fill to 128 nodes: the next distinct one is refused, a replacement is not.
    for (int i = 0; launcher_mod_text_path_count() < LAUNCHER_MOD_TEXT_PATHS_MAX; ++i)
        ASSERT_EQ(morvek_launcher_register_mod_text_path_v1(&b, "fill", "f", std::to_string(i).c_str(), &two), 1);
    // With a base of 0, a's entry and the four rows accepted above made 5, so the loop added 123
    // to reach 128.
    EXPECT_EQ(morvek_launcher_register_mod_text_path_v1(&b, "fill", "f", "one more", &two), 0);
    EXPECT_EQ(morvek_launcher_register_mod_text_path_v1(&a, "pkg", "feat", "path", &two), 1);
    morvek_launcher_unregister_mod_text_paths(&b);
    EXPECT_EQ(launcher_mod_text_path_count(), base + 1) << "the other provider's entry stays";
    // A null descriptor removes this one entry, which brings the count back to where the test
    // found it.
    EXPECT_EQ(morvek_launcher_register_mod_text_path_v1(&a, "pkg", "feat", "path", nullptr), 1);
    EXPECT_EQ(launcher_mod_text_path_count(), base);
}

std::string g_stored;

TEST(ModTextPaths, ValuesGoThroughTheFeatureOrPackageSlot) {
    MorvekLauncherCModProvider p{};
    // The prefix written to g_stored shows which of the two slots was called.
    p.feature_set_option = [](void*, const char*, const char* f, const char*, const char* v) -> int32_t {
        g_stored = std::string("feature ") + f + "=" + v;
        return 1;
    };
    p.set_option = [](void*, const char*, const char*, const char* v) -> int32_t {
        g_stored = std::string("package=") + v;
        return 1;
    };
    // 127 characters is the longest value passed on.
    const std::string v127(127, 'v'), v128(128, 'v');
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "feat", "o", v127.c_str()), 1);
    EXPECT_EQ(g_stored, "feature feat=" + v127);
    // Cleared so that the earlier value cannot be taken for a call made by the refused set.
    g_stored.clear();
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "feat", "o", v128.c_str()), 0);
    EXPECT_EQ(g_stored, "") << "refused without calling the table";
    // An empty feature sends the value to the package slot.
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "", "o", "x"), 1);
    EXPECT_EQ(g_stored, "package=x");
    EXPECT_EQ(launcher_mod_text_path_set(&p, "pkg", "feat", nullptr, "x"), 0);
    EXPECT_STREQ(launcher_i18n_language(), "en");
    EXPECT_STREQ(launcher_i18n_text("Volume"), "Volume");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

std::vector<MorvekLauncherCModFeature> g_list;

TEST(ModTextPaths, ListingRules) {
    auto feature = [](const char* pkg, const char* id, bool concealed, bool enabled) {
        MorvekLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        f.concealed = concealed;
        f.enabled = enabled;
        return f;
    };
    // Each row isolates one rule. The first is left out for its package id although it is enabled,
    // and the second is listed although it is disabled. The last two are both concealed and differ
    // in enabled, which matters only when hide is 0.
    g_list = {feature("psx.runtime.settings", "general", false, true), feature("a", "shown", false, false),
              feature("b", "hidden_on", true, true), feature("b", "hidden_off", true, false)};
    MorvekLauncherCModProvider p{};
    p.feature_count = [](void*) { return int32_t(g_list.size()); };
    p.feature_get = [](void*, int32_t i, MorvekLauncherCModFeature* out) -> int32_t {
        // The comma expression copies the feature and then yields 1; an index out of range yields
        // 0 and leaves out untouched.
        return i >= 0 && size_t(i) < g_list.size() ? (*out = g_list[size_t(i)], 1) : 0;
    };
    // Hiding drops both concealed rows, which leaves 1 feature and nothing of package b. Without
    // it the enabled one comes back, for a count of 2, and b is listed again.
    const struct {
        uint32_t hide;
        bool listed[4];
        int32_t count;
        bool package_b;
    } kCases[] = {{1, {false, true, false, false}, 1, false}, {0, {false, true, true, false}, 2, true}};
    for (const auto& c : kCases) {
        p.hide_hidden_features = c.hide;
        for (size_t i = 0; i < g_list.size(); ++i)
            EXPECT_EQ(launcher_mod_feature_listed(&p, &g_list[i]), c.listed[i]) << c.hide << " " << g_list[i].id;
        EXPECT_EQ(launcher_mod_listed_feature_count(&p), c.count) << c.hide;
        EXPECT_EQ(launcher_mod_package_listed(&p, "b"), c.package_b) << c.hide;
        EXPECT_TRUE(launcher_mod_package_listed(&p, "a"));
        // A package with no features at all is listed, unlike b when all of its features are
        // hidden.
        EXPECT_TRUE(launcher_mod_package_listed(&p, "none"));
        EXPECT_EQ(launcher_mod_feature_concealed(&p, &g_list[2]), c.hide != 0);
    }
    EXPECT_FALSE(launcher_mod_feature_listed(&p, nullptr));
}

}  // namespace
