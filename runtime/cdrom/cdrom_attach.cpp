// Hands the drive's ports and DMA channel 3 ends to the bus.
#include "psx_cdrom.h"
#include "psx_io.h"

static bool dma_ready_adapter() { return cdrom_dma_ready() != 0; }
static uint32_t word_count_adapter() { return uint32_t(cdrom_dma_sector_word_count()); }

void cdrom_attach_to_bus(void) {
    static const PsxCdromDevice k_dev = {
        cdrom_read, cdrom_write, dma_ready_adapter, cdrom_dma_read, word_count_adapter, cdrom_get_setloc_lba, nullptr};
    psx_io_attach_cdrom(&k_dev);
}

void cdrom_detach_from_bus(void) { psx_io_attach_cdrom(nullptr); }
