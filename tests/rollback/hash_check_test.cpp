// The hash check's resolution, per-peer votes, heal and the quorum.
#include <gtest/gtest.h>

#include "mnet_hash_check.h"

// Ticks resolve as an unbroken run: a match counts only when every tick below it, back to the
// start, has matched too.
TEST(HashCheck, ResolutionStartsAtTickZeroOrAfterAPrime) {
    static MNetHashCheck hc;
    mnet_hc_reset(&hc);
    EXPECT_FALSE(mnet_hc_confirm_through(&hc, 0));
    mnet_hc_note_local(&hc, 1, 5);
    mnet_hc_note_peer(&hc, 1, 5);
    // 0 is returned both when nothing is resolved and when tick 0 is, so confirm_through is needed
    // to tell the two apart.
    EXPECT_EQ(mnet_hc_resolved_through(&hc), 0u);
    EXPECT_FALSE(mnet_hc_confirm_through(&hc, 0)) << "tick 1 alone resolves nothing";
    mnet_hc_note_local(&hc, 0, 5);
    mnet_hc_note_peer(&hc, 0, 5);
    EXPECT_EQ(mnet_hc_resolved_through(&hc), 1u);
    EXPECT_TRUE(mnet_hc_confirm_through(&hc, 1));

    // Priming treats 100 as resolved. The match at 102 has to wait for 101, and then both resolve
    // at once.
    mnet_hc_prime_after(&hc, 100);
    mnet_hc_note_local(&hc, 102, 3);
    mnet_hc_note_peer(&hc, 102, 3);
    EXPECT_EQ(mnet_hc_resolved_through(&hc), 100u);
    mnet_hc_note_local(&hc, 101, 4);
    mnet_hc_note_peer(&hc, 101, 4);
    EXPECT_EQ(mnet_hc_resolved_through(&hc), 102u);
    uint32_t d = 0;
    EXPECT_EQ(mnet_hc_local_digest(&hc, 101, &d), 1);
    EXPECT_EQ(d, 4u);
    // 229 is 101 + 128 and shares its position, so the stored tick must be compared before a
    // digest is returned.
    EXPECT_EQ(mnet_hc_peer_digest(&hc, 229, &d), 0) << "another tick in that position";
}

TEST(HashCheck, PeersThatDisagreeNeverResolve) {
    static MNetHashCheck hc;
    mnet_hc_reset(&hc);
    // Bits 1 and 2 are set, so both of these peers must vote before tick 0 can be judged.
    mnet_hc_set_peer_mask(&hc, 0b110);
    mnet_hc_note_local(&hc, 0, 7);
    mnet_hc_note_peer_from(&hc, 1, 0, 7);
    uint32_t t = 0, local = 0, peer = 0;
    EXPECT_EQ(mnet_hc_peek_mismatch(&hc, &t, &local, &peer), 0) << "peer 2 has not voted";
    mnet_hc_note_peer_from(&hc, 3, 0, 9);  // outside the mask: ignored
    mnet_hc_note_peer_from(&hc, 2, 0, 9);
    uint32_t combined = 0;
    ASSERT_EQ(mnet_hc_peer_digest(&hc, 0, &combined), 1);
    EXPECT_EQ(combined, 7u) << "the lowest peer's digest";
    EXPECT_FALSE(mnet_hc_confirm_through(&hc, 0));
    ASSERT_EQ(mnet_hc_peek_mismatch(&hc, &t, &local, &peer), 1);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(local, 7u);
    // The combined digest, 7, equals the local one, so comparing just that would hide the
    // disagreement of peer 2.
    EXPECT_EQ(peer, 9u) << "the peer that differs from us";
    mnet_hc_reset(&hc);
    EXPECT_EQ(mnet_hc_peer_mask(&hc), 0b110u) << "a reset keeps the mask";
}

TEST(HashCheck, AStaleGapHealsUnlessSomethingAboveDisagrees) {
    static MNetHashCheck hc;
    for (const bool disagree : {false, true}) {
        mnet_hc_prime_after(&hc, 10);
        // 11 and 13 are never noted. When all noted ticks agree, healing jumps over both to 15;
        // the 99 at tick 14 keeps it at 10.
        for (uint32_t t : {12u, 14u, 15u}) {
            mnet_hc_note_local(&hc, t, t);
            mnet_hc_note_peer(&hc, t, t == 14 && disagree ? 99 : t);
        }
        EXPECT_EQ(mnet_hc_heal_stale_gap(&hc), disagree ? 0 : 1);
        EXPECT_EQ(mnet_hc_resolved_through(&hc), disagree ? 10u : 15u);
    }
    mnet_hc_prime_after(&hc, 10);
    mnet_hc_note_local(&hc, 11, 1);
    EXPECT_EQ(mnet_hc_heal_stale_gap(&hc), 0) << "11 is on its way: no gap";
}

TEST(Quorum, NotesViewsAndTheSoleSeat) {
    MNetRollbackQuorum q;
    mnet_rb_quorum_reset(&q, 0b0110, 5);
    // The two seats' records differ only at index 2, where b has 9 and a agrees with local.
    const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 4}, local[4] = {1, 2, 3, 4};
    EXPECT_EQ(mnet_rb_quorum_note(&q, 1, 6, a, 1), 0) << "another epoch";
    EXPECT_EQ(mnet_rb_quorum_note(&q, 0, 5, a, 1), 0) << "not expected";
    ASSERT_EQ(mnet_rb_quorum_note(&q, 1, 5, a, 1), 1);
    EXPECT_FALSE(mnet_rb_quorum_complete(&q));
    EXPECT_EQ(mnet_rb_quorum_missing(&q), 0b0100u);
    ASSERT_EQ(mnet_rb_quorum_note(&q, 2, 5, b, 0), 1);
    EXPECT_TRUE(mnet_rb_quorum_complete(&q));
    EXPECT_FALSE(mnet_rb_quorum_all_ready(&q));
    EXPECT_EQ(mnet_rb_quorum_not_ready(&q), 0b0100u);
    uint32_t out[4];
    int seat = 0;
    EXPECT_EQ(mnet_rb_quorum_view(&q, local, out, &seat), 0);
    EXPECT_EQ(seat, 2);
    EXPECT_EQ(out[2], 9u) << "the seat that differs from the local word";
    // With nothing to compare against, the view falls back to the record of seat 1, whose word 2
    // is 3.
    EXPECT_EQ(mnet_rb_quorum_view(&q, nullptr, out, &seat), 0);
    EXPECT_EQ(out[2], 3u) << "without a local record the reference";
    // Exactly one bit gives its index, so 0b1000 is seat 3. Two bits or none give -1, and so does
    // bit 8, which lies beyond the seats.
    for (const auto& c : {std::pair{0b1000u, 3}, {0b1010u, -1}, {0x100u, -1}, {0u, -1}, {1u, 0}})
        EXPECT_EQ(mnet_rb_quorum_sole_seat(c.first), c.second) << c.first;
}
