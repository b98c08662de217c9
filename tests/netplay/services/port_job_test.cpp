// The host port job against fakes on 127.0.0.1: a gateway that answers SSDP
// and serves its description and SOAP control, a NAT-PMP gateway, a STUN
// server, and a guest's reachability probes. Nothing leaves loopback: the
// SSDP group and the gateway are pointed at the fakes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

// The job's time in ms, moved only by the test's own thread; the fakes never read it.
uint64_t g_port_job_now = 0;
uint64_t port_job_now() { return g_port_job_now; }

// Port 0 lets the system choose a free one, which port_of then reads back.
sockaddr_in loop(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// The fakes alive now. The job's clock is the test's own, and a fake answers
// on its thread in real time: the clock moves only while every fake has
// answered all that reached it, so a loaded host never lets a job's deadline
// pass before its answer could come.
struct Fake {
    virtual bool quiet() = 0;

  protected:
    // Listed before the derived fake is built and removed after it is gone. That holds, with no
    // lock, because only the test's thread makes, destroys or walks the fakes; their own threads
    // never touch the list.
    Fake() { all().push_back(this); }
    ~Fake() { all().erase(std::find(all().begin(), all().end(), this)); }

  public:
    static std::vector<Fake*>& all() {
        static std::vector<Fake*> fakes;
        return fakes;
    }
    // With no fake alive this is true, so the clock then moves on every pump.
    static bool all_quiet() {
        for (Fake* f : all())
            if (!f->quiet()) return false;
        return true;
    }
    // Nothing waiting on `fd` and no request being served (`serving` held
    // from taking one in until its answer is out).
    static bool idle(int fd, std::mutex& serving) {
        // Trying the lock, not waiting for it, keeps the test's thread free to pump the job, which
        // a fake may be waiting for in the middle of a request.
        std::unique_lock<std::mutex> held(serving, std::try_to_lock);
        if (!held) return false;
        // Polled while the lock is held. A fake takes from the socket only under the same lock, so
        // a request is either still visible here or the lock was busy; it cannot slip between the
        // two checks.
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

// Waits up to 20 ms for `fd` to have something to take.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The short wait also bounds how long a fake's thread takes to notice its stop flag.
    return poll(&p, 1, 20) > 0;
}

// A UDP fake: each datagram in gets `answer(datagram)` back (nothing when empty).
struct UdpFake : Fake {
    int fd;
    uint16_t port;
    std::function<std::string(const std::string&)> answer;
    std::thread t;
    std::atomic<bool> stop{false};
    // `m` guards only `seen`, so the test can read the count while an answer is being made;
    // `serving` marks a request in progress for idle().
    std::mutex m, serving;
    std::vector<std::string> seen;
    explicit UdpFake(std::function<std::string(const std::string&)> a) : answer(std::move(a)) {
        // Non-blocking, because poll can report a datagram that recvfrom then does not deliver; a
        // blocking read would hold `serving` and never see `stop`.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr = loop(0);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        port = port_of(fd);
        // Started last, once the socket, the port and every member the thread uses are ready.
        t = std::thread([this] {
            char buf[2048];
            while (!stop) {
                if (!readable(fd)) continue;
                std::lock_guard<std::mutex> busy(serving);
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                // An error and an empty datagram are both passed over: neither is recorded nor
                // answered.
                if (n <= 0) continue;
                const std::string in(buf, size_t(n));
                {
                    std::lock_guard<std::mutex> g(m);
                    // Recorded before the answer is made, so requests that get no reply are
                    // counted too.
                    seen.push_back(in);
                }
                const std::string out = answer(in);
                if (!out.empty()) sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~UdpFake() {
        // Stop, join, then close: closing first would leave the thread polling a descriptor that
        // is gone or already belongs to another socket.
        stop = true;
        t.join();
        close(fd);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return seen.size();
    }
    bool quiet() override { return idle(fd, serving); }
};

// The gateway's web side: the description and the SOAP control.
struct IgdFake : Fake {
    int fd;
    uint16_t port;
    std::thread t;
    std::atomic<bool> stop{false};
    std::mutex m, serving;
    std::vector<std::string> actions;
    // Set by the test before a job opens and read by the fake's thread while serving. Only
    // AddPortMapping is answered with this status; the other actions and the description get 200.
    int add_status = 200;
    std::string external = "203.0.113.9";
    IgdFake() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loop(0);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        port = port_of(fd);
        listen(fd, 8);
        // A connection can be gone between poll and accept4; without this the accept would block
        // with `serving` held.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        t = std::thread([this] { run(); });
    }
    ~IgdFake() {
        stop = true;
        t.join();
        close(fd);
    }
    std::string description() const {
        // The control URL has only a path and there is no URLBase, so it leads back to the host
        // and port the LOCATION named, this same fake.
        return "<?xml version=\"1.0\"?><root><device><serviceList><service><serviceType>"
               "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl/IPConn</controlURL>"
               "</service></serviceList></device></root>";
    }
    // One connection at a time and one request on each: read it whole, answer, close.
    void run() {
        while (!stop) {
            if (!readable(fd)) continue;
            std::lock_guard<std::mutex> busy(serving);
            const int c = accept4(fd, nullptr, nullptr, 0);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            // The accepted socket blocks, since on Linux it does not inherit the listener's
            // O_NONBLOCK. The one-second limit ends the read if a client stalls, so the thread can
            // still be joined.
            timeval tv{1, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
                const size_t split = req.find("\r\n\r\n");
                // TCP may deliver the request in pieces, so the search runs again over all that
                // has arrived.
                if (split == std::string::npos) continue;
                const size_t cl = req.find("Content-Length: ");
                // The 16 skips "Content-Length: ", and a request without that header has no body.
                // With the blank line at 200 and a length of 300, the request is whole at 200 + 4
                // + 300 = 504 bytes.
                const size_t need = split + 4 + (cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16)));
                if (req.size() >= need) break;
            }
            std::string body;
            int status = 200;
            if (req.rfind("GET ", 0) == 0) {
                body = description();
            } else {
                // The header reads SOAPAction: "service#Action". The 13 steps past the name and
                // the opening quote, so the next quote found is the closing one, and the action is
                // what lies between it and the '#'.
                const size_t a = req.find("SOAPAction: \"");
                const std::string action =
                    req.substr(req.find('#', a) + 1, req.find('"', a + 13) - req.find('#', a) - 1);
                {
                    std::lock_guard<std::mutex> g(m);
                    // Noted before the status is chosen, so a refused AddPortMapping is listed
                    // too.
                    actions.push_back(action);
                }
                if (action == "AddPortMapping") status = add_status;
                if (action == "GetExternalIPAddress")
                    body = "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" + external +
                           "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
            }
            const std::string out = "HTTP/1.1 " + std::to_string(status) +
                                    " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            // MSG_NOSIGNAL turns a client that has already hung up into a failed send; otherwise
            // SIGPIPE would end the whole test process.
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::vector<std::string> seen() {
        // Returns a copy made under the lock, which the test can go through while the thread adds
        // more.
        std::lock_guard<std::mutex> g(m);
        return actions;
    }
    bool quiet() override { return idle(fd, serving); }
};

std::string stun_answer(const std::string& req) {
    // Shorter than a STUN header: no answer. NAT-PMP's requests of 2 and 12 bytes fall here, which
    // lets this fake stand in for a router that never replies.
    if (req.size() < 20) return "";
    std::string r(32, '\0');
    // A Binding success, 0x0101, whose length field counts the 12 attribute bytes after the
    // 20-byte header.
    r[0] = 0x01;
    r[1] = 0x01;
    r[3] = 12;
    // The magic cookie and transaction id go back as they came, which ties the answer to its
    // request.
    r.replace(4, 16, req.substr(4, 16));
    const uint8_t attr[12] = {0x00,
                              0x20,
                              0x00,
                              0x08,
                              0x00,
                              0x01,
                              uint8_t(0x1e ^ 0x21),
                              uint8_t(0x61 ^ 0x12),
                              uint8_t(198 ^ 0x21),
                              uint8_t(51 ^ 0x12),
                              uint8_t(100 ^ 0xA4),
                              uint8_t(7 ^ 0x42)};
    r.replace(20, 12, reinterpret_cast<const char*>(attr), 12);
    return r;
}

std::string natpmp_answer(const std::string& req) {
    if (req.size() == 2) return std::string("\0\x80\0\0\0\0\0\1\xcb\0\x71\x05", 12);
    if (req.size() == 12)
        return std::string("\0\x81\0\0\0\0\0\1", 8) + req.substr(4, 2) + req.substr(4, 2) +
               std::string("\0\0\x1c\x20", 4);
    return "";
}

struct Job {
    MNetHostPort* job = nullptr;
    MNetHostPortStatus st{};
    // Released here so that a failed assertion, which leaves the test early, still frees the job.
    ~Job() { mnet_host_port_release(&job); }
    // Pumps until done, the clock moving `step` ms a pump while the fakes
    // are quiet (`limit` moves at most); a fake that stays busy through a
    // great many pumps ends the wait too.
    bool run(uint64_t step = 1, int limit = 6000) {
        // By default the clock can move 6000 times 1 ms, six seconds of job time; a step of 100
        // passes the job's timeouts in far fewer pumps. Busy pumps are counted apart, so a slow
        // fake does not use up the moves.
        for (int moves = 0, busy = 0; moves < limit && busy < 200000;) {
            mnet_host_port_pump(job);
            mnet_host_port_status(job, &st);
            if (st.done) return true;
            // Checked after the pump, so whatever the pump has just sent to a fake holds the clock
            // still until it is answered.
            if (Fake::all_quiet()) {
                g_port_job_now += step;
                ++moves;
            } else {
                ++busy;
            }
            // Real time, for the fakes' threads to run in; the job's clock does not see it.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
};

// Declared first in each test, so it is destroyed last and the jobs are released before the real
// clock comes back.
struct Clock {
    Clock() {
        g_port_job_now = 50000;
        mnet_svc_set_clock(port_job_now);
    }
    ~Clock() { mnet_svc_set_clock(nullptr); }
};

}  // namespace

TEST(HostPort, UpnpThenNatPmpThenStunAsEachFails) {
    Clock clock;
    IgdFake igd;
    // Answers whatever datagram arrives and reads the web fake's port each time; `igd` is declared
    // before it and so outlives its thread.
    UdpFake ssdp([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: "
               "http://127.0.0.1:" +
               std::to_string(igd.port) + "/desc.xml\r\n\r\n";
    });
    UdpFake pmp(natpmp_answer);
    UdpFake stun(stun_answer);
    const std::string stun_server = "127.0.0.1:" + std::to_string(stun.port);
    MNetHostPortTargets to{"127.0.0.1", ssdp.port, "127.0.0.1", pmp.port, "127.0.0.1"};

    struct Row {
        const char* name;
        int add_status;
        const char* external;
        bool igd_answers;
        bool pmp_answers;
        const char* method;
        std::string endpoint_prefix;
    } rows[] = {
        {"upnp", 200, "203.0.113.9", true, true, "upnp", "203.0.113.9:"},
        {"add_refused", 500, "203.0.113.9", true, true, "nat-pmp", "203.0.113.5:"},
        {"zero_address", 200, "0.0.0.0", true, true, "nat-pmp", "203.0.113.5:"},
        {"no_gateway_device", 200, "", false, true, "nat-pmp", "203.0.113.5:"},
        {"no_router_at_all", 200, "", false, false, "stun", "198.51.100.7:7777"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        igd.add_status = r.add_status;
        igd.external = r.external;
        // A copy for each row, so a redirected port does not carry over into the next.
        MNetHostPortTargets t = to;
        if (!r.igd_answers) t.ssdp_port = pmp.port;  // a fake that never says LOCATION
        if (!r.pmp_answers) t.natpmp_port = stun.port;  // STUN ignores NAT-PMP bytes
        Job j;
        ASSERT_EQ(mnet_host_port_open(&j.job, 0, stun_server.c_str(), 1, &t), 0);
        // Read before the first pump: the message already names the port the job has taken.
        mnet_host_port_status(j.job, &j.st);
        EXPECT_EQ(std::string(j.st.message), "Opening UDP port " + std::to_string(j.st.port) + "...");
        // Where the gateway device is silent the job has to wait out its timeouts, hence the
        // longer step.
        ASSERT_TRUE(j.run(r.igd_answers ? 1 : 100)) << j.st.phase;
        EXPECT_STREQ(j.st.method, r.method);
        // rfind from position 0 tests for a prefix. The router rows leave the port open because it
        // is the one the job was given; the STUN fake always reports 7777.
        EXPECT_EQ(std::string(j.st.endpoint).rfind(r.endpoint_prefix, 0), 0u) << j.st.endpoint;
    }
    // The list runs on over all the rows, so its first two entries belong to the "upnp" row: the
    // mapping comes first, then the question for the address.
    const auto actions = igd.seen();
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[0], "AddPortMapping");
    EXPECT_EQ(actions[1], "GetExternalIPAddress");
}

TEST(HostPort, WithoutTheRouterItAsksStunAndAnswersProbesWithinItsRate) {
    Clock clock;
    UdpFake stun(stun_answer);
    const std::string stun_server = "127.0.0.1:" + std::to_string(stun.port);
    MNetHostPortTargets t{"127.0.0.1", 9, "127.0.0.1", 9, "127.0.0.1"};
    Job j;
    // The 0 before the targets leaves the router out, so a single pump is enough to reach the
    // "stun" phase.
    ASSERT_EQ(mnet_host_port_open(&j.job, 0, stun_server.c_str(), 0, &t), 0);
    mnet_host_port_pump(j.job);
    mnet_host_port_status(j.job, &j.st);
    EXPECT_STREQ(j.st.phase, "stun");
    ASSERT_TRUE(j.run());
    EXPECT_STREQ(j.st.method, "stun");
    EXPECT_EQ(std::string(j.st.endpoint), "198.51.100.7:7777");

    const int guest = socket(AF_INET, SOCK_DGRAM, 0);
    // A probe that is not answered costs 50 ms here instead of blocking for good.
    timeval tv{0, 50000};
    setsockopt(guest, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to = loop(uint16_t(j.st.port));
    // Sends one probe, gives it time to arrive and pumps once, since the finished job answers
    // probes from its pump. The test's clock stays still, so all the probes up to the next move
    // fall in the same second.
    auto probe = [&](const std::string& p) {
        sendto(guest, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        mnet_host_port_pump(j.job);
        char buf[512];
        const ssize_t n = recv(guest, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    };
    EXPECT_EQ(probe("VINDO_HOSTPROBE1 42"), "VINDO_HOSTPROBE1_ACK 42");
    // The prefix and its space are 17 bytes, so 234 digits make 251. The reply adds the four bytes
    // of "_ACK": 255.
    EXPECT_EQ(probe("VINDO_HOSTPROBE1 " + std::string(234, '9')).size(), 255u) << "251 bytes are answered";
    EXPECT_EQ(probe("VINDO_HOSTPROBE1 " + std::string(235, '9')), "") << "252 are not";
    // The two answered above count towards the ten, so 8 of the next 12 get through. The oversized
    // probe used up none of the allowance, or the total would be 9.
    int answered = 2;
    for (int i = 0; i < 12; ++i) answered += !probe("VINDO_HOSTPROBE1 " + std::to_string(i)).empty();
    EXPECT_EQ(answered, 10) << "ten a second from one source";
    g_port_job_now += 1000;
    EXPECT_FALSE(probe("VINDO_HOSTPROBE1 7").empty()) << "the next second answers again";
    close(guest);
}

TEST(HostPort, AnUnansweredStunEndsWithoutAnAddressAndABusyPortFails) {
    Clock clock;
    // Takes the requests in and counts them but never replies.
    UdpFake silent([](const std::string&) { return std::string(); });
    Job j;
    MNetHostPortTargets t{"127.0.0.1", 9, "127.0.0.1", 9, "127.0.0.1"};
    ASSERT_EQ(mnet_host_port_open(&j.job, 0, ("127.0.0.1:" + std::to_string(silent.port)).c_str(), 0, &t), 0);
    ASSERT_TRUE(j.run(100));
    EXPECT_STREQ(j.st.endpoint, "");
    EXPECT_STREQ(j.st.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
    EXPECT_EQ(silent.count(), 3u) << "three requests 500 ms apart";

    Job busy;
    // The first job is done but not released and still holds its port, so a second job asking for
    // that port gets -2.
    EXPECT_EQ(mnet_host_port_open(&busy.job, uint16_t(j.st.port), nullptr, 0, &t), -2);
    psx_host_option_set("MNET_HOST_RELAY_ENDPOINT", "203.0.113.77:7777");
    Job env;
    ASSERT_EQ(mnet_host_port_open(&env.job, 0, nullptr, 1, &t), 0);
    // Cleared as soon as the job is open, to keep it from the jobs of later tests; the job has
    // already taken the endpoint.
    psx_host_option_set("MNET_HOST_RELAY_ENDPOINT", nullptr);
    mnet_host_port_status(env.job, &env.st);
    // Done without a single pump: a configured endpoint needs neither the router nor STUN.
    EXPECT_EQ(env.st.done, 1);
    EXPECT_STREQ(env.st.method, "env");
}

TEST(HostPort, UnmappingRemovesTheMappingItMade) {
    Clock clock;
    IgdFake igd;
    UdpFake ssdp([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:" + std::to_string(igd.port) + "/desc.xml\r\n\r\n";
    });
    MNetHostPortTargets t{"127.0.0.1", ssdp.port, "127.0.0.1", 9, "127.0.0.1"};
    Job j;
    ASSERT_EQ(mnet_host_port_open(&j.job, 0, nullptr, 1, &t), 0);
    ASSERT_TRUE(j.run());
    EXPECT_STREQ(j.st.method, "upnp");
    mnet_svc_set_clock(nullptr);  // the removal waits on the real clock
    mnet_host_port_unmap_release(&j.job);
    // The release also clears the caller's pointer, so the Job's own destructor finds nothing left
    // to release.
    EXPECT_EQ(j.job, nullptr);
    const auto a = igd.seen();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), "DeletePortMapping");

    // A LOCATION on a public host is not followed.
    UdpFake liar([&](const std::string&) {
        return "HTTP/1.1 200 OK\r\nLOCATION: http://198.51.100.1:" + std::to_string(igd.port) + "/desc.xml\r\n\r\n";
    });
    // Back to the test's clock, which run() needs: it can only move that one.
    mnet_svc_set_clock(port_job_now);
    const size_t before = igd.seen().size();
    t.ssdp_port = liar.port;
    Job k;
    ASSERT_EQ(mnet_host_port_open(&k.job, 0, nullptr, 1, &t), 0);
    ASSERT_TRUE(k.run(100));
    EXPECT_EQ(igd.seen().size(), before);
}
