// The LAN room file and records, byte for byte.
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "psx_lan.h"

namespace {

// Pins the LAN text formats by feeding literal records to the parsers and comparing the writers'
// output with literal text, so a moved, added or dropped line fails a test. Room files go through
// a Lobby, and this helper reads them back raw so that the bytes are checked without the code
// under test; a file that cannot be opened reads as empty. The record parsers take the body after
// the header line, so tests that start from a written record skip the header's length first. Many
// cases also fix how missing or out-of-range numbers are repaired.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(LanStateFile, ReadsLegacyAndCurrentLayoutsAndRepairsTheirNumbers) {
    struct Case {
        const char* name;
        const char* text;
        int seats, host;
        const char* names[3];
        const char* caps;
    };
    const Case cases[] = {
        {"legacy nine lines, host in seat 1", "R\nG\n1.2.3.4:7777\nA\nB\n0\n1\n\n5\n", 2, 1, {"B", "A", ""}, ""},
        {"line 10 out of range reads as two seats",
         "R\nG\n1.2.3.4:7777\nA\n\n0\n0\n\n5\n9\nA\nC\nida\nidc\ncaps\n",
         2,
         0,
         {"A", "C", ""},
         "caps"},
        {"host seat beyond the seats moves to 0",
         "R\nG\ne:1\nA\n\n0\n7\n\n0\n3\nX\nY\nZ\n\n\n\n",
         3,
         0,
         {"X", "Y", "Z"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lan::State s;
        ASSERT_TRUE(lan::parse_state_file(c.text, s));
        EXPECT_EQ(s.seat_count, c.seats);
        EXPECT_EQ(s.host_seat, c.host);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.seat_names[i], c.names[i]) << i;
        EXPECT_EQ(s.match_caps_text, c.caps);
        // Holds for any id except 0, so it checks that a stored 0 never comes through as the
        // session id.
        EXPECT_EQ(s.session_id, s.session_id ? s.session_id : 1u);
    }
    lan::State s;
    ASSERT_TRUE(lan::parse_state_file("R\nG\ne:1\nA\n\n0\n0\n\n0\n", s));
    // The ninth line is 0 here and is read as 1.
    EXPECT_EQ(s.session_id, 1u);
    EXPECT_FALSE(lan::parse_state_file("R\nG\n\n", s)) << "no endpoint, no room";
}

TEST(LanStateFile, EightSeatsWriteEveryLineAndTheFileIsPrivateAndWholeAfterARename) {
    lan::Lobby l;
    l.file_path = "room.txt";
    lan::State s;
    s.room_name = "R";
    s.game_name = "G";
    s.endpoint = "0.0.0.0:7777";
    s.seat_count = 8;
    for (int i = 0; i < 8; ++i) {
        s.seat_names[i] = "n" + std::to_string(i);
        s.seat_ids[i] = "i" + std::to_string(i);
    }
    ASSERT_TRUE(l.write_state(s));
    const std::string text = slurp("room.txt");
    EXPECT_EQ(
        text,
        "R\nG\n0.0.0.0:7777\nn0\nn1\n0\n0\n\n1\n8\nn0\nn1\nn2\nn3\nn4\nn5\nn6\nn7\ni0\ni1\ni2\ni3\ni4\ni5\ni6\ni7\n");
    struct stat st {};
    ASSERT_EQ(stat("room.txt", &st), 0);
    // Only the owner may read or write the file. The mask drops the file type bits that st_mode
    // also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lan::State back;
    ASSERT_TRUE(l.read_state(back));
    EXPECT_EQ(back.seat_ids[7], "i7");
    // No temporary is left beside it.
    int files = 0;
    // Counts every other entry in the working directory, so this needs a directory that holds
    // nothing but the room file.
    for (const auto& e : std::filesystem::directory_iterator(".")) files += e.path().filename() != "room.txt";
    EXPECT_EQ(files, 0);
}

TEST(LanStateFile, ARemoteGuestsWriteLeavesTheFileAndTheFileReaderWantsOurGame) {
    lan::Lobby host;
    host.file_path = "room.txt";
    host.game_name = "Kestravo";
    // The create is refused, so no room is open and the state is written by hand below. The write
    // still reaches the file because this lobby has not joined anyone.
    ASSERT_EQ(host.create("R", 0, "", 2), lan::kBadTarget);
    lan::State s;
    s.endpoint = "0.0.0.0:7777";
    s.game_name = "Other";
    ASSERT_TRUE(host.write_state(s));
    const std::string before = slurp("room.txt");
    lan::State got;
    EXPECT_TRUE(host.read_state(got));
    // read_state accepts any game's room, while read_file_state compares the game name with the
    // lobby's own and turns this one down.
    EXPECT_FALSE(host.read_file_state(got)) << "another game's room";

    lan::Lobby guest;
    guest.file_path = "room.txt";
    // Joining makes this lobby a remote guest. From then on its write_state keeps the state in
    // memory and its read_state returns that copy, so a guest sharing the directory cannot
    // overwrite the host's room file.
    ASSERT_EQ(guest.join("127.0.0.1:9", ""), lan::kOk);
    lan::State mine;
    mine.endpoint = "1.2.3.4:5";
    mine.room_name = "in memory";
    ASSERT_TRUE(guest.write_state(mine));
    EXPECT_EQ(slurp("room.txt"), before);
    ASSERT_TRUE(guest.read_state(got));
    EXPECT_EQ(got.room_name, "in memory");
    guest.leave();
}

TEST(LanStateFile, GameNamesAreCleanedAndCut) {
    std::string name(70, 'x');
    name[3] = '\t';
    const std::string c = lan::clean_game_name(name);
    // The limit is 63 bytes. A tab becomes a space and keeps its place, and an empty name gets a
    // default.
    EXPECT_EQ(c.size(), 63u);
    EXPECT_EQ(c[3], ' ');
    EXPECT_EQ(lan::clean_game_name(""), "PSX");
}

// A room or game name longer than the list keeps ends before its last whole
// character: 16 four-byte emoji are 64 bytes, one over.
TEST(LanRecords, LongNamesAreCutBeforeACharacter) {
    std::string emoji;
    for (int i = 0; i < 16; ++i) emoji += "\xF0\x9F\x98\x80";
    // A plain cut at 63 bytes would leave three bytes of the sixteenth emoji, which is not valid
    // UTF-8. Cutting back to a whole character leaves 15 times 4, or 60 bytes.
    const std::string fifteen = emoji.substr(0, 60);
    lan::Room r;
    ASSERT_TRUE(lan::parse_beacon((emoji + "\n" + emoji + "\ne:1\n1\n2\n0\n5").c_str(), r));
    EXPECT_EQ(r.name, fifteen);
    EXPECT_EQ(r.game, fifteen);
    EXPECT_EQ(lan::clean_game_name(emoji), fifteen);
    EXPECT_EQ(lan::cut_text("abc", 2), "ab");
}

TEST(LanPassword, IsKeptSaltedAndChecked) {
    const std::string a = lan::hash_password("pw"), b = lan::hash_password("pw");
    EXPECT_NE(a, b) << "a fresh salt each time";
    EXPECT_EQ(a.find("pw"), std::string::npos);
    // The salt has to be readable from the stored text, or a second hash of the same password
    // could not be compared with it.
    EXPECT_TRUE(lan::password_matches(a, "pw"));
    EXPECT_FALSE(lan::password_matches(a, "pW"));
    EXPECT_FALSE(lan::password_matches(a, ""));
    // An empty stored text means the room has no password, so whatever the player typed is
    // accepted.
    EXPECT_TRUE(lan::password_matches("", "anything"));
    EXPECT_FALSE(lan::password_matches("pw", "pw")) << "a plain stored text is no hash";
}

TEST(LanRecords, BeaconOfAFourSeatRoomAndItsClampedTiming) {
    lan::State s;
    s.room_name = "Den";
    s.game_name = "Kestravo";
    s.endpoint = "0.0.0.0:7777";
    s.seat_count = 4;
    s.seat_names[0] = "A";
    s.seat_names[2] = "C";
    s.session_id = 42;
    char buf[768];
    // The player count comes from the named seats, so seats 0 and 2 give 2 despite the gap between
    // them. Delay 25 is lowered to 20 and prediction 1 is raised to 2 as the record is written.
    const int n = lan::format_beacon(buf, sizeof buf, s, 25, 1, 1);
    EXPECT_EQ(std::string(buf, n), "TAVR1 BEACON\nDen\nKestravo\n0.0.0.0:7777\n2\n4\n0\n42\n20\n2\n1\n");
    lan::Room r;
    // The header "TAVR1 BEACON" and its line break take 13 bytes.
    ASSERT_TRUE(lan::parse_beacon(buf + 13, r));
    EXPECT_EQ(r.players, 2);
    EXPECT_EQ(r.seats, 4);
    EXPECT_EQ(r.input_delay, 20);
}

TEST(LanRecords, BeaconReaderDefaultsAndClamps) {
    struct Case {
        const char* body;
        bool ok;
        int seats, delay, prediction, rollback;
    };
    // The first record stops after the session id, and its missing settings become delay 6,
    // prediction 10 and rollback on. The second is clamped: 12 seats to 8, delay 1 to 2,
    // prediction 40 to 16. A record whose session id is missing or blank is refused, since both of
    // the last two end there.
    const Case cases[] = {
        {"R\nG\ne:1\n1\n2\n0\n5", true, 2, 6, 10, 1},
        {"R\nG\ne:1\n1\n12\n0\n5\n1\n40\n0\n", true, 8, 2, 16, 0},
        {"R\nG\ne:1\n1\n2\n0", false, 0, 0, 0, 0},
        {"R\nG\ne:1\n1\n2\n0\n", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        lan::Room r;
        ASSERT_EQ(lan::parse_beacon(c.body, r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.seats, c.seats);
        EXPECT_EQ(r.input_delay, c.delay);
        EXPECT_EQ(r.input_prediction, c.prediction);
        EXPECT_EQ(r.rollback, c.rollback);
    }
}

TEST(LanRecords, JoinTailCarriesTheOffersTheBuildAndTheGame) {
    lan::LocalOffers o;
    o.bios_valid = true;
    o.prefer_openbios = false;
    o.can_openbios = false;
    o.can_scph1001 = true;
    o.retail_crc = 0x1234abcd;
    o.has_card = true;
    o.share = false;
    char buf[640];
    int n = std::snprintf(buf, sizeof buf, "TAVR3 JOIN\nid\nAnn\n\n");
    // The tail is added at offset n, and n is moved to the new end, which is why the next line can
    // use it as the whole length.
    lan::append_join_tail(buf, sizeof buf, n, o, "1.2", "Kestravo");
    const std::string rec(buf, n);
    EXPECT_EQ(rec, "TAVR3 JOIN\nid\nAnn\n\nscph1001\n0\n1\n1\n0\n1234abcd\n1.2\nKestravo\n");
    struct Case {
        const char* tail;
        int valid, prefer, can_open, can_retail;
        uint32_t crc;
        int card_valid;
    };
    // The third line says whether the named BIOS can be used. When it is 0 the seat falls back to
    // OpenBIOS and the CRC is dropped, as the second row shows. An unknown token gives the
    // OpenBIOS defaults but the card lines after it are still read; an empty tail leaves the card
    // invalid too.
    const Case cases[] = {
        {"scph1001\n0\n1\n1\n0\n1234abcd\n1.2\nG\n", 1, 0, 0, 1, 0x1234abcd, 1},
        {"scph1001\n0\n0\n1\n0\n1234abcd\n", 1, 0, 1, 0, 0, 1},
        {"other\n1\n1\n1\n1\n", 0, 1, 1, 0, 0, 1},
        {"", 0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        lan::SlotBios b;
        lan::SlotCard k;
        lan::parse_join_tail(c.tail, b, k);
        EXPECT_EQ(b.valid, c.valid);
        EXPECT_EQ(b.prefer_openbios, c.prefer);
        EXPECT_EQ(b.can_openbios, c.can_open);
        EXPECT_EQ(b.can_scph1001, c.can_retail);
        EXPECT_EQ(b.retail_crc, c.crc);
        EXPECT_EQ(k.valid, c.card_valid);
    }
}

TEST(LanRecords, UpdatesDecodeTheirRevisions) {
    lan::State s;
    // Seat count 12 becomes 8, host seat 9 becomes 0 and session id 0 becomes 1. Eight pairs of id
    // and name follow.
    ASSERT_EQ(lan::parse_update_v3("12\n9\n0\n0\na\nA\nb\nB\nc\nC\nd\nD\ne\nE\nf\nF\ng\nG\nh\nH", s), 0);
    EXPECT_EQ(s.seat_count, 8);
    EXPECT_EQ(s.host_seat, 0);
    EXPECT_EQ(s.session_id, 1u);
    EXPECT_EQ(s.seat_names[7], "H") << "the last name may end the datagram";
    EXPECT_EQ(lan::parse_update_v3("2\n0\n0\n5\na\nA\n", s), -1) << "the second seat's id is missing";
    // Revision 2 has names without ids. The host's name is taken from its seat, so host seat 1
    // gives B.
    ASSERT_EQ(lan::parse_update_v2("2\n1\n1\n5\nA\nB", s), 0);
    EXPECT_EQ(s.host_name, "B");
    EXPECT_TRUE(s.started);

    // What a host sends, revision 5 with offers, reads back whole.
    lan::State in;
    in.seat_count = 3;
    in.host_seat = 1;
    in.session_id = 77;
    in.seat_ids[0] = "x";
    in.seat_names[0] = "X";
    in.seat_ids[1] = "y";
    in.seat_names[1] = "Y";
    lan::SlotBios bios[8];
    lan::SlotCard cards[8];
    bios[0] = lan::slot_bios_from(false, false, true, 0);
    cards[1] = {1, 1, 1};
    const std::string v5 = lan::format_updates(in, bios, cards, 1, 5);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix:
    // seats, host seat, started, session id and the allow flag.
    ASSERT_EQ(v5.rfind("TAVR5 UPDATE\n3\n1\n0\n77\n1\n", 0), 0u) << v5;
    lan::State out;
    lan::SlotBios ob[8];
    lan::SlotCard oc[8];
    int allow = 0;
    ASSERT_EQ(lan::parse_update_v45(v5.c_str() + 13, 5, out, ob, oc, &allow), 0);
    EXPECT_EQ(allow, 1);
    EXPECT_EQ(out.seat_names[1], "Y");
    EXPECT_EQ(ob[0].can_scph1001, 1);
    EXPECT_EQ(ob[0].prefer_openbios, 0);
    EXPECT_EQ(oc[1].share, 1);
    EXPECT_EQ(oc[0].valid, 0);
    EXPECT_TRUE(ob[1].file.empty());
    EXPECT_EQ(v5.find("bios_files"), std::string::npos) << "no seat boots a file: the record is as before";

    // The host boots its own image in place of OpenBIOS: revision 5 names it
    // after the seats, where a reader of the seats alone stops.
    bios[1] = lan::slot_bios_from(true, false, false, 0);
    // The path carries folders and a control character. Only the last part is sent, without that
    // character, so it arrives as bootrom.rom.
    bios[1].file = "/opt/ps1/boot\x01rom.rom";
    bios[1].file_crc = 0x2a5afb6f;
    const std::string named = lan::format_updates(in, bios, cards, 1, 5);
    lan::SlotBios unnamed[8] = {bios[0], bios[1]};
    unnamed[1].file.clear();
    // The same update without a file name gives the exact text up to the end of the seats, which
    // lets the next checks split off the added block.
    const std::string seats = lan::format_updates(in, unnamed, cards, 1, 5);
    EXPECT_EQ(named.substr(0, seats.size()), seats);
    // The block has two lines for each of the three seats, a name and a CRC in hex. Seats 0 and 2
    // leave both blank.
    EXPECT_EQ(named.substr(seats.size()), "bios_files\n\n\nbootrom.rom\n2a5afb6f\n\n\n");
    ASSERT_EQ(lan::parse_update_v45(named.c_str() + 13, 5, out, ob, oc, &allow), 0);
    EXPECT_EQ(ob[1].file, "bootrom.rom");
    EXPECT_EQ(ob[1].file_crc, 0x2a5afb6fu);
    EXPECT_TRUE(ob[0].file.empty()) << "a seat that prefers its retail dump names no file";
    // Revision 4 has no such block, so the file name must not appear there at all.
    EXPECT_EQ(lan::format_updates(in, bios, cards, 1, 4).find("bootrom"), std::string::npos);
    // A block cut short, or a CRC that does not read, names nothing.
    for (const char* tail : {"bios_files\n\n\nbootrom.rom\n", "bios_files\n\n\nbootrom.rom\nzz\n\n\n"}) {
        const std::string cut = seats + tail;
        ASSERT_EQ(lan::parse_update_v45(cut.c_str() + 13, 5, out, ob, oc, &allow), 0) << tail;
        // ob still held bootrom.rom from the good record above, so this also shows that each parse
        // clears an old name. The damaged block does not reject the update itself.
        EXPECT_TRUE(ob[1].file.empty()) << tail;
    }
}

TEST(LanRecords, StartRecordsCarryTheMatchSettings) {
    lan::StartFields f;
    f.session_id = 9;
    f.delay = 30;
    f.prediction = 4;
    f.rollback = 1;
    f.bios_token = "scph1001";
    f.bios_crc = 0xdeadbeef;
    const std::string v1 = lan::format_start(false, f);
    // Delay 30 is written as 20, so the reader below gets the clamped value and not the one the
    // fields held.
    EXPECT_EQ(v1, "TAVR1 START\n9\n20\n4\n1\nscph1001\n0\ndeadbeef\n");
    lan::StartFields got;
    lan::parse_start(v1.c_str() + 12, false, got);
    EXPECT_EQ(got.session_id, 9u);
    EXPECT_EQ(got.delay, 20);
    EXPECT_EQ(got.bios_token, "scph1001");
    EXPECT_EQ(got.bios_crc, 0xdeadbeefu);
    f.caps_text = "{\"m\":1}";
    // True selects the longer record that also carries the caps text. Its header is 12 bytes long
    // as well, so the same offset reaches the body.
    const std::string v6 = lan::format_start(true, f);
    lan::StartFields g6;
    lan::parse_start(v6.c_str() + 12, true, g6);
    EXPECT_EQ(g6.caps_text, "{\"m\":1}");
    lan::StartFields bare;
    lan::parse_start("5\n3\n", false, bare);
    EXPECT_EQ(bare.bios_token, "openbios") << "a start without its token runs OpenBIOS";
}

}  // namespace
