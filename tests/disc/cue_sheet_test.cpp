/*
 * Writes small CUE sheets to a temporary folder, runs them through parse_cue_sheet and compares
 * the resulting CueSheet with expected files, tracks and flags. The table of sheets never creates
 * the image files it names, so it checks parsed values and not presence on disk. Later tests put
 * real files beside the sheets to see how names are resolved, when a sheet is usable and which
 * names are refused. Three flags are kept apart: opened means the text was read, valid is cleared
 * by a malformed line, and usable also depends on the named files.
 */
#include "disc_test_util.h"
#include "morvek_image.h"

using namespace morvek_image;
using disc_test::TempDir;
using disc_test::write_bytes;
using disc_test::write_text;

namespace {

// Filled by position in the table, so reordering fields would silently shift the expected numbers.
struct TrackWant {
    int number;
    size_t file;
    // Positions in frames, 75 to the second, counted from the start of the track's own file: INDEX
    // 01 00:02:00 gives 2 * 75 = 150, also for a track in the second file.
    uint32_t index1, index0;
    bool has_index0;
    // The gaps are lengths in frames, not positions: PREGAP 00:01:00 gives 75. A sector_size of 0
    // is what modes such as MODE2/2324 and CDG are expected to give.
    uint32_t pregap, postgap, sector_size;
    bool audio;
};

struct CueCase {
    const char* label;
    const char* text;
    // Independent of the lists below: a sheet with track number 100 is invalid yet still lists its
    // file and that track, while a bad INDEX time such as 00:60:00 leaves the file and no track.
    bool valid;
    size_t files;
    std::vector<TrackWant> tracks;
};

}  // namespace

TEST(CueSheet, ParsesTableOfSheets) {
    const std::vector<CueCase> cases = {
        {"upper",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2352, false}}},
        {"lower case",
         "file \"a.bin\" binary\n  track 01 mode2/2352\n    index 01 00:02:00\n",
         true,
         1,
         {{1, 0, 150, 0, false, 0, 0, 2352, false}}},
        {"UTF-8 byte order mark before the first line",
         "\xEF\xBB\xBF"
         "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2352, false}}},
        {"crlf and last line without newline",
         "FILE a.bin BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:10",
         true,
         1,
         {{1, 0, 10, 0, false, 0, 0, 2048, false}}},
        {"sector sizes written with leading zeros",
         "FILE a.bin BINARY\n TRACK 01 MODE1/02048\n  INDEX 01 00:00:00\n TRACK 02 MODE2/002352\n"
         "  INDEX 01 00:00:10\n TRACK 03 MODE2/2324\n  INDEX 01 00:00:20\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2048, false},
          {2, 0, 10, 0, false, 0, 0, 2352, false},
          {3, 0, 20, 0, false, 0, 0, 0, false}}},
        {"pregap, index 00, postgap, two files",
         "REM comment\nCATALOG 0000000000000\nFILE \"Game (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n"
         "  INDEX 01 00:00:00\n  POSTGAP 00:02:00\nFILE \"Game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n"
         "  FLAGS DCP\n  PREGAP 00:01:00\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
         true,
         2,
         {{1, 0, 0, 0, false, 0, 150, 2352, false}, {2, 1, 150, 0, true, 75, 0, 2352, true}}},
        {"bad seconds", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:60:00\n", false, 1, {}},
        {"bad frames", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:75\n", false, 1, {}},
        {"negative minutes", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 -1:00:00\n", false, 1, {}},
        {"huge minutes overflow", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99999999999:00:00\n", false, 1, {}},
        {"empty quoted name", "FILE \"\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", false, 0, {}},
        {"unterminated quote", "FILE \"a.bin BINARY\n", false, 0, {}},
        {"no name", "FILE\n", false, 0, {}},
        {"FILE glued to quote is not a FILE line", "FILE\"a.bin\" BINARY\n", true, 0, {}},
        {"track out of range",
         "FILE a.bin BINARY\nTRACK 100 MODE2/2352\nINDEX 01 00:00:00\n",
         false,
         1,
         {{100, 0, 0, 0, false, 0, 0, 2352, false}}},
        {"track without mode is ignored", "FILE a.bin BINARY\nTRACK 01\nINDEX 01 00:00:00\n", true, 1, {}},
        {"second INDEX 01 and INDEX 02 ignored",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 01 00:00:05\nINDEX 02 00:00:09\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2352, false}}},
        {"index before FILE ignored", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", true, 0, {}},
        {"pregap after index01 and postgap before it ignored",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPOSTGAP 00:00:07\nINDEX 01 00:00:00\nPREGAP 00:00:09\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2352, false}}},
        {"mode sizes",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\nTRACK 02 MODE2/2324\n"
         "INDEX 01 00:00:01\nTRACK 03 CDG\nINDEX 01 00:00:02\n",
         true,
         1,
         {{1, 0, 0, 0, false, 0, 0, 2336, false},
          {2, 0, 1, 0, false, 0, 0, 0, false},
          {3, 0, 2, 0, false, 0, 0, 0, false}}},
    };
    TempDir dir;
    for (const CueCase& c : cases) {
        SCOPED_TRACE(c.label);
        // One name serves every case, so the expected counts rely on each write replacing the
        // previous text.
        write_text(dir.path / "t.cue", c.text);
        CueSheet s = parse_cue_sheet(dir.path / "t.cue");
        // Holds for the malformed sheets too, since a syntax error must clear valid and leave
        // opened set.
        EXPECT_TRUE(s.opened);
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.files.size(), c.files);
        // Stops the test on a mismatch, because the loop below indexes s.tracks by the expected
        // count.
        ASSERT_EQ(s.tracks.size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const TrackWant& w = c.tracks[i];
            const CueTrack& t = s.tracks[i];
            EXPECT_EQ(t.number, w.number);
            EXPECT_EQ(t.file_index, w.file);
            EXPECT_EQ(t.index1, w.index1);
            EXPECT_EQ(t.index0, w.index0);
            // Tells an INDEX 00 at 00:00:00 from a sheet without one, as index0 is 0 in both.
            EXPECT_EQ(t.has_index0, w.has_index0);
            EXPECT_EQ(t.pregap, w.pregap);
            EXPECT_EQ(t.postgap, w.postgap);
            EXPECT_EQ(t.sector_size, w.sector_size);
            EXPECT_EQ(t.audio, w.audio);
        }
    }
}

TEST(CueSheet, NamesTypesAndUsability) {
    TempDir dir;
    write_bytes(dir.path / "Game (Track 1).bin", std::vector<uint8_t>(2352, 0));
    // Lower case on purpose: the sheet below asks for "Track 2.BIN".
    write_bytes(dir.path / "track 2.bin", std::vector<uint8_t>(2352, 0));
    write_text(dir.path / "g.cue",
               "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
               "FILE \"Track 2.BIN\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    CueSheet s = parse_cue_sheet(dir.path / "g.cue");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
    EXPECT_TRUE(s.files[0].present);
    // Letter case differs from the file on disk: the disk's name wins.
    EXPECT_EQ(s.files[1].path.filename(), "track 2.bin");
    EXPECT_TRUE(s.files[1].present);
    EXPECT_TRUE(s.usable());
    // Track 1 is audio in file 0 and track 2 is MODE2/2352 in file 1, so the answer is the file of
    // the data track, not the first file.
    EXPECT_EQ(s.data_file_index(), 1u);

    // The named file exists, so it is the WAVE type that makes this sheet unusable.
    write_text(dir.path / "w.cue", "FILE \"Game (Track 1).bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    CueSheet w = parse_cue_sheet(dir.path / "w.cue");
    EXPECT_FALSE(w.files[0].binary);
    EXPECT_TRUE(w.has_non_binary_file());
    EXPECT_FALSE(w.usable());
    // With no data track in the sheet the index falls back to 0.
    EXPECT_EQ(w.data_file_index(), 0u);

    write_text(dir.path / "n.cue", "FILE \"Game (Track 1).bin\"\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // Again the file is there; what differs from a usable sheet is the missing type word after the
    // name.
    EXPECT_FALSE(parse_cue_sheet(dir.path / "n.cue").usable());

    CueSheet missing = parse_cue_sheet(dir.path / "nope.cue");
    EXPECT_FALSE(missing.opened);
    // Nothing was parsed, so nothing cleared valid. A caller must look at opened as well before
    // relying on it.
    EXPECT_TRUE(missing.valid);

    // A folder named like a sheet cannot be read as one.
    std::filesystem::create_directories(dir.path / "folder.cue");
    EXPECT_FALSE(parse_cue_sheet(dir.path / "folder.cue").opened);

    // Nor a file far larger than any sheet (a disc image renamed, say): it
    // is not read at all, whatever its first lines say.
    const std::string sheet = "FILE \"Track 2.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    // The unpadded round is the control: the same text opens and is usable, thanks to the track
    // 2.bin created above. The other round appends 2,097,152 bytes after the complete sheet, so
    // size is the one difference.
    for (const size_t pad : {size_t(0), size_t(2) << 20}) {
        write_text(dir.path / "big.cue", sheet + std::string(pad, 'x'));
        const CueSheet big = parse_cue_sheet(dir.path / "big.cue");
        EXPECT_EQ(big.opened, pad == 0) << pad;
        EXPECT_EQ(big.usable(), pad == 0) << pad;
    }
}

TEST(CueSheet, NamesLeavingTheSheetFolderAreRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "disc" / "sub");
    // Lies one level above the sheet's folder, so "../outside.bin" names a file that exists and
    // its refusal can't be put down to a missing file.
    write_bytes(dir.path / "outside.bin", std::vector<uint8_t>(2352, 0));
    write_bytes(dir.path / "disc" / "sub" / "in.bin", std::vector<uint8_t>(2352, 0));
    // Covers climbing out directly and through a subfolder, absolute paths, network shares and
    // drive letters, with both kinds of slash. The backslash and drive forms must be refused on
    // every platform, not just on Windows.
    const char* hostile[] = {"../outside.bin",
                             "sub/../../outside.bin",
                             "/dev/zero",
                             "\\\\server\\share\\x.bin",
                             "//server/share/x.bin",
                             "C:\\x.bin",
                             "c:x.bin",
                             "..\\outside.bin"};
    for (const char* name : hostile) {
        SCOPED_TRACE(name);
        // The two helpers signal in opposite ways: a non-empty result here means refused, while an
        // empty path from resolve_cue_relative_file does.
        EXPECT_FALSE(cue_name_refusal(name).empty());
        EXPECT_TRUE(resolve_cue_relative_file(dir.path / "disc", name).empty());
        write_text(dir.path / "disc" / "h.cue",
                   std::string("FILE \"") + name + "\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
        CueSheet s = parse_cue_sheet(dir.path / "disc" / "h.cue");
        // A refused name still gets its entry in files, which carries the refused flag checked
        // next.
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_TRUE(s.files[0].refused);
        EXPECT_FALSE(s.files[0].present);
        EXPECT_FALSE(s.usable());
        ImageReader r;
        EXPECT_FALSE(r.Open((dir.path / "disc" / "h.cue").string()));
    }
    // Inside the folder, after folding "." components and backslashes.
    EXPECT_TRUE(cue_name_refusal("sub\\in.bin").empty());
    EXPECT_EQ(resolve_cue_relative_file(dir.path / "disc", "./sub\\in.bin"), dir.path / "disc" / "sub" / "in.bin");
}

TEST(CueSheet, ExtensionTest) {
    EXPECT_TRUE(path_has_extension_ci("a/b/Game.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("x.Chd", ".chd"));
    EXPECT_FALSE(path_has_extension_ci("x.cuex", ".cue"));
    // A leading dot starts the file's name, so ".cue" has no extension.
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    // An empty extension matches a name that has none; it isn't a wildcard, as "a.b" shows.
    EXPECT_TRUE(path_has_extension_ci("noext", ""));
    EXPECT_FALSE(path_has_extension_ci("a.b", ""));
}
