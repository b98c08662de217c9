#include "netplay_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "psx_host_options.h"

namespace nptest {

namespace {
uint64_t g_now = 1000;
uint64_t read_now() { return g_now; }
}  // namespace

FakeClock::FakeClock() {
    g_now = 1000;
    mnet_os_set_monotonic_clock(read_now);
}
FakeClock::~FakeClock() { mnet_os_set_monotonic_clock(nullptr); }
void FakeClock::advance(uint64_t ms) { g_now += ms; }
uint64_t now() { return g_now; }
uint64_t session_clock(void*) { return g_now; }

void sim_settings(const char* latency, const char* jitter, const char* loss, const char* seed) {
    psx_host_option_set("MNET_SIM_LATENCY_MS", latency);
    psx_host_option_set("MNET_SIM_JITTER_MS", jitter);
    psx_host_option_set("MNET_SIM_LOSS_PCT", loss);
    psx_host_option_set("MNET_SIM_SEED", seed);
}

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/np_stderr_XXXXXX";
    const int fd = mkstemp(tmpl);
    path_ = tmpl;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}
StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
}
std::string StderrCapture::text() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

LoopSocket::LoopSocket() {
    sock = mnet_os_socket_create_dgram();
    MNetAddr a;
    mnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
    mnet_os_bind(sock, &a);
    mnet_os_set_nonblocking(sock);
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(sock), reinterpret_cast<sockaddr*>(&sa), &sl);
    port = ntohs(sa.sin_port);
}
LoopSocket::~LoopSocket() { mnet_os_socket_destroy(&sock); }
std::string LoopSocket::endpoint() const { return "127.0.0.1:" + std::to_string(port); }
int LoopSocket::send_to(uint16_t to, const uint8_t* d, int n) const {
    MNetAddr a;
    mnet_os_resolve_sockaddr("127.0.0.1", to, &a);
    return mnet_os_sendto(sock, d, n, &a);
}
int LoopSocket::recv(uint8_t* buf, int cap, int ms) const {
    if (mnet_os_poll_recv(sock, ms) <= 0) return 0;
    int wb = 0;
    const int n = mnet_os_recvfrom(sock, buf, cap, nullptr, &wb);
    return n < 0 ? 0 : n;
}

uint16_t free_port() {
    LoopSocket s;
    return s.port;
}

}  // namespace nptest
