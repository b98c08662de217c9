// The per-episode exchange beside the engine record: the baseline quorum,
// the local and peer baselines, the begin's retransmission and the log-once
// latches. Cleared at every begin, follow, abort and engine shutdown.
#pragma once

#include <cstdint>

#include "mnet_hash_check.h"

struct NetplayRbEpisode {
    MNetRollbackQuorum bl_q;
    int32_t local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_aux;
    int32_t local_baseline_ready_sent;
    int32_t peer_baseline_ok, peer_baseline_ready;
    uint32_t peer_baseline_digest, peer_baseline_av, peer_baseline_aux;
    uint64_t last_baseline_burst_ms;
    uint64_t baseline_handshake_ms;
    uint64_t seal_wait_ms;
    uint64_t last_begin_rexmit_ms;
    uint32_t begin_sends;
    int32_t wait_peer_bl_logged;
    int32_t baseline_rexmit_logged;
    int32_t begin_rexmit_logged;
    int32_t ready_burst_sent;
    int32_t ready_ack_logged;
    // The last peer baseline logged, to log a repeat once.
    uint32_t last_logged[6];
    int32_t last_logged_valid;
    // A peer's baseline that came before this side joined its episode.
    uint32_t stash[8][7];
};

extern NetplayRbEpisode g_rbep;

void rb_clear_episode_wire_state();
// Aborts the running episode (announced to the peers unless it echoes one).
void rb_abort_episode(const char* why);
// The episode's load is queued; its snapshot goes in at the next safe point.
void rb_enter_awaiting_baseline();
void rb_maybe_send_baseline();
void rb_maybe_rexmit_begin();
void rb_accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext);
void rb_apply_stashed_baseline();
// The load tick for a mismatch (M > 0, a ring with snapshots): 1 with `out`.
int rb_choose_load_tick(uint32_t mismatch, uint32_t* out);
