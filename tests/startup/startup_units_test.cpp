// Start-up's pure parts: the command-line pass, the refusal record and its
// JSON, the upward search boundaries, the remembered-path form and the
// program-set lock.
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "psx_config_values.h"
#include "morvek_launcher_game.h"
#include "psx_window_icon.h"
#include "runtime_paths.h"
#include "start_refusal.h"
#include "startup_options.h"
#include "startup_process.h"
#include "psx_user_settings.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The strings are taken by value because argv points straight into them, so they must stay alive
// and writable through the call. The program name goes in before any pointer is collected, since
// an insert would move the strings and leave earlier pointers dangling. The closing null is not
// part of the count passed on, as with main's own argv. Each call starts from a fresh
// StartupOptions, so nothing set by one command line reaches the next.
StartupOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kestravo");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    StartupOptions o;
    startup_parse_command_line(int(args.size()), argv.data(), o);
    return o;
}

TEST(StartupCommandLine, PathValuesJoinUnquotedWordsUpToTheLongestThatExists) {
    startup_test::InstallTree tree;
    const fs::path dir = tree.root / "My Games" / "Disc Folder";
    startup_test::write_text(dir / "game one.cue", "x");
    const std::string a = (tree.root / "My").string();

    // Joined with single spaces, the four words after --disc spell the full path of "game
    // one.cue". The shorter joins, such as ".../My Games/Disc", name nothing on disk, so the
    // search has to go on past a miss instead of stopping at the first one. No argument asks for
    // no_launcher; it has to follow from the others.
    StartupOptions o = parse({"--disc", a, "Games/Disc", "Folder/game", "one.cue", "--headless"});
    EXPECT_EQ(o.disc_path, (dir / "game one.cue").string());
    EXPECT_TRUE(o.disc_given && o.headless && o.no_launcher);

    // Nothing exists under any join: only the first word is the value, the
    // next bare word becomes the BIOS.
    o = parse({"--disc", "/nonexistent/a", "b", "c"});
    EXPECT_EQ(o.disc_path, "/nonexistent/a");
    EXPECT_EQ(o.bios_path, "b");
    EXPECT_TRUE(o.bios_given);

    // A join stops before an argument that begins with two hyphens, even when
    // the joined text would exist.
    startup_test::write_text(tree.root / "x --y", "x");
    // "x" alone does not exist while "x --y" does, so a join that ignored the hyphens would pick
    // the longer name. The value stays the first word even though no such file is there.
    o = parse({"--bios", (tree.root / "x").string(), "--y"});
    EXPECT_EQ(o.bios_path, (tree.root / "x").string());
}

TEST(StartupCommandLine, OptionsTable) {
    // One command line per row: check receives the parsed result and what labels the row when it
    // fails.
    struct Row {
        std::vector<std::string> args;
        std::function<bool(const StartupOptions&)> check;
        const char* what;
    };
    // A renderer or debug_port of -1 means that no usable value was given. A refused word leaves
    // an earlier good one standing: "vulkan" then "metal" keeps 2 and still records "--renderer"
    // as refused. The session id row uses the largest unsigned 32-bit value, which a signed 32-bit
    // parse could not hold. Port 70000 is above 65535, so it is flagged as refused, whereas a
    // missing port value just leaves -1.
    const Row rows[] = {
        {{"--renderer", "opengl"}, [](auto& o) { return o.renderer == 1; }, "opengl"},
        {{"--renderer", "metal"},
         [](auto& o) { return o.renderer == -1 && o.option_refused == "--renderer"; },
         "unknown renderer word refused"},
        {{"--renderer", "vulkan", "--renderer", "metal"},
         [](auto& o) { return o.renderer == 2 && o.option_refused == "--renderer"; },
         "word kept"},
        {{"--net-delay"}, [](auto& o) { return o.netplay.enabled == 0; }, "missing value: netplay stays off"},
        {{"--net-delay", "5"}, [](auto& o) { return o.netplay.enabled == 1 && o.netplay.input_delay == 5; }, "delay"},
        {{"--net-session-id", "4294967295"}, [](auto& o) { return o.netplay.session_id == 4294967295u; }, "id"},
        {{"--net-bind", std::string(100, 'a')},
         [](auto& o) { return std::strlen(o.netplay.bind) == 63 && o.netplay.enabled; },
         "bind cut to 63"},
        {{"--headless-opengl"}, [](auto& o) { return o.headless && o.headless_opengl && o.no_launcher; }, "hgl"},
        {{"--hidden-window"}, [](auto& o) { return o.hidden_window && o.no_launcher && !o.headless; }, "hidden"},
        {{"--game-mode"}, [](auto& o) { return o.game_mode == 1; }, "game mode"},
        {{"--no-game-mode"}, [](auto& o) { return o.game_mode == 0; }, "no game mode"},
        {{"--netplay-query", "q"}, [](auto& o) { return o.launcher_forced && o.netplay_query == "q"; }, "query"},
        {{"--debug-port", "5000"}, [](auto& o) { return o.debug_port == 5000; }, "port"},
        {{"--debug-port"}, [](auto& o) { return o.debug_port == -1; }, "port without value"},
        {{"--debug-port", "70000"}, [](auto& o) { return o.debug_port == -1 && o.debug_port_refused; }, "port too big"},
        {{"--replay", "r.bin", "--replay-fast"}, [](auto& o) { return o.replay_given && o.replay_fast; }, "replay"},
        {{"--bios", "a.bin", "b.bin"}, [](auto& o) { return o.bios_path == "a.bin"; }, "later positional ignored"},
        {{"-x", "--unknown"}, [](auto& o) { return !o.bios_given && o.renderer == -1; }, "unknown options"},
    };
    for (const Row& r : rows) EXPECT_TRUE(r.check(parse(r.args))) << r.what;
}

TEST(StartRefusal, FolderStripping) {
    // Only the last component of an absolute path survives, whether it starts with a drive letter,
    // a slash or a double backslash. Relative text such as "a/b" or "1/2" must pass untouched, or
    // ordinary prose and fractions would be damaged. Inside quotes a space belongs to the path, so
    // "/a/b c/d.iso" shrinks to "d.iso" with both quotes kept.
    const std::pair<const char*, const char*> rows[] = {
        {"Cannot read C:\\Users\\name\\discs\\game.cue", "Cannot read game.cue"},
        {"see /home/u/x.log for details", "see x.log for details"},
        {"a/b", "a/b"},
        {"1/2", "1/2"},
        {"share \\\\srv\\share\\d.bin", "share d.bin"},
        {"open \"/a/b c/d.iso\" ok", "open \"d.iso\" ok"},
        {"two lines /x/y.bin\nand D:/isos/t.cue here", "two lines y.bin\nand t.cue here"},
        {"no paths at all", "no paths at all"},
    };
    for (const auto& [in, want] : rows) {
        char out[256];
        psx_start_refusal_without_folders(out, sizeof out, in);
        EXPECT_STREQ(out, want) << in;
    }
    // Six bytes hold five characters and the terminator, so "abcdefgh" is cut to "abcde".
    char small[6];
    psx_start_refusal_without_folders(small, sizeof small, "abcdefgh");
    EXPECT_STREQ(small, "abcde");
}

TEST(StartRefusal, JsonStringEscapes) {
    const std::pair<const char*, const char*> rows[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\r", "\"line\\nnext\""},
        {"tab\there", "\"tab here\""},
        {"\xff", "\"\\u00ff\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xe0\x80\x80", "\"\\u00e0\\u0080\\u0080\""},
    };
    for (const auto& [in, want] : rows) {
        char buf[64];
        size_t pos = 0;
        ASSERT_EQ(put_json_string(buf, sizeof buf, &pos, in), 1) << in;
        EXPECT_STREQ(buf, want);
        // The position counts both quotes but not the terminator, so a further append would start
        // on the terminator.
        EXPECT_EQ(pos, std::strlen(want));
    }
    // "abc" needs five characters with its quotes plus a terminator, which four bytes cannot hold.
    // On failure the position stays where it was, so a caller never counts half a string.
    char tiny[4];
    size_t pos = 0;
    EXPECT_EQ(put_json_string(tiny, sizeof tiny, &pos, "abc"), 0);
    EXPECT_EQ(pos, 0u);
}

TEST(StartRefusal, FirstRefusalWinsAndReportsAsJson) {
    // The record outlives a single call, so it is cleared first in case an earlier test left
    // something in it.
    psx_start_refusal_reset();
    char buf[512];
    EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "null");
    // Four bytes fit the letters of "null" but not its terminator, so the result is an empty
    // string and length 0.
    EXPECT_EQ(psx_start_refusal_json(buf, 4), 0u);
    EXPECT_STREQ(buf, "");

    psx_start_refusal_set("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.");
    psx_start_refusal_set("no_bios", "later", "ignored");
    EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
    psx_start_refusal_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "{\"kind\": \"no_disc\", \"title\": \"No disc selected\", \"message\": \"No disc image was selected, "
                 "so the game cannot start.\"}");
    EXPECT_EQ(psx_start_refusal_json(buf, 20), 4u) << "too small gives null, never broken JSON";

    EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
    psx_start_note_launcher("disc", "Verified /home/u/isos/t.cue");
    // A name other than the known slots adds no key, while the untouched "bios" slot is still
    // reported as an empty string. The stored disc text also comes back with its folders stripped.
    psx_start_note_launcher("other", "ignored");
    psx_start_launcher_status_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"bios\": \"\", \"disc\": \"Verified t.cue\"}");

    psx_disc_warning_set("");
    psx_disc_warning_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "null");
    // One reset clears the launcher notes as well as the refusal, so both go back to their null
    // forms.
    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    psx_start_launcher_status_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "null");
}

TEST(StartRefusal, RefusalAfterAShownWarningKeepsThatWarning) {
    psx_start_refusal_reset();
    // The sequence number has to be read before the warning is recorded. refuse_start uses it to
    // tell that a message was shown since then, and takes title and text from that message while
    // the kind still comes from its own argument.
    const uint32_t before = launcher_player_message_seq();
    launcher_player_message_record("BIOS Mismatch", "That BIOS is not an image this build was compiled from.");
    EXPECT_EQ(refuse_start("no_bios", "No PlayStation BIOS selected", "No PlayStation BIOS was selected.", before), 1);
    EXPECT_STREQ(psx_start_refusal_kind(), "no_bios");
    EXPECT_STREQ(psx_start_refusal_title(), "BIOS Mismatch");
    EXPECT_STREQ(psx_start_refusal_message(), "That BIOS is not an image this build was compiled from.");
    psx_start_refusal_reset();
}

TEST(RuntimePaths, UpwardSearchReturnsTheFolderAndStopsAtSharedFolders) {
    startup_test::InstallTree tree;
    const fs::path top = tree.root / "games";  // private, like an install tree
    startup_test::write_text(top / "tools" / "prepare_disc.py", "x");
    fs::create_directories(top / "x" / "bin");
    // The result is the folder that holds the relative path, not the file itself: the search
    // climbs from top/x/bin through top/x to top.
    EXPECT_EQ(find_upward(top / "x" / "bin", "tools/prepare_disc.py"), top);
    startup_test::write_text(top / "x" / "bin" / "kestravo", "x");
    EXPECT_EQ(find_upward(top / "x" / "bin" / "kestravo", "tools/prepare_disc.py"), top)
        << "a file starts in its folder";

    // A planted file in a folder anyone may write to is never found.
    startup_test::write_text(tree.shared / "tools" / "prepare_disc.py", "x");
    fs::create_directories(tree.shared / "a" / "b");
    // The planted file sits only two levels above the start, so a plain climb would reach it. An
    // empty path is the answer for not found.
    EXPECT_EQ(find_upward(tree.shared / "a" / "b", "tools/prepare_disc.py"), fs::path());
    EXPECT_EQ(find_upward(top / "x", "no/such/file"), fs::path());
}

TEST(RuntimePaths, RelativeToFolder) {
    startup_test::InstallTree tree;
    const fs::path folder = tree.root / "inst";
    fs::create_directories(folder / "discs");
    EXPECT_EQ(relative_to_folder(folder / "discs" / "t.cue", folder, {}), fs::path("discs/t.cue"));
    // With an empty third argument, a path outside the folder stays absolute.
    EXPECT_EQ(relative_to_folder(tree.root / "other" / "t.cue", folder, {}), tree.root / "other" / "t.cue");
    EXPECT_EQ(relative_to_folder("rel/t.cue", folder, {}), fs::path("rel/t.cue"));
    // Passing tree.root as the third argument allows a path that climbs out of the folder but
    // stays under that root, giving "../sib/t.cue".
    EXPECT_EQ(relative_to_folder(tree.root / "sib" / "t.cue", folder, tree.root), fs::path("../sib/t.cue"));
}

TEST(UserSettingsReader, ForgivingPerKeyAndFlagsAnUnparsableFile) {
    startup_test::InstallTree tree;
    const fs::path p = tree.root / "settings.toml";
    startup_test::write_text(p,
                             "[audio]\nvolume = 150\n[launcher]\nskip_launcher = \"yes\"\n[bios]\npath = \"\"\n"
                             "[disc]\npath = \"d.cue\"\nselected = 0\n");
    // Each key is judged by itself, so one bad value does not cost the others. Volume 150 is
    // pulled down to 100 and disc 0 is raised to 1, and both still count as given.
    UserSettings s = load_user_settings(p);
    EXPECT_TRUE(s.has_volume);
    EXPECT_EQ(s.volume, 100);
    EXPECT_FALSE(s.has_skip_launcher) << "wrong type keeps the default";
    EXPECT_FALSE(s.has_bios_path) << "empty path is not a path";
    EXPECT_EQ(s.disc_path, fs::path("d.cue"));
    EXPECT_TRUE(s.has_disc_selected);
    EXPECT_EQ(s.disc_selected, 1);
    EXPECT_FALSE(s.file_unreadable);

    startup_test::write_text(p, "[audio\n");
    s = load_user_settings(p);
    EXPECT_TRUE(s.file_unreadable);
    EXPECT_FALSE(s.has_volume);
    // A missing file is a normal state and must not be reported as unreadable.
    EXPECT_FALSE(load_user_settings(tree.root / "absent.toml").file_unreadable);
}

TEST(ProgramSetLock, SecondProcessIsRefusedWhileTheFirstHoldsIt) {
    startup_test::InstallTree tree;
    const fs::path cards = tree.root / "cards";
    fs::create_directories(cards);
    EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
    EXPECT_EQ(psx_program_set_lock_acquire((tree.root / "missing").c_str()), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(1190, 'a').c_str()), -1);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A real second process is needed, because a process that already holds the lock gets 1 again
    // on later calls. The fork comes before the parent has acquired anything, so the child is the
    // first holder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char ok = psx_program_set_lock_acquire(cards.c_str()) == 1 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        // The child stays alive to keep holding the lock until the parent kills it.
        pause();
        _exit(0);
    }
    char got = 0;
    // This read blocks until the child has reported its attempt, so the parent cannot try the lock
    // too early.
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, '1');
    EXPECT_EQ(psx_program_set_lock_acquire((cards.string() + "/").c_str()), 0) << "same lock with a trailing slash";
    kill(child, SIGKILL);
    // kill only sends the signal; waiting for the child makes sure it has ended before the lock is
    // tried again.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(psx_program_set_lock_acquire(cards.c_str()), 1) << "free once the holder ended";
    // The folder named here plays no part any more, which is why the rejected arguments are
    // checked before the lock is taken.
    EXPECT_EQ(psx_program_set_lock_acquire("/elsewhere"), 1) << "held: later calls succeed at once";
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
