// The lazy mixer: renders the frames owed since the last call (one per 768
// guest cycles) in batches of at most 2,048, mixes voices, CD audio and
// reverb, writes the capture buffers and fills the output ring.
#include <cstring>

#include "psx_attach.h"
#include "psx_clock.h"
#include "psx_le.h"
#include "psx_poll_skip.h"
#include "psx_spu_cd_audio.h"
#include "spu_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Selects the eight-at-a-time loop in mix_fixed. The scalar loop after it gives the same values,
// so builds without SSE2 mix identically, only slower.
#define SPU_MIX_SSE2 1
#else
#define SPU_MIX_SSE2 0
#endif

namespace {

// Called with each finished block before pcm_tap 0 and the output ring see it, so samples it
// changes reach both. It also runs for batches of a disabled SPU and for suppressed ones. Null
// means no overlay.
void (*s_pcm_overlay)(int16_t* frames, uint32_t count) = nullptr;  // the mod runtime's

// ring_append relies on this: with n below the ring size, the excess is always smaller than
// out_count, so the subtraction there cannot wrap below zero, and one split at the ring's end is
// enough for the copy.
static_assert(SPU_BATCH_FRAMES < SPU_OUT_RING_FRAMES, "a batch fits the output ring");

// n is at most one batch, well below the ring's size. While the ring is full
// each frame overwrites the oldest and counts as a drop.
void ring_append(const int16_t* src, uint32_t n) {
    SpuMixer& m = g_spu.mix;
    // For illustration, in a ring of 8 frames holding 7, appending 3 gives an excess of 2: the
    // head moves on by 2, the count falls to 5, and the 3 new frames bring it back to 8.
    uint32_t excess = m.out_count + n > SPU_OUT_RING_FRAMES ? m.out_count + n - SPU_OUT_RING_FRAMES : 0;
    if (excess) {
        m.out_head = (m.out_head + excess) % SPU_OUT_RING_FRAMES;
        m.out_count -= excess;
        m.out_drops += excess;
    }
    // The write position must be worked out after the drop above, since it uses the adjusted head
    // and count. A frame is two int16_t values, hence the factor 2 for indexes and 4 for bytes.
    uint32_t w = (m.out_head + m.out_count) % SPU_OUT_RING_FRAMES;
    uint32_t first = SPU_OUT_RING_FRAMES - w < n ? SPU_OUT_RING_FRAMES - w : n;
    std::memcpy(m.out + (size_t)w * 2, src, (size_t)first * 4);
    if (n > first) std::memcpy(m.out, src + (size_t)first * 2, (size_t)(n - first) * 4);
    m.out_count += n;
}

// irq: the IRQ test can match this batch (control bits 15 and 6).
inline void capture_write(uint32_t base, int16_t v, bool irq) {
    SpuCore& c = g_spu.c;
    // capture_pos is a byte offset shared by the four buffers, which sit 0x400 bytes apart from
    // the start of sound RAM, so base plus position stays below 0x1000.
    const uint32_t a = base + c.capture_pos;
    if (irq) spu_irq_check(a, 2);
    psx_put_le16(g_spu.ram + a, (uint16_t)v);
}

// The block form's buffers and what it restores when a fetch refuses it.
struct BlockScratch {
    int32_t dry_l[SPU_BATCH_FRAMES], dry_r[SPU_BATCH_FRAMES], rev_l[SPU_BATCH_FRAMES], rev_r[SPU_BATCH_FRAMES];
    int16_t cap1[SPU_BATCH_FRAMES], cap3[SPU_BATCH_FRAMES];
    int16_t noise[SPU_BATCH_FRAMES];
    // Used in turn: one buffer takes the running voice's output while the other still holds the
    // previous voice's, which pitch modulation reads.
    int16_t out[2][SPU_BATCH_FRAMES];
    // Never written, so it keeps its static zeros. It stands in for a voice that did not run.
    int16_t silence[SPU_BATCH_FRAMES];
    SpuDeferredEvent events[8192], sorted[8192];
    // Running totals for the sort in record_deferred. The extra slot lets the count for frame f go
    // to f + 1. Totals reach at most 8192, which fits 16 bits.
    uint16_t per_frame[SPU_BATCH_FRAMES + 1];
    SpuVoice voices[SPU_VOICES];
    SpuSweepEnv sweep_voice[SPU_VOICES][2];
    uint16_t regs[256];
    uint32_t endx_latch, noise_timer;
    uint16_t noise_lfsr;
};
// A single static instance, so only one batch can be in progress at a time. The catching_up flag
// in spu_catch_up keeps a nested call from starting another.
BlockScratch s_block;

int s_block_forced = -1;  // spu_set_block_path
int s_block_switch = -1;  // the fast-path switch, read once
uint64_t s_block_batches;

bool block_path_on() {
    // A forced setting wins over the switch. The switch is cached on first use, so a later change
    // to it is not noticed here.
    if (s_block_forced >= 0) return s_block_forced != 0;
    if (s_block_switch < 0) s_block_switch = psx_fast_paths_enabled() ? 1 : 0;
    return s_block_switch != 0;
}

// The events the voices deferred, into the ring in the per-sample order:
// frame by frame, voices in order within a frame (each voice's own are in
// frame order, and voices ran in order).
void record_deferred(const SpuBlockRun& run) {
    BlockScratch& b = s_block;
    if (run.nevents == 0) return;
    // A stable counting sort. With n = 3 and events at frames 2, 0, 2, the start slots for frames
    // 0, 1 and 2 become 0, 1 and 1. The events then go to slots 1, 0 and 2, so the two at frame 2
    // keep their voice order. Each event's frame must be below n.
    std::memset(b.per_frame, 0, (size_t)(run.n + 1) * sizeof b.per_frame[0]);
    for (uint32_t i = 0; i < run.nevents; ++i) ++b.per_frame[b.events[i].frame + 1];
    for (uint32_t f = 1; f <= run.n; ++f) b.per_frame[f] = (uint16_t)(b.per_frame[f] + b.per_frame[f - 1]);
    for (uint32_t i = 0; i < run.nevents; ++i) b.sorted[b.per_frame[b.events[i].frame]++] = b.events[i];
    for (uint32_t i = 0; i < run.nevents; ++i) spu_event_record(b.sorted[i].kind, b.sorted[i].voice, b.sorted[i].addr);
}

#if SPU_MIX_SSE2
// (vol * o) >> 15 for eight samples, as two groups of four 32-bit values.
inline void scaled8(__m128i o, __m128i vol, __m128i* lo4, __m128i* hi4) {
    // Interleaving the low and high halves of the signed products rebuilds full 32-bit values. The
    // arithmetic shift rounds down just as the scalar code does: volume 0x4000 times -3 is -49152,
    // which becomes -2, not -1.
    const __m128i lo = _mm_mullo_epi16(o, vol), hi = _mm_mulhi_epi16(o, vol);
    *lo4 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
    *hi4 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
}
inline void add4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v));
}
#endif

// Voice v's output into the dry (and reverb) sums, both channels at fixed
// volumes (signed 16-bit) for the whole batch.
void mix_fixed(const int16_t* __restrict o, uint32_t n, int32_t vl, int32_t vr, int32_t* __restrict dl,
               int32_t* __restrict dr, int32_t* __restrict rl, int32_t* __restrict rr) {
    // Shared by both loops: for n = 20 the SSE2 loop covers frames 0 to 15 and the scalar loop
    // finishes 16 to 19. The reverb pointers must be both null or both set, because only rl is
    // tested.
    uint32_t f = 0;
#if SPU_MIX_SSE2
    const __m128i wl = _mm_set1_epi16((int16_t)vl), wr = _mm_set1_epi16((int16_t)vr);
    for (; f + 8 <= n; f += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + f));
        __m128i l0, l1, r0, r1;
        scaled8(x, wl, &l0, &l1);
        scaled8(x, wr, &r0, &r1);
        add4(dl + f, l0);
        add4(dl + f + 4, l1);
        add4(dr + f, r0);
        add4(dr + f + 4, r1);
        if (rl) {
            add4(rl + f, l0);
            add4(rl + f + 4, l1);
            add4(rr + f, r0);
            add4(rr + f + 4, r1);
        }
    }
#endif
    for (; f < n; ++f) {
        const int32_t l = (vl * o[f]) >> 15, r = (vr * o[f]) >> 15;
        dl[f] += l;
        dr[f] += r;
        if (rl) {
            rl[f] += l;
            rr[f] += r;
        }
    }
}

// One channel in sweep mode: the level each frame plays, then its step.
void mix_sweep(const int16_t* __restrict o, uint32_t n, SpuSweepEnv& e, uint16_t reg, int32_t* __restrict dry,
               int32_t* __restrict rev) {
    for (uint32_t f = 0; f < n; ++f) {
        // The level is read before the step, the same order render_batch uses frame by frame.
        // Swapping the two would shift the sweep by one frame and make the two paths differ.
        const int32_t t = (e.level * o[f]) >> 15;
        spu_sweep_step(e, reg);
        dry[f] += t;
        if (rev) rev[f] += t;
    }
}

// The voices of a batch in block form: the busy voices one after another
// over all n frames, their sums, the capture voices, the noise values and the
// sweeps of the idle voices. False, with everything as it was, when a voice
// refused the block form.
bool render_voices_block(uint32_t n, uint64_t busy, uint32_t nvoices, uint16_t ctrl, uint32_t eon, uint32_t cd_have) {
    BlockScratch& b = s_block;
    SpuCore& c = g_spu.c;
    // The saved state must be complete before the noise loop below, which already advances the
    // generator. After a refusal render_batch renders the same frames again sample by sample, so
    // it has to start from exactly this point.
    std::memcpy(b.voices, c.voices, nvoices * sizeof(SpuVoice));
    std::memcpy(b.sweep_voice, c.sweep_voice, sizeof b.sweep_voice);
    std::memcpy(b.regs, c.regs, sizeof b.regs);
    b.endx_latch = c.endx_latch;
    b.noise_timer = c.noise_timer;
    b.noise_lfsr = c.noise_lfsr;

    // The voices read the generator before each frame's clock.
    for (uint32_t f = 0; f < n; ++f) {
        b.noise[f] = (int16_t)c.noise_lfsr;
        // This clocks the generator for the whole batch ahead of the voices, which is why
        // render_batch leaves out its own noise clock when the block form succeeded.
        spu_noise_clock(ctrl);
    }
    std::memset(b.dry_l, 0, (size_t)n * sizeof(int32_t));
    std::memset(b.dry_r, 0, (size_t)n * sizeof(int32_t));
    std::memset(b.rev_l, 0, (size_t)n * sizeof(int32_t));
    std::memset(b.rev_r, 0, (size_t)n * sizeof(int32_t));
    const bool rev_write = (ctrl & SPU_CTRL_REVERB_WRITE) != 0;
    SpuBlockRun run{};
    run.n = n;
    run.noise = b.noise;
    // The register counts units of 8 bytes, so 0xFE00 gives byte address 0x7F000. With reverb
    // writes off, the limit is the end of sound RAM, meaning that no address counts as written.
    run.written_from = rev_write ? (uint32_t)c.regs[SPU_R_REV_BASE] * 8 : PSX_SPU_RAM_BYTES;
    // run is passed to every voice in turn, so nevents keeps growing across them and the capacity
    // is for the whole batch, not for one voice.
    run.events = b.events;
    run.cap = (uint32_t)(sizeof b.events / sizeof b.events[0]);
    run.cd = g_spu.mix.cd;
    run.cd_have = cd_have;
    run.capture_pos = c.capture_pos;
    bool have1 = false, have3 = false;
    const int16_t* prev = b.silence;
    // last + 1 wraps to 0 for the first voice, so voice 0 takes prev, which still points at
    // silence. With voices 0, 1 and 3 busy, voice 1 is modulated by voice 0, and voice 3 by
    // silence because last + 1 is 2.
    uint32_t last = ~0u, which = 0;
    // Clearing the lowest set bit each round visits the voices in ascending order. Modulation, the
    // capture sources and the order of deferred events all depend on that.
    for (uint64_t m = busy; m != 0; m &= m - 1) {
        const uint32_t v = (uint32_t)__builtin_ctzll(m);
        int16_t* out = b.out[which];
        // Voices 1 and 3's outputs feed the capture buffers: known once the
        // voice has run (its own, up to the frame it is at, while it runs).
        run.captured[0] = !((busy >> 1) & 1u) ? b.silence : v > 1 ? b.cap1 : v == 1 ? out : nullptr;
        // With voice 3 busy, voices 0 to 2 get null because its output does not exist yet, voice 3
        // gets the buffer it is filling, and later voices get the saved copy.
        run.captured[1] = !((busy >> 3) & 1u) ? b.silence : v > 3 ? b.cap3 : v == 3 ? out : nullptr;
        // A voice after one that did not run is modulated by silence.
        if (!spu_voice_block(v, last + 1 == v ? prev : b.silence, out, run)) {
            // Deferred events are simply abandoned here, since none has reached the event ring
            // yet. The half-filled sums need no undoing: the caller ignores them on false and the
            // next attempt clears them.
            std::memcpy(c.voices, b.voices, nvoices * sizeof(SpuVoice));
            std::memcpy(c.sweep_voice, b.sweep_voice, sizeof b.sweep_voice);
            std::memcpy(c.regs, b.regs, sizeof b.regs);
            c.endx_latch = b.endx_latch;
            c.noise_timer = b.noise_timer;
            c.noise_lfsr = b.noise_lfsr;
            return false;
        }
        const uint16_t* r = spu_voice_regs(v);
        // Hardware voices send to reverb through their bit in the EON registers, private voices
        // through bit 1 of their mode byte.
        const bool send = v < SPU_HW_VOICES ? ((eon >> v) & 1u) != 0 : (c.private_modes[v - SPU_HW_VOICES] & 2u) != 0;
        // Bit 15 of a volume register selects sweep mode. Only when both channels have it clear
        // are the volumes constant for the batch; otherwise each channel is handled by itself
        // below, so a fixed left can go with a sweeping right.
        if (!((r[0] | r[1]) & 0x8000u)) {
            mix_fixed(out, n, spu_volume_now(c.sweep_voice[v][0], r[0]), spu_volume_now(c.sweep_voice[v][1], r[1]),
                      b.dry_l, b.dry_r, send ? b.rev_l : nullptr, send ? b.rev_r : nullptr);
        } else {
            for (uint32_t ch = 0; ch < 2; ++ch) {
                SpuSweepEnv& e = c.sweep_voice[v][ch];
                int32_t* dry = ch ? b.dry_r : b.dry_l;
                int32_t* rev = send ? (ch ? b.rev_r : b.rev_l) : nullptr;
                if (r[ch] & 0x8000u) {
                    mix_sweep(out, n, e, r[ch], dry, rev);
                } else {
                    const int32_t vol = spu_volume_now(e, r[ch]);
                    for (uint32_t f = 0; f < n; ++f) {
                        const int32_t t = (vol * out[f]) >> 15;
                        dry[f] += t;
                        if (rev) rev[f] += t;
                    }
                }
            }
        }
        if (v == 1) {
            // The copy is needed because this output buffer is reused two voices later, while the
            // capture data must last until render_batch writes it out.
            std::memcpy(b.cap1, out, (size_t)n * sizeof(int16_t));
            have1 = true;
        }
        if (v == 3) {
            std::memcpy(b.cap3, out, (size_t)n * sizeof(int16_t));
            have3 = true;
        }
        prev = out;
        last = v;
        which ^= 1;
    }
    ++s_block_batches;
    // Voice 1 did not run, so the buffer still holds an earlier batch's samples. Its capture must
    // be zeros instead.
    if (!have1) std::memset(b.cap1, 0, (size_t)n * sizeof(int16_t));
    if (!have3) std::memset(b.cap3, 0, (size_t)n * sizeof(int16_t));
    // Events go into the ring only now that no voice can refuse any more. Recording them earlier
    // would duplicate them when the batch is rendered again sample by sample.
    record_deferred(run);
    // Idle voices' sweeps step all the same.
    for (uint32_t v = 0; v < nvoices; ++v) {
        // The sweeps of busy voices have already stepped in mix_sweep. Stepping them here too
        // would run them at double speed.
        if ((busy >> v) & 1u) continue;
        const uint16_t* r = spu_voice_regs(v);
        for (uint32_t ch = 0; ch < 2; ++ch)
            if (r[ch] & 0x8000u)
                for (uint32_t f = 0; f < n; ++f) spu_sweep_step(c.sweep_voice[v][ch], r[ch]);
    }
    return true;
}

// One batch of n frames into g_spu.mix.block.
void render_batch(uint32_t n, bool suppressed) {
    SpuMixer& m = g_spu.mix;
    SpuCore& c = g_spu.c;
    ++m.render_blocks;
    const uint16_t ctrl = c.regs[SPU_R_CTRL];
    const int32_t cd_vol_l = (int16_t)c.regs[SPU_R_CD_VOL_L], cd_vol_r = (int16_t)c.regs[SPU_R_CD_VOL_R];
    const uint32_t eon = c.regs[SPU_R_EON_LO] | ((uint32_t)c.regs[SPU_R_EON_HI] << 16);
    const bool enabled = (ctrl & SPU_CTRL_ENABLE) != 0;
    const uint32_t nvoices = c.private_enabled ? SPU_VOICES : SPU_HW_VOICES;
    // A non-null pcm_tap stands for the whole host table: shadow_enabled and shadow_process are
    // then called without a check of their own.
    const bool attached = m.host.pcm_tap != nullptr;
    const bool tap_on = attached && m.host.shadow_enabled();
    // The count describes the latest batch alone and drops to 0 when the tap is off. The clearing
    // below matters because entries of private voices that are not active, and all records of a
    // disabled batch, are never filled in.
    m.shadow_tap_frames = tap_on ? n : 0;
    if (tap_on) std::memset(m.shadow_tap, 0, (size_t)n * SPU_SHADOW_TAP_RECORD);
    int32_t peak = 0;

    // The zero frames still go through the overlay, pcm_tap 0 and the output ring, so the output
    // keeps pace with guest time while voices, sweeps, noise, reverb and the capture position
    // stand still.
    if (!enabled) {
        // Silent, and nothing advances (queued CD audio stays queued).
        std::memset(m.block, 0, (size_t)n * 4);
    } else {
        // A voice that is not busy (inactive, pitch 0, no block due) does nothing
        // all batch: it is skipped and counts as silent.
        uint64_t busy = 0;
        for (uint32_t v = 0; v < nvoices; ++v)
            if (spu_voice_busy(v)) busy |= 1ull << v;
        const bool voices = busy != 0;
        // The CD frames this batch consumes; the rest stay queued.
        const uint32_t cd_have = spu_cd_ring_take(m.cd, n);
        // The frames were taken even with the CD bit clear, as the capture buffers need them. A
        // shortage counts only while CD mixing is on and something has ever been pushed: 2,000
        // frames for a batch of 2,048 add 48.
        if (cd_have < n && (ctrl & SPU_CTRL_CD) && spu_cd_ring_pushed() != 0) spu_cd_ring_count_underflow(n - cd_have);
        const bool cd_on = (ctrl & SPU_CTRL_CD) != 0, cd_rev = cd_on && (ctrl & SPU_CTRL_CD_REVERB);
        const bool rev_write = (ctrl & SPU_CTRL_REVERB_WRITE) != 0;
        // Registers cannot change inside a batch: fixed volumes are read once,
        // and only the channels in sweep mode step per frame.
        int16_t vol[SPU_VOICES][2];
        // Each entry packs voice and channel as v * 2 + ch, unpacked below with a shift and a
        // mask: 7 is voice 3, right channel.
        uint8_t sweeping[SPU_VOICES * 2];
        uint32_t nsweep = 0;
        for (uint32_t v = 0; v < nvoices; ++v) {
            const uint16_t* r = spu_voice_regs(v);
            for (uint32_t ch = 0; ch < 2; ++ch) {
                vol[v][ch] = spu_volume_now(c.sweep_voice[v][ch], r[ch]);
                if (r[ch] & 0x8000u) sweeping[nsweep++] = (uint8_t)(v * 2 + ch);
            }
        }
        // No IRQ can be raised this batch, so the voices may run one after
        // another (the block form), or else frame by frame.
        const bool irq_on = (ctrl & (SPU_CTRL_ENABLE | SPU_CTRL_IRQ)) == (SPU_CTRL_ENABLE | SPU_CTRL_IRQ);
        const bool irq_quiet = !irq_on || c.irq_flag != 0;
        // The call comes last in the chain because it advances the voices when it succeeds; every
        // other condition must hold first. The shadow tap rules it out, since its records are
        // filled by spu_voice_sample, one frame at a time.
        const bool block = voices && !tap_on && irq_quiet && block_path_on() &&
                           render_voices_block(n, busy, nvoices, ctrl, eon, cd_have);
        for (uint32_t f = 0; f < n; ++f) {
            // Sweeps step before the voices; each channel plays its level from before the step.
            const int32_t main_l = spu_volume_now(c.sweep_main[0], c.regs[SPU_R_MAIN_L]);
            const int32_t main_r = spu_volume_now(c.sweep_main[1], c.regs[SPU_R_MAIN_R]);
            if (c.regs[SPU_R_MAIN_L] & 0x8000u) spu_sweep_step(c.sweep_main[0], c.regs[SPU_R_MAIN_L]);
            if (c.regs[SPU_R_MAIN_R] & 0x8000u) spu_sweep_step(c.sweep_main[1], c.regs[SPU_R_MAIN_R]);
            if (!block) {
                for (uint32_t k = 0; k < nsweep; ++k) {
                    const uint32_t v = sweeping[k] >> 1, ch = sweeping[k] & 1u;
                    SpuSweepEnv& e = c.sweep_voice[v][ch];
                    vol[v][ch] = e.level;
                    spu_sweep_step(e, spu_voice_regs(v)[ch]);
                }
            }

            int32_t dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0;
            int16_t cap1 = 0, cap3 = 0;
            if (block) {
                dry_l = s_block.dry_l[f];
                dry_r = s_block.dry_r[f];
                rev_l = s_block.rev_l[f];
                rev_r = s_block.rev_r[f];
                cap1 = s_block.cap1[f];
                cap3 = s_block.cap3[f];
            } else if (voices) {
                int32_t prev = 0;
                uint8_t* rec = tap_on ? m.shadow_tap + (size_t)f * SPU_SHADOW_TAP_RECORD : nullptr;
                auto mix = [&](uint32_t v, int32_t o) {
                    if (v == 1) cap1 = (int16_t)o;
                    if (v == 3) cap3 = (int16_t)o;
                    // The capture values are set before this return. A zero sample adds nothing to
                    // any sum, so the rest can be skipped.
                    if (o == 0) return;
                    // Two factors of -32768 give 2^30, which fits 32 bits, but the shifted result
                    // 32768 no longer fits 16. The sums therefore stay 32-bit and are clamped
                    // later.
                    const int32_t l = (vol[v][0] * o) >> 15, r = (vol[v][1] * o) >> 15;
                    dry_l += l;
                    dry_r += r;
                    const bool send =
                        v < SPU_HW_VOICES ? ((eon >> v) & 1u) != 0 : (c.private_modes[v - SPU_HW_VOICES] & 2u) != 0;
                    if (send) {
                        rev_l += l;
                        rev_r += r;
                    }
                };
                if (!rec) {
                    // Only the busy voices run; a voice after one that did not
                    // is modulated by silence.
                    uint32_t last = ~0u;
                    for (uint64_t b = busy; b != 0; b &= b - 1) {
                        const uint32_t v = (uint32_t)__builtin_ctzll(b);
                        prev = spu_voice_sample(v, last + 1 == v ? prev : 0, nullptr);
                        last = v;
                        mix(v, prev);
                    }
                } else {
                    // With the tap on, all voices are visited, not just the busy ones, so that
                    // each hardware voice gets its entry.
                    for (uint32_t v = 0; v < nvoices; ++v) {
                        uint8_t* vrec = nullptr;
                        if (v < SPU_HW_VOICES || c.voices[v].active) {
                            // The 48 entries of 20 bytes end at offset 960, where the main volumes
                            // follow. Halving a volume brings it back to register units.
                            vrec = rec + v * 20;
                            psx_put_le16(vrec + 14, (uint16_t)(vol[v][0] >> 1));
                            psx_put_le16(vrec + 16, (uint16_t)(vol[v][1] >> 1));
                        }
                        prev = spu_voice_sample(v, prev, vrec);
                        mix(v, prev);
                    }
                }
            }

            if (attached) {
                // Taken before CD audio and reverb are added below, so this sum holds the voices
                // alone.
                m.voice_sum[f * 2] = spu_clamp16(dry_l);
                m.voice_sum[f * 2 + 1] = spu_clamp16(dry_r);
            }
            if (tap_on) {
                uint8_t* rec = m.shadow_tap + (size_t)f * SPU_SHADOW_TAP_RECORD;
                psx_put_le16(rec + 960, (uint16_t)(main_l >> 1));
                psx_put_le16(rec + 962, (uint16_t)(main_r >> 1));
                psx_put_le32(rec + 964, 1);
            }

            int16_t cd_l = 0, cd_r = 0;
            // Past the queued frames the CD samples are zero, for the capture buffers too. The
            // captured values are the raw ones, before the CD volume and whether or not CD mixing
            // is on.
            if (f < cd_have) {
                cd_l = m.cd[f * 2];
                cd_r = m.cd[f * 2 + 1];
                if (cd_on) {
                    const int32_t l = (cd_vol_l * cd_l) >> 15, r = (cd_vol_r * cd_r) >> 15;
                    dry_l += l;
                    dry_r += r;
                    if (cd_rev) {
                        rev_l += l;
                        rev_r += r;
                    }
                }
            }

            capture_write(0x000, cd_l, irq_on);
            capture_write(0x400, cd_r, irq_on);
            capture_write(0x800, cap1, irq_on);
            capture_write(0xC00, cap3, irq_on);
            // Moves on only after all four buffers are written, so their samples line up. The
            // position counts bytes: from 0x3FE it wraps to 0, giving 512 samples per buffer.
            c.capture_pos = (c.capture_pos + 2) & 0x3FFu;

            if (!block) spu_noise_clock(ctrl);

            int32_t out_rev_l, out_rev_r;
            // Reverb runs once per two frames. Phase 0 holds its input and plays the last result;
            // phase 1 steps on the average of both inputs and plays the midpoint between old and
            // new. Inputs 100 and 200 feed in 150; if the output goes from 40 to 60, this frame
            // gets 50 and the next 60. The phase lives in SpuCore, so a batch may end between the
            // two.
            if (c.rev_phase == 0) {
                c.rev_in_hold_l = rev_l;
                c.rev_in_hold_r = rev_r;
                c.rev_phase = 1;
                out_rev_l = c.rev_out_l;
                out_rev_r = c.rev_out_r;
            } else {
                const int32_t old_l = c.rev_out_l, old_r = c.rev_out_r;
                spu_reverb_step(spu_clamp16((rev_l + c.rev_in_hold_l) >> 1),
                                spu_clamp16((rev_r + c.rev_in_hold_r) >> 1), rev_write);
                out_rev_l = (old_l + c.rev_out_l) >> 1;
                out_rev_r = (old_r + c.rev_out_r) >> 1;
                c.rev_phase = 0;
            }

            int32_t l = (spu_clamp16(dry_l + out_rev_l) * main_l) >> 15;
            int32_t r = (spu_clamp16(dry_r + out_rev_r) * main_r) >> 15;
            // Only the upper limit needs a check. -32768 times -32768 comes out as 32768, one too
            // many, while the lowest possible product, -32768 times 32767, gives -32767.
            if (l > 0x7FFF) l = 0x7FFF;
            if (r > 0x7FFF) r = 0x7FFF;
            m.block[f * 2] = (int16_t)l;
            m.block[f * 2 + 1] = (int16_t)r;
            if (l | r) {
                ++m.nonzero_frames;
                const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
                if (al > peak) peak = al;
                if (ar > peak) peak = ar;
            }
        }
    }

    m.render_frames += n;
    // The peaks are measured before shadow_process and the overlay get the block, so changes made
    // there do not show in them.
    m.last_peak = peak;
    if (peak > m.peak) m.peak = peak;
    if (attached) {
        // Skipped for a disabled SPU because voice_sum was not refreshed and would repeat an
        // earlier batch.
        if (enabled) m.host.pcm_tap(3, m.voice_sum, n);
        m.host.shadow_process(m.block, n);
    }
    if (__builtin_expect(s_pcm_overlay != nullptr, 0)) s_pcm_overlay(m.block, n);
    if (attached) m.host.pcm_tap(0, m.block, n);
    // Suppression holds back only the output ring. The SPU state, the statistics and the host
    // callbacks have advanced as in any other batch.
    if (!suppressed) ring_append(m.block, n);
}

}  // namespace

void spu_catch_up(void) {
    SpuMixer& m = g_spu.mix;
    const uint64_t now = psx_get_cycle_count();
    // The first call only sets the starting point: nothing is owed for the time before it.
    if (__builtin_expect(!m.clock_set, 0)) {
        m.clock = now;
        m.clock_set = true;
    }
    if (now < m.clock) {
        m.clock = now;  // time went back (a state load)
        return;
    }
    // The flag stops a nested call, for instance from a host callback during rendering, from
    // starting a second batch inside the first.
    if (now - m.clock < SPU_SAMPLE_CYCLES || m.catching_up) return;
    m.catching_up = true;
    // Whole frames only: 2,000 elapsed cycles give 2 frames, the clock moves by 1,536, and the
    // other 464 cycles count towards the next call. Setting the clock to now instead would lose
    // them and slow the output.
    const uint64_t n = (now - m.clock) / SPU_SAMPLE_CYCLES;
    const uint64_t start = m.clock;
    m.clock += n * SPU_SAMPLE_CYCLES;
    // One answer covers the whole catch-up, however many batches it takes. The frame count is
    // capped to fit the 32-bit parameter.
    const bool suppressed =
        m.host.output_suppressed && m.host.output_suppressed(start, (uint32_t)(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n));
    for (uint64_t done = 0; done < n;) {
        // 5,000 owed frames run as batches of 2,048, 2,048 and 904.
        const uint32_t k = (uint32_t)(n - done < SPU_BATCH_FRAMES ? n - done : uint64_t(SPU_BATCH_FRAMES));
        render_batch(k, suppressed);
        done += k;
    }
    m.catching_up = false;
}

void spu_mixer_reset(void) {
    std::memset(g_spu.mix.shadow_tap, 0, sizeof g_spu.mix.shadow_tap);
    g_spu.mix.shadow_tap_frames = 0;
    if (g_spu.mix.host.shadow_reset) g_spu.mix.host.shadow_reset();
    // Frames still owed at this point are dropped, not rendered. The statistics and the overflow
    // count are left alone.
    g_spu.mix.clock = psx_get_cycle_count();
    g_spu.mix.clock_set = true;
    g_spu.mix.catching_up = false;
    spu_output_flush();
}

void spu_mixer_rebase(uint32_t phase) {
    const uint64_t now = psx_get_cycle_count();
    const uint32_t p = phase % SPU_SAMPLE_CYCLES;
    // The phase is how many cycles had passed since the last frame boundary: with 500, the next
    // frame falls due 268 cycles from now. The test avoids an unsigned wrap when the cycle count
    // is smaller than the phase.
    g_spu.mix.clock = now >= p ? now - p : now;
    g_spu.mix.clock_set = true;
    spu_output_flush();
}

uint64_t spu_mixer_clock(void) { return g_spu.mix.clock; }

uint64_t spu_block_path_batches(void) { return s_block_batches; }

int spu_set_block_path(int on) {
    // This is the setting in effect, 0 or 1, never -1. Passing it back later forces that path
    // instead of returning to the switch.
    const int old = block_path_on() ? 1 : 0;
    s_block_forced = on < 0 ? -1 : (on ? 1 : 0);
    return old;
}

void spu_mixer_stats_reset(void) {
    // The overflow drops and the block form's batch count are not part of this reset.
    g_spu.mix.render_frames = g_spu.mix.nonzero_frames = g_spu.mix.render_blocks = 0;
    g_spu.mix.peak = g_spu.mix.last_peak = 0;
}

void spu_set_pcm_overlay(void (*fn)(int16_t* frames, uint32_t count)) { s_pcm_overlay = fn; }

bool spu_attach_host(const SpuHostOps* ops) { return psx_ops_attach(g_spu.mix.host, ops, "SpuHostOps"); }

void spu_mixer_pcm_tap(uint32_t tap, const int16_t* frames, uint32_t count) {
    if (g_spu.mix.host.pcm_tap) g_spu.mix.host.pcm_tap(tap, frames, count);
}

const uint8_t* spu_shadow_tap_buffer(void) { return g_spu.mix.shadow_tap; }
// Refers to the last batch rendered. A catch-up of several batches overwrites the buffer each
// time, so a reader that wants all of them has to read between batches.
uint32_t spu_shadow_tap_count(void) { return g_spu.mix.shadow_tap_frames; }

uint32_t spu_output_available(void) { return g_spu.mix.out_count; }

uint32_t spu_output_pop(int16_t* buf, uint32_t n) {
    SpuMixer& m = g_spu.mix;
    // A null buffer consumes nothing. The function does not catch up either: it hands out only
    // frames already rendered, and the return value may be less than asked for.
    if (!buf) return 0;
    if (n > m.out_count) n = m.out_count;
    uint32_t first = SPU_OUT_RING_FRAMES - m.out_head < n ? SPU_OUT_RING_FRAMES - m.out_head : n;
    std::memcpy(buf, m.out + (size_t)m.out_head * 2, (size_t)first * 4);
    if (n > first) std::memcpy(buf + (size_t)first * 2, m.out, (size_t)(n - first) * 4);
    m.out_head = (m.out_head + n) % SPU_OUT_RING_FRAMES;
    m.out_count -= n;
    return n;
}

void spu_output_drop(uint32_t n) {
    SpuMixer& m = g_spu.mix;
    // Limited to what is queued, so the count cannot wrap. Frames discarded here are not added to
    // out_drops, which counts overflow alone.
    if (n > m.out_count) n = m.out_count;
    m.out_head = (m.out_head + n) % SPU_OUT_RING_FRAMES;
    m.out_count -= n;
}

void spu_output_flush(void) {
    g_spu.mix.out_head = 0;
    g_spu.mix.out_count = 0;
}

uint64_t spu_output_overflow_drops(void) { return g_spu.mix.out_drops; }

uint64_t spu_render_blocks(void) { return g_spu.mix.render_blocks; }

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    const SpuCore& c = g_spu.c;
    *out = SpuDebugInfo{};
    out->ctrl = c.regs[SPU_R_CTRL];
    // Only the hardware voices are reported; private voices do not appear in the mask.
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v)
        if (c.voices[v].active) out->active_mask |= 1u << v;
    for (int ch = 0; ch < 2; ++ch) {
        // In fixed mode 0x3FFF reads as 16383 and 0x4000 as -16384: the left shift moves bit 14
        // into the sign, and the right shift restores the scale.
        const uint16_t reg = c.regs[SPU_R_MAIN_L + ch];
        // Register units: half the sweep level, or bits 0-14 as a signed 15-bit value.
        const int16_t units =
            (reg & 0x8000u) ? (int16_t)(c.sweep_main[ch].level / 2) : (int16_t)((int16_t)(uint16_t)(reg << 1) >> 1);
        (ch ? out->main_r : out->main_l) = units;
    }
    out->cd_l = c.regs[SPU_R_CD_VOL_L];
    out->cd_r = c.regs[SPU_R_CD_VOL_R];
    out->key_on_count = c.key_on_count;
    out->render_frames = g_spu.mix.render_frames;
    out->nonzero_frames = g_spu.mix.nonzero_frames;
    out->last_peak = g_spu.mix.last_peak;
    out->peak = g_spu.mix.peak;
    const SpuCdAudioStats cd = spu_cd_audio_stats();
    // This is what is queued right now, whereas the three values below are running counters.
    out->cd_frames = spu_cd_ring_frames();
    out->cd_push_frames = cd.frames_pushed;
    out->cd_overflow_frames = cd.overflow_frames;
    out->cd_underflow_frames = cd.underflow_frames;
}

#undef SPU_MIX_SSE2
