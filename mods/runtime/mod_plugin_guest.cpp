// Guest memory as plug-ins reach it: bus reads with their device effects,
// host-side writes, code words marked as changed, RAM blocks written as the
// host, and allocation from the mod arenas (made once per process: a plug-in
// allocates once and keeps its addresses across sessions).
#include <cstring>

#include "psx_code_tracking.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_mod_services.h"

uint8_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address); }
uint16_t psx_mod_read_half(uint32_t address) { return psx_read_half(address); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }

void psx_mod_write_byte(uint32_t address, uint8_t value) { psx_host_write_byte(address, value); }
void psx_mod_write_half(uint32_t address, uint16_t value) { psx_host_write_half(address, value); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_host_write_word(address, value); }

void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    psx_mod_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
    if (!data && length) return 0;
    if (address > 0xBFFFFFFF) return 0;
    const uint64_t phys = address & 0x1FFFFFFF;
    if (phys + length > memory_get_ram_bytes()) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t at = address, left = length;
    // Bytes up to the first word boundary, whole words, then the rest.
    for (; left && (at & 3); --left) psx_host_write_byte(at++, *p++);
    for (; left >= 4; left -= 4, at += 4, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        psx_host_write_word(at, w);
    }
    for (; left; --left) psx_host_write_byte(at++, *p++);
    return 1;
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) { return psx_mod_memory_alloc(size, alignment); }

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}
