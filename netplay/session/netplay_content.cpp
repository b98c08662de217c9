// What both machines must agree on before the match's first tick: the host
// gate (one qualified host profile for every seat) and the content
// agreement (the same title options, mods and media), both carried as
// rollback sync messages of kind 4 and sent in small bursts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "psx_host_gate.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"

namespace {

int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

constexpr uint8_t kSyncKind = 4;
// Gate messages a burst sends to one other seat (shared among more): the
// peer's episode-control queue (32) takes two bursts and the content pieces
// between its pumps.
constexpr int kGateBurst = 12;

// What a gate burst tells: the seats whose offers, confirmations and "done"
// are known, the selection and readiness; a change is sent at once.
uint32_t gate_state(const NpHostGate& g, bool ready) {
    return (g.caps_known & 0x1FF) | (g.confirmed_seats & 0x1FF) << 9 | (g.done_seats & 0x1FF) << 18 |
           uint32_t(g.match.selected ? 1 : 0) << 27 | uint32_t(ready ? 1 : 0) << 28;
}

void send_pieces(NetplayMatch* m) {
    const NetplayContent& c = m->content;
    if (c.local_seat == kNetplayObserverSeat) return;  // a watcher's content is its own affair
    for (uint8_t i = 0; i < 4; ++i)
        mnet_session_send_rb_sync(m->session, kNetplayContentPiece, c.words[2 * i], c.words[2 * i + 1], c.matched,
                                  c.local_seat, kSyncKind, uint8_t(i | (c.mismatch ? 0x80 : 0)));
}

void gate_failed(NetplayMatch* m) {
    if (!m->gate_reported) {
        m->gate_reported = 1;
        // The refusal goes out (a few times: it is the last word) so the other
        // seat fails with a named cause.
        NpHostGatePacket pkt;
        for (int i = 0; i < 3 && m->session && np_host_gate_packet(&m->gate, &pkt); ++i)
            mnet_session_send_rb_sync(m->session, pkt.kind, pkt.w1, pkt.w2, pkt.w3, pkt.seat, kSyncKind, pkt.index);
        std::snprintf(m->refusal, sizeof m->refusal, "%s", np_host_gate_error(&m->gate));
        std::printf("psxmorvek: netplay refused: %s; restart with a common qualified profile.\n", m->refusal);
        std::fflush(stdout);
    }
    if (m->end == NETPLAY_END_NONE) m->end = NETPLAY_END_HOST_PROFILE;
    m->active = 0;
}

}  // namespace

bool netplay_content_init(NetplayContent* c, const char* identity_hex, uint32_t seat_mask, uint32_t local_seat) {
    if (!c) return false;
    *c = NetplayContent{};
    if (!identity_hex || !*identity_hex) return true;
    if (std::strlen(identity_hex) != 64 || seat_mask >= 512 || local_seat > 8) return false;
    for (int i = 0; i < 64; ++i) {
        const int v = hex_digit(identity_hex[i]);
        if (v < 0) return false;
        c->words[i / 8] = c->words[i / 8] << 4 | uint32_t(v);
    }
    c->enabled = 1;
    c->local_seat = uint8_t(local_seat);
    c->matched = 1u << local_seat;
    c->seat_mask = seat_mask | c->matched;
    return true;
}

bool netplay_content_note(NetplayContent* c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                          uint8_t index) {
    if (!c || w0 != kNetplayContentPiece) return false;
    if (!c->enabled || seat > 8 || seat == c->local_seat || !(c->seat_mask >> seat & 1)) return true;
    const int piece = index & 3;
    if ((index & 0x80) || w1 != c->words[2 * piece] || w2 != c->words[2 * piece + 1]) {
        if (!c->mismatch) {
            std::fprintf(stderr,
                         "psxmorvek: LAN content differs between peers; choose matching mods, options and media "
                         "before restarting.\n");
            std::fflush(stderr);
        }
        c->mismatch = 1;
        return true;
    }
    c->pieces[seat] |= uint8_t(1u << piece);
    if (c->pieces[seat] == 15) c->matched |= 1u << seat;
    if ((w3 & c->seat_mask) == c->seat_mask) c->done |= 1u << seat;
    return true;
}

bool netplay_content_agreed(const NetplayContent* c) {
    if (!c || !c->enabled) return true;
    const uint32_t others = c->seat_mask & ~(1u << c->local_seat);
    return !c->mismatch && c->matched == c->seat_mask && (c->done & others) == others;
}

bool netplay_match_set_agreement(NetplayMatch* m, const char* identity_hex, const PsxHostCaps* caps,
                                 const PsxHostCatalog* catalog, const uint8_t nonce[16]) {
    if (!m) return false;
    const uint32_t mask = (1u << m->slot_count) - 1;
    if (m->spectator) {
        // A watcher agrees with the seats without being one of them: it
        // waits for every seat's pieces and their word that all seats agree.
        if (!netplay_content_init(&m->content, identity_hex, m->occupied_mask, 0)) return false;
        m->content.local_seat = kNetplayObserverSeat;
        m->content.seat_mask = m->occupied_mask;
        m->content.matched = 0;
    } else if (!netplay_content_init(&m->content, identity_hex, mask, uint32_t(m->local_slot))) {
        return false;
    }
    m->gate = NpHostGate{};
    if (!caps && !catalog) return true;
    uint8_t identity[32] = {};
    for (int i = 0; identity_hex && i < 64 && identity_hex[i]; ++i)
        identity[i / 2] = uint8_t(identity[i / 2] | hex_digit(identity_hex[i]) << (i % 2 ? 0 : 4));
    const bool gate = m->spectator
                          ? np_host_gate_observer_init(&m->gate, caps, catalog, m->occupied_mask, identity)
                          : np_host_gate_init(&m->gate, caps, catalog, mask, uint32_t(m->local_slot), identity, nonce);
    if (!gate) {
        gate_failed(m);
        return false;
    }
    return true;
}

int netplay_match_agreement_step(NetplayMatch* m, uint64_t now) {
    if (!m || !m->session) return -1;
    MNetSession* s = m->session;
    const bool gate_on = m->gate.active != 0;
    if (!gate_on && !m->content.enabled) return 1;
    uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    uint8_t seat = 0, kind = 0, index = 0;
    // A rollback episode's messages (kinds 0 to 3) share the channel: they go
    // back to the queue for the engine's pump, in their order (taken here,
    // a begin, NACK or abort that came in this pump was lost).
    struct Kept {
        int from;
        uint32_t w[4];
        uint8_t seat, kind, flags;
    };
    Kept kept[32];
    int n_kept = 0;
    while (mnet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &seat, &kind, &index)) {
        // A piece counts only from the slot the session says sent it.
        const int from = mnet_session_rb_last_take_from(s);
        if (kind <= 3 && n_kept < 32) kept[n_kept++] = Kept{from, {w0, w1, w2, w3}, seat, kind, index};
        if (kind != kSyncKind) continue;
        if (gate_on) {
            const NpHostGatePacket pkt = {w0, w1, w2, w3, seat, index, {0, 0}};
            if (np_host_gate_note(&m->gate, &pkt, uint32_t(from < 0 ? 255 : from))) {
                if (m->gate.error) {
                    gate_failed(m);
                    return -1;
                }
                continue;
            }
        }
        if (from == seat) netplay_content_note(&m->content, w0, w1, w2, w3, seat, index);
    }
    for (int i = 0; i < n_kept; ++i) {
        const Kept& k = kept[i];
        mnet_session_put_back_rb_sync(s, k.from, k.w[0], k.w[1], k.w[2], k.w[3], k.seat, k.kind, k.flags);
    }
    if (gate_on) {
        np_host_gate_deadline(&m->gate, now);
        if (m->gate.error) {
            gate_failed(m);
            return -1;
        }
        // Until ready a burst every 10 ms walks the blob and pieces round in a
        // few bursts; what the gate learns goes out at once, so the peer
        // never waits a period for the step it needs. Once ready, slower.
        const bool ready = np_host_gate_ready(&m->gate);
        const uint32_t state = gate_state(m->gate, ready);
        if (!m->gate_send_ms || state != m->gate_sent_state || now - m->gate_send_ms >= (ready ? 500u : 10u)) {
            m->gate_send_ms = now ? now : 1;
            m->gate_sent_state = state;
            NpHostGatePacket pkt;
            const int others = __builtin_popcount(m->gate.seat_mask) - 1;
            const int burst = others > 1 ? std::max(3, kGateBurst / others) : kGateBurst;
            for (int i = 0; i < burst && np_host_gate_packet(&m->gate, &pkt); ++i)
                mnet_session_send_rb_sync(s, pkt.kind, pkt.w1, pkt.w2, pkt.w3, pkt.seat, kSyncKind, pkt.index);
        }
    }
    const bool agreed = netplay_content_agreed(&m->content);
    if (m->content.enabled) {
        // Until agreement every 10 ms and at once when a seat is newly
        // matched or done; after it, slower while a gate runs and not at all
        // once both machines are well into the match.
        const uint64_t every = !agreed ? 10 : gate_on ? 500 : 100;
        const bool quiet = agreed && !gate_on && m->tick > 90;
        const uint32_t state = m->content.matched | m->content.done << 9;
        if (!quiet && (!m->content.send_ms || state != m->content.sent_state || now - m->content.send_ms >= every)) {
            m->content.send_ms = now ? now : 1;
            m->content.sent_state = state;
            send_pieces(m);
        }
    }
    if (m->content.mismatch) {
        if (m->end == NETPLAY_END_NONE) m->end = NETPLAY_END_CONTENT;
        m->active = 0;
        return -1;
    }
    return agreed && (!gate_on || np_host_gate_ready(&m->gate)) ? 1 : 0;
}

bool netplay_match_settlement(NetplayMatch* m, uint64_t cycles, char* why, size_t why_size) {
    if (why && why_size) why[0] = 0;
    if (!m || m->settled || !m->gate.active) return true;
    auto refuse = [&](const char* text) {
        if (why && why_size) std::snprintf(why, why_size, "%s", text);
        return false;
    };
    if (m->gate.error || !np_host_gate_ready(&m->gate) || !m->gate.match.selected)
        return refuse("The host simulation agreement did not settle before gameplay.");
    // Counted from the match's first wait: the guest stands still from there until tick 0.
    const uint64_t ran = cycles - m->first_barrier_cycles;
    if (ran || m->tick)
        return refuse(m->spectator ? "The observer did not settle its host profile before local guest execution."
                                   : "The host simulation agreement was reached after guest execution.");
    char digest[65];
    for (int i = 0; i < 32; ++i) std::snprintf(digest + 2 * i, 3, "%02x", m->gate.match.agreement[i]);
    std::printf(
        "psxmorvek: host profile settled profile=%s revision=%u selected_sha256=%s cycles=%llu sim_tick=%u "
        "before-enter-guest=1\n",
        m->gate.match.name, m->gate.match.revision, digest, static_cast<unsigned long long>(ran), m->tick);
    std::fflush(stdout);
    m->settled = 1;
    return true;
}
