// A client drives a running console over the socket: the boot ROM starts the
// debug guest program in a child process, which this test talks to.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "debug_client.h"
#include "interp_harness.h"
#include "psx_console.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_exit_origin.h"
#include "psx_scheduler.h"

using nlohmann::json;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
    bool operator==(const Picture& o) const { return w == o.w && h == o.h && rgb == o.rgb; }
};

Picture decode(const std::string& path) {
    const std::string png = slurp(path);
    Picture p;
    int n = 0;
    uint8_t* px =
        stbi_load_from_memory(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()), &p.w, &p.h, &n, 3);
    if (px) p.rgb.assign(px, px + size_t(p.w) * p.h * 3);
    stbi_image_free(px);
    return p;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The child: console, server and the run; the quit command ends it. With
// `title_entry` start-up names the program's entry as the title's.
[[noreturn]] void child(int port, const std::string& dir, bool title_entry) {
    // Never outlive the test: gone with the parent, and after 60 s at most.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(60);
    const int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    if (chdir(dir.c_str()) != 0) _exit(3);
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/debug_guest.exe");
    const PsxConsoleConfig cfg{rom.c_str(), nullptr};
    char err[256] = {};
    PsxExeHeader hdr{};
    if (!psx_console_init(&cfg, err, sizeof err) ||
        !psx_console_load_exe(exe.data(), exe.size(), &hdr, err, sizeof err))
        _exit(4);
    if (title_entry) fntrace_set_game_range(hdr.pc);
    psx_crash_trace_install_handlers();
    bios_phase_report_install();
    debug_server_set_cpu(psx_console_cpu());
    debug_server_set_output_dir(dir.c_str());  // earlier tests in this process may have set one
    if (debug_server_init(port) != 1) _exit(5);
    psx_scheduler_run(psx_console_cpu());
    _exit(6);  // the guest never ends on its own
}

json ask(int port, const std::string& req) {
    const std::string r = dbgtest::request(port, req + "\n");
    json j = json::parse(r, nullptr, false);
    EXPECT_TRUE(j.is_object()) << req << " -> " << r;
    return j;
}

// One running console in a child process, driven over the socket.
class DebugSession : public ::testing::Test {
  protected:
    void start(bool title_entry) {
        namespace fs = std::filesystem;
        if (!fs::exists(std::string(KV_BINARY_DIR) + "/fixtures/debug_guest.exe")) GTEST_SKIP() << "fixtures not built";
        dir = fs::current_path() / "session";
        fs::create_directories(dir);
        port = dbgtest::free_port();
        std::fflush(stdout);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child(port, dir.string(), title_entry);
        // Wait for the listener (bounded).
        for (int i = 0; i < 200; ++i) {
            const std::string r = dbgtest::request(port, "{\"cmd\":\"ping\"}\n", 2000);
            if (r.find("\"pong\":true") != std::string::npos) break;
            usleep(20000);
        }
    }
    // Quit: the reply arrives, then the process ends with 0.
    void quit() {
        EXPECT_EQ(dbgtest::request(port, "{\"id\":12,\"cmd\":\"quit\"}\n"), "{\"id\":12,\"ok\":true}\n");
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            usleep(10000);
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // A failed assertion returns early: the child must not run on.
    void TearDown() override {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string stdout_text() const { return slurp((dir / "stdout.txt").string()); }
    std::filesystem::path dir;
    int port = 0;
    pid_t pid = 0;
};

TEST_F(DebugSession, AClientInspectsAndQuitsARunningConsole) {
    namespace fs = std::filesystem;
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    json j;
    // The guest's TTY line and its counter, which keeps moving while it runs.
    std::string tty;
    for (int i = 0; i < 100 && tty.find("debug guest: hello") == std::string::npos; ++i) {
        j = ask(port, "{\"id\":1,\"cmd\":\"guest_tty_dump\"}");
        tty = unhex(j.value("hex", ""));
        usleep(20000);
    }
    EXPECT_NE(tty.find("debug guest: hello\n"), std::string::npos) << tty;
    j = ask(port, "{\"id\":2,\"cmd\":\"mem_words\",\"addr\":\"0x80100004\",\"count\":1}");
    const std::string c1 = j["words"][0];
    usleep(50000);
    j = ask(port, "{\"id\":3,\"cmd\":\"mem_words\",\"addr\":\"0x80100004\",\"count\":1}");
    EXPECT_NE(j["words"][0].get<std::string>(), c1) << "the guest runs between requests";

    // The devices feed the event ring: each vertical blank is dequeued,
    // enqueued again and raises I_STAT bit 0, in guest-cycle order. (A slow
    // build may need a moment to reach the first one.)
    for (int i = 0; i < 250; ++i) {
        j = ask(port, "{\"id\":13,\"cmd\":\"event_ring_tail\",\"n\":4000}");
        if (j["ring"].value("total", 0) > 4) break;
        usleep(20000);
    }
    const json& events = j["ring"]["events"];
    ASSERT_TRUE(events.is_array()) << j.dump();
    int vblank_raises = 0, vblank_dequeues = 0;
    uint64_t last_cycle = 0;
    for (const json& e : events) {
        const uint64_t cycle = e["cycle"];
        EXPECT_GE(cycle, last_cycle) << e.dump();
        last_cycle = cycle;
        vblank_raises += e["kind"] == "ISTAT_RAISE" && e["detail"] == 0;
        vblank_dequeues += e["kind"] == "DEQ" && e["detail"] == 16;
    }
    EXPECT_GT(vblank_raises, 0) << j.dump().substr(0, 2000);
    EXPECT_GT(vblank_dequeues, 0);

    // RAM write and read back.
    EXPECT_EQ(ask(port, "{\"id\":4,\"cmd\":\"write_bulk\",\"addr\":\"0x80100010\",\"hex\":\"deadBEEF\"}")["ok"], true);
    EXPECT_EQ(ask(port, "{\"id\":5,\"cmd\":\"write_ram\",\"addr\":\"0x80100014\",\"val\":\"0x7a\"}")["ok"], true);
    j = ask(port, "{\"id\":6,\"cmd\":\"read_ram\",\"addr\":\"0x80100010\",\"len\":5}");
    EXPECT_EQ(j["hex"], "deadbeef7a");
    // Registers: s7 is reserved in the guest, so only the write changes it.
    EXPECT_EQ(ask(port, "{\"id\":7,\"cmd\":\"set_register\",\"reg\":23,\"val\":\"0x1234ABCD\"}")["ok"], true);
    j = ask(port, "{\"id\":8,\"cmd\":\"get_registers\"}");
    EXPECT_EQ(j["gpr"][23], "0x1234ABCD");
    EXPECT_EQ(j["gpr"][0], "0x00000000");

    // Screenshot: left half red, right half blue.
    j = ask(port, "{\"id\":9,\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["path"], "shot.png");
    const std::string png = slurp((dir / "shot.png").string());
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason() << ", " << png.size() << " bytes";
    EXPECT_EQ(w, j["width"].get<int>());
    EXPECT_EQ(h, j["height"].get<int>());
    EXPECT_EQ(w, 320);
    const uint8_t* left = px + (size_t(h / 2) * w + 10) * 3;
    const uint8_t* right = px + (size_t(h / 2) * w + w - 10) * 3;
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 50);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 50);
    stbi_image_free(px);
    // An existing file is replaced atomically; a path out of the folder is refused.
    EXPECT_EQ(ask(port, "{\"id\":10,\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}")["ok"], true);
    EXPECT_EQ(ask(port, "{\"id\":11,\"cmd\":\"screenshot_file\",\"path\":\"../shot.png\"}")["ok"], false);

    // The other captures on the software renderer at 1x, headless: the
    // internal-scale shot is the display itself; the VRAM slice holds the
    // bands at its left; the wide and presenter captures have no source.
    j = ask(port, "{\"id\":14,\"cmd\":\"screenshot_hires\",\"path\":\"hires.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["scale"], 1);
    EXPECT_EQ(decode((dir / "hires.png").string()), decode((dir / "shot.png").string()));
    j = ask(port, "{\"id\":15,\"cmd\":\"dump_buffer\",\"path\":\"slice.png\",\"y\":512}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["y"], 512);
    const Picture slice = decode((dir / "slice.png").string());
    ASSERT_EQ(slice.w, 512);
    ASSERT_EQ(slice.h, 240);
    EXPECT_GT(slice.at(10, 120)[0], 200) << "y wraps at 512: the red band";
    EXPECT_GT(slice.at(300, 120)[2], 200);
    struct Refusal {
        const char* line;
        const char* error;
    };
    const Refusal refusals[] = {
        {"{\"id\":16,\"cmd\":\"wide_shot\"}", "native-wide not engaged (extra=0; need a wide game frame)"},
        {"{\"id\":16,\"cmd\":\"wide_full\",\"alpha\":1}", "no wide surface (SW backend? native-wide engaged?)"},
        {"{\"id\":16,\"cmd\":\"screenshot_wide_hires\"}", "no wide surface (native-wide not engaged?)"},
        {"{\"id\":16,\"cmd\":\"present_shot\"}",
         "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"},
        {"{\"id\":16,\"cmd\":\"host_osd_shot\"}", "need path"},
        {"{\"id\":16,\"cmd\":\"host_osd_shot\",\"path\":\"osd.png\"}", "no host OSD text image"},
        {"{\"id\":16,\"cmd\":\"dump_buffer\",\"path\":\"../x.png\"}", "path must not hold empty, '.' or '..' parts"},
    };
    for (const Refusal& c : refusals) {
        j = ask(port, c.line);
        EXPECT_EQ(j["ok"], false) << c.line;
        EXPECT_EQ(j["error"], c.error) << c.line;
    }
    EXPECT_FALSE(fs::exists(dir / "psx_wide_full.png"));
    EXPECT_FALSE(fs::exists(dir / "osd.png"));
    // "screenshot" takes the plain capture while nothing is widened.
    EXPECT_EQ(ask(port, "{\"id\":17,\"cmd\":\"screenshot\",\"path\":\"plain.png\"}")["width"], 320);

    // The kernel's event table, as the guest kernel would lay it out: the
    // pointer and size at 0x120, blocks of 28 bytes. Asking twice reads the same.
    ASSERT_EQ(
        ask(port, "{\"id\":18,\"cmd\":\"write_bulk\",\"addr\":\"0x80000120\",\"hex\":\"00801080d0070000\"}")["ok"],
        true);
    ASSERT_EQ(ask(port,
                  "{\"id\":19,\"cmd\":\"write_bulk\",\"addr\":\"0x80108000\",\"hex\":"
                  "\"000000f2002000000400000000100000a0b0c080\"}")["ok"],
              true);
    j = ask(port, "{\"id\":20,\"cmd\":\"evcb_snapshot\"}");
    EXPECT_EQ(j["snapshot"]["entries"], ask(port, "{\"id\":20,\"cmd\":\"evcb_snapshot\"}")["snapshot"]["entries"]);
    const json& snap = j["snapshot"];
    EXPECT_EQ(snap["evcb_base"], "0x80108000");
    EXPECT_EQ(snap["entry_count"], 32) << "2,000 bytes hold more than the 32 blocks shown";
    ASSERT_EQ(snap["entries"].size(), 32u);
    EXPECT_EQ(snap["entries"][0]["class"], "0xF2000000");
    EXPECT_EQ(snap["entries"][0]["status"], "0x00002000");
    EXPECT_EQ(snap["entries"][0]["fhandler"], "0x80C0B0A0");
    EXPECT_EQ(snap["tag"], "entry");
    ASSERT_EQ(ask(port, "{\"id\":21,\"cmd\":\"write_bulk\",\"addr\":\"0x80000124\",\"hex\":\"14000000\"}")["ok"], true);
    j = ask(port, "{\"id\":22,\"cmd\":\"evcb_snapshot\"}");
    EXPECT_EQ(j["snapshot"]["entry_count"], 0) << "20 bytes hold no whole block";
    EXPECT_TRUE(j["snapshot"]["entries"].empty());
    j = ask(port, "{\"id\":23,\"cmd\":\"evcb_walk_stats\"}");
    EXPECT_EQ(j["ring_cap"], 4096);
    EXPECT_EQ(j["total"], 0) << "a snapshot on request is not a walk";

    quit();
    if (HasFatalFailure()) return;
    EXPECT_NE(slurp((dir / "psx_last_run_report.json").string()).find("\"exit_origin\": \"tcp_quit\""),
              std::string::npos);
    const std::string out = stdout_text();
    EXPECT_NE(out.find("psxmorvek: debug server LISTENING on 127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find("psxmorvek: bios phase: end=exit_no_game_entry frame="), std::string::npos) << out;
    EXPECT_NE(out.find(" disp_interp="), std::string::npos) << out;
}

// With the title's entry known, the boot ROM's jump into the program turns
// the game-started latch on: the phase line is printed there, once.
TEST_F(DebugSession, TheTitleEntryEndsTheBiosPhase) {
    start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    quit();
    if (HasFatalFailure()) return;
    const std::string out = stdout_text();
    EXPECT_NE(out.find("psxmorvek: bios phase: end=game_entry frame="), std::string::npos) << out;
    EXPECT_EQ(out.find("bios phase", out.find("bios phase") + 1), std::string::npos) << "one line only: " << out;
}

}  // namespace

#undef STB_IMAGE_IMPLEMENTATION
#undef STBI_ONLY_PNG
