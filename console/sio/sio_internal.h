// State of the SIO module: the port, the pad ports and the card machines,
// all in one struct so the port snapshot can cover it field by field.
#pragma once

#include <cstdint>

#include "psx_sio.h"

// The card protocol machine: the live one and each slot's saved copy.
struct McSlotState {
    int32_t state;
    uint8_t command;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;
    uint8_t flag = 0x08;  // the card's FLAG byte
};

struct SioState {
    // Registers.
    uint8_t sio_tx_data;
    uint8_t sio_rx_data = 0xFF;
    uint16_t sio_stat = 0x0005;
    uint16_t sio_mode, sio_ctrl, sio_baud;
    uint16_t sio1_mode, sio1_ctrl, sio1_baud;

    // Device selection.
    int32_t active_device;  // 0 none yet, 1 pad, 2 memory card
    int32_t selected_slot;
    int32_t sio_pads_swapped;
    int32_t sio_bus_owner;  // by first byte: 0 none, 1 card, 2 pad, 3 other
    uint32_t sio_bus_byte_index;

    // Transfer pacing.
    int32_t sio_shift_active;
    uint8_t sio_shift_byte;
    int32_t sio_shift_remaining;
    int32_t sio_shift_ack_irq_en;
    int32_t sio_tx_buffered;
    uint8_t sio_tx_buffer;
    int32_t sio_tx_buffer_ack_irq_en;
    int32_t sio_pending_ack;
    int32_t sio_ack_remaining;
    int32_t sio_pending_ack_irq_en;
    int32_t g_sio_timing_active;
    int32_t sio_ack_visible_reads;

    // Delayed interrupt (only a snapshot restore arms it).
    int32_t sio_irq_pending;
    int32_t sio_irq_countdown;
    uint8_t sio_irq_pending_source;
    uint8_t sio_irq_pending_slot;
    uint8_t sio_irq_pending_delay;
    uint8_t sio_irq_pending_mc_state;
    uint32_t sio_irq_pending_byte_seq;

    int32_t sio_pad_sync_rx = -1;  // -1 not read yet, else 0/1
    uint32_t sio_debug_poll_counter;
    uint32_t sio_trace_seq;  // byte trace sequence: bytes completed so far
    // Whether the byte being dispatched went to the card protocol, and the
    // card's state as that byte reached it.
    uint8_t card_byte;
    int32_t card_state_at_byte;

    // Pad ports.
    uint8_t pad_connected;  // bit n: port n
    uint8_t pad_device_kind[2];
    uint8_t pad_analog[2];
    uint8_t pad_analog_device[2];
    uint8_t pad_supports_config[2];
    uint8_t pad_in_config[2];
    uint8_t analog_mode_locked[2];
    uint8_t pad_type_req[2];
    uint16_t pad_buttons[2];
    uint8_t pad_stick[2][4];
    uint8_t pad_negcon_analog[2][3];
    uint8_t pad_rumble_map[2][6];
    uint8_t pad_rumble_small[2], pad_rumble_large[2];
    uint8_t pad_jogcon_motor_command[2];
    uint8_t pad_jogcon_motor_strength[2];
    int8_t pad_jogcon_last_steering[2];
    uint16_t guncon_data[2][3];
    uint8_t mouse_buttons[2];
    int16_t mouse_motion[2][2];
    uint8_t mouse_pressed[2];
    uint64_t mouse_press_cycle[2][2];
    PadInputHistory pad_input_history[2];
    uint64_t pad_host_type_generation;

    // Pad transfer machine.
    int32_t pad_state;  // 0 idle, 1 address accepted, 2 replying
    uint8_t pad_current_cmd;
    uint8_t pad_response[34];
    uint8_t pad_response_len;
    uint8_t pad_response_idx;
    int32_t pad_active_logical;
    int32_t g_pad_legacy_cfg;

    // Live card machine, the slot of the current (or last) card transaction
    // and the two slots' saved machines.
    McSlotState mc;
    int32_t mc_slot;
    McSlotState mc_slots[2];

    // Presentation hold for a card transaction (host side, not snapshotted).
    int32_t card_hold_armed;
    uint64_t card_hold_cycle;
    uint32_t card_hold_seq;

    // Diagnostic counters: not guest state, kept across sio_init.
    struct Diag {
        SioCounters counters;
        uint64_t tx_buffered_writes;
        uint64_t promotions;
        uint64_t promotions_card;
        uint64_t card_data_01;
        uint32_t mc_probe_count;  // card address bytes at a selection's start
        uint32_t mc_ack_count;  // presence acknowledged
        uint32_t mc_cmd_count;
        uint32_t mc_read_count;
        uint32_t mc_read_done;
        uint32_t mc_last_caller;
        uint32_t mc_abort_count;
        uint32_t mc_abort_state;
        uint32_t mc_abort_ctrl;
        uint32_t mc_max_state;
        uint32_t last_ctrl_on_tx;
        uint64_t advance_called;
        uint64_t advance_with_work;
    } diag;
};

extern SioState g_sio;

inline bool sio_port_ok(int port) { return port == 0 || port == 1; }

// A GunCon at rest: nothing pressed, aim at (1, 10).
inline void sio_guncon_idle(int p) {
    g_sio.guncon_data[p][0] = 0xFFFF;
    g_sio.guncon_data[p][1] = 1;
    g_sio.guncon_data[p][2] = 10;
}

// Pad protocol (pad_protocol.cpp).
void pad_process_byte(uint8_t byte);
void pad_machine_idle(void);
void pad_reset_port(int port);  // power-on state of one port
void pad_history_reset(int port);

// Memory-card protocol (memcard_protocol.cpp).
void mc_process_byte(uint8_t byte);
void mc_load_slot(int slot);
void mc_store_slot(int slot);
void mc_reset_machines(void);  // live state and both slots idle; data and FLAG bytes stay

// Diagnostics (sio_diag.cpp): trace, interrupt, transaction and hand-off
// records. Transaction records open at a card byte's dispatch and close on
// the card's return to idle or when the port ends the transaction.
void sio_diag_init(void);  // no transaction record open
void sio_txn_open(void);  // when none is open
void sio_txn_close(uint8_t outcome);  // an open record, state at close = live card state
void sio_txn_card_byte(uint8_t byte, int32_t state_before, uint32_t acks_before);
void sio_trace_byte(uint8_t byte, int32_t card_before, int32_t device_before, bool aborted);
void sio_irq_record(uint32_t i_stat_before);
void sio_handoff_tx(uint8_t byte);  // data register write
// An abort of a mid-transaction card (reselected or port reset).
void sio_count_abort(void);
