// Sequential raw-sector reads of a 700 MB-class disc (280,000 Mode 2 data
// sectors and 20,000 audio sectors): the BIN/CUE against CHD images of the
// same disc with each CD codec (audio hunks in FLAC). The images are
// generated once into a temporary folder under /tmp and removed at exit.
#include <benchmark/benchmark.h>

#include "chd_test_writer.h"
#include "morvek_cd_sector.h"
#include "morvek_image.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kData = 280000, kAudio = 20000;

// Mixed-compressibility user data: runs of text-like bytes, tables and noise.
void data_sector(uint32_t lba, uint8_t* out) {
    uint8_t user[2048];
    // The generator is seeded from the sector number alone, so a given lba yields the same bytes
    // each time it is asked for. That is how the BIN and the three CHD images end up holding the
    // same disc.
    uint32_t x = lba * 2654435761u + 12345;
    for (int i = 0; i < 2048; ++i) {
        x = x * 1103515245u + 12345;
        // i >> 9 splits the sector into four 512-byte quarters and lba & 3 rotates them, so each
        // sector has one noise quarter, one text quarter and two ramps. For lba 1 the zones run 1,
        // 2, 3, 4: text, ramp, ramp, noise. Where lba is a multiple of 7 the ramps are all zeros.
        const int zone = (i >> 9) + (lba & 3);
        user[i] = zone % 4 == 0   ? uint8_t(x >> 24)
                  : zone % 4 == 1 ? uint8_t("kestravo "[i % 9])
                                  : uint8_t(i * (lba % 7));
    }
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    std::memset(out, 0, 2352);
    morvek_image::cd_put_sector_header(out, lba, 2);
    std::memcpy(out + 16, sub, 4);
    std::memcpy(out + 20, sub, 4);
    std::memcpy(out + 24, user, 2048);
    // The checksum covers the 8 subheader bytes and the 2048 user bytes, offsets 16 to 2071, and
    // is stored low byte first at 2072. It has to be in place before the ECC call, because the
    // parity is computed over it too.
    const uint32_t edc = morvek_image::cd_edc_compute(out + 16, 2056);
    for (int i = 0; i < 4; ++i) out[2072 + i] = uint8_t(edc >> (8 * i));
    morvek_image::cd_ecc_generate_for_mode(out);
}

// Little-endian stereo: two tones and a little noise.
void audio_sector(uint32_t n, uint8_t* out) {
    uint32_t x = n * 747796405u;
    for (int s = 0; s < 588; ++s) {
        // Time counts from the start of the track, not of the sector, so the tones run on without
        // a phase jump at sector edges. At 588 samples a sector, sector 75 starts at exactly 1
        // second.
        const double t = double(n * 588 + s) / 44100.0;
        x = x * 1103515245u + 12345;
        const int noise = int(x >> 28) - 8;
        const int16_t l = int16_t(9000 * std::sin(2 * M_PI * 440 * t) + noise);
        const int16_t r = int16_t(7000 * std::sin(2 * M_PI * 660 * t) + noise);
        out[s * 4 + 0] = uint8_t(l), out[s * 4 + 1] = uint8_t(uint16_t(l) >> 8);
        out[s * 4 + 2] = uint8_t(r), out[s * 4 + 3] = uint8_t(uint16_t(r) >> 8);
    }
}

struct Images {
    std::filesystem::path dir;
    std::string cue;
    // The order matches the codecs array in the constructor and the fixed indices used by the
    // three CHD benchmarks; change them together.
    std::string chd[3];  // cdzl, cdzs, cdlz
    bool ok = false;

    Images() {
        // The process id keeps two runs at once from sharing a folder and deleting each other's
        // images.
        dir = std::filesystem::path("/tmp") / ("kv_chd_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            std::ofstream d(dir / "disc.bin", std::ios::binary), a(dir / "audio.bin", std::ios::binary);
            uint8_t s[2352];
            for (uint32_t l = 0; l < kData; ++l) data_sector(l, s), d.write(reinterpret_cast<char*>(s), 2352);
            for (uint32_t n = 0; n < kAudio; ++n) audio_sector(n, s), a.write(reinterpret_cast<char*>(s), 2352);
        }
        cue = (dir / "disc.cue").string();
        std::ofstream(cue) << "FILE \"disc.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                              "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
        std::vector<chd_test::Track> tracks(2);
        tracks[0].frames = kData;
        tracks[1].type = "AUDIO";
        tracks[1].frames = kAudio;
        const chd_test::FrameSource source = [](uint32_t t, uint32_t i, uint8_t* sector, uint8_t*) {
            if (t == 0) return data_sector(i, sector);
            audio_sector(i, sector);
            // CHD holds CD audio samples big-endian while the BIN file is little-endian, so each
            // byte pair is swapped here.
            for (int b = 0; b < 2352; b += 2) std::swap(sector[b], sector[b + 1]);
        };
        // With 8 frames a hunk, 280000 / 8 = 35000: hunks 0 to 34999 take codec 0 and the rest
        // take codec 1, FLAC. A kData that is not a multiple of 8 would put this boundary in the
        // wrong place.
        const uint32_t data_hunks = kData / 8;  // the data track is a multiple of 4 and of 8 frames
        const char* codecs[3] = {"cdzl", "cdzs", "cdlz"};
        ok = true;
        for (int c = 0; c < 3; ++c) {
            chd_test::Options o;
            o.codecs = {codecs[c], "cdfl"};
            o.fast = true;
            o.self_refs = false;
            o.pick = [data_hunks](uint32_t h) { return h < data_hunks ? 0 : 1; };
            chd[c] = (dir / (std::string(codecs[c]) + ".chd")).string();
            std::string err;
            // After one failure the && skips the remaining images, and ok stays false, which makes
            // read_all skip every case, the BIN one included.
            ok = ok && chd_test::write_chd_generated(chd[c], tracks, source, o, nullptr, &err);
            if (!err.empty()) std::fprintf(stderr, "chd bench: %s\n", err.c_str());
        }
    }
    ~Images() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Images& images() {
    // Built on the first call, which comes before any timed loop, then shared by the four
    // benchmarks.
    static Images im;
    return im;
}

void read_all(benchmark::State& st, const std::string& path) {
    morvek_image::ImageReader r;
    if (!images().ok || !r.Open(path)) {
        st.SkipWithError("image not available");
        return;
    }
    uint8_t buf[2352];
    uint64_t bytes = 0;
    for (auto _ : st) {
        const uint32_t n = r.GetSectorCount();
        for (uint32_t l = 0; l < n; ++l) {
            if (!r.ReadRawSector(l, buf)) {
                st.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(buf[100]);
        }
        bytes += uint64_t(n) * 2352;
    }
    // The rate counts raw sector bytes delivered, not compressed bytes read, so the formats
    // compare directly.
    st.SetBytesProcessed(int64_t(bytes));
    // A cue sheet is only a few lines of text, so for it the sizes of both BIN files are added:
    // 300,000 x 2352 bytes, about 705.6 MB.
    st.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6 +
                             (path == images().cue ? double(std::filesystem::file_size(images().dir / "disc.bin") +
                                                            std::filesystem::file_size(images().dir / "audio.bin")) /
                                                         1e6
                                                   : 0.0);
}

void BM_DiscSequentialRead_Bin(benchmark::State& st) { read_all(st, images().cue); }
void BM_DiscSequentialRead_ChdZlib(benchmark::State& st) { read_all(st, images().chd[0]); }
void BM_DiscSequentialRead_ChdZstd(benchmark::State& st) { read_all(st, images().chd[1]); }
void BM_DiscSequentialRead_ChdLzma(benchmark::State& st) { read_all(st, images().chd[2]); }

}  // namespace

// The count is fixed at two because one iteration is already a pass over the whole disc.
BENCHMARK(BM_DiscSequentialRead_Bin)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DiscSequentialRead_ChdZlib)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DiscSequentialRead_ChdZstd)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DiscSequentialRead_ChdLzma)->Unit(benchmark::kMillisecond)->Iterations(2);
