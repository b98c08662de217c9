// The machines of a netplay process case: each side's folder and process, the
// demo's command line for a side, and what the cases read back from a side
// (its digest lines, the demo's status words, its frame, its exit).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "kestravo_process.h"

namespace npsides {

namespace fs = std::filesystem;

// A UDP socket bound on 127.0.0.1 at a port of this test process's own
// (below the kernel's own picks, see dbgtest::free_port); kept open it holds
// that port (a stranger may send from it), closed it hands the port to a
// match.
struct UdpPort {
    int fd = -1;
    int port = 0;
    UdpPort() {
        port = dbgtest::free_port();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port = 0;
    }
    void release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~UdpPort() { release(); }
};

// A folder of this test process's own: other checkouts may run the same
// test at the same time under the same temporary folder.
inline fs::path test_root(const std::string& name) {
    return fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
}

// The folder goes when its test passed (a failure keeps it to be read);
// declared before the sides, it goes after their processes ended.
struct RootGuard {
    fs::path path;
    ~RootGuard() {
        std::error_code ec;
        if (!::testing::Test::HasFailure()) fs::remove_all(path, ec);
    }
};

inline std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// A sanitized build runs a match several times slower than the release
// build, and a loaded host slower again: a case's waits for a link, a frame
// and an exit are this many times the release build's (every check is the
// same).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowBuild = 4;
#else
constexpr int kSlowBuild = 1;
#endif

// One side of a match: its folder (cards, log) and its process.
struct Side {
    fs::path dir;
    kvtest::KestravoProcess proc;
    std::string log() const { return kvtest::file_bytes(dir / "run.log"); }
};

// `bin` on the demo as one side of a match on `slot`, bound at `bind`, with
// its cards in `dir` and its debug server on `debug_port`; both sides name
// session 1 unless `name_session` is false (a host that names none draws one).
inline std::vector<std::string> side_args(const std::string& bin, const fs::path& dir, int debug_port, int slot,
                                          int frames, const std::string& bind, bool name_session = true) {
    const std::string build = KV_BINARY_DIR;
    fs::create_directories(dir / "cards");
    std::vector<std::string> v = {bin,
                                  "--headless",
                                  "--bios",
                                  build + "/fixtures/bootrom.rom",
                                  "--disc",
                                  build + "/demo_disc/kestravo_demo.cue",
                                  "--memcard-dir",
                                  (dir / "cards").string(),
                                  "--debug-port",
                                  std::to_string(debug_port),
                                  "--exit-at-frame",
                                  std::to_string(frames),
                                  "--netplay",
                                  "--net-slot",
                                  std::to_string(slot),
                                  "--net-bind",
                                  bind};
    if (name_session) v.insert(v.end(), {"--net-session-id", "1"});
    return v;
}

// The exit status of a side that ends by itself, or -1.
inline int exit_of(Side& s, int polls = 6000) {
    const int st = s.proc.signal_and_reap(0, polls);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// "tick -> rest of line" for every digest line of a log.
inline std::map<int, std::string> digests(const std::string& log) {
    std::map<int, std::string> out;
    const std::regex line(
        "rb live dig local tick=(\\d+) (core=[0-9a-f]{8} av=[0-9a-f]{8} cd=[0-9a-f]{8} "
        "spu=[0-9a-f]{8} mdec=[0-9a-f]{8})");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[std::stoi((*it)[1].str())] = (*it)[2].str();
    return out;
}

// The demo's status words at 0x80000F00 (+8 the pad word) for frames
// [from, to] of one side, from its frame history; empty where a frame is
// missing.
inline std::vector<std::string> status_words(const Side& s, uint64_t from, uint64_t to) {
    std::vector<std::string> out;
    for (uint64_t f = from; f <= to; ++f) {
        const nlohmann::json j = s.proc.ask(
            nlohmann::json{{"id", 9}, {"cmd", "read_frame_ram"}, {"frame", f}, {"addr", "0x80000F00"}, {"len", 12}});
        out.push_back(j.is_object() && j.value("ok", false) ? j.value("hex", "") : "");
    }
    return out;
}

inline uint64_t frame_of(const Side& s) {
    const nlohmann::json j = s.proc.ask(std::string(R"({"id":8,"cmd":"frame"})"));
    return j.is_object() ? j.value("frame", uint64_t(0)) : 0;
}

// Every side keeps the demo's status words in its frame history from now:
// the latest frame a side was at, 0 when one refused.
inline uint64_t record_status_words(const std::vector<const Side*>& sides) {
    uint64_t recording = 0;
    for (const Side* s : sides) {
        const nlohmann::json j =
            s->proc.ask(std::string(R"({"id":2,"cmd":"set_snapshot","slot":0,"addr":"0x80000F00"})"));
        if (!j.is_object() || !j.value("ok", false)) return 0;
        recording = std::max(recording, frame_of(*s));
    }
    return recording;
}

// Waits, on the log rather than a clock of the test's own, until `side`
// has said `what`; false when it never does (`polls` of 20 ms at most).
inline bool says(const Side& side, const std::string& what, int polls = 3000) {
    for (int i = 0; i < polls; ++i) {
        if (side.log().find(what) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

}  // namespace npsides
