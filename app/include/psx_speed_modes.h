// Speed modes: the player's fast-forward, turbo loads and movie skip. Each runs
// the guest with a shorter pacing period (or none) and presents only some
// frames; the audio gate keeps sound from piling up or crackling meanwhile.
//
// The frame pass calls, once per pass in this order: speed_audio_gate_step
// (unless a re-simulation runs), then, when a window presents,
// speed_modes_pace_step, which paces through the frame pacer and says
// whether this frame is presented.
#pragma once

#include <cstdint>

struct SpeedModeInput {
    int32_t fast_forward;  // the fast-forward key or toggle is down this pass
    double ff_speed;  // the fast-forward multiplier; negative: "max"
    int32_t ff_latched;  // the toggle is latched (no "first pass" message)
    int32_t turbo_engaged;  // the fast-loading gate is engaged
    int32_t turbo_wall_multiplier;  // pacing divisor while turbo loads are engaged
    int32_t movie_skip;  // a movie is being skipped this pass
    int32_t audio_sync;  // the adaptive audio ring is in use
    int32_t turbo_audio_sink;  // the title sinks audio during turbo loads
    int32_t boot_turbo;  // the high-level BIOS boot runs in turbo
    int32_t catch_up_sink;  // the host fell behind and the audio ring is full enough
};

// The catch-up sink's view of one pass: when the host fell a frame behind
// while the device keeps playing, audio is dropped until the ring is back
// at its target.
struct SpeedCatchUpInput {
    int32_t ready;  // a device and its converter
    int32_t eligible;  // audio sync, no capture, the pacer paces
    int32_t late;  // at least one frame period past the pacer's deadline
    uint64_t pulled;  // the converter's pulled frames
    double fill_ms, target_ms;
};
// Returns 1 when the sink is wanted this pass.
int speed_catch_up_step(const SpeedCatchUpInput* in);

struct SpeedModeResult {
    int32_t present;  // 0: the speed mode skips this frame's present (and its pacing)
    int32_t paced;  // the speed mode already paced this pass
    double paced_period_ms;  // the period it paced at (0: none)
    const char* osd;  // a message to show for 900 ms (null: none)
    char osd_text[40];
};

// What the audio gate asks of host audio; tests observe it through a double.
struct SpeedAudioOps {
    void (*mute_begin)();  // fade out up to 40 ms and mute
    void (*mute_end)();  // arm the fade-in
    void (*sink_begin)();
    void (*sink_end)();  // resumes the ring or arms the fade-in
    void (*pump)(int sink);
};
// Refused when a slot is empty; null: host audio.
bool speed_audio_attach(const SpeedAudioOps* ops);

void speed_modes_reset();  // session start and after pause loops
// The audio gate for one pass: movie-skip mute with an 8-pass hangover, the
// fast-forward / turbo sink, then one pump.
void speed_audio_gate_step(const SpeedModeInput* in);
void speed_modes_pace_step(const SpeedModeInput* in, double frame_period_ms, SpeedModeResult* out);
// Movie auto-skip: the title's movie table (guest addresses; 0 table: the
// skip holds Start on port 1 instead) and whether silent movies count.
struct SpeedMovieSkipConfig {
    int32_t enabled;
    uint32_t total_table;  // guest address of the movie length table (halfwords)
    uint32_t movie_id;  // guest address of the current movie's index byte
    uint16_t end_total;  // written to the movie's entry to end it
    int32_t no_xa;  // movies without XA audio are skipped too
    int32_t no_xa_hold;  // passes a silent movie's skip lasts after its last decode
};
void speed_movie_skip_configure(const SpeedMovieSkipConfig* config);
// One pass of movie detection (decoder count, XA stream, hold); returns 1
// while a movie is skipped, after ending it (the table write or Start held).
int speed_movie_skip_step();
// The presentation runs faster than real time this pass.
int psx_presentation_fast_forward();
