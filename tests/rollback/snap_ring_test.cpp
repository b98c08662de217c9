// The snapshot ring's slot rule, its allocation-free captures, and the
// rollback wrappers on real images of the demo machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_machine.h"
#include "gpu_vram_dirty.h"
#include "psx_boot_state.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_ram_write_watch.h"
#include "psx_snap_ring.h"
#include "psx_spu.h"

// Counts the heap calls of this program while `s_counting` is set. Under
// AddressSanitizer its own allocator's hook counts them: a replaced malloc
// would run before the sanitizer has set itself up.
#if defined(__SANITIZE_ADDRESS__)
#define KV_COUNT_WITH_SANITIZER_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_COUNT_WITH_SANITIZER_HOOK 1
#endif
#endif
namespace {
bool s_counting = false;
uint64_t s_allocs = 0;
}  // namespace
#if defined(KV_COUNT_WITH_SANITIZER_HOOK)
// The sanitizer runtime's own (its header is not installed with every
// compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void on_malloc(const volatile void*, size_t) {
    if (s_counting) ++s_allocs;
}
void on_free(const volatile void*) {}
[[maybe_unused]] const int s_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* malloc(size_t n) {
    if (s_counting) ++s_allocs;
    return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
    if (s_counting) ++s_allocs;
    return __libc_realloc(p, n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (s_counting) ++s_allocs;
    return __libc_calloc(a, b);
}
#endif

namespace {

struct Image {
    uint8_t fill;
    size_t len;
};

bool write_image(void* context, uint8_t** buf, size_t* capacity, size_t* len) {
    const auto* im = static_cast<const Image*>(context);
    if (*capacity < im->len) {
        auto* p = static_cast<uint8_t*>(std::realloc(*buf, im->len));
        if (!p) return false;
        *buf = p;
        *capacity = im->len;
    }
    std::memset(*buf, im->fill, im->len);
    *len = im->len;
    return true;
}

bool capture(MbeSnapRing* r, uint32_t tick, uint8_t fill, size_t len = 64) {
    Image im = {fill, len};
    return mbe_snap_ring_capture(r, tick, write_image, &im);
}

}  // namespace

TEST(SnapRingSlots, DepthsAndTheSameTickTwice) {
    for (const auto& c : {std::pair{0u, 40u}, {1000u, 512u}, {3u, 3u}}) {
        MbeSnapRing* r = mbe_snap_ring_create(c.first);
        EXPECT_EQ(mbe_snap_ring_depth(r), c.second) << c.first;
        mbe_snap_ring_destroy(r);
    }
    MbeSnapRing* r = mbe_snap_ring_create(4);
    ASSERT_TRUE(capture(r, 7, 1));
    const uint32_t cursor = mbe_snap_ring_cursor(r);
    ASSERT_TRUE(capture(r, 7, 2));
    size_t len = 0;
    EXPECT_EQ(mbe_snap_ring_peek(r, 7, &len)[0], 2) << "the second image";
    EXPECT_EQ(mbe_snap_ring_count(r), 1u);
    EXPECT_EQ(mbe_snap_ring_cursor(r), cursor) << "the same slot, the cursor unmoved";
    EXPECT_EQ(mbe_snap_ring_oldest_tick(nullptr), 0u);
    mbe_snap_ring_destroy(r);
}

TEST(SnapRingSlots, AFullRingEvictsTheSmallestTickAndReusesItsBuffer) {
    MbeSnapRing* r = mbe_snap_ring_create(3);
    EXPECT_EQ(mbe_snap_ring_oldest_tick(r), 0u);
    EXPECT_EQ(mbe_snap_ring_newest_tick(r), 0u);
    for (uint32_t t : {10u, 11u, 12u}) ASSERT_TRUE(capture(r, t, uint8_t(t)));
    size_t len = 0;
    const uint8_t* ten = mbe_snap_ring_peek(r, 10, &len);
    ASSERT_TRUE(capture(r, 13, 13));
    EXPECT_FALSE(mbe_snap_ring_has(r, 10));
    EXPECT_EQ(mbe_snap_ring_oldest_tick(r), 11u);
    EXPECT_EQ(mbe_snap_ring_newest_tick(r), 13u);
    ASSERT_TRUE(capture(r, 14, 14));
    EXPECT_EQ(mbe_snap_ring_peek(r, 14, &len), ten) << "the evicted buffer served the next capture";
    Image empty = {0, 0};
    EXPECT_FALSE(mbe_snap_ring_capture(r, 15, write_image, &empty));
    EXPECT_EQ(mbe_snap_ring_count(r), 3u) << "a failed capture keeps every image";
    mbe_snap_ring_destroy(r);
}

TEST(SnapRingSlots, DropsStoresAndTheCursor) {
    MbeSnapRing* r = mbe_snap_ring_create(6);
    for (uint32_t t : {4u, 5u, 6u, 9u}) ASSERT_TRUE(capture(r, t, 1));
    EXPECT_EQ(mbe_snap_ring_drop_after(r, 5), 2u);
    EXPECT_EQ(mbe_snap_ring_count(r), 2u);
    EXPECT_EQ(mbe_snap_ring_drop_tick(r, 9), 0);
    EXPECT_EQ(mbe_snap_ring_drop_tick(r, 5), 1);
    // The cursor stands past slot 3: the next free slot is searched from there.
    EXPECT_EQ(mbe_snap_ring_cursor(r), 4u);
    ASSERT_TRUE(capture(r, 20, 2));
    EXPECT_EQ(mbe_snap_ring_cursor(r), 5u);
    EXPECT_FALSE(mbe_snap_ring_store(r, 21, nullptr, 10));
    auto* keep = static_cast<uint8_t*>(std::malloc(8));
    EXPECT_FALSE(mbe_snap_ring_store(r, 21, keep, 0)) << "the caller keeps the buffer";
    ASSERT_TRUE(mbe_snap_ring_store(r, 21, keep, 8));
    size_t len = 0;
    EXPECT_EQ(mbe_snap_ring_peek(r, 21, &len), keep);
    EXPECT_EQ(len, 8u);
    static int s_loaded = 0;
    const MbeSnapIo io = {.user = nullptr,
                          .save =
                              [](void*, uint32_t, uint8_t** d, size_t* n) {
                                  *d = static_cast<uint8_t*>(std::malloc(4));
                                  std::memset(*d, 0x5A, 4);
                                  *n = 4;
                                  return 1;
                              },
                          .load =
                              [](void*, uint32_t tick, const uint8_t* d, size_t n) {
                                  s_loaded = int(tick) + d[0] + int(n);
                                  return 1;
                              }};
    ASSERT_EQ(mbe_snap_ring_save(r, 30, &io), 1);
    ASSERT_EQ(mbe_snap_ring_load(r, 30, &io), 1);
    EXPECT_EQ(s_loaded, 30 + 0x5A + 4);
    EXPECT_EQ(mbe_snap_ring_load(r, 31, &io), 0);
    mbe_snap_ring_clear(r);
    EXPECT_EQ(mbe_snap_ring_count(r), 0u);
    EXPECT_EQ(mbe_snap_ring_cursor(r), 0u);
    mbe_snap_ring_destroy(r);
}

TEST(SnapRingSlots, AThousandWarmCapturesAllocateNothing) {
    MbeSnapRing* r = mbe_snap_ring_create(40);
    for (uint32_t t = 0; t < 41; ++t) ASSERT_TRUE(capture(r, t, uint8_t(t), 4096));
    s_allocs = 0;
    s_counting = true;
    bool ok = true;
    for (uint32_t t = 41; t < 1041; ++t) ok = capture(r, t, uint8_t(t), 4096) && ok;
    s_counting = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(s_allocs, 0u);
    // The count counts: one allocation of the program's own is seen.
    s_counting = true;
    void* probe = std::malloc(64);
    s_counting = false;
    std::free(probe);
    EXPECT_GE(s_allocs, 1u) << "the allocation counter is not attached";
    EXPECT_EQ(mbe_snap_ring_count(r), 40u);
    EXPECT_EQ(mbe_snap_ring_oldest_tick(r), 1001u);
    mbe_snap_ring_destroy(r);
}

// Real images: a save, frames later a load, and the machine's digests are
// those of the save again. Telemetry comes after the 64th save only; the
// audit folder gets one line of section CRCs per save. Both happen at
// vertical blanks of one run; a second match in the process starts both anew.
namespace {

struct RealImages {
    MbeSnapRing* ring = nullptr;
    uint32_t core = 0, av = 0, ext = 0;
    std::string tele_before, tele_at_64;
    bool moved = false, loaded = false, refused = false;
};
RealImages s_real;

constexpr uint32_t kEntry = 0x80010000u;

void at_vblank() {
    RealImages& r = s_real;
    CPUState* cpu = psx_console_cpu();
    const uint32_t bios = memory_get_bios_checksum();
    if (rbtest::frames_seen() == 300) {
        testing::internal::CaptureStderr();
        for (uint32_t t = 1; t <= 63; ++t) netplay_snap_ring_save(r.ring, t, cpu, bios, kEntry);
        r.tele_before = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        netplay_snap_ring_save(r.ring, 64, cpu, bios, kEntry);
        r.tele_at_64 = testing::internal::GetCapturedStderr();
        r.core = netplay_core_digest(cpu);
        r.av = netplay_av_digest();
        r.ext = netplay_baseline_ext_digest();
    } else if (rbtest::frames_seen() == 330) {
        r.moved = netplay_core_digest(cpu) != r.core;
        r.refused = netplay_snap_ring_load(r.ring, 64, cpu, bios, kEntry + 4) == 0;
        r.loaded = netplay_snap_ring_load(r.ring, 64, cpu, bios, kEntry) == 1;
    }
}

}  // namespace

TEST(NetplaySnapRing, SavesAndLoadsTheDemoMachine) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    const std::filesystem::path audit = std::filesystem::temp_directory_path() / "kv_rb_audit";
    std::filesystem::remove_all(audit);
    std::filesystem::create_directories(audit);
    psx_host_option_set("PSX_RB_SNAP_AUDIT", audit.c_str());
    netplay_snap_ring_set_audit_slot(0);  // as a match's start names its seat
    s_real = RealImages{};
    s_real.ring = mbe_snap_ring_create(40);
    CPUState* cpu = psx_console_cpu();
    const uint32_t bios = memory_get_bios_checksum();
    EXPECT_EQ(netplay_snap_ring_save(s_real.ring, 1, nullptr, bios, kEntry), 0);
    EXPECT_EQ(netplay_snap_ring_load(s_real.ring, 2, cpu, bios, kEntry), 0) << "no image";
    rbtest::run_frames(330, at_vblank);
    EXPECT_EQ(s_real.tele_before.find("rb snap tele"), std::string::npos);
    EXPECT_NE(s_real.tele_at_64.find("psxmorvek: rb snap tele n=64 "), std::string::npos) << s_real.tele_at_64;
    EXPECT_TRUE(s_real.moved) << "the demo moved on";
    EXPECT_TRUE(s_real.refused) << "another title's image is refused";
    ASSERT_TRUE(s_real.loaded);
    EXPECT_EQ(netplay_core_digest(cpu), s_real.core);
    EXPECT_EQ(netplay_av_digest(), s_real.av);
    EXPECT_EQ(netplay_baseline_ext_digest(), s_real.ext);
    // A rematch in the same process on the other seat: its own file, its
    // own count; the first match's file keeps its 64 lines.
    netplay_snap_ring_set_audit_slot(-1);
    netplay_snap_ring_set_audit_slot(1);
    testing::internal::CaptureStderr();
    for (uint32_t t = 101; t <= 164; ++t) netplay_snap_ring_save(s_real.ring, t, cpu, bios, kEntry);
    const std::string rematch_tele = testing::internal::GetCapturedStderr();
    netplay_snap_ring_set_audit_slot(-1);
    EXPECT_NE(rematch_tele.find("psxmorvek: rb snap tele n=64 "), std::string::npos) << rematch_tele;
    mbe_snap_ring_destroy(s_real.ring);
    for (const auto& [file, first] : {std::pair{"snap-audit-p0.txt", "L 1 "}, {"snap-audit-p1.txt", "L 101 "}}) {
        std::ifstream f(audit / file);
        std::string line;
        int lines = 0;
        while (std::getline(f, line)) {
            ++lines;
            if (lines == 1) {
                EXPECT_EQ(line.rfind(first, 0), 0u) << file << ": " << line.substr(0, 40);
                EXPECT_NE(line.find(':'), std::string::npos);
            }
        }
        EXPECT_EQ(lines, 64) << file;
    }
    psx_host_option_set("PSX_RB_SNAP_AUDIT", nullptr);
    rbtest::shutdown_demo();
    std::filesystem::remove_all(audit);
}

// With main RAM and SPU RAM watched, a capture copies only their pages (and
// the VRAM rows) written since its buffer's last image: every image must still be byte for
// byte what a whole copy makes, across buffers of different ages, host writes into RAM and a
// load, and the digest's page CRCs must still join to the plain CRC.
namespace {

struct Watched {
    MbeSnapRing* ring = nullptr;
    uint8_t* plain = nullptr;
    size_t plain_cap = 0;
    uint32_t tick = 0, compared = 0, differed = 0, digest_off = 0;
    bool loaded = false;
};
Watched s_watched;

void compare_watched_capture() {
    Watched& w = s_watched;
    CPUState* cpu = psx_console_cpu();
    const uint32_t bios = memory_get_bios_checksum();
    const uint32_t f = rbtest::frames_seen();
    if (f < 300) return;
    // A host write between captures, undone at the next.
    if (f % 3 != 2) memory_get_ram_ptr()[0x1F0000 + f - f % 3] ^= 0x5A;
    if (f % 3 != 2) spu_get_ram_ptr()[0x70000 + f - f % 3] ^= 0x11;
    if (f == 320) w.loaded = netplay_snap_ring_load(w.ring, w.tick - 2, cpu, bios, kEntry) == 1;
    ++w.tick;
    if (netplay_snap_ring_save(w.ring, w.tick, cpu, bios, kEntry) != 1) return;
    size_t plain_len = 0, len = 0;
    if (!boot_state_capture_raw(cpu, bios, kEntry, &w.plain, &w.plain_cap, &plain_len)) return;
    const uint8_t* img = mbe_snap_ring_peek(w.ring, w.tick, &len);
    ++w.compared;
    if (!img || len != plain_len || std::memcmp(img, w.plain, len) != 0) ++w.differed;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    if (p.ram != netplay_ram_crc_plain()) ++w.digest_off;
}

}  // namespace

TEST(NetplaySnapRing, WatchedCapturesAreTheImagesAWholeCopyMakes) {
    if (!rbtest::boot_demo()) GTEST_SKIP() << "fixtures not built";
    const char* why = nullptr;
    if (!ram_watch_start(&why)) {
        rbtest::shutdown_demo();
        GTEST_SKIP() << "the kernel does not watch RAM here: " << why;
    }
    // Page versions: a write moves its page's alone; a load that brings a
    // page's old bytes back brings its old version back.
    uint8_t* ram = memory_get_ram_ptr();
    uint32_t pages = 0;
    auto versions = [&pages] {
        const uint64_t* v = ram_watch_versions(RAM_WATCH_MAIN, &pages);
        return v ? std::vector<uint64_t>(v, v + pages) : std::vector<uint64_t>();
    };
    const std::vector<uint64_t> v0 = versions();
    ASSERT_EQ(uint64_t(pages) * 4096, memory_get_ram_bytes());
    const std::vector<uint8_t> copy(ram, ram + memory_get_ram_bytes());
    ram[5 * 4096 + 7] ^= 1;
    std::memset(ram + 9 * 4096 + 4000, 0x33, 200);  // pages 9 and 10
    std::vector<uint64_t> v1 = versions();
    // RAM need not start on a host page: a host page may also cover a
    // written page's neighbour, and the first and last pages then count as
    // written at every look.
    for (uint32_t p = 0; p < pages; ++p) {
        if (p == 5 || p == 9 || p == 10) {
            EXPECT_NE(v1[p], v0[p]) << "written page " << p;
        } else if ((p > 0 && p < 4) || p == 7 || (p > 11 && p + 1 < pages)) {
            EXPECT_EQ(v1[p], v0[p]) << "page " << p;
        }
    }
    std::memcpy(ram, copy.data(), copy.size());
    ram[9 * 4096] ^= 1;  // not the image's bytes
    ram_watch_adopt(RAM_WATCH_MAIN, copy.data(), v0.data(), pages);
    v1 = versions();
    EXPECT_EQ(v1[5], v0[5]);
    EXPECT_EQ(v1[10], v0[10]);
    EXPECT_NE(v1[9], v0[9]);
    EXPECT_EQ(v1[11], v0[11]);
    ram[9 * 4096] ^= 1;

    s_watched = Watched{};
    s_watched.ring = mbe_snap_ring_create(4);
    gpu_vram_dirty_set_tracking(1);  // as in a match: VRAM rows by the GPU's dirty rows
    rbtest::run_frames(360, compare_watched_capture);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_TRUE(s_watched.loaded);
    EXPECT_GE(s_watched.compared, 50u);
    EXPECT_EQ(s_watched.differed, 0u) << "images that are not a whole copy's";
    EXPECT_EQ(s_watched.digest_off, 0u) << "page CRCs that do not join to the plain CRC";
    ram_watch_stop();
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(psx_console_cpu(), &p);
    EXPECT_EQ(p.ram, netplay_ram_crc_plain()) << "the copy made again once the watch stops";
    mbe_snap_ring_destroy(s_watched.ring);
    std::free(s_watched.plain);
    rbtest::shutdown_demo();
}
