// Video sizing, timing and dynamic resolution through the running program:
// `kestravo --headless --debug-port N` on the demo disc (a 320 x 232 NTSC
// display, the software renderer). A new internal resolution set over the
// port reaches the picture the session stages for its present, which a
// headless capture writes out frame by frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::Case;
using kvtest::Kestravo;
using kvtest::run_cases;
using nlohmann::json;

namespace {

// Width and height of the newest whole capture (the one before the newest,
// which may still be being written).
std::pair<int, int> last_capture_size(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    if (names.size() < 2) return {0, 0};
    const std::string png = kvtest::file_bytes(names[names.size() - 2]);
    if (png.size() < 24) return {0, 0};
    auto be32 = [&](size_t at) {
        return int((uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
                   uint8_t(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

size_t capture_count(const std::filesystem::path& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

// The size of a frame captured after a change made while `before` captures
// were on disk: the writer may still hold eight earlier frames in its queue
// and one in hand (on a loaded host it lags that far behind the guest), and a
// change shows within three frames. Waits on the guest's frames for them.
std::pair<int, int> size_captured_after(const Kestravo& k, size_t before) {
    const std::filesystem::path dir = k.dir / "cap";
    for (int i = 0; i < 3000 && capture_count(dir) < before + 14; ++i) k.run_to(k.frame() + 1);
    return last_capture_size(dir);
}

TEST(DebugVideoProcess, SizesTimingAndALiveInternalResolution) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("video_info", "", {}, {"--capture-out", "cap", "--capture-from", "1", "--capture-to", "1000000"});
    ASSERT_TRUE(k.run_to(60));
    EXPECT_EQ(last_capture_size(k.dir / "cap"), std::make_pair(320, 232));
    const std::vector<Case> before = {
        {"the native picture, no window, no GL",
         {{"id", 1}, {"cmd", "video_info"}},
         [](const json& j) {
             EXPECT_EQ(j["backend"], "software");
             EXPECT_EQ(j["effective_scale"], 1);
             EXPECT_EQ(j["display_w"], 320);
             EXPECT_EQ(j["display_h"], 232);
             EXPECT_EQ(j["internal_lines"], 232);
             EXPECT_EQ(j["present_w"], 320) << "the staged picture";
             EXPECT_EQ(j["present_h"], 232);
             EXPECT_EQ(j["window_w"], 0);
             EXPECT_EQ(j["gl"], 0);
             EXPECT_EQ(j["gl_swap_interval"], -2);
             EXPECT_EQ(j["dynamic"], 0);
         }},
        {"the pacer on the NTSC standard",
         {{"id", 2}, {"cmd", "display_timing"}},
         [](const json& j) {
             EXPECT_EQ(j["pal"], 0);
             EXPECT_NEAR(j["guest_hz"].get<double>(), 59.94, 1e-9);
             EXPECT_EQ(j["spu_hq_enabled"], 0);
             EXPECT_TRUE(j["swaps"].is_object() && j["swaps"].empty());
         }},
        {"no window to resize",
         {{"id", 3}, {"cmd", "window_size"}, {"w", 800}, {"h", 600}},
         [](const json& j) { EXPECT_EQ(j["error"], "need a window and 64<=w,h<=16384"); }},
        {"neither key",
         {{"id", 4}, {"cmd", "video_set"}},
         [](const json& j) { EXPECT_EQ(j["error"], "video_set needs internal_resolution and/or supersample"); }},
        {"internal_resolution 0",
         {{"id", 5}, {"cmd", "video_set"}, {"internal_resolution", 0}},
         [](const json& j) {
             EXPECT_EQ(j["error"], "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
         }},
        {"supersample below 1000",
         {{"id", 6}, {"cmd", "video_set"}, {"supersample", 999}},
         [](const json& j) { EXPECT_EQ(j["error"], "invalid supersample (1000..4000 thousandths)"); }},
        {"auto is taken; the scale stays without a controller",
         {{"id", 7}, {"cmd", "video_set"}, {"internal_resolution", -2}},
         [](const json& j) {
             EXPECT_EQ(j["restart"], 0);
             EXPECT_EQ(j["applied_internal_resolution"], -1) << "automatic reads as match display";
         }},
        {"480 lines: twice the native picture, live",
         {{"id", 8}, {"cmd", "video_set"}, {"internal_resolution", 480}, {"supersample", 2000}},
         [](const json& j) {
             EXPECT_EQ(j["restart"], 0);
             EXPECT_EQ(j["live_capable"], 1);
             EXPECT_EQ(j["applied_internal_resolution"], 480);
             EXPECT_EQ(j["applied_supersample"], 2000);
             EXPECT_EQ(j["restart_pending"], 0);
         }},
    };
    run_cases(k, before);
    const size_t scaled_at = capture_count(k.dir / "cap");
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    const std::vector<Case> after = {
        {"the renderer draws at 2x and the present stages 640 x 464",
         {{"id", 9}, {"cmd", "video_info"}},
         [](const json& j) {
             EXPECT_EQ(j["effective_scale"], 2);
             EXPECT_EQ(j["requested_scale"], 2);
             EXPECT_EQ(j["preset"], 480);
             EXPECT_EQ(j["internal_lines"], 464);
             EXPECT_EQ(j["present_w"], 640);
             EXPECT_EQ(j["present_h"], 464);
         }},
        {"the dynamic-resolution report follows the renderer's level",
         {{"id", 10}, {"cmd", "dynres"}},
         [](const json& j) {
             EXPECT_EQ(j["enabled"], 0);
             EXPECT_EQ(j["level"], 2);
             EXPECT_EQ(j["ceiling"], 2);
             EXPECT_EQ(j["internal_lines"], 480);
             EXPECT_TRUE(j["up_blocked"].is_object());
         }},
        {"native again",
         {{"id", 11}, {"cmd", "video_set"}, {"internal_resolution", 1}},
         [](const json& j) { EXPECT_EQ(j["applied_internal_resolution"], 1); }},
    };
    EXPECT_EQ(size_captured_after(k, scaled_at), std::make_pair(640, 464));
    run_cases(k, after);
    const size_t native_at = capture_count(k.dir / "cap");
    // A named choice lands in settings.toml like the menu's (480 lines has no name to store).
    const std::string settings = kvtest::file_bytes(k.dir / "install" / "settings.toml");
    EXPECT_NE(settings.find("internal_resolution = \"native\""), std::string::npos) << settings;
    ASSERT_TRUE(k.run_to(k.frame() + 3));
    EXPECT_EQ(k.ask({{"cmd", "video_info"}}).value("present_w", 0), 320);
    EXPECT_EQ(size_captured_after(k, native_at), std::make_pair(320, 232));
}

// A hidden game window on the software renderer: its present runs, its cadence and present
// records fill, and the window takes a new size.
TEST(DebugVideoProcess, TheWindowsPresentsAndSize) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    Kestravo k("video_window", "", {}, {"--hidden-window", "--renderer", "software"});
    ASSERT_TRUE(k.run_to(60));
    const std::vector<Case> cases = {
        {"a window, its drawable and the staged picture",
         {{"id", 1}, {"cmd", "video_info"}},
         [](const json& j) {
             EXPECT_GT(j["window_w"].get<int>(), 0);
             EXPECT_GT(j["drawable_h"].get<int>(), 0);
             EXPECT_EQ(j["hidpi_window"], 1);
             EXPECT_EQ(j["present_w"], 320);
         }},
        {"presents a frame apart",
         {{"id", 2}, {"cmd", "perf"}, {"reset", 1}},
         [](const json& j) {
             EXPECT_EQ(j["valid"], true);
             EXPECT_EQ(j["measurement"], "host_api_completion");
             EXPECT_GT(j["swaps"].get<unsigned>(), 4u);
             EXPECT_LE(j["p50_us"].get<unsigned>(), j["max_us"].get<unsigned>());
         }},
        {"the newest presents: the native picture",
         {{"id", 3}, {"cmd", "present_ring"}, {"n", 5}},
         [](const json& j) {
             ASSERT_EQ(j["events"].size(), 5u);
             for (const json& e : j["events"]) {
                 EXPECT_EQ(e[2], "native43");
                 EXPECT_EQ(e[4], 320) << "source width";
                 EXPECT_EQ(e[5], 232) << "source height";
             }
             EXPECT_EQ(j["events"][4][0].get<uint64_t>() + 1, j["total"].get<uint64_t>());
         }},
        {"too small",
         {{"id", 4}, {"cmd", "window_size"}, {"w", 63}, {"h", 480}},
         [](const json& j) { EXPECT_EQ(j["error"], "need a window and 64<=w,h<=16384"); }},
        {"resized",
         {{"id", 5}, {"cmd", "window_size"}, {"w", 800}, {"h", 600}},
         [](const json& j) { EXPECT_EQ(j["w"], 800); }},
        {"the window's new size",
         {{"id", 6}, {"cmd", "video_info"}},
         [](const json& j) {
             EXPECT_EQ(j["window_w"], 800);
             EXPECT_EQ(j["window_h"], 600);
         }},
        {"a width the settings cannot hold resizes the window",
         {{"id", 9}, {"cmd", "window_size"}, {"w", 200}, {"h", 600}},
         [](const json& j) { EXPECT_EQ(j["w"], 200); }},
        {"a present shot's path over 511 characters is refused, not cut",
         {{"id", 7}, {"cmd", "present_shot"}, {"path", std::string(512, 'a')}},
         [](const json& j) { EXPECT_EQ(j["error"], "path too long (at most 511 characters)"); }},
        {"and one outside the output folder",
         {{"id", 8}, {"cmd", "present_shot"}, {"path", "../shot.png"}},
         [](const json& j) { EXPECT_EQ(j["ok"], false); }},
    };
    run_cases(k, cases);
    // The last width the next start takes is the one remembered.
    const std::string settings = kvtest::file_bytes(k.dir / "install" / "settings.toml");
    EXPECT_NE(settings.find("window_width      = 800\n"), std::string::npos) << settings;
    // The reset above restarted the window: only presents since then count.
    const json perf = k.ask({{"cmd", "perf"}});
    EXPECT_EQ(perf["valid"], true);
}

}  // namespace
