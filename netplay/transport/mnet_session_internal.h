// The session record shared by the session core and its services. Every
// table is fixed-size so that a pump allocates nothing; only a transfer's
// blob lives on the heap, allocated when the transfer begins.
#pragma once

#include <cstdint>

#include "mnet_internal.h"
#include "mnet_ice.h"

constexpr uint32_t kNone32 = 0xFFFFFFFFu;
// A watcher not heard for this long is gone: nothing is resent for it.
constexpr uint64_t kWatcherHeardMs = 2000;
// How long a watcher heard before the match's first tick, or in its first
// ticks, counts as following while it has committed no frame.
constexpr uint64_t kWatcherStartMs = 5000;
// The last tick of ours at which a watcher first heard still gets the
// match's start: the seats hold this close to its tick 0 and send it all.
constexpr uint32_t kWatcherStartReach = 32;

struct MNetDigest {
    uint32_t tick, digest;
    uint8_t valid;
};

struct MNetOutXfer {
    uint32_t active, done;
    uint8_t kind, tag;
    uint32_t id, size, checksum;
    uint8_t* buf;
    uint32_t receivers;
    uint32_t acked[8];
    uint64_t ack_time[8];
    uint32_t ever_acked;  // receivers that acknowledged at least once
    uint32_t send_pos;
    uint64_t last_begin_send, last_log;
    uint32_t last_logged_acked;
    uint64_t start;
    uint32_t window, budget, timeout_ms;
};

struct MNetInXfer {
    uint32_t active, verified;
    uint8_t kind, tag;
    uint32_t id, size, checksum, contiguous;
    uint8_t* buf;
    uint64_t last_ack, start;
    uint32_t ack_sent;  // the contiguous count the last acknowledgement carried
    uint8_t bitmap[937];
};

struct MNetLastXfer {
    uint32_t id, size, checksum;
    uint8_t kind, tag, completed, valid;
    uint64_t last_full_ack;
};

struct MNetProbe {
    uint32_t active, asker;
    uint32_t receivers, replied, matched;
    uint32_t reply_pending, answered, answer;
    uint8_t kind, tag;
    uint32_t size, checksum;
    uint64_t last_send;
    uint32_t awaiting_done;
    uint8_t from;
    struct {
        uint32_t done_sent;
        uint8_t kind, tag;
        uint32_t size, checksum;
    } last_done;
    // A watcher's last matching answer: the host's later copies of that
    // probe (a seat still to reply) get the answer again, not a new probe.
    struct {
        uint32_t valid;
        uint8_t kind, tag;
        uint32_t size, checksum;
    } watched;
};

struct RbSyncEntry {
    uint8_t from;
    uint32_t epoch_id, w1, w2, w3;
    uint8_t seat, kind, flags;
};
struct RbSealEntry {
    uint8_t from;
    uint32_t w[3];
    uint8_t value;
    uint32_t first_tick;
    uint16_t n;
    uint8_t rows[24][10];
};
struct RbBaselineEntry {
    uint8_t from;
    uint32_t w[6];
};
struct RbPostEntry {
    uint8_t from;
    uint32_t w[4];
    uint8_t flag;
};
struct RbCommitEntry {
    uint8_t from;
    uint32_t w[2];
};
struct RbResolvedEntry {
    uint8_t from;
    uint32_t tick;
};
struct SioEntry {
    uint8_t from, code;
    uint32_t value;
    uint16_t first, second;
};

template <typename T, int N>
struct Fifo {
    T e[N];
    int head, count;
    T& at(int i) { return e[(head + i) % N]; }
    const T& at(int i) const { return e[(head + i) % N]; }
    bool full() const { return count == N; }
    void push(const T& v) {
        e[(head + count) % N] = v;
        ++count;
    }
    void pop() {
        head = (head + 1) % N;
        --count;
    }
    void clear() { head = count = 0; }
};

struct MNetProfiles {
    uint32_t active, failed, nonce;
    uint32_t expected, received, confirmed, acked;
    uint32_t chosen, hash;
    uint32_t profile[8][4];
    uint64_t last_send;
    uint32_t send_now;
};

struct MNetSession {
    MNetProfiles prof;
    MNetSessionConfig cfg;
    MNetSessionCallbacks cb;
    MNetTransport transport;
    // Each candidate's last HELLO while a learning transport has no peer:
    // taken when that candidate becomes the peer on another datagram.
    uint8_t candidate_hello[8][32];
    int32_t candidate_hello_len[8];
    uint32_t occupied;
    int32_t state;
    MNetInputRing local;
    MNetInputRing remote[8];
    uint8_t ready[8];
    uint8_t first_ready_sent, start_sent;
    uint8_t delay;
    struct {
        uint8_t pending, delay;
        uint32_t tick;
    } delay_change;
    uint64_t last_delay_sync;
    uint32_t sim_tick;
    uint32_t peer_acked;  // two slots: the highest tick of ours the peer holds
    uint32_t gap_free[8];
    uint32_t peer_ack[8];
    uint8_t peer_ack_known[8];
    uint64_t last_hello, last_ready;
    struct {
        uint64_t time;
        uint32_t newest;
        uint8_t valid;
    } last_bundle;
    uint8_t host, observer, wire_slot;
    MNetDigest local_digest[128];
    MNetDigest peer_digest[128][8];
    uint64_t confirm_sent[128];
    // The tick each peer's last INPUT asked for (its tip less the delay): it
    // holds our confirms of every tick below, so resends start there.
    uint32_t peer_floor[8];
    uint8_t peer_floor_known[8];
    uint64_t peer_floor_at[8];
    uint8_t delay_seen;  // the largest delay any side announced
    uint8_t observer_heard;  // an observer needs every confirm we keep
    // A watcher's newest frame commit and when it came: it has every input
    // below, so our resends to it start there while it is heard.
    uint32_t watcher_tick;
    uint64_t watcher_at;  // 0: no watcher heard
    uint64_t watcher_moved_at;  // its commits last moved on (or it was first heard)
    uint32_t watcher_heard_tick;  // our tick when it was first heard
    uint8_t watcher_committed;  // a frame commit of a watcher's came
    uint64_t watcher_probe_at;  // the host's settled probe last went out again for a watcher
    uint64_t ticking_at;  // this seat's first tick was admitted (0: not yet)
    uint8_t guessing;  // a rollback match: tips run ahead of admission
    struct {
        uint32_t flag, tick, local, remote;
    } desync;
    uint64_t last_datagram, created;
    // The clock read once for a whole pump or admission (`now_held`).
    uint64_t held_now;
    uint8_t now_held;
    uint32_t bye_received;
    // The first reason a BYE gave, with its tick (MNET_BYE_LEAVE: none).
    uint8_t bye_reason;
    uint32_t bye_tick;
    uint64_t heard[8];
    uint32_t gone;
    // services
    MNetOutXfer out;
    MNetInXfer in[8];
    MNetLastXfer last_in[8];
    int32_t taken;  // -1 none, 0-7 inbound, 8 outbound
    uint32_t busy;
    uint32_t xfer_counter;
    // The byte window and chunk budget the last transfer over ICE ended with:
    // the next one starts from them (0 before the first).
    uint32_t ice_window, ice_budget;
    MNetProbe probe;
    uint32_t suppress;
    uint16_t epoch;
    struct {
        uint32_t code, consecutive, admitted, episodes;
        uint64_t start;
        uint32_t current_ms, longest_ms;
        uint32_t datagrams, bundles;
    } st;
    uint64_t arrival_time[8][128];
    uint32_t arrival_tick[8][128];
    uint64_t link_start, link_established;
    // The relay fallback's times, read from the options when the ICE link starts.
    uint64_t ice_fallback_ms, ice_private_ms, ice_dead_ms;
    int32_t ice_fallback_off;
    uint32_t rb_peer;
    Fifo<RbSyncEntry, 32> q_sync;
    Fifo<RbSealEntry, 32> q_seal;
    Fifo<RbBaselineEntry, 32> q_base;
    Fifo<RbPostEntry, 32> q_post;
    Fifo<RbCommitEntry, 256> q_commit;
    Fifo<RbResolvedEntry, 32> q_resolved;
    Fifo<SioEntry, 32> q_sio;
    uint32_t rb_dropped;
    char modset[1024];
    uint8_t modset_arrived;
    char modset_ack[8][96];
    uint8_t modset_ack_status[8];
    uint32_t modset_ack_mask;
    uint8_t peer_version;
    // The INPUT tail: what each wire slot announced, whether every peer we
    // must reach takes it, and what waits to ride the next INPUT.
    uint32_t peer_caps[8];
    uint8_t caps_known[8];
    uint8_t plain;  // this side speaks the plain form
    uint8_t tail_ok;
    uint8_t samples;  // the driver samples through admission or the tip
    uint8_t tail_commit_aged;  // commits waited through a whole pump
    uint8_t tail_confirm_n, tail_commit_n;
    uint32_t tail_confirm[kMNetTailConfirms];
    uint32_t tail_commit[kMNetTailCommits][2];
    uint32_t sent, tails_sent, tails_received;
    // Host time from a local sample to its INPUT's send returning (the
    // datagram then waits on a loopback peer's socket): samples sent at
    // once, their sum and longest; samples whose INPUT waited for a later send.
    uint32_t wire_samples, wire_unsent;
    uint64_t wire_ns, wire_max_ns;
    uint32_t last_take;
    uint32_t delay_refused_said;
    // ICE paths: the one agent of kind 2, or the hub's seat agents (kind 3,
    // held in the transport), each emitting through its tag.
    MNetIceAgent* ice;
    struct IceTag {
        MNetSession* s;
        uint8_t slot;
    } ice_tag[8];
};

uint64_t mnet_now(const MNetSession* s);
// The ICE steps of the pump (the seat agents, the relay fallback, the one
// agent), the agents' end and the path fields of the stats.
void session_pump_ice(MNetSession* s);
void session_ice_free(MNetSession* s);
void session_ice_stats(const MNetSession* s, MNetSessionStats* o);
// Sends an encoded datagram; rollback control kinds get the epoch tag.
int session_send(MNetSession* s, uint8_t* buf, int len);
void session_hard_resync(MNetSession* s);
void send_input_bundle(MNetSession* s);
// Whether INPUT may go out now (a running player, no transfer, not held).
bool session_input_allowed(const MNetSession* s);
// A frame commit rides the next INPUT when every peer takes the tail;
// false when it must go out on its own.
bool session_queue_commit(MNetSession* s, uint32_t w0, uint32_t w1);
// What waits for a tail goes out now: in one INPUT when one may go, else
// each in its own datagram.
void session_tail_flush(MNetSession* s);
// A peer's row digest of a tick, from INPUT_CONFIRM or a tail.
void session_take_confirm(MNetSession* s, int sender, uint32_t tick, uint32_t digest);
// A peer's frame commit, from RB_FRAME_COMMIT or a tail.
void services_take_commit(MNetSession* s, uint8_t from, uint32_t w0, uint32_t w1);
void send_hello(MNetSession* s);
int session_any_transfer(const MNetSession* s);
// Services: the kinds the core does not dispatch itself, and the pump's
// transfer and profile work.
void services_dispatch(MNetSession* s, const MNetMessage& m, int sender);
void services_pump_profiles(MNetSession* s);
void services_pump_transfers(MNetSession* s);
void services_free(MNetSession* s);
void services_clear_queues(MNetSession* s);
int profiles_blocking(const MNetSession* s);
void session_pump_recv(MNetSession* s);
