// Lobby players as separate processes (`lobbypeer`) against the loopback
// lobby server program: the greeting, a room two players ready and start,
// a refused peer-to-peer launch, the room list, a close, wss:// with a test
// CA and without it, refused addresses, automatch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"

// Runs the server and the players as real programs and judges them by the JSON lines they leave on
// disk. Proc spawns one program with its stdout sent to a file and reads that file back as
// records; the fixture gives a test a fresh directory, starts the server there and learns its port
// from a file. A test calls start_server() first, since url() needs that port, then hands a player
// a script of steps, waits for its exit status and looks up a step's record by the step's text.
// The players run side by side, so wait= steps put them in order and sleep= steps keep one present
// while another catches up.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that is missing or can't be opened reads as an empty string, so a caller sees absent
// output as a failed search or a zero number, not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parsing runs with exceptions off: a line cut short, as when a process was killed while writing,
// becomes a discarded value in the vector and does not throw.
std::vector<json> lines_of(const fs::path& p) {
    std::vector<json> r;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) r.push_back(json::parse(l, nullptr, false));
    return r;
}

// Owns one child process: the pid is positive from a successful spawn until the child is reaped,
// and -1 otherwise. A copy would share the pid and its destructor would kill the other's child, so
// the tests hold a Proc through unique_ptr.
struct Proc {
    pid_t pid = -1;
    fs::path out;
    Proc(const std::vector<std::string>& args, const fs::path& out_path, const std::vector<std::string>& env = {})
        : out(out_path) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child opens its own stdout and stderr files, so the parent holds no descriptor for
        // them. O_TRUNC matters when a test reuses a name: the second run's records must not
        // follow the first's.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> envs;
        // Builds the child's environment from this process's own, leaving out the variables that
        // `env` sets, so that no name appears twice with two values.
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            // The compared prefix includes the '=': "PATH=/x" gives "PATH=", which matches the
            // inherited PATH but not a PATH_INFO. An entry in `env` therefore has to contain '=';
            // without one the prefix would be empty and match every inherited variable.
            for (const std::string& x : env)
                replaced = replaced || std::string(*e).rfind(x.substr(0, x.find('=') + 1), 0) == 0;
            if (!replaced) envs.emplace_back(*e);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        // The pointers are taken once `envs` has stopped growing, since a reallocation could move
        // the strings they point into. Both arrays end in a null pointer, as posix_spawn requires.
        std::vector<char*> av, ev;
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
        ev.push_back(nullptr);
        // posix_spawn takes a full path and does no PATH search. On failure the pid goes back to
        // -1, which makes wait() return -1 at once and stop() do nothing.
        if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // exit status, or -1 after 30 s (killed)
    int wait() {
        // 3000 rounds of 10 ms make the 30 s. A pid that is already -1, after a failed spawn or an
        // earlier wait(), skips the loop and also gives -1.
        for (int i = 0; i < 3000 && pid > 0; ++i) {
            int st = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, so only a result equal
            // to the pid means it has ended and been reaped.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                // Cleared as soon as the child is reaped: the system may reuse the number, and the
                // destructor's stop() would then kill an unrelated process.
                pid = -1;
                // A child ended by a signal has no exit status, so it reports 128, which no test
                // takes for success.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return -1;
    }
    // Can be called repeatedly, and after wait(). The blocking waitpid after SIGKILL reaps the
    // child, so no zombie stays behind and its files are no longer being written when this
    // returns.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Proc() { stop(); }
    std::vector<json> lines() const { return lines_of(out); }
    // Reads the file again on every call. No output gives an empty object, because back() on an
    // empty vector is undefined.
    json last() const {
        const auto l = lines();
        return l.empty() ? json::object() : l.back();
    }
    // `name` is the whole step as passed on the command line, argument included, such as
    // "wait=launch" or "automatch=". When a script repeats a step the first record wins, and a
    // step that was never reached gives an empty object.
    json step(const std::string& name) const {
        for (const json& j : lines())
            if (j.value("step", "") == name) return j;
        return json::object();
    }
};

// Each test gets its own directory and server, so files with the same name in two tests can't
// meet. Player processes belong to the test body and are gone before TearDown runs.
class LobbyPeerProcess : public ::testing::Test {
  protected:
    fs::path dir;
    std::unique_ptr<Proc> server;
    int port = 0;

    // Takes TEST_TMPDIR, then TMPDIR, then /tmp, with an empty variable counting as unset. mkdtemp
    // overwrites the XXXXXX in place, which is why the template is a mutable string and `dir` is
    // set from it afterwards.
    void SetUp() override {
        const char* t = std::getenv("TEST_TMPDIR");
        if (!t || !*t) t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/lobbypeer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // The server is killed and reaped before its directory goes, so it can't write there during
    // the removal. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // `extra` goes after the fixed arguments. The new server is spawned before the assignment
    // destroys an old one, so a test that restarts has to reset `server` itself first.
    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {KV_LOBBY_SERVER, "--port-file", (dir / "port").string(), "--log",
                                         (dir / "server.jsonl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<Proc>(args, dir / "server.out");
        // Waits up to 500 x 10 ms = 5 s for the port file. Only its existence is tested, so a port
        // file left by an earlier server in the same directory would end the wait at once with the
        // old number.
        for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // atoi gives 0 for a missing or empty file, which the assertion below turns into a
        // failure.
        port = std::atoi(slurp(dir / "port").c_str());
        ASSERT_GT(port, 0);
    }
    std::string url(const char* scheme = "ws", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
    }
    // Returns as soon as the process is spawned. `steps` is taken by value because the program's
    // path is put in front as argv[0]. Records go to <name>.jsonl and diagnostics to
    // <name>.jsonl.err, so two players alive at once need different names.
    std::unique_ptr<Proc> peer(const std::string& name, std::vector<std::string> steps,
                               const std::vector<std::string>& env = {}) {
        steps.insert(steps.begin(), KV_LOBBYPEER);
        return std::make_unique<Proc>(steps, dir / (name + ".jsonl"), env);
    }
    // The log mixes kinds of entry: WebSocket frames carry "text", web requests "http" and probe
    // datagrams "udp_probe". A test whose run can produce several kinds checks for the key before
    // reading it.
    std::vector<json> server_frames() { return lines_of(dir / "server.jsonl"); }

    // A creates a room, B joins it, both ready, A starts. Each stays a while
    // after its launch: a host that leaves closes the room, which would end
    // the other's launch before a loaded machine let it see it.
    void play_pair(json& a_launch, json& b_launch) {
        // The order comes from the waits: Bob can't join before a room is listed, and Ann can't
        // start before both are ready. Her closing sleep is a second longer than his, so the room
        // normally outlives his last step.
        auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected", "create=Room,0.0.0.0:7777,caps",
                            "wait=members2", "ready", "wait=all_ready", "start", "wait=launch", "sleep=2500"});
        auto b = peer("b", {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "join=first,0.0.0.0:7778",
                            "ready", "wait=launch", "sleep=1500"});
        // Bob runs on while Ann is waited for, and his 30 s limit starts only when his own wait()
        // is called.
        EXPECT_EQ(a->wait(), 0) << slurp(a->out);
        EXPECT_EQ(b->wait(), 0) << slurp(b->out);
        // Copied out before the two Proc objects go; a player that never saw a launch leaves an
        // empty object here.
        a_launch = a->step("wait=launch");
        b_launch = b->step("wait=launch");
    }
};

TEST_F(LobbyPeerProcess, ConnectSendsAMaskedHelloThenTheListAndTheTurnRequest) {
    start_server();
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected"});
    ASSERT_EQ(a->wait(), 0) << slurp(a->out);
    const auto f = server_frames();
    // At least three, because more frames may follow; only the order of the first three is
    // checked. This is an ASSERT, since the loop below indexes them.
    ASSERT_GE(f.size(), 3u);
    std::vector<std::string> ops;
    for (size_t i = 0; i < 3; ++i) {
        // The WebSocket protocol requires a client to mask its frames, and the server logs whether
        // each one was.
        EXPECT_TRUE(f[i]["masked"].get<bool>());
        const json m = json::parse(f[i]["text"].get<std::string>());
        ops.push_back(m["op"]);
        if (i == 0) { EXPECT_EQ(m["display_name"], "Ann"); }
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
}

TEST_F(LobbyPeerProcess, TwoPlayersReadyAndTheHostStartsOneLaunchForBoth) {
    start_server();
    json a, b;
    play_pair(a, b);
    EXPECT_EQ(a["launch_pending"], 1) << a.dump();
    EXPECT_EQ(b["launch_pending"], 1) << b.dump();
    EXPECT_EQ(a["bind"], "0.0.0.0:7777");
    EXPECT_EQ(a["peer"], "127.0.0.1:7778") << "the host sends where the guest binds";
    EXPECT_EQ(b["bind"], "0.0.0.0:7778");
    EXPECT_EQ(b["peer"], "127.0.0.1:7777") << "the guest sends where the host binds";
    EXPECT_EQ(a["session_id"], b["session_id"]);
    EXPECT_EQ(a["match_caps"], b["match_caps"]) << "both run the host's settings";
    // match_caps is JSON held in a string, so these checks search its raw text, quotes included,
    // and depend on it being written without spaces.
    EXPECT_NE(a["match_caps"].get<std::string>().find(R"("input_delay":4)"), std::string::npos);
    EXPECT_NE(a["match_caps"].get<std::string>().find(R"("session_bios":"openbios")"), std::string::npos)
        << "the start carried the settled session BIOS";
}

TEST_F(LobbyPeerProcess, APeerToPeerLaunchWithoutTheServerRelayIsRefused) {
    start_server({"--launch-transport", "ice_p2p"});
    json a, b;
    // The refusal is not a failed script: "wait=launch" still ends and play_pair still expects
    // exit status 0 from both. What differs is the record, which has no pending launch and names
    // the error.
    play_pair(a, b);
    for (const json* r : {&a, &b}) {
        EXPECT_EQ((*r)["launch_pending"], 0) << r->dump();
        EXPECT_EQ((*r)["last_error"], "sfu_required");
    }
}

TEST_F(LobbyPeerProcess, RoomListCloseFrameAndRefusedAddresses) {
    start_server({"--rooms", "40"});
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=rooms", "create=Mine,,", "wait=in_room", "chat=/close",
                        "wait=disconnected"});
    ASSERT_EQ(a->wait(), 0) << slurp(a->out);
    const json rooms = a->step("wait=rooms")["rooms"];
    // Of 40 rooms, 40 / 5 = 8 have a number that leaves 4 when divided by 5, and 40 - 8 = 32
    // remain. The count is asserted before the ids are looked at.
    ASSERT_EQ(rooms.size(), 32u) << "of 40 rooms, 8 are another game's and the first 32 of the rest show";
    for (const json& id : rooms) {
        // Skips the letter in front of the number, so an id like "L9" gives 9, and 9 % 5 = 4 marks
        // it as a room that must not be listed.
        const int i = std::atoi(id.get<std::string>().c_str() + 1);
        EXPECT_NE(i % 5, 4) << id;
    }
    EXPECT_EQ(a->last()["connected"], 0) << "a close frame disconnects";

    // The host is from a range reserved for documentation, so no real lobby can answer there. The
    // refusal has to show in the step's own rc and in `connecting` being 0, while the process
    // itself still exits with 0.
    auto plain = peer("plain", {"connect=ws://192.0.2.1/,Ann"});
    EXPECT_EQ(plain->wait(), 0);
    const json r = plain->last();
    EXPECT_EQ(r["rc"], -1);
    EXPECT_EQ(r["connecting"], 0) << "refused before any connect";
    EXPECT_NE(r["last_error"].get<std::string>().find("ws://"), std::string::npos) << r.dump();
}

TEST_F(LobbyPeerProcess, WssConnectsWithTheTestCaAndRefusesAnUntrustedCertificate) {
    // Runs a command inside the test's directory and returns 0 when it succeeds. The directory is
    // quoted so that a path with spaces stays one argument.
    const auto sh = [&](const std::string& cmd) {
        return std::system(("cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
    };
    // A self-signed P-256 certificate valid for one day acts as the CA. Nothing outside this
    // directory has it, so a client accepts the server only when pointed at ca.pem.
    ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
                 "-days 1 -subj /CN=KestravoTestCA"),
              0);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it. Clients match the host name against these alternative names, and the test
    // connects to "localhost".
    std::ofstream(dir / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    ASSERT_EQ(sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr "
                 "-subj /CN=localhost"),
              0);
    ASSERT_EQ(sh("openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 "
                 "-extfile san.ext"),
              0);
    start_server({"--tls", (dir / "srv.pem").string(), (dir / "srv.key").string()});
    // An empty certificate directory and an empty bundle replace OpenSSL's default locations
    // through SSL_CERT_DIR and SSL_CERT_FILE, so the result doesn't depend on what the machine has
    // installed.
    fs::create_directories(dir / "no_certs");
    std::ofstream(dir / "empty.pem").flush();
    auto trusted = peer("trusted", {"connect=" + url("wss", "localhost") + ",Ann", "wait=connected"},
                        {"SSL_CERT_FILE=" + (dir / "ca.pem").string(), "SSL_CERT_DIR=" + (dir / "no_certs").string()});
    EXPECT_EQ(trusted->wait(), 0) << slurp(trusted->out) << slurp(trusted->out.string() + ".err");
    EXPECT_EQ(trusted->last()["upgraded"], 1);

    // Same server, host and certificate as before; only the trust store differs, so a refusal can
    // come from nothing else. It is the outcome the script waits for, hence exit status 0.
    auto untrusted =
        peer("untrusted", {"connect=" + url("wss", "localhost") + ",Ann", "wait=refused"},
             {"SSL_CERT_FILE=" + (dir / "empty.pem").string(), "SSL_CERT_DIR=" + (dir / "no_certs").string()});
    EXPECT_EQ(untrusted->wait(), 0) << slurp(untrusted->out);
    EXPECT_EQ(untrusted->last()["last_error"], "the lobby's certificate was not accepted");
    // The log covers both clients. One greeting in total means the refused connection ended before
    // any lobby message was sent over it.
    int hellos = 0;
    for (const json& f : server_frames())
        if (f.contains("text") && f["text"].get<std::string>().find("\"op\":\"hello\"") != std::string::npos) ++hellos;
    EXPECT_EQ(hellos, 1) << "only the trusting client got as far as its greeting";
}

TEST_F(LobbyPeerProcess, AutomatchQueuesBothAcceptsAndSeatsThemInOneRoom) {
    start_server();
    // Ann queues with an empty ruleset and Bob names "duel", so they can be matched only if hers
    // resolves to the same one. The final sleeps keep both in the room long enough for the other
    // to see it.
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected", "automatch=", "wait=found", "accept",
                        "wait=automatch_room", "sleep=2000"});
    auto b = peer("b", {"connect=" + url() + ",Bob", "wait=connected", "automatch=duel", "wait=found", "accept",
                        "wait=automatch_room", "sleep=2000"});
    ASSERT_EQ(a->wait(), 0) << slurp(a->out);
    ASSERT_EQ(b->wait(), 0) << slurp(b->out);
    // If Bob is already queued, the offer may arrive before Ann's step is recorded, so both 1 and
    // 2 are accepted here. After "wait=found" only 2 is.
    const int queued = a->step("automatch=")["automatch_state"];
    EXPECT_TRUE(queued == 1 || queued == 2) << "queued, or already offered the match: " << queued;
    EXPECT_EQ(a->step("wait=found")["automatch_state"], 2) << "an offer waits for the answer";
    for (const Proc* p : {a.get(), b.get()}) {
        const json r = p->step("wait=automatch_room");
        EXPECT_EQ(r["in_room"], 1);
        EXPECT_EQ(r["automatch_room"], 1);
        EXPECT_EQ(r["automatch_state"], 0);
    }
    // Adds 1 for each queue frame that names the duel ruleset. Two players with one queue frame
    // each give 2; if Ann's empty choice had been sent as it was, the sum would be 1.
    int duel = 0;
    for (const json& f : server_frames())
        if (f.contains("text") && f["text"].get<std::string>().find("\"op\":\"automatch_queue\"") != std::string::npos)
            duel += f["text"].get<std::string>().find("\"ruleset_id\":\"duel\"") != std::string::npos;
    EXPECT_EQ(duel, 2) << "an empty ruleset queues for the first one the server offered";
}

}  // namespace

// A room whose host relays over ICE: while the players wait, the host's hub
// and the guest's agent connect over libnice on 127.0.0.1 (the lobby relays
// their signals; it has no TURN to give), and the launch holds both ends'
// connected agents for the match to take.
TEST_F(LobbyPeerProcess, ARelayOverIceRoomConnectsItsPlayersBeforeTheLaunch) {
    start_server();
    const std::vector<std::string> env = {"MNET_HOST_ICE_BIND=127.0.0.1", "MNET_HOST_ICE_NO_STUN=1"};
    // "wait=ice" stands before "ready" on both sides, so the agents are connected before a start
    // is possible and the launch has something to hand over.
    auto a = peer("a",
                  {"connect=" + url() + ",Ann", "wait=connected", "create=Room,0.0.0.0:7777,ice", "wait=members2",
                   "wait=ice", "ready", "wait=all_ready", "start", "wait=launch", "sleep=2500"},
                  env);
    auto b = peer("b",
                  {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "join=first,0.0.0.0:7778", "wait=ice",
                   "ready", "wait=launch", "sleep=1500"},
                  env);
    EXPECT_EQ(a->wait(), 0) << slurp(a->out) << slurp(dir / "a.jsonl.err");
    EXPECT_EQ(b->wait(), 0) << slurp(b->out);
    for (auto* p : {a.get(), b.get()}) {
        const json l = p->step("wait=launch");
        EXPECT_EQ(l["launch_pending"], 1) << l.dump();
        EXPECT_EQ(l["ice_handover"], 1) << "the launch collected the connected agent: " << l.dump();
        EXPECT_EQ(l["last_error"], "") << l.dump();
    }
    // Read from the record made before the launch, which shows that the connection came from the
    // waiting room and not from the start.
    EXPECT_EQ(a->step("wait=ice")["ice_connected"], 1);
    // The server has no TURN to give; the seat texts say what the hub reached.
    for (const char* who : {"a", "b"})
        EXPECT_NE(
            slurp(dir / (std::string(who) + ".jsonl.err")).find("psx_lobby: turn_credentials failed (no_turn_server)"),
            std::string::npos)
            << who;
    // The status text is taken at the "ready" step, which runs after "wait=ice", so it must
    // already say connected. The host's text names the guest's seat, the guest's names the host.
    EXPECT_NE(a->step("ready")["relay_status"].get<std::string>().find("Seat 2: connected (host)."), std::string::npos)
        << a->step("ready").dump();
    EXPECT_NE(b->step("ready")["relay_status"].get<std::string>().find("Connection to the host: connected (host)."),
              std::string::npos)
        << b->step("ready").dump();
    // The players' own logs can't show which way the signals went; a "signal" frame in the
    // server's log proves that at least one passed through the lobby.
    bool relayed = false;
    for (const json& f : server_frames())
        relayed = relayed || f["text"].get<std::string>().find("\"op\":\"signal\"") != std::string::npos;
    EXPECT_TRUE(relayed) << "the agents were signalled over the lobby";
}

namespace {

int free_udp_port() { return dbgtest::free_port(); }

}  // namespace

// A room without relay settings: the host advertises its loopback endpoint
// without STUN, the waiting-room ICE probe connects the two players over
// libnice on 127.0.0.1 and reports its path, and the round trips (peer probe
// and ICE probe) land in the members' latency rows.
TEST_F(LobbyPeerProcess, AWaitingRoomProbesItsPeerAndReportsThePath) {
    start_server();
    // Both players bind on the same loopback address, so they need two different ports.
    const int pa = free_udp_port(), pb = free_udp_port();
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    const std::vector<std::string> env = {"MNET_HOST_ICE_BIND=127.0.0.1", "PSX_NET_ALLOW_STUN_ONLY=1"};
    // A full loopback address rather than the wildcard, because the endpoint the host advertises
    // is compared with this exact text below.
    const std::string a_bind = "127.0.0.1:" + std::to_string(pa), b_bind = "127.0.0.1:" + std::to_string(pb);
    auto a = peer("a",
                  {"connect=" + url() + ",Ann", "wait=connected", "create=Room," + a_bind + ",caps", "wait=members2",
                   "wait=path", "wait=rtt", "sleep=1500"},
                  env);
    auto b = peer("b",
                  {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "join=first," + b_bind, "wait=path",
                   "wait=rtt", "sleep=1500"},
                  env);
    EXPECT_EQ(a->wait(), 0) << slurp(a->out) << slurp(dir / "a.jsonl.err");
    EXPECT_EQ(b->wait(), 0) << slurp(b->out) << slurp(dir / "b.jsonl.err");
    const std::string a_err = slurp(dir / "a.jsonl.err"), b_err = slurp(dir / "b.jsonl.err");
    // The space after the address ends the port number: without it, port 4000 would also match a
    // line that advertises 40001.
    EXPECT_NE(a_err.find("psx_lobby: advertised host_endpoint=" + a_bind + " "), std::string::npos) << a_err;
    // Here npos is the wanted result: the log must hold no STUN line.
    EXPECT_EQ(a_err.find("psx_lobby: STUN"), std::string::npos) << "a loopback endpoint needs no STUN: " << a_err;
    for (const std::string* err : {&a_err, &b_err}) {
        EXPECT_NE(err->find("psx_lobby: ICE RTT state=completed path=host"), std::string::npos) << *err;
        EXPECT_NE(err->find("psx_lobby: path_report direct (telemetry)"), std::string::npos) << *err;
    }
    const json row = b->step("wait=rtt");
    EXPECT_EQ(row["path_reported"], "direct");
    bool host_rtt = false;
    // Seat 0 is the host. A round trip of 0 ms counts as measured, since loopback can be that
    // fast; a negative value does not.
    for (const json& m : row["members"]) host_rtt = host_rtt || (m["seat"] == 0 && m["rtt"].get<int>() >= 0);
    EXPECT_TRUE(host_rtt) << "the guest's row for the host holds a round trip: " << row.dump();
    int reports = 0;
    bool advertised = false;
    for (const json& f : server_frames()) {
        const std::string t = f["text"].get<std::string>();
        // A plain text search, so it depends on "op" and "path" being neighbours in that order
        // with no spaces between them.
        reports += t.find("\"op\":\"path_report\",\"path\":\"direct\"") != std::string::npos;
        advertised =
            advertised || t.find("\"op\":\"set_host_endpoint\",\"host_endpoint\":\"" + a_bind) != std::string::npos;
    }
    EXPECT_GE(reports, 2) << "each player reports its path";
    EXPECT_TRUE(advertised);
}

// A listed word in a room's chat reaches the other player masked, unless
// the receiver turned the filter off.
TEST_F(LobbyPeerProcess, ChatWithAListedWordArrivesMaskedUnlessTheFilterIsOff) {
    start_server();
    // Both passes share one server and reuse the names a and b, so the second pass overwrites the
    // first's files. The first host's process has ended by then, and with it the room, so
    // "join=first" finds the new one.
    for (const bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "filter on" : "MNET_CHAT_FILTER=no");
        // Passed to Bob alone. Ann sends the same words in both passes, so a difference in what he
        // records comes from the receiving side.
        const std::vector<std::string> env = {filter ? "MNET_CHAT_FILTER=yes" : "MNET_CHAT_FILTER=no"};
        auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected", "create=Room,0.0.0.0:7777,caps",
                            "wait=members2", "sleep=600", "chat=you shit", "sleep=3000"});
        auto b = peer(
            "b", {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "join=first,0.0.0.0:7778", "wait=chat"},
            env);
        EXPECT_EQ(a->wait(), 0) << slurp(a->out);
        EXPECT_EQ(b->wait(), 0) << slurp(b->out);
        const json chat = b->step("wait=chat")["chat"];
        bool seen = false;
        for (const json& line : chat) {
            const std::string t = line.get<std::string>();
            // Passes over any other line in the chat. "you " is the part that the mask leaves
            // alone, so it finds the line in both passes.
            if (t.rfind("you ", 0) != 0) continue;
            seen = true;
            EXPECT_EQ(t, filter ? "you ****" : "you shit");
        }
        // Without this the test would pass with no chat line received, as the loop would then have
        // compared nothing.
        EXPECT_TRUE(seen) << chat.dump();
    }
}

// Sign-in against the server's /auth pages: the browser step (a stand-in
// xdg-open that opens nothing) and two unanswered polls before the secret
// comes; it is kept in a file only this user reads, a restart signs in from
// it without sending it, and a server that no longer knows the account
// makes the client forget it.
TEST_F(LobbyPeerProcess, ASignInIsKeptInTheSecretFileAndProvedOnTheNextStart) {
    start_server();
    fs::create_directories(dir / "bin");
    // Takes the place of the desktop's browser opener and reports success, so the sign-in goes on
    // without a window. A file made by ofstream isn't executable, hence the permissions set next.
    std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {"PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    const fs::path secret = dir / "keep" / "netplay_secret";
    fs::create_directories(secret.parent_path());
    fs::permissions(secret.parent_path(), fs::perms::owner_all);
    const std::string secret_step = "secret=" + secret.string();
    // The secret's path is given before the connect step, here and in the later runs, so that it
    // is known by the time the connection opens.
    auto first =
        peer("first", {secret_step, "connect=" + url() + ",Ann", "wait=connected", "login", "wait=signed_in"}, env);
    EXPECT_EQ(first->wait(), 0) << slurp(first->out) << slurp(dir / "first.jsonl.err");
    const json signed_in = first->step("wait=signed_in");
    EXPECT_EQ(signed_in["account_state"], 2);
    EXPECT_EQ(signed_in["account_handle"], "Ann");
    ASSERT_TRUE(fs::exists(secret));
    // Masking with perms::all leaves out the set-id and sticky bits. The rest must equal 0600
    // exactly, so any group or other access fails the check.
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // No "login" step this time: the only way to reach "wait=signed_in" is the file that the first
    // process left.
    auto again = peer("again", {secret_step, "connect=" + url() + ",Ann", "wait=connected", "wait=signed_in"}, env);
    EXPECT_EQ(again->wait(), 0) << slurp(again->out);
    EXPECT_EQ(again->step("wait=signed_in")["account_state"], 2);
    // Counted over both processes. Two unanswered polls and the one that succeeds make 3, all from
    // the first; a restart that signed in again would raise that number.
    int polls = 0, sessions = 0;
    for (const json& f : server_frames()) {
        if (!f.contains("http")) continue;
        polls += f["http"] == "/auth/discord/poll";
        sessions += f["http"] == "/auth/session";
        EXPECT_EQ(f["body"].get<std::string>().find("S3CRET"), std::string::npos) << "the secret never travels";
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(sessions, 2) << "each process proves the kept secret once, the restart without a sign-in";

    // Stops the old server before the new one starts, and the port file is removed so that
    // start_server() waits for the new number instead of reading the old one.
    server.reset();
    std::error_code ec;
    fs::remove(dir / "port", ec);
    start_server({"--auth-forget"});
    // The secret file is still there from the runs before, so this client tries to prove it, and
    // the server's answer is what makes the file go.
    auto forgotten =
        peer("forgotten", {secret_step, "connect=" + url() + ",Ann", "wait=connected", "wait=signed_out"}, env);
    EXPECT_EQ(forgotten->wait(), 0) << slurp(forgotten->out);
    EXPECT_EQ(forgotten->step("wait=signed_out")["account_state"], 0);
    EXPECT_FALSE(fs::exists(secret)) << "a 404 challenge forgets the sign-in";
}

namespace {

// The texts of the server's frames whose op is `op`.
std::vector<json> sent_ops(const std::vector<json>& frames, const std::string& op) {
    std::vector<json> r;
    for (const json& f : frames) {
        if (!f.contains("text")) continue;
        // Text that isn't valid JSON gives a discarded value, which is_object() filters out;
        // value() would throw on it.
        const json m = json::parse(f["text"].get<std::string>(), nullptr, false);
        if (m.is_object() && m.value("op", "") == op) r.push_back(m);
    }
    return r;
}

}  // namespace

// The room list pings each listed room's host endpoint (the host's probe
// answers on its game port) and the automatch queue pings the server's
// probe point; both round trips land where the launcher reads them.
TEST_F(LobbyPeerProcess, TheRoomListAndTheAutomatchQueueMeasureTheirRoundTrips) {
    start_server();
    const int game_port = free_udp_port();
    ASSERT_GT(game_port, 0);
    // Ann only has to be there as a host that answers probes. Her sleep is longer than Bob's
    // script is expected to take, and she is stopped once he is done, so her exit status isn't
    // checked.
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected",
                        "create=Room,127.0.0.1:" + std::to_string(game_port) + ",caps", "sleep=5000"});
    auto b = peer("b", {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "wait=room_rtt", "automatch=duel",
                        "wait=automatch_rtt"});
    EXPECT_EQ(b->wait(), 0) << slurp(b->out) << slurp(b->out.string() + ".err");
    a->stop();
    const json listed = b->step("wait=room_rtt");
    // Only Ann's room exists, so there is exactly one entry. This is an ASSERT because the next
    // lines read index 0.
    ASSERT_EQ(listed["room_rtts"].size(), 1u) << listed.dump();
    EXPECT_GE(listed["room_rtts"][0].get<int>(), 0);
    EXPECT_LT(listed["room_rtts"][0].get<int>(), 1500);
    const json queued = b->step("wait=automatch_rtt");
    EXPECT_GE(queued["automatch_rtt"].get<int>(), 0);
    const std::string err = slurp(b->out.string() + ".err");
    EXPECT_NE(err.find("psx_lobby: automatch probe 127.0.0.1:"), std::string::npos) << err;
    const auto frames = server_frames();
    int probes = 0;
    // The size is read only when the entry has the key, since most entries are frames without it.
    for (const json& f : frames) probes += f.contains("udp_probe") && f["udp_probe"] == 14;
    EXPECT_GE(probes, 1) << "one 14-byte datagram a probe";
    // The round trip goes with the queue, or after it once it is known.
    const auto queue = sent_ops(frames, "automatch_queue");
    ASSERT_EQ(queue.size(), 1u);
    // Either the measurement was ready and went inside the queue frame, or exactly one separate
    // frame carried it later. Which one happens depends on timing, so both pass.
    EXPECT_TRUE(queue[0].contains("rtt_ms") || sent_ops(frames, "automatch_rtt").size() == 1u);
}

// A reported chat line reaches the server with its message id and the
// room's scope; a block goes into moderation.ini beside the secret (a
// name's control characters never reach the file) and to the server as
// the blocked ids, and an unblock sends the list again without it.
TEST_F(LobbyPeerProcess, AReportAndABlockGoToTheServerAndTheBlockToModerationIni) {
    start_server();
    const fs::path keep = dir / "keep";
    fs::create_directories(keep);
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected", "create=Room,0.0.0.0:7777,caps", "wait=members2",
                        "sleep=600", "chat=buy gold", "sleep=4000"});
    // "wait=chat" comes before "report=last", which needs a received line to report. The first
    // moderate name has a line break inside it and must end up as acct9. The number after the
    // comma is 2 for a block, 1 for an ignore and 0 to clear, and the last sleep lets the frames
    // go out before the process ends.
    auto b = peer("b", {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms", "join=first,0.0.0.0:7778",
                        "wait=chat", "secret=" + (keep / "netplay_secret").string(), "report=last",
                        "moderate=acct\r\n9,2", "moderate=acct7,1", "sleep=300"});
    EXPECT_EQ(b->wait(), 0) << slurp(b->out);
    const std::string ini = slurp(keep / "moderation.ini");
    // The name sits directly under its section header as a key with an empty value. Had the line
    // break got through, it would have split the name over two lines.
    EXPECT_NE(ini.find("[blocked]\nacct9 = \n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[ignored]\nacct7 = \n"), std::string::npos) << ini;
    // A new process with the same secret path, so the block it lifts can only have come from
    // moderation.ini.
    auto c = peer("c", {"connect=" + url() + ",Cy", "wait=connected", "secret=" + (keep / "netplay_secret").string(),
                        "moderate=acct9,0", "sleep=300"});
    EXPECT_EQ(c->wait(), 0) << slurp(c->out);
    a->stop();
    EXPECT_EQ(slurp(keep / "moderation.ini").find("acct9"), std::string::npos);
    const auto frames = server_frames();
    const auto reports = sent_ops(frames, "chat_report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "spam");
    EXPECT_EQ(reports[0]["scope"], "lobby");
    EXPECT_EQ(reports[0]["lobby"], "L1");
    ASSERT_EQ(reports[0]["mids"].size(), 1u) << reports[0].dump();
    EXPECT_EQ(reports[0]["mids"][0].get<std::string>().rfind("m", 0), 0u) << "the line's message id";
    const auto blocks = sent_ops(frames, "set_blocks");
    // The list travels whole each time, not as a change: the block sends acct9, the ignore leaves
    // it the same, and the unblock sends an empty array.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]["accounts"], json::array({"acct9"}));
    EXPECT_EQ(blocks[1]["accounts"], json::array({"acct9"})) << "an ignore is not a block";
    EXPECT_EQ(blocks[2]["accounts"], json::array());
}

// With the lobby's TURN server (a loopback responder) a room that forces
// TURN probes its players through the relay alone: both take the
// credentials, the probe completes on a relay path and reports "relay".
TEST_F(LobbyPeerProcess, ARoomThatForcesTurnProbesItsPlayersThroughTheLobbysRelay) {
    start_server({"--turn"});
    // Unlike the relay room's test, STUN isn't switched off here; the "turn" setting in the create
    // step is what has to keep the probe on the relay.
    const std::vector<std::string> env = {"MNET_HOST_ICE_BIND=127.0.0.1"};
    auto a = peer("a",
                  {"connect=" + url() + ",Ann", "wait=connected",
                   "create=Room,127.0.0.1:" + std::to_string(free_udp_port()) + ",turn", "wait=members2", "wait=path",
                   "wait=rtt", "sleep=1500"},
                  env);
    auto b = peer("b",
                  {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms",
                   "join=first,127.0.0.1:" + std::to_string(free_udp_port()), "wait=path", "wait=rtt", "sleep=1500"},
                  env);
    EXPECT_EQ(a->wait(), 0) << slurp(a->out) << slurp(dir / "a.jsonl.err");
    EXPECT_EQ(b->wait(), 0) << slurp(b->out) << slurp(dir / "b.jsonl.err");
    for (const char* who : {"a", "b"}) {
        const std::string err = slurp(dir / (std::string(who) + ".jsonl.err"));
        EXPECT_NE(err.find("psx_lobby: turn_credentials ok stun=(none):3478 turn=127.0.0.1:"), std::string::npos)
            << err;
        EXPECT_EQ(err.find("kv-pass"), std::string::npos) << "the password is never logged";
        // ICE gives one side the controlling role. The room's host takes it, so Ann's log must say
        // 1 and Bob's 0.
        EXPECT_NE(err.find("psx_lobby: ICE RTT probe start (controlling=" + std::string(who[0] == 'a' ? "1" : "0") +
                           " force_relay=1)"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("psx_lobby: ICE RTT state=completed path=relay"), std::string::npos) << err;
        EXPECT_NE(err.find("psx_lobby: path_report relay (telemetry)"), std::string::npos) << err;
    }
    EXPECT_EQ(b->step("wait=rtt")["path_reported"], "relay");
}

// A room's guest replaced: the host's peer probe pinged the first guest's
// address; once that guest left, the host pings it no more (a socket the
// test binds there after it hears nothing for the rest of the host's run,
// alone and with the next guest), and the next guest measures its round
// trip and is launched with the host as the first would have been.
TEST_F(LobbyPeerProcess, AHostWhoseGuestIsReplacedPingsTheFirstGuestNoMore) {
    start_server();
    const int host_port = free_udp_port(), first_port = free_udp_port(), second_port = free_udp_port();
    ASSERT_GT(host_port, 0);
    ASSERT_GT(first_port, 0);
    ASSERT_GT(second_port, 0);
    // Alone for a few seconds between the two guests: more than the probe's
    // 2.5 s between pings.
    auto a = peer("a", {"connect=" + url() + ",Ann", "wait=connected",
                        "create=Room,127.0.0.1:" + std::to_string(host_port) + ",caps", "wait=members2", "sleep=7000",
                        "wait=members2", "wait=rtt", "ready", "wait=all_ready", "start", "wait=launch", "sleep=1500"});
    auto b = peer("b", {"connect=" + url() + ",Bob", "wait=connected", "wait=rooms",
                        "join=first,127.0.0.1:" + std::to_string(first_port), "wait=rtt", "leave"});
    // Bob's process must have ended before the test binds his port; while he held it, the bind
    // below would fail.
    ASSERT_EQ(b->wait(), 0) << slurp(b->out) << slurp(dir / "b.jsonl.err");
    // The first guest's address, from its leaving to the host's end.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(first_port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // 100,000 microseconds, so recv gives up after 100 ms of silence and the loop gets to look at
    // the clock.
    const timeval slice{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    std::vector<std::string> heard;
    // Collects datagrams for about `ms` milliseconds, up to one 100 ms slice longer. A timeout
    // returns -1 and is ignored.
    auto listen_ms = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            char buf[512];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) heard.emplace_back(buf, size_t(n));
        }
    };
    // Longer than the 2.5 s between pings, so a host still pinging the old address would be heard
    // at least once before the next guest appears.
    listen_ms(3500);
    auto c = peer(
        "c", {"connect=" + url() + ",Cat", "wait=connected", "wait=rooms",
              "join=first,127.0.0.1:" + std::to_string(second_port), "wait=rtt", "ready", "wait=launch", "sleep=1500"});
    // Goes on listening until the host exits, for 300 slices of 100 ms, about 30 s, at most.
    for (int i = 0; i < 300; ++i) {
        listen_ms(100);
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so that a->wait() can still collect its status.
        // While the host runs, waitid also returns 0 but leaves si_pid at 0, so the pid has to be
        // compared too.
        if (waitid(P_PID, id_t(a->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == a->pid) break;
    }
    close(fd);
    EXPECT_EQ(a->wait(), 0) << slurp(a->out) << slurp(dir / "a.jsonl.err");
    EXPECT_EQ(c->wait(), 0) << slurp(c->out) << slurp(dir / "c.jsonl.err");
    // The message is evaluated only when the check fails, so heard[0] is read only if there is a
    // first element.
    EXPECT_TRUE(heard.empty()) << heard.size() << " datagram(s) to the guest that left, the first: " << heard[0];
    const json host = a->step("wait=launch"), guest = c->step("wait=launch");
    EXPECT_EQ(host["launch_pending"], 1) << host.dump();
    EXPECT_EQ(guest["launch_pending"], 1) << guest.dump();
    // The launch must carry the second guest's port; the first guest's would mean the host had
    // kept the old address.
    EXPECT_EQ(host["peer"], "127.0.0.1:" + std::to_string(second_port)) << host.dump();
}
