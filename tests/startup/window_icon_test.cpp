// The window icon is searched from the running program's folder, so the test
// program hard-links itself into a temporary folder and runs the search there
// in a child process (the KV_ICON_CHILD case below).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <unistd.h>

#include "psx_window_icon.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Child side: prints the icon path twice (the second answer is the cached one)
// and applies it to a window of SDL's dummy driver, which must not fail.
TEST(WindowIconChild, Report) {
    if (!std::getenv("KV_ICON_CHILD")) GTEST_SKIP() << "runs as a child of WindowIcon tests";
    const std::string first = psx_window_icon_path(nullptr);
    const std::string second = psx_window_icon_path(nullptr);
    std::printf("icon=[%s] again=[%s]\n", first.c_str(), second.c_str());
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("icon", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    psx_apply_window_icon(w, nullptr);
    psx_apply_window_icon(nullptr, nullptr);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

std::string run_child(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path self = folder / "test_startup";
    fs::create_hard_link(fs::read_symlink("/proc/self/exe"), self);
    const RunResult r = run_program(self, {"--gtest_filter=WindowIconChild.Report"},
                                    {{"KV_ICON_CHILD", "1"}, {"PATH", "/usr/bin:/bin"}}, folder);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const size_t at = r.out.find("icon=[");
    return at == std::string::npos ? "?" : r.out.substr(at, r.out.find('\n', at) - at);
}

// A tiny valid PNG (1x1, RGBA).
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
                              0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void put_png(const fs::path& p) { write_text(p, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)); }

TEST(WindowIcon, AssetsFolderFirstThenBesideThenParentAssets) {
    InstallTree tree;
    const fs::path a = tree.root / "a" / "bin";
    put_png(a / "assets" / "psxmorvek.png");
    put_png(a / "psxmorvek.png");
    EXPECT_EQ(run_child(a), "icon=[" + (a / "assets" / "psxmorvek.png").string() + "] again=[" +
                                (a / "assets" / "psxmorvek.png").string() + "]");

    const fs::path b = tree.root / "b" / "bin";
    put_png(b / ".." / "assets" / "psxmorvek.png");
    EXPECT_EQ(run_child(b), "icon=[" + (b / ".." / "assets" / "psxmorvek.png").string() + "] again=[" +
                                (b / ".." / "assets" / "psxmorvek.png").string() + "]");

    const fs::path c = tree.root / "c" / "bin";
    EXPECT_EQ(run_child(c), "icon=[] again=[]");

    // Zero-byte and undecodable icons are found but leave the window alone.
    const fs::path d = tree.root / "d" / "bin";
    write_text(d / "psxmorvek.png", "");
    EXPECT_EQ(run_child(d),
              "icon=[" + (d / "psxmorvek.png").string() + "] again=[" + (d / "psxmorvek.png").string() + "]");
    const fs::path e = tree.root / "e" / "bin";
    write_text(e / "assets" / "psxmorvek.png", "not a png at all");
    EXPECT_NE(run_child(e).find("assets/psxmorvek.png"), std::string::npos);
}

}  // namespace
