// Images from outside are refused whole, with the reason named, and leave the
// machine as it was; the header check names every mismatch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "gpu_vram_dirty.h"
#include "interp_harness.h"
#include "psx_boot_state.h"
#include "psx_gpu.h"
#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "savestate_test_util.h"

namespace {

// Takes images of the running guest, damages or edits them, and checks what the loader, the header
// check and the capture calls make of them. Most edits go through split, which cuts an image into
// its 36-byte header and its sections, and join, which puts them together with fresh counts and
// lengths; edits that must break those fields patch the bytes directly. The machine behind sstest
// is shared by the tests, so each boots it with boot_frames and skips if that fails. The load
// tests change RAM after taking the image, so that a load which got through would show.
struct Sec {
    // enc is 0 for a payload stored as it is and 1 for a zlib stream behind a four-byte raw
    // length.
    uint32_t id, enc;
    std::vector<uint8_t> payload;  // as stored (compressed ones keep their length word)
};
// The header is kept byte for byte, so its section count goes stale when secs is edited; join
// writes the real one.
struct Img {
    std::vector<uint8_t> header;
    std::vector<Sec> secs;
};

// Expects a whole, well-formed image: the count at offset 28 and each 64-bit length are followed
// as they stand. A section is a 16-byte head (id, encoding, length) and then its payload, so one
// with 100 bytes of payload moves `at` on by 116.
Img split(const std::vector<uint8_t>& b) {
    Img img;
    img.header.assign(b.begin(), b.begin() + 36);
    size_t at = 36;
    for (uint32_t i = 0, n = psx_le32(&b[28]); i < n; ++i) {
        Sec s{psx_le32(&b[at]), psx_le32(&b[at + 4]), {}};
        const size_t len = size_t(psx_le64(&b[at + 8]));
        s.payload.assign(b.begin() + at + 16, b.begin() + at + 16 + len);
        img.secs.push_back(s);
        at += 16 + len;
    }
    return img;
}

// Count and lengths are derived from the vectors, so a resized payload or an added section still
// gives correct framing and the loader gets as far as the content. The other header fields,
// version included, pass through unchanged.
std::vector<uint8_t> join(const Img& img) {
    std::vector<uint8_t> b = img.header;
    psx_put_le32(&b[28], uint32_t(img.secs.size()));
    for (const Sec& s : img.secs) {
        uint8_t h[16];
        psx_put_le32(h, s.id);
        psx_put_le32(h + 4, s.enc);
        psx_put_le64(h + 8, s.payload.size());
        b.insert(b.end(), h, h + 16);
        b.insert(b.end(), s.payload.begin(), s.payload.end());
    }
    return b;
}

// Gives the first section with the id, or null. The pointer goes into img.secs, so it is void once
// a section is added or removed.
Sec* find(Img& img, uint32_t id) {
    for (Sec& s : img.secs)
        if (s.id == id) return &s;
    return nullptr;
}

// `stated` goes into the length word whatever raw.size() is, which lets a case claim a size the
// stream does not have.
Sec compressed(uint32_t id, const std::vector<uint8_t>& raw, uint32_t stated) {
    // compress2 reads zlen as the room available and overwrites it with the bytes produced, hence
    // the second resize. The four extra bytes hold the length word in front of the stream.
    uLongf zlen = compressBound(raw.size());
    std::vector<uint8_t> z(zlen + 4);
    compress2(z.data() + 4, &zlen, raw.data(), raw.size(), 1);
    z.resize(zlen + 4);
    psx_put_le32(z.data(), stated);
    return {id, 1, z};
}

std::vector<uint8_t> image(bool compressed) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    const bool ok =
        compressed ? boot_state_save_buffer(sstest::cpu(), sstest::bios_checksum(), sstest::entry_pc(), &buf, &len)
                   : boot_state_save_buffer_raw(sstest::cpu(), sstest::bios_checksum(), sstest::entry_pc(), &buf, &len);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(ok);
    std::vector<uint8_t> v(buf, buf + len);
    std::free(buf);
    return v;
}

TEST(BootStateHostile, RefusedImagesLeaveTheMachineAsItWas) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    const std::vector<uint8_t> good = image(true), raw = image(false);
    // The machine the loads must not disturb: a different picture than the images'.
    sstest::cpu()->r[8] = 0x1234u;
    // Done after both images are taken: a load that wrongly went through would put the old bytes
    // back at 1 MiB and fail the RAM comparison.
    std::memset(memory_get_ram_ptr() + 0x100000, 0x5A, 4096);
    const sstest::Machine before = sstest::machine();
    const CPUState cpu_before = *sstest::cpu();

    using Mut = std::function<std::vector<uint8_t>()>;
    auto with = [&](const std::vector<uint8_t>& base, std::function<void(Img&)> f) -> Mut {
        // base and f are copied into the closure since f is a parameter that is gone when `with`
        // returns. The edit itself runs only when the case calls make().
        return [base, f] {
            Img img = split(base);
            f(img);
            return join(img);
        };
    };
    // ok is the result the load must give. An empty reason fits any refusal text, as find("")
    // matches at position 0.
    struct Case {
        const char* name;
        Mut make;
        bool ok;
        const char* reason;  // substring of the refusal
    };
    const Case cases[] = {
        {"35 bytes", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 35); }, false,
         "missing_or_truncated"},
        {"no sections", with(good, [](Img& i) { i.secs.clear(); }), false, "section count"},
        {"257 sections",
         with(good,
              [](Img& i) {
                  while (i.secs.size() < 257) i.secs.push_back({25, 0, {}});
              }),
         false, "section count"},
        {"length past the end",
         [&] {
             std::vector<uint8_t> b = good;
             // Offset 36 + 8 is the length field of the first section. A length equal to the whole
             // image cannot fit behind the header, and join would have corrected it, so the bytes
             // are patched here.
             psx_put_le64(&b[36 + 8], b.size());
             return b;
         },
         false, "runs past"},
        {"encoding 2", with(good, [](Img& i) { i.secs[3].enc = 2; }), false, "bad encoding"},
        {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2); }, false, ""},
        {"raw length one short",
         with(good,
              [](Img& i) {
                  Sec* s = find(i, BOOT_STATE_MDEC);
                  // The stream is untouched and now inflates to one byte more than the length word
                  // says.
                  psx_put_le32(s->payload.data(), psx_le32(s->payload.data()) - 1);
              }),
         false, "section 15 (mdec)"},
        {"damaged zlib stream",
         with(good,
              [](Img& i) {
                  Sec* s = find(i, BOOT_STATE_MAIN_RAM);
                  // Starting at 8 leaves the length word (0-3) and the two-byte zlib header (4-5)
                  // intact, so the damage lies in the compressed data.
                  for (size_t k = 8; k < 40; ++k) s->payload[k] ^= 0xA5;
              }),
         false, "section 2 (main_ram)"},
        {"bomb: main RAM says 64 MiB",
         with(good, [](Img& i) { psx_put_le32(find(i, BOOT_STATE_MAIN_RAM)->payload.data(), 64u << 20); }), false,
         "bad raw length"},
        {"bomb: inflated total past 64 MiB",
         with(good,
              [](Img& i) {
                  // 40 MiB is under 64 MiB for one section, but the two copies together state 80
                  // MiB. They go in front so that they come before the real sections, and zeros
                  // keep the image itself small.
                  const std::vector<uint8_t> zeros(40u << 20, 0);
                  const Sec z = compressed(BOOT_STATE_MDEC, zeros, uint32_t(zeros.size()));
                  i.secs.insert(i.secs.begin(), z);
                  i.secs.insert(i.secs.begin(), z);
              }),
         false, "bad raw length"},
        {"bomb in a skipped id is never inflated",
         with(good,
              [](Img& i) {
                  // Holds 1024 bytes but states 64 MiB. The load must succeed, so the claim in an
                  // id the loader skips may not count against the image.
                  Sec z = compressed(40, std::vector<uint8_t>(1024, 0), 64u << 20);
                  i.secs.push_back(z);
              }),
         true, ""},
        {"cpu of 523 bytes", with(raw, [](Img& i) { find(i, BOOT_STATE_CPU)->payload.resize(523); }), false,
         "section 1 (cpu)"},
        {"cpu of 525 bytes", with(raw, [](Img& i) { find(i, BOOT_STATE_CPU)->payload.resize(525); }), false,
         "section 1 (cpu)"},
        {"irq of 8 bytes", with(raw, [](Img& i) { find(i, BOOT_STATE_IRQ)->payload.resize(8); }), true, ""},
        {"two game_started", with(raw, [](Img& i) { i.secs.push_back(*find(i, BOOT_STATE_GAME_STARTED)); }), false,
         "appears twice"},
        {"two cpu_exec", with(raw, [](Img& i) { i.secs.push_back(*find(i, BOOT_STATE_CPU_EXEC)); }), false,
         "appears twice"},
        {"two ignored ids",
         with(raw,
              [](Img& i) {
                  // Repeats are refused for the ids the loader uses, as the two cases above show,
                  // but not for ignored ones.
                  i.secs.insert(i.secs.end(), 2, Sec{25, 0, {1, 2, 3}});
              }),
         true, ""},
        {"game_started of 2", with(raw, [](Img& i) { find(i, BOOT_STATE_GAME_STARTED)->payload[0] = 2; }), false,
         "section 18 (game_started)"},
        {"id 40 stands in for no required one", with(raw, [](Img& i) { find(i, BOOT_STATE_SCRATCHPAD)->id = 40; }),
         false, "section 3 (scratchpad): missing"},
        {"spu_ram missing", with(raw, [](Img& i) { find(i, BOOT_STATE_SPU_RAM)->id = 0; }), false, "missing"},
        {"armed load delay into r0",
         with(raw,
              [](Img& i) {
                  // Based on the raw image, where the payload is the section's own bytes and fixed
                  // offsets reach its fields.
                  uint8_t* p = find(i, BOOT_STATE_CPU_EXEC)->payload.data();
                  psx_put_le32(p + 20, 0);
                  psx_put_le32(p + 32, 1);
              }),
         false, "section 23 (cpu_exec)"},
        {"mod snapshot in a version 13 image",
         with(raw,
              [](Img& i) {
                  // The header still says version 13; only the section is added.
                  i.secs.push_back({22, 0, {1, 2, 3, 4}});
              }),
         false, "section 22"},
        {"DMA refused while applying: rolled back",
         with(raw,
              [](Img& i) {
                  // Size and framing stay right, so the refusal comes from the device while the
                  // image is being applied. The comparisons in the loop below then show that the
                  // machine was put back.
                  std::fill(find(i, BOOT_STATE_DMA)->payload.begin(), find(i, BOOT_STATE_DMA)->payload.end(), 0xFF);
              }),
         false, "section 12 (dma): refused by the device"},
        {"wrong BIOS",
         [&] {
             std::vector<uint8_t> b = good;
             // Flipping one bit makes the checksum differ from the expected one whatever its value
             // is.
             psx_put_le32(&b[8], sstest::bios_checksum() ^ 1);
             return b;
         },
         false, "bios="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> img = c.make();
        char reason[256] = "";
        const bool ok = boot_state_load_ex(img.data(), img.size(), sstest::bios_checksum(), sstest::entry_pc(),
                                           sstest::cpu(), nullptr, false, reason, sizeof reason);
        EXPECT_EQ(ok, c.ok) << reason;
        if (!c.ok) {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
            // Compares RAM, VRAM and the general registers; a refused load must leave them as they
            // were before the first case.
            const sstest::Machine now = sstest::machine();
            EXPECT_TRUE(now.ram == before.ram);
            EXPECT_TRUE(now.vram == before.vram);
            EXPECT_EQ(std::memcmp(sstest::cpu()->r, cpu_before.r, sizeof cpu_before.r), 0);
        } else {
            // Put the picture back for the next case.
            std::memcpy(memory_get_ram_ptr(), before.ram.data(), before.ram.size());
            *sstest::cpu() = cpu_before;
        }
    }
}

TEST(BootStateHeader, CheckNamesEveryMismatchInOrder) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    std::vector<uint8_t> img = image(true);
    char reason[256];
    EXPECT_TRUE(boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), sstest::entry_pc(), reason,
                                        sizeof reason));
    // reason starts uninitialised, so a passing check has to write the empty string itself.
    EXPECT_STREQ(reason, "");
    psx_put_le32(&img[0], 0x11223344u);
    // The entry mismatch comes from the wanted side: the image keeps its entry and the call asks
    // for another. Both mismatches must appear, magic first, each with the found value before the
    // wanted one.
    EXPECT_FALSE(
        boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), 0x80020000u, reason, sizeof reason));
    char want[160];
    std::snprintf(want, sizeof want, "magic=11223344(want 50535842),entry=%08X(want 80020000)", sstest::entry_pc());
    EXPECT_STREQ(reason, want);
    // Every later item that does not fit is dropped whole or cut, never overrun.
    char small[20];
    EXPECT_FALSE(
        boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), 0x80020000u, small, sizeof small));
    // The magic item alone is 29 characters, so a 20-byte buffer ends up with 19 of them and the
    // terminator.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);

    // Another build's code hash and a different RAM size are named.
    img = image(true);
    psx_put_le32(&img[16], boot_state_codegen_hash() ^ 0x10u);
    EXPECT_FALSE(boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), sstest::entry_pc(), reason,
                                         sizeof reason));
    EXPECT_NE(std::string(reason).find("codegen_hash="), std::string::npos);
    psx_put_le32(&img[32], boot_state_layout_cookie(true));
    EXPECT_FALSE(boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), sstest::entry_pc(), reason,
                                         sizeof reason));
    // The altered code hash is still in the header, yet a different RAM size is expected to be
    // named alone.
    EXPECT_STREQ(reason, "main_ram=8MiB(want 2MiB)");
}

TEST(BootStateFormat, LzcrWrittenAndSmallPayloadsStored) {
    struct Row {
        uint32_t lzcs, lzcr;
    };
    // The result is the number of leading bits equal to the top bit: 1 has 31 zeros, 0xFFFFFFFE
    // has 31 ones, 0x00010000 has 15 zeros, and all-equal words give 32. This needs no guest, so
    // it runs before the boot can skip the test.
    for (const Row& r : {Row{1, 31}, Row{0xFFFFFFFEu, 31}, Row{0, 32}, Row{0xFFFFFFFFu, 32}, Row{0x00010000u, 15}})
        EXPECT_EQ(boot_state_lzcr(r.lzcs), r.lzcr) << std::hex << r.lzcs;
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    const std::vector<uint8_t> img = image(true);
    const Img parts = split(img);
    std::vector<uint32_t> order;
    for (const Sec& s : parts.secs) {
        order.push_back(s.id);
        const bool small = s.enc == 0;
        const bool want_stored =
            s.id == BOOT_STATE_CYCLE_COUNTER || s.id == BOOT_STATE_IRQ || s.id == BOOT_STATE_DMA;  // DMA: 253 bytes
        const bool want_compressed = s.id == BOOT_STATE_MAIN_RAM || s.id == BOOT_STATE_VRAM;
        // Each check is an implication: sections in neither group may be stored or compressed.
        EXPECT_TRUE(!want_stored || small) << s.id;
        EXPECT_TRUE(!want_compressed || !small) << s.id;
    }
    // The order is pinned as well as the set, and it is not numeric: 14 follows 16, and 20 follows
    // 21.
    const std::vector<uint32_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 23};
    EXPECT_EQ(order, want);
}

TEST(BootStateCapture, RawCaptureReusesTheCallersBuffer) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    // A non-null buffer with capacity 0 contradicts itself and must be refused before the pointer
    // is used. The 7 in len shows that a refusal leaves the length alone.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    size_t cap = 0, len = 7;
    EXPECT_FALSE(boot_state_capture_raw(sstest::cpu(), 0, 0, &buf, &cap, &len));  // buffer without capacity
    EXPECT_EQ(len, 7u);
    // Null with capacity 0 asks the call to allocate; the caller owns the buffer from then on and
    // frees it.
    buf = nullptr;
    ASSERT_TRUE(boot_state_capture_raw(sstest::cpu(), 1, 2, &buf, &cap, &len));
    ASSERT_NE(buf, nullptr);
    // The capacity is a whole number of 64 KiB steps.
    EXPECT_EQ(cap % (64u << 10), 0u);
    uint8_t* const first = buf;
    ASSERT_TRUE(boot_state_capture_raw(sstest::cpu(), 1, 2, &buf, &cap, &len));
    EXPECT_EQ(buf, first);  // sized once
    std::free(buf);
}

}  // namespace

namespace {

TEST(BootStateCapture, VramMirrorRefreshesOnlyDirtyRows) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    gpu_vram_dirty_set_tracking(1);
    uint8_t* buf = nullptr;
    size_t cap = 0, len = 0;
    // Without a valid mirror the next capture has to copy all 512 rows, which gives the test a
    // known start.
    boot_state_vram_mirror_reset();
    ASSERT_TRUE(boot_state_capture_raw(sstest::cpu(), 1, 2, &buf, &cap, &len));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_FALSE(boot_state_last_vram_incremental());
    ASSERT_TRUE(boot_state_capture_raw(sstest::cpu(), 1, 2, &buf, &cap, &len));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_TRUE(boot_state_last_vram_incremental());
    // Three rows drawn: only they are copied, and the image shows them.
    uint16_t* vram = gpu_get_vram();
    for (int row : {5, 6, 300}) {
        vram[row * 1024 + 7] = uint16_t(0x1234 + row);
        // The pixel is written straight into VRAM, so the row must be marked by hand or the
        // capture would keep the mirror's old copy.
        gpu_vram_dirty_mark_row(row);
    }
    ASSERT_TRUE(boot_state_capture_raw(sstest::cpu(), 1, 2, &buf, &cap, &len));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    EXPECT_TRUE(boot_state_last_vram_incremental());
    const Img parts = split(std::vector<uint8_t>(buf, buf + len));
    const Sec* v = nullptr;
    for (const Sec& s : parts.secs)
        if (s.id == BOOT_STATE_VRAM) v = &s;
    ASSERT_NE(v, nullptr);
    // Rows are 1024 pixels of two bytes, so row 300, column 7 lies at byte 614414 of the
    // uncompressed payload.
    EXPECT_EQ(psx_le16(&v->payload[(300 * 1024 + 7) * 2]), 0x1234 + 300);
    std::free(buf);
    gpu_vram_dirty_set_tracking(0);
}

TEST(BootStateCapture, AFileSaveIsCheckedAndAMissingFolderLeavesNothing) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    sstest::TempDir dir;
    const std::string path = dir.path + "/start.pst";
    ASSERT_TRUE(boot_state_save(sstest::cpu(), sstest::bios_checksum(), sstest::entry_pc(), path.c_str()));
    char reason[160];
    const std::vector<uint8_t> img = kvtest::read_file(path);
    ASSERT_FALSE(img.empty());
    EXPECT_TRUE(boot_state_check_buffer(img.data(), img.size(), sstest::bios_checksum(), sstest::entry_pc(), reason,
                                        sizeof reason))
        << reason;
    // The folder has to be empty again for the last check to show that the failed save left
    // nothing.
    std::remove(path.c_str());

    // A missing folder fails the save and leaves nothing behind.
    EXPECT_FALSE(boot_state_save(sstest::cpu(), 1, 2, (dir.path + "/no/such/x.pst").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The mod runtime's part: its blob makes a version 14 image with section 22,
// a refused read is a load failure that rolls back, and a state taken with
// mods needs them.
// No mod runtime reads a mod snapshot: an image carrying one is refused
// whole, and a version 14 image without one is incomplete.
TEST(BootStateMods, AModSnapshotIsRefusedAndVersion14NeedsOne) {
    std::string err;
    if (!sstest::boot_frames(&err)) GTEST_SKIP() << err;
    const std::vector<uint8_t> img = image(false);
    // Fixes the starting point: the writer makes version 13 here, so the 14 below comes only from
    // the edit.
    EXPECT_EQ(psx_le32(&img[4]), 13u);
    std::memset(memory_get_ram_ptr() + 0x100000, 0x6B, 64);
    const sstest::Machine before = sstest::machine();
    char reason[256];

    Img parts = split(img);
    psx_put_le32(&parts.header[4], 14u);
    parts.secs.push_back(Sec{uint32_t(BOOT_STATE_MOD_SNAPSHOT), 0, {1, 2, 3, 4}});
    const std::vector<uint8_t> with = join(parts);
    EXPECT_FALSE(boot_state_load_ex(with.data(), with.size(), sstest::bios_checksum(), sstest::entry_pc(),
                                    sstest::cpu(), nullptr, true, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("22 (mod_snapshot): refused by its validator"), std::string::npos) << reason;
    EXPECT_TRUE(sstest::machine().ram == before.ram);

    // The header keeps version 14, so the image now promises a section it does not have.
    parts.secs.pop_back();
    const std::vector<uint8_t> cut = join(parts);
    EXPECT_FALSE(boot_state_load_ex(cut.data(), cut.size(), sstest::bios_checksum(), sstest::entry_pc(), sstest::cpu(),
                                    nullptr, true, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("22 (mod_snapshot): missing"), std::string::npos) << reason;
    EXPECT_TRUE(sstest::machine().ram == before.ram);
}

}  // namespace
