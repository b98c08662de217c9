// Two processes link over loopback, play in lockstep and publish the same
// rows; with the simulator on one side it says so and drops about what it
// was told to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "netplay_test_support.h"

namespace {

// Runs two peer processes per test, each a Child that forks, sends its output to a log file and
// execs the peer program. A test starts both, waits for both to exit, and only then judges them by
// what their logs say. Equal digests mean both sides published the same rows. The destructor kills
// and reaps a process that was not waited for, so an early return from a test leaves none behind.
struct Child {
    pid_t pid = -1;
    std::string log;
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log_path)
        : log(log_path) {
        pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(log_path.c_str(), "w");
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::vector<char*> av, ev;
            for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
            // execve gets exactly this list as the environment, so simulator settings in the test
            // runner's own environment do not reach a peer.
            ev.push_back(nullptr);
            // A pending alarm survives execve, so a peer whose parent died still ends after two
            // minutes.
            alarm(120);
            execve(av[0], av.data(), ev.data());
            // Reached only when execve fails; _exit skips the exit handlers and stdio buffers
            // copied from the test process.
            _exit(127);
        }
    }
    // The exit status, bounded by `polls` waits of 10 ms (inside the test's
    // own limit, so that a stalled peer fails with its log).
    int wait(int polls = 4000) {
        for (int i = 0; i < polls; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                // The pid is reaped and may be reused, so the destructor must not signal it.
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    std::string text() const {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Joins the row count and digest, as in "300 ab12...", or returns an empty string when the log has
// no such line.
std::string digest_of(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("published=(\\d+) digest=([0-9a-f]{64})"))
               ? m[1].str() + " " + m[2].str()
               : "";
}

TEST(NetplayProcess, TwoPeersLinkAndPublishTheSameRows) {
    const std::string host_ep = "127.0.0.1:" + std::to_string(nptest::free_port());
    const std::string dir = testing::TempDir();
    Child host({KV_NETPLAY_PEER, "--slot", "0", "--bind", host_ep, "--ticks", "300"}, {}, dir + "np_host.log");
    // Port 0 lets the system pick the guest's port; only the host's must be known beforehand.
    Child guest({KV_NETPLAY_PEER, "--slot", "1", "--bind", "127.0.0.1:0", "--peer", host_ep, "--ticks", "300"}, {},
                dir + "np_guest.log");
    EXPECT_EQ(host.wait(), 0) << host.text();
    EXPECT_EQ(guest.wait(), 0) << guest.text();
    const std::string a = digest_of(host.text()), b = digest_of(guest.text());
    // Two missing digests would compare equal, so an empty one has to fail first.
    ASSERT_FALSE(a.empty()) << host.text();
    EXPECT_EQ(a, b);
    EXPECT_NE(host.text().find("peer: running slot=0"), std::string::npos);
}

TEST(NetplayProcess, AReceiverThroughTheSimulatorDropsAboutAQuarter) {
    const std::string host_ep = "127.0.0.1:" + std::to_string(nptest::free_port());
    const std::string dir = testing::TempDir();
    Child host({KV_NETPLAY_PEER, "--slot", "0", "--bind", host_ep, "--ticks", "200", "--delay", "8"}, {},
               dir + "np_sim_host.log");
    Child guest(
        {KV_NETPLAY_PEER, "--slot", "1", "--bind", "127.0.0.1:0", "--peer", host_ep, "--ticks", "200", "--delay", "8"},
        {"MNET_SIM_LATENCY_MS=80", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=25", "MNET_SIM_SEED=7"},
        dir + "np_sim_guest.log");
    EXPECT_EQ(host.wait(), 0) << host.text();
    EXPECT_EQ(guest.wait(), 0) << guest.text();
    const std::string g = guest.text();
    EXPECT_NE(g.find("mnet: *** LINK SIMULATOR ENGAGED *** +80ms recv delay, +/-10ms jitter, 25% loss"),
              std::string::npos)
        << g;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(g, m, std::regex("mnet: link simulator released — held=(\\d+) dropped=(\\d+)"))) << g;
    const double held = std::stod(m[1].str()), dropped = std::stod(m[2].str());
    // Keeps the sample large enough for the ratio below: 450 held and 150 dropped give 0.25, and
    // 0.20 to 0.30 passes.
    ASSERT_GT(held + dropped, 400.0);
    EXPECT_NEAR(dropped / (held + dropped), 0.25, 0.05);
    EXPECT_EQ(digest_of(host.text()), digest_of(g));
    // The host was started with an empty environment, so the simulator must stay off there.
    EXPECT_EQ(host.text().find("LINK SIMULATOR"), std::string::npos);
}

}  // namespace
