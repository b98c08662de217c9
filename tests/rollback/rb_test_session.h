// A netplay session that is created but never started, for the engine's
// cases (the session's header and the bookkeeping's share names, so the
// cases reach it through these), and a peer linked with it over loopback.
#pragma once

#include <cstdint>
#include <vector>

struct MNetSession;

namespace rbtest {

MNetSession* session_create(int local_slot, int slots = 2);
void session_destroy(MNetSession* s);
uint32_t session_sim_tick(MNetSession* s);
void session_set_sim_tick(MNetSession* s, uint32_t tick);
// A confirmed input of remote `slot` at wire tick `wire`, as if it had come.
void session_put_remote_input(MNetSession* s, int slot, uint32_t wire);

// One rollback control datagram as it went over the wire.
struct Wire {
    enum Kind { kSync, kSeal, kBaseline, kPost, kCommit, kResolved, kOther } kind = kOther;
    uint32_t w[6] = {};
    uint8_t seat = 0, sync_kind = 0, flags = 0;
    uint32_t first = 0, rows = 0;  // a seal chunk's first row and count
};

// A session of the other slot on 127.0.0.1, linked with `engine` (started
// here on 127.0.0.1 too) until both run; null when they did not link.
MNetSession* peer_link(MNetSession* engine);
// With more than two slots `engine` is the hub the others dial: a session
// of every other slot, by slot (the engine's own entry null); empty when
// they did not all link.
std::vector<MNetSession*> peers_link(MNetSession* engine);
// Every rollback datagram that reached the peer since the last read, read
// from its socket itself: the session's queues fold repeats, a case counts them.
std::vector<Wire> peer_read(MNetSession* peer);
// The engine's session takes what the peer sent into its queues.
void deliver(MNetSession* engine);
void peer_send_post(MNetSession* peer, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av);
void peer_send_baseline(MNetSession* peer, const uint32_t w[6]);
void peer_send_sync(MNetSession* peer, uint32_t epoch, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                    uint8_t kind, uint8_t flags);
// The peer's goodbye, as a side that stopped sends it.
void peer_send_bye(MNetSession* peer);

}  // namespace rbtest
