// Host audio output: the pump between the SPU's output ring and the device,
// with flushes after timeline jumps, fades, volume, the fast-forward sink and
// the output gate.
#include "psx_host_audio.h"
#include "psx_host_options.h"
#include "psx_host_osd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_attach.h"
#include "psx_audio_trace.h"
#include "psx_irq_events.h"
#include "psx_sdl_audio.h"
#include "psx_services.h"
#include "psx_spu.h"
#include "psx_spu_shadow.h"

namespace {

// The whole output state, in one instance. The device callback touches only drc and drc_ready; the
// rest belongs to the pump and the control calls, so the audio lock is needed just around the
// ring.
struct HostAudio {
    uint32_t device;
    int16_t buf[HOST_AUDIO_BATCH_FRAMES * 2];
    VapRing drc;
    uint8_t drc_ready;  // written under the audio lock; read by the callback
    int32_t gate;
    // Set by host_audio_request_resync and taken by the next pump, which flushes the SPU's output.
    int32_t cycle_resync;
    // Makes the next pump adopt the ring's underrun count as its new baseline, so starvation
    // during a gap is not reported as a fault.
    int32_t unmute_resync;
    // Frames of fade-in still to be played; 0 means full gain.
    int32_t fadein_left;
    uint64_t prev_underruns;
    bool had_audio;
    uint64_t legacy_underruns, stream_clears, turbo_sink_frames;
    uint64_t resim_frames;  // frames of ticks run again, kept out of the output
    bool started;  // between host_audio_start and host_audio_shutdown
    HostAudioCaptureOps capture;
    int volume = 100;
    int legacy = -1;  // PSXMORVEK_AUDIO_LEGACY, read once
    int sync_enabled = 0;
    int sync_target = 70;
    int sync_diagnostics = 0;
    uint64_t device_closes = 0, bridge_initializations = 0;  // over the process's life
};
HostAudio s_host;
constexpr double kFadeFrames = HOST_AUDIO_FADE_FRAMES;

// Holds the device lock for a scope, so the early returns in the view functions release it too.
struct AudioLock {
    AudioLock() { psx_sdl_audio_lock(); }
    ~AudioLock() { psx_sdl_audio_unlock(); }
};

void trace_pcm_hook(uint32_t tap, const int16_t* frames, uint32_t count) { audio_trace_pcm(tap, frames, (int)count); }

// The mixer's gate: nothing is suppressed before the output starts.
int output_gate(uint64_t start_cycle, uint32_t frames) {
    // Tests started first, so frames refused before the start are not counted as resimulated
    // either.
    return s_host.started && spu_output_suppressed(start_cycle, frames);
}

// Pops up to n frames into the staging buffer and hands them to the capture.
uint32_t pop_staged(uint32_t n) {
    // The pop may yield fewer frames than asked, so callers go on with the returned count. The
    // capture sees the samples before any fade or volume is applied.
    n = spu_output_pop(s_host.buf, n);
    if (n && s_host.capture.frames) s_host.capture.frames(s_host.buf, n);
    return n;
}

// Sends the staged frames to the device: pushed into the ring, or queued.
void send_staged(uint32_t n) {
    HostAudio& h = s_host;
    if (!h.device || !n) return;
    if (audio_legacy_mode()) {
        // In legacy mode the host tap is recorded here, as there is no callback; otherwise
        // sdl_drc_callback records what the ring really gave out.
        audio_trace_pcm(AUDIO_TRACE_TAP_HOST, h.buf, (int)n);
        psx_sdl_audio_queue(h.buf, n * 4);
        h.had_audio = true;
    } else if (h.drc_ready) {
        AudioLock lock;
        vap_push(&h.drc, h.buf, (int)n);
    }
}

void catch_up_and_flush(bool* resynced) {
    // Catching up comes before the flush so that frames still owed from before the jump are
    // rendered and thrown away with the rest, not left to sound after it.
    spu_catch_up();
    *resynced = s_host.cycle_resync != 0;
    if (*resynced) {
        spu_output_flush();
        s_host.cycle_resync = 0;
    }
}

}  // namespace

bool audio_legacy_mode(void) {
    if (s_host.legacy < 0) {
        const char* e = psx_host_option("PSXMORVEK_AUDIO_LEGACY");
        // Unset, empty or starting with 0 means off; anything else turns legacy mode on.
        s_host.legacy = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    return s_host.legacy == 1;
}

// The option is read again at the next query. host_audio_start chooses between callback and queue
// from it, so reload before starting, not while the device is open.
void audio_legacy_mode_reload(void) { s_host.legacy = -1; }

// Frames run again (a self-check replay, a rollback replay or rewind) were
// heard the first time.
int spu_output_suppressed(uint64_t, uint32_t frames) {
    if (psx_services_resimulating()) {
        s_host.resim_frames += frames;
        return 1;
    }
    // Only the muted gate suppresses frames. Under the sink gate they are still produced, so that
    // the pump can pop and discard them.
    return s_host.gate == HOST_AUDIO_GATE_MUTED;
}

void sdl_drc_callback(void*, uint8_t* buf, int bytes) {
    HostAudio& h = s_host;
    const int frames = bytes / 4;
    // Before the ring exists, or if it failed to initialise, the device gets silence rather than
    // whatever the buffer held.
    if (!h.drc_ready || frames <= 0) {
        std::memset(buf, 0, (size_t)bytes);
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(buf);
    vap_pull(&h.drc, out, frames);
    if (bytes > frames * 4) std::memset(buf + frames * 4, 0, (size_t)(bytes - frames * 4));
    audio_trace_pcm(AUDIO_TRACE_TAP_HOST, out, frames);
}

// Scales the staged frames in place. The gain stops one step short of its end value: four frames
// from 1 to 0 get 1, 0.75, 0.5 and 0.25. The next batch's ramp starts at that end value, so a fade
// spread over several pumps has no repeated step.
void sdl_audio_gain_ramp(uint32_t frames, double from, double to) {
    if (!frames) return;
    if (frames > HOST_AUDIO_BATCH_FRAMES) frames = HOST_AUDIO_BATCH_FRAMES;
    const double step = (to - from) / frames;
    for (uint32_t f = 0; f < frames; ++f) {
        const double g = from + step * f;
        s_host.buf[2 * f] = (int16_t)(s_host.buf[2 * f] * g);
        s_host.buf[2 * f + 1] = (int16_t)(s_host.buf[2 * f + 1] * g);
    }
}

// Moves at most one batch from the SPU to the device: catch up, flush and stop if the timeline
// jumped, pop, then fade, volume and send. With sink set the frames are popped, and so captured,
// but not played.
void sdl_audio_pump(int sink) {
    HostAudio& h = s_host;
    const bool legacy = audio_legacy_mode();
    const bool dev = h.device != 0;
    uint32_t trace_value = 0;
    bool drop = false, resynced;
    if (!sink && dev && !legacy) {
        if (h.drc_ready) {
            VapStats st;
            double fill;
            {
                AudioLock lock;
                vap_get_stats(&h.drc, &st);
                fill = vap_fill_ms(&h.drc);
            }
            if (h.unmute_resync) {
                h.prev_underruns = st.underruns;
                h.unmute_resync = 0;
            } else if (st.underruns > h.prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, (uint32_t)(st.underruns - h.prev_underruns), 1);
                h.prev_underruns = st.underruns;
            }
            trace_value = (uint32_t)fill;
        }
        catch_up_and_flush(&resynced);
        if (resynced) {
            h.unmute_resync = 1;
            return;
        }
    } else if (!sink && dev) {
        // Legacy mode has no ring, so the device queue itself is the gauge: empty after audio has
        // been sent is an underrun, and too long a backlog makes this batch be popped but not
        // sent, which lets the queue drain.
        const uint32_t q = psx_sdl_audio_queued_size();
        if (q == 0 && h.had_audio) {
            ++h.legacy_underruns;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        }
        if (q > HOST_AUDIO_LEGACY_SKIP_BYTES) {
            audio_trace_event(AUDIO_EV_SKIP, q, 0);
            drop = true;
        }
        catch_up_and_flush(&resynced);
        if (resynced) {
            psx_sdl_audio_clear();
            ++h.stream_clears;
            return;
        }
        trace_value = q;
    } else {
        catch_up_and_flush(&resynced);
        if (resynced) {
            if (legacy && dev) {
                psx_sdl_audio_clear();
                ++h.stream_clears;
            } else {
                h.unmute_resync = 1;
            }
            return;
        }
    }

    uint32_t n = spu_output_available();
    if (!n) return;
    // The staging buffer holds one batch, so anything beyond that is dropped before the pop and
    // does not reach the capture.
    if (n > HOST_AUDIO_BATCH_FRAMES) {
        const uint32_t excess = n - HOST_AUDIO_BATCH_FRAMES;
        spu_output_drop(excess);
        if (sink) h.turbo_sink_frames += excess;
        n = HOST_AUDIO_BATCH_FRAMES;
    }
    audio_trace_event(AUDIO_EV_RENDER, n, trace_value);
    n = pop_staged(n);
    if (sink) {
        h.turbo_sink_frames += n;
        audio_trace_event(AUDIO_EV_SINK_DROP, n, 0);
        return;
    }
    if (!dev || drop) return;

    if (h.fadein_left > 0) {
        // Each batch covers its share of the fade: with a 1000-frame fade, all of it left and 250
        // frames staged, the gain runs from 0 to 0.25, and 750 frames remain for later pumps.
        const int32_t e = h.fadein_left;
        const int32_t k = (int32_t)n < e ? (int32_t)n : e;
        sdl_audio_gain_ramp((uint32_t)k, 1.0 - (double)e / kFadeFrames, 1.0 - (double)(e - k) / kFadeFrames);
        h.fadein_left -= k;
    }
    const int v = host_volume_get();
    // At 100 the samples pass unchanged. Below it the integer division truncates toward zero: 1001
    // at 50 becomes 500.
    if (v < 100) {
        for (uint32_t i = 0; i < n * 2; ++i) h.buf[i] = (int16_t)(h.buf[i] * v / 100);
    }
    send_staged(n);
}

void sdl_audio_pump_midframe(void) {
    if (s_host.gate == HOST_AUDIO_GATE_MUTED) return;
    sdl_audio_pump(s_host.gate == HOST_AUDIO_GATE_SINK ? 1 : 0);
}

void host_audio_attach_spu(int enhanced_audio) {
    spu_shadow_set_enabled(enhanced_audio);
    static const SpuHostOps kOps = {
        .shadow_enabled = spu_shadow_enabled,
        .shadow_process = spu_shadow_process,
        .shadow_reset = spu_shadow_reset,
        .pcm_tap = trace_pcm_hook,
        .output_suppressed = output_gate,
    };
    spu_attach_host(&kOps);
}

int host_audio_start(const HostAudioSettings* settings) {
    host_audio_shutdown();
    HostAudio& h = s_host;
    const HostAudioSettings cfg = settings ? *settings : HostAudioSettings{};
    audio_trace_init();
    // Switching sync off first restores the 70 ms target and clears diagnostics, so nothing
    // carries over from an earlier start. A target that the setter refuses then leaves 70 in
    // force.
    psx_audio_sync_set_enabled(0);
    if (cfg.audio_sync) {
        psx_audio_sync_set_enabled(1);
        if (cfg.audio_sync_target_ms) psx_audio_sync_set_target(cfg.audio_sync_target_ms);
        psx_audio_sync_set_diagnostics(cfg.audio_sync_diagnostics);
    }
    const int buffer_ms = cfg.audio_buffer_ms > 0 ? cfg.audio_buffer_ms : 180;
    const bool legacy = audio_legacy_mode();
    if (!cfg.headless_capture && psx_sdl_audio_init_subsystem() == 0) {
        const PsxSdlAudioSpec want = {
            .freq = HOST_AUDIO_RATE,
            .format = PSX_SDL_AUDIO_S16LSB,
            .channels = 2,
            .callback = legacy ? nullptr : sdl_drc_callback,
            .userdata = nullptr,
            .device = cfg.device,
        };
        PsxSdlAudioSpec have{};
        h.device = psx_sdl_audio_open(&want, &have);
        if (h.device) {
            if (!legacy) {
                VapConfig vc;
                vap_config_defaults(&vc);
                vc.channels = 2;
                vc.in_rate = HOST_AUDIO_RATE;
                // The ring converts from the SPU's rate to the one the device really opened with,
                // which may differ from the rate asked for.
                vc.out_rate = have.freq;
                // With sync on, the sync target replaces the buffer setting: no settings at all
                // gives 180 ms, sync without a target gives 70.
                vc.target_ms = psx_audio_sync_target(buffer_ms);
                AudioLock lock;
                // Set under the lock because the device is already open and its callback tests
                // this flag before pulling.
                h.drc_ready = vap_init(&h.drc, &vc) == VAP_OK;
                if (h.drc_ready) ++h.bridge_initializations;
            }
            audio_trace_set_tap_rate(AUDIO_TRACE_TAP_HOST, (uint32_t)have.freq);
            psx_sdl_audio_resume();
        }
    }
    h.started = true;
    static const PsxMidframeAudioOps kPump = {.pump = sdl_audio_pump_midframe};
    psx_set_midframe_audio_pump(&kPump);
    sdl_audio_pump_midframe();
    // 0 means no device, not a failed start: the pump is installed either way and a capture still
    // receives frames.
    return h.device ? 1 : 0;
}

void host_audio_shutdown(void) {
    HostAudio& h = s_host;
    // The pump is unhooked first so that nothing refills the output during teardown, and the
    // device is closed before the ring is freed, because its callback pulls from that ring.
    // Volume, capture and the running counters survive for the next start.
    psx_set_midframe_audio_pump(nullptr);
    if (h.started && h.resim_frames) {
        std::printf("psxmorvek: audio: %llu frames rendered for ticks run again kept out of the output\n",
                    (unsigned long long)h.resim_frames);
        std::fflush(stdout);
    }
    h.resim_frames = 0;
    h.started = false;
    if (h.device) {
        psx_sdl_audio_clear();
        psx_sdl_audio_close();
        ++h.device_closes;
    }
    psx_sdl_audio_quit_subsystem();
    h.device = 0;
    h.drc_ready = 0;  // the callback can no longer run
    vap_free(&h.drc);
    h.drc = VapRing{};
    h.gate = HOST_AUDIO_GATE_OPEN;
    h.cycle_resync = h.unmute_resync = h.fadein_left = 0;
    h.prev_underruns = 0;
    h.had_audio = false;
}

int32_t host_audio_gate(void) { return s_host.gate; }
// Only leaves a request. While the gate is muted the midframe pump returns early, so the request
// waits until it opens.
void host_audio_request_resync(void) { s_host.cycle_resync = 1; }
int32_t host_audio_fadein_left(void) { return s_host.fadein_left; }

void host_audio_mute_begin(void) {
    HostAudio& h = s_host;
    spu_catch_up();
    const uint32_t n = pop_staged(HOST_AUDIO_FADE_FRAMES);
    // From where the output stands now: the volume, less any fade-in still due.
    const double from = host_volume_get() / 100.0 * (1.0 - (double)h.fadein_left / kFadeFrames);
    // With volume 80 and half of a fade-in still due, the ramp starts at 0.4, so the mute goes on
    // from the present loudness without a jump. This path bypasses the pump, which is why the
    // volume is worked in here.
    sdl_audio_gain_ramp(n, from, 0.0);
    send_staged(n);
    audio_trace_event(AUDIO_EV_MUTE, n, 0);
    // Closed last: the catch-up above needs the gate as it was, or the frames for the fade-out
    // would themselves be suppressed.
    h.gate = HOST_AUDIO_GATE_MUTED;
}

void host_audio_mute_end(void) {
    HostAudio& h = s_host;
    h.fadein_left = HOST_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, HOST_AUDIO_FADE_FRAMES, 0);
    h.unmute_resync = 1;
    h.gate = HOST_AUDIO_GATE_OPEN;
}

void host_audio_fast_forward_begin(void) {
    if (s_host.gate == HOST_AUDIO_GATE_SINK) return;
    audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    s_host.gate = HOST_AUDIO_GATE_SINK;
}

void host_audio_fast_forward_end(void) {
    HostAudio& h = s_host;
    if (h.gate != HOST_AUDIO_GATE_SINK) return;
    h.gate = HOST_AUDIO_GATE_OPEN;
    // With sync on, the ring handles its own return from the sink, so neither the fade-in nor the
    // new underrun baseline is set. The other modes get both.
    if (!audio_legacy_mode() && psx_audio_sync_enabled() && h.drc_ready) {
        AudioLock lock;
        vap_resume_after_sink(&h.drc);
        return;
    }
    h.fadein_left = HOST_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, HOST_AUDIO_FADE_FRAMES, 2);
    h.unmute_resync = 1;
}

bool host_audio_attach_capture(const HostAudioCaptureOps* ops) {
    return psx_ops_attach(s_host.capture, ops, "HostAudioCaptureOps");
}

void host_audio_get_counters(HostAudioCounters* out) {
    if (!out) return;
    const HostAudio& h = s_host;
    *out = HostAudioCounters{h.device,        h.drc_ready,         h.legacy_underruns,
                             h.stream_clears, h.turbo_sink_frames, h.resim_frames};
}

void host_audio_ring_stats(VapStats* out) {
    // Without a ring the caller gets zeroed statistics, not stale ones.
    if (!out) return;
    if (!s_host.drc_ready) {
        *out = VapStats{};
        return;
    }
    AudioLock lock;
    vap_get_stats(&s_host.drc, out);
}

double host_audio_fill_ms(void) {
    if (!s_host.drc_ready) return 0.0;
    AudioLock lock;
    return vap_fill_ms(&s_host.drc);
}

void psx_audio_sync_set_enabled(int on) {
    s_host.sync_enabled = on ? 1 : 0;
    if (!on) {
        s_host.sync_target = 70;
        s_host.sync_diagnostics = 0;
    }
}
int psx_audio_sync_set_diagnostics(int on) { return s_host.sync_diagnostics = on ? 1 : 0; }
int psx_audio_sync_diagnostics(void) { return s_host.sync_enabled && s_host.sync_diagnostics; }

bool host_audio_buffer_view(HostAudioBufferView* out) {
    HostAudio& h = s_host;
    if (!h.device) return false;
    AudioLock lock;
    // Tested under the lock, which keeps the callback from moving the ring between the statistics
    // and the fill level. On false, out is left untouched.
    if (!h.drc_ready) return false;
    vap_get_stats(&h.drc, &out->stats);
    out->fill_ms = vap_fill_ms(&h.drc);
    out->active_target_ms = h.drc.cfg.target_ms;
    out->device_closes = h.device_closes;
    out->stream_clears = h.stream_clears;
    out->bridge_initializations = h.bridge_initializations;
    return true;
}
int psx_audio_sync_enabled(void) { return s_host.sync_enabled; }
int psx_audio_sync_set_target(int ms) {
    // Accepts 20 to 180 in steps of 5: 75 is taken, while 73 returns 0 and keeps the old target.
    if (ms < 20 || ms > 180 || ms % 5) return 0;
    s_host.sync_target = ms;
    return 1;
}
bool host_audio_catch_up_view(HostAudioCatchUpView* out) {
    HostAudio& h = s_host;
    if (!h.device || audio_legacy_mode()) return false;
    AudioLock lock;
    if (!h.drc_ready) return false;
    VapStats st;
    vap_get_stats(&h.drc, &st);
    *out = HostAudioCatchUpView{st.pulled, vap_fill_ms(&h.drc), h.drc.cfg.target_ms};
    return true;
}

int psx_audio_sync_target(int fallback) { return s_host.sync_enabled ? s_host.sync_target : fallback; }

int host_volume_get(void) { return s_host.volume; }
void host_volume_set(int percent) { s_host.volume = percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
int host_volume_adjust(int delta) {
    // Goes through the clamp, so the display and the result show the volume in force: 95 plus 10
    // gives 100.
    host_volume_set(s_host.volume + delta);
    host_osd_show_volume(s_host.volume, 2000);
    return s_host.volume;
}
