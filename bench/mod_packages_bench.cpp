// Mod packages: installing one .psxmod whose entry inflates to the 256 MiB
// limit (MB/s and the process's peak memory, whose goal is the archive plus
// the entry plus 10%), and the launcher's per-feature question whether a
// feature is on because another package needs it (50 packages x 20
// features, computed afresh each call).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_mod_state.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

void put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

struct Archive {
    fs::path file;
    uint64_t entry_size = 0, archive_size = 0;
};

// Streams the entry through zlib in pieces, so building it costs this
// process no 256 MiB buffer of its own.
const Archive& big_archive() {
    static Archive a = [] {
        Archive out;
        out.file = fs::temp_directory_path() / "kv_bench_mod_256.psxmod";
        const std::string manifest =
            "format_version = 5\nid = \"kv.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = \"*\"\n";
        out.entry_size = 268435456 - 4096;
        std::string local, dir, body;
        // The manifest, stored.
        const uint32_t mcrc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(manifest.data()), uInt(manifest.size())));
        auto header = [](std::string& s, uint32_t sig, uint16_t method, uint32_t crc, uint32_t csize, uint32_t usize,
                         const std::string& name, uint32_t offset, bool central) {
            put32(s, sig);
            if (central) put16(s, 20);
            put16(s, 20), put16(s, 0), put16(s, method), put16(s, 0), put16(s, 0);
            put32(s, crc), put32(s, csize), put32(s, usize);
            put16(s, uint32_t(name.size())), put16(s, 0);
            if (central) put16(s, 0), put16(s, 0), put16(s, 0), put32(s, 0), put32(s, offset);
            s += name;
        };
        std::ofstream f(out.file, std::ios::binary);
        std::string first;
        header(first, 0x04034B50, 0, mcrc, uint32_t(manifest.size()), uint32_t(manifest.size()), "manifest.toml", 0,
               false);
        first += manifest;
        f << first;
        const uint32_t big_offset = uint32_t(first.size());
        // Placeholder local header; its sizes are not read (the central
        // directory's are).
        std::string second;
        header(second, 0x04034B50, 8, 0, 0, 0, "data.bin", 0, false);
        f << second;
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> in(1 << 20), zout(1 << 21);
        uint32_t crc = uint32_t(crc32(0, Z_NULL, 0));
        uint64_t made = 0, compressed = 0, seed = 95;
        while (made < out.entry_size) {
            const size_t n = size_t(std::min<uint64_t>(in.size(), out.entry_size - made));
            for (size_t i = 0; i < n; ++i) {
                // Text-like bytes with repeats: what mod data compresses like.
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                in[i] = (seed >> 60) < 10 ? uint8_t('a' + (seed >> 33) % 26) : in[i >= 61 ? i - 61 : i];
            }
            crc = uint32_t(crc32(crc, in.data(), uInt(n)));
            made += n;
            z.next_in = in.data();
            z.avail_in = uInt(n);
            do {
                z.next_out = zout.data();
                z.avail_out = uInt(zout.size());
                deflate(&z, made == out.entry_size ? Z_FINISH : Z_NO_FLUSH);
                const size_t got = zout.size() - z.avail_out;
                f.write(reinterpret_cast<const char*>(zout.data()), std::streamsize(got));
                compressed += got;
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        header(dir, 0x02014B50, 0, mcrc, uint32_t(manifest.size()), uint32_t(manifest.size()), "manifest.toml", 0,
               true);
        header(dir, 0x02014B50, 8, crc, uint32_t(compressed), uint32_t(out.entry_size), "data.bin", big_offset, true);
        const uint64_t dir_offset = first.size() + second.size() + compressed;
        std::string end;
        put32(end, 0x06054B50), put16(end, 0), put16(end, 0), put16(end, 2), put16(end, 2);
        put32(end, uint32_t(dir.size())), put32(end, uint32_t(dir_offset)), put16(end, 0);
        f << dir << end;
        f.close();
        out.archive_size = fs::file_size(out.file);
        return out;
    }();
    return a;
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_ModInstall256MiB(benchmark::State& state) {
    const Archive& a = big_archive();
    const fs::path root = fs::temp_directory_path() / "kv_bench_mod_root";
    const long before = peak_rss_kb();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        ModPackageManager m(root);
        state.ResumeTiming();
        std::string error;
        if (!m.install_archive(a.file, nullptr, nullptr, &error)) state.SkipWithError(error.c_str());
    }
    fs::remove_all(root);
    state.SetBytesProcessed(int64_t(state.iterations() * a.entry_size));
    state.counters["peak_rss_MiB"] = double(peak_rss_kb()) / 1024.0;
    state.counters["rss_before_MiB"] = double(before) / 1024.0;
    state.counters["goal_MiB"] = double(a.archive_size + a.entry_size) * 1.1 / 1048576.0;
}
BENCHMARK(BM_ModInstall256MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// 50 packages of 20 features each; every package's first feature is on and
// requires a feature of the next package, so the effective selections
// take a chain of passes.
ModPackageManager& fifty_packages() {
    static ModPackageManager m = [] {
        ModPackageManager out;
        for (int p = 0; p < 50; ++p) {
            auto pkg = std::make_shared<ModPackage>();
            char id[16];
            std::snprintf(id, sizeof id, "kv.p%02d", p);
            pkg->id = id;
            pkg->version = "1.0.0";
            for (int f = 0; f < 20; ++f) {
                ModFeature feat;
                feat.id = "f" + std::to_string(f);
                feat.default_enabled = f == 0;
                pkg->feature.push_back(feat);
            }
            if (p + 1 < 50) {
                char next[16];
                std::snprintf(next, sizeof next, "kv.p%02d", p + 1);
                for (int f = 0; f < 20; f += 2) {
                    ModFeatureRequirement r;
                    r.feature = "f" + std::to_string(f);
                    r.package = next;
                    r.requires_feature = "f" + std::to_string(f + 1);
                    pkg->requirement.push_back(r);
                }
            }
            out.packages[pkg->id][pkg->version] = pkg;
        }
        return out;
    }();
    return m;
}

void BM_ModFeatureImplicitlyEnabled(benchmark::State& state) {
    const ModPackageManager& m = fifty_packages();
    // The last package's feature: on only through the whole chain.
    for (auto _ : state) benchmark::DoNotOptimize(m.feature_implicitly_enabled("kv.p49", "f1"));
}
BENCHMARK(BM_ModFeatureImplicitlyEnabled)->Unit(benchmark::kMicrosecond);

}  // namespace
