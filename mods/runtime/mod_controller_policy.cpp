// A mod's controller policy per port: the callback a mod installs to choose
// the pad mode, with its forced mode and configurable flag.
#include <cstdio>
#include <cstring>

#include "psx_input_services.h"

PsxModControllerPolicy g_mod_controller_policy[2];
int32_t g_mod_controller_mode_override[2] = {-1, -1};

int controller_policy_resolve_mode(int port, int player, int mode_hint, PadSources sources, const PlayerInput*,
                                   int button_word, const uint8_t sticks[4]) {
    if (port < 0 || port > 1 || !g_mod_controller_policy[port].callback) return mode_hint;
    // size, version, player, the hint twice, stick-active, d-pad-active, word, four sticks
    uint32_t req[12] = {48, 1, uint32_t(player), uint32_t(mode_hint), uint32_t(mode_hint)};
    req[5] = sources.seat_device || sources.all_gamepads;
    req[6] = (~uint32_t(button_word) & 0x00F0u) != 0;
    req[7] = uint32_t(button_word) & 0xFFFFu;
    for (int i = 0; i < 4; ++i) req[8 + i] = sticks ? sticks[i] : 0x80;
    const uint32_t r = g_mod_controller_policy[port].callback(req);
    if (r == 1 || r == 2) return int(r);
    std::fprintf(stderr, "psxmorvek: mod controller policy returned invalid mode %u (player %u)\n", r,
                 unsigned(player));
    return mode_hint;
}
