// The audio trace: four PCM tap rings, the event ring and the WAV dump.
#include "psx_audio_trace.h"
#include "psx_debug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "psx_host_atomic_file.h"
#include "psx_le.h"
#include "psx_sdl_audio.h"

namespace {

// Keeps the latest PCM of each tap in a ring of stereo frames and the latest events in another
// ring, all in the static s_trace. Positions are running 64-bit totals, and a slot is the total
// modulo the ring size, so readers can work out how much history exists and where it starts.
// audio_trace_pcm and audio_trace_event feed the rings and the counters; the counters advance even
// when g_psx_diag_history is off and the rings are left unwritten. A dump first picks a window of
// frame numbers and then copies it out to an atomically written WAV.
struct Tap {
    uint64_t total, nonsilent, audible;
    int32_t peak;
    uint32_t rate;
    int16_t frames[size_t(AUDIO_TRACE_TAP_FRAMES) * 2];
};

struct Trace {
    Tap taps[AUDIO_TRACE_TAPS];
    AudioTraceEvent events[AUDIO_TRACE_EVENTS];
    uint64_t event_head;
    // Stamped into each recorded event, so it has to be noted before the events that belong to
    // that frame.
    uint32_t noted_frame;
    uint64_t pump_calls, pump_skips, underruns, mute_events, unmute_events;
    uint32_t queue_hiwater, queue_lowater;
    // Needed because 0 is a valid low mark and can't double as "no sample yet".
    bool lowater_set;
};
Trace s_trace;  // 80 MiB of zeroed static memory

// Tap 2 is written on the device's thread; its readers hold the device lock.
struct TapReadLock {
    bool held;
    // Taps other than the host one take no lock. Keeping the decision in held makes the destructor
    // unlock exactly when the constructor locked.
    explicit TapReadLock(uint32_t tap) : held(tap == AUDIO_TRACE_TAP_HOST) {
        if (held) psx_sdl_audio_lock();
    }
    ~TapReadLock() {
        if (held) psx_sdl_audio_unlock();
    }
};

// The fallback also keeps a zero rate out of the WAV header.
inline uint32_t rate_of(const Tap& t) { return t.rate ? t.rate : 44100u; }

}  // namespace

void audio_trace_init(void) {
    // Rates are kept and old samples are not wiped; a total of 0 is enough for readers to treat
    // the ring as empty.
    for (Tap& t : s_trace.taps) {
        t.total = t.nonsilent = t.audible = 0;
        t.peak = 0;
    }
    s_trace.event_head = 0;
    s_trace.noted_frame = 0;
    s_trace.pump_calls = s_trace.pump_skips = s_trace.underruns = 0;
    s_trace.mute_events = s_trace.unmute_events = 0;
    s_trace.queue_hiwater = s_trace.queue_lowater = 0;
    s_trace.lowater_set = false;
}

void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate) {
    // A rate of 0 is ignored and leaves the earlier one in place.
    if (tap < AUDIO_TRACE_TAPS && rate) s_trace.taps[tap].rate = rate;
}

uint32_t audio_trace_tap_rate(uint32_t tap) { return tap < AUDIO_TRACE_TAPS ? rate_of(s_trace.taps[tap]) : 44100u; }

void audio_trace_note_frame(uint32_t frame) { s_trace.noted_frame = frame; }

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int n) {
    if (tap >= AUDIO_TRACE_TAPS || !frames || n <= 0) return;
    Tap& t = s_trace.taps[tap];
    uint64_t nonsilent = 0, audible = 0;
    int32_t peak = t.peak;
    // The ring takes the frames in at most two straight copies; the counts
    // then run over the input alone (both loops vectorise).
    uint32_t slot = (uint32_t)(t.total % AUDIO_TRACE_TAP_FRAMES);
    // With history off, done starts at n and the copy is skipped, while the statistics below still
    // run.
    for (int done = g_psx_diag_history ? 0 : n; done < n;) {
        // A chunk stops at the ring's end. Starting 100 frames before it with n = 250 copies 100
        // frames, then 150 from slot 0.
        const int chunk = std::min(n - done, (int)(AUDIO_TRACE_TAP_FRAMES - slot));
        std::memcpy(&t.frames[(size_t)slot * 2], frames + 2 * done, sizeof(int16_t) * 2 * (size_t)chunk);
        done += chunk;
        slot = (slot + (uint32_t)chunk) % AUDIO_TRACE_TAP_FRAMES;
    }
    for (int f = 0; f < n; ++f) {
        const int32_t l = frames[2 * f], r = frames[2 * f + 1];
        // Samples are widened to 32 bits first, so -32768 negates to 32768 without overflow; that
        // is also the highest possible peak.
        const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
        // A frame is judged by its louder channel, so sound on one side alone counts as nonsilent.
        const int32_t m = al > ar ? al : ar;
        nonsilent += m != 0;
        audible += m > 256;
        if (m > peak) peak = m;
    }
    t.nonsilent += nonsilent;
    t.audible += audible;
    t.peak = peak;
    t.total += (uint64_t)n;
}

void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b) {
    Trace& s = s_trace;
    // The event carries its sequence number and tap 0's frame total, which ties it to a position
    // in that tap's PCM.
    if (g_psx_diag_history)
        s.events[s.event_head % AUDIO_TRACE_EVENTS] =
            AudioTraceEvent{s.event_head, s.taps[0].total, s.noted_frame, (uint16_t)kind, 0, a, b};
    ++s.event_head;
    switch (kind) {
        case AUDIO_EV_RENDER:
            ++s.pump_calls;
            // For a render event b is taken as the queue level; the first one sets the low mark
            // whatever its value.
            if (b > s.queue_hiwater) s.queue_hiwater = b;
            if (!s.lowater_set || b < s.queue_lowater) s.queue_lowater = b;
            s.lowater_set = true;
            break;
        case AUDIO_EV_SKIP: ++s.pump_skips; break;
        case AUDIO_EV_UNDERRUN: ++s.underruns; break;
        case AUDIO_EV_MUTE: ++s.mute_events; break;
        case AUDIO_EV_UNMUTE: ++s.unmute_events; break;
        default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    const Trace& s = s_trace;
    *out = AudioTraceStats{};
    for (uint32_t k = 0; k < AUDIO_TRACE_TAPS; ++k) {
        // The lock is taken afresh for each tap, so the device thread is held up only for the four
        // reads of its own tap.
        TapReadLock lock(k);
        out->total[k] = s.taps[k].total;
        out->nonsilent[k] = s.taps[k].nonsilent;
        out->audible[k] = s.taps[k].audible;
        out->peak[k] = s.taps[k].peak;
    }
    out->pump_calls = s.pump_calls;
    out->pump_skips = s.pump_skips;
    out->underruns = s.underruns;
    out->queue_hiwater = s.queue_hiwater;
    out->queue_lowater = s.lowater_set ? s.queue_lowater : 0;
    out->mute_events = s.mute_events;
    out->unmute_events = s.unmute_events;
    out->events_total = s.event_head;
}

uint64_t audio_trace_tap_total(uint32_t tap) {
    if (tap >= AUDIO_TRACE_TAPS) return 0;
    TapReadLock lock(tap);
    return s_trace.taps[tap].total;
}

uint64_t audio_trace_events_total(void) { return s_trace.event_head; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
    if (!out || !n) return 0;
    const uint64_t head = s_trace.event_head;
    uint64_t k = n;
    if (k > head) k = head;
    if (k > AUDIO_TRACE_EVENTS) k = AUDIO_TRACE_EVENTS;
    // Copies the newest k events, oldest first: with head at 10 and k = 4 the sequence numbers are
    // 6, 7, 8 and 9.
    for (uint64_t i = 0; i < k; ++i) out[i] = s_trace.events[(head - k + i) % AUDIO_TRACE_EVENTS];
    return (uint32_t)k;
}

namespace {

// Which frames a dump takes; false with the reason set.
bool dump_window(uint32_t tap, int64_t start, int64_t max, uint64_t* from_out, uint64_t* count_out) {
    if (tap >= AUDIO_TRACE_TAPS) return false;
    const Tap& t = s_trace.taps[tap];
    uint64_t total;
    {
        TapReadLock lock(tap);
        total = t.total;
    }
    if (total == 0) return false;
    // Until the ring has filled once, only the frames written so far are available.
    const uint64_t avail = total < AUDIO_TRACE_TAP_FRAMES ? total : uint64_t(AUDIO_TRACE_TAP_FRAMES);
    const uint64_t oldest = total - avail;
    uint64_t from, count;
    if (start < 0) {
        // A negative start means the oldest retained frame, so max limits the dump from the old
        // end, not to the newest frames. A max below 1 means no limit.
        from = oldest;
        count = (max >= 1 && (uint64_t)max <= avail) ? (uint64_t)max : avail;
    } else {
        // A start that has already left the ring is moved up. If the ring held 1000 frames and
        // total were 5000, a start of 3500 would become 4000.
        from = (uint64_t)start > oldest ? (uint64_t)start : oldest;
        // A start at or past the total has no frames yet, so the dump is refused.
        if (from >= total) return false;
        const uint64_t left = total - from;
        count = (max >= 1 && (uint64_t)max <= left) ? (uint64_t)max : left;
        if (count > AUDIO_TRACE_TAP_FRAMES) count = AUDIO_TRACE_TAP_FRAMES;
    }
    *from_out = from;
    *count_out = count;
    return true;
}

// The frames [from, from + count) of tap `tap` as a WAV at `target`.
int64_t write_wav(uint32_t tap, const char* target, uint64_t from, uint64_t count) {
    const Tap& t = s_trace.taps[tap];
    const uint32_t rate = rate_of(t);
    // Each frame is two 16-bit samples, 4 bytes.
    const uint32_t data_bytes = (uint32_t)(count * 4);
    uint8_t hdr[44];
    std::memcpy(hdr, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    psx_put_le32(hdr + 4, 36 + data_bytes);
    std::memcpy(hdr + 8, "WAVEfmt ", 8);
    psx_put_le32(hdr + 16, 16);
    // Format 1 is plain PCM, followed by two channels. At 44100 Hz the byte rate below is 176400.
    psx_put_le16(hdr + 20, 1);
    psx_put_le16(hdr + 22, 2);
    psx_put_le32(hdr + 24, rate);
    psx_put_le32(hdr + 28, rate * 4);
    psx_put_le16(hdr + 32, 4);
    psx_put_le16(hdr + 34, 16);
    std::memcpy(hdr + 36, "data", 4);
    psx_put_le32(hdr + 40, data_bytes);

    // The full size is passed before anything is written; from here on, each path must end in an
    // abort or a commit.
    morvek_atomic_file* f = morvek_atomic_file_begin_exclusive(target, 44 + (uint64_t)data_bytes);
    if (!f) return -1;
    bool ok = morvek_atomic_file_write(f, hdr, sizeof hdr) == 1;
    // Copied out in chunks so a live tap 2 holds the device lock only briefly.
    constexpr uint32_t kChunk = 4096;
    uint8_t buf[kChunk * 4];
    // A failed write ends the loop at once, leaving the abort below to discard the file.
    for (uint64_t done = 0; ok && done < count;) {
        const uint32_t k = (uint32_t)(count - done < kChunk ? count - done : kChunk);
        {
            TapReadLock lock(tap);
            for (uint32_t i = 0; i < k; ++i) {
                // Frame numbers are absolute, so each one is reduced to its slot separately and a
                // window may cross the ring's end.
                const size_t slot = (size_t)((from + done + i) % AUDIO_TRACE_TAP_FRAMES);
                psx_put_le16(buf + 4 * i, (uint16_t)t.frames[slot * 2]);
                psx_put_le16(buf + 4 * i + 2, (uint16_t)t.frames[slot * 2 + 1]);
            }
        }
        ok = morvek_atomic_file_write(f, buf, (size_t)k * 4) == 1;
        done += k;
    }
    if (!ok) {
        morvek_atomic_file_abort(f);
        return -1;
    }
    // The dump counts as successful only once the commit reports 1; the result is then a number of
    // frames, not bytes.
    if (morvek_atomic_file_commit(f) != 1) return -1;
    return (int64_t)count;
}

}  // namespace

int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, int64_t max) {
    uint64_t from = 0, count = 0;
    // A null or empty path, an empty window and a file error all return -1.
    if (!path || !*path) return -1;
    if (!dump_window(tap, start, max, &from, &count)) return -1;
    return write_wav(tap, path, from, count);
}
