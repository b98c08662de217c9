// Hands the drive's ports and DMA channel 3 ends to the bus.
#include "cdrom_internal.h"
#include "psx_cdrom.h"
#include "psx_io.h"

namespace {

bool dma_ready_adapter() { return cdrom_dma_ready() != 0; }
uint32_t word_count_adapter() { return uint32_t(cdrom_dma_sector_word_count()); }

// What the DMA history records of the drive around each transfer.
void drive_debug_values(uint32_t out[PSX_CD_DRIVE_VALUES]) {
    using cdrom_detail::g_cd;
    out[0] = g_cd.stat_reg;
    out[1] = g_cd.mode_reg;
    out[2] = uint32_t(g_cd.last_sector_lba);
    out[3] = uint32_t(g_cd.fifo.size);
    out[4] = uint32_t(g_cd.fifo.pos);
    out[5] = g_cd.fifo.pos < g_cd.fifo.size ? 1u : 0u;
}

}  // namespace

void cdrom_attach_to_bus(void) {
    static const PsxCdromDevice k_dev = {
        .read = cdrom_read,
        .write = cdrom_write,
        .dma_ready = dma_ready_adapter,
        .dma_read = cdrom_dma_read,
        .dma_sector_word_count = word_count_adapter,
        .get_setloc_lba = cdrom_get_setloc_lba,
        .debug_values = drive_debug_values,
        .cycles_to_irq = cdrom_cycles_to_irq,
    };
    psx_io_attach_cdrom(&k_dev);
}

void cdrom_detach_from_bus(void) { psx_io_attach_cdrom(nullptr); }
