// SIO0 controller/memory-card port (0x1F801040-0x1F80104F) and the SIO1
// registers behind it (mode, control and baud stored, nothing attached).
//
// The port: registers, the time of every byte on the wire (1,088 cycles a
// byte, one byte in the shifter and one in the transmit buffer), the ACK
// pulse 170 cycles after an acknowledged byte and IRQ 7 when control bit 12
// asks for it. Each completed byte goes to the device the selection
// addressed: the pad protocol (first byte 0x01) or the memory-card protocol
// (first byte 0x81: identify, read and write sector of the card images in
// psx_memcard.h; an absent card answers 0xFF without ACK).
//
// sio_init attaches the port to the memory bus (psx_io_attach_sio) and to
// the guest clock (PSX_CLOCK_SRC_SIO); console bring-up calls it after the
// interrupt controller. Pacing is event driven: sio_advance returns at once
// while nothing is in flight and sio_cycles_to_irq tells the clock when the
// next shift or ACK falls due. Register access never allocates.
//
// Ports (console ports and card slots) are 0 and 1; a host call with another
// port does nothing and a getter answers its neutral value. Everything here
// runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    PSX_SIO_BYTE_CYCLES = 1088,
    PSX_SIO_ACK_DELAY_CYCLES = 170,
    PSX_SIO_SYNC_ACK_CYCLES = 1258,  // synchronous pad mode: write to ACK
    PSX_SIO_QUANTUM_CYCLES = 64,
    PSX_SIO_STAT_TX_READY = 1u << 0,
    PSX_SIO_STAT_RX_READY = 1u << 1,
    PSX_SIO_STAT_TX_IDLE = 1u << 2,
    PSX_SIO_STAT_ACK = 1u << 7,
    PSX_SIO_STAT_IRQ = 1u << 9,
    PSX_SIO_CTRL_TX_ENABLE = 1u << 0,
    PSX_SIO_CTRL_SELECT = 1u << 1,
    PSX_SIO_CTRL_ACK = 1u << 4,
    PSX_SIO_CTRL_RESET = 1u << 6,
    PSX_SIO_CTRL_ACK_IRQ = 1u << 12,
    PSX_SIO_CTRL_SLOT2 = 1u << 13,
    // Mouse presses latched this long before a poll are still reported.
    PSX_SIO_MOUSE_LATCH_CYCLES = 8467200,
};

// Device in a console port.
enum SioPortDevice : uint8_t { SIO_DEVICE_STANDARD = 0, SIO_DEVICE_MOUSE = 1, SIO_DEVICE_GUNCON = 3 };
// Type of a standard controller.
enum SioPadType : uint8_t { SIO_PAD_DIGITAL = 0, SIO_PAD_DUALSHOCK = 1, SIO_PAD_JOGCON = 2, SIO_PAD_NEGCON = 3 };
// Pending host type request: none, toggle digital/analog, or a SioPadType.
enum : uint8_t { SIO_PAD_REQ_NONE = 0xFF, SIO_PAD_REQ_TOGGLE = 0xFE };

// ---------------------------------------------------------------------------
// The port.
// ---------------------------------------------------------------------------
// Power-on reset of the port, both pad ports and both card machines.
void sio_init(void);
// Register access by physical address; the value's low 16 bits (8 for data)
// are used. Offsets without a register read 0 and ignore writes.
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Pacing walk over `cycles` when positive, then one tick of the delayed
// interrupt. The bus calls sio_tick(0) before every I_STAT read.
void sio_tick(int cycles);
// Poll skip's questions (PsxSioDevice::reads_steady, reads_skipped).
bool sio_reads_steady(uint32_t phys);
void sio_reads_skipped(uint32_t phys, uint64_t count);
// Pacing walk over one 64-cycle quantum, then one delayed-interrupt tick.
void sio_tick_quantum(void);
// Guest time passes (0 does nothing; nothing in flight returns at once).
void sio_advance(uint32_t cycles);
// Cycles to the port's next event; 0xFFFFFFFF when bit 7 of mask is clear or none.
uint32_t sio_cycles_to_irq(uint32_t mask);
// One completed byte to the device layer (the pacing walk and the
// synchronous pad mode call it).
void sio_process_byte(uint8_t byte);
// The interrupt controller calls it on every I_MASK write: once the card
// hand-off tracer is armed, bit 7 falling or rising is recorded.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Byte trace sequence: advances with every completed byte.
uint32_t sio_get_seq(void);
// The live card machine or a slot's saved machine is mid-transaction.
bool sio_card_protocol_active(void);

// The two pads exchanged between the ports (0/1).
void sio_set_pads_swapped(int on);
int sio_get_pads_swapped(void);

// Side-effect-free peeks.
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
// Fills the non-null pointers: delayed interrupt pending, its countdown,
// status, control, a card transaction active.
void sio_get_freeze_diag(int32_t* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         int32_t* card_active);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);

// Pacing state, in this order: 1 (pacing present), 64 (quantum), shift
// active, shift remaining, transmit buffered, ACK pending, ACK remaining, bus
// owner, bus byte index, writes buffered, writes dropped (shifter and buffer
// full), 0, buffered bytes promoted, promotions while the card owned the bus,
// 0x01 bytes completed in the card's data phase, 0.
struct SioPaceState {
    int64_t v[16];
};
void sio_get_pace_state(SioPaceState* out);

// Counters: data writes, writes lost with transmit disabled, writes dropped
// with shifter and buffer full, completed bytes, ACK interrupts raised.
struct SioCounters {
    uint64_t tx_writes;
    uint64_t tx_gated;
    uint64_t tx_dropped;
    uint64_t bytes_completed;
    uint64_t ack_irqs;
};
SioCounters sio_get_counters(void);

// ---------------------------------------------------------------------------
// Pad protocol.
// ---------------------------------------------------------------------------
// Legacy configuration behaviour (0/1): the 0x45-0x4D replies come without
// configuration mode and 0x43/0x44 parameters change nothing. Setting it
// clears both ports' configuration mode. Start-up sets it.
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
// Applies a type change at once (press history reset and JogCon fields
// cleared on a change; into or out of NeGcon also clears configuration mode,
// mode lock and rumble).
void pad_commit_type(int port, uint8_t type);

// ---------------------------------------------------------------------------
// Pad state for the host. Button words are active low (0xFFFF: nothing
// pressed); sticks are left X, left Y, right X, right Y, 0x80 centred.
// ---------------------------------------------------------------------------
struct PadInputHistory {
    uint32_t last_pressed;  // active-high mask at the last write
    uint32_t generation;  // advanced at every reset; never 0 after the first
    uint32_t presses[16];  // new presses per bit of the button word
};

void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int on);
int sio_get_pad_connected(int port);
void sio_set_port_device(int port, int kind);
int sio_get_port_device(int port);
void sio_set_pad_config_capable(int port, int on);
int sio_get_pad_config_capable(int port);

// Immediate type changes (start-up, settings changes between frames).
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_reset_dualshock(int port);
int sio_get_pad_analog(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_mode_locked(int port);

// Type requests, applied by the pad protocol at its next idle point.
void sio_request_pad_type(int port, int type);
// The type a request asked for that the pad protocol has not taken yet; -1
// none (or a mode toggle).
int sio_get_pad_type_request(int port);
// How many type requests the port was given, even of the type it has (then
// none stays pending): a frame's sampling asked one when the count moved.
uint32_t sio_pad_type_asks(int port);
// The analog button: 1 when the toggle was taken (or cancelled a pending one).
int sio_toggle_pad_mode(int port);
uint64_t sio_pad_host_type_generation(void);

// Input writes, every frame before the guest polls.
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
// What a GunCon on the port reports (0 when the port holds none).
int sio_get_guncon_state(int port, uint16_t* buttons, uint16_t* x, uint16_t* y);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_latch_press(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_mouse_clear_input(int port);

// Reads.
uint16_t sio_get_pad_buttons(void);
uint32_t sio_get_pad_buttons_slot(int port);  // 0xFFFFFFFF for a bad port
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_negcon(int port, uint8_t out[3]);
int sio_get_pad_rumble(int port, uint8_t* small_out, uint8_t* large_out);
int sio_get_pad_jogcon_motor(int port, uint8_t* command_out, uint8_t* strength_out);
int sio_get_resolved_digital_pad(int port, PadInputHistory* out);

// Both ports to one canonical state when a netplay match starts.
void sio_netplay_canonicalize_session_pads(void);

// ---------------------------------------------------------------------------
// Memory-card protocol.
// ---------------------------------------------------------------------------
// The replay code calls it right after the card images were exchanged under
// the guest: every transaction in flight (live or saved) then fails.
void sio_cards_replaced(void);
// The deferred netplay present asks whether to hold the frame for a card
// transaction: 1 while one is active and bytes keep flowing, 0 once the port
// has been silent for ten NTSC frames (5,644,800 cycles) or none is active.
int sio_hold_present_for_card(void);
enum : uint32_t { PSX_SIO_CARD_HOLD_CYCLES = 5644800u };

// ---------------------------------------------------------------------------
// Snapshot: the whole port as one packed little-endian block with no header,
// identified by its length: 655 bytes now; 571, 567, 563 and 547 are older
// layouts read with defaults for what they lack. Card images are not in it.
// A block is checked whole before anything is applied: a refused one leaves
// the port as it was. Write it with the devices synced to the clock (as save
// states do); a restore moves the clock's deadline to the port's next event.
// ---------------------------------------------------------------------------
struct SioSnapshotSections {
    uint32_t end[5];  // registers, pad machine, card machines, pacing, peripherals
};
unsigned sio_snapshot_bytes(void);
int sio_snapshot_write(uint8_t* buffer);  // sio_snapshot_bytes() bytes; 1
int sio_snapshot_validate(const uint8_t* data, size_t length);  // 1 when read would restore it
int sio_snapshot_read(const uint8_t* data, size_t length);  // 1 restored, 0 refused
void sio_snapshot_section_ends(SioSnapshotSections* out);

// ---------------------------------------------------------------------------
// Diagnostics: fixed rings written on the emulation thread, read by the
// debug server on the same thread. Nothing here changes what the guest sees.
// ---------------------------------------------------------------------------
enum : uint32_t {
    SIO_TRACE_RING = 1048576u,
    SIO_IRQ_RING = 1048576u,
    SIO_TXN_RING = 65536u,
    SIO_CARD_HANDOFF_RING = 256u,
    SIO_TXN_BYTES = 256u,
};

struct SioTraceEntry {
    uint32_t seq;
    uint8_t byte, reply;
    uint8_t card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t aborted;
    uint8_t countdown;  // clamped to 255
    uint8_t in_exception;
    uint8_t guest_byte;  // guest memory at 0x00007514
    uint32_t sr;
    uint8_t slot0_state, slot1_state;
};

struct SioIrqEntry {
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t i_stat_before, i_stat_after;
    uint32_t card_state;
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t guest_byte;
    uint8_t source, slot, delay;
};

// Outcomes of a card transaction record.
enum : uint8_t {
    SIO_TXN_OPEN = 0,
    SIO_TXN_COMPLETE = 1,
    SIO_TXN_RESELECTED = 2,
    SIO_TXN_PORT_RESET = 3,
    SIO_TXN_OTHER_SLOT = 4,
    SIO_TXN_REJECTED = 5,
    SIO_TXN_ABORTED = 6,
    SIO_TXN_NOT_GOOD = 7,
};

struct SioCardTxn {
    uint32_t number;
    uint32_t first_seq, last_seq;
    uint32_t opener, closer;
    uint8_t slot;
    uint8_t command;
    int16_t sector;  // -1 until known
    uint16_t acked_probes;
    uint8_t state_at_close;
    uint8_t outcome;
    uint16_t byte_count;
    uint8_t sent[SIO_TXN_BYTES];
    uint8_t replies[SIO_TXN_BYTES];
};

// Kinds: 1 read aborted after three bytes, 2 SIO interrupt unmasked, 3
// masked, 4 card byte written, 5 card ACK interrupt raised.
struct CardHandoffEntry {
    uint8_t kind, value;
    uint16_t i_mask;  // & 0x7FF
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t mc_state;
    uint64_t cycle;
};

struct CardArmAudit {
    uint32_t total, armed, no_ack, ack_without_irq_enable;
    uint16_t ctrl, stat_before, stat_after;
    uint32_t countdown;
};

uint32_t sio_get_trace(const SioTraceEntry** buf_out, uint32_t* idx_out);
uint32_t sio_get_irq_ring(const SioIrqEntry** buf_out, uint32_t* idx_out);
uint32_t sio_get_card_txns(const SioCardTxn** buf_out, uint32_t* idx_out, int* open_out);
const SioCardTxn* sio_get_card_txn_live(void);
const CardHandoffEntry* sio_get_card_handoff(uint32_t* idx_out, uint32_t* count_out);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void card_handoff_push(uint8_t kind, uint8_t value);
// 21 values: card, pad, none in turn: total, armed, no ACK, ACK without
// interrupt enable, control, status before, status after.
void sio_get_card_arm_audit(uint32_t out[21]);
uint32_t sio_get_card_arm_countdown_after(void);
// kind 2 card, 1 pad, other none.
const CardArmAudit* sio_card_arm_audit_record(int kind, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                                              int armed, uint32_t countdown);

uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
