// The host relay on an injected clock over 127.0.0.1: the guest's probe of
// the host endpoint and its reports, the host's endpoint report and a busy
// port's retry.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

// Steps the relay by hand: a test changes the configuration or g_now, calls update, then looks at
// the status, the messages sent or the probes received. Fixture installs the clock and routes the
// relay's JSON to Lobby, whose result plays the lobby's answer. Host is a real loopback socket
// that counts probes and can acknowledge them. Datagrams need real time while g_now stands still,
// so settle comes between a send and the read at the other end.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// Each message is recorded before the result is returned, so sent counts attempts, refused ones
// included. The relay hands back the user pointer given in the configuration, which is how the
// static callback finds its object.
struct Lobby {
    std::vector<std::string> sent;
    int result = 0;
    static int send(const char* json, void* u) {
        auto* l = static_cast<Lobby*>(u);
        l->sent.push_back(json);
        return l->result;
    }
};

// A UDP socket on 127.0.0.1 that may answer probes (right or wrong).
struct Host {
    int fd;
    uint16_t port;
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
    // The socket does not block, so that serve can drain it and return.
    Host() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Host() { close(fd); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
    // Reads the waiting probes; answers them (with another number when `wrong`).
    int serve(bool answer, bool wrong = false) {
        char buf[256];
        int n = 0;
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t k = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // An empty queue gives -1 and ends the loop. A probe is counted before the check for
            // answer, so serve(false) still tells how many came.
            if (k <= 0) break;
            ++n;
            if (!answer) continue;
            // The ack returns what follows the probe's first 17 bytes. With wrong set a 1 is
            // added, so a tail of 25 goes back as 251 and cannot match.
            std::string ack = "VINDO_HOSTPROBE1_ACK " + std::string(buf + 17, size_t(k - 17)) + (wrong ? "1" : "");
            sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
        return n;
    }
};

struct Fixture {
    Lobby lobby;
    MNetHostRelay* relay = mnet_host_relay_create();
    MNetHostRelayConfig c{};
    MNetHostRelayStatus st{};
    Fixture() {
        g_now = 100000;
        mnet_svc_set_clock(fake_now);
        c.enabled = 1;
        c.send = Lobby::send;
        c.user = &lobby;
    }
    // The relay goes first, while the injected clock is still installed; the clock is global and
    // has to be put back for later tests.
    ~Fixture() {
        mnet_host_relay_destroy(&relay);
        mnet_svc_set_clock(nullptr);
    }
    // The status is read right after the update, so st describes this step. The configuration is
    // passed anew each time, so a change to c counts from the next call.
    void update() {
        mnet_host_relay_update(relay, &c);
        mnet_host_relay_status(relay, &st);
    }
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

}  // namespace

TEST(HostRelay, AGuestProbesSixTimesThenReportsFailAndTriesAgainLater) {
    Fixture f;
    Host host;
    const std::string ep = host.endpoint();
    f.c.host_endpoint = ep.c_str();
    int sends = 0;
    // Probes leave at 100,000, 100,400 and so on to 102,000. The loop ends at 102,400, when the
    // sixth has had its 400 ms, and just then the failure is reported.
    for (int i = 0; i < 6; ++i) {
        f.update();
        settle();
        sends += host.serve(false);
        EXPECT_TRUE(f.lobby.sent.empty());
        g_now += 400;
    }
    EXPECT_EQ(sends, 6) << "six sends 400 ms apart";
    EXPECT_EQ(f.st.mode, 2);
    f.update();
    ASSERT_EQ(f.lobby.sent.size(), 1u);
    EXPECT_EQ(f.lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    EXPECT_STREQ(f.st.path, "fail");
    g_now += 19999;
    f.update();
    settle();
    EXPECT_EQ(host.serve(false), 0);
    g_now += 1;
    f.update();
    settle();
    EXPECT_EQ(host.serve(true, true), 1) << "again 20 s later; a wrong number is ignored";
    // The wrong ack is waiting by now; reading it must not add a report. The next probe, at
    // 122,800, gets the right one, and the 45 s run from there.
    f.update();
    EXPECT_EQ(f.lobby.sent.size(), 1u);
    g_now += 400;
    f.update();
    settle();
    host.serve(true);
    settle();
    f.update();
    ASSERT_EQ(f.lobby.sent.size(), 2u);
    EXPECT_EQ(f.lobby.sent[1], "{\"op\":\"path_report\",\"path\":\"direct\"}");
    g_now += 44999;
    f.update();
    settle();
    EXPECT_EQ(host.serve(false), 0);
    g_now += 1;
    f.update();
    settle();
    EXPECT_EQ(host.serve(false), 1) << "after success, 45 s later";

    Host other;
    const std::string ep2 = other.endpoint();
    f.c.host_endpoint = ep2.c_str();
    // The clock has not moved since the last probe, so only the changed endpoint can cause this
    // one.
    f.update();
    settle();
    EXPECT_EQ(other.serve(false), 1) << "a new host endpoint probes at once";
}

TEST(HostRelay, AHostReportsItsEndpointUntilTheLobbyTakesItAndRetriesABusyPort) {
    Fixture f;
    psx_host_option_set("MNET_HOST_RELAY_ENDPOINT", "203.0.113.4:7777");
    f.c.host = 1;
    f.lobby.result = -1;
    f.update();
    f.update();
    ASSERT_EQ(f.lobby.sent.size(), 2u) << "sent again while not taken";
    EXPECT_EQ(f.lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.4:7777\"}");
    f.lobby.result = 0;
    // The third message is taken, so the update after it sends nothing and the total stays at 3.
    f.update();
    f.update();
    EXPECT_EQ(f.lobby.sent.size(), 3u);
    EXPECT_STREQ(f.st.reported, "203.0.113.4:7777");
    // The option is not part of the fixture and would outlast it, so it is cleared here.
    psx_host_option_set("MNET_HOST_RELAY_ENDPOINT", nullptr);
    mnet_host_relay_leave(f.relay);

    Host busy;  // holds a port on 127.0.0.1; the relay binds 0.0.0.0 on it
    const MNetHostPortTargets t{"127.0.0.1", 9, "127.0.0.1", 9, "127.0.0.1"};
    f.c.targets = &t;
    f.c.game_port = busy.port;
    f.update();
    EXPECT_EQ(std::string(f.st.port.message), "UDP port " + std::to_string(busy.port) + " is in use; retrying.");
    g_now += 4999;
    f.update();
    // The first attempt was at 100,000: nothing is bound at 104,999, and the try at 105,000 meets
    // the same busy port.
    EXPECT_EQ(f.st.port.port, 0) << "not before 5 s";
    g_now += 1;
    f.update();
    EXPECT_EQ(std::string(f.st.port.message), "UDP port " + std::to_string(busy.port) + " is in use; retrying.");
}
