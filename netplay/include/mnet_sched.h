// The admission scheduler of rollback play: before each tick it decides
// whether to run it now, hold it a few milliseconds (the boot gate, time
// sync pacing), and, for a remote seat whose input is missing, whether to
// wait or to invent the input. It maps a sim tick to its wire tick, keeps
// the input delay D in step with the session, proposes delay changes on the
// host, and writes the "mbe: " diagnostic lines.
//
// Host-independent: everything it asks comes through the binding (a clock,
// the round trip, the engine's gates, the session's committed delay and
// delay requests). Unset gates read 0. Emulation thread only.
#pragma once

#include <cstdint>

struct MNetSession;
struct MNetSessionStats;

struct MNetSchedBinding {
    MNetSession* const* session;  // where the session pointer lives
    int32_t* delay;  // D (the scheduler writes it when it syncs)
    int32_t* pred_depth;  // P
    const int32_t* slot;  // slot 0 is the host: it alone proposes delay changes
    const int32_t* raised_floor;  // automatic delay floor 6 when non-zero, else 3
    const int32_t* min_delay_flag;  // non-zero: a committed delay of 2 counts as 3 (real-delay mode)
    void* user;
    uint64_t (*now_ms)(void* user);
    uint32_t (*rtt_ms)(void* user);
    int (*episode_active)(void* user);
    int (*tip_holding)(void* user);
    int (*lockstep_no_invent)(void* user);
    const char* (*lockstep_stall_tag)(void* user);
    int (*media_active)(void* user);
    int (*desync_hold)(void* user);
    int (*pre_admit_hold)(void* user, uint32_t sim, uint32_t wire, const char** tag);
    uint32_t (*episode_count)(void* user);
    uint64_t (*replay_ticks_total)(void* user);
    // The session's committed delay and its delay change request; without
    // these the bound session's own calls answer.
    int (*committed_delay)(void* user);
    int (*request_delay)(void* user, int delay);  // 1 accepted
    // A remote seat's record for a wire tick (the wire-hole scan); null: none.
    int (*has_remote_input)(void* user, int slot, uint32_t wire);
};

void mnet_sched_bind(const MNetSchedBinding* binding);
void mnet_sched_reset_session();
int mnet_sched_real_delay_enabled();
uint32_t mnet_sched_wire_for_sim(uint32_t sim);
void mnet_sched_sync_delay_from_session();
// 1: hold the tick (the stall tag says why); 0: go on.
int mnet_sched_pre_admit(uint32_t sim, uint32_t wire, const MNetSessionStats* stats);
// 1: wait for the seat's input (stall tag set); 0: invent it now (*reason named).
int mnet_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const MNetSessionStats* stats, int pred_depth,
                              const char** reason);
void mnet_sched_note_remote_hit(int slot, uint32_t wire);
void mnet_sched_post_admit(int flag);
void mnet_sched_note_mispredict(uint32_t age);
void mnet_sched_note_episode_boundary();
void mnet_sched_timesync_on_episode_boundary();
void mnet_sched_arm_absurd_invent_catchup();
void mnet_sched_set_admit_stall(const char* text);
void mnet_sched_clear_admit_stall();
const char* mnet_sched_admit_stall_tag();
// S(D): the round trip a delay implies.
uint32_t mnet_sched_synthetic_rtt(int32_t delay);

// Figures for the status reply and the tests.
struct MNetSchedCounters {
    uint32_t invents, invent_gap1, invent_gap2, invent_gap3;
    uint32_t waits, pre_admit_holds, pcap_stalls, pcap_enters, grace_expiries;
    uint32_t debt_ms;
    uint32_t auto_proposals, adaptive_bumps;
    int32_t grace_off, timesync_off;
    int32_t cushion_pending;
};
void mnet_sched_counters(MNetSchedCounters* out);

// The process-wide switches are read once; tests read them again.
void mnet_sched_reread_switches();
