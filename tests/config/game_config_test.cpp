// game.toml: broken files refused with their exact messages, accepted ones
// read as written, and a complete title dumped.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "config_test_util.h"
#include "psx_config_values.h"
#include "psx_game_config.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The identity table of a title that needs no executable (all four layout
// keys given), and the one required [recompiler] key.
constexpr const char* kGame = R"([game]
name = "Kestravo"
id = "SLUS-01234"
exe = "MAIN.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
)";
constexpr const char* kGameRecompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

std::string game_with(const std::string& extra_game_keys, const std::string& rest = kGameRecompiler) {
    return std::string(kGame) + extra_game_keys + "\n" + rest;
}

struct Broken {
    const char* name;
    std::string toml;
    std::string message;  // "{path}" stands for the absolute path of game.toml
};

std::string sites(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += fmt::format("{}\"{:08X}\"", i ? ", " : "", 0x80012000u + 4u * i);
    return s + "]";
}

const std::string kQualityMessage =
    "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
    "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
    "docs/config_schema.md)";

const Broken kBrokenGames[] = {
    // Identity and layout.
    {"no game or program table", "[recompiler]\nseeds = \"s\"\n", "{path}: missing [game] (or [program]) block"},
    {"no exe or rom", "[game]\nname = \"K\"\n" + std::string(kGameRecompiler),
     "{path}: [game] missing 'exe' or 'rom' field"},
    {"program table errors still say game", "[program]\nname = \"K\"\n" + std::string(kGameRecompiler),
     "{path}: [game] missing 'exe' or 'rom' field"},
    {"no load address and no readable executable",
     "[game]\nname = \"K\"\nexe = \"absent.exe\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = "
     "\"801FFFF0\"\n" +
         std::string(kGameRecompiler),
     "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
    {"no text size and no readable executable",
     "[game]\nname = \"K\"\nexe = \"absent.exe\"\nload_address = \"80010000\"\n" + std::string(kGameRecompiler),
     "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
    {"hex text that is not hex", replace_all(game_with(""), "\"80010000\"\nentry", "\"zz\"\nentry"),
     "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
    // Discs.
    {"program disc with no discs", game_with("program_discs = [1]"),
     "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 0 disc(s)"},
    {"program disc repeated", game_with("discs = [\"a.cue\", \"b.cue\", \"c.cue\"]\nprogram_discs = [3, 3]"),
     "[game] program_discs must list distinct 1-based positions in [game] discs; got 3 with 3 disc(s)"},
    {"program disc 0", game_with("discs = [\"a.cue\"]\nprogram_discs = [0]"),
     "[game] program_discs must list distinct 1-based positions in [game] discs; got 0 with 1 disc(s)"},
    {"program disc that would wrap to 1 in 32 bits", game_with("discs = [\"a.cue\"]\nprogram_discs = [4294967297]"),
     "[game] program_discs must list distinct 1-based positions in [game] discs; got 4294967297 with 1 disc(s)"},
    {"disc crc not hex", game_with("disc_crc = \"xyz\""),
     "config field 'game.disc_crc': expected hex string, got 'xyz' (stoul)"},
    {"empty digest list", game_with("required_disc_sha256 = []"), "game.required_disc_sha256 must not be empty"},
    {"63-character digest", game_with("required_disc_sha256 = [\"" + std::string(63, 'a') + "\"]"),
     "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
    {"65-character digest", game_with("required_disc_fps = [\"" + std::string(65, 'a') + "\"]"),
     "game.required_disc_fps requires 64 hexadecimal characters per hash"},
    {"digest with a non-hex character", game_with("required_disc_fps = [\"" + std::string(63, 'a') + "g\"]"),
     "game.required_disc_fps requires 64 hexadecimal characters per hash"},
    // [netplay]
    {"viewport other than vertical split",
     game_with("", "[netplay]\nlocal_viewport = \"Horizontal\"\n" + std::string(kGameRecompiler)),
     "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
    {"aspect outside the list",
     game_with("", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n" +
                       std::string(kGameRecompiler)),
     "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
    {"aspect without viewport",
     game_with("", "[netplay]\nlocal_viewport_aspect = \"16:9\"\n" + std::string(kGameRecompiler)),
     "[netplay] local_viewport_aspect requires local_viewport"},
    {"empty renderer",
     game_with("", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n" +
                       std::string(kGameRecompiler)),
     "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
    {"renderer without viewport",
     game_with("", "[netplay]\nlocal_viewport_renderer = \"projection\"\n" + std::string(kGameRecompiler)),
     "[netplay] local_viewport_renderer requires local_viewport"},
    {"width sites with native wide, before the count",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
               "\"native_wide\"\nlocal_viewport_width_sites = " +
                   sites(17) + "\n" + kGameRecompiler),
     "[netplay] local_viewport_width_sites requires projection renderer"},
    {"width sites without renderer",
     game_with("", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"80012340\"]\n" +
                       std::string(kGameRecompiler)),
     "[netplay] local_viewport_width_sites requires projection renderer"},
    {"17 width sites",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
               "\"projection\"\nlocal_viewport_width_sites = " +
                   sites(17) + "\n" + kGameRecompiler),
     "[netplay] local_viewport_width_sites supports at most 16 sites"},
    {"width sites aliasing one address",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
               "\"projection\"\nlocal_viewport_width_sites = [\"80012340\", \"00012340\"]\n" +
                   std::string(kGameRecompiler)),
     "[netplay] duplicate local_viewport_width_sites address"},
    {"width site in the scratchpad",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
               "\"projection\"\nlocal_viewport_width_sites = [\"1F800000\"]\n" +
                   std::string(kGameRecompiler)),
     "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
    {"unaligned width site",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
               "\"projection\"\nlocal_viewport_width_sites = [\"80012342\"]\n" +
                   std::string(kGameRecompiler)),
     "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
    {"state address without values, even with no viewport",
     game_with("", "[netplay]\nlocal_viewport_state_addr = \"80012340\"\n" + std::string(kGameRecompiler)),
     "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
    {"state values without address",
     game_with("", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_values = [\"1\"]\n" +
                       std::string(kGameRecompiler)),
     "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
    {"state gate with no viewport, before any value is parsed",
     game_with("", "[netplay]\nlocal_viewport_state_addr = \"zz\"\nlocal_viewport_state_values = [\"zz\"]\n" +
                       std::string(kGameRecompiler)),
     "[netplay] local_viewport_state_addr requires local_viewport"},
    {"empty state values",
     game_with("",
               "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = "
               "\"80012340\"\nlocal_viewport_state_values = []\n" +
                   std::string(kGameRecompiler)),
     "[netplay] local_viewport_state_values must not be empty"},
    {"bad hex in width sites",
     game_with("", "[netplay]\nlocal_viewport_width_sites = [\"q\"]\n" + std::string(kGameRecompiler)),
     "config field 'netplay.local_viewport_width_sites': expected hex string, got 'q' (stoul)"},
    // [recompiler]
    {"no recompiler table", std::string(kGame) + "[widescreen]\nbogus = 1\n", "{path}: missing [recompiler] block"},
    {"no seeds", game_with("", "[recompiler]\nout_dir = \"gen\"\n"), "{path}: [recompiler] missing 'seeds' field"},
    {"discovery is case-sensitive", game_with("", "[recompiler]\nseeds = \"s\"\ndiscovery = \"Reachable\"\n"),
     "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
    {"empty patch id before its misalignment",
     game_with("",
               std::string(kGameRecompiler) +
                   "[[recompiler.patch]]\nid = \"\"\naddress = \"80012342\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
     "recompiler.patch.id must not be empty"},
    {"misaligned patch",
     game_with(
         "", std::string(kGameRecompiler) +
                 "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80012342\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
     "{path}: recompiler patch 'p1' address 0x80012342 is not instruction-aligned"},
    {"duplicate patch id before the address check",
     game_with(
         "", std::string(kGameRecompiler) +
                 "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                 "[[recompiler.patch]]\nid = \"p1\"\naddress = \"A0012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
     "{path}: duplicate [[recompiler.patch]] id 'p1'"},
    {"patches at one physical address",
     game_with(
         "", std::string(kGameRecompiler) +
                 "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                 "[[recompiler.patch]]\nid = \"p2\"\naddress = \"A0012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
     "{path}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
    {"patch address not hex",
     game_with("", std::string(kGameRecompiler) +
                       "[[recompiler.patch]]\nid = \"p1\"\naddress = \"\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
     "config field 'recompiler.patch.address': expected hex string, got '' (stoul)"},
    {"mod site in KSEG2", game_with("", std::string(kGameRecompiler) + "mod_instruction_sites = [\"C0012340\"]\n"),
     "mod instruction site must be aligned main RAM"},
    {"mod site in the scratchpad",
     game_with("", std::string(kGameRecompiler) + "mod_instruction_sites = [\"1F800000\"]\n"),
     "mod instruction site must be aligned main RAM"},
    {"unaligned mod site", game_with("", std::string(kGameRecompiler) + "mod_instruction_sites = [\"80012342\"]\n"),
     "mod instruction site must be aligned main RAM"},
    {"vsync query words not set together",
     game_with("", std::string(kGameRecompiler) + "[load_accel.vsync_query]\nfunc = \"80012340\"\n"),
     "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
     "must be set together"},
    {"guard name starting with a digit",
     game_with("", std::string(kGameRecompiler) + "[recompiler.geometry_control_frames]\n\"80012340\" = \"1guard\"\n"),
     "geometry_control_frames requires aligned entries and C guard identifiers"},
    {"guard name with a dash",
     game_with("", std::string(kGameRecompiler) + "[recompiler.geometry_control_frames]\n\"80012340\" = \"guard-1\"\n"),
     "geometry_control_frames requires aligned entries and C guard identifiers"},
    {"empty guard name",
     game_with("", std::string(kGameRecompiler) + "[recompiler.geometry_control_frames]\n\"80012340\" = \"\"\n"),
     "geometry_control_frames requires aligned entries and C guard identifiers"},
    {"unaligned guard frame",
     game_with("", std::string(kGameRecompiler) + "[recompiler.geometry_control_frames]\n\"80012342\" = \"guard_1\"\n"),
     "geometry_control_frames requires aligned entries and C guard identifiers"},
    {"scratch frame without its guard",
     game_with("", std::string(kGameRecompiler) +
                       "geometry_scratch_frames = [\"80012344\"]\n[recompiler.geometry_control_frames]\n\"80012340\" = "
                       "\"guard_1\"\n"),
     "geometry_scratch_frames requires an exact geometry_control_frames guard"},
    // [quality], also when it only holds sub-tables, after everything else passed.
    {"quality table", game_with("", std::string(kGameRecompiler) + "[quality]\npreset = \"high\"\n"), kQualityMessage},
    {"quality sub-tables only", game_with("", std::string(kGameRecompiler) + "[quality.high]\nscale = 4\n"),
     kQualityMessage},
};

class GameConfigBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(GameConfigBroken, RefusedWithItsMessage) {
    const Broken& b = GetParam();
    TempTree t;
    t.write("CMakeLists.txt", "");
    const fs::path config = t.write("game.toml", b.toml);
    EXPECT_EQ(thrown_text([&] { load_game_config(config); }), replace_all(b.message, "{path}", config.string()));
}

INSTANTIATE_TEST_SUITE_P(Table, GameConfigBroken, ::testing::ValuesIn(kBrokenGames),
                         table_case_name<::testing::TestParamInfo<Broken>>);

// The library's own refusals: one line, naming the file and the key.
TEST(GameConfig, LibraryErrorsAreOneLine) {
    TempTree t;
    struct Case {
        std::string toml;
        const char* needle;
    };
    const Case cases[] = {
        {"[game]\nexe = \"x\"\n", "name"},  // missing required key
        {game_with("players = \"two\""), "players"},  // wrong type
        {replace_all(game_with(""), "\"80010000\"\nentry", "0x80010000\nentry"), "load_address"},  // integer for hex
        {game_with("", "[netplay]\nlocal_viewport = 5\n" + std::string(kGameRecompiler)), "local_viewport"},
        {"[game\nname = \"K\"\n", "game.toml"},  // syntax
    };
    for (const Case& c : cases) {
        const fs::path config = t.write("game.toml", c.toml);
        const std::string text = thrown_text([&] { load_game_config(config); });
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_NE(text.find(c.needle), std::string::npos);
    }
    EXPECT_EQ(thrown_text([&] { load_game_config(t.path("none/game.toml")); }),
              "game config not found: " + t.path("none/game.toml").string());
    const std::string syntax = thrown_text([&] { load_game_config(t.write("game.toml", "[game\n")); });
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + t.path("game.toml").string() + ": ", 0), 0u) << syntax;
}

GameConfig load_text(const TempTree& t, const std::string& text, const std::string& rel = "game.toml") {
    return load_game_config(t.write(rel, text));
}

TEST(GameConfig, IdentityTableAndLayoutRules) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    // [game] wins over [program]; exe wins over rom; all four layout keys
    // given, so the missing executable is never opened.
    GameConfig c =
        load_text(t, game_with("rom = \"BOOT.BIN\"", kGameRecompiler + std::string("[program]\nname = \"P\"\n")));
    EXPECT_EQ(c.name, "Kestravo");
    EXPECT_EQ(c.exe, t.path("MAIN.EXE"));
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.text_size, 0x1000u);

    c = load_text(t,
                  "[program]\nname = \"P\"\nrom = \"bin/BOOT.BIN\"\nplayers = 0\nload_address = \"80020000\"\n"
                  "text_size = \"3000\"\n" +
                      std::string(kGameRecompiler));
    EXPECT_EQ(c.name, "P");
    EXPECT_EQ(c.exe, t.path("bin/BOOT.BIN"));
    EXPECT_EQ(c.players, 0);  // start-up clamps it
    EXPECT_EQ(c.entry_pc, 0x80020000u);  // defaults to the load address
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    EXPECT_EQ(c.out_stem, "BOOT");

    // A players count beyond 32 bits is refused, never wrapped: the default stays.
    c = load_text(t, game_with("players = 4294967298"));
    EXPECT_EQ(c.players, 1);
}

TEST(GameConfig, DiscsResolveAgainstTheProjectRoot) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    // game.toml below the root: relative discs resolve from the root, not its folder.
    GameConfig c = load_text(t, game_with("disc = \"discs/one.cue\""), "cfg/game.toml");
    EXPECT_EQ(c.project_root, t.root());
    EXPECT_EQ(c.config_path, t.path("cfg/game.toml"));
    ASSERT_EQ(c.discs.size(), 1u);
    EXPECT_EQ(c.discs[0], t.path("discs/one.cue"));

    const std::string digest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
    c = load_text(t, game_with("discs = [\"a.cue\", \"/abs/b.cue\", \"c.cue\"]\ndisc = \"ignored.cue\"\n"
                               "program_discs = [2, 3]\ndisc_serials = [\"SLUS-1\", \"SLUS-2\"]\n"
                               "disc_crc = \"0xDEADBEEF\"\ndisc_sha1 = \"ABC\"\nrequired_disc_sha256 = [\"" +
                               digest + "\"]\nrequired_disc_fps = [\"" + digest + "\", \"" + digest + "\"]"));
    ASSERT_EQ(c.discs.size(), 3u);
    EXPECT_EQ(c.discs[1], fs::path("/abs/b.cue"));
    EXPECT_EQ(c.program_discs, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-1", "SLUS-2"}));
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.disc_sha1, "abc");
    ASSERT_EQ(c.required_disc_sha256.size(), 1u);
    EXPECT_EQ(c.required_disc_sha256[0], config_lower(digest));
    EXPECT_EQ(c.required_disc_fps.size(), 2u);
}

TEST(GameConfig, NetplayBlockAccepted) {
    TempTree t;
    GameConfig c = load_text(t, game_with(""));
    EXPECT_EQ(c.local_viewport, "");
    EXPECT_FALSE(c.netplay_has_required_leadout_lba);
    EXPECT_FALSE(c.netplay_content_negotiation);

    c = load_text(t, game_with("",
                               "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\n"
                               "required_leadout_lba = 4294967297\nrequired_disc_fp = \"ABC\"\n"
                               "required_disc_fps = [\"Ab\", \"\"]\nlocal_viewport = \"Vertical_Split\"\n"
                               "local_viewport_aspect = \"ADAPTIVE\"\nlocal_viewport_renderer = \"Projection\"\n"
                               "local_viewport_width_sites = [\"807FFFFC\", \"00012340\"]\n"
                               "local_viewport_state_addr = \"0x800F0000\"\n"
                               "local_viewport_state_values = [\"1\", \"2\"]\n" +
                                   std::string(kGameRecompiler)));
    EXPECT_TRUE(c.netplay_content_negotiation);
    EXPECT_TRUE(c.netplay_require_cue);
    EXPECT_EQ(c.netplay_required_tracks, 3);
    EXPECT_TRUE(c.netplay_has_required_leadout_lba);
    EXPECT_EQ(c.netplay_required_leadout_lba, 1u);
    EXPECT_EQ(c.netplay_required_disc_fp, "abc");
    EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_EQ(c.local_viewport_aspect, "adaptive");
    EXPECT_EQ(c.local_viewport_renderer, "projection");
    EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x807FFFFCu, 0x00012340u}));
    EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
    EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));

    // Empty viewport and aspect pass and leave the viewport off.
    c = load_text(t, game_with("", "[netplay]\nlocal_viewport = \"\"\nlocal_viewport_aspect = \"\"\n" +
                                       std::string(kGameRecompiler)));
    EXPECT_EQ(c.local_viewport, "");
}

// A rule is kept as written; any refused rule empties the catalog and says
// its line, so the start refuses for want of a catalog rather than trusting
// a half-read one.
TEST(GameConfig, NetplayHostProfiles) {
    TempTree t;
    const std::string digest = "qualification_sha256 = \"" + std::string(62, '0') + "Ab\"\n";
    auto with_rules = [&](const std::string& rules) {
        return load_text(t, game_with("", "[netplay]\nresume_pc_aliases = [\"80010000\", \"80010010\"]\n" + rules +
                                              std::string(kGameRecompiler)));
    };
    const std::string good = "[[netplay.host_profiles]]\nname = \"x.y-z_1\"\nrevision = 3\npriority = 7\nflags = 0\n" +
                             digest +
                             "targets = [{ backend = 2, arch_mask = 4, features = 33 }, { backend = 1, "
                             "arch_mask = 255 }]\n";
    GameConfig c = with_rules(good);
    ASSERT_EQ(c.netplay_host_profiles.size(), 1u);
    const PsxHostProfileRule& r = c.netplay_host_profiles[0];
    EXPECT_STREQ(r.name, "x.y-z_1");
    EXPECT_EQ(r.revision, 3u);
    EXPECT_EQ(r.priority, 7u);
    EXPECT_EQ(r.target_count, 2);
    EXPECT_EQ(r.targets[0].features, 33u);
    EXPECT_EQ(r.targets[1].arch_mask, 255u);
    EXPECT_EQ(r.digest[31], 0xABu);
    EXPECT_TRUE(psx_host_rule_ok(&r));
    EXPECT_EQ(c.netplay_resume_pc_aliases, (std::vector<std::pair<uint32_t, uint32_t>>{{0x80010000u, 0x80010010u}}));

    auto rule = [&](const std::string& body) { return "[[netplay.host_profiles]]\n" + body; };
    const std::string target = "targets = [{ backend = 2, arch_mask = 4 }]\n";
    const struct {
        const char* what;
        std::string rules;
        std::string error;
    } refused[] = {
        {"upper case", rule("name = \"Ab\"\nrevision = 1\n" + digest + target), "name 'Ab' must be 1 to 31 characters"},
        {"duplicate", rule("name = \"x.y-z_1\"\nrevision = 1\n" + digest + target), "duplicate name 'x.y-z_1'"},
        {"short digest", rule("name = \"a\"\nrevision = 1\nqualification_sha256 = \"ab\"\n" + target),
         "qualification_sha256 must be 64 hex digits"},
        {"zero digest",
         rule("name = \"a\"\nrevision = 1\nqualification_sha256 = \"" + std::string(64, '0') + "\"\n" + target),
         "must not be all zero"},
        {"zero revision", rule("name = \"a\"\nrevision = 0\n" + digest + target), "revision must be"},
        {"five targets",
         rule("name = \"a\"\nrevision = 1\n" + digest +
              "targets = [{backend=1,arch_mask=1},{backend=2,"
              "arch_mask=1},{backend=1,arch_mask=2},{backend=1,"
              "arch_mask=3},{backend=1,arch_mask=4}]\n"),
         "one to four targets"},
        {"same backend twice",
         rule("name = \"a\"\nrevision = 1\n" + digest +
              "targets = [{backend=2,arch_mask=1},{backend=2,arch_mask=2}]\n"),
         "two targets name the same backend"},
        {"feature-independent with features",
         rule("name = \"a\"\nrevision = 1\nflags = 1\n" + digest + "targets = [{backend=2,arch_mask=4,features=1}]\n"),
         "require no features"},
        {"backend 3", rule("name = \"a\"\nrevision = 1\n" + digest + "targets = [{backend=3,arch_mask=4}]\n"),
         "backend must be 1 or 2"},
    };
    for (const auto& b : refused) {
        c = with_rules(good + b.rules);
        EXPECT_TRUE(c.netplay_host_profiles.empty()) << b.what;
        ASSERT_EQ(c.netplay_host_profile_errors.size(), 1u) << b.what;
        EXPECT_NE(c.netplay_host_profile_errors[0].find("line "), std::string::npos) << b.what;
        EXPECT_NE(c.netplay_host_profile_errors[0].find(b.error), std::string::npos)
            << b.what << ": " << c.netplay_host_profile_errors[0];
    }
}

TEST(GameConfig, RecompilerBlockAccepted) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    GameConfig c = load_text(t, replace_all(game_with(""), "MAIN.EXE", "bin/MAIN.EXE"), "cfg/game.toml");
    EXPECT_EQ(c.seeds, t.path("seeds.txt"));
    EXPECT_EQ(c.out_dir, t.path("generated"));
    EXPECT_EQ(c.bios_thunks, fs::path());
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_EQ(c.out_stem, "MAIN");
    EXPECT_FALSE(c.offer_vulkan);
    EXPECT_TRUE(c.load_charge_batch_funcs.empty());

    c = load_text(t, replace_all(game_with(""), "exe = \"MAIN.EXE\"", "rom = \"boot.img\""));
    EXPECT_EQ(c.out_stem, "boot.img");

    c = load_text(t,
                  game_with("",
                            "[recompiler]\nseeds = \"/abs/seeds\"\nbios_thunks = \"t.toml\"\nbios_config = \"b.toml\"\n"
                            "out_dir = \"out\"\nstrict = false\ndiscovery = \"reachable\"\nout_stem = \"stem\"\n"
                            "mod_instruction_sites = [\"00012340\", \"80012340\", \"A0012340\"]\n"
                            "mod_function_entry_funcs = [\"80010000\"]\nhot_funcs = [\"80010100\", \"80010200\"]\n"
                            "load_charge_batch = true\nunknown_key = 1\n"
                            "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80012340\"\nexpected = \"0\"\n"
                            "replacement = \"1\"\nnote = \"n\"\n"
                            "[[recompiler.patch]]\nid = \"p2\"\naddress = \"80012344\"\nexpected = \"2\"\n"
                            "replacement = \"3\"\n"
                            "[recompiler.geometry_control_frames]\n\"0x80012340\" = \"guard_1\"\n"
                            "\"80012340\" = \"second\"\n\"80012000\" = \"_g\"\n"
                            "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"1\", \"1\"]\n"
                            "[load_accel.vsync_query]\nevent_horizon_sites = [\"80010000\"]\n"
                            "[some_future_table]\nx = 1\n"));
    EXPECT_EQ(c.seeds, fs::path("/abs/seeds"));
    EXPECT_EQ(c.bios_thunks, t.path("t.toml"));
    EXPECT_EQ(c.bios_config, t.path("b.toml"));
    EXPECT_EQ(c.out_dir, t.path("out"));
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.out_stem, "stem");
    EXPECT_EQ(c.mod_instruction_sites.size(), 3u);
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs) << "a batch without its own list takes the hot functions";
    ASSERT_EQ(c.patches.size(), 2u);
    EXPECT_EQ(c.patches[0].note, "n");
    EXPECT_EQ(c.patches[1].expected, 2u);
    EXPECT_EQ(c.patches[1].replacement, 3u);
    EXPECT_TRUE(c.offer_vulkan);
    EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(c.event_horizon_sites.empty()) << "without the five words the sites are ignored";
    // Two keys naming one address: the first met in the file stays.
    ASSERT_EQ(c.geometry_control_frames.size(), 2u);
    EXPECT_EQ(c.geometry_control_frames.at(0x80012340u), "guard_1");

    c = load_text(t, game_with("",
                               "[recompiler]\nseeds = \"s\"\n"
                               "geometry_scratch_frames = [\"80012340\", \"0x80012340\"]\n"
                               "[recompiler.geometry_control_frames]\n\"0x80012340\" = \"guard_1\"\n"
                               "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n"
                               "gpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\n"
                               "event_horizon_sites = [\"80010000\", \"80010000\"]\n"
                               "event_horizon_extra_sites = [\"80020000\"]\nevent_horizon_any = true\n"));
    EXPECT_EQ(c.geometry_scratch_frames, (std::set<uint32_t>{0x80012340u}));
    EXPECT_EQ(c.vsync_query_func, 1u);
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 5u);
    EXPECT_EQ(c.event_horizon_sites.size(), 2u);
    EXPECT_EQ(c.event_horizon_extra_sites, (std::vector<uint32_t>{0x80020000u}));
    EXPECT_TRUE(c.event_horizon_any);
}

std::string dump(const GameConfig& c, const fs::path& root) {
    auto rel = [&](const fs::path& p) { return p.lexically_relative(root).generic_string(); };
    std::string s = fmt::format("name={} id={} region={} players={}\n", c.name, c.id, c.region, c.players);
    s += fmt::format("root={} config={} exe={}\n", c.project_root == root ? "." : c.project_root.string(),
                     rel(c.config_path), rel(c.exe));
    s += fmt::format("load=0x{:08X} entry=0x{:08X} text=0x{:X} stack=0x{:08X}\n", c.load_address, c.entry_pc,
                     c.text_size, c.stack_base);
    for (const fs::path& d : c.discs) s += "disc " + rel(d) + "\n";
    s += fmt::format("seeds={} out_dir={} out_stem={}\n", rel(c.seeds), rel(c.out_dir), c.out_stem);
    return s;
}

// A whole title: layout from its cross-compiled executable, discs resolved.
TEST(GameConfig, CompleteTitleFromItsExecutable) {
    TempTree t;
    t.write(".gitignore", "");
    std::vector<uint8_t> exe = read_bytes(KV_CONFIG_TITLE_EXE);
    ASSERT_GT(exe.size(), 2048u);
    t.write_bytes("bin/KESTRAVO.EXE", exe);
    const std::string toml = R"(# The title.
[game]
name = "Kestravo"
id = "SLUS-01234"
region = "NTSC-U"
players = 2
exe = "bin/KESTRAVO.EXE"
discs = ["discs/Kestravo (Disc 1).cue", "discs/Kestravo (Disc 2).cue"]
program_discs = [1]

[recompiler]
seeds = "seeds/kestravo.txt"
)";
    const GameConfig c = load_text(t, toml, "title/game.toml");
    EXPECT_EQ(dump(c, t.root()),
              "name=Kestravo id=SLUS-01234 region=NTSC-U players=2\n"
              "root=. config=title/game.toml exe=bin/KESTRAVO.EXE\n"
              // The header says 0x1800 program bytes: the text reserves whole pages.
              // Its stack word at 0x038 is zero, so the default stack stands.
              "load=0x80010000 entry=0x80010000 text=0x2000 stack=0x801FFFF0\n"
              "disc discs/Kestravo (Disc 1).cue\n"
              "disc discs/Kestravo (Disc 2).cue\n"
              "seeds=seeds/kestravo.txt out_dir=generated out_stem=KESTRAVO\n");

    // The stack comes from the header when its word is set.
    const uint32_t stack = 0x801FFF00u;
    std::memcpy(&exe[0x38], &stack, 4);
    t.write_bytes("bin/KESTRAVO.EXE", exe);
    EXPECT_EQ(load_text(t, toml, "title/game.toml").stack_base, stack);
    // Keys override the header one by one; an unreadable executable leaves entry
    // and stack to their defaults when load address and text size are given.
    EXPECT_EQ(load_text(t, replace_all(toml, "players = 2", "text_size = \"1800\"\nentry_pc = \"80010100\""),
                        "title/game.toml")
                  .text_size,
              0x1800u);
    t.write_bytes("bin/KESTRAVO.EXE", {1, 2, 3});
    const GameConfig d = load_text(
        t, replace_all(toml, "players = 2", "load_address = \"80020000\"\ntext_size = \"1000\""), "title/game.toml");
    EXPECT_EQ(d.entry_pc, 0x80020000u);
    EXPECT_EQ(d.stack_base, 0x801FFFF0u);
}

// A title without widescreen or runtime tables gets their defaults.
TEST(GameConfig, AbsentBlocksKeepTheirDefaults) {
    TempTree t;
    const GameConfig c = load_text(t, game_with(""));
    EXPECT_TRUE(c.ws_native_wide);
    EXPECT_TRUE(c.ws_offer);
    EXPECT_EQ(c.ws_screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.ws_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.ws_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.ws_bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.ws_aspect_cone.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
    EXPECT_TRUE(c.draw_distance_clamps.empty());
    EXPECT_EQ(c.runtime.language, "en");
    EXPECT_TRUE(c.runtime.openbios);
    EXPECT_EQ(c.runtime.renderer, 1);
    EXPECT_EQ(c.runtime.aspect_ratio_num, 4);
    EXPECT_EQ(c.runtime.aspect_ratio_den, 3);
    EXPECT_EQ(c.runtime.buffer_ms, 180);
}

}  // namespace
