// The input contract: whether a confirmed frame may replace its prediction
// without a rollback (see mnet_input.h). Pure functions.
#include <cstdlib>

#include "mnet_input.h"

namespace {

int mag(int v) { return v < 0 ? -v : v; }
int maxi(int a, int b) { return a > b ? a : b; }
int sign(int v) { return (v > 0) - (v < 0); }

// A magnitude of 0 turns the test off; otherwise a centred axis would match it.
bool synthetic(int v, int d) { return d != 0 && (v == d || v == -d); }

bool outside(int x, int y, int z) { return mag(x) > z || mag(y) > z; }
// The zone is a square with its edge included: with z = 12, (12, 12) is still within.
bool within(int x, int y, int z) { return mag(x) <= z && mag(y) <= z; }

// The confirmed stick lets go of the predicted one (zone z): back inside the
// zone, or pulled back by more than the zone.
bool release_or_pullback(const MNetContractInput& p, const MNetContractInput& c, int z) {
    if (within(c.lx, c.ly, z)) return true;
    // Compares the larger axis of each stick and ignores direction. From a predicted 60 with zone
    // 12, a confirmed 47 is a pullback (59 < 60) but 48 is not.
    return maxi(mag(c.lx), mag(c.ly)) + z < maxi(mag(p.lx), mag(p.ly));
}

// Signs matter only when both values reach the tolerance. With 8, the pair 7 and -80 agrees, but 8
// and -80 does not.
bool axis_agrees(int a, int b, int tolerance) {
    return (mag(a) < mag(b) ? mag(a) : mag(b)) < tolerance || sign(a) == sign(b);
}

bool same_stick(const MNetContractInput& a, const MNetContractInput& b) { return a.lx == b.lx && a.ly == b.ly; }

}  // namespace

// Keep jitter_max below small_correction_max when tuning: the small-correction results (6 when
// deciding, 4 when classifying) require it.
void mnet_input_contract_params_init_defaults(MNetInputContractParams* p) {
    if (!p) return;
    *p = MNetInputContractParams{.release_zone = 12,
                                 .analog_zone = 14,
                                 .jitter_max = 3,
                                 .small_correction_max = 12,
                                 .analog_min = 12,
                                 .axis_tolerance = 8,
                                 .reserved_zone = 14,
                                 .direction_deadband = 4,
                                 .max_axis_jump = 40,
                                 .dash_gate = 56,
                                 .digital_magnitude = 85};
}

// Compares direction, not strength: with the defaults, (20, 0) and (80, 0) share an intent. Sticks
// near the centre or with an axis exactly at digital_magnitude are refused.
bool mnet_input_contract_stick_same_analog_intent(int ax, int ay, int bx, int by, const MNetInputContractParams* p) {
    if (!p) return false;
    if (within(ax, ay, p->analog_min) || within(bx, by, p->analog_min)) return false;
    const int d = p->digital_magnitude;
    if (synthetic(ax, d) || synthetic(ay, d) || synthetic(bx, d) || synthetic(by, d)) return false;
    if (!axis_agrees(ax, bx, p->axis_tolerance)) return false;
    return axis_agrees(ay, by, p->axis_tolerance);
}

bool mnet_input_contract_stick_looks_analog(int x, int y, const MNetInputContractParams* p) {
    if (!p || within(x, y, p->analog_min)) return false;
    return !(synthetic(x, p->digital_magnitude) || synthetic(y, p->digital_magnitude));
}

// True when only one side reaches the gate, or both do in opposite directions. With 56, the pairs
// 55/56 and 60/-60 disagree, while 30/-30 does not.
bool mnet_input_contract_stick_dash_gate_disagree_x(int ax, int bx, const MNetInputContractParams* p) {
    if (!p || p->dash_gate <= 0) return false;
    const bool a = mag(ax) >= p->dash_gate, b = mag(bx) >= p->dash_gate;
    if (a != b) return true;
    return a && b && sign(ax) != sign(bx);
}

bool mnet_input_contract_stick_replace_is_release(const MNetContractInput* pred, const MNetContractInput* conf,
                                                  const MNetInputContractParams* p) {
    if (!pred || !conf || !p) return false;
    // A prediction already inside the zone has nothing to release; without this, a stick resting
    // at the centre would count as a release.
    if (within(pred->lx, pred->ly, p->release_zone)) return false;
    return release_or_pullback(*pred, *conf, p->release_zone);
}

bool mnet_input_contract_correction_is_significant(const MNetContractInput* pred, const MNetContractInput* conf,
                                                   int analog_mode, const MNetInputContractParams* p) {
    // Null arguments and changed buttons count as significant, so callers fall on the cautious
    // side.
    if (!pred || !conf || !p || pred->buttons != conf->buttons) return true;
    const int px = pred->lx, py = pred->ly, cx = conf->lx, cy = conf->ly;
    const int d = p->digital_magnitude;
    int zone = p->release_zone;
    if (analog_mode) {
        if (d) {
            // Must come before the distance tests, which would reject the drop. With the defaults,
            // predicted (0, 85) and confirmed (0, 20) is insignificant despite a move of 65.
            if (synthetic(py, d) && !synthetic(cy, d) && mag(px) <= 14 && mag(cx) <= 14 && mag(cy) <= 25) return false;
            if (synthetic(px, d) && !synthetic(cx, d) && mag(py) <= 14 && mag(cy) <= 14 && mag(cx) <= 25) return false;
        }
        zone = p->analog_zone;
    }
    // From a predicted rest position, leaving the zone is significant. The limit of 25 still
    // applies if the zone is set wider.
    if (within(px, py, zone)) return mag(cx) > zone || mag(cx) > 25 || mag(cy) > 25 || mag(cy) > zone;
    const int db = p->direction_deadband;
    // Only the x axis has a reversal test; a y reversal must show up through the distance tests
    // below.
    if (mag(px) > db && mag(cx) > db && sign(px) != sign(cx)) return true;
    const int dx = mag(cx - px), dy = mag(cy - py);
    if (dx > p->max_axis_jump || dy > p->max_axis_jump) return true;
    // With a zone of 12, a change of 12 on an axis passes and 13 is significant. A zone of 0 makes
    // any stick difference significant.
    if (zone != 0) return maxi(dx, dy) > zone;
    return !same_stick(*pred, *conf);
}

// Returns 0 to refuse the replacement; a nonzero code tells which rule accepted it. The tests run
// in priority order, so moving one changes both the codes and which hooks get called.
int mnet_input_contract_stick_replace_decide(const MNetContractInput* pred, const MNetContractInput* conf,
                                             int analog_mode, const MNetInputContractParams* p,
                                             const MNetInputContractHooks* hooks) {
    if (!pred || !conf || !p) return 0;
    void* user = hooks ? hooks->user : nullptr;
    const bool same_buttons = pred->buttons == conf->buttons;
    // The ticks must match too; otherwise identical input goes on through the later tests.
    if (pred->tick == conf->tick && same_buttons && same_stick(*pred, *conf)) {
        if (pred->predicted && hooks && hooks->same_input) return hooks->same_input(user, conf, analog_mode, p) ? 1 : 2;
        return 2;
    }
    // Runs before the release tests, so this hook can accept a frame whose stick has let go.
    if (same_buttons && hooks && hooks->buttons_equal && hooks->buttons_equal(user, conf, analog_mode)) return 3;
    const int px = pred->lx, py = pred->ly, cx = conf->lx, cy = conf->ly;
    const int rz = p->release_zone;
    if (!analog_mode) {
        if (outside(px, py, rz) && release_or_pullback(*pred, *conf, rz)) return 0;
        // The hook is asked before buttons are compared, so it can return 8 even when they differ.
        // Without it, a button change ends in 0 through the significance test.
        if (hooks && hooks->release && hooks->release(user, pred, conf)) return 8;
        return mnet_input_contract_correction_is_significant(pred, conf, 0, p) ? 0 : 9;
    }
    if (!same_buttons) return 0;
    if (outside(px, py, rz) && release_or_pullback(*pred, *conf, rz)) return 0;
    const int amin = p->analog_min, d = p->digital_magnitude;
    if (!outside(px, py, amin)) return 0;
    if (d && (synthetic(px, d) || synthetic(py, d))) return 0;
    if (!outside(cx, cy, amin)) return 0;
    if (d && (synthetic(cx, d) || synthetic(cy, d))) return 0;
    if (!mnet_input_contract_stick_same_analog_intent(px, py, cx, cy, p)) return 0;
    const int g = p->dash_gate;
    if (g > 0) {
        // Crossing the gate is refused however small the step: with the defaults, 55 to 57 differs
        // by only 2 but returns 0.
        if ((mag(px) >= g) != (mag(cx) >= g)) return 0;
        if (sign(px) * sign(cx) < 0 && mag(px) >= g) return 0;
    }
    const int dx = mag(px - cx), dy = mag(py - cy);
    const int j = p->jitter_max, s = p->small_correction_max;
    if (hooks) {
        // Asked before veto, so a difference accepted here cannot be vetoed.
        if (hooks->analog_difference && hooks->analog_difference(user, dx, dy, j, pred->predicted)) return 4;
        if (hooks->veto && hooks->veto(user)) return 0;
        // Predicted frames end here: they need both axes within small_correction_max and the
        // promote hook's consent. Codes 5 and 6 are therefore reached only when predicted is not
        // set.
        if (pred->predicted) return maxi(dx, dy) <= s && hooks->promote && hooks->promote(user) ? 7 : 0;
    } else if (pred->predicted) {
        return 0;
    }
    // Both axes must fit. With the defaults, a difference of (3, 2) gives 5, (4, 2) gives 6 and
    // (13, 0) gives 0. A jitter_max of 0 turns off the first step.
    if (j != 0 && dx <= j && dy <= j) return 5;
    if (j < s && dx <= s && dy <= s) return 6;
    return 0;
}

// Labels a stick change without hooks, ticks or the predicted flag. Null arguments or changed
// buttons give 0, and 5 is the fallback when no narrower class fits.
int mnet_input_contract_classify_correction(const MNetContractInput* pred, const MNetContractInput* conf,
                                            const MNetInputContractParams* p) {
    if (!pred || !conf || !p || pred->buttons != conf->buttons) return 0;
    const int px = pred->lx, py = pred->ly, cx = conf->lx, cy = conf->ly;
    // Release is tested first, so a strong pullback wins over the size classes: 60 to 40 with zone
    // 12 gives 1, since 40 + 12 < 60.
    if (mnet_input_contract_stick_replace_is_release(pred, conf, p)) return 1;
    // The stick leaves a predicted rest position: with zone 14, (0, 0) to (15, 0) gives 2.
    if (within(px, py, p->analog_zone) && outside(cx, cy, p->analog_zone)) return 2;
    const int d = p->digital_magnitude;
    if (within(px, py, p->analog_min) || within(cx, cy, p->analog_min)) return 5;
    if (synthetic(px, d) || synthetic(py, d) || synthetic(cx, d) || synthetic(cy, d)) return 5;
    if (!mnet_input_contract_stick_same_analog_intent(px, py, cx, cy, p)) return 5;
    const int dx = mag(px - cx), dy = mag(py - cy);
    const int j = p->jitter_max, s = p->small_correction_max;
    // Uses the same limits as mnet_input_contract_stick_replace_decide, so change both together.
    // With the defaults, a largest axis difference up to 3 gives 3, from 4 to 12 gives 4, and
    // beyond that 5.
    if (j != 0 && dx <= j && dy <= j) return 3;
    if (dx <= s && dy <= s && j < s) return 4;
    return 5;
}
