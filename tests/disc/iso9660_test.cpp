/*
 * These tests build ISO 9660 images in memory, write them out and check how ImageReader lists
 * directories, finds files and reads their contents. Well-formed images are compared with the
 * fixture's source data, both as an ISO and through a cue sheet, including the boot executable
 * taken from them. Other tests patch single bytes of directory records and check where a listing
 * stops, what it skips and that lookups still end. The small helpers locate a record in a
 * directory sector and overwrite its fields.
 */
#include "disc_test_util.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"

#include <cstring>

using namespace morvek_image;
using disc_test::TempDir;

namespace {

std::vector<std::string> names(const std::vector<ISOFileEntry>& v) {
    // The order of the listing is kept, so comparisons also check the order of the records on the
    // disc.
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

// A missing file gives an empty vector, which differs from any fixture file with content. The size
// check uses EXPECT because ASSERT can only be used in functions that return void.
std::vector<uint8_t> read_all(ImageReader& r, const std::string& path) {
    ISOFileEntry e;
    if (!r.FindFile(path, &e)) return {};
    std::vector<uint8_t> buf(e.size);
    EXPECT_EQ(r.ReadFile(e, 0, buf.data(), e.size), e.size);
    return buf;
}

// Offset of the directory record named `id` inside a directory sector.
size_t record_offset(const uint8_t* sec, const std::string& id) {
    // A record starts with its own length, has its identifier length at byte 32 and the identifier
    // from byte 33. A zero length ends the walk. The id must match the stored form, so files need
    // their ";1" suffix while directories have none.
    for (size_t e = 0; e < 2048 && sec[e];) {
        if (sec[32 + e] == id.size() && std::memcmp(sec + e + 33, id.data(), id.size()) == 0) return e;
        e += sec[e];
    }
    ADD_FAILURE() << "no record " << id;
    // Offset 0 is also a valid record position, so it is the recorded failure, not this value,
    // that reports a missing record.
    return 0;
}

void put32(uint8_t* p, uint32_t v) {  // both-endian field
    // The low half is little-endian and the high half mirrors it as big-endian: 0x40000000 becomes
    // 00 00 00 40 40 00 00 00.
    for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}

uint32_t lba_of(const disc_fixture::IsoImage& iso, const std::string& path) {
    for (const auto& p : iso.placed)
        if (p.path == path) return p.lba;
    ADD_FAILURE() << "not placed: " << path;
    return 0;
}

}  // namespace

TEST(Iso9660, IsoAndBinCueGiveTheSameFilesAndBootExecutable) {
    TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir);
    ImageReader iso, cue;
    ASSERT_TRUE(iso.Open(fx.set.iso_path));
    ASSERT_TRUE(cue.Open(fx.set.cue_path));
    EXPECT_EQ(iso.GetVolumeID(), "KESTRAVOTEST");
    EXPECT_EQ(cue.GetVolumeID(), "KESTRAVOTEST");
    EXPECT_EQ(iso.GetRootDirectory(), cue.GetRootDirectory());
    // Listed names come without the version suffix that the records carry on disc.
    EXPECT_EQ(names(iso.ListFiles("")), (std::vector<std::string>{"DATA", "SYSTEM.CNF", "SLUS_000.01"}));
    EXPECT_EQ(names(cue.ListFiles("")), names(iso.ListFiles("")));
    // The directory is stored as DATA, so this also checks that paths ignore case.
    EXPECT_EQ(names(cue.ListFiles("data")), (std::vector<std::string>{"FILE.BIN", "README.TXT"}));
    for (const auto& f : disc_test::fixture_files()) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(read_all(iso, f.path), f.data);
        EXPECT_EQ(read_all(cue, f.path), f.data);
    }
    uint32_t size_a = 0, size_b = 0;
    std::string name_a, name_b;
    uint8_t* a = psx_read_disc_boot_image("", fx.set.iso_path, &size_a, &name_a);
    uint8_t* b = psx_read_disc_boot_image("", fx.set.cue_path, &size_b, &name_b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(size_a, 2048u);
    EXPECT_EQ(size_a, size_b);
    EXPECT_EQ(name_a, "SLUS_000.01");
    EXPECT_EQ(0, std::memcmp(a, b, size_a));
    // The boot image is the executable's body only: the comparison skips its 2048-byte header, and
    // the returned size does not count it.
    EXPECT_EQ(0, std::memcmp(a, disc_fixture::make_demo_exe().data() + 2048, 2048));
    // The caller owns the returned buffers and releases them with free.
    std::free(a);
    std::free(b);
}

TEST(Iso9660, LookupRules) {
    TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir, 0);
    ImageReader r;
    ASSERT_TRUE(r.Open(fx.set.iso_path));
    ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("system.cnf", &e));
    EXPECT_EQ(e.name, "SYSTEM.CNF");
    // Since names are exposed without their version, a path that spells out ";1" does not match.
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", &e));
    EXPECT_TRUE(r.FindFile("/SYSTEM.CNF", &e));
    EXPECT_TRUE(r.FindFile("DATA\\FILE.BIN", &e));
    EXPECT_EQ(e.size, 10000u);
    // A missing folder in the middle of the path fails the lookup; the search does not fall back
    // to a file of the same name higher up.
    EXPECT_FALSE(r.FindFile("DATA/SUB/FILE.BIN", &e));
    ASSERT_TRUE(r.FindFile("DATA", &e));
    EXPECT_TRUE(e.is_directory);
    uint8_t buf[10000];
    // Directory entries can be found but not read as files, so the result is 0 bytes although the
    // buffer is large enough.
    EXPECT_EQ(r.ReadFile(e, 0, buf, sizeof buf), 0u);
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty());  // a file, not a directory
    EXPECT_EQ(r.GetFileSize("data/readme.txt"), 3u);
    // Zero stands for "not found" here and would also be the size of an empty file; FindFile tells
    // the two apart.
    EXPECT_EQ(r.GetFileSize("nope"), 0u);
    EXPECT_TRUE(r.ListFilesByLBA(fx.iso.root_lba, 0).empty());

    const std::vector<uint8_t> big = disc_test::fixture_files()[2].data;
    // The entry still describes the directory from the lookup above, so the file has to be looked
    // up again before reading.
    ASSERT_TRUE(r.FindFile("DATA/FILE.BIN", &e));
    // Bytes 3000 to 7999 begin inside the file's second sector and end inside its fourth, so both
    // ends need partial copies.
    EXPECT_EQ(r.ReadFile(e, 3000, buf, 5000), 5000u);
    EXPECT_EQ(0, std::memcmp(buf, big.data() + 3000, 5000));
    // Reads are cut at the end of the file: 10000 - 9000 leaves 1000 bytes. Starting exactly at
    // the end gives 0.
    EXPECT_EQ(r.ReadFile(e, 9000, buf, 5000), 1000u);
    EXPECT_EQ(0, std::memcmp(buf, big.data() + 9000, 1000));
    EXPECT_EQ(r.ReadFile(e, 10000, buf, 5), 0u);
    EXPECT_EQ(r.ReadFile(e, 0, nullptr, 5), 0u);
}

TEST(Iso9660, MalformedDirectoriesAreRefusedNotFollowed) {
    TempDir dir;
    disc_fixture::IsoImage base;
    std::string err;
    ASSERT_TRUE(disc_fixture::build_iso("T", disc_test::fixture_files(), &base, &err));
    const uint32_t root = base.root_lba;
    const uint32_t data = lba_of(base, "DATA");

    // The patch is a plain function pointer, which only lambdas without captures convert to, so
    // the two directory LBAs are passed as arguments.
    struct Hostile {
        const char* label;
        void (*patch)(disc_fixture::IsoImage&, uint32_t root, uint32_t data);
        std::vector<std::string> root_names, data_names;
    };
    const std::vector<Hostile> cases = {
        {"directory pointing back at the root",
         [](disc_fixture::IsoImage& iso, uint32_t root, uint32_t) {
             uint8_t* s = iso.sector(root);
             // Byte 2 of a record holds the extent's LBA, and byte 10 its size in bytes. With DATA
             // pointing at the root, listing it returns the root's own names.
             put32(s + record_offset(s, "DATA") + 2, root);
         },
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"},
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"}},
        {"directory size past the end of the image",
         [](disc_fixture::IsoImage& iso, uint32_t root, uint32_t) {
             uint8_t* s = iso.sector(root);
             put32(s + record_offset(s, "DATA") + 10, 0x40000000u);
         },
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"},
         {}},
        {"directory extent past the end of the image",
         [](disc_fixture::IsoImage& iso, uint32_t root, uint32_t) {
             uint8_t* s = iso.sector(root);
             put32(s + record_offset(s, "DATA") + 2, 0x00FFFFF0u);
         },
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"},
         {}},
        {"record shorter than a header ends the listing",
         [](disc_fixture::IsoImage& iso, uint32_t, uint32_t data) {
             uint8_t* s = iso.sector(data);
             // The fixed part of a record takes 33 bytes, so a length of 20 cannot be valid.
             // FILE.BIN comes earlier in the sector and is still listed.
             s[record_offset(s, "README.TXT;1")] = 20;
         },
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"},
         {"FILE.BIN"}},
        {"identifier longer than its record is skipped",
         [](disc_fixture::IsoImage& iso, uint32_t, uint32_t data) {
             uint8_t* s = iso.sector(data);
             // Only the identifier length is changed. The record length stays correct, so the
             // listing can step over this record to README.TXT.
             s[record_offset(s, "FILE.BIN;1") + 32] = 200;
         },
         {"DATA", "SYSTEM.CNF", "SLUS_000.01"},
         {"README.TXT"}},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case patches its own copy, which keeps one case's damage out of the next.
        disc_fixture::IsoImage iso = base;
        c.patch(iso, root, data);
        disc_test::write_bytes(dir.path / "h.iso", iso.sectors);
        ImageReader r;
        ASSERT_TRUE(r.Open(dir.str("h.iso")));
        EXPECT_EQ(names(r.ListFiles("")), c.root_names);
        EXPECT_EQ(names(r.ListFiles("DATA")), c.data_names);
        ISOFileEntry e;
        r.FindFile("DATA/FILE.BIN", &e);  // must simply terminate
    }
}

TEST(Iso9660, DirectoryPaddingAcrossSectors) {
    // Enough files that the DATA directory spans two sectors with zero
    // padding at the end of the first.
    std::vector<disc_fixture::FileSpec> files;
    // Each record needs 33 bytes plus a 14-character identifier, padded to 48. Sixty of them take
    // 2880 bytes, more than one sector, and records do not cross sector boundaries.
    for (int i = 0; i < 60; ++i) files.push_back({"DATA/FILE_" + std::to_string(100 + i) + ".BIN", {uint8_t(i)}});
    disc_fixture::IsoImage iso;
    std::string err;
    ASSERT_TRUE(disc_fixture::build_iso("T", files, &iso, &err));
    TempDir dir;
    disc_test::write_bytes(dir.path / "p.iso", iso.sectors);
    ImageReader r;
    ASSERT_TRUE(r.Open(dir.str("p.iso")));
    EXPECT_EQ(r.ListFiles("DATA").size(), 60u);
    // The last file's record is in the second sector, so finding it shows that the zero padding
    // was skipped and not taken as the end.
    EXPECT_EQ(r.GetFileSize("DATA/FILE_159.BIN"), 1u);

    // The last record of the first sector made to run past the sector's end:
    // the listing keeps the records before it and stops.
    uint32_t data = lba_of(iso, "DATA");
    {
        disc_fixture::IsoImage bad = iso;
        uint8_t* s = bad.sector(data);
        size_t e = 0, last = 0, count = 0;
        while (e < 2048 && s[e]) {
            last = e;
            e += s[e];
            ++count;
        }
        // The new length reaches exactly one byte too far: a last record at offset 1988 gets
        // length 61 and would end at 2049.
        s[last] = uint8_t(2048 - last + 1);
        disc_test::write_bytes(dir.path / "p.iso", bad.sectors);
        ASSERT_TRUE(r.Open(dir.str("p.iso")));
        EXPECT_EQ(r.ListFiles("DATA").size(), count - 3);  // minus ".", ".." and the bad one
    }
    // A second sector that starts with a zero byte ends the listing there.
    iso.sector(data + 1)[0] = 0;
    disc_test::write_bytes(dir.path / "p.iso", iso.sectors);
    ASSERT_TRUE(r.Open(dir.str("p.iso")));
    size_t n = r.ListFiles("DATA").size();
    // Only the first sector's records remain, so some files must be listed but not all 60.
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 60u);
}

TEST(Iso9660, NoVolumeStillOpens) {
    TempDir dir;
    // Twenty sectors are enough to include sector 16, where the volume descriptor belongs, so the
    // read succeeds but finds zeros. The image still opens, with an empty volume and no files.
    disc_test::write_bytes(dir.path / "blank.iso", std::vector<uint8_t>(2048 * 20, 0));
    ImageReader r;
    ASSERT_TRUE(r.Open(dir.str("blank.iso")));
    EXPECT_TRUE(r.GetVolumeID().empty());
    EXPECT_EQ(r.GetRootDirectory(), 0u);
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
}
