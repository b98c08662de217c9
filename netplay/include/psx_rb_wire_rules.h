// What a rollback match does with a guessed row of a remote seat once the
// seat's real input for that tick came (rb_wire_rules.cpp): the rule table
// the wire reconciliation of netplay_rb_link.cpp walks, first rule first.
// Pure functions.
#pragma once

#include <cstdint>

#include "psx_net_pad.h"

enum class RbWireAct : uint8_t {
    kPromote,  // the row takes the wire input, nothing to run again
    kHcSilent,  // a tick the hash check confirmed: the row only
    kNoResim,  // promoted, nothing run again (promote-no-resim, `reason`)
    kContract,  // the input contract lets the correction replace the guess
    kSoftPromote,  // a release-only correction promoted and carried ahead
    kRewind,  // the rewind request: an episode with the peer, else this side alone
    kRewindAlone,  // promote-only mode: no episode begins, this side rewinds alone
};

// A promotion without a rewind is taken only where no tick ran on the guess
// or the hash check vouches for the tick; a tick that ran on the guess is
// always run again (promoted and left, the machines stay apart).
struct RbWireCase {
    PsxNetPad guess, wire;
    bool completed;  // the tick already ran on the guess
    bool hc_confirmed;  // the hash check confirms through the tick
    const char* promote_only;  // the mode's reason (rb_wire_promote_only_reason); null outside it
    bool hc_silent;  // PSX_RB_HC_SILENT
    bool contract;  // the input contract's verdict: replace without a rollback
    bool fmv_defer;  // the movie windows defer rewinds
    bool unlock_grace;  // the grace after the movie lockstep's release
};

struct RbWireDecision {
    RbWireAct act;
    bool recommit;  // the tick's and later ticks' digests are computed again
    bool scrub;  // a release-only correction with the same sticks: later guesses take it
    const char* reason;  // kNoResim's and kSoftPromote's reason; null none
};

RbWireDecision rb_wire_decide(const RbWireCase& c);
// The first reason a rollback match begins no episode for a wrong guess
// (promote-only mode), or null.
const char* rb_wire_promote_only_reason(bool transfer, bool sweep, bool cooldown, bool fmv_lockstep);
// The wire row lets go of a button the guess held and presses none the guess
// had released (button words active low).
bool rb_wire_release_only(uint16_t guess, uint16_t wire);
// The wire row presses no button the guess had released.
bool rb_wire_presses_none(uint16_t guess, uint16_t wire);
bool rb_wire_same_sticks(const PsxNetPad& a, const PsxNetPad& b);
bool rb_wire_same_format(const PsxNetPad& a, const PsxNetPad& b);
// PSX_RB_HC_SILENT: on unless it reads as the number 0.
bool rb_wire_hc_silent_switch(const char* value);

// The tip hold's coalescing: while the engine holds at an episode's tip E
// with a runway R (both non-zero) and no load or replay runs, the first of
// the peer's wire rows E+1..E+R that differs from its row at E (buttons,
// sticks or format) is the edge the hold takes in.
struct RbCoalesceCase {
    bool holding, load_pending, resimulating;
    uint32_t tip, runway;
};
bool rb_wire_coalesce_due(const RbCoalesceCase& c);
// `after[k]` is the wire row of tick E+1+k, `present[k]` whether it came; a
// missing one ends the search. The edge's offset from E (1..n), 0 none.
uint32_t rb_wire_coalesce_edge(const PsxNetPad& at_tip, const PsxNetPad* after, const bool* present, uint32_t n);
// The coalesce line is said once a tip and edge; its repeats are counted
// and said with the next other one (or at the end).
struct RbCoalesceSaid {
    uint32_t tip, edge, repeats;
    bool any;
};
// True: say the line for (tip, edge); false: counted as a repeat. *flush
// takes the repeats to say first (0 none).
bool rb_wire_coalesce_say(RbCoalesceSaid* said, uint32_t tip, uint32_t edge, uint32_t* flush);

// The reconciliation's report: a pump that counted something at the tick
// last reported, with no episode opened and no hc-silent promotion, is only
// counted; the next report says the count first.
struct RbWireReportState {
    uint32_t last_sim, suppressed;
    bool any;
};
// True: report this pump; *flush takes the suppressed pumps to say first (0 none).
bool rb_wire_report_due(RbWireReportState* st, uint32_t sim, bool episode, bool hc_silent, uint32_t* flush);
