// SIO0 port with nothing on the wire: registers, byte pacing and the
// selection edges. A byte that completes answers 0xFF and is not
// acknowledged, so the port never raises its interrupt by itself.
#include "psx_sio.h"

#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_services.h"

namespace {

constexpr uint32_t kBase = 0x1F801040u;

uint8_t sio_tx_data;
uint8_t sio_rx_data = 0xFF;
// The same idle value that sio_init and a control reset put back.
uint16_t sio_stat = 0x0005;
uint16_t sio_mode, sio_ctrl, sio_baud;
uint16_t sio1_mode, sio1_ctrl, sio1_baud;

// One byte can be shifting while one more waits in sio_tx_buffer; clear_pacing empties both
// places.
int32_t sio_shift_active;
uint8_t sio_shift_byte;
int32_t sio_shift_remaining;
int32_t sio_tx_buffered;
uint8_t sio_tx_buffer;
// Set when a byte starts shifting and cleared when the shifter runs dry or the transfer is
// cancelled; sio_advance does nothing while it is clear.
int32_t g_sio_timing_active;
int32_t sio_bus_owner;
uint32_t sio_bus_byte_index;
// Status reads that will still show ACK; the read that brings it to 0 clears the bit.
int32_t sio_ack_visible_reads;
// Delayed interrupt: only a snapshot restore would arm it.
int32_t sio_irq_pending;
int32_t sio_irq_countdown;

uint32_t s_seq;
SioCounters s_counters;
uint32_t sio_debug_poll_counter;

// Register traffic keeps the debug server served while the guest polls the port.
void count_access() {
    // Reads and writes share this counter, so one poll comes per 1024 accesses of either kind.
    if (++sio_debug_poll_counter % 1024 == 0) psx_services_host_poll();
}

bool in_flight() { return sio_shift_active || sio_tx_buffered; }

void clear_pacing() {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
}

// Cancels a transfer in flight and shows the port ready again.
void cancel_transfer() {
    clear_pacing();
    sio_stat |= PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_TX_IDLE;
    g_sio_timing_active = 0;
}

// Moves the countdown by one per call, and is called from register reads, writes and sio_tick. On
// reaching 0 it disarms itself and shows ACK for two status reads. The interrupt is raised only if
// the status IRQ bit was still clear, so an unacknowledged one is not raised twice.
void irq_tick() {
    if (!sio_irq_pending || sio_irq_countdown <= 0) return;
    if (--sio_irq_countdown != 0) return;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    const bool raised = sio_stat & PSX_SIO_STAT_IRQ;
    sio_stat |= PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_TX_IDLE | PSX_SIO_STAT_ACK | PSX_SIO_STAT_IRQ;
    if (!raised) psx_irq_raise(PSX_IRQ_SIO, 1);
}

// No device answers: the line floats high and nothing acknowledges.
void process_byte(uint8_t) {
    sio_rx_data = 0xFF;
    ++s_seq;
}

// Ends the byte on the wire: the answer lands in sio_rx_data, then a waiting byte moves into the
// shifter, or the port goes idle. ACK is dropped in both cases since nothing acknowledged.
void shift_complete() {
    process_byte(sio_shift_byte);
    ++s_counters.bytes_completed;
    sio_shift_active = 0;
    uint16_t s = (uint16_t)(sio_stat & ~PSX_SIO_STAT_ACK);
    if (sio_tx_buffered) {
        sio_stat = (uint16_t)(s | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE);
        ++sio_bus_byte_index;
        sio_shift_byte = sio_tx_buffer;
        sio_shift_active = 1;
        // The waiting byte gets a full byte time of its own; pace_walk then charges it with
        // whatever budget is left.
        sio_shift_remaining = PSX_SIO_BYTE_CYCLES;
        sio_tx_buffered = 0;
    } else {
        sio_stat = (uint16_t)(s | PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE);
        g_sio_timing_active = 0;
    }
}

// Spends a cycle budget on the shifter and carries the rest over to the waiting byte. With 100
// cycles left and a budget of 250, the first byte completes and 150 go to the next. A budget equal
// to the remainder completes the byte. At most two bytes can complete in a call, as nothing
// refills the buffer meanwhile.
void pace_walk(uint32_t budget) {
    while (sio_shift_active) {
        if (sio_shift_remaining > 0 && (uint32_t)sio_shift_remaining > budget) {
            sio_shift_remaining -= (int32_t)budget;
            return;
        }
        if (sio_shift_remaining > 0) budget -= (uint32_t)sio_shift_remaining;
        sio_shift_remaining = 0;
        shift_complete();
    }
}

void write_data(uint8_t b) {
    ++s_counters.tx_writes;
    sio_tx_data = b;
    // With transmit disabled (control bit 0 clear) the byte is latched and counted but never
    // reaches the shifter or the bus index.
    if (!(sio_ctrl & 1u)) {
        ++s_counters.tx_gated;
        return;
    }
    // The first byte after a selection edge is the address and fixes the owner for the exchange:
    // 0x81 gives 1 (memory card), 0x01 gives 2 (pad), anything else 3.
    if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? 1 : (b == 0x01 ? 2 : 3);
    ++sio_bus_byte_index;
    if (sio_shift_active) {
        // One byte is shifting and one waiting, so a third has no place to go and is lost.
        if (sio_tx_buffered) {
            ++s_counters.tx_dropped;
            return;
        }
        sio_tx_buffer = b;
        sio_tx_buffered = 1;
        sio_stat &= (uint16_t)~PSX_SIO_STAT_TX_IDLE;
        return;
    }
    sio_shift_byte = b;
    sio_stat &= (uint16_t) ~(PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_TX_IDLE);
    g_sio_timing_active = 1;
    sio_shift_active = 1;
    // The answer is not visible until this many cycles have been walked, by sio_tick or
    // sio_advance.
    sio_shift_remaining = PSX_SIO_BYTE_CYCLES;
}

void write_ctrl(uint16_t v) {
    const uint16_t old = sio_ctrl;
    sio_ctrl = v;
    // Bit 4 acknowledges: it clears the status bits and ends the ACK window, but leaves an armed
    // countdown running.
    if (v & (1u << 4)) {
        sio_stat &= (uint16_t) ~(PSX_SIO_STAT_ACK | PSX_SIO_STAT_IRQ);
        sio_ack_visible_reads = 0;
    }
    // Bit 6 resets the port. The written value is not kept, since sio_ctrl goes to 0 too, and the
    // early return skips the edge tests below. The received byte and the SIO1 registers survive.
    if (v & (1u << 6)) {
        sio_mode = sio_ctrl = sio_baud = 0;
        sio_stat = 0x0005;
        sio_irq_pending = 0;
        sio_irq_countdown = 0;
        sio_ack_visible_reads = 0;
        clear_pacing();
        sio_bus_owner = 0;
        sio_bus_byte_index = 0;
        g_sio_timing_active = 0;
        return;
    }
    // Edges come from comparing with the previous control value, which is why it was saved before
    // the overwrite.
    const bool old_sel = old & 2u, new_sel = v & 2u;
    const bool txen_fell = (old & 1u) && !(v & 1u);
    // A cancelled byte gives no answer: RX_READY is not set and s_seq does not move.
    if (txen_fell && in_flight()) cancel_transfer();
    if (old_sel && !new_sel) {
        // Deselect ends the exchange.
        g_sio_timing_active = 0;
        sio_stat |= PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_TX_IDLE;
        clear_pacing();
        sio_bus_owner = 0;
        sio_bus_byte_index = 0;
    } else if (!old_sel && new_sel) {
        // A fresh selection starts at index 0, so the next byte written is taken as an address.
        sio_bus_owner = 0;
        sio_bus_byte_index = 0;
    }
}

uint32_t clock_cycles_to_event(uint32_t mask) { return sio_cycles_to_irq(mask); }

}  // namespace

// Puts the registers and pacing back to idle and attaches the port to the bus and the clock. The
// sequence number and the counters are not cleared, so they run on across a second call.
void sio_init(void) {
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = 0x0005;
    sio_mode = sio_ctrl = sio_baud = 0;
    sio1_mode = sio1_ctrl = sio1_baud = 0;
    clear_pacing();
    g_sio_timing_active = 0;
    sio_bus_owner = 0;
    sio_bus_byte_index = 0;
    sio_ack_visible_reads = 0;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;

    static const PsxSioDevice k_bus = {
        .read = sio_read,
        .write = sio_write,
        .tick = sio_tick,
        .card_handoff_on_imask = sio_card_handoff_on_imask,
        .get_seq = sio_get_seq,
        .card_protocol_active = sio_card_protocol_active,
        .cycles_to_irq = sio_cycles_to_irq,
    };
    psx_io_attach_sio(&k_bus);
    static const PsxClockDevice k_clock = {.cycles_to_event = clock_cycles_to_event, .advance = sio_advance};
    psx_clock_set_device(PSX_CLOCK_SRC_SIO, &k_clock);
}

uint32_t sio_read(uint32_t address) {
    count_access();
    irq_tick();
    // The mask folds the mirrored segments onto one physical address. An address below kBase wraps
    // to a huge unsigned offset and falls to the default case.
    switch ((address & 0x1FFFFFFFu) - kBase) {
        // Only the ready bit is consumed; reading again returns the same byte until another
        // completes.
        case 0x00: sio_stat &= (uint16_t)~PSX_SIO_STAT_RX_READY; return sio_rx_data;
        case 0x04: {
            // The value is taken before the window is counted down, so the last read of the window
            // still sees ACK. From 2, the first read leaves 1 and the second returns ACK and then
            // clears it.
            uint32_t v = sio_stat;
            if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= (uint16_t)~PSX_SIO_STAT_ACK;
            return v;
        }
        case 0x08: return sio_mode;
        case 0x0A: return sio_ctrl;
        case 0x0E: return sio_baud;
        case 0x18: return sio1_mode;
        case 0x1A: return sio1_ctrl;
        case 0x1E: return sio1_baud;
        default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    switch ((address & 0x1FFFFFFFu) - kBase) {
        case 0x00: write_data((uint8_t)value); break;
        case 0x08: sio_mode = (uint16_t)value; break;
        case 0x0A: write_ctrl((uint16_t)value); break;
        case 0x0E: sio_baud = (uint16_t)value; break;
        case 0x18: sio1_mode = (uint16_t)value; break;
        // The acknowledge and reset bits are commands, not state, so they are masked out and read
        // back as 0.
        case 0x1A: sio1_ctrl = (uint16_t)(value & ~((1u << 4) | (1u << 6))); break;
        case 0x1E: sio1_baud = (uint16_t)value; break;
        default: break;
    }
    // Runs after the switch, so a control write that resets the port disarms the countdown before
    // it can fire.
    irq_tick();
}

void sio_tick(int steps) {
    if (steps > 0) pace_walk((uint32_t)steps);
    irq_tick();
}

// Clock-driven counterpart of sio_tick: it walks the byte pacing but does not touch the interrupt
// countdown.
void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    ++s_counters.advance_called;
    if (!g_sio_timing_active) return;
    ++s_counters.advance_with_work;
    pace_walk(cycles);
}

// Gives the nearer of the armed countdown and the end of the shifting byte, or 0xFFFFFFFF for
// nothing due. Mask bit 7 is the SIO interrupt; without it nothing counts. With a countdown of 300
// and 120 cycles left in the byte the result is 120, although the byte's end raises no interrupt
// itself.
uint32_t sio_cycles_to_irq(uint32_t mask) {
    if (!(mask & (1u << 7))) return 0xFFFFFFFFu;
    uint32_t c = (sio_irq_pending && sio_irq_countdown > 0) ? (uint32_t)sio_irq_countdown : 0xFFFFFFFFu;
    if (g_sio_timing_active && sio_shift_active && sio_shift_remaining > 0 && (uint32_t)sio_shift_remaining < c)
        c = (uint32_t)sio_shift_remaining;
    return c;
}

void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

uint32_t sio_get_seq(void) { return s_seq; }

bool sio_card_protocol_active(void) { return false; }

uint16_t sio_peek_stat(void) { return sio_stat; }
uint16_t sio_peek_ctrl(void) { return sio_ctrl; }
uint8_t sio_peek_rx_data(void) { return sio_rx_data; }
SioCounters sio_get_counters(void) { return s_counters; }
