// The seats' BIOS settlement and the texts a player reads about a match.
#include <gtest/gtest.h>

#include <string>

#include "psx_netplay_texts.h"

namespace {

// Settles each list of seats on one BIOS and checks the refusal text built from the same result.
// The tokens at the end name the choices: 0 is OpenBIOS, 1 the scph1001 dump, and 2, with an empty
// token, a refusal.
TEST(NetplayTexts, BiosSettlement) {
    // valid, can_openbios, can_scph1001, prefer_openbios, crc, is_host
    const NetplayBiosSeat dump_host{1, 1, 1, 0, 0x1234, 1}, dump_guest{1, 1, 1, 0, 0x1234, 0},
        prefers_host{1, 1, 1, 1, 0x1234, 1}, prefers_guest{1, 1, 1, 1, 0x1234, 0},
        no_openbios_guest{1, 0, 1, 0, 0x1234, 0}, no_dump{1, 1, 0, 0, 0, 0}, no_offer{0, 0, 0, 0, 0, 0},
        other_dump_no_openbios{1, 0, 1, 0, 0x9999, 0}, other_dump{1, 1, 1, 0, 0x9999, 0},
        no_dump_no_openbios{1, 0, 0, 0, 0, 0};
    // a and b index the seats that stand in the way, -1 for none. One guest's wish for OpenBIOS
    // does not outvote a shared dump, yet two different dumps fall back to OpenBIOS although
    // neither seat prefers it.
    struct Case {
        const char* what;
        std::vector<NetplayBiosSeat> seats;
        uint32_t choice, crc;
        int32_t a, b;
    } cases[] = {
        {"same dump, nobody prefers OpenBIOS", {dump_host, dump_guest}, 1, 0x1234, -1, -1},
        {"same dump, all prefer OpenBIOS", {prefers_host, prefers_guest}, 0, 0, -1, -1},
        {"only the guest prefers OpenBIOS", {dump_host, prefers_guest}, 1, 0x1234, -1, -1},
        {"a seat without a dump, one without OpenBIOS", {no_openbios_guest, no_dump}, 2, 0, 1, -1},
        {"no offer first", {no_offer, no_dump_no_openbios}, 2, 0, 0, -1},
        {"nobody offered", {no_offer, no_offer}, 0, 0, -1, -1},
        {"different dumps, all have OpenBIOS", {dump_host, other_dump}, 0, 0, -1, -1},
        {"different dumps, one without OpenBIOS", {dump_host, other_dump_no_openbios}, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const NetplayBiosSettlement s = netplay_bios_settle(nullptr, c.seats.data(), c.seats.size());
        EXPECT_EQ(s.choice, c.choice) << c.what;
        EXPECT_EQ(s.retail_crc, c.crc) << c.what;
        EXPECT_EQ(s.seat_a, c.a) << c.what;
        EXPECT_EQ(s.seat_b, c.b) << c.what;
        // text starts uninitialised, so the describer has to write a terminator even when there is
        // nothing to refuse, or the empty comparison would read garbage.
        char text[256];
        netplay_bios_describe_refusal(&s, c.seats.data(), c.seats.size(), text, sizeof text);
        if (c.choice != 2) {
            EXPECT_STREQ(text, "") << c.what;
        } else if (c.b >= 0) {
            EXPECT_STREQ(text,
                         "Players use different BIOS images (BIOS 00001234 and BIOS 00009999), and not everyone has "
                         "OpenBIOS. Use the same BIOS dump.")
                << c.what;
        } else {
            EXPECT_STREQ(text,
                         "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                         "OpenBIOS.")
                << c.what;
        }
    }
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayTexts, CrcTexts) {
    // A CRC is exactly eight hex digits in either case, with white space around them ignored.
    // Seven digits, nine digits, a g or an empty text give 0, as null does, so 0 stands for no CRC
    // and formats as an empty text.
    const struct {
        const char* text;
        uint32_t crc;
    } parsed[] = {{"  00c0ffee\n", 0x00C0FFEE},
                  {"\t00C0FFEE \r\n", 0x00C0FFEE},
                  {"0c0ffee", 0},
                  {"000c0ffee", 0},
                  {"00c0ffeg", 0},
                  {"", 0}};
    for (const auto& p : parsed) EXPECT_EQ(netplay_bios_parse_crc(p.text), p.crc) << p.text;
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
    char buf[16] = "x";
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_format_crc(0xC0FFEE, buf, sizeof buf);
    EXPECT_STREQ(buf, "00c0ffee");
}

TEST(NetplayTexts, StartFailureAndExitTexts) {
    // For code -3 the stage chooses the sentence, and at stage 1 the error number chooses the
    // advice: 98, 10013 and 99 have their own, while 5 gets none and quotes err_text. An empty
    // host in bind is shown as 0.0.0.0. In the last row the missing library wins over code and
    // error.
    struct Case {
        int code;
        bool has;
        const char* bind;
        int stage, err;
        const char* err_text;
        const char* text;
    } cases[] = {
        {-3, true, ":7777", 1, 98, nullptr,
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
         "holds that port. Choose another port and start again."},
        {-3, true, "127.0.0.1:80", 1, 10013, nullptr,
         "Netplay could not open UDP port 80 on 127.0.0.1 (system error 10013). The operating system does not allow "
         "this port. Choose another port and start again."},
        {-3, true, "10.9.9.9:7777", 1, 99, nullptr,
         "Netplay could not listen on 10.9.9.9 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, true, "1.2.3.4:7777", 1, 5, "I/O error",
         "Netplay could not open UDP port 7777 on 1.2.3.4 (system error 5: "
         "I/O error)."},
        {-3, true, "1.2.3.4:7777", 3, 5, "bad\x01", "Netplay could not open a network socket (system error 5)."},
        {-3, true, "nowhere", 2, 0, nullptr,
         "Netplay could not start: \"nowhere\" is not an address and a port to listen on."},
        {-4, true, "", 0, 0, nullptr, "Netplay could not start the online connection."},
        {-9, true, "", 0, 0, nullptr, "Netplay could not start (code -9)."},
        {-3, false, "", 1, 98, nullptr, "This build has no netplay: it was built without the netplay library."},
    };
    for (const Case& c : cases) {
        char buf[512];
        netplay_start_failure_text(c.code, c.has, c.bind, nullptr, c.stage, c.err, c.err_text, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
    // Eight bytes hold seven characters and the terminator, so the sentence is cut to "Netplay"
    // instead of running past the buffer.
    char small[8];
    netplay_start_failure_text(-4, true, "", "", 0, 0, nullptr, small, sizeof small);
    EXPECT_STREQ(small, "Netplay");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    // An unknown reason and a null one give null, not an empty string, so a caller has to test the
    // result before printing it.
    EXPECT_EQ(netplay_exit_reason_text("netplay_unknown"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, BootAndLanChecks) {
    NetplayBootModes host{5, 0, 1}, local{1, 0, 1};
    // The modes are compared as truth values, and true means that local had to change: skip_wanted
    // 1 against the host's 0 takes over the 0.
    EXPECT_FALSE(netplay_boot_mode_settle(&host, &local)) << "5 and 1 are both true";
    EXPECT_EQ(local.hle_wanted, 1u);
    local.skip_wanted = 1;
    EXPECT_TRUE(netplay_boot_mode_settle(&host, &local));
    EXPECT_EQ(local.skip_wanted, 0u);
    // The arguments are start, now and limit. A start of 0 counts as not started, so 5000 is not
    // final; from 1000 the limit is reached at exactly 4000, as 4000 - 1000 = 3000.
    EXPECT_FALSE(netplay_boot_mismatch_final(0, 5000, 3000));
    EXPECT_FALSE(netplay_boot_mismatch_final(1000, 3999, 3000));
    EXPECT_TRUE(netplay_boot_mismatch_final(1000, 4000, 3000));

    // The version is the seventh line and the game the eighth. The carriage return goes and the
    // control bytes turn into question marks, while spaces and the UTF-8 bytes stay.
    const char* tail = "1\n2\n3\n4\n5\n6\n v1.2\x01 \r\nCaf\xC3\xA9 \x02\n9";
    char v[32], g[32];
    netplay_lan_join_version(tail, v, sizeof v);
    netplay_lan_join_game(tail, g, sizeof g);
    EXPECT_STREQ(v, " v1.2? ");
    EXPECT_STREQ(g, "Caf\xC3\xA9 ?");
    netplay_lan_join_version("1\n2", v, sizeof v);
    EXPECT_STREQ(v, "");
    EXPECT_TRUE(netplay_lan_version_ok(" ", nullptr));
    EXPECT_TRUE(netplay_lan_version_ok("\tv1 \n", "v1"));
    EXPECT_FALSE(netplay_lan_version_ok("v1", "v2"));
    // Unlike the version, where blank matches absent, an empty game does not match another empty
    // one.
    EXPECT_FALSE(netplay_lan_game_ok("", ""));
    EXPECT_TRUE(netplay_lan_game_ok(" Demo", "Demo\r\n"));
}

}  // namespace
