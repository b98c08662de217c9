// Hash check and quorum (see mnet_hash_check.h).
#include <cstring>

#include "mnet_hash_check.h"

namespace {

// Slots are reused every MNET_HC_RING ticks, so a slot alone doesn't identify a tick. Readers must
// also compare the stored tick with the one they want.
uint32_t pos(uint32_t t) { return t % MNET_HC_RING; }

// A tick resolves only when both sides still hold it in the slot, the digests match and the peers
// agreed among themselves.
bool resolves(const MNetHashCheck* hc, uint32_t t) {
    const uint32_t p = pos(t);
    return hc->local_present[p] && hc->local_tick[p] == t && hc->peer_present[p] && hc->peer_tick[p] == t &&
           hc->local_digest[p] == hc->peer_digest[p] && !hc->mismatch[p];
}

// The first tick not yet resolved; false when resolved-through is the last tick.
bool first_open(const MNetHashCheck* hc, uint32_t* r) {
    // Zeroed state would look like tick 0 already resolved; the valid flag keeps that apart from
    // "nothing resolved yet", where tick 0 is the first open one.
    if (!hc->resolved_valid) {
        *r = 0;
        return true;
    }
    if (hc->resolved_through == 0xFFFFFFFFu) return false;
    *r = hc->resolved_through + 1;
    return true;
}

// Digests may arrive out of order, so one arrival can resolve a whole run. With 4 resolved and 6
// and 7 already matching, a match on 5 moves resolved_through to 7. It stops at the first tick
// that is absent or differs.
void advance(MNetHashCheck* hc) {
    uint32_t r;
    if (!first_open(hc, &r)) return;
    while (resolves(hc, r)) {
        hc->resolved_through = r;
        hc->resolved_valid = 1;
        // Incrementing past the last tick would wrap to 0 and could pull resolved_through
        // backwards.
        if (r == 0xFFFFFFFFu) return;
        ++r;
    }
}

void clear_keep_mask(MNetHashCheck* hc) {
    const uint8_t mask = hc->peer_mask;
    std::memset(hc, 0, sizeof *hc);
    hc->peer_mask = mask;
}

}  // namespace

void mnet_hc_reset(MNetHashCheck* hc) {
    if (hc) clear_keep_mask(hc);
}

// Starts counting after t: priming with 100 makes 101 the first open tick, and everything up to
// 100 counts as confirmed without digests. Stored digests are dropped, but the peer mask survives.
void mnet_hc_prime_after(MNetHashCheck* hc, uint32_t t) {
    if (!hc) return;
    clear_keep_mask(hc);
    hc->resolved_through = t;
    hc->resolved_valid = 1;
}

void mnet_hc_set_peer_mask(MNetHashCheck* hc, uint32_t mask) {
    if (hc) hc->peer_mask = uint8_t(mask);
}

uint32_t mnet_hc_peer_mask(const MNetHashCheck* hc) { return hc ? hc->peer_mask : 0; }

void mnet_hc_note_local(MNetHashCheck* hc, uint32_t t, uint32_t digest) {
    if (!hc) return;
    const uint32_t p = pos(t);
    hc->local_tick[p] = t;
    hc->local_digest[p] = digest;
    hc->local_present[p] = 1;
    advance(hc);
}

void mnet_hc_note_peer(MNetHashCheck* hc, uint32_t t, uint32_t digest) {
    if (!hc) return;
    const uint32_t p = pos(t);
    hc->peer_tick[p] = t;
    hc->peer_digest[p] = digest;
    hc->peer_present[p] = 1;
    // A single digest has no other peer to disagree with, so a flag left in the slot by an earlier
    // tick must go or it would block resolution.
    hc->mismatch[p] = 0;
    advance(hc);
}

void mnet_hc_note_peer_from(MNetHashCheck* hc, int peer, uint32_t t, uint32_t digest) {
    if (!hc) return;
    // With no mask set there is no vote, and any digest counts as the peer side at once.
    if (hc->peer_mask == 0) {
        mnet_hc_note_peer(hc, t, digest);
        return;
    }
    if (peer < 0 || peer > 7 || !((hc->peer_mask >> peer) & 1u)) return;
    const uint32_t p = pos(t);
    // The first vote for a new tick takes over the slot. Old votes must be dropped, or they would
    // count towards this tick's quorum.
    if (hc->vote_tick[p] != t || hc->vote_mask[p] == 0) {
        hc->vote_tick[p] = t;
        hc->vote_mask[p] = 0;
        if (hc->peer_tick[p] != t) hc->peer_present[p] = 0;
    }
    hc->per_peer[p][peer] = digest;
    hc->vote_mask[p] |= uint8_t(1u << peer);
    // The peer side becomes visible only when every masked peer has voted. With mask 0b101, a vote
    // from peer 0 alone waits for peer 2.
    if ((hc->vote_mask[p] & hc->peer_mask) != hc->peer_mask) return;
    int lowest = 0;
    while (!((hc->peer_mask >> lowest) & 1u)) ++lowest;
    // The lowest masked peer supplies the reference digest. If peers send 7 and 9, the combined
    // digest is 7 with mismatch set, so the tick stays open even when the local digest is 7.
    const uint32_t combined = hc->per_peer[p][lowest];
    uint8_t disagree = 0;
    for (int k = 0; k < 8; ++k)
        if ((hc->peer_mask >> k) & 1u && hc->per_peer[p][k] != combined) disagree = 1;
    hc->peer_tick[p] = t;
    hc->peer_digest[p] = combined;
    hc->mismatch[p] = disagree;
    hc->peer_present[p] = 1;
    advance(hc);
}

// Returns 0 both when nothing is resolved and when tick 0 is; mnet_hc_confirm_through with t = 0
// tells the two apart.
uint32_t mnet_hc_resolved_through(const MNetHashCheck* hc) {
    return hc && hc->resolved_valid ? hc->resolved_through : 0;
}

bool mnet_hc_confirm_through(const MNetHashCheck* hc, uint32_t t) {
    return hc && hc->resolved_valid && hc->resolved_through >= t;
}

int mnet_hc_local_digest(const MNetHashCheck* hc, uint32_t t, uint32_t* out) {
    if (!hc) return 0;
    const uint32_t p = pos(t);
    if (!hc->local_present[p] || hc->local_tick[p] != t) return 0;
    if (out) *out = hc->local_digest[p];
    return 1;
}

int mnet_hc_peer_digest(const MNetHashCheck* hc, uint32_t t, uint32_t* out) {
    if (!hc) return 0;
    const uint32_t p = pos(t);
    if (!hc->peer_present[p] || hc->peer_tick[p] != t) return 0;
    if (out) *out = hc->peer_digest[p];
    return 1;
}

// Looks only at the first open tick and changes nothing, so the same mismatch is reported again
// until the state moves on. Returns 0 while either side's digest is still absent.
int mnet_hc_peek_mismatch(const MNetHashCheck* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    if (!hc) return 0;
    uint32_t r;
    if (!first_open(hc, &r)) return 0;
    const uint32_t p = pos(r);
    if (!hc->local_present[p] || hc->local_tick[p] != r || !hc->peer_present[p] || hc->peer_tick[p] != r) return 0;
    const uint32_t local = hc->local_digest[p];
    if (local == hc->peer_digest[p] && !hc->mismatch[p]) return 0;
    uint32_t peer = hc->peer_digest[p];
    // The reference digest may equal the local one when peers are split, so look for a peer that
    // really differs. With local 7 and peers 7 and 9, this reports 9.
    if (hc->mismatch[p]) {
        for (int k = 0; k < 8; ++k)
            if ((hc->peer_mask >> k) & 1u && hc->per_peer[p][k] != local) {
                peer = hc->per_peer[p][k];
                break;
            }
    }
    if (out_tick) *out_tick = r;
    if (out_local) *out_local = local;
    if (out_peer) *out_peer = peer;
    return 1;
}

// Jumps over ticks for which neither side holds a digest, which would otherwise stall advance.
// With 10 resolved, nothing for 11, and matches on 14 and 16, resolved_through becomes 16, and the
// ticks between count as confirmed too.
int mnet_hc_heal_stale_gap(MNetHashCheck* hc) {
    if (!hc || !hc->resolved_valid || hc->resolved_through == 0xFFFFFFFFu) return 0;
    const uint32_t R = hc->resolved_through, next = pos(R + 1);
    // A digest from either side means the next tick is still pending or in conflict, not a gap.
    if ((hc->local_present[next] && hc->local_tick[next] == R + 1) ||
        (hc->peer_present[next] && hc->peer_tick[next] == R + 1))
        return 0;
    bool any = false;
    uint32_t best = R;
    for (uint32_t p = 0; p < MNET_HC_RING; ++p) {
        if (!hc->local_present[p] || !hc->peer_present[p] || hc->local_tick[p] != hc->peer_tick[p]) continue;
        const uint32_t t = hc->local_tick[p];
        if (t <= R) continue;
        // One later disagreement cancels the whole jump, so a mismatch is not skipped over.
        if (hc->local_digest[p] != hc->peer_digest[p] || hc->mismatch[p]) return 0;
        if (!any || t > best) best = t;
        any = true;
    }
    if (!any) return 0;
    hc->resolved_through = best;
    return 1;
}

void mnet_rb_quorum_reset(MNetRollbackQuorum* q, uint32_t mask, uint32_t epoch) {
    if (!q) return;
    std::memset(q, 0, sizeof *q);
    q->expected = mask & 0xFFu;
    q->epoch = epoch;
}

// Returns 0 for a stale epoch or an unexpected seat and stores nothing. A repeated note replaces
// the record, but ready is sticky: a later note with ready 0 doesn't clear it. A null record is
// stored as zeros and still counts as noted.
int mnet_rb_quorum_note(MNetRollbackQuorum* q, int seat, uint32_t epoch, const uint32_t record[4], int ready) {
    if (!q || epoch != q->epoch || seat < 0 || seat > 7 || !((q->expected >> seat) & 1u)) return 0;
    for (int w = 0; w < 4; ++w) q->records[seat][w] = record ? record[w] : 0;
    q->noted |= 1u << seat;
    if (ready) q->ready |= 1u << seat;
    return 1;
}

// An empty expected mask is complete at once, while a null quorum is not.
bool mnet_rb_quorum_complete(const MNetRollbackQuorum* q) { return q && (q->noted & q->expected) == q->expected; }
bool mnet_rb_quorum_all_ready(const MNetRollbackQuorum* q) { return q && (q->ready & q->expected) == q->expected; }
uint32_t mnet_rb_quorum_missing(const MNetRollbackQuorum* q) { return q ? q->expected & ~q->noted : 0; }
uint32_t mnet_rb_quorum_not_ready(const MNetRollbackQuorum* q) { return q ? q->expected & ~q->ready : 0; }

// Merges the records noted so far, without waiting for the full quorum. Returns 1 only if the
// present seats agree on all four words; a lone seat agrees with itself.
int mnet_rb_quorum_view(const MNetRollbackQuorum* q, const uint32_t local[4], uint32_t out[4], int* out_seat) {
    if (out_seat) *out_seat = -1;
    if (!q || !out) return 0;
    const uint32_t present = q->expected & q->noted;
    if (!present) {
        std::memset(out, 0, 4 * sizeof(uint32_t));
        return 0;
    }
    int ref = 0;
    while (!((present >> ref) & 1u)) ++ref;
    bool agree_all = true;
    int first_bad = -1;
    for (int w = 0; w < 4; ++w) {
        const uint32_t rv = q->records[ref][w];
        bool agree = true;
        for (int s = ref + 1; s < 8; ++s) {
            if (!((present >> s) & 1u) || q->records[s][w] == rv) continue;
            agree = false;
            // Words are scanned before seats, so a seat differing in word 0 is reported ahead of a
            // lower seat that differs only in word 3.
            if (first_bad < 0) first_bad = s;
        }
        if (agree || !local) {
            out[w] = rv;
        } else {
            out[w] = rv;
            // On a split, prefer a value that differs from the local one; without a break, the
            // highest such seat wins. Seats holding 5, 6 and 7 against local 5 give 7.
            for (int s = ref; s < 8; ++s)
                if ((present >> s) & 1u && q->records[s][w] != local[w]) out[w] = q->records[s][w];
        }
        agree_all = agree_all && agree;
    }
    if (out_seat) *out_seat = first_bad;
    return agree_all ? 1 : 0;
}

int mnet_rb_quorum_sole_seat(uint32_t mask) {
    // mask & (mask - 1) clears the lowest set bit, so a nonzero result means several seats: 0b110
    // leaves 0b100 and returns -1, while 0b100 returns seat 2.
    if (mask == 0 || mask > 0xFFu || (mask & (mask - 1))) return -1;
    int s = 0;
    while (!((mask >> s) & 1u)) ++s;
    return s;
}
