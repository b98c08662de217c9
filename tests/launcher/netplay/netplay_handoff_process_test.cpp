// A match another process negotiated, handed to kestravo: the launcher's
// MORVEK_NETPLAY_LAUNCH record starts it without a window or a server, and
// --netplay-query answers what that process asks before the match.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "debug_client.h"
#include "kestravo_process.h"
#include "launcher_case.h"
#include "launcher_netplay.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// Both record builders put this table in the seat and again in the launch. The ids must match the
// handoff_player_id they pick, p-ann for seat 0 and p-bo for seat 1, because a player whose id is
// not in the launch's table is refused, as the "unseated" case below relies on.
const json kSlots = json::array({{{"slot", 0}, {"player_id", "p-ann"}, {"display_name", "Ann"}},
                                 {{"slot", 1}, {"player_id", "p-bo"}, {"display_name", "Bo"}}});

// The record a lobby client writes for one seat of a two-player room.
json handoff_record(bool host, int host_port, int guest_port, int session) {
    // Both ports go into both records. Each side binds the port of its own endpoint and sends to
    // the other one, so swapping these two would leave the sides listening on each other's port.
    const std::string host_ep = "127.0.0.1:" + std::to_string(host_port);
    const std::string guest_ep = "127.0.0.1:" + std::to_string(guest_port);
    // The seat holds what differs between the two sides: the op and local_slot. Host and guest
    // otherwise agree on the room, the session and the host's id.
    json seat = {{"op", host ? "created" : "joined"},
                 {"lobby_id", "L1"},
                 {"session_id", session},
                 {"local_slot", host ? 0 : 1},
                 {"host_player_id", "p-ann"},
                 {"host_endpoint", host_ep},
                 {"slots", kSlots}};
    // The launch is the same for host and guest, with no field depending on `host`. The caps here
    // are what the first test looks for in the log: input_delay 4, input_prediction 8 and rollback
    // false read there as "delay=4 prediction=8 rollback=0".
    json launch = {{"op", "launch"},
                   {"host_endpoint", host_ep},
                   {"guest_endpoint", guest_ep},
                   {"session_id", session},
                   {"player_count", 2},
                   {"max_slots", 2},
                   {"slots", kSlots},
                   {"match_caps", {{"input_delay", 4}, {"input_prediction", 8}, {"rollback", false}}}};
    // Three top-level keys make a playable record. The tests below build their bad records by
    // erasing or replacing parts of this one, and a query adds "handoff_query" beside them.
    return {{"handoff_player_id", host ? "p-ann" : "p-bo"}, {"handoff_seat", seat}, {"handoff_launch", launch}};
}

// A room watched by Cy over the lobby server's input relay: every seat's
// record names the relay as both endpoints, and the spectator's its own
// lobby seat (the room's first spectator seat) and the room's relay base.
json relay_record(int role, int relay_port, int session) {
    const std::string relay = "127.0.0.1:" + std::to_string(relay_port);
    // Indexed by role: 0 is the host, 1 the guest, 2 the spectator. The relay test uses the same
    // numbers for its trees, runs and logs.
    const char* ids[] = {"p-ann", "p-bo", "p-cy"};
    // The spectator is listed apart from kSlots, so player_count and max_slots stay 2 with three
    // processes in the room.
    const json spectators = json::array({{{"slot", 64}, {"player_id", "p-cy"}, {"display_name", "Cy"}}});
    // A player's local_slot is its role, while the spectator's is 64, the slot its entry in
    // `spectators` carries. With a relay base of 2, this first spectator is expected to log relay
    // slot 2, just past player slots 0 and 1.
    json seat = {{"op", role == 0 ? "created" : "joined"},
                 {"lobby_id", "L1"},
                 {"session_id", session},
                 {"local_slot", role == 2 ? 64 : role},
                 {"host_player_id", "p-ann"},
                 {"host_endpoint", relay},
                 {"slots", kSlots},
                 {"spectators", spectators},
                 {"allow_spectators", true},
                 {"spectator_relay_base", 2}};
    // All three roles get this same launch. What sets the spectator apart is its player id, which
    // appears under `spectators` and not under `slots`, together with its seat.
    json launch = {{"op", "launch"},
                   {"host_endpoint", relay},
                   {"guest_endpoint", relay},
                   {"session_id", session},
                   {"player_count", 2},
                   {"max_slots", 2},
                   {"slots", kSlots},
                   {"spectators", spectators},
                   {"spectator_relay_base", 2},
                   {"match_caps", {{"input_delay", 4}, {"input_prediction", 8}, {"rollback", false}}}};
    return {{"handoff_player_id", ids[role]}, {"handoff_seat", seat}, {"handoff_launch", launch}};
}

// Maps each tick to its three digests kept as one string, so comparing two entries compares core,
// av and cd together. A tick logged twice keeps its last line, and a log without such lines gives
// an empty map, so a caller has to check the size before trusting a loop over it.
std::map<int, std::string> digests(const std::string& log) {
    std::map<int, std::string> out;
    // Group 1 is the tick and group 2 the rest of the line's digests. "tick=120 core=0000000a
    // av=0000000b cd=0000000c" is stored under 120 as "core=0000000a av=0000000b cd=0000000c".
    const std::regex line("rb live dig local tick=(\\d+) (core=[0-9a-f]{8} av=[0-9a-f]{8} cd=[0-9a-f]{8})");
    // The iterator walks non-overlapping matches through the whole log, whatever other output lies
    // between them; the default-constructed `end` marks the finish.
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[std::stoi((*it)[1].str())] = (*it)[2].str();
    return out;
}

// The guest's full record with a query added. The record is needed because a settle query has to
// say which player it speaks for: the same query without it is answered with "the launch record
// names no player".
json settle_query() {
    json q = handoff_record(false, 7777, 7778, 5);
    q["handoff_query"] = "settle";
    return q;
}

}  // namespace

// Two processes, one record each, play the match they were handed and end
// with it; each writes its status beside its record.
TEST(NetplayHandoffProcess, TwoRecordsForSlotsZeroAndOnePlayWithoutAServer) {
    NEED_XVFB();
    // Both ports are chosen before either process starts, since each record has to name its own
    // side's port and the peer's.
    const int host_port = dbgtest::free_port();
    const int guest_port = dbgtest::free_port();
    ASSERT_GT(host_port, 0);
    ASSERT_GT(guest_port, 0);
    const int session = 4343;
    // Each process gets its own install, record and config directory, so neither reads or
    // overwrites the other's settings or status.
    InstallTree trees[2];
    LauncherRun runs[2];
    std::thread players[2];
    for (int i = 0; i < 2; ++i) {
        // The parent must exist before the copy below: a recursive fs::copy creates the target
        // directory itself but not the directories above it.
        fs::create_directories(trees[i].root / "app" / "mods");
        trees[i].install(trees[i].root / "app");
        // A match clears the title's bundled packages, installed beside the
        // program as a release has them.
        fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", trees[i].root / "app" / "mods" / "bundled",
                 fs::copy_options::recursive);
        // Written before the thread starts, so the record is complete when the process looks for
        // it.
        startup_test::write_text(trees[i].root / "rec.json",
                                 handoff_record(i == 0, host_port, guest_port, session).dump());
        // `i` is captured by value because the loop moves on while the thread runs. The arrays are
        // captured by reference and outlive the threads, which are joined in this same scope. Each
        // thread writes only its own runs[i].
        players[i] = std::thread([&, i] {
            runs[i] = run_launcher(trees[i], {.env = {{"MORVEK_NETPLAY_LAUNCH", "rec.json"},
                                                      {"PSX_NET_LIVENESS_MS", "5000"},
                                                      {"XDG_CONFIG_HOME", (trees[i].root / "config").string()}},
                                              .args = {"--exit-at-frame", "240"}});
        });
        // xvfb-run picks its display number by looking: one at a time.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Neither run's result may be read before this join; the threads fill `runs` without a lock.
    for (std::thread& t : players) t.join();
    const std::string lines[2] = {
        "psxmorvek: launcher netplay slot=0 bind=0.0.0.0:" + std::to_string(host_port) +
            " peer=127.0.0.1:" + std::to_string(guest_port) + " session=4343 delay=4 prediction=8 rollback=0",
        "psxmorvek: launcher netplay slot=1 bind=0.0.0.0:" + std::to_string(guest_port) +
            " peer=127.0.0.1:" + std::to_string(host_port) + " session=4343 delay=4 prediction=8 rollback=0"};
    for (int i = 0; i < 2; ++i) {
        // The expected lines are looked for in both streams joined, so the checks do not depend on
        // which stream a message went to.
        const std::string log = runs[i].run.out + runs[i].run.err;
        EXPECT_EQ(runs[i].run.exit_code, 0) << log;
        EXPECT_EQ(startup_test::read_text(trees[i].root / "rec.json.status"), "{\"ok\":true}\n") << log;
        EXPECT_NE(log.find(lines[i]), std::string::npos) << log;
        EXPECT_NE(log.find("psx_netplay: started transport=lan"), std::string::npos) << log;
        // The room's caps, not the player's video setting, set the shared picture.
        EXPECT_NE(log.find("psxmorvek: lobby launch session_bios=(none) crc=00000000 aspect=4:3 ice_relay=0"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("psxmorvek: netplay mods: the room's caps set the aspect 4:3"), std::string::npos) << log;
        // The two compared their cards: they reached each other.
        EXPECT_NE(log.find("psxmorvek: netplay cards: hashes match"), std::string::npos) << log;
        // Stopping at frame 240 is reported as 241 frames, since frame 0 counts too. This shows
        // the match ran its full length and did not end early on a lost peer.
        EXPECT_NE(log.find("psxmorvek runtime: 241 frame(s)"), std::string::npos) << log;
        EXPECT_EQ(log.find("launcher closed"), std::string::npos) << "no window, no launcher to close\n" << log;
    }
}

// Host, guest and a spectator each started from their room's record, all
// three over the lobby server's input relay: the record alone makes the
// third a spectator on the room's relay slot, and it sees the players' game.
TEST(NetplayHandoffProcess, ASpectatorsRecordWatchesTheMatchOverTheServersRelay) {
    NEED_XVFB();
    InstallTree trees[3];
    // The server's port files and logs live inside the first tree, so this directory is made
    // before any of the trees is installed.
    const fs::path relay_dir = trees[0].root / "relay";
    fs::create_directories(relay_dir);
    kvtest::KestravoProcess relay;
    relay.start({KV_LOBBY_SERVER, "--port-file", (relay_dir / "lobby_port").string(), "--log",
                 (relay_dir / "server.jsonl").string(), "--input-relay-port-file", (relay_dir / "relay_port").string()},
                {"PATH=/usr/bin:/bin"}, relay_dir, relay_dir / "server.log");
    // The server picks the relay port and writes it to a file, so the test polls for it. Empty
    // text gives 0 from atoi and keeps the loop going; 1000 tries of 10 ms allow it about ten
    // seconds before the assertion below prints the server's log.
    int relay_port = 0;
    for (int i = 0; i < 1000 && relay_port <= 0; ++i) {
        relay_port = std::atoi(startup_test::read_text(relay_dir / "relay_port").c_str());
        if (relay_port <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(relay_port, 0) << startup_test::read_text(relay_dir / "server.log");
    const int session = 4344;
    LauncherRun runs[3];
    std::thread sides[3];
    // The spectator first: the relay knows it before the players' first tick.
    for (const int i : {2, 0, 1}) {
        fs::create_directories(trees[i].root / "app" / "mods");
        trees[i].install(trees[i].root / "app");
        fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", trees[i].root / "app" / "mods" / "bundled",
                 fs::copy_options::recursive);
        // The index doubles as the role: tree 2 gets the spectator's record, 0 the host's and 1
        // the guest's.
        startup_test::write_text(trees[i].root / "rec.json", relay_record(i, relay_port, session).dump());
        sides[i] = std::thread([&, i] {
            runs[i] = run_launcher(trees[i], {.env = {{"MORVEK_NETPLAY_LAUNCH", "rec.json"},
                                                      {"PSX_NET_LIVENESS_MS", "5000"},
                                                      {"XDG_CONFIG_HOME", (trees[i].root / "config").string()}},
                                              .args = {"--exit-at-frame", "300"},
                                              // Three paced windows on a loaded host.
                                              .run_seconds = 240});
        });
        // The pause keeps the starts in the order of the list, spectator ahead of host and guest,
        // and spaces out the display picks as in the test above.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    for (std::thread& t : sides) t.join();
    // The relay is stopped only after all three sides have finished, because their traffic passes
    // through it until the last one exits.
    relay.signal_and_reap(SIGTERM, 300);
    std::string logs[3];
    for (int i = 0; i < 3; ++i) {
        logs[i] = runs[i].run.out + runs[i].run.err;
        EXPECT_EQ(runs[i].run.exit_code, 0) << logs[i];
        EXPECT_EQ(startup_test::read_text(trees[i].root / "rec.json.status"), "{\"ok\":true}\n") << logs[i];
        // All three must name the relay's port, the players too: a host and guest that reached
        // each other directly would not have tested the relay.
        EXPECT_NE(
            logs[i].find("psx_netplay: server input relay - LAN transport to 127.0.0.1:" + std::to_string(relay_port)),
            std::string::npos)
            << logs[i];
        EXPECT_NE(logs[i].find("psx_netplay: started transport=lan"), std::string::npos) << logs[i];
        // A side that noticed its simulation part from the others would log this; the digest
        // comparison below checks the same thing from outside, tick by tick.
        EXPECT_EQ(logs[i].find("FIRST CORE DIVERGE"), std::string::npos) << logs[i];
    }
    EXPECT_NE(logs[2].find("psxmorvek: SPECTATING - simulating 2 seat(s) from the wire, relay slot 2, contributing "
                           "no input"),
              std::string::npos)
        << logs[2];
    EXPECT_EQ(logs[0].find("SPECTATING"), std::string::npos) << logs[0];
    // Digests are compared by tick number and not by line position, since the three processes
    // start seconds apart and need not log the same ticks.
    const auto host = digests(logs[0]), guest = digests(logs[1]), watched = digests(logs[2]);
    // Without a minimum the loop below would pass on an empty map, that is, for a spectator that
    // watched nothing.
    EXPECT_GE(watched.size(), 5u) << logs[2];
    // The check runs one way: a tick the spectator logged must exist with the same digests at both
    // players. Ticks found only in a player's log are not held against the spectator.
    for (const auto& [tick, digest] : watched) {
        const auto ia = host.find(tick), ib = guest.find(tick);
        EXPECT_TRUE(ia != host.end() && ia->second == digest) << "tick " << tick << " of the host";
        EXPECT_TRUE(ib != guest.end() && ib->second == digest) << "tick " << tick << " of the guest";
    }
}

// A room that settled on a retail session BIOS: the start looks for that
// image among its candidates (the BIOS given, bios.cfg) and refuses the match
// when none has the agreed CRC, rather than booting another image.
TEST(NetplayHandoffProcess, ARetailSessionBiosTheMachineLacksRefusesTheMatch) {
    // One process is enough here, with no guest beside it: the refusal is expected before any
    // netplay transport starts.
    InstallTree tree;
    fs::create_directories(tree.root / "app" / "mods");
    const fs::path exe = tree.install(tree.root / "app");
    fs::copy(fs::path(KV_BINARY_DIR) / "app" / "mods" / "bundled", tree.root / "app" / "mods" / "bundled",
             fs::copy_options::recursive);
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    json record = handoff_record(true, 7777, 7778, 5);
    // These two caps are the only change to an otherwise playable host record. Left out, as in the
    // first test, they are logged as "session_bios=(none) crc=00000000" and no particular image is
    // demanded.
    record["handoff_launch"]["match_caps"]["session_bios"] = "scph1001";
    record["handoff_launch"]["match_caps"]["session_bios_crc"] = "1234abcd";
    startup_test::write_text(tree.root / "rec.json", record.dump());
    const startup_test::RunResult r = startup_test::run_program(
        exe, {"--launcher", "--bios", bios.string(), "--disc", demo_cue().string()},
        {{"HOME", tree.root.string()}, {"MORVEK_NETPLAY_LAUNCH", "rec.json"}, {"SDL_AUDIODRIVER", "dummy"}}, tree.root);
    const std::string log = r.out + r.err;
    EXPECT_NE(log.find("psxmorvek: lobby launch session_bios=scph1001 crc=1234abcd aspect=4:3 ice_relay=0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("psxmorvek: session BIOS scph1001 (crc 1234abcd) required but no validated dump found"),
              std::string::npos)
        << log;
    // The message to the player shows the CRC in capitals, while the record and the log lines
    // above have it in lower case, so the two spellings have to be searched for separately.
    EXPECT_NE(log.find("This match needs the BIOS image with CRC-32 1234ABCD, and it was not found."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("psxmorvek: start refused (netplay_session_bios)"), std::string::npos) << log;
    EXPECT_EQ(log.find("psx_netplay: started"), std::string::npos) << "no match starts on another image";
}

// Records the game cannot play are refused in their status, and the
// launcher closes without playing: one without its launch, one whose seat
// table leaves this player out, one without the room's match settings.
TEST(NetplayHandoffProcess, RecordsTheGameCannotPlayAreRefusedInTheirStatus) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    json no_launch = handoff_record(false, 7777, 7778, 5);
    no_launch.erase("handoff_launch");
    json unseated = handoff_record(false, 7777, 7778, 5);
    // Slots 0 and 2 are filled and p-bo is missing. Only the launch's table is replaced; the
    // record's seat still says local_slot 1, which is why the expected error speaks of seat 1.
    const json others = json::array({{{"slot", 0}, {"player_id", "p-ann"}}, {{"slot", 2}, {"player_id", "p-cy"}}});
    unseated["handoff_launch"]["slots"] = others;
    json no_caps = handoff_record(false, 7777, 7778, 5);
    no_caps["handoff_launch"].erase("match_caps");
    // `why` is compared with the whole status file, `err` is only searched for in stderr. An empty
    // `err` asks for nothing, since find("") succeeds at position 0.
    const struct {
        json record;
        const char* why;
        const char* err;
    } cases[] = {
        {no_launch, "the launch record has no launch", ""},
        {unseated, "the game could not settle the match",
         "netplay: this peer (seat 1) is not in the start's seat table - refusing to launch"},
        {no_caps, "the game could not settle the match", ""},
    };
    for (const auto& c : cases) {
        startup_test::write_text(tree.root / "rec.json", c.record.dump());
        const startup_test::RunResult r = startup_test::run_program(
            exe, {"--launcher", "--bios", bios.string(), "--disc", demo_cue().string()},
            {{"HOME", tree.root.string()}, {"MORVEK_NETPLAY_LAUNCH", "rec.json"}, {"SDL_AUDIODRIVER", "dummy"}},
            tree.root);
        // A refused record still ends with exit status 0. The refusal is told through the status
        // file, so a caller that looks only at the exit code would miss it.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("psxmorvek: launcher closed; exiting."), std::string::npos) << r.out;
        EXPECT_EQ(startup_test::read_text(tree.root / "rec.json.status"),
                  std::string("{\"ok\":false,\"why\":\"") + c.why + "\"}\n")
            << c.why;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The queries a negotiating launcher asks before a match, answered into
// "<file>.answer" with no window; the exit status says whether it was written.
TEST(NetplayHandoffProcess, QueriesAreAnsweredIntoTheAnswerFile) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.root / "app");
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    // `answer_has` lists pieces the answer must contain, in no particular order, and `stdout_has`
    // is skipped when empty. With a non-zero `exit_code` the answer file must be absent and
    // `answer_has` is not looked at.
    struct Case {
        const char* name;
        json query;  // null: no query file
        std::string file;
        int exit_code;
        std::vector<std::string> answer_has;
        std::string stdout_has;
    } cases[] = {
        {"identity",
         {{"handoff_query", "identity"}},
         "q.json",
         0,
         {"{\"v\":1,\"engine\":\"psxmorvek\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"", "\"disc_ok\":true",
          ",\"ready\":{\"op\":\"set_ready\",\"ready\":true", ",\"start\":{\"op\":\"start\""},
         ""},
        {"settle",
         settle_query(),
         "q.json",
         0,
         // the room's seats settle the open BIOS, which every copy runs
         {",\"start\":{\"op\":\"start\",\"match_caps\":", "\"session_bios\":\"openbios\""},
         "psxmorvek: lobby guest memcard (P2 card as slot 2) = off"},
        {"settle_without_player",
         {{"handoff_query", "settle"}},
         "q.json",
         0,
         {"{\"v\":1,\"engine\":\"psxmorvek\",\"handoff\":1,\"error\":\"the launch record names no player\"}\n"},
         ""},
        {"unknown", {{"handoff_query", "weather"}}, "q.json", 0, {"\"error\":\"unknown query\"}\n"}, ""},
        {"unwritable", nullptr, "missing/q.json", 1, {}, ""},
    };
    for (const Case& c : cases) {
        const fs::path q = tree.root / c.file;
        // Several cases share q.json, so an answer left by the one before could satisfy the next.
        // It has to go before the program runs.
        fs::remove(q.string() + ".answer");
        // The "unwritable" case skips this. Its path lies in a directory that is not created, so
        // there is no query to read and no place for the answer, and exit status 1 is expected.
        if (!c.query.is_null()) startup_test::write_text(q, c.query.dump());
        const startup_test::RunResult r = startup_test::run_program(
            exe, {"--bios", bios.string(), "--disc", demo_cue().string(), "--netplay-query", q.string()},
            {{"HOME", tree.root.string()}, {"SDL_AUDIODRIVER", "dummy"}}, tree.root);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos) << c.name << ": a query plays nothing";
        if (!c.stdout_has.empty()) {
            EXPECT_NE(r.out.find(c.stdout_has), std::string::npos) << c.name << "\n" << r.out;
        }
        // Leaves the loop early because the checks below read the answer file, and back() on an
        // empty string is undefined.
        if (c.exit_code != 0) {
            EXPECT_FALSE(fs::exists(q.string() + ".answer")) << c.name;
            continue;
        }
        const std::string answer = startup_test::read_text(q.string() + ".answer");
        for (const std::string& want : c.answer_has) {
            EXPECT_NE(answer.find(want), std::string::npos) << c.name << ": " << want << "\n" << answer;
        }
        EXPECT_EQ(answer.back(), '\n') << c.name;
        // The first newline must also be the last character. For "ab\n" the size is 3 and the
        // first newline is at 2, which passes; "a\nb\n" has it at 1 and size 4, which fails.
        EXPECT_EQ(answer.find('\n'), answer.size() - 1) << c.name << ": one line";
    }
}

// Declared ahead so the test can call it. It returns void because gtest's ASSERT macros return
// from the function they stand in.
void lan_guest_leaves(const std::string& ending);

// Leaving a LAN room from the launcher, or closing the launcher while in
// it, tells its host: the guest's LEAVE names the id it joined with. The
// room's host is the test, on loopback.
TEST(NetplayHandoffProcess, ALanGuestThatLeavesTellsTheHost) {
    NEED_XVFB();
    // The first ending leaves the room and keeps the launcher running a while before it quits; the
    // second quits while still in the room. Both must produce the same LEAVE.
    for (const char* ending : {"netplay:leave;wait:60;quit", "quit"}) {
        SCOPED_TRACE(ending);
        lan_guest_leaves(ending);
    }
}

// Plays the host on a thread while the launcher runs a script that joins it. The thread answers
// PING and JOIN, notes the id in the JOIN and then the id in the LEAVE; the two are compared once
// both the launcher and the thread are done.
void lan_guest_leaves(const std::string& ending) {
    InstallTree tree;
    fs::create_directories(tree.root / "app");
    tree.install(tree.root / "app");
    startup_test::write_text(tree.root / "app" / "settings.toml", "[netplay]\nplayer_name = \"Bo\"\n");
    const int port = dbgtest::free_port();
    ASSERT_GT(port, 0);
    // `stop` is atomic because both threads touch it while running. The two strings are plain: the
    // host thread writes them, and this thread reads them only after the join.
    std::atomic<bool> stop{false};
    std::string joined_id, left_id;
    std::thread host([&] {
        // Non-blocking, so the loop comes back every 10 ms or so to look at `stop` and the
        // deadline instead of sitting in recvfrom after the launcher has gone.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!stop && left_id.empty() && std::chrono::steady_clock::now() < end) {
            char b[4096];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, b, sizeof b - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::string rec(b, static_cast<size_t>(n));
            auto reply = [&](const std::string& t) {
                sendto(fd, t.data(), t.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            };
            // Returns line k of the record, counted from 0. In "TAVR3 JOIN\nid-7\nBo\n", line(1)
            // finds the first newline at 10, starts at 11 and cuts at 15, giving "id-7"; line(2)
            // starts at 16 and gives "Bo".
            auto line = [&](size_t k) {
                size_t at = 0;
                for (size_t i = 0; i < k && at != std::string::npos; ++i) at = rec.find('\n', at) + 1;
                return rec.substr(at, rec.find('\n', at) - at);
            };
            // The PONG has to come first: the launcher sends no JOIN to a host that leaves its
            // PING unanswered. Only the start of the record is compared, so anything after the
            // word is ignored.
            if (rec.rfind("TAVR1 PING", 0) == 0) reply("TAVR1 PONG\n");
            if (rec.rfind("TAVR3 JOIN\n", 0) == 0) {
                joined_id = line(1);
                // The guest's own id and the line after it are echoed back behind the host's
                // entry, so the room the launcher is told about contains the launcher itself.
                reply("TAVR3 UPDATE\n2\n0\n0\n77\nhost-1\nAnn\n" + joined_id + "\n" + line(2) + "\n");
            }
            if (rec.rfind("TAVR3 LEAVE\n", 0) == 0) left_id = line(1);
        }
        close(fd);
    });
    const LauncherRun r =
        run_launcher(tree, {.script = "view:netplay_mode;wait:3;netplay:join=127.0.0.1:" + std::to_string(port) +
                                      ",0.0.0.0:0;wait:20;" + ending,
                            .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
    stop = true;
    // The join has to come before the assertions: a failed ASSERT returns at once, and destroying
    // a thread that is still joinable ends the whole test program.
    host.join();
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // Checked by itself because the comparison below would pass with both ids empty, when no JOIN
    // and no LEAVE ever arrived.
    ASSERT_FALSE(joined_id.empty()) << "the launcher never joined\n" << r.run.out << r.run.err;
    EXPECT_EQ(left_id, joined_id) << r.run.out << r.run.err;
}

// The Internet room code asks [netplay] ip_echo_host, when set, for this
// machine's public address; unset, nothing is asked. The echo service is
// the test, on loopback.
TEST(NetplayHandoffProcess, ThePublicAddressComesFromTheEchoServiceWhenOneIsSet) {
    NEED_XVFB();
    // The two rounds differ only in the ip_echo_host line of the settings. The echo service
    // listens in both, so an unwanted request in the "unset" round would be caught.
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "set" : "unset");
        InstallTree tree;
        fs::create_directories(tree.root / "app");
        tree.install(tree.root / "app");
        const int lan_port = dbgtest::free_port();
        ASSERT_GT(lan_port, 0);
        // A non-blocking listener lets the service thread poll accept and notice `stop`; in the
        // "unset" round no connection is expected, and a blocking accept would never return.
        const int echo = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        ASSERT_EQ(bind(echo, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(echo, 4), 0);
        // The port was left 0 at the bind, so the kernel chose one. It is read back here because
        // the settings file must name it.
        getsockname(echo, reinterpret_cast<sockaddr*>(&a), &al);
        const std::string echo_at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        startup_test::write_text(tree.root / "app" / "settings.toml",
                                 "[netplay]\nplayer_name = \"Ann\"\nlan_broadcast = \"127.0.0.1\"\n" +
                                     (set ? "ip_echo_host = \"" + echo_at + "\"\n" : std::string()));
        std::atomic<bool> stop{false};
        std::string request;
        std::thread service([&] {
            while (!stop) {
                const int c = accept(echo, nullptr, nullptr);
                if (c < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                char b[1024];
                timeval tv{2, 0};
                // On Linux an accepted socket does not inherit the listener's non-blocking flag,
                // so recv would wait. The two-second limit keeps a client that connects and sends
                // nothing from holding up the thread and the join.
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                const ssize_t n = recv(c, b, sizeof b, 0);
                if (n > 0) request.assign(b, size_t(n));
                const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nip=203.0.113.7\n";
                // MSG_NOSIGNAL turns a send to a client that has already closed into an error
                // return; otherwise SIGPIPE would end the test program.
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
        const LauncherRun r = run_launcher(
            tree,
            {.script = "view:netplay_mode;wait:3;netplay:host=127.0.0.1:" + std::to_string(lan_port) + ";wait:30;quit",
             .env = {{"XDG_CONFIG_HOME", (tree.root / "config").string()}}});
        // The order matters: stop the loop, join the thread, then close the listener. Closing
        // first could leave the thread calling accept on a descriptor that is gone, and `request`
        // may be read only after the join.
        stop = true;
        service.join();
        close(echo);
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        if (set) {
            // rfind with position 0 tests for a prefix, so further headers may follow. The Host
            // header is expected without the port, although the setting names host and port.
            EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: psxmorvek-netplay/1.0\r\n", 0),
                      0u)
                << request << r.run.out << r.run.err;
        } else {
            EXPECT_EQ(request, "") << "no service set, nothing asked";
        }
    }
}
