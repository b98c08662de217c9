// The audio trace: tap statistics, the event ring and its counters, and the
// WAV dump with its ranges and its confinement to the dump folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psx_audio_trace.h"
#include "psx_le.h"

namespace fs = std::filesystem;

namespace {

// Exercises the audio trace through its public calls: PCM frames go into numbered taps, events go
// into a ring, and both are read back as statistics, event lists or WAV files. The trace is
// global, so it is initialised again before each test, and the dump folder is deleted afterwards.
// The dump tests feed frames that carry their own index, so a frame read from a file tells which
// one it was.
class AudioTrace : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        audio_trace_init();
        dir = fs::current_path() / "dumps";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A dump never replaces a file: each goes to a name made free first.
    int64_t dump(uint32_t tap, const char* name, int64_t start, int64_t max) {
        fs::remove(dir / name);
        return audio_trace_dump_wav(tap, (dir / name).c_str(), start, max);
    }
    std::vector<uint8_t> read(const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// Frames whose samples name their index: left the low 15 bits, right the next.
void record_indexed(uint32_t tap, uint64_t from, uint64_t n) {
    std::vector<int16_t> buf(2 * 65536);
    for (uint64_t done = 0; done < n;) {
        const uint64_t k = n - done < 65536 ? n - done : 65536;
        for (uint64_t i = 0; i < k; ++i) {
            const uint64_t idx = from + done + i;
            buf[2 * i] = (int16_t)(idx & 0x7FFF);
            buf[2 * i + 1] = (int16_t)((idx >> 15) & 0x7FFF);
        }
        audio_trace_pcm(tap, buf.data(), (int)k);
        done += k;
    }
}

// Undoes record_indexed: after the 44-byte header each frame takes 4 bytes, and the left sample
// plus the right shifted by 15 gives the index back. Frame k must be in the data, as nothing here
// checks it.
uint64_t frame_index(const std::vector<uint8_t>& wav, uint64_t k) {
    const uint8_t* p = wav.data() + 44 + 4 * k;
    return (uint64_t)psx_le16(p) | ((uint64_t)psx_le16(p + 2) << 15);
}

TEST_F(AudioTrace, TapCountsSilenceAudibilityAndPeak) {
    // Five stereo frames. Only the first is silent. A frame is audible when either sample's
    // magnitude is above 256, so (256, -256) is not, and the peak of 32768 would not fit an
    // int16_t.
    const int16_t f[] = {0, 0, 0, 1, -257, 3, 256, -256, -32768, 0};
    audio_trace_pcm(3, f, 5);
    audio_trace_pcm(4, f, 5);  // no such tap
    audio_trace_pcm(3, nullptr, 5);
    audio_trace_pcm(3, f, 0);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.total[3], 5u);
    EXPECT_EQ(st.nonsilent[3], 4u);
    EXPECT_EQ(st.audible[3], 2u);  // 257 and 32768; 256 is not above
    EXPECT_EQ(st.peak[3], 32768);
    EXPECT_EQ(audio_trace_tap_total(3), 5u);
    EXPECT_EQ(audio_trace_tap_total(9), 0u);
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_total(3), 0u);
    // The rate is put back by hand, so that 48000 cannot reach a later test.
    audio_trace_set_tap_rate(2, 44100);
}

TEST_F(AudioTrace, EventCountersAndWaterMarks) {
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u);  // none yet
    audio_trace_note_frame(77);
    // These kinds count as events but feed no counter. Their b of 1000 would show up in the
    // high-water mark if one were taken for a render.
    for (uint32_t k : {1u, 7u, 8u, 9u, 10u, 11u}) audio_trace_event(k, 1, 1000);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls + st.pump_skips + st.underruns + st.mute_events + st.unmute_events, 0u);
    EXPECT_EQ(st.queue_hiwater, 0u);
    EXPECT_EQ(st.events_total, 6u);
    // For a render, b is the queue level, which moves both marks. The low mark of 40 shows that
    // the 0 reported before the first render is not taken as a minimum.
    audio_trace_event(AUDIO_EV_RENDER, 735, 90);
    audio_trace_event(AUDIO_EV_RENDER, 735, 40);
    audio_trace_event(AUDIO_EV_RENDER, 735, 120);
    audio_trace_event(AUDIO_EV_SKIP, 40000, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 2, 1);
    audio_trace_event(AUDIO_EV_MUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 3u);
    EXPECT_EQ(st.queue_hiwater, 120u);
    EXPECT_EQ(st.queue_lowater, 40u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 1u);
    AudioTraceEvent ev[2];
    ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_MUTE);
    EXPECT_EQ(ev[1].kind, AUDIO_EV_UNMUTE);
    // Six events, then three renders and four more make 13, numbered from 0.
    EXPECT_EQ(ev[1].seq, 12u);
    EXPECT_EQ(ev[1].frame, 77u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 2), 0u);
    EXPECT_EQ(audio_trace_events_get(ev, 0), 0u);
}

TEST_F(AudioTrace, EventRingKeepsTheNewestOldestFirst) {
    const uint32_t n = AUDIO_TRACE_EVENTS + 10;
    record_indexed(0, 0, 3);
    for (uint32_t i = 0; i < n; ++i) audio_trace_event(AUDIO_EV_REG, i, 0);
    std::vector<AudioTraceEvent> ev(AUDIO_TRACE_EVENTS + 5);
    ASSERT_EQ(audio_trace_events_get(ev.data(), (uint32_t)ev.size()), AUDIO_TRACE_EVENTS);
    // Ten more events than the ring holds push out numbers 0 to 9.
    EXPECT_EQ(ev[0].a, 10u);
    EXPECT_EQ(ev[0].seq, 10u);
    EXPECT_EQ(ev[AUDIO_TRACE_EVENTS - 1].a, n - 1);
    // smp is the frame count of tap 0, which got three frames before the events.
    EXPECT_EQ(ev[0].smp, 3u);
    EXPECT_EQ(audio_trace_events_total(), n);
}

TEST_F(AudioTrace, DumpRefusesEmptyTapsAndBadArguments) {
    EXPECT_EQ(dump(2, "host.wav", -1, 0), -1);  // nothing pulled yet
    record_indexed(0, 0, 10);
    EXPECT_EQ(dump(4, "x.wav", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, nullptr, -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, "", -1, 0), -1);
    EXPECT_EQ(dump(0, "x.wav", 10, 0), -1);  // past the newest
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST_F(AudioTrace, DumpRangesAndHeader) {
    record_indexed(1, 0, 1000);
    audio_trace_set_tap_rate(1, 44100);
    ASSERT_EQ(dump(1, "cd.wav", 100, 0), 900);  // max 0: everything from 100
    std::vector<uint8_t> w = read("cd.wav");
    ASSERT_EQ(w.size(), 44u + 900 * 4);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 36 more of header plus 900 frames of
    // 4 bytes.
    EXPECT_EQ(psx_le32(&w[4]), 36u + 3600);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(psx_le32(&w[16]), 16u);
    EXPECT_EQ(psx_le16(&w[20]), 1u);
    EXPECT_EQ(psx_le16(&w[22]), 2u);
    EXPECT_EQ(psx_le32(&w[24]), 44100u);
    EXPECT_EQ(psx_le32(&w[28]), 176400u);
    EXPECT_EQ(psx_le16(&w[32]), 4u);
    EXPECT_EQ(psx_le16(&w[34]), 16u);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(psx_le32(&w[40]), 3600u);
    EXPECT_EQ(frame_index(w, 0), 100u);
    EXPECT_EQ(frame_index(w, 899), 999u);
    EXPECT_EQ(dump(1, "cd.wav", 990, 5), 5);
    EXPECT_EQ(frame_index(read("cd.wav"), 0), 990u);
    EXPECT_EQ(dump(1, "cd.wav", 990, 50), 10);  // max beyond the newest
    // -1 starts at the oldest frame held, here frame 0.
    EXPECT_EQ(dump(1, "cd.wav", -1, 7), 7);
    EXPECT_EQ(frame_index(read("cd.wav"), 6), 6u);
}

TEST_F(AudioTrace, DumpAfterTheRingWrappedStartsAtTheOldestHeld) {
    record_indexed(3, 0, 5000000);
    ASSERT_EQ(dump(3, "voices.wav", -1, 0), (int64_t)AUDIO_TRACE_TAP_FRAMES);
    std::vector<uint8_t> w = read("voices.wav");
    ASSERT_EQ(w.size(), 44u + 4ull * AUDIO_TRACE_TAP_FRAMES);
    // 5000000 frames less the 4194304 the tap holds. The sample pair is 19264 and 24, as 24 *
    // 32768 + 19264 = 805696, so the index needs the right channel too.
    EXPECT_EQ(frame_index(w, 0), 805696u);
    EXPECT_EQ(frame_index(w, AUDIO_TRACE_TAP_FRAMES - 1), 4999999u);
    // A start older than what is held begins at the oldest held.
    ASSERT_EQ(dump(3, "voices.wav", 5, 3), 3);
    EXPECT_EQ(frame_index(read("voices.wav"), 0), 805696u);
}

// The file appears only whole, and never over one that is there: the
// caller has vetted the path and asked for a new file.
TEST_F(AudioTrace, DumpNeverReplacesAFileAndLeavesNoneHalfWritten) {
    record_indexed(0, 0, 10);
    // The temporary stream closes at the end of the statement, so the 10 bytes are written before
    // the dump runs. The calls below bypass the dump() helper, which would delete the file first.
    std::ofstream(dir / "out.wav") << "older file";
    EXPECT_EQ(audio_trace_dump_wav(0, (dir / "out.wav").c_str(), -1, 0), -1);
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 10u);
    // A missing folder makes the dump fail and is not created, or the listing at the end would
    // find it.
    EXPECT_EQ(audio_trace_dump_wav(0, (dir / "missing" / "x.wav").c_str(), -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(0, (dir / "new.wav").c_str(), -1, 0), 10);
    EXPECT_EQ(fs::file_size(dir / "new.wav"), 84u);
    for (const auto& e : fs::directory_iterator(dir))  // no temporary left behind
        EXPECT_TRUE(e.path().filename() == "out.wav" || e.path().filename() == "new.wav") << e.path();
}

}  // namespace
