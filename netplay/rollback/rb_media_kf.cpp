// Media key frames: the host's image of an episode's load tick, probed by
// checksum and sent to the peers that lack it, installed into the pin and
// the ring; and the post-media heal hold that waits on the session's input.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mnet_hash_check.h"
#include "psx_boot_state.h"
#include "psx_host_options.h"
#include "psx_mnet.h"
#include "psx_snap_ring.h"
#include "rollback/rb_engine_state.h"
#include "rollback/rb_episode_state.h"

// Gets the image of a key-frame episode's load tick to peers that lack it, and starts heals from
// the host when platforms diverge. The host probes with size and checksum, the guest answers from
// its ring, and the image is sent only if some peer did not match. Received images are checked and
// go into the pin and the ring. Either side is done once kf_ready is set, while kf_host_armed and
// kf_sending in g_rbfmv mark the host's stage between calls. A small checksum history and the
// sticky input hold sit beside this exchange.
int rb_post_fmv_heal_sticky_invent_hold(uint32_t L) {
    if (L >= g_rbfmv.heal_sticky_until) return 0;
    MNetSession* s = rbe_session();
    if (!s) return 1;
    MNetSessionStats st{};
    mnet_session_get_stats(s, &st);
    return st.remote_lead > 0;
}

void rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t sum) {
    NetplayRbFmv& f = g_rbfmv;
    for (uint32_t i = 0; i < f.crc_n; ++i) {
        // Walks from the newest entry backwards: with crc_head 2, i = 0 reads slot 1, i = 1 slot 0
        // and i = 2 wraps to the last slot. A known tick is updated in place, so it never takes a
        // second entry.
        RbMediaCrc& c = f.crc[(f.crc_head + kRbMediaCrcs - 1 - i) % kRbMediaCrcs];
        if (c.tick == tick) {
            c.size = size;
            c.checksum = sum;
            return;
        }
    }
    f.crc[f.crc_head] = RbMediaCrc{tick, size, sum};
    f.crc_head = (f.crc_head + 1) % kRbMediaCrcs;
    if (f.crc_n < kRbMediaCrcs) ++f.crc_n;
}

void rb_media_crc_note_ring(uint32_t tick) {
    size_t len = 0;
    const uint8_t* img = g_rbe.snaps ? mbe_snap_ring_peek(g_rbe.snaps, tick, &len) : nullptr;
    if (img && len) rb_media_crc_note(tick, uint32_t(len), mnet_checksum(img, len));
}

namespace {

// The session's state transfer kind of a media key frame.
constexpr int kKfKind = 3;

uint32_t kf_load() { return psx_netplay_rb_episode_load(); }

// Testing: the guest answers every key-frame probe as a miss, so the host
// sends its image.
bool forced_miss() {
    static int s_v = -1;
    // -1 means the option has not been read yet; after that the answer is fixed for the process.
    if (s_v < 0) {
        const char* v = psx_host_option("PSX_NET_RB_MEDIA_KF_MISS");
        s_v = v && v[0] == '1' ? 1 : 0;
    }
    return s_v == 1;
}

bool kf_running() { return g_rbfmv.kf_episode && psx_netplay_rb_active(); }

}  // namespace

// The pin decides the result. The ring gets a second copy of its own, and failing to store that
// one still counts as installed.
int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* image, size_t size) {
    NetplayRbEngine& e = g_rbe;
    rbe_pin_free();
    // Asking for at least one byte makes a null result mean failure alone, since malloc(0) may
    // return null.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    std::memcpy(copy, image, size);
    e.pin_data = copy;
    e.pin_size = size;
    e.pin_tick = tick;
    e.pin_valid = 1;
    if (e.snaps) {
        auto* ring_copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (ring_copy) {
            std::memcpy(ring_copy, image, size);
            // A successful store hands the buffer to the ring; it is freed here only when the ring
            // did not take it.
            if (!mbe_snap_ring_store(e.snaps, tick, ring_copy, size)) std::free(ring_copy);
        }
    }
    g_rbfmv.kf_ready = 1;
    return 1;
}

// Makes sure the pin holds the tick and marks the key frame ready. A pin that is the sole holder
// is kept as it is, and a ring image is copied into a fresh pin. With neither, it returns 0 and
// leaves kf_ready alone.
int rb_media_kf_seal_local(uint32_t tick) {
    const NetplayRbEngine& e = g_rbe;
    const bool ring_has = e.snaps && mbe_snap_ring_has(e.snaps, tick);
    if (e.pin_valid && e.pin_tick == tick && e.pin_data && !ring_has) {
        g_rbfmv.kf_ready = 1;
        return 1;
    }
    if (ring_has) {
        size_t len = 0;
        const uint8_t* img = mbe_snap_ring_peek(e.snaps, tick, &len);
        if (img && !(e.pin_valid && e.pin_tick == tick && e.pin_data == img)) {
            // The pin owns its own copy; the ring keeps its image.
            auto* copy = static_cast<uint8_t*>(std::malloc(len ? len : 1));
            if (!copy) return 0;
            std::memcpy(copy, img, len);
            rbe_pin_free();
            g_rbe.pin_data = copy;
            g_rbe.pin_size = len;
            g_rbe.pin_tick = tick;
            g_rbe.pin_valid = 1;
            g_rbfmv.kf_ready = 1;
            return 1;
        }
    }
    return 0;
}

// Meant to be called repeatedly, each call moving at most one stage: send the probe, wait for the
// answers, then seal or start the transfer. kf_ready stops it.
void rb_media_kf_host_drive() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    MNetSession* s = rbe_session();
    if (!s || !kf_running() || f.kf_ready || rbe_local_slot() != 0) return;
    // A transfer this drive did not start occupies the session, so the probe waits for a later
    // call.
    if (mnet_session_state_busy(s) && !f.kf_sending) return;
    const uint32_t L = kf_load();
    size_t len = 0;
    const uint8_t* img = e.snaps ? mbe_snap_ring_peek(e.snaps, L, &len) : nullptr;
    if (!img && e.pin_valid && e.pin_tick == L && e.pin_data) {
        img = e.pin_data;
        len = e.pin_size;
    }
    if (!img) {
        // Logged once per load tick; the drive keeps looking on later calls without repeating the
        // line.
        if (f.no_snap_logged != L) {
            f.no_snap_logged = L;
            rbe_say("psxmorvek: rb MEDIA-KF host — no snap at load=%u\n", L);
        }
        return;
    }
    const uint32_t bios = e.b.bios_identity ? *e.b.bios_identity : 0;
    const uint32_t entry = e.b.entry_pc ? *e.b.entry_pc : 0;
    // The image check below needs both words, so an unset one ends the episode rather than sending
    // an unchecked image.
    if (!bios || !entry) {
        rbe_say("psxmorvek: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n", bios, entry);
        rb_abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char err[256] = {};
    if (!boot_state_check_buffer(img, len, bios, entry, err, sizeof err)) {
        rbe_say("psxmorvek: rb MEDIA-KF host — snap reject load=%u — %s\n", L, err[0] ? err : "unknown");
        rb_abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (!f.kf_host_armed) {
        const uint32_t sum = mnet_checksum(img, len);
        // If the session does not accept the probe, kf_host_armed stays 0 and the next call tries
        // again.
        if (mnet_session_state_probe(s, kKfKind, 0, uint32_t(len), sum) == 0) {
            f.kf_host_armed = 1;
            rbe_say("psxmorvek: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", L, len, sum);
        }
        return;
    }
    if (f.kf_sending) return;
    int all = 0;
    if (!mnet_session_state_probe_take_reply(s, &all)) return;
    mnet_session_state_probe_finish(s);
    f.kf_host_armed = 0;  // the probe is answered and over
    if (!all) {
        // kf_host_armed is already cleared, so after a failed start the next call begins again
        // with a new probe.
        if (mnet_session_state_begin(s, kKfKind, 0, img, uint32_t(len)) != 0) {
            rbe_say("psxmorvek: rb MEDIA-KF begin FAILED load=%u\n", L);
            return;
        }
        f.kf_sending = 1;
        // Sealing sets kf_ready, so the host stops being busy while the image is still going out.
        // kf_sending stays up until the session step sees the transfer finish.
        rb_media_kf_seal_local(L);
        rbe_say("psxmorvek: rb MEDIA-KF transfer start load=%u bytes=%zu\n", L, len);
        return;
    }
    rb_media_kf_seal_local(L);
    // The maximum keeps the matched-through tick from moving back when an older load matches.
    f.crc_peer_match_through = std::max(f.crc_peer_match_through, L);
    rbe_say("psxmorvek: rb MEDIA-KF hash match load=%u — local pin sealed\n", L);
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
    NetplayRbEngine& e = g_rbe;
    if (!kf_running() || !e.snaps) return 0;
    const uint32_t L = kf_load();
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(e.snaps, L, &len);
    // The length is compared first, so the checksum is computed only for an image of the right
    // size.
    if (!img || len != size || mnet_checksum(img, len) != checksum) return 0;
    if (!L || !size) return 0;
    rb_media_crc_note(L, size, checksum);
    // The answer is whether the image could be sealed, not just whether it matched. If the pin
    // copy fails, the host is told of a miss and sends its image.
    const int sealed = rb_media_kf_seal_local(L);
    if (sealed) g_rbfmv.crc_peer_match_through = std::max(g_rbfmv.crc_peer_match_through, L);
    return sealed;
}

// Returns 1 whenever the image belonged to a key-frame episode, even if it was rejected or could
// not be installed; 0 means there was no such episode or no session. A null image seals what this
// side already holds, and an image arriving after kf_ready is dropped.
int psx_netplay_rb_media_kf_on_ready(const uint8_t* image, size_t size) {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    if (!f.kf_episode || !rbe_session()) return 0;
    const uint32_t L = kf_load();
    if (!f.kf_ready && image) {
        // Checked also when the integrity words are unset: the host refuses
        // such an image, so an unchecked one never goes in here either.
        const uint32_t bios = e.b.bios_identity ? *e.b.bios_identity : 0;
        const uint32_t entry = e.b.entry_pc ? *e.b.entry_pc : 0;
        char err[256] = {};
        if (!bios || !entry || !boot_state_check_buffer(image, size, bios, entry, err, sizeof err)) {
            rbe_say("psxmorvek: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", L, size,
                    !bios || !entry ? "integrity unset"
                    : err[0]        ? err
                                    : "unknown");
            f.kf_sending = 0;
            rb_abort_episode("MEDIA-KF install integrity reject");
            return 1;
        }
        if (rb_install_media_kf_bytes(L, image, size))
            rbe_say("psxmorvek: rb MEDIA-KF installed load=%u bytes=%zu\n", L, size);
        else rbe_say("psxmorvek: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", L, size);
    } else if (!image) {
        rb_media_kf_seal_local(L);
    }
    f.kf_sending = 0;
    return 1;
}

int psx_netplay_rb_media_kf_busy() { return kf_running() && !g_rbfmv.kf_ready; }

uint32_t psx_netplay_rb_media_crc_count() { return g_rbfmv.crc_n; }

// On a miss the outputs are left untouched, so callers must look at the return value.
int psx_netplay_rb_media_crc_find(uint32_t tick, uint32_t* size, uint32_t* checksum) {
    const NetplayRbFmv& f = g_rbfmv;
    for (uint32_t i = 0; i < f.crc_n; ++i) {
        const RbMediaCrc& c = f.crc[(f.crc_head + kRbMediaCrcs - 1 - i) % kRbMediaCrcs];
        if (c.tick != tick) continue;
        if (size) *size = c.size;
        if (checksum) *checksum = c.checksum;
        return 1;
    }
    return 0;
}

void rb_media_kf_forget() {
    NetplayRbFmv& f = g_rbfmv;
    // A probe of an episode that ended would hold the session's transfers.
    if (MNetSession* s = rbe_session(); s && f.kf_host_armed && !f.kf_sending) mnet_session_state_probe_finish(s);
    // The flags are cleared after the probe is finished, because that decision reads kf_host_armed
    // and kf_sending.
    f.kf_episode = f.kf_ready = f.kf_host_armed = f.kf_sending = 0;
}

void rb_media_kf_guest_give_up() {
    MNetSession* s = rbe_session();
    // An image already on its way is still taken (and let go) when it lands.
    if (!s || rbe_local_slot() == 0 || mnet_session_state_inbound_mask(s)) return;
    if (mnet_session_state_probe_drop(s, kKfKind))
        rbe_say("psxmorvek: rb MEDIA-KF probe dropped load=%u (episode ended)\n", kf_load());
}

// Handles both directions in one pass: a guest answers a pending probe, then any finished transfer
// is taken. Transfers of another kind are not processed here.
void rb_media_kf_session_step() {
    MNetSession* s = rbe_session();
    NetplayRbFmv& f = g_rbfmv;
    if (!s) return;
    int kind = -1, tag = -1;
    uint32_t size = 0, sum = 0;
    // The probe waits for this side's begin of the same episode.
    if (rbe_local_slot() != 0 && kf_running() && mnet_session_state_probe_pending(s, &kind, &tag, &size, &sum) &&
        kind == kKfKind) {
        const int match = forced_miss() ? 0 : psx_netplay_rb_media_kf_probe_match(size, sum);
        mnet_session_state_probe_reply(s, match);
        rbe_say("psxmorvek: rb MEDIA-KF probe answer load=%u bytes=%u crc=%08x match=%d%s\n", kf_load(), size, sum,
                match, forced_miss() ? " (PSX_NET_RB_MEDIA_KF_MISS)" : "");
    }
    int from = -1;
    const uint8_t* data = nullptr;
    if (!mnet_session_state_take_ready_from(s, &from, &kind, &tag, &data, &size) || kind != kKfKind) return;
    if (from == rbe_local_slot()) {
        // The host's sending reached every peer.
        mnet_session_state_finish(s, 0);
        if (f.kf_sending) rbe_say("psxmorvek: rb MEDIA-KF transfer done load=%u bytes=%u\n", kf_load(), size);
        f.kf_sending = 0;
        return;
    }
    // Only the host's image counts.
    if (from != 0 || !psx_netplay_rb_media_kf_on_ready(data, size))
        rbe_say("psxmorvek: rb MEDIA-KF ignoring an image from seat %d (%u bytes; no key-frame episode)\n", from, size);
    // Called last because data comes from the session, and the install has made its own copies by
    // now.
    mnet_session_state_finish(s, 0);
}

void rb_platform_kf_stream_step() {
    NetplayRbEngine& e = g_rbe;
    NetplayRbFmv& f = g_rbfmv;
    MNetSession* s = rbe_session();
    if (!s || !(e.platform_nondet || e.fmv_desync_hold) || !psx_netplay_rb_fmv_media_kf()) return;
    // Only the host side streams, and never while an episode or a state transfer is running.
    if (psx_netplay_rb_active() || mnet_session_state_busy(s) || rbe_local_slot() > 0) return;
    if (mnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr)) return;
    const uint32_t sim = rbe_live_tick();
    if (sim < f.platform_kf_next_sim) return;
    MNetHashCheck* h = e.b.hash_check;
    uint32_t mm = 0;
    // No mismatch is on record, so the next look is 16 ticks away: at sim 500 that is 516.
    if (h && !mnet_hc_peek_mismatch(h, &mm, nullptr, nullptr)) {
        f.platform_kf_next_sim = sim + 16;
        return;
    }
    // Without a hash check the live tick stands in for the fork, with 1 in place of 0 so that mm
    // is never zero.
    if (!mm) mm = sim ? sim : 1;
    if (e.platform_accepted_fork && mm == e.platform_accepted_fork) {
        f.platform_kf_next_sim = sim + 16;
        return;
    }
    // A fork at the last heal's tick, or right after the kept tick, means the earlier heal did not
    // move it: with platform_keep_tick 300, a fork at 301 counts as stuck.
    if ((f.heal_fork_tick && mm == f.heal_fork_tick) || (f.platform_keep_tick && mm == f.platform_keep_tick + 1)) {
        // The fork stands where a heal already went: heal again at the tip.
        if (mm < sim) {
            rbe_say("psxmorvek: rb KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", mm, sim, sim);
            mm = sim;
        }
        // Six stuck heals in a row are allowed; the seventh accepts the fork instead. A fork
        // elsewhere resets the count.
        if (++f.platform_kf_stream_count > 6) {
            rbe_say("psxmorvek: rb KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", mm,
                    f.platform_kf_stream_count, sim);
            // The kept tick moves up to just before the live one: keep 300 at sim 500 becomes 499.
            const uint32_t keep = f.platform_keep_tick < sim ? sim - 1 : f.platform_keep_tick;
            rb_post_fmv_platform_accept(keep, mm, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        f.platform_kf_stream_count = 0;
    }
    f.request_heal = 1;
    f.heal_loop_count = 0;
    f.platform_kf_next_sim = sim + 16;
    rbe_say("psxmorvek: rb KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n", mm, mm, sim,
            f.platform_kf_stream_count);
    psx_netplay_rb_begin_rewind(mm, rbe_seat_count() > 1 ? 1 : 0);
}
