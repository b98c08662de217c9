// One running kestravo for the process-level tests: spawned with the
// arguments, environment and working folder a case gives, its output in a
// log file, asked over its debug port, quit and reaped when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_client.h"

namespace kvtest {

class KestravoProcess {
  public:
    // Picks a free debug port; nothing runs until start().
    KestravoProcess() : port_(dbgtest::free_port()) {}
    ~KestravoProcess() { quit_and_reap(); }
    KestravoProcess(const KestravoProcess&) = delete;
    KestravoProcess& operator=(const KestravoProcess&) = delete;

    // Forks and runs `argv` (argv[0] is the program) in `cwd` with exactly
    // `env` ("NAME=value"), stdout and stderr into `log` (/dev/null when
    // empty). The child dies with the test and after 120 s at the latest.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& cwd, const std::filesystem::path& log = {});

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // One request line (the line feed is added); the raw reply.
    std::string request(const std::string& line, int timeout_ms = 10000) const;
    // One request whose reply must be a JSON object (expected, not asserted).
    nlohmann::json ask(const std::string& line, int timeout_ms = 10000) const;
    nlohmann::json ask(const nlohmann::json& req, int timeout_ms = 10000) const { return ask(req.dump(), timeout_ms); }
    // Polls `frame_request` until the guest has run `frame` frames, bounded
    // by `polls` tries rather than a clock; false when that never happens.
    bool reach_frame(uint64_t frame, int polls = 3000, const std::string& frame_request = "{\"cmd\":\"frame\"}") const;
    // Sends `sig` and waits for the program to end, polling every 10 ms at
    // most `polls` times. The wait status, or -1 when it was still running
    // (it is then killed).
    int signal_and_reap(int sig, int polls);
    // Asks the program to quit, waits for it a while, then kills it.
    void quit_and_reap(const std::string& quit_request = "{\"cmd\":\"quit\"}");

  private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// The Mesa shader cache every started run shares (in the build folder).
std::filesystem::path mesa_shader_cache();

}  // namespace kvtest
