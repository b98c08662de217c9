// Mod memory arenas: a 1 MiB mod arena (guest 0x9F000000, physical
// 0x1F000000) and an 8 MiB GPU-DMA arena (guest 0x80800000, physical
// 0x00800000). Bump-allocated, guest-visible below their used length,
// journaled page by page during render passes, saved as one blob.
#pragma once

#include <cstdint>

enum : uint32_t {
    PSX_MOD_MEMORY_CAPACITY = 0x100000,
    PSX_MOD_MEMORY_BASE = 0x9F000000,
    PSX_MOD_MEMORY_PHYS = 0x1F000000,
    PSX_MOD_GPU_DMA_CAPACITY = 0x800000,
    PSX_MOD_GPU_DMA_BASE = 0x80800000,
    PSX_MOD_GPU_DMA_PHYS = 0x00800000,
    PSX_RP_JOURNAL_TAG_MOD = 0,
    PSX_RP_JOURNAL_TAG_GPU_DMA = 0x100,
};

extern uint8_t mod_memory[PSX_MOD_MEMORY_CAPACITY];
extern uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_CAPACITY];
extern uint32_t mod_memory_used;
extern uint32_t mod_gpu_dma_memory_used;

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t node_addr);
uint32_t psx_gpu_packet_key(uint32_t addr);
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t addr, uint32_t length);
int psx_mod_write_gpu_draw_memory(uint32_t guest_addr, const void* src, uint32_t length);
// In the used part of the GPU-DMA arena: [offset, offset + n), offset from 0x800000.
int psx_mod_gpu_dma_in_used(uint32_t offset, uint32_t n);

uint32_t psx_mod_memory_snapshot_bytes();
uint32_t psx_mod_memory_layout_cookie();
void psx_mod_memory_snapshot_write(uint8_t* dst);
int psx_mod_memory_snapshot_validate(const uint8_t* blob, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* blob, uint32_t size);

int rp_mod_journal(uint8_t* base, uint32_t tag, uint32_t offset, uint32_t length);
void render_pass_mod_arenas_rollback();
uint64_t render_pass_mod_arenas_hash();
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session();
