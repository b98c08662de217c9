// Gamepad mapping: source lists, input.ini (default text, sections, per-device
// copies, enabled and deadzone), and the radial stick scaling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "input/pad_mapping.h"
#include "input/player_seats.h"

namespace {

namespace fs = std::filesystem;

// Names the vector type, so a braced list can sit in a table row or in EXPECT_EQ. The call's
// parentheses also keep the list's commas from splitting the macro's arguments.
std::vector<PadBindingSource> S(std::initializer_list<PadBindingSource> l) { return l; }

// Each wanted pair is a source kind and an index: 1 is a button, 2 an axis pushed positive, 3 an
// axis pushed negative. So "lefty-" is {3, 1} and "leftx+" is {2, 0}. A bare trigger counts as
// positive, but a bare stick axis has no direction and yields nothing. Spaces, case, empty items
// and unknown words don't disturb the rest of the list.
TEST(PadMapping, SourceLists) {
    struct Case {
        const char* text;
        std::vector<PadBindingSource> want;
    } cases[] = {
        {"a", S({{1, 0}})},
        {"a+", S({{1, 0}})},
        {" A , b ,x", S({{1, 0}, {1, 1}, {1, 2}})},
        {"lefty", S({})},
        {"lefty-", S({{3, 1}})},
        {"leftx+", S({{2, 0}})},
        {"lefttrigger", S({{2, 4}})},
        {"lt-", S({{3, 4}})},
        {"r2", S({{2, 5}})},
        {"lsup,rsright", S({{3, 1}, {2, 2}})},
        {"none, disabled,,", S({})},
        {"menu,view,lb,rb", S({{1, 6}, {1, 4}, {1, 9}, {1, 10}})},
        {"dpadup,dpdown", S({{1, 11}, {1, 12}})},
        {"paddle1", S({{1, 16}})},  // the host's own button names
        {"touchpad", S({{1, 20}})},
        {"bogus", S({})},
        {"+", S({})},
        {"righty\xE2\x88\x92", S({})},  // only ASCII signs count
    };
    // Compares whole vectors, so the order of the sources and their number matter as well as their
    // values.
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

// The test compares this text byte for byte with the written file, so a change to spacing, row
// order or a comment in the default must be made here too.
std::string expected_default_ini() {
    return "; PSXMorvek input mapping. PSX buttons are active when any listed source is pressed.\n"
           "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
           "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
           "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
           "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
           "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
           "\n"
           "[controller]\n"
           "enabled = true\n"
           "device = 0\n"
           "deadzone = 3277\n"
           "\n"
           "[mapping]\n"
           "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
           "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
           "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
           "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
           "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
           "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";
}

// Parsing writes into the globals g_pad_maps and g_seats, so the fixture has to put both back for
// the tests that follow in the same process.
class InputIni : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's directory.
        dir = fs::temp_directory_path() / ("kv_input_ini_" + std::to_string(getpid()));
        fs::create_directories(dir);
        g_seats.deadzone = 3277;
    }
    void TearDown() override {
        fs::remove_all(dir);
        // Empty text brings the built-in rows back and drops the per-device ones. The dead zone
        // sits in g_seats and is set by hand.
        input_config_parse_text("");
        g_seats.deadzone = 3277;
    }
    fs::path dir;
};

TEST_F(InputIni, MissingFileIsWrittenWithTheDefaultTextWhichReadsAsTheDefaults) {
    const fs::path ini = dir / "input.ini";
    load_input_config_file(ini.string(), nullptr);
    std::ifstream f(ini, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), expected_default_ini());
    // Must be a copy: the next parse rewrites fallback, and a reference would compare the rows
    // with themselves.
    const PsxPadMapping defaults = g_pad_maps.fallback;
    input_config_parse_text(s.str());
    // ASSERT rather than EXPECT, because the loop and the checks below index up to row 23.
    ASSERT_EQ(g_pad_maps.fallback.size(), 24u);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(g_pad_maps.fallback[r].sources, defaults[r].sources) << r;
    EXPECT_EQ(g_pad_maps.fallback[16].sources, S({{3, 1}}));
    EXPECT_EQ(g_pad_maps.fallback[4].sources, S({{1, 0}}));
    // Row 16 is the left stick pushed up; its alias 0x0010 is the pad word's bit for Up.
    EXPECT_EQ(g_pad_maps.fallback[16].dpad_alias, 0x0010);
}

TEST_F(InputIni, SectionsPerDeviceCopiesEnabledAndDeadzone) {
    // One pass over the text, where order counts: a device section copies the fallback rows as
    // they stand when its header is reached. The dead zone of -5 is there to be clamped.
    input_config_parse_text(
        "[mapping.AABB]\ncross = b\n"
        "[mapping]\ncircle = a ; b\nsquare = x # y\n"
        "[mapping.ccdd]\ntriangle = start\n"
        "[controller]\ndeadzone = -5\n");
    // A device section before [mapping] copies the built-in rows, one after it the edited ones.
    ASSERT_EQ(g_pad_maps.by_guid.count("aabb"), 1u);
    // The section name was written AABB; the key is stored in lower case.
    EXPECT_EQ(g_pad_maps.by_guid["aabb"][4].sources, S({{1, 1}}));
    // Circle is still b, since this copy was taken before [mapping] changed it to a.
    EXPECT_EQ(g_pad_maps.by_guid["aabb"][5].sources, S({{1, 1}}));
    EXPECT_EQ(g_pad_maps.by_guid["ccdd"][5].sources, S({{1, 0}}));
    EXPECT_EQ(g_pad_maps.by_guid["ccdd"][7].sources, S({{1, 6}}));
    EXPECT_EQ(g_pad_maps.fallback[6].sources, S({{1, 2}}));  // the comment cut the list
    EXPECT_EQ(g_seats.deadzone, 0);
    input_config_parse_text("[controller]\ndeadzone = 99999\nenabled = maybe\n");
    // The dead zone is clamped to 0..32767, so 99999 ends at the top just as -5 ended at 0.
    EXPECT_EQ(g_seats.deadzone, 32767);
    EXPECT_FALSE(g_pad_maps.fallback[0].sources.empty());  // "maybe" keeps enabled
    EXPECT_TRUE(g_pad_maps.by_guid.empty());  // a reload forgets old devices
    // Disabling comes after the device section here, and still empties the device's rows as well
    // as the fallback.
    input_config_parse_text("[mapping.x]\n[controller]\nenabled = off\n");
    for (const PsxButtonMap& row : g_pad_maps.fallback) EXPECT_TRUE(row.sources.empty());
    for (const PsxButtonMap& row : g_pad_maps.by_guid["x"]) EXPECT_TRUE(row.sources.empty());
    // A key before any section, one in an unknown section and one under an empty device name are
    // all ignored: Cross stays a and no device entry appears.
    input_config_parse_text("cross = b\n[other]\ncross = b\n[mapping.]\ncross = b\n");
    EXPECT_EQ(g_pad_maps.fallback[4].sources, S({{1, 0}}));
    EXPECT_TRUE(g_pad_maps.by_guid.empty());
}

// The dead zone is measured on the length of the stick vector, not per axis, and its edge counts
// as centred. For the diagonal, (30000, 30000) is about 42426 long and is cut to 32767, which
// leaves about 23170 per axis, or 90 steps from the centre: 0x80 + 90 = 0xDA.
TEST(StickScaling, RadialDeadZoneAndAntiDeadZone) {
    struct Case {
        const char* name;
        // Raw axis units. A nonzero anti is the radius the output starts from just outside the
        // dead zone: 16384 is half of full travel, hence 0xC0.
        int32_t x, y, dz, anti;
        uint8_t bx, by;
    } cases[] = {
        {"centred", 0, 0, 3277, 0, 0x80, 0x80},
        {"on the dead zone", 3277, 0, 3277, 0, 0x80, 0x80},
        {"full right", 32767, 0, 3277, 0, 0xFF, 0x80},
        {"full up", 0, -32768, 3277, 0, 0x80, 0x00},
        {"dead zone 32767", 32767, 32767, 32767, 0, 0x80, 0x80},
        {"just outside jumps to the anti radius", 3300, 0, 3277, 16384, 0xC0, 0x80},
        {"no dead zone, half left", -16384, 0, 0, 0, 0x40, 0x80},
        {"negative dead zone is none", 16384, 0, -10, 0, 0xC0, 0x80},
        {"diagonal keeps direction", 30000, 30000, 0, 0, 0xDA, 0xDA},
    };
    for (const Case& c : cases) {
        uint8_t x = 0, y = 0;
        // The return value repeats the Y byte that is also written through the last pointer, so
        // both are checked.
        EXPECT_EQ(psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y), c.by) << c.name;
        EXPECT_EQ(x, c.bx) << c.name;
        EXPECT_EQ(y, c.by) << c.name;
    }
}

TEST(PadReading, TriggerLevelsAndTheStandardTranslation) {
    EXPECT_EQ(psx_trigger_level(-5), 0u);
    EXPECT_EQ(psx_trigger_level(0), 0u);
    EXPECT_EQ(psx_trigger_level(16384), 128u);
    EXPECT_EQ(psx_trigger_level(32767), 255u);
    // The console's word is active low, so all ones means nothing pressed, while the host's mask
    // sets a bit for each pressed button. 0xBFFF clears 0x4000 and becomes bit 0.
    EXPECT_EQ(psx_pad_word_to_host_buttons(0xFFFF), 0u);
    EXPECT_EQ(psx_pad_word_to_host_buttons(0xBFFF), 1u);  // Cross: south
    EXPECT_EQ(psx_pad_word_to_host_buttons(0xFFF7), 1u << 6);  // Start
    EXPECT_EQ(psx_pad_word_to_host_buttons(0x7FEF), (1u << 2) | (1u << 11));  // Square, Up
}

// Words are trimmed and matched without regard to case. Text that is no known word is taken as a
// GUID for a gamepad seat, keeping its case and at most 39 characters.
TEST(Seats, DeviceWordsAndWheels) {
    struct Case {
        const char* text;
        uint32_t device;
        const char* guid;
    } cases[] = {
        {"", 0, ""},
        {" None ", 0, ""},
        {"Keyboard", 1, ""},
        {"mouse", 3, ""},
        {"GunCon", 4, ""},
        {"auto", 2, ""},
        {"gamepad", 2, ""},
        {"controller", 2, ""},
        {"  03000000AbCd  ", 2, "03000000AbCd"},
        {"0123456789012345678901234567890123456789XYZ", 2, "012345678901234567890123456789012345678"},
    };
    for (const Case& c : cases) {
        set_player_device(1, c.text, 2);
        EXPECT_EQ(g_seats.players[1].device, c.device) << c.text;
        EXPECT_STREQ(g_seats.players[1].controller_guid, c.guid) << c.text;
        EXPECT_EQ(g_seats.players[1].pad_mode, 2u);
    }
    // No fixture cleans up here, so the seat is emptied by hand before other tests use the global.
    set_player_device(1, "none", 1);
    EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G29 Driving Force Racing Wheel"));
    EXPECT_TRUE(psx_controller_name_is_wheel("MOZA R5"));
    EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Controller"));
    EXPECT_FALSE(psx_controller_name_is_wheel(""));
    EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
}

}  // namespace
