// Replay identity: the disc digest over cue sheets and images, the identity
// check's three answers and the verdict's text, parsed back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "psx_host_hash.h"
#include "psx_replay_identity.h"

namespace fs = std::filesystem;

namespace {

// Expected digests come from the same SHA-256 code the library uses, so the cases check which
// bytes are hashed and in what order, not the hash itself. The 65 bytes hold 64 digits and the
// terminator.
std::string hex(const std::string& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char h[65];
    psx_sha256_hex(d, h);
    return h;
}

std::string hex_of(const uint8_t d[32]) {
    char h[65];
    psx_sha256_hex(d, h);
    return h;
}

// An empty message stands for a null return, the accepted case. Only then are kind and expect
// read, so refused rows can leave expect null; calling an empty std::function would throw.
struct DiscCase {
    const char* name;
    const char* leaf;
    std::string sheet;  // the file's content
    // Runs after the sheet is written and before the digest is taken; null when t1.bin and t2.bin
    // are enough.
    std::function<void(const fs::path& dir)> extra;
    const char* message;  // "" accepted
    uint32_t kind;
    std::function<std::string(const std::string& sheet)> expect;  // hex digest
};

TEST(ReplayDiscDigest, CueSheetsAndImages) {
    const fs::path dir = fs::current_path() / "replay_disc_digest";
    // Leftovers of an aborted run would make mkfifo fail on the existing name, so the folder
    // starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "t1.bin", std::ios::binary) << "track one";
    std::ofstream(dir / "t2.bin", std::ios::binary) << "track two";
    // Mixed line ends and a TRACK line in between: both FILE lines must still be found, while the
    // sheet's own hash covers its raw bytes, carriage return included.
    const std::string two = "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\nFILE \"t2.bin\" BINARY\n";
    // The digest of a sheet is a hash over hex text: the sheet's digest, then each track's in
    // sheet order, joined by newlines with none at the end. Two tracks give 3 * 64 + 2 = 194
    // hashed bytes.
    const auto two_tracks = [](const std::string& sheet) {
        return hex(hex(sheet) + "\n" + hex("track one") + "\n" + hex("track two"));
    };
    // Kind 1 is a cue sheet and kind 2 a plain image. The last extension decides, in either case:
    // c.cue.bin holds valid sheet text and is still hashed as plain bytes.
    const std::vector<DiscCase> cases = {
        {"two tracks", "a.cue", two, nullptr, "", 1, two_tracks},
        {"capital extension", "b.CUE", two, nullptr, "", 1, two_tracks},
        {"image named .cue.bin", "c.cue.bin", two, nullptr, "", 2, [](const std::string& s) { return hex(s); }},
        {"WAVE track", "d.cue", "FILE \"t1.bin\" WAVE\n", nullptr, "cue FILE line is not a quoted BINARY track", 0,
         nullptr},
        {"FILENAME is another word", "e.cue", "FILENAME x\nFILE \"t1.bin\" BINARY\n", nullptr, "", 1,
         [](const std::string& s) { return hex(hex(s) + "\n" + hex("track one")); }},
        {"no tracks", "f.cue", "REM nothing\n", nullptr, "cue sheet has no tracks", 0, nullptr},
        {"unquoted", "g.cue", "FILE t1.bin BINARY\n", nullptr, "cue FILE line is not a quoted BINARY track", 0,
         nullptr},
        {"absolute track", "h.cue", "FILE \"/etc/passwd\" BINARY\n", nullptr,
         "cue FILE line names a track outside the sheet's folder", 0, nullptr},
        {"climbing track", "sub/i.cue", "FILE \"../t1.bin\" BINARY\n", nullptr,
         "cue FILE line names a track outside the sheet's folder", 0, nullptr},
        {"missing track", "j.cue", "FILE \"none.bin\" BINARY\n", nullptr, "cannot read a cue track", 0, nullptr},
        {"FIFO track", "k.cue", "FILE \"fifo.bin\" BINARY\n",
         [](const fs::path& d) { ::mkfifo((d / "fifo.bin").c_str(), 0600); }, "cannot read a cue track", 0, nullptr},
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the whole sheet is on disk
        // before the digest reads it.
        std::ofstream(dir / c.leaf, std::ios::binary) << c.sheet;
        // The FIFO row makes its pipe here. Nothing opens it for writing, so a plain blocking open
        // for reading would hang the test instead of giving the message.
        if (c.extra) c.extra(dir);
        uint32_t kind = 0;
        uint8_t digest[32] = {};
        const char* m = replay_identity_disc_digest((dir / c.leaf).c_str(), &kind, digest);
        // Null becomes "" first, because a std::string must not be built from a null pointer.
        EXPECT_EQ(std::string(m ? m : ""), c.message);
        if (!m) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(hex_of(digest), c.expect(c.sheet));
        }
    }
    uint32_t kind = 0;
    uint8_t digest[32];
    EXPECT_STREQ(replay_identity_disc_digest("", &kind, digest), "no disc is mounted");
    // The device can be opened and read but has no end, so it has to be refused rather than hashed
    // to the end.
    EXPECT_STREQ(replay_identity_disc_digest("/dev/zero", &kind, digest), "cannot read the disc image");
    fs::remove_all(dir);
}

// Zero filling leaves the disc digest all zero, so two calls with one stem give equal identities
// and a row needs to change just one field to differ.
ReplayIdentity identity(const char* stem, const char* build = nullptr) {
    ReplayIdentity id{};
    std::snprintf(id.build, sizeof id.build, "%s", build ? build : std::string(40, '1').c_str());
    std::snprintf(id.serial, sizeof id.serial, "KVDM-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "%s", stem);
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "lle");
    id.disc_digest_kind = 1;
    return id;
}

// Result 0 refuses and gives a reason; 1 plays and 2 warns, both with an empty message.
TEST(ReplayIdentityCheck, RefusesPlaysOrWarns) {
    struct Row {
        const char* name;
        // Gets the recorded identity but not the current one, which keeps its starting values; the
        // product texts can be changed on both sides.
        std::function<void(ReplayIdentity& rec, std::string& rec_product, std::string& cur_product)> change;
        int result;
        const char* message;
    };
    // Equal CRCs, compared without regard to letter case, outweigh a different stem. With a CRC on
    // one side only, the stems decide, also ignoring case, so BOOTROM matches bootrom. An
    // executable digest on one side only raises no warning.
    const std::vector<Row> rows = {
        {"same", [](ReplayIdentity&, std::string&, std::string&) {}, 1, ""},
        {"other serial", [](ReplayIdentity& r, std::string&, std::string&) { r.serial[0] = 'X'; }, 0,
         "it was recorded on a different game or disc image"},
        {"other disc digest", [](ReplayIdentity& r, std::string&, std::string&) { r.disc_digest[0] = 1; }, 0,
         "it was recorded on a different game or disc image"},
        {"other stem, same CRC",
         [](ReplayIdentity& r, std::string& rp, std::string& cp) {
             std::snprintf(r.bios_stem, sizeof r.bios_stem, "other");
             rp = "bios_crc32=1234abcd\n";
             cp = "bios_crc32=1234ABCD\n";
         },
         1, ""},
        {"stem in other case, no CRC",
         [](ReplayIdentity& r, std::string& rp, std::string&) {
             std::snprintf(r.bios_stem, sizeof r.bios_stem, "BOOTROM");
             rp = "bios_crc32=1234abcd\n";
         },
         1, ""},
        {"other BIOS", [](ReplayIdentity& r, std::string&, std::string&) { r.bios_stem[0] = 'x'; }, 0,
         "it was recorded with a different BIOS"},
        {"other boot mode",
         [](ReplayIdentity& r, std::string&, std::string&) { std::snprintf(r.boot_mode, 128, "hle"); }, 0,
         "it was recorded with a different boot mode"},
        {"other build", [](ReplayIdentity& r, std::string&, std::string&) { r.build[0] = '2'; }, 2, ""},
        {"other executable",
         [](ReplayIdentity&, std::string& rp, std::string& cp) {
             rp = "exe_sha256=aa\n";
             cp = "exe_sha256=bb\n";
         },
         2, ""},
        {"one executable unknown", [](ReplayIdentity&, std::string& rp, std::string&) { rp = "exe_sha256=aa\n"; }, 1,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReplayIdentity rec = identity("bootrom"), cur = identity("bootrom");
        // Rows that assign rp or cp replace the whole text, platform line included. In the last
        // row only cp still has that line, and the result is still 1.
        std::string rp = "platform=linux-x64\n", cp = "platform=linux-x64\n";
        row.change(rec, rp, cp);
        // The filler shows that the check writes the buffer even when it has no message: the
        // accepted rows expect "", not "unchanged".
        char message[128] = "unchanged";
        EXPECT_EQ(replay_identity_check(&rec, rp.c_str(), &cur, cp.c_str(), message, sizeof message), row.result);
        EXPECT_STREQ(message, row.message);
    }
}

TEST(ReplayIdentity, BuildBootModeAndStem) {
    const std::string b = replay_identity_build();
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
    // All four flag pairs are checked, since the mixed ones have names of their own: 1, 0 gives
    // hle-calls and 0, 1 gives hle-boot.
    EXPECT_STREQ(replay_identity_boot_mode(1, 1), "hle");
    EXPECT_STREQ(replay_identity_boot_mode(1, 0), "hle-calls");
    EXPECT_STREQ(replay_identity_boot_mode(0, 1), "hle-boot");
    EXPECT_STREQ(replay_identity_boot_mode(0, 0), "lle");
    replay_identity_set_product("KVDM-00001", "", "/roms/scph.v2.bin");
    ReplayIdentity id{};
    char message[128];
    EXPECT_EQ(replay_identity_current(&id, 0, 0, message, sizeof message), 0);
    EXPECT_STREQ(message, "no disc is mounted");
    // The second argument is empty in both calls, yet without a serial the message is no longer
    // the one about the disc: the serial and BIOS requirement is tested first.
    replay_identity_set_product("", "", "/roms/.hidden");
    EXPECT_EQ(replay_identity_current(&id, 0, 0, message, sizeof message), 0);
    EXPECT_STREQ(message, "a disc with a boot serial and a BIOS file are required");
    char value[16];
    // The value runs to the end of its line, spaces included, and the key may be on a later line.
    replay_identity_line_value("a=1\nkey=long value\n", "key", value, sizeof value);
    EXPECT_STREQ(value, "long value");
    // A key must match right up to the equals sign, so "keys" is not "key". The buffer still holds
    // "long value" here, so "" also proves that a miss clears it.
    replay_identity_line_value("keys=1\n", "key", value, sizeof value);
    EXPECT_STREQ(value, "");
}

TEST(ReplayCodeSet, SortedUnitsGiveOneDigest) {
    // replay_code_set_values is given no sizes, so these must be big enough: a digest takes 64
    // digits and a terminator.
    char a[4096], b[4096], count[16], digest[80];
    ASSERT_TRUE(replay_code_set_text("b.so\na.so\n", a, sizeof a));
    ASSERT_TRUE(replay_code_set_text("a.so\nb.so\n", b, sizeof b));
    EXPECT_STREQ(a, b);
    // rfind from position 0 tests for a prefix. The digest covers the sorted names, each followed
    // by a newline, which is why the input order does not matter.
    EXPECT_EQ(std::string(a).rfind("count=2\ndigest=" + hex("a.so\nb.so\n") + "\nunit=a.so\nunit=b.so\n", 0), 0u);
    replay_code_set_values(a, count, digest);
    EXPECT_STREQ(count, "2");
    EXPECT_EQ(std::string(digest), hex("a.so\nb.so\n"));
    // A malformed digest clears both outputs, even though the count is well formed and both
    // buffers hold values from the call above.
    replay_code_set_values("count=2\ndigest=XYZ\n", count, digest);
    EXPECT_STREQ(count, "");
    EXPECT_STREQ(digest, "");
}

TEST(ReplayVerdict, AnyPathOrReasonGivesValidJson) {
    ReplayVerdict v{};
    v.result = 2;
    v.frames_played = 10;
    v.frames_total = 20;
    v.first_divergence_frame = 60;
    // The bits are 1 for core, 2 for av and 4 for aux, so 1 | 4 reads back as core+aux.
    v.divergence_parts = 1 | 4;
    v.parts_seen = 1 | 2 | 4;
    v.code_set_match = -1;
    v.code_log_events = -1;
    v.recorded_build = v.player_build = "b";
    v.recorded_exe = v.player_exe = v.recorded_platform = v.player_platform = "";
    v.recorded_codegen = v.player_codegen = "";
    // Mixes characters JSON must escape, a valid two-byte UTF-8 character and two bytes that are
    // not UTF-8. The verdict keeps only a pointer, so this string must outlive both text calls.
    const std::string reason = "tab\there \"quoted\" back\\slash \xC3\xA9 bad\xFF\x80 end";
    v.reason = reason.c_str();
    v.replay = "/tmp/odd\x01name.psxrpl";
    char text[8192];
    replay_verdict_text(&v, text, sizeof text);
    const nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(std::string(text).find("\\u0009"), std::string(text).find("tab") + 3);
    EXPECT_EQ(j["schema"], "psxmorvek-replay-verdict/1");
    EXPECT_EQ(j["result"], "diverged");
    EXPECT_EQ(j["first_divergence_frame"], 60);
    EXPECT_EQ(j["divergence_parts"], "core+aux");
    EXPECT_EQ(j["divergence_parts_seen"], "core+av+aux");
    // Stray bytes become the code points of the same number, FF turning into C3 BF and 80 into C2
    // 80, while the valid C3 A9 passes through unchanged.
    EXPECT_EQ(j["reason"], "tab\there \"quoted\" back\\slash \xC3\xA9 bad\xC3\xBF\xC2\x80 end");
    EXPECT_EQ(j["replay"], "/tmp/odd\x01name.psxrpl");
    EXPECT_FALSE(j.contains("end_cycle")) << "the end was not reached";
    EXPECT_TRUE(j["code_set_match"].is_null());
    EXPECT_EQ(std::string(text).back(), '\n');
    v.end_reached = 1;
    // A frame of -1 means no divergence and is written as null, not as a number.
    v.first_divergence_frame = -1;
    replay_verdict_text(&v, text, sizeof text);
    const nlohmann::json k = nlohmann::json::parse(text);
    EXPECT_TRUE(k.contains("differing_ram_pages"));
    EXPECT_TRUE(k["first_divergence_frame"].is_null());
}

}  // namespace
