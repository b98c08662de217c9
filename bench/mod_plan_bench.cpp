// The mod plan: a commit resolve of 20 packages with a 64 MiB overlay and a
// 500 MB donor (everything read and hashed), the same resolve as a preview
// with a warm cache (goal: under a tenth of the commit); the claim checks
// over 2,000 writes and ten 1 MiB overlays; and loading a 700 MB Mode 2
// donor against reading the same file and hashing it alone (goal: within
// 1.3 times).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_host_hash.h"
#include "psx_mod_media.h"
#include "psx_mod_plan.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// Hands out one shared list by reference, so code that creates a temporary file adds its path here
// and the exit handler finds it.
std::vector<fs::path>& made() {
    static std::vector<fs::path> files;
    // The static initialiser registers the handler a single time however often the function is
    // called. It runs after the vector is constructed, so at exit the handler goes first and still
    // finds the list alive.
    static const bool once = [] {
        std::atexit([] {
            // With the error code passed, a file that is already gone or cannot be removed does
            // not throw during exit.
            std::error_code ec;
            for (const fs::path& f : made()) fs::remove(f, ec);
        });
        return true;
    }();
    (void)once;
    return files;
}

// A file of `size` bytes of a fixed pattern, written once a process, and
// the SHA-256 of its bytes.
std::string pattern_file(const fs::path& path, uint64_t size) {
    // Listed before writing starts, so a partly written file is removed at exit too.
    made().push_back(path);
    std::ofstream out(path, std::ios::binary);
    vmod_sha256_ctx sha;
    psx_sha256_init(&sha);
    std::vector<uint8_t> chunk(1 << 20);
    // Works in 1 MiB pieces and the last may be shorter: 500,000,000 bytes take 476 full chunks
    // and one of 877,824.
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), size - done));
        // The value depends on the position in the whole file, not in the chunk, so the chunk size
        // does not affect the content or digest. Position 1 gives 2654435761 >> 13 = 324027, whose
        // low byte is 187.
        for (size_t i = 0; i < n; ++i) chunk[i] = uint8_t((done + i) * 2654435761u >> 13);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
        // Hashes the buffer just written, which saves reading the file back.
        psx_sha256_update(&sha, chunk.data(), n);
        done += n;
    }
    uint8_t d[32];
    psx_sha256_final(&sha, d);
    char hex[65];
    psx_sha256_hex(d, hex);
    return hex;
}

// Twenty packages with one default-enabled feature and one small patch each; package 0 also
// carries the overlay and package 1 asks for the donor.
struct PlanSetup {
    ModPackageManager manager;
    PlanSetup() {
        const fs::path dir = fs::temp_directory_path();
        const fs::path overlay = dir / "kv_bench_plan_overlay.bin", donor = dir / "kv_bench_plan_donor.bin";
        const std::string overlay_sha = pattern_file(overlay, 64ull << 20);
        const std::string donor_sha = pattern_file(donor, 500000000ull);
        for (int i = 0; i < 20; ++i) {
            auto p = std::make_shared<ModPackage>();
            p->id = "kv.bench" + std::to_string(100 + i);
            p->version = "1.0.0";
            p->target = {{"*", "", ""}};
            ModFeature f;
            f.id = "f";
            f.default_enabled = true;
            p->feature = {f};
            ModPatch patch;
            patch.feature = "f";
            // Patches are 4 bytes long and start 16 apart (0x80010000, 0x80010010, up to
            // 0x80010130), so no two packages claim the same byte.
            patch.offset = 0x80010000u + uint64_t(i) * 16;
            patch.expected = ModBytes(4, 0);
            patch.replace = ModBytes(4, uint8_t(i + 1));
            p->patch = {patch};
            if (i == 0) {
                ModOverlay o;
                o.feature = "f";
                o.file = overlay;
                o.size = 64ull << 20;
                o.sha256 = overlay_sha;
                o.offset = 0x100000;
                p->overlay = {o};
            }
            if (i == 1) {
                ModResource r;
                r.feature = "f";
                r.id = "donor";
                r.size = 500000000ull;
                r.sha256 = donor_sha;
                p->resource = {r};
                // The package declares only the donor's size and digest; its path comes from the
                // user's selections, under the same package, feature and resource ids.
                manager.selections[p->id].features["f"].resources["donor"] = donor.string();
            }
            manager.packages[p->id][p->version] = p;
        }
    }
};

// Built on the first call, which both resolve benchmarks make before their timed loops, so writing
// and hashing the files is not measured.
PlanSetup& plan_setup() {
    static PlanSetup s;
    return s;
}

void BM_ModResolveCommit(benchmark::State& state) {
    const ModPackageManager& m = plan_setup().manager;
    for (auto _ : state) {
        const ModResolution r = m.resolve("GAME", "", "", false);
        if (!r.ok) state.SkipWithError(r.errors.front().c_str());
        benchmark::DoNotOptimize(r.fingerprint);
    }
}
BENCHMARK(BM_ModResolveCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ModResolvePreviewWarm(benchmark::State& state) {
    const ModPackageManager& m = plan_setup().manager;
    // Clearing first gives the same starting point whichever benchmarks ran before; the single
    // untimed preview then does the cold work.
    mod_media_cache_clear();
    (void)m.resolve("GAME", "", "", true);  // fills the cache
    for (auto _ : state) {
        const ModResolution r = m.resolve("GAME", "", "", true);
        if (!r.ok) state.SkipWithError(r.errors.front().c_str());
        benchmark::DoNotOptimize(r.fingerprint);
    }
}
BENCHMARK(BM_ModResolvePreviewWarm)->Unit(benchmark::kMillisecond);

void BM_ModClaimChecks(benchmark::State& state) {
    ModResolution plan;
    for (int i = 0; i < 2000; ++i) {
        ModResolution::Write w;
        // Writes are 8 bytes long and 8 apart, so they touch without overlapping: the first ends
        // at 0x80010007 and the next starts at 0x80010008.
        w.offset = 0x80010000u + uint64_t(i) * 8;
        w.expected = ModBytes(8, 0);
        w.replace = ModBytes(8, uint8_t(i));
        w.package = "kv.p" + std::to_string(i % 20);
        w.feature = "f";
        plan.writes.push_back(std::move(w));
    }
    // Overlays start every 2 MiB and are 1 MiB long, leaving a 1 MiB gap between neighbours, so
    // these do not collide either.
    for (int i = 0; i < 10; ++i)
        plan.overlays.push_back({ModPatchTarget::disc_raw, uint64_t(i) << 21, ModBytes(1 << 20, uint8_t(i)),
                                 std::string(64, 'a'), "", "kv.o" + std::to_string(i), "f"});
    for (auto _ : state) {
        // The check reports into the resolution it is given, so each pass gets a fresh copy, and
        // copying the 10 MiB of overlay bytes stays out of the timing.
        state.PauseTiming();
        ModResolution r = plan;
        state.ResumeTiming();
        check_mod_claims(r);
        if (!r.errors.empty()) state.SkipWithError(r.errors.front().c_str());
        benchmark::DoNotOptimize(r.writes.data());
    }
}
BENCHMARK(BM_ModClaimChecks)->Unit(benchmark::kMillisecond);

// A 700 MB raw image of Mode 2 Form 1 sectors with a volume at 16, its CUE,
// and the digest of its "psx-mode2" layout.
struct Mode2Image {
    fs::path cue, bin;
    uint64_t layout_size = 0;
    std::string layout_sha;
    Mode2Image() {
        const uint32_t n = 297619;  // 700 MB of 2,352-byte sectors
        const fs::path dir = fs::temp_directory_path();
        bin = dir / "kv_bench_mode2.bin";
        cue = dir / "kv_bench_mode2.cue";
        made().push_back(bin);
        made().push_back(cue);
        // The CUE names the image without a folder, so the name must match `bin` and both files
        // must sit side by side.
        std::ofstream(cue) << "FILE \"kv_bench_mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        std::ofstream out(bin, std::ios::binary);
        vmod_sha256_ctx sha;
        psx_sha256_init(&sha);
        std::vector<uint8_t> s(2352);
        for (uint32_t lba = 0; lba < n; ++lba) {
            // The fill covers the whole sector, so it has to come before the sync, mode and
            // subheader bytes that overwrite parts of it.
            std::fill(s.begin(), s.end(), uint8_t(lba));
            s[0] = 0, s[11] = 0;
            std::memset(&s[1], 0xFF, 10);
            s[15] = 2;
            // Submode 8 marks a data sector of Form 1; the XA layout stores the four subheader
            // bytes twice.
            const uint8_t sub[4] = {0, 0, 8, 0};
            std::memcpy(&s[16], sub, 4);
            std::memcpy(&s[20], sub, 4);
            if (lba == 16) {
                uint8_t* d = &s[24];
                std::memset(d, 0, 2048);
                d[0] = 1;
                std::memcpy(d + 1, "CD001", 5);
                d[6] = 1;
                // The volume size is stored in both byte orders: 297619 is 0x48A93, giving 93 8A
                // 04 00 at 80 and 00 04 8A 93 at 84.
                for (int i = 0; i < 4; ++i) d[80 + i] = uint8_t(n >> (8 * i)), d[87 - i] = uint8_t(n >> (8 * i));
                // The same double form for the 2048-byte block size: 00 08 at 128, then 08 00 at
                // 130.
                d[129] = 8, d[130] = 8;
            }
            out.write(reinterpret_cast<const char*>(s.data()), 2352);
            // The layout leaves out the 16 bytes of sync and header, so 2,336 bytes a sector are
            // hashed, matching `layout_size` below.
            psx_sha256_update(&sha, &s[16], 2336);
        }
        layout_size = uint64_t(n) * 2336;
        uint8_t d[32];
        psx_sha256_final(&sha, d);
        char hex[65];
        psx_sha256_hex(d, hex);
        layout_sha = hex;
    }
};

Mode2Image& mode2_image() {
    static Mode2Image m;
    return m;
}

void BM_ModLoadMode2Donor(benchmark::State& state) {
    const Mode2Image& m = mode2_image();
    for (auto _ : state) {
        // Declared inside the loop, so this reference to the previous pass's media is dropped
        // before the next load.
        std::shared_ptr<const ModBytes> media;
        std::string error;
        if (!load_mod_media(m.cue, "psx-mode2", m.layout_size, m.layout_sha, media, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(media);
    }
    // Counts the raw file's bytes, not the smaller layout's, so the rate compares directly with
    // the plain read and hash below.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(m.bin)));
}
BENCHMARK(BM_ModLoadMode2Donor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same file read whole into a buffer and hashed once.
void BM_ModReadAndHashMode2File(benchmark::State& state) {
    const Mode2Image& m = mode2_image();
    const uint64_t size = fs::file_size(m.bin);
    for (auto _ : state) {
        // Allocated and zeroed on every pass, so the buffer's cost is part of the measured floor.
        std::vector<uint8_t> buf(size);
        const int fd = ::open(m.bin.c_str(), O_RDONLY);
        uint64_t got = 0;
        // One read may return less than asked for, so it continues from `got` until the file is
        // complete or a call returns zero or an error.
        while (got < size) {
            const ssize_t n = ::read(fd, buf.data() + got, size - got);
            if (n <= 0) break;
            got += uint64_t(n);
        }
        ::close(fd);
        uint8_t d[32];
        psx_sha256_compute(buf.data(), buf.size(), d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ModReadAndHashMode2File)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
