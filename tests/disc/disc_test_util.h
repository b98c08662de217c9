/*
 * Gives the disc tests a private folder, plain file helpers and a small standard disc to work on.
 * A test creates a TempDir first and passes it to whatever writes files; the folder disappears
 * with the object. fixture_files() supplies the contents that make_fixture() turns into an ISO
 * image and a cue set, and tests may alter them before building their own.
 */
#pragma once

#include "disc_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace disc_test {

// A fresh folder under the system temporary folder, removed at the end of the test.
struct TempDir {
    // Owned by this object and deleted by its destructor, so pass a TempDir by reference: a copy
    // would remove the folder when it goes away.
    std::filesystem::path path;
    TempDir() {
        // The counter separates several folders within one test, and the process id separates test
        // runs that go on at the same time.
        static std::atomic<int> n{0};
        const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(ti ? ti->test_suite_name() : "x") + "_" + (ti ? ti->name() : "y");
        // Parameterised tests have slashes in their names, which would otherwise create nested
        // folders.
        for (char& c : name)
            if (c == '/') c = '_';
        path = std::filesystem::temp_directory_path() / "kv_disc_tmp" /
               (name + "_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string str(const std::string& leaf = "") const {
        return leaf.empty() ? path.string() : (path / leaf).string();
    }
};

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& d) {
    // Binary mode keeps the bytes as given, with no newline translation.
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& s) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << s;
}
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files of the standard fixture disc.
inline std::vector<disc_fixture::FileSpec> fixture_files() {
    // The order matters to callers that replace entries by index, such as 0 for SYSTEM.CNF and 2
    // for the large file.
    std::vector<disc_fixture::FileSpec> f;
    std::string cnf = disc_fixture::make_system_cnf("SLUS_000.01");
    f.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    f.push_back({"SLUS_000.01", disc_fixture::make_demo_exe()});
    std::vector<uint8_t> big(10000);
    // The shifted term keeps 2048-byte blocks from being alike: byte 0 is 0, but byte 2048 is
    // 14336 + 8, which is 8 in the low byte.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + (i >> 8));
    f.push_back({"DATA/FILE.BIN", big});
    f.push_back({"DATA/README.TXT", std::vector<uint8_t>{'h', 'i', '\n'}});
    return f;
}

struct Fixture {
    disc_fixture::IsoImage iso;
    disc_fixture::DiscSet set;
    std::vector<uint8_t> audio;
};

inline Fixture make_fixture(const TempDir& dir, uint32_t audio_sectors = 150, const std::string& base = "game") {
    Fixture fx;
    std::string err;
    EXPECT_TRUE(disc_fixture::build_iso("Kestravo Test", fixture_files(), &fx.iso, &err)) << err;
    fx.audio = disc_fixture::make_tone_pcm(audio_sectors, 441.0);
    EXPECT_TRUE(disc_fixture::write_disc_set(dir.str(), base, fx.iso, fx.audio, &fx.set, &err)) << err;
    return fx;
}

}  // namespace disc_test
