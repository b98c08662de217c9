// The session's answers to the layers below it (psx_netplay_session.h).
#include "psx_netplay_session.h"

#include "psx_debug_server.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"
#include "psx_netplay_state.h"

namespace {

int match_running() { return psx_netplay_active(); }

void session_status(DebugNetplayStatus* out) {
    const NetplayMatch* m = psx_netplay_match();
    // Without a session this returns before the first write, so the caller's own values in out
    // stand.
    if (!m->session) return;
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    out->active = m->active;
    out->host = m->local_slot == 0;
    out->rollback = 0;
    out->architecture = "lockstep";
    out->max_players = m->slot_count;
    out->players = m->slot_count;
    out->tick = m->tick;
    // The tick count has moved past the last tick taken, so the resolved one lies one behind: 120
    // gives 119. At tick 0 the unsigned subtraction would wrap, so 0 is reported instead.
    out->resolved_through = m->tick ? m->tick - 1 : 0;
    out->stall = m->stall_code ? mnet_admit_stall_name(int(m->stall_code)) : "";
    out->remote_lead = st.remote_lead;
    // The flag and its tick and hashes say the same divergence, or none.
    out->desync = m->diverged || st.desync;
    // When both report a divergence, the match's own wins over the session's; the two hashes below
    // follow the same order.
    out->desync_tick = m->diverged ? m->diverge_tick : st.desync ? st.desync_tick : 0;
    out->local_hash = m->diverged ? m->diverge_local : st.desync ? st.desync_local : 0;
    out->remote_hash = m->diverged ? m->diverge_remote : st.desync ? st.desync_remote : 0;
    out->own_view_shed = psx_netplay_local_view_shed();
}

}  // namespace

void psx_netplay_session_attach() {
    // Static, so the table outlives this call and the pointer handed over stays valid.
    static const PsxNetplayStateOps kState = {.match_running = match_running};
    psx_netplay_attach_state(&kState);
    static const DebugNetplayOps kStatus = {.status = session_status};
    debug_server_attach_netplay(&kStatus);
}
