// SIO0 controller/memory-card port (0x1F801040-0x1F80104F) and the SIO1
// registers behind it, in the form the console core needs until pads and
// memory cards exist: registers, byte pacing (1,088 cycles a byte, one byte
// in the shifter and one buffered) and a bus with nothing attached, so every
// byte answers 0xFF with no ACK and no interrupt.
//
// sio_init attaches the port to the memory bus (psx_io_attach_sio) and to
// the guest clock (PSX_CLOCK_SRC_SIO). Console bring-up calls it after the
// interrupt controller.
#pragma once

#include <cstdint>

enum : uint32_t {
    PSX_SIO_BYTE_CYCLES = 1088,
    PSX_SIO_STAT_TX_READY = 1u << 0,
    PSX_SIO_STAT_RX_READY = 1u << 1,
    PSX_SIO_STAT_TX_IDLE = 1u << 2,
    PSX_SIO_STAT_ACK = 1u << 7,
    PSX_SIO_STAT_IRQ = 1u << 9,
};

void sio_init(void);
// Register access by physical address; the value's low 16 bits (8 for data) are used.
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Pacing walk over `steps` cycles when positive, then one tick of the delayed
// interrupt. The bus calls sio_tick(0) before every I_STAT read.
void sio_tick(int steps);
// Guest time passes (0 does nothing).
void sio_advance(uint32_t cycles);
// Cycles to the port's next event; 0xFFFFFFFF when bit 7 of mask is clear or none.
uint32_t sio_cycles_to_irq(uint32_t mask);
// Memory-card hand-off tracking: never active here.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Progress sequence: changes with every completed byte.
uint32_t sio_get_seq(void);
// A memory-card exchange is in progress: never, with no card attached.
bool sio_card_protocol_active(void);

// Side-effect-free peeks.
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
// Counters: data writes, writes dropped (transmit disabled or shifter and
// buffer full), completed bytes, sio_advance calls (all / with work).
struct SioCounters {
    uint64_t tx_writes;
    uint64_t tx_gated;
    uint64_t tx_dropped;
    uint64_t bytes_completed;
    uint64_t advance_called;
    uint64_t advance_with_work;
};
SioCounters sio_get_counters(void);
