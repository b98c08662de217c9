#include "kestravo_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "xvfb_run.h"

namespace kvtest {

std::filesystem::path mesa_shader_cache() {
    return std::filesystem::path(KV_BINARY_DIR) / "tests" / "mesa_shader_cache";
}

void KestravoProcess::start(const std::vector<std::string>& argv_in, const std::vector<std::string>& env,
                            const std::filesystem::path& cwd, const std::filesystem::path& log) {
    const std::vector<std::string> argv = xvfb_run_args(argv_in);
    const std::string log_path = log.empty() ? std::string("/dev/null") : log.string();
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A run left behind ends on its own, past the longest case's ctest limit
    // (tests/CMakeLists.txt): a long case on a loaded host is not cut short.
    alarm(320);
    if (chdir(cwd.c_str()) != 0) _exit(3);
    const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(3);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    bool lp_threads = false, shader_cache = false;
    for (const std::string& s : env) {
        e.push_back(const_cast<char*>(s.c_str()));
        lp_threads = lp_threads || s.rfind("LP_NUM_THREADS=", 0) == 0;
        shader_cache = shader_cache || s.rfind("MESA_SHADER_CACHE_DIR=", 0) == 0;
    }
    // One llvmpipe raster thread a run: parallel GL runs would oversubscribe
    // the host otherwise, a second thread costs more CPU in hand-offs than it
    // saves on the demo's small scenes, and the pictures do not depend on the
    // count.
    static char lp_default[] = "LP_NUM_THREADS=1";
    if (!lp_threads) e.push_back(lp_default);
    // Mesa keeps its shader cache under the account's real home (it reads the
    // password entry, not HOME): the runs share one in the build folder
    // instead, so each GL run does not compile the same shaders again.
    std::string cache = "MESA_SHADER_CACHE_DIR=" + mesa_shader_cache().string();
    if (!shader_cache) e.push_back(cache.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
}

std::string KestravoProcess::request(const std::string& line, int timeout_ms) const {
    return dbgtest::request(port_, line + "\n", timeout_ms);
}

nlohmann::json KestravoProcess::ask(const std::string& line, int timeout_ms) const {
    const std::string r = request(line, timeout_ms);
    nlohmann::json j = nlohmann::json::parse(r, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line << " -> " << r;
    return j;
}

bool KestravoProcess::reach_frame(uint64_t frame, int polls, const std::string& frame_request) const {
    for (int i = 0; i < polls; ++i) {
        const nlohmann::json j = nlohmann::json::parse(request(frame_request, 2000), nullptr, false);
        if (j.is_object() && j.value("frame", uint64_t(0)) >= frame) return true;
        usleep(20000);
    }
    return false;
}

int KestravoProcess::signal_and_reap(int sig, int polls) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    for (int i = 0; i < polls; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

void KestravoProcess::quit_and_reap(const std::string& quit_request) {
    if (pid_ <= 0) return;
    request(quit_request, 3000);
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace kvtest
