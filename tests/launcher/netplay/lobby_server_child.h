// The lobby server program and other helpers as children of a launcher case:
// each with its output in files, killed when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_probes.h"

extern char** environ;

namespace launcher_test {

// The room browser's first row's Join button, and Create Lobby in an online
// room's Host Lobby modal.
inline const std::string kRow0Join = "click:1036,172";
inline const std::string kCreateLobby = click_at("np_host_create_online");

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How many times `what` is in `text`.
inline size_t times_in(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A match side's digest lines ("rb live dig local tick=..."), one a line.
inline std::string match_digests(const std::string& log) {
    std::string out;
    for (size_t at = log.find("rb live dig local tick="); at != std::string::npos;
         at = log.find("rb live dig local tick=", at + 1))
        out += log.substr(at, log.find('\n', at) - at) + "\n";
    return out;
}

// A launcher's environment on the lobby server at `url`: the ICE agents on
// 127.0.0.1 without STUN, a peer that stops answering gone after
// `liveness_ms`, its settings under `root`/config.
inline std::map<std::string, std::string> lobby_env(const std::string& url, const std::filesystem::path& root,
                                                    const char* liveness_ms = "5000") {
    return {{"PSX_NET_LOBBY_URL", url},
            {"MNET_HOST_ICE_BIND", "127.0.0.1"},
            {"MNET_HOST_ICE_NO_STUN", "1"},
            {"PSX_NET_LIVENESS_MS", liveness_ms},
            {"XDG_CONFIG_HOME", (root / "config").string()}};
}

struct Child {
    pid_t pid = -1;
    Child(const std::vector<std::string>& args, const std::filesystem::path& out,
          const std::vector<std::string>& env = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> envs(env);
        for (char** e = environ; *e; ++e) envs.emplace_back(*e);
        std::vector<char*> av, ev;
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
        ev.push_back(nullptr);
        if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The lobby server program in `dir` (its log in dir/server.jsonl), with
// `extra` arguments; `url` is empty when it did not come up in 5 s.
struct LobbyServer {
    std::filesystem::path dir;
    std::unique_ptr<Child> child;
    std::string url;
    LobbyServer(const std::filesystem::path& d, const std::vector<std::string>& extra = {}) : dir(d) {
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir / "port");
        std::vector<std::string> args = {KV_LOBBY_SERVER, "--port-file", (dir / "port").string(), "--log",
                                         (dir / "server.jsonl").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<Child>(args, dir / "server.out");
        for (int i = 0; i < 500 && !std::filesystem::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int port = std::atoi(slurp(dir / "port").c_str());
        if (port > 0) url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    }
    std::string log() const { return slurp(dir / "server.jsonl"); }
};

}  // namespace launcher_test
