/*
 * Requests screenshots, serves small hand-made frames and checks which files land in a throwaway
 * folder. A request only leaves a name pending; the frames served afterwards do the writing, and
 * the outcome is read back through an attempt counter and an ok flag. Folder, burst length and
 * counter belong to the process, not to a test, so the folder is set and cleared by a scoped
 * object and the counter is compared with its earlier value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_screenshot.h"

namespace fs = std::filesystem;

namespace {

// Holds one test's temporary tree. The captures folder sits a level below the root, so a test can
// place a sibling next to it and look there for stray files.
struct ShotDir {
    fs::path root;
    ShotDir() {
        char tmpl[] = "/tmp/kv_shot_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array.
        root = mkdtemp(tmpl);
        fs::create_directories(root / "captures");
        present_screenshot_set_folder((root / "captures").c_str());
    }
    ~ShotDir() {
        present_screenshot_set_folder(nullptr);
        // The error_code overload reports a failed delete without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const uint32_t kPixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

TEST(Screenshot, NamesStayInsideTheCapturesFolder) {
    ShotDir d;
    fs::create_directories(d.root / "outside");
    // The link's own name lies inside captures but leads to a sibling, so "link/x.png" can't be
    // refused on its text alone.
    fs::create_symlink(d.root / "outside", d.root / "captures" / "link");
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"a.png", true},       {"sub/dir/b.png", true},
        {"./c.png", true},     {"/etc/x.png", false},
        {"../x.png", false},   {"sub/../../x.png", false},
        {"C:\\x.png", false},  {"\\\\host\\x.png", false},
        {"link/x.png", false}, {"", false},
        {"sub/", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(present_screenshot_request(c.name, &why), c.ok) << c.name << ": " << why;
        if (!c.ok) { EXPECT_FALSE(why.empty()) << c.name; }
    }
    EXPECT_FALSE(present_screenshot_request(nullptr, nullptr));
    present_screenshot_set_folder(nullptr);
    EXPECT_FALSE(present_screenshot_request("a.png", nullptr));  // no folder, no capture
}

TEST(Screenshot, OneRequestOneAtomicFile) {
    ShotDir d;
    const uint32_t seq = present_screenshot_seq();
    ASSERT_TRUE(present_screenshot_request("first.png", nullptr));
    ASSERT_TRUE(present_screenshot_request("shots/second.png", nullptr));  // replaces the first
    present_screenshot_serve(kPixels, 2, 2);
    present_screenshot_serve(kPixels, 2, 2);  // nothing pending: no second attempt
    EXPECT_EQ(present_screenshot_seq(), seq + 1);
    EXPECT_EQ(present_screenshot_ok(), 1);
    EXPECT_FALSE(fs::exists(d.root / "captures" / "first.png"));
    const fs::path f = d.root / "captures" / "shots" / "second.png";
    ASSERT_TRUE(fs::exists(f));
    std::ifstream in(f, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    // Only the file itself is left: no temporary beside it.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(f.parent_path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    // A link that appears between the request and the write is not followed.
    fs::create_directories(d.root / "outside");
    ASSERT_TRUE(present_screenshot_request("late/x.png", nullptr));
    // "late" did not exist when the request was accepted, so the folder has to be checked again at
    // write time.
    fs::create_symlink(d.root / "outside", d.root / "captures" / "late");
    present_screenshot_serve(kPixels, 2, 2);
    EXPECT_EQ(present_screenshot_ok(), 0);
    EXPECT_FALSE(fs::exists(d.root / "outside" / "x.png"));
}

// A burst takes consecutive frames for one request and writes them once it
// has them all; a change of size ends it with what it has, reported failed.
TEST(Screenshot, BurstsOfConsecutiveFrames) {
    struct Case {
        const char* name;
        int burst;
        std::vector<int> widths;  // the frames served, by width
        int files, ok;
    };
    const Case cases[] = {
        {"three frames", 3, {2, 2, 2, 2}, 3, 1},
        {"one frame", 1, {2, 2}, 1, 1},
        {"a resize after the first", 3, {2, 1, 2}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShotDir d;
        present_screenshot_set_burst(c.burst);
        const uint32_t seq = present_screenshot_seq();
        ASSERT_TRUE(present_screenshot_request("shot.png", nullptr));
        // The height 4 / w keeps the frame at four pixels: width 2 gives 2x2 and width 1 gives
        // 1x4, both exactly kPixels.
        for (int w : c.widths) present_screenshot_serve(kPixels, w, 4 / w);
        EXPECT_EQ(present_screenshot_seq(), seq + 1) << "one attempt for the burst";
        EXPECT_EQ(present_screenshot_ok(), c.ok);
        int files = 0;
        for (const auto& e : fs::directory_iterator(d.root / "captures")) files += e.is_regular_file();
        EXPECT_EQ(files, c.files);
        // In a burst the frame suffix follows the whole requested name, even for a burst of one,
        // and the plain name is not written.
        EXPECT_TRUE(fs::exists(d.root / "captures" / "shot.png_00_r_f0.png"));
        EXPECT_FALSE(fs::exists(d.root / "captures" / "shot.png"));
    }
    // The burst length outlives ShotDir, so it is put back by hand.
    present_screenshot_set_burst(0);
}

}  // namespace
