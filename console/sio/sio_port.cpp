// SIO0 port: registers, byte pacing, the ACK pulse and IRQ 7, selection
// edges and the dispatch of each completed byte to the pad or card protocol.
#include <cstdlib>
#include <cstring>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_event_ring.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_services.h"
#include "sio_internal.h"

// Emulates the SIO0 port on one shared state record, from register access to interrupt. A write to
// the data register starts a byte in the shifter or queues one behind it. The clock's advance, or
// a tick, spends cycles on that byte, hands it to the pad or card code when it is done, and then
// counts down to the ACK pulse, which may raise the interrupt. Control writes acknowledge, reset,
// select and deselect, and a deselect drops whatever is in flight. sio_init has to run first,
// because it sets the idle status and attaches the port to the I/O bus and the clock.
SioState g_sio;

namespace {

constexpr uint32_t kBase = 0x1F801040u;
constexpr uint16_t kStatReady = PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_TX_IDLE;
constexpr uint16_t kStatDone = PSX_SIO_STAT_TX_READY | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE;
constexpr uint8_t kIrqDelay = PSX_SIO_ACK_DELAY_CYCLES;
// Device event kinds of the SIO entries in the event ring.
constexpr uint32_t kEventArmed = 9, kEventRaised = 10, kEventDetail = 28;

SioState& S = g_sio;

// Register traffic keeps the debug server served while the guest polls the port.
void count_access() {
    // sio_reads_skipped adds to the same counter, so reads the host skips keep the poll at its
    // usual spacing.
    if (++S.sio_debug_poll_counter % 1024 == 0) psx_services_host_poll();
}

bool card_owns_selection() { return S.active_device == 2; }
bool card_in_data_phase() { return S.mc.state >= 10 && S.mc.state <= 12; }
// A byte in the shifter, a byte queued behind it, or an ACK still owed for a finished byte.
// write_ctrl asks this to decide whether a fall of transmit enable has anything to cancel.
bool in_flight() { return S.sio_shift_active || S.sio_tx_buffered || S.sio_pending_ack; }

// Leaves sio_stat and g_sio_timing_active alone, so a caller has to bring both in line with the
// emptied shifter itself.
void clear_pacing() {
    S.sio_shift_active = 0;
    S.sio_shift_byte = 0;
    S.sio_shift_remaining = 0;
    S.sio_shift_ack_irq_en = 0;
    S.sio_tx_buffered = 0;
    S.sio_tx_buffer = 0;
    S.sio_tx_buffer_ack_irq_en = 0;
    S.sio_pending_ack = 0;
    S.sio_ack_remaining = 0;
    S.sio_pending_ack_irq_en = 0;
}

// Transmit enable fell with a transfer in flight: the devices never see it.
void cancel_transfer_ready() {
    clear_pacing();
    // write_data took these bits down when the byte started. The completion that would restore
    // them is now cancelled, so a guest polling for ready would otherwise wait forever.
    S.sio_stat |= kStatReady;
    S.g_sio_timing_active = 0;
}

// The port's next event may now lie before the clock's deadline.
void clock_event_moved() {
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

// Arms nothing: the fields describe the byte whose ACK may follow. Source 1 means the card owned
// the selection and 2 means it did not; ack_complete reads it back to decide on the card handoff.
void note_pending_irq(uint8_t source) {
    S.sio_irq_pending_source = source;
    S.sio_irq_pending_slot = (uint8_t)S.selected_slot;
    S.sio_irq_pending_delay = kIrqDelay;
    S.sio_irq_pending_mc_state = (uint8_t)S.mc.state;
    S.sio_irq_pending_byte_seq = S.sio_trace_seq;
}

// Counts calls, not cycles: each register read, register write and tick moves it by one. With a
// countdown of 2 the first call leaves 1 and returns, and the second reaches 0 and fires.
void irq_tick() {
    if (!S.sio_irq_pending || S.sio_irq_countdown <= 0) return;
    if (--S.sio_irq_countdown != 0) return;
    S.sio_irq_pending = 0;
    S.sio_ack_visible_reads = 2;
    // Sampled before the status changes. If the guest has not acknowledged the last interrupt, the
    // ready and ACK bits still go up, but no second interrupt is raised.
    const bool raised = S.sio_stat & PSX_SIO_STAT_IRQ;
    S.sio_stat |= kStatReady | PSX_SIO_STAT_ACK;
    if (raised) return;
    S.sio_stat |= PSX_SIO_STAT_IRQ;
    // Read before the raise, so that sio_irq_record gets the interrupt status as it was
    // beforehand.
    const uint32_t before = psx_irq_stat();
    psx_irq_raise(PSX_IRQ_SIO, 1);
    event_ring_record_aux(kEventRaised, kEventDetail, 1);
    sio_irq_record(before);
}

void card_byte(uint8_t b) {
    S.card_byte = 1;
    // Taken before mc_process_byte, which may move the state on; sio_process_byte passes it to the
    // transaction log after the card has run.
    S.card_state_at_byte = S.mc.state;
    mc_process_byte(b);
}

// A selection's first byte (or the first byte after a finished card command).
void first_byte(uint8_t b) {
    // The slot is sampled when the byte completes, not when it was written, so a control write
    // during the shift counts.
    S.selected_slot = (S.sio_ctrl & PSX_SIO_CTRL_SLOT2) ? 1 : 0;
    if (b == 0x01) {
        // A pad address while a card command is unfinished: the store runs before the live state
        // is zeroed, so it still works on the unfinished command.
        if (S.mc.state != 0) {
            mc_store_slot(S.mc_slot);
            S.mc.state = 0;
        }
        S.active_device = 1;
        pad_process_byte(b);
        return;
    }
    if (b == 0x81) {
        mc_load_slot(S.selected_slot);
        // The address byte 0x81 starts a command afresh. A command left unfinished in this slot is
        // counted as an abort, and its transaction is closed before sio_txn_open starts the next.
        if (S.mc.state != 0) {
            sio_count_abort();
            sio_txn_close(SIO_TXN_RESELECTED);
            S.mc.state = 0;
        }
        ++S.diag.mc_probe_count;
        S.active_device = 2;
        S.mc_slot = S.selected_slot;
        S.diag.mc_last_caller = g_debug_current_func_addr;
        sio_txn_open();
        card_byte(b);
        return;
    }
    mc_load_slot(S.selected_slot);
    // A byte that is neither address can still continue an unfinished card command, provided the
    // selected slot is the one the card last ran in.
    if (S.mc.state != 0 && S.selected_slot == S.mc_slot) {
        S.active_device = 2;
        sio_txn_open();
        card_byte(b);
        return;
    }
    if (S.mc.state != 0) sio_txn_close(SIO_TXN_OTHER_SLOT);
    // Nobody answers: the guest reads 0xFF and gets no ACK. active_device stays 0, so the next
    // byte is tried as a first byte again.
    S.sio_stat = (uint16_t)((S.sio_stat | kStatReady) & ~PSX_SIO_STAT_ACK);
    S.mc.state = 0;
    S.sio_rx_data = 0xFF;
}

void shift_complete() {
    if (S.sio_shift_byte == 0x01 && card_in_data_phase()) ++S.diag.card_data_01;
    // The device raises bit 7 for this byte only; an ACK still showing from
    // the byte before must not pass for one.
    S.sio_stat &= (uint16_t)~PSX_SIO_STAT_ACK;
    sio_process_byte(S.sio_shift_byte);
    ++S.diag.counters.bytes_completed;
    S.sio_shift_active = 0;
    note_pending_irq(card_owns_selection() ? 1 : 2);
    // The device's ACK bit is only a request at this point. It is stripped here, and the guest
    // sees it when ack_complete puts it back after the delay.
    const uint16_t s = (uint16_t)(S.sio_stat & ~PSX_SIO_STAT_ACK);
    if (S.sio_stat & PSX_SIO_STAT_ACK) {
        S.sio_pending_ack = 1;
        S.sio_ack_remaining = PSX_SIO_ACK_DELAY_CYCLES;
        // The interrupt enable belongs to the byte, as latched when it was written. It has to be
        // copied before the queued byte below overwrites the shifter's copy.
        S.sio_pending_ack_irq_en = S.sio_shift_ack_irq_en;
    }
    // The queued byte moves into the shifter at the same moment, so bytes run back to back.
    // TX_IDLE goes up because the queue is free again; TX_READY is not added while the next byte
    // shifts.
    if (S.sio_tx_buffered) {
        S.sio_stat = (uint16_t)(s | PSX_SIO_STAT_RX_READY | PSX_SIO_STAT_TX_IDLE);
        ++S.sio_bus_byte_index;
        ++S.diag.promotions;
        if (S.sio_bus_owner == 1) ++S.diag.promotions_card;
        S.sio_shift_byte = S.sio_tx_buffer;
        S.sio_shift_ack_irq_en = S.sio_tx_buffer_ack_irq_en;
        S.sio_shift_active = 1;
        S.sio_shift_remaining = PSX_SIO_BYTE_CYCLES;
        S.sio_tx_buffered = 0;
        S.sio_tx_buffer = 0;
        S.sio_tx_buffer_ack_irq_en = 0;
    } else {
        S.sio_stat = (uint16_t)(s | kStatDone);
        // With an ACK still owed, timing has to stay on: sio_advance does nothing while the flag
        // is 0, and the pulse would not come.
        if (!S.sio_pending_ack) S.g_sio_timing_active = 0;
    }
}

void ack_complete() {
    S.sio_stat |= PSX_SIO_STAT_ACK;
    S.sio_pending_ack = 0;
    S.sio_ack_visible_reads = 2;
    // Either the enable latched with the byte or the one in the control register now is enough, so
    // a guest that enables the interrupt after writing the byte still gets it.
    if (!S.sio_pending_ack_irq_en && !(S.sio_ctrl & PSX_SIO_CTRL_ACK_IRQ)) return;
    S.sio_pending_ack_irq_en = 0;
    // The status bit holds off further raises until the guest acknowledges through the control
    // register.
    if (!(S.sio_stat & PSX_SIO_STAT_IRQ)) {
        S.sio_stat |= PSX_SIO_STAT_IRQ;
        const uint32_t before = psx_irq_stat();
        psx_irq_raise(PSX_IRQ_SIO, 0);
        event_ring_record_aux(kEventRaised, kEventDetail, 0);
        if (S.sio_irq_pending_source == 1 || card_owns_selection()) card_handoff_push(5, 0);
        sio_irq_record(before);
        ++S.diag.counters.ack_irqs;
    }
    if (!S.sio_shift_active && !S.sio_tx_buffered) S.g_sio_timing_active = 0;
}

// Event loop over the shifter and the ACK pulse; a shift completion and an
// ACK due at the same moment fire in that order.
void pace_walk(uint32_t budget) {
    // Each turn finds the nearer event, spends its distance and fires it, so one call can cover
    // several. With 100 cycles left on a shift, no ACK owed and a budget of 250, the byte
    // completes after 100, and the other 150 are charged to the queued byte or ACK which that
    // completion started.
    for (;;) {
        const int64_t kNone = INT64_MAX;
        // A remaining count at or below zero is due now. An idle side gets kNone, so it cannot win
        // the comparison.
        const int64_t ts = S.sio_shift_active ? (S.sio_shift_remaining > 0 ? S.sio_shift_remaining : 0) : kNone;
        const int64_t ta = S.sio_pending_ack ? (S.sio_ack_remaining > 0 ? S.sio_ack_remaining : 0) : kNone;
        const int64_t due = ts < ta ? ts : ta;
        if (due == kNone) return;
        // An event exactly at the end of the budget still fires in this call; one further off just
        // moves closer.
        if (due > (int64_t)budget) {
            if (S.sio_shift_active) S.sio_shift_remaining -= (int32_t)budget;
            if (S.sio_pending_ack) S.sio_ack_remaining -= (int32_t)budget;
            return;
        }
        budget -= (uint32_t)due;
        if (S.sio_shift_active) S.sio_shift_remaining = (int32_t)(ts - due);
        if (S.sio_pending_ack) S.sio_ack_remaining = (int32_t)(ta - due);
        if (ts <= ta) shift_complete();
        else ack_complete();
    }
}

bool pad_sync_mode() {
    // A negative value means the option has not been looked up yet. A value starting with '1'
    // turns the mode on; an unset option or any other text gives 0, and the answer is kept for
    // later writes.
    if (S.sio_pad_sync_rx < 0) {
        const char* v = psx_host_option("PSX_SIO_PAD_SYNC_RX");
        S.sio_pad_sync_rx = v && v[0] == '1';
    }
    return S.sio_pad_sync_rx;
}

// Synchronous pad mode (PSX_SIO_PAD_SYNC_RX=1): the byte is answered at
// once; only the ACK interrupt keeps its distance from the write.
void write_data_sync(uint8_t b) {
    S.g_sio_timing_active = 0;
    ++S.sio_bus_byte_index;
    // Drops a byte or ACK still being paced, so that it cannot complete in the middle of this
    // immediate exchange.
    clear_pacing();
    S.sio_bus_owner = 2;
    // Cleared for the reason given in shift_complete: the test after the byte must see this byte's
    // ACK and not the one before.
    S.sio_stat &= (uint16_t)~PSX_SIO_STAT_ACK;
    const uint16_t stat_before = S.sio_stat;
    sio_process_byte(b);
    // An ACK is delayed only when it can interrupt. With the interrupt disabled, the ACK bit the
    // device raised stays in the status at once and no timing starts.
    const bool armed = (S.sio_stat & PSX_SIO_STAT_ACK) && (S.sio_ctrl & PSX_SIO_CTRL_ACK_IRQ);
    const uint16_t stat_after = S.sio_stat;
    if (armed) {
        S.sio_stat &= (uint16_t) ~(kStatReady | PSX_SIO_STAT_ACK);
        S.sio_pending_ack = 1;
        S.sio_ack_remaining = PSX_SIO_SYNC_ACK_CYCLES;
        S.sio_pending_ack_irq_en = 1;
        S.g_sio_timing_active = 1;
        event_ring_record_aux(kEventArmed, kEventDetail, PSX_SIO_SYNC_ACK_CYCLES);
        note_pending_irq(2);
        clock_event_moved();
    } else {
        S.sio_stat |= kStatReady;
    }
    sio_card_arm_audit_record(S.active_device, S.sio_ctrl, stat_before, stat_after, armed,
                              (uint32_t)S.sio_irq_countdown);
}

void write_data(uint8_t b) {
    ++S.diag.counters.tx_writes;
    S.sio_tx_data = b;
    S.diag.last_ctrl_on_tx = S.sio_ctrl;
    sio_handoff_tx(b);
    // With transmit disabled the byte is kept in sio_tx_data and counted, but it goes no further
    // towards a device.
    if (!(S.sio_ctrl & PSX_SIO_CTRL_TX_ENABLE)) {
        ++S.diag.counters.tx_gated;
        return;
    }
    // The card keeps its paced path even in this mode. write_data_sync sets the bus owner to 2, so
    // later bytes of a pad exchange take the same route whatever their value.
    if (pad_sync_mode() && !card_owns_selection() && (S.active_device == 1 || b == 0x01 || S.sio_bus_owner == 2)) {
        write_data_sync(b);
        return;
    }
    // The first byte of a selection names the owner: 0x81 gives 1, 0x01 gives 2, anything else 3.
    // This is known at the write, whereas active_device changes only when the byte completes.
    if (S.sio_bus_byte_index == 0) S.sio_bus_owner = b == 0x81 ? 1 : (b == 0x01 ? 2 : 3);
    ++S.sio_bus_byte_index;
    const int32_t irq_en = (S.sio_ctrl & PSX_SIO_CTRL_ACK_IRQ) ? 1 : 0;
    if (S.sio_shift_active) {
        // One byte shifts and one waits. A third is dropped, and the waiting byte is kept.
        if (S.sio_tx_buffered) {
            ++S.diag.counters.tx_dropped;
            return;
        }
        S.sio_tx_buffer = b;
        S.sio_tx_buffer_ack_irq_en = irq_en;
        S.sio_tx_buffered = 1;
        // Shows the guest that the queue is full; shift_complete raises the bit again when the
        // queued byte moves up.
        S.sio_stat &= (uint16_t)~PSX_SIO_STAT_TX_IDLE;
        ++S.diag.tx_buffered_writes;
        return;
    }
    S.sio_shift_byte = b;
    S.sio_shift_ack_irq_en = irq_en;
    S.sio_stat &= (uint16_t)~kStatReady;
    S.g_sio_timing_active = 1;
    S.sio_shift_active = 1;
    S.sio_shift_remaining = PSX_SIO_BYTE_CYCLES;
    clock_event_moved();
}

void port_reset() {
    if (S.mc.state != 0) sio_count_abort();
    sio_txn_close(SIO_TXN_PORT_RESET);
    // Control ends up as 0 even though write_ctrl has just stored the new value. The reset bit
    // therefore does not read back, and a later write with select set counts as a fresh select
    // edge. The SIO1 registers are untouched.
    S.sio_mode = S.sio_ctrl = S.sio_baud = 0;
    S.sio_stat = 0x0005;
    pad_machine_idle();
    S.mc.state = 0;
    // Both slots lose their command progress here, while their FLAG bytes are left alone.
    S.mc_slots[0].state = S.mc_slots[1].state = 0;
    S.active_device = 0;
    S.sio_irq_pending = 0;
    S.sio_irq_countdown = 0;
    S.sio_ack_visible_reads = 0;
    clear_pacing();
    S.sio_bus_owner = 0;
    S.sio_bus_byte_index = 0;
    S.g_sio_timing_active = 0;
}

void deselect() {
    if (S.active_device == 2) {
        if (S.mc.state != 0) sio_txn_close(SIO_TXN_ABORTED);
        // Copies the live FLAG byte into its slot's record ahead of mc_reset_machines. The mask
        // keeps the index within the two slots.
        S.mc_slots[S.mc_slot & 1].flag = S.mc.flag;
    }
    S.g_sio_timing_active = 0;
    mc_reset_machines();
    S.sio_stat |= kStatReady;
    pad_machine_idle();
    S.active_device = 0;
    clear_pacing();
    S.sio_bus_owner = 0;
    S.sio_bus_byte_index = 0;
}

void write_ctrl(uint16_t v) {
    const uint16_t old = S.sio_ctrl;
    S.sio_ctrl = v;
    // Acknowledging comes first, so it also takes effect in a write that deselects. Zeroing the
    // read count keeps a later status read from counting down an ACK that is already gone.
    if (v & PSX_SIO_CTRL_ACK) {
        S.sio_stat &= (uint16_t) ~(PSX_SIO_STAT_ACK | PSX_SIO_STAT_IRQ);
        S.sio_ack_visible_reads = 0;
    }
    if (v & PSX_SIO_CTRL_RESET) {
        port_reset();
        return;
    }
    // Selection acts on edges against the previous value, so writing the same control word again
    // neither restarts nor ends an exchange.
    const bool old_sel = old & PSX_SIO_CTRL_SELECT, new_sel = v & PSX_SIO_CTRL_SELECT;
    const bool txen_fell = (old & PSX_SIO_CTRL_TX_ENABLE) && !(v & PSX_SIO_CTRL_TX_ENABLE);
    if (old_sel && !new_sel) {
        deselect();
        return;
    }
    // With the index back at 0, the next byte written picks the bus owner anew.
    if (!old_sel && new_sel) {
        S.sio_bus_owner = 0;
        S.sio_bus_byte_index = 0;
    }
    if (txen_fell && in_flight()) cancel_transfer_ready();
}

}  // namespace

void sio_init(void) {
    // Kept across the reset: the card's live FLAG byte and the counters and
    // sequences that readers compare over time. The synchronous pad mode
    // switch is read again at the first transmit.
    const SioState old = S;
    // The whole record is replaced, so a field that should outlive a reset has to be copied back
    // from old below.
    S = SioState{};
    S.mc.flag = old.mc.flag;
    S.sio_debug_poll_counter = old.sio_debug_poll_counter;
    S.sio_trace_seq = old.sio_trace_seq;
    S.pad_host_type_generation = old.pad_host_type_generation;
    S.pad_input_history[0].generation = old.pad_input_history[0].generation;
    S.pad_input_history[1].generation = old.pad_input_history[1].generation;
    S.diag = old.diag;
    // Host settings, not console state.
    S.g_pad_legacy_cfg = old.g_pad_legacy_cfg;
    S.sio_pads_swapped = old.sio_pads_swapped;
    S.sio_rx_data = 0xFF;
    S.sio_stat = 0x0005;
    for (int p = 0; p < 2; ++p) pad_reset_port(p);
    pad_machine_idle();
    S.mc_slots[0].flag = S.mc_slots[1].flag = 0x08;
    sio_diag_init();

    // Static, as is the clock table below, so the attached pointers stay valid after this function
    // returns.
    static const PsxSioDevice k_bus = {
        .read = sio_read,
        .write = sio_write,
        .tick = sio_tick,
        .card_handoff_on_imask = sio_card_handoff_on_imask,
        .get_seq = sio_get_seq,
        .card_protocol_active = sio_card_protocol_active,
        .cycles_to_irq = sio_cycles_to_irq,
        .reads_steady = sio_reads_steady,
        .reads_skipped = sio_reads_skipped,
    };
    psx_io_attach_sio(&k_bus);
    // The service hook does nothing because sio_advance already fires the port's events while it
    // spends the cycles.
    static const PsxClockDevice k_clock = {
        .cycles_to_event = sio_cycles_to_irq,
        .advance = sio_advance,
        .service = psx_clock_no_service,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_SIO, &k_clock);
}

uint32_t sio_read(uint32_t address) {
    count_access();
    // Runs before the register is read, so a countdown that ends on this access already shows in
    // the value returned.
    irq_tick();
    // The mask folds the mirrored segments together: 0xBF801044 becomes 0x1F801044, which is
    // offset 0x04. An address below the base wraps to a large number and reads as 0.
    switch ((address & 0x1FFFFFFFu) - kBase) {
        case 0x00:
            // Only the ready flag falls; the byte stays, so a second read returns the same data.
            S.sio_stat &= (uint16_t)~PSX_SIO_STAT_RX_READY;
            if (card_owns_selection() && card_in_data_phase())
                card_data_writes_arm(S.sio_rx_data, S.mc.state, S.mc.data_idx, S.mc_slot);
            return S.sio_rx_data;
        case 0x04: {
            const uint32_t v = S.sio_stat;
            // The value was taken before the bit is cleared. With a count of 2, two reads show the
            // ACK and the third does not.
            if (S.sio_ack_visible_reads > 0 && --S.sio_ack_visible_reads == 0)
                S.sio_stat &= (uint16_t)~PSX_SIO_STAT_ACK;
            return v;
        }
        case 0x08: return S.sio_mode;
        case 0x0A: return S.sio_ctrl;
        case 0x0E: return S.sio_baud;
        case 0x18: return S.sio1_mode;
        case 0x1A: return S.sio1_ctrl;
        case 0x1E: return S.sio1_baud;
        default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    switch ((address & 0x1FFFFFFFu) - kBase) {
        case 0x00: write_data((uint8_t)value); break;
        case 0x08: S.sio_mode = (uint16_t)value; break;
        case 0x0A: write_ctrl((uint16_t)value); break;
        case 0x0E: S.sio_baud = (uint16_t)value; break;
        case 0x18: S.sio1_mode = (uint16_t)value; break;
        // The acknowledge and reset bits are not stored, so they do not read back. SIO1 has no
        // behaviour here beyond holding its registers.
        case 0x1A: S.sio1_ctrl = (uint16_t)(value & ~(PSX_SIO_CTRL_ACK | PSX_SIO_CTRL_RESET)); break;
        case 0x1E: S.sio1_baud = (uint16_t)value; break;
        default: break;
    }
    // Runs after the write, so an acknowledge or reset takes effect before the countdown moves.
    irq_tick();
}

// An interrupt counted down by accesses, or an ACK shown for a number of
// status reads, makes each read matter; otherwise the state moves only at
// the port's events.
bool sio_reads_steady(uint32_t phys) {
    // The port's status register and the interrupt status register are the two places where a
    // polling loop can wait for this port. phys must come without segment bits.
    const bool ticks = phys == kBase + 0x04 || (phys >= 0x1F801070u && phys <= 0x1F801073u);
    if (!ticks) return phys < kBase || phys >= kBase + 0x20;  // another device's register; ours move
    if (S.sio_irq_pending && S.sio_irq_countdown > 0) return false;
    return phys != kBase + 0x04 || S.sio_ack_visible_reads == 0;
}

void sio_reads_skipped(uint32_t phys, uint64_t count) {
    if (phys != kBase + 0x04) return;
    // The host poll every 1,024 accesses, once if the skip passed one.
    const uint32_t before = S.sio_debug_poll_counter;
    S.sio_debug_poll_counter += (uint32_t)count;
    // Comparing quotients finds a crossed boundary: from 1,000, a skip of 100 goes from 0 to 1 and
    // polls, while a skip of 5,000 crosses several and still polls once.
    if (before / 1024 != S.sio_debug_poll_counter / 1024) psx_services_host_poll();
}

void sio_tick(int cycles) {
    // Zero or negative cycles skip the pacing, but the call still counts as one step for irq_tick.
    if (cycles > 0) pace_walk((uint32_t)cycles);
    irq_tick();
}

void sio_tick_quantum(void) {
    pace_walk(PSX_SIO_QUANTUM_CYCLES);
    irq_tick();
}

void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    ++S.diag.advance_called;
    // Unlike the ticks, this path does not call irq_tick, so passing time alone does not move the
    // countdown that accesses drive.
    if (!S.g_sio_timing_active) return;
    ++S.diag.advance_with_work;
    pace_walk(cycles);
}

// Distance to the port's nearest event, or 0xFFFFFFFF when there is none or the SIO interrupt is
// masked. A shift counts although it raises nothing itself, because its completion starts the ACK.
// With 500 cycles left on a shift and 120 on an ACK, the answer is 120.
uint32_t sio_cycles_to_irq(uint32_t mask) {
    if (!(mask & (1u << PSX_IRQ_SIO))) return 0xFFFFFFFFu;
    uint32_t c = (S.sio_irq_pending && S.sio_irq_countdown > 0) ? (uint32_t)S.sio_irq_countdown : 0xFFFFFFFFu;
    if (S.g_sio_timing_active) {
        if (S.sio_pending_ack && S.sio_ack_remaining > 0 && (uint32_t)S.sio_ack_remaining < c)
            c = (uint32_t)S.sio_ack_remaining;
        if (S.sio_shift_active && S.sio_shift_remaining > 0 && (uint32_t)S.sio_shift_remaining < c)
            c = (uint32_t)S.sio_shift_remaining;
    }
    return c;
}

void sio_process_byte(uint8_t b) {
    // State and counters are sampled before the byte runs, so the trace below can show what this
    // byte changed. An abort is detected by its counter having moved.
    const int32_t card_before = S.mc.state, device_before = S.active_device;
    const uint32_t aborts_before = S.diag.mc_abort_count, acks_before = S.diag.mc_ack_count;
    S.card_byte = 0;
    switch (S.active_device) {
        case 0: first_byte(b); break;
        case 1: pad_process_byte(b); break;
        case 2:
            if (S.mc.state != 0) {
                card_byte(b);
            } else if (b == 0x81) {
                // A new command in the same selection.
                sio_txn_open();
                card_byte(b);
            } else {
                // The card's command is over: this byte opens a new exchange.
                S.active_device = 0;
                first_byte(b);
            }
            break;
        default: break;
    }
    if (S.card_byte) sio_txn_card_byte(b, S.card_state_at_byte, acks_before);
    sio_trace_byte(b, card_before, device_before, S.diag.mc_abort_count != aborts_before);
}

void sio_set_pads_swapped(int on) { S.sio_pads_swapped = on ? 1 : 0; }
int sio_get_pads_swapped(void) { return S.sio_pads_swapped; }

// These peeks have no side effects: unlike sio_read, they leave RX_READY, the ACK read count and
// the countdown as they are.
uint16_t sio_peek_stat(void) { return S.sio_stat; }
uint16_t sio_peek_ctrl(void) { return S.sio_ctrl; }
uint8_t sio_peek_rx_data(void) { return S.sio_rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return S.sio_ack_visible_reads; }

// Each output pointer may be null, and that value is then skipped.
void sio_get_freeze_diag(int32_t* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         int32_t* card_active) {
    if (irq_pending) *irq_pending = S.sio_irq_pending;
    if (countdown) *countdown = S.sio_irq_countdown;
    if (stat) *stat = S.sio_stat;
    if (ctrl) *ctrl = S.sio_ctrl;
    if (card_active) *card_active = sio_card_protocol_active() ? 1 : 0;
}

uint64_t sio_get_advance_called(void) { return S.diag.advance_called; }
uint64_t sio_get_advance_with_work(void) { return S.diag.advance_with_work; }

void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    // Readers identify these values by position, so a new one must not shift the others. The array
    // has to match the size of out->v, because it is copied whole.
    const int64_t v[16] = {1,
                           PSX_SIO_QUANTUM_CYCLES,
                           S.sio_shift_active,
                           S.sio_shift_remaining,
                           S.sio_tx_buffered,
                           S.sio_pending_ack,
                           S.sio_ack_remaining,
                           S.sio_bus_owner,
                           S.sio_bus_byte_index,
                           (int64_t)S.diag.tx_buffered_writes,
                           (int64_t)S.diag.counters.tx_dropped,
                           0,
                           (int64_t)S.diag.promotions,
                           (int64_t)S.diag.promotions_card,
                           (int64_t)S.diag.card_data_01,
                           0};
    std::memcpy(out->v, v, sizeof v);
}

SioCounters sio_get_counters(void) { return S.diag.counters; }
