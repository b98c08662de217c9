// The OpenXR layer without a headset runtime: the records, their neutral
// forms and the debug overrides. A session never starts, so nothing here
// ever touches the renderer.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx_openxr.h"

namespace {

// All state sits in the single s_xr, with no locking. It starts zeroed, so hands.size stays 0
// until hands_neutral first runs, and psx_openxr_hands relies on that.
struct OpenXrState {
    PsxOpenXrStats stats{};
    PsxOpenXrInput input{};
    PsxOpenXrHands hands{};
    // The counters live outside the records because those are zeroed as a whole; sequences
    // therefore keep rising across shutdowns and overrides.
    uint64_t input_sequence = 0, hands_sequence = 0;
    PsxOpenXrInput injected_input{};
    PsxOpenXrHands injected_hands{};
    int input_injected = 0, hands_injected = 0;
    double head_offset[3]{}, head_pitch = 0;
    int head_armed = 0;
    uint32_t* eye_pixels[2]{};
    // Counted in pixels, not bytes.
    size_t eye_capacity[2]{};
    PsxOpenXrSurface eye_surface[2]{};
    uint32_t surface_mask = 0;
};
OpenXrState s_xr;

bool is_finite(double v) { return std::isfinite(v); }
bool flag(uint32_t v) { return v <= 1; }
// Both bounds are inclusive, and NaN or infinity fails at the finite test.
bool within(double v, double lo, double hi) { return is_finite(v) && v >= lo && v <= hi; }

template <typename T>
bool position_ok(const T p[3]) {
    for (int i = 0; i < 3; ++i)
        if (!within(p[i], -100, 100)) return false;
    return true;
}

template <typename T>
bool quat_finite(const T q[4]) {
    for (int i = 0; i < 4; ++i)
        if (!is_finite(q[i])) return false;
    return true;
}

template <typename T>
double dot4(const T q[4]) {
    return double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3];
}

template <typename T>
bool valid_pose_numbers(const T q[4], const T p[3]) {
    if (!quat_finite(q) || !position_ok(p)) return false;
    const double d = dot4(q);
    // The squared length is tested, so lengths from about 0.71 to 1.22 pass; an all-zero
    // quaternion gives 0 and fails.
    return d >= 0.5 && d <= 1.5;
}

// Writes only the live record, never the injected one, and takes a fresh sequence so that readers
// can tell the record was reset.
void hands_neutral() {
    std::memset(&s_xr.hands, 0, sizeof s_xr.hands);
    s_xr.hands.size = sizeof(PsxOpenXrHands);
    s_xr.hands.age_ms = -1;
    s_xr.hands.sequence = ++s_xr.hands_sequence;
}

bool input_valid(const PsxOpenXrInput& in) {
    if (in.size != sizeof(PsxOpenXrInput) || !flag(in.focused)) return false;
    for (int h = 0; h < 2; ++h) {
        if (!flag(in.active[h]) || !flag(in.trigger_active[h]) || !flag(in.squeeze_active[h])) return false;
        if (!within(in.stick[h][0], -1, 1) || !within(in.stick[h][1], -1, 1)) return false;
        if (!within(in.trigger[h], 0, 1) || !within(in.squeeze[h], 0, 1)) return false;
        // Only the low four bits may be set in either mask.
        if (in.buttons[h] > 15 || in.buttons_active[h] > 15) return false;
    }
    return true;
}

bool hands_valid(const PsxOpenXrHands& in) {
    if (in.size != sizeof(PsxOpenXrHands) || !flag(in.focused) || !flag(in.origin_valid)) return false;
    if (!position_ok(in.origin_position_m)) return false;
    if (in.origin_valid && !valid_pose_numbers(in.origin_orientation_xyzw, in.origin_position_m)) return false;
    for (const PsxOpenXrPose& p : in.pose) {
        if (p.active > 1 || p.flags > 15 || !quat_finite(p.orientation_xyzw) || !position_ok(p.position_m))
            return false;
        // With either of the low two flag bits set, the orientation must be close to unit length.
        // An all-zero quaternion thus passes with flags 4 but fails with flags 1.
        if ((p.flags & 3) && !valid_pose_numbers(p.orientation_xyzw, p.position_m)) return false;
    }
    return true;
}

// A headset session that takes eye surfaces; none ever runs here.
bool session_accepts_surfaces() { return s_xr.stats.running && s_xr.stats.tracking && s_xr.stats.quad_distance_m == 0; }

}  // namespace

// Drops the surfaces and both injected records, but leaves the head pose override and the sequence
// counters alone. Calling it again is harmless, since the freed pointers are nulled.
void psx_openxr_shutdown() {
    for (int e = 0; e < 2; ++e) {
        std::free(s_xr.eye_pixels[e]);
        s_xr.eye_pixels[e] = nullptr;
        s_xr.eye_capacity[e] = 0;
        s_xr.eye_surface[e] = PsxOpenXrSurface{};
    }
    s_xr.surface_mask = 0;
    // The stage text is carried over the wipe, so stats still report it after a shutdown.
    const char* stage = s_xr.stats.stage;
    std::memset(&s_xr.stats, 0, sizeof s_xr.stats);
    s_xr.stats.stage = stage;
    std::memset(&s_xr.input, 0, sizeof s_xr.input);
    s_xr.injected_input = PsxOpenXrInput{};
    s_xr.injected_hands = PsxOpenXrHands{};
    s_xr.input_injected = s_xr.hands_injected = 0;
    hands_neutral();
}

// Shuts down whichever way it is called. Turning off reports success (1); turning on reports
// failure (0).
int psx_openxr_enable(int on) {
    psx_openxr_shutdown();
    std::memset(&s_xr.stats, 0, sizeof s_xr.stats);
    s_xr.stats.stage = "not_compiled";
    return on == 0;
}

int psx_openxr_session_active() { return 0; }

void psx_openxr_stats(PsxOpenXrStats* out) {
    if (out) *out = s_xr.stats;
}

// Returns the sequence of the new neutral record. While a hands override is set, psx_openxr_hands
// keeps returning the injected record with its own sequence.
uint64_t psx_openxr_recenter() {
    hands_neutral();
    return s_xr.hands.sequence;
}

// The caller must fill in out->size first; a mismatch returns 0 before any state changes. Each
// successful call takes a new sequence, even if the values are the same.
int psx_openxr_input(PsxOpenXrInput* out) {
    if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
    PsxOpenXrInput& in = s_xr.input;
    std::memset(&in, 0, sizeof in);
    const uint64_t sequence = ++s_xr.input_sequence;
    if (s_xr.input_injected) {
        in = s_xr.injected_input;
        in.synthetic = 1;
        // Masking works on the copy, so the injected record stays as given and is masked afresh on
        // each call. Buttons 5 with active mask 4 come out as 4, or as 0 without focus.
        for (int h = 0; h < 2; ++h) {
            const bool focused = in.focused != 0;
            if (!focused || !in.active[h]) in.stick[h][0] = in.stick[h][1] = 0;
            if (!focused || !in.trigger_active[h]) in.trigger[h] = 0;
            if (!focused || !in.squeeze_active[h]) in.squeeze[h] = 0;
            in.buttons[h] = focused ? in.buttons[h] & in.buttons_active[h] : 0;
        }
        if (!in.focused) hands_neutral();
    } else {
        hands_neutral();  // no override: the hands are neutral again
    }
    in.size = sizeof(PsxOpenXrInput);
    in.sequence = sequence;
    *out = in;
    return 1;
}

// Repeats the last record without advancing the sequence or touching the hands.
int psx_openxr_input_snapshot(PsxOpenXrInput* out) {
    if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
    *out = s_xr.input;
    // The stored record has size 0 before the first psx_openxr_input call and after a shutdown, so
    // the size is set here.
    out->size = sizeof(PsxOpenXrInput);
    return 1;
}

// Null removes the override. A rejected record returns 0 and leaves any earlier override in force;
// the snapshot changes only at the next psx_openxr_input.
int psx_openxr_input_override(const PsxOpenXrInput* in) {
    if (!in) {
        s_xr.injected_input = PsxOpenXrInput{};
        s_xr.input_injected = 0;
        return 1;
    }
    if (!input_valid(*in)) return 0;
    s_xr.injected_input = *in;
    s_xr.input_injected = 1;
    return 1;
}

int psx_openxr_hands(PsxOpenXrHands* out) {
    if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
    if (s_xr.hands_injected) {
        *out = s_xr.injected_hands;
        return 1;
    }
    if (s_xr.hands.size != sizeof(PsxOpenXrHands)) hands_neutral();
    *out = s_xr.hands;
    return 1;
}

int psx_openxr_hands_override(const PsxOpenXrHands* in) {
    if (!in) {
        s_xr.hands_injected = 0;
        s_xr.injected_hands = PsxOpenXrHands{};
        hands_neutral();
        return 1;
    }
    if (!hands_valid(*in)) return 0;
    PsxOpenXrHands h = *in;
    h.synthetic = 1;
    // Shares the counter with neutral records. The sequence is taken once here, so repeated reads
    // of one override return the same number.
    h.sequence = ++s_xr.hands_sequence;
    // Unusable poses are blanked once at injection, so psx_openxr_hands can hand the record out as
    // it is.
    for (PsxOpenXrPose& p : h.pose)
        if (!h.focused || !h.origin_valid || !p.active) p = PsxOpenXrPose{};
    s_xr.injected_hands = h;
    s_xr.hands_injected = 1;
    return 1;
}

int psx_openxr_surface_valid(const PsxOpenXrSurface* s) {
    if (!s || s->size != sizeof(PsxOpenXrSurface) || s->eye > 1 || !s->pixels) return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || !flag(s->opaque)) return 0;
    if (!position_ok(s->position_m) || !quat_finite(s->orientation_xyzw)) return 0;
    // Tighter than valid_pose_numbers: a length of 0.99 gives 0.9801, which is off by 0.0199 and
    // refused.
    if (std::fabs(dot4(s->orientation_xyzw) - 1) > 0.01) return 0;
    return within(s->width_m, 0.001, 2) && within(s->height_m, 0.001, 2);
}

int psx_openxr_surface(const PsxOpenXrSurface* s) {
    // Validation comes first because s->eye indexes the arrays below.
    if (!psx_openxr_surface_valid(s) || !session_accepts_surfaces()) return 0;
    const size_t n = size_t(s->width) * s->height;
    // Buffers only grow; a smaller surface reuses the larger block.
    if (n > s_xr.eye_capacity[s->eye]) {
        // The result goes to a temporary so that a failed realloc leaves the old buffer and
        // surface intact.
        void* p = std::realloc(s_xr.eye_pixels[s->eye], n * 4);
        if (!p) {
            ++s_xr.stats.surface_failures;
            return 0;
        }
        s_xr.eye_pixels[s->eye] = static_cast<uint32_t*>(p);
        s_xr.eye_capacity[s->eye] = n;
    }
    std::memcpy(s_xr.eye_pixels[s->eye], s->pixels, n * 4);
    s_xr.eye_surface[s->eye] = *s;
    // The copied record still points at the caller's pixels, so it is redirected to the copy held
    // here.
    s_xr.eye_surface[s->eye].pixels = s_xr.eye_pixels[s->eye];
    s_xr.surface_mask |= 1u << s->eye;
    ++s_xr.stats.surface_uploads;
    return 1;
}

// The returned pixels are borrowed: a later larger upload for that eye, or a shutdown, may
// invalidate them.
int psx_openxr_surface_get(int eye, PsxOpenXrSurface* out) {
    if (!out || eye < 0 || eye > 1 || !(s_xr.surface_mask & (1u << eye)) || !session_accepts_surfaces()) return 0;
    *out = s_xr.eye_surface[eye];
    return 1;
}

int psx_openxr_pose_override(double x, double y, double z) {
    if (!within(x, -10, 10) || !within(y, -10, 10) || !within(z, -10, 10)) return 0;
    s_xr.head_offset[0] = x;
    s_xr.head_offset[1] = y;
    s_xr.head_offset[2] = z;
    s_xr.head_armed = 1;
    return 1;
}

// Leaves the offset as it was, and arms the override even for 0 degrees.
int psx_openxr_pose_pitch_override(double degrees) {
    if (!within(degrees, -90, 90)) return 0;
    s_xr.head_pitch = degrees;
    s_xr.head_armed = 1;
    return 1;
}

void psx_openxr_pose_clear() {
    // Values are cleared along with the armed flag; otherwise a later pitch override would bring
    // the old offset back.
    s_xr.head_offset[0] = s_xr.head_offset[1] = s_xr.head_offset[2] = 0;
    s_xr.head_pitch = 0;
    s_xr.head_armed = 0;
}

// Changes the arrays in place, so a second call on the same arrays adds the offset and pitch
// again. Both eyes get the same offset, which keeps their spacing.
void psx_openxr_pose_bob(double eye_orientations[2][4], double eye_positions[2][3]) {
    if (!s_xr.head_armed || !eye_orientations || !eye_positions) return;
    // Dividing by 360 rather than 180 gives the half angle a quaternion needs: 90 degrees becomes
    // pi/4, turning an identity orientation into about (0.707, 0, 0, 0.707).
    const double half = s_xr.head_pitch * M_PI / 360.0;
    const double rx = std::sin(half), rw = std::cos(half);
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 3; ++i) eye_positions[e][i] += s_xr.head_offset[i];
        if (s_xr.head_pitch == 0) continue;
        // r (x, 0, 0, w) times q (x, y, z, w).
        double* q = eye_orientations[e];
        // The old components are saved first, because each output mixes two of them.
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        q[0] = rw * x + rx * w;
        q[1] = rw * y - rx * z;
        q[2] = rw * z + rx * y;
        q[3] = rw * w - rx * x;
    }
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
