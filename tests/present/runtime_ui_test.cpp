// The menu model's state machine, the standard items and the software
// layout and drawing, as named cases over small item tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher_theme.h"
#include "psx_png.h"
#include "psx_runtime_ui.h"

namespace {

// A client holding values by key.
struct Client {
    // A key missing here makes c_get fail, so a test can leave an item without a readable value.
    std::map<std::string, int> values;
    // Only the presence of a key counts; an entry holding 0 still disables its item.
    std::map<std::string, int> disabled;
    int actions = 0, changed = 0, shown = 0, hidden = 0;
    std::string text;
};

// Leaves *out untouched and returns 0 for an unknown key. A null key is looked up as the empty
// string, since a std::string cannot be built from null.
int c_get(void* u, const MorvekRuntimeUiItem* it, int* out) {
    auto* c = static_cast<Client*>(u);
    auto f = c->values.find(it->key ? it->key : "");
    if (f == c->values.end()) return 0;
    *out = f->second;
    return 1;
}
// Stores the value as it comes, without clamping, so what the tests read back is the menu's own
// arithmetic. The key must not be null here.
int c_set(void* u, const MorvekRuntimeUiItem* it, int v) {
    static_cast<Client*>(u)->values[it->key] = v;
    return 1;
}
int c_action(void* u, const MorvekRuntimeUiItem*) {
    ++static_cast<Client*>(u)->actions;
    return 1;
}
int c_enabled(void* u, const MorvekRuntimeUiItem* it) { return !static_cast<Client*>(u)->disabled.count(it->key); }
void c_changed(void* u) { ++static_cast<Client*>(u)->changed; }
// The conditional yields the counter itself, not a copy, so the increment lands in shown or
// hidden.
void c_vis(void* u, int open) { ++(open ? static_cast<Client*>(u)->shown : static_cast<Client*>(u)->hidden); }
// snprintf cuts the text to n bytes including the terminator, so a long text cannot overrun the
// menu's buffer.
int c_get_text(void* u, const MorvekRuntimeUiItem*, char* b, size_t n) {
    std::snprintf(b, n, "%s", static_cast<Client*>(u)->text.c_str());
    return 1;
}

// The key doubles as the label. The item keeps only pointers, so key and page must outlive it;
// callers pass literals or a static array.
MorvekRuntimeUiItem number(const char* key, const char* page, int min, int max, int step) {
    return {key, page, key, nullptr, MORVEK_UI_NUMBER, min, max, step, nullptr, 0, nullptr};
}
// Range 0 to 1 in steps of 1 and no choice list, so a choice made this way moves over its range.
MorvekRuntimeUiItem of_kind(const char* key, const char* page, int kind) {
    return {key, page, key, nullptr, kind, 0, 1, 1, nullptr, 0, nullptr};
}

// Owns the client, the items and the menu built over them. The menu is given the addresses of the
// first two, so a Menu must stay where it was built and must not be copied; the destructor
// destroys ui while both still exist.
struct Menu {
    Client c;
    std::vector<MorvekRuntimeUiItem> items;
    MorvekRuntimeUi* ui = nullptr;
    explicit Menu(std::vector<MorvekRuntimeUiItem> list, uint32_t nav = 0, uint32_t layout = 0)
        : items(std::move(list)) {
        MorvekRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = items.data();
        d.item_count = items.size();
        d.user = &c;
        d.get = c_get;
        d.set = c_set;
        d.action = c_action;
        d.enabled = c_enabled;
        d.changed = c_changed;
        d.visibility = c_vis;
        d.get_text = c_get_text;
        d.theme_id = "psx";
        d.nav_flags = nav;
        d.layout_flags = layout;
        ui = morvek_runtime_ui_create(&d);
    }
    ~Menu() { morvek_runtime_ui_destroy(ui); }
    std::vector<std::string> sections() const {
        std::vector<std::string> s;
        for (size_t i = 0; i < ui->section_count; ++i) s.push_back(ui->sections[i]);
        return s;
    }
    // Lists the current page in display order. An entry without an item is a folder, written in
    // brackets to tell it from a key: "[Advanced]" against "a".
    std::vector<std::string> entries() const {
        std::vector<std::string> e;
        for (size_t i = 0; i < morvek_runtime_ui_page_entry_count(ui); ++i) {
            char name[96];
            const MorvekRuntimeUiItem* it = morvek_runtime_ui_page_entry(ui, i, name, sizeof name);
            e.push_back(it ? std::string(it->key) : "[" + std::string(name) + "]");
        }
        return e;
    }
    // Sends a press, never a release; repeat 1 stands for a held key.
    int in(unsigned a, int repeat = 0) { return morvek_runtime_ui_handle_input(ui, a, 1, repeat); }
    // A failed ASSERT returns from this method only, so the calling case goes on with the section
    // unopened.
    void enter(const char* section) { ASSERT_EQ(morvek_runtime_ui_open_section(ui, section), 1); }
};

struct UiCase {
    const char* name;
    std::function<void()> run;
};

// Every case builds its own Menu, so no state passes from one to the next and their order is free.
const UiCase kCases[] = {
    {"sections in order of first appearance; folders stand where their first item does",
     [] {
         // Items b and e share one folder, which takes b's place between a and f. The empty page
         // of d becomes "Settings", and "Display2" is a section of its own although it begins with
         // "Display".
         Menu m({number("a", "Display", 0, 9, 1), number("b", "Display/Advanced", 0, 9, 1),
                 number("c", "Graphics", 0, 9, 1), number("d", "", 0, 9, 1), number("e", "Display/Advanced", 0, 9, 1),
                 number("f", "Display", 0, 9, 1), number("g", "Display2", 0, 9, 1)});
         EXPECT_EQ(m.sections(), (std::vector<std::string>{"Display", "Graphics", "Settings", "Display2"}));
         m.enter("Display");
         EXPECT_EQ(m.entries(), (std::vector<std::string>{"a", "[Advanced]", "f"}));
         // Counts a and f, the items directly in the section; the folder and what it holds are
         // left out.
         EXPECT_EQ(morvek_runtime_ui_section_item_count(m.ui, 0), 2u);
     }},
    {"a page beginning with a slash, holding // or ending with one hides its item",
     [] {
         Menu m({number("a", "/Display", 0, 9, 1), number("b", "Display//X", 0, 9, 1), number("c", "Display/", 0, 9, 1),
                 number("d", "Audio", 0, 9, 1)});
         EXPECT_EQ(m.sections(), (std::vector<std::string>{"Audio"}));
     }},
    {"up and down wrap; the cursor skips disabled items only with nav bit 0",
     [] {
         std::vector<MorvekRuntimeUiItem> five;
         for (const char* k : {"r0", "r1", "r2", "r3", "r4"}) five.push_back(number(k, "S", 0, 9, 1));
         Menu m(five);
         m.enter("S");
         // From row 0, up goes to the last of five rows, 4, and down from there returns to 0.
         m.in(MORVEK_UI_UP);
         EXPECT_EQ(m.ui->row, 4u);
         m.in(MORVEK_UI_DOWN);
         EXPECT_EQ(m.ui->row, 0u);
         // With every row disabled the search for an enabled one must still end, and it leaves the
         // cursor on row 0.
         Menu all_off(five, 1);
         for (const char* k : {"r0", "r1", "r2", "r3", "r4"}) all_off.c.disabled[k] = 1;
         all_off.enter("S");
         EXPECT_EQ(all_off.ui->row, 0u);
         all_off.in(MORVEK_UI_DOWN);
         EXPECT_EQ(all_off.ui->row, 0u);
         Menu skip(five, 1);
         // Down from row 0 passes rows 1 and 2 and stops on 3.
         skip.c.disabled["r1"] = skip.c.disabled["r2"] = 1;
         skip.enter("S");
         skip.in(MORVEK_UI_DOWN);
         EXPECT_EQ(skip.ui->row, 3u);
     }},
    {"a number steps and clamps; Saved only when it changed",
     [] {
         Menu m({number("v", "Audio", 0, 100, 5)});
         m.c.values["v"] = 100;
         m.enter("Audio");
         // 100 + 5 clamps back to 100. As the value did not change there is no status line, and
         // the changed count of 1 further down shows that the callback did not run here either.
         m.in(MORVEK_UI_INCREASE);
         EXPECT_EQ(m.c.values["v"], 100);
         EXPECT_EQ(m.ui->status_frames, 0u);
         m.in(MORVEK_UI_DECREASE);
         EXPECT_EQ(m.c.values["v"], 95);
         EXPECT_STREQ(m.ui->status, "Saved");
         // "Saved" stays for 90 frames, half of the 180 that a status set through
         // morvek_runtime_ui_set_status gets.
         EXPECT_EQ(m.ui->status_frames, 90u);
         EXPECT_EQ(m.c.changed, 1);
     }},
    {"choices wrap by their value list or their range; a toggle ignores repeats",
     [] {
         static const int vals[] = {0, 1, -1};
         static const char* const labels[] = {"A", "B", "C"};
         // Steps go through the value list by position: -1 is the third and last value, so an
         // increase wraps to the first, 0.
         MorvekRuntimeUiItem listed{"c", "S", "c", nullptr, MORVEK_UI_CHOICE, -1, 1, 1, labels, 3, vals};
         // Without a value list the range itself wraps: an increase from the maximum, 4, gives the
         // minimum, 1.
         MorvekRuntimeUiItem range{"n", "S", "n", nullptr, MORVEK_UI_CHOICE, 1, 4, 1, nullptr, 0, nullptr};
         Menu m({listed, range, of_kind("t", "S", MORVEK_UI_TOGGLE)});
         m.c.values = {{"c", -1}, {"n", 4}, {"t", 0}};
         m.enter("S");
         m.in(MORVEK_UI_INCREASE);
         EXPECT_EQ(m.c.values["c"], 0);
         m.in(MORVEK_UI_DOWN);
         m.in(MORVEK_UI_INCREASE);
         EXPECT_EQ(m.c.values["n"], 1);
         m.in(MORVEK_UI_DOWN);
         // A held accept key must not flip the toggle back and forth, so the repeat leaves 0 and
         // only the fresh press gives 1.
         m.in(MORVEK_UI_ACCEPT, 1);
         EXPECT_EQ(m.c.values["t"], 0);
         m.in(MORVEK_UI_ACCEPT);
         EXPECT_EQ(m.c.values["t"], 1);
     }},
    {"window scale is disabled while fullscreen reads nonzero",
     [] {
         // The client disables nothing here, so the 0 comes from the menu's own rule, which ties
         // these two keys together and reads the fullscreen value anew on each query.
         Menu m({of_kind("display.fullscreen", "D", MORVEK_UI_CHOICE), number("display.window_scale", "D", 1, 4, 1)});
         m.c.values = {{"display.fullscreen", 1}, {"display.window_scale", 2}};
         EXPECT_EQ(morvek_runtime_ui_item_enabled(m.ui, &m.items[1]), 0);
         m.c.values["display.fullscreen"] = 0;
         EXPECT_EQ(morvek_runtime_ui_item_enabled(m.ui, &m.items[1]), 1);
     }},
    {"folders go 8 deep; leaving one restores the row of its entry",
     [] {
         // The path names nine folders under S, one more than the menu enters. Row 0 is "top", so
         // the first folder stands on row 1, the row that must come back at the end.
         Menu m({number("top", "S", 0, 1, 1), number("deep", "S/1/2/3/4/5/6/7/8/9", 0, 1, 1)});
         m.enter("S");
         m.in(MORVEK_UI_DOWN);
         for (int d = 0; d < 8; ++d) {
             SCOPED_TRACE(d);
             EXPECT_EQ(m.ui->folder_depth, size_t(d));
             EXPECT_EQ(morvek_runtime_ui_enter_folder(m.ui, m.ui->row), 1);
         }
         EXPECT_EQ(morvek_runtime_ui_enter_folder(m.ui, 0), 0) << "a ninth level";
         char title[128];
         morvek_runtime_ui_page_title(m.ui, title, sizeof title);
         EXPECT_STREQ(title, "S > 1 > 2 > 3 > 4 > 5 > 6 > 7 > 8");
         // Eight backs climb out of the eight folders to row 1 of the section, the ninth leaves
         // the section for the section list and the tenth closes the menu, which reports its
         // hiding once.
         for (int d = 0; d < 8; ++d) m.in(MORVEK_UI_BACK);
         EXPECT_EQ(m.ui->row, 1u);
         m.in(MORVEK_UI_BACK);
         EXPECT_EQ(m.ui->in_section, 0);
         m.in(MORVEK_UI_BACK);
         EXPECT_EQ(m.ui->open, 0);
         EXPECT_EQ(m.c.hidden, 1);
     }},
    {"a closed menu opens only on a fresh menu press",
     [] {
         Menu m({number("v", "S", 0, 1, 1)});
         // While closed, the menu returns 0 for input it does not take, so the caller can tell it
         // from handled input. A held menu key is refused too; otherwise the press that closed the
         // menu could open it again.
         EXPECT_EQ(m.in(MORVEK_UI_UP), 0);
         EXPECT_EQ(m.in(MORVEK_UI_MENU, 1), 0);
         EXPECT_EQ(m.in(MORVEK_UI_MENU), 1);
         EXPECT_EQ(m.ui->open, 1);
         EXPECT_EQ(m.c.shown, 1);
         EXPECT_EQ(m.in(9), 1) << "handled, nothing done";
     }},
    {"a text item loads its edit buffer on accept",
     [] {
         Menu m({of_kind("name", "S", MORVEK_UI_TEXT)});
         m.c.text = "Kestra";
         m.enter("S");
         // Accept starts the editing: the text comes from the client through c_get_text, and from
         // then on the menu asks for text input.
         m.in(MORVEK_UI_ACCEPT);
         EXPECT_EQ(morvek_runtime_ui_wants_text_input(m.ui), 1);
         EXPECT_STREQ(m.ui->text, "Kestra");
     }},
    {"a status line lasts 180 draws; a confirmation asks again once it expired",
     [] {
         Menu m({number("v", "S", 0, 1, 1)});
         morvek_runtime_ui_open(m.ui);
         morvek_runtime_ui_set_status(m.ui, "Hello");
         std::vector<uint32_t> px(320 * 200);
         // Each draw takes one from the count, so 180 - 179 leaves 1 and the next draw ends the
         // line. The pitch is given in bytes, four to a pixel.
         for (int i = 0; i < 179; ++i) morvek_runtime_ui_render_argb8888(m.ui, px.data(), 320, 200, 320 * 4);
         EXPECT_EQ(m.ui->status_frames, 1u);
         morvek_runtime_ui_render_argb8888(m.ui, px.data(), 320, 200, 320 * 4);
         EXPECT_EQ(m.ui->status_frames, 0u);
         // The first call only asks and returns 0; the second, for the same item while the
         // question still stands, returns 1. A null prompt gives the default wording checked here.
         EXPECT_EQ(morvek_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
         EXPECT_STREQ(m.ui->status, "Press again to confirm");
         EXPECT_EQ(morvek_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 1);
     }},
    {"pointer: press and release on a row enter its section; a drag off it does nothing",
     [] {
         Menu m({number("a", "One", 0, 1, 1), of_kind("go", "Two", MORVEK_UI_ACTION)});
         morvek_runtime_ui_open(m.ui);
         // 640x480: rows from y 76 - 6, 30 high; row 1 is 100..129.
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 110, 1);
         // The press was on row 1 and the release is on row 0, above y 100. Only a press and
         // release on the same row count as a tap.
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 80, 0);
         EXPECT_EQ(m.ui->in_section, 0);
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 110, 1);
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 110, 0);
         EXPECT_EQ(m.ui->in_section, 1);
         EXPECT_EQ(m.ui->section, 1u);
         // The page now shows section Two, whose single item is on row 0, so y 80 hits the action.
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 80, 1);
         morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 200, 80, 0);
         EXPECT_EQ(m.c.actions, 1) << "a tap on an action runs it";
         // The panel starts at x 76, so this press hits no row, yet an open menu still reports it
         // as handled. A press_target of 0 means that nothing is held.
         EXPECT_EQ(morvek_runtime_ui_handle_pointer(m.ui, 640, 480, 5, 5, 1), 1);
         EXPECT_EQ(m.ui->press_target, 0) << "outside the panel";
     }},
    {"hover: the pointer over a row selects it; outside the rows it stays",
     [] {
         Menu m({number("a", "One", 0, 1, 1), of_kind("go", "Two", MORVEK_UI_ACTION)});
         EXPECT_EQ(morvek_runtime_ui_handle_hover(m.ui, 640, 480, 200, 110), 0) << "closed";
         morvek_runtime_ui_open(m.ui);
         // Returns 1 only when the selection moves; the same point a second time gives 0, and so
         // does a point outside the rows, which keeps the selection.
         EXPECT_EQ(morvek_runtime_ui_handle_hover(m.ui, 640, 480, 200, 110), 1);
         EXPECT_EQ(m.ui->section, 1u);
         EXPECT_EQ(morvek_runtime_ui_handle_hover(m.ui, 640, 480, 200, 110), 0) << "already there";
         EXPECT_EQ(morvek_runtime_ui_handle_hover(m.ui, 640, 480, 5, 5), 0);
         EXPECT_EQ(m.ui->section, 1u);
         morvek_runtime_ui_handle_input(m.ui, MORVEK_UI_ACCEPT, 1, 0);
         EXPECT_EQ(m.ui->in_section, 1) << "the hovered section opens";
         EXPECT_EQ(m.c.actions, 0) << "hovering never acts";
     }},
};

TEST(RuntimeUi, StateMachineCases) {
    // Names the case in a failure message. A failed ASSERT inside a case leaves only its function,
    // so the remaining cases still run.
    for (const UiCase& c : kCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// One set of flags with the exact keys it must produce, in order, and a check that runs on the
// finished menu.
struct StdCase {
    const char* name;
    uint64_t flags;
    uint32_t view_modes;
    int window_max, slots;
    std::vector<std::string> keys;
    std::function<void(MorvekRuntimeUi*)> check;
};

TEST(RuntimeUi, StandardItemsCases) {
    const std::vector<StdCase> cases = {
        {"bit 19 gives the two backdrop numbers in Display",
         1ull << 19,
         0,
         0,
         0,
         {"display.menu_dim", "display.menu_opacity"},
         [](MorvekRuntimeUi* ui) {
             ASSERT_EQ(ui->section_count, 1u);
             EXPECT_STREQ(ui->sections[0], "Display");
         }},
        {"view modes 0: Native alone",
         1ull << 2,
         0,
         0,
         0,
         {"display.view_mode"},
         [](MorvekRuntimeUi* ui) {
             // Native is there even with no mode bit set.
             ASSERT_EQ(ui->desc.items[0].choice_count, 1u);
             EXPECT_STREQ(ui->desc.items[0].choices[0], "Native");
         }},
        {"view modes 6: three labels with values 0, 1, 2",
         1ull << 2,
         6,
         0,
         0,
         {"display.view_mode"},
         [](MorvekRuntimeUi* ui) {
             // 6 is binary 110: two bits set, which add two labels after Native. The values follow
             // the label order, so the third label stores 2.
             const MorvekRuntimeUiItem& it = ui->desc.items[0];
             ASSERT_EQ(it.choice_count, 3u);
             EXPECT_STREQ(it.choices[1], "16:9 fixed");
             EXPECT_STREQ(it.choices[2], "Adaptive");
             EXPECT_EQ(it.values[2], 2);
         }},
        {"ranges default to 8 and 10",
         (1ull << 1) | (1ull << 21),
         0,
         0,
         -1,
         {"display.window_scale", "system.state_slot"},
         [](MorvekRuntimeUi* ui) {
             // The case passes 0 for the window scale and -1 for the slots; neither is a usable
             // maximum, so the defaults apply.
             EXPECT_EQ(ui->desc.items[0].max, 8);
             EXPECT_EQ(ui->desc.items[1].max, 10);
         }},
        {"quit asks twice",
         1ull << 18,
         0,
         0,
         0,
         {"system.quit"},
         [](MorvekRuntimeUi* ui) {
             morvek_runtime_ui_open_section(ui, "System");
             morvek_runtime_ui_handle_input(ui, MORVEK_UI_ACCEPT, 1, 0);
             EXPECT_STREQ(ui->status, "Press again to quit");
             // desc.user is the base descriptor's pointer handed through, here the acted counter.
             // The first accept shows the question and leaves it at 0, the second runs the action
             // and makes it 1.
             EXPECT_EQ(*static_cast<int*>(ui->desc.user), 0);
             morvek_runtime_ui_handle_input(ui, MORVEK_UI_ACCEPT, 1, 0);
             EXPECT_EQ(*static_cast<int*>(ui->desc.user), 1);
         }},
    };
    for (const StdCase& c : cases) {
        SCOPED_TRACE(c.name);
        int acted = 0;
        MorvekRuntimeUiStandardDesc d{};
        d.base.user = &acted;
        // Returns the new count, which is nonzero and so also tells the menu that the action
        // succeeded.
        d.base.action = [](void* u, const MorvekRuntimeUiItem*) { return ++*static_cast<int*>(u); };
        d.flags = c.flags;
        d.view_modes = c.view_modes;
        d.window_scale_max = c.window_max;
        d.state_slots = c.slots;
        MorvekRuntimeUi* ui = morvek_runtime_ui_create_standard(&d);
        // Must hold before the menu is read below; a failure here ends the whole test, not just
        // this case.
        ASSERT_NE(ui, nullptr);
        std::vector<std::string> keys;
        for (size_t i = 0; i < ui->desc.item_count; ++i) keys.push_back(ui->desc.items[i].key);
        EXPECT_EQ(keys, c.keys);
        c.check(ui);
        morvek_runtime_ui_destroy(ui);
    }
    // With no flags there are no items, and the result is null instead of an empty menu, so a
    // caller has to check for it.
    MorvekRuntimeUiStandardDesc none{};
    EXPECT_EQ(morvek_runtime_ui_create_standard(&none), nullptr);
}

struct LayoutCase {
    int w, h;
    int scale, panel_x, panel_y, panel_w, panel_h, header, row_height, content_bottom, visible_rows;
};

TEST(RuntimeUi, SoftwareLayout) {
    // Lengths double with the scale: width 244 gives 488, row height 15 gives 30. The panel is
    // centred, (640 - 488) / 2 = 76, and its height leaves 6 * scale above and below, 480 - 24 =
    // 456. The content ends 28 * scale above the panel's bottom, 468 - 56 = 412. Visible rows are
    // whole rows between header and content bottom: (412 - 76) / 30 gives 11 and (166 - 38) / 15
    // gives 8.
    const LayoutCase cases[] = {
        {640, 480, 2, 76, 12, 488, 456, 76, 30, 412, 11},
        {320, 200, 1, 38, 6, 244, 188, 38, 15, 166, 8},
    };
    Menu m({number("v", "S", 0, 1, 1)});
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.w);
        MorvekRuntimeUiLayout L;
        morvek_runtime_ui_layout(&L, m.ui, c.w, c.h);
        EXPECT_EQ(L.scale, c.scale);
        EXPECT_EQ(L.panel_x, c.panel_x);
        EXPECT_EQ(L.panel_y, c.panel_y);
        EXPECT_EQ(L.panel_w, c.panel_w);
        EXPECT_EQ(L.panel_h, c.panel_h);
        EXPECT_EQ(L.header, c.header);
        EXPECT_EQ(L.row_height, c.row_height);
        EXPECT_EQ(L.content_bottom, c.content_bottom);
        EXPECT_EQ(L.visible_rows, c.visible_rows);
    }
    std::vector<MorvekRuntimeUiItem> twenty;
    // The items point at these keys, so the buffers must outlast the menu. Four bytes just fit the
    // longest, "k19" with its terminator.
    static char keys[20][4];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(keys[i], sizeof keys[i], "k%d", i);
        twenty.push_back(number(keys[i], "S", 0, 1, 1));
    }
    Menu many(twenty);
    many.enter("S");
    // Sets the row directly instead of sending twelve inputs; the layout then scrolls just far
    // enough to show it. With 11 visible rows the first is 12 - 11 + 1 = 2.
    many.ui->row = 12;
    MorvekRuntimeUiLayout L;
    morvek_runtime_ui_layout(&L, many.ui, 640, 480);
    EXPECT_EQ(L.first_row, 2) << "rows 2 to 12 show";
}

// Packs theme colours from 0 to 1 as opaque ARGB. The cast cuts the fraction off, so 0.5 gives 127
// and not 128; rounding here would make the exact comparisons below miss by one.
uint32_t rgb(const float c[4]) {
    return 0xFF000000u | (uint32_t(int(c[0] * 255)) << 16) | (uint32_t(int(c[1] * 255)) << 8) |
           uint32_t(int(c[2] * 255));
}

TEST(RuntimeUi, SoftwareDrawingAtItsCoordinates) {
    Menu m({number("audio.volume", "Audio", 0, 100, 5), of_kind("system.resume", "Game", MORVEK_UI_ACTION)});
    m.c.values["audio.volume"] = 50;
    morvek_runtime_ui_open(m.ui);
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    // A known colour that is not black, so the darkening can be computed: 130/255 leaves 125/255,
    // and 0x10, 0x15 and 0x1C (16, 21, 28) become 7, 10 and 13, cut down to whole numbers.
    std::vector<uint32_t> px(640 * 480, 0xFF10151C);
    morvek_runtime_ui_render_argb8888(m.ui, px.data(), 640, 480, 640 * 4);
    auto at = [&](int x, int y) { return px[size_t(y) * 640 + x]; };
    EXPECT_EQ(at(0, 0), 0xFF070A0Du) << "the backdrop darkens by 130/255";
    EXPECT_EQ(at(76, 12), rgb(th.accent2)) << "panel outline";
    // The panel's last pixel: 76 + 488 - 1 = 563 and 12 + 456 - 1 = 467. With the first corner it
    // pins both the position and the size.
    EXPECT_EQ(at(563, 467), rgb(th.accent2));
    EXPECT_EQ(at(84, 73), rgb(th.control_hovered)) << "the selected section's highlight";
    EXPECT_EQ(at(92, 60), rgb(th.border)) << "header rule";
    // The glyph A's top row is 0b01110: its first set pixel is the second column.
    EXPECT_EQ(at(92 + 2, 28), rgb(th.accent2)) << "the title's G";
    if (const char* dump = std::getenv("KV_MENU_PNG")) {  // to look at the drawing after a change
        std::vector<uint8_t> rgb8;
        // Drops the alpha and writes red, green, blue, three bytes a pixel, as the PNG writer is
        // called for RGB.
        for (uint32_t p : px) rgb8.insert(rgb8.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        if (FILE* f = std::fopen(dump, "wb")) {
            psx_png_write_rgb(f, rgb8.data(), 640, 480);
            std::fclose(f);
        }
    }
    uint64_t h = 1469598103934665603ull;
    // Folds every pixel in order into one number, with the multiplication wrapping at 64 bits. It
    // covers what the single points above do not.
    for (uint32_t p : px) h = (h ^ p) * 1099511628211ull;
    // Any intended change to the layout, font, theme or default texts moves this value. The
    // failure message prints the new one in hex; look at the dumped picture before taking it over.
    EXPECT_EQ(h, 0x65262ed3c9a18f97ull) << std::hex << h;  // the default help on two lines
    std::vector<uint32_t> white(640 * 480, 0xFFFFFFFF);
    morvek_runtime_ui_render_argb8888(m.ui, white.data(), 640, 480, 640 * 4);
    // White makes the result exact: 255 * 125 / 255 = 125, which is 0x7D, with no fraction to cut.
    EXPECT_EQ(white[0], 0xFF7D7D7Du) << "alpha 130 exactly";
    std::vector<uint32_t> narrow(640 * 480, 7);
    // One pixel short of a full row, 2556 bytes against 2560. The fill of 7 is a marker: a draw
    // would darken pixel 0 through the backdrop, as it did in the white buffer.
    morvek_runtime_ui_render_argb8888(m.ui, narrow.data(), 640, 480, 640 * 4 - 4);
    EXPECT_EQ(narrow[0], 7u) << "a pitch below 4 * width draws nothing";
    morvek_runtime_ui_close(m.ui);
    // The pitch is valid this time, so the untouched marker can only come from the menu being
    // closed.
    morvek_runtime_ui_render_argb8888(m.ui, narrow.data(), 640, 480, 640 * 4);
    EXPECT_EQ(narrow[0], 7u) << "closed, no toast: nothing";
}

}  // namespace
