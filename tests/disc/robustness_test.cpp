// Damaged images and sheets must end in clean refusals, never in reads out
// of range. Fixed seeds keep the cases reproducible.
#include "disc_test_util.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"
#include "psx_disc_path.h"

#include <cstdlib>
#include <random>

using namespace morvek_image;
using disc_test::TempDir;

TEST(DiscRobustness, CorruptedDirectoriesAndDescriptors) {
    TempDir dir;
    disc_fixture::IsoImage base;
    std::string err;
    ASSERT_TRUE(disc_fixture::build_iso("R", disc_test::fixture_files(), &base, &err));
    std::mt19937 rng(1234);
    // The damage goes in turn to the volume descriptor, the root directory and the sector after
    // it, 50 rounds each.
    const uint32_t targets[] = {16, base.root_lba, base.root_lba + 1};
    for (int round = 0; round < 150; ++round) {
        disc_fixture::IsoImage iso = base;
        const uint32_t sec = targets[round % 3];
        const int flips = 1 + int(rng() % 40);
        for (int i = 0; i < flips; ++i) {
            uint32_t off = rng() % 2048;
            // Offsets 156 to 189 cover the 34-byte root record alone, so the descriptor's
            // identifier stays intact and the reader goes on to use the damaged root.
            if (sec == 16) off = 156 + rng() % 34;  // the root record inside the descriptor
            iso.sector(sec)[off] = uint8_t(rng());
        }
        disc_test::write_bytes(dir.path / "c.iso", iso.sectors);
        ImageReader r;
        ASSERT_TRUE(r.Open(dir.str("c.iso")));
        for (const auto& e : r.ListFiles("")) {
            std::vector<uint8_t> buf(4096);
            // A damaged entry may claim a huge size, so the request is limited to the buffer's
            // 4096 bytes. The result is ignored: any count will do as long as the call returns.
            r.ReadFile(e, 0, buf.data(), buf.size());
            r.ListFiles(e.name);
        }
        ISOFileEntry e;
        r.FindFile("DATA/FILE.BIN", &e);
        uint32_t size = 0;
        std::string name;
        uint8_t* body = psx_read_disc_boot_image("", dir.str("c.iso"), &size, &name);
        // Null is an accepted outcome. A body that is returned must respect the size limit and be
        // freed here.
        if (body) {
            EXPECT_LE(size, kDiscBootBodyLimit);
            std::free(body);
        }
    }
}

TEST(DiscRobustness, RandomCueSheets) {
    TempDir dir;
    disc_test::write_bytes(dir.path / "a.bin", std::vector<uint8_t>(2352 * 20, 0));
    const char* words[] = {
        "FILE",       "TRACK", "INDEX",      "PREGAP",   "POSTGAP",  "\"a.bin\"",      "a.bin", "BINARY",
        "MODE2/2352", "AUDIO", "MODE1/2048", "00:00:00", "00:02:00", "99:59:74",       "-1",    "01",
        "00",         "02",    "\"",         "\r",       "../a.bin", "99999999999999", ":",     "REM"};
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int lines = 1 + int(rng() % 12);
        for (int l = 0; l < lines; ++l) {
            const int n = 1 + int(rng() % 5);
            for (int w = 0; w < n; ++w) {
                text += words[rng() % (sizeof words / sizeof *words)];
                // About one word in four is joined to the next, giving tokens such as "TRACK01" as
                // well as separated ones.
                text += (rng() % 4) ? " " : "";
            }
            text += "\n";
        }
        disc_test::write_text(dir.path / "r.cue", text);
        CueSheet s = parse_cue_sheet(dir.path / "r.cue");
        // The parser's result is checked before Open, so even a sheet that is refused later must
        // not hold a track that points outside its file list.
        for (const CueTrack& t : s.tracks) ASSERT_LT(t.file_index, s.files.size()) << text;
        ImageReader r;
        // Refusal is a valid result; a sheet that does open has to satisfy the span tiling.
        if (r.Open(dir.str("r.cue"))) {
            uint32_t at = 0;
            for (const ImageSpan& sp : r.spans) {
                ASSERT_EQ(sp.start_lba, at) << text;
                at += sp.sector_count;
            }
            ASSERT_EQ(at, r.GetSectorCount()) << text;
            uint8_t buf[2352];
            // A gap of 99:59:74 is 449,999 sectors long, so reading stops below LBA 400 and takes
            // every seventh sector, at most 58 reads.
            for (uint32_t lba = 0; lba < r.GetSectorCount() && lba < 400; lba += 7) r.ReadRawSector(lba, buf);
        }
        // Only the return matters here, whatever path comes back.
        PSXMorvekV4::resolve_disc_path(dir.path / "r.cue");
    }
}
