// The player's settings.toml through the program itself: each case writes a
// settings file beside an installed `kestravo`, runs the demo disc headless
// for a few frames and reads what the process said and left behind.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// One row of the table. The rows are aggregates filled by position, so one that stops early leaves
// its remaining lists empty, and an empty list checks nothing. A row that expects only stderr text
// must still pass {} for out_has.
struct SettingsCase {
    const char* name;
    std::string settings;  // settings.toml as the player wrote it
    // Plain substrings, not whole lines or patterns. out_has and out_lacks are looked up in
    // stdout, err_has in stderr, where each entry must occur exactly once. out_lacks says nothing
    // about stderr, so a refusal can be expected there while its value is barred from stdout.
    std::vector<std::string> out_has, err_has, out_lacks;
    bool file_kept = true;  // settings.toml is byte-identical after the run
};

// The table is a function-local static, built on the first call and alive until the process exits,
// so registering the tests does not depend on the order in which globals are initialised.
const std::vector<SettingsCase>& cases() {
    // The oversized integers are chosen so that a cut to 32 bits would give a plausible value.
    // 4294967297 is 2^32 + 1 and would become 1; 4294967386 is 2^32 + 90 and would become 90,
    // which lies inside the 30..500 that buffer_ms accepts. A range check made after the cut would
    // let it through, so these rows hold the check to the full value.
    static const std::vector<SettingsCase> k = {
        {"window_and_pacing",
         "# my own notes\n[video]\nfullscreen = 2\nvsync = \"off\"\nlow_latency_input = false\n",
         {"player settings in effect: video.low_latency_input=false video.fullscreen=2 video.vsync=0"}},
        {"threads_window_and_language",
         "[video]\nwindow_width = 1600\nrender_thread = true\npresent_thread = true\nframe_generation = true\n"
         "[localization]\nlanguage = \"fr\"\n",
         {"video.window_width=1600 video.render_thread=1 video.present_thread=1 video.frame_generation=1 "
          "localization.language=fr"}},
        {"hotkey_pads_and_fast_forward_mode",
         "[hotkeys]\nrewind_pad = 5\nsave_state_menu_pad = 0\nfast_forward_pad = 1003\n"
         "fast_forward_toggle_pad = 7\nfast_forward_mode = \"toggle\"\nfast_forward_speed = 2.5\n",
         {"hotkeys.rewind_pad=5 hotkeys.save_state_menu_pad=0 hotkeys.fast_forward_pad=1003 "
          "hotkeys.fast_forward_toggle_pad=7 hotkeys.fast_forward_speed=2.5 hotkeys.fast_forward_mode=toggle"}},
        {"hotkey_pad_default_codes",
         "[hotkeys]\nrewind_pad = 1000\nsave_state_menu_pad = 50\nfast_forward_toggle_pad = 1000\n",
         {"hotkeys.rewind_pad=1272 hotkeys.save_state_menu_pad=2040 hotkeys.fast_forward_toggle_pad=0"}},
        {"look_requests_reach_the_session",
         "[video]\ncrt_filter = \"crt\"\ntexture_filtering = \"bilinear\"\n[audio]\nspu_hq = true\n",
         {"video.crt_filter=crt", "video.texture_filtering=bilinear", "audio.spu_hq=true",
          "psxmorvek: player settings: CRT filter Image filtering Enhanced audio\n"}},
        {"internal_resolution_is_requested",
         "[video]\ninternal_resolution = \"2x\"\n",
         {"video.internal_resolution=2x"},
         {},
         {"psxmorvek: player settings: "}},
        {"wide_aspect_is_clamped", "[video]\naspect_ratio = \"16:9\"\n", {"clamping display aspect 16:9 -> 4:3"}},
        {"multitap_says_it_has_no_adapter",
         "[controller]\nmultitap = true\n",
         {"multitap has no effect: this build has no multitap adapter; 2 pad(s) are connected"}},
        {"jogcon_force_feedback",
         "[controller]\njogcon_force_feedback = true\n",
         {"controller.jogcon_force_feedback=1"}},
        {"comments_and_unknown_keys_survive",
         "# hand-written\n[video]   # trailing\nvsync = \"on\"  # keep\n\n[mystery]\nwhat = 'ever'\n",
         {"video.vsync=1"}},
        {"fov_scale_reaches_the_projection", "[video]\nfov_scale = 1.5\n", {"video.fov_scale=1.5"}},
        // Values print as the player wrote them, not with every digit a double holds.
        {"fractions_print_as_written",
         "[video]\nscanline_strength = 0.8\nfov_scale = 1.1\n",
         {"video.fov_scale=1.1 video.scanline_strength=0.8\n"},
         {},
         {"0.8000", "1.1000", "0.7999", "1.0999"}},
        {"fov_scale_out_of_range",
         "[video]\nfov_scale = 9\n",
         {},
         {"settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)"},
         {"video.fov_scale=9"}},
        {"fov_scale_refused_shows_the_default_in_force",
         "[video]\nfov_scale = 9\nvsync = \"on\"\n",
         {"player settings in effect: video.fov_scale=1 "}},
        {"retired_and_mod_owned_choices_say_so",
         "settings_format = 2\n[video]\nturbo_loads = true\nauto_skip_fmv = true\nframe_interpolation = true\n",
         {"turbo_loads = true is DEPRECATED and ignored", "Skip FMVs is mod-owned on PSX",
          "Legacy frame interpolation is retired"}},
        {"old_launcher_boot_lines_are_ignored",
         "[video]\nfast_boot = true\n",
         {"holds fast_boot/bios_hle lines that an earlier launcher wrote by itself"}},
        {"nothing_set_prints_nothing", "", {}, {}, {"player settings"}},
        // Refused values: one line each, with the key, and the default in force.
        {"integer_beyond_32_bits_is_refused_not_wrapped",
         "[video]\nfullscreen = 4294967297\n",
         {},
         {"settings.toml [video] fullscreen = 4294967297 refused (does not fit 32 bits); the default stays"},
         {"video.fullscreen="}},
        {"pad_code_beyond_32_bits",
         "[hotkeys]\nrewind_pad = 4294967386\n",
         {},
         {"settings.toml [hotkeys] rewind_pad = 4294967386 refused (does not fit 32 bits); the default stays"},
         {"hotkeys.rewind_pad="}},
        {"integer_out_of_range",
         "[controller]\np1_deadzone = 40000\n",
         {},
         {"settings.toml [controller] p1_deadzone = 40000 refused (must be 0..32767); the default stays"}},
        {"catalogue_integer_out_of_range",
         "[audio]\nbuffer_ms = 4294967386\n",
         {},
         {"settings.toml [audio] buffer_ms = 4294967386 refused (must be 30..500); the default stays"},
         {"audio.buffer_ms="}},
        {"wrong_kind_of_value",
         "[controller]\nmultitap = \"yes\"\n",
         {},
         {"settings.toml [controller] multitap = \"yes\" refused (wrong kind of value); the default stays"},
         {"multitap has no effect"}},
        {"unknown_choice",
         "[video]\nvsync = \"sometimes\"\n",
         {},
         {"settings.toml [video] vsync = \"sometimes\" refused (must be off, on, adaptive or vrr); the default "
          "stays"},
         {"video.vsync="}},
        {"catalogue_choice",
         "[video]\ncrt_filter = \"plasma\"\n",
         {},
         {"settings.toml [video] crt_filter = \"plasma\" refused (must be one of "},
         {"player settings: CRT filter"}},
    };
    return k;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingsCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// An installed program with the folders it runs in. The order of use is to construct it, write
// settings.toml into `install`, then call run(); a file written after run() has no effect on that
// run.
struct DemoRun {
    InstallTree tree;
    fs::path install, exe;
    DemoRun() {
        // `tree` is a member, so it is already constructed when this body asks it for a path, and
        // it lives as long as the paths taken from it.
        install = tree.shared / "install";
        exe = tree.install(install);
    }
    // Runs the demo to frame 3 and hands back the exit code and both output streams. It does not
    // touch settings.toml itself, so any change to that file comes from the program.
    RunResult run() const {
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        // The home folder and the memory cards are kept inside the tree, while the BIOS and the
        // disc are the build's own copies, used by every case.
        const std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                                        {"PATH", "/usr/bin:/bin"}};
        return run_program(exe,
                           {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                            (tree.root / "cards").string(), "--exit-at-frame", "3"},
                           env, tree.root);
    }
};

// Holds no state; it exists to tie the TEST_P body to the table instantiated at the end of the
// file.
class PlayerSettingsProcess : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PlayerSettingsProcess, TheSettingReachesTheRun) {
    const SettingsCase& c = GetParam();
    DemoRun d;
    const fs::path file = d.install / "settings.toml";
    // An empty text means no file at all, not an empty file. That lets the check at the end see
    // whether the run created one.
    if (!c.settings.empty()) write_text(file, c.settings);
    const RunResult r = d.run();
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    EXPECT_EQ(r.exit_code, 0) << log;
    // These checks are EXPECT rather than ASSERT, so one run reports every missing or unwanted
    // string, each with the full log.
    for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << log;
    // Each refusal is said once.
    for (const std::string& s : c.err_has) EXPECT_EQ(r.err.find(s, r.err.find(s) + 1), std::string::npos) << s;
    if (c.settings.empty()) {
        EXPECT_FALSE(fs::exists(file)) << "a run that saves nothing writes no file";
    } else if (c.file_kept) {
        // Compares the whole text, so a lost comment, a dropped unknown table such as [mystery] or
        // changed spacing fails the case.
        EXPECT_EQ(read_text(file), c.settings) << "the player's file is left as written";
    }
}

// A broken file goes aside as settings.toml.bad; the earlier broken copies
// move one number up and only the oldest beyond the kept few is dropped.
TEST(PlayerSettingsBrokenFile, SetAsideNumberedWithTheParsersReason) {
    DemoRun d;
    const fs::path file = d.install / "settings.toml";
    // Appends to the full file name, giving settings.toml.bad and settings.toml.bad.1; replacing
    // the extension would lose the .toml.
    const auto copy = [&](const char* suffix) { return fs::path(file.string() + suffix); };
    // The gap at .bad.2 is deliberate. "second" moves from .bad to .bad.1 and "first" from .bad.1
    // to .bad.2, so nothing is left to move into .bad.3. Its absence afterwards therefore shows
    // that the oldest copy was dropped, not overwritten by a newer one.
    write_text(copy(".bad"), "second\n");
    write_text(copy(".bad.1"), "first\n");
    write_text(copy(".bad.3"), "oldest\n");
    // The first two lines are valid and the error is on the third, which is the number the
    // parser's message must carry.
    write_text(file, "[video]\nvsync = \"on\"\nx = = 1\n");
    const RunResult r = d.run();
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    // A file that cannot be parsed does not stop the start.
    EXPECT_EQ(r.exit_code, 0) << log;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(copy(".bad")), "[video]\nvsync = \"on\"\nx = = 1\n");
    EXPECT_EQ(read_text(copy(".bad.1")), "second\n");
    EXPECT_EQ(read_text(copy(".bad.2")), "first\n");
    EXPECT_FALSE(fs::exists(copy(".bad.3"))) << "the oldest copy goes";
    // The parser's reason with the line, once, and no promise of a file this run does not write.
    EXPECT_NE(r.err.find("TOML syntax error in " + file.string() + ": "), std::string::npos) << log;
    EXPECT_NE(r.err.find("3: x = = 1"), std::string::npos) << log;
    EXPECT_EQ(r.err.find("legacy player settings"), std::string::npos) << log;
    EXPECT_EQ(r.err.find("will be written"), std::string::npos) << log;
    EXPECT_NE(r.err.find("The broken file was preserved as:\n" + copy(".bad").string()), std::string::npos) << log;
}

// settings.toml is read once a start: the settings migration, the record
// and the player-settings provider share the one parse. The program's folder
// is watched for opens of the file while the run lasts.
TEST(PlayerSettingsOneRead, TheFileIsOpenedOnceAStart) {
    // One row parses and then has a value refused, the other fails in the parser and gets its file
    // set aside, so both ways through the start are held to a single open.
    const struct {
        const char* name;
        const char* text;
        const char* said;  // a line the start says once
    } rows[] = {
        {"a file with a refused value", "[controller]\np1_deadzone = 40000\n",
         "settings.toml [controller] p1_deadzone = 40000 refused (must be 0..32767); the default stays"},
        {"a syntax error", "[video]\nvsync = \"on\"\nx = = 1\n", "3: x = = 1"},
    };
    for (const auto& row : rows) {
        DemoRun d;
        const fs::path file = d.install / "settings.toml";
        // Has to come before the watch is added, as this write opens the file too and would be
        // counted.
        write_text(file, row.text);
        // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
        // ever. Close-on-exec keeps the descriptor out of the program being run.
        const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(in, 0);
        // Watching the folder makes each event carry the name of the entry opened. Renaming the
        // broken file raises no open event, so setting it aside does not add to the count.
        ASSERT_GE(inotify_add_watch(in, d.install.c_str(), IN_OPEN), 0);
        const RunResult r = d.run();
        const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
        int opens = 0;
        // Aligned for the event header, because the buffer is read through inotify_event pointers.
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // The folder's other files raise events too, and an event about the folder itself
                // has len 0 and no name to compare. The name is padded with null bytes, which
                // strcmp stops at.
                opens += e->len && std::strcmp(e->name, "settings.toml") == 0;
                // Events vary in length, and len includes the padding. "settings.toml" needs 14
                // bytes with its null and is padded to 16, so with the 16-byte header the next
                // event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        close(in);
        EXPECT_EQ(r.exit_code, 0) << row.name << "\n" << log;
        // Exactly one: zero would mean that the settings were not read at all.
        EXPECT_EQ(opens, 1) << row.name << "\n" << log;
        const size_t at = r.err.find(row.said);
        EXPECT_NE(at, std::string::npos) << row.name << "\n" << log;
        // If the line was not found, `at` is npos and at + 1 wraps to 0. The search then covers
        // the whole text and finds nothing again, so only the check above fails.
        EXPECT_EQ(r.err.find(row.said, at + 1), std::string::npos) << row.name << ": said twice\n" << log;
    }
}

// The row's name becomes the end of the test's name, as in
// Table/PlayerSettingsProcess.TheSettingReachesTheRun/window_and_pacing. Names must therefore be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlayerSettingsProcess, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

}  // namespace
