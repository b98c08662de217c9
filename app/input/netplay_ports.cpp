// The frame pass's side of a netplay match (netplay_ports.h).
#include "input/netplay_ports.h"

#include "input/pad_ext.h"
#include "psx_net_pad.h"
#include "psx_netplay_match.h"
#include "psx_sio.h"

namespace {

// Port 1's type requests counted once the admitted pads went on it (the host
// seat's pad asks its own type there): -1 before a match's first tick.
int64_t g_asks_after_put = -1;

// The type a port's pad has or was asked to take and has not taken yet.
int port_type(int port) {
    const int asked = sio_get_pad_type_request(port);
    return asked >= 0 ? asked : sio_get_pad_analog(port);
}

// What this player holds: the pad the host side put on port 1. Its type is
// the one the sampling asked for when the guest has not taken it yet: the
// match puts the admitted pads on the ports before the guest polls, so the
// port's own mode would only ever say the type it already had. A frame
// whose sampling asked none (headless with no input, a menu holding the
// keys) keeps the type this seat last played: its own port's, not port 1's,
// which on the second seat holds the first seat's pad.
PsxNetPad local_pad() {
    PsxNetPad pad = kEmptyNetPad;
    pad.buttons = uint16_t(sio_get_pad_buttons_slot(0));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    const NetplayMatch* m = psx_netplay_match();
    const int own = netplay_match_local_port(m);
    const int seat = own > 0 ? own : 0;
    const bool asked = g_asks_after_put < 0 || int64_t(sio_pad_type_asks(0)) != g_asks_after_put;
    pad.type = port_type(asked ? 0 : seat) ? 1 : 0;
    pad.lx = sticks[0];
    pad.ly = sticks[1];
    pad.rx = sticks[2];
    pad.ry = sticks[3];
    pad.valid = 1;
    return pad;
}

// The whole pad goes on the port (buttons, sticks, its type and a NeGcon's
// values), over whatever this side's own sampling or a debug client's
// override left there: every machine's port then holds the same pad.
void put_on_port(int port, const PsxNetPad& pad) {
    if (!sio_get_pad_connected(port)) sio_set_pad_connected(port, 1);
    psx_pad_apply_to_sio(port, &pad);
}

}  // namespace

int netplay_ports_step(const char** tag) {
    if (tag) *tag = nullptr;
    if (!psx_netplay_active()) {
        g_asks_after_put = -1;
        return 1;
    }
    psx_netplay_finish_frame();
    const PsxNetPad local = local_pad();
    PsxNetPad ports[2];
    const int admitted = netplay_barrier_admit(&local, ports, tag);
    if (!admitted) return 0;
    put_on_port(0, ports[0]);
    put_on_port(1, ports[1]);
    g_asks_after_put = int64_t(sio_pad_type_asks(0));
    psx_netplay_flush_resume();  // a rollback replay's loaded state goes on from here
    return 1;
}
