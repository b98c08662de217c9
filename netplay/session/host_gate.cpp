// The host gate's exchange: blob chunks, agreement pieces and refusals, the
// selection once every seat's record is in, and the held rollback messages.
#include "psx_host_gate.h"

#include <cstring>

#include "psx_host_hash.h"

namespace {

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
int popcount(uint32_t v) { return __builtin_popcount(v); }

// The first error sticks, so np_host_gate_error and the refusals sent to the peers name the
// original cause.
void set_error(NpHostGate* g, uint32_t code) {
    if (!g->error) g->error = code;
}

// The count is found from the first empty name. That works because init clears the gate before the
// copy and copies only a validated catalog, which has no empty names inside its list.
uint32_t catalog_count(const NpHostGate& g) {
    uint32_t n = 0;
    while (n < 8 && g.catalog[n].name[0]) ++n;
    return n;
}

bool copy_catalog(NpHostGate* g, const PsxHostCatalog* catalog) {
    if (!catalog || !catalog->rules || catalog->count < 1 || catalog->count > 8) return false;
    std::memcpy(g->catalog, catalog->rules, sizeof(PsxHostProfileRule) * catalog->count);
    return true;
}

const PsxHostCaps& our_caps(const NpHostGate& g) { return g.spectator ? g.own_caps : g.seat_caps[g.seat]; }

// Seats of the mask below `seat`: its index in the selection.
uint32_t seat_index(uint32_t mask, uint32_t seat) { return uint32_t(popcount(mask & ((1u << seat) - 1))); }

// Moves the gate on after new input: first the selection, made once when every seat's record is
// known, then the confirmation of each seat whose four pieces are in. Pieces that arrive before
// the selection wait in seat_wire and are compared by the call that makes it or a later one.
void update(NpHostGate* g) {
    if (g->error) return;
    if (g->caps_known == g->seat_mask && !g->match.selected && !g->match.failed) {
        // Every seat must hash the same bytes in the same order, hence the ascending loop and the
        // mask written byte by byte. A difference here would give the seats different agreements
        // and end in a confirmation mismatch.
        vmod_sha256_ctx h;
        psx_sha256_init(&h);
        psx_sha256_update(&h, "psx-host-match-nonces-v1", 24);
        psx_sha256_update(&h, g->session_identity, 32);
        uint8_t mask[4];
        put32(mask, g->seat_mask);
        psx_sha256_update(&h, mask, 4);
        PsxHostCaps seats[9];
        uint32_t n = 0;
        for (uint32_t s = 0; s < 9; ++s) {
            if (!(g->seat_mask & (1u << s))) continue;
            const uint8_t seat_byte = uint8_t(s);
            psx_sha256_update(&h, &seat_byte, 1);
            psx_sha256_update(&h, g->seat_wire[s].blob + 4, 16);
            // Records are packed without gaps, so a seat's place is its rank in the mask: with
            // mask 0b1011, seat 3 lands at index 2, the same number seat_index gives.
            seats[n++] = g->seat_caps[s];
        }
        uint8_t nonce_digest[32];
        psx_sha256_final(&h, nonce_digest);
        const PsxHostCatalog catalog{g->catalog, catalog_count(*g)};
        const int rc = psx_host_match_select(&g->match, seats, n, &catalog, nonce_digest);
        if (rc == -1) return set_error(g, NP_GATE_NO_COMMON);
        if (rc == -2) return set_error(g, NP_GATE_ARTIFACT_MISMATCH);
        if (rc != 1) return set_error(g, NP_GATE_INVALID);
        // An observer adds nothing to the choice, so it checks the outcome afterwards: its own
        // record must hold the chosen name, revision and digest, and the rule must carry the
        // spectator flag.
        if (g->spectator) {
            bool offered = false;
            for (uint32_t i = 0; i < g->own_caps.count; ++i) {
                const PsxHostCapsOffer& o = g->own_caps.offers[i];
                offered |= !std::memcmp(o.name, g->match.name, 32) && o.revision == g->match.revision &&
                           !std::memcmp(o.digest, g->match.digest, 32);
            }
            if (!offered || !(g->match.flags & PSX_HOST_RULE_SPECTATOR)) return set_error(g, NP_GATE_NO_COMMON);
        } else {
            // This compares the agreement with itself and so passes. It is needed because
            // psx_host_match_ready waits for one bit from each seat, ours included.
            psx_host_match_confirm(&g->match, seat_index(g->seat_mask, g->seat), g->match.agreement);
            g->confirmed_seats |= 1u << g->seat;
        }
    }
    if (!g->match.selected) return;
    // Taken after our own bit is set, so only a newly confirmed peer makes the pieces owed below.
    const uint32_t confirmed = g->confirmed_seats;
    for (uint32_t s = 0; s < 9; ++s) {
        if (!(g->seat_mask & (1u << s)) || (!g->spectator && s == g->seat)) continue;
        if (g->seat_wire[s].pieces != 0xF || (g->confirmed_seats & (1u << s))) continue;
        if (!psx_host_match_confirm(&g->match, seat_index(g->seat_mask, s), g->seat_wire[s].digest))
            return set_error(g, NP_GATE_CONFIRMATION_MISMATCH);
        g->confirmed_seats |= 1u << s;
    }
    // The pieces say which seats this one has confirmed, what the others wait
    // on to start: a newly confirmed seat sends them next, ahead of the blob's turn.
    if (g->confirmed_seats != confirmed) g->pieces_owed = 4;
}

// A chunk of seat `s`'s blob has arrived: check what is known of the blob.
void note_chunk(NpHostGate* g, uint32_t s) {
    NpHostGateSeatWire& w = g->seat_wire[s];
    // Three chunks are 36 bytes, enough to reach the offer count at byte 27, which gives the
    // blob's length. Until then the contents are not judged.
    if ((w.chunks & 7) != 7) return update(g);
    const uint8_t* b = w.blob;
    if (all_zero(b + 4, 16) || get32(b) != kNpGateBlobMagic || std::memcmp(b + 20, "PCAP", 4) || b[24] != 1 ||
        b[27] > 8)
        return set_error(g, NP_GATE_INVALID);
    // That is 20 bytes of magic and nonce, a 56-byte record header and 72 bytes an offer. Two
    // offers make 220 bytes, which rounds up to 19 chunks with 8 bytes of padding.
    w.length = 76 + 72u * b[27];
    w.chunk_count = (w.length + 11) / 12;
    // Chunks can be stored before the length is known, so one may turn out to lie past the end.
    if (w.chunks >> w.chunk_count) return set_error(g, NP_GATE_INVALID);
    if (w.chunks != (uint64_t(1) << w.chunk_count) - 1) return update(g);
    if (!all_zero(b + w.length, w.chunk_count * 12 - w.length)) return set_error(g, NP_GATE_INVALID);
    PsxHostCaps caps;
    if (!psx_host_caps_decode(&caps, b + 20, w.length - 20)) return set_error(g, NP_GATE_INVALID);
    // Names must rise strictly, which refuses duplicates as well as a wrong order.
    for (uint32_t i = 1; i < caps.count; ++i)
        if (std::strncmp(caps.offers[i - 1].name, caps.offers[i].name, 32) >= 0) return set_error(g, NP_GATE_INVALID);
    if (std::memcmp(caps.artifact, our_caps(*g).artifact, 32)) return set_error(g, NP_GATE_ARTIFACT_MISMATCH);
    // The record goes in before its bit is set, because the last missing bit makes update select
    // from seat_caps at once.
    g->seat_caps[s] = caps;
    g->caps_known |= 1u << s;
    update(g);
}

}  // namespace

// Starts a player's gate with its own record known and its blob ready to send. Bad input leaves
// the gate cleared except for NP_GATE_INVALID, with active at 0, and np_host_gate_ready then still
// answers false.
bool np_host_gate_init(NpHostGate* gate, const PsxHostCaps* caps, const PsxHostCatalog* catalog, uint32_t seat_mask,
                       uint32_t seat, const uint8_t session_identity[32], const uint8_t nonce[16]) {
    if (!gate) return false;
    *gate = NpHostGate{};
    if (seat > 8 || seat_mask >= 512 || !(seat_mask & (1u << seat)) || popcount(seat_mask) < 2 || !session_identity ||
        all_zero(session_identity, 32) || !nonce || all_zero(nonce, 16) || !caps ||
        !psx_host_caps_validate(caps, catalog) || caps->count == 0 || !copy_catalog(gate, catalog)) {
        *gate = NpHostGate{};
        gate->error = NP_GATE_INVALID;
        return false;
    }
    gate->seat = seat;
    gate->seat_mask = seat_mask;
    gate->caps_known = 1u << seat;
    gate->active = 1;
    std::memcpy(gate->session_identity, session_identity, 32);
    PsxHostCaps& own = gate->seat_caps[seat];
    own = *caps;
    // An insertion sort over at most 8 offers. Without it the peers would refuse our blob, since
    // note_chunk accepts only rising names.
    for (uint32_t i = 1; i < own.count; ++i)  // offers by name, so every blob is alike
        for (uint32_t j = i; j > 0 && std::strncmp(own.offers[j - 1].name, own.offers[j].name, 32) > 0; --j) {
            const PsxHostCapsOffer t = own.offers[j];
            own.offers[j] = own.offers[j - 1];
            own.offers[j - 1] = t;
        }
    NpHostGateSeatWire& w = gate->seat_wire[seat];
    put32(w.blob, kNpGateBlobMagic);
    std::memcpy(w.blob + 4, nonce, 16);
    const size_t n = psx_host_caps_encode(&own, w.blob + 20, kPsxPcapMaxBytes);
    w.length = uint32_t(20 + n);
    w.chunk_count = (w.length + 11) / 12;
    w.chunks = (uint64_t(1) << w.chunk_count) - 1;
    return true;
}

// An observer sends no packets and supplies no nonce; caps_known starts at 0, so it waits for
// every seat's record.
bool np_host_gate_observer_init(NpHostGate* gate, const PsxHostCaps* caps, const PsxHostCatalog* catalog,
                                uint32_t seat_mask, const uint8_t session_identity[32]) {
    if (!gate) return false;
    *gate = NpHostGate{};
    if (seat_mask >= 512 || popcount(seat_mask) < 2 || !session_identity || all_zero(session_identity, 32) || !caps ||
        !psx_host_caps_validate(caps, catalog) || caps->count == 0 || !copy_catalog(gate, catalog)) {
        *gate = NpHostGate{};
        gate->error = NP_GATE_INVALID;
        return false;
    }
    gate->spectator = 1;
    gate->seat = 9;
    gate->seat_mask = seat_mask;
    gate->active = 1;
    gate->own_caps = *caps;
    std::memcpy(gate->session_identity, session_identity, 32);
    return true;
}

// Gives one packet a call. Chunks, and later pieces, repeat in rotation, so a lost packet comes
// round again without any acknowledgement of single packets. After an error every packet is a
// refusal, which makes the peers fail too.
bool np_host_gate_packet(NpHostGate* gate, NpHostGatePacket* out) {
    if (!gate || !out || !gate->active || gate->spectator) return false;
    *out = NpHostGatePacket{};
    out->seat = uint8_t(gate->seat);
    if (gate->error) {
        out->kind = kNpGateRefusal;
        out->w1 = gate->error;
        return true;
    }
    const NpHostGateSeatWire& w = gate->seat_wire[gate->seat];
    // One offer makes 13 chunks, so the rotation has 13 steps, and 17 once there is an agreement.
    // Owed pieces go first without moving send_counter: pieces_owed of 4, 3, 2 and 1 gives steps
    // 13, 14, 15 and 16.
    const uint32_t period = w.chunk_count + (gate->match.selected ? 4 : 0);
    const uint32_t at = gate->match.selected && gate->pieces_owed ? w.chunk_count + 4 - gate->pieces_owed--
                                                                  : gate->send_counter++ % period;
    if (at < w.chunk_count) {
        out->kind = kNpGateChunk;
        out->index = uint8_t(at);
        out->w1 = get32(w.blob + 12 * at);
        out->w2 = get32(w.blob + 12 * at + 4);
        out->w3 = get32(w.blob + 12 * at + 8);
        return true;
    }
    const uint32_t piece = at - w.chunk_count;
    out->kind = kNpGatePiece;
    out->index = uint8_t(piece);
    out->w1 = get32(gate->match.agreement + 8 * piece);
    out->w2 = get32(gate->match.agreement + 8 * piece + 4);
    out->w3 = gate->confirmed_seats;
    return true;
}

// Returns 0 when the packet is not for an active gate, and 1 when it was consumed, even if it was
// ignored or caused an error.
int np_host_gate_note(NpHostGate* gate, const NpHostGatePacket* p, uint32_t from_slot) {
    if (!gate || !p || !gate->active) return 0;
    if (p->kind != kNpGateChunk && p->kind != kNpGatePiece && p->kind != kNpGateRefusal) return 0;
    if (gate->error) return 1;
    // The seat written in the packet must match the slot it came from, so one peer cannot speak
    // for another.
    if (from_slot > 8 || from_slot != p->seat) return set_error(gate, NP_GATE_INVALID), 1;
    const uint32_t s = p->seat;
    if ((!gate->spectator && s == gate->seat) || !(gate->seat_mask & (1u << s))) return 1;
    if (p->kind == kNpGateRefusal) return set_error(gate, NP_GATE_REMOTE_REJECTED), 1;
    NpHostGateSeatWire& w = gate->seat_wire[s];
    if (p->kind == kNpGatePiece) {
        if (p->index > 3 || (p->w3 & ~gate->seat_mask)) return set_error(gate, NP_GATE_INVALID), 1;
        uint8_t bytes[8];
        put32(bytes, p->w1);
        put32(bytes + 4, p->w2);
        uint8_t* dst = w.digest + 8 * p->index;
        // Repeats are normal because the sender rotates, but a repeat must carry the same bytes as
        // before; otherwise the gate fails with a conflict.
        if (w.pieces & (1u << p->index)) {
            if (std::memcmp(dst, bytes, 8)) return set_error(gate, NP_GATE_CONFLICT), 1;
        } else {
            std::memcpy(dst, bytes, 8);
            w.pieces |= 1u << p->index;
        }
        if ((p->w3 & gate->seat_mask) == gate->seat_mask) gate->done_seats |= 1u << s;
        update(gate);
        return 1;
    }
    if (p->index >= kNpGateMaxChunks) return set_error(gate, NP_GATE_INVALID), 1;
    // Every index is inside the blob's room before anything is stored.
    uint8_t bytes[12];
    put32(bytes, p->w1);
    put32(bytes + 4, p->w2);
    put32(bytes + 8, p->w3);
    uint8_t* dst = w.blob + 12 * p->index;
    if (w.chunks & (uint64_t(1) << p->index)) {
        if (std::memcmp(dst, bytes, 12)) return set_error(gate, NP_GATE_CONFLICT), 1;
        return 1;
    }
    std::memcpy(dst, bytes, 12);
    w.chunks |= uint64_t(1) << p->index;
    note_chunk(gate, s);
    return 1;
}

// Both directions count: we have confirmed every seat, and every other seat has reported a full
// mask. Without the second half we could start while a peer still waits for pieces. The error is
// tested before active because a failed init leaves active at 0.
bool np_host_gate_ready(const NpHostGate* gate) {
    if (!gate || gate->error) return false;
    if (!gate->active) return true;
    const uint32_t others = gate->seat_mask & ~(gate->spectator ? 0u : 1u << gate->seat);
    return psx_host_match_ready(&gate->match) && (gate->done_seats & others) == others;
}

// The first call that finds the gate waiting only starts the clock. If that is at 2000 ms, a
// player's gate fails from 17000 on and an observer's from 32000.
void np_host_gate_deadline(NpHostGate* gate, uint64_t now_ms) {
    if (!gate || !gate->active || gate->error || np_host_gate_ready(gate)) return;
    if (!gate->deadline_started) {
        gate->deadline_started = 1;
        gate->deadline_start_ms = now_ms;
        return;
    }
    if (now_ms - gate->deadline_start_ms >= (gate->spectator ? 30000u : 15000u))
        set_error(gate, NP_GATE_MISSING_PEER_TIMEOUT);
}

const char* np_host_gate_error(const NpHostGate* gate) {
    static const char* const kNames[] = {"host_profile_agreement",         "host_profile_invalid",
                                         "host_profile_conflict",          "host_profile_no_common",
                                         "host_profile_artifact_mismatch", "host_profile_confirmation_mismatch",
                                         "host_profile_remote_rejected",   "host_profile_missing_peer_timeout",
                                         "host_profile_startup_missing",   "host_profile_spectator_unsupported",
                                         "host_profile_deferred_overflow"};
    if (!gate || gate->error > 10) return kNames[1];
    return kNames[gate->error];
}

bool np_host_gate_defer(NpHostGate* gate, const NpHostGateDeferred* m) {
    if (!gate || !m || gate->error) return false;
    if (m->slot < 0 || m->slot > 8 || !(gate->seat_mask & (1u << m->slot)) || m->kind > 6)
        return set_error(gate, NP_GATE_INVALID), false;
    if (gate->deferred_count >= 64) return set_error(gate, NP_GATE_DEFERRED_OVERFLOW), false;
    // The messages form a ring of 64: with the head at 62 and 3 held, the new one goes to slot 65
    // % 64 = 1. A full ring is an error, so no held message is overwritten.
    gate->deferred[(gate->deferred_head + gate->deferred_count++) % 64] = *m;
    return true;
}

bool np_host_gate_take_deferred(NpHostGate* gate, NpHostGateDeferred* out) {
    if (!gate || !out || gate->error) return false;
    // An active gate releases messages only once it is ready, and then oldest first.
    if (gate->active && !np_host_gate_ready(gate)) return false;
    if (!gate->deferred_count) return false;
    *out = gate->deferred[gate->deferred_head];
    gate->deferred_head = (gate->deferred_head + 1) % 64;
    --gate->deferred_count;
    return true;
}
