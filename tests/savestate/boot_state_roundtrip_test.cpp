// Save part-way through a frame-paced guest program, power a fresh console
// on, load the image and run to the end: RAM, VRAM and sound RAM equal the
// straight run's, and the SPU plays the same samples after the save point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_boot_state.h"
#include "savestate/boot_state_internal.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_interp.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "savestate_test_util.h"

namespace {

constexpr uint32_t kDone = 0x534D5246u;  // "FRMS"

std::vector<uint8_t> s_image;
bool s_compressed = true;

void capture(const CPUState* copy, uint32_t bios, uint32_t entry, uint32_t) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    CPUState c = *copy;
    const bool ok = s_compressed ? boot_state_save_buffer(&c, bios, entry, &buf, &len)
                                 : boot_state_save_buffer_raw(&c, bios, entry, &buf, &len);
    if (ok) s_image.assign(buf, buf + len);
    std::free(buf);
    sstest::audio_restart();  // from here on the loaded run must sound the same
}

void request_checkpoint() { savestate_request_checkpoint(capture); }

sstest::Machine straight_run() {
    std::string err;
    if (!sstest::boot_frames(&err)) return {};
    psx_scheduler_run(sstest::cpu());
    psx_cyc_batch_flush();
    EXPECT_EQ(sstest::ram_word(0x80001000u), kDone);
    return sstest::machine();
}

TEST(BootStateRoundTrip, LoadIntoAFreshConsoleContinuesAsTheStraightRun) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    const sstest::Machine want = straight_run();
    ASSERT_FALSE(want.ram.empty());

    struct Case {
        const char* name;
        bool compressed;
        uint32_t frame;
    };
    const Case cases[] = {{"compressed, frame 7", true, 7}, {"raw, frame 23", false, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_image.clear();
        s_compressed = c.compressed;
        ASSERT_TRUE(sstest::boot_frames(&err)) << err;
        sstest::on_frame(c.frame, request_checkpoint);
        psx_scheduler_run(sstest::cpu());
        psx_cyc_batch_flush();
        ASSERT_FALSE(s_image.empty()) << "no image captured";
        // Saving does not disturb the run that saved.
        EXPECT_TRUE(sstest::machine().ram == want.ram);
        const uint32_t want_audio = sstest::audio_digest();
        const uint64_t want_audio_frames = sstest::audio_frames();
        EXPECT_GT(want_audio_frames, 44100u / 60 * (40 - c.frame - 2));
        EXPECT_TRUE(sstest::audio_heard());

        // A fresh power-on, then the image at the first safe point.
        ASSERT_TRUE(sstest::boot_frames(&err)) << err;
        ASSERT_TRUE(savestate_request_load_blob_quiet(s_image.data(), s_image.size()));
        psx_scheduler_run(sstest::cpu());
        psx_cyc_batch_flush();
        EXPECT_TRUE(savestate_take_load_completed());
        EXPECT_EQ(sstest::ram_word(0x80001000u), kDone);
        EXPECT_EQ(sstest::ram_word(0x80001004u), 40u);
        EXPECT_LT(sstest::frames_seen(), 40u - c.frame + 3);  // it resumed, not restarted
        const sstest::Machine got = sstest::machine();
        size_t first = 0;
        while (first < got.ram.size() && got.ram[first] == want.ram[first]) ++first;
        EXPECT_EQ(first, want.ram.size()) << "RAM differs first at offset " << first;
        EXPECT_TRUE(got.vram == want.vram);
        EXPECT_TRUE(got.spu_ram == want.spu_ram);
        EXPECT_EQ(sstest::audio_digest(), want_audio);  // drains the rest first
        EXPECT_EQ(sstest::audio_frames(), want_audio_frames);
    }
    savestate_uninstall();
}

// A slot save captures raw and compresses elsewhere; a slot load inflates
// before it applies. Both forms are the writers' own bytes at one safe point.
std::vector<uint8_t> s_raw, s_packed;
void capture_both(const CPUState* copy, uint32_t bios, uint32_t entry, uint32_t) {
    CPUState c = *copy;
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (boot_state_save_buffer_raw(&c, bios, entry, &buf, &len)) s_raw.assign(buf, buf + len);
    std::free(buf);
    buf = nullptr;
    if (boot_state_save_buffer(&c, bios, entry, &buf, &len)) s_packed.assign(buf, buf + len);
    std::free(buf);
}
void request_both() { savestate_request_checkpoint(capture_both); }

TEST(BootStateRoundTrip, TheRawImageCompressesToTheSlotFileAndItInflatesBack) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    s_raw.clear();
    s_packed.clear();
    sstest::on_frame(9, request_both);
    psx_scheduler_run(sstest::cpu());
    ASSERT_FALSE(s_raw.empty());
    ASSERT_FALSE(s_packed.empty());
    ASSERT_LT(s_packed.size(), s_raw.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(boot_state_detail::boot_state_compress_raw(s_raw.data(), s_raw.size(), out));
    EXPECT_TRUE(out == s_packed);
    ASSERT_TRUE(boot_state_detail::boot_state_inflate(s_packed.data(), s_packed.size(), out));
    EXPECT_TRUE(out == s_raw);
    // A damaged compressed section or a cut image does not inflate.
    std::vector<uint8_t> cut(s_packed.begin(), s_packed.end() - 9);
    EXPECT_FALSE(boot_state_detail::boot_state_inflate(cut.data(), cut.size(), out));
    std::vector<uint8_t> bent = s_packed;
    bent[bent.size() / 2] ^= 0x5A;
    EXPECT_FALSE(boot_state_detail::boot_state_inflate(bent.data(), bent.size(), out) && out == s_raw);
    savestate_uninstall();
}

}  // namespace

// Runs of the interpreter trust tags they once saw match until the tag
// generation moves: a load that puts other tags in place must move it.
TEST(BootStateRoundTrip, LoadedIcacheTagsRaiseTheTagGeneration) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    g_psx_icache_tv[0x40] = 0x80010100u;
    uint8_t* buf = nullptr;
    size_t len = 0;
    ASSERT_TRUE(boot_state_save_buffer(sstest::cpu(), sstest::bios_checksum(), sstest::entry_pc(), &buf, &len));
    std::vector<uint8_t> image(buf, buf + len);
    std::free(buf);
    psx_icache_reset();
    const uint64_t gen = g_psx_icache_gen[0];
    ASSERT_TRUE(
        boot_state_load_buffer(image.data(), image.size(), sstest::bios_checksum(), sstest::entry_pc(), sstest::cpu()));
    EXPECT_EQ(g_psx_icache_tv[0x40], 0x80010100u);
    EXPECT_GT(g_psx_icache_gen[0], gen);
}
