// The widescreen margin patched title code adds to its coordinates. No
// widening is configured in this build, so every site sees a margin of 0.
#include <cstdint>

int32_t psx_ws_x_margin() { return 0; }

int32_t psx_ws_activation_margin() {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? 0 : m;  // no guard amount configured
}
