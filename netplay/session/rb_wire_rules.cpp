// The wire reconciliation's rule table (psx_rb_wire_rules.h).
#include "psx_rb_wire_rules.h"

#include <cstdlib>
#include <cstring>

bool rb_wire_release_only(uint16_t guess, uint16_t wire) {
    const uint16_t let_go = uint16_t(~guess & wire), pressed = uint16_t(guess & ~wire);
    return let_go != 0 && pressed == 0;
}

bool rb_wire_presses_none(uint16_t guess, uint16_t wire) { return uint16_t(guess & ~wire) == 0; }

bool rb_wire_same_sticks(const PsxNetPad& a, const PsxNetPad& b) {
    return a.lx == b.lx && a.ly == b.ly && a.rx == b.rx && a.ry == b.ry;
}

bool rb_wire_same_format(const PsxNetPad& a, const PsxNetPad& b) { return a.type == b.type && a.valid == b.valid; }

const char* rb_wire_promote_only_reason(bool transfer, bool sweep, bool cooldown, bool fmv_lockstep) {
    if (transfer) return "state-transfer";
    if (sweep) return "sweep";
    if (cooldown) return "cooldown";
    if (fmv_lockstep) return "fmv-lockstep";
    return nullptr;
}

bool rb_wire_hc_silent_switch(const char* value) {
    if (!value || !*value) return true;
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    return !(end && *end == 0 && v == 0);
}

RbWireDecision rb_wire_decide(const RbWireCase& c) {
    RbWireDecision d{RbWireAct::kPromote, false, false, nullptr};
    if (std::memcmp(&c.guess, &c.wire, sizeof c.guess) == 0) return d;
    const bool format = rb_wire_same_format(c.guess, c.wire);
    const bool sticks = rb_wire_same_sticks(c.guess, c.wire);
    const bool buttons = c.guess.buttons != c.wire.buttons;
    const bool release = sticks && rb_wire_release_only(c.guess.buttons, c.wire.buttons);
    // Digests not confirmed yet were taken of a run on the guess.
    const bool ran = c.completed && !c.hc_confirmed;
    d.recommit = ran;
    d.scrub = release;
    // Both machines' digests agreed through the tick: the guess changed nothing they hold.
    if (c.completed && c.hc_confirmed && format && buttons && c.hc_silent) {
        d.act = RbWireAct::kHcSilent;
        return d;
    }
    // What the rules below promote, a tick that ran on the guess runs again:
    // promote-only mode begins no episode, but the row is not left parted
    // for later (by the mode's end the snapshots below the tick are gone).
    // A row no tick ran on is corrected in place instead of a rewind.
    const auto promote = [&](RbWireAct act, const char* why) {
        d.act = ran ? (c.promote_only ? RbWireAct::kRewindAlone : RbWireAct::kRewind) : act;
        d.reason = ran ? nullptr : why;
        return d;
    };
    const auto rewind = [&] {
        d.act = c.completed ? RbWireAct::kRewind : RbWireAct::kPromote;
        return d;
    };
    if (c.promote_only) return promote(RbWireAct::kNoResim, c.promote_only);
    if (c.contract && (!c.completed || format)) return promote(RbWireAct::kContract, nullptr);
    if (c.fmv_defer && release) return promote(RbWireAct::kSoftPromote, nullptr);
    if (!c.fmv_defer && format && sticks && buttons) {
        if (release && c.unlock_grace) return promote(RbWireAct::kSoftPromote, "unlock-grace-release");
        return rewind();
    }
    if (rb_wire_presses_none(c.guess.buttons, c.wire.buttons)) return promote(RbWireAct::kNoResim, "fmv-nopress");
    return rewind();
}

bool rb_wire_coalesce_due(const RbCoalesceCase& c) {
    return c.holding && c.tip && c.runway && !c.load_pending && !c.resimulating;
}

uint32_t rb_wire_coalesce_edge(const PsxNetPad& at_tip, const PsxNetPad* after, const bool* present, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        if (!present[k]) return 0;
        const PsxNetPad& w = after[k];
        if (w.buttons != at_tip.buttons || !rb_wire_same_sticks(w, at_tip) || !rb_wire_same_format(w, at_tip))
            return k + 1;
    }
    return 0;
}

bool rb_wire_coalesce_say(RbCoalesceSaid* said, uint32_t tip, uint32_t edge, uint32_t* flush) {
    *flush = 0;
    if (said->any && said->tip == tip && said->edge == edge) {
        ++said->repeats;
        return false;
    }
    *flush = said->repeats;
    *said = RbCoalesceSaid{tip, edge, 0, true};
    return true;
}

bool rb_wire_report_due(RbWireReportState* st, uint32_t sim, bool episode, bool hc_silent, uint32_t* flush) {
    *flush = 0;
    if (st->any && st->last_sim == sim && !episode && !hc_silent) {
        ++st->suppressed;
        return false;
    }
    *flush = st->suppressed;
    *st = RbWireReportState{sim, 0, true};
    return true;
}
