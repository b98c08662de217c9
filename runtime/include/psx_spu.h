// Sound processor as the guest's registers see it, in the form the console
// core needs until the voice engine and mixer exist: the 512-byte register
// window at 0x1F801C00 with its computed reads, the current-volume window
// at 0x1F801E00, 512 KiB of sound RAM behind the transfer port and DMA
// channel 4, key-on/key-off latches and the SPU interrupt (IRQ 9) when a
// transfer touches the IRQ address. No voice plays yet: envelopes read 0
// and no block is fetched.
//
// spu_init attaches the SPU to the memory bus (psx_io_attach_spu). Console
// bring-up calls it after the SIO port and before the CD-ROM drive.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t { PSX_SPU_RAM_BYTES = 0x80000u };

void spu_init(void);
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read(void);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
// Control bits 15 and 6 set and the IRQ flag clear.
int spu_irq_can_raise(void);

uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
// Copies min(len, 0x80000 - offset) bytes; 0 for a null dst or offset past the end.
size_t spu_ram_peek(uint32_t offset, void* dst, size_t len);

// Transfer address (bytes), IRQ flag, key latches and end flags for diagnostics.
uint32_t spu_transfer_addr(void);
uint8_t spu_irq_flag(void);
uint32_t spu_kon_latch(void);
uint32_t spu_koff_latch(void);
uint32_t spu_endx_latch(void);
uint32_t spu_key_on_count(void);
