// The OpenXR layer without a headset runtime: the records and their neutral
// forms. A session never starts, so nothing here ever touches the renderer.
#include <cstring>

#include "psx_openxr.h"

namespace {

struct OpenXrState {
    PsxOpenXrStats stats{};
    PsxOpenXrInput input{};
    PsxOpenXrHands hands{};
    uint64_t input_sequence = 0, hands_sequence = 0;
};
OpenXrState s_xr;

void hands_neutral() {
    std::memset(&s_xr.hands, 0, sizeof s_xr.hands);
    s_xr.hands.size = sizeof(PsxOpenXrHands);
    s_xr.hands.age_ms = -1;
    s_xr.hands.sequence = ++s_xr.hands_sequence;
}

}  // namespace

void psx_openxr_shutdown() {
    const char* stage = s_xr.stats.stage;
    std::memset(&s_xr.stats, 0, sizeof s_xr.stats);
    s_xr.stats.stage = stage;
    std::memset(&s_xr.input, 0, sizeof s_xr.input);
    hands_neutral();
}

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

uint64_t psx_openxr_recenter() {
    hands_neutral();
    return s_xr.hands.sequence;
}

int psx_openxr_input(PsxOpenXrInput* out) {
    if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
    std::memset(&s_xr.input, 0, sizeof s_xr.input);
    s_xr.input.size = sizeof(PsxOpenXrInput);
    s_xr.input.sequence = ++s_xr.input_sequence;
    hands_neutral();  // no override: the hands are neutral again
    *out = s_xr.input;
    return 1;
}

int psx_openxr_hands(PsxOpenXrHands* out) {
    if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
    if (s_xr.hands.size != sizeof(PsxOpenXrHands)) hands_neutral();
    *out = s_xr.hands;
    return 1;
}
