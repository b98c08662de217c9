// Memory-card end of the port: identify ('S'), read sector ('R') and write
// sector ('W') byte by byte, with the card's FLAG byte, the fixed
// acknowledge bytes, the XOR checksum and the end status. Every accepted
// sector write is handed to the card writer at once (psx_memcard.h). Each slot
// keeps its own saved machine, FLAG byte included; the port moves them.
#include <cstring>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_memcard.h"
#include "sio_internal.h"

namespace {

// Runs the card's side of a transfer as a state machine driven one byte at a time: mc_process_byte
// passes each byte to card_step, keeps the next state it returns, and puts the reply and the ACK
// bit into the serial registers. It works on the live machine card_sio.mc, which mc_load_slot and
// mc_store_slot exchange with the two saved ones. State 0 means idle, and the reset, activity,
// replacement and present-hold functions all rely on that.
SioState& card_sio = g_sio;

constexpr uint8_t kRead = 'R', kWrite = 'W', kIdentify = 'S';
constexpr uint8_t kGood = 0x47, kBad = 0x4E, kBadSector = 0xFF;
constexpr uint8_t kReplaced = 0x80;  // command bit 7: the card changed under this transaction

// Covers both address bytes as well as the data. Sector 0x0012 filled with 0xFF gives 0x12,
// because 128 equal bytes cancel out under XOR.
uint8_t checksum(const McSlotState& m) {
    uint8_t x = (uint8_t)(m.sector_msb ^ m.sector_lsb);
    for (uint8_t b : m.data) x ^= b;
    return x;
}

bool sector_ok(const McSlotState& m) { return m.sector < MEMCARD_SECTORS; }

void fill_read(McSlotState& m) {
    // The tests run in this order so that an out-of-range sector is never passed to
    // memcard_read_sector. The checksum is taken after the fill, so it matches the bytes really
    // sent.
    if ((m.command & kReplaced) || !sector_ok(m) || memcard_read_sector(card_sio.mc_slot, m.sector, m.data) != 0)
        std::memset(m.data, 0xFF, sizeof m.data);
    m.checksum = checksum(m);
    m.data_idx = 0;
}

uint8_t write_status(const McSlotState& m, uint8_t received) {
    // The range test comes first: a bad address answers 0xFF even when the checksum is wrong too.
    if (!sector_ok(m)) return kBadSector;
    if (received != checksum(m) || (m.command & kReplaced)) return kBad;
    if (memcard_write_sector(card_sio.mc_slot, m.sector, m.data) != 0) return kBad;
    // The card writer takes it from here: the status is what is known now, never the disk's timing.
    return memcard_flush_later(card_sio.mc_slot) == MEMCARD_FLUSH_OK ? kGood : kBad;
}

// A step with ack false and next 0 ends the transaction.
struct Step {
    uint8_t reply;
    bool ack;
    int32_t next;
};

// States 1 to 3 are the common header, 4 and 5 take the address, 6 to 12 finish a read, 13 to 18 a
// write, and 19 to 22 an identify.
Step card_step(McSlotState& m, uint8_t b) {
    const uint8_t cmd = m.command & 0x7F;
    switch (m.state) {
        case 0:
            // Latched once, so later steps keep to this slot even if selected_slot changes.
            card_sio.mc_slot = card_sio.selected_slot;
            if (!memcard_is_present(card_sio.mc_slot)) return {0xFF, false, 0};
            m.command &= (uint8_t)~kReplaced;
            ++card_sio.diag.mc_ack_count;
            return {0xFF, true, 1};
        case 1:
            // Bit 7 is carried over, or a card change since state 0 would be lost.
            m.command = (uint8_t)((m.command & kReplaced) | (b & 0x7F));
            ++card_sio.diag.mc_cmd_count;
            if (b == kRead) ++card_sio.diag.mc_read_count;
            // Compares the whole byte, not the masked one: 0xD2 masks to 'R' but is still refused.
            if (b != kRead && b != kWrite && b != kIdentify) return {0xFF, false, 0};
            return {m.flag, true, 2};
        case 2: return {0x5A, true, 3};
        case 3: return {0x5D, true, cmd == kIdentify ? 19 : 4};
        case 4: m.sector_msb = b; return {0x00, true, 5};
        case 5:
            m.sector_lsb = b;
            // Bytes 0x01 and 0x02 give 1 * 256 + 2 = 258.
            m.sector = (uint16_t)(m.sector_msb * 256 + m.sector_lsb);
            m.data_idx = 0;
            if (cmd == kWrite) return {m.sector_msb, true, 13};
            fill_read(m);
            return {0x00, true, 6};
        case 6: return {0x5C, true, 7};
        case 7: return {0x5D, true, 8};
        case 8: return {m.sector_msb, true, 9};
        case 9: m.data_idx = 0; return {m.sector_lsb, true, 10};
        case 10: {
            if (m.data_idx < 0 || m.data_idx >= 128) return {0xFF, false, 0};
            const uint8_t out = m.data[m.data_idx++];
            // The index is already advanced here, so the 128th byte moves on to the checksum
            // state.
            return {out, true, m.data_idx >= 128 ? 11 : 10};
        }
        case 11: return {m.checksum, true, 12};
        case 12:
            ++card_sio.diag.mc_read_done;
            card_read_summary_record(card_sio.mc_slot, cmd, m.sector, m.checksum, (uint8_t)m.data_idx, m.data);
            return {(!sector_ok(m) || (m.command & kReplaced)) ? kBadSector : kGood, false, 0};
        case 13:
        case 14: {
            if (m.data_idx < 0 || m.data_idx >= 128) return {0xFF, false, 0};
            m.data[m.data_idx++] = b;
            // Only the first data byte is answered with the address low byte; state 14 answers
            // 0x00.
            const uint8_t out = m.state == 13 ? m.sector_lsb : 0x00;
            return {out, true, m.data_idx >= 128 ? 15 : 14};
        }
        // The checksum field now carries the end status until state 18 sends it.
        case 15: m.checksum = write_status(m, b); return {0x00, true, 16};
        case 16: return {0x5C, true, 17};
        case 17: return {0x5D, true, 18};
        case 18: m.flag = 0x00; return {m.checksum, false, 0};
        case 19: return {0x04, true, 20};
        case 20: return {0x00, true, 21};
        case 21: return {0x00, true, 22};
        case 22: return {0x80, false, 0};
        default: return {0xFF, false, 0};
    }
}

}  // namespace

void mc_process_byte(uint8_t b) {
    McSlotState& m = card_sio.mc;
    if (m.state > 0 && (uint32_t)m.state > card_sio.diag.mc_max_state) card_sio.diag.mc_max_state = (uint32_t)m.state;
    const Step s = card_step(m, b);
    m.state = s.next;
    card_sio.sio_rx_data = s.reply;
    const uint16_t st =
        (uint16_t)(card_sio.sio_stat | PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE);
    card_sio.sio_stat = s.ack ? (uint16_t)(st | PSX_SIO_STAT_ACK) : (uint16_t)(st & ~PSX_SIO_STAT_ACK);
}

void mc_load_slot(int slot) { card_sio.mc = card_sio.mc_slots[slot & 1]; }

void mc_store_slot(int slot) { card_sio.mc_slots[slot & 1] = card_sio.mc; }

void mc_reset_machines(void) {
    card_sio.mc.state = 0;
    for (McSlotState& r : card_sio.mc_slots) {
        const McSlotState kept = r;
        // Clears command and progress but keeps data and FLAG; the live machine only has its state
        // zeroed.
        r = McSlotState{};
        std::memcpy(r.data, kept.data, sizeof r.data);
        r.flag = kept.flag;
    }
}

bool sio_card_protocol_active(void) {
    return card_sio.mc.state || card_sio.mc_slots[0].state || card_sio.mc_slots[1].state;
}

void sio_cards_replaced(void) {
    // Idle machines need no mark, since state 0 clears it anyway.
    if (card_sio.mc.state != 0) card_sio.mc.command |= kReplaced;
    for (McSlotState& r : card_sio.mc_slots)
        if (r.state != 0) r.command |= kReplaced;
}

int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        card_sio.card_hold_armed = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    const uint32_t seq = card_sio.sio_trace_seq;
    // The hold lasts only while the trace sequence keeps moving: each new value restarts the
    // timer, and an unchanged one expires after PSX_SIO_CARD_HOLD_CYCLES.
    if (card_sio.card_hold_armed && card_sio.card_hold_seq == seq)
        return now - card_sio.card_hold_cycle < PSX_SIO_CARD_HOLD_CYCLES ? 1 : 0;
    card_sio.card_hold_armed = 1;
    card_sio.card_hold_cycle = now;
    card_sio.card_hold_seq = seq;
    return 1;
}
