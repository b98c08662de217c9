// The census ring and its CSV dump: frame ranges, the never-recorded case,
// the allow and on switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>

#include <unistd.h>

#include "psx_debug.h"
#include "psx_ws_engine.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Covers the two switches and the dump in one pass, because the record counter is shared by the
// whole process. Counts are therefore taken relative to seq0.
TEST(WsCensus, RecordsOnlyWhileAllowedAndOnAndDumpsFrameRanges) {
    const fs::path dir = fs::temp_directory_path() / ("ws_census_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const uint64_t frame0 = s_frame_count;
    const int xs[3] = {10, -4, 30}, ys[3] = {5, 6, 7};

    // Nothing ever recorded (not allowed yet): 0 and no file.
    gpu_ws_census_allow(0);
    psx_ws_census_note(0x20, 0xFFFFFFFFu, xs, ys, 3, 0);
    // Only meaningful while nothing has been recorded in this process; if another test recorded
    // first, the block is skipped.
    if (gpu_ws_census_seq() == 0) {
        EXPECT_EQ(gpu_ws_census_dump(0, 100, (dir / "none.csv").c_str()), 0);
        EXPECT_FALSE(fs::exists(dir / "none.csv"));
    }

    gpu_ws_census_allow(1);
    ASSERT_EQ(gpu_ws_census_set(1), 1);
    const uint64_t seq0 = gpu_ws_census_seq();
    // 0x70000000 is 1879048192, the frame number in the expected rows.
    const uint32_t base = 0x70000000u;  // frames no other test records
    // Two notes a frame over four frames give the 8 records counted below. The source address
    // moves by 16 a frame, which ties each dumped row to its frame: frame 1 gives 0x00012350.
    for (uint32_t f = 0; f < 4; ++f) {
        s_frame_count = base + f;
        psx_ws_census_note(0x20, 0x00012340u + 16 * f, xs, ys, 3, 64);
        psx_ws_census_note(0x65, 0xFFFFFFFFu, xs, ys, 1, 64);
    }
    gpu_ws_census_set(0);
    psx_ws_census_note(0x20, 0, xs, ys, 3, 0);
    EXPECT_EQ(gpu_ws_census_seq(), seq0 + 8) << "off records nothing";
    gpu_ws_census_set(1);

    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    const struct {
        const char* name;
        uint32_t first, last;
        int64_t rows;
        const char* first_row;
    } cases[] = {
        {"one frame", base + 1, base + 1, 2, "1879048193,0x00012350,0,0,10,5,-4,30,64,0x20,0\n"},
        {"all four", base, base + 3, 8, "1879048192,0x00012340,0,0,10,5,-4,30,64,0x20,0\n"},
        {"a range past the last frame", base + 3, base + 9, 2, "1879048195,0x00012370,0,0,10,5,-4,30,64,0x20,0\n"},
        {"an empty range: only the header", base + 10, base + 20, 0, ""},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "c.csv";
        EXPECT_EQ(gpu_ws_census_dump(c.first, c.last, p.c_str()), c.rows) << c.name;
        const std::string text = slurp(p);
        // Has to stop the test on a mismatch: substr below would throw if the text were shorter
        // than the header.
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << c.name;
        EXPECT_EQ(text.substr(header.size(), std::strlen(c.first_row)), c.first_row) << c.name;
    }
    s_frame_count = base + 3;
    EXPECT_NE(gpu_ws_census_dump(base + 3, base + 3, (dir / "r.csv").c_str()), -1);
    // With one vertex the minimum and maximum x are both 10, although the arrays hold three
    // entries.
    EXPECT_NE(slurp(dir / "r.csv").find("1879048195,0xFFFFFFFF,0,0,10,5,10,10,64,0x65,0\n"), std::string::npos);
    // A file that cannot be created gives -1, distinct from the 0 of an empty range.
    EXPECT_EQ(gpu_ws_census_dump(0, 1, (dir / "no_such_folder" / "x.csv").c_str()), -1);

    gpu_ws_census_allow(0);
    s_frame_count = frame0;
    fs::remove_all(dir);
}

}  // namespace
