// Transfer Paks on a model whose game names pak ports (this title names
// none): the port count, the kind rules with and without the host's
// choices, the game's hook refusing a file, a new cartridge dropping the
// save, what blocks PLAY, the body's cartridge name and, with the game's
// cartridge library, the entry it shows, takes and refuses. Also the motion
// section's gyro meter reading and the 3D camera feature lookup.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#include "../../launcher/shell/launcher_page_controls.h"
#include "imgui_test_frame.h"
#include "launcher_builtin_picker.h"
#include "launcher_model.h"
#include "launcher_paks.h"
#include "launcher_theme.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Exercises the Transfer Pak rules from the port count through to the drawn controller section,
// then the gyro meter and the camera lookup. A port takes a cartridge and a save; the game's
// inspect hook can refuse either, which leaves a reason in tpak_refusal, and a pak still missing a
// file holds back PLAY. The pak kind normally lives in tpak_state in the settings, but once the
// host hands over an array of choices the launcher reads and writes that instead. The host's
// choices are process-wide, so tests that set them also reset them.
const LauncherSystemProfile kN64 = {"n64", nullptr, 14};
const LauncherSystemProfile kPsx = {"psx", nullptr, 24};

// The game's hook: a cartridge named "bad.gb" is refused, a save named
// "bad.sav" is refused, anything else is identified by its file name.
int32_t g_inspections = 0;
// A null save is allowed and counts as nothing to refuse. A reason is written only for a refused
// cartridge, so a refused save leaves the launcher to supply its own sentence; the name is POCKET
// whatever the file.
int32_t inspect(const char* rom, const char* save, MorvekLauncherCTpakInfo* out) {
    ++g_inspections;
    const std::string r = rom, s = save ? save : "";
    out->rom_refused = r.size() >= 6 && r.compare(r.size() - 6, 6, "bad.gb") == 0;
    out->save_refused = s.size() >= 7 && s.compare(s.size() - 7, 7, "bad.sav") == 0;
    if (out->rom_refused) std::snprintf(out->reason, sizeof out->reason, "Not a Game Boy cartridge.");
    out->identified = !out->rom_refused;
    std::snprintf(out->name, sizeof out->name, "POCKET");
    return 1;
}

// multitap is on so that psx does not stop at two visible players; the port cases below need up to
// four.
struct PakModel {
    LauncherModel m{};
    explicit PakModel(const LauncherSystemProfile* profile, int ports, int players = 4) {
        m.system = profile;
        m.multitap = 1;
        m.player_count = players;
        m.info.pak_port_count = ports;
        m.info.tpak_inspect = inspect;
        m.info.tpak_check_files = 1;
    }
};

// The launcher keeps the pointer it is given, here an array on a test's stack, so the destructor
// takes it back even when a test is left early.
struct HostChoicesOff {
    ~HostChoicesOff() { morvek_launcher_set_n64_pak_options(0, nullptr); }
};

// The ports are the smallest of the game's count, the players and 4: 9 ports with 8 players give
// 4, and 3 ports with 1 player give 1. On n64 the game's count acts as a yes or no, so 1 gives all
// 4 players a port. Choices from the host override it: options 1 gives 3 players 3 ports although
// the game names none, and options 0 gives none although it names 2.
TEST(TransferPaks, PortCountFollowsTheProfileThePlayersAndTheHost) {
    struct Case {
        const LauncherSystemProfile* profile;
        int game_ports, players;
        int32_t host_options;
        bool host;
        int ports;
    };
    uint32_t choices[4] = {};
    const Case cases[] = {
        {&kPsx, 0, 2, 1, false, 0},  // this title: no pak ports
        {&kPsx, 2, 4, 1, false, 2}, {&kPsx, 9, 8, 1, false, 4},
        {&kPsx, 3, 1, 1, false, 1}, {&kN64, 1, 4, 1, false, 4},  // the pak flag: every visible player up to 4
        {&kN64, 0, 4, 1, false, 0}, {&kN64, 0, 3, 1, true, 3},
        {&kN64, 2, 4, 0, true, 0},  {nullptr, 2, 2, 1, false, 2},
    };
    HostChoicesOff off;
    for (const Case& c : cases) {
        PakModel pm(c.profile, c.game_ports, c.players);
        morvek_launcher_set_n64_pak_options(c.host_options, c.host ? choices : nullptr);
        EXPECT_EQ(launcher_model_pak_ports(&pm.m), c.ports)
            << (c.profile ? c.profile->id : "none") << " " << c.game_ports << "/" << c.players;
    }
    EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
    morvek_launcher_set_n64_pak_options(0, nullptr);
    EXPECT_EQ(launcher_model_n64_pak_options(), 1) << "without choices the options word is 1";
}

// State 1 is on, -1 is off, and at 0 a stored cartridge decides. The state is written only if the
// asked kind differs from the present one: at 0 with a cartridge the port already counts as kind
// 1, so asking for 1 leaves 0 and asking for 0 writes -1. Without a cartridge, asking for 0 leaves
// 0 and asking for 1 writes 1. Kind 2 has no state of its own here and comes out as on.
TEST(TransferPaks, KindChangesFollowTheStateTable) {
    struct Case {
        int32_t state;
        bool rom;
        int kind;
        int32_t after;
    };
    const Case cases[] = {
        {1, false, 1, 1},   {1, false, 0, -1}, {1, false, 2, 1},  // on
        {-1, false, 0, -1}, {-1, false, 1, 1}, {-1, false, 2, 1},  // off: kind 2 turns it on
        {0, true, 1, 0},    {0, false, 0, 0},  {0, true, 0, -1},  {0, false, 1, 1}, {0, false, 2, 1},
    };
    for (const Case& c : cases) {
        PakModel pm(&kPsx, 1);
        pm.m.info.tpak_check_files = 0;
        pm.m.settings.tpak_state[0] = c.state;
        if (c.rom) std::snprintf(pm.m.settings.tpak_rom[0], 512, "/x/a.gb");
        launcher_model_set_n64_pak_kind(&pm.m, 0, c.kind);
        EXPECT_EQ(pm.m.settings.tpak_state[0], c.after) << c.state << " " << c.rom << " kind " << c.kind;
    }
    PakModel pm(&kPsx, 1);
    launcher_model_set_n64_pak_kind(&pm.m, 1, 1);
    EXPECT_EQ(pm.m.settings.tpak_state[1], 0) << "a port past the count is ignored";
    launcher_model_set_n64_pak_kind(&pm.m, -1, 1);
    EXPECT_EQ(launcher_model_n64_pak_kind(&pm.m, -1), 0);

    // The host keeps the kinds: the launcher writes into its array.
    HostChoicesOff off;
    // Index 1 starts as kind 2, which the model can report only by reading this array; the write
    // to index 0 then shows up in it with no call to fetch it back.
    uint32_t choices[4] = {0, 2, 0, 0};
    morvek_launcher_set_n64_pak_options(1, choices);
    PakModel hm(&kN64, 4);
    EXPECT_EQ(launcher_model_n64_pak_kind(&hm.m, 1), 2);
    launcher_model_set_n64_pak_kind(&hm.m, 0, 1);
    EXPECT_EQ(choices[0], 1u);
    EXPECT_TRUE(launcher_model_tpak_enabled(&hm.m, 0));
    EXPECT_FALSE(launcher_model_tpak_enabled(&hm.m, 1)) << "a Rumble Pak is no Transfer Pak";
    EXPECT_EQ(hm.m.settings.tpak_state[0], 0) << "the model's own state is left alone";
}

// Blocking is reported as a port index, where 0 is the first port and -1 means that nothing
// blocks. The steps build on one another: port 0 goes through a refused cartridge, an accepted
// one, a refused and an accepted save, and then a change of cartridge, so they can't be reordered
// freely.
TEST(TransferPaks, FilesAreCheckedByTheGameAndANewCartridgeDropsTheSave) {
    const fs::path dir = kvtest::fresh_dir("tpak_files");
    const std::string a = (dir / "a.gb").string(), b = (dir / "b.gb").string(), bad = (dir / "bad.gb").string();
    const std::string save = (dir / "a.sav").string(), bad_save = (dir / "bad.sav").string();
    for (const std::string& f : {a, b, bad, save, bad_save}) kvtest::put_text(f, "x");
    kvtest::put_text(dir / "empty.sav", "");
    PakModel pm(&kPsx, 2);
    LauncherModel& m = pm.m;

    launcher_model_set_tpak_rom(&m, 0, bad.c_str());
    EXPECT_STREQ(m.settings.tpak_rom[0], "") << "a refused cartridge is not stored";
    EXPECT_STREQ(m.tpak_refusal[0], "Not a Game Boy cartridge.");
    // Accepting a cartridge does more than store its path: it clears the earlier refusal, turns
    // the port on and keeps what the hook identified.
    launcher_model_set_tpak_rom(&m, 0, a.c_str());
    EXPECT_STREQ(m.tpak_refusal[0], "");
    EXPECT_EQ(m.settings.tpak_state[0], 1);
    EXPECT_TRUE(m.tpak_inspected[0]);
    EXPECT_STREQ(launcher_tpak_display_name(&m, 0), "POCKET");
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), 0) << "no save yet";
    launcher_model_set_tpak_save(&m, 0, bad_save.c_str());
    EXPECT_STREQ(m.settings.tpak_save[0], "");
    EXPECT_STREQ(m.tpak_refusal[0], "This file cannot be used here.") << "a hook without a reason";
    launcher_model_set_tpak_save(&m, 0, save.c_str());
    EXPECT_STREQ(m.settings.tpak_save[0], save.c_str());
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), -1);

    launcher_model_set_tpak_rom(&m, 0, a.c_str());
    EXPECT_STREQ(m.settings.tpak_save[0], save.c_str()) << "the same cartridge keeps its save";
    launcher_model_set_tpak_rom(&m, 0, b.c_str());
    EXPECT_STREQ(m.settings.tpak_save[0], "") << "another cartridge drops it";

    launcher_model_set_tpak_save(&m, 0, (dir / "empty.sav").string().c_str());
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), 0) << "an empty save cannot be read";
    EXPECT_FALSE(launcher_model_tpak_file_readable((dir / "empty.sav").string().c_str()));
    EXPECT_FALSE(launcher_model_tpak_file_readable(nullptr));
    launcher_model_set_tpak_save(&m, 0, save.c_str());
    // Readability is remembered, so deleting the save changes nothing until
    // launcher_model_refresh_tpak_files looks at the disk again. When files may have changed
    // outside the launcher, the refresh has to come before asking which port blocks.
    fs::remove(save);
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), -1) << "checked when last looked at";
    launcher_model_refresh_tpak_files(&m);
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), 0) << "the save went away";
    m.info.game_running = 1;
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), -1) << "nothing blocks over a running game";
    m.info.game_running = 0;
    m.info.tpak_check_files = 0;
    EXPECT_EQ(launcher_model_tpak_blocking_port(&m), -1) << "unchecked files never block";

    launcher_model_clear_tpak(&m, 0);
    EXPECT_STREQ(m.settings.tpak_rom[0], "");
    EXPECT_EQ(m.settings.tpak_state[0], 0);
    EXPECT_STREQ(launcher_tpak_display_name(&m, 0), "No cartridge");
    // Written straight into the setting, past the hook, so there is no identified name to show;
    // the backslashes have to count as separators whatever the platform.
    std::snprintf(m.settings.tpak_rom[1], 512, "C:\\carts\\zelda.gbc");
    EXPECT_STREQ(launcher_tpak_display_name(&m, 1), "zelda.gbc") << "uninspected: the part after the last separator";
    fs::remove_all(dir);
}

// PLAY needs an image and no blocking pak. The image fields are filled by hand, so the only thing
// that changes between the answers is the state of port 1, which the message calls Player 2.
// launch_play_now holds to the same rule by itself: with the pak blocking, pending_action stays 0.
TEST(TransferPaks, PlayIsHeldBackByAPakAndSaysWhy) {
    const fs::path dir = kvtest::fresh_dir("tpak_play");
    kvtest::put_text(dir / "disc.cue", "x");
    PakModel pm(&kPsx, 2);
    LauncherModel& m = pm.m;
    std::snprintf(m.image_path, sizeof m.image_path, "%s", (dir / "disc.cue").string().c_str());
    std::snprintf(m.image_size_text, sizeof m.image_size_text, "0.01 MB (0 Mbit)");
    EXPECT_TRUE(launcher_model_can_launch(&m));
    m.settings.tpak_state[1] = 1;  // on, with neither file
    EXPECT_FALSE(launcher_model_can_launch(&m));
    EXPECT_EQ(launcher_model_play_blocker(&m), "Select a cartridge and battery save for Player 2's Transfer Pak");
    launch_play_now(&m);
    EXPECT_EQ(m.pending_action, 0);
    m.settings.tpak_state[1] = -1;
    EXPECT_TRUE(launcher_model_can_launch(&m));
    fs::remove_all(dir);
}

// The game's cartridge library: "POCKET Edition" whose file it knows, and
// "Red" it must be shown, accepting only a file named red.gb; `footer`
// gives the refusal text (null hook, "" or a text).
struct FakeLibrary {
    std::string known_path;
    const char* footer_text = nullptr;
    bool footer_hook = true;
    MorvekLauncherCCartLibrary record{};
    FakeLibrary() {
        // user points back at this object, so a FakeLibrary has to stay where it was built; a copy
        // would still answer from the original's fields.
        record.user = this;
        record.count = 2;
        // The range is checked against the two fixed entries and not against count, so a test
        // hides Red simply by lowering count to 1. An empty path with verified at 0 is how Red
        // says that its file is not known.
        record.get = [](void* u, int32_t i, char* name, char* path, int32_t* verified) -> int32_t {
            const FakeLibrary& l = *static_cast<FakeLibrary*>(u);
            if (i < 0 || i > 1) return 0;
            std::snprintf(name, 96, "%s", i == 0 ? "POCKET Edition" : "Red");
            std::snprintf(path, 4096, "%s", i == 0 ? l.known_path.c_str() : "");
            *verified = i == 0;
            return 1;
        };
        record.set_cartridge_path = [](void*, int32_t i, const char* path) -> int32_t {
            const std::string p = path;
            return i == 1 && p.size() >= 6 && p.compare(p.size() - 6, 6, "red.gb") == 0;
        };
        record.footer = [](void* u) { return static_cast<FakeLibrary*>(u)->footer_text; };
    }
    // Nulls the footer hook when footer_hook is off and does not put it back, so a case without
    // the hook has to come after those with one. The caller gets the address of record itself, so
    // later changes to its count are seen without calling this again.
    const MorvekLauncherCCartLibrary* use() {
        if (!footer_hook) record.footer = nullptr;
        return &record;
    }
};

TEST(TransferPaks, WithTheGamesLibraryTheCartridgeIsOneOfItsEntries) {
    const fs::path dir = kvtest::fresh_dir("tpak_library");
    const std::string pocket = (dir / "pocket.gb").string(), red = (dir / "red.gb").string(),
                      blue = (dir / "blue.gb").string();
    for (const std::string& f : {pocket, red, blue}) kvtest::put_text(f, "x");
    PakModel pm(&kN64, 1);
    LauncherModel& m = pm.m;
    FakeLibrary lib;
    lib.known_path = pocket;
    m.info.cart_library = lib.use();
    launcher_model_set_n64_pak_kind(&m, 0, 1);
    ASSERT_EQ(launcher_model_n64_pak_kind(&m, 0), 1);
    EXPECT_EQ(launcher_tpak_library_preview(&m, 0), "No Cartridge");

    // An entry whose file the library knows goes in at once; the cartridge
    // identified ("POCKET") is the entry the combo shows.
    launcher_tpak_choose_entry(&m, 0, 0);
    EXPECT_STREQ(m.settings.tpak_rom[0], pocket.c_str());
    EXPECT_FALSE(launcher_pick_is_open());
    EXPECT_EQ(launcher_tpak_library_preview(&m, 0), "POCKET Edition");
    // Asking for the preview can empty the port, as the next step shows, so the cartridge is
    // checked again after it.
    EXPECT_STREQ(m.settings.tpak_rom[0], pocket.c_str());

    // A cartridge no entry names is emptied at once, staying a Transfer Pak.
    lib.record.count = 1;
    // POCKET becomes QOCKET, which fits no entry, whereas POCKET was matched to POCKET Edition;
    // the preview call then both reports the empty port and empties it.
    m.tpak_info[0].name[0] = 'Q';
    EXPECT_EQ(launcher_tpak_library_preview(&m, 0), "No Cartridge");
    EXPECT_STREQ(m.settings.tpak_rom[0], "");
    EXPECT_EQ(launcher_model_n64_pak_kind(&m, 0), 1);
    lib.record.count = 2;

    // An entry whose file is not known asks for it; a cancelled pick empties the port.
    launcher_model_set_tpak_rom(&m, 0, pocket.c_str());
    // Red has an empty path in the library, so choosing it opens the file picker. Cancelling
    // counts as an answer too: it empties the port but leaves no refusal text.
    launcher_tpak_choose_entry(&m, 0, 1);
    ASSERT_TRUE(launcher_pick_is_open());
    launcher_pick_cancel();
    EXPECT_FALSE(launcher_pick_is_open());
    EXPECT_STREQ(m.settings.tpak_rom[0], "");
    EXPECT_STREQ(m.tpak_refusal[0], "");

    // The file the library accepts as the entry goes in; another is refused
    // with the footer's text, or the body's own when it gives none.
    launcher_tpak_locate_answer(&m, 0, 1, red.c_str());
    EXPECT_STREQ(m.settings.tpak_rom[0], red.c_str());
    struct Refusal {
        const char* footer;
        bool hook;
        const char* said;
    };
    const Refusal refusals[] = {{"Use the 1998 dump of Red.", true, "Use the 1998 dump of Red."},
                                {"", true, "That file is not this cartridge."},
                                {nullptr, true, "That file is not this cartridge."},
                                {nullptr, false, "That file is not this cartridge."}};
    for (const Refusal& r : refusals) {
        lib.footer_text = r.footer;
        lib.footer_hook = r.hook;
        m.info.cart_library = lib.use();
        // Red goes back in through the game's hook first, so each round starts with a full port
        // and the empty one afterwards is the refusal's doing.
        launcher_model_set_tpak_rom(&m, 0, red.c_str());
        launcher_tpak_locate_answer(&m, 0, 1, blue.c_str());
        EXPECT_STREQ(m.settings.tpak_rom[0], "") << r.said;
        EXPECT_STREQ(m.tpak_refusal[0], r.said);
        EXPECT_EQ(launcher_model_n64_pak_kind(&m, 0), 1);
    }
    fs::remove_all(dir);
}

// The drawn section, as a frame of the controller page draws it: with the
// library, a cartridge no entry names is emptied by the drawing itself;
// without one, the cartridge stays whatever it is.
TEST(TransferPaks, TheDrawnBodyKeepsOnlyALibrarysCartridges) {
    const fs::path dir = kvtest::fresh_dir("tpak_drawn");
    const std::string other = (dir / "other.gb").string();
    kvtest::put_text(other, "x");
    for (const bool with_library : {true, false}) {
        PakModel pm(&kN64, 1);
        LauncherModel& m = pm.m;
        FakeLibrary lib;
        lib.record.count = 1;
        if (with_library) m.info.cart_library = lib.use();
        launcher_model_set_n64_pak_kind(&m, 0, 1);
        launcher_model_set_tpak_rom(&m, 0, other.c_str());  // identified as "POCKET"
        // The name is overwritten after the hook has run, so the cartridge is identified as
        // something the one remaining entry doesn't match.
        std::snprintf(m.tpak_info[0].name, sizeof m.tpak_info[0].name, "Blue");
        {
            launcher_test::ImguiFrame frame;
            ImGui::Begin("controller");
            LauncherTheme th;
            launcher_theme_for_game(&th, "n64");
            launcher_draw_pak_section(&m, th, 0);
            ImGui::End();
        }
        EXPECT_STREQ(m.settings.tpak_rom[0], with_library ? "" : other.c_str()) << with_library;
        EXPECT_EQ(launcher_model_n64_pak_kind(&m, 0), 1);
    }
    fs::remove_all(dir);
}

// The output is minus the rate times the sensitivity times 128, held to 1536 either way, and the
// fraction is that over 1536: 1.5 at 2.0 gives -384 and -0.25, while -20 at 2.0 would give 5120
// and stops at 1536. A rate that is not a number reads as 0 with the sensor still reported.
TEST(GyroMeter, ReadsPlayerOnesPadByInstanceThenId) {
    LauncherModel m{};
    m.settings.gyro_sensitivity = 2.0f;
    LauncherPadSnapshot pads[2] = {};
    pads[0].instance = 3;
    std::snprintf(pads[0].name, 64, "Motion Pad");
    std::snprintf(pads[0].guid, 40, "aa");
    pads[0].has_gyro = 1;
    pads[0].gyro = 1.5f;
    pads[1].instance = 4;
    std::snprintf(pads[1].guid, 40, "bb");
    struct Case {
        int kind, instance_plus1;
        const char* guid;
        float gyro;
        const char* caption;
        float output;
        bool sensor;
    };
    // A player with an instance is matched by it, and one without by its guid; an empty guid finds
    // no pad, and a keyboard player gets no reading even with a motion pad in the list.
    const Case cases[] = {
        {LAUNCHER_SOURCE_KEYBOARD, 0, "", 1.5f, "No gyro controller detected", 0, false},
        {LAUNCHER_SOURCE_GAMEPAD, 4, "aa", 1.5f, "Motion Pad", -384, true},  // by instance 3
        {LAUNCHER_SOURCE_GAMEPAD, 0, "aa", 1.5f, "Motion Pad", -384, true},  // by id
        {LAUNCHER_SOURCE_GAMEPAD, 0, "bb", 1.5f, "Selected controller has no gyro sensor", 0, false},
        {LAUNCHER_SOURCE_GAMEPAD, 0, "", 1.5f, "No gyro controller detected", 0, false},
        {LAUNCHER_SOURCE_GAMEPAD, 0, "aa", -20.0f, "Motion Pad", 1536, true},  // clamped
        {LAUNCHER_SOURCE_GAMEPAD, 0, "aa", NAN, "Motion Pad", 0, true},
    };
    for (const Case& c : cases) {
        m.players[0].source_kind = c.kind;
        m.players[0].source_instance_plus1 = c.instance_plus1;
        m.players[0].source_instance = c.instance_plus1 - 1;
        std::snprintf(m.players[0].source_guid, 40, "%s", c.guid);
        pads[0].gyro = c.gyro;
        const LauncherGyroMeter g = launcher_gyro_meter(&m, pads, 2);
        EXPECT_STREQ(g.caption, c.caption) << c.guid << " " << c.instance_plus1;
        EXPECT_FLOAT_EQ(g.output, c.output) << c.caption;
        EXPECT_FLOAT_EQ(g.fraction, c.output / 1536.0f);
        EXPECT_EQ(g.sensor, c.sensor);
    }
    EXPECT_STREQ(launcher_gyro_meter(&m, pads, 0).caption, "No gyro controller detected");
    // The rate against the sensitivity: 2.0 rad/s at 1.5x, and 10 rad/s at
    // 4x, past the end of the meter.
    m.players[0].source_instance_plus1 = 0;
    std::snprintf(m.players[0].source_guid, 40, "aa");
    for (const auto& [rate, sens, output] : {std::tuple{2.0f, 1.5f, -384.0f}, std::tuple{10.0f, 4.0f, -1536.0f}}) {
        pads[0].gyro = rate;
        m.settings.gyro_sensitivity = sens;
        const LauncherGyroMeter g = launcher_gyro_meter(&m, pads, 2);
        EXPECT_FLOAT_EQ(g.output, output) << rate << " at " << sens;
        EXPECT_FLOAT_EQ(g.fraction, output / 1536.0f);
    }
}

// A provider whose second feature drives the camera.
int32_t feature_count(void*) { return 3; }
int32_t g_camera_enabled = 1;
// Features 1 and 2 both drive the camera and share one switch, while feature 0 is enabled but no
// camera, so an answer of 1 means that plain features are passed over and the first match wins.
int32_t feature_get(void*, int32_t i, MorvekLauncherCModFeature* f) {
    f->enabled = i != 0 ? uint32_t(g_camera_enabled) : 1u;
    f->camera = i >= 1;
    return 1;
}

TEST(CameraSection, TheFirstEnabledCameraFeatureShowsIt) {
    LauncherModel m{};
    EXPECT_EQ(launcher_camera_feature(&m), -1) << "no provider";
    MorvekLauncherCModProvider p{};
    m.mod_provider = &p;
    EXPECT_EQ(launcher_camera_feature(&m), -1) << "a provider without features";
    p.feature_count = feature_count;
    p.feature_get = feature_get;
    EXPECT_EQ(launcher_camera_feature(&m), 1);
    g_camera_enabled = 0;
    EXPECT_EQ(launcher_camera_feature(&m), -1) << "camera features switched off";
    // The switch is a global, put back so that a later test in this process doesn't find the
    // camera off.
    g_camera_enabled = 1;
}

}  // namespace
