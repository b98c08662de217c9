/*
 * Checks how a chosen path is turned into the path to mount and the data file behind it, using
 * small files written to fresh folders. A usable cue sheet is mounted as it is, and a track file
 * is swapped for the sheet that names it. An unusable sheet falls back to a data file if there is
 * one, and otherwise yields a message that says what is wrong. Image contents hardly matter here,
 * so the track files are single blank sectors; the sheets and the files next to them decide each
 * case.
 */
#include "disc_test_util.h"
#include "morvek_image.h"
#include "psx_disc_path.h"

using disc_test::TempDir;
using disc_test::write_bytes;
using disc_test::write_text;
using PSXMorvekV4::resolve_disc_path;
namespace fs = std::filesystem;

namespace {
// One raw sector of 2352 bytes, enough for a track whose index is 00:00:00 to start inside its
// file.
const std::vector<uint8_t> kSector(2352, 0);
// The audio track comes first and the data track second, so a resolver that simply took the first
// FILE would pick the wrong one.
const char* kTwoTrack =
    "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
    "FILE \"b.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n";
}  // namespace

TEST(DiscPath, PassThroughCases) {
    TempDir dir;
    // An empty choice stays empty. It must not be made absolute, which would turn it into the
    // current folder.
    auto r = resolve_disc_path("");
    EXPECT_TRUE(r.requested_path.empty() && r.mount_path.empty() && r.data_file_path.empty());
    EXPECT_FALSE(r.via_cue || r.cue_fallback || r.redirected_to_cue);
    EXPECT_TRUE(r.message.empty());

    // No sheet lies in the folder, so each choice passes through unchanged, whatever its extension
    // or case. The empty name stands for the folder itself.
    for (const char* leaf : {"game.Chd", "lone.iso", "notes.txt", ""}) {
        SCOPED_TRACE(leaf);
        if (*leaf) write_bytes(dir.path / leaf, kSector);
        auto p = resolve_disc_path(*leaf ? dir.path / leaf : dir.path);
        EXPECT_EQ(p.mount_path, p.requested_path);
        EXPECT_EQ(p.data_file_path, p.requested_path);
        EXPECT_FALSE(p.via_cue || p.cue_fallback || p.redirected_to_cue);
        EXPECT_TRUE(p.message.empty());
    }
    // Relative choices become absolute.
    auto rel = resolve_disc_path("some/relative.iso");
    EXPECT_TRUE(rel.requested_path.is_absolute());
}

TEST(DiscPath, UsableSheetAndRedirects) {
    TempDir dir;
    write_bytes(dir.path / "a.bin", kSector);
    write_bytes(dir.path / "b.bin", kSector);
    write_bytes(dir.path / "c.bin", kSector);
    // The sheet has an upper-case extension and shares no name with its tracks, so it can only be
    // recognised without regard to case and found through its FILE lines.
    write_text(dir.path / "Game.CUE",
               std::string(kTwoTrack) + "FILE \"c.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n");
    auto r = resolve_disc_path(dir.path / "Game.CUE");
    EXPECT_TRUE(r.via_cue);
    EXPECT_EQ(r.mount_path, dir.path / "Game.CUE");
    // The data file is that of the first track that is not audio, here the second of three.
    EXPECT_EQ(r.data_file_path, dir.path / "b.bin");
    EXPECT_TRUE(r.message.empty());

    // Choosing the data track directly must end in the same mount as choosing the sheet, with the
    // swap flagged and explained to the user.
    auto t = resolve_disc_path(dir.path / "b.bin");
    EXPECT_TRUE(t.via_cue && t.redirected_to_cue);
    EXPECT_EQ(t.mount_path, dir.path / "Game.CUE");
    EXPECT_EQ(t.data_file_path, dir.path / "b.bin");
    EXPECT_EQ(t.message,
              "Mounting \"Game.CUE\" instead of \"b.bin\" so the disc's 3 tracks (including CD audio) are available.");

    TempDir one;
    write_bytes(one.path / "solo.bin", kSector);
    write_text(one.path / "solo.cue", "FILE \"solo.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    auto s = resolve_disc_path(one.path / "solo.bin");
    EXPECT_TRUE(s.redirected_to_cue);
    // With a single track the swap gains no audio, so it happens without a message.
    EXPECT_TRUE(s.message.empty());

    // A track file whose sheet is not usable stays as chosen.
    TempDir broken;
    write_bytes(broken.path / "a.bin", kSector);
    write_text(broken.path / "x.cue", kTwoTrack);  // b.bin missing
    // The sheet does name a.bin, but swapping to it would trade a readable file for a mount that
    // fails. The choice is kept and nothing is reported.
    auto b = resolve_disc_path(broken.path / "a.bin");
    EXPECT_FALSE(b.via_cue);
    EXPECT_EQ(b.mount_path, broken.path / "a.bin");
    EXPECT_TRUE(b.message.empty());
}

TEST(DiscPath, FallbacksAndMessages) {
    TempDir dir;
    write_bytes(dir.path / "b.bin", kSector);
    // The WAVE track makes the whole sheet unusable, but its data track is present and can be
    // mounted alone. The message has to mention the lost audio.
    write_text(dir.path / "wave.cue",
               "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
               "FILE \"b.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n");
    auto w = resolve_disc_path(dir.path / "wave.cue");
    EXPECT_TRUE(w.cue_fallback);
    EXPECT_EQ(w.mount_path, dir.path / "b.bin");
    EXPECT_EQ(w.message,
              "The cue sheet \"wave.cue\" does not resolve to a usable BINARY payload; falling back to \"b.bin\". CD "
              "audio tracks described by the cue will not be available.");

    write_bytes(dir.path / "Game.bin", kSector);
    // With no sheet to read, the fallback is the BIN of the same name and not b.bin, which is also
    // in this folder.
    auto g = resolve_disc_path(dir.path / "Game.cue");  // the sheet does not exist
    EXPECT_TRUE(g.cue_fallback);
    EXPECT_EQ(g.mount_path, dir.path / "Game.bin");

    // This folder holds no image to fall back to, so from here on the chosen sheet stays the mount
    // path and the message explains the failure.
    TempDir empty;
    auto none = resolve_disc_path(empty.path / "Lost.cue");
    EXPECT_FALSE(none.cue_fallback);
    EXPECT_EQ(none.mount_path, empty.path / "Lost.cue");
    EXPECT_EQ(none.message, "The cue sheet \"Lost.cue\" could not be read.");
    // A folder with a cue name exists but cannot be read as a sheet, so it is reported like a
    // missing one.
    fs::create_directories(empty.path / "Folder.cue");
    EXPECT_EQ(resolve_disc_path(empty.path / "Folder.cue").message, "The cue sheet \"Folder.cue\" could not be read.");

    write_text(empty.path / "two.cue", kTwoTrack);
    // Each missing file is listed, not just the first, so the user can put all of them in place at
    // once.
    EXPECT_EQ(resolve_disc_path(empty.path / "two.cue").message,
              "The cue sheet \"two.cue\" references files that are not next to it: \"a.bin\", \"b.bin\".");
    // a.wav does not exist either. The payload kind is reported first, because supplying the file
    // would not help.
    write_text(empty.path / "wav.cue", "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    EXPECT_EQ(resolve_disc_path(empty.path / "wav.cue").message,
              "The cue sheet \"wav.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
              "geometry and cannot be mounted.");
    // The name exists, so a plain existence test would accept it; the entry must also be a file.
    fs::create_directories(empty.path / "track");
    write_text(empty.path / "dir.cue", "FILE \"track\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    EXPECT_EQ(resolve_disc_path(empty.path / "dir.cue").message,
              "The cue sheet \"dir.cue\" names a folder as its track file: \"track\". A FILE line must name a disc "
              "image file.");
    write_text(empty.path / "nofile.cue", "REM nothing\n");
    EXPECT_EQ(resolve_disc_path(empty.path / "nofile.cue").message, "The cue sheet \"nofile.cue\" names no FILE.");
}

TEST(DiscPath, HostileCueNamesAreRefusedWithAMessage) {
    TempDir dir;
    fs::create_directories(dir.path / "disc");
    // This file really exists one level above the sheet, so "../x" is refused because of the name
    // and not because nothing is there.
    write_bytes(dir.path / "x", kSector);
    write_text(dir.path / "disc" / "evil.cue",
               "FILE \"../x\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
               "FILE \"/dev/zero\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n");
    auto r = resolve_disc_path(dir.path / "disc" / "evil.cue");
    EXPECT_FALSE(r.via_cue);
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.message,
              "The cue sheet \"evil.cue\" names track files outside its folder: \"../x\" ('..' is not allowed), "
              "\"/dev/zero\" (absolute paths are not allowed). Track files must lie in the cue sheet's folder or "
              "below it.");
    // A caller that ignores the message and mounts the result anyway must be turned down by the
    // reader as well.
    morvek_image::ImageReader reader;
    EXPECT_FALSE(reader.Open(morvek_image::path_to_utf8(r.mount_path)));
}
