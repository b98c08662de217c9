// The start record's environment layer, the transport decision and the
// ICE seat mapping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "psx_host_options.h"
#include "psx_netplay_config.h"

namespace {

// `env` is a list and not a map because its order matters and a name may occur twice. `holds` is a
// plain function pointer, so the lambdas in the table cannot capture anything.
struct EnvCase {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    bool (*holds)(const PsxNetplayConfig&);
};

TEST(NetplayConfig, EnvironmentRows) {
    const std::string peer70(70, 'p');
    // The rows with two values of one name show what a later layer may do. The two "never clears"
    // switches only turn on, and a slot that does not parse leaves the 3 set before it. Unknown or
    // empty values leave the field as it was.
    const EnvCase cases[] = {
        {"defaults: lockstep, LAN bind",
         {},
         [](const PsxNetplayConfig& c) {
             return c.rollback == 0 && c.slot_count == 2 && std::string(c.bind) == "0.0.0.0:7777" && !c.enabled;
         }},
        {"PSX_NETPLAY=0 never clears",
         {{"PSX_NETPLAY", "1"}, {"PSX_NETPLAY", "0"}},
         [](const PsxNetplayConfig& c) { return c.enabled == 1; }},
        {"PSX_NET_FORCE_TURN=0 never clears",
         {{"PSX_NET_FORCE_TURN", "yes"}, {"PSX_NET_FORCE_TURN", "0"}},
         [](const PsxNetplayConfig& c) { return c.force_turn == 1; }},
        {"PSX_NET_MODE=rb", {{"PSX_NET_MODE", "rb"}}, [](const PsxNetplayConfig& c) { return c.rollback == 1; }},
        {"PSX_NET_TRANSPORT=udp is ignored",
         {{"PSX_NET_TRANSPORT", "udp"}},
         [](const PsxNetplayConfig& c) { return c.transport == 0; }},
        {"PSX_NET_TRANSPORT=LAN",
         {{"PSX_NET_TRANSPORT", "LAN"}},
         [](const PsxNetplayConfig& c) { return c.transport == 2; }},
        {"a 70-character peer is cut to 63",
         {{"PSX_NET_PEER", peer70}},
         [](const PsxNetplayConfig& c) { return std::string(c.peer) == std::string(63, 'p'); }},
        {"PSX_NET_SLOT=abc is refused and leaves the slot",
         {{"PSX_NET_SLOT", "3"}, {"PSX_NET_SLOT", "abc"}},
         [](const PsxNetplayConfig& c) { return c.local_slot == 3; }},
        {"an empty PSX_NET_DELAY is unset",
         {{"PSX_NET_DELAY", ""}},
         [](const PsxNetplayConfig& c) { return c.input_delay == 2; }},
        {"PSX_NET_INPUT_PLAYER=-1 and the largest session id",
         {{"PSX_NET_INPUT_PLAYER", "-1"}, {"PSX_NET_SESSION_ID", "4294967295"}},
         [](const PsxNetplayConfig& c) { return c.input_player == -1 && c.session_id == 4294967295u; }},
        {"host spectates and guest card",
         {{"PSX_NET_HOST_SPECTATES", "1"}, {"PSX_NET_GUEST_MEMCARD", "0"}},
         [](const PsxNetplayConfig& c) { return c.host_spectates == 1 && c.guest_memcard == 0; }},
        {"a spectator on relay slot 2 over the server's relay",
         {{"PSX_NET_SPECTATE", "2"}, {"PSX_NET_INPUT_RELAY", "1"}},
         [](const PsxNetplayConfig& c) { return c.spectator == 1 && c.relay_slot == 2 && c.force_input_relay == 1; }},
        {"PSX_NET_SPECTATE=0 seats the player",
         {{"PSX_NET_SPECTATE", "0"}, {"PSX_NET_INPUT_RELAY", "0"}},
         [](const PsxNetplayConfig& c) { return c.spectator == 0 && c.relay_slot == 0 && c.force_input_relay == 0; }},
    };
    // Each name used in the table has to be listed here, or its value would stay set and leak into
    // the rows after it.
    const char* const names[] = {
        "PSX_NETPLAY",   "PSX_NET_FORCE_TURN",    "PSX_NET_MODE",           "PSX_NET_PEER",     "PSX_NET_TRANSPORT",
        "PSX_NET_SLOT",  "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES", "PSX_NET_SPECTATE", "PSX_NET_INPUT_RELAY",
        "PSX_NET_DELAY", "PSX_NET_INPUT_PLAYER",  "PSX_NET_SESSION_ID"};
    for (const EnvCase& c : cases) {
        // A null value unsets the option, so each row starts with none of these names set.
        for (const char* n : names) psx_host_option_set(n, nullptr);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        // Each pair is one layer: a later value of the same name goes over the earlier result.
        for (const auto& [name, value] : c.env) {
            psx_host_option_set(name, value.c_str());
            // The record is kept between layers while the option is overwritten. For PSX_NETPLAY
            // the second call sees only "0", so `enabled` can still be 1 only because "0" does not
            // clear it.
            psx_netplay_apply_env(&cfg);
        }
        // The first row has no pairs, so the loop above never applies anything. One call with all
        // the names unset shows that the defaults survive it.
        if (c.env.empty()) psx_netplay_apply_env(&cfg);
        EXPECT_TRUE(c.holds(cfg)) << c.what;
    }
    // Options outlive the test, so they are unset again for whatever runs next in the process.
    for (const char* n : names) psx_host_option_set(n, nullptr);
}

// The result is 0 for LAN, 1 for ICE, 2 for a host relay over ICE and -1 for a refusal. A relay
// over ICE cannot be combined with forced LAN (transport 2), which is the first refusal.
TEST(NetplayConfig, TransportDecision) {
    // transport, ice_host_relay, host_relay, force_input_relay, in_lobby, peer_set, ice_available
    EXPECT_EQ(psx_transport_decide(2, 1, 0, 0, 0, 1, 1), -1);
    EXPECT_EQ(psx_transport_decide(0, 1, 0, 0, 0, 0, 1), 2);
    // The input relay needs somewhere to send to: without a peer it is refused, and the next call,
    // which differs only in having one, gets LAN.
    EXPECT_EQ(psx_transport_decide(0, 0, 0, 1, 0, 0, 1), -1);
    EXPECT_EQ(psx_transport_decide(0, 0, 0, 1, 0, 1, 1), 0);
    // ICE being available is not enough to choose it. With nothing asked for, the answer stays
    // LAN.
    EXPECT_EQ(psx_transport_decide(0, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(psx_transport_decide(1, 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(psx_transport_decide(2, 0, 0, 1, 1, 0, 1), 0) << "LAN wins over the relay's peer check";
}

TEST(NetplayConfig, IceSeatMapping) {
    // `slots` lists the expected result for the rows that succeed and stays empty for the others.
    // The refusals are 2 for the host's own seat, 3 for a seat given twice and 4 for one seat
    // where three slots leave two guests.
    struct Case {
        const char* what;
        std::vector<int> seats;
        int slot_count, host_spectates;
        int code;
        std::vector<int> slots;
    } cases[] = {
        {"{1} of 2", {1}, 2, 0, 0, {1}},
        {"{0}: the host's seat", {0}, 2, 0, 2, {}},
        {"{1,1}", {1, 1}, 2, 0, 3, {}},
        {"{1} of 3", {1}, 3, 0, 4, {}},
        {"host spectating {0,1} of 3", {0, 1}, 3, 1, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        // The code starts at -9, which no row expects, so a call that failed to write it would be
        // noticed.
        int slots[8] = {}, code = -9;
        const int rc = psx_ice_hub_map_seats(nullptr, 0, c.slot_count, c.host_spectates, c.seats.data(),
                                             unsigned(c.seats.size()), slots, &code);
        EXPECT_EQ(code, c.code) << c.what << ": " << psx_ice_hub_map_error_text(code);
        // The return value only says whether the mapping worked, and the reason is in `code`.
        EXPECT_EQ(rc, c.code ? -1 : 0) << c.what;
        for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(slots[i], c.slots[i]) << c.what;
    }
    // With a seat map, slot 0 (the host) is never searched.
    const int map[9] = {1, 3, 1, -1, -1, -1, -1, -1, -1};
    // The map is indexed by slot, and seat 1 stands in it twice, at slots 0 and 2. A search from
    // slot 0 would answer 0 for it. Starting at slot 1 it finds 2, and seat 3 is found at slot 1.
    const int seats[2] = {1, 3};
    int slots[2] = {}, code = 0;
    EXPECT_EQ(psx_ice_hub_map_seats(map, 1, 3, 0, seats, 2, slots, &code), 0);
    EXPECT_EQ(slots[0], 2);
    EXPECT_EQ(slots[1], 1);
    // A code outside the table still gives a printable text.
    EXPECT_STREQ(psx_ice_hub_map_error_text(7), "unknown");
}

// Endpoints that need no name look-up: bad ports fail first (a look-up of
// "no.such.host" would otherwise be tried), the empty host is any address.
TEST(NetplayConfig, Endpoints) {
    sockaddr_in a{};
    EXPECT_EQ(netplay_hostport_addr("no.such.host:70000", &a), -1);
    EXPECT_EQ(netplay_hostport_addr("no.such.host:12a", &a), -1);
    // A port is required: a text without a colon fails, and so does one with nothing after it.
    EXPECT_EQ(netplay_hostport_addr("127.0.0.1", &a), -1);
    EXPECT_EQ(netplay_hostport_addr("127.0.0.1:", &a), -1);
    ASSERT_EQ(netplay_hostport_addr(":7777", &a), 0);
    // Both address and port are stored in network order, hence the conversions on either side of
    // these checks.
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(a.sin_port), 7777);
    // Port 0 is accepted here, so only a missing, malformed or too large port is an error. Zero
    // reads the same in both byte orders and needs no conversion below.
    ASSERT_EQ(netplay_hostport_addr("127.0.0.2:0", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0x7F000002u));
    EXPECT_EQ(a.sin_port, 0);
}

}  // namespace

#include "netplay_test_support.h"

namespace {

// The record's transport fields give the choice and its one line.
TEST(NetplayConfig, ResolveTransportSaysItsChoice) {
    // `line` is a piece of the message to look for and may start in its middle, as in the last
    // row. An empty one demands silence. `result` uses the same codes as psx_transport_decide.
    struct Row {
        const char* name;
        int transport, ice_host_relay, host_relay, force_input_relay;
        const char* peer;
        int result;
        const char* line;  // "" none
    } const rows[] = {
        {"plain LAN", 0, 0, 0, 0, "127.0.0.1:7777", 0, ""},
        {"ICE asked", 1, 0, 0, 0, "", 1, ""},
        {"ICE host relay", 0, 1, 0, 0, "", 2, "psx_netplay: host relay over ICE - adopting"},
        {"ICE host relay over forced LAN", 2, 1, 0, 0, "", -1,
         "psx_netplay: host relay over ICE refused (PSX_NET_TRANSPORT=lan forces UDP)"},
        {"host relay dials", 0, 0, 1, 0, "10.0.0.1:7777", 0, "psx_netplay: host relay - LAN transport (dial host)"},
        {"host relay binds", 0, 0, 1, 0, "", 0, "psx_netplay: host relay - LAN transport (host binds)"},
        {"input relay", 0, 0, 0, 1, "127.0.0.1:9", 0, "psx_netplay: server input relay - LAN transport to 127.0.0.1:9"},
        {"input relay without a peer", 0, 0, 0, 1, "", -1, "needs a peer or SFU endpoint (empty peer)"},
    };
    for (const Row& r : rows) {
        PsxNetplayConfig cfg;
        // The defaults come first because the row fills in only the transport fields and the peer.
        psx_netplay_config_defaults(&cfg);
        cfg.transport = r.transport;
        cfg.ice_host_relay = r.ice_host_relay;
        cfg.host_relay = r.host_relay;
        cfg.force_input_relay = r.force_input_relay;
        psx_netplay_copy_addr(cfg.peer, r.peer);
        std::string said;
        {
            nptest::StderrCapture cap;
            EXPECT_EQ(resolve_transport(&cfg), r.result) << r.name;
            // The capture exists only inside this block, so its text has to be copied out before
            // the block ends.
            said = cap.text();
        }
        if (*r.line) {
            EXPECT_NE(said.find(r.line), std::string::npos) << r.name << ": " << said;
        } else {
            // A plain choice must print nothing at all, so the whole text is compared here and not
            // searched.
            EXPECT_EQ(said, "") << r.name;
        }
    }
}

}  // namespace
