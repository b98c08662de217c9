// Seats, chat, the room list, and two lobbies talking over loopback.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <gtest/gtest.h>
#include <thread>

#include "debug_client.h"
#include "psx_lan.h"

namespace {

// Builds a waiting room by hand, with no socket or file behind it, so the seat tests exercise the
// bookkeeping alone. The one seat filled in is the host's.
lan::State room(int seats, int host) {
    lan::State s;
    s.endpoint = "0.0.0.0:7777";
    s.seat_count = seats;
    s.host_seat = host;
    s.seat_names[host] = "Host";
    s.seat_ids[host] = "host-id";
    return s;
}

TEST(LanSeats, NamesStayDistinctReturningPlayersKeepTheirSeatAndFullRoomsRefuse) {
    lan::Lobby l;
    // Four seats with the host in seat 0 leave seats 1, 2 and 3 for guests, and they are given out
    // lowest first.
    lan::State s = room(4, 0);
    EXPECT_EQ(l.seat_guest(s, "a", "Player"), 1);
    EXPECT_EQ(l.seat_guest(s, "b", "Player"), 2);
    // A name already in use gets a number that is free: the second Player becomes "Player (2)",
    // and the third finds that taken too and becomes "Player (3)".
    EXPECT_EQ(s.seat_names[2], "Player (2)");
    EXPECT_EQ(l.seat_guest(s, "c", "Player"), 3);
    EXPECT_EQ(s.seat_names[3], "Player (3)");
    // Id b asks for the name that c now holds in seat 3. The suffix goes after the whole requested
    // name, so b ends up as "Player (3) (2)", still in seat 2.
    EXPECT_EQ(l.seat_guest(s, "b", "Player (3)"), 2) << "a returning id keeps its seat";
    EXPECT_EQ(s.seat_names[2], "Player (3) (2)");
    EXPECT_EQ(l.seat_guest(s, "a", "Player"), 1) << "its own old name is no collision";
    EXPECT_EQ(s.seat_names[1], "Player");
    EXPECT_EQ(l.seat_guest(s, "host-id", "X"), -1) << "the host's own id";
    EXPECT_EQ(l.seat_guest(s, "d", "D"), -1) << "full";
    EXPECT_EQ(l.seat_guest(s, "", "E"), -1);

    // Here the host sits in the middle and seats 0 and 2 get names but no ids. The refusal shows
    // that a name alone is enough to make a seat count as taken.
    lan::State three = room(3, 1);
    three.seat_names[0] = "A";
    three.seat_names[2] = "C";
    EXPECT_EQ(l.seat_guest(three, "z", "Z"), -1);
}

TEST(LanChat, TheRingKeepsTheLast64) {
    lan::Lobby l;
    for (int i = 0; i < 65; ++i) l.chat_push("id", "n", "line " + std::to_string(i), false);
    EXPECT_EQ(l.chat_count(), 64);
    EXPECT_EQ(l.chat_dropped(), 1u);
    EXPECT_EQ(l.chat_entry(0).text, "line 1");
    EXPECT_EQ(l.chat_entry(63).text, "line 64");
    // Each field has its own length limit: 60 bytes of id become 47, 80 of name become 63, and 300
    // of text become 255. The ring is already full, so the new line is again at index 63.
    l.chat_push(std::string(60, 'i'), std::string(80, 'n'), std::string(300, 't'), true);
    EXPECT_EQ(l.chat_entry(63).sender_id.size(), 47u);
    EXPECT_EQ(l.chat_entry(63).sender_name.size(), 63u);
    EXPECT_EQ(l.chat_entry(63).text.size(), 255u);
}

TEST(LanRooms, TheListReplacesByKeyDropsTheOldestAndPrunes) {
    lan::Lobby l;
    uint32_t t = 100000;
    // The lobby reads this variable instead of the real time, so ages in the list depend only on
    // the numbers below.
    l.clock = [&] { return t; };
    // Sixteen rooms fill the list, seen at 99900, 99901 and so on up to 99915. Room 0 is therefore
    // the oldest and the one to give way next.
    for (int i = 0; i < 16; ++i) {
        lan::Room r;
        r.key = "10.0.0." + std::to_string(i) + ":7777";
        r.last_seen_ms = t - 100 + static_cast<uint32_t>(i);
        l.insert_room(r);
    }
    // The key matches an entry already in the list, so that entry is overwritten where it stands:
    // the count stays 16 and index 3 now shows two players.
    lan::Room again;
    again.key = "10.0.0.3:7777";
    again.players = 2;
    again.last_seen_ms = t;
    l.insert_room(again);
    EXPECT_EQ(l.room_count(), 16);
    EXPECT_EQ(l.room(3).players, 2);
    // A key not yet listed needs a place in a full list. The entry with the smallest last_seen_ms,
    // 99900 at index 0, is replaced in its own slot and the others do not shift.
    lan::Room seventeenth;
    seventeenth.key = "10.0.0.99:7777";
    seventeenth.last_seen_ms = t;
    l.insert_room(seventeenth);
    EXPECT_EQ(l.room(0).key, "10.0.0.99:7777") << "the oldest went";
    // The time is passed in, not read from the clock. At 108500 the freshest rooms, seen at
    // 100000, are 8500 ms old, which is already past the age at which a room is dropped.
    l.prune_rooms(t + 8500);
    EXPECT_EQ(l.room_count(), 0);
}

int free_port() { return dbgtest::free_port(); }

// Pumps both until `done` or the time (by default two seconds) passes.
template <class F>
bool pump_until(lan::Lobby& a, lan::Lobby& b, F done, int ms = 2000) {
    // The limit counts rounds of 5 ms sleep, not elapsed time: 2000 gives 400 rounds, and the time
    // spent pumping comes on top. Both lobbies run on this one thread, and the condition is
    // checked after both have pumped, so a reply may need another round.
    for (int i = 0; i < ms / 5; ++i) {
        a.pump();
        b.pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each test starts with host already holding a two-seat room called Den under the password pw, and
// guest configured but not joined. The host has seat 0, so one guest in seat 1 makes the room
// full.
struct LanPair : ::testing::Test {
    lan::Lobby host, guest;
    int port = 0;
    void SetUp() override {
        for (lan::Lobby* l : {&host, &guest}) {
            // Beacons go to loopback, which keeps the rooms of a test run on this machine.
            l->broadcast = "127.0.0.1";
            l->game_name = "Kestravo";
            l->version = "1.0";
            l->file_path = "netplay_lan_lobby.txt";
        }
        host.display_name = "Ann";
        guest.display_name = "Bo";
        port = free_port();
        // A failed assertion in SetUp makes GoogleTest skip the test body, so the tests may rely
        // on the room being open.
        ASSERT_EQ(host.create("Den", port, "pw", 2), lan::kOk);
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(LanPair, AGuestJoinsChatsAndTheStartCarriesOneSession) {
    // The host still holds the port, so a second create on it must fail. A file name of its own
    // lets the next check show that the failed create left no lobby file behind.
    lan::Lobby taken;
    taken.file_path = "other.txt";
    EXPECT_EQ(taken.create("X", port, "", 2), lan::kPortTaken);
    EXPECT_FALSE(std::filesystem::exists("other.txt"));

    // The return value only says that the attempt has begun. The seat arrives later, through the
    // records that both lobbies exchange while they are pumped.
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
    lan::State s;
    // This copy of the state is taken before the start. Its session_id is what the guest's start
    // fields are compared with below, so it must not be read again in between.
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.seat_names[1], "Bo");
    EXPECT_EQ(s.seat_ids[1], guest.player_id());
    // The join notice is a system line and reaches both sides. It takes index 0 in the host's chat
    // as well, which is why the guest's own message is looked for at index 1.
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.chat_count() >= 1; }));
    EXPECT_EQ(guest.chat_entry(0).text, "Bo has joined.");
    EXPECT_TRUE(guest.chat_entry(0).system);

    // Control characters do not travel in chat: the line feed arrives as a space and the \x01
    // disappears, leaving "hi there".
    ASSERT_TRUE(guest.chat_send("hi\nthere\x01"));
    ASSERT_TRUE(pump_until(host, guest, [&] { return host.chat_count() >= 2; }));
    EXPECT_EQ(host.chat_entry(1).text, "hi there");
    EXPECT_EQ(host.chat_entry(1).sender_name, "Bo");

    lan::StartFields f;
    f.delay = 4;
    f.prediction = 8;
    f.rollback = 1;
    f.bios_token = "openbios";
    ASSERT_TRUE(host.start(f));
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.started_seen(); }));
    EXPECT_EQ(guest.start_fields().session_id, s.session_id);
    EXPECT_NE(s.session_id, 0u);
    EXPECT_EQ(guest.start_fields().delay, 4);

    // The rematch's start raises the session by one.
    guest.clear_start_seen();
    // The seen flag had to be cleared first. Otherwise the wait below would succeed at once on the
    // first start and compare the old session number.
    ASSERT_TRUE(host.start(f));
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.started_seen(); }));
    EXPECT_EQ(guest.start_fields().session_id, s.session_id + 1);

    // The host learns of the departure from a record, so the freed seat shows up in its state only
    // after some pumping.
    guest.leave();
    ASSERT_TRUE(pump_until(host, guest, [&] {
        lan::State now;
        return host.read_state(now) && now.seat_names[1].empty();
    }));
    // Closing the room also removes its lobby file, which would otherwise go on listing a room
    // that no longer exists.
    host.leave();
    EXPECT_FALSE(std::filesystem::exists("netplay_lan_lobby.txt"));
}

// After a match the host's room is the same room: the match took the port
// and gave it back, the host still knows its guest (its next start reaches
// the guest without a new JOIN), and the state is no longer started.
TEST_F(LanPair, AfterTheMatchTheHostsRoomWaitsAgainWithItsGuestKnown) {
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
    lan::StartFields f;
    f.bios_token = "openbios";
    ASSERT_TRUE(host.start(f));
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.started_seen(); }));
    // Kept for the end of the test, where the rematch must carry this number plus one.
    const uint32_t first = guest.start_fields().session_id;
    // Unlike leave, this gives up the port but keeps the room and its guest. It has to come before
    // the bind below, which would fail while the lobby still held the port.
    host.close_socket();
    // While the match runs the room is deaf: its port is the match's.
    const int match = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(match, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the room let its port go";
    close(match);

    guest.clear_start_seen();
    ASSERT_TRUE(host.prepare_rematch());
    lan::State s;
    ASSERT_TRUE(host.read_state(s));
    EXPECT_FALSE(s.started);
    EXPECT_TRUE(host.peer_known(1)) << "the guest's address outlives the match";
    ASSERT_TRUE(host.start(f));
    // Only the guest is pumped here. No host pump runs that could take in a new JOIN, so the start
    // has to come from host.start itself, sent to the guest address remembered from before the
    // match.
    for (int i = 0; i < 200 && !guest.started_seen(); ++i) {
        guest.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(guest.started_seen()) << "the rematch's start reached the guest";
    EXPECT_EQ(guest.start_fields().session_id, first + 1);
}

TEST_F(LanPair, AWrongPasswordAnotherBuildOrAFullRoomSendTheGuestAway) {
    // One way to be turned away. error_part is a piece of text searched for in the guest's last
    // error, not the whole message.
    struct Case {
        const char* name;
        const char* password;
        const char* version;
        const char* error_part;
    };
    const Case cases[] = {
        {"bad password", "nope", "1.0", ""},
        {"another build", "pw", "2.0", "another build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh lobby for each case keeps the error and identity of one refused attempt out of
        // the next.
        lan::Lobby g;
        g.game_name = "Kestravo";
        g.version = c.version;
        // A wrong password or version is not noticed here: join returns kOk and joined() holds
        // until the host's refusal comes in through a pump.
        ASSERT_EQ(g.join(target(), c.password), lan::kOk);
        ASSERT_TRUE(pump_until(host, g, [&] { return !g.joined(); }));
        EXPECT_NE(g.last_error().find(c.error_part), std::string::npos) << g.last_error();
    }
    // The refused attempts must not have used up the only guest seat, so the proper guest still
    // gets seat 1. From here on the room is full.
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
    lan::Lobby third;
    third.game_name = "Kestravo";
    third.version = "1.0";
    // The third lobby brings the right password, game and version, so the full room is the only
    // ground left for refusing it.
    ASSERT_EQ(third.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, third, [&] { return !third.joined(); }));
    EXPECT_EQ(third.last_error(), "") << "full sets no error";
    EXPECT_TRUE(guest.joined());
}

TEST_F(LanPair, ACopiedIdFromAnotherAddressDoesNotTakeALiveSeat) {
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
    lan::Lobby copy;
    copy.game_name = "Kestravo";
    copy.version = "1.0";
    copy.display_name = "Eve";
    // The copy shares the guest's id but has its own socket, so the host can tell the two apart
    // only by the address their records come from.
    copy.set_player_id(guest.player_id());
    ASSERT_EQ(copy.join(target(), "pw"), lan::kOk);
    // Nothing is expected to happen, so there is no condition to wait for. About 600 ms pass
    // instead, and the real guest is pumped throughout so that its seat stays live.
    for (int i = 0; i < 60; ++i) {
        host.pump();
        guest.pump();
        copy.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lan::State s;
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.seat_names[1], "Bo");
    EXPECT_EQ(copy.my_seat(), -1);
}

TEST_F(LanPair, TheHostDropsLeavesAndPongsThatAreNotTheSeatsOwn) {
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
    // A stranger names the guest's id in a LEAVE: the seat stays.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string leave = "TAVR3 LEAVE\n" + guest.player_id() + "\n";
    sendto(fd, leave.data(), leave.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // An id that holds no seat is the other case: the host must drop it without touching the room.
    const std::string unknown = "TAVR3 LEAVE\nnobody\n";
    sendto(fd, unknown.data(), unknown.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 20; ++i) {
        host.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    lan::State s;
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.seat_names[1], "Bo");
    // Both ends measure the round trip; the guest's first probe went out
    // before it had a seat, so its next one comes 2.5 s later.
    ASSERT_TRUE(pump_until(
        host, guest, [&] { return guest.rtt(0).rtt_ms >= 0 && host.rtt(1).rtt_ms >= 0; }, 6000));
}

TEST_F(LanPair, AMissingFileSilencesTheHostUntilItIsBack) {
    // The host relies on its lobby file while it runs. Moving the file aside leaves the socket
    // open and takes away only the stored room.
    std::filesystem::rename("netplay_lan_lobby.txt", "moved.txt");
    ASSERT_EQ(guest.join(target(), "pw"), lan::kOk);
    for (int i = 0; i < 100; ++i) {
        host.pump();
        guest.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(guest.my_seat(), -1);
    // The test calls join just once, so the attempt has to survive half a second without an answer
    // and still lead to a seat once the file is back.
    std::filesystem::rename("moved.txt", "netplay_lan_lobby.txt");
    ASSERT_TRUE(pump_until(host, guest, [&] { return guest.my_seat() == 1; }));
}

TEST(LanBrowse, FindsABeaconingRoomAndTheFilesRoomWithoutALatency) {
    // The browse asks the 32 room ports; take the first free one.
    lan::Lobby host;
    host.broadcast = "127.0.0.1";
    host.game_name = "Kestravo";
    host.display_name = "Ann";
    int port = 0;
    // The loop ends as soon as port is set. A create that fails moves on to the next port, since a
    // room outside this range would not be asked by the browse.
    for (int p = lan::kFirstPort; p < lan::kFirstPort + lan::kPortCount && !port; ++p) {
        if (host.create("Den", p, "", 4) == lan::kOk) port = p;
    }
    // Busy ports say something about the machine and not about the lobby, so the test is skipped
    // instead of failing.
    if (!port) GTEST_SKIP() << "every LAN room port is taken on this machine";
    lan::Lobby browser;
    browser.broadcast = "127.0.0.1";
    browser.game_name = "Kestravo";
    browser.rescan();
    // The host must be pumped too, because its answers to the browse go out only from its own
    // pump. The loop allows about one second.
    for (int i = 0; i < 200 && browser.browsing(); ++i) {
        host.pump();
        browser.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(browser.browsing());
    // The same room is listed twice, since the key is an address. The beacon gives the address it
    // came from, while the file gives the wildcard address the room was opened on.
    const std::string beacon_key = "127.0.0.1:" + std::to_string(port);
    const std::string file_key = "0.0.0.0:" + std::to_string(port);
    bool beacon = false, file = false;
    for (int i = 0; i < browser.room_count(); ++i) {
        const lan::Room& r = browser.room(i);
        if (r.key == beacon_key) {
            beacon = true;
            EXPECT_EQ(r.name, "Den");
            EXPECT_EQ(r.seats, 4);
            EXPECT_EQ(r.players, 1);
            EXPECT_GE(r.latency_ms, 0);
        }
        if (r.key == file_key) {
            file = true;
            // An entry read from the file was never timed over the network, and -1 marks that. The
            // beacon's entry has a measured value, which may be 0 on loopback.
            EXPECT_EQ(r.latency_ms, -1);
            EXPECT_EQ(r.seats, 4);
        }
    }
    EXPECT_TRUE(beacon);
    EXPECT_TRUE(file);
}

}  // namespace

namespace {

// A guest made by hand: a bare socket on loopback that sends what the test
// writes and keeps what the host sends it.
struct RawPeer {
    // Non-blocking, so that take() stops when the queue is empty and does not hang the test.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in host{};
    explicit RawPeer(int port) {
        // The port stays zero, which lets the system choose a free one. Binding now, and not at
        // the first send, means getsockname can report the address before anything has been sent.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        host.sin_family = AF_INET;
        host.sin_port = htons(static_cast<uint16_t>(port));
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawPeer() { close(fd); }
    void send(const std::string& s) {
        sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    }
    // Empties the socket's queue and returns one string per datagram. What it returns is gone from
    // the queue, so a second call sees only what came later. Tests also call it just to discard
    // old records.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        char b[9000];
        // recv returns -1 once nothing is waiting, which ends the loop. An empty datagram gives 0
        // and is kept as an empty string.
        for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) >= 0;) out.emplace_back(b, static_cast<size_t>(n));
        return out;
    }
};

// Writes a JOIN with one value per line. The last two lines match the version and game_name that
// the hosts in these tests set, so the request is not refused as another build.
std::string join_record(const std::string& id, const std::string& name) {
    return "TAVR3 JOIN\n" + id + "\n" + name + "\n\nopenbios\n1\n0\n0\n0\n\n1.0\nKestravo\n";
}

// (A PONG over 60 s late cannot meet its PING here: the pump sends the next
// probe, with a new value, before it reads.)
TEST(LanHost, PongsMustEchoTheOutstandingPingExactly) {
    lan::Lobby host;
    uint32_t t = 50000;
    host.clock = [&] { return t; };
    host.broadcast = "127.0.0.1";
    host.game_name = "Kestravo";
    host.version = "1.0";
    const int port = free_port();
    ASSERT_EQ(host.create("Den", port, "", 2), lan::kOk);
    RawPeer peer(port);
    peer.send(join_record("raw-id", "Raw"));
    std::string ping;
    // The host probes a guest once it has a seat, so the JOIN comes first. The clock does not move
    // in this loop, which makes the PING's value exactly 50000.
    for (int i = 0; i < 100 && ping.empty(); ++i) {
        host.pump();
        for (const std::string& r : peer.take()) {
            if (r.rfind("TAVR7 PING\n", 0) == 0) ping = r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(ping, "TAVR7 PING\n50000\n");
    // An answer, the clock when it is read, and the round trip expected afterwards. The order
    // matters: the two bad answers must leave the PING outstanding, so that the third can still
    // match it and give 50040 - 50000 = 40.
    struct Step {
        const char* pong;
        uint32_t at;
        int32_t rtt;
    };
    const Step steps[] = {
        {"TAVR7 PONG\n50000\nx", 50040, -1},  // a byte after the value's line feed
        {"TAVR7 PONG\n49999\n", 50040, -1},  // not the outstanding value
        {"TAVR7 PONG\n50000\n", 50040, 40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pong);
        t = s.at;
        peer.send(s.pong);
        // Gives the datagram time to arrive, because the single pump that follows must find it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.pump();
        EXPECT_EQ(host.rtt(1).rtt_ms, s.rtt);
    }
    // The next probe comes after 2.5 s; a shorter answer keeps the larger round trip.
    t = 52600;
    // 52600 is 2600 ms after the first probe, past the 2.5 s spacing, so this pump sends a new
    // PING carrying the current clock value.
    host.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool pinged = false;
    for (const std::string& r : peer.take()) pinged |= r == "TAVR7 PING\n52600\n";
    ASSERT_TRUE(pinged);
    t = 52625;
    // This answer measures 52625 - 52600 = 25 ms, yet the reported value stays at 40.
    peer.send("TAVR7 PONG\n52600\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.pump();
    EXPECT_EQ(host.rtt(1).rtt_ms, 40);
}

TEST(LanHost, SwapsMoveTheHostAndAKickFreesTheSeat) {
    lan::Lobby host;
    host.broadcast = "127.0.0.1";
    host.game_name = "Kestravo";
    host.version = "1.0";
    host.display_name = "Ann";
    const int port = free_port();
    ASSERT_EQ(host.create("Den", port, "", 4), lan::kOk);
    RawPeer peer(port);
    peer.send(join_record("raw-id", "Raw"));
    lan::State s;
    for (int i = 0; i < 100; ++i) {
        host.pump();
        if (host.read_state(s) && s.seat_names[1] == "Raw") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(s.seat_names[1], "Raw");
    // A free seat needs nobody's consent, so the move takes effect at once: seat 3 gets the host's
    // name, seat 0 becomes empty and host_seat follows.
    ASSERT_TRUE(host.move_seat(3)) << "the host moves itself to a free seat";
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.host_seat, 3);
    EXPECT_EQ(s.seat_names[3], "Ann");
    EXPECT_TRUE(s.seat_names[0].empty());
    // The guest asks for the host's seat; the host accepts.
    peer.take();
    peer.send("TAVR5 SEATMOVE\nraw-id\n3\n");
    // Asking for an occupied seat moves nobody yet. The request waits in swap() until the host
    // answers it.
    for (int i = 0; i < 100 && !host.swap().incoming; ++i) {
        host.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(host.swap().incoming);
    // Accepting exchanges the two seats: the host goes from 3 to 1 and Raw from 1 to 3. That is
    // why the kick below names seat 3.
    host.answer_swap(true);
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.host_seat, 1);
    EXPECT_EQ(s.seat_names[3], "Raw");
    bool told = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const std::string& r : peer.take()) told |= r == "TAVR5 SWAPRES\n1\n";
    EXPECT_TRUE(told);
    ASSERT_TRUE(host.kick(3));
    ASSERT_TRUE(host.read_state(s));
    EXPECT_TRUE(s.seat_names[3].empty());
    EXPECT_EQ(host.chat_entry(host.chat_count() - 1).text, "Raw was kicked.");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool kicked = false;
    // Earlier records were taken from the queue during the swap check, so this looks only at what
    // the host has sent since.
    for (const std::string& r : peer.take()) kicked |= r == "TAVR1 KICK\n";
    EXPECT_TRUE(kicked);
}

// Another program may send any name or id; what the host keeps must leave a
// full room's UPDATE small enough to send, or every guest's view goes stale.
TEST(LanHost, ALongJoinNameIsCutSoAFullRoomsUpdateStillReachesEveryGuest) {
    lan::Lobby host;
    host.broadcast = "127.0.0.1";
    host.game_name = "Kestravo";
    host.version = "1.0";
    host.display_name = "Ann";
    host.file_path = "netplay_lan_long_name.txt";
    const int port = free_port();
    ASSERT_EQ(host.create("Den", port, "", 8), lan::kOk);
    // Runs its full 20 rounds each time, because some checks after it expect that nothing
    // happened. Only the host is pumped, as the peers are bare sockets.
    auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            host.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // An id longer than any of ours takes no seat.
    RawPeer odd(port);
    odd.send(join_record(std::string(100, 'i'), "Odd"));
    settle();
    lan::State s;
    ASSERT_TRUE(host.read_state(s));
    EXPECT_TRUE(s.seat_names[1].empty());

    // A control byte, 62 bytes, then a three-byte character straddling the cut.
    const std::string kept(62, 'L');
    // The control byte is dropped. The 62 letters and the three-byte character make 65 bytes, so a
    // cut after 63 or 64 would leave part of a character. The whole character has to go, leaving
    // just the letters.
    const std::string long_name = "\x01" + kept + "\xE2\x82\xAC" + std::string(2000, 'x');
    // The pointers keep each peer in place while the vector grows. Moving the peers themselves
    // would run their destructors and close sockets still in use.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 1; i < 8; ++i) {
        peers.push_back(std::make_unique<RawPeer>(port));
        const std::string id = "guest-" + std::to_string(i);
        peers.back()->send(join_record(id, i == 1 ? long_name : "P" + std::to_string(i)));
        // Settling after each JOIN has the guests seated one by one, so guest-1 gets seat 1 and
        // guest-7 gets seat 7, the last of the eight.
        settle();
    }
    ASSERT_TRUE(host.read_state(s));
    EXPECT_EQ(s.seat_names[1], kept);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(s.seat_names[i], "P" + std::to_string(i));
    // Every guest, the long-named one too, was told of the full room.
    for (size_t g = 0; g < peers.size(); ++g) {
        SCOPED_TRACE(g + 1);
        std::string last;
        // Each newcomer causes another UPDATE, and the earlier ones describe a room that was not
        // yet full, so only the last one counts.
        for (const std::string& r : peers[g]->take()) {
            if (r.rfind("TAVR5 UPDATE\n", 0) == 0) last = r;
        }
        ASSERT_FALSE(last.empty());
        // The line feeds around the text make the id and name match as two whole consecutive
        // lines, so a name with anything left after the cut would not pass.
        EXPECT_NE(last.find("\nguest-1\n" + kept + "\n"), std::string::npos);
        EXPECT_NE(last.find("\nguest-7\nP7\n"), std::string::npos);
        EXPECT_EQ(last.find('x'), std::string::npos);
    }
}

TEST(LanGuest, TakesUpdatesOnlyFromTheHostAndLeavesWhenItsIdIsGone) {
    // Plays the host here, so the port passed in, which only sets where send() goes, is not used.
    // The port the guest must join is the one the system chose, read back with getsockname.
    RawPeer fake_host(free_port());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fake_host.fd, reinterpret_cast<sockaddr*>(&a), &n);
    const int host_port = ntohs(a.sin_port);
    lan::Lobby guest;
    guest.game_name = "Kestravo";
    ASSERT_EQ(guest.join("127.0.0.1:" + std::to_string(host_port), ""), lan::kOk);
    // The guest's socket address, from its first JOIN.
    sockaddr_in g{};
    char b[2048];
    for (int i = 0; i < 100 && g.sin_port == 0; ++i) {
        guest.pump();
        // The length is set anew in each round because recvfrom overwrites it. While nothing has
        // arrived the call fails at once and g keeps port 0, which keeps the loop going.
        socklen_t gl = sizeof g;
        recvfrom(fake_host.fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&g), &gl);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(g.sin_port, 0);
    const std::string me = guest.player_id();
    // After the numbers come id and name pairs in seat order: the host's pair for seat 0, then
    // this guest's own id for seat 1.
    const std::string update = "TAVR3 UPDATE\n2\n0\n0\n5\nh\nHost\n" + me + "\nBo\n";
    // From a stranger first: ignored.
    RawPeer stranger(0);
    // The bytes are the same as those the host sends next. Only the sender differs, so the
    // sender's address must be what decides.
    sendto(stranger.fd, update.data(), update.size(), 0, reinterpret_cast<sockaddr*>(&g), sizeof g);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    guest.pump();
    EXPECT_EQ(guest.my_seat(), -1);
    sendto(fake_host.fd, update.data(), update.size(), 0, reinterpret_cast<sockaddr*>(&g), sizeof g);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    guest.pump();
    EXPECT_EQ(guest.my_seat(), 1);
    // The name Bo is still in seat 1 but the id is another's. The guest looks for its id and not
    // its name, so it takes itself as removed, without setting an error.
    const std::string gone = "TAVR3 UPDATE\n2\n0\n0\n5\nh\nHost\nother\nBo\n";
    sendto(fake_host.fd, gone.data(), gone.size(), 0, reinterpret_cast<sockaddr*>(&g), sizeof g);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    guest.pump();
    EXPECT_FALSE(guest.joined());
    EXPECT_EQ(guest.last_error(), "");
}

}  // namespace
