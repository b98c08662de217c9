// A plan's disc content as the drive's image layer reads it: sector patching
// by writes and overlays (raw before user, form 2 raw only, a failed guard
// stopping everything), extents and audio tracks behind the disc, and the
// pieces of derived discs (cue names, stock range digests, argument quoting,
// the checks before any decoder runs).
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_writer.h"
#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_cdrom.h"
#include "psx_frame_pass.h"
#include "psx_iso.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_mod_disc.h"
#include "psx_mod_services.h"
#include "psx_resident.h"
#include "runtime/resident_pack.h"
#include "runtime/mod_disc.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A failed parse is recorded but doesn't stop the test: gtest's ASSERT macros need a void
// function, so helpers that return a value use EXPECT and hand back whatever they have.
ModBytes hex(const std::string& text) {
    ModBytes b;
    EXPECT_TRUE(parse_hex_bytes(text, &b)) << text;
    return b;
}

// The offset counts bytes in the target's own address space: 2,048 a sector for disc_user, 2,352
// for disc_raw. `expected` is the guard the sector must hold before `replace` goes in.
Write write(ModPatchTarget t, uint64_t offset, const std::string& expected, const std::string& replace) {
    Write w;
    w.target = t;
    w.offset = offset;
    w.expected = hex(expected);
    w.replace = hex(replace);
    return w;
}

// An overlay has no expected bytes, so it can't fail a guard itself. It stays out only when a
// write's guard has failed.
Overlay overlay(ModPatchTarget t, uint64_t offset, ModBytes bytes) {
    Overlay o;
    o.target = t;
    o.offset = offset;
    o.bytes = std::move(bytes);
    return o;
}

// The fingerprint of 64 'c' does two jobs: the failed-guard message prints it, and the resident
// cache takes a plan with an empty fingerprint as no plan at all.
ModResolution plan_of(std::vector<Write> writes, std::vector<Overlay> overlays = {}) {
    ModResolution p;
    p.ok = true;
    p.fingerprint = std::string(64, 'c');
    p.writes = std::move(writes);
    p.overlays = std::move(overlays);
    return p;
}

// A raw mode 2 sector of the given LBA whose user bytes are all `fill`; form
// 2 sets the submode's form bit.
std::vector<uint8_t> raw_sector(uint32_t lba, uint8_t fill, bool form2 = false) {
    // The fill is 2,324 bytes long because a form 2 sector carries that many; form 1 has room for
    // 2,048 of them.
    std::vector<uint8_t> out(2352);
    std::vector<uint8_t> user(2324, fill);
    // Byte 2 of the subheader is the submode: 0x20 marks form 2, 0x08 marks data.
    const uint8_t sub[4] = {0, 0, uint8_t(form2 ? 0x20 : 0x08), 0};
    if (form2) disc_fixture::encode_mode2_form2(lba, sub, user.data(), out.data());
    else disc_fixture::encode_mode2_form1(lba, sub, user.data(), out.data());
    return out;
}

// Lower-case hex, high nibble first, so a byte 0x3f gives "3f". Digest comparisons in these tests
// are on text, so the case matters.
std::string sha_hex(const uint8_t* p, size_t n) {
    uint8_t d[32];
    psx_sha256_compute(p, n, d);
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += k[b >> 4];
        s += k[b & 15];
    }
    return s;
}

// The plan, the append flag and the hooks are state of the whole process, so each test starts from
// a cleared plan and works in a folder named after itself.
struct DiscTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::current_path() /
              ("mod_disc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removes what an aborted run left behind, since TearDown doesn't run after a crash.
        fs::remove_all(dir);
        fs::create_directories(dir);
        mod_disc_clear();
        mod_runtime_enable_disc_patches();
    }
    // Runs even when an ASSERT leaves the test early, so an append flag that a test opened is
    // closed again before the next test.
    void TearDown() override {
        mod_disc_set_append_open(false);
        mod_disc_clear();
        fs::remove_all(dir);
    }
    // A single-file raw image of `count` form 1 sectors filled with their LBA.
    fs::path raw_disc(uint32_t count) {
        // A user byte names the sector it came from: a 7 was read from LBA 7. The value wraps at
        // 256, which the small discs built here stay below.
        std::ofstream out(dir / "disc.bin", std::ios::binary);
        for (uint32_t lba = 0; lba < count; ++lba) {
            const std::vector<uint8_t> s = raw_sector(lba, uint8_t(lba));
            out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        }
        out.close();
        // The temporary stream is flushed and closed at the end of this statement, so the cue is
        // complete on disk before its path is returned.
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        return dir / "disc.cue";
    }
};

}  // namespace

TEST_F(DiscTest, SectorPatchingFollowsThePlanAndItsGuards) {
    const uint32_t lba = 5;
    // Sector 5 begins at 5 * 2048 = 10,240 in user addresses and at 5 * 2352 = 11,760 in raw ones.
    // User byte n lies at raw byte 24 + n, past 12 sync, 4 header and 8 subheader bytes.
    const uint64_t user = uint64_t(lba) * 2048, raw = uint64_t(lba) * 2352;
    // In the second case the plan lists the user write before the raw one, so list order can't be
    // what decides. In the form 2 case the guard 05 of the user write matches, so the sector's
    // form alone keeps 0x88 out.
    struct Case {
        const char* name;
        ModResolution plan;
        bool form2;
        // Byte checks of the raw sector after patching: offset, value.
        std::vector<std::pair<size_t, uint8_t>> raw_bytes;
    } cases[] = {
        {"no plan leaves the sector as read", plan_of({}), false, {{24 + 10, 5}, {100, 5}}},
        // The raw write makes byte 10 of the user data what the user write's
        // guard expects: it must run first.
        {"raw writes first, then user writes at bytes 24-2071",
         plan_of({write(ModPatchTarget::disc_user, user + 10, "aa", "bb"),
                  write(ModPatchTarget::disc_raw, raw + 24 + 10, "05", "aa")}),
         false,
         {{24 + 10, 0xbb}}},
        {"form 2 takes the raw writes only",
         plan_of({write(ModPatchTarget::disc_raw, raw + 30, "05", "77"),
                  write(ModPatchTarget::disc_user, user + 40, "05", "88")}),
         true,
         {{30, 0x77}, {24 + 40, 5}}},
        {"a sparse write copies its fields only",
         [&] {
             // The guard covers bytes 40 to 42, and the field's 2 counts from the write's own
             // offset, so 0x99 lands at 40 + 2 = 42 while 40 and 41 keep their 5.
             Write w = write(ModPatchTarget::disc_raw, raw + 40, "050505", "");
             w.fields.push_back({2, hex("99")});
             return plan_of({w});
         }(),
         false,
         {{40, 5}, {41, 5}, {42, 0x99}}},
        {"a raw overlay copies its part of the sector",
         plan_of({}, {overlay(ModPatchTarget::disc_raw, raw + 2350, hex("01020304"))}),
         false,
         {{2350, 1}, {2351, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No disc path is given: the patcher works on the buffer passed to it, so these cases need
        // no image on disk.
        mod_disc_install(c.plan, {}, {});
        std::vector<uint8_t> s = raw_sector(lba, 5, c.form2);
        // The second argument tells the view: 1 for a raw sector of 2,352 bytes, 0 for the 2,048
        // user bytes alone.
        mod_runtime_patch_disc_sector(lba, 1, s.data(), uint32_t(s.size()));
        for (const auto& [at, v] : c.raw_bytes) EXPECT_EQ(s[at], v) << "byte " << at;
        // A guard failure would also leave bytes unpatched, so a case that expects unchanged bytes
        // has to rule it out.
        EXPECT_FALSE(mod_disc_overlay_disabled());
    }
    // The overlay that ran into the next sector patches its head there.
    std::vector<uint8_t> next = raw_sector(lba + 1, 6);
    // This relies on the plan of the last table row still being installed, so the overlay case
    // must stay last. Its four bytes start at 2350: 01 and 02 end sector 5, 03 and 04 become bytes
    // 0 and 1 of sector 6.
    mod_runtime_patch_disc_sector(lba + 1, 1, next.data(), 2352);
    EXPECT_EQ(next[0], 3);
    EXPECT_EQ(next[1], 4);
    EXPECT_EQ(next[2], 0xFF) << "the sync pattern past the overlay";
}

TEST_F(DiscTest, AnOverlayOverThreeSectorsAndAnEmptyOneIndexedUnderNone) {
    // From byte 2000 of sector 3 the payload takes the last 48 bytes of that sector, the whole of
    // sector 4 and the first 52 bytes of sector 5.
    ModBytes payload(48 + 2048 + 52);
    // Neighbouring bytes differ by 7, so a piece copied from a wrong payload position shows up as
    // wrong values.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 1);
    // The second overlay is empty and sits at offset 0, the edge for finding its last sector:
    // offset + size - 1 would wrap around to the largest 64-bit value.
    mod_disc_install(plan_of({}, {overlay(ModPatchTarget::disc_user, 3 * 2048 + 2000, payload),
                                  overlay(ModPatchTarget::disc_user, 0, {})}),
                     {}, {});
    std::vector<uint8_t> s(2048);
    // Sector 0 is where the empty overlay points, 3 to 5 hold the payload, and 6 is the first one
    // past it.
    for (uint32_t lba : {0u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(lba);
        std::fill(s.begin(), s.end(), 0xEE);
        mod_runtime_patch_disc_sector(lba, 0, s.data(), 2048);
        for (uint32_t i = 0; i < 2048; ++i) {
            const uint64_t addr = uint64_t(lba) * 2048 + i, lo = 3 * 2048 + 2000;
            // The patched range is half open, from 3 * 2048 + 2000 = 8,144 up to 10,292. Byte 0 of
            // sector 4 has address 8,192 and so expects payload byte 48.
            const uint8_t want = addr >= lo && addr < lo + payload.size() ? payload[size_t(addr - lo)] : 0xEE;
            // Stops at the first wrong byte, so a misplaced piece gives one failure a sector
            // instead of up to 2,048.
            if (s[i] != want) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
    }
}

TEST_F(DiscTest, AFailedGuardSaysSoOnceAndNothingIsPatchedAfterwards) {
    // The buffers are all zero, so the guard 99 in sector 2 fails while the guard 00 in sector 9
    // would pass. The second write can therefore stay out only because the first failure turned
    // patching off.
    mod_disc_install(plan_of({write(ModPatchTarget::disc_user, 2 * 2048 + 7, "99", "11"),
                              write(ModPatchTarget::disc_user, 9 * 2048, "00", "22")},
                             {overlay(ModPatchTarget::disc_user, 2 * 2048, hex("33"))}),
                     {}, {});
    std::vector<uint8_t> s(2048, 0);
    ::testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(2, 0, s.data(), 2048);
    // The same sector again, as on a re-read: it must not print a second message.
    mod_runtime_patch_disc_sector(2, 0, s.data(), 2048);
    std::vector<uint8_t> other(2048, 0);
    mod_runtime_patch_disc_sector(9, 0, other.data(), 2048);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Comparing the whole captured text also proves that the message came once. "2+7" is the
    // sector and the byte offset inside its user data.
    EXPECT_EQ(err, "psxmorvek: disc mod plan " + std::string(64, 'c') +
                       " rejected at LBA 2+7 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_TRUE(mod_disc_overlay_disabled());
    EXPECT_EQ(s, std::vector<uint8_t>(2048, 0)) << "the overlay of the same sector stays out";
    EXPECT_EQ(other[0], 0) << "later sectors arrive stock";
}

TEST_F(DiscTest, TheDriveSeesBothViewsOfARawPatchAlike) {
    const fs::path cue = raw_disc(20);
    // The write is given in raw addresses, 24 + 100 bytes into sector 7, and should show up as
    // byte 100 of the user view. The guard 07 is the fill raw_disc gives that sector.
    mod_disc_install(plan_of({write(ModPatchTarget::disc_raw, 7 * 2352 + 24 + 100, "07", "5a")}), cue, {});
    IsoHandle h = iso_open(cue.string().c_str());
    ASSERT_NE(h, nullptr);
    uint8_t raw[2352], user[2048];
    ASSERT_EQ(iso_read_raw_sector(h, 7, raw, sizeof raw), 1);
    ASSERT_EQ(iso_read_sector(h, 7, user, sizeof user), 1);
    EXPECT_EQ(raw[24 + 100], 0x5a);
    // Reading the sector through either call must give the same user bytes, or the game would see
    // different data depending on the read size it asks for.
    EXPECT_EQ(std::memcmp(raw + 24, user, 2048), 0);
    // Without disc content the table is gone and the image answers alone.
    mod_disc_clear();
    // The handle stays open across the clear, so getting 7 back shows that the patch was applied
    // on reading and was stored neither in the handle nor in the file.
    ASSERT_EQ(iso_read_sector(h, 7, user, sizeof user), 1);
    EXPECT_EQ(user[100], 7);
    iso_close(h);
}

TEST_F(DiscTest, ExtentsAndAudioTracksFollowTheDisc) {
    // A 200,000-sector image that takes no room: a sparse file.
    {
        std::ofstream(dir / "big.bin", std::ios::binary).close();
        // Growing the empty file sets its length to 470,400,000 bytes without writing them; on
        // file systems with sparse files that costs next to no space.
        fs::resize_file(dir / "big.bin", uint64_t(200000) * 2352);
        std::ofstream(dir / "big.cue") << "FILE \"big.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    const fs::path cue = dir / "big.cue";
    mod_disc_install(plan_of({}), cue, {});
    // A stored sector here is 2,336 bytes: a raw sector without its 16 bytes of sync and header.
    // It holds 8 subheader bytes, 2,048 user bytes and 280 bytes of check data, which stay zero.
    std::vector<uint8_t> stored(3 * 2336, 0);
    for (int i = 0; i < 3; ++i) {
        uint8_t* s = stored.data() + i * 2336;
        s[2] = s[6] = 0x08;  // the subheader and its copy
        std::memset(s + 8, 0x40 + i, 2048);
    }
    // Zero is the refusal. It can't be mistaken for a start, as an extent begins behind the
    // image's own sectors.
    EXPECT_EQ(mod_disc_append_extent(stored.data(), stored.size(), 2), 0u) << "outside an activation";
    mod_disc_set_append_open(true);
    // The last argument is the number of sectors to take, and the buffer may hold more. Two of the
    // three are taken here, which is why the next extent starts at 200,002.
    ASSERT_EQ(mod_disc_append_extent(stored.data(), stored.size(), 2), 200000u);
    EXPECT_EQ(mod_disc_append_extent(stored.data() + 2 * 2336, 2336, 1), 200002u) << "the next follows directly";
    std::vector<uint8_t> bad = stored;
    // Changes the second copy of the submode in the second sector while the first sector stays
    // valid. The sector count of 200,003 below (200,000 + 2 + 1) shows that nothing of this
    // refused extent was kept.
    bad[2336 + 6] = 0x09;
    EXPECT_EQ(mod_disc_append_extent(bad.data(), bad.size(), 2), 0u) << "the copies differ in sector 2";

    IsoHandle h = iso_open(cue.string().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_sector_count(h), 200003u);
    // Both extents belong to one appended data track, number 2, which starts where the image ends.
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_start_lba(h, 2), 200000u);
    EXPECT_EQ(iso_track_is_audio(h, 2), 0);
    uint8_t raw[2352], user[2048];
    // Sync, header and mode aren't in the stored data, so the image layer has to build them. The
    // header time includes the 150-frame lead: 200,001 + 150 = 200,151 frames, in BCD.
    ASSERT_EQ(iso_read_raw_sector(h, 200001, raw, sizeof raw), 1);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[12], 0x44);  // 200,151 frames: 44:28:51
    EXPECT_EQ(raw[13], 0x28);
    EXPECT_EQ(raw[14], 0x51);
    EXPECT_EQ(raw[15], 2);
    EXPECT_EQ(raw[24], 0x41);
    // This sector came from the second append, whose source was the third stored sector, filled
    // with 0x42.
    ASSERT_EQ(iso_read_sector(h, 200002, user, sizeof user), 1);
    EXPECT_EQ(user[0], 0x42);
    uint8_t q[12];
    int flag = 0;
    ASSERT_EQ(iso_read_subq(h, 200001, q, sizeof q, &flag), 1);
    // In 0x41 the high digit marks a data track and the low one says that the entry holds a
    // position. Byte 1 is the track number and bytes 3 to 5 the time within the track, all in BCD.
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[5], 0x01) << "one frame into the extent";

    // Audio: the first track at 150, the lead-out at the end of the last.
    std::vector<uint8_t> pcm(4 * 2352, 0x11);
    // The CD audio view has its own track list and its own sector numbers. Once audio is appended,
    // track 2 is audio there, though the same number is the data extent in the view above.
    EXPECT_EQ(iso_cdda_track_count(h), 2) << "the image's own view before any audio";
    // Four sectors from 150 put the next track at 154, and its ten sectors end at 164. Track 0
    // stands for the lead-out, so asking for its start gives 164.
    ASSERT_EQ(mod_disc_append_audio(pcm.data(), 4, 0), 150u);
    // A null source still takes up its ten sectors, so a track can be laid out without any
    // samples.
    EXPECT_EQ(mod_disc_append_audio(nullptr, 10, 0), 154u);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 164u);
    EXPECT_EQ(iso_cdda_track_count(h), 3);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 1), 0);
    EXPECT_EQ(iso_cdda_sector_count(h), 164u);
    // Sector 151 is the second of the first audio track, so the view has to subtract the track's
    // start before it reads the samples.
    ASSERT_EQ(iso_read_cdda_sector(h, 151, raw, sizeof raw), 1);
    EXPECT_EQ(raw[0], 0x11);
    EXPECT_EQ(iso_read_cdda_sector(h, 164, raw, sizeof raw), 0) << "past every appended track";
    // The first call passes no place for the results and must return false without writing through
    // them. The second has valid outputs and is refused because of the track's type.
    EXPECT_FALSE(mod_disc_append_image_track(1, nullptr, nullptr));
    uint32_t start = 0, count = 0;
    EXPECT_FALSE(mod_disc_append_image_track(1, &start, &count)) << "track 1 is data";
    mod_disc_set_append_open(false);
    EXPECT_EQ(mod_disc_append_audio(pcm.data(), 1, 0), 0u) << "outside an activation";
    iso_close(h);
}

// The names cover a lower-case, indented FILE line with a quoted name and CRLF, an unquoted name,
// and two FILE lines of which the first counts. A name found is resolved against the cue's own
// folder.
TEST_F(DiscTest, CueNamesAndStockRangeDigests) {
    struct {
        const char* cue;
        const char* file;  // "" for the error
    } names[] = {
        {"REM x\n  file \"Track 01.bin\" BINARY\r\n", "Track 01.bin"},
        {"FILE plain.bin BINARY\nFILE second.bin BINARY\n", "plain.bin"},
        {"TRACK 01 MODE2/2352\n", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.cue);
        std::ofstream(dir / "x.cue") << n.cue;
        std::string error;
        const fs::path got = mod_raw_image_path(dir / "x.cue", &error);
        if (*n.file) {
            EXPECT_EQ(got, dir / n.file);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "x.cue").string());
        }
    }
    // 100 user bytes from 2,000 into sector 24: 48 of it, 52 of sector 25.
    const fs::path cue = raw_disc(30);
    const std::string bin = [&] {
        std::ifstream in(dir / "disc.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Builds the expected bytes from the raw file by hand. The two pieces aren't neighbours there:
    // the check data of sector 24 and the first 24 bytes of sector 25 lie between them and must
    // not enter the digest.
    std::string both = bin.substr(24 * 2352 + 24 + 2000, 48) + bin.substr(25 * 2352 + 24, 52);
    std::string digest, error;
    ASSERT_TRUE(mod_sha256_disc_range(cue, ModPatchTarget::disc_user, 24 * 2048 + 2000, 100, &digest, &error)) << error;
    EXPECT_EQ(digest, sha_hex(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
    // The image is 30 * 2352 = 70,560 bytes long. Eleven bytes from 10 before its end reach one
    // byte too far, the smallest overrun there is.
    EXPECT_FALSE(mod_sha256_disc_range(cue, ModPatchTarget::disc_raw, 30 * 2352 - 10, 11, &digest, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");
}

// Backslashes are special to the C runtime only in front of a quote. The one that ends "C:\my
// dir\" is doubled so that it doesn't escape the closing quote, and two before an inner quote
// become four plus one for the quote itself. Those inside a path stay single.
TEST(DerivedDisc, WindowsArgumentsAreQuotedForTheCRuntime) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"plain", L"plain"},
        {L"C:\\My Disc\\a.bin", L"\"C:\\My Disc\\a.bin\""},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"", L"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out);
}

TEST_F(DiscTest, ADerivedDiscIsCheckedBeforeAnyDecoderRuns) {
    const fs::path cue = raw_disc(4);
    const fs::path pkg_dir = dir / "pkg";
    fs::create_directories(pkg_dir);
    // Plain text, no real delta: no case gets as far as decoding it.
    std::ofstream(pkg_dir / "d.vcdiff") << "delta";
    std::ofstream(dir / "outside.vcdiff") << "delta";
    // The link's own path lies inside the package folder but its target doesn't, so a check that
    // compared the path text alone would let it through.
    fs::create_symlink(dir / "outside.vcdiff", pkg_dir / "link.vcdiff");
    auto pkg = std::make_shared<ModPackage>();
    pkg->id = "kv.d";
    pkg->directory = pkg_dir;
    // The stream wrote exactly these five bytes with no newline, so this digest matches both the
    // file in the package and the one outside.
    const std::string delta_sha = sha_hex(reinterpret_cast<const uint8_t*>("delta"), 5);
    // Each case changes one input and keeps the rest valid. The link case even carries the right
    // digest, so its location is the sole ground for refusal.
    auto plan_with = [&](const fs::path& patch, const std::string& fp, const std::string& patch_sha) {
        ModResolution p = plan_of({});
        p.fingerprint = fp;
        p.packages.push_back(pkg);
        // The stated target size is 4 * 2352 = 9,408 bytes, exactly that of the stock image copied
        // into the cache below.
        p.derived_discs.push_back({"vcdiff", patch, patch_sha, 4 * 2352, std::string(64, 'e'), "kv.d"});
        return p;
    };
    const std::string fp(64, 'a');
    // A cached file of the right size without its sidecar is rebuilt, here
    // by a decoder that is not there.
    fs::create_directories(dir / "mods" / "cache");
    fs::copy_file(dir / "disc.bin", dir / "mods" / "cache" / (fp + ".bin"));
    const struct {
        const char* name;
        ModResolution plan;
        std::string error;
    } cases[] = {
        {"fingerprint not a digest", plan_with(pkg_dir / "d.vcdiff", "ABC", delta_sha),
         "mod plan fingerprint is not a SHA-256: ABC"},
        {"a link out of the package", plan_with(pkg_dir / "link.vcdiff", fp, delta_sha),
         "kv.d: derived-disc patch is not a file inside its package folder"},
        {"a patch with another digest", plan_with(pkg_dir / "d.vcdiff", fp, std::string(64, '0')),
         "kv.d: derived-disc patch checksum failed"},
        {"size alone is no reuse", plan_with(pkg_dir / "d.vcdiff", fp, delta_sha),
         "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3"},
    };
    // Set for all four cases, though just the last one gets to look for the decoder. Had the
    // cached file been taken on its size, there would be no message about the decoder.
    psx_host_option_set("PSXMORVEK_XDELTA3", "/nonexistent/xdelta3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out non-empty so that the check after the call shows a failure clearing the path.
        fs::path out = "x";
        std::string error;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_materialize_derived_disc(c.plan, dir / "mods", cue, dir, &out, &error));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
    psx_host_option_set("PSXMORVEK_XDELTA3", nullptr);
    fs::path out = "x";
    std::string error;
    // Success with an empty path means that there is nothing to mount in place of the stock disc.
    // It differs from a failure by the return value alone.
    EXPECT_TRUE(mod_materialize_derived_disc(plan_of({}), dir / "mods", cue, dir, &out, &error));
    EXPECT_TRUE(out.empty()) << "no derived disc in the plan";
}

namespace {

// A single-file disc of the files the lookups and reads below use, and a
// second one whose SYSTEM.CNF differs (a derived disc's stand-in).
struct FileDisc : DiscTest {
    // The members stay available to the tests so that bytes read back can be compared with what
    // went onto the disc.
    fs::path cue, other_cue;
    std::vector<uint8_t> three_k, ten, big;
    void SetUp() override {
        DiscTest::SetUp();
        // 3,000 bytes fill one sector and 952 bytes of a second, which separates a file's size
        // from the 4,096 bytes its sectors hold. TEN.BIN, with exactly ten sectors, has no such
        // remainder.
        three_k.resize(3000);
        for (size_t i = 0; i < three_k.size(); ++i) three_k[i] = uint8_t(i * 13);
        ten.assign(10 * 2048, 0x10);
        // 5 MiB is more than two of the 2 MiB steps in which long reads report progress, and
        // leaves a shorter last step. Each byte is its sector's number modulo 256.
        big.resize(5 << 20);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i >> 11);
        std::vector<disc_fixture::FileSpec> files = {{"SYSTEM.CNF", {'B', 'O', 'O', 'T'}},
                                                     {"THREE.BIN", three_k},
                                                     {"TEN.BIN", ten},
                                                     {"BIG.BIN", big},
                                                     {"COPY.BIN", three_k}};
        // Enough names that the folder's records run into its second sector.
        for (int i = 0; i < 70; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "MANY/FILE%03d.DAT", i);
            // Each file holds its own number as its one byte, so a read shows which record the
            // lookup took.
            files.push_back({name, {uint8_t(i)}});
        }
        cue = make(files, "disc");
        // "DERV" is as long as "BOOT", so the second disc has the same file sizes as the first and
        // differs in what SYSTEM.CNF says.
        files[0].data = {'D', 'E', 'R', 'V'};
        other_cue = make(files, "other");
        mod_disc_install(plan_of({}), cue, {});
    }
    fs::path make(const std::vector<disc_fixture::FileSpec>& files, const std::string& base) {
        disc_fixture::IsoImage iso;
        std::string error;
        EXPECT_TRUE(disc_fixture::build_iso("T", files, &iso, &error)) << error;
        disc_fixture::DiscSet set;
        EXPECT_TRUE(disc_fixture::write_disc_set(dir.string(), base, iso, {}, &set, &error)) << error;
        return set.cue_path;
    }
};

// Lives outside the tests because the progress hook is a lambda without captures, which can still
// reach a variable of this scope.
int g_progress_calls = 0;

}  // namespace

TEST_F(FileDisc, PathsAreFoundAsTheDiscNamesThem) {
    // Letter case and the kind of slash don't matter, and one leading slash is allowed. A version
    // suffix isn't accepted, nor is a file used as a folder. The numbers run from 000 to 069, so
    // FILE070 is the first one missing.
    const struct {
        const char* path;
        bool found;
    } cases[] = {{"system.cnf", true},        {"/SYSTEM.CNF", true},       {"\\SYSTEM.CNF", true},
                 {"SYSTEM.CNF;1", false},     {"SYSTEM.CNF/X", false},     {"MANY/FILE001.DAT", true},
                 {"many\\file069.dat", true}, {"MANY/FILE070.DAT", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t lba = 0, size = 0;
        EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found ? 1 : 0);
        if (c.found) {
            // Sector 16 holds the volume descriptor, so a file's data has to come after it.
            EXPECT_GT(lba, 16u);
            EXPECT_GE(size, 1u);
        }
    }
    uint8_t b[4] = {};
    uint32_t size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("MANY/FILE069.DAT", b, 4, &size), 1) << "a record in the folder's second sector";
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(b[0], 69);
}

TEST_F(FileDisc, ReadsGiveSizesWholeSectorsAndProgress) {
    uint32_t size = 7;
    // A null buffer with no room asks for the size alone and succeeds.
    EXPECT_EQ(psx_mod_read_disc_file("THREE.BIN", nullptr, 0, &size), 1);
    EXPECT_EQ(size, 3000u);
    std::vector<uint8_t> buf(3000);
    // One byte too little is a failure, not a short read, and the size comes back as 0 rather than
    // as the size needed.
    EXPECT_EQ(psx_mod_read_disc_file("THREE.BIN", buf.data(), 2999, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(psx_mod_read_disc_file("THREE.BIN", buf.data(), 3000, &size), 1);
    EXPECT_EQ(buf, three_k);

    g_progress_calls = 0;
    // Reading 5 MiB calls the hook before each of the three steps and once more when done. It is
    // taken out again before the checks so that later reads don't count.
    mod_runtime_set_progress_hook([] { ++g_progress_calls; });
    std::vector<uint8_t> all(big.size());
    ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", all.data(), uint32_t(all.size()), &size), 1);
    mod_runtime_set_progress_hook(nullptr);
    EXPECT_EQ(g_progress_calls, 4) << "before 0, 2 MiB and 4 MiB, and at the end";
    EXPECT_EQ(all, big);

    std::vector<uint8_t> sectors;
    uint32_t lba = 0;
    std::string error;
    // This read returns whole sectors and reports the file's real size beside them. A limit of 0
    // means none; the limit of 2,000 below refuses the same file.
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("THREE.BIN", 0, &sectors, &lba, &size, &error)) << error;
    EXPECT_EQ(sectors.size(), 4096u);
    EXPECT_EQ(size, 3000u);
    EXPECT_TRUE(std::equal(three_k.begin(), three_k.end(), sectors.begin()));
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("THREE.BIN", 2000, &sectors, &lba, &size, &error));
    EXPECT_EQ(error, "THREE.BIN: unsupported size 3000");
    // The vector still held 4,096 bytes from the successful read, so a refusal must empty it.
    EXPECT_TRUE(sectors.empty());
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NONE.BIN", 0, &sectors, &lba, &size, &error));
    EXPECT_EQ(error, "NONE.BIN: not found on the disc");
}

TEST_F(FileDisc, AReplacedFileIsWhatTheDriveAndPlugInsRead) {
    uint32_t old_lba = 0, size = 0, at = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("TEN.BIN", &old_lba, &size), 1);
    EXPECT_EQ(psx_mod_replace_disc_file("TEN.BIN", three_k.data(), 3000, &at), 0) << "outside an activation";
    mod_disc_set_append_open(true);
    // Opened before the replacement, so the longer sector count below shows that an open handle
    // follows the change.
    IsoHandle h = iso_open(cue.string().c_str());
    ASSERT_NE(h, nullptr);
    const uint32_t end = iso_sector_count(h);
    ASSERT_EQ(psx_mod_replace_disc_file("TEN.BIN", three_k.data(), 3000, &at), 1);
    EXPECT_EQ(at, end);
    EXPECT_EQ(iso_sector_count(h), end + 2) << "3,000 bytes take two sectors";
    std::vector<uint8_t> buf(3000);
    ASSERT_EQ(psx_mod_read_disc_file("TEN.BIN", buf.data(), 3000, &size), 1);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(buf, three_k);
    // The drive's own reads: the root's record points at the new sectors,
    // which carry their EDC.
    uint8_t pvd[2048], root[2048], raw[2352];
    // The root's directory record starts at byte 156 of the volume descriptor and its extent at
    // byte 2 of the record, hence 158. Three of the four little-endian bytes are enough for an LBA
    // this small.
    ASSERT_EQ(iso_read_sector(h, 16, pvd, sizeof pvd), 1);
    const uint32_t root_lba = uint32_t(pvd[158]) | uint32_t(pvd[159]) << 8 | uint32_t(pvd[160]) << 16;
    ASSERT_EQ(iso_read_raw_sector(h, root_lba, raw, sizeof raw), 1);
    ASSERT_EQ(iso_read_sector(h, root_lba, root, sizeof root), 1);
    EXPECT_EQ(std::memcmp(raw + 24, root, 2048), 0);
    // ISO 9660 stores the number twice, little-endian and then big-endian. LBA 2,700 (0x0A8C), for
    // example, reads 8c 0a 00 00 00 00 0a 8c.
    const uint8_t want[8] = {uint8_t(end),       uint8_t(end >> 8), uint8_t(end >> 16), 0, 0,
                             uint8_t(end >> 16), uint8_t(end >> 8), uint8_t(end)};
    bool seen = false;
    for (size_t o = 0; o + 8 < 2048; ++o) seen = seen || std::memcmp(root + o, want, 8) == 0;
    EXPECT_TRUE(seen) << "the record's extent field names LBA " << end;
    ASSERT_EQ(iso_read_raw_sector(h, end + 1, raw, sizeof raw), 1);
    // The EDC of a form 1 sector covers 8 subheader and 2,048 user bytes from byte 16 on, and
    // follows them in little-endian order at 2,072.
    EXPECT_EQ(mod_disc_edc(raw + 16, 2056),
              uint32_t(raw[2072]) | uint32_t(raw[2073]) << 8 | uint32_t(raw[2074]) << 16 | uint32_t(raw[2075]) << 24);
    EXPECT_EQ(mod_disc_edc(raw + 16, 2056), disc_fixture::edc_compute(raw + 16, 2056)) << "an independent EDC";
    // A second replacement repoints the record once more.
    ASSERT_EQ(psx_mod_replace_disc_file("TEN.BIN", ten.data(), 2048, &at), 1);
    EXPECT_EQ(at, end + 2);
    ASSERT_EQ(psx_mod_read_disc_file("TEN.BIN", nullptr, 0, &size), 1);
    EXPECT_EQ(size, 2048u);
    iso_close(h);
}

TEST_F(FileDisc, ReadsFollowTheDerivedDiscTheHostMounted) {
    // The third argument is the derived disc's cue. Content is read from it even though the plan
    // was made for the stock one.
    mod_disc_install(plan_of({}), cue, other_cue);
    // Static because the lambda below has no captures, and because the pointer it returns has to
    // stay valid after the call.
    static std::string named;
    named = cue.string();
    mod_runtime_set_mounted_disc_resolver([] { return named.c_str(); }, [] { return 1; });
    uint8_t b[4];
    uint32_t size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", b, 4, &size), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "DERV") << "the host names the stock file";
    EXPECT_EQ(psx_mod_mounted_disc(), 1);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    // Without a host to ask, the mounted disc number falls back to 0 but reads still go to the
    // derived disc.
    ASSERT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", b, 4, &size), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "DERV");
}

// --- Resident packs ---

namespace {

// Derives one asset a file: its first byte repeated 16 times, kind = index.
int derive_head(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t, int, void*) {
    uint8_t asset[16];
    std::memset(asset, bytes[0], sizeof asset);
    // One more than the index, so the first file's parameter differs from a zeroed one.
    const uint8_t params[16] = {uint8_t(file + 1)};
    return psx_resident_emit(sink, file, file, params, asset, sizeof asset);
}

struct Resident : FileDisc {
    // The second value is the size a file must have, with 0 for no demand. The third is its stock
    // digest, with null for none.
    std::vector<PSXResidentSpecFile> files = {
        {"THREE.BIN", 3000, nullptr}, {"COPY.BIN", 0, nullptr}, {"TEN.BIN", 0, nullptr}};
    // The spec points into `files`, so it is good only while the fixture lives and the vector
    // isn't resized.
    PSXResidentSpec spec() const {
        return {sizeof(PSXResidentSpec),
                "Kv",
                "kvres",
                files.data(),
                uint32_t(files.size()),
                0,
                0,
                derive_head,
                nullptr,
                0};
    }
    void SetUp() override {
        FileDisc::SetUp();
        // Points the cache into the test's folder without creating it, so a test can see whether
        // anything was written at all.
        psx_host_option_set("PSX_RESIDENT_CACHE", (dir / "cache").string().c_str());
    }
    void TearDown() override {
        psx_host_option_set("PSX_RESIDENT_CACHE", nullptr);
        FileDisc::TearDown();
    }
    std::string status() const {
        static char buf[1 << 16];
        return psx_resident_status_json(buf, sizeof buf) ? buf : "";
    }
    // The last record's field `key` of the status report.
    std::string field(const std::string& key) const {
        // Searches from the end because the report also holds the records of earlier packs. For
        // "state" the value begins 5 + 3 characters on, past the two quotes and the colon. A text
        // value is cut at the next quote, so this doesn't suit values with escaped quotes.
        const std::string s = status();
        const size_t at = s.rfind("\"" + key + "\":");
        if (at == std::string::npos) return {};
        size_t from = at + key.size() + 3, to = from;
        if (s[from] == '"') to = s.find('"', ++from);
        else to = s.find_first_of(",}", from);
        return s.substr(from, to - from);
    }
};

}  // namespace

TEST_F(Resident, AFirstRunPreparesAndCachesTheSecondVerifies) {
    // No plan in force: nothing is cached.
    mod_disc_install(
        [] {
            ModResolution p = plan_of({});
            p.fingerprint.clear();
            return p;
        }(),
        cue, {});
    const PSXResidentSpec s = spec();
    PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(field("state"), "prepared (uncached: no mod plan)");
    EXPECT_EQ(field("path"), "");
    EXPECT_FALSE(fs::exists(dir / "cache"));

    mod_disc_install(plan_of({}), cue, {});
    // Counters run on through the whole process, so tests compare them with a value taken
    // beforehand.
    const uint64_t rejected = psx_resident_counter("resident.cache_rejected");
    pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(field("state"), "prepared");
    const fs::path file = field("path");
    EXPECT_EQ(file.parent_path(), dir / "cache" / "Kv");
    EXPECT_TRUE(fs::exists(file));
    // Two files of the same bytes share a blob; each derives one asset.
    EXPECT_EQ(psx_resident_file_count(pack), 3u);
    EXPECT_EQ(psx_resident_derived_count(pack), 3u);
    EXPECT_EQ(field("blobs"), "4") << "THREE and COPY share theirs, their assets too";
    uint32_t size = 0, kept = 0;
    const uint8_t* three = psx_resident_file(pack, 0, &size, &kept);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(kept, 4096u);
    EXPECT_EQ(std::memcmp(three, three_k.data(), 3000), 0);
    // Equal pointers, not just equal bytes: the two files really share one blob.
    EXPECT_EQ(psx_resident_file(pack, 1, nullptr, nullptr), three);
    EXPECT_EQ(psx_resident_file_stock(pack, 0), 0u) << "no digest stated";
    const uint32_t lba10 = psx_resident_file_lba(pack, 2);
    std::vector<uint32_t> first_values;
    for (uint32_t i = 0; i < 3; ++i) {
        // 9 is no valid file or kind here, so an output the call left alone would show.
        uint32_t f = 9, k = 9, n = 0;
        uint8_t params[16];
        ASSERT_NE(psx_resident_derived(pack, i, &f, &k, params, &n), nullptr);
        first_values.insert(first_values.end(), {f, k, params[0], n});
    }

    // The same spec and plan lead to the same cache file, which is now read instead of rebuilt.
    // The derived values must come out as in the first run, in the same order.
    pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(field("state"), "verified");
    EXPECT_EQ(fs::path(field("path")), file);
    EXPECT_EQ(psx_resident_file_lba(pack, 2), lba10);
    std::vector<uint32_t> second_values;
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t f = 9, k = 9, n = 0;
        uint8_t params[16];
        ASSERT_NE(psx_resident_derived(pack, i, &f, &k, params, &n), nullptr);
        second_values.insert(second_values.end(), {f, k, params[0], n});
    }
    EXPECT_EQ(second_values, first_values);
    EXPECT_EQ(psx_resident_counter("resident.cache_rejected"), rejected);

    // find_lba: inside the ten-sector file, and just past its kept sectors.
    uint32_t which = 9;
    // Sector 9 is the last of the ten, and a full 2,048 bytes still fit. One byte from sector 10
    // doesn't, but an empty range there is allowed and gives the end pointer.
    EXPECT_EQ(psx_resident_find_lba(pack, lba10 + 9, 2048, &which),
              psx_resident_file(pack, 2, nullptr, nullptr) + 9 * 2048);
    EXPECT_EQ(which, 2u);
    EXPECT_EQ(psx_resident_find_lba(pack, lba10 + 10, 1, nullptr), nullptr);
    EXPECT_EQ(psx_resident_find_lba(pack, lba10 + 10, 0, nullptr),
              psx_resident_file(pack, 2, nullptr, nullptr) + 10 * 2048);

    // One flipped payload byte: rebuilt, counted, written again.
    {
        // Opened for reading and writing, since opening for writing alone would cut the file to
        // nothing.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-5, std::ios::end);
        f.put('\x5a');
    }
    pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(field("state"), "prepared");
    // The damaged file is treated as a miss: the caller still gets a pack, and the counter is what
    // tells the difference.
    EXPECT_EQ(psx_resident_counter("resident.cache_rejected"), rejected + 1);
}

TEST_F(Resident, TheReaderRefusesAnyDamage) {
    mod_disc_install(plan_of({}), cue, {});
    const PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const fs::path file = field("path");
    const std::string good = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ResidentDigest key;
    // The key is the 32 bytes at offset 24 of the 64-byte header. Taking it from the file itself
    // makes the undamaged read succeed, so each refusal below comes from the one change made.
    std::memcpy(key.data(), good.data() + 24, 32);
    ASSERT_NE(resident_read(file, key, 3), nullptr);
    // 64 bytes of header, three file records of 20 and three derived records of 28 make 208, so
    // the reserved word of the first blob record is at 220.
    const size_t tables = 64 + 20 * 3 + 28 * 3;  // the blob records follow
    const struct {
        const char* name;
        std::function<void(std::string&)> change;
    } cases[] = {
        {"a payload byte", [](std::string& b) { b[b.size() - 100] ^= 1; }},
        {"a blob's reserved word", [&](std::string& b) { b[tables + 12] = 1; }},
        {"the header's reserved half-word", [](std::string& b) { b[10] = 1; }},
        {"one byte longer", [](std::string& b) { b += '\0'; }},
        {"one byte shorter", [](std::string& b) { b.pop_back(); }},
        {"another file count", [](std::string& b) { b[12] = 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the intact bytes each time so that damage doesn't add up.
        std::string b = good;
        c.change(b);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
        EXPECT_EQ(resident_read(file, key, 3), nullptr);
    }
    // A record keeping a whole sector more than its size, written correctly.
    PSXResidentPack pack;
    pack.separate_blobs = true;
    PSXResidentSink sink;
    sink.pack = &pack;
    std::vector<uint8_t> two(4096, 1);
    // The kept length has to be the size rounded up to whole sectors. 2,048 bytes keep 2,048, so
    // 4,096 is refused; with 2,049 below the same 4,096 is right.
    pack.files.push_back({20, 2048, 4096, 1, resident_add_blob(sink, two.data(), 4096)});
    resident_publish(dir / "odd.pack", pack, key);
    EXPECT_EQ(resident_read(dir / "odd.pack", key, 1), nullptr);
    pack.files[0].size = 2049;
    resident_publish(dir / "odd.pack", pack, key);
    EXPECT_NE(resident_read(dir / "odd.pack", key, 1), nullptr);
}

TEST_F(Resident, SpecsAndEmitsAreRefusedAsTheySay) {
    const PSXResidentSpec good = spec();
    const uint64_t invalid = psx_resident_counter("resident.invalid_spec");
    PSXResidentSpec dotted = good, spaced = good, small = good;
    // The title becomes a folder name in the cache and the format the start of a file name, which
    // limits the characters they may have. The size field has to cover the spec structure.
    dotted.title = "K.v";
    spaced.format = "kv res";
    small.size = 8;
    for (const PSXResidentSpec* bad : {&dotted, &spaced, &small}) EXPECT_EQ(psx_resident_prepare(bad), nullptr);
    EXPECT_EQ(psx_resident_counter("resident.invalid_spec"), invalid + 3);
    // A refused spec leaves no record in the report; it shows in the counter alone.
    EXPECT_EQ(status().find("K.v"), std::string::npos);

    mod_disc_install(plan_of({}), cue, {});
    // An upper-case digest never matches: strict makes it an error.
    const std::string upper(64, 'A');
    std::vector<PSXResidentSpecFile> one = {{"THREE.BIN", 0, upper.c_str()}};
    PSXResidentSpec strict = good;
    strict.files = one.data();
    strict.file_count = 1;
    strict.strict = 1;
    // A spec without a derive function is valid and keeps the files alone.
    strict.derive = nullptr;
    EXPECT_EQ(psx_resident_prepare(&strict), nullptr);
    EXPECT_EQ(field("state"), "failed");
    EXPECT_EQ(field("error"), "THREE.BIN: differs from the original disc");
    // Emits for another file, and at the file count.
    PSXResidentSpec other = good;
    other.format = "other";
    // Index 3 is the first one past the three files. That refused emit doesn't end the pack by
    // itself: THREE and COPY go through it and carry on, and the error names TEN, whose second
    // emit claims file 0.
    other.derive = [](PSXResidentSink* sink, uint32_t file, const uint8_t*, uint32_t, int, void*) {
        EXPECT_EQ(psx_resident_emit(sink, 3, 0, nullptr, nullptr, 0), 0) << "the file count";
        return psx_resident_emit(sink, file == 2 ? 0 : file, 0, nullptr, nullptr, 0);
    };
    EXPECT_EQ(psx_resident_prepare(&other), nullptr);
    EXPECT_EQ(field("error"), "TEN.BIN: derived blob names another file");
    // A stated sha and size that match: stock.
    std::vector<uint8_t> kept(three_k);
    // The digest is taken over the kept sectors, so the 3,000 bytes are padded with zeros to 4,096
    // before hashing.
    kept.resize(4096, 0);
    const std::string sha = resident_hex(resident_sha(kept.data(), kept.size()));
    one = {{"THREE.BIN", 3000, sha.c_str()}};
    strict.format = "stock";
    PSXResidentPack* p = psx_resident_prepare(&strict);
    ASSERT_NE(p, nullptr) << status();
    EXPECT_EQ(psx_resident_file_stock(p, 0), 1u);
    EXPECT_EQ(psx_resident_modified_files(p), 0u);
}

TEST_F(Resident, PruningKeepsTheNewestOfAFormat) {
    const fs::path folder = dir / "cache" / "Kv";
    fs::create_directories(folder);
    const char* names[] = {"kvres-a.pack", "kvres-b.pack", "kvres-c.pack", "other-a.pack", "kvres-d.pack.1.tmp"};
    int age = 100;
    for (const char* n : names) {
        std::ofstream(folder / n) << "x";
        // Sets the times explicitly because files written this quickly could share one, leaving
        // their order open.
        const struct timespec t[2] = {{1000000 + age, 0}, {1000000 + age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder / n).c_str(), t, 0), 0);
        age -= 10;  // a is the newest
    }
    // The first argument names the pack in use, which doesn't exist here. One other file of the
    // format may stay, so b and c go. The file of another format and the unfinished .tmp stay
    // although they are older than both.
    resident_prune(folder / "kvres-current.pack", "kvres", 1);
    EXPECT_TRUE(fs::exists(folder / "kvres-a.pack"));
    EXPECT_FALSE(fs::exists(folder / "kvres-b.pack"));
    EXPECT_FALSE(fs::exists(folder / "kvres-c.pack"));
    EXPECT_TRUE(fs::exists(folder / "other-a.pack"));
    EXPECT_TRUE(fs::exists(folder / "kvres-d.pack.1.tmp"));
}

TEST_F(Resident, ReportsEscapeTheirTextsAndKeepTheNewestEvents) {
    mod_disc_install(plan_of({}), cue, {});
    // A name with a quote, a backslash and a newline isn't on the disc, so the error text carries
    // all three into the JSON.
    std::vector<PSXResidentSpecFile> odd = {{"A\"B\\C\nD", 0, nullptr}};
    PSXResidentSpec s = spec();
    s.files = odd.data();
    s.file_count = 1;
    s.format = "escape";
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    const std::string report = status();
    EXPECT_NE(report.find("\"error\":\"A\\\"B\\\\C\\u000aD: not found on the disc\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"state\":\"failed\",\"error\""), std::string::npos);
    // The length without the terminating NUL must be refused as a whole; one byte more is enough.
    std::vector<char> exact(report.size());
    EXPECT_EQ(psx_resident_status_json(exact.data(), uint32_t(report.size())), 0) << "no room for the NUL";
    exact.resize(report.size() + 1);
    EXPECT_EQ(psx_resident_status_json(exact.data(), uint32_t(exact.size())), 1);

    std::string op = "feed";
    // Even numbers pass no name, which is reported as "?". The call returns its last argument, so
    // it can wrap the result of the operation it records.
    for (uint32_t i = 0; i < 10000; ++i)
        EXPECT_EQ(psx_resident_record(i % 2 ? op.c_str() : nullptr, 1, i, 2048, i % 3), i % 3);
    // The new text has the same length and overwrites the old in place, so a stored pointer would
    // now show "gone".
    op = "gone";  // the ring kept its own copy
    static char buf[1 << 21];
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 100000), 1);
    const std::string events = buf;
    // The ring keeps 8,192 entries, so the oldest left is 10,000 - 8,192 = 1,808. The total counts
    // from the start of the process: a test that records events before this one would change both
    // numbers.
    EXPECT_EQ(events.rfind("{\"total\":10000,\"capacity\":8192,\"entries\":[{\"seq\":1808,", 0), 0u)
        << events.substr(0, 120);
    EXPECT_NE(events.find("\"op\":\"?\""), std::string::npos);
    EXPECT_NE(events.find("\"op\":\"feed\""), std::string::npos);
    EXPECT_EQ(events.find("gone"), std::string::npos);
    EXPECT_NE(events.find("\"seq\":9999,"), std::string::npos);
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 2), 1);
    const std::string two = buf;
    // The first entry listed is 9998, so a limit of two drops the older entries and not the
    // newest.
    EXPECT_EQ(two.find("\"seq\":9998,"), two.find("\"seq\":") + 0) << two;
    EXPECT_NE(two.find("\"seq\":9999,"), std::string::npos);
}

TEST_F(DiscTest, PlugInAppendsTakeResourcesAndTheImagesAudio) {
    disc_fixture::IsoImage iso;
    std::string error;
    ASSERT_TRUE(disc_fixture::build_iso("T", {{"SYSTEM.CNF", {'B'}}}, &iso, &error)) << error;
    disc_fixture::DiscSet set;
    ASSERT_TRUE(
        disc_fixture::write_disc_set(dir.string(), "audio", iso, disc_fixture::make_tone_pcm(300, 440), &set, &error))
        << error;
    mod_disc_install(plan_of({}), set.cue_path, {});
    // Static for the lambda below, which has no captures and hands out pointers into this vector.
    static std::vector<uint8_t> res;
    res.assign(4 * 2352, 0x33);
    mod_disc_set_resource_source([](const char* id, const uint8_t** data, uint64_t* size) {
        if (std::string(id) != "pcm") return false;
        *data = res.data();
        *size = res.size();
        return true;
    });
    mod_disc_set_append_open(true);
    // The first row is valid by itself and the second asks for the image's track 1. The batch is
    // all or nothing: no track is added, and the outputs for all three rows are set to zero.
    const PSXModCddaTrackSource bad[3] = {{"pcm", 0, 4, 0}, {nullptr, 0, 0, 1}, {"pcm", 0, 1, 0}};
    uint32_t starts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 3, starts, counts), 0) << "track 1 is data";
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[i] | counts[i], 0u);
    // A resource name takes samples from the resource, four sectors here. A null name takes a
    // track of the image itself, here number 2, with the length the image gives it.
    const PSXModCddaTrackSource good[2] = {{"pcm", 0, 4, 0}, {nullptr, 0, 0, 2}};
    ASSERT_EQ(psx_mod_append_cdda_tracks(good, 2, starts, counts), 1);
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(counts[0], 4u);
    EXPECT_EQ(starts[1], 154u);
    EXPECT_GT(counts[1], 0u);
    // Both output arrays are required, even for a valid track.
    EXPECT_EQ(psx_mod_append_cdda_tracks(good, 1, nullptr, counts), 0);

    IsoHandle h = iso_open(set.cue_path.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t from_view[2352], from_image[2352];
    // The image's track begins at 154 in the audio view, so 155 must match the second sector of
    // track 2 in the file.
    ASSERT_EQ(iso_read_cdda_sector(h, 155, from_view, sizeof from_view), 1);
    ASSERT_EQ(iso_read_raw_sector(h, iso_track_start_lba(h, 2) + 1, from_image, sizeof from_image), 1);
    EXPECT_EQ(std::memcmp(from_view, from_image, 2352), 0) << "the image's own audio, one sector in";
    EXPECT_EQ(iso_cdda_track_count(h), 3);

    // An extent from a resource of stored sectors; too short a resource refuses.
    res.assign(2 * 2336, 0);
    res[2] = res[6] = 0x08;
    res[2336 + 2] = res[2336 + 6] = 0x08;
    uint32_t start = 9;
    // Three stored sectors need 7,008 bytes and the resource has 4,672. The refusal also sets the
    // start to 0.
    EXPECT_EQ(psx_mod_append_disc_extent("pcm", 0, 3, &start), 0);
    EXPECT_EQ(start, 0u);
    ASSERT_EQ(psx_mod_append_disc_extent("pcm", 0, 2, &start), 1);
    EXPECT_EQ(start, iso_sector_count(h) - 2);
    EXPECT_EQ(psx_mod_append_disc_extent("none", 0, 1, &start), 0);
    iso_close(h);
    mod_disc_set_resource_source(nullptr);
}

TEST(DiscRequest, TheHostChangesDiscsOnceARequestWhenReady) {
    // Without a roster the tray refuses, but the request counts as acted on.
    const uint64_t logged = cdrom_tray_log(nullptr);
    // A request that isn't ready does nothing, and one already acted on isn't repeated. Going back
    // to 0 arms it again, so disc 2 is tried twice in all, which gives the two new log entries.
    const struct {
        int disc, ready, result;
    } steps[] = {{2, 0, -1}, {2, 1, CDROM_TRAY_NO_ROSTER}, {2, 1, -1},
                 {0, 1, -1}, {2, 1, CDROM_TRAY_NO_ROSTER}, {-1, 1, -1}};
    for (const auto& s : steps) EXPECT_EQ(psx_disc_tray_auto_poll(s.disc, s.ready), s.result) << s.disc << s.ready;
    const CdromTrayEvent* ring = nullptr;
    ASSERT_EQ(cdrom_tray_log(&ring), logged + 2);
    // The log is a ring and the count a running total, so the newest entry is at (count - 1)
    // modulo the ring's size.
    EXPECT_EQ(ring[(logged + 1) % CDROM_TRAY_LOG].origin, CDROM_TRAY_FROM_AUTO);
    EXPECT_STREQ(cdrom_tray_origin_name(CDROM_TRAY_FROM_AUTO), "auto");
    // A provider is taken only while plug-ins activate.
    psx_mod_set_disc_request_provider([](int* ready) {
        *ready = 1;
        return 2;
    });
    // Starts at 7 so that the check shows `ready` being cleared when there is no provider.
    int ready = 7;
    EXPECT_EQ(mod_runtime_disc_request(&ready), 0);
    EXPECT_EQ(ready, 0);
}

// A disc request is taken only while plug-ins activate and no match runs,
// is asked only once the game started and outside a match, and runs as the
// plug-in that set it.
TEST(DiscRequest, AProviderIsAskedAsItsPlugInAndNeverDuringAMatch) {
    // Static because the hooks are lambdas without captures.
    static int s_match = 0;
    static const ModResolution::Plugin* s_seen = nullptr;
    mod_disc_clear();
    mod_disc_install(plan_of({}), {}, {});  // a plan in force: its fingerprint
    mod_runtime_set_netplay_query([] { return s_match; });
    // The provider is tied to this local object by address, so it has to be taken out before the
    // test ends.
    const ModResolution::Plugin owner{"test.disc", "kv.p", "f"};
    auto provider = [](int* ready) {
        s_seen = mod_runtime_current_plugin();
        *ready = 1;
        return 2;
    };
    mod_disc_set_append_open(true);
    mod_runtime_set_current_plugin(&owner);
    s_match = 1;
    psx_mod_set_disc_request_provider(provider);  // refused in a match
    s_match = 0;
    // The mark counts once execution reaches the game's range, so the range is set first and its
    // first address then reported.
    fntrace_set_game_range(0x80010000u);
    CPUState cpu{};
    fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    ASSERT_EQ(fntrace_is_game_started(), 1);
    int ready = 0;
    // The game has started and no match runs, so 0 here means that the provider offered during the
    // match was dropped and not kept for later.
    EXPECT_EQ(mod_runtime_disc_request(&ready), 0);
    psx_mod_set_disc_request_provider(provider);
    mod_runtime_set_current_plugin(nullptr);
    // The activation is over and no plug-in is current, yet the provider stays in force and must
    // still see its owner while it runs.
    mod_disc_set_append_open(false);
    EXPECT_EQ(mod_runtime_disc_request(&ready), 2);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(s_seen, &owner);
    EXPECT_EQ(mod_runtime_current_plugin(), nullptr) << "the hook context comes back";
    s_match = 1;
    // `ready` is still 1 from the last call, so a request held back by a match has to clear it as
    // well.
    EXPECT_EQ(mod_runtime_disc_request(&ready), 0);
    EXPECT_EQ(ready, 0);
    s_match = 0;
    // Removing the provider works outside an activation, unlike setting one.
    psx_mod_set_disc_request_provider(nullptr);
    EXPECT_EQ(mod_runtime_disc_request(&ready), 0);
    mod_runtime_set_netplay_query(nullptr);
    // The query and the game range are also state of the whole process, so they are put back for
    // the tests that follow.
    fntrace_set_game_range(0);
    mod_disc_clear();
}
