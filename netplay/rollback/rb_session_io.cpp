// The engine's calls into the netplay session, in one file: the session's
// wire kinds and the bookkeeping's phases share names, so the engine's
// other files see the session only through these.
#include <cstring>

#include "mnet_input.h"
#include "psx_mnet.h"
#include "rollback/rb_engine_state.h"

// Passes the engine's calls on to the mnet_session functions and turns their results into plain
// integers and word arrays. A send goes straight through; a take returns 1 when a message was
// there and fills the caller's words, else 0. The getters answer for a null session with a neutral
// value, while several of the plain senders hand the pointer on as it is, so their caller must
// hold a session. Seal rows are the one payload reshaped here, between MNetInputFrame and the
// wire's MNetSealRow, up to 24 per message.
uint32_t rbe_sess_sim_tick(MNetSession* s) { return s ? mnet_session_sim_tick(s) : 0; }
void rbe_sess_set_sim_tick(MNetSession* s, uint32_t tick) { mnet_session_set_sim_tick(s, tick); }
void rbe_sess_send_resolved(MNetSession* s, uint32_t tick) { mnet_session_send_rb_resolved(s, tick); }
void rbe_sess_send_frame_commit(MNetSession* s, uint32_t tick, uint32_t digest) {
    mnet_session_send_rb_frame_commit(s, tick, digest);
}
void rbe_sess_send_sync(MNetSession* s, uint32_t epoch, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                        uint8_t kind, uint8_t flags) {
    mnet_session_send_rb_sync(s, epoch, w1, w2, w3, seat, kind, flags);
}
int rbe_sess_peer_said_goodbye(MNetSession* s) { return s && mnet_session_peer_disconnected(s, 0); }
// -1 keeps "no session" apart from a committed delay of 0.
int rbe_sess_committed_delay(MNetSession* s) { return s ? mnet_session_committed_delay(s) : -1; }
int rbe_sess_request_delay(MNetSession* s, int delay) {
    return s ? mnet_session_request_delay_change(s, delay) != 0 : 0;
}

int rbe_sess_peek_record(MNetSession* s, int slot, bool local, uint32_t wire, uint8_t* payload, uint32_t* len) {
    if (!s) return 0;
    MNetInputRecord rec{};
    const int got =
        local ? mnet_session_peek_input(s, slot, wire, &rec) : mnet_session_peek_remote_input(s, slot, wire, &rec);
    // A record that was found but is not marked present counts as no record.
    if (!got || !rec.present) return 0;
    // The length is cut to the record's own array. No buffer size is passed in, so the caller's
    // payload must have room for that whole array.
    const uint32_t n = rec.len < sizeof rec.payload ? rec.len : uint32_t(sizeof rec.payload);
    if (payload) std::memcpy(payload, rec.payload, n);
    if (len) *len = n;
    return 1;
}

void rbe_sess_send_baseline(MNetSession* s, const uint32_t w[6]) {
    mnet_session_send_rb_baseline(s, w[0], w[1], w[2], w[3], w[4], w[5]);
}
int rbe_sess_take_sync(MNetSession* s, uint32_t w[4], uint8_t* seat, uint8_t* kind, uint8_t* flags, int* from) {
    if (!s || !mnet_session_take_rb_sync(s, &w[0], &w[1], &w[2], &w[3], seat, kind, flags)) return 0;
    // The session reports the sender of its latest take, so this must be read before another take.
    if (from) *from = mnet_session_rb_last_take_from(s);
    return 1;
}
int rbe_sess_take_baseline(MNetSession* s, uint32_t w[6], int* from) {
    if (!s || !mnet_session_take_rb_baseline(s, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5])) return 0;
    if (from) *from = mnet_session_rb_last_take_from(s);
    return 1;
}
void rbe_sess_send_post(MNetSession* s, const uint32_t w[4]) {
    if (s) mnet_session_send_rb_post(s, w[0], w[1], w[2], w[3], 1);
}
int rbe_sess_take_post(MNetSession* s, uint32_t w[4]) {
    uint8_t flag = 0;
    return s ? mnet_session_take_rb_post(s, &w[0], &w[1], &w[2], &w[3], &flag) : 0;
}
uint32_t rbe_sess_remote_tip(MNetSession* s) {
    // Zeroed first, so a null session reads as tip 0.
    MNetSessionStats st{};
    if (s) mnet_session_get_stats(s, &st);
    return st.remote_tip;
}

// A row on the wire: the buttons, both left-stick bytes, then present,
// predicted, pad type and the right stick.
void rbe_sess_send_seal_rows(MNetSession* s, const uint32_t w[3], uint32_t seat, uint32_t first,
                             const MNetInputFrame* rows, uint32_t n) {
    if (!s || !rows) return;
    // Rows past the 24th are not sent by this call.
    if (n > 24) n = 24;
    MNetSealRow wire[24] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const MNetInputFrame& f = rows[i];
        // The uint8_t casts stop sign extension: lx=-1 and ly=2 pack to 0x02FF, where a plain -1
        // would set the high byte too.
        wire[i] = {f.tick, f.buttons, uint16_t(uint8_t(f.lx) | uint8_t(f.ly) << 8), f.present, f.predicted, f.pad_type,
                   f.rx,   f.ry};
    }
    mnet_session_send_rb_seal_rows(s, w[0], w[1], w[2], uint8_t(seat), first, wire, int(n));
}
int rbe_sess_take_seal_rows(MNetSession* s, uint32_t w[3], uint32_t* seat, uint32_t* first, MNetInputFrame rows[24],
                            uint32_t* n) {
    MNetSealRow wire[24] = {};
    uint8_t value = 0;
    int count = 0;
    if (!s || !mnet_session_take_rb_seal_rows(s, &w[0], &w[1], &w[2], &value, first, wire, &count)) return 0;
    // The count is bounded both ways before it indexes wire and rows.
    if (count < 0) count = 0;
    if (count > 24) count = 24;
    for (int i = 0; i < count; ++i) {
        const MNetSealRow& r = wire[i];
        MNetInputFrame& f = rows[i];
        // The row's own tick is not copied over; the caller places row i from first.
        f = MNetInputFrame{};
        f.buttons = r.v1;
        // Undoes the packing: 0x02FF gives lx=-1 and ly=2.
        f.lx = int8_t(r.v2 & 0xFF);
        f.ly = int8_t(r.v2 >> 8);
        f.present = r.c1 ? 1 : 0;
        f.predicted = r.c2 ? 1 : 0;
        f.pad_type = r.c3;
        f.rx = r.c4;
        f.ry = r.c5;
    }
    *seat = value;
    *n = uint32_t(count);
    return 1;
}
