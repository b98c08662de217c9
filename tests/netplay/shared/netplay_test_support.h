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

struct vmod_sha256_ctx;

namespace nptest {

// One session with the callbacks a driver would give it: the local pad is a
// function of slot and tick, and every published row goes into a SHA-256.
struct Player {
    Player(uint8_t slots, uint8_t local, uint8_t delay, uint32_t occupied = 0, uint32_t session = 0x5E55);
    ~Player();
    MNetSession* s = nullptr;
    uint8_t slot;
    int samples = 0;
    uint32_t published = 0;
    uint32_t last_published = 0;
    MNetInputRecord last_row[8] = {};
    int last_count = 0;
    std::string digest_hex();
    // One frame: pump, try to admit the sim tick, advance when admitted.
    int frame();
    vmod_sha256_ctx* sha_;
};

// The digest the session computes for a tick's row (FNV-1a over the tick and
// each slot's length, a zero byte and its payload).
uint32_t row_digest(uint32_t tick, const MNetInputRecord* row, int count);
// The pad the Player's sample callback reports for a slot and tick.
MNetInputRecord pad_for(uint8_t slot, uint32_t tick);

}  // namespace nptest
