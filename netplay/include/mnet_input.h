// Rollback input: the per-seat history of the last 128 ticks (confirmed or
// predicted), the input contract that decides whether a confirmed frame may
// silently replace its prediction, and the converters between the pad
// record and history frames.
//
// Host-independent and allocation-free; every call checks its pointers and
// seat bounds. Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_net_pad.h"

struct MNetInputFrame {
    uint32_t tick;
    uint16_t buttons;  // active low
    int8_t lx, ly;  // left stick as offsets from 128
    uint8_t predicted;  // invented by prediction
    uint8_t present;  // the entry holds a frame
    uint8_t pad_type;
    uint8_t rx, ry;  // right stick, raw
};
static_assert(sizeof(MNetInputFrame) == 16);

enum : uint32_t { MNET_IH_TICKS = 128, MNET_IH_SEATS = 8 };

struct MNetInputHistory {
    MNetInputFrame frames[MNET_IH_SEATS][MNET_IH_TICKS];  // [seat][tick % 128]
    uint32_t seat_count;
    uint32_t invented;
    uint32_t promoted;
    MNetInputFrame neutral[MNET_IH_SEATS];  // the base of predictions
};

// 1 on success; 0 for a null record, a seat outside the seat count, or a
// frame that is not there.
int mnet_ih_reset(MNetInputHistory* h, int seats);  // seats clamped to 1..8
int mnet_ih_set_neutral(MNetInputHistory* h, int seat, const MNetInputFrame* frame);
int mnet_ih_put(MNetInputHistory* h, int seat, const MNetInputFrame* frame);
int mnet_ih_get(const MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out);
int mnet_ih_promote(MNetInputHistory* h, int seat, const MNetInputFrame* frame);
// The last known input repeated (neutral when none in 127 ticks), stored predicted.
int mnet_ih_invent_hold_last(MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out);
// Neutral input with the last known pad type, stored predicted.
int mnet_ih_invent_idle(MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out);
// The earliest predicted entry with from <= tick < below over the masked
// seats (the lower seat on a tie); 1 when there is one.
int mnet_ih_first_predicted(const MNetInputHistory* h, uint32_t seat_mask, uint32_t from, uint32_t below,
                            uint32_t* out_tick, int* out_seat);

// ---- Input contract ------------------------------------------------------
struct MNetContractInput {
    uint32_t tick;
    uint16_t buttons;
    int8_t lx, ly;
    uint8_t predicted;
};

struct MNetInputContractParams {
    int32_t release_zone;  // 12
    int32_t analog_zone;  // 14
    int32_t jitter_max;  // 3
    int32_t small_correction_max;  // 12
    int32_t analog_min;  // 12
    int32_t axis_tolerance;  // 8
    int32_t reserved_zone;  // 14, read by no rule
    int32_t direction_deadband;  // 4
    int32_t max_axis_jump;  // 40
    int32_t dash_gate;  // 56; 0 or less off
    uint8_t digital_magnitude;  // 85; 0 off
};

// All optional; every hook gets `user` first.
struct MNetInputContractHooks {
    void* user;
    int (*same_input)(void* user, const MNetContractInput* confirmed, int analog_mode,
                      const MNetInputContractParams* params);
    int (*buttons_equal)(void* user, const MNetContractInput* confirmed, int analog_mode);
    int (*analog_difference)(void* user, int dx, int dy, int jitter_max, int predicted);
    int (*veto)(void* user);
    int (*promote)(void* user);
    int (*release)(void* user, const MNetContractInput* predicted, const MNetContractInput* confirmed);
};

void mnet_input_contract_params_init_defaults(MNetInputContractParams* p);
// 0-9: 2 and above replace the prediction silently, 0 and 1 need a rollback.
int mnet_input_contract_stick_replace_decide(const MNetContractInput* predicted, const MNetContractInput* confirmed,
                                             int analog_mode, const MNetInputContractParams* params,
                                             const MNetInputContractHooks* hooks);
bool mnet_input_contract_correction_is_significant(const MNetContractInput* predicted,
                                                   const MNetContractInput* confirmed, int analog_mode,
                                                   const MNetInputContractParams* params);
// 0 buttons, 1 release, 2 press from centre, 3 jitter, 4 small correction, 5 other.
int mnet_input_contract_classify_correction(const MNetContractInput* predicted, const MNetContractInput* confirmed,
                                            const MNetInputContractParams* params);
bool mnet_input_contract_stick_same_analog_intent(int ax, int ay, int bx, int by, const MNetInputContractParams* p);
bool mnet_input_contract_stick_looks_analog(int x, int y, const MNetInputContractParams* p);
bool mnet_input_contract_stick_dash_gate_disagree_x(int ax, int bx, const MNetInputContractParams* p);
bool mnet_input_contract_stick_replace_is_release(const MNetContractInput* predicted,
                                                  const MNetContractInput* confirmed, const MNetInputContractParams* p);
void mnet_ih_frame_to_contract(const MNetInputFrame* frame, MNetContractInput* out);

// ---- Pad records ---------------------------------------------------------
// Types above 3 become digital; near-centre sticks snap to 128; valid = 1.
void psx_netplay_normalize_pad(PsxNetPad* pad);
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, MNetInputFrame* out);
void netplay_ih_frame_to_pad(const MNetInputFrame* frame, PsxNetPad* out);
