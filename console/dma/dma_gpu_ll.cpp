// GPU linked-list DMA (channel 2, sync mode 2): the stepped walker, the
// native one-pass walk, host draw ranges and the hold that keeps the CPU in
// place while a stepped walk runs.
#include <cstdlib>
#include <cstring>

#include "dma_internal.h"
#include "psx_bus_hooks.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_host_time.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_gpu_timeline.h"

namespace psx_dma {

namespace {

struct HostDraw {
    uint32_t base, length;
    const uint8_t* view;
};
HostDraw s_host_draw[2];

struct NativeNode {
    uint32_t addr, header, first_word;
};
NativeNode* s_nodes;
uint32_t s_nodes_cap;
uint32_t* s_words;
uint32_t s_words_cap;

PsxGpuOtStats s_ot;
uint64_t s_walk_start_cycle;
PsxGpuHoldRecord s_hold_ring[PSX_GPU_HOLD_SLOTS];
PsxGpuHoldTotals s_hold_totals;
PsxGpuNativeCounters s_native;
uint64_t s_host_draw_words, s_host_draw_nodes;

uint64_t psx_host_time_us() {
    uint64_t c = psx_host_perf_counter(), f = psx_host_perf_frequency();
    if (f == 0) return 0;
    return (c / f) * 1000000ull + (c % f) * 1000000ull / f;
}

bool host_draw_any() { return s_host_draw[0].view || s_host_draw[1].view; }

// Host view of a word in a host draw range, or null.
const uint8_t* host_draw_word(uint32_t addr) {
    for (const HostDraw& h : s_host_draw) {
        if (!h.view || h.length < 4) continue;
        if (h.base <= addr && addr - h.base <= h.length - 4) return h.view + (addr - h.base);
    }
    return nullptr;
}

uint32_t gp0_size(uint32_t word) {
    uint32_t op = word >> 24;
    if (op >= 0xE1 && op <= 0xE6) return 1;
    if (op >= 0x20 && op <= 0x3F) {
        bool quad = op & 0x08, shaded = op & 0x10, textured = op & 0x04;
        uint32_t n = quad ? (shaded ? 8 : 5) : (shaded ? 6 : 4);
        if (textured) n += quad ? 4 : 3;
        return n;
    }
    return 0;
}

// A node wholly inside a host draw range whose words are all valid
// environment or polygon commands costs no guest time.
bool host_draw_node(uint32_t addr, uint32_t count) {
    for (const HostDraw& h : s_host_draw) {
        if (!h.view || h.length < 4 || addr < h.base) continue;
        uint64_t end = (uint64_t)addr + (uint64_t)(count + 1) * 4;
        if (end > (uint64_t)h.base + h.length) continue;
        const uint8_t* w = h.view + (addr - h.base) + 4;
        uint32_t i = 0;
        while (i < count) {
            uint32_t n = gp0_size(psx_le32(w + 4 * i));
            if (n == 0 || i + n > count) return false;
            i += n;
        }
        return true;
    }
    return false;
}

uint32_t resolve(uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }

uint32_t bus_read(uint32_t a) {
    if (const uint8_t* p = host_draw_word(a)) return psx_le32(p);
    return psx_read_word(a);
}

// Ops of the stepped walk.
uint32_t op_resolve(void*, uint32_t a) { return resolve(a); }
uint32_t op_read(void*, uint32_t a) { return bus_read(a); }
int op_begin(void*, uint32_t a, uint32_t count) {
    const PsxGpuDevice* gpu = psx_io_gpu();
    if (gpu->set_gp0_linked_list_node) gpu->set_gp0_linked_list_node(a, count);
    return 1;
}
void op_emit(void*, uint32_t a, uint32_t w) {
    const PsxGpuDevice* gpu = psx_io_gpu();
    if (gpu->set_gp0_source) gpu->set_gp0_source(a);
    if (gpu->write_gp0) gpu->write_gp0(w);
}
void op_header(void*, uint32_t a, uint32_t header) {
    const PsxGpuDevice* gpu = psx_io_gpu();
    if (gpu->list_header) gpu->list_header(a, header);
}
void gpu_ll_complete(int error);
void op_complete(void*, int error) { gpu_ll_complete(error); }
const PsxGpuLlOps k_ops = {op_resolve, op_read, op_header, op_begin, op_emit, op_complete};

void gpu_ll_complete(int error) {
    PsxGpuLinkedList& w = g_dma.gpu_linked_list;
    gpu_timeline_note(GPU_TL_LL_END, w.nodes, w.steps);
    uint64_t cycles = psx_get_cycle_count() - s_walk_start_cycle;
    s_ot.completions++;
    s_ot.last_nodes = w.nodes;
    if (w.nodes > s_ot.max_nodes) s_ot.max_nodes = w.nodes;
    s_ot.last_steps = w.steps;
    if (w.steps > s_ot.max_steps) s_ot.max_steps = w.steps;
    s_ot.last_cycles = cycles;
    if (cycles > s_ot.max_cycles) s_ot.max_cycles = cycles;
    Channel& c = g_dma.channels[2];
    // MADR keeps the end marker as read (or the node where a walk broke off).
    c.madr = error ? w.current : w.next;
    uint32_t dicr0 = dicr_reported(), istat0 = psx_irq_stat();
    c.chcr &= ~(CHCR_START | CHCR_TRIGGER);
    if (!error && w.next != 0xFFFFFFu) {
        const bool flag_before = dicr_reported() >> 31;
        g_dma.dicr |= 0x8000u;  // the list ran off the end of RAM
        if (!flag_before) psx_irq_raise(PSX_IRQ_DMA, 4);
    }
    if ((g_dma.dicr & (1u << 18)) && (g_dma.dicr & 0x800000u)) {
        bool none_before = (g_dma.dicr & 0x7F000000u) == 0 && !(g_dma.dicr & 0x8000u);
        g_dma.dicr |= 1u << 26;
        if (none_before) psx_irq_raise(PSX_IRQ_DMA, 4);
    }
    g_dma.delayed_complete[2] = Delayed{};
    trace('C', 2, w.steps, dicr0, istat0);
    device_event(6, 2, c.chcr);
    device_event(10, 3, c.chcr);
}

template <typename T>
bool grow(T*& buf, uint32_t& cap, uint64_t need) {
    if (need <= cap) return true;
    uint64_t n = cap ? cap : 1024;
    while (n < need) n *= 2;
    void* p = std::realloc(buf, (size_t)n * sizeof(T));
    if (!p) return false;
    buf = static_cast<T*>(p);
    cap = (uint32_t)n;
    return true;
}

bool direct_reads() { return !(g_ls_mode || g_ds_recording || g_ram_read_watch_active); }

// Node and word reads of the native walk; steps are counted by the caller.
inline uint32_t native_read(uint32_t a, bool direct, bool host) {
    if (!direct) return bus_read(a);
    if (host) {
        if (const uint8_t* p = host_draw_word(a)) return psx_le32(p);
    }
    if (a < 0x800000u) return psx_le32(g_psx_ram + (a & g_psx_ram_mask & 0x7FFFFCu));
    const uint8_t* v = psx_mod_gpu_dma_read_view(a, 4);
    return v ? psx_le32(v) : 0;
}

// Resolution with the RAM case inline (addresses below the arena never lie in it).
inline uint32_t resolve_fast(uint32_t a) {
    uint32_t n = a & 0xFFFFFCu;
    return n < 0x800000u ? (n & g_psx_ram_mask & 0x7FFFFFu) : resolve(a);
}

void record_hold(uint64_t start_cycle, uint64_t host_start_us, uint32_t steps_start, uint32_t iterations) {
    uint64_t us = psx_host_time_us() - host_start_us;
    PsxGpuHoldRecord& r = s_hold_ring[s_hold_totals.holds % PSX_GPU_HOLD_SLOTS];
    r.seq = s_hold_totals.holds;
    r.start_cycle = start_cycle;
    uint64_t cyc = psx_get_cycle_count() - start_cycle;
    r.cycles = cyc > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cyc;
    r.steps = g_dma.gpu_linked_list.steps - steps_start;
    r.iterations = iterations;
    r.host_us = us > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)us;
    r.frame = (uint32_t)s_frame_count;
    r.initiator_pc = g_dma.ch_initiator_pc[2];
    r.madr = g_dma.channels[2].madr;
    r.in_exception = (uint8_t)(psx_bus_in_exception() != 0);
    r.still_running = g_dma.gpu_linked_list.active;
    s_hold_totals.holds++;
    s_hold_totals.cycles += r.cycles;
    s_hold_totals.host_us += us;
    s_hold_totals.steps += r.steps;
    s_hold_totals.iterations += iterations;
    if (r.in_exception) {
        s_hold_totals.exc_holds++;
        s_hold_totals.exc_cycles += r.cycles;
        s_hold_totals.exc_host_us += us;
    }
}

// Charge guest time for DMA work with the CPU held.
void charge_held(uint32_t cycles) {
    psx_hr_gpu_hold_depth++;
    if (cycles) psx_advance_cycles(cycles);
    psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_DMA);
    psx_hr_gpu_hold_depth--;
}

void native_walk() {
    uint64_t host_start = psx_host_time_us();
    uint64_t cycle_start = psx_get_cycle_count();
    bool direct = direct_reads();
    uint32_t n_nodes = 0, n_words = 0;
    uint64_t cost = 0;
    int32_t rank = -1;
    int error = 1;
    uint32_t addr = resolve(g_dma.channels[2].madr);
    uint32_t last = addr, header = 0;
    const bool host = host_draw_any();
    while (n_nodes < PSX_GPU_LL_NATIVE_NODE_LIMIT) {
        header = native_read(addr, direct, host);
        uint32_t count = header >> 24;
        if ((n_nodes >= s_nodes_cap && !grow(s_nodes, s_nodes_cap, (uint64_t)n_nodes + 1)) ||
            ((uint64_t)n_words + count > s_words_cap && !grow(s_words, s_words_cap, (uint64_t)n_words + count)))
            psx_fatal_halt("Native GPU submission allocation failed");
        s_nodes[n_nodes] = {addr, header, n_words};
        uint32_t* out = s_words + n_words;
        for (uint32_t i = 0; i < count; i++) out[i] = native_read(resolve_fast(addr + 4 * i + 4), direct, host);
        if (host && host_draw_node(addr, count)) {
            s_host_draw_nodes++;
            s_host_draw_words += count + 1;
        } else {
            cost += count + 1;
        }
        if (count == 0) rank++;
        n_nodes++;
        n_words += count;
        last = addr;
        if (ll_end_marker(header & 0xFFFFFFu)) {
            error = 0;
            break;
        }
        addr = resolve_fast(header & 0xFFFFFFu);
    }
    if (direct) s_native.steps_direct += (uint64_t)n_nodes + n_words;
    else s_native.steps_bus += (uint64_t)n_nodes + n_words;
    PsxGpuLinkedList& w = g_dma.gpu_linked_list;
    dma_gpu_ll_start(&w, resolve(g_dma.channels[2].madr), PSX_GPU_LL_NATIVE_NODE_LIMIT);
    device_event(8, 2, w.start);
    s_ot.walks++;
    g_dma.chcr2_reads_walk = 0;
    s_native.walks++;
    s_walk_start_cycle = cycle_start;

    const PsxGpuDevice* gpu = psx_io_gpu();
    if (gpu->list_begin && gpu->list_begin()) {
        for (uint32_t i = 0; i < n_nodes; i++)
            gpu->list_node(s_nodes[i].addr, s_nodes[i].header, s_words + s_nodes[i].first_word);
        gpu->list_end();
    }
    for (uint32_t i = 0; i < n_nodes; i++) {
        const NativeNode& nd = s_nodes[i];
        uint32_t count = nd.header >> 24;
        if (gpu->submit_gp0_node) {
            gpu->submit_gp0_node(nd.addr, count, s_words + nd.first_word);
        } else {
            for (uint32_t k = 0; k < count; k++)
                op_emit(nullptr, resolve_fast(nd.addr + 4 * k + 4), s_words[nd.first_word + k]);
        }
    }
    w.active = 0;
    w.phase = 0;
    w.emit = 1;
    w.error = (uint8_t)error;
    w.current = last;
    w.next = header & 0xFFFFFFu;
    w.count = header >> 24;
    w.index = w.count;
    w.countdown = 0;
    w.nodes = n_nodes;
    w.steps = n_nodes + n_words;
    w.rank = rank;
    s_native.nodes += n_nodes;
    s_native.steps += w.steps;

    charge_held(cost > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cost);
    s_native.completions++;
    gpu_ll_complete(error);
    record_hold(cycle_start, host_start, 0, cost ? 1 : 0);
}

bool held_walk_allowed() { return !psx_in_device_service && !psx_clock_replay_active() && !g_psx_guest_time_frozen; }

}  // namespace

void gpu_ll_reset() {
    std::free(s_nodes);
    s_nodes = nullptr;
    s_nodes_cap = 0;
    std::free(s_words);
    s_words = nullptr;
    s_words_cap = 0;
    g_dma.gpu_linked_list = PsxGpuLinkedList{};
}

void gpu_ll_advance(uint32_t cycles) { dma_gpu_ll_advance(&g_dma.gpu_linked_list, cycles, &k_ops, nullptr); }

void gpu_ll_cancel_transfer() {
    PsxGpuLinkedList& w = g_dma.gpu_linked_list;
    if (w.active) {
        s_ot.cancellations++;
        PsxGpuOtCancelled& r = s_ot.cancelled[s_ot.cancelled_count % 8];
        uint64_t cyc = psx_get_cycle_count() - s_walk_start_cycle;
        r = {g_dma.ch_initiator_pc[2],
             g_dma.channels[2].chcr,
             w.nodes,
             w.steps,
             cyc > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cyc,
             (uint32_t)g_dma.chcr2_reads_walk};
        s_ot.cancelled_count++;
        dma_gpu_ll_cancel(&w);
    }
}

void gpu_ll_start_transfer() {
    PsxGpuLinkedList& w = g_dma.gpu_linked_list;
    bool held = held_walk_allowed();
    if (!w.active) gpu_timeline_note(GPU_TL_LL_START, resolve(g_dma.channels[2].madr), 0);
    if (w.active) {
        s_ot.restarts++;
    } else if (held) {
        native_walk();
        return;
    } else {
        uint32_t start = resolve(g_dma.channels[2].madr);
        dma_gpu_ll_start(&w, start, PSX_GPU_LL_NATIVE_NODE_LIMIT);
        if (const PsxGpuDevice* gpu = psx_io_gpu(); gpu->list_walk_ahead) gpu->list_walk_ahead(start);
        device_event(8, 2, start);
        s_ot.walks++;
        g_dma.chcr2_reads_walk = 0;
        s_native.stepped_walks++;
        s_walk_start_cycle = psx_get_cycle_count();
    }
    if (g_psx_render_pass_active) {
        // Finish at once; a chain without an end marker stops where the native
        // walk stops: after the limit's last node and its words (one step per
        // cycle, so no chunk reads a header past the limit).
        const uint32_t limit = PSX_GPU_LL_NATIVE_NODE_LIMIT;
        while (w.active && (w.nodes < limit || w.phase == 3)) gpu_ll_advance(w.nodes < limit ? limit - w.nodes : 1);
        if (w.active) {
            w.countdown = 0;
            w.active = 0;
            w.phase = 0;
            w.error = 1;
            gpu_ll_complete(1);
        }
    }
    if (!held || !w.active) return;
    uint64_t host_start = psx_host_time_us();
    uint64_t cycle_start = psx_get_cycle_count();
    uint32_t steps_start = w.steps, iterations = 0;
    psx_hr_gpu_hold_depth++;
    while (w.active) {
        if (!(g_dma.channels[2].chcr & CHCR_START) || !channel_enabled(2) || w.nodes > PSX_GPU_LL_HOLD_NODE_LIMIT)
            break;
        if (host_draw_any() && w.phase >= 1 && w.phase <= 3) {
            uint32_t count = w.count;
            if (w.phase == 1) {
                uint32_t h = bus_read(resolve(w.current));
                count = h >> 24;
            }
            if (host_draw_node(w.current, count)) {
                uint32_t left = w.phase == 1 ? count + 1 : count - w.index;
                // Host draw nodes cost no guest time: step the walker directly.
                uint32_t cd = w.countdown;
                for (uint32_t k = 0; k < left && w.active; k++) {
                    w.countdown = 1;
                    dma_gpu_ll_advance(&w, 1, &k_ops, nullptr);
                }
                if (w.active) w.countdown = cd ? cd : 1;
                s_host_draw_nodes++;
                s_host_draw_words += left;
                continue;
            }
        }
        uint32_t steps = w.steps;
        uint32_t cd = w.countdown ? w.countdown : 1;
        psx_advance_cycles(cd);
        psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_DMA);
        iterations++;
        if (!w.active || w.steps == steps) break;
    }
    psx_hr_gpu_hold_depth--;
    record_hold(cycle_start, host_start, steps_start, iterations);
}

}  // namespace psx_dma

using namespace psx_dma;

void dma_gpu_ll_start(PsxGpuLinkedList* w, uint32_t addr, uint32_t limit) {
    *w = PsxGpuLinkedList{};
    w->active = 1;
    w->phase = 1;
    w->start = w->current = addr;
    w->countdown = 1;
    w->limit = limit;
    w->rank = -1;
}

void dma_gpu_ll_cancel(PsxGpuLinkedList* w) { *w = PsxGpuLinkedList{}; }

uint32_t dma_gpu_ll_cycles_to_event(const PsxGpuLinkedList* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->countdown ? w->countdown : 1;
}

void dma_gpu_ll_advance(PsxGpuLinkedList* w, uint32_t cycles, const PsxGpuLlOps* ops, void* ctx) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    auto res = [&](uint32_t a) { return ops->resolve_address ? ops->resolve_address(ctx, a) : a; };
    auto finish = [&](int error) {
        w->countdown = 0;
        w->active = 0;
        w->phase = 0;
        if (error) w->error = 1;
        if (ops->complete) ops->complete(ctx, w->error);
    };
    if (cycles < w->countdown) {
        w->countdown -= cycles;
        return;
    }
    cycles -= w->countdown ? w->countdown : 1;
    for (;;) {
        switch (w->phase) {
            case 1: {
                w->current = res(w->current);
                uint32_t header = ops->read_word(ctx, w->current);
                if (ops->observe_header) ops->observe_header(ctx, w->current, header);
                w->nodes++;
                w->steps++;
                w->count = header >> 24;
                w->index = 0;
                w->next = header & 0xFFFFFFu;
                if (w->count > 0) {
                    w->emit = 1;
                    w->emit = ops->begin_node ? (uint8_t)(ops->begin_node(ctx, w->current, w->count) != 0) : 1;
                    w->phase = 3;
                    w->countdown = 1;
                } else {
                    w->rank++;
                    w->emit = ops->begin_node ? (uint8_t)(ops->begin_node(ctx, w->current, 0) != 0) : 1;
                    if (ll_end_marker(w->next)) {
                        finish(0);
                        return;
                    }
                    w->current = res(w->next);
                    w->countdown = 1;
                }
                break;
            }
            case 2:
                w->emit = ops->begin_node ? (uint8_t)(ops->begin_node(ctx, w->current, w->count) != 0) : 1;
                w->phase = 3;
                w->countdown = 1;
                break;
            case 3: {
                uint32_t a = res(w->current + 4 * w->index + 4);
                if (w->emit) {
                    uint32_t word = ops->read_word(ctx, a);
                    if (ops->emit_word) ops->emit_word(ctx, a, word);
                }
                w->index++;
                w->steps++;
                if (w->index >= w->count) {
                    if (ll_end_marker(w->next)) {
                        finish(0);
                        return;
                    }
                    w->phase = 1;
                    w->current = res(w->next);
                }
                w->countdown = 1;
                break;
            }
            default: finish(1); return;
        }
        if (!w->active) return;
        if (cycles == 0) return;
        cycles--;
    }
}

bool psx_mod_set_host_gpu_draw_range(uint32_t index, uint32_t addr, uint32_t length) {
    if (index > 1 || addr > 0xBFFFFFFFu) return false;
    if (length == 0) {
        s_host_draw[index] = HostDraw{};
        return true;
    }
    if ((addr & 3) || (length & 3)) return false;
    if (!psx_mod_gpu_dma_memory_contains(addr, length)) return false;
    const uint8_t* view = psx_mod_gpu_dma_read_view(addr, length);
    if (!view) return false;
    s_host_draw[index] = HostDraw{addr & 0xFFFFFFu, length, view};
    return true;
}

void dma_debug_get_gpu_ot_stats(PsxGpuOtStats* out) {
    if (!out) return;
    *out = s_ot;
    out->running = g_dma.gpu_linked_list.active;
    out->chcr_polls = (uint32_t)g_dma.chcr2_reads_walk;
}

void dma_debug_get_gpu_hold(PsxGpuHoldTotals* totals, const PsxGpuHoldRecord** ring) {
    if (totals) *totals = s_hold_totals;
    if (ring) *ring = s_hold_ring;
}

void dma_debug_get_gpu_native(PsxGpuNativeCounters* out) {
    if (out) *out = s_native;
}

void dma_debug_host_draw(uint64_t* words, uint64_t* nodes) {
    if (words) *words = s_host_draw_words;
    if (nodes) *nodes = s_host_draw_nodes;
}

bool dma_gpu_linked_list_active() { return g_dma.gpu_linked_list.active != 0; }
