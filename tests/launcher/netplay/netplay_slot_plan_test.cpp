// The game's slot plan for a match and the after-Play copy of the agreed
// launch into the start configuration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morvek_launcher.h"
#include "psx_lobby.h"
#include "psx_netplay_config.h"
#include "startup/lobby_table.h"
#include "startup/netplay_admission.h"
#include "startup/netplay_table.h"

// Guest seats are gathered without free places (-1), the host's seat and duplicates, then sorted
// and given slots from 1 up. Seats 3, 1, 1, -1, 0 with host 0 leave 1 and 3, so seat 3 gets slot
// 2, the count is 3 and the mask is binary 111, which is 7.
TEST(NetplaySlotPlan, GuestSeatsTakeSlotsInSeatOrder) {
    struct Case {
        const char* name;
        std::vector<int> seats;
        int host, local;
        bool is_host;
        int local_slot, slot_count;
        unsigned mask;
        // Index 0 stands for slot 1, the first guest slot, because the host's slot 0 is not in
        // this list.
        std::vector<int> seat_of_slot;
    };
    // In the nine-seat row the limit applies in list order before sorting: 9 down to 2 are taken
    // and seat 1 is left over, so the local guest in seat 1 gets -1. Eight guests and the host
    // make 9 slots, with mask 511. With no guests the count still stays at two, with mask 3.
    const Case cases[] = {
        {"seats 3 and 1 for a guest in seat 3", {3, 1, 1, -1, 0}, 0, 3, false, 2, 3, 7, {1, 3}},
        {"the host keeps slot 0", {3, 1, 1, -1, 0}, 0, 0, true, 0, 3, 7, {1, 3}},
        {"no guests still make two slots", {0}, 0, 0, true, 0, 2, 3, {}},
        {"no seats at all", {}, 0, 0, true, 0, 2, 3, {}},
        {"nine guest seats use the first eight",
         {9, 8, 7, 6, 5, 4, 3, 2, 1},
         0,
         1,
         false,
         -1,
         9,
         511,
         {2, 3, 4, 5, 6, 7, 8, 9}},
        {"a guest missing from the seats has no slot", {1}, 0, 2, false, -1, 2, 3, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetplaySlotPlan plan;
        const unsigned mask =
            netplay_plan_session_slots(c.seats.data(), int(c.seats.size()), c.host, c.local, c.is_host, plan);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(plan.occupied_mask, c.mask);
        EXPECT_EQ(plan.local_slot, c.local_slot);
        EXPECT_EQ(plan.slot_count, c.slot_count);
        // All eight guest entries are checked; those past the expected list must hold -1, since 0
        // is a real seat.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(plan.seat_of_slot[i], i < c.seat_of_slot.size() ? c.seat_of_slot[i] : -1) << i;
    }
}

TEST(NetplaySlotPlan, TheAgreedLaunchBecomesTheStartConfiguration) {
    MorvekLauncherCNetplayLaunch l{};
    l.active = 1;
    l.local_slot = 1;
    std::snprintf(l.host_endpoint, sizeof l.host_endpoint, "0.0.0.0:0");
    std::snprintf(l.guest_endpoint, sizeof l.guest_endpoint, "127.0.0.1:17777");
    l.session_id = 0;
    l.input_delay = 4;
    // Above the highest value the configuration takes: 40 comes out as 16.
    l.input_prediction = 40;
    l.rollback = 1;
    l.slot_count = 2;
    l.plan_slot_count = 2;
    l.plan_occupied_mask = 3;
    l.plan_valid = 1;
    l.plan_host_seat = 0;
    // The zeroed struct would name seat 0 for the unused entries, so they are set to -1 before the
    // one guest is entered.
    for (int& s : l.plan_slot_seats) s = -1;
    l.plan_slot_seats[0] = 1;
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    netplay_launch_to_config(l, cfg);
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.local_slot, 1);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_STREQ(cfg.bind, "0.0.0.0:0");
    EXPECT_STREQ(cfg.peer, "127.0.0.1:17777");
    EXPECT_EQ(cfg.session_id, 1u) << "a session is never 0";
    EXPECT_EQ(cfg.prediction, 16);
    EXPECT_EQ(cfg.rollback, 1);
    EXPECT_EQ(cfg.slot_count, 2);
    EXPECT_EQ(cfg.occupied_mask, 3u);
    // The configuration's list includes the host, so it is shifted by one against the launch:
    // entry 0 comes from plan_host_seat and entry 1 from plan_slot_seats[0].
    EXPECT_EQ(cfg.seat_of_slot[0], 0);
    EXPECT_EQ(cfg.seat_of_slot[1], 1);
    EXPECT_EQ(cfg.seat_of_slot[2], -1);
    EXPECT_EQ(cfg.host_relay, 0);
    EXPECT_EQ(cfg.ice_host_relay, 0);
}

// The relay paths of a launch reach the start configuration apart: the ICE
// hub is not the plain host relay.
TEST(NetplayLaunchCopy, TheHostRelayAndTheIceHubAreTheirOwnFlags) {
    // The first two rows set one relay flag alone, so a copy that let either leak into the other
    // would fail.
    const struct { int host_relay, ice_hub, host_spectates; } cases[] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    for (const auto& c : cases) {
        MorvekLauncherCNetplayLaunch l{};
        l.active = 1;
        l.host_relay = c.host_relay;
        l.ice_hub = c.ice_hub;
        l.spectator_relay = c.host_spectates;
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        netplay_launch_to_config(l, cfg);
        EXPECT_EQ(cfg.host_relay, c.host_relay);
        EXPECT_EQ(cfg.ice_host_relay, c.ice_hub);
        EXPECT_EQ(cfg.host_spectates, c.host_spectates);
    }
}

// The headers must be skipped first, since the status line and a content length hold digits too. A
// run of 70 digits is cut to its first 63 characters, and a body without digits gives an empty
// string.
TEST(NetplayEchoReply, ThePublicAddressIsTheFirstRunOfDigitsAndDotsOfTheBody) {
    const std::string long_run(70, '1');
    const struct {
        std::string reply, address;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nip=203.0.113.7\n", "203.0.113.7"},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nyour address: 198.51.100.2", "198.51.100.2"},
        {"HTTP/1.1 200 OK\r\n\r\n" + long_run, long_run.substr(0, 63)},
        // no empty line: the whole reply is the body, its status line first
        {"203.0.113.9 is you", "203.0.113.9"},
        {"HTTP/1.1 200 OK\r\n\r\nnothing here", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(netplay_echo_reply_address(c.reply), c.address) << c.reply;
}

// The session BIOS a launch names: only the two tokens a match can boot, the
// CRC kept for the retail one alone.
TEST(NetplaySessionBios, OnlyTheOpenAndTheRetailTokensAreKept) {
    const struct {
        const char* token;
        uint32_t crc;
        const char* kept;
        uint32_t kept_crc;
    } cases[] = {
        {"scph1001", 0x37157331u, "scph1001", 0x37157331u},
        {"openbios", 0x1234u, "openbios", 0u},
        {"scph5501", 0x1234u, "", 0u},
        {"", 0u, "", 0u},
        {nullptr, 0u, "", 0u},
    };
    for (const auto& c : cases) {
        // A valid token and a CRC are put in place before each case, so a refused or null token
        // has to clear both and not just leave the old choice standing.
        netplay_set_session_bios("openbios", 9);
        lobby_table_set_session_bios(c.token, c.crc);
        EXPECT_STREQ(netplay_session_bios_token(), c.kept) << (c.token ? c.token : "(null)");
        EXPECT_EQ(netplay_session_bios_crc(), c.kept_crc) << (c.token ? c.token : "(null)");
    }
    // The choice outlives the test in process-wide state, so it is emptied here.
    netplay_set_session_bios("", 0);
}

// An image that is no known retail model is never offered as one, wherever
// it comes from; without any, the open BIOS is preferred.
TEST(NetplayBiosOffer, OnlyAKnownRetailDumpIsOffered) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_bios_offer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path junk = dir / "junk.bin";
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before it is read.
    std::ofstream(junk, std::ios::binary) << std::string(512 * 1024, '\x5a');
    const struct {
        const char* what;
        std::string given;
        std::filesystem::path remembered;
        bool boot_rom;  // bootrom.rom beside the program
        // Compared only when no OpenBIOS is built in. A given path that does not exist yields no
        // file even with bootrom.rom present: the boot ROM stands in only when nothing was chosen.
        const char* file;  // what the session boots, without a built-in OpenBIOS
    } cases[] = {
        {"nothing chosen", "", {}, false, ""},
        {"a 512 KiB image of no known model given", junk.string(), {}, true, "junk.bin"},
        {"the same remembered", "", junk, true, "junk.bin"},
        {"a given path that does not exist", (dir / "gone.bin").string(), {}, true, ""},
        {"nothing chosen, the boot ROM beside the program", "", {}, true, "bootrom.rom"},
    };
    for (const auto& c : cases) {
        // The cases share one directory, so the boot ROM of the case before is removed first;
        // removing a file that is not there is no error.
        std::filesystem::remove(dir / "bootrom.rom");
        if (c.boot_rom) std::ofstream(dir / "bootrom.rom", std::ios::binary) << std::string(1024, '\x11');
        const PsxLobbyBiosOffer o = lobby_table_bios_offer(c.given.c_str(), dir, c.remembered);
        EXPECT_EQ(o.valid, 1) << c.what;
        EXPECT_EQ(o.can_scph1001, 0) << c.what;
        EXPECT_EQ(o.retail_crc, 0u) << c.what;
        EXPECT_EQ(o.prefer_openbios, 1) << c.what;
        if (o.can_openbios) {
            EXPECT_STREQ(o.file, "") << c.what << ": the built-in OpenBIOS boots";
        } else {
            EXPECT_STREQ(o.file, c.file) << c.what;
            // The file's CRC is non-zero exactly when a file is named.
            EXPECT_EQ(o.file_crc != 0, c.file[0] != 0) << c.what;
        }
    }
    std::filesystem::remove_all(dir);
}
