// The projection the post-effect chains read: H, OFX and OFY as the last
// perspective transform used them, published under a sequence counter while
// a reader has switched publication on. The renderer may read from another
// thread; the guest never sees any of it.
#include <atomic>

#include "gte_internal.h"
#include "psx_gte_projection.h"

namespace {

struct GtePostfxProjection {
    std::atomic<uint32_t> state{0};  // bit 0 on; the upper bits count the switches
    std::atomic<uint32_t> seq{0};  // odd while a publication is being written
    std::atomic<int32_t> h{0}, ofx{0}, ofy{0};
};
GtePostfxProjection s_pfxp;

}  // namespace

uint32_t gte_postfx_projection_enable(int on) {
    GtePostfxProjection& p = s_pfxp;
    const uint32_t want = on ? 1u : 0u;
    uint32_t old = p.state.load();
    while ((old & 1u) != want && !p.state.compare_exchange_weak(old, ((old + 2u) & ~1u) | want)) {}
    return old;
}

int gte_postfx_projection_read(GtePostfxProjectionRecord* out) {
    GtePostfxProjection& p = s_pfxp;
    if (!out) return 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t state = p.state.load(std::memory_order_acquire);
        if (!(state & 1u)) return 0;
        const uint32_t seq = p.seq.load(std::memory_order_acquire);
        if (seq == 0 || (seq & 1u)) continue;  // nothing published yet, or a publication half written
        const GtePostfxProjectionRecord r{p.h.load(std::memory_order_relaxed), p.ofx.load(std::memory_order_relaxed),
                                          p.ofy.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.seq.load(std::memory_order_relaxed) == seq && p.state.load(std::memory_order_relaxed) == state) {
            *out = r;
            return 1;
        }
    }
    return 0;
}

void gte_postfx_projection_note(const PSXMorvek::GTE::GTEState* s) {
    PSXMorvek::GTE::detail::gte_postfx_projection_note_words(s->H, s->OFX, s->OFY);
}

void PSXMorvek::GTE::detail::gte_postfx_projection_note_words(uint32_t hreg, int32_t ofx, int32_t ofy) {
    GtePostfxProjection& p = s_pfxp;
    if (!(p.state.load(std::memory_order_relaxed) & 1u)) return;
    const int32_t h = int32_t(hreg);
    if (p.h.load(std::memory_order_relaxed) == h && p.ofx.load(std::memory_order_relaxed) == ofx &&
        p.ofy.load(std::memory_order_relaxed) == ofy && p.seq.load(std::memory_order_relaxed) != 0)
        return;
    // Only the emulation thread writes.
    p.seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p.h.store(h, std::memory_order_relaxed);
    p.ofx.store(ofx, std::memory_order_relaxed);
    p.ofy.store(ofy, std::memory_order_relaxed);
    p.seq.fetch_add(1, std::memory_order_release);
}
