// Donor media over images a small writer here makes (a raw BIN/CUE of Mode 2
// sectors, the same content cooked, N64 ROMs in three byte orders), files
// found inside a Mode 2 donor, feature status lines, and media preparers
// run through a test registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "packages/mod_package_rules.h"
#include "psx_host_paths.h"
#include "psx_mod_media.h"
#include "psx_mod_plan.h"
#include "psx_mod_state.h"
#include "test_files.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// Writes the low byte first: 0x12345678 becomes 78 56 34 12. The caller must have four writable
// bytes at `at`, as nothing is checked here.
void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
void put32be(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * (3 - i)));
}
// ISO 9660 stores many numbers twice, little-endian and then big-endian, so one call fills eight
// bytes. The value 18 gives 12 00 00 00 00 00 00 12.
void both32(uint8_t* at, uint32_t v) {
    put32(at, v);
    put32be(at + 4, v);
}

// Builds one ISO 9660 directory record: 33 fixed bytes, the name, and a pad byte when the name
// length is even, which keeps the whole record even. "SYSTEM.CNF;1" has 12 characters, so 33 + 12
// + 1 = 46 bytes; "SUB" has 3, so 36 with no pad.
std::vector<uint8_t> record(const std::string& name, uint32_t extent, uint32_t size, bool dir) {
    const size_t n = name.size();
    std::vector<uint8_t> r(33 + n + (n % 2 == 0 ? 1 : 0), 0);
    // The record's own length is its first byte, and a directory reader steps by it. A zero here
    // would read as the end of the records in that sector.
    r[0] = uint8_t(r.size());
    both32(&r[2], extent);
    both32(&r[10], size);
    // Bit 1 of the flags marks a directory; plain files leave the byte at 0.
    r[25] = dir ? 2 : 0;
    r[32] = uint8_t(n);
    std::memcpy(&r[33], name.data(), n);
    return r;
}

// A small Mode 2 disc: the volume at 16, a two-sector root whose second
// sector holds SYSTEM.CNF;1, an XA stream in Form 2 sectors, a folder SUB
// with INNER.TXT over two sectors, and a folder ZERO of length 0.
struct Disc {
    static constexpr uint32_t kSectors = 30;
    // Held by sector number without headers. raw() and cooked() derive each image from this one
    // copy, so the same disc can be compared across layouts.
    std::vector<std::vector<uint8_t>> data;  // 2,324 bytes a sector (2,048 used by Form 1)
    std::vector<bool> form2;
    std::string cnf = "BOOT = cdrom:\\KSTV_000.01;1\r\n";
    std::string inner;

    // The constructor lays out the whole volume. Default member values such as `cnf` are set
    // before this body runs, so their sizes can go straight into the directory records.
    Disc() : data(kSectors, std::vector<uint8_t>(2324, 0)), form2(kSectors, false) {
        // 3,000 bytes cannot fit in one 2,048-byte sector, so a reader has to join two. The
        // repeating alphabet makes a misplaced join visible.
        for (int i = 0; i < 3000; ++i) inner.push_back(char('a' + i % 26));
        // The primary volume descriptor: type 1, the "CD001" mark and version 1. ISO 9660 puts it
        // at sector 16, after the reserved system area, so an image of only 16 sectors (0 to 15)
        // has none.
        uint8_t* pvd = data[16].data();
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        both32(pvd + 80, kSectors);
        // The logical block size, 2,048, as two 16-bit numbers: 00 08 little-endian, then 08 00
        // big-endian.
        pvd[128] = 0, pvd[129] = 8, pvd[130] = 8, pvd[131] = 0;
        const std::vector<uint8_t> root = record(std::string(1, '\0'), 18, 4096, true);
        // The descriptor embeds a copy of the root's own record at byte 156. Its one-byte name
        // makes it 34 bytes long, and it sends a reader to sector 18 for 4,096 bytes.
        std::memcpy(pvd + 156, root.data(), root.size());
        // Type 255 ends the list of volume descriptors.
        data[17][0] = 255;
        std::memcpy(data[17].data() + 1, "CD001", 5);
        data[17][6] = 1;
        size_t at = 0;
        // `at` is captured by reference and runs on from call to call, whatever sector is passed.
        // It must be set back to 0 before records go into another sector.
        auto add = [&](uint32_t sector, const std::vector<uint8_t>& r) {
            std::memcpy(data[sector].data() + at, r.data(), r.size());
            at += r.size();
        };
        // A directory opens with records for itself (name byte 0) and its parent (name byte 1).
        // The root is its own parent, so both point to sector 18.
        add(18, record(std::string(1, '\0'), 18, 4096, true));
        add(18, record(std::string(1, '\1'), 18, 4096, true));
        // Fills the first root sector. The two records above take 68 bytes and each PAD record 42,
        // so 46 of them end at byte 2,000. The 48 zero bytes left over are a gap that a lookup
        // must step across to reach the second sector, since records never straddle sectors.
        for (int i = 0; at + 50 < 2048; ++i) add(18, record("PAD" + std::to_string(100 + i) + ".;1", 27, 10, false));
        at = 0;
        add(19, record("SYSTEM.CNF;1", 20, uint32_t(cnf.size()), false));
        add(19, record("XA.STR;1", 21, 4096, false));
        add(19, record("SUB", 23, 2048, true));
        add(19, record("ZERO", 24, 0, true));
        std::memcpy(data[20].data(), cnf.data(), cnf.size());
        // These are the two sectors of XA.STR. The directory still counts them as 2,048 bytes
        // each, hence its size of 4,096, although each holds 2,324.
        form2[21] = form2[22] = true;
        at = 0;
        add(23, record(std::string(1, '\0'), 23, 2048, true));
        add(23, record(std::string(1, '\1'), 18, 4096, true));
        add(23, record("INNER.TXT;1", 25, uint32_t(inner.size()), false));
        std::memcpy(data[25].data(), inner.data(), 2048);
        // The last 952 bytes of the 3,000. The rest of sector 26 stays zero and must not show up
        // when the file is read.
        std::memcpy(data[26].data(), inner.data() + 2048, inner.size() - 2048);
    }

    // Wraps one sector's content in its 2,352-byte raw form: 12 sync bytes, a 4-byte header, the
    // subheader and the user data. The bytes after the user data, where the check codes belong,
    // stay zero.
    std::vector<uint8_t> raw(uint32_t lba) const {
        std::vector<uint8_t> s(2352, 0);
        // The sync pattern is one 00, ten FF and one 00; the outer two bytes are already zero.
        std::memset(&s[1], 0xFF, 10);
        // Disc addresses count from two seconds (150 frames) before sector 0, at 75 frames a
        // second, in BCD. Sector 16 becomes frame 166, so minute 00, second 02, frame 16.
        const uint32_t a = lba + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
        s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75), s[15] = 2;
        // The third subheader byte is the submode: 0x08 marks data, while 0x24 joins the Form 2
        // bit (0x20) with the audio bit (0x04). CD-ROM XA stores the four bytes twice, which is
        // why both copies are written.
        const uint8_t sub[4] = {0, 0, uint8_t(form2[lba] ? 0x24 : 0x08), 0};
        std::memcpy(&s[16], sub, 4);
        std::memcpy(&s[20], sub, 4);
        std::memcpy(&s[24], data[lba].data(), form2[lba] ? 2324 : 2048);
        return s;
    }
    // The "psx-mode2" layout: bytes 16 to 2,351 of every sector.
    std::vector<uint8_t> mode2_layout(uint32_t n = kSectors) const {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<uint8_t> s = raw(i);
            // Dropping the sync and header leaves 2,336 bytes a sector, so the full disc comes to
            // 70,080.
            out.insert(out.end(), s.begin() + 16, s.end());
        }
        return out;
    }
    std::vector<uint8_t> cooked() const {
        std::vector<uint8_t> out;
        // Form 2 sectors lose their last 276 bytes here, and all sectors lose the subheader that
        // tells the two forms apart.
        for (const auto& d : data) out.insert(out.end(), d.begin(), d.begin() + 2048);
        return out;
    }
    // A BIN of the first `n` sectors and its CUE (track 1 of `mode`).
    fs::path write_cue(const fs::path& dir, const std::string& name, uint32_t n = kSectors,
                       const std::string& mode = "MODE2/2352") const {
        std::string bin;
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<uint8_t> s = raw(i);
            bin.append(s.begin(), s.end());
        }
        // The sheet names the BIN without a folder, so the two files have to stay side by side.
        kvtest::put_text(dir / (name + ".bin"), bin);
        kvtest::put_text(dir / (name + ".cue"),
                         "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n");
        return dir / (name + ".cue");
    }
};

std::string digest(const std::vector<uint8_t>& b) { return fingerprint_text(b.data(), b.size()); }
std::string str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Runs the loader and folds its result into one string, "ok" or the error text, so a table can
// compare it directly.
std::string load(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha,
                 std::shared_ptr<const ModBytes>* out = nullptr) {
    // Both results start out filled. A failing load therefore has to clear the pointer, and one
    // that sets no message comes back as "stale" and matches no expected text.
    std::shared_ptr<const ModBytes> media = std::make_shared<const ModBytes>(1, 0);
    std::string error = "stale";
    const bool ok = load_mod_media(path, format, size, sha, media, &error);
    EXPECT_EQ(ok, media != nullptr);
    if (out) *out = media;
    return ok ? "ok" : error;
}

}  // namespace

TEST(ModMedia, DonorsLoadInTheirLayoutsOrSayWhy) {
    const fs::path dir = kvtest::fresh_dir("media_donors");
    const Disc disc;
    const fs::path cue = disc.write_cue(dir, "donor");
    // Sectors 0 to 15 only, which stops just before the volume descriptor. The case declares
    // exactly 16 * 2,336 bytes and is still refused with the size text.
    const fs::path short_cue = disc.write_cue(dir, "short", 16);
    const fs::path audio_cue = disc.write_cue(dir, "audio", Disc::kSectors, "AUDIO");
    kvtest::put_text(dir / "donor.iso", str(disc.cooked()));
    const std::vector<uint8_t> m2 = disc.mode2_layout();
    const uint64_t m2size = m2.size(), cooked_size = Disc::kSectors * 2048u;
    const std::string m2sha = digest(m2), cooked_sha = digest(disc.cooked());
    ASSERT_EQ(m2size, Disc::kSectors * 2336u);
    kvtest::put_text(dir / "plain.bin", "0123456789");
    const std::string plain_sha = fingerprint_text(std::string("0123456789"));
    fs::create_directories(dir / "folder");
    // Nothing ever writes to this FIFO. A loader that opened it for a normal blocking read would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string z(64, '0');
    // Several rows break more than one rule in order to pin which check comes first. Format "tape"
    // with an upper-case digest reports the digest, and with a valid digest reports the format.
    // The sizes one past a limit report an invalid size, not a mismatch with the file.
    const struct {
        const char* name;
        fs::path path;
        std::string format;
        uint64_t size;
        std::string sha;
        std::string expect;
    } cases[] = {
        {"raw Mode 2 through its CUE", cue, "psx-mode2", m2size, m2sha, "ok"},
        {"the same sectors cooked", dir / "donor.iso", "psx-mode2", m2size, m2sha,
         "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
        {"the cooked image as a 2,048-byte disc", dir / "donor.iso", "psx-disc", cooked_size, cooked_sha, "ok"},
        {"the raw image as a 2,048-byte disc", cue, "psx-disc", cooked_size, cooked_sha, "ok"},
        {"16 sectors", short_cue, "psx-mode2", 16 * 2336, m2sha, "Mode-2 donor data-track size does not match"},
        {"an audio first track", audio_cue, "psx-mode2", m2size, m2sha, "Mode-2 donor data-track size does not match"},
        {"a size other than the track's", cue, "psx-mode2", m2size - 2336, m2sha,
         "Mode-2 donor data-track size does not match"},
        {"another digest", cue, "psx-mode2", m2size, z, "donor SHA-256 does not match"},
        {"size 0", cue, "psx-mode2", 0, m2sha, "invalid donor size or SHA-256"},
        {"one past the Mode 2 limit", cue, "psx-mode2", kModMode2Limit + 1, m2sha, "invalid donor size or SHA-256"},
        {"one past the file limit", dir / "plain.bin", "file", kModMediaLimit + 1, plain_sha,
         "invalid donor size or SHA-256"},
        {"63 digits", cue, "psx-mode2", m2size, m2sha.substr(1), "invalid donor size or SHA-256"},
        {"upper-case digits, unknown format", cue, "tape", 4, std::string(64, 'A'), "invalid donor size or SHA-256"},
        {"an unknown format", cue, "tape", 4, z, "unsupported donor media format"},
        {"a plain file", dir / "plain.bin", "file", 10, plain_sha, "ok"},
        {"a file longer than declared", dir / "plain.bin", "file", 9, plain_sha, "donor file size does not match"},
        {"a folder as a file", dir / "folder", "file", 10, plain_sha, "cannot read complete donor file"},
        {"a FIFO as a file", dir / "fifo", "file", 10, plain_sha, "cannot read complete donor file"},
        {"a FIFO as a disc", dir / "fifo", "psx-disc", 10, plain_sha, "cannot open donor disc"},
        {"a FIFO as a Mode 2 disc", dir / "fifo", "psx-mode2", 10, plain_sha, "cannot open Mode-2 donor disc"},
        {"a missing disc", dir / "none.cue", "psx-disc", 10, plain_sha, "cannot open donor disc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<const ModBytes> media;
        EXPECT_EQ(load(c.path, c.format, c.size, c.sha, &media), c.expect);
        if (c.expect == "ok") { EXPECT_EQ(media->size(), c.size); }
    }
    std::shared_ptr<const ModBytes> media;
    ASSERT_EQ(load(cue, "psx-mode2", m2size, m2sha, &media), "ok");
    EXPECT_EQ(*media, m2) << "the subheader and the 2,328 bytes after it, sector by sector";
}

TEST(ModMedia, N64RomsHashAsBigEndianWhateverTheirOrder) {
    const fs::path dir = kvtest::fresh_dir("media_n64");
    // The length must be a multiple of 4, because the swap loops below work on whole groups of two
    // and four bytes. Stepping by 7 makes neighbouring bytes differ, so a missed swap changes the
    // content.
    std::vector<uint8_t> be(128);
    for (size_t i = 0; i < be.size(); ++i) be[i] = uint8_t(i * 7 + 3);
    // These four bytes tell the loader the order. They read 80 37 12 40 in big-endian, 37 80 40 12
    // with pairs swapped, and 40 12 37 80 in little-endian.
    be[0] = 0x80, be[1] = 0x37, be[2] = 0x12, be[3] = 0x40;
    std::vector<uint8_t> swapped = be, little = be;
    for (size_t i = 0; i < be.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < be.size(); i += 4) {
        std::swap(little[i], little[i + 3]);
        std::swap(little[i + 1], little[i + 2]);
    }
    const std::string sha = digest(be);
    // All three files are checked against the digest of the big-endian bytes, and the loaded bytes
    // must equal them too, so the loader has to reorder before it hashes.
    for (const auto& [name, bytes] : {std::pair{"z64", be}, {"v64", swapped}, {"n64", little}}) {
        SCOPED_TRACE(name);
        kvtest::put_text(dir / name, str(bytes));
        std::shared_ptr<const ModBytes> media;
        EXPECT_EQ(load(dir / name, "n64-rom", 128, sha, &media), "ok");
        if (media) { EXPECT_EQ(*media, be); }
    }
    // Neither length is a multiple of 4. The digest passed belongs to the full 128 bytes, so the
    // size must be refused before any digest is compared.
    for (size_t n : {62u, 66u}) {
        kvtest::put_text(dir / "odd", str(std::vector<uint8_t>(be.begin(), be.begin() + n)));
        EXPECT_EQ(load(dir / "odd", "n64-rom", n, sha), "invalid N64 ROM size") << n;
    }
    std::vector<uint8_t> other = be;
    // With 12 37 12 40 the start fits none of the three orders. The digest is wrong as well, but
    // the byte order is reported first.
    other[0] = 0x12;
    kvtest::put_text(dir / "other", str(other));
    EXPECT_EQ(load(dir / "other", "n64-rom", 128, sha), "unrecognized N64 ROM byte order");
}

TEST(ModMedia, FilesInsideAMode2Donor) {
    const Disc disc;
    const std::vector<uint8_t> m2 = disc.mode2_layout();
    const ModMode2Disc view{m2.data(), m2.size()};
    // Starts at values no case expects. The variables also carry over from row to row, so a failed
    // find has to set both to 0 and not leave the previous hit in place.
    uint32_t lba = 9, size = 9;
    // Names match in either case, with either slash, with doubled or leading slashes, and without
    // the ";1" version. "." and ".." are not followed, a folder is not a file, and a file cannot
    // act as a folder.
    const struct {
        const char* name;
        bool found;
        uint32_t lba, size;
    } finds[] = {
        {"SYSTEM.CNF", true, 20, uint32_t(disc.cnf.size())},
        {"system.cnf", true, 20, uint32_t(disc.cnf.size())},
        {"/SYSTEM.CNF", true, 20, uint32_t(disc.cnf.size())},
        {"SUB/INNER.TXT", true, 25, 3000},
        {"\\sub\\inner.txt", true, 25, 3000},
        {"SUB//INNER.TXT", true, 25, 3000},
        {"XA.STR", true, 21, 4096},
        {"./SYSTEM.CNF", false, 0, 0},
        {"SUB/../SYSTEM.CNF", false, 0, 0},
        {"SUB", false, 0, 0},
        {"ZERO/X", false, 0, 0},
        {"NONE", false, 0, 0},
        {"SYSTEM.CNF/X", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& f : finds) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(view.find(f.name, lba, size), f.found);
        EXPECT_EQ(lba, f.lba);
        EXPECT_EQ(size, f.size);
    }
    ModBytes bytes{1};
    // The payloads of sectors 25 and 26 are not adjacent in this layout. The read must skip the
    // tail of one sector and the subheader of the next, giving 2,048 + 952 bytes.
    ASSERT_TRUE(view.read("sub/inner.txt", bytes));
    EXPECT_EQ(str(bytes), disc.inner);
    ASSERT_TRUE(view.read("SYSTEM.CNF", bytes));
    EXPECT_EQ(str(bytes), disc.cnf);
    // find() does locate this file, but read() refuses it. The buffer still holds SYSTEM.CNF from
    // the read before, so the check after this one shows that a failure empties it.
    EXPECT_FALSE(view.read("XA.STR", bytes)) << "a Form 2 file";
    EXPECT_TRUE(bytes.empty());
    // One byte short of a whole number of sectors: even a file near the start is no longer found.
    const ModMode2Disc cut{m2.data(), m2.size() - 1};
    EXPECT_FALSE(cut.find("SYSTEM.CNF", lba, size));
    const ModMode2Disc small{m2.data(), 16 * 2336};
    EXPECT_FALSE(small.find("SYSTEM.CNF", lba, size));
}

TEST(ModMedia, StatusLines) {
    const fs::path base = kvtest::fresh_dir("media_status");
    const std::string three = "\xe2\x82\xac";  // a three-byte character
    std::string long_line(254, 'x');
    // 257 bytes in all. A cut at 256 would keep two of the character's three bytes, so the
    // expected text drops back to the 254 before it.
    long_line += three;  // 254 + 3 bytes: the character is cut off
    const struct {
        const char* name;
        std::string file, content, expect;
    } cases[] = {
        {"first line, CR dropped", "s.txt", "ready\r\nsecond\n", "ready"},
        {"no line feed", "s.txt", "ready\r", "ready"},
        {"256 bytes ending inside a character", "s.txt", long_line, std::string(254, 'x')},
        {"climbs out", "../s.txt", "x", ""},
        {"rooted", "/etc/hostname", "x", ""},
        {"missing", "none.txt", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only names that belong inside the folder are written; the other rows must yield an empty
        // text.
        if (c.file.find("..") == std::string::npos && c.file[0] != '/' && c.file != "none.txt")
            kvtest::put_text(base / c.file, c.content);
        EXPECT_EQ(mod_feature_status_text(base, c.file), c.expect);
    }
    const fs::path outside = base.parent_path() / "media_status_outside.txt";
    kvtest::put_text(outside, "outside\n");
    // The link's target exists and has a first line, so an empty result means the link was refused
    // and not that the file was missing.
    fs::create_symlink(outside, base / "link.txt");
    EXPECT_EQ(mod_feature_status_text(base, "link.txt"), "");
    ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(mod_feature_status_text(base, "fifo"), "") << "never waited on";
}

namespace {

// A test preparer whose outputs and failure the case sets.
struct PrepCase {
    std::map<std::string, fs::path> outputs;
    bool ok = true;
    std::string error;
    int calls = 0;
};
// Kept at namespace scope because the preparer lambda captures nothing. The test loop refills it
// before each run.
PrepCase s_prep;

// Builds a fresh manager for each case, so changes made by a case's setup do not reach the next
// one. Its one package has an input with a chosen path, a required output with size and digest,
// and a resource with no digest.
ModPackageManager prep_manager() {
    ModPackageManager m(fs::current_path() / "media_prep" / "mods");
    auto p = std::make_shared<ModPackage>();
    p->id = "kv.prep";
    p->version = "1.0.0";
    p->name = "Prep";
    p->prepare = "test.prep";
    p->target = {{"*", "", ""}};
    ModFeature f;
    f.id = "f";
    f.name = "Feature";
    // The selection below records only a path and no choice for the feature, so this default is
    // what turns it on.
    f.default_enabled = true;
    p->feature = {f};
    ModResource in;
    in.feature = "f";
    in.id = "source";
    in.label = "the source disc";
    in.input_only = true;
    in.required = true;
    ModResource out;
    out.feature = "f";
    out.id = "made";
    out.label = "the made file";
    out.required = true;
    out.size = 4;
    out.sha256 = std::string(64, 'a');
    ModResource plain;
    plain.feature = "f";
    plain.id = "plain";
    p->resource = {in, out, plain};
    m.packages[p->id][p->version] = p;
    m.selections["kv.prep"].features["f"].resources["source"] = "/donors/source.cue";
    return m;
}

}  // namespace

TEST(ModMedia, PreparersRunOrFailWithTheirTexts) {
    mod_clear_media_preparers_for_tests();
    const ModMediaPreparer fn = [](const ModPrepareContext& ctx, std::map<std::string, fs::path>& out,
                                   std::string& error) {
        ++s_prep.calls;
        EXPECT_EQ(ctx.feature, "f");
        EXPECT_EQ(ctx.inputs.at("source"), "/donors/source.cue");
        // The folder handed to the preparer is the parent of the manager's "mods" root.
        EXPECT_EQ(ctx.game_folder, fs::current_path() / "media_prep");
        // Outputs and error are filled in whether or not the call succeeds, so the manager has to
        // go by the returned flag.
        out = s_prep.outputs;
        error = s_prep.error;
        return s_prep.ok;
    };
    // An id with upper-case letters is refused, and so is an empty preparer function, even when
    // the third argument is set.
    EXPECT_FALSE(mod_register_media_preparer("Test.Upper", fn, {}));
    EXPECT_FALSE(mod_register_media_preparer("test.empty", {}, fn));

    struct Case {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        std::map<std::string, fs::path> outputs;
        bool ok;
        std::string preparer_error;
        std::string cancel_on;  // the progress text answered false
        std::string expect;  // "" success
    };
    const Case cases[] = {
        {"no preparer registered",
         [](ModPackageManager&) { mod_clear_media_preparers_for_tests(); },
         {},
         true,
         "",
         "",
         "Prep: media preparer is not installed"},
        {"every feature off is skipped",
         [](ModPackageManager& m) {
             // With the registry empty, a package that was not skipped would fail with "media
             // preparer is not installed". Success therefore shows that the preparer was never
             // looked up.
             mod_clear_media_preparers_for_tests();
             // Once the choice is marked explicit, the feature's default no longer applies and the
             // feature counts as off.
             m.selections["kv.prep"].features["f"].explicit_choice = true;
         },
         {},
         true,
         "",
         "",
         ""},
        {"another game only",
         [](ModPackageManager& m) {
             mod_clear_media_preparers_for_tests();
             // The manager holds its packages as const, so the cast is needed to retarget one. The
             // object itself was created non-const, which makes the write legal.
             std::const_pointer_cast<ModPackage>(m.packages["kv.prep"]["1.0.0"])->target = {{"OTHER", "", ""}};
         },
         {},
         true,
         "",
         "",
         ""},
        {"a required input without a path",
         [](ModPackageManager& m) { m.selections["kv.prep"].features["f"].resources.clear(); },
         {},
         true,
         "",
         "",
         "Prep: select the source disc"},
        {"the preparer fails", nullptr, {}, false, "no space", "", "Prep: no space"},
        {"an output that is an input",
         nullptr,
         {{"made", "/out/m"}, {"source", "/out/s"}},
         true,
         "",
         "",
         "preparer returned an undeclared or unverified output"},
        {"an output without a digest",
         nullptr,
         {{"made", "/out/m"}, {"plain", "/out/p"}},
         true,
         "",
         "",
         "preparer returned an undeclared or unverified output"},
        {"a required output missing", nullptr, {}, true, "", "", "Prep: preparer omitted the made file"},
        {"cancelled at the start",
         nullptr,
         {{"made", "/out/m"}},
         true,
         "",
         "Preparing Feature",
         "Preparation canceled."},
        {"cancelled while verifying",
         nullptr,
         {{"made", "/out/m"}},
         true,
         "",
         "Verifying prepared content",
         "Preparation canceled."},
        {"prepared", nullptr, {{"made", "/out/m"}}, true, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mod_clear_media_preparers_for_tests();
        // Registered before the setup runs, since some setups clear the registry again.
        ASSERT_TRUE(mod_register_media_preparer("test.prep", fn, {}));
        EXPECT_FALSE(mod_register_media_preparer("test.prep", fn, fn)) << "the first registration stays";
        ModPackageManager m = prep_manager();
        if (c.setup) c.setup(m);
        // Also sets the call count back to 0, which later separates a real preparation from a
        // skipped one.
        s_prep = {c.outputs, c.ok, c.preparer_error, 0};
        // Copied after the setup, so the comparison below sees only what prepare_resources
        // changed.
        const auto before = m.selections;
        std::vector<std::string> said;
        const std::string cancel = c.cancel_on;
        const ModPrepareProgress progress = [&](float fraction, const std::string& text) {
            EXPECT_EQ(fraction, -1.0f);
            said.push_back(text);
            // Returning false cancels. An empty `cancel` matches none of the progress texts, so
            // those cases run to the end.
            return text != cancel;
        };
        std::string error = "untouched";
        const bool ok = m.prepare_resources("GAME", "/discs/game.cue", "/out", &error, false, progress);
        EXPECT_EQ(ok, c.expect.empty());
        if (!c.expect.empty()) {
            EXPECT_EQ(error, c.expect);
            // Matters most when the cancel comes during verification: the preparer has already
            // returned its output, yet no path may be stored.
            EXPECT_EQ(m.selections.at("kv.prep").features.at("f").resources,
                      before.at("kv.prep").features.at("f").resources)
                << "the choices are unchanged";
        } else if (s_prep.calls) {
            EXPECT_EQ(m.selections["kv.prep"].features["f"].resources["made"], "/out/m");
            EXPECT_EQ(said, (std::vector<std::string>{"Preparing Feature", "Verifying prepared content"}));
        }
    }
    // The step is in the launch timing ring under its stage.
    HostLaunchTimingEntry entries[256];
    const uint32_t n = host_launch_timing_snapshot(entries, 256, nullptr, nullptr);
    // Must stop the test when the ring is empty, because n - 1 would wrap around to a huge index.
    ASSERT_GT(n, 0u);
    // The newest entry comes from the last row of the table, so that row has to be one that runs
    // the preparer and succeeds.
    EXPECT_EQ(entries[n - 1].stage, HostLaunchStage::media_provider);
    EXPECT_STREQ(entries[n - 1].package, "kv.prep");
    EXPECT_EQ(entries[n - 1].ok, 1);
    // The registry outlives this test, so it is emptied for whatever runs next in the process.
    mod_clear_media_preparers_for_tests();
}

TEST(ModMedia, SharedSourcesAndGeneratedDefaults) {
    ModPackageManager m(fs::current_path() / "media_sources" / "mods");
    // Each package gets a "disc" tied to the shared source "src" and an "own" resource tied to
    // nothing, so only the first can take its path from another package.
    auto make = [&](const std::string& id) {
        auto p = std::make_shared<ModPackage>();
        p->id = id;
        p->version = "1.0.0";
        ModFeature f;
        f.id = "f";
        p->feature = {f};
        ModResource r;
        r.feature = "f";
        r.id = "disc";
        r.shared_source = "src";
        r.input_only = true;
        ModResource own;
        own.feature = "f";
        own.id = "own";
        p->resource = {r, own};
        m.packages[id]["1.0.0"] = p;
    };
    make("a");
    make("b");
    make("c");
    m.selections["a"];  // an entry without a choice
    m.selections["c"].features["f"].resources["disc"] = "/c.cue";
    // "a" is selected but has no path and "b" is not selected yet, so the search goes on to "c".
    EXPECT_EQ(m.feature_resource_path("a", "f", "disc"), "/c.cue") << "the first selected package with a path";
    m.selections["b"].features["f"].resources["disc"] = "/b.cue";
    // "c" has a path of its own, yet "b" wins. It was selected last, so the order follows the
    // package id and not the time of selection.
    EXPECT_EQ(m.feature_resource_path("c", "f", "disc"), "/b.cue");
    m.sources["src"] = "/shared.cue";
    EXPECT_EQ(m.feature_resource_path("c", "f", "disc"), "/shared.cue") << "the source entry wins";
    // With no shared source, no choice and no generated default, the answer is an empty path.
    EXPECT_EQ(m.feature_resource_path("a", "f", "own"), "");
    m.generated_resource_defaults[{"a", "f", "own"}] = "gen/own.bin";
    EXPECT_EQ(m.generated_resource_default("a", "f", "own"), "gen/own.bin");
    EXPECT_EQ(m.generated_resource_default("a", "f", "other"), "");
    // The generated default now fills in where the same lookup came back empty before.
    EXPECT_EQ(m.feature_resource_path("a", "f", "own"), "gen/own.bin");
    EXPECT_EQ(m.feature_resource_path("zzz", "f", "own"), "");
}
