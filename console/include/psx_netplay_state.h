// Whether a netplay match runs: one answer, owned by the netplay area, which
// attaches it at start-up (psx_attach.h: every slot filled or the table is
// refused; null detaches). The console, the services and the app all ask
// psx_netplay_match_running; nothing attached (a run without the netplay
// area) answers that no match runs.
#pragma once

struct PsxNetplayStateOps {
    int (*match_running)();  // non-zero while a match runs
};
bool psx_netplay_attach_state(const PsxNetplayStateOps* ops);
int psx_netplay_match_running();
