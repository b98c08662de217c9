// State shared by the DMA controller's source files.
#pragma once

#include "psx_mod_memory.h"

#include <cstdint>

#include "psx_dma.h"

namespace psx_dma {

enum : uint32_t {
    CHCR_TO_DEVICE = 1u << 0,
    CHCR_STEP_BACK = 1u << 1,
    CHCR_START = 1u << 24,
    CHCR_TRIGGER = 1u << 28,
    kOtcWritable = CHCR_START | CHCR_TRIGGER | (1u << 30),
};

struct Channel {
    uint32_t madr, bcr, chcr;
};
struct AsyncTransfer {
    uint8_t active, started;
    uint32_t total, remaining, budget, start;
};
struct Delayed {
    uint8_t active;
    uint32_t words, countdown;
};

extern Channel channels[7];
extern uint32_t dpcr;
extern uint32_t dicr;
extern AsyncTransfer s_mdec_in, s_mdec_out, s_cdrom;
extern Delayed delayed_complete[7];
extern PsxGpuLinkedList gpu_linked_list;
extern uint32_t s_dma_ch_initiator_pc[7];

inline bool channel_enabled(uint32_t ch) { return (dpcr >> (4 * ch + 3)) & 1; }
inline uint32_t dicr_reported() {
    bool flag = (dicr & 0x8000u) || ((dicr & 0x800000u) && (dicr & 0x7F000000u));
    return (dicr & 0x7FFFFFFFu) | (flag ? 0x80000000u : 0);
}

// A linked-list header whose next address has bit 23 set ends the list: 0xFFFFFF
// is the usual marker, any other such address is past RAM and ends it with the
// bus error flag. Addresses a mod maps for GPU lists are followed instead.
inline bool ll_end_marker(uint32_t next) {
    return (next & 0x800000u) && (next == 0xFFFFFFu || !psx_mod_gpu_dma_read_view(next & 0xFFFFFCu, 4));
}

void complete_transfer(uint32_t ch);
void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before);
void device_event(uint32_t kind, uint32_t value, uint32_t aux);

// GPU linked-list side.
void gpu_ll_start_transfer();
void gpu_ll_advance(uint32_t cycles);
void gpu_ll_cancel_transfer();
void gpu_ll_reset();
extern uint64_t s_chcr2_reads_walk;

}  // namespace psx_dma
