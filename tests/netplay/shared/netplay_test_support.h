// Helpers the netplay tests share: an injected clock for the whole stack,
// the simulator's settings, stderr capture and loopback sockets.
#pragma once

#include <cstdint>
#include <string>

#include "psx_mnet.h"

namespace nptest {

// The stack's clock reads `now()` while a FakeClock lives.
struct FakeClock {
    FakeClock();
    ~FakeClock();
    void advance(uint64_t ms);
};
uint64_t now();
uint64_t session_clock(void*);

// Sets (or, with nullptr, clears) the simulator's MNET_SIM_* settings.
void sim_settings(const char* latency, const char* jitter, const char* loss, const char* seed);

// Captures what the transport writes to stderr.
struct StderrCapture {
    StderrCapture();
    ~StderrCapture();
    std::string text();

  private:
    int saved_ = -1;
    std::string path_;
};

// A UDP socket bound to 127.0.0.1 on a port the kernel picks.
struct LoopSocket {
    LoopSocket();
    ~LoopSocket();
    MNetSocket sock = kMNetInvalidSocket;
    uint16_t port = 0;
    std::string endpoint() const;
    int send_to(uint16_t port, const uint8_t* d, int n) const;
    // Waits up to `ms` for one datagram.
    int recv(uint8_t* buf, int cap, int ms = 200) const;
};

// A free loopback port (bound once and released).
uint16_t free_port();

}  // namespace nptest
