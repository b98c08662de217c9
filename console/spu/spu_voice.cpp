// The voice engine: key-on/off, ADPCM block fetch and decode, the pitch
// counter with pitch modulation, 4-point interpolation, the ADSR and sweep
// envelopes and the noise generator. Called once per output frame by the
// mixer, or once per batch in the block form; nothing here allocates.
#include <cstring>

#include "psx_le.h"
#include "spu_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SPU_HAVE_SSE2 1
#else
#define SPU_HAVE_SSE2 0
#endif

namespace {

// A block that plays silence and ends the voice (loop end, no repeat).
constexpr uint8_t kSilentBlock[16] = {0x00, 0x01};

constexpr int32_t kFilter[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

struct Rate {
    int32_t step;  // applied when the counter fires
    int32_t inc;  // counter increment per sample
};

// Shared rate decoding of the ADSR and the sweep. `mag` is the current
// magnitude (0-0x7FFF); `top` the rate at which the envelope stands still.
__attribute__((always_inline)) inline Rate decode_rate(uint32_t rate, bool decreasing, bool exponential, int32_t mag,
                                                       uint32_t top) {
    const uint32_t shift = rate >> 2, stepf = rate & 3;
    int32_t s = decreasing ? (int32_t)stepf - 8 : 7 - (int32_t)stepf;
    int32_t c;
    const int kind = rate < 44 ? 1 : rate < 48 ? 2 : 3;
    if (kind == 1) {
        s = (int32_t)((uint32_t)s << (11 - shift));
        c = 0x8000;
    } else if (kind == 2) {
        c = 0x8000;
    } else {
        c = shift - 11 >= 31 ? 0 : 0x8000 >> (shift - 11);
    }
    if (exponential && !decreasing && mag > 0x5FFF) {
        if (kind == 1) {
            if (rate >= 40) {
                s /= 2;
                c = 0x4000;
            } else {
                s /= 4;
            }
        } else {
            c /= 4;
        }
    }
    if (exponential && decreasing) s = (int32_t)(((int64_t)s * mag) >> 15);
    if (c == 0 && rate != top) c = 1;
    return Rate{s, c};
}

// Advances a rate counter; true when the step fires.
inline bool counter_fires(int32_t& counter, int32_t inc) {
    if ((counter + inc) & 0x8000) {
        counter = 0;
        return true;
    }
    counter += inc;
    return false;
}

void adsr_step(SpuVoice& vc, const uint16_t* r) {
    const uint16_t lo = r[SPU_VR_ADSR_LO], hi = r[SPU_VR_ADSR_HI];
    switch (vc.env_phase) {
        case SPU_ENV_ATTACK: {
            if (vc.env != 0x7FFF) {
                Rate rt = decode_rate((lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, vc.env, 127);
                if (counter_fires(vc.env_counter, rt.inc)) {
                    int32_t e = vc.env + rt.step;
                    vc.env = (int16_t)(e > 0x7FFF ? 0x7FFF : e);
                }
                return;
            }
            vc.env_phase = SPU_ENV_DECAY;
            [[fallthrough]];
        }
        case SPU_ENV_DECAY: {
            Rate rt = decode_rate(((lo >> 4) & 0xF) * 4, true, true, vc.env, 127);
            if (counter_fires(vc.env_counter, rt.inc)) {
                int32_t e = vc.env + rt.step;
                vc.env = (int16_t)(e < 0 ? 0 : e);
                if (vc.env < (int32_t)((lo & 0xF) + 1) * 0x800) vc.env_phase = SPU_ENV_SUSTAIN;
            }
            return;
        }
        case SPU_ENV_SUSTAIN: {
            const bool dec = (hi & 0x4000) != 0;
            Rate rt = decode_rate((hi >> 6) & 0x7F, dec, (hi & 0x8000) != 0, vc.env, 127);
            if (counter_fires(vc.env_counter, rt.inc)) {
                int16_t e = (int16_t)(uint16_t)(vc.env + rt.step);
                if (e < 0) e = dec ? 0 : 0x7FFF;
                vc.env = e;
            }
            return;
        }
        default: {
            Rate rt = decode_rate((hi & 0x1F) * 4, true, (hi & 0x20) != 0, vc.env, 124);
            if (counter_fires(vc.env_counter, rt.inc)) {
                int32_t e = vc.env + rt.step;
                vc.env = (int16_t)(e < 0 ? 0 : e);
            }
            if (vc.env == 0) vc.active = 0;
            return;
        }
    }
}

void decode_block(SpuVoice& vc, const uint8_t* b) {
    uint32_t shift = b[0] & 0xF;
    if (shift > 12) shift = 12;
    const int32_t f0 = kFilter[b[0] >> 4][0], f1 = kFilter[b[0] >> 4][1];
    vc.flags = b[1];
    vc.history[0] = vc.decoded[25];
    vc.history[1] = vc.decoded[26];
    vc.history[2] = vc.decoded[27];
    int32_t s1 = vc.adpcm_s1, s2 = vc.adpcm_s2;
    for (int i = 0; i < 28; ++i) {
        uint32_t nib = (b[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
        int32_t raw = (int32_t)(int16_t)(uint16_t)(nib << 12) >> shift;
        // The clamp off the dependency chain: a saturating sample is rare.
        int32_t t = raw + ((s1 * f0 + s2 * f1 + 32) >> 6);
        if (__builtin_expect((uint32_t)(t + 0x8000) > 0xFFFFu, 0)) t = t < 0 ? -0x8000 : 0x7FFF;
        const int16_t s = (int16_t)t;
        vc.decoded[i] = s;
        s2 = s1;
        s1 = s;
    }
    vc.adpcm_s1 = (int16_t)s1;
    vc.adpcm_s2 = (int16_t)s2;
}

inline uint32_t fetch_addr(const SpuVoice& vc) {
    const uint32_t a = vc.cur_addr & kSpuRamMask;
    return a > 0x7FFF0u ? 0 : a;  // only a restored snapshot gets past 0x7FFF0
}

// Decodes the block at a (the fetch address of cur_addr), read from src (null:
// where the voice's bank holds it).
void fetch_block_from(uint32_t v, SpuVoice& vc, uint32_t a, const uint8_t* src) {
    if (!src) {
        src = kSilentBlock;
        if (vc.bank == 0) {
            src = g_spu.ram + a;
        } else if (vc.bank < SPU_SAMPLE_BANKS) {
            const SpuBank& b = g_spu.banks[vc.bank];
            if (b.data && b.len >= 16 && a <= b.len - 16) src = b.data + a;
        }
    }
    if (vc.bank == 0) spu_irq_check(a, 16);
    decode_block(vc, src);
    if (vc.flags & 4) {
        vc.repeat_addr = a;
        if (v < SPU_HW_VOICES) g_spu.c.regs[v * 8 + SPU_VR_REPEAT] = (uint16_t)(a / 8);
    }
    vc.cur_addr = (a + 16) & kSpuRamMask;
    if ((vc.flags & 1) && v < SPU_HW_VOICES) g_spu.c.endx_latch |= 1u << v;
}

// Fetches and decodes the block at cur_addr.
void fetch_block(uint32_t v, SpuVoice& vc) { fetch_block_from(v, vc, fetch_addr(vc), nullptr); }

inline int32_t sample_at(const SpuVoice& vc, int32_t k) { return k >= 0 ? vc.decoded[k] : vc.history[3 + k]; }

// The counter increment adsr_step uses in the voice's current phase and level
// while its step does not fire, or -1 where the step does more than count (an
// attack at the top turns to decay, a release at 0 ends the voice). The level
// changes only when the step fires, so the value holds until then.
int32_t env_inc(const SpuVoice& vc, const uint16_t* r) {
    const uint16_t lo = r[SPU_VR_ADSR_LO], hi = r[SPU_VR_ADSR_HI];
    switch (vc.env_phase) {
        case SPU_ENV_ATTACK:
            if (vc.env == 0x7FFF) return -1;
            return decode_rate((lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, vc.env, 127).inc;
        case SPU_ENV_DECAY: return decode_rate(((lo >> 4) & 0xF) * 4, true, true, vc.env, 127).inc;
        case SPU_ENV_SUSTAIN:
            return decode_rate((hi >> 6) & 0x7F, (hi & 0x4000) != 0, (hi & 0x8000) != 0, vc.env, 127).inc;
        default:
            if (vc.env == 0) return -1;
            return decode_rate((hi & 0x1F) * 4, true, (hi & 0x20) != 0, vc.env, 124).inc;
    }
}

void defer_event(SpuBlockRun& run, uint32_t f, uint8_t kind, uint32_t v, uint32_t addr) {
    run.events[run.nevents++] = SpuDeferredEvent{f, kind, (uint8_t)v, addr};
}

// Byte a of sound RAM as a fetch at frame f of the batch finds it in the
// per-sample order, where frame f's capture writes follow its voices: the
// last sample a capture buffer took there before f, or what was there before
// the batch. False when that sample is not known yet.
bool capture_view(const SpuBlockRun& run, uint32_t a, uint32_t f, uint8_t* out) {
    if (a >= 0x1000u) {
        *out = g_spu.ram[a];
        return a + 1 <= run.written_from;
    }
    if (run.capture_pos & 1u) return false;  // only a restored snapshot leaves it odd
    const uint32_t buf = a >> 10, at = a & 0x3FEu;
    const uint32_t first = ((at - run.capture_pos) & 0x3FFu) / 2;  // frames written here: first + 512k
    if (first >= f) {
        *out = g_spu.ram[a];
        return true;
    }
    const uint32_t last = first + 512 * ((f - 1 - first) / 512);
    int16_t s;
    if (buf < 2) {
        s = last < run.cd_have ? run.cd[2 * last + buf] : 0;
    } else {
        const int16_t* src = run.captured[buf - 2];
        if (!src) return false;
        s = src[last];
    }
    *out = (a & 1u) ? (uint8_t)((uint16_t)s >> 8) : (uint8_t)s;
    return true;
}

// The block boundary of the per-sample step with its events deferred; false
// when the next fetch reads sound RAM the batch writes and the block form
// cannot tell what it finds there, or the event buffer is full.
template <bool Hw>
bool block_boundary(uint32_t v, SpuVoice& vc, uint32_t f, SpuBlockRun& run) {
    if (run.nevents == run.cap) return false;
    vc.sample_idx -= 28;
    if (vc.flags & 1) {
        vc.cur_addr = vc.repeat_addr;
        if (vc.flags & 2) {
            if (!Hw || vc.active) defer_event(run, f, SPU_EV_END_LOOP, v, vc.repeat_addr);
        } else {
            if (!Hw || vc.active) defer_event(run, f, SPU_EV_END_STOP, v, vc.repeat_addr);
            vc.env_phase = SPU_ENV_RELEASE;
            vc.env_counter = 0;
            vc.env = 0;
        }
    }
    const uint32_t a = fetch_addr(vc);
    if (vc.bank != 0 || a >= 0x1000u) {
        if (vc.bank == 0 && a + 16 > run.written_from) return false;
        fetch_block_from(v, vc, a, nullptr);
        return true;
    }
    uint8_t view[16];
    for (uint32_t i = 0; i < 16; ++i)
        if (!capture_view(run, a + i, f, &view[i])) return false;
    fetch_block_from(v, vc, a, view);
    return true;
}

// The four Gaussian weights of each phase step in sample order (oldest
// first), so one interpolation is one multiply-add over four neighbours.
struct GaussQuads {
    alignas(16) int16_t w[256][4];
    GaussQuads() {
        for (int i = 0; i < 256; ++i) {
            w[i][0] = g_spu_gauss[0xFF - i];
            w[i][1] = g_spu_gauss[0x1FF - i];
            w[i][2] = g_spu_gauss[0x100 + i];
            w[i][3] = g_spu_gauss[i];
        }
    }
};
const GaussQuads s_gauss_quads;

// s points at the oldest of the four samples; the sum is exact in 32 bits.
inline int32_t gauss4(const int16_t* s, uint32_t i) {
    const int16_t* g = s_gauss_quads.w[i];
#if SPU_HAVE_SSE2
    __m128i a, b;
    a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g));
    const __m128i p = _mm_madd_epi16(a, b);
    return _mm_cvtsi128_si32(_mm_add_epi32(p, _mm_shuffle_epi32(p, 0x55)));
#else
    return g[0] * s[0] + g[1] * s[1] + g[2] * s[2] + g[3] * s[3];
#endif
}

// history then decoded: the four samples up to sample_idx are contiguous.
inline void fill_window(int16_t* win, const SpuVoice& vc) {
    win[0] = vc.history[0];
    win[1] = vc.history[1];
    win[2] = vc.history[2];
    std::memcpy(win + 3, vc.decoded, sizeof vc.decoded);
}

// Branches only on what changes within the batch: block boundaries, the
// envelope's step firing, the voice ending. The playback counters live in
// locals between those (the output stores could alias the voice record).
template <bool Hw, bool Noise, bool Pmod>
bool voice_block(uint32_t v, const int16_t* prev, int16_t* out, SpuBlockRun& run) {
    SpuVoice& vc = g_spu.c.voices[v];
    const uint16_t* r = spu_voice_regs(v);
    const uint32_t n = run.n;
    const uint32_t pitch = r[SPU_VR_PITCH];
    const int32_t pitch_s = (int16_t)pitch;
    const uint32_t fixed_step = pitch > 0x4000 ? 0x4000 : pitch;
    alignas(16) int16_t win[32] = {};
    fill_window(win, vc);
    uint32_t phase = vc.phase;
    int32_t idx = vc.sample_idx, env = vc.env, counter = vc.env_counter;
    bool active = vc.active != 0;
    int32_t inc = -1;
    auto sync_out = [&] {
        vc.phase = phase;
        vc.sample_idx = idx;
        vc.env = (int16_t)env;
        vc.env_counter = counter;
    };
    auto sync_in = [&] {
        phase = vc.phase;
        idx = vc.sample_idx;
        env = vc.env;
        counter = vc.env_counter;
        active = vc.active != 0;
    };
    for (uint32_t f = 0; f < n; ++f) {
        if (!Hw && !active) {
            std::memset(out + f, 0, (size_t)(n - f) * sizeof *out);
            break;
        }
        if (idx >= 28) {
            sync_out();
            if (!block_boundary<Hw>(v, vc, f, run)) return false;
            sync_in();
            fill_window(win, vc);
            inc = -1;
        }
        int16_t o = 0;
        if (active) {
            int32_t raw;
            if constexpr (Noise) raw = run.noise[f];
            else raw = (int16_t)(uint16_t)(uint32_t)(gauss4(win + idx, (phase >> 4) & 0xFF) >> 15);
            o = spu_clamp16((raw * env) >> 15);
            if (inc >= 0 && !((counter + inc) & 0x8000)) {
                counter += inc;
            } else {
                sync_out();
                adsr_step(vc, r);
                sync_in();
                inc = env_inc(vc, r);
            }
        }
        out[f] = o;
        uint32_t step = fixed_step;
        if constexpr (Pmod) {
            step = (uint32_t)(((prev[f] + 0x8000) * pitch_s) >> 15) & 0xFFFFu;
            if (step > 0x4000) step = 0x4000;
        }
        phase += step;
        idx += (int32_t)(phase >> 12);
        phase &= 0xFFF;
    }
    sync_out();
    return true;
}

}  // namespace

bool spu_voice_block(uint32_t v, const int16_t* prev, int16_t* out, SpuBlockRun& run) {
    const SpuCore& c = g_spu.c;
    if (v >= SPU_HW_VOICES) {
        if (c.private_modes[v - SPU_HW_VOICES] & 1u) return voice_block<false, true, false>(v, prev, out, run);
        return voice_block<false, false, false>(v, prev, out, run);
    }
    const bool noise = ((c.regs[SPU_R_NON_LO + (v >> 4)] >> (v & 15)) & 1u) != 0;
    const bool pmod = v > 0 && ((c.regs[SPU_R_PMON_LO + (v >> 4)] >> (v & 15)) & 1u) != 0;
    if (noise)
        return pmod ? voice_block<true, true, true>(v, prev, out, run)
                    : voice_block<true, true, false>(v, prev, out, run);
    return pmod ? voice_block<true, false, true>(v, prev, out, run)
                : voice_block<true, false, false>(v, prev, out, run);
}

void spu_voice_key_on(uint32_t v) {
    SpuCore& c = g_spu.c;
    SpuVoice& vc = c.voices[v];
    const uint16_t* r = &c.regs[v * 8];
    vc.active = 1;
    vc.bank = vc.next_bank;
    vc.next_bank = 0;
    std::memset(vc.decoded, 0, sizeof vc.decoded);
    std::memset(vc.history, 0, sizeof vc.history);
    vc.phase = 0;
    vc.adpcm_s1 = vc.adpcm_s2 = 0;
    vc.flags = 0;
    vc.env = 0;
    vc.env_counter = 0;
    vc.env_phase = SPU_ENV_ATTACK;
    vc.sample_idx = 28;
    vc.cur_addr = ((uint32_t)r[SPU_VR_START] * 8) & 0x7FFF0u;
    vc.repeat_addr = ((uint32_t)r[SPU_VR_REPEAT] * 8) & 0x7FFF0u;
    c.endx_latch &= ~(1u << v);
    ++c.key_on_count;
    spu_event_record(SPU_EV_KEYON, v, vc.cur_addr);
}

void spu_voice_key_off(uint32_t v) {
    SpuVoice& vc = g_spu.c.voices[v];
    if (!vc.active) return;
    spu_event_record(SPU_EV_KEYOFF, v, vc.cur_addr);
    vc.env_phase = SPU_ENV_RELEASE;
    vc.env_counter = 0;
}

void spu_sweep_step(SpuSweepEnv& e, uint16_t reg) {
    const bool exponential = (reg & 0x4000) != 0, decreasing = (reg & 0x2000) != 0, negative = (reg & 0x1000) != 0;
    int32_t mag = negative ? -(int32_t)e.level : e.level;
    mag = mag < 0 ? 0 : mag > 0x7FFF ? 0x7FFF : mag;
    Rate rt = decode_rate(reg & 0x7F, decreasing, exponential, mag, 127);
    if (!counter_fires(e.counter, rt.inc)) return;
    mag += rt.step;
    mag = mag < 0 ? 0 : mag > 0x7FFF ? 0x7FFF : mag;
    e.level = (int16_t)(negative ? -mag : mag);
}

void spu_noise_clock(uint16_t ctrl) {
    SpuCore& c = g_spu.c;
    const uint32_t shift = (ctrl >> 10) & 0xF;
    const uint32_t step = shift == 15 ? 4 : ((ctrl >> 8) & 3) + 4;
    const uint32_t inc = 1u << shift;
    const uint32_t t = (c.noise_timer & 0x3FFFu & (0u - inc)) + inc;
    const uint32_t acc = ((c.noise_timer >> 14) & 7u) + (t >> 14) * step;
    c.noise_timer = (t & 0x3FFFu) | ((acc & 7u) << 14);
    if (acc > 7) {
        const uint32_t l = c.noise_lfsr;
        const uint32_t fb = ~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1u;
        c.noise_lfsr = (uint16_t)((l << 1) | fb);
    }
}

bool spu_voice_busy(uint32_t v) {
    const SpuVoice& vc = g_spu.c.voices[v];
    if (v >= SPU_HW_VOICES) return vc.active != 0;
    return vc.active || g_spu.c.regs[v * 8 + SPU_VR_PITCH] != 0 || vc.sample_idx > 27;
}

int16_t spu_voice_sample(uint32_t v, int32_t prev_out, uint8_t* tap) {
    SpuCore& c = g_spu.c;
    SpuVoice& vc = c.voices[v];
    const bool hw = v < SPU_HW_VOICES;
    if (!hw && !vc.active) return 0;
    const uint16_t* r = spu_voice_regs(v);

    if (vc.sample_idx >= 28) {
        vc.sample_idx -= 28;
        if (vc.flags & 1) {
            vc.cur_addr = vc.repeat_addr;
            if (vc.flags & 2) {
                if (!hw || vc.active) spu_event_record(SPU_EV_END_LOOP, v, vc.repeat_addr);
            } else {
                if (!hw || vc.active) spu_event_record(SPU_EV_END_STOP, v, vc.repeat_addr);
                vc.env_phase = SPU_ENV_RELEASE;
                vc.env_counter = 0;
                vc.env = 0;
            }
        }
        fetch_block(v, vc);
    }

    if (tap) {
        const int32_t k = vc.sample_idx;
        psx_put_le16(tap, (uint16_t)vc.decoded[k > 0 ? k - 1 : 0]);
        psx_put_le16(tap + 2, (uint16_t)vc.decoded[k]);
        psx_put_le16(tap + 4, (uint16_t)vc.decoded[k < 27 ? k + 1 : 27]);
        psx_put_le16(tap + 6, (uint16_t)vc.decoded[k < 26 ? k + 2 : 27]);
        const float phase = (float)vc.phase / 4096.0f;
        std::memcpy(tap + 8, &phase, 4);
        psx_put_le16(tap + 12, (uint16_t)vc.env);
        tap[18] = vc.active ? 1 : 0;
    }

    int16_t out = 0;
    if (vc.active) {
        const bool noise = hw ? ((c.regs[SPU_R_NON_LO + (v >> 4)] >> (v & 15)) & 1u) != 0
                              : (c.private_modes[v - SPU_HW_VOICES] & 1u) != 0;
        int32_t raw;
        if (noise) {
            raw = (int16_t)c.noise_lfsr;
        } else {
            const uint32_t i = (vc.phase >> 4) & 0xFF;
            const int32_t k = vc.sample_idx;
            int32_t s3, s2, s1;
            if (k >= 3) {
                s3 = vc.decoded[k - 3];
                s2 = vc.decoded[k - 2];
                s1 = vc.decoded[k - 1];
            } else {
                s3 = sample_at(vc, k - 3);
                s2 = sample_at(vc, k - 2);
                s1 = sample_at(vc, k - 1);
            }
            const int32_t sum = g_spu_gauss[0xFF - i] * s3 + g_spu_gauss[0x1FF - i] * s2 + g_spu_gauss[0x100 + i] * s1 +
                                g_spu_gauss[i] * vc.decoded[k];
            raw = (int16_t)(uint16_t)(uint32_t)(sum >> 15);
        }
        out = spu_clamp16((raw * vc.env) >> 15);
        adsr_step(vc, r);
    }

    uint32_t step = r[SPU_VR_PITCH];
    if (hw && v > 0 && ((c.regs[SPU_R_PMON_LO + (v >> 4)] >> (v & 15)) & 1u)) {
        step = (uint32_t)(((prev_out + 0x8000) * (int32_t)(int16_t)r[SPU_VR_PITCH]) >> 15) & 0xFFFFu;
    }
    if (step > 0x4000) step = 0x4000;
    vc.phase += step;
    vc.sample_idx += (int32_t)(vc.phase >> 12);
    vc.phase &= 0xFFF;
    return out;
}

#undef SPU_HAVE_SSE2
