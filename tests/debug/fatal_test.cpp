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

// What the halt asks of the layers above goes through the tables they attach:
// the dump gets the reason, and an attached server is served on (here its
// poll ends the process, as a client's quit would).
TEST(FatalHalt, AttachedDumpAndServerAreAskedByTable) {
    static const PsxFatalDumpOps kDump = {
        .dump = [](const char* reason) { std::fprintf(stderr, "dump <%s>\n", reason); }};
    static const PsxFatalServerOps kServer = {.port = [] { return 4321; }, .poll = [] { std::_Exit(7); }};
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("kv_fatal_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::current_path(dir);  // the report lands here
    EXPECT_EXIT(
        {
            psx_fatal_attach_dump(&kDump);
            psx_fatal_attach_server(&kServer);
            psx_fatal_halt("attached");
        },
        ::testing::ExitedWithCode(7), "dump <attached>(.|\n)*FATAL: attached(.|\n)*stays live on port 4321");
    static const PsxFatalServerOps kHalf = {.port = [] { return 1; }};
    EXPECT_FALSE(psx_fatal_attach_server(&kHalf)) << "a table with an empty slot is refused";
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
