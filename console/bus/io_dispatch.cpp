// I/O register window 0x1F801000-0x1F803FFF: the lane table, device
// attachment, I_STAT/I_MASK write rules and the GP0 source rule.
#include <cstdio>

#include "bus_internal.h"
#include "psx_attach.h"
#include "psx_bus_diag.h"
#include "psx_dma.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_mod_memory.h"
#include "psx_poll_skip.h"
#include "psx_timers.h"

namespace {

// Routes CPU accesses to the I/O registers by physical address to the bus's own registers, the
// interrupt, DMA and timer code, or the table a device has attached. The CPU side enters through
// io_read_entry and io_write_entry, which bring the devices up to date and count the access before
// psx_io_read or psx_io_write picks the target. Narrow accesses go through the lane helpers, which
// move bytes between their address and their place in a 32-bit register. An access to a device
// with no handler is logged once and reads answer 0; addresses without a register are counted as
// open bus.
PsxGpuDevice s_gpu;
PsxMdecDevice s_mdec;
PsxCdromDevice s_cdrom;
PsxSpuDevice s_spu;
PsxSioDevice s_sio;

// These values index both the log flags and the name table, so the names must keep the same order.
enum { DEV_GPU, DEV_MDEC, DEV_CDROM, DEV_SPU, DEV_SIO, DEV_COUNT };
bool s_unattached_logged[DEV_COUNT];
const char* const k_dev_names[DEV_COUNT] = {"GPU", "MDEC", "CD-ROM", "SPU", "serial port"};

void note_unattached(int dev, uint32_t phys) {
    if (s_unattached_logged[dev]) return;
    s_unattached_logged[dev] = true;
    std::fprintf(stderr, "psxmorvek: bus: no %s attached (first access 0x%08X); reads answer 0\n", k_dev_names[dev],
                 phys);
}

// A refused table leaves the device as it was (and its log flag with it).
template <typename T>
bool attach(T& slot, const T* dev, int id, const char* table) {
    if (!psx_ops_attach(slot, dev, table)) return false;
    s_unattached_logged[id] = false;
    return true;
}

inline uint32_t open_read() {
    g_io_openbus_reads++;
    return 0;
}
inline void open_write() { g_io_openbus_writes++; }

// Bit 0 of a halfword address is ignored. A byte at an address ending in 2 of register 0xAABBCCDD
// is shifted by 16 and reads 0xBB.
inline unsigned lane_shift(uint32_t p, unsigned w) { return w == 1 ? (p & 3) * 8 : (p & 2) * 8; }
inline uint32_t lane_mask(unsigned w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }
inline uint32_t lane_of(uint32_t reg, uint32_t p, unsigned w) {
    return w == 4 ? reg : (reg >> lane_shift(p, w)) & lane_mask(w);
}

uint32_t sio_read(uint32_t a) {
    if (s_sio.read) return s_sio.read(a);
    note_unattached(DEV_SIO, a);
    return 0;
}
void sio_write(uint32_t a, uint32_t v) {
    if (s_sio.write) s_sio.write(a, v);
    else note_unattached(DEV_SIO, a);
}
uint32_t cd_read(uint32_t a) {
    if (s_cdrom.read) return s_cdrom.read(a);
    note_unattached(DEV_CDROM, a);
    return 0;
}
void cd_write(uint32_t a, uint32_t v) {
    if (s_cdrom.write) s_cdrom.write(a, v);
    else note_unattached(DEV_CDROM, a);
}
uint32_t mdec_rd(uint32_t a) {
    if (s_mdec.read) return s_mdec.read(a);
    note_unattached(DEV_MDEC, a);
    return 0;
}
void mdec_wr(uint32_t a, uint32_t v) {
    if (s_mdec.write) s_mdec.write(a, v);
    else note_unattached(DEV_MDEC, a);
}
uint32_t spu_rd(uint32_t a) {
    if (s_spu.read) return s_spu.read(a);
    note_unattached(DEV_SPU, a);
    return 0;
}
void spu_wr(uint32_t a, uint32_t v) {
    if (s_spu.write) s_spu.write(a, v);
    else note_unattached(DEV_SPU, a);
}

// GP0 source: the port, or the packet address the BIOS shell routine sends
// from (r4 - 4) while that routine is still the ROM's.
uint32_t gp0_source() {
    using namespace psx_bus;
    const PsxBusTitleProfile* t = g_psx_bus_title;
    if (!t || !debug_cpu_ptr || g_debug_last_store_pc != t->gp0_source_pc || !retail_bios_present() ||
        ram_word(t->gp0_ram_word) != rom_word(t->gp0_rom_word))
        return 0x1F801810u;
    uint32_t src = (debug_cpu_ptr->r[4] - 4) & 0x1FFFFFFCu;
    // The subtraction wraps for addresses below 8 MB, so one unsigned compare tests the whole
    // 0x800000-0xFFFFFF range. With r4 = 0x80012344, src is 0x12340, the test fails and the
    // address is returned folded into RAM.
    uint32_t off = src - 0x800000u;
    if (off <= 0x7FFFFFu && psx_mod_gpu_dma_in_used(off, 4)) return src;
    return src & g_psx_ram_mask & 0x7FFFFFu;
}

void gp0_write(uint32_t v) {
    if (!s_gpu.write_gp0) {
        note_unattached(DEV_GPU, 0x1F801810u);
        return;
    }
    // The source has to be set before the word is sent, so that the device can tie the word to it.
    // A table with write_gp0 must also provide set_gp0_source, which is called untested.
    s_gpu.set_gp0_source(gp0_source());
    s_gpu.write_gp0(v);
}

}  // namespace

bool psx_io_attach_gpu(const PsxGpuDevice* dev) { return attach(s_gpu, dev, DEV_GPU, "PsxGpuDevice"); }
bool psx_io_attach_mdec(const PsxMdecDevice* dev) { return attach(s_mdec, dev, DEV_MDEC, "PsxMdecDevice"); }
bool psx_io_attach_cdrom(const PsxCdromDevice* dev) { return attach(s_cdrom, dev, DEV_CDROM, "PsxCdromDevice"); }
bool psx_io_attach_spu(const PsxSpuDevice* dev) { return attach(s_spu, dev, DEV_SPU, "PsxSpuDevice"); }
bool psx_io_attach_sio(const PsxSioDevice* dev) { return attach(s_sio, dev, DEV_SIO, "PsxSioDevice"); }
// These return the address of the slot, never null, even with nothing attached; callers have to
// test the entry they want to use.
const PsxGpuDevice* psx_io_gpu() { return &s_gpu; }
const PsxMdecDevice* psx_io_mdec() { return &s_mdec; }
const PsxCdromDevice* psx_io_cdrom() { return &s_cdrom; }
const PsxSpuDevice* psx_io_spu() { return &s_spu; }
const PsxSioDevice* psx_io_sio() { return &s_sio; }

uint16_t psx_io_spu_ctrl_read() { return s_spu.ctrl_read ? s_spu.ctrl_read() : 0; }
void psx_io_gpu_vblank_tick() {
    if (s_gpu.vblank_tick) s_gpu.vblank_tick();
}
int32_t psx_io_cdrom_cycles_to_irq(uint32_t device_mask) {
    return s_cdrom.cycles_to_irq ? s_cdrom.cycles_to_irq(device_mask) : -1;
}
void psx_io_sio_tick(int steps) {
    if (s_sio.tick) s_sio.tick(steps);
}
void psx_io_sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (s_sio.card_handoff_on_imask) s_sio.card_handoff_on_imask(old_mask, new_mask);
}
uint32_t psx_io_sio_get_seq() { return s_sio.get_seq ? s_sio.get_seq() : 0; }
// Without a serial handler the answer is true, so steady_read is then decided by the address
// alone.
bool psx_io_sio_reads_steady(uint32_t phys) { return s_sio.reads_steady ? s_sio.reads_steady(phys) : true; }
void psx_io_sio_reads_skipped(uint32_t phys, uint64_t count) {
    if (s_sio.reads_skipped) s_sio.reads_skipped(phys, count);
}
bool psx_io_sio_card_protocol_active() { return s_sio.card_protocol_active ? s_sio.card_protocol_active() : false; }
uint32_t psx_io_sio_cycles_to_irq(uint32_t imask) {
    return s_sio.cycles_to_irq ? s_sio.cycles_to_irq(imask) : 0xFFFFFFFFu;
}

// Expects a physical address of at least 0x1F801000, since the first range has no lower bound and
// would index outside mem_ctrl. The ranges are tested in rising order and some rely on the earlier
// ones having returned.
uint32_t psx_io_read(uint32_t p, unsigned w) {
    using namespace psx_bus;
    if (p <= 0x1F80103Fu) {  // memory control
        // A word starting at 0x1F80103D or later would run past the last register.
        if (w == 4 && p >= 0x1F80103Du) return open_read();
        return lane_of(g_bus.mem_ctrl[(p - 0x1F801000u) >> 2], p, w);
    }
    if (p <= 0x1F80105Fu) {
        if (p < 0x1F801040u) return open_read();
        if (w != 1) return sio_read(p);
        if (p <= 0x1F80104Fu) return sio_read(p & ~3u) & 0xFF;
        return open_read();
    }
    if (p <= 0x1F801063u && p >= 0x1F801060u) {
        if (w == 4) return p == 0x1F801060u ? g_bus.ram_size_reg : open_read();
        return lane_of(g_bus.ram_size_reg, p, w);
    }
    if (p >= 0x1F801070u && p <= 0x1F801077u) {
        bool is_stat = p <= 0x1F801073u;
        if (w == 4 && p != 0x1F801070u && p != 0x1F801074u) return open_read();
        // A halfword at lane 3 would cross into the next register.
        if (w == 2 && (p & 3) == 3) return open_read();
        // The serial port is ticked with zero steps before the status is sampled, so an interrupt
        // it raises there is seen by this read. During a render pass the tick is left out.
        if (is_stat && !g_psx_render_pass_active) psx_io_sio_tick(0);
        return lane_of(is_stat ? psx_irq_stat() : psx_irq_mask(), p, w);
    }
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        if (w == 4) return dma_read(p);
        return lane_of(dma_read(p & ~3u), p, w);
    }
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        if (w == 1) return open_read();
        return timers_read(p);
    }
    if (p >= 0x1F801800u && p <= 0x1F80180Fu) {
        if (w == 2) return open_read();
        // The drive's 8-bit bus: a word read sees the addressed byte in every lane.
        const uint32_t b = cd_read(0x1F801800u + (p & 3)) & 0xFFu;
        // One device read fills all four lanes, so a read with side effects happens once: 0x18
        // becomes 0x18181818.
        return w == 4 ? b * 0x01010101u : b;
    }
    if (p >= 0x1F801810u && p <= 0x1F801817u) {
        if (w != 4) return open_read();
        if (p <= 0x1F801813u) {
            if (s_gpu.read_gpuread) return s_gpu.read_gpuread();
        } else {
            if (s_gpu.read_gpustat) return s_gpu.read_gpustat();
        }
        note_unattached(DEV_GPU, p);
        return 0;
    }
    if (p >= 0x1F801820u && p <= 0x1F801827u) {
        if (w == 4) return (p == 0x1F801820u || p == 0x1F801824u) ? mdec_rd(p) : open_read();
        return lane_of(mdec_rd(p & ~3u), p, w);
    }
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) {
        // The SPU is read in halfwords: 0x1234 at p and 0x5678 at p + 2 give 0x56781234.
        if (w == 4) return (spu_rd(p) & 0xFFFF) | ((spu_rd(p + 2) & 0xFFFF) << 16);
        if (w == 2) return spu_rd(p) & 0xFFFF;
        return open_read();
    }
    if (p >= 0x1F802000u && p <= 0x1F802FFFu) {  // nothing on expansion 2: the bus floats high
        if (w == 2) g_io_openbus_reads++;
        // All ones in the width of the access, so a byte reads 0xFF and a halfword 0xFFFF.
        return lane_mask(w);
    }
    return open_read();
}

// `v` of a narrow store is the whole source register. The CPU's own 32-bit
// registers (memory control, interrupt, DMA, timers, GPU ports, MDEC) ignore
// byte enables: they latch the register shifted to the addressed lane, all
// of it. The devices on the external bus see only the stored lanes; the SPU
// latches a halfword whenever the even lane of it is written.
void psx_io_write(uint32_t p, uint32_t v, unsigned w) {
    using namespace psx_bus;
    // Has to be formed before v is narrowed below, as it carries the bits above the stored byte
    // too. A byte store of register 0x1234 at lane 1 gives 0x00123400.
    const uint32_t bus = w == 4 ? v : v << lane_shift(p, w);
    if (w == 2) v &= 0xFFFF;
    else if (w == 1) v &= 0xFF;
    if (p <= 0x1F80103Fu) {
        if (w == 4 && p >= 0x1F80103Du) return open_write();
        g_bus.mem_ctrl[(p - 0x1F801000u) >> 2] = bus;
        return;
    }
    if (p <= 0x1F80105Fu) {
        if (p < 0x1F801040u) return open_write();
        if (w == 1) sio_write(p & ~3u, v);
        else sio_write(p, v);
        return;
    }
    if (p <= 0x1F801063u && p >= 0x1F801060u) {
        if (w == 4) {
            if (p == 0x1F801060u) g_bus.ram_size_reg = v;
            else open_write();
            return;
        }
        g_bus.ram_size_reg = bus;
        return;
    }
    if (p >= 0x1F801070u && p <= 0x1F801077u) {
        bool is_stat = p <= 0x1F801073u;
        if (w == 4 && p != 0x1F801070u && p != 0x1F801074u) return open_write();
        if (w == 2 && (p & 3) == 3) return open_write();
        // The full mask lets the zeros in the lanes not addressed take effect too: a byte store of
        // 0x01 at lane 1 reaches the status as 0x00000100.
        if (is_stat) psx_irq_ack_masked(bus, 0xFFFFFFFFu);
        else interrupt_write_mask_masked(bus, 0xFFFFFFFFu, (int)(w * 8));
        return;
    }
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        dma_write(p & ~3u, bus);
        return;
    }
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        timers_write(p & ~3u, bus);
        return;
    }
    if (p >= 0x1F801800u && p <= 0x1F80180Fu) {
        if (w == 2) return open_write();
        // Only the low two address bits select the register, so 0x1F80180D reaches register 1.
        cd_write(0x1F801800u + (p & 3), v);
        return;
    }
    if (p >= 0x1F801810u && p <= 0x1F801817u) {
        if (p <= 0x1F801813u) {
            gp0_write(bus);
        } else if (s_gpu.write_gp1) {
            s_gpu.write_gp1(bus);
        } else {
            note_unattached(DEV_GPU, p);
        }
        return;
    }
    if (p >= 0x1F801820u && p <= 0x1F801827u) {
        if (w == 4 && p != 0x1F801820u && p != 0x1F801824u) return open_write();
        mdec_wr(p & ~3u, bus);
        return;
    }
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) {
        if (w == 4) {
            // A word goes in as two halfwords, the lower address first.
            spu_wr(p, v & 0xFFFF);
            spu_wr(p + 2, v >> 16);
            return;
        }
        if (w == 2 || !(p & 1)) {
            // Taken from bus, not v, so that a byte store to an even address delivers the whole
            // halfword. Register 0x1234 stored as a byte at 0x1F801C02 writes 0x1234 there,
            // although v is only 0x34.
            spu_wr(p & ~1u, (bus >> ((p & 2) * 8)) & 0xFFFF);
            return;
        }
        return open_write();  // the odd lane alone strobes nothing the SPU takes
    }
    if (p >= 0x1F802000u && p <= 0x1F802FFFu) {
        // The serial port's transmit register: what debug builds print.
        if (p == 0x1F802023u) return psx_guest_tty_putchar(int(v & 0xFF));
        if (w == 2) open_write();
        return;
    }
    open_write();
}

namespace psx_bus {

// Registers whose reads see nothing new before the next device event, and
// change nothing: the devices need not be brought up for them (off with the
// fast paths).
bool steady_read(uint32_t p) {
    // Read once, at the first call, and fixed for the rest of the run.
    static const int8_t s_on = psx_fast_paths_enabled() ? 1 : 0;
    if (!s_on) return false;
    // Covers the interrupt registers, the serial status, two CD-ROM ports, the DMA control and
    // interrupt registers and the channel control words. In that last group the address 0x1F8010A8
    // is left out and takes the full sync.
    const bool steady = (p >= 0x1F801070u && p <= 0x1F801077u) || p == 0x1F801044u || p == 0x1F801800u ||
                        p == 0x1F801803u || (p >= 0x1F8010F0u && p <= 0x1F8010F7u) ||
                        (p >= 0x1F801080u && p <= 0x1F8010EFu && (p & 0xCu) == 0x8u && p != 0x1F8010A8u);
    // The serial device has the last word and can refuse an address that the list accepts.
    return steady && psx_io_sio_reads_steady(p);
}

uint32_t io_read_entry(uint32_t p, unsigned w) {
    // A read the render pass does not allow returns before the sync, the count and the trace, so
    // it leaves the devices untouched.
    if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(p, (int)w)) return 0;
    // The sync must precede the read, or the value would show the device as it was at an earlier
    // cycle.
    if (steady_read(p)) psx_devices_mmio_sync_steady();
    else psx_devices_mmio_sync();
    g_mmio_access_count++;
    const uint32_t v = psx_io_read(p, w);
    // What a poll loop read, and when (poll skip replays it).
    g_psx_poll_skip_read = {psx_cycle_count, psx_device_service_calls, p, w, v};
    if (__builtin_expect(g_psx_bus_observers.mmio_trace.read != nullptr, 0))
        g_psx_bus_observers.mmio_trace.read(p, v, uint8_t(w));
    return v;
}

void io_write_entry(uint32_t p, uint32_t v, unsigned w) {
    // Writes take the full sync without asking steady_read, because a store can change what the
    // device does from this cycle on.
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    if (__builtin_expect(g_psx_bus_observers.mmio_trace.write != nullptr, 0))
        g_psx_bus_observers.mmio_trace.write(p, w == 4 ? v : w == 2 ? v & 0xFFFFu : v & 0xFFu, uint8_t(w));
    // Gets the untrimmed value, since several registers latch the whole source register. Only the
    // trace above sees it cut to the stored width, and it is told before the write takes effect.
    psx_io_write(p, v, w);
}

}  // namespace psx_bus
