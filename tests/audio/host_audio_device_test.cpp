// Host audio end to end on SDL's disk driver: a 1 kHz tone pumped in
// 735-frame batches comes out of the device at its pitch and level, tap 2
// holds exactly the tail of what the device played, and without a usable
// audio driver the run is silent and goes on.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host_audio_fixture.h"
#include "psx_le.h"
#include "psx_sdl_audio.h"

namespace fs = std::filesystem;

namespace {

using namespace host_audio_test;

constexpr double kAmp = 0.5;

double goertzel_power(const std::vector<int16_t>& s, size_t from, size_t to, double hz) {
    const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = s[2 * i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<int16_t> read_s16(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

class HostAudioDisk : public HostAudioTest {
  protected:
    fs::path dir;
    void SetUp() override {
        HostAudioTest::SetUp();
        dir = fs::current_path() / "disk_audio";
        fs::create_directories(dir);
    }
    void TearDown() override {
        HostAudioTest::TearDown();
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        fs::remove_all(dir);
    }
};

TEST_F(HostAudioDisk, ToneComesOutAtItsPitchAndLevelAndTap2IsTheDeviceTail) {
    const fs::path raw = dir / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "10", 1);  // 10 ms per 1,024-frame buffer: ~2.3x real time
    g_signal = [](uint64_t k, int16_t* f) {
        f[0] = f[1] = (int16_t)std::lrint(kAmp * 32767 * std::sin(2 * M_PI * 1000.0 * (double)k / 44100.0));
    };
    const auto t0 = std::chrono::steady_clock::now();
    HostAudioSettings s{};
    s.audio_buffer_ms = 250;  // over 100 ms of host time in hand on a busy machine
    ASSERT_EQ(host_audio_start(&s), 1);
    EXPECT_STREQ(psx_sdl_audio_driver(), "disk");

    // The emulation thread's part: one video frame of audio whenever the
    // ring has room above its 250 ms target, like a host locked to the device.
    const uint32_t batches = 300;  // 5 s
    VapStats st{};
    for (uint32_t b = 0; b < batches;) {
        if (host_audio_fill_ms() < 250.0 + 10.0) {
            advance_frames(735);
            sdl_audio_pump(0);
            ++b;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    host_audio_ring_stats(&st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflows, 0u);
    EXPECT_EQ(st.pushed, 735ull * batches);
    // Let the device play the ring dry, then close it.
    for (int i = 0; i < 2000 && st.underruns == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host_audio_ring_stats(&st);
    }
    host_audio_shutdown();
    const double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("host_seconds", std::to_string(host_s));  // speed belongs to the benchmarks

    const std::vector<int16_t> out = read_s16(raw);
    const size_t frames = out.size() / 2;
    size_t first = 0;
    while (first < frames && out[2 * first] == 0) ++first;
    ASSERT_LT(first + 44100 * 4, frames);
    // After the prime: 0.2 s to 4.5 s of the tone.
    const size_t a = first + 8820, z = first + 198450;
    const double p1k = goertzel_power(out, a, z, 1000);
    for (double hz : {500.0, 900.0, 950.0, 1050.0, 1100.0, 2000.0, 3000.0})
        EXPECT_GT(p1k, 100 * goertzel_power(out, a, z, hz)) << hz;
    double sum = 0;
    for (size_t i = a; i < z; ++i) sum += (double)out[2 * i] * out[2 * i];
    const double rms = std::sqrt(sum / (double)(z - a));
    const double db = 20 * std::log10(rms / (kAmp * 32767 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(db), 0.5) << db << " dB";
    RecordProperty("level_db", std::to_string(db));

    // Tap 2 holds what the callback produced: the tail of the device's output.
    const uint64_t tap = audio_trace_tap_total(AUDIO_TRACE_TAP_HOST);
    ASSERT_GT(tap, 735ull * batches * 99 / 100);  // the step runs up to 0.5 % fast
    ASSERT_LE(tap, frames);
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TRACE_TAP_HOST, (dir / "host.wav").c_str(), -1, 0), (int64_t)tap);
    std::vector<int16_t> wav = read_s16(dir / "host.wav");
    ASSERT_EQ(wav.size(), 22 + 2 * tap);
    EXPECT_TRUE(std::equal(wav.begin() + 22, wav.end(), out.end() - (ptrdiff_t)(2 * tap)));
    std::FILE* f = std::fopen((dir / "host.wav").c_str(), "rb");
    uint8_t hdr[28];
    ASSERT_EQ(std::fread(hdr, 1, 28, f), 28u);
    std::fclose(f);
    EXPECT_EQ(psx_le32(hdr + 24), 44100u);  // tap 2 carries the device rate
}

TEST_F(HostAudioDisk, WithoutAnAudioDriverTheRunIsSilentAndGoesOn) {
    for (const char* driver : {"none", "no-such-driver"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        HostAudioSettings s{};
        EXPECT_EQ(host_audio_start(&s), 0) << driver;
        HostAudioCounters c;
        host_audio_get_counters(&c);
        EXPECT_EQ(c.device, 0u);
        g_captured.clear();
        for (int b = 0; b < 10; ++b) {
            advance_frames(735);
            sdl_audio_pump(0);
        }
        EXPECT_EQ(g_captured.size(), 2u * 7350) << driver;  // the capture still gets it all
        EXPECT_EQ(spu_output_available(), 0u);
        EXPECT_EQ(audio_trace_tap_total(AUDIO_TRACE_TAP_HOST), 0u);
        EXPECT_EQ(audio_trace_dump_wav(AUDIO_TRACE_TAP_HOST, (dir / "host.wav").c_str(), -1, 0), -1);
        host_audio_shutdown();
    }
}

// The launcher's device list: the placeholder drivers list nothing, so its
// combo holds only the system default; the subsystem is left as found.
TEST_F(HostAudioDisk, PlaceholderDriversListNoOutputDevice) {
    for (const char* driver : {"dummy", "disk", "no-such-driver"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        char names[4][128];
        EXPECT_EQ(psx_sdl_audio_output_names(names, 4), 0) << driver;
        EXPECT_EQ(psx_sdl_audio_output_names(nullptr, 4), 0);
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "listed.raw").c_str(), 1);
    HostAudioSettings s{};
    ASSERT_EQ(host_audio_start(&s), 1);
    HostAudioCounters c;
    host_audio_get_counters(&c);
    EXPECT_NE(c.device, 0u) << "listing did not take the subsystem away";
    char names[4][128];
    EXPECT_EQ(psx_sdl_audio_output_names(names, 4), 0);
    host_audio_get_counters(&c);
    EXPECT_NE(c.device, 0u);
    host_audio_shutdown();
}

}  // namespace
