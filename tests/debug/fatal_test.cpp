#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>

#include "psx_clock.h"
#include "psx_debug.h"

namespace {

std::string read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(FatalHalt, WritesTheReportAndExitsWithOne) {
    // A folder of its own: other test programs may write reports meanwhile.
    namespace fs = std::filesystem;
    fs::path old = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("kv_fatal_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);
    EXPECT_EXIT(
        {
            psx_cycle_count = 1234;
            psx_fatal_halt("bad \"thing\"\n");
        },
        ::testing::ExitedWithCode(1), "psxmorvek: FATAL: bad \"thing\"");
    std::string report = read_file("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"bad \\\"thing\\\"\\n\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"cycle\": 1234"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists("psx_last_run_report.json.tmp"));
    fs::current_path(old);
    fs::remove_all(dir);
}

TEST(CycleProfile, InstallsTheSampleHookAndRecords) {
    uint32_t period = guest_cycle_profile_install();
    if (!std::getenv("PSX_GCP_PERIOD")) { EXPECT_EQ(period, 4096u); }
    EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
    EXPECT_EQ(psx_cycle_sample_period, period);
    uint64_t before = gcp_record_count();
    s_frame_count = 0x100000007ull;
    gcp_record(5000, 2, 4096);
    ASSERT_EQ(gcp_record_count(), before + 1);
    const GcpRecord* r = gcp_record_at(before);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cycle, 5000u);
    EXPECT_EQ(r->samples_due, 2u);
    EXPECT_EQ(r->frame, 7u);
    EXPECT_EQ(gcp_record_at(before + 1), nullptr);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
}

}  // namespace
