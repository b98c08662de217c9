// Coordinated save and load during a match: the host asks, both machines
// write (or load) the same slot at the same tick, and a slot that differs
// travels from the host to the guest as a blob. The probes and blobs ride
// the session's state channel; admission holds while a load is agreed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_input.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_rb_link.h"

namespace {

constexpr int kTransferSlots = 12;  // the numbered slots; the quick slot is this side's own

void xfer_line(const char* fmt, int slot, unsigned a = 0, unsigned b = 0) {
    std::printf(fmt, slot, a, b);
    std::fflush(stdout);
}

bool host_of(const NetplayMatch* m) { return m->local_slot == 0; }

void to_idle(NetplayMatch* m) {
    m->xfer_stage = NETPLAY_XFER_IDLE;
    m->save_staged = 0;
}

// The slot's bytes and their checksum; false when the slot cannot be read.
bool measure_slot(const NetplayMatch* m, int slot, uint32_t* size, uint32_t* crc, uint8_t** keep = nullptr) {
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!m->states->read_slot(slot, &data, &len) || !data || !len || len > kMNetMaxTransfer) {
        std::free(data);
        return false;
    }
    *size = uint32_t(len);
    *crc = mnet_checksum(data, len);
    if (keep) *keep = data;
    else std::free(data);
    return true;
}

// The session enters the load's epoch: what comes under it is of the
// loaded machine, so the commits and the ticks start again from tick 0
// with it, and no digest of the machine before the load meets one after.
void enter_load_epoch(NetplayMatch* m) {
    mnet_session_hard_resync(m->session);
    for (NetplayCommit& c : m->commits) c = NetplayCommit{};
    m->tick = 0;
    // A watcher's commits count again from the load's tick 0: the players
    // hold for one that follows the load too slowly.
    m->watcher_tick = 0;
}

// After both machines applied a load: the input rings and the commits
// start again from tick 0, the ticks inside the delay on released pads. A
// watcher entered the load's epoch before its load applied, and keeps the
// players' commits it took since.
void commit_load_sync(NetplayMatch* m, bool enter_epoch = true) {
    MNetSession* s = m->session;
    if (enter_epoch) enter_load_epoch(m);
    PsxNetPad neutral = kEmptyNetPad;
    psx_netplay_normalize_pad(&neutral);
    m->local_pad = neutral;
    if (m->delay > 0) mnet_session_prime_delay_inputs(s, &neutral, int(sizeof neutral));
    else mnet_session_set_input_send_suppress(s, 0);
    m->wait_since_ms = 0;
    m->frame_admitted = 0;
    m->verified_load = 0;
    ++m->loads_synced;
    to_idle(m);
}

bool allowed(const NetplayMatch* m) {
    return m && m->active && m->session && m->states && mnet_session_is_running(m->session);
}

// Steps 2-4 of both requests: a guest's request and a busy machine are
// taken and ignored.
bool busy_or_guest(NetplayMatch* m, const char* what) {
    if (!host_of(m)) {
        std::printf("psxmorvek: netplay %s ignored: only the host saves and loads during a match\n", what);
        std::fflush(stdout);
        return true;
    }
    if (m->xfer_stage != NETPLAY_XFER_IDLE || (m->cards && m->card_step != NETPLAY_CARDS_AGREED) ||
        mnet_session_state_busy(m->session)) {
        std::printf("psxmorvek: netplay %s ignored: a transfer is in progress\n", what);
        std::fflush(stdout);
        return true;
    }
    return false;
}

// A save both machines hold alike is a point they agree on again: in
// rollback play it ends a movie's desync hold.
// A watcher is sent no slot by the host: one whose copy differs cannot
// follow, and leaves rather than wait for a transfer that never comes.
void watcher_leaves(NetplayMatch* m, const char* what, int slot) {
    std::printf(
        "psxmorvek: netplay %s slot=%d — a spectator's copy differs from the host's; the watch ends and the "
        "players go on\n",
        what, slot);
    std::fflush(stdout);
    to_idle(m);
    if (m->end == NETPLAY_END_NONE) m->end = NETPLAY_END_LOAD_FAILED;
    m->active = 0;
}

void save_agreed() {
    if (netplay_rb_link_active()) psx_netplay_rb_clear_fmv_desync_hold("netplay save complete");
}

int clamp_slot(int slot) { return slot < 0 ? 0 : slot >= kTransferSlots ? kTransferSlots - 1 : slot; }

// The guest's answers to the host's probes.
void guest_answer(NetplayMatch* m) {
    MNetSession* s = m->session;
    int kind = -1, tag = -1;
    uint32_t size = 0, value = 0;
    if (!mnet_session_state_probe_pending(s, &kind, &tag, &size, &value)) return;
    if (kind != 0 && kind != 1) return;  // the cards' probe is the card agreement's
    const int slot = clamp_slot(tag);
    if (kind == 0 && size == 0) {
        if (m->xfer_stage == NETPLAY_XFER_SAVE_ARMED) return;  // answered once written
        // Too late to write at the host's tick: the save is refused, not taken elsewhere.
        if (value < m->tick) {
            mnet_session_state_probe_reply(s, 0);
            xfer_line("psxmorvek: netplay guest save slot=%u — target sim=%u already passed (now=%u) — aborting\n",
                      slot, value, m->tick);
            return;
        }
        m->xfer_stage = NETPLAY_XFER_SAVE_ARMED;
        m->xfer_slot = slot;
        m->target_tick = value;
        m->save_staged = 0;
        xfer_line("psxmorvek: netplay guest save slot=%u — armed target sim=%u\n", slot, value);
        return;
    }
    if (kind == 1 && size == 0) {
        if (value != kNetplayReadyTag) return;
        // A watcher went on from the loaded machine when it applied it.
        if (m->spectator) {
            mnet_session_state_probe_reply(s, 1);
            return;
        }
        if (m->xfer_stage == NETPLAY_XFER_LOAD_READY) {
            mnet_session_state_probe_reply(s, 1);
            xfer_line("psxmorvek: netplay load slot=%u — ready acked, waiting lockstep…\n", m->xfer_slot);
            commit_load_sync(m);
        }
        return;
    }
    // The host's copy is measured against this side's own once it is in
    // place: a save is written at the target tick (a watcher behind the
    // players reaches it later) and by the worker while the guest runs on.
    if (kind == 0 && m->xfer_stage == NETPLAY_XFER_SAVE_ARMED && (!m->save_staged || m->states->pending())) return;
    uint32_t mine_size = 0, mine_crc = 0;
    const bool same = measure_slot(m, slot, &mine_size, &mine_crc) && mine_size == size && mine_crc == value;
    if (kind == 0 && m->spectator && !same) return watcher_leaves(m, "save", slot);
    if (kind == 0) {
        mnet_session_state_probe_reply(s, same ? 1 : 0);
        m->xfer_slot = slot;
        if (same) {
            xfer_line("psxmorvek: netplay guest save slot=%u — hashes match, skip transfer\n", slot);
            save_agreed();
            to_idle(m);
        } else {
            m->xfer_stage = NETPLAY_XFER_SAVE_BLOB;
        }
        return;
    }
    char reason[160] = "";
    const bool loadable = same && m->states->slot_compatible(slot, reason, sizeof reason);
    if (m->spectator && !loadable) return watcher_leaves(m, "load", slot);
    if (same && !loadable)
        std::printf("psxmorvek: netplay guest load slot=%d — hash matched but unloadable (%s); requesting transfer\n",
                    slot, reason[0] ? reason : "incompatible");
    m->xfer_slot = slot;
    if (loadable && m->states->queue_load(slot)) {
        mnet_session_state_probe_reply(s, 1);
        // A watcher takes the players' inputs and commits under the epoch
        // they resume with, which may come before its load is applied: it
        // stands there from now (no tick is admitted while the load applies).
        if (m->spectator) enter_load_epoch(m);
        m->verified_load = 1;
        m->verified_size = size;
        m->verified_crc = value;
        m->xfer_stage = NETPLAY_XFER_LOAD_APPLYING;
        xfer_line("psxmorvek: netplay guest load slot=%u — hashes match, applying…\n", slot);
        return;
    }
    mnet_session_state_probe_reply(s, 0);
    m->xfer_stage = NETPLAY_XFER_LOAD_BLOB;
    xfer_line("psxmorvek: netplay guest load slot=%u — hash miss, waiting for transfer…\n", slot);
}

// A blob from the host (guest) or the end of this side's sending (host).
void take_transfer(NetplayMatch* m) {
    MNetSession* s = m->session;
    int from = -1, kind = -1, tag = -1;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!mnet_session_state_take_ready_from(s, &from, &kind, &tag, &data, &size)) return;
    if (kind != 0 && kind != 1) return;  // the cards' blob is the card agreement's
    const int slot = m->xfer_slot;
    if (host_of(m)) {
        mnet_session_state_finish(s, 0);
        if (kind == 0 && m->xfer_stage == NETPLAY_XFER_SAVE_BLOB) {
            xfer_line("psxmorvek: netplay save slot=%d — transfer complete\n", slot);
            save_agreed();
            to_idle(m);
        } else if (kind == 1 && m->xfer_stage == NETPLAY_XFER_LOAD_BLOB) {
            if (m->states->queue_load(slot)) {
                m->xfer_stage = NETPLAY_XFER_LOAD_APPLYING;
                xfer_line("psxmorvek: netplay load slot=%d — applying after transfer…\n", slot);
            } else {
                xfer_line("psxmorvek: netplay load slot=%d — the load could not be queued — aborting\n", slot);
                to_idle(m);
            }
        }
        return;
    }
    // Only the host's blob counts, and only one the guest waits for.
    const bool wanted =
        from == 0 && data && size &&
        ((kind == 0 && m->xfer_stage == NETPLAY_XFER_SAVE_BLOB) ||
         (kind == 1 && (m->xfer_stage == NETPLAY_XFER_LOAD_BLOB || m->xfer_stage == NETPLAY_XFER_LOAD_APPLYING ||
                        m->xfer_stage == NETPLAY_XFER_LOAD_READY)));
    if (!wanted) {
        std::printf("psxmorvek: netplay ignoring a transfer of kind %d from seat %d (%u bytes)\n", kind, from, size);
        std::fflush(stdout);
        mnet_session_state_finish_from(s, from, 0);
        return;
    }
    char reason[160] = "";
    if (!m->states->blob_loadable(data, size, reason, sizeof reason)) {
        std::printf("psxmorvek: netplay guest %s slot=%d — the host's state is refused (%s); nothing applied\n",
                    kind == 0 ? "save" : "load", slot, reason[0] ? reason : "incompatible");
        std::fflush(stdout);
        mnet_session_state_finish_from(s, from, 0);
        if (kind == 1) m->xfer_stage = NETPLAY_XFER_LOAD_BLOB;  // ends with the stall limit
        else to_idle(m);
        return;
    }
    if (kind == 0) {
        uint32_t back_size = 0, back_crc = 0;
        if (!m->states->write_slot(slot, data, size))
            xfer_line("psxmorvek: netplay guest save slot=%u — write failed\n", slot);
        else if (measure_slot(m, slot, &back_size, &back_crc) && back_size == size &&
                 back_crc == mnet_checksum(data, size)) {
            xfer_line("psxmorvek: netplay guest save slot=%u — synced (%u bytes)\n", slot, size);
            save_agreed();
        } else xfer_line("psxmorvek: netplay guest save slot=%u — post-CRC mismatch\n", slot);
        mnet_session_state_finish_from(s, from, 0);
        to_idle(m);
        return;
    }
    const uint32_t crc = mnet_checksum(data, size);
    if (m->verified_load && size == m->verified_size && crc == m->verified_crc) {
        // Its own copy is already loading or loaded: the blob only goes to the slot file.
        if (m->states->write_slot(slot, data, size))
            xfer_line(
                "psxmorvek: netplay guest load slot=%u — verified host blob matches completed local apply "
                "(size=%u crc=%08x); skipping duplicate restore\n",
                slot, size, crc);
        else
            xfer_line(
                "psxmorvek: netplay guest load slot=%u — verified sandbox mirror failed (completed local apply "
                "retained)\n",
                slot);
        mnet_session_state_finish_from(s, from, 0);
        return;
    }
    const bool queued = m->states->queue_load_blob(data, size);
    if (queued && !m->states->write_slot(slot, data, size))
        xfer_line("psxmorvek: netplay guest load slot=%u — sandbox mirror failed (in-memory apply continues)\n", slot);
    mnet_session_state_finish_from(s, from, 0);
    if (!queued) {
        xfer_line("psxmorvek: netplay guest load slot=%u — blob stage failed (%u bytes)\n", slot, size);
        m->xfer_stage = NETPLAY_XFER_LOAD_BLOB;
        return;
    }
    m->xfer_stage = NETPLAY_XFER_LOAD_APPLYING;
    xfer_line("psxmorvek: netplay load slot=%u — applying after transfer…\n", slot);
}

}  // namespace

void netplay_match_set_states(NetplayMatch* m, const NetplayStateOps* ops) {
    if (m) m->states = ops;
}

bool netplay_match_request_save(NetplayMatch* m, int slot) {
    if (!allowed(m)) return false;
    if (busy_or_guest(m, "save")) return true;
    slot = clamp_slot(slot);
    const uint32_t target = m->tick + uint32_t(m->delay) + 2;
    if (mnet_session_state_probe(m->session, 0, slot, 0, target) != 0) {
        xfer_line("psxmorvek: netplay save slot=%d — the guest could not be asked\n", slot);
        return true;
    }
    m->xfer_stage = NETPLAY_XFER_SAVE_ARMED;
    m->xfer_slot = slot;
    m->target_tick = target;
    m->save_staged = 0;
    xfer_line("psxmorvek: netplay save slot=%d — coordinating local writes (target sim=%u, now=%u)…\n", slot, target,
              m->tick);
    return true;
}

bool netplay_match_request_load(NetplayMatch* m, int slot) {
    if (!allowed(m)) return false;
    if (busy_or_guest(m, "load")) return true;
    slot = clamp_slot(slot);
    char reason[160] = "";
    if (!m->states->slot_compatible(slot, reason, sizeof reason)) {
        std::printf("psxmorvek: netplay load slot=%d refused — %s (resave with this build: Shift+F%d)\n", slot,
                    reason[0] ? reason : "incompatible", slot + 1);
        std::fflush(stdout);
        return true;
    }
    uint32_t size = 0, crc = 0;
    if (!measure_slot(m, slot, &size, &crc)) {
        xfer_line("psxmorvek: netplay load slot=%d refused — the slot cannot be read\n", slot);
        return true;
    }
    if (mnet_session_state_probe(m->session, 1, slot, size, crc) != 0) {
        xfer_line("psxmorvek: netplay load slot=%d — the guest could not be asked\n", slot);
        return true;
    }
    m->xfer_stage = NETPLAY_XFER_LOAD_PROBE;
    m->xfer_slot = slot;
    m->verified_load = 0;
    xfer_line("psxmorvek: netplay load slot=%d — hash probe (%u bytes)\n", slot, size);
    return true;
}

void netplay_match_stage_target_save(NetplayMatch* m) {
    if (!m || !m->states || m->xfer_stage != NETPLAY_XFER_SAVE_ARMED || m->save_staged) return;
    if (m->tick == 0 || m->tick - 1 != m->target_tick) return;
    if (!m->states->queue_save(m->xfer_slot)) return;
    m->save_staged = 1;
    std::printf("psxmorvek: netplay %s save slot=%d — staging @ sim=%u (target=%u)\n", host_of(m) ? "host" : "guest",
                m->xfer_slot, m->tick - 1, m->target_tick);
    std::fflush(stdout);
}

int netplay_match_transfer_step(NetplayMatch* m) {
    if (!m || !m->session || !m->states || (m->cards && m->card_step != NETPLAY_CARDS_AGREED)) return 0;
    MNetSession* s = m->session;
    const bool host = host_of(m);
    if (!host) guest_answer(m);
    take_transfer(m);
    const int slot = m->xfer_slot;
    switch (m->xfer_stage) {
        case NETPLAY_XFER_IDLE: return 0;
        case NETPLAY_XFER_SAVE_ARMED: {
            if (!m->save_staged || m->states->pending()) return 0;
            if (m->states->take_save_failed()) {
                if (!host) mnet_session_state_probe_reply(s, 0);
                xfer_line(host ? "psxmorvek: netplay save slot=%d — local write failed (no safe resume PC) — aborting\n"
                               : "psxmorvek: netplay guest save slot=%u — local write failed (no safe resume PC) — "
                                 "aborting\n",
                          slot);
                to_idle(m);
                return 0;
            }
            if (!host) {
                mnet_session_state_probe_reply(s, 1);
                xfer_line("psxmorvek: netplay guest save slot=%u — local write done @ target sim=%u\n", slot,
                          m->target_tick);
                m->xfer_stage = NETPLAY_XFER_SAVE_PROBE;
                return 0;
            }
            int all = 0;
            if (!mnet_session_state_probe_take_reply(s, &all)) return 0;
            mnet_session_state_probe_finish(s);
            if (!all) {
                xfer_line("psxmorvek: netplay save slot=%d — the guest could not write its copy — aborting\n", slot);
                to_idle(m);
                return 0;
            }
            uint32_t size = 0, crc = 0;
            if (!measure_slot(m, slot, &size, &crc) || mnet_session_state_probe(s, 0, slot, size, crc) != 0) {
                xfer_line("psxmorvek: netplay save slot=%d — hash probe failed\n", slot);
                to_idle(m);
                return 0;
            }
            xfer_line("psxmorvek: netplay save slot=%d — hash probe (%u bytes)\n", slot, size);
            m->xfer_stage = NETPLAY_XFER_SAVE_PROBE;
            return 0;
        }
        case NETPLAY_XFER_SAVE_PROBE: {
            if (!host) return 0;  // waits for the hash probe
            int all = 0;
            if (!mnet_session_state_probe_take_reply(s, &all)) return 0;
            mnet_session_state_probe_finish(s);
            if (all) {
                xfer_line("psxmorvek: netplay save slot=%d — hashes match, skip transfer\n", slot);
                save_agreed();
                to_idle(m);
                return 0;
            }
            uint8_t* data = nullptr;
            uint32_t size = 0, crc = 0;
            if (!measure_slot(m, slot, &size, &crc, &data) || mnet_session_state_begin(s, 0, slot, data, size) != 0) {
                xfer_line("psxmorvek: netplay save slot=%d — transfer begin failed\n", slot);
                to_idle(m);
            } else {
                xfer_line("psxmorvek: netplay save slot=%d — transferring %u bytes to guest\n", slot, size);
                m->xfer_stage = NETPLAY_XFER_SAVE_BLOB;
            }
            std::free(data);
            return 0;
        }
        case NETPLAY_XFER_SAVE_BLOB: return 0;  // the guest keeps playing while the slot arrives
        case NETPLAY_XFER_LOAD_PROBE: {
            int all = 0;
            if (!mnet_session_state_probe_take_reply(s, &all)) return 1;
            mnet_session_state_probe_finish(s);
            if (all) {
                if (!m->states->queue_load(slot)) {
                    xfer_line("psxmorvek: netplay load slot=%d — the load could not be queued — aborting\n", slot);
                    to_idle(m);
                    return 0;
                }
                xfer_line("psxmorvek: netplay load slot=%d — hashes match, applying…\n", slot);
                m->xfer_stage = NETPLAY_XFER_LOAD_APPLYING;
                return 2;
            }
            uint8_t* data = nullptr;
            uint32_t size = 0, crc = 0;
            if (!measure_slot(m, slot, &size, &crc, &data) || mnet_session_state_begin(s, 1, slot, data, size) != 0) {
                xfer_line("psxmorvek: netplay load slot=%d — transfer begin failed\n", slot);
                to_idle(m);
                std::free(data);
                return 0;
            }
            std::free(data);
            xfer_line("psxmorvek: netplay load slot=%d — transferring %u bytes\n", slot, size);
            m->xfer_stage = NETPLAY_XFER_LOAD_BLOB;
            return 1;
        }
        case NETPLAY_XFER_LOAD_BLOB: return 1;
        case NETPLAY_XFER_LOAD_APPLYING: {
            if (m->states->pending()) return 2;
            if (m->states->take_load_failed()) {
                xfer_line(
                    "psxmorvek: netplay load slot=%d — apply failed (incompatible or missing .pst) — aborting "
                    "barrier\n",
                    slot);
                to_idle(m);
                if (m->end == NETPLAY_END_NONE) m->end = NETPLAY_END_LOAD_FAILED;
                m->active = 0;
                return -1;
            }
            if (!m->states->take_load_completed()) return 2;
            m->xfer_stage = NETPLAY_XFER_LOAD_READY;
            // The seats' ready handshake is theirs alone: a watcher goes on
            // from the loaded machine, its session already in the new epoch.
            if (m->spectator) {
                xfer_line("psxmorvek: netplay load slot=%d — applied, watching on from the loaded machine\n", slot);
                commit_load_sync(m, false);
                return 0;
            }
            if (!host) {
                xfer_line("psxmorvek: netplay guest load slot=%d — applied, waiting for host…\n", slot);
                return 1;
            }
            if (mnet_session_state_probe(s, 1, slot, 0, kNetplayReadyTag) != 0) {
                xfer_line("psxmorvek: netplay load slot=%d — ready probe failed\n", slot);
                to_idle(m);
                return 0;
            }
            xfer_line("psxmorvek: netplay load slot=%d — applied, waiting for guest…\n", slot);
            return 1;
        }
        case NETPLAY_XFER_LOAD_READY: {
            if (!host) return 1;  // the ready probe is answered in guest_answer
            int all = 0;
            if (!mnet_session_state_probe_take_reply(s, &all)) return 1;
            mnet_session_state_probe_finish(s);
            xfer_line("psxmorvek: netplay load slot=%d — mutual ready, waiting lockstep…\n", slot);
            commit_load_sync(m);
            return 0;
        }
    }
    return 0;
}
