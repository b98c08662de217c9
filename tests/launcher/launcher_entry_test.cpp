// The launcher's command-line switches, its version text, the window-size
// file and the netplay hand-off's status line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../launcher/shell/launcher_shell.h"
#include "morvek_launcher.h"
#include "test_files.h"

namespace {

// A writable argument vector like the one main receives. The strings in text own the characters
// and ptrs points into them, so a copy of this object would still point into the source's strings.
// The parser edits ptrs and argc; text keeps the original arguments.
struct Argv {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    int32_t argc = 0;
    explicit Argv(std::vector<std::string> t) : text(std::move(t)) {
        // Pointers are taken only once text is complete, because adding strings later could move
        // them and leave these pointers dangling.
        for (std::string& s : text) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        argc = int32_t(text.size());
    }
    // Builds a string from each of the first argc pointers, so none of them may be null. The
    // null-entry case below compares the raw pointers instead.
    std::vector<std::string> kept() const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i) out.push_back(ptrs[size_t(i)]);
        return out;
    }
};

// The result is 1 for the launcher, 2 for no launcher and 0 when no switch was given. With several
// switches the last one before "--" decides, and all of those before it are removed.
TEST(LauncherEntry, ParseCliArgsDropsTheSwitchesBeforeTheTail) {
    struct Case {
        std::vector<std::string> in;
        int32_t result;
        std::vector<std::string> kept;
    } cases[] = {
        {{"prog", "--launcher", "img", "--", "--no-launcher"}, 1, {"prog", "img", "--", "--no-launcher"}},
        {{"prog", "--no-launcher", "--launcher"}, 1, {"prog"}},
        {{"prog", "--launcher", "--skip-launcher", "a"}, 2, {"prog", "a"}},
        {{"prog", "x", "y"}, 0, {"prog", "x", "y"}},
        {{"prog"}, 0, {"prog"}},
    };
    for (const Case& c : cases) {
        Argv a(c.in);
        // The failure text shows the first argument after the program name; for a lone "prog", 1 %
        // 1 is 0 and the name itself is shown.
        EXPECT_EQ(morvek_launcher_parse_cli_args(&a.argc, a.ptrs.data()), c.result) << c.in[1 % c.in.size()];
        EXPECT_EQ(a.kept(), c.kept);
        // The terminating null has to move down with the arguments: in the third case argc drops
        // from 4 to 2, so ptrs[2] must be null.
        EXPECT_EQ(a.ptrs[size_t(a.argc)], nullptr);
    }
    // A null entry inside the vector changes nothing.
    Argv a({"prog", "--launcher", "x"});
    // The switch at index 1 comes before the null and still stays in place, so the vector is left
    // whole rather than half edited.
    a.ptrs[2] = nullptr;
    EXPECT_EQ(morvek_launcher_parse_cli_args(&a.argc, a.ptrs.data()), 0);
    EXPECT_EQ(a.argc, 3);
    EXPECT_STREQ(a.ptrs[1], "--launcher");
    EXPECT_EQ(morvek_launcher_parse_cli_args(nullptr, a.ptrs.data()), 0);
}

TEST(LauncherEntry, CliShouldSkipAndTheVersionText) {
    // Each row holds the parse result, the second argument and the expected answer. A result of 1
    // never skips, 2 always skips, and 0 follows the second argument.
    const int32_t table[][3] = {{1, 1, 0}, {2, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}, {2, 1, 1}};
    for (const auto& r : table) EXPECT_EQ(morvek_launcher_cli_should_skip(r[0], r[1]), r[2]) << r[0] << "," << r[1];
    const std::string long_text(200, 'v');
    morvek_launcher_set_game_version(long_text.c_str());
    // 200 characters go in and the first 127 come back.
    EXPECT_EQ(std::string(morvek_launcher_get_game_version()), long_text.substr(0, 127));
    morvek_launcher_set_game_version(nullptr);
    EXPECT_STREQ(morvek_launcher_get_game_version(), "");
    char buf[16] = "x";
    EXPECT_EQ(morvek_launcher_relaunch_exe(buf, sizeof buf), 0);
}

TEST(LauncherEntry, WindowDimensionsAndTheirFile) {
    // Sizes from 200 to 16384 inclusive are accepted and anything else gives 0. Trailing blanks
    // and line ends are allowed, but a leading space or a trailing letter is not.
    const struct {
        const char* text;
        int32_t value;
    } dims[] = {{"1500", 1500},   {"1500 \r\n", 1500}, {"1500x", 0}, {"199", 0}, {"200", 200},
                {"16384", 16384}, {"16385", 0},        {"abc", 0},   {"", 0},    {" 300", 0}};
    for (const auto& d : dims) EXPECT_EQ(launcher_window_dimension(d.text), d.value) << '"' << d.text << '"';
    EXPECT_EQ(launcher_window_file_path(nullptr), "");
    EXPECT_EQ(launcher_window_file_path("config.ini"), "launcher-window.ini");
    EXPECT_EQ(launcher_window_file_path("/a/b/config.ini"), "/a/b/launcher-window.ini");
    // The input is 1016 characters long, and swapping c.ini for the longer file name would make
    // 1030. The answer is empty, not a shortened path.
    EXPECT_EQ(launcher_window_file_path((std::string(1010, 'd') + "/c.ini").c_str()), "");

    const std::filesystem::path d = kvtest::fresh_dir("launcher_window_file");
    const std::string path = (d / "launcher-window.ini").string();
    int w = 0, h = 0;
    // No file exists yet, so the zeros are replaced by the default size, 1100 by 880.
    launcher_window_file_read(path, &w, &h);
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    // The height reads as 0 by the table above, and the valid width of 1500 is then not used
    // either.
    kvtest::put_text(d / "launcher-window.ini", "logical_width=1500\nlogical_height=abc\n");
    launcher_window_file_read(path, &w, &h);
    EXPECT_EQ(w, 1100);  // both or neither
    ASSERT_TRUE(launcher_window_file_write(path, 1234, 777));
    // Comparing the whole text shows that the write replaced the earlier contents instead of
    // adding to them.
    EXPECT_EQ(kvtest::text_of(d / "launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=777\n");
    launcher_window_file_read(path, &w, &h);
    EXPECT_EQ(w, 1234);
    EXPECT_EQ(h, 777);
}

TEST(LauncherEntry, HandoffStatusLines) {
    EXPECT_EQ(launcher_handoff_status_json(true, nullptr), "{\"ok\":true}\n");
    EXPECT_EQ(launcher_handoff_status_json(true, nullptr).size(), 12u);
    // Quotes and backslashes are escaped, while the tab becomes a plain space.
    EXPECT_EQ(launcher_handoff_status_json(false, "a \"q\"\tb\\c"), "{\"ok\":false,\"why\":\"a \\\"q\\\" b\\\\c\"}\n");
    // Bad UTF-8 becomes U+FFFD; good sequences pass.
    EXPECT_EQ(launcher_handoff_status_json(false, "x\xC3\xA9\xFFy\xE2\x82"),
              "{\"ok\":false,\"why\":\"x\xC3\xA9\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\"}\n");
}

TEST(LauncherEntry, AHandoffWithoutANetplayTableRefusesAndWritesTheStatus) {
    const std::filesystem::path d = kvtest::fresh_dir("launcher_handoff");
    const std::string rec = (d / "rec.json").string();
    kvtest::put_text(d / "rec.json", "{}");
    MorvekLauncherCSettings settings{};
    settings.volume = 55;
    // The record is present and not empty; it is the null game info that leaves no netplay table
    // to settle the match.
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), &settings, nullptr, nullptr, nullptr, 0), LAUNCHER_RUN_CLOSED);
    EXPECT_EQ(kvtest::text_of(d / "rec.json.status"),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
              "update the game\"}\n");
    EXPECT_EQ(settings.volume, 55);
}

// A game whose table settles the match: the record reaches it, the launch
// lands in the settings and the status says ok; a refusal keeps its message.
struct FakeNetplay {
    std::string seen;
    bool refuse = false;
};
// Kept outside the test because the callbacks are plain function pointers, whose lambdas cannot
// capture. Its contents last from one handoff to the next.
FakeNetplay s_fake;

TEST(LauncherEntry, AHandoffTheGameSettlesFillsTheLaunch) {
    MorvekLauncherCNetplayCallbacks np{};
    // Returning 0 accepts the record; a refusal returns 1 and leaves its reason in message, which
    // ends up in the status file.
    np.ingest_launch = [](void*, const char* text, char* message, size_t size) -> int32_t {
        s_fake.seen = text;
        if (!s_fake.refuse) return 0;
        std::snprintf(message, size, "the match could not be joined: full");
        return 1;
    };
    np.fill_launch = [](void*, MorvekLauncherCNetplayLaunch* out) -> int32_t {
        out->active = 1;
        out->session_id = 77;
        out->local_slot = 1;
        return 1;
    };
    MorvekLauncherCGameInfo info{};
    info.netplay = &np;
    const std::filesystem::path d = kvtest::fresh_dir("launcher_handoff_ok");
    const std::string rec = (d / "rec.json").string();
    kvtest::put_text(rec, "{\"match\":1}");
    MorvekLauncherCSettings settings{};
    char out[64] = "old";
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), &settings, &info, "disc.cue", out, sizeof out), LAUNCHER_RUN_PLAY);
    EXPECT_EQ(s_fake.seen, "{\"match\":1}");
    EXPECT_EQ(settings.netplay_launch.session_id, 77u);
    EXPECT_STREQ(out, "disc.cue");
    EXPECT_EQ(kvtest::text_of(d / "rec.json.status"), "{\"ok\":true}\n");
    s_fake.refuse = true;
    // Clears the launch filled by the first handoff, so the check for active being 0 says
    // something about the refused one.
    settings = MorvekLauncherCSettings{};
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), &settings, &info, nullptr, nullptr, 0), LAUNCHER_RUN_CLOSED);
    EXPECT_EQ(settings.netplay_launch.active, 0);
    EXPECT_EQ(kvtest::text_of(d / "rec.json.status"),
              "{\"ok\":false,\"why\":\"the match could not be joined: full\"}\n");
    // An empty record never reaches the game.
    kvtest::put_text(rec, "");
    s_fake.seen.clear();
    EXPECT_EQ(launcher_netplay_handoff(rec.c_str(), &settings, &info, nullptr, nullptr, 0), LAUNCHER_RUN_CLOSED);
    EXPECT_EQ(s_fake.seen, "");
    // The fake is still set to refuse with its own message, so this text tells the rejection of an
    // empty record from a refusal by the game.
    EXPECT_NE(kvtest::text_of(d / "rec.json.status").find("is empty or too large"), std::string::npos);
}

}  // namespace
