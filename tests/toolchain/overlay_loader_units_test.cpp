// Unit names as replays carry them: a name recorded on another platform
// names this one's shard, and a name that climbs out of the game's folder is
// never present.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "psx_host_hash.h"
#include "psx_overlay_loader.h"

namespace fs = std::filesystem;

namespace {

// A cache of its own, removed at the end.
struct Cache {
    fs::path root = fs::temp_directory_path() / ("kv_units_" + std::to_string(getpid()));
    fs::path tier = overlay_loader_tier_dir(root.string(), "GAME", "gcc", 0);
    Cache() { fs::create_directories(tier); }
    ~Cache() {
        overlay_loader_shutdown();
        fs::remove_all(root);
    }
    // A shard of `count` empty functions at `first` + 4 i, with its manifest
    // (`head` before the F lines) and its index line; its unit name.
    std::string shard(const char* name, uint32_t first, uint32_t count, const char* head = "",
                      const char* source_extra = "") {
        std::string src =
            std::string("#include <stdint.h>\n") + source_extra +
            "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n";
        std::string man = head;
        char b[96];
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(b, sizeof b, "void func_%08X(void* c) { (void)c; }\n", first + 4 * i);
            src += b;
            std::snprintf(b, sizeof b, "F %08X 00000000\nR %08X 4\n", first + 4 * i, first + 4 * i);
            man += b;
        }
        const fs::path c = root / (std::string(name) + ".c"), so = tier / (std::string(name) + ".so");
        std::ofstream(c) << src;
        std::ofstream(tier / (std::string(name) + ".ranges")) << man;
        const std::string cmd = "gcc -shared -fPIC -O0 -o '" + so.string() + "' '" + c.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        uint8_t d[32];
        char hex[65];
        EXPECT_EQ(psx_sha256_file(so.c_str(), d), PSX_FILE_HASH_OK);
        psx_sha256_hex(d, hex);
        std::ofstream(tier / "shards.sha256", std::ios::app) << hex << "  " << so.filename().string() << "\n";
        return fs::relative(so, root / "GAME").string();
    }
};

}  // namespace

TEST(OverlayLoaderUnits, NamesFromEitherPlatformMapToThisOnes) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"gcc/win-x64/cg18_3f5fce5f_gc00000000_f0/80100000_1234ABCD.dll",
         "gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80100000_1234ABCD.so"},
        {"tcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/seg/80100000_1234ABCD.so",
         "tcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/seg/80100000_1234ABCD.so"},
        {"gcc/macos-arm64/cg/80100000_1234ABCD_00000000.dll", "gcc/linux-x64/cg/80100000_1234ABCD_00000000.so"},
        {"gcc/win-/cg/a.dll", "gcc/win-/cg/a.dll"},  // no platform after the dash
        {"gcc/other-x64/cg/a.dll", "gcc/other-x64/cg/a.dll"},
        {"gcc/win-x64/cg/a.txt", "gcc/win-x64/cg/a.txt"},
        {"a.dll", "a.dll"},
    };
    for (const auto& r : rows) {
        char out[768];
        ASSERT_TRUE(overlay_loader_unit_local(r.in, out, sizeof out)) << r.in;
        EXPECT_STREQ(out, r.out) << r.in;
    }
    char small[8];
    EXPECT_FALSE(overlay_loader_unit_local("gcc/win-x64/cg/a.dll", small, sizeof small));
}

TEST(OverlayLoaderUnits, AUnitIsPresentOnlyInsideTheGamesFolder) {
    const fs::path cache = fs::temp_directory_path() / ("kv_units_" + std::to_string(getpid()));
    fs::create_directories(cache / "GAME" / "gcc" / "linux-x64" / "cg");
    std::ofstream(cache / "GAME" / "gcc" / "linux-x64" / "cg" / "80100000_00000000.so") << "x";
    std::ofstream(cache / "outside.so") << "x";
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/80100000_00000000.so"), 0) << "no loader yet";
    overlay_loader_init(cache.string(), "GAME", 0);
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/80100000_00000000.so"), 1);
    EXPECT_EQ(overlay_loader_unit_present("gcc/win-x64/cg/80100000_00000000.dll"), 1) << "mapped";
    EXPECT_EQ(overlay_loader_unit_present("../outside.so"), 0);
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/none.so"), 0);
    EXPECT_EQ(overlay_loader_unit_present(""), 0);
    // Not a shard the loader can index: present, but it does not load.
    overlay_loader_admit_begin();
    EXPECT_TRUE(overlay_loader_admit("gcc/win-x64/cg/80100000_00000000.dll"));
    EXPECT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg/80100000_00000000.so"), -1);
    overlay_loader_admit_end();
    EXPECT_FALSE(overlay_loader_admit("gcc/linux-x64/cg/80100000_00000000.so")) << "admission is off";
    overlay_loader_shutdown();
    fs::remove_all(cache);
}

// The same pair (pair id, tier and entries) published twice: the second copy
// is recognised and registers nothing; its functions are the first's.
TEST(OverlayLoaderUnits, TheSamePairLoadedTwiceIsRecognisedAsAnAlias) {
    Cache c;
    const char* pair = "uint64_t overlay_pair_id(void) { return 7; }\n";
    const std::string a = c.shard("80100000_00000000", 0x80100000, 2, "P 0000000000000007\n", pair);
    const std::string b = c.shard("80100000_00000000_00000001", 0x80100000, 2, "P 0000000000000007\n", pair);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 2);
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), -1) << overlay_loader_last_msg();
    EXPECT_NE(overlay_loader_last_msg().find("validated duplicate overlay pair in "), std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 2);
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), 1) << "listed as loaded since";
    int units = 0;
    overlay_loader_code_set_lines(&units);
    EXPECT_EQ(units, 2);
}

// With 32,760 candidates held, a 10-entry shard does not fit whole: it is
// suppressed with the rows that remain, and loads nothing.
TEST(OverlayLoaderUnits, AShardThatDoesNotFitTheCandidateTableIsSuppressed) {
    Cache c;
    const std::string big = c.shard("80100000_00000000", 0x80100000, 32760);
    const std::string ten = c.shard("80200000_00000000", 0x80200000, 10);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_load_unit(big.c_str()), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 32760);
    EXPECT_EQ(overlay_loader_load_unit(ten.c_str()), -1);
    EXPECT_NE(overlay_loader_last_msg().find("(10 manifest candidates, 8 slots remain)"), std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 32760);
}
