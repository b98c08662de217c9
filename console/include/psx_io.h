// Device attachment for the I/O register window and the DMA channel ends.
//
// One rule for reaching a device:
//  - The on-board devices (DMA controller, root counters, interrupt
//    controller) are part of the bus: they are always linked, the bus and
//    each other call them by name (dma_*, timers_*, psx_irq_*), and they
//    reach the clock through their PsxClockDevice slot like every device.
//  - Every other device (GPU, MDEC, CD-ROM, SPU, serial port) is reached only
//    through the table it hands the bus at its own init:
//
//     static const PsxGpuDevice k_gpu = {.read_gpustat = gpu_read_gpustat, ...};
//     void gpu_init() { ...; psx_io_attach_gpu(&k_gpu); }
//
//  - Services above the console (save states, netplay, debug server, ...)
//    are never called by a device: they register in psx_services.h.
//
// The table is copied, and only whole: every slot is filled (a device with
// nothing to do in a slot fills it with a named no-op), and a table with an
// empty slot is refused (psx_attach.h; the attach answers false and the bus
// keeps what it had). Passing null detaches the device. A device never
// attached, or detached, behaves as a port with nothing behind it: reads
// answer 0 (the serial port's tick, progress and hand-off calls do nothing,
// "cycles to interrupt" answers 0xFFFFFFFF, DMA ends are never ready) and
// writes are dropped. Each unattached device logs once the first time the
// guest touches it. RAM, scratchpad and ROM never go through these tables.
#pragma once

#include <cstdint>

// The device register window (physical addresses).
inline bool psx_io_in_window(uint32_t phys) { return phys >= 0x1F801000u && phys <= 0x1F803FFFu; }

struct PsxGpuDevice {
    uint32_t (*read_gpustat)();
    uint32_t (*read_gpuread)();
    void (*set_gp0_source)(uint32_t guest_addr);
    void (*write_gp0)(uint32_t word);
    void (*write_gp1)(uint32_t command);
    // DMA channel 2: one linked-list node's captured words (source address of
    // each word resolved through the GPU-DMA arena by the GPU).
    void (*submit_gp0_node)(uint32_t node_addr, uint32_t count, const uint32_t* words);
    // Stepped linked-list walk: a node of `count` words begins at node_addr.
    void (*set_gp0_linked_list_node)(uint32_t node_addr, uint32_t count);
    // Interrupt controller side: a vertical blank was raised.
    void (*vblank_tick)();
    // The widescreen UI pre-pass. A one-pass walk hands over its nodes
    // before submitting them (list_begin answers 1 when they are wanted);
    // a stepped walk gets a walk-ahead at its start and each header it
    // reads (set_gp0_linked_list_node checks the node's words).
    int (*list_begin)();
    void (*list_node)(uint32_t node_addr, uint32_t header, const uint32_t* words);
    void (*list_end)();
    void (*list_walk_ahead)(uint32_t start_addr);
    void (*list_header)(uint32_t node_addr, uint32_t header);
};

struct PsxMdecDevice {
    uint32_t (*read)(uint32_t addr);  // 0x1F801820 / 0x1F801824
    void (*write)(uint32_t addr, uint32_t value);
    // DMA channels 0 (in) and 1 (out).
    bool (*dma_write_ready)();
    bool (*dma_read_ready)();
    void (*dma_write_word)(uint32_t word);
    uint32_t (*dma_write_words)(const uint32_t* words, uint32_t count);
    uint32_t (*dma_read_word)();
    void (*debug_dma_in_end)(uint32_t addr, uint32_t words);  // statistics of channel 0
};

enum : int { PSX_CD_DRIVE_VALUES = 6 };
struct PsxCdromDevice {
    uint32_t (*read)(uint32_t addr);  // 0x1F801800-0x1F801803
    void (*write)(uint32_t addr, uint32_t value);
    // DMA channel 3.
    bool (*dma_ready)();
    uint32_t (*dma_read)();
    uint32_t (*dma_sector_word_count)();
    int32_t (*get_setloc_lba)();  // -1 for none
    // The drive values kept in the DMA history: status, mode, buffered sector,
    // then the data buffer's size, read position and whether it has data left.
    void (*debug_values)(uint32_t out[PSX_CD_DRIVE_VALUES]);
    // Cycles until the drive raises line 2 (for enabled lines in the mask), -1 none.
    int32_t (*cycles_to_irq)(uint32_t device_mask);
};

struct PsxSpuDevice {
    uint16_t (*read)(uint32_t addr);  // 0x1F801C00-0x1F801FFF
    void (*write)(uint32_t addr, uint32_t value);
    uint16_t (*ctrl_read)();  // bit 6 = SPU IRQ enable
    // DMA channel 4.
    void (*dma_write)(uint32_t word);
    uint32_t (*dma_read)();
    void (*audio_trace_event)(uint32_t kind, uint32_t a, uint32_t b);
};

struct PsxSioDevice {
    uint32_t (*read)(uint32_t addr);  // 0x1F801040-0x1F80105F
    void (*write)(uint32_t addr, uint32_t value);
    void (*tick)(int steps);  // before every I_STAT read
    void (*card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
    uint32_t (*get_seq)();
    bool (*card_protocol_active)();
    uint32_t (*cycles_to_irq)(uint32_t imask);
    // Whether a read of `phys` (the port's status, or I_STAT, which ticks the
    // port) would change nothing but the port's access count, now and until
    // the port's next event; and those reads, made as skipped (poll skip).
    bool (*reads_steady)(uint32_t phys);
    void (*reads_skipped)(uint32_t phys, uint64_t count);
};

bool psx_io_attach_gpu(const PsxGpuDevice* dev);
bool psx_io_attach_mdec(const PsxMdecDevice* dev);
bool psx_io_attach_cdrom(const PsxCdromDevice* dev);
bool psx_io_attach_spu(const PsxSpuDevice* dev);
bool psx_io_attach_sio(const PsxSioDevice* dev);

// The attached tables (never null; every entry is null while the device is
// not attached). Read-only views for the DMA controller and the interrupt
// controller.
const PsxGpuDevice* psx_io_gpu();
const PsxMdecDevice* psx_io_mdec();
const PsxCdromDevice* psx_io_cdrom();
const PsxSpuDevice* psx_io_spu();
const PsxSioDevice* psx_io_sio();

// Calls used by the runtime's own modules; safe while the device is not
// attached (they answer as an empty port does).
uint16_t psx_io_spu_ctrl_read();
void psx_io_sio_tick(int steps);
void psx_io_sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t psx_io_sio_get_seq();
bool psx_io_sio_reads_steady(uint32_t phys);
void psx_io_sio_reads_skipped(uint32_t phys, uint64_t count);
bool psx_io_sio_card_protocol_active();
uint32_t psx_io_sio_cycles_to_irq(uint32_t imask);
void psx_io_gpu_vblank_tick();
int32_t psx_io_cdrom_cycles_to_irq(uint32_t device_mask);  // -1 none

// I/O register dispatch of the bus, by physical address, without the sync,
// count and trace (those are the bus's). Width 4, 2 or 1.
uint32_t psx_io_read(uint32_t phys, unsigned width);
void psx_io_write(uint32_t phys, uint32_t value, unsigned width);
