// The mod archive library: one guarded apply of 4,096 extents (and the
// allocations the host sees between begin and end, which must stay 0), the
// file digest's MB/s, and inflating 64 MiB with the library's decoder and
// with zlib over the same stream (their ratio is the decoder's cost).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_allocs.h"
#include "morvek_vmod.h"
#include "morvek_vmod_zip.h"
#include "vmod/vmod_internal.h"

namespace fs = std::filesystem;

namespace {

// Measures patch application, file hashing and inflation. For the patch case, a 64 KiB vector
// plays the game's memory behind a table of callbacks, and the begin and end callbacks sample the
// global allocation counter so that only allocations made between them are counted. The hashing
// case writes a temporary file first and removes it afterwards. The inflation case feeds one
// cached stream to either decoder and compares the result with the original bytes.
struct MemoryHost {
    std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
    uint64_t news_at_begin = 0, news_in_transaction = 0;
};

VmodHostCallbacks memory_table(MemoryHost* h, const std::string& digest) {
    VmodHostCallbacks t{};
    t.context = h;
    t.game_id = "game";
    // The table borrows this pointer as well as h, so both the string and the host must outlive
    // every call made through it.
    t.target_digest = digest.c_str();
    t.begin_transaction = [](void* c) {
        static_cast<MemoryHost*>(c)->news_at_begin = g_bench_news.load();
        return 1;
    };
    t.read_bytes = [](void* c, const char*, uint64_t a, uint8_t* out, uint64_t n) {
        std::memcpy(out, static_cast<MemoryHost*>(c)->ram.data() + a, n);
        return 1;
    };
    t.write_bytes = [](void* c, const char*, uint64_t a, const uint8_t* in, uint64_t n) {
        std::memcpy(static_cast<MemoryHost*>(c)->ram.data() + a, in, n);
        return 1;
    };
    t.end_transaction = [](void* c, int) {
        auto* h = static_cast<MemoryHost*>(c);
        // Adds up over all iterations, so the reported counter is a total rather than a per-apply
        // figure; a single allocation in any pass makes it nonzero.
        h->news_in_transaction += g_bench_news.load() - h->news_at_begin;
    };
    return t;
}

void BM_VmodApply4096Extents(benchmark::State& state) {
    const std::string digest(64, 'a');
    VmodContext* c = vmod_create();
    vmod_bind_plan(c, "game", digest.c_str(), std::string(64, '0').c_str());
    MemoryHost host;
    const VmodHostCallbacks table = memory_table(&host, digest);
    std::vector<uint8_t> zeros(4, 0), ones(4, 1);
    std::vector<VmodPatchExtent> extents;
    // Four bytes every 16: the last extent starts at 4095 * 16 = 65520 and ends before 65536, so
    // all of them stay inside the host's RAM, which the callbacks index without a bounds check.
    for (uint64_t i = 0; i < 4096; ++i) extents.push_back({"ram", i * 16, zeros.data(), ones.data(), 4});
    for (auto _ : state) {
        if (vmod_apply(c, extents.data(), extents.size(), nullptr, 0, &table, nullptr) != 1)
            state.SkipWithError(vmod_error(c));
        state.PauseTiming();
        // The apply leaves ones behind, so the RAM returns to the zeros the extents were built
        // with before the next pass. Pausing the timer keeps this fill out of the result.
        std::fill(host.ram.begin(), host.ram.end(), 0);
        state.ResumeTiming();
    }
    state.counters["allocs_in_transaction"] = double(host.news_in_transaction);
    vmod_destroy(c);
}
BENCHMARK(BM_VmodApply4096Extents)->Unit(benchmark::kMillisecond);

void BM_VmodSha256File(benchmark::State& state) {
    // The process id keeps benchmark processes running at the same time from sharing a file.
    const fs::path file = fs::temp_directory_path() / ("kv_bench_vmod_sha_" + std::to_string(getpid()));
    const size_t size = 64u << 20;
    {
        std::string block(1 << 20, '\0');
        std::mt19937 rng(1);
        for (char& ch : block) ch = char(rng());
        // The enclosing scope closes the stream, flushing its buffer before hashing starts. The 1
        // MiB block is written 64 times to reach the full size.
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < size / block.size(); ++i) out << block;
    }
    for (auto _ : state) {
        std::string digest;
        if (!MorvekMod::sha256_file(file, &digest, nullptr)) state.SkipWithError("cannot hash");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    fs::remove(file);
}
BENCHMARK(BM_VmodSha256File)->Unit(benchmark::kMillisecond);

// 64 MiB of text-like bytes deflated at level 6.
const std::pair<std::string, std::string>& inflate_input() {
    static const std::pair<std::string, std::string> data = [] {
        std::string raw(64u << 20, '\0');
        std::mt19937 rng(64);
        const char* words[] = {"psx ", "vram ", "mod ", "archive ", "texture ", "0123 ", "patch\n", "guard "};
        for (size_t i = 0; i < raw.size();) {
            const char* w = words[rng() % 8];
            // About one character in 64 becomes a random byte, which breaks up the repeated words.
            // The size check also lets the last word be cut short.
            for (; *w && i < raw.size(); ++w) raw[i++] = (rng() % 64) ? *w : char(rng());
        }
        z_stream z{};
        // Negative window bits select raw deflate with a 32 KiB window and no zlib header or
        // trailer; the inflateInit2 call below must use the same form.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Sized to the worst case so that a single Z_FINISH call can complete; the string is cut
        // to total_out afterwards.
        std::string out(deflateBound(&z, uLong(raw.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(raw.data());
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return std::make_pair(raw, out);
    }();
    return data;
}

// 0: the library's decoder; 1: zlib's.
void BM_VmodInflate64MiB(benchmark::State& state) {
    const auto& [raw, packed] = inflate_input();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            if (!morvek::mods::inflate_deflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                                               raw.size(), &out))
                state.SkipWithError("inflate failed");
        } else {
            // Zero-fills the buffer on the first pass only; later passes find it already at full
            // size.
            out.resize(raw.size());
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
            z.avail_in = uInt(packed.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
            inflateEnd(&z);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Checks the last pass's output once, outside the timed loop.
    if (std::memcmp(out.data(), raw.data(), raw.size()) != 0) state.SkipWithError("output differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}
BENCHMARK(BM_VmodInflate64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
