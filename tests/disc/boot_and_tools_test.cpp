/*
 * Builds small ISO images in temporary folders and checks what the boot-image reader and the disc
 * tools make of them. The reader tests call the library directly, with helpers that lay out files
 * and then falsify directory records in memory before the image is written. The sector tests
 * recompute checksums and parity with arithmetic of their own instead of comparing stored bytes.
 * The tool tests run the built disc-probe and kv-mkdisc programs through the shell and judge them
 * by output, exit status and the files they leave, so those programs must be built first.
 */
#include "disc_test_util.h"
#include "morvek_cd_sector.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using disc_test::TempDir;

namespace {

// Returns the path of the written image. A second image in the same folder needs another leaf, or
// it replaces the first. EXPECT is used because ASSERT cannot return from a function that yields a
// value.
std::string make_iso(const TempDir& dir, const std::vector<disc_fixture::FileSpec>& files,
                     const std::string& leaf = "b.iso") {
    disc_fixture::IsoImage iso;
    std::string err;
    EXPECT_TRUE(disc_fixture::build_iso("BOOT", files, &iso, &err)) << err;
    disc_test::write_bytes(dir.path / leaf, iso.sectors);
    return dir.str(leaf);
}

disc_fixture::FileSpec cnf(const std::string& text) {
    return {"SYSTEM.CNF", std::vector<uint8_t>(text.begin(), text.end())};
}

// Fills the file with a counting pattern rather than a real header: seed 1 gives 1, 14, 27 and so
// on, modulo 256.
std::vector<uint8_t> exe_of(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(seed + i * 13);
    return v;
}

// Sets the size the root directory's record of `name` claims (both byte
// orders), leaving the file's data as it is.
void claim_size(disc_fixture::IsoImage* iso, const char* name, uint32_t size) {
    // Each directory record starts with its own length, and a zero length ends the walk. The name
    // starts at byte 33; only strlen(name) bytes are compared, so a version suffix on the disc
    // does not stop a match.
    uint8_t* root = iso->sector(iso->root_lba);
    const size_t len = std::strlen(name);
    for (size_t e = 0; e < 2048 && root[e]; e += root[e]) {
        if (std::memcmp(root + e + 33, name, len) == 0) {
            // Bytes 10 to 13 hold the size little-endian and 14 to 17 big-endian: i = 0 puts the
            // low byte at both 10 and 17.
            for (int i = 0; i < 4; ++i) root[e + 10 + i] = root[e + 17 - i] = uint8_t(size >> (8 * i));
        }
    }
}

}  // namespace

// The cases fix the parsing rules: the device prefix matches in either case, leading separators
// go, inner backslashes become slashes, and the name stops at a semicolon or space. A path of
// separators alone gives an empty name, and a BOOT2 line does not override BOOT.
TEST(BootImage, BootNameFromSystemCnf) {
    struct C {
        const char* text;
        const char* want;
    } cases[] = {
        {"BOOT = cdrom:\\EXE\\MAIN.EXE;1\r\n", "EXE/MAIN.EXE"},
        {"BOOT = CDROM:\\MAIN.EXE;1", "MAIN.EXE"},
        {"BOOT=cdrom:MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:\\\\/ SLUS", ""},
        {"no boot line here", ""},
        {"BOOT = cdrom:\\A.EXE;1\nBOOT2 = cdrom:\\B.EXE", "A.EXE"},
    };
    for (const C& c : cases) EXPECT_EQ(psx_disc_boot_name(c.text, std::strlen(c.text)), c.want) << c.text;
    std::string longname = "BOOT = cdrom:\\" + std::string(80, 'X');
    // Of the 80 X characters 65 are kept, so an overlong name is cut rather than refused.
    EXPECT_EQ(psx_disc_boot_name(longname.data(), longname.size()).size(), 65u);
    EXPECT_EQ(psx_disc_last_component("a/b\\c.exe"), "c.exe");
    EXPECT_EQ(psx_disc_last_component("plain"), "plain");
}

// The first argument is a local path whose names are tried on the disc before the one in
// SYSTEM.CNF. The result is the file without its first 2048 bytes, in a buffer the caller must
// release with std::free.
TEST(BootImage, CandidatesAndLimits) {
    TempDir dir;
    std::vector<uint8_t> main_exe = exe_of(4096, 1);
    std::string disc = make_iso(dir, {cnf("BOOT = cdrom:\\EXE\\MAIN.EXE;1\r\n"),
                                      {"EXE/MAIN.EXE", main_exe},
                                      {"LOCAL.EXE", exe_of(2049, 2)},
                                      {"TINY.EXE", exe_of(2048, 3)}});
    uint32_t size = 77;
    std::string name = "untouched";
    uint8_t* body = psx_read_disc_boot_image("", disc, &size, &name);
    ASSERT_TRUE(body);
    EXPECT_EQ(name, "EXE/MAIN.EXE");
    // 4096 bytes less the 2048-byte header.
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(0, std::memcmp(body, main_exe.data() + 2048, 2048));
    std::free(body);

    // The disc has no folder named disc, so the bare file name is what matches. Its 2049 bytes
    // leave the smallest body there can be, one byte.
    body = psx_read_disc_boot_image("build/disc/LOCAL.EXE", disc, &size, &name);
    ASSERT_TRUE(body);
    EXPECT_EQ(name, "LOCAL.EXE");
    EXPECT_EQ(size, 1u);
    std::free(body);

    // A candidate that is a folder is passed over; the local folder/name pair.
    body = psx_read_disc_boot_image("x/EXE", disc, &size, &name);
    // EXE names a directory here, so the search goes on to the SYSTEM.CNF entry.
    ASSERT_TRUE(body);
    EXPECT_EQ(name, "EXE/MAIN.EXE");
    std::free(body);
    body = psx_read_disc_boot_image("build/EXE/MAIN.EXE", disc, &size, &name);
    ASSERT_TRUE(body);
    EXPECT_EQ(name, "EXE/MAIN.EXE");  // the bare name misses, folder/name hits
    std::free(body);

    // Marker values show that a refused read leaves both outputs as they were. A file of exactly
    // 2048 bytes is all header and has no body to return.
    size = 5;
    name = "keep";
    EXPECT_EQ(
        psx_read_disc_boot_image("TINY.EXE", make_iso(dir, {{"TINY.EXE", exe_of(2048, 3)}}, "t.iso"), &size, &name),
        nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(psx_read_disc_boot_image("", "", &size, &name), nullptr);
    EXPECT_EQ(psx_read_disc_boot_image("", dir.str("missing.iso"), &size, &name), nullptr);

    // No SYSTEM.CNF: local names still work.
    std::string plain = make_iso(dir, {{"GAME.EXE", exe_of(3000, 4)}}, "p.iso");
    // 3000 - 2048 = 952 bytes of body.
    body = psx_read_disc_boot_image("/GAME.EXE", plain, &size, &name);
    ASSERT_TRUE(body);
    EXPECT_EQ(size, 952u);
    std::free(body);
}

TEST(BootImage, SizeFromTheDiscIsCappedAtWhatRamHolds) {
    TempDir dir;
    disc_fixture::IsoImage iso;
    std::string err;
    ASSERT_TRUE(
        disc_fixture::build_iso("B", {cnf("BOOT = cdrom:\\BIG.EXE;1"), {"BIG.EXE", exe_of(4096, 9)}}, &iso, &err));
    // Claim a size far beyond guest RAM in the directory record.
    claim_size(&iso, "BIG.EXE", kDiscBootBodyLimit + 4096);
    // claim_size edits only the image in memory, so the file has to be written after it. Even
    // without the 2048-byte header, the claimed size is still 2048 over the limit.
    disc_test::write_bytes(dir.path / "big.iso", iso.sectors);
    uint32_t size = 0;
    std::string name;
    EXPECT_EQ(psx_read_disc_boot_image("", dir.str("big.iso"), &size, &name), nullptr);
}

TEST(BootImage, ExecutableRunningPastTheImageEndIsAShortRead) {
    // The record claims three more sectors than the image holds: the read
    // comes back short and the disc's copy is refused, not cut.
    TempDir dir;
    disc_fixture::IsoImage iso;
    std::string err;
    ASSERT_TRUE(
        disc_fixture::build_iso("S", {cnf("BOOT = cdrom:\\CUT.EXE;1"), {"CUT.EXE", exe_of(4096, 5)}}, &iso, &err));
    // The claim becomes 4096 + 6144 = 10,240 bytes, five sectors for a file that was laid down in
    // two.
    claim_size(&iso, "CUT.EXE", 4096 + 3 * 2048);
    disc_test::write_bytes(dir.path / "cut.iso", iso.sectors);
    uint32_t size = 9;
    std::string name = "keep";
    EXPECT_EQ(psx_read_disc_boot_image("", dir.str("cut.iso"), &size, &name), nullptr);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(name, "keep");
}

// Every P column and Q diagonal is a Reed-Solomon codeword over GF(2^8)
// (x^8+x^4+x^3+x^2+1): both syndromes vanish. Mode 2 parity covers a zero header.
static void expect_parity_syndromes_zero(const uint8_t* s) {
    // Multiplies by x in the field: shift left, and when a bit falls out, fold it back with 0x1D.
    // For example 0x80 becomes 0x1D.
    auto mul2 = [](uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); };
    // The copy starts after the 12 sync bytes, so index 0 is the sector header and its first four
    // bytes are the ones zeroed for mode 2.
    std::vector<uint8_t> z(s + 12, s + 2352);
    if (s[15] == 2) std::memset(z.data(), 0, 4);
    // Each codeword is minors bytes spaced inc apart, wrapping at size, followed by two parity
    // bytes stored majors apart. The start index pairs neighbouring bytes: for major 3 it is 3
    // with mult 2, and 87 with mult 86.
    auto check = [&](uint32_t majors, uint32_t minors, uint32_t mult, uint32_t inc) {
        const uint32_t size = majors * minors;
        for (uint32_t major = 0; major < majors; ++major) {
            uint32_t index = (major >> 1) * mult + (major & 1);
            uint8_t s0 = 0, s1 = 0;
            for (uint32_t minor = 0; minor < minors; ++minor) {
                s0 ^= z[index];
                // Horner's scheme: s0 is the plain sum of the codeword, s1 its value at x, so the
                // parity bytes must be fed in last and in this order.
                s1 = uint8_t(mul2(s1) ^ z[index]);
                index += inc;
                if (index >= size) index -= size;
            }
            for (uint8_t p : {z[size + major], z[size + majors + major]}) {
                s0 ^= p;
                s1 = uint8_t(mul2(s1) ^ p);
            }
            ASSERT_EQ(s0, 0) << major;
            ASSERT_EQ(s1, 0) << major;
        }
    };
    // P covers 86 * 24 = 2064 bytes and adds 172. Q covers 52 * 43 = 2236, which is that data plus
    // the P parity, and its own 104 bytes end the sector at 2340 past the sync.
    check(86, 24, 2, 86);
    check(52, 43, 86, 88);
}

TEST(DiscWriter, EdcAndEccAreConsistent) {
    uint8_t user[2048];
    for (int i = 0; i < 2048; ++i) user[i] = uint8_t(i * 31 + 7);
    uint8_t s[2352];
    const uint8_t sub[4] = {1, 0, 0x08, 0};
    // User data lands at byte 24, after 12 sync bytes, 4 of header and the subheader stored twice.
    // The checksum run below spans 8 + 2048 + 4 = 2060 bytes.
    disc_fixture::encode_mode2_form1(1234, sub, user, s);
    EXPECT_EQ(0, std::memcmp(s + 24, user, 2048));
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x18);
    EXPECT_EQ(s[14], 0x34);  // 1234 + 150 = 00:18:34
    // A reflected CRC with its value appended little-endian leaves residue 0.
    EXPECT_EQ(disc_fixture::edc_compute(s + 16, 2060), 0u);

    expect_parity_syndromes_zero(s);
}

// The parity of random sectors of both modes, as the CHD reader rebuilds it.
TEST(DiscWriter, ParityOfRandomSectorsHasZeroSyndromes) {
    // A fixed seed gives the same sectors on every run, so a failing round can be repeated.
    std::mt19937 rng(77);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        uint8_t s[2352];
        for (uint8_t& b : s) b = uint8_t(rng());
        // Even rounds are mode 1, odd ones mode 2. The mode byte must be set before the parity is
        // generated, because it decides whether the header is covered.
        s[15] = uint8_t(1 + round % 2);
        morvek_image::cd_ecc_generate_for_mode(s);
        expect_parity_syndromes_zero(s);
    }
}

TEST(DiscProbe, PrintsTracksAndSystemCnf) {
    TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir, 75);
    std::string cmd = std::string(KV_BINARY_DIR) + "/tools/disc/disc-probe \"" + fx.set.cue_path + "\" 2>&1";
    // The command joins stderr to stdout, so notes and errors are searched too and shown when a
    // check fails.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("tracks: 2"), std::string::npos) << out;
    // Sector 0 is shown as 00:02:00 because disc time starts 150 frames earlier.
    EXPECT_NE(out.find("track 01 data  start 0 (00:02:00)"), std::string::npos) << out;
    EXPECT_NE(out.find("track 02 audio"), std::string::npos) << out;
    EXPECT_NE(out.find("volume id: KESTRAVOTEST"), std::string::npos) << out;
    EXPECT_NE(out.find("BOOT = cdrom:\\SLUS_000.01;1"), std::string::npos) << out;
    EXPECT_NE(out.find("pc 0x80010000"), std::string::npos) << out;
}

// Text from a disc is outside input: disc-probe shows it without passing
// terminal control bytes through.
TEST(DiscProbe, DiscTextIsPrintedWithoutControlBytes) {
    TempDir dir;
    // The literals are split because a hex escape takes every hex digit after it: B and 2 would
    // otherwise become part of the escape.
    std::string cnf_text =
        "BOOT = cdrom:\\A\x1b"
        "B.EXE;1\r\nTCB = 4\x9b"
        "2J\x07\r\n";
    disc_fixture::IsoImage iso;
    std::string err;
    ASSERT_TRUE(disc_fixture::build_iso("VOL", {cnf(cnf_text), {"AZB.EXE", disc_fixture::make_demo_exe()}}, &iso, &err))
        << err;
    uint8_t* root = iso.sector(iso.root_lba);
    // Swapping Z for ESC keeps the name's length, so the record stays valid and now matches the
    // name that SYSTEM.CNF gives.
    for (size_t e = 0; e < 2048 && root[e]; e += root[e])
        if (std::memcmp(root + e + 33, "AZB.EXE", 7) == 0) root[e + 34] = 0x1B;  // the name on disc holds ESC
    // Sector 16 is the primary volume descriptor, with the volume id at byte 40. The nine bytes
    // include ESC and DEL, which must each come out as a dot while the printable [2J stays.
    std::memcpy(iso.sector(16) + 40, "EV\x1b[2JIL\x7f", 9);
    disc_test::write_bytes(dir.path / "ctl.iso", iso.sectors);

    std::string cmd = std::string(KV_BINARY_DIR) + "/tools/disc/disc-probe \"" + dir.str("ctl.iso") + "\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("boot executable: A.B.EXE"), std::string::npos) << out;
    EXPECT_NE(out.find("volume id: EV.[2JIL."), std::string::npos) << out;
    for (char c : out) {
        // Where char is signed, 0x9b would be negative and slip past the 0x80 test, hence the
        // cast.
        const unsigned char u = static_cast<unsigned char>(c);
        EXPECT_FALSE((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F || u >= 0x80) << "byte " << int(u);
    }

    // A cue FILE name with a control byte, quoted in the resolution note.
    disc_test::write_text(dir.path / "lone.cue",
                          "FILE \"x\x1b[2J.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    cmd = std::string(KV_BINARY_DIR) + "/tools/disc/disc-probe \"" + dir.str("lone.cue") + "\" 2>&1";
    p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    out.clear();
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The exit status is not checked here; the cue's data file does not exist and only the note
    // matters.
    pclose(p);
    EXPECT_NE(out.find("note: The cue sheet \"lone.cue\" references files that are not next to it: \"x.[2J.bin\"."),
              std::string::npos)
        << out;
}

TEST(MkDisc, RefusesAnAudioLengthThatIsNotANumber) {
    TempDir dir;
    // nan compares false with any bound, so a plain range test would let it through; -1 and 601
    // lie outside the accepted range.
    for (const char* secs : {"nan", "-1", "601"}) {
        std::string cmd = std::string(KV_BINARY_DIR) + "/tools/disc/kv-mkdisc --demo --audio-seconds " + secs +
                          " - \"" + dir.str() + "\" x >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. Asking for exactly 2 also tells a
        // refusal from a tool the shell could not start, which gives 127.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << secs;
    }
}

// --raw-2448: every sector of the data and audio tracks, each followed by
// 96 subchannel bytes whose Q channel (bit 6) names the track, index and
// times with a valid CRC, and whose P flag marks the audio track's pause.
TEST(MkDisc, TheRaw2448DumpCarriesEachSectorAndItsPosition) {
    TempDir dir;
    const std::string cmd = std::string(KV_BINARY_DIR) +
                            "/tools/disc/kv-mkdisc --demo --audio-seconds 1 --raw-2448 - \"" + dir.str() +
                            "\" x >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A file that cannot be opened reads as an empty string, which then shows up in the size
    // check.
    auto bytes = [&](const std::string& name) {
        std::ifstream in(dir.path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string data = bytes("x.bin"), audio = bytes("x (Track 2).bin"), raw = bytes("x.raw");
    const size_t data_n = data.size() / 2352, audio_n = audio.size() / 2352;
    ASSERT_EQ(raw.size(), (data_n + audio_n) * 2448);
    struct Q {
        uint8_t b[12];
        bool p;
    };
    auto q_of = [&](size_t i) {
        Q q{};
        const char* sub = raw.data() + i * 2448 + 2352;
        // Each subchannel byte carries one Q bit, highest first, so 96 bytes pack into 12. Bits
        // 0,1,0,0,0,0,0,1 make 0x41.
        for (int k = 0; k < 96; ++k) q.b[k / 8] = uint8_t(q.b[k / 8] << 1 | ((uint8_t(sub[k]) >> 6) & 1));
        q.p = (uint8_t(sub[0]) & 0x80) != 0;
        return q;
    };
    auto crc_ok = [](const Q& q) {
        uint16_t crc = 0;
        for (int i = 0; i < 10; ++i) {
            crc ^= uint16_t(q.b[i] << 8);
            for (int k = 0; k < 8; ++k) crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        }
        // The CRC runs over the first ten Q bytes from a start value of 0 and is stored inverted,
        // high byte first.
        return uint16_t(~crc) == uint16_t(q.b[10] << 8 | q.b[11]);
    };
    // Times in frames; each a BCD minute, second and frame in the channel.
    struct Row {
        // The rows take the edges: the first and last data sector, the first pause sector and the
        // first sector of index 1. The absolute time is the sector plus 150; the relative time
        // counts from the track's index 1.
        size_t sector;
        uint8_t control_adr, track, index;
        uint32_t relative, absolute;
        bool pause;
    } const rows[] = {
        {0, 0x41, 0x01, 0x01, 0, 150, false},
        {data_n - 1, 0x41, 0x01, 0x01, uint32_t(data_n - 1), uint32_t(data_n + 149), false},
        {data_n, 0x01, 0x02, 0x00, 150, uint32_t(data_n + 150), true},  // the pause counts down
        {data_n + 150, 0x01, 0x02, 0x01, 0, uint32_t(data_n + 300), false},
    };
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sector);
        // The raw dump holds both tracks back to back, so a sector from data_n on is found in the
        // audio file at its number less data_n.
        const std::string& file = r.sector < data_n ? data : audio;
        const size_t in_file = r.sector < data_n ? r.sector : r.sector - data_n;
        EXPECT_EQ(raw.substr(r.sector * 2448, 2352), file.substr(in_file * 2352, 2352));
        const Q q = q_of(r.sector);
        EXPECT_TRUE(crc_ok(q));
        EXPECT_EQ(q.p, r.pause);
        // A minute is 60 * 75 = 4500 frames, so the pause's first relative time of 150 becomes
        // 00:02:00. Byte 6 is zero, and the CRC bytes are left to crc_ok.
        const uint8_t want[10] = {r.control_adr,
                                  r.track,
                                  r.index,
                                  bcd(r.relative / 4500),
                                  bcd(r.relative / 75 % 60),
                                  bcd(r.relative % 75),
                                  0,
                                  bcd(r.absolute / 4500),
                                  bcd(r.absolute / 75 % 60),
                                  bcd(r.absolute % 75)};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(q.b[i], want[i]) << "Q byte " << i;
    }
}

TEST(DiscWriter, LoadFolderRefusesWhatTheImageCannotHold) {
    // One folder level is all the image builder writes; a deeper file must
    // be reported, not dropped.
    TempDir dir;
    std::filesystem::create_directories(dir.path / "in" / "DATA" / "DEEP");
    disc_test::write_text(dir.path / "in" / "SYSTEM.CNF", "BOOT = cdrom:\\X.EXE;1\r\n");
    disc_test::write_text(dir.path / "in" / "DATA" / "A.BIN", "a");
    disc_test::write_text(dir.path / "in" / "DATA" / "DEEP" / "B.BIN", "b");
    std::vector<disc_fixture::FileSpec> files;
    std::string err;
    EXPECT_FALSE(disc_fixture::load_folder(dir.str("in"), &files, &err));
    // The error has to name the folder, so the user can tell what was refused.
    EXPECT_NE(err.find("DEEP"), std::string::npos) << err;

    std::filesystem::remove_all(dir.path / "in" / "DATA" / "DEEP");
    // Emptied so that the count below covers the second load alone.
    files.clear();
    ASSERT_TRUE(disc_fixture::load_folder(dir.str("in"), &files, &err)) << err;
    ASSERT_EQ(files.size(), 2u);
    // A directory is listed in no set order by std::filesystem, but this list must come in path
    // order, with forward slashes.
    EXPECT_EQ(files[0].path, "DATA/A.BIN");
    EXPECT_EQ(files[1].path, "SYSTEM.CNF");
}
