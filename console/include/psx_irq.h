// Interrupt controller: I_STAT (0x1F801070), I_MASK (0x1F801074) and the
// link to the CPU's Cause.IP2 (bit 10).
//
// Lines (bit of I_STAT/I_MASK): 0 vertical blank, 2 CD-ROM, 3 DMA, 4/5/6 root
// counters 0/1/2, 7 controller and memory-card port, 9 SPU. Bits 1, 8 and 10
// exist and are never raised.
#pragma once

#include <cstdint>

enum : uint32_t {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_LINES_MASK = 0x7FF,
    PSX_CAUSE_IP2 = 1u << 10,
};

// Controller registers, owned by this module and reached only through the
// functions below (I_MASK is always stored masked to 0x7FF).
struct PsxIrqRegs {
    uint32_t i_stat;
    uint32_t i_mask;
};
extern PsxIrqRegs g_psx_irq_regs;

inline uint32_t psx_irq_stat() { return g_psx_irq_regs.i_stat; }
inline uint32_t psx_irq_mask() { return g_psx_irq_regs.i_mask; }
// Plain stores (save states, checkpoints, reset): no trace and no Cause
// update; the caller calls psx_irq_refresh_cause_ip2 afterwards.
inline void psx_irq_set_stat(uint32_t v) { g_psx_irq_regs.i_stat = v; }
inline void psx_irq_set_mask(uint32_t v) { g_psx_irq_regs.i_mask = v & PSX_IRQ_LINES_MASK; }

// Sets bit irq of I_STAT, refreshes Cause.IP2, passes (irq, tag) to the
// device trace.
void psx_irq_raise(uint32_t irq, int tag);
// The device trace's observer of every raise (line, the raiser's tag),
// attached by the debug server while that trace is armed; same attach rules
// as the device tables (psx_attach.h).
struct PsxIrqTraceOps {
    void (*raised)(uint32_t irq, int tag);
};
bool psx_irq_attach_trace(const PsxIrqTraceOps* ops);
// Cause bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; no other Cause bit changes.
void psx_irq_refresh_cause_ip2();
// Registers the CPU context's Cause word; refreshes IP2 at once when non-null.
void psx_irq_set_cause_ptr(uint32_t* cause);
uint32_t* psx_irq_get_cause_ptr();

// Guest register access (the bus decodes the addresses and lanes).
// Acknowledge: lines 0..10 inside lane_mask written as 0 are cleared; a
// cleared line 0 counts in g_vblank_ack_count; then IP2 is refreshed.
void psx_irq_ack_masked(uint32_t bits, uint32_t lane_mask);
// I_MASK write through the bus: replaces the lane, records the mask-write
// trace, tells the serial port, refreshes IP2 (width in bits: 32, 16, 8).
void interrupt_write_mask_masked(uint32_t bits, uint32_t lane_mask, int width);

// Reset at start-up: zeroes I_STAT and I_MASK.
void interrupts_init();
