// Controller-port diagnostics: the byte trace, the interrupt ring, card
// transaction records, the card hand-off trace around I_MASK writes, the
// synchronous-mode arming audits and the counters. Plain stores into static
// rings (reserved up front, touched only as they fill); nothing allocates.
#include <cstring>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "sio_internal.h"

namespace {

constexpr uint32_t kGuestByteAddr = 0x00007514u;

// Each idx is the next slot to write and wraps at the ring size, while the seq and count fields
// keep running, so a reader can tell how much of a ring is filled. txn_cur is built outside its
// ring and copied in only when it closes.
struct SioDiagRings {
    SioTraceEntry trace[SIO_TRACE_RING];
    uint32_t trace_idx;
    SioIrqEntry irq[SIO_IRQ_RING];
    uint32_t irq_idx, irq_seq;
    SioCardTxn txn[SIO_TXN_RING];
    SioCardTxn txn_cur;
    int32_t txn_open;
    uint32_t txn_seq, txn_idx;
    CardHandoffEntry handoff[SIO_CARD_HANDOFF_RING];
    uint32_t handoff_idx, handoff_count;
    int32_t handoff_armed;
    CardArmAudit audit_card, audit_pad, audit_none;
};

SioDiagRings s_sio_diag;
SioDiagRings& D = s_sio_diag;
SioState& diag_sio = g_sio;

uint8_t guest_byte() { return psx_read_byte(kGuestByteAddr); }

// A read abandoned after 0x81, 'R' and one more byte is the hand-off fault
// this tracer looks for.
void check_short_read() {
    // The count must be exactly 3: a shorter or longer aborted read is not reported. Arming first
    // means that later I_MASK changes are recorded too.
    if (D.txn_cur.byte_count == 3 && D.txn_cur.sent[0] == 0x81 && D.txn_cur.sent[1] == 0x52) {
        D.handoff_armed = 1;
        card_handoff_push(1, 0x52);
    }
}

// The closing state is passed in because the live card may already have returned to 0 when the
// record is filed.
void archive(uint8_t outcome, int32_t state_at_close) {
    SioCardTxn& t = D.txn_cur;
    t.state_at_close = (uint8_t)state_at_close;
    t.outcome = outcome;
    t.closer = g_debug_current_func_addr;
    // Needs the bytes of the current record, and leaves its own entry in the hand-off ring as
    // well.
    if (outcome == SIO_TXN_ABORTED) check_short_read();
    D.txn[D.txn_idx] = t;
    D.txn_idx = (D.txn_idx + 1) % SIO_TXN_RING;
    ++D.txn_seq;
    D.txn_open = 0;
}

void store_trace(uint8_t byte, int32_t card_before, int32_t device_before, bool aborted) {
    SioTraceEntry& e = D.trace[D.trace_idx];
    e.seq = diag_sio.sio_trace_seq;
    e.byte = byte;
    // The reply and the "after" fields are read live, so this has to run once the device has
    // handled the byte; the "before" values come from the caller.
    e.reply = diag_sio.sio_rx_data;
    e.card_state_before = (uint8_t)card_before;
    e.card_state_after = (uint8_t)diag_sio.mc.state;
    e.device_before = (uint8_t)device_before;
    e.device_after = (uint8_t)diag_sio.active_device;
    e.ctrl = diag_sio.sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.aborted = aborted ? 1 : 0;
    // Clamped to fit one byte: -5 is stored as 0 and 300 as 255.
    e.countdown = (uint8_t)(diag_sio.sio_irq_countdown < 0
                                ? 0
                                : (diag_sio.sio_irq_countdown > 255 ? 255 : diag_sio.sio_irq_countdown));
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    e.guest_byte = guest_byte();
    e.sr = memory_get_sr();
    e.slot0_state = (uint8_t)diag_sio.mc_slots[0].state;
    e.slot1_state = (uint8_t)diag_sio.mc_slots[1].state;
}

void store_irq(uint32_t i_stat_before) {
    SioIrqEntry& e = D.irq[D.irq_idx];
    e.seq = D.irq_seq;
    // The pending fields describe the byte that scheduled the interrupt, while the
    // mask-independent status, control and device values are those at the time of recording.
    e.byte_seq = diag_sio.sio_irq_pending_byte_seq;
    e.i_stat_before = i_stat_before;
    e.i_stat_after = psx_irq_stat();
    e.card_state = diag_sio.sio_irq_pending_mc_state;
    e.active_device = (uint32_t)diag_sio.active_device;
    e.ctrl = diag_sio.sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.guest_byte = guest_byte();
    e.source = diag_sio.sio_irq_pending_source;
    e.slot = diag_sio.sio_irq_pending_slot;
    e.delay = diag_sio.sio_irq_pending_delay;
}

}  // namespace

// Only marks the current record as closed; the rings and sequence numbers keep their contents.
void sio_diag_init(void) { D.txn_open = 0; }

void sio_txn_open(void) {
    // Makes repeated calls harmless: further card bytes of the same transaction do not restart its
    // record.
    if (D.txn_open) return;
    SioCardTxn& t = D.txn_cur;
    std::memset(&t, 0, sizeof t);
    t.number = D.txn_seq;
    t.first_seq = diag_sio.sio_trace_seq;
    t.last_seq = diag_sio.sio_trace_seq;
    t.opener = g_debug_current_func_addr;
    t.slot = (uint8_t)diag_sio.mc_slot;
    // -1 means that no sector has been seen yet, since 0 is a valid sector number.
    t.sector = -1;
    D.txn_open = 1;
}

void sio_txn_close(uint8_t outcome) {
    if (D.txn_open) archive(outcome, diag_sio.mc.state);
}

void sio_txn_card_byte(uint8_t byte, int32_t state_before, uint32_t acks_before) {
    if (!D.txn_open) return;
    SioCardTxn& t = D.txn_cur;
    // Bytes beyond the buffer are counted but not stored, so byte_count can exceed the number of
    // bytes kept. The count stops at 0xFFFF instead of wrapping to 0 and overwriting the start.
    if (t.byte_count < SIO_TXN_BYTES) {
        t.sent[t.byte_count] = byte;
        t.replies[t.byte_count] = diag_sio.sio_rx_data;
    }
    if (t.byte_count != 0xFFFF) ++t.byte_count;
    t.last_seq = diag_sio.sio_trace_seq;
    // Keeps the first nonzero command, with bit 7 masked off, so later bytes cannot replace it.
    if (!t.command && (diag_sio.mc.command & 0x7F)) t.command = diag_sio.mc.command & 0x7F;
    if (diag_sio.mc.state > 5) t.sector = (int16_t)diag_sio.mc.sector;
    // The caller took acks_before ahead of the dispatch, so a difference means this very byte was
    // acknowledged.
    if (diag_sio.diag.mc_ack_count != acks_before) ++t.acked_probes;
    // The record closes only on a change from a busy state to idle; a byte that found the card
    // idle and left it idle keeps it open.
    if (diag_sio.mc.state != 0 || state_before == 0) return;
    // The state that handled the last byte decides the outcome. From 12 or 18, a reply of 0x47
    // means complete and any other not good; from 1 it is a rejection, from 22 complete, and from
    // any other state an abort.
    uint8_t outcome = SIO_TXN_ABORTED;
    if (state_before == 1) outcome = SIO_TXN_REJECTED;
    else if (state_before == 12 || state_before == 18)
        outcome = diag_sio.sio_rx_data == 0x47 ? SIO_TXN_COMPLETE : SIO_TXN_NOT_GOOD;
    else if (state_before == 22) outcome = SIO_TXN_COMPLETE;
    // The live state is already 0 here, so the earlier one is filed to show where the transaction
    // ended.
    archive(outcome, state_before);
}

void sio_trace_byte(uint8_t byte, int32_t card_before, int32_t device_before, bool aborted) {
    if (g_psx_diag_history) store_trace(byte, card_before, device_before, aborted);
    // Advances even with history off, because the sequence counts completed bytes and transaction
    // records refer to it. It must follow store_trace, which saves the old value as this byte's
    // number.
    ++diag_sio.sio_trace_seq;
    D.trace_idx = (D.trace_idx + 1) % SIO_TRACE_RING;
}

void sio_irq_record(uint32_t i_stat_before) {
    if (g_psx_diag_history) store_irq(i_stat_before);
    // Interrupts are numbered even when their entries are not stored, so a slot may hold old
    // contents while history is off.
    ++D.irq_seq;
    D.irq_idx = (D.irq_idx + 1) % SIO_IRQ_RING;
}

void sio_handoff_tx(uint8_t byte) {
    // An 0x81 written while SELECT is set arms the tracer. From then on the four listed values are
    // recorded whichever device they go to.
    if (byte == 0x81 && (diag_sio.sio_ctrl & PSX_SIO_CTRL_SELECT)) D.handoff_armed = 1;
    if (!D.handoff_armed) return;
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) card_handoff_push(4, byte);
}

void sio_count_abort(void) {
    ++diag_sio.diag.mc_abort_count;
    // Reads the live card state, so call this before the card machine is reset.
    diag_sio.diag.mc_abort_state = (uint32_t)diag_sio.mc.state;
    diag_sio.diag.mc_abort_ctrl = diag_sio.sio_ctrl;
}

// Does not test handoff_armed itself; the callers decide. Kind 1 is a short read, 2 and 3 are the
// SIO interrupt being unmasked and masked, and 4 is a data register write.
void card_handoff_push(uint8_t kind, uint8_t value) {
    CardHandoffEntry& e = D.handoff[D.handoff_idx];
    e.kind = kind;
    e.value = value;
    e.i_mask = (uint16_t)(psx_irq_mask() & 0x7FF);
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ctrl = diag_sio.sio_ctrl;
    e.stat = diag_sio.sio_stat;
    e.mc_state = (uint32_t)diag_sio.mc.state;
    e.cycle = psx_get_cycle_count();
    ++D.handoff_count;
    D.handoff_idx = (D.handoff_idx + 1) % SIO_CARD_HANDOFF_RING;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!D.handoff_armed) return;
    // Only a change of the SIO bit is recorded; writes that alter other mask bits leave no entry.
    const bool was = old_mask & (1u << PSX_IRQ_SIO), now = new_mask & (1u << PSX_IRQ_SIO);
    if (was && !now) card_handoff_push(3, 0);
    else if (!was && now) card_handoff_push(2, 0);
}

// Hands out the live ring, not a copy. Once it has wrapped, the slot at idx is the oldest entry.
// Either output pointer may be null.
uint32_t sio_get_trace(const SioTraceEntry** buf_out, uint32_t* idx_out) {
    if (buf_out) *buf_out = D.trace;
    if (idx_out) *idx_out = D.trace_idx;
    return diag_sio.sio_trace_seq;
}

uint32_t sio_get_seq(void) { return diag_sio.sio_trace_seq; }

uint32_t sio_get_irq_ring(const SioIrqEntry** buf_out, uint32_t* idx_out) {
    if (buf_out) *buf_out = D.irq;
    if (idx_out) *idx_out = D.irq_idx;
    return D.irq_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** buf_out, uint32_t* idx_out, int* open_out) {
    if (buf_out) *buf_out = D.txn;
    if (idx_out) *idx_out = D.txn_idx;
    if (open_out) *open_out = D.txn_open;
    return D.txn_seq;
}

// The record keeps changing as card bytes arrive, and the next transaction reuses it, so copy what
// must last.
const SioCardTxn* sio_get_card_txn_live(void) { return D.txn_open ? &D.txn_cur : nullptr; }

const CardHandoffEntry* sio_get_card_handoff(uint32_t* idx_out, uint32_t* count_out) {
    if (idx_out) *idx_out = D.handoff_idx;
    if (count_out) *count_out = D.handoff_count;
    return D.handoff;
}

uint32_t sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_RING; }
int sio_card_handoff_armed(void) { return D.handoff_armed; }

void sio_get_card_arm_audit(uint32_t out[21]) {
    // Seven words per device in the order card, pad, none: out[0] to out[6], out[7] to out[13] and
    // out[14] to out[20]. The pad's armed count is therefore out[8].
    const CardArmAudit* a[3] = {&D.audit_card, &D.audit_pad, &D.audit_none};
    for (int i = 0; i < 3; ++i) {
        uint32_t* o = out + 7 * i;
        o[0] = a[i]->total;
        o[1] = a[i]->armed;
        o[2] = a[i]->no_ack;
        o[3] = a[i]->ack_without_irq_enable;
        o[4] = a[i]->ctrl;
        o[5] = a[i]->stat_before;
        o[6] = a[i]->stat_after;
    }
}

uint32_t sio_get_card_arm_countdown_after(void) { return D.audit_card.countdown; }

const CardArmAudit* sio_card_arm_audit_record(int kind, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                                              int armed, uint32_t countdown) {
    // The kinds match active_device: 2 card, 1 pad, and anything else counts as none.
    CardArmAudit& a = kind == 2 ? D.audit_card : (kind == 1 ? D.audit_pad : D.audit_none);
    ++a.total;
    // At most one reason is counted, and a missing ACK takes precedence over a disabled interrupt.
    // An unarmed byte with both present raises only total, so the three counts need not add up to
    // it.
    if (armed) ++a.armed;
    else if (!(stat_after & PSX_SIO_STAT_ACK)) ++a.no_ack;
    else if (!(ctrl & PSX_SIO_CTRL_ACK_IRQ)) ++a.ack_without_irq_enable;
    a.ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown = countdown;
    // Points to the running audit, which the next call of the same kind updates in place.
    return &a;
}

uint32_t sio_get_mc_probe_count(void) { return diag_sio.diag.mc_probe_count; }
uint32_t sio_get_mc_ack_count(void) { return diag_sio.diag.mc_ack_count; }
uint32_t sio_get_mc_cmd_count(void) { return diag_sio.diag.mc_cmd_count; }
uint32_t sio_get_mc_read_count(void) { return diag_sio.diag.mc_read_count; }
uint32_t sio_get_mc_read_done(void) { return diag_sio.diag.mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return diag_sio.diag.mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return diag_sio.diag.mc_abort_count; }
uint32_t sio_get_mc_abort_state(void) { return diag_sio.diag.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return diag_sio.diag.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return diag_sio.diag.mc_max_state; }
// The cast keeps the low 32 bits, so the value returned can wrap while the counter goes on.
uint32_t sio_get_tx_writes(void) { return (uint32_t)diag_sio.diag.counters.tx_writes; }
uint32_t sio_get_tx_gated(void) { return (uint32_t)diag_sio.diag.counters.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return diag_sio.diag.last_ctrl_on_tx; }
