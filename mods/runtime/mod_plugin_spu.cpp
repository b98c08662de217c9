// The SPU's sample banks and private voices as plug-ins reach them: thin
// forwarders, so plug-ins name only the plug-in interface. A host-output
// call of an own-view match plan changes none of them.
#include "psx_mod_services.h"
#include "psx_spu.h"

// Each call that would change SPU state asks psx_mod_host_output_scope() first: inside that scope
// it returns 0, or for the void stop does nothing, and the SPU is not reached. Outside it the
// arguments and the result pass through unchanged, so a 0 alone does not tell a plug-in whether
// the SPU saw the call. The queries for the epoch, the active voices and the owner have no such
// gate and answer in either case.
int psx_mod_spu_sample_bank(uint32_t slot, const void* data, uint32_t length) {
    return psx_mod_host_output_scope() ? 0 : spu_register_sample_bank(slot, data, length);
}
uint32_t psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(uint32_t hw_voice, uint32_t slot) {
    return psx_mod_host_output_scope() ? 0 : spu_bind_next_voice_bank(hw_voice, slot);
}
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params, uint32_t mode) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_play(voice, slot, params, mode);
}
// With no return value, a stop dropped by the scope goes unreported to the caller.
void psx_mod_spu_private_voice_stop(uint32_t mask) {
    if (!psx_mod_host_output_scope()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}
uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }
int psx_mod_spu_private_voice_claim(uint64_t token, uint32_t mask) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_claim(token, mask);
}
int psx_mod_spu_private_voice_release(uint64_t token, uint32_t mask) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_release(token, mask);
}
uint64_t psx_mod_spu_private_voice_owner(uint32_t voice) { return spu_private_voice_owner(voice); }
// The token is passed on as given; nothing here compares it with the voice's owner.
int psx_mod_spu_private_voice_play_owned(uint64_t token, uint32_t voice, uint32_t slot,
                                         const SpuPrivateVoiceParams* params, uint32_t mode) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_play_owned(token, voice, slot, params, mode);
}
int psx_mod_spu_private_voice_stop_owned(uint64_t token, uint32_t mask) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_stop_owned(token, mask);
}
int psx_mod_spu_private_voice_volume_owned(uint64_t token, uint32_t voice, uint16_t left, uint16_t right) {
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume_owned(token, voice, left, right);
}
