// Guest memory as plug-ins reach it: bus reads with their device effects,
// host-side writes, code words marked as changed, RAM blocks written as the
// host or as CD-ROM DMA, guest RAM copied into SPU RAM and into VRAM as the
// guest's own transfers would, and allocation from the mod arenas (made once
// per process: a plug-in allocates once and keeps its addresses across
// sessions). Inside a host-output call of an own-view match plan reads are
// the sandbox's peeks and nothing that changes the console is done.
#include <cstring>

#include "psx_code_tracking.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_mod_services.h"
#include "psx_spu.h"
#include "mod_runtime_state.h"

namespace PSXMorvekV4 {

uint8_t mod_sandbox_read_byte(uint32_t a) {
    uint32_t w = 0;
    return psx_peek_word(a & ~3u, &w) ? uint8_t(w >> 8 * (a & 3u)) : 0;
}
uint16_t mod_sandbox_read_half(uint32_t a) {
    if (a & 1u) return uint16_t(mod_sandbox_read_byte(a) | mod_sandbox_read_byte(a + 1) << 8);
    uint32_t w = 0;
    return psx_peek_word(a & ~3u, &w) ? uint16_t((a & 2u) ? w >> 16 : w) : 0;
}
uint32_t mod_sandbox_read_word(uint32_t a) {
    uint32_t w = 0;
    if (!(a & 3u)) return psx_peek_word(a, &w) ? w : 0;
    for (uint32_t i = 0; i < 4; ++i) w |= uint32_t(mod_sandbox_read_byte(a + i)) << 8 * i;
    return w;
}

}  // namespace PSXMorvekV4

namespace {

// A host-output plug-in of an own-view plan never writes guest memory: the
// peer's machine would not see the write.
bool writes_dropped() {
    if (psx_mod_host_output_scope()) return true;
    if (!PSXMorvekV4::mod_runtime_state().netplay_own_view) return false;
    const auto* plugin = static_cast<const PSXMorvekV4::ModResolution::Plugin*>(g_psx_mod_hook_context.plugin);
    return plugin && plugin->netplay_host_output;
}

}  // namespace

uint8_t psx_mod_read_byte(uint32_t address) {
    return psx_mod_host_output_scope() ? PSXMorvekV4::mod_sandbox_read_byte(address) : psx_read_byte(address);
}
uint16_t psx_mod_read_half(uint32_t address) {
    return psx_mod_host_output_scope() ? PSXMorvekV4::mod_sandbox_read_half(address) : psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address) {
    return psx_mod_host_output_scope() ? PSXMorvekV4::mod_sandbox_read_word(address) : psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
    if (!writes_dropped()) psx_host_write_byte(address, value);
}
void psx_mod_write_half(uint32_t address, uint16_t value) {
    if (!writes_dropped()) psx_host_write_half(address, value);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!writes_dropped()) psx_host_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    psx_mod_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
    if ((!data && length) || writes_dropped()) return 0;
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

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

namespace {
// [address, address + length) lies in main RAM, through any segment.
bool in_ram(uint32_t address, uint64_t length) {
    return address <= 0xBFFFFFFF && (address & 0x1FFFFFFF) + length <= memory_get_ram_bytes();
}
}  // namespace

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector) {
    if ((!data && length) || psx_mod_host_output_scope()) return 0;
    return dma_host_cdrom_write(address, data, length, sector) ? 1 : 0;
}

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int finish) {
    if (guest_address % 4 || length % 4 || spu_address % 8 || spu_address > 0x7FFFF || length > 0x80000 ||
        !in_ram(guest_address, length) || psx_mod_host_output_scope())
        return 0;
    // A manual transfer: the address register, the control register's
    // transfer mode 2, the words through the data port, the mode cleared.
    constexpr uint32_t kAddress = 0x1F801DA6, kControl = 0x1F801DAA;
    psx_write_half(kAddress, spu_address / 8);
    const uint16_t control = psx_read_half(kControl);
    psx_write_half(kControl, (control & ~0x30u) | 0x20u);
    for (uint32_t at = 0; at < length; at += 4) spu_dma_write(psx_mod_read_word(guest_address + at));
    if (finish) psx_write_half(kControl, control & ~0x30u);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
    if (x > 1023 || y > 511 || width < 1 || width > 1024 || height < 1 || height > 512 || guest_address % 4 ||
        psx_mod_host_output_scope())
        return 0;
    const uint32_t words = (width * height + 1) / 2;
    if (!in_ram(guest_address, uint64_t(words) * 4)) return 0;
    // As the system library's image load: DMA off, cache cleared, the copy
    // command, then each word named with its guest address.
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000);
    gpu_write_gp0(0x01000000);
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    for (uint32_t i = 0; i < words; ++i) {
        gpu_set_gp0_source(guest_address + 4 * i);
        gpu_write_gp0(psx_mod_read_word(guest_address + 4 * i));
    }
    if (words > 15) gpu_write_gp1(0x04000002);
    return 1;
}
