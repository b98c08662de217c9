// The gamepad binding stores: healing, the profile and store limits, names
// and dead zones, kept source lists, and the game's input.ini reader reading
// what the PS1 store wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_files.h"
#include "full_disk.h"
#include "input/pad_mapping.h"
#include "mui_pad_binds.h"

namespace fs = std::filesystem;

namespace {

// Positions in kPsxPadSpec.keys, which is how the store addresses an input. They must follow that
// order.
enum { kUp = 0, kDown = 1, kCross = 6, kL2 = 9, kLsUp = 16 };

// Each case starts with an empty folder and no input.ini, so it chooses between a file of its own
// through put and the default text that init writes. Stores are found by path and outlast a case,
// which is why the cases call init before they look anything up.
class PadBinds : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_padbinds_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "input.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p) { return kvtest::text_of(p); }
    static void put(const fs::path& p, const std::string& text) { kvtest::put_text(p, text); }
    // An empty id asks for the default mapping, a GUID for that pad's own.
    std::string label(const char* id, int input) {
        char buf[64];
        mui_psx_pad_binds_label(path.c_str(), id, input, buf, sizeof buf);
        return buf;
    }
    const char* p() const { return path.c_str(); }
    fs::path dir;
    std::string path;
};

constexpr const char* kGuid = "030000005e0400008e02000010010000";

TEST_F(PadBinds, AMissingFileGetsTheDefaultTextAndMapping) {
    mui_psx_pad_binds_init(p());
    const std::string text = read(path);
    // rfind with position 0 matches only at the very start, so this tests how the file begins.
    EXPECT_EQ(text.rfind("; PSXMorvek input mapping.", 0), 0u) << text;
    EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nrs_right  = rightx+\n"), std::string::npos);
    EXPECT_EQ(label("", kCross), "a");
}

TEST_F(PadBinds, LoadRows) {
    struct Row {
        const char* name;
        const char* file;
        const char* id;
        int input;
        const char* label;
    } rows[] = {
        {"healing: up on dpdown while down is dpdown", "[mapping]\nup = dpdown\nls_up = lefty-\n", "", kUp, "dpup"},
        {"no healing when down moved too", "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n", "", kUp, "dpdown"},
        {"a source list is kept whole", "[mapping]\ncross = a, b\nls_up = lefty-\n", "", kCross, "a, b"},
        {"NONE and disabled are unbound", "[mapping]\nl2 = NONE\nls_up = disabled\n", "", kL2, "(unbound)"},
        {"upper-case GUID section", "[mapping.030000005E0400008E02000010010000]\ncross = y\nls_up = lefty-\n", kGuid,
         kCross, "y"},
        {"a pad without profile takes the default mapping", "[mapping]\ncross = b\nls_up = lefty-\n", kGuid, kCross,
         "b"},
    };
    // Every row is written to the same path, so init has to read the file afresh each time. In the
    // first row up and down would share dpdown, and up goes back to dpup; in the second the player
    // swapped both, so nothing is healed. The rows carry an ls_up line because a file without
    // stick lines is rewritten at load.
    for (const Row& r : rows) {
        put(path, r.file);
        mui_psx_pad_binds_init(p());
        EXPECT_EQ(label(r.id, r.input), r.label) << r.name;
    }
}

TEST_F(PadBinds, AFileWithoutStickLinesIsRewrittenAtLoadAndKeepsItsOtherSections) {
    // With no stick line in it this file is rewritten at once. The comment, the controller section
    // and the source list survive, NONE becomes lower case and the missing stick inputs get their
    // defaults.
    put(path, "; mine\n\n[controller]\ndevice = 1\n[mapping]\ncross = a, b\nl2 = NONE\n");
    mui_psx_pad_binds_init(p());
    const std::string text = read(path);
    EXPECT_EQ(text.rfind("; mine\n[controller]\ndevice = 1\n[mapping]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\ncross     = a, b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nl2        = none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nls_up     = lefty-\n"), std::string::npos) << text;
    // Setting an input replaces its whole list.
    ASSERT_EQ(mui_psx_pad_binds_set(p(), kGuid, kCross, MUI_PAD_SOURCE_AXIS, 1, -1), 1);
    // Axis 1 in direction -1 is "lefty-". The change makes a profile for this pad alone, so the
    // default mapping still shows "a, b".
    EXPECT_EQ(label(kGuid, kCross), "lefty-");
    EXPECT_EQ(label("", kCross), "a, b");
    // A button number without a name is accepted and leaves the input unbound instead of failing.
    ASSERT_EQ(mui_psx_pad_binds_set(p(), kGuid, kCross, MUI_PAD_SOURCE_BUTTON, 99, 0), 1);  // no such button
    EXPECT_EQ(label(kGuid, kCross), "(unbound)");
    ASSERT_EQ(mui_psx_pad_binds_set(p(), kGuid, kCross, MUI_PAD_SOURCE_BUTTON, 0, 0), 1);
    EXPECT_EQ(label(kGuid, kCross), "a");
}

TEST_F(PadBinds, NamesDeadZonesAndLimits) {
    put(path,
        "[mapping.aaaa]\ndeadzone = 150\nname = From key\n[mapping.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb]\ndeadzone = "
        "-5\n[gamepads]\naaaa = Pad One\n[mapping.cc]\nname = Cee\n[gamepads]\ncc = Later\n");
    mui_psx_pad_binds_init(p());
    // Dead zones read from the file are held to 0 to 100, so 150 becomes 100 and -5 becomes 0. An
    // unknown pad gets 10.
    EXPECT_EQ(mui_psx_pad_binds_deadzone(p(), "aaaa"), 100);
    EXPECT_EQ(mui_psx_pad_binds_deadzone(p(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), 0);
    EXPECT_EQ(mui_psx_pad_binds_deadzone(p(), "nobody"), 10);
    char id[48], name[80];
    // A pad found both in a mapping section and in [gamepads] counts once, and pads keep the order
    // in which the file first names them.
    ASSERT_EQ(mui_psx_pad_binds_known_count(p()), 3);
    ASSERT_EQ(mui_psx_pad_binds_known_at(p(), 0, id, sizeof id, name, sizeof name), 1);
    EXPECT_STREQ(name, "Pad One");  // the later [gamepads] entry wins over "name"
    ASSERT_EQ(mui_psx_pad_binds_known_at(p(), 1, id, sizeof id, name, sizeof name), 1);
    // A pad without a name is shown by eight characters of its id, so that several unnamed ones
    // can be told apart.
    EXPECT_STREQ(name, "Controller \u2026bbbbbbbb");
    ASSERT_EQ(mui_psx_pad_binds_known_at(p(), 2, id, sizeof id, name, sizeof name), 1);
    EXPECT_STREQ(name, "Later");
    // Valid positions end at the count minus one; the count itself gives 0.
    EXPECT_EQ(mui_psx_pad_binds_known_at(p(), 3, id, sizeof id, name, sizeof name), 0);
    // The name "Gamepad" says nothing about the pad, so the listing shows the general name
    // instead. With this short id no part of it is appended.
    mui_psx_pad_binds_remember(p(), "abcde", "Gamepad", -1);
    mui_psx_pad_binds_known_at(p(), 3, id, sizeof id, name, sizeof name);
    EXPECT_STREQ(name, "Controller");
    // Names from SDL lose line breaks; a GUID never closes its section.
    mui_psx_pad_binds_remember(p(), "ab]cd=ef", "Evil\nPad\r\x01", 20);
    char got[80];
    // Looked up under the cleaned id: "ab]cd=ef" loses its bracket and equals sign, and the name
    // loses its control characters.
    mui_psx_pad_binds_name(p(), "abcdef", got, sizeof got);
    EXPECT_STREQ(got, "EvilPad");
    // A bracket left in the id would close the section header early, and an equals sign would
    // split the [gamepads] line in the wrong place.
    EXPECT_NE(read(path).find("\n[mapping.abcdef]\n"), std::string::npos);
    EXPECT_NE(read(path).find("\nabcdef = EvilPad\n"), std::string::npos);
    // A custom name stays when the pad reports its own again.
    mui_psx_pad_binds_rename(p(), "aaaa", "Mine");
    // The pad's own name gives way to "Mine", but the dead zone in the same call still takes
    // effect, as the 30 below shows.
    mui_psx_pad_binds_remember(p(), "aaaa", "Pad One", 30);
    mui_psx_pad_binds_name(p(), "aaaa", got, sizeof got);
    EXPECT_STREQ(got, "Mine");
    EXPECT_EQ(mui_psx_pad_binds_name_is_custom(p(), "aaaa"), 1);
    EXPECT_EQ(mui_psx_pad_binds_deadzone(p(), "aaaa"), 30);
    // The 17th pad finds no slot.
    for (int i = mui_psx_pad_binds_known_count(p()); i < 16; ++i)
        mui_psx_pad_binds_remember(p(), ("pad" + std::to_string(i)).c_str(), "", -1);
    // Five pads are known before the loop, so it adds pad5 to pad15 and fills the 16 slots.
    EXPECT_EQ(mui_psx_pad_binds_known_count(p()), 16);
    // Refused as a whole: the call returns 0, and neither the count nor the file shows a trace of
    // the new pad.
    EXPECT_EQ(mui_psx_pad_binds_set(p(), "seventeenth", kCross, MUI_PAD_SOURCE_BUTTON, 1, 0), 0);
    EXPECT_EQ(mui_psx_pad_binds_known_count(p()), 16);
    EXPECT_EQ(read(path).find("seventeenth"), std::string::npos);
    // Deleting a pad gives its slot back.
    EXPECT_EQ(mui_psx_pad_binds_delete(p(), "pad15"), 1);
    EXPECT_EQ(mui_psx_pad_binds_known_count(p()), 15);
}

// Checks that each character is complete: the first byte tells the length and the bytes after it
// must be continuation bytes. This is what a cut inside a character would break.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: E2 shifted by 4 is 14, so 3 bytes. A continuation byte
        // in first place matches none of the patterns and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Catches text that ends inside a character, such as E2 82 without its third byte.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Names and ids are bounded in bytes; the cut falls before a character, never
// inside one, both as given by SDL or the player and as read from the file.
TEST_F(PadBinds, LongNamesAndIdsAreCutBeforeACharacter) {
    const std::string euro = "\xE2\x82\xAC", e_acute = "\xC3\xA9";
    struct Row {
        const char* how;
        std::string id, name, want_id, want_name;
    };
    // A name holds 63 bytes. 62 letters and the 3-byte euro sign are too long, so the sign goes
    // whole; 61 letters and the 2-byte accent fit exactly, and only the "z" is lost. After 60
    // letters and a space the euro sign goes too, and the space left at the end is trimmed. An id
    // of 38 letters and the accent, 40 bytes, is cut back to the letters.
    const Row rows[] = {
        {"remember", "pad1", std::string(62, 'a') + euro + "tail", "pad1", std::string(62, 'a')},
        {"rename", "pad2", std::string(61, 'b') + e_acute + "z", "pad2", std::string(61, 'b') + e_acute},
        {"rename", "pad3", std::string(60, 'c') + " " + euro, "pad3", std::string(60, 'c')},
        {"remember", std::string(38, 'd') + e_acute, "Dee", std::string(38, 'd'), "Dee"},
        {"file", "pad5", std::string(62, 'f') + euro, "pad5", std::string(62, 'f')},
        {"file", std::string(38, 'g') + euro, "Gee", std::string(38, 'g'), "Gee"},
    };
    // The file rows must be on disk before init reads them; the other rows go through remember and
    // rename afterwards.
    std::string file;
    for (const Row& r : rows)
        if (std::string(r.how) == "file") file += "[gamepads]\n" + r.id + " = " + r.name + "\n";
    put(path, file);
    mui_psx_pad_binds_init(p());
    for (const Row& r : rows) {
        if (std::string(r.how) == "remember") mui_psx_pad_binds_remember(p(), r.id.c_str(), r.name.c_str(), -1);
        else if (std::string(r.how) == "rename") mui_psx_pad_binds_rename(p(), r.id.c_str(), r.name.c_str());
    }
    mui_psx_pad_binds_remember(p(), "last", "Last", -1);  // the file is written after the loaded rows too
    const std::string text = read(path);
    EXPECT_TRUE(valid_utf8(text)) << text;
    // A second store reading that file sees the same names.
    const std::string again = (dir / "again.ini").string();
    put(again, text);
    mui_psx_pad_binds_init(again.c_str());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how + (" " + r.want_id));
        EXPECT_NE(text.find("\n" + r.want_id + " = " + r.want_name + "\n"), std::string::npos) << text;
        // The first path answers from the store that made the cuts, the second from one that only
        // read the result. A name cut differently on the second pass would show here.
        for (const char* f : {p(), again.c_str()}) {
            char got[80];
            mui_psx_pad_binds_name(f, r.want_id.c_str(), got, sizeof got);
            EXPECT_EQ(got, r.want_name);
        }
    }
}

// The stores last as long as the process, so the case fills them in a child
// of its own: the cases after it still find theirs.
TEST_F(PadBinds, AFifthSpecFindsNoFreeStore) {
    static const char* const kKeys[] = {"a"};
    // The fifth value is the dead zone a spec starts with. It differs from spec to spec, so an
    // answer of 7 can only come from the third.
    static const PadBindsSpec specs[4] = {{kKeys, nullptr, 1, 0, 5, 0, nullptr, nullptr, 0},
                                          {kKeys, nullptr, 1, 0, 6, 0, nullptr, nullptr, 0},
                                          {kKeys, nullptr, 1, 0, 7, 0, nullptr, nullptr, 0},
                                          {kKeys, nullptr, 1, 0, 8, 0, nullptr, nullptr, 0}};
    GTEST_FLAG_SET(death_test_style, "fast");  // a fork: the suite's main left the folder it ran from
    // The block runs in the forked child, where a failed EXPECT would not reach the parent. It
    // therefore reports through its exit code, and the parent asks for code 0 together with the
    // message on stderr.
    EXPECT_EXIT(
        {
            mui_psx_pad_binds_init(p());  // the PS1 store is one of the four
            for (int i = 0; i < 3; ++i) mui_pad_binds_init(&specs[i], (dir / ("s" + std::to_string(i))).c_str());
            mui_pad_binds_init(&specs[3], (dir / "s3").c_str());  // says so on stderr
            if (fs::exists(dir / "s3")) {
                std::fprintf(stderr, "the fifth spec wrote its file\n");
                std::exit(1);
            }
            if (mui_pad_binds_deadzone(&specs[2], (dir / "s2").c_str(), "") != 7) {
                // Reaching this means the refused spec disturbed a store already in use.
                std::fprintf(stderr, "the third spec lost its store\n");
                std::exit(1);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[pad_binds\\] no free store for spec");
}

TEST_F(PadBinds, TheGameReadsWhatTheStoreWrote) {
    // The default mapping has a list of two sources, so the comparison also covers inputs with
    // more than one.
    put(path, "[mapping]\ncross = a, b\nls_up = lefty-\n");
    mui_psx_pad_binds_init(p());
    mui_psx_pad_binds_set(p(), kGuid, kL2, MUI_PAD_SOURCE_AXIS, 4, 1);
    mui_psx_pad_binds_set(p(), kGuid, kUp, 0, 0, 0);
    // The game's parser fills the global g_pad_maps from the same text the store wrote, so both
    // sides start from one file.
    input_config_parse_text(read(path));
    // Must stop the case on failure: the by_guid[kGuid] below would add an empty mapping for a
    // missing pad and hide the reason.
    ASSERT_EQ(g_pad_maps.by_guid.count(kGuid), 1u);
    // Counts the comparisons made. Without it, key names that no longer match between store and
    // game would leave the loop with nothing to compare, and the test would pass.
    int rows = 0;
    for (const char* id : {"", kGuid}) {
        const PsxPadMapping& game = *id ? g_pad_maps.by_guid[kGuid] : g_pad_maps.fallback;
        for (int i = 0; i < kPsxPadSpec.count; ++i)
            for (const PsxButtonMap& row : game)
                if (std::strcmp(row.name, kPsxPadSpec.keys[i]) == 0) {
                    // "(unbound)" is only a display text, so it is turned into an empty list
                    // before the game's parser sees it.
                    const std::string shown = label(id, i);
                    EXPECT_EQ(row.sources, parse_source_list(shown == "(unbound)" ? "" : shown))
                        << kPsxPadSpec.keys[i] << " " << id;
                    ++rows;
                }
    }
    // Two mappings with 24 inputs each.
    EXPECT_EQ(rows, 48);
    EXPECT_EQ(label(kGuid, kL2), "lefttrigger+");
}

TEST_F(PadBinds, AFullDiskIsReported) {
    // The file has to exist in full before space runs out, so that there is something to lose.
    mui_psx_pad_binds_init(p());
    const std::string before = read(path);
    {
        // Lives only inside this block, so its limit is gone before the file is read back.
        FullDisk full(64);
        // The failed write must reach the caller as 0.
        EXPECT_EQ(mui_psx_pad_binds_set(p(), "", kCross, MUI_PAD_SOURCE_BUTTON, 1, 0), 0);
    }
    // The old file is still whole, so a save may not empty it before the new text is stored.
    EXPECT_EQ(read(path), before);
}

}  // namespace
