// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear), registers 0x1F801080-0x1F8010F7.
#pragma once

#include <cstdint>

// Bookkeeping read by the bus, tracing and overlay capture.
extern int g_dma_exec_depth;        // positive while DMA code moves words
extern int32_t g_dma_cur_ch;        // channel being executed, -1 for none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_get_dpcr();
uint32_t dma_get_dicr();
