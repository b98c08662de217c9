// The theme: palettes by id, the theme_game.ini rules, and the in-game menu
// wearing the title's overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "launcher_theme.h"
#include "psx_runtime_ui.h"
#include "test_files.h"

namespace {

// The tolerance of 0.002 is about half of one 8-bit colour step (1/255 is about 0.0039), so a
// rounded constant such as 0.502 matches 128/255 while a neighbouring step does not. Alpha is
// checked too and defaults to opaque.
bool same(const float* a, float r, float g, float b, float al = 1) {
    return std::fabs(a[0] - r) < 0.002f && std::fabs(a[1] - g) < 0.002f && std::fabs(a[2] - b) < 0.002f &&
           std::fabs(a[3] - al) < 0.002f;
}

// One theme object is refilled by each call, so a field that a palette failed to set would still
// hold the previous palette's value.
TEST(LauncherTheme, PalettesByTheirId) {
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    EXPECT_TRUE(same(th.background, 0.039f, 0.047f, 0.078f));
    EXPECT_TRUE(same(th.accent, 0.18f, 0.49f, 1));
    EXPECT_EQ(th.scanlines, 0);
    EXPECT_EQ(th.radius_panel, 14);
    EXPECT_EQ(th.window_rounding, 14) << "the in-game menu's name for it";
    // Letter case matters here: "PS2" and "Ps2" land on the psx palette, while the exact "ps2"
    // below has an accent and background style of its own.
    for (const char* id : {"PS2", "Ps2", "ps1"}) {
        launcher_theme_for_game(&th, id);
        EXPECT_TRUE(same(th.accent, 0.18f, 0.49f, 1)) << id << " reads the psx palette";
    }
    launcher_theme_for_game(&th, "ps2");
    EXPECT_TRUE(same(th.accent, 0.26f, 0.58f, 1));
    EXPECT_EQ(th.background_style, 1);
    // Unknown ids and the empty string fall back to the default palette instead of failing.
    for (const char* id : {"Dreamcast", "snes", ""}) {
        launcher_theme_for_game(&th, id);
        EXPECT_TRUE(same(th.background, 0.039f, 0.051f, 0.086f)) << id << " reads the default";
        EXPECT_EQ(th.scanlines, 1);
    }
    launcher_theme_for_game(&th, nullptr);
    EXPECT_TRUE(same(th.good, 0.275f, 0.89f, 0.608f));
    EXPECT_EQ(th.font_size, 18);
}

TEST(LauncherTheme, TheFileRules) {
    // Each row gives a file text, the number of entries the parser accepts, and the two masks. Bit
    // n of a mask stands for slot n of the colours or style array, so an accepted accent sets 1u
    // << 7 and its value lands in colours[7]. Refused entries add nothing to the count or the
    // masks.
    struct Case {
        const char* text;
        int taken;
        uint32_t colours, styles;
    } cases[] = {
        {"[colors]\naccent = #FF8000\n", 1, 1u << 7, 0},
        {"[colors]\naccent=#ff800080\n", 1, 1u << 7, 0},
        {"[colors]\naccent = #FFF\naccent = FF8000\naccent = #FF80001\nAccent = #FFFFFF\n", 0, 0, 0},
        {"[colors]\npanel = #ff8000 # a note\ncontrol = #ff8000#x\n", 1, 1u << 2, 0},
        {"[colors] ; note\naccent = #FF8000\n", 0, 0, 0},
        {"[colors]\nno equals here\n[style]\nalso none\n", 0, 0, 0},
        {"[style]\ncover = hidden#x\nheader = hero\nbackground = waves\n", 3, 0, (1u << 4) | (1u << 1) | 1u},
        {"accent = #FF8000\n[other]\naccent = #FF8000\n", 0, 0, 0},
        {"[colors]\r\nhighlight = #000000\r\n", 1, 1u << 16, 0},
    };
    for (const Case& c : cases) {
        LauncherThemeOverrides o;
        EXPECT_EQ(launcher_theme_overrides_parse(c.text, &o), c.taken) << c.text;
        EXPECT_EQ(o.colour_mask, c.colours) << c.text;
        EXPECT_EQ(o.style_mask, c.styles) << c.text;
    }
    LauncherThemeOverrides o;
    launcher_theme_overrides_parse("[colors]\naccent = #FF8000\naccent_dim=#ff800080\n", &o);
    // #FF8000 gives 255/255, 128/255 and 0, with alpha left at 1. The eight-digit form takes its
    // last pair as alpha, so 80 reads as 0.502.
    EXPECT_TRUE(same(o.colours[7], 1, 0.502f, 0));
    EXPECT_TRUE(same(o.colours[8], 1, 0.502f, 0, 0.502f));
    launcher_theme_overrides_parse("[style]\ncover = hidden#x\n", &o);
    EXPECT_EQ(o.style[4], 1);
    // featured: 159 characters with an inner slash, not 160, not at an end.
    const std::string ok = std::string(79, 'a') + "/" + std::string(79, 'b');
    // 79 + 1 + 79 characters make the longest accepted value, 159.
    EXPECT_EQ(launcher_theme_overrides_parse(("[style]\nfeatured = " + ok + "\n").c_str(), &o), 1);
    EXPECT_EQ(std::string(o.featured), ok);
    // The first value is refused for its 160 characters, the other two for a slash at the start or
    // the end.
    for (const std::string& bad : {ok + "c", std::string("/pkg"), std::string("pkg/")})
        EXPECT_EQ(launcher_theme_overrides_parse(("[style]\nfeatured = " + bad + "\n").c_str(), &o), 0) << bad;
    // Room words: upper-cased, and one bad word refuses the list.
    EXPECT_EQ(launcher_theme_overrides_parse("[room_words]\nalpha, beta\tgamma\n[room_words]\ndelta\n", &o), 2);
    // The return value above counts accepted lines (2), while this counts words (4). Commas, tabs
    // and spaces separate words, and a repeated section adds to the list.
    EXPECT_EQ(o.room_word_count, 4);
    EXPECT_STREQ(o.room_words[0], "ALPHA");
    // One letter is too short, thirteen are too long, and a digit is not allowed. The good words
    // on either side do not rescue the list, whose count becomes -1.
    for (const char* bad : {"a", "thirteenchars", "w0rd"}) {
        launcher_theme_overrides_parse((std::string("[room_words]\nokay ") + bad + " more\n").c_str(), &o);
        EXPECT_EQ(o.room_word_count, -1) << bad;
    }
}

TEST(LauncherTheme, RoomWordsNeed256DifferentOnes) {
    const std::filesystem::path d = kvtest::fresh_dir("launcher_theme_words");
    // Gives a distinct three-letter word for each index used: 0 is AAQ, 1 is ABQ, 255 is JVQ. They
    // are already upper case, so the parser's upper-casing leaves them comparable.
    auto word = [](int i) { return std::string{char('A' + i / 26 % 26), char('A' + i % 26), 'Q'}; };
    std::string text = "[room_words]\n";
    for (int i = 0; i < 256; ++i) text += word(i) + (i % 16 == 15 ? "\n" : " ");
    kvtest::put_text(d / "good.ini", text);
    launcher_theme_load_game_overrides((d / "good.ini").string().c_str());
    ASSERT_NE(launcher_theme_room_words(), nullptr);
    EXPECT_STREQ(launcher_theme_room_words()[255], word(255).c_str());
    kvtest::put_text(d / "repeat.ini", text + "[room_words]\n");
    std::string repeat = text;
    // Turns ABQ into a second AAQ: still 256 words, but only 255 different ones, so no list is
    // offered.
    repeat.replace(repeat.find(word(1)), 3, word(0));
    kvtest::put_text(d / "repeat.ini", repeat);
    launcher_theme_load_game_overrides((d / "repeat.ini").string().c_str());
    EXPECT_EQ(launcher_theme_room_words(), nullptr);
    launcher_theme_load_game_overrides(nullptr);
    // The loaded flag stays true after a null path, so it does not show that a file was read; the
    // empty colour mask shows that no overrides remain.
    EXPECT_TRUE(launcher_theme_game_overrides_loaded());
    EXPECT_EQ(launcher_theme_game_overrides()->colour_mask, 0u);
}

// The in-game menu draws with the title's overrides once they are loaded.
TEST(LauncherTheme, TheInGameMenuWearsTheOverrides) {
    const std::filesystem::path d = kvtest::fresh_dir("launcher_theme_menu");
    kvtest::put_text(d / "theme_game.ini", "[colors]\naccent2 = #FF0000\n");
    launcher_theme_load_game_overrides((d / "theme_game.ini").string().c_str());
    MorvekRuntimeUiItem item{};
    item.key = "system.resume";
    item.page = "Game";
    item.label = "Resume";
    item.kind = MORVEK_UI_ACTION;
    MorvekRuntimeUiDesc desc{};
    desc.title = "Game menu";
    desc.items = &item;
    desc.item_count = 1;
    desc.theme_id = "psx";
    MorvekRuntimeUi* ui = morvek_runtime_ui_create(&desc);
    ASSERT_NE(ui, nullptr);
    morvek_runtime_ui_open(ui);
    // The canvas starts in an opaque dark colour, so a red pixel can only come from the menu's
    // drawing.
    std::vector<uint32_t> px(640 * 480, 0xFF10151C);
    morvek_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
    // Row 12, column 76; #FF0000 becomes 0xFFFF0000 with the opaque alpha in the top byte.
    EXPECT_EQ(px[size_t(12) * 640 + 76], 0xFFFF0000u) << "the panel's outline in the title's accent2";
    morvek_runtime_ui_destroy(ui);
    // The overrides are shared by the whole process, so they are cleared for whatever test runs
    // next.
    launcher_theme_load_game_overrides(nullptr);
}

}  // namespace
