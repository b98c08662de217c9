#include "xvfb_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace kvtest {

std::vector<std::string> xvfb_run_args(std::vector<std::string> argv) {
    if (argv.empty()) return argv;
    const std::string& prog = argv[0];
    const size_t slash = prog.rfind('/');
    if (prog.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "xvfb-run") != 0) return argv;
    // xvfb-run's own options end at the first word that is not one.
    bool auto_num = false, has_num = false, has_server_args = false;
    size_t i = 1;
    for (; i < argv.size() && !argv[i].empty() && argv[i][0] == '-'; ++i) {
        const std::string& a = argv[i];
        if (a == "--") break;
        if (a == "-a" || a == "--auto-servernum") auto_num = true;
        if (a == "-n" || a.rfind("--server-num", 0) == 0) has_num = true;
        if (a == "-s" && i + 1 < argv.size()) {
            if (argv[i + 1].find("-noreset") == std::string::npos) argv[i + 1] += " -noreset";
            has_server_args = true;
            ++i;
            continue;
        }
        if (a.rfind("--server-args=", 0) == 0) {
            if (a.find("-noreset") == std::string::npos) argv[i] += " -noreset";
            has_server_args = true;
            continue;
        }
        // The options that take a value as the next word.
        if (a == "-e" || a == "-f" || a == "-n" || a == "-p" || a == "-w") ++i;
    }
    std::vector<std::string> extra;
    if (!has_server_args) extra = {"-s", "-screen 0 1280x1024x24 -noreset"};  // xvfb-run's default screen
    if (auto_num && !has_num) {
        // Test programs run side by side have distinct pids; runs one program
        // makes one after another get the next numbers.
        static std::atomic<uint32_t> next{0};
        const uint32_t n = 1000 + (uint32_t(getpid()) * 64u + (next++ % 64u)) % 59000u;
        extra.insert(extra.end(), {"-n", std::to_string(n)});
    }
    argv.insert(argv.begin() + 1, extra.begin(), extra.end());
    return argv;
}

}  // namespace kvtest
