// Every key of the runtime and widescreen blocks read at once and compared
// with a golden dump. KV_UPDATE_GOLDEN=1 rewrites the golden file instead
// (review its diff: each changed line is a changed reading).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "all_keys_fixture.h"
#include "config_dump.h"

namespace {

void compare_with_golden(const std::string& got, const char* golden_name) {
    const std::filesystem::path golden = fixture_path(golden_name);
    if (std::getenv("KV_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << got;
        GTEST_SKIP() << "rewrote " << golden;
    }
    const std::string want = read_text(golden);
    ASSERT_FALSE(want.empty()) << golden;
    EXPECT_EQ(got, want) << "diff against " << golden;
}

TEST(AllKeys, GoldenDump) {
    TempTree t;
    const PSXMorvekV4::GameConfig c = PSXMorvekV4::load_game_config(write_all_keys(t));
    compare_with_golden(config_dump::dump(c), "all_keys.golden");
}

// Without any of these tables every member keeps its default.
TEST(AllKeys, DefaultsDump) {
    TempTree t;
    const PSXMorvekV4::GameConfig c = PSXMorvekV4::load_game_config(write_minimal(t));
    compare_with_golden(config_dump::dump(c), "defaults.golden");
}

}  // namespace
