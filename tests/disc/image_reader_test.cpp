/*
 * These tests write small disc images and cue sheets into a temporary folder, open them with
 * ImageReader and check which stored sector each LBA delivers. marked_raw_file stamps a file id
 * and sector number into the user data, and whose reads that stamp back, so an expected layout can
 * be written as plain number pairs. The table test compares track starts, pregaps and span tiling
 * with hand-computed values. The other tests cover refused sheets, the raw or 2048-byte decision
 * for single files, the sector views, gaps and the state after Close.
 */
#include "disc_test_util.h"
#include "morvek_image.h"

#include <cstring>

using namespace morvek_image;
using disc_test::TempDir;
using disc_test::write_bytes;
using disc_test::write_text;

namespace {

// A raw file whose sector s carries (file_id, s) in its user data.
std::vector<uint8_t> marked_raw_file(uint8_t file_id, uint32_t sectors, uint8_t mode = 2) {
    // File ids in this document start at 1, which keeps a stamped sector from being all zeros;
    // whose relies on that to tell stored data from a gap.
    std::vector<uint8_t> out(size_t(sectors) * 2352);
    uint8_t user[2048];
    for (uint32_t s = 0; s < sectors; ++s) {
        std::memset(user, 0, sizeof user);
        user[0] = file_id;
        // The sector number is copied in host byte order to an unaligned offset, and whose reads
        // it back the same way, so both must change together.
        std::memcpy(user + 1, &s, 4);
        uint8_t sub[4] = {0, 0, 0x08, 0};
        if (mode == 1) disc_fixture::encode_mode1(s, user, out.data() + size_t(s) * 2352);
        else disc_fixture::encode_mode2_form1(s, sub, user, out.data() + size_t(s) * 2352);
    }
    return out;
}

// What a read of one LBA gave: file id and sector, or (0, -1) for a gap.
std::pair<int, int64_t> whose(ImageReader& r, uint32_t lba) {
    // A failed read gives (-1, -1), distinct from a gap. The sector half is 64 bits wide so that
    // -1 cannot collide with a 32-bit sector number.
    uint8_t buf[2048];
    if (!r.ReadSector(lba, buf)) return {-1, -1};
    bool zero = true;
    for (uint8_t b : buf) zero = zero && b == 0;
    if (zero) return {0, -1};
    uint32_t s;
    std::memcpy(&s, buf + 1, 4);
    return {buf[0], s};
}

// One sheet with its expected layout. Positions in the sheet are minutes:seconds:frames with 75
// frames to the second, and they count within the named file, while the expected numbers are disc
// LBAs that include generated gaps.
struct LayoutCase {
    const char* label;
    std::vector<uint32_t> file_sectors;  // files a.bin, b.bin, ...
    const char* cue;
    uint32_t sector_count;
    std::vector<std::pair<uint32_t, uint32_t>> tracks;  // (start, pregap) for track 1..n
    std::vector<std::pair<uint32_t, std::pair<int, int64_t>>> probes;  // lba -> (file id, sector)
};

}  // namespace

TEST(ImageReader, CueLayoutTable) {
    // In the first case INDEX 01 at 00:04:00 is file sector 4 * 75 = 300. PREGAP inserts 150
    // sectors that are not in the file, so LBA 300 to 449 read as zeros, track 2 starts at 450 and
    // the disc has 400 + 150 = 550 sectors. In the second case INDEX 00 lies in b.bin itself, so
    // nothing is inserted: the pregap begins at LBA 100, the track at 100 + 150 = 250, and LBA 100
    // returns stored data.
    const std::vector<LayoutCase> cases = {
        {"pregap in one file",
         {400},
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
         " TRACK 02 MODE2/2352\n  PREGAP 00:02:00\n  INDEX 01 00:04:00\n",
         550,
         {{0, 0}, {450, 300}},
         {{299, {1, 299}}, {300, {0, -1}}, {449, {0, -1}}, {450, {1, 300}}, {549, {1, 399}}, {550, {-1, -1}}}},
        {"index 00 region stored in its own file",
         {100, 400},
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
         "FILE \"b.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
         500,
         {{0, 0}, {250, 100}},
         {{99, {1, 99}}, {100, {2, 0}}, {250, {2, 150}}, {499, {2, 399}}}},
        {"postgap on the last track",
         {200},
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:02:00\n",
         350,
         {{0, 0}},
         {{199, {1, 199}}, {200, {0, -1}}, {349, {0, -1}}}},
        {"postgap between tracks of one file",
         {300},
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:00:10\n"
         " TRACK 02 MODE2/2352\n  INDEX 01 00:02:00\n",
         310,
         {{0, 0}, {160, 160}},
         {{149, {1, 149}}, {150, {0, -1}}, {159, {0, -1}}, {160, {1, 150}}, {309, {1, 299}}}},
        {"track 1 starting at 00:02:00",
         {300},
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:02:00\n",
         300,
         {{150, 150}},
         {{0, {1, 0}}, {150, {1, 150}}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The file's position in the list gives both its name and its stamp: index 0 is a.bin with
        // id 1, index 1 is b.bin with id 2.
        for (size_t i = 0; i < c.file_sectors.size(); ++i)
            write_bytes(dir.path / (std::string(1, char('a' + i)) + ".bin"),
                        marked_raw_file(uint8_t(i + 1), c.file_sectors[i]));
        write_text(dir.path / "d.cue", c.cue);
        ImageReader r;
        ASSERT_TRUE(r.Open((dir.path / "d.cue").string()));
        EXPECT_EQ(r.GetSectorCount(), c.sector_count);
        ASSERT_EQ(r.TrackCount(), int(c.tracks.size()));
        for (size_t t = 0; t < c.tracks.size(); ++t) {
            EXPECT_EQ(r.TrackStartLBA(int(t + 1)), c.tracks[t].first) << "track " << t + 1;
            EXPECT_EQ(r.TrackPregapLBA(int(t + 1)), c.tracks[t].second) << "track " << t + 1;
        }
        // Spans tile the space without holes.
        uint32_t at = 0;
        // Each span must begin where the previous one ended, and generated gaps count as spans
        // too. An overlap or a hole would show up as a start that differs from the running total.
        for (const ImageSpan& s : r.spans) {
            EXPECT_EQ(s.start_lba, at);
            at += s.sector_count;
        }
        EXPECT_EQ(at, c.sector_count);
        for (const auto& p : c.probes) EXPECT_EQ(whose(r, p.first), p.second) << "lba " << p.first;
        uint8_t raw[2352];
        // The sector count is an exclusive bound: with 550 sectors, LBA 549 is readable and 550 is
        // refused.
        ASSERT_TRUE(r.ReadRawSector(c.sector_count - 1, raw));
        EXPECT_FALSE(r.ReadRawSector(c.sector_count, raw));
    }
}

// Each sheet breaks one rule: a skipped track number, INDEX 00 after INDEX 01, a start outside the
// file, the sector sizes 2336 and 2324, two sector sizes within one file, and a first track that
// is not 01. A refused Open must leave the reader closed with no tracks.
TEST(ImageReader, RefusesBadCueTrackTables) {
    const char* bad[] = {
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 03 MODE2/2352\n  INDEX 01 00:00:10\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:00:20\n  INDEX 01 00:00:10\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:01:25\n",  // = 100, past the end
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2324\n  INDEX 01 00:00:00\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:00:10\n",
        "FILE \"a.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n",
    };
    TempDir dir;
    // All the sheets name this file of 100 sectors, so the last valid start is sector 99, or
    // 00:01:24.
    write_bytes(dir.path / "a.bin", marked_raw_file(1, 100));
    for (const char* cue : bad) {
        SCOPED_TRACE(cue);
        write_text(dir.path / "d.cue", cue);
        ImageReader r;
        EXPECT_FALSE(r.Open((dir.path / "d.cue").string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.TrackCount(), 0);
    }
    // CD track numbers end at 99, so this sheet goes one too far. The frame field is capped at 74,
    // its highest legal value, which keeps the times well formed and inside the 100-sector file.
    std::string hundred = "FILE \"a.bin\" BINARY\n";
    for (int t = 1; t <= 100; ++t)
        hundred += " TRACK " + std::to_string(t) +
                   " MODE2/2352\n  INDEX 01 00:00:" + std::to_string(t > 74 ? 74 : t - 1) + "\n";
    write_text(dir.path / "d.cue", hundred);
    ImageReader r;
    EXPECT_FALSE(r.Open((dir.path / "d.cue").string()));
}

TEST(ImageReader, SingleFilesAreTestedForRawContent) {
    TempDir dir;
    std::vector<uint8_t> raw = marked_raw_file(1, 1000);
    write_bytes(dir.path / "raw.bin", raw);
    ImageReader r;
    ASSERT_TRUE(r.Open(dir.str("raw.bin")));
    EXPECT_EQ(r.GetSectorCount(), 1000u);
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    // Asking for a track that does not exist gives 0, the same value as a real start at LBA 0, so
    // callers need TrackCount to tell them apart.
    EXPECT_EQ(r.TrackStartLBA(7), 0u);
    EXPECT_EQ(whose(r, 999), std::make_pair(1, int64_t(999)));
    EXPECT_FALSE(r.ReadSector(1000, nullptr));
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), buf));

    std::vector<uint8_t> nosync = raw;
    // Overwriting the 12 sync bytes of the first sector is enough to have the whole file taken as
    // 2048-byte sectors. Its 2,352,000 bytes then hold 1148 full sectors, and the remaining 896
    // bytes are not counted.
    std::memset(nosync.data(), 0x55, 12);
    write_bytes(dir.path / "cooked.img", nosync);
    ASSERT_TRUE(r.Open(dir.str("cooked.img")));  // also closes raw.bin first
    EXPECT_EQ(r.GetSectorCount(), 1148u);
    // A file of 2048-byte sectors has no sync, header or error correction to return, so raw reads
    // and the raw view fail while the cooked ones succeed.
    EXPECT_FALSE(r.ReadRawSector(0, buf));
    EXPECT_TRUE(r.ReadSector(0, buf));
    EXPECT_EQ(0, std::memcmp(buf, nosync.data(), 2048));
    EXPECT_TRUE(r.ReadView(0, view_cooked, buf, 2048));
    EXPECT_FALSE(r.ReadView(0, view_raw, buf, sizeof buf));

    // Three whole sectors and 100 stray bytes: the incomplete tail is dropped instead of making
    // Open fail.
    std::vector<uint8_t> partial(raw.begin(), raw.begin() + 2352 * 3 + 100);
    write_bytes(dir.path / "partial.bin", partial);
    ASSERT_TRUE(r.Open(dir.str("partial.bin")));
    EXPECT_EQ(r.GetSectorCount(), 3u);

    // One byte less than the smallest sector, so there is nothing to count and Open refuses.
    write_bytes(dir.path / "tiny.iso", std::vector<uint8_t>(2047, 1));
    EXPECT_FALSE(r.Open(dir.str("tiny.iso")));
    write_bytes(dir.path / "empty.iso", {});
    EXPECT_FALSE(r.Open(dir.str("empty.iso")));
    EXPECT_FALSE(r.Open(dir.str("missing.iso")));
    EXPECT_FALSE(r.Open(dir.str()));  // a folder
}

// The file holds a mode 2 form 1 sector, a form 2 sector and a mode 1 sector, in that order, so
// the reader has to choose the offset for each sector and not once per file.
TEST(ImageReader, UserDataOffsetsAndViews) {
    TempDir dir;
    std::vector<uint8_t> f = marked_raw_file(1, 2, 2);
    // This sector is encoded with address 0 but ends up at LBA 2. The reads below find it by its
    // position in the file, not by the address in its header.
    std::vector<uint8_t> m1 = marked_raw_file(2, 1, 1);
    f.insert(f.end(), m1.begin(), m1.end());
    // Sector 1 becomes a form-2 sector.
    uint8_t sub[4] = {1, 2, 0x64, 0x01};
    std::vector<uint8_t> user(2324, 0xAB);
    disc_fixture::encode_mode2_form2(1, sub, user.data(), f.data() + 2352);
    write_bytes(dir.path / "m.bin", f);
    ImageReader r;
    ASSERT_TRUE(r.Open(dir.str("m.bin")));
    uint8_t buf[2352];
    ASSERT_TRUE(r.ReadSector(0, buf));
    // Mode 2 user data follows 12 sync, 4 header and 8 subheader bytes, hence offset 24. Mode 1
    // has no subheader, so its data starts at 16.
    EXPECT_EQ(0, std::memcmp(buf, f.data() + 24, 2048));
    ASSERT_TRUE(r.ReadSector(2, buf));
    EXPECT_EQ(0, std::memcmp(buf, f.data() + 2 * 2352 + 16, 2048));

    EXPECT_TRUE(r.ReadView(0, view_mode2, buf, 2336));
    // This view starts right after the header and so includes the subheader: 2352 - 16 = 2336
    // bytes.
    EXPECT_EQ(0, std::memcmp(buf, f.data() + 16, 2336));
    EXPECT_FALSE(r.ReadView(0, view_form2, buf, 2324));  // form 1
    EXPECT_TRUE(r.ReadView(1, view_form2, buf, 2324));
    EXPECT_EQ(0, std::memcmp(buf, user.data(), 2324));
    EXPECT_FALSE(r.ReadView(2, view_mode2, buf, 2336));  // mode 1
    // The remaining refusals are a buffer one byte too small, a view number that is not accepted,
    // an LBA past the three sectors and a null buffer.
    EXPECT_FALSE(r.ReadView(0, view_raw, buf, 2351));
    EXPECT_FALSE(r.ReadView(0, 4, buf, sizeof buf));
    EXPECT_FALSE(r.ReadView(3, view_raw, buf, sizeof buf));
    EXPECT_FALSE(r.ReadView(0, view_raw, nullptr, sizeof buf));
}

TEST(ImageReader, GapsReadAsZeros) {
    TempDir dir;
    write_bytes(dir.path / "a.bin", marked_raw_file(1, 10));
    write_text(dir.path / "d.cue",
               "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:00:05\n");
    ImageReader r;
    ASSERT_TRUE(r.Open(dir.str("d.cue")));
    uint8_t buf[2352];
    // The buffer is filled with 0xFF first, so zeros can only come from the reader writing them.
    // LBA 12 lies inside the gap, which covers 10 to 14 after the ten stored sectors.
    std::memset(buf, 0xFF, sizeof buf);
    ASSERT_TRUE(r.ReadRawSector(12, buf));
    for (uint8_t b : buf) ASSERT_EQ(b, 0);
    std::memset(buf, 0xFF, sizeof buf);
    ASSERT_TRUE(r.ReadSector(12, buf));
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(buf[i], 0);
    EXPECT_EQ(r.GetBinPath(), dir.str("a.bin"));
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_TRUE(r.GetBinPath().empty());
    // Closing an already closed reader must be harmless.
    r.Close();
}

// The return value says whether the question could be answered, and the answer itself goes to the
// bool. A false return therefore does not mean "not raw".
TEST(ImageReader, FirstFileIsRaw) {
    TempDir dir;
    write_bytes(dir.path / "a.bin", std::vector<uint8_t>(4096, 0x11));  // no sync, 2048-byte content
    write_text(dir.path / "decl.cue", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_text(dir.path / "conflict.cue",
               "FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n TRACK 02 MODE2/2352\n  INDEX 01 "
               "00:00:01\n");
    bool raw = false;
    EXPECT_TRUE(ImageReader::FirstFileIsRaw(dir.str("decl.cue"), &raw));
    EXPECT_TRUE(raw);  // declared, content not consulted
    // The two tracks declare different sector sizes for the same file, so there is no single
    // answer.
    EXPECT_FALSE(ImageReader::FirstFileIsRaw(dir.str("conflict.cue"), &raw));
    // Named directly, the same file has no sheet to declare its type, so its content decides.
    EXPECT_TRUE(ImageReader::FirstFileIsRaw(dir.str("a.bin"), &raw));
    EXPECT_FALSE(raw);
    EXPECT_FALSE(ImageReader::FirstFileIsRaw(dir.str("a.bin"), nullptr));

    // A folder is no image file, also when a sheet names one (some systems
    // open folders as empty streams of unknown size).
    std::filesystem::create_directories(dir.path / "sub.bin");
    write_text(dir.path / "folder.cue", "FILE \"sub.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    EXPECT_FALSE(ImageReader::FirstFileIsRaw(dir.str("sub.bin"), &raw));
    EXPECT_FALSE(ImageReader::FirstFileIsRaw(dir.str("folder.cue"), &raw));
}
