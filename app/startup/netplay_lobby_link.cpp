// The match's view of the lobby client: the room it launched from, the
// lobby's ICE hand-over and its ring of signals. The match and the lobby
// never see each other; the program joins them here.
#include "netplay_lobby_link.h"

#include <cstring>

#include "psx_lobby.h"
#include "psx_netplay_match.h"

namespace {

int ice_launch() {
    const PsxLobbyJoinInfo* ji = psx_lobby_join_info();
    return ji && ji->relay_via_ice && psx_lobby_launch_pending() ? 1 : 0;
}

int take_hub(PsxNetplayIceSeat* out, int capacity) {
    PsxLobbyIceSeat seats[8];
    const int n = psx_lobby_ice_take_hub(seats, 8);
    if (n <= 0) return n;
    if (n > capacity) {
        for (int i = 0; i < n; ++i) psx_lobby_ice_destroy_agent(seats[i].agent);
        return -1;
    }
    for (int i = 0; i < n; ++i) out[i] = {seats[i].seat, seats[i].agent};
    return n;
}

const PsxNetplayLobbyOps kOps = {
    .in_room = psx_lobby_in_room,
    .ice_launch = ice_launch,
    .is_host = psx_lobby_is_host,
    .take_hub = take_hub,
    .take_guest = psx_lobby_ice_take_guest_agent,
    .destroy_agent = psx_lobby_ice_destroy_agent,
    .launch_error = psx_lobby_ice_launch_error,
    .set_error = psx_lobby_set_last_error,
    .pump = psx_lobby_pump,
    .poll_signal = psx_lobby_poll_signal,
};

}  // namespace

void netplay_lobby_link_attach() { psx_netplay_set_lobby_ops(&kOps); }
