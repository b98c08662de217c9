// Agreement records of rollback play. The hash check compares, tick by
// tick, this machine's state digests with the peers' and keeps the
// resolved-through tick (every tick up to it matched); the quorum collects
// one four-word record per expected seat for one episode epoch.
//
// Caller-allocated, fixed-size, no allocation; a null record is ignored
// (0, or -1 for the sole seat). Emulation thread only.
#pragma once

#include <cstdint>

enum : uint32_t { MNET_HC_RING = 128 };

struct MNetHashCheck {
    uint32_t local_tick[MNET_HC_RING];
    uint32_t local_digest[MNET_HC_RING];
    uint8_t local_present[MNET_HC_RING];
    uint32_t peer_tick[MNET_HC_RING];
    uint32_t peer_digest[MNET_HC_RING];  // the combined peer digest
    uint8_t peer_present[MNET_HC_RING];
    uint32_t resolved_through;
    uint8_t resolved_valid;
    uint8_t peer_mask;  // peers that report on their own; 0: one combined stream
    uint32_t vote_tick[MNET_HC_RING];
    uint8_t vote_mask[MNET_HC_RING];
    uint8_t mismatch[MNET_HC_RING];  // the peers disagreed among themselves
    uint32_t per_peer[MNET_HC_RING][8];
};

void mnet_hc_reset(MNetHashCheck* hc);  // everything but the peer mask
void mnet_hc_prime_after(MNetHashCheck* hc, uint32_t t);  // resolved through t
void mnet_hc_set_peer_mask(MNetHashCheck* hc, uint32_t mask);
uint32_t mnet_hc_peer_mask(const MNetHashCheck* hc);
void mnet_hc_note_local(MNetHashCheck* hc, uint32_t t, uint32_t digest);
void mnet_hc_note_peer(MNetHashCheck* hc, uint32_t t, uint32_t digest);
void mnet_hc_note_peer_from(MNetHashCheck* hc, int peer, uint32_t t, uint32_t digest);
uint32_t mnet_hc_resolved_through(const MNetHashCheck* hc);  // 0 while nothing resolved
bool mnet_hc_confirm_through(const MNetHashCheck* hc, uint32_t t);
int mnet_hc_local_digest(const MNetHashCheck* hc, uint32_t t, uint32_t* out);
int mnet_hc_peer_digest(const MNetHashCheck* hc, uint32_t t, uint32_t* out);
// The first unresolved tick when both sides hold it and disagree (not consumed).
int mnet_hc_peek_mismatch(const MNetHashCheck* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// Moves resolved-through over a gap that will never be filled; 1 when it moved.
int mnet_hc_heal_stale_gap(MNetHashCheck* hc);

struct MNetRollbackQuorum {
    uint32_t expected;  // low 8 bits
    uint32_t epoch;
    uint32_t noted;
    uint32_t ready;
    uint32_t records[8][4];
};

void mnet_rb_quorum_reset(MNetRollbackQuorum* q, uint32_t mask, uint32_t epoch);
int mnet_rb_quorum_note(MNetRollbackQuorum* q, int seat, uint32_t epoch, const uint32_t record[4], int ready);
bool mnet_rb_quorum_complete(const MNetRollbackQuorum* q);
bool mnet_rb_quorum_all_ready(const MNetRollbackQuorum* q);
uint32_t mnet_rb_quorum_missing(const MNetRollbackQuorum* q);
uint32_t mnet_rb_quorum_not_ready(const MNetRollbackQuorum* q);
// The agreed four words of the noted seats (1 when they all agree); out_seat
// gets the first seat that disagrees with the lowest, or -1.
int mnet_rb_quorum_view(const MNetRollbackQuorum* q, const uint32_t local[4], uint32_t out[4], int* out_seat);
int mnet_rb_quorum_sole_seat(uint32_t mask);
