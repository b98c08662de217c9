// Interrupt controller registers and the Cause.IP2 link.
#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"

// Keeps the interrupt status register and mirrors into the CPU's Cause word whether an unmasked
// line is pending. Raising, acknowledging, attaching a Cause pointer and initialising go through
// the same refresh, which does nothing until a pointer is attached.
PsxIrqRegs g_psx_irq_regs;

namespace {
uint32_t* s_cause_ptr;
PsxIrqTraceOps s_trace;
}  // namespace

void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) *s_cause_ptr |= PSX_CAUSE_IP2;
    else *s_cause_ptr &= ~PSX_CAUSE_IP2;
}

void psx_irq_raise(uint32_t irq, int tag) {
    g_psx_irq_regs.i_stat |= 1u << (irq & 31);
    psx_irq_refresh_cause_ip2();
    if (__builtin_expect(s_trace.raised != nullptr, 0)) s_trace.raised(irq, tag);
}

bool psx_irq_attach_trace(const PsxIrqTraceOps* ops) { return psx_ops_attach(s_trace, ops, "interrupt trace"); }

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    if (cause) psx_irq_refresh_cause_ip2();
}
uint32_t* psx_irq_get_cause_ptr() { return s_cause_ptr; }

void psx_irq_ack_masked(uint32_t bits, uint32_t lane_mask) {
    uint32_t& stat = g_psx_irq_regs.i_stat;
    const uint32_t before = stat;
    // Only lines with a 0 in bits and a 1 in lane_mask are cleared: with stat 0x5, bits 0x4 and a
    // full lane, bit 0 drops and 0x4 stays.
    stat ^= stat & ~bits & lane_mask & PSX_IRQ_LINES_MASK;
    if ((before & 1) && !(stat & 1)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

void interrupts_init() {
    g_psx_irq_regs = {};
    psx_irq_delivery_reset();
    psx_irq_refresh_cause_ip2();
}
