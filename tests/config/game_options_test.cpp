// Title options: declarations, and values that go through guest RAM at exit
// and come back at the next start.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config_test_util.h"
#include "psx_game_options.h"
#include "psx_memory.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Guest RAM behind the real bus, over a blank ROM.
class GameOptions : public ::testing::Test {
  protected:
    // The armed options live outside the fixture, so the call with null arrays and count 0 drops
    // whatever an earlier test in the same process left behind. Memory is set up first because
    // every test here reads or writes guest RAM.
    void SetUp() override {
        const fs::path rom = tree_.write_bytes("blank.rom", std::vector<uint8_t>(PSX_BIOS_ROM_BYTES, 0));
        char err[256] = {};
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on memory that
        // was not initialised.
        ASSERT_EQ(memory_init_checked(rom.c_str(), err, sizeof err), 0) << err;
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    // Runs before tree_ is destroyed, so no armed options file path outlives the directory it
    // points into.
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    // Writes little-endian, one byte at a time: 0xBEEF with size 2 puts 0xEF at addr and 0xBE at
    // addr + 1. Size must not exceed 4, since a shift by 32 or more is undefined. This changes RAM
    // itself, whereas psx_game_option_store is checked only for the value it hands back.
    static void poke(uint32_t addr, uint32_t value, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i) psx_write_byte(addr + i, uint8_t(value >> (8 * i)));
    }
    // One "run": declarations armed against the options file.
    int arm(const std::vector<GameOption>& options) {
        // gtest allows one stderr capture at a time, so arm() must not be called while a test
        // holds its own capture.
        testing::internal::CaptureStderr();
        int n = game_options_arm(options, options_file());
        armed_line_ = testing::internal::GetCapturedStderr();
        return n;
    }
    // Resolves to state/SLUS-01234.options, the same file that OptionsFileLines writes under its
    // literal name.
    fs::path options_file() const { return tree_.path("state/" + game_options_file_name("SLUS-01234")); }
    std::string json() const {
        // The returned length excludes the terminator. EXPECT is used because the fatal ASSERT
        // macros do not compile in a function that returns a value.
        char buf[3072];
        int n = game_options_debug_json(buf, sizeof buf);
        EXPECT_EQ(size_t(n), std::strlen(buf));
        return buf;
    }

    TempTree tree_;
    // Stderr text of the latest arm() call only; each call replaces it.
    std::string armed_line_;
};

// The addresses deliberately mix segments: brightness is declared as 0x000F0004 but the tests
// store to 0x800F0004. Vibration has no range, so its full 16 bits are accepted.
std::vector<GameOption> declarations() {
    return {
        {.name = "sound_mode", .addr = 0x800F0000u, .size = 1, .has_range = true, .min = 0, .max = 2},
        {.name = "vibration", .addr = 0x800F0002u, .size = 2},
        {.name = "brightness", .addr = 0x000F0004u, .size = 1, .has_range = true, .min = 0, .max = 255},
    };
}

TEST_F(GameOptions, ValueSavedAtExitIsSubstitutedAtNextStart) {
    fs::create_directories(tree_.path("state"));
    // First run: no file yet, the guest never writes the options.
    ASSERT_EQ(arm(declarations()), 3);
    EXPECT_EQ(armed_line_,
              "psxmorvek: game options persistence armed (3 field(s)) -> " + options_file().string() + "\n");
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 1), 1u) << "nothing loaded: the guest's own value";
    // The store above only returned 1 and left RAM alone, so all three options still read zero
    // here.
    game_options_save_now();
    EXPECT_FALSE(fs::exists(options_file())) << "all zero and no file: nothing written";

    // The player changes two options; at exit every option is written.
    poke(0x800F0000u, 2, 1);
    // 0xBEEF is 48879, the decimal form expected in the file. Brightness stays zero, yet it gets
    // its line because the save covers all options once one is nonzero.
    poke(0x800F0002u, 0xBEEF, 2);
    game_options_save_now();
    EXPECT_EQ(read_text(options_file()),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\n"
              "sound_mode=2\n"
              "vibration=48879\n"
              "brightness=0\n");

    // Next start: RAM is fresh, the title stores its defaults; the stored
    // values are substituted, whatever segment the store goes through.
    poke(0x800F0000u, 0, 4);
    // Arming is what reads the file back: 2, 48879 and 0 become the loaded values.
    ASSERT_EQ(arm(declarations()), 3);
    // 0xA00F0000 and 0x800F0000 are two views of the same RAM byte, as are 0x000F0002 and
    // 0x800F0002, so matching has to ignore the segment bits.
    EXPECT_EQ(psx_game_option_store(0xA00F0000u, 0), 2u);
    EXPECT_EQ(psx_game_option_store(0x000F0002u, 1), 0xBEEFu);
    EXPECT_EQ(psx_game_option_store(0x800F0004u, 9), 0u) << "a zero stored value is a value too";
    EXPECT_EQ(psx_game_option_store(0x800F0008u, 9), 9u) << "not an option";
    // "loaded" is the value from the file and "cur" is what RAM holds now, still 0 because the
    // stores above wrote nothing. Addresses appear as declared, and an option without a range
    // shows the 32-bit limits.
    EXPECT_EQ(json(),
              "{\"count\":3,\"have_file\":1,\"fopen\":1,\"matched\":3,\"rejected\":0,\"version_rejected\":0,"
              "\"format_version\":1,\"path\":\"" +
                  options_file().string() +
                  "\",\"fields\":["
                  "{\"name\":\"sound_mode\",\"addr\":\"0x800F0000\",\"size\":1,\"min\":0,\"max\":2,\"loaded\":2,"
                  "\"valid\":1,\"cur\":0},"
                  "{\"name\":\"vibration\",\"addr\":\"0x800F0002\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,"
                  "\"loaded\":48879,\"valid\":1,\"cur\":0},"
                  "{\"name\":\"brightness\",\"addr\":\"0x000F0004\",\"size\":1,\"min\":0,\"max\":255,\"loaded\":0,"
                  "\"valid\":1,\"cur\":0}]}");
    // With a file read, zeros are written back too.
    game_options_save_now();
    // The file held sound_mode=2 until this save, so finding 0 proves it was rewritten. The same
    // all-zero RAM wrote nothing in the first run, when there was no file.
    EXPECT_NE(read_text(options_file()).find("sound_mode=0\n"), std::string::npos);
}

TEST_F(GameOptions, OptionsFileLines) {
    fs::create_directories(tree_.path("state"));
    // Sound and brightness are the results of storing 7 to each option, so an expected 7 means
    // that nothing was loaded for it. have_file tells whether any value was taken, not whether the
    // file exists.
    struct Case {
        const char* file;
        bool have_file;
        uint32_t sound, brightness;
        int rejected, ver_bad;
    };
    // Numbers follow C prefixes, so 010 reads as 8. 4294967312 is 2^32 + 16 and would pass as 16
    // if cut to 32 bits. Lines with no '=', a leading space or an unknown name are skipped without
    // adding to the rejected count.
    const Case cases[] = {
        // Out of range is counted and ignored; 0x10 reads as 16; later lines win.
        {"sound_mode=3\nbrightness=0x10\n", true, 7, 16, 1, 0},
        {"brightness=300\nbrightness=010\n", true, 7, 8, 1, 0},
        {"format_version=2\nsound_mode=1\n", false, 7, 7, 0, 1},
        {"sound_mode=1\nformat_version=2\n", false, 7, 7, 0, 1},  // a later version line still refuses the file
        {"format_version=1\nsound_mode=1\n", true, 1, 7, 0, 0},
        {"# comment\n\r\nsound_mode 1\n sound_mode=1\nunknown=1\n", false, 7, 7, 0, 0},
        {"sound_mode=-1\nbrightness=4294967312\n", false, 7, 7, 2, 0},  // no wrap into range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tree_.write("state/SLUS-01234.options", c.file);
        // Each arming must discard the previous load: brightness 8 from the second case would
        // otherwise show up in the third, which expects 7.
        arm(declarations());
        EXPECT_EQ(psx_game_option_store(0x800F0000u, 7), c.sound);
        EXPECT_EQ(psx_game_option_store(0x800F0004u, 7), c.brightness);
        const std::string j = json();
        EXPECT_NE(j.find(std::string("\"have_file\":") + (c.have_file ? "1" : "0")), std::string::npos) << j;
        EXPECT_NE(j.find("\"rejected\":" + std::to_string(c.rejected)), std::string::npos) << j;
        EXPECT_NE(j.find("\"version_rejected\":" + std::to_string(c.ver_bad)), std::string::npos) << j;
    }
    // A line longer than 255 characters is one line, its tail not read as another.
    tree_.write("state/SLUS-01234.options", std::string(300, 'x') + "sound_mode=1\n");
    arm(declarations());
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 7), 7u);
}

TEST_F(GameOptions, SlotsNamesAndPaths) {
    fs::create_directories(tree_.path("state"));
    std::vector<GameOption> many;
    // The index comes first so that names stay distinct after being cut: "0nnn…", "10nnn…".
    // Addresses are 4 bytes apart, so no two options overlap.
    for (int i = 0; i < 40; ++i)
        many.push_back({.name = std::to_string(i) + std::string(40, 'n'), .addr = 0x80100000u + 4u * i});
    EXPECT_EQ(arm(many), 40) << "all declared fields are reported";
    EXPECT_EQ(armed_line_,
              "psxmorvek: game options persistence armed (40 field(s)) -> " + options_file().string() + "\n");
    // One nonzero value is enough to make the save write a file.
    poke(0x80100000u, 5, 1);
    game_options_save_now();
    const std::string text = read_text(options_file());
    // The leading newline pins the match to the start of a line; without it, the option with index
    // 10 could be confused with index 0. "0" plus 30 letters makes the 31 characters.
    EXPECT_NE(text.find("\n0" + std::string(30, 'n') + "=5\n"), std::string::npos) << "names keep 31 characters";
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // Two header lines, the comment and format_version, come before the options.
    EXPECT_EQ(lines, 2u + 32u) << "the first 32 options only";
    // The cut name matches at the next start.
    arm(many);
    EXPECT_EQ(psx_game_option_store(0x80100000u, 0), 5u);

    // Debug JSON: escaped, and whole fields only when space runs out.
    char small[400];
    const int n = game_options_debug_json(small, sizeof small);
    EXPECT_EQ(size_t(n), std::strlen(small));
    // These three characters close the last field, the list and the object, so the shortened text
    // is still complete JSON.
    EXPECT_EQ(std::string(small).substr(size_t(n) - 3), "}]}");
    char tiny[8];
    // Eight bytes cannot hold even the opening part, so the result is an empty string and length 0
    // instead of a fragment.
    EXPECT_EQ(game_options_debug_json(tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], 0);

    // A path the 1024-byte buffer cannot hold is refused, not cut.
    const std::string long_path = "/" + std::string(1100, 'p') + "/x.options";
    const uint32_t addr = 0x80100000u;
    const uint8_t size = 1;
    const char* name = "a";
    testing::internal::CaptureStderr();
    game_options_configure(long_path.c_str(), &addr, &size, &name, nullptr, nullptr, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("game options path too long (1111 bytes"), std::string::npos);
    // Position 1 is right after the opening brace. A count of 0 shows that the refused call also
    // dropped the 40 options armed before it.
    EXPECT_EQ(json().find("\"count\":0"), 1u);
    game_options_save_now();  // nothing configured: nothing written, nothing crashes
}

TEST_F(GameOptions, JsonEscapesNamesAndPaths) {
    // Needs a file system that allows a quote and a backslash in a name. On such a system this is
    // one directory, though the JSON shows it like two levels.
    const fs::path dir = tree_.mkdir("we\"ird\\dir");
    std::vector<GameOption> opts = {{.name = "quote\"back\\slash\ttab", .addr = 0x800F0000u}};
    testing::internal::CaptureStderr();
    game_options_arm(opts, dir / "t.options");
    testing::internal::GetCapturedStderr();
    const std::string j = json();
    EXPECT_NE(j.find("\"name\":\"quote\\\"back\\\\slash\\u0009tab\""), std::string::npos) << j;
    EXPECT_NE(j.find("we\\\"ird/dir/t.options"), std::string::npos)
        << "backslashes shown as '/'; quotes escaped: " << j;
}

TEST(GameOptionsFile, NameFromTitleId) {
    EXPECT_EQ(game_options_file_name("SLUS-01234"), "SLUS-01234.options");
    EXPECT_EQ(game_options_file_name("SLUS_012.34"), "SLUS_012.34.options");
    // Separators are removed but dots stay, so the result is a single file name that cannot climb
    // out of its directory. If nothing is left, the name falls back to "game".
    EXPECT_EQ(game_options_file_name("../../etc/x"), "....etcx.options");
    EXPECT_EQ(game_options_file_name("C:\\t i/d"), "Ctid.options");
    EXPECT_EQ(game_options_file_name(""), "game.options");
    EXPECT_EQ(game_options_file_name("///"), "game.options");
}

TEST(GameOptionsFile, BoundsClampInto32Bits) {
    TempTree t;
    const fs::path rom = t.write_bytes("blank.rom", std::vector<uint8_t>(PSX_BIOS_ROM_BYTES, 0));
    ASSERT_EQ(memory_init_checked(rom.c_str(), nullptr, 0), 0);
    // A range wider than 32 bits: cut to 32 bits, max 0x1_0000_0005 would become 5.
    std::vector<GameOption> opts = {{.name = "wide",
                                     .addr = 0x800F0000u,
                                     .size = 2,
                                     .has_range = true,
                                     .min = -(1ll << 40),
                                     .max = (1ll << 32) + 5}};
    t.write("o.options", "wide=1000\n");
    testing::internal::CaptureStderr();
    // The bounds are clamped to -2147483648 and 2147483647, so 1000 is accepted. With a max of 5
    // it would be rejected and the store below would return the guest's 0.
    game_options_arm(opts, t.path("o.options"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_game_option_store(0x800F0000u, 0), 1000u);
    char buf[3072];
    game_options_debug_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"min\":-2147483648,\"max\":2147483647"), std::string::npos) << buf;
    // A plain TEST has no TearDown, so the options are cleared by hand before t goes away.
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

TEST(GameOptionsFile, Declarations) {
    TempTree t;
    // An empty path, a missing file and a file without options all give an empty list, not an
    // exception.
    EXPECT_TRUE(load_game_options({}).empty());
    EXPECT_TRUE(load_game_options(t.path("none.toml")).empty());
    EXPECT_TRUE(load_game_options(t.write("empty.toml", "# no options\n")).empty());
    const std::vector<GameOption> o = load_game_options(t.write("game_options.toml", R"(
[[option]]
name = "sound_mode"
addr = "800F0000"
size = 1
init_store_pc = "80012340"
max = 2
[[option]]
name = "volume"
addr = "800F0002"
size = 2
min = -5
max = 5
[[option]]
name = "min_without_max"
addr = "800F0004"
size = 1
min = 3
)"));
    ASSERT_EQ(o.size(), 3u);
    // Addresses are quoted hex strings without a 0x prefix.
    EXPECT_EQ(o[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(o[0].has_range);
    // A max without a min starts the range at 0, whereas a min without a max gives no range at
    // all.
    EXPECT_EQ(o[0].min, 0);
    EXPECT_EQ(o[0].max, 2);
    EXPECT_EQ(o[1].min, -5);
    EXPECT_FALSE(o[2].has_range) << "min alone is not read";

    struct Bad {
        const char* toml;
        const char* message;
    };
    // Messages are compared whole. The "(stoul)" part is the exception text of libstdc++'s
    // std::stoul, so it depends on the standard library in use.
    const Bad bad[] = {
        {"[[option]]\nname = \"w\"\naddr = \"0\"\nsize = 4\n", "game_options [[option]] 'w' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"r\"\naddr = \"0\"\nsize = 1\nmin = 5\nmax = 4\n", "game_options 'r' max (4) < min (5)"},
        {"[[option]]\nname = \"a\"\naddr = \"q\"\nsize = 1\n",
         "config field 'game_options [[option]] 'a' addr': expected hex string, got 'q' (stoul)"},
        {"[[option]]\nname = \"p\"\naddr = \"0\"\nsize = 1\ninit_store_pc = \"\"\n",
         "config field 'game_options 'p' init_store_pc': expected hex string, got '' (stoul)"},
    };
    for (const Bad& b : bad) EXPECT_EQ(thrown_text([&] { load_game_options(t.write("bad.toml", b.toml)); }), b.message);
    const std::string missing =
        thrown_text([&] { load_game_options(t.write("bad.toml", "[[option]]\nname = \"x\"\n")); });
    EXPECT_NE(missing.find("addr"), std::string::npos);
    // The start-up step prints this message after a prefix as one stderr line, so it must not
    // contain a line break.
    EXPECT_EQ(missing.find('\n'), std::string::npos);
}

TEST(GameOptionsFile, StartUpStep) {
    TempTree t;
    const fs::path rom = t.write_bytes("blank.rom", std::vector<uint8_t>(PSX_BIOS_ROM_BYTES, 0));
    ASSERT_EQ(memory_init_checked(rom.c_str(), nullptr, 0), 0);
    // The first directory is used when it is not empty, otherwise the second.
    EXPECT_EQ(game_options_file_path(t.path("state"), t.path("exe"), "SLUS-01234"), t.path("state/SLUS-01234.options"));
    EXPECT_EQ(game_options_file_path({}, t.path("exe"), ""), t.path("exe/game.options"));

    // Only the directory of this path matters for the declarations: game_options.toml is looked up
    // beside it.
    const fs::path game_toml = t.write("title/game.toml", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_options_start(game_toml, t.path("o.options")), 0) << "no declarations: nothing armed";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    t.write("title/game_options.toml", "[[option]]\nname = \"w\"\naddr = \"0\"\nsize = 4\n");
    testing::internal::CaptureStderr();
    // A bad declaration must not stop start-up: the exception ends here as one stderr line and a
    // count of 0.
    EXPECT_EQ(game_options_start(game_toml, t.path("o.options")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxmorvek: game_options.toml ignored: game_options [[option]] 'w' size must be 1 or 2: 4\n");

    t.write("title/game_options.toml", "[[option]]\nname = \"w\"\naddr = \"800F0000\"\nsize = 2\n");
    testing::internal::CaptureStderr();
    // o.options does not exist yet. Arming succeeds anyway, since the first save may be what
    // creates it.
    EXPECT_EQ(game_options_start(game_toml, t.path("o.options")), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxmorvek: game options persistence armed (1 field(s)) -> " + t.path("o.options").string() + "\n");
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace
