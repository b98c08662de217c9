// The boot digest gate: before the first tick both machines must stand in
// the same state after boot, or no later digest could ever agree. Each side
// publishes the core digest of tick 0 as a frame commit; admission waits
// until both are known and equal.
#include <cstdio>

#include "mnet_hash_check.h"
#include "rollback/rb_engine_state.h"

namespace {

// The local dig0 again, at most every 100 ms, until the peer agrees.
void resend_local() {
    NetplayRbEngine& e = g_rbe;
    MNetSession* s = rbe_session();
    if (!s || e.boot_dig0_synced || !e.boot_dig0_local_valid) return;
    const uint64_t now = psx_netplay_rb_now_ms();
    if (e.boot_dig0_last_rexmit_ms && now - e.boot_dig0_last_rexmit_ms <= 99) return;
    e.boot_dig0_last_rexmit_ms = now ? now : 1;
    rbe_sess_send_frame_commit(s, 0, e.boot_dig0_local_core);
}

}  // namespace

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
    g_rbe.boot_dig0_local_core = core;
    g_rbe.boot_dig0_local_valid = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
    g_rbe.boot_dig0_peer_core = core;
    g_rbe.boot_dig0_peer_valid = 1;
}

int psx_netplay_rb_boot_dig0_gate() {
    NetplayRbEngine& e = g_rbe;
    if (e.boot_dig0_synced || !e.bound || !e.b.hash_check || !e.snaps) return 0;
    uint32_t d = 0;
    if (!e.boot_dig0_local_valid && mnet_hc_local_digest(e.b.hash_check, 0, &d)) psx_netplay_rb_boot_dig0_note_local(d);
    if (!e.boot_dig0_local_valid) {
        if (!e.boot_dig0_wait_kind_logged) {
            e.boot_dig0_wait_kind_logged = 1;
            std::printf("psxmorvek: rb boot dig0 wait — local dig0 not published\n");
            std::fflush(stdout);
        }
        return 1;
    }
    if (!e.boot_dig0_peer_valid && mnet_hc_peer_digest(e.b.hash_check, 0, &d)) psx_netplay_rb_boot_dig0_note_peer(d);
    if (!e.boot_dig0_peer_valid) {
        if (e.boot_dig0_wait_kind_logged != 2) {
            e.boot_dig0_wait_kind_logged = 2;
            std::printf("psxmorvek: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n",
                        e.boot_dig0_local_core);
            std::fflush(stdout);
        }
        resend_local();
        return 1;
    }
    if (e.boot_dig0_local_core == e.boot_dig0_peer_core) {
        e.boot_dig0_mismatch_since_ms = 0;
        e.boot_dig0_wait_kind_logged = e.boot_dig0_mismatch_logged = 0;
        e.boot_dig0_last_rexmit_ms = 0;
        resend_local();
        e.boot_dig0_synced = 1;
        std::printf("psxmorvek: rb boot dig0 synced core=%08x\n", e.boot_dig0_local_core);
        std::fflush(stdout);
        return 0;
    }
    resend_local();
    // A new pair restarts the clock; the line stays said once.
    if (!e.boot_dig0_mismatch_since_ms || e.boot_dig0_mismatch_local != e.boot_dig0_local_core ||
        e.boot_dig0_mismatch_peer != e.boot_dig0_peer_core) {
        e.boot_dig0_mismatch_since_ms = rbe_stamp();
        e.boot_dig0_mismatch_local = e.boot_dig0_local_core;
        e.boot_dig0_mismatch_peer = e.boot_dig0_peer_core;
    }
    if (!e.boot_dig0_mismatch_logged) {
        e.boot_dig0_mismatch_logged = 1;
        std::printf("psxmorvek: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
                    e.boot_dig0_local_core, e.boot_dig0_peer_core);
        std::fflush(stdout);
    }
    return 1;
}

uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() {
    return g_rbe.boot_dig0_synced ? 0 : g_rbe.boot_dig0_mismatch_since_ms;
}
