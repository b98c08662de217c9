// Private voices (24-47) and sample banks for mods. The guest cannot reach
// either; voices can be claimed by an owner token so two mods do not fight
// over them. Every refusal returns 0 and changes nothing.
#include <cstdlib>
#include <cstring>

#include "spu_internal.h"

namespace {

// Drives 24 extra voices stored after the hardware ones in g_spu.c, and holds copies of the sample
// data they play. A bank must be registered before a voice can start from it. Play, stop and
// volume calls check the range and the owner token first, then catch the mixer up, and only then
// change registers and voice state through the shared helpers. An owner token of 0 means
// unclaimed, and the plain calls act on such voices alone.
constexpr uint32_t kMaskAll = 0xFFFFFFu;

bool mask_ok(uint32_t mask) { return mask != 0 && mask <= kMaskAll; }

SpuVoice& pvoice(uint32_t j) { return g_spu.c.voices[SPU_HW_VOICES + j]; }

bool bank_registered(uint32_t slot) { return slot >= 1 && slot < SPU_SAMPLE_BANKS && g_spu.banks[slot].data; }

// With bit 15 clear the value is a fixed volume, doubled into the level: 0x3FFF gives 0x7FFE. With
// bit 15 set the level stays where it was, so a sweep carries on from the current loudness.
void set_volumes(uint32_t j, uint16_t left, uint16_t right) {
    SpuCore& c = g_spu.c;
    c.private_regs[j][SPU_VR_VOL_L] = left;
    c.private_regs[j][SPU_VR_VOL_R] = right;
    SpuSweepEnv* e = c.sweep_voice[SPU_HW_VOICES + j];
    if (!(left & 0x8000u)) e[0].level = (int16_t)(uint16_t)(left << 1);
    if (!(right & 0x8000u)) e[1].level = (int16_t)(uint16_t)(right << 1);
    e[0].counter = e[1].counter = 0;
}

void start(uint32_t j, uint32_t slot, const SpuPrivateVoiceParams* p, uint32_t mode) {
    SpuCore& c = g_spu.c;
    // From here on snapshots include the private section; stopping or releasing voices does not
    // turn this off again.
    c.private_enabled = 1;
    std::memcpy(c.private_regs[j], p, sizeof *p);
    c.private_modes[j] = (uint8_t)mode;
    SpuVoice& vc = pvoice(j);
    vc = SpuVoice{};
    vc.active = 1;
    vc.bank = slot;
    // An ADPCM block holds 28 samples, indexes 0 to 27, so 28 stands past the end of the zeroed
    // decode buffer.
    vc.sample_idx = 28;
    // Start counts 8-byte units, and the mask rounds down to a 16-byte block: 0x0203 becomes
    // 0x1018, then 0x1010.
    vc.cur_addr = ((uint32_t)p->start * 8) & 0x7FFF0u;
    vc.repeat_addr = ((uint32_t)p->repeat * 8) & 0x7FFF0u;
    set_volumes(j, p->vol_l, p->vol_r);
    ++c.key_on_count;
    spu_event_record(SPU_EV_KEYON, SPU_HW_VOICES + j, vc.cur_addr);
}

int play_checked(uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params, uint32_t mode) {
    if (!bank_registered(slot) || voice >= SPU_PRIVATE_VOICES || !params || mode > 3) return 0;
    // Catching up before the change lets the time already elapsed be mixed with the old voice
    // state.
    spu_catch_up();
    start(voice, slot, params, mode);
    return 1;
}

void key_off(uint32_t j) {
    SpuVoice& vc = pvoice(j);
    // A silent voice gets no event and no release phase. An active one keeps its active flag here,
    // so it still counts as playing after a stop.
    if (!vc.active) return;
    spu_event_record(SPU_EV_KEYOFF, SPU_HW_VOICES + j, vc.cur_addr);
    vc.env_phase = SPU_ENV_RELEASE;
    vc.env_counter = 0;
}

// Without the zero test, token 0 would match every unclaimed voice.
bool owned_by(uint64_t token, uint32_t j) { return token != 0 && g_spu.c.private_owners[j] == token; }

}  // namespace

void spu_banks_reset(void) {
    for (SpuBank& b : g_spu.banks) {
        std::free(b.data);
        b = SpuBank{};
    }
    // Epoch 0 is skipped on wraparound: 0xFFFFFFFF is followed by 1.
    if (++g_spu.bank_epoch == 0) g_spu.bank_epoch = 1;
}

// Takes the core as a parameter because spu_snapshot_read clears its staged copy, not the live
// state. Owner tokens go too.
void spu_private_clear(SpuCore& c) {
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j) {
        c.voices[SPU_HW_VOICES + j] = SpuVoice{};
        c.sweep_voice[SPU_HW_VOICES + j][0] = c.sweep_voice[SPU_HW_VOICES + j][1] = SpuSweepEnv{};
    }
    std::memset(c.private_regs, 0, sizeof c.private_regs);
    std::memset(c.private_modes, 0, sizeof c.private_modes);
    std::memset(c.private_owners, 0, sizeof c.private_owners);
    c.private_enabled = 0;
}

int spu_register_sample_bank(uint32_t slot, const void* data, uint32_t len) {
    if (slot < 1 || slot >= SPU_SAMPLE_BANKS || !data || len == 0 || len > PSX_SPU_RAM_BYTES || len % 16) return 0;
    SpuBank& b = g_spu.banks[slot];
    // A filled slot cannot be replaced until spu_banks_reset. Registering identical bytes again
    // succeeds without a second copy.
    if (b.data) return b.len == len && std::memcmp(b.data, data, len) == 0;
    uint8_t* copy = (uint8_t*)std::malloc(len);
    if (!copy) return 0;
    std::memcpy(copy, data, len);
    b.data = copy;
    b.len = len;
    return 1;
}

uint32_t spu_sample_bank_epoch(void) { return g_spu.bank_epoch; }

int spu_bind_next_voice_bank(uint32_t hw_voice, uint32_t slot) {
    // Slot 0 needs no registered bank here, so it can undo an earlier binding.
    if (hw_voice >= SPU_HW_VOICES || (slot != 0 && !bank_registered(slot))) return 0;
    spu_catch_up();
    g_spu.c.voices[hw_voice].next_bank = slot;
    return 1;
}

int spu_private_voice_play(uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params, uint32_t mode) {
    if (voice >= SPU_PRIVATE_VOICES || g_spu.c.private_owners[voice] != 0) return 0;
    return play_checked(voice, slot, params, mode);
}

int spu_private_voice_play_owned(uint64_t token, uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params,
                                 uint32_t mode) {
    if (voice >= SPU_PRIVATE_VOICES || !owned_by(token, voice)) return 0;
    return play_checked(voice, slot, params, mode);
}

// Claimed voices in the mask are skipped silently, while the owned variant refuses the whole mask
// if one voice is not the caller's.
void spu_private_voice_stop(uint32_t mask) {
    if (!mask_ok(mask)) return;
    spu_catch_up();
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u && g_spu.c.private_owners[j] == 0) key_off(j);
}

int spu_private_voice_stop_owned(uint64_t token, uint32_t mask) {
    if (!mask_ok(mask) || token == 0) return 0;
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u && !owned_by(token, j)) return 0;
    spu_catch_up();
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u) key_off(j);
    return 1;
}

int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
    if (voice >= SPU_PRIVATE_VOICES || g_spu.c.private_owners[voice] != 0) return 0;
    spu_catch_up();
    set_volumes(voice, left, right);
    return 1;
}

int spu_private_voice_volume_owned(uint64_t token, uint32_t voice, uint16_t left, uint16_t right) {
    if (voice >= SPU_PRIVATE_VOICES || !owned_by(token, voice)) return 0;
    spu_catch_up();
    set_volumes(voice, left, right);
    return 1;
}

int spu_private_voice_claim(uint64_t token, uint32_t mask) {
    if (!mask_ok(mask) || token == 0) return 0;
    spu_catch_up();  // a voice may have ended since the last frame
    // The first pass only checks, so a refusal leaves no voice half claimed. Claiming a voice
    // again with the same token works even while it plays; an unclaimed voice must be silent.
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j) {
        if (!((mask >> j) & 1u)) continue;
        const uint64_t owner = g_spu.c.private_owners[j];
        if (owner != 0 && owner != token) return 0;
        if (owner == 0 && pvoice(j).active) return 0;
    }
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u) g_spu.c.private_owners[j] = token;
    g_spu.c.private_enabled = 1;
    return 1;
}

int spu_private_voice_release(uint64_t token, uint32_t mask) {
    if (!mask_ok(mask) || token == 0) return 0;
    spu_catch_up();
    // A voice still fading out blocks the release, so an owner has to stop it and retry once it
    // has gone inactive.
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u && (!owned_by(token, j) || pvoice(j).active)) return 0;
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if ((mask >> j) & 1u) g_spu.c.private_owners[j] = 0;
    return 1;
}

uint64_t spu_private_voice_owner(uint32_t voice) {
    return voice < SPU_PRIVATE_VOICES ? g_spu.c.private_owners[voice] : 0;
}

// Bit j stands for voice 24 + j. There is no catch-up here, so the answer is as old as the last
// mix.
uint32_t spu_private_voice_active(void) {
    uint32_t m = 0;
    for (uint32_t j = 0; j < SPU_PRIVATE_VOICES; ++j)
        if (pvoice(j).active) m |= 1u << j;
    return m;
}
