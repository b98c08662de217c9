// The start choices: which save states and replays the scan lists, in what
// order, and the variables PLAY hands to the game's start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_start_choices.h"
#include "psx_host_options.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The default time is the same for every file, so files written without a time of their own tie
// and are listed in path order.
void put_bytes(const fs::path& p, const std::string& bytes, long mtime = 1700000000) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    // The time is set after the temporary stream above has been destroyed. Closing it writes the
    // buffered bytes, which would otherwise move the file's time to now.
    const utimbuf t{mtime, mtime};
    utime(p.c_str(), &t);
}

// Low byte first whatever the host's byte order: 0x1234 gives the bytes 34 12 00 00.
std::string u32(uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// The codegen word lies at offset 16, after four bytes of magic and twelve zeros. The header is 36
// bytes long and the 64 bytes of filler bring the file to 100.
std::string state_bytes(uint32_t codegen = 0x1234) {
    std::string h = "BXSP" + std::string(12, '\0') + u32(codegen) + std::string(16, '\0');
    return h + std::string(64, 'x');
}

// The size word counts the data alone, without the padding. For "anchor" it says 6, while the
// entry takes 8 + 6 bytes, padded from 14 to 16.
std::string entry(uint32_t tag, const std::string& data) {
    std::string e = u32(tag) + u32(uint32_t(data.size())) + data;
    while (e.size() % 4) e.push_back('\0');
    return e;
}

// A replay of `frames` frames with the entries given (a power-on start
// unless others are given).
std::string replay_bytes(const std::vector<std::string>& entries, uint32_t frames = 2, int size_delta = 0) {
    // The header is 28 bytes, followed by the entries and 12 bytes per frame. Two frames and
    // kPowerOn give 28 + 8 + 24 = 60 bytes. size_delta lengthens or cuts only the end, so the
    // counts in the header no longer agree with the file's size.
    std::string ext;
    for (const std::string& e : entries) ext += e;
    // The explicit length of 8 keeps the zero byte that ends the magic; without it the string
    // would stop at seven characters and shift the fields after it.
    std::string h = std::string("PSXMTI3\0", 8) + u32(3) + u32(12) + u32(frames) + u32(0) + u32(uint32_t(ext.size()));
    std::string body = h + ext + std::string(12 * frames, '\0');
    if (size_delta > 0) body += std::string(size_t(size_delta), '\0');
    if (size_delta < 0) body.resize(body.size() - size_t(-size_delta));
    return body;
}

// An entry with no data: eight bytes, the tag and a size of zero.
const std::string kPowerOn = entry(0x306, "");

// The same folder is passed for both path arguments, so a test can put the toolchain's hash header
// beside the saves.
std::vector<LauncherStartEntry> scan(const fs::path& saves, LauncherStartScanInfo* info, int capacity = 48,
                                     const char* token = nullptr) {
    // At least one element is allocated, so out.data() points to real storage even for a capacity
    // of 0; the scan still receives the capacity as given.
    std::vector<LauncherStartEntry> out(size_t(capacity > 0 ? capacity : 1));
    const int n = psx_start_scan(saves.c_str(), saves.c_str(), token, out.data(), capacity, info);
    out.resize(size_t(n));
    return out;
}

TEST(LauncherStartChoices, StateNamesGiveSlotDiscOrAreSkipped) {
    // The name an isolated plan's state gets: "_mods_" and its digest.
    const std::string d(64, 'c'), mods = "_mods_" + d.substr(0, 60) + "09af";
    // Slots are zero-based and run to 11, so slot11 is listed and slot12 is not. A disc of 0 means
    // that the name has no disc part, which is why a written "_disc0" is refused. The digest must
    // be exactly 64 lower-case hex digits; mods has 60 plus "09af".
    struct Case {
        std::string name;
        bool listed;
        int slot, disc;
    } cases[] = {
        {"state_0001ABCD_disc2" + mods + "_slot03.pst", true, 3, 2},
        {"state_0001ABCD" + mods + "_slot00.pst", true, 0, 0},
        {"state_0001ABCD_mods_" + d.substr(1) + "_slot00.pst", false, 0, 0},  // 63 digits
        {"state_0001ABCD_mods_" + std::string(64, 'C') + "_slot00.pst", false, 0, 0},  // upper case
        {"state_0001ABCD_mods_" + d + "x_slot00.pst", false, 0, 0},
        {"state_0001ABCD_slot03.pst", true, 3, 0},
        {"state_0001ABCD_disc2_slot03.pst", true, 3, 2},
        {"state_0001ABCD_disc2_m7f3a_slot05.pst", true, 5, 2},  // with a mods part
        {"state_0001ABCD_m7f3a_slot11.pst", true, 11, 0},
        {"state_0001ABCD_disc0_slot03.pst", false, 0, 0},
        {"state_0001ABCD_slot12.pst", false, 0, 0},
        {"state_0001ABCD_quick.pst", true, LAUNCHER_START_QUICK_SLOT, 0},
        {"state_0001ABCD_disc2_quick.pst", true, LAUNCHER_START_QUICK_SLOT, 2},
        {"state_0001ABCD_disc2quick.pst", false, 0, 0},
        {"state_0001ABCD_slot03.pst.bak", false, 0, 0},
        {"state_0001ABC_slot03.pst", false, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh folder for each name, so the one file in it decides whether the count is 1 or 0.
        const fs::path saves = kvtest::fresh_dir("start_names");
        put_bytes(saves / "scph1001" / c.name, state_bytes());
        LauncherStartScanInfo info{};
        const auto got = scan(saves, &info);
        ASSERT_EQ(got.size(), c.listed ? 1u : 0u) << c.name;
        if (!c.listed) continue;
        EXPECT_EQ(got[0].kind, LAUNCHER_START_STATE);
        EXPECT_EQ(got[0].slot, c.slot) << c.name;
        EXPECT_EQ(got[0].disc, c.disc) << c.name;
        // The label counts from one: a file ending in _slot03 reads "Slot 4".
        EXPECT_EQ(std::string(got[0].label), c.slot == LAUNCHER_START_QUICK_SLOT ? std::string("Quick save")
                                                                                 : "Slot " + std::to_string(c.slot + 1))
            << c.name;
    }
}

TEST(LauncherStartChoices, OnlyTheNewestTitleIsListedAndTheRestCounted) {
    const fs::path saves = kvtest::fresh_dir("start_titles");
    // 30 states of one title over two discs in the session's own folder,
    // two of another title, one of the first title under another BIOS.
    for (int i = 0; i < 30; ++i) {
        char name[64];
        // The slot restarts at each disc, so the 30 names are distinct: i = 11 is slot 11 without
        // a disc part, i = 12 is slot 0 of disc 2, and i = 29 is slot 5 of disc 3.
        std::snprintf(name, sizeof name, "state_80010000%s_slot%02d.pst",
                      i < 12   ? ""
                      : i < 24 ? "_disc2"
                               : "_disc3",
                      i % 12);
        // One second apart, so the order is fixed and i = 29 is the newest.
        put_bytes(saves / "bootrom" / name, state_bytes(), 1700000000 + i);
    }
    // These three are older than all 30 above, so the newest title is 80010000 under bootrom.
    // Together they make up other_states; the one under openbios counts there although its title
    // number is the same.
    put_bytes(saves / "bootrom" / "state_80020000_slot00.pst", state_bytes(), 1600000000);
    put_bytes(saves / "bootrom" / "state_80020000_slot01.pst", state_bytes(), 1600000000);
    put_bytes(saves / "openbios" / "state_80010000_slot00.pst", state_bytes(), 1600000000);
    // Not a state: the wrong magic.
    put_bytes(saves / "bootrom" / "state_80010000_slot00.pst.x", "nope");
    LauncherStartScanInfo info{};
    const auto got = scan(saves, &info, 48, "bootrom");
    // Of the 30 states 24 are kept and 6 dropped, even though the capacity of 48 has room for all.
    // The times kept therefore run from 1700000029 down to 1700000006.
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(info.dropped_states, 6u);
    EXPECT_EQ(info.other_states, 3u);
    EXPECT_EQ(got[0].mtime, 1700000029) << "newest first";
    EXPECT_EQ(got[23].mtime, 1700000006);

    // A capacity of 10 returns 10 and still reports the whole summary.
    LauncherStartScanInfo small{};
    EXPECT_EQ(scan(saves, &small, 10, "bootrom").size(), 10u);
    // Still 6, not 20: dropped states are counted against the limit of 24, not against the
    // caller's smaller array.
    EXPECT_EQ(small.dropped_states, 6u);
    EXPECT_EQ(small.other_states, 3u);
}

TEST(LauncherStartChoices, ATieIsBrokenByPathAndThumbnailsMustFit) {
    const fs::path saves = kvtest::fresh_dir("start_ties");
    // Slot 2 is written first and both files have the same time, so slot 1 can lead only through
    // its path.
    put_bytes(saves / "scph1001" / "state_80010000_slot02.pst", state_bytes());
    put_bytes(saves / "scph1001" / "state_80010000_slot01.pst", state_bytes());
    // Slot 1's thumbnail fits; slot 2's says more pixels than it has.
    put_bytes(saves / "scph1001" / "state_80010000_slot01.thumb", "PSTH" + u32(2) + u32(2) + std::string(16, 'p'));
    // A 2 by 2 picture at four bytes per pixel needs 16 bytes after the 12-byte header; this one
    // has 15.
    put_bytes(saves / "scph1001" / "state_80010000_slot02.thumb", "PSTH" + u32(2) + u32(2) + std::string(15, 'p'));
    LauncherStartScanInfo info{};
    const auto got = scan(saves, &info);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slot, 1);
    EXPECT_EQ(got[1].slot, 2);
    EXPECT_EQ(got[0].thumb_width, 2u);
    EXPECT_EQ(got[0].thumb_offset, 12u);
    EXPECT_NE(std::string(got[0].thumb_path).find("slot01.thumb"), std::string::npos);
    // A thumbnail that does not fit costs the state only its picture: the entry stays in the list
    // with an empty thumb_path.
    EXPECT_EQ(got[1].thumb_path[0], '\0');
}

TEST(LauncherStartChoices, ReplayNamesAndContents) {
    // A listed replay has exactly one start entry, 0x306 or 0x301; both together or neither is
    // refused. The text of a 0x80000305 entry replaces the default label. In the file name the
    // part before "-boot-" may be neither empty nor contain a hyphen, the stamp ends in Z, and a
    // number after it may be 2 or 12 but not 0. An unlisted tag such as 0x401 or 0x80000199
    // rejects the whole file.
    struct Case {
        const char* name;
        std::string bytes;
        const char* label;  // nullptr: not listed
    } cases[] = {
        {"run_1-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}), "Replay from power-on"},
        {"run_1-boot-20240102-030405Z-2.psxrpl", replay_bytes({entry(0x301, "anchor")}), "Replay"},
        {"run_1-boot-20240102-030405Z-12.psxrpl", replay_bytes({kPowerOn, entry(0x80000305, "Boss rush")}),
         "Boss rush"},
        // Identity texts, a marker and the writer's code log are accepted.
        {"g-boot-20240102-030405Z.psxrpl",
         replay_bytes({entry(0x80000102, "SLUS_000.01"), kPowerOn, entry(0x8000030A, "log")}), "Replay from power-on"},
        {"-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}), nullptr},
        {"run-1-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}), nullptr},
        {"run_1-boot-20240102-030405.psxrpl", replay_bytes({kPowerOn}), nullptr},
        {"run_1-boot-20240102-030405Z-0.psxrpl", replay_bytes({kPowerOn}), nullptr},
        {"two-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn, entry(0x301, "a")}), nullptr},
        {"none-boot-20240102-030405Z.psxrpl", replay_bytes({entry(0x80000305, "x")}), nullptr},
        {"long-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}, 2, 1), nullptr},
        {"short-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}, 2, -1), nullptr},
        {"unknown-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn, entry(0x80000199, "")}), nullptr},
        {"plain-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn, entry(0x401, "")}), nullptr},
    };
    for (const Case& c : cases) {
        const fs::path saves = kvtest::fresh_dir("start_replays");
        put_bytes(saves / "bootrom" / "replays" / c.name, c.bytes);
        LauncherStartScanInfo info{};
        const auto got = scan(saves, &info, 48, "bootrom");
        ASSERT_EQ(got.size(), c.label ? 1u : 0u) << c.name;
        if (!c.label) continue;
        EXPECT_EQ(got[0].kind, LAUNCHER_START_REPLAY);
        // A replay has no slot, and 0 would be a valid one, so -1 stands for none.
        EXPECT_EQ(got[0].slot, -1);
        EXPECT_EQ(got[0].frames, 2u);
        EXPECT_EQ(std::string(got[0].label), c.label) << c.name;
    }
}

// build_match is 1 when the hash in the file equals the one in the header, 2 when it differs and 0
// when the file carries none.
TEST(LauncherStartChoices, BuildMatchFollowsTheToolchainHash) {
    const fs::path saves = kvtest::fresh_dir("start_codegen");
    kvtest::put_text(saves / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x00001234u\n");
    // The two states differ by a second to fix their order. The replays share the older default
    // time and follow as a, then b.
    put_bytes(saves / "scph1001" / "state_80010000_slot00.pst", state_bytes(0x1234), 1700000002);
    put_bytes(saves / "scph1001" / "state_80010000_slot01.pst", state_bytes(0x9999), 1700000001);
    // The replay holds its hash as text without a prefix. "1234" is read as hexadecimal and so
    // equals 0x00001234.
    put_bytes(saves / "replays" / "a-boot-20240102-030405Z.psxrpl",
              replay_bytes({kPowerOn, entry(0x80000308, "serial=x\ncodegen=1234\n")}));
    put_bytes(saves / "replays" / "b-boot-20240102-030405Z.psxrpl", replay_bytes({kPowerOn}));
    LauncherStartScanInfo info{};
    const auto got = scan(saves, &info);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(info.codegen_known, 1u);
    EXPECT_EQ(got[0].build_match, 1);
    EXPECT_EQ(got[1].build_match, 2);
    EXPECT_EQ(got[2].build_match, 1) << got[2].path;
    EXPECT_EQ(got[3].build_match, 0) << "a replay without a product line cannot tell";
}

TEST(LauncherStartChoices, ApplySetsTheChosenVariableAndRemovesOnlyItsOwn) {
    auto m = std::make_unique<LauncherModel>();
    // The list is reported only while this flag is set; the end of the test clears it and gets a
    // count of 0.
    m->start_from = true;
    LauncherStartEntry e[2] = {};
    e[0].kind = LAUNCHER_START_STATE, e[0].slot = 3;
    e[1].kind = LAUNCHER_START_REPLAY, e[1].slot = -1;
    std::snprintf(e[1].path, sizeof e[1].path, "/r/x-boot-20240102-030405Z.psxrpl");
    launcher_model_set_start_entries(m.get(), e, 2, nullptr);
    // Gives an unset variable a text of its own, since a std::string cannot be built from a null
    // pointer and an empty value would look the same.
    auto env = [](const char* n) { return std::string(std::getenv(n) ? std::getenv(n) : "<unset>"); };

    // The player's own export stays when nothing is chosen.
    setenv("PSX_REPLAY_FILE", "mine.psxrpl", 1);
    // Removes a value inherited from the shell that runs the tests, so the 3 read below can only
    // come from the apply call.
    unsetenv("PSX_LOAD_SLOT");
    EXPECT_EQ(launcher_model_select_start(m.get(), 0), 0);
    psx_start_from_apply(m.get(), 0);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "3");
    EXPECT_EQ(std::string(psx_host_option("PSX_LOAD_SLOT")), "3") << "the start-up reads its own table";
    // Going from the state to the replay has to clear the slot variable as well as set the file
    // variable, or the start-up would be handed both.
    launcher_model_select_start(m.get(), 1);
    psx_start_from_apply(m.get(), 0);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "<unset>") << "set by the launcher, so removed";
    EXPECT_EQ(psx_host_option("PSX_LOAD_SLOT"), nullptr);
    EXPECT_EQ(env("PSX_REPLAY_FILE"), e[1].path);
    // Only indexes 0 and 1 exist. An index past the end clears the selection instead of keeping
    // the replay, so the next apply has nothing to set and only removes.
    launcher_model_select_start(m.get(), 7);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    psx_start_from_apply(m.get(), 0);
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "<unset>") << "the launcher's value replaced the player's, then went";

    // Nothing is selected and the launcher's own variables are gone by now, so this value counts
    // as the player's.
    setenv("PSX_LOAD_SLOT", "5", 1);
    psx_start_from_apply(m.get(), 1);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "5") << "a value the player exported is never removed";
    unsetenv("PSX_LOAD_SLOT");

    // Recording a replay starts from the beginning.
    launcher_model_select_start(m.get(), 0);
    // The state at index 0 was selected just before; turning recording on has to override that
    // choice once the model is synced.
    m->settings.record_replay = 1;
    launcher_model_start_sync(m.get());
    // Starting values that no empty result would contain. They show that the handover writes both
    // outputs, -1 and null, even when it returns 0.
    int32_t slot = 9;
    const char* path = "x";
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 0);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(path, nullptr);
    // Without the start-from flag the list reports nothing.
    m->start_from = false;
    EXPECT_EQ(launcher_model_start_count(m.get()), 0);
    EXPECT_EQ(launcher_model_start_entry(m.get(), 0), nullptr);
}

}  // namespace
