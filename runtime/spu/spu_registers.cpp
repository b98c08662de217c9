// SPU register file, sound RAM, transfer port and IRQ address test.
#include "psx_spu.h"

#include <cstring>
#include <vector>

#include "psx_io.h"
#include "psx_irq.h"
#include "psx_spu_cd_audio.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint32_t kVolBase = 0x1F801E00u;
// Works as a wrap mask only while the RAM size is a power of two.
constexpr uint32_t kRamMask = PSX_SPU_RAM_BYTES - 1;

// Indices into spu_regs, which holds 16-bit registers, hence byte offset / 2: control at 0x1AA is
// entry 0xD5.
enum : uint32_t {
    R_MAIN_L = 0x180 / 2,
    R_MAIN_R = 0x182 / 2,
    R_KON_LO = 0x188 / 2,
    R_KON_HI = 0x18A / 2,
    R_KOFF_LO = 0x18C / 2,
    R_KOFF_HI = 0x18E / 2,
    R_ENDX_LO = 0x19C / 2,
    R_ENDX_HI = 0x19E / 2,
    R_REV_BASE = 0x1A2 / 2,
    R_IRQ_ADDR = 0x1A4 / 2,
    R_XFER_ADDR = 0x1A6 / 2,
    R_XFER_DATA = 0x1A8 / 2,
    R_CTRL = 0x1AA / 2,
    R_STAT = 0x1AE / 2,
    R_CUR_MAIN_L = 0x1B8 / 2,
    R_CUR_MAIN_R = 0x1BA / 2,
};

// Raw values as last written, covering 0x200 bytes from kBase. Some registers read back from other
// state instead; see spu_read.
uint16_t spu_regs[256];
std::vector<uint8_t> spu_ram(PSX_SPU_RAM_BYTES);
// Sweep levels: 24 voices x (left, right), then the main pair.
int16_t s_level[25][2];
uint32_t kon_latch, koff_latch, endx_latch;
uint8_t irq_flag;
uint32_t transfer_addr;
uint32_t capture_pos;
uint32_t rev_cur;
uint32_t key_on_count;

// Needs both control bits: 15 enables the SPU, 6 its interrupt.
bool irq_enabled() { return (spu_regs[R_CTRL] & 0x8000u) && (spu_regs[R_CTRL] & 0x40u); }

// Tests an access of len bytes against the IRQ address, which counts in 8-byte units. Address
// 0x1006 with length 4 touches units 0x200 and 0x201, so either one matches. The flag is a latch:
// further hits raise nothing until a control write clears it.
void irq_check(uint32_t a, uint32_t len) {
    if (!irq_enabled()) return;
    a &= kRamMask;
    for (uint32_t u = a / 8; u <= (a + len - 1) / 8; ++u) {
        if ((u & 0xFFFFu) == spu_regs[R_IRQ_ADDR]) {
            if (!irq_flag) {
                irq_flag = 1;
                psx_irq_raise(PSX_IRQ_SPU, (int)(u * 8));
            }
            return;
        }
    }
}

// With bit 15 clear the register holds a fixed volume at half scale, so 0x3FFF becomes level
// 0x7FFE. With bit 15 set (sweep) the level stays where it was.
void volume_write(int16_t* level, uint16_t v) {
    if (!(v & 0x8000u)) *level = (int16_t)(uint16_t)(v << 1);
}

// Reads the volume register itself: a fixed volume comes back as written, while current_volume
// gives it doubled. In sweep mode both return the level.
int16_t volume_read(const int16_t* level, uint16_t reg) { return (reg & 0x8000u) ? *level : (int16_t)reg; }

int16_t current_volume(const int16_t* level, uint16_t reg) {
    return (reg & 0x8000u) ? *level : (int16_t)(uint16_t)(reg << 1);
}

// Clears the end flag of each voice in the mask and counts it, so keying the same voice again
// counts again.
void key_on(uint32_t mask) {
    for (uint32_t v = 0; v < 24; ++v) {
        if (mask & (1u << v)) {
            endx_latch &= ~(1u << v);
            ++key_on_count;
        }
    }
}

}  // namespace

void spu_init(void) {
    std::memset(spu_regs, 0, sizeof spu_regs);
    std::fill(spu_ram.begin(), spu_ram.end(), 0);
    std::memset(s_level, 0, sizeof s_level);
    kon_latch = koff_latch = endx_latch = 0;
    irq_flag = 0;
    transfer_addr = 0;
    capture_pos = 0;
    rev_cur = 0;
    key_on_count = 0;
    spu_cd_audio_reset();
    static const PsxSpuDevice k_bus = {
        .read = spu_read,
        .write = spu_write,
        .ctrl_read = spu_ctrl_read,
        .dma_write = spu_dma_write,
        .dma_read = spu_dma_read,
        .audio_trace_event = audio_trace_event,
    };
    psx_io_attach_spu(&k_bus);
}

uint16_t spu_read(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    // The current-volume window starts right after the register file, so it must be handled before
    // the range test below rejects it. Address 0x1F801E06 has offset 6: voice 1, right channel,
    // register entry 9.
    if (p >= kVolBase && p < kVolBase + 0x60) {
        uint32_t off = p - kVolBase;
        uint32_t voice = off / 4, ch = (off / 2) & 1;
        return (uint16_t)current_volume(&s_level[voice][ch], spu_regs[voice * 8 + ch]);
    }
    if (p < kBase || p >= kBase + 0x200) return 0;
    const uint32_t r = (p - kBase) / 2;
    if (r < 24 * 8) {
        // Each voice has eight registers; fields 0 and 1 are its left and right volume.
        uint32_t voice = r / 8, field = r & 7;
        if (field <= 1) return (uint16_t)volume_read(&s_level[voice][field], spu_regs[r]);
        if (field == 6) return 0;  // current ADSR level: no voice plays
        return spu_regs[r];
    }
    switch (r) {
        case R_MAIN_L: return (uint16_t)volume_read(&s_level[24][0], spu_regs[r]);
        case R_MAIN_R: return (uint16_t)volume_read(&s_level[24][1], spu_regs[r]);
        case R_ENDX_LO: return (uint16_t)(endx_latch & 0xFFFFu);
        case R_ENDX_HI: return (uint16_t)((endx_latch >> 16) & 0xFFu);
        case R_STAT: {
            uint16_t c = spu_regs[R_CTRL];
            // Bits 0-5 mirror control, bit 6 is the latched interrupt, bit 7 copies control bit 5,
            // and bit 11 is bit 9 of capture_pos, showing which capture half is current.
            return (uint16_t)((c & 0x3Fu) | (irq_flag ? 0x40u : 0u) | ((c & 0x20u) << 2) |
                              ((capture_pos & 0x200u) << 2));
        }
        case R_CUR_MAIN_L: return (uint16_t)current_volume(&s_level[24][0], spu_regs[R_MAIN_L]);
        case R_CUR_MAIN_R: return (uint16_t)current_volume(&s_level[24][1], spu_regs[R_MAIN_R]);
        default: return spu_regs[r];
    }
}

void spu_write(uint32_t address, uint32_t value) {
    const uint32_t p = address & 0x1FFFFFFFu;
    // The current-volume window is outside this range, so writes to it are ignored and leave no
    // trace event.
    if (p < kBase || p >= kBase + 0x200) return;
    const uint16_t v = (uint16_t)value;
    audio_trace_event(1, address, v);
    const uint32_t r = (p - kBase) / 2;
    // Stored before the switch because irq_check reads the control and IRQ address registers from
    // here; stored later, it would test the old values.
    spu_regs[r] = v;
    if (r < 24 * 8) {
        uint32_t voice = r / 8, field = r & 7;
        if (field <= 1) volume_write(&s_level[voice][field], v);
        return;
    }
    switch (r) {
        case R_MAIN_L: volume_write(&s_level[24][0], v); break;
        case R_MAIN_R: volume_write(&s_level[24][1], v); break;
        case R_KON_LO:
            kon_latch = (kon_latch & 0xFFFF0000u) | v;
            // Passes only the half just written, not the whole latch; otherwise writing one half
            // would key the other half's voices again.
            key_on(v);
            break;
        case R_KON_HI:
            kon_latch = (kon_latch & 0xFFFFu) | ((uint32_t)v << 16);
            key_on((uint32_t)v << 16);
            break;
        case R_KOFF_LO: koff_latch = (koff_latch & 0xFFFF0000u) | v; break;
        case R_KOFF_HI: koff_latch = (koff_latch & 0xFFFFu) | ((uint32_t)v << 16); break;
        case R_REV_BASE: rev_cur = (uint32_t)v * 8; break;
        // A new IRQ address is compared with the current transfer address at once, without waiting
        // for a transfer.
        case R_IRQ_ADDR: irq_check(transfer_addr, 2); break;
        case R_XFER_ADDR:
            // The register counts 8-byte units: 0x0200 means byte 0x1000, and 0xFFFF gives
            // 0x7FFF8.
            transfer_addr = ((uint32_t)v * 8) & 0x7FFF8u;
            irq_check(transfer_addr, 2);
            break;
        case R_XFER_DATA:
            // Checked before the address moves on, so the test covers the halfword being written.
            irq_check(transfer_addr, 2);
            if (transfer_addr + 1 < PSX_SPU_RAM_BYTES) {
                spu_ram[transfer_addr] = (uint8_t)v;
                spu_ram[transfer_addr + 1] = (uint8_t)(v >> 8);
            }
            transfer_addr = (transfer_addr + 2) & kRamMask;
            break;
        case R_CTRL:
            // Clearing bit 6 is how the guest acknowledges the interrupt. Setting it tests the
            // current transfer address immediately.
            if (!(v & 0x40u)) irq_flag = 0;
            else irq_check(transfer_addr, 2);
            break;
        default: break;
    }
}

uint16_t spu_ctrl_read(void) { return spu_regs[R_CTRL]; }

// Stores a word low byte first. One that would run past the end of RAM is not stored, but the
// address still advances and wraps.
void spu_dma_write(uint32_t word) {
    irq_check(transfer_addr, 4);
    if (transfer_addr + 3 < PSX_SPU_RAM_BYTES) {
        for (int i = 0; i < 4; ++i) spu_ram[transfer_addr + i] = (uint8_t)(word >> (8 * i));
    }
    transfer_addr = (transfer_addr + 4) & kRamMask;
}

// Reads also trip the IRQ address and move the same transfer address as writes. A word running
// past the end reads as 0.
uint32_t spu_dma_read(void) {
    irq_check(transfer_addr, 4);
    uint32_t w = 0;
    if (transfer_addr + 3 < PSX_SPU_RAM_BYTES) {
        for (int i = 0; i < 4; ++i) w |= (uint32_t)spu_ram[transfer_addr + i] << (8 * i);
    }
    transfer_addr = (transfer_addr + 4) & kRamMask;
    return w;
}

int spu_dma_ready(void) { return 1; }

// False while the flag is latched, since irq_check would then raise nothing.
int spu_irq_can_raise(void) { return irq_enabled() && !irq_flag; }

// Direct access: reads and writes through this pointer neither test the IRQ address nor move the
// transfer address.
uint8_t* spu_get_ram(void) { return spu_ram.data(); }
uint8_t* spu_get_ram_ptr(void) { return spu_ram.data(); }
uint32_t spu_get_ram_bytes(void) { return PSX_SPU_RAM_BYTES; }

// Copies without side effects and returns the bytes copied, cut at the end of RAM: 16 bytes asked
// for at 4 before the end gives 4.
size_t spu_ram_peek(uint32_t offset, void* dst, size_t len) {
    if (!dst || offset > kRamMask) return 0;
    size_t n = len < PSX_SPU_RAM_BYTES - offset ? len : PSX_SPU_RAM_BYTES - offset;
    std::memcpy(dst, spu_ram.data() + offset, n);
    return n;
}

uint32_t spu_transfer_addr(void) { return transfer_addr; }
uint8_t spu_irq_flag(void) { return irq_flag; }
uint32_t spu_kon_latch(void) { return kon_latch; }
uint32_t spu_koff_latch(void) { return koff_latch; }
uint32_t spu_endx_latch(void) { return endx_latch; }
uint32_t spu_key_on_count(void) { return key_on_count; }
