// The UDP port helpers against sockets this test holds on the machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "launcher_netplay.h"

namespace {

// A UDP socket bound on all interfaces at `port`, held until destroyed.
struct Held {
    int fd = -1;
    // A bind that fails leaves fd at -1 and is no error: the port is then taken by someone else,
    // which serves the tests just as well. The destructor closes only a socket that was bound.
    explicit Held(int port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close(fd), fd = -1;
    }
    ~Held() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

TEST(UdpPorts, AHeldPortIsNotAvailableAndTheSearchesStayInTheirSpans) {
    // Zero asks the system for any free port, and 65536 cut to 16 bits would turn into the same
    // zero, so both must be refused before a bind.
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    // Hold the six ports 65530..65535 (those another program holds count too).
    std::vector<Held*> held;
    // Held by pointer because a growing vector would copy the objects, and destroying the old ones
    // would close the sockets the copies rely on.
    for (int p = 65530; p <= 65535; ++p) held.push_back(new Held(p));
    for (int p = 65530; p <= 65535; ++p) EXPECT_EQ(launcher_udp_port_available(p), 0) << p;
    // The span of 32 would run past 65535, so it ends there, and all six candidates are taken.
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    delete held.back();
    held.pop_back();
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);  // only six candidates
    for (Held* h : held) delete h;
    // (0, 0) scans 7777..7808.
    const int p = launcher_udp_find_free_port(0, 0);
    // All 32 ports may be in use on a busy machine, so -1 is accepted too.
    if (p != -1) {
        EXPECT_GE(p, 7777);
        EXPECT_LE(p, 7808);
    }
}

TEST(UdpPorts, TheGuestBindTakesTheFirstFreePortFrom7778) {
    // Whether this bind succeeds or another program has 7778, the port is taken. The search then
    // has 7779 to 7809 left.
    Held a(7778);
    char text[32];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), 0);
    int port = 0;
    ASSERT_EQ(std::sscanf(text, "0.0.0.0:%d", &port), 1);
    EXPECT_GT(port, 7778);
    EXPECT_LE(port, 7809);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(text, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
}

TEST(UdpPorts, EndpointPortsAreReadAndRewritten) {
    struct {
        const char* text;
        int port;
    } reads[] = {
        {nullptr, 7777},          {"", 7777},        {"10.0.0.2", 7777}, {"10.0.0.2:", 7777}, {"10.0.0.2:70000", 7777},
        {"10.0.0.2:8000x", 8000}, {"h:1:9000", 9000}};
    // The digits after the last colon count, up to the first other character: "h:1:9000" gives
    // 9000 and "8000x" gives 8000. With no text, no colon, no digits or a number above 65535, the
    // answer is 7777.
    for (const auto& r : reads) EXPECT_EQ(launcher_endpoint_port(r.text), r.port) << (r.text ? r.text : "null");
    char a[32] = ":7777";
    ASSERT_EQ(launcher_endpoint_set_port(a, sizeof a, 9000), 0);
    EXPECT_STREQ(a, "0.0.0.0:9000");
    char b[32] = "myhost";
    ASSERT_EQ(launcher_endpoint_set_port(b, sizeof b, 9000), 0);
    EXPECT_STREQ(b, "myhost:9000");
    char c[128];
    // The host part is 80 characters long and gets cut to 63; ":9000" adds 5, so 68 remain.
    std::memset(c, 'h', 80);
    std::strcpy(c + 80, ":1");
    ASSERT_EQ(launcher_endpoint_set_port(c, sizeof c, 9000), 0);
    EXPECT_EQ(std::strlen(c), 63u + 5u);
    // Refused are port 0 and a buffer too small for the rewritten endpoint.
    EXPECT_EQ(launcher_endpoint_set_port(b, sizeof b, 0), -1);
    EXPECT_EQ(launcher_endpoint_set_port(b, 3, 9000), -1);
}
