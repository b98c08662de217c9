// The players' tab rows (how the shoulder buttons step them and how many
// columns fit) and the folder URLs handed to the host's URL opener.
#include "launcher_tab_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

TEST(LauncherTabRows, ShoulderStepsWrapAndTheSelectionIsClamped) {
    struct Case {
        int32_t count, selected, step, want;
    };
    // Stepping wraps at both ends: from 4 by +1 gives 0, and from 0 by -1 gives 4. With a step of
    // 0 only the clamping shows: 12 becomes 4 and -3 becomes 0. No tabs at all gives 0.
    const Case cases[] = {
        {5, 4, 1, 0},  {5, 0, -1, 4}, {5, 2, 0, 2}, {5, 12, 0, 4},
        {5, -3, 0, 0}, {1, 0, 1, 0},  {0, 3, 1, 0}, {8, 7, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mui_tab_step(c.count, c.selected, c.step), c.want)
            << c.count << " tabs, " << c.selected << " step " << c.step;
}

TEST(LauncherTabRows, ColumnsAreAllThenTwoThenOne) {
    struct Case {
        int32_t count;
        float wanted, width;
        int32_t max_columns, want;
    };
    // The gap of 4 counts between columns. Four tabs of 140 need 4 * 140 + 3 * 4 = 572 and fit in
    // 600. Two of 290 need 584 and fit, but two of 299 need 602 and fall to one column. A single
    // tab gets its column even when it is wider than the row.
    const Case cases[] = {
        {4, 140, 600, 8, 4},  // four fit in one row
        {4, 200, 600, 8, 2},  // two rows of two
        {4, 320, 600, 8, 1},  // one column
        {8, 100, 600, 4, 4},  // capped by max_columns
        {8, 100, 900, 8, 8}, {1, 900, 100, 8, 1}, {3, 290, 600, 8, 2}, {3, 299, 600, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mui_tab_columns(c.count, c.wanted, c.width, 4, c.max_columns), c.want)
            << c.count << " tabs of " << c.wanted << " in " << c.width;
}

TEST(LauncherFolderUrl, PathsBecomeFileUrlsByteForByte) {
    struct Case {
        const char* path;
        const char* url;
    };
    // The conversion works on the text alone, so none of these folders has to exist. A drive path
    // gets three slashes, while a share's server becomes the host after two. "." and ".." are
    // resolved first, then each byte that needs it is escaped, so the two bytes of the accented
    // letter become %C3%A9.
    const Case cases[] = {
        {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
        {"\\\\server\\share", "file://server/share"},
        {"/home/p/mods", "file:///home/p/mods"},
        {"/home/p/Caf\xC3\xA9", "file:///home/p/Caf%C3%A9"},
        {"/a/./b/../c d", "file:///a/c%20d"},
        {"/x/100%#", "file:///x/100%25%23"},
        {"", "file:///"},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(LauncherFolderUrl, OnlyAnExistingFolderGivesAUrl) {
    const fs::path root = kvtest::fresh_dir("folder_url");
    fs::create_directories(root / "My Mods");
    kvtest::put_text(root / "file.txt", "x");
    std::string url, error;
    EXPECT_TRUE(launcher_directory_url((root / "My Mods").c_str(), &url, &error)) << error;
    EXPECT_EQ(url, launcher_directory_path_url((root / "My Mods").string()));
    EXPECT_NE(url.find("My%20Mods"), std::string::npos) << url;
    EXPECT_TRUE(error.empty());
    // Named strings, because the table below keeps only pointers into them and they must live
    // until the loop ends.
    const std::string file = (root / "file.txt").string(), gone = (root / "gone").string();
    const struct {
        const char* path;
        const char* error;
    } refusals[] = {{"", "No folder selected."},
                    {nullptr, "No folder selected."},
                    {file.c_str(), "The selected folder does not exist."},
                    {gone.c_str(), "The selected folder does not exist."}};
    for (const auto& r : refusals) {
        // Refilled before each call, so an empty url afterwards shows that the refusal cleared it.
        url = "stale";
        EXPECT_FALSE(launcher_directory_url(r.path, &url, &error)) << (r.path ? r.path : "(null)");
        EXPECT_TRUE(url.empty());
        EXPECT_EQ(error, r.error);
    }
}

}  // namespace
