// The small rules of mod packages as case tables: ids, versions, canonical
// integers, option values, hex bytes, names inside a package, and the
// whole-file reader's size limit.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "packages/mod_package_rules.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

TEST(ModRules, ValidId) {
    const struct {
        // A std::string with an explicit length keeps the NUL byte inside the third-last case; a
        // plain C string would end at it and test the valid id "a".
        std::string id;
        bool ok;
    } cases[] = {{"my.mod", true},
                 {"a", true},
                 {"a-b_c.9", true},
                 {"My-Mod", false},
                 {".mod", false},
                 {"mod.", false},
                 {std::string(96, 'a'), true},
                 {std::string(97, 'a'), false},
                 {"", false},
                 {"a/b", false},
                 {"a:b", false},
                 {std::string("a\0b", 3), false},
                 {"a b", false},
                 {"\xc3\xa9", false}};
    // The 96 and 97 character cases hold the length limit from both sides. A dot may stand inside
    // an id but not at either end, and capitals are refused, not folded.
    for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.ok) << c.id;
}

TEST(ModRules, SemanticVersions) {
    // The numbers are compared as numbers: as text "1.10.0" would sort below "1.9.0", because '1'
    // comes before '9'.
    EXPECT_GT(compare_semver("1.10.0", "1.9.0"), 0);
    // "alpha.10" and "alpha.9" first differ at '1' against '9', so the tenth pre-release sorts
    // below the ninth.
    EXPECT_LT(compare_semver("1.0.0-alpha.10", "1.0.0-alpha.9"), 0) << "pre-releases compare as whole texts";
    EXPECT_LT(compare_semver("1.0.0-rc.1", "1.0.0"), 0);
    // "1.0" is a prefix of "1.0.0", and the shorter text sorts first.
    EXPECT_LT(compare_semver("1.0", "1.0.0"), 0) << "an invalid text compares by bytes";
    // Leading zeros don't count, so two different texts can be the same version. Code that picks a
    // version from a catalog needs a tie rule for this.
    EXPECT_EQ(compare_semver("01.2.3", "1.2.3"), 0);
    // An empty pre-release part counts as none, so the dash alone doesn't make the version lower
    // than the release.
    EXPECT_EQ(compare_semver("1.2.3-", "1.2.3"), 0);
    const struct {
        const char* text;
        bool valid;
    } parsed[] = {{"1.2.3", true},
                  {"1.2.3-", true},
                  {"1.2.3-rc.1+b", true},
                  {"1.2", false},
                  {"-1.2.3", false},
                  {"1..2", false},
                  {"1.2.3.4", false},
                  {"1.2.3+b", false},
                  {"v1.2.3", false},
                  {"1.0.0-a/b", false},
                  {"1.0.0-a\\b", false},
                  {"1.0.0-a:b", false},
                  {"1.0.0-/../../../../.config/autostart", false},
                  {"1.0.0-a\tb", false}};
    // A build part is taken only after a pre-release: "1.2.3-rc.1+b" parses and "1.2.3+b" doesn't.
    // Slashes, backslashes, colons and control characters are refused in the pre-release, so a
    // parsed version can't bring path separators along.
    for (const auto& c : parsed) EXPECT_EQ(parse_semver(c.text).valid, c.valid) << c.text;
    // An empty range and "*" accept the version, and a bare version accepts itself, but a leading
    // "=" is no operator. The caret holds only the major number, also when it is zero: ^1.2.0
    // takes 1.9.0 but not 2.0.0, and ^0.2.0 takes 0.9.0.
    const struct {
        const char* version;
        const char* range;
        bool holds;
    } ranges[] = {{"1.2.0", "", true},        {"1.2.0", "*", true},       {"1.2.0", "1.2.0", true},
                  {"1.2.0", "=1.2.0", false}, {"1.2.0", "^1.2.0", true},  {"1.9.0", "^1.2.0", true},
                  {"1.1.0", "^1.2.0", false}, {"2.0.0", "^1.2.0", false}, {"1.0.0-rc.1", ">=1.0.0", false},
                  {"1.0.0", ">=1.0.0", true}, {"1.0.1", ">1.0.0", true},  {"0.9.0", "<1.0.0", true},
                  {"1.0.0", "<=1.0.0", true}, {"0.9.0", "^0.2.0", true}};
    for (const auto& c : ranges)
        EXPECT_EQ(version_satisfies(c.version, c.range), c.holds) << c.version << " against " << c.range;
}

TEST(ModRules, CanonicalInt64) {
    const struct {
        const char* text;
        bool ok;
        // The expected output also counts for refused texts. "+42", "042" and "42 " fail for not
        // being canonical, yet the number read is still stored; an overflow or an empty text
        // leaves the caller's value as it was.
        int64_t value;
    } cases[] = {{"42", true, 42},   {"-7", true, -7},
                 {"0", true, 0},     {"-9223372036854775808", true, INT64_MIN},
                 {"+42", false, 42}, {"042", false, 42},
                 {"-0", false, 0},   {" 42", false, 42},
                 {"42 ", false, 42}, {"9223372036854775808", false, -1},
                 {"", false, -1}};
    for (const auto& c : cases) {
        // Set again for each case, so that a result of -1 shows an output left alone and not one
        // carried over from the case before.
        int64_t v = -1;
        EXPECT_EQ(parse_canonical_int64(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(ModRules, OptionValues) {
    ModOption steps;
    steps.type = ModOptionType::integer;
    // Steps count from min, not from zero: -3, -1, 1 and so on up to 9. So "0" lies between two
    // steps and is refused, while "11" is on a step but above max.
    steps.min = -3, steps.max = 9, steps.step = 2;
    ModOption wide = steps;
    // The distance from min to max is 2^64 - 1, too large for int64_t, so the step check has to
    // work on an unsigned distance. That distance is odd, so with a step of 2 even max itself is
    // refused.
    wide.min = INT64_MIN, wide.max = INT64_MAX, wide.step = 2;
    ModOption decimal;
    decimal.type = ModOptionType::decimal;
    // Both ends belong to the range. The text must begin with a digit here, which refuses ".5" and
    // "+1", and "1e400" is beyond what a double holds.
    decimal.min = 0, decimal.max = 2;
    ModOption binding;
    binding.type = ModOptionType::binding;
    ModOption wheel = binding;
    // A copy of the plain binding that differs in this flag alone, so "wheel:up" passes or fails
    // by the flag and nothing else.
    wheel.allow_wheel = true;
    ModOption choice;
    choice.type = ModOptionType::choice;
    // The first text is the value that gets stored and matched, the second is not: "fast" passes
    // and "Fast" fails.
    choice.choice = {{"fast", "Fast"}};
    const struct {
        const ModOption* option;
        const char* value;
        bool ok;
    } cases[] = {
        {&steps, "-1", true},
        {&steps, "1", true},
        {&steps, "0", false},
        {&steps, "11", false},
        {&steps, "-01", false},
        {&wide, "-9223372036854775808", true},
        {&wide, "9223372036854775807", false},
        {&decimal, "1.5", true},
        {&decimal, "2", true},
        {&decimal, "0.0", true},
        {&decimal, "1e0", true},
        {&decimal, ".5", false},
        {&decimal, "-1", false},
        {&decimal, "+1", false},
        {&decimal, "2.0001", false},
        {&decimal, "1e400", false},
        {&decimal, "1.5 ", false},
        {&decimal, "1,5", false},
        {&decimal, "default", false},
        {&binding, "key:32", true},
        {&binding, "mouse:5,key:511", true},
        {&binding, "none", true},
        {&binding, "key:0", false},
        {&binding, "key:512", false},
        {&binding, "key:032", false},
        {&binding, "mouse:6", false},
        {&binding, "none,none,none,none", false},
        {&binding, "key:1,", false},
        {&binding, "Key:1", false},
        {&binding, "wheel:up", false},
        {&wheel, "wheel:up", true},
        {&binding, "", false},
        {&choice, "fast", true},
        {&choice, "Fast", false},
    };
    // Runs before the decimal option gets a default, since the table expects the word "default" to
    // be refused at that point.
    for (const auto& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.value), c.ok) << c.value;
    // The same word is accepted once it is the option's own default, although it is no number and
    // has no place in the range.
    decimal.default_value = "default";
    EXPECT_TRUE(valid_option_value(decimal, "default"));
}

TEST(ModRules, HexBytes) {
    ModBytes b;
    // Spaces, underscores and tabs may stand between digits, and both letter cases are read.
    ASSERT_TRUE(parse_hex_bytes("de ad_BE\tef", &b));
    EXPECT_EQ(b, (ModBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    // Separators alone are valid input for zero bytes, and the four bytes from the call before
    // must be gone.
    EXPECT_TRUE(parse_hex_bytes("  _ ", &b));
    EXPECT_TRUE(b.empty());
    // A byte put in beforehand makes it visible whether a failed call clears the output.
    b = {1};
    EXPECT_FALSE(parse_hex_bytes("0x", &b)) << "no 0x prefix";
    EXPECT_FALSE(parse_hex_bytes("abc", &b));
    // The result of two calls. "0x" has an even count, so parsing starts with an empty output and
    // stops at 'x' before a byte is complete. "abc" has an odd count and leaves that empty output
    // alone.
    EXPECT_EQ(b, ModBytes{}) << "a bad digit keeps what came before it";
    b = {7};
    EXPECT_FALSE(parse_hex_bytes("a", &b));
    EXPECT_EQ(b, ModBytes{7}) << "an odd count leaves the bytes alone";
}

TEST(ModRules, NamesInsideAPackage) {
    const struct {
        // The last case needs its NUL byte inside the text, as with the ids above.
        std::string text;
        bool safe;
        // True where relative_status_file returns a path; an empty path is its refusal.
        bool status;
    } cases[] = {{"a/b.bin", true, true},
                 {"a/../b", true, false},
                 {"../b", false, false},
                 {"/b", false, false},
                 {"\\b", false, false},
                 {"C:b", false, false},
                 {"a/", false, true},
                 {"a\\..\\b", true, false},
                 {"a\\..\\..\\b", false, false},
                 {".", false, true},
                 {"", false, false},
                 {std::string(513, 'a'), false, true},
                 {std::string(512, 'a'), true, true},
                 {"status.txt", true, true},
                 {"C:/s.txt", false, false},
                 {std::string("s\0t", 3), false, false}};
    for (const auto& c : cases) {
        // The two checks differ on purpose in the table. "a/../b" is safe for an archive because
        // it stays inside the package, but no status file. "a/" and 513 characters are refused
        // only as archive names, whose limit is 512. Backslashes count as separators in both.
        EXPECT_EQ(safe_archive_name(c.text), c.safe) << c.text;
        EXPECT_EQ(relative_status_file(c.text).empty(), !c.status) << c.text;
    }
    EXPECT_EQ(relative_status_file("status.txt"), fs::path("status.txt"));
    EXPECT_TRUE(plain_name("SLUS-00000"));
    // Two dots in a row are refused even in the middle of a name, as in "a..b".
    for (const char* bad : {"", "..", "a/b", "a\\b", "a..b", "a\tb", "C:"}) EXPECT_FALSE(plain_name(bad)) << bad;
}

TEST(ModRules, ContainedPathsFollowLinks) {
    const fs::path dir = fs::current_path() / "contained";
    // Links left from an earlier run would make the creation calls below throw.
    fs::remove_all(dir);
    fs::create_directories(dir / "pkg" / "inner");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "pkg" / "out");
    fs::create_directory_symlink(dir / "pkg" / "inner", dir / "pkg" / "in");
    // By its text this path lies inside pkg. Only resolving the link shows that it ends in
    // "outside", and an empty path is the refusal.
    EXPECT_TRUE(canonical_contained_path(dir / "pkg", dir / "pkg" / "out").empty());
    // The result is the link's target, not the path that was passed in.
    EXPECT_EQ(canonical_contained_path(dir / "pkg", dir / "pkg" / "in"), fs::canonical(dir / "pkg" / "inner"));
    // The root counts as contained in itself.
    EXPECT_EQ(canonical_contained_path(dir / "pkg", dir / "pkg"), fs::canonical(dir / "pkg"));
    // A path that doesn't exist has no canonical form; the answer is an empty path, not an
    // exception.
    EXPECT_TRUE(canonical_contained_path(dir / "pkg", dir / "pkg" / "missing").empty());
}

// Sparse files: the size is looked at before anything is read.
TEST(ModRules, ReadFileTakesAtMostItsLimit) {
    const fs::path file = fs::current_path() / "sparse.bin";
    // One byte over the limit, exactly the limit, and an empty file, which is a valid read of zero
    // bytes.
    for (const uint64_t size : {kModReadFileLimit + 1, kModReadFileLimit, uint64_t(0)}) {
        const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Growing a file this way writes no data, so even the largest case needs hardly any disk
        // space.
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        ::close(fd);
        // The one byte inside must be gone after the empty file is read, otherwise the size check
        // below fails for size 0.
        ModBytes bytes{1};
        std::string error;
        const bool ok = read_file(file, &bytes, &error);
        EXPECT_EQ(ok, size <= kModReadFileLimit) << size;
        if (ok) EXPECT_EQ(bytes.size(), size);
        else EXPECT_EQ(error, "archive is too large");
    }
    fs::remove(file);
    std::string error;
    ModBytes bytes;
    EXPECT_FALSE(read_file(file, &bytes, &error));
    EXPECT_EQ(error, "cannot open " + file.string());
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it in the plain way would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(read_file(file, &bytes, &error)) << "a FIFO is refused, never waited on";
    EXPECT_EQ(error, "cannot open " + file.string());
    fs::remove(file);
}

TEST(ModRules, VersionInForceAndDeveloperFeatures) {
    // Builds a package with one feature "f" and one option that belongs to it, so that stripping
    // the feature can be checked on both.
    auto version = [](const char* v, ModChannel channel = ModChannel::stable) {
        auto p = std::make_shared<ModPackage>();
        p->version = v;
        p->feature.push_back({});
        p->feature[0].id = "f";
        p->feature[0].channel = channel;
        p->option.push_back({});
        p->option[0].feature = "f";
        return p;
    };
    ModCatalog catalog;
    for (const char* v : {"1.10.0", "1.9.0", "1.2.0"}) catalog["a"][v] = version(v);
    catalog["b"]["1.0.0"] = version("1.0.0");
    // Equal to "1.0.0" by number but a key of its own in the catalog; it sorts first because '0'
    // comes before '1'.
    catalog["b"]["01.0.0"] = version("01.0.0");
    // In text order the keys are 1.10.0, 1.2.0, 1.9.0, so taking the last key would give 1.9.0.
    EXPECT_EQ(find_selected(catalog, "a", {})->version, "1.10.0");
    EXPECT_EQ(find_selected(catalog, "b", {})->version, "01.0.0") << "equal versions: the first in text order";
    ModSelection chosen;
    chosen.version = "1.3.0";
    EXPECT_EQ(find_selected(catalog, "a", chosen), nullptr) << "no fallback to another version";
    EXPECT_EQ(find_selected(catalog, "none", {}), nullptr);

    // Copied out of the shared pointer, because stripping changes the package it is given.
    ModPackage stable = *version("1.0.0");
    EXPECT_TRUE(strip_developer_features(stable));
    EXPECT_EQ(stable.option.size(), 1u);
    ModPackage developer = *version("1.0.0", ModChannel::developer);
    EXPECT_FALSE(strip_developer_features(developer));
    // The option goes together with the feature it names; left behind, it would refer to a feature
    // that no longer exists.
    EXPECT_TRUE(developer.feature.empty() && developer.option.empty());
}

TEST(ModRules, Constraints) {
    ModPackage p;
    p.feature = {ModFeature{}, ModFeature{}};
    // On by default, so an empty selection further down already puts the constraints of "a" in
    // force, while "b" stays off.
    p.feature[0].id = "a", p.feature[0].default_enabled = true;
    p.feature[1].id = "b", p.feature[1].name = "Bee";
    for (const char* id : {"x", "y", "z"}) {
        ModOption o;
        o.feature = "a", o.id = id, o.label = std::string("L") + id, o.type = ModOptionType::integer;
        o.max = 9;
        p.option.push_back(o);
    }
    ModConstraint order;
    order.feature = "a", order.options = {"x", "y", "z"};
    // x and y are in order (1 <= 3), y and z are not (3 > 2), so the message names the second
    // pair, by label and not by id.
    const std::map<std::string, std::string> values = {{"x", "1"}, {"y", "3"}, {"z", "2"}};
    std::string why;
    EXPECT_FALSE(constraint_satisfied(
        p, order, [&](const std::string& id) { return values.at(id); }, &why));
    EXPECT_EQ(why, "Ly must be less than or equal to Lz");
    order.direction = ModOrderDirection::nonincreasing;
    // "01" is a number but not a canonical one, so the constraint fails on the value itself before
    // any order is compared.
    EXPECT_FALSE(constraint_satisfied(
        p, order, [&](const std::string&) { return std::string("01"); }, &why));
    EXPECT_EQ(why, "constraint references a non-integer value");

    ModConstraint needs;
    needs.feature = "a", needs.kind = ModConstraintKind::requires_feature, needs.requires_feature = "b";
    ModSelection sel;
    EXPECT_FALSE(runtime_constraint_satisfied(p, sel, needs, &why));
    EXPECT_EQ(why, "requires Bee to be enabled");
    // This entry switches "a" off against its default. "b" is still off, yet the requirement no
    // longer applies.
    sel.features["a"] = {false, true, {}, {}};
    EXPECT_TRUE(runtime_constraint_satisfied(p, sel, needs, &why)) << "a constraint binds only while its feature is on";
    p.constraint = {needs};
    // Without the entry the default of "a" is back, and with it the unmet requirement.
    sel.features.clear();
    std::string feature;
    EXPECT_FALSE(package_constraints_satisfied(p, sel, &feature, &why));
    // Names the feature that carries the constraint, not "b", the one it misses.
    EXPECT_EQ(feature, "a");
}
