// A cartridge's identity on a cartridge console's model (this title's discs
// never take this road): the status each set of declarations gives, the
// archives chosen by mistake, the copier header left out of the digests,
// the messages with the game's requirement and notes, the game's loader,
// and PLAY held back until the needed dump is chosen.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "psx_host_hash.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Tests move a model between the cartridge road and the disc road by pointing its system at one or
// the other of these profiles; the rest of the model can stay the same.
const LauncherSystemProfile kSnes = {"snes", nullptr, 12};
const LauncherSystemProfile kIdentityPsx = {"psx", nullptr, 24};

using Bytes = std::vector<uint8_t>;

// Each pass writes two digits and a terminator, and the next pass overwrites that terminator. The
// last one starts at offset 38 and ends at index 40, which is why the buffer holds 41. The digits
// are lower case, the form the model's own SHA-1 text is compared with.
std::string sha1_hex(const Bytes& b) {
    uint8_t d[20];
    psx_sha1_compute(b.data(), b.size(), d);
    char out[41];
    for (int i = 0; i < 20; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// Value initialisation leaves every other field zero or null: no declared digest, no known dumps,
// no game callbacks and no chosen image. A test therefore adds just the declarations it is about.
// The title and noun set here appear in the expected messages.
LauncherModel cart_model() {
    LauncherModel m{};
    m.system = &kSnes;
    m.media_noun = "ROM";
    m.info.title = "Cart Game";
    return m;
}

TEST(RomIdentity, StatusFollowsTheDeclarationsAndTheKnownDumps) {
    const Bytes rom(4096, 0x5A);
    const uint32_t crc = crc32_compute(rom.data(), rom.size());
    uint8_t sha256[32];
    psx_sha256_compute(rom.data(), rom.size(), sha256);
    const std::string sha1 = sha1_hex(rom);
    // The declared SHA-1 is given in upper case while the model reports lower case, so the match
    // has to ignore case.
    std::string upper = sha1;
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    const char* sha1_list[1] = {upper.c_str()};
    // The fifth value marks a dump as supported and the last is a note for the player. The two
    // dumps with this ROM's CRC differ in that flag, so the flag alone moves the status between
    // verified and not.
    const MorvekLauncherCRomDump good{"Cart (USA)", crc, nullptr, nullptr, 1, nullptr};
    const MorvekLauncherCRomDump good_unsupported{"Cart (Beta)", crc, nullptr, nullptr, 0, "Betas crash."};
    const MorvekLauncherCRomDump other{"Other (USA)", 0x1234, nullptr, nullptr, 1, nullptr};
    struct Case {
        const char* what;
        bool crc_declared;
        uint32_t crc_value;
        bool sha256_declared, sha1_declared;
        std::vector<MorvekLauncherCRomDump> dumps;
        int32_t status;
        const char* message_start;
    };
    // Status 1 is a match, 2 means there is nothing to hold the file against, 3 is a recognised
    // dump when a different one is needed, and 4 is no match. An unsupported dump alone gives 2
    // because no supported dump exists to ask for. In the status 3 row the CRC 0x1234 is printed
    // padded to eight digits, as 00001234.
    const Case cases[] = {
        {"nothing declared", false, 0, false, false, {}, 2, ""},
        {"its CRC", true, crc, false, false, {}, 1, ""},
        {"its SHA-256 and an upper-case SHA-1", false, 0, true, true, {}, 1, ""},
        {"another CRC", true, 0xDEADBEEF, false, false, {}, 4, "This file matches no known dump: it may be"},
        {"a supported dump", false, 0, false, false, {good}, 1, ""},
        {"an unsupported dump beside a supported other",
         false,
         0,
         false,
         false,
         {good_unsupported, other},
         3,
         "This is Cart (Beta). Cart Game needs Other (USA) (CRC32 00001234). Betas crash."},
        {"an unsupported dump alone", false, 0, false, false, {good_unsupported}, 2, ""},
        {"a later supported match wins", false, 0, false, false, {good_unsupported, good}, 1, ""},
        {"no match but a supported other", false, 0, false, false, {other}, 4, "This file matches no known dump"},
    };
    for (const Case& c : cases) {
        LauncherModel m = cart_model();
        m.info.rom_crc32_present = c.crc_declared;
        m.info.rom_crc32 = c.crc_value;
        // The SHA-256 list is raw digest bytes with a count, while the SHA-1 list is an array of
        // hex strings. The comma keeps both assignments under the one condition.
        if (c.sha256_declared) m.info.rom_sha256_list = sha256, m.info.rom_sha256_count = 1;
        if (c.sha1_declared) m.info.rom_sha1_list = sha1_list, m.info.rom_sha1_count = 1;
        // The model points into the case's vector rather than owning the dumps, so the cases must
        // outlive it. For an empty vector the count of 0 is what matters, as the pointer may be
        // null.
        m.info.rom_dumps = c.dumps.data();
        m.info.rom_dump_count = int32_t(c.dumps.size());
        launcher_model_identify_rom(&m, rom.data(), rom.size());
        EXPECT_EQ(m.rom_status, c.status) << c.what << ": " << m.rom_message;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. An empty expected start matches any text, so those rows check the status alone.
        EXPECT_EQ(std::string(m.rom_message).rfind(c.message_start, 0), 0u) << c.what << ": " << m.rom_message;
        EXPECT_EQ(m.rom_sha1_hex, sha1) << "lower case";
    }
}

TEST(RomIdentity, ArchivesAreNamedAndHeadersLeftOutOfTheDigests) {
    struct Case {
        Bytes head;
        const char* kind;
    };
    // All four ZIP bytes count: PK followed by 1, 2 is not taken for an archive and falls through
    // to the ordinary mismatch.
    const Case cases[] = {
        {{'P', 'K', 3, 4}, "ZIP"},
        {{'P', 'K', 5, 6}, "ZIP"},
        {{'P', 'K', 7, 8}, "ZIP"},
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7-Zip"},
        {{'R', 'a', 'r', '!', 0x1A, 0x07}, "RAR"},
        {{0x1F, 0x8B}, "gzip"},
        {{'P', 'K', 1, 2}, nullptr},
    };
    for (const Case& c : cases) {
        LauncherModel m = cart_model();
        // The expected CRC stays 0, which none of these files has. Without the archive check they
        // would all end as status 4, so a 5 shows that the archive verdict comes first.
        m.info.rom_crc32_present = 1;  // an expectation the archive cannot meet
        Bytes file = c.head;
        file.resize(64, 0);
        launcher_model_identify_rom(&m, file.data(), file.size());
        if (c.kind) {
            EXPECT_EQ(m.rom_status, 5) << c.kind;
            EXPECT_EQ(std::string(m.rom_message), std::string("This is a ") + c.kind +
                                                      " archive, not a ROM. Extract it first, then select the ROM "
                                                      "file that was inside.");
        } else {
            EXPECT_EQ(m.rom_status, 4);
        }
    }
    LauncherModel tiny = cart_model();
    tiny.info.rom_crc32_present = 1;
    // This is the first half of the gzip mark. With a size of 1 the second byte must not be read,
    // and the file is judged as an ordinary mismatch.
    const uint8_t one = 0x1F;
    launcher_model_identify_rom(&tiny, &one, 1);
    EXPECT_EQ(tiny.rom_status, 4) << "gzip needs two bytes";

    // A 512-byte copier header and the 16-byte iNES header are skipped.
    Bytes body(2048, 0x11), with_header(512, 0xEE);
    // The header's 0xEE differs from the body's 0x11, so letting header bytes into the digest
    // would change the CRC. The file is 512 + 2048 = 2560 bytes.
    with_header.insert(with_header.end(), body.begin(), body.end());
    Bytes nes = {'N', 'E', 'S', 0x1A};
    nes.resize(16, 0);
    nes.insert(nes.end(), body.begin(), body.end());
    // Eight digits and the terminator. The CRC text is upper case, unlike the SHA-1 text.
    char want[9];
    std::snprintf(want, sizeof want, "%08X", crc32_compute(body.data(), body.size()));
    for (const Bytes* f : {&with_header, &nes}) {
        LauncherModel m = cart_model();
        launcher_model_identify_rom(&m, f->data(), f->size());
        EXPECT_STREQ(m.rom_crc32_hex, want);
    }
}

TEST(RomIdentity, MessagesCarryTheRequirementTheDescriptionAndTheGamesNote) {
    const Bytes rom(100, 1);
    // The remaining 31 bytes are zero, so the message must show "ab" followed by 62 zeros.
    uint8_t sha256[32] = {0xAB};
    LauncherModel m = cart_model();
    m.info.rom_sha256_list = sha256;
    m.info.rom_sha256_count = 1;
    m.info.rom_mismatch_note = "Use the 1.1 release.";
    // The callback writes its sentence into the buffer it is given and returns 1 to have it used.
    // For this ROM it yields "It is 100 bytes."
    m.info.rom_describe = [](void*, const uint8_t*, size_t n, char* out, size_t size) -> int32_t {
        std::snprintf(out, size, "It is %zu bytes.", n);
        return 1;
    };
    launcher_model_identify_rom(&m, rom.data(), rom.size());
    EXPECT_EQ(m.rom_status, 4);
    // The order is fixed: the verdict, the game's description, the requirement with its digest,
    // then the game's note.
    EXPECT_EQ(std::string(m.rom_message),
              "This file matches no known dump. It is 100 bytes. Cart Game needs the ROM it was built from (SHA-256 "
              "ab00000000000000000000000000000000000000000000000000000000000000). Use the 1.1 release.");
    char line[64];
    EXPECT_STREQ(launcher_model_rom_headline(&m, line, sizeof line), "ROM not recognized");
    char report[2048];
    launcher_model_rom_report(&m, report, sizeof report);
    const std::string r = report;
    // The file shows as "(none)" because the bytes were identified directly and no image path was
    // ever set.
    EXPECT_EQ(r.rfind("Cart Game: ROM not recognized\nFile: (none)\nSHA-256: ", 0), 0u) << r;
    EXPECT_NE(r.find("\nRequired: the ROM it was built from (SHA-256 ab00"), std::string::npos);
    // A null buffer gives a length of 0 even when a size is passed with it.
    EXPECT_EQ(launcher_model_rom_report(&m, nullptr, 10), 0u);

    struct Headline {
        int32_t status;
        bool image;
        const char* text;
    };
    // Status 0 has two headlines, and the image path decides between them: without a path nothing
    // is loaded, with one the ROM is not recognised.
    for (const Headline& h : {Headline{0, false, "No ROM loaded"}, Headline{0, true, "ROM not recognized"},
                              Headline{1, true, "ROM verified"}, Headline{3, true, "Wrong ROM"},
                              Headline{5, true, "Archive, not a ROM"}, Headline{6, true, "ROM unreadable"}}) {
        LauncherModel hm = cart_model();
        hm.rom_status = h.status;
        if (h.image) std::snprintf(hm.image_path, sizeof hm.image_path, "/x.sfc");
        EXPECT_STREQ(launcher_model_rom_headline(&hm, line, sizeof line), h.text);
    }
}

TEST(RomIdentity, ChoosingACartridgeReadsItThroughTheGameOrTheFileAndHoldsPlay) {
    const fs::path dir = kvtest::fresh_dir("rom_identity");
    const Bytes rom(3000, 0x42);
    const uint32_t crc = crc32_compute(rom.data(), rom.size());
    kvtest::put_text(dir / "good.sfc", std::string(rom.begin(), rom.end()));
    kvtest::put_text(dir / "other.sfc", "not it");
    kvtest::put_text(dir / "empty.sfc", "");
    LauncherModel m = cart_model();
    m.info.rom_crc32_present = 1;
    m.info.rom_crc32 = crc;
    launcher_model_set_rom(&m, (dir / "good.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 1);
    // 3000 bytes is about 0.003 MB, so both figures round down to zero. The text still differs
    // from the "--" shown when no size is known.
    EXPECT_STREQ(m.image_size_text, "0.00 MB (0 Mbit)");
    EXPECT_TRUE(launcher_model_can_launch(&m));
    // The same model is used for choice after choice, so each call must replace the status,
    // message and size text left by the one before.
    launcher_model_set_rom(&m, (dir / "other.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 4);
    EXPECT_FALSE(launcher_model_can_launch(&m));
    // The blocker text opens with the headline, followed by the line that also opens the report.
    EXPECT_EQ(launcher_model_play_blocker(&m).rfind("ROM not recognized\nCart Game: ROM not recognized\n", 0), 0u)
        << launcher_model_play_blocker(&m);
    launcher_model_set_rom(&m, (dir / "empty.sfc").string().c_str());
    // An empty file counts as unreadable, status 6, rather than as a mismatch, although a CRC is
    // declared.
    EXPECT_EQ(m.rom_status, 6);
    EXPECT_STREQ(m.rom_message, "This file is empty.");
    EXPECT_STREQ(m.image_size_text, "--");
    launcher_model_set_rom(&m, (dir / "gone.sfc").string().c_str());
    EXPECT_STREQ(m.rom_message, "This file could not be opened. It may have been moved or deleted.");

    // The game's loader: its bytes are identified and handed back to it.
    static int released = 0;
    // The path chosen below does not exist on disk, so a verified result can only come from these
    // bytes. They match good.sfc, and the buffer is static because it is used after the loader
    // returns.
    m.info.rom_load = [](void*, const char*, uint8_t** data, size_t* size, char*, size_t) -> int32_t {
        static uint8_t bytes[3000];
        std::memset(bytes, 0x42, sizeof bytes);
        *data = bytes;
        *size = sizeof bytes;
        return 1;
    };
    // The buffer is static, so releasing it only counts the call. One load must lead to exactly
    // one release.
    m.info.rom_release = [](void*, uint8_t*) { ++released; };
    launcher_model_set_rom(&m, (dir / "gone.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 1) << m.rom_message;
    EXPECT_EQ(released, 1);
    // A return of 0 means failure, and the text written to the error buffer becomes the message.
    // The good.sfc chosen next would verify from disk, so status 6 shows there is no fallback to
    // reading the file.
    m.info.rom_load = [](void*, const char*, uint8_t**, size_t*, char* error, size_t size) -> int32_t {
        std::snprintf(error, size, "Locked by the game.");
        return 0;
    };
    launcher_model_set_rom(&m, (dir / "good.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 6);
    EXPECT_STREQ(m.rom_message, "Locked by the game.");

    // The game is told of the verified cartridge; one it cannot read again
    // becomes unreadable, and the game hears of no cartridge.
    static std::vector<std::string> told;
    // With no loader the model reads the file itself again.
    m.info.rom_load = nullptr;
    // The hook gets the path of a verified cartridge, or null when there is none. Returning 0 for
    // a path says the game could not take it.
    m.info.image_accepted = [](const char* path) -> int32_t {
        told.push_back(path ? path : "(none)");
        return !path || std::strstr(path, "good") ? 1 : 0;
    };
    launcher_model_set_rom(&m, (dir / "good.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 1);
    launcher_model_set_rom(&m, (dir / "other.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 4) << "an unverified file is not offered again";
    // Two choices make two calls: the verified path, then null for the unverified file.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], (dir / "good.sfc").string());
    EXPECT_EQ(told[1], "(none)");
    // This hook turns down every real path. The digest still matches, but the refusal changes the
    // status from 1 to 6, and a second call with null withdraws the cartridge.
    m.info.image_accepted = [](const char* path) -> int32_t {
        told.push_back(path ? path : "(none)");
        return path ? 0 : 1;
    };
    launcher_model_set_rom(&m, (dir / "good.sfc").string().c_str());
    EXPECT_EQ(m.rom_status, 6);
    EXPECT_STREQ(m.rom_message, "The selected file could not be read again.");
    EXPECT_EQ(told.back(), "(none)");

    // The disc road never hashes.
    LauncherModel disc{};
    disc.system = &kIdentityPsx;
    // On the cartridge road this declaration would give status 4. Here the status stays 0 and the
    // digest text stays empty.
    disc.info.rom_crc32_present = 1;
    launcher_model_set_rom(&disc, (dir / "other.sfc").string().c_str());
    EXPECT_EQ(disc.rom_status, 0);
    EXPECT_STREQ(disc.rom_sha256_hex, "");
    fs::remove_all(dir);
}

// A verified cartridge is remembered beside the game when the run commits,
// under the game's own file name when it has one; an unverified one, a disc
// or a game that keeps its own choices leaves nothing. A known dump raises
// the MSU-1 patch offer once the game offers a patch, until it is answered.
TEST(RomIdentity, ACommittedCartridgeIsRememberedAndAKnownDumpIsOfferedMsu1) {
    const fs::path dir = kvtest::fresh_dir("rom_remember");
    const Bytes rom(3000, 0x42);
    kvtest::put_text(dir / "good.sfc", std::string(rom.begin(), rom.end()));
    kvtest::put_text(dir / "other.sfc", "not it");
    LauncherModel m = cart_model();
    std::snprintf(m.user_dir, sizeof m.user_dir, "%s/", dir.string().c_str());
    m.info.rom_crc32_present = 1;
    m.info.rom_crc32 = crc32_compute(rom.data(), rom.size());
    const std::string good = (dir / "good.sfc").string();
    launcher_model_set_rom(&m, (dir / "other.sfc").string().c_str());
    launcher_model_remember_cartridge(&m);
    EXPECT_FALSE(fs::exists(dir / "rom.cfg")) << "not the expected dump";
    launcher_model_set_rom(&m, good.c_str());
    launcher_model_remember_cartridge(&m);
    // The record is the full path and a newline. Without a name from the game it goes to rom.cfg.
    EXPECT_EQ(kvtest::text_of(dir / "rom.cfg"), good + "\n");
    m.info.remembered_image_file = "cart.cfg";
    launcher_model_remember_cartridge(&m);
    EXPECT_EQ(kvtest::text_of(dir / "cart.cfg"), good + "\n");
    // Both records are removed so that a file found in the loop below could only have been written
    // there.
    fs::remove(dir / "rom.cfg"), fs::remove(dir / "cart.cfg");
    for (const int which : {0, 1, 2}) {
        // Each copy starts from a model that would be remembered under cart.cfg, and one change at
        // a time must be enough to stop the write.
        LauncherModel k = m;
        if (which == 0) k.info.game_persists_choices = 1;
        if (which == 1) k.info.setup_flow = 1;
        if (which == 2) k.system = &kIdentityPsx;
        launcher_model_remember_cartridge(&k);
        EXPECT_FALSE(fs::exists(dir / "cart.cfg")) << which;
    }

    EXPECT_FALSE(m.extras.msu1_offer) << "no patch offered";
    m.info.offer_msu1 = 1;
    m.info.msu1_patch_path = "msu1.ips";
    // The offer is worked out when an image is chosen, so after the patch is declared the tests
    // choose images again.
    launcher_model_set_rom(&m, (dir / "other.sfc").string().c_str());
    EXPECT_FALSE(m.extras.msu1_offer) << "not a known dump";
    launcher_model_set_rom(&m, good.c_str());
    EXPECT_TRUE(m.extras.msu1_offer);
    launcher_model_set_rom(&m, (dir / "other.sfc").string().c_str());
    EXPECT_FALSE(m.extras.msu1_offer) << "another image drops it";
    launcher_model_set_rom(&m, good.c_str());
    // The answer outlasts the choice: picking the same verified image again does not bring the
    // offer back.
    launcher_model_skip_msu1_patch(&m);
    launcher_model_set_rom(&m, good.c_str());
    EXPECT_FALSE(m.extras.msu1_offer) << "answered once";
}

}  // namespace
