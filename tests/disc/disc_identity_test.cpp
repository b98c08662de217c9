// Naming discs: identity records, TOC fingerprints and content digests on
// the fixture discs in their cue, BIN, ISO and CHD forms; roster keys; and
// the required-disc verdicts.
#include "chd_test_writer.h"
#include "disc_test_util.h"
#include "morvek_image.h"
#include "psx_disc_identity.h"
#include "psx_host_hash.h"

#include <cstring>
#include <set>

using namespace PSXMorvekV4;
using disc_test::TempDir;
namespace fs = std::filesystem;

namespace {

// The paths in `set` (cue sheet, data BIN and plain ISO) and `chd` all come from one make_disc()
// call, so a test can compare the forms of one disc with each other.
struct Disc {
    disc_fixture::DiscSet set;
    std::string chd;
};

// A fixture disc in `dir`/`base`.*: its files, with the data file's payload
// byte and the audio length as the knobs.
Disc make_disc(const TempDir& dir, const std::string& base, uint8_t payload, uint32_t audio_sectors,
               const std::string& cnf = disc_fixture::make_system_cnf("SLUS_000.01")) {
    // Entries are replaced by position: files[0] is SYSTEM.CNF and files[2] is DATA/FILE.BIN in
    // fixture_files(). Filling files[2] keeps its 10000 bytes, so two discs made with different
    // payload bytes differ in content but not in layout.
    std::vector<disc_fixture::FileSpec> files = disc_test::fixture_files();
    files[0].data.assign(cnf.begin(), cnf.end());
    std::fill(files[2].data.begin(), files[2].data.end(), payload);
    disc_fixture::IsoImage iso;
    std::string err;
    // EXPECT rather than ASSERT here and below, because ASSERT macros return without a value and
    // cannot be used in a function that returns a Disc. A failed step is recorded and the function
    // carries on.
    EXPECT_TRUE(disc_fixture::build_iso("Kestravo Test", files, &iso, &err)) << err;
    Disc d;
    // Zero sectors hands write_disc_set() an empty buffer, which is how the tests ask for a disc
    // without an audio track.
    const std::vector<uint8_t> audio =
        audio_sectors ? disc_fixture::make_tone_pcm(audio_sectors, 441.0) : std::vector<uint8_t>();
    EXPECT_TRUE(disc_fixture::write_disc_set(dir.str(), base, iso, audio, &d.set, &err)) << err;
    // The CHD is written from the tracks the reader reports for the cue, so the cue set has to be
    // on disk first. It also means that a difference between the two forms comes from how they are
    // read, not from a different source.
    morvek_image::ImageReader cue;
    EXPECT_TRUE(cue.Open(d.set.cue_path));
    d.chd = dir.str(base + ".chd");
    EXPECT_TRUE(chd_test::write_chd(d.chd, chd_test::tracks_from_reader(cue), chd_test::Options(), nullptr, &err))
        << err;
    return d;
}

// Each call opens its own reader. A failed open is reported with the path, and the fingerprint of
// the unopened reader is still returned, so the caller's comparison may fail as well.
std::string fingerprint_of(const std::string& path) {
    morvek_image::ImageReader r;
    EXPECT_TRUE(r.Open(path)) << path;
    return disc_toc_fingerprint(r);
}

std::string digest_of(const std::string& path) {
    std::string d, e;
    EXPECT_TRUE(disc_content_sha256(path, &d, &e)) << e;
    return d;
}

// Reference hash for text the tests spell out themselves: 32 digest bytes become 64 hex digits,
// plus one place for the terminator.
std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(text.data(), text.size(), d);
    psx_sha256_hex(d, hex);
    return hex;
}

}  // namespace

// The fixture disc through each way of choosing it.
TEST(DiscIdentity, FixtureDiscInEveryForm) {
    TempDir dir;
    const Disc d = make_disc(dir, "game", 0x11, 40);
    const std::string fp_cue = fingerprint_of(d.set.cue_path);
    struct Row {
        std::string path;
        bool via_cue, redirected;
        int tracks;
        bool same_fp_as_cue;
    };
    // Three of the four choices lead to the same two-track layout. The ISO holds the data track
    // alone, so it reports one track and must have a different fingerprint.
    const Row rows[] = {
        {d.set.cue_path, true, false, 2, true},
        {d.set.data_bin_path, true, true, 2, true},  // the track file is swapped for its sheet
        {d.chd, false, false, 2, true},
        {d.set.iso_path, false, false, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // The expected serial is in lower case on purpose: SYSTEM.CNF names SLUS_000.01, the
        // identity reports SLUS-00001, and the comparison with "slus-00001" has to ignore case.
        const DiscIdentity id = identify_disc(r.path, "slus-00001", 0, false, false, nullptr);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_header);
        EXPECT_TRUE(id.toc_opened);
        EXPECT_EQ(id.serial, "SLUS-00001");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_EQ(id.volume_id, "KESTRAVO TEST");
        EXPECT_TRUE(id.expected_serial_given);
        EXPECT_TRUE(id.serial_matches);
        EXPECT_EQ(id.via_cue, r.via_cue);
        EXPECT_EQ(id.redirected_to_cue, r.redirected);
        EXPECT_EQ(id.track_count, r.tracks);
        // Comparing the result of == with the flag tests both directions: the ISO row fails if its
        // fingerprint happens to equal that of the cue.
        EXPECT_EQ(id.toc_fingerprint == fp_cue, r.same_fp_as_cue);
        EXPECT_EQ(id.toc_fingerprint.size(), 64u);
        // No netplay expectation is passed, so even the single-track ISO is acceptable.
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.error, "");
    }
    // CRC-32 on request: the data file for a cue, the decoded raw sectors for a CHD.
    const std::vector<uint8_t> bin = disc_test::read_bytes(d.set.data_bin_path);
    // The fourth and fifth arguments are both true here. The next call clears only the fifth, and
    // then no CRC is computed and none is reported as matching.
    DiscIdentity id = identify_disc(d.set.cue_path, "", crc32_compute(bin.data(), bin.size()), true, true, nullptr);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_TRUE(id.crc_matches);
    id = identify_disc(d.set.cue_path, "", 0, true, false, nullptr);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_FALSE(id.crc_matches);
    morvek_image::ImageReader chd;
    // ASSERT, since the loop below is only meaningful on an opened image.
    ASSERT_TRUE(chd.Open(d.chd));
    // The running CRC starts with all bits set and is inverted once at the end, as CRC-32
    // requires. crc32_update() leaves that last step to the caller, hence ~crc below.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    // The loop runs up to the lead-out, so the audio sectors are part of a CHD's CRC, at 2352
    // bytes each. For the cue above, the data file alone was hashed.
    for (uint32_t l = 0; l < chd.GetSectorCount(); ++l) {
        ASSERT_TRUE(chd.ReadRawSector(l, raw));
        crc = crc32_update(crc, raw, sizeof raw);
    }
    id = identify_disc(d.chd, "", ~crc, true, true, nullptr);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_TRUE(id.crc_matches);
    EXPECT_EQ(id.crc32, ~crc);
}

// Same layout with different data keeps the fingerprint and changes the
// digest; the same data file under another layout is the other way round.
TEST(DiscIdentity, FingerprintAndDigestTable) {
    // Disc a is the reference. Each of the others changes one knob, so a changed fingerprint or
    // digest can be traced to a single cause.
    TempDir dir;
    const Disc a = make_disc(dir, "a", 0x11, 40);
    const Disc b = make_disc(dir, "b", 0x22, 40);  // other bytes, same sizes
    const Disc c = make_disc(dir, "c", 0x11, 75);  // same data file, longer audio track
    const Disc e = make_disc(dir, "e", 0x11, 0);  // same data file, no audio track
    struct Row {
        const char* what;
        std::string x, y;
        bool same_fp, same_digest;
    };
    // The digest depends on the form of the image. Through a cue it covers the data file only, so
    // longer audio leaves it alone; through a CHD longer audio changes it. A disc's cue and CHD
    // therefore share a fingerprint but not a digest, and a digest taken from one form cannot
    // vouch for the other.
    const Row rows[] = {
        {"same layout, other data (cue)", a.set.cue_path, b.set.cue_path, true, false},
        {"same layout, other data (CHD)", a.chd, b.chd, true, false},
        {"same data file, longer audio (cue)", a.set.cue_path, c.set.cue_path, false, true},
        {"same data file, longer audio (CHD)", a.chd, c.chd, false, false},
        {"same data file, no audio track", a.set.cue_path, e.set.cue_path, false, true},
        {"cue and its CHD", a.set.cue_path, a.chd, true, false},
        {"CHD by an upper-case extension", a.chd, "", true, true},
    };
    // The copy has to exist before the loop, where an empty `y` stands for it. Its error code is
    // not checked here; a failed copy shows up when fingerprint_of() cannot open A2.CHD.
    std::error_code ec;
    fs::copy_file(a.chd, dir.path / "A2.CHD", ec);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string y = r.y.empty() ? dir.str("A2.CHD") : r.y;
        EXPECT_EQ(fingerprint_of(r.x) == fingerprint_of(y), r.same_fp);
        EXPECT_EQ(digest_of(r.x) == digest_of(y), r.same_digest);
    }
    // The cue digest is the data file's SHA-256.
    uint8_t raw[32];
    // Hashes the BIN directly, bypassing disc_content_sha256(), so the cue digest is checked
    // against an independent result.
    ASSERT_EQ(psx_sha256_file(a.set.data_bin_path.c_str(), raw), PSX_FILE_HASH_OK);
    char hex[65];
    psx_sha256_hex(raw, hex);
    EXPECT_EQ(digest_of(a.set.cue_path), hex);
}

// The fingerprint text itself.
TEST(DiscIdentity, FingerprintText) {
    TempDir dir;
    const Disc a = make_disc(dir, "a", 0x11, 40);
    morvek_image::ImageReader r;
    ASSERT_TRUE(r.Open(a.set.cue_path));
    // The positions come from the reader instead of being written out, so the test fixes the
    // format of the text and not the size of the fixture.
    const uint32_t n = r.GetSectorCount(), t2 = r.TrackStartLBA(2), p2 = r.TrackPregapLBA(2);
    // This is the exact input of the hash: a version line, the track count, the lead-out, then one
    // line per track, each ending in a newline, the last included. Track 1 is data (a=0) and track
    // 2 is audio (a=1). Any change to this text alters every fingerprint, and entries already
    // listed in required_disc_fps() would stop matching.
    const std::string text = "psxmorvek-toc-v1\ntracks=2\nleadout=" + std::to_string(n) +
                             "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(t2) +
                             ",pregap=" + std::to_string(p2) + "\n";
    EXPECT_EQ(disc_toc_fingerprint(r), sha_hex(text));
    // The fingerprint is computed from the reader's fields, so editing them is enough to imitate
    // another layout without writing a new image.
    r.sector_count = n + 1;  // one sector more of lead-out changes it
    EXPECT_NE(disc_toc_fingerprint(r), sha_hex(text));
    // sector_count keeps its raised value, which is why the text expected below has n + 1 as its
    // lead-out.
    r.tracks.clear();  // no track list: one data track at 0
    EXPECT_EQ(disc_toc_fingerprint(r),
              sha_hex("psxmorvek-toc-v1\ntracks=1\nleadout=" + std::to_string(n + 1) + "\nt=1,a=0,start=0,pregap=0\n"));
    // The "x" shows that an empty path counts as success and clears the digest, instead of leaving
    // the old value in place.
    std::string d = "x", err;
    EXPECT_TRUE(disc_content_sha256("", &d, &err));
    EXPECT_EQ(d, "");
    // Neither file exists, so the two wordings show that the extension alone decides between the
    // raw and the CHD route. Both messages end with the path.
    const std::string missing = dir.str("missing.bin");
    EXPECT_FALSE(disc_content_sha256(missing, &d, &err));
    EXPECT_EQ(err, "cannot fingerprint image: " + missing);
    EXPECT_FALSE(disc_content_sha256(dir.str("missing.chd"), &d, &err));
    EXPECT_EQ(err, "cannot decode image fingerprint: " + dir.str("missing.chd"));
}

// Boot serials and regions from SYSTEM.CNF lines and the raw data scan.
TEST(DiscIdentity, BootSerialScan) {
    TempDir dir;
    struct Row {
        const char* cnf;
        const char* expected;
        const char* serial;
        const char* region;
        bool matches;
    };
    // The character after the four letters may be anything here: SLPSX999.99 gives SLPS-99999. A
    // boot name without a serial is passed over, so MAIN.EXE followed by SCUS_944.55 gives
    // SCUS-94455. An unknown prefix such as ABCD yields a serial but no region. When no serial is
    // booted, the region follows the expected one, as in the MAIN.EXE row. The last row still
    // matches because the name occurs in the data, although `serial` stays empty.
    const Row rows[] = {
        {"BOOT = cdrom:\\SLES_999.99;1\r\n", "", "SLES-99999", "PAL", false},
        {"BOOT = cdrom:SLES_999.99;1\r\n", "", "SLES-99999", "PAL", false},
        {"BOOT=CDROM:\\\\SLES_999.99;1\r\n", "", "SLES-99999", "PAL", false},
        {"BOOT = cdrom:\\SLPSX999.99;1\r\n", "", "SLPS-99999", "NTSC-J", false},
        {"BOOT = cdrom:\\MAIN.EXE;1 cdrom:\\SCUS_944.55;1\r\n", "", "SCUS-94455", "NTSC-U", false},
        {"BOOT = cdrom:\\ABCD_123.45;1\r\n", "", "ABCD-12345", "", false},
        {"BOOT = cdrom:\\MAIN.EXE;1\r\n", "sles-99999", "", "PAL", false},
        {"BOOT = cdrom:\\DIR\\SLUS_123.45;1\r\n", "slus-12345", "SLUS-12345", "NTSC-U", true},
        {"SLES_999.99 is named here but not booted\r\n", "sles-99999", "", "PAL", true},
    };
    int k = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cnf);
        // The counter gives each row its own file names, so no disc overwrites an earlier one.
        // Without audio each disc is a single data track.
        const Disc d = make_disc(dir, "s" + std::to_string(k++), 0x11, 0, r.cnf);
        // The serial search must give the same answer for plain sectors and for sectors decoded
        // from a CHD.
        for (const std::string& path : {d.set.cue_path, d.chd}) {
            const DiscIdentity id = identify_disc(path, r.expected, 0, false, false, nullptr);
            EXPECT_EQ(id.serial, r.serial) << path;
            EXPECT_EQ(id.region, r.region) << path;
            EXPECT_EQ(id.serial_matches, r.matches) << path;
        }
    }
}

// Raw image probing at the two descriptor places, and failures.
TEST(DiscIdentity, RawProbesAndFailures) {
    TempDir dir;
    // A minimal ISO9660 primary volume descriptor: type 1, the "CD001" mark, version 1, and the
    // 32-byte volume name at offsets 40 to 71. The name is padded with spaces and a tab; the
    // reader must trim the end but keep the two spaces inside "VOL  ID".
    std::vector<uint8_t> pvd(2048, 0);
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    pvd[6] = 1;
    std::memcpy(&pvd[40], "VOL  ID \t  ", 11);
    for (int i = 51; i < 72; ++i) pvd[size_t(i)] = ' ';
    // Builds a zero-filled image with the descriptor at `at`, and leaves it out if it would run
    // past the end.
    auto image = [&](size_t size, size_t at) {
        std::vector<uint8_t> v(size, 0);
        if (at + 2048 <= size) std::memcpy(&v[at], pvd.data(), 2048);
        return v;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool iso_header;
    };
    // The descriptor lives in sector 16. That is 16 * 2048 = 32768 for plain sectors, and 16 *
    // 2352 + 24 = 37656 for raw ones, where 24 bytes of sync and headers come before the data.
    // Rows b and c end right after the descriptor (32768 + 2048 = 34816), so they test the
    // smallest sizes that work. Row a has a whole descriptor one byte too early, which must not be
    // found.
    const Row rows[] = {
        {"a.img", image(34815, 32768 - 1), false},
        {"b.img", image(34816, 32768), true},
        {"c.img", image(39704, 37656), true},
        {"d.img", image(50000, 32768), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        disc_test::write_bytes(dir.path / r.name, r.bytes);
        const DiscIdentity id = identify_disc(dir.path / r.name, "", 0, false, false, nullptr);
        // `opened` only says that the file could be read. A missing header is reported through
        // iso_header and the error text.
        EXPECT_TRUE(id.opened);
        EXPECT_EQ(id.iso_header, r.iso_header);
        if (r.iso_header) EXPECT_EQ(id.volume_id, "VOL  ID");
        else EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    }
    // A cue sheet that cannot be mounted but whose data file scans.
    const Disc d = make_disc(dir, "g", 0x11, 40);
    // (Its second track starts past the end of the file.)
    disc_test::write_text(dir.path / "broken.cue",
                          "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                          " TRACK 02 AUDIO\n  INDEX 01 99:00:00\n");
    // Index 99:00:00 is 99 * 60 * 75 = 445500 sectors in, so mounting fails. The data file is
    // probed separately, which is why the header and serial are still found while the track count
    // and fingerprint stay empty.
    DiscIdentity id = identify_disc(dir.path / "broken.cue", "", 0, false, false, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_header);
    EXPECT_FALSE(id.toc_opened);
    EXPECT_EQ(id.track_count, 0);
    EXPECT_EQ(id.toc_fingerprint, "");
    EXPECT_EQ(id.serial, "SLUS-00001");
    EXPECT_EQ(id.error, "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).");
    // Nothing there at all, and a CHD that is not one.
    id = identify_disc(dir.path / "nothing.bin", "", 0, false, false, nullptr);
    // Even without any netplay expectation, a disc that could not be opened is not acceptable for
    // netplay.
    EXPECT_FALSE(id.opened);
    EXPECT_FALSE(id.netplay_ok);
    // The extension sends this file to the CHD decoder, so the error speaks of decoding and not of
    // a missing ISO header.
    disc_test::write_text(dir.path / "fake.chd", "not a chd");
    id = identify_disc(dir.path / "fake.chd", "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");
}

// Netplay expectations: the first rule that fails gives the message.
TEST(DiscIdentity, NetplayExpectationVerdicts) {
    TempDir dir;
    const Disc d = make_disc(dir, "n", 0x11, 40);
    const std::string fp = fingerprint_of(d.set.cue_path);
    // The lead-out is read from the disc itself, so the rows need no fixed sector number and can
    // ask for exactly one more to provoke a mismatch.
    const uint32_t leadout = identify_disc(d.set.cue_path, "", 0, false, false, nullptr).leadout_lba;
    struct Row {
        const char* what;
        std::string path;
        NetplayDiscExpect x;
        bool ok;
        std::string message;
    };
    // The braces hold, in order: full cue required, track count, whether to check the lead-out,
    // the lead-out, and the fingerprint. Zero tracks, a false flag and an empty fingerprint switch
    // their rule off, so each failing row breaks one rule only. A CHD meets the full-cue rule
    // although it has no sheet.
    const Row rows[] = {
        {"nothing required", d.set.iso_path, {}, true, ""},
        {"full cue, given the cue", d.set.cue_path, {true, 2, true, leadout, fp}, true, ""},
        {"full cue, given a CHD of it", d.chd, {true, 2, true, leadout, fp}, true, ""},
        {"full cue, given the ISO",
         d.set.iso_path,
         {true, 0, false, 0, ""},
         false,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"track count",
         d.set.iso_path,
         {false, 2, false, 0, ""},
         false,
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out",
         d.set.cue_path,
         {false, 0, true, leadout + 1, ""},
         false,
         "Disc lead-out LBA " + std::to_string(leadout) + " != required " + std::to_string(leadout + 1) + "."},
        {"fingerprint",
         d.chd,
         {false, 0, false, 0, std::string(64, '0')},
         false,
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const DiscIdentity id = identify_disc(r.path, "", 0, false, false, &r.x);
        EXPECT_EQ(id.netplay_ok, r.ok);
        EXPECT_EQ(id.netplay_message, r.message);
    }
    // A default identity has no TOC, and that is refused before any expectation counts, even an
    // empty one.
    DiscIdentity none;
    apply_netplay_disc_expect(none, NetplayDiscExpect{});
    EXPECT_FALSE(none.netplay_ok);
    EXPECT_EQ(none.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(DiscRoster, KeysIndexesAndSerials) {
    // The test creates none of these files, so matching works on the path text. "Disc2" appears
    // twice, in different folders, to make its stem ambiguous.
    const std::vector<fs::path> roster = {"C:/Games/Title/Disc1.cue", "/games/title/Disc2.cue", "other/disc2.img",
                                          "/x/Disc3.bin"};
    struct IndexRow {
        const char* path;
        int index;
    };
    // An index counts from 0 and -1 means no match. The full path is tried first, with its dot
    // segments folded; the bare file name decides only if a single roster entry has it.
    const IndexRow index_rows[] = {
        {"c:\\games\\title\\disc1.BIN", 0},  // case, separators and extension do not matter
        {"/games/title/./sub/../DISC2.chd", 1},  // exact key before the stem rule
        {"/elsewhere/disc3.cue", 3},  // only one roster stem matches
        {"/elsewhere/disc2.cue", -1},  // two roster stems match
        {"/elsewhere/disc9.cue", -1},
        {"", -1},
    };
    for (const IndexRow& r : index_rows) EXPECT_EQ(disc_roster_index(roster, r.path), r.index) << r.path;
    EXPECT_EQ(disc_roster_key("C:/Games/Title/Disc1.BIN"), disc_roster_key("c:\\games\\title\\disc1.cue"));
    // A name that starts with a dot has no extension in std::filesystem, so nothing is cut off and
    // the key keeps the whole name.
    EXPECT_EQ(disc_roster_key("/a/b/.hidden"), "/A/B/.HIDDEN");

    struct SerialRow {
        const char* in;
        const char* key;
    };
    // A known prefix accepts any fifth character or none, while an unknown one needs a real
    // separator: "SLUSX99999" becomes SLUS-99999, but "abcdx99999" is merely put in upper case.
    // Digits beyond the fifth are dropped, so "abcd_123.456" gives ABCD-12345. Text that is no
    // serial keeps its ";1".
    const SerialRow serial_rows[] = {
        {"slus_999.99;1", "SLUS-99999"}, {"SLUS-99999", "SLUS-99999"}, {"SLUS99999", "SLUS-99999"},
        {"SLUSX99999", "SLUS-99999"},    {"abcdx99999", "ABCDX99999"}, {"disc 2;1", "DISC 2;1"},
        {"abcd_123.456", "ABCD-12345"},
    };
    for (const SerialRow& r : serial_rows) EXPECT_EQ(disc_roster_serial_key(r.in), r.key) << r.in;
    // Empty entries are skipped. Unlike the key function above, the list leaves text that is no
    // serial in its own case.
    EXPECT_EQ(disc_roster_serial_list({"slus_999.99", "", "xyz"}), "SLUS-99999, xyz");

    const std::vector<fs::path> three = {"/d/one.cue", "/d/two.cue", "/d/three.cue"};
    // Disc numbers count from 1. The 9 is out of range and dropped, while the repeated 2 stays, in
    // the order given. An empty list means the whole roster.
    EXPECT_EQ(disc_roster_program_subset(three, {2, 9, 2}), (std::vector<fs::path>{"/d/two.cue", "/d/two.cue"}));
    EXPECT_EQ(disc_roster_program_subset(three, {}), three);
    const std::vector<std::string> serials = {"SLUS-00001", "", "SLUS-00003"};
    struct ExpectRow {
        const char* disc;
        std::vector<int> program;
        std::vector<std::string> serials;
        const char* expected;
    };
    // An empty result means that no serial is expected, which differs from falling back to the
    // default. Serials are looked up by place in the full roster: with program {1, 3}, three.cue
    // is the program's second disc, yet it gets the third serial and not the empty second one.
    const ExpectRow expect_rows[] = {
        {"/d/one.cue", {}, serials, "SLUS-00001"},
        {"/d/two.cue", {}, serials, ""},  // in the roster, no serial listed
        {"/d/three.cue", {1}, serials, "DEFAULT"},  // a disc this program does not play
        {"/d/three.cue", {1, 3}, serials, "SLUS-00003"},
        {"/d/four.cue", {}, serials, ""},  // outside the roster
        {"/d/one.cue", {}, {}, "DEFAULT"},  // no serial list
    };
    for (const ExpectRow& r : expect_rows)
        EXPECT_EQ(disc_roster_expected_serial(three, r.serials, r.program, r.disc, "DEFAULT"), r.expected) << r.disc;
}

TEST(RequiredDisc, Verdicts) {
    TempDir dir;
    const Disc d = make_disc(dir, "r", 0x11, 40);
    const Disc mod = make_disc(dir, "m", 0x22, 40);  // same layout, modified data
    const Disc extra = make_disc(dir, "x", 0x11, 75);  // other audio length
    const Disc none = make_disc(dir, "y", 0x11, 0);  // no audio track
    const std::string fp = fingerprint_of(d.set.cue_path);
    const std::string digest = digest_of(d.set.cue_path);
    const std::string layout_msg =
        "Unsupported disc layout. Use the original disc and track layout; apply changes "
        "through Mods.";
    const std::string cannot_layout =
        "Cannot verify the required original disc layout. Select the original "
        "supported disc image.";
    // gone.bin is never created, so this sheet cannot be mounted. A row below uses the same name
    // as a plain missing file.
    disc_test::write_text(dir.path / "broken.cue",
                          "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n"
                          "  INDEX 01 00:00:00\n");
    struct Row {
        const char* what;
        std::string path;
        std::vector<std::string> digests, fps;
        bool accepted;
        std::string message;
    };
    // Layout is checked before content: the unmountable sheet has both lists set and gets the
    // layout message. The longer-audio disc shows why both lists exist, since its cue digest
    // equals the original's and only the fingerprint tells them apart. With both lists empty
    // nothing is required, so even an empty path passes.
    const Row rows[] = {
        {"no lists, empty path", "", {}, {}, true, "untouched"},
        {"layout listed, matching", d.set.cue_path, {}, {fp}, true, "untouched"},
        {"layout listed, CHD of it", d.chd, {}, {fp}, true, "untouched"},
        {"layout listed, longer audio", extra.set.cue_path, {}, {fp}, false, layout_msg},
        {"layout listed, missing audio", none.set.cue_path, {}, {fp}, false, layout_msg},
        {"layout listed, unmountable", dir.str("broken.cue"), {digest}, {fp}, false, cannot_layout},
        {"layout listed, empty path", "", {}, {fp}, false, cannot_layout},
        {"digest listed, original", d.set.cue_path, {digest}, {}, true, "untouched"},
        {"both listed, original", d.set.cue_path, {digest}, {fp}, true, "untouched"},
        {"digest listed, modified",
         mod.set.cue_path,
         {digest},
         {fp},
         false,
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
             digest_of(mod.set.cue_path)},
        {"digest listed, missing file",
         dir.str("gone.bin"),
         {digest},
         {},
         false,
         "Cannot verify the required original disc. cannot fingerprint image: " + dir.str("gone.bin")},
        {"digest listed, empty path",
         "",
         {digest},
         {},
         false,
         "Cannot verify the required original disc. Select the original supported disc image."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The marker proves that an accepted disc leaves the caller's message alone.
        std::string msg = "untouched";
        EXPECT_EQ(required_disc_content_matches(r.path, r.digests, &msg, r.fps), r.accepted);
        EXPECT_EQ(msg, r.message);
    }
    // The process-wide lists.
    required_disc_fps() = {fp};
    required_disc_sha256() = {digest};
    std::string msg;
    EXPECT_TRUE(required_original_disc_matches(d.set.cue_path, &msg));
    EXPECT_FALSE(required_original_disc_matches(mod.set.cue_path, &msg));
    // These lists outlive the test, so they must be emptied or later tests in the same process
    // would inherit the requirement. The last check relies on this too: with nothing listed, an
    // empty path passes, and the message pointer may be null.
    required_disc_fps().clear();
    required_disc_sha256().clear();
    EXPECT_TRUE(required_original_disc_matches("", nullptr));
}
