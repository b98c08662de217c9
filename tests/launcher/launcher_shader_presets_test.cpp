// The shader presets under the shaders folder: which files are listed, their
// names and order, matching a stored path, and a walk only per folder change.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "launcher_shader_presets.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Keeps the list's order, so one comparison against a vector checks both the names and their
// order.
std::vector<std::string> names(const std::vector<ShaderPresetEntry>& list) {
    std::vector<std::string> out;
    for (const ShaderPresetEntry& e : list) out.push_back(e.name);
    return out;
}

TEST(ShaderPresets, ListedFilesNamesAndOrder) {
    const fs::path root = kvtest::fresh_dir("shader_presets") / "shaders";
    // Eight files, four of which are listed. A leading underscore or dot leaves an entry out,
    // whether it is on a folder (_wip) or on a file (_old, .hidden), and so does an extension such
    // as .txt.
    for (const char* f : {"crt/crt-lottes.glslp", "CRT_easy.GLSL", "_wip/draft.glsl", ".hidden.glsl", "sharp.glsl",
                          "notes.txt", "crt/_old.glslp", "Zebra.glslp"})
        kvtest::put_text(root / f, "x");
    const std::vector<ShaderPresetEntry> list = shader_presets_scan(root.string());
    // A subfolder becomes part of the name: crt/crt-lottes.glslp gives "Crt Crt Lottes". Capitals
    // already in the file name stay, and .GLSL counts as .glsl. The order is by name and
    // case-sensitive: "CRT Easy" comes first because 'R' sorts before 'r'.
    EXPECT_EQ(names(list), (std::vector<std::string>{"CRT Easy", "Crt Crt Lottes", "Sharp", "Zebra"}));
    // An ASSERT, because list[1] is read below and a shorter list must end the test here.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].path, (root / "crt/crt-lottes.glslp").string());
    EXPECT_TRUE(shader_presets_scan((root / "missing").string()).empty());

    const fs::path assets = root.parent_path();
    EXPECT_TRUE(shader_path_matches(list[1].path, list[1].path, assets.string()));
    EXPECT_TRUE(shader_path_matches(list[1].path, "shaders/crt/crt-lottes.glslp", assets.string()))
        << "a path stored relative to the assets folder";
    EXPECT_FALSE(shader_path_matches(list[1].path, "", assets.string()));
    EXPECT_FALSE(shader_path_matches(list[1].path, "shaders/gone.glslp", assets.string()));
}

TEST(ShaderPresets, TheWalkRunsOncePerFolderChange) {
    const fs::path root = kvtest::fresh_dir("shader_preset_cache") / "shaders";
    kvtest::put_text(root / "a.glsl", "x");
    kvtest::put_text(root / "deep" / "b.glsl", "x");
    // An installed folder, changed long ago: its times are trusted.
    const auto settle = [&] {
        for (const fs::path& f : {root, root / "deep"})
            fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    settle();
    // The checks below use differences from this value, so walks counted earlier in the same
    // process do not matter.
    const int32_t before = shader_preset_walks();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(shader_presets(root.string()).size(), 2u);
    EXPECT_EQ(shader_preset_walks(), before + 1);
    // Adding this file changes the time of deep, not of root, so the next call sees it only if the
    // times of subfolders are compared too.
    kvtest::put_text(root / "deep" / "c.glslp", "x");
    EXPECT_EQ(shader_presets(root.string()).size(), 3u) << "a file added below is seen";
    EXPECT_EQ(shader_preset_walks(), before + 2);
    // Setting the times back is itself a change of folder times, which accounts for the third walk
    // although the files are the same.
    settle();
    EXPECT_EQ(shader_presets(root.string()).size(), 3u);
    EXPECT_EQ(shader_preset_walks(), before + 3) << "a walk just after a change is done again once";
    for (int i = 0; i < 50; ++i) shader_presets(root.string());
    EXPECT_EQ(shader_preset_walks(), before + 3);
    // This time the root's own entry list changes, while deep keeps its settled time.
    fs::remove(root / "a.glsl");
    EXPECT_EQ(names(shader_presets(root.string())), (std::vector<std::string>{"Deep B", "Deep C"}));
    EXPECT_EQ(shader_preset_walks(), before + 4);
}

}  // namespace
