/*
 * Keeps, for each of two ports, a mod callback that supplies pad state and one that rewrites pad
 * output, and checks what they return before passing it on. A source runs through
 * mod_controller_source_sample, which caches the result until mod_controller_source_begin_frame; a
 * transform runs on every mod_pad_transform_run call. Invalid results become neutral ones.
 * Removing a callback or resetting the session leaves a pending release, which yields a neutral
 * state so that buttons the mod held do not stick. All of it shares one unlocked static record.
 */
#include "mod_input.h"

#include <cstdio>

#include "input/pad_ext.h"

namespace {

// release_pending outlives the source that caused it; sampled marks cached and cached_released as
// this frame's answer.
struct SourceSlot {
    PsxModControllerSource source;
    bool connected, release_pending, sampled;
    PSXModControllerState cached;
    int cached_released;
    uint32_t invalid;
};
struct TransformSlot {
    bool active;
    PSXModPadTransform desc;
    bool release_pending;
    uint32_t invalid;
};
struct ModInputState {
    SourceSlot sources[2];
    TransformSlot transforms[2];
};
// Static storage starts zeroed, so no slot is active or pending at startup.
ModInputState s_mi;

// The fields are unsigned, so upper bounds are enough.
bool good_state(const PSXModControllerState& s) {
    return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
           s.analog <= 1;
}

// No button pressed (active low), sticks centred and the negcon values at 0, in the type the
// caller asks for.
PSXModPadOutput neutral_output(uint32_t type) { return {40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

}  // namespace

int psx_mod_set_controller_source(uint32_t port, PsxModControllerSource source) {
    if (port > 1) return 0;
    SourceSlot& s = s_mi.sources[port];
    // Clearing an already empty slot keeps a release that is still pending; a new source cancels
    // it, since it will supply the state itself.
    if (s.source && !source) s.release_pending = true;
    if (source) s.release_pending = false;
    s.source = source;
    s.connected = source != nullptr;
    // Drops this frame's cache, so a source changed in mid-frame takes effect at the next sample.
    s.sampled = false;
    s.invalid = 0;
    return 1;
}

int psx_mod_set_controller_source_connected(uint32_t port, int connected) {
    if (port > 1 || !s_mi.sources[port].source || (connected != 0 && connected != 1)) return 0;
    // Only what mod_controller_source_connected reports changes; sampling does not look at this
    // flag.
    s_mi.sources[port].connected = connected == 1;
    return 1;
}

int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransform* d) {
    if (port > 1) return 0;
    TransformSlot& t = s_mi.transforms[port];
    if (!d) {
        if (t.active) t.release_pending = true;
        t.active = false;
        t.desc = {};
        return 1;
    }
    // allowed_types has one bit per type, and the initial type must be among them: 5 allows types
    // 0 and 2, so an initial_type of 1 fails because (5 >> 1) & 1 is 0. A refused descriptor
    // leaves the earlier transform in place.
    const bool ok = d->struct_size == sizeof(PSXModPadTransform) && d->callback && d->allowed_types >= 1 &&
                    d->allowed_types <= 15 && d->initial_type <= 3 && ((d->allowed_types >> d->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "psxmorvek: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     unsigned(port), unsigned(d->struct_size), unsigned(sizeof(PSXModPadTransform)),
                     d->callback ? "set" : "NULL", unsigned(d->allowed_types), unsigned(d->initial_type));
        return 0;
    }
    // Copied, so the caller's record may go away; the callback gets a pointer to this copy as
    // self.
    t.desc = *d;
    t.active = true;
    t.release_pending = false;
    t.invalid = 0;
    return 1;
}

bool mod_controller_source_present(int port) { return port >= 0 && port <= 1 && s_mi.sources[port].source; }

bool mod_controller_source_connected(int port) {
    return mod_controller_source_present(port) && s_mi.sources[port].connected;
}

// Without this call each frame, a port would keep returning its first cached sample.
void mod_controller_source_begin_frame(void) { s_mi.sources[0].sampled = s_mi.sources[1].sampled = false; }

bool mod_controller_source_sample(int port, PSXModControllerState* state, int* released) {
    if (released) *released = 0;
    if (!state || port < 0 || port > 1) return false;
    SourceSlot& s = s_mi.sources[port];
    // Later callers in the same frame get the same state and the same released flag.
    if (s.sampled) {
        *state = s.cached;
        if (released) *released = s.cached_released;
        return true;
    }
    if (!s.source) {
        if (!s.release_pending) return false;
        // The neutral state is delivered for one frame: the flag is consumed here and the cache
        // answers the rest of that frame.
        s.release_pending = false;
        *state = kNeutralControllerState;
        if (released) *released = 1;
        s.cached = *state;
        s.cached_released = 1;
        s.sampled = true;
        return true;
    }
    // Prefilled, so fields the callback does not write are still valid.
    PSXModControllerState st = kNeutralControllerState;
    if (s.source(&st)) {
        if (!good_state(st)) {
            // Logs the 1st, 601st, 1201st failure and so on, so a source that fails every frame
            // does not flood the output.
            if (s.invalid % 600 == 0)
                std::fprintf(stderr,
                             "psxmorvek: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             unsigned(port), unsigned(st.struct_size), 28u, unsigned(st.buttons), unsigned(st.lx),
                             unsigned(st.ly), unsigned(st.rx), unsigned(st.ry), unsigned(st.analog),
                             unsigned(s.invalid + 1));
            ++s.invalid;
            st = kNeutralControllerState;
        } else if (!st.analog) {
            st.lx = st.ly = st.rx = st.ry = 128;
        }
    } else {
        // A callback that returns 0 may have written part of the state, so that is discarded. The
        // result is still true: the source keeps the port.
        st = kNeutralControllerState;
    }
    *state = st;
    s.cached = st;
    s.cached_released = 0;
    s.sampled = true;
    return true;
}

void mod_controller_source_reset(void) {
    for (SourceSlot& s : s_mi.sources) {
        // Read before the slot is wiped. A release not yet delivered also survives a second reset.
        const bool pending = s.source != nullptr || s.release_pending;
        s = SourceSlot{};
        s.release_pending = pending;
    }
}

int mod_pad_transform_initial_type(int port) {
    if (port < 0 || port > 1 || !s_mi.transforms[port].active) return -1;
    return int(s_mi.transforms[port].desc.initial_type);
}

void mod_pad_transform_reset(void) {
    for (TransformSlot& t : s_mi.transforms) {
        const bool pending = t.active || t.release_pending;
        t = TransformSlot{};
        t.release_pending = pending;
    }
}

bool mod_pad_transform_run(int port, const PSXModPadFrame* frame, const PSXModPadOutput* def, PSXModPadOutput* out) {
    if (!frame || !out || port < 0 || port > 1) return false;
    TransformSlot& t = s_mi.transforms[port];
    // Delivered once, by the first run after the transform was removed.
    if (t.release_pending && !t.active) {
        t.release_pending = false;
        *out = neutral_output(frame->type);
        return true;
    }
    if (!t.active) return false;
    const PSXModPadOutput d = def ? *def : PSXModPadOutput{40,        frame->buttons, frame->type, frame->lx, frame->ly,
                                                           frame->rx, frame->ry,      0,           0,         0};
    // The callback works on a copy, so a zero return or a bad result never reaches the caller half
    // written.
    PSXModPadOutput r = d;
    if (!t.desc.callback(frame, &r, &t.desc)) {
        *out = d;
        return true;
    }
    // The type is bounded before it is used as a shift count, and it must also be one the
    // descriptor allowed.
    const bool ok = r.struct_size == 40 && r.buttons <= 0xFFFF && r.type <= 3 &&
                    ((t.desc.allowed_types >> r.type) & 1u) && r.lx < 256 && r.ly < 256 && r.rx < 256 && r.ry < 256 &&
                    r.negcon_i < 256 && r.negcon_ii < 256 && r.negcon_l < 256;
    if (ok) {
        *out = r;
        return true;
    }
    if (t.invalid % 600 == 0)
        std::fprintf(stderr,
                     "psxmorvek: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     unsigned(port), unsigned(r.struct_size), unsigned(r.type), unsigned(r.buttons),
                     unsigned(t.invalid + 1));
    ++t.invalid;
    *out = neutral_output(frame->type);
    return true;
}
