// Value readers, path rules and the project-root walk.
#include <gtest/gtest.h>

#include "config_test_util.h"
#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

struct HexCase {
    const char* text;
    bool ok;
    uint32_t value;
};

// strtoul with a 32-bit unsigned long, whatever this host's long is.
const HexCase kHexCases[] = {
    {"80010000", true, 0x80010000u},
    {"0x80010000", true, 0x80010000u},
    {"  0X80010000 and trailing words", true, 0x80010000u},
    {"\t\n12", true, 0x12u},
    {"FFFFFFFF", true, 0xFFFFFFFFu},
    {"00000000000080010000", true, 0x80010000u},  // leading zeros are not magnitude
    {"-1", true, 0xFFFFFFFFu},
    {"-0x10", true, 0xFFFFFFF0u},
    {"+10", true, 0x10u},
    {"0x", true, 0},  // the 0 is the number, "x" the rest
    {"0xg1", true, 0},
    {"12zz", true, 0x12u},
    {"", false, 0},
    {"   ", false, 0},
    {"zz", false, 0},
    {"0x-1", true, 0},
    {"-", false, 0},
    {"100000000", false, 0},  // nine digits: out of range, not wrapped
    {"-100000000", false, 0},
    {"FFFFFFFFF", false, 0},
};

TEST(ConfigValues, ParseHexFollowsThe32BitConversion) {
    for (const HexCase& c : kHexCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        if (c.ok) {
            EXPECT_EQ(parse_hex(c.text, "game.load_address"), c.value);
        } else {
            EXPECT_EQ(
                thrown_text([&] { parse_hex(c.text, "game.load_address"); }),
                std::string("config field 'game.load_address': expected hex string, got '") + c.text + "' (stoul)");
        }
    }
}

TEST(ConfigValues, DeriveOutStemDropsOnlyBinAndExe) {
    EXPECT_EQ(derive_out_stem("MAIN.BIN"), "MAIN");
    EXPECT_EQ(derive_out_stem("game.Exe"), "game");
    EXPECT_EQ(derive_out_stem("SLUS_012.34.exe"), "SLUS_012.34");
    EXPECT_EQ(derive_out_stem(".exe"), "");
    EXPECT_EQ(derive_out_stem("disc.img"), "disc.img");
    EXPECT_EQ(derive_out_stem("bin"), "bin");
    EXPECT_EQ(derive_out_stem("main.exe.bak"), "main.exe.bak");
}

TEST(ConfigValues, AbsoluteRuleIsTheHostsWithWindowsFormsKeptPure) {
    EXPECT_EQ(config_absolute("/a/game.toml"), fs::path("/a/game.toml"));
    EXPECT_EQ(config_absolute("a/game.toml"), fs::current_path() / "a/game.toml");
    // The Windows forms of the same rule, answered on every host.
    EXPECT_TRUE(host_path_is_absolute_windows("\\\\server\\share\\game.toml"));
    EXPECT_TRUE(host_path_is_absolute_windows("//server/game.toml"));
    EXPECT_TRUE(host_path_is_absolute_windows("D:\\games\\game.toml"));
    EXPECT_FALSE(host_path_is_absolute_windows("D:games\\game.toml"));
    EXPECT_FALSE(host_path_is_absolute_windows("\\games\\game.toml"));
    EXPECT_FALSE(host_path_is_absolute_windows("///games/game.toml"));
    EXPECT_EQ(host_resolve("/root", "bin/MAIN.EXE"), fs::path("/root/bin/MAIN.EXE"));
    EXPECT_EQ(host_resolve("/root", "/elsewhere/MAIN.EXE"), fs::path("/elsewhere/MAIN.EXE"));
}

TEST(ConfigValues, ProjectRootWalk) {
    TempTree t;
    // The tree sits under folders this test does not control: every case
    // keeps its walk inside it by making the start folder deep enough.
    t.write("CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(t.path("a/b/c/game.toml")), t.root()) << "three below the marker";
    EXPECT_EQ(find_project_root(t.path("1/2/3/4/5/6/7/game.toml")), t.root()) << "seven below: the 8th folder";
    EXPECT_EQ(find_project_root(t.path("1/2/3/4/5/6/7/8/game.toml")), t.path("1/2/3/4/5/6/7/8"))
        << "eight below: not examined";

    // The licence marker in the start folder wins over a nearer project marker.
    t.write("lic/x/y/.git/HEAD", "");
    t.write("lic/x/y/z/licenses/psxmorvek-LICENSE", "");
    EXPECT_EQ(find_project_root(t.path("lic/x/y/z/game.toml")), t.path("lic/x/y/z"));
    // ... but only in the start folder itself.
    EXPECT_EQ(find_project_root(t.path("lic/x/y/z/sub/game.toml")), t.path("lic/x/y"));

    // The nearest folder wins: .gitignore here beats .git in the parent; a
    // .git file of a work tree counts like a folder.
    t.write("near/p/.git", "gitdir: elsewhere\n");
    t.write("near/p/q/.gitignore", "");
    EXPECT_EQ(find_project_root(t.path("near/p/q/game.toml")), t.path("near/p/q"));
    EXPECT_EQ(find_project_root(t.path("near/p/r/game.toml")), t.path("near/p"));
}

TEST(ConfigValues, RelativeToFolder) {
    TempTree t;
    const fs::path card = t.path("games/t/saves/card1.mcd");
    EXPECT_EQ(relative_to_folder(card, t.path("games/t"), {}), fs::path("saves/card1.mcd"));
    EXPECT_EQ(relative_to_folder(card, t.path("games/t/"), {}), fs::path("saves/card1.mcd"));
    EXPECT_EQ(relative_to_folder(card, t.path("games/t/cfg"), t.path("games/t")), fs::path("../saves/card1.mcd"));
    EXPECT_EQ(relative_to_folder(card, t.path("games/t/cfg"), t.path("other")), card);
    EXPECT_EQ(relative_to_folder(card, t.path("games/t/cfg"), {}), card);
    EXPECT_EQ(relative_to_folder("saves/card1.mcd", t.path("games/t"), {}), fs::path("saves/card1.mcd"));
    EXPECT_EQ(relative_to_folder(card, {}, {}), card);
    // Outside both the folder and its parent: unchanged.
    EXPECT_EQ(relative_to_folder(t.path("x/card1.mcd"), t.path("games/t/cfg"), t.path("games/t")),
              t.path("x/card1.mcd"));
}

TEST(ConfigToml, TablesKeepFileOrderAndLookUpByKey) {
    std::string text = "[t]\n";
    for (int i = 300; i > 0; --i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const ConfigValue doc = config_parse_text(text, "order.toml");
    const ConfigTable& t = doc.at("t").as_table();
    ASSERT_EQ(t.size(), 300u);
    int expect = 300;
    for (const auto& [key, value] : t) {
        EXPECT_EQ(key, "k" + std::to_string(expect));
        EXPECT_EQ(value.as_integer(), expect);
        --expect;
    }
    EXPECT_EQ(toml::find(doc.at("t"), "k17").as_integer(), 17);
    EXPECT_EQ(t.count("k0"), 0u);
}

TEST(ConfigToml, NumbersAndOneLineMessages) {
    const ConfigValue doc = config_parse_text("i = 3\nf = 2.5\ns = \"x\"\n", "num.toml");
    EXPECT_EQ(toml_number(doc, "i"), 3.0);
    EXPECT_EQ(toml_number(doc, "f"), 2.5);
    const std::string bad_type = thrown_text([&] { toml_number(doc, "s"); });
    const std::string missing = thrown_text([&] { toml_number(doc, "nope"); });
    EXPECT_NE(bad_type.find("bad_cast"), std::string::npos) << bad_type;
    EXPECT_NE(missing.find("nope"), std::string::npos) << missing;
    // The library's own texts span lines; flattened they read as one.
    const std::string flat = config_flatten_message(bad_type);
    EXPECT_EQ(flat.find('\n'), std::string::npos);
    EXPECT_NE(flat.find("num.toml"), std::string::npos) << flat;
    EXPECT_EQ(flat.find("[error]"), std::string::npos) << flat;

    const std::string syntax = thrown_text([] { config_parse_text("a = \n", "broken.toml"); });
    EXPECT_EQ(syntax.rfind("TOML syntax error in broken.toml: ", 0), 0u) << syntax;
    EXPECT_EQ(syntax.find('\n'), std::string::npos) << syntax;
}

TEST(ConfigToml, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](int n) { return "a = " + std::string(size_t(n), '[') + std::string(size_t(n), ']') + "\n"; };
    EXPECT_TRUE(config_parse_text(nested(64), "deep.toml").at("a").is_array());
    EXPECT_EQ(thrown_text([&] { config_parse_text("\n" + nested(65), "deep.toml"); }),
              "TOML syntax error in deep.toml: arrays and inline tables nest deeper than 64 levels (line 2)");
    std::string tables = "b = ";
    for (int i = 0; i < 65; ++i) tables += "{c=";
    EXPECT_EQ(thrown_text([&] { config_parse_text(tables + "1" + std::string(65, '}'), "deep.toml"); }),
              "TOML syntax error in deep.toml: arrays and inline tables nest deeper than 64 levels (line 1)");
    // Brackets inside strings, keys and comments open nothing.
    const std::string many(200, '[');
    const std::string text = "s1 = \"" + many + "\\\"" + many + "\"\n" +  //
                             "s2 = '" + many + "'\n" +  //
                             "s3 = \"\"\"\n" + many + "\\\"\"\"\"\"\"\n" +  //
                             "s4 = '''" + many + "\n'''''\n" +  //
                             "# " + many + "\n" +  //
                             "\"k" + many + "\" = 1\n" +  //
                             "[[t]]\nx = [[1], {y = [2]}]\n";
    const ConfigValue doc = config_parse_text(text, "strings.toml");
    EXPECT_EQ(doc.at("s1").as_string().str, many + "\"" + many);
    EXPECT_EQ(doc.at("s2").as_string().str, many);
    EXPECT_EQ(doc.at("s3").as_string().str, many + "\"\"\"");
    EXPECT_EQ(doc.at("s4").as_string().str, many + "\n''");
    EXPECT_EQ(doc.at("k" + many).as_integer(), 1);
}

TEST(ConfigToml, FilesThatCannotBeOpened) {
    TempTree t;
    const fs::path missing = t.path("missing.toml");
    EXPECT_EQ(thrown_text([&] { config_parse_file(missing); }), "toml::parse: file open error -> " + missing.string());
    t.mkdir("folder.toml");
    EXPECT_EQ(thrown_text([&] { config_parse_file(t.path("folder.toml")); }),
              "toml::parse: file open error -> " + t.path("folder.toml").string() + " (a folder, not a regular file)");
    const fs::path big = t.write("big.toml", "a = 1\n");
    fs::resize_file(big, uint64_t(64) << 20);  // sparse
    EXPECT_EQ(thrown_text([&] { config_parse_file(big); }),
              "toml::parse: file open error -> " + big.string() + " (67108864 bytes, more than 16 MiB)");
    const fs::path ok = t.write("ok.toml", "a = 1");  // no final newline
    EXPECT_EQ(config_parse_file(ok).at("a").as_integer(), 1);
}

}  // namespace
