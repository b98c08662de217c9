// Fast-forward, turbo-load and movie-skip pacing, present divisors and the audio gate.
#include "psx_attach.h"
#include "psx_speed_modes.h"

#include <cmath>
#include <cstdio>

#include "psx_frame_pacing.h"
#include "psx_cdrom.h"
#include "psx_host_audio.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_sio.h"

namespace {

void host_sink_begin() { host_audio_fast_forward_begin(); }
void host_sink_end() { host_audio_fast_forward_end(); }

constexpr SpeedAudioOps kHostAudio = {.mute_begin = host_audio_mute_begin,
                                      .mute_end = host_audio_mute_end,
                                      .sink_begin = host_sink_begin,
                                      .sink_end = host_sink_end,
                                      .pump = sdl_audio_pump};

// State carried between steps. The audio table and the movie settings are configuration and
// outlive speed_modes_reset; the other fields are counters and latches that start again from zero.
struct SpeedModes {
    SpeedAudioOps audio = kHostAudio;
    SpeedMovieSkipConfig movie{};
    uint32_t movie_last_decode = 0;
    int32_t movie_hold = 0;
    uint64_t catch_up_pulled = 0;  // the converter's statistics last seen
    int32_t catch_up_engaged = 0;
    int32_t muted = 0;
    int32_t hangover = 0;
    int32_t sinking = 0;
    int32_t turbo_skip = 0;
    int32_t turbo_was_down = 0;
    int32_t turbo_present_skip = 0;
    int32_t movie_present_skip = 0;
    int32_t presentation_fast_forward = 0;
};
SpeedModes s_speed;

}  // namespace

bool speed_audio_attach(const SpeedAudioOps* ops) {
    // A null table selects the host's own audio functions.
    return psx_ops_attach(s_speed.audio, ops ? ops : &kHostAudio, "speed-mode audio");
}

void speed_modes_reset() {
    // The fresh SpeedModes below would put back the default audio table and an empty movie
    // configuration, so both are saved first and restored after.
    const SpeedAudioOps ops = s_speed.audio;
    const SpeedMovieSkipConfig movie = s_speed.movie;
    s_speed = SpeedModes{};
    s_speed.audio = ops;
    s_speed.movie = movie;
    // Taking the present count as the baseline keeps decodes from before the reset from looking
    // like a running movie.
    s_speed.movie_last_decode = mdec_get_decode_count();
}

void speed_movie_skip_configure(const SpeedMovieSkipConfig* config) {
    s_speed.movie = config ? *config : SpeedMovieSkipConfig{};
    s_speed.movie_hold = 0;
    s_speed.movie_last_decode = mdec_get_decode_count();
}

int speed_movie_skip_step() {
    SpeedModes& s = s_speed;
    const SpeedMovieSkipConfig& c = s.movie;
    if (!c.enabled) return 0;
    const uint32_t n = mdec_get_decode_count();
    // Tested for inequality, so a counter that wraps or restarts still counts as a change.
    const bool changed = n != s.movie_last_decode;
    s.movie_last_decode = n;
    const bool xa = cdrom_xa_stream_active() != 0;
    bool skip = false;
    if (changed && xa) {
        // The hold is refilled by each decode under an active XA stream. When decoding stops, the
        // next steps count 3, 2, 1 and still skip if the stream goes on (or no_xa is set); the
        // step that reaches 0 does not.
        s.movie_hold = 4;
        skip = true;
    } else if (changed && c.no_xa && c.no_xa_hold > 0) {
        s.movie_hold = c.no_xa_hold;
        skip = true;
    } else {
        // A movie's skip outlasts its last decoded frame by the hold.
        if (s.movie_hold > 0) --s.movie_hold;
        // A decode that met neither case above is no reason to skip, hence the test of changed; it
        // still uses up a step of hold.
        skip = !changed && s.movie_hold > 0 && (xa || c.no_xa);
    }
    if (!skip) return 0;
    // With a table address, the movie's entry is overwritten with end_total: a movie id byte of 3
    // writes the half-word at total_table + 6. Without one, a fixed pad state is put in slot 0 on
    // every skipping step.
    if (c.total_table != 0) {
        const uint32_t index = psx_read_byte(c.movie_id);
        psx_host_write_half(c.total_table + 2 * index, c.end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);
    }
    return 1;
}

int speed_catch_up_step(const SpeedCatchUpInput* in) {
    SpeedModes& s = s_speed;
    if (!in->ready || !in->eligible) {
        s.catch_up_engaged = 0;
        // The baseline follows the converter while catch-up is ineligible, so pulls made meanwhile
        // do not count as an advance when it becomes eligible again.
        s.catch_up_pulled = in->ready ? in->pulled : 0;
        return 0;
    }
    const bool advanced = in->pulled != s.catch_up_pulled;
    s.catch_up_pulled = in->pulled;
    if (advanced && in->late) s.catch_up_engaged = 1;
    // Once engaged, lateness no longer matters; the fill alone decides. With a 50 ms target, fills
    // of 80 and 60 return 1, while 49 disengages, and a new late advance is needed to engage
    // again. A target of 0 cannot hold it engaged.
    if (s.catch_up_engaged && in->target_ms > 0 && in->fill_ms >= in->target_ms) return 1;
    s.catch_up_engaged = 0;  // caught up
    return 0;
}

void speed_audio_gate_step(const SpeedModeInput* in) {
    SpeedModes& s = s_speed;
    // Fast-forward at exactly 1.0 runs at normal speed and keeps normal audio; a negative speed
    // (no limit) does sink.
    const bool ff_sink = in->audio_sync && (in->boot_turbo || (in->fast_forward && in->ff_speed != 1.0));
    const bool sink = ff_sink || in->catch_up_sink || (in->turbo_engaged && in->turbo_audio_sink);
    if (in->movie_skip) {
        if (!s.muted) {
            s.audio.mute_begin();
            s.muted = 1;
        }
        // Refilled on every skipped step. After the skip ends, eight more steps stay muted without
        // a pump, and the ninth unmutes and goes on to the sink or normal path in the same call.
        s.hangover = 8;
        return;
    }
    if (s.muted) {
        if (s.hangover > 0) {
            --s.hangover;
            return;
        }
        s.muted = 0;
        s.audio.mute_end();
    }
    if (sink) {
        // The flag keeps begin and end paired. It is left alone while muted, so a sink that spans
        // a movie skip is not begun twice.
        if (!s.sinking) s.audio.sink_begin();
        s.sinking = 1;
        s.audio.pump(1);
        return;
    }
    if (s.sinking) s.audio.sink_end();
    s.sinking = 0;
    s.audio.pump(0);
}

void speed_modes_pace_step(const SpeedModeInput* in, double period_ms, SpeedModeResult* out) {
    SpeedModes& s = s_speed;
    *out = SpeedModeResult{};
    // Presenting is the default and each mode below can only withdraw it. With several modes
    // active, a frame shows when all their counters reach zero together.
    out->present = 1;
    s.presentation_fast_forward = (in->turbo_engaged || in->movie_skip) ? 1 : 0;
    if (in->fast_forward) {
        const double sp = in->ff_speed;
        s.presentation_fast_forward = 1;
        // The message appears on the first step of a press, and not at all when the caller reports
        // a latched fast-forward.
        const bool first = !s.turbo_was_down && !in->ff_latched;
        int divisor;
        if (sp < 0) {
            if (first) out->osd = "Fast forward: max";
            divisor = 4;
        } else {
            if (first) {
                std::snprintf(out->osd_text, sizeof out->osd_text, "Fast forward: %.1fx", sp);
                // The pointer refers to the buffer inside *out itself, so it is good only as long
                // as that object is; a copy of the struct would still point at the first one.
                out->osd = out->osd_text;
            }
            if (sp >= 1.0 && period_ms > 0) {
                // At 2.5x a 20 ms period becomes a wait of 8 ms, and the divisor rounds up to 3,
                // so one frame in three is presented.
                frame_pacer_wait(&s_frame_pacer, period_ms / sp);
                out->paced = 1;
                out->paced_period_ms = period_ms / sp;
            }
            divisor = static_cast<int>(std::ceil(sp));
            if (divisor < 1) divisor = 1;
        }
        s.turbo_was_down = 1;
        s.turbo_skip = (s.turbo_skip + 1) % divisor;
        if (s.turbo_skip != 0) out->present = 0;
    } else {
        s.turbo_skip = s.turbo_was_down = 0;
    }
    if (in->turbo_engaged) {
        // One wait per step: if fast-forward has already paced this frame, a second wait would
        // slow it down again.
        if (in->turbo_wall_multiplier > 1 && period_ms > 0 && !out->paced) {
            frame_pacer_wait(&s_frame_pacer, period_ms / in->turbo_wall_multiplier);
            out->paced = 1;
            out->paced_period_ms = period_ms / in->turbo_wall_multiplier;
        }
        s.turbo_present_skip = (s.turbo_present_skip + 1) % 30;
        if (s.turbo_present_skip != 0) out->present = 0;
    }
    if (in->movie_skip) {
        s.movie_present_skip = (s.movie_present_skip + 1) % 30;
        if (s.movie_present_skip != 0) out->present = 0;
    }
}

int psx_presentation_fast_forward() { return s_speed.presentation_fast_forward; }
