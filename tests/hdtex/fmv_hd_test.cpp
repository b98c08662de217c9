// FMV HD sets: which movies an index and a liste.txt give, and a frame found
// in the set shown from its decoded HD image.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "psx_fmv_hd.h"
#include "psx_host_options.h"
#include "texture_files.h"

namespace fs = std::filesystem;

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An index of `frames` frames of 2x2 cells over a 16x16 picture; frame i's
// cells all hold i * 40. Timeline: frame i from sector 100 + i.
std::vector<uint8_t> index_file(const char* magic, uint32_t frames, bool equal_times = false,
                                uint32_t hd_per_frame = 1) {
    const bool current = std::strcmp(magic, "FMVHD003") == 0;
    std::vector<uint8_t> b(magic, magic + 8);
    for (uint32_t v : {frames, 2u, 2u, hd_per_frame, 0u, 1u, 16u, 16u, 16u, 16u, 0u, 0u}) put32(b, v);
    if (current) {
        put32(b, 100);
        put32(b, 100 + frames);
    }
    for (uint32_t i = 0; i < frames; ++i) b.insert(b.end(), 4, uint8_t(i * 40));
    if (current)
        for (uint32_t i = 0; i < frames; ++i) put32(b, equal_times ? 100 : 100 + i);
    return b;
}

struct Probe {
    int movies = 0, enabled = 0;
    int shown = 0;
};

// The first lookup loads the set; a grey-80 picture is frame 2.
Probe look(const fs::path& root, const char* legacy) {
    psx_host_option_set("PSX_FMV_HD_DIR", root.c_str());
    psx_host_option_set("PSX_FMV_HD_LEGACY", legacy);
    gpu_fmv_hd_shutdown();
    std::vector<uint32_t> frame(16 * 16, 0x00505050u);
    FmvHdSource src{};
    src.stream_lba = 101;
    src.delivered_lba = 102;
    FmvHdFrame out{};
    Probe p;
    auto read_json = [&] {
        char json[1024];
        gpu_fmv_hd_debug_json(json, sizeof json);
        const std::string j = json;
        p.movies = std::atoi(j.c_str() + j.find("\"movies\":") + 9);
        p.enabled = std::atoi(j.c_str() + j.find("\"enabled\":") + 10);
    };
    // Until a worker has decoded the frame, the lookup shows nothing.
    for (int i = 0; i < 500 && !p.shown; ++i) {
        p.shown = gpu_fmv_hd_lookup(frame.data(), 16, 16, 16, &src, &out);
        read_json();
        if (!p.enabled) break;
        if (!p.shown) usleep(2000);
        src.guest_cycle += 1000;
        ++src.position;
    }
    if (p.shown) { EXPECT_EQ(out.width, 32); }
    gpu_fmv_hd_shutdown();
    return p;
}

TEST(FmvHd, WhichMoviesASetGives) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* legacy;
        int movies;
        int shown;
    } cases[] = {
        {"a current index, its frame shown from its PNG",
         [](const fs::path& r) {
             texfiles::write_file(r / "liste.txt", std::string("m\n"));
             texfiles::write_file(r / "m" / "index.bin", index_file("FMVHD003", 4));
         },
         "0", 1, 1},
        {"a 60-byte current index is skipped",
         [](const fs::path& r) {
             texfiles::write_file(r / "liste.txt", std::string("m\n"));
             std::vector<uint8_t> b = index_file("FMVHD003", 4);
             b.resize(60);
             texfiles::write_file(r / "m" / "index.bin", b);
         },
         "0", 0, 0},
        {"a legacy index without the switch",
         [](const fs::path& r) {
             texfiles::write_file(r / "liste.txt", std::string("m\n"));
             texfiles::write_file(r / "m" / "index.bin", index_file("FMVHD002", 4));
         },
         "0", 0, 0},
        {"a legacy index with the switch",
         [](const fs::path& r) {
             texfiles::write_file(r / "liste.txt", std::string("m\n"));
             texfiles::write_file(r / "m" / "index.bin", index_file("FMVHD002", 4));
         },
         "1", 1, 1},
        {"two equal timeline values",
         [](const fs::path& r) {
             texfiles::write_file(r / "liste.txt", std::string("m\n"));
             texfiles::write_file(r / "m" / "index.bin", index_file("FMVHD003", 4, true));
         },
         "0", 0, 0},
        {"lines naming parents, slashes and comments; the 17th movie",
         [](const fs::path& r) {
             std::string list = "# set\r\n../m0\nm0/x\n\n";
             for (int i = 0; i < 17; ++i) {
                 list += "m" + std::to_string(i) + "\n";
                 texfiles::write_file(r / ("m" + std::to_string(i)) / "index.bin", index_file("FMVHD003", 4));
             }
             texfiles::write_file(r / "liste.txt", list);
         },
         "0", 16, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::current_path() / ("fmv" + std::to_string(n++));
        c.make(root);
        // Frame 2 (HD frame 2) exists as a PNG only, twice the size.
        for (const auto& e : fs::directory_iterator(root))
            if (e.is_directory())
                texfiles::write_file(e.path() / "frames" / "000002.png",
                                     texfiles::png(texfiles::solid(32, 32, 80, 80, 80, 255), 32, 32));
        const Probe p = look(root, c.legacy);
        EXPECT_EQ(p.movies, c.movies);
        EXPECT_EQ(p.enabled, c.movies > 0 ? 1 : 0);
        if (c.shown) { EXPECT_EQ(p.shown, 1); }
    }
    const Probe off = look("0", "0");
    EXPECT_EQ(off.enabled, 0);
}

// A movie of the largest HD frame count per indexed frame, none decoded:
// a lookup answers at once (nothing shown), however far back it may look.
// An index far over its 64 MiB limit is refused by its size, unread. Read
// whole first, it took its size in memory (here more than the process may
// have, so the allocation failure left the lookup as an exception).
TEST(FmvHd, AnOversizedIndexIsRefusedUnread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const fs::path root = fs::current_path() / "fmv_oversized";
    texfiles::write_file(root / "liste.txt", std::string("m\n"));
    texfiles::write_file(root / "m" / "index.bin", index_file("FMVHD003", 4));
    fs::resize_file(root / "m" / "index.bin", uint64_t(4) << 30);  // sparse
    // Room for the lookup, not for the file.
    auto look_limited = [&] {
        std::ifstream status("/proc/self/status");
        uint64_t vm_kib = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vm_kib = std::strtoull(line.c_str() + 7, nullptr, 10);
        rlimit lim{};
        lim.rlim_cur = rlim_t((vm_kib << 10) + (uint64_t(512) << 20));
        lim.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_AS, &lim);
        std::_Exit(look(root, "0").movies == 0 ? 0 : 3);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(look_limited(), ::testing::ExitedWithCode(0), "");
    fs::remove(root / "m" / "index.bin");
}

TEST(FmvHd, ALookupWithNothingDecodedAnswersAtOnce) {
    const fs::path root = fs::current_path() / "fmv_wide";
    texfiles::write_file(root / "liste.txt", std::string("m\n"));
    texfiles::write_file(root / "m" / "index.bin", index_file("FMVHD003", 1, false, 1073741823u));
    psx_host_option_set("PSX_FMV_HD_DIR", root.c_str());
    gpu_fmv_hd_shutdown();
    std::vector<uint32_t> frame(16 * 16, 0);
    FmvHdSource src{};
    src.stream_lba = 100;
    src.delivered_lba = 100;
    FmvHdFrame out{};
    EXPECT_EQ(gpu_fmv_hd_lookup(frame.data(), 16, 16, 16, &src, &out), 0);
    uint64_t hd = 1, queries = 0, misses = 1;
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_EQ(queries, 1u);
    EXPECT_EQ(misses, 0u) << "frame 0 matched";
    gpu_fmv_hd_shutdown();
}

}  // namespace
