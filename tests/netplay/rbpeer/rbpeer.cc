// A rollback player on the toy console, for the engine's process cases: one
// session over UDP (the real transport and link simulator), the rollback
// engine bound to it, and a small driver in the match's calling order. Each
// frame: the session pump with the peer's commits into the hash check and
// the engine's pump; the scheduler's pre-admission, then the tick admitted,
// or run on the peer's previous pad where the scheduler predicts; at the
// tick's end its commit once its inputs are real, the engine's pump, the
// snapshot request and the poll's save, and the watermark. Every committed
// tick's core digest goes to the digest file, so two processes can be
// compared. The pads are idle: a guess that proves wrong ends the run (this
// driver does not correct guesses), which an idle run never meets.
//
//   rbpeer --slot N --bind ADDR --peer ADDR --digests FILE [--ticks T] [--delay D]
//          [--boot-skew 1] [--fail-save-from T] [--bad-pc-from T] [--rewind-every N]
//          [--hold-ms MS] [--deadline-ms MS]
//
// --rewind-every N loads a snapshot 8 or more ticks back every N ticks and
// runs the ticks again on their pads (the resume jumps back into the frame
// loop), checking each digest equals its first run's. PSX_*, MBE_* and
// MNET_* variables are handed to the option layer, as kestravo's table does.
#include <chrono>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mnet_hash_check.h"
#include "mnet_input.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_mnet.h"
#include "psx_net_pad.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_snap_ring.h"
#include "toy_console.h"

extern char** environ;

namespace {

constexpr uint32_t kRing = 1024;
constexpr int32_t kPredictionDepth = 8;
constexpr uint32_t kPredictFloor = 2;  // ticks 0 and 1 are the boot gate's
constexpr uint32_t kCommitEchoes[] = {3, 9};
constexpr uint32_t kRewindBack = 8;

struct Driver {
    // the binding lent to the engine
    MNetSession* session;
    CPUState* cpu;
    MNetInputHistory history;
    MNetHashCheck hc;
    uint32_t bios_identity, entry_pc, peer_seats;
    int32_t seats, slot, delay, pred_depth, raised_floor;
    // the run
    uint32_t ticks, rewind_every;
    uint64_t hold_ms, deadline_ms;
    std::FILE* digests;
    PsxNetPad admitted[2];
    PsxNetPad pads[kRing][2];
    uint32_t pad_tick[kRing];
    uint8_t predicted[kRing];
    uint32_t core[kRing];
    uint32_t core_tick[kRing];  // +1: the tick whose core is kept
    uint32_t tick;  // the next tick to run
    uint32_t final_next;  // the next tick whose commit waits
    uint32_t pred_oldest;  // no row below it is an unchecked guess
    uint32_t peer_next;  // the peer's commits are taken through here
    uint32_t predicts, holds, waits, commits;
    // the self-check's rewind
    int32_t replaying;
    uint32_t replay_next, replay_tip, replay_load, rewinds, rewind_diffs;
    int32_t failed;
    uint64_t t0, done_at;  // the run's start and its own last commit (wall clock)
};
Driver s_d;

uint64_t wall_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

PsxNetPad idle_pad() {
    PsxNetPad p = kEmptyNetPad;
    p.valid = 1;
    return p;
}

PsxNetPad pad_of(const MNetInputRecord& rec) {
    PsxNetPad pad = idle_pad();
    if (rec.present && rec.len >= sizeof(PsxNetPad)) std::memcpy(&pad, rec.payload, sizeof pad);
    return pad;
}

void sample(uint32_t, MNetInputRecord* rec, void*) {
    const PsxNetPad p = idle_pad();
    rec->len = sizeof p;
    std::memcpy(rec->payload, &p, sizeof p);
}

void publish(uint32_t, const MNetInputRecord* rows, int count, void*) {
    for (int i = 0; i < 2; ++i) s_d.admitted[i] = i < count ? pad_of(rows[i]) : idle_pad();
}

void apply_frame_slot(int seat, uint32_t, uint16_t buttons, int8_t lx, int8_t ly, uint8_t pad_type, uint8_t rx,
                      uint8_t ry, int) {
    if (seat < 0 || seat > 1) return;
    PsxNetPad p = idle_pad();
    p.buttons = buttons;
    p.lx = uint8_t(lx), p.ly = uint8_t(ly), p.rx = rx, p.ry = ry, p.type = pad_type;
    s_d.admitted[seat] = p;
    toy::set_ports(s_d.admitted);
}

bool peer_real(uint32_t tick, PsxNetPad* out) {
    MNetInputRecord rec{};
    if (!mnet_session_peek_remote_input(s_d.session, 1 - s_d.slot, tick, &rec) || !rec.present) return false;
    *out = pad_of(rec);
    return true;
}

// The peer's commits in tick order into the hash check (tick 0's also to the boot gate).
void take_peer_commits() {
    uint32_t tick = 0, digest = 0;
    while (mnet_session_take_rb_frame_commit(s_d.session, &tick, &digest)) {
        if (mnet_session_rb_last_take_from(s_d.session) != 1 - s_d.slot) continue;
        mnet_hc_note_peer(&s_d.hc, tick, digest);
        if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
        if (tick + 1 > s_d.peer_next) s_d.peer_next = tick + 1;
    }
    while (mnet_session_take_rb_resolved(s_d.session, &tick))
        psx_netplay_rb_apply_peer_resolved(mnet_session_rb_last_take_from(s_d.session), tick);
}

// A finished tick whose inputs are all real: its digest to the peer, the
// hash check and the digest file, in tick order.
void release_final() {
    Driver& d = s_d;
    while (d.final_next < d.tick) {
        const uint32_t t = d.final_next, i = t % kRing;
        if (d.core_tick[i] != t + 1 || d.predicted[i]) break;
        mnet_session_send_rb_frame_commit(d.session, t, d.core[i]);
        for (const uint32_t back : kCommitEchoes)
            if (t >= back) mnet_session_send_rb_frame_commit(d.session, t - back, d.core[(t - back) % kRing]);
        mnet_hc_note_local(&d.hc, t, d.core[i]);
        if (t == 0) psx_netplay_rb_boot_dig0_note_local(d.core[i]);
        if (t < d.ticks) std::fprintf(d.digests, "%u %08x\n", t, d.core[i]);
        ++d.commits;
        ++d.final_next;
    }
}

// The guesses whose real input came; a wrong one ends the run.
void check_predictions() {
    Driver& d = s_d;
    uint32_t t = d.pred_oldest;
    for (; t < d.tick; ++t) {
        const uint32_t i = t % kRing;
        if (d.pad_tick[i] != t || !d.predicted[i]) continue;
        PsxNetPad real{};
        if (!peer_real(t, &real)) break;
        if (std::memcmp(&real, &d.pads[i][1 - d.slot], sizeof real) != 0) {
            say("rbpeer: guess wrong tick=%u guessed=%04x came=%04x (this driver does not correct guesses)\n", t,
                d.pads[i][1 - d.slot].buttons, real.buttons);
            d.failed = 3;
            return;
        }
        d.predicted[i] = 0;
    }
    d.pred_oldest = t;
    release_final();
}

void maybe_rewind(uint32_t t);

// The end of tick `t`, in the match's order: the commit, the engine's pump,
// the snapshot request and the poll's save, then the watermark.
void frame_end(uint32_t t) {
    Driver& d = s_d;
    const uint32_t core = netplay_core_digest(d.cpu);
    const uint32_t i = t % kRing;
    if (d.replaying) {
        psx_netplay_rb_note_replayed_tick();
        if (d.core_tick[i] == t + 1 && d.core[i] != core) {
            if (!d.rewind_diffs) say("rbpeer: rewind audit tick=%u first=%08x again=%08x\n", t, d.core[i], core);
            ++d.rewind_diffs;
        }
    } else {
        d.core[i] = core;
        d.core_tick[i] = t + 1;
        check_predictions();
    }
    psx_netplay_rb_episode_pump();
    psx_netplay_rb_request_snap(t);
    if (!d.replaying) maybe_rewind(t);
    psx_netplay_rb_take_pending_save();
    psx_netplay_rb_heal_agreed_watermark_if_aged_out();
    psx_netplay_rb_advance_agreed_watermark_from_hc();
}

void run_tick(uint32_t t, const PsxNetPad pads[2]) {
    toy::set_ports(pads);
    toy::step(t);
    frame_end(t);
}

// The self-check: every N final ticks, back to a snapshot at least 8 ticks
// below and the ticks run again; the resume does not return.
void maybe_rewind(uint32_t t) {
    Driver& d = s_d;
    if (!d.rewind_every || t < 48 || t % d.rewind_every || d.final_next != t + 1) return;
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    uint32_t load = t - kRewindBack;
    while (load + 32 > t && !mbe_snap_ring_has(ring, load)) --load;
    if (!mbe_snap_ring_has(ring, load) || !psx_netplay_rb_rewind_load(load)) {
        say("rbpeer: rewind tick=%u found no snapshot to load\n", t);
        d.failed = 6;
        return;
    }
    d.replaying = 1;
    d.replay_load = load;
    d.replay_next = load + 1;
    d.replay_tip = t;
    toy::set_ports(d.pads[(load + 1) % kRing]);
    psx_netplay_rb_rewind_resume();
    say("rbpeer: rewind load=%u could not resume\n", load);
    d.failed = 6;
    d.replaying = 0;
}

// One try at the next tick: 1 a tick ran.
int admit_once() {
    Driver& d = s_d;
    const uint32_t sim = d.tick;
    const int peer = 1 - d.slot;
    np_sched_sync_delay_from_session();
    MNetSessionStats st{};
    mnet_session_get_stats(d.session, &st);
    const uint32_t wire = np_sched_wire_for_sim(sim);
    if (np_sched_pre_admit(sim, wire, &st)) {
        ++d.holds;
        mnet_session_keep_confirms(d.session);
        return 0;
    }
    if (mnet_session_try_admit(d.session, sim)) {
        mnet_session_advance(d.session);
        const uint32_t i = sim % kRing;
        d.pads[i][0] = d.admitted[0];
        d.pads[i][1] = d.admitted[1];
        d.pad_tick[i] = sim;
        d.predicted[i] = 0;
        np_sched_note_remote_hit(peer, wire);
        np_sched_post_admit(1);
        d.tick = sim + 1;
        run_tick(sim, d.pads[i]);
        return 1;
    }
    // The peer's input came and only its confirm is missing: the tick runs on
    // the real rows (the confirm still checks them when it comes). Else the
    // scheduler decides between waiting and a guess of the peer's previous pad.
    PsxNetPad real{};
    const bool came = peer_real(sim, &real);
    if (!came) {
        const char* reason = nullptr;
        if (np_sched_on_remote_miss(peer, sim, wire, &st, d.pred_depth, &reason)) {
            ++d.waits;
            return 0;
        }
        if (sim < kPredictFloor || d.tick - d.pred_oldest >= uint32_t(d.pred_depth)) return 0;
    }
    MNetInputRecord own{};
    if (!mnet_session_peek_input(d.session, d.slot, sim, &own) || !own.present) return 0;
    const uint32_t i = sim % kRing;
    d.pads[i][d.slot] = pad_of(own);
    d.pads[i][peer] = came ? real : d.pads[(sim - 1) % kRing][peer];
    d.pad_tick[i] = sim;
    d.predicted[i] = came ? 0 : 1;
    if (came) np_sched_note_remote_hit(peer, wire);
    else ++d.predicts;
    mnet_session_advance(d.session);
    d.tick = sim + 1;
    run_tick(sim, d.pads[i]);
    return 1;
}

void bind_engine() {
    Driver& d = s_d;
    d.cpu = toy::cpu();
    d.bios_identity = 0x70790001;
    d.entry_pc = 0x80010000;
    d.seats = 2;
    d.pred_depth = kPredictionDepth;
    d.peer_seats = 1u << (1 - d.slot);
    mnet_ih_reset(&d.history, 2);
    mnet_hc_reset(&d.hc);
    PsxNetplayRbBinding b{};
    b.session = &d.session;
    b.cpu = &d.cpu;
    b.history = &d.history;
    b.hash_check = &d.hc;
    b.bios_identity = &d.bios_identity;
    b.entry_pc = &d.entry_pc;
    b.seat_count = &d.seats;
    b.local_slot = &d.slot;
    b.input_delay = &d.delay;
    b.apply_frame_slot = apply_frame_slot;
    b.peer_seats = &d.peer_seats;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    const NpSchedConfig sc = {&d.session, &d.delay, &d.pred_depth, &d.slot, &d.raised_floor};
    np_sched_bind(&sc);
    np_sched_real_delay_enabled();  // the consumption line, once
}

}  // namespace

int main(int argc, char** argv) {
    Driver& d = s_d;
    std::string bind, to, digests;
    toy::Switches sw;
    d.ticks = 300;
    d.delay = 3;
    d.hold_ms = 3500;
    d.deadline_ms = 50000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        const auto n = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        if (k == "--slot") d.slot = int32_t(n);
        if (k == "--bind") bind = v;
        if (k == "--peer") to = v;
        if (k == "--digests") digests = v;
        if (k == "--ticks") d.ticks = n;
        if (k == "--delay") d.delay = int32_t(n);
        if (k == "--boot-skew") sw.boot_skew = int(n);
        if (k == "--fail-save-from") sw.fail_save_from = n;
        if (k == "--bad-pc-from") sw.bad_pc_from = n;
        if (k == "--rewind-every") d.rewind_every = n;
        if (k == "--hold-ms") d.hold_ms = n;
        if (k == "--deadline-ms") d.deadline_ms = n;
    }
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = kv.substr(0, eq);
        if (name.rfind("PSX_", 0) == 0 || name.rfind("MBE_", 0) == 0 || name.rfind("MNET_", 0) == 0)
            psx_host_option_set(name.c_str(), kv.c_str() + eq + 1);
    }
    d.digests = std::fopen(digests.c_str(), "w");
    if (!d.digests) {
        std::fprintf(stderr, "rbpeer: cannot write %s\n", digests.c_str());
        return 2;
    }
    toy::boot(sw);
    MNetSessionConfig cfg{};
    cfg.slot_count = 2;
    cfg.local_slot = uint8_t(d.slot);
    cfg.input_delay = uint8_t(d.delay);
    cfg.resend_depth = 3;
    cfg.session_id = 0x7B0E;
    cfg.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    d.session = mnet_session_create(&cfg, &cb);
    if (!d.session || mnet_session_start_lan(d.session, bind.c_str(), to.empty() ? nullptr : to.c_str()) != 0) {
        std::fprintf(stderr, "rbpeer: cannot start on %s\n", bind.c_str());
        return 2;
    }
    bind_engine();
    if (!psx_netplay_rb_running()) {
        say("rbpeer: the engine did not start\n");
        return 2;
    }
    d.t0 = wall_ms();
    // A resume (the self-check's rewind) comes back here with the loaded state.
    if (setjmp(toy::frame_loop())) say("rbpeer: resumed at pc=%08x\n", d.cpu->pc);
    toy::arm_resume(true);
    while (!d.failed) {
        if (d.replaying) {
            const uint32_t t = d.replay_next++;
            run_tick(t, d.pads[t % kRing]);
            if (t == d.replay_tip) {
                d.replaying = 0;
                ++d.rewinds;
                if (d.rewind_diffs) d.failed = 7;
                else if (d.rewinds == 1) say("rbpeer: rewind load=%u tip=%u ran again alike\n", d.replay_load, t);
            }
            continue;
        }
        const uint64_t now = wall_ms();
        if (now - d.t0 > d.deadline_ms) {
            say("rbpeer: deadline at tick=%u final=%u stall=%s\n", d.tick, d.final_next, np_sched_admit_stall_tag());
            d.failed = 5;
            break;
        }
        mnet_session_pump(d.session);
        take_peer_commits();
        check_predictions();
        psx_netplay_rb_episode_pump();
        if (d.final_next >= d.ticks) {
            if (!d.done_at) d.done_at = now;
            // The peer still needs our confirms and commits of its last ticks.
            if (d.peer_next >= d.ticks || now - d.done_at > 3000) break;
        }
        if (!mnet_session_is_running(d.session)) {
            mnet_session_wait_recv(d.session, 1);
            continue;
        }
        if (admit_once()) continue;
        const uint64_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
        if (since && psx_netplay_rb_now_ms() - since >= d.hold_ms) {
            say("rbpeer: held stall=%s boot_mismatch_ms=%llu\n", np_sched_admit_stall_tag(),
                static_cast<unsigned long long>(psx_netplay_rb_now_ms() - since));
            d.failed = 4;
            break;
        }
        mnet_session_wait_recv(d.session, 1);
    }
    toy::arm_resume(false);
    mnet_session_send_bye(d.session);
    uint32_t agreed = 0;
    psx_netplay_rb_agreed(&agreed);
    MbeSnapRing* ring = psx_netplay_rb_snap_ring();
    say("rbpeer: end committed=%u predicted=%u holds=%u waits=%u rewinds=%u agreed=%u snaps=%u newest=%u resumes=%u "
        "ms=%llu\n",
        d.commits, d.predicts, d.holds, d.waits, d.rewinds, agreed, psx_netplay_rb_snap_count(),
        mbe_snap_ring_newest_tick(ring), toy::resumes(), static_cast<unsigned long long>(wall_ms() - d.t0));
    np_sched_bind(nullptr);
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    mnet_session_destroy(d.session);
    std::fclose(d.digests);
    return d.failed;
}
