// Per-seat input history and the pad-record converters (see mnet_input.h).
#include <cstring>

#include "mnet_input.h"

namespace {

// Keeps one ring of input rows per seat, indexed by tick modulo MNET_IH_TICKS, and converts rows
// to and from pad records. Real input enters through mnet_ih_put or mnet_ih_promote, and the
// invent functions fill a tick nobody has reported with a guess marked predicted.
// mnet_ih_first_predicted then finds the earliest guess in a range. A row counts only if it is
// present and carries the tick asked for, since newer ticks overwrite older ones in place.
bool seat_ok(const MNetInputHistory* h, int seat) { return h && seat >= 0 && uint32_t(seat) < h->seat_count; }

// Only picks the place: ticks 5 and 133 share one in a ring of 128, so readers must compare the
// stored tick as well.
MNetInputFrame& slot(MNetInputHistory* h, int seat, uint32_t tick) { return h->frames[seat][tick % MNET_IH_TICKS]; }

// The nearest earlier entry (up to 127 back) that holds its own tick.
const MNetInputFrame* last_known(const MNetInputHistory* h, int seat, uint32_t tick) {
    // The bound d <= tick stops the subtraction from wrapping: tick 3 tries 2, 1 and 0, and tick 0
    // tries nothing. Earlier guesses count as known too.
    for (uint32_t d = 1; d < MNET_IH_TICKS && d <= tick; ++d) {
        const uint32_t t = tick - d;
        const MNetInputFrame& e = h->frames[seat][t % MNET_IH_TICKS];
        if (e.present && e.tick == t) return &e;
    }
    return nullptr;
}

// Overwrites whatever the place holds, even a real row of the same tick, so look the tick up first
// if that matters.
void store_predicted(MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame f, MNetInputFrame* out) {
    f.tick = tick;
    f.predicted = 1;
    f.present = 1;
    slot(h, seat, tick) = f;
    ++h->invented;
    if (out) *out = f;
}

// 105 to 151 is 23 steps either side of 128; 104 and 152 pass unchanged.
uint8_t snap_centre(uint8_t v) { return v >= 105 && v <= 151 ? 128 : v; }

}  // namespace

int mnet_ih_reset(MNetInputHistory* h, int seats) {
    if (!h) return 0;
    // Wipes rows, counters and neutral rows alike, so the seat count and the neutral rows have to
    // be set after it.
    std::memset(h, 0, sizeof *h);
    h->seat_count = seats <= 0 ? 1 : seats > 8 ? 8 : uint32_t(seats);
    // Released, both sticks centred (the left one is kept as offsets): an
    // invented row goes out in seal rows like any other.
    for (MNetInputFrame& n : h->neutral) {
        n.buttons = 0xFFFF;
        n.rx = n.ry = 0x80;
    }
    return 1;
}

int mnet_ih_set_neutral(MNetInputHistory* h, int seat, const MNetInputFrame* frame) {
    // Bounded by the array size and not by seat_count, so a seat not in play can be given its
    // neutral row too. A later reset replaces it.
    if (!h || !frame || seat < 0 || seat >= int(MNET_IH_SEATS)) return 0;
    MNetInputFrame n{};
    n.buttons = frame->buttons;
    n.lx = frame->lx;
    n.ly = frame->ly;
    n.pad_type = frame->pad_type;
    n.rx = frame->rx;
    n.ry = frame->ry;
    h->neutral[seat] = n;
    return 1;
}

int mnet_ih_put(MNetInputHistory* h, int seat, const MNetInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame) return 0;
    MNetInputFrame f = *frame;
    // The predicted flag stays as the caller set it; mnet_ih_promote is the one that clears it.
    f.present = 1;
    slot(h, seat, f.tick) = f;
    return 1;
}

int mnet_ih_get(const MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    const MNetInputFrame& e = h->frames[seat][tick % MNET_IH_TICKS];
    if (!e.present || e.tick != tick) return 0;
    if (out) *out = e;
    return 1;
}

int mnet_ih_promote(MNetInputHistory* h, int seat, const MNetInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame) return 0;
    // Starting from a zeroed row leaves predicted at 0, so the tick no longer shows up in
    // mnet_ih_first_predicted.
    MNetInputFrame f{};
    f.tick = frame->tick;
    f.buttons = frame->buttons;
    f.lx = frame->lx;
    f.ly = frame->ly;
    f.pad_type = frame->pad_type;
    f.rx = frame->rx;
    f.ry = frame->ry;
    f.present = 1;
    slot(h, seat, f.tick) = f;
    ++h->promoted;
    return 1;
}

int mnet_ih_invent_hold_last(MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    MNetInputFrame f = h->neutral[seat];
    if (const MNetInputFrame* e = last_known(h, seat, tick)) {
        f.buttons = e->buttons;
        f.lx = e->lx;
        f.ly = e->ly;
        f.pad_type = e->pad_type;
        f.rx = e->rx;
        f.ry = e->ry;
    }
    store_predicted(h, seat, tick, f, out);
    return 1;
}

int mnet_ih_invent_idle(MNetInputHistory* h, int seat, uint32_t tick, MNetInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    MNetInputFrame f = h->neutral[seat];
    // The controller type follows the last known row, so an idle guess does not look like a change
    // of controller.
    if (const MNetInputFrame* e = last_known(h, seat, tick)) f.pad_type = e->pad_type;
    store_predicted(h, seat, tick, f, out);
    return 1;
}

int mnet_ih_first_predicted(const MNetInputHistory* h, uint32_t seat_mask, uint32_t from, uint32_t below,
                            uint32_t* out_tick, int* out_seat) {
    if (!h || from >= below) return 0;
    bool found = false;
    uint32_t best = 0;
    int best_seat = -1;
    for (uint32_t s = 0; s < h->seat_count; ++s) {
        if (!((seat_mask >> s) & 1u)) continue;
        // Ring order is not tick order, so the whole ring is scanned. The strict comparison below
        // leaves a tie with the lowest seat.
        for (const MNetInputFrame& e : h->frames[s]) {
            if (!e.present || !e.predicted || e.tick < from || e.tick >= below) continue;
            if (!found || e.tick < best) {
                found = true;
                best = e.tick;
                best_seat = int(s);
            }
        }
    }
    if (!found) return 0;
    if (out_tick) *out_tick = best;
    if (out_seat) *out_seat = best_seat;
    return 1;
}

void mnet_ih_frame_to_contract(const MNetInputFrame* frame, MNetContractInput* out) {
    if (!out) return;
    *out = MNetContractInput{};
    if (!frame) return;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->lx = frame->lx;
    out->ly = frame->ly;
    out->predicted = frame->predicted ? 1 : 0;
}

void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    if (pad->type > 3) pad->type = 0;
    if (pad->type == 0) {
        pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
    } else if (pad->type == 3) {
        pad->lx = snap_centre(pad->lx);  // the twist; the other bytes are buttons' travel
    } else {
        pad->lx = snap_centre(pad->lx);
        pad->ly = snap_centre(pad->ly);
        pad->rx = snap_centre(pad->rx);
        pad->ry = snap_centre(pad->ry);
    }
    pad->valid = 1;
}

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, MNetInputFrame* out) {
    if (!out) return;
    *out = MNetInputFrame{};
    out->tick = tick;
    out->present = 1;
    out->predicted = predicted ? 1 : 0;
    if (!pad) {
        out->buttons = 0xFFFF;
        return;
    }
    // Normalizing works on a copy; the caller's pad stays as it was.
    PsxNetPad p = *pad;
    psx_netplay_normalize_pad(&p);
    out->buttons = p.buttons;
    // Unsigned travel becomes a signed offset: 0 gives -128, 128 gives 0 and 255 gives 127.
    out->lx = int8_t(uint8_t(p.lx - 128));
    out->ly = int8_t(uint8_t(p.ly - 128));
    out->pad_type = p.type;
    out->rx = p.rx;
    out->ry = p.ry;
}

void netplay_ih_frame_to_pad(const MNetInputFrame* frame, PsxNetPad* out) {
    if (!out) return;
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    if (!frame || !frame->present) return;
    out->buttons = frame->buttons;
    // The reverse, wrapping in eight bits: -128 gives 0, 0 gives 128 and 127 gives 255.
    out->lx = uint8_t(uint8_t(frame->lx) + 128);
    out->ly = uint8_t(uint8_t(frame->ly) + 128);
    out->type = frame->pad_type < 4 ? frame->pad_type : 0;
    out->rx = frame->rx;
    out->ry = frame->ry;
    psx_netplay_normalize_pad(out);
}
