// The disc a mod asks for, acted on at most once a request: the frame
// function hands every answer of the mod runtime here.
#include "psx_cdrom.h"
#include "psx_frame_pass.h"

namespace {
int s_done = 0;  // the request last acted on
}

int psx_disc_tray_auto_poll(int disc, int ready) {
    if (disc <= 0) {
        s_done = 0;  // the request ended: the same number asks anew later
        return -1;
    }
    if (!ready || disc == s_done) return -1;
    if (cdrom_disc_roster_count() > 1 && cdrom_disc_selected() == disc) return -1;
    s_done = disc;
    return cdrom_tray_cycle(disc, CDROM_TRAY_FROM_AUTO);
}
