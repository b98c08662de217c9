// A peer's frame commit that differs from this side's resimulated tick: the
// episode aborts before a false POST commit, but only on a commit the peer
// made from this episode's own replay. The peer's live commits of the ticks
// it ran before the episode (and their echoes) still arrive while this side
// replays; from the side whose state forked they differ from the correct
// side's replay, and taking them as evidence would abort the replay that
// repairs the fork. The driver withholds a replay's commits until its proof,
// so a commit counts as the peer's replay only through the tick the peer
// said it committed this episode to.
#include <cstdio>

#include "mnet_hash_check.h"
#include "mnet_rollback.h"
#include "psx_cpu.h"
#include "psx_netplay_digest.h"
#include "rollback/rb_engine_state.h"

namespace {

struct StaleSeen {
    uint32_t epoch;
    uint32_t count;
    int32_t said;
};
StaleSeen s_stale{};

bool replaying_episode() {
    const NetplayRbEngine& e = g_rbe;
    if (!e.rb || !mnet_rb_is_active(e.rb)) return false;
    const uint32_t phase = mnet_rb_get_phase(e.rb);
    return phase == MNET_RB_REPLAY || phase == MNET_RB_VERIFY;
}

// The peer ran `sim` from this episode's baseline: it committed the episode through it.
bool from_peer_replay(uint32_t sim) {
    const NetplayRbEngine& e = g_rbe;
    const uint32_t commit = rbe_peer_commit_through(mnet_rb_get_epoch_id(e.rb));
    return commit && sim <= commit;
}

void log_abort_parts(uint32_t sim) {
    const CPUState* cpu = rbe_cpu();
    if (!cpu) return;
    psx_netplay_rb_log_cpu_digest_split(cpu, "abort");
    CPUState copy = *cpu;
    copy.pc = 0;
    NetplayCoreDigestParts core{};
    netplay_core_digest_parts(&copy, &core);
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    rbe_say(
        "psxmorvek: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x "
        "sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x\n",
        sim, core.cpu, core.clk, core.timers, core.ram, core.dirty, netplay_spad_digest(), netplay_dma_digest(),
        netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3], sio.part[4], netplay_aux_digest(),
        netplay_cdrom_digest(), netplay_av_digest());
}

}  // namespace

uint32_t psx_netplay_rb_peer_committed_through(uint32_t epoch) { return rbe_peer_commit_through(epoch); }

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_core) {
    const NetplayRbEngine& e = g_rbe;
    if (!e.tip_extend_prime_tick || !e.b.hash_check || !replaying_episode()) return 0;
    if (e.tip_extend_prime_tick >= sim) return 0;
    uint32_t local = 0;
    return !mnet_hc_local_digest(e.b.hash_check, sim, &local) || local != peer_core;
}

int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_core, uint32_t peer_core) {
    NetplayRbEngine& e = g_rbe;
    if (!replaying_episode() || local_core == peer_core) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(sim, peer_core)) return 0;
    if (sim < mnet_rb_get_load_tick(e.rb)) return 0;
    const uint32_t epoch = mnet_rb_get_epoch_id(e.rb);
    if (!from_peer_replay(sim)) {
        if (s_stale.epoch != epoch) s_stale = StaleSeen{epoch, 0, 0};
        ++s_stale.count;
        if (!s_stale.said) {
            s_stale.said = 1;
            rbe_say(
                "psxmorvek: rb resim commit of the peer's earlier run kept out sim=%u local=%08x peer=%08x (epoch=%u; "
                "the peer has not committed this episode there)\n",
                sim, local_core, peer_core, epoch);
        }
        return 0;
    }
    char why[96];
    std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", sim, local_core, peer_core);
    rbe_say("psxmorvek: rb ABORT — %s (no false POST commit)\n", why);
    log_abort_parts(sim);
    const uint32_t load = mnet_rb_get_load_tick(e.rb);
    mnet_rb_on_post_diverge(e.rb);
    psx_netplay_rb_abort_realign(RbAbortReason{RbAbortKind::kResimCore, load, sim}, why);
    return 1;
}
