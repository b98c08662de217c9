// Autocapture: once a presented frame, whether enough new code ran from RAM
// to write a capture, the writer thread, and the hand-over of a committed
// capture to the compile driver. Capturing only reads the evidence, so the
// guest never sees it. The evidence is not cleared after a write: every
// capture holds all code seen so far, so the latest file alone is what the
// compile step needs.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "psx_cdrom.h"
#include "psx_debug.h"
#include "psx_host_time.h"
#include "psx_interp.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_capture.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_toolchain.h"

namespace {

uint64_t own_frame() { return s_frame_count; }
uint64_t own_now() { return psx_host_mono_ms(); }
uint64_t own_dispatches() { return g_dirty_ram.window_dispatches; }
uint64_t own_insns() { return g_dirty_ram_insns_run; }
int own_fast_loading() { return turbo_loads_engaged() ? 1 : 0; }
uint64_t own_write(const OverlayCaptureSnapshot& snap, uint64_t seq) {
    return overlay_capture_write_and_commit(snap, "autocap", seq);
}
const OverlayAutocaptureSources kOwn = {own_frame,
                                        own_now,
                                        own_dispatches,
                                        own_insns,
                                        overlay_loader_entry_count,
                                        own_fast_loading,
                                        overlay_capture_take,
                                        own_write,
                                        overlay_autocompile_request,
                                        overlay_autocompile_busy,
                                        overlay_autocompile_configured,
                                        overlay_autocompile_failure_count,
                                        overlay_autocompile_take_futile};

// One snapshot being written, or written and failed and waiting to be
// written again.
struct Job {
    std::unique_ptr<OverlayCaptureSnapshot> snap;
    uint64_t seq = 0, retry_frame = 0, retry_ms = 0;
    uint32_t attempts = 0;
};

struct Autocap {
    const OverlayAutocaptureSources* src = &kOwn;
    bool enabled = false;
    OverlayAutocapture gate;
    int gate_hit = 0;
    std::thread writer;
    std::atomic<int> write_state{0};  // 0 idle, 1 writing, 2 written
    std::atomic<uint64_t> written_sig{0};
    std::unique_ptr<Job> job;
    uint64_t pending_sig = 0, retry_frame = 0;
    uint32_t attempts = 0;
    uint64_t sig_at_req = 0;
    int reg_at_req = -1;
    uint32_t backoff = 1, futile = 0, triggers = 0;
    // A replay paces the captures (1, or 2 with latest-only): it asks for
    // them at its recorded boundaries instead of the sampling, retries on
    // the clock and gives up after a few failures. The observer hears of
    // every write that starts.
    int paced = 0;
    void (*observer)() = nullptr;
    uint32_t initial_failures = 0;
    // A way out that skips the shutdown must not end in std::terminate.
    ~Autocap() {
        if (writer.joinable()) writer.detach();
    }
};
Autocap a;

void writer_main(const OverlayCaptureSnapshot* snap, uint64_t seq,
                 uint64_t (*write)(const OverlayCaptureSnapshot&, uint64_t)) {
    pthread_setname_np(pthread_self(), "ovl-capture-wr");
    a.written_sig.store(write(*snap, seq));
    a.write_state.store(2);
}

void start_writer() {
    a.write_state.store(1);
    a.writer = std::thread(writer_main, a.job->snap.get(), a.job->seq, a.src->write);
}

uint32_t provider_failures() { return a.src->failures ? a.src->failures() : 0; }

// A new snapshot of all evidence, written on the writer thread.
void write_start() {
    a.job = std::make_unique<Job>();
    a.job->snap = std::make_unique<OverlayCaptureSnapshot>(a.src->take());
    a.job->seq = overlay_capture_next_seq();
    start_writer();
    if (a.observer) a.observer();
}

void latest_only_update() { overlay_capture_set_latest_autocap_only(a.observer != nullptr || a.paced == 2); }

// 6 frames and 100 ms after the first failure, 6 frames more each time, 60
// frames and 1,000 ms from the tenth on.
void retry_delay(uint64_t f, uint64_t now, uint32_t* attempts, uint64_t* at_frame, uint64_t* at_ms) {
    ++*attempts;
    const uint64_t frames = std::min<uint64_t>(6ull * *attempts, 60);
    *at_frame = f + frames;
    if (at_ms) *at_ms = now + frames * 1000 / 60;
}

// A futile run was seen since the last accepted request.
bool last_futile_seen = false;

void provider_request(uint64_t f, uint64_t now) {
    if (!a.pending_sig || (!a.paced && f < a.retry_frame) || a.src->busy()) return;
    // The last compile found nothing new (its windows all published or
    // their failures recorded) and nothing registered since: this capture is
    // taken as futile once, so captures slow down while no new code runs.
    const bool last_futile = a.src->take_futile && a.src->take_futile() && a.src->registered() == a.reg_at_req;
    if (last_futile) last_futile_seen = true;
    if ((a.pending_sig == a.sig_at_req && a.src->registered() == a.reg_at_req) || last_futile) {
        // Nothing new since the last accepted compile: wait longer each time,
        // up to 128 times the write pacing.
        ++a.futile;
        if (a.backoff < 128) a.backoff *= 2;
        a.gate.next_ok_frame = f + uint64_t(a.backoff) * 300;
        a.gate.next_ok_ms = now + uint64_t(a.backoff) * 5000;
        a.pending_sig = 0;
        a.retry_frame = 0;
        a.attempts = 0;
        return;
    }
    const bool unavailable = !a.src->request || (a.paced && a.src->configured && !a.src->configured());
    if (!unavailable && a.src->request(now)) {
        ++a.triggers;
        // The wait starts over once something new registered; after a
        // futile run it keeps growing.
        if (!last_futile_seen || a.src->registered() != a.reg_at_req) a.backoff = 1;
        last_futile_seen = false;
        a.sig_at_req = a.pending_sig;
        a.reg_at_req = a.src->registered();
        a.pending_sig = 0;
        a.retry_frame = 0;
        a.attempts = 0;
        return;
    }
    if (a.paced) {
        ++a.attempts;
        const uint32_t failed = a.src->failures ? provider_failures() - a.initial_failures : a.attempts;
        if (failed > 2 || unavailable) {
            std::fprintf(stderr, "psxmorvek: replay overlay compiler could not start\n");
            a.pending_sig = 0;
            a.retry_frame = 0;
            a.attempts = 0;
        }
        return;
    }
    retry_delay(f, now, &a.attempts, &a.retry_frame, nullptr);
}

}  // namespace

bool overlay_autocapture_decide(OverlayAutocapture& g, uint64_t frame, uint64_t ms, uint64_t dispatches,
                                uint64_t insns) {
    if (g.sampled_once && frame - g.last_frame <= 119 && ms - g.last_ms <= 1999) {
        g.gate = 6;
        return false;
    }
    g.gate = 0;
    g.sampled_once = true;
    g.last_frame = frame;
    g.last_ms = ms;
    g.dispatch_delta = dispatches - g.last_dispatch;
    g.insns_delta = insns - g.last_insns;
    g.last_dispatch = dispatches;
    g.last_insns = insns;
    if (g.dispatch_delta <= 127 && g.insns_delta < 100000) return false;
    if (frame < g.next_ok_frame && ms < g.next_ok_ms) return false;
    g.next_ok_frame = frame + 300;
    g.next_ok_ms = ms + 5000;
    return true;
}

void overlay_autocapture_enable(bool on) { a.enabled = on; }

void overlay_autocapture_tick() {
    const uint64_t f = a.src->frame(), now = a.src->now_ms();
    overlay_autocompile_poll(now);
    if (a.write_state.load() == 2) {
        a.gate_hit = 1;
        a.writer.join();
        a.write_state.store(0);
        if (!a.job) return;
        if (const uint64_t sig = a.written_sig.load()) {
            a.job.reset();
            a.pending_sig = sig;
            a.retry_frame = f;
            a.attempts = 0;
            a.initial_failures = provider_failures();
            provider_request(f, now);
        } else {
            retry_delay(f, now, &a.job->attempts, &a.job->retry_frame, &a.job->retry_ms);
        }
        return;
    }
    if (a.job) {
        a.gate_hit = 2;
        if (a.paced) {
            // Left to the shutdown drain after its third try.
            if (a.job->attempts > 2 || now < a.job->retry_ms || a.write_state.load() != 0) return;
        } else if (f < a.job->retry_frame || a.write_state.load() != 0) {
            return;
        }
        // The same snapshot again, under a sequence of its own.
        a.job->seq = overlay_capture_next_seq();
        start_writer();
        return;
    }
    if (a.pending_sig) {
        a.gate_hit = 3;
        provider_request(f, now);
        return;
    }
    if (!a.enabled || a.paced) {
        a.gate_hit = 4;
        return;
    }
    if (a.write_state.load() != 0) {
        a.gate_hit = 5;
        return;
    }
    const bool go = overlay_autocapture_decide(a.gate, f, now, a.src->dispatches(), a.src->insns());
    a.gate_hit = a.gate.gate;
    if (!go || a.src->fast_loading() || a.src->busy()) return;
    write_start();
}

void overlay_autocapture_replay_set(int mode) {
    if (mode && !a.paced && a.job) a.job->attempts = 0;
    a.paced = mode;
    latest_only_update();
}

void overlay_autocapture_watch(void (*observer)()) {
    a.observer = observer;
    latest_only_update();
}

int overlay_autocapture_replay_capture() {
    if (!a.enabled || a.job || a.pending_sig) return 0;
    write_start();
    return 1;
}

int overlay_autocapture_replay_has_work() {
    if (a.write_state.load() != 0) return 1;
    if (a.job) return a.paced ? a.job->attempts <= 2 : a.src->frame() >= a.job->retry_frame;
    if (!a.pending_sig) return 0;
    return a.paced ? 1 : a.src->frame() >= a.retry_frame;
}

uint64_t overlay_autocapture_next_seq() { return overlay_capture_next_seq(); }

void overlay_autocapture_shutdown() {
    if (a.write_state.load() == 0) return;
    if (a.writer.joinable()) a.writer.join();
    a.job.reset();
    a.write_state.store(0);
}

void overlay_autocapture_set_sources(const OverlayAutocaptureSources* src) { a.src = src ? src : &kOwn; }

void overlay_autocapture_wait_writer() {
    while (a.write_state.load() == 1) std::this_thread::yield();
}

const char* overlay_autocapture_gate_name() {
    static const char* const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return a.gate_hit >= 0 && a.gate_hit <= 6 ? kNames[a.gate_hit] : "none";
}

OverlayAutocaptureStatus overlay_autocapture_status() {
    OverlayAutocaptureStatus s{};
    s.triggers = a.triggers;
    s.futile = a.futile;
    s.backoff = a.backoff;
    s.provider_attempts = a.attempts;
    s.next_ok_frame = a.gate.next_ok_frame;
    s.next_ok_ms = a.gate.next_ok_ms;
    s.provider_pending = a.pending_sig != 0;
    if (a.job) {
        s.job_waiting = true;
        s.write_attempts = a.job->attempts;
        s.retry_frame = a.job->retry_frame;
        s.retry_ms = a.job->retry_ms;
    }
    return s;
}

void overlay_autocapture_status_fields(std::string& out) {
    const OverlayAutocaptureStatus s = overlay_autocapture_status();
    char b[256];
    std::snprintf(b, sizeof b,
                  "\"autocap_gate\":\"%s\",\"autocap_triggers\":%u,\"autocap_futile\":%u,\"autocap_backoff\":%u,"
                  "\"autocap_write_attempts\":%u,\"autocap_next_ok_frame\":%llu",
                  overlay_autocapture_gate_name(), s.triggers, s.futile, s.backoff, s.write_attempts,
                  (unsigned long long)s.next_ok_frame);
    out += b;
    // The same state under the debug protocol's names: the last sample's
    // dispatch and instruction pressure, how long ago it was taken (wedged
    // when enabled and over 30 s), and the gates.
    const uint64_t now = a.src->now_ms();
    const uint64_t since = a.gate.sampled_once && now >= a.gate.last_ms ? now - a.gate.last_ms : now;
    char c[512];
    std::snprintf(c, sizeof c,
                  ",\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
                  "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
                  "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
                  "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u}",
                  a.enabled ? 1 : 0, s.triggers, s.futile, s.backoff, (unsigned long long)a.gate.dispatch_delta,
                  (unsigned long long)a.gate.insns_delta, a.enabled && since > 30000 ? 1 : 0,
                  overlay_autocapture_gate_name(), (unsigned long long)since, a.write_state.load() == 1 ? 1 : 0,
                  a.write_state.load(), s.job_waiting ? 1 : 0, s.write_attempts, s.provider_pending ? 1 : 0,
                  s.provider_attempts);
    out += c;
}

void overlay_autocapture_reset() {
    overlay_autocapture_wait_writer();
    if (a.writer.joinable()) a.writer.join();
    const OverlayAutocaptureSources* src = a.src;
    a.job.reset();
    a.write_state.store(0);
    a.written_sig.store(0);
    a.gate = OverlayAutocapture{};
    a.gate_hit = 0;
    a.pending_sig = a.retry_frame = a.sig_at_req = 0;
    a.attempts = 0;
    a.backoff = 1;
    a.reg_at_req = -1;
    a.futile = a.triggers = 0;
    last_futile_seen = false;
    a.enabled = false;
    a.paced = 0;
    a.observer = nullptr;
    a.initial_failures = 0;
    latest_only_update();
    a.src = src;
}
