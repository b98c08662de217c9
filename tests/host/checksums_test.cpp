/*
 * Checks the CRC-32, SHA-256 and configuration digest functions against independent answers:
 * published check values, zlib, the sha256sum tool, or the same data hashed by another route.
 * Inputs cluster around block boundaries, where buffering and padding code changes path. Two tests
 * alter state shared by the whole process, the choice of SHA-256 implementation and the
 * environment variables, and both put it back before they end. The file tests work in a folder
 * named after the process id and remove it afterwards.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "psx_host_hash.h"

namespace {

std::string hex(const uint8_t d[32]) {
    // 64 hex digits for 32 bytes, plus the terminating zero.
    char out[65];
    psx_sha256_hex(d, out);
    return out;
}

std::string sha_of(const std::string& s) {
    uint8_t d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    return hex(d);
}

std::filesystem::path temp_dir() {
    auto p = std::filesystem::temp_directory_path() / ("kv_hash_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace

TEST(Crc32, CheckValueAndEmpty) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    // With no input the register keeps its starting value of all ones, and the final inversion
    // turns that into 0.
    EXPECT_EQ(crc32_compute("", 0), 0u);
}

TEST(Crc32, MatchesZlibForAnyLengthAndSplit) {
    // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(4099);
    for (auto& b : buf) b = uint8_t(rng());
    // The short lengths sit on both sides of 8 and 16, where code that takes several bytes per
    // step switches to its tail handling.
    for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u, 4099u}) {
        const uint32_t want = uint32_t(::crc32(0, buf.data(), uInt(len)));
        EXPECT_EQ(crc32_compute(buf.data(), len), want) << len;
        // Fed in two pieces through the raw register.
        size_t cut = len / 3;
        // The raw update neither sets the starting value nor inverts the result, so the caller
        // passes all ones and applies ~ at the end. That is what lets the register carry over
        // between pieces.
        uint32_t reg = crc32_update(0xFFFFFFFFu, buf.data(), cut);
        reg = crc32_update(reg, buf.data() + cut, len - cut);
        EXPECT_EQ(~reg, want) << len;
    }
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Many blocks in one call (the processor's SHA path where it has one).
    EXPECT_EQ(sha_of(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecewiseEqualsOneCall) {
    std::vector<uint8_t> buf(1000);
    // The pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and a
    // skipped or repeated block changes the digest.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 31 + 7);
    uint8_t whole[32];
    psx_sha256_compute(buf.data(), buf.size(), whole);
    // Pieces of 63, 64 and 65 bytes fall just short of, on and just past a SHA-256 block; 999
    // leaves a last piece of a single byte.
    for (size_t piece : {0u, 1u, 63u, 64u, 65u, 999u}) {
        vmod_sha256_ctx ctx;
        vmod_sha256_init(&ctx);
        size_t off = 0;
        if (piece == 0) vmod_sha256_update(&ctx, buf.data(), 0);
        // Piece 0 means one empty update before the whole buffer goes in at once; a step of 0
        // would never advance the loop.
        const size_t step = piece ? piece : buf.size();
        while (off < buf.size()) {
            size_t n = std::min(step, buf.size() - off);
            vmod_sha256_update(&ctx, buf.data() + off, n);
            // An empty update between pieces must leave the context unchanged, even with a partly
            // filled block.
            vmod_sha256_update(&ctx, buf.data(), 0);
            off += n;
        }
        uint8_t d[32];
        vmod_sha256_final(&ctx, d);
        EXPECT_EQ(hex(d), hex(whole)) << "piece " << piece;
    }
}

// Every form the processor has (SHA extensions, the portable code with and
// without BMI2): the known digests and random buffers of every tail.
TEST(Sha256, EveryFormGivesTheSameDigests) {
    std::mt19937 rng(3);
    std::vector<uint8_t> buf(70000);
    for (auto& b : buf) b = uint8_t(rng());
    const auto digests = [&buf] {
        std::vector<std::string> out;
        // Padding takes at least 9 bytes, a marker and the 8-byte length. So 55 bytes still fit
        // one block (55 + 9 = 64) while 56 need a second, and 119 and 120 repeat this one block
        // later.
        for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u, 70000u}) {
            uint8_t d[32];
            psx_sha256_compute(buf.data(), len, d);
            out.push_back(hex(d));
        }
        out.push_back(sha_of("abc"));
        out.push_back(sha_of(std::string(1000000, 'a')));
        return out;
    };
    const std::vector<std::string> fast = digests();
    // The setting is global; the value it had is kept and restored once the three lists are built,
    // so later tests run with the usual choice.
    const int was = psx_sha256_portable_only(1);
    const std::vector<std::string> portable = digests();
    psx_sha256_portable_only(2);
    const std::vector<std::string> plain = digests();
    psx_sha256_portable_only(was);
    EXPECT_EQ(portable, fast);
    EXPECT_EQ(plain, fast);
    // Thirteen lengths fill indexes 0 to 12, which puts "abc" at 13 and the million letters at 14.
    // These two fixed values catch an error that the compared forms might share.
    EXPECT_EQ(plain[13], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(plain[14], "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FileDigestMatchesSha256sumAndReportsBadPaths) {
    auto dir = temp_dir();
    auto big = dir / "big.bin";
    {
        std::mt19937 rng(11);
        // The 123 bytes past 5 MiB keep the size off a block boundary: one whole block and 59
        // bytes remain, too many for the padding to fit beside them.
        std::vector<uint8_t> buf((5u << 20) + 123);
        for (auto& b : buf) b = uint8_t(rng());
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(buf.data(), 1, buf.size(), f);
        std::fclose(f);
    }
    uint8_t d[32];
    ASSERT_EQ(psx_sha256_file(big.c_str(), d), PSX_FILE_HASH_OK);
    std::string cmd = "sha256sum '" + big.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[200] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, p));
    pclose(p);
    // The tool prints the 64 digits first and the file name after them.
    EXPECT_EQ(hex(d), std::string(line, 64));

    char text[65];
    EXPECT_EQ(source_stateio_file_sha256(big.c_str(), text), 1);
    EXPECT_EQ(std::string(text), hex(d));

    auto empty = dir / "empty.bin";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    EXPECT_EQ(psx_sha256_file(empty.c_str(), d), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(d), sha_of(""));
    EXPECT_EQ(psx_sha256_file(dir.c_str(), d), PSX_FILE_HASH_UNAVAILABLE);
    EXPECT_EQ(psx_sha256_file((dir / "missing").c_str(), d), PSX_FILE_HASH_UNAVAILABLE);
    EXPECT_EQ(source_stateio_file_sha256("", text), 0);
    // A failed call leaves an empty string in the buffer, not the digest of the file before.
    EXPECT_EQ(text[0], 0);
    std::filesystem::remove_all(dir);
}

TEST(Sha256, RunningExecutableDigestIsStable) {
    uint8_t a[32], b[32];
    ASSERT_EQ(psx_running_executable_sha256(a), 1);
    ASSERT_EQ(psx_running_executable_sha256(b), 1);
    EXPECT_EQ(hex(a), hex(b));
    char text[65];
    ASSERT_EQ(source_stateio_exe_sha256(text), 1);
    EXPECT_EQ(std::string(text), hex(a));
}

TEST(ConfigDigest, CountsOnlyRelevantPsxVariables) {
    char base[65], now[65];
    // The environment the tests start in may already hold matching variables, so later digests are
    // compared with this one and not with a constant.
    ASSERT_EQ(source_stateio_config_digest_hex(base), 1);
    // These two names carry the prefix but are left out of the digest, so setting them must not
    // make a digest differ.
    setenv("PSX_LOAD_SLOT", "3", 1);
    setenv("PSX_TAS_PERTURB_RESTORE", "1", 1);
    setenv("PSXNOT", "x", 1);  // "PSX_" prefix required
    ASSERT_EQ(source_stateio_config_digest_hex(now), 1);
    EXPECT_STREQ(now, base);
    EXPECT_EQ(source_stateio_config_digest_accepts(base), 1);

    setenv("PSX_KV_TEST_A", "1", 1);
    ASSERT_EQ(source_stateio_config_digest_hex(now), 1);
    EXPECT_STRNE(now, base);
    std::string with_a = now;
    // Order of definition does not matter.
    setenv("PSX_KV_TEST_B", "2", 1);
    char ab[65];
    source_stateio_config_digest_hex(ab);
    // Both are removed and then set the other way round, since overwriting an existing variable
    // could keep its old place in the environment.
    unsetenv("PSX_KV_TEST_A");
    unsetenv("PSX_KV_TEST_B");
    setenv("PSX_KV_TEST_B", "2", 1);
    setenv("PSX_KV_TEST_A", "1", 1);
    char ba[65];
    source_stateio_config_digest_hex(ba);
    EXPECT_STREQ(ab, ba);
    EXPECT_EQ(source_stateio_config_digest_accepts(base), 0);
    EXPECT_EQ(source_stateio_config_digest_accepts(nullptr), 0);

    // With this many matching variables the call reports failure and gives no digest.
    for (int i = 0; i < 513; ++i) setenv(("PSX_KV_MANY_" + std::to_string(i)).c_str(), "v", 1);
    EXPECT_EQ(source_stateio_config_digest_hex(now), 0);
    for (int i = 0; i < 513; ++i) unsetenv(("PSX_KV_MANY_" + std::to_string(i)).c_str());
    unsetenv("PSX_KV_TEST_A");
    unsetenv("PSX_KV_TEST_B");
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_TAS_PERTURB_RESTORE");
    unsetenv("PSXNOT");
    // With the test variables gone the digest must be back at its starting value, which also shows
    // that the cleanup missed nothing that counts.
    ASSERT_EQ(source_stateio_config_digest_hex(now), 1);
    EXPECT_STREQ(now, base);
}
