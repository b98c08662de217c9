// SPU register-and-voice snapshot and the three part digests. The layout is
// little-endian and packed; sound RAM travels separately.
#include <cstring>
#include <vector>

#include "psx_clock.h"
#include "psx_host_hash.h"
#include "psx_snapshot.h"
#include "psx_spu_snapshot.h"
#include "spu_internal.h"

namespace {

// Packs the SPU core into a byte buffer, restores it from one, and computes digests over the same
// bytes. The order is registers, hardware voices, globals, an optional private section and a final
// clock phase, and writer and reader must list the fields in exactly the same order. A restore
// parses into a staged copy and checks it there, so bad input leaves the loaded state out of the
// live core. Sample banks are not part of the data, only the slot numbers that voices refer to.
constexpr uint32_t kVoiceRecord = 114;
// The 114 bytes of a voice plus 25 of its own: eight 16-bit registers, one mode byte and an 8-byte
// owner token.
constexpr uint32_t kPrivateRecord = 139;
constexpr uint32_t kVoicesEnd = 512 + SPU_HW_VOICES * kVoiceRecord;  // 3248
// Adding a global to write_all breaks this sum: five words (20), IRQ flag (1), noise (2 + 4),
// reverb position and phase (4 + 1), four reverb values (16), capture position (4) and two sweeps
// (12) make 64.
static_assert(kVoicesEnd + 64 == SPU_SNAPSHOT_BASE_BYTES, "64 bytes of globals follow the voices");
static_assert(SPU_SNAPSHOT_BASE_BYTES + SPU_PRIVATE_VOICES * kPrivateRecord == SPU_SNAPSHOT_PRIVATE_BASE_BYTES,
              "the private section");

// The signed fields travel as their raw bit pattern, so -2 is stored as 0xFFFE and comes back as
// -2.
bool pst_r_i16(PsxSnapCursor* r, int16_t* v) { return pst_r_u16(r, (uint16_t*)v); }
bool pst_r_i32(PsxSnapCursor* r, int32_t* v) { return pst_r_u32(r, (uint32_t*)v); }

void write_sweep(PsxSnapCursor* w, const SpuSweepEnv& e) {
    pst_w_u16(w, (uint16_t)e.level);
    pst_w_u32(w, (uint32_t)e.counter);
}

bool read_sweep(PsxSnapCursor* r, SpuSweepEnv& e) { return pst_r_i16(r, &e.level) && pst_r_i32(r, &e.counter); }

// Any field added or resized here must change read_voice and kVoiceRecord too, since the digests
// find the end of the voices from that constant.
void write_voice(PsxSnapCursor* w, const SpuVoice& v, const SpuSweepEnv* sweep) {
    pst_w_u32(w, (uint32_t)v.active);
    pst_w_u32(w, v.cur_addr);
    pst_w_u32(w, v.repeat_addr);
    pst_w_u32(w, v.bank);
    pst_w_u32(w, v.next_bank);
    for (int16_t s : v.decoded) pst_w_u16(w, (uint16_t)s);
    for (int16_t s : v.history) pst_w_u16(w, (uint16_t)s);
    pst_w_u32(w, (uint32_t)v.sample_idx);
    pst_w_u32(w, v.phase);
    pst_w_u16(w, (uint16_t)v.adpcm_s1);
    pst_w_u16(w, (uint16_t)v.adpcm_s2);
    pst_w_u8(w, v.flags);
    pst_w_u16(w, (uint16_t)v.env);
    pst_w_u32(w, (uint32_t)v.env_counter);
    pst_w_u8(w, v.env_phase);
    write_sweep(w, sweep[0]);
    write_sweep(w, sweep[1]);
}

bool read_voice(PsxSnapCursor* r, SpuVoice& v, SpuSweepEnv* sweep) {
    bool ok = pst_r_i32(r, &v.active) && pst_r_u32(r, &v.cur_addr) && pst_r_u32(r, &v.repeat_addr) &&
              pst_r_u32(r, &v.bank) && pst_r_u32(r, &v.next_bank);
    // Once one read fails, ok stops all later ones, and the fields after it keep their old values.
    for (int16_t& s : v.decoded) ok = ok && pst_r_i16(r, &s);
    for (int16_t& s : v.history) ok = ok && pst_r_i16(r, &s);
    ok = ok && pst_r_i32(r, &v.sample_idx) && pst_r_u32(r, &v.phase) && pst_r_i16(r, &v.adpcm_s1) &&
         pst_r_i16(r, &v.adpcm_s2) && pst_r_u8(r, &v.flags) && pst_r_i16(r, &v.env) && pst_r_i32(r, &v.env_counter) &&
         pst_r_u8(r, &v.env_phase) && read_sweep(r, sweep[0]) && read_sweep(r, sweep[1]);
    return ok;
}

// Fields the voice engine indexes with or branches on, in the ranges it can
// reach itself: the sample index stays below 32 (28 plus at most 4 per
// frame), the pitch fraction is 12 bits, counters stay below 0x8000.
bool voice_valid(const SpuVoice& v, const SpuSweepEnv* sweep) {
    if (v.bank >= SPU_SAMPLE_BANKS || v.next_bank >= SPU_SAMPLE_BANKS) return false;
    if (v.cur_addr >= PSX_SPU_RAM_BYTES || v.repeat_addr >= PSX_SPU_RAM_BYTES) return false;
    if (v.sample_idx < 0 || v.sample_idx > 31 || v.phase > 0xFFF) return false;
    if (v.env < 0 || v.env_counter < 0 || v.env_counter > 0x7FFF || v.env_phase > SPU_ENV_RELEASE) return false;
    for (int ch = 0; ch < 2; ++ch)
        if (sweep[ch].counter < 0 || sweep[ch].counter > 0x7FFF) return false;
    return true;
}

void write_all(PsxSnapCursor* w, const SpuCore& c, uint32_t phase) {
    for (uint16_t r : c.regs) pst_w_u16(w, r);
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) write_voice(w, c.voices[v], c.sweep_voice[v]);
    pst_w_u32(w, c.transfer_addr);
    pst_w_u32(w, c.key_on_count);
    pst_w_u32(w, c.endx_latch);
    pst_w_u32(w, c.kon_latch);
    pst_w_u32(w, c.koff_latch);
    pst_w_u8(w, c.irq_flag);
    pst_w_u16(w, c.noise_lfsr);
    pst_w_u32(w, c.noise_timer);
    pst_w_u32(w, c.rev_cur);
    pst_w_u8(w, c.rev_phase);
    pst_w_u32(w, (uint32_t)c.rev_in_hold_l);
    pst_w_u32(w, (uint32_t)c.rev_in_hold_r);
    pst_w_u32(w, (uint32_t)c.rev_out_l);
    pst_w_u32(w, (uint32_t)c.rev_out_r);
    pst_w_u32(w, c.capture_pos);
    write_sweep(w, c.sweep_main[0]);
    write_sweep(w, c.sweep_main[1]);
    // This section exists only once private voices have been used, and it must agree with the size
    // from spu_snapshot_bytes.
    if (c.private_enabled) {
        for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j) {
            for (uint16_t r : c.private_regs[j]) pst_w_u16(w, r);
            pst_w_u8(w, c.private_modes[j]);
            // The 64-bit token is split low word first; read_all joins the halves in the same
            // order.
            pst_w_u32(w, (uint32_t)c.private_owners[j]);
            pst_w_u32(w, (uint32_t)(c.private_owners[j] >> 32));
            write_voice(w, c.voices[SPU_HW_VOICES + j], c.sweep_voice[SPU_HW_VOICES + j]);
        }
    }
    // The phase comes last, so data without it is simply four bytes shorter and everything before
    // it keeps its offset.
    pst_w_u32(w, phase);
}

// Parses a snapshot into s (which starts as a copy of the live state with
// the private section cleared); false on a truncated or invalid field.
bool read_all(PsxSnapCursor* r, SpuCore& s, bool with_private, bool with_phase, uint32_t* phase) {
    bool ok = true;
    for (uint16_t& reg : s.regs) ok = ok && pst_r_u16(r, &reg);
    for (uint32_t v = 0; ok && v < SPU_HW_VOICES; ++v)
        ok = read_voice(r, s.voices[v], s.sweep_voice[v]) && voice_valid(s.voices[v], s.sweep_voice[v]);
    ok = ok && pst_r_u32(r, &s.transfer_addr) && pst_r_u32(r, &s.key_on_count) && pst_r_u32(r, &s.endx_latch) &&
         pst_r_u32(r, &s.kon_latch) && pst_r_u32(r, &s.koff_latch) && pst_r_u8(r, &s.irq_flag) &&
         pst_r_u16(r, &s.noise_lfsr) && pst_r_u32(r, &s.noise_timer) && pst_r_u32(r, &s.rev_cur) &&
         pst_r_u8(r, &s.rev_phase) && pst_r_i32(r, &s.rev_in_hold_l) && pst_r_i32(r, &s.rev_in_hold_r) &&
         pst_r_i32(r, &s.rev_out_l) && pst_r_i32(r, &s.rev_out_r) && pst_r_u32(r, &s.capture_pos) &&
         read_sweep(r, s.sweep_main[0]) && read_sweep(r, s.sweep_main[1]);
    // The capture position is a 10-bit counter. In the output test that follows, 32768 is allowed
    // because a full-scale product reaches it: -32768 times -32768, shifted right by 15, is 32768.
    if (!ok || s.rev_phase > 1 || s.capture_pos > 0x3FF) return false;
    // The reverb's output is a 16-bit sample times a volume, its held input
    // a sum of voices: values far outside those were not written here, and
    // the mix would overflow on them.
    for (const int32_t out : {s.rev_out_l, s.rev_out_r})
        if (out < -32768 || out > 32768) return false;
    for (const int32_t held : {s.rev_in_hold_l, s.rev_in_hold_r})
        if (held <= -(1 << 24) || held >= (1 << 24)) return false;
    // The transfer port and the reverb walk index sound RAM with these; the
    // registers only ever produce even addresses inside it.
    if (s.transfer_addr >= PSX_SPU_RAM_BYTES || (s.transfer_addr & 1) || s.rev_cur >= PSX_SPU_RAM_BYTES) return false;
    for (int ch = 0; ch < 2; ++ch)
        if (s.sweep_main[ch].counter < 0 || s.sweep_main[ch].counter > 0x7FFF) return false;
    if (with_private) {
        // Set even if all the private voices are idle, so that saving again gives the same layout.
        s.private_enabled = 1;
        for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j) {
            uint32_t lo = 0, hi = 0;
            for (uint16_t& reg : s.private_regs[j]) ok = ok && pst_r_u16(r, &reg);
            ok = ok && pst_r_u8(r, &s.private_modes[j]) && pst_r_u32(r, &lo) && pst_r_u32(r, &hi) &&
                 read_voice(r, s.voices[SPU_HW_VOICES + j], s.sweep_voice[SPU_HW_VOICES + j]);
            if (!ok || s.private_modes[j] > 3) return false;
            if (!voice_valid(s.voices[SPU_HW_VOICES + j], s.sweep_voice[SPU_HW_VOICES + j])) return false;
            s.private_owners[j] = (uint64_t)hi << 32 | lo;
        }
    }
    *phase = 0;
    if (with_phase && !pst_r_u32(r, phase)) return false;
    // Leftover bytes mean that the length and the layout disagree, so they count as a failure.
    return psx_snap_left(r) == 0;
}

// Kept between calls and only ever grown, so repeated digests need no new allocation.
std::vector<uint8_t> s_digest_scratch;

uint32_t crc(const uint8_t* p, size_t n) { return ~crc32_update(0xFFFFFFFFu, p, n); }

}  // namespace

// The answer grows when private voices are first used, so a buffer must be sized from the current
// value and not from a remembered one.
uint32_t spu_snapshot_bytes(void) { return g_spu.c.private_enabled ? SPU_SNAPSHOT_PRIVATE_BYTES : SPU_SNAPSHOT_BYTES; }

// Four lengths are valid: with or without the private section, each with or without the trailing
// phase.
bool spu_snapshot_len_ok(size_t n) {
    return n == SPU_SNAPSHOT_BASE_BYTES || n == SPU_SNAPSHOT_BYTES || n == SPU_SNAPSHOT_PRIVATE_BASE_BYTES ||
           n == SPU_SNAPSHOT_PRIVATE_BYTES;
}

void spu_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    spu_catch_up();
    // Cycles that passed since the mixer's clock and are not mixed yet. With the count at
    // 1,000,500 and the clock at 1,000,000 the phase is 500. Taken after the catch-up, it is only
    // the remainder.
    const uint32_t phase = (uint32_t)(psx_get_cycle_count() - spu_mixer_clock());
    PsxSnapCursor w = psx_snap_writer(buf, spu_snapshot_bytes());
    write_all(&w, g_spu.c, phase);
}

int spu_snapshot_read(const uint8_t* buf, size_t size) {
    if (!buf || !spu_snapshot_len_ok(size)) return 0;
    spu_catch_up();
    // The length check above has left four possible sizes, so a plain comparison is enough to tell
    // whether private voices are present.
    const bool with_private = size >= SPU_SNAPSHOT_PRIVATE_BASE_BYTES;
    const bool with_phase = size == SPU_SNAPSHOT_BYTES || size == SPU_SNAPSHOT_PRIVATE_BYTES;
    // Staged in a copy: the live state changes only once every field passed.
    static SpuCore s_stage;
    s_stage = g_spu.c;
    // Without this, a snapshot that has no private section would leave the live private voices and
    // their owners in place.
    spu_private_clear(s_stage);
    PsxSnapCursor r = psx_snap_reader(buf, size);
    uint32_t phase = 0;
    if (!read_all(&r, s_stage, with_private, with_phase, &phase)) return 0;
    g_spu.c = s_stage;
    // Ties the mixer's clock to the restored phase. It follows the copy, because a refused
    // snapshot must not move the clock.
    spu_mixer_rebase(phase);
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (!out) return;
    *out = SpuPartDigests{};
    const uint32_t n = spu_snapshot_bytes();
    try {
        // Resizing can throw when memory runs out; the caller then sees zero digests instead of an
        // exception.
        if (s_digest_scratch.size() < n) s_digest_scratch.resize(n);
    } catch (...) {
        return;  // digests stay 0
    }
    spu_snapshot_write(s_digest_scratch.data());
    const uint8_t* p = s_digest_scratch.data();
    out->regs = crc(p, 512);
    out->voices = crc(p + 512, kVoicesEnd - 512);
    // Covers the globals, the private section if present, and the phase. Two states that differ
    // only in unmixed cycles therefore differ in this digest alone.
    out->tail = crc(p + kVoicesEnd, n - kVoicesEnd);
}
