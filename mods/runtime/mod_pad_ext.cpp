// Plug-in controller sources and pad transforms per console port, with the
// checks that keep a malformed answer from reaching the port, and the
// host's frame hook list.
#include <cstdio>
#include <vector>

#include "psx_mod_pad.h"
#include "psx_mod_services.h"

namespace {

// Holds for each of two ports an optional controller source, pad transform and presentation
// policy, and checks what their callbacks return before passing it on. Setters only change the
// slots; the callbacks run when a port is sampled, a frame is transformed or a policy is asked.
// Taking away a source or transform leaves a release pending, delivered once as a neutral state so
// that no button stays held. s_any must be refreshed after such changes, since
// mod_pad_ext_registered answers from it. The host's operations for rumble, sticks and press
// history are reached through a table of callbacks.
struct SourceSlot {
    PsxModControllerSource source = nullptr;
    bool connected = false, release_pending = false, sampled = false;
    PSXModControllerState cached{};
    int cached_released = 0;
    uint32_t invalid = 0;
};
struct TransformSlot {
    bool active = false;
    // A copy of the caller's descriptor; the callback is handed a pointer to this copy.
    PSXModPadTransform desc{};
    bool release_pending = false;
    uint32_t invalid = 0;
};
SourceSlot s_sources[2];
TransformSlot s_transforms[2];
bool s_any = false;  // what port sampling tests once a frame
std::vector<PsxModFrameHook> s_frame_hooks;

// Pending releases count as well as live slots. Otherwise removing the last source would report
// nothing registered while its neutral state is still owed.
void refresh_any() {
    s_any = false;
    for (int p = 0; p < 2; ++p)
        s_any = s_any || s_sources[p].source || s_sources[p].release_pending || s_transforms[p].active ||
                s_transforms[p].release_pending;
}

bool good_state(const PSXModControllerState& s) {
    // The size must match exactly. Buttons fit 16 bits, sticks are 0 to 255, and analog is 0 or 1.
    return s.struct_size == sizeof(PSXModControllerState) && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 &&
           s.rx <= 255 && s.ry <= 255 && s.analog <= 1;
}

// A PlayStation pad reports a press as a 0 bit, so 0xFFFF is nothing pressed, and 128 is a centred
// stick. The type is kept, so the pad does not change kind. The leading 40 is the struct_size.
PSXModPadOutput neutral_output(uint32_t type) { return {40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

}  // namespace

int psx_mod_set_controller_source(uint32_t port, PsxModControllerSource source) {
    if (port > 1) return 0;
    SourceSlot& s = s_sources[port];
    // A release is owed only if a source was there. Clearing an empty port keeps a release already
    // pending, while a new source cancels it because it now speaks for the port.
    if (s.source && !source) s.release_pending = true;
    if (source) s.release_pending = false;
    s.source = source;
    s.connected = source != nullptr;
    // Dropping the sample lets the new source answer even if the port was already read this frame.
    s.sampled = false;
    s.invalid = 0;
    refresh_any();
    return 1;
}

int psx_mod_set_controller_source_connected(uint32_t port, int connected) {
    // Only the flag changes here; sampling goes on asking the source whether it is connected or
    // not.
    if (port > 1 || !s_sources[port].source || (connected != 0 && connected != 1)) return 0;
    s_sources[port].connected = connected == 1;
    return 1;
}

int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransform* d) {
    if (port > 1) return 0;
    TransformSlot& t = s_transforms[port];
    if (!d) {
        // As with sources, removing a live transform owes one neutral frame, and a second removal
        // does not take it back.
        if (t.active) t.release_pending = true;
        t.active = false;
        t.desc = {};
        refresh_any();
        return 1;
    }
    // One bit for each type 0 to 3, and the initial type must be among them: mask 6 allows types 1
    // and 2, so an initial type of 0 is rejected. A rejected descriptor leaves the earlier
    // transform running.
    const bool ok = d->struct_size == sizeof(PSXModPadTransform) && d->callback && d->allowed_types >= 1 &&
                    d->allowed_types <= 15 && d->initial_type <= 3 && ((d->allowed_types >> d->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "psxmorvek: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     unsigned(port), unsigned(d->struct_size), unsigned(sizeof(PSXModPadTransform)),
                     d->callback ? "set" : "NULL", unsigned(d->allowed_types), unsigned(d->initial_type));
        std::fflush(stderr);
        return 0;
    }
    t.desc = *d;
    t.active = true;
    t.release_pending = false;
    t.invalid = 0;
    refresh_any();
    return 1;
}

void mod_register_frame_hook(PsxModFrameHook hook) {
    // Nothing checks for duplicates, so a hook added twice runs twice, in the order of
    // registration.
    if (hook) s_frame_hooks.push_back(hook);
}

void mod_run_frame_hooks() {
    // By index: the list is not to change while it runs, but a hook that
    // adds one must not leave a dangling iterator behind.
    for (size_t i = 0; i < s_frame_hooks.size(); ++i) s_frame_hooks[i]();
}

// A local mouse policy folds into port 0 through the same pipeline.
bool mod_pad_ext_registered() { return s_any || psx_local_mouse_installed(); }

bool mod_controller_source_present(int port) { return port >= 0 && port <= 1 && s_sources[port].source; }

bool mod_controller_source_connected(int port) {
    return mod_controller_source_present(port) && s_sources[port].connected;
}

// Must run once a frame; without it, sampling keeps repeating the earlier answer.
void mod_controller_source_begin_frame() { s_sources[0].sampled = s_sources[1].sampled = false; }

bool mod_controller_source_sample(int port, PSXModControllerState* state, int* released) {
    if (released) *released = 0;
    if (!state || port < 0 || port > 1) return false;
    SourceSlot& s = s_sources[port];
    // The source is asked at most once a frame; later readers get the same state and the same
    // released flag.
    if (s.sampled) {
        *state = s.cached;
        if (released) *released = s.cached_released;
        return true;
    }
    if (!s.source) {
        if (!s.release_pending) return false;
        // The flag is used up here, but the neutral state is cached, so the other readers of this
        // frame see the release too. From the next frame on the port has nothing to give and false
        // comes back.
        s.release_pending = false;
        *state = kNeutralControllerState;
        if (released) *released = 1;
        s.cached = *state;
        s.cached_released = 1;
        s.sampled = true;
        refresh_any();
        return true;
    }
    PSXModControllerState st = kNeutralControllerState;
    // A source that answers 0 has no input to give, which yields a neutral state but still counts
    // as a sample and not as an invalid answer.
    if (s.source(&st)) {
        if (!good_state(st)) {
            // The first and every 600th after it, with the running count.
            if (s.invalid % 600 == 0) {
                std::fprintf(stderr,
                             "psxmorvek: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             unsigned(port), unsigned(st.struct_size), 28u, unsigned(st.buttons), unsigned(st.lx),
                             unsigned(st.ly), unsigned(st.rx), unsigned(st.ry), unsigned(st.analog),
                             unsigned(s.invalid + 1));
                std::fflush(stderr);
            }
            ++s.invalid;
            st = kNeutralControllerState;
        } else if (!st.analog) {
            // A digital pad has no sticks, so whatever the source left in them is centred.
            st.lx = st.ly = st.rx = st.ry = 128;
        }
    } else {
        st = kNeutralControllerState;
    }
    *state = st;
    s.cached = st;
    s.cached_released = 0;
    s.sampled = true;
    return true;
}

int mod_pad_transform_initial_type(int port) {
    // -1 tells the caller that no transform is active, as 0 is a real type.
    if (port < 0 || port > 1 || !s_transforms[port].active) return -1;
    return int(s_transforms[port].desc.initial_type);
}

// Declared ahead because the policy slots are defined further down.
static void mod_controller_policies_reset();

void mod_pad_ext_reset() {
    mod_controller_policies_reset();
    for (SourceSlot& s : s_sources) {
        // Read before the slot is overwritten: the reset forgets the source and its counters, but
        // the game must still see one neutral state. The transforms below are handled alike.
        const bool pending = s.source != nullptr || s.release_pending;
        s = SourceSlot{};
        s.release_pending = pending;
    }
    for (TransformSlot& t : s_transforms) {
        const bool pending = t.active || t.release_pending;
        t = TransformSlot{};
        t.release_pending = pending;
    }
    refresh_any();
}

bool mod_pad_transform_run(int port, const PSXModPadFrame* frame, const PSXModPadOutput* def, PSXModPadOutput* out) {
    if (!frame || !out || port < 0 || port > 1) return false;
    TransformSlot& t = s_transforms[port];
    // After a removal one neutral frame goes out in the frame's own type; the next call returns
    // false and the port is no longer transformed.
    if (t.release_pending && !t.active) {
        t.release_pending = false;
        *out = neutral_output(frame->type);
        refresh_any();
        return true;
    }
    if (!t.active) return false;
    // What goes out when the callback declines: the caller's default, or else the frame's own
    // values with the three negcon fields at zero.
    const PSXModPadOutput d = def ? *def : PSXModPadOutput{40,        frame->buttons, frame->type, frame->lx, frame->ly,
                                                           frame->rx, frame->ry,      0,           0,         0};
    // The callback writes into a copy, so anything it changed before returning 0 is dropped.
    PSXModPadOutput r = d;
    if (!t.desc.callback(frame, &r, &t.desc)) {
        *out = d;
        return true;
    }
    // The type is tested before it is used as a shift, and it must be one the descriptor allowed.
    const bool ok = r.struct_size == sizeof(PSXModPadOutput) && r.buttons <= 0xFFFF && r.type <= 3 &&
                    ((t.desc.allowed_types >> r.type) & 1u) && r.lx < 256 && r.ly < 256 && r.rx < 256 && r.ry < 256 &&
                    r.negcon_i < 256 && r.negcon_ii < 256 && r.negcon_l < 256;
    if (ok) {
        *out = r;
        return true;
    }
    // An invalid frame goes out as neutral, unlike a declined one, which falls back to the
    // default. The log is paced like that of the sources.
    if (t.invalid % 600 == 0) {
        std::fprintf(stderr,
                     "psxmorvek: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     unsigned(port), unsigned(r.struct_size), unsigned(r.type), unsigned(r.buttons),
                     unsigned(t.invalid + 1));
        std::fflush(stderr);
    }
    ++t.invalid;
    *out = neutral_output(frame->type);
    return true;
}

namespace {
ModPadHostOps s_host_ops{};
}  // namespace

// The table is copied, and null empties it; the functions below test each entry before calling it.
void mod_set_pad_host_ops(const ModPadHostOps* ops) { s_host_ops = ops ? *ops : ModPadHostOps{}; }

int psx_mod_set_host_rumble(uint32_t port, int small_on, uint32_t large) {
    if (port > 1) return 0;
    return s_host_ops.rumble ? s_host_ops.rumble(port, small_on, large) : 0;
}

int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t out[4]) {
    if (!out) return 0;
    // Centred before the checks, so a caller that ignores the result still reads sticks at rest.
    // The second fill below wipes what a failed read may have written.
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (port > 1 || !s_host_ops.local_sticks) return 0;
    if (s_host_ops.local_sticks(port, out)) return 1;
    out[0] = out[1] = out[2] = out[3] = 0x80;
    return 0;
}

// Turns running press counters into one button word a frame, so that taps between two frames are
// not lost. Say a button is up and its counter goes from 5 to 7 with nothing held: two presses are
// pending, the first frame shows it down, the second up, the third down and the fourth up.
int mod_digital_pad_step(PSXModDigitalPadState* st, uint32_t pressed, uint32_t epoch, const uint32_t presses[16],
                         uint64_t frame, uint32_t initial, uint32_t* out) {
    // A second read in the same frame gets the same word and uses up no pending press.
    if (st->primed && st->epoch == epoch && frame == st->frame) {
        *out = st->last_word;
        return 1;
    }
    // Only the very next frame of the same epoch continues the history; a skipped frame starts
    // over.
    bool fresh = st->primed && st->epoch == epoch && frame == st->frame + 1;
    for (int b = 0; fresh && b < 16; ++b) {
        // Unsigned subtraction survives a wrap: from 0xFFFFFFFF to 1 is 2 presses. A counter that
        // went back by a few gives a huge value and counts as stale. The first test also keeps the
        // sum beside it from overflowing. At most 4 presses may wait for each button, and this
        // loop changes nothing, so a restart never finds half the buttons updated.
        const uint32_t d = presses[b] - st->counters[b];
        if (d > 4 || st->pending[b] + d > 4) fresh = false;
    }
    if (!fresh) {
        // Stale: start over from the caller's word.
        for (uint32_t& p : st->pending) p = 0;
        st->epoch = epoch;
        st->frame = frame;
        st->last_word = initial & 0xFFFFu;
        // The present counters become the base, so presses made before the restart are not
        // replayed.
        for (int b = 0; b < 16; ++b) st->counters[b] = presses[b];
        st->primed = 1;
        // The word is not written in this case; the caller goes on with its own initial one.
        return 0;
    }
    uint32_t word = 0;
    for (int b = 0; b < 16; ++b) {
        st->pending[b] += presses[b] - st->counters[b];
        st->counters[b] = presses[b];
        const uint32_t bit = 1u << b;
        const bool held = (pressed & bit) != 0;
        bool on;
        if (st->last_word & bit) {
            // A press stays one until released, and a pending one shows a
            // released read before it.
            on = held && st->pending[b] == 0;
        } else if (st->pending[b]) {
            on = true;
            // One pending press is spent for each change from up to down, and the rest wait for a
            // frame that shows the button up.
            --st->pending[b];
        } else {
            on = held;
        }
        if (on) word |= bit;
    }
    st->last_word = word;
    st->frame = frame;
    *out = word;
    return 1;
}

int psx_mod_read_digital_pad(uint32_t port, PSXModDigitalPadState* st, uint32_t initial, uint32_t* out) {
    if (!st || st->struct_size != sizeof(PSXModDigitalPadState) || !out) return 0;
    uint32_t pressed = 0, epoch = 0, presses[16] = {};
    // Whatever else shapes port 0's pad would not be in its press history.
    const bool shaped = mod_controller_source_present(0) || s_transforms[0].active || mod_controller_policy(0) ||
                        PSXMorvekV4::mod_host_settings().controller_mode_override[0] >= 0;
    // The host's history covers port 0 only. When it cannot be used the state is wiped, so later
    // presses are not measured against old counters, and struct_size is put back because the next
    // call would be refused without it.
    if (port != 0 || shaped || !s_host_ops.digital_history || !s_host_ops.frame ||
        !s_host_ops.digital_history(&pressed, &epoch, presses)) {
        *st = PSXModDigitalPadState{};
        st->struct_size = sizeof(PSXModDigitalPadState);
        return 0;
    }
    return mod_digital_pad_step(st, pressed, epoch, presses, s_host_ops.frame(), initial, out);
}

namespace {
struct PolicySlot {
    PsxModControllerPolicy fn = nullptr;
    uint32_t initial_mode = 1;
    bool config_capable = false;
};
PolicySlot s_policies[2];
}  // namespace

int psx_mod_set_controller_presentation_policy(uint32_t port, PsxModControllerPolicy policy, uint32_t initial_mode,
                                               int config_capable) {
    // Null is refused, so a policy is replaced through this call but taken away only by the reset.
    // A refused call leaves the earlier policy in place.
    if (port > 1 || !policy || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "psxmorvek: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     unsigned(port), unsigned(initial_mode));
        std::fflush(stderr);
        return 0;
    }
    s_policies[port] = {policy, initial_mode, config_capable != 0};
    return 1;
}

PsxModControllerPolicy mod_controller_policy(int port) {
    // The functions below rely on this range test before they index the slots.
    return port >= 0 && port <= 1 ? s_policies[port].fn : nullptr;
}

bool mod_controller_policy_config_capable(int port) {
    return mod_controller_policy(port) && s_policies[port].config_capable;
}

uint32_t mod_controller_policy_ask(int port, const PSXModControllerPolicyQuery* q, uint32_t mode) {
    const PsxModControllerPolicy fn = mod_controller_policy(port);
    // Without a policy or a query, the mode passed in is the answer.
    if (!fn || !q) return mode;
    const uint32_t r = fn(q);
    // Only modes 1 and 2 are accepted; any other answer is logged and leaves the mode as it was.
    if (r == 1 || r == 2) return r;
    std::fprintf(stderr, "psxmorvek: mod controller policy returned invalid mode %u (player %u)\n", unsigned(r),
                 unsigned(port + 1));
    std::fflush(stderr);
    return mode;
}

static void mod_controller_policies_reset() {
    // Unlike sources and transforms, a policy holds no buttons, so no release is owed for it.
    for (PolicySlot& p : s_policies) p = PolicySlot{};
}
