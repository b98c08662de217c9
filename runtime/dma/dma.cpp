// DMA controller registers.
#include <cstring>

#include "psx_dma.h"

// Keeps the register file of the seven DMA channels with the shared control and interrupt
// registers. Addresses are cut to physical first, so the mirrored segments reach the same
// register. Full-word writes take the masked path too, which leaves one place for the write rules.
int g_dma_exec_depth;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

namespace {
struct Channel {
    uint32_t madr, bcr, chcr;
};
Channel s_ch[7];
uint32_t s_dpcr = 0x07654321u;
uint32_t s_dicr;

uint32_t dicr_reported() {
    // Bit 31 is worked out at each read: set by bit 15, or by bit 23 with a flag in bits 24 to 30.
    // A stored 0x01800000 reads as 0x81800000.
    bool flag = (s_dicr & 0x8000u) || ((s_dicr & 0x800000u) && (s_dicr & 0x7F000000u));
    return (s_dicr & 0x7FFFFFFFu) | (flag ? 0x80000000u : 0);
}
}  // namespace

void dma_init() {
    std::memset(s_ch, 0, sizeof s_ch);
    s_dpcr = 0x07654321u;
    s_dicr = 0;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
}

uint32_t dma_read(uint32_t addr) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p == 0x1F8010F0u) return s_dpcr;
    if (p == 0x1F8010F4u) return dicr_reported();
    if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        // Channels lie 16 bytes apart: 0x1F8010A8 gives index 2 and offset 8, its chcr.
        const Channel& c = s_ch[(p - 0x1F801080u) >> 4];
        switch (p & 0xC) {
        case 0: return c.madr;
        case 4: return c.bcr;
        case 8: return c.chcr;
        default: return 0;
        }
    }
    return 0;
}

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    uint32_t p = addr & 0x1FFFFFFFu;
    uint32_t* r = nullptr;
    if (p == 0x1F8010F0u) r = &s_dpcr;
    else if (p == 0x1F8010F4u) {
        uint32_t keep = s_dicr & ~mask;
        uint32_t v = value & mask;
        // Writing 1 clears a flag and writing 0 keeps it: flags 0x03000000 written with 0x01000000
        // leave 0x02000000.
        uint32_t flags = (s_dicr & 0x7F000000u) & ~(v & 0x7F000000u & mask);
        s_dicr = (keep & ~0x7F000000u) | (v & 0x00FF807Fu) | flags;
        return;
    } else if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        Channel& c = s_ch[(p - 0x1F801080u) >> 4];
        switch (p & 0xC) {
        case 0: r = &c.madr; break;
        case 4: r = &c.bcr; break;
        case 8: r = &c.chcr; break;
        default: return;
        }
    }
    // Bits outside the mask keep their value; an address that matched no register is ignored.
    if (r) *r = (*r & ~mask) | (value & mask);
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
uint32_t dma_get_dpcr() { return s_dpcr; }
uint32_t dma_get_dicr() { return dicr_reported(); }
