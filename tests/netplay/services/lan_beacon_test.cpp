// The LAN beacon and the round-trip probe, on an injected clock and over
// 127.0.0.1 only: announcements are injected or sent to a loopback listener,
// or broadcast over a veth pair between network namespaces the test makes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "debug_client.h"
#include "mnet_services.h"

namespace {

// Checks which announcements a beacon accepts, keeps and drops, and what a round-trip probe
// measures. Tests about age or spacing hold a BeaconClock and move g_beacon_now themselves, with
// short real sleeps where a datagram must cross loopback. inject hands a listener its text without
// a socket, which suits the parsing and table tests. The last test uses the real clock and two
// forked processes, whose exit codes carry the outcome back.
uint64_t g_beacon_now = 1000;
uint64_t beacon_now() { return g_beacon_now; }

// Each test that holds one starts at 100,000 whatever ran before it. The start is high enough that
// a timestamp 70,000 ms in the past is still positive.
struct BeaconClock {
    BeaconClock() {
        g_beacon_now = 100000;
        mnet_svc_set_clock(beacon_now);
    }
    ~BeaconClock() { mnet_svc_set_clock(nullptr); }
};

// The text has eight lines: a version word, the kind, the room id, the endpoint, the name, two
// blank ones and the tail with the counts. Tests vary the id, endpoint or tail and keep the rest
// valid, so a refusal has one cause.
std::string announce(const std::string& id, const std::string& endpoint,
                     const std::string& tail = "pw=0 players=1 max=2 started=0") {
    return "MNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\nRoom\n\n\n" + tail + "\n";
}

// Returns 1 when the announcement is taken and 0 when it is ignored. The length is passed along
// with the text.
int inject(MNetLanBeacon* b, const std::string& d) { return mnet_lan_beacon_listen_inject(b, d.data(), d.size()); }

uint16_t free_udp_port() { return uint16_t(dbgtest::free_port()); }

}  // namespace

TEST(LanBeacon, OnlyPrivateEndpointsAreAnnouncedOrHeard) {
    struct Row {
        const char* endpoint;
        int valid;
    } rows[] = {
        {"192.168.1.20:7777", 1},   {"10.0.0.1:1", 1},         {"172.16.0.1:65535", 1},   {"172.31.9.9:7000", 1},
        {"0.0.0.0:7777", 0},        {"8.8.8.8:7777", 0},       {"172.32.0.1:7777", 0},    {"192.168.1.20:7777x", 0},
        {"192.168.1.20:0", 0},      {"192.168.1.256:7777", 0}, {"127.0.0.1:7777", 0},     {"192.168.1.20", 0},
        {"192.168.1.20: 7777", 0},  {"192.168.1.20:+7777", 0}, {" 192.168.1.20:7777", 0}, {"192.168.01.200:7777", 1},
        {"192.168.1.20:077777", 0},
    };
    // Anyone on the network may send this: a port behind 120 vertical tabs,
    // which a reader skipping white space takes, then cuts to its field.
    const std::string tabs = "192.168.1.2:" + std::string(120, '\x0b') + "7777";
    MNetLanBeacon* pub = nullptr;
    MNetLanBeacon* lis = nullptr;
    ASSERT_EQ(mnet_lan_beacon_publish_open(&pub, free_udp_port(), "127.0.0.1"), 0);
    ASSERT_EQ(mnet_lan_beacon_listen_open(&lis, free_udp_port(), "127.0.0.1"), 0);
    for (const Row& r : rows) {
        EXPECT_EQ(mnet_lan_endpoint_valid(r.endpoint), r.valid) << r.endpoint;
        EXPECT_EQ(mnet_lan_beacon_publish_set(pub, "room", r.endpoint, "n"), r.valid ? 0 : -1) << r.endpoint;
        EXPECT_EQ(inject(lis, announce("room", r.endpoint)), r.valid) << r.endpoint;
    }
    EXPECT_EQ(mnet_lan_endpoint_valid(tabs.c_str()), 0);
    EXPECT_EQ(inject(lis, announce("room", tabs)), 0);
    // The endpoint is good here and in the next case, so the -1 comes from the empty id, then from
    // the kind of beacon.
    EXPECT_EQ(mnet_lan_beacon_publish_set(pub, "", "192.168.1.2:5", "n"), -1);
    EXPECT_EQ(mnet_lan_beacon_publish_set(lis, "r", "192.168.1.2:5", "n"), -1) << "a listener does not publish";
    EXPECT_EQ(inject(lis, "MNETBC1\nANNOUNCE\n\n192.168.1.2:5\n"), 0) << "no room id";
    EXPECT_EQ(inject(lis, "MNETBC2\nANNOUNCE\nr\n192.168.1.2:5\n"), 0);
    mnet_lan_beacon_close(pub);
    mnet_lan_beacon_close(lis);
}

TEST(LanBeacon, TheAnnouncementCarriesItsLinesAndTheListenerKeepsThirtyTwoRooms) {
    BeaconClock clock;
    MNetLanRoom r{};
    std::snprintf(r.room_id, sizeof r.room_id, "abc");
    std::snprintf(r.endpoint, sizeof r.endpoint, "192.168.0.7:7000");
    // Line breaks separate the fields, so one inside a name would push the counts off the eighth
    // line. Each becomes a space, and the trailing \r leaves the space seen after "room".
    std::snprintf(r.name, sizeof r.name, "Ann's\nroom\r");
    // Any nonzero pw is written as 1, and the listener does the same with pw=7 below.
    r.pw = 7;
    r.players = 2;
    r.max = 4;
    char buf[512];
    const int n = mnet_lan_beacon_format_announce(&r, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)),
              "MNETBC1\nANNOUNCE\nabc\n192.168.0.7:7000\nAnn's room \n\n\npw=1 players=2 max=4 started=0\n");
    EXPECT_EQ(mnet_lan_beacon_format_announce(&r, buf, 31), -1);

    MNetLanBeacon* lis = nullptr;
    ASSERT_EQ(mnet_lan_beacon_listen_open(&lis, free_udp_port(), "127.0.0.1"), 0);
    struct Line8 {
        const char* tail;
        int pw, players, max, started;
    } tails[] = {{"pw=7 players=3 max=8 started=1", 1, 3, 8, 1}, {"pw=1 players=x", 0, 0, 0, 0}, {"", 0, 0, 0, 0}};
    for (const Line8& t : tails) {
        // The id stays the same, so each announcement updates the one room at index 0. A tail that
        // does not parse in full still counts as heard but zeroes all four values: pw=1 is lost
        // when players=x follows it.
        ASSERT_EQ(inject(lis, announce("line8", "10.1.1.1:9", t.tail)), 1);
        MNetLanRoom got{};
        ASSERT_EQ(mnet_lan_beacon_get(lis, 0, &got), 1);
        EXPECT_EQ(got.pw, t.pw) << t.tail;
        EXPECT_EQ(got.players, t.players) << t.tail;
        EXPECT_EQ(got.max, t.max) << t.tail;
        EXPECT_EQ(got.started, t.started) << t.tail;
    }
    // 32 rooms heard a ms apart, then "r0" again keeps its slot, and a 33rd
    // takes the oldest (r1).
    for (int i = 0; i < 32; ++i) {
        g_beacon_now += 1;
        // Index 0 reuses "line8", which is already in the table, so the loop ends with exactly 32
        // rooms: that one and r1 to r31.
        inject(lis, announce(i ? "r" + std::to_string(i) : "line8", "10.0.0.1:" + std::to_string(1000 + i)));
    }
    g_beacon_now += 1;
    // Hearing the room again updates its endpoint and its age in place. It is now the newest,
    // which leaves r1 as the oldest when r33 needs a slot.
    inject(lis, announce("line8", "10.0.0.1:5555"));
    g_beacon_now += 1;
    inject(lis, announce("r33", "10.0.0.1:3333"));
    EXPECT_EQ(mnet_lan_beacon_count(lis), 32);
    char ep[64];
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "line8", ep, sizeof ep), 1);
    EXPECT_STREQ(ep, "10.0.0.1:5555");
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "r1", ep, sizeof ep), 0);
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "r33", ep, sizeof ep), 1);

    // Fresh for 5,000 ms, gone at 5,001.
    const uint64_t heard = g_beacon_now;
    // The table is full, so this one pushes out r2. It is heard in the same millisecond as r33,
    // the newest of the others, so at 5,001 ms the whole table has expired.
    inject(lis, announce("late", "10.0.0.9:9"));
    g_beacon_now = heard + 5000;
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "late", ep, sizeof ep), 1);
    g_beacon_now = heard + 5001;
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "late", ep, sizeof ep), 0);
    EXPECT_STREQ(ep, "");
    EXPECT_EQ(mnet_lan_beacon_count(lis), 0);
    mnet_lan_beacon_close(lis);
}

TEST(LanBeacon, APublisherAnnouncesOnceASecondToItsTarget) {
    BeaconClock clock;
    const uint16_t port = free_udp_port();
    MNetLanBeacon* pub = nullptr;
    MNetLanBeacon* lis = nullptr;
    ASSERT_EQ(mnet_lan_beacon_listen_open(&lis, port, "127.0.0.1"), 0);
    ASSERT_EQ(mnet_lan_beacon_publish_open(&pub, port, "127.0.0.1"), 0);
    EXPECT_EQ(mnet_lan_beacon_publish_tick(pub), 0) << "nothing set, nothing sent";
    ASSERT_EQ(mnet_lan_beacon_publish_set(pub, "room9", "192.168.3.3:7777", "Nine"), 0);
    int heard = 0;
    // The injected clock goes from 0 to 2,500 ms in 26 ticks, of which three send. The real sleep
    // gives a datagram time to arrive before the pump in the same round.
    for (int ms = 0; ms <= 2500; ms += 100) {
        EXPECT_EQ(mnet_lan_beacon_publish_tick(pub), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heard += mnet_lan_beacon_listen_pump(lis);
        g_beacon_now += 100;
    }
    EXPECT_EQ(heard, 3) << "at 0, 1,000 and 2,000 ms";
    char ep[64];
    EXPECT_EQ(mnet_lan_beacon_lookup(lis, "room9", ep, sizeof ep), 1);
    EXPECT_STREQ(ep, "192.168.3.3:7777");
    EXPECT_EQ(mnet_lan_beacon_publish_set(pub, "room9", "8.8.8.8:1", "x"), -1);
    // Five seconds make another announcement overdue, so hearing none shows that the publisher
    // stopped and is not merely waiting for its next second.
    g_beacon_now += 5000;
    mnet_lan_beacon_publish_tick(pub);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(mnet_lan_beacon_listen_pump(lis), 0) << "a failed set stops the announcements";
    mnet_lan_beacon_close(pub);
    mnet_lan_beacon_close(lis);
}

// A probe on any port keeps it to itself: a reusing socket cannot join it.
TEST(RttProbe, AProbeOnAnyPortIsNotShared) {
    MNetRttProbe* a = nullptr;
    ASSERT_EQ(mnet_rtt_probe_open(&a, nullptr), 0);
    // The probe's port, learned from where its ping comes from.
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
    ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t sl = sizeof me;
    getsockname(raw, reinterpret_cast<sockaddr*>(&me), &sl);
    ASSERT_EQ(mnet_rtt_probe_set_peer(a, ("127.0.0.1:" + std::to_string(ntohs(me.sin_port))).c_str()), 0);
    ASSERT_EQ(mnet_rtt_probe_ping(a), 0);
    sockaddr_in from{};
    // The length is both input and output for recvfrom, so it has to hold the full size again
    // after getsockname.
    sl = sizeof from;
    char buf[64];
    pollfd pf{raw, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 1000), 1);
    ASSERT_GT(recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &sl), 0);
    const int other = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    // Linux lets UDP sockets share an address and port when all of them set SO_REUSEADDR. This one
    // does, so a failing bind shows that the probe's socket did not agree to share.
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in same{};
    same.sin_family = AF_INET;
    // Already in network byte order, so it is copied without htons.
    same.sin_port = from.sin_port;
    inet_pton(AF_INET, "127.0.0.1", &same.sin_addr);
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&same), sizeof same), 0);
    close(other);
    close(raw);
    mnet_rtt_probe_close(a);
}

TEST(RttProbe, APingComesBackAsARoundTripAndOddPongsMeasureNothing) {
    BeaconClock clock;
    MNetRttProbe* a = nullptr;
    MNetRttProbe* b = nullptr;
    EXPECT_EQ(mnet_rtt_probe_open(&a, "127.0.0.1:0"), -1) << "a bind needs a port";
    ASSERT_EQ(mnet_rtt_probe_open(&a, nullptr), 0);
    const uint16_t bp = free_udp_port();
    ASSERT_EQ(mnet_rtt_probe_open(&b, ("127.0.0.1:" + std::to_string(bp)).c_str()), 0);
    EXPECT_EQ(mnet_rtt_probe_ping(a), -1) << "no peer";
    EXPECT_EQ(mnet_rtt_probe_set_peer(a, "127.0.0.1"), -1);
    EXPECT_EQ(mnet_rtt_probe_set_peer(a, ("127.0.0.1:" + std::to_string(bp)).c_str()), 0);
    uint64_t sent = 0;
    ASSERT_EQ(mnet_rtt_probe_ping_ts(a, &sent), 0);
    EXPECT_EQ(sent, g_beacon_now);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A ping is no measurement, so the pump returns 0, yet this call must run: it sends the pong
    // and learns the peer from the sender's address.
    EXPECT_EQ(mnet_rtt_probe_pump(b, nullptr), 0);
    EXPECT_TRUE(mnet_rtt_probe_peer_known(b)) << "the pinger became its peer";
    // The clock moves after the ping was stamped and before the pong is read. The pong echoes the
    // stamp of 100,000, and 100,042 less that gives 42.
    g_beacon_now += 42;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint32_t rtt = 0;
    uint64_t echo = 0;
    ASSERT_EQ(mnet_rtt_probe_pump_ex(a, &rtt, &echo), 1);
    EXPECT_EQ(rtt, 42u);
    EXPECT_EQ(echo, sent);

    // Hand-made datagrams from a raw socket: a PING without its third line,
    // a PONG from the future, one 70 s old.
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(bp);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
    bind(raw, reinterpret_cast<sockaddr*>(&me), sizeof me);
    auto send_raw = [&](const std::string& d) {
        sendto(raw, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    send_raw("MNETDJ1\nPING\n");
    EXPECT_EQ(mnet_rtt_probe_pump(b, nullptr), 0);
    char buf[64] = {};
    // The read does not wait, so a missing reply gives an empty string and a failed comparison,
    // not a hang. The reply puts 0 where the ping had no timestamp.
    const ssize_t n = recv(raw, buf, sizeof buf - 1, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "MNETDJ1\nPONG\n0\n");
    send_raw("MNETDJ1\nPONG\n" + std::to_string(g_beacon_now + 1) + "\n");
    rtt = 0;
    EXPECT_EQ(mnet_rtt_probe_pump(b, &rtt), 0) << "a future timestamp";
    // The clock stands at 100,042, so the stamp is 30,042. The pong counts as a measurement, but
    // its 70,000 ms are capped at 60,000.
    send_raw("MNETDJ1\nPONG\n" + std::to_string(g_beacon_now - 70000) + "\n");
    EXPECT_EQ(mnet_rtt_probe_pump(b, &rtt), 1);
    EXPECT_EQ(rtt, 60000u);
    close(raw);
    mnet_rtt_probe_close(a);
    mnet_rtt_probe_close(b);
}

namespace {

// stdio buffers the text, so a refusal by the kernel may first show when fclose flushes it. Both
// results therefore decide the return value, and the file is closed even after a short write.
bool put_proc(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// True only if the command ran and exited with 0; its output is dropped.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The listener's side, in a network namespace of its own at the far end of
// the veth pair: heard means the room and its endpoint arrived within 3 s.
[[noreturn]] void listen_side(int go_fd, int ready_fd) {
    char b = 0;
    // Blocks until the near side has tried to make the link, since kvb1 does not exist here before
    // that. End of file instead of a byte means the near side is gone.
    if (read(go_fd, &b, 1) != 1) _exit(3);
    if (!sh("ip addr add 10.77.0.2/24 dev kvb1") || !sh("ip link set kvb1 up")) _exit(4);
    MNetLanBeacon* lis = nullptr;
    if (mnet_lan_beacon_listen_open(&lis, kMNetLanBeaconPort) != 0) _exit(5);
    // Sent after the listener is open, so no announcement goes out before there is a socket to
    // hear it.
    if (write(ready_fd, "r", 1) != 1) _exit(3);
    char ep[64] = "";
    for (int i = 0; i < 300; ++i) {
        mnet_lan_beacon_listen_pump(lis);
        if (mnet_lan_beacon_lookup(lis, "L1", ep, sizeof ep) == 1) break;
        usleep(10000);
    }
    mnet_lan_beacon_close(lis);
    // _exit skips the exit handlers and stdio buffers copied by fork, which belong to the test
    // process.
    _exit(std::string(ep) == "10.77.0.1:7777" ? 0 : 1);
}

}  // namespace

// A host's beacon goes to the limited broadcast address and crosses a veth
// pair into another network namespace, where a listener hears the room. The
// child makes its own user and network namespaces; a kernel that refuses
// them skips the test with a line.
TEST(LanBeacon, ABroadcastCrossesAVethPairToAListenerInAnotherNamespace) {
    if (!sh("command -v ip")) GTEST_SKIP() << "no ip command to make the veth pair";
    // Both ids are read before unshare: in a new user namespace without mappings they would come
    // back as the overflow id.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing to a pipe whose reader has died then returns an error, which becomes an exit
        // code, and does not kill the process.
        signal(SIGPIPE, SIG_IGN);
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        // Without privileges the kernel accepts gid_map only after setgroups is denied, so this
        // order matters. Each map makes one outer id 0 inside: for uid 1000 the line is "0 1000
        // 1". Being root there allows the later network setup.
        if (!put_proc("/proc/self/setgroups", "deny") ||
            !put_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            _exit(78);
        // The pipes fix the order: made says that the far side has its own network namespace, go
        // that the link was set up, and ready that the listener is open.
        int go[2], ready[2], made[2];
        if (pipe(go) != 0 || pipe(ready) != 0 || pipe(made) != 0) _exit(2);
        const pid_t far = fork();
        if (far < 0) _exit(2);
        if (far == 0) {
            close(made[0]);
            close(go[1]);
            close(ready[0]);
            if (unshare(CLONE_NEWNET) != 0) _exit(79);
            if (write(made[1], "n", 1) != 1) _exit(3);
            listen_side(go[0], ready[1]);
        }
        // Each side keeps only its own ends, so a side that dies ends the other's wait.
        close(made[1]);
        close(go[0]);
        close(ready[1]);
        char b = 0;
        int code = 0;
        if (read(made[0], &b, 1) != 1) code = 80;
        const std::string pid = std::to_string(far);
        // The command finds the target namespace through the pid, so the far side must have left
        // this one already; otherwise kvb1 would land here.
        if (!code && !sh("ip link add kvb0 type veth peer name kvb1 netns " + pid)) code = 81;
        // A new network namespace has no routes, and the limited broadcast address names no
        // interface. The default route sends it out through kvb0.
        if (!code && (!sh("ip addr add 10.77.0.1/24 dev kvb0") || !sh("ip link set kvb0 up") ||
                      !sh("ip route add default dev kvb0")))
            code = 82;
        MNetLanBeacon* pub = nullptr;
        // The far side listens on kMNetLanBeaconPort, so port 0 has to lead there for the room to
        // be heard.
        if (!code && mnet_lan_beacon_publish_open(&pub, 0) != 0) code = 83;
        if (!code && mnet_lan_beacon_publish_set(pub, "L1", "10.77.0.1:7777", "Ann") != 0) code = 84;
        // Written even after a failed step, so that the far side does not stay blocked on its
        // read. The check of code keeps the first failure as the one reported.
        if (write(go[1], "g", 1) != 1 && !code) code = 85;
        if (!code && read(ready[0], &b, 1) != 1) code = 86;
        // Announcements go out once a second; the link may take a moment to come up.
        for (int i = 0; !code && i < 30; ++i) {
            mnet_lan_beacon_publish_tick(pub);
            int st = 0;
            // Looks without waiting, so the test ends as soon as the listener has its answer and
            // passes that exit code on; 90 stands for an end by signal. The 30 rounds of 100 ms
            // match the listener's own 3 s.
            if (waitpid(far, &st, WNOHANG) == far) _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 90);
            usleep(100000);
        }
        mnet_lan_beacon_close(pub);
        int st = 0;
        // After a failed step the far side may still be waiting or listening, so it is killed
        // before the blocking waitpid collects it.
        if (code) kill(far, SIGKILL);
        waitpid(far, &st, 0);
        _exit(code ? code : WIFEXITED(st) ? WEXITSTATUS(st) : 90);
    }
    // The exit status is the way back for the result: a gtest expectation failing in a forked
    // child would not be recorded in this process.
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == 77 || code == 78 || code == 79 || code == 81)
        GTEST_SKIP() << "this kernel refuses a user and network namespace with a veth pair (" << code << ")";
    EXPECT_EQ(code, 0) << "1: the listener heard no room; other codes say which step failed";
}
