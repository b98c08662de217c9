// The room side of the lobby client, in process: request texts, server room
// messages, seats and endpoints, the launch decision, match settings as text,
// automatch and the launch record. The client is connected but never
// upgraded, so every request it makes stays readable in its send queue.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lobby/lobby_client.h"
#include "psx_host_time.h"
#include "mnet_ice.h"
#include "psx_lobby.h"
#include "psx_netplay_texts.h"

using nlohmann::json;

namespace {

// Adapts the lobby's settle callback to the netplay BIOS library. It copies the n entries into
// seats, so n must stay within the 16 of the local array. A return of 0 means token and crc were
// written. A return of 1 means only the refusal text was, and token and crc keep whatever they
// held.
int real_settle(const PsxLobbyBiosEntry* e, int n, char* token, size_t ts, uint32_t* crc, char* refusal, size_t rs) {
    NetplayBiosSeat seats[16]{};
    for (int i = 0; i < n; ++i)
        seats[i] = {e[i].valid,           e[i].can_openbios, e[i].can_scph1001,
                    e[i].prefer_openbios, e[i].retail_crc,   e[i].is_host};
    NetplayBiosSettlement s{};
    netplay_bios_settle(&s, seats, size_t(n));
    // Choice 2 is the refusal. It has no token, so this branch must return before the token and
    // CRC are written below.
    if (s.choice == 2) {
        netplay_bios_describe_refusal(&s, seats, size_t(n), refusal, rs);
        return 1;
    }
    std::snprintf(token, ts, "%s", netplay_bios_token(s.choice));
    *crc = s.retail_crc;
    return 0;
}

// The services table holds plain function pointers without a context argument, so the profile a
// test picks has to live at namespace scope. Null stands for a title without a profile. SetUp puts
// it back to null so that one test's choice doesn't reach the next.
const char* g_profile = nullptr;
const char* profile() { return g_profile; }

class LobbyRoom : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture per test, so no room, queue or automatch state carries over
    // from one test to another.
    std::unique_ptr<lobby::Client> c = std::make_unique<lobby::Client>();
    void SetUp() override {
        // Static storage keeps the table valid after SetUp returns, since only its address is
        // handed over.
        static const PsxLobbyServices s{real_settle, profile};
        psx_lobby_set_services(&s);
        g_profile = nullptr;
        // Makes this client the one the psx_lobby_ calls act on. That is why tests can set a field
        // through c and then see it through the C interface.
        lobby::use(c.get());
        // Gives the client an open descriptor without a network. Together with the connected flag
        // set next, it lets requests be accepted and queued.
        c->fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        c->connected = true;
        c->player_id = "p-ann";
        c->display_name = "Ann";
        c->game_name = "Kestravo";
        c->game_version = "1.2";
        c->url.host = "lobby.example.org";
    }
    // Runs before the fixture's members are destroyed, so the lobby lets go of the client before
    // the unique_ptr frees it.
    void TearDown() override {
        lobby::use(nullptr);
        psx_lobby_set_services(nullptr);
    }
    // Passes a message to the handler as though it had come from the server. The call is
    // synchronous, so its effects can be checked on the next line.
    void feed(const json& j) {
        const std::string t = j.dump();
        lobby::handle_server_json(*c, t.c_str(), t.size());
    }
    // the queued requests, emptied
    std::vector<std::string> sent() {
        // Copies the texts out before resetting the count. Reading is destructive: a second call
        // returns an empty list until something new is queued, so a test must keep the result if
        // it wants to look twice.
        std::vector<std::string> r;
        for (int i = 0; i < c->queue_count; ++i) r.emplace_back(c->queue[i]);
        c->queue_count = 0;
        return r;
    }
    // Any count other than one gives a placeholder such as "<0 messages>", so a comparison with a
    // request text fails and shows how many there were. It empties the queue as well.
    std::string one() {
        const auto s = sent();
        return s.size() == 1 ? s[0] : "<" + std::to_string(s.size()) + " messages>";
    }
    // Puts the client in room L1 as its host, then throws away whatever that queued so that the
    // next check sees only its own requests.
    void host_room() {
        feed({{"op", "created"}, {"lobby_id", "L1"}, {"guest_endpoint", "203.0.113.9:7778"}});
        sent();
    }
};

// The name always contains double quotes, so a text that carries a package also proves that names
// are escaped. The id and feats are copied as given, which lets tests pass in characters the
// encoder refuses.
PsxLobbyPackage pkg(const char* id, const char* feats = "") {
    PsxLobbyPackage p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.ver, sizeof p.ver, "1.0");
    std::snprintf(p.name, sizeof p.name, "Pack \"%s\"", id);
    std::snprintf(p.feats, sizeof p.feats, "%s", feats);
    p.size = 4096;
    return p;
}

// Starts from the library's defaults and marks them valid. The defaults can be read in the create
// text below: aspect 4:3, input delay 6, prediction 10.
PsxLobbyMatchSettings caps() {
    PsxLobbyMatchSettings k;
    psx_lobby_match_settings_reset(&k);
    k.valid = 1;
    return k;
}

// Requests are compared as whole strings, so the order of members, the spacing and the escaping
// are all part of what is held fixed. Adding or moving a member in the client means changing the
// text here.
TEST_F(LobbyRoom, RequestTextsKeepTheServersTemplates) {
    PsxLobbyMatchSettings k = caps();
    // The codeset part is cut off on the way out: "de_DE.UTF-8" is sent as "de_DE".
    std::snprintf(k.language, sizeof k.language, "de_DE.UTF-8");
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, "pw", "0.0.0.0:9000", &k), 0);
    EXPECT_EQ(one(),
              R"({"op":"create","name":"Room","game_name":"Kestravo","game_version":"1.2","password":"pw",)"
              R"("max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:9000","display_name":"Ann","disc_fp":"",)"
              R"("match_caps":{"v":1,"aspect_num":4,"aspect_den":3,"turbo_loads":false,"bios_hle":false,)"
              R"("fast_boot":false,"auto_skip_fmv":false,"input_delay":6,"input_prediction":10,)"
              R"("force_input_relay":false,"force_turn":false,"rollback":false,"multitap_analog":false,)"
              R"("guest_memcard":true,"guest_memcard_active":false,"language":"de_DE","session_bios":"",)"
              R"("session_bios_crc":""}})");
    EXPECT_EQ(psx_lobby_match_caps()->valid, 1) << "the room takes the caps it asked for";

    // join: no mod offer member for 0 packages, refused with 13
    PsxLobbyModOffer offer{};
    offer.valid = 1;
    psx_lobby_set_mod_offer(&offer);
    c->display_name = "Ann \"A\"\n";
    ASSERT_EQ(psx_lobby_join("L9", nullptr, nullptr), 0);
    EXPECT_EQ(one(), R"({"op":"join","lobby_id":"L9","password":"","guest_bind":"0.0.0.0:7778",)"
                     R"("display_name":"Ann \"A\"\n","game_name":"Kestravo","game_version":"1.2","disc_fp":""})");
    offer.count = 1;
    offer.packages[0] = pkg("kestravo.hud", "hud=layout~edges");
    psx_lobby_set_mod_offer(&offer);
    ASSERT_EQ(psx_lobby_join("L9", "", "0.0.0.0:7000"), 0);
    EXPECT_NE(one().find(R"(,"mod_offer":{"pkgs":[{"id":"kestravo.hud","ver":"1.0","name":"Pack \"kestravo.hud\"",)"
                         R"("feats":"hud=layout~edges","builtin":false,"size":4096}]}})"),
              std::string::npos);
    // The count is set straight on the client, past the setter, so it is the join itself that has
    // to refuse it: -1 and nothing queued.
    c->mod_offer.count = 13;
    EXPECT_EQ(psx_lobby_join("L9", "", ""), -1);
    EXPECT_TRUE(sent().empty());
    c->mod_offer = PsxLobbyModOffer{};

    host_room();
    struct Case {
        int from, to;  // from < 0: a kick of `to`
        bool ok;
    };
    // Seat 64 can be kicked and can be moved from, while 8 and 68 lie outside the seats. A move
    // onto the same seat is refused for 3 and for 64 alike.
    for (const Case& t : std::vector<Case>{
             {-1, 8, false}, {-1, 64, true}, {-1, 68, false}, {3, 3, false}, {64, 3, true}, {64, 64, false}}) {
        const int r = t.from < 0 ? psx_lobby_kick(t.to) : psx_lobby_move_member(t.from, t.to);
        EXPECT_EQ(r, t.ok ? 0 : -1) << t.from << "->" << t.to;
        // A refused call must also leave the queue empty, so the number of messages is checked
        // along with the return value.
        const auto s = sent();
        EXPECT_EQ(s.size(), t.ok ? 1u : 0u);
        if (t.ok && t.from < 0) { EXPECT_EQ(s[0], R"({"op":"kick","slot":64})"); }
        if (t.ok && t.from >= 0) { EXPECT_EQ(s[0], R"({"op":"move","from_slot":64,"to_slot":3})"); }
    }

    EXPECT_EQ(psx_lobby_seat_swap_request(1), 0);
    EXPECT_EQ(one(), R"({"op":"seat_swap_request","target_slot":1})");
    EXPECT_EQ(psx_lobby_seat_swap_request(1), -1) << "one request at a time";
    psx_lobby_seat_swap_clear();
    EXPECT_EQ(psx_lobby_seat_swap_request(1), -1) << "clear leaves a pending request";
    // The server's answer is what frees the outgoing request, even when it is a no. After it, -1
    // means that none is pending.
    feed({{"op", "seat_swap_result"}, {"accept", false}});
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);
    feed({{"op", "seat_swap_ask"}, {"asker_player_id", "p-bob"}, {"asker_name", "Bob"}, {"from_slot", 1}});
    char name[64];
    int from = 0;
    ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 1);
    EXPECT_STREQ(name, "Bob");
    EXPECT_EQ(from, 1);
    // The answer takes the player id from the stored ask, so the caller passes only yes or no.
    // Responding also uses up the ask, and the next query finds none.
    EXPECT_EQ(psx_lobby_seat_swap_respond(1), 0);
    EXPECT_EQ(one(), R"({"op":"seat_swap_answer","accept":true,"asker_player_id":"p-bob"})");
    EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 0);

    // The offer holds the CRC 0x1234abcd, but can_scph1001 is 0, and the text below then carries
    // an empty retail_crc.
    PsxLobbyBiosOffer bios{1, 1, 0, 1, 0x1234abcd, {}, 0};
    psx_lobby_set_bios_offer(&bios);
    PsxLobbyMemcardOffer card{1, 1, 0};
    psx_lobby_set_memcard_offer(&card);
    ASSERT_EQ(psx_lobby_set_ready(1), 0);
    EXPECT_EQ(one(), R"({"op":"set_ready","ready":true,"bios_offer":{"v":1,"prefer":"openbios","can_openbios":true,)"
                     R"("can_scph1001":false,"retail_crc":""},"memcard_offer":{"v":1,"has_card":true,"share":false}})");
    // The image a build without OpenBIOS boots goes as optional members.
    PsxLobbyBiosOffer own{1, 0, 0, 1, 0, "bootrom.rom", 0x2a5afb6f};
    psx_lobby_set_bios_offer(&own);
    ASSERT_EQ(psx_lobby_set_ready(0), 0);
    EXPECT_NE(one().find(R"("retail_crc":"","file":"bootrom.rom","file_crc":"2a5afb6f"},)"), std::string::npos);
    psx_lobby_set_bios_offer(&bios);
    char built[512];
    // Builds the same message into the caller's buffer instead of the queue, with the offers last
    // set.
    ASSERT_EQ(psx_lobby_ready_message(0, built, sizeof built), 0);
    EXPECT_NE(std::string(built).find(R"({"op":"set_ready","ready":false,"bios_offer")"), std::string::npos);

    // leaving while disconnected clears the room and sends nothing
    c->connected = false;
    EXPECT_EQ(psx_lobby_leave(), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(psx_lobby_in_room());
    EXPECT_EQ(psx_lobby_member_count(), 0);
}

// A start with settings weighs the local offer against those of the other seats through the settle
// callback. Either it is refused with the reason as last error and nothing sent, or the chosen
// BIOS goes out in the start text and into the room's caps.
TEST_F(LobbyRoom, StartSettlesTheSessionBiosFirst) {
    feed({{"op", "created"},
          {"lobby_id", "L1"},
          {"guest_endpoint", "203.0.113.9:7778"},
          {"slots",
           {{{"slot", 0}, {"player_id", "p-ann"}, {"display_name", "Ann"}},
            {{"slot", 1},
             {"player_id", "p-bob"},
             {"display_name", "Bob"},
             {"bios_offer", {{"can_openbios", false}, {"can_scph1001", true}, {"retail_crc", "0badf00d"}}}}}}});
    sent();
    // Neither seat can use OpenBIOS. Both have a retail image, but the CRCs differ, 1234abcd here
    // and 0badf00d for Bob, so there is no choice both could boot.
    PsxLobbyBiosOffer mine{1, 0, 1, 0, 0x1234abcd, {}, 0};
    psx_lobby_set_bios_offer(&mine);
    EXPECT_EQ(psx_lobby_request_start(nullptr), 0) << "no settings: nothing to settle";
    EXPECT_EQ(one(), R"({"op":"start"})");
    const PsxLobbyMatchSettings k = caps();
    EXPECT_EQ(psx_lobby_request_start(&k), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(std::string(psx_lobby_last_error()), "") << "the refusal is the last error";

    // With equal CRCs the retail image becomes common ground, and the same call now succeeds.
    mine.retail_crc = 0x0badf00d;
    psx_lobby_set_bios_offer(&mine);
    ASSERT_EQ(psx_lobby_request_start(&k), 0) << psx_lobby_last_error();
    const std::string s = one();
    EXPECT_NE(s.find(R"("session_bios":"scph1001","session_bios_crc":"0badf00d")"), std::string::npos) << s;
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001");
}

TEST_F(LobbyRoom, RoomMessagesFillSeatsEndpointsAndErrors) {
    // The message names slot 5 but has no seat array. The client then makes up the host's entry
    // itself, at seat 0.
    feed({{"op", "created"}, {"lobby_id", "L1"}, {"slot", {{"slot", 5}}}});
    ASSERT_EQ(psx_lobby_member_count(), 1) << "a room without seat arrays has its host";
    PsxLobbyMember m;
    ASSERT_TRUE(psx_lobby_member_get(0, &m));
    EXPECT_EQ(m.seat, 0);
    EXPECT_STREQ(m.player_id, "p-ann");
    EXPECT_STREQ(psx_lobby_host_player_id(), "p-ann");
    EXPECT_EQ(psx_lobby_join_info()->max_slots, 2);

    // Replaces the room of one with a full one. Ann's seat has no "slot" of its own, but her BIOS
    // offer holds a "slot" of 7 as a decoy: a search by member name that doesn't stop at nested
    // objects would put her in seat 7.
    feed({{"op", "lobby_update"},
          {"host_endpoint", "198.51.100.1:7777"},
          {"guest_endpoint", "198.51.100.2:7778"},
          {"player_count", 3},
          {"all_ready", true},
          {"host_player_id", "p-bob"},
          {"slots",
           {{{"slot", 0}, {"player_id", "p-bob"}, {"display_name", "Bob"}, {"ready", true}},
            {{"player_id", "p-ann"},
             {"display_name", "Ann"},
             {"ready", true},
             {"bios_offer",
              {{"slot", 7}, {"prefer", "openbios"}, {"file", "C:\\roms\\boot\x01rom.rom"}, {"file_crc", "2a5afb6f"}}},
             {"memcard_offer", {{"has_card", true}, {"share", true}}}}}},
          {"spectators", {{{"slot", 66}, {"player_id", "p-cy"}}, {{"slot", 68}, {"player_id", "p-dee"}}}}});
    EXPECT_FALSE(psx_lobby_is_host()) << "the host is whoever the server names";
    // Two seated players and two spectators. The spectator at 68 is counted here although that
    // seat number gets no latency below.
    ASSERT_EQ(psx_lobby_member_count(), 4);
    ASSERT_TRUE(psx_lobby_member_get(1, &m));
    EXPECT_EQ(m.seat, 1) << "a seat without \"slot\" is its index; the offer's \"slot\" is not the seat's";
    // The message leaves out both can_openbios and can_scph1001. The first then reads as true and
    // the second as false, so the two have different defaults.
    EXPECT_TRUE(m.bios_offer && m.can_openbios && m.prefer_openbios && !m.can_scph1001);
    EXPECT_STREQ(m.bios_file, "bootrom.rom") << "only the file's name, without control characters";
    EXPECT_EQ(m.bios_file_crc, 0x2a5afb6fu);
    PsxLobbyMember bob;
    ASSERT_TRUE(psx_lobby_member_get(0, &bob));
    EXPECT_STREQ(bob.bios_file, "") << "an offer without a file, or no offer, names none";
    EXPECT_TRUE(m.memcard_offer && m.has_card && m.share_card);
    EXPECT_TRUE(psx_lobby_local_ready());
    EXPECT_TRUE(psx_lobby_all_ready());
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
    EXPECT_STREQ(psx_lobby_join_info()->bind_endpoint, "0.0.0.0:0") << "a guest of three binds any port";
    EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "198.51.100.1:7777");

    // Signal type 102 carries a round trip in milliseconds as text. The sender's player id is
    // looked up to find the seat it belongs to.
    for (const char* from : {"p-cy", "p-dee", "p-bob"})
        feed({{"op", "signal"}, {"type", 102}, {"text", "40"}, {"from_player_id", from}});
    feed({{"op", "signal"}, {"type", 102}, {"text", "30"}, {"from_player_id", "p-bob"}});
    // Spectator seats start at 64 and follow the eight player entries, so seat 66 is stored at 66
    // - 64 + 8 = 10.
    EXPECT_EQ(psx_lobby_member_latency_ms(66), 40) << "seat 66 is entry 10";
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 40) << "the larger round trip stays";
    EXPECT_EQ(psx_lobby_member_latency_ms(68), -1) << "seat 68 is no seat";
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "no latency to oneself";

    feed({{"op", "lobby_update"}, {"player_count", 3}});
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "") << "an update without the endpoint empties it";

    feed({{"op", "error"}, {"code", "not_host"}});
    EXPECT_EQ(psx_lobby_join_info()->valid, 1) << "other codes leave the room as it is";
    feed({{"op", "error"},
          {"code", "need_mods"},
          {"can_transfer", true},
          {"need_mods", {{{"id", "kestravo.hud"}, {"ver", "1.0"}, {"size", 10}}}}});
    // Unlike not_host, need_mods ends the join even inside a room, and the list of wanted packages
    // stays readable afterwards.
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_EQ(psx_lobby_need_mods_count(), 1);
    EXPECT_TRUE(psx_lobby_need_mods_can_transfer());
    EXPECT_STREQ(psx_lobby_last_error(), "need_mods");
    feed({{"op", "kicked"}});
    EXPECT_FALSE(psx_lobby_in_room());
    EXPECT_STREQ(psx_lobby_last_error(), "") << "kicked clears the last error";
    // Kicked has just ended the room, so the join is marked valid by hand to give the next error
    // something to end.
    c->join.valid = 1;
    feed({{"op", "error"}, {"code", "teapot"}});
    EXPECT_EQ(psx_lobby_join_info()->valid, 0) << "out of a room every error ends the join";
}

// A seat's round trip is its player's: it stays while that player sits
// there and is unknown again once the seat empties or changes hands, so a
// later guest is not taken as measured on the last one's value.
TEST_F(LobbyRoom, ASeatsRoundTripGoesWithItsPlayer) {
    host_room();
    // The position in ids is the seat number, and an empty string leaves that seat out of the
    // message. The slot is written explicitly, so later players keep their seats: {"p-ann", "",
    // "p-cy"} still puts p-cy in seat 2.
    auto seat = [&](const std::vector<std::string>& ids) {
        json slots = json::array();
        for (size_t i = 0; i < ids.size(); ++i)
            if (!ids[i].empty()) slots.push_back(json::object({{"slot", int(i)}, {"player_id", ids[i]}}));
        feed({{"op", "lobby_update"}, {"host_player_id", "p-ann"}, {"player_count", 3}, {"slots", slots}});
    };
    auto report = [&](const char* from, int ms) {
        feed({{"op", "signal"}, {"type", 102}, {"text", std::to_string(ms)}, {"from_player_id", from}});
    };
    seat({"p-ann", "p-bob", "p-cy"});
    report("p-bob", 40);
    report("p-cy", 50);
    // Repeats the same seating. An update that changes nothing must not wipe the values already
    // measured.
    seat({"p-ann", "p-bob", "p-cy"});
    EXPECT_EQ(psx_lobby_member_latency_ms(1), 40) << "the same player keeps the seat's";
    seat({"p-ann", "", "p-cy"});
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "an empty seat has none";
    EXPECT_EQ(psx_lobby_member_latency_ms(2), 50);
    seat({"p-ann", "p-dee", "p-cy"});
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "a newcomer is not measured yet";
    // 20 is below the 40 measured for p-bob. Since the larger value of one player is kept, a
    // leftover 40 would win here and reveal that the seat had not been cleared.
    report("p-dee", 20);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), 20) << "not the larger of the last player's";
    // Both players were measured in their old seats, p-cy with 50 and p-dee with 20. The values
    // are dropped on the swap, not moved along with the players.
    seat({"p-ann", "p-cy", "p-dee"});
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "swapped seats measure again";
    EXPECT_EQ(psx_lobby_member_latency_ms(2), -1);
}

// Each row enters a room, as host or guest, and then feeds one launch message. The outcome is
// either a pending launch with an empty error or no launch and an error code.
TEST_F(LobbyRoom, LaunchDecision) {
    struct Case {
        const char* name;
        bool host;
        json launch;
        bool pending;
        const char* error;
        const char* host_ep;  // after the launch, null: not checked
    };
    const std::vector<Case> cases = {
        {"ice without endpoints", false, {{"transport", "ice"}}, true, "", nullptr},
        {"ice_p2p without the server relay",
         false,
         {{"transport", "ice_p2p"}, {"host_endpoint", "198.51.100.1:7777"}},
         false,
         "sfu_required",
         nullptr},
        {"ice_p2p through the server relay",
         false,
         {{"transport", "ice_p2p"}, {"host_endpoint", "198.51.100.5:9000"}, {"guest_endpoint", "198.51.100.5:9000"}},
         true,
         "",
         nullptr},
        {"a guest without the host's endpoint", false, {{"transport", "udp"}}, false, "missing_endpoints", nullptr},
        {"a host with the guest's endpoint",
         true,
         {{"host_endpoint", "a:1"}, {"guest_endpoint", "b:2"}},
         true,
         "",
         nullptr},
        {"a loopback relay becomes the lobby's host",
         false,
         {{"relay_endpoint", "127.0.0.1:9000"}},
         true,
         "",
         "lobby.example.org:9000"},
        {"a private relay is kept", false, {{"relay_endpoint", "10.1.2.3:9000"}}, true, "", "10.1.2.3:9000"},
        {"a relay on port 0 is no relay",
         false,
         {{"relay_endpoint", "10.1.2.3:0"}, {"host_endpoint", "198.51.100.1:7777"}},
         true,
         "",
         "198.51.100.1:7777"},
        {"a host relay over ICE needs agents",
         false,
         {{"transport", "host"}, {"relay_via", "ice"}, {"host_endpoint", "198.51.100.1:7777"}},
         false,
         "ice_not_connected",
         nullptr},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // All rows share one client, so the last row's room, error and pending launch have to go
        // first.
        lobby::leave_room_state(*c);
        // Differs from the URL's host on purpose: the loopback row expects lobby.example.org, not
        // this address.
        c->server_addr = "203.0.113.50";
        feed(
            {{"op", t.host ? "created" : "joined"}, {"lobby_id", "L1"}, {"match_caps", {{"force_input_relay", true}}}});
        json l = t.launch;
        l["op"] = "launch";
        feed(l);
        EXPECT_EQ(psx_lobby_launch_pending(), t.pending ? 1 : 0);
        EXPECT_STREQ(psx_lobby_last_error(), t.error);
        if (t.host_ep) {
            EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, t.host_ep);
            // The room was entered with force_input_relay on. It stays on in the two rows that end
            // up with a relay and has to be off in the port 0 row, where the host is reached
            // directly.
            EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, std::strcmp(t.host_ep, "198.51.100.1:7777") != 0);
        }
    }
    // Reads the text left behind by the last row, so the row about ICE agents has to stay at the
    // end of the table.
    EXPECT_NE(std::string(psx_lobby_ice_launch_error()).find("no ICE agents exist"), std::string::npos);
}

TEST_F(LobbyRoom, MatchSettingsTextRoundTrips) {
    PsxLobbyMatchSettings k = caps();
    // 25 and 1 lie outside what the settings allow. After the round trip they are 20 and 2, the
    // nearest limits, not the defaults and not a refusal.
    k.input_delay = 25;
    k.input_prediction = 1;
    k.relay_host = 1;
    k.relay_via_ice = 1;
    // The token in capitals isn't taken over: the text holds an empty session_bios, whereas the
    // start test gets lowercase scph1001 through.
    std::snprintf(k.session_bios, sizeof k.session_bios, "SCPH1001");
    std::snprintf(k.mod_plan_fp, sizeof k.mod_plan_fp, "%s", std::string(64, 'a').c_str());
    char text[9700];
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &k), 1);
    const std::string s = text;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(s.rfind(R"({"v":1,"match_caps":{"v":1,)", 0), 0u);
    EXPECT_NE(s.find(R"("relay":"host","force_input_relay")"), std::string::npos) << "no relay_via without ICE";
    EXPECT_NE(s.find(R"("language":"en","session_bios":"")"), std::string::npos);
    EXPECT_NE(s.find(R"("mods":[])"), std::string::npos);
    PsxLobbyMatchSettings back{};
    ASSERT_EQ(psx_lobby_decode_match_caps(text, &back), 1);
    EXPECT_EQ(back.input_delay, 20);
    EXPECT_EQ(back.input_prediction, 2);
    EXPECT_EQ(back.relay_host, 1);
    EXPECT_EQ(back.relay_via_ice, 0);
    // With an ICE library the relay goes over the waiting room's agents.
    mnet_ice_attach_backend(mnet_ice_libnice_backend());
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &k), 1);
    // Detached right after encoding, since the backend is global and would reach later checks. The
    // decode below still yields relay_via_ice, so reading the text doesn't depend on a backend.
    mnet_ice_attach_backend(nullptr);
    EXPECT_NE(std::string(text).find(R"("relay":"host","relay_via":"ice","force_input_relay")"), std::string::npos);
    ASSERT_EQ(psx_lobby_decode_match_caps(text, &back), 1);
    EXPECT_EQ(back.relay_via_ice, 1);
    EXPECT_STREQ(back.session_bios, "");
    EXPECT_EQ(back.guest_memcard, 1);

    // Neither version number is present and the text is still accepted. Members that are missing
    // take their defaults, such as a prediction of 10.
    ASSERT_EQ(psx_lobby_decode_match_caps(R"({"match_caps":{"bios_hle":0}})", &back), 1);
    EXPECT_EQ(back.input_prediction, 10);
    EXPECT_EQ(back.bios_hle, 1) << "only a literal false turns it off";

    // two mods without a fingerprint: written, then refused by the reader
    k = caps();
    k.mod_count = 2;
    k.mods[0] = pkg("a.one");
    k.mods[1] = pkg("b.two", "f=o~v+p~w");
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &k), 1);
    EXPECT_NE(std::string(text).find(R"("mod_plan_fp":"","mods":[{"id":"a.one")"), std::string::npos);
    // A marker, so that a write to the output by a failing decode would show.
    back.valid = 7;
    EXPECT_EQ(psx_lobby_decode_match_caps(text, &back), 0);
    EXPECT_EQ(back.valid, 7) << "a refused decode leaves the output";

    // A space or a quote in an id is refused, not escaped. The buffer still holds the previous
    // text at this point, and failure has to empty it so that a caller can't send the old settings
    // by mistake.
    for (const char* bad_id : {"a one", "a\"b"}) {
        k.mods[0] = pkg(bad_id);
        EXPECT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &k), 0) << bad_id;
        EXPECT_STREQ(text, "");
    }
    // Feature strings are as strict as ids. Names are not: the packages encoded above have quotes
    // in theirs and went through.
    k.mods[0] = pkg("a.one", "x\"y");
    EXPECT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &k), 0);
    // Without mods there is nothing left to object to but the 16 byte buffer, which is too small
    // for the text.
    k.mod_count = 0;
    EXPECT_EQ(psx_lobby_encode_match_caps(text, 16, &k), 0);

    const std::string fp(64, 'b');
    std::string thirteen = "[";
    for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + "\"}";
    thirteen += "]";
    // A well-formed fingerprint accompanies all four lists, so the list alone causes the refusal:
    // 13 entries, a size of 2^32 that doesn't fit 32 bits, a size that is no number, and an id
    // with a space.
    for (const std::string& mods : {thirteen, std::string(R"([{"id":"p","size":4294967296}])"),
                                    std::string(R"([{"id":"p","size":12x}])"), std::string(R"([{"id":"p q"}])")}) {
        const std::string t = R"({"match_caps":{"mod_plan_fp":")" + fp + R"(","mods":)" + mods + "}}";
        EXPECT_EQ(psx_lobby_decode_match_caps(t.c_str(), &back), 0) << mods;
    }
    // 4294967295 is 2^32 - 1, the largest size that fits, one below the value refused above.
    const std::string ok = R"({"match_caps":{"mod_plan_fp":")" + fp + R"(","mods":[{"id":"p","size":4294967295}]}})";
    ASSERT_EQ(psx_lobby_decode_match_caps(ok.c_str(), &back), 1);
    EXPECT_EQ(back.mods[0].size, 4294967295u);

    // a room whose caps carry a malformed mod list has none
    feed({{"op", "created"}, {"lobby_id", "L1"}, {"match_caps", {{"rollback", true}, {"mods", "x"}}}});
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
}

TEST_F(LobbyRoom, IdentityQueueAndLaunchRecord) {
    struct Fp {
        std::string in;
        const char* out;
    };
    const std::string up(64, 'A');
    // A null out stands for the accepted case, 64 capital digits folded to lowercase. The others
    // are one digit short, one too long, and the right length with a letter that isn't
    // hexadecimal.
    for (const Fp& f : {Fp{up, nullptr}, Fp{std::string(63, 'a'), ""}, Fp{std::string(65, 'a'), ""},
                        Fp{std::string(63, 'a') + "g", ""}}) {
        // A good fingerprint goes in first, so an empty result proves that the bad one cleared it
        // and wasn't merely ignored.
        psx_lobby_set_disc_fp(up.c_str());
        psx_lobby_set_disc_fp(f.in.c_str());
        EXPECT_EQ(std::string(psx_lobby_disc_fp()), f.out ? f.out : std::string(64, 'a')) << f.in;
    }
    g_profile = "kestravo-match-2";
    EXPECT_STREQ(psx_lobby_game_version(), "kestravo-match-2") << "a title profile's version wins";
    g_profile = nullptr;

    for (int i = 0; i < 8; ++i) EXPECT_TRUE(lobby::queue_send(*c, "{}"));
    EXPECT_FALSE(lobby::queue_send(*c, "{}")) << "eight messages wait at most";
    sent();

    psx_lobby_set_disc_fp(up.c_str());
    // The player id goes, while the display name and the disc fingerprint survive the reset.
    lobby::reset_keep_identity(*c);
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_STREQ(psx_lobby_display_name(), "Ann");
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'a'));

    char err[256];
    struct Rec {
        json record;
        const char* error;
    };
    const json seat = {{"op", "joined"}, {"lobby_id", "L1"}, {"host_endpoint", "198.51.100.1:7777"}};
    // The rows add the parts one at a time, and the error names the first that is missing. In the
    // last row the seat has a host endpoint but the launch has none, and it still fails: the
    // launch must bring its own.
    for (const Rec& r : std::vector<Rec>{
             {{{"handoff_seat", seat}}, "the launch record names no player"},
             {{{"handoff_player_id", "p-ann"}}, "the launch record has no seat"},
             {{{"handoff_player_id", "p-ann"}, {"handoff_seat", seat}}, "the launch record has no launch"},
             {{{"handoff_player_id", "p-ann"}, {"handoff_seat", seat}, {"handoff_launch", {{"op", "launch"}}}},
              "the match could not be joined: missing_endpoints"},
         }) {
        EXPECT_EQ(psx_lobby_ingest_record(r.record.dump().c_str(), err, sizeof err), -1);
        EXPECT_STREQ(err, r.error);
    }
    EXPECT_FALSE(psx_lobby_handoff_active());
    const json good = {
        {"handoff_player_id", "p-ann"},
        {"handoff_lobby_url", "wss://lobby.example.org:9443/x"},
        {"handoff_server_ip", "203.0.113.50"},
        {"handoff_seat", seat},
        {"handoff_launch", {{"op", "launch"}, {"host_endpoint", "198.51.100.1:7777"}, {"guest_endpoint", "b:2"}}}};
    // Replays the stored seat and launch as if the server had just sent them. The client thereby
    // becomes a guest with a launch pending, its peer is the host's endpoint, and the port comes
    // from the recorded URL.
    ASSERT_EQ(psx_lobby_ingest_record(good.dump().c_str(), err, sizeof err), 0) << err;
    EXPECT_TRUE(psx_lobby_handoff_active());
    EXPECT_TRUE(psx_lobby_launch_pending());
    EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "198.51.100.1:7777");
    EXPECT_EQ(c->url.port, 9443);
    EXPECT_TRUE(sent().empty()) << "a replay says nothing to the server";
}

TEST_F(LobbyRoom, TheListVersionFollowsTheTitleProfile) {
    struct Case {
        // Null and "" differ: null falls back to the client's game_version, while "" overrides it
        // with no version at all, which drops the filter from the request.
        const char* profile;  // null: none
        const char* version;
        const char* list;
        std::vector<std::string> kept;
    };
    const json rooms = {{{"lobby_id", "a"}, {"game_name", "Kestravo"}, {"game_version", "1.2"}},
                        {{"lobby_id", "b"}, {"game_name", "Kestravo"}, {"game_version", "1.3"}},
                        {{"lobby_id", "c"}, {"game_name", "Kestravo"}}};
    for (const Case& t : std::vector<Case>{
             {nullptr, "1.2", R"({"op":"list","game_name":"Kestravo","game_version":"1.2"})", {"a", "c"}},
             {nullptr, "dev", R"({"op":"list","game_name":"Kestravo"})", {"a", "b", "c"}},
             {"1.3", "1.2", R"({"op":"list","game_name":"Kestravo","game_version":"1.3"})", {"b", "c"}},
             {"", "1.2", R"({"op":"list","game_name":"Kestravo"})", {"a", "b", "c"}},
         }) {
        g_profile = t.profile;
        c->game_version = t.version;
        psx_lobby_request_list();
        EXPECT_EQ(one(), t.list);
        // The reply holds the same three rooms whatever was asked, so the filtering seen here is
        // the client's own. Room c has no version and passes in all rows.
        feed({{"op", "lobby_list"}, {"lobbies", rooms}});
        std::vector<std::string> kept;
        for (int i = 0; i < psx_lobby_room_count(); ++i) kept.push_back(psx_lobby_room(i)->lobby_id);
        EXPECT_EQ(kept, t.kept) << t.list;
        EXPECT_STREQ(psx_lobby_room(psx_lobby_room_count() - 1)->game_version, "dev") << "no version shows as dev";
    }
}

TEST_F(LobbyRoom, Automatch) {
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, nullptr), -1) << "no rulesets yet";
    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(one(), R"({"op":"automatch_rulesets","game_name":"Kestravo"})");
    // The entry with an empty id is skipped, which leaves one ruleset. The probe endpoint is split
    // into host and port.
    feed({{"op", "automatch_rulesets_ok"},
          {"probe", {{"endpoint", "198.51.100.7:3478"}, {"magic", 5}}},
          {"rulesets", {{{"id", ""}}, {{"id", "duel"}, {"label", "Duel"}}}}});
    ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 1);
    EXPECT_TRUE(psx_lobby_automatch_available());
    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
    EXPECT_TRUE(sent().empty()) << "the answer is kept for the connection, not asked for again";
    EXPECT_EQ(c->am.probe_port, 3478);

    // 63 digits are not a fingerprint, so this clears the one held. Queueing then fails locally
    // with state 4, the state that comes with an error text.
    psx_lobby_set_disc_fp(std::string(63, 'a').c_str());
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, nullptr), -1);
    EXPECT_EQ(psx_lobby_automatch_state(), 4);
    EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");

    const std::string fp(64, 'c');
    psx_lobby_set_disc_fp(fp.c_str());
    // Entries are separated by semicolons or newlines. The 160 character one in the middle is
    // dropped, while its neighbours "a.b/c" and "d:e" are kept.
    const std::string exempt = "a.b/c;" + std::string(160, 'x') + "\nd:e";
    // An empty ruleset id selects the one on offer, duel.
    ASSERT_EQ(psx_lobby_automatch_queue("", 1, exempt.c_str()), 0);
    EXPECT_EQ(one(), R"({"op":"automatch_queue","titles":[{"game_name":"Kestravo","game_version":"1.2","disc_fp":")" +
                         fp +
                         R"(","ruleset_id":"duel","max_slots":2}],"mods_enabled":true,"mod_exempt":["a.b/c","d:e"]})");
    EXPECT_EQ(psx_lobby_automatch_queue("duel", 0, nullptr), -1) << "one request until the server answers";

    feed({{"op", "automatch_queued"}, {"ticket_id", "t1"}, {"titles", {{{"pool", 7}}}}});
    EXPECT_EQ(psx_lobby_automatch_state(), 1);
    EXPECT_EQ(psx_lobby_automatch_pool(), 7);
    feed({{"op", "automatch_status"}, {"queued_secs", 12}});
    EXPECT_EQ(psx_lobby_automatch_queued_secs(), 12);
    // The message gives no time to answer, and the client then counts down from 15 seconds.
    feed({{"op", "automatch_found"}, {"match_id", "m1"}, {"opponent", {{"handle", "bob"}, {"country", "NZ"}}}});
    PsxLobbyFound f;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.seconds_to_answer, 15);
    EXPECT_STREQ(f.opponent_handle, "bob");
    // Moves the deadline instead of waiting. The 800 ms left are reported as 1, so seconds are
    // rounded up and don't reach 0 while there is still time to accept.
    c->am.deadline_ms = int64_t(psx_host_mono_ms()) + 800;  // 14.2 s later
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.seconds_to_answer, 1);
    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    EXPECT_EQ(one(), R"({"op":"automatch_accept","match_id":"m1","accept":true})");
    EXPECT_EQ(psx_lobby_automatch_state(), 3);
    // Joining while in state 3, after an accept, marks the room as an automatch room and returns
    // the state to 0. The next join arrives in state 0 and so counts as an ordinary room.
    feed({{"op", "joined"}, {"lobby_id", "A1"}, {"host_endpoint", "198.51.100.1:7777"}});
    EXPECT_TRUE(psx_lobby_automatch_room());
    EXPECT_EQ(psx_lobby_automatch_state(), 0);
    feed({{"op", "joined"}, {"lobby_id", "R2"}});
    EXPECT_FALSE(psx_lobby_automatch_room()) << "a room from the browser";

    struct Cancel {
        json msg;
        int state;
        const char* error;
    };
    // The cooldown decides what the player sees. Declining with 30 seconds gives a text with the
    // number, and with 0 it goes back to state 0 silently. A cooldown error with 0 seconds still
    // shows its text, without a number. A null error isn't checked.
    for (const Cancel& t : std::vector<Cancel>{
             {{{"op", "automatch_cancelled"}, {"reason", "declined"}, {"cooldown_secs", 30}},
              4,
              "30 Second Cooldown For Declining"},
             {{{"op", "automatch_cancelled"}, {"reason", "declined"}, {"cooldown_secs", 0}}, 0, nullptr},
             {{{"op", "automatch_cancelled"}, {"reason", "timeout"}}, 4, "The offer lapsed before you answered"},
             {{{"op", "error"}, {"code", "cooldown"}, {"retry_secs", 0}}, 4, "Cooldown For Declining"},
             {{{"op", "error"}, {"code", "queue_full"}}, 4, "The queue is full -- try again shortly"},
         }) {
        // Puts the client back in the queue by hand with no error, so a row can't pass on the text
        // or state left by the one before.
        c->am.error.clear();
        c->am.state = 1;
        feed(t.msg);
        EXPECT_EQ(psx_lobby_automatch_state(), t.state) << t.msg.dump();
        if (t.error) { EXPECT_STREQ(psx_lobby_automatch_error(), t.error); }
    }
}

}  // namespace
