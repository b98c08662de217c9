// The Home page's rules without a window: the blank card's layout, a new
// card never made over a file, the slots' labels, the dashboard's columns,
// tab rows, the card grid and text shortened from the left.
#include "launcher_home.h"
#include "launcher_panels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The folder takes the running test's name, which keeps tests apart. Call it only inside a test,
// since GoogleTest has no current test info elsewhere, and once per test, since a second call
// names the same folder.
fs::path case_dir() { return kvtest::fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

TEST(LauncherHomeCards, ABlankCardHasItsHeaderDirectoryAndBrokenSectorFrames) {
    // The buffer starts as 0x55, a value that appears nowhere in the table below, so a byte the
    // function fails to write shows up, even one that should be zero.
    std::vector<uint8_t> card(LAUNCHER_CARD_BYTES, 0x55);
    launcher_card_blank(card.data());
    struct Byte {
        size_t at;
        uint8_t want;
    };
    // Frame n starts at n * 128, and its last byte is the XOR of the 127 before it. The header
    // gives 'M' 0x4D ^ 'C' 0x43 = 0x0E; a free directory frame gives 0xA0 ^ 0xFF ^ 0xFF = 0xA0; in
    // a broken-sector frame the 0xFF bytes cancel in pairs to 0x00.
    const Byte bytes[] = {
        {0, 'M'},
        {1, 'C'},
        {2, 0},
        {127, 0x0E},  // header
        {63 * 128, 'M'},
        {63 * 128 + 1, 'C'},
        {63 * 128 + 127, 0x0E},  // its copy
        {128, 0xA0},
        {128 + 8, 0xFF},
        {128 + 9, 0xFF},
        {128 + 127, 0xA0},  // directory frame 1
        {15 * 128, 0xA0},
        {15 * 128 + 127, 0xA0},  // frame 15
        {16 * 128, 0xFF},
        {16 * 128 + 3, 0xFF},
        {16 * 128 + 127, 0x00},  // broken-sector list
        {36 * 128, 0x00},
        {64 * 128, 0x00},
        {LAUNCHER_CARD_BYTES - 1, 0x00},
    };
    for (const Byte& b : bytes) EXPECT_EQ(card[b.at], b.want) << "byte " << b.at;
}

// The rule is checked twice, first on the file function alone and then through a slot, where the
// chosen path and the message count too.
TEST(LauncherHomeCards, ANewCardIsNeverMadeOverAFile) {
    const fs::path root = case_dir();
    const fs::path fresh = root / "new.mcd", old = root / "old.mcd";
    kvtest::put_text(old, "saves kept");
    EXPECT_EQ(launcher_card_create(fresh.c_str()), 0);
    EXPECT_EQ(fs::file_size(fresh), LAUNCHER_CARD_BYTES);
    EXPECT_EQ(kvtest::text_of(fresh).substr(0, 2), "MC");
    // The refusal must come before anything is truncated, which is why the text is read back
    // afterwards.
    EXPECT_EQ(launcher_card_create(old.c_str()), -1);
    EXPECT_EQ(kvtest::text_of(old), "saves kept");
    // A missing parent folder is a failure, and the folder is not created as a side effect.
    EXPECT_EQ(launcher_card_create((root / "no" / "x.mcd").c_str()), -1);
    EXPECT_FALSE(fs::exists(root / "no"));

    // Through the slot: the old card stays chosen and the message says why.
    LauncherModel m{};
    // The path is written straight into the settings, so slot 0 has a known card before the
    // refused call.
    std::snprintf(m.settings.memcard_path[0], sizeof m.settings.memcard_path[0], "%s", fresh.c_str());
    EXPECT_EQ(launcher_model_new_memcard(&m, 0, old.c_str()), -1);
    EXPECT_STREQ(m.settings.memcard_path[0], fresh.c_str());
    EXPECT_STREQ(m.card_message, "That file already exists and was left unchanged.");
    // Slots count from 0, so this is the second one. Success stores the path and also clears the
    // message left by the refusal above.
    EXPECT_EQ(launcher_model_new_memcard(&m, 1, (root / "two.mcd").c_str()), 0);
    EXPECT_STREQ(m.settings.memcard_path[1], (root / "two.mcd").c_str());
    EXPECT_STREQ(m.card_message, "");
    // Slot 2 is out of range, and the call must fail without leaving a file behind.
    EXPECT_EQ(launcher_model_new_memcard(&m, 2, (root / "three.mcd").c_str()), -1);
    EXPECT_FALSE(fs::exists(root / "three.mcd"));
}

// A return of 0 means the card could not be read, and then out is left untouched. Any path without
// "broken" in it gives the same formatted card.
int32_t inspect_fake(const char* path, MorvekLauncherCMemcard* out) {
    if (std::strstr(path, "broken")) return 0;
    *out = MorvekLauncherCMemcard{};
    out->formatted = 1;
    // The used blocks are the first two and the last of the fifteen, so a count that stopped one
    // short would give 2 instead of 3.
    out->block_used[0] = out->block_used[1] = out->block_used[14] = 1;
    return 1;
}

// The bytes C2 B7 are the UTF-8 middle dot. A card that cannot be inspected keeps its file name
// but shows ? for the count, so it is not mistaken for an empty one.
TEST(LauncherHomeCards, TabsCountUsedBlocksAndShowUnknownCardsAsSuch) {
    LauncherModel m{};
    m.info.card_inspect = inspect_fake;
    launcher_model_set_memcard_path(&m, 0, "/cards/three.mcd");
    launcher_model_set_memcard_path(&m, 1, "/cards/broken.mcd");
    struct Case {
        int32_t slot;
        const char* tab;
        const char* name;
    };
    const Case cases[] = {{0, "Card 1 \xC2\xB7 3/15", "three.mcd"}, {1, "Card 2 \xC2\xB7 ?/15", "broken.mcd"}};
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_card_tab_label(&m, c.slot), c.tab);
        EXPECT_EQ(launcher_card_name(&m, c.slot), c.name);
    }
    // With no path the name falls back to the slot's number counted from 1, so index 1 reads as 2.
    m.settings.memcard_path[1][0] = '\0';
    EXPECT_EQ(launcher_card_name(&m, 1), "Memory Card 2");
}

// The values sit on both sides of each limit, so a changed comparison or a forgotten gap fails
// here.
TEST(LauncherHomeLayout, ColumnsTabRowsAndTheCardGrid) {
    EXPECT_EQ(launcher_dash_columns(819), 1);
    EXPECT_EQ(launcher_dash_columns(820), 2);
    struct Tabs {
        int32_t count;
        float available;
        int32_t cols;
    };
    // Eight tabs of 100 with 4 between them: all, then 4, 2, 1 as room shrinks.
    const Tabs tabs[] = {{8, 900, 8}, {8, 600, 4}, {8, 300, 2}, {8, 150, 1}, {8, 50, 1}, {3, 250, 2}, {0, 10, 1}};
    // Eight tabs need 8 * 100 + 7 * 4 = 828, which fits 900. At 600 the answer is 4, although five
    // would fit in 516, so the result is not simply the largest count with room. Three tabs need
    // 308 and drop to 2 at 250. No tabs, or too little room for one, still gives 1, never 0.
    for (const Tabs& t : tabs)
        EXPECT_EQ(launcher_tab_columns(t.count, t.available, 100, 4), t.cols) << t.count << " in " << t.available;
    struct Grid {
        float available;
        int32_t cells, cols;
    };
    // At 612 the gap of 12 leaves 300 for each of two cells; one pixel less gives a single column.
    // Extra room does not add columns beyond the number of cells, as 1000 with two cells shows.
    const Grid grids[] = {{700, 2, 2}, {611, 2, 1}, {612, 2, 2}, {1000, 2, 2}, {200, 2, 1}};
    for (const Grid& g : grids) EXPECT_EQ(launcher_card_grid_columns(g.available, 12, g.cells), g.cols) << g.available;
}

// The measuring function is passed in, so the rule can be tested without a font.
TEST(LauncherHomeLayout, ElideLeftKeepsTheEndOnCharacterBoundaries) {
    auto chars = [](const std::string& s) {  // one unit a character
        float n = 0;
        // UTF-8 continuation bytes have the top bits 10 and are not counted: C3 A9 adds one, from
        // C3 alone.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
        return n;
    };
    struct Case {
        const char* text;
        float width;
        const char* want;
    };
    // The ellipsis counts towards the width: 1 + 8 for name.cue makes 9, and 1 + 5 for the
    // accented ending makes 6. Text that fits exactly stays whole, and the ellipsis is returned
    // even where it is wider than the room.
    const Case cases[] = {
        {"game.cue", 8, "game.cue"},
        {"long_game_name.cue", 9,
         "\xE2\x80\xA6"
         "name.cue"},
        {"d\xC3\xA9j\xC3\xA0.cue", 6,
         "\xE2\x80\xA6"
         "\xC3\xA0.cue"},
        {"abc", 0.5f, "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_elide_left(c.text, c.width, chars), c.want) << c.text;
}

// The number appears only for a set, and it is the selected index plus one.
TEST(LauncherHomeLayout, BrowseNamesTheChosenDiscOfASet) {
    LauncherModel m{};
    EXPECT_EQ(launcher_browse_disc_label(&m), "Browse For Disc");
    m.disc_count = 3, m.disc_selected = 1;
    EXPECT_EQ(launcher_browse_disc_label(&m), "Browse For Disc 2");
}

}  // namespace

namespace {

// The model points at the array inside the same object, so a copy would still refer to the
// original's discs. Keep each set where it was made, and ask for no more than the three discs it
// has.
struct DiscSet {
    MorvekLauncherCDisc discs[3] = {{1, nullptr, nullptr}, {2, nullptr, nullptr}, {3, nullptr, nullptr}};
    LauncherModel m{};
    explicit DiscSet(int32_t count) {
        m.info.discs = discs;
        m.disc_count = count;
        m.disc_selected = 0;
    }
};

// The return value is the number of slots filled, not counting the first, which was already set.
TEST(LauncherHomeDiscs, SiblingDiscsAreFoundFromTheFirstDiscsName) {
    const fs::path root = case_dir();
    struct Case {
        const char* first;
        std::vector<const char*> present;  // beside it
        std::vector<const char*> want;  // slots 2 and 3 afterwards ("" none)
    };
    // In the Disc 12 case the files 22 and 2 are really there, so a match on a single digit would
    // wrongly fill a slot. The last case has the word in its folder name as well as its file name,
    // and with no siblings present nothing may be filled.
    const Case cases[] = {
        {"Game (Disc 1).cue", {"Game (Disc 2).cue", "Game (Disc 3).cue"}, {"Game (Disc 2).cue", "Game (Disc 3).cue"}},
        {"GAME DISC 1.cue", {"GAME DISC 2.cue"}, {"GAME DISC 2.cue", ""}},  // the word keeps its capitals
        {"game_cd1.bin", {"game_cd2.bin", "game_cd3.bin"}, {"game_cd2.bin", "game_cd3.bin"}},
        {"Game (Disc 12).cue", {"Game (Disc 22).cue", "Game (Disc 2).cue"}, {"", ""}},  // 12 is not 1
        {"disc1/game disc1.cue", {}, {"", ""}},  // the other discs are not there
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a numbered folder, so one case's files are not found by another.
        const fs::path dir = root / std::to_string(n++);
        kvtest::put_text(dir / c.first, "x");
        for (const char* p : c.present) kvtest::put_text(dir / p, "x");
        DiscSet set(3);
        // Slot 0 has to be set first, because the search takes its name as the pattern.
        launcher_model_set_disc_path(&set.m, 0, (dir / c.first).c_str());
        const int32_t filled = launcher_model_autofill_sibling_discs(&set.m);
        int32_t want_filled = 0;
        for (int32_t i = 0; i < 2; ++i) {
            // An empty entry means the slot must stay empty; otherwise the full path beside the
            // first disc is expected. Each case therefore needs exactly two wanted entries.
            const std::string want = *c.want[size_t(i)] ? (dir / c.want[size_t(i)]).string() : "";
            want_filled += want.empty() ? 0 : 1;
            EXPECT_EQ(launcher_model_disc_path(&set.m, i + 1), want) << c.first << " slot " << i + 2;
        }
        EXPECT_EQ(filled, want_filled) << c.first;
        EXPECT_EQ(std::string(set.m.image_path), (dir / c.first).string()) << "the selected slot is the image";
    }
}

// The three steps share one folder in sequence: each call replaces or removes the disc.cfg left by
// the one before.
TEST(LauncherHomeDiscs, DiscCfgHoldsOneLinePerSlotOfASet) {
    const fs::path root = case_dir();
    const fs::path second = root / "second.cue";
    kvtest::put_text(second, "x");
    DiscSet set(3);
    std::snprintf(set.m.user_dir, sizeof set.m.user_dir, "%s/", root.c_str());
    launcher_model_set_disc_path(&set.m, 1, second.c_str());
    launcher_model_remember_disc(&set.m);
    EXPECT_EQ(kvtest::text_of(root / "disc.cfg"), "\n" + second.string() + "\n\n");
    // A set none of whose discs is there remembers the image alone; nothing at all removes the file.
    DiscSet missing(3);
    std::snprintf(missing.m.user_dir, sizeof missing.m.user_dir, "%s/", root.c_str());
    launcher_model_set_disc_path(&missing.m, 0, (root / "gone.cue").c_str());
    launcher_model_remember_disc(&missing.m);
    EXPECT_EQ(kvtest::text_of(root / "disc.cfg"), (root / "gone.cue").string() + "\n");
    // This set has no path at all, so the file written just above has to go.
    DiscSet one(1);
    std::snprintf(one.m.user_dir, sizeof one.m.user_dir, "%s/", root.c_str());
    launcher_model_remember_disc(&one.m);
    EXPECT_FALSE(fs::exists(root / "disc.cfg"));
}

}  // namespace

namespace {

TEST(LauncherHomePanels, TheTableAndThePs1Dashboard) {
    int rows = 0;
    // The table ends with an entry whose id is null, which is not counted. A new panel needs to go
    // before it, with the number below raised.
    for (const LauncherPanel* p = launcher_panels_all(); p->id; ++p) ++rows;
    EXPECT_EQ(rows, 12);
    // This pins tpak's position as well as its presence, so reordering the table fails here.
    EXPECT_EQ(launcher_panel_find("tpak"), launcher_panels_all() + 4);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "ids compare exactly";
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), nullptr)) << "the game panel always applies";
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));

    LauncherModel m{};
    static const LauncherSystemProfile psx = {"psx", nullptr, 0};
    m.system = &psx;
    m.info.offer_identity = m.info.offer_solar = 1;  // offered, yet not on the PS1 dashboard
    m.no_player_tabs = 1;
    // A pak port and a non-zero state make the tpak panel available, so its absence from the
    // dashboard has to come from the layout.
    m.info.pak_port_count = 1;
    m.settings.tpak_state[0] = 1;
    struct Case {
        const char* id;
        bool composed;
    };
    const Case cases[] = {{"game", true},      {"controller", true}, {"save", true},
                          {"identity", false}, {"tpak", false},      {"solar", false}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_panel_composed(launcher_dashboard_panels(), c.id, &m) != nullptr, c.composed) << c.id;
    // Identity and tpak are available on this very model, which shows that the nulls above come
    // from the dashboard's composition and not from the panels' own conditions.
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("identity"), &m));
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("tpak"), &m));
    m.system = nullptr;
    EXPECT_EQ(launcher_panel_composed(launcher_dashboard_panels(), "save", &m), nullptr) << "no profile, no cards";
}

}  // namespace
