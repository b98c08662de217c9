/*
 * Builds netplay sessions with one fixed test setup, links them over loopback and lets a case play
 * the remote side by hand. Linking starts the engine first, learns its port, then has the other
 * sessions dial it while one thread pumps both ends in turn. After that the two directions differ:
 * what a peer sends reaches the engine through its own pump in deliver, while what the engine
 * sends is taken raw from the peer's socket by peer_read, past the peer's session.
 */
#include "rb_test_session.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "psx_mnet.h"
#include "transport/mnet_session_internal.h"

namespace rbtest {

namespace {

// The sessions of a link share the id and magic set here and differ only in their slot. The
// callbacks do nothing, so a sampled input record stays as the session passed it in.
MNetSession* create(int local_slot, int slots) {
    MNetSessionConfig c{};
    c.slot_count = uint8_t(slots);
    c.local_slot = uint8_t(local_slot);
    c.input_delay = 2;
    c.session_id = 7;
    c.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = [](uint32_t, MNetInputRecord*, void*) {};
    cb.publish = [](uint32_t, const MNetInputRecord*, int, void*) {};
    return mnet_session_create(&c, &cb);
}

// Sessions bind to port 0, which lets the system choose a free port; getsockname reads back the
// one chosen, in network byte order.
uint16_t port_of(const MNetSession* s) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(s->transport.socket), reinterpret_cast<sockaddr*>(&sa), &sl);
    return ntohs(sa.sin_port);
}

}  // namespace

MNetSession* session_create(int local_slot, int slots) { return create(local_slot, slots); }

void session_destroy(MNetSession* s) { mnet_session_destroy(s); }
uint32_t session_sim_tick(MNetSession* s) { return mnet_session_sim_tick(s); }
void session_set_sim_tick(MNetSession* s, uint32_t tick) { mnet_session_set_sim_tick(s, tick); }
// Writes straight into the remote slot's ring, so no datagram, link or pump is involved.
void session_put_remote_input(MNetSession* s, int slot, uint32_t wire) {
    MNetInputRecord rec{};
    rec.tick = wire;
    rec.len = 2;
    rec.payload[0] = rec.payload[1] = 0xFF;
    rec.present = 1;
    mnet_ring_store(&s->remote[slot], &rec);
}

std::vector<MNetSession*> peers_link(MNetSession* engine) {
    std::vector<MNetSession*> peers;
    if (!engine) return peers;
    const int slots = engine->cfg.slot_count, mine = mnet_session_local_slot(engine);
    const int started = slots > 2 ? mnet_session_start_lan_hub(engine, "127.0.0.1:0")
                                  : mnet_session_start_lan(engine, "127.0.0.1:0", nullptr);
    if (started != 0) return peers;
    const std::string to = "127.0.0.1:" + std::to_string(port_of(engine));
    // Sized only once the engine has started, so an earlier failure returns an empty vector; from
    // here the engine's own entry stays null.
    peers.assign(size_t(slots), nullptr);
    bool made = true;
    for (int slot = 0; slot < slots; ++slot) {
        if (slot == mine) continue;
        peers[size_t(slot)] = create(slot, slots);
        // A failure is only noted, so that the shared cleanup below destroys the peers already
        // made.
        if (!peers[size_t(slot)] || mnet_session_start_lan(peers[size_t(slot)], "127.0.0.1:0", to.c_str()) != 0)
            made = false;
    }
    const auto all_run = [&] {
        if (!mnet_session_is_running(engine)) return false;
        for (MNetSession* p : peers)
            if (p && !mnet_session_is_running(p)) return false;
        return true;
    };
    // Bounded at 500 rounds, so a link that never forms ends in the cleanup instead of hanging the
    // test.
    for (int i = 0; made && i < 500 && !all_run(); ++i) {
        for (MNetSession* p : peers) {
            if (!p) continue;
            mnet_os_poll_recv(p->transport.socket, 2);
            mnet_session_pump(p);
        }
        mnet_os_poll_recv(engine->transport.socket, 2);
        mnet_session_pump(engine);
    }
    if (!made || !all_run()) {
        for (MNetSession* p : peers) mnet_session_destroy(p);
        peers.clear();
        return peers;
    }
    // Without this drain a case's first peer_read would also count control datagrams left from
    // linking.
    for (MNetSession* p : peers)
        if (p) peer_read(p);  // what linking sent
    return peers;
}

MNetSession* peer_link(MNetSession* engine) {
    const std::vector<MNetSession*> peers = peers_link(engine);
    // Two entries mean a linked two-slot session; an empty result or a hub's larger set gives
    // null, and the hub's peers are destroyed first.
    if (peers.size() != 2) {
        for (MNetSession* p : peers) mnet_session_destroy(p);
        return nullptr;
    }
    return peers[mnet_session_local_slot(engine) == 0 ? 1 : 0];
}

// Reads until the socket yields nothing more. Datagrams that do not decode or are not rollback
// control are consumed and dropped, so the peer's own session will not see them either.
std::vector<Wire> peer_read(MNetSession* peer) {
    std::vector<Wire> out;
    uint8_t buf[kMNetMaxDatagram];
    MNetMessage m{};
    for (;;) {
        MNetAddr from{};
        int would_block = 0;
        const int n = mnet_os_recvfrom(peer->transport.socket, buf, sizeof buf, &from, &would_block);
        if (n <= 0) break;
        if (mnet_proto_decode(buf, n, kMNetMagic, &m) != 0 || !mnet_proto_is_rb_control(m.kind)) continue;
        Wire w{};
        switch (m.kind) {
            case MNET_RB_SYNC: w.kind = Wire::kSync; break;
            case MNET_RB_SEAL_ROWS: w.kind = Wire::kSeal; break;
            case MNET_RB_BASELINE: w.kind = Wire::kBaseline; break;
            case MNET_RB_POST: w.kind = Wire::kPost; break;
            case MNET_RB_FRAME_COMMIT: w.kind = Wire::kCommit; break;
            case MNET_RB_RESOLVED: w.kind = Wire::kResolved; break;
            default: break;
        }
        for (int i = 0; i < 6; ++i) w.w[i] = m.rb_words[i];
        w.seat = m.rb_seat;
        w.sync_kind = m.rb_kind;
        w.flags = m.rb_flags;
        w.first = m.seal_first_tick;
        w.rows = m.seal_count;
        out.push_back(w);
    }
    return out;
}

void deliver(MNetSession* engine) {
    for (int i = 0; i < 3; ++i) {
        mnet_os_poll_recv(engine->transport.socket, 5);
        mnet_session_pump(engine);
    }
}

void peer_send_post(MNetSession* peer, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av) {
    mnet_session_send_rb_post(peer, epoch, tip, core, av, 1);
}
void peer_send_baseline(MNetSession* peer, const uint32_t w[6]) {
    mnet_session_send_rb_baseline(peer, w[0], w[1], w[2], w[3], w[4], w[5]);
}
void peer_send_sync(MNetSession* peer, uint32_t epoch, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                    uint8_t kind, uint8_t flags) {
    mnet_session_send_rb_sync(peer, epoch, w1, w2, w3, seat, kind, flags);
}
void peer_send_bye(MNetSession* peer) { mnet_session_send_bye(peer); }

}  // namespace rbtest
