// A small lockstep player for the process tests: one session over UDP, a pad
// that is a function of slot and tick, and at the end one line with the
// number of rows it published and their SHA-256, so that two processes can be
// compared. The link simulator reads MNET_SIM_* from this program's
// environment, as kestravo's option table hands them down.
//
//   netplay_peer --slot N --bind ADDR [--peer ADDR] [--ticks T] [--delay D]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_mnet.h"

namespace {

struct Peer {
    uint8_t slot = 0;
    uint32_t ticks = 300;
    uint32_t published = 0;
    vmod_sha256_ctx sha{};
};

void sample(uint32_t tick, MNetInputRecord* rec, void* user) {
    const auto* p = static_cast<Peer*>(user);
    rec->len = 8;
    for (int i = 0; i < 8; ++i) rec->payload[i] = uint8_t(tick * 31 + p->slot * 7 + i);
}

void publish(uint32_t tick, const MNetInputRecord* rows, int count, void* user) {
    auto* p = static_cast<Peer*>(user);
    // The tail keeps admitting the next tick only so that its confirms keep
    // going out; rows past the count are not part of the comparison.
    if (tick >= p->ticks) return;
    ++p->published;
    psx_sha256_update(&p->sha, &tick, sizeof tick);
    for (int i = 0; i < count; ++i) {
        psx_sha256_update(&p->sha, &rows[i].len, sizeof rows[i].len);
        psx_sha256_update(&p->sha, rows[i].payload, rows[i].len);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Peer peer;
    std::string bind, to;
    int delay = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--slot") peer.slot = uint8_t(std::atoi(v.c_str()));
        if (k == "--bind") bind = v;
        if (k == "--peer") to = v;
        if (k == "--ticks") peer.ticks = uint32_t(std::atoi(v.c_str()));
        if (k == "--delay") delay = std::atoi(v.c_str());
    }
    for (const char* name : {"MNET_SIM_LATENCY_MS", "MNET_SIM_JITTER_MS", "MNET_SIM_LOSS_PCT", "MNET_SIM_SEED"})
        if (const char* v = std::getenv(name)) psx_host_option_set(name, v);
    psx_sha256_init(&peer.sha);
    MNetSessionConfig cfg{};
    cfg.slot_count = 2;
    cfg.local_slot = peer.slot;
    cfg.input_delay = uint8_t(delay);
    cfg.resend_depth = 3;
    cfg.session_id = 0x7E57;
    cfg.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.user = &peer;
    MNetSession* s = mnet_session_create(&cfg, &cb);
    if (!s || mnet_session_start_lan(s, bind.c_str(), to.empty() ? nullptr : to.c_str()) != 0) {
        std::fprintf(stderr, "peer: cannot start on %s\n", bind.c_str());
        return 2;
    }
    bool said = false;
    const uint32_t ticks = peer.ticks;
    // Bounded by a count of waits, not a clock: about 20 s at most, well
    // inside the test's own limit so that a stall fails with its log.
    for (int waits = 0; waits < 20000 && peer.published < ticks; ++waits) {
        mnet_session_pump(s);
        if (mnet_session_is_running(s)) {
            if (!said) {
                std::printf("peer: running slot=%u\n", unsigned(peer.slot));
                std::fflush(stdout);
                said = true;
            }
            if (mnet_session_try_admit(s, mnet_session_sim_tick(s))) {
                mnet_session_advance(s);
                continue;
            }
        }
        mnet_session_wait_recv(s, 1);
    }
    // Keep answering a while so the other side can finish its last ticks:
    // the peer still needs our confirms of them, and only an admission
    // attempt sends those again when one was lost.
    for (int i = 0; i < 300; ++i) {
        mnet_session_pump(s);
        if (mnet_session_is_running(s)) mnet_session_try_admit(s, mnet_session_sim_tick(s));
        mnet_session_wait_recv(s, 1);
    }
    mnet_session_send_bye(s);
    uint8_t out[32];
    psx_sha256_final(&peer.sha, out);
    std::printf("peer: published=%u digest=", peer.published);
    for (uint8_t b : out) std::printf("%02x", b);
    std::printf("\n");
    MNetSessionStats st;
    mnet_session_get_stats(s, &st);
    std::printf("peer: datagrams=%u bundles=%u\n", st.datagrams_received, st.bundles_sent);
    mnet_session_destroy(s);
    return peer.published >= ticks ? 0 : 1;
}
