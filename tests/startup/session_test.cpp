// A whole session: in-process twice over (the lobby return: bring-up, end,
// bring-up), and as a process under a virtual X display, where the game
// window must really appear on the screen.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "bios_resolution.h"
#include "present/savestate_front_end.h"
#include "psx_debug.h"
#include "psx_exit_origin.h"
#include "psx_host_options.h"
#include "psx_host_video.h"
#include "psx_frame_pass.h"
#include "psx_gpu.h"
#include "psx_gte_precision.h"
#include "psx_host_dialogs.h"
#include "psx_input_services.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_session_options.h"
#include "session.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Host input writes its default input.ini and keybinds.ini beside the
// running program, here the test binary in the build folder; the suite
// removes the ones it made.
class HostInputFilesCleanup : public testing::Environment {
    std::vector<fs::path> made_;

  public:
    void SetUp() override {
        const fs::path dir = fs::canonical("/proc/self/exe").parent_path();
        for (const char* name : {"input.ini", "keybinds.ini"})
            if (!fs::exists(dir / name)) made_.push_back(dir / name);
    }
    void TearDown() override {
        std::error_code ec;
        for (const fs::path& p : made_) fs::remove(p, ec);
    }
};
const testing::Environment* const kCleanup = testing::AddGlobalTestEnvironment(new HostInputFilesCleanup);

struct SessionRun {
    std::vector<uint8_t> ram;
    uint64_t frames = 0;
    std::string trace;
};

// A player's slot requests at host frames: save to slot 1, later load it.
struct SlotPlan {
    uint64_t save_at = 0, load_at = 0;
    int saved = -1, loaded = -1;  // what the requests answered
    // Passes that began, and that ended, with the scheduler's resume marker set.
    uint32_t marked_on_entry = 0, marked_after = 0;
};
SlotPlan s_plan;

void slot_plan_vblank() {
    s_plan.marked_on_entry += g_sched_top_level_resume != 0;
    sdl_vblank_present();
    s_plan.marked_after += g_sched_top_level_resume != 0;
    if (s_frame_count == s_plan.save_at) s_plan.saved = savestate_submit_slot(0, 1);
    if (s_frame_count == s_plan.load_at) s_plan.loaded = savestate_submit_slot(0, 0);
}

// One session of the fixture disc, headless, in a working folder of its own
// (the exit trace is written there). A title entry gives it save states;
// with a plan the player saves and loads slot 1 on its way.
SessionRun run_session(const fs::path& bios, const fs::path& disc, const fs::path& cwd, uint32_t title_entry = 0,
                       const SlotPlan* plan = nullptr) {
    SessionRun run;
    const fs::path back = fs::current_path();
    fs::current_path(cwd);
    SessionRequest r = fixture_session_request(bios, disc, cwd);
    r.title_entry = title_entry;
    EXPECT_EQ(session_bring_up(r, 0), 0);
    EXPECT_EQ(savestate_configured(), title_entry != 0);
    if (plan) {
        s_plan = *plan;
        const GpuVblankOps vblank_ops = {.present = slot_plan_vblank};
        gpu_attach_vblank(&vblank_ops);
    }
    session_run();
    run.frames = s_frame_count;
    run.ram.assign(g_psx_ram, g_psx_ram + 0x200000);
    session_end();
    shutdown_runtime();  // a second call releases nothing twice
    run.trace = read_text(cwd / kExitTraceFile);
    fs::current_path(back);
    return run;
}

TEST(Session, LobbyReturnBringsTheSameConsoleUpAgain) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 12);
    g_headless = 1;
    const uint32_t before = session_count();
    const SessionRun first = run_session(bios, disc, tree.root);
    testing::internal::CaptureStdout();
    const SessionRun second = run_session(bios, disc, tree.root);
    const std::string rematch = testing::internal::GetCapturedStdout();
    g_headless = 0;
    EXPECT_EQ(session_count(), before + 2);
    ASSERT_GT(first.frames, 12u);
    EXPECT_EQ(first.frames, second.frames);
    uint32_t shown;
    std::memcpy(&shown, &first.ram[0x180000], 4);
    EXPECT_EQ(shown, 12u) << "the program counted its frames";
    std::memcpy(&shown, &first.ram[0x180008], 4);
    EXPECT_EQ(shown, 0x600DF00Du) << "and returned";
    size_t differ = 0;
    for (size_t i = 0; i < first.ram.size(); ++i) differ += first.ram[i] != second.ram[i];
    EXPECT_EQ(differ, 0u) << "bytes of guest RAM differ at the same frame";
    EXPECT_NE(first.trace.find("\"final_pc\": \"0x00000000\""), std::string::npos) << first.trace;
    EXPECT_EQ(first.trace, second.trace);
    EXPECT_NE(rematch.find(" (rematch)\n"), std::string::npos) << rematch;
    EXPECT_NE(rematch.find("psxmorvek: rematch BIOS activated id=INTERPRETED bundled=0 "), std::string::npos);
}

// A title that keeps precision geometry for mods: the player's geometry
// correction does not arm it while no mod asks; without the switch it does.
TEST(Session, TitleModOnlyReachesThePrecisionGeometryArming) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 2);
    g_headless = 1;
    g_session_options.video_geometry_correction = 1;
    int armed[2] = {-1, -1};
    for (int mod_only : {1, 0}) {
        g_session_options.video_pgxp_mod_only = mod_only;
        const fs::path back = fs::current_path();
        fs::current_path(tree.root);
        ASSERT_EQ(session_bring_up(fixture_session_request(bios, disc, tree.root), 0), 0);
        armed[mod_only] = gte_geometry_correction_enabled();
        session_end();
        shutdown_runtime();
        fs::current_path(back);
    }
    g_session_options.video_pgxp_mod_only = 0;
    g_session_options.video_geometry_correction = 0;
    g_headless = 0;
    gte_geometry_correction_set(0);
    EXPECT_EQ(armed[1], 0);
    EXPECT_EQ(armed[0], 1);
}

// A title program's session saves to its slot file and loads it back: the
// guest goes back to the saved moment and runs on to the same end as a run
// without the detour (RAM identical). The next session in the process, with
// no title program, has no save states and still runs as before.
TEST(Session, SavesAStateToItsSlotAndLoadsItBack) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 30);
    const uint32_t entry = psx_le32(frames_program(30).data() + 0x10);
    g_headless = 1;
    const SessionRun plain = run_session(bios, disc, tree.root);
    SlotPlan plan;
    plan.save_at = 35;  // the program runs from about frame 27
    plan.load_at = 45;
    const SessionRun detour = run_session(bios, disc, tree.root, entry, &plan);
    const std::string shown = host_osd_last_text();
    // PSX_LOAD_SLOT stages the slot before the first frame: the run resumes
    // at the saved moment. A slot out of range is only reported.
    psx_host_option_set("PSX_LOAD_SLOT", "0");
    testing::internal::CaptureStdout();
    const SessionRun resumed = run_session(bios, disc, tree.root, entry);
    const std::string staged = testing::internal::GetCapturedStdout();
    psx_host_option_set("PSX_LOAD_SLOT", "12");
    testing::internal::CaptureStderr();
    const SessionRun ignored = run_session(bios, disc, tree.root, entry);
    const std::string invalid = testing::internal::GetCapturedStderr();
    psx_host_option_set("PSX_LOAD_SLOT", nullptr);
    const SessionRun after = run_session(bios, disc, tree.root);
    g_headless = 0;

    EXPECT_EQ(s_plan.saved, 1);
    EXPECT_EQ(s_plan.loaded, 1);
    EXPECT_EQ(shown, "Loaded slot 1");
    char name[32];
    std::snprintf(name, sizeof name, "state_%08X_slot00.pst", entry);
    const fs::path slot = tree.root / "bios" / name;  // one folder per BIOS, named for its image
    ASSERT_TRUE(fs::exists(slot)) << slot;
    EXPECT_GT(fs::file_size(slot), 0u);
    EXPECT_TRUE(fs::exists(fs::path(slot).replace_extension(".thumb")));

    // Ten frames were played twice.
    EXPECT_GE(detour.frames, plain.frames + 9);
    EXPECT_LE(detour.frames, plain.frames + 11);
    size_t differ = 0;
    for (size_t i = 0; i < plain.ram.size(); ++i) differ += plain.ram[i] != detour.ram[i];
    EXPECT_EQ(differ, 0u) << "bytes of guest RAM differ at the end";
    EXPECT_NE(staged.find("psxmorvek: PSX_LOAD_SLOT=0 staged\n"), std::string::npos) << staged;
    EXPECT_LE(resumed.frames, plain.frames - 30) << "the boot and the first frames were skipped";
    EXPECT_EQ(resumed.ram, plain.ram);
    EXPECT_NE(invalid.find("psxmorvek: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n"), std::string::npos) << invalid;
    EXPECT_EQ(ignored.frames, plain.frames);
    EXPECT_FALSE(savestate_configured()) << "the session's end leaves no save-state context behind";
    EXPECT_EQ(after.frames, plain.frames);
    EXPECT_EQ(after.ram, plain.ram);
}

// A load resumes the guest at the saved PC through the scheduler, which marks
// the resume; the next vertical-blank pass clears the mark, so interrupts
// after it return as in a run that never loaded.
TEST(Session, TheNextPassClearsTheResumeMarkOfALoad) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 40);
    g_headless = 1;
    SlotPlan plan;
    plan.save_at = 35;
    plan.load_at = 45;
    run_session(bios, disc, tree.root, psx_le32(frames_program(40).data() + 0x10), &plan);
    g_headless = 0;
    EXPECT_EQ(s_plan.loaded, 1);
    EXPECT_EQ(s_plan.marked_on_entry, 1u) << "the pass right after the load found the mark";
    EXPECT_EQ(s_plan.marked_after, 0u) << "and every pass leaves it cleared";
}

// A load of a slot that holds nothing is refused on screen and queues nothing.
TEST(Session, AnEmptySlotIsRefusedOnScreen) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 6);
    g_headless = 1;
    SlotPlan plan;
    plan.load_at = 3;
    run_session(bios, disc, tree.root, psx_le32(frames_program(6).data() + 0x10), &plan);
    g_headless = 0;
    EXPECT_EQ(s_plan.loaded, 0);
    EXPECT_STREQ(host_osd_last_text(), "Slot 1 is empty");
}

// A windowed session on SDL's dummy video and audio drivers, working in `cwd`
// (the exit trace is written there); the drivers and folder are restored
// when it goes out of scope.
struct DummyWindowScope {
    fs::path back = fs::current_path();
    explicit DummyWindowScope(const fs::path& cwd) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        fs::current_path(cwd);
    }
    ~DummyWindowScope() {
        fs::current_path(back);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }
    static SessionRequest request(const fs::path& bios, const fs::path& disc, const fs::path& cards) {
        SessionRequest r;
        r.bios = bios.string();
        r.disc = disc.string();
        r.memcard_dir = cards.string();
        r.renderer = 0;
        return r;
    }
};

// The player closes the game window (or SDL is asked to quit) in the middle
// of a game: the session ends cleanly at that frame, with its exit trace, a
// zero exit status and the window gone.
struct CloseCase {
    const char* what;
    bool window_event;  // the window's close, else SDL's quit
};
uint64_t s_close_at = 0;
bool s_close_window_event = false;

void close_window_vblank() {
    sdl_vblank_present();
    if (s_frame_count != s_close_at) return;
    SDL_Event e{};
    if (s_close_window_event) {
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(psx_host_video_window()));
    } else {
        e.type = SDL_QUIT;
    }
    SDL_PushEvent(&e);
}

TEST(SessionWindow, ClosingTheWindowEndsTheSessionCleanly) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 100000);  // far longer than the test
    const DummyWindowScope scope(tree.root);
    const CloseCase cases[] = {{"SDL quit", false}, {"window close", true}};
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tree.root / kExitTraceFile);
        ASSERT_EQ(session_bring_up(DummyWindowScope::request(bios, disc, tree.root), 0), 0);
        ASSERT_TRUE(psx_host_video_window_open());
        s_close_at = 40;
        s_close_window_event = c.window_event;
        const GpuVblankOps vblank_ops = {.present = close_window_vblank};
        gpu_attach_vblank(&vblank_ops);
        session_run();
        // The pass that drained the event was the next one; nothing ran on.
        EXPECT_EQ(s_frame_count, s_close_at + 1);
        EXPECT_EQ(session_exit_status(), 0);
        session_end();
        EXPECT_FALSE(psx_host_video_window_open());
        EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
        EXPECT_NE(read_text(tree.root / kExitTraceFile).find("\"final_pc\""), std::string::npos);
    }
}

// The quick-save key (F5) and quick-load key (Shift+F5) reach the save
// states through the window's events: the quick slot is written, loaded
// back, and the game ends as a run without them does.
struct PushedKey {
    uint64_t frame;
    SDL_Keycode key;
    uint16_t mods;
};
std::vector<PushedKey> s_keys;
std::vector<std::string> s_notes_seen;

void key_script_vblank() {
    sdl_vblank_present();
    const std::string note = host_osd_last_text();
    if (!note.empty() && (s_notes_seen.empty() || s_notes_seen.back() != note)) s_notes_seen.push_back(note);
    for (const PushedKey& k : s_keys) {
        if (k.frame != s_frame_count) continue;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k.key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(k.key);
        e.key.keysym.mod = k.mods;
        e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(psx_host_video_window()));
        SDL_PushEvent(&e);
    }
}

TEST(SessionWindow, QuickSaveAndLoadKeysUseTheQuickSlot) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 30);
    const uint32_t entry = psx_le32(frames_program(30).data() + 0x10);
    g_headless = 1;
    const SessionRun plain = run_session(bios, disc, tree.root);
    g_headless = 0;
    uint64_t frames = 0;
    std::vector<uint8_t> ram;
    {
        const DummyWindowScope scope(tree.root);
        SessionRequest r = DummyWindowScope::request(bios, disc, tree.root);
        r.title_entry = entry;
        ASSERT_EQ(session_bring_up(r, 0), 0);
        s_keys = {{35, SDLK_F5, KMOD_NONE}, {45, SDLK_F5, KMOD_LSHIFT}};
        s_notes_seen.clear();
        host_osd_show("", 0);  // nothing left from an earlier case
        const GpuVblankOps vblank_ops = {.present = key_script_vblank};
        gpu_attach_vblank(&vblank_ops);
        session_run();
        frames = s_frame_count;
        ram.assign(g_psx_ram, g_psx_ram + 0x200000);
        session_end();
    }

    const std::vector<std::string> notes = {"Quick saved", "Quick loaded"};
    EXPECT_EQ(s_notes_seen, notes);
    char name[32];
    std::snprintf(name, sizeof name, "state_%08X_quick.pst", entry);
    EXPECT_TRUE(fs::exists(tree.root / "bios" / name));
    EXPECT_GE(frames, plain.frames + 9);
    EXPECT_LE(frames, plain.frames + 11);
    EXPECT_EQ(ram, plain.ram);
}

// The same through the process on a real display: a termination request
// ends the game in order (exit 0, exit trace, the signal's origin in the run
// report; SDL's own handlers are off).
TEST(SessionWindow, AQuitRequestEndsTheProgramCleanly) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run or xwininfo is not installed";
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    const fs::path bios = write_bios(install, "bios.rom");
    const fs::path disc = write_disc(install, "disc.iso", 100000);
    const std::string script = "ASAN_OPTIONS=detect_leaks=0 '" + exe.string() + "' --bios '" + bios.string() +
                               "' --disc '" + disc.string() +
                               "' --no-launcher > game.log 2>&1 & p=$!\n"
                               "for i in $(seq 100); do xwininfo -root -tree | grep -q '\"Kestravo Morvek\"' && "
                               "break; sleep 0.05; done\n"
                               // A loaded host may take most of the run's 45 s to boot.
                               "for i in $(seq 800); do grep -q 'starting the disc' game.log && break; sleep 0.05; "
                               "done\n"
                               "kill -TERM $p; wait $p; echo \"kestravo exit $?\"\n";
    const std::map<std::string, std::string> env = {
        {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"SDL_AUDIODRIVER", "dummy"}};
    const RunResult r = run_program("/usr/bin/xvfb-run", {"-a", "sh", "-c", script}, env, tree.root);
    const std::string log = read_text(tree.root / "game.log");
    ASSERT_NE(r.out.find("kestravo exit 0"), std::string::npos) << r.out << r.err << log;
    EXPECT_NE(log.find("tty: boot: starting the disc's program"), std::string::npos) << log;
    EXPECT_NE(log.find("psxmorvek runtime: execution completed"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(tree.root / kExitTraceFile));
    EXPECT_NE(read_text(tree.root / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
              std::string::npos);
}

TEST(Session, ShutdownRunsOnTheEmulationThreadOnly) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    const fs::path disc = write_disc(tree.root, "disc.iso", 3);
    g_headless = 1;
    SessionRequest r;
    r.bios = bios.string();
    r.disc = disc.string();
    r.memcard_dir = tree.root.string();
    ASSERT_EQ(session_bring_up(r, 0), 0);
    testing::internal::CaptureStderr();
    std::thread([] { shutdown_runtime(); }).join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shutdown_runtime called off the emulation thread; ignored"), std::string::npos) << err;
    session_teardown();
    shutdown_runtime();
    g_headless = 0;
}

TEST(Session, KnownModelsAreDataATestBuildCanExtend) {
    size_t n = 0;
    const PsxKnownBiosImage* rows = psx_known_bios_images(&n);
    ASSERT_EQ(n, 4u);
    const char* ids[] = {"SCPH1001", "SCPH5500", "SCPH5501", "SCPH5552"};
    for (size_t i = 0; i < n; ++i) {
        EXPECT_STREQ(rows[i].model_id, ids[i]);
        EXPECT_EQ(rows[i].size, 524288u);
        EXPECT_EQ(psx_known_bios_model(rows[i].crc32, 524288), &rows[i]);
        EXPECT_EQ(psx_known_bios_model(rows[i].crc32, 524287), nullptr);
    }
    EXPECT_EQ(psx_known_bios_model(rows[0].crc32, 524288)->label, std::string("SCPH-1001"));
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    uint32_t crc = 0;
    uint64_t size = 0;
    ASSERT_NE(bios_backend_for_file(bios, &crc, &size), nullptr);
    EXPECT_EQ(size, 524288u);
    EXPECT_EQ(psx_known_bios_model(crc, size), nullptr);
    psx_known_bios_images_add_for_tests({"KVBOOT", "Kestravo boot ROM", crc, 524288});
    const PsxKnownBiosImage* found = psx_known_bios_model(crc, size);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->model_id, "KVBOOT");
    psx_known_bios_images_reset_for_tests();
    EXPECT_EQ(psx_known_bios_model(crc, size), nullptr);
    // Being known never makes a wrong-size image runnable.
    write_text(tree.root / "short.rom", std::string(524287, '\0'));
    EXPECT_EQ(bios_backend_for_file(tree.root / "short.rom", nullptr, nullptr), nullptr);
}

// An XWD screen dump; at(x, y) is the pixel as 0xRRGGBB, or -1.
struct Xwd {
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0, bpl = 0, bpp = 0, lsb_first = 0, pixels_at = 0;
    uint32_t field(int i) const {
        const uint8_t* p = &bytes[size_t(i) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    bool load(const fs::path& path) {
        const std::string s = read_text(path);
        bytes.assign(s.begin(), s.end());
        if (bytes.size() < 100 || field(1) != 7) return false;
        width = field(4), height = field(5), lsb_first = field(7) == 0, bpp = field(11), bpl = field(12);
        pixels_at = field(0) + field(19) * 12;
        return (bpp == 24 || bpp == 32) && bpl >= width * (bpp / 8) &&
               uint64_t(pixels_at) + uint64_t(bpl) * height <= bytes.size();
    }
    int64_t at(uint32_t x, uint32_t y) const {
        if (x >= width || y >= height) return -1;
        const uint32_t n = bpp / 8;
        const uint8_t* p = &bytes[pixels_at + size_t(y) * bpl + size_t(x) * n];
        const uint32_t v = lsb_first ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                     : uint32_t(p[n - 1]) | uint32_t(p[n - 2]) << 8 | uint32_t(p[n - 3]) << 16;
        return v & 0xFFFFFF;
    }
};

TEST(SessionWindow, OpensARealWindowOnTheDisplay) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0 ||
        access("/usr/bin/xwininfo", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xwd or xwininfo is not installed";
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    const fs::path bios = write_bios(install, "bios.rom");
    // The software window: it is black from the start (a GL window shows
    // nothing until its first swap).
    write_text(install / "settings.toml", "[video]\nrenderer = \"software\"\n");
    // Long enough to take the dump; a sanitizer build runs the guest far slower.
#ifdef NDEBUG
    const uint32_t frames = 90;
#else
    const uint32_t frames = 3;
#endif
    const fs::path disc = write_disc(install, "disc.iso", frames);
    const fs::path shot = tree.root / "screen.xwd";
    // White root window; the game window starts black. A headless run goes
    // first and must never show a window (nor open audio, though a driver is
    // there); then the windowed run, dumped once its window is mapped.
    const std::string game = "'" + exe.string() + "' --bios '" + bios.string() + "' --disc '" + disc.string() + "'";
    const std::string script =
        game +
        " --headless > headless.log 2>&1 & h=$!\n"
        "while kill -0 $h 2>/dev/null; do xwininfo -root -tree | grep -q 'Kestravo' && echo 'headless window seen'; "
        "sleep 0.05; done\n"
        "wait $h; r=$?; cat headless.log; echo \"headless exit $r\"\n"
        // The system's X and GL driver libraries keep allocations past exit;
        // a sanitizer build checks leaks on the headless run only.
        "ASAN_OPTIONS=detect_leaks=0 " +
        game +
        " --no-launcher & p=$!\n"
        "for i in $(seq 100); do xwininfo -root -tree | grep -q '\"Kestravo Morvek\"' && break; sleep 0.05; done\n"
        "sleep 0.3; xwd -root -silent > '" +
        shot.string() +
        "'\n"
        "wait $p; echo \"kestravo exit $?\"\n";
    const std::map<std::string, std::string> env = {
        {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"SDL_AUDIODRIVER", "dummy"}};
    const RunResult r = run_program("/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24 -wr", "sh", "-c", script},
                                    env, tree.root);
    ASSERT_NE(r.out.find("kestravo exit 0"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("execution completed"), std::string::npos) << r.out;
    const size_t split = r.out.find("headless exit 0");
    ASSERT_NE(split, std::string::npos) << r.out;
    const std::string headless = r.out.substr(0, split), windowed = r.out.substr(split);
    EXPECT_EQ(headless.find("headless window seen"), std::string::npos) << headless;
    EXPECT_EQ(headless.find("audio output"), std::string::npos) << headless;
    EXPECT_NE(headless.find("execution completed"), std::string::npos) << headless;
    EXPECT_EQ(windowed.find("headless frontend"), std::string::npos) << windowed;
    EXPECT_NE(windowed.find("psxmorvek: audio output on dummy"), std::string::npos) << windowed;
    Xwd x;
    ASSERT_TRUE(x.load(shot)) << "no usable screen dump (" << x.bytes.size() << " bytes)\n" << r.out << r.err;
    ASSERT_EQ(x.width, 1280u);
    EXPECT_EQ(x.at(4, 4), 0xFFFFFF) << "the root window";
    // A 960x720 window, centred, covers the white root across its whole
    // width; it shows black until the frame pass presents the program's fill.
    const uint32_t y = 512;
    uint32_t covered = 0, first = 0;
    for (uint32_t px = 0; px < x.width; ++px)
        if (x.at(px, y) != 0xFFFFFF) {
            if (!covered) first = px;
            ++covered;
        }
    EXPECT_EQ(covered, 960u) << r.out;
    const int64_t centre = x.at(640, 512);
    EXPECT_TRUE(centre == 0x000000 || centre == 0x52A531) << std::hex << centre;
    EXPECT_EQ(first, 160u);
}

}  // namespace
