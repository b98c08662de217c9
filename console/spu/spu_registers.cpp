// SPU register file, sound RAM, transfer port, IRQ address test, event ring
// and the debug getters.
#include <cstring>

#include "psx_debug.h"
#include "psx_io.h"
#include "psx_le.h"
#include "psx_audio_trace.h"
#include "psx_spu_cd_audio.h"
#include "spu_internal.h"

// Holds the SPU state that the mixer, reverb, private voices and snapshots share, and maps the
// guest's register and DMA accesses onto it. Reads and writes from the guest first catch the mixer
// up, so each access meets the state of its own moment. A write is then stored in the register
// array before its side effects run: key on and off, address latches, transfers and IRQ tests.
// Interrupts and key events also go into a ring for debugging. The debug getters copy state
// without catching up, so they do not disturb the emulation.
SpuModule g_spu;

namespace {

constexpr uint32_t kSpuBase = 0x1F801C00u;
// This block begins right where the 0x200 bytes of ordinary registers end. It has no slot in the
// register array, so spu_read must test for it before the general range check, and spu_write
// ignores it.
constexpr uint32_t kVolBase = 0x1F801E00u;

void volume_write(SpuSweepEnv& e, uint16_t v) {
    if (!(v & 0x8000u)) e.level = (int16_t)(uint16_t)(v << 1);
    e.counter = 0;
}

// A fixed volume reads back as written, not as the doubled level; only in sweep mode does the
// moving level show.
int16_t volume_reg_read(const SpuSweepEnv& e, uint16_t reg) { return (reg & 0x8000u) ? e.level : (int16_t)reg; }

// Bits 24 to 31 are ignored because the loop stops at the last hardware voice.
void key_on_mask(uint32_t mask) {
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v)
        if (mask & (1u << v)) spu_voice_key_on(v);
}

void key_off_mask(uint32_t mask) {
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v)
        if (mask & (1u << v)) spu_voice_key_off(v);
}

uint32_t reg_pair(uint32_t lo) { return g_spu.c.regs[lo] | ((uint32_t)g_spu.c.regs[lo + 1] << 16); }

}  // namespace

void spu_irq_hit(uint32_t unit) {
    // The flag latches: further matches raise nothing until the guest writes the control register
    // with its IRQ bit clear.
    if (g_spu.c.irq_flag) return;
    g_spu.c.irq_flag = 1;
    psx_irq_raise(PSX_IRQ_SPU, (int)(unit * 8));
    // Units are 8 bytes, so unit 0x200 is logged as address 0x1000. 0xFF names no voice, which
    // keeps the register copy in spu_event_record from running.
    spu_event_record(SPU_EV_IRQ, 0xFF, unit * 8);
}

void spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr) {
    // With history off the counters still advance, so spu_event_total does not depend on the
    // diagnostic setting.
    if (!g_psx_diag_history) {
        ++g_spu.events.seq;
        ++g_spu.events.idx;
        return;
    }
    // Masking instead of a modulo needs a ring size that is a power of two. It also keeps the slot
    // right when the 32-bit index wraps.
    SpuEvent& e = g_spu.events.entries[g_spu.events.idx & (SPU_EVENT_RING_ENTRIES - 1)];
    e = SpuEvent{};
    e.seq = g_spu.events.seq;
    e.frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.v = (uint8_t)voice;
    e.addr = addr;
    if (voice < SPU_VOICES) {
        const uint16_t* r = spu_voice_regs(voice);
        e.pitch = r[SPU_VR_PITCH];
        e.adsr_lo = r[SPU_VR_ADSR_LO];
        e.adsr_hi = r[SPU_VR_ADSR_HI];
        e.vol_l = r[SPU_VR_VOL_L];
        e.vol_r = r[SPU_VR_VOL_R];
    }
    ++g_spu.events.seq;
    ++g_spu.events.idx;
}

uint64_t spu_event_total(void) { return g_spu.events.seq; }

// Copies the newest entries, oldest of them first. With 10 events recorded and n = 4, first is 6
// and entries 6 to 9 come out.
uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t avail = g_spu.events.seq < SPU_EVENT_RING_ENTRIES ? g_spu.events.seq : uint64_t(SPU_EVENT_RING_ENTRIES);
    uint32_t k = (uint32_t)(n < avail ? n : avail);
    uint32_t first = g_spu.events.idx - k;
    for (uint32_t i = 0; i < k; ++i) out[i] = g_spu.events.entries[(first + i) & (SPU_EVENT_RING_ENTRIES - 1)];
    return k;
}

void spu_event_reset(void) {
    // Only slots ever written can be non-zero.
    uint64_t used = g_spu.events.seq < SPU_EVENT_RING_ENTRIES ? g_spu.events.seq : uint64_t(SPU_EVENT_RING_ENTRIES);
    std::memset(g_spu.events.entries, 0, (size_t)used * sizeof(SpuEvent));
    g_spu.events.seq = 0;
    g_spu.events.idx = 0;
}

void spu_init(void) {
    spu_banks_reset();
    std::memset(&g_spu.c, 0, sizeof g_spu.c);
    std::memset(g_spu.ram, 0, sizeof g_spu.ram);
    spu_event_reset();
    spu_mixer_stats_reset();
    spu_cd_ring_clear();
    spu_mixer_reset();
    // Static, because its address is handed to the I/O layer and must stay valid after this
    // function returns.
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
    spu_catch_up();
    const SpuCore& c = g_spu.c;
    // Dropping the top three bits makes the mirrors equal: 0xBF801C00 and 0x9F801C00 both become
    // 0x1F801C00.
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= kVolBase && p < kVolBase + 0x60) {
        uint32_t off = p - kVolBase;
        // Four bytes per voice, left then right: offset 0x0A gives voice 2, channel 1, whose
        // register is index 17.
        uint32_t voice = off / 4, ch = (off / 2) & 1;
        return (uint16_t)spu_volume_now(c.sweep_voice[voice][ch], c.regs[voice * 8 + ch]);
    }
    if (p < kSpuBase || p >= kSpuBase + 0x200) return 0;
    const uint32_t r = (p - kSpuBase) / 2;
    if (r < SPU_HW_VOICES * 8) {
        uint32_t voice = r / 8, field = r & 7;
        // The two volume fields are numbers 0 and 1, so the field doubles as the channel index
        // into the sweep pair.
        if (field <= SPU_VR_VOL_R) return (uint16_t)volume_reg_read(c.sweep_voice[voice][field], c.regs[r]);
        if (field == SPU_VR_ENV) return (uint16_t)c.voices[voice].env;
        return c.regs[r];
    }
    switch (r) {
        case SPU_R_MAIN_L: return (uint16_t)volume_reg_read(c.sweep_main[0], c.regs[r]);
        case SPU_R_MAIN_R: return (uint16_t)volume_reg_read(c.sweep_main[1], c.regs[r]);
        case SPU_R_ENDX_LO: return (uint16_t)(c.endx_latch & 0xFFFFu);
        case SPU_R_ENDX_HI: return (uint16_t)((c.endx_latch >> 16) & 0xFFu);
        case SPU_R_STAT: {
            uint16_t ctrl = c.regs[SPU_R_CTRL];
            // Bits 0 to 5 mirror control, bit 6 is the IRQ flag, bit 7 repeats control bit 5, and
            // bit 11 tells which half of the capture buffer is in use. Control 0xC020 with the
            // flag set and capture_pos 0x200 reads as 0x08E0.
            return (uint16_t)((ctrl & 0x3Fu) | (c.irq_flag ? 0x40u : 0u) | ((ctrl & 0x20u) << 2) |
                              ((c.capture_pos & 0x200u) << 2));
        }
        case SPU_R_CUR_MAIN_L: return (uint16_t)spu_volume_now(c.sweep_main[0], c.regs[SPU_R_MAIN_L]);
        case SPU_R_CUR_MAIN_R: return (uint16_t)spu_volume_now(c.sweep_main[1], c.regs[SPU_R_MAIN_R]);
        default: return c.regs[r];
    }
}

void spu_write(uint32_t address, uint32_t value) {
    spu_catch_up();
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < kSpuBase || p >= kSpuBase + 0x200) return;
    SpuCore& c = g_spu.c;
    const uint16_t v = (uint16_t)value;
    audio_trace_event(1, address, v);
    const uint32_t r = (p - kSpuBase) / 2;
    // Stored before the side effects because they work from the register array; spu_irq_can_raise,
    // for one, reads control from there.
    c.regs[r] = v;
    if (r < SPU_HW_VOICES * 8) {
        uint32_t voice = r / 8, field = r & 7;
        if (field <= SPU_VR_VOL_R) volume_write(c.sweep_voice[voice][field], v);
        else if (field == SPU_VR_REPEAT) c.voices[voice].repeat_addr = ((uint32_t)v * 8) & 0x7FFF0u;
        return;
    }
    switch (r) {
        case SPU_R_MAIN_L: volume_write(c.sweep_main[0], v); break;
        case SPU_R_MAIN_R: volume_write(c.sweep_main[1], v); break;
        case SPU_R_KON_LO:
            // The latch keeps the other half, but only the bits of this write start voices.
            // Otherwise a write to one half would restart voices of the other.
            c.kon_latch = (c.kon_latch & 0xFFFF0000u) | v;
            key_on_mask(v);
            break;
        case SPU_R_KON_HI:
            c.kon_latch = (c.kon_latch & 0xFFFFu) | ((uint32_t)v << 16);
            // Shifted so that bit 0 of the high register means voice 16.
            key_on_mask((uint32_t)v << 16);
            break;
        case SPU_R_KOFF_LO:
            c.koff_latch = (c.koff_latch & 0xFFFF0000u) | v;
            key_off_mask(v);
            break;
        case SPU_R_KOFF_HI:
            c.koff_latch = (c.koff_latch & 0xFFFFu) | ((uint32_t)v << 16);
            key_off_mask((uint32_t)v << 16);
            break;
        // Writing the base also restarts the reverb's walk at the beginning of its new work area.
        case SPU_R_REV_BASE: c.rev_cur = (uint32_t)v * 8; break;
        // The new IRQ address may already equal the waiting transfer address, so the test runs at
        // once and not just on the next transfer.
        case SPU_R_IRQ_ADDR: spu_irq_check(c.transfer_addr, 2); break;
        case SPU_R_XFER_ADDR:
            c.transfer_addr = ((uint32_t)v * 8) & 0x7FFF8u;
            spu_irq_check(c.transfer_addr, 2);
            break;
        case SPU_R_XFER_DATA:
            // The test uses the address about to be written, so it has to come before the
            // increment.
            spu_irq_check(c.transfer_addr, 2);
            if (c.transfer_addr + 1 < PSX_SPU_RAM_BYTES) psx_put_le16(g_spu.ram + c.transfer_addr, v);
            c.transfer_addr = (c.transfer_addr + 2) & kSpuRamMask;
            break;
        case SPU_R_CTRL:
            // Clearing the IRQ bit acknowledges the interrupt. Setting it tests the current
            // transfer address straight away.
            if (!(v & SPU_CTRL_IRQ)) c.irq_flag = 0;
            else spu_irq_check(c.transfer_addr, 2);
            break;
        default: break;
    }
}

uint16_t spu_ctrl_read(void) { return g_spu.c.regs[SPU_R_CTRL]; }

void spu_dma_write(uint32_t word) {
    spu_catch_up();
    SpuCore& c = g_spu.c;
    spu_irq_check(c.transfer_addr, 4);
    // A word that would run past the end of sound RAM is not stored, yet the address still
    // advances and wraps to the start.
    if (c.transfer_addr + 3 < PSX_SPU_RAM_BYTES) psx_put_le32(g_spu.ram + c.transfer_addr, word);
    c.transfer_addr = (c.transfer_addr + 4) & kSpuRamMask;
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    SpuCore& c = g_spu.c;
    spu_irq_check(c.transfer_addr, 4);
    const uint32_t w = c.transfer_addr + 3 < PSX_SPU_RAM_BYTES ? psx_le32(g_spu.ram + c.transfer_addr) : 0;
    c.transfer_addr = (c.transfer_addr + 4) & kSpuRamMask;
    return w;
}

int spu_irq_can_raise(void) {
    uint16_t ctrl = g_spu.c.regs[SPU_R_CTRL];
    return (ctrl & SPU_CTRL_ENABLE) && (ctrl & SPU_CTRL_IRQ) && !g_spu.c.irq_flag;
}

uint8_t* spu_get_ram(void) { return g_spu.ram; }
uint8_t* spu_get_ram_ptr(void) { return g_spu.ram; }
uint32_t spu_get_ram_bytes(void) { return PSX_SPU_RAM_BYTES; }

size_t spu_ram_peek(uint32_t offset, void* dst, size_t len) {
    // Besides refusing a null target, this keeps the subtraction below from going under zero. A
    // length that is too long is cut at the end of RAM.
    if (!dst || offset > kSpuRamMask) return 0;
    size_t n = len < PSX_SPU_RAM_BYTES - offset ? len : PSX_SPU_RAM_BYTES - offset;
    std::memcpy(dst, g_spu.ram + offset, n);
    return n;
}

uint32_t spu_transfer_addr(void) { return g_spu.c.transfer_addr; }
uint8_t spu_irq_flag(void) { return g_spu.c.irq_flag; }
uint32_t spu_kon_latch(void) { return g_spu.c.kon_latch; }
uint32_t spu_koff_latch(void) { return g_spu.c.koff_latch; }
uint32_t spu_endx_latch(void) { return g_spu.c.endx_latch; }
uint32_t spu_key_on_count(void) { return g_spu.c.key_on_count; }

namespace {

void fill_voice_state(uint32_t v, SpuVoiceState* out, uint8_t mode) {
    const SpuCore& c = g_spu.c;
    const SpuVoice& s = c.voices[v];
    const uint16_t* r = spu_voice_regs(v);
    *out = SpuVoiceState{};
    out->active = s.active;
    out->vol_l = r[SPU_VR_VOL_L];
    out->vol_r = r[SPU_VR_VOL_R];
    out->pitch = r[SPU_VR_PITCH];
    out->start = r[SPU_VR_START];
    out->adsr_lo = r[SPU_VR_ADSR_LO];
    out->adsr_hi = r[SPU_VR_ADSR_HI];
    out->loop = r[SPU_VR_REPEAT];
    out->cur_addr = s.cur_addr;
    out->repeat_addr = s.repeat_addr;
    out->flags = s.flags;
    out->sample_idx = (uint8_t)s.sample_idx;
    out->phase = (uint16_t)s.phase;
    out->env = s.env;
    out->env_phase = s.env_phase;
    out->vol_cur_l = spu_volume_now(c.sweep_voice[v][0], r[SPU_VR_VOL_L]);
    out->vol_cur_r = spu_volume_now(c.sweep_voice[v][1], r[SPU_VR_VOL_R]);
    out->bank = s.bank;
    out->next_bank = s.next_bank;
    out->mode = mode;
}

}  // namespace

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return;
    if (voice >= SPU_HW_VOICES) {
        *out = SpuVoiceState{};
        return;
    }
    uint32_t non = reg_pair(SPU_R_NON_LO), eon = reg_pair(SPU_R_EON_LO);
    // Bit 0 comes from the NON pair and bit 1 from the EON pair: a voice set only in EON reports
    // mode 2.
    fill_voice_state(voice, out, (uint8_t)(((non >> voice) & 1u) | (((eon >> voice) & 1u) << 1)));
}

int spu_get_private_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return 0;
    if (voice >= SPU_PRIVATE_VOICES) {
        *out = SpuVoiceState{};
        return 0;
    }
    // Callers count private voices from 0, while the shared helper wants the index in the full
    // voice array.
    fill_voice_state(SPU_HW_VOICES + voice, out, g_spu.c.private_modes[voice]);
    return 1;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    const SpuCore& c = g_spu.c;
    *out = SpuGlobalState{};
    out->ctrl = c.regs[SPU_R_CTRL];
    out->main_l = c.regs[SPU_R_MAIN_L];
    out->main_r = c.regs[SPU_R_MAIN_R];
    // The upper latch halves hold whatever 16 bits the guest wrote, so the bits above voice 23 are
    // cut off here.
    out->kon = c.kon_latch & 0xFFFFFFu;
    out->koff = c.koff_latch & 0xFFFFFFu;
    out->pmon = reg_pair(SPU_R_PMON_LO);
    out->non = reg_pair(SPU_R_NON_LO);
    out->eon = reg_pair(SPU_R_EON_LO);
    out->endx = c.endx_latch & 0xFFFFFFu;
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) {
        if (c.voices[v].active) out->active_mask |= 1u << v;
        if (c.regs[v * 8 + SPU_VR_VOL_L] & 0x8000u) out->sweep_l_mask |= 1u << v;
        if (c.regs[v * 8 + SPU_VR_VOL_R] & 0x8000u) out->sweep_r_mask |= 1u << v;
    }
    out->irq_flag = c.irq_flag;
    out->reverb_on = (c.regs[SPU_R_CTRL] & SPU_CTRL_REVERB_WRITE) ? 1 : 0;
    out->irq_addr = (uint32_t)c.regs[SPU_R_IRQ_ADDR] * 8;
    out->reverb_mbase = (uint32_t)c.regs[SPU_R_REV_BASE] * 8;
    // The current position moves with each reverb step, unlike reverb_mbase, which is the base as
    // last written.
    out->reverb_cur = c.rev_cur;
    out->capture_pos = c.capture_pos;
    out->noise_lfsr = c.noise_lfsr;
    // Bit 15 of a main volume selects sweep mode; bit 0 reports left and bit 1 right, so 3 means
    // both.
    out->sweep_main = (uint8_t)(((c.regs[SPU_R_MAIN_L] >> 15) & 1u) | (((c.regs[SPU_R_MAIN_R] >> 15) & 1u) << 1));
}
