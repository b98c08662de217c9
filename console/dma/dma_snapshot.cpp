// The DMA controller's 253-byte snapshot blob.
#include <cstring>
#include <initializer_list>

#include "dma_internal.h"
#include "psx_io.h"

// Copies the DMA controller's state to a fixed 253-byte blob and back. Saving gathers g_dma into a
// DmaState and writes it field by field; loading parses into another DmaState, checks it and
// copies it into g_dma once it has passed. The layout exists only as the matching order of writes
// in serialize and reads in parse, so the two must change together. The two async record helpers
// stand apart from that path: they stop at the first cursor failure and report it.
int dma_w_async(PsxSnapCursor* c, const PsxDmaAsyncRecord* r) {
    return pst_w_u8(c, r->active) && pst_w_u8(c, r->started) && pst_w_u32(c, r->total) && pst_w_u32(c, r->remaining) &&
           pst_w_u32(c, r->budget) && pst_w_u32(c, r->start);
}

int dma_r_async(PsxSnapCursor* c, PsxDmaAsyncRecord* r) {
    // Filled locally so that a cursor that runs short leaves the caller's record untouched; *r is
    // assigned once the last field has been read.
    PsxDmaAsyncRecord t{};
    if (!(pst_r_u8(c, &t.active) && pst_r_u8(c, &t.started) && pst_r_u32(c, &t.total) && pst_r_u32(c, &t.remaining) &&
          pst_r_u32(c, &t.budget) && pst_r_u32(c, &t.start)))
        return 0;
    *r = t;
    return 1;
}

namespace {

using namespace psx_dma;

// The controller state that the blob carries.
struct DmaState {
    Channel channels[7];
    uint32_t dpcr, dicr;
    // Order is mdec_in, mdec_out, cdrom; capture and dma_snapshot_read both index by it.
    AsyncTransfer async[3];
    PsxGpuLinkedList walker;
    Delayed delayed[7];
};

// Fixed-size blob: the size is checked before either runs.
struct Writer {
    PsxSnapCursor c;
    void u8(uint8_t v) { pst_w_u8(&c, v); }
    void u32(uint32_t v) { pst_w_u32(&c, v); }
};
struct Reader {
    PsxSnapCursor c;
    uint8_t u8() { return pst_r_u8_value(&c); }
    uint32_t u32() { return pst_r_u32_value(&c); }
};

DmaState capture() {
    DmaState s;
    std::memcpy(s.channels, g_dma.channels, sizeof g_dma.channels);
    s.dpcr = g_dma.dpcr;
    s.dicr = g_dma.dicr;
    s.async[0] = g_dma.mdec_in;
    s.async[1] = g_dma.mdec_out;
    s.async[2] = g_dma.cdrom;
    s.walker = g_dma.gpu_linked_list;
    std::memcpy(s.delayed, g_dma.delayed_complete, sizeof g_dma.delayed_complete);
    return s;
}

// Bytes written: 84 for the seven channels, 8 for the two registers, 3 x 18 for the transfers, 44
// for the walker and 7 x 9 for the delays, 253 in total. A field added here changes that sum.
void serialize(const DmaState& s, uint8_t* out) {
    Writer w{psx_snap_writer(out, PSX_DMA_SNAPSHOT_BYTES)};
    for (const Channel& c : s.channels) {
        w.u32(c.madr);
        w.u32(c.bcr);
        w.u32(c.chcr);
    }
    w.u32(s.dpcr);
    w.u32(s.dicr);
    for (const AsyncTransfer& a : s.async) {
        w.u8(a.active);
        w.u8(a.started);
        w.u32(a.total);
        w.u32(a.remaining);
        w.u32(a.budget);
        w.u32(a.start);
    }
    const PsxGpuLinkedList& g = s.walker;
    w.u8(g.active);
    w.u8(g.phase);
    w.u8(g.emit);
    w.u8(g.error);
    for (uint32_t v : {g.start, g.current, g.next, g.count, g.index, g.countdown, g.nodes, g.limit, g.steps}) w.u32(v);
    // The cast keeps the bits of the signed rank and parse casts them back: -1 travels as
    // 0xFFFFFFFF.
    w.u32((uint32_t)g.rank);
    for (const Delayed& d : s.delayed) {
        w.u8(d.active);
        w.u32(d.words);
        w.u32(d.countdown);
    }
}

void parse(const uint8_t* in, DmaState& s) {
    Reader r{psx_snap_reader(in, PSX_DMA_SNAPSHOT_BYTES)};
    for (Channel& c : s.channels) {
        c.madr = r.u32();
        c.bcr = r.u32();
        c.chcr = r.u32();
    }
    s.dpcr = r.u32();
    s.dicr = r.u32();
    for (AsyncTransfer& a : s.async) {
        a.active = r.u8();
        a.started = r.u8();
        a.total = r.u32();
        a.remaining = r.u32();
        a.budget = r.u32();
        a.start = r.u32();
    }
    PsxGpuLinkedList& g = s.walker;
    g.active = r.u8();
    g.phase = r.u8();
    g.emit = r.u8();
    g.error = r.u8();
    g.start = r.u32();
    g.current = r.u32();
    g.next = r.u32();
    g.count = r.u32();
    g.index = r.u32();
    g.countdown = r.u32();
    g.nodes = r.u32();
    g.limit = r.u32();
    g.steps = r.u32();
    g.rank = (int32_t)r.u32();
    for (Delayed& d : s.delayed) {
        d.active = r.u8();
        d.words = r.u32();
        d.countdown = r.u32();
    }
}

// Outside input: every record the controller runs from must be one it could
// have made itself (flags 0/1, word counts within one transfer's limit, the
// words left within the total, a node's index within its 255 words).
bool valid(const DmaState& s) {
    // The total is bounded first, so the test against it bounds the remaining words as well.
    for (const AsyncTransfer& a : s.async)
        if (a.active > 1 || a.started > 1 || a.total > PSX_DMA_MAX_WORDS || a.remaining > a.total) return false;
    for (const Delayed& d : s.delayed)
        if (d.active > 1 || d.words > PSX_DMA_MAX_WORDS) return false;
    const PsxGpuLinkedList& g = s.walker;
    // An index equal to the count is accepted: a node of 3 words may carry index 0 to 3.
    if (g.active > 1 || g.emit > 1 || g.error > 1 || g.phase > 3 || g.count > 255 || g.index > g.count) return false;
    return true;
}

}  // namespace

uint32_t dma_snapshot_bytes() { return PSX_DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(uint8_t* buffer) {
    if (buffer) serialize(capture(), buffer);
}

bool dma_snapshot_read(const uint8_t* blob, size_t size) {
    if (!blob || size != PSX_DMA_SNAPSHOT_BYTES) return false;
    // Parse into a temporary first: a rejected blob leaves the controller as it was.
    DmaState s;
    parse(blob, s);
    if (!valid(s)) return false;
    std::memcpy(g_dma.channels, s.channels, sizeof g_dma.channels);
    g_dma.dpcr = s.dpcr;
    // Bit 31 is not stored: dicr_reported works it out from the other bits at each read.
    g_dma.dicr = s.dicr & 0x7FFFFFFFu;
    g_dma.mdec_in = s.async[0];
    g_dma.mdec_out = s.async[1];
    g_dma.cdrom = s.async[2];
    g_dma.gpu_linked_list = s.walker;
    // A transfer in flight gets its UI pre-pass again from where it starts.
    if (s.walker.active) {
        const PsxGpuDevice* gpu = psx_io_gpu();
        // Runs after the registers and the walker are back in g_dma. The slot may be empty, and
        // then nothing is called.
        if (gpu->list_walk_ahead) gpu->list_walk_ahead(s.walker.start);
    }
    std::memcpy(g_dma.delayed_complete, s.delayed, sizeof g_dma.delayed_complete);
    return true;
}
