// Player 1's input kept by a host program: the record as read (the unset
// kinds written back as the keyboard's), its label, whether its pad counts
// as connected, and the source list that replaces player 1's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../../launcher/shell/launcher_page_controls.h"
#include "launcher_home.h"
#include "morvek_launcher.h"

namespace {

// The callbacks below ignore their context pointer, so the pretend host's record, its write
// counter and its refusal switch live at file scope. SetUp clears all three, so no test sees what
// another left.
MorvekLauncherCHostInput g_kept;
int g_writes = 0;
bool g_refuse = false;

int32_t read_kept(void*, MorvekLauncherCHostInput* out) {
    *out = g_kept;
    return 1;
}
// The attempt is counted before the refusal check, so a refused write still raises g_writes while
// g_kept stays as it was.
int32_t write_kept(void*, const MorvekLauncherCHostInput* in) {
    ++g_writes;
    if (g_refuse) return 0;
    g_kept = *in;
    return 1;
}

struct HostInput : ::testing::Test {
    MorvekLauncherCHostControls controls{};
    void SetUp() override {
        std::memset(&g_kept, 0, sizeof g_kept);
        g_writes = 0;
        g_refuse = false;
        controls.read_input = read_kept;
        controls.write_input = write_kept;
        // Both callbacks are filled in before the registration; TearDown takes it back, so later
        // tests in the process do not run against this host.
        morvek_launcher_set_host_controls(&controls);
    }
    void TearDown() override { morvek_launcher_set_host_controls(nullptr); }
};

// Zeroing the whole record first leaves no indeterminate bytes, and snprintf cuts an overlong
// string to fit with its terminator.
MorvekLauncherCHostInput input(int kind, const char* guid = "", const char* name = "") {
    MorvekLauncherCHostInput in;
    std::memset(&in, 0, sizeof in);
    in.kind = kind;
    std::snprintf(in.guid, sizeof in.guid, "%s", guid);
    std::snprintf(in.name, sizeof in.name, "%s", name);
    return in;
}

constexpr const char* kGuid = "030000005e0400008e02000010010000";

TEST_F(HostInput, TheRecordReadsAsTheHostKeepsItWithUnsetKindsMadeKeyboard) {
    // Kind 0 with writes accepted reads back as 1 after one write; with writes refused it still
    // reads 0, though one write was tried. Kinds 3 and 4 pass through with no write.
    struct Case {
        int kind;
        bool refuse;
        int read_kind, writes;
    } cases[] = {{0, false, 1, 1}, {2, false, 1, 1}, {0, true, 0, 1}, {3, false, 3, 0}, {4, false, 4, 0}};
    for (const Case& c : cases) {
        // The record is set afresh for each case because an accepted write-back has already
        // replaced it with kind 1.
        g_kept = input(c.kind, kGuid);
        g_writes = 0;
        g_refuse = c.refuse;
        EXPECT_EQ(launcher_host_input().kind, c.read_kind) << c.kind;
        EXPECT_EQ(g_writes, c.writes) << c.kind;
    }
}

TEST_F(HostInput, LabelsAndLiveness) {
    LauncherPadSnapshot pad{};
    std::snprintf(pad.guid, sizeof pad.guid, "%s", kGuid);
    struct Case {
        MorvekLauncherCHostInput in;
        const char* label;
        // Kind 4 is live only when a connected pad has its GUID, so an empty GUID is not live even
        // with a pad present. Kind 7 shows that an unknown kind is treated as the keyboard.
        bool live_with_pad, live_without;
    } cases[] = {
        {input(4, kGuid, "Pad X"), "Pad X", true, false},
        {input(4, kGuid), "Selected controller", true, false},
        {input(4, "", ""), "Selected controller", false, false},
        {input(3), "None", false, false},
        {input(1), "Keyboard", true, true},
        {input(7), "Keyboard", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(launcher_host_source_label(c.in), c.label);
        EXPECT_EQ(launcher_host_selected_pad_live(c.in, &pad, 1), c.live_with_pad) << c.label;
        EXPECT_EQ(launcher_host_selected_pad_live(c.in, nullptr, 0), c.live_without) << c.label;
    }
}

// Player 1's list is the host's: None, Keyboard and the pads with a full
// GUID; choosing one writes it and clears player 1's own source; a refused
// write changes nothing. Player 2 keeps the launcher's own list.
TEST_F(HostInput, PlayerOnesListIsTheHostsAndAChoiceGoesToTheHost) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // Starting from the keyboard makes both outcomes visible: a refused choice leaves it, an
    // accepted one turns it to none.
    m->players[0].source_kind = LAUNCHER_SOURCE_KEYBOARD;
    LauncherPadSnapshot pads[2] = {};
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", kGuid);
    std::snprintf(pads[0].name, sizeof pads[0].name, "Pad X");
    // This GUID is too short to be listed, so two pads give three entries, not four.
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "short");
    g_kept = input(3);
    LauncherSourceEntry e[8];
    const int n = launcher_source_entries(m.get(), 0, pads, 2, e, 8);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(e[0].label, "None");
    EXPECT_TRUE(e[0].selected);
    EXPECT_STREQ(e[1].label, "Keyboard");
    EXPECT_STREQ(e[2].label, "Pad X");
    for (int i = 0; i < n; ++i) EXPECT_TRUE(e[i].host);
    g_refuse = true;
    launcher_choose_source(m.get(), 0, e[2]);
    EXPECT_EQ(g_kept.kind, 3);
    EXPECT_EQ(m->players[0].source_kind, LAUNCHER_SOURCE_KEYBOARD) << "a refused write changes nothing";
    g_refuse = false;
    // The same entry is chosen again, so only the host's answer differs from the refused try.
    launcher_choose_source(m.get(), 0, e[2]);
    EXPECT_EQ(g_kept.kind, 4);
    EXPECT_STREQ(g_kept.guid, kGuid);
    EXPECT_STREQ(g_kept.name, "Pad X");
    EXPECT_EQ(m->players[0].source_kind, LAUNCHER_SOURCE_NONE);
    EXPECT_STREQ(launcher_source_preview(m.get(), 0), "Pad X");
    // Without pads the host's list says so, disabled.
    EXPECT_EQ(launcher_source_entries(m.get(), 0, nullptr, 0, e, 8), 3);
    // The placeholder takes the pads' place, which keeps the count at three.
    EXPECT_STREQ(e[2].label, "(no gamepad connected)");
    EXPECT_FALSE(e[2].enabled);
    // The count is tested first because e still holds player 1's entries, and e[0] says something
    // about player 2 only if the call filled it.
    EXPECT_FALSE(launcher_source_entries(m.get(), 1, pads, 2, e, 8) > 0 && e[0].host) << "player 2's own list";
}

}  // namespace
