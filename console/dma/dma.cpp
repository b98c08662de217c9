// DMA controller: registers, transfer starts, asynchronous MDEC and CD-ROM
// transfers, delayed completions, DICR and the CD-ROM history.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dma_internal.h"
#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_event_ring.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_memory.h"

// Guest register writes start transfers through try_execute, which works out a word count and
// hands it to the channel's own routine. GPU block, SPU, PIO and OTC transfers copy all their
// words on the spot, while MDEC, CD-ROM and GPU linked-list transfers progress as dma_advance is
// given cycles. Finished transfers go through complete_transfer, which clears the start bit and
// sets the DICR flag. The cycle queries read the same state in g_dma, so that the clock can stop
// at the next point where something happens. dma_init must run first, as it attaches the device to
// the clock.
int g_dma_exec_depth;
// Holds -1 when no transfer is touching the bus. It is set together with the depth counter around
// bus accesses, so that hooks can tell DMA traffic from CPU loads.
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

namespace psx_dma {

DmaController g_dma;

namespace {

PsxDmaTraceEntry s_trace[PSX_DMA_TRACE_SLOTS];
PsxDmaCdromWatchOps s_cd_watch{};
// Counts all entries written since the last clear, not the slots in use; the next entry goes to
// s_trace_count % PSX_DMA_TRACE_SLOTS.
uint64_t s_trace_count;
PsxCdDmaHistoryEntry s_cd_history[PSX_CD_HISTORY_SLOTS];
uint64_t s_cd_history_count;
// The record of the CD-ROM transfer in progress. It is copied into the ring when it finishes or is
// cancelled, so the ring holds closed records.
PsxCdDmaHistoryEntry s_cd_open;
bool s_cd_open_active;
struct CdLogEntry {
    int32_t tag;
    uint32_t addr, length;
};
CdLogEntry s_cd_log[PSX_CD_DMA_LOG_SLOTS];
uint32_t s_cd_log_total;
uint64_t s_chcr2_reads, s_unknown_reads, s_unknown_writes;
bool s_clamp_logged;
// -1 means the option has not been read yet; after that it is 0 or 1.
int s_fail_fast = -1;

// Wraps the address into RAM and drops the low two bits, so 0x1003 starts at 0x1000.
inline uint32_t addr_start(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }
// Moves one word and wraps under the RAM mask, so stepping back from 0 lands on the last word of
// the masked range.
inline uint32_t addr_step(uint32_t a, bool back) { return (back ? a - 4 : a + 4) & g_psx_ram_mask & 0x7FFFFFu; }

// Sticks at 0xFFFFFFFF instead of wrapping, so a huge grant of cycles cannot turn into a small
// budget.
uint32_t sat_add(uint32_t a, uint32_t b) {
    uint32_t s = a + b;
    return s < a ? 0xFFFFFFFFu : s;
}

bool fail_fast() {
    if (s_fail_fast < 0) {
        const char* e = psx_host_option("PSX_DMA_FAIL_FAST");
        s_fail_fast = (e && e[0] == '1') ? 1 : 0;
    }
    return s_fail_fast == 1;
}

// Guest-programmed lengths above the limit are clamped (logged once); the
// fail-fast switch turns them into a fatal halt instead.
uint32_t clamp_words(uint32_t ch, uint32_t n) {
    if (n <= PSX_DMA_MAX_WORDS) return n;
    const Channel& c = g_dma.channels[ch];
    char msg[160];
    std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                  (int)ch, n, c.madr, c.bcr, c.chcr);
    if (fail_fast()) psx_fatal_halt(msg);
    if (!s_clamp_logged) {
        s_clamp_logged = true;
        std::fprintf(stderr, "psxmorvek: %s; clamped to 0x%X words\n", msg, (unsigned)PSX_DMA_MAX_WORDS);
    }
    return PSX_DMA_MAX_WORDS;
}

// Derives the length from BCR and the sync mode in CHCR bits 9-10. In mode 1, BCR 0x00100020 means
// 0x10 blocks of 0x20 words, 0x200 in all. Modes 2 and 3 give 0, which the channel routines treat
// as nothing to move.
uint32_t word_count(uint32_t ch) {
    const Channel& c = g_dma.channels[ch];
    uint32_t bs = c.bcr & 0xFFFF, ba = c.bcr >> 16;
    uint32_t mode = (c.chcr >> 9) & 3;
    // A CD-ROM transfer with block size 0 takes its length from the drive, or 512 words (2,048
    // bytes) if the drive offers no count.
    if (ch == 3 && bs == 0) {
        const PsxCdromDevice* cd = psx_io_cdrom();
        return clamp_words(ch, cd->dma_sector_word_count ? cd->dma_sector_word_count() : 512);
    }
    // A block size of 0 stands for 0x10000 words, because the 16-bit field cannot hold that value.
    if (mode == 0) return bs ? bs : 0x10000;
    if (mode == 1) {
        uint64_t n = (uint64_t)(bs ? bs : 0x10000) * (ba ? ba : 1);
        return clamp_words(ch, n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n);
    }
    return 0;
}

// Used when the words have already been copied but the guest should still see the channel busy.
// The start bit stays set until dma_advance has run the countdown out and calls complete_transfer.
void arm_delayed(uint32_t ch, uint32_t words, uint64_t cycles) {
    Delayed& d = g_dma.delayed_complete[ch];
    d.active = 1;
    d.words = words;
    d.countdown = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cycles;
    // A minimum of 1 keeps the completion ahead of the present moment, so the cycle queries do not
    // report an event 0 cycles away.
    if (d.countdown == 0) d.countdown = 1;
    device_event(8, ch, words);
}

uint32_t frame_now() { return (uint32_t)s_frame_count; }

void cd_drive_values(uint32_t out[PSX_CD_DRIVE_VALUES]) {
    const PsxCdromDevice* cd = psx_io_cdrom();
    // Cleared first, so a drive without debug_values leaves zeros in the record and not stale
    // data.
    for (int i = 0; i < PSX_CD_DRIVE_VALUES; ++i) out[i] = 0;
    if (cd->debug_values) cd->debug_values(out);
}

// Takes the register, interrupt and drive state at the start; cd_history_word adds to the record
// and cd_history_finish closes it.
void cd_history_open(uint32_t start, uint32_t words) {
    s_cd_open = PsxCdDmaHistoryEntry{};
    s_cd_open.seq = s_cd_history_count;
    s_cd_open.frame_start = frame_now();
    s_cd_open.start_addr = start;
    // Equal to the start address until a word moves; from then on it is the address of the last
    // word written, not the one after it.
    s_cd_open.end_addr = start;
    s_cd_open.words_requested = words;
    s_cd_open.bcr = g_dma.channels[3].bcr;
    s_cd_open.chcr = g_dma.channels[3].chcr;
    s_cd_open.dpcr = g_dma.dpcr;
    s_cd_open.dicr_start = dicr_reported();
    s_cd_open.istat_start = psx_irq_stat();
    s_cd_open.func = g_debug_current_func_addr;
    s_cd_open.last_store_pc = g_debug_last_store_pc;
    cd_drive_values(s_cd_open.drive_start);
    s_cd_open_active = true;
}

void cd_history_word(uint32_t addr, uint32_t word) {
    if (!s_cd_open_active) return;
    PsxCdDmaHistoryEntry& e = s_cd_open;
    if (e.words_moved < 16) e.first_words[e.words_moved] = word;
    // last_words is a ring of 16. After 20 words, slots 0-3 hold words 16-19 and slots 4-15 hold
    // words 4-15, so the oldest sits at words_moved % 16.
    e.last_words[e.words_moved % 16] = word;
    e.words_moved++;
    e.end_addr = addr;
}

void cd_history_finish(bool completed) {
    // Without an open record this does nothing, so a cancel may call it at any time.
    if (!s_cd_open_active) return;
    PsxCdDmaHistoryEntry& e = s_cd_open;
    e.frame_end = frame_now();
    e.dicr_end = dicr_reported();
    e.istat_end = psx_irq_stat();
    cd_drive_values(e.drive_end);
    e.completed = completed ? 1 : 0;
    s_cd_history[s_cd_history_count % PSX_CD_HISTORY_SLOTS] = e;
    s_cd_history_count++;
    s_cd_open_active = false;
}

bool outside_stack_window(uint32_t a) { return a < 0x1C0000u || a > 0x1FFFFFu; }

// Shortens a byte length so that start + length stays within RAM, and gives 0 for a start beyond
// it. The length is 64-bit because callers multiply a word count by 4.
uint32_t clip_to_ram(uint32_t start, uint64_t bytes) {
    if (start >= g_psx_ram_size) return 0;
    uint64_t room = g_psx_ram_size - start;
    return (uint32_t)(bytes < room ? bytes : room);
}

void cd_log_append(int32_t tag, uint32_t addr, uint32_t len) {
    s_cd_log[s_cd_log_total % PSX_CD_DMA_LOG_SLOTS] = {tag, addr, len};
    s_cd_log_total++;
}

// Runs when the guest writes CHCR with the start bit clear. Pending work and any delayed
// completion are dropped without setting a DICR flag or raising an interrupt; words already moved
// stay in memory.
void cancel_async_transfer(uint32_t ch) {
    if (ch == 0) g_dma.mdec_in = AsyncTransfer{};
    else if (ch == 1) g_dma.mdec_out = AsyncTransfer{};
    else if (ch == 3) {
        cd_history_finish(false);
        g_dma.cdrom = AsyncTransfer{};
    } else if (ch == 2) {
        gpu_ll_cancel_transfer();
    }
    g_dma.delayed_complete[ch] = Delayed{};
}

void run_mdec_start(uint32_t ch, uint32_t n) {
    AsyncTransfer& t = ch == 0 ? g_dma.mdec_in : g_dma.mdec_out;
    // A second start during a running transfer is ignored, so the word count of the first one
    // stands.
    if (t.active) return;
    if (n == 0) {
        // No word count (linked-list sync mode): nothing would ever move, so end now.
        complete_transfer(ch);
        return;
    }
    // Nothing moves yet: the count is noted here and advance_mdec_channel does the copying once
    // cycles and the device allow it.
    t = AsyncTransfer{1, 0, n, n, 0, 0};
    t.started = 1;
}

void run_gpu_block(uint32_t n_unused) {
    Channel& c = g_dma.channels[2];
    uint32_t mode = (c.chcr >> 9) & 3;
    bool back = c.chcr & CHCR_STEP_BACK;
    const PsxGpuDevice* gpu = psx_io_gpu();
    uint32_t a = addr_start(c.madr);
    // The counts every channel uses: BS = 0 is 0x10000, BA = 0 one block;
    // reads from the GPU count as writes to it do.
    const uint32_t words = mode <= 1 ? word_count(2) : 0;
    if (!(c.chcr & CHCR_TO_DEVICE)) {
        for (uint32_t i = 0; i < words; i++) {
            psx_write_word(a, gpu->read_gpuread ? gpu->read_gpuread() : 0);
            a = addr_step(a, back);
        }
    } else {
        for (uint32_t i = 0; i < words; i++) {
            uint32_t v = psx_read_word(a);
            // The source address is announced before the word itself, so the GPU side can tie the
            // word to its place in RAM.
            if (gpu->set_gp0_source) gpu->set_gp0_source(a);
            if (gpu->write_gp0) gpu->write_gp0(v);
            a = addr_step(a, back);
        }
    }
    (void)n_unused;
    if (words == 0) {
        complete_transfer(2);
        return;
    }
    c.madr = a;
    // While a render pass is active the transfer ends immediately; otherwise the channel stays
    // busy for one cycle per word.
    if (g_psx_render_pass_active) complete_transfer(2);
    else arm_delayed(2, words, words);
}

void run_cdrom_start(uint32_t n) {
    Channel& c = g_dma.channels[3];
    if (c.chcr & CHCR_TO_DEVICE) {
        // The CD-ROM channel only reads. A start in the other direction just loses its start bits,
        // with no completion, flag or interrupt.
        c.chcr &= ~(CHCR_START | CHCR_TRIGGER);
        return;
    }
    if (g_dma.cdrom.active) return;
    uint32_t a = addr_start(c.madr);
    g_dma.cdrom = AsyncTransfer{1, 1, n, n, 0, a};
    cd_history_open(a, n);
    // The watch learns of the target range before any word lands there. Backward transfers are
    // left out, since their range does not begin at a.
    if (s_cd_watch.before_write && n && !(c.chcr & CHCR_STEP_BACK))
        s_cd_watch.before_write(a, clip_to_ram(a, (uint64_t)n * 4));
    // A zero count would leave nothing for advance_cdrom to finish, so the history record is
    // closed and the channel completed here.
    if (n == 0) {
        cd_history_finish(true);
        g_dma.cdrom = AsyncTransfer{};
        complete_transfer(3);
    }
}

void run_spu(uint32_t n) {
    Channel& c = g_dma.channels[4];
    bool back = c.chcr & CHCR_STEP_BACK;
    const PsxSpuDevice* spu = psx_io_spu();
    uint32_t a = addr_start(c.madr), start = a;
    bool to_dev = c.chcr & CHCR_TO_DEVICE;
    for (uint32_t i = 0; i < n; i++) {
        if (to_dev) {
            uint32_t v = psx_read_word(a);
            if (spu->dma_write) spu->dma_write(v);
        } else {
            psx_write_word(a, spu->dma_read ? spu->dma_read() : 0);
        }
        a = addr_step(a, back);
    }
    // Reports the address where the transfer began; a has moved on by now.
    if (spu->audio_trace_event) spu->audio_trace_event(to_dev ? 8 : 11, n, start);
    c.madr = a;
    if (g_psx_render_pass_active) complete_transfer(4);
    else arm_delayed(4, n, (uint64_t)n * 48);
}

// No device is connected here: words sent out are read and dropped, and words read in are zeros.
// The channel completes at once.
void run_pio(uint32_t n) {
    Channel& c = g_dma.channels[5];
    bool back = c.chcr & CHCR_STEP_BACK;
    uint32_t a = addr_start(c.madr);
    for (uint32_t i = 0; i < n; i++) {
        if (c.chcr & CHCR_TO_DEVICE) (void)psx_read_word(a);
        else psx_write_word(a, 0);
        a = addr_step(a, back);
    }
    c.madr = a;
    complete_transfer(5);
}

// Builds an empty ordering table downwards, each word pointing to the one 4 bytes below. For MADR
// 0x100C and 4 words, 0x100C holds 0x1008, 0x1008 holds 0x1004, 0x1004 holds 0x1000, and 0x1000
// holds the end marker 0xFFFFFF. MADR itself is not changed.
void run_otc(uint32_t n) {
    uint32_t a = addr_start(g_dma.channels[6].madr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = (i + 1 == n) ? 0xFFFFFFu : ((a - 4) & 0xFFFFFFu);
        psx_write_word(a, v);
        a = (a - 4) & g_psx_ram_mask & 0x7FFFFFu;
    }
    complete_transfer(6);
}

// MDEC channel step.
void advance_mdec_channel(uint32_t ch, uint32_t c) {
    AsyncTransfer& t = ch == 0 ? g_dma.mdec_in : g_dma.mdec_out;
    Channel& r = g_dma.channels[ch];
    if (!(r.chcr & CHCR_START) || !channel_enabled(ch)) return;
    const PsxMdecDevice* m = psx_io_mdec();
    bool to_dev = r.chcr & CHCR_TO_DEVICE;
    uint32_t a = addr_start(r.madr);
    // Channel 0 must send to the device and channel 1 must read from it. A channel set the wrong
    // way round moves nothing and completes at once, so the guest does not wait on it forever.
    if ((ch == 0) != to_dev) {
        if (ch == 0 && m->debug_dma_in_end) m->debug_dma_in_end(a, 0);
        t = AsyncTransfer{};
        g_dma.delayed_complete[ch] = Delayed{};
        complete_transfer(ch);
        return;
    }
    bool ready = ch == 0 ? (m->dma_write_ready && m->dma_write_ready()) : (m->dma_read_ready && m->dma_read_ready());
    // Returning before the budget grows means that time spent waiting for the device earns no
    // credit for a later burst.
    if (!ready) return;
    const uint32_t cost = ch == 0 ? 1 : 14;
    t.budget = sat_add(t.budget, c);
    uint32_t affordable = t.budget == 0xFFFFFFFFu ? 0xFFFFFFFFu / cost : t.budget / cost;
    uint32_t burst = t.remaining < 32 ? t.remaining : 32;
    // Words move in bursts of at least 32, or whatever is left if less. Channel 1 with 32 or more
    // words to go waits until 448 cycles are saved up; the budget is kept between calls.
    if (affordable < burst) return;
    bool back = r.chcr & CHCR_STEP_BACK;
    uint32_t moved = 0;
    g_dma_exec_depth++;
    g_dma_cur_ch = (int32_t)ch;
    if (ch == 0) {
        while (t.remaining > 0 && moved < affordable && m->dma_write_ready && m->dma_write_ready()) {
            if (!back && m->dma_write_words) {
                // The bulk call reads directly from host RAM, so a run may not pass the end of
                // RAM; the address is wrapped after each run and the loop goes on from there.
                uint32_t room = (g_psx_ram_size - a) / 4;
                uint32_t n = t.remaining;
                if (n > affordable - moved) n = affordable - moved;
                if (n > room) n = room;
                if (n == 0) n = 1;
                uint32_t took = n <= room ? m->dma_write_words(reinterpret_cast<const uint32_t*>(g_psx_ram + a), n) : 0;
                // A device that accepts nothing would keep this loop spinning; the rest is tried
                // again on a later call.
                if (took == 0) break;
                moved += took;
                t.remaining -= took;
                a = (a + 4 * took) & g_psx_ram_mask & 0x7FFFFFu;
            } else {
                if (!m->dma_write_word) break;
                m->dma_write_word(psx_read_word(a));
                moved++;
                t.remaining--;
                a = addr_step(a, back);
            }
        }
    } else {
        while (t.remaining > 0 && moved < affordable && m->dma_read_ready && m->dma_read_ready()) {
            psx_write_word(a, m->dma_read_word ? m->dma_read_word() : 0);
            moved++;
            t.remaining--;
            a = addr_step(a, back);
        }
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = -1;
    if (moved == 0) return;
    // A budget of 0xFFFFFFFF is treated as unlimited and is not reduced.
    if (t.budget != 0xFFFFFFFFu) t.budget -= cost * moved;
    r.madr = a;
    if (t.remaining == 0) {
        if (ch == 0 && m->debug_dma_in_end) m->debug_dma_in_end(a, t.total);
        t = AsyncTransfer{};
        g_dma.delayed_complete[ch] = Delayed{};
        complete_transfer(ch);
    }
}

// Moves one word per cycle while the drive has data. As with MDEC, cycles are credited only when
// the drive is ready, and unspent ones carry over to the next call.
void advance_cdrom(uint32_t c) {
    AsyncTransfer& t = g_dma.cdrom;
    Channel& r = g_dma.channels[3];
    if (!t.active || !(r.chcr & CHCR_START) || (r.chcr & CHCR_TO_DEVICE) || !channel_enabled(3)) return;
    const PsxCdromDevice* cd = psx_io_cdrom();
    if (!cd->dma_ready || !cd->dma_ready()) return;
    t.budget = sat_add(t.budget, c);
    uint32_t a = addr_start(r.madr);
    bool back = r.chcr & CHCR_STEP_BACK;
    uint32_t moved = 0;
    g_dma_exec_depth++;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = r.madr;
    g_dma_cur_bcr = r.bcr;
    // Readiness is asked again before each word, because the drive may run out of data partway
    // through the count.
    while (t.remaining > 0 && moved < t.budget && cd->dma_ready()) {
        uint32_t w = cd->dma_read ? cd->dma_read() : 0;
        psx_write_word(a, w);
        cd_history_word(a, w);
        // Loaded data may be program code, so each written word is reported to the code tracking.
        dirty_ram_mark_executable_range(a, 4);
        a = addr_step(a, back);
        moved++;
        t.remaining--;
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = -1;
    t.budget -= moved;
    r.madr = a;
    if (t.remaining == 0) {
        cd_history_finish(true);
        if (s_cd_watch.after_write && !back && t.total) {
            const uint32_t at = t.start & g_psx_ram_mask & 0x7FFFFCu;
            s_cd_watch.after_write(t.start, clip_to_ram(at, (uint64_t)t.total * 4), g_psx_ram + at);
        }
        // Only forward transfers starting outside 0x1C0000-0x1FFFFF are logged, and only when the
        // drive reports a position of 0 or above.
        if (!back && t.total && outside_stack_window(t.start)) {
            uint32_t len = clip_to_ram(t.start, (uint64_t)t.total * 4);
            int32_t lba = cd->get_setloc_lba ? cd->get_setloc_lba() : -1;
            if (lba >= 0) cd_log_append(lba, t.start, len);
        }
        t = AsyncTransfer{};
        g_dma.delayed_complete[3] = Delayed{};
        complete_transfer(3);
    }
}

// Counts one cycle per remaining word, less the saved budget: 100 words with a budget of 30 give
// 70. An idle transfer gives 0xFFFFFFFF, meaning no event.
uint32_t async_cycles(const AsyncTransfer& t) {
    if (!t.active) return 0xFFFFFFFFu;
    return t.remaining > t.budget ? t.remaining - t.budget : 0;
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The clock's callback shape passes an argument that is not needed here.
uint32_t clock_cycles_to_event(uint32_t) { return dma_cycles_to_internal_event(); }

}  // namespace

void device_event(uint32_t kind, uint32_t value, uint32_t aux) {
    event_ring_record_aux(uint16_t(kind), uint8_t(value), aux);
}

// Callers pass in DICR and the interrupt status as they were before their change; the values after
// it are read here. Trace therefore has to be called once the change is done.
void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before) {
    PsxDmaTraceEntry& e = s_trace[s_trace_count % PSX_DMA_TRACE_SLOTS];
    e = PsxDmaTraceEntry{};
    e.count = s_trace_count;
    e.frame = frame_now();
    e.kind = kind;
    e.channel = ch;
    e.words = words;
    // Channel 7 stands for a register write that belongs to no channel, so its channel fields stay
    // zero.
    if (ch < 7) {
        e.madr = g_dma.channels[ch].madr;
        e.bcr = g_dma.channels[ch].bcr;
        e.chcr = g_dma.channels[ch].chcr;
    }
    e.dpcr = g_dma.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_reported();
    e.istat_before = istat_before;
    e.istat_after = psx_irq_stat();
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    s_trace_count++;
}

// Common end of a transfer. For channel 3 the enable is DICR bit 19 and the flag bit 27; the flag
// is set only if that enable and the master enable, bit 23, are both on.
void complete_transfer(uint32_t ch) {
    uint32_t dicr0 = dicr_reported(), istat0 = psx_irq_stat();
    Channel& c = g_dma.channels[ch];
    c.chcr &= ~(CHCR_START | CHCR_TRIGGER);
    if (((c.chcr >> 9) & 3) == 1) c.bcr &= 0xFFFFu;  // slice mode runs the block count down to zero
    if ((g_dma.dicr & (1u << (16 + ch))) && (g_dma.dicr & 0x800000u)) {
        // The interrupt is raised only when no flag was pending and the force bit 15 was clear,
        // since it marks the change from inactive to active. Further completions just add their
        // flags until the guest acknowledges.
        bool none_before = (g_dma.dicr & 0x7F000000u) == 0 && !(g_dma.dicr & 0x8000u);
        g_dma.dicr |= 1u << (24 + ch);
        if (none_before) psx_irq_raise(PSX_IRQ_DMA, (int)((g_dma.dicr >> 24) & 0x7F));
    }
    trace('C', ch, 0, dicr0, istat0);
    device_event(6, ch, c.chcr);
    device_event(10, ch + 1, c.chcr);
}

}  // namespace psx_dma

using namespace psx_dma;

// The depth counter and current channel are restored by hand at the end of each transfer step.
// When control leaves such a step midway that never happens, so they are reset here; the transfers
// themselves are not touched.
void dma_reset_after_escape() {
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    psx_hr_gpu_hold_depth = 0;
}

void dma_init() {
    gpu_ll_reset();
    std::memset(g_dma.channels, 0, sizeof g_dma.channels);
    // OTC always counts down, so its step-back bit is set from the start; dma_write_masked keeps
    // it set.
    g_dma.channels[6].chcr = CHCR_STEP_BACK;
    // This value gives the channels their priorities but leaves all enable bits clear, so the
    // guest has to enable a channel before it can run.
    g_dma.dpcr = 0x07654321u;
    g_dma.dicr = 0;
    g_dma.mdec_in = g_dma.mdec_out = g_dma.cdrom = AsyncTransfer{};
    std::memset(g_dma.delayed_complete, 0, sizeof g_dma.delayed_complete);
    std::memset(g_dma.ch_initiator_pc, 0, sizeof g_dma.ch_initiator_pc);
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_count = 0;
    std::memset(s_cd_history, 0, sizeof s_cd_history);
    s_cd_history_count = 0;
    s_cd_open_active = false;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
    const char* ff = psx_host_option("PSX_DMA_FAIL_FAST");
    s_fail_fast = (ff && ff[0] == '1') ? 1 : 0;
    // Static, so the pointer given to the clock stays valid after this function returns.
    static const PsxClockDevice dev = {
        .cycles_to_event = clock_cycles_to_event,
        .advance = dma_advance,
        .service = psx_clock_no_service,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_DMA, &dev);
}

uint32_t dma_read(uint32_t addr) {
    // Drops the segment bits, so 0xBF801080 and 0x1F801080 reach the same register.
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p == 0x1F8010F0u) return g_dma.dpcr;
    if (p == 0x1F8010F4u) return dicr_reported();
    if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        // Each channel has 16 bytes: 0x1F8010A8 is channel 2, offset 8. The range check above
        // keeps the index between 0 and 6.
        const Channel& c = g_dma.channels[(p - 0x1F801080u) >> 4];
        switch (p & 0xF) {
            case 0: return c.madr;
            case 4: return c.bcr;
            case 8:
                if (p == 0x1F8010A8u) {
                    s_chcr2_reads++;
                    if (g_dma.gpu_linked_list.active) g_dma.chcr2_reads_walk++;
                }
                return c.chcr;
            case 0xC: return 0;
            default: break;
        }
    }
    s_unknown_reads++;
    return 0;
}

// mask marks the bits that the guest's store really covers; bits outside it keep their value,
// which is how narrow stores work.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p == 0x1F8010F0u) {
        g_dma.dpcr = (g_dma.dpcr & ~mask) | (value & mask);
        return;
    }
    if (p == 0x1F8010F4u) {
        uint32_t dicr0 = dicr_reported(), istat0 = psx_irq_stat();
        bool flag_before = dicr_reported() >> 31;
        // Bits 0-6, 15 and 16-23 are stored as written, while a 1 written to bits 24-30 clears
        // that flag. Writing 0x08880000 acknowledges channel 3 and keeps its enable and the master
        // enable. Bit 31 is worked out on reading and is not stored.
        const uint32_t plain = 0x00FF807Fu & mask;
        uint32_t ack = value & mask & 0x7F000000u;
        g_dma.dicr = ((g_dma.dicr & ~plain) | (value & plain)) & ~ack & 0x7FFFFFFFu;
        // A write can itself activate the interrupt, for example by setting the force bit, so the
        // reported bit 31 is compared before and after.
        if (!flag_before && (dicr_reported() >> 31)) psx_irq_raise(PSX_IRQ_DMA, (int)((g_dma.dicr >> 24) & 0x7F));
        trace('W', 7, 0, dicr0, istat0);
        // Trace has already moved the count on, so the entry just written is at count - 1; the
        // register details are added to it.
        PsxDmaTraceEntry& e = s_trace[(s_trace_count - 1) % PSX_DMA_TRACE_SLOTS];
        e.reg_addr = p;
        e.reg_value = value;
        e.reg_mask = mask;
        return;
    }
    if (p >= 0x1F801080u && p < 0x1F8010F0u) {
        uint32_t ch = (p - 0x1F801080u) >> 4;
        Channel& c = g_dma.channels[ch];
        switch (p & 0xF) {
            case 0: c.madr = ((c.madr & ~mask) | (value & mask)) & 0xFFFFFFu; return;
            case 4: c.bcr = (c.bcr & ~mask) | (value & mask); return;
            case 8:
                if (ch == 6) {
                    // OTC: only start, trigger and bit 30 are writable; it always counts down.
                    const uint32_t m = mask & kOtcWritable;
                    c.chcr = ((c.chcr & ~m) | (value & m)) | CHCR_STEP_BACK;
                } else {
                    c.chcr = (c.chcr & ~mask) | (value & mask);
                }
                // A store that does not cover the start bit changes the other bits but neither
                // starts nor cancels a transfer.
                if (!(mask & CHCR_START)) return;
                if (!(c.chcr & CHCR_START)) cancel_async_transfer(ch);
                else try_execute(ch);
                return;
            case 0xC: return;
            default: break;
        }
    }
    s_unknown_writes++;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void try_execute(uint32_t ch) {
    if (ch > 6) return;
    Channel& c = g_dma.channels[ch];
    if (!(c.chcr & CHCR_START) || !channel_enabled(ch)) return;
    // OTC needs the trigger bit as well as the start bit; the other channels run on the start bit
    // alone.
    if (ch == 6 && !(c.chcr & CHCR_TRIGGER)) return;
    c.chcr &= ~CHCR_TRIGGER;
    uint32_t dicr0 = dicr_reported(), istat0 = psx_irq_stat();
    // Worked out before the transfer runs, because complete_transfer clears the block count in
    // mode 1.
    uint32_t n = word_count(ch);
    trace('S', ch, n, dicr0, istat0);
    device_event(5, ch, c.chcr);
    device_event(9, ch + 1, n);
    g_dma.ch_initiator_pc[ch] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    // Saved because a start can come from within another channel's step, which must find its own
    // number again afterwards.
    int32_t prev_ch = g_dma_cur_ch;
    g_dma_cur_ch = (int32_t)ch;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;
    g_dma_exec_depth++;
    switch (ch) {
        case 0:
        case 1: run_mdec_start(ch, n); break;
        case 2:
            if (((c.chcr >> 9) & 3) == 2 && (c.chcr & CHCR_TO_DEVICE)) gpu_ll_start_transfer();
            else run_gpu_block(n);
            break;
        case 3: run_cdrom_start(n); break;
        case 4: run_spu(n); break;
        case 5: run_pio(n); break;
        case 6: run_otc(n); break;
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = prev_ch;
    // A new transfer may bring the next DMA event closer than the clock's deadline.
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

// Gives elapsed cycles to every active transfer, then runs down the delayed completions. A call
// with 0 cycles changes nothing.
void dma_advance(uint32_t c) {
    if (c == 0) return;
    if (g_dma.mdec_in.active) advance_mdec_channel(0, c);
    if (g_dma.mdec_out.active) advance_mdec_channel(1, c);
    if (g_dma.gpu_linked_list.active && (g_dma.channels[2].chcr & CHCR_START) && channel_enabled(2)) {
        // The walker's bus reads are DMA, not CPU loads (shadow and data-shard hooks skip them).
        int32_t prev_ch = g_dma_cur_ch;
        g_dma_exec_depth++;
        g_dma_cur_ch = 2;
        gpu_ll_advance(c);
        g_dma_exec_depth--;
        g_dma_cur_ch = prev_ch;
    }
    if (g_dma.cdrom.active) advance_cdrom(c);
    for (uint32_t ch = 0; ch < 7; ch++) {
        Delayed& d = g_dma.delayed_complete[ch];
        if (!d.active) continue;
        if (c < d.countdown) {
            d.countdown -= c;
        } else {
            // Cleared before completing, so the slot is free and the completion cannot fire twice.
            d = Delayed{};
            complete_transfer(ch);
        }
    }
}

// Returns the smallest estimate over all pending transfers, or 0xFFFFFFFF if there are none. With
// deliverable_only, channels are skipped unless DICR would let their completion set a flag, the
// same test that complete_transfer uses.
static uint32_t cycles_to_completion(bool deliverable_only) {
    auto counts = [&](uint32_t ch) {
        return !deliverable_only || ((g_dma.dicr & (1u << (16 + ch))) && (g_dma.dicr & 0x800000u));
    };
    uint32_t best = 0xFFFFFFFFu;
    if (counts(0)) best = min_u32(best, async_cycles(g_dma.mdec_in));
    if (counts(1)) best = min_u32(best, async_cycles(g_dma.mdec_out));
    if (counts(3)) best = min_u32(best, async_cycles(g_dma.cdrom));
    if (counts(2)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
    for (uint32_t ch = 0; ch < 7; ch++)
        if (g_dma.delayed_complete[ch].active && counts(ch)) best = min_u32(best, g_dma.delayed_complete[ch].countdown);
    return best;
}

uint32_t dma_cycles_to_irq(uint32_t imask) {
    // With the DMA bit masked off no DMA interrupt can reach the CPU, however near a completion
    // is.
    if (!(imask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
    return cycles_to_completion(false);
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) {
    if (!(imask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
    return cycles_to_completion(true);
}

// Tells how long the clock may run before dma_advance has work to do. That can be well before a
// completion, since an MDEC transfer needs a call for each burst.
uint32_t dma_cycles_to_internal_event() {
    uint32_t best = 0xFFFFFFFFu;
    const PsxMdecDevice* m = psx_io_mdec();
    for (uint32_t ch = 0; ch < 2; ch++) {
        const AsyncTransfer& t = ch == 0 ? g_dma.mdec_in : g_dma.mdec_out;
        const Channel& r = g_dma.channels[ch];
        if (!t.active || !t.remaining || !(r.chcr & CHCR_START) || !channel_enabled(ch)) continue;
        bool to_dev = r.chcr & CHCR_TO_DEVICE;
        if ((ch == 0) != to_dev) {
            // A channel set the wrong way round is due at once, so that advance_mdec_channel can
            // end it.
            best = min_u32(best, 1);
            continue;
        }
        bool ready =
            ch == 0 ? (m->dma_write_ready && m->dma_write_ready()) : (m->dma_read_ready && m->dma_read_ready());
        if (!ready) continue;
        uint32_t cost = ch == 0 ? 1 : 14;
        uint64_t need = (uint64_t)(t.remaining < 32 ? t.remaining : 32) * cost;
        // Uses the same burst rule as advance_mdec_channel. Channel 1 with 100 words left and a
        // budget of 48 needs 32 x 14 = 448, so the answer is 400; a budget that is already large
        // enough gives 1.
        best = min_u32(best, need > t.budget ? (uint32_t)(need - t.budget) : 1);
    }
    const Channel& r3 = g_dma.channels[3];
    if (g_dma.cdrom.active && g_dma.cdrom.remaining && (r3.chcr & CHCR_START) && channel_enabled(3)) {
        const PsxCdromDevice* cd = psx_io_cdrom();
        if ((r3.chcr & CHCR_TO_DEVICE) || (cd->dma_ready && cd->dma_ready())) best = min_u32(best, 1);
    }
    if (g_dma.gpu_linked_list.active && (g_dma.channels[2].chcr & CHCR_START) && channel_enabled(2))
        best = min_u32(best, dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
    for (uint32_t ch = 0; ch < 7; ch++)
        if (g_dma.delayed_complete[ch].active) best = min_u32(best, g_dma.delayed_complete[ch].countdown);
    return best;
}

bool dma_cdrom_transfer_active() {
    const Channel& r = g_dma.channels[3];
    return g_dma.cdrom.active && (r.chcr & CHCR_START) && !(r.chcr & CHCR_TO_DEVICE) && channel_enabled(3);
}

uint32_t dma_get_dpcr() { return g_dma.dpcr; }
uint32_t dma_get_dicr() { return dicr_reported(); }

bool dma_attach_cdrom_watch(const PsxDmaCdromWatchOps* ops) {
    return psx_ops_attach(psx_dma::s_cd_watch, ops, "dma cdrom watch");
}

// Copies host data into RAM as if the CD-ROM channel had delivered it, with the same watch calls,
// code tracking and log. The channel's registers are not touched, and there is no completion or
// interrupt. Address and length must be multiples of 4, and a null pointer is accepted only with
// length 0.
bool dma_host_cdrom_write(uint32_t addr, const void* bytes, uint32_t length, int32_t tag) {
    if ((addr & 3) || (length & 3) || (!bytes && length)) return false;
    if (length == 0) return true;
    uint32_t a = addr & g_psx_ram_mask & 0x7FFFFCu;
    // A range running past the end of RAM is refused as a whole, before anything is written; it is
    // not clipped or wrapped.
    if ((uint64_t)a + length > g_psx_ram_size) return false;
    int32_t prev_ch = g_dma_cur_ch;
    g_dma_exec_depth++;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = a;
    g_dma_cur_bcr = length / 4;
    bool outside = outside_stack_window(a);
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    if (s_cd_watch.before_write) s_cd_watch.before_write(a, length);
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t w;
        // The host buffer may be unaligned, so each word is copied out and not read through a cast
        // pointer.
        std::memcpy(&w, src + i, 4);
        psx_write_word(a + i, w);
    }
    dirty_ram_mark_executable_range(a, length);
    // A negative tag keeps the copy out of the log.
    if (outside && tag >= 0) cd_log_append(tag, a, length);
    if (s_cd_watch.after_write) s_cd_watch.after_write(a, length, g_psx_ram + a);
    g_dma_exec_depth--;
    g_dma_cur_ch = prev_ch;
    return true;
}

// ---- diagnostics ----------------------------------------------------------------

PsxDmaDebugState* dma_debug_get_state(PsxDmaDebugState* out) {
    if (!out) return nullptr;
    out->dpcr = g_dma.dpcr;
    out->dicr = dicr_reported();
    for (uint32_t ch = 0; ch < 7; ch++) {
        PsxDmaDebugChannel& d = out->ch[ch];
        d.madr = g_dma.channels[ch].madr;
        d.bcr = g_dma.channels[ch].bcr;
        d.chcr = g_dma.channels[ch].chcr;
        const AsyncTransfer* t = ch == 0   ? &g_dma.mdec_in
                                 : ch == 1 ? &g_dma.mdec_out
                                 : ch == 3 ? &g_dma.cdrom
                                           : nullptr;
        if (t && t->active) {
            d.busy = 1;
            d.remaining = t->remaining;
            // pending_cycles differs by case: here it is the budget saved so far, while for a
            // delayed completion it is the time still to wait.
            d.pending_cycles = t->budget;
        } else if (ch == 2 && g_dma.gpu_linked_list.active) {
            d.busy = 1;
            d.remaining = g_dma.gpu_linked_list.count - g_dma.gpu_linked_list.index;
            d.pending_cycles = g_dma.gpu_linked_list.countdown;
        } else {
            d.busy = g_dma.delayed_complete[ch].active;
            d.remaining = g_dma.delayed_complete[ch].words;
            d.pending_cycles = g_dma.delayed_complete[ch].countdown;
        }
    }
    return out;
}

// Returns the live ring, not a copy. The newest entry is at (write_count - 1) %
// PSX_DMA_TRACE_SLOTS, provided write_count is not 0.
const PsxDmaTraceEntry* dma_debug_get_trace(uint64_t* write_count) {
    if (write_count) *write_count = s_trace_count;
    return s_trace;
}
void dma_debug_clear_trace() {
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_count = 0;
}
uint64_t dma_debug_gpu_chcr_reads() { return s_chcr2_reads; }
const PsxCdDmaHistoryEntry* dma_debug_get_cdrom_history(uint64_t* write_count) {
    if (write_count) *write_count = s_cd_history_count;
    return s_cd_history;
}
void dma_debug_clear_cdrom_history() {
    std::memset(s_cd_history, 0, sizeof s_cd_history);
    s_cd_history_count = 0;
    // A transfer still running loses its open record too, so it will not appear in the history
    // when it ends.
    s_cd_open_active = false;
}
uint32_t cd_dma_log_get_total() { return s_cd_log_total; }
void cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* length) {
    // index counts from the first entry ever logged. Once 5 more entries than the log has slots
    // were written, indices 0-4 are overwritten; these, like indices not yet reached, return tag
    // -1 with zero address and length.
    bool gone = index >= s_cd_log_total ||
                (s_cd_log_total > PSX_CD_DMA_LOG_SLOTS && index < s_cd_log_total - PSX_CD_DMA_LOG_SLOTS);
    const CdLogEntry& e = s_cd_log[index % PSX_CD_DMA_LOG_SLOTS];
    if (tag) *tag = gone ? -1 : e.tag;
    if (addr) *addr = gone ? 0 : e.addr;
    if (length) *length = gone ? 0 : e.length;
}
