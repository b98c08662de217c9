// The launcher's file prompt: the filter description it shows and which
// chosen files it takes.
#include "launcher_file_picker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Extensions that differ only in case count as one, so "*.CUE" adds nothing after "*.cue". A "*"
// beside real extensions adds the note about other filenames, and with no extension to show the
// text is "Any file". A null or empty label leaves out the label and its brackets.
TEST(LauncherFilePicker, TheDescriptionListsEachExtensionOnce) {
    struct Case {
        std::vector<const char*> patterns;
        const char* label;
        const char* want;
    };
    const Case cases[] = {
        {{"*.cue", "*.CUE", "*.bin", "*"}, "Disc images", "Disc images (.cue, .bin (other filenames also shown))"},
        {{"*.cue"}, nullptr, ".cue"},
        {{}, "Any", "Any (Any file)"},
        {{"*.*"}, nullptr, "Any file"},
        {{"", nullptr, "data?"}, "", "data?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_picker_description(c.label, c.patterns.data(), int32_t(c.patterns.size())), c.want)
            << c.want;
}

// For b.tar.gz only .gz is compared, so "*.tar.gz" does not match it. A dot in a folder name does
// not count as an extension, and an empty pattern list takes the file.
TEST(LauncherFilePicker, OnlyTheLastExtensionDecides) {
    const char* cue[] = {"*.cue"};
    const char* any[] = {"*.cue", "*"};
    const char* two_dots[] = {"*.tar.gz"};
    struct Case {
        const char* path;
        const char* const* patterns;
        int32_t count;
        bool taken;
    };
    const Case cases[] = {
        {"/games/DISC.CUE", cue, 1, true},     {"/games/disc.iso", cue, 1, false},
        {"C:\\g\\disc.cue", cue, 1, true},     {"/games.cue/README", cue, 1, false},
        {"/games/README", any, 2, true},       {"/a/b.tar.gz", two_dots, 1, false},
        {"/games/disc.iso", nullptr, 0, true}, {"", cue, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_picker_accepts(c.path, c.patterns, c.count), c.taken) << c.path;
}

TEST(LauncherFilePicker, AnUnusableBufferShowsNothing) {
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, nullptr, 10), -1);
    char one[1];
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, one, 0), -1);
    // The same unusable buffer that gives -1 from the try call gives 0 here.
    EXPECT_EQ(launcher_pick_file("t", nullptr, 0, nullptr, nullptr, 0), 0);
}

}  // namespace
