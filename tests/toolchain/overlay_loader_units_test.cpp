// Unit names as replays carry them: a name recorded on another platform
// names this one's shard, and a name that climbs out of the game's folder is
// never present.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "psx_overlay_loader.h"

namespace fs = std::filesystem;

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
