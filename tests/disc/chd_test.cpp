// CHD images: written by the test writer from the fixture disc with every
// codec, they must read back sector for sector like the BIN/CUE; the track
// metadata rules and damaged files are checked against the reader.
#include "chd_test_writer.h"
#include "disc_test_util.h"
#include "morvek_chd.h"
#include "morvek_image.h"

#include <cstring>
#include <random>

#include <zlib.h>

using namespace morvek_image;
using disc_test::TempDir;

namespace {

// Sectors whose user bytes carry their LBA, as `type` stores them.
chd_test::Track marked_track(const std::string& type, uint32_t frames, uint32_t first_lba, uint8_t tag) {
    chd_test::Track t;
    t.type = type;
    t.frames = frames;
    t.sectors.assign(size_t(frames) * 2352, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t* s = &t.sectors[size_t(i) * 2352];
        const uint32_t lba = first_lba + i;
        for (uint32_t b = 0; b < 2352; ++b) s[b] = uint8_t(b * 13 + lba * 7 + tag);
        s[0] = tag;
        std::memcpy(s + 1, &lba, 4);
    }
    return t;
}

chd_test::Options codecs(std::vector<std::string> list) {
    chd_test::Options o;
    o.codecs = std::move(list);
    return o;
}

struct Written {
    std::string path;
    chd_test::Layout layout;
};

Written write(const TempDir& dir, const std::string& name, const std::vector<chd_test::Track>& tracks,
              const chd_test::Options& opt) {
    Written w;
    w.path = dir.str(name);
    std::string err;
    EXPECT_TRUE(chd_test::write_chd(w.path, tracks, opt, &w.layout, &err)) << err;
    return w;
}

}  // namespace

// Every sector of the fixture disc (data track, then an audio track with a
// stored two-second pregap) reads back equal through each codec.
TEST(ChdImage, FixtureDiscReadsBackLikeTheBinCueWithEveryCodec) {
    TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir, 60);
    ImageReader cue;
    ASSERT_TRUE(cue.Open(fx.set.cue_path));
    const std::vector<chd_test::Track> tracks = chd_test::tracks_from_reader(cue);
    ASSERT_EQ(tracks.size(), 2u);

    struct Case {
        std::vector<std::string> codecs;
        int expect_codec;  // a codec index some hunk must use, -1 for none
    };
    const Case cases[] = {
        {{"cdzl"}, 0}, {{"cdlz"}, 0}, {{"cdzs"}, 0}, {{"cdfl"}, 0}, {{"cdlz", "cdzl", "cdfl"}, 0},
        {{"zlib"}, 0}, {{"lzma"}, 0}, {{"zstd"}, 0}, {{"flac"}, 0}, {{}, -1},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& s : c.codecs) label += s + " ";
        SCOPED_TRACE(label.empty() ? "uncompressed" : label);
        const Written w = write(dir, "game.chd", tracks, codecs(c.codecs));
        if (c.expect_codec >= 0) { EXPECT_GT(w.layout.by_codec[c.expect_codec], 0u); }
        ImageReader chd;
        ASSERT_TRUE(chd.Open(w.path)) << chd.OpenError();
        ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
        ASSERT_EQ(chd.TrackCount(), 2);
        for (int t = 1; t <= 2; ++t) {
            EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t));
            EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t));
            EXPECT_EQ(chd.TrackIsAudio(t), cue.TrackIsAudio(t));
        }
        EXPECT_EQ(chd.GetVolumeID(), cue.GetVolumeID());
        uint8_t a[2352], b[2352];
        for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
            ASSERT_TRUE(cue.ReadRawSector(lba, a));
            ASSERT_TRUE(chd.ReadRawSector(lba, b)) << lba;
            ASSERT_EQ(0, std::memcmp(a, b, 2352)) << "raw sector " << lba;
            ASSERT_TRUE(cue.ReadSector(lba, a));
            ASSERT_TRUE(chd.ReadSector(lba, b));
            if (!cue.TrackIsAudio(2) || lba < cue.TrackPregapLBA(2)) {
                ASSERT_EQ(0, std::memcmp(a, b, 2048)) << "user sector " << lba;
            }
        }
        EXPECT_FALSE(chd.ReadRawSector(cue.GetSectorCount(), b));
        uint8_t da[32], db[32];
        ASSERT_TRUE(cue.Identity(da));
        ASSERT_TRUE(chd.Identity(db));
        EXPECT_EQ(0, std::memcmp(da, db, 32));
    }
}

// The layout cases of the track metadata: pregaps stored or not, postgaps,
// the four-frame track padding and the older item form.
TEST(ChdImage, TrackMetadataLayout) {
    TempDir dir;
    struct Case {
        const char* name;
        bool pregap_stored;
        uint32_t postgap;
        bool old_items;
        uint32_t sector_count, t2_pregap_lba, t2_start_lba;
    };
    const Case cases[] = {
        {"stored pregap", true, 0, false, 2001, 1001, 1151},
        {"pregap not stored", false, 0, false, 2151, 1001, 1151},
        {"postgap on the last track", true, 150, false, 2151, 1001, 1151},
        {"older items", true, 0, true, 2001, 1001, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<chd_test::Track> tr = {marked_track("MODE2_RAW", 1001, 0, 1), marked_track("AUDIO", 1000, 1001, 2)};
        tr[1].pregap = 150;
        tr[1].pgtype = c.pregap_stored ? "VAUDIO" : "AUDIO";
        tr[1].postgap = c.postgap;
        chd_test::Options o = codecs({"cdzl"});
        o.old_metadata = c.old_items;
        const Written w = write(dir, "t.chd", tr, o);
        ImageReader r;
        ASSERT_TRUE(r.Open(w.path)) << r.OpenError();
        EXPECT_EQ(r.GetSectorCount(), c.sector_count);
        EXPECT_EQ(r.TrackPregapLBA(2), c.t2_pregap_lba);
        EXPECT_EQ(r.TrackStartLBA(2), c.t2_start_lba);
        EXPECT_TRUE(r.TrackIsAudio(2));
        EXPECT_FALSE(r.TrackIsAudio(1));
        // Track 2's first stored frame is CHD frame 1,004 (1,001 rounded up to four).
        ASSERT_TRUE(r.chd);
        EXPECT_EQ(r.chd->extents[c.pregap_stored ? 1 : 2].chd_frame, 1004u);
        uint8_t raw[2352];
        const uint32_t first_stored = c.pregap_stored || c.old_items ? 1001 : 1151;
        if (!c.pregap_stored && !c.old_items) {
            ASSERT_TRUE(r.ReadRawSector(1001, raw));
            for (uint8_t v : raw) ASSERT_EQ(v, 0);
        }
        // Audio comes back with little-endian samples, the CHD stores them big-endian.
        ASSERT_TRUE(r.ReadRawSector(first_stored, raw));
        for (uint32_t b = 0; b < 2352; b += 2) {
            ASSERT_EQ(raw[b], tr[1].sectors[b + 1]);
            ASSERT_EQ(raw[b + 1], tr[1].sectors[b]);
        }
        if (c.postgap) {
            ASSERT_TRUE(r.ReadRawSector(c.sector_count - 1, raw));
            for (uint8_t v : raw) ASSERT_EQ(v, 0);
        }
        EXPECT_FALSE(r.ReadRawSector(c.sector_count, raw));
    }
}

// A one-track MODE2_RAW image: user data from offset 24. Shorter sector
// types keep their bytes at the frame's start; the raw reads that can be
// rebuilt exactly are.
TEST(ChdImage, SectorTypes) {
    TempDir dir;
    {
        const Written w = write(dir, "m2.chd", {marked_track("MODE2_RAW", 1000, 0, 5)}, codecs({"cdlz"}));
        ImageReader r;
        ASSERT_TRUE(r.Open(w.path)) << r.OpenError();
        EXPECT_EQ(r.GetSectorCount(), 1000u);
        EXPECT_EQ(r.TrackCount(), 1);
        EXPECT_FALSE(r.TrackIsAudio(1));
        uint8_t buf[2048];
        ASSERT_TRUE(r.ReadSector(999, buf));
        const chd_test::Track t = marked_track("MODE2_RAW", 1000, 0, 5);
        EXPECT_EQ(0, std::memcmp(buf, &t.sectors[999 * 2352 + 24], 2048));
    }
    // Cooked types: user data at the frame's start (MODE2 keeps the 8-byte subheader first).
    uint8_t user[2048];
    for (int i = 0; i < 2048; ++i) user[i] = uint8_t(i * 3 + 1);
    struct Case {
        const char* type;
        size_t user_at;
        bool raw_rebuilt;
    };
    const Case cases[] = {{"MODE1", 0, true},        {"MODE1_RAW", 16, true},   {"MODE2", 8, true},
                          {"MODE2_FORM1", 0, false}, {"MODE2_FORM2", 0, false}, {"MODE2_FORM_MIX", 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        chd_test::Track t;
        t.type = c.type;
        t.frames = 20;
        t.sectors.assign(20 * 2352, 0);
        std::vector<uint8_t> raw_expect(20 * 2352);
        for (uint32_t lba = 0; lba < 20; ++lba) {
            uint8_t* s = &t.sectors[lba * 2352];
            uint8_t* e = &raw_expect[lba * 2352];
            uint8_t u[2048];
            std::memcpy(u, user, 2048);
            u[0] = uint8_t(lba);
            uint8_t sub[4] = {0, 0, 0x08, 0};
            if (c.user_at == 8) {
                disc_fixture::encode_mode2_form1(lba, sub, u, e);
                std::memcpy(s, e + 16, 2336);
            } else if (std::string(c.type) == "MODE1_RAW") {
                disc_fixture::encode_mode1(lba, u, e);
                std::memcpy(s, e, 2352);
            } else {
                disc_fixture::encode_mode1(lba, u, e);
                std::memcpy(s, u, 2048);
            }
        }
        const Written w = write(dir, "c.chd", {t}, codecs({"cdzl"}));
        ImageReader r;
        ASSERT_TRUE(r.Open(w.path)) << r.OpenError();
        for (uint32_t lba = 0; lba < 20; ++lba) {
            uint8_t buf[2352];
            ASSERT_TRUE(r.ReadSector(lba, buf));
            EXPECT_EQ(buf[0], uint8_t(lba));
            EXPECT_EQ(0, std::memcmp(buf + 1, user + 1, 2047));
            EXPECT_EQ(r.ReadRawSector(lba, buf), c.raw_rebuilt);
            if (c.raw_rebuilt) { EXPECT_EQ(0, std::memcmp(buf, &raw_expect[lba * 2352], 2352)) << lba; }
        }
    }
}

// Metadata and header problems are refused at open, with a reason.
TEST(ChdImage, RefusedImages) {
    TempDir dir;
    const std::vector<chd_test::Track> two = {marked_track("MODE1_RAW", 40, 0, 1), marked_track("AUDIO", 40, 40, 2)};
    struct Case {
        const char* name;
        std::vector<chd_test::Track> tracks;
        std::vector<std::string> metadata;
        uint32_t hunk_bytes;
        std::vector<std::string> codecs;
    };
    const Case cases[] = {
        {"track numbers skip",
         two,
         {"", "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:40 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
         0,
         {"cdzl"}},
        {"type in lower case",
         two,
         {"TRACK:1 TYPE:mode1_raw SUBTYPE:NONE FRAMES:40 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
         0,
         {"cdzl"}},
        {"fewer than eight fields", two, {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:40"}, 0, {"cdzl"}},
        {"no frames",
         two,
         {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
         0,
         {"cdzl"}},
        {"negative gap",
         two,
         {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:40 PREGAP:-1 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
         0,
         {"cdzl"}},
        {"past the address space",
         two,
         {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:40 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:2147483647",
          "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:40 PREGAP:2147483647 PGTYPE:AUDIO PGSUB:NONE POSTGAP:2147483647"},
         0,
         {"cdzl"}},
        {"more frames than stored",
         two,
         {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:400 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
         0,
         {"cdzl"}},
        {"no track metadata", {}, {}, 0, {"cdzl"}},
        {"hard-disk hunks", two, {}, 4096, {"zlib"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chd_test::Options o = codecs(c.codecs);
        o.metadata_text = c.metadata;
        o.hunk_bytes = c.hunk_bytes;
        std::vector<uint8_t> bytes;
        std::string err;
        if (c.tracks.empty()) {
            // The writer needs frames to store; keep them but drop the items.
            chd_test::Layout lay;
            ASSERT_TRUE(chd_test::build_chd(two, o, &bytes, &lay, &err)) << err;
            std::memset(&bytes[48], 0, 8);
        } else {
            ASSERT_TRUE(chd_test::build_chd(c.tracks, o, &bytes, nullptr, &err)) << err;
        }
        disc_test::write_bytes(dir.path / "bad.chd", bytes);
        ImageReader r;
        EXPECT_FALSE(r.Open(dir.str("bad.chd")));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_FALSE(r.OpenError().empty());
        uint8_t buf[2352];
        EXPECT_FALSE(r.ReadRawSector(0, buf));
    }
    // Not a CHD at all, another version, and a missing file.
    disc_test::write_text(dir.path / "text.chd", "hello, this is not a compressed image at all........");
    ImageReader r;
    EXPECT_FALSE(r.Open(dir.str("text.chd")));
    EXPECT_NE(r.OpenError().find("not a CHD"), std::string::npos) << r.OpenError();
    std::vector<uint8_t> v4;
    ASSERT_TRUE(chd_test::build_chd(two, codecs({"cdzl"}), &v4, nullptr, nullptr));
    v4[15] = 4;
    disc_test::write_bytes(dir.path / "v4.chd", v4);
    EXPECT_FALSE(r.Open(dir.str("v4.chd")));
    EXPECT_NE(r.OpenError().find("version 4"), std::string::npos) << r.OpenError();
    EXPECT_FALSE(r.Open(dir.str("missing.chd")));
}

// A read error invalidates the cached hunk, so a read of another sector of
// the same hunk decodes it again; a hunk that decompresses to more than its
// size is cut at the size and refused by its check value.
TEST(ChdImage, DamagedHunksFailTheirReadsOnly) {
    TempDir dir;
    const chd_test::Track t = marked_track("MODE2_RAW", 64, 0, 9);
    for (const char* codec : {"cdzl", "cdlz", "cdzs", "cdfl", "zlib", "zstd"}) {
        SCOPED_TRACE(codec);
        chd_test::Options o = codecs({codec});
        o.self_refs = false;
        o.mangle = [&](uint32_t hunk, uint8_t type, std::vector<uint8_t>& bytes) {
            if (hunk != 2 || type != 0) return;
            if (std::string(codec) == "zlib") {
                // A deflate stream of 64 hunks' worth of bytes in place of the hunk.
                std::vector<uint8_t> big(size_t(8 * 2448) * 64, 0x5A);
                z_stream z{};
                deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                bytes.assign(deflateBound(&z, uLong(big.size())), 0);
                z.next_in = big.data(), z.avail_in = uInt(big.size());
                z.next_out = bytes.data(), z.avail_out = uInt(bytes.size());
                deflate(&z, Z_FINISH);
                bytes.resize(bytes.size() - z.avail_out);
                deflateEnd(&z);
            } else {
                bytes[bytes.size() / 2] ^= 0x40;
            }
        };
        const Written w = write(dir, "d.chd", {t}, o);
        ImageReader r;
        ASSERT_TRUE(r.Open(w.path)) << r.OpenError();
        uint8_t buf[2352];
        EXPECT_TRUE(r.ReadRawSector(8, buf));  // hunk 1
        EXPECT_FALSE(r.ReadRawSector(16, buf));  // hunk 2
        EXPECT_EQ(r.chd->cached_hunk, -1);
        EXPECT_FALSE(r.ReadRawSector(17, buf));
        EXPECT_TRUE(r.ReadRawSector(24, buf));
        EXPECT_EQ(0, std::memcmp(buf, &t.sectors[24 * 2352], 2352));
    }
}

// Randomised damage anywhere in the file (header, metadata, hunks, map):
// the open refuses with a reason or the image opens, and then every read
// either fails or returns the original bytes. Run under the sanitizer build
// this also shows that no read leaves its buffers.
TEST(ChdImage, RandomDamageStaysInBoundsAndNeverReturnsWrongBytes) {
    TempDir dir;
    std::vector<chd_test::Track> tracks = {marked_track("MODE2_RAW", 45, 0, 3), marked_track("AUDIO", 30, 45, 4)};
    // Silent audio frames make repeats of earlier hunks.
    std::fill(tracks[1].sectors.begin() + 2352 * 5, tracks[1].sectors.end(), 0);
    tracks[1].pregap = 2;
    tracks[1].pgtype = "VAUDIO";
    ImageReader clean_reader;
    std::vector<std::vector<uint8_t>> clean;
    std::mt19937 rng(4242);
    int opened = 0, refused = 0;
    for (const std::vector<std::string>& set : std::vector<std::vector<std::string>>{
             {"cdlz", "cdzl", "cdfl"}, {"cdzs"}, {"zlib", "lzma"}, {"flac", "zstd"}, {}}) {
        chd_test::Options o = codecs(set);
        o.frames_per_hunk = 4;
        std::vector<uint8_t> base;
        chd_test::Layout lay;
        ASSERT_TRUE(chd_test::build_chd(tracks, o, &base, &lay, nullptr));
        if (!set.empty() && set[0] == "cdlz") { EXPECT_GT(lay.self_refs, 0u); }
        disc_test::write_bytes(dir.path / "ok.chd", base);
        ASSERT_TRUE(clean_reader.Open(dir.str("ok.chd"))) << clean_reader.OpenError();
        clean.assign(clean_reader.GetSectorCount(), std::vector<uint8_t>(2352));
        for (uint32_t l = 0; l < clean.size(); ++l) ASSERT_TRUE(clean_reader.ReadRawSector(l, clean[l].data()));
        clean_reader.Close();
        const std::pair<uint64_t, uint64_t> zones[] = {{0, 124},
                                                       {lay.metadata_begin, lay.metadata_end},
                                                       {lay.hunks_begin, lay.hunks_end},
                                                       {lay.map_begin, lay.map_end}};
        for (int round = 0; round < 160; ++round) {
            std::vector<uint8_t> bytes = base;
            const auto& z = zones[round % 4];
            if (z.second <= z.first) continue;
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i) bytes[z.first + rng() % (z.second - z.first)] ^= uint8_t(1 + rng() % 255);
            if (round % 17 == 0) bytes.resize(size_t(rng() % bytes.size()));
            disc_test::write_bytes(dir.path / "x.chd", bytes);
            ImageReader r;
            if (!r.Open(dir.str("x.chd"))) {
                EXPECT_FALSE(r.OpenError().empty());
                ++refused;
                continue;
            }
            ++opened;
            uint8_t buf[2352];
            const uint32_t n = r.GetSectorCount();
            for (uint32_t l = 0; l < n + 2; ++l) {
                if (!r.ReadRawSector(l, buf)) continue;
                // Metadata damage may move the layout; compare only when it did not. An
                // uncompressed file keeps no check values, so its damaged hunks read as stored.
                const bool checked = !set.empty() || round % 4 != 2;
                if (checked && n == clean.size() && r.TrackCount() == 2 && r.TrackStartLBA(2) == 47) {
                    ASSERT_EQ(0, std::memcmp(buf, clean[l].data(), 2352)) << "round " << round << " lba " << l;
                }
                r.ReadSector(l, buf);
            }
        }
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

// The container alone: metadata items are found by tag and index, and the
// lookup of a missing item says so with its own code.
TEST(ChdFile, MetadataLookup) {
    TempDir dir;
    const Written w =
        write(dir, "m.chd", {marked_track("MODE1_RAW", 8, 0, 1), marked_track("AUDIO", 8, 8, 2)}, codecs({"cdzl"}));
    morvek_chd::chd_file* f = nullptr;
    ASSERT_EQ(morvek_chd::chd_open(w.path.c_str(), morvek_chd::CHD_OPEN_READ, nullptr, &f), morvek_chd::CHDERR_NONE);
    char text[256] = {};
    uint32_t len = 0;
    ASSERT_EQ(morvek_chd::chd_get_metadata(f, morvek_chd::CDROM_TRACK_METADATA2_TAG, 1, text, 255, &len),
              morvek_chd::CHDERR_NONE);
    EXPECT_EQ(std::string(text).substr(0, 20), "TRACK:2 TYPE:AUDIO S");
    EXPECT_EQ(len, std::strlen(text) + 1);
    EXPECT_EQ(morvek_chd::chd_get_metadata(f, morvek_chd::CDROM_TRACK_METADATA2_TAG, 2, text, 255, &len),
              morvek_chd::CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(morvek_chd::chd_get_metadata(f, morvek_chd::CDROM_TRACK_METADATA_TAG, 0, text, 255, &len), 19);
    EXPECT_EQ(morvek_chd::chd_get_header(f)->hunkbytes, 8u * 2448);
    EXPECT_EQ(morvek_chd::chd_get_header(f)->totalhunks, 2u);
    std::vector<uint8_t> hunk(8 * 2448);
    EXPECT_EQ(morvek_chd::chd_read(f, 2, hunk.data()), morvek_chd::CHDERR_HUNK_OUT_OF_RANGE);
    EXPECT_EQ(morvek_chd::chd_read(f, 1, hunk.data()), morvek_chd::CHDERR_NONE);
    morvek_chd::chd_close(f);
}
