// The host-independent record of one rollback session: its settings, the
// host's callbacks, the current episode's phase and ticks, the sealed input
// rows (seat x tick, with per-seat authority masks), the resolved-through
// tick agreed with the peers, and a small event queue. It decides nothing
// about time or the network; the rollback engine drives it.
//
// Every call takes a null record (0, -1 for the corrected slot, 16 for the
// light-tip depth). Rows are allocated once at creation. Emulation thread.
#pragma once

#include <cstdint>

#include "mnet_input.h"

struct MNetRollbackConfig {
    uint32_t local_slot;  // equal to the seat count: an observer
    uint32_t input_delay;
    uint32_t history_window;  // 1..64 (0 or more than 64: 64)
    uint32_t seat_count;  // 0: 2; at most 8
    uint32_t tip_runway;  // at most 32
    uint32_t tip_seal_slack;  // 0: 2 with a runway; 0xFFFFFFFF: 0; at most 8
    uint32_t light_tip_max_depth;  // 0: 16; at most 32
    uint32_t peer_mask;  // seats that must supply rows; 0: every seat
};

struct MNetRollbackHostCallbacks {
    void* user;
    int (*save_state)(void* user, uint32_t tick);
    int (*load_state)(void* user, uint32_t tick);  // required
    int (*advance_sim)(void* user);  // required
    uint32_t (*state_digest)(void* user);
    int (*hash_confirm_through)(void* user, uint32_t tick);
    int (*get_input_row)(void* user, int seat, uint32_t tick, MNetInputFrame* out);  // required
    MNetInputContractHooks contract;
};

enum MNetRollbackPhase : uint32_t {
    MNET_RB_LIVE = 0,
    MNET_RB_SEAL = 1,
    MNET_RB_PHASE_BASELINE = 2,
    MNET_RB_REPLAY = 3,
    MNET_RB_VERIFY = 4,
    MNET_RB_COMMIT = 5,
    MNET_RB_ABORT = 6,
    MNET_RB_ABORTED = 7,
};

struct MNetRollbackEpisode {
    uint32_t epoch_id;  // counter * 8 + this machine's slot
    uint32_t mismatch_tick, load_tick, target_tick;
    int32_t corrected_slot;  // -1: none
    uint8_t local_origin;
    uint8_t from_peer_notify;
    uint8_t corr_flags;  // bit 0: light tip recommended
    uint8_t zero;
};

struct MNetRollbackEvent {
    uint8_t bytes[28];
};

struct MNetRollback;

MNetRollback* mnet_rb_create(const MNetRollbackConfig* config, const MNetRollbackHostCallbacks* callbacks);
void mnet_rb_destroy(MNetRollback* rb);
void mnet_rb_session_reset(MNetRollback* rb);
bool mnet_rb_is_observer(const MNetRollbackConfig* config);
// The configuration as the record normalised it.
int mnet_rb_get_config(const MNetRollback* rb, MNetRollbackConfig* out);

uint32_t mnet_rb_get_phase(const MNetRollback* rb);
uint32_t mnet_rb_get_epoch_id(const MNetRollback* rb);
uint32_t mnet_rb_get_mismatch_tick(const MNetRollback* rb);
uint32_t mnet_rb_get_load_tick(const MNetRollback* rb);
uint32_t mnet_rb_get_target_tick(const MNetRollback* rb);
int32_t mnet_rb_get_corrected_slot(const MNetRollback* rb);
int mnet_rb_is_from_peer_notify(const MNetRollback* rb);
uint32_t mnet_rb_get_corr_flags(const MNetRollback* rb);
int mnet_rb_recommend_light_tip(const MNetRollback* rb);
uint32_t mnet_rb_get_tip_runway(const MNetRollback* rb);
uint32_t mnet_rb_get_tip_seal_slack(const MNetRollback* rb);
uint32_t mnet_rb_get_light_tip_max_depth(const MNetRollback* rb);
int mnet_rb_inputs_sealed(const MNetRollback* rb);
uint32_t mnet_rb_get_seal_span(const MNetRollback* rb);
uint32_t mnet_rb_get_seal_base_tick(const MNetRollback* rb);
uint32_t mnet_rb_resolved_through(const MNetRollback* rb);
int mnet_rb_is_active(const MNetRollback* rb);
int mnet_rb_is_resimulating(const MNetRollback* rb);
int mnet_rb_is_tip_holding(const MNetRollback* rb);

uint32_t mnet_rb_suggest_target(const MNetRollback* rb, uint32_t mismatch, uint32_t sim);
bool mnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
bool mnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth);
int mnet_rb_begin_episode(MNetRollback* rb, const MNetRollbackEpisode* episode);
int mnet_rb_can_extend_target(const MNetRollback* rb, uint32_t t);
int mnet_rb_extend_target(MNetRollback* rb, uint32_t t);
int mnet_rb_enter_tip_hold(MNetRollback* rb);
int mnet_rb_set_phase(MNetRollback* rb, uint32_t phase);
int mnet_rb_on_post_diverge(MNetRollback* rb);
int mnet_rb_on_post_match(MNetRollback* rb);
int mnet_rb_commit_promote_sealed(MNetRollback* rb);
int mnet_rb_set_peer_convergence(MNetRollback* rb, uint32_t t);
int mnet_rb_demote_resolved_through(MNetRollback* rb, uint32_t t);
int mnet_rb_decide_stick_replace(const MNetRollback* rb, const MNetContractInput* predicted,
                                 const MNetContractInput* confirmed, int analog_mode);

int mnet_rb_seal_inputs(MNetRollback* rb, uint32_t from, uint32_t through);
bool mnet_rb_tick_in_sealed_span(const MNetRollback* rb, uint32_t t);
int mnet_rb_get_sealed_frame(const MNetRollback* rb, int seat, uint32_t t, MNetInputFrame* out);
int mnet_rb_resign_slot_range(MNetRollback* rb, int seat, uint32_t from, uint32_t through);
int mnet_rb_apply_peer_seal_rows(MNetRollback* rb, uint32_t epoch, uint32_t base, uint32_t target, int seat,
                                 uint32_t first, const MNetInputFrame* rows, uint32_t count);
bool mnet_rb_seat_row_authoritative(const MNetRollback* rb, int seat, uint32_t t);
bool mnet_rb_peer_seal_rows_complete(const MNetRollback* rb, int seat);
bool mnet_rb_all_peer_seal_rows_complete(const MNetRollback* rb);
uint32_t mnet_rb_expected_peer_mask(const MNetRollbackConfig* config);
int mnet_rb_export_seal_rows_chunk(const MNetRollback* rb, int seat, uint32_t first, uint32_t max,
                                   MNetInputFrame* out_rows, uint32_t* out_count);

// 1 queued; 0 when seven are already waiting (the event is dropped).
int mnet_rb_enqueue_event(MNetRollback* rb, const MNetRollbackEvent* event);
int mnet_rb_drain_next_event(MNetRollback* rb, MNetRollbackEvent* out);
int mnet_rb_has_pending_events(const MNetRollback* rb);
