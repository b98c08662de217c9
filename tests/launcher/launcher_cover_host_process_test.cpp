// The cover download and the loading screen over the test host, which names
// a cover source and runs the loading screen as a game that starts slowly
// would; curl is a stub script (PSX_COVER_CURL), never the network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "launcher_case.h"
#include "test_files.h"
#include "texture_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using Json = nlohmann::json;

namespace {

// Pairs how the host process ended (exit code, stdout, stderr) with its decoded screenshots, keyed
// by the same file names that the script's shot: commands use.
struct HostRun {
    startup_test::RunResult run;
    std::map<std::string, startup_test::Picture> shots;
};

// Runs the test host once under a virtual X display, with the fixture saved as JSON and passed as
// its only argument. Each name in `shots` must be a picture that the script in `env` writes,
// because it is looked for under tree.root once the program has ended.
HostRun run_host(const startup_test::InstallTree& tree, const Json& fixture,
                 const std::map<std::string, std::string>& env, const std::vector<std::string>& shots) {
    const fs::path file = tree.root / "fixture.json";
    kvtest::put_text(file, fixture.dump());
    fs::create_directories(tree.root / "home");
    std::map<std::string, std::string> all = {{"HOME", (tree.root / "home").string()},
                                              {"SDL_AUDIODRIVER", "dummy"},
                                              {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                              {"PATH", "/usr/bin:/bin"}};
    // Assignment rather than insert, so a caller's variable replaces a default of the same name.
    for (const auto& [k, v] : env) all[k] = v;
    HostRun r;
    r.run = startup_test::run_program("/usr/bin/xvfb-run",
                                      {"-a", "-s", "-screen 0 1280x1024x24", KV_LAUNCHER_HOST_BIN, file.string()}, all,
                                      tree.root);
    for (const std::string& s : shots) r.shots[s] = startup_test::read_png(tree.root / s);
    return r;
}

// A picture above the 1 KiB floor that is green where the panel shows its middle.
std::vector<uint8_t> cover_png() {
    // A solid picture alone would compress to very few bytes, so noise is needed to lift the PNG
    // over the size floor.
    std::vector<uint8_t> rgba = texfiles::solid(128, 160, 0, 200, 0, 255);
    // Only the top 30 of the 160 rows become noise (128 * 30 * 4 = 15360 bytes); the green below
    // is left for the probe. The cast keeps bits 24 to 31 of the product: byte 1 becomes 0x9E,
    // byte 2 becomes 0x3C. The values are the same on every run.
    for (size_t i = 0; i < 128 * 30 * 4; ++i) rgba[i] = uint8_t(i * 2654435761u >> 24);
    return texfiles::png(rgba, 128, 160);
}

// The stub: logs the URL (its last argument), writes the picture to its -o
// file for the serial `found` (none when empty) and prints the code.
void write_stub(const fs::path& stub, const fs::path& picture, const std::string& found, const fs::path& log) {
    // The shell loop shifts until one argument is left, remembering the word after -o on the way,
    // so $1 ends up as the URL. A miss prints 404 but still exits with 0, so the caller learns of
    // it from the printed code, not from the exit status. The paths and `found` are put between
    // single quotes and must not contain one. With `found` empty the pattern becomes "none", which
    // neither test URL contains.
    const std::string body =
        "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
        "echo \"$1\" >> '" +
        log.string() +
        "'\n"
        "case \"$1\" in *'" +
        (found.empty() ? std::string("none") : found) + "'*) cp '" + picture.string() +
        "' \"$out\"; printf 200;; *) printf 404;; esac\n";
    // The script is started as a program through its #! line, so it needs the execute bits set
    // right after it is written.
    kvtest::put_text(stub, body);
    ::chmod(stub.c_str(), 0755);
}

// Describes a game whose current disc is the second: `image` points at d2.iso and `disc_number` is
// 2. The cover tests expect that disc's serial to be asked for first. The serials are keyed by
// file name and reach the URL in another form: WXYZ_543.21 is requested as WXYZ-54321.
Json two_disc_game(const startup_test::InstallTree& tree) {
    // The disc images are placeholders holding one word; the serials come from the fixture, not
    // from the images.
    for (const char* d : {"d1.iso", "d2.iso"}) kvtest::put_text(tree.root / d, "disc");
    // The folder of `config` is made up front because the tests look for the saved cover there,
    // beside game.toml.
    fs::create_directories(tree.root / "game");
    // nlohmann/json turns a braced list into an object when each element is a pair that starts
    // with a string. So `serials` becomes an object, while `discs`, two plain strings, becomes an
    // array.
    return Json{{"title", "Host Title"},
                {"image", (tree.root / "d2.iso").string()},
                {"discs", {(tree.root / "d1.iso").string(), (tree.root / "d2.iso").string()}},
                {"disc_number", 2},
                {"serials", {{"d1.iso", "ABCD_123.45"}, {"d2.iso", "WXYZ_543.21"}}},
                {"config", (tree.root / "game" / "game.toml").string()},
                {"cover_template", "https://covers.example/{serial}.jpg"}};
}

// The stub knows only disc one's serial, so the first request, for disc two, gets 404 and the
// second delivers the picture. This covers both the order of the requests and the fallback.
TEST(LauncherCoverHostProcess, DiscTwoIsAskedFirstAndDiscOnesCoverIsSavedAndShown) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path stub = tree.root / "curl", pic = tree.root / "cover.png", log = tree.root / "urls.txt";
    texfiles::write_file(pic, cover_png());
    write_stub(stub, pic, "ABCD-12345", log);
    const HostRun r = run_host(
        tree, two_disc_game(tree),
        {{"PSX_COVER_CURL", stub.string()},
         {"LQV_SCRIPT", "wait:3;shot:before.png;" + click_at("cover_fetch") + ";wait:150;shot:after.png;quit"}},
        {"before.png", "after.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // The whole log is compared, so an extra, repeated or swapped request fails the test too.
    EXPECT_EQ(kvtest::text_of(log), "https://covers.example/WXYZ-54321.jpg\nhttps://covers.example/ABCD-12345.jpg\n");
    EXPECT_TRUE(fs::exists(tree.root / "game" / "launcher-cover.jpg"));
    // A leftover .part would mean that the download's temporary file outlived the finished cover.
    EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg.part"));
    const LauncherTheme th = psx_theme();
    EXPECT_FALSE(probe_holds(r.shots.at("before.png"), "boxart_center", th));
    // This probe holds when the download button is absent, so false here means that the button is
    // on screen.
    EXPECT_FALSE(probe_holds(r.shots.at("before.png"), "cover_fetch", th)) << "the download button";
    EXPECT_TRUE(probe_holds(r.shots.at("after.png"), "boxart_center", th)) << "the saved cover is shown";
    EXPECT_TRUE(probe_holds(r.shots.at("after.png"), "cover_fetch", th)) << "no offer once a cover is shown";
}

// With an empty serial the stub answers 404 to both requests. Both discs must still be asked, once
// each and in the same order, before the launcher gives up.
TEST(LauncherCoverHostProcess, NoCoverAnywhereSavesNothingAndKeepsTheOffer) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path stub = tree.root / "curl", pic = tree.root / "cover.png", log = tree.root / "urls.txt";
    texfiles::write_file(pic, cover_png());
    write_stub(stub, pic, "", log);
    const HostRun r = run_host(tree, two_disc_game(tree),
                               {{"PSX_COVER_CURL", stub.string()},
                                {"LQV_SCRIPT", "wait:3;" + click_at("cover_fetch") + ";wait:150;shot:after.png;quit"}},
                               {"after.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(kvtest::text_of(log), "https://covers.example/WXYZ-54321.jpg\nhttps://covers.example/ABCD-12345.jpg\n");
    EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg"));
    EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg.part"));
    EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "cover_fetch", psx_theme())) << "the button stays";
}

// A source that never answers: each serial's curl is ended at the deadline
// (shortened here from 30 s) and the run says it could not fetch.
TEST(LauncherCoverHostProcess, AStubThatHangsEndsAtTheDeadlineAndIsGone) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path stub = tree.root / "curl", pids = tree.root / "pids.txt";
    // exec replaces the shell with sleep under the same process id, so the id logged through $$ is
    // that of the process that hangs, and the check below tests exactly that one.
    kvtest::put_text(stub, "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 40\n");
    ::chmod(stub.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    const HostRun r = run_host(tree, two_disc_game(tree),
                               {{"PSX_COVER_CURL", stub.string()},
                                {"PSX_COVER_DEADLINE_MS", "1000"},
                                {"LQV_SCRIPT", "wait:3;" + click_at("cover_fetch") + ";wait:2;wait-cover;wait:3;quit"}},
                               {});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // Two deadlines of 1 s leave ample room under 35 s, while waiting for even one stub to finish
    // its 40 s sleep would go over it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(35)) << "never the stub's 40 s";
    EXPECT_NE(r.run.err.find("[dbg] cover state 4: The cover could not be fetched (no network?).\n"), std::string::npos)
        << r.run.err;
    std::istringstream lines(kvtest::text_of(pids));
    int count = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that was
    // not yet reaped would still count as existing. The count grows only after an id was read, so
    // the end of the file adds nothing.
    for (int pid = 0; lines >> pid; ++count) { EXPECT_NE(::kill(pid, 0), 0) << "stub " << pid << " is still running"; }
    // Without this count an empty id file would pass, as the loop above would have checked
    // nothing.
    EXPECT_EQ(count, 2) << "both discs' serials were tried";
    EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg.part"));
}

// What came back is not a cover: too small, too large, or a picture below
// the size floor. Each ends as "not a picture" with nothing left behind.
TEST(LauncherCoverHostProcess, FilesThatAreNoCoverAreRefusedAndLeaveNoPart) {
    NEED_XVFB();
    std::vector<uint8_t> noisy(32 * 32 * 4);
    // The seed must not be zero, since xorshift would then yield zeros forever. Being fixed, it
    // gives the same picture on every run.
    uint32_t x = 2463534242u;  // xorshift: noise PNG cannot squeeze below the floor
    for (uint8_t& b : noisy) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    const std::vector<uint8_t> tiny = texfiles::png(noisy, 32, 32);
    ASSERT_GT(tiny.size(), 1024u) << "the 32 x 32 picture must pass the size floor to reach the pixel check";
    // The cases lie on either side of the accepted range: 500 bytes is under the 1024-byte floor,
    // 9u << 20 is 9437184 bytes, and the last has an acceptable file size but too few pixels.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } kCases[] = {{"500 bytes", std::vector<uint8_t>(500, 0xFF)},
                  {"9 MiB", std::vector<uint8_t>(9u << 20, 0xFF)},
                  {"32 x 32", tiny}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case keeps one case's files from deciding the next one's checks.
        const startup_test::InstallTree tree;
        const fs::path stub = tree.root / "curl", pic = tree.root / "cover.bin", log = tree.root / "urls.txt";
        texfiles::write_file(pic, c.bytes);
        // The bad file is served for disc one only, so it arrives after disc two's 404. The run
        // must then report state 5, not the state 4 of a failed fetch.
        write_stub(stub, pic, "ABCD-12345", log);
        const HostRun r = run_host(
            tree, two_disc_game(tree),
            {{"PSX_COVER_CURL", stub.string()},
             {"LQV_SCRIPT", "wait:3;" + click_at("cover_fetch") + ";wait:2;wait-cover;wait:3;shot:after.png;quit"}},
            {"after.png"});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_NE(r.run.err.find("[dbg] cover state 5: The file that came back is not a picture.\n"), std::string::npos)
            << r.run.err;
        EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg"));
        EXPECT_FALSE(fs::exists(tree.root / "game" / "launcher-cover.jpg.part"));
        EXPECT_FALSE(probe_holds(r.shots.at("after.png"), "boxart_center", psx_theme())) << "nothing is shown";
    }
}

// A fixture with `loading` makes the host run the loading screen, which takes its script from
// LQV_LOADING_SCRIPT. The host prints the callback's answer and its number of calls as JSON on
// stdout. The answer stays 1 although a cancel was seen, so a cancel request does not replace the
// callback's result.
TEST(LauncherLoadingProcess, TheScreenShowsUntilTheCallbackFinishes) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const HostRun r = run_host(tree, Json{{"title", "Host Title"}, {"loading", {{"polls", 3}}}},
                               {{"LQV_LOADING_SCRIPT", "wait:1;shot:l.png"}}, {"l.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // Four calls: two frames for the script, a third in which its end asks
    // to cancel, and the answer 1.
    EXPECT_NE(r.run.out.find("{\"loading\":1,\"calls\":4,\"cancel_seen\":true}"), std::string::npos) << r.run.out;
    EXPECT_TRUE(probe_holds(r.shots.at("l.png"), "loading_center", psx_theme()));
}

TEST(LauncherLoadingProcess, CancelIsSeenByTheCallbackWhoseAnswerIsTheResult) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    // The callback answers 7 once it sees the cancel. The long wait after the click is needed
    // because the end of the script asks to cancel as well, which would hide a click that did
    // nothing.
    const HostRun r = run_host(tree, Json{{"title", "Host Title"}, {"loading", {{"until_cancel", 7}}}},
                               {{"LQV_LOADING_SCRIPT", "wait:2;" + click_at("loading_cancel") + ";wait:600"}}, {});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // The click, not the script's end 600 frames on, cancelled it.
    const Json out = Json::parse(r.run.out.substr(r.run.out.rfind("{\"loading\"")), nullptr, false);
    // The fallbacks are chosen to fail: a missing `loading` reads as 0 instead of 7, and a missing
    // `calls` as 1000, well over the limit of 60.
    EXPECT_EQ(out.value("loading", 0), 7) << r.run.out;
    EXPECT_LT(out.value("calls", 1000), 60) << r.run.out;
    EXPECT_NE(r.run.out.find("\"cancel_seen\":true"), std::string::npos) << r.run.out;
}

// A game with a battery save and ROM patches gets the save row and the ROM
// PATCH box; the script's import-save: is the row's Import with its file
// chosen, and the save's bytes land in the game's save file.
TEST(LauncherSaveRowHostProcess, ABatterySaveIsImportedThroughTheSaveRow) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    kvtest::put_text(tree.root / "disc.iso", "disc");
    kvtest::put_text(tree.root / "mine.srm", "SAVE1234");
    kvtest::put_text(tree.root / "short.srm", "SAVE");
    fs::create_directories(tree.root / "cache");
    // The save size is 8 bytes, so "SAVE1234" fits and the 4-byte "SAVE" must be refused. game.srm
    // is not created here, so its content at the end can only come from the run.
    const Json game = {{"title", "Host Title"},
                       {"image", (tree.root / "disc.iso").string()},
                       {"native_save", (tree.root / "game.srm").string()},
                       {"native_save_size", 8},
                       {"rom_patch_cache", (tree.root / "cache").string()}};
    // The screenshot is taken before either import, so the save row has to be there while no save
    // file exists yet. The short file goes first to show that a refusal does not block a later
    // import.
    const HostRun r =
        run_host(tree, game,
                 {{"LQV_SCRIPT", "wait:3;shot:row.png;import-save:" + (tree.root / "short.srm").string() +
                                     ";wait:2;import-save:" + (tree.root / "mine.srm").string() + ";wait:3;quit"}},
                 {"row.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[launcher:save-import] rejected source=\"" + (tree.root / "short.srm").string()),
              std::string::npos)
        << r.run.err;
    EXPECT_NE(r.run.err.find("[launcher:save-import] imported"), std::string::npos) << r.run.err;
    EXPECT_EQ(kvtest::text_of(tree.root / "game.srm"), "SAVE1234");
    EXPECT_TRUE(probe_holds(r.shots.at("row.png"), "save_row_import", psx_theme()));
    EXPECT_TRUE(probe_holds(r.shots.at("row.png"), "rom_patch_box", psx_theme()));
}

}  // namespace
