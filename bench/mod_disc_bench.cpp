// A mod plan's disc content on the drive's read path: a raw sector read from
// the image with no plan (the table detached) against one with a plan of
// 1,000 writes and 1,000 overlays (goal: no plan within noise of a plain
// image read); the patcher alone per sector; the stock range digest an
// overlay's check takes, in bytes per second; and a 64 MiB derived disc
// decoded by xdelta3 with its two hashes (the patch's and the output's).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/runtime/mod_disc.h"
#include "psx_host_hash.h"
#include "psx_iso.h"
#include "psx_mod_records.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

constexpr uint32_t kSectors = 4096;  // 9.6 MB of raw image

// A raw single-file image of mode 2 form 1 sectors, written once a process.
const fs::path& image() {
    static const fs::path cue = [] {
        const fs::path dir = fs::temp_directory_path() / ("kv_mod_disc_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream out(dir / "disc.bin", std::ios::binary);
        std::vector<uint8_t> s(2352, 0);
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            for (int i = 1; i < 11; ++i) s[size_t(i)] = 0xFF;
            s[15] = 2;
            s[18] = s[22] = 0x08;
            for (size_t i = 24; i < 2072; ++i) s[i] = uint8_t(lba + i);
            out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        }
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("kv_mod_disc_bench_" + std::to_string(getpid())), ec);
        });
        return dir / "disc.cue";
    }();
    return cue;
}

// 1,000 user writes and 1,000 raw overlays over the image's sectors, with
// guards that hold.
ModResolution big_plan() {
    ModResolution p;
    p.ok = true;
    p.fingerprint = std::string(64, 'b');
    for (uint32_t i = 0; i < 1000; ++i) {
        const uint32_t lba = i * 4 % kSectors, at = 100 + i % 1500;
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.offset = uint64_t(lba) * 2048 + at;
        w.expected = {uint8_t(lba + 24 + at)};
        w.replace = {0x5a};
        p.writes.push_back(w);
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_raw;
        o.offset = uint64_t(i * 4 + 2) % kSectors * 2352 + 600;
        o.bytes.assign(64, 0xa5);
        p.overlays.push_back(o);
    }
    return p;
}

void BM_DiscRawRead(benchmark::State& state) {
    mod_disc_clear();
    mod_runtime_enable_disc_patches();
    if (state.range(0)) mod_disc_install(big_plan(), image(), {});
    IsoHandle h = iso_open(image().string().c_str());
    if (!h) {
        state.SkipWithError("image");
        return;
    }
    uint8_t buf[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iso_read_raw_sector(h, lba, buf, sizeof buf));
        lba = (lba + 1) % kSectors;
    }
    iso_close(h);
    if (mod_disc_overlay_disabled()) state.SkipWithError("a guard failed");
    mod_disc_clear();
    state.SetBytesProcessed(int64_t(state.iterations()) * 2352);
}
BENCHMARK(BM_DiscRawRead)->Arg(0)->Arg(1);

// The patcher alone on a sector already in memory, no plan and the big one.
void BM_DiscPatchSector(benchmark::State& state) {
    mod_disc_clear();
    mod_runtime_enable_disc_patches();
    mod_disc_install(state.range(0) ? big_plan() : ModResolution{}, image(), {});
    std::vector<uint8_t> s(2352, 0);
    uint32_t lba = 1;  // odd sectors: no write's guard, so the plan stays on
    for (auto _ : state) {
        s[15] = 2;
        mod_runtime_patch_disc_sector(lba, 1, s.data(), 2352);
        benchmark::DoNotOptimize(s.data());
        lba = (lba + 2) % kSectors;
    }
    mod_disc_clear();
}
BENCHMARK(BM_DiscPatchSector)->Arg(0)->Arg(1);

void BM_DiscRangeDigest(benchmark::State& state) {
    const uint64_t length = uint64_t(kSectors - 1) * 2048;
    std::string digest, error;
    for (auto _ : state)
        if (!mod_sha256_disc_range(image(), ModPatchTarget::disc_user, 1000, length, &digest, &error))
            state.SkipWithError(error.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(BM_DiscRangeDigest)->Unit(benchmark::kMillisecond);

std::string hex_sha256(const std::vector<char>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) out += {k[b >> 4], k[b & 15]};
    return out;
}

// A 64 MiB single-file raw image, a copy with one sector in 64 changed and
// the delta between them from `xdelta3 -e`, decoded into a fresh cache each
// time. Skipped where xdelta3 is not installed.
void BM_DiscDerivedDecode64MiB(benchmark::State& state) {
    if (!fs::exists("/usr/bin/xdelta3")) {
        state.SkipWithError("xdelta3 is not installed");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("kv_derived_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "pkg");
    constexpr uint32_t kRaw = 28533;  // sectors of 2,352 bytes: 64 MiB
    std::vector<char> stock(size_t(kRaw) * 2352);
    for (size_t i = 0; i < stock.size(); ++i) stock[i] = char(i * 2654435761u >> 13);
    std::vector<char> changed = stock;
    for (size_t at = 24; at < changed.size(); at += 64 * 2352) changed[at] ^= 0x5a;
    std::ofstream(dir / "disc.bin", std::ios::binary).write(stock.data(), std::streamsize(stock.size()));
    std::ofstream(dir / "changed.bin", std::ios::binary).write(changed.data(), std::streamsize(changed.size()));
    std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string encode = "/usr/bin/xdelta3 -e -f -s '" + (dir / "disc.bin").string() + "' '" +
                               (dir / "changed.bin").string() + "' '" + (dir / "pkg" / "disc.vcdiff").string() + "'";
    if (std::system(encode.c_str()) != 0) {
        state.SkipWithError("xdelta3 -e failed");
        fs::remove_all(dir);
        return;
    }
    std::ifstream in(dir / "pkg" / "disc.vcdiff", std::ios::binary);
    const std::vector<char> patch((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto package = std::make_shared<ModPackage>();
    package->id = "kv.bench";
    package->directory = dir / "pkg";
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'd');
    plan.packages.push_back(package);
    plan.derived_discs.push_back(
        {"vcdiff", dir / "pkg" / "disc.vcdiff", hex_sha256(patch), changed.size(), hex_sha256(changed), "kv.bench"});
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir / "mods" / "cache");
        state.ResumeTiming();
        fs::path out;
        if (!mod_materialize_derived_disc(plan, dir / "mods", dir / "disc.cue", "/usr/bin", &out, &error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(changed.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_DiscDerivedDecode64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
