// Save states on the bundled demo disc with the title configuration the build
// puts beside it: a state saved through the debug server of one run, loaded
// with --load-state by another, resumes exactly where the uninterrupted run
// goes on; without a title configuration the refusal says what is missing;
// a save whose process is killed while it is written leaves no torn file;
// neither a held save worker nor a held emulation thread holds up what does
// not need it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <csignal>
#include <memory>
#include <random>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestravo_process.h"
#include "launcher_hotkeys.h"
#include "launcher_key_codes.h"
#include "launcher_model.h"
#include "psx_host_input.h"
#include "savestate/boot_state_internal.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

const fs::path kBuild = KV_BINARY_DIR;
const fs::path kTitle = kBuild / "demo_disc" / "kestravo_demo.game.toml";

std::string bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string frame_name(uint32_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "frame_%06u.png", n);
    return b;
}

std::vector<std::string> demo_args(const fs::path& cards, bool title) {
    std::vector<std::string> a = {"--headless",
                                  "--bios",
                                  (kBuild / "fixtures" / "bootrom.rom").string(),
                                  "--disc",
                                  (kBuild / "demo_disc" / "kestravo_demo.cue").string(),
                                  "--memcard-dir",
                                  cards.string()};
    if (title) a.insert(a.end(), {"--game", kTitle.string()});
    return a;
}

constexpr uint32_t kRun = 160, kAfter = 24;

// The uninterrupted run's frames 0..run-1 in `dir`.
void uninterrupted_run(const fs::path& exe, const fs::path& root, const fs::path& dir, uint32_t run = kRun) {
    std::vector<std::string> a = demo_args(root / "u_cards", true);
    a.insert(a.end(), {"--capture-out", dir.string(), "--capture-from", "0", "--capture-to", std::to_string(run - 1),
                       "--exit-at-frame", std::to_string(run)});
    fs::create_directories(dir);
    const RunResult plain = run_program(exe, a, {{"HOME", root.string()}, {"PATH", "/usr/bin:/bin"}}, root);
    ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("psxmorvek: loaded game config " + kTitle.string()), std::string::npos) << plain.out;
}

// A fresh run from `state` (--load-state): its first frame is one of the
// uninterrupted run's from `earliest` on (the cube turns every frame, so only
// one), and every later one follows it there.
void expect_resumes_as(const fs::path& exe, const fs::path& root, const fs::path& state, const fs::path& plain,
                       uint32_t earliest, uint32_t run = kRun) {
    const fs::path dir = root / "loaded";
    std::vector<std::string> a = demo_args(root / "l_cards", true);
    a.insert(a.end(), {"--load-state", state.string(), "--capture-out", dir.string(), "--capture-from", "0",
                       "--capture-to", std::to_string(kAfter - 1), "--exit-at-frame", std::to_string(kAfter)});
    fs::create_directories(dir);
    const RunResult loaded = run_program(exe, a, {{"HOME", root.string()}, {"PATH", "/usr/bin:/bin"}}, root);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    const std::string first = bytes(dir / frame_name(0));
    ASSERT_FALSE(first.empty());
    int at = -1;
    for (uint32_t n = 0; n + kAfter <= run; ++n)
        if (bytes(plain / frame_name(n)) == first) {
            EXPECT_EQ(at, -1) << "frames " << at << " and " << n << " look alike";
            at = int(n);
        }
    ASSERT_GE(at, int(earliest)) << "the loaded run starts where the state was saved";
    for (uint32_t k = 1; k < kAfter; ++k)
        EXPECT_TRUE(bytes(dir / frame_name(k)) == bytes(plain / frame_name(uint32_t(at) + k)))
            << "frame " << k << " after the load";
}

// The one state file in `cards` whose name holds `part`.
fs::path state_file(const fs::path& cards, const std::string& part) {
    fs::path found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(cards, ec))
        if (e.path().filename().string().find(part) != std::string::npos) found = e.path();
    return found;
}

bool window_tools_present() { return access("/usr/bin/xvfb-run", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0; }

}  // namespace

TEST(DemoStateProcess, AStateSavedThroughTheDebugServerResumesAsTheUninterruptedRun) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");

    // A run saved at some frame through the debug server. The guest runs
    // unpaced while the client polls and asks, so the save lands at a frame
    // no earlier than 40 and no later than the one read once it is written;
    // the uninterrupted run then goes past that bound.
    fs::path state;
    uint32_t saved_by = 0;
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> argv = {exe.string()};
        for (const std::string& s : demo_args(tree.root / "s_cards", true)) argv.push_back(s);
        argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
        k.start(argv, {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "s.log");
        ASSERT_TRUE(k.reach_frame(40)) << read_text(tree.root / "s.log");
        const nlohmann::json j = k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})"));
        ASSERT_TRUE(j.value("ok", false)) << j.dump();
        for (int i = 0; i < 200; ++i) {
            const nlohmann::json st = k.ask(std::string(R"({"id":2,"cmd":"savestate_status"})"));
            if (st.value("generation", 0u) >= 1) {
                EXPECT_EQ(st.value("last_ok", 0), 1) << st.dump();
                saved_by = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u);
                break;
            }
            k.reach_frame(k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u) + 1);
        }
        state = state_file(tree.root / "s_cards", "_slot01.pst");
    }
    ASSERT_FALSE(state.empty()) << read_text(tree.root / "s.log");
    ASSERT_GE(saved_by, 40u);

    const uint32_t run = std::max(kRun, saved_by + kAfter + 1);
    uninterrupted_run(exe, tree.root, tree.root / "u", run);
    expect_resumes_as(exe, tree.root, state, tree.root / "u", 40, run);
}

// The quick-save key (F5) in the game window under Xvfb writes the quick
// slot; a fresh run from it resumes as the uninterrupted run.
TEST(DemoStateProcess, TheQuickSaveKeysStateResumesAsTheUninterruptedRun) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const std::string p = std::to_string(dbgtest::free_port());
    std::string cmd = "'" + exe.string() + "' --no-launcher --debug-port " + p;
    for (const std::string& s : demo_args(tree.root / "q_cards", true))
        if (s != "--headless") cmd += " '" + s + "'";
    const std::string script = quick_save_key_script(p, cmd + " > run.log 2>&1 & pid=$!", "echo saved_by=$(frame)");
    write_text(tree.root / "run.sh", script);
    const RunResult r = run_program("/usr/bin/xvfb-run", {"-a", "/bin/bash", (tree.root / "run.sh").string()},
                                    {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    const std::string log = read_text(tree.root / "run.log");
    ASSERT_NE(log.find("savestate: SAVED slot 12"), std::string::npos) << r.out << r.err << log;
    const fs::path state = state_file(tree.root / "q_cards", "_quick.pst");
    ASSERT_FALSE(state.empty()) << log;
    // The key lands at a frame from 40 on, no later than the one read once
    // the state is written: the uninterrupted run goes past that bound.
    unsigned saved_by = 0;
    const size_t at = r.out.find("saved_by=");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::sscanf(r.out.c_str() + at, "saved_by=%u", &saved_by);
    ASSERT_GE(saved_by, 40u) << r.out;
    const uint32_t run = std::max(kRun, saved_by + kAfter + 1);
    uninterrupted_run(exe, tree.root, tree.root / "u", run);
    expect_resumes_as(exe, tree.root, state, tree.root / "u", 40, run);
}

// config.ini [KeyMap] as the launcher writes QuickSave as Ctrl+Shift+F5
// beside the program: F5 alone no longer saves, the chord writes the quick
// slot.
TEST(DemoStateProcess, TheQuickSaveChordTheLauncherWroteSavesAndF5AloneDoesNot) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    if (!window_tools_present()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const std::string config = (exe.parent_path() / "config.ini").string();
    g_launcher_config_path = config.c_str();
    LauncherSystemProfile psx{"psx", nullptr, 0};
    auto model = std::make_unique<LauncherModel>();
    model->system = &psx;
    ASSERT_TRUE(launcher_binds_set_hotkey(model.get(), 18, psx_host_key_from_name("F5"), 0x0001 | 0x0040));
    g_launcher_config_path = nullptr;
    ASSERT_EQ(read_text(config), "[KeyMap]\nQuickSave = Ctrl+Shift+F5\n");
    const std::string p = std::to_string(dbgtest::free_port());
    std::string cmd = "'" + exe.string() + "' --no-launcher --debug-port " + p;
    for (const std::string& s : demo_args(tree.root / "q_cards", true))
        if (s != "--headless") cmd += " '" + s + "'";
    const std::string script =
        "frame() { exec 3<>/dev/tcp/127.0.0.1/" + p +
        " || return; echo '{\"id\":1,\"cmd\":\"frame\"}' >&3; read -r l <&3; exec 3>&-; "
        "echo \"$l\" | grep -o '\"frame\":[0-9]*' | grep -o '[0-9]*$'; }\n"
        "after() { s=$(frame); s=${s:-0}; i=0; until [ \"$(frame)\" -ge $((s+$1)) ] 2>/dev/null; do i=$((i+1)); "
        "[ $i -gt 600 ] && break; sleep 0.05; done; }\n" +
        cmd +
        " > run.log 2>&1 & pid=$!\n"
        "i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
        "w=$(xdotool search --sync --name . | head -1); xdotool windowfocus --sync $w; sleep 0.3\n"
        "after 40; xdotool key F5; after 30\n"
        "echo f5_alone=$(grep -c 'savestate: SAVED slot 12' run.log)\n"
        "xdotool key ctrl+shift+F5\n"
        "i=0; until grep -q 'savestate: SAVED slot 12' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; "
        "done\n"
        "kill -TERM $pid; wait $pid\n";
    write_text(tree.root / "run.sh", script);
    const RunResult r = run_program("/usr/bin/xvfb-run", {"-a", "/bin/bash", (tree.root / "run.sh").string()},
                                    {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
    const std::string log = read_text(tree.root / "run.log");
    EXPECT_NE(r.out.find("f5_alone=0"), std::string::npos) << r.out << r.err << log;
    ASSERT_NE(log.find("savestate: SAVED slot 12"), std::string::npos) << r.out << r.err << log;
    EXPECT_FALSE(state_file(tree.root / "q_cards", "_quick.pst").empty()) << log;
}

namespace {

// The installed demo with its cards and states under the tree and its debug
// server on `k`'s port.
void start_with_states(kvtest::KestravoProcess& k, const InstallTree& tree, const fs::path& exe) {
    std::vector<std::string> argv = {exe.string()};
    for (const std::string& a : demo_args(tree.root / "cards", true)) argv.push_back(a);
    argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
    k.start(argv, {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "run.log");
}

// The save-state status once its generation passed `generation` (a request
// answered), a frame at a time; the last one read when it never does.
nlohmann::json status_after(const kvtest::KestravoProcess& k, unsigned generation) {
    nlohmann::json st = nlohmann::json::object();
    for (int i = 0; i < 400 && st.value("generation", 0u) <= generation; ++i) {
        const uint32_t frame = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u);
        k.reach_frame(frame + 1);
        st = k.ask(std::string(R"({"id":2,"cmd":"savestate_status"})"));
    }
    return st;
}

}  // namespace

// The same disc without its title configuration: the request is refused,
// naming what is missing.
// A slot file that gives no bytes to load (empty, larger than any state, no
// regular file) is refused with why, as --load-state says it, and the run
// goes on; the file is left as it was.
TEST(DemoStateProcess, ASlotFileThatGivesNothingToLoadIsRefusedWithWhy) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path states = tree.root / "cards" / "bootrom";
    fs::create_directories(states);
    const auto slot_file = [&](int slot) {
        char name[64];
        std::snprintf(name, sizeof name, "state_80010000_slot%02d.pst", slot);
        return states / name;
    };
    std::ofstream(slot_file(1)).flush();
    std::ofstream(slot_file(2)).flush();
    fs::resize_file(slot_file(2), uintmax_t(64) << 20);  // sparse, past the limit
    fs::create_directories(slot_file(3));
    const struct {
        int slot;
        std::string why;
    } cases[] = {{1, "savestate: the file is empty\n"},
                 {2, "savestate: 67108864 bytes, more than the 16777216-byte limit for a state\n"},
                 {3, "savestate: not a regular file\n"}};
    kvtest::KestravoProcess k;
    start_with_states(k, tree, exe);
    ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
    unsigned generation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const nlohmann::json j =
            k.ask(nlohmann::json{{"id", 1}, {"cmd", "savestate"}, {"slot", c.slot}, {"op", "load"}});
        ASSERT_TRUE(j.value("ok", false)) << j.dump();
        const nlohmann::json st = status_after(k, generation);
        ASSERT_GT(st.value("generation", 0u), generation) << st.dump();
        generation = st.value("generation", 0u);
        EXPECT_EQ(st.value("last_ok", 1), 0) << st.dump();
        EXPECT_NE(read_text(tree.root / "run.log").find(c.why), std::string::npos) << read_text(tree.root / "run.log");
    }
    const uint32_t frame = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u);
    EXPECT_TRUE(k.reach_frame(frame + 5)) << "the run goes on";
    EXPECT_EQ(fs::file_size(slot_file(1)), 0u);
    EXPECT_EQ(fs::file_size(slot_file(2)), uintmax_t(64) << 20);
    EXPECT_TRUE(fs::is_directory(slot_file(3)));
}

// A slot save that cannot be written says why in the log, as a load that
// cannot read its file does, and the run goes on.
TEST(DemoStateProcess, ASlotSaveThatCannotBeWrittenSaysWhy) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path states = tree.root / "cards" / "bootrom";
    fs::create_directories(states / "state_80010000_slot01.pst");  // a folder where the file goes
    ASSERT_EQ(::mkfifo((states / "state_80010000_slot02.pst").c_str(), 0600), 0);  // never replaced by a file
    const struct {
        int slot;
        std::string why;
    } cases[] = {{1, "savestate: slot 1 not written: Is a directory\n"},
                 {2, "savestate: slot 2 not written: not a regular file\n"}};
    kvtest::KestravoProcess k;
    start_with_states(k, tree, exe);
    ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
    unsigned generation = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const nlohmann::json j =
            k.ask(nlohmann::json{{"id", 1}, {"cmd", "savestate"}, {"slot", c.slot}, {"op", "save"}});
        ASSERT_TRUE(j.value("ok", false)) << j.dump();
        const nlohmann::json st = status_after(k, generation);
        ASSERT_GT(st.value("generation", 0u), generation) << st.dump();
        generation = st.value("generation", 0u);
        EXPECT_EQ(st.value("last_ok", 1), 0) << st.dump();
        const std::string log = read_text(tree.root / "run.log");
        EXPECT_NE(log.find("savestate: SAVE FAILED slot " + std::to_string(c.slot) + " @ pc="), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
    const uint32_t frame = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0u);
    EXPECT_TRUE(k.reach_frame(frame + 5)) << "the run goes on";
}

TEST(DemoStateProcess, WithoutATitleConfigurationTheRefusalSaysWhatIsMissing) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    kvtest::KestravoProcess k;
    // The disc's files without the title configuration the build puts beside them.
    const fs::path plain = tree.root / "plain";
    fs::create_directories(plain);
    for (const char* f : {"kestravo_demo.cue", "kestravo_demo.bin", "kestravo_demo (Track 2).bin"})
        fs::copy_file(kBuild / "demo_disc" / f, plain / f);
    std::vector<std::string> argv = {exe.string()};
    for (const std::string& s : demo_args(tree.root / "cards", false)) argv.push_back(s);
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "--disc") argv[i + 1] = (plain / "kestravo_demo.cue").string();
    argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
    k.start(argv, {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(5));
    const nlohmann::json j = k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})"));
    EXPECT_EQ(j.value("error", ""),
              "savestate request refused (no title configuration with an entry_pc for this disc; start with --game "
              "TITLE.game.toml)");
}

// A slot save whose process is killed at a point spread over the worker's
// compression and its writes leaves the slot file saved before it or a whole
// new state, never a torn one, and its thumbnail the same way.
TEST(DemoStateProcess, ASaveKilledAtAnyPointLeavesTheOldFileOrTheNew) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path file = tree.root / "cards" / "bootrom" / "state_80010000_slot01.pst";
    const auto whole_state = [](const std::string& b) {
        std::vector<uint8_t> raw;
        return !b.empty() &&
               boot_state_detail::boot_state_inflate(reinterpret_cast<const uint8_t*>(b.data()), b.size(), raw);
    };
    fs::path thumb;
    std::string state, shown;
    {
        kvtest::KestravoProcess k;
        start_with_states(k, tree, exe);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
        ASSERT_TRUE(k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})")).value("ok", false));
        ASSERT_EQ(status_after(k, 0).value("last_ok", 0), 1) << read_text(tree.root / "run.log");
        state = bytes(file);
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().find("slot01.thumb") != std::string::npos) thumb = e.path();
        shown = bytes(thumb);
    }
    ASSERT_TRUE(whole_state(state));
    ASSERT_FALSE(shown.empty());
    std::mt19937 rng(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        // Past the request's safe point the worker compresses for some
        // milliseconds, then writes and renames the state and the thumbnail.
        const int delay_us = std::uniform_int_distribution<int>(0, 40000)(rng);
        SCOPED_TRACE("killed " + std::to_string(delay_us) + " us after the request");
        kvtest::KestravoProcess k;
        start_with_states(k, tree, exe);
        ASSERT_TRUE(k.reach_frame(30 + 7 * uint64_t(round))) << read_text(tree.root / "run.log");
        ASSERT_TRUE(k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})")).value("ok", false));
        usleep(useconds_t(delay_us));
        k.signal_and_reap(SIGKILL, 200);
        const std::string now = bytes(file);
        if (now != state) {
            EXPECT_TRUE(whole_state(now)) << "a torn state of " << now.size() << " bytes";
            state = now;
        }
        const std::string pic = bytes(thumb);
        if (pic != shown) {
            EXPECT_EQ(pic.size(), shown.size()) << "a torn thumbnail";
            shown = pic;
        }
    }
}

namespace {

// The thread of `pid` named `name` (its comm), or -1.
pid_t thread_named(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = read_text(e.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return pid_t(std::stol(e.path().filename().string()));
    }
    return -1;
}

// One thread of the started program held still as a thread stuck in a long
// host call would be (the others run on), and let go when this goes.
class HeldThread {
  public:
    explicit HeldThread(pid_t tid) : tid_(tid) {
        if (tid_ <= 0 || ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) {
            refused_ = tid_ > 0 && errno == EPERM;
            tid_ = -1;
            return;
        }
        int status = 0;
        held_ = ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) == 0 && waitpid(tid_, &status, __WALL) == tid_ &&
                WIFSTOPPED(status);
    }
    ~HeldThread() { release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    bool held() const { return held_; }
    // The host forbids tracing (a locked-down kernel or container).
    bool refused() const { return refused_; }
    void release() {
        if (tid_ > 0) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
        tid_ = -1;
    }

  private:
    pid_t tid_ = -1;
    bool held_ = false;
    bool refused_ = false;
};

// The installed demo started as start_with_states starts it, past a save
// to slot 1 (which starts the slot worker): the status once it is reported.
nlohmann::json started_past_a_save(kvtest::KestravoProcess& k, const InstallTree& tree) {
    start_with_states(k, tree, tree.install(tree.shared / "install"));
    if (!k.reach_frame(30) ||
        !k.ask(std::string(R"({"id":1,"cmd":"savestate","slot":1,"op":"save"})")).value("ok", false))
        return nlohmann::json::object();
    return status_after(k, 0);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// Saves asked while the worker cannot write (held here, as a disk that takes
// long over its syncs would hold it) are taken at their safe points and the
// run goes on past them: none waits for the write of another. A newer save
// of a slot takes the place of the one still waiting; once the worker goes
// on, every save is reported, each slot's file in place.
TEST(DemoStateProcess, SavesAskedWhileTheWorkerCannotWriteNeverHoldTheRun) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    kvtest::KestravoProcess k;
    ASSERT_EQ(started_past_a_save(k, tree).value("last_ok", 0), 1) << read_text(tree.root / "run.log");
    HeldThread worker(thread_named(k.pid(), "psx-slot-worker"));
    if (worker.refused()) GTEST_SKIP() << "this host refuses to trace a child's thread";
    ASSERT_TRUE(worker.held()) << "the slot worker is held";
    // Slot 1 goes to the held worker, 2 waits behind it, 2 again takes its
    // place, 3 waits: each is taken a few frames after it is asked.
    for (const int slot : {1, 2, 2, 3}) {
        SCOPED_TRACE("a save to slot " + std::to_string(slot));
        ASSERT_TRUE(
            k.ask(nlohmann::json{{"id", 1}, {"cmd", "savestate"}, {"slot", slot}, {"op", "save"}}).value("ok", false));
        const nlohmann::json frame = k.ask(std::string(R"({"cmd":"frame"})"));
        ASSERT_TRUE(frame.is_object()) << "the run goes on" << read_text(tree.root / "run.log");
        ASSERT_TRUE(k.reach_frame(frame.value("frame", uint64_t(0)) + 4, 100)) << read_text(tree.root / "run.log");
    }
    const nlohmann::json held = k.ask(std::string(R"({"id":2,"cmd":"savestate_status"})"));
    EXPECT_EQ(held.value("generation", 0u), 1u) << held.dump();
    EXPECT_EQ(held.value("pending", 0), 1) << held.dump();
    worker.release();
    const nlohmann::json st = status_after(k, 4);
    EXPECT_EQ(st.value("generation", 0u), 5u) << st.dump();
    EXPECT_EQ(st.value("last_ok", 0), 1) << st.dump();
    EXPECT_EQ(st.value("pending", 1), 0) << st.dump();
    const std::string log = read_text(tree.root / "run.log");
    EXPECT_EQ(count_of(log, "savestate: SAVED slot 1 @"), 2u) << log;
    EXPECT_EQ(count_of(log, "savestate: SAVED slot 2 @"), 2u) << log;
    EXPECT_EQ(count_of(log, "savestate: SAVED slot 3 @"), 1u) << log;
    for (const char* part : {"_slot01.pst", "_slot02.pst", "_slot03.pst", "_slot02.thumb", "_slot03.thumb"})
        EXPECT_FALSE(state_file(tree.root / "cards", part).empty()) << part;
}

// While the emulation thread is held (as a load in place catching up with a
// slow GPU holds it), the debug server still answers savestate_status, with
// the status as that thread left it; the run goes on once it is let go.
TEST(DemoStateProcess, TheSaveStatusIsAnsweredWhileTheEmulationThreadIsHeld) {
    if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
    InstallTree tree;
    kvtest::KestravoProcess k;
    const nlohmann::json before = started_past_a_save(k, tree);
    ASSERT_EQ(before.value("last_ok", 0), 1) << read_text(tree.root / "run.log");
    {
        HeldThread emulation(k.pid());  // the main thread runs the guest
        if (emulation.refused()) GTEST_SKIP() << "this host refuses to trace a child's thread";
        ASSERT_TRUE(emulation.held());
        const std::string reply = k.request(R"({"id":7,"cmd":"savestate_status"})");
        nlohmann::json expected = before;
        expected["id"] = 7;
        EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false), expected) << reply;
    }
    const uint64_t frame = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0));
    EXPECT_TRUE(k.reach_frame(frame + 5)) << "the run goes on";
}
